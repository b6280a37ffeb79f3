// Object access and conversion entries: allocation, type tests, integers, floats,
// complex numbers, strings, lists and tables.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "builtins/builtins.h"
#include "eval/eval.h"
#include "external/serialised_entries.h"
#include "numbers/numbers.h"
#include "print/print.h"
#include "rtable/rtable_record.h"
#include "simplify/simplify.h"

const char kMsgNoComplexFloat[] = "unable to convert to a complex float";

namespace {

constexpr char kMsgImproperDispose[] = "attempt to dispose improperly allocated memory";
constexpr char kMsgListInPlace[] = "lists from Kovra cannot be modified in-place";
constexpr char kMsgBadListIndex[] = "bad index, %1, into list";
constexpr char kMsgNotList[] = "first argument must be a list";
constexpr char kMsgNotTable[] = "first argument must be a table";
constexpr char kMsgFloat8Expected[] = "number expected for float[8] parameter, got %1";
constexpr char kMsgFloat4Expected[] = "number expected for float[4] parameter, got %1";
constexpr char kMsgStringExpected[] = "string or symbol expected for STRING parameter";
constexpr char kMsgGmpIntegerExpected[] = "integer expected but got %1";

constexpr char kMsgInteger1Expected[] = "integer expected for integer[1] parameter";
constexpr char kMsgInteger2Expected[] = "integer expected for integer[2] parameter";
constexpr char kMsgInteger4Expected[] = "integer expected for integer[4] parameter";
constexpr char kMsgInteger8Expected[] = "integer expected for integer[8] parameter";
constexpr char kMsgKBoolExpected[] = "integer expected for K_BOOL parameter";
constexpr char kMsgKBoolTooLarge[] = "value too large for K_BOOL";

// The buckets of a table made from outside.
constexpr Word kNewTableBuckets = 256;
// A FLOAT whose exponent is this large or larger does not pass for a machine float.
constexpr int64_t kMachineFloatExponentLimit = 2048;

bool IsNumber(DAG x) {
  if (IsImmediate(x)) return true;
  if (!IsNode(x)) return false;
  DagTypeId t = HeaderType(x[0]);
  return t >= INTNEG && t <= HFLOAT;
}

bool IsTable(DAG x) { return IsType(x, TABLE); }

bool HasIndexingFunction(DAG table) {
  DAG f = DagOp(table, 1);
  return f != nullptr && f != EmptyExpseq;
}

// The index as a simplified expression sequence.
DAG NormalisedIndex(DAG index) {
  _ThreadLocalData *state = CurrentThreadState();
  if (!IsType(index, EXPSEQ)) return Simplify(new2(DagTypeBits(EXPSEQ), index), 1, state);
  if (!IsSimplified(index)) return Simplify(ShallowCopyDag(index), 1, state);
  return index;
}

// The hash key of a normalised index: its one element, else the sequence.
DAG KeyOf(DAG sequence) { return DagLength(sequence) == 2 ? DagOp(sequence, 1) : sequence; }

DAG ResolveTable(ALGEB table) {
  DAG t = ResolveKovraArgument(table, TABLE);
  if (!IsTable(t)) KernelException(kMsgNotTable);
  return t;
}

// The entry of a normalised index: the value, or null when there is none.
DAG LookUpEntry(DAG table, DAG sequence) {
  if (HasIndexingFunction(table)) {
    DAG found = WithKernelAllocators([&] { return ApplyIndexingFunction(sequence, table, table, nullptr); });
    return found == reinterpret_cast<DAG>(kTableNoEntry) ? nullptr : found;
  }
  Word *pair = TableSearch(DagOp(table, 3), reinterpret_cast<Word>(KeyOf(sequence)));
  return Found(pair) ? reinterpret_cast<DAG>(pair[1]) : nullptr;
}

DAG TableRefOf(DAG table, DAG sequence) { return new3(DagTypeBits(TABLEREF), table, sequence); }

// The value of a name's table for the index of a TABLEREF whose base is a
// NAME: 1 found, 0 not found, -1 when the name holds no table.
int NamedTableEntry(DAG ref) {
  DAG base = DagOp(ref, 1);
  DAG value = GetNameValue(base);
  if (value == nullptr) return 0;
  if (!IsTable(value)) return -1;
  return LookUpEntry(value, NormalisedIndex(DagOp(ref, 2))) != nullptr ? 1 : 0;
}

template <DagTypeId T>
K_BOOL IsOfType(ALGEB x) {
  return IsType(x, T);
}

template <DagTypeId T>
K_BOOL IsResolvedOfType(ALGEB x) {
  return x != nullptr && IsType(ResolveKovraArgument(x, T), T);
}

template <int64_t Low, int64_t High>
K_BOOL IsIntegerWithin(ALGEB x) {
  if (x == nullptr) return 0;
  DAG r = ResolveKovraArgument(x, INTPOS);
  if (!IsInteger(r)) return 0;
  int fits = 0;
  int64_t v = IntegerWordValue(r, &fits);
  return fits && v >= Low && v <= High;
}

// The integer conversions: a STRING gives its first character, true, false
// and FAIL give 1, 0 and -1, an integer must fit 64 bits and then the width.
template <class R, int64_t Low, int64_t High, const char *NotInteger, const char *Over64, const char *OutOfRange>
R ToMachineInteger(ALGEB x) {
  DAG r = ResolveKovraArgument(x, STRING);
  if (IsType(r, STRING)) return static_cast<R>(static_cast<int8_t>(DagText(r)[0]));
  if (!IsInteger(r)) {
    if (r == naminstall("true")) return 1;
    if (r == naminstall("false")) return 0;
    if (r == naminstall("FAIL")) return -1;
    KernelException(NotInteger);
  }
  int fits = 0;
  int64_t v = IntegerWordValue(r, &fits);
  if (!fits) KernelException(Over64);
  if (v < Low || v > High) KernelException(OutOfRange);
  return static_cast<R>(v);
}

double ToDouble(ALGEB x, const char *message) {
  DAG r = ResolveKovraArgument(x, FLOAT);
  if (!IsNumber(r)) KernelException(message, r);
  return WithKernelAllocators([&] { return CoerceToFloat8(r); });
}

// The plain zeros: the integer 0, a FLOAT of mantissa 0, a hardware +-0.0.
bool IsPlainZero(DAG x) {
  if (IsImmediate(x)) return IsZeroWord(x);
  if (IsType(x, FLOAT)) return IsImmediate(DagOp(x, 1)) && IsZeroWord(DagOp(x, 1));
  if (IsType(x, HFLOAT)) return HFloatValue(x) == 0.0;
  return false;
}

KovraComplexDAGPair ComplexParts(ALGEB x) {
  if (x == nullptr) KernelException(kMsgNoComplexFloat);
  return WithKernelAllocators([&] { return KovraComplexDAGPair{SimplifyRe(x), SimplifyIm(x)}; });
}

// The list of a list entry, checked.
DAG ResolveList(ALGEB list, K_INT i, bool changing) {
  DAG l = WithKernelAllocators([&] { return ResolveKovraArgument(list, LIST); });
  if (!IsType(l, LIST)) KernelException(kMsgNotList);
  if (changing && IsSimplified(l)) KernelException(kMsgListInPlace);
  DAG sequence = DagOp(l, 1);
  if (i < 1 || i > static_cast<K_INT>(DagLength(sequence)) - 1) KernelException(kMsgBadListIndex, Newint(i));
  return sequence;
}

}  // namespace

DAG ResolveKovraArgument(DAG x, DagTypeId wanted) {
  if (x == nullptr) return EmptyExpseq;
  // An integer is its own value (evaluating it answers itself): the caller
  // checks its type.
  if (IsInteger(x) || HeaderType(x[0]) == wanted) return x;
  if (IsType(x, NAME)) {
    DAG value = GetNameValue(x);
    if (IsType(value, wanted)) return value;
  }
  return WithKernelAllocators([&] { return EvalOneLevel(x); });
}

const char *DagAllocRefusal(K_INT id, K_INT length, K_INT shortest) {
  if (id < 1 || id > static_cast<K_INT>(DEBUG)) return kMsgInvalidDagId;
  if (length < shortest) return kMsgInvalidDagLength;
  return nullptr;
}

ComplexFloat64 ComplexPartsToFloat64(DAG re, DAG im) {
  if (!IsNumber(re) || !IsNumber(im)) KernelException(kMsgNoComplexFloat);
  return WithKernelAllocators([&] { return ComplexFloat64{CoerceToFloat8(re), CoerceToFloat8(im)}; });
}

void TableAssignWith(ALGEB table, ALGEB index, ALGEB value, void (*assign)(DAG target, DAG value)) {
  DAG t = ResolveTable(table);
  if (index == nullptr) return;
  DAG sequence = NormalisedIndex(index);
  if (!HasIndexingFunction(t)) {
    TableReplace(DagOp(t, 3), reinterpret_cast<Word>(KeyOf(sequence)),
                 reinterpret_cast<Word>(value != nullptr ? value : EmptyExpseq));
    return;
  }
  assign(TableRefOf(t, sequence), ResolveKovraArgument(value, RTABLE));
}

void TableDeleteWith(ALGEB table, ALGEB index, void (*unassign)(DAG target)) {
  DAG t = ResolveTable(table);
  if (index == nullptr) return;
  DAG sequence = NormalisedIndex(index);
  if (!HasIndexingFunction(t)) {
    TableDelete(DagOp(t, 3), reinterpret_cast<Word>(KeyOf(sequence)));
    return;
  }
  unassign(TableRefOf(t, sequence));
}

DAG IndexedAssignmentTarget(ALGEB base, K_INT count, K_INT *indices) {
  _ThreadLocalData *state = CurrentThreadState();
  K_INT n = indices == nullptr ? 1 : count;
  DAG sequence = newl2(static_cast<Word>(n) + 1, DagTypeBits(EXPSEQ));
  for (K_INT i = 0; i < n; i++) DagOp(sequence, i + 1) = Newint(indices == nullptr ? count : indices[i]);
  DAG shared = Simplify(sequence, 1, state);
  if (shared != sequence) dispose(sequence, DagLength(sequence), state);
  return Simplify(new3(DagTypeBits(TABLEREF), base, shared), 1, state);
}

static void AssignInKernel(DAG target, DAG value) {
  WithKernelAllocators([&] { AssignFromKernel(target, value, CurrentThreadState()); });
}

// Assigning a table reference itself unassigns it.
static void UnassignInKernel(DAG target) { AssignInKernel(target, target); }

namespace kapi {

void *KovraAlloc(K_INT bytes) {
  DAG block = newDoubleAligned(static_cast<Word>(bytes / 8 + 2), DagTypeBits(BINARY));
  return block + 1;
}

ALGEB KovraDagAlloc(K_INT length, int id) {
  if (const char *refusal = DagAllocRefusal(id, length, 1)) KernelException(refusal);
  return newl2(static_cast<Word>(length), DagTypeBits(static_cast<DagTypeId>(id)));
}

ALGEB CreateALGEB(int id, K_INT n, const ALGEB *words) {
  if (const char *refusal = DagAllocRefusal(id, n, 0)) KernelException(refusal);
  DAG x = newl2(static_cast<Word>(n) + 1, DagTypeBits(static_cast<DagTypeId>(id)));
  if (n > 0) memcpy(x + 1, words, static_cast<size_t>(n) * sizeof(Word));
  return WithKernelAllocators([&] { return Simplify(x, 1, CurrentThreadState()); });
}

void KovraDispose(void *block) {
  Word *p = static_cast<Word *>(block);
  // The header is read only where a heap block can begin.
  if (p == nullptr || (reinterpret_cast<Word>(p) & 7) != 0 || !IsHeapAddress(p - 1) ||
      HeaderType(p[-1]) != BINARY)
    KernelException(kMsgImproperDispose);
  DAG node = reinterpret_cast<DAG>(p - 1);
  dispose(node, DagLength(node), CurrentThreadState());
}

void KovraDisposeDag(ALGEB x) {
  if (!IsNode(x) || IsSimplified(x)) return;
  if (HeaderType(x[0]) > DEBUG) KernelException(kMsgInvalidDagId);
  _ThreadLocalData *state = CurrentThreadState();
  if (IsType(x, FOREIGN) && DisposeForeignObjectAction != nullptr) DisposeForeignObjectAction(x);
  // A registration would outlive the block, and the finaliser would later
  // take whatever node is made there next for this one.
  if (IsType(x, FOREIGN) || IsType(x, MODULE)) ForgetFinalizable(x, state);
  dispose(x, DagLength(x), state);
}

ALGEB KovraGrowDag(ALGEB x, K_INT n) {
  return WithKernelAllocators([&] { return GrowDag(x, static_cast<Word>(n)); });
}

ALGEB KovraDeleteDagWords(ALGEB x, K_INT position, K_INT n) {
  if (!IsNode(x)) return x;
  return DeleteDagWords(x, static_cast<Word>(position), static_cast<Word>(n));
}

void GCProtect(ALGEB x) {
  if (IsNode(x)) ProtectFromGC(x);
}

void GCAllow(ALGEB x) {
  if (IsNode(x)) AllowGC(x);
}

K_BOOL GCIsProtected(ALGEB x) {
  if (IsImmediate(x)) return 1;
  return x != nullptr && (x[0] & kProtectedBit) != 0;
}

char *AddressOf(ALGEB x, char *buf) {
  if (buf == nullptr) return nullptr;
  DAG handle = WithKernelAllocators([&] { return RegisterAddressHandle(x); });
  DAG digits = WithKernelAllocators([&] { return IntegerToName(handle); });
  strcpy(buf, DagText(digits));
  return buf;
}

int KovraKernelID(void *record) { return *static_cast<int32_t *>(record); }

ALGEB ToKovraNULLPointer(void) { return ImmediateInt(0); }

ALGEB KovraAssign(ALGEB lhs, ALGEB rhs) {
  AssignInKernel(lhs, ResolveKovraArgument(rhs, RTABLE));
  return lhs;
}

ALGEB KovraAssignIndexed(ALGEB base, K_INT count, K_INT *indices, ALGEB value) {
  WithKernelAllocators([&] { AssignFromKernel(IndexedAssignmentTarget(base, count, indices), value, CurrentThreadState()); });
  return value;
}

K_BOOL IsKovraName(ALGEB x) { return IsOfType<NAME>(x); }
K_BOOL IsKovraRTable(ALGEB x) { return IsOfType<RTABLE>(x); }
K_BOOL IsKovraStop(ALGEB x) { return IsOfType<STOP>(x); }
K_BOOL IsKovraFunction(ALGEB x) { return IsOfType<FUNCTION>(x); }
K_BOOL IsKovraEquation(ALGEB x) { return IsOfType<EQUATION>(x); }
K_BOOL IsKovraRational(ALGEB x) { return IsOfType<RATIONAL>(x); }

K_BOOL IsKovraRelation(ALGEB x) {
  return IsType(x, EQUATION) || IsType(x, INEQUAT) || IsType(x, LESSEQ) || IsType(x, LESSTHAN);
}

K_BOOL IsKovraLogical(ALGEB x) {
  return IsType(x, AND) || IsType(x, NOT) || IsType(x, OR) || IsType(x, XOR) || IsType(x, IMPLIES);
}

K_BOOL IsKovraPointerNULL(ALGEB x) { return x == nullptr || (IsType(x, STRING) && strcmp(DagText(x), "NULL") == 0); }

K_BOOL IsKovraZero(ALGEB x) {
  if (x == nullptr) return 1;
  if (IsType(x, COMPLEX)) return IsPlainZero(DagOp(x, 1)) && (DagLength(x) < 3 || IsPlainZero(DagOp(x, 2)));
  return IsPlainZero(x);
}

K_BOOL IsKovraInteger(ALGEB x) { return x != nullptr && IsInteger(ResolveKovraArgument(x, INTPOS)); }
K_BOOL IsKovraInteger8(ALGEB x) { return IsIntegerWithin<INT8_MIN, INT8_MAX>(x); }
K_BOOL IsKovraInteger16(ALGEB x) { return IsIntegerWithin<INT16_MIN, INT16_MAX>(x); }
K_BOOL IsKovraInteger32(ALGEB x) { return IsIntegerWithin<INT32_MIN, INT32_MAX>(x); }
K_BOOL IsKovraInteger64(ALGEB x) { return IsIntegerWithin<INT64_MIN, INT64_MAX>(x); }

K_BOOL IsKovraNumeric(ALGEB x) { return x != nullptr && IsNumber(ResolveKovraArgument(x, FLOAT)); }

K_BOOL IsKovraMachineFloat(ALGEB x) {
  if (x == nullptr) return 0;
  DAG r = ResolveKovraArgument(x, FLOAT);
  if (IsType(r, HFLOAT)) return 1;
  if (!IsType(r, FLOAT)) return 0;
  DAG mantissa = DagOp(r, 1), exponent = DagOp(r, 2);
  if (!IsImmediate(mantissa) || !IsImmediate(exponent)) return 0;
  int64_t e = ImmediateValue(exponent);
  return e > -kMachineFloatExponentLimit && e < kMachineFloatExponentLimit;
}

K_BOOL IsKovraComplexNumeric(ALGEB x) {
  if (x == nullptr) return 0;
  DAG r = ResolveKovraArgument(x, COMPLEX);
  if (!IsType(r, COMPLEX)) return 0;
  for (Word i = 1; i < DagLength(r); i++)
    if (!IsNumber(ResolveKovraArgument(DagOp(r, i), FLOAT))) return 0;
  return 1;
}

K_BOOL IsKovraNULL(ALGEB x) {
  if (x == nullptr) return 0;
  DAG r = ResolveKovraArgument(x, EXPSEQ);
  return IsType(r, EXPSEQ) && DagLength(r) == 1;
}

K_BOOL IsKovraExpseq(ALGEB x) { return IsResolvedOfType<EXPSEQ>(x); }
K_BOOL IsKovraProcedure(ALGEB x) { return IsResolvedOfType<PROC>(x); }
K_BOOL IsKovraString(ALGEB x) { return IsResolvedOfType<STRING>(x); }
K_BOOL IsKovraTable(ALGEB x) { return IsResolvedOfType<TABLE>(x); }
K_BOOL IsKovraList(ALGEB x) { return IsResolvedOfType<LIST>(x); }
K_BOOL IsKovraSet(ALGEB x) { return IsResolvedOfType<SET>(x); }

K_BOOL IsKovraArray(ALGEB x) {
  if (x == nullptr) return 0;
  DAG r = ResolveKovraArgument(x, TABLE);
  return IsTable(r) && IsType(DagOp(r, 2), EXPSEQ);
}

K_BOOL IsKovraAssignedName(ALGEB x) {
  if (IsType(x, NAME)) return GetNameValue(x) != nullptr;
  if (IsType(x, TABLEREF) && IsType(DagOp(x, 1), NAME)) return NamedTableEntry(x) == 1;
  return 0;
}

K_BOOL IsKovraUnassignedName(ALGEB x) {
  if (IsType(x, NAME)) return GetNameValue(x) == nullptr;
  if (IsType(x, TABLEREF) && IsType(DagOp(x, 1), NAME)) return NamedTableEntry(x) == 0;
  return 0;
}

ALGEB KovraListAlloc(K_INT n) {
  return new2(DagTypeBits(LIST), newl2(static_cast<Word>(n) + 1, DagTypeBits(EXPSEQ)));
}

void KovraListAssign(ALGEB list, K_INT i, ALGEB value) {
  DagOp(ResolveList(list, i, true), static_cast<Word>(i)) = value != nullptr ? value : EmptyExpseq;
}

ALGEB KovraListSelect(ALGEB list, K_INT i) { return DagOp(ResolveList(list, i, false), static_cast<Word>(i)); }

ALGEB KovraTableAlloc(void) {
  return new4(DagTypeBits(TABLE), EmptyExpseq, naminstall("false"), newhashtab(kNewTableBuckets));
}

void KovraTableAssign(ALGEB table, ALGEB index, ALGEB value) { TableAssignWith(table, index, value, AssignInKernel); }

void KovraTableDelete(ALGEB table, ALGEB index) { TableDeleteWith(table, index, UnassignInKernel); }

K_BOOL KovraTableHasEntry(ALGEB table, ALGEB index) {
  DAG t = ResolveTable(table);
  if (index == nullptr) return 0;
  return LookUpEntry(t, NormalisedIndex(index)) != nullptr;
}

ALGEB KovraTableSelect(ALGEB table, ALGEB index) {
  DAG t = ResolveTable(table);
  if (index == nullptr) return nullptr;
  return LookUpEntry(t, NormalisedIndex(index));
}

FLOAT64 KovraToFloat64(ALGEB x) { return ToDouble(x, kMsgFloat8Expected); }
FLOAT32 KovraToFloat32(ALGEB x) { return static_cast<FLOAT32>(ToDouble(x, kMsgFloat4Expected)); }

INTEGER8 KovraToInteger8(ALGEB x) {
  return ToMachineInteger<INTEGER8, INT8_MIN, INT8_MAX, kMsgInteger1Expected, kMsgInteger1TooLarge,
                          kMsgInteger1TooLarge>(x);
}
INTEGER16 KovraToInteger16(ALGEB x) {
  return ToMachineInteger<INTEGER16, INT16_MIN, INT16_MAX, kMsgInteger2Expected, kMsgInteger2NoFit,
                          kMsgInteger2NoFit>(x);
}
INTEGER32 KovraToInteger32(ALGEB x) {
  return ToMachineInteger<INTEGER32, INT32_MIN, INT32_MAX, kMsgInteger4Expected, kMsgInteger4TooLarge,
                          kMsgInteger4NoFit>(x);
}
INTEGER64 KovraToInteger64(ALGEB x) {
  return ToMachineInteger<INTEGER64, INT64_MIN, INT64_MAX, kMsgInteger8Expected, kMsgInteger8TooLarge,
                          kMsgInteger8TooLarge>(x);
}
K_INT KovraToK_BOOL(ALGEB x) {
  return ToMachineInteger<K_INT, INT64_MIN, INT64_MAX, kMsgKBoolExpected, kMsgKBoolTooLarge, kMsgKBoolTooLarge>(x);
}
K_INT KovraToK_INT(ALGEB x) {
  return ToMachineInteger<K_INT, INT64_MIN, INT64_MAX, kMsgKIntExpected, kMsgKIntTooLarge, kMsgKIntTooLarge>(x);
}

const char *KovraToString(ALGEB x) {
  if (IsType(x, EXPSEQ) && DagLength(x) == 2) x = DagOp(x, 1);
  if (IsImmediate(x) && IsZeroWord(x)) return nullptr;
  if (IsType(x, STRING) || IsType(x, NAME)) return DagText(x);
  KernelException(kMsgStringExpected);
}

ComplexFloat64 KovraToComplexFloat64(ALGEB x) {
  KovraComplexDAGPair parts = ComplexParts(x);
  return ComplexPartsToFloat64(parts.re, parts.im);
}

ComplexFloat32 KovraToComplexFloat32(ALGEB x) {
  ComplexFloat64 z = KovraToComplexFloat64(x);
  return ComplexFloat32{static_cast<FLOAT32>(z.re), static_cast<FLOAT32>(z.im)};
}

void KovraGetComplexFloat64(ALGEB x, double *out) {
  ComplexFloat64 z = KovraToComplexFloat64(x);
  out[0] = z.re;
  out[1] = z.im;
}

void KovraGetComplexFloat32(ALGEB x, float *out) {
  ComplexFloat32 z = KovraToComplexFloat32(x);
  out[0] = z.re;
  out[1] = z.im;
}

KovraComplexDAGPair KovraToComplexFloatDAG(ALGEB x) {
  KovraComplexDAGPair parts = ComplexParts(x);
  return WithKernelAllocators([&] {
    if (!IsType(parts.re, FLOAT)) parts.re = EvalFloatSoftware(parts.re);
    if (!IsType(parts.im, FLOAT)) parts.im = EvalFloatSoftware(parts.im);
    return parts;
  });
}

void *KovraToGMPInteger(ALGEB x) {
  DAG r = ResolveKovraArgument(x, INTPOS);
  if (IsImmediate(r)) r = WithKernelAllocators([&] { return MakeOneLimbInteger(r); });
  if (!IsIntegerNode(r)) KernelException(kMsgGmpIntegerExpected, r);
  return NodeMpz(r);
}

ALGEB GMPIntegerToKovra(void *mpz) {
  return WithKernelAllocators([&] { return newGMPIntFromExtern(static_cast<mpz_srcptr>(mpz)); });
}

void RTableGetDefaults(RtableSettings *s) {
  if (s != nullptr) InitRtableSettings(s);
}

void RTableAppendAttribute(RtableSettings *s, const char *name) {
  if (s == nullptr) return;
  DAG n = naminstall(name);
  DAG attributes = s->attributes;
  if (!IsType(attributes, EXPSEQ)) {
    s->attributes = new2(DagTypeBits(EXPSEQ), n);
  } else if (!IsSimplified(attributes)) {
    s->attributes = Append2(attributes, n);
  } else {
    // A shared sequence (EmptyExpseq above all) stays as it is.
    Word length = DagLength(attributes);
    DAG grown = newl2(length + 1, DagTypeBits(EXPSEQ));
    memcpy(grown + 1, attributes + 1, (length - 1) * sizeof(Word));
    DagOp(grown, length) = n;
    s->attributes = grown;
  }
}

void RTableSetAttribute(RtableSettings *s, const char *name) {
  if (s != nullptr) s->attributes = new2(DagTypeBits(EXPSEQ), naminstall(name));
}

}  // namespace kapi
