// The HTML renderer's share of the help renderer state: the page's style
// lists, the current font, blockquotes, sections and fixed-width tables; the
// style records and the built-in style tables.
#pragma once

#include <cstdint>
#include <string>

// A character style: a CSTYLE record of a page, a row of DefaultCharStyles or
// the character part of a paragraph style.
struct CharStyle {
  std::string name;
  std::string font;  // the font family
  int64_t parent;
  int64_t number;
  int64_t sizeSet;
  int64_t size;              // points
  int64_t red, green, blue;  // 0-255
  int64_t colourSet;
  int64_t italic;
  int64_t bold;
  int64_t underline;
  int64_t further[6];  // read and kept, never used in rendering
  CharStyle *next;     // the next record of the page's list; unused in a paragraph style's part
};

// A paragraph style: a PSTYLE record of a page or a row of DefaultParaStyles.
struct ParaStyle {
  std::string name;
  int64_t nextStyle;
  int64_t number;
  int64_t flag;
  int64_t alignment;    // 2 right, 3 centred
  int64_t further[12];  // read and kept, never used in rendering
  int64_t listKind;     // 2 bullets, 3 squares, 4 numbers, 5 indented
  CharStyle characters;
  ParaStyle *next;
};

constexpr int kDefaultParaStyleCount = 13;
constexpr int kDefaultCharStyleCount = 14;
extern const ParaStyle DefaultParaStyles[kDefaultParaStyleCount];
extern const CharStyle DefaultCharStyles[kDefaultCharStyleCount];

// The separators a fixed-width text's layout can hold; gap columns past this
// many are not kept (the first ones make the layout).
constexpr int kHelpTableColumnLimit = 1152;

struct HelpHtmlFields {
  CharStyle *charStyles;  // the page's CSTYLE records, newest first
  ParaStyle *paraStyles;  // the page's PSTYLE records, newest first
  int64_t sizeCode;       // the current font size code
  int64_t colour;         // the current colour, 0xRRGGBB
  bool blockquotePending;
  bool blockquoteOpen;
  int32_t sectionDepth;
  bool tableStarted;  // the layout of the current fixed-width text is computed
  int32_t columnCount;
  int32_t columnPositions[kHelpTableColumnLimit];
  int64_t tableColumn;                          // the column the previous table text reached
  int64_t (*typesetWriter)(void *data, int c);  // the page's writeChar, for EscapeTypesetChar
};

// Style look-up by number: the page's list (newest first), then the built-in
// table (its first row with the number); null when neither has it.
const CharStyle *FindCharStyle(int64_t number);
const ParaStyle *FindParaStyle(int64_t number);
// Frees the page's style records and empties both lists.
void ReleaseHelpPageStyles();
