// Formatted reading and writing for the software-float library: a scanf-like
// engine over character sources whose floating-point fields arrive as FLOAT
// nodes, the two character sources, and an snprintf-like writer whose
// floating-point conversions take FLOAT nodes and go through the kernel's
// printf.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "io/io.h"
#include "numbers/float_services.h"
#include "numbers/numbers.h"
#include "platform/c_locale.h"
#include "simplify/simplify.h"

// A numeric field holds at most this many characters.
constexpr int64_t kFieldLimit = 512;
// A width stops growing once it reaches this value.
constexpr int64_t kWidthLimit = 999;
// The longest multibyte character of a format.
constexpr int kMultibyteLimit = 10;

namespace {

struct ScanState {
  FloatLibCharSource source;
  void *data;
  int64_t consumed;  // characters taken for good, for %n
  int assigned;
};

int NextChar(ScanState *s) {
  int c = s->source(s->data, kFloatSourceNext);
  if (c >= 0) s->consumed++;
  return c;
}

void PushBack(ScanState *s, int c) {
  if (c < 0) return;
  s->source(s->data, c);
  s->consumed--;
}

// Skips input white space; false at the end of input.
bool SkipInputSpace(ScanState *s) {
  for (;;) {
    int c = NextChar(s);
    if (c < 0) return false;
    if (!isspace(c)) {
      PushBack(s, c);
      return true;
    }
  }
}

enum SizeLetter { kSizeNone, kSizeShort, kSizeLong };

void StoreInteger(va_list *arguments, SizeLetter size, uint64_t value) {
  switch (size) {
    case kSizeShort: *va_arg(*arguments, int16_t *) = (int16_t)value; break;
    case kSizeLong: *va_arg(*arguments, long *) = (long)value; break;
    default: *va_arg(*arguments, int32_t *) = (int32_t)value; break;
  }
}

bool IsDigitOfBase(int c, int base) {
  if (c < 0) return false;
  if (base == 8) return c >= '0' && c <= '7';
  if (base == 16) return isxdigit(c) != 0;
  return isdigit(c) != 0;
}

// The integer field: sign, base prefix, digits; false without a digit.
bool ReadIntegerField(ScanState *s, int64_t width, int *base, std::string *field) {
  int c = NextChar(s);
  if ((c == '+' || c == '-') && (int64_t)field->size() < width) {
    field->push_back((char)c);
    c = NextChar(s);
  }
  bool digit = false;
  if ((*base == 0 || *base == 16) && c == '0' && (int64_t)field->size() < width) {
    field->push_back('0');
    digit = true;
    c = NextChar(s);
    if ((c == 'x' || c == 'X') && (int64_t)field->size() < width) {
      field->push_back((char)c);
      *base = 16;
      c = NextChar(s);
    } else if (*base == 0) {
      *base = 8;
    }
  }
  if (*base == 0) *base = 10;
  while (IsDigitOfBase(c, *base) && (int64_t)field->size() < width) {
    field->push_back((char)c);
    digit = true;
    c = NextChar(s);
  }
  PushBack(s, c);
  return digit;
}

// The float field: sign, digits, point, digits, then an exponent letter,
// an optional sign and at least one digit.
bool ReadFloatField(ScanState *s, int64_t width, std::string *field) {
  auto room = [&] { return (int64_t)field->size() < width; };
  int c = NextChar(s);
  if ((c == '+' || c == '-') && room()) {
    field->push_back((char)c);
    c = NextChar(s);
  }
  bool digits = false;
  while (c >= 0 && isdigit(c) && room()) {
    field->push_back((char)c);
    digits = true;
    c = NextChar(s);
  }
  if (c == '.' && room()) {
    field->push_back('.');
    c = NextChar(s);
    while (c >= 0 && isdigit(c) && room()) {
      field->push_back((char)c);
      digits = true;
      c = NextChar(s);
    }
  }
  if (!digits) {
    PushBack(s, c);
    return false;
  }
  if ((c == 'e' || c == 'E') && room()) {
    field->push_back((char)c);
    c = NextChar(s);
    if ((c == '+' || c == '-') && room()) {
      field->push_back((char)c);
      c = NextChar(s);
    }
    bool exponentDigits = false;
    while (c >= 0 && isdigit(c) && room()) {
      field->push_back((char)c);
      exponentDigits = true;
      c = NextChar(s);
    }
    if (!exponentDigits) {
      PushBack(s, c);
      return false;
    }
  }
  PushBack(s, c);
  return true;
}

// The scan set of "[": the characters up to the closing "]" (one right after
// "[" or "[^" belongs to the set); null when the set is not closed.
const char *ReadScanSet(const char *p, bool member[256]) {
  bool complement = false;
  if (*p == '^') {
    complement = true;
    p++;
  }
  bool set[256] = {};
  if (*p == ']') set[(unsigned char)*p++] = true;
  while (*p != ']') {
    if (*p == '\0') return nullptr;
    set[(unsigned char)*p++] = true;
  }
  for (int i = 0; i < 256; i++) member[i] = set[i] != complement;
  return p;
}

int ScanEngine(FloatLibCharSource source, void *data, const char *format, va_list arguments) {
  ScanState s{source, data, 0, 0};
  va_list ap;
  va_copy(ap, arguments);
  auto fail = [&] {
    va_end(ap);
    return s.assigned == 0 ? -1 : s.assigned;
  };
  const char *p = format;
  while (*p != '\0') {
    wchar_t wide = 0;
    int length = mbtowc(&wide, p, kMultibyteLimit);
    if (length <= 0) {
      length = 1;
      wide = (unsigned char)*p;
    }
    if (length == 1 && isspace((unsigned char)*p)) {
      while (isspace((unsigned char)*p)) p++;
      SkipInputSpace(&s);
      continue;
    }
    if (*p != '%') {
      for (int i = 0; i < length; i++) {
        int c = NextChar(&s);
        if (c != (unsigned char)p[i]) {
          PushBack(&s, c);
          va_end(ap);
          return s.assigned;
        }
      }
      p += length;
      continue;
    }
    p++;
    bool suppress = false;
    if (*p == '*') {
      suppress = true;
      p++;
    }
    int64_t width = 0;
    bool hasWidth = false;
    while (isdigit((unsigned char)*p)) {
      hasWidth = true;
      if (width < kWidthLimit) width = width * 10 + (*p - '0');
      if (width > kWidthLimit) width = kWidthLimit;
      p++;
    }
    SizeLetter size = kSizeNone;
    if (*p == 'h') {
      size = kSizeShort;
      p++;
    } else if (*p == 'l') {
      size = kSizeLong;
      p++;
    } else if (*p == 'L') {
      p++;
    }
    char letter = *p;
    if (letter == '\0') return fail();
    p++;
    // The end of input is not yet a failure: %s still stores its empty text.
    if (letter != 'c' && letter != 'n' && letter != '[') SkipInputSpace(&s);
    switch (letter) {
      case '%': {
        int c = NextChar(&s);
        if (c != '%') {
          PushBack(&s, c);
          return fail();
        }
        break;
      }
      case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'p': {
        int base = letter == 'd' || letter == 'u' ? 10 : letter == 'i' ? 0 : letter == 'o' ? 8 : 16;
        int64_t room = hasWidth && width < kFieldLimit ? width : kFieldLimit;
        std::string field;
        if (!ReadIntegerField(&s, room, &base, &field)) return fail();
        if (suppress) break;
        uint64_t value = letter == 'd' || letter == 'i' ? (uint64_t)strtol(field.c_str(), nullptr, base)
                                                        : (uint64_t)strtoul(field.c_str(), nullptr, base);
        if (letter == 'p')
          *va_arg(ap, uint64_t *) = value;
        else
          StoreInteger(&ap, size, value);
        s.assigned++;
        break;
      }
      case 'e': case 'f': case 'g': case 'E': case 'G': {
        int64_t room = hasWidth && width < kFieldLimit ? width : kFieldLimit;
        std::string field;
        if (!ReadFloatField(&s, room, &field)) return fail();
        if (suppress) break;
        double value = ParseDoubleInCLocale(field.c_str(), nullptr);
        DAG f = Simplify(HardwareToSoftwareFloat(value), 0, CurrentThreadState());
        *va_arg(ap, DAG *) = f;
        s.assigned++;
        break;
      }
      case 'c': {
        int64_t n = hasWidth ? width : 1;
        char *out = suppress ? nullptr : va_arg(ap, char *);
        for (int64_t i = 0; i < n; i++) {
          int c = NextChar(&s);
          if (c < 0) return fail();
          if (out != nullptr) out[i] = (char)c;
        }
        if (!suppress) s.assigned++;
        break;
      }
      case 's':
      case '[': {
        bool member[256];
        if (letter == '[') {
          p = ReadScanSet(p, member);
          if (p == nullptr) return fail();
          p++;
        } else {
          for (int i = 0; i < 256; i++) member[i] = !isspace(i);
        }
        // The caller's buffer has room for width characters and a NUL; a
        // stored conversion without a width could overrun it and fails.
        if (!suppress && (!hasWidth || width == 0)) return fail();
        int64_t limit = hasWidth ? width : INT64_MAX;
        char *out = suppress ? nullptr : va_arg(ap, char *);
        int64_t n = 0;
        for (; n < limit; n++) {
          int c = NextChar(&s);
          if (c < 0) break;
          if (!member[c]) {
            PushBack(&s, c);
            break;
          }
          if (out != nullptr) out[n] = (char)c;
        }
        if (out != nullptr) {
          out[n] = '\0';
          s.assigned++;
        }
        break;
      }
      case 'n':
        if (!suppress) StoreInteger(&ap, size, (uint64_t)s.consumed);
        break;
      default:
        return fail();
    }
  }
  va_end(ap);
  return s.assigned;
}

// The writer's output: everything is counted, at most size - 1 characters
// land in the buffer, which always ends in a NUL when it has room for one.
struct PrintSink {
  char *buffer;
  size_t size;
  size_t count;
  void Append(const char *text, size_t n) {
    for (size_t i = 0; i < n; i++, count++)
      if (count + 1 < size) buffer[count] = text[i];
  }
  void Append(const std::string &text) { Append(text.data(), text.size()); }
};

// One conversion through the runtime's formatter, however long its text.
template <typename T>
void AppendFormatted(PrintSink *sink, const char *format, T value) {
  char small[128];
  int n = snprintf(small, sizeof small, format, value);
  if (n <= 0) return;
  if ((size_t)n < sizeof small) return sink->Append(small, (size_t)n);
  std::string out((size_t)n + 1, '\0');
  snprintf(&out[0], out.size(), format, value);
  sink->Append(out.data(), (size_t)n);
}

int PrintEngine(char *buffer, size_t size, const char *format, va_list arguments) {
  PrintSink sink{buffer, size, 0};
  va_list ap;
  va_copy(ap, arguments);
  for (const char *p = format; *p != '\0';) {
    const char *text = strchr(p, '%');
    if (text == nullptr) text = p + strlen(p);
    sink.Append(p, (size_t)(text - p));
    p = text;
    if (*p == '\0') break;
    const char *start = p++;
    std::string flags;
    while (*p != '\0' && strchr(" +-#0", *p) != nullptr) flags.push_back(*p++);
    bool starWidth = false, starPrecision = false;
    int64_t widthValue = 0, precisionValue = 0;
    std::string width, precision;
    if (*p == '*') {
      starWidth = true;
      int64_t w = va_arg(ap, int);
      widthValue = w < 0 ? -w : w;
      p++;
    } else {
      while (isdigit((unsigned char)*p)) width.push_back(*p++);
    }
    bool hasPrecision = false;
    if (*p == '.') {
      hasPrecision = true;
      p++;
      if (*p == '*') {
        starPrecision = true;
        precisionValue = va_arg(ap, int);
        p++;
      } else {
        while (isdigit((unsigned char)*p)) precision.push_back(*p++);
      }
    }
    char sizeLetter = 0;
    if (*p == 'h' || *p == 'l' || *p == 'L') sizeLetter = *p++;
    char letter = *p;
    if (letter == '\0') break;
    p++;
    // The sub-format rebuilt for the runtime: "*" values written out, the
    // size letter as this platform reads the argument.
    // A negative "*" precision is no precision, as the runtime reads it.
    std::string subFormat = "%" + flags + (starWidth ? std::to_string(widthValue) : width);
    if (hasPrecision && !(starPrecision && precisionValue < 0))
      subFormat += "." + (starPrecision ? std::to_string(precisionValue) : precision);
    switch (letter) {
      case '%':
        sink.Append("%", 1);
        break;
      case 'e': case 'f': case 'g': case 'E': case 'G': {
        // The sub-format as written, the "*" values in front of the FLOAT.
        std::string subformat(start, (size_t)(p - start));
        DAG f = va_arg(ap, DAG);
        DAG values = nullptr;
        DAG value = f != nullptr ? f : FloatPlusZero;
        if (starWidth && starPrecision)
          values = new4(DagTypeBits(EXPSEQ), Newint(widthValue), Newint(precisionValue), value);
        else if (starWidth || starPrecision)
          values = new3(DagTypeBits(EXPSEQ), Newint(starWidth ? widthValue : precisionValue), value);
        else
          values = new2(DagTypeBits(EXPSEQ), value);
        DAG formatted = FormatViaIolib(subformat.c_str(), values);
        sink.Append(DagText(formatted), strlen(DagText(formatted)));
        break;
      }
      case 'c': case 'd': case 'o': case 'u': case 'x': case 'X': {
        std::string runtime = subFormat;
        if (sizeLetter == 'h' && letter != 'c') runtime += "h";
        if (sizeLetter == 'l' && letter != 'c') {
          runtime += "l";
          runtime.push_back(letter);
          AppendFormatted(&sink, runtime.c_str(), va_arg(ap, long));
          break;
        }
        runtime.push_back(letter);
        AppendFormatted(&sink, runtime.c_str(), va_arg(ap, int));
        break;
      }
      case 'p':
        AppendFormatted(&sink, (subFormat + "p").c_str(), va_arg(ap, void *));
        break;
      case 's':
        AppendFormatted(&sink, (subFormat + "s").c_str(), va_arg(ap, const char *));
        break;
      case 'n': {
        // The count of everything this engine has written so far.
        void *target = va_arg(ap, void *);
        if (sizeLetter == 'h')
          *static_cast<int16_t *>(target) = (int16_t)sink.count;
        else if (sizeLetter == 'l')
          *static_cast<long *>(target) = (long)sink.count;
        else
          *static_cast<int32_t *>(target) = (int32_t)sink.count;
        break;
      }
      default:
        sink.Append(&letter, 1);
        break;
    }
  }
  va_end(ap);
  if (size > 0) buffer[sink.count < size ? sink.count : size - 1] = '\0';
  return sink.count > (size_t)INT_MAX ? INT_MAX : (int)sink.count;
}

}  // namespace

extern "C" {

int FloatLibFileSource(void *stream, int c) {
  FILE *file = static_cast<FILE *>(stream);
  if (c == kFloatSourceNext) return fgetc(file);
  if (c >= 0) return ungetc(c, file);
  return c;
}

int FloatLibStringSource(void *cursor, int c) {
  const char **text = static_cast<const char **>(cursor);
  if (c == kFloatSourceNext) {
    if (**text == '\0') return kFloatSourceEnd;
    return (unsigned char)*(*text)++;
  }
  if (c >= 0) (*text)--;
  return c;
}

int FloatLibScanFrom(FloatLibCharSource source, void *data, const char *format, va_list arguments) {
  return ScanEngine(source, data, format, arguments);
}

int FloatLibScan(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int n = ScanEngine(FloatLibFileSource, stdin, format, arguments);
  va_end(arguments);
  return n;
}

int FloatLibFileScan(FILE *stream, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int n = ScanEngine(FloatLibFileSource, stream, format, arguments);
  va_end(arguments);
  return n;
}

int FloatLibStringScan(const char *text, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const char *cursor = text;
  int n = ScanEngine(FloatLibStringSource, &cursor, format, arguments);
  va_end(arguments);
  return n;
}

int FloatLibPrintString(char *buffer, size_t size, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int n = PrintEngine(buffer, size, format, arguments);
  va_end(arguments);
  return n;
}

int FloatLibPrintStringList(char *buffer, size_t size, const char *format, va_list arguments) {
  return PrintEngine(buffer, size, format, arguments);
}

}  // extern "C"
