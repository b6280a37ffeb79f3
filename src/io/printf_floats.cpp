// The floating-point conversions e, f, g, E, G, y and Y of the printf
// engine: software floats written exactly from their decimal mantissa and
// exponent, rounded under the current Rounding; hardware floats by the C
// library in the C locale while width and precision are modest; y and Y the
// sixteen hexadecimal digits of the value as a double.
#include <cmath>
#include <cstring>
#include <string>

#include "io/io.h"
#include "io/printf_internal.h"
#include "numbers/numbers.h"
#include "platform/c_locale.h"

constexpr int64_t kDefaultPrecision = 6;
constexpr int64_t kHexDigits = 16;
// Room for the longest hardware conversion: %f of the largest double (309
// digits) at precision 60, a sign and the width.
constexpr size_t kHardwareTextSize = 512;

namespace {

// The digit text without its sign character.
inline size_t DigitStart(const std::string &text) { return !text.empty() && !isdigit((unsigned char)text[0]) ? 1 : 0; }

// Rounds the digits (after the sign) to k digits under the current Rounding;
// answers 1 when a carry went past the first digit (the text then has a
// leading 1 more). Digits beyond k are left: the writers take only k.
int FormatRoundDigits(int64_t k, std::string *text) {
  size_t s = DigitStart(*text);
  int64_t n = (int64_t)(text->size() - s);
  if (n <= k) return 0;
  RoundingMode mode = CurrentRoundingMode(CurrentThreadState());
  if (mode == kRoundTowardZero) return 0;
  char dk = (*text)[s + (k > 0 ? k : 0)];
  bool restNonzero = false;
  for (int64_t i = (k > 0 ? k : 0) + 1; i < n; i++) restNonzero = restNonzero || (*text)[s + i] != '0';
  bool negative = s == 1 && (*text)[0] == '-';
  if (mode == kRoundNearest || mode == kRoundSimple) {
    // Above the leading digit the value is below half a unit.
    if (dk < '5' || k < 0) return 0;
    if (mode == kRoundNearest && dk == '5' && !restNonzero && (k == 0 || ((*text)[s + k - 1] - '0') % 2 == 0)) {
      text->resize(s + (k > 0 ? k : 0));
      return 0;
    }
  } else {
    if (dk == '0' && !restNonzero) return 0;
    if ((mode == kRoundUp) == negative) return 0;
  }
  for (int64_t i = k - 1; i >= 0; i--) {
    char &d = (*text)[s + i];
    if (d < '9') {
      d++;
      return 0;
    }
    d = '0';
  }
  text->insert(text->begin() + (ptrdiff_t)s, '1');
  return 1;
}

void AppendRepeated(std::string *out, char c, int64_t n) {
  if (n > 0) out->append((size_t)n, c);
}

void WriteFixedDigits(std::string *out, const std::string &text, int64_t N, int64_t T, int64_t W, char pad,
                      bool hasSign, bool forceZeros, bool left) {
  int64_t s = hasSign ? 1 : 0;
  int64_t R = N > T ? N : T;
  int64_t end = R + s;
  if (N <= 0)
    end += T <= 0 ? 1 : 2;
  else if (N < T)
    end += 1;
  if (hasSign && pad == '0') out->push_back(text[0]);
  if (!left) AppendRepeated(out, pad, W - end);
  if (hasSign && pad != '0') out->push_back(text[0]);
  int64_t written = s;
  size_t next = (size_t)s;
  if (N <= 0) {
    out->push_back('0');
    written++;
  }
  for (int64_t i = 0; i < N; i++, written++) out->push_back(next < text.size() ? text[next++] : '0');
  if (written < end) {
    out->push_back('.');
    written++;
    for (int64_t i = 0; i < -N && written < end; i++, written++) out->push_back('0');
    while (written < end && next < text.size()) {
      out->push_back(text[next++]);
      written++;
    }
  }
  if (forceZeros)
    for (; written < end; written++) out->push_back('0');
  if (left) AppendRepeated(out, ' ', W - end);
}

void WriteExponentDigits(std::string *out, std::string text, int64_t X, char letter, int64_t K, int64_t W,
                         char pad, bool forceZeros, bool left) {
  size_t s = DigitStart(text);
  int64_t h = (int64_t)(text.size() - s);
  if (FormatRoundDigits(K, &text)) X++;
  char exponent[32];
  snprintf(exponent, sizeof exponent, "%c%+03lld", letter, (long long)X);
  int64_t k = forceZeros ? K : (K < h ? K : h);
  int64_t end = k + (k > 1 ? 1 : 0) + (int64_t)s;
  int64_t padding = W - (int64_t)strlen(exponent) - end;
  if (s == 1 && pad == '0') {
    out->push_back(text[0]);
    if (!left) AppendRepeated(out, '0', padding);
  } else {
    if (!left) AppendRepeated(out, pad, padding);
    if (s == 1) out->push_back(text[0]);
  }
  out->push_back(text[s]);
  int64_t count = 1;
  if (k > 1) {
    out->push_back('.');
    for (size_t i = s + 1; count < k && i < text.size(); i++, count++) out->push_back(text[i]);
    if (forceZeros)
      for (; count < k; count++) out->push_back('0');
  }
  out->append(exponent);
  if (left) AppendRepeated(out, ' ', padding);
}

// The decimal digits of an integer (the negative-zero word is a zero).
std::string DecimalText(DAG m) {
  if (IsImmediate(m)) {
    char small[32];
    snprintf(small, sizeof small, "%lld", (long long)ImmediateValue(m));
    return small;
  }
  return DagText(IntegerToName(m));
}

// NaN and the infinities: the word, its sign, blanks to the width.
void WriteSpecial(std::string *out, const char *word, char sign, const PrintfConversion &c) {
  std::string text;
  if (sign != 0) text.push_back(sign);
  text += word;
  int64_t padding = c.width - (int64_t)text.size();
  if (!c.left) AppendRepeated(out, ' ', padding);
  out->append(text);
  if (c.left) AppendRepeated(out, ' ', padding);
}

// y, Y: the bits of the double, most significant byte first, padded to the width.
void WriteDoubleBits(std::string *out, double x, const PrintfConversion &c) {
  char digits[kHexDigits + 1];
  FormatDoubleBitsHex(x, c.letter == 'y' ? 'y' : 'Y', digits);
  if (!c.left) AppendRepeated(out, c.zero ? '0' : ' ', c.width - kHexDigits);
  out->append(digits);
  if (c.left) AppendRepeated(out, ' ', c.width - kHexDigits);
}

bool WriteSoftwareFloat(std::string *out, DAG f, const PrintfConversion &c) {
  if (c.letter == 'y' || c.letter == 'Y') {
    WriteDoubleBits(out, FloatValue(f), c);
    return true;
  }
  DAG m = DagOp(f, 1), e = DagOp(f, 2);
  if (e == UndefinedName()) {
    WriteSpecial(out, "NaN", c.sign, c);
    return true;
  }
  if (e == InfinityName()) {
    WriteSpecial(out, "Inf", m == ImmediateInt(1) ? c.sign : '-', c);
    return true;
  }
  int fits = 0;
  int64_t exponent = IntegerWordValue(e, &fits);
  // An exponent beyond a machine word has no digit text to write.
  if (!fits || !IsInteger(m)) return false;
  // The negative zero shows its sign only under the + flag, as a minus in
  // place of the plus; otherwise it is a zero like any other.
  std::string text = DecimalText(m);
  if (c.sign == '+' && IsNegativeZeroFloat(f))
    text.insert(text.begin(), '-');
  else if (text[0] != '-' && c.sign != 0)
    text.insert(text.begin(), c.sign);
  int64_t D = IntegerDecimalLength(m);
  int64_t X = (IsZeroWord(m) && exponent == 0) ? 0 : D - 1 + exponent;
  int64_t P = c.precision < 0 ? kDefaultPrecision : c.precision;
  char pad = c.zero && !c.left ? '0' : ' ';
  bool hasSign = DigitStart(text) == 1;
  switch (c.letter) {
    case 'e':
    case 'E':
      WriteExponentDigits(out, text, X, c.letter, P + 1, c.width, pad, true, c.left);
      return true;
    case 'f': {
      int64_t N = D + exponent;
      int64_t k = P + N;
      bool negative = text[0] == '-';
      RoundingMode mode = CurrentRoundingMode(CurrentThreadState());
      if (k < 0) {
        // Every digit lies below the last one written: a directed rounding
        // away from zero leaves one unit in the last place.
        bool nonzero = text.find_first_of("123456789") != std::string::npos;
        bool away = nonzero && ((mode == kRoundUp && !negative) || (mode == kRoundDown && negative));
        if (away) {
          text = text.substr(0, DigitStart(text)) + "1";
          N = 1 - P;
        }
      } else if (FormatRoundDigits(k, &text)) {
        N = D + exponent + 1;
      }
      int64_t T = N >= 0 ? P + N : P;
      WriteFixedDigits(out, text, N, T, c.width, pad, hasSign, true, c.left);
      return true;
    }
    default: {  // g, G
      if (P == 0) P = 1;
      if (X < -4 || X >= P) {
        WriteExponentDigits(out, text, X, c.letter == 'g' ? 'e' : 'E', P, c.width, pad, false, c.left);
        return true;
      }
      int64_t K = P < D ? P : D;
      int64_t N = D + exponent;
      if (FormatRoundDigits(K, &text)) N = D + exponent + 1;
      size_t s = DigitStart(text);
      while (K > 1 && K > N && text[s + (size_t)K - 1] == '0') K--;
      int64_t T = N < 0 ? K - N : K;
      WriteFixedDigits(out, text, N, T, c.width, pad, hasSign, false, c.left);
      return true;
    }
  }
}

bool WriteHardwareFloat(std::string *out, DAG h, const PrintfConversion &c) {
  double x = HFloatValue(h);
  if (c.width > kHardwareFloatLimit || c.precision > kHardwareFloatLimit)
    return WriteSoftwareFloat(out, ConvertHfloatToSoftware(h), c);
  if (c.letter == 'y' || c.letter == 'Y') {
    WriteDoubleBits(out, x, c);
    return true;
  }
  if (std::isinf(x)) {
    out->append(x > 0 ? "Inf" : "-Inf");
    return true;
  }
  char format[kConversionTextSize + 2];
  memcpy(format, c.text, c.textLength);
  format[c.textLength] = c.letter;
  format[c.textLength + 1] = '\0';
  char buffer[kHardwareTextSize];
  int n = FormatInCLocale(buffer, sizeof buffer, format, x);
  if (n > 0) out->append(buffer, (size_t)n < sizeof buffer ? (size_t)n : sizeof buffer - 1);
  return true;
}

}  // namespace

bool FormatFloatPart(std::string *out, DAG value, const PrintfConversion &c) {
  if (IsType(value, HFLOAT)) return WriteHardwareFloat(out, value, c);
  if (IsInteger(value)) value = newFLOAT(value, ImmediateInt(0));
  if (!IsType(value, FLOAT)) {
    value = EvalFloatSoftware(value);
    if (IsInteger(value)) value = newFLOAT(value, ImmediateInt(0));
    if (IsType(value, HFLOAT)) return WriteHardwareFloat(out, value, c);
    if (!IsType(value, FLOAT)) return false;
  }
  return WriteSoftwareFloat(out, value, c);
}
