// Typed binary data (iolib 37 reads, 38 writes): files as arrays of 1-, 2-,
// 4- and 8-byte signed integers and 4- and 8-byte IEEE floats, most
// significant byte first ("network", "big") or least significant first
// ("little", "native"). Bytes move through a 1 MiB buffer, converted chunk
// by chunk, so a file of any length needs no more memory than the buffer and
// the result. IoLock is held from resolving the file to the last byte.
#include <cmath>
#include <cstring>
#include <memory>

#include "eval/errors.h"
#include "io/iolib_internal.h"
#include "numbers/numbers.h"
#include "rtable/rtable.h"
#include "simplify/simplify.h"

using namespace iolib;

namespace {

constexpr size_t kChunkBytes = size_t(1) << 20;

constexpr char kMsgUnexpectedType[] = "unexpected type";
constexpr char kMsgUnknownType[] = "unknown type";
constexpr char kMsgRtableTypeUnsupported[] = "the data type of the given rtable is not supported";
constexpr char kMsgDoesNotFit[] = "element does not fit in hardware type";
constexpr char kMsgFloat8Expected[] = "float[8] expected";
constexpr char kMsgFloat4Expected[] = "float[4] expected";
constexpr char kMsgIntegerExpected[] = "integer[%1] expected";
constexpr char kMsgInsufficientData[] = "insufficient data in file";
constexpr char kMsgNotMultiple[] = "file size is not a multiple of the type size";
constexpr char kMsgReadArguments[] =
    "file, element type, count (a non-negative integer or infinity), byte order and output form expected";
constexpr char kMsgWriteRtableArguments[] = "file, rtable, byte order and check option expected";
constexpr char kMsgWriteListArguments[] = "file, element type, list, byte order and check option expected";

// The value of an option equation (its right-hand side), or null.
DAG OptionValue(DAG option) { return IsType(option, EQUATION) ? DagOp(option, 2) : nullptr; }

// Integers in the range of a width: -2^(8w-1) .. 2^(8w-1) - 1.
int64_t IntegerLow(int size) { return size == 8 ? INT64_MIN : -(int64_t(1) << (8 * size - 1)); }
int64_t IntegerHigh(int size) { return size == 8 ? INT64_MAX : (int64_t(1) << (8 * size - 1)) - 1; }

// The 8 bytes of a value, most significant first for big-endian order.
void PutBytes(uint64_t bits, int size, int little, unsigned char *out) {
  for (int i = 0; i < size; i++) {
    int shift = 8 * (little ? i : size - 1 - i);
    out[i] = (unsigned char)(bits >> shift);
  }
}

uint64_t GetBytes(const unsigned char *in, int size, int little) {
  uint64_t bits = 0;
  for (int i = 0; i < size; i++) {
    int shift = 8 * (little ? i : size - 1 - i);
    bits |= uint64_t(in[i]) << shift;
  }
  return bits;
}

int64_t SignExtend(uint64_t bits, int size) {
  if (size == 8) return int64_t(bits);
  uint64_t sign = uint64_t(1) << (8 * size - 1);
  return int64_t((bits ^ sign) - sign);
}

// A list element as the double a float type writes: a hardware float as it
// is, anything else evaluated to a float; refuses what is not a number.
double FloatElement(DAG x, int code) {
  if (IsType(x, HFLOAT)) return HFloatValue(x);
  DAG f = IsType(x, FLOAT) ? x : EvalFloat(x);
  if (IsType(f, HFLOAT)) return HFloatValue(f);
  if (!IsType(f, FLOAT)) KernelException(code == 8 ? kMsgFloat4Expected : kMsgFloat8Expected);
  return FloatToDouble(f);
}

// The list elements as floats, evaluated before IoLock is taken: evaluating
// may run procedures of the session (an evalf/ procedure that prints, say),
// which must not meet the lock held. Refuses what is not a number before
// anything is written. Answers the elements, or a copy with the evaluated ones.
DAG FloatElements(DAG elements, int code) {
  Word n = DagLength(elements);
  DAG out = nullptr;
  for (Word i = 1; i < n; i++) {
    DAG x = DagOp(elements, i);
    if (IsType(x, HFLOAT) || IsType(x, FLOAT)) continue;
    DAG f = EvalFloat(x);
    if (!IsType(f, HFLOAT) && !IsType(f, FLOAT)) KernelException(code == 8 ? kMsgFloat4Expected : kMsgFloat8Expected);
    if (out == nullptr) {
      out = newl2(n, DagTypeBits(EXPSEQ));
      for (Word j = 1; j < n; j++) DagOp(out, j) = DagOp(elements, j);
    }
    DagOp(out, i) = f;
  }
  return out != nullptr ? out : elements;
}

// A list element as an integer of the width, saturated; fitted tells whether
// it was in range.
int64_t IntegerElement(DAG x, int size, bool *fitted) {
  *fitted = true;
  if (!IsInteger(x)) KernelException(kMsgIntegerExpected, ImmediateInt(size));
  int fits = 1;
  int64_t v = IsImmediate(x) ? ImmediateValue(x) : IntegerWordValue(x, &fits);
  if (!fits) {
    *fitted = false;
    return IsType(x, INTNEG) ? IntegerLow(size) : IntegerHigh(size);
  }
  if (v < IntegerLow(size)) {
    *fitted = false;
    return IntegerLow(size);
  }
  if (v > IntegerHigh(size)) {
    *fitted = false;
    return IntegerHigh(size);
  }
  return v;
}

// An entry's stream ready for a typed transfer in the direction: a pushed-back
// character goes back into the file, and an update stream turning from reading
// to writing (or back) is repositioned.
FILE *TransferStream(int32_t index, int32_t writing) {
  FileDescriptorRecord *e = DescriptorEntry(index);
  FILE *f = StreamOfEntry(e, 1);
  if (e->pendingChar >= 0) {
    if (SeekStream(f, -1, SEEK_CUR) != 0) RaiseFileError(index, nullptr, 0);
    e->lastWrite = writing;
  } else if (e->lastWrite != writing) {
    if (SeekStream(f, 0, SEEK_CUR) != 0) RaiseFileError(index, nullptr, 0);
    e->lastWrite = writing;
  }
  e->pendingChar = kNoPendingChar;
  return f;
}

// The element data of an rtable and its size in bytes.
unsigned char *RtableBytes(DAG rtable) { return reinterpret_cast<unsigned char *>(rtable[kRtableDataWord]); }

// A new one-dimensional rtable 1..n of the datatype (Vector column or Array).
DAG NewTypedRtable(int code, int64_t n, bool vector) {
  int64_t bounds[2] = {1, n};
  return NewRectangularRtable(code, vector ? RTABLE_COLUMN : RTABLE_ARRAY, false, 1, bounds);
}

}  // namespace

int TypedElementSize(int code) {
  switch (code) {
    case 2: return 1;
    case 3: return 2;
    case 4: return 4;
    case 5: return 8;
    case 6: return 8;
    case 8: return 4;
    default: return 0;
  }
}

int TypedElementCode(DAG type) {
  if (!IsType(type, TABLEREF) || !IsType(DagOp(type, 1), NAME)) return 0;
  DAG index = DagOp(type, 2);
  if (!IsType(index, EXPSEQ) || DagLength(index) != 2 || !IsImmediate(DagOp(index, 1))) return 0;
  int64_t n = ImmediateValue(DagOp(index, 1));
  if (strcmp(DagText(DagOp(type, 1)), "integer") == 0) {
    switch (n) {
      case 1: return 2;
      case 2: return 3;
      case 4: return 4;
      case 8: return 5;
      default: return 0;
    }
  }
  return n == 4 ? 8 : n == 8 ? 6 : 0;
}

int ByteOrderIsLittle(DAG option) {
  DAG word = OptionValue(option);
  if (word == nullptr || !IsText(word)) return 0;
  const char *t = DagText(word);
  return strcmp(t, "little") == 0 || strcmp(t, "native") == 0;
}

int EncodeElement(int code, int little, DAG data, int64_t position, unsigned char *out) {
  int size = TypedElementSize(code);
  if (size == 0) KernelException(kMsgUnexpectedType);
  uint64_t bits;
  bool fitted = true;
  if (IsType(data, RTABLE)) {
    // Raw from the element data, in the machine's own (little-endian) order.
    bits = GetBytes(RtableBytes(data) + position * size, size, 1);
  } else if (code == 6 || code == 8) {
    double d = FloatElement(DagOp(data, Word(position + 1)), code);
    if (code == 6) {
      memcpy(&bits, &d, 8);
    } else {
      float s = float(d);
      uint32_t b32;
      memcpy(&b32, &s, 4);
      bits = b32;
    }
  } else {
    bits = uint64_t(IntegerElement(DagOp(data, Word(position + 1)), size, &fitted));
  }
  PutBytes(bits, size, little, out);
  return fitted ? 1 : 0;
}

DAG WriteTypedElements(FILE *stream, int32_t index, int64_t count, int code, int little, DAG data, int check) {
  int size = TypedElementSize(code);
  if (size == 0 || code < 2 || code > 8) KernelException(kMsgUnexpectedType);
  int64_t total = count * size;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[size_t(std::min<int64_t>(total, kChunkBytes)) + 1]);
  int64_t position = 0;
  for (int64_t remaining = total; remaining > 0;) {
    int64_t chunk = std::min<int64_t>(remaining, kChunkBytes);
    int64_t elements = chunk / size;
    for (int64_t i = 0; i < elements; i++) {
      if (!EncodeElement(code, little, data, position + i, buffer.get() + i * size) && check)
        KernelException(kMsgDoesNotFit);
    }
    if (fwrite(buffer.get(), 1, size_t(chunk), stream) != size_t(chunk)) RaiseFileError(index, nullptr, 0);
    position += elements;
    remaining -= chunk;
  }
  return NewInteger(total);
}

int64_t DecodeChunk(const unsigned char *bytes, int64_t length, void *destination, int64_t first, int code,
                    int size, int little, int asExpressions) {
  if (size <= 0 || TypedElementSize(code) != size) KernelException(kMsgUnknownType);
  int64_t n = length / size;
  if (!asExpressions) {
    unsigned char *to = static_cast<unsigned char *>(destination) + first * size;
    if (little || size == 1) {
      memcpy(to, bytes, size_t(n * size));
    } else {
      for (int64_t i = 0; i < n; i++) PutBytes(GetBytes(bytes + i * size, size, 0), size, 1, to + i * size);
    }
    return n * size;
  }
  DAG sequence = static_cast<DAG>(destination);
  for (int64_t i = 0; i < n; i++) {
    uint64_t bits = GetBytes(bytes + i * size, size, little);
    DAG value;
    if (code == 6) {
      double d;
      memcpy(&d, &bits, 8);
      value = HardwareToDefaultFloat(d);
    } else if (code == 8) {
      uint32_t b32 = uint32_t(bits);
      float s;
      memcpy(&s, &b32, 4);
      value = HardwareToDefaultFloat(double(s));
    } else {
      value = NewInteger(SignExtend(bits, size));
    }
    DagOp(sequence, Word(first + i + 1)) = value;
  }
  return n * size;
}

int64_t ReadTypedChunks(FILE *stream, int32_t index, void *destination, int64_t bytes, int toEnd, int code,
                        int size, int little, int asExpressions) {
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[size_t(std::min<int64_t>(bytes, kChunkBytes)) + 1]);
  int64_t done = 0;
  while (done < bytes) {
    size_t want = size_t(std::min<int64_t>(bytes - done, kChunkBytes));
    size_t got = fread(buffer.get(), 1, want, stream);
    if (got < want) {
      if (!feof(stream)) RaiseFileError(index, nullptr, 0);
      if (!toEnd) KernelException(kMsgInsufficientData);
      if (got % size_t(size) != 0) KernelException(kMsgNotMultiple);
    }
    done += DecodeChunk(buffer.get(), int64_t(got), destination, done / size, code, size, little, asExpressions);
    if (got < want) break;
  }
  return done;
}

DAG ReadTypedElements(DAG args, _ThreadLocalData *) {
  if (ArgumentCount(args) != 5) KernelException(kMsgReadArguments);
  CheckFileArgument(args);
  int code = TypedElementCode(Argument(args, 2));
  DAG count = Argument(args, 3);
  int little = ByteOrderIsLittle(Argument(args, 4));
  DAG form = OptionValue(Argument(args, 5));
  if (form == nullptr) form = Argument(args, 5);
  bool toEnd = IsType(count, NAME) && strcmp(DagText(count), "infinity") == 0;
  if (!toEnd && !IsDescriptorNumber(count)) KernelException(kMsgReadArguments);
  IoLockRegion lock;
  int32_t index = ResolveFileArgument(args, 1, 0, 0);
  FILE *f = TransferStream(index, 0);
  int64_t here = TellStream(f);
  if (here < 0 || SeekStream(f, 0, SEEK_END) != 0) RaiseFileError(index, nullptr, 0);
  int64_t end = TellStream(f);
  if (end < 0 || SeekStream(f, here, SEEK_SET) != 0) RaiseFileError(index, nullptr, 0);
  int64_t available = end - here;
  int size = TypedElementSize(code);
  if (size == 0) KernelException(kMsgUnexpectedType);
  int64_t bytes;
  if (toEnd) {
    if (available % size != 0) KernelException(kMsgNotMultiple);
    bytes = available;
  } else {
    int fits = 1;
    int64_t n = IsImmediate(count) ? ImmediateValue(count) : IntegerWordValue(count, &fits);
    if (!fits || n > available / size) KernelException(kMsgInsufficientData);
    bytes = n * size;
  }
  if (bytes == 0) return new2(DagTypeBits(LIST), EmptyExpseq);
  int64_t n = bytes / size;
  bool vector = TextIs(form, "Vector"), array = TextIs(form, "Array");
  if (vector || array) {
    DAG r = NewTypedRtable(code, n, vector);
    ReadTypedChunks(f, index, RtableBytes(r), bytes, toEnd, code, size, little, 0);
    return r;
  }
  DAG sequence = newl2(Word(n) + 1, DagTypeBits(EXPSEQ));
  for (Word i = 1; i <= Word(n); i++) DagOp(sequence, i) = ImmediateInt(0);
  ReadTypedChunks(f, index, sequence, bytes, toEnd, code, size, little, 1);
  return new2(DagTypeBits(LIST), sequence);
}

DAG IolibReadTypedData(DAG args) { return ReadTypedElements(args, CurrentThreadState()); }

DAG IolibWriteTypedData(DAG args) {
  int64_t n = ArgumentCount(args);
  DAG data;
  int code;
  int64_t count;
  DAG orderOption, checkOption;
  if (n == 4) {
    data = Argument(args, 2);
    if (!IsType(data, RTABLE)) KernelException(kMsgWriteRtableArguments);
    code = int(RtableDatatypeCodeOf(data));
    if (code < 2 || code == 7 || TypedElementSize(code) == 0) KernelException(kMsgRtableTypeUnsupported);
    count = RtableStorageSize(data);
    orderOption = Argument(args, 3);
    checkOption = Argument(args, 4);
  } else if (n == 5) {
    DAG list = Argument(args, 3);
    if (!IsType(list, LIST)) KernelException(kMsgWriteListArguments);
    code = TypedElementCode(Argument(args, 2));
    data = DagOp(list, 1);
    count = int64_t(DagLength(data)) - 1;
    if (code == 6 || code == 8) data = FloatElements(data, code);
    orderOption = Argument(args, 4);
    checkOption = Argument(args, 5);
  } else {
    KernelException(kMsgWriteListArguments);
  }
  CheckFileArgument(args);
  int little = ByteOrderIsLittle(orderOption);
  DAG check = OptionValue(checkOption);
  int checking = check != nullptr && TextIs(check, "true") && IsType(check, NAME);
  IoLockRegion lock;
  // A name not open yet is opened as an existing file. An entry that was
  // opened read-only (secure mode without write access) is reopened for
  // writing first, so that the write check answers, not the failing write.
  int32_t index = ResolveFileArgument(args, 1, 0, 0);
  FileDescriptorRecord *entry = DescriptorEntry(index);
  if (entry->readMode && entry->kind == kFileStream) index = ResolveFileArgument(args, 0, 0, 1);
  FILE *f = TransferStream(index, 1);
  return WriteTypedElements(f, index, count, code, little, data, checking);
}
