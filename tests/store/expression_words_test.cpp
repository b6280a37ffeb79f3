// Which words of a node the operand walks visit: the exponents of series and
// polynomials and the machine coefficients of a ZPPOLY are skipped, every
// word of an ordinary node is visited, and raw-only nodes have none.
#include <gtest/gtest.h>

#include <vector>

#include "store/dag.h"

namespace {

DAG I(int64_t v) { return ImmediateInt(v); }

// A node of the type and length with every word an immediate, so that a word
// a walk wrongly visits could not be told apart by its content alone.
DAG Node(DagTypeId type, Word length) {
  DAG x = newl2(length, DagTypeBits(type));
  for (Word i = 1; i < length; i++) DagOp(x, i) = I(int64_t(i));
  return x;
}

std::vector<Word> Visited(DAG x) {
  std::vector<Word> words;
  for (Word i = NextExpressionWord(x, 0); i < DagLength(x); i = NextExpressionWord(x, i)) words.push_back(i);
  return words;
}

TEST(ExpressionWords, ByLayout) {
  DAG variables = new3(DagTypeBits(EXPSEQ), naminstall("x"), naminstall("y"));
  struct Case {
    const char *what;
    DAG node;
    std::vector<Word> words;
  };
  DAG series = Node(SERIES, 8);  // variable, then three (coefficient, exponent) pairs and one word short
  DAG poly = Node(POLY, 7);      // variables, then (exponent, coefficient) pairs
  DAG sdpoly = Node(SDPOLY, 11);  // two variables: terms of three words from word 4, one partial
  DagOp(sdpoly, 1) = variables;
  DAG sdpolyOne = Node(SDPOLY, 8);  // one variable: terms of two words
  DAG smallModulus = Node(ZPPOLY, 6);
  DagOp(smallModulus, 1) = naminstall("x");
  DagOp(smallModulus, 2) = I(7);
  DAG largeModulus = Node(ZPPOLY, 6);
  DagOp(largeModulus, 1) = naminstall("x");
  DagOp(largeModulus, 2) = I(3037000454);
  DAG bivariate = Node(ZPPOLY, 5);
  DagOp(bivariate, 1) = variables;
  DagOp(bivariate, 2) = I(7);
  std::vector<Case> cases = {
      {"series", series, {1, 2, 4, 6}},
      {"poly", poly, {1, 3, 5}},
      {"sdpoly in two variables", sdpoly, {1, 2, 3, 4, 7}},
      {"sdpoly in one variable", sdpolyOne, {1, 2, 3, 4, 6}},
      {"zppoly with machine coefficients", smallModulus, {1, 2}},
      {"zppoly with integer coefficients", largeModulus, {1, 2, 3, 4, 5}},
      {"bivariate zppoly", bivariate, {1, 2, 3, 4}},
      {"sum", Node(SUM, 5), {1, 2, 3, 4}},
      {"function", Node(FUNCTION, 4), {1, 2, 3}},
      {"name", naminstall("walked"), {1, 2}},
      {"string", strinstall("text"), {2}},
      {"binary", Node(BINARY, 4), {}},
      {"hfloat", Node(HFLOAT, 2), {}},
  };
  for (const Case &c : cases) EXPECT_EQ(Visited(c.node), c.words) << c.what;
}

}  // namespace
