// The printf family, lprint and userinfo of the external API: the calls they
// build from C and kernel arguments, and what the evaluated calls answer.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "external/formatted_output.h"
#include "external/kernel_vector.h"
#include "parse/parse.h"
#include "print/print.h"
#include "slot_test_support.h"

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

// The number of values the built call passes after default and the format.
int64_t CValueCount(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  DAG call = BuildCValuePrintfCall(fmt, ap);
  va_end(ap);
  return int64_t(DagLength(DagOp(call, 2))) - 3;
}

TEST(ExternalPrintf, AnInvalidMultibyteSequenceEndsTheWalk) {
  // No encoding has a character that starts with the byte 0xff.
  EXPECT_EQ(CValueCount("%d \xff%d", 1, 2), 1);
  EXPECT_EQ(CValueCount("\xff%d", 1), 0);
}

TEST(ExternalPrintf, EveryFloatingConversionTakesADouble) {
  for (const char *fmt : {"%e", "%E", "%f", "%F", "%g", "%G", "%a", "%A"})
    EXPECT_EQ(CValueCall(fmt, 0.25, 1), std::string("fprintf(default,\"") + fmt + "\",.25)") << fmt;
}

TEST(ExternalPrintf, ALongDoubleIsPassedAsItsExactDecimalText) {
  // The double nearest 0.1, widened: its binary value written out.
  std::string call = CValueCall("%Lg", (long double)0.1);
  EXPECT_EQ(call, "fprintf(default,\"%Lg\",parse(\"0.1000000000000000055511151231257827021181583404541015625"
                  "000000000000000000000000000000000000000000000\"))");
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

// What the evaluated calls send to the front end, one request a line.
std::string *Captured = nullptr;
DAG CaptureRequest(void *, DAG request) {
  if (Captured != nullptr) *Captured += slot_test::Text(request) + "\n";
  return EmptyExpseq;
}

class ExternalOutput : public slot_test::SlotTest {
 protected:
  void SetUp() override {
    SlotTest::SetUp();
    static bool pushed = false;
    if (!pushed) PushInterfaceCallback(CaptureRequest, nullptr, CurrentThreadState());
    pushed = true;
    Captured = &out;
  }
  void TearDown() override { Captured = nullptr; }
  bool Shown(const std::string &text) const { return out.find(text) != std::string::npos; }
  std::string out;
};

TEST_F(ExternalOutput, ThePrintfEntriesAnswerWhatTheKernelsPrintfAnswers) {
  EXPECT_EQ(kv->KovraPrintf("%d items at %.2f\n", 3, 2.5), 16);
  EXPECT_TRUE(Shown("3 items at 2.50")) << out;
  out.clear();
  DAG x = naminstall("x");
  // printf answers NULL: the count of the ALGEB family is then 0.
  EXPECT_EQ(kv->KovraALGEB_Printf("100%% of %a\n", x), 0);
  EXPECT_TRUE(Shown("100% of x")) << out;
  ALGEB arguments[] = {new3(DagTypeBits(EXPSEQ), ImmediateInt(1), ImmediateInt(2)), x};
  EXPECT_EQ(kv->KovraALGEB_VPrintf("%a|%a\n", arguments), 0);
  EXPECT_TRUE(Shown("[1, 2]|x")) << out;
}

TEST_F(ExternalOutput, TheSprintfEntriesAnswerTheText) {
  DAG x = naminstall("x");
  DAG text = kv->SafeSprintf("%a", x);
  ASSERT_TRUE(IsType(text, STRING));
  EXPECT_STREQ(DagText(text), "x");
  ALGEB arguments[] = {new3(DagTypeBits(EXPSEQ), ImmediateInt(1), ImmediateInt(2)), x};
  EXPECT_STREQ(DagText(kv->SafeVSprintf("%a|%a", arguments)), "[1, 2]|x");
  char buffer[16];
  memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(kv->KovraALGEB_Sprintf(buffer, "<%a> 100%%", x), 8u);
  EXPECT_STREQ(buffer, "<x> 100%");
  // A format sprintf refuses raises its error; nothing is answered.
  DAG answer = nullptr;
  EXPECT_NE(slot_test::Raised([&] { answer = kv->SafeSprintf("%d", x); }), "");
  EXPECT_EQ(answer, nullptr);
}

TEST(ExternalPrintfResults, EachFamilyReadsItsAnswer) {
  DAG name = naminstall("x"), text = strinstall("abc");
  EXPECT_EQ(PrintfCountResult(ImmediateInt(7)), 7);
  EXPECT_EQ(PrintfCountResult(text), 0);
  EXPECT_EQ(AlgebPrintfResult(nullptr), 0);
  EXPECT_EQ(AlgebPrintfResult(EmptyExpseq), 0);
  EXPECT_EQ(AlgebPrintfResult(ImmediateInt(-4)), -4);
  EXPECT_EQ(AlgebPrintfResult(name), 0);
  EXPECT_EQ(SprintfStringResult(text), text);
  DAG empty = SprintfStringResult(name);
  ASSERT_TRUE(IsType(empty, STRING));
  EXPECT_STREQ(DagText(empty), "");
}

TEST_F(ExternalOutput, UserInfoPrintsOnlyAtItsLevelAndLprintSkipsNull) {
  char quiet[] = "quiet text", shown[] = "shown text", bare[] = "bare text", lib[] = "mylib";
  kv->KovraUserInfo(2, nullptr, quiet);
  EXPECT_EQ(out, "");
  slot_test::RunStatement("infolevel[external] := 2:");
  kv->KovraUserInfo(3, nullptr, quiet);
  EXPECT_EQ(out, "");
  kv->KovraUserInfo(2, nullptr, shown);
  EXPECT_TRUE(Shown("INTERFACE_INFO")) << out;
  EXPECT_TRUE(Shown("shown text")) << out;
  out.clear();
  kv->KovraUserInfoNoName(1, lib, bare);
  EXPECT_EQ(out, "");
  slot_test::RunStatement("infolevel[mylib] := 1:");
  kv->KovraUserInfoNoName(1, lib, bare);
  EXPECT_TRUE(Shown("bare text")) << out;
  EXPECT_FALSE(Shown("NoName")) << out;
  out.clear();
  kv->KovraLprint(nullptr);
  EXPECT_EQ(out, "");
  kv->KovraLprint(naminstall("y"));
  EXPECT_TRUE(Shown("INTERFACE_LPRINT(y)")) << out;
}

}  // namespace
