// Chinese remaindering against GMP: random residues modulo random pairwise
// coprime moduli, on the word path (every modulus at most 3037000453, the
// bound itself included), on the integer path (a modulus just above it or
// beyond a machine word), and with composite moduli; then the refusals.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "poly/poly.h"
#include "simplify/simplify.h"

namespace {

_ThreadLocalData *S() { return CurrentThreadState(); }
DAG I(int64_t v) { return ImmediateInt(v); }
DAG Integer(const mpz_class &z) { return newGMPIntFromString(z.get_str().c_str(), S()); }

DAG Sequence(const std::vector<mpz_class> &v) {
  DAG s = newl2(v.size() + 1, DagTypeBits(EXPSEQ));
  for (size_t i = 0; i < v.size(); i++) DagOp(s, i + 1) = Integer(v[i]);
  return s;
}

mpz_class Reference(const std::vector<mpz_class> &u, const std::vector<mpz_class> &m) {
  mpz_class x = 0, M = 1;
  for (size_t i = 0; i < u.size(); i++) {
    // x + M*t = u_i (mod m_i)
    mpz_class inverse, t;
    mpz_invert(inverse.get_mpz_t(), mpz_class(M % m[i]).get_mpz_t(), m[i].get_mpz_t());
    t = ((u[i] - x) % m[i] + m[i]) % m[i] * inverse % m[i];
    x += M * t;
    M *= m[i];
  }
  return x;
}

std::string ErrorOf(DAG U, DAG M) {
  int code = RunTrapped([&] { ChineseRemainder(U, M); });
  return code == 0 ? "" : LastErrorMessage(S());
}

struct ChineseRemainderTest : ::testing::Test {
  std::mt19937_64 random{20261219};

  mpz_class Below(const mpz_class &bound) {
    mpz_class r = 0;
    for (size_t bits = 0; bits < mpz_sizeinbase(bound.get_mpz_t(), 2) + 64; bits += 64) r = (r << 64) + mpz_class(std::to_string(random()));
    return r % bound;
  }

  // count distinct primes in [lo, lo + span) taken as they come: coprime.
  std::vector<mpz_class> Primes(int count, const mpz_class &lo, const mpz_class &span) {
    std::vector<mpz_class> v;
    while ((int)v.size() < count) {
      mpz_class p;
      mpz_class start = lo + Below(span);
      mpz_nextprime(p.get_mpz_t(), start.get_mpz_t());
      bool fresh = true;
      for (const mpz_class &q : v) fresh = fresh && q != p;
      if (fresh) v.push_back(p);
    }
    return v;
  }

  void Check(const std::vector<mpz_class> &m) {
    std::vector<mpz_class> u;
    for (const mpz_class &mi : m) u.push_back(Below(mi));
    DAG r = ChineseRemainder(Sequence(u), Sequence(m));
    ASSERT_TRUE(IsInteger(r));
    EXPECT_EQ(CompareIntegerValues(r, Integer(Reference(u, m))), 0) << "k = " << m.size();
    EXPECT_EQ(NormalizeInteger(r), r);
  }
};

TEST_F(ChineseRemainderTest, WordModuliAgreeWithGmp) {
  const mpz_class bound = 3037000453;
  for (int round = 0; round < 200; round++) {
    int k = 1 + int(random() % 12);
    std::vector<mpz_class> m = Primes(k, 2, round % 2 ? bound - 2 : mpz_class(1000));
    if (round % 5 == 0) m.back() = bound;  // the largest word-size modulus is a prime
    for (size_t i = 0; i + 1 < m.size(); i++)
      if (m[i] == bound) m[i] = 2;
    bool distinct = true;
    for (size_t i = 0; i < m.size(); i++)
      for (size_t j = i + 1; j < m.size(); j++) distinct = distinct && m[i] != m[j];
    if (distinct) Check(m);
  }
}

TEST_F(ChineseRemainderTest, IntegerModuliAgreeWithGmp) {
  for (int round = 0; round < 150; round++) {
    int k = 1 + int(random() % 10);
    mpz_class lo = round % 3 == 0 ? mpz_class(3037000454) : mpz_class(1) << (40 + random() % 200);
    std::vector<mpz_class> m = Primes(k, lo, lo);
    if (round % 4 == 0) m.front() = 9;  // a composite small modulus among big primes
    bool distinct = true;
    for (size_t i = 1; i < m.size(); i++) distinct = distinct && m[i] != 3;
    if (distinct) Check(m);
  }
}

TEST_F(ChineseRemainderTest, CompositeCoprimeModuliAgreeWithGmp) {
  Check({4, 9, 25, 49});
  Check({mpz_class(1) << 70, mpz_class("100000000000000000039") * 3});
  Check({mpz_class(3000000021L), 5, 7 * 11});
}

TEST_F(ChineseRemainderTest, RefusalsAndSmallCases) {
  EXPECT_EQ(CompareIntegerValues(ChineseRemainder(Sequence({}), Sequence({})), I(0)), 0);
  EXPECT_EQ(ChineseRemainder(Sequence({4}), Sequence({7})), I(4));
  EXPECT_EQ(ChineseRemainder(Sequence({2, 3}), Sequence({3, 5})), I(8));
  EXPECT_EQ(ErrorOf(Sequence({2, 3}), Sequence({4, 6})), "moduli are not relatively prime");
  EXPECT_EQ(ErrorOf(Sequence({2, 3}), Sequence({mpz_class(1) << 70, mpz_class(6) << 70})),
            "moduli are not relatively prime");
  EXPECT_EQ(ErrorOf(Sequence({1, 2}), Sequence({3})), "list of moduli and residues must be the same length");
  EXPECT_EQ(ErrorOf(Sequence({1}), Sequence({1})), "modp1: invalid arguments");
  EXPECT_EQ(ErrorOf(Sequence({1}), Sequence({0})), "modp1: invalid arguments");
  EXPECT_EQ(ErrorOf(new2(DagTypeBits(EXPSEQ), naminstall("x")), Sequence({3})), "modp1: invalid arguments");
}

}  // namespace
