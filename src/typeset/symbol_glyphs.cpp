// The Symbol-font glyph tables of the real-font devices: the text and font
// class each token glyph is drawn with (Symbol-font bytes for the relations,
// arrows and set operators, bold for the keywords), and the pieces each
// stretchable delimiter, integral and large operator is built from.
#include <cstdint>

#include "typeset/typeset.h"

namespace {

// Font classes of the real-font devices.
constexpr int32_t kClassRoman = 0;
constexpr int32_t kClassSymbol = 2;

}  // namespace

// Row r is glyph kind 128 + r; rows not commented keep the token text.
// Class 2 is the Symbol font (bytes in its code page), class 3 bold.
// The two spaced set operators show the union and intersection signs of the
// plain rows below them: their pieces of brace (EE FE, EC FC) make no sign.
const MetafileGlyphRow MetafileGlyphTable[kTokenRows] = {
    {"", 0},  // 128
    {" + ", 2},  // 129
    {" +~ ", 2},  // 130
    {" - ", 2},  // 131
    {" -~ ", 2},  // 132
    {"(", 0},  // 133
    {")", 0},  // 134
    {" = ", 2},  // 135
    {" =~ ", 2},  // 136
    {" \xB9 ", 2},  // 137 " <> "
    {" \xB9~ ", 2},  // 138 " <>~ "
    {" < ", 2},  // 139
    {" <~ ", 2},  // 140
    {" \xA3 ", 2},  // 141 " <= "
    {" \xA3~ ", 2},  // 142 " <=~ "
    {" and ", 3},  // 143
    {" and~ ", 3},  // 144
    {" not ", 3},  // 145 "not "
    {" not~ ", 3},  // 146 "not~ "
    {" or ", 3},  // 147
    {" or~ ", 3},  // 148
    {" xor ", 3},  // 149
    {" xor~ ", 3},  // 150
    {" implies ", 3},  // 151
    {" implies~ ", 3},  // 152
    {",", 0},  // 153
    {"|", 0},  // 154
    {" .. ", 0},  // 155
    {" := ", 0},  // 156
    {" ... ", 0},  // 157
    {"/", 0},  // 158
    {" /~ ", 0},  // 159
    {"{", 0},  // 160
    {"}", 0},  // 161
    {"[", 0},  // 162
    {"]", 0},  // 163
    {"-", 2},  // 164
    {"-~ ", 2},  // 165
    {"+", 2},  // 166
    {"+~ ", 2},  // 167
    {";", 0},  // 168
    {" \xAE ", 2},  // 169 " -> "
    {"\xE1", 2},  // 170 "<"
    {"\xF1", 2},  // 171 ">"
    {"$", 0},  // 172
    {"'", 0},  // 173
    {" || ", 0},  // 174
    {" ||~ ", 0},  // 175
    {"::", 0},  // 176
    {" ::~ ", 0},  // 177
    {"\xB6", 2},  // 178 "d"
    {"local", 3},  // 179
    {"global", 3},  // 180
    {"description", 3},  // 181
    {"option", 3},  // 182
    {"proc", 3},  // 183
    {"end", 3},  // 184
    {"if", 3},  // 185
    {"then", 3},  // 186
    {"elif", 3},  // 187
    {"else", 3},  // 188
    {"fi", 3},  // 189
    {"if", 3},  // 190
    {"for", 3},  // 191
    {"in", 3},  // 192
    {"from", 3},  // 193
    {"by", 3},  // 194
    {"to", 3},  // 195
    {"while", 3},  // 196
    {"do", 3},  // 197
    {"until", 3},  // 198
    {"od", 3},  // 199
    {"^", 0},  // 200
    {" ^~ ", 0},  // 201
    {"^", 0},  // 202
    {" ^~ ", 0},  // 203
    {"#", 0},  // 204
    {"read ", 3},  // 205
    {"save ", 3},  // 206
    {"quit", 3},  // 207
    {"error ", 3},  // 208
    {"try", 3},  // 209
    {"catch", 3},  // 210
    {":", 0},  // 211
    {"finally", 3},  // 212
    {"return ", 3},  // 213
    {"break ", 3},  // 214
    {"break", 3},  // 215
    {"next ", 3},  // 216
    {"next", 3},  // 217
    {":-", 0},  // 218
    {"module", 3},  // 219
    {"export", 3},  // 220
    {"use", 3},  // 221
    {"end if", 3},  // 222
    {"end do", 3},  // 223
    {"end proc", 3},  // 224
    {"end try", 3},  // 225
    {"end use", 3},  // 226
    {"end module", 3},  // 227
    {"\xB4", 2},  // 228 "*"
    {" \xB4~ ", 2},  // 229 " *~ "
    {" \xC8 ", 2},  // 230 " union "
    {" \xC7 ", 2},  // 231 " intersect "
    {" \xC8 ", 2},  // 232 "union"
    {" \xC8~ ", 2},  // 233 "union~"
    {" \xC7 ", 2},  // 234 "intersect"
    {" \xC7~ ", 2},  // 235 "intersect~"
    {" \xCD ", 2},  // 236 "subset"
    {" \xCD~ ", 2},  // 237 "subset~"
    {"\\", 0},  // 238 "minus"
    {" \\~ ", 0},  // 239 "minus~"
    {" \xCE ", 2},  // 240 "in"
    {" \xCE~ ", 2},  // 241 "in~"
    {" \xD9 ", 2},  // 242 " and "
    {" \xD8 ", 2},  // 243 " not "
    {" \xDA ", 2},  // 244 " or "
    {" \xC5 ", 2},  // 245 " xor "
    {" \xDE ", 2},  // 246 " implies "
};
static_assert(sizeof MetafileGlyphTable / sizeof MetafileGlyphTable[0] == kTokenRows);

namespace {

// The last row answers every shape kind without a row of its own.
constexpr StretchPieceRow kStretchPieces[] = {
    {kClassSymbol, 0x28, kClassSymbol, 0xE6, 0x00, 0xE7, 0xE8},  // SHAPE_LPAREN
    {kClassSymbol, 0x29, kClassSymbol, 0xF6, 0x00, 0xF7, 0xF8},  // SHAPE_RPAREN
    {kClassSymbol, 0x5B, kClassSymbol, 0xE9, 0x00, 0xEA, 0xEB},  // SHAPE_LBRACKET
    {kClassSymbol, 0x5D, kClassSymbol, 0xF9, 0x00, 0xFA, 0xFB},  // SHAPE_RBRACKET
    {kClassSymbol, 0x7B, kClassSymbol, 0xEC, 0xED, 0xEF, 0xEE},  // SHAPE_LBRACE
    {kClassSymbol, 0x7D, kClassSymbol, 0xFC, 0xFD, 0xEF, 0xFE},  // SHAPE_RBRACE
    {kClassSymbol, 0xF2, kClassSymbol, 0xF3, 0x00, 0xF4, 0xF5},  // SHAPE_INTEGRAL
    {kClassSymbol, 0xE5, kClassSymbol, 0x00, 0x00, 0x00, 0x00},  // SHAPE_SUM
    {kClassSymbol, 0xD5, kClassSymbol, 0x00, 0x00, 0x00, 0x00},  // SHAPE_PRODUCT
    {kClassRoman, '?', kClassSymbol, 0x00, 0x00, 0x00, 0x00},    // any other
};
constexpr int kStretchRows = int(sizeof kStretchPieces / sizeof kStretchPieces[0]);

// The height measureText gives one piece (0 for an absent one).
int32_t PieceHeight(FmtInfo *fi, uint8_t piece, int32_t fontClass, int level) {
  if (piece == 0) return 0;
  const char text[2] = {char(piece), '\0'};
  Box probe{};
  probe.kind = BOX_TEXT;
  probe.fontClass = uint16_t(fontClass);
  probe.text = const_cast<char *>(text);
  probe.width = probe.height = -1;
  fi->device->measureText(fi, text, fontClass, level, &probe);
  return probe.height;
}

}  // namespace

int StretchPieceIndex(int32_t shapeKind) {
  switch (shapeKind) {
    case SHAPE_LPAREN: return 0;
    case SHAPE_RPAREN: return 1;
    case SHAPE_LBRACKET: return 2;
    case SHAPE_RBRACKET: return 3;
    case SHAPE_LBRACE: return 4;
    case SHAPE_RBRACE: return 5;
    case SHAPE_INTEGRAL: return 6;
    case SHAPE_SUM: return 7;
    case SHAPE_PRODUCT: return 8;
    default: return kStretchRows - 1;
  }
}

// Null for an index that names no row.
const StretchPieceRow *StretchPieceAt(int index) {
  return index >= 0 && index < kStretchRows ? &kStretchPieces[index] : nullptr;
}

int32_t StretchPieceHeight(FmtInfo *fi, int32_t shapeKind, int level) {
  const StretchPieceRow &row = kStretchPieces[StretchPieceIndex(shapeKind)];
  return PieceHeight(fi, row.top, row.pieceClass, level) + PieceHeight(fi, row.middle, row.pieceClass, level) +
         PieceHeight(fi, row.bottom, row.pieceClass, level);
}

uint8_t StretchSingleGlyph(int32_t shapeKind) { return kStretchPieces[StretchPieceIndex(shapeKind)].single; }
