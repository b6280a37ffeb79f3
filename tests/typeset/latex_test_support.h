// What the LaTeX tests share: the output collected as a string, hand-built
// box trees written by the LaTeX writers (on the character device, one unit
// a character, so that the visible ranges can be read off the texts), and
// the table of writer cases, which the writers' test compares byte for byte
// and the pdflatex test compiles.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "typeset/latex_internal.h"
#include "typeset/typeset.h"

namespace latex_test {

// Characters as written; a stop answer after stopAfter calls.
struct Sink {
  std::string text;
  int stopAfter = -1;
  int calls = 0;
};
inline int SinkChar(void *data, int c) {
  auto *s = static_cast<Sink *>(data);
  s->calls++;
  if (s->stopAfter >= 0 && s->calls > s->stopAfter) return 1;
  s->text.push_back(char(c));
  return 0;
}

struct Part {
  Box *box;
  int32_t dx;
};

// One output line of a hand-made line table.
struct LineSpec {
  Box *root;
  int32_t left, right;
  int16_t level = 0;
  int32_t dx = 0;  // of the line's root slot in its parent
};

class Hand {
 public:
  Hand() {
    fi_ = newFmtInfo(nullptr);
    XPPCharDevice.beginFormat(fi_, nullptr);
  }
  ~Hand() {
    XPPCharDevice.releaseGlyphCache(fi_);
    deleteFmtInfo(fi_);
  }
  Hand(const Hand &) = delete;
  Hand &operator=(const Hand &) = delete;

  FmtInfo *fi() { return fi_; }

  // A text leaf, one unit a character.
  Box *Text(const char *text, uint16_t fontClass = 1, int32_t kind = NAME, uint32_t style = 0) {
    Box *box = allocBox(fi_, kind, style);
    box->text = fmtStrdup(fi_, text);
    box->fontClass = fontClass;
    box->width = int32_t(strlen(text));
    box->height = 1;
    box->ascent = 1;
    return box;
  }
  // A token glyph as wide as its token text (shared per kind, as devices keep them).
  Box *Glyph(int32_t kind) { return fi_->device->getGlyphBox(fi_, kind, 0); }
  // A shape or any glyph kind of its own, with the extent given.
  Box *Shape(int32_t kind, int32_t width, int32_t height, int32_t aux = 0) {
    Box *box = allocBox(fi_, kind, 0);
    box->width = width;
    box->height = height;
    box->ascent = height / 2;
    box->aux = aux;
    return box;
  }
  Box *Composite(int32_t kind, std::initializer_list<Part> children, std::initializer_list<Part> glyphs = {},
                 uint32_t style = 0) {
    Box *box = allocBox(fi_, kind, style);
    setBoxChildren(fi_, box, int32_t(children.size()), int32_t(glyphs.size()));
    int32_t width = 0, i = 0;
    for (const Part &p : children) Place(&box->children[i++], p, &width);
    i = 0;
    for (const Part &p : glyphs) Place(&box->glyphs[i++], p, &width);
    box->width = width;
    box->height = 1;
    box->ascent = 1;
    return box;
  }
  // Makes two delimiter slots of a box point at each other.
  static void Partners(BoxSlot *a, BoxSlot *b) {
    a->box->partner = b;
    b->box->partner = a;
  }

  // What one writer writes with the visible range given.
  std::string Emit(const std::function<void(LatexOutput *)> &writer, int inLine, int32_t left = 0,
                   int32_t right = INT32_MAX) {
    Sink sink;
    LatexOutput out{};
    out.writeChar = SinkChar;
    out.data = &sink;
    out.inLine = uint8_t(inLine);
    out.visibleLeft = left;
    out.visibleRight = right;
    out.fmt = fi_;
    fi_->deviceState = &out;
    writer(&out);
    fi_->deviceState = nullptr;
    return sink.text;
  }
  std::string EmitBox(Box *box, int inLine, int32_t left = 0, int32_t right = INT32_MAX) {
    BoxSlot slot{0, 0, nullptr, box};
    return Emit([&](LatexOutput *out) { latexEmitBox(out, &slot, 0); }, inLine, left, right);
  }

  // The top-level writers over a line table of the lines; *code receives
  // the result.
  std::string Lines(const std::vector<LineSpec> &lines, int inLine, int *code = nullptr, int stopAfter = -1) {
    LineTable *table = static_cast<LineTable *>(allocBytes(&fi_->boxArea, sizeof(LineTable)));
    table->lineCount = int32_t(lines.size());
    table->lines = static_cast<OutputLine **>(allocBytes(&fi_->boxArea, int64_t(lines.size() * sizeof(OutputLine *))));
    table->rootSlot = allocSlots(fi_, 1);
    table->rootSlot->box = lines.empty() ? nullptr : lines[0].root;
    table->rootSlot->dx = lines.empty() ? 0 : lines[0].dx;
    for (size_t k = 0; k < lines.size(); k++) {
      OutputLine *line = allocLineRecord(fi_);
      line->rootSlot = allocSlots(fi_, 1);
      line->rootSlot->box = lines[k].root;
      line->rootSlot->dx = lines[k].dx;
      line->left = lines[k].left;
      line->right = lines[k].right;
      line->level = lines[k].level;
      line->lineNo = int16_t(k);
      table->lines[k] = line;
    }
    fi_->lineTable = table;
    Sink sink;
    sink.stopAfter = stopAfter;
    TypesetLock lock;
    int rc = LatexWriteLines(fi_, inLine, SinkChar, &sink);
    if (code != nullptr) *code = rc;
    return sink.text;
  }
  std::string Whole(Box *root, int inLine) { return Lines({{root, 0, root->width}}, inLine); }

 private:
  static void Place(BoxSlot *slot, const Part &p, int32_t *width) {
    slot->box = p.box;
    slot->dx = p.dx;
    slot->dy = 0;
    if (p.box != nullptr) *width = std::max(*width, p.dx + p.box->width);
  }

  FmtInfo *fi_;
};

// One writer case: what run writes in the mode given is expected (in the
// case's own mode); framed cases write their own "$" or "\[". A fragment
// that LaTeX cannot read alone (a delimiter whose partner is written by no
// one, a bar lowering the box that would follow it) is not compiled.
struct WriterCase {
  const char *name;
  int inLine;
  bool framed;
  std::string (*run)(Hand &h, int inLine);
  std::string expected;
  bool standalone = true;
};

// x + y as a sum of two one-letter names and a " + " glyph.
inline Box *SumXY(Hand &h) {
  return h.Composite(SUM, {{h.Text("x"), 0}, {h.Text("y"), 4}}, {{h.Glyph(GLYPH_PLUS), 1}});
}
// a/b as a fraction: numerator and denominator both at 0, the rule between.
inline Box *FractionAB(Hand &h) {
  return h.Composite(PROD, {{h.Text("a"), 0}, {h.Text("b"), 0}}, {{h.Shape(SHAPE_RULE, 1, 0), 0}});
}
// [abcdef] with stretched brackets of height 4 that are partners.
inline Box *BracketedText(Hand &h) {
  Box *box = h.Composite(BOX_PARENS, {{h.Text("abcdef"), 1}},
                         {{h.Shape(SHAPE_LBRACKET, 1, 4), 0}, {h.Shape(SHAPE_RBRACKET, 1, 4), 7}});
  Hand::Partners(&box->glyphs[0], &box->glyphs[1]);
  return box;
}
// A 2 x 2 matrix in brackets; the cell at (1, 0) is given.
inline Box *Matrix2x2(Hand &h, Box *cell10) {
  Box *r0 = h.Composite(BOX_ROW, {{h.Text("1", 0, INTPOS), 0}, {h.Text("2", 0, INTPOS), 2}});
  Box *r1 = h.Composite(BOX_ROW, {{cell10, 0}, {h.Text("4", 0, INTPOS), 2}});
  return h.Composite(BOX_MATRIX, {{r0, 1}, {r1, 1}},
                     {{h.Shape(SHAPE_LBRACKET, 1, 2), 0}, {h.Shape(SHAPE_RBRACKET, 1, 2), 4}}, kStyleOverflowMark);
}

inline const std::vector<WriterCase> &WriterCases() {
  static const std::vector<WriterCase> cases = {
      {"sum in-line", 1, true, [](Hand &h, int m) { return h.Whole(SumXY(h), m); }, "$x + y$"},
      {"sum displayed", 0, true, [](Hand &h, int m) { return h.Whole(SumXY(h), m); }, "\\[\nx + y\n\\]\n"},
      {"fraction displayed at top level", 0, true, [](Hand &h, int m) { return h.Whole(FractionAB(h), m); },
       "\\[\n{\\displaystyle \\frac {a}{b}} \n\\]\n"},
      {"fraction in-line", 1, true, [](Hand &h, int m) { return h.Whole(FractionAB(h), m); }, "$\\frac {a}{b}$"},
      {"fraction in an exponent", 0, false,
       [](Hand &h, int m) {
         return h.EmitBox(h.Composite(POWER, {{h.Text("x"), 0}, {FractionAB(h), 1}}), m);
       },
       "x^{\\frac {a}{b}}"},
      {"fraction whose numerator has a gap", 1, false,
       [](Hand &h, int m) {
         Box *f = h.Composite(PROD, {{h.Text("a"), 0}, {h.Text("b"), 2}, {h.Text("c"), 1}},
                              {{h.Shape(SHAPE_RULE, 3, 0), 0}});
         return h.EmitBox(f, m);
       },
       "\\frac {a\\,b}{c}"},
      {"three displayed lines", 0, true,
       [](Hand &h, int m) {
         Box *row = h.Composite(SUM, {{h.Text("a"), 0}, {h.Text("b"), 4}, {h.Text("c"), 8}},
                                {{h.Glyph(GLYPH_PLUS), 1}, {h.Glyph(GLYPH_MINUS), 5}});
         return h.Lines({{row, 0, 4}, {row, 4, 8, 2}, {row, 8, 9, 1}}, m);
       },
       "\\kovramultiline{\na +  \\\\\n\\kovraIndent{2} b -  \\\\\n\\kovraIndent{1} c }\n"},
      {"a continuation line at level 0 has no indent", 0, true,
       [](Hand &h, int m) {
         Box *row = h.Composite(SUM, {{h.Text("a"), 0}, {h.Text("b"), 4}}, {{h.Glyph(GLYPH_PLUS), 1}});
         return h.Lines({{row, 0, 4, 3}, {row, 4, 5, 0}}, m);
       },
       "\\kovramultiline{\na +  \\\\\nb }\n"},
      {"a line that begins with a bracket is kept from the row end before it", 0, true,
       [](Hand &h, int m) {
         Box *list = h.Composite(LIST, {{h.Text("b"), 1}}, {{h.Glyph(GLYPH_LBRACKET), 0}, {h.Glyph(GLYPH_RBRACKET), 2}});
         Box *row = h.Composite(PROD, {{h.Text("a"), 0}, {list, 1}});
         return h.Lines({{row, 0, 1}, {row, 1, 4}, {row, 1, 4, 1}}, m);
       },
       "\\kovramultiline{\na \\\\\n{}[b] \\\\\n\\kovraIndent{1} [b] }\n"},
      {"a line whose root is a text leaf is written as its piece", 0, true,
       [](Hand &h, int m) {
         Box *s = h.Text("abcdef", 19, STRING);
         return h.Lines({{s, 0, 3}, {s, 3, 6, 1}}, m);
       },
       "\\kovramultiline{\n\\mbox{abc$\\backslash$} \\\\\n\\kovraIndent{1} \\mbox{def} }\n"},
      {"broken sum: a line that starts with a minus sign", 1, false,
       [](Hand &h, int m) {
         Box *row = h.Composite(SUM, {{h.Text("a"), 0}, {h.Text("b"), 4}, {h.Text("c"), 8}},
                                {{h.Glyph(GLYPH_PLUS), 1}, {h.Glyph(GLYPH_MINUS), 5}});
         return h.EmitBox(row, m, 5, 9);
       },
       "\\mbox{} - c"},
      {"broken sum: a line that starts with a term", 1, false,
       [](Hand &h, int m) {
         Box *row = h.Composite(SUM, {{h.Text("a"), 0}, {h.Text("b"), 4}, {h.Text("c"), 8}},
                                {{h.Glyph(GLYPH_PLUS), 1}, {h.Glyph(GLYPH_MINUS), 5}});
         return h.EmitBox(row, m, 4, 9);
       },
       "b - c"},
      {"a leading minus is the sum's own first glyph", 1, false,
       [](Hand &h, int m) {
         return h.EmitBox(h.Composite(SUM, {{h.Text("a"), 3}}, {{h.Glyph(GLYPH_MINUS), 0}}), m);
       },
       " - a"},
      {"a minus that starts a product's line gets nothing", 1, false,
       [](Hand &h, int m) {
         Box *row = h.Composite(PROD, {{h.Text("a"), 0}, {h.Text("c"), 4}}, {{h.Glyph(GLYPH_MINUS), 1}});
         return h.EmitBox(row, m, 1, 5);
       },
       " - c"},
      {"bracket pair split: first line", 1, false,
       [](Hand &h, int m) { return h.EmitBox(BracketedText(h), m, 0, 4); },
       " \\left[ {\\vrule height1.00em width0em depth1.00em} \\right. \\! \n \\! \\mathit{abc\\backslash }"},
      {"bracket pair split: second line", 1, false,
       [](Hand &h, int m) { return h.EmitBox(BracketedText(h), m, 4, 8); },
       "\\mathit{def} \\! \\! \\left. {\\vrule \nheight1.00em width0em depth1.00em} \\right] "},
      {"bracket pair on one line", 1, false, [](Hand &h, int m) { return h.EmitBox(BracketedText(h), m); },
       " \\left[  \\! \\mathit{abcdef} \\!  \\right] "},
      {"a delimiter without a partner gets a strut", 1, false,
       [](Hand &h, int m) { return h.EmitBox(h.Shape(SHAPE_LPAREN, 1, 3), m); },
       " \\left( {\\vrule height0.75em width0em depth0.75em} \\right. \\! \n \\! "},
      {"a delimiter whose partner slot is empty gets none", 1, false,
       [](Hand &h, int m) {
         Box *box = h.Composite(BOX_PARENS, {}, {{h.Shape(SHAPE_LBAR, 1, 2), 0}, {nullptr, 1}});
         box->glyphs[0].box->partner = &box->glyphs[1];
         return h.EmitBox(box, m);
       },
       " \\left|  \\! ", false},
      {"closing delimiters", 1, false,
       [](Hand &h, int m) {
         Box *box = h.Composite(BOX_PARENS, {},
                                {{h.Shape(SHAPE_LBRACE, 1, 2), 0}, {h.Shape(SHAPE_RBRACE, 1, 2), 1},
                                 {h.Shape(SHAPE_LPAREN, 1, 2), 2}, {h.Shape(SHAPE_RPAREN, 1, 2), 3},
                                 {h.Shape(SHAPE_LBAR, 1, 2), 4}, {h.Shape(SHAPE_RBAR, 1, 2), 5}});
         for (int i = 0; i < 6; i += 2) Hand::Partners(&box->glyphs[i], &box->glyphs[i + 1]);
         return h.EmitBox(box, m);
       },
       " \\left\\{  \\!  \\!  \\right\\}  \\left(  \\!  \\!  \\right)  \\left|  \\! \n \\!  \\right| "},
      {"a stretched slash is opened against an invisible delimiter", 1, false,
       [](Hand &h, int m) { return h.EmitBox(h.Shape(SHAPE_SLASH, 2, 2), m); },
       " \\left/ {\\vrule height0.50em width0em depth0.50em} \\right. \\! \n \\! "},
      {"2 x 2 matrix of integers in brackets", 1, false,
       [](Hand &h, int m) { return h.EmitBox(Matrix2x2(h, h.Text("3", 0, INTPOS)), m); },
       " \\left[ \n{\\begin{array}{rr}\n1 & 2 \\\\\n3 & 4\n\\end{array}}\n \\right] "},
      {"a matrix row that begins with a bracket", 1, false,
       [](Hand &h, int m) {
         Box *list = h.Composite(LIST, {{h.Text("b"), 1}}, {{h.Glyph(GLYPH_LBRACKET), 0}, {h.Glyph(GLYPH_RBRACKET), 2}});
         return h.EmitBox(Matrix2x2(h, list), m);
       },
       " \\left[ \n{\\begin{array}{cr}\n1 & 2 \\\\\n{}[b] & 4\n\\end{array}}\n \\right] "},
      {"a column that is not all integers is centred", 1, false,
       [](Hand &h, int m) { return h.EmitBox(Matrix2x2(h, h.Text("x")), m); },
       " \\left[ \n{\\begin{array}{cr}\n1 & 2 \\\\\nx & 4\n\\end{array}}\n \\right] "},
      {"a displayed row with a fraction is spaced out", 0, false,
       [](Hand &h, int m) { return h.EmitBox(Matrix2x2(h, FractionAB(h)), m); },
       " \\left[ \n{\\begin{array}{cr}\n1 & 2 \\\\\n{\\displaystyle \\frac {a}{b}} "
       " & 4\n\\end{array}}\n \\right] "},
      {"the row before a displayed fraction is not", 0, false,
       [](Hand &h, int m) {
         Box *r0 = h.Composite(BOX_ROW, {{FractionAB(h), 0}});
         Box *r1 = h.Composite(BOX_ROW, {{h.Text("1", 0, INTPOS), 0}});
         Box *r2 = h.Composite(BOX_ROW, {{h.Text("2", 0, INTPOS), 0}});
         return h.EmitBox(h.Composite(BOX_MATRIX, {{r0, 0}, {r1, 0}, {r2, 0}}, {}, kStyleOverflowMark), m);
       },
       "%\n{\\begin{array}{c}\n{\\displaystyle \\frac {a}{b}}  \\\\ [2ex]\n1 \\\\\n2\n\\end{array}}\n"},
      {"a matrix whose rows have glyphs has one centred column", 1, false,
       [](Hand &h, int m) {
         Box *r0 = h.Composite(BOX_ROW, {{h.Text("a"), 0}, {h.Text("b"), 4}}, {{h.Glyph(GLYPH_PLUS), 1}});
         return h.EmitBox(h.Composite(BOX_MATRIX, {{r0, 0}}, {}, kStyleOverflowMark), m);
       },
       "%\n{\\begin{array}{c}\na + b\n\\end{array}}\n"},
      {"a matrix without the overflow mark is a composite", 1, false,
       [](Hand &h, int m) {
         Box *r0 = h.Composite(BOX_ROW, {{h.Text("a"), 0}, {h.Text("b"), 2}});
         return h.EmitBox(h.Composite(BOX_MATRIX, {{r0, 0}}), m);
       },
       "a\\,b"},
      {"indexed name", 1, false,
       [](Hand &h, int m) {
         return h.EmitBox(h.Composite(TABLEREF, {{h.Text("x"), 0}, {h.Text("1", 0, INTPOS), 1}}), m);
       },
       "{x_{1}}"},
      {"an index whose name is on the line before", 1, false,
       [](Hand &h, int m) {
         return h.EmitBox(h.Composite(TABLEREF, {{h.Text("x"), 0}, {h.Text("1", 0, INTPOS), 1}}), m, 1, 2);
       },
       "{\\mbox{}_{1}}"},
      {"a name with an empty index slot", 1, false,
       [](Hand &h, int m) { return h.EmitBox(h.Composite(TABLEREF, {{h.Text("x"), 0}, {nullptr, 1}}), m); }, "{x}"},
      {"a matrix whose rows differ in length: the first row counts the columns", 1, false,
       [](Hand &h, int m) {
         Box *r0 = h.Composite(BOX_ROW, {{h.Text("1", 0, INTPOS), 0}, {h.Text("2", 0, INTPOS), 2},
                                         {h.Text("3", 0, INTPOS), 4}});
         Box *r1 = h.Composite(BOX_ROW, {{h.Text("4", 0, INTPOS), 0}, {h.Text("5", 0, INTPOS), 2}});
         return h.EmitBox(h.Composite(BOX_MATRIX, {{r0, 0}, {r1, 0}}, {}, kStyleOverflowMark), m);
       },
       "%\n{\\begin{array}{rrc}\n1 & 2 & 3 \\\\\n4 & 5\n\\end{array}}\n"},
      {"an index without a name", 1, false,
       [](Hand &h, int m) {
         return h.EmitBox(h.Composite(TABLEREF, {{nullptr, 0}, {h.Text("1", 0, INTPOS), 1}}), m);
       },
       "{_{1}}"},
      {"a power", 1, false,
       [](Hand &h, int m) {
         return h.EmitBox(h.Composite(POWER, {{h.Text("x"), 0}, {h.Text("2", 0, INTPOS), 1}}), m);
       },
       "x^{2}"},
      {"a power whose exponent is on the next line", 1, false,
       [](Hand &h, int m) {
         return h.EmitBox(h.Composite(POWER, {{h.Text("x"), 0}, {h.Text("2", 0, INTPOS), 1}}), m, 0, 1);
       },
       "x"},
      {"a power whose base is on the line before", 1, false,
       [](Hand &h, int m) {
         return h.EmitBox(h.Composite(POWER, {{h.Text("x"), 0}, {h.Text("2", 0, INTPOS), 1}}), m, 1, 2);
       },
       "^{2}"},
      {"square root", 1, false,
       [](Hand &h, int m) { return h.EmitBox(h.Composite(BOX_SQRT, {{h.Text("x"), 1}}), m); }, "\\sqrt{x}"},
      {"a power with a radical sign is a root", 1, false,
       [](Hand &h, int m) {
         return h.EmitBox(h.Composite(POWER, {{h.Text("y"), 1}}, {{h.Shape(SHAPE_RADICAL, 1, 1), 0}}), m);
       },
       "\\sqrt{y}"},
      {"repeated composition", 1, false,
       [](Hand &h, int m) {
         return h.EmitBox(h.Composite(BOX_REPEAT_COMPOSE, {{h.Text("f"), 0}, {h.Text("3", 0, INTPOS), 1}}), m);
       },
       "f^{3}"},
      {"exp", 0, false,
       [](Hand &h, int m) {
         return h.EmitBox(h.Composite(BOX_EXP, {{FractionAB(h), 1}}, {{h.Text("e", 3, BOX_TEXT), 0}}), m);
       },
       "e^{\\frac {a}{b}}"},
      {"exp with its exponent on the next line", 1, false,
       [](Hand &h, int m) {
         return h.EmitBox(h.Composite(BOX_EXP, {{h.Text("x"), 1}}, {{h.Text("e", 3, BOX_TEXT), 0}}), m, 0, 1);
       },
       "e"},
      {"derivative", 1, false,
       [](Hand &h, int m) {
         return h.EmitBox(h.Composite(BOX_DIFF, {{h.Text("f"), 0}, {h.Text("x"), 1}, {h.Text("y"), 3}},
                                      {{h.Shape(SHAPE_RULE, 4, 0), 0}, {h.Glyph(GLYPH_D), 0}, {h.Glyph(GLYPH_D), 2}}),
                          m);
       },
       "{\\frac {f}{\\partial x\\,\\partial y}}"},
      {"piecewise", 1, false,
       [](Hand &h, int m) {
         Box *r0 = h.Composite(BOX_ROW, {{h.Text("1", 0, INTPOS), 0}, {h.Text("x"), 2}});
         Box *r1 = h.Composite(BOX_ROW, {{h.Text("2", 0, INTPOS), 0}, {h.Text("otherwise", 19, STRING), 2}});
         return h.EmitBox(h.Composite(BOX_PIECEWISE, {{r0, 1}, {r1, 1}}), m);
       },
       "\\cases{1&$x$\\cr 2&$\\mbox{otherwise}$\\cr }"},
      {"piecewise rows are written at their own offsets", 1, false,
       [](Hand &h, int m) {
         Box *row = h.Composite(BOX_ROW, {{BracketedText(h), 0}, {h.Text("x"), 9}});
         return h.EmitBox(h.Composite(BOX_PIECEWISE, {{row, 1}}), m, 0, 11);
       },
       "\\cases{ \\left[  \\! \\mathit{abcdef} \\!  \\right] &$x$\\cr }"},
      {"conjugate", 1, false,
       [](Hand &h, int m) { return h.EmitBox(h.Composite(BOX_CONJUGATE, {{h.Text("z"), 0}}), m); },
       "\\overline{z}"},
      {"evaluation bar", 1, false,
       [](Hand &h, int m) {
         Box *point = h.Composite(BOX_ROW, {{h.Text("x"), 0}, {h.Text("1", 0, INTPOS), 4}}, {{h.Glyph(GLYPH_EQUALS), 1}});
         return h.EmitBox(h.Composite(BOX_EVAL, {{h.Text("f"), 0}, {point, 2}}, {{h.Shape(SHAPE_EVALBAR, 1, 3, 1250), 1}}),
                          m);
       },
       "{f\\vrule \\lower 12pt \\hbox{$\\displaystyle \\, x=1$}}"},
      {"evaluation bar raised", 1, false,
       [](Hand &h, int m) { return h.EmitBox(h.Shape(SHAPE_EVALBAR, 1, 3, -250), m); }, "\\vrule \\lower -2pt ", false},
      {"sum with both bounds, displayed", 0, false,
       [](Hand &h, int m) {
         Box *from = h.Composite(BOX_ROW, {{h.Text("i"), 0}, {h.Text("1", 0, INTPOS), 4}}, {{h.Glyph(GLYPH_EQUALS), 1}});
         return h.EmitBox(h.Composite(BOX_SUM, {{from, 0}, {h.Text("n"), 0}}, {{h.Shape(SHAPE_SUM, 3, 3), 0}}), m);
       },
       "{\\displaystyle \\sum _{i=1}^{n}} "},
      {"sum with both bounds, in-line", 1, false,
       [](Hand &h, int m) {
         return h.EmitBox(h.Composite(BOX_SUM, {{h.Text("i"), 0}, {h.Text("n"), 0}}, {{h.Shape(SHAPE_SUM, 3, 3), 0}}), m);
       },
       "\\sum _{i}^{n}"},
      {"product with a lower bound", 1, false,
       [](Hand &h, int m) {
         return h.EmitBox(h.Composite(BOX_PRODUCT, {{h.Text("k"), 0}}, {{h.Shape(SHAPE_PRODUCT, 3, 3), 0}}), m);
       },
       "\\prod _{k}"},
      {"indefinite integral, displayed, with its integrand", 0, false,
       [](Hand &h, int m) {
         Box *sign = h.Composite(BOX_INTEGRAL, {}, {{h.Shape(SHAPE_INTEGRAL, 2, 3), 0}});
         Box *row = h.Composite(BOX_OPERATOR_CALL, {{sign, 0}, {h.Text("f"), 2}, {h.Text("x"), 4}},
                                {{h.Text("d", 1, BOX_TEXT), 3}});
         return h.EmitBox(row, m);
       },
       "{\\displaystyle \\int } fdx"},
      {"definite integral inside an exponent has no frame", 0, false,
       [](Hand &h, int m) {
         Box *sign = h.Composite(BOX_INTEGRAL, {{h.Text("0", 0, INTPOS), 0}, {h.Text("1", 0, INTPOS), 1}},
                                 {{h.Shape(SHAPE_INTEGRAL, 2, 3), 0}});
         return h.EmitBox(h.Composite(POWER, {{h.Text("x"), 0}, {sign, 1}}), m);
       },
       "x^{\\int _{0}^{1}}"},
      {"limit with a direction", 0, false,
       [](Hand &h, int m) {
         return h.EmitBox(h.Composite(BOX_LIMIT, {{h.Text("x"), 0}, {h.Text("0", 0, INTPOS), 3}},
                                      {{h.Text("lim", 0, BOX_TEXT), 0}, {h.Glyph(GLYPH_ARROW), 1},
                                       {h.Glyph(GLYPH_POS), 4}}),
                          m);
       },
       "{\\displaystyle \\lim _{x\\rightarrow 0 + }} "},
      {"limit without a direction", 1, false,
       [](Hand &h, int m) {
         return h.EmitBox(h.Composite(BOX_LIMIT, {{h.Text("x"), 0}, {h.Text("a"), 3}},
                                      {{h.Text("lim", 0, BOX_TEXT), 0}, {h.Glyph(GLYPH_ARROW), 1}}),
                          m);
       },
       "\\lim _{x\\rightarrow a}"},
      {"items that do not touch get a thin space", 1, false,
       [](Hand &h, int m) {
         return h.EmitBox(h.Composite(PROD, {{h.Text("2", 0, INTPOS), 0}, {h.Text("x"), 2}, {h.Text("y"), 3}}), m);
       },
       "2\\,xy"},
      {"a composite stops at the range's right end and skips what lies left of it", 1, false,
       [](Hand &h, int m) {
         Box *row = h.Composite(PROD, {{h.Text("a"), 0}, {h.Text("b"), 2}, {h.Text("c"), 4}, {h.Text("d"), 6}});
         return h.EmitBox(row, m, 2, 5);
       },
       "b\\,c"},
      {"a text cut on both sides", 1, false,
       [](Hand &h, int m) { return h.EmitBox(h.Composite(PROD, {{h.Text("abcdefgh", 0), 0}}), m, 2, 5); },
       "\\mathrm{cde\\backslash }"},
      {"a piece of a number is escaped and has no wrapper", 1, false,
       [](Hand &h, int m) { return h.EmitBox(h.Composite(PROD, {{h.Text("123456", 0, INTPOS), 0}}), m, 0, 3); },
       "123\\backslash "},
      {"a piece of a one-letter italic name is grouped", 1, false,
       [](Hand &h, int m) {
         Box *x = h.Text("x");
         x->width = 4;  // wider than the range, so shown in part only
         return h.EmitBox(h.Composite(PROD, {{x, 0}}), m, 0, 2);
       },
       "{x}"},
      {"a piece of a Symbol-class name is its raw bytes", 1, false,
       [](Hand &h, int m) { return h.EmitBox(h.Composite(PROD, {{h.Text("ab", 2), 0}}), m, 0, 1); },
       "{a\\backslash }"},
      {"a piece of a local has no wrapper", 1, false,
       [](Hand &h, int m) { return h.EmitBox(h.Composite(PROD, {{h.Text("t_1", 1, LOCAL), 0}}), m, 0, 2); },
       "t\\_\\backslash "},
      {"a piece of a string is in text mode", 1, false,
       [](Hand &h, int m) { return h.EmitBox(h.Composite(PROD, {{h.Text("a b'c", 19, STRING), 0}}), m, 1, 4); },
       "\\mbox{~b'$\\backslash$}"},
      {"a glyph shown in part is written whole", 1, false,
       [](Hand &h, int m) {
         return h.EmitBox(h.Composite(SUM, {{h.Text("a"), 0}, {h.Text("b"), 4}}, {{h.Glyph(GLYPH_PLUS), 1}}), m, 2, 5);
       },
       " + b"},
      {"names by class", 1, false,
       [](Hand &h, int m) {
         Box *row = h.Composite(PROD, {{h.Text("abc"), 0}, {h.Text("sin", 0), 3}, {h.Text("a", 2), 6},
                                       {h.Text("C", 2), 7}, {h.Text("a1", 2), 8}, {h.Text("q_1", 19), 10},
                                       {h.Text("`a b`", 18), 13}, {h.Text("t", 1, PARAM), 18}});
         return h.EmitBox(row, m);
       },
       "\\mathit{abc}\\mathrm{sin}\\alpha {\\rm X} \\alpha 1q\\_1\\mathit{`a\\ b`\n}t"},
      {"strings and names with blanks and underscores", 1, false,
       [](Hand &h, int m) {
         Box *row = h.Composite(PROD, {{h.Text("a b", 19, STRING), 0}, {h.Text("a b"), 3}, {h.Text("a_b"), 6}});
         return h.EmitBox(row, m);
       },
       "\\mbox{a~b}\\mathit{a\\ b}\\mathit{a\\_b}"},
      {"numbers as they are", 1, false,
       [](Hand &h, int m) {
         Box *row = h.Composite(PROD, {{h.Text("-5", 0, INTNEG), 0}, {h.Text("1.5", 0, FLOAT), 2},
                                       {h.Text("2.25", 0, HFLOAT), 5}, {h.Text("12", 0, BOX_TEXT_LEAF_86), 9}});
         return h.EmitBox(row, m);
       },
       "-51.52.2512"},
      {"quotes: back quotes inside, apostrophes at the end", 1, false,
       [](Hand &h, int m) { return h.EmitBox(h.Text("say \"hi\"", 19, STRING), m); },
       "\\mbox{say~``hi''}"},
      {"bytes outside ASCII are spelled out", 1, false,
       [](Hand &h, int m) { return h.EmitBox(h.Text("caf\xC3\xA9\t\x7F", 19, STRING), m); },
       "\\mbox{caf\\char\"C3\\char\"A9\\char\"09\x7F}"},
      {"glyphs", 1, false,
       [](Hand &h, int m) {
         const int32_t kinds[] = {GLYPH_EQUALS, 137, 141, 143, 157, GLYPH_DOLLAR, GLYPH_BAR, 174, GLYPH_D, 200, 228, 230};
         std::string s;
         for (int32_t k : kinds) s += h.EmitBox(h.Glyph(k), m) + "|";
         return s;
       },
       "=|\\neq |\\leq |\\ \\textbf{and}\\ |\\ldots |\\dollar | | | || |\\partial |**| \\ast |\\ \\textbf{union}\\ |"},
      {"keyword glyphs", 1, false,
       [](Hand &h, int m) {
         const int32_t kinds[] = {179, 184, 199, 208, 211, 218, 227};
         std::string s;
         for (int32_t k : kinds) s += h.EmitBox(h.Glyph(k), m) + "|";
         return s;
       },
       "\\textbf{local} |\\textbf{end} |\\textbf{od} |\\textbf{error } |:|:-|\\textbf{end module} |"},
      {"glyphs LaTeX cannot show", 1, false,
       [](Hand &h, int m) {
         const int32_t kinds[] = {205, 206, 207};
         std::string s;
         for (int32_t k : kinds) s += h.EmitBox(h.Glyph(k), m) + "|";
         const int32_t shapes[] = {247, SHAPE_INTEGRAL, SHAPE_RULE, SHAPE_RADICAL, SHAPE_SUM, SHAPE_PRODUCT,
                                   SHAPE_OVERBAR, 265};
         for (int32_t k : shapes) s += h.EmitBox(h.Shape(k, 1, 1), m) + "|";
         return s;
       },
       " ? | ? | ? | ? | ? | ? | ? | ? | ? | ? | ? |"},
      {"a text run is written as a text", 1, false,
       [](Hand &h, int m) { return h.EmitBox(h.Text("mod", 0, BOX_TEXT), m); }, "\\mathrm{mod}"},
      {"a glyph and a child at the same offset: the glyph comes first", 1, false,
       [](Hand &h, int m) {
         return h.EmitBox(h.Composite(LIST, {{h.Text("b"), 0}}, {{h.Glyph(GLYPH_LBRACKET), 0}, {h.Glyph(GLYPH_RBRACKET), 2}}), m);
       },
       "[\\,b\\,]"},
      {"a piece of a text run is wrapped by its class", 1, false,
       [](Hand &h, int m) {
         Box *row = h.Composite(PROD, {{h.Text("mod", 0, BOX_TEXT), 0}, {h.Text("div", 3, BOX_TEXT), 4}});
         return h.EmitBox(row, m, 0, 2) + "|" + h.EmitBox(row, m, 4, 6);
       },
       "\\mathrm{mo\\backslash }|{di\\backslash }"},
      {"a piece of a name in another class is grouped", 1, false,
       [](Hand &h, int m) { return h.EmitBox(h.Composite(PROD, {{h.Text("q_1", 19), 0}}), m, 0, 2); },
       "{q\\_\\backslash }"},
      {"an in-line root away from its slot's origin is written from its left edge", 1, true,
       [](Hand &h, int m) {
         Box *row = h.Composite(PROD, {{h.Text("a"), 0}, {h.Text("b"), 2}});
         return h.Lines({{row, 0, 3, 0, 7}}, m);
       },
       "$a\\,b$"},
      {"displayed lines rooted in slots away from their parents' origins", 0, true,
       [](Hand &h, int m) {
         Box *row = h.Composite(PROD, {{h.Text("a"), 0}, {h.Text("b"), 2}});
         Box *s = h.Text("abcdef", 19, STRING);
         return h.Lines({{row, 0, 1, 0, 7}, {row, 2, 3, 1, 7}, {s, 3, 6, 0, 5}}, m);
       },
       "\\kovramultiline{\na \\\\\n\\kovraIndent{1} b \\\\\n\\mbox{def} }\n"},
  };
  return cases;
}

// The LaTeX of every glyph kind 129..246, row by row as the writers promise
// it: the plain rows, then the keyword rows (their token text in bold, a
// blank after the group; ":" and ":-" bare).
inline std::vector<std::pair<int32_t, std::string>> GlyphRows() {
  std::vector<std::pair<int32_t, std::string>> rows = {
      {129, " + "}, {130, " +\\symbol{126} "}, {131, " - "}, {132, " -\\symbol{126} "}, {133, "("}, {134, ")"},
      {135, "="}, {136, " =\\symbol{126} "}, {137, "\\neq "}, {138, " \\neq\\symbol{126} "}, {139, " < "},
      {140, " <\\symbol{126} "}, {141, "\\leq "}, {142, "\\leq\\symbol{126} "},
      {143, "\\ \\textbf{and}\\ "}, {144, "\\ \\textbf{and}\\symbol{126}\\ "},
      {145, "\\ \\textbf{not}\\ "}, {146, "\\ \\textbf{not}\\symbol{126}\\ "},
      {147, "\\ \\textbf{or}\\ "}, {148, "\\ \\textbf{or}\\symbol{126}\\ "},
      {149, "\\ \\textbf{xor}\\ "}, {150, "\\ \\textbf{xor}\\symbol{126}\\ "},
      {151, "\\ \\textbf{implies}\\ "}, {152, "\\ \\textbf{implies}\\symbol{126}\\ "},
      {153, ", "}, {154, " | "}, {155, " .. "}, {156, " := "}, {157, "\\ldots "}, {158, "/"},
      {159, " /\\symbol{126} "}, {160, "\\{"}, {161, "\\}"}, {162, "["}, {163, "]"}, {164, " - "},
      {165, " -\\symbol{126} "}, {166, " + "}, {167, " +\\symbol{126} "}, {168, ";"}, {169, "\\rightarrow "},
      {170, "\\langle "}, {171, "\\rangle "}, {172, "\\dollar "}, {173, "\\hbox{'}"}, {174, " || "},
      {175, " ||\\symbol{126} "}, {176, "\\hbox{::}"}, {177, " \\hbox{::}\\symbol{126} "}, {178, "\\partial "},
      {200, "**"}, {201, "\\ **\\symbol{126}\\ "}, {202, "**"}, {203, "\\ **\\symbol{126}\\ "}, {204, "\\#"},
      {205, " ? "}, {206, " ? "}, {207, " ? "}, {211, ":"}, {218, ":-"},
      {228, " \\ast "}, {229, " \\ast\\symbol{126} "},
      {230, "\\ \\textbf{union}\\ "}, {231, "\\ \\textbf{intersect}\\ "}, {232, "\\ \\textbf{union}\\ "},
      {233, "\\ \\textbf{union}\\symbol{126}\\ "}, {234, "\\ \\textbf{intersect}\\ "},
      {235, "\\ \\textbf{intersect}\\symbol{126}\\ "}, {236, "\\ \\textbf{subset}\\ "},
      {237, "\\ \\textbf{subset}\\symbol{126}\\ "}, {238, "\\ \\textbf{minus}\\ "},
      {239, "\\ \\textbf{minus}\\symbol{126}\\ "}, {240, "\\ \\textbf{in}\\ "},
      {241, "\\ \\textbf{in}\\symbol{126}\\ "}, {242, "\\ \\textbf{and}\\ "}, {243, "\\ \\textbf{not}\\ "},
      {244, "\\ \\textbf{or}\\ "}, {245, "\\ \\textbf{xor}\\ "}, {246, "\\ \\textbf{implies}\\ "},
  };
  static const char *const keywords[] = {
      "local", "global", "description", "option", "proc", "end", "if", "then", "elif", "else", "fi",  // 179..189
      "if", "for", "in", "from", "by", "to", "while", "do", "until", "od",                            // 190..199
      "error ", "try", "catch", nullptr, "finally", "return ", "break ", "break", "next ", "next",    // 208..217
      nullptr, "module", "export", "use", "end if", "end do", "end proc", "end try", "end use",       // 218..226
      "end module",                                                                                  // 227
  };
  int32_t kind = 179;
  for (const char *text : keywords) {
    if (text != nullptr) rows.push_back({kind, std::string("\\textbf{") + text + "} "});
    kind = kind == 199 ? 208 : kind + 1;
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Every row of the Symbol-font letters: code, LaTeX.
inline const std::vector<std::pair<int, std::string>> &SymbolLetterRows() {
  static const std::vector<std::pair<int, std::string>> rows = {
      {0x43, "{\\rm X}"}, {0x44, "\\Delta"}, {0x46, "\\Phi"}, {0x47, "\\Gamma"}, {0x4A, "\\vartheta"},
      {0x4C, "\\Lambda"}, {0x50, "\\Pi"}, {0x51, "\\Theta"}, {0x52, "P"}, {0xA5, "\\infty"}, {0xB4, "\\ast"},
      {0xB6, "\\partial"}, {0x53, "\\Sigma"}, {0x55, "Y"}, {0x56, "\\varsigma"}, {0x57, "\\Omega"}, {0x58, "\\Xi"},
      {0x59, "\\Psi"}, {0x61, "\\alpha"}, {0x62, "\\beta"}, {0x63, "\\chi"}, {0x64, "\\delta"}, {0xBD, "\\mid"},
      {0xC2, "\\Re"}, {0x65, "\\varepsilon"}, {0x66, "\\phi"}, {0x67, "\\gamma"}, {0x68, "\\eta"}, {0x69, "\\iota"},
      {0x6A, "\\varphi"}, {0x6B, "\\kappa"}, {0x6C, "\\lambda"}, {0x6D, "\\mu"}, {0x6E, "\\nu"}, {0x70, "\\pi"},
      {0x71, "\\theta"}, {0x72, "\\rho"}, {0x73, "\\sigma"}, {0x74, "\\tau"}, {0x75, "\\upsilon"}, {0x76, "\\varpi"},
      {0x77, "\\omega"}, {0x78, "\\xi"}, {0x79, "\\psi"}, {0x7A, "\\zeta"}, {0xC0, "\\aleph"}, {0xC1, "\\Im"},
      {0xC3, "\\wp"},
  };
  return rows;
}

// xppLaTeX of an expression at a page width in points, in one mode.
struct XppCase {
  const char *expression;
  int inLine;
  int width;
  const char *latex;
};

inline const std::vector<XppCase> &XppCases() {
  static const std::vector<XppCase> cases = {
      {"x+y", 1, 432, "$x + y$"},
      {"x+y", 0, 432, "\\[\nx + y\n\\]\n"},
      {"a/b", 0, 432, "\\[\n{\\displaystyle \\frac {a}{b}} \n\\]\n"},
      {"a/b", 1, 432, "$\\frac {a}{b}$"},
      {"x^(a/b)", 0, 432, "\\[\nx^{(\\frac {a}{b})}\n\\]\n"},
      {"alpha+Gamma1", 1, 432, "$\\alpha  + \\Gamma 1$"},
      {"x[1]", 1, 432, "${x_{1}}$"},
      {"sin(x)", 1, 432, "$\\mathrm{sin}(x)$"},
      {"sqrt(x+1)", 1, 432, "$\\sqrt{x + 1}$"},
      {"Int(f(x),x=0..1)", 0, 432, "\\[\n{\\displaystyle \\int _{0}^{1}} \\mathrm{f}(x)\\,dx\n\\]\n"},
      {"\"a b\"", 1, 432, "$\\mbox{``a~b''}$"},
      // three lines and more: each continuation of a broken sum starts with "\mbox{}"
      {"a+b+c+d+e+f+g+h+i", 0, 80,
       "\\kovramultiline{\na + b + c + d + e \\\\\n\\mbox{} + f + g \\\\\n\\mbox{} + h + i }\n"},
      // program text nests: the continuation lines carry their levels
      {"proc(x) local y; y := x; if y > 0 then y^2 else -y end if end proc", 0, 100,
       "\\kovramultiline{\n\\textbf{proc} (x) \\\\\n\\textbf{local} \\,y; \\\\\n\\kovraIndent{1} y := x\\,; \\\\\n"
       "\\kovraIndent{1} \\textbf{if} \\,0 < y\\,\\textbf{then}  \\\\\n\\kovraIndent{2} y^{2} \\\\\n"
       "\\kovraIndent{1} \\textbf{else} \\, - y \\\\\n\\kovraIndent{1} \\textbf{end if}  \\\\\n\\textbf{end proc}  }\n"},
      // in-line: no newline but where a piece would pass column 65
      {"a1+b1+c1+d1+e1+f1+g1+h1+i1+j1+k1+l1", 1, 100,
       "$\\mathit{a1} + \\mathit{b1} + \\mathit{c1} + \\mathit{d1} + \\mathit{\n"
       "e1} + \\mathit{f1} + \\mathit{g1} + \\mathit{h1} + \\mathit{i1} + \n"
       "\\mathit{j1} + \\mathit{k1} + \\mathit{l1}$"},
      // UTF-8 text comes out as its bytes spelled out, a tab too; 127 as it is
      {"\"caf\xC3\xA9\\ttab\x7F\"", 1, 432, "$\\mbox{``caf\\char\"C3\\char\"A9\\char\"09tab\x7F''}$"},
      // a line that starts with a piece past column 65 starts after a comment line
      {"2^400", 0, 700,
       "\\kovramultiline{\n%\n"
       "25822498780869085896559191720030118743297057928292235128306593565406476220168411946296453532801378314359031719\n"
       "\\backslash  \\\\\n72747493376 }\n"},
  };
  return cases;
}

}  // namespace latex_test
