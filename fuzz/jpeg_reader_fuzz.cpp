// libFuzzer target for the JPEG reader, from a file stream and from base64
// text: any bytes must read to an image Array of the picture's size or end in
// a kernel error, never crash, leak, read past the input or raise anything but
// an ordinary error. The first byte chooses the way in:
//   bit 0  base64 text instead of a stream;
//   bit 1  with text: the rest of the input is the text itself (invalid
//          characters, "=" and an early end), else its base64 encoding;
//   bit 2  integer[1] instead of float[8];
//   bit 3  a given 16 x 16 x 4 Fortran_order Array instead of a new one.
//
// A header of a few bytes may declare 65500 x 65500 pixels, which the reader
// rightly tries to hold; inputs whose frame headers ask for more than
// kMaxPixels are skipped, so that no input asks the machine for more memory
// than it has.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "eval/errors.h"
#include "eval/eval.h"
#include "media/media.h"
#include "rtable/rtable.h"

namespace {

constexpr int64_t kMaxPixels = int64_t(1) << 20;
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64Encode(const uint8_t *data, size_t size) {
  std::string text;
  for (size_t i = 0; i < size; i += 3) {
    uint32_t v = uint32_t(data[i]) << 16;
    if (i + 1 < size) v |= uint32_t(data[i + 1]) << 8;
    if (i + 2 < size) v |= data[i + 2];
    text += kAlphabet[(v >> 18) & 63];
    text += kAlphabet[(v >> 12) & 63];
    text += i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=';
    text += i + 2 < size ? kAlphabet[v & 63] : '=';
  }
  return text;
}

// The bytes libjpeg will see from a text: what the reader's decoder makes.
std::string Base64Decode(const char *text) {
  std::string bytes;
  Base64Cursor cursor;
  InitBase64Cursor(&cursor, text);
  for (int b; (b = Base64NextByte(&cursor)) >= 0;) bytes += char(b);
  return bytes;
}

// Any frame header (FF C0-CF but DHT, JPG and DAC) declaring more than
// kMaxPixels, wherever it stands: libjpeg reads markers only at such bytes.
bool DeclaresHugeFrame(const std::string &bytes) {
  for (size_t i = 0; i + 8 < bytes.size(); i++) {
    auto at = [&](size_t k) { return uint32_t(uint8_t(bytes[i + k])); };
    if (at(0) != 0xFF || at(1) < 0xC0 || at(1) > 0xCF || at(1) == 0xC4 || at(1) == 0xC8 || at(1) == 0xCC) continue;
    int64_t h = (at(5) << 8) | at(6), w = (at(7) << 8) | at(8);
    if (h * w > kMaxPixels) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = StartObjectStore() != 0;
  // The collector scans this thread's stack up to its recorded base: libFuzzer
  // calls from frames of different depths, so the base is this call's frame.
  if (started) SetKernelStackBase(static_cast<Word *>(__builtin_frame_address(0)));
  if (!started || size == 0) return 0;
  uint8_t mode = data[0];
  const uint8_t *rest = data + 1;
  size_t length = size - 1;
  int datatype = (mode & 4) ? RTABLE_INTEGER8 : RTABLE_FLOAT64;

  std::string text;
  if (mode & 1) {
    text = (mode & 2) ? std::string(reinterpret_cast<const char *>(rest), length) : Base64Encode(rest, length);
    text = text.c_str();  // the reader's text ends at its first NUL
    if (DeclaresHugeFrame(Base64Decode(text.c_str()))) return 0;
  } else if (DeclaresHugeFrame(std::string(reinterpret_cast<const char *>(rest), length))) {
    return 0;
  }
  // fmemopen wants room for at least one byte.
  char *copy = static_cast<char *>(malloc(length + 1));
  memcpy(copy, rest, length);
  FILE *stream = nullptr;
  if (!(mode & 1)) {
    stream = fmemopen(copy, length > 0 ? length : 1, "rb");
    if (stream == nullptr) {
      free(copy);
      return 0;
    }
    if (length == 0) fgetc(stream);  // an empty stream
  }
  DAG image = nullptr, given = nullptr;
  int code = RunTrapped([&] {
    if (mode & 8) {
      int64_t bounds[6] = {1, 16, 1, 16, 1, 4};
      RtableSettings settings;
      InitRtableSettings(&settings);
      settings.datatypeCode = datatype;
      settings.datatypeExpr = MakeRtableDatatypeExpr(datatype, nullptr, false);
      settings.numDims = 3;
      given = CreateRtable(&settings, nullptr, bounds, 2);
    }
    image = stream != nullptr ? ReadJPEG(stream, "fuzz.jpg", given, datatype)
                              : ReadJPEG(nullptr, text.c_str(), given, datatype);
  });
  if (code != 0 && code != kJumpError) __builtin_trap();
  if (code == 0) {
    if (!IsImageShape(image) || (given != nullptr && image != given)) __builtin_trap();
    if (given == nullptr && RtableDatatypeCodeOf(image) != datatype) __builtin_trap();
  }
  if (stream != nullptr) fclose(stream);
  free(copy);
  if (code == 0 && given == nullptr) DisposeScratchArray(image);
  DisposeScratchArray(given);
  return 0;
}
