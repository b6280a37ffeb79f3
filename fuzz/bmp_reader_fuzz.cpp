// libFuzzer target for the BMP reader: any bytes, from a stream or as base64
// text, must read to an image Array or end in a kernel error, never crash,
// read past the input or allocate more than the input can fill. The first
// byte picks the way in:
//   bit 0   base64 text (else a stream)
//   bit 1   with text: the bytes encoded as base64 (else taken as the text)
//   bit 2   integer[1] (else float[8])
//   bits 3-4  an Array given: none, H x W, H x W x 3, H x W x 4, its extents
//           taken from the header when they are small
//   bit 5   the given Array in Fortran_order
//   bit 6   a stream of known length (a temporary file; else a memory stream,
//           whose length the reader cannot know)
// A new integer[1] Array read is written back and read again, and must come
// back the same: its bytes are exactly what the writer puts in the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "media/media.h"
#include "rtable/rtable.h"

namespace {

constexpr int64_t kMaxGivenElements = 4096;

std::string Base64Text(const uint8_t *data, size_t size) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < size; i += 3) {
    uint32_t v = uint32_t(data[i]) << 16;
    if (i + 1 < size) v |= uint32_t(data[i + 1]) << 8;
    if (i + 2 < size) v |= data[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < size ? kAlphabet[v & 63] : '=';
  }
  return out;
}

int32_t HeaderS32(const uint8_t *data, size_t size, size_t at) {
  if (at + 4 > size) return 1;
  return int32_t(uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                 uint32_t(data[at + 3]) << 24);
}

DAG GivenArray(uint8_t options, const uint8_t *data, size_t size) {
  int shape = (options >> 3) & 3;
  if (shape == 0) return nullptr;
  int64_t w = HeaderS32(data, size, 18), h = HeaderS32(data, size, 22);
  if (h < 0) h = -h;
  int64_t k = shape == 1 ? 1 : shape + 1;
  if (w < 0 || w > kMaxGivenElements || h > kMaxGivenElements || w * h * k > kMaxGivenElements) h = w = 1;
  RtableSettings settings;
  InitRtableSettings(&settings);
  settings.datatypeCode = (options & 4) ? RTABLE_INTEGER8 : RTABLE_FLOAT64;
  settings.datatypeExpr = MakeRtableDatatypeExpr(settings.datatypeCode, nullptr, false);
  settings.order = (options & 32) ? RTABLE_FORTRAN : RTABLE_C;
  settings.numDims = k == 1 ? 2 : 3;
  int64_t bounds[6] = {1, h, 0, w - 1, 1, k};
  return CreateRtable(&settings, nullptr, bounds, 0);
}

FILE *StreamOf(uint8_t options, const uint8_t *data, size_t size, char **copy) {
  if (options & 64) {
    FILE *f = tmpfile();
    if (f == nullptr) return nullptr;
    if (size > 0) fwrite(data, 1, size, f);
    rewind(f);
    return f;
  }
  // fmemopen wants room for at least one byte.
  *copy = static_cast<char *>(malloc(size > 0 ? size : 1));
  if (size > 0) memcpy(*copy, data, size);
  FILE *f = fmemopen(*copy, size > 0 ? size : 1, "r");
  if (f != nullptr && size == 0) fgetc(f);
  return f;
}

// Written back and read again, a new integer[1] image must be the same.
void CheckRoundTrip(DAG image) {
  char *written = nullptr;
  size_t length = 0;
  FILE *out = open_memstream(&written, &length);
  if (out == nullptr) return;
  uint32_t answered = 0;
  int code = RunTrapped([&] { answered = WriteBMP(out, "fuzz", image); });
  fclose(out);
  ImageLayout a = ImageLayoutOf(image);
  if (code != 0) {
    free(written);
    // Only a top-down file of 2^31 empty rows has more rows than a header can say.
    if (code != kJumpError || a.h <= INT32_MAX) __builtin_trap();
    return;
  }
  if (answered != length) __builtin_trap();
  FILE *in = fmemopen(written, length, "r");
  DAG again = nullptr;
  code = RunTrapped([&] { again = ReadBMP(in, "fuzz", nullptr, RTABLE_INTEGER8); });
  fclose(in);
  free(written);
  if (code != 0) __builtin_trap();
  ImageLayout b = ImageLayoutOf(again);
  if (a.h != b.h || a.w != b.w || a.k != b.k) __builtin_trap();
  size_t elements = size_t(a.h * a.w * a.k);
  if (elements > 0 && memcmp(a.data, b.data, elements) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = StartObjectStore() != 0;
  if (!started || size == 0) return 0;
  // The collector scans this thread's stack up to its recorded base: libFuzzer
  // calls from frames of different depths, so the base is this call's frame.
  SetKernelStackBase(static_cast<Word *>(__builtin_frame_address(0)));
  static const bool installed = (InstallPredefinedNames(0), true);
  (void)installed;
  uint8_t options = data[0];
  data++;
  size--;
  int datatype = (options & 4) ? RTABLE_INTEGER8 : RTABLE_FLOAT64;
  DAG given = nullptr, image = nullptr;
  int code = RunTrapped([&] { given = GivenArray(options, data, size); });
  if (code != 0) __builtin_trap();
  FILE *stream = nullptr;
  char *copy = nullptr;
  std::string text;
  if (options & 1) {
    if (options & 2)
      text = Base64Text(data, size);
    else
      text.assign(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
  } else {
    stream = StreamOf(options, data, size, &copy);
    if (stream == nullptr) {
      free(copy);
      return 0;
    }
  }
  code = RunTrapped([&] { image = ReadBMP(stream, stream != nullptr ? "fuzz" : text.c_str(), given, datatype); });
  if (stream != nullptr) fclose(stream);
  free(copy);
  if (code != 0 && code != kJumpError) __builtin_trap();
  if (code == 0) {
    if (!IsImageShape(image) || (given != nullptr && image != given)) __builtin_trap();
    if (given == nullptr && datatype == RTABLE_INTEGER8) CheckRoundTrip(image);
  }
  return 0;
}
