// The store check of the unit[j] shape.
#include "rtable/shapes/zero_unit.h"

namespace rtable_shapes {

void CheckUnitStore(DAG r, bool atJ, DAG v) {
  // The rtable's own one and zero are asked for only when the numeric test
  // refuses: a complex datatype's zero is a new node on every call.
  if (atJ) {
    if (!IsNumericOne(v) && v != GetRtableOne(r)) KernelException(kMsgUnitNotOne);
  } else if (!IsNumericZero(v) && v != GetRtableZero(r)) {
    KernelException(kMsgUnitSecondNonZero);
  }
}

}  // namespace rtable_shapes
