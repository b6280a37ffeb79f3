// The interface layer's texts that users and hosts match on, byte for byte:
// two blanks after the full stops, no " value" where the option name ends
// the text, the fatal text's newline.
#include <gtest/gtest.h>

#include "interface/interface_messages.h"

namespace {

TEST(InterfaceMessages, Catalogue) {
  const std::pair<const char *, const char *> rows[] = {
      {kMsgNoTextCallBackFatal, "Torvane2: no textCallBack was supplied\n"},
      {kMsgNoTextCallBack, "no textCallBack was supplied"},
      {kMsgTooManyRecursiveCalls, "too many recursive calls to KovraEvaluate"},
      {kMsgTAndReserve, "-T with a datalimit and --init-reserve-mem specified.  -T takes precedence."},
      {kMsgGcfreqDeprecated, "the use of gcfreq is deprecated.  Please see the garbage collection help page."},
      {kMsgGccountlivegenDeprecated,
       "the use of gccountlivegen is deprecated.  Please see the garbage collection help page."},
      {kMsgCannotSetGctimes, "kernelopts cannot set gctimes value"},
      {kMsgCannotSetUid, "kernelopts cannot set uid value"},
      {kMsgCannotSetThresholds, "kernelopts cannot set thresholds value"},
      {kMsgCannotSetGmpthreshold, "kernelopts cannot set gmpthreshold"},
      {kMsgCannotSetGmpversion, "kernelopts cannot set gmpversion"},
      {kMsgCannotSetUpdateCached, "kernelopts cannot set UpdateCachedInterfaceOption"},
      {kMsgGcThreadMemorySize, "gcthreadmemorysize must have a positive integer value"},
      {kMsgNoSuchDirectory, "%s : No such file or directory"},
      {kMsgMultipleKernels, "multiple kernels not implemented"},
      {kMsgInvalidKernelId, "invalid kernel identifier"},
  };
  for (auto [actual, expected] : rows) EXPECT_STREQ(actual, expected);
}

}  // namespace
