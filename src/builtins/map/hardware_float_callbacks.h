// Private to the map walkers: the element callbacks of map in hardware floats
// over float[8] and complex[8] rtables. One pair (a float[8] element, a
// complex[8] element) is chosen per walk by the shape of application: a
// direct pair calls a hardware function of one or two arguments on the raw
// doubles, a general pair evaluates f applied to the element (and the extra
// arguments) in hardware floats. The elements are rewritten in place.
#pragma once

#include "hfloat/evalhf.h"
#include "rtable/rtable.h"

// The record the pair receives as the visitor's user data. walker is handed
// to the generic callback (datatype anything), which the hardware walk never
// reaches on its float[8] and complex[8] data.
struct HardwareFloatMapping {
  void *walker;
  DAG function;
  DAG after, before;              // as the call takes them: a real extra boxed once
  UnaryHardwareFunction unary;    // direct f(x)
  BinaryHardwareFunction binary;  // direct f(x, a) or f(b, x)
  ComplexFloat64 other;           // the converted a or b of a direct pair
  bool otherFirst;                // f(b, x)
};

// Chooses the pair for f applied by the map applier index (0-8: f(x), f(x, a),
// f(x, a...), f(b, x), f(b, x, a), f(b, x, a...), f(b..., x), f(b..., x, a),
// f(b..., x, a...)), fills the mapping and answers the float[8] and the
// complex[8] callback. Raises "unhandled case mapping RTABLE" for an index
// out of that range, and "unable to convert %1 to a real or complex hardware
// float scalar" when the number given to a direct pair of two arguments has
// no hardware value.
void SelectHardwareFloatCallbacks(int index, DAG f, DAG after, DAG before, HardwareFloatMapping *mapping,
                                  RtableScanCallback *realElement, RtableScanCallback *complexElement);
