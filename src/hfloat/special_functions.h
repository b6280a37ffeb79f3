// The special functions of the hardware-float library: Bessel and Hankel
// functions of real order and argument, Airy functions, LambertW, lnGAMMA,
// erf and erfc, and the software-float fall-back that serves their complex
// arguments. The hfu_ and hfb_ members are exported; the kernels and real
// routines are the kernel's own.
#pragma once

#include <cmath>
#include <cstdint>

#include "hfloat/evalhf.h"

// The exponent of zero in the term tests: far below every other, and safe
// to subtract.
inline constexpr int kZeroTermExponent = -100000;
// The unbiased binary exponent (that of BinaryExponentOfDouble) without
// touching the exception flags: the series take it of every term.
inline int TermExponent(double d) {
  if (d == 0.0) return kZeroTermExponent;
  if (!std::isfinite(d)) return 1024;
  return std::ilogb(d);
}

// ---- Bessel kernels of real order v and argument x >= 0 (a quiet NaN: no
// accurate value) ----
double BesselJKernel(double v, double x);
double BesselIKernel(double v, double x);
double BesselKKernel(double v, double x);  // v >= 0, x > 0
double BesselYKernel(double v, double x);  // x > 0
double BesselI0(double x);
double BesselI1(double x);
double BesselK0(double x);
double BesselK1(double x);
// sum_j c(k, j) s_j t2^j, the sign starting at s0 for column k and multiplied
// by m for each lower column.
double DebyePolynomial(int k, double t2, int s0, int m);
// (1 - (x/2)^(-2v))/v without cancellation.
double PowerDifferenceOverOrder(double v, double x);
// Horner of c[0] (highest degree) .. c[n-1] at t.
double EvaluatePolynomial(const double *c, int n, double t);
// c[n-1] + b1/(x + a1 + b2/(x + a2 + ... + bm/(x + am))), n = 2m + 1, the
// pairs (a, b) stored innermost first.
double EvaluateContinuedFraction(const double *c, int n, double x);

// ---- Real-argument routines: always true, out fully written ----
bool BesselJReal(const ComplexFloat64 *v, const ComplexFloat64 *x, ComplexFloat64 *out);
bool BesselYReal(const ComplexFloat64 *v, const ComplexFloat64 *x, ComplexFloat64 *out);
bool BesselIReal(const ComplexFloat64 *v, const ComplexFloat64 *x, ComplexFloat64 *out);
bool BesselKReal(const ComplexFloat64 *v, const ComplexFloat64 *x, ComplexFloat64 *out);
bool HankelH1Real(const ComplexFloat64 *v, const ComplexFloat64 *x, ComplexFloat64 *out);
bool HankelH2Real(const ComplexFloat64 *v, const ComplexFloat64 *x, ComplexFloat64 *out);

// ---- Airy: kind -1 Ai, otherwise Bi; derivative 0 the function, else its
// first derivative. Always true. ----
bool ComputeAiry(int kind, int derivative, double x, ComplexFloat64 *out);

// ---- LambertW: branch k at z (no pattern parts), no events ----
ComplexFloat64 ComputeLambertW(int64_t k, ComplexFloat64 z);
inline void ComputeLambertW(ComplexFloat64 *result, int64_t k, ComplexFloat64 z) { *result = ComputeLambertW(k, z); }
ComplexFloat64 RefineLambertWHalley(ComplexFloat64 z, ComplexFloat64 w0);
double RefineLambertWHalleyReal(double x, double w0);

// ---- The software-float fall-back ----
// One argument of a fall-back call: a hardware value, or an integer (the
// order of an Airy derivative, the degree of surd) held by an integral
// double.
struct FallbackArgument {
  ComplexFloat64 value;
  bool isInteger;
};
struct FallbackOptions {
  bool deduceHardwareFloats;  // UseHardwareFloats := deduced for the evaluation
  bool overflowEvent;         // an infinite part of the value raises overflow
};
// name(arguments) evaluated by evalf at 18 digits and brought back to
// hardware floats; UseHardwareFloats and the current evalhf frame are put
// back on every exit.
ComplexFloat64 SoftwareFloatFallbackCore(const char *name, const FallbackArgument *arguments, int count,
                                         FallbackOptions options);
// One argument, UseHardwareFloats unchanged, overflow raised (lnGAMMA, erf,
// erfc and the one-argument Airy functions).
ComplexFloat64 SoftwareFloatFallback(const char *name, ComplexFloat64 z);
// Any arity, UseHardwareFloats deduced, no event (the two-argument members).
ComplexFloat64 SoftwareFloatFallback(const char *name, ComplexFloat64 a, ComplexFloat64 b);

// ---- Exports ----
KOVRA_API ComplexFloat64 hfu_LambertW(ComplexFloat64 x);
KOVRA_API ComplexFloat64 hfb_LambertW(ComplexFloat64 k, ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_AiryAi(ComplexFloat64 x);
KOVRA_API ComplexFloat64 hfu_AiryBi(ComplexFloat64 x);
KOVRA_API ComplexFloat64 hfb_AiryAi(ComplexFloat64 k, ComplexFloat64 x);
KOVRA_API ComplexFloat64 hfb_AiryBi(ComplexFloat64 k, ComplexFloat64 x);
KOVRA_API ComplexFloat64 hfb_BesselJ(ComplexFloat64 v, ComplexFloat64 x);
KOVRA_API ComplexFloat64 hfb_BesselY(ComplexFloat64 v, ComplexFloat64 x);
KOVRA_API ComplexFloat64 hfb_BesselI(ComplexFloat64 v, ComplexFloat64 x);
KOVRA_API ComplexFloat64 hfb_BesselK(ComplexFloat64 v, ComplexFloat64 x);
KOVRA_API ComplexFloat64 hfb_HankelH1(ComplexFloat64 v, ComplexFloat64 x);
KOVRA_API ComplexFloat64 hfb_HankelH2(ComplexFloat64 v, ComplexFloat64 x);
KOVRA_API ComplexFloat64 hfu_lnGAMMA(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_erf(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_erfc(ComplexFloat64 z);
