// Least forms of the POLY coefficient and degree services, until the POLY
// arithmetic exists: a POLY is answered through its SDPOLY over its own
// variables. Each is a weak definition:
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
