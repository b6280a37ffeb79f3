// The messages of the WARN and EXCEPT stream handlers: headings, the place
// in parentheses, placeholders with ordinals, and line breaking.
#include <gtest/gtest.h>

#include <string>

#include "interface/hostapi.h"

namespace {

DAG Seq(std::initializer_list<DAG> items) {
  DAG s = newl2(Word(items.size()) + 1, DagTypeBits(EXPSEQ));
  Word i = 1;
  for (DAG x : items) DagOp(s, i++) = x;
  return s;
}

TEST(MessageFormat, PlaceAndPlaceholders) {
  DAG f = naminstall("f");
  DAG templ = strinstall("%1 is not valid for its %-2 argument");
  EXPECT_EQ(FormatMessageText(Seq({f, templ, naminstall("x"), ImmediateInt(2)}), "Error", 0),
            "Error, (in f) x is not valid for its 2nd argument\n");
  EXPECT_EQ(FormatMessageText(Seq({ImmediateInt(1), templ, naminstall("x"), ImmediateInt(2)}), "System error", 0),
            "System error, x is not valid for its 2nd argument\n");
  EXPECT_EQ(FormatMessageText(Seq({ImmediateInt(0), strinstall("all: %0; 100%%"), ImmediateInt(1), ImmediateInt(2)}),
                              "Warning", 0),
            "Warning, all: 1, 2; 100%\n");
  // A placeholder that names no argument, or an ordinal of a non-integer, stays.
  EXPECT_EQ(FormatMessageText(Seq({ImmediateInt(0), strinstall("%3 and %-1"), naminstall("y")}), "Error", 0),
            "Error, %3 and %-1\n");
}

TEST(MessageFormat, Ordinals) {
  const std::pair<int, const char *> rows[] = {{1, "1st"},     {2, "2nd"},     {3, "3rd"},     {4, "4th"},
                                               {11, "11th"},   {12, "12th"},   {13, "13th"},   {21, "21st"},
                                               {22, "22nd"},   {23, "23rd"},   {101, "101st"}, {111, "111th"},
                                               {112, "112th"}};
  for (auto [v, text] : rows)
    EXPECT_EQ(FormatMessageText(Seq({ImmediateInt(0), strinstall("%-1"), ImmediateInt(v)}), "E", 0),
              std::string("E, ") + text + "\n");
}

TEST(MessageFormat, LongArgumentsAreCut) {
  std::string longText(100, 'a');
  std::string text = FormatMessageText(Seq({ImmediateInt(0), strinstall("%1"), naminstall(longText.c_str())}), "E", 10);
  // The printed argument (with the printer's own line breaks) is cut to four
  // screen widths, its last three characters becoming "...".
  EXPECT_EQ(text.size(), std::string("E, ").size() + 40 + 1);
  EXPECT_EQ(text.substr(text.size() - 4), "...\n");
}

TEST(MessageFormat, LinesBreakAtBlanks) {
  char text[] = "aaaa bbbb cccc dddd eeee ffff";
  BreakMessageLines(text, 10);
  EXPECT_STREQ(text, "aaaa bbbb\ncccc dddd\neeee ffff");
  char unbroken[] = "aaaaaaaaaaaaaaaaaaaa";
  BreakMessageLines(unbroken, 10);
  EXPECT_STREQ(unbroken, "aaaaaaaaaaaaaaaaaaaa");
}

}  // namespace
