// abs: the absolute value of numbers, floating-point complex numbers,
// hardware-float rtables (element by element) and objects answered by the
// kernel; every other argument goes to the library routine simpl/abs.
#include <cmath>
#include <cstring>

#include "builtins/builtin_cases.h"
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

constexpr int kCodeAbs = 307;

DAG Library(DAG args) { return CallLibraryProc("abs", nullptr, "simpl/", args, "abs"); }

// abs over the elements of a hardware-float rtable, in doubles; the result
// keeps the rtable's settings (a complex[8] rtable holds the moduli as
// complex values with a zero imaginary part).
DAG AbsOfFloatRtable(DAG x) {
  RtableSettings settings;
  GetRtableSettings(&settings, x, 0);
  settings.indexFunctions = EmptyExpseq;
  DAG r = CreateRtableLike(&settings, nullptr, x, 0);
  const double *from = RtableDoubles(x);
  double *to = RtableDoubles(r);
  int64_t n = RtableStorageSize(x);
  if (RtableDatatypeCodeOf(x) == RTABLE_COMPLEX) {
    for (int64_t i = 0; i < n; i++) {
      to[2 * i] = std::hypot(from[2 * i], from[2 * i + 1]);
      to[2 * i + 1] = 0.0;
    }
  } else {
    for (int64_t i = 0; i < n; i++) to[i] = std::fabs(from[i]);
  }
  return r;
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
  if (IsType(x, RTABLE)) {
    if (!IsPlainFloatRtable(x)) BuiltinNotAvailable(head, kCodeAbs);
    return AbsOfFloatRtable(x);
  }
  if (DAG method = ObjectMethod(x, "abs")) return CallProcedureSeq(method, new2(DagTypeBits(EXPSEQ), x));
  return Library(new2(DagTypeBits(EXPSEQ), x));
}

}  // namespace

DAG AbsBuiltin(DAG args, DAG head, _ThreadLocalData *state) {
  if (ArgCount(args) == 1) return AbsValue(Arg(args, 1), head != nullptr ? head : Name("abs"), state);
  if (DAG method = FindObjectMethodInArgs(Name("abs"), args)) return CallProcedureSeq(method, args);
  return Library(args);
}
