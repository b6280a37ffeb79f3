// abs: the absolute value of numbers, floating-point complex numbers,
// rtables (element by element) and objects answered by the
// kernel; every other argument goes to the library routine simpl/abs.
#include <cmath>
#include <cstring>

#include "builtins/builtin_cases.h"
#include "builtins/map/appliers.h"
#include "library/library.h"
#include "rtable/rtable.h"

namespace {

// The bytes of the text in order as an integer[1] Array 1..length (bytes
// above 127 read as negative 8-bit values).
DAG StringBytes(DAG x) {
  const char *text = DagText(x);
  int64_t n = (int64_t)strlen(text);
  RtableSettings settings;
  InitRtableSettings(&settings);
  settings.datatypeCode = RTABLE_INTEGER8;
  settings.datatypeExpr = MakeRtableDatatypeExpr(RTABLE_INTEGER8, nullptr, false);
  settings.numDims = 1;
  int64_t bounds[2] = {1, n};
  DAG r = CreateRtable(&settings, nullptr, bounds, 0);
  if (n > 0) memcpy(RtableData(r), text, (size_t)n);
  return r;
}

DAG Library(DAG args) { return CallLibraryProc("abs", nullptr, "simpl/", args, "abs"); }

// abs over the entries through the map of the operands; float[8] and
// complex[8] entries in hardware floats (a complex[8] modulus through a
// software float would be rounded to Digits before it is stored back).
DAG AbsOfRtable(DAG x, DAG head) {
  int code = RtableDatatypeCodeOf(x);
  unsigned flags = code == RTABLE_FLOAT64 || code == RTABLE_COMPLEX ? kMapOverHardwareFloats : 0;
  return MapOverOperands(MapElementCallback, x, head, EmptyExpseq, EmptyExpseq, flags, 0, 0);
}

DAG AbsValue(DAG x, DAG head, _ThreadLocalData *state) {
  if (IsImmediate(x) || IsType(x, INTPOS) || IsType(x, INTNEG) || IsType(x, RATIONAL)) return AbsNumber(x);
  if (IsType(x, HFLOAT)) {
    DAG a = AbsNumber(x);
    return UseHardwareFloatsInEffect(state) ? a : EvalFloat(a);
  }
  if (IsType(x, FLOAT)) return EvalFloat(AbsNumber(x));
  if (IsType(x, COMPLEX)) {
    if (DagLength(x) == 2) return AbsValue(DagOp(x, 1), head, state);
    if (IsType(DagOp(x, 1), FLOAT) || IsType(DagOp(x, 1), HFLOAT)) return AbsComplexFloat(x, state);
  }
  if (IsType(x, STRING)) return StringBytes(x);
  if (IsType(x, RTABLE)) return AbsOfRtable(x, head);
  if (DAG method = ObjectMethod(x, "abs")) return CallProcedureSeq(method, new2(DagTypeBits(EXPSEQ), x));
  return Library(new2(DagTypeBits(EXPSEQ), x));
}

}  // namespace

DAG AbsBuiltin(DAG args, DAG head, _ThreadLocalData *state) {
  if (ArgCount(args) == 1) return AbsValue(Arg(args, 1), head != nullptr ? head : Name("abs"), state);
  if (DAG method = FindObjectMethodInArgs(Name("abs"), args)) return CallProcedureSeq(method, args);
  return Library(args);
}
