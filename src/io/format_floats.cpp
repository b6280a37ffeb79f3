// The floating-point conversions e, f, g, E and G of the kernel's printf:
// software floats written exactly from their decimal mantissa and exponent,
// rounded under the current Rounding, hardware floats by the C library in the
// C locale. FormatViaIolib is, for now, a formatter of these conversions
// alone; the full printf engine takes it over with the rest of the codes.
#include <cmath>
#include <cstring>
#include <string>

#include "eval/errors.h"
#include "io/io.h"
#include "numbers/numbers.h"
#include "platform/c_locale.h"

constexpr char kMsgNumberExpected[] = "number expected for floating point format";
constexpr char kMsgStarParameters[] = "insufficient parameters for `*` format";
constexpr char kMsgDotStarParameters[] = "insufficient parameters for `.*` format";
constexpr char kMsgStarInteger[] = "integer expected for `*` in format";
constexpr char kMsgDotStarInteger[] = "positive integer expected for `.*` in format";
constexpr char kMsgFloatParameters[] = "insufficient parameters for floating point format";
constexpr char kMsgNotBuilt[] = "only the floating-point conversions are formatted so far";
// Hardware floats with a wider width or precision are written as software floats.
constexpr int64_t kHardwareFormatLimit = 60;
constexpr int64_t kDefaultPrecision = 6;

namespace {

struct FloatConversion {
  bool left = false;
  bool zero = false;
  char sign = 0;  // '+', ' ' or none
  int64_t width = 0;
  int64_t precision = -1;
  char letter = 'f';
};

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

// NaN and the infinities: the word, its sign, blanks to the width.
void WriteSpecial(std::string *out, const char *word, char sign, const FloatConversion &c) {
  std::string text;
  if (sign != 0) text.push_back(sign);
  text += word;
  int64_t padding = c.width - (int64_t)text.size();
  if (!c.left) AppendRepeated(out, ' ', padding);
  out->append(text);
  if (c.left) AppendRepeated(out, ' ', padding);
}

void WriteSoftwareFloat(std::string *out, DAG f, const FloatConversion &c) {
  DAG m = DagOp(f, 1), e = DagOp(f, 2);
  if (e == UndefinedName()) return WriteSpecial(out, "NaN", c.sign, c);
  if (e == InfinityName()) {
    if (m == ImmediateInt(1)) return WriteSpecial(out, "Inf", c.sign, c);
    return WriteSpecial(out, "Inf", '-', c);
  }
  // The negative-zero mantissa reads "-0", so no sign flag goes before it.
  std::string text = DagText(IntegerToName(m));
  if (text[0] != '-' && c.sign != 0) text.insert(text.begin(), c.sign);
  int fits = 0;
  int64_t exponent = IntegerWordValue(e, &fits);
  if (!fits) KernelException(kMsgNumberExpected);
  int64_t D = IntegerDecimalLength(m);
  int64_t X = (IsZeroWord(m) && exponent == 0) ? 0 : D - 1 + exponent;
  int64_t P = c.precision < 0 ? kDefaultPrecision : c.precision;
  char pad = c.zero ? '0' : ' ';
  bool hasSign = DigitStart(text) == 1;
  switch (c.letter) {
    case 'e':
    case 'E':
      return WriteExponentDigits(out, text, X, c.letter, P + 1, c.width, pad, true, c.left);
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
      return WriteFixedDigits(out, text, N, T, c.width, pad, hasSign, true, c.left);
    }
    default: {  // g, G
      if (P == 0) P = 1;
      if (X < -4 || X >= P)
        return WriteExponentDigits(out, text, X, c.letter == 'g' ? 'e' : 'E', P, c.width, pad, false, c.left);
      int64_t K = P < D ? P : D;
      int64_t N = D + exponent;
      if (FormatRoundDigits(K, &text)) N = D + exponent + 1;
      size_t s = DigitStart(text);
      while (K > 1 && K > N && text[s + (size_t)K - 1] == '0') K--;
      int64_t T = N < 0 ? K - N : K;
      return WriteFixedDigits(out, text, N, T, c.width, pad, hasSign, false, c.left);
    }
  }
}

void WriteHardwareFloat(std::string *out, double x, const FloatConversion &c) {
  if (c.width > kHardwareFormatLimit || c.precision > kHardwareFormatLimit)
    return WriteSoftwareFloat(out, HardwareToSoftwareFloat(x), c);
  if (std::isinf(x)) {
    out->append(x > 0 ? "Inf" : "-Inf");
    return;
  }
  char format[64];
  int n = snprintf(format, sizeof format, "%%%s%s%s", c.sign == '+' ? "+" : c.sign == ' ' ? " " : "",
                   c.left ? "-" : "", c.zero ? "0" : "");
  if (c.width > 0) n += snprintf(format + n, sizeof format - (size_t)n, "%lld", (long long)c.width);
  if (c.precision >= 0) n += snprintf(format + n, sizeof format - (size_t)n, ".%lld", (long long)c.precision);
  snprintf(format + n, sizeof format - (size_t)n, "%c", c.letter);
  char buffer[256];
  FormatInCLocale(buffer, sizeof buffer, format, x);
  out->append(buffer);
}

}  // namespace

void FormatFloatConversion(std::string *out, DAG value, bool left, bool zero, char sign, int64_t width,
                           int64_t precision, char letter) {
  FloatConversion c;
  c.left = left;
  c.zero = zero && !left;
  c.sign = sign;
  c.width = width;
  c.precision = precision;
  c.letter = letter;
  if (IsType(value, HFLOAT)) return WriteHardwareFloat(out, HFloatValue(value), c);
  if (IsInteger(value)) value = newFLOAT(value, ImmediateInt(0));
  if (!IsType(value, FLOAT)) {
    value = EvalFloatSoftware(value);
    if (IsInteger(value)) value = newFLOAT(value, ImmediateInt(0));
    if (IsType(value, HFLOAT)) return WriteHardwareFloat(out, HFloatValue(value), c);
    if (!IsType(value, FLOAT)) KernelException(kMsgNumberExpected);
  }
  WriteSoftwareFloat(out, value, c);
}

DAG FormatViaIolib(const char *format, DAG arguments) {
  Word count = IsType(arguments, EXPSEQ) ? DagLength(arguments) - 1 : 1;
  Word used = 0;
  auto next = [&](const char *missing) -> DAG {
    if (used >= count) KernelException(missing);
    used++;
    return IsType(arguments, EXPSEQ) ? DagOp(arguments, used) : arguments;
  };
  std::string out;
  for (const char *p = format; *p != '\0'; p++) {
    if (*p != '%') {
      out.push_back(*p);
      continue;
    }
    p++;
    bool left = false, zero = false;
    char sign = 0;
    for (;; p++) {
      if (*p == '-') left = true;
      else if (*p == '0') zero = true;
      else if (*p == '+') sign = '+';
      else if (*p == ' ') sign = sign == '+' ? '+' : ' ';
      else if (*p != '#') break;
    }
    int64_t width = 0, precision = -1;
    if (*p == '*') {
      DAG w = next(kMsgStarParameters);
      if (!IsInteger(w)) KernelException(kMsgStarInteger);
      width = IntegerValue(w);
      if (width < 0) {
        left = true;
        width = -width;
      }
      p++;
    } else {
      while (isdigit((unsigned char)*p)) width = width * 10 + (*p++ - '0');
    }
    if (*p == '.') {
      p++;
      precision = 0;
      if (*p == '*') {
        DAG q = next(kMsgDotStarParameters);
        if (!IsInteger(q) || IntegerSign(q) < 0) KernelException(kMsgDotStarInteger);
        precision = IntegerValue(q);
        p++;
      } else {
        while (isdigit((unsigned char)*p)) precision = precision * 10 + (*p++ - '0');
      }
    }
    while (*p == 'l' || *p == 'L' || *p == 'h') p++;
    if (*p == '\0') break;
    switch (*p) {
      case '%': out.push_back('%'); break;
      case 'e': case 'E': case 'f': case 'g': case 'G':
        FormatFloatConversion(&out, next(kMsgFloatParameters), left, zero, sign, width, precision, *p);
        break;
      default: notimpl(kMsgNotBuilt);
    }
  }
  return strinstall(out.c_str());
}
