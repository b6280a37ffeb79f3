// The evalhf evaluator in its least form while its pieces are being written:
// every entry refuses with a message naming evalhf.
#include "eval/errors.h"
#include "hfloat/evalhf.h"

namespace {
[[noreturn]] void NotYet(const char *what) { KernelException("evalhf: %1 is not available yet", naminstall(what)); }
}  // namespace

void RtableToEvalhfArray(DAG, EvalhfResult *, bool, _ThreadLocalData *) { NotYet("arrays"); }
void TableToEvalhfArray(DAG, EvalhfResult *, _ThreadLocalData *) { NotYet("arrays"); }
void CreateEvalhfArray(DAG, EvalhfResult *, double, _ThreadLocalData *) { NotYet("arrays"); }
void CreateEvalhfRtable(DAG, EvalhfResult *) { NotYet("arrays"); }
void MakeArrayResult(DAG rtable, EvalhfResult *result) {
  result->word = (Word)rtable;
  result->im = kIEEENilZero;
  result->flag = kEvalhfArray;
}
void IndexEvalhfArray(DAG, DAG, EvalhfResult *, bool, bool, EvalhfResult *, _ThreadLocalData *) { NotYet("arrays"); }
void EvaluateHardwarePolynom(DAG, EvalhfResult *, _ThreadLocalData *) { NotYet("evalhf_polynom"); }
void EvalhfZip(DAG, EvalhfResult *, _ThreadLocalData *) { NotYet("zip"); }
void EvalhfMap(DAG, DAG, EvalhfResult *, _ThreadLocalData *) { NotYet("map"); }
ComplexFloat64 RaiseHardwareFloatEvent(int, DAG, ComplexFloat64, ComplexFloat64, ComplexFloat64 d) { return d; }
ComplexFloat64 RaiseUnaryHardwareFloatEvent(int, DAG, ComplexFloat64, ComplexFloat64 d) { return d; }
DAG ComplexFloat64ToDag(ComplexFloat64) { NotYet("ComplexFloat64ToDag"); }
ComplexFloat64 hfb_MUL(ComplexFloat64, ComplexFloat64) { NotYet("hfb_MUL"); }
ComplexFloat64 hfb_DIV(ComplexFloat64, ComplexFloat64) { NotYet("hfb_DIV"); }
ComplexFloat64 hfu_abs(ComplexFloat64) { NotYet("hfu_abs"); }
double hfpow(double, double) { NotYet("hfpow"); }
ComplexFloat64 hfb_POW(ComplexFloat64, ComplexFloat64) { NotYet("hfb_POW"); }
void EvaluateHardwareSum(DAG, EvalhfResult *, _ThreadLocalData *) { NotYet("sums"); }
void EvaluateHardwareArraySum(DAG, EvalhfResult *, Word, EvalhfResult *, _ThreadLocalData *) { NotYet("sums"); }
void EvaluateHardwareProduct(DAG, EvalhfResult *, _ThreadLocalData *) { NotYet("products"); }
void EvaluateHardwarePower(DAG, EvalhfResult *, _ThreadLocalData *) { NotYet("powers"); }
void EvaluateHardwarePackedPolynomial(DAG, EvalhfResult *, _ThreadLocalData *) { NotYet("polynomials"); }
