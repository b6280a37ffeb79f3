// PNG images through libpng: ReadPNG decodes a file stream or base64 text into
// an image Array, WritePNG encodes an image Array as 8-bit PNG into a file
// stream or base64 text. libpng reports errors by long jump: each call has one
// jump point, and no raise of the kernel ever unwinds through libpng's frames.
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <exception>

#include "eval/errors.h"
#include "media/media.h"
#include "numbers/numbers.h"
#include "rtable/rtable.h"

namespace {

constexpr char kMsgCreateRead[] = "unable to create PNG read structure";
constexpr char kMsgCreateWrite[] = "unable to create PNG write structure";
constexpr char kMsgCreateInfo[] = "unable to create PNG information structure";
constexpr char kMsgCreateEnd[] = "unable to create PNG end information structure";
constexpr char kMsgReadingFile[] = "while reading PNG file: %1";
constexpr char kMsgReadingText[] = "while reading base64-encoded PNG string: %1";
constexpr char kMsgWritingFile[] = "while writing PNG file: %1";
constexpr char kMsgWritingText[] = "while writing base64-encoded PNG string: %1";
constexpr char kMsgReadInternal[] = "internal error while reading PNG file or string";
constexpr char kMsgWriteInternal[] = "internal error while writing PNG file";
constexpr char kMsgColourType[] = "internal error: unexpected PNG color type";
constexpr char kMsgShortRead[] = "Read error or end of file";
constexpr char kMsgShortWrite[] = "Write error or end of file";
constexpr char kMsgTextEnd[] = "unexpected end of encoded PNG input";
constexpr char kMsgTextInvalid[] = "invalid character (0x%02x) at offset %lld in encoded PNG";

// libpng's usual limits, set explicitly so that they hold whatever libpng was
// built with: under them H x rowbytes, 8 x H and H x W x 4 elements of 8
// bytes stay far inside 64 bits, and a header alone cannot ask for more.
constexpr png_uint_32 kPngMaxWidth = 1000000;
constexpr png_uint_32 kPngMaxHeight = 1000000;
constexpr int kPngCompressionLevel = 4;
// Known chunks the reader has no use for, which libpng would buffer whole at
// the length their header declares (up to 2^31 - 1 bytes, whatever the file
// holds): skipped like unknown chunks, their CRCs still checked.
constexpr png_byte kPngIgnoredChunks[] = {'t', 'E', 'X', 't', 0, 'z', 'T', 'X', 't', 0, 'i', 'T', 'X', 't', 0,
                                          'i', 'C', 'C', 'P', 0, 's', 'P', 'L', 'T', 0, 'e', 'X', 'I', 'f', 0,
                                          'p', 'C', 'A', 'L', 0, 's', 'C', 'A', 'L', 0};
// Room for libpng's messages and ours; a longer text is cut.
constexpr size_t kPngMessageBytes = 1024;

// One call's record, on the caller's stack: libpng's I/O pointer and error
// pointer alike, so that every callback reaches it.
struct PngTransferState {
  char message[kPngMessageBytes];  // the failure that ended the transfer
  bool hasMessage = false;
  FILE *file = nullptr;            // null for base64 text
  int64_t count = 0;               // PNG bytes delivered to or taken from libpng
  const char *text = nullptr;      // reading base64: the next unread character
  char *out = nullptr;             // writing base64: the LongString being filled
  unsigned pending = 0;            // writing base64: low bits waiting for their character
  bool jumpReady = false;          // the call's jump point is set
  std::exception_ptr raised;       // a raise of the kernel caught inside a callback
};

PngTransferState *TransferOfIo(png_structp png) { return static_cast<PngTransferState *>(png_get_io_ptr(png)); }
PngTransferState *TransferOfError(png_structp png) {
  return static_cast<PngTransferState *>(png_get_error_ptr(png));
}

void SetPngMessage(PngTransferState *t, const char *text) {
  snprintf(t->message, sizeof t->message, "%s", text != nullptr ? text : "");
  t->hasMessage = true;
}

// Runs a kernel call from inside a libpng callback: a raise is kept in the
// record instead of unwinding through libpng's frames. False when it raised.
template <class F>
bool CallFromLibpng(PngTransferState *t, F &&call) {
  try {
    call();
    return true;
  } catch (...) {
    if (!t->raised) t->raised = std::current_exception();
    return false;
  }
}

// libpng's error function for reading and writing. It jumps itself: were it
// to return, libpng would print the text on the standard error before its
// own jump. While the structure is being made, libpng's jump point of the
// making is the one to take.
void PngErrorHandler(png_structp png, png_const_charp message) {
  PngTransferState *t = TransferOfError(png);
  SetPngMessage(t, message);
  if (t->jumpReady) longjmp(png_jmpbuf(png), 1);
  png_longjmp(png, 1);
}

void SendPngWarning(png_structp png, const char *form, png_const_charp message) {
  PngTransferState *t = TransferOfError(png);
  bool sent = CallFromLibpng(t, [&] { KernelWarning(2, form, strinstall(message != nullptr ? message : "")); });
  // Before the jump point exists (while the structure is being made) the
  // raise waits in the record for the caller.
  if (!sent && t->jumpReady) longjmp(png_jmpbuf(png), 1);
}

void PngReadWarningHandler(png_structp png, png_const_charp message) {
  SendPngWarning(png, TransferOfError(png)->file != nullptr ? kMsgReadingFile : kMsgReadingText, message);
}

void PngWriteWarningHandler(png_structp png, png_const_charp message) {
  SendPngWarning(png, TransferOfError(png)->file != nullptr ? kMsgWritingFile : kMsgWritingText, message);
}

void PngReadBytes(png_structp png, png_bytep destination, png_size_t n) {
  PngTransferState *t = TransferOfIo(png);
  if (t->file != nullptr) {
    if (fread(destination, 1, n, t->file) != n) {
      SetPngMessage(t, kMsgShortRead);
      longjmp(png_jmpbuf(png), 1);
    }
    t->count += int64_t(n);
    return;
  }
  Base64Cursor c;
  InitBase64Cursor(&c, t->text);
  c.count = t->count;
  for (png_size_t b = 0; b < n; b++) {
    int byte = Base64NextByte(&c);
    if (byte < 0) {
      if (byte == kBase64End) {
        SetPngMessage(t, kMsgTextEnd);
      } else {
        // The offset counts bytes produced, one more when the second
        // character of the pair is the bad one.
        int64_t offset = c.count + (Base64Digit(c.p[0]) < 0 ? 0 : 1);
        snprintf(t->message, sizeof t->message, kMsgTextInvalid, unsigned(c.bad), (long long)offset);
        t->hasMessage = true;
      }
      longjmp(png_jmpbuf(png), 1);
    }
    destination[b] = png_byte(byte);
  }
  t->text = c.p;
  t->count = c.count;
}

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void PngWriteBytes(png_structp png, png_bytep data, png_size_t n) {
  PngTransferState *t = TransferOfIo(png);
  if (t->file != nullptr) {
    if (fwrite(data, 1, n, t->file) != n) {
      SetPngMessage(t, kMsgShortWrite);
      longjmp(png_jmpbuf(png), 1);
    }
    t->count += int64_t(n);
    return;
  }
  bool done = CallFromLibpng(t, [&] {
    int64_t phase = t->count % 3;
    for (png_size_t i = 0; i < n; i++) {
      unsigned b = data[i];
      switch (phase) {
        case 0:
          t->out = AppendToString(t->out, kBase64Alphabet[b >> 2]);
          t->pending = (b & 3) << 4;
          break;
        case 1:
          t->out = AppendToString(t->out, kBase64Alphabet[(b >> 4) | t->pending]);
          t->pending = (b & 15) << 2;
          break;
        default:
          t->out = AppendToString(t->out, kBase64Alphabet[(b >> 6) | t->pending]);
          t->out = AppendToString(t->out, kBase64Alphabet[b & 63]);
          t->pending = 0;
          break;
      }
      phase = phase == 2 ? 0 : phase + 1;
    }
  });
  if (!done) longjmp(png_jmpbuf(png), 1);
  t->count += int64_t(n);
}

// Completes the base64 text with its last character and padding; a second
// call adds nothing. A file is not flushed: the caller owns it.
void PngFlush(png_structp png) {
  PngTransferState *t = TransferOfIo(png);
  if (t->file != nullptr || t->count % 3 == 0) return;
  bool done = CallFromLibpng(t, [&] {
    t->out = AppendToString(t->out, kBase64Alphabet[t->pending]);
    while (t->count % 3 != 0) {
      t->out = AppendToString(t->out, '=');
      t->count++;
    }
  });
  if (!done) longjmp(png_jmpbuf(png), 1);
}

// ---- Samples into elements ----
// After the read's transformations every sample is 16 bits, little-endian.

constexpr double kPngGrayW1 = 0.3 / 65535;
constexpr double kPngGrayW2 = 0.59 / 65535;
constexpr double kPngGrayW3 = 0.11 / 65535;

struct FloatElements {
  using Element = double;
  static double Sample(unsigned s) { return s / 65535.0; }
  static double Gray(unsigned r, unsigned g, unsigned b) { return r * kPngGrayW1 + g * kPngGrayW2 + b * kPngGrayW3; }
};

struct ByteElements {
  using Element = uint8_t;
  static uint8_t Sample(unsigned s) { return uint8_t(s >> 8); }
  static uint8_t Gray(unsigned r, unsigned g, unsigned b) {
    return uint8_t(TruncateClamped(0.3 * r + 0.59 * g + 0.11 * b + kCodecRounding, 0, 65535, 0) >> 8);
  }
};

inline unsigned Sample16(const uint8_t *p) { return unsigned(p[0]) | unsigned(p[1]) << 8; }

// Rows of S-channel samples (1 gray, 3 RGB, 4 RGBA) into a K-channel Array.
template <class E, int S, int K, bool COrder>
void CopyPngSamples(const ImageLayout &l, const uint8_t *samples, int64_t rowbytes) {
  using T = typename E::Element;
  T *out = static_cast<T *>(l.data);
  const int64_t h = l.h, w = l.w, plane = h * w;
  const int64_t step = COrder ? 1 : plane;  // from one channel to the next
  for (int64_t i = 0; i < h; i++) {
    const uint8_t *p = samples + i * rowbytes;
    for (int64_t j = 0; j < w; j++, p += 2 * S) {
      int64_t at = COrder ? (i * w + j) * K : i + j * h;
      if (K == 1) {
        out[at] = S == 1 ? E::Sample(Sample16(p)) : E::Gray(Sample16(p), Sample16(p + 2), Sample16(p + 4));
        continue;
      }
      if (S == 1) {
        T v = E::Sample(Sample16(p));
        out[at] = v;
        out[at + step] = v;
        out[at + 2 * step] = v;
      } else {
        out[at] = E::Sample(Sample16(p));
        out[at + step] = E::Sample(Sample16(p + 2));
        out[at + 2 * step] = E::Sample(Sample16(p + 4));
      }
      if (K == 4) out[at + 3 * step] = S == 4 ? E::Sample(Sample16(p + 6)) : T(0);
    }
  }
}

using PngCopy = void (*)(const ImageLayout &, const uint8_t *, int64_t);

template <class E, int S, int K>
PngCopy ChoosePngCopyOrder(bool cOrder) {
  return cOrder ? CopyPngSamples<E, S, K, true> : CopyPngSamples<E, S, K, false>;
}

template <class E, int S>
PngCopy ChoosePngCopyChannels(int k, bool cOrder) {
  if (k == 1) return ChoosePngCopyOrder<E, S, 1>(cOrder);
  if (k == 3) return ChoosePngCopyOrder<E, S, 3>(cOrder);
  return ChoosePngCopyOrder<E, S, 4>(cOrder);
}

template <class E>
PngCopy ChoosePngCopySource(int sourceChannels, int k, bool cOrder) {
  if (sourceChannels == 1) return ChoosePngCopyChannels<E, 1>(k, cOrder);
  if (sourceChannels == 3) return ChoosePngCopyChannels<E, 3>(k, cOrder);
  return ChoosePngCopyChannels<E, 4>(k, cOrder);
}

// ---- Reading ----

// What a read keeps across its jump point: in the caller's frame, where the
// long jump leaves it intact and the collector sees the Arrays.
struct PngReadJob {
  const char *name = nullptr;
  DAG array = nullptr;     // the Array filled or made
  int datatype = 0;        // the datatype code of a new Array
  DAG samples = nullptr;   // the decoded rows
  DAG rows = nullptr;      // their addresses for png_read_image
};

// The read structures, destroyed on every way out.
struct PngReadStructs {
  png_structp png = nullptr;
  png_infop info = nullptr, end = nullptr;
  PngReadStructs() = default;
  PngReadStructs(const PngReadStructs &) = delete;
  PngReadStructs &operator=(const PngReadStructs &) = delete;
  ~PngReadStructs() { Destroy(); }
  void Destroy() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, end != nullptr ? &end : nullptr);
    png = nullptr;
    info = end = nullptr;
  }
};

// Decodes the datastream into job->array; false when libpng or a callback
// long-jumped back here. Nothing of this frame changes after the jump point
// except through the job and the record.
bool DecodePng(png_structp png, png_infop info, png_infop end, PngTransferState *t, PngReadJob *job) {
  if (setjmp(png_jmpbuf(png))) return false;
  t->jumpReady = true;
  png_set_read_fn(png, t, PngReadBytes);
  png_set_user_limits(png, kPngMaxWidth, kPngMaxHeight);
  png_set_sig_bytes(png, 0);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kPngIgnoredChunks, int(sizeof kPngIgnoredChunks / 5));
  png_read_info(png, info);
  const int64_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  const int type = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  png_set_invert_alpha(png);
  if (depth < 16) png_set_expand_16(png);
  png_set_swap(png);
  // Gray below 16 bits with tRNS comes out of the expansion with an alpha
  // channel: read like gray with alpha.
  if (type == PNG_COLOR_TYPE_GRAY_ALPHA ||
      (type == PNG_COLOR_TYPE_GRAY && depth < 16 && png_get_valid(png, info, PNG_INFO_tRNS) != 0))
    png_set_gray_to_rgb(png);
  png_read_update_info(png, info);
  const int type2 = png_get_color_type(png, info);
  const int64_t rowbytes = int64_t(png_get_rowbytes(png, info));

  const bool made = job->array == nullptr;
  if (!made) {
    CheckImageForReading(job->array);
    CheckImageSize(job->array, h, w, job->name);
  } else {
    int channels = type2 == PNG_COLOR_TYPE_GRAY ? 1 : type2 == PNG_COLOR_TYPE_RGB ? 3 : 4;
    job->array = NewImageArray(job->datatype, h, w, channels);
  }
  int sourceChannels;
  switch (type2) {
    case PNG_COLOR_TYPE_GRAY: sourceChannels = 1; break;
    case PNG_COLOR_TYPE_RGB: sourceChannels = 3; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: sourceChannels = 4; break;
    default: KernelException(kMsgColourType);
  }

  job->samples = NewScratchArray(RTABLE_INTEGER8, h * rowbytes);
  job->rows = NewScratchArray(RTABLE_INTEGER8, 8 * h);
  auto *samples = static_cast<uint8_t *>(RtableData(job->samples));
  auto *rows = static_cast<png_bytep *>(RtableData(job->rows));
  for (int64_t i = 0; i < h; i++) rows[i] = samples + i * rowbytes;
  png_read_image(png, rows);
  // Only integer[1] and float[8] have a conversion; the datatype of a new
  // Array is tested where its elements are converted, after the image data,
  // so a damaged datastream is reported as such first.
  if (made) CheckImageForReading(job->array);

  ImageLayout l = ImageLayoutOf(job->array);
  PngCopy copy = l.code == RTABLE_INTEGER8 ? ChoosePngCopySource<ByteElements>(sourceChannels, int(l.k), l.cOrder)
                                           : ChoosePngCopySource<FloatElements>(sourceChannels, int(l.k), l.cOrder);
  copy(l, samples, rowbytes);
  png_read_end(png, end);
  return true;
}

// ---- Writing ----

template <bool Float, bool COrder>
void FillPngRow(const ImageLayout &l, int64_t i, uint8_t *row) {
  const int64_t h = l.h, w = l.w, k = l.k, plane = h * w;
  for (int64_t j = 0; j < w; j++) {
    for (int64_t c = 0; c < k; c++) {
      int64_t at = COrder ? (i * w + j) * k + c : i + j * h + c * plane;
      row[j * k + c] = Float ? uint8_t(FloatToSample(static_cast<const double *>(l.data)[at]))
                             : static_cast<const uint8_t *>(l.data)[at];
    }
  }
}

using PngFill = void (*)(const ImageLayout &, int64_t, uint8_t *);

// Encodes the Array; false when libpng or a callback long-jumped back here.
bool EncodePng(png_structp png, png_infop info, PngTransferState *t, const ImageLayout *l, int colourType,
               uint8_t *row) {
  if (setjmp(png_jmpbuf(png))) return false;
  t->jumpReady = true;
  png_set_write_fn(png, t, PngWriteBytes, PngFlush);
  // Extents past 32 bits reach libpng as the largest width it can be given,
  // which it refuses, instead of wrapping to a small one.
  auto extent = [](int64_t n) { return png_uint_32(n > int64_t(UINT32_MAX) ? UINT32_MAX : n); };
  png_set_IHDR(png, info, extent(l->w), extent(l->h), 8, colourType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, kPngCompressionLevel);
  png_set_invert_alpha(png);
  png_write_info(png, info);
  PngFill fill = l->code == RTABLE_FLOAT64 ? (l->cOrder ? FillPngRow<true, true> : FillPngRow<true, false>)
                                           : (l->cOrder ? FillPngRow<false, true> : FillPngRow<false, false>);
  for (int64_t i = 0; i < l->h; i++) {
    fill(*l, i, row);
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  PngFlush(png);
  return true;
}

}  // namespace

DAG ReadPNG(FILE *stream, const char *name, DAG array, int datatype) {
  PngTransferState t;
  t.file = stream;
  t.text = stream == nullptr ? name : nullptr;
  PngReadJob job;
  job.name = name;
  job.array = array;
  job.datatype = datatype;
  PngReadStructs s;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &t, PngErrorHandler, PngReadWarningHandler);
  if (t.raised) {
    s.Destroy();
    std::rethrow_exception(t.raised);
  }
  if (s.png == nullptr) KernelException(kMsgCreateRead);
  s.info = png_create_info_struct(s.png);
  if (s.info == nullptr) {
    s.Destroy();
    KernelException(kMsgCreateInfo);
  }
  s.end = png_create_info_struct(s.png);
  if (s.end == nullptr) {
    s.Destroy();
    KernelException(kMsgCreateEnd);
  }
  if (!DecodePng(s.png, s.info, s.end, &t, &job)) {
    s.Destroy();
    if (t.raised) std::rethrow_exception(t.raised);
    if (!t.hasMessage) KernelException(kMsgReadInternal);
    KernelException(stream != nullptr ? kMsgReadingFile : kMsgReadingText, strinstall(t.message));
  }
  s.Destroy();
  DisposeScratchArray(job.samples);
  DisposeScratchArray(job.rows);
  return job.array;
}

DAG WritePNG(FILE *stream, DAG array) {
  CheckImageForWriting(array);
  const ImageLayout l = ImageLayoutOf(array);
  const int colourType = l.k == 1 ? PNG_COLOR_TYPE_GRAY : l.k == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;
  DAG row = NewScratchArray(RTABLE_INTEGER8, l.k * l.w);
  PngTransferState t;
  t.file = stream;
  if (stream == nullptr) t.out = NewLongString();
  auto dropText = [&] {
    if (t.out != nullptr) DisposeString(t.out);
    t.out = nullptr;
  };
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &t, PngErrorHandler, PngWriteWarningHandler);
  if (png == nullptr || t.raised) {
    dropText();
    if (png != nullptr) png_destroy_write_struct(&png, nullptr);
    if (t.raised) std::rethrow_exception(t.raised);
    KernelException(kMsgCreateWrite);
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    dropText();
    png_destroy_write_struct(&png, nullptr);
    KernelException(kMsgCreateInfo);
  }
  if (!EncodePng(png, info, &t, &l, colourType, static_cast<uint8_t *>(RtableData(row)))) {
    dropText();
    png_destroy_write_struct(&png, &info);
    if (t.raised) std::rethrow_exception(t.raised);
    if (!t.hasMessage) KernelException(kMsgWriteInternal);
    KernelException(stream != nullptr ? kMsgWritingFile : kMsgWritingText, strinstall(t.message));
  }
  png_destroy_write_struct(&png, &info);
  DisposeScratchArray(row);
  if (stream == nullptr) return StringToKString(t.out);
  return Newint(t.count);
}
