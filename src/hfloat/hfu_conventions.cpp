// The numeric events of the exported hardware-float functions, raised under
// the function's pre-installed name (looked up only when an event happens).
#include "hfloat/hfu_conventions.h"

ComplexFloat64 RaiseHardwareFunctionEvent(int event, const char *name, ComplexFloat64 argument,
                                          ComplexFloat64 defaultValue) {
  return RaiseUnaryHardwareFloatEvent(event, naminstall(name), argument, defaultValue);
}

ComplexFloat64 RaiseHardwareFunctionEvent(int event, const char *name, ComplexFloat64 a, ComplexFloat64 b,
                                          ComplexFloat64 defaultValue) {
  return RaiseHardwareFloatEvent(event, naminstall(name), a, b, defaultValue);
}
