// Private to the plot folder: reading the arguments of plot elements (an
// element's argument sequence, or the whole operand of an indexed head, which
// counts as one argument) and the kinds of values the elements accept.
#pragma once

#include <cstring>

#include "plot/plot.h"

// The number of arguments of an element. The empty sequence has none; a
// value that is not a sequence (the whole operand passed for an indexed head,
// a single name used as a font family) is one argument.
inline int64_t PlotArgCount(DAG arguments) {
  if (arguments == nullptr) return 0;
  if (IsType(arguments, EXPSEQ)) return int64_t(DagLength(arguments)) - 1;
  return 1;
}
// Argument i, 1-based, i <= PlotArgCount.
inline DAG PlotArg(DAG arguments, int64_t i) {
  return IsType(arguments, EXPSEQ) ? DagOp(arguments, Word(i)) : arguments;
}

// An integer, rational, software or hardware float.
inline bool IsPlotNumber(DAG x) { return x != nullptr && (IsImmediate(x) || DagType(x) <= HFLOAT); }
inline bool IsPlotText(DAG x) { return IsType(x, NAME) || IsType(x, STRING); }
inline bool IsPlotName(DAG x, const char *text) { return IsType(x, NAME) && strcmp(DagText(x), text) == 0; }
// A call whose head is the NAME text.
inline bool IsPlotCallOf(DAG x, const char *text) { return IsType(x, FUNCTION) && IsPlotName(DagOp(x, 1), text); }
inline DAG PlotCallArguments(DAG call) { return DagOp(call, 2); }

// One operand of a PLOT or PLOT3D structure, routed through the element table
// as ConvertPlot routes it.
void ConvertPlotOperand(PlotRecord *plot, DAG operand);
// The plot's ranges (with their margins), its frames' ranges and the views'
// ranges not given, from the objects' ranges; raises "empty plot" and the
// too-large range messages.
void SetPlotRanges(PlotRecord *plot);
