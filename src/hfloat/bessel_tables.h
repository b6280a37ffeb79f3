// The constant tables of the hardware-float Bessel functions, generated at
// high precision by scripts/gen_bessel_airy_tables.py (bessel_tables.cpp).
// Polynomials are stored highest degree first; continued fractions as
// EvaluateContinuedFraction reads them.
#pragma once

// Row k: the coefficients c(k, j), j = 0 .. k, of the Debye polynomial
// u_k(t) = t^k sum_j c(k, j) t^(2j); zero above the diagonal.
extern const double DebyeCoefficientTable[46][46];

// K_v, small order v: P_i(v) = (1/G(i+1-v) - 1/i!)/(v i!), Q_i(v) likewise with G(i+1+v).
extern const double BesselKSmallPTable[10][16];
extern const double BesselKSmallQTable[10][16];
// K_v near order 1, in d = v - 1.
extern const double BesselKNearPTable[10][16];
extern const double BesselKNearQTable[10][16];
// Y_v, small order: P_i(v) = (cos(pi v)/G(i+1+v) - 1/i!)/(v i!), Q_i(v) = (1/G(i+1-v) - 1/i!)/(v i!).
extern const double BesselYSmallPTable[19][13];
extern const double BesselYSmallQTable[19][13];
// Y_v near order 1, in d = v - 1.
extern const double BesselYNearPTable[16][14];
extern const double BesselYNearQTable[16][14];

// Orders 0 and 1: the small-argument series (ten coefficients, a polynomial
// in x^2) and the continued fractions of e^(-x) I and e^x K on (1, 5],
// (5, 11], (11, 17], (17, 100] and beyond 100.
extern const double BesselI0Series[10], BesselI1Series[10], BesselK0Series[10], BesselK1Series[10];
extern const double BesselI0Fraction0[19], BesselI0Fraction1[15], BesselI0Fraction2[13], BesselI0Fraction3[21],
    BesselI0Fraction4[21];
extern const double BesselI1Fraction0[17], BesselI1Fraction1[17], BesselI1Fraction2[13], BesselI1Fraction3[19],
    BesselI1Fraction4[21];
extern const double BesselK0Fraction0[17], BesselK0Fraction1[13], BesselK0Fraction2[11], BesselK0Fraction3[19],
    BesselK0Fraction4[21];
extern const double BesselK1Fraction0[17], BesselK1Fraction1[13], BesselK1Fraction2[11], BesselK1Fraction3[19],
    BesselK1Fraction4[21];

// e^x K_v(x) at v = (r - 4)/21, r = 0 .. 29, and x_j = 0.9 * 1.015^(j - 4),
// j = 0 .. 203; the barycentric weights of each window of ten nodes.
extern const double BesselKGridNodes[204];
extern const double BesselKGridValues[30][204];
extern const double BesselKGridWeights[195][10];
// Y_v(x) at v = -0.07 + (r - 4)/28, r = 0 .. 64, and x = 4.5 + 0.08 (c - 4), c = 0 .. 152.
extern const double BesselYGridValues[65][153];
