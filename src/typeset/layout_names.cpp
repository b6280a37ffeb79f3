// Names, strings and the text leaves of every layout: where a leaf's text
// comes from (the name-style map, the name's own characters, or the 1-D
// printer), its font class, and the names that carry assumptions, marked
// with their tilde or collected for the assumptions line.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "parse/parse.h"
#include "print/print.h"
#include "typeset/typeset.h"

namespace {

constexpr int kCalleeClass = 0;
constexpr int kVariableClass = 1;
constexpr int kQuotedNameClass = 18;
constexpr int kStringClass = 19;

constexpr int kStyleUseFunction = 1;
constexpr int kStyleUseVariable = 2;

constexpr int32_t kAssumedNamesStep = 8;
constexpr size_t kFormatBufferSize = 128;

const char kBlankName[] = " ";
// What the tilde test answers for yes.
const char kLeadingTilde[] = "~";

// Names keep their assumption tildes; a string is written without escapes
// in two-dimensional layout and as source text in linear layout.
uint32_t PrintModeFor(const FmtInfo *fi, DAG dag) {
  if (!IsType(dag, STRING)) return kPrintTildes;
  return fi->linearMode ? 0 : kPrintNoEscapes;
}

// A name at top level in two-dimensional layout shows its own characters,
// not the printer's (which would quote it).
bool OwnTextApplies(const FmtInfo *fi, DAG dag) {
  return IsType(dag, NAME) && fi->currentProc == nullptr && !fi->linearMode;
}

const char *OwnText(DAG name) {
  const char *text = DagText(name);
  return text[0] != 0 ? text : kBlankName;
}

// The printer's text of a DAG in "fmt": counted first, then stored.
const char *PrintedText(FmtInfo *fi, DAG dag, uint32_t mode) {
  PrintedCharCounter counter{0, 0};
  PrintKovra(dag, countPrintedChar, nullptr, 0, mode, fi->currentProc, &counter);
  char *text = static_cast<char *>(allocBytes(&fi->boxArea, counter.count + 1));
  if (text == nullptr) return kBlankName;
  PrintedCharCursor cursor{text, text + counter.count};
  PrintKovra(dag, storePrintedChar, nullptr, 0, mode, fi->currentProc, &cursor);
  *cursor.next = 0;
  return text;
}

bool EndsWithTilde(const char *text) {
  size_t n = strlen(text);
  return n > 0 && text[n - 1] == '~';
}

uint16_t NameClass(const char *text, uint16_t fontClass) {
  if (text[0] == '`' || IsSpecialName(text)) return kQuotedNameClass;
  return fontClass;
}

// Each distinct name once, in the order first met, preferably as a
// normal-size box of the variable class.
void RecordAssumedName(FmtInfo *fi, Box *box) {
  for (int32_t i = 0; i < fi->assumedCapacity; i++) {
    Box *stored = fi->assumedNames[i];
    if (stored == nullptr) {
      fi->assumedNames[i] = box;
      fi->assumedCount++;
      return;
    }
    if (strcmp(stored->text, box->text) == 0) {
      if (!(StyleLevel(stored->style) == 0 && stored->fontClass == kVariableClass)) fi->assumedNames[i] = box;
      return;
    }
  }
  int32_t capacity = fi->assumedCapacity + kAssumedNamesStep;
  Box **grown = static_cast<Box **>(allocBytes(&fi->boxArea, int64_t(capacity) * int64_t(sizeof(Box *))));
  if (grown == nullptr) return;
  for (int32_t i = 0; i < fi->assumedCapacity; i++) grown[i] = fi->assumedNames[i];
  for (int32_t i = fi->assumedCapacity; i < capacity; i++) grown[i] = nullptr;
  grown[fi->assumedCapacity] = box;
  fi->assumedNames = grown;
  fi->assumedCapacity = capacity;
  fi->assumedCount++;
}

// Without the tilde shown, a name's last "~" goes, and with showassumed 2
// the name is listed for the assumptions line.
void ApplyAssumptionMarker(FmtInfo *fi, Box *box) {
  if ((fi->showassumed != 0 && fi->showassumed != 2) || box->text == nullptr || !EndsWithTilde(box->text)) return;
  char *text = fmtStrdup(fi, box->text);
  if (text == nullptr) return;
  text[strlen(text) - 1] = 0;
  setBoxText(fi, box, text, box->fontClass, StyleLevel(box->style), 0);
  if (fi->showassumed == 2) RecordAssumedName(fi, box);
}

}  // namespace

// ---------------------------------------------------------------------------
// Text leaves
// ---------------------------------------------------------------------------

void setBoxText(FmtInfo *fi, Box *box, const char *text, int fontClass, int level, int copy) {
  box->face = uint16_t(fi->device->measureText(fi, text, fontClass, level, box));
  box->fontClass = uint16_t(fontClass);
  if (copy) {
    char *own = fmtStrdup(fi, text);
    box->text = own != nullptr ? own : const_cast<char *>(kBlankName);
  } else {
    box->text = const_cast<char *>(text);
  }
  if (strchr(text, '\n') != nullptr) box->style |= kStyleHasBreak;
}

void setPlainText(FmtInfo *fi, Box *box, const char *text, int level) { setBoxText(fi, box, text, 0, level, 1); }

Box *newTextBox(FmtInfo *fi, const char *text, int fontClass, int level, int copy) {
  Box *box = allocBox(fi, BOX_TEXT, uint32_t(level));
  if (box != nullptr) setBoxText(fi, box, text, fontClass, level, copy);
  return box;
}

// The formats are those of the layouts ("args[%d]", "LOC[%d]", ...); their
// integer conversions are read as 64-bit so that the values pass intact.
const char *formatBoxText(FmtInfo *fi, const char *format, int64_t a, int64_t b) {
  char wide[kFormatBufferSize];
  size_t n = 0;
  for (const char *p = format; *p != 0 && n + 4 < sizeof wide; p++) {
    wide[n++] = *p;
    if (*p != '%') continue;
    if (p[1] == '%') {
      wide[n++] = *++p;
    } else if (p[1] == 'd') {
      p++;
      for (const char *q = PRId64; *q != 0 && n + 1 < sizeof wide; q++) wide[n++] = *q;
    }
  }
  wide[n] = 0;
  char text[kFormatBufferSize];
  snprintf(text, sizeof text, wide, a, b);
  return fmtStrdup(fi, text);
}

void countPrintedChar(void *data, int character) {
  PrintedCharCounter *counter = static_cast<PrintedCharCounter *>(data);
  if (counter->count == 0 && character == '~') counter->leadingTilde = 1;
  counter->count++;
}

// The second pass stores no more than the first counted.
void storePrintedChar(void *data, int character) {
  PrintedCharCursor *cursor = static_cast<PrintedCharCursor *>(data);
  if (cursor->next < cursor->end) *cursor->next++ = char(character);
}

const char *NameText(FmtInfo *fi, DAG dag, int tildeTest) {
  if (OwnTextApplies(fi, dag)) return tildeTest ? nullptr : OwnText(dag);
  if (tildeTest) {
    PrintedCharCounter counter{0, 0};
    PrintKovra(dag, countPrintedChar, nullptr, 0, PrintModeFor(fi, dag), fi->currentProc, &counter);
    return counter.leadingTilde ? kLeadingTilde : nullptr;
  }
  return PrintedText(fi, dag, PrintModeFor(fi, dag));
}

// ---------------------------------------------------------------------------
// Names and strings
// ---------------------------------------------------------------------------

void LayoutName(FmtInfo *fi, Box *box, DAG nameDag, int level, int calleePosition) {
  box->dag = nameDag;
  const char *text = nullptr;
  int style = -1;
  uint16_t fontClass;
  if (IsType(nameDag, NAME) && LookupNameStyle(fi, DagText(nameDag), kStyleUseVariable, &text, &style) == 0) {
    fontClass = uint16_t(style);
  } else {
    text = NameText(fi, nameDag, 0);
    fontClass = calleePosition ? kCalleeClass : kVariableClass;
  }
  setBoxText(fi, box, text, NameClass(text, fontClass), level, 1);
  ApplyAssumptionMarker(fi, box);
}

void LayoutFunctionName(FmtInfo *fi, Box *box, DAG nameDag, int level, int elementwise) {
  box->dag = nameDag;
  const char *text = nullptr;
  int style = -1;
  uint16_t fontClass;
  if (IsType(nameDag, NAME) && LookupNameStyle(fi, DagText(nameDag), kStyleUseFunction, &text, &style) == 0) {
    fontClass = uint16_t(style);
  } else {
    text = NameText(fi, nameDag, 0);
    fontClass = kCalleeClass;
  }
  fontClass = NameClass(text, fontClass);
  if (elementwise) {
    size_t n = strlen(text);
    char *tilded = static_cast<char *>(allocBytes(&fi->boxArea, int64_t(n) + 2));
    if (tilded != nullptr) {
      memcpy(tilded, text, n);
      tilded[n] = '~';
      tilded[n + 1] = 0;
      text = tilded;
    }
    setBoxText(fi, box, text, fontClass, level, 0);
    return;
  }
  setBoxText(fi, box, text, fontClass, level, 0);
  ApplyAssumptionMarker(fi, box);
}

void LayoutString(FmtInfo *fi, Box *box, DAG stringDag, int level) {
  box->dag = stringDag;
  const char *text =
      OwnTextApplies(fi, stringDag) ? OwnText(stringDag) : PrintedText(fi, stringDag, PrintModeFor(fi, stringDag));
  setBoxText(fi, box, text, kStringClass, level, 0);
}

void LayoutPrintedText(FmtInfo *fi, Box *box, DAG dag, int level, bool plainMode) {
  box->kind = STRING;
  box->childCount = box->glyphCount = 0;
  box->children = box->glyphs = nullptr;
  box->dag = dag;
  setBoxText(fi, box, PrintedText(fi, dag, plainMode ? 0 : PrintModeFor(fi, dag)), kStringClass, level, 0);
}
