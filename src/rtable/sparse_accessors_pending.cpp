// The accessors of the two sparse storages, until the sparse storages' own
// file defines them: each answers "%1 is not available yet" with its name
// (these definitions are weak and give way to that file's).
#include "eval/errors.h"
#include "rtable/rtable_messages.h"
#include "rtable/storage_accessors.h"

namespace {
[[noreturn]] void SparseNotYet(const char *what) { KernelException(kMsgRtableNotYet, naminstall(what)); }
}  // namespace

#define KOVRA_PENDING __attribute__((weak))

KOVRA_PENDING DAG FetchSeqOnSparse1D(DAG, DAG) { SparseNotYet("FetchSeqOnSparse1D"); }
KOVRA_PENDING DAG FetchSeqOnSparse2D(DAG, DAG) { SparseNotYet("FetchSeqOnSparse2D"); }
KOVRA_PENDING DAG FetchSeqOnSparseND(DAG, DAG) { SparseNotYet("FetchSeqOnSparseND"); }
KOVRA_PENDING DAG FetchIOnSparse(DAG, int64_t) { SparseNotYet("FetchIOnSparse"); }
KOVRA_PENDING DAG FetchIJOnSparse(DAG, int64_t, int64_t) { SparseNotYet("FetchIJOnSparse"); }
KOVRA_PENDING DAG StoreSeqOnSparse1D(DAG, DAG, DAG) { SparseNotYet("StoreSeqOnSparse1D"); }
KOVRA_PENDING DAG StoreSeqOnSparse2D(DAG, DAG, DAG) { SparseNotYet("StoreSeqOnSparse2D"); }
KOVRA_PENDING DAG StoreSeqOnSparseND(DAG, DAG, DAG) { SparseNotYet("StoreSeqOnSparseND"); }
KOVRA_PENDING DAG StoreIOnSparse(DAG, int64_t, DAG) { SparseNotYet("StoreIOnSparse"); }
KOVRA_PENDING DAG StoreIJOnSparse(DAG, int64_t, int64_t, DAG) { SparseNotYet("StoreIJOnSparse"); }
KOVRA_PENDING DAG FetchSeqOnNagSparse1D(DAG, DAG) { SparseNotYet("FetchSeqOnNagSparse1D"); }
KOVRA_PENDING DAG FetchSeqOnNagSparse2D(DAG, DAG) { SparseNotYet("FetchSeqOnNagSparse2D"); }
KOVRA_PENDING DAG FetchSeqOnNagSparseND(DAG, DAG) { SparseNotYet("FetchSeqOnNagSparseND"); }
KOVRA_PENDING DAG FetchIOnNagSparse(DAG, int64_t) { SparseNotYet("FetchIOnNagSparse"); }
KOVRA_PENDING DAG FetchIJOnNagSparse(DAG, int64_t, int64_t) { SparseNotYet("FetchIJOnNagSparse"); }
KOVRA_PENDING DAG StoreSeqOnNagSparse1D(DAG, DAG, DAG) { SparseNotYet("StoreSeqOnNagSparse1D"); }
KOVRA_PENDING DAG StoreSeqOnNagSparse2D(DAG, DAG, DAG) { SparseNotYet("StoreSeqOnNagSparse2D"); }
KOVRA_PENDING DAG StoreSeqOnNagSparseND(DAG, DAG, DAG) { SparseNotYet("StoreSeqOnNagSparseND"); }
KOVRA_PENDING DAG StoreIOnNagSparse(DAG, int64_t, DAG) { SparseNotYet("StoreIOnNagSparse"); }
KOVRA_PENDING DAG StoreIJOnNagSparse(DAG, int64_t, int64_t, DAG) { SparseNotYet("StoreIJOnNagSparse"); }
