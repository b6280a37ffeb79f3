// Untyped data through descriptors (iolib 4 reads, 5 writes): bytes as lists
// of integers 0-255, blocks of text as STRINGs, the element data of an rtable,
// one IEEE double most significant byte first, and the image and sound file
// modes. Every byte goes through ReadCharFromFile and WriteCharToFile.
#include <cstring>
#include <string>

#include "eval/errors.h"
#include "io/iolib_internal.h"
#include "media/media.h"
#include "numbers/numbers.h"
#include "rtable/rtable.h"

using namespace iolib;

namespace {

constexpr char kMsgReadOptions[] = "optional byte count, type, and/or Array expected";
constexpr char kMsgFloatAlone[] = "too many arguments for FLOAT option";
constexpr char kMsgTextIntoArray[] = "TEXT mode cannot be used to read a %1";
constexpr char kMsgTextWithMode[] = "TEXT mode cannot be combined with %1 mode";
constexpr char kMsgLengthWithMode[] = "length cannot be specified for %1 mode";
constexpr char kMsgDenseArray[] = "dense rectangular Array expected";
constexpr char kMsgNoIndexing[] = "Array without indexing-function expected";
constexpr char kMsgHardwareArray[] = "Array with hardware datatype expected";
constexpr char kMsgReadonlyArray[] = "cannot write into a readonly Array";
constexpr char kMsgCountTooLarge[] = "specified byte count exceeds size of %1 data";
constexpr char kMsgRtableData[] = "rtable data expected";
constexpr char kMsgUnknownOption[] = "unknown option %1";
constexpr char kMsgUnknownMapping[] = "unknown mapping option %1";
constexpr char kMsgIntegerList[] = "integer list expected";
constexpr char kMsgByteRange[] = "byte value is out of range";
constexpr char kMsgWriteData[] = "string, list, or rtable data expected";
constexpr char kMsgInsufficientData[] = "insufficient data in file";

constexpr size_t kReadBlock = 1024;

const char *const kImageModes[] = {"TIFF", "JPEG", "WAVE", "BMP", "PNG"};

bool IsImageMode(DAG x) {
  if (!IsType(x, NAME)) return false;
  for (const char *m : kImageModes)
    if (strcmp(DagText(x), m) == 0) return true;
  return false;
}

bool IsNonNegativeRangeEnd(DAG x, bool upper) {
  if (IsImmediate(x)) return ImmediateValue(x) >= 0;
  if (IsType(x, INTPOS)) return true;
  if (x == EmptyExpseq || (IsType(x, EXPSEQ) && DagLength(x) == 1)) return true;
  return upper && TextIs(x, "infinity") && IsType(x, NAME);
}

// The element bytes of a hardware datatype (0 for anything else).
int64_t HardwareElementBytes(Word datatype) {
  if (datatype == RTABLE_COMPLEX) return 16;
  return TypedElementSize(int(datatype));
}

int64_t RtableDataBytes(DAG r) { return RtableStorageSize(r) * HardwareElementBytes(RtableDatatypeCodeOf(r)); }

// The rtable must be dense rectangular, without an indexing function, of a
// hardware datatype (and writable when it is read into).
void CheckPlainRtable(DAG r, bool into) {
  if (RtableStorageCodeOf(r) != RTABLE_RECT) KernelException(kMsgDenseArray);
  if (RtableHasIndexingFunctions(r)) KernelException(kMsgNoIndexing);
  if (HardwareElementBytes(RtableDatatypeCodeOf(r)) == 0) KernelException(kMsgHardwareArray);
  if (into && RtableIsReadOnly(r)) KernelException(kMsgReadonlyArray);
}

unsigned char *RtableBytes(DAG r) { return reinterpret_cast<unsigned char *>(r[kRtableDataWord]); }

DAG ByteList(const std::string &bytes) {
  DAG sequence = newl2(Word(bytes.size()) + 1, DagTypeBits(EXPSEQ));
  for (size_t i = 0; i < bytes.size(); i++) DagOp(sequence, Word(i + 1)) = ImmediateInt((unsigned char)bytes[i]);
  return new2(DagTypeBits(LIST), sequence);
}

double BigEndianDouble(const unsigned char *b) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; i++) bits = (bits << 8) | b[i];
  double d;
  memcpy(&d, &bits, 8);
  return d;
}

struct ReadOptions {
  int64_t count = -1;  // -1: none given
  bool toEnd = false, text = false, isFloat = false;
  DAG mode = nullptr;   // an image or sound mode NAME
  DAG array = nullptr;  // the rtable to read into
  // Handed to the image and sound readers.
  int32_t datatype = RTABLE_FLOAT64;
  DAG range = nullptr, channels = nullptr, mapping = nullptr, order = nullptr;
};

// Parses the options after the file; anything left unparsed is refused.
ReadOptions ParseReadOptions(DAG args) {
  ReadOptions o;
  int64_t n = ArgumentCount(args), i = 2;
  for (; i <= n; i++) {
    DAG x = Argument(args, i);
    if (IsImmediate(x) || IsType(x, INTPOS) || IsType(x, INTNEG)) {
      if (o.count >= 0 || o.toEnd || !IsDescriptorNumber(x)) break;
      o.count = IsImmediate(x) ? ImmediateValue(x) : INT64_MAX;
    } else if (TextIs(x, "infinity") && IsType(x, NAME) && o.count < 0 && !o.toEnd) {
      o.toEnd = true;
    } else if (TextIs(x, "TEXT") && IsType(x, NAME)) {
      o.text = true;
    } else if (IsImageMode(x)) {
      o.mode = x;
    } else if (TextIs(x, "FLOAT") && IsType(x, NAME)) {
      if (n != 2) KernelException(kMsgFloatAlone);
      o.isFloat = true;
      o.count = 8;
    } else if (IsType(x, NAME) && (TextIs(x, "C_order") || TextIs(x, "Fortran_order"))) {
      o.order = x;
    } else if (IsType(x, NAME) && (TextIs(x, "min") || TextIs(x, "max"))) {
      o.mapping = x;
    } else if (IsType(x, NAME) && TextIs(x, "range")) {
      o.mapping = nullptr;  // the default mapping
    } else if (IsType(x, RANGE) && IsNonNegativeRangeEnd(DagOp(x, 1), false) &&
               IsNonNegativeRangeEnd(DagOp(x, 2), true)) {
      o.range = x;
    } else if (IsType(x, SET)) {
      o.channels = x;
    } else if (IsType(x, RTABLE)) {
      o.array = x;
    } else if (IsType(x, EQUATION) && TextIs(DagOp(x, 1), "datatype")) {
      // A datatype without a hardware code (anything, integer, ...) is still
      // a datatype: the image readers refuse it rather than read float[8].
      if (ParseRtableDatatype(DagOp(x, 2), &o.datatype, 1) == 0) o.datatype = RTABLE_DAG;
    } else {
      break;
    }
  }
  if (i <= n) KernelException(kMsgReadOptions);
  if (o.text && o.array != nullptr) KernelException(kMsgTextIntoArray, GetRtableSubtypeName(o.array, 0));
  if (o.mode != nullptr && o.text) KernelException(kMsgTextWithMode, o.mode);
  if (o.mode != nullptr && (o.count >= 0 || o.toEnd)) KernelException(kMsgLengthWithMode, o.mode);
  return o;
}

// The entry's stream handed to a codec: a pushed-back character goes back
// into the file, and an update stream turning from reading to writing (or
// back) is repositioned. TIFF needs a seekable stream (a STREAM entry).
FILE *CodecStream(int32_t index, bool seekable, int32_t writing) {
  FileDescriptorRecord *e = DescriptorEntry(index);
  FILE *f = StreamOfEntry(e, seekable ? 1 : 0);
  if (e->pendingChar >= 0) {
    if (e->kind == kFileStream) {
      if (SeekStream(f, -1, SEEK_CUR) != 0) RaiseFileError(index, nullptr, 0);
    } else {
      ungetc(e->pendingChar, f);
    }
    e->lastWrite = writing;
  } else if (e->kind == kFileStream && e->lastWrite != writing) {
    if (SeekStream(f, 0, SEEK_CUR) != 0) RaiseFileError(index, nullptr, 0);
    e->lastWrite = writing;
  }
  e->pendingChar = kNoPendingChar;
  return f;
}

DAG ReadImageOrSound(const ReadOptions &o, int32_t index) {
  const char *mode = DagText(o.mode);
  FILE *f = CodecStream(index, strcmp(mode, "TIFF") == 0, 0);
  const char *name = DescriptorEntry(index)->name != nullptr ? DescriptorEntry(index)->name : "";
  if (strcmp(mode, "TIFF") == 0) return ReadTIFF(f, name, o.array, o.datatype);
  if (strcmp(mode, "JPEG") == 0) return ReadJPEG(f, name, o.array, o.datatype);
  if (strcmp(mode, "BMP") == 0) return ReadBMP(f, name, o.array, o.datatype);
  if (strcmp(mode, "PNG") == 0) return ReadPNG(f, name, o.array, o.datatype);
  return ReadWAVE(f, name, o.array, o.range, o.channels, o.mapping, o.order);
}

DAG WriteImageOrSound(DAG args, int32_t index, DAG format, DAG mapping) {
  DAG data = Argument(args, 2);
  DAG head = IsType(format, EQUATION) ? DagOp(format, 1) : format;
  const char *mode = DagText(head);
  FILE *f = CodecStream(index, strcmp(mode, "TIFF") == 0, 1);
  const char *name = DescriptorEntry(index)->name != nullptr ? DescriptorEntry(index)->name : "";
  if (strcmp(mode, "TIFF") == 0) return Newint(WriteTIFF(f, name, data));
  if (strcmp(mode, "JPEG") == 0) return Newint(WriteJPEG(f, name, data, head == format ? nullptr : DagOp(format, 2)));
  if (strcmp(mode, "BMP") == 0) return Newint(int64_t(WriteBMP(f, name, data)));
  if (strcmp(mode, "PNG") == 0) return WritePNG(f, data);
  return Newint(int64_t(WriteWAVE(f, data, mapping)));
}

}  // namespace

DAG IolibReadBytes(DAG args) {
  ReadOptions o = ParseReadOptions(args);
  CheckFileArgument(args);
  IoLockRegion lock;
  int32_t index = ResolveFileArgument(args, 1, o.text ? 1 : 0, 0);
  if (o.count == 0) return new2(DagTypeBits(LIST), EmptyExpseq);
  if (o.mode != nullptr) return ReadImageOrSound(o, index);
  if (o.array != nullptr) {
    CheckPlainRtable(o.array, true);
    int64_t room = RtableDataBytes(o.array);
    if (o.count > room) KernelException(kMsgCountTooLarge, GetRtableSubtypeName(o.array, 0));
    int64_t want = o.count >= 0 ? o.count : room;
    unsigned char *to = RtableBytes(o.array);
    for (int64_t i = 0; i < want; i++) {
      int c = ReadCharFromFile(index);
      if (c < 0) break;
      to[i] = (unsigned char)c;
    }
    return o.array;
  }
  int64_t want = o.toEnd ? INT64_MAX : o.count >= 0 ? o.count : 1;
  std::string bytes;
  bytes.reserve(size_t(std::min<int64_t>(want, kReadBlock)) + (o.text ? 1 : 0));
  while (int64_t(bytes.size()) < want) {
    int c = ReadCharFromFile(index);
    if (c < 0 || (o.text && c == 0)) break;
    bytes.push_back(char(c));
  }
  if (bytes.empty()) {
    DAG file = Argument(args, 1);
    if (IsText(file) && DescriptorEntry(index)->kind == kFileStream) CloseFileArgument(file, 0);
    return ImmediateInt(0);
  }
  if (o.isFloat) {
    if (bytes.size() < 8) KernelException(kMsgInsufficientData);
    return NewHFloat(BigEndianDouble(reinterpret_cast<const unsigned char *>(bytes.data())));
  }
  if (o.text) return strinstall(bytes.c_str());
  return ByteList(bytes);
}

DAG IolibWriteBytes(DAG args) {
  int64_t n = ArgumentCount(args);
  if (n < 2) KernelException(kMsgWriteData);
  DAG data = Argument(args, 2);
  IoLockRegion lock;
  FileWriter writer = {nullptr, 0, -1};
  if (n >= 3) {
    if (!IsType(data, RTABLE)) KernelException(kMsgRtableData);
    CheckFileArgument(args);
    DAG format = Argument(args, 3);
    DAG head = IsType(format, EQUATION) ? DagOp(format, 1) : format;
    bool known = IsImageMode(head) && (head == format || TextIs(head, "JPEG"));
    if (!known) KernelException(kMsgUnknownOption, format);
    // The mapping of WAVE: a fourth argument min or max, none for range;
    // with more arguments than that none is taken.
    DAG mapping = nullptr;
    if (TextIs(head, "WAVE") && n == 4) {
      mapping = Argument(args, 4);
      if (!(IsType(mapping, NAME) && (TextIs(mapping, "min") || TextIs(mapping, "max") || TextIs(mapping, "range"))))
        KernelException(kMsgUnknownMapping, mapping);
      if (TextIs(mapping, "range")) mapping = nullptr;
    }
    // A file named in the call is opened only once the format is known.
    writer.index = ResolveFileArgument(args, 0, 0, 0);
    return WriteImageOrSound(args, writer.index, format, mapping);
  }
  if (IsType(data, RTABLE)) {
    CheckFileArgument(args);
    writer.index = ResolveFileArgument(args, 0, 0, 0);
    CheckPlainRtable(data, false);
    int64_t bytes = RtableDataBytes(data);
    const unsigned char *from = RtableBytes(data);
    for (int64_t i = 0; i < bytes; i++) WriteCharToFile(&writer, from[i]);
  } else if (IsText(data)) {
    CheckFileArgument(args);
    writer.index = ResolveFileArgument(args, 0, 1, 0);
    WriteTextToFile(&writer, DagText(data));
  } else if (IsType(data, FLOAT) || IsType(data, HFLOAT)) {
    CheckFileArgument(args);
    writer.index = ResolveFileArgument(args, 0, 0, 0);
    double d = IsType(data, HFLOAT) ? HFloatValue(data) : FloatToDouble(data);
    uint64_t bits;
    memcpy(&bits, &d, 8);
    for (int shift = 56; shift >= 0; shift -= 8) WriteCharToFile(&writer, uint32_t((bits >> shift) & 0xFF));
  } else if (IsType(data, LIST)) {
    DAG elements = DagOp(data, 1);
    Word count = DagLength(elements);
    // Every element is checked before the first byte is written.
    for (Word i = 1; i < count; i++) {
      DAG x = DagOp(elements, i);
      if (!IsInteger(x)) KernelException(kMsgIntegerList);
      if (!IsImmediate(x) || ImmediateValue(x) < 0 || ImmediateValue(x) > 255) KernelException(kMsgByteRange);
    }
    CheckFileArgument(args);
    writer.index = ResolveFileArgument(args, 0, 0, 0);
    for (Word i = 1; i < count; i++) WriteCharToFile(&writer, uint32_t(ImmediateValue(DagOp(elements, i))));
  } else {
    KernelException(kMsgWriteData);
  }
  FlushTerminalLine();
  return NewInteger(writer.count);
}
