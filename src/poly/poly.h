// Polynomials: the services the rest of the kernel uses. A POLY is word 1 the
// variable EXPSEQ, then pairs of a packed exponent word and an integer
// coefficient; with n variables the exponent word has n fields of 64/(n+1)
// bits from the low end (the last variable lowest) and the total degree in the
// remaining top bits; with one variable the whole word is the degree.
#pragma once

#include "store/dag.h"

// ---------------------------------------------------------------------------
// The POLY node and its canonical form
// ---------------------------------------------------------------------------

constexpr Word kPolyFirstTerm = 2;        // word of the first exponent word
constexpr Word kPolyMinimumWords = 6;     // a POLY of two terms
constexpr int kMaxPolyVariables = 31;     // the EXPSEQ has at most 32 words
constexpr Word kPolyImmediateCoefficientsBit = HeaderBit(41);
// PackMonomial's answer for a term that is no monomial over the variables.
constexpr Word kNotRepresentableWord = Word(1) << 63;
// Insertion sort below this many terms, the radix sort from it on.
constexpr Word kPolyInsertionSortLimit = 48;

// The number of variables of a POLY (the length of its EXPSEQ less one).
inline int PolyVariableCount(DAG poly) {
  DAG v = DagOp(poly, 1);
  return IsType(v, EXPSEQ) ? int(DagLength(v)) - 1 : 1;
}
inline Word PolyTermCount(DAG poly) { return (DagLength(poly) - kPolyFirstTerm) / 2; }
// Field width for n variables: 64 div (n + 1), the whole word for one.
inline int PolyFieldWidth(int n) { return n <= 1 ? 64 : 64 / (n + 1); }
// Shift of the field of variable i (1-based) among n.
inline int PolyFieldShift(int i, int n) { return PolyFieldWidth(n) * (n - i); }
inline Word PolyFieldMask(int n) { return n <= 1 ? ~Word(0) : (Word(1) << PolyFieldWidth(n)) - 1; }
// The total degree of an exponent word (its top field).
inline Word PolyWordDegree(Word word, int n) { return n <= 1 ? word : word >> (PolyFieldWidth(n) * n); }
inline Word PolyWordField(Word word, int i, int n) {
  return n <= 1 ? word : (word >> PolyFieldShift(i, n)) & PolyFieldMask(n);
}
// The bits at the field boundaries w, 2w, ..., n*w: a sum of two words that
// carried into any of them overflowed a field.
Word PolyCarryMask(int n);
// The mask of all variable fields (everything below the top field).
Word PolyVariableFieldsMask(int n);
// A variable a POLY may have: a NAME or TABLEREF, not infinite, not undefined.
bool IsValidPolyVariable(DAG v);

// Merges runs of equal exponent words, reducing each sum modulo m when m is
// not the integer 0, and drops zero coefficients (in place).
void CombineLikePolyTerms(DAG poly, DAG m);
// The mode-0 merge: constant terms fold into one; a run of equal words that
// cancels exactly keeps its positive and negative parts as two terms.
void CombinePolyTermsKeepingCancellation(DAG poly);
// Rewrites every word for the variable sequence s (in set order, holding every
// variable that occurs) and installs s as word 1.
void RepackPolyExponents(DAG poly, DAG s);
// Puts the variables in set order, merging duplicates; null when a merged
// field would overflow. In place.
DAG SortPolyVariables(DAG poly);
// Sorts the terms into decreasing (unsigned) word order, in place.
void SortPolyTermsInPlace(DAG poly);
// Sorts count (word, coefficient) pairs into decreasing word order; bits is
// the number of significant low bits of the words.
void SortPolyTerms(Word *pairs, Word count, int bits);

// ---------------------------------------------------------------------------
// POLY to sums and products
// ---------------------------------------------------------------------------

// The POLY as an ordinary SUM of (monomial, coefficient) pairs with PROD
// monomials (0 for the zero polynomial, the monomial for a single term with
// coefficient 1); flag 1 simplifies each monomial. Not simplified itself;
// memoised per thread: never dispose the answer.
DAG ExpandPoly(DAG poly, int flag);
// The sum a POLY is shown as after `sort` put its terms in another order
// (kept in the side table of reordered sums), or null.
DAG PolyDisplaySum(DAG poly);
void SetPolyDisplaySum(DAG poly, DAG sum);
// Term i (1-based): the simplified monomial, the bare constant, or the
// unsimplified one-term SUM {monomial, coefficient}.
DAG PolyTermToDag(DAG poly, Word i);
// The monomial of an exponent word with field width w over the variables.
DAG PackedWordToMonomial(Word word, int w, DAG variables, int simplify);
// Term i (from 0): its exponents into exponents[0..n-1], answering its
// coefficient, or null when there is no term i.
DAG PolyTermExponents(DAG poly, int64_t i, int64_t *exponents);
// The `length` of the POLY's expansion, computed without building it; the
// second form takes the lengths of the variables (lengths[1..n]) from its
// caller's walk.
int64_t PolyExpandedLength(DAG poly);
int64_t PolyExpandedLengthGiven(DAG poly, const int64_t *lengths);

// ---------------------------------------------------------------------------
// Content, numden split and leading coefficients
// ---------------------------------------------------------------------------

// The gcd of the coefficients (0 for a POLY without terms).
DAG PolyIntegerContent(DAG poly);
// {c, m*P', 1}: the signed integer content, the monomial content and the
// primitive part; unsimplified.
DAG PolyContentSplit(DAG poly);
// The coefficient of the greatest (leading 1) or smallest term under the
// order (0 plex, 1 grlex, -1 tdeg) in the variables z; *monomial gets the
// term's monomial when monomial is not null.
DAG PolyLcoeffTcoeff(DAG poly, DAG z, int leading, int order, DAG *monomial);

// ---------------------------------------------------------------------------
// Building POLYs from sums (the sum simplifier's): each answers an
// unsimplified POLY, or null when its input does not qualify.
// ---------------------------------------------------------------------------

// The running values of a variable collection.
struct PolyCollection {
  DAG variables;  // EXPSEQ of 32 words filled from word 1
  int k;          // variables collected
  Word degree;    // D: the largest total degree
  Word exponents; // Q: the OR of every exponent
  Word limit;     // R: one field's capacity
};
void StartPolyCollection(PolyCollection *c);
// 0 when the term does not qualify, else the number of POLY terms it gives.
Word CollectPolyVariables(DAG term, PolyCollection *c);
// The exponent word of a monomial over the variables, or kNotRepresentableWord.
Word PackMonomial(DAG term, DAG variables);
DAG SumToPoly(DAG sum);
// A word over the variables `from` moved to the layout of `to` (which holds
// them all, both in set order), by bit compress and deposit or field by
// field; the builders take the first when PolyBitDepositIsFast().
Word RelayoutPolyWord(Word word, DAG from, DAG to, bool bitDeposit);
bool PolyBitDepositIsFast();
// P*f for a number or monomial f (f itself for a zero f, P for f = 1).
DAG MultiplyPolyByTerm(DAG poly, DAG f);
// c1*P1 + c2*P2 for POLYs over the same sequence node and integer c1, c2.
DAG AddPolys(DAG p1, DAG c1, DAG p2, DAG c2);

// ---------------------------------------------------------------------------
// Membership, substitution and variable replacement
// ---------------------------------------------------------------------------

int PolyHas(DAG poly, DAG x);
int64_t PolyOccurrenceCount(DAG poly, DAG x);
// Sets bit j % 64 of bits[j / 64] for each term j (from 0) that x occurs in.
void MarkPolyTermsContaining(Word *bits, DAG poly, DAG x);
// Splits P into the terms the patterns touch and the others; answers their
// count. Either output may be null.
int64_t SubstituteIntoPoly(DAG poly, DAG patterns, DAG *touched, DAG *untouched);
// P with variable i replaced by entry i of w (an EXPSEQ as long as P's); the
// modulus is an integer, the integer 0 meaning none. Unsimplified; null when
// the result is no POLY.
DAG ReplacePolyVariables(DAG poly, DAG w, DAG modulus);
DAG ReplacePolyVariablesGeneral(DAG poly, DAG w, DAG modulus);
// The sequence sorted in set order without duplicates, shortened in place.
DAG SortVariablesInSetOrder(DAG s);

// ---------------------------------------------------------------------------
// Series, expansion and the coefficient fronts
// ---------------------------------------------------------------------------

// The SUM equal to a SERIES (its order term a call of `O`); anything else
// comes back unchanged.
DAG SeriesToSum(DAG series);
// Series (series.cpp, series_engine.cpp). A SERIES is word 1 the expansion
// variable, then (coefficient, raw signed exponent) pairs; orders are signed
// machine integers, INT64_MAX standing for Order = infinity.
// The shared O(1) node that marks the order term, compared by identity.
DAG SeriesOrderMarker();
// A SERIES of that many pairs, coefficients null and exponents 0.
DAG NewSeries(DAG variable, Word pairs);
DAG SeriesOfOnePair(DAG variable, DAG coefficient, int64_t exponent);
// In place: pairs sorted by exponent, equal exponents combined, zeros
// dropped, everything above n (or from an order term on) one order term.
DAG NormaliseSeries(DAG s, int64_t n);
// The truncated product a*b to order n ("object too large" for a pair count
// beyond the node size); the check alone.
DAG MultiplySeries(DAG a, DAG b, int64_t n);
void CheckSeriesProductSize(DAG a, DAG b);
// s^k to order n, s the series of f: squares, cubes and fourth powers here,
// other powers by `series/power`; a SERIES or FAIL.
DAG SeriesPower(DAG s, DAG k, int64_t n, DAG f);
// The exponent of a product of powers, and an integer DAG as an exponent:
// "object too large" when it needs more than a signed machine word.
int64_t AddSeriesExponents(int64_t a, int64_t b);
int64_t SeriesExponentOf(DAG k);
// a/b to order n by long division.
DAG DivideSeries(DAG a, DAG b, int64_t n);
// For a PROD, the word index of the first factor identical to x, 0 when x is
// none; -1 when e is no PROD or another compound factor contains x.
int64_t VariableFactorPosition(DAG e, DAG x);
// The zero test behind Testzero and the environment's Normalizer applied.
bool IsZeroUnderTestzero(DAG e);
DAG ApplyNormalizer(DAG e);
// The series of e in x at the point a to Order; FAIL goes to series/fracpower.
DAG SeriesAtPoint(DAG e, DAG x, DAG a);
// The series of e in x to order n (SERIES or FAIL); the second looks into
// no table reference.
DAG SeriesToOrder(DAG e, DAG x, int64_t n);
// The core of series (code 435) and taylor (450) on their checked arguments.
DAG SeriesBuiltinCore(DAG args, int code);
// `expand`: products and integer powers of sums distributed (expand.cpp).
DAG expand(DAG e, _ThreadLocalData *state);
// The leading (highest 1) or trailing (0) coefficient of e in the variables
// (an EXPSEQ or one expression) under the monomial order 0 plex, 1 grlex or
// -1 tdeg; the monomial goes to *monomial when it is not null.
DAG SignLcoeffTcoeff(DAG e, DAG variables, int highest, int order, DAG *monomial);
// The expanded product of two expanded factors, simplified (except an answer
// of "expand/bigprod").
DAG ExpandProduct(DAG a, DAG b, _ThreadLocalData *state);
// The builtin's work: e expanded under the float guard, the subexpressions of
// keep (an EXPSEQ, one expression, or null) left as they stand.
DAG ExpandKeeping(DAG e, DAG keep, _ThreadLocalData *state);
// Degrees, coefficients, derivative and series of a POLY on its exponent
// words (poly_degree.cpp); results unsimplified. A set of variables is an
// EXPSEQ, one variable, or null for all of the POLY's.
// The largest (high 1) or smallest (high 0) partial degree in the set.
int64_t PolyDegreeInVariables(DAG poly, DAG set, int high);
// The coefficient of x^k: a POLY in the other variables, an integer, or the
// POLY itself for an absent x and k = 0.
DAG PolyCoeffOfPower(DAG poly, DAG x, int64_t k);
// d/dx as a POLY in the same variables, or 0 when x is not one of them.
DAG DiffPoly(DAG poly, DAG x);
// The SERIES in x truncated above the order (its order term O(1) at the
// smallest exponent left out).
DAG PolyToSeries(DAG poly, DAG x, int64_t order);
// The coefficients with respect to the set and their monomials, two EXPSEQs
// (either out-pointer may be null); P and 1 when no variable of the set occurs.
void PolyCoeffsInVariables(DAG poly, DAG set, DAG *coefficients, DAG *monomials);
// Exact division (divide.cpp): the quotient a/b, or the name `false` when b
// does not divide a; raises "division by zero" and "invalid arguments to
// divide: %1, %2". DivideExactly: true with the quotient when b divides a.
DAG ExactQuotient(DAG a, DAG b);
bool DivideExactly(DAG a, DAG b, DAG *quotient);
// The normal form (normal.cpp): a rational expression over one denominator
// with common factors cancelled; a polynomial expanded.
DAG NormalForm(DAG x, bool expanded);
// The builtin normal(e) or normal(e, expanded), under the float guard.
DAG NormalBuiltin(DAG args, DAG head, _ThreadLocalData *state);

// POLY products, exact quotients and powers (poly_arith.cpp). Each answers
// null when it cannot (degree overflow, the sparse-polynomial library absent)
// and the caller falls back to its general algorithm; results unsimplified.
// A modulus is an integer, 0 for none. DividePolys answers the empty EXPSEQ
// when b does not divide a.
DAG MultiplyPolys(DAG p, DAG q, DAG modulus);
DAG DividePolys(DAG a, DAG b, DAG modulus);
DAG PowerPoly(DAG p, int64_t n, DAG modulus);
// The union of two variable sequences in the set order (one of them when it
// holds the other).
DAG MergeVariableSequences(DAG s1, DAG s2);
// For tests: while set, the sparse-polynomial library counts as absent.
void SetSparsePolyLayerDisabled(bool disabled);

// The coefficient of a ZPPOLY of one degree; the part of a range of degrees.
DAG IndexZppoly(DAG zppoly, DAG degree);
DAG IndexZppolyRange(DAG zppoly, DAG range);
// subs on a ZPPOLY: integer left sides raise the modulus or replace
// coefficient values, indeterminates are renamed or given values.
DAG SubstituteIntoZppoly(DAG zppoly, DAG equations);
DAG ChangeZppolyIndeterminates(DAG zppoly, DAG old, DAG replacement);
// An expression reduced modulo m, in the symmetric representation when asked.
DAG ModExpression(DAG expression, DAG modulus, bool symmetric);
// e expanded with powers of sums formed modulo m; e at the equations with
// integer powers taken modulo m.
DAG ExpandMod(DAG e, DAG m, bool symmetric, _ThreadLocalData *state);
DAG EvalAtEquationsMod(DAG equations, DAG e, DAG m, bool symmetric);
// The integer congruent to each residue of U modulo the modulus of M at the
// same place (U and M the element sequences of two lists).
DAG ChineseRemainder(DAG U, DAG M);
// ZPPOLYs that modp1 builds: the interpolating polynomial through the points
// (LISTs of residues); a(x + c); a*x^n, or for n < 0 the quotient by x^-n; a
// random polynomial of degree d; and the prime modulus chosen for size n.
DAG InterpolateZppoly(DAG points, DAG values, DAG x, DAG p);
DAG TranslateZppoly(DAG a, DAG c, DAG p);
DAG ShiftZppoly(DAG a, int64_t n);
DAG RandomZppoly(int64_t d, DAG x, DAG p, _ThreadLocalData *state);
int64_t ChooseModularPrime(int64_t n);
// Bivariate ZPPOLYs (word 1 the EXPSEQ (x, y), coefficients ZPPOLYs in y):
// structure without coefficient arithmetic.
DAG BivariateBuild(DAG args, DAG p);
DAG BivariateCoeff1(DAG a, DAG i);
DAG BivariateCoeff2(DAG a, DAG j);
int64_t BivariateDegree2(DAG a);
// The values of the coefficients at y = v: a ZPPOLY in x.
DAG BivariateEval2(DAG a, DAG v, DAG p);
bool BivariateIsOne(DAG a);
DAG BivariateReplaceTerm(DAG a, DAG i, DAG c);
DAG BivariateSubPoly(DAG a, int64_t lo, int64_t hi);
DAG BivariateShift(DAG a, int64_t s);
DAG BivariateVarSwap(DAG a);
DAG BivariateVarSwapSwap(DAG a);
DAG BivariateZip(DAG f, DAG polys, DAG p);
DAG BivariateSubstituteCoefficient(DAG a, DAG from, DAG to);
// Drops trailing zero coefficient polynomials in place.
DAG TrimBivariateZppoly(DAG a);
// The modp2 and evalgf1 builtins after the dispatcher's checks (m null for modp2).
DAG Modp2Builtin(DAG args, DAG head, _ThreadLocalData *state);
DAG Evalgf1Core(DAG f, DAG m, DAG p, _ThreadLocalData *state);
// The largest magnitude of the numeric coefficients of an expanded polynomial.
DAG maxnorm(DAG e);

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
// Zero without Testzero: the integer 0 (either sign word), a float zero of
// either kind, a complex of such zeros.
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
