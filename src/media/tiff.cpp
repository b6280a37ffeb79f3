// TIFF files through libtiff: the client procedures that give the library the
// iolib stream, the per-handle message handlers, and the conversion between
// the library's RGBA raster or scanlines and image Array elements.
//
// No raise crosses libtiff's frames: the error handler records the first text
// and returns, a warning that raises while it is sent is kept, and after every
// library call the record is tested; the handle is closed before any raise.
#include <tiffio.h>

#include <cstdarg>
#include <exception>

#include "eval/errors.h"
#include "media/media.h"
#include "rtable/rtable.h"

namespace {

constexpr char kMsgTiffError[] = "TIFF Error: %1";
constexpr char kMsgTiffWarning[] = "TIFF Warning: %1";
// The library answered no handle and reported nothing.
constexpr char kTextCannotOpen[] = "cannot open TIFF file";
constexpr char kTextTooLarge[] = "image too large to read";

// The largest single buffer of a decoding, the library's own and the raster:
// a few header bytes must not make us allocate what the file cannot fill
// (16384 x 16384 pixels still fit).
constexpr int64_t kTiffMaxAllocation = int64_t(1) << 30;
// Messages are cut to this many bytes, as the handlers' texts always were.
constexpr size_t kTiffMessageBytes = 1024;

// One per call, the client data of the handle and of its handlers.
struct TiffClient {
  FILE *stream = nullptr;
  int64_t count = 0;  // bytes moved by the read or write procedure
  bool failed = false;
  char error[kTiffMessageBytes] = {};
  // A raise out of a warning, held until the library has returned.
  std::exception_ptr pending;
};

tmsize_t TiffStreamRead(thandle_t data, void *buffer, tmsize_t size) {
  auto *client = static_cast<TiffClient *>(data);
  size_t n = fread(buffer, 1, size_t(size), client->stream);
  client->count += int64_t(n);
  return tmsize_t(n);
}

tmsize_t TiffStreamWrite(thandle_t data, void *buffer, tmsize_t size) {
  auto *client = static_cast<TiffClient *>(data);
  size_t n = fwrite(buffer, 1, size_t(size), client->stream);
  client->count += int64_t(n);
  return tmsize_t(n);
}

toff_t TiffStreamSeek(thandle_t data, toff_t offset, int whence) {
  auto *client = static_cast<TiffClient *>(data);
  if (fseeko(client->stream, off_t(offset), whence) != 0) return toff_t(-1);
  if (whence == SEEK_SET) return offset;
  return toff_t(ftello(client->stream));
}

toff_t TiffStreamSize(thandle_t data) {
  auto *client = static_cast<TiffClient *>(data);
  off_t here = ftello(client->stream);
  fseeko(client->stream, 0, SEEK_END);
  off_t size = ftello(client->stream);
  fseeko(client->stream, here, SEEK_SET);
  return toff_t(size);
}

// The stream belongs to iolib.
int TiffStreamClose(thandle_t) { return 0; }
int TiffStreamMap(thandle_t, void **, toff_t *) { return 0; }
void TiffStreamUnmap(thandle_t, void *, toff_t) {}

// Answering 1 keeps libtiff from also calling its process-wide handlers.
int TiffErrorHandler(TIFF *, void *data, const char *, const char *format, va_list arguments) {
  auto *client = static_cast<TiffClient *>(data);
  if (!client->failed) {
    vsnprintf(client->error, sizeof client->error, format, arguments);
    client->failed = true;
  }
  return 1;
}

int TiffWarningHandler(TIFF *, void *data, const char *, const char *format, va_list arguments) {
  auto *client = static_cast<TiffClient *>(data);
  // After an error the call is over: its later warnings are not news.
  if (client->failed || client->pending) return 1;
  char text[kTiffMessageBytes];
  vsnprintf(text, sizeof text, format, arguments);
  try {
    KernelWarning(2, kMsgTiffWarning, strinstall(text));
  } catch (...) {
    client->pending = std::current_exception();
  }
  return 1;
}

// An open handle and its client; Close is idempotent, and Fail closes before
// it raises.
struct TiffCall {
  TiffClient client;
  TIFF *tif = nullptr;

  void Open(const char *name, const char *mode, FILE *stream) {
    client.stream = stream;
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (options != nullptr) {
      TIFFOpenOptionsSetErrorHandlerExtR(options, TiffErrorHandler, &client);
      TIFFOpenOptionsSetWarningHandlerExtR(options, TiffWarningHandler, &client);
      TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(kTiffMaxAllocation));
      tif = TIFFClientOpenExt(name, mode, &client, TiffStreamRead, TiffStreamWrite, TiffStreamSeek,
                              TiffStreamClose, TiffStreamSize, TiffStreamMap, TiffStreamUnmap, options);
      TIFFOpenOptionsFree(options);
    }
    Check();
    if (tif == nullptr) Fail(kTextCannotOpen);
  }
  // Tests what the last library call recorded.
  void Check() {
    if (client.pending || client.failed) Fail(client.error);
  }
  void Close() {
    if (tif == nullptr) return;
    TIFF *t = tif;
    tif = nullptr;
    TIFFClose(t);
  }
  [[noreturn]] void Fail(const char *text) {
    Close();
    if (client.pending) std::rethrow_exception(client.pending);
    KernelException(kMsgTiffError, strinstall(text));
  }
  // The kernel may raise between library calls (a shape test, memory): the
  // handle is closed on that way out too.
  template <class F>
  auto Guard(F body) -> decltype(body()) {
    try {
      return body();
    } catch (...) {
      Close();
      throw;
    }
  }
};

// The raster, bottom row first, into the Array's elements through its own
// order: row i from raster row h - 1 - i.
template <class T>
void CopyRaster(const uint32_t *raster, const ImageLayout &l) {
  const int64_t h = l.h, w = l.w, k = l.k;
  const int64_t rowStride = l.cOrder ? w * k : 1;
  const int64_t columnStride = l.cOrder ? k : h;
  const int64_t channelStride = l.cOrder ? 1 : h * w;
  T *data = static_cast<T *>(l.data);
  for (int64_t i = 0; i < h; i++) {
    const uint32_t *row = raster + (h - 1 - i) * w;
    T *out = data + i * rowStride;
    for (int64_t j = 0; j < w; j++, out += columnStride) {
      uint32_t p = row[j];
      unsigned r = TIFFGetR(p), g = TIFFGetG(p), b = TIFFGetB(p);
      if constexpr (sizeof(T) == 1) {
        if (k == 1) {
          out[0] = T(GrayByteFromRgb(r, g, b));
          continue;
        }
        out[0] = T(r);
        out[channelStride] = T(g);
        out[2 * channelStride] = T(b);
        if (k == 4) out[3 * channelStride] = T(TIFFGetA(p));
      } else {
        if (k == 1) {
          out[0] = GrayFloatFromRgb(r, g, b);
          continue;
        }
        out[0] = SampleToFloat(r);
        out[channelStride] = SampleToFloat(g);
        out[2 * channelStride] = SampleToFloat(b);
        if (k == 4) out[3 * channelStride] = SampleToFloat(TIFFGetA(p));
      }
    }
  }
}

}  // namespace

DAG ReadTIFF(FILE *stream, const char *name, DAG array, int datatype) {
  TiffCall call;
  call.Open(name, "rm", stream);
  uint32_t width = 0, height = 0;
  uint16_t samples = 0, photometric = 0;
  TIFFGetField(call.tif, TIFFTAG_IMAGEWIDTH, &width);
  call.Check();
  TIFFGetField(call.tif, TIFFTAG_IMAGELENGTH, &height);
  call.Check();
  if (TIFFGetField(call.tif, TIFFTAG_SAMPLESPERPIXEL, &samples) == 0) samples = 1;
  call.Check();
  TIFFGetField(call.tif, TIFFTAG_PHOTOMETRIC, &photometric);
  call.Check();
  // A palette (or any colour interpretation) of one sample is three channels.
  if (photometric >= PHOTOMETRIC_RGB && samples == 1) samples = 3;
  const int64_t h = height, w = width;

  if (array != nullptr) {
    if (!IsImageShape(array) || RtableIsReadOnly(array) || RtableExtent(array, 1) != h ||
        RtableExtent(array, 2) != w) {
      call.Close();
      CheckImageForReading(array);
      CheckImageSize(array, h, w, name);
    }
  }
  // The raster's bytes are bounded before anything is allocated, and before
  // the pixel count is formed: two extents near 2^32 overflow 64 bits.
  const int64_t maxPixels = kTiffMaxAllocation / int64_t(sizeof(uint32_t));
  if (w != 0 && h > maxPixels / w) call.Fail(kTextTooLarge);
  const int64_t pixels = h * w;
  DAG raster = call.Guard([&] { return NewScratchArray(RTABLE_INTEGER32, pixels); });
  auto *words = static_cast<uint32_t *>(RtableData(raster));
  // Stopping at the first error loses nothing: that error ends the call.
  TIFFReadRGBAImage(call.tif, width, height, words, 1);
  call.Check();

  // A new Array is made once the data has been read, so that a header
  // claiming a huge picture fails on the data first. Two samples, or more
  // than four, come as the raster's four channels.
  if (array == nullptr) {
    if (datatype != RTABLE_INTEGER8 && datatype != RTABLE_FLOAT64) {
      call.Close();
      RaiseImageForReading();
    }
    int channels = samples == 1 ? 1 : samples == 3 ? 3 : 4;
    array = call.Guard([&] { return NewImageArray(datatype, h, w, channels); });
  }
  ImageLayout layout = ImageLayoutOf(array);
  if (layout.code == RTABLE_INTEGER8)
    CopyRaster<uint8_t>(words, layout);
  else
    CopyRaster<double>(words, layout);
  call.Close();
  call.Check();
  DisposeScratchArray(raster);
  return array;
}

int64_t WriteTIFF(FILE *stream, const char *name, DAG array) {
  CheckImageForWriting(array);
  ImageLayout layout = ImageLayoutOf(array);
  const int64_t h = layout.h, w = layout.w, k = layout.k;
  TiffCall call;
  call.Open(name, "wm", stream);
  TIFFSetField(call.tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(k));
  call.Check();
  TIFFSetField(call.tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
  call.Check();
  TIFFSetField(call.tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
  call.Check();
  TIFFSetField(call.tif, TIFFTAG_IMAGEWIDTH, uint32_t(w));
  call.Check();
  TIFFSetField(call.tif, TIFFTAG_IMAGELENGTH, uint32_t(h));
  call.Check();
  TIFFSetField(call.tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_LZW));
  call.Check();
  TIFFSetField(call.tif, TIFFTAG_PHOTOMETRIC, uint16_t(k == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB));
  call.Check();
  tmsize_t lineBytes = TIFFScanlineSize(call.tif);
  call.Check();
  // The buffer must hold a row of our samples whatever the library computed.
  if (lineBytes < w * k) lineBytes = tmsize_t(w * k);
  DAG line = call.Guard([&] { return NewScratchArray(RTABLE_INTEGER8, int64_t(lineBytes)); });
  auto *bytes = static_cast<uint8_t *>(RtableData(line));
  for (int64_t i = 0; i < h; i++) {
    uint8_t *out = bytes;
    for (int64_t j = 0; j < w; j++)
      for (int64_t c = 0; c < k; c++) *out++ = uint8_t(LoadImageSample(layout, ImagePosition(layout, i, j, c)));
    TIFFWriteScanline(call.tif, bytes, uint32_t(i), 0);
    call.Check();
  }
  TIFFFlush(call.tif);
  call.Check();
  call.Close();
  call.Check();
  DisposeScratchArray(line);
  return call.client.count;
}
