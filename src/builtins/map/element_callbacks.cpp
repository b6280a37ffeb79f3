// Element callbacks: the nine shapes in which map applies its function to an
// element and its extra arguments, the callbacks of map, select and remove,
// and the rule that turns a predicate's answer into true or false.
#include "builtins/builtin_cases.h"
#include "builtins/map/applier_names.h"
#include "builtins/map/appliers.h"

namespace {

const char kMsgPredicateAnswer[] = "predicate in `%1` must return true, false, or FAIL, but returned %2";
const char kMsgSelectionVectorEntry[] =
    "selection vector in `%1` must contain true, false, FAIL, 0, or 1, but encountered %2";

// The method named like the function of an object among the given values;
// member and type always apply themselves.
DAG ObjectOverride(DAG function, DAG x, DAG extra) {
  if (!IsType(function, NAME)) return nullptr;
  bool objects = IsType(x, MODULE) || (extra != nullptr && IsType(extra, MODULE));
  if (!objects) return nullptr;
  const MapNames &n = MapFamilyNames();
  if (function == n.member || function == n.type) return nullptr;
  if (IsType(x, MODULE))
    if (DAG method = ObjectMethod(x, DagText(function))) return method;
  if (extra != nullptr && IsType(extra, MODULE))
    if (DAG method = ObjectMethod(extra, DagText(function))) return method;
  return nullptr;
}

Word CountOf(DAG extras) {
  if (extras == nullptr) return 0;
  return IsType(extras, EXPSEQ) ? DagLength(extras) - 1 : 1;
}
DAG ExtraAt(DAG extras, Word i) { return IsType(extras, EXPSEQ) ? DagOp(extras, i) : extras; }

// before..., x, after... as an expression sequence.
DAG ArgumentsAround(DAG x, DAG after, DAG before) {
  Word nb = CountOf(before), na = CountOf(after);
  DAG s = NewExpseq(nb + 1 + na);
  for (Word i = 1; i <= nb; i++) DagOp(s, i) = ExtraAt(before, i);
  DagOp(s, nb + 1) = x;
  for (Word i = 1; i <= na; i++) DagOp(s, nb + 1 + i) = ExtraAt(after, i);
  return s;
}

DAG CallMethod(DAG method, DAG x, DAG after, DAG before, _ThreadLocalData *state) {
  return Simplify(CallProcedureSeq(method, Simplify(ArgumentsAround(x, after, before), 1, state)), 1, state);
}

DAG ApplyAround(DAG x, DAG f, DAG after, DAG before, _ThreadLocalData *state) {
  if (DAG method = ObjectOverride(f, x, nullptr)) return CallMethod(method, x, after, before, state);
  DAG arguments = Simplify(ArgumentsAround(x, after, before), 1, state);
  return Simplify(ApplyFunction(newFUNCTION(f, arguments), false, state), 1, state);
}

DAG ApplyX(DAG x, DAG f, DAG after, DAG before, _ThreadLocalData *state) {
  if (DAG method = ObjectOverride(f, x, nullptr)) return CallMethod(method, x, after, before, state);
  return ApplyUnary(f, x, state);
}

DAG ApplyXA(DAG x, DAG f, DAG after, DAG before, _ThreadLocalData *state) {
  DAG a = ExtraAt(after, 1);
  if (DAG method = ObjectOverride(f, x, a)) return CallMethod(method, x, after, before, state);
  return ApplyBinary(f, x, a, state);
}

DAG ApplyBX(DAG x, DAG f, DAG after, DAG before, _ThreadLocalData *state) {
  DAG b = ExtraAt(before, 1);
  if (DAG method = ObjectOverride(f, x, b)) return CallMethod(method, x, after, before, state);
  return ApplyBinary(f, b, x, state);
}

bool IsDecidedByBooleanEvaluation(DAG answer) {
  if (IsBooleanExpression(answer) || IsType(answer, DCOLON)) return true;
  return IsType(answer, FUNCTION) && DagOp(answer, 1) == MapFamilyNames().in;
}

}  // namespace

int ExtraArgumentClass(DAG extras) {
  Word n = CountOf(extras);
  return n >= 2 ? 2 : int(n);
}

const ElementCallback ApplyWithExtras[9] = {
    ApplyX,  ApplyXA,     ApplyAround,  // no before-arguments
    ApplyBX, ApplyAround, ApplyAround,  // one
    ApplyAround, ApplyAround, ApplyAround,  // several
};

DAG MapElementCallback(DAG x, DAG f, DAG after, DAG before, _ThreadLocalData *state) {
  return ApplyWithExtras[ApplyWithExtrasIndex(after, before)](x, f, after, before, state);
}

bool PredicateToTruth(DAG answer, DAG predicate, int code, _ThreadLocalData *state) {
  const MapNames &n = MapFamilyNames();
  bool vector = predicate == n.marker;
  if (vector) {
    if (answer == ImmediateInt(0)) return false;
    if (answer == ImmediateInt(1)) return true;
  }
  if (answer != n.trueName && answer != n.falseName && answer != n.FAIL) {
    // Relations, logical operators, type tests and memberships are decided
    // by boolean evaluation; any other answer (a number, a name, a call) is
    // no truth value.
    if (IsDecidedByBooleanEvaluation(answer)) answer = EvalBooleanFailStops(answer, state);
    if (answer != n.trueName && answer != n.falseName && answer != n.FAIL) {
      DAG builtin = BuiltinCodeToName(code);
      KernelException(vector ? kMsgSelectionVectorEntry : kMsgPredicateAnswer, builtin, answer);
    }
  }
  return answer == n.trueName;
}

int TestPredicate(DAG x, DAG predicate, DAG after, DAG before, int code, _ThreadLocalData *state) {
  DAG answer = ApplyWithExtras[ApplyWithExtrasIndex(after, before)](x, predicate, after, before, state);
  return PredicateToTruth(answer, predicate, code, state) ? 1 : 0;
}

DAG SelectElementCallback(DAG x, DAG f, DAG after, DAG before, _ThreadLocalData *state) {
  return TestPredicate(x, f, after, before, 433, state) ? x : EmptyExpseq;
}

DAG RemoveElementCallback(DAG x, DAG f, DAG after, DAG before, _ThreadLocalData *state) {
  return TestPredicate(x, f, after, before, 411, state) ? EmptyExpseq : x;
}
