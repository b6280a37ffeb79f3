// The leading or trailing coefficient of an expression in a list of
// variables under the lexicographic (0), graded lexicographic (1) or graded
// reverse lexicographic (-1) monomial order, with its monomial: products
// factor by factor, sums and SDPOLYs variable by variable after the graded
// orders have picked the homogeneous part of extreme total degree.
#include "builtins/builtin_cases.h"
#include "poly/coeff_messages.h"
#include "poly/poly.h"

namespace {

DAG VariableSequence(DAG variables) {
  if (IsType(variables, EXPSEQ)) return variables;
  return new2(DagTypeBits(EXPSEQ), variables);
}

DAG Reversed(DAG s) {
  Word n = DagLength(s) - 1;
  DAG r = NewExpseq(n);
  for (Word i = 1; i <= n; i++) DagOp(r, i) = DagOp(s, n + 1 - i);
  return r;
}

// The part of e of extreme total degree in the variables, found as the
// extreme coefficient in a marker T after every variable v became v*T.
DAG HomogeneousPart(DAG e, DAG variables, int highest, _ThreadLocalData *state) {
  if (IsType(e, SDPOLY)) e = SdpolyToSum(e);
  DAG t = NewPlaceholderName();
  Word n = DagLength(variables) - 1;
  DAG equations = NewExpseq(n);
  for (Word i = 1; i <= n; i++) {
    DAG v = DagOp(variables, i);
    DagOp(equations, i) = new3(DagTypeBits(EQUATION), v, MultiplyExpressions(v, t));
  }
  equations = Simplify(equations, 1, state);
  DAG marked = Simplify(Substitute(equations, e, 0, 0, 0), 1, state);
  return SignLcoeffTcoeff(marked, t, highest, 0, nullptr);
}

DAG VariableLoop(DAG e, DAG variables, int highest, DAG *monomial, _ThreadLocalData *state) {
  Word n = SeqCount(variables);
  DAG m = monomial != nullptr ? newl2(1, DagTypeBits(PROD)) : nullptr;
  for (Word i = 1; i <= n && IsNode(e) && DagType(e) > HFLOAT; i++) {
    DAG v = SeqAt(variables, i);
    DAG d = ExpressionDegree(e, v, highest);
    if (!IsInteger(d)) KernelException(kMsgInvalidLcoeffArgument);
    if (m != nullptr) m = Append3(m, v, d);
    e = Simplify(coeff(e, v, d), 1, state);
  }
  if (monomial != nullptr) *monomial = DagLength(m) == 1 ? ImmediateInt(1) : Simplify(m, 1, state);
  return e;
}

DAG ByFactors(DAG e, DAG variables, int highest, int order, DAG *monomial, _ThreadLocalData *state) {
  DAG first = ShallowCopyDag(e);
  first[0] &= ~kSimplifiedBit;
  DAG second = nullptr;
  if (monomial != nullptr) {
    second = ShallowCopyDag(e);
    second[0] &= ~kSimplifiedBit;
    if (IsType(e, SUM)) DagOp(second, 2) = ImmediateInt(1);
  }
  Word step = IsType(e, SUM) ? 3 : 2;
  for (Word i = 1; i < DagLength(e); i += step) {
    DAG m = nullptr;
    DagOp(first, i) = SignLcoeffTcoeff(DagOp(e, i), variables, highest, order, second != nullptr ? &m : nullptr);
    if (second != nullptr) DagOp(second, i) = m;
  }
  if (monomial != nullptr) *monomial = Simplify(second, 1, state);
  return Simplify(first, 1, state);
}

}  // namespace

DAG SignLcoeffTcoeff(DAG e, DAG variables, int highest, int order, DAG *monomial) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG one = ImmediateInt(1);
  if (FindInExpseq(variables, e) != 0) {
    if (monomial != nullptr) *monomial = e;
    return one;
  }
  if (monomial != nullptr) *monomial = one;
  if (IsImmediate(e)) return e;
  CheckStackDepth(state);
  switch (DagType(e)) {
    case NAME: case TABLEREF:
      return e;
    case DCOLON:
      return SignLcoeffTcoeff(DagOp(e, 1), variables, highest, order, monomial);
    case POLY: {
      DAG m = nullptr;
      DAG c = PolyLcoeffTcoeff(e, variables, highest, order, monomial != nullptr ? &m : nullptr);
      if (monomial != nullptr) *monomial = Simplify(m, 1, state);
      return Simplify(c, 1, state);
    }
    case PROD:
      return ByFactors(e, variables, highest, order, monomial, state);
    case SUM:
      if (DagLength(e) == 3) return ByFactors(e, variables, highest, order, monomial, state);
      [[fallthrough]];
    case SDPOLY: {
      DAG vs = VariableSequence(variables);
      if (DagLength(vs) >= 3 && (order == 1 || order == -1)) {
        e = HomogeneousPart(e, vs, highest, state);
        if (order == -1) {
          vs = Reversed(vs);
          highest = !highest;
        }
      }
      return VariableLoop(e, vs, highest, monomial, state);
    }
    default:
      if (HasAnySubexpr(e, VariableSequence(variables))) KernelException(kMsgInvalidLcoeffArgument);
      return e;
  }
}
