// Relations inside sums and products, in their least form until the evaluator
// exists: the scan and the hand-over to the library are as they will be, but
// the retyped copy is passed on without being evaluated first.
#include "eval/eval.h"
#include "library/library.h"

constexpr Word kNoRelationInsideBit = HeaderBit(41);

static bool IsRelation(DAG x) {
  if (!IsNode(x)) return false;
  DagTypeId t = HeaderType(x[0]);
  return t == EQUATION || t == INEQUAT || t == LESSEQ || t == LESSTHAN;
}

DAG SimplifyRelationArithmetic(DAG s) {
  if (s[0] & kNoRelationInsideBit) return s;
  for (Word i = 1; i < DagLength(s); i += 2)
    if (IsRelation(DagOp(s, i))) {
      DAG args = ShallowCopyDag(s);
      args[0] = (args[0] & ~kTypeMask) | DagTypeBits(EXPSEQ);
      const char *routine = IsType(s, SUM) ? "relopsum" : "reloprod";
      return CallLibraryProc(routine, nullptr, "simpl/", args, "simplify");
    }
  s[0] |= kNoRelationInsideBit;
  return s;
}
