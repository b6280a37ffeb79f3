// Special names and the style codes of source highlighting.
#include <gtest/gtest.h>

#include <string>

#include "parse/parse.h"

namespace {

TEST(SpecialNames, TheListAndTheEnvironmentPrefix) {
  const char *special[] = {"Catalan", "Digits", "FAIL", "NULL", "Normalizer", "NumericEventHandlers", "Order",
                           "Pi", "Rounding", "Testzero", "UseHardwareFloats", "_ans", "_noptions", "_nparams",
                           "_npassed", "_nrest", "_nresults", "_options", "_params", "_passed", "_rest", "_self",
                           "_thismoduledefinition", "args", "false", "gamma", "index/newtable", "infinity", "mod",
                           "nargs", "printlevel", "procname", "thismodule", "thisproc", "true", "undefined",
                           "_Env", "_EnvX", "_Envelope"};
  for (const char *name : special) EXPECT_EQ(IsSpecialName(name), 1) << name;
  const char *plain[] = {"", "_En", "digits", "pi", "x", "Catalans", "undefine", "ARGS", "zeta", "Abc", "~x", "?"};
  for (const char *name : plain) EXPECT_EQ(IsSpecialName(name), 0) << name;
}

// The codes of a text as a string of letters: '.' the default code (0 here),
// others as 'A' + code.
std::string Styles(const std::string &text, int *state, int start = 0) {
  std::string codes(text.size() + 1, '\x7f');
  *state = HighlightSourceText(text.c_str(), codes.data(), 0, int64_t(text.size()), start);
  std::string out;
  for (char c : codes) out += c == 0 ? '.' : char('A' + c);
  return out;
}

constexpr char N = 'A' + 1, R = 'A' + 13, D = 'A' + 14, C = 'A' + 15, E = 'A' + 16, Q = 'A' + 18, S = 'A' + 19,
               H = 'A' + 23, M = 'A' + 24, P = 'A' + 6;

std::string Repeat(char c, size_t n) { return std::string(n, c); }

TEST(Highlight, WordsNamesAndPunctuation) {
  int state = -1;
  // for i to 3 do od;
  std::string expected = Repeat(R, 3) + "." + N + "." + Repeat(R, 2) + "..." + Repeat(R, 2) + "." + Repeat(R, 2) + "..";
  EXPECT_EQ(Styles("for i to 3 do od;", &state), expected);
  EXPECT_EQ(state, 0);
  // A name before "(" or at the end keeps the default code.
  EXPECT_EQ(Styles("f(x)", &state), std::string("..") + N + "..");
  EXPECT_EQ(Styles("a", &state), "..");
  EXPECT_EQ(Styles("return x", &state), Repeat(C, 6) + "." + "..");
  EXPECT_EQ(Styles("try catch", &state), Repeat(E, 3) + "." + Repeat(E, 5) + ".");
  EXPECT_EQ(Styles("local options", &state), Repeat(D, 5) + "." + Repeat(D, 7) + ".");
  EXPECT_EQ(Styles("Pi+1", &state), Repeat(Q, 2) + "...");
  EXPECT_EQ(Styles("x_1 y", &state), Repeat(N, 3) + "...");
}

TEST(Highlight, StringsQuotedNamesAndComments) {
  int state = -1;
  EXPECT_EQ(Styles("\"a\\\"b\" x", &state), Repeat(S, 6) + "." + "..");
  EXPECT_EQ(Styles("`a``b`;", &state), Repeat(Q, 6) + "..");
  EXPECT_EQ(Styles("x # c", &state), std::string() + N + "." + Repeat(M, 3) + ".");
  EXPECT_EQ(state, 4);
  EXPECT_EQ(Styles("a (* c *)b", &state), std::string() + N + "." + Repeat(M, 7) + "..");
  // A "(" that ends a name starts no comment.
  EXPECT_EQ(Styles("a(* c *)b", &state), std::string("....") + N + ".....");
  // The character that ends a name is not examined again.
  EXPECT_EQ(Styles("x#y", &state), std::string() + N + "...");
  EXPECT_EQ(state, 0);
  // Across lines: a string and a comment go on in the next call.
  EXPECT_EQ(Styles("\"abc", &state), Repeat(S, 5));
  EXPECT_EQ(state, 1);
  EXPECT_EQ(Styles("d\" x", &state, 1), Repeat(S, 2) + "." + "..");
  EXPECT_EQ(state, 0);
  Styles("(* open", &state);
  EXPECT_EQ(state, 5);
  EXPECT_EQ(Styles("still", &state, 5), Repeat(M, 6));
  EXPECT_EQ(state, 5);
  EXPECT_EQ(Styles("end *) y", &state, 5), Repeat(M, 6) + "." + "..");
  EXPECT_EQ(state, 0);
  // A name still open at the end of a line.
  Styles("abc", &state, 0);
  EXPECT_EQ(state, 0);
}

TEST(Highlight, WholeLineClasses) {
  int state = -1;
  EXPECT_EQ(Styles("?plot", &state, 2), Repeat(H, 6));
  EXPECT_EQ(state, 2);
  EXPECT_EQ(Styles("!ls", &state), Repeat(H, 4));
  EXPECT_EQ(Styles("!!x", &state), Repeat(P, 4));
  EXPECT_EQ(Styles("$include x", &state), Repeat(P, 11));
  EXPECT_EQ(Styles("$else", &state), Repeat(P, 6));
  // No directive word matches: ordinary codes.
  EXPECT_EQ(Styles("$defin", &state), std::string("...") + "....");
}

TEST(Highlight, LongNamesAreNotLookedUp) {
  int state = -1;
  std::string name(40, 'a');
  EXPECT_EQ(Styles(name + " ", &state), Repeat(N, 40) + "..");
  // A NUL-terminated text.
  char codes[8];
  EXPECT_EQ(HighlightSourceText("if x", codes, 0, -1, 0), 0);
  EXPECT_EQ(codes[0], 13);
  EXPECT_EQ(codes[3], 0);
}

}  // namespace
