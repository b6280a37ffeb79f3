// The text of a double as the printers show an HFLOAT, and doubles as 16
// hexadecimal digits of their bits (the y and Y conversions of formatted
// input and output).
#include <cstring>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "platform/c_locale.h"

namespace {
constexpr unsigned kDefaultHardwarePrecision = 15;
constexpr int kMinExponentDigits = 3;
constexpr size_t kLongestGText = 800;
constexpr size_t kInsertedCharacters = 8;  // ".0", "+" and two exponent zeros at most
constexpr int kHexDigitsOfDouble = 16;
constexpr char kMsgHexDigitCount[] = "expecting exactly 16 hexadecimal digits";
constexpr char kMsgTooFewHexDigits[] = "too few hexadecimal digits for %x format";
constexpr int64_t kMinScanCapacity = 10;

void InsertAt(char *text, size_t at, const char *what) {
  size_t n = strlen(what);
  memmove(text + at + n, text + at, strlen(text + at) + 1);
  memcpy(text + at, what, n);
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

void FormatHardwareFloat(double x, unsigned precision, char *buffer, size_t size) {
  if (size == 0) return;
  const char *special = nullptr;
  if (x == kIEEEPosInfinity)
    special = "HFloat(infinity)";
  else if (x == kIEEENegInfinity)
    special = "HFloat(-infinity)";
  else if (x != x && !IsNilZeroPattern(x))
    special = "HFloat(undefined)";
  else if (DoubleBits(x) == kIEEENegZeroBits)
    special = "-0.";
  if (special != nullptr) {
    snprintf(buffer, size, "%s", special);
    return;
  }
  // Room for the longest %g text of a double (767 significant digits of a
  // subnormal, a sign, "0.0000" and an exponent) and what is inserted into it.
  char text[kLongestGText + kInsertedCharacters];
  // No double has more significant digits than the text has room for.
  unsigned digits = precision == 0 ? kDefaultHardwarePrecision : precision < kLongestGText ? precision : kLongestGText;
  FormatInCLocale(text, kLongestGText, "%0.*g", (int)digits, x);
  char *e = strchr(text, 'e');
  if (e == nullptr) {
    if (strchr(text, '.') == nullptr) strcat(text, ".");
  } else {
    size_t at = (size_t)(e - text);
    if (memchr(text, '.', at) == nullptr) {
      InsertAt(text, at, ".0");
      at += 2;
    }
    if (text[at + 1] >= '0' && text[at + 1] <= '9') InsertAt(text, at + 1, "+");
    size_t digits = strlen(text + at + 2);
    while (digits < (size_t)kMinExponentDigits) {
      InsertAt(text, at + 2, "0");
      digits++;
    }
  }
  snprintf(buffer, size, "%s", text);
}

double ParseHexDouble(const char *text) {
  uint64_t bits = 0;
  for (int i = 0; i < kHexDigitsOfDouble; i++) {
    int v = text[i] == '\0' ? -1 : HexDigitValue(text[i]);
    if (v < 0) userror(kMsgHexDigitCount);
    bits = (bits << 4) | (uint64_t)v;
  }
  return std::bit_cast<double>(bits);
}

char *FormatDoubleBitsHex(double x, char letter, char *buffer) {
  const char *format = letter >= 'a' && letter <= 'z' ? "%02x" : "%02X";
  uint64_t bits = DoubleBits(x);
  for (int i = 0; i < 8; i++) snprintf(buffer + 2 * i, 3, format, (unsigned)((bits >> (56 - 8 * i)) & 0xFF));
  buffer[kHexDigitsOfDouble] = '\0';
  return buffer;
}

// ---------------------------------------------------------------------------
// %h: a whole hfarray from formatted input
// ---------------------------------------------------------------------------

namespace {
bool IsLineEnd(int c) { return c == '\n' || c == '\r' || c == '\f' || c == -1; }
bool IsBlank(int c) { return c == ' ' || c == '\t' || c == '\v' || IsLineEnd(c); }
bool IsExponentLetter(int c) { return c == 'e' || c == 'E' || c == 'd' || c == 'D'; }

struct HfArrayScan {
  bool hex;
  std::string token;
  std::vector<double> elements;
  int64_t rows = 0;
  int64_t rowLength = -1;
  int64_t elementsAtRowEnd = 0;
  bool lastRowEndFromLineEnd = false;
  bool stop = false;

  bool IsTokenChar(int c) const {
    if (c < 0) return false;
    if (hex) return HexDigitValue((char)c) >= 0;
    return (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || IsExponentLetter(c);
  }

  // A sign starts a number or an exponent; anywhere else it starts the next number.
  bool SignSplitsToken(int c) const {
    return !hex && (c == '+' || c == '-') && !token.empty() && !IsExponentLetter((unsigned char)token.back());
  }

  void FinishToken() {
    if (token.empty()) return;
    double value;
    if (hex) {
      if (token.size() < (size_t)kHexDigitsOfDouble) userror(kMsgTooFewHexDigits);
      if (token.size() > (size_t)kHexDigitsOfDouble) userror(kMsgHexDigitCount);
      value = ParseHexDouble(token.c_str());
    } else {
      for (char &ch : token)
        if (ch == 'd' || ch == 'D') ch = 'e';
      char *end = nullptr;
      value = ParseDoubleInCLocale(token.c_str(), &end);
      // A token that is not one whole number ends the scan.
      if (end != token.c_str() + token.size()) {
        token.clear();
        stop = true;
        return;
      }
    }
    token.clear();
    elements.push_back(value);
  }

  void EndRow(bool fromLineEnd) {
    rows++;
    if (rowLength < 0) rowLength = (int64_t)elements.size();
    elementsAtRowEnd = (int64_t)elements.size();
    lastRowEndFromLineEnd = fromLineEnd;
  }

  void TakeBackRowEnd() {
    rows--;
    if (rows == 0) rowLength = -1;
    lastRowEndFromLineEnd = false;
  }
};
}  // namespace

DAG ScanHfArray(char letter, HfArrayCharSource next, int *current, int64_t width, void *data) {
  HfArrayScan scan;
  scan.hex = letter == 'x' || letter == 'y';
  scan.elements.reserve((size_t)(width > kMinScanCapacity ? width : kMinScanCapacity));
  bool bracketed = false, closed = false;
  int c = *current, previous = -2, lastNonBlank = -2;
  for (;;) {
    if (c == '\\') {
      int escaped = next(data);
      c = escaped == -1 ? -1 : next(data);
      continue;
    }
    if (scan.IsTokenChar(c)) {
      if (closed) break;
      if (scan.SignSplitsToken(c)) scan.FinishToken();
      if (scan.stop) break;
      scan.token += (char)c;
      previous = lastNonBlank = c;
      c = next(data);
      continue;
    }
    scan.FinishToken();
    if (scan.stop) break;
    bool lineEnd = IsLineEnd(c);
    if (closed && !IsBlank(c) && c != ',' && c != ']') break;
    if (c == '[') {
      bracketed = true;
    } else if (c == ']' && bracketed) {
      if (lastNonBlank == ']')
        closed = true;
      else
        scan.EndRow(false);
    } else if (c == ',' && !bracketed && IsLineEnd(previous) && scan.lastRowEndFromLineEnd &&
               scan.elementsAtRowEnd == (int64_t)scan.elements.size()) {
      // A comma right after a line end continues the row that line end ended.
      scan.TakeBackRowEnd();
    } else if (lineEnd && !bracketed) {
      bool continued = lastNonBlank == ',';
      bool blankLine = IsLineEnd(previous) || scan.elementsAtRowEnd == (int64_t)scan.elements.size();
      if (!continued && !blankLine) scan.EndRow(true);
    } else if (!IsBlank(c) && c != ',' && c != ']') {
      break;
    }
    if (c == -1) break;
    if (!IsBlank(c)) lastNonBlank = c;
    previous = c;
    c = next(data);
  }
  *current = c;
  int64_t n = (int64_t)scan.elements.size();
  if (n == 0) return NumericNames[kNameFAIL];
  int64_t r = scan.rows + (n > scan.elementsAtRowEnd ? 1 : 0);
  int64_t columns = scan.rowLength;
  if (r > 1 && columns > 1 && r * columns == n) return NewFilledHfArray(scan.elements.data(), n, r, columns);
  return NewFilledHfArray(scan.elements.data(), n, 0, 0);
}
