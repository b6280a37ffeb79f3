// Helpers of the integer tests: integers from and to decimal text, and a
// reference mpz (reached through the kernel's table of GMP entry points) that
// serves as the simpler model of every operation.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "eval/errors.h"
#include "numbers/numbers.h"

namespace inttest {

inline DAG I(int64_t v) { return ImmediateInt(v); }

inline DAG FromText(const std::string &text) {
  return newGMPIntFromString(text.c_str(), CurrentThreadState());
}

inline std::string Text(DAG x) { return DagText(IntegerToName(x)); }

// The error template of the last raise.
inline std::string LastTemplate() {
  const char *t = ErrorTemplate(LastException(CurrentThreadState()));
  return t != nullptr ? t : "";
}

// An mpz of the model, with GMP's own value semantics.
class Ref {
 public:
  Ref() { GmpFunctionTable.init(z_); }
  explicit Ref(const std::string &text) : Ref() { GmpFunctionTable.set_str(z_, text.c_str(), 10); }
  explicit Ref(DAG x) : Ref(Text(x)) {}
  ~Ref() { GmpFunctionTable.clear(z_); }
  Ref(const Ref &) = delete;
  Ref &operator=(const Ref &) = delete;
  mpz_ptr z() { return z_; }
  std::string str() {
    size_t n = GmpFunctionTable.sizeinbase(z_, 10) + 2;
    std::string s(n, '\0');
    GmpFunctionTable.get_str(&s[0], 10, z_);
    s.resize(strlen(s.c_str()));
    return s;
  }

 private:
  mpz_t z_;
};

// A random integer of up to maxLimbs limbs (either sign), biased towards the
// word boundaries: all-ones limbs, powers of two and their neighbours.
inline std::string RandomIntegerText(std::mt19937_64 &rng, int maxLimbs) {
  int limbs = (int)(rng() % (uint64_t)(maxLimbs + 1));
  Ref r("0");
  for (int i = 0; i < limbs; i++) {
    uint64_t w;
    switch (rng() % 4) {
      case 0:
        w = ~0ull;
        break;
      case 1:
        w = 1ull << (rng() % 64);
        break;
      case 2:
        w = (1ull << 62) - 1 + (rng() % 3);
        break;
      default:
        w = rng();
        break;
    }
    GmpFunctionTable.mul(r.z(), r.z(), Ref("18446744073709551616").z());
    Ref limb(std::to_string(w));
    GmpFunctionTable.add(r.z(), r.z(), limb.z());
  }
  if (rng() % 5 == 0) GmpFunctionTable.add_ui(r.z(), r.z(), rng() % 3);
  std::string s = r.str();
  if (s != "0" && rng() % 2) s = "-" + s;
  return s;
}

// An integer node's type, size and limbs as written.
inline bool IsNodeOf(DAG x, DagTypeId type, int32_t size) {
  return IsIntegerNode(x) && HeaderType(x[0]) == type && IntegerNodeSize(x) == size;
}

}  // namespace inttest
