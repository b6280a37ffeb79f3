// The "C" locale object, made once, used by the thread only for the length
// of one formatting call.
#include "platform/c_locale.h"

#include <locale.h>

#include <cstdio>
#include <cstdlib>

static locale_t CLocale() {
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

int FormatInCLocaleV(char *buffer, size_t size, const char *format, va_list args) {
  locale_t c = CLocale();
  locale_t previous = c != static_cast<locale_t>(0) ? uselocale(c) : static_cast<locale_t>(0);
  int n = vsnprintf(buffer, size, format, args);
  if (previous != static_cast<locale_t>(0)) uselocale(previous);
  return n;
}

int FormatInCLocale(char *buffer, size_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = FormatInCLocaleV(buffer, size, format, args);
  va_end(args);
  return n;
}

double ParseDoubleInCLocale(const char *text, char **end) {
  locale_t c = CLocale();
  if (c == static_cast<locale_t>(0)) return strtod(text, end);
  return strtod_l(text, end, c);
}
