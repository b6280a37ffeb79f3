// The character-cell device: every character, glyph and unit of spacing is
// one cell, every box sits at script level 0, and output is rows of text
// (with a parallel row of font-class attributes when a front end wants
// them). Measuring operations here; drawing and xppChar below them.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "typeset/char_device_internal.h"
#include "typeset/typeset.h"

// Room the line breaker keeps at a line's end for the continuation mark.
static constexpr int32_t kCharMarginUnit = 3;

// Token glyph boxes, one per kind, kept across layouts until released.
static Box *CharGlyphCache[kTokenRows];

static int CharBeginFormat(FmtInfo *fi, XPPArgs *args) {
  XPPArgs defaults;
  if (args == nullptr) {
    DefaultXPPArgs(1, &defaults, nullptr);
    args = &defaults;
  }
  copyInXPPArgs(fi, args);
  fi->baseStyle = 0;
  fi->sizeCount = 1;
  fi->marginUnit = kCharMarginUnit;
  int32_t indent = fi->firstIndent > fi->continuationIndent ? fi->firstIndent : fi->continuationIndent;
  fi->radicalLimit = fi->pageWidth - indent - 3;
  return 0;
}

static int CharReleaseGlyphCache(FmtInfo *) {
  for (Box *&box : CharGlyphCache) {
    if (box != nullptr) freeSharedGlyphBox(box);
    box = nullptr;
  }
  return 0;
}

static int32_t CharFontMetric(FmtInfo *, int, int, int code) {
  switch (code) {
    case 0: case 1: case 2: case 3: case 4: case 6: case 10: case 11: return 1;
    default: return 0;
  }
}

static int32_t CharWidth(FmtInfo *, int, int, int) { return 1; }

static int CharMeasureText(FmtInfo *, const char *text, int, int, Box *box) {
  box->width = int32_t(strlen(text));
  box->height = 1;
  box->ascent = 1;
  return 0;
}

static Box *CharGlyphBox(FmtInfo *fi, int kind, int level) {
  if (kind >= BOX_GLYPH_BASE && kind <= GLYPH_LAST) {  // 128, the empty token, included
    Box *&cached = CharGlyphCache[kind - BOX_GLYPH_BASE];
    if (cached == nullptr) {
      Box *box = newSharedGlyphBox(kind, uint32_t(level));
      if (box == nullptr) return nullptr;
      box->width = int32_t(strlen(XPPTokenTable[kind - BOX_GLYPH_BASE].text));
      box->height = 1;
      box->ascent = 1;
      box->extent = 0;
      cached = box;
    }
    return cached;
  }
  Box *box = allocBox(fi, kind, uint32_t(level));
  if (box == nullptr) return nullptr;
  box->width = 1;
  box->height = 0;
  box->ascent = 0;
  return box;
}

static int32_t CharMinStretchHeight(FmtInfo *, int kind, int) {
  switch (kind) {
    case SHAPE_LPAREN: case SHAPE_RPAREN: return 3;
    case SHAPE_LBRACE: case SHAPE_RBRACE: case SHAPE_LBRACKET: case SHAPE_RBRACKET:
    case SHAPE_SLASH: case SHAPE_LBAR: case SHAPE_RBAR: case SHAPE_EVALBAR: return 1;
    case SHAPE_INTEGRAL: case SHAPE_SUM: case SHAPE_PRODUCT: return 5;
    default: return 0;
  }
}

static int32_t CharSizeStretchBox(FmtInfo *fi, Box *box, int, int32_t h) {
  box->extent = h;
  box->height = h;
  box->ascent = h > 0 ? h / 2 + (h % 2) : h / 2;
  switch (box->kind) {
    case SHAPE_INTEGRAL: box->width = 3; break;
    case SHAPE_SLASH:
      if (h == 1) {
        box->width = 1;
      } else {
        box->width = 5;
        box->extent = 3;
        box->height = 3;
        box->ascent = 2;
      }
      break;
    case SHAPE_SUM: box->width = h; break;
    case SHAPE_PRODUCT: box->width = 2 * h; break;
    case SHAPE_LBAR: case SHAPE_RBAR: case SHAPE_EVALBAR: box->width = CharFontMetric(fi, 0, 0, kMetricRule); break;
    default: break;
  }
  return box->width;
}

// ---------------------------------------------------------------------------
// Drawing into the text grid of the line being drawn
// ---------------------------------------------------------------------------

// The rows of one output line; the FmtInfo's deviceState points here while a
// line is drawn. Buffers are kept from line to line and replaced only when a
// line needs more or wider rows.
struct CharGrid {
  char **rows;
  uint8_t **attrRows;  // null without attributes
  int32_t allocatedRows;
  int32_t allocatedWidth;  // bytes of each row buffer, the NUL included
  int32_t rowCount;
  int32_t rowWidth;
  uint8_t withAttributes;
};

static CharGrid *GridOf(RenderContext *ctx) {
  return ctx != nullptr && ctx->fmt != nullptr ? static_cast<CharGrid *>(ctx->fmt->deviceState) : nullptr;
}

// A text is written whole or not at all: one that would reach the grid's last
// cell is dropped, not cut. Attribute cells take the text's class under the
// text without its surrounding blanks.
static void PutText(RenderContext *ctx, const char *text, int32_t n, int32_t x, int32_t y, int attribute) {
  CharGrid *grid = GridOf(ctx);
  if (grid == nullptr || text == nullptr || n <= 0) return;
  int32_t column = x < 0 ? 0 : x;
  if (int64_t(column) + n >= grid->rowWidth || y >= grid->rowCount || y < 0) return;
  memcpy(grid->rows[y] + column, text, size_t(n));
  if (!grid->withAttributes || attribute == 0) return;
  uint8_t *cells = grid->attrRows[y] + column;
  memset(cells, 0, size_t(n));
  int32_t first = 0, last = n;
  while (first < last && isspace((unsigned char)text[first])) first++;
  while (last > first && isspace((unsigned char)text[last - 1])) last--;
  memset(cells + first, attribute, size_t(last - first));
}

static void PutCell(RenderContext *ctx, char c, int32_t x, int32_t y) { PutText(ctx, &c, 1, x, y, 0); }

static void PutColumn(RenderContext *ctx, char c, int32_t x, int32_t fromRow, int32_t toRow) {
  for (int32_t r = fromRow; r <= toRow; r++) PutCell(ctx, c, x, r);
}

static void PutRow(RenderContext *ctx, char c, int32_t x, int32_t y, int32_t n) {
  for (int32_t i = 0; i < n; i++) PutCell(ctx, c, x + i, y);
}

static void CharDrawTextBox(RenderContext *ctx, Box *box, int32_t x, int32_t y, int) {
  if (box->text != nullptr) PutText(ctx, box->text, int32_t(strlen(box->text)), x, y, box->fontClass);
}

// The part of a split text that belongs to this line: the piece the line
// breaker recorded, or else the characters inside the visible range. A text
// that goes on past the piece gets a continuation backslash.
static void CharDrawTextPiece(RenderContext *ctx, Box *box, int32_t x, int32_t y, int) {
  const char *text = box->text;
  if (text == nullptr) return;
  FmtInfo *fi = ctx->fmt;
  int fontClass = box->fontClass;
  int level = StyleLevel(box->style);
  int32_t textLength = int32_t(strlen(text));
  int32_t start = 0, length = 0, offset = 0, width = 0;
  if (ctx->piece != nullptr) {
    const TextPiece *piece = ctx->piece;
    if (piece->box != nullptr) {
      start = piece->start, length = piece->length, offset = piece->offset, width = piece->pieceWidth;
      // A record never reaches past its text.
      if (start < 0 || start > textLength) start = textLength;
      if (length < 0 || length > textLength - start) length = textLength - start;
    }
  } else {
    while (start < textLength && x + offset < ctx->left)
      offset += fi->device->getCharWidth(fi, (unsigned char)text[start++], fontClass, level);
    while (start + length < textLength && offset + x + width < ctx->right)
      width += fi->device->getCharWidth(fi, (unsigned char)text[start + length++], fontClass, level);
  }
  bool goesOn = start + length < textLength;
  bool endsLine = length > 0 && text[start + length - 1] == '\n';
  if (endsLine) {
    length--;
    width -= fi->device->getCharWidth(fi, '\n', fontClass, level);
  }
  PutText(ctx, text + start, length, x + offset - ctx->xOffset, y, fontClass);
  if (width != 0 && goesOn && !endsLine) PutCell(ctx, '\\', x + offset + width - ctx->xOffset, y);
}

static void DrawShape(RenderContext *ctx, Box *box, int32_t x, int32_t y) {
  int32_t e = box->extent, h = box->height, w = box->width;
  switch (box->kind) {
    case SHAPE_LPAREN:
      PutCell(ctx, '/', x, y);
      PutColumn(ctx, '|', x, y + 1, y + e - 2);
      PutCell(ctx, '\\', x, y + e - 1);
      break;
    case SHAPE_RPAREN:
      PutCell(ctx, '\\', x, y);
      PutColumn(ctx, '|', x, y + 1, y + e - 2);
      PutCell(ctx, '/', x, y + e - 1);
      break;
    case SHAPE_LBRACE: PutColumn(ctx, '{', x, y, y + e - 1); break;
    case SHAPE_RBRACE: PutColumn(ctx, '}', x, y, y + e - 1); break;
    case SHAPE_LBRACKET: PutColumn(ctx, '[', x, y, y + e - 1); break;
    case SHAPE_RBRACKET: PutColumn(ctx, ']', x, y, y + e - 1); break;
    case SHAPE_INTEGRAL:
      PutCell(ctx, '/', x + 2, y);
      PutColumn(ctx, '|', x + 1, y + 1, y + e - 2);
      PutCell(ctx, '/', x, y + e - 1);
      break;
    case SHAPE_RULE: PutRow(ctx, '-', x, y, e); break;
    case SHAPE_OVERBAR: PutRow(ctx, '_', x, y, e); break;
    case BOX_TEXT:
      if (box->text != nullptr) PutText(ctx, box->text, int32_t(strlen(box->text)), x, y, box->fontClass);
      break;
    case SHAPE_SLASH:
      if (h == 1) {
        PutCell(ctx, '/', x, y);
      } else {
        for (int32_t j = 0; j < e; j++) PutCell(ctx, '/', x + 1 + j, y + h - 1 - j);
      }
      break;
    case SHAPE_SUM:
      PutRow(ctx, '-', x, y, w);
      PutRow(ctx, '-', x, y + h - 1, w);
      for (int32_t j = 1; j <= h / 2 - 1; j++) {
        PutCell(ctx, '\\', x + j, y + j);
        PutCell(ctx, '/', x + j, y + h - 1 - j);
      }
      if (h % 2 != 0) PutCell(ctx, ')', x + h / 2, y + h / 2);
      break;
    case SHAPE_PRODUCT:
      PutCell(ctx, '\'', x, y + 1);
      PutCell(ctx, '\'', x + w - 1, y);
      PutRow(ctx, '-', x + 1, y, w - 2);
      if (h >= 2) {
        PutColumn(ctx, '|', x + w / 3, y + 1, y + h - 1);
        PutColumn(ctx, '|', x + (2 * w) / 3, y + 1, y + h - 1);
      }
      break;
    case SHAPE_LBAR: case SHAPE_RBAR: case SHAPE_EVALBAR: PutColumn(ctx, '|', x, y, y + e - 1); break;
    default: break;
  }
}

static void CharDrawGlyphBox(RenderContext *ctx, Box *box, int32_t x, int32_t y, int) {
  if (box->kind > BOX_GLYPH_BASE && box->kind <= GLYPH_LAST) {
    const XPPToken &token = XPPTokenTable[box->kind - BOX_GLYPH_BASE];
    PutText(ctx, token.text, int32_t(strlen(token.text)), x, y, token.fontClass);
    return;
  }
  DrawShape(ctx, box, x, y);
}

static void CharDrawOverflowMark(RenderContext *, int32_t, int32_t, int32_t) {}

const XPPDevice XPPCharDevice = {
    1, 0, 0,
    CharBeginFormat, CharReleaseGlyphCache, CharFontMetric, CharWidth, CharMeasureText, CharGlyphBox,
    CharMinStretchHeight, CharSizeStretchBox, CharDrawTextBox, CharDrawTextPiece, CharDrawGlyphBox,
    CharDrawOverflowMark,
};

// ---------------------------------------------------------------------------
// xppChar: an expression typeset and sent row by row through the caller's
// callbacks
// ---------------------------------------------------------------------------

namespace {

// Owns the grid's buffers for one call.
struct GridBuffers {
  CharGrid grid{};

  ~GridBuffers() { FreeRows(); }

  void FreeRows() {
    for (int32_t r = 0; r < grid.allocatedRows; r++) {
      free(grid.rows[r]);
      if (grid.attrRows != nullptr) free(grid.attrRows[r]);
    }
    free(grid.rows);
    free(grid.attrRows);
    grid.rows = nullptr;
    grid.attrRows = nullptr;
    grid.allocatedRows = 0;
  }

  // Makes room for rows x width cells, blank; false when memory runs out.
  // Every buffer has the largest width asked for so far, so that a narrower
  // line's new rows never cut a later, wider line short.
  bool Size(int32_t rows, int32_t width) {
    if (width + 1 > grid.allocatedWidth) {
      FreeRows();
      grid.allocatedWidth = width + 1;
    }
    if (rows > grid.allocatedRows) {
      auto **newRows = static_cast<char **>(calloc(size_t(rows), sizeof(char *)));
      uint8_t **newAttrs = nullptr;
      if (newRows == nullptr) return false;
      if (grid.withAttributes) {
        newAttrs = static_cast<uint8_t **>(calloc(size_t(rows), sizeof(uint8_t *)));
        if (newAttrs == nullptr) {
          free(newRows);
          return false;
        }
      }
      for (int32_t r = 0; r < grid.allocatedRows; r++) {
        newRows[r] = grid.rows[r];
        if (newAttrs != nullptr) newAttrs[r] = grid.attrRows[r];
      }
      free(grid.rows);
      free(grid.attrRows);
      grid.rows = newRows;
      grid.attrRows = newAttrs;
      for (int32_t r = grid.allocatedRows; r < rows; r++) {
        grid.rows[r] = static_cast<char *>(malloc(size_t(grid.allocatedWidth)));
        if (grid.attrRows != nullptr) grid.attrRows[r] = static_cast<uint8_t *>(malloc(size_t(grid.allocatedWidth)));
        // Counted at once, so that a failure frees what was made.
        grid.allocatedRows = r + 1;
        if (grid.rows[r] == nullptr || (grid.attrRows != nullptr && grid.attrRows[r] == nullptr)) return false;
      }
    }
    grid.rowCount = rows;
    grid.rowWidth = width;
    for (int32_t r = 0; r < rows; r++) {
      memset(grid.rows[r], ' ', size_t(width));
      grid.rows[r][width] = '\0';
      if (grid.attrRows != nullptr) memset(grid.attrRows[r], 0, size_t(width));
    }
    return true;
  }
};

// The FmtInfo and the glyph cache are given back on every way out.
struct CharCall {
  FmtInfo *fi;
  ~CharCall() {
    if (fi == nullptr) return;
    fi->deviceState = nullptr;
    fi->device->releaseGlyphCache(fi);
    deleteFmtInfo(fi);
  }
};

// Sends one row of n cells and its newline; false when a callback asks to stop.
bool SendRow(const char *cells, const uint8_t *attributes, int32_t n, XPPWriteChar writeChar,
             XPPWriteAttrib writeAttrib, void *data) {
  int last = 0;
  for (int32_t i = 0; i < n; i++) {
    if (attributes != nullptr && attributes[i] != last) {
      last = attributes[i];
      if (writeAttrib(data, last) != 0) return false;
    }
    if (writeChar(data, (unsigned char)cells[i]) != 0) return false;
  }
  if (attributes != nullptr && writeAttrib(data, 0) != 0) return false;
  return writeChar(data, '\n') == 0;
}

int32_t RowLength(const char *row, int32_t width) {
  while (width > 0 && row[width - 1] == ' ') width--;
  return width;
}

int DrawAndSendLines(FmtInfo *fi, GridBuffers *buffers, XPPWriteChar writeChar, XPPWriteAttrib writeAttrib,
                     void *data) {
  CharGrid &grid = buffers->grid;
  LineTable *table = fi->lineTable;
  bool attributes = grid.withAttributes != 0;
  for (int32_t i = 0; table != nullptr && i < table->lineCount; i++) {
    OutputLine *line = table->lines[i];
    if (XPPInterruptPending()) return kXppInterrupted;
    if (i > 0 && line->inProcedure == 0 && writeChar(data, '\n') != 0) return kXppInterrupted;
    if (line->height <= 0 || line->width <= 0) {
      if (!SendRow("", nullptr, 0, writeChar, attributes ? writeAttrib : nullptr, data)) return kXppInterrupted;
      continue;
    }
    int64_t width = int64_t(line->indent) + line->width + 2;
    if (width > INT32_MAX - 1 || !buffers->Size(line->height, int32_t(width))) return kXppOutOfMemory;
    RenderContext ctx;
    InitLineRenderContext(&ctx, fi, line, line->indent);
    fi->deviceState = &grid;
    RenderUnlocked(&ctx, line->rootSlot, 0, line->rootY - line->top);
    for (int32_t r = 0; r < grid.rowCount; r++) {
      int32_t n = RowLength(grid.rows[r], grid.rowWidth);
      if (!SendRow(grid.rows[r], attributes ? grid.attrRows[r] : nullptr, n, writeChar, writeAttrib, data))
        return kXppInterrupted;
    }
  }
  return kXppOk;
}

}  // namespace

int DrawCharLines(FmtInfo *fi, XPPWriteChar writeChar, XPPWriteAttrib writeAttrib, int wantAttrib, void *data) {
  GridBuffers buffers;
  buffers.grid.withAttributes = uint8_t(wantAttrib != 0 && writeAttrib != nullptr);
  int rc = DrawAndSendLines(fi, &buffers, writeChar, writeAttrib, data);
  fi->deviceState = nullptr;
  return rc;
}

int xppChar(DAG expr, XPPArgs *fmtOpts, XPPWriteChar writeChar, XPPWriteAttrib writeAttrib, int wantAttrib,
            void *data) {
  TypesetLock lock;
  if (!lock.held()) return kXppInternalError;
  if (expr != nullptr && IsType(expr, EXPSEQ) && DagLength(expr) == 2) expr = DagOp(expr, 1);
  if (writeChar == nullptr) return kXppInvalidArguments;
  CharCall call{newFmtInfo(&XPPCharDevice)};
  FmtInfo *fi = call.fi;
  if (fi == nullptr) return kXppOutOfMemory;
  if (fmtOpts != nullptr && fmtOpts->pageWidth < 0) {
    fmtOpts->pageWidth = fmtOpts->pageWidth == INT32_MIN ? INT32_MAX : -fmtOpts->pageWidth;
    fi->linearMode = 1;
  }
  int rc = FormatDagUnlocked(fi, expr, fmtOpts);
  if (rc == kXppOk) rc = LineBreakUnlocked(fi);
  if (rc != kXppOk) return fi->errorCode != kXppOk ? fi->errorCode : rc;
  return DrawCharLines(fi, writeChar, writeAttrib, wantAttrib, data);
}
