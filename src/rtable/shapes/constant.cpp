// The constant shape's fetches: v whatever the index, without reading it.
#include "rtable/shapes/constant.h"

namespace rtable_shapes {

void RaiseConstantStore() { KernelException(kMsgConstantChanged); }

DAG FetchConstant(DAG r, DAG) { return ConstantShapeValue(r); }
DAG FetchConstant(DAG r, int64_t) { return ConstantShapeValue(r); }
DAG FetchIJConstant(DAG r, int64_t, int64_t) { return ConstantShapeValue(r); }

}  // namespace rtable_shapes
