// The lexer and the token vocabulary: every token kind, numbers, escapes,
// reserved words, strings and comments, positions, the token-value pool, the
// syntax-error texts, and the lexical errors and warnings with their texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "lexer_test_support.h"
#include "parse/parse.h"

using namespace lexer_test;

namespace {

std::string Text(DAG x) { return x != nullptr && (IsType(x, NAME) || IsType(x, STRING)) ? DagText(x) : "<none>"; }

class Lexer : public ::testing::Test {
 protected:
  // The tokens of a text, without the END_OF_INPUT that ends it.
  std::vector<Token> Lex(const std::string &text, int flags = kParseResetSlots) {
    source = StringSource{};
    source.text = text;
    MakeRecord(&record);
    result = DriveTokens(&record, &source, flags);
    std::vector<Token> tokens = Driver().tokens;
    if (!tokens.empty() && tokens.back().code == TOK_END_OF_INPUT) tokens.pop_back();
    return tokens;
  }
  std::vector<int32_t> Codes(const std::string &text) {
    std::vector<int32_t> codes;
    for (const Token &t : Lex(text)) codes.push_back(t.code);
    return codes;
  }
  ParseData record;
  StringSource source;
  DAG result = nullptr;
};

// ---------------------------------------------------------------------------
// Token kinds
// ---------------------------------------------------------------------------

struct CodesCase {
  const char *text;
  std::vector<int32_t> codes;
};

TEST_F(Lexer, EveryOperatorAndPunctuationToken) {
  const CodesCase cases[] = {
      {"!", {329}},  {"$", {321}},   {"'", {356}},  {"(", {336}},   {")", {353}},   {";", {354}},
      {"=", {328}},  {"[", {335}},   {"]", {352}},  {"{", {334}},   {"}", {351}},   {"*=", {359}},
      {"**", {349}}, {"*", {358}},   {"+=", {347}}, {"++", {348}},  {"+", {346}},   {",=", {315}},
      {",", {314}},  {"--", {342}},  {"-=", {341}}, {"->", {307}},  {"-", {340}},   {"/=", {320}},
      {"/", {319}},  {"^=", {350}},  {"^", {349}},  {"||=", {317}}, {"||", {316}},  {"|", {361}},
      {"<=", {338}}, {"<>", {344}},  {"<", {337}},  {">=", {331}},  {">", {330}},   {":-", {339}},
      {"::", {325}}, {":=", {308}},  {":", {313}},  {"@@", {310}},  {"@", {309}},   {".=", {324}},
      {"..", {326}}, {"...", {326}}, {"~", {357}},  {"&*", {305}},  {"&", {32}},    {"?", {'?'}},
      {"\\\\", {'\\'}}, {"\x01", {1}}, {"\x7f", {127}},
  };
  for (const CodesCase &c : cases) EXPECT_EQ(Codes(c.text), c.codes) << c.text;
}

TEST_F(Lexer, DotsByWhatSurroundsThem) {
  const CodesCase cases[] = {
      {"a.b", {365, 322, 365}},  {"a.(", {365, 323, 336}}, {"a .b", {365, 311, 365}},
      {"a . (", {365, 312, 336}}, {"a.=b", {365, 324, 365}}, {"a .= b", {365, 324, 365}},
      {"1.5", {366, 318, 366}},   {"1 .5", {366, 311, 366}}, {"x..)", {365, 327, 353}},
      {"1.. ]", {366, 327, 352}}, {"1..2", {366, 326, 366}}, {"a...b", {365, 326, 365}},
      {"a..;", {365, 327, 354}},  {"a..,", {365, 327, 314}}, {"a..>", {365, 327, 330}},
      {"a..|", {365, 327, 361}},  {"a..}", {365, 327, 351}}, {"a.. (", {365, 326, 336}},
  };
  for (const CodesCase &c : cases) EXPECT_EQ(Codes(c.text), c.codes) << c.text;
}

TEST_F(Lexer, NeutralOperators) {
  struct Case {
    const char *text;
    int32_t code;
    const char *name;
  } cases[] = {
      {"&&", 368, "&&"},    {"&*", 305, "&*"},     {"&+", 368, "&+"},  {"&foo", 368, "&foo"},
      {"&&foo", 369, "&&foo"}, {"&*+", 368, "&*+"}, {"&&*", 369, "&&*"}, {"&_a1", 368, "&_a1"},
      {"&<>=", 368, "&<>="}, {"&!!", 368, "&!!"},
  };
  for (const Case &c : cases) {
    std::vector<Token> t = Lex(c.text);
    ASSERT_EQ(t.size(), 1u) << c.text;
    EXPECT_EQ(t[0].code, c.code) << c.text;
    EXPECT_EQ(Text(t[0].dag), c.name) << c.text;
  }
  std::vector<Token> lone = Lex("& x");
  ASSERT_EQ(lone.size(), 2u);
  EXPECT_EQ(lone[0].code, 32);
  EXPECT_EQ(lone[0].dag, nullptr);
  // "#" is not an operator character: "&#" is a lone "&" before a comment.
  EXPECT_EQ(Codes("&#c"), std::vector<int32_t>({32}));
}

TEST_F(Lexer, PercentSigns) {
  struct Case {
    const char *text;
    std::vector<int32_t> codes;
    const char *name;  // value of the first token with a NAME
  } cases[] = {
      {"%1", {364, 366}, nullptr},  {"a%*", {365, 372}, "%*"},   {"a%.", {365, 372}, "%."},
      {"a%/", {365, 372}, "%/"},    {"a%+", {365, 371}, "%+"},   {"a%-", {365, 371}, "%-"},
      {"a%^", {365, 373}, "%^"},    {"%%", {365}, "%%"},         {"%", {365}, "%"},
      {"%%%", {365}, "%%%"},        {"%%%%", {365, 365}, "%%%"},   {"%x?_1", {365}, "%x?_1"},
      {"%assuming", {278}, "%assuming"}, {"%*", {365, 358}, "%"}, {"(a)%^", {336, 365, 353, 373}, "%^"},
  };
  for (const Case &c : cases) {
    std::vector<Token> t = Lex(c.text);
    std::vector<int32_t> codes;
    for (const Token &k : t) codes.push_back(k.code);
    EXPECT_EQ(codes, c.codes) << c.text;
    if (c.name == nullptr) continue;
    std::string found;
    for (const Token &k : t)
      if (k.dag != nullptr && IsType(k.dag, NAME) && DagText(k.dag)[0] == '%') {
        found = DagText(k.dag);
        break;
      }
    EXPECT_EQ(found, c.name) << c.text;
  }
}

TEST_F(Lexer, TildeFormsANameInOperandPosition) {
  const CodesCase cases[] = {
      {")~x", {353, 365}},  {"a ~b", {365, 365}}, {"a~b", {365, 357, 365}},
      {"~x", {365}},        {"if~x", {275, 365}},  {"and~x", {258, 357, 365}}, {"f(~)", {365, 336, 357, 353}},
      {"x:=~y", {365, 308, 365}}, {"1~x", {366, 357, 365}},
  };
  for (const CodesCase &c : cases) EXPECT_EQ(Codes(c.text), c.codes) << c.text;
  std::vector<Token> t = Lex("(~a$b_c)");
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(Text(t[1].dag), "~a$b_c");
  EXPECT_EQ(Lex("~")[0].character, '~');
}

TEST_F(Lexer, OperatorValues) {
  std::vector<Token> t = Lex("<= >= <> :: @ @@ ** ;");
  ASSERT_EQ(t.size(), 8u);
  EXPECT_EQ(t[0].dag, RelationTokenWord(TOK_LESS_EQUAL));
  EXPECT_EQ(Word(t[0].dag), DagTypeBits(LESSEQ));
  EXPECT_EQ(Word(t[1].dag), Word(-int64_t(DagTypeBits(LESSEQ))));
  EXPECT_EQ(Word(t[2].dag), DagTypeBits(INEQUAT));
  EXPECT_EQ(t[3].dag, naminstall("::"));
  EXPECT_EQ(t[4].dag, naminstall("@"));
  EXPECT_EQ(t[5].dag, naminstall("@@"));
  EXPECT_EQ(t[6].character, '^');
  EXPECT_EQ(t[6].code, 349);
  EXPECT_EQ(t[7].character, ';');
  EXPECT_EQ(t[7].dag, nullptr);
}

// ---------------------------------------------------------------------------
// Names and reserved words
// ---------------------------------------------------------------------------

TEST_F(Lexer, NamesTakeLettersDigitsQuestionMarksAndUnderscores) {
  std::vector<Token> t = Lex("a_b?1 _x ?y \xc3\xa9t\xc3\xa9");
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(Text(t[0].dag), "a_b?1");
  EXPECT_EQ(t[0].character, 0);
  EXPECT_EQ(Text(t[1].dag), "_x");
  EXPECT_EQ(t[2].code, '?');
  EXPECT_EQ(Text(t[3].dag), "y");
  EXPECT_EQ(Text(t[4].dag), "\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(t[4].dag, naminstall("\xc3\xa9t\xc3\xa9"));
}

TEST_F(Lexer, EveryReservedWord) {
  struct Case {
    const char *word;
    int32_t code;
  } words[] = {
      {"and", 258},     {"assuming", 259}, {"break", 260},   {"by", 261},     {"catch", 262},
      {"description", 263}, {"do", 264},   {"done", 290},    {"elif", 265},   {"else", 266},
      {"end", 267},     {"error", 268},    {"export", 269},  {"fi", 270},     {"finally", 271},
      {"for", 272},     {"from", 273},     {"global", 274},  {"if", 275},     {"implies", 276},
      {"in", 277},      {"intersect", 279}, {"local", 280},  {"minus", 281},  {"mod", 282},
      {"module", 283},  {"next", 284},     {"not", 285},     {"od", 286},     {"option", 287},
      {"options", 287}, {"or", 288},       {"proc", 289},    {"quit", 290},   {"read", 291},
      {"return", 292},  {"save", 293},     {"stop", 290},    {"subset", 294}, {"then", 295},
      {"to", 296},      {"try", 297},      {"union", 298},   {"until", 299},  {"use", 300},
      {"uses", 301},    {"while", 302},    {"xor", 303},
  };
  for (const Case &w : words) {
    EXPECT_EQ(LookupReservedWord(w.word), w.code) << w.word;
    std::vector<Token> t = Lex(w.word);
    ASSERT_EQ(t.size(), 1u) << w.word;
    EXPECT_EQ(t[0].code, w.code) << w.word;
    EXPECT_EQ(t[0].dag, naminstall(w.word)) << w.word;
  }
  EXPECT_EQ(LookupReservedWord("%assuming"), 278);
  EXPECT_EQ(LookupReservedWord(""), 0);
  EXPECT_EQ(LookupReservedWord("a"), 0);
  EXPECT_EQ(LookupReservedWord("Done"), 0);
  EXPECT_EQ(LookupReservedWord("dones"), 0);
  EXPECT_EQ(LookupReservedWord("zzz"), 0);
  EXPECT_STREQ(ReservedWordText(290), "done");
  EXPECT_STREQ(ReservedWordText(287), "option");
  EXPECT_STREQ(ReservedWordText(258), "and");
  EXPECT_EQ(ReservedWordText(304), nullptr);
  EXPECT_EQ(ReservedWordText(365), nullptr);
}

TEST_F(Lexer, OperatorWordsDirectlyBeforeEqualsAreAssignments) {
  const CodesCase cases[] = {
      {"and=", {306}},       {"implies=", {332}}, {"intersect=", {333}}, {"minus=", {355}},
      {"mod=", {343}},       {"or=", {345}},      {"union=", {360}},     {"xor=", {362}},
      {"and =", {258, 328}}, {"in=", {277, 328}}, {"not=", {285, 328}},  {"or:=", {288, 308}},
  };
  for (const CodesCase &c : cases) EXPECT_EQ(Codes(c.text), c.codes) << c.text;
  EXPECT_EQ(Lex("xor=")[0].dag, naminstall("xor"));
}

// ---------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------

TEST_F(Lexer, Numbers) {
  struct Part {
    int32_t code;
    int64_t value;        // of the dag; ignored for other tokens
    int64_t digitCount;   // checked for numbers
    int64_t exponent;     // checked for 367
  };
  struct Case {
    const char *text;
    std::vector<Part> parts;
  } cases[] = {
      {"1.5", {{366, 1, 1, 0}, {318, 0, 0, 0}, {366, 5, 1, 0}}},
      {"1.05", {{366, 1, 1, 0}, {318, 0, 0, 0}, {366, 5, 2, 0}}},
      {"1.e3", {{367, 1, 1, 3}}},
      {"2E-4", {{367, 2, 1, -4}}},
      {"2e+4", {{367, 2, 1, 4}}},
      {"1e", {{367, 1, 1, 0}}},
      {"1.d", {{367, 1, 1, 0}}},
      {"1D2", {{367, 1, 1, 2}}},
      {"007", {{366, 7, 3, 0}}},
      {"000", {{366, 0, 3, 0}}},
      {"0d5", {{366, 0, 1, 0}, {365, 0, 0, 0}}},
      {"1d5", {{367, 1, 1, 5}}},
      {"0e5", {{367, 0, 1, 5}}},
      {"00.5", {{366, 0, 2, 0}, {318, 0, 0, 0}, {366, 5, 1, 0}}},
      {"12345", {{366, 12345, 5, 0}}},
      {"1e-", {{367, 1, 1, 0}}},
      {"3.x", {{366, 3, 1, 0}, {318, 0, 0, 0}, {365, 0, 0, 0}}},
  };
  for (const Case &c : cases) {
    std::vector<Token> t = Lex(c.text);
    ASSERT_EQ(t.size(), c.parts.size()) << c.text;
    for (size_t i = 0; i < t.size(); i++) {
      const Part &p = c.parts[i];
      EXPECT_EQ(t[i].code, p.code) << c.text << " token " << i;
      if (p.code != 366 && p.code != 367) continue;
      EXPECT_EQ(t[i].dag, ImmediateInt(p.value)) << c.text << " token " << i;
      EXPECT_EQ(t[i].digitCount, p.digitCount) << c.text << " token " << i;
      EXPECT_EQ(t[i].exponent, ImmediateInt(p.code == 367 ? p.exponent : 0)) << c.text;
    }
  }
}

TEST_F(Lexer, LongIntegersSwitchToArbitraryPrecisionWithTheSameValue) {
  _ThreadLocalData *state = CurrentThreadState();
  const char *texts[] = {"9223372036854775800", "9223372036854775801", "9223372036854775807",
                         "9223372036854775808", "123456789012345678901234567890", "0000123456789012345678901234567890"};
  for (const char *text : texts) {
    std::vector<Token> t = Lex(text);
    ASSERT_EQ(t.size(), 1u) << text;
    EXPECT_EQ(t[0].code, 366);
    EXPECT_EQ(t[0].digitCount, int64_t(strlen(text))) << text;
    EXPECT_EQ(CompareIntegerValues(t[0].dag, newGMPIntFromString(text, state)), 0) << text;
  }
  std::vector<Token> big = Lex("1e123456789012345678901234567890");
  ASSERT_EQ(big.size(), 1u);
  EXPECT_EQ(big[0].code, 367);
  EXPECT_EQ(CompareIntegerValues(big[0].exponent, newGMPIntFromString("123456789012345678901234567890", state)), 0);
  std::vector<Token> negative = Lex("1e-99999999999999999999");
  EXPECT_EQ(CompareIntegerValues(negative[0].exponent, NegateInteger(newGMPIntFromString("99999999999999999999", state))), 0);
}

TEST_F(Lexer, CombineDecimalUsesTheFractionsDigitCount) {
  // Inside a parse, after the fraction "05".
  source = StringSource{};
  source.text = "05";
  MakeRecord(&record);
  static DAG answers[4];
  Driver().tokens.clear();
  ParseKovraWith(&record, 1, nullptr, &source, [] {
    LexToken();
    answers[0] = CombineDecimal(ImmediateInt(12), ImmediateInt(5));
    answers[1] = CombineDecimal(ImmediateInt(0), ImmediateInt(5));
    answers[2] = CombineDecimal(Newint(int64_t(1) << 61), ImmediateInt(5));
    answers[3] = CombineDecimal(newFLOAT(ImmediateInt(0), ImmediateInt(3)), ImmediateInt(5));
    CurrentParseData()->result = EmptyExpseq;
    return 0;
  });
  EXPECT_EQ(answers[0], ImmediateInt(1205));
  EXPECT_EQ(answers[1], ImmediateInt(5));
  EXPECT_EQ(CompareIntegerValues(answers[2], newGMPIntFromString("230584300921369395205", CurrentThreadState())), 0);
  EXPECT_EQ(answers[3], ImmediateInt(5));
  EXPECT_EQ(AddSmallInteger(ImmediateInt(40), 2), ImmediateInt(42));
}

// ---------------------------------------------------------------------------
// Strings, quoted names and escapes
// ---------------------------------------------------------------------------

TEST_F(Lexer, StringsAndQuotedNames) {
  struct Case {
    const char *text;
    std::vector<int32_t> codes;
    const char *value;  // of the first token
  } cases[] = {
      {"\"ab\";", {370, 354}, "ab"},
      {"\"a\"\"b\";", {370, 354}, "a\"b"},
      {"\"ab\" \"cd\";", {370, 354}, "abcd"},
      {"\"ab\" (* c *) # d\n \"cd\" x", {370, 365}, "abcd"},
      {"\"\";", {370, 354}, ""},
      {"`a b`", {365}, "a b"},
      {"`a``b`", {365}, "a`b"},
      {"`a` `b`", {365, 365}, "a"},
      {"`if`", {365}, "if"},
      {"\"it's\"x", {370, 365}, "it's"},
  };
  for (const Case &c : cases) {
    std::vector<Token> t = Lex(c.text);
    std::vector<int32_t> codes;
    for (const Token &k : t) codes.push_back(k.code);
    EXPECT_EQ(codes, c.codes) << c.text;
    ASSERT_FALSE(t.empty()) << c.text;
    EXPECT_EQ(Text(t[0].dag), c.value) << c.text;
  }
  EXPECT_TRUE(IsType(Lex("\"ab\";")[0].dag, STRING));
  EXPECT_TRUE(IsType(Lex("`ab`;")[0].dag, NAME));
  EXPECT_EQ(Lex("`ab`;")[0].dag, naminstall("ab"));
}

TEST_F(Lexer, AStringThatEndsTheInputIsLost) {
  std::vector<Token> t = Lex("\"ab\"");
  EXPECT_TRUE(t.empty());
  ASSERT_EQ(Driver().tokens.size(), 1u);
  EXPECT_EQ(Driver().tokens[0].code, TOK_END_OF_INPUT);
  EXPECT_EQ(Driver().tokens[0].dag, nullptr);
  EXPECT_EQ(record.endOfInputSeen, 1);
  EXPECT_EQ(source.endOfInput, 0);
}

TEST_F(Lexer, Escapes) {
  struct Case {
    const char *text;
    const char *value;
  } cases[] = {
      {"\"\\x41\";", "A"},          {"\"\\x4G\";", "\x04G"},       {"\"\\x4\\x41\";", "\x04" "A"},
      {"\"a\\nb\";", "a\nb"},       {"\"\\a\\b\\e\\f\\r\\t\\v\";", "\a\b\x1b\f\r\t\v"},
      {"\"\\q\";", "q"},            {"\"\\\\\";", "\\"},           {"\"\\\"\";", "\""},
      {"\"\\`\";", "`"},
      {"\"\\xg\";", "g"},           {"\"\\x7e\\x7E\";", "~~"},     {"\"a\\\nb\";", "ab"},
      {"\"a\\ \\ b\";", "ab"},      {"\"\\x4\";", "\x04"},
  };
  for (const Case &c : cases) {
    std::vector<Token> t = Lex(c.text);
    ASSERT_FALSE(t.empty()) << c.text;
    EXPECT_EQ(t[0].code, 370) << c.text;
    EXPECT_EQ(Text(t[0].dag), c.value) << c.text;
  }
  EXPECT_EQ(Text(Lex("`\\``;")[0].dag), "`");
  EXPECT_EQ(Text(Lex("`a\\\"`;")[0].dag), "a\"");
  // Outside strings: an escaped character stands for itself, "\n" is a blank
  // and a backslash at a line's end joins the lines.
  std::vector<Token> q = Lex("\\q");
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(Text(q[0].dag), "q");
  EXPECT_EQ(Codes("a\\nb"), std::vector<int32_t>({365, 365}));
  std::vector<Token> joined = Lex("ab\\\ncd");
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(Text(joined[0].dag), "abcd");
  EXPECT_EQ(Text(Lex("\\x41b")[0].dag), "Ab");
  // One hex digit keeps its value and the character after it.
  std::vector<Token> one = Lex("\\x4b");
  EXPECT_EQ(Text(one[0].dag), "K");
  std::vector<Token> oneDigit = Lex("a\\x9z");
  ASSERT_EQ(oneDigit.size(), 2u);
  EXPECT_EQ(Text(oneDigit[1].dag), "z");
}

TEST_F(Lexer, TheUnreadEscapeAsksTheSourceAgain) {
  std::vector<Token> t = Lex("\"\\u\";");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(Text(t[0].dag), "\\u");
  EXPECT_EQ(source.unreads, 1);  // the escape's; after ";" the input has ended
  // A source whose unread does nothing loses the "u".
  source = StringSource{};
  source.text = "\"\\u\";";
  source.stepBack = false;
  MakeRecord(&record);
  DriveTokens(&record, &source);
  ASSERT_GE(Driver().tokens.size(), 1u);
  EXPECT_EQ(Text(Driver().tokens[0].dag), "\\");
}

// ---------------------------------------------------------------------------
// Blanks and comments
// ---------------------------------------------------------------------------

TEST_F(Lexer, CommentsNestAndAreSkipped) {
  const CodesCase cases[] = {
      {"(* a (* b *) c *) x", {365}}, {"# c\nx", {365}}, {"x # c", {365}}, {"(x)", {336, 365, 353}},
      {"(*)*) x", {365}},             {"(* *)(* *)x", {365}}, {"\t\v\f\r\n x", {365}},
      {"a(**)b", {365, 365}},
  };
  for (const CodesCase &c : cases) EXPECT_EQ(Codes(c.text), c.codes) << c.text;
  // Nothing but blanks and comments left: the end-of-input marker, no callback.
  EXPECT_TRUE(Lex("  (* c *) # d").empty());
  EXPECT_EQ(source.endOfInput, 0);
  EXPECT_TRUE(source.errors.empty());
}

TEST_F(Lexer, CharacterClassesAreTheCLocales) {
  for (int c = 0; c < 256; c++) {
    bool blank = (c >= 9 && c <= 13) || c == 32;
    EXPECT_EQ(IsBlankChar(c), blank) << c;
    bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 128;
    EXPECT_EQ(IsNameStart(c), start) << c;
    EXPECT_EQ(IsNameChar(c), start || (c >= '0' && c <= '9')) << c;
  }
  EXPECT_TRUE(IsBlankChar(kEscapedNewline));
  EXPECT_FALSE(IsBlankChar(kEscapedBackQuote));
  EXPECT_FALSE(IsBlankChar(kEscapedDoubleQuote));
  EXPECT_FALSE(IsNameChar(-1));
  EXPECT_FALSE(IsNameChar(-2));
}

// ---------------------------------------------------------------------------
// Positions and token values
// ---------------------------------------------------------------------------

TEST_F(Lexer, TokenPositionsAreByteOffsets) {
  std::vector<Token> t = Lex("ab cd\n  ef");
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].start, 0);
  EXPECT_EQ(t[0].line, 1);
  // The end moves on across the blanks, up to the next token's first character.
  EXPECT_EQ(t[0].end, 1);
  EXPECT_EQ(t[0].finalEnd, 3);
  EXPECT_EQ(t[1].finalEnd, 8);
  EXPECT_EQ(t[1].start, 3);
  EXPECT_EQ(t[2].start, 8);
  EXPECT_EQ(t[2].line, 2);
}

TEST_F(Lexer, WithTheDefaultPositionEveryLineStartsAtMinusOne) {
  source = StringSource{};
  source.text = "ab cd";
  MakeRecord(&record, false);
  DriveTokens(&record, &source);
  std::vector<Token> &t = Driver().tokens;
  ASSERT_GE(t.size(), 2u);
  EXPECT_EQ(t[0].start, -1);
  EXPECT_EQ(t[0].line, -1);
  EXPECT_EQ(t[1].start, 2);
  ASSERT_NE(record.currentPosition.file, nullptr);
  EXPECT_STREQ(DagText(record.currentPosition.file), "");
}

TEST_F(Lexer, PositionEntries) {
  source = StringSource{};
  source.text = "ab\ncd";
  source.file = "f.k";
  MakeRecord(&record);
  static DAG entries[3];
  ParseKovraWith(&record, 1, nullptr, &source, [] {
    LexToken();
    ParseValue *a = CurrentTokenValue();
    RecordPosition(a);
    entries[0] = a->location;
    LexToken();
    ParseValue *b = CurrentTokenValue();
    ParseValue *joined = NewParseValue(a, b, nullptr);
    JoinPositions(joined, b);
    entries[1] = PositionList(joined->location);
    ExtendPosition(a, b);
    entries[2] = PositionList(a->location);
    CurrentParseData()->result = EmptyExpseq;
    return 0;
  });
  DAG e = entries[0];
  ASSERT_TRUE(IsType(e, EXPSEQ));
  ASSERT_EQ(DagLength(e), 2u);
  DAG list = DagOp(e, 1);
  ASSERT_TRUE(IsType(list, LIST));
  ASSERT_EQ(DagLength(list), 6u);
  EXPECT_EQ(DagOp(list, 1), strinstall("f.k"));
  EXPECT_EQ(DagOp(list, 2), ImmediateInt(1));
  EXPECT_EQ(DagOp(list, 3), ImmediateInt(0));
  EXPECT_EQ(DagOp(list, 4), ImmediateInt(1));  // "b", where the lexer stood
  EXPECT_EQ(DagOp(list, 5), ImmediateInt(NAME));
  // The join: the first value's entry, then the second's.
  ASSERT_EQ(DagLength(entries[1]), 3u);
  EXPECT_EQ(DagOp(entries[1], 1), list);
  EXPECT_EQ(DagOp(DagOp(entries[1], 2), 2), ImmediateInt(2));
  EXPECT_EQ(DagOp(DagOp(entries[1], 2), 3), ImmediateInt(3));
  // The extension is a copy with the new end; the old entry is unchanged.
  EXPECT_NE(DagOp(entries[2], 1), list);
  EXPECT_EQ(DagOp(DagOp(entries[2], 1), 4), DagOp(DagOp(entries[1], 2), 4));
  EXPECT_EQ(DagOp(list, 4), ImmediateInt(1));
}

TEST_F(Lexer, WithoutLocationsNoEntriesAreBuilt) {
  source = StringSource{};
  source.text = "ab";
  MakeRecord(&record);
  static DAG entry;
  ParseKovraWith(&record, kParseResetSlots | kParseNoLocations, nullptr, &source, [] {
    LexToken();
    RecordPosition(CurrentTokenValue());
    entry = CurrentTokenValue()->location;
    CurrentParseData()->result = EmptyExpseq;
    return 0;
  });
  EXPECT_EQ(entry, nullptr);
}

TEST_F(Lexer, JoiningManyEntriesStaysLinear) {
  static DAG joined;
  static int64_t length;
  source = StringSource{};
  source.text = "x";
  MakeRecord(&record);
  ParseKovraWith(&record, 1, nullptr, &source, [] {
    LexToken();
    ParseValue *to = NewParseValue(CurrentTokenValue(), nullptr, nullptr);
    for (int i = 0; i < 20000; i++) {
      ParseValue *part = NewParseValue(CurrentTokenValue(), nullptr, nullptr);
      JoinPositions(to, part);
      FreeParseValue(part);
    }
    joined = PositionList(to->location);
    length = int64_t(DagLength(joined));
    CurrentParseData()->result = EmptyExpseq;
    return 0;
  });
  EXPECT_EQ(length, 20002);
}

TEST_F(Lexer, ThePoolGrowsByBlocksAndRecyclesFreedValues) {
  static int counts[3];
  source = StringSource{};
  source.text = "x";
  MakeRecord(&record);
  ParseKovraWith(&record, 1, nullptr, &source, [] {
    ParseData *r = CurrentParseData();
    std::vector<ParseValue *> values;
    for (int i = 0; i < 1025; i++) values.push_back(NewParseValue(nullptr, nullptr, ImmediateInt(i)));
    auto count = [](ParseValue *, void *n) { ++*static_cast<int *>(n); };
    counts[0] = 0;
    ForEachParseValueInUse(r->pool, count, &counts[0]);
    FreeParseValue(values[5]);
    counts[1] = 0;
    ForEachParseValueInUse(r->pool, count, &counts[1]);
    // The freed value comes back before the pool grows.
    counts[2] = NewParseValue(nullptr, nullptr, nullptr) == values[5];
    MarkParserState(nullptr);
    r->result = EmptyExpseq;
    return 0;
  });
  EXPECT_EQ(counts[0], 1025);
  EXPECT_EQ(counts[1], 1024);
  EXPECT_EQ(counts[2], 1);
  EXPECT_EQ(record.pool.blocks, nullptr);  // released when the parse ended
}

// ---------------------------------------------------------------------------
// Syntax-error texts
// ---------------------------------------------------------------------------

TEST(SyntaxErrorTexts, ByTokenCode) {
  struct Case {
    const char *message;
    int32_t code;
    const char *text;
  } cases[] = {
      {"syntax error", 315, "symbol unexpected"},
      {"syntax error", 258, "reserved word `and` unexpected"},
      {"syntax error", 263, "reserved word `description` unexpected"},
      {"syntax error", 287, "reserved word `option` or `options` unexpected"},
      {"syntax error", 290, "reserved words `quit`, `done`, or `stop` unexpected"},
      {"syntax error", 32, "invalid neutral operator"},
      {"syntax error", '?', "character `?` unexpected"},
      {"syntax error", 7, "control character `\\a` unexpected"},
      {"syntax error", 8, "control character `\\b` unexpected"},
      {"syntax error", 27, "control character `\\e` unexpected"},
      {"syntax error", 1, "control character unexpected"},
      {"syntax error", 200, "symbol unexpected"},
      {"syntax error", 304, "symbol unexpected"},
      {"syntax error", 305, "`&*` unexpected"},
      {"syntax error", 311, "`.` unexpected"},
      {"syntax error", 356, "unexpected single forward quote"},
      {"syntax error", 363, "unexpected end of input"},
      {"syntax error", 364, "unexpected label"},
      {"syntax error", 365, "missing operator or `;`"},
      {"syntax error", 366, "unexpected number"},
      {"syntax error", 367, "unexpected real number"},
      {"syntax error", 368, "unexpected neutral operator"},
      {"syntax error", 369, "symbol unexpected"},
      {"syntax error", 370, "unexpected string"},
      {"syntax error", 371, "`%+` or `%-` unexpected"},
      {"syntax error", 372, "`%*`, `%.`, or `%/` unexpected"},
      {"syntax error", 373, "`%^` unexpected"},
      {"syntax error, unexpected x", 354, "`;` unexpected"},
      {"parse error", 353, "`)` unexpected"},
      {"memory exhausted", 365, "memory exhausted"},
      {"escaped character outside a string", 365, "escaped character outside a string"},
  };
  for (const Case &c : cases) {
    char buffer[64];
    EXPECT_STREQ(ReportSyntaxError(c.message, c.code, buffer), c.text) << c.code;
  }
  for (int32_t code = 258; code <= 373; code++) {
    char buffer[64];
    EXPECT_NE(ReportSyntaxError("syntax error", code, buffer), nullptr);
  }
}

// ---------------------------------------------------------------------------
// Lexical errors and warnings
// ---------------------------------------------------------------------------

TEST_F(Lexer, LexicalErrorsReachTheCallbacksWithTheirTexts) {
  struct Case {
    const char *text;
    const char *error;  // null: the end-of-input callback instead
  } cases[] = {
      {"\"abc", nullptr},
      {"`abc", nullptr},
      {"(* abc", nullptr},
      {"(* a (* b *)", nullptr},
      {"x \\\"", "escaped character outside a string"},
      {"\\`", "escaped character outside a string"},
      {"\"\\x0\"", "invalid NUL character produced by escape sequence"},
      {"\"\\x00\"", "invalid NUL character produced by escape sequence"},
      {"\\x0", "invalid NUL character produced by escape sequence"},
  };
  for (const Case &c : cases) {
    Lex(c.text);
    EXPECT_EQ(result, nullptr) << c.text;
    if (c.error == nullptr) {
      EXPECT_EQ(source.endOfInput, 1) << c.text;
      EXPECT_TRUE(source.errors.empty()) << c.text;
    } else {
      EXPECT_EQ(source.endOfInput, 0) << c.text;
      ASSERT_EQ(source.errors.size(), 1u) << c.text;
      EXPECT_EQ(source.errors[0], c.error) << c.text;
    }
  }
}

TEST_F(Lexer, LineEndsInStringsNamesAndCommentsWarn) {
  Lex("\"ab\ncd\";");
  EXPECT_EQ(source.warnings, std::vector<std::string>({"incomplete string; use \" to end the string"}));
  Lex("`ab\ncd`;");
  EXPECT_EQ(source.warnings, std::vector<std::string>({"incomplete quoted name; use ` to end the name"}));
  // Bit 1 of the flags turns them off.
  Lex("\"ab\ncd\";", kParseResetSlots | kParseNoNewlineWarnings);
  EXPECT_TRUE(source.warnings.empty());
  // Comments warn only with client data and a source without a file name, once a line.
  Lex("(* a\nb\nc *) x;");
  EXPECT_TRUE(source.warnings.empty());
  int client = 0;
  source = StringSource{};
  source.text = "(* a\nb\nc *) x;";
  MakeRecord(&record, true, &client);
  DriveTokens(&record, &source);
  EXPECT_EQ(source.warnings, std::vector<std::string>(2, "incomplete comment; use *) to end the comment"));
  source = StringSource{};
  source.text = "(* a\nb *) x;";
  source.file = "f.k";
  MakeRecord(&record, true, &client);
  DriveTokens(&record, &source);
  EXPECT_TRUE(source.warnings.empty());
}

TEST_F(Lexer, EndOfInputInsideATokenGivesEndOfInput) {
  std::vector<Token> t = Lex("ab");
  ASSERT_EQ(t.size(), 1u);
  ASSERT_EQ(Driver().tokens.size(), 2u);
  EXPECT_EQ(Driver().tokens[1].code, TOK_END_OF_INPUT);
  EXPECT_EQ(record.lastToken, TOK_END_OF_INPUT);
  // All character slots are empty afterwards: the next token asks the source again.
  EXPECT_EQ(record.current, kNoChar);
  EXPECT_EQ(record.lookahead, kNoChar);
  EXPECT_EQ(record.pushback, kNoChar);
}

}  // namespace
