// What the typesetting tests share: expressions from text, and xppChar's
// output collected as a string (rows joined by newlines, as written).
#pragma once

#include "../builtins/builtin_test_support.h"
#include "../eval/statement_test_support.h"
#include <gtest/gtest.h>

#include <string>

#include "typeset/typeset.h"

namespace typeset_test {

// The simplified DAG of an expression's text.
inline DAG Parsed(const char *text) {
  int64_t consumed = 0;
  return Simplify(ParseString(text, 1, &consumed, 0), 1, CurrentThreadState());
}

struct Output {
  std::string text;
  std::string attributes;  // one byte per attribute call
};

inline int CollectChar(void *data, int c) {
  static_cast<Output *>(data)->text.push_back(char(c));
  return 0;
}
inline int CollectAttribute(void *data, int a) {
  static_cast<Output *>(data)->attributes.push_back(char('0' + a));
  return 0;
}

// xppChar of x with the character device's defaults at the page width
// (negative: linear layout); *code receives the result when given.
inline std::string Typeset(DAG x, int width = 79, int *code = nullptr) {
  XPPArgs args;
  DefaultXPPArgs(1, &args, nullptr);
  args.pageWidth = width;
  Output out;
  int rc = xppChar(x, &args, CollectChar, nullptr, 0, &out);
  if (code != nullptr) *code = rc;
  return out.text;
}

}  // namespace typeset_test
