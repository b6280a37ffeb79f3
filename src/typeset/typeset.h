// The typesetter's chief header: format documents and format records, the
// caller's arguments, boxes and their kinds, the token table, the box table,
// the device table, class words, line tables, DAG paths and the layout
// routines every form shares. An expression is laid out as a tree of measured
// boxes for one device, broken into lines and drawn through that device.
#pragma once

#include <string>
#include <cstdio>
#include <cstdint>

#include "store/dag.h"

struct FmtInfo;
struct Box;
struct BoxSlot;
struct RenderContext;
struct XPPArgs;
struct IFVars;

// ---------------------------------------------------------------------------
// Error codes
// ---------------------------------------------------------------------------

constexpr int kXppOk = 0;
constexpr int kXppInvalidArguments = 1;
constexpr int kXppNoFonts = 2;
constexpr int kXppOutOfMemory = 3;
constexpr int kXppTooLarge = 4;
constexpr int kXppInternalError = 5;
constexpr int kXppInterrupted = 6;

KOVRA_API const char *XPPErrorMessage(int code);

// ---------------------------------------------------------------------------
// Class words: precedence in the high half, side in the low half, compared
// as one unsigned number (side -1 is the largest within its precedence).
// ---------------------------------------------------------------------------

typedef uint64_t ClassWord;
constexpr ClassWord MakeClass(int32_t side, int32_t precedence) {
  return (uint64_t(uint32_t(precedence)) << 32) | uint64_t(uint32_t(side));
}
constexpr int32_t ClassPrecedence(ClassWord c) { return int32_t(c >> 32); }
constexpr int32_t ClassSide(ClassWord c) { return int32_t(uint32_t(c)); }
// A child is parenthesised exactly when its context is nonzero and its class
// is greater.
constexpr bool NeedsParens(ClassWord cls, ClassWord context) { return context != 0 && cls > context; }

// ---------------------------------------------------------------------------
// Boxes
// ---------------------------------------------------------------------------

// Style word bits.
constexpr uint16_t kStyleLevelMask = 0x03;
constexpr uint16_t kStyleAtomic = 0x04;
constexpr uint16_t kStyleInert = 0x08;
constexpr uint16_t kStyleHasBreak = 0x10;
constexpr uint16_t kStyleReservedBreak = 0x20;  // carried with 0x10, never set
constexpr uint16_t kStyleBreakBits = 0x30;
constexpr uint16_t kStyleOverflowMark = 0x40;
constexpr uint16_t kStyleDelimited = 0x80;
constexpr uint16_t kStyleComment = 0x100;
inline int StyleLevel(uint32_t style) { return int(style & kStyleLevelMask); }

// Box kinds beyond the DAG types (kinds 1..62 are the DagTypeId of the DAG).
enum BoxKind : int32_t {
  BOX_MATRIX = 63, BOX_TABLE = 64, BOX_ARRAY = 65, BOX_PARENS = 66, BOX_ROW = 67,
  BOX_LINES = 68, BOX_FLOAT_PARTS = 69, BOX_OPERATOR_CALL = 70, BOX_INTEGRAL = 71,
  BOX_SUM = 72, BOX_PRODUCT = 73, BOX_LIMIT = 74, BOX_DIFF = 75, BOX_EXP = 76,
  BOX_REPEAT_COMPOSE = 77, BOX_VECTOR = 78, BOX_PIECEWISE_CONDITIONS = 79,
  BOX_PIECEWISE_VALUES = 80, BOX_PIECEWISE = 81, BOX_CONJUGATE = 82,
  BOX_ARROW_PROC = 83, BOX_REMEMBER_TABLE = 84, BOX_REMEMBER_ENTRY = 85,
  BOX_TEXT_LEAF_86 = 86, BOX_ASSUMPTIONS = 87, BOX_SQRT = 88, BOX_EVAL = 89,
  BOX_GLYPH_BASE = 128,  // glyph kind = 128 + token row
  BOX_FIRST_SHAPE = 247,
  SHAPE_LPAREN = 248, SHAPE_RPAREN = 249, SHAPE_LBRACE = 250, SHAPE_RBRACE = 251,
  SHAPE_LBRACKET = 252, SHAPE_RBRACKET = 253, SHAPE_INTEGRAL = 254, SHAPE_RULE = 255,
  SHAPE_RADICAL = 256, BOX_TEXT = 257, SHAPE_SLASH = 258, SHAPE_SUM = 259,
  SHAPE_PRODUCT = 260, SHAPE_LBAR = 261, SHAPE_RBAR = 262, SHAPE_OVERBAR = 263,
  SHAPE_EVALBAR = 264,
};

// Token glyph kinds used by name (kind = 128 + row of the token table).
enum GlyphKind : int32_t {
  GLYPH_PLUS = 129, GLYPH_MINUS = 131, GLYPH_LPAREN = 133, GLYPH_RPAREN = 134,
  GLYPH_EQUALS = 135, GLYPH_COMMA = 153, GLYPH_BAR = 154, GLYPH_RANGE = 155,
  GLYPH_ASSIGN = 156, GLYPH_ELLIPSIS = 157, GLYPH_SLASH = 158, GLYPH_LBRACE = 160,
  GLYPH_RBRACE = 161, GLYPH_LBRACKET = 162, GLYPH_RBRACKET = 163, GLYPH_NEG = 164,
  GLYPH_POS = 166, GLYPH_SEMICOLON = 168, GLYPH_ARROW = 169, GLYPH_LANGLE = 170,
  GLYPH_RANGLE = 171, GLYPH_DOLLAR = 172, GLYPH_QUOTE = 173, GLYPH_CONCAT = 174,
  GLYPH_DCOLON = 176, GLYPH_D = 178, GLYPH_LINEAR_CARET = 200, GLYPH_BROKEN_CARET = 202,
  GLYPH_STAR = 228, GLYPH_FIRST = 129, GLYPH_LAST = 246,
};
constexpr int kTokenRows = 119;  // rows 0..118; row 0 is empty

struct XPPToken {
  const char *text;
  int32_t fontClass;  // 0 symbol, 13 keyword, 14 declaration, 15 return/break/next, 16 exceptions
};
// Row r describes glyph kind 128 + r.
extern const XPPToken XPPTokenTable[kTokenRows];

// Font classes stored in text leaves.
constexpr uint16_t kFontNumber = 0;
constexpr uint16_t kFontDiffD = 1;
constexpr uint16_t kFontName = 2;
constexpr uint16_t kFontText = 3;
constexpr uint16_t kFontKeyword = 13;
constexpr uint16_t kFontDeclaration = 14;
constexpr uint16_t kFontLabel = 17;

struct BoxSlot {
  int32_t dx, dy;        // top-left corner relative to the parent's, y downwards
  Word *operandPath;     // edit mode: {n, positions...} in "fmt", else null
  Box *box;              // null: an empty slot, skipped by drawing
};

// One box. The fields after `ascent` belong to one of three layouts by kind:
// composites use dag/childCount/glyphCount/children/glyphs, text leaves
// dag/face/fontClass/text, glyphs and shapes extent/aux/partner. They are
// kept side by side (not overlaid) so that a wrong read is a harmless zero.
struct Box {
  int32_t kind;
  uint16_t style;
  uint16_t unused;
  int32_t width, height, ascent;  // -1 until measured; ascent: top to baseline
  // composite and text leaf
  DAG dag;
  // composite
  int32_t childCount, glyphCount;
  BoxSlot *children;
  BoxSlot *glyphs;
  // text leaf
  uint16_t face, fontClass;
  char *text;
  // glyph or shape
  int32_t extent, aux;
  BoxSlot *partner;
  // composite, made by the renderer's clipped walk of a box with many slots
  // (in "fmt"): the running maximum of the children's right ends and of the
  // glyphs' offsets, so that each output line starts where it can reach.
  int32_t *childReach, *glyphReach;
};

inline bool isTextLeafKind(int32_t k) {
  return k == 1 || k == 2 || k == 4 || k == 5 || k == 7 || k == 8 || k == 33 || k == 34 || k == 35 || k == 86;
}
inline bool isGlyphKind(int32_t k) { return k > 128; }
inline bool isCompositeKind(int32_t k) { return k <= 128 && !isTextLeafKind(k); }

// ---------------------------------------------------------------------------
// Devices
// ---------------------------------------------------------------------------

struct XPPDevice {
  int32_t kind;  // 1 character cells, 3 LaTeX, 4 metafile
  int32_t minSizeLevel, maxSizeLevel;
  int (*beginFormat)(FmtInfo *fi, XPPArgs *args);
  int (*releaseGlyphCache)(FmtInfo *fi);
  int32_t (*getFontMetric)(FmtInfo *fi, int fontClass, int level, int code);
  int32_t (*getCharWidth)(FmtInfo *fi, int character, int fontClass, int level);
  int (*measureText)(FmtInfo *fi, const char *text, int fontClass, int level, Box *box);
  Box *(*getGlyphBox)(FmtInfo *fi, int kind, int level);
  int32_t (*getMinStretchHeight)(FmtInfo *fi, int kind, int level);
  int32_t (*sizeStretchBox)(FmtInfo *fi, Box *box, int level, int32_t height);
  void (*drawTextBox)(RenderContext *ctx, Box *box, int32_t x, int32_t y, int inert);
  void (*drawTextPiece)(RenderContext *ctx, Box *box, int32_t x, int32_t y, int inert);
  void (*drawGlyphBox)(RenderContext *ctx, Box *box, int32_t x, int32_t y, int inert);
  void (*drawOverflowMark)(RenderContext *ctx, int32_t y, int32_t three, int32_t height);
};

// Font metric codes of getFontMetric.
enum FontMetricCode : int {
  kMetricHeight = 0, kMetricHalfHeight = 1, kMetricBaseline = 2, kMetricGap = 3,
  kMetricSmallGap = 4, kMetricScript5 = 5, kMetricScript6 = 6, kMetricScript7 = 7,
  kMetricScript8 = 8, kMetricVerticalGap = 9, kMetricRule = 10, kMetricStretch11 = 11,
  kMetricDelimiterPad = 12,
};

extern const XPPDevice XPPCharDevice;

// Device shorthands.
inline int32_t FontMetric(FmtInfo *fi, int fontClass, int level, int code);
inline Box *GlyphBox(FmtInfo *fi, int kind, int level);

// ---------------------------------------------------------------------------
// Caller's arguments, documents and format records
// ---------------------------------------------------------------------------

struct XPPArgs {
  const char *fontName;
  int32_t fontSize;
  int32_t sizeLevels;
  int32_t pageWidth, pageHeight;
  int32_t indentAmount;
  int32_t firstIndent, continuationIndent, lineGap;
  int32_t labelling, labelwidth, verboseproc, showassumed, displayprecision;
  const char *imaginaryUnit;
  int32_t longdelim, trailingsemicolon, compactdisplay, scientificx;
  void *userData;
};

struct FmtDAG {
  MemoryArea dagArea;  // "dag": the copy's nodes
  DAG dag;
  FmtInfo *formats;    // chain through FmtInfo::next
};

struct TextPiece {
  Box *box;  // null: no piece
  int32_t start, length, offset, pieceWidth;
};

struct OutputLine {
  int32_t width, height, baseline;
  int16_t lineNo, level;
  int32_t y;
  int32_t indent;
  int16_t inProcedure;
  BoxSlot *rootSlot;
  int32_t rootX, rootY;
  int32_t left, right;
  int32_t top;
  TextPiece piece;
};

struct LineTable {
  int32_t lineCount;
  OutputLine **lines;
  BoxSlot *rootSlot;
  int32_t totalHeight;
  uint32_t baseStyle;
  int32_t alignment;  // 0 mathematics, 1 program text, 2 centred stack
};

struct BoxTabEntry {
  DAG key;
  int32_t useCount;
  Box *box[3];
  ClassWord boxClass[3];
};

struct FmtInfo {
  const XPPDevice *device;
  MemoryArea boxArea;   // "fmt"
  MemoryArea lineArea;  // "lb"
  DAG boxTab;           // the running layout's box table, else null
  LineTable *lineTable;
  void *breakState;
  void *deviceState;
  uint32_t baseStyle;
  int32_t sizeCount;
  int32_t pageWidth, pageHeight, indentAmount;
  int32_t firstIndent, continuationIndent, lineGap;
  int32_t radicalLimit;
  int32_t marginUnit;
  DAG currentProc;
  int32_t procDepth;
  uint8_t inRememberTable;
  uint8_t linearMode;
  uint8_t labelling;
  uint8_t editMode;
  int32_t verboseproc, labelwidth;
  uint32_t showassumed;
  int32_t displayprecision;
  const char *imaginaryUnit;
  uint8_t longdelim, trailingsemicolon, scientificx, compactdisplay;
  uint8_t selectionShown;
  int32_t selectionX, selectionY, selectionWidth, selectionHeight;
  int32_t assumedCapacity;
  int32_t assumedCount;  // names held in assumedNames
  Box **assumedNames;
  void *userData;
  int32_t errorCode;
  uint32_t pathState;
  FmtInfo *next;
};

inline int32_t FontMetric(FmtInfo *fi, int fontClass, int level, int code) {
  return fi->device->getFontMetric(fi, fontClass, level, code);
}
inline Box *GlyphBox(FmtInfo *fi, int kind, int level) { return fi->device->getGlyphBox(fi, kind, level); }
inline bool OnCharDevice(const FmtInfo *fi) { return fi->device->kind == 1; }
// The script level of a style, clamped to what the device offers.
inline int ClampLevel(const FmtInfo *fi, uint32_t style) {
  int level = StyleLevel(style);
  return level < fi->sizeCount - 1 ? level : (fi->sizeCount > 0 ? fi->sizeCount - 1 : 0);
}

// What a drawing operation receives for one output line.
struct RenderContext {
  FmtInfo *fmt;
  int32_t right, left;
  int32_t indent;
  int32_t xOffset;
  int32_t originX, originY;
  TextPiece *piece;
};

// The labels a layout chose, reported through XPPArgs::userData when given.
struct LabelReport {
  int64_t hasLabels;
  int32_t labelCount;
  DAG *labelDags;
};

struct LabelState {
  DAG *labels;
  int64_t capacity;
  int64_t count;  // one more than the number of labels
};

// ---------------------------------------------------------------------------
// Records and box store (box_store.cpp)
// ---------------------------------------------------------------------------

typedef void (*XPPErrorHook)(int code);

KOVRA_API FmtDAG *newFmtDAG(DAG expression);
KOVRA_API void deleteFmtDAG(FmtDAG *doc);
KOVRA_API FmtInfo *newFmtInfo(const XPPDevice *device);
KOVRA_API void deleteFmtInfo(FmtInfo *fi);
KOVRA_API void DefaultXPPArgs(int deviceKind, XPPArgs *out, const IFVars *vars);
KOVRA_API void copyInXPPArgs(FmtInfo *fi, const XPPArgs *args);
KOVRA_API Box *allocBox(FmtInfo *fi, int32_t kind, uint32_t style);
KOVRA_API void *allocBytes(MemoryArea *area, int64_t n);
KOVRA_API void deleteBoxTab(FmtInfo *fi);
KOVRA_API int isImmediateIntAtIdx(DAG dag, int64_t index);

void *xppAlloc(int64_t n);
void xppFree(void *p);
char *xppStrdup(const char *text);
void setXPPErrorHook(XPPErrorHook hook);
// Calls the hook (when one is set) with the code; the layout's hook does not return.
void RaiseXPPError(int code);
// True when the user has interrupted, or a time limit or stop is pending.
// Typesetting runs with collections suspended, where the kernel services no
// event: layout and line breaking poll this and end with code 6, leaving the
// event pending for the kernel to raise once the call has returned.
bool XPPInterruptPending();

BoxSlot *allocSlots(FmtInfo *fi, int32_t n);
void setBoxChildren(FmtInfo *fi, Box *box, int32_t nChildren, int32_t nGlyphs);
void clearSlot(BoxSlot *slot);
void copyExtent(Box *box, const Box *from);
void propagateBreakFlags(Box *box);
const char *escapeBackslashes(FmtInfo *fi, const char *text);
OutputLine *allocLineRecord(FmtInfo *fi);
Word *allocPathArray(FmtInfo *fi, void *record, int64_t n);
char *fmtStrdup(FmtInfo *fi, const char *text);  // a copy in "fmt"

Box *newSharedGlyphBox(int32_t kind, uint32_t style);
void freeSharedGlyphBox(Box *box);

void newBoxTab(FmtInfo *fi);
// The stored box of (dag, level), or null; *cls receives its class.
Box *boxTabLookup(FmtInfo *fi, DAG dag, int level, ClassWord *cls);
void boxTabStore(FmtInfo *fi, DAG dag, int level, Box *box, ClassWord cls);
void boxTabRemove(FmtInfo *fi, DAG dag);
BoxTabEntry *boxTabEntry(FmtInfo *fi, DAG dag);
BoxTabEntry *boxTabEntryFor(FmtInfo *fi, DAG dag);

bool isOrderOneTerm(DAG dag);
bool hasAttributeName(DAG dag, const char *text);
bool hasNamePrefix(DAG seq, const char *text, int64_t n);
KOVRA_API int stringKeyEqual(const void *a, const void *b);
KOVRA_API int64_t stringKeyHash(const void *text, int64_t n);

// ---------------------------------------------------------------------------
// Layout driver (layout_driver.cpp)
// ---------------------------------------------------------------------------

// Each export takes TypesetLock and calls its unlocked form; the device
// entries, already under the lock, call the unlocked forms directly.
KOVRA_API int FormatDAG(FmtInfo *fi, DAG expression, XPPArgs *args);
int FormatDagUnlocked(FmtInfo *fi, DAG expression, XPPArgs *args);
// line_break.cpp
KOVRA_API int LineBreak(FmtInfo *fi);
int LineBreakUnlocked(FmtInfo *fi);
LineTable *LayoutExpression(FmtInfo *fi, DAG expression, ClassWord context);

// What the layout's trap and the line breaker's exit throw.
struct XPPAbandon {
  int code;
};

// ---------------------------------------------------------------------------
// Dispatcher and delimiters (layout_dispatch.cpp)
// ---------------------------------------------------------------------------

ClassWord LayoutDag(FmtInfo *fi, DAG dag, ClassWord context, uint32_t style, BoxSlot *slot, int64_t operandIndex,
                    int calleePosition = 0, int elementwise = 0, int inAngleBrackets = 0);
void LayoutCall(FmtInfo *fi, Box *box, DAG dag, uint32_t style, int calleePosition, int elementwise);
void layoutSequence(FmtInfo *fi, Box *box, DAG seq, uint32_t style, int32_t gap, ClassWord context);
void LayoutPower(FmtInfo *fi, Box *box, DAG pair, uint32_t style, int elementwise);
ClassWord parenthesizeSlot(FmtInfo *fi, BoxSlot *slot, ClassWord cls, ClassWord context, uint32_t style);
void encloseInDelimiters(FmtInfo *fi, Box *box, uint32_t style, int open, int close, int stretch, int skipMetric11);
void encloseInBrackets(FmtInfo *fi, Box *box, uint32_t style, int open, int close, int stretch);
void wrapInParens(FmtInfo *fi, Box *box, uint32_t style);
void encloseCallArguments(FmtInfo *fi, Box *box, int glyphLevel, uint32_t style, int callForm);
void linkPartners(BoxSlot *a, BoxSlot *b);
bool isAssignmentOperatorCall(DAG dag);
// The glyph placed between sequence elements (153 "," unless a form changes it).
extern int sequenceSeparatorGlyph;

// ---------------------------------------------------------------------------
// Box-building helpers (box_helpers.cpp)
// ---------------------------------------------------------------------------

struct RowExtent {
  int32_t width, ascent, descent;
};
RowExtent alignBoxRow(Box *box);
int32_t placeScript(FmtInfo *fi, int mode, int level, Box *box, BoxSlot *baseSlot, BoxSlot *scriptSlot);
void LayoutOperatorBox(FmtInfo *fi, Box *box, int level, DAG rightOperand, int elementwise);
void addPowerCaret(FmtInfo *fi, Box *box, int level);
int32_t LayoutLinearPower(FmtInfo *fi, Box *box, int level, DAG exponent, int elementwise);
void makeParenPair(FmtInfo *fi, int32_t contentHeight, int level, Box **open, Box **close);
ClassWord operandClassOfCall(ClassWord cls, DAG dag);
Box *newRuleBox(FmtInfo *fi, int32_t width, int32_t height, int level);
Box *newOverbarBox(FmtInfo *fi, int32_t width, int32_t height, int level);
void placeRadical(FmtInfo *fi, int level, Box *box, BoxSlot *radicandSlot);
Box *attachRadicalSign(FmtInfo *fi, Box *box, int level, int32_t extent, int32_t height, int32_t aux, int32_t ascent);

// ---------------------------------------------------------------------------
// Names, strings and text leaves (layout_names.cpp)
// ---------------------------------------------------------------------------

void setBoxText(FmtInfo *fi, Box *box, const char *text, int fontClass, int level, int copy);
void setPlainText(FmtInfo *fi, Box *box, const char *text, int level);
Box *newTextBox(FmtInfo *fi, const char *text, int fontClass, int level, int copy);
const char *formatBoxText(FmtInfo *fi, const char *format, int64_t a, int64_t b);
const char *NameText(FmtInfo *fi, DAG dag, int tildeTest);
void LayoutName(FmtInfo *fi, Box *box, DAG nameDag, int level, int calleePosition);
void LayoutFunctionName(FmtInfo *fi, Box *box, DAG nameDag, int level, int elementwise);
void LayoutString(FmtInfo *fi, Box *box, DAG stringDag, int level);
// The printer's text of a DAG as a STRING leaf (what nothing else lays out);
// plainMode prints without the modes above (names lose their tildes).
void LayoutPrintedText(FmtInfo *fi, Box *box, DAG dag, int level, bool plainMode = false);
// The printer's two passes over a DAG: count the characters (noting a
// leading "~"), then store them into the counted room.
struct PrintedCharCounter {
  int64_t count;
  int32_t leadingTilde;
};
struct PrintedCharCursor {
  char *next;
  char *end;  // the second pass stores nothing past it
};
void countPrintedChar(void *counter, int character);
void storePrintedChar(void *cursor, int character);

// ---------------------------------------------------------------------------
// Name-style map (name_styles.cpp)
// ---------------------------------------------------------------------------

KOVRA_API int XPPLoadDefaultNameMap();
KOVRA_API void XPPFreeNameMap();
int AddNameStyleLine(const char *line);
int LookupNameStyle(FmtInfo *fi, const char *name, int use, const char **text, int *style);

// ---------------------------------------------------------------------------
// Numbers (layout_numbers.cpp)
// ---------------------------------------------------------------------------

void LayoutIntegerText(FmtInfo *fi, Box *box, DAG integer, int level, int signFlag);
void LayoutScriptInteger(FmtInfo *fi, BoxSlot *slot, DAG integer, int level, int signFlag);
void LayoutScriptCount(FmtInfo *fi, BoxSlot *slot, int level, int64_t value);
void LayoutFraction(FmtInfo *fi, Box *box, DAG pair, int level, int signFlag, int prefersSlash);
void LayoutSoftwareFloat(FmtInfo *fi, Box *box, DAG number, int level, int signFlag, BoxSlot *slot);
void LayoutHardwareFloat(FmtInfo *fi, Box *box, DAG number, int level, int signFlag, BoxSlot *slot);
int LayoutComplex(FmtInfo *fi, Box *box, DAG number, int level, int signFlag);
int LayoutNumberLeaf(FmtInfo *fi, Box *box, DAG number, int level, int signFlag, BoxSlot *slot);
void applyDisplayPrecision(FmtInfo *fi, char *text);

// ---------------------------------------------------------------------------
// Sums, series, modular polynomials (layout_sums.cpp); products (layout_products.cpp)
// ---------------------------------------------------------------------------

int LayoutSum(FmtInfo *fi, Box *box, DAG sum, uint32_t style, int leadingSignToCaller, int elementwise);
int LayoutSignedTerm(FmtInfo *fi, DAG term, uint32_t style, int omitUnit, BoxSlot *slot, int64_t operandIndex);
int LayoutCoefficientTerm(FmtInfo *fi, DAG coefficient, DAG term, uint32_t style, BoxSlot *coefficientSlot,
                          BoxSlot *termSlot, RowExtent *extent, BoxSlot *starSlot, int64_t coefficientIndex,
                          int64_t termIndex);
void LayoutSeries(FmtInfo *fi, Box *box, DAG series, uint32_t style);
void LayoutModPoly(FmtInfo *fi, Box *box, DAG zppoly, uint32_t style);
int LayoutProduct(FmtInfo *fi, Box *box, DAG product, DAG numerator, uint32_t style, int elementwise);
void LayoutProductFactor(FmtInfo *fi, int mayOmitParens, uint32_t style, DAG factor, DAG exponent, BoxSlot *slot,
                         int64_t factorPosition, int64_t exponentPosition);

// ---------------------------------------------------------------------------
// Function calls and the special-form table (layout_calls.cpp)
// ---------------------------------------------------------------------------

struct SpecialFormRow;
typedef int (*SpecialFormHandler)(FmtInfo *fi, Box *box, DAG call, uint32_t style, ClassWord *classOut,
                                  const SpecialFormRow *row, int elementwise);
struct SpecialFormRow {
  const char *name;
  int kind;  // 0 infix word, 1 prefix, 2 postfix, 3 handler
  const char *text;
  int32_t token;
  int32_t textClass;
  int linearToo;
  SpecialFormHandler handler;
};

int LayoutFunctionCall(FmtInfo *fi, Box *box, DAG call, uint32_t style, ClassWord *classOut, int elementwise);
// The named rows, sorted by name, then the default row (never searched).
constexpr int kSpecialFormRows = 60;
extern const SpecialFormRow XPPSpecialForms[kSpecialFormRows + 1];
// The named row of exactly that name, or null.
const SpecialFormRow *FindSpecialForm(const char *name);
// The row a call of a NAME is laid out by (a named row or the default row), or null.
const SpecialFormRow *SpecialFormOfCall(DAG call, int elementwise);
const char *elementwiseOperatorText(FmtInfo *fi, const char *text);

// Handlers of the special-form table, each in the file of its forms.
// form_big_operators.cpp
int LayoutIntegral(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int);
int LayoutBigOperator(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int);
int LayoutLimit(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int);
// form_derivatives.cpp
int LayoutDerivative(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int);
int LayoutEvalBar(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int);
// form_piecewise.cpp
int LayoutPiecewise(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int);
// form_matrices.cpp
int LayoutMatrixCall(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int);
int LayoutVectorCall(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int);
// The list forms: a list with the `matrix`, `row` or `column` attribute; 0 declines.
int LayoutMatrixList(FmtInfo *fi, Box *box, DAG list, uint32_t style);
int LayoutRowColumnList(FmtInfo *fi, Box *box, DAG list, uint32_t style);
void LayoutMatrixGrid(FmtInfo *fi, Box *box, uint32_t style);
// Which columns of a laid-out matrix hold only integers (xppAlloc; the caller frees it).
uint8_t *NumericColumnFlags(Box *matrix);
int LayoutBasisVectorSum(FmtInfo *fi, Box *box, DAG coefficientRows, DAG basisNames, uint32_t style, int overbar);
void LayoutBasisVector(FmtInfo *fi, Box *row, uint32_t style, DAG basis, int overbar);
// form_tables.cpp
int LayoutArrayCall(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int);
int LayoutRtableCall(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int);
int LayoutTableCall(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int);
// form_small.cpp
int LayoutAssuming(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int);
int LayoutAngleComma(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int);
int LayoutAngleBar(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int);
int LayoutFloatCall(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int);
int LayoutFactorial(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int);
int LayoutUnit(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int);
int LayoutAbs(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int);
int LayoutConjugate(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int);
int LayoutExp(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int);
int LayoutSqrt(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int);
// form_operators.cpp
int LayoutComment(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int);
int LayoutAssignmentOperator(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int);
int LayoutInfixChain(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int);
int LayoutRepeatCompose(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int);
int LayoutNeutralOperator(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int);
// The displayasinfix rule for calls no row handles: nonzero when it laid the call out.
int LayoutDisplayAsInfix(FmtInfo *fi, Box *box, DAG call, uint32_t style, ClassWord *classOut, int elementwise);

// ---------------------------------------------------------------------------
// Statements (layout_statements.cpp); procedures and modules (layout_procedures.cpp)
// ---------------------------------------------------------------------------

void LayoutStatementSequence(FmtInfo *fi, Box *box, DAG statseq, uint32_t style);
void LayoutIf(FmtInfo *fi, Box *box, DAG ifnode, ClassWord context, uint32_t style);
void LayoutTry(FmtInfo *fi, Box *box, DAG trynode, uint32_t style);
void LayoutLoop(FmtInfo *fi, Box *box, DAG fornode, uint32_t style);
void LayoutUse(FmtInfo *fi, Box *box, DAG usenode, uint32_t style);
// The statement itself when it is a STATSEQ, else a one-statement STATSEQ in
// "fmt" marked as a stack node (never memoised).
DAG AsStatementSequence(FmtInfo *fi, DAG statement);
int LayoutProcedure(FmtInfo *fi, Box *box, DAG proc, int level);
int LayoutModule(FmtInfo *fi, Box *box, DAG moddef, int level);
void LayoutProcedureFullForm(FmtInfo *fi, Box *box, DAG node, int level, DAG enclosing);
void LayoutDeclarationRow(FmtInfo *fi, DAG seq, int level, BoxSlot *slot, int keywordKind, int closeKind,
                          int64_t operandIndex);
void LayoutParam(FmtInfo *fi, Box *box, DAG param, int level, int calleePosition, int elementwise);
void LayoutLocal(FmtInfo *fi, Box *box, DAG local, int level, int calleePosition, int elementwise);
DAG LayoutLexical(FmtInfo *fi, Box *box, DAG lexical, int level, int calleePosition, int elementwise);

// ---------------------------------------------------------------------------
// Labels and the assumptions line (labels.cpp, label_boxes.cpp)
// ---------------------------------------------------------------------------

void ChooseLabels(FmtInfo *fi, DAG expr, LabelState *state);
int64_t LabelCount(FmtInfo *fi, LabelState *state);
DAG LabelDag(LabelState *state, int64_t k);
void FreeLabelState(LabelState *state);
void MakeLabelBoxes(FmtInfo *fi, DAG dag, int64_t k);
void LayoutAssumptionsLine(FmtInfo *fi, BoxSlot *slot, int level);

// ---------------------------------------------------------------------------
// Rendering (render.cpp) and the character-cell device (char_device.cpp)
// ---------------------------------------------------------------------------

KOVRA_API void xpp_render(RenderContext *ctx, BoxSlot *slot, int32_t x, int32_t y);
void RenderUnlocked(RenderContext *ctx, BoxSlot *slot, int32_t x, int32_t y);
// The context of one output line: its visible range and text piece, the
// range starting at device column indent; the page origin left at 0.
void InitLineRenderContext(RenderContext *ctx, FmtInfo *fi, OutputLine *line, int32_t indent);

typedef int (*XPPWriteChar)(void *data, int character);
typedef int (*XPPWriteAttrib)(void *data, int attribute);
KOVRA_API int xppChar(DAG expr, XPPArgs *fmtOpts, XPPWriteChar writeChar, XPPWriteAttrib writeAttrib,
                      int wantAttrib, void *data);

// ---------------------------------------------------------------------------
// DAG paths and selections (dag_paths.cpp)
// ---------------------------------------------------------------------------

struct dagPath {
  int64_t capacity;
  int64_t count;
  int64_t *entries;
};
struct dagSel {
  dagPath *path;
  int64_t isRange;
  int64_t start;
  int64_t end;
};

dagPath *dagPathNew();
void dagPathDelete(dagPath *path);
int dagPathPush(dagPath *path, int64_t position);
void dagPathPop(dagPath *path);
KOVRA_API int64_t dagPathGetEntry(dagPath *path, int64_t index);
void dagPathSetEntry(dagPath *path, int64_t index, int64_t position);
DAG dagPathFollow(dagPath *path, DAG root, int64_t k);
KOVRA_API dagSel *dagSelNew();
KOVRA_API void dagSelDelete(dagSel *sel);
KOVRA_API dagSel *dagSelCopy(dagSel *sel);
void dagSelPopToRange(dagSel *sel);
// Orders two selections by position (-1, 0, 1; -2 for a partial overlap at
// one depth); *contains becomes 1 when one lies inside the other.
KOVRA_API int32_t dagSelCompare(dagSel *lhs, dagSel *rhs, int32_t *contains);
// Shows the selection as the format record's highlighted rectangle: 1 when
// its boxes were found; a null selection hides it (0).
KOVRA_API int32_t dagSelSetVisualSelection(FmtInfo *fi, dagSel *sel);
// The forms for callers already under the typesetting lock.
dagSel *dagSelNewUnlocked();
void dagSelDeleteUnlocked(dagSel *sel);
dagSel *dagSelCopyUnlocked(const dagSel *sel);
int32_t SetVisualSelectionUnlocked(FmtInfo *fi, const dagSel *sel);
// The rectangle of the whole root box, shown as the selection's isRange.
void ShowWholeExpression(FmtInfo *fi, const dagSel *sel);
// The rectangle of the boxes that show operands start..end of the node at
// the selection's path: 0 (the rectangle left as it was) when the laid-out
// boxes hold no such operands.
int32_t ShowSelectedOperands(FmtInfo *fi, const dagSel *sel);

void RecordSlotPath1(FmtInfo *fi, BoxSlot *slot, int64_t p1);
void RecordSlotPath2(FmtInfo *fi, BoxSlot *slot, int64_t p1, int64_t p2);
void RecordSlotPath3(FmtInfo *fi, BoxSlot *slot, int64_t p1, int64_t p2, int64_t p3);
void RecordSlotPath4(FmtInfo *fi, BoxSlot *slot, int64_t p1, int64_t p2, int64_t p3, int64_t p4);
void RecordSlotPathFromDagPath(FmtInfo *fi, BoxSlot *slot, dagPath *path);
int64_t SlotPathLength(const BoxSlot *slot);
int64_t SlotPathEntry(const BoxSlot *slot, int64_t i);
void SetSlotPathLength(BoxSlot *slot, int64_t n);
void SetSlotPathEntry(BoxSlot *slot, int64_t i, int64_t position);
int64_t SlotEdgeOperand(const BoxSlot *slot, int direction);

// ---------------------------------------------------------------------------
// Marks (marks.cpp) and the linear text of a selection (selection_text.cpp)
// ---------------------------------------------------------------------------
// Declared by their files' owners below this line.

// One level of a mark chain from the root box down to a leaf. A composite
// mark points into a slot (the low byte of xOffset says child or glyph
// side); a leaf mark holds a character index (or 0/1 before/after a glyph)
// and the x of the insertion point. Chains live on the process heap.
struct XPPMark {
  Box *box;
  int32_t index;
  int32_t xOffset;
  uint8_t isLeaf;
  XPPMark *next;
  XPPMark *prev;
};

KOVRA_API XPPMark *setXPPMark(FmtInfo *fi, XPPMark *prev, int32_t line, int32_t x, int32_t y, int avoidCaret);
KOVRA_API XPPMark *moveXPPMark(FmtInfo *fi, XPPMark *chain, int direction);
KOVRA_API int32_t resolveXPPMark(FmtInfo *fi, XPPMark *chain, int32_t line, int32_t *x, int32_t *y, int32_t *width,
                                 int32_t *height);
KOVRA_API void deleteXPPMark(FmtInfo *fi, XPPMark *mark);
KOVRA_API void setXPPSelection(FmtInfo *fi, XPPMark *markA, XPPMark *markB, dagSel *sel);
KOVRA_API void clearXPPSelection(FmtInfo *fi);
KOVRA_API int32_t getXPPLineNumberOfPoint(FmtInfo *fi, int32_t x);
bool IsChildSlotMark(const XPPMark *mark);
bool IsGlyphSlotMark(const XPPMark *mark);
BoxSlot *MarkSlot(const XPPMark *mark);
int32_t ResolveMarkUnlocked(FmtInfo *fi, const XPPMark *chain, int32_t line, int32_t *x, int32_t *y, int32_t *width,
                            int32_t *height);

// A new NUL-terminated string (malloc) of the selected part in linear form.
KOVRA_API char *xpp_render_as_text(FmtInfo *fi);

// ---------------------------------------------------------------------------
// Font metrics from AFM files (afm.cpp)
// ---------------------------------------------------------------------------

// One glyph of a font file as its character-metrics line gives it: code -1
// for an unencoded glyph. The metafile fonts map names to code points.
struct AfmGlyph {
  int32_t code;
  int32_t width;
  char *name;  // heap copy, never null
};

struct AfmFontMetrics {
  int32_t fontBBox[4];  // llx, lly, urx, ury
  int32_t xHeight;
  int32_t underlinePosition;
  int32_t underlineThickness;
  int32_t widths[256];
  int32_t hasWidths;  // 0 when the file ended before its character metrics
  int64_t glyphCount;
  AfmGlyph *glyphs;  // every glyph line read, in file order
};

constexpr int kAfmOk = 0;
constexpr int kAfmParseError = -1;
constexpr int kAfmTruncated = -2;
constexpr int kAfmNoStorage = -3;

KOVRA_API void AFMSetSearchPath(const char *directory);
// The directory fonts are looked up in: the one set, else the installation's
// font directory.
std::string AFMSearchDirectory();
AfmFontMetrics *AFMLoadFont(const char *fileName);
// Reads from the stream's position; *out gets the record (also on a negative
// result, when one was made: the caller frees it).
int AFMReadFile(FILE *stream, AfmFontMetrics **out);
void AFMFreeFont(AfmFontMetrics *font);
// The four faces of the real-font devices, loaded once per process: 0 roman
// ("tmr.afm"), 1 italic ("tmi.afm"), 2 Symbol ("sym.afm"), 3 bold ("tmb.afm").
// Null when the file is missing, unreadable or not usable.
const AfmFontMetrics *AFMProcessFace(int face);

// ---------------------------------------------------------------------------
// Symbol-font glyph tables (symbol_glyphs.cpp)
// ---------------------------------------------------------------------------

struct MetafileGlyphRow {
  const char *text;  // bytes in the face's encoding (Symbol code page for class 2)
  int32_t fontClass;
};
extern const MetafileGlyphRow MetafileGlyphTable[119];  // kind 128 + row

struct StretchPieceRow {
  int32_t singleClass;
  uint8_t single;
  int32_t pieceClass;
  uint8_t top, middle, extension, bottom;  // 0: none
};
int StretchPieceIndex(int32_t shapeKind);
const StretchPieceRow *StretchPieceAt(int index);
// The sum of the heights measureText gives the shape's top, middle and
// bottom pieces in the piece class at the level.
int32_t StretchPieceHeight(FmtInfo *fi, int32_t shapeKind, int level);
uint8_t StretchSingleGlyph(int32_t shapeKind);

// ---------------------------------------------------------------------------
// The LaTeX device (latex_device.cpp, latex_writers.cpp)
// ---------------------------------------------------------------------------

extern const XPPDevice XPPLaTeXDevice;
KOVRA_API int xppLaTeX(DAG expression, XPPArgs *args, int inLine, XPPWriteChar writeChar, void *data);

// ---------------------------------------------------------------------------
// The metafile device (metafile_device.cpp)
// ---------------------------------------------------------------------------

struct MetafileOptions {
  uint16_t size;  // 40
  uint16_t metaFileType;
  const char *fileName;
  void *deviceContext;
  uint16_t multiPage;
  int32_t mapMode;
  uint32_t textColour;
};
static_assert(sizeof(MetafileOptions) == 40, "hosts pass the options record with size 40");
struct MetafilePage {
  uint16_t metaFileType;
  uint16_t pageIndex;
  uint16_t pageCount;
  uint16_t unitsPerInch;
  uint32_t width;
  uint32_t height;
  uint32_t baselineOffset;
  void *metafile;
};
typedef void *(*XPPWriteMetaFile)(void *data, MetafilePage *page);

constexpr uint16_t kMetafilePlaceable = 0x01;
constexpr uint16_t kMetafileEnhanced = 0x02;
constexpr uint16_t kMetafileToFile = 0x10;

extern const XPPDevice XPPMetafileDevice;
KOVRA_API int xppMetafile(DAG expression, XPPArgs *args, MetafileOptions *options, XPPWriteMetaFile writeMetaFile,
                          void *data);
KOVRA_API void xppMetafileFini();
// A page's metafile handle without bit 0x10: its bits (the size when buffer
// is null; 0 for a handle that is no metafile) and its deletion.
KOVRA_API uint32_t KovraMetaFileGetBits(void *handle, uint32_t size, void *buffer);
KOVRA_API int KovraMetaFileDelete(void *handle);

// ---------------------------------------------------------------------------
// Printed form (printed_form.cpp), selections from marks (selection_marks.cpp),
// edit documents (edit_documents.cpp) and edit operations (edit_operations.cpp)
// ---------------------------------------------------------------------------
// Declared by their files' owners below this line.

// selection_marks.cpp: the selection two marks enclose, written into sel
// (path, operand range, isRange; a record without a path is given one) and
// shown as the visual selection. The caller holds the typesetting lock.
void SelectionFromMarks(FmtInfo *fi, const XPPMark *markA, const XPPMark *markB, dagSel *sel);
// printed_form.cpp
// The expression as a display shows it: coefficients as factors, signs as
// subtractions, fractions, powers as POWER nodes; unsimplified nodes that
// share every unchanged part with the argument (the argument itself when
// nothing changes). Null for null, and from inside a typesetting call.
KOVRA_API DAG PrintDenormalize(DAG expression);

// edit_documents.cpp
// The expression a math editor works on, with its selection. `dagArea` is
// the MemoryArea that holds the expression (a FmtDAG's "dag" area, or null):
// an edit moves every node it makes, and the replacement it is given, into
// that area, so that the result lives as long as the area does. With a null
// area the new nodes are ordinary heap nodes, which the caller protects
// (ProtectFromGC) for as long as it keeps the document.
struct EditDocument {
  void *dagArea;
  DAG expression;
  dagSel *selection;
};

// The selected subexpression (a node of the document, or a new heap node made
// for the query), or null without a valid selection.
KOVRA_API DAG DEGetSelectionDAG(EditDocument *doc);
// 1 when the selection is a region holding exactly one "%?" or "%??".
KOVRA_API int DEIsPlaceHolder(EditDocument *doc);
// 1 when the selection is a region holding exactly one NAME spelled `text`
// (a placeholder when `text` is null).
KOVRA_API int DEIsNamedPlaceHolder(EditDocument *doc, const char *text);
// 1 when the selection is the whole expression.
KOVRA_API int DEIsFullySelected(EditDocument *doc);

// edit_operations.cpp
// Each operation reads `doc` and fills `result` (its old selection freed);
// a refusal's text, owned by the kernel, goes to *errorText when given.
// Replaces the selection by `replacement` (deletes it when null).
KOVRA_API int DEditReplaceSelection(EditDocument *doc, EditDocument *result, DAG replacement,
                                    const char **errorText);
// Inserts `insertion` as a new operand after the selection.
KOVRA_API int DEInsertDAG(EditDocument *doc, EditDocument *result, DAG insertion, const char **errorText);
// Replaces every NAME spelled `name` (deletes each when `replacement` is null).
KOVRA_API int DEReplaceAllByName(EditDocument *doc, EditDocument *result, const char *name, DAG replacement,
                                 const char **errorText);
// Selects the next (direction 0) or previous NAME spelled `name`; the result
// shares the document's expression.
KOVRA_API int DEFindName(EditDocument *doc, EditDocument *result, const char *name, int direction);

// ---------------------------------------------------------------------------
// One typesetting call at a time in the process: every export takes this
// lock (a call from inside a writeChar callback answers 5 at once instead of
// waiting for itself), and collections are held off while a layout's boxes
// hold DAGs the collector cannot see.
// ---------------------------------------------------------------------------

class TypesetLock {
 public:
  TypesetLock();
  ~TypesetLock();
  TypesetLock(const TypesetLock &) = delete;
  TypesetLock &operator=(const TypesetLock &) = delete;
  // False when the calling thread already holds the lock (a re-entrant call).
  bool held() const { return held_; }

 private:
  bool held_;
  void *suspend_;
};
