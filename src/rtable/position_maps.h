// Storage position maps (declarations only until the maps' own file lands).
#pragma once

#include <cstdint>

#include "store/dag.h"

int64_t LocateSeqRect1D(DAG rtable, DAG indices);
int64_t LocateSeqRectFND(DAG rtable, DAG indices);
int64_t LocateSeqRectCND(DAG rtable, DAG indices);
int64_t LocateRectF(DAG rtable, int64_t i, int64_t j);
int64_t LocateRectC(DAG rtable, int64_t i, int64_t j);
int64_t LocateDiag(DAG rtable, int64_t i, int64_t j);
#define KOVRA_LOCATE(G) int64_t Locate##G(DAG rtable, int64_t i, int64_t j);
KOVRA_LOCATE(UppTriF) KOVRA_LOCATE(UppTriC) KOVRA_LOCATE(UppTriPlusF) KOVRA_LOCATE(UppTriPlusC)
KOVRA_LOCATE(UppTriMinusF) KOVRA_LOCATE(UppTriMinusC) KOVRA_LOCATE(LowTriF) KOVRA_LOCATE(LowTriC)
KOVRA_LOCATE(LowTriPlusF) KOVRA_LOCATE(LowTriPlusC) KOVRA_LOCATE(LowTriMinusF) KOVRA_LOCATE(LowTriMinusC)
KOVRA_LOCATE(BandF) KOVRA_LOCATE(BandC)
#undef KOVRA_LOCATE
