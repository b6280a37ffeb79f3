// The doorway into evalhf: the entry points that prepare the thread's evalhf
// state around one walk, and the way a hardware result goes back into an
// expression (an HFLOAT or a software float, by the output rule).
#include <atomic>
#include <cstdlib>

#include "eval/eval.h"
#include "eval/errors.h"
#include "hfloat/evalhf_core.h"
#include "hfloat/hfb_functions.h"
#include "hfloat/hfloat.h"
#include "interface/hostapi.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"

namespace {

constexpr char kOutputSwitchVariable[] = "EVALHF_HARDWARE_FLOATS_OUT";

// The output switch: whether the environment variable has been looked up, and
// whether it is set. Racers store the same answer; a later change of the
// environment is not seen.
std::atomic<int> gOutputSwitchKnown{0};
std::atomic<int> gOutputSwitchSet{0};

bool HardwareFloatsOutVariable() {
  if (gOutputSwitchKnown.load(std::memory_order_acquire)) return gOutputSwitchSet.load(std::memory_order_relaxed);
  int set = getenv(kOutputSwitchVariable) != nullptr;
  gOutputSwitchSet.store(set, std::memory_order_relaxed);
  gOutputSwitchKnown.store(1, std::memory_order_release);
  return set;
}

// Hardware output: asked for (the variable, option hfloat of the running
// procedure, or the kernel option) and hardware floats in effect.
bool HardwareOutput(_ThreadLocalData *state) {
  bool asked = HardwareFloatsOutVariable() || CurrentEvalActivation(state)->flags != 0 || KernelOptions.hfloat != 0;
  return asked && UseHardwareFloatsInEffect(state);
}

DAG ConvertPart(double part, _ThreadLocalData *state) {
  if (HardwareOutput(state)) return NewHFloat(part);
  return Simplify(HardwareToSoftwareFloat(part), 1, state);
}

// A pair whose absent parts hold the pattern; only the pattern is absent.
DAG PairToDag(double re, double im, _ThreadLocalData *state) {
  if (IsNilZeroPattern(im)) return ConvertPart(IsNilZeroPattern(re) ? 0.0 : re, state);
  if (IsNilZeroPattern(re)) return new2(DagTypeBits(COMPLEX), ConvertPart(im, state));
  DAG r = ConvertPart(re, state);
  return new3(DagTypeBits(COMPLEX), r, ConvertPart(im, state));
}

// The array or procedure of a result, with the two null checks; null for a
// number; EmptyExpseq for a flag that is no value.
DAG NonNumberResult(const EvalhfResult *r) {
  if (r->flag == kEvalhfArray) {
    if (r->word == 0) KernelException(kMsgEvalhfNoArray);
    return (DAG)r->word;
  }
  if (r->flag == kEvalhfDag) {
    if (r->word == 0) KernelException(kMsgEvalhfNoProcedure);
    return (DAG)r->word;
  }
  return r->flag != kEvalhfNumber ? EmptyExpseq : nullptr;
}

// One walk at the top level: both memos' keys cleared, the current frame
// hidden and put back, on errors too.
class EvalhfEntry {
 public:
  explicit EvalhfEntry(_ThreadLocalData *state) : state_(state), saved_(EvalhfCurrentFrame(state)) {
    ClearEvalhfMemos(state);
    EvalhfCurrentFrame(state) = nullptr;
    PushErrorProc(RestoreEvalhfFrame, saved_, state);
  }
  ~EvalhfEntry() { EvalhfCurrentFrame(state_) = saved_; }
  void Done() { PopErrorProc(state_); }
  EvalhfEntry(const EvalhfEntry &) = delete;
  EvalhfEntry &operator=(const EvalhfEntry &) = delete;

 private:
  _ThreadLocalData *state_;
  EvalhfFrame *saved_;
};

void RunEntry(DAG expression, EvalhfResult *result, _ThreadLocalData *state) {
  EvalhfEntry entry(state);
  EvaluateHardwareNode(expression, result, state);
  entry.Done();
}

}  // namespace

void RestoreEvalhfFrame(const char *, void *savedFrame) {
  EvalhfCurrentFrame(CurrentThreadState()) = static_cast<EvalhfFrame *>(savedFrame);
}

void EvaluateToHardwareRecord(DAG expression, EvalhfResult *result) {
  RunEntry(expression, result, CurrentThreadState());
}

DAG EvaluateHardwareFloat(DAG expression) {
  _ThreadLocalData *state = CurrentThreadState();
  EvalhfResult r;
  RunEntry(expression, &r, state);
  return HardwareResultToDag(&r);
}

DAG EvaluateHardwareFloatAsHFloat(DAG expression) {
  _ThreadLocalData *state = CurrentThreadState();
  EvalhfResult r;
  RunEntry(expression, &r, state);
  if (DAG other = NonNumberResult(&r)) return other;
  if (IsEvalhfZeroPart(r.im)) return NewHFloat(IsNilZeroPattern(r.re) ? 0.0 : r.re);
  if (IsEvalhfZeroPart(r.re)) return new2(DagTypeBits(COMPLEX), NewHFloat(r.im));
  DAG re = NewHFloat(r.re);
  return new3(DagTypeBits(COMPLEX), re, NewHFloat(r.im));
}

DAG HardwareResultToDag(const EvalhfResult *r) {
  if (DAG other = NonNumberResult(r)) return other;
  return PairToDag(r->re, r->im, CurrentThreadState());
}

DAG HardwareComplexToDag(ComplexFloat64 z) { return PairToDag(z.re, z.im, CurrentThreadState()); }

// The real part of the hardware value of an expression; callers that need a
// real value test realness themselves. A procedure or an array has no
// double to give (its record holds a DAG word).
double DagToDouble(DAG x) {
  EvalhfResult r;
  EvaluateToHardwareRecord(x, &r);
  if (r.flag == kEvalhfDag || r.flag == kEvalhfArray) KernelException(kMsgEvalhfNonNumeric);
  return r.re;
}

double HardwareResultRealPart(const EvalhfResult *record) { return record->re; }

void MakeRealHardwareResult(double x, EvalhfResult *record) {
  record->re = x;
  record->im = kIEEENilZero;
  // Only the low byte of the flag word is the flag; the rest stays.
  *reinterpret_cast<uint8_t *>(&record->flag) = (uint8_t)kEvalhfNumber;
}
