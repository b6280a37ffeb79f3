// The state of one printf conversion, shared by the engine and its
// floating-point conversions.
#pragma once

#include <cstdint>
#include <string>

#include "store/dag.h"

// Width and precision of a conversion that the C library still writes.
constexpr int64_t kPrintfRuntimeLimit = 59;
// Hardware floats with a wider width or precision are written as software floats.
constexpr int64_t kHardwareFloatLimit = 60;
// No output holds a field wider than the longest text a STRING holds: a
// width or precision beyond it is refused before any padding is written.
constexpr int64_t kLargestFieldWidth = int64_t((kLengthMask - 1) * sizeof(Word)) - 1;
// The conversion text: a per-cent sign, at most four flags, a width and a
// precision of at most 20 digits each and a point.
constexpr size_t kConversionTextSize = 64;

struct PrintfConversion {
  bool left = false;
  bool zero = false;
  char sign = 0;  // '+', ' ' or none
  int64_t width = 0;
  int64_t precision = -1;
  bool l = false, L = false, Z = false, z = false;
  char separator = 0;  // of complex parts under z
  char letter = 0;
  // The flags, width and precision as they came, the sign flag first after
  // the per-cent sign; NUL-terminated.
  char text[kConversionTextSize] = {'%', '\0'};
  size_t textLength = 1;
};

// The negative-zero software float (mantissa the negative-zero word,
// exponent 0) or hardware float.
bool IsNegativeZeroFloat(DAG x);

// The conversion text with its sign flag made "+": a blank sign flag is
// replaced, a missing one inserted after the per-cent sign.
void ForcePlusInSpec(PrintfConversion *c);

// Appends the e, E, f, g, G, y or Y text of one real part: a hardware float,
// a software float, or a value that becomes a software float (an integer
// directly, anything else through evalf). False when the value is no number.
bool FormatFloatPart(std::string *out, DAG value, const PrintfConversion &c);
