// What the LaTeX device and its writers share: the output state of one
// xppLaTeX call, the output channel every character goes through, and the
// writers that turn a laid-out, line-broken box tree into LaTeX source.
#pragma once

#include "typeset/typeset.h"

// The output state of one call, reached from the FmtInfo's deviceState while
// it runs.
struct LatexOutput {
  XPPWriteChar writeChar;
  void *data;
  int32_t column;       // characters written on the current output line
  int32_t scriptDepth;  // superscripts being written around the current box
  uint8_t displayStyleOpened;
  uint8_t inLine;
  int32_t visibleLeft, visibleRight;  // the part of the tree on the line being written
  FmtInfo *fmt;
  // Something other than blanks has been written on the current output line.
  uint8_t lineHasText;
  // The last thing written (blanks and newlines aside) is a row end "\\".
  uint8_t afterRowEnd;
};

// Thrown by the channel when writeChar asks to stop; caught where the call
// began writing, so that nothing more is written.
struct LatexStop {};

// One byte: 10, 13 and 32..127 go through as they are, every other byte as
// \char"XX.
void latexPutChar(LatexOutput *out, int c);
// n characters as one piece: a piece that would pass the output line's last
// column starts a new line first.
void latexEmitPiece(LatexOutput *out, const char *text, int64_t n);
void latexEmitPiece(LatexOutput *out, const char *text);

void latexEmitBox(LatexOutput *out, BoxSlot *slot, int32_t px);
void latexEmitComposite(LatexOutput *out, Box *box, int32_t bx);
void latexEmitText(LatexOutput *out, Box *box);
void latexEmitTextPiece(LatexOutput *out, Box *box, int32_t bx);
void latexEmitEscaped(LatexOutput *out, const char *text, int64_t n, int textMode);
void latexEmitGlyph(LatexOutput *out, Box *box, int32_t px);
void latexEmitScript(LatexOutput *out, Box *box, int32_t bx);
void latexEmitSubscript(LatexOutput *out, Box *box, int32_t bx);
void latexEmitMatrix(LatexOutput *out, Box *box, int32_t bx);
void latexEmitBigOperator(LatexOutput *out, Box *box, int32_t bx);

// The LaTeX of a FmtInfo's line table, in-line or displayed (what xppLaTeX
// does after layout and line breaking; tests drive it with line tables of
// their own): 0, or 6 when writeChar asked to stop. The caller holds the
// typesetting lock.
int LatexWriteLines(FmtInfo *fi, int inLine, XPPWriteChar writeChar, void *data);
