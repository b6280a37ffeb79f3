// The LaTeX writers: a laid-out, line-broken box tree turned into LaTeX
// source. LaTeX places everything itself, so the boxes' geometry serves only
// to write the part of the tree that belongs to the output line, to put a
// thin space where neighbours do not touch and to find where a fraction's
// denominator begins; the box kinds choose the constructs.
#include <cstdio>
#include <cstring>

#include "typeset/latex_internal.h"
#include "typeset/typeset.h"

namespace {

constexpr int kMathMode = 0;
constexpr int kTextMode = 1;
// The escape buffer is written as a piece once it holds this many characters.
constexpr int64_t kEscapeFlush = 128;
constexpr const char kUnknownGlyph[] = " ? ";

// Names in the Symbol font's class: the byte's LaTeX control sequence.
struct SymbolMacro {
  unsigned char code;
  const char *text;
};
constexpr SymbolMacro SymbolMacroTable[] = {
    {0x43, "{\\rm X}"}, {0x44, "\\Delta"},   {0x46, "\\Phi"},     {0x47, "\\Gamma"},   {0x4A, "\\vartheta"},
    {0x4C, "\\Lambda"}, {0x50, "\\Pi"},      {0x51, "\\Theta"},   {0x52, "P"},         {0x53, "\\Sigma"},
    {0x55, "Y"},        {0x56, "\\varsigma"}, {0x57, "\\Omega"},  {0x58, "\\Xi"},      {0x59, "\\Psi"},
    {0x61, "\\alpha"},  {0x62, "\\beta"},    {0x63, "\\chi"},     {0x64, "\\delta"},   {0x65, "\\varepsilon"},
    {0x66, "\\phi"},    {0x67, "\\gamma"},   {0x68, "\\eta"},     {0x69, "\\iota"},    {0x6A, "\\varphi"},
    {0x6B, "\\kappa"},  {0x6C, "\\lambda"},  {0x6D, "\\mu"},      {0x6E, "\\nu"},      {0x70, "\\pi"},
    {0x71, "\\theta"},  {0x72, "\\rho"},     {0x73, "\\sigma"},   {0x74, "\\tau"},     {0x75, "\\upsilon"},
    {0x76, "\\varpi"},  {0x77, "\\omega"},   {0x78, "\\xi"},      {0x79, "\\psi"},     {0x7A, "\\zeta"},
    {0xA5, "\\infty"},  {0xB4, "\\ast"},     {0xB6, "\\partial"}, {0xBD, "\\mid"},     {0xC0, "\\aleph"},
    {0xC1, "\\Im"},     {0xC2, "\\Re"},      {0xC3, "\\wp"},
};
static_assert(sizeof SymbolMacroTable / sizeof SymbolMacroTable[0] == 48, "one row per Symbol-font letter");

const char *SymbolMacroOf(unsigned char code) {
  for (const SymbolMacro &row : SymbolMacroTable)
    if (row.code == code) return row.text;
  return nullptr;
}

// The LaTeX of the token glyphs 129..246; null: a keyword kind, written from
// the glyph table of the real-font devices.
constexpr const char *GlyphLatex[GLYPH_LAST - GLYPH_FIRST + 1] = {
    " + ",                                  // 129
    " +\\symbol{126} ",                     // 130
    " - ",                                  // 131
    " -\\symbol{126} ",                     // 132
    "(",                                    // 133
    ")",                                    // 134
    "=",                                    // 135
    " =\\symbol{126} ",                     // 136
    "\\neq ",                               // 137
    " \\neq\\symbol{126} ",                 // 138
    " < ",                                  // 139
    " <\\symbol{126} ",                     // 140
    "\\leq ",                               // 141
    "\\leq\\symbol{126} ",                  // 142
    "\\ \\textbf{and}\\ ",                  // 143
    "\\ \\textbf{and}\\symbol{126}\\ ",     // 144
    "\\ \\textbf{not}\\ ",                  // 145
    "\\ \\textbf{not}\\symbol{126}\\ ",     // 146
    "\\ \\textbf{or}\\ ",                   // 147
    "\\ \\textbf{or}\\symbol{126}\\ ",      // 148
    "\\ \\textbf{xor}\\ ",                  // 149
    "\\ \\textbf{xor}\\symbol{126}\\ ",     // 150
    "\\ \\textbf{implies}\\ ",              // 151
    "\\ \\textbf{implies}\\symbol{126}\\ ", // 152
    ", ",                                   // 153
    " | ",                                  // 154
    " .. ",                                 // 155
    " := ",                                 // 156
    "\\ldots ",                             // 157
    "/",                                    // 158
    " /\\symbol{126} ",                     // 159
    "\\{",                                  // 160
    "\\}",                                  // 161
    "[",                                    // 162
    "]",                                    // 163
    " - ",                                  // 164
    " -\\symbol{126} ",                     // 165
    " + ",                                  // 166
    " +\\symbol{126} ",                     // 167
    ";",                                    // 168
    "\\rightarrow ",                        // 169
    "\\langle ",                            // 170
    "\\rangle ",                            // 171
    "\\dollar ",                            // 172
    "\\hbox{'}",                            // 173
    " || ",                                 // 174
    " ||\\symbol{126} ",                    // 175
    "\\hbox{::}",                           // 176
    " \\hbox{::}\\symbol{126} ",            // 177
    "\\partial ",                           // 178
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 179..185
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 186..192
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 193..199
    "**",                                   // 200
    "\\ **\\symbol{126}\\ ",                // 201
    "**",                                   // 202
    "\\ **\\symbol{126}\\ ",                // 203
    "\\#",                                  // 204
    kUnknownGlyph, kUnknownGlyph, kUnknownGlyph,                    // 205..207 read, save, quit
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 208..214
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 215..221
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,           // 222..227
    " \\ast ",                              // 228
    " \\ast\\symbol{126} ",                 // 229
    "\\ \\textbf{union}\\ ",                // 230
    "\\ \\textbf{intersect}\\ ",            // 231
    "\\ \\textbf{union}\\ ",                // 232
    "\\ \\textbf{union}\\symbol{126}\\ ",   // 233
    "\\ \\textbf{intersect}\\ ",            // 234
    "\\ \\textbf{intersect}\\symbol{126}\\ ",  // 235
    "\\ \\textbf{subset}\\ ",               // 236
    "\\ \\textbf{subset}\\symbol{126}\\ ",  // 237
    "\\ \\textbf{minus}\\ ",                // 238
    "\\ \\textbf{minus}\\symbol{126}\\ ",   // 239
    "\\ \\textbf{in}\\ ",                   // 240
    "\\ \\textbf{in}\\symbol{126}\\ ",      // 241
    "\\ \\textbf{and}\\ ",                  // 242
    "\\ \\textbf{not}\\ ",                  // 243
    "\\ \\textbf{or}\\ ",                   // 244
    "\\ \\textbf{xor}\\ ",                  // 245
    "\\ \\textbf{implies}\\ ",              // 246
};

constexpr int kBoldClass = 3;
constexpr int kKeywordClass = 13;
constexpr int kItalicClass = 1;
constexpr int kQuotedNameClass = 18;
constexpr int kRomanClass = 0;
constexpr int kSymbolClass = 2;

bool IsTextLike(const Box *box) { return isTextLeafKind(box->kind) || box->kind == BOX_TEXT; }

bool WhollyVisible(const LatexOutput *out, const Box *box, int64_t bx) {
  return bx >= out->visibleLeft && bx + box->width <= out->visibleRight;
}
bool ShownAtAll(const LatexOutput *out, const Box *box, int64_t bx) {
  return bx + box->width > out->visibleLeft && bx < out->visibleRight;
}

// Writes S, a slot of the box whose left edge is bx, as the visible range
// shows it: a text leaf by its visible characters, anything else whole.
void EmitAsShown(LatexOutput *out, BoxSlot *slot, int32_t bx) {
  if (slot->box == nullptr) return;
  if (IsTextLike(slot->box))
    latexEmitTextPiece(out, slot->box, bx + slot->dx);
  else
    latexEmitBox(out, slot, bx);
}

// An exponent as a superscript group, counted as a script level while it is
// written.
void EmitSuperscript(LatexOutput *out, BoxSlot *exponent, int32_t bx) {
  latexEmitPiece(out, "^{");
  out->scriptDepth++;
  EmitAsShown(out, exponent, bx);
  out->scriptDepth--;
  latexEmitPiece(out, "}");
}

BoxSlot *ChildAt(Box *box, int32_t i) { return i < box->childCount ? &box->children[i] : nullptr; }
BoxSlot *GlyphAt(Box *box, int32_t i) { return i < box->glyphCount ? &box->glyphs[i] : nullptr; }

void EmitChild(LatexOutput *out, Box *box, int32_t i, int32_t bx) {
  if (BoxSlot *slot = ChildAt(box, i)) latexEmitBox(out, slot, bx);
}
void EmitGlyphSlot(LatexOutput *out, Box *box, int32_t i, int32_t bx) {
  if (BoxSlot *slot = GlyphAt(box, i)) latexEmitBox(out, slot, bx);
}

// At the top of displayed mathematics a fraction or a big operator is
// written in display style, inside a group of its own.
bool OpensDisplayStyle(LatexOutput *out) {
  if (out->inLine != 0 || out->scriptDepth != 0) return false;
  latexEmitPiece(out, "{\\displaystyle ");
  out->displayStyleOpened = 1;
  return true;
}

bool IsFraction(const Box *box) {
  return (box->kind == RATIONAL || box->kind == PROD) && box->glyphCount == 1 && box->glyphs[0].box != nullptr &&
         box->glyphs[0].box->kind == SHAPE_RULE;
}

void EmitFraction(LatexOutput *out, Box *box, int32_t bx) {
  bool framed = OpensDisplayStyle(out);
  latexEmitPiece(out, "\\frac {");
  int64_t e = 0;
  for (int32_t i = 0; i < box->childCount; i++) {
    BoxSlot *slot = &box->children[i];
    if (slot->box == nullptr) continue;
    // A child that starts left of where the previous one ended begins the
    // denominator.
    if (slot->dx < e)
      latexEmitPiece(out, "}{");
    else if (e != 0 && slot->dx != e)
      latexEmitPiece(out, "\\,");
    latexEmitBox(out, slot, bx);
    e = int64_t(slot->dx) + slot->box->width;
  }
  latexEmitPiece(out, "}");
  if (framed) latexEmitPiece(out, "} ");
}

void EmitDiff(LatexOutput *out, Box *box, int32_t bx) {
  latexEmitPiece(out, "{\\frac {");
  EmitChild(out, box, 0, bx);
  latexEmitPiece(out, "}{");
  for (int32_t i = 1; i < box->childCount; i++) {
    EmitGlyphSlot(out, box, i, bx);
    EmitChild(out, box, i, bx);
    if (i + 1 < box->childCount) latexEmitPiece(out, "\\,");
  }
  latexEmitPiece(out, "}}");
}

void EmitExp(LatexOutput *out, Box *box, int32_t bx) {
  BoxSlot *base = GlyphAt(box, 0);
  if (base != nullptr && base->box != nullptr && ShownAtAll(out, base->box, int64_t(bx) + base->dx))
    EmitAsShown(out, base, bx);
  if (box->childCount == 0) return;
  BoxSlot *exponent = &box->children[0];
  if (exponent->box != nullptr && !ShownAtAll(out, exponent->box, int64_t(bx) + exponent->dx)) return;
  EmitSuperscript(out, exponent, bx);
}

void EmitPiecewise(LatexOutput *out, Box *box, int32_t bx) {
  latexEmitPiece(out, "\\cases{");
  for (int32_t i = 0; i < box->childCount; i++) {
    BoxSlot *row = &box->children[i];
    if (row->box == nullptr) continue;
    int32_t rx = bx + row->dx;
    EmitChild(out, row->box, 0, rx);
    latexEmitPiece(out, "&$");
    EmitChild(out, row->box, 1, rx);
    latexEmitPiece(out, "$\\cr ");
  }
  latexEmitPiece(out, "}");
}

void EmitEval(LatexOutput *out, Box *box, int32_t bx) {
  latexEmitPiece(out, "{");
  EmitChild(out, box, 0, bx);
  EmitGlyphSlot(out, box, 0, bx);
  latexEmitPiece(out, "\\hbox{$\\displaystyle \\, ");
  EmitChild(out, box, 1, bx);
  latexEmitPiece(out, "$}}");
}

// The strut of a stretchy delimiter whose partner is not on this line: an
// invisible rule of the delimiter's height, in em of the roman face.
void EmitStrut(LatexOutput *out, Box *glyph) {
  FmtInfo *fi = out->fmt;
  int32_t m = fi->device->getCharWidth(fi, 'M', kRomanClass, StyleLevel(glyph->style));
  float v = m > 0 ? float(glyph->height * 0.5 / m) : 0.0f;
  char text[96];
  int n = snprintf(text, sizeof text, "height%.2fem width0em depth%.2fem", v * 0.5, v * 0.5);
  latexEmitPiece(out, "{\\vrule ");
  latexEmitPiece(out, text, n);
  latexEmitPiece(out, "}");
}

bool NeedsStrut(const LatexOutput *out, const Box *glyph, int32_t px) {
  const BoxSlot *partner = glyph->partner;
  if (partner == nullptr) return true;
  if (partner->box == nullptr) return false;
  return !WhollyVisible(out, partner->box, int64_t(px) + partner->dx);
}

void EmitDelimiter(LatexOutput *out, Box *glyph, int32_t px, const char *text, bool opening) {
  bool strut = NeedsStrut(out, glyph, px);
  if (opening) {
    latexEmitPiece(out, text);
    if (strut) {
      EmitStrut(out, glyph);
      latexEmitPiece(out, " \\right. \\! ");
    }
    latexEmitPiece(out, " \\! ");
  } else {
    latexEmitPiece(out, " \\! ");
    if (strut) {
      latexEmitPiece(out, "\\! \\left. ");
      EmitStrut(out, glyph);
    }
    latexEmitPiece(out, text);
  }
}

void EmitTokenGlyph(LatexOutput *out, int32_t kind) {
  if (const char *text = GlyphLatex[kind - GLYPH_FIRST]) {
    latexEmitPiece(out, text);
    return;
  }
  const MetafileGlyphRow &row = MetafileGlyphTable[kind - BOX_GLYPH_BASE];
  const char *text = row.text != nullptr ? row.text : "";
  if (row.fontClass == kBoldClass || row.fontClass == kKeywordClass) {
    latexEmitPiece(out, "\\textbf{");
    latexEmitPiece(out, text);
    latexEmitPiece(out, "} ");
  } else {
    latexEmitPiece(out, text);
  }
}

bool IsSumSign(const Box *box) { return box->kind == GLYPH_PLUS || box->kind == GLYPH_MINUS; }

}  // namespace

// ---------------------------------------------------------------------------
// The writers
// ---------------------------------------------------------------------------

void latexEmitBox(LatexOutput *out, BoxSlot *slot, int32_t px) {
  Box *b = slot->box;
  if (b == nullptr) return;
  int32_t bx = px + slot->dx;
  if (isTextLeafKind(b->kind)) {
    latexEmitText(out, b);
    return;
  }
  if (isGlyphKind(b->kind)) {
    latexEmitGlyph(out, b, px);
    return;
  }
  if (IsFraction(b)) {
    EmitFraction(out, b, bx);
    return;
  }
  switch (b->kind) {
    case TABLEREF: latexEmitSubscript(out, b, bx); break;
    case POWER: case BOX_REPEAT_COMPOSE: case BOX_SQRT: latexEmitScript(out, b, bx); break;
    case BOX_INTEGRAL: case BOX_SUM: case BOX_PRODUCT: case BOX_LIMIT: latexEmitBigOperator(out, b, bx); break;
    case BOX_MATRIX:
      if ((b->style & kStyleOverflowMark) != 0)
        latexEmitMatrix(out, b, bx);
      else
        latexEmitComposite(out, b, bx);
      break;
    case BOX_DIFF: EmitDiff(out, b, bx); break;
    case BOX_EXP: EmitExp(out, b, bx); break;
    case BOX_PIECEWISE: EmitPiecewise(out, b, bx); break;
    case BOX_CONJUGATE:
      latexEmitPiece(out, "\\overline{");
      EmitChild(out, b, 0, bx);
      latexEmitPiece(out, "}");
      break;
    case BOX_EVAL: EmitEval(out, b, bx); break;
    default: latexEmitComposite(out, b, bx); break;
  }
}

void latexEmitComposite(LatexOutput *out, Box *box, int32_t bx) {
  int32_t ic = 0, ig = 0;
  bool first = true;
  int64_t e = 0;
  while (ic < box->childCount || ig < box->glyphCount) {
    // Of the next child and the next glyph, the child comes first only when
    // it starts strictly left of the glyph.
    bool takeChild = ig >= box->glyphCount ||
                     (ic < box->childCount && box->children[ic].dx < box->glyphs[ig].dx);
    BoxSlot *slot = takeChild ? &box->children[ic++] : &box->glyphs[ig++];
    Box *item = slot->box;
    if (item == nullptr) continue;
    int64_t ix = int64_t(bx) + slot->dx;
    if (ix >= out->visibleRight) return;
    if (WhollyVisible(out, item, ix)) {
      // A line that starts with the sign of a broken sum: the sign is a
      // binary operator with nothing on its left.
      if (first && box->kind == SUM && !takeChild && IsSumSign(item) && slot != &box->glyphs[0])
        latexEmitPiece(out, "\\mbox{}");
      if (!first && e != 0 && slot->dx != e) latexEmitPiece(out, "\\,");
      first = false;
      latexEmitBox(out, slot, bx);
      e = int64_t(slot->dx) + item->width;
    } else if (ix + item->width > out->visibleLeft) {
      EmitAsShown(out, slot, bx);
    }
  }
}

void latexEmitText(LatexOutput *out, Box *box) {
  const char *text = box->text != nullptr ? box->text : "";
  int64_t n = int64_t(strlen(text));
  switch (box->kind) {
    case INTNEG: case INTPOS: case FLOAT: case HFLOAT: case BOX_TEXT_LEAF_86: latexEmitPiece(out, text, n); return;
    case STRING:
      latexEmitPiece(out, "\\mbox{");
      latexEmitEscaped(out, text, n, kTextMode);
      latexEmitPiece(out, "}");
      return;
    case NAME: case LOCAL: case PARAM: case LEXICAL: case BOX_TEXT: break;
    default: return;
  }
  switch (box->fontClass) {
    case kItalicClass: case kQuotedNameClass:
      if (n >= 2) {
        latexEmitPiece(out, "\\mathit{");
        latexEmitEscaped(out, text, n, kMathMode);
        latexEmitPiece(out, "}");
      } else {
        latexEmitEscaped(out, text, n, kMathMode);
      }
      return;
    case kRomanClass:
      latexEmitPiece(out, "\\mathrm{");
      latexEmitEscaped(out, text, n, kMathMode);
      latexEmitPiece(out, "}");
      return;
    case kSymbolClass:
      for (int64_t i = 0; i < n; i++) {
        if (const char *macro = SymbolMacroOf((unsigned char)text[i])) {
          latexEmitPiece(out, macro);
          latexEmitPiece(out, " ");
        } else {
          latexEmitEscaped(out, text + i, 1, kMathMode);
        }
      }
      return;
    default: latexEmitEscaped(out, text, n, kMathMode); return;
  }
}

void latexEmitTextPiece(LatexOutput *out, Box *box, int32_t tx) {
  if (WhollyVisible(out, box, tx)) {
    latexEmitText(out, box);
    return;
  }
  const char *text = box->text != nullptr ? box->text : "";
  int64_t n = int64_t(strlen(text));
  const char *wrapper = nullptr;
  int mode = kMathMode;
  if (box->kind == STRING) {
    wrapper = "\\mbox{";
    mode = kTextMode;
  } else if (box->kind == NAME || box->kind == BOX_TEXT) {
    if (box->fontClass == kItalicClass || box->fontClass == kQuotedNameClass)
      wrapper = n >= 2 ? "\\mathit{" : "{";
    else if (box->fontClass == kRomanClass)
      wrapper = "\\mathrm{";
    else
      wrapper = "{";
  }
  if (wrapper != nullptr) latexEmitPiece(out, wrapper);
  FmtInfo *fi = out->fmt;
  int level = StyleLevel(box->style);
  auto width = [&](int64_t i) {
    return int64_t(fi->device->getCharWidth(fi, (unsigned char)text[i], box->fontClass, level));
  };
  int64_t pos = tx, start = 0;
  // The character whose advance reaches the range's left end is passed over
  // too: it was shown at the end of the line before.
  if (pos < out->visibleLeft)
    while (start < n && pos < out->visibleLeft) pos += width(start++);
  int64_t end = start;
  if (pos < out->visibleRight)
    while (end < n) {
      pos += width(end++);
      if (pos >= out->visibleRight) break;
    }
  latexEmitEscaped(out, text + start, end - start, mode);
  // The continuation mark of a text that goes on on the next line.
  if (end < n) latexEmitEscaped(out, "\\", 1, mode);
  if (wrapper != nullptr) latexEmitPiece(out, "}");
}

void latexEmitEscaped(LatexOutput *out, const char *text, int64_t n, int textMode) {
  char buffer[kEscapeFlush + 8];
  int64_t held = 0;
  auto flush = [&] {
    latexEmitPiece(out, buffer, held);
    held = 0;
  };
  auto put = [&](const char *piece) {
    flush();
    latexEmitPiece(out, piece);
  };
  for (int64_t i = 0; i < n; i++) {
    unsigned char c = (unsigned char)text[i];
    switch (c) {
      case ' ': put(textMode ? "~" : "\\ "); continue;
      case '\'': put(textMode ? "'" : "^{\\prime }"); continue;
      case '\\': put(textMode ? "$\\backslash$" : "\\backslash "); continue;
      case '^': put("\\symbol{94}"); continue;
      case '~': put("\\symbol{126}"); continue;
      case '"':
        buffer[held++] = i + 1 == n ? '\'' : '`';
        buffer[held++] = i + 1 == n ? '\'' : '`';
        break;
      case '#': case '$': case '%': case '&': case '_': case '{': case '}':
        buffer[held++] = '\\';
        buffer[held++] = char(c);
        break;
      default: buffer[held++] = char(c); break;
    }
    if (held >= kEscapeFlush) flush();
  }
  flush();
}

void latexEmitGlyph(LatexOutput *out, Box *box, int32_t px) {
  switch (box->kind) {
    case BOX_TEXT: latexEmitText(out, box); return;
    case SHAPE_EVALBAR: {
      // The evaluation point written next is lowered by the bar's drop.
      char text[48];
      int n = snprintf(text, sizeof text, "\\vrule \\lower %dpt ", int(box->aux / 100));
      latexEmitPiece(out, text, n);
      return;
    }
    case SHAPE_LPAREN: EmitDelimiter(out, box, px, " \\left( ", true); return;
    case SHAPE_LBRACE: EmitDelimiter(out, box, px, " \\left\\{ ", true); return;
    case SHAPE_LBRACKET: EmitDelimiter(out, box, px, " \\left[ ", true); return;
    case SHAPE_SLASH: EmitDelimiter(out, box, px, " \\left/ ", true); return;
    case SHAPE_LBAR: EmitDelimiter(out, box, px, " \\left| ", true); return;
    case SHAPE_RPAREN: EmitDelimiter(out, box, px, " \\right) ", false); return;
    case SHAPE_RBRACE: EmitDelimiter(out, box, px, " \\right\\} ", false); return;
    case SHAPE_RBRACKET: EmitDelimiter(out, box, px, " \\right] ", false); return;
    case SHAPE_RBAR: EmitDelimiter(out, box, px, " \\right| ", false); return;
    default: break;
  }
  if (box->kind >= GLYPH_FIRST && box->kind <= GLYPH_LAST)
    EmitTokenGlyph(out, box->kind);
  else
    latexEmitPiece(out, kUnknownGlyph);
}

void latexEmitScript(LatexOutput *out, Box *box, int32_t bx) {
  if (box->kind == BOX_SQRT ||
      (box->glyphCount == 1 && box->glyphs[0].box != nullptr && box->glyphs[0].box->kind == SHAPE_RADICAL)) {
    latexEmitPiece(out, "\\sqrt{");
    EmitChild(out, box, 0, bx);
    latexEmitPiece(out, "}");
    return;
  }
  BoxSlot *base = ChildAt(box, 0);
  if (base != nullptr && base->box != nullptr && ShownAtAll(out, base->box, int64_t(bx) + base->dx))
    EmitAsShown(out, base, bx);
  BoxSlot *exponent = ChildAt(box, 1);
  if (exponent == nullptr || exponent->box == nullptr ||
      !ShownAtAll(out, exponent->box, int64_t(bx) + exponent->dx))
    return;
  EmitSuperscript(out, exponent, bx);
}

void latexEmitSubscript(LatexOutput *out, Box *box, int32_t bx) {
  latexEmitPiece(out, "{");
  bool nameWritten = true;
  BoxSlot *name = ChildAt(box, 0);
  if (name != nullptr && name->box != nullptr) {
    nameWritten = ShownAtAll(out, name->box, int64_t(bx) + name->dx);
    if (nameWritten) EmitAsShown(out, name, bx);
  }
  BoxSlot *index = ChildAt(box, 1);
  if (index != nullptr && index->box != nullptr && ShownAtAll(out, index->box, int64_t(bx) + index->dx)) {
    // Something for the subscript to attach to.
    if (!nameWritten) latexEmitPiece(out, "\\mbox{}");
    latexEmitPiece(out, "_{");
    EmitAsShown(out, index, bx);
    latexEmitPiece(out, "}");
  }
  latexEmitPiece(out, "}");
}

void latexEmitMatrix(LatexOutput *out, Box *box, int32_t bx) {
  uint8_t saved = out->displayStyleOpened;
  bool brackets = box->glyphCount == 2;
  if (brackets && box->glyphs[0].box != nullptr && box->glyphs[0].box->kind == SHAPE_LBRACKET)
    latexEmitPiece(out, " \\left[ ");
  // One piece, so that the array starts a new output line.
  latexEmitPiece(out, "\n{\\begin{array}");
  Box *firstRow = box->childCount > 0 ? box->children[0].box : nullptr;
  if (firstRow != nullptr && firstRow->glyphCount == 0) {
    std::string columns = "{";
    for (int32_t j = 0; j < firstRow->childCount; j++) {
      bool integers = true;
      for (int32_t r = 0; r < box->childCount && integers; r++) {
        Box *row = box->children[r].box;
        Box *cell = row != nullptr && j < row->childCount ? row->children[j].box : nullptr;
        integers = cell != nullptr && (cell->kind == INTNEG || cell->kind == INTPOS);
      }
      columns += integers ? 'r' : 'c';
    }
    columns += "}\n";
    latexEmitPiece(out, columns.data(), int64_t(columns.size()));
  } else {
    latexEmitPiece(out, "{c}\n");
  }
  for (int32_t r = 0; r < box->childCount; r++) {
    out->displayStyleOpened = 0;
    BoxSlot *rowSlot = &box->children[r];
    Box *row = rowSlot->box;
    if (row != nullptr && row->glyphCount == 0) {
      for (int32_t j = 0; j < row->childCount; j++) {
        if (j > 0) latexEmitPiece(out, " & ");
        latexEmitBox(out, &row->children[j], bx + rowSlot->dx);
      }
    } else if (row != nullptr) {
      latexEmitBox(out, rowSlot, bx);
    }
    if (r + 1 < box->childCount) {
      latexEmitPiece(out, " \\\\");
      if (out->displayStyleOpened != 0) latexEmitPiece(out, " [2ex]");
      latexEmitPiece(out, "\n");
    }
  }
  latexEmitPiece(out, "\n\\end{array}}\n");
  if (brackets && box->glyphs[1].box != nullptr && box->glyphs[1].box->kind == SHAPE_RBRACKET)
    latexEmitPiece(out, " \\right] ");
  out->displayStyleOpened = saved;
}

void latexEmitBigOperator(LatexOutput *out, Box *box, int32_t bx) {
  bool framed = OpensDisplayStyle(out);
  switch (box->kind) {
    case BOX_SUM: latexEmitPiece(out, "\\sum "); break;
    case BOX_PRODUCT: latexEmitPiece(out, "\\prod "); break;
    case BOX_INTEGRAL: latexEmitPiece(out, "\\int "); break;
    default: latexEmitPiece(out, "\\lim "); break;
  }
  if (box->kind == BOX_LIMIT) {
    latexEmitPiece(out, "_{");
    EmitChild(out, box, 0, bx);
    EmitGlyphSlot(out, box, 1, bx);
    EmitChild(out, box, 1, bx);
    if (box->glyphCount > 2) EmitGlyphSlot(out, box, 2, bx);
    latexEmitPiece(out, "}");
  } else {
    if (box->childCount > 0) {
      latexEmitPiece(out, "_{");
      EmitChild(out, box, 0, bx);
      latexEmitPiece(out, "}");
    }
    if (box->childCount > 1) {
      latexEmitPiece(out, "^{");
      EmitChild(out, box, 1, bx);
      latexEmitPiece(out, "}");
    }
  }
  if (framed) latexEmitPiece(out, "} ");
}
