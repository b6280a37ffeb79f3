// JPEG reading and writing through libjpeg (the version-62 interface), with
// source and destination managers of our own that move bytes through
// callbacks: a reader of files or base64 text and a counting file writer.
//
// libjpeg reports errors by long jump. Each call has one jump point, the frame
// that makes every library call of the call: the error exit and the base64
// reader store their text and jump there, and only that frame destroys the
// library's object and raises. No kernel raise ever unwinds a libjpeg frame,
// and no frame that a jump skips holds an object with a destructor.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
// jerror.h after jpeglib.h: its macros need the library's structures.
#include <jerror.h>

#include "eval/errors.h"
#include "media/media.h"
#include "numbers/numbers.h"
#include "builtins/builtin_cases.h"
#include "rtable/rtable.h"

namespace {

constexpr char kMsgJpegError[] = "JPEG Error: %1";
constexpr char kMsgInvalidCharacter[] = "JPEG Error: invalid character (0x%1) at offset %2 in encoded JPEG";
constexpr char kMsgQuality[] = "JPEG quality must be a number in the range 0..100, but received %1";

// The managers move data in blocks of this size in either direction.
constexpr size_t kJpegBufferSize = 4096;
// The most a decompressor may take for its own work (a progressive file keeps
// all its coefficients, two bytes per sample): a header of a few bytes can
// declare 65500 x 65500 pixels, and the library then fails with its own
// message instead of exhausting the machine.
constexpr long kJpegMemoryLimit = 1L << 30;

// What ended a call at its jump point: the library's message, or an invalid
// character of base64 text.
enum JpegFailureKind { kJpegLibraryError, kJpegInvalidCharacter };

// The error manager of one call: the library's standard one (only its exit
// replaced), then where to jump and what to report.
struct JpegFailure {
  jpeg_error_mgr pub;
  jmp_buf jump;
  JpegFailureKind kind;
  char message[JMSG_LENGTH_MAX];
  unsigned badCharacter;  // kJpegInvalidCharacter: the byte, and where it came
  int64_t badOffset;
};

using JpegReadCallback = size_t (*)(JOCTET *buffer, size_t size, void *data);
using JpegWriteCallback = size_t (*)(const JOCTET *buffer, size_t size, void *data);

struct CallbackSource {
  jpeg_source_mgr pub;
  JOCTET buffer[kJpegBufferSize];
  boolean start_of_file;
  JpegReadCallback read;
  void *data;
};

struct CallbackDestination {
  jpeg_destination_mgr pub;
  JOCTET *buffer;
  JpegWriteCallback write;
  void *data;
};

// The data of JpegReadBytes.
struct JpegReadRecord {
  FILE *stream;
  int64_t count;
  Base64Cursor text;  // text.text is null when a stream is read
  j_decompress_ptr decompressor;
};

struct JpegWriteRecord {
  FILE *stream;
  int64_t count;
};

// One ReadJPEG call. It lives in ReadJPEG's frame, not in that of the jump
// point, so that what the library changes in it stays defined after a jump.
struct JpegReader {
  jpeg_decompress_struct object;
  JpegFailure failure;
  JpegReadRecord record;
  DAG array;  // the Array filled (on the stack, so the collector sees it)
  DAG row;    // the scanline buffer
};

struct JpegWriter {
  jpeg_compress_struct object;
  JpegFailure failure;
  JpegWriteRecord record;
  DAG row;
};

// ---- Error manager ----

[[noreturn]] void JpegErrorExit(j_common_ptr object) {
  auto *failure = reinterpret_cast<JpegFailure *>(object->err);
  (*object->err->format_message)(object, failure->message);
  failure->kind = kJpegLibraryError;
  longjmp(failure->jump, 1);
}

void InitJpegFailure(JpegFailure *failure) {
  jpeg_std_error(&failure->pub);
  failure->pub.error_exit = JpegErrorExit;
  failure->kind = kJpegLibraryError;
  failure->message[0] = '\0';
}

// At the jump point, once the object is gone.
[[noreturn]] void RaiseJpegFailure(const JpegFailure *failure) {
  if (failure->kind == kJpegInvalidCharacter) {
    char hex[8];
    snprintf(hex, sizeof hex, "%02x", failure->badCharacter & 0xFFu);
    KernelException(kMsgInvalidCharacter, strinstall(hex), Newint(failure->badOffset));
  }
  KernelException(kMsgJpegError, strinstall(failure->message));
}

// ---- Source manager ----

void InitCallbackSource(j_decompress_ptr object) {
  reinterpret_cast<CallbackSource *>(object->src)->start_of_file = TRUE;
}

boolean FillCallbackSource(j_decompress_ptr object) {
  auto *source = reinterpret_cast<CallbackSource *>(object->src);
  size_t n = source->read(source->buffer, kJpegBufferSize, source->data);
  if (n == 0) {
    if (source->start_of_file) ERREXIT(object, JERR_INPUT_EMPTY);
    // Cut short: the library decodes what it has up to an end marker.
    WARNMS(object, JWRN_JPEG_EOF);
    source->buffer[0] = JOCTET(0xFF);
    source->buffer[1] = JOCTET(JPEG_EOI);
    n = 2;
  }
  source->pub.next_input_byte = source->buffer;
  source->pub.bytes_in_buffer = n;
  source->start_of_file = FALSE;
  return TRUE;
}

void SkipCallbackSource(j_decompress_ptr object, long k) {
  if (k <= 0) return;
  jpeg_source_mgr *source = object->src;
  while (size_t(k) > source->bytes_in_buffer) {
    k -= long(source->bytes_in_buffer);
    FillCallbackSource(object);
  }
  source->next_input_byte += k;
  source->bytes_in_buffer -= size_t(k);
}

void TermCallbackSource(j_decompress_ptr) {}

void jpeg_callback_src(j_decompress_ptr object, JpegReadCallback read, void *data) {
  if (object->src == nullptr)
    object->src = static_cast<jpeg_source_mgr *>(
        (*object->mem->alloc_small)(reinterpret_cast<j_common_ptr>(object), JPOOL_PERMANENT, sizeof(CallbackSource)));
  auto *source = reinterpret_cast<CallbackSource *>(object->src);
  source->pub.init_source = InitCallbackSource;
  source->pub.fill_input_buffer = FillCallbackSource;
  source->pub.skip_input_data = SkipCallbackSource;
  source->pub.resync_to_restart = jpeg_resync_to_restart;
  source->pub.term_source = TermCallbackSource;
  source->pub.bytes_in_buffer = 0;
  source->pub.next_input_byte = nullptr;
  source->read = read;
  source->data = data;
}

// ---- Destination manager ----

void InitCallbackDestination(j_compress_ptr object) {
  auto *destination = reinterpret_cast<CallbackDestination *>(object->dest);
  destination->buffer = static_cast<JOCTET *>(
      (*object->mem->alloc_small)(reinterpret_cast<j_common_ptr>(object), JPOOL_IMAGE, kJpegBufferSize));
  destination->pub.next_output_byte = destination->buffer;
  destination->pub.free_in_buffer = kJpegBufferSize;
}

boolean EmptyCallbackDestination(j_compress_ptr object) {
  auto *destination = reinterpret_cast<CallbackDestination *>(object->dest);
  if (destination->write(destination->buffer, kJpegBufferSize, destination->data) != kJpegBufferSize)
    ERREXIT(object, JERR_FILE_WRITE);
  destination->pub.next_output_byte = destination->buffer;
  destination->pub.free_in_buffer = kJpegBufferSize;
  return TRUE;
}

void TermCallbackDestination(j_compress_ptr object) {
  auto *destination = reinterpret_cast<CallbackDestination *>(object->dest);
  size_t d = kJpegBufferSize - destination->pub.free_in_buffer;
  if (d > 0 && destination->write(destination->buffer, d, destination->data) != d) ERREXIT(object, JERR_FILE_WRITE);
}

void jpeg_callback_dest(j_compress_ptr object, JpegWriteCallback write, void *data) {
  if (object->dest == nullptr)
    object->dest = static_cast<jpeg_destination_mgr *>((*object->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(object), JPOOL_PERMANENT, sizeof(CallbackDestination)));
  auto *destination = reinterpret_cast<CallbackDestination *>(object->dest);
  destination->pub.init_destination = InitCallbackDestination;
  destination->pub.empty_output_buffer = EmptyCallbackDestination;
  destination->pub.term_destination = TermCallbackDestination;
  destination->write = write;
  destination->data = data;
}

// ---- Callbacks ----

// Called by the library: an invalid character jumps to the call's jump point.
size_t JpegReadBytes(JOCTET *buffer, size_t size, void *data) {
  auto *record = static_cast<JpegReadRecord *>(data);
  if (record->text.text == nullptr) {
    size_t n = fread(buffer, 1, size, record->stream);
    record->count += int64_t(n);
    return n;
  }
  size_t made = 0;
  while (made < size) {
    int byte = Base64NextByte(&record->text);
    if (byte == kBase64End) break;
    if (byte == kBase64Invalid) {
      record->count += int64_t(made);
      auto *failure = reinterpret_cast<JpegFailure *>(record->decompressor->err);
      failure->kind = kJpegInvalidCharacter;
      failure->badCharacter = unsigned(record->text.bad) & 0xFFu;
      // The bytes made before the one being decoded, one more when the bad
      // character is the second of the pair.
      failure->badOffset = record->text.count + (Base64Digit(record->text.p[0]) < 0 ? 0 : 1);
      longjmp(failure->jump, 1);
    }
    buffer[made++] = JOCTET(byte);
  }
  record->count += int64_t(made);
  return made;
}

size_t JpegWriteBytes(const JOCTET *buffer, size_t size, void *data) {
  auto *record = static_cast<JpegWriteRecord *>(data);
  size_t n = fwrite(buffer, 1, size, record->stream);
  record->count += int64_t(n);
  return n;
}

// ---- Scanlines and elements ----

// Where row i of an image's elements starts and how far apart its columns and
// channels lie, in the Array's own order.
struct RowStrides {
  int64_t start, column, channel;
};
RowStrides StridesOfRow(const ImageLayout &l, int64_t i) {
  return {ImagePosition(l, i, 0, 0), l.cOrder ? l.k : l.h, l.cOrder ? 1 : l.h * l.w};
}

void StoreScanline(const ImageLayout &l, int64_t i, const JSAMPLE *row, int c) {
  RowStrides s = StridesOfRow(l, i);
  for (int64_t j = 0; j < l.w; j++) {
    int64_t at = s.start + j * s.column;
    const JSAMPLE *px = row + j * c;
    if (l.k == 1) {
      if (c == 1)
        StoreImageSample(l, at, px[0]);
      else
        StoreImageGray(l, at, px[0], px[1], px[2]);
      continue;
    }
    for (int ch = 0; ch < 3; ch++) StoreImageSample(l, at + ch * s.channel, px[c == 1 ? 0 : ch]);
    if (l.k == 4) StoreImageSample(l, at + 3 * s.channel, 0);
  }
}

void LoadScanline(const ImageLayout &l, int64_t i, JSAMPLE *row, int c) {
  RowStrides s = StridesOfRow(l, i);
  for (int64_t j = 0; j < l.w; j++) {
    int64_t at = s.start + j * s.column;
    for (int ch = 0; ch < c; ch++) row[j * c + ch] = JSAMPLE(LoadImageSample(l, at + ch * s.channel));
  }
}

// ---- Reading ----

// The header read, the Array chosen and the rows stored: steps that may
// raise kernel errors while the object lives (the caller destroys it).
void DecodeJpegRows(JpegReader *r, int datatype, const char *name) {
  j_decompress_ptr object = &r->object;
  jpeg_callback_src(object, JpegReadBytes, &r->record);
  jpeg_read_header(object, TRUE);
  int64_t w = object->image_width, h = object->image_height;
  object->out_color_space = object->num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_calc_output_dimensions(object);
  int c = object->out_color_components;
  bool knownDatatype = true;
  if (r->array != nullptr) {
    CheckImageForReading(r->array);
    CheckImageSize(r->array, h, w, name);
  } else if (datatype == RTABLE_INTEGER8 || datatype == RTABLE_FLOAT64) {
    r->array = NewImageArray(datatype, h, w, c);
  } else {
    knownDatatype = false;
  }
  r->row = NewScratchArray(RTABLE_INTEGER8, w * c);
  jpeg_start_decompress(object);
  // The Array test's message, for a datatype no image can have.
  if (!knownDatatype) CheckImageForReading(nullptr);
  ImageLayout l = ImageLayoutOf(r->array);
  JSAMPROW row = static_cast<JSAMPROW>(RtableData(r->row));
  for (int64_t i = 0; i < h; i++) {
    jpeg_read_scanlines(object, &row, 1);
    StoreScanline(l, i, row, c);
  }
  jpeg_finish_decompress(object);
}

// The jump point of one read. r is the only thing it uses after a jump, and
// r itself never changes.
void ReadJpegAtJumpPoint(JpegReader *const r, int datatype, const char *name) {
  if (setjmp(r->failure.jump) != 0) {
    jpeg_destroy_decompress(&r->object);
    RaiseJpegFailure(&r->failure);
  }
  jpeg_CreateDecompress(&r->object, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
  r->object.mem->max_memory_to_use = kJpegMemoryLimit;
  try {
    DecodeJpegRows(r, datatype, name);
  } catch (...) {
    jpeg_destroy_decompress(&r->object);
    throw;
  }
  DisposeScratchArray(r->row);
  jpeg_destroy_decompress(&r->object);
}

// ---- Quality ----

// The quality to ask of the library, -1 for its default.
int JpegQuality(DAG quality) {
  if (quality == nullptr) return -1;
  bool number = IsRealNumberNode(quality) && !IsUndefinedNumber(quality) && !IsInfinite(quality);
  double x = number ? FloatValue(quality) : 0;
  if (!number || std::isnan(x) || x < 0 || x > 100) KernelException(kMsgQuality, quality);
  return int(TruncateClamped(x + 0.5, 0, 100, 0));
}

// ---- Writing ----

void EncodeJpegRows(JpegWriter *w, DAG array, int quality, const char *name) {
  j_compress_ptr object = &w->object;
  jpeg_callback_dest(object, JpegWriteBytes, &w->record);
  ImageLayout l = ImageLayoutOf(array);
  object->image_width = JDIMENSION(l.w);
  object->image_height = JDIMENSION(l.h);
  object->input_components = l.k == 1 ? 1 : 3;
  object->in_color_space = l.k == 1 ? JCS_GRAYSCALE : JCS_RGB;
  if (l.k == 4) KernelWarning(2, kMsgAlphaDropped, strinstall(name));
  jpeg_set_defaults(object);
  if (quality >= 0) jpeg_set_quality(object, quality, TRUE);
  int c = object->input_components;
  w->row = NewScratchArray(RTABLE_INTEGER8, l.w * c);
  jpeg_start_compress(object, TRUE);
  JSAMPROW row = static_cast<JSAMPROW>(RtableData(w->row));
  for (int64_t i = 0; i < l.h; i++) {
    LoadScanline(l, i, row, c);
    jpeg_write_scanlines(object, &row, 1);
  }
  jpeg_finish_compress(object);
}

void WriteJpegAtJumpPoint(JpegWriter *const w, DAG array, int quality, const char *name) {
  if (setjmp(w->failure.jump) != 0) {
    jpeg_destroy_compress(&w->object);
    RaiseJpegFailure(&w->failure);
  }
  jpeg_CreateCompress(&w->object, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
  try {
    EncodeJpegRows(w, array, quality, name);
  } catch (...) {
    jpeg_destroy_compress(&w->object);
    throw;
  }
  DisposeScratchArray(w->row);
  jpeg_destroy_compress(&w->object);
}

}  // namespace

DAG ReadJPEG(FILE *stream, const char *name, DAG array, int datatype) {
  JpegReader r{};
  InitJpegFailure(&r.failure);
  r.object.err = &r.failure.pub;
  r.record.stream = stream;
  r.record.count = 0;
  if (stream == nullptr) InitBase64Cursor(&r.record.text, name);
  r.record.decompressor = &r.object;
  r.array = array;
  ReadJpegAtJumpPoint(&r, datatype, name);
  return r.array;
}

int64_t WriteJPEG(FILE *stream, const char *name, DAG array, DAG quality) {
  int q = JpegQuality(quality);
  CheckImageForWriting(array);
  JpegWriter w{};
  InitJpegFailure(&w.failure);
  w.object.err = &w.failure.pub;
  w.record.stream = stream;
  w.record.count = 0;
  WriteJpegAtJumpPoint(&w, array, q, name);
  return w.record.count;
}
