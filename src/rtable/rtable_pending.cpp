// Services of the rtable model that are still being brought over onto the
// new record: each answers "%1 is not available yet" until its own file
// defines it (these definitions are weak and give way to that one).
#include "eval/errors.h"
#include "rtable/rtable_record.h"

namespace {
[[noreturn]] void Pending(const char *what) { KernelException("%1 is not available yet", naminstall(what)); }
}  // namespace

#define KOVRA_PENDING __attribute__((weak))

KOVRA_PENDING DAG CreateRtable(RtableSettings *, DAG, int64_t *, int) { Pending("CreateRtable"); }
KOVRA_PENDING int64_t ComputeRtableStorageSize(const int64_t *, int, int, int64_t, int64_t) {
  Pending("ComputeRtableStorageSize");
}
KOVRA_PENDING void SetRtableFillAttribute(DAG, DAG) { Pending("SetRtableFillAttribute"); }
