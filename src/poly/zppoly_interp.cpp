// The modp1 functions that build polynomials: Interp (Newton interpolation
// through points), Translate (a(x + c)), Shift (times a power of x, or the
// quotient by one), Randpoly (a random polynomial of exact degree) and Prime
// (a modulus for a given size). Word-size moduli compute on machine words,
// larger ones on integers.
#include <vector>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "library/library.h"
#include "poly/poly.h"
#include "poly/zppoly.h"

namespace {

const char kMsgInvalid[] = "modp1: invalid arguments";
const char kMsgSamePoint[] = "the same point has been entered twice";
constexpr int64_t kLargePrime = 999999999999999989;
constexpr int64_t kLargePrimeLimit = 1009;

typedef unsigned __int128 Wide;

// Residues modulo a word-size p on machine words.
struct WordField {
  uint64_t p;
  typedef uint64_t T;
  T Of(DAG v) const { return (uint64_t)ImmediateValue(v); }
  T Add(T a, T b) const { return (a + b) % p; }
  T Sub(T a, T b) const { return a >= b ? a - b : a + p - b; }
  T Mul(T a, T b) const { return (uint64_t)((Wide)a * b % p); }
  T Inverse(T a) const { return (uint64_t)InverseModWord((int64_t)a, (int64_t)p); }
  bool IsZero(T a) const { return a == 0; }
  Word Store(T a) const { return (Word)a; }
  T Load(Word w) const { return (uint64_t)w; }
};

// Residues modulo any p on integer DAGs.
struct IntegerField {
  DAG p;
  typedef DAG T;
  T Of(DAG v) const { return v; }
  T Add(T a, T b) const { return ModInteger(AddIntegers(a, b), p, false); }
  T Sub(T a, T b) const { return ModInteger(AddIntegers(a, NegateInteger(b)), p, false); }
  T Mul(T a, T b) const { return ModInteger(MultiplyIntegers(a, b), p, false); }
  T Inverse(T a) const {
    DAG r = InverseModInteger(a, p);
    return r != nullptr ? r : ImmediateInt(0);
  }
  bool IsZero(T a) const { return IsZeroWord(a); }
  Word Store(T a) const { return (Word)a; }
  T Load(Word w) const { return (DAG)w; }
};

// Scratch arrays of residues: machine words in C++ storage, integer DAGs in
// a kernel node the collector sees.
template <class F>
struct Scratch;
template <>
struct Scratch<WordField> {
  std::vector<uint64_t> v;
  explicit Scratch(Word n) : v(n, 0) {}
  uint64_t &operator[](Word i) { return v[i]; }
};
template <>
struct Scratch<IntegerField> {
  DAG node;
  explicit Scratch(Word n) : node(newl2(n + 1, DagTypeBits(EXPSEQ))) {
    for (Word i = 1; i <= n; i++) DagOp(node, i) = ImmediateInt(0);
  }
  DAG &operator[](Word i) { return reinterpret_cast<DAG &>(node[i + 1]); }
};

template <class F>
DAG Interpolate(const F &f, DAG X, DAG Y, DAG x, DAG p) {
  Word n = DagLength(X) - 1;
  Scratch<F> xs(n), w(n), N(n), b(n);
  for (Word i = 0; i < n; i++) xs[i] = f.Of(DagOp(X, i + 1));
  for (Word i = 1; i < n; i++) {
    typename F::T c = f.Of(ImmediateInt(1));
    for (Word j = 0; j < i; j++) c = f.Mul(c, f.Sub(xs[i], xs[j]));
    if (f.IsZero(c)) KernelException(kMsgSamePoint);
    w[i] = f.Inverse(c);
    if (f.IsZero(w[i])) RaiseNoModularInverse();
  }
  N[0] = f.Of(DagOp(Y, 1));
  for (Word i = 1; i < n; i++) {
    typename F::T t = N[i - 1];
    for (Word j = i - 1; j-- > 0;) t = f.Add(f.Mul(t, f.Sub(xs[i], xs[j])), N[j]);
    N[i] = f.Mul(f.Sub(f.Of(DagOp(Y, i + 1)), t), w[i]);
  }
  // Monomial form: b = N[n-1]; then b = b*(x - x_i) + N[i] for i = n-2 .. 0.
  b[0] = N[n - 1];
  Word deg = 0;
  for (Word i = n - 1; i-- > 0;) {
    typename F::T minus = f.Sub(f.Of(ImmediateInt(0)), xs[i]);
    b[deg + 1] = b[deg];
    for (Word k = deg; k >= 1; k--) b[k] = f.Add(b[k - 1], f.Mul(minus, b[k]));
    b[0] = f.Add(f.Mul(minus, b[0]), N[i]);
    deg++;
  }
  DAG z = NewZppoly(x, p, n);
  for (Word k = 0; k < n; k++) z[3 + k] = f.Store(b[k]);
  return ZppolyNormalize(z);
}

template <class F>
DAG Translate(const F &f, DAG a, DAG cv, DAG p) {
  Word n = DagLength(a) - 4;
  typename F::T c = f.Of(cv);
  DAG z = ShallowCopyDag(a);
  Word *b = z + 3;
  typename F::T inverse = f.Inverse(c);
  if (f.IsZero(inverse)) {
    // No inverse (a composite modulus): the direct shift by c.
    for (Word l = 1; l <= n; l++)
      for (Word i = n; i-- > l - 1;) b[i] = f.Store(f.Add(f.Load(b[i]), f.Mul(c, f.Load(b[i + 1]))));
    return ZppolyNormalize(z);
  }
  typename F::T wk = f.Of(ImmediateInt(1));
  for (Word k = 0; k <= n; k++, wk = f.Mul(wk, c)) b[k] = f.Store(f.Mul(f.Load(b[k]), wk));
  for (Word l = 1; l <= n; l++)
    for (Word i = n; i-- > l - 1;) b[i] = f.Store(f.Add(f.Load(b[i]), f.Load(b[i + 1])));
  typename F::T uk = f.Of(ImmediateInt(1));
  for (Word k = 0; k <= n; k++, uk = f.Mul(uk, inverse)) b[k] = f.Store(f.Mul(f.Load(b[k]), uk));
  return z;
}

}  // namespace

DAG InterpolateZppoly(DAG X, DAG Y, DAG x, DAG p) {
  X = DagOp(X, 1), Y = DagOp(Y, 1);
  if (DagLength(X) != DagLength(Y)) KernelException(kMsgInvalid);
  if (DagLength(X) == 1) return NewZppoly(x, p, 0);
  if (IsWordSizeModulus(p)) return Interpolate(WordField{(uint64_t)ImmediateValue(p)}, X, Y, x, p);
  return Interpolate(IntegerField{p}, X, Y, x, p);
}

DAG TranslateZppoly(DAG a, DAG c, DAG p) {
  c = ModInteger(c, p, false);
  if (IsZeroWord(c) || DagLength(a) < 5) return a;
  if (IsWordSizeModulus(p)) return Translate(WordField{(uint64_t)ImmediateValue(p)}, a, c, p);
  return Translate(IntegerField{p}, a, c, p);
}

DAG ShiftZppoly(DAG a, int64_t n) {
  Word length = DagLength(a);
  if (length == 3 || n == 0) return a;
  if ((int64_t)length + n < 4) return NewZppoly(DagOp(a, 1), DagOp(a, 2), 0);
  Word coefficients = (Word)((int64_t)length + n - 3);
  DAG z = NewZppoly(DagOp(a, 1), DagOp(a, 2), coefficients);
  for (int64_t i = (int64_t)length - 1; i >= 3 && i + n >= 3; i--) z[i + n] = a[i];
  return z;
}

DAG RandomZppoly(int64_t d, DAG x, DAG p, _ThreadLocalData *state) {
  DAG z = NewZppoly(x, p, (Word)d + 1);
  int bits = RandomBoundBits(p, state);
  bool raw = IsWordSizeModulus(p);
  auto draw = [&]() -> Word {
    if (!raw) return (Word)RandomInteger(p, bits, state);
    uint64_t bound = (uint64_t)ImmediateValue(p);
    return bits < 32 ? RandomBelow(bound, bits, state) : RandomBelow64(bound, bits, state);
  };
  for (int64_t k = d; k >= 0; k--) z[3 + k] = draw();
  while (IsZeroCoefficientWord(z[3 + d], raw)) z[3 + d] = draw();
  return z;
}

int64_t ChooseModularPrime(int64_t n) {
  if (n <= 1) return kMaxWordSizeModulus;
  if (n <= kLargePrimeLimit) return kLargePrime;
  DAG r = CallLibraryProc("prevprime", nullptr, "", new2(DagTypeBits(EXPSEQ), Newint(n)), "modp1");
  return IntegerValue(r);
}
