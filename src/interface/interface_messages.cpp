// The message table of the interface layer (see interface_messages.h).
#include "interface/interface_messages.h"

const char kMsgNoTextCallBackFatal[] = "Torvane2: no textCallBack was supplied\n";
const char kMsgNoTextCallBack[] = "no textCallBack was supplied";
const char kMsgTooManyRecursiveCalls[] = "too many recursive calls to KovraEvaluate";
const char kMsgTAndReserve[] = "-T with a datalimit and --init-reserve-mem specified.  -T takes precedence.";
const char kMsgGcfreqDeprecated[] = "the use of gcfreq is deprecated.  Please see the garbage collection help page.";
const char kMsgGccountlivegenDeprecated[] =
    "the use of gccountlivegen is deprecated.  Please see the garbage collection help page.";
const char kMsgCannotSetGctimes[] = "kernelopts cannot set gctimes value";
const char kMsgCannotSetUid[] = "kernelopts cannot set uid value";
const char kMsgCannotSetThresholds[] = "kernelopts cannot set thresholds value";
const char kMsgCannotSetGmpthreshold[] = "kernelopts cannot set gmpthreshold";
const char kMsgCannotSetGmpversion[] = "kernelopts cannot set gmpversion";
const char kMsgCannotSetUpdateCached[] = "kernelopts cannot set UpdateCachedInterfaceOption";
const char kMsgGcThreadMemorySize[] = "gcthreadmemorysize must have a positive integer value";
const char kMsgNoSuchDirectory[] = "%s : No such file or directory";
const char kMsgMultipleKernels[] = "multiple kernels not implemented";
const char kMsgInvalidKernelId[] = "invalid kernel identifier";
