// The store check of the unit[j] shape.
#include "rtable/shapes/zero_unit.h"

namespace rtable_shapes {

void CheckUnitStore(DAG r, bool atJ, DAG v) {
  if (atJ) {
    if (!IsAcceptedOne(r, v)) KernelException(kMsgUnitNotOne);
  } else if (!IsAcceptedZero(r, v)) {
    KernelException(kMsgUnitSecondNonZero);
  }
}

}  // namespace rtable_shapes
