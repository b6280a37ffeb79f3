// Drawing one output line: the line's root box is walked and every box that
// falls inside the line's visible range is handed to the device's drawing
// operations. A box wholly inside the range is drawn without further range
// tests; a box that straddles an end of the range is walked child by child,
// and only what lies wholly inside is drawn, except text, which the device
// cuts to the range itself.
#include "typeset/typeset.h"

namespace {

bool IsInert(const Box *box) { return (box->style & kStyleInert) != 0; }
bool HasBreak(const Box *box) { return (box->style & kStyleHasBreak) != 0; }

// The broken-power caret overlaps the end of its operand: it shows only
// where the line ends exactly at its right edge, one cell after the operand.
// x is in device columns.
void DrawGlyph(RenderContext *ctx, Box *glyph, int32_t x, int32_t y, int inert) {
  if (glyph->kind == GLYPH_BROKEN_CARET) {
    if (x + ctx->xOffset + glyph->width != ctx->right) return;
    x += glyph->width;
  }
  ctx->fmt->device->drawGlyphBox(ctx, glyph, x, y, inert);
}

void DrawTextPiece(RenderContext *ctx, Box *box, int32_t x, int32_t y, int inert) {
  ctx->fmt->device->drawTextPiece(ctx, box, x, y, inert);
  ctx->piece = nullptr;
}

// A box known to lie inside the range, at device column x.
void DrawWhole(RenderContext *ctx, Box *box, int32_t x, int32_t y, int inert) {
  const XPPDevice *device = ctx->fmt->device;
  if (isTextLeafKind(box->kind)) {
    if (HasBreak(box))
      DrawTextPiece(ctx, box, x + ctx->xOffset, y, inert);
    else
      device->drawTextBox(ctx, box, x, y, inert);
  } else if (isGlyphKind(box->kind)) {
    DrawGlyph(ctx, box, x, y, inert);
  } else {
    for (int32_t i = 0; i < box->glyphCount; i++) {
      BoxSlot &g = box->glyphs[i];
      if (g.box != nullptr) DrawGlyph(ctx, g.box, x + g.dx, y + g.dy, inert | int(IsInert(g.box)));
    }
    for (int32_t i = 0; i < box->childCount; i++) {
      BoxSlot &c = box->children[i];
      if (c.box != nullptr) DrawWhole(ctx, c.box, x + c.dx, y + c.dy, inert | int(IsInert(c.box)));
    }
  }
  if ((box->style & kStyleOverflowMark) != 0 && x + box->width > ctx->fmt->pageWidth)
    device->drawOverflowMark(ctx, y, 3, box->height);
}

bool WhollyInside(const RenderContext *ctx, int32_t x, const Box *box) {
  return x >= ctx->left && x + box->width <= ctx->right;
}

// A box that may straddle an end of the range, at x in the root's coordinates.
void DrawClipped(RenderContext *ctx, Box *box, int32_t x, int32_t y, int inert) {
  inert |= int(IsInert(box));
  if (isTextLeafKind(box->kind)) {
    DrawTextPiece(ctx, box, x, y, inert);
    return;
  }
  if (isGlyphKind(box->kind)) {
    if (WhollyInside(ctx, x, box)) DrawGlyph(ctx, box, x - ctx->xOffset, y, inert);
    return;
  }
  // Children and glyphs come in increasing x: the walks stop past the range.
  for (int32_t i = 0; i < box->childCount; i++) {
    BoxSlot &c = box->children[i];
    if (c.box == nullptr) continue;
    int32_t cx = x + c.dx;
    if (cx >= ctx->right) break;
    if (!WhollyInside(ctx, cx, c.box) || HasBreak(c.box)) {
      if (cx + c.box->width > ctx->left) DrawClipped(ctx, c.box, cx, y + c.dy, inert);
    } else {
      DrawWhole(ctx, c.box, cx - ctx->xOffset, y + c.dy, inert | int(IsInert(c.box)));
    }
  }
  for (int32_t i = 0; i < box->glyphCount; i++) {
    BoxSlot &g = box->glyphs[i];
    if (g.box == nullptr) continue;
    int32_t gx = x + g.dx;
    if (gx > ctx->right) break;
    if (WhollyInside(ctx, gx, g.box)) DrawGlyph(ctx, g.box, gx - ctx->xOffset, y + g.dy, inert | int(IsInert(g.box)));
  }
}

}  // namespace

void InitLineRenderContext(RenderContext *ctx, FmtInfo *fi, OutputLine *line, int32_t indent) {
  ctx->fmt = fi;
  ctx->right = line->right;
  ctx->left = line->left;
  ctx->indent = indent;
  ctx->xOffset = line->left - indent;
  ctx->originX = 0;
  ctx->originY = 0;
  ctx->piece = &line->piece;
}

void RenderUnlocked(RenderContext *ctx, BoxSlot *slot, int32_t x, int32_t y) {
  if (ctx == nullptr || ctx->fmt == nullptr || slot == nullptr || slot->box == nullptr) return;
  Box *box = slot->box;
  if (x < ctx->left || x + box->width > ctx->right) {
    DrawClipped(ctx, box, x, y, 0);
    return;
  }
  DrawWhole(ctx, box, x - ctx->xOffset, y, int(IsInert(box)));
}

void xpp_render(RenderContext *ctx, BoxSlot *slot, int32_t x, int32_t y) {
  TypesetLock lock;
  if (!lock.held()) return;
  RenderUnlocked(ctx, slot, x, y);
}
