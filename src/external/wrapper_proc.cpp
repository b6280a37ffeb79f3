// The generator of procedure records: the wrapper's entry function for the root, a callback for a PROC
// parameter, and the argument and result sections with the tests around values passed by reference.
#include "external/external_internal.h"
#include "external/wrapper_writer.h"

DAG GenerateProc(TypeWalkContext *, ExternalTypeNode *, int32_t, WrapperFile *) { SlotNotAvailable("GenerateProc"); }
