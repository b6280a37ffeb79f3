// Least forms of the POLY coefficient and degree services and of the
// truncated series that coeff reads products from, until the POLY arithmetic
// and the series engine exist: a POLY is answered through its SDPOLY over its
// own variables, and the series of a product of polynomials in x is formed by
// truncated products of their coefficient lists. Each is a weak definition:
// the owner's real one takes its place as soon as it is linked in.
#include "builtins/builtin_cases.h"
#include "poly/poly.h"

namespace {

DAG PolyVariables(DAG poly) {
  DAG v = DagOp(poly, 1);
  return IsType(v, EXPSEQ) && DagLength(v) == 2 ? DagOp(v, 1) : v;
}

DAG PolyAsSdpoly(DAG poly) { return SDMPolynom(ExpandPoly(poly, 1), PolyVariables(poly)); }

DAG FromSdpoly(DAG r) { return IsType(r, SDPOLY) ? SdpolyToSum(r) : r; }

}  // namespace

__attribute__((weak)) int64_t PolyDegreeInVariables(DAG poly, DAG variables, int highest) {
  DAG s = PolyAsSdpoly(poly);
  DAG vars = DagOp(s, 1);
  Word n = SdpolyVariableCount(vars), width = n + 1;
  bool any = false;
  for (Word v = 1; v <= n; v++) {
    DAG x = IsType(vars, EXPSEQ) ? DagOp(vars, v) : vars;
    if (variables == nullptr || FindInExpseq(variables, x)) any = true;
  }
  if (!any || IsZeroSdpoly(s)) return 0;
  int64_t best = 0;
  for (Word t = kSdpolyFirstTerm; t < DagLength(s); t += width) {
    int64_t d = 0;
    for (Word v = 1; v <= n; v++) {
      DAG x = IsType(vars, EXPSEQ) ? DagOp(vars, v) : vars;
      if (variables == nullptr || FindInExpseq(variables, x)) d += (int64_t)s[t + v];
    }
    if (t == kSdpolyFirstTerm || (highest ? d > best : d < best)) best = d;
  }
  return best;
}

__attribute__((weak)) DAG PolyCoeffOfPower(DAG poly, DAG x, int64_t k) {
  if (FindInExpseq(DagOp(poly, 1), x) == 0) return k == 0 ? poly : ImmediateInt(0);
  return FromSdpoly(SdpolyCoeffOfPower(PolyAsSdpoly(poly), x, k));
}

__attribute__((weak)) void PolyCoeffsInVariables(DAG poly, DAG variables, DAG *coefficients, DAG *monomials) {
  bool any = false;
  for (Word i = 1; i <= SeqCount(variables); i++)
    if (FindInExpseq(DagOp(poly, 1), SeqAt(variables, i))) any = true;
  if (!any) {
    *coefficients = poly;
    *monomials = ImmediateInt(1);
    return;
  }
  coeffs(PolyAsSdpoly(poly), variables, coefficients, monomials);
}

__attribute__((weak)) DAG PolyLcoeffTcoeff(DAG poly, DAG variables, int leading, int order, DAG *monomial) {
  return FromSdpoly(SignLcoeffTcoeff(PolyAsSdpoly(poly), variables, leading, order, monomial));
}

// ---------------------------------------------------------------------------
// Truncated series of products of polynomials
// ---------------------------------------------------------------------------

namespace {

// a times b truncated after x^n; both lists hold n + 1 coefficients and live
// in EXPSEQs, which the collector sees.
DAG TruncatedProduct(DAG a, DAG b, Word n, _ThreadLocalData *state) {
  DAG r = NewExpseq(n + 1);
  for (Word i = 0; i <= n; i++) DagOp(r, i + 1) = ImmediateInt(0);
  for (Word i = 0; i <= n; i++) {
    if (DagOp(a, i + 1) == ImmediateInt(0)) continue;
    for (Word j = 0; i + j <= n; j++) {
      if (DagOp(b, j + 1) == ImmediateInt(0)) continue;
      DAG p = ProductOf(DagOp(a, i + 1), DagOp(b, j + 1), state);
      DagOp(r, i + j + 1) = SumOf(DagOp(r, i + j + 1), p, state);
    }
  }
  return r;
}

}  // namespace

__attribute__((weak)) DAG SeriesToOrderNoTableRefs(DAG e, DAG x, int64_t n) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG fail = naminstall("FAIL");
  if (!IsType(e, PROD) || n < 0 || n > (int64_t(1) << 20)) return fail;
  Word order = (Word)n;
  DAG r = NewExpseq(order + 1);
  for (Word i = 0; i <= order; i++) DagOp(r, i + 1) = ImmediateInt(i == 0 ? 1 : 0);
  int64_t total = 0;
  for (Word f = 1; f + 1 < DagLength(e); f += 2) {
    DAG b = DagOp(e, f), k = DagOp(e, f + 1);
    if (!IsImmediate(k) || ImmediateValue(k) < 0) return fail;
    DAG high = ExpressionDegree(b, x, 1), low = ExpressionDegree(b, x, 0);
    if (!IsImmediate(high) || !IsImmediate(low) || ImmediateValue(low) < 0) return fail;
    total += ImmediateValue(high) * ImmediateValue(k);
    DAG c = NewExpseq(order + 1);
    for (Word j = 0; j <= order; j++)
      DagOp(c, j + 1) = (int64_t)j <= ImmediateValue(high) ? coeff(b, x, ImmediateInt((int64_t)j)) : ImmediateInt(0);
    for (int64_t m = ImmediateValue(k); m > 0; m >>= 1) {
      if (m & 1) r = TruncatedProduct(r, c, order, state);
      if (m > 1) c = TruncatedProduct(c, c, order, state);
    }
  }
  bool truncated = total > n;
  Word pairs = truncated ? 1 : 0;
  for (Word i = 0; i <= order; i++)
    if (!IsStructurallyZero(DagOp(r, i + 1))) pairs++;
  DAG s = newl2(2 + 2 * pairs, DagTypeBits(SERIES));
  DagOp(s, 1) = x;
  Word at = 2;
  for (Word i = 0; i <= order; i++) {
    if (IsStructurallyZero(DagOp(r, i + 1))) continue;
    DagOp(s, at) = DagOp(r, i + 1);
    s[at + 1] = i;
    at += 2;
  }
  if (truncated) {
    DAG one = new2(DagTypeBits(EXPSEQ), ImmediateInt(1));
    DagOp(s, at) = Simplify(newFUNCTION(naminstall("O"), one), 1, state);
    s[at + 1] = order + 1;
  }
  return s;
}
