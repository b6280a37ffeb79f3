// The HTML renderer's share of the help renderer state: the page's style
// lists, the current font, blockquotes, sections and fixed-width tables.
#pragma once

#include <cstdint>

struct CharStyle;
struct ParaStyle;

struct HelpHtmlFields {
  CharStyle *charStyles;  // the page's CSTYLE records, newest first
  ParaStyle *paraStyles;  // the page's PSTYLE records, newest first
  int64_t sizeCode;       // the current font size code
  int64_t colour;         // the current colour
  int32_t blockquotePending;
  int32_t blockquoteOpen;
  int32_t sectionDepth;
  int32_t tableState;
};
