// The linear text of the part of a laid-out expression inside the visual
// selection: boxes wholly inside are printed by the linear printer, boxes cut
// by the rectangle are walked and their visible parts joined with the
// operators the two-dimensional layout had turned into positions.
#include <cstdlib>
#include <cstring>

#include "print/print.h"
#include "typeset/typeset.h"

namespace {

// Characters per chunk of the collector (a 512-byte block with its NUL).
constexpr int kChunkChars = 511;

// What a glyph kind has no linear text for.
constexpr const char *kNoLinearText = " `?` ";

struct Chunk {
  Chunk *next;
  int length;
  char text[kChunkChars + 1];
};

struct Collector {
  Chunk *head = nullptr, *tail = nullptr;
  int64_t total = 0;
  char *error = nullptr;  // set by the linear printer; nothing is added after it
};

// The procedure whose box is being walked, so that names inside it print as
// they do there.
DAG CurrentProcedure = nullptr;

void AddChar(Collector &c, char ch) {
  if (c.error != nullptr) return;
  if (c.tail == nullptr || c.tail->length == kChunkChars) {
    Chunk *chunk = static_cast<Chunk *>(calloc(1, sizeof(Chunk)));
    if (chunk == nullptr) return;
    if (c.tail != nullptr)
      c.tail->next = chunk;
    else
      c.head = chunk;
    c.tail = chunk;
  }
  c.tail->text[c.tail->length++] = ch;
  c.total++;
}

void AddText(Collector &c, const char *text) {
  for (; text != nullptr && *text != 0; text++) AddChar(c, *text);
}

void PrinterChar(void *data, int ch) { AddChar(*static_cast<Collector *>(data), char(ch)); }

void PrinterError(void *data, const char *message) {
  Collector &c = *static_cast<Collector *>(data);
  if (c.error == nullptr) c.error = strdup(message != nullptr ? message : "");
}

// A token text with its surrounding blanks removed.
void AddTrimmed(Collector &c, const char *text) {
  const char *end = text + strlen(text);
  while (*text == ' ') text++;
  while (end > text && end[-1] == ' ') end--;
  for (; text < end; text++) AddChar(c, *text);
}

void AddGlyphText(Collector &c, const Box *box) {
  int32_t k = box->kind;
  const char *token = k > BOX_GLYPH_BASE && k < BOX_FIRST_SHAPE ? XPPTokenTable[k - BOX_GLYPH_BASE].text : nullptr;
  switch (k) {
    case 129: case 131: case 132: case 135: case 137: case 139: case 141: case 155: case 156:
      AddTrimmed(c, token);
      return;
    case 145: case 146:
      AddChar(c, ' ');
      AddText(c, token);
      return;
    case 211: AddText(c, ": "); return;
    case GLYPH_BROKEN_CARET: return;
    case SHAPE_LPAREN: AddText(c, "("); return;
    case SHAPE_RPAREN: AddText(c, ")"); return;
    case SHAPE_LBRACE: AddText(c, "{"); return;
    case SHAPE_RBRACE: AddText(c, "}"); return;
    case SHAPE_LBRACKET: AddText(c, "["); return;
    case SHAPE_RBRACKET: AddText(c, "]"); return;
    case SHAPE_INTEGRAL: AddText(c, "int"); return;
    case SHAPE_RADICAL: AddText(c, "sqrt"); return;
    case BOX_TEXT: AddText(c, box->text); return;
    case SHAPE_SLASH: AddText(c, "/"); return;
    case SHAPE_SUM: AddText(c, " sum "); return;
    case SHAPE_PRODUCT: AddText(c, " prod "); return;
    case SHAPE_LBAR: case SHAPE_RBAR: AddText(c, " abs "); return;
    case SHAPE_OVERBAR: AddText(c, " conjugate "); return;
    default: break;
  }
  bool plain = k == 130 || k == 133 || k == 134 || k == 136 || k == 138 || k == 140 || k == 142 || k == 143 ||
               k == 144 || (k >= 147 && k <= 154) || (k >= 157 && k <= 178) || k == 200 || k == 201 ||
               (k >= 203 && k <= 208) || (k >= 213 && k <= 218) || k == 228 || k == 229;
  bool spaced = (k >= 179 && k <= 199) || k == 209 || k == 210 || k == 212 || k == 219 || (k >= 221 && k <= 227);
  if (plain) {
    AddText(c, token);
  } else if (spaced) {
    AddChar(c, ' ');
    AddText(c, token);
    AddChar(c, ' ');
  } else {
    AddText(c, kNoLinearText);
  }
}

enum Overlap { kOutside, kCut, kInside };

struct Walker {
  FmtInfo *fi;
  Collector &out;
  int32_t rx, ry, rw, rh;

  Overlap OverlapOf(int32_t x, int32_t y, int32_t w, int32_t h) const {
    if (!(x < rx + rw && rx < x + w && y < ry + rh && ry < y + h)) return kOutside;
    if (rx <= x && x + w <= rx + rw && ry <= y && y + h <= ry + rh) return kInside;
    return kCut;
  }
  Overlap OverlapOf(const Box *box, int32_t x, int32_t y) const { return OverlapOf(x, y, box->width, box->height); }
  bool Overlaps(const BoxSlot &slot, int32_t x, int32_t y) const {
    return slot.box != nullptr && OverlapOf(slot.box, x + slot.dx, y + slot.dy) != kOutside;
  }

  void Slot(const BoxSlot &slot, int32_t x, int32_t y) {
    if (slot.box != nullptr) Walk(slot.box, x + slot.dx, y + slot.dy);
  }

  void Walk(Box *box, int32_t x, int32_t y) {
    Overlap where = OverlapOf(box, x, y);
    if (where == kOutside) return;
    DAG saved = CurrentProcedure;
    if (box->kind == PROC || box->kind == MODDEF) CurrentProcedure = box->dag;
    if (where == kInside && !(isCompositeKind(box->kind) && box->dag == nullptr))
      Inside(box);
    else
      Cut(box, x, y);
    CurrentProcedure = saved;
  }

  void Inside(Box *box) {
    if (isTextLeafKind(box->kind) && box->dag == nullptr) {
      AddText(out, box->text);
    } else if (box->dag != nullptr && box->kind <= BOX_GLYPH_BASE) {
      PrintKovra(box->dag, PrinterChar, PrinterError, 0, 0, CurrentProcedure, &out);
    } else {
      AddGlyphText(out, box);
    }
  }

  void Cut(Box *box, int32_t x, int32_t y) {
    int32_t k = box->kind;
    if (isTextLeafKind(k)) {
      AddText(out, box->text);
      return;
    }
    if (k >= BOX_FIRST_SHAPE) return;
    if (k > BOX_GLYPH_BASE) {
      AddGlyphText(out, box);
      return;
    }
    if (k == POWER && PowerCut(box, x, y)) return;
    if ((k == RATIONAL || k == PROD) &&
        (box->glyphCount == 0 || (box->glyphCount == 1 && box->glyphs[0].box != nullptr &&
                                  box->glyphs[0].box->kind == SHAPE_RULE))) {
      QuotientCut(box, x, y);
      return;
    }
    if ((k == LIST || k == BOX_PIECEWISE_VALUES) && box->glyphCount == 0) {
      bool first = true;
      for (int32_t i = 0; i < box->childCount; i++) {
        if (!Overlaps(box->children[i], x, y)) continue;
        if (!first) AddText(out, ", ");
        first = false;
        Slot(box->children[i], x, y);
      }
      return;
    }
    MergedCut(box, x, y);
  }

  bool PowerCut(Box *box, int32_t x, int32_t y) {
    if (box->childCount < 1) return false;
    const BoxSlot &base = box->children[0];
    Slot(base, x, y);
    if (box->childCount > 1 && box->children[1].box != nullptr) {
      const BoxSlot &exponent = box->children[1];
      if (Overlaps(base, x, y) && Overlaps(exponent, x, y)) AddChar(out, '^');
      Slot(exponent, x, y);
    } else if (box->glyphCount == 1 && box->glyphs[0].box != nullptr && box->glyphs[0].box->kind == SHAPE_RADICAL) {
      const BoxSlot &sign = box->glyphs[0];
      if (OverlapOf(x + sign.dx, y + sign.dy, sign.box->extent, sign.box->height) == kInside) AddText(out, "^(1/2)");
    }
    return true;
  }

  // Factors side by side are joined by "*", a factor stacked under the one
  // before it by "/".
  void QuotientCut(Box *box, int32_t x, int32_t y) {
    const BoxSlot *previous = nullptr;
    for (int32_t i = 0; i < box->childCount; i++) {
      const BoxSlot &child = box->children[i];
      if (!Overlaps(child, x, y)) continue;
      if (previous != nullptr) AddChar(out, child.dx < previous->dx + previous->box->width ? '/' : '*');
      previous = &child;
      Slot(child, x, y);
    }
  }

  void MergedCut(Box *box, int32_t x, int32_t y) {
    int32_t c = 0, g = 0;
    bool lastWasOverlappingChild = false;
    while (c < box->childCount || g < box->glyphCount) {
      bool glyph = g < box->glyphCount && (c >= box->childCount || box->glyphs[g].dx <= box->children[c].dx);
      const BoxSlot &item = glyph ? box->glyphs[g++] : box->children[c++];
      if (item.box == nullptr) continue;
      int32_t ix = x + item.dx;
      if (ix >= rx + rw) break;
      if (ix + item.box->width <= rx) continue;
      if (glyph) {
        lastWasOverlappingChild = false;
      } else {
        bool overlaps = Overlaps(item, x, y);
        if (box->kind == SUM && overlaps && lastWasOverlappingChild) AddChar(out, '*');
        lastWasOverlappingChild = overlaps;
      }
      Slot(item, x, y);
    }
  }
};

}  // namespace

char *xpp_render_as_text(FmtInfo *fi) {
  TypesetLock lock;
  if (!lock.held()) return nullptr;
  Collector out;
  CurrentProcedure = nullptr;
  const LineTable *table = fi != nullptr ? fi->lineTable : nullptr;
  if (table != nullptr && table->rootSlot != nullptr && table->rootSlot->box != nullptr) {
    Walker walker{fi, out, fi->selectionX, fi->selectionY, fi->selectionWidth, fi->selectionHeight};
    walker.Walk(table->rootSlot->box, 0, 0);
  }
  CurrentProcedure = nullptr;
  free(out.error);
  char *text = static_cast<char *>(malloc(size_t(out.total) + 1));
  int64_t n = 0;
  for (Chunk *chunk = out.head; chunk != nullptr;) {
    if (text != nullptr) {
      memcpy(text + n, chunk->text, size_t(chunk->length));
      n += chunk->length;
    }
    Chunk *next = chunk->next;
    free(chunk);
    chunk = next;
  }
  if (text != nullptr) text[n] = 0;
  return text;
}
