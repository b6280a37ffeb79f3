// The texts of the interface layer that other code and the tests name: one
// table, used by name, byte for byte as users see them.
#pragma once

extern const char kMsgNoTextCallBackFatal[];
extern const char kMsgNoTextCallBack[];
extern const char kMsgTooManyRecursiveCalls[];
extern const char kMsgTAndReserve[];
extern const char kMsgGcfreqDeprecated[];
extern const char kMsgGccountlivegenDeprecated[];
extern const char kMsgCannotSetGctimes[];
extern const char kMsgCannotSetUid[];
extern const char kMsgCannotSetThresholds[];
extern const char kMsgCannotSetGmpthreshold[];
extern const char kMsgCannotSetGmpversion[];
extern const char kMsgCannotSetUpdateCached[];
extern const char kMsgGcThreadMemorySize[];
extern const char kMsgNoSuchDirectory[];
extern const char kMsgMultipleKernels[];
extern const char kMsgInvalidKernelId[];
