// What the call-form tests share: a call's typeset rows as xppChar writes
// them, and the rows expected of a result centred on the page.
#pragma once

#include <initializer_list>
#include <string>

#include "typeset_test_support.h"

namespace calls_test {

// xppChar of the expression's text with the character device's defaults,
// compactdisplay as given.
inline std::string Shown(DAG x, int width = 79, int compactdisplay = 1) {
  XPPArgs args;
  DefaultXPPArgs(1, &args, nullptr);
  args.pageWidth = width;
  args.compactdisplay = compactdisplay;
  typeset_test::Output out;
  int rc = xppChar(x, &args, typeset_test::CollectChar, nullptr, 0, &out);
  if (rc != 0) return "code " + std::to_string(rc);
  return out.text;
}
inline std::string Shown(const char *text, int width = 79, int compactdisplay = 1) {
  return Shown(typeset_test::Parsed(text), width, compactdisplay);
}

// The rows of a box of the given width centred on a page of 79 columns,
// each cut after its last non-blank character.
inline std::string Centred(int boxWidth, std::initializer_list<const char *> rows, int page = 79) {
  std::string out;
  std::string indent(size_t((page - boxWidth) / 2), ' ');
  for (const char *row : rows) {
    std::string line = indent + row;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

}  // namespace calls_test
