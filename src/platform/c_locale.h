// Formatting that ignores the process locale: numbers in the kernel's own
// texts keep "." as their decimal point whatever -O or kernelopts(locale)
// chose for the process.
#pragma once

#include <cstdarg>
#include <cstddef>

int FormatInCLocale(char *buffer, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
int FormatInCLocaleV(char *buffer, size_t size, const char *format, va_list args);
// strtod in the "C" locale: "." is the decimal point whatever the process chose.
double ParseDoubleInCLocale(const char *text, char **end);
