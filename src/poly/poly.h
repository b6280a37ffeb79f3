// Polynomials: the services the rest of the kernel uses. A POLY is word 1 the
// variable EXPSEQ, then pairs of a packed exponent word and an integer
// coefficient; with n variables the exponent word has n fields of 64/(n+1)
// bits from the low end (the last variable lowest) and the total degree in the
// remaining top bits; with one variable the whole word is the degree.
#pragma once

#include "store/dag.h"

// The POLY as an ordinary SUM of (monomial, coefficient) pairs with PROD
// monomials (0 for the zero polynomial, the monomial for a single term with
// coefficient 1); not simplified.
DAG ExpandPoly(DAG poly, int flag);
// The POLY with its variables in the current set order, or null when the
// repacked degrees do not fit.
DAG ReorderPolyVariables(DAG poly);
// Sorts the terms by exponent word, descending (in place).
void SortPolyTerms(DAG poly);
// Sums the constant terms; merges runs of equal exponent words keeping the
// positive and negative parts apart when they cancel; drops zero coefficients.
void MergePolyTermsKeepingCancellations(DAG poly);
// Merges runs of equal exponent words, reducing by the modulus unless it is
// the immediate 0, and drops zero coefficients (in place).
void CombinePolyTerms(DAG poly, DAG modulus);
// Re-encodes every exponent word for the new variable sequence (a subsequence
// of the old one) and stores it in word 1.
void RepackPolyExponents(DAG poly, DAG variables);
// The SUM equal to a SERIES (its order term a call of `O`).
DAG SeriesToSum(DAG series);
// `expand`: products and integer powers of sums distributed.
DAG expand(DAG e, _ThreadLocalData *state);
// The sequence (c, N, D) with POLY = c*N/D.
DAG PolyNumDen(DAG poly);
// The sign (-1, 0 or 1) of e's leading coefficient in the variables (an EXPSEQ).
DAG SignLcoeffTcoeff(DAG e, DAG variables, int which, int flag, DAG extra);

// Packed polynomials from sums (the sum simplifier's): each answers a POLY,
// or null when its input does not qualify.
// A packed POLY equal to the SUM (products of names with small integer
// exponents and integer coefficients only).
DAG SumToPoly(DAG sum);
// c*P for a numeric c (a zero c answers c).
DAG ScalePoly(DAG poly, DAG c);
// c*P + d*Q for POLYs in the same variables and integer c, d.
DAG AddScaledPolys(DAG p, DAG c, DAG q, DAG d);
// The POLY over a new variable sequence, or null when it has another length.
DAG ReplacePolyVariables(DAG poly, DAG variables, int flag);
// The SERIES expansion of an expression in a variable at a point to Order terms.
DAG ExpandSeries(DAG expression, DAG variable, DAG point);
// The coefficient of a ZPPOLY of one degree; the part of a range of degrees.
DAG IndexZppoly(DAG zppoly, DAG degree);
DAG IndexZppolyRange(DAG zppoly, DAG range);
// An expression reduced modulo m, in the symmetric representation when asked.
DAG ModExpression(DAG expression, DAG modulus, bool symmetric);

// Mapping over the coefficients of a ZPPOLY (words 3 on, lowest degree first).
// applier(coefficient, data, extra 1, extra 2, state) answers the new one,
// which is reduced modulo the polynomial's modulus. The first form maps the
// words [first, end) and leaves the length alone, so that several threads may
// map disjoint ranges of one node; the second drops trailing zero
// coefficients; the third is both, as map over a ZPPOLY uses them.
typedef DAG (*CoefficientApplier)(DAG value, DAG data, DAG extra1, DAG extra2, _ThreadLocalData *state);
void MapZppolyCoefficientRange(CoefficientApplier applier, DAG zppoly, Word first, Word end, DAG data, DAG extra1,
                               DAG extra2, _ThreadLocalData *state);
void ShrinkZppolyTrailingZeros(DAG zppoly);
void MapZppolyCoefficients(CoefficientApplier applier, DAG zppoly, Word first, Word end, DAG data, DAG extra1,
                           DAG extra2, _ThreadLocalData *state);
