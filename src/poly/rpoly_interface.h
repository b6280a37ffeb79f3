// The RPolyInterface builtin and the kernels it adds to those of rpoly.h:
// remainders and gcds over one simple extension and gcds over towers.
#pragma once

#include "poly/rpoly.h"

// Polynomials in x over GF(p)[z]/(m), two indeterminates, p > 0, m of degree
// at least 1. Results are unsimplified. A zero b raises "division by zero";
// the remainder of an a of lower degree than b (top coefficients of b that
// vanish dropped) is a itself.
DAG RemainderOverExtension(DAG a, DAG b, DAG m, DAG p);
// The divisor b without the top coefficients that vanish in GF(p)[z]/(m):
// b itself when its leading coefficient does not. A b that vanishes raises
// "division by zero", a leading coefficient of m that vanishes modulo p
// "the modular inverse does not exist".
DAG ExtensionDivisor(DAG b, DAG m, DAG p);
// The monic gcd in x of two non-zero operands; a leading coefficient sharing
// a factor with m raises "inverse does not exist, %1" with [p, 1, [m], factor].
DAG GcdOverExtension(DAG a, DAG b, DAG m, DAG p);
DAG GcdOverExtensionWord(DAG a, DAG b, DAG m, DAG p);

// The monic gcd in the main indeterminate of two non-zero a and b with n
// indeterminates over the tower (address and count c); unsimplified.
DAG recgcd(DAG a, DAG b, int64_t n, const DAG *tower, int64_t c, DAG p);

// The builtin: length is the length of the argument sequence (arguments + 1).
DAG RPolyInterface(Word length, DAG args, _ThreadLocalData *state);
