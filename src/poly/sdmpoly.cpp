// sdmpoly: a POLY taken apart into three lists (coefficients, exponents term
// by term in variable order, variables) and three such lists packed back into
// a POLY. Packing checks every term's word, not only the first, and hands the
// result to the simplifier, whose POLY case sorts, combines or expands it: a
// POLY that reaches the user is always canonical.
#include "eval/errors.h"
#include "numbers/numbers.h"
#include "poly/coeff_messages.h"
#include "poly/poly.h"
#include "simplify/simplify.h"

namespace {

// A POLY keeps at most 31 variables; packing refuses more than 30.
constexpr Word kMaxPackedVariables = 30;
// The largest exponent word of a one-variable POLY.
constexpr Word kOneVariableWordLimit = (Word(1) << 62) - 1;

inline int FieldBits(Word n) { return n >= 2 ? int(64 / (n + 1)) : 64; }

DAG ListOf(DAG sequence) { return new2(DagTypeBits(LIST), sequence); }

DAG Unpack(DAG poly) {
  DAG variables = DagOp(poly, 1);
  if (!IsType(variables, EXPSEQ)) variables = new2(DagTypeBits(EXPSEQ), variables);
  Word n = DagLength(variables) - 1, terms = (DagLength(poly) - 2) / 2;
  int b = FieldBits(n);
  Word mask = b == 64 ? ~Word(0) : (Word(1) << b) - 1;
  DAG coefficients = newl2(1 + terms, DagTypeBits(EXPSEQ));
  DAG exponents = newl2(1 + terms * n, DagTypeBits(EXPSEQ));
  for (Word t = 0; t < terms; t++) {
    Word word = poly[2 + 2 * t];
    DagOp(coefficients, 1 + t) = DagOp(poly, 3 + 2 * t);
    for (Word v = 1; v <= n; v++) {
      Word field = n == 1 ? word : (word >> ((n - v) * b)) & mask;
      DagOp(exponents, 1 + t * n + (v - 1)) = Newint((int64_t)field);
    }
  }
  return new4(DagTypeBits(EXPSEQ), ListOf(coefficients), ListOf(exponents), ListOf(variables));
}

// The builders' word test: one variable, a word below 2^62; more, a total
// degree field that holds the sum of the variable fields.
bool IsRepresentableWord(Word word, Word n, int b) {
  if (n == 0) return true;
  if (n == 1) return word <= kOneVariableWordLimit;
  Word mask = (Word(1) << b) - 1, sum = 0;
  for (Word v = 0; v < n; v++) sum += (word >> (v * b)) & mask;
  return sum == word >> (n * b);
}

DAG Pack(DAG lc, DAG le, DAG lv) {
  DAG cs = DagOp(lc, 1), es = DagOp(le, 1), variables = DagOp(lv, 1);
  Word terms = DagLength(cs) - 1, n = DagLength(variables) - 1;
  if (DagLength(es) - 1 != n * terms) KernelException(kMsgDimensionsDoNotMatch);
  if (n > kMaxPackedVariables) KernelException(kMsgTooManyVariables);
  int b = FieldBits(n);
  DAG poly = newl2(2 * terms + 2, DagTypeBits(POLY));
  DagOp(poly, 1) = variables;
  bool representable = true;
  for (Word t = 0; t < terms; t++) {
    Word word = 0;
    unsigned __int128 total = 0;
    for (Word v = 0; v < n; v++) {
      DAG e = DagOp(es, 1 + t * n + v);
      if (!IsImmediate(e) || ImmediateValue(e) < 0) KernelException(kMsgDegreeOverflow);
      Word x = (Word)ImmediateValue(e);
      if (b < 64 && x >> b != 0) KernelException(kMsgDegreeOverflow);
      word = b == 64 ? x : (word << b) | x;
      total += x;
    }
    if (n >= 2) word |= (Word)(total << (b * n));
    if (!IsRepresentableWord(word, n, b)) representable = false;
    poly[2 + 2 * t] = word;
    DagOp(poly, 3 + 2 * t) = DagOp(cs, 1 + t);
  }
  if (!representable) return ExpandPoly(poly, 1);
  return poly;
}

}  // namespace

DAG sdmpoly(DAG args) {
  Word count = DagLength(args) - 1;
  DAG r = nullptr;
  if (count == 1 && IsType(DagOp(args, 1), POLY)) {
    r = Unpack(DagOp(args, 1));
  } else if (count == 3 && IsType(DagOp(args, 1), LIST) && IsType(DagOp(args, 2), LIST) &&
             IsType(DagOp(args, 3), LIST)) {
    r = Pack(DagOp(args, 1), DagOp(args, 2), DagOp(args, 3));
  } else {
    KernelException(kMsgInvalidSdmpolyArguments);
  }
  return Simplify(r, 1, CurrentThreadState());
}
