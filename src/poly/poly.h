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
// The leading (highest 1) or trailing (0) coefficient of e in the variables
// (an EXPSEQ or one expression) under the monomial order 0 plex, 1 grlex or
// -1 tdeg; the monomial goes to *monomial when it is not null.
DAG SignLcoeffTcoeff(DAG e, DAG variables, int highest, int order, DAG *monomial);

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

// Sparse distributed polynomials (SDPOLY): word 1 the variables (the variable
// itself for one, an EXPSEQ otherwise), words 2 and 3 EmptyExpseq, then per
// term a coefficient and one raw signed exponent word per variable, in
// strictly decreasing lexicographic order of the exponent vectors.
constexpr Word kSdpolyFirstTerm = 4;
// The number of variables a variable word stands for.
inline Word SdpolyVariableCount(DAG variables) {
  return IsType(variables, EXPSEQ) ? DagLength(variables) - 1 : 1;
}
// A new SDPOLY of that many terms (coefficients null, exponents 0).
DAG NewSdpoly(DAG variables, Word terms);
bool IsZeroSdpoly(DAG p);
// The integer 0, a float zero of either kind, a complex of such zeros.
bool IsStructuralZero(DAG c);
// An immediate integer or a node of type 1 to 5.
bool IsSdpolyNumber(DAG c);
DAG ExponentVectorToMonomial(const Word *exponents, DAG variables);
bool HasAnySequenceElement(DAG e, DAG s);
int64_t SdpolyDegree(DAG p, DAG x, int highest);
DAG SortSdpolyTerms(DAG p);
DAG SdpolyToSum(DAG p);
DAG SDMPolynom(DAG e, DAG v);
DAG MultiplySdpolys(DAG p, DAG q);
Word MergeSdpolyRuns(DAG source, DAG destination, Word runs, Word termWords);
DAG PowerSdpoly(DAG p, int64_t k);
DAG SdpolyCoeffOfPower(DAG p, DAG x, int64_t k);
DAG SdpolyWithoutDegree(DAG p, DAG x, int64_t k);
DAG SdpolyPrem(DAG a, DAG b, DAG x);
// The sdmpoly builtin on its argument sequence.
DAG sdmpoly(DAG args);

// Coefficients and degrees.
// coeff(e, x, n) and coeffs(e, variables, ...) (coefficients and monomials
// out; monomials may be null).
DAG coeff(DAG e, DAG x, DAG n);
void coeffs(DAG e, DAG variables, DAG *coefficients, DAG *monomials);
DAG CollectCoefficientPairs(DAG pairs);
// The degree (highest 1) or low degree (0) of e in a variable or an EXPSEQ of
// them: an integer, FAIL, or an infinity for zero.
DAG ExpressionDegree(DAG e, DAG variables, int highest);
DAG ClassifyPolynomial(DAG e, DAG variables, int mode);
// A fresh unassigned name that prints as O.
DAG NewPlaceholderName();

// The POLY coefficient and degree services the engines above call.
int64_t PolyDegreeInVariables(DAG poly, DAG variables, int highest);
DAG PolyCoeffOfPower(DAG poly, DAG x, int64_t k);
void PolyCoeffsInVariables(DAG poly, DAG variables, DAG *coefficients, DAG *monomials);
DAG PolyLcoeffTcoeff(DAG poly, DAG variables, int leading, int order, DAG *monomial);
// The series of e in x truncated after x^n, looking into no table reference.
DAG SeriesToOrderNoTableRefs(DAG e, DAG x, int64_t n);
