// What the call layouts and the special forms share: reading a call's
// arguments and giving a half-built box back to the plain call layout.
#pragma once

#include <cstring>

#include "typeset/typeset.h"

// A call node is {header, name, arguments} and one more word when it
// carries attributes.
inline bool CallHasNoAttributes(DAG call) { return DagLength(call) == 3; }
inline DAG CallArguments(DAG call) { return DagOp(call, 2); }
inline int64_t CallArgumentCount(DAG call) {
  DAG args = CallArguments(call);
  return IsType(args, EXPSEQ) ? int64_t(DagLength(args)) - 1 : 0;
}
// Argument i, 1-based.
inline DAG CallArgument(DAG call, int64_t i) { return DagOp(CallArguments(call), Word(i)); }
// The text of a call's name, or "" when the name is not a NAME.
inline const char *CallName(DAG call) { return IsType(DagOp(call, 1), NAME) ? DagText(DagOp(call, 1)) : ""; }
inline bool IsCallNamed(DAG x, const char *name) {
  return IsType(x, FUNCTION) && IsType(DagOp(x, 1), NAME) && strcmp(DagText(DagOp(x, 1)), name) == 0;
}

// A form that declines after laying some of its parts out hands the box on
// to the plain call layout as it found it: no slots, unmeasured, FUNCTION.
inline int DeclineForm(Box *box) {
  box->kind = FUNCTION;
  box->childCount = box->glyphCount = 0;
  box->children = box->glyphs = nullptr;
  box->width = box->height = -1;
  box->ascent = 0;
  return 0;
}
