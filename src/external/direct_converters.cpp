// The converters of the direct path: each argument converter writes one native value into the call's value
// buffer (or a pointer to the argument's scratch buffer), each return converter turns a native value back
// into a kernel object. Their identities tell the call which libffi type each slot has.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "external/direct_call.h"
#include "external/external_call.h"
#include "hfloat/hfloat.h"
#include "numbers/numbers.h"
#include "rtable/accessor_selection.h"
#include "rtable/bulk/index_walkers.h"
#include "rtable/rtable_record.h"

namespace {

constexpr char kMsgIntegerExpected[] =
    "invalid input: external function expects its %-1 argument to be of type integer, but received %2";
constexpr char kMsgComplex4Expected[] =
    "invalid input: external function expects its %-1 argument to be of type complex[4], but received %2";
constexpr char kMsgComplex8Expected[] =
    "invalid input: external function expects its %-1 argument to be of type complex[8], but received %2";
constexpr char kMsgStringExpected[] =
    "invalid input: external function expects its %-1 argument to be of type string or symbol, but received %2";
constexpr char kMsgStringTooLong[] = "invalid input: %-1 argument exceeds defined maximum length of %2 characters";
#define KOVRA_ARRAY_MESSAGE(datatype)                                                                        \
  "invalid input: external function expects its %-1 argument to be an array with datatype = " datatype \
  ", but received %2"
constexpr char kMsgArrayInt8[] = KOVRA_ARRAY_MESSAGE("integer[1]");
constexpr char kMsgArrayInt16[] = KOVRA_ARRAY_MESSAGE("integer[2]");
constexpr char kMsgArrayInt32[] = KOVRA_ARRAY_MESSAGE("integer[4]");
constexpr char kMsgArrayInt64[] = KOVRA_ARRAY_MESSAGE("integer[8]");
constexpr char kMsgArrayFloat32[] = KOVRA_ARRAY_MESSAGE("float[4]");
constexpr char kMsgArrayFloat64[] = KOVRA_ARRAY_MESSAGE("float[8]");
constexpr char kMsgArrayComplex64[] = KOVRA_ARRAY_MESSAGE("complex[8]");
#undef KOVRA_ARRAY_MESSAGE
// The range messages of the kernel vector's integer conversions, by declared width.
constexpr char kMsgTooLargeInteger1[] = "value too large for integer[1]";
constexpr char kMsgNotFitInteger2[] = "value does not fit in integer[2]";
constexpr char kMsgNotFitInteger4[] = "value does not fit in integer[4]";
constexpr char kMsgTooLargeInteger4[] = "value too large for integer[4]";
constexpr char kMsgTooLargeInteger8[] = "value too large for integer[8]";
constexpr char kMsgNoMemory[] = "out of memory";

inline DAG TrueName() { return NumericNames[kNameTrue]; }
inline DAG FalseName() { return NumericNames[kNameFalse]; }
inline DAG Ordinal(const ExternalArgumentRecord *record) { return Newint(record->number); }

// ---- Values ----

enum class IntegerCheck { kLowBits, kWidth };

// A STRING gives its first character (a signed byte), an integer its value, true and false 1 and 0. By value
// the integer must lie in the declared width's range; a reference buffer keeps the low bits.
template <int Bytes>
int64_t IntegerArgument(DAG x, const ExternalArgumentRecord *record, IntegerCheck check) {
  if (IsType(x, STRING)) return (int8_t)DagText(x)[0];
  if (x == TrueName()) return 1;
  if (x == FalseName()) return 0;
  if (!IsInteger(x)) KernelException(kMsgIntegerExpected, Ordinal(record), x);
  int fits = 1;
  int64_t v = IntegerWordValue(x, &fits);
  const char *range = Bytes == 1 ? kMsgTooLargeInteger1
                      : Bytes == 2 ? kMsgNotFitInteger2
                      : Bytes == 4 ? kMsgNotFitInteger4
                                   : kMsgTooLargeInteger8;
  if (!fits) {
    if (check == IntegerCheck::kWidth) KernelException(Bytes == 4 ? kMsgTooLargeInteger4 : range);
    v = IntegerValue(x);  // the low bits of a value wider than a word
  }
  if constexpr (Bytes < 8) {
    constexpr int64_t low = -(int64_t(1) << (8 * Bytes - 1)), high = (int64_t(1) << (8 * Bytes - 1)) - 1;
    if (check == IntegerCheck::kWidth && (v < low || v > high)) KernelException(range);
  }
  return v;
}

// The hardware value of an argument: hardware floats, software floats that carry their double and small
// integers are read at once, everything else goes through the hardware-float evaluator.
double ArgumentDouble(DAG x) {
  constexpr int64_t kExactIntegers = int64_t(1) << 53;
  if (IsImmediate(x) && ImmediateValue(x) > -kExactIntegers && ImmediateValue(x) < kExactIntegers)
    return (double)ImmediateValue(x);
  if (IsType(x, HFLOAT)) return HFloatValue(x);
  double cached;
  if (IsType(x, FLOAT) && CachedFloatDouble(x, &cached)) return cached;
  return DagToDouble(x);
}

bool IsNegatedInfinity(DAG x) {
  return IsType(x, SUM) && DagLength(x) == 3 && DagOp(x, 1) == InfinityName() && IsImmediate(DagOp(x, 2)) &&
         ImmediateValue(DagOp(x, 2)) == -1;
}

bool IsComplexArgument(DAG x) {
  if (IsImmediate(x)) return true;
  switch (DagType(x)) {
    case INTPOS: case INTNEG: case RATIONAL: case FLOAT: case HFLOAT: case COMPLEX: return true;
    default: return x == InfinityName() || x == UndefinedName() || IsNegatedInfinity(x);
  }
}

template <typename Part>
void ComplexArgument(DAG x, const ExternalArgumentRecord *record, Part *out) {
  if (!IsComplexArgument(x))
    KernelException(sizeof(Part) == 4 ? kMsgComplex4Expected : kMsgComplex8Expected, Ordinal(record), x);
  out[0] = (Part)ArgumentDouble(SimplifyRe(x));
  out[1] = (Part)ArgumentDouble(SimplifyIm(x));
}

template <typename T>
void WriteSlot(unsigned char *buffer, int32_t *offset, T value, int32_t slot) {
  memset(buffer + *offset, 0, (size_t)slot);
  memcpy(buffer + *offset, &value, sizeof value);
  *offset += slot;
}

// ---- Reference arguments ----

enum class RefKind { kInteger, kFloat, kComplex };

template <RefKind Kind, typename T>
void WriteReferenceValue(DAG x, const ExternalArgumentRecord *record, unsigned char *target) {
  if constexpr (Kind == RefKind::kInteger) {
    T v = (T)IntegerArgument<sizeof(T)>(x, record, IntegerCheck::kLowBits);
    memcpy(target, &v, sizeof v);
  } else if constexpr (Kind == RefKind::kFloat) {
    T v = (T)ArgumentDouble(x);
    memcpy(target, &v, sizeof v);
  } else {
    T parts[2];
    ComplexArgument(x, record, parts);
    memcpy(target, parts, sizeof parts);
  }
}

// The buffer of the argument's scratch area (area word 3 on).
inline unsigned char *AreaBuffer(const ExternalArgumentRecord *record) {
  return reinterpret_cast<unsigned char *>(record->area + kAreaBuffer);
}

template <RefKind Kind, typename T>
void ConvertReference(DAG x, unsigned char *buffer, int32_t *offset, const ExternalArgumentRecord *record) {
  unsigned char *target = AreaBuffer(record);
  int64_t *copyBack = record->area + kAreaCopyBackTarget;
  *copyBack = 0;
  memset(target, 0, Kind == RefKind::kComplex ? 2 * sizeof(T) : sizeof(T));
  void *pointer = target;
  double constant = 0;
  if (Kind != RefKind::kInteger && IsType(x, NAME) && ConstantNameToDouble(x, &constant, CurrentThreadState())) {
    T parts[2] = {(T)constant, 0};
    memcpy(target, parts, Kind == RefKind::kComplex ? 2 * sizeof(T) : sizeof(T));
  } else if (Kind == RefKind::kInteger && (x == TrueName() || x == FalseName())) {
    WriteReferenceValue<Kind, T>(x, record, target);
  } else if (IsType(x, TABLEREF) || IsType(x, NAME)) {
    // A name without a value passes 0; either way the function's answer goes back to the name.
    DAG value = EvalOneLevel(x);
    if (value != x) WriteReferenceValue<Kind, T>(value, record, target);
    *copyBack = (int64_t)(Word)x;
  } else if (IsType(x, STRING) && strcmp(DagText(x), "NULL") == 0) {
    pointer = nullptr;
  } else {
    WriteReferenceValue<Kind, T>(x, record, target);
  }
  WriteSlot(buffer, offset, pointer, 8);
}

// ---- Arrays ----

struct ArrayWalk {
  DAG rtable;
  unsigned char *data;
  int64_t elementSize;
  int64_t position;
  void *accessor;
};

int64_t CopyElementIn(void *user, DAG rtable, DAG indices) {
  auto *w = static_cast<ArrayWalk *>(user);
  DAG v = reinterpret_cast<RtableFetchSeqAccessor>(w->accessor)(rtable, indices);
  StoreRtableDatum(w->data + w->position * w->elementSize, rtable, v == nullptr ? ImmediateInt(0) : v);
  w->position++;
  return 1;
}

int64_t CopyElementBack(void *user, DAG rtable, DAG indices) {
  auto *w = static_cast<ArrayWalk *>(user);
  DAG v = MakeDagFromDatum(w->data + w->position * w->elementSize, RtableDatatypeCodeOf(rtable), rtable);
  reinterpret_cast<RtableStoreSeqAccessor>(w->accessor)(rtable, indices, v);
  w->position++;
  return 1;
}

template <int Code, int Order>
void ConvertArray(DAG x, unsigned char *buffer, int32_t *offset, const ExternalArgumentRecord *record) {
  static constexpr const char *kMessages[] = {nullptr,        nullptr,          kMsgArrayInt8,     kMsgArrayInt16,
                                              kMsgArrayInt32, kMsgArrayInt64,   kMsgArrayFloat64,  kMsgArrayComplex64,
                                              kMsgArrayFloat32};
  if (!IsType(x, RTABLE) || RtableDatatypeCodeOf(x) != Code) KernelException(kMessages[Code], Ordinal(record), x);
  int dims = RtableNumDims(x);
  bool inOrder = dims <= 1 || RtableOrderCodeOf(x) == (Order == kCOrder ? RTABLE_C : RTABLE_FORTRAN);
  void *data = RtableData(x);
  if (RtableIsReadOnly(x) || !RtableIsPlainRect(x) || !inOrder || data == nullptr) {
    // A copy in the parameter's layout, written back after the call unless the rtable is read-only.
    int64_t count = 1;
    for (int k = 1; k <= dims; k++) count *= RtableExtent(x, k) > 0 ? RtableExtent(x, k) : 0;
    int64_t size = GetRtableElementSize(Code);
    data = ExternalScratchAlloc(record->call, (size_t)(count > 0 ? count * size : size));
    RtableFetchSeqAccessor fetch = nullptr;
    SelectRtableFetchSeq(x, &fetch);
    ArrayWalk walk{x, static_cast<unsigned char *>(data), size, 0, reinterpret_cast<void *>(fetch)};
    ForEachIndexInBounds(x, CopyElementIn, Order == kCOrder ? kRtableRowMajor : kRtableColumnMajor, &walk);
    NoteArrayCopy(record->call, x, data, Order == kCOrder ? kRtableRowMajor : kRtableColumnMajor,
                  !RtableIsReadOnly(x));
  }
  WriteSlot(buffer, offset, data, 8);
}

}  // namespace

// ---- Scalars by value ----

void ConvertArgInt8(DAG x, unsigned char *buffer, int32_t *offset, const ExternalArgumentRecord *record) {
  WriteSlot(buffer, offset, (int32_t)IntegerArgument<1>(x, record, IntegerCheck::kWidth), 4);
}
void ConvertArgInt16(DAG x, unsigned char *buffer, int32_t *offset, const ExternalArgumentRecord *record) {
  WriteSlot(buffer, offset, (int32_t)IntegerArgument<2>(x, record, IntegerCheck::kWidth), 4);
}
void ConvertArgInt32(DAG x, unsigned char *buffer, int32_t *offset, const ExternalArgumentRecord *record) {
  WriteSlot(buffer, offset, (int32_t)IntegerArgument<4>(x, record, IntegerCheck::kWidth), 4);
}
void ConvertArgInt64(DAG x, unsigned char *buffer, int32_t *offset, const ExternalArgumentRecord *record) {
  WriteSlot(buffer, offset, IntegerArgument<8>(x, record, IntegerCheck::kWidth), 8);
}
void ConvertArgFloat32(DAG x, unsigned char *buffer, int32_t *offset, const ExternalArgumentRecord *) {
  WriteSlot(buffer, offset, (float)ArgumentDouble(x), 8);
}
void ConvertArgFloat64(DAG x, unsigned char *buffer, int32_t *offset, const ExternalArgumentRecord *) {
  WriteSlot(buffer, offset, ArgumentDouble(x), 8);
}
void ConvertArgComplex32(DAG x, unsigned char *buffer, int32_t *offset, const ExternalArgumentRecord *record) {
  float parts[2];
  ComplexArgument(x, record, parts);
  memcpy(buffer + *offset, parts, sizeof parts);
  *offset += 8;
}
void ConvertArgComplex64(DAG x, unsigned char *buffer, int32_t *offset, const ExternalArgumentRecord *record) {
  double parts[2];
  ComplexArgument(x, record, parts);
  memcpy(buffer + *offset, parts, sizeof parts);
  *offset += 16;
}

// ---- By reference ----

void ConvertArgRefInt8(DAG x, unsigned char *b, int32_t *o, const ExternalArgumentRecord *r) {
  ConvertReference<RefKind::kInteger, int8_t>(x, b, o, r);
}
void ConvertArgRefInt16(DAG x, unsigned char *b, int32_t *o, const ExternalArgumentRecord *r) {
  ConvertReference<RefKind::kInteger, int16_t>(x, b, o, r);
}
void ConvertArgRefInt32(DAG x, unsigned char *b, int32_t *o, const ExternalArgumentRecord *r) {
  ConvertReference<RefKind::kInteger, int32_t>(x, b, o, r);
}
void ConvertArgRefInt64(DAG x, unsigned char *b, int32_t *o, const ExternalArgumentRecord *r) {
  ConvertReference<RefKind::kInteger, int64_t>(x, b, o, r);
}
void ConvertArgRefFloat32(DAG x, unsigned char *b, int32_t *o, const ExternalArgumentRecord *r) {
  ConvertReference<RefKind::kFloat, float>(x, b, o, r);
}
void ConvertArgRefFloat64(DAG x, unsigned char *b, int32_t *o, const ExternalArgumentRecord *r) {
  ConvertReference<RefKind::kFloat, double>(x, b, o, r);
}
void ConvertArgRefComplex32(DAG x, unsigned char *b, int32_t *o, const ExternalArgumentRecord *r) {
  ConvertReference<RefKind::kComplex, float>(x, b, o, r);
}
void ConvertArgRefComplex64(DAG x, unsigned char *b, int32_t *o, const ExternalArgumentRecord *r) {
  ConvertReference<RefKind::kComplex, double>(x, b, o, r);
}

// ---- Strings ----

void ConvertArgSizedString(DAG x, unsigned char *buffer, int32_t *offset, const ExternalArgumentRecord *record) {
  int64_t *copyBack = record->area + kAreaCopyBackTarget;
  *copyBack = 0;
  if (x == ImmediateInt(0)) return WriteSlot(buffer, offset, (void *)nullptr, 8);
  DAG text = nullptr;
  if (IsType(x, TABLEREF)) {
    DAG value = EvalOneLevel(x);
    if (IsType(value, NAME) || IsType(value, STRING)) text = value, *copyBack = (int64_t)(Word)x;
  } else if (IsType(x, NAME)) {
    DAG value = EvalOneLevel(x);
    if (value != x && (IsType(value, NAME) || IsType(value, STRING))) {
      text = value;
      *copyBack = (int64_t)(Word)x;
    } else {
      text = x;
    }
  } else if (IsType(x, STRING)) {
    text = x;
  }
  if (text == nullptr) KernelException(kMsgStringExpected, Ordinal(record), x);
  int64_t limit = record->area[kAreaDeclaredSize];
  size_t length = strlen(DagText(text));
  if ((int64_t)length > limit) {
    *copyBack = 0;
    KernelException(kMsgStringTooLong, Ordinal(record), Newint(limit));
  }
  unsigned char *target = AreaBuffer(record);
  memcpy(target, DagText(text), length + 1);
  WriteSlot(buffer, offset, (void *)target, 8);
}

// The function gets a copy of its own: the text of a STRING or NAME node is shared by every holder of it.
void ConvertArgString(DAG x, unsigned char *buffer, int32_t *offset, const ExternalArgumentRecord *record) {
  if (x == ImmediateInt(0)) return WriteSlot(buffer, offset, (void *)nullptr, 8);
  if (!IsType(x, NAME) && !IsType(x, STRING)) KernelException(kMsgStringExpected, Ordinal(record), x);
  size_t length = strlen(DagText(x));
  void *copy = ExternalScratchAlloc(record->call, length + 1);
  memcpy(copy, DagText(x), length + 1);
  WriteSlot(buffer, offset, copy, 8);
}

void ConvertArgDag(DAG x, unsigned char *buffer, int32_t *offset, const ExternalArgumentRecord *) {
  WriteSlot(buffer, offset, x, 8);
}

// ---- Arrays ----

void ConvertArgArrayInt8(DAG x, unsigned char *b, int32_t *o, const ExternalArgumentRecord *r) {
  ConvertArray<RTABLE_INTEGER8, kCOrder>(x, b, o, r);
}
void ConvertArgArrayInt16(DAG x, unsigned char *b, int32_t *o, const ExternalArgumentRecord *r) {
  ConvertArray<RTABLE_INTEGER16, kCOrder>(x, b, o, r);
}
void ConvertArgArrayInt32(DAG x, unsigned char *b, int32_t *o, const ExternalArgumentRecord *r) {
  ConvertArray<RTABLE_INTEGER32, kCOrder>(x, b, o, r);
}
void ConvertArgArrayInt64(DAG x, unsigned char *b, int32_t *o, const ExternalArgumentRecord *r) {
  ConvertArray<RTABLE_INTEGER64, kCOrder>(x, b, o, r);
}
void ConvertArgArrayFloat32(DAG x, unsigned char *b, int32_t *o, const ExternalArgumentRecord *r) {
  ConvertArray<RTABLE_FLOAT32, kCOrder>(x, b, o, r);
}
void ConvertArgArrayFloat64(DAG x, unsigned char *b, int32_t *o, const ExternalArgumentRecord *r) {
  ConvertArray<RTABLE_FLOAT64, kCOrder>(x, b, o, r);
}
void ConvertArgArrayComplex64(DAG x, unsigned char *b, int32_t *o, const ExternalArgumentRecord *r) {
  ConvertArray<RTABLE_COMPLEX, kCOrder>(x, b, o, r);
}

ArgumentConverter ArrayArgumentConverter(int32_t datatype, int32_t order) {
  bool c = order == kCOrder;
  switch (datatype) {
    case RTABLE_INTEGER8: return c ? ConvertArgArrayInt8 : ConvertArray<RTABLE_INTEGER8, kFortranOrder>;
    case RTABLE_INTEGER16: return c ? ConvertArgArrayInt16 : ConvertArray<RTABLE_INTEGER16, kFortranOrder>;
    case RTABLE_INTEGER32: return c ? ConvertArgArrayInt32 : ConvertArray<RTABLE_INTEGER32, kFortranOrder>;
    case RTABLE_INTEGER64: return c ? ConvertArgArrayInt64 : ConvertArray<RTABLE_INTEGER64, kFortranOrder>;
    case RTABLE_FLOAT32: return c ? ConvertArgArrayFloat32 : ConvertArray<RTABLE_FLOAT32, kFortranOrder>;
    case RTABLE_FLOAT64: return c ? ConvertArgArrayFloat64 : ConvertArray<RTABLE_FLOAT64, kFortranOrder>;
    case RTABLE_COMPLEX: return c ? ConvertArgArrayComplex64 : ConvertArray<RTABLE_COMPLEX, kFortranOrder>;
    default: return nullptr;
  }
}

// ---- The call's private memory ----

void *ExternalScratchAlloc(ExternalCallScratch *scratch, size_t bytes) {
  if (scratch->blockCount == scratch->blockRoom) {
    int32_t room = scratch->blockRoom == 0 ? 8 : 2 * scratch->blockRoom;
    void *grown = realloc(scratch->blocks, sizeof(void *) * (size_t)room);
    if (grown == nullptr) KernelException(kMsgNoMemory);
    scratch->blocks = static_cast<void **>(grown);
    scratch->blockRoom = room;
  }
  void *block = calloc(1, bytes == 0 ? 1 : bytes);
  if (block == nullptr) KernelException(kMsgNoMemory);
  scratch->blocks[scratch->blockCount++] = block;
  return block;
}

void NoteArrayCopy(ExternalCallScratch *scratch, DAG rtable, void *data, int order, bool copyBack) {
  if (scratch->arrayCount == scratch->arrayRoom) {
    int32_t room = scratch->arrayRoom == 0 ? 4 : 2 * scratch->arrayRoom;
    void *grown = realloc(scratch->arrays, sizeof(ExternalArrayCopy) * (size_t)room);
    if (grown == nullptr) KernelException(kMsgNoMemory);
    scratch->arrays = static_cast<ExternalArrayCopy *>(grown);
    scratch->arrayRoom = room;
  }
  scratch->arrays[scratch->arrayCount++] = {rtable, data, order, copyBack};
}

void FinishExternalScratch(ExternalCallScratch *scratch, bool copyBack) {
  for (int32_t i = 0; copyBack && i < scratch->arrayCount; i++) {
    ExternalArrayCopy &copy = scratch->arrays[i];
    if (!copy.copyBack) continue;
    RtableStoreSeqAccessor store = nullptr;
    SelectRtableStoreSeq(copy.rtable, &store);
    ArrayWalk walk{copy.rtable, static_cast<unsigned char *>(copy.data),
                   GetRtableElementSize(RtableDatatypeCodeOf(copy.rtable)), 0, reinterpret_cast<void *>(store)};
    ForEachIndexInBounds(copy.rtable, CopyElementBack, copy.order, &walk);
  }
  for (int32_t i = 0; i < scratch->blockCount; i++) free(scratch->blocks[i]);
  free(scratch->blocks);
  free(scratch->arrays);
  *scratch = ExternalCallScratch{};
}

// ---- Return converters ----

namespace {
template <typename T>
T Read(const void *p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}
inline DAG Boolean(bool b) { return b ? TrueName() : FalseName(); }
}  // namespace

DAG ReturnInt8(const void *p) { return Newint(Read<int8_t>(p)); }
DAG ReturnUInt8(const void *p) { return Newint(Read<uint8_t>(p)); }
DAG ReturnInt16(const void *p) { return Newint(Read<int16_t>(p)); }
DAG ReturnUInt16(const void *p) { return Newint(Read<uint16_t>(p)); }
DAG ReturnInt32(const void *p) { return Newint(Read<int32_t>(p)); }
DAG ReturnInt64(const void *p) { return Newint(Read<int64_t>(p)); }
DAG ReturnBool8(const void *p) { return Boolean(Read<int8_t>(p) != 0); }
DAG ReturnBool16(const void *p) { return Boolean(Read<int16_t>(p) != 0); }
DAG ReturnBool16Wide(const void *p) { return Boolean(Read<int16_t>(p) != 0); }
DAG ReturnBool32(const void *p) { return Boolean(Read<int32_t>(p) != 0); }
DAG ReturnBool64(const void *p) { return Boolean(Read<int64_t>(p) != 0); }
DAG ReturnStringPointer(const void *p) {
  const char *text = Read<const char *>(p);
  return text == nullptr ? ImmediateInt(0) : strinstall(text);
}
DAG ReturnStringBuffer(const void *p) { return p == nullptr ? ImmediateInt(0) : strinstall((const char *)p); }
DAG ReturnChar(const void *p) { return InstallCharString(Read<unsigned char>(p)); }
DAG ReturnFloat32(const void *p) { return HardwareToDefaultFloat(Read<float>(p)); }
DAG ReturnFloat64(const void *p) { return HardwareToDefaultFloat(Read<double>(p)); }
DAG ReturnComplex32(const void *p) {
  const float *parts = static_cast<const float *>(p);
  return MakeComplex(HardwareToDefaultFloat(Read<float>(parts)), HardwareToDefaultFloat(Read<float>(parts + 1)));
}
DAG ReturnComplex64(const void *p) {
  const double *parts = static_cast<const double *>(p);
  return MakeComplex(HardwareToDefaultFloat(Read<double>(parts)), HardwareToDefaultFloat(Read<double>(parts + 1)));
}
DAG FirstWord(const void *p) { return Read<DAG>(p); }
