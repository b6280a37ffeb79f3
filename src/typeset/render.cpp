// Drawing one output line: the line's root box is walked and every box that
// falls inside the line's visible range is handed to the device's drawing
// operations. A box wholly inside the range is drawn without further range
// tests; a box that straddles an end of the range is walked child by child,
// and only what lies wholly inside is drawn, except text, which the device
// cuts to the range itself.
#include <climits>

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
// Slots a clipped walk scans one by one; above this it starts at the first
// slot that can reach the line (each output line of a long sum is a clipped
// walk of the same box, so a plain scan costs the number of terms per line).
constexpr int32_t kIndexedWalkSlots = 32;

// The running maxima of `value` over the slots, made once per layout.
int32_t *RunningMaxima(FmtInfo *fi, const BoxSlot *slots, int32_t n, bool rightEnds) {
  int32_t *reach = static_cast<int32_t *>(allocBytes(&fi->boxArea, int64_t(n) * int64_t(sizeof(int32_t))));
  if (reach == nullptr) return nullptr;
  int32_t best = INT32_MIN;
  for (int32_t i = 0; i < n; i++) {
    const BoxSlot &s = slots[i];
    if (s.box != nullptr) {
      int32_t v = rightEnds ? s.dx + s.box->width : s.dx;
      if (v > best) best = v;
    }
    reach[i] = best;
  }
  return reach;
}

// The first slot whose running maximum passes `bound` (strictly, or at least
// reaching it): every slot before it lies wholly before the bound.
int32_t FirstReaching(const int32_t *reach, int32_t n, int32_t bound, bool strict) {
  int32_t lo = 0, hi = n;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (strict ? reach[mid] > bound : reach[mid] >= bound)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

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
  // Children wholly left of the range and glyphs starting left of it are
  // skipped by the plain scan; a long box skips them by its running maxima.
  int32_t firstChild = 0, firstGlyph = 0;
  if (box->childCount >= kIndexedWalkSlots) {
    if (box->childReach == nullptr) box->childReach = RunningMaxima(ctx->fmt, box->children, box->childCount, true);
    if (box->childReach != nullptr) firstChild = FirstReaching(box->childReach, box->childCount, ctx->left - x, true);
  }
  if (box->glyphCount >= kIndexedWalkSlots) {
    if (box->glyphReach == nullptr) box->glyphReach = RunningMaxima(ctx->fmt, box->glyphs, box->glyphCount, false);
    if (box->glyphReach != nullptr) firstGlyph = FirstReaching(box->glyphReach, box->glyphCount, ctx->left - x, false);
  }
  for (int32_t i = firstChild; i < box->childCount; i++) {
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
  for (int32_t i = firstGlyph; i < box->glyphCount; i++) {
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
