// The exported hardware-float functions of two arguments (and the one-argument
// square root, signs and Gamma function they lean on): sums, relations,
// logic, max and min, the float constructor, the piecewise functions and
// their derivatives, integer quotient and remainders, Gamma and binomial,
// surd and the two-argument arctan. Complex doubles in and out by value.
#pragma once

#include "hfloat/evalhf.h"

// Sums, relations, max, min, Float and the square root (hfb_arith.cpp).
KOVRA_API ComplexFloat64 hfb_ADD(ComplexFloat64 a, ComplexFloat64 b);
KOVRA_API ComplexFloat64 hfb_SUB(ComplexFloat64 a, ComplexFloat64 b);
KOVRA_API ComplexFloat64 hfb_EQ(ComplexFloat64 a, ComplexFloat64 b);
KOVRA_API ComplexFloat64 hfb_NE(ComplexFloat64 a, ComplexFloat64 b);
KOVRA_API ComplexFloat64 hfb_LT(ComplexFloat64 a, ComplexFloat64 b);
KOVRA_API ComplexFloat64 hfb_LE(ComplexFloat64 a, ComplexFloat64 b);
KOVRA_API ComplexFloat64 hfb_GT(ComplexFloat64 a, ComplexFloat64 b);
KOVRA_API ComplexFloat64 hfb_GE(ComplexFloat64 a, ComplexFloat64 b);
KOVRA_API ComplexFloat64 hfb_max(ComplexFloat64 a, ComplexFloat64 b);
KOVRA_API ComplexFloat64 hfb_min(ComplexFloat64 a, ComplexFloat64 b);
KOVRA_API ComplexFloat64 hfb_Float(ComplexFloat64 m, ComplexFloat64 e);
KOVRA_API ComplexFloat64 hfu_sqrt(ComplexFloat64 x);
// The logical operators: reached through evalhf's name table only.
ComplexFloat64 HardwareAnd(ComplexFloat64 a, ComplexFloat64 b);
ComplexFloat64 HardwareOr(ComplexFloat64 a, ComplexFloat64 b);
ComplexFloat64 HardwareXor(ComplexFloat64 a, ComplexFloat64 b);
ComplexFloat64 HardwareImplies(ComplexFloat64 a, ComplexFloat64 b);

// Signs and the piecewise functions with their derivatives f(k, x)
// (hfb_piecewise.cpp).
KOVRA_API ComplexFloat64 hfu_csgn(ComplexFloat64 x);
KOVRA_API ComplexFloat64 hfu_signum(ComplexFloat64 x);
KOVRA_API ComplexFloat64 hfb_csgn(ComplexFloat64 k, ComplexFloat64 x);
KOVRA_API ComplexFloat64 hfb_signum(ComplexFloat64 k, ComplexFloat64 x);
KOVRA_API ComplexFloat64 hfb_abs(ComplexFloat64 k, ComplexFloat64 x);
KOVRA_API ComplexFloat64 hfb_floor(ComplexFloat64 k, ComplexFloat64 x);
KOVRA_API ComplexFloat64 hfb_ceil(ComplexFloat64 k, ComplexFloat64 x);
KOVRA_API ComplexFloat64 hfb_round(ComplexFloat64 k, ComplexFloat64 x);
KOVRA_API ComplexFloat64 hfb_trunc(ComplexFloat64 k, ComplexFloat64 x);
KOVRA_API ComplexFloat64 hfb_frac(ComplexFloat64 k, ComplexFloat64 x);
KOVRA_API ComplexFloat64 hfb_Dirac(ComplexFloat64 k, ComplexFloat64 x);
// The order k of a derivative f(k, x) (here and for the Airy functions): a
// real, finite, non-negative integer (an absent real part reads as 0), else
// the error `message`. Returns k.
double RequireOrder(ComplexFloat64 k, const char *message);

// Integer quotient and remainders of integral doubles (hfb_integer_division.cpp).
KOVRA_API ComplexFloat64 hfb_iquo(ComplexFloat64 a, ComplexFloat64 b);
KOVRA_API ComplexFloat64 hfb_irem(ComplexFloat64 a, ComplexFloat64 b);
KOVRA_API ComplexFloat64 hfb_modp(ComplexFloat64 a, ComplexFloat64 b);
KOVRA_API ComplexFloat64 hfb_mods(ComplexFloat64 a, ComplexFloat64 b);
enum HardwareDivisionOp : int { kHardwareIquo = 1, kHardwareIrem = 2, kHardwareModp = 3, kHardwareMods = 4 };
double HardwareIntegerDivision(double p, double d, int op);

// Gamma and binomial (hfb_gamma.cpp).
KOVRA_API ComplexFloat64 hfu_GAMMA(ComplexFloat64 x);
KOVRA_API ComplexFloat64 hfb_binomial(ComplexFloat64 n, ComplexFloat64 k);

// surd and the two-argument arctan (hfb_surd_arctan.cpp).
KOVRA_API ComplexFloat64 hfb_surd(ComplexFloat64 x, ComplexFloat64 n);
KOVRA_API ComplexFloat64 hfb_arctan(ComplexFloat64 y, ComplexFloat64 x);

// The evaluator's result record for the kernel and outside code (evalhf_entry.cpp).
double HardwareResultRealPart(const EvalhfResult *record);
void MakeRealHardwareResult(double x, EvalhfResult *record);
