// The environment-variable queries in their least form, until the evaluator's
// name layer exists: read straight from the current activation's environment.
#include "eval/eval.h"
#include "numbers/numbers.h"

// Digits up to this are served by hardware floats when UseHardwareFloats is
// `deduced`.
constexpr int64_t kHardwareFloatDigits = 15;
constexpr Word kUseHardwareFloatsWord = 2;

bool UseHardwareFloatsInEffect(_ThreadLocalData *state) {
  DAG setting = CurrentEnvironmentWord(kUseHardwareFloatsWord, state);
  if (setting == NumericNames[kNameTrue]) return true;
  if (setting == NumericNames[kNameFalse]) return false;
  return CurrentDigits(state) <= kHardwareFloatDigits;
}
