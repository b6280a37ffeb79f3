// The expansion of error templates: each placeholder form, ordinals, the
// choice, the argument list, literal per-cent signs and placeholders that name
// no argument.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "parse/parse.h"

namespace {

DAG Error(const char *text, std::initializer_list<DAG> args) {
  DAG s = newl2(Word(args.size()) + 3, DagTypeBits(EXPSEQ));
  DagOp(s, 1) = ImmediateInt(0);
  DagOp(s, 2) = strinstall(text);
  Word i = 3;
  for (DAG a : args) DagOp(s, i++) = a;
  return s;
}

std::string Expand(const char *text, std::initializer_list<DAG> args = {}) {
  ErrorTextRecord record{NewLongString(), 0};
  ExpandErrorTemplate(&record, Error(text, args));
  std::string out(record.text);
  EXPECT_EQ(record.count, int64_t(out.size()));
  DisposeString(record.text);
  return out;
}

DAG I(int64_t v) { return ImmediateInt(v); }
DAG N(const char *t) { return naminstall(t); }

TEST(ErrorTemplates, Placeholders) {
  EXPECT_EQ(Expand("invalid input: %1 expects %2 arguments, but received %3", {N("f"), I(2), I(3)}),
            "invalid input: f expects 2 arguments, but received 3");
  EXPECT_EQ(Expand("%2 and %1", {N("a"), N("b")}), "b and a");
  // A placeholder beyond the arguments is text.
  EXPECT_EQ(Expand("%1"), "%1");
  EXPECT_EQ(Expand("%2 %1", {N("a")}), "%2 a");
  EXPECT_EQ(Expand("%12", {N("a")}), "%12");
  EXPECT_EQ(Expand("100%%"), "100%");
  EXPECT_EQ(Expand("50% off %x %+x %"), "50% off %x %+x %");
  EXPECT_EQ(Expand("%0"), "()");
  EXPECT_EQ(Expand("%0", {N("a"), N("b")}), "a, b");
  EXPECT_EQ(Expand("got %-0", {N("a"), I(2)}), "got a, 2");
}

TEST(ErrorTemplates, Ordinals) {
  struct Case {
    int64_t v;
    const char *text;
  } cases[] = {{0, "0th"},    {1, "1st"},    {2, "2nd"},    {3, "3rd"},    {4, "4th"},    {11, "11th"},
               {12, "12th"},  {13, "13th"},  {21, "21st"},  {22, "22nd"},  {23, "23rd"},  {101, "101st"},
               {111, "111th"}, {112, "112th"}, {1002, "1002nd"}};
  for (const Case &c : cases) EXPECT_EQ(Expand("%-1", {I(c.v)}), c.text) << c.v;
  EXPECT_EQ(Expand("%-1", {N("n")}), "n-th");
  EXPECT_EQ(Expand("%-1", {I(-1)}), "-1-th");
}

TEST(ErrorTemplates, Choice) {
  EXPECT_EQ(Expand("%{1|none|one|many}", {I(0)}), "none");
  EXPECT_EQ(Expand("%{1|none|one|many}", {I(1)}), "one");
  EXPECT_EQ(Expand("%{1|none|one|many}", {I(7)}), "many");
  EXPECT_EQ(Expand("[%{1|none|one|many}]", {N("x")}), "[many]");
  // Too few bars, or no brace: the form up to its number is text.
  EXPECT_EQ(Expand("%{1|a|b}", {I(0)}), "%{1|a|b}");
  EXPECT_EQ(Expand("%{1|a|b|c", {I(0)}), "%{1|a|b|c");
  EXPECT_EQ(Expand("%{2|a|b|c}", {I(0)}), "%{2|a|b|c}");
}

TEST(ErrorTemplates, QuotingOfNamesAndStrings) {
  EXPECT_EQ(Expand("%1", {strinstall("a text")}), "a text");
  EXPECT_EQ(Expand("%+1", {strinstall("a text")}), "\"a text\"");
  EXPECT_EQ(Expand("%1", {N("a b")}), "a b");
  EXPECT_EQ(Expand("%+1", {N("a b")}), "`a b`");
  EXPECT_EQ(Expand("%+1", {N("ab")}), "ab");
  EXPECT_EQ(Expand("%+0", {N("a b"), I(3)}), "`a b`, 3");
}

TEST(ErrorTemplates, OrdinalSuffixes) {
  EXPECT_STREQ(ErrorOrdinalSuffix(1), "st");
  EXPECT_STREQ(ErrorOrdinalSuffix(31), "st");
  EXPECT_STREQ(ErrorOrdinalSuffix(211), "th");
  EXPECT_STREQ(ErrorOrdinalSuffix(42), "nd");
  EXPECT_STREQ(ErrorOrdinalSuffix(53), "rd");
  EXPECT_STREQ(ErrorOrdinalSuffix(100), "th");
}

}  // namespace
