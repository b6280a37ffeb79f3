// The flag scan of builtin_RTableScan: the checks of the flags rtable, the
// words an rtable offers to the scan (its block, its NAG-sparse values, the
// values of its sparse entries or the value its indexing functions stand
// for), the six scan modes and the recursive classification of one entry.
#include "rtable/bulk/flag_scan.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "builtins/builtin_cases.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "rtable/rtable_inspection.h"
#include "rtable/rtable_messages.h"
#include "rtable/rtable_record.h"
#include "rtable/sparse_storage.h"
#include "simplify/simplify.h"

namespace {

// Elements between two safe points of the block loops: a block of millions
// of elements still answers Ctrl-C at once, and the test costs nothing.
constexpr int64_t kScanSafePointStride = 4096;
// The integer block is searched in chunks of this many bytes between safe points.
constexpr int64_t kScanByteChunk = 65536;

// Per thread: a test asks for the failure on its own thread only.
thread_local bool failNextAllocation = false;

// Scratch from malloc, given back on every way out (errors leave by C++
// exceptions through the frame that holds it).
class ScratchWords {
 public:
  ScratchWords() = default;
  ~ScratchWords() { free(words_); }
  ScratchWords(const ScratchWords &) = delete;
  ScratchWords &operator=(const ScratchWords &) = delete;
  DAG *Allocate(int64_t n) {
    if (failNextAllocation) failNextAllocation = false;
    else words_ = static_cast<DAG *>(malloc((size_t)n * sizeof(DAG)));
    if (words_ == nullptr) KernelException(kMsgFlagScanNoMemory);
    return words_;
  }

 private:
  DAG *words_ = nullptr;
};

// Keeps x in a register or stack slot up to this point: the values copied
// into malloc'ed scratch are reachable for the collector only through it.
inline void KeepReachable(DAG x) { asm volatile("" : : "g"(x) : "memory"); }

// Sets byte k; false when it was forbidden (the scan stops there).
inline bool SetScanFlag(uint8_t *flags, int k) {
  if (flags[k] == kRtableScanForbidden) return false;
  flags[k] = 1;
  return true;
}

// The zero of byte 0 and of an imaginary part: either immediate-zero word, a
// FLOAT with a zero mantissa, an HFLOAT equal to 0.0; a COMPLEX counts as not
// zero, and so does a NaN. A null word holds no value and reads as zero.
bool IsFlagScanZero(DAG x) {
  if (x == nullptr) return true;
  if (IsImmediate(x)) return ImmediateValue(x) == 0;
  if (IsType(x, FLOAT)) {
    DAG m = DagOp(x, 1);
    return IsImmediate(m) && ImmediateValue(m) == 0;
  }
  if (IsType(x, HFLOAT)) return HFloatValue(x) == 0.0;
  return false;
}

// A quiet NaN; the pattern with every bit below the sign set (the marker of
// a complex[8] element without an imaginary part) is not one.
bool IsHardwareNaN(double d) {
  uint64_t bits;
  memcpy(&bits, &d, sizeof bits);
  constexpr uint64_t kExponent = 0x7FF0000000000000ull, kQuietBit = 0x0008000000000000ull,
                     kAllBelowSign = 0x7FFFFFFFFFFFFFFFull;
  if ((bits & kExponent) != kExponent || (bits & kQuietBit) == 0) return false;
  return (bits & kAllBelowSign) != kAllBelowSign;
}

inline bool IsInfinite(double d) { return d == HUGE_VAL || d == -HUGE_VAL; }

// ---- The classification of one entry ----

inline void Stop(RtableEntryClassifier *c) { c->status = 1; }

// Sets byte k, stopping the classification when it is forbidden; false then.
inline bool Record(RtableEntryClassifier *c, int k) {
  if (SetScanFlag(c->flags, k)) return true;
  Stop(c);
  return false;
}

// Classifies x and tells whether the work may go on.
inline bool Classify(DAG x, RtableEntryClassifier *c, int context, bool sequenceAllowed) {
  ClassifyRtableEntry(x, c, context, sequenceAllowed);
  return c->status == 0;
}

bool IsNameKind(DagTypeId t) { return t == NAME || t == MEMBER || t == LOCAL || t == PARAM || t == LEXICAL; }

bool IsBoundName(const RtableEntryClassifier *c, DAG x) {
  for (int k = 0; k < c->boundCount; k++)
    if (c->bound[k] == x) return true;
  return false;
}

bool IsConstantName(const RtableEntryClassifier *c, DAG x) {
  return c->constants != nullptr && FindInExpseq(c->constants, x) != 0;
}

// False with status -1 when the list is full.
bool BindName(RtableEntryClassifier *c, DAG x) {
  if (c->boundCount == kRtableScanBoundLimit) {
    c->status = -1;
    return false;
  }
  c->bound[c->boundCount++] = x;
  return true;
}

// The names a RootOf call binds: its second argument when that is a name, an
// equation's left side (and its right side after `label`) followed by _Z, or
// _Z alone; then the left side of a third argument that is an equation (and
// its right side after `label`).
bool BindRootOfNames(RtableEntryClassifier *c, DAG arguments) {
  Word n = IsType(arguments, EXPSEQ) ? DagLength(arguments) - 1 : 1;
  auto argument = [&](Word i) { return IsType(arguments, EXPSEQ) ? DagOp(arguments, i) : arguments; };
  DAG second = n >= 2 ? argument(2) : nullptr;
  if (second != nullptr && IsNode(second) && (IsNameKind(HeaderType(second[0])) || IsType(second, TABLEREF))) {
    if (!BindName(c, second)) return false;
  } else if (IsType(second, EQUATION)) {
    DAG lhs = DagOp(second, 1);
    if (!BindName(c, lhs)) return false;
    if (lhs == c->labelName && !BindName(c, DagOp(second, 2))) return false;
    if (!BindName(c, c->zName)) return false;
  } else if (!BindName(c, c->zName)) {
    return false;
  }
  if (n >= 3 && IsType(argument(3), EQUATION)) {
    DAG lhs = DagOp(argument(3), 1);
    if (!BindName(c, lhs)) return false;
    if (lhs == c->labelName && !BindName(c, DagOp(argument(3), 2))) return false;
  }
  return true;
}

void ClassifyName(DAG x, RtableEntryClassifier *c, int context) {
  if (x == c->undefinedName || x == c->infinityName) {
    if (!Record(c, x == c->undefinedName ? kScanUndefined : kScanInfinity)) return;
    if (context != -1) Record(c, kScanFreeName);
    return;
  }
  if (context == -1) return;
  if (!Record(c, kScanSymbolic) || IsBoundName(c, x)) return;
  if (!Record(c, kScanFreeName) || IsConstantName(c, x)) return;
  Record(c, kScanNonConstantName);
}

void ClassifyFunction(DAG x, RtableEntryClassifier *c) {
  if (!Record(c, kScanFunction) || !Record(c, kScanSymbolic)) return;
  DAG head = DagOp(x, 1);
  if (!Classify(head, c, -1, false)) return;
  int saved = c->boundCount;
  if (head != c->rootOfName || BindRootOfNames(c, DagOp(x, 2))) Classify(DagOp(x, 2), c, 1, true);
  c->boundCount = saved;
}

}  // namespace

void InitRtableEntryClassifier(RtableEntryClassifier *c, uint8_t *flags) {
  c->flags = flags;
  c->boundCount = 0;
  c->status = 0;
  c->undefinedName = naminstall("undefined");
  c->infinityName = naminstall("infinity");
  c->rootOfName = naminstall("RootOf");
  c->labelName = naminstall("label");
  c->zName = naminstall("_Z");
  c->constants = GetNameValue(naminstall("constants"));
  c->state = CurrentThreadState();
  c->sinceSafePoint = 0;
}

void ClassifyRtableEntry(DAG x, RtableEntryClassifier *c, int context, bool sequenceAllowed) {
  if (x == nullptr || IsImmediate(x)) return;
  CheckStackDepth(c->state);
  if (++c->sinceSafePoint == kScanSafePointStride) {
    c->sinceSafePoint = 0;
    SafePoint(c->state);
  }
  DagTypeId kind = HeaderType(x[0]);
  switch (kind) {
    case INTPOS: case INTNEG:
      return;
    case RATIONAL:
      Record(c, kScanRational);
      return;
    case FLOAT: {
      if (!Record(c, kScanFloat)) return;
      DAG exponent = DagOp(x, 2);
      if (exponent == c->undefinedName) Record(c, kScanUndefined);
      else if (exponent == c->infinityName) Record(c, kScanInfinity);
      return;
    }
    case HFLOAT: {
      if (!Record(c, kScanFloat)) return;
      double d = HFloatValue(x);
      if (IsInfinite(d)) Record(c, kScanInfinity);
      else if (IsHardwareNaN(d)) Record(c, kScanUndefined);
      return;
    }
    case COMPLEX: {
      if (!Record(c, kScanComplex)) return;
      for (Word i = 1; i < DagLength(x); i++)
        if (!Classify(DagOp(x, i), c, 0, false)) return;
      if (!IsFlagScanZero(ComplexImaginaryPart(x))) Record(c, kScanImaginary);
      return;
    }
    case NAME: case MEMBER: case LOCAL: case PARAM: case LEXICAL:
      ClassifyName(x, c, context);
      return;
    case TABLEREF:
      if (!Record(c, kScanSymbolic) || IsBoundName(c, x)) return;
      if (context != -1 && (!Record(c, kScanFreeName) || !Record(c, kScanNonConstantName))) return;
      if (Classify(DagOp(x, 1), c, context, false)) Classify(DagOp(x, 2), c, context, true);
      return;
    case DCOLON:
      Classify(DagOp(x, 1), c, context, false);
      return;
    case POWER:
      if (Record(c, kScanSymbolic) && Classify(DagOp(x, 1), c, context, false)) Classify(DagOp(x, 2), c, context, false);
      return;
    case PROD:
      for (Word i = 1; i < DagLength(x); i++) {
        DAG operand = DagOp(x, i);
        if (!Classify(operand, c, context, false)) return;
        bool exponent = i % 2 == 0;
        if (exponent && !IsImmediate(operand) && !IsType(operand, INTPOS) && !IsType(operand, INTNEG) &&
            !Record(c, kScanSymbolic))
          return;
      }
      return;
    case SUM:
      for (Word i = 1; i < DagLength(x); i++)
        if (!Classify(DagOp(x, i), c, context, false)) return;
      return;
    case POLY: {
      DAG variables = DagOp(x, 1);
      if (!IsType(variables, EXPSEQ)) {
        Classify(variables, c, context, false);
        return;
      }
      for (Word i = 1; i < DagLength(variables); i++)
        if (!Classify(DagOp(variables, i), c, context, false)) return;
      return;
    }
    case FUNCTION:
      ClassifyFunction(x, c);
      return;
    case UNEVAL:
      if (Record(c, kScanUneval) && Record(c, kScanSymbolic)) Classify(DagOp(x, 1), c, context, false);
      return;
    case EXPSEQ:
      if (!sequenceAllowed) {
        Stop(c);
        return;
      }
      for (Word i = 1; i < DagLength(x); i++)
        if (!Classify(DagOp(x, i), c, context, false)) return;
      return;
    case LIST: case SET:
      if (context == 0) Stop(c);
      else Classify(DagOp(x, 1), c, context, true);
      return;
    case STRING:
      if (context == 0) Stop(c);
      return;
    case EQUATION: case INEQUAT: case LESSEQ: case LESSTHAN: case AND: case OR: case XOR: case IMPLIES: case RANGE:
      if (context == 0) Stop(c);
      else if (Classify(DagOp(x, 1), c, context, false)) Classify(DagOp(x, 2), c, context, false);
      return;
    case NOT:
      if (context == 0) Stop(c);
      else Classify(DagOp(x, 1), c, context, false);
      return;
    default:
      Stop(c);
      return;
  }
}

namespace {

// ---- The words offered to the scan, and the modes ----

enum ScanMode : int { kModeDag, kModeComplexDag, kModeInteger, kModeFloat64, kModeComplex8, kModeFloat32, kModeUnknown };

// The mode of each datatype code.
constexpr ScanMode kDatatypeModes[kRtableMaxDatatypeCode + 1] = {
    kModeDag, kModeComplexDag, kModeInteger, kModeInteger, kModeInteger,
    kModeInteger, kModeFloat64, kModeComplex8, kModeFloat32,
};

ScanMode DatatypeMode(int code) { return code >= 0 && code <= kRtableMaxDatatypeCode ? kDatatypeModes[code] : kModeUnknown; }

// count is in elements: DAG words, complex pairs, doubles, floats; for the
// integer mode in bytes.
struct ScanWords {
  ScanMode mode;
  const void *data;
  int64_t count;
};

int AnswerOfStatus(int status) { return status == 1 ? kScanStopped : status == -1 ? kScanTooManyBound : kScanFinished; }

int ScanDagWords(RtableEntryClassifier *c, const DAG *words, int64_t n) {
  uint8_t *flags = c->flags;
  for (int64_t i = 0; i < n; i++) {
    if (i % kScanSafePointStride == kScanSafePointStride - 1) SafePoint(c->state);
    DAG x = words[i];
    if (x == nullptr) continue;
    ClassifyRtableEntry(x, c, 0, false);
    if (c->status != 0) return AnswerOfStatus(c->status);
    if (flags[kScanNonZero] != 1 && !IsFlagScanZero(x) && !SetScanFlag(flags, kScanNonZero)) return kScanStopped;
  }
  return kScanFinished;
}

// n pairs, the real part first.
int ScanComplexDagWords(RtableEntryClassifier *c, const DAG *words, int64_t n) {
  uint8_t *flags = c->flags;
  flags[kScanComplex] = 1;
  for (int64_t k = 0; k < 2 * n; k++) {
    if (k % kScanSafePointStride == kScanSafePointStride - 1) SafePoint(c->state);
    DAG x = words[k];
    if (x == nullptr) continue;
    ClassifyRtableEntry(x, c, 0, false);
    if (c->status != 0) return AnswerOfStatus(c->status);
    bool imaginary = k % 2 == 1;
    if (flags[kScanNonZero] == 1 && !imaginary) continue;
    if (IsFlagScanZero(x)) continue;
    if (flags[kScanNonZero] != 1 && !SetScanFlag(flags, kScanNonZero)) return kScanStopped;
    if (imaginary && !SetScanFlag(flags, kScanImaginary)) return kScanStopped;
  }
  return kScanFinished;
}

int ScanIntegerBytes(RtableEntryClassifier *c, const uint8_t *bytes, int64_t n) {
  for (int64_t start = 0; start < n; start += kScanByteChunk) {
    if (start > 0) SafePoint(c->state);
    int64_t end = start + kScanByteChunk < n ? start + kScanByteChunk : n;
    for (int64_t i = start; i < end; i++)
      if (bytes[i] != 0) return SetScanFlag(c->flags, kScanNonZero) ? kScanFinished : kScanStopped;
  }
  return kScanFinished;
}

// The infinity and NaN tests of one nonzero double; false to stop.
inline bool RecordSpecialDouble(uint8_t *flags, double d) {
  if (IsInfinite(d)) return SetScanFlag(flags, kScanInfinity);
  if (IsHardwareNaN(d)) return SetScanFlag(flags, kScanUndefined);
  return true;
}

// float[8] and float[4] (widened to double).
template <class T>
int ScanFloatElements(RtableEntryClassifier *c, const T *elements, int64_t n) {
  uint8_t *flags = c->flags;
  flags[kScanFloat] = 1;
  for (int64_t i = 0; i < n; i++) {
    if (i % kScanSafePointStride == kScanSafePointStride - 1) SafePoint(c->state);
    double d = (double)elements[i];
    if (d != 0.0 && (!SetScanFlag(flags, kScanNonZero) || !RecordSpecialDouble(flags, d))) return kScanStopped;
    if (flags[kScanUndefined] == 1 && flags[kScanInfinity] == 1) break;
  }
  return kScanFinished;
}

// n complex[8] pairs: 2n doubles, the real part first.
int ScanComplex8(RtableEntryClassifier *c, const double *parts, int64_t n) {
  uint8_t *flags = c->flags;
  flags[kScanFloat] = 1;
  flags[kScanComplex] = 1;
  for (int64_t k = 0; k < 2 * n; k++) {
    if (k % kScanSafePointStride == kScanSafePointStride - 1) SafePoint(c->state);
    double d = parts[k];
    if (d != 0.0) {
      if (!SetScanFlag(flags, kScanNonZero)) return kScanStopped;
      if (k % 2 == 1 && !SetScanFlag(flags, kScanImaginary)) return kScanStopped;
      if (!RecordSpecialDouble(flags, d)) return kScanStopped;
    }
    if (flags[kScanImaginary] == 1 && flags[kScanUndefined] == 1 && flags[kScanInfinity] == 1) break;
  }
  return kScanFinished;
}

int RunScan(RtableEntryClassifier *c, const ScanWords &w) {
  switch (w.mode) {
    case kModeDag: return ScanDagWords(c, static_cast<const DAG *>(w.data), w.count);
    case kModeComplexDag: return ScanComplexDagWords(c, static_cast<const DAG *>(w.data), w.count);
    case kModeInteger: return ScanIntegerBytes(c, static_cast<const uint8_t *>(w.data), w.count);
    case kModeFloat64: return ScanFloatElements(c, static_cast<const double *>(w.data), w.count);
    case kModeComplex8: return ScanComplex8(c, static_cast<const double *>(w.data), w.count);
    case kModeFloat32: return ScanFloatElements(c, static_cast<const float *>(w.data), w.count);
    default: KernelException(kMsgFlagScanUnknownDatatype);
  }
}

// The value an rtable of empty storage stands for, by its indexing
// functions taken from the last to the first; room for the derived value
// lives in the caller's frame.
struct DerivedValue {
  DAG words[2];
  double parts[2];
};

bool IsNameOf(DAG x, const char *text) { return IsType(x, NAME) && x == naminstall(text); }

// complex(sfloat) as a datatype expression.
bool IsComplexSfloat(DAG e) {
  if (!IsType(e, FUNCTION) || !IsNameOf(DagOp(e, 1), "complex")) return false;
  DAG a = DagOp(e, 2);
  return IsType(a, EXPSEQ) && DagLength(a) == 2 && IsSfloatName(DagOp(a, 1));
}

ScanWords IdentityWords(DAG r, DerivedValue *v) {
  int code = RtableDatatypeCodeOf(r);
  DAG e = RtableDatatypeExpr(r);
  v->words[0] = ImmediateInt(1);
  v->words[1] = ImmediateInt(0);
  v->parts[0] = 1.0;
  v->parts[1] = 0.0;
  switch (code) {
    case RTABLE_DAG:
      if (IsNameOf(e, "float") || IsSfloatName(e)) return {kModeFloat64, v->parts, 1};
      return {kModeDag, v->words, 1};
    case RTABLE_CXDAG:
      if (IsNameOf(e, "complex") || IsComplexSfloat(e)) return {kModeComplex8, v->parts, 1};
      return {kModeComplexDag, v->words, 1};
    case RTABLE_INTEGER8: case RTABLE_INTEGER16: case RTABLE_INTEGER32: case RTABLE_INTEGER64:
      return {kModeDag, v->words, 1};
    case RTABLE_FLOAT64: case RTABLE_FLOAT32:
      return {kModeFloat64, v->parts, 1};
    case RTABLE_COMPLEX:
      return {kModeComplex8, v->parts, 1};
    default:
      return {kModeUnknown, nullptr, 0};
  }
}

ScanWords EmptyStorageWords(DAG r, DerivedValue *v) {
  ScanWords w{DatatypeMode(RtableDatatypeCodeOf(r)), nullptr, 0};
  DAG functions = RtableIndexingSeq(r);
  for (int k = RtableIndexingCount(r); k >= 1; k--) {
    DAG f = DagOp(functions, (Word)k);
    if (IsNameOf(f, "zero")) {
      w = {DatatypeMode(RtableDatatypeCodeOf(r)), nullptr, 0};
    } else if (IsNameOf(f, "identity")) {
      w = IdentityWords(r, v);
    } else if (IsNameOf(f, "symmetric") || IsNameOf(f, "hermitian") || IsNameOf(f, "antihermitian")) {
      // the value stays as it is
    } else if (IsType(f, TABLEREF) && (IsNameOf(DagOp(f, 1), "constant") || IsNameOf(DagOp(f, 1), "scalar")) &&
               IsType(DagOp(f, 2), EXPSEQ) && DagLength(DagOp(f, 2)) >= 2) {
      // A Vector's scalar[i, v] holds its value last.
      DAG index = DagOp(f, 2);
      v->words[0] = DagOp(index, DagLength(index) - 1);
      w = {kModeDag, v->words, 1};
    } else {
      KernelException(kMsgFlagScanIndexingFunction, f);
    }
  }
  return w;
}

// The values of a sparse rtable of datatype code 0 or 1, copied into
// scratch; holder keeps the set they come from for the collector.
ScanWords SparseEntryWords(DAG r, DAG *holder, ScratchWords *scratch) {
  DAG set = SelectRtableOperand(RtableSubtypeCodeOf(r) == RTABLE_ARRAY ? 3 : 2, r);
  *holder = set;
  if (!IsType(set, SET)) KernelException(kMsgFlagScanNotSet);
  DAG elements = DagOp(set, 1);
  int64_t n = (int64_t)DagLength(elements) - 1;
  for (int64_t i = 1; i <= n; i++)
    if (!IsType(DagOp(elements, (Word)i), EQUATION)) KernelException(kMsgFlagScanNotEquation);
  if (n == 0) return {kModeDag, nullptr, 0};
  DAG *words = scratch->Allocate(n);
  for (int64_t i = 1; i <= n; i++) words[i - 1] = DagOp(DagOp(elements, (Word)i), 2);
  return {kModeDag, words, n};
}

// Every flag byte is 0 or 255 before anything is written; a shorter rtable
// would be read and written past its block.
uint8_t *CheckFlagsRtable(DAG f) {
  if (!IsType(f, RTABLE)) KernelException(kMsgFlagScanNotRtable);
  if (RtableStorageCodeOf(f) != RTABLE_RECT) KernelException(kMsgFlagScanStorage);
  if (RtableDatatypeCodeOf(f) != RTABLE_INTEGER8) KernelException(kMsgFlagScanDatatype);
  if (RtableNumDims(f) != 1 || RtableStorageSize(f) < kRtableScanFlagCount || RtableData(f) == nullptr)
    KernelException(kMsgFlagScanDimensions);
  if (RtableIsReadOnly(f)) KernelException(kMsgFlagScanReadOnly);
  uint8_t *flags = static_cast<uint8_t *>(RtableData(f));
  for (int k = 0; k < kRtableScanFlagCount; k++)
    if (flags[k] != 0 && flags[k] != kRtableScanForbidden) KernelException(kMsgFlagScanInputData);
  return flags;
}

}  // namespace

void FailNextRtableScanAllocation() { failNextAllocation = true; }

DAG builtin_RTableScan(Word wordCount, DAG args) {
  if (wordCount != 3) KernelException(kMsgFlagScanArguments);
  DAG subject = DagOp(args, 1);
  uint8_t *flags = CheckFlagsRtable(DagOp(args, 2));

  RtableEntryClassifier c;
  InitRtableEntryClassifier(&c, flags);
  DerivedValue derived;
  DAG set = nullptr;
  ScratchWords scratch;

  ScanWords w;
  if (!IsType(subject, RTABLE)) {
    w = {kModeDag, &subject, 1};
  } else {
    DAG r = subject;
    int storage = RtableStorageCodeOf(r), code = RtableDatatypeCodeOf(r);
    if (storage == RTABLE_EMPTY) {
      w = EmptyStorageWords(r, &derived);
    } else if (IsSparseStorageCode(storage) && (code == RTABLE_DAG || code == RTABLE_CXDAG)) {
      w = SparseEntryWords(r, &set, &scratch);
    } else if (IsSparseStorageCode(storage)) {
      NagSparseBlock b = ReadNagSparseBlock(r);
      w = {DatatypeMode(code), b.values, b.inUse};
    } else {
      w = {DatatypeMode(code), RtableData(r), RtableData(r) == nullptr ? 0 : RtableStorageSize(r)};
    }
    if (w.mode == kModeInteger) w.count *= GetRtableElementSize(code);
  }
  int answer = RunScan(&c, w);
  KeepReachable(set);
  return ImmediateInt(answer);
}
