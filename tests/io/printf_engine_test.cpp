// The printf engine through its callbacks and formatting to strings: an error
// callback that returns stops the engine, the argument cursor never passes
// the operands it was given, the kinds of result, expressions as text, and
// engine messages raised as kernel errors whose text is the message itself.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../builtins/builtin_test_support.h"
#include "eval/execution.h"
#include "io/io.h"
#include "numbers/numbers.h"
#include "rtable/rtable.h"

namespace {

using builtin_test::Args;
using builtin_test::Parse;
using builtin_test::Raised;

struct Recorder {
  std::string text;
  std::string error;
  int errors = 0;
};

void Put(void *data, uint32_t c) { static_cast<Recorder *>(data)->text.push_back((char)c); }
void Error(void *data, const char *message) {
  auto *r = static_cast<Recorder *>(data);
  r->error = message;
  r->errors++;
}

class PrintfEngine : public builtin_test::BuiltinTest {
 protected:
  Recorder Run(const char *format, DAG arguments, int64_t count, int64_t lastUsed) {
    Recorder r;
    FormatPrintf(Put, &r, Error, format, arguments, count, lastUsed, nullptr, nullptr);
    return r;
  }
  std::string Text(DAG x) { return IsType(x, STRING) || IsType(x, NAME) ? DagText(x) : "<not text>"; }
};

TEST_F(PrintfEngine, AnErrorCallbackThatReturnsStopsTheEngine) {
  struct Case {
    const char *format, *arguments;
    const char *written, *error;
  } cases[] = {
      {"ab%dcd%d", "1", "ab1cd", "insufficient parameters for integer format"},
      {"<%s>%c|after", "x, \"long\"", "<x>", "string of length 1 expected for character format"},
      {"%5d%q%k%d", "1, 2", "    12", "unknown format code `k`"},
      {"start%--d", "1", "start", "duplicate `-` flag in format"},
      {"[%.*f]", "-2, 1.5", "[", "positive integer expected for `.*` in format"},
  };
  for (const Case &c : cases) {
    DAG a = Args(c.arguments);
    Recorder r = Run(c.format, a, (int64_t)DagLength(a) - 1, 0);
    EXPECT_EQ(r.text, c.written) << c.format;
    EXPECT_EQ(r.error, c.error) << c.format;
    EXPECT_EQ(r.errors, 1) << c.format;
  }
}

// Counts what it is given and gives up past a bound, so that a field the
// engine should have refused ends the case instead of the machine's memory.
struct CappedCount {
  int64_t written = 0;
  std::string error;
};
struct PastTheCap {};
void PutCapped(void *data, uint32_t) {
  if (++static_cast<CappedCount *>(data)->written > (int64_t(1) << 20)) throw PastTheCap{};
}
void ErrorCapped(void *data, const char *message) { static_cast<CappedCount *>(data)->error = message; }

TEST_F(PrintfEngine, AWidthOrPrecisionNoTextCanHoldIsRefusedBeforeAnyPadding) {
  struct Case {
    const char *format, *arguments;
  } cases[] = {
      {"%*d", "2^62, 1"},   {"%.*d", "2^62, 1"},  {"%*d", "-2^62, 1"},     {"%*x", "2^62, 2^70"},
      {"%*s", "2^62, ab"},  {"%.*s", "2^62, ab"}, {"%*c", "2^62, 65"},     {"%*a", "2^62, x"},
      {"%*v", "2^62, x"},   {"%.*f", "2^62, 1.5"}, {"%*y", "2^62, 1.5"},   {"%*I", "2^62, x"},
      {"%34359738352d", "1"}, {"%.34359738352e", "2.5"},
  };
  for (const Case &c : cases) {
    DAG a = Args(c.arguments);
    CappedCount r;
    try {
      FormatPrintf(PutCapped, &r, ErrorCapped, c.format, a, (int64_t)DagLength(a) - 1, 0, nullptr, nullptr);
    } catch (const PastTheCap &) {
    }
    EXPECT_EQ(r.written, 0) << c.format << " " << c.arguments;
    EXPECT_EQ(r.error, "width or precision too large in format") << c.format << " " << c.arguments;
  }
  // The largest width a text holds is still a width.
  DAG a = Args("34359738351, 1");
  CappedCount r;
  EXPECT_THROW(FormatPrintf(PutCapped, &r, ErrorCapped, "%*d", a, 2, 0, nullptr, nullptr), PastTheCap);
  EXPECT_EQ(r.error, "");
}

// A wide field is padded a character at a time: an interrupt ends it long
// before its width.
TEST_F(PrintfEngine, AnInterruptEndsTheFillingOfAWideField) {
  for (const char *format : {"%*d", "%-*c"}) {
    CappedCount r;
    KernelEventWord.store(kEventInterrupt);
    std::string raised = Raised([&] {
      FormatPrintf(PutCapped, &r, ErrorCapped, format, Args("10^10, 65"), 2, 0, nullptr, nullptr);
    });
    KernelEventWord.store(0);
    EXPECT_EQ(raised, "interrupted") << format;
    EXPECT_LT(r.written, int64_t(1) << 17) << format;
  }
}

// Where nothing is padded, a huge width asks for nothing: %% writes its
// sign, a format that ends after the width ends the output, a or A under Z
// gives the width to the printer, and the conversion's own faults come first.
TEST_F(PrintfEngine, AHugeWidthIsRefusedOnlyWhereItPads) {
  struct Case {
    const char *format, *written, *error;
  } cases[] = {
      {"a%99999999999999%b", "a%b", ""},
      {"a%.99999999999999%b", "a%b", ""},
      {"a%99999999999999", "a", ""},
      {"a%99999999999999Za|", "ax|", ""},
      {"a%99999999999999k", "a", "unknown format code `k`"},
      {"a%99999999999999Zz,d", "a", "z and Z printf modifiers are mutually exclusive"},
  };
  for (const Case &c : cases) {
    Recorder r = Run(c.format, Args("x"), 1, 0);
    EXPECT_EQ(r.text, c.written) << c.format;
    EXPECT_EQ(r.error, c.error) << c.format;
  }
}

// A byte vector's %s text is its bytes from the lower to the upper bound of
// its dimension, up to the first zero byte.
TEST_F(PrintfEngine, AByteVectorGivesItsBytesWithinItsBoundsUpToAZero) {
  double room[3] = {0, 0, 0};
  DAG v = NewFilledHfArray(room, 3, 0, 3);
  SetRtableFlagsWord(v, (RtableFlags(v) & ~(Word(31) << kRtableDatatypeShift)) | (Word(2) << kRtableDatatypeShift));
  // Bounds 2..4: the length is not the lower bound's distance from 1.
  int64_t bounds[2] = {2, 4};
  CopyRtableRingBounds(v, bounds);
  ASSERT_TRUE(IsByteVector(v));
  char *bytes = reinterpret_cast<char *>(RtableDoubles(v));
  memcpy(bytes, "abcdefghijklmnopqrstuvw", 3 * sizeof(double));
  EXPECT_EQ(Run("<%s>", v, 1, 0).text, "<abc>");
  EXPECT_EQ(Run("<%-5s>", v, 1, 0).text, "<abc  >");
  bytes[1] = '\0';
  EXPECT_EQ(Run("<%s>", v, 1, 0).text, "<a>");
}

TEST_F(PrintfEngine, ArgumentsFollowTheLastUsedIndexUpToTheCount) {
  DAG a = Args("10, \"%d-%d\", 1, 2, 3");
  // From operand 3 on, as iolib's sprintf passes them.
  EXPECT_EQ(Run("%d-%d", a, 5, 2).text, "1-2");
  // A count below the operands ends the arguments there.
  EXPECT_EQ(Run("%d,%d,%d", a, 4, 2).error, "insufficient parameters for integer format");
  // A count beyond the operands never reads past them.
  Recorder past = Run("%d %d %d %d", a, 50, 2);
  EXPECT_EQ(past.text, "1 2 3 ");
  EXPECT_EQ(past.error, "insufficient parameters for integer format");
  // %q takes everything left; %I with nothing left consumes nothing.
  EXPECT_EQ(Run("%q|%I|%d", a, 5, 3).text, "2, 3|(NULL)|");
  // The L form prints the sequence from the next argument but uses up one.
  EXPECT_EQ(Run("%La/%d", a, 5, 2).text, "1, 2, 3/2");
}

TEST_F(PrintfEngine, FormattingToStringsAndNames) {
  DAG s = strinstall("text");
  EXPECT_EQ(ConvertExprToString(s), s);
  EXPECT_EQ(Text(ConvertExprToString(Parse("x+1"))), "x+1");
  DAG asName = FormatToString("%d_%s", Args("7, \"ab\""), NAME);
  EXPECT_TRUE(IsType(asName, NAME));
  EXPECT_EQ(Text(asName), "7_ab");
  DAG asString = FormatToString("%d_%s", Args("7, \"ab\""), STRING);
  EXPECT_TRUE(IsType(asString, STRING));
  EXPECT_EQ(Text(asString), "7_ab");
  DAG name = naminstall("plain");
  EXPECT_EQ(ConvertExprToName(name, 0, nullptr), name);
  EXPECT_EQ(ConvertExprToName(strinstall("s"), 1, nullptr), naminstall("\"s\""));
  EXPECT_EQ(ConvertExprToName(strinstall("s"), 0, nullptr), naminstall("s"));
  EXPECT_EQ(Text(FormatExprWithExtra("<%a>", Parse("[1, 2]"), nullptr)), "<[1, 2]>");
  EXPECT_EQ(Text(FormatViaIolib("%d+%d", Args("1, 2"))), "1+2");
  EXPECT_EQ(Text(FormatViaIolib("%d", ImmediateInt(5))), "5");
}

TEST_F(PrintfEngine, EngineMessagesAreRaisedAsTheirOwnText) {
  // A format fault inside a kernel error's text is an ordinary kernel error.
  EXPECT_EQ(Raised([] { FormatToString("%d%y", Args("1"), STRING); }),
            "insufficient parameters for floating point format");
  EXPECT_EQ(Raised([] { FormatToString("%w", EmptyExpseq, STRING); }), "unknown format code `w`");
  // The per-cent signs of a message never read as placeholders.
  EXPECT_EQ(Raised([] { FormatToString("%%1 %y", EmptyExpseq, STRING); }),
            "insufficient parameters for floating point format");
  EXPECT_EQ(Raised([] { RaiseFormatMessage("100% of %1 and %^ and %d"); }), "100% of %1 and %^ and %d");
  EXPECT_EQ(Raised([] { RaiseFormatMessage("%!stays catchable"); }), "%!stays catchable");
  // Width digits beyond a machine word are raised directly.
  EXPECT_EQ(Raised([] { FormatToString("%99999999999999999999d", Args("1"), STRING); }),
            "integer overflow in format specification");
  EXPECT_EQ(Raised([] { SprintfOperation(Args("10, 3")); }), "format string expected");
  EXPECT_EQ(Raised([] { IolibBuiltin(EmptyExpseq); }), "first argument to iolib must be a small positive integer");
}

TEST_F(PrintfEngine, StringCursor) {
  StringCursor c{"a\xff"};
  EXPECT_EQ(ReadCharFromCursor(&c), 'a');
  EXPECT_EQ(ReadCharFromCursor(&c), 0xff);
  EXPECT_EQ(ReadCharFromCursor(&c), -1);
  EXPECT_EQ(ReadCharFromCursor(&c), -1);
}

}  // namespace
