// Box trees built by hand on the character device, for the tests of the line
// breaker, the marks and the selection text: each leaf is one cell per
// character, one row high, so the expected extents can be read off the
// texts.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "typeset/typeset.h"

namespace typeset_test {

// One part of a composite: the box at (dx, dy); a glyph part goes into the
// glyph slots.
struct Part {
  Box *box;
  int32_t dx, dy;
  bool glyph;
};

class HandBoxes {
 public:
  explicit HandBoxes(int32_t pageWidth = 79) {
    fi_ = newFmtInfo(nullptr);
    XPPCharDevice.beginFormat(fi_, nullptr);
    fi_->pageWidth = pageWidth;
    table_ = static_cast<LineTable *>(allocBytes(&fi_->boxArea, sizeof(LineTable)));
    root_ = allocSlots(fi_, 1);
    table_->rootSlot = root_;
    fi_->lineTable = table_;
  }
  ~HandBoxes() {
    XPPCharDevice.releaseGlyphCache(fi_);
    deleteFmtInfo(fi_);
  }
  HandBoxes(const HandBoxes &) = delete;
  HandBoxes &operator=(const HandBoxes &) = delete;

  FmtInfo *fi() { return fi_; }
  LineTable *table() { return table_; }

  // A text leaf of the kind (NAME by default), one cell per character.
  Box *Leaf(const char *text, int32_t kind = NAME, DAG dag = nullptr) {
    Box *box = allocBox(fi_, kind, 0);
    box->text = fmtStrdup(fi_, text);
    box->fontClass = kFontName;
    box->width = int32_t(strlen(text));
    box->height = 1;
    box->ascent = 0;
    box->dag = dag;
    return box;
  }
  // A token glyph of the kind, as wide as its token text.
  Box *Glyph(int32_t kind) {
    Box *box = allocBox(fi_, kind, 0);
    box->width = int32_t(strlen(XPPTokenTable[kind - BOX_GLYPH_BASE].text));
    box->height = 1;
    box->ascent = 0;
    return box;
  }
  // A composite of the parts; its extent is the parts' bounding box.
  Box *Composite(int32_t kind, std::initializer_list<Part> parts, uint32_t style = 0, DAG dag = nullptr) {
    int32_t nc = 0, ng = 0;
    for (const Part &p : parts) (p.glyph ? ng : nc)++;
    Box *box = allocBox(fi_, kind, style);
    setBoxChildren(fi_, box, nc, ng);
    int32_t ic = 0, ig = 0, w = 0, h = 0;
    for (const Part &p : parts) {
      BoxSlot *slot = p.glyph ? &box->glyphs[ig++] : &box->children[ic++];
      slot->dx = p.dx;
      slot->dy = p.dy;
      slot->box = p.box;
      if (p.box != nullptr) {
        w = std::max(w, p.dx + p.box->width);
        h = std::max(h, p.dy + p.box->height);
        box->style |= p.box->style & kStyleBreakBits;
      }
    }
    box->width = w;
    box->height = h;
    box->ascent = 0;
    box->dag = dag;
    return box;
  }
  // A row of parts side by side from x = 0 (a null box takes no room).
  Box *Row(int32_t kind, std::initializer_list<std::pair<Box *, bool>> items, uint32_t style = 0, DAG dag = nullptr) {
    int32_t nc = 0, ng = 0;
    for (const auto &it : items) (it.second ? ng : nc)++;
    Box *box = allocBox(fi_, kind, style);
    setBoxChildren(fi_, box, nc, ng);
    int32_t ic = 0, ig = 0, x = 0, h = 0;
    for (const auto &it : items) {
      BoxSlot *slot = it.second ? &box->glyphs[ig++] : &box->children[ic++];
      slot->dx = x;
      slot->box = it.first;
      if (it.first != nullptr) {
        x += it.first->width;
        h = std::max(h, it.first->height);
        box->style |= it.first->style & kStyleBreakBits;
      }
    }
    box->width = x;
    box->height = h;
    box->ascent = 0;
    box->dag = dag;
    return box;
  }

  void SetRoot(Box *box) {
    root_->dx = root_->dy = 0;
    root_->box = box;
  }
  BoxSlot *Root() { return root_; }

  int Break() { return LineBreak(fi_); }
  const OutputLine &Line(int i) { return *table_->lines[i]; }
  int Count() { return table_->lineCount; }

 private:
  FmtInfo *fi_;
  LineTable *table_;
  BoxSlot *root_;
};

inline std::pair<Box *, bool> C(Box *b) { return {b, false}; }
inline std::pair<Box *, bool> G(Box *b) { return {b, true}; }

}  // namespace typeset_test
