// The canonical form of the logical operators AND, OR, XOR, IMPLIES and NOT:
// only the literal truth values true, false and FAIL are folded, operands are
// never reordered, and the one rewrite besides folding is De Morgan's.
#include "eval/errors.h"
#include "simplify/simplify.h"
#include "store/shared_copy.h"

static const char kSimplifyBooleanName[] = "simplbool";

namespace {

// The three truth values, looked up on first use and again after a restart
// has cleared them.
struct TruthValues {
  DAG yes, no, fail;
};
TruthValues TheTruthValues;
KOVRA_STATIC_ROOT(TheTruthValues);

// They are answered as results, so they are taken in their shared form; the
// last one is stored last, so a thread that finds it set reads all three.
const TruthValues &CurrentTruthValues(_ThreadLocalData *state) {
  TruthValues &values = TheTruthValues;
  if (__atomic_load_n(&values.fail, __ATOMIC_ACQUIRE) == nullptr) {
    values.yes = Simplify(naminstall("true"), 1, state);
    values.no = Simplify(naminstall("false"), 1, state);
    __atomic_store_n(&values.fail, Simplify(naminstall("FAIL"), 1, state), __ATOMIC_RELEASE);
  }
  return values;
}

bool IsBooleanOperator(DAG x) {
  switch (HeaderType(x[0])) {
    case AND: case NOT: case OR: case XOR: case IMPLIES: return true;
    default: return false;
  }
}

// Nested operators are reduced here directly; everything else by the driver.
DAG SimplifyOperand(DAG x, Word mode, _ThreadLocalData *state) {
  if (!IsNode(x) || IsSimplified(x)) return x;
  if (!IsBooleanOperator(x)) return Simplify(x, mode, state);
  // A node that several parents may share is never rewritten in place.
  if ((x[0] & kCopyBeforeSimplifyBit) && state->ProcedureContext == nullptr) x = ShallowCopyDag(x);
  CheckStackDepth(state);
  return SimplifyBoolean(x, mode, state);
}

// The kept operator node made the shared copy, unless an operand is not shared
// itself (then the node stays the caller's, as the driver leaves such nodes).
DAG EnterOperator(DAG x) {
  Word n = DagLength(x);
  Word bits = kSimplifiedBit;
  for (Word i = 1; i < n; i++) {
    DAG operand = DagOp(x, i);
    if (!IsNode(operand)) continue;
    if (!IsSimplified(operand)) {
      if (operand[0] & kCopyBeforeSimplifyBit) x[0] |= kCopyBeforeSimplifyBit;
      return x;
    }
    if (operand[0] & kContainsMutableBit) bits |= kContainsMutableBit;
  }
  return EnterSharedCopy(x, bits, 0);
}

DAG NewNot(DAG operand) { return new2(DagTypeBits(NOT), operand); }

}  // namespace

DAG SimplifyBoolean(DAG x, Word mode, _ThreadLocalData *state) {
  const TruthValues &tv = CurrentTruthValues(state);
  // A rule that builds a new operator node starts the reduction again on it.
  for (;;) {
    DagTypeId type = HeaderType(x[0]);
    if (type == NOT) {
      DAG y = SimplifyOperand(DagOp(x, 1), mode, state);
      DagOp(x, 1) = y;
      if (y == tv.yes) return tv.no;
      if (y == tv.no) return tv.yes;
      if (y == tv.fail) return tv.fail;
      if (IsType(y, NOT)) return DagOp(y, 1);
      return EnterOperator(x);
    }
    if (type != AND && type != OR && type != XOR && type != IMPLIES) notimpl(kSimplifyBooleanName);

    // XOR needs both operands; the others may stop at the first.
    DAG a = SimplifyOperand(DagOp(x, 1), mode, state);
    DagOp(x, 1) = a;
    if (type == AND && a == tv.no) return tv.no;
    if (type == OR && a == tv.yes) return tv.yes;
    if (type == IMPLIES && a == tv.no) return tv.yes;
    DAG b = SimplifyOperand(DagOp(x, 2), mode, state);
    DagOp(x, 2) = b;
    bool bothNegated = IsType(a, NOT) && IsType(b, NOT);

    switch (type) {
      case AND:
        if (b == a) return a;
        if (bothNegated) {
          x = NewNot(new3(DagTypeBits(OR), DagOp(a, 1), DagOp(b, 1)));
          continue;
        }
        if (a == tv.yes) return b;
        if (b == tv.yes) return a;
        if (b == tv.no) return tv.no;
        return EnterOperator(x);
      case OR:
        if (b == a) return a;
        if (bothNegated) {
          x = NewNot(new3(DagTypeBits(AND), DagOp(a, 1), DagOp(b, 1)));
          continue;
        }
        if (a == tv.no) return b;
        if (b == tv.yes) return tv.yes;
        if (b == tv.no) return a;
        return EnterOperator(x);
      case XOR:
        if (bothNegated) {
          x = new3(DagTypeBits(XOR), DagOp(a, 1), DagOp(b, 1));
          continue;
        }
        if (a == tv.no) return b;
        if (a == tv.fail || b == tv.fail) return tv.fail;
        if (b == tv.no) return a;
        if (b == tv.yes) {
          x = NewNot(a);
          continue;
        }
        if (a == tv.yes) {
          x = NewNot(b);
          continue;
        }
        return EnterOperator(x);
      default:  // IMPLIES
        if (b == tv.yes) return tv.yes;
        if (a == tv.yes) return b;
        if (b == tv.no) {
          x = NewNot(a);
          continue;
        }
        if (a == tv.fail && b == tv.fail) return tv.fail;
        return EnterOperator(x);
    }
  }
}
