// The simplifier's entry points in their least form: until canonical forms
// and the simplification table exist, an expression is its own shared copy.
#include "simplify/simplify.h"

#include <cstring>

DAG Simplify(DAG x, int flag, _ThreadLocalData *state) {
  (void)flag;
  (void)state;
  return x;
}

DAG SimplifyInScope(DAG x, Word scope, int mode, _ThreadLocalData *state) {
  Word saved = state->simplifierScope;
  state->simplifierScope = scope;
  DAG result = Simplify(x, mode, state);
  state->simplifierScope = saved;
  return result;
}

// Structural equality, word for word below the header's length and type.
int DagsEqual(DAG a, DAG b, _ThreadLocalData *state) {
  if (a == b) return 1;
  if (!IsNode(a) || !IsNode(b)) return 0;
  if ((a[0] & (kLengthMask | kTypeMask)) != (b[0] & (kLengthMask | kTypeMask))) return 0;
  Word n = DagLength(a);
  DagTypeId t = HeaderType(a[0]);
  if (t == NAME || t == HASHTAB || t == RTABLE) return 0;  // identities
  if (t == STRING) return strcmp(DagText(a), DagText(b)) == 0;
  for (Word i = 1; i < n; i++)
    if (a[i] != b[i] && !DagsEqual((DAG)a[i], (DAG)b[i], state)) return 0;
  return 1;
}

void InitSimplifierState(_ThreadLocalData *state) {
  state->simplifierScope = 0;
  state->simplifierNodes[0] = state->simplifierNodes[1] = nullptr;
  state->simplifierAttributes = EmptyExpseq;
  state->simplifierHeld[0] = state->simplifierHeld[1] = nullptr;
}
