// The scanf engine: reads characters one at a time through a callback and
// turns them into expressions as a scanf-style format directs. One character
// of lookahead is kept; on every way out, errors included, it goes back into
// the caller's push-back slot (an error procedure does it when an error
// unwinds), so consecutive reads of one source lose nothing. Numbers never
// depend on the process locale.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "io/io.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "platform/c_locale.h"
#include "print/print.h"
#include "simplify/simplify.h"

namespace {

constexpr char kMsgUnknownCode[] = "unknown format code `%1`";
constexpr char kMsgZAndz[] = "z and Z printf modifiers are mutually exclusive";
constexpr char kMsgTooLarge[] = "scanned integer, %1, too large to fit in hardware datatype";
constexpr char kMsgNaN[] = "`aN` expected after `N` in input for floating point format";
constexpr char kMsgInf[] = "`nf` expected after `I` in input for floating point format";
constexpr char kMsgHexDigits[] = "expecting exactly 16 hexadecimal digits";
constexpr char kMsgHLetter[] = "e, f, g, or x expected for %h format";
constexpr char kMsgComplexSign[] = "`+` or `-` expected after real value in input for complex format";
constexpr char kMsgComplexSeparator[] = "`%1` expected after imaginary value in input for complex format";
constexpr char kMsgComplexUnit[] = "`%1` expected in input for complex format";
constexpr char kMsgComplexNumeric[] = "numeric components expected in input for complex format";
constexpr char kMsgRecursiveRtable[] = "recursive rtable scan format";
constexpr char kMsgDotKEnd[] = "unexpected end of `.k` input";
constexpr char kMsgXmlEnd[] = "unexpected end of XML input";
constexpr char kMsgInputAndFormat[] = "input and format strings expected";
// The rtable format as the engine reads it.
constexpr char kMsgDimensionChar[] = "invalid character `%1` in dimension section of format";
constexpr char kMsgAfterInteger[] = "invalid character `%1` after integer in format";
constexpr char kMsgAfterDots[] = "invalid character `%1` after `..` in format";
constexpr char kMsgAfterRange[] = "invalid character `%1` after range in format";
constexpr char kMsgStarRange[] = "integer or integer range expected for `*` format";
constexpr char kMsgStarMissing[] = "insufficient parameters for `*` format";
constexpr char kMsgOptionsTooLong[] = "format option sequence too long";
constexpr char kMsgUnclosedTable[] = "unclosed table format dimension/option sequence";
constexpr char kMsgStarInteger[] = "integer expected for `*` format";
constexpr char kMsgSpecTooLong[] = "format specification too long";
constexpr char kMsgElementCode[] = "element format code expected for table format";
constexpr char kMsgTableCode[] = "format code expected for table format";
constexpr char kMsgUnknownTableCode[] = "unknown table format code `%1`";

constexpr int kEnd = -1;
constexpr int kNone = -2;
constexpr size_t kRtableOptionLimit = 255;
constexpr size_t kElementSpecLimit = 63;
constexpr int kHexDigitsOfDouble = 16;
// Digits that always fit a signed 64-bit magnitude.
constexpr size_t kSafeDecimalDigits = 18, kSafeOctalDigits = 21, kSafeHexDigits = 15;

bool IsBlank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDecimalDigit(int c) { return c >= '0' && c <= '9'; }
int DigitValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}
bool IsDigitOfBase(int c, int base) { return c >= 0 && DigitValue(c) < base; }

// A number the kernel keeps as one node: integer, rational, float, complex.
bool IsNumberValue(DAG x) {
  if (IsImmediate(x)) return true;
  if (!IsNode(x)) return false;
  DagTypeId t = HeaderType(x[0]);
  return (t >= INTNEG && t <= HFLOAT) || t == COMPLEX;
}

bool IsScanInteger(DAG x) { return IsImmediate(x) || IsType(x, INTPOS) || IsType(x, INTNEG); }

DAG Text1(int c) {
  char text[2] = {(char)c, '\0'};
  return strinstall(text);
}

// A text that is a finished message (a reader's), raised so that none of its
// per-cent signs is taken for a placeholder.
[[noreturn]] void RaiseFinishedText(const std::string &text) {
  std::string doubled;
  for (char c : text) {
    doubled += c;
    if (c == '%') doubled += '%';
  }
  userror(doubled.c_str());
}

DAG NegativeInfinityValue() {
  return Simplify(new3(DagTypeBits(SUM), InfinityName(), ImmediateInt(-1)), 1, CurrentThreadState());
}

// The integer a sign and a run of digits of a base spell.
DAG IntegerOfText(const std::string &text, int base) {
  bool negative = !text.empty() && text[0] == '-';
  size_t start = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  while (start + 1 < text.size() && text[start] == '0') start++;
  size_t digits = text.size() - start;
  size_t safe = base == 10 ? kSafeDecimalDigits : base == 8 ? kSafeOctalDigits : kSafeHexDigits;
  if (digits <= safe) {
    uint64_t magnitude = strtoull(text.c_str() + start, nullptr, base);
    int64_t v = (int64_t)magnitude;
    return Newint(negative ? -v : v);
  }
  std::string body = (negative ? "-" : "") + text.substr(start);
  if (base == 10) return newGMPIntFromString(body.c_str(), CurrentThreadState());
  _ThreadLocalData *state = CurrentThreadState();
  mpz_ptr t = MainGmpTemporary(state);
  GmpFunctionTable.set_str(t, body.c_str(), base);
  AfterGmpCall(state);
  return newGMPIntFromExtern(t);
}

// A magnitude of at most 2^63 - 1: the one word of hardware integers.
bool FitsHardwareInteger(DAG x) {
  if (IsImmediate(x)) return true;
  int fits = 0;
  int64_t v = IntegerWordValue(x, &fits);
  return fits != 0 && v != INT64_MIN;
}

// A FLOAT of the digits (sign included) and the decimal exponent.
DAG FloatOfDigits(const std::string &mantissa, int64_t exponent) {
  return newFLOAT(IntegerOfText(mantissa, 10), Newint(exponent));
}

// The decimal exponent of a text of an optional sign and digits; false when
// it lies beyond what a float is built from directly.
bool ExponentOfText(const std::string &text, int64_t *exponent) {
  errno = 0;
  long long e = strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE || e > (int64_t(1) << 60) || e < -(int64_t(1) << 60)) return false;
  *exponent = e;
  return true;
}

// The parts of a decimal number text: sign, integer digits, fraction digits,
// exponent text.
struct DecimalParts {
  char sign = 0;
  std::string whole, fraction, exponent;
  bool point = false, hasExponent = false;
};

std::string CText(const DecimalParts &p) {
  std::string t;
  if (p.sign == '-') t += '-';
  t += p.whole.empty() ? "0" : p.whole;
  if (p.point) t += "." + (p.fraction.empty() ? std::string("0") : p.fraction);
  if (p.hasExponent) t += "e" + (p.exponent.empty() ? std::string("0") : p.exponent);
  return t;
}

DAG HardwareValueOf(const DecimalParts &p) {
  return NewHFloat(ParseDoubleInCLocale(CText(p).c_str(), nullptr));
}

DAG SoftwareFloatOf(const DecimalParts &p) {
  std::string digits = std::string(p.sign == '-' ? "-" : "") + p.whole + p.fraction;
  if (p.whole.empty() && p.fraction.empty()) digits += "0";
  int64_t e = 0;
  // An exponent beyond every float range gives what the parser makes of the
  // number: a float infinity or zero.
  if (p.hasExponent && !p.exponent.empty() && !ExponentOfText(p.exponent, &e))
    return ParseString(CText(p).c_str(), 1, nullptr, 0);
  return FloatOfDigits(digits, e - (int64_t)p.fraction.size());
}

// ---------------------------------------------------------------------------
// The engine's state
// ---------------------------------------------------------------------------

struct ScanEngine {
  ScanInputFn input;
  void *data;
  int lookahead;
  int64_t consumed;
  int32_t *pushback;
  bool hardware;
  const char *stopChars;  // null: sequence mode
  DAG result;
  DAG hardwareNode;
  DAG arguments;
  int64_t count, lastUsed;
  // The conversion being read.
  bool suppress;
  int64_t width;
  bool l, L, Z, z;
  int separator;

  int Peek() {
    if (lookahead == kNone) lookahead = input(data);
    if (lookahead < 0) lookahead = kEnd;
    if (lookahead > 255) lookahead &= 0xFF;
    return lookahead;
  }
  // Consumes the lookahead.
  void Take() {
    consumed++;
    lookahead = kNone;
  }
  void SkipBlanks() {
    while (IsBlank(Peek())) Take();
  }
  bool SingleValue() const { return stopChars != nullptr; }
};

// The lookahead goes back into the push-back slot when an error unwinds.
void RestorePushbackChar(const char *, void *data) {
  auto *e = static_cast<ScanEngine *>(data);
  if (e->pushback != nullptr) *e->pushback = e->lookahead;
}

// Frees the text of the `a` conversion when its parse raises.
void DisposeScanText(const char *, void *data) { DisposeString(static_cast<char *>(data)); }

// Width counting: true while another character may be taken.
struct WidthCounter {
  int64_t width, taken = 0;
  explicit WidthCounter(int64_t w) : width(w) {}
  bool More() const { return width == 0 || taken < width; }
  void Count() { taken++; }
};

// ---------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------

// d, o, x: an optional sign and digits of the base; null on a mismatch.
DAG ReadInteger(ScanEngine *e, int base) {
  int c = e->Peek();
  if (!IsDigitOfBase(c, base) && c != '+' && c != '-') return nullptr;
  WidthCounter w(e->width);
  std::string text;
  if (c == '+' || c == '-') {
    text += (char)c;
    e->Take();
    w.Count();
  }
  bool digits = false;
  while (w.More() && IsDigitOfBase(e->Peek(), base)) {
    text += (char)e->Peek();
    e->Take();
    w.Count();
    digits = true;
  }
  // A sign with no digit after it is a mismatch.
  if (!digits) return nullptr;
  DAG value = IntegerOfText(text, base);
  if (e->hardware && !FitsHardwareInteger(value)) KernelException(kMsgTooLarge, value);
  return value;
}

// The rest of a keyword (NaN, Inf) after its first letter.
void ExpectText(ScanEngine *e, const char *rest, const char *message) {
  for (const char *p = rest; *p != '\0'; p++) {
    if (e->Peek() != (unsigned char)*p) KernelException(message);
    e->Take();
  }
}

DAG FloatResult(ScanEngine *e, double d) {
  bool intoNode = e->hardwareNode != nullptr && e->SingleValue() && !e->z && !e->Z;
  if (intoNode) {
    __builtin_memcpy(&e->hardwareNode[1], &d, sizeof d);
    return e->hardwareNode;
  }
  return NewHFloat(d);
}

// e, f, g: sign, digits, point, digits, exponent; NaN; Inf.
DAG ReadFloat(ScanEngine *e) {
  int c = e->Peek();
  if (!IsDecimalDigit(c) && c != '+' && c != '-' && c != '.' && c != 'N' && c != 'I') return nullptr;
  WidthCounter w(e->width);
  DecimalParts p;
  if (c == '+' || c == '-') {
    p.sign = (char)c;
    e->Take();
    w.Count();
    c = e->Peek();
  }
  if (c == 'N' && p.sign == 0) {
    e->Take();
    ExpectText(e, "aN", kMsgNaN);
    return e->hardware ? FloatResult(e, kIEEEQuietNaN) : UndefinedName();
  }
  if (c == 'I') {
    e->Take();
    ExpectText(e, "nf", kMsgInf);
    bool negative = p.sign == '-';
    if (e->hardware) return FloatResult(e, negative ? kIEEENegInfinity : kIEEEPosInfinity);
    return negative ? NegativeInfinityValue() : InfinityName();
  }
  while (w.More() && IsDecimalDigit(e->Peek())) {
    p.whole += (char)e->Peek();
    e->Take();
    w.Count();
  }
  if (w.More() && e->Peek() == '.') {
    p.point = true;
    e->Take();
    w.Count();
    while (w.More() && IsDecimalDigit(e->Peek())) {
      p.fraction += (char)e->Peek();
      e->Take();
      w.Count();
    }
  }
  // A sign or point without any digit is a mismatch, as for integers.
  if (p.whole.empty() && p.fraction.empty()) return nullptr;
  if (w.More() && (e->Peek() == 'e' || e->Peek() == 'E')) {
    p.hasExponent = true;
    e->Take();
    w.Count();
    if (w.More() && (e->Peek() == '+' || e->Peek() == '-')) {
      p.exponent += (char)e->Peek();
      e->Take();
      w.Count();
    }
    while (w.More() && IsDecimalDigit(e->Peek())) {
      p.exponent += (char)e->Peek();
      e->Take();
      w.Count();
    }
  }
  if (e->hardware) return FloatResult(e, ParseDoubleInCLocale(CText(p).c_str(), nullptr));
  return EvalFloat(SoftwareFloatOf(p));
}

// y: an optional sign and 16 hexadecimal digits, the bits of a double.
DAG ReadHexDouble(ScanEngine *e) {
  int c = e->Peek();
  if (!IsDigitOfBase(c, 16) && c != '+' && c != '-') return nullptr;
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    e->Take();
  }
  char text[kHexDigitsOfDouble + 1];
  int n = 0;
  while (n < kHexDigitsOfDouble && IsDigitOfBase(e->Peek(), 16)) {
    text[n++] = (char)e->Peek();
    e->Take();
  }
  text[n] = '\0';
  if (n < kHexDigitsOfDouble) KernelException(kMsgHexDigits);
  double d = ParseHexDouble(text);
  if (negative) d = -d;
  if (e->hardware) return FloatResult(e, d);
  return Simplify(HardwareToSoftwareFloat(d), 1, CurrentThreadState());
}

DAG ReadNumber(ScanEngine *e, int code) {
  switch (code) {
    case 'd': return ReadInteger(e, 10);
    case 'o': return ReadInteger(e, 8);
    case 'x': return ReadInteger(e, 16);
    case 'y': return ReadHexDouble(e);
    default: return ReadFloat(e);
  }
}

bool IsComplexComponent(DAG x) {
  if (IsImmediate(x)) return true;
  if (x == InfinityName() || x == UndefinedName()) return true;
  if (!IsNode(x)) return false;
  switch (HeaderType(x[0])) {
    case INTPOS: case INTNEG: case RATIONAL: case FLOAT: case HFLOAT:
      return true;
    case SUM:
      return x == NegativeInfinityValue();
    default:
      return false;
  }
}

bool MatchText(ScanEngine *e, const char *text) {
  for (const char *p = text; *p != '\0'; p++) {
    if (e->Peek() != (unsigned char)*p) return false;
    e->Take();
  }
  return true;
}

// A numeric conversion with z or Z: the real part, the separator or sign,
// the imaginary part (and the imaginary unit). Null on a mismatch; when the
// input ended after the real part, sets *incomplete and answers the real part.
DAG ReadComplex(ScanEngine *e, int code, bool *incomplete) {
  DAG re = ReadNumber(e, code);
  if (re == nullptr) return nullptr;
  e->SkipBlanks();
  if (e->Peek() == kEnd) {
    *incomplete = true;
    return re;
  }
  if (e->z) {
    if (!IsBlank(e->separator)) {
      if (e->Peek() != e->separator) KernelException(kMsgComplexSeparator, Text1(e->separator));
      e->Take();
      e->SkipBlanks();
    }
  } else if (e->Peek() != '+' && e->Peek() != '-') {
    KernelException(kMsgComplexSign);
  }
  DAG im = ReadNumber(e, code);
  if (e->Z) {
    e->SkipBlanks();
    const char *unit = ImaginaryUnitText();
    if (!MatchText(e, unit)) KernelException(kMsgComplexUnit, strinstall(unit));
  }
  if (im == nullptr || !IsComplexComponent(re) || !IsComplexComponent(im)) KernelException(kMsgComplexNumeric);
  _ThreadLocalData *state = CurrentThreadState();
  if (IsNumberValue(re) && IsNumberValue(im)) return Simplify(MakeComplex(re, im), 1, state);
  DAG product = Simplify(new5(DagTypeBits(PROD), ImaginaryUnit, ImmediateInt(1), im, ImmediateInt(1)), 1, state);
  return Simplify(new5(DagTypeBits(SUM), re, ImmediateInt(1), product, ImmediateInt(1)), 1, state);
}

// ---------------------------------------------------------------------------
// Texts
// ---------------------------------------------------------------------------

// A character set of a `[` conversion, read from the format after the `[`;
// answers the format position after the closing `]`.
const char *ReadCharacterSet(const char *f, bool member[256]) {
  bool complement = false;
  for (int i = 0; i < 256; i++) member[i] = false;
  if (*f == '^') {
    complement = true;
    f++;
  }
  if (*f == '-' || *f == ']') {
    member[(unsigned char)*f] = true;
    f++;
  }
  while (*f != '\0' && *f != ']') {
    unsigned char a = (unsigned char)*f;
    if (f[1] == '-' && f[2] != '\0' && f[2] != ']') {
      unsigned char b = (unsigned char)f[2];
      for (int c = a; c <= b; c++) member[c] = true;
      f += 3;
    } else {
      member[a] = true;
      f++;
    }
  }
  if (*f == ']') f++;
  if (complement)
    for (int i = 0; i < 256; i++) member[i] = !member[i];
  return f;
}

bool IsStopChar(const ScanEngine *e, int c) {
  return c == '\n' || (c >= 0 && c != 0 && strchr(e->stopChars, c) != nullptr);
}

// The run of an s, a or ? conversion; false when the engine ends here.
bool ReadRun(ScanEngine *e, int code, std::string *text) {
  WidthCounter w(e->width);
  bool byStops = e->SingleValue() && e->stopChars[0] != '\0';
  while (w.More()) {
    int c = e->Peek();
    if (c == kEnd) break;
    if (byStops ? IsStopChar(e, c) : IsBlank(c)) break;
    *text += (char)c;
    e->Take();
    w.Count();
  }
  if (!text->empty()) return true;
  if (e->SingleValue() && strlen(e->stopChars) == 1 && (code == 's' || code == '?')) return true;
  if (code == 'a') return true;
  if (code == 's' && e->suppress && e->SingleValue()) return true;
  return false;
}

DAG ParseScannedText(const std::string &text) {
  _ThreadLocalData *state = CurrentThreadState();
  char *copy = AppendStringToString(NewLongString(), text.c_str());
  PushErrorProc(DisposeScanText, copy, state);
  DAG parsed = ParseString(copy, 1, nullptr, 0);
  PopErrorProc(state);
  DisposeString(copy);
  return parsed;
}

DAG ParseQuietly(const std::string &text) { return ParseString(text.c_str(), 1, nullptr, 1); }

DAG MostFittingValue(ScanEngine *e, const std::string &text) {
  if (text.empty()) return strinstall("");
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    DAG parsed = ParseQuietly(text);
    return IsType(parsed, STRING) ? parsed : strinstall(text.c_str());
  }
  if (DAG number = RecognizeNumberText(text.c_str(), e->hardware, 0)) return number;
  if (text.find_first_not_of("0123456789+-./") == std::string::npos) {
    DAG parsed = ParseQuietly(text);
    if (parsed != nullptr && parsed != EmptyExpseq) return parsed;
  }
  return strinstall(text.c_str());
}

// ---------------------------------------------------------------------------
// Comma-separated fields
// ---------------------------------------------------------------------------

// A field that reads as a number: optional white space, sign, digits with at
// most one point and commas only between two digits, an optional exponent,
// optional white space. The number text (commas removed) into *clean.
bool IsNumericField(const std::string &field, DecimalParts *parts) {
  size_t i = 0, n = field.size();
  while (i < n && IsBlank((unsigned char)field[i])) i++;
  if (i < n && (field[i] == '+' || field[i] == '-')) parts->sign = field[i++];
  bool any = false;
  for (; i < n; i++) {
    char c = field[i];
    if (IsDecimalDigit((unsigned char)c)) {
      (parts->point ? parts->fraction : parts->whole) += c;
      any = true;
    } else if (c == '.' && !parts->point) {
      parts->point = true;
    } else if (c == ',' && i > 0 && i + 1 < n && IsDecimalDigit((unsigned char)field[i - 1]) &&
               IsDecimalDigit((unsigned char)field[i + 1])) {
    } else {
      break;
    }
  }
  if (!any) return false;
  if (i < n && (field[i] == 'e' || field[i] == 'E')) {
    size_t j = i + 1;
    std::string exponent;
    if (j < n && (field[j] == '+' || field[j] == '-')) exponent += field[j++];
    size_t digitsAt = j;
    while (j < n && IsDecimalDigit((unsigned char)field[j])) exponent += field[j++];
    if (j == digitsAt) return false;
    parts->hasExponent = true;
    parts->exponent = exponent;
    i = j;
  }
  while (i < n && IsBlank((unsigned char)field[i])) i++;
  return i == n;
}

DAG FieldValue(ScanEngine *e, const std::string &field) {
  bool numeric = e->l || e->L || e->z || e->Z;
  DecimalParts parts;
  if (!numeric || !IsNumericField(field, &parts)) return strinstall(field.c_str());
  if (parts.point) {
    if (e->hardware) return HardwareValueOf(parts);
    return EvalFloat(SoftwareFloatOf(parts));
  }
  if (parts.hasExponent) return SoftwareFloatOf(parts);
  return IntegerOfText(std::string(parts.sign == '-' ? "-" : "") + parts.whole, 10);
}

DAG ReadField(ScanEngine *e, int code) {
  WidthCounter w(e->width);
  std::string field;
  auto keep = [&](int c) {
    if (w.More()) field += (char)c;
    w.Count();
  };
  if (code == 'v') {
    while (e->Peek() != '\n' && IsBlank(e->Peek())) e->Take();
    if (e->Peek() == '\n') return strinstall("");
  }
  if (e->Peek() == '"') {
    e->Take();
    for (;;) {
      int c = e->Peek();
      if (c == kEnd) break;
      e->Take();
      if (c == '"') {
        if (code == 'V' && e->Peek() == '"') {
          e->Take();
          keep('"');
          continue;
        }
        break;
      }
      if (code == 'v' && c == '\\') {
        int d = e->Peek();
        if (d == kEnd) break;
        e->Take();
        switch (d) {
          case 'n': d = '\n'; break;
          case 'r': d = '\r'; break;
          case 't': d = '\t'; break;
          case 'f': d = '\f'; break;
          default: break;
        }
        keep(d);
        continue;
      }
      keep(c);
    }
    while (e->Peek() != kEnd && e->Peek() != ',' && e->Peek() != '\n') e->Take();
    return FieldValue(e, field);
  }
  // An unquoted field ends at the comma that ends every field; a number with
  // grouping commas (1,234.5) is written inside quotes.
  while (e->Peek() != kEnd && e->Peek() != '\n' && e->Peek() != ',') {
    keep(e->Peek());
    e->Take();
  }
  if (code == 'v')
    while (!field.empty() && IsBlank((unsigned char)field.back())) field.pop_back();
  return FieldValue(e, field);
}

// ---------------------------------------------------------------------------
// .k and XML through the engine's character source
// ---------------------------------------------------------------------------

struct ScanCharSource {
  int lookahead;
  ScanEngine *engine;
  std::string error;
  bool failed = false;
};

int ScanSourceNextChar(void *data) {
  auto *s = static_cast<ScanCharSource *>(data);
  int c = s->lookahead;
  if (c == kEnd) return kEnd;
  s->engine->consumed++;
  int next = s->engine->input(s->engine->data);
  s->lookahead = next < 0 ? kEnd : next;
  return c;
}

void RecordSourceError(ScanCharSource *s, const char *message) {
  if (s->failed) return;
  s->failed = true;
  s->error = message != nullptr ? message : "";
}

void ScanDotKEndOfInput(void *data, int64_t) { RecordSourceError(static_cast<ScanCharSource *>(data), kMsgDotKEnd); }
void ScanXmlEndOfInput(void *data, int64_t) { RecordSourceError(static_cast<ScanCharSource *>(data), kMsgXmlEnd); }
void ScanSourceSetError(void *data, int64_t, const char *message) {
  RecordSourceError(static_cast<ScanCharSource *>(data), message);
}

DAG ReadStructured(ScanEngine *e, int code) {
  ScanCharSource source;
  source.lookahead = e->Peek();
  source.engine = e;
  DAG value;
  if (code == 'm') {
    value = ParseDotK(ScanSourceNextChar, ScanDotKEndOfInput, ScanSourceSetError, nullptr, 0, nullptr, nullptr,
                      nullptr, nullptr, &source, &source);
  } else {
    value = ReadXmlForScanf(ScanSourceNextChar, ScanXmlEndOfInput, ScanSourceSetError, e->width, &source);
  }
  e->lookahead = source.lookahead;
  if (source.failed) RaiseFinishedText(source.error);
  return value;
}

// ---------------------------------------------------------------------------
// %h
// ---------------------------------------------------------------------------

int ScanSourceReadChar(void *data) {
  auto *e = static_cast<ScanEngine *>(data);
  e->consumed++;
  int c = e->input(e->data);
  return c < 0 ? kEnd : c;
}

DAG ReadHfArray(ScanEngine *e, int letter) {
  int current = e->Peek();
  DAG value = ScanHfArray((char)letter, ScanSourceReadChar, &current, ScanListRoom(e->width), e);
  e->lookahead = current < 0 ? kEnd : current;
  return value == NumericNames[kNameFAIL] ? nullptr : value;
}

// ---------------------------------------------------------------------------
// Formats
// ---------------------------------------------------------------------------

int64_t ParseWidth(const char **cursor) {
  const char *f = *cursor;
  uint64_t value = 0;
  while (IsDecimalDigit((unsigned char)*f)) {
    uint64_t digit = (uint64_t)(*f - '0');
    if (value > (UINT64_MAX - digit) / 10) KernelException(kMsgFormatCountOverflow);
    value = value * 10 + digit;
    f++;
  }
  *cursor = f;
  if (value > (uint64_t)INT64_MAX) KernelException(kMsgFormatCountOverflow);
  return (int64_t)value;
}

DAG NextStarArgument(ScanEngine *e) {
  if (e->arguments == nullptr || e->lastUsed >= e->count) KernelException(kMsgStarMissing);
  e->lastUsed++;
  return DagOp(e->arguments, (Word)e->lastUsed);
}


DAG RangeOf(DAG a, DAG b) { return new3(DagTypeBits(RANGE), a, b); }

// An integer of the dimension section starts here: a digit, or a sign and a digit.
bool StartsInteger(const char *f) {
  if (*f == '-' || *f == '+') f++;
  return IsDecimalDigit((unsigned char)*f);
}

// A signed integer of the dimension section; *f advanced.
DAG ReadSignedInteger(const char **f) {
  std::string text;
  if (**f == '-' || **f == '+') text += *(*f)++;
  while (IsDecimalDigit((unsigned char)**f)) text += *(*f)++;
  return IntegerOfText(text, 10);
}

struct CountingSource {
  ScanEngine *engine;
  int64_t reads;
};

int ReadCounting(void *data) {
  auto *c = static_cast<CountingSource *>(data);
  int ch = c->engine->input(c->engine->data);
  if (ch >= 0) c->reads++;
  return ch;
}

struct RtableLookahead {
  ScanEngine *engine;
  int32_t *slot;
};

void HandOverRtableLookahead(const char *, void *data) {
  auto *h = static_cast<RtableLookahead *>(data);
  h->engine->lookahead = *h->slot;
}

// The rtable format after `{`: dimensions, options, element format
// and table code; reads the rtable. Answers the format position after it.
const char *ScanRtableFormat(ScanEngine *e, const char *f, DAG *value) {
  DAG dimensions = newl2(1, DagTypeBits(EXPSEQ));
  // Dimension section.
  while (*f != ';' && *f != '}') {
    if (*f == '\0') KernelException(kMsgUnclosedTable);
    if (*f == '*') {
      f++;
      DAG a = NextStarArgument(e);
      if (IsScanInteger(a)) {
        dimensions = Append2(dimensions, RangeOf(ImmediateInt(1), a));
      } else if (IsType(a, RANGE) && IsScanInteger(DagOp(a, 1)) && IsScanInteger(DagOp(a, 2))) {
        dimensions = Append2(dimensions, a);
      } else {
        KernelException(kMsgStarRange);
      }
    } else if (StartsInteger(f)) {
      DAG low = ReadSignedInteger(&f);
      if (*f == '.') {
        while (*f == '.') f++;
        if (!StartsInteger(f)) {
          if (*f == '\0') KernelException(kMsgUnclosedTable);
          KernelException(kMsgAfterDots, Text1((unsigned char)*f));
        }
        DAG high = ReadSignedInteger(&f);
        if (*f != ',' && *f != ';' && *f != '}') {
          if (*f == '\0') KernelException(kMsgUnclosedTable);
          KernelException(kMsgAfterRange, Text1((unsigned char)*f));
        }
        dimensions = Append2(dimensions, RangeOf(low, high));
      } else {
        if (*f != ',' && *f != ';' && *f != '}') {
          if (*f == '\0') KernelException(kMsgUnclosedTable);
          KernelException(kMsgAfterInteger, Text1((unsigned char)*f));
        }
        dimensions = Append2(dimensions, RangeOf(ImmediateInt(1), low));
      }
    } else {
      KernelException(kMsgDimensionChar, Text1((unsigned char)*f));
    }
    if (*f == ',') f++;
  }
  // Option section.
  std::string options;
  if (*f == ';') {
    f++;
    int depth = 0;
    for (;;) {
      if (*f == '\0') KernelException(kMsgUnclosedTable);
      if (*f == '}' && depth == 0) break;
      if (*f == '{') depth++;
      if (*f == '}') depth--;
      if (*f == '*') {
        DAG a = NextStarArgument(e);
        options += DagText(ConvertExprToString(a));
      } else {
        options += *f;
      }
      if (options.size() > kRtableOptionLimit) KernelException(kMsgOptionsTooLong);
      f++;
    }
  }
  f++;  // the closing brace
  // Element format.
  std::string spec = "%";
  if (*f == '*') {
    f++;
    DAG a = NextStarArgument(e);
    if (!IsScanInteger(a)) KernelException(kMsgStarInteger);
    spec += std::to_string(IntegerValue(a));
  } else {
    while (IsDecimalDigit((unsigned char)*f)) spec += *f++;
  }
  bool sized = false;
  for (;;) {
    if (*f == 'l' || *f == 'L') {
      if (!sized) spec += 'l';
      sized = true;
      f++;
    } else if (*f == 'Z') {
      spec += *f++;
    } else if (*f == 'z') {
      spec += *f++;
      if (*f == '\0') KernelException(kMsgElementCode);
      spec += *f++;
    } else {
      break;
    }
  }
  if (*f == '\0') KernelException(kMsgElementCode);
  if (*f == '[') {
    // The set ends where the conversion's own reading of it ends (a `]` right
    // after the opening is a member).
    bool member[256];
    const char *end = ReadCharacterSet(f + 1, member);
    spec.append(f, (size_t)(end - f));
    f = end;
  } else {
    spec += *f++;
  }
  if (spec.size() > kElementSpecLimit) KernelException(kMsgSpecTooLong);
  // Table code.
  if (*f == '\0') KernelException(kMsgTableCode);
  int code = (unsigned char)*f++;
  if (code != 'a' && code != 'm' && code != 'c' && code != 'r') KernelException(kMsgUnknownTableCode, Text1(code));
  // The rtable reads through a counting source, so that %n goes on counting.
  CountingSource counting{e, 0};
  int32_t slot = e->lookahead;
  bool held = slot >= 0;
  e->lookahead = kNone;
  // An error while the rtable is read hands its lookahead on to the engine's
  // own error procedure, which runs after this one.
  RtableLookahead handover{e, &slot};
  _ThreadLocalData *state = CurrentThreadState();
  PushErrorProc(HandOverRtableLookahead, &handover, state);
  *value = ScanRtable(spec.c_str(), options.c_str(), dimensions, code, ReadCounting, &counting, &slot);
  PopErrorProc(state);
  e->lookahead = slot;
  e->consumed += (held ? 1 : 0) + counting.reads - (slot >= 0 ? 1 : 0);
  return f;
}

void AppendValue(ScanEngine *e, DAG value) {
  if (e->suppress) return;
  if (e->SingleValue())
    e->result = value;
  else
    e->result = Append2(e->result, value);
}

// One conversion after its `%`; false when the engine ends.
bool Convert(ScanEngine *e, const char **cursor) {
  const char *f = *cursor;
  e->suppress = false;
  e->width = 0;
  e->l = e->L = e->Z = e->z = false;
  e->separator = 0;
  if (*f == '*') {
    e->suppress = true;
    f++;
  }
  e->width = ParseWidth(&f);
  for (;;) {
    if (*f == 'l') {
      e->l = true;
    } else if (*f == 'L') {
      e->L = true;
    } else if (*f == 'Z') {
      e->Z = true;
    } else if (*f == 'z') {
      if (f[1] == '\0') break;
      e->z = true;
      e->separator = (unsigned char)*++f;
    } else {
      break;
    }
    f++;
  }
  if (e->z && e->Z) KernelException(kMsgZAndz);
  if (e->z || e->Z) e->l = e->L = false;
  int code = (unsigned char)*f;
  if (code == '\0') {
    *cursor = f;
    return false;
  }
  f++;
  *cursor = f;
  if (code != 'c' && code != '[' && code != 'v' && code != 'V' && code != '{') e->SkipBlanks();
  if (code == 'n') {
    AppendValue(e, Newint(e->consumed));
    return true;
  }
  if (strchr("doxefgyhc[sa?vVmM%{", code) == nullptr) KernelException(kMsgUnknownCode, Text1(code));
  if (code == '{' && e->arguments == nullptr) KernelException(kMsgRecursiveRtable);
  if (e->Peek() == kEnd) return false;
  DAG value = nullptr;
  switch (code) {
    case 'd': case 'o': case 'x': case 'e': case 'f': case 'g': case 'y': {
      if (e->z || e->Z) {
        bool incomplete = false;
        value = ReadComplex(e, code, &incomplete);
        // A sequence drops a real part the input ended after; in single-value
        // mode it is the value read.
        if (incomplete && !e->SingleValue()) return false;
      } else {
        value = ReadNumber(e, code);
      }
      if (value == nullptr) return false;
      break;
    }
    case 'h': {
      int letter = (unsigned char)*f;
      if (letter != 'e' && letter != 'f' && letter != 'g' && letter != 'x' && letter != 'y')
        KernelException(kMsgHLetter);
      *cursor = f + 1;
      value = ReadHfArray(e, letter);
      if (value == nullptr) return false;
      break;
    }
    case 'c': {
      int64_t n = e->width > 0 ? e->width : 1;
      std::string text;
      for (int64_t i = 0; i < n; i++) {
        int c = e->Peek();
        if (c == kEnd || c == 0) break;
        text += (char)c;
        e->Take();
      }
      value = strinstall(text.c_str());
      break;
    }
    case '[': {
      bool member[256];
      *cursor = ReadCharacterSet(f, member);
      WidthCounter w(e->width);
      std::string text;
      while (w.More() && e->Peek() != kEnd && member[e->Peek()]) {
        text += (char)e->Peek();
        e->Take();
        w.Count();
      }
      value = strinstall(text.c_str());
      break;
    }
    case 's': case 'a': case '?': {
      std::string text;
      if (!ReadRun(e, code, &text)) return false;
      if (code == 's')
        value = strinstall(text.c_str());
      else if (code == 'a')
        value = ParseScannedText(text);
      else
        value = MostFittingValue(e, text);
      break;
    }
    case 'v': case 'V':
      value = ReadField(e, code);
      break;
    case 'm': case 'M':
      value = ReadStructured(e, code);
      if (value == nullptr) return false;
      break;
    case '%':
      if (e->Peek() != '%') return false;
      e->Take();
      return true;
    case '{':
      if (e->arguments == nullptr) KernelException(kMsgRecursiveRtable);
      *cursor = ScanRtableFormat(e, f, &value);
      break;
    default:
      KernelException(kMsgUnknownCode, Text1(code));
  }
  AppendValue(e, value);
  return true;
}

void RunFormat(ScanEngine *e, const char *format) {
  const char *f = format;
  while (*f != '\0') {
    int fc = (unsigned char)*f;
    if (e->Peek() == kEnd) {
      // Only a %n still records its count at the end of the input.
      const char *p = f;
      if (*p != '%') return;
      p++;
      if (*p == '*') p++;
      while (IsDecimalDigit((unsigned char)*p)) p++;
      if (*p != 'n') return;
    }
    if (IsBlank(fc)) {
      e->SkipBlanks();
      f++;
    } else if (fc != '%') {
      if (e->Peek() != fc) return;
      e->Take();
      f++;
    } else {
      f++;
      if (!Convert(e, &f)) return;
    }
  }
}

int ReadCharFromText(void *data) {
  auto **cursor = static_cast<const unsigned char **>(data);
  if (**cursor == '\0') return kEnd;
  return *(*cursor)++;
}

bool IsText(DAG x) { return IsType(x, STRING) || IsType(x, NAME); }

DAG ScanAnswer(DAG result) {
  if (result == ImmediateInt(0)) return result;
  Word n = DagLength(result);
  DAG list = newl2(n, DagTypeBits(EXPSEQ));
  for (Word i = 1; i < n; i++) DagOp(list, i) = DagOp(result, i);
  return Simplify(new2(DagTypeBits(LIST), list), 1, CurrentThreadState());
}

}  // namespace

DAG ScanWithFormat(ScanInputFn input, const char *format, DAG arguments, int64_t count, int64_t lastUsed,
                   int32_t *pushback, int hardware, const char *stopChars, void *data, DAG hardwareNode) {
  _ThreadLocalData *state = CurrentThreadState();
  ScanEngine e;
  e.input = input;
  e.data = data;
  e.lookahead = kNone;
  e.consumed = 0;
  e.pushback = pushback;
  e.hardware = hardware != 0;
  e.stopChars = stopChars;
  e.result = stopChars != nullptr ? ScanNoValue() : newl2(1, DagTypeBits(EXPSEQ));
  e.hardwareNode = hardwareNode;
  e.arguments = arguments;
  e.count = count;
  e.lastUsed = lastUsed;
  if (pushback != nullptr) {
    e.lookahead = *pushback;
    *pushback = kNone;
    PushErrorProc(RestorePushbackChar, &e, state);
  }
  if (!e.SingleValue() && e.Peek() == kEnd) {
    e.result = ImmediateInt(0);
  } else {
    RunFormat(&e, format);
  }
  if (pushback != nullptr) {
    PopErrorProc(state);
    *pushback = e.lookahead;
  }
  return e.result;
}

DAG RecognizeNumberText(const char *text, int hardware, int imaginary) {
  const char *t = text;
  while (IsBlank((unsigned char)*t)) t++;
  char sign = 0;
  if (*t == '+' || *t == '-') sign = *t++;
  DAG value = nullptr;
  if (strncmp(t, "NaN", 3) == 0) {
    t += 3;
    value = hardware ? NewHFloat(kIEEEQuietNaN) : UndefinedName();
  } else if (strncmp(t, "Inf", 3) == 0) {
    t += 3;
    if (hardware)
      value = NewHFloat(sign == '-' ? kIEEENegInfinity : kIEEEPosInfinity);
    else
      value = sign == '-' ? NegativeInfinityValue() : InfinityName();
  } else {
    DecimalParts p;
    p.sign = sign;
    while (IsDecimalDigit((unsigned char)*t)) p.whole += *t++;
    if (*t == '.' && (!p.whole.empty() || IsDecimalDigit((unsigned char)t[1]))) {
      p.point = true;
      t++;
      while (IsDecimalDigit((unsigned char)*t)) p.fraction += *t++;
    }
    bool digits = !p.whole.empty() || !p.fraction.empty();
    if (digits && (*t == 'e' || *t == 'E')) {
      const char *u = t + 1;
      std::string exponent;
      if (*u == '+' || *u == '-') exponent += *u++;
      if (IsDecimalDigit((unsigned char)*u)) {
        while (IsDecimalDigit((unsigned char)*u)) exponent += *u++;
        p.hasExponent = true;
        p.exponent = exponent;
        t = u;
      }
    }
    if (!digits) {
      if (!imaginary || sign == 0) return nullptr;
      value = ImmediateInt(sign == '-' ? -1 : 1);
    } else if (!p.hasExponent && p.whole.size() + p.fraction.size() <= kSafeDecimalDigits) {
      value = p.point ? SoftwareFloatOf(p) : IntegerOfText(std::string(sign == '-' ? "-" : "") + p.whole, 10);
      if (p.point && hardware) value = HardwareValueOf(p);
    } else if (hardware && p.point) {
      value = HardwareValueOf(p);
    } else if (p.point || p.hasExponent) {
      value = SoftwareFloatOf(p);
    } else {
      value = IntegerOfText(std::string(sign == '-' ? "-" : "") + p.whole, 10);
    }
  }
  while (IsBlank((unsigned char)*t)) t++;
  if (imaginary) {
    if (*t != 'I') return nullptr;
    t++;
    while (IsBlank((unsigned char)*t)) t++;
    return *t == '\0' ? value : nullptr;
  }
  if (*t == '\0') return value;
  if (*t != '+' && *t != '-') return nullptr;
  DAG im = RecognizeNumberText(t, hardware, 1);
  if (im == nullptr) return nullptr;
  // An integer part beside a float part becomes a float of the same kind.
  auto asFloatLike = [](DAG integer, DAG other) {
    if (IsType(other, HFLOAT)) return NewHFloat(IntegerToDouble(integer));
    return EvalFloat(integer);
  };
  bool reFloat = IsType(value, FLOAT) || IsType(value, HFLOAT);
  bool imFloat = IsType(im, FLOAT) || IsType(im, HFLOAT);
  if (reFloat && IsScanInteger(im)) im = asFloatLike(im, value);
  if (imFloat && IsScanInteger(value)) value = asFloatLike(value, im);
  _ThreadLocalData *state = CurrentThreadState();
  if (IsNumberValue(value) && IsNumberValue(im)) return Simplify(MakeComplex(value, im), 1, state);
  DAG product = Simplify(new5(DagTypeBits(PROD), ImaginaryUnit, ImmediateInt(1), im, ImmediateInt(1)), 1, state);
  return Simplify(new5(DagTypeBits(SUM), value, ImmediateInt(1), product, ImmediateInt(1)), 1, state);
}

DAG IolibScanText(DAG arguments) {
  Word n = DagLength(arguments) - 1;
  if (n < 3 || !IsText(DagOp(arguments, 2)) || !IsText(DagOp(arguments, 3))) KernelException(kMsgInputAndFormat);
  const unsigned char *cursor = reinterpret_cast<const unsigned char *>(DagText(DagOp(arguments, 2)));
  DAG result = ScanWithFormat(ReadCharFromText, DagText(DagOp(arguments, 3)), arguments, (int64_t)n, 3, nullptr, 0,
                              nullptr, &cursor, nullptr);
  return ScanAnswer(result);
}

