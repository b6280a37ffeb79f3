// Hand-built box trees on the character device, drawn line by line as
// xppChar draws a layout's lines: for tests of the renderer and the device
// that need no layout.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "typeset/char_device_internal.h"
#include "typeset/typeset.h"

namespace box_tree {

struct Part {
  Box *box;
  int32_t dx, dy;
};

// One visible range of one root box.
struct Line {
  Box *root;
  int32_t left, right;
  int32_t indent = 0;
  int32_t height = -1;  // the root's height unless given
  int32_t rootY = 0, top = 0;
  int16_t inProcedure = 0;
  TextPiece piece{};
  int32_t width = -1;  // right - left unless given (an overflowing line is cut to the page)
};

// Characters and attribute calls in the order the device made them; an
// attribute call shows as <n>.
struct Sink {
  std::string text;
  int stopAfter = -1;  // calls before a callback answers "stop"
  int calls = 0;
};
inline int SinkChar(void *data, int c) {
  auto *s = static_cast<Sink *>(data);
  if (s->stopAfter >= 0 && s->calls++ >= s->stopAfter) return 1;
  s->text.push_back(char(c));
  return 0;
}
inline int SinkAttribute(void *data, int a) {
  auto *s = static_cast<Sink *>(data);
  if (s->stopAfter >= 0 && s->calls++ >= s->stopAfter) return 1;
  s->text += "<" + std::to_string(a) + ">";
  return 0;
}

class BoxTreeTest : public ::testing::Test {
 protected:
  FmtInfo *fi = nullptr;

  void SetUp() override {
    fi = newFmtInfo(nullptr);
    ASSERT_NE(fi, nullptr);
    ASSERT_EQ(XPPCharDevice.beginFormat(fi, nullptr), 0);
  }
  void TearDown() override {
    XPPCharDevice.releaseGlyphCache(fi);
    deleteFmtInfo(fi);
  }

  Box *Text(const char *text, uint16_t fontClass = kFontName, uint32_t style = 0, int32_t kind = 8) {
    Box *box = allocBox(fi, kind, style);
    box->text = fmtStrdup(fi, text);
    box->fontClass = fontClass;
    fi->device->measureText(fi, text, fontClass, 0, box);
    return box;
  }
  Box *Glyph(int kind) { return fi->device->getGlyphBox(fi, kind, 0); }
  Box *Shape(int kind, int32_t height) {
    Box *box = fi->device->getGlyphBox(fi, kind, 0);
    fi->device->sizeStretchBox(fi, box, 0, height);
    return box;
  }
  // A composite whose extent covers its parts.
  Box *Composite(std::initializer_list<Part> children, std::initializer_list<Part> glyphs = {}, int32_t kind = 16,
                 uint32_t style = 0) {
    Box *box = allocBox(fi, kind, style);
    setBoxChildren(fi, box, int32_t(children.size()), int32_t(glyphs.size()));
    int32_t width = 0, height = 0, i = 0;
    auto place = [&](BoxSlot *slots, const Part &p) {
      slots[i].box = p.box;
      slots[i].dx = p.dx;
      slots[i].dy = p.dy;
      if (p.box != nullptr) {
        width = std::max(width, p.dx + p.box->width);
        height = std::max(height, p.dy + p.box->height);
      }
      i++;
    };
    for (const Part &p : children) place(box->children, p);
    i = 0;
    for (const Part &p : glyphs) place(box->glyphs, p);
    box->width = width;
    box->height = height;
    box->ascent = height > 0 ? 1 : 0;
    return box;
  }

  // The lines drawn and sent as xppChar sends them; *code receives the result.
  std::string Draw(std::vector<Line> lines, bool attributes = false, int *code = nullptr, int stopAfter = -1) {
    SetLines(lines);
    Sink sink;
    sink.stopAfter = stopAfter;
    TypesetLock lock;
    int rc = DrawCharLines(fi, SinkChar, attributes ? SinkAttribute : nullptr, attributes, &sink);
    if (code != nullptr) *code = rc;
    return sink.text;
  }
  std::string Draw(const Line &line, bool attributes = false) { return Draw(std::vector<Line>{line}, attributes); }

  // The FmtInfo's line table made of the lines.
  void SetLines(const std::vector<Line> &lines) {
    LineTable *table = static_cast<LineTable *>(allocBytes(&fi->boxArea, sizeof(LineTable)));
    table->lineCount = int32_t(lines.size());
    table->lines = static_cast<OutputLine **>(allocBytes(&fi->boxArea, int64_t(lines.size() * sizeof(OutputLine *))));
    for (size_t k = 0; k < lines.size(); k++) {
      const Line &l = lines[k];
      OutputLine *out = allocLineRecord(fi);
      BoxSlot *slot = allocSlots(fi, 1);
      slot->box = l.root;
      out->rootSlot = slot;
      out->left = l.left;
      out->right = l.right;
      out->width = l.width >= 0 ? l.width : l.right - l.left;
      out->height = l.height >= 0 ? l.height : l.root->height;
      out->indent = l.indent;
      out->rootY = l.rootY;
      out->top = l.top;
      out->inProcedure = l.inProcedure;
      out->piece = l.piece;
      out->lineNo = int16_t(k);
      table->lines[k] = out;
    }
    fi->lineTable = table;
  }
};

}  // namespace box_tree
