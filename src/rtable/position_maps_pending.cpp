// Stand-ins for the position maps until their own file lands.
#include "eval/errors.h"
#include "rtable/position_maps.h"

#define KOVRA_PENDING __attribute__((weak))
namespace {
[[noreturn]] void MapNotYet(const char *what) { KernelException("%1 is not available yet", naminstall(what)); }
}  // namespace
KOVRA_PENDING int64_t LocateSeqRect1D(DAG, DAG) { MapNotYet("LocateSeqRect1D"); }
KOVRA_PENDING int64_t LocateSeqRectFND(DAG, DAG) { MapNotYet("LocateSeqRectFND"); }
KOVRA_PENDING int64_t LocateSeqRectCND(DAG, DAG) { MapNotYet("LocateSeqRectCND"); }
KOVRA_PENDING int64_t LocateRectF(DAG, int64_t, int64_t) { MapNotYet("LocateRectF"); }
KOVRA_PENDING int64_t LocateRectC(DAG, int64_t, int64_t) { MapNotYet("LocateRectC"); }
KOVRA_PENDING int64_t LocateDiag(DAG, int64_t, int64_t) { MapNotYet("LocateDiag"); }
#define KOVRA_LOCATE(G) KOVRA_PENDING int64_t Locate##G(DAG, int64_t, int64_t) { MapNotYet("Locate" #G); }
KOVRA_LOCATE(UppTriF) KOVRA_LOCATE(UppTriC) KOVRA_LOCATE(UppTriPlusF) KOVRA_LOCATE(UppTriPlusC)
KOVRA_LOCATE(UppTriMinusF) KOVRA_LOCATE(UppTriMinusC) KOVRA_LOCATE(LowTriF) KOVRA_LOCATE(LowTriC)
KOVRA_LOCATE(LowTriPlusF) KOVRA_LOCATE(LowTriPlusC) KOVRA_LOCATE(LowTriMinusF) KOVRA_LOCATE(LowTriMinusC)
KOVRA_LOCATE(BandF) KOVRA_LOCATE(BandC)
