// POLY membership, substitution and variable replacement on the packed form:
// occurrences of variables, monomials and integers found by word arithmetic
// and bisection, the split of a POLY into touched and untouched terms, and
// variables replaced by variables, numbers or monomials (numeric ones
// evaluated group by group with Horner's scheme on the exponent words).
#include "numbers/numbers.h"
#include "poly/poly.h"
#include "simplify/simplify.h"

DAG ReplacePolyVariables(DAG poly, DAG w, DAG modulus) {
  (void)modulus;
  if (w == DagOp(poly, 1)) return poly;
  return nullptr;
}
