// A format record of the character device for layout tests, with measured
// one-row leaves put into its box table for the names a..z (so a layout is
// seen apart from the name layout), and a plain drawing of a box tree into
// rows of text: leaves and token glyphs as their texts, rules as "-", the
// caret of a broken power left out, rows without trailing blanks.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "typeset_test_support.h"

namespace typeset_test {

class LayoutFixture : public ::testing::Test {
 protected:
  void SetUp() override { Open(nullptr); }

  // A fresh format record on the device (null: character cells).
  void Open(const XPPDevice *device) {
    if (fi != nullptr) {
      deleteBoxTab(fi);
      deleteFmtInfo(fi);
    }
    fi = newFmtInfo(device);
    fi->device->beginFormat(fi, nullptr);
    Reset();
  }
  void TearDown() override {
    deleteBoxTab(fi);
    deleteFmtInfo(fi);
    XPPCharDevice.releaseGlyphCache(nullptr);
  }

  // A fresh box table holding only the letter leaves.
  void Reset() {
    if (fi->boxTab != nullptr) deleteBoxTab(fi);
    newBoxTab(fi);
    for (char c = 'a'; c <= 'z'; c++) {
      char text[2] = {c, 0};
      Leaf(Parsed(text), text);
    }
  }

  // The box the dispatcher finds for dag: a one-row leaf showing text.
  void Leaf(DAG dag, const char *text, int32_t kind = 0) {
    if (kind == 0) kind = isTextLeafKind(int32_t(DagType(dag))) ? int32_t(DagType(dag)) : BOX_TEXT;
    Box *b = allocBox(fi, kind, 0);
    b->dag = dag;
    b->text = fmtStrdup(fi, text);
    b->width = int32_t(strlen(text));
    b->height = 1;
    b->ascent = 1;
    boxTabStore(fi, dag, 0, b, MakeClass(0, int32_t(DagType(dag))));
  }

  Box *Layout(DAG dag, ClassWord context = 0) {
    BoxSlot slot{};
    LayoutDag(fi, dag, context, 0, &slot, 0);
    return slot.box;
  }

  std::string Drawn(DAG dag) { return DrawnBox(Layout(dag)); }

  // Whether integers are laid out as text yet.
  bool NumbersLaidOut() {
    Box *b = allocBox(fi, INTPOS, 0);
    LayoutIntegerText(fi, b, ImmediateInt(7), 0, 0);
    return b->width == 1;
  }

  static void Put(std::vector<std::string> &rows, int32_t x, int32_t y, const char *text) {
    if (y < 0 || x < 0) return;
    if (rows.size() <= size_t(y)) rows.resize(size_t(y) + 1);
    std::string &row = rows[size_t(y)];
    size_t n = strlen(text);
    if (row.size() < size_t(x) + n) row.resize(size_t(x) + n, ' ');
    row.replace(size_t(x), n, text);
  }

  static void Draw(std::vector<std::string> &rows, const Box *b, int32_t x, int32_t y) {
    if (b == nullptr) return;
    if (b->kind == SHAPE_RULE) {
      for (int32_t i = 0; i < b->width; i++) Put(rows, x + i, y, "-");
    } else if (b->kind == GLYPH_BROKEN_CARET) {
      return;
    } else if (b->kind > BOX_GLYPH_BASE && b->kind <= GLYPH_LAST) {
      Put(rows, x, y, XPPTokenTable[b->kind - BOX_GLYPH_BASE].text);
    } else if (b->kind == SHAPE_SLASH) {
      for (int32_t r = 0; r < b->height; r++) Put(rows, x + b->width - 1 - r * (b->width - 1) / (b->height > 1 ? b->height - 1 : 1), y + r, "/");
    } else if (b->kind == SHAPE_LPAREN || b->kind == SHAPE_RPAREN) {
      for (int32_t r = 0; r < b->height; r++) Put(rows, x, y + r, b->kind == SHAPE_LPAREN ? "(" : ")");
    } else if (b->kind > GLYPH_LAST && b->kind != BOX_TEXT) {
      return;
    } else if (b->text != nullptr) {
      Put(rows, x, y, b->text);
    } else {
      for (int32_t i = 0; i < b->glyphCount; i++) Draw(rows, b->glyphs[i].box, x + b->glyphs[i].dx, y + b->glyphs[i].dy);
      for (int32_t i = 0; i < b->childCount; i++)
        Draw(rows, b->children[i].box, x + b->children[i].dx, y + b->children[i].dy);
    }
  }

  static std::string DrawnBox(const Box *b) {
    std::vector<std::string> rows;
    Draw(rows, b, 0, 0);
    std::string out;
    for (size_t i = 0; i < rows.size(); i++) {
      std::string row = rows[i];
      while (!row.empty() && row.back() == ' ') row.pop_back();
      if (i > 0) out += '\n';
      out += row;
    }
    return out;
  }

  FmtInfo *fi = nullptr;
};

}  // namespace typeset_test
