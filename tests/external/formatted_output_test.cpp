// The printf family, lprint and userinfo of the external API: the calls they
// build from C and kernel arguments, and what the evaluated calls answer.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "external/formatted_output.h"
#include "external/kernel_vector.h"
#include "parse/parse.h"
#include "print/print.h"

namespace {

struct Sink {
  std::string text;
};
void AppendChar(void *data, int ch) { static_cast<Sink *>(data)->text.push_back(char(ch)); }
void IgnoreError(void *, const char *) {}

std::string Print(DAG x) {
  Sink sink;
  PrintKovra(x, AppendChar, IgnoreError, 0, 0, nullptr, &sink);
  return sink.text;
}

std::string CValueCall(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  DAG call = BuildCValuePrintfCall(fmt, ap);
  va_end(ap);
  return Print(call);
}

TEST(ExternalPrintf, CArgumentsBecomeTheValuesTheirConversionsName) {
  EXPECT_EQ(CValueCall("%d items at %.2f\n", 3, 2.5), "fprintf(default,\"%d items at %.2f\\n\",3,2.5)");
  // 32-bit conversions are sign-extended, whatever the length character.
  EXPECT_EQ(CValueCall("%u %lx %hd", 0xFFFFFFFFu, 0xFFFFFFFFu, 7), "fprintf(default,\"%u %lx %hd\",-1,-1,7)");
  EXPECT_EQ(CValueCall("%i|%c|%s", 42, 0x141, "abc"), "fprintf(default,\"%i|%c|%s\",42,\"A\",\"abc\")");
  // Star widths take their value (absolute), star precisions keep the sign.
  EXPECT_EQ(CValueCall("%*d %.*f", -5, 1, -3, 0.5), "fprintf(default,\"%*d %.*f\",5,1,-3,.5)");
  // %% takes no argument; flags and digits are passed over.
  EXPECT_EQ(CValueCall("100%% %+08.3e", 1.5), "fprintf(default,\"100%% %+08.3e\",1.5)");
  // A directive cut off by the end of the text takes nothing.
  EXPECT_EQ(CValueCall("%d %", 9), "fprintf(default,\"%d %\",9)");
  EXPECT_EQ(CValueCall("%s", (const char *)nullptr), "fprintf(default,\"%s\",\"(null)\")");
}

TEST(ExternalPrintf, EveryFloatingConversionTakesADouble) {
  for (const char *fmt : {"%e", "%E", "%f", "%F", "%g", "%G", "%a", "%A"})
    EXPECT_EQ(CValueCall(fmt, 0.25, 1), std::string("fprintf(default,\"") + fmt + "\",.25)") << fmt;
}

TEST(ExternalPrintf, ALongDoubleIsPassedAsItsExactDecimalText) {
  // The double nearest 0.1, widened: its binary value written out.
  std::string call = CValueCall("%Lg", (long double)0.1);
  EXPECT_EQ(call, "fprintf(default,\"%Lg\",'parse(\"0.1000000000000000055511151231257827021181583404541015625"
                  "000000000000000000000000000000000000000000000\")')");
}

TEST(ExternalPrintf, AlgebFormatsTakeOneArgumentPerDirective) {
  struct Case {
    const char *fmt;
    int64_t count;
  } cases[] = {{"", 0}, {"%a", 1}, {"100%% of %a\n", 1}, {"%%%a", 1}, {"%a %*d", 2}, {"%", 1}};
  for (const Case &c : cases) EXPECT_EQ(CountAlgebPrintfArguments(c.fmt), c.count) << c.fmt;
}

TEST(ExternalUserInfo, NamesDefaultToExternalAndNoNameDropsThePrefix) {
  EXPECT_EQ(Print(UserInfoArguments(2, nullptr, "hi", false)), "2, external, \"hi\"");
  EXPECT_EQ(Print(UserInfoArguments(1, "mylib", nullptr, true)), "1, mylib, NoName, \"\"");
  EXPECT_EQ(Print(LprintCall(ImmediateInt(3))), "INTERFACE_LPRINT(3)");
}

}  // namespace
