// The messages of the coefficient, degree and sparse-polynomial code (the
// two that the builtin fronts also raise live in builtins/builtin_messages.h).
#pragma once

inline constexpr char kMsgNumericInappropriate[] = "numeric value inappropriate in this context";
inline constexpr char kMsgCoeffDegreeOverflow[] = "degree overflow in coeff";
inline constexpr char kMsgUnableToExtract[] = "unable to extract coefficients";
inline constexpr char kMsgInvalidLcoeffArgument[] = "invalid argument for sign, lcoeff or tcoeff";
inline constexpr char kMsgInvalidMonomialOrder[] = "invalid monomial order";
inline constexpr char kMsgUnableToEvaluateSign[] = "unable to evaluate sign";
inline constexpr char kMsgInvalidSdmpolyArguments[] = "invalid arguments for sdmpoly";
inline constexpr char kMsgDimensionsDoNotMatch[] = "dimensions do not match";
inline constexpr char kMsgTooManyVariables[] = "too many variables";
inline constexpr char kMsgDegreeOverflow[] = "degree overflow\n";
inline constexpr char kMsgInvalidSdmExpression[] = "invalid expression for SDMPolynom";
inline constexpr char kMsgNonnegativeExponent[] = "exponent should be nonnegative integer";
inline constexpr char kMsgPremArguments[] = "2 polynomials expected for Prem";
