// The power-of-ten table behind the conversions between doubles and decimal
// numbers (private to the number layer).
#pragma once

struct DecimalPowerPair {
  double hi;  // at most 20 significant bits, never above the power
  double lo;  // the power less hi, to double accuracy
};

// Entry k holds 10^(k - 307), k = 0 .. 615.
constexpr int kDecimalPowerPairCount = 616;
constexpr int kDecimalPowerPairOffset = 307;
extern const DecimalPowerPair kDecimalPowerPairTable[kDecimalPowerPairCount];
// The table as start-up hands it to the conversions.
extern const DecimalPowerPair *DecimalPowerPairs;
