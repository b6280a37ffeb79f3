// The parse builtin's string parser: the supplied terminator, empty texts,
// trailing text, errors with their position, quiet mode and the end position.
#include <gtest/gtest.h>

#include <string>

#include "eval/errors.h"
#include "parse/parse.h"
#include "raw_dag_dump.h"

namespace {

using raw_dag_dump::Dump;

class ParseStringTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearRecordedWarnings(); }
  // The statement's dump, or the error message after "error: ".
  std::string Parse(const char *text, int supply = 1, int quiet = 0, int64_t *position = nullptr) {
    DAG result = nullptr;
    int code = RunTrapped([&] { result = ParseString(text, supply, position, quiet); });
    if (code != 0) return std::string("error: ") + LastErrorMessage(CurrentThreadState());
    return Dump(result);
  }
  std::string Warnings() {
    std::string all;
    for (int64_t i = 0; i < RecordedWarningCount(); i++) all += RecordedWarningAt(i).text + std::string("|");
    return all;
  }
};

TEST_F(ParseStringTest, SuppliedTerminators) {
  EXPECT_EQ(Parse("x+1"), Dump(ParseString("x+1;", 0, nullptr, 0)));
  EXPECT_EQ(Warnings(), "");
  EXPECT_EQ(Parse("x+1:  "), Parse("x+1;"));
  EXPECT_EQ(Warnings(), "");
  EXPECT_EQ(Parse("x"), "x");
}

TEST_F(ParseStringTest, EmptyTextsAreTheEmptySequence) {
  for (const char *text : {"", "   ", " \t\n"}) {
    EXPECT_EQ(ParseString(text, 1, nullptr, 0), EmptyExpseq) << '"' << text << '"';
    EXPECT_EQ(ParseString(text, 0, nullptr, 0), EmptyExpseq) << '"' << text << '"';
  }
}

TEST_F(ParseStringTest, TrailingText) {
  EXPECT_EQ(Parse("x+1; y"), Parse("x+1"));
  EXPECT_EQ(Warnings(), "extra characters at end of parsed string|");
  ClearRecordedWarnings();
  EXPECT_EQ(Parse("x+1; # a comment"), Parse("x+1"));
  EXPECT_EQ(Parse("x+1;   "), Parse("x+1"));
  EXPECT_EQ(Parse("x+1;\n\n"), Parse("x+1"));
  EXPECT_EQ(Warnings(), "");
}

TEST_F(ParseStringTest, ErrorsCarryTheirPosition) {
  std::string error = Parse("x+");
  EXPECT_EQ(error.rfind("error: incorrect syntax in parse: ", 0), 0u) << error;
  EXPECT_NE(error.find("character of parsed string)"), std::string::npos) << error;
  EXPECT_EQ(ParseString("x+", 1, nullptr, 1), nullptr);
  EXPECT_EQ(ParseString("x + * y", 1, nullptr, 1), nullptr);
  std::string noEnd = Parse("x+1", 0);
  EXPECT_NE(noEnd.find("unexpected end of input"), std::string::npos) << noEnd;
}

TEST_F(ParseStringTest, TheMessageIsAnArgumentOfTheTemplate) {
  EXPECT_EQ(Parse("x + )"), "error: incorrect syntax in parse: `)` unexpected (near 5th character of parsed string)");
  EXPECT_EQ(ErrorTemplate(LastException(CurrentThreadState())),
            std::string("incorrect syntax in parse: %1 (near %-2 character of parsed string)"));
}

TEST_F(ParseStringTest, EndPositionIncludesTheLookahead) {
  int64_t position = -1;
  EXPECT_EQ(Parse("x+1; y", 1, 0, &position), Parse("x+1"));
  EXPECT_EQ(position, 5);
  EXPECT_EQ(Warnings(), "");
  EXPECT_EQ(Parse("x:y", 1, 0, &position), "x");
  EXPECT_EQ(position, 3);
}

TEST_F(ParseStringTest, Utf8NamesAreNames) {
  EXPECT_EQ(Parse("\xc3\xa9t\xc3\xa9"), "`\xc3\xa9t\xc3\xa9`");
  EXPECT_EQ(Parse("\xff"), "`\xff`");
}

}  // namespace
