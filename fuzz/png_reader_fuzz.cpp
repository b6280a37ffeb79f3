// libFuzzer target for the PNG reader: any bytes, read as a PNG file through a
// real stream or as base64 text (the bytes encoded, or the bytes themselves as
// the text), must give an image Array or end in a kernel error, never crash,
// hang or read past the input. An integer[1] image that is read is written
// back, as text and as a file, and read again: the elements must come back
// unchanged. The first byte picks: bit 0 text, bit 1 the bytes as the text,
// bit 2 integer[1], bit 3 a given 3 x 2 x 4 Array in Fortran_order.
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

// Round trips only for images that write back quickly.
constexpr int64_t kRoundTripElements = 1 << 14;

std::string Base64Of(const uint8_t *data, size_t size) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < size; i += 3) {
    uint32_t v = uint32_t(data[i]) << 16 | (i + 1 < size ? uint32_t(data[i + 1]) << 8 : 0) |
                 (i + 2 < size ? data[i + 2] : 0);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < size ? alphabet[(v >> 6) & 63] : '=';
    out += i + 2 < size ? alphabet[v & 63] : '=';
  }
  return out;
}

int64_t ElementCount(DAG a) {
  ImageLayout l = ImageLayoutOf(a);
  return l.h * l.w * l.k;
}

bool SameElements(DAG a, DAG b) {
  ImageLayout la = ImageLayoutOf(a), lb = ImageLayoutOf(b);
  if (la.h != lb.h || la.w != lb.w || la.k != lb.k || la.code != lb.code) return false;
  for (int64_t i = 0; i < la.h; i++)
    for (int64_t j = 0; j < la.w; j++)
      for (int64_t c = 0; c < la.k; c++)
        if (static_cast<uint8_t *>(la.data)[ImagePosition(la, i, j, c)] !=
            static_cast<uint8_t *>(lb.data)[ImagePosition(lb, i, j, c)])
          return false;
  return true;
}

DAG GivenArray(int code) {
  RtableSettings settings;
  InitRtableSettings(&settings);
  settings.datatypeCode = code;
  settings.datatypeExpr = MakeRtableDatatypeExpr(code, nullptr, false);
  settings.order = RTABLE_FORTRAN;
  settings.numDims = 3;
  int64_t bounds[6] = {1, 3, 1, 2, 1, 4};
  return CreateRtable(&settings, nullptr, bounds, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = StartObjectStore() != 0;
  // The collector scans this thread's stack up to its recorded base: libFuzzer
  // calls from frames of different depths, so the base is this call's frame.
  if (started) SetKernelStackBase(static_cast<Word *>(__builtin_frame_address(0)));
  if (!started || size == 0) return 0;
  const uint8_t mode = data[0];
  data++;
  size--;
  const int code = (mode & 4) ? RTABLE_INTEGER8 : RTABLE_FLOAT64;
  _ThreadLocalData *state = CurrentThreadState();
  SetTimeLimit(500, state);
  DAG image = nullptr;
  int result;
  if (mode & 1) {
    std::string text = (mode & 2) ? std::string(reinterpret_cast<const char *>(data), size) : Base64Of(data, size);
    result = RunTrapped([&] {
      DAG given = (mode & 8) ? GivenArray(code) : nullptr;
      image = ReadPNG(nullptr, text.c_str(), given, code);
    });
  } else {
    // fmemopen wants room for at least one byte.
    char *copy = static_cast<char *>(malloc(size + 1));
    memcpy(copy, data, size);
    FILE *in = fmemopen(copy, size > 0 ? size : 1, "rb");
    if (in == nullptr) {
      free(copy);
      return 0;
    }
    if (size == 0) fgetc(in);
    result = RunTrapped([&] {
      DAG given = (mode & 8) ? GivenArray(code) : nullptr;
      image = ReadPNG(in, "fuzz.png", given, code);
    });
    if (ftell(in) > long(size > 0 ? size : 1)) __builtin_trap();
    fclose(in);
    free(copy);
  }
  if (result != 0 && result != kJumpError) __builtin_trap();
  if (result == 0 && !IsImageShape(image)) __builtin_trap();
  if (result == 0 && code == RTABLE_INTEGER8 && ElementCount(image) <= kRoundTripElements) {
    DAG again = nullptr;
    result = RunTrapped([&] {
      DAG text = WritePNG(nullptr, image);
      again = ReadPNG(nullptr, DagText(text), nullptr, code);
    });
    if (result != 0 || !SameElements(image, again)) __builtin_trap();
    FILE *out = tmpfile();
    if (out != nullptr) {
      result = RunTrapped([&] {
        WritePNG(out, image);
        rewind(out);
        again = ReadPNG(out, "again.png", nullptr, code);
      });
      fclose(out);
      if (result != 0 || !SameElements(image, again)) __builtin_trap();
    }
  }
  SetTimeLimit(0, state);
  return 0;
}
