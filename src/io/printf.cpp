// The printf engine: a printf-style format and a sequence of argument
// expressions turned into characters through an output callback, with every
// fault reported through an error callback. Integers, characters, strings and
// floats as in C; expressions in 1-D, .k and XML form; quoted values for data
// files; node information; complex values split into their parts; rtables
// handed to their formatter. It keeps no state between calls and never reads
// an operand beyond the count it is given.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/hostapi.h"
#include "interface/print_settings.h"
#include "io/io.h"
#include "io/printf_internal.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "print/print.h"
#include "rtable/rtable.h"
#include "typeset/typeset.h"

namespace {

constexpr char kMsgDuplicateMinus[] = "duplicate `-` flag in format";
constexpr char kMsgDuplicateZero[] = "duplicate `0` flag in format";
constexpr char kMsgDuplicateSign[] = "duplicate `+` or ` ` flag in format";
constexpr char kMsgInvalidLineprintOption[] = "invalid lineprint option";
constexpr char kMsgStarParameters[] = "insufficient parameters for `*` format";
constexpr char kMsgStarString[] = "string expected for `*` format";
constexpr char kMsgOptionsTooLong[] = "format option sequence too long";
constexpr char kMsgOptionsUnclosed[] = "unclosed format option sequence";
constexpr char kMsgStarInteger[] = "integer expected for `*` in format";
constexpr char kMsgMinusAndNegativeWidth[] = "both `-` flag and negative width specified";
constexpr char kMsgDotStarParameters[] = "insufficient parameters for `.*` format";
constexpr char kMsgDotStarInteger[] = "positive integer expected for `.*` in format";
constexpr char kMsgComplexModifiers[] = "z and Z printf modifiers are mutually exclusive";
constexpr char kMsgIntegerParameters[] = "insufficient parameters for integer format";
constexpr char kMsgIntegerExpected[] = "integer expected for integer format";
constexpr char kMsgFloatParameters[] = "insufficient parameters for floating point format";
constexpr char kMsgNumberExpected[] = "number expected for floating point format";
constexpr char kMsgStringParameters[] = "insufficient parameters for string format";
constexpr char kMsgStringExpected[] = "string expected for string format";
constexpr char kMsgCharacterParameters[] = "insufficient parameters for character format";
constexpr char kMsgCharacterLength[] = "string of length 1 expected for character format";
constexpr char kMsgCharacterRange[] = "value out of range for character format";
constexpr char kMsgCharacterExpected[] = "string or integer expected for character format";
constexpr char kMsgAlgebraicParameters[] = "insufficient parameters for algebraic format";
constexpr char kMsgUnknownCode[] = "unknown format code `%c`";
constexpr char kMsgFieldTooWide[] = "width or precision too large in format";

constexpr size_t kRtableOptionLimit = 255;
constexpr uint32_t kLargestCharacterCode = 4294967295u;
// The datatype code of integer[1] in an rtable's flags word.
constexpr Word kRtableDatatypeInteger1 = 2;
// Room for any 64-bit integer under a conversion text of width and precision
// at most 59.
constexpr size_t kRuntimeIntegerTextSize = 160;
// A float's text beside its width and precision: sign, point, exponent.
constexpr size_t kFloatTextSlack = 32;

// The 1-D printer's option bits named by the letters of a lineprint list.
struct LineprintLetter {
  char letter;
  uint32_t bit;
};
constexpr LineprintLetter kLineprintLetters[] = {
    {'Q', 0x1},    {'A', 0x2},    {'T', 0x4},     {'~', 0x8},    {'U', 0x10},   {'E', 0x40},
    {'Y', 0x100},  {'P', 0x200},  {'R', 0x400},   {'C', 0x800},  {'M', 0x1000}, {'S', 0x2000},
    {'D', 0x4000}, {'2', 0x10000}, {'.', 0x10000000},
};
constexpr uint32_t kOptionPlain = 0x1;
constexpr uint32_t kOptionTypesetting = 0x100;
constexpr uint32_t kOptionTruncate = 0x800;
constexpr uint32_t kOptionLongDelimiters = 0x4000;
constexpr uint32_t kOptionBreakLines = 0x10000;
constexpr uint32_t kDotKLongForm = 0x200;
constexpr uint32_t kDotKFullForm = 0x1080;
// The page of typeset output: as long as any text needs.
constexpr int32_t kTypesetPageHeight = 999999;

// Thrown once the error callback has been told: the engine stops where it is.
struct EngineStopped {};

struct Engine {
  PrintfOutputFn output;
  void *sink;
  PrintfErrorFn error;
  const char *p;  // the format cursor
  DAG arguments;
  int64_t count;
  int64_t lastUsed;
  DAG printerContext;
  DAG aliasCache;
  bool printerFailed;
};

[[noreturn]] void Fail(Engine *e, const char *message) {
  if (e->error == nullptr) RaiseFormatMessage(message);
  e->error(e->sink, message);
  throw EngineStopped{};
}

void Put(Engine *e, uint32_t c) { e->output(e->sink, c); }
void PutText(Engine *e, const char *text, size_t n) {
  for (size_t i = 0; i < n; i++) e->output(e->sink, (unsigned char)text[i]);
}
void PutText(Engine *e, const std::string &text) { PutText(e, text.data(), text.size()); }
// Padding is the one loop of the engine that no text bounds (a width may ask
// for billions of blanks): an interrupt is answered every so many of them.
constexpr int64_t kPaddingPollInterval = int64_t(1) << 16;
void PutRepeated(Engine *e, char c, int64_t n) {
  for (int64_t i = 0; i < n; i++) {
    if ((i & (kPaddingPollInterval - 1)) == kPaddingPollInterval - 1 &&
        (KernelEventWord.load(std::memory_order_relaxed) & kEventInterrupt) != 0)
      ServicePendingEvents(kEventInterrupt, CurrentThreadState());
    e->output(e->sink, (unsigned char)c);
  }
}

DAG Operand(const Engine *e, int64_t k) {
  return IsType(e->arguments, EXPSEQ) ? DagOp(e->arguments, (Word)k) : e->arguments;
}
bool HasNext(const Engine *e) { return e->lastUsed < e->count; }
DAG TakeNext(Engine *e, const char *missing) {
  if (!HasNext(e)) Fail(e, missing);
  return Operand(e, ++e->lastUsed);
}

bool IsText(DAG x) { return IsType(x, STRING) || IsType(x, NAME); }
bool IsRtable(DAG x) { return IsType(x, RTABLE); }

// ---------------------------------------------------------------------------
// Callbacks of the temporary texts
// ---------------------------------------------------------------------------

struct TextSink {
  std::string *text;
  Engine *engine;
};

// Passes a printer's message on to the engine's own callback; the engine
// stops once the printer has returned.
void RelayPrinterError(void *data, const char *message) {
  auto *s = static_cast<TextSink *>(data);
  if (s->engine->printerFailed) return;
  s->engine->printerFailed = true;
  if (s->engine->error == nullptr) RaiseFormatMessage(message);
  s->engine->error(s->engine->sink, message);
}

void AppendCharToText(void *data, int c) { static_cast<TextSink *>(data)->text->push_back((char)c); }

void StopAfterPrinterError(Engine *e) {
  if (e->printerFailed) throw EngineStopped{};
}

// ---------------------------------------------------------------------------
// Reading the conversion
// ---------------------------------------------------------------------------

void AppendToConversion(PrintfConversion *c, const char *text) {
  size_t n = strlen(text);
  if (c->textLength + n >= kConversionTextSize) n = kConversionTextSize - 1 - c->textLength;
  memcpy(c->text + c->textLength, text, n);
  c->textLength += n;
  c->text[c->textLength] = '\0';
}

void AppendFlagToConversion(PrintfConversion *c, char flag) {
  char one[2] = {flag, '\0'};
  AppendToConversion(c, one);
}

// The sign flag stands first after the per-cent sign: what stood there moves
// to the end.
void AppendSignToConversion(PrintfConversion *c, char sign) {
  if (c->textLength == 1) return AppendFlagToConversion(c, sign);
  char moved = c->text[1];
  c->text[1] = sign;
  AppendFlagToConversion(c, moved);
}

int64_t ParseFormatCount(Engine *e) {
  uint64_t v = 0;
  for (; *e->p >= '0' && *e->p <= '9'; e->p++) {
    uint64_t digit = (uint64_t)(*e->p - '0');
    if (v > ((uint64_t)INT64_MAX - digit) / 10) KernelException(kMsgFormatCountOverflow);
    v = v * 10 + digit;
  }
  return (int64_t)v;
}

bool AddLineprintOption(uint32_t *options, char letter) {
  for (const LineprintLetter &l : kLineprintLetters)
    if (l.letter == letter) {
      *options |= l.bit;
      return true;
    }
  return false;
}

DAG TakeStarText(Engine *e) {
  DAG x = TakeNext(e, kMsgStarParameters);
  if (!IsText(x)) Fail(e, kMsgStarString);
  return x;
}

struct Options {
  bool lineprintGiven = false;
  uint32_t lineprint = 0;
  bool rtableGiven = false;
  std::string rtable;
};

// After "(": letters up to ")" or the end of the format.
void ReadLineprintOptions(Engine *e, Options *o) {
  o->lineprintGiven = true;
  for (; *e->p != '\0' && *e->p != ')'; e->p++) {
    if (*e->p == '*') {
      for (const char *t = DagText(TakeStarText(e)); *t != '\0'; t++)
        if (!AddLineprintOption(&o->lineprint, *t)) Fail(e, kMsgInvalidLineprintOption);
    } else if (!AddLineprintOption(&o->lineprint, *e->p)) {
      Fail(e, kMsgInvalidLineprintOption);
    }
  }
  if (*e->p == ')') e->p++;
}

// After "{": the text up to the matching "}", inner braces kept.
void ReadRtableOptions(Engine *e, Options *o) {
  o->rtableGiven = true;
  int depth = 1;
  for (;; e->p++) {
    char c = *e->p;
    if (c == '\0') Fail(e, kMsgOptionsUnclosed);
    if (c == '}' && --depth == 0) break;
    if (c == '{') depth++;
    if (c == '*') {
      o->rtable += DagText(TakeStarText(e));
    } else {
      o->rtable.push_back(c);
    }
    if (o->rtable.size() > kRtableOptionLimit) Fail(e, kMsgOptionsTooLong);
  }
  e->p++;
}

// Flags, option lists, width, precision and modifiers; false when the format
// ends before the conversion code.
bool ReadConversion(Engine *e, PrintfConversion *c, Options *o) {
  for (;; e->p++) {
    char f = *e->p;
    if (f == '-') {
      if (c->left) Fail(e, kMsgDuplicateMinus);
      c->left = true;
      AppendFlagToConversion(c, f);
    } else if (f == '0') {
      if (c->zero) Fail(e, kMsgDuplicateZero);
      c->zero = true;
      AppendFlagToConversion(c, f);
    } else if (f == '+' || f == ' ') {
      if (c->sign != 0) Fail(e, kMsgDuplicateSign);
      c->sign = f;
      AppendSignToConversion(c, f);
    } else if (f == '(') {
      e->p++;
      ReadLineprintOptions(e, o);
      e->p--;
    } else if (f == '{') {
      e->p++;
      ReadRtableOptions(e, o);
      e->p--;
    } else {
      break;
    }
  }
  char number[32];
  if (*e->p == '*') {
    e->p++;
    DAG w = TakeNext(e, kMsgStarParameters);
    if (!IsInteger(w)) Fail(e, kMsgStarInteger);
    int fits = 0;
    int64_t v = IntegerWordValue(w, &fits);
    if (!fits || v == INT64_MIN) KernelException(kMsgFormatCountOverflow);
    if (v < 0) {
      if (c->left) Fail(e, kMsgMinusAndNegativeWidth);
      c->left = true;
    }
    c->width = v < 0 ? -v : v;
    snprintf(number, sizeof number, "%lld", (long long)v);
    AppendToConversion(c, number);
  } else {
    c->width = ParseFormatCount(e);
    if (c->width != 0) {
      snprintf(number, sizeof number, "%lld", (long long)c->width);
      AppendToConversion(c, number);
    }
  }
  if (*e->p == '.') {
    e->p++;
    if (*e->p == '*') {
      e->p++;
      DAG q = TakeNext(e, kMsgDotStarParameters);
      if (!IsInteger(q) || IntegerSign(q) < 0) Fail(e, kMsgDotStarInteger);
      int fits = 0;
      c->precision = IntegerWordValue(q, &fits);
      if (!fits) KernelException(kMsgFormatCountOverflow);
    } else {
      c->precision = ParseFormatCount(e);
    }
    snprintf(number, sizeof number, ".%lld", (long long)c->precision);
    AppendToConversion(c, number);
  }
  for (;; e->p++) {
    char m = *e->p;
    if (m == 'l') {
      c->l = true;
    } else if (m == 'L') {
      c->L = true;
    } else if (m == 'Z') {
      c->Z = true;
    } else if (m == 'z') {
      // The separator of complex parts follows; a format that ends here ends the output.
      if (e->p[1] == '\0') return false;
      c->z = true;
      c->separator = *++e->p;
    } else {
      break;
    }
  }
  if (c->z && c->Z) Fail(e, kMsgComplexModifiers);
  c->letter = *e->p;
  return c->letter != '\0';
}

// ---------------------------------------------------------------------------
// Padding and rtables
// ---------------------------------------------------------------------------

// Cut to the precision, blanks to the width.
void WritePadded(Engine *e, const char *text, size_t n, const PrintfConversion &c) {
  if (c.precision >= 0 && (int64_t)n > c.precision) n = (size_t)c.precision;
  int64_t pad = c.width - (int64_t)n;
  if (!c.left) PutRepeated(e, ' ', pad);
  PutText(e, text, n);
  if (c.left) PutRepeated(e, ' ', pad);
}

// The element format of an rtable: the conversion text and letter,
// with z and its separator, or Z, before the letter of numeric conversions.
std::string BuildRtableElementSpec(const PrintfConversion &c, bool numeric) {
  std::string spec(c.text, c.textLength);
  if (numeric && c.z) {
    spec.push_back('z');
    spec.push_back(c.separator);
  } else if (numeric && c.Z) {
    spec.push_back('Z');
  }
  spec.push_back(c.letter);
  return spec;
}

// The rtable formatter writes through the engine; a fault it reports stops
// the engine once the formatter has returned.
void RelayRtableOutput(void *data, int c) {
  Engine *e = static_cast<Engine *>(data);
  e->output(e->sink, (uint32_t)(unsigned char)c);
}

void RelayRtableError(void *data, const char *message) {
  Engine *e = static_cast<Engine *>(data);
  if (e->printerFailed) return;
  e->printerFailed = true;
  if (e->error == nullptr) RaiseFormatMessage(message);
  e->error(e->sink, message);
}

void FormatRtableArgument(Engine *e, DAG rtable, const PrintfConversion &c, const Options &o, bool numeric) {
  std::string spec = BuildRtableElementSpec(c, numeric);
  FormatRtableForPrintf(rtable, spec.c_str(), o.rtable.c_str(), RelayRtableOutput, RelayRtableError, e);
  StopAfterPrinterError(e);
}

// ---------------------------------------------------------------------------
// Complex parts
// ---------------------------------------------------------------------------

enum PartKind { kIntegerParts, kFloatParts };

void SplitComplex(DAG x, PartKind kind, DAG *re, DAG *im) {
  if (IsType(x, COMPLEX)) {
    if (DagLength(x) == 2) {
      *im = DagOp(x, 1);
      *re = kind == kIntegerParts ? ImmediateInt(0) : IsType(*im, HFLOAT) ? HFloatPlusZero : FloatPlusZero;
    } else {
      *re = DagOp(x, 1);
      *im = DagOp(x, 2);
    }
    return;
  }
  *re = x;
  *im = kind == kIntegerParts ? ImmediateInt(0) : IsType(x, HFLOAT) ? HFloatPlusZero : FloatPlusZero;
}

void ForcePlus(PrintfConversion *c) {
  c->sign = '+';
  ForcePlusInSpec(c);
}

// ---------------------------------------------------------------------------
// Integers
// ---------------------------------------------------------------------------

void WriteIntegerPart(Engine *e, DAG x, const PrintfConversion &c) {
  if (!IsInteger(x)) Fail(e, kMsgIntegerExpected);
  if (c.precision == 0 && IsZeroWord(x)) return PutRepeated(e, ' ', c.width);
  char buffer[kRuntimeIntegerTextSize];
  if (IsImmediate(x) && c.textLength == 1 && c.letter == 'd') {
    // No flags, width or precision: the decimal digits alone.
    std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, (long long)ImmediateValue(x));
    return PutText(e, buffer, (size_t)(r.ptr - buffer));
  }
  if (IsImmediate(x) && c.width <= kPrintfRuntimeLimit && c.precision <= kPrintfRuntimeLimit) {
    char format[kConversionTextSize + 4];
    memcpy(format, c.text, c.textLength);
    size_t n = c.textLength;
    long long v = (long long)ImmediateValue(x);
    int written;
    if (c.letter == 'p') {
      format[n++] = 'p';
      format[n] = '\0';
      written = snprintf(buffer, sizeof buffer, format, (void *)(intptr_t)v);
    } else {
      format[n++] = 'l';
      format[n++] = 'l';
      format[n++] = c.letter;
      format[n] = '\0';
      written = snprintf(buffer, sizeof buffer, format, v);
    }
    if (written > 0) PutText(e, buffer, (size_t)written < sizeof buffer ? (size_t)written : sizeof buffer - 1);
    return;
  }
  // The general form: the sign flag, then the digits.
  std::string text;
  if (c.sign != 0 && IntegerSign(x) >= 0) text.push_back(c.sign);
  int fits = 0;
  int64_t v = IntegerWordValue(x, &fits);
  if (c.letter == 'd') {
    text += DagText(IntegerToName(x));
  } else if (fits) {
    if (c.letter == 'p')
      snprintf(buffer, sizeof buffer, "%p", (void *)(intptr_t)v);
    else
      snprintf(buffer, sizeof buffer, c.letter == 'o' ? "%llo" : c.letter == 'x' ? "%llx" : "%llX", (long long)v);
    text += buffer;
  } else {
    // Big integers through GMP, into a buffer sized from the limbs: a
    // negative one as a minus sign and its magnitude.
    size_t bits = IntegerNodeLimbs(x) * 64;
    size_t digits = c.letter == 'o' ? bits / 3 + 1 : c.letter == 'p' ? bits : bits / 4 + 1;
    size_t size = (digits + 4 + sizeof(Word) - 1) / sizeof(Word) * sizeof(Word);
    std::string digitsText(size, '\0');
    const char *format = c.letter == 'o' ? "%Zo" : c.letter == 'X' ? "%ZX" : "%Zx";
    int n = GmpFunctionTable.snprintf_(digitsText.data(), size, format, NodeMpz(x));
    size_t at = text.size();
    if (n > 0) text.append(digitsText.data(), (size_t)n < size ? (size_t)n : size - 1);
    // A pointer form beyond 64 bits: the hexadecimal digits after "0x".
    if (c.letter == 'p') text.insert(at + (IntegerSign(x) < 0 ? 1 : 0), "0x");
  }
  int64_t len = (int64_t)text.size();
  int64_t sign = !text.empty() && text[0] < '0' ? 1 : 0;
  int64_t precision = c.precision < 0 ? 0 : c.precision;
  int64_t zeros = precision - len + sign > 0 ? precision - len + sign : 0;
  int64_t pad = c.width - len - zeros > 0 ? c.width - len - zeros : 0;
  // Unlike the fast form, whose runtime ignores the zero flag beside a
  // precision, the general form pads with zeros under it.
  bool zero = c.zero && !c.left;
  if (!c.left && !zero) PutRepeated(e, ' ', pad);
  if (sign) Put(e, (unsigned char)text[0]);
  if (zero) PutRepeated(e, '0', pad);
  PutRepeated(e, '0', zeros);
  PutText(e, text.data() + sign, text.size() - (size_t)sign);
  if (c.left) PutRepeated(e, ' ', pad);
}

// ---------------------------------------------------------------------------
// Numbers with complex parts: integers, floats, y and Y
// ---------------------------------------------------------------------------

void WriteFloatPart(Engine *e, DAG x, const PrintfConversion &c) {
  std::string text;
  // The digits are built whole before they are written: the room the width
  // and precision ask for is checked first.
  ReserveTextRoom(&text, (size_t)(c.width > c.precision ? c.width : c.precision) + kFloatTextSlack);
  if (!FormatFloatPart(&text, x, c)) Fail(e, kMsgNumberExpected);
  PutText(e, text);
}

void ConvertNumber(Engine *e, PrintfConversion *c, const Options &o, bool integer) {
  DAG x = TakeNext(e, integer ? kMsgIntegerParameters : kMsgFloatParameters);
  if (IsRtable(x)) return FormatRtableArgument(e, x, *c, o, true);
  auto write = integer ? WriteIntegerPart : WriteFloatPart;
  if (!c->z && !c->Z) return write(e, x, *c);
  DAG re, im;
  SplitComplex(x, integer ? kIntegerParts : kFloatParts, &re, &im);
  write(e, re, *c);
  if (c->z) {
    Put(e, (unsigned char)c->separator);
    write(e, im, *c);
    return;
  }
  PrintfConversion forced = *c;
  ForcePlus(&forced);
  write(e, im, forced);
  const char *unit = ImaginaryUnitText();
  PutText(e, unit, strlen(unit));
}

// ---------------------------------------------------------------------------
// Characters, strings, node information
// ---------------------------------------------------------------------------

void ConvertCharacter(Engine *e, const PrintfConversion &c, const Options &o) {
  DAG x = TakeNext(e, kMsgCharacterParameters);
  uint32_t code;
  if (IsText(x)) {
    const char *t = DagText(x);
    if (t[0] == '\0' || t[1] != '\0') Fail(e, kMsgCharacterLength);
    code = (unsigned char)t[0];
  } else if (IsInteger(x)) {
    int fits = 0;
    int64_t v = IntegerWordValue(x, &fits);
    if (!fits || v < 0 || v > (int64_t)kLargestCharacterCode) Fail(e, kMsgCharacterRange);
    code = (uint32_t)v;
  } else if (IsRtable(x)) {
    return FormatRtableArgument(e, x, c, o, false);
  } else {
    Fail(e, kMsgCharacterExpected);
  }
  // Cut to the precision as every padded text is: .0 leaves the width alone.
  int64_t n = c.precision == 0 ? 0 : 1;
  if (!c.left) PutRepeated(e, ' ', c.width - n);
  if (n != 0) Put(e, code);
  if (c.left) PutRepeated(e, ' ', c.width - n);
}

void ConvertString(Engine *e, const PrintfConversion &c, const Options &o) {
  DAG x = TakeNext(e, kMsgStringParameters);
  if (IsText(x)) {
    const char *t = DagText(x);
    return WritePadded(e, t, strlen(t), c);
  }
  if (IsByteVector(x)) {
    const char *bytes = reinterpret_cast<const char *>(x[kRtableDataWord]);
    int64_t n = RtableUpperBound(x, 1) - RtableLowerBound(x, 1) + 1;
    size_t length = 0;
    if (bytes != nullptr)
      while ((int64_t)length < n && bytes[length] != '\0') length++;
    return WritePadded(e, bytes, length, c);
  }
  if (IsRtable(x)) return FormatRtableArgument(e, x, c, o, false);
  Fail(e, kMsgStringExpected);
}

void ConvertNodeInformation(Engine *e, const PrintfConversion &c) {
  char text[64];
  if (!HasNext(e)) {
    const char *none = c.L ? "0" : (c.Z || c.l) ? "0x0" : "(NULL)";
    return WritePadded(e, none, strlen(none), c);
  }
  DAG x = TakeNext(e, kMsgAlgebraicParameters);
  if (c.L) {
    snprintf(text, sizeof text, "%lld", IsImmediate(x) ? 0LL : (long long)DagLength(x));
  } else if (c.Z || c.l) {
    snprintf(text, sizeof text, c.Z ? "0x%llX" : "0x%llx", (unsigned long long)(Word)x);
  } else {
    const char *name = IsImmediate(x) ? (ImmediateValue(x) < 0 ? "INTNEG" : "INTPOS") : DagTypeName(HeaderType(x[0]));
    snprintf(text, sizeof text, "%s", name != nullptr ? name : "");
  }
  WritePadded(e, text, strlen(text), c);
}

// ---------------------------------------------------------------------------
// The algebraic family
// ---------------------------------------------------------------------------

bool IsNumericArgument(DAG x) {
  if (IsImmediate(x)) return true;
  DagTypeId t = HeaderType(x[0]);
  return t >= INTNEG && t <= HFLOAT;
}

DAG RemainingArguments(Engine *e) {
  int64_t n = e->count - e->lastUsed;
  if (n == 0) return EmptyExpseq;
  if (n == 1) return Operand(e, e->lastUsed + 1);
  DAG s = newl2((Word)n + 1, DagTypeBits(EXPSEQ));
  for (int64_t i = 1; i <= n; i++) DagOp(s, (Word)i) = Operand(e, e->lastUsed + i);
  return s;
}

// v: control characters as escapes, backslashes doubled, quotes escaped; V:
// quotes doubled.
void WriteQuotedForData(Engine *e, const std::string &text, bool escapes) {
  Put(e, '"');
  for (char ch : text) {
    if (escapes) {
      switch (ch) {
        case '\t': PutText(e, "\\t", 2); continue;
        case '\n': PutText(e, "\\n", 2); continue;
        case '\f': PutText(e, "\\f", 2); continue;
        case '\r': PutText(e, "\\r", 2); continue;
        case '\\': PutText(e, "\\\\", 2); continue;
        case '"': PutText(e, "\\\"", 2); continue;
        default: break;
      }
    } else if (ch == '"') {
      Put(e, '"');
    }
    Put(e, (unsigned char)ch);
  }
  Put(e, '"');
}

int XppAppendChar(void *data, int c) {
  static_cast<std::string *>(data)->push_back((char)c);
  return 0;
}

// The character device's arguments from the interface record, on a page of
// the conversion's width (the screen's without one; linear under the left
// flag), with no indent of the first line and continuation lines at the
// indent amount.
void TypesetForPrintf(Engine *e, DAG x, const PrintfConversion &c, std::string *text) {
  XPPArgs args;
  DefaultXPPArgs(1, &args, CurrentIFVars());
  int64_t width = c.width != 0 ? c.width : ScreenWidthSetting();
  // An infinite screen (0) has no width to typeset for: the device's own page.
  if (width <= 0) width = args.pageWidth;
  if (width > INT32_MAX) width = INT32_MAX;
  args.pageWidth = c.left ? -(int32_t)width : (int32_t)width;
  args.pageHeight = kTypesetPageHeight;
  args.firstIndent = 0;
  args.continuationIndent = args.indentAmount;
  args.indentAmount = 0;
  args.fontName = "";
  int code = xppChar(x, &args, XppAppendChar, nullptr, 0, text);
  if (code != kXppOk) Fail(e, XPPErrorMessage(code));
}

// Whole but for its final newline; under the left flag also without the
// blanks every line starts with and without empty lines.
void WriteTypesetText(Engine *e, const std::string &text, bool left) {
  size_t n = text.size();
  if (!left) return PutText(e, text.data(), n > 0 && text[n - 1] == '\n' ? n - 1 : n);
  size_t common = std::string::npos;
  for (size_t start = 0; start < n;) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = n;
    if (end > start) {
      size_t blanks = 0;
      while (start + blanks < end && text[start + blanks] == ' ') blanks++;
      if (blanks < common) common = blanks;
    }
    start = end + 1;
  }
  bool first = true;
  for (size_t start = 0; start < n;) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = n;
    if (end > start) {
      if (!first) Put(e, '\n');
      first = false;
      PutText(e, text.data() + start + common, end - start - common);
    }
    start = end + 1;
  }
}

void ConvertAlgebraic(Engine *e, PrintfConversion *c, const Options &o) {
  char code = c->letter;
  DAG x;
  // From where an expression sequence of the arguments themselves is printed.
  int64_t firstOperand = 1;
  bool sequenceOfArguments = false;
  if (code == 'q' || code == 'Q') {
    x = RemainingArguments(e);
    e->lastUsed = e->count;
    code = code == 'q' ? 'a' : 'A';
  } else if (c->L) {
    int64_t n = e->count - e->lastUsed;
    if (n <= 1 || strchr("mMP", code) != nullptr) {
      x = RemainingArguments(e);
      e->lastUsed = e->count;
    } else {
      // The sequence from the first remaining argument on, which alone is used up.
      x = e->arguments;
      firstOperand = ++e->lastUsed;
      sequenceOfArguments = true;
    }
  } else {
    x = TakeNext(e, kMsgAlgebraicParameters);
  }
  if (IsRtable(x) && o.rtableGiven) return FormatRtableArgument(e, x, *c, o, false);
  DAG argument = x;  // as given, before output aliases

  std::string text;
  TextSink textSink{&text, e};
  bool applyWidth = true;
  switch (code) {
    case 'a':
    case 'A':
    case 'v':
    case 'V': {
      if (c->sign != 0 && !sequenceOfArguments && IsNumericArgument(x) && !IsNegativeNumber(x) &&
          !IsNegativeZeroFloat(x))
        text.push_back(c->sign);
      uint32_t options;
      bool breakLines = c->Z && (code == 'a' || code == 'A');
      if (o.lineprintGiven) {
        options = o.lineprint;
      } else {
        options = code == 'a' ? 0 : kOptionPlain;
        if (c->l) options |= kOptionTypesetting;
        options |= breakLines ? kOptionBreakLines : kOptionTruncate;
        if (code == 'a') options |= kOptionLongDelimiters;
      }
      if (breakLines) applyWidth = false;
      x = ApplyOutputAliasesWithMemo(x, e->aliasCache);
      int limit = c->precision < 0 ? 0 : c->precision > INT32_MAX ? INT32_MAX : (int)c->precision;
      if (IsType(x, EXPSEQ))
        PrintKovraList(x, sequenceOfArguments ? firstOperand : 1, ", ", AppendCharToText, RelayPrinterError, limit,
                       options, e->printerContext, &textSink);
      else
        PrintKovra(x, AppendCharToText, RelayPrinterError, limit, options, e->printerContext, &textSink);
      break;
    }
    case 'm':
      PrintDotK(x, AppendCharToText, RelayPrinterError, 0, (c->l ? kDotKLongForm : 0) | (c->Z ? kDotKFullForm : 0),
                nullptr, nullptr, 0, &textSink);
      break;
    case 'M':
      WriteXmlForPrintf(x, AppendCharToText, RelayPrinterError, 0, c->width, &textSink);
      applyWidth = false;
      break;
    default:  // P
      TypesetForPrintf(e, x, *c, &text);
      return WriteTypesetText(e, text, c->left);
  }
  StopAfterPrinterError(e);
  if (!applyWidth) return PutText(e, text);
  // Anything but a number is one quoted field, a sequence of the arguments too.
  bool quoted = (code == 'v' || code == 'V') && IsNode(argument) && HeaderType(argument[0]) > HFLOAT;
  if (!quoted) return WritePadded(e, text.data(), text.size(), *c);
  size_t n = text.size();
  if (c->precision >= 0 && (int64_t)n > c->precision) n = (size_t)c->precision;
  std::string padded;
  int64_t pad = c->width - (int64_t)n;
  ReserveTextRoom(&padded, n + (size_t)(pad > 0 ? pad : 0));
  if (!c->left && pad > 0) padded.append((size_t)pad, ' ');
  padded.append(text, 0, n);
  if (c->left && pad > 0) padded.append((size_t)pad, ' ');
  WriteQuotedForData(e, padded, code == 'v');
}

// ---------------------------------------------------------------------------
// The main loop
// ---------------------------------------------------------------------------

// The conversions whose text is padded to the width or cut to the precision:
// only there can a width or precision ask for more than any output holds.
// %% ignores both, M reads the width as flags, and a or A under Z hands them
// to the printer as its line width.
bool PadsToField(const PrintfConversion &c) {
  switch (c.letter) {
    case 'a': case 'A': case 'q': case 'Q':
      return !c.Z;
    case 'd': case 'o': case 'x': case 'X': case 'p':
    case 'e': case 'E': case 'f': case 'g': case 'G': case 'y': case 'Y':
    case 'c': case 's': case 'v': case 'V': case 'm': case 'I':
      return true;
    default:
      return false;
  }
}

void RunEngine(Engine *e) {
  for (;;) {
    const char *start = e->p;
    while (*e->p != '\0' && *e->p != '%') e->p++;
    if (e->p != start) PutText(e, start, (size_t)(e->p - start));
    if (*e->p == '\0') return;
    e->p++;
    PrintfConversion c;
    Options o;
    if (!ReadConversion(e, &c, &o)) return;
    e->p++;
    if (PadsToField(c) && (c.width > kLargestFieldWidth || c.precision > kLargestFieldWidth))
      Fail(e, kMsgFieldTooWide);
    switch (c.letter) {
      case 'd': case 'o': case 'x': case 'X': case 'p':
        ConvertNumber(e, &c, o, true);
        break;
      case 'e': case 'E': case 'f': case 'g': case 'G': case 'y': case 'Y':
        ConvertNumber(e, &c, o, false);
        break;
      case 'c':
        ConvertCharacter(e, c, o);
        break;
      case 's':
        ConvertString(e, c, o);
        break;
      case 'a': case 'A': case 'q': case 'Q': case 'v': case 'V': case 'm': case 'M': case 'P':
        ConvertAlgebraic(e, &c, o);
        break;
      case 'I':
        ConvertNodeInformation(e, c);
        break;
      case '%':
        Put(e, '%');
        break;
      default: {
        char message[sizeof kMsgUnknownCode];
        snprintf(message, sizeof message, kMsgUnknownCode, c.letter);
        Fail(e, message);
      }
    }
  }
}

}  // namespace

bool IsByteVector(DAG x) {
  return IsRtable(x) && RtableNumDims(x) == 1 && RtableStorageCodeOf(x) == RTABLE_RECT &&
         RtableDatatypeCodeOf(x) == kRtableDatatypeInteger1 && !RtableHasIndexingFunctions(x);
}

bool IsNegativeZeroFloat(DAG x) {
  if (IsType(x, FLOAT)) return DagOp(x, 1) == (DAG)kNegativeZeroWord && DagOp(x, 2) == ImmediateInt(0);
  if (IsType(x, HFLOAT)) return DoubleBits(HFloatValue(x)) == kIEEENegZeroBits;
  return false;
}

void ForcePlusInSpec(PrintfConversion *c) {
  if (c->textLength > 1 && c->text[1] == '+') return;
  if (c->textLength > 1 && c->text[1] == ' ') {
    c->text[1] = '+';
    return;
  }
  if (c->textLength + 1 >= kConversionTextSize) return;
  memmove(c->text + 2, c->text + 1, c->textLength);  // the NUL included
  c->text[1] = '+';
  c->textLength++;
}

void RaiseFormatMessage(const char *message) {
  // The message is finished text: raised as a template, its per-cent signs
  // must stay text.
  std::string escaped;
  for (const char *p = message; *p != '\0'; p++) {
    if (*p == '%') escaped.push_back('%');
    escaped.push_back(*p);
  }
  KernelException(escaped.c_str());
}

void FormatPrintf(PrintfOutputFn output, void *sink, PrintfErrorFn error, const char *format, DAG arguments,
                  int64_t count, int64_t lastUsed, DAG printerContext, DAG aliasCache) {
  // Never past the operands the sequence has, whatever count is given.
  int64_t available = arguments == nullptr ? 0 : IsType(arguments, EXPSEQ) ? (int64_t)DagLength(arguments) - 1 : 1;
  if (count > available) count = available;
  if (lastUsed < 0) lastUsed = 0;
  Engine e{output, sink, error, format, arguments, count, lastUsed, printerContext, aliasCache, false};
  try {
    RunEngine(&e);
  } catch (const EngineStopped &) {
  }
}
