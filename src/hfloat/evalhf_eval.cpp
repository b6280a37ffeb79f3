// The evalhf walk: one node into an EvalhfResult, with the 64-slot leaf memo,
// the FLOAT cache, the names and constants, the statements met inside a body
// (if, return, break, next, error) and the validating wrappers the other
// pieces ask for a value of one kind.
#include <cstring>
#include <mutex>

#include "eval/eval_internal.h"
#include "hfloat/evalhf_core.h"
#include "modules/modules.h"
#include "numbers/numbers.h"

namespace {

constexpr char kMsgFewerArguments[] = "function called with fewer arguments than expected";
constexpr char kMsgPassed[] = "evalhf cannot use _passed or args";
constexpr char kMsgProcname[] = "evalhf cannot use procname; use thisproc instead";
constexpr char kMsgParams[] = "evalhf cannot use _params";
constexpr char kMsgRest[] = "evalhf cannot use _rest";
constexpr char kMsgNrest[] = "evalhf cannot use _nrest";
constexpr char kMsgOptions[] = "evalhf cannot use _options";
constexpr char kMsgNoptions[] = "evalhf cannot use _noptions";
constexpr char kMsgPlainTable[] = "unable to manipulate tables in evalhf";
constexpr char kMsgTry[] = "unable to evaluate try-catch clauses in evalhf";
constexpr char kMsgReturnOutOfContext[] = "return out of context";
constexpr char kMsgQualifiedBreak[] = "qualified break or next not supported in evalhf";
constexpr char kMsgBreakNotInLoop[] = "break or next not in loop";

// The values "DBL_" names stand for, by the rest of their text. These are the
// values the language has always given, not the IEEE limits.
struct DoubleLimit {
  const char *suffix;
  double value;
};
constexpr DoubleLimit kDoubleLimits[] = {
    {"MANT_DIG", 53},        {"DIG", 15},          {"EPSILON", 0x1p-52},
    {"MIN_EXP", -1021},      {"MIN", 1.0000001e-307}, {"MIN_10_EXP", -307},
    {"MAX_EXP", 1024},       {"MAX", 9.9999999e307},  {"MAX_10_EXP", 308},
};
constexpr double kLnMaxFloat = 706.893;
constexpr double kFloatRadix = 2;
// An integer of 308 or more decimal digits converts to an infinity; below
// 2^1019 it has fewer than 308 digits, so only longer ones are measured.
constexpr int64_t kIntegerInfinityDigits = 308;
constexpr int64_t kIntegerShortBits = 1019;

EvalhfNames gNames;
KOVRA_STATIC_ROOT(gNames);
std::mutex gNamesMutex;

const EvalhfNames &InstallEvalhfNames() {
  std::lock_guard<std::mutex> lock(gNamesMutex);
  if (__atomic_load_n(&gNames.nameTable, __ATOMIC_ACQUIRE) == NameTable) return gNames;
  EvalhfNames n;
  n.Pi = naminstall("Pi");
  n.gamma = naminstall("gamma");
  n.Catalan = naminstall("Catalan");
  n.trueName = naminstall("true");
  n.falseName = naminstall("false");
  n.infinity = naminstall("infinity");
  n.undefined = naminstall("undefined");
  n.Digits = naminstall("Digits");
  n.Order = naminstall("Order");
  n.percent1 = naminstall("%");
  n.percent2 = naminstall("%%");
  n.percent3 = naminstall("%%%");
  n.ans = naminstall("_ans");
  n.evalhfName = naminstall("evalhf");
  n.floatName = naminstall("float");
  n.procedure = naminstall("procedure");
  n.array = naminstall("array");
  n.rtable = naminstall("rtable");
  n.hfarray = naminstall("hfarray");
  n.numeric = naminstall("numeric");
  n.rational = naminstall("rational");
  n.integer = naminstall("integer");
  n.complex = naminstall("complex");
  n.typeName = naminstall("type");
  n.nameTable = nullptr;
  gNames = n;
  __atomic_store_n(&gNames.nameTable, NameTable, __ATOMIC_RELEASE);
  return gNames;
}

inline int64_t SequenceLength(DAG s) {
  if (!IsNode(s)) return 0;
  return IsType(s, EXPSEQ) ? (int64_t)DagLength(s) - 1 : 1;
}
inline DAG SequenceElement(DAG s, int64_t i) { return IsType(s, EXPSEQ) ? DagOp(s, i) : s; }

inline void MemoStore(DAG x, const EvalhfResult *result, _ThreadLocalData *state) {
  EvalhfMemo *memo = EvalhfLeafMemo(state);
  int slot = EvalhfMemoSlot(x);
  memo->records[slot] = *result;
  memo->keys[slot] = (Word)x;
}

double BigIntegerToDouble(DAG x) {
  if ((int64_t)(DagLength(x) - 3) * 64 > kIntegerShortBits && IntegerDecimalLength(x) >= kIntegerInfinityDigits)
    return HeaderType(x[0]) == INTNEG ? kIEEENegInfinity : kIEEEPosInfinity;
  return IntegerToDouble(x);
}

// The FLOAT rule: the cached HFLOAT when there is one, else the value of the
// mantissa and exponent, cached in the node (racers store the same word).
double EvalhfFloatValue(DAG f) {
  DAG cached = LoadFloatCache(f);
  if (IsType(cached, HFLOAT)) return HFloatValue(cached);
  return FloatToDouble(f);
}

// The number of declared parameters, less a trailing end-of-positionals `$`.
int64_t DeclaredParameterCount(DAG proc) {
  if (!IsType(proc, PROC)) return 0;
  int64_t n = ProcPositionalCount(proc);
  if (n >= 1) {
    DAG params = DagOp(proc, kProcParameters);
    DAG last = IsType(params, EXPSEQ) && n < (int64_t)DagLength(params) ? DagOp(params, n) : nullptr;
    if (last == Names().endMarker || IsTextName(last, "$")) n--;
  }
  return n;
}

void EvaluateSpecialParameter(int64_t i, EvalhfResult *result, _ThreadLocalData *state) {
  EvalhfFrame *frame = EvalhfCurrentFrame(state);
  switch (i) {
    case 0:
      *result = EvalhfReal(
          (double)(frame != nullptr ? frame->argumentCount : SequenceLength(CurrentEvalActivation(state)->passedArguments)));
      return;
    case -1:
      KernelException(kMsgPassed);
    case -2:
      KernelException(kMsgProcname);
    case -3:
      *result = EvalhfReal(1.0);
      return;
    case -4:
      KernelException(kMsgParams);
    case -5:
      *result = EvalhfReal(
          (double)DeclaredParameterCount(frame != nullptr ? frame->procedure : CurrentEvalActivation(state)->thisproc));
      return;
    case -6:
      KernelException(kMsgRest);
    case -7:
      KernelException(kMsgNrest);
    case -8:
      KernelException(kMsgOptions);
    case -9:
      KernelException(kMsgNoptions);
    case -10:
      result->word = (Word)(frame != nullptr ? frame->procedure : CurrentEvalActivation(state)->thisproc);
      result->im = kIEEENilZero;
      result->flag = kEvalhfDag;
      return;
    default:
      KernelException(kMsgEvalhfCatchAll, SubstituteHardwareValues(Newint(i), nullptr, state));
  }
}

void EvaluateParameter(DAG x, EvalhfResult *result, _ThreadLocalData *state) {
  int64_t i = (int64_t)x[1];
  if (i <= 0) return EvaluateSpecialParameter(i, result, state);
  if (EvalhfFrame *frame = EvalhfCurrentFrame(state)) {
    if (i > frame->argumentCount) KernelException(kMsgFewerArguments);
    *result = frame->parameters[i];
    return;
  }
  ActivationRecord *a = CurrentEvalActivation(state);
  DAG bound = a->boundParameters;
  if (i > SequenceLength(bound)) KernelException(kMsgFewerArguments);
  DAG v = SequenceElement(bound, i);
  // A declared parameter the call left out is bound to the empty sequence.
  bool declared = IsType(a->thisproc, PROC) && i <= ProcPositionalCount(a->thisproc);
  if (declared && v == EmptyExpseq) KernelException(kMsgFewerArguments);
  if (!declared && IsType(v, EQUATION)) v = DagOp(v, 2);
  EvaluateHardwareNode(v, result, state);
}

void EvaluateLocal(DAG x, EvalhfResult *result, _ThreadLocalData *state) {
  if (EvalhfFrame *frame = EvalhfCurrentFrame(state)) {
    CopyEvalhfResult(result, &frame->locals[(int64_t)x[1]]);
    return;
  }
  EvaluateHardwareNode(LookupFrameValue(x, state), result, state);
}

// The ditto names: with a frame, its ring of the last three statement values;
// at the top level the values stored in the running activation.
bool EvaluateDittoName(DAG x, const EvalhfNames &n, EvalhfResult *result, _ThreadLocalData *state) {
  int back;
  if (x == n.percent1 || x == n.ans) back = 0;
  else if (x == n.percent2) back = 1;
  else if (x == n.percent3) back = 2;
  else return false;
  if (EvalhfFrame *frame = EvalhfCurrentFrame(state)) {
    *result = frame->ring[(frame->ringPosition + 3 - back) % 3];
    return true;
  }
  ActivationRecord *a = CurrentEvalActivation(state);
  DAG v = x == n.ans ? a->ans : back == 0 ? a->percent1 : back == 1 ? a->percent2 : a->percent3;
  EvaluateHardwareNode(v != nullptr ? v : EmptyExpseq, result, state);
  // A real call, not a sibling one: a value that is a ditto name again (%%
  // holding the name %%) then grows the stack until the depth limit stops it.
  asm volatile("" : : "r"(result) : "memory");
  return true;
}

// The names that stand for a fixed value, whatever they are assigned.
bool FixedNameValue(DAG x, const EvalhfNames &n, double *value) {
  if (x == n.Pi) *value = kIEEEPi;
  else if (x == n.gamma) *value = kIEEEgamma;
  else if (x == n.Catalan) *value = kIEEECatalan;
  else if (x == n.trueName) *value = 1.0;
  else if (x == n.falseName) *value = 0.0;
  else if (x == n.infinity) *value = kIEEEPosInfinity;
  else if (x == n.undefined) *value = kIEEEQuietNaN;
  else if (x == n.Digits) *value = kEvalhfDigits;
  else {
    const char *text = DagText(x);
    if (text[0] == 'D' && strncmp(text, "DBL_", 4) == 0) {
      for (const DoubleLimit &d : kDoubleLimits)
        if (strcmp(text + 4, d.suffix) == 0) {
          *value = d.value;
          return true;
        }
    }
    if (strcmp(text, "LNMAXFLOAT") == 0) *value = kLnMaxFloat;
    else if (strcmp(text, "FLT_RADIX") == 0) *value = kFloatRadix;
    else return false;
  }
  return true;
}

// The name rule; answers false for the ditto names, which are not memoised.
bool EvaluateName(DAG x, EvalhfResult *result, _ThreadLocalData *state) {
  const EvalhfNames &n = EvalhfNamesOf();
  double value;
  if (FixedNameValue(x, n, &value)) {
    *result = EvalhfReal(value);
    return true;
  }
  if (x == n.Order) {
    DAG order = CurrentEnvironmentWord(kEnvOrder, state);
    *result = EvalhfReal(EvaluateHardwareReal(order != nullptr ? order : EmptyExpseq, state));
    return true;
  }
  if (EvaluateDittoName(x, n, result, state)) return false;
  DAG v = EvalName(x, false, nullptr, state);
  if (v == x) KernelException(kMsgEvalhfUnevaluatedName, x);
  EvaluateHardwareNode(v, result, state);
  return true;
}

// An object with an `evalhf` method stands for the method's value.
void EvaluateObject(DAG x, EvalhfResult *result, _ThreadLocalData *state) {
  if (IsObjectModuleOfAnyName(x)) {
    DAG method = LookupModuleMember(x, EvalhfNamesOf().evalhfName);
    if (method != nullptr) {
      DAG v = CallProcedure1(method, x, state);
      ClearEvalhfLeafMemo(state);
      if (v != x) return EvaluateHardwareNode(v, result, state);
    }
  }
  KernelException(kMsgEvalhfCatchAll, SubstituteHardwareValues(x, nullptr, state));
}

// The error statement: its elements as the ordinary error statement would see
// them, hardware values converted back to expressions.
[[noreturn]] void RaiseErrorStatement(DAG x, _ThreadLocalData *state) {
  DAG operand = DagLength(x) > 1 ? DagOp(x, 1) : EmptyExpseq;
  DAG sequence = IsType(operand, EXPSEQ) ? ShallowCopyDag(operand) : new2(DagTypeBits(EXPSEQ), operand);
  for (Word i = 1; i < DagLength(sequence); i++) {
    DAG e = DagOp(sequence, i);
    if (IsType(e, STRING)) continue;
    if (IsType(e, NAME) && EvalName(e, false, nullptr, state) == e) continue;
    EvalhfResult r;
    EvaluateHardwareNode(e, &r, state);
    DagOp(sequence, i) = HardwareResultToDag(&r);
  }
  KovraException(sequence, 1);
}

int EvaluateIf(DAG x, EvalhfResult *result, _ThreadLocalData *state) {
  EvalhfSafePoint(state);
  Word length = DagLength(x);
  Word i = 1;
  for (; i + 1 < length; i += 2)
    if (EvaluateHardwareBoolean(DagOp(x, i), state)) return ExecuteEvalhfStatements(DagOp(x, i + 1), result, state);
  if (i < length) return ExecuteEvalhfStatements(DagOp(x, i), result, state);
  *result = EvalhfReal(kIEEEQuietNaN);
  return kEvalhfNormal;
}

int EvaluateReturn(DAG x, EvalhfResult *result, _ThreadLocalData *state) {
  if (EvalhfCurrentFrame(state) == nullptr) KernelException(kMsgReturnOutOfContext);
  DAG operand = DagLength(x) > 1 ? DagOp(x, 1) : EmptyExpseq;
  EvaluateHardwareNode(operand, result, state);
  *EvalhfPendingReturn(state) = *result;
  return kEvalhfReturn;
}

int EvaluateLoopControl(DAG x, int code, _ThreadLocalData *state) {
  if (DagLength(x) > 1 && DagOp(x, 1) != EmptyExpseq) KernelException(kMsgQualifiedBreak);
  if (EvalhfCurrentFrame(state) == nullptr) KernelException(kMsgBreakNotInLoop);
  return code;
}

[[noreturn]] void RaiseCatchAll(DAG x, _ThreadLocalData *state) {
  KernelException(kMsgEvalhfCatchAll, SubstituteHardwareValues(x, nullptr, state));
}

}  // namespace

bool EvalhfFixedValue(DAG x, double *value) {
  if (IsImmediate(x)) {
    *value = (double)ImmediateValue(x);
    return true;
  }
  switch (HeaderType(x[0])) {
    case HFLOAT:
      *value = HFloatValue(x);
      return true;
    case INTPOS:
    case INTNEG:
      *value = BigIntegerToDouble(x);
      return true;
    case FLOAT:
      // A name exponent (infinity, undefined, or an internal error) is not fixed here.
      if (!IsImmediate(DagOp(x, 2))) return false;
      *value = EvalhfFloatValue(x);
      return true;
    case RATIONAL: {
      double numerator, denominator;
      if (!EvalhfFixedValue(DagOp(x, 1), &numerator) || !EvalhfFixedValue(DagOp(x, 2), &denominator)) return false;
      *value = numerator / denominator;
      return true;
    }
    case NAME:
      return FixedNameValue(x, EvalhfNamesOf(), value);
    default:
      return false;
  }
}

const EvalhfNames &EvalhfNamesOf() {
  if (__builtin_expect(__atomic_load_n(&gNames.nameTable, __ATOMIC_ACQUIRE) == NameTable, 1)) return gNames;
  return InstallEvalhfNames();
}

void EvalhfSafePointSlow(_ThreadLocalData *state) {
  StatementResult scratch{};
  ExecuteStatementNested(&scratch, EmptyExpseq, 1, state);
}

int EvaluateHardwareStatement(DAG x, EvalhfResult *result, _ThreadLocalData *state) {
  if (IsNode(x)) {
    switch (HeaderType(x[0])) {
      case IF:
        return EvaluateIf(x, result, state);
      case FOR:
        return EvaluateHardwareLoop(x, result, state);
      case RETURN:
        return EvaluateReturn(x, result, state);
      case BREAK:
        return EvaluateLoopControl(x, kEvalhfBreak, state);
      case NEXT:
        return EvaluateLoopControl(x, kEvalhfNext, state);
      case STATSEQ:
        return ExecuteEvalhfStatements(x, result, state);
      default:
        break;
    }
  }
  EvaluateHardwareNode(x, result, state);
  return kEvalhfNormal;
}

void EvaluateHardwareNode(DAG x, EvalhfResult *result, _ThreadLocalData *state) {
  // A local of the running procedure is never a memo key: its slot.
  if (EvaluateHardwareLeaf(x, result, state)) return;
  DagTypeId type = HeaderType(x[0]);
  {
    EvalhfMemo *memo = EvalhfLeafMemo(state);
    int slot = EvalhfMemoSlot(x);
    if (memo->keys[slot] == (Word)x) {
      *result = memo->records[slot];
      return;
    }
  }
  GuardEvalDepth(state);
  switch (type) {
    case INTNEG:
    case INTPOS:
      *result = EvalhfReal(BigIntegerToDouble(x));
      break;
    case RATIONAL: {
      EvalhfResult d;
      EvaluateHardwareNode(DagOp(x, 1), result, state);
      EvaluateHardwareNode(DagOp(x, 2), &d, state);
      result->re = result->re / d.re;
      break;
    }
    case FLOAT:
      *result = EvalhfReal(EvalhfFloatValue(x));
      break;
    case COMPLEX:
      if (DagLength(x) == 2) {
        EvaluateHardwareNode(DagOp(x, 1), result, state);
        result->im = result->re;
        result->re = kIEEENilZero;
      } else {
        EvaluateHardwareNode(DagOp(x, 1), result, state);
        result->im = EvaluateHardwareReal(DagOp(x, 2), state);
      }
      break;
    case NAME:
      if (!EvaluateName(x, result, state)) return;
      break;
    case TABLEREF: {
      DAG array = EvaluateHardwareArray(DagOp(x, 1), state);
      IndexEvalhfArray(array, DagOp(x, 2), nullptr, false, false, result, state);
      return;
    }
    case DCOLON:
      return EvaluateHardwareNode(DagOp(x, 1), result, state);
    case POWER:
      return EvaluateHardwarePower(x, result, state);
    case PROD:
      return EvaluateHardwareProduct(x, result, state);
    case SUM:
      return EvaluateHardwareSum(x, result, state);
    case POLY:
      return EvaluateHardwarePackedPolynomial(x, result, state);
    case FUNCTION:
      EvalhfSafePoint(state);
      return EvaluateHardwareFunctionCall(x, result, state);
    case EQUATION:
    case INEQUAT:
    case LESSEQ:
    case LESSTHAN:
    case AND:
    case NOT:
    case OR:
    case XOR:
    case IMPLIES:
      *result = EvalhfReal(EvaluateHardwareBoolean(x, state) ? 1.0 : 0.0);
      return;
    case EXPSEQ: {
      Word length = DagLength(x);
      if (length == 1) *result = EvalhfReal(kIEEEQuietNaN);
      else if (length == 2) EvaluateHardwareNode(DagOp(x, 1), result, state);
      else KernelException(kMsgEvalhfSequence);
      return;
    }
    case LOCAL:
      return EvaluateLocal(x, result, state);
    case PARAM:
      return EvaluateParameter(x, result, state);
    case LEXICAL:
      KernelException(kMsgEvalhfLexical);
    case PROC:
      result->word = (Word)x;
      result->im = kIEEENilZero;
      result->flag = kEvalhfDag;
      return;
    case TABLE:
      if (DagOp(x, 2) == EvalhfNamesOf().falseName) KernelException(kMsgPlainTable);
      return TableToEvalhfArray(x, result, state);
    case RTABLE:
      return RtableToEvalhfArray(x, result, true, state);
    case MODULE:
      return EvaluateObject(x, result, state);
    case ASSIGN:
      return EvaluateHardwareAssignment(x, result, state);
    case TRY:
      KernelException(kMsgTry);
    case ERROR:
      RaiseErrorStatement(x, state);
    case FOR:
    case IF:
    case RETURN:
    case BREAK:
    case NEXT:
    case STATSEQ:
      // A statement met where a value is wanted: a return leaves the body
      // through the body runner's catch; a break or next has no loop to reach.
      switch (EvaluateHardwareStatement(x, result, state)) {
        case kEvalhfReturn:
          throw EvalhfReturnJump{};
        case kEvalhfBreak:
        case kEvalhfNext:
          KernelException(kMsgBreakNotInLoop);
        default:
          return;
      }
    default:
      // A BINARY carrier of a ready record is not honoured: nothing makes
      // one, and a record read from an address a user can put in a BINARY
      // would be read from anywhere.
      RaiseCatchAll(x, state);
  }
  MemoStore(x, result, state);
}

// ---- The validating wrappers ----

DAG GetEvalhfResultDag(const EvalhfResult *r) { return r->flag == kEvalhfDag ? (DAG)r->word : nullptr; }
DAG GetEvalhfResultArray(const EvalhfResult *r) { return r->flag == kEvalhfArray ? (DAG)r->word : nullptr; }

DAG RequireEvalhfResultArray(const EvalhfResult *r) {
  if (r->flag != kEvalhfArray || r->word == 0) KernelException(kMsgEvalhfNoArray);
  return (DAG)r->word;
}

double EvaluateHardwareReal(DAG x, _ThreadLocalData *state) {
  EvalhfResult r;
  EvaluateHardwareNode(x, &r, state);
  if (r.flag != kEvalhfNumber) KernelException(kMsgEvalhfNonNumeric);
  if (!IsEvalhfZeroPart(r.im)) KernelException(kMsgEvalhfRealExpected);
  // A purely imaginary zero (0.*I) has no real part: its real value is 0.
  return IsNilZeroPattern(r.re) ? 0.0 : r.re;
}

void EvaluateHardwareScalar(DAG x, EvalhfResult *result, _ThreadLocalData *state) {
  EvaluateHardwareNode(x, result, state);
  if (result->flag != kEvalhfNumber) KernelException(kMsgEvalhfNotScalar, x);
}

DAG EvaluateHardwareArray(DAG x, _ThreadLocalData *state) {
  EvalhfResult r;
  EvaluateHardwareNode(x, &r, state);
  return RequireEvalhfResultArray(&r);
}

DAG EvaluateHardwareNumberOrArray(DAG x, EvalhfResult *result, _ThreadLocalData *state) {
  EvaluateHardwareNode(x, result, state);
  if (result->flag == kEvalhfArray) return (DAG)result->word;
  if (result->flag != kEvalhfNumber) KernelException(kMsgEvalhfNonNumeric);
  return nullptr;
}

DAG ResolveEvalhfProcedure(DAG x, _ThreadLocalData *state) {
  DAG e = x;
  while (IsType(e, NAME)) {
    DAG v = EvalName(e, false, nullptr, state);
    if (v == e) break;
    e = v;
  }
  if (IsNode(e)) {
    switch (HeaderType(e[0])) {
      case PROC:
        return e;
      case LOCAL:
      case PARAM: {
        EvalhfResult r;
        EvaluateHardwareNode(e, &r, state);
        if (r.flag != kEvalhfDag || r.word == 0) KernelException(kMsgEvalhfNoProcedure);
        return (DAG)r.word;
      }
      case LEXICAL:
        KernelException(kMsgEvalhfLexical);
      default:
        break;
    }
  }
  KernelException(kMsgEvalhfUnknownFunction, x);
}
