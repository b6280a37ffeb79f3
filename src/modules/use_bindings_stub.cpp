// Least forms of the `use` statement's binding services until modules exist:
// only explicit equations name = value are bound; a module operand is refused.
#include <algorithm>
#include <cstring>
#include <vector>

#include "eval/errors.h"
#include "modules/modules.h"

static const char kMsgInvalidUse[] = "invalid USE statement";
static const char kMsgNoBindings[] = "no bindings were specified or implied";
static const char kMsgNotModule[] = "`%1` is not a module or member";

DAG BuildBindingEquations(DAG bindings, int mode, Word simplifierMode) {
  (void)mode;
  (void)simplifierMode;
  if (!IsType(bindings, EXPSEQ)) KernelException(kMsgInvalidUse);
  if (DagLength(bindings) == 1) KernelException(kMsgNoBindings);
  DAG out = newl2(DagLength(bindings), DagTypeBits(EXPSEQ));
  for (Word i = 1; i < DagLength(bindings); i++) {
    DAG b = DagOp(bindings, i);
    if (!IsType(b, EQUATION) || !IsType(DagOp(b, 1), NAME)) KernelException(kMsgNotModule, b);
    DagOp(out, i) = b;
  }
  return out;
}

DAG MergeBindingLists(DAG current, DAG equations, int flag1, int flag2) {
  (void)flag1;
  (void)flag2;
  // The result is had before the vector takes the entries: nothing allocates
  // while they sit only there.
  Word room = (IsType(current, EXPSEQ) ? DagLength(current) - 1 : 0) + DagLength(equations) - 1;
  DAG out = newl2(room + 1, DagTypeBits(EXPSEQ));
  std::vector<DAG> all;
  if (IsType(current, EXPSEQ))
    for (Word i = 1; i < DagLength(current); i++) all.push_back(DagOp(current, i));
  for (Word i = 1; i < DagLength(equations); i++) {
    DAG e = DagOp(equations, i);
    const char *text = DagText(DagOp(e, 1));
    all.erase(std::remove_if(all.begin(), all.end(),
                             [&](DAG x) { return std::strcmp(DagText(DagOp(x, 1)), text) == 0; }),
              all.end());
    all.push_back(e);
  }
  std::stable_sort(all.begin(), all.end(),
                   [](DAG a, DAG b) { return std::strcmp(DagText(DagOp(a, 1)), DagText(DagOp(b, 1))) < 0; });
  for (size_t i = 0; i < all.size(); i++) DagOp(out, i + 1) = all[i];
  return ShrinkDag(out, room + 1, all.size() + 1);
}
