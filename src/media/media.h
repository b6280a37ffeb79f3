// Images and audio: image and audio Arrays, their codecs (TIFF, JPEG and PNG
// through their libraries; BMP and WAVE by our own code), base64 image text,
// and the image builtins rtable_scale, rtable_histogram, rtable_rotate and
// rtable_convolution.
//
// An image is a dense rectangular rtable without indexing functions, of
// datatype integer[1] or float[8], H x W (gray), H x W x 3 (red, green, blue)
// or H x W x 4 (with a fourth channel). Row 0 is the top edge, column 0 the
// left edge. An audio clip is a dense float[8] rtable of one dimension (one
// channel) or two (N frames x C channels) whose attributes are (sample rate,
// bits per sample[, format tag: 1 PCM, 2 ADPCM, 3 IEEE float]).
//
// Readers answer the Array they filled or made; writers answer a count. Every
// failure raises through KernelException; warnings go through KernelWarning
// at level 2. No raise crosses a library's frames: the libraries that report
// errors by long jump are driven from one jump point per call.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "rtable/rtable_record.h"
#include "store/dag.h"

// ---- Element layout ----
// Where the samples of an image Array sit: row i, column j, channel k (from 0)
// at i + j*h + k*h*w in Fortran_order and at (i*w + j)*k + channel in C_order.
struct ImageLayout {
  int64_t h = 0, w = 0, k = 1;  // extents; k is 1 for two dimensions
  bool cOrder = false;
  int code = RTABLE_FLOAT64;    // RTABLE_INTEGER8 or RTABLE_FLOAT64
  void *data = nullptr;
};
ImageLayout ImageLayoutOf(DAG image);
inline int64_t ImagePosition(const ImageLayout &l, int64_t i, int64_t j, int64_t c) {
  return l.cOrder ? (i * l.w + j) * l.k + c : i + j * l.h + c * l.h * l.w;
}

// ---- Shared sample conversions ----
// The rounding constant of the codecs' conversions (0.5 -> 128); the image
// builtins round with kBuiltinRounding instead (0.5 -> 127).
constexpr double kCodecRounding = 0.5000000000001;
constexpr double kBuiltinRounding = 0.4999999999999;
constexpr double kGrayK1 = 0.001176470588235294;    // 0.3 / 255
constexpr double kGrayK2 = 0.002313725490196078;    // 0.59 / 255
constexpr double kGrayK3 = 0.00043137254901960784;  // 0.11 / 255

// The integer part of v, with NaN giving nanValue and v below lo or above hi
// giving lo or hi: no NaN or out-of-range double reaches a conversion to an
// integer type.
inline int64_t TruncateClamped(double v, int64_t lo, int64_t hi, int64_t nanValue) {
  if (std::isnan(v)) return nanValue;
  if (v <= double(lo)) return lo;
  if (v >= double(hi)) return hi;
  return int64_t(v);
}
inline double SampleToFloat(unsigned s) { return s / 255.0; }
inline double GrayFloatFromRgb(unsigned r, unsigned g, unsigned b) { return r * kGrayK1 + g * kGrayK2 + b * kGrayK3; }
inline unsigned GrayByteFromRgb(unsigned r, unsigned g, unsigned b) {
  return unsigned(TruncateClamped(r * 0.3 + g * 0.59 + b * 0.11 + kCodecRounding, 0, 255, 0));
}
// A float[8] element as a byte when writing: clamped to [0, 1], NaN -> 0.
inline unsigned FloatToSample(double v) {
  if (std::isnan(v)) return 0;
  if (v < 0) v = 0;
  if (v > 1) v = 1;
  return unsigned(v * 255 + kCodecRounding);
}
// One 8-bit sample into the element at position: s / 255.0 or the byte.
inline void StoreImageSample(const ImageLayout &l, int64_t position, unsigned s) {
  if (l.code == RTABLE_INTEGER8)
    static_cast<uint8_t *>(l.data)[position] = uint8_t(s);
  else
    static_cast<double *>(l.data)[position] = SampleToFloat(s);
}
// Gray from colour into the element at position (the gray rule of each datatype).
inline void StoreImageGray(const ImageLayout &l, int64_t position, unsigned r, unsigned g, unsigned b) {
  if (l.code == RTABLE_INTEGER8)
    static_cast<uint8_t *>(l.data)[position] = uint8_t(GrayByteFromRgb(r, g, b));
  else
    static_cast<double *>(l.data)[position] = GrayFloatFromRgb(r, g, b);
}
// The element at position as the byte to write.
inline unsigned LoadImageSample(const ImageLayout &l, int64_t position) {
  if (l.code == RTABLE_INTEGER8) return static_cast<const uint8_t *>(l.data)[position];
  return FloatToSample(static_cast<const double *>(l.data)[position]);
}

// ---- Messages the writers share ----
// The fourth channel of an image written to a format without one (the file's name).
inline constexpr char kMsgAlphaDropped[] = "alpha channel will not be written to %1";
// A stream that failed once the file's bytes were handed to it.
inline constexpr char kMsgCouldNotWrite[] = "could not write to file";

// ---- Shape tests and Arrays ----
// A reader's Array: dense rectangular, H x W, H x W x 3 or H x W x 4,
// integer[1] or float[8], no indexing function, not read-only.
void CheckImageForReading(DAG image);
// Its message, for a reader whose new Array would have another datatype.
[[noreturn]] void RaiseImageForReading();
// Its first extent must be height and its second width ("%1 rows and %2
// columns required to read %3", name as a STRING).
void CheckImageSize(DAG image, int64_t height, int64_t width, const char *name);
// A writer's Array: the same shape, read-only allowed.
void CheckImageForWriting(DAG image);
bool IsImageShape(DAG image);
// A new C_order image Array 1..h x 1..w (x 1..channels when channels > 1) of
// the datatype code, not filled (creation mode 2): for readers that write
// every element.
DAG NewImageArray(int code, int64_t h, int64_t w, int channels);
// Scratch Arrays (row buffers, rasters, palettes): one dimension 1..n, or two
// 1..n1 x 1..n2, of the datatype code, not filled; given back with
// DisposeScratchArray when the codec ends normally.
DAG NewScratchArray(int code, int64_t n);
DAG NewScratchArray2(int code, int64_t n1, int64_t n2);
void DisposeScratchArray(DAG array);

// ---- Base64 image text ----
// The decoder of image text, byte by byte: no table, no state but the count
// of bytes produced and the position in the NUL-terminated text. The text
// ends where either character the next byte needs is NUL or '='; white space
// is an invalid character.
struct Base64Cursor {
  const char *text = nullptr;  // the start of the text
  const char *p = nullptr;     // the next character pair
  int64_t count = 0;           // bytes produced so far
  int bad = 0;                 // the invalid character (signed char value)
};
constexpr int kBase64End = -1, kBase64Invalid = -2;
inline void InitBase64Cursor(Base64Cursor *c, const char *text) {
  c->text = text;
  c->p = text;
  c->count = 0;
  c->bad = 0;
}
// The 6-bit value of an alphabet character, -1 for any other.
inline int Base64Digit(char ch) {
  if (ch >= 'A' && ch <= 'Z') return ch - 'A';
  if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
  if (ch >= '0' && ch <= '9') return ch - '0' + 52;
  if (ch == '+') return 62;
  if (ch == '/') return 63;
  return -1;
}
// The next byte (0-255), kBase64End at the end of the text, or kBase64Invalid
// with c->bad set and c->p left at the pair that holds it.
inline int Base64NextByte(Base64Cursor *c) {
  char t0 = c->p[0];
  if (t0 == '\0' || t0 == '=') return kBase64End;
  char t1 = c->p[1];
  if (t1 == '\0' || t1 == '=') return kBase64End;
  int d0 = Base64Digit(t0), d1 = Base64Digit(t1);
  if (d0 < 0 || d1 < 0) {
    c->bad = int((signed char)(d0 < 0 ? t0 : t1));
    return kBase64Invalid;
  }
  int byte;
  switch (c->count % 3) {
    case 0: byte = d0 * 4 + d1 / 16; c->p += 1; break;
    case 1: byte = (d0 % 16) * 16 + d1 / 4; c->p += 1; break;
    default: byte = (d0 % 4) * 64 + d1; c->p += 2; break;
  }
  c->count++;
  return byte;
}

// ---- Numeric arguments and options of the image builtins ----
// The double of a finite real number argument: an HFLOAT as it is when
// hardware floats are in effect, anything else through EvalFloat; false when
// it is not a finite real number.
bool ImageNumberArgument(DAG x, double *out, _ThreadLocalData *state);
// "invalid %1 option: %2"
[[noreturn]] void RaiseInvalidImageOption(DAG procedure, DAG option);

// ---- The codecs ----
// name is the file's name (messages only) or, with a null stream, the base64
// text itself. datatype is the RtableDatatypeCode of a new Array (2 or 6); a
// given Array is filled in place and keeps its own datatype.
DAG ReadTIFF(FILE *stream, const char *name, DAG array, int datatype);
int64_t WriteTIFF(FILE *stream, const char *name, DAG array);
DAG ReadJPEG(FILE *stream, const char *name, DAG array, int datatype);
int64_t WriteJPEG(FILE *stream, const char *name, DAG array, DAG quality);
DAG ReadBMP(FILE *stream, const char *name, DAG array, int datatype);
uint32_t WriteBMP(FILE *stream, const char *name, DAG array);
DAG ReadPNG(FILE *stream, const char *name, DAG array, int datatype);
// With a stream Newint(bytes written); with none the STRING of the base64 text.
DAG WritePNG(FILE *stream, DAG array);
// range: a RANGE or null; channels: a SET or null; mapping: the NAME min or
// max, or null for the default mode; order: the NAME C_order or
// Fortran_order, or null.
DAG ReadWAVE(FILE *stream, const char *name, DAG array, DAG range, DAG channels, DAG mapping, DAG order);
uint32_t WriteWAVE(FILE *stream, DAG array, DAG mapping);

// ---- Builtins ----
// The base64 readers (544 BMP, 545 JPEG, 546 PNG) after the dispatcher's
// argument test, and ImageToBase64PNG (613).
DAG Base64ImageBuiltin(int number, DAG args);
DAG ImageToBase64PngBuiltin(DAG args);
// head is the procedure name the dispatcher passes, for the messages.
DAG RtableScaleBuiltin(DAG args, DAG head, _ThreadLocalData *state);
DAG RtableHistogramBuiltin(DAG args, DAG head, _ThreadLocalData *state);
DAG RtableRotateBuiltin(DAG args, DAG head, _ThreadLocalData *state);
DAG RtableConvolutionBuiltin(DAG args, DAG head, _ThreadLocalData *state);
