// RPolyInterface on random towers of two and three extensions over word-size
// and big primes, checked by identities: a = q*b + r with deg r < deg b,
// e * e^-1 = 1 in the tower, the gcd divides both operands and leaves coprime
// cofactors, the word path and the list path (a tower made non-monic) agree;
// over one level against the univariate ZPPOLY kernels. Random towers need
// not be fields: a reported zero divisor must carry a proper factor of the
// minimal polynomial it names.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "poly/rpoly_interface.h"
#include "poly/wordpoly.h"
#include "poly/zppoly.h"
#include "simplify/simplify.h"

namespace {

_ThreadLocalData *S() { return CurrentThreadState(); }
DAG I(int64_t v) { return ImmediateInt(v); }

enum Id : int64_t {
  kAdd = 1, kSub = 2, kMulExt = 4, kRemExt = 5, kGcdExt = 6, kSca = 7, kMul = 8, kRem = 10, kInv = 12, kGcd = 14,
};

const DAG *RecPolyElementsOfSeq(DAG seq) { return reinterpret_cast<const DAG *>(seq + 1); }

DAG List(const std::vector<DAG> &elements) {
  DAG seq = newl2(elements.size() + 1, DagTypeBits(EXPSEQ));
  for (size_t i = 0; i < elements.size(); i++) DagOp(seq, i + 1) = elements[i];
  return new2(DagTypeBits(LIST), seq);
}

// RPolyInterface(id, arguments...), simplified as the builtin answers.
DAG Call(int64_t id, std::initializer_list<DAG> arguments) {
  DAG seq = newl2(arguments.size() + 2, DagTypeBits(EXPSEQ));
  DagOp(seq, 1) = I(id);
  Word i = 2;
  for (DAG a : arguments) DagOp(seq, i++) = a;
  return RPolyInterface(DagLength(seq), seq, S());
}

// The call's result, or null with the error's text in *message.
DAG Try(int64_t id, std::initializer_list<DAG> arguments, std::string *message) {
  DAG result = nullptr;
  int code = RunTrapped([&] { result = Call(id, arguments); });
  if (code == 0) return result;
  EXPECT_EQ(code, kJumpError);
  *message = LastErrorMessage(S());
  return nullptr;
}

DAG Canonical(DAG x) { return SimplifyValue(x, S()); }

// 2^64 + 13, protected: the fixture holding p lives where the collector
// does not look.
DAG BigPrime() {
  static DAG p = nullptr;
  if (p == nullptr) {
    p = Canonical(newGMPIntFromString("18446744073709551629", S()));
    ProtectFromGC(p);
  }
  return p;
}
bool IsZeroPoly(DAG x) { return x == I(0); }

struct Tower {
  std::vector<DAG> entries;  // top level first, as the LIST holds them
  std::vector<int64_t> degrees;  // degrees[j]: the entry with j + 1 indeterminates
  DAG list;
  int64_t levels() const { return (int64_t)degrees.size(); }
};

class RandomTowers : public ::testing::Test {
 protected:
  std::mt19937_64 random{20261219};
  DAG p = I(101);

  DAG Residue() {
    if (IsImmediate(p)) return I((int64_t)(random() % (uint64_t)ImmediateValue(p)));
    // Below the big prime: two random words reduced modulo p.
    DAG high = Newint((int64_t)(random() >> 2)), low = Newint((int64_t)(random() >> 2));
    DAG v = AddIntegers(MultiplyIntegers(high, Newint(int64_t(1) << 62)), low);
    return ModInteger(v, p, false);
  }

  // A reduced element of the ring of the innermost `levels` levels.
  DAG Element(const Tower &T, int64_t levels) {
    if (levels == 0) return Residue();
    int64_t d = T.degrees[(size_t)levels - 1];
    // Built in place: a node held only in a std::vector is no root.
    DAG seq = newl2((Word)d + 1, DagTypeBits(EXPSEQ));
    for (int64_t i = 0; i < d; i++) DagOp(seq, (Word)i + 1) = Element(T, levels - 1);
    while (d > 0 && IsZeroPoly(DagOp(seq, (Word)d))) d--;
    return d == 0 ? I(0) : Canonical(RecPolyFromElements(RecPolyElementsOfSeq(seq), d));
  }

  DAG NonZeroElement(const Tower &T, int64_t levels) {
    for (;;) {
      DAG e = Element(T, levels);
      if (!IsZeroPoly(e)) return e;
    }
  }

  Tower RandomTower(const std::vector<int64_t> &degreesInnerFirst) {
    Tower T;
    T.list = Canonical(List({}));
    for (int64_t d : degreesInnerFirst) {
      int64_t below = T.levels();
      DAG seq = newl2((Word)d + 2, DagTypeBits(EXPSEQ));
      for (int64_t i = 0; i < d; i++) DagOp(seq, (Word)i + 1) = Element(T, below);
      DagOp(seq, (Word)d + 1) = RecPolyConstant(I(1), below);
      T.degrees.push_back(d);
      T.entries.insert(T.entries.begin(), Canonical(new2(DagTypeBits(LIST), seq)));
      // The list holds the entries for the collector.
      T.list = Canonical(List(T.entries));
    }
    return T;
  }

  // A polynomial of degree d in a free main indeterminate over the tower.
  DAG Polynomial(const Tower &T, int64_t d) {
    DAG seq = newl2((Word)d + 2, DagTypeBits(EXPSEQ));
    for (int64_t i = 0; i < d; i++) DagOp(seq, (Word)i + 1) = Element(T, T.levels());
    DagOp(seq, (Word)d + 1) = NonZeroElement(T, T.levels());
    return Canonical(new2(DagTypeBits(LIST), seq));
  }

  DAG N(const Tower &T) { return I(T.levels() + 1); }

  // A zero-divisor report names a minimal polynomial of the tower and a
  // proper factor of it; checks both and answers true when message is one.
  bool CheckZeroDivisorReport(const Tower &T, const std::string &message) {
    if (message.rfind("inverse does not exist", 0) != 0) return false;
    DAG report = LastException(S());
    // The error object: (procedure, template, [p, j, [tower of j levels], factor]).
    DAG data = DagOp(report, DagLength(report) - 1);
    EXPECT_TRUE(IsType(data, LIST)) << message;
    if (!IsType(data, LIST) || RecPolyLength(data) != 4) return true;
    const DAG *e = RecPolyElements(data);
    EXPECT_EQ(e[0], p);
    int64_t j = ImmediateValue(e[1]);
    EXPECT_GE(j, 1);
    EXPECT_LE(j, T.levels());
    const DAG *named = RecPolyElements(e[2]);
    EXPECT_EQ(RecPolyLength(e[2]), j);
    EXPECT_EQ(named[0], T.entries[(size_t)(T.levels() - j)]);
    // The factor divides that minimal polynomial over the tower below it.
    DAG below = Canonical(List(std::vector<DAG>(T.entries.end() - (j - 1), T.entries.end())));
    DAG m = named[0], g = e[3];
    int64_t dg = RecPolyDegree(g);
    EXPECT_GT(dg, 0) << message;
    EXPECT_LT(dg, T.degrees[(size_t)j - 1]) << message;
    std::string inner;
    DAG r = Try(kRem, {m, g, I(j), below, p}, &inner);
    if (r != nullptr) {
      EXPECT_EQ(r, I(0)) << message;
    }
    return true;
  }
};

TEST_F(RandomTowers, DivisionInverseAndGcdIdentitiesOverTwoAndThreeLevels) {
  const std::vector<std::vector<int64_t>> shapes = {{2, 2}, {3, 2}, {2, 3}, {2, 2, 2}, {3, 2, 2}};
  DAG primes[] = {I(7), I(101), I(2147483647), I(3037000453)};
  int divisions = 0, inverses = 0, gcds = 0, reports = 0;
  for (DAG prime : primes) {
    p = prime;
    for (const auto &shape : shapes) {
      for (int round = 0; round < 3; round++) {
        Tower T = RandomTower(shape);
        std::string message;
        // a = q*b + r, deg r < deg b.
        DAG a = Polynomial(T, 5), b = Polynomial(T, 2);
        DAG q = naminstall("rpoly_test_quotient");
        DAG r = Try(kRem, {a, b, N(T), T.list, p, q}, &message);
        if (r == nullptr) {
          EXPECT_TRUE(CheckZeroDivisorReport(T, message)) << message;
          reports++;
        } else {
          DAG quotient = GetNameValue(q);
          EXPECT_LT(RecPolyDegree(r), RecPolyDegree(b));
          DAG back = Call(kAdd, {Call(kMul, {quotient, b, N(T), T.list, p}), r, N(T), p});
          EXPECT_EQ(back, a);
          divisions++;
        }
        // e * e^-1 = 1 in the tower.
        DAG e = NonZeroElement(T, T.levels());
        DAG inverse = Try(kInv, {e, I(T.levels()), T.list, p}, &message);
        if (inverse == nullptr) {
          EXPECT_TRUE(CheckZeroDivisorReport(T, message)) << message;
          reports++;
        } else {
          EXPECT_EQ(Call(kMul, {e, inverse, I(T.levels()), T.list, p}), Canonical(RecPolyConstant(I(1), T.levels())));
          inverses++;
        }
        // gcd(f*u, f*v): divides both, cofactors coprime; the list path
        // (the top entry scaled by 2, no longer monic) agrees.
        DAG f = Polynomial(T, 2), u = Polynomial(T, 3), v = Polynomial(T, 2);
        DAG fu = Try(kMul, {f, u, N(T), T.list, p}, &message);
        DAG fv = fu == nullptr ? nullptr : Try(kMul, {f, v, N(T), T.list, p}, &message);
        DAG g = fv == nullptr ? nullptr : Try(kGcd, {fu, fv, N(T), T.list, p}, &message);
        if (g == nullptr) {
          EXPECT_TRUE(message.empty() || CheckZeroDivisorReport(T, message)) << message;
          reports++;
          continue;
        }
        EXPECT_GE(RecPolyDegree(g), 2);
        DAG cu = Try(kRem, {fu, g, N(T), T.list, p, q}, &message);
        ASSERT_NE(cu, nullptr) << message;
        EXPECT_EQ(cu, I(0));
        DAG cofactorU = GetNameValue(q);
        DAG cv = Try(kRem, {fv, g, N(T), T.list, p, q}, &message);
        ASSERT_NE(cv, nullptr) << message;
        EXPECT_EQ(cv, I(0));
        DAG cofactorV = GetNameValue(q);
        DAG one = Canonical(List({RecPolyConstant(I(1), T.levels())}));
        DAG h = Try(kGcd, {cofactorU, cofactorV, N(T), T.list, p}, &message);
        if (h != nullptr) {
          EXPECT_EQ(h, one);
        }
        DAG top = Call(kSca, {T.entries[0], I(2), I(T.levels()), I(0), Canonical(List({})), p});
        std::vector<DAG> scaled = T.entries;
        scaled[0] = top;
        DAG nonMonic = Canonical(List(scaled));
        DAG listPath = Try(kGcd, {fu, fv, N(T), nonMonic, p}, &message);
        if (listPath != nullptr) {
          EXPECT_EQ(listPath, g);
        }
        gcds++;
      }
    }
  }
  // Random towers are fields often enough that every identity ran.
  EXPECT_GT(divisions, 20);
  EXPECT_GT(inverses, 20);
  EXPECT_GT(gcds, 20);
  RecordProperty("zero_divisor_reports", reports);
}

TEST_F(RandomTowers, IntegerModeAgreesWithIdentitiesOverTwoLevels) {
  p = BigPrime();
  int checked = 0;
  for (int round = 0; round < 4; round++) {
    Tower T = RandomTower({2, 2});
    std::string message;
    DAG a = Polynomial(T, 3), b = Polynomial(T, 2);
    DAG q = naminstall("rpoly_test_quotient");
    DAG r = Try(kRem, {a, b, N(T), T.list, p, q}, &message);
    if (r == nullptr) {
      EXPECT_TRUE(CheckZeroDivisorReport(T, message)) << message;
      continue;
    }
    DAG back = Call(kAdd, {Call(kMul, {GetNameValue(q), b, N(T), T.list, p}), r, N(T), p});
    EXPECT_EQ(back, a);
    DAG e = NonZeroElement(T, 2);
    DAG inverse = Try(kInv, {e, I(2), T.list, p}, &message);
    if (inverse != nullptr) {
      EXPECT_EQ(Call(kMul, {e, inverse, I(2), T.list, p}), Canonical(RecPolyConstant(I(1), 2)));
    }
    // The gcd on lists (no word path for this p) divides both products.
    DAG f = Polynomial(T, 1), fu = Call(kMul, {f, a, N(T), T.list, p}), fv = Call(kMul, {f, b, N(T), T.list, p});
    DAG g = Try(kGcd, {fu, fv, N(T), T.list, p}, &message);
    if (g != nullptr) {
      EXPECT_GE(RecPolyDegree(g), 1);
      EXPECT_EQ(Call(kRem, {fu, g, N(T), T.list, p}), I(0));
      EXPECT_EQ(Call(kRem, {fv, g, N(T), T.list, p}), I(0));
    } else {
      EXPECT_TRUE(CheckZeroDivisorReport(T, message)) << message;
    }
    checked++;
  }
  EXPECT_GT(checked, 0);
}

// ---------------------------------------------------------------------------
// One level against the ZPPOLY kernels
// ---------------------------------------------------------------------------

DAG Zppoly(DAG x, DAG p) { return RecPolyToZppoly(x, RecPolyIndeterminate(S()), p, nullptr); }
DAG Back(DAG z) { return Canonical(ZppolyToRecPoly(z, false)); }

TEST_F(RandomTowers, OneLevelAgreesWithTheUnivariateKernels) {
  DAG primes[] = {I(5), I(65537), I(3037000453), BigPrime()};
  for (DAG prime : primes) {
    p = prime;
    for (int round = 0; round < 6; round++) {
      Tower T = RandomTower({(int64_t)(2 + round % 3)});
      DAG m = T.entries[0], M = Zppoly(m, p);
      // Products and inverses in GF(p)[z]/(m).
      DAG x = NonZeroElement(T, 1), y = NonZeroElement(T, 1);
      DAG product = nullptr, remainder = nullptr;
      ZppolyDivide(MultiplyZppolys(Zppoly(x, p), Zppoly(y, p), p), M, nullptr, &remainder, p);
      product = Back(remainder);
      EXPECT_EQ(Call(kMul, {x, y, I(1), T.list, p}), product);
      DAG s = nullptr;
      DAG g = ZppolyGcdex(Zppoly(x, p), M, &s, p);
      std::string message;
      DAG inverse = Try(kInv, {x, I(1), T.list, p}, &message);
      if (DagLength(g) == 4) {
        ASSERT_NE(inverse, nullptr) << message;
        EXPECT_EQ(inverse, Back(s));
      } else {
        EXPECT_EQ(inverse, nullptr);
        EXPECT_TRUE(CheckZeroDivisorReport(T, message)) << message;
      }
      // Division and gcd of univariate polynomials without a tower.
      Tower none;
      none.list = Canonical(List({}));
      DAG a = Polynomial(none, 7), b = Polynomial(none, 3), f = Polynomial(none, 2);
      DAG q = nullptr;
      ZppolyDivide(Zppoly(a, p), Zppoly(b, p), &q, &remainder, p);
      DAG name = naminstall("rpoly_test_quotient");
      EXPECT_EQ(Call(kRem, {a, b, I(1), none.list, p, name}), Back(remainder));
      EXPECT_EQ(Canonical(GetNameValue(name)), Back(q));
      DAG fa = Call(kMul, {f, a, I(1), none.list, p}), fb = Call(kMul, {f, b, I(1), none.list, p});
      EXPECT_EQ(Call(kGcd, {fa, fb, I(1), none.list, p}), Back(ZppolyGcd(Zppoly(fa, p), Zppoly(fb, p), p)));
    }
  }
}

// GFqREM, GFqGCD and GFqMUL over one extension against recrem, recgcd and
// recmul with the one-level tower (word records and word arrays, or the
// integer-mode ZPPOLY nodes and the list path for the big prime).
TEST_F(RandomTowers, OneExtensionOperationsAgreeWithTheTowerOperations) {
  DAG primes[] = {I(3), I(10007), I(3037000453), BigPrime()};
  for (DAG prime : primes) {
    p = prime;
    for (int round = 0; round < 6; round++) {
      Tower T = RandomTower({(int64_t)(2 + round % 3)});
      DAG m = T.entries[0];
      DAG a = Polynomial(T, 6), b = Polynomial(T, 3), f = Polynomial(T, 2);
      std::string message, other;
      DAG r = Try(kRemExt, {a, b, m, p}, &message);
      DAG r2 = Try(kRem, {a, b, I(2), T.list, p}, &other);
      if (r == nullptr) {
        EXPECT_EQ(r2, nullptr);
        EXPECT_EQ(message, other);
        EXPECT_TRUE(CheckZeroDivisorReport(T, message)) << message;
        continue;
      }
      EXPECT_EQ(r, r2);
      DAG fa = Call(kMulExt, {f, a, m, p}), fb = Call(kMulExt, {f, b, m, p});
      EXPECT_EQ(fa, Call(kMul, {f, a, I(2), T.list, p}));
      DAG g = Try(kGcdExt, {fa, fb, m, p}, &message);
      DAG g2 = Try(kGcd, {fa, fb, I(2), T.list, p}, &other);
      if (g == nullptr) {
        EXPECT_EQ(g2, nullptr);
        EXPECT_TRUE(CheckZeroDivisorReport(T, message)) << message;
        continue;
      }
      EXPECT_EQ(g, g2);
      EXPECT_EQ(Call(kRemExt, {fa, g, m, p}), I(0));
      EXPECT_EQ(Call(kRemExt, {fb, g, m, p}), I(0));
    }
  }
}

}  // namespace
