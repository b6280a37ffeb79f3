// libFuzzer target for the TIFF reader: any bytes, read through a real
// seekable stream as iolib hands it, must give an image Array of the file's
// size or an ordinary kernel error; never a crash, a sanitizer report, an
// internal error or a library message printed past the handlers. The first
// byte picks the datatype of a new Array or a given Array's shape (which
// mostly meets the size test, sometimes not); the rest is the file.
//
// Pictures of more than kMaxPixels are skipped (the header is looked at with
// libtiff first): the reader would fill them honestly, and a bilevel or JPEG
// file of a few bytes can describe a huge one, so they only cost time here.
#include <tiffio.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "media/media.h"
#include "rtable/rtable.h"

namespace {

constexpr int64_t kMaxPixels = int64_t(1) << 20;

int Quiet(TIFF *, void *, const char *, const char *, va_list) { return 1; }
tmsize_t Read(thandle_t f, void *b, tmsize_t n) { return tmsize_t(fread(b, 1, size_t(n), static_cast<FILE *>(f))); }
tmsize_t Write(thandle_t, void *, tmsize_t) { return 0; }
toff_t Seek(thandle_t f, toff_t o, int w) {
  if (fseeko(static_cast<FILE *>(f), off_t(o), w) != 0) return toff_t(-1);
  return toff_t(ftello(static_cast<FILE *>(f)));
}
int Close(thandle_t) { return 0; }
toff_t Size(thandle_t f) {
  auto *s = static_cast<FILE *>(f);
  off_t here = ftello(s);
  fseeko(s, 0, SEEK_END);
  off_t size = ftello(s);
  fseeko(s, here, SEEK_SET);
  return toff_t(size);
}
int Map(thandle_t, void **, toff_t *) { return 0; }
void Unmap(thandle_t, void *, toff_t) {}

// The picture's pixel count as libtiff sees it (0 when it is not TIFF).
int64_t PixelsOf(FILE *f) {
  TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
  TIFF *tif = TIFFClientOpenExt("fuzz", "rm", f, Read, Write, Seek, Close, Size, Map, Unmap, options);
  TIFFOpenOptionsFree(options);
  if (tif == nullptr) return 0;
  uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFClose(tif);
  return int64_t(w) * int64_t(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = StartObjectStore() != 0;
  if (!started) return 0;
  SetKernelStackBase(static_cast<Word *>(__builtin_frame_address(0)));
  static const bool installed = (InstallPredefinedNames(0), true);
  (void)installed;
  if (size < 1) return 0;
  static FILE *file = tmpfile();
  if (file == nullptr) return 0;
  if (ftruncate(fileno(file), 0) != 0) return 0;
  rewind(file);
  fwrite(data + 1, 1, size - 1, file);
  fflush(file);
  rewind(file);
  int64_t pixels = PixelsOf(file);
  rewind(file);
  if (pixels > kMaxPixels) return 0;

  int choice = data[0];
  int datatype = (choice & 1) ? RTABLE_INTEGER8 : RTABLE_FLOAT64;
  int shape = (choice >> 1) & 3;  // 0 no Array; 1, 3, 4 channels
  _ThreadLocalData *state = CurrentThreadState();
  state->ErrorKind = kErrorOrdinary;
  DAG result = nullptr;
  int code = RunTrapped([&] {
    DAG given = nullptr;
    if (shape != 0) {
      int64_t h = ((choice >> 3) & 3) + 1, w = ((choice >> 5) & 7) + 1;
      given = NewImageArray(datatype, h, w, shape == 1 ? 1 : shape == 2 ? 3 : 4);
    }
    result = ReadTIFF(file, "fuzz.tif", given, datatype);
  });
  if (code != 0) {
    if (state->ErrorKind != kErrorOrdinary) abort();
    return 0;
  }
  if (result == nullptr || !IsImageShape(result)) abort();
  return 0;
}
