// Numeric arithmetic on kernel numbers and the random-number entries.
#include "external/external_internal.h"

namespace kapi {

ALGEB KovraNumericAdd(ALGEB a, ALGEB b) { SlotNotAvailable("KovraNumericAdd"); }
ALGEB KovraNumericSubtract(ALGEB a, ALGEB b) { SlotNotAvailable("KovraNumericSubtract"); }
ALGEB KovraNumericMultiply(ALGEB a, ALGEB b) { SlotNotAvailable("KovraNumericMultiply"); }
ALGEB KovraNumericPower(ALGEB a, K_INT n) { SlotNotAvailable("KovraNumericPower"); }
ALGEB KovraIntegerDivide(ALGEB a, ALGEB b, ALGEB *quotient) { SlotNotAvailable("KovraIntegerDivide"); }
int KovraIntegerAbsCompare(ALGEB a, ALGEB b) { SlotNotAvailable("KovraIntegerAbsCompare"); }
ALGEB KovraFloatDivide(ALGEB a, ALGEB b) { SlotNotAvailable("KovraFloatDivide"); }
unsigned int KovraRandom32(void) { SlotNotAvailable("KovraRandom32"); }
uint64_t KovraRandom64(void) { SlotNotAvailable("KovraRandom64"); }
double KovraRandomDouble(void) { SlotNotAvailable("KovraRandomDouble"); }
ALGEB KovraRandomFloat(void) { SlotNotAvailable("KovraRandomFloat"); }
ALGEB KovraRandomBits(K_INT n) { SlotNotAvailable("KovraRandomBits"); }
K_INT KovraRandomBitLength(ALGEB bound) { SlotNotAvailable("KovraRandomBitLength"); }
int KovraRandomBelow(int bound, int bits) { SlotNotAvailable("KovraRandomBelow"); }
ALGEB KovraRandomUniform(ALGEB bound, K_INT bits) { SlotNotAvailable("KovraRandomUniform"); }

}  // namespace kapi
