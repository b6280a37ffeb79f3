// Fast appliers: the choice of a callback for a function, the appliers of the
// known operators and builtins (numbers combined by the numeric core, booleans
// without the evaluator), the general appliers that build and evaluate the
// call, and the selection-vector applier of select and remove.
#include "builtins/map/appliers.h"

#include <cstring>
#include <mutex>

#include "builtins/builtin_cases.h"
#include "builtins/map/applier_names.h"
#include "builtins/map/inline_appliers.h"
#include "rtable/rtable.h"

namespace {

const char kMsgExtraArgumentRequired[] = "extra argument required to apply `%1` predicate";

MapNames TheMapNames;
std::atomic<DAG> MapNamesTable{nullptr};
KOVRA_STATIC_ROOT(TheMapNames);
KOVRA_STATIC_ROOT(MapNamesTable);
std::mutex MapNamesMutex;

void InstallMapNames(MapNames &n) {
  n.minus = naminstall("-");
  n.abs = naminstall("abs");
  n.conjugate = naminstall("conjugate");
  n.lhs = naminstall("lhs");
  n.rhs = naminstall("rhs");
  n.min = naminstall("min");
  n.max = naminstall("max");
  n.notName = naminstall("not");
  n.nops = naminstall("nops");
  n.op = naminstall("op");
  n.has = naminstall("has");
  n.hastype = naminstall("hastype");
  n.type = naminstall("type");
  n.plus = naminstall("+");
  n.times = naminstall("*");
  n.divide = naminstall("/");
  n.power = naminstall("^");
  n.powerStars = naminstall("**");
  n.index = naminstall("?[]");
  n.andName = naminstall("and");
  n.orName = naminstall("or");
  n.xorName = naminstall("xor");
  n.unionName = naminstall("union");
  n.intersect = naminstall("intersect");
  n.member = naminstall("member");
  n.marker = naminstall(" $");
  n.trueName = naminstall("true");
  n.falseName = naminstall("false");
  n.FAIL = naminstall("FAIL");
  n.NULLName = naminstall("NULL");
  n.ifName = naminstall("if");
  n.ifelse = naminstall("ifelse");
  n.evalhf = naminstall("evalhf");
  n.indices = naminstall("indices");
  n.inplace = naminstall("inplace");
  n.flatten = naminstall("flatten");
  n.fold = naminstall("fold");
  n.reduce = naminstall("reduce");
  n.scan = naminstall("scan");
  n.tasksize = naminstall("tasksize");
  n.object = naminstall("object");
  n.map = naminstall("map");
  n.map2 = naminstall("map2");
  n.select = naminstall("select");
  n.remove = naminstall("remove");
  n.selectremove = naminstall("selectremove");
  n.whattype = naminstall("whattype");
  n.undefined = naminstall("undefined");
  n.floatName = naminstall("float");
  n.implies = naminstall("implies");
  n.less = naminstall("<");
  n.lessEqual = naminstall("<=");
  n.notEqual = naminstall("<>");
  n.greater = naminstall(">");
  n.greaterEqual = naminstall(">=");
  n.equal = naminstall("=");
  n.list = naminstall("list");
  n.tableName = naminstall("table");
  n.in = naminstall("in");
}

DAG True() { return MapFamilyNames().trueName; }
DAG False() { return MapFamilyNames().falseName; }
DAG Truth(bool b) { return b ? True() : False(); }

// ---------------------------------------------------------------------------
// Classification of operands
// ---------------------------------------------------------------------------

// A hardware float that is an infinity or a quiet NaN, except the one NaN whose
// bits are all ones apart from the sign.
bool IsSpecialHardwareFloat(DAG x) {
  uint64_t bits;
  std::memcpy(&bits, &x[1], sizeof bits);
  uint64_t magnitude = bits & ~(uint64_t(1) << 63);
  if (magnitude == ~(uint64_t(1) << 63)) return false;
  constexpr uint64_t kExponent = uint64_t(0x7ff) << 52;
  if ((magnitude & kExponent) != kExponent) return false;
  uint64_t mantissa = magnitude & ((uint64_t(1) << 52) - 1);
  return mantissa == 0 || (mantissa >> 51) != 0;
}

// A number the numeric core combines directly: no COMPLEX, no float infinity
// or undefined.
bool IsPlainNumber(DAG x) {
  if (IsImmediate(x)) return true;
  if (!IsNode(x)) return false;
  switch (HeaderType(x[0])) {
    case INTNEG: case INTPOS: case RATIONAL:
      return true;
    case FLOAT: {
      DAG exponent = DagOp(x, 2);
      return exponent != InfinityName() && exponent != UndefinedName();
    }
    case HFLOAT:
      return !IsSpecialHardwareFloat(x);
    default:
      return false;
  }
}

bool IsZeroBase(DAG x) {
  if (x == ImmediateInt(0)) return true;
  if (IsType(x, FLOAT)) return DagOp(x, 1) == ImmediateInt(0);
  if (IsType(x, HFLOAT)) return HFloatValue(x) == 0.0;
  return false;
}

// A built sum, product or power of algebraic operands is only simplified;
// otherwise it is evaluated first, so that containers get the evaluator's
// elementwise rules.
DAG FinishBuilt(DAG node, DAG x, DAG y, _ThreadLocalData *state) {
  if (IsAlgebraicNode(x) && (y == nullptr || IsAlgebraicNode(y))) return Simplify(node, 1, state);
  return Simplify(eval(node, nullptr, state), 1, state);
}

DAG Sequence1(DAG x) { return new2(DagTypeBits(EXPSEQ), x); }
DAG Sequence2(DAG x, DAG y) { return new3(DagTypeBits(EXPSEQ), x, y); }

// ---------------------------------------------------------------------------
// General appliers
// ---------------------------------------------------------------------------

DAG ApplyCall(DAG function, DAG arguments, _ThreadLocalData *state) {
  arguments = Simplify(arguments, 1, state);
  DAG value = ApplyFunction(newFUNCTION(function, arguments), false, state);
  return Simplify(value, 1, state);
}

DAG ApplyNothing(DAG, DAG, _ThreadLocalData *) { return EmptyExpseq; }
DAG ApplyNothing2(DAG, DAG, DAG, _ThreadLocalData *) { return EmptyExpseq; }

// ---------------------------------------------------------------------------
// One-argument appliers
// ---------------------------------------------------------------------------

DAG ApplyNegate(DAG, DAG x, _ThreadLocalData *state) {
  if (IsPlainNumber(x)) return NegateNumber(x);
  return FinishBuilt(new3(DagTypeBits(SUM), x, ImmediateInt(-1)), x, nullptr, state);
}

DAG ApplyAbs(DAG function, DAG x, _ThreadLocalData *state) {
  return Simplify(AbsBuiltin(Sequence1(x), function, state), 1, state);
}

DAG ApplyConjugate(DAG, DAG x, _ThreadLocalData *state) { return Simplify(conjugate(x), 1, state); }

DAG ApplyLhs(DAG function, DAG x, _ThreadLocalData *state) {
  DAG side = RelationOperand(x, 0);
  return side != nullptr ? side : ApplyUnaryGeneral(function, x, state);
}

DAG ApplyRhs(DAG function, DAG x, _ThreadLocalData *state) {
  DAG side = RelationOperand(x, 1);
  return side != nullptr ? side : ApplyUnaryGeneral(function, x, state);
}

DAG ApplyMinOf(DAG, DAG x, _ThreadLocalData *state) {
  return Simplify(CompareMinMax(Sequence1(x), 2, -1, false, true, state), 1, state);
}

DAG ApplyMaxOf(DAG, DAG x, _ThreadLocalData *state) {
  return Simplify(CompareMinMax(Sequence1(x), 2, 1, false, true, state), 1, state);
}

DAG ApplyNot(DAG, DAG x, _ThreadLocalData *state) {
  const MapNames &n = MapFamilyNames();
  if (x == n.falseName) return n.trueName;
  if (x == n.trueName) return n.falseName;
  if (x == n.FAIL) return n.FAIL;
  return Simplify(EvalBooleanDefault(new2(DagTypeBits(NOT), x), state), 1, state);
}

DAG ApplyNops(DAG, DAG x, _ThreadLocalData *) { return Newint(nops(x)); }

DAG ApplyOpAll(DAG, DAG x, _ThreadLocalData *state) {
  int64_t n = nops(x);
  return Simplify(GetOperandRange(1, n, n, x), 1, state);
}

// ---------------------------------------------------------------------------
// Two-argument appliers
// ---------------------------------------------------------------------------

DAG ApplyAdd(DAG, DAG x, DAG y, _ThreadLocalData *state) {
  if (IsPlainNumber(x) && IsPlainNumber(y)) return AddNumbers(x, y, state);
  return FinishBuilt(new5(DagTypeBits(SUM), x, ImmediateInt(1), y, ImmediateInt(1)), x, y, state);
}

DAG ApplySubtract(DAG, DAG x, DAG y, _ThreadLocalData *state) {
  if (IsPlainNumber(x) && IsPlainNumber(y)) return AddNumbers(x, NegateNumber(y), state);
  return FinishBuilt(new5(DagTypeBits(SUM), x, ImmediateInt(1), y, ImmediateInt(-1)), x, y, state);
}

DAG ApplyMultiply(DAG, DAG x, DAG y, _ThreadLocalData *state) {
  bool px = IsPlainNumber(x), py = IsPlainNumber(y);
  if (px && py) return MultiplyNumbers(x, y, state);
  if (px) return Simplify(new3(DagTypeBits(SUM), y, x), 1, state);
  if (py) return Simplify(new3(DagTypeBits(SUM), x, y), 1, state);
  return FinishBuilt(new5(DagTypeBits(PROD), x, ImmediateInt(1), y, ImmediateInt(1)), x, y, state);
}

DAG ApplyDivide(DAG, DAG x, DAG y, _ThreadLocalData *state) {
  if (IsPlainNumber(x) && IsPlainNumber(y)) {
    if (y == ImmediateInt(0)) {
      DAG v = SignalNumericEvent(kNumericDivisionByZero, MapFamilyNames().power, y, ImmediateInt(-1), InfinityName(),
                                 0);
      return Simplify(new5(DagTypeBits(PROD), x, ImmediateInt(1), v, ImmediateInt(1)), 1, state);
    }
    return MultiplyNumbers(x, PowerNumberByWord(y, -1), state);
  }
  return FinishBuilt(new5(DagTypeBits(PROD), x, ImmediateInt(1), y, ImmediateInt(-1)), x, y, state);
}

DAG ApplyPower(DAG, DAG x, DAG y, _ThreadLocalData *state) {
  if (IsImmediate(y) && IsPlainNumber(x) && !IsZeroBase(x)) return PowerNumberByWord(x, ImmediateValue(y));
  return FinishBuilt(new3(DagTypeBits(POWER), x, y), x, y, state);
}

DAG BooleanValue(DAG x, _ThreadLocalData *state) { return Simplify(EvalBooleanDefault(x, state), 1, state); }

DAG ApplyAnd(DAG, DAG x, DAG y, _ThreadLocalData *state) {
  const MapNames &n = MapFamilyNames();
  if (x == n.falseName || y == n.falseName) return n.falseName;
  if (x == n.trueName) return BooleanValue(y, state);
  if (y == n.trueName) return BooleanValue(x, state);
  return BooleanValue(new3(DagTypeBits(AND), x, y), state);
}

DAG ApplyOr(DAG, DAG x, DAG y, _ThreadLocalData *state) {
  const MapNames &n = MapFamilyNames();
  if (x == n.trueName || y == n.trueName) return n.trueName;
  if (x == n.falseName) return BooleanValue(y, state);
  if (y == n.falseName) return BooleanValue(x, state);
  return BooleanValue(new3(DagTypeBits(OR), x, y), state);
}

DAG ApplyXor(DAG, DAG x, DAG y, _ThreadLocalData *state) {
  const MapNames &n = MapFamilyNames();
  if (x == n.falseName) return BooleanValue(y, state);
  if (y == n.falseName) return BooleanValue(x, state);
  if (x == n.trueName && y == n.trueName) return n.falseName;
  if (x == n.trueName) return BooleanValue(new2(DagTypeBits(NOT), y), state);
  if (y == n.trueName) return BooleanValue(new2(DagTypeBits(NOT), x), state);
  return BooleanValue(new3(DagTypeBits(XOR), x, y), state);
}

int CompareStrings(DAG x, DAG y) {
  return std::strcmp(DagText(x), DagText(y));  // bytewise, unsigned on every platform's strcmp
}

DAG ApplyMin(DAG, DAG x, DAG y, _ThreadLocalData *state) {
  if (IsPlainNumber(x) && IsPlainNumber(y)) return CompareNumbers(x, y, 0) < 0 ? x : y;
  if (IsType(x, STRING) && IsType(y, STRING)) return CompareStrings(x, y) < 0 ? x : y;
  return Simplify(CompareMinMax(Sequence2(x, y), 3, -1, false, true, state), 1, state);
}

DAG ApplyMax(DAG, DAG x, DAG y, _ThreadLocalData *state) {
  if (IsPlainNumber(x) && IsPlainNumber(y)) return CompareNumbers(x, y, 0) <= 0 ? y : x;
  if (IsType(x, STRING) && IsType(y, STRING)) return CompareStrings(x, y) <= 0 ? y : x;
  return Simplify(CompareMinMax(Sequence2(x, y), 3, 1, false, true, state), 1, state);
}

DAG ApplyUnion(DAG function, DAG x, DAG y, _ThreadLocalData *state) {
  if (IsType(x, SET) && IsType(y, SET)) return Simplify(SetUnion(x, y), 1, state);
  return Simplify(UnionBuiltin(nullptr, Sequence2(x, y), function, state), 1, state);
}

DAG ApplyIntersect(DAG function, DAG x, DAG y, _ThreadLocalData *state) {
  if (IsType(x, SET) && IsType(y, SET)) return Simplify(SetIntersect(x, y), 1, state);
  return Simplify(IntersectBuiltin(nullptr, Sequence2(x, y), function, state), 1, state);
}

DAG ApplyMember(DAG function, DAG x, DAG y, _ThreadLocalData *state) {
  return MemberBuiltin(Sequence2(x, y), function, state) == True() ? True() : False();
}

DAG ApplyHas(DAG, DAG x, DAG y, _ThreadLocalData *) {
  if (IsType(y, LIST) || IsType(y, SET)) return Truth(HasAnySubexpr(x, DagOp(y, 1)));
  return Truth(HasSubexpr(x, y));
}

DAG ApplyHasType(DAG, DAG x, DAG y, _ThreadLocalData *) {
  if (y == MapFamilyNames().floatName) return Truth(HasFloat(x));
  if (DagTypeId type = MapTypeNameToDagType(y)) return Truth(HasDagType(x, type));
  return Truth(HasTypeOperand(x, y));
}

DAG ApplyOpAt(DAG function, DAG x, DAG y, _ThreadLocalData *state) {
  if (!IsImmediate(x)) return ApplyBinaryGeneral(function, x, y, state);
  int64_t i = ImmediateValue(x);
  return Simplify(GetOperandRange(i, i, nops(y), y), 1, state);
}

// x[y...]: y must be a list of the selectors.
DAG ApplyIndex(DAG function, DAG x, DAG y, _ThreadLocalData *state) {
  if (!IsType(y, LIST)) RaiseArgumentTypeError(function, 2, "index", MapFamilyNames().list, y);
  DAG q = DagOp(y, 1);
  bool single = DagLength(q) == 2 && IsImmediate(DagOp(q, 1));
  int64_t i = single ? ImmediateValue(DagOp(q, 1)) : 0;
  if (IsType(x, STRING) && single) {
    int64_t length = int64_t(std::strlen(DagText(x)));
    if (i >= 1 && i <= length) return InstallCharString((unsigned char)DagText(x)[i - 1]);
  }
  if ((IsType(x, LIST) || IsType(x, SET)) && single) x = DagOp(x, 1);
  if (IsType(x, EXPSEQ) && single && i >= 1 && i < int64_t(DagLength(x))) return DagOp(x, Word(i));
  if (IsType(x, RTABLE)) return Simplify(IndexRtable(x, q), 1, state);
  DAG indexed = Simplify(new3(DagTypeBits(TABLEREF), x, q), 1, state);
  return Simplify(EvalIndexedName(indexed, nullptr, false, true, state), 1, state);
}

// The next entry of a selection vector: y is [c, b] or [c, b, s] with c the
// name holding the 1-based position of the next entry, b the vector, s a name
// holding a count of elements still to reject.
DAG ApplySelectionVector(DAG, DAG, DAG y, _ThreadLocalData *) {
  DAG parts = DagOp(y, 1);
  Word n = DagLength(parts) - 1;
  DAG counter = DagOp(parts, 1), vector = DagOp(parts, 2);
  DAG skip = n >= 3 ? DagOp(parts, 3) : nullptr;
  auto valueOf = [](DAG name) { return (name[0] & kNameThreadLocalBit) ? GetNameValue(name) : DagOp(name, 1); };
  auto store = [](DAG name, DAG v) {
    if (name[0] & kNameThreadLocalBit) SetThreadLocalValue(name, v);
    else DagOp(name, 1) = v;
  };
  if (skip != nullptr) {
    DAG v = valueOf(skip);
    if (IsImmediate(v) && ImmediateValue(v) < -1) {
      store(skip, ImmediateInt(ImmediateValue(v) + 1));
      return False();
    }
  }
  int64_t i = IntegerValue(valueOf(counter));
  DAG answer = False();
  if (IsType(vector, LIST)) {
    DAG elements = DagOp(vector, 1);
    if (i >= 1 && i < int64_t(DagLength(elements))) {
      answer = DagOp(elements, Word(i));
      store(counter, ImmediateInt(i + 1));
    }
  } else if (IsType(vector, RTABLE)) {
    if (i >= 1) {
      DAG element = IndexRtable(vector, Sequence1(ImmediateInt(i)));
      if (element != nullptr) {
        answer = element;
        store(counter, ImmediateInt(i + 1));
      }
    }
  }
  if (skip != nullptr && IsImmediate(answer) && ImmediateValue(answer) < 0) {
    store(skip, answer);
    answer = False();
  }
  return answer;
}

[[noreturn]] void ExtraArgumentRequired(DAG function) { KernelException(kMsgExtraArgumentRequired, function); }

// The one-argument applier of a known NAME, or null.
UnaryApplier NamedUnaryApplier(DAG f) {
  const MapNames &n = MapFamilyNames();
  switch (DagText(f)[0]) {
    case '-': if (f == n.minus) return ApplyNegate; break;
    case 'a': if (f == n.abs) return ApplyAbs; break;
    case 'c': if (f == n.conjugate) return ApplyConjugate; break;
    case 'l': if (f == n.lhs) return ApplyLhs; break;
    case 'r': if (f == n.rhs) return ApplyRhs; break;
    case 'm':
      if (f == n.min) return ApplyMinOf;
      if (f == n.max) return ApplyMaxOf;
      break;
    case 'n':
      if (f == n.notName) return ApplyNot;
      if (f == n.nops) return ApplyNops;
      break;
    case 'o': if (f == n.op) return ApplyOpAll; break;
    case 'h': if (f == n.has || f == n.hastype) ExtraArgumentRequired(f); break;
    case 't': if (f == n.type) ExtraArgumentRequired(f); break;
    default: break;
  }
  return nullptr;
}

BinaryApplier NamedBinaryApplier(DAG f) {
  const MapNames &n = MapFamilyNames();
  switch (DagText(f)[0]) {
    case ' ': if (f == n.marker) return ApplySelectionVector; break;
    case '+': if (f == n.plus) return ApplyAdd; break;
    case '-': if (f == n.minus) return ApplySubtract; break;
    case '*':
      if (f == n.times) return ApplyMultiply;
      if (f == n.powerStars) return ApplyPower;
      break;
    case '/': if (f == n.divide) return ApplyDivide; break;
    case '^': if (f == n.power) return ApplyPower; break;
    case '?': if (f == n.index) return ApplyIndex; break;
    case 'a': if (f == n.andName) return ApplyAnd; break;
    case 'o':
      if (f == n.orName) return ApplyOr;
      if (f == n.op) return ApplyOpAt;
      break;
    case 'x': if (f == n.xorName) return ApplyXor; break;
    case 'm':
      if (f == n.min) return ApplyMin;
      if (f == n.max) return ApplyMax;
      if (f == n.member) return ApplyMember;
      break;
    case 'u': if (f == n.unionName) return ApplyUnion; break;
    case 'i': if (f == n.intersect) return ApplyIntersect; break;
    case 't': if (f == n.type) return ApplyType; break;
    case 'h':
      if (f == n.has) return ApplyHas;
      if (f == n.hastype) return ApplyHasType;
      break;
    default: break;
  }
  return nullptr;
}

UnaryApplier ChooseUnary(DAG function, bool generalAllowed) {
  if (DAG p = FindInlinableProc(function, 1)) return IsEmptyInlineBody(p) ? ApplyNothing : ApplyUnaryInline;
  if (!IsType(function, NAME)) {
    if (function == EmptyExpseq) return ApplyNothing;
    return generalAllowed ? ApplyUnaryGeneral : nullptr;
  }
  if (UnaryApplier a = NamedUnaryApplier(function)) return a;
  return generalAllowed ? ApplyUnaryGeneral : nullptr;
}

BinaryApplier ChooseBinary(DAG function, bool generalAllowed) {
  if (DAG p = FindInlinableProc(function, 2)) return IsEmptyInlineBody(p) ? ApplyNothing2 : ApplyBinaryInline;
  if (!IsType(function, NAME)) {
    if (function == EmptyExpseq) return ApplyNothing2;
    return generalAllowed ? ApplyBinaryGeneral : nullptr;
  }
  if (BinaryApplier a = NamedBinaryApplier(function)) return a;
  return generalAllowed ? ApplyBinaryGeneral : nullptr;
}

DAG Simplified(DAG x, _ThreadLocalData *state) {
  return IsNode(x) && !IsSimplified(x) ? Simplify(x, 1, state) : x;
}

}  // namespace

const MapNames &MapFamilyNames() {
  DAG table = NameTable;
  if (MapNamesTable.load(std::memory_order_acquire) == table) return TheMapNames;
  std::lock_guard<std::mutex> lock(MapNamesMutex);
  if (MapNamesTable.load(std::memory_order_relaxed) != table) {
    InstallMapNames(TheMapNames);
    MapNamesTable.store(table, std::memory_order_release);
  }
  return TheMapNames;
}

DAG SelectionVectorMarker() { return MapFamilyNames().marker; }

DAG ApplyUnaryGeneral(DAG function, DAG value, _ThreadLocalData *state) {
  return ApplyCall(function, Sequence1(value), state);
}

DAG ApplyBinaryGeneral(DAG function, DAG first, DAG second, _ThreadLocalData *state) {
  return ApplyCall(function, Sequence2(first, second), state);
}

DAG ApplyType(DAG, DAG value, DAG type, _ThreadLocalData *state) {
  // The type checker's pattern count, -1 while no typematch collects
  // bindings: a type test applied here binds nothing, and the count of an
  // enclosing typematch comes back however the test ends.
  struct PatternCountOff {
    _ThreadLocalData *state;
    int64_t saved;
    explicit PatternCountOff(_ThreadLocalData *s) : state(s), saved(s->typeStackDepth) { s->typeStackDepth = -1; }
    ~PatternCountOff() { state->typeStackDepth = saved; }
  } off(state);
  return Truth(CheckType(value, type) != 0);
}

UnaryApplier SelectUnaryApplier(DAG function) { return ChooseUnary(function, true); }
BinaryApplier SelectBinaryApplier(DAG function) { return ChooseBinary(function, true); }
UnaryApplier SelectFastUnaryApplier(DAG function) { return ChooseUnary(function, false); }
BinaryApplier SelectFastBinaryApplier(DAG function) { return ChooseBinary(function, false); }

DAG ApplyUnary(DAG function, DAG value, _ThreadLocalData *state) {
  UnaryApplier applier = SelectUnaryApplier(function);
  return applier(function, Simplified(value, state), state);
}

DAG ApplyBinary(DAG function, DAG first, DAG second, _ThreadLocalData *state) {
  BinaryApplier applier = SelectBinaryApplier(function);
  return applier(function, Simplified(first, state), Simplified(second, state), state);
}

void ClearApplierScratch(_ThreadLocalData *state) {
  std::memset(state->applierScratch, 0, sizeof state->applierScratch);
}
