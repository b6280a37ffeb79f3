// The fitted approximations of the hardware-float Airy functions, generated
// by scripts/gen_bessel_airy_tables.py (airy_tables.cpp).
#pragma once

// linear * x + the continued fraction of count coefficients (pairs innermost
// first, the constant last, as EvaluateContinuedFraction reads them).
struct AiryFit {
  int count;
  double linear;
  const double *coefficients;
};

// Per function: the intervals of the positive side in increasing order (Ai,
// Ai': [0.2, 1), [1, 2), [2, 5), [5, 12); Bi, Bi': [0.2, 1), [1, 2), [2, 4),
// [4, 7), [7, 12)), then the fit between the first zero region and -0.2, then
// the corrections to the base asymptotic for trunc(x) = -1 .. -11.
extern const AiryFit AiryAiFits[16];
extern const AiryFit AiryAiPrimeFits[16];
extern const AiryFit AiryBiFits[17];
extern const AiryFit AiryBiPrimeFits[17];
