// The software-float library's side of the kernel: the 65-entry service table
// it is handed, the builtin MPFloat that loads it (our module libkvrfloat.so,
// then the library the user names), its block registry and unique floats,
// and its cooperation with the collector and the restart.
#include <pthread.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "external/kernel_vector.h"
#include "numbers/float_internal.h"
#include "numbers/float_services.h"
#include "platform/platform.h"
#include "simplify/simplify.h"
#include "store/heap.h"

// Blocks up to this size are BINARY nodes in the kernel heap; larger ones
// come from malloc.
constexpr int64_t kHeapBlockLimit = 34359738328;
// The registry grows and shrinks by this many records, and shrinks only once
// it has more than this many unused.
constexpr int64_t kRegistryStep = 256;
constexpr int64_t kRegistrySlack = 384;
// The unique-float table's buckets.
constexpr Word kUniqueFloatBuckets = 256;
constexpr int64_t kDigitsLimit = 38654705646;
constexpr Word kDigitsSlot = 1, kRoundingSlot = 3;

constexpr char kMsgTooFewBytes[] = "%1 is too few bytes to allocate";
constexpr char kMsgNoMemoryForBlock[] = "not enough memory to allocate %1 bytes";
constexpr char kMsgNeverAllocated[] = "trying to free memory at %1 that was never allocated";
constexpr char kMsgNotImplemented[] = "Not implemented yet";
constexpr char kMsgNoMemoryForRecords[] = "out of memory";
constexpr char kMsgNotFloat[] = "could not evaluate %1 to a float";
constexpr char kMsgNotFloat1[] = "could not evaluate %1(%2) to a float";
constexpr char kMsgNotFloat2[] = "could not evaluate %1(%2,%3) to a float";
constexpr char kMsgNotFloatSqrt[] = "could not evaluate sqrt(%1) to a float";
constexpr char kMsgNotInteger[] = "unable to convert %1 to an integer";
constexpr char kMsgBadRounding[] = "invalid rounding mode %1";
constexpr char kMsgDigitsPositive[] = "Digits has to be an integer greater than 0";
constexpr char kMsgDigitsLimit[] = "Digits cannot exceed %1";
constexpr char kMsgNoModule[] = "external linking: error loading external library %1: %2";
constexpr char kFloatModuleName[] = "kvrfloat";

namespace {

struct FloatLibBlockRecord {
  int64_t size;
  void *address;
  int64_t kind;  // the library's tag; 1 marks a block that may not be freed
};

struct FloatLibraryStateRecord {
  pthread_mutex_t mutex;
  int loaded;
  FloatServices table;
  void *handle;
  InitializeKovraFloatFunction initialize;
  MarkKovraFloatsFunction mark;
  CheckDisposeFunction checkDispose;
  RestartKovraFloatsFunction restart;
  FloatLibBlockRecord *blocks;
  int64_t capacity;
  int64_t count;
};

FloatLibraryStateRecord FloatLibraryState;

// The FloatLibraryState mutex, taken only in multithreaded mode, with the
// thread's collection-suspend depth raised while it is held; both are given
// back on every way out, an error included.
class FloatLibraryHold {
 public:
  FloatLibraryHold() {
    if (!MultithreadedMode) return;
    state_ = CurrentThreadState();
    state_->suspendDepth++;
    pthread_mutex_lock(&FloatLibraryState.mutex);
  }
  ~FloatLibraryHold() {
    if (state_ == nullptr) return;
    pthread_mutex_unlock(&FloatLibraryState.mutex);
    state_->suspendDepth--;
  }
  FloatLibraryHold(const FloatLibraryHold &) = delete;
  FloatLibraryHold &operator=(const FloatLibraryHold &) = delete;

 private:
  _ThreadLocalData *state_ = nullptr;
};

}  // namespace

// The unique floats of slot 38: structural hash to the simplified FLOAT.
static DAG UniqueFloatTable = nullptr;
KOVRA_STATIC_ROOT(UniqueFloatTable);

// The mark stack of the collection that is asking the library to mark.
static ThreadLocalMarkStack *FloatLibraryMarkStack = nullptr;

// ---------------------------------------------------------------------------
// Arguments and results
// ---------------------------------------------------------------------------

static inline DAG FloatArgument(DAG x) { return x != nullptr ? x : FloatPlusZero; }

static inline bool HasIntegerExponent(DAG f) { return IsType(f, FLOAT) && IsInteger(DagOp(f, 2)); }

// An operand whose mantissa has more digits than Digits is rounded to Digits first.
static DAG PreRound(DAG x) {
  x = FloatArgument(x);
  if (!HasIntegerExponent(x)) return x;
  if (IntegerDecimalLength(DagOp(x, 1)) <= CurrentDigits(CurrentThreadState())) return x;
  return RoundFloatToDigits(DagOp(x, 1), DagOp(x, 2));
}

static inline DAG SoftwareResult(DAG r) { return IsType(r, HFLOAT) ? HardwareToSoftwareFloat(HFloatValue(r)) : r; }

// Strict evaluation: a COMPLEX value is undefined for the library, a FLOAT is
// the answer, anything else is refused with the caller's message.
static DAG StrictFloat(DAG expression, const char *message, DAG a1, DAG a2 = nullptr, DAG a3 = nullptr) {
  DAG r = EvalFloatSoftware(Simplify(expression, 0, CurrentThreadState()));
  if (IsType(r, COMPLEX)) return FloatUndefined;
  if (IsType(r, HFLOAT)) return HardwareToSoftwareFloat(HFloatValue(r));
  if (IsType(r, FLOAT)) return r;
  KernelException(message, a1, a2, a3);
}

static DAG Call1(const char *name, DAG x) {
  x = FloatArgument(x);
  DAG head = naminstall(name);
  return StrictFloat(newFUNCTION(head, new2(DagTypeBits(EXPSEQ), x)), kMsgNotFloat1, head, x);
}

static DAG Call2(const char *name, DAG x, DAG y) {
  x = FloatArgument(x);
  y = FloatArgument(y);
  DAG head = naminstall(name);
  return StrictFloat(newFUNCTION(head, new3(DagTypeBits(EXPSEQ), x, y)), kMsgNotFloat2, head, x, y);
}

// Zero in the sense of the comparison: an integer zero, a float or HFLOAT
// zero of either sign, a COMPLEX of such zeros.
static bool IsComparisonZero(DAG d) {
  if (IsImmediate(d)) return IsZeroWord(d);
  switch (DagType(d)) {
    case FLOAT: return IsZeroWord(DagOp(d, 1)) && HasIntegerExponent(d);
    case HFLOAT: return HFloatValue(d) == 0.0;
    case COMPLEX:
      for (Word i = 1; i < DagLength(d); i++)
        if (!IsComparisonZero(DagOp(d, i))) return false;
      return true;
    default: return false;
  }
}

// The sign class of a mantissa: an immediate by its sign, a big integer by its kind.
static inline bool NegativeSignClass(DAG m) { return IsNegativeMantissa(m); }

// ---------------------------------------------------------------------------
// The slots
// ---------------------------------------------------------------------------

extern "C" {

static void *AllocFloatLibBlock(int64_t size, int64_t kind) {
  if (size < 1) KernelException(kMsgTooFewBytes, Newint(size));
  void *address;
  if (size > kHeapBlockLimit) {
    address = malloc((size_t)size);
    if (address == nullptr) KernelException(kMsgNoMemoryForBlock, Newint(size));
  } else {
    DAG node = newDoubleAligned((Word)((size + 7) / 8), DagTypeBits(BINARY));
    address = node + 1;
  }
  FloatLibraryHold hold;
  FloatLibraryStateRecord &s = FloatLibraryState;
  if (s.blocks == nullptr || (s.count % kRegistryStep == 0 && s.count > 0) || s.count == s.capacity) {
    int64_t capacity = s.blocks == nullptr ? kRegistryStep : s.capacity + kRegistryStep;
    void *grown = realloc(s.blocks, sizeof(FloatLibBlockRecord) * (size_t)capacity);
    if (grown == nullptr) {
      if (size > kHeapBlockLimit) free(address);
      KernelException(kMsgNoMemoryForRecords);
    }
    s.blocks = static_cast<FloatLibBlockRecord *>(grown);
    s.capacity = capacity;
  }
  s.blocks[s.count++] = FloatLibBlockRecord{size, address, kind};
  return address;
}

static void FreeFloatLibBlock(void *address) {
  FloatLibraryHold hold;
  FloatLibraryStateRecord &s = FloatLibraryState;
  int64_t i = 0;
  while (i < s.count && s.blocks[i].address != address) i++;
  if (i == s.count) KernelException(kMsgNeverAllocated, NewUnsignedInteger((uint64_t)(uintptr_t)address));
  if (s.blocks[i].kind == 1) KernelException(kMsgNotImplemented);
  if (s.blocks[i].size > kHeapBlockLimit)
    free(address);
  else
    dispose(static_cast<DAG>(address) - 1, 0, CurrentThreadState());
  s.blocks[i] = s.blocks[--s.count];
  if (s.capacity - s.count > kRegistrySlack) {
    s.capacity -= kRegistryStep;
    void *shrunk = realloc(s.blocks, sizeof(FloatLibBlockRecord) * (size_t)s.capacity);
    if (shrunk != nullptr) s.blocks = static_cast<FloatLibBlockRecord *>(shrunk);
  }
}

static DAG FloatLibAbsComplex(DAG z) { return AbsComplexFloat(FloatArgument(z), CurrentThreadState()); }

static DAG FloatLibConjugate(DAG x) { return ConjugateElement(FloatArgument(x)); }

static DAG FloatLibDivideComplex(DAG a, DAG b) {
  return DivideComplexFloats(FloatArgument(a), FloatArgument(b), CurrentThreadState());
}

static DAG FloatLibExpPlain(DAG x) {
  x = FloatArgument(x);
  return EvalFloatSoftware(Simplify(newFUNCTION(naminstall("exp"), new2(DagTypeBits(EXPSEQ), x)), 0,
                                    CurrentThreadState()));
}

static DAG FloatLibImaginaryPart(DAG x) { return EvalFloatSoftware(SimplifyIm(FloatArgument(x))); }

static DAG FloatLibPowerComplex(DAG z, int64_t n) {
  z = FloatArgument(z);
  if (IsType(z, COMPLEX) || IsType(z, FLOAT)) {
    // A real z is its own real part, with a zero imaginary part.
    bool complex = IsType(z, COMPLEX);
    DAG re = complex ? ComplexRealPart(z) : z, im = complex ? ComplexImaginaryPart(z) : ImmediateInt(0);
    DAG looked = nullptr;
    if (IsType(re, FLOAT) && IsFloatUndefined(re))
      looked = im;
    else if (IsType(im, FLOAT) && IsFloatUndefined(im))
      looked = re;
    if (looked != nullptr) {
      DAG v = IsType(looked, FLOAT) && IsFloatInfinite(looked) ? FloatPlusInfinity : FloatUndefined;
      return new3(DagTypeBits(COMPLEX), v, v);
    }
  }
  return PowerComplexFloatInt(z, Newint(n), CurrentThreadState());
}

static DAG FloatLibRealPart(DAG x) { return EvalFloatSoftware(SimplifyRe(FloatArgument(x))); }

static DAG FloatLibSqrtPlain(DAG x) {
  x = FloatArgument(x);
  return EvalFloatSoftware(Simplify(newFUNCTION(naminstall("sqrt"), new2(DagTypeBits(EXPSEQ), x)), 0,
                                    CurrentThreadState()));
}

// A copy the library may change: the node and its integer operands are fresh;
// names stay themselves (they are told apart by identity: a copied infinity
// would no longer be infinite), and a FLOAT's cached double is dropped, since
// the copy's mantissa may change.
static DAG FloatLibCopy(DAG node) {
  if (node == nullptr || IsImmediate(node)) return node;
  DAG copy = ShallowCopyDag(node);
  for (Word i = NextExpressionWord(copy, 0); i < DagLength(copy); i = NextExpressionWord(copy, i)) {
    DAG op = DagOp(copy, i);
    if (op != nullptr && IsIntegerNode(op)) DagOp(copy, i) = ShallowCopyDag(op);
  }
  if (IsType(copy, FLOAT) && DagLength(copy) > 3) DagOp(copy, 3) = EmptyExpseq;
  return copy;
}

static DAG FloatLibEvalf(DAG x) {
  x = FloatArgument(x);
  return StrictFloat(x, kMsgNotFloat, x);
}

static DAG FloatLibCall1(const char *name, DAG x) { return Call1(name, x); }
static DAG FloatLibCall2(const char *name, DAG x, DAG y) { return Call2(name, x, y); }

static DAG FloatLibAbs(DAG x) {
  x = FloatArgument(x);
  if (!IsNegativeNumber(x)) return x;
  return newFLOAT(NegateInteger(DagOp(x, 1)), DagOp(x, 2));
}

static DAG FloatLibAdd(DAG a, DAG b) {
  a = PreRound(a);
  b = PreRound(b);
  return SoftwareResult(AddSoftwareFloats(a, b));
}

static DAG FloatLibCeil(DAG x) { return Call1("ceil", x); }

static int32_t FloatLibCompare(DAG a, DAG b) {
  a = FloatArgument(a);
  b = FloatArgument(b);
  if (a == b) return 0;
  DAG ma = DagOp(a, 1), mb = DagOp(b, 1);
  if (NegativeSignClass(ma) != NegativeSignClass(mb)) return (int32_t)CompareNumbers(ma, mb, 0);
  DAG d = AddSoftwareFloats(a, NegateNumber(b));
  if (IsComparisonZero(d)) return 0;
  return IsNegativeNumber(d) ? -1 : 1;
}

static DAG FloatLibDecrement(DAG x) { return SoftwareResult(AddSoftwareFloats(PreRound(x), SoftFloatMinusOne)); }

// A zero divisor settles the quotient first: 0/0 is invalid, any other
// dividend gives the infinity signed by the dividend and the zero divisor.
static DAG FloatLibDivide(DAG a, DAG b) {
  a = FloatArgument(a);
  b = FloatArgument(b);
  if (HasIntegerExponent(b) && IsZeroWord(DagOp(b, 1))) {
    DAG evalf = NumericNames[kNameEvalf];
    if (HasIntegerExponent(a) && IsZeroWord(DagOp(a, 1)))
      return SignalNumericEvent(kNumericInvalidOperation, evalf, a, b, FloatUndefined, 0);
    bool negative = IsNegativeFloat(a) != IsNegativeMantissa(DagOp(b, 1));
    return SignalNumericEvent(kNumericDivisionByZero, evalf, a, b,
                              negative ? FloatMinusInfinity : FloatPlusInfinity, 0);
  }
  return SoftwareResult(DivideFloats(PreRound(a), PreRound(b)));
}

static DAG FloatLibExp(DAG x) { return Call1("exp", x); }
static DAG FloatLibFloor(DAG x) { return Call1("floor", x); }
static DAG FloatLibIncrement(DAG x) { return SoftwareResult(AddSoftwareFloats(PreRound(x), SoftFloatOne)); }

static DAG FloatLibLn(DAG x) {
  x = FloatArgument(x);
  if (IsType(x, FLOAT) && IsFloatUndefined(x)) return x;
  return Call1("ln", x);
}

static DAG FloatLibLog10(DAG x) {
  x = FloatArgument(x);
  if (IsType(x, FLOAT) && IsFloatUndefined(x)) return x;
  return Call1("log10", x);
}

static DAG FloatLibMultiply(DAG a, DAG b) {
  a = PreRound(a);
  b = PreRound(b);
  return SoftwareResult(MultiplySoftwareFloats(a, b));
}

static DAG FloatLibNegate(DAG x) { return x == nullptr ? FloatPlusZero : NegateNumber(x); }

static DAG FloatLibPower(DAG x, DAG y) {
  x = FloatArgument(x);
  y = FloatArgument(y);
  if (IsType(y, FLOAT) && IsFloatUndefined(y)) return y;
  if (IsType(x, FLOAT) && IsFloatUndefined(x)) return x;
  DAG power = new3(DagTypeBits(POWER), x, y);
  return StrictFloat(power, kMsgNotFloat, power);
}

static DAG FloatLibSubtract(DAG a, DAG b) {
  DAG negated = NegateNumber(FloatArgument(b));
  return SoftwareResult(AddSoftwareFloats(PreRound(a), PreRound(negated)));
}

static DAG FloatLibSqrt(DAG x) {
  if (x == nullptr) return FloatPlusZero;
  if (x != FloatPlusZero) {
    DAG m = DagOp(x, 1);
    if (NegativeSignClass(m) && CompareNumbers(m, ImmediateInt(0), 0) < 0) return FloatUndefined;
    DAG d = AddSoftwareFloats(x, FloatMinusZero);
    if (!IsComparisonZero(d) && IsNegativeNumber(d)) return FloatUndefined;
  }
  DAG r = SquareRootFloat(x);
  if (IsType(r, COMPLEX)) return FloatUndefined;
  if (IsType(r, HFLOAT)) return HardwareToSoftwareFloat(HFloatValue(r));
  if (IsType(r, FLOAT)) return r;
  KernelException(kMsgNotFloatSqrt, x);
}

// The integer part of a float, truncated toward zero.
static DAG FloatIntegerPart(DAG x) {
  x = FloatArgument(x);
  if (!HasIntegerExponent(x)) KernelException(kMsgNotInteger, x);
  DAG m = DagOp(x, 1), e = DagOp(x, 2);
  int fits = 0;
  int64_t shift = IntegerWordValue(e, &fits);
  if (!fits || shift < -INT64_MAX) {
    if (IntegerSign(e) < 0) return ImmediateInt(0);
    shift = INT64_MAX;
  }
  if (shift < 0 && IntegerDecimalLength(m) < -shift) return ImmediateInt(0);
  if (IsZeroWord(m)) return ImmediateInt(0);
  return ShiftIntegerByDecimalDigits(m, shift);
}

static int64_t FloatLibToInteger(DAG x) {
  DAG n = FloatIntegerPart(x);
  return IsImmediate(n) ? ImmediateValue(n) : IntegerValue(n);
}

static int64_t FloatLibToLongLong(DAG x) { return (int64_t)LongLongValue(FloatIntegerPart(x)); }

static void FloatLibNothing() {}

static int FloatLibIsFloatNode(const void *p) {
  if (p == nullptr || ((Word)(uintptr_t)p & 1) != 0 || !IsHeapAddress(p)) return 0;
  return IsType(static_cast<DAG>(const_cast<void *>(p)), FLOAT) ? 1 : 0;
}

static int FloatLibIsPlusInfinity(DAG f) {
  f = FloatArgument(f);
  return IsFloatInfinite(f) && DagOp(f, 1) == ImmediateInt(1);
}

static int FloatLibIsMinusInfinity(DAG f) {
  f = FloatArgument(f);
  return IsFloatInfinite(f) && DagOp(f, 1) == ImmediateInt(-1);
}

static int FloatLibIsUndefined(DAG f) { return f != nullptr && IsFloatUndefined(f); }

static DAG FloatLibMakeComplex(DAG re, DAG im) {
  return Simplify(new3(DagTypeBits(COMPLEX), FloatArgument(re), FloatArgument(im)), 0, CurrentThreadState());
}

static DAG FloatLibFromDouble(double x, int flag) {
  if (x == 0.0) return std::signbit(x) ? FloatMinusZero : FloatPlusZero;
  if (x == 1.0) return FloatOne;
  if (x == -1.0) return FloatMinusOne;
  if (flag == 0) return HardwareToSoftwareFloat(x);
  _ThreadLocalData *state = CurrentThreadState();
  DAG f = Simplify(HardwareToSoftwareFloat(x), 0, state);
  Word h = (Word)HashDag(f);
  FloatLibraryHold hold;
  if (UniqueFloatTable == nullptr) {
    DAG table = newhashtab(kUniqueFloatBuckets);
    table[0] |= kRawKeysBit;
    UniqueFloatTable = table;
  }
  Word *pair = TableSearch(UniqueFloatTable, h);
  if (Found(pair) && DagsEqual((DAG)pair[1], f, state)) return (DAG)pair[1];
  TableInsert(UniqueFloatTable, h, (Word)f);
  return f;
}

static DAG FloatLibFromWords(int64_t m, int64_t e) { return newFLOAT(Newint(m), Newint(e)); }

static int64_t FloatLibGetDigits() {
  DAG d = CurrentEnvironmentWord(kDigitsSlot, CurrentThreadState());
  if (d == nullptr || IsZeroWord(d)) return 0;
  return IsImmediate(d) ? ImmediateValue(d) : IntegerValue(d);
}

static DAG FloatLibPlusInfinity() { return FloatPlusInfinity; }
static DAG FloatLibMinusInfinity() { return FloatMinusInfinity; }
static DAG FloatLibUndefined() { return FloatUndefined; }

static int FloatLibGetRounding() {
  DAG r = CurrentEnvironmentWord(kRoundingSlot, CurrentThreadState());
  if (r == NumericNames[kNameNearest]) return kFloatRoundNearest;
  if (r == ImmediateInt(0)) return kFloatRoundZero;
  if (r == InfinityName()) return kFloatRoundUp;
  if (r == NumericNames[kNameSimple]) return kFloatRoundSimple;
  return kFloatRoundDown;
}

static int64_t FloatLibSetDigits(int64_t n) {
  if (n <= 0) KernelException(kMsgDigitsPositive);
  if (n > kDigitsLimit) KernelException(kMsgDigitsLimit, Newint(kDigitsLimit));
  DagOp(PrivateEnvironment(CurrentThreadState()), kDigitsSlot) = Newint(n);
  return n;
}

static int FloatLibSetRounding(int mode) {
  DAG value;
  switch (mode) {
    case kFloatRoundNearest: value = NumericNames[kNameNearest]; break;
    case kFloatRoundZero: value = ImmediateInt(0); break;
    case kFloatRoundUp: value = InfinityName(); break;
    case kFloatRoundDown: value = new3(DagTypeBits(SUM), InfinityName(), ImmediateInt(-1)); break;
    case kFloatRoundSimple: value = NumericNames[kNameSimple]; break;
    default: KernelException(kMsgBadRounding, Newint(mode));
  }
  DagOp(PrivateEnvironment(CurrentThreadState()), kRoundingSlot) = value;
  return mode;
}

static float FloatLibToSingle(DAG f) { return (float)FloatToDouble(FloatArgument(f)); }
static double FloatLibToDouble(DAG f) { return FloatToDouble(FloatArgument(f)); }

}  // extern "C"

// The trapped calls take their operands as one sequence (name, x[, y]).
static DAG TrappedCall(DAG call) {
  const char *name = DagText(DagOp(call, 1));
  return DagLength(call) == 3 ? Call1(name, DagOp(call, 2)) : Call2(name, DagOp(call, 2), DagOp(call, 3));
}

extern "C" {

static DAG FloatLibTryCall1(const char *name, DAG x) {
  int failed = 0;
  DAG r = CallTrappingErrors(TrappedCall, new3(DagTypeBits(EXPSEQ), naminstall(name), FloatArgument(x)), &failed);
  return failed ? FloatPlusZero : r;
}

static DAG FloatLibTryCall2(const char *name, DAG x, DAG y) {
  int failed = 0;
  DAG call = new4(DagTypeBits(EXPSEQ), naminstall(name), FloatArgument(x), FloatArgument(y));
  DAG r = CallTrappingErrors(TrappedCall, call, &failed);
  return failed ? FloatPlusZero : r;
}

// An immediate integer word has its low bit set; anything else is the address
// of one of the library's GMP integers.
static DAG LibraryInteger(const void *word) {
  Word w = (Word)(uintptr_t)word;
  if ((w & 1) != 0) return (DAG)w;
  return newGMPIntFromExtern(static_cast<mpz_srcptr>(word));
}

static DAG FloatLibFromLibraryIntegers(const void *m, const void *e) {
  DAG mantissa = LibraryInteger(m);
  return newFLOAT(mantissa, LibraryInteger(e));
}

static int FloatLibIsHeapAddressUnlocked(const void *p) { return IsHeapAddressUnlocked(p) ? 1 : 0; }

static void FloatLibEnterLevel() { CurrentDepth(CurrentThreadState())++; }
static void FloatLibLeaveLevel() { CurrentDepth(CurrentThreadState())--; }

// The collector's callback for the library's nodes.
static void MarkNodeForFloatLibrary(FloatDag node) {
  if (node == nullptr || IsImmediate(node) || !IsHeapAddressUnlocked(node)) return;
  ThreadLocalMarkStack *stack = FloatLibraryMarkStack != nullptr ? FloatLibraryMarkStack : CurrentMarkStack();
  if (stack != nullptr) MarkDag(node, stack);
}

}  // extern "C"

// ---------------------------------------------------------------------------
// The table, loading, marking and the restart
// ---------------------------------------------------------------------------

// Slots 47 to 54 (float_library_scan.cpp).
extern "C" {
int FloatLibScan(const char *format, ...);
int FloatLibFileScan(FILE *stream, const char *format, ...);
int FloatLibStringScan(const char *text, const char *format, ...);
int FloatLibFileSource(void *stream, int c);
int FloatLibStringSource(void *cursor, int c);
int FloatLibScanFrom(FloatLibCharSource source, void *data, const char *format, va_list arguments);
int FloatLibPrintString(char *buffer, size_t size, const char *format, ...);
int FloatLibPrintStringList(char *buffer, size_t size, const char *format, va_list arguments);
}

static_assert(sizeof(FloatServices) == kFloatServiceCount * sizeof(void *), "65 slots, one word each");

void FillFloatServiceTable() {
  static bool filled = false;
  if (filled) return;
  filled = true;
  FloatLibraryStateRecord &s = FloatLibraryState;
  pthread_mutex_init(&s.mutex, nullptr);
  s.loaded = 0;
  s.handle = nullptr;
  s.initialize = nullptr;
  s.mark = nullptr;
  s.checkDispose = nullptr;
  s.restart = nullptr;
  s.blocks = nullptr;
  s.capacity = 0;
  s.count = 0;
  s.table = FloatServices{
      AllocFloatLibBlock, FloatLibAbsComplex, FloatLibConjugate, FloatLibDivideComplex, FloatLibExpPlain,
      FloatLibImaginaryPart, FloatLibPowerComplex, FloatLibRealPart, FloatLibSqrtPlain, FloatLibCopy,
      FloatLibEvalf, FloatLibCall1, FloatLibCall2, FloatLibAbs, FloatLibAdd,
      FloatLibCeil, FloatLibCompare, FloatLibDecrement, FloatLibDivide, FloatLibExp,
      FloatLibFloor, FloatLibIncrement, FloatLibLn, FloatLibLog10, FloatLibMultiply,
      FloatLibNegate, FloatLibPower, FloatLibSubtract, FloatLibSqrt, FloatLibToInteger,
      FreeFloatLibBlock, FloatLibNothing, FloatLibNothing, FloatLibIsFloatNode, FloatLibIsPlusInfinity,
      FloatLibIsMinusInfinity, FloatLibIsUndefined, FloatLibMakeComplex, FloatLibFromDouble, FloatLibFromWords,
      FloatLibGetDigits, FloatLibPlusInfinity, FloatLibMinusInfinity, FloatLibUndefined, FloatLibGetRounding,
      FloatLibSetDigits, FloatLibSetRounding, FloatLibScan, FloatLibFileScan, FloatLibStringScan,
      FloatLibFileSource, FloatLibStringSource, FloatLibScanFrom, FloatLibPrintString, FloatLibPrintStringList,
      FloatLibToSingle, FloatLibToDouble, FloatLibTryCall1, FloatLibTryCall2, FloatLibFromLibraryIntegers,
      FloatLibIsHeapAddressUnlocked, FloatLibEnterLevel, FloatLibLeaveLevel, FloatLibNothing, FloatLibToLongLong,
  };
}

const FloatServices *FloatServiceTableAddress() { return &FloatLibraryState.table; }

// The module and the library it loads run on the calling kernel thread: the
// direct instance of the kernel vector is theirs.
static void *KernelVectorAddress() { return DirectKernelVectorInstance(); }

// Finds the four entry points of our module, all or none.
static void LoadFloatModule() {
  std::string path = SiblingModulePath(kFloatModuleName);
  if (path.empty()) KernelException(kMsgNoModule, strinstall("libkvrfloat.so"), strinstall("kernel module not found"));
  void *handle = LoadExternalLibrary(path.c_str(), 1, nullptr, true);
  auto initialize = reinterpret_cast<InitializeKovraFloatFunction>(LookupExternalSymbol(handle, "InitializeKovraFloat", 8));
  auto mark = reinterpret_cast<MarkKovraFloatsFunction>(LookupExternalSymbol(handle, "MarkKovraFloats", 12));
  auto checkDispose = reinterpret_cast<CheckDisposeFunction>(LookupExternalSymbol(handle, "CheckDispose", 8));
  auto restart = reinterpret_cast<RestartKovraFloatsFunction>(LookupExternalSymbol(handle, "RestartKovraFloats", 0));
  FloatLibraryStateRecord &s = FloatLibraryState;
  s.initialize = initialize;
  s.mark = mark;
  s.checkDispose = checkDispose;
  s.restart = restart;
  s.handle = handle;
}

DAG LoadFloatLibrary(DAG arguments, _ThreadLocalData *state) {
  DAG first = DagOp(arguments, 1);
  FloatLibraryHold hold;
  SuspendCollections suspended(state);
  FloatLibraryStateRecord &s = FloatLibraryState;
  if (s.handle == nullptr) LoadFloatModule();
  s.initialize(&s.table, KernelVectorAddress(), 0);
  // The named library is loaded for the module to use; the kernel looks up
  // nothing in it.
  LoadExternalLibrary(DagText(first), 1, nullptr);
  s.initialize(&s.table, KernelVectorAddress(), 1);
  s.loaded = 1;
  return NumericNames[kNameTrue];
}

void MarkFloatLibrary(ThreadLocalMarkStack *stack) {
  FloatLibraryStateRecord &s = FloatLibraryState;
  // Heap blocks are held by the registry alone.
  for (int64_t i = 0; i < s.count; i++)
    if (s.blocks[i].size <= kHeapBlockLimit) MarkDag(static_cast<DAG>(s.blocks[i].address) - 1, stack);
  if (!s.loaded || s.mark == nullptr) return;
  FloatLibraryMarkStack = stack;
  s.mark(MarkNodeForFloatLibrary, reinterpret_cast<const void *>(Memory.LowestHeapAddress),
         reinterpret_cast<const void *>(Memory.HighestHeapAddress));
  FloatLibraryMarkStack = nullptr;
}

// The old heap goes with the restart: its blocks leave the registry (the
// library's own malloc blocks stay for it to free) and the unique floats go.
void RestartFloatLibrary() {
  FloatLibraryStateRecord &s = FloatLibraryState;
  if (s.loaded && s.restart != nullptr) s.restart();
  FloatLibraryHold hold;
  int64_t kept = 0;
  for (int64_t i = 0; i < s.count; i++)
    if (s.blocks[i].size > kHeapBlockLimit) s.blocks[kept++] = s.blocks[i];
  s.count = kept;
  UniqueFloatTable = nullptr;
}

int64_t FloatLibBlockCount() { return FloatLibraryState.count; }
int64_t FloatLibBlockCapacity() { return FloatLibraryState.capacity; }
int FloatLibraryLoaded() { return FloatLibraryState.loaded; }
