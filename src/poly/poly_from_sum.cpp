// Building POLYs from sums, for the sum simplifier: a whole sum of integers,
// monomials and POLYs becomes one POLY; a POLY is scaled by a number or
// shifted by a monomial; two POLYs over one sequence are added. Every builder
// answers a fresh unsimplified node, or null when the sum must stay a SUM.
// Degree bounds are computed in 128 bits so that no sum of exponents wraps.
#include <immintrin.h>

#include <cstring>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "poly/poly.h"
#include "simplify/simplify.h"

namespace {

const char kMsgObjectTooLarge[] = "object too large";
constexpr Word kMaxNodeWords = (Word(1) << 32) - 1;
constexpr Word kLargestWord = (Word(1) << 63) - 1;     // t + m must stay below the top bit
constexpr Word kLargestDegree = (Word(1) << 62) - 1;   // and the total degree an immediate

typedef unsigned __int128 Wide;

inline bool IsZeroInteger(DAG c) { return c == ImmediateInt(0) || (Word)c == kNegativeZeroWord; }

// One field's capacity for k variables.
inline Word FieldLimit(int k) { return k <= 1 ? Word(1) << 62 : Word(1) << (64 / (k + 1)); }

// The bound of SumToPoly on the total degree for k variables.
inline Wide DegreeLimit(int k) {
  if (k == 0) return 1;
  if (k == 1) return Wide(1) << 62;
  return Wide(1) << (64 - k * (64 / (k + 1)));
}

int FindCollected(const PolyCollection *c, DAG x) {
  for (int i = 1; i <= c->k; i++)
    if (DagOp(c->variables, Word(i)) == x) return i;
  return 0;
}

// Appends x as a new variable; false past the 31st.
bool AppendVariable(PolyCollection *c, DAG x) {
  if (!IsValidPolyVariable(x) || c->k >= kMaxPolyVariables) return false;
  DagOp(c->variables, Word(++c->k)) = x;
  c->limit = FieldLimit(c->k);
  return true;
}

inline DAG Variable(DAG s, int i) { return IsType(s, EXPSEQ) ? DagOp(s, Word(i)) : s; }
inline int Count(DAG s) { return IsType(s, EXPSEQ) ? int(DagLength(s)) - 1 : 1; }

inline DAG ScaleInteger(DAG a, DAG c) {
  if (c == ImmediateInt(1)) return a;
  if (c == ImmediateInt(-1)) return NegateInteger(a);
  return MultiplyIntegers(a, c);
}

// Bit compress and deposit in one instruction each where the processor has
// them quickly: BMI2, except on the first two Zen generations, which run
// them in microcode over the mask's bits.
bool FastBitDeposit() {
  static const bool fast =
      __builtin_cpu_supports("bmi2") && !__builtin_cpu_is("znver1") && !__builtin_cpu_is("znver2");
  return fast;
}

__attribute__((target("bmi2"))) Word CompressAndDeposit(Word word, Word compress, Word deposit) {
  return _pdep_u64(_pext_u64(word, compress), deposit);
}

// Moves a word over the variables `from` to the layout of `to` (every
// variable of `from` is in `to`, both in set order). The collection has
// checked that every exponent fits a field of the new width, so the low
// new-width bits of each old field are compressed together and deposited at
// the new fields of their variables, which keep the same order; the total
// degree does not change and goes into the new top field.
struct Relayout {
  int n, k;
  int oldShift[kMaxPolyVariables + 1], newShift[kMaxPolyVariables + 1];
  Word fieldMask, compress = 0, deposit = 0;
  int top;
  bool identical;

  Relayout(DAG from, DAG to) {
    n = Count(from);
    k = Count(to);
    identical = n == k;
    int w = PolyFieldWidth(k), position = k;
    fieldMask = PolyFieldMask(k);
    for (int i = n; i >= 1; i--) {
      DAG v = Variable(from, i);
      int p = position;
      while (p >= 1 && Variable(to, p) != v) p--;
      position = p - 1;
      oldShift[i] = n <= 1 ? 0 : PolyFieldShift(i, n);
      newShift[i] = w * (k - p);
      compress |= fieldMask << oldShift[i];
      deposit |= fieldMask << newShift[i];
      if (p != i) identical = false;
    }
    top = w * k;
  }

  Word Move(Word word, bool bitDeposit = FastBitDeposit()) const {
    if (identical) return word;
    Word fresh;
    if (bitDeposit) {
      fresh = CompressAndDeposit(word, compress, deposit);
    } else {
      fresh = 0;
      for (int i = 1; i <= n; i++) fresh |= ((word >> oldShift[i]) & fieldMask) << newShift[i];
    }
    return top < 64 ? fresh | PolyWordDegree(word, n) << top : fresh;
  }
};

// Appends the terms of sum S times c at *at (recursively for nested sums).
void FillFromSum(DAG poly, Word *at, DAG s, DAG c) {
  DAG variables = DagOp(poly, 1);
  for (Word i = 1; i + 1 < DagLength(s); i += 2) {
    DAG t = DagOp(s, i);
    DAG tc = ScaleInteger(DagOp(s, i + 1), c);
    if (IsInteger(t)) {
      poly[*at] = 0;
      DagOp(poly, *at + 1) = ScaleInteger(t, tc);
      *at += 2;
    } else if (IsType(t, POLY)) {
      Relayout move(DagOp(t, 1), variables);
      for (Word j = kPolyFirstTerm; j + 1 < DagLength(t); j += 2) {
        poly[*at] = move.Move(t[j]);
        DagOp(poly, *at + 1) = ScaleInteger(DagOp(t, j + 1), tc);
        *at += 2;
      }
    } else if (IsType(t, SUM)) {
      FillFromSum(poly, at, t, tc);
    } else {
      poly[*at] = PackMonomial(t, variables);
      DagOp(poly, *at + 1) = tc;
      *at += 2;
    }
  }
}

// The word sum a + m with the builders' bounds: no carry into a field
// boundary, below the top bit, the total degree an immediate.
bool AddWords(Word a, Word m, int n, Word carries, Word *out) {
  Wide sum = Wide(a) + m;
  if (sum > kLargestWord) return false;
  Word s = Word(sum);
  if (PolyWordDegree(s, n) > kLargestDegree) return false;
  if (((a ^ m ^ s) & carries) != 0) return false;
  *out = s;
  return true;
}

}  // namespace

bool PolyBitDepositIsFast() { return FastBitDeposit(); }

Word RelayoutPolyWord(Word word, DAG from, DAG to, bool bitDeposit) {
  return Relayout(from, to).Move(word, bitDeposit);
}

void StartPolyCollection(PolyCollection *c) {
  c->variables = newl2(kMaxPolyVariables + 1, DagTypeBits(EXPSEQ));
  c->k = 0;
  c->degree = 0;
  c->exponents = 0;
  c->limit = Word(1) << 62;
}

Word CollectPolyVariables(DAG t, PolyCollection *c) {
  if (IsInteger(t)) return 1;
  switch (DagType(t)) {
    case PROD: {
      Wide total = 0;
      for (Word i = 1; i + 1 < DagLength(t); i += 2) {
        DAG f = DagOp(t, i), e = DagOp(t, i + 1);
        if (FindCollected(c, f) == 0 && !AppendVariable(c, f)) return 0;
        if (!IsImmediate(e) || ImmediateValue(e) < 0) return 0;
        total += Word(ImmediateValue(e));
        c->exponents |= Word(ImmediateValue(e));
      }
      Word degree = total > ~Word(0) ? ~Word(0) : Word(total);
      c->degree = std::max(c->degree, degree);
      return c->exponents < c->limit ? 1 : 0;
    }
    case SUM: {
      Word count = 0;
      Word pairs = (DagLength(t) - 1) / 2;
      // From both ends inwards: first, last, second, second-to-last, ...
      for (Word step = 0; step < pairs; step++) {
        Word k = step % 2 == 0 ? step / 2 : pairs - 1 - step / 2;
        DAG term = DagOp(t, 2 * k + 1), coefficient = DagOp(t, 2 * k + 2);
        if (!IsInteger(coefficient)) return 0;
        Word n = CollectPolyVariables(term, c);
        if (n == 0) return 0;
        count += n;
      }
      return count;
    }
    case POLY: {
      DAG variables = DagOp(t, 1);
      int n = Count(variables);
      for (int i = 1; i <= n; i++) {
        DAG v = Variable(variables, i);
        if (FindCollected(c, v) == 0 && !AppendVariable(c, v)) return 0;
      }
      if (c->exponents >= c->limit) return 0;
      c->degree = std::max(c->degree, PolyWordDegree(t[kPolyFirstTerm], n));
      Word all = 0;
      for (Word j = kPolyFirstTerm; j + 1 < DagLength(t); j += 2) all |= t[j];
      for (int i = 1; i <= n; i++) c->exponents |= PolyWordField(all, i, n);
      return c->exponents < c->limit ? PolyTermCount(t) : 0;
    }
    default:
      if (FindCollected(c, t) != 0) return 1;
      if (!AppendVariable(c, t)) return 0;
      c->degree = std::max(c->degree, Word(1));
      c->exponents |= 1;
      return c->exponents < c->limit ? 1 : 0;
  }
}

Word PackMonomial(DAG t, DAG variables) {
  int n = Count(variables);
  int w = PolyFieldWidth(n);
  Word fieldLimit = w >= 64 ? ~Word(0) : Word(1) << w;
  Word word = 0;
  Wide total = 0;
  if (IsImmediate(t)) return t == ImmediateInt(1) ? 0 : kNotRepresentableWord;
  if (IsType(t, PROD)) {
    int64_t pairs = int64_t(DagLength(t) - 1) / 2;
    int64_t check = pairs * pairs;
    for (int i = n; i >= 1; i--) {
      DAG v = Variable(variables, i);
      for (int64_t j = 0; j < pairs; j++) {
        if (DagOp(t, Word(2 * j + 1)) != v) continue;
        DAG e = DagOp(t, Word(2 * j + 2));
        if (!IsImmediate(e) || ImmediateValue(e) < 0 || Word(ImmediateValue(e)) >= fieldLimit)
          return kNotRepresentableWord;
        word |= Word(ImmediateValue(e)) << PolyFieldShift(i, n);
        total += Word(ImmediateValue(e));
        check -= 2 * j + 1;
        break;
      }
    }
    if (check != 0) return kNotRepresentableWord;
  } else if ((IsType(t, NAME) || IsType(t, TABLEREF)) && IsValidPolyVariable(t)) {
    int found = 0;
    for (int i = 1; i <= n; i++)
      if (Variable(variables, i) == t) {
        found = i;
        break;
      }
    if (found == 0) return kNotRepresentableWord;
    word = n <= 1 ? 1 : Word(1) << PolyFieldShift(found, n);
    total = 1;
  } else {
    return kNotRepresentableWord;
  }
  if (n <= 1) return total > Wide(kMaxImmediate) ? kNotRepresentableWord : word;
  int top = w * n;
  if ((total >> (64 - top)) != 0) return kNotRepresentableWord;
  return word | Word(total) << top;
}

DAG SumToPoly(DAG s) {
  PolyCollection c;
  StartPolyCollection(&c);
  Word count = CollectPolyVariables(s, &c);
  if (count == 0) return nullptr;
  Wide length = Wide(count) * 2 + 2;
  if (length > kMaxNodeWords) KernelException(kMsgObjectTooLarge);
  if (length < kPolyMinimumWords) return nullptr;
  if (c.degree < 2) return nullptr;
  if (Wide(c.degree) >= DegreeLimit(c.k)) return nullptr;
  DAG variables = c.variables;
  ShrinkDag(variables, kMaxPolyVariables + 1, Word(c.k) + 1);
  SortVariablesInSetOrder(variables);
  DAG poly = newl2(Word(length), DagTypeBits(POLY));
  DagOp(poly, 1) = variables;
  Word at = kPolyFirstTerm;
  FillFromSum(poly, &at, s, ImmediateInt(1));
  return poly;
}

DAG MultiplyPolyByTerm(DAG poly, DAG f) {
  if (IsStructuralZero(f)) return f;
  if (f == ImmediateInt(1)) return poly;
  Word length = DagLength(poly);
  DagTypeId ft = DagType(f);
  if (ft > HFLOAT) {
    DAG variables = DagOp(poly, 1);
    int n = Count(variables);
    Word m = PackMonomial(f, variables);
    DAG copy;
    if (m != kNotRepresentableWord) {
      copy = ShallowCopyDag(poly);
    } else {
      PolyCollection c;
      StartPolyCollection(&c);
      if (CollectPolyVariables(poly, &c) == 0 || CollectPolyVariables(f, &c) == 0) return nullptr;
      if (Wide(c.degree) >= DegreeLimit(c.k)) return nullptr;
      DAG merged = c.variables;
      ShrinkDag(merged, kMaxPolyVariables + 1, Word(c.k) + 1);
      SortVariablesInSetOrder(merged);
      m = PackMonomial(f, merged);
      if (m == kNotRepresentableWord) return nullptr;
      Relayout move(variables, merged);
      copy = ShallowCopyDag(poly);
      for (Word i = kPolyFirstTerm; i + 1 < length; i += 2) copy[i] = move.Move(copy[i]);
      DagOp(copy, 1) = merged;
      n = Count(merged);
    }
    Word carries = PolyCarryMask(n);
    for (Word i = kPolyFirstTerm; i + 1 < length; i += 2)
      if (!AddWords(copy[i], m, n, carries, &copy[i])) return nullptr;
    return copy;
  }
  if (ft == RATIONAL) {
    DAG numerator = DagOp(f, 1), denominator = DagOp(f, 2);
    DAG copy = ShallowCopyDag(poly);
    for (Word i = kPolyFirstTerm + 1; i < length; i += 2) {
      DAG remainder = nullptr;
      DAG q = IntegerQuoRem(DagOp(copy, i), denominator, &remainder);
      if (remainder != nullptr && !IsZeroInteger(remainder)) return nullptr;
      DagOp(copy, i) = ScaleInteger(q, numerator);
    }
    return copy;
  }
  if (!IsInteger(f)) return nullptr;
  DAG copy = ShallowCopyDag(poly);
  for (Word i = kPolyFirstTerm + 1; i < length; i += 2) DagOp(copy, i) = ScaleInteger(DagOp(copy, i), f);
  return copy;
}

DAG AddPolys(DAG p1, DAG c1, DAG p2, DAG c2) {
  if (!IsInteger(c1) || !IsInteger(c2) || DagOp(p1, 1) != DagOp(p2, 1)) return nullptr;
  Word n1 = DagLength(p1), n2 = DagLength(p2);
  Wide length = Wide(n1) + n2 - 2;
  if (length > kMaxNodeWords) KernelException(kMsgObjectTooLarge);
  DAG sum = newl2(Word(length), DagTypeBits(POLY));
  DagOp(sum, 1) = DagOp(p1, 1);
  Word at = kPolyFirstTerm, i = kPolyFirstTerm, j = kPolyFirstTerm;
  while (i + 1 < n1 || j + 1 < n2) {
    Word word;
    DAG c;
    if (j + 1 >= n2 || (i + 1 < n1 && p1[i] > p2[j])) {
      word = p1[i];
      c = ScaleInteger(DagOp(p1, i + 1), c1);
      i += 2;
    } else if (i + 1 >= n1 || p2[j] > p1[i]) {
      word = p2[j];
      c = ScaleInteger(DagOp(p2, j + 1), c2);
      j += 2;
    } else {
      word = p1[i];
      DAG a = ScaleInteger(DagOp(p1, i + 1), c1);
      c = AddIntegers(a, ScaleInteger(DagOp(p2, j + 1), c2));
      i += 2;
      j += 2;
    }
    if (IsZeroInteger(c)) continue;
    sum[at] = word;
    DagOp(sum, at + 1) = c;
    at += 2;
  }
  if (at == kPolyFirstTerm) return ImmediateInt(0);
  return ShrinkDag(sum, Word(length), at);
}
