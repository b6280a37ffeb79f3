// Least forms of the library, module and rtable services that assignment,
// booleans and membership call, until those subsystems exist: libname is
// stored as given, no library routine or record field exists, and rtables
// (which cannot be made yet) refuse every operation.
#include "eval/errors.h"
#include "eval/eval.h"
#include "library/library.h"
#include "modules/modules.h"
#include "rtable/rtable.h"

static const char kMsgNotYet[] = "%1 is not available yet";

[[noreturn]] static void NotYet(const char *name) { KernelException(kMsgNotYet, naminstall(name)); }

int EqualRtables(DAG a, DAG b) { return a == b; }
int EqualRtableStructure(DAG a, DAG b) { return a == b; }
