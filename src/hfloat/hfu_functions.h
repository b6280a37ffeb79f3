// The exported hardware-float functions of one argument (and the logarithm to
// a base): complex doubles in and out by value, the pair in registers.
#pragma once

#include "hfloat/evalhf.h"

// Parts, predicates, argument, Dirac and Heaviside (hfu_parts.cpp).
KOVRA_API ComplexFloat64 hfu_Re(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_Im(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_conjugate(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_NEG(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_Integer(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_length(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_not(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_argument(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_Dirac(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_Heaviside(ComplexFloat64 z);

// Logarithms (hfu_logs.cpp).
KOVRA_API ComplexFloat64 hfu_log(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_ln(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_log2(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_log10(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfb_log(ComplexFloat64 x, ComplexFloat64 base);

// Exponential, circular and hyperbolic functions and their reciprocals (hfu_trig.cpp).
KOVRA_API ComplexFloat64 hfu_exp(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_sin(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_cos(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_tan(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_sinh(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_cosh(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_tanh(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_sec(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_csc(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_cot(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_sech(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_csch(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_coth(ComplexFloat64 z);

// Inverse functions (hfu_inverse_trig.cpp).
KOVRA_API ComplexFloat64 hfu_arcsin(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_arccos(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_arctan(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_arcsinh(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_arccosh(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_arctanh(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_arcsec(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_arccsc(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_arccot(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_arcsech(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_arccsch(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_arccoth(ComplexFloat64 z);

// Rounding, integer exponents and factorial (hfu_rounding.cpp).
KOVRA_API ComplexFloat64 hfu_floor(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_ceil(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_round(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_trunc(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_frac(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_ilog2(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_ilog10(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfu_factorial(ComplexFloat64 z);
