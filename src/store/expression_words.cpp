// Which words of a node hold expressions, for the node types that keep raw
// machine words among (or instead of) their operands. The marker, the copier
// and the simplifier follow the same layouts with rules of their own; every
// other walk steps through NextExpressionWord (dag.h).
#include "store/dag.h"

namespace {

Word Next(Word i, Word length) { return i + 1 < length ? i + 1 : length; }

// Word 1 and the even words (the coefficients); the odd words from 3 on are
// the exponents.
Word NextSeriesWord(Word i, Word length) {
  Word next = i < 1 ? 1 : i < 2 ? 2 : i + 2 - (i & 1);
  return next < length ? next : length;
}

// Word 1 and the odd words from 3 on (the coefficients); the even words are
// packed exponents.
Word NextPolyWord(Word i, Word length) {
  Word next = i < 1 ? 1 : i < 3 ? 3 : i + 2 - ((i + 1) & 1);
  return next < length ? next : length;
}

// Words 1 (the variable) and 2 (the modulus); the coefficients from word 3
// are expressions unless they are machine integers.
Word NextZppolyWord(DAG x, Word i, Word length) {
  if (i >= 2 && length >= 3) {
    if (ZppolyHasRawCoefficients(x)) return length;
  }
  return Next(i, length);
}

// Words 1 to 3, then each whole term's coefficient: a term is a coefficient
// followed by one raw exponent per variable.
Word NextSdpolyWord(DAG x, Word i, Word length) {
  if (i < 3) return Next(i, length);
  Word variables = length > 1 && IsType(DagOp(x, 1), EXPSEQ) ? DagLength(DagOp(x, 1)) - 1 : 1;
  Word termWords = variables + 1;
  Word next = i < 4 ? 4 : 4 + ((i - 4) / termWords + 1) * termWords;
  return next + termWords <= length ? next : length;
}

}  // namespace

Word NextExpressionWordOfMixedNode(DAG x, Word i) {
  Word length = DagLength(x);
  switch (HeaderType(x[0])) {
    // Digits, a double, raw data and freed blocks.
    case INTNEG: case INTPOS: case HFLOAT: case BINARY: case GARBAGE:
      return length;
    // Text from word 3; a STRING's word 1 is no expression either.
    case STRING:
      return i < 2 && length > 2 ? 2 : length;
    case NAME:
      return i < 2 && length > i + 1 ? i + 1 : length;
    case SERIES:
      return NextSeriesWord(i, length);
    case POLY:
      return NextPolyWord(i, length);
    case ZPPOLY:
      return NextZppolyWord(x, i, length);
    case SDPOLY:
      return NextSdpolyWord(x, i, length);
    // Entered through the table iterators and the rtable element walker.
    case RTABLE: case HASH: case HASHTAB: case FOREIGN:
      return length;
    default:
      return Next(i, length);
  }
}
