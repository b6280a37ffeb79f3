// The recursive dense polynomial kernels called directly: the zero test and
// the operand checks of every operation with their messages, sums, products,
// remainders, inverses and evaluation over the rationals, GF(p) and towers on
// the ZPPOLY, word-size and integer-mode paths, checked by their results and
// by identities (a = q b + r, a a^-1 = 1), and unreduced input.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "poly/poly.h"
#include "poly/rpoly.h"
#include "print/print.h"
#include "simplify/simplify.h"

namespace {

_ThreadLocalData *St() { return CurrentThreadState(); }

DAG V(const std::string &text) {
  int64_t consumed = 0;
  return Simplify(ParseString((text + ";").c_str(), 1, &consumed, 0), 1, St());
}

void PutChar(void *data, int c) { static_cast<std::string *>(data)->push_back(char(c)); }
void PutError(void *data, const char *message) { *static_cast<std::string *>(data) += message; }

std::string Text(DAG x) {
  std::string out;
  PrintKovra(SimplifyValue(x, St()), PutChar, PutError, 0, 0, nullptr, &out);
  return out;
}

// The message of the error the call raises, or "" when it returns; every
// call runs as one interface call does, with a fresh scratch buffer.
std::string ErrorOf(const std::function<void()> &f) {
  ForgetWordScratchBuffer(St());
  if (RunTrapped(f) == 0) {
    ReleaseWordScratchBuffer(St());
    return "";
  }
  return LastErrorMessage(St());
}

// A call's printed result, or "error: " and its message.
std::string Outcome(const std::function<DAG()> &f) {
  DAG r = nullptr;
  std::string e = ErrorOf([&] { r = f(); });
  return e.empty() ? Text(r) : "error: " + e;
}

const DAG *Tower(DAG T) { return RecPolyElements(T); }
int64_t Levels(DAG T) { return RecPolyLength(T); }
DAG I(int64_t v) { return ImmediateInt(v); }

// Word-size and integer-mode primes: the second takes every integer path.
const char kBigPrime[] = "4294967311";

// ---------------------------------------------------------------------------
// Values and checks
// ---------------------------------------------------------------------------

TEST(RecPolyValues, ZeroTest) {
  EXPECT_TRUE(IsZeroValue(I(0)));
  EXPECT_TRUE(IsZeroValue((DAG)kNegativeZeroWord));
  EXPECT_TRUE(IsZeroValue(V("0.0")));
  EXPECT_TRUE(IsZeroValue(V("0.0 + 0.0*I")));
  EXPECT_FALSE(IsZeroValue(V("[]")));
  EXPECT_FALSE(IsZeroValue(I(1)));
  EXPECT_FALSE(IsZeroValue(V("0.0 + 1.0*I")));
  // 0.0 is the zero polynomial for n >= 1; an empty list is valid too.
  EXPECT_TRUE(IsRecPolyCharP(V("0.0"), 2));
  EXPECT_TRUE(IsRecPolyCharP(V("[]"), 1));
  EXPECT_TRUE(IsRecPolyTower(V("[]"), 0, I(7)));
  EXPECT_TRUE(IsRecPolyChar0(V("[1/2, 3]"), 1));
  EXPECT_FALSE(IsRecPolyCharP(V("[1/2, 3]"), 1));
  EXPECT_FALSE(IsRecPolyCharP(I(5), 1));
  EXPECT_TRUE(IsRecPolyCharP(V("[[1], 0, [2, 3]]"), 2));
  EXPECT_FALSE(IsRecPolyCharP(V("[[1], 0, [2, [3]]]"), 2));
  EXPECT_TRUE(IsRecPolyTower(V("[[[1], [0, 1]], [1, 0, 1]]"), 2, I(3)));
  EXPECT_FALSE(IsRecPolyTower(V("[[1, 0, 1], [[1], [0, 1]]]"), 2, I(3)));
  EXPECT_FALSE(IsRecPolyTower(V("[[1, 0, 1]]"), 0, I(3)));
}

TEST(RecPolyValues, ChecksAndMessages) {
  int64_t n, k, i;
  struct Case {
    std::function<void()> check;
    const char *message;
  };
  const std::vector<Case> cases = {
      {[&] { CheckRecAddOperands(kRecAdd, V("[1]"), V("[1]"), I(-1), I(7), &n); },
       "(recadd) invalid number of indeterminates"},
      {[&] { CheckRecAddOperands(kRecAdd, V("[1]"), V("[1]"), V("1/2"), I(7), &n); },
       "(recadd) invalid number of indeterminates"},
      {[&] { CheckRecAddOperands(kRecAdd, I(5), V("[1]"), I(1), I(7), &n); }, "(recadd) invalid polynomial"},
      {[&] { CheckRecAddOperands(kRecAdd, V("[1/2]"), V("[1]"), I(1), I(7), &n); }, "(recadd) invalid polynomial"},
      {[&] { CheckRecAddOperands(kRecAdd, V("[1/2]"), V("[1]"), I(1), I(0), &n); }, ""},
      {[&] { CheckRecAddOperands(kRecAdd, V("[1/2]"), V("[1]"), I(1), V("0.0"), &n); },
       "(recadd) invalid characteristic"},
      {[&] { CheckRecAddOperands(kRecAdd, V("[1/2]"), V("[1]"), I(1), V("x"), &n); }, "(recadd) invalid polynomial"},
      {[&] { CheckRecAddOperands(kRecSub, V("[1]"), V("[1]"), I(1), V("x"), &n); }, "(recsub) invalid characteristic"},
      {[&] { CheckRecAddOperands(kRecSub, V("[1]"), V("[1]"), I(1), I(-7), &n); }, "(recsub) invalid characteristic"},
      {[&] { CheckRecNegOperands(V("[[1]]"), I(1), I(7), &n); }, "(recneg) invalid polynomial"},
      {[&] { CheckRecMulOperands(kRecMul, V("[1]"), V("[1]"), I(1), V("[[1, 1], [1, 0, 1]]"), I(7), &n); },
       "(recmul) invalid extensions"},
      {[&] { CheckRecMulOperands(kRecGcd, V("[1]"), V("[1]"), I(1), V("[1]"), I(7), &n); },
       "(recgcd) invalid extensions"},
      {[&] { CheckRecMulOperands(kRecRem, V("[1]"), V("[1]"), I(1), V("[[1, 1]]"), V("2^70"), &n); }, ""},
      {[&] { CheckRecMulOperands(kRecRem, V("[1]"), V("[1]"), I(1), V("[[1, 1]]"), V("-2^70"), &n); },
       "(recrem) invalid characteristic"},
      {[&] { CheckScaMulOperands(I(3), I(4), I(0), V("[]"), I(7), &n); }, "(scamul) invalid scalar"},
      {[&] { CheckScaMulOperands(I(0), I(4), I(0), V("[]"), I(7), &n); }, "(scamul) invalid extensions"},
      {[&] { CheckScaMulOperands(I(2), V("[1, 3]"), I(1), V("[]"), I(5), &n); }, ""},
      {[&] { CheckRecScaOperands(V("[1]"), V("[[1]]"), I(1), I(2), V("[]"), I(5), &n, &k); },
       "(recsca) invalid number of indeterminates"},
      {[&] { CheckRecScaOperands(V("[1]"), V("[[1]]"), I(1), I(0), V("[]"), I(5), &n, &k); },
       "(recsca) invalid scalar"},
      {[&] { CheckRecInvOperands(V("[[1], [1]]"), I(2), V("[[1, 0, 1]]"), I(3), &n); },
       "(recinv) invalid extensions"},
      {[&] { CheckRecInvOperands(I(3), I(0), V("[]"), I(7), &n); }, ""},
      {[&] { CheckGFqOperands(kGFqMul, V("[[1]]"), V("[[1]]"), V("[1, 0, 1]"), I(0)); }, "(GFqMUL) invalid characteristic"},
      {[&] { CheckGFqOperands(kGFqRem, V("[[1]]"), V("[[1]]"), I(0), I(3)); }, "(GFqREM) invalid extension"},
      {[&] { CheckGFqOperands(kGFqGcd, V("[[1]]"), V("[[1]]"), V("[]"), I(3)); }, "(GFqGCD) invalid extension"},
      {[&] { CheckGFqOperands(kGFqGcd, V("[[1]]"), V("[[1]]"), V("[5]"), I(3)); }, "(GFqGCD) invalid extension"},
      {[&] { CheckGFqOperands(kGFqGcd, V("[[1]]"), V("[[1]]"), V("[5, 0]"), I(3)); }, "(GFqGCD) invalid extension"},
      {[&] { CheckGFqOperands(kGFqGcd, V("[[1]]"), V("[[1]]"), V("[5, 1, 0]"), I(3)); }, ""},
      {[&] { CheckGFqOperands(kGFqMul, V("[[1]]"), V("[[1]]"), V("[1, 1]"), I(-3)); }, "(GFqMUL) invalid characteristic"},
      {[&] { CheckGFqOperands(kGFqGcd, V("[[1]]"), V("[1]"), V("[1, 1]"), I(3)); }, "(GFqGCD) invalid polynomial"},
      {[&] { CheckRecEvalOperands(V("[1]"), V("x"), I(1), I(2), I(0), V("[]"), I(7), &i, &n, &k); },
       "(receval) invalid index"},
      {[&] { CheckRecEvalOperands(V("[1]"), I(0), I(1), I(2), I(0), V("[]"), I(7), &i, &n, &k); },
       "(receval) invalid index"},
      {[&] { CheckRecEvalOperands(V("[1]"), I(2), I(1), I(2), I(0), V("[]"), I(7), &i, &n, &k); },
       "(receval) invalid index"},
      {[&] { CheckRecEvalOperands(V("[[1]]"), I(1), I(2), V("[2]"), I(1), V("[]"), I(7), &i, &n, &k); },
       "(receval) invalid number of indeterminates"},
      {[&] { CheckRecEvalOperands(V("[1]"), I(1), I(1), I(2), I(0), V("[]"), I(-7), &i, &n, &k); },
       "(receval) invalid characteristic"},
      {[&] { CheckRecMonOperand(V("[x]")); }, "(recmon) argument must be a list of integers"},
      {[&] { CheckRecMonOperand(I(3)); }, "(recmon) argument must be a list of integers"},
      {[&] { CheckRecMonOperand(V("[1, -1]")); }, "(recmon) argument must be a list of integers"},
      {[&] { CheckRecMonOperand(V("[1, 2^70]")); }, "(recmon) argument must be a list of integers"},
      {[&] { CheckRecMonOperand(V("[0, 2]")); }, ""},
  };
  for (size_t c = 0; c < cases.size(); c++) EXPECT_EQ(ErrorOf(cases[c].check), cases[c].message) << "case " << c;
}

TEST(RecPolyValues, ThreadStateAndScratchBuffer) {
  DAG z = RecPolyIndeterminate(St());
  EXPECT_EQ(RecPolyIndeterminate(St()), z);
  EXPECT_STREQ(DagText(z), "_Z");
  ForgetWordScratchBuffer(St());
  DAG b = GrowWordScratchBuffer(10, St());
  EXPECT_EQ(GrowWordScratchBuffer(8, St()), b);
  DAG c = GrowWordScratchBuffer(100, St());
  EXPECT_GE(DagLength(c), 100u);
  ReleaseWordScratchBuffer(St());
  EXPECT_EQ(St()->fieldPointerSlot, nullptr);
}

// ---------------------------------------------------------------------------
// Sums, products, scaling
// ---------------------------------------------------------------------------

TEST(RecPolyArith, SumsDifferencesAndNegation) {
  struct Case {
    std::function<DAG()> f;
    const char *expected;
  };
  const std::vector<Case> cases = {
      {[] { return recadd(V("[6]"), V("[3]"), 1, I(7)); }, "[2]"},
      {[] { return recadd(V("[3]"), V("[4]"), 1, I(7)); }, "0"},
      {[] { return recadd(V("[1, 2, 3]"), V("[1, 2, -3]"), 1, I(0)); }, "[2, 4]"},
      {[] { return recadd(V("[[1], [2, 3]]"), V("[[1], [-2, -3]]"), 2, I(0)); }, "[[2]]"},
      {[] { return recadd(V("[[1], [2, 3]]"), V("[[6], [5, 4]]"), 2, I(7)); }, "0"},
      {[] { return recadd(V("[1, 2]"), V("[5, 6]"), 1, V(kBigPrime)); }, "[6, 8]"},
      {[] { return recadd(V("[[1], 0.0]"), V("[0.0, [1]]"), 2, I(0)); }, "[[1], [1]]"},
      {[] { return recneg(I(0), 1, I(7)); }, "0"},
      {[] { return recneg(V("[1, 2, 0]"), 1, I(7)); }, "[6, 5]"},
      {[] { return recneg(V("[[1/2], 0]"), 2, I(0)); }, "[[-1/2]]"},
      {[] { return RecPolySubtract(I(3), I(5), 0, I(7)); }, "5"},
      {[] { return RecPolySubtract(I(3), I(5), 0, I(0)); }, "-2"},
      {[] { return RecPolySubtract(I(0), V("[1, 1]"), 1, I(7)); }, "[6, 6]"},
      {[] { return RecPolySubtract(V("[1, 1]"), V("[1, 1]"), 1, I(0)); }, "0"},
  };
  for (size_t c = 0; c < cases.size(); c++) EXPECT_EQ(Outcome(cases[c].f), cases[c].expected) << "case " << c;
}

TEST(RecPolyArith, Products) {
  DAG T = V("[[1, 0, 1]]");
  DAG T2 = V("[[[1], [0, 1], [1]], [2, 0, 1]]");
  struct Case {
    std::function<DAG()> f;
    const char *expected;
  };
  const std::vector<Case> cases = {
      {[] { return recmul(V("[1/2, 1]"), V("[1/2, 1]"), 1, nullptr, 0, I(0)); }, "[1/4, 1, 1]"},
      {[] {
         DAG a = V("[1/2, 1]");
         return recmul(a, a, 1, nullptr, 0, I(0));
       },
       "[1/4, 1, 1]"},
      {[] {
         DAG a = V("[[1, 2], [3], [0, 1]]");
         return recmul(a, a, 2, nullptr, 0, I(0));
       },
       "[[1, 4, 4], [6, 12], [9, 2, 4], [0, 6], [0, 0, 1]]"},
      {[] { return recmul(V("[[1, 2], [3], [0, 1]]"), V("[[1, 2], [3], [0, 1]]"), 2, nullptr, 0, I(0)); },
       "[[1, 4, 4], [6, 12], [9, 2, 4], [0, 6], [0, 0, 1]]"},
      {[] { return recmul(V("[1, 1]"), V("[6, 1]"), 1, nullptr, 0, I(7)); }, "[6, 0, 1]"},
      // Tower elements: the product is reduced below deg m (z^2 = -1).
      {[&] { return recmul(V("[1, 1]"), V("[1, 1]"), 1, Tower(T), 1, I(3)); }, "[0, 2]"},
      {[&] { return recmul(V("[1, 1]"), V("[1, 1]"), 1, Tower(T), 1, V(kBigPrime)); }, "[0, 2]"},
      {[&] { return recmul(V("[1, 1]"), V("[1, 1]"), 1, Tower(T), 1, I(0)); }, "[0, 2]"},
      // (z + x)^2 over GF(9): word path, integer path, char 0 schoolbook.
      {[&] { return recmul(V("[[0, 1], [1]]"), V("[[0, 1], [1]]"), 2, Tower(T), 1, I(3)); }, "[[2], [0, 2], [1]]"},
      {[&] { return recmul(V("[[0, 1], [1]]"), V("[[0, 1], [1]]"), 2, Tower(T), 1, I(0)); }, "[[-1], [0, 2], [1]]"},
      {[] { return MultiplyOverExtension(V("[[0, 1], [1]]"), V("[[0, 1], [1]]"), V("[1, 0, 1]"), I(3)); },
       "[[2], [0, 2], [1]]"},
      {[] {
         DAG p = V(kBigPrime);
         return MultiplyOverExtension(V("[[0, 1], [1]]"), V("[[0, 1], [1]]"), V("[1, 0, 1]"), p);
       },
       "[[4294967310], [0, 2], [1]]"},
      {[] { return MultiplyOverExtension(V("[[1, 1]]"), V("[[1, 1], [0, 1]]"), V("[1, 0, 1]"), I(3)); },
       "[[0, 2], [2, 1]]"},
      {[] { return MultiplyOverExtension(I(0), V("[[1, 1]]"), V("[1, 0, 1]"), I(3)); }, "0"},
      // Non-monic m takes the list paths.
      {[] { return MultiplyOverExtension(V("[[0, 1], [1]]"), V("[[0, 1], [1]]"), V("[1, 0, 2]"), I(3)); },
       "[[1], [0, 2], [1]]"},
      // Two-level tower: y^2 + y z + 1 over z^2 + 2 (mod 3): y*y = -yz - 1.
      {[&] { return recmul(V("[0, [1]]"), V("[0, [1]]"), 2, Tower(T2), 2, I(3)); }, "[[2], [0, 2]]"},
      {[&] { return recmul(V("[0, [1]]"), V("[0, [1]]"), 2, Tower(T2), 2, V(kBigPrime)); },
       "[[4294967310], [0, 4294967310]]"},
      {[] { return recsca(V("[[1, 2], [3]]"), I(3), 2, 0, nullptr, 0, I(7)); }, "[[3, 6], [2]]"},
      {[] { return recsca(V("[[1, 2], [3]]"), V("[0, 1]"), 2, 1, nullptr, 0, I(0)); }, "[[0, 1, 2], [0, 3]]"},
      {[] { return scamul(I(2), V("[1, 3]"), 1, nullptr, 0, I(5)); }, "[2, 1]"},
      {[] { return scamul(I(0), V("[1, 3]"), 1, nullptr, 0, I(5)); }, "0"},
      {[] { return scamul(V("[1, 1]"), V("[[1], [0, 1]]"), 2, nullptr, 0, I(0)); }, "[[1, 1], [0, 1, 1]]"},
  };
  for (size_t c = 0; c < cases.size(); c++) EXPECT_EQ(Outcome(cases[c].f), cases[c].expected) << "case " << c;
  EXPECT_TRUE(RecPolyIsMonicChain(V("[[1], [0, 1], [1]]")));
  EXPECT_FALSE(RecPolyIsMonicChain(V("[[1], [0, 1], [1, 2]]")));
  EXPECT_FALSE(RecPolyIsMonicChain(V("[]")));
}

// ---------------------------------------------------------------------------
// Remainders, quotients and inverses
// ---------------------------------------------------------------------------

TEST(RecPolyDivide, RemaindersAndQuotients) {
  DAG T = V("[[1, 0, 1]]");
  struct Case {
    std::function<DAG(DAG *)> f;
    const char *remainder, *quotient;
  };
  const std::vector<Case> cases = {
      {[](DAG *q) { return recrem(V("[1, 0, 1]"), V("[1, 2]"), 1, nullptr, 0, I(0), q); }, "[5/4]", "[-1/4, 1/2]"},
      {[](DAG *q) { return recrem(V("[1, 2]"), V("[1, 0, 1]"), 1, nullptr, 0, I(7), q); }, "[1, 2]", "0"},
      {[](DAG *q) { return recrem(I(0), V("[1, 2]"), 1, nullptr, 0, I(7), q); }, "0", "0"},
      {[](DAG *q) { return recrem(V("[1, 2, 3]"), V("[3]"), 1, nullptr, 0, I(7), q); }, "0", "[5, 3, 1]"},
      {[](DAG *q) { return recrem(V("[1, 2, 3]"), V("[2]"), 1, nullptr, 0, I(0), q); }, "0", "[1/2, 1, 3/2]"},
      {[](DAG *q) { return recrem(I(6), I(4), 0, nullptr, 0, I(7), q); }, "0", "5"},
      {[](DAG *q) { return recrem(I(6), I(4), 0, nullptr, 0, I(0), q); }, "0", "3/2"},
      // Bivariate with no tower: a unit leading coefficient, then a non-unit.
      {[](DAG *q) { return recrem(V("[[1], [2], [1]]"), V("[[1], [3]]"), 2, nullptr, 0, I(7), q); }, "[[2]]",
       "[[6], [5]]"},
      // Over GF(49) = GF(7)[z]/(z^2 + 1): word path and integer path agree
      // with the identity below.
      {[&](DAG *q) { return recrem(V("[[1], [0, 1], [3, 1]]"), V("[[2], [1, 1]]"), 2, Tower(T), 1, I(7), q); },
       "[[2]]", "[[3], [2, 6]]"},
      {[&](DAG *q) { return DivideOverExtension(V("[[1], [0, 1], [3, 1]]"), V("[[2], [1, 1]]"), V("[1, 0, 1]"), I(7), q); },
       "[[2]]", "[[3], [2, 6]]"},
      {[&](DAG *q) { return recrem(V("[[1], [0, 1], [3, 1]]"), V("[[2], [1, 1]]"), 2, Tower(T), 1, I(0), q); },
       "[[2, -7]]", "[[-1/2, 7/2], [2, -1]]"},
      // Integer mode: a unit and a monic leading coefficient.
      {[&](DAG *q) {
         return DivideOverExtension(V("[[1], [0, 1], [3, 1]]"), V("[[2], [1, 1]]"), V("[1, 0, 1]"), V(kBigPrime), q);
       },
       "[[2, 4294967304]]", "[[2147483655, 2147483659], [2, 4294967310]]"},
      {[&](DAG *q) {
         return DivideOverExtension(V("[[1], [0, 1], [3, 1]]"), V("[[2], [1]]"), V("[1, 0, 1]"), V(kBigPrime), q);
       },
       "[[13, 2]]", "[[4294967305, 4294967310], [3, 1]]"},
      {[&](DAG *q) {
         return recrem(V("[[1], [0, 1], [3, 1]]"), V("[[2], [2, 1]]"), 2, Tower(T), 1, V("2^89-1"), q);
       },
       "[[74276402357122816493947456, 519934816499859715457632171]]",
       "[[272346808642783660477807328, 49517601571415210995964970], [371382011785614082469737268, "
       "123794003928538027489912422]]"},
      {[&](DAG *q) { return DivideOverExtension(I(0), V("[[2], [1, 1]]"), V("[1, 0, 1]"), I(7), q); }, "0", "0"},
      {[&](DAG *q) { return DivideOverExtension(V("[[2]]"), V("[[2], [1, 1]]"), V("[1, 0, 1]"), I(7), q); },
       "[[2]]", "0"},
  };
  for (size_t c = 0; c < cases.size(); c++) {
    DAG q = nullptr;
    EXPECT_EQ(Outcome([&] { return cases[c].f(&q); }), cases[c].remainder) << "case " << c;
    EXPECT_EQ(q == nullptr ? "<none>" : Text(q), cases[c].quotient) << "case " << c;
    // Without a quotient the remainder is the same.
    EXPECT_EQ(Outcome([&] { return cases[c].f(nullptr); }), cases[c].remainder) << "case " << c;
  }
}

TEST(RecPolyDivide, Errors) {
  DAG T5 = V("[[1, 0, 1]]");
  struct Case {
    std::function<DAG()> f;
    const char *expected;
  };
  const std::vector<Case> cases = {
      {[&] { return recrem(V("[[1], [0, 1], [3, 1]]"), V("[[2], [2, 1]]"), 2, Tower(T5), 1, I(5), nullptr); },
       "error: inverse does not exist, [5, 1, [[1, 0, 1]], [2, 1]]"},
      {[&] {
         return DivideOverExtension(V("[[1], [0, 1], [3, 1]]"), V("[[2], [2, 1]]"), V("[1, 0, 1]"), V("2^89-1"),
                                    nullptr);
       },
       ""},
      {[&] { return recrem(V("[1, 1]"), I(0), 1, nullptr, 0, I(5), nullptr); }, "error: division by zero"},
      {[&] { return recrem(I(3), I(0), 0, nullptr, 0, I(5), nullptr); }, "error: division by zero"},
      {[&] { return recrem(I(3), I(5), 0, nullptr, 0, I(5), nullptr); }, "error: the modular inverse does not exist"},
      {[&] { return recrem(I(0), I(0), 2, nullptr, 0, I(0), nullptr); }, "error: division by zero"},
      {[&] { return recrem(V("[[1], [2], [1]]"), V("[[1], [0, 1]]"), 2, nullptr, 0, I(7), nullptr); },
       "error: division by zero"},
      {[&] { return recrem(V("[[1], [2], [1]]"), V("[[1], [0, 1]]"), 2, nullptr, 0, I(0), nullptr); },
       "error: division by zero"},
      // A minimal polynomial that is 0, given so or modulo p.
      {[&] { return recrem(V("[[1], [1]]"), V("[[1], [1]]"), 2, Tower(V("[0]")), 1, I(7), nullptr); },
       "error: division by zero"},
      {[&] { return recrem(V("[[1], [1]]"), V("[[1], [1]]"), 2, Tower(V("[[7, 0]]")), 1, I(7), nullptr); },
       "error: division by zero"},
      {[&] { return recrem(V("[[1], [1]]"), V("[[1], [1]]"), 2, Tower(V("[0]")), 1, V(kBigPrime), nullptr); },
       "error: division by zero"},
  };
  for (size_t c = 0; c < cases.size(); c++) {
    std::string r = Outcome(cases[c].f);
    if (*cases[c].expected == 0)
      EXPECT_EQ(r.rfind("error", 0), std::string::npos) << "case " << c << ": " << r;
    else
      EXPECT_EQ(r, cases[c].expected) << "case " << c;
  }
}

TEST(RecPolyDivide, Inverses) {
  struct Case {
    const char *a;
    int64_t n;
    const char *tower, *p, *expected;
  };
  const std::vector<Case> cases = {
      {"0", 0, "[]", "7", "error: division by zero"},
      {"3", 0, "[]", "7", "5"},
      {"2/3", 0, "[]", "0", "3/2"},
      {"14", 0, "[]", "7", "error: the modular inverse does not exist"},
      {"[0, 1]", 1, "[[1, 0, 1]]", "3", "[0, 2]"},
      {"[0, 1]", 1, "[[1, 0, 1]]", kBigPrime, "[0, 4294967310]"},
      {"[0, 1]", 1, "[[1, 0, 1]]", "0", "[0, -1]"},
      {"[1, 1]", 1, "[[2, 0, 1]]", "3", "error: inverse does not exist, [3, 1, [[2, 0, 1]], [1, 1]]"},
      {"[3]", 1, "[[2, 0, 1]]", "3", "error: division by zero"},
      // Two levels: y over y^2 + z y + 1, z^2 + 2 mod 3 (z^2 - 1 = (z-1)(z+1)).
      {"[0, [1]]", 2, "[[[1], [0, 1], [1]], [2, 0, 1]]", "3", "[[0, 2], [2]]"},
      {"[0, [1]]", 2, "[[[1], [0, 1], [1]], [1, 0, 1]]", "3", "[[0, 2], [2]]"},
      {"[0, [1]]", 2, "[[[1], [0, 1], [1]], [1, 0, 1]]", kBigPrime, "[[0, 4294967310], [4294967310]]"},
      {"[0, [1]]", 2, "[[[1], [0, 1], [1]], [1, 0, 1]]", "0", "[[0, -1], [-1]]"},
      {"[[0, 1]]", 2, "[[[1], 0, [1]], [2, 0, 1]]", "3", "[[0, 1]]"},
      {"[[1, 1]]", 2, "[[[1], 0, [1]], [2, 0, 1]]", "3", "error: inverse does not exist, [3, 1, [[2, 0, 1]], [1, 1]]"},
      // The report names the minimal polynomials as given, reduced or not.
      {"[[4, 1]]", 2, "[[[1], 0, [1]], [5, 0, 1]]", "3", "error: inverse does not exist, [3, 1, [[5, 0, 1]], [1, 1]]"},
      {"[[1, 1]]", 2, "[[[1], 0, [1]], [2, 0, 1]]", "0", "[[1/3, -1/3]]"},
      // Over a unit minimal polynomial (the zero ring) 0 inverts what needs no
      // division; a division by a minimal polynomial that is 0 there raises.
      {"[[1]]", 2, "[0, [3]]", "7", "0"},
      {"[[1]]", 2, "[[[1], [1]], [3]]", "7", "error: division by zero"},
      // 2 z + 2 = 2 (z + 1): the factor reported is monic.
      {"[[2, 2]]", 2, "[[[1], 0, [1]], [2, 0, 1]]", "3", "error: inverse does not exist, [3, 1, [[2, 0, 1]], [1, 1]]"},
      {"[[2, 2], [1]]", 2, "[[[1], 0, [1]], [2, 0, 1]]", "3", "[[1, 1], [0, 1]]"},
  };
  for (size_t c = 0; c < cases.size(); c++) {
    DAG T = V(cases[c].tower);
    EXPECT_EQ(Outcome([&] { return recinv(V(cases[c].a), cases[c].n, Tower(T), Levels(T), V(cases[c].p)); }),
              cases[c].expected)
        << "case " << c;
  }
  // The word-size inverse over one level, as its callers may use it.
  DAG T = V("[[1, 0, 1]]");
  EXPECT_EQ(Outcome([&] { return RecPolyInverseWord(V("[0, 10]"), Tower(T), 1, 3); }), "[0, 2]");
  EXPECT_EQ(Outcome([&] { return RecPolyInverseWord(V("[3, 3]"), Tower(T), 1, 3); }), "error: division by zero");
}

// a a^-1 = 1 and a = q b + r over towers of two levels, on the word path, the
// integer path and in characteristic 0, for unreduced input too.
// The first tower is monic (y^2 + z y + z^2 over z^3 + z + 1) and takes the
// word paths; the second (z^2 y^2 + z y + 1) only looks monic when the last
// element of each list is followed, and must take the list paths.
class RecPolyIdentities : public ::testing::TestWithParam<const char *> {};

TEST_P(RecPolyIdentities, InversesAndDivisions) {
  const char *tower = GetParam();
  const std::vector<const char *> primes = {"5", "101", kBigPrime, "0"};
  const std::vector<const char *> elements = {"[[1, 2, 3], [0, 1, 1]]", "[[2], [1]]", "[[1, 1, 1], [1]]"};
  const std::vector<std::pair<const char *, const char *>> divisions = {
      {"[[[1], [2, 1]], [[1]], [[0, 1, 1], [1]], [[3], [1, 2]]]", "[[[1]], [[1], [0, 1]]]"},
      {"[[[1, 2, 3], [1]], 0, [[1]], [[2, 1]]]", "[[[1], [1, 1]], [[1, 1, 1]]]"},
  };
  for (const char *pt : primes) {
    DAG p = V(pt), T = V(tower);
    const DAG *t = Tower(T);
    for (const char *e : elements) {
      DAG a = V(e);
      std::string text = Outcome([&] { return recmul(a, recinv(a, 2, t, 2, p), 2, t, 2, p); });
      // In characteristic 0 over the rationals the inverse exists too.
      EXPECT_EQ(text, "[[1]]") << e << " mod " << pt;
    }
    for (auto [as, bs] : divisions) {
      DAG a = V(as), b = V(bs), q = nullptr, r = nullptr;
      ASSERT_EQ(ErrorOf([&] { r = recrem(a, b, 3, t, 2, p, &q); }), "") << as << " mod " << pt;
      DAG back = nullptr;
      ASSERT_EQ(ErrorOf([&] { back = recadd(recmul(q, b, 3, t, 2, p), r, 3, p); }), "");
      // a reduced over the tower equals q b + r.
      DAG reduced = RecPolyReduceOverTower(a, 3, t, 2, p);
      EXPECT_EQ(Text(back), Text(recsca(reduced, I(1), 3, 0, t, 2, p))) << as << " mod " << pt;
      EXPECT_LT(RecPolyDegree(r), RecPolyDegree(b));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Towers, RecPolyIdentities,
                         ::testing::Values("[[[0, 0, 1], [0, 1], [1]], [1, 1, 0, 1]]",
                                           "[[[1], [0, 1], [0, 0, 1]], [1, 1, 0, 1]]"));

TEST(RecPolyDivide, UnreducedInput) {
  const char *tower = "[[[0, 0, 1], [0, 1], [1]], [1, 1, 0, 1]]";
  // Unreduced operands (leaves beyond p, coefficients of degree deg m) give
  // the product of their reductions.
  DAG T = V(tower), p = I(101);
  const DAG *t = Tower(T);
  DAG a = V("[[[1, 0, 0, 1], [205]], [[1], [0, 0, 1]]]"), b = V("[[[1], [1]], [[-3, 1]]]");
  DAG ra = RecPolyReduceOverTower(a, 3, t, 2, p);
  // Leaves are taken modulo p too.
  EXPECT_EQ(Text(ra), "[[[0, 100], [3]], [[1], [0, 0, 1]]]");
  EXPECT_EQ(Outcome([&] { return recmul(a, b, 3, t, 2, p); }), Outcome([&] { return recmul(ra, b, 3, t, 2, p); }));
  EXPECT_EQ(Outcome([&] { return recmul(a, a, 3, t, 2, p); }), Outcome([&] { return recmul(ra, ra, 3, t, 2, p); }));
  // Reduced input comes back itself.
  EXPECT_EQ(RecPolyReduceOverTower(ra, 3, t, 2, p), ra);
}

// Coefficients that vanish modulo p (leaves p, empty or zero lists at the
// top) and a minimal polynomial with zero top coefficients reach the word and
// extension paths as what they stand for: the leading coefficient is never a
// disguised zero.
TEST(RecPolyDivide, DisguisedZeros) {
  DAG W = V("[[[1], [0, 1], [1]], [1, 0, 1]]");
  struct Case {
    std::function<DAG(DAG *)> f;
    const char *remainder, *quotient;
  };
  const std::vector<Case> cases = {
      {[](DAG *q) { return DivideOverExtension(V("[[1], [1]]"), V("[[1], [7]]"), V("[1, 0, 1]"), I(7), q); }, "0",
       "[[1], [1]]"},
      {[](DAG *q) { return DivideOverExtension(V("[[1], [1]]"), V("[[1], [0], []]"), V("[1, 0, 1]"), I(7), q); },
       "0", "[[1], [1]]"},
      {[](DAG *q) {
         return DivideOverExtension(V("[[1], [1]]"), V("[[1], [4294967311]]"), V("[1, 0, 1]"), V(kBigPrime), q);
       },
       "0", "[[1], [1]]"},
      // z^2 + x by x over z^2 + 1 given as [1, 0, 1, 0]: the remainder -1.
      {[](DAG *q) { return DivideOverExtension(V("[[0, 0, 1], [1]]"), V("[0, [1]]"), V("[1, 0, 1, 0]"), I(7), q); },
       "[[6]]", "[[1]]"},
      {[](DAG *q) {
         return DivideOverExtension(V("[[0, 0, 1], [1]]"), V("[0, [1]]"), V("[1, 0, 1, 0]"), V(kBigPrime), q);
       },
       "[[4294967310]]", "[[1]]"},
      {[&](DAG *q) {
         if (q != nullptr) *q = I(0);
         return recinv(V("[[7]]"), 2, Tower(W), 2, I(7));
       },
       "error: division by zero", "0"},
      {[&](DAG *q) {
         if (q != nullptr) *q = I(0);
         return recinv(V("[[1], [14, 7]]"), 2, Tower(W), 2, I(7));
       },
       "[[1]]", "0"},
  };
  for (size_t c = 0; c < cases.size(); c++) {
    DAG q = nullptr;
    EXPECT_EQ(Outcome([&] { return cases[c].f(&q); }), cases[c].remainder) << "case " << c;
    EXPECT_EQ(q == nullptr ? "<none>" : Text(q), cases[c].quotient) << "case " << c;
  }
}

// An empty list is a valid polynomial with no leading coefficient: every
// kernel reads it as zero.
TEST(RecPolyArith, EmptyListsAreZero) {
  DAG T = V("[[1, 0, 1]]"), T2 = V("[[[1], [0, 1], [1]], []]");
  struct Case {
    std::function<DAG()> f;
    const char *expected;
  };
  const std::vector<Case> cases = {
      {[] { return recrem(V("[1, 1]"), V("[]"), 1, nullptr, 0, I(0), nullptr); }, "error: division by zero"},
      {[] { return recrem(V("[[1], [1]]"), V("[]"), 2, nullptr, 0, I(7), nullptr); }, "error: division by zero"},
      {[] { return recrem(V("[]"), V("[1, 1]"), 1, nullptr, 0, I(0), nullptr); }, "0"},
      {[&] { return recinv(V("[]"), 1, Tower(T), 1, I(0)); }, "error: division by zero"},
      {[&] { return recinv(V("[]"), 1, Tower(T), 1, I(7)); }, "error: division by zero"},
      // A minimal polynomial [] is the zero divisor of every product over it.
      {[&] { return recinv(V("[[1]]"), 2, Tower(T2), 2, I(0)); }, "error: division by zero"},
      {[&] { return recinv(V("[[1], [1]]"), 2, Tower(T2), 2, I(0)); }, "error: division by zero"},
      {[] { return receval(V("[]"), 1, 1, I(2), 0, V("[]"), I(0)); }, "0"},
      {[] { return receval(V("[[1], []]"), 1, 2, I(2), 0, V("[]"), I(0)); }, "[1]"},
      {[] { return MultiplyOverExtension(V("[]"), V("[]"), V("[1, 0, 1]"), I(3)); }, "0"},
      {[] { return MultiplyOverExtension(V("[]"), V("[[1]]"), V("[1, 0, 1]"), V(kBigPrime)); }, "0"},
      {[&] { return recmul(V("[]"), V("[[1], [1]]"), 2, Tower(T), 1, I(3)); }, "0"},
      // Zero top coefficients: a divisor or an element divides and inverts
      // by its top non-zero coefficient.
      {[] { return recrem(V("[1, 2, 3]"), V("[2, 0]"), 1, nullptr, 0, I(0), nullptr); }, "0"},
      {[] { return recrem(V("[1, 2, 3]"), V("[1, 1, 0.0]"), 1, nullptr, 0, I(0), nullptr); }, "[2]"},
      {[] { return recrem(V("[[1], [1]]"), V("[[1], 0, []]"), 2, nullptr, 0, I(7), nullptr); }, "0"},
      {[] { return recrem(V("[1, 1]"), V("[0, 0]"), 1, nullptr, 0, I(0), nullptr); }, "error: division by zero"},
      {[&] { return recinv(V("[2, 0]"), 1, Tower(T), 1, I(0)); }, "[1/2]"},
      {[&] { return recinv(V("[0, 1]"), 1, Tower(V("[[1, 0, 1, 0]]")), 1, I(0)); }, "[0, -1]"},
      {[&] { return recmul(V("[0, 1]"), V("[0, 1]"), 1, Tower(V("[[1, 0, 1, 0]]")), 1, I(0)); }, "[-1]"},
  };
  for (size_t c = 0; c < cases.size(); c++) EXPECT_EQ(Outcome(cases[c].f), cases[c].expected) << "case " << c;
}

// ---------------------------------------------------------------------------
// Evaluation
// ---------------------------------------------------------------------------

TEST(RecPolyEval, Values) {
  struct Case {
    const char *a;
    int64_t i, n;
    const char *v;
    int64_t k;
    const char *tower, *p, *expected;
  };
  const std::vector<Case> cases = {
      {"[1, 2, 3]", 1, 1, "2", 0, "[]", "7", "3"},
      {"[1, 2, 3]", 1, 1, "2", 0, "[]", "0", "17"},
      {"[1, 2, 3]", 1, 1, "2", 0, "[]", kBigPrime, "17"},
      {"[[1], [0, 1]]", 1, 2, "5", 0, "[]", "0", "[1, 5]"},
      {"[[1], [0, 1]]", 2, 2, "[5]", 1, "[]", "0", "[1, 5]"},
      {"[[1, 2], [0, 1]]", 2, 2, "0", 1, "[]", "0", "[1, 2]"},
      {"0", 1, 2, "5", 0, "[]", "7", "0"},
      // Over GF(9): 1 + z x + x^2 at x = z gives 1 + z^2 + z^2 = 1 - 2 = 2.
      {"[[1], [0, 1], [1]]", 2, 2, "[0, 1]", 1, "[[1, 0, 1]]", "3", "[2]"},
      {"[[1], [0, 1], [1]]", 2, 2, "[0, 1]", 1, "[[1, 0, 1]]", "0", "[-1]"},
      {"[[1], [0, 1], [1]]", 2, 2, "[0, 1]", 1, "[[1, 0, 1]]", kBigPrime, "[4294967310]"},
      // A constant over GF(49) comes back as its residues modulo 7.
      {"[[9, 1]]", 2, 2, "[0, 1]", 1, "[[1, 0, 1]]", "7", "[2, 1]"},
      {"[[7]]", 2, 2, "[0, 1]", 1, "[[1, 0, 1]]", "7", "0"},
      {"[[9, 1]]", 2, 2, "[0, 1]", 1, "[]", "7", "[9, 1]"},
      // The inner indeterminate: (z - 1) + z x at z = 3 mod 7.
      {"[[6, 1], [0, 1]]", 1, 2, "3", 0, "[]", "7", "[2, 3]"},
  };
  for (size_t c = 0; c < cases.size(); c++) {
    const Case &x = cases[c];
    DAG T = V(x.tower);
    EXPECT_EQ(Outcome([&] { return receval(V(x.a), x.i, x.n, V(x.v), x.k, T, V(x.p)); }), x.expected) << "case " << c;
  }
}

// ---------------------------------------------------------------------------
// Word and integer paths against the rationals
// ---------------------------------------------------------------------------
// Over a tower with integer minimal polynomials, reducing a result computed
// over the rationals modulo p gives the result computed modulo p (when the
// leading coefficients involved are units in both). Random operands with
// unreduced leaves and coefficients check every path of the products,
// remainders and inverses this way.

// x (n indeterminates) with every number taken modulo p, zero tops removed.
DAG ModP(DAG x, int64_t n, DAG p) {
  if (n == 0) return ModExpression(x, p, false);
  if (IsZeroValue(x)) return I(0);
  int64_t l = RecPolyLength(x);
  DAG s = newl2((Word)l + 1, DagTypeBits(EXPSEQ));
  for (int64_t i = 0; i < l; i++) DagOp(s, (Word)i + 1) = ModP(RecPolyElements(x)[i], n - 1, p);
  return FinishRecPolyCoefficients(s);
}

struct RandomRecPolys {
  std::mt19937_64 rng{20261219};
  int64_t Uniform(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); }
  // Leaves in [-p, 2p) (p = 0: small), degree d at the top and, for a
  // coefficient with j indeterminates, below lengths[j] coefficients,
  // sometimes one more (unreduced).
  DAG Make(int64_t n, int64_t d, const std::vector<int64_t> &lengths, int64_t p, bool monic = false) {
    if (n == 0) return Newint(p == 0 ? Uniform(-9, 9) : Uniform(-p, 2 * p - 1));
    DAG s = newl2((Word)d + 2, DagTypeBits(EXPSEQ));
    for (int64_t i = 0; i <= d; i++) {
      int64_t l = lengths[(size_t)n - 1] + (Uniform(0, 5) == 0 ? 1 : 0);
      DAG c = Make(n - 1, Uniform(0, l - 1), lengths, p);
      if (i == d && monic) c = RecPolyConstant(I(1), n - 1);
      DagOp(s, (Word)i + 1) = c;
    }
    return FinishRecPolyCoefficients(s);
  }
};

TEST(RecPolyRandom, ModularPathsAgreeWithRationals) {
  RandomRecPolys r;
  int compared = 0;
  for (const char *pt : {"101", "3037000453", kBigPrime}) {
    DAG p = V(pt);
    int64_t pv = IsImmediate(p) ? ImmediateValue(p) : 0;
    for (int trial = 0; trial < 24; trial++) {
      // One extension of degree 3 (monic or not), then two levels.
      bool monic = trial % 2 == 0;
      DAG m0 = r.Make(1, 3, {3}, 0, monic);
      if (RecPolyDegree(m0) < 1 || IsZeroValue(ModP(RecPolyElements(m0)[RecPolyLength(m0) - 1], 0, p))) continue;
      DAG m1 = r.Make(2, 2, {0, 3}, 0, true);
      DAG T1 = V("[]"), T2 = V("[]");
      T1 = new2(DagTypeBits(LIST), new2(DagTypeBits(EXPSEQ), m0));
      T2 = new2(DagTypeBits(LIST), new3(DagTypeBits(EXPSEQ), m1, m0));
      struct Level {
        DAG T;
        int64_t n;
      };
      for (Level L : {Level{T1, 2}, Level{T2, 3}}) {
        const DAG *t = Tower(L.T);
        int64_t c = Levels(L.T);
        std::vector<int64_t> lengths = {0, 3, 2};
        DAG a = r.Make(L.n, r.Uniform(0, 6), lengths, pv), b = r.Make(L.n, r.Uniform(0, 4), lengths, pv);
        auto same = [&](const std::function<DAG(DAG)> &f, const char *what, int64_t n) {
          std::string over0, overP;
          DAG x0 = nullptr, xp = nullptr;
          over0 = ErrorOf([&] { x0 = f(I(0)); });
          overP = ErrorOf([&] { xp = f(p); });
          if (!over0.empty() || !overP.empty()) return;  // a zero divisor on one side
          // Remainders keep the dividend's untouched coefficients as they
          // stand: both sides are compared reduced.
          // A leading coefficient that vanishes modulo p (a leaf p, say) is a
          // unit over the rationals only: p then divides a denominator.
          DAG expected = nullptr;
          if (!ErrorOf([&] { expected = ModP(RecPolyReduceOverTower(x0, n, t, c, I(0)), n, p); }).empty()) return;
          DAG got = ModP(RecPolyReduceOverTower(xp, n, t, c, p), n, p);
          EXPECT_EQ(Text(got), Text(expected)) << what << " mod " << pt << " trial " << trial;
          compared++;
        };
        same([&](DAG q) { return recmul(a, b, L.n, t, c, q); }, "product", L.n);
        same([&](DAG q) { return recmul(a, a, L.n, t, c, q); }, "square", L.n);
        same([&](DAG q) { return recrem(a, b, L.n, t, c, q, nullptr); }, "remainder", L.n);
        same([&](DAG q) {
          DAG quotient;
          recrem(a, b, L.n, t, c, q, &quotient);
          return quotient;
        }, "quotient", L.n);
        DAG e = RecPolyElements(a)[RecPolyLength(a) - 1];
        if (!IsZeroValue(e)) same([&](DAG q) { return recinv(e, L.n - 1, t, c, q); }, "inverse", L.n - 1);
        if (L.n == 2) {
          same([&](DAG q) { return IsZeroValue(q) ? recmul(a, b, 2, t, 1, q) : MultiplyOverExtension(a, b, m0, q); },
               "GF(q) product", 2);
          DAG v = r.Make(1, r.Uniform(0, 3), lengths, pv);
          same([&](DAG q) { return receval(a, 2, 2, v, 1, L.T, q); }, "evaluation", 1);
        }
      }
    }
  }
  EXPECT_GT(compared, 200);
}

}  // namespace

