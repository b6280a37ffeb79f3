// Windows bitmaps by our own code, byte by byte: the uncompressed forms with an
// information header of 40 bytes or more (1, 4 and 8 bits per pixel through a
// palette, 16, 24 and 32 bits direct) read from a stream or from base64 text,
// and 8-bit gray or 24-bit colour files written. Rows are stored bottom-up
// (top-down when the height is negative), pixels as blue, green, red.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "eval/errors.h"
#include "media/media.h"
#include "numbers/numbers.h"

namespace {

constexpr char kMsgNotBmp[] = "BMP Error: %1 is not a valid BMP file";
constexpr char kMsgOs2[] = "BMP Error: OS/2 BMP files are not supported";
constexpr char kMsgCompressed[] = "BMP Error: compressed (type %1) BMP files are not supported";
constexpr char kMsgBitsPerPixel[] = "BMP Error: bits per pixel must be 1, 4, 8, 16, 24, or 32, but file has %1";
constexpr char kMsgNegativeWidth[] = "BMP Error: negative width %1 is not supported";
constexpr char kMsgTooManyColours[] =
    "BMP Error: indexed color BMP files with more than 65536 colors are not supported";
constexpr char kMsgHeaderPastOffset[] = "BMP Error: header information is larger than offset to image";
constexpr char kMsgEndOfFile[] = "BMP Error: unexpected end of file";
constexpr char kMsgEndOfText[] = "BMP Error: unexpected end of encoded input";
constexpr char kMsgInvalidCharacter[] = "BMP Error: invalid character (0x%1) at offset %2 in encoded BMP";
constexpr char kMsgTooLarge[] = "BMP Error: image too large for a BMP file";

constexpr int64_t kFileHeaderBytes = 14;
constexpr int64_t kInfoHeaderBytes = 40;
constexpr int64_t kMaxPaletteEntries = 65536;
constexpr int64_t kGrayPaletteBytes = 256 * 4;
// Written files say 96 dots per inch, as most programs expect.
constexpr uint32_t kPixelsPerMetre = 3780;
// A pipe tells nothing of its length: the pixel buffer starts at this size
// and doubles as bytes arrive, so a header cannot make us allocate more than
// twice what the input really holds.
constexpr int64_t kPipeBufferStart = 64 * 1024;
// Bytes skipped or read from a stream per call.
constexpr int64_t kStreamChunk = 1 << 20;

// Where the bytes of one reading come from: a stream (getc_unlocked: iolib
// holds its lock around the whole operation) or base64 text.
struct BmpSource {
  FILE *stream = nullptr;
  Base64Cursor text;
  int64_t count = 0;   // bytes produced so far
  int64_t limit = -1;  // bytes the input can give in all; -1 when it cannot be known (a pipe)
};

[[noreturn]] void RaiseTextError(const BmpSource &s, int code) {
  if (code == kBase64End) KernelException(kMsgEndOfText);
  char hex[3];
  snprintf(hex, sizeof hex, "%02x", unsigned((unsigned char)s.text.bad));
  // Offsets count the bytes decoded before this one, plus 1 or 2 for the
  // first or second character of the pair.
  int64_t offset = s.text.count + (Base64Digit(s.text.p[0]) < 0 ? 1 : 2);
  KernelException(kMsgInvalidCharacter, strinstall(hex), Newint(offset));
}

void InitSource(BmpSource *s, FILE *stream, const char *text) {
  s->stream = stream;
  if (stream == nullptr) {
    InitBase64Cursor(&s->text, text);
    // Four characters give three bytes, and a byte needs both characters of
    // its pair: the n characters before the end hold floor(3n/4) bytes.
    int64_t chars = int64_t(strcspn(text, "="));
    s->limit = chars / 4 * 3 + (chars % 4) * 3 / 4;
    return;
  }
  struct stat st;
  off_t at = ftello(stream);
  if (at >= 0 && fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode))
    s->limit = std::max<int64_t>(int64_t(st.st_size) - int64_t(at), 0);
}

int BmpReadByte(BmpSource *s) {
  int c;
  if (s->stream != nullptr) {
    c = getc_unlocked(s->stream);
    if (c == EOF) KernelException(kMsgEndOfFile);
  } else {
    c = Base64NextByte(&s->text);
    if (c < 0) RaiseTextError(*s, c);
  }
  s->count++;
  return c;
}

unsigned ReadU16(BmpSource *s) {
  unsigned lo = unsigned(BmpReadByte(s));
  return lo | unsigned(BmpReadByte(s)) << 8;
}

uint32_t ReadU32(BmpSource *s) {
  uint32_t lo = ReadU16(s);
  return lo | uint32_t(ReadU16(s)) << 16;
}

int32_t ReadS32(BmpSource *s) { return int32_t(ReadU32(s)); }

// The input ends before the bytes the file says it holds. Text is decoded on
// to its end, so that an invalid character met first is the one reported, as
// byte-by-byte reading would; decoding allocates nothing.
[[noreturn]] void RaiseShortInput(BmpSource *s) {
  if (s->stream == nullptr)
    for (;;) BmpReadByte(s);
  KernelException(kMsgEndOfFile);
}

// Data that an input of known length cannot hold ends the reading at once,
// before anything is allocated for it.
void RequireAvailable(BmpSource *s, int64_t n) {
  if (s->limit >= 0 && n > s->limit - s->count) RaiseShortInput(s);
}

void ReadBlock(BmpSource *s, uint8_t *to, int64_t n) {
  if (s->stream == nullptr) {
    for (int64_t i = 0; i < n; i++) to[i] = uint8_t(BmpReadByte(s));
    return;
  }
  while (n > 0) {
    size_t got = fread_unlocked(to, 1, size_t(std::min(n, kStreamChunk)), s->stream);
    if (got == 0) KernelException(kMsgEndOfFile);
    s->count += int64_t(got);
    to += got;
    n -= int64_t(got);
  }
}

void SkipBytes(BmpSource *s, int64_t n) {
  RequireAvailable(s, n);
  uint8_t sink[4096];
  while (n > 0) {
    int64_t part = std::min<int64_t>(n, sizeof sink);
    ReadBlock(s, sink, part);
    n -= part;
  }
}

// The n bytes of pixel rows in a scratch Array (null for none).
DAG ReadPixelData(BmpSource *s, int64_t n) {
  if (n == 0) return nullptr;
  if (s->limit >= 0) {
    RequireAvailable(s, n);
    DAG buffer = NewScratchArray(RTABLE_INTEGER8, n);
    ReadBlock(s, static_cast<uint8_t *>(RtableData(buffer)), n);
    return buffer;
  }
  int64_t capacity = std::min(n, kPipeBufferStart), have = 0;
  DAG buffer = NewScratchArray(RTABLE_INTEGER8, capacity);
  for (;;) {
    ReadBlock(s, static_cast<uint8_t *>(RtableData(buffer)) + have, capacity - have);
    have = capacity;
    if (have == n) return buffer;
    capacity = n - capacity > capacity ? 2 * capacity : n;
    DAG larger = NewScratchArray(RTABLE_INTEGER8, capacity);
    memcpy(RtableData(larger), RtableData(buffer), size_t(have));
    DisposeScratchArray(buffer);
    buffer = larger;
  }
}

// The gray level of a colour, components of maximum m.
inline unsigned GrayLevel(unsigned r, unsigned g, unsigned b, unsigned m) {
  return unsigned(TruncateClamped((r * kGrayK1 + g * kGrayK2 + b * kGrayK3) * 255 + kCodecRounding, 0, m, 0));
}

// A component c of maximum m as an element: c/m for float[8], that fraction
// rounded to a byte for integer[1].
template <typename T>
T ComponentElement(unsigned c, unsigned m) {
  double v = double(c) / double(m);
  if constexpr (sizeof(T) == 1)
    return T(TruncateClamped(std::min(std::max(v, 0.0), 1.0) * 255 + kCodecRounding, 0, 255, 0));
  else
    return v;
}

// What the rows of the file are and how to decode them.
struct BmpPixels {
  int bits = 0;
  int64_t width = 0, rows = 0, rowLength = 0;
  bool topDown = false;
  const uint8_t *data = nullptr;
  // The palette looked up by index: the first 256 entries; indexes at or
  // past the entries read as black. In gray mode red holds the gray level.
  uint8_t red[256] = {}, green[256] = {}, blue[256] = {};
};

enum class PixelMode { kColour, kGrayIndexed, kGrayDirect };

template <typename T>
struct RowTarget {
  T *out;
  int64_t width, columnStep, channelStep, channels;
};

template <typename T, PixelMode mode, typename Fetch>
void EmitRow(const RowTarget<T> &t, const T *table, unsigned m, Fetch fetch) {
  T *out = t.out;
  for (int64_t j = 0; j < t.width; j++, out += t.columnStep) {
    unsigned r, g, b;
    fetch(j, &r, &g, &b);
    if constexpr (mode == PixelMode::kGrayDirect) {
      out[0] = table[GrayLevel(r, g, b, m)];
    } else if constexpr (mode == PixelMode::kGrayIndexed) {
      out[0] = table[r];
    } else {
      out[0] = table[r];
      out[t.channelStep] = table[g];
      out[2 * t.channelStep] = table[b];
      if (t.channels == 4) out[3 * t.channelStep] = T(0);
    }
  }
}

template <typename T, bool gray>
void DecodeRow(const BmpPixels &p, const uint8_t *src, const RowTarget<T> &t, const T *full, const T *five) {
  constexpr PixelMode indexed = gray ? PixelMode::kGrayIndexed : PixelMode::kColour;
  constexpr PixelMode direct = gray ? PixelMode::kGrayDirect : PixelMode::kColour;
  auto entry = [&p](unsigned i, unsigned *r, unsigned *g, unsigned *b) {
    *r = p.red[i];
    *g = p.green[i];
    *b = p.blue[i];
  };
  switch (p.bits) {
    case 1:
      EmitRow<T, indexed>(t, full, 255, [&](int64_t j, unsigned *r, unsigned *g, unsigned *b) {
        entry((src[j >> 3] >> (7 - (j & 7))) & 1, r, g, b);
      });
      break;
    case 4:
      EmitRow<T, indexed>(t, full, 255, [&](int64_t j, unsigned *r, unsigned *g, unsigned *b) {
        entry((src[j >> 1] >> ((j & 1) ? 0 : 4)) & 15, r, g, b);
      });
      break;
    case 8:
      EmitRow<T, indexed>(t, full, 255,
                          [&](int64_t j, unsigned *r, unsigned *g, unsigned *b) { entry(src[j], r, g, b); });
      break;
    case 16:
      EmitRow<T, direct>(t, five, 31, [&](int64_t j, unsigned *r, unsigned *g, unsigned *b) {
        unsigned v = src[2 * j] | unsigned(src[2 * j + 1]) << 8;
        *b = v & 31;
        *g = (v >> 5) & 31;
        *r = (v >> 10) & 31;
      });
      break;
    case 24:
      EmitRow<T, direct>(t, full, 255, [&](int64_t j, unsigned *r, unsigned *g, unsigned *b) {
        const uint8_t *q = src + 3 * j;
        *b = q[0];
        *g = q[1];
        *r = q[2];
      });
      break;
    default:
      EmitRow<T, direct>(t, full, 255, [&](int64_t j, unsigned *r, unsigned *g, unsigned *b) {
        const uint8_t *q = src + 4 * j;
        *b = q[0];
        *g = q[1];
        *r = q[2];
      });
      break;
  }
}

template <typename T>
void DecodePixels(const BmpPixels &p, const ImageLayout &l) {
  T full[256], five[32];
  for (unsigned c = 0; c < 256; c++) full[c] = ComponentElement<T>(c, 255);
  for (unsigned c = 0; c < 32; c++) five[c] = ComponentElement<T>(c, 31);
  RowTarget<T> t{nullptr, l.w, l.cOrder ? l.k : l.h, l.cOrder ? 1 : l.h * l.w, l.k};
  for (int64_t r = 0; r < p.rows; r++) {
    int64_t i = p.topDown ? r : p.rows - 1 - r;
    t.out = static_cast<T *>(l.data) + ImagePosition(l, i, 0, 0);
    const uint8_t *src = p.data + r * p.rowLength;
    if (l.k == 1)
      DecodeRow<T, true>(p, src, t, full, five);
    else
      DecodeRow<T, false>(p, src, t, full, five);
  }
}

void PutU16(uint8_t *at, unsigned v) {
  at[0] = uint8_t(v);
  at[1] = uint8_t(v >> 8);
}

void PutU32(uint8_t *at, uint32_t v) {
  PutU16(at, v & 0xFFFF);
  PutU16(at + 2, v >> 16);
}

template <typename T>
inline uint8_t ElementByte(T v) {
  if constexpr (sizeof(T) == 1)
    return uint8_t(v);
  else
    return uint8_t(FloatToSample(v));
}

// Row i of the image as the bytes of a file row: gray bytes, or blue, green,
// red; the padding bytes of the buffer are left as they are (zero).
template <typename T>
void EncodeRow(const ImageLayout &l, int64_t i, uint8_t *row) {
  const T *in = static_cast<const T *>(l.data) + ImagePosition(l, i, 0, 0);
  int64_t columnStep = l.cOrder ? l.k : l.h, channelStep = l.cOrder ? 1 : l.h * l.w;
  if (l.k == 1) {
    for (int64_t j = 0; j < l.w; j++, in += columnStep) row[j] = ElementByte(in[0]);
    return;
  }
  for (int64_t j = 0; j < l.w; j++, in += columnStep, row += 3) {
    row[0] = ElementByte(in[2 * channelStep]);
    row[1] = ElementByte(in[channelStep]);
    row[2] = ElementByte(in[0]);
  }
}

}  // namespace

DAG ReadBMP(FILE *stream, const char *name, DAG array, int datatype) {
  BmpSource s;
  InitSource(&s, stream, name);
  int sig0 = BmpReadByte(&s), sig1 = BmpReadByte(&s);
  if (sig0 != 'B' || sig1 != 'M') KernelException(kMsgNotBmp, strinstall(name));
  SkipBytes(&s, 8);
  int64_t offset = ReadU32(&s), headerSize = ReadU32(&s);
  if (headerSize < kInfoHeaderBytes) KernelException(kMsgOs2);
  int64_t width = ReadS32(&s), height = ReadS32(&s);
  SkipBytes(&s, 2);
  int bits = int(ReadU16(&s));
  uint32_t compression = ReadU32(&s);
  SkipBytes(&s, 12);
  int64_t colours = ReadU32(&s);
  SkipBytes(&s, 4);
  SkipBytes(&s, headerSize - kInfoHeaderBytes);
  if (compression != 0) KernelException(kMsgCompressed, Newint(compression));
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    KernelException(kMsgBitsPerPixel, Newint(bits));
  if (width < 0) KernelException(kMsgNegativeWidth, Newint(width));
  if (colours == 0 && bits <= 8) colours = int64_t(1) << bits;
  if (colours > kMaxPaletteEntries) KernelException(kMsgTooManyColours);

  BmpPixels p;
  DAG palette = nullptr;
  bool grayPalette = false;
  if (colours > 0) {
    RequireAvailable(&s, 4 * colours);
    palette = NewScratchArray2(RTABLE_INTEGER8, colours, 3);
    uint8_t *entries = static_cast<uint8_t *>(RtableData(palette));
    grayPalette = true;
    for (int64_t i = 0; i < colours; i++) {
      uint8_t b = uint8_t(BmpReadByte(&s)), g = uint8_t(BmpReadByte(&s)), r = uint8_t(BmpReadByte(&s));
      BmpReadByte(&s);
      entries[i] = r;
      entries[i + colours] = g;
      entries[i + 2 * colours] = b;
      grayPalette = grayPalette && r == g && g == b;
    }
  }

  // A negative height stores the rows top-down; |H| is taken in 64 bits.
  p.bits = bits;
  p.width = width;
  p.topDown = height < 0;
  p.rows = height < 0 ? -height : height;
  if (array != nullptr) {
    CheckImageForReading(array);
    CheckImageSize(array, p.rows, width, name);
  }
  // The header test comes before any Array is made: nothing can mend it.
  int64_t headerEnd = kFileHeaderBytes + headerSize + 4 * colours;
  if (headerEnd > offset) KernelException(kMsgHeaderPastOffset);
  int64_t pixelBytes = (width * bits + 7) / 8;
  p.rowLength = pixelBytes + (4 - pixelBytes % 4) % 4;
  int64_t gap = offset - headerEnd;
  if (p.rows > 0 && p.rowLength > (INT64_MAX - gap) / p.rows) RaiseShortInput(&s);
  int64_t dataBytes = p.rowLength * p.rows;
  int channels = grayPalette ? 1 : 3;
  if (array == nullptr && datatype != RTABLE_INTEGER8 && datatype != RTABLE_FLOAT64 && p.rows * width > 0) {
    // The datatype is refused where its first element would be stored,
    // once the first pixel has been read: an input that ends sooner says so.
    SkipBytes(&s, gap + (bits + 7) / 8);
    CheckImageForReading(NewImageArray(datatype, 0, 0, channels));
  }
  RequireAvailable(&s, gap + dataBytes);
  SkipBytes(&s, gap);
  DAG pixels = ReadPixelData(&s, dataBytes);
  p.data = pixels != nullptr ? static_cast<const uint8_t *>(RtableData(pixels)) : nullptr;

  if (array == nullptr) array = NewImageArray(datatype, p.rows, width, channels);
  ImageLayout l = ImageLayoutOf(array);
  if (palette != nullptr) {
    uint8_t *entries = static_cast<uint8_t *>(RtableData(palette));
    int64_t looked = std::min<int64_t>(colours, 256);
    for (int64_t i = 0; i < colours; i++) {
      // Gray mode looks up the gray level of an entry in its red place.
      if (l.k == 1 && !grayPalette)
        entries[i] = uint8_t(GrayLevel(entries[i], entries[i + colours], entries[i + 2 * colours], 255));
      if (i < looked) {
        p.red[i] = entries[i];
        p.green[i] = entries[i + colours];
        p.blue[i] = entries[i + 2 * colours];
      }
    }
  }
  if (p.rows > 0 && width > 0) {
    if (l.code == RTABLE_INTEGER8)
      DecodePixels<uint8_t>(p, l);
    else
      DecodePixels<double>(p, l);
  }
  DisposeScratchArray(pixels);
  DisposeScratchArray(palette);
  return array;
}

uint32_t WriteBMP(FILE *stream, const char *name, DAG array) {
  CheckImageForWriting(array);
  ImageLayout l = ImageLayoutOf(array);
  bool gray = l.k == 1;
  // Width and height must also fit the header's signed 32-bit fields, which
  // the file size alone does not ensure when the other extent is 0.
  if (l.h > INT32_MAX || l.w > INT32_MAX) KernelException(kMsgTooLarge);
  int64_t rowLength = ((gray ? l.w : 3 * l.w) + 3) / 4 * 4;
  int64_t headers = kFileHeaderBytes + kInfoHeaderBytes + (gray ? kGrayPaletteBytes : 0);
  if (l.h > 0 && rowLength > (int64_t(UINT32_MAX) - headers) / l.h) KernelException(kMsgTooLarge);
  uint32_t fileSize = uint32_t(rowLength * l.h + headers);
  if (l.k == 4) KernelWarning(2, kMsgAlphaDropped, strinstall(name));

  uint8_t header[kFileHeaderBytes + kInfoHeaderBytes] = {'B', 'M'};
  PutU32(header + 2, fileSize);
  PutU32(header + 10, uint32_t(headers));
  PutU32(header + 14, uint32_t(kInfoHeaderBytes));
  PutU32(header + 18, uint32_t(l.w));
  PutU32(header + 22, uint32_t(l.h));
  PutU16(header + 26, 1);
  PutU16(header + 28, gray ? 8 : 24);
  PutU32(header + 38, kPixelsPerMetre);
  PutU32(header + 42, kPixelsPerMetre);
  PutU32(header + 46, gray ? 256 : 0);
  PutU32(header + 50, gray ? 256 : 0);
  fwrite(header, 1, sizeof header, stream);
  if (gray) {
    uint8_t entries[kGrayPaletteBytes];
    for (int i = 0; i < 256; i++) {
      entries[4 * i] = entries[4 * i + 1] = entries[4 * i + 2] = uint8_t(i);
      entries[4 * i + 3] = 0;
    }
    fwrite(entries, 1, sizeof entries, stream);
  }
  if (rowLength > 0 && l.h > 0) {
    DAG buffer = NewScratchArray(RTABLE_INTEGER8, rowLength);
    uint8_t *row = static_cast<uint8_t *>(RtableData(buffer));
    memset(row, 0, size_t(rowLength));
    for (int64_t i = l.h - 1; i >= 0; i--) {
      if (l.code == RTABLE_INTEGER8)
        EncodeRow<uint8_t>(l, i, row);
      else
        EncodeRow<double>(l, i, row);
      fwrite(row, 1, size_t(rowLength), stream);
    }
    DisposeScratchArray(buffer);
  }
  if (fflush(stream) != 0 || ferror(stream)) KernelException(kMsgCouldNotWrite);
  return fileSize;
}
