// The evalhf evaluator in its least form while its pieces are being written:
// every entry refuses with a message naming evalhf, and the thread state is a
// per-thread record of its own.
#include "eval/errors.h"
#include "hfloat/evalhf.h"

namespace {
[[noreturn]] void NotYet(const char *what) { KernelException("evalhf: %1 is not available yet", naminstall(what)); }
}  // namespace

struct EvalhfThreadState {
  EvalhfMemo leafMemo;
  EvalhfMemo conversionMemo;
  EvalhfResult pendingReturn;
  EvalhfFrame *currentFrame;
};
static thread_local EvalhfThreadState gStubState;

EvalhfThreadState *EvalhfStateOf(_ThreadLocalData *) { return &gStubState; }
EvalhfMemo *EvalhfLeafMemo(_ThreadLocalData *state) { return &EvalhfStateOf(state)->leafMemo; }
EvalhfMemo *EvalhfConversionMemo(_ThreadLocalData *state) { return &EvalhfStateOf(state)->conversionMemo; }
EvalhfResult *EvalhfPendingReturn(_ThreadLocalData *state) { return &EvalhfStateOf(state)->pendingReturn; }
EvalhfFrame *&EvalhfCurrentFrame(_ThreadLocalData *state) { return EvalhfStateOf(state)->currentFrame; }
void ClearEvalhfLeafMemo(_ThreadLocalData *state) {
  for (Word &k : EvalhfLeafMemo(state)->keys) k = 0;
}

void EvaluateHardwareNode(DAG, EvalhfResult *, _ThreadLocalData *) { NotYet("EvaluateHardwareNode"); }
DAG GetEvalhfResultDag(const EvalhfResult *r) { return r->flag == kEvalhfDag ? (DAG)r->word : nullptr; }
DAG GetEvalhfResultArray(const EvalhfResult *r) { return r->flag == kEvalhfArray ? (DAG)r->word : nullptr; }
DAG RequireEvalhfResultArray(const EvalhfResult *) { NotYet("RequireEvalhfResultArray"); }
double EvaluateHardwareReal(DAG, _ThreadLocalData *) { NotYet("EvaluateHardwareReal"); }
void EvaluateHardwareScalar(DAG, EvalhfResult *, _ThreadLocalData *) { NotYet("EvaluateHardwareScalar"); }
DAG EvaluateHardwareArray(DAG, _ThreadLocalData *) { NotYet("EvaluateHardwareArray"); }
DAG EvaluateHardwareNumberOrArray(DAG, EvalhfResult *, _ThreadLocalData *) { NotYet("EvaluateHardwareNumberOrArray"); }
DAG ResolveEvalhfProcedure(DAG, _ThreadLocalData *) { NotYet("ResolveEvalhfProcedure"); }
void EvaluateToHardwareRecord(DAG, EvalhfResult *) { NotYet("EvaluateToHardwareRecord"); }
DAG EvaluateHardwareFloatAsHFloat(DAG e) { return e; }
DAG HardwareResultToDag(const EvalhfResult *) { NotYet("HardwareResultToDag"); }
DAG HardwareComplexToDag(ComplexFloat64) { NotYet("HardwareComplexToDag"); }
int EvaluateHardwareBoolean(DAG, _ThreadLocalData *) { NotYet("booleans"); }
int EvaluateHardwareLoop(DAG, EvalhfResult *, _ThreadLocalData *) { NotYet("loops"); }
void EvaluateHardwareAssignment(DAG, EvalhfResult *, _ThreadLocalData *) { NotYet("assignments"); }
void SumOverRange(DAG, EvalhfResult *, _ThreadLocalData *) { NotYet("sum"); }
void ProductOverRange(DAG, EvalhfResult *, _ThreadLocalData *) { NotYet("product"); }
