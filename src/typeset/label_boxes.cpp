// The boxes that stand outside the expression proper: the label "%k" that
// replaces a repeated subexpression wherever it occurs, and the line that
// lists the names carrying assumptions.
#include <cstdio>
#include <cstring>

#include "typeset/typeset.h"

static constexpr const char *kLabelFormat = "%%%lld";
static constexpr const char *kAssumptionsIntro = "with assumptions on";
static constexpr const char *kAssumptionsLastJoin = " and";
static constexpr ClassWord kLabelClass = MakeClass(0, 2);

void MakeLabelBoxes(FmtInfo *fi, DAG dag, int64_t k) {
  char text[32];
  snprintf(text, sizeof text, kLabelFormat, static_cast<long long>(k));
  for (int level = fi->device->minSizeLevel; level <= fi->sizeCount - 1; level++) {
    Box *box = allocBox(fi, NAME, uint32_t(level));
    if (box == nullptr) return;
    // The label carries the subexpression it stands for, as every text leaf
    // carries the DAG that produced it.
    box->dag = dag;
    box->face = uint16_t(fi->device->measureText(fi, text, kFontLabel, level, box));
    box->fontClass = kFontLabel;
    box->text = fmtStrdup(fi, text);
    if (strchr(text, '\n') != nullptr) box->style |= kStyleHasBreak;
    boxTabStore(fi, dag, level, box, kLabelClass);
  }
}

// A recorded name again at another script level: same kind, text and class.
static Box *NameAtLevel(FmtInfo *fi, Box *recorded, int level) {
  if (StyleLevel(recorded->style) == level) return recorded;
  Box *box = allocBox(fi, recorded->kind, uint32_t(level));
  if (box == nullptr) return recorded;
  box->dag = recorded->dag;
  box->face = uint16_t(fi->device->measureText(fi, recorded->text, recorded->fontClass, level, box));
  box->fontClass = recorded->fontClass;
  box->text = recorded->text;
  if (recorded->text != nullptr && strchr(recorded->text, '\n') != nullptr) box->style |= kStyleHasBreak;
  return box;
}

void LayoutAssumptionsLine(FmtInfo *fi, BoxSlot *slot, int level) {
  int32_t c = 0;
  if (fi->assumedNames != nullptr)
    while (c < fi->assumedCapacity && fi->assumedNames[c] != nullptr) c++;
  Box *line = allocBox(fi, BOX_ASSUMPTIONS, uint32_t(level));
  if (line == nullptr) return;
  slot->box = line;
  setBoxChildren(fi, line, c, c);
  int32_t x = 0;
  int32_t blank = FontMetric(fi, kFontNumber, level, kMetricGap);
  for (int32_t i = 0; i < c; i++) {
    Box *word;
    if (i == 0)
      word = newTextBox(fi, kAssumptionsIntro, kFontNumber, level, 0);
    else if (i == c - 1)
      word = newTextBox(fi, kAssumptionsLastJoin, kFontNumber, level, 0);
    else
      word = GlyphBox(fi, GLYPH_COMMA, level);
    line->glyphs[i].box = word;
    line->glyphs[i].dx = x;
    if (word != nullptr) x += blank + word->width;
    Box *name = NameAtLevel(fi, fi->assumedNames[i], level);
    line->children[i].box = name;
    line->children[i].dx = x;
    x += name->width;
  }
  line->width = x;
  RowExtent row = alignBoxRow(line);
  line->ascent = row.ascent;
  line->height = row.ascent + row.descent;
}
