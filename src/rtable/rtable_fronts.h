// The fronts of rtable_eval (416), rtable_is_zero (419), rtable_redim (424),
// rtable_size (428), rtable_sort_indices (429) and rtable_zip (430).
#pragma once

#include "store/dag.h"

DAG RtableBuiltinFront(int code, DAG head, DAG args);
