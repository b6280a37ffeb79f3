// Least forms of the neighbouring services that builtin fronts call but whose
// subsystems are not built yet: the rtable constructor, which raises "%1 is
// not available yet".
#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"

[[noreturn]] static void NotYet(const char *name) { KernelException(kMsgNotAvailableYet, Name(name)); }

DAG rtable(DAG, int) { NotYet("rtable"); }
