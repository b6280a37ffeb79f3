// The .k text of an expression, escaped as a help page's string: what a
// formula (XPPMATH) of a worksheet page holds.
#pragma once

#include <cstdio>
#include <string>

#include "eval/errors.h"
#include "parse/parse.h"
#include "print/print.h"
#include "simplify/simplify.h"

inline std::string DotKString(const char *expression) {
  DAG x = Simplify(ParseString(expression, 1, nullptr, 1), 1, CurrentThreadState());
  std::string text;
  PrintDotK(
      x, [](void *data, int c) { static_cast<std::string *>(data)->push_back(char(c)); }, nullptr, 0, 0, nullptr,
      nullptr, 0, &text);
  std::string escaped;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      escaped += '\\';
      escaped += char(c);
    } else if (c < ' ' || c > '~') {
      char octal[5];
      snprintf(octal, sizeof octal, "\\%03o", c);
      escaped += octal;
    } else {
      escaped += char(c);
    }
  }
  return escaped;
}
