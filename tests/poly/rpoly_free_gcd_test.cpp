// recgcd without a tower, where the coefficients are polynomials in free
// indeterminates, on random products c*f*u and c'*f*v (c, c' constant in the
// main indeterminate) over the integers, a word prime and a big prime, with
// one to three free indeterminates. The answer g is checked on images: at
// points where neither operand's leading coefficient vanishes, modulo a
// prime, g keeps its degree, divides both operands and leaves coprime
// cofactors. g has leading number 1 and at least the degree of f.
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "poly/poly.h"
#include "poly/rpoly.h"
#include "poly/rpoly_interface.h"
#include "simplify/simplify.h"

namespace {

_ThreadLocalData *S() { return CurrentThreadState(); }
DAG I(int64_t v) { return ImmediateInt(v); }
DAG Canonical(DAG x) { return SimplifyValue(x, S()); }

// 2^64 + 13, protected: a static is no root.
DAG BigPrime() {
  static DAG p = nullptr;
  if (p == nullptr) {
    p = Canonical(newGMPIntFromString("18446744073709551629", S()));
    ProtectFromGC(p);
  }
  return p;
}

DAG Residue(DAG x, DAG q) { return IsInteger(x) ? ModInteger(x, q, false) : ModExpression(x, q, false); }

// x (level k) at point[0 .. k - 1] (point[k - 1] for its main indeterminate),
// modulo q.
DAG Evaluate(DAG x, int64_t k, const DAG *point, DAG q) {
  if (IsZeroValue(x)) return I(0);
  if (k == 0) return Residue(x, q);
  DAG r = I(0);
  for (int64_t i = RecPolyLength(x); i-- > 0;)
    r = ModInteger(AddIntegers(MultiplyIntegers(r, point[k - 1]), Evaluate(RecPolyElements(x)[i], k - 1, point, q)),
                   q, false);
  return r;
}

// The univariate image in the main indeterminate, top zeros dropped.
DAG Image(DAG x, int64_t n, const DAG *point, DAG q) {
  int64_t l = RecPolyLength(x);
  DAG seq = newl2((Word)l + 1, DagTypeBits(EXPSEQ));
  for (int64_t i = 0; i < l; i++) DagOp(seq, (Word)i + 1) = Evaluate(RecPolyElements(x)[i], n - 1, point, q);
  return Canonical(FinishRecPolyCoefficients(seq));
}

DAG LeadingNumber(DAG x) {
  while (IsType(x, LIST)) x = RecPolyElements(x)[RecPolyLength(x) - 1];
  return x;
}

struct Shape {
  const char *name;
  int64_t n;
  DAG (*p)();
  std::vector<int64_t> f, u, v;  // degrees, the main indeterminate first
  bool contents;
};

void PrintTo(const Shape &s, std::ostream *out) { *out << s.name; }

class FreeGcd : public ::testing::TestWithParam<Shape> {
 protected:
  std::mt19937_64 random{20261228};
  DAG p = I(0);

  DAG Leaf() {
    if (IsZeroValue(p)) return I((int64_t)(random() % 7) - 3);
    if (IsImmediate(p)) return I((int64_t)(random() % (uint64_t)ImmediateValue(p)));
    return ModInteger(Newint((int64_t)(random() >> 2)), p, false);
  }

  // Dense with the given degrees; the leading coefficient in the main
  // indeterminate non-zero.
  DAG Dense(const int64_t *degrees, int64_t levels) {
    if (levels == 0) return Leaf();
    for (;;) {
      int64_t d = degrees[0];
      DAG seq = newl2((Word)d + 2, DagTypeBits(EXPSEQ));
      for (int64_t i = 0; i <= d; i++) DagOp(seq, (Word)i + 1) = Dense(degrees + 1, levels - 1);
      DAG x = FinishRecPolyCoefficients(seq);
      if (IsType(x, LIST) && RecPolyLength(x) == d + 1) return Canonical(x);
    }
  }

  DAG Multiply(DAG a, DAG b, int64_t n) { return Canonical(recmul(a, b, n, nullptr, 0, p)); }
};

TEST_P(FreeGcd, DividesBothAndLeavesCoprimeCofactors) {
  const Shape &s = GetParam();
  p = s.p();
  int64_t n = s.n;
  DAG q = IsZeroValue(p) ? I(1000000007) : p;
  std::vector<int64_t> contentDegrees(s.f.begin(), s.f.end());
  contentDegrees[0] = 0;
  for (int trial = 0; trial < 3; trial++) {
    DAG f = Dense(s.f.data(), n);
    DAG a = Multiply(f, Dense(s.u.data(), n), n), b = Multiply(f, Dense(s.v.data(), n), n);
    if (s.contents) {
      a = Multiply(a, Dense(contentDegrees.data(), n), n);
      b = Multiply(b, Dense(contentDegrees.data(), n), n);
    }
    DAG g = nullptr;
    ASSERT_EQ(RunTrapped([&] { g = Canonical(recgcd(a, b, n, nullptr, 0, p)); }), 0) << LastErrorMessage(S());
    ASSERT_TRUE(IsType(g, LIST));
    EXPECT_EQ(LeadingNumber(g), I(1));
    EXPECT_GE(RecPolyDegree(g), RecPolyDegree(f));
    int checked = 0;
    for (int attempt = 0; attempt < 20 && checked < 2; attempt++) {
      DAG point[3];
      for (int64_t i = 0; i < n - 1; i++) point[i] = ModInteger(Newint((int64_t)(random() >> 2)), q, false);
      DAG ia = Image(a, n, point, q), ib = Image(b, n, point, q), ig = Image(g, n, point, q);
      if (RecPolyDegree(ia) != RecPolyDegree(a) || RecPolyDegree(ib) != RecPolyDegree(b)) continue;
      checked++;
      EXPECT_EQ(RecPolyDegree(ig), RecPolyDegree(g));
      DAG qa = nullptr, qb = nullptr;
      EXPECT_TRUE(IsZeroValue(recrem(ia, ig, 1, nullptr, 0, q, &qa)));
      EXPECT_TRUE(IsZeroValue(recrem(ib, ig, 1, nullptr, 0, q, &qb)));
      EXPECT_EQ(RecPolyLength(recgcd(qa, qb, 1, nullptr, 0, q)), 1) << s.name << " trial " << trial;
    }
    EXPECT_EQ(checked, 2);
  }
}

DAG Zero() { return I(0); }
DAG WordPrime() { return I(10007); }

INSTANTIATE_TEST_SUITE_P(
    Shapes, FreeGcd,
    ::testing::Values(Shape{"one free over Z", 2, Zero, {2, 2}, {3, 2}, {2, 2}, false},
                      Shape{"one free over Z with contents", 2, Zero, {1, 1}, {2, 1}, {2, 2}, true},
                      Shape{"two free over Z with contents", 3, Zero, {1, 1, 1}, {2, 1, 1}, {1, 1, 1}, true},
                      Shape{"three free over Z", 4, Zero, {1, 1, 0, 1}, {1, 1, 1, 1}, {1, 0, 1, 1}, false},
                      Shape{"one free mod 10007 with contents", 2, WordPrime, {3, 2}, {3, 2}, {2, 3}, true},
                      Shape{"two free mod 10007", 3, WordPrime, {2, 1, 1}, {2, 1, 1}, {2, 1, 1}, false},
                      Shape{"one free mod a big prime", 2, BigPrime, {2, 2}, {2, 1}, {2, 2}, true},
                      Shape{"two free mod a big prime", 3, BigPrime, {1, 1, 1}, {2, 1, 1}, {1, 1, 1}, false}),
    [](const ::testing::TestParamInfo<Shape> &info) {
      std::string name;
      for (const char *c = info.param.name; *c != 0; c++)
        if (isalnum((unsigned char)*c)) name += *c;
      return name;
    });

}  // namespace
