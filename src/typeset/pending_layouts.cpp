// Layout routines not built yet: each weak definition does nothing and
// answers nothing, so a box it would fill stays unmeasured and shows as
// the printer's text, and a form it would lay out falls back to the
// plain call. A real definition elsewhere replaces it at link time.
#include "typeset/typeset.h"

__attribute__((weak)) int FormatDAG(FmtInfo *fi, DAG expression, XPPArgs *args) { return kXppInternalError; }
__attribute__((weak)) int LineBreak(FmtInfo *fi) { return kXppInternalError; }
__attribute__((weak)) LineTable * LayoutExpression(FmtInfo *fi, DAG expression, ClassWord context) { return nullptr; }
__attribute__((weak)) ClassWord LayoutDag(FmtInfo *fi, DAG dag, ClassWord context, uint32_t style, BoxSlot *slot, int64_t operandIndex, int calleePosition, int elementwise, int inAngleBrackets) { return 0; }
__attribute__((weak)) void LayoutCall(FmtInfo *fi, Box *box, DAG dag, uint32_t style, int calleePosition, int elementwise) {}
__attribute__((weak)) void layoutSequence(FmtInfo *fi, Box *box, DAG seq, uint32_t style, int32_t gap, ClassWord context) {}
__attribute__((weak)) void LayoutPower(FmtInfo *fi, Box *box, DAG pair, uint32_t style, int elementwise) {}
__attribute__((weak)) ClassWord parenthesizeSlot(FmtInfo *fi, BoxSlot *slot, ClassWord cls, ClassWord context, uint32_t style) { return 0; }
__attribute__((weak)) void encloseInDelimiters(FmtInfo *fi, Box *box, uint32_t style, int open, int close, int stretch, int skipMetric11) {}
__attribute__((weak)) void encloseInBrackets(FmtInfo *fi, Box *box, uint32_t style, int open, int close, int stretch) {}
__attribute__((weak)) void wrapInParens(FmtInfo *fi, Box *box, uint32_t style) {}
__attribute__((weak)) void encloseCallArguments(FmtInfo *fi, Box *box, int glyphLevel, uint32_t style, int callForm) {}
__attribute__((weak)) void linkPartners(BoxSlot *a, BoxSlot *b) {}
__attribute__((weak)) bool isAssignmentOperatorCall(DAG dag) { return 0; }
__attribute__((weak)) RowExtent alignBoxRow(Box *box) { return RowExtent{0, 0, 0}; }
__attribute__((weak)) int32_t placeScript(FmtInfo *fi, int mode, int level, Box *box, BoxSlot *baseSlot, BoxSlot *scriptSlot) { return 0; }
__attribute__((weak)) void LayoutOperatorBox(FmtInfo *fi, Box *box, int level, DAG rightOperand, int elementwise) {}
__attribute__((weak)) void addPowerCaret(FmtInfo *fi, Box *box, int level) {}
__attribute__((weak)) int32_t LayoutLinearPower(FmtInfo *fi, Box *box, int level, DAG exponent, int elementwise) { return 0; }
__attribute__((weak)) void makeParenPair(FmtInfo *fi, int32_t contentHeight, int level, Box **open, Box **close) {}
__attribute__((weak)) ClassWord operandClassOfCall(ClassWord cls, DAG dag) { return 0; }
__attribute__((weak)) Box * newRuleBox(FmtInfo *fi, int32_t width, int32_t height, int level) { return nullptr; }
__attribute__((weak)) Box * newOverbarBox(FmtInfo *fi, int32_t width, int32_t height, int level) { return nullptr; }
__attribute__((weak)) void placeRadical(FmtInfo *fi, int level, Box *box, BoxSlot *radicandSlot) {}
__attribute__((weak)) Box * attachRadicalSign(FmtInfo *fi, Box *box, int level, int32_t extent, int32_t height, int32_t aux, int32_t ascent) { return nullptr; }
__attribute__((weak)) void setBoxText(FmtInfo *fi, Box *box, const char *text, int fontClass, int level, int copy) {}
__attribute__((weak)) void setPlainText(FmtInfo *fi, Box *box, const char *text, int level) {}
__attribute__((weak)) Box * newTextBox(FmtInfo *fi, const char *text, int fontClass, int level, int copy) { return nullptr; }
__attribute__((weak)) const char * formatBoxText(FmtInfo *fi, const char *format, int64_t a, int64_t b) { return nullptr; }
__attribute__((weak)) const char * NameText(FmtInfo *fi, DAG dag, int tildeTest) { return nullptr; }
__attribute__((weak)) void LayoutName(FmtInfo *fi, Box *box, DAG nameDag, int level, int calleePosition) {}
__attribute__((weak)) void LayoutFunctionName(FmtInfo *fi, Box *box, DAG nameDag, int level, int elementwise) {}
__attribute__((weak)) void LayoutString(FmtInfo *fi, Box *box, DAG stringDag, int level) {}
__attribute__((weak)) void LayoutPrintedText(FmtInfo *fi, Box *box, DAG dag, int level) {}
__attribute__((weak)) int XPPLoadDefaultNameMap() { return 0; }
__attribute__((weak)) void XPPFreeNameMap() {}
__attribute__((weak)) int AddNameStyleLine(const char *line) { return 0; }
__attribute__((weak)) int LookupNameStyle(FmtInfo *fi, const char *name, int use, const char **text, int *style) { return 0; }
__attribute__((weak)) void LayoutIntegerText(FmtInfo *fi, Box *box, DAG integer, int level, int signFlag) {}
__attribute__((weak)) void LayoutScriptInteger(FmtInfo *fi, BoxSlot *slot, DAG integer, int level, int signFlag) {}
__attribute__((weak)) void LayoutScriptCount(FmtInfo *fi, BoxSlot *slot, int level, int64_t value) {}
__attribute__((weak)) void LayoutFraction(FmtInfo *fi, Box *box, DAG pair, int level, int signFlag, int prefersSlash) {}
__attribute__((weak)) void LayoutSoftwareFloat(FmtInfo *fi, Box *box, DAG number, int level, int signFlag, BoxSlot *slot) {}
__attribute__((weak)) void LayoutHardwareFloat(FmtInfo *fi, Box *box, DAG number, int level, int signFlag, BoxSlot *slot) {}
__attribute__((weak)) int LayoutComplex(FmtInfo *fi, Box *box, DAG number, int level, int signFlag) { return 0; }
__attribute__((weak)) int LayoutNumberLeaf(FmtInfo *fi, Box *box, DAG number, int level, int signFlag, BoxSlot *slot) { return 0; }
__attribute__((weak)) void applyDisplayPrecision(FmtInfo *fi, char *text) {}
__attribute__((weak)) int LayoutSum(FmtInfo *fi, Box *box, DAG sum, uint32_t style, int leadingSignToCaller, int elementwise) { return 0; }
__attribute__((weak)) int LayoutSignedTerm(FmtInfo *fi, DAG term, uint32_t style, int omitUnit, BoxSlot *slot, int64_t operandIndex) { return 0; }
__attribute__((weak)) int LayoutCoefficientTerm(FmtInfo *fi, DAG coefficient, DAG term, uint32_t style, BoxSlot *coefficientSlot, BoxSlot *termSlot, RowExtent *extent, BoxSlot *starSlot, int64_t coefficientIndex, int64_t termIndex) { return 0; }
__attribute__((weak)) void LayoutSeries(FmtInfo *fi, Box *box, DAG series, uint32_t style) {}
__attribute__((weak)) void LayoutModPoly(FmtInfo *fi, Box *box, DAG zppoly, uint32_t style) {}
__attribute__((weak)) int LayoutProduct(FmtInfo *fi, Box *box, DAG product, DAG numerator, uint32_t style, int elementwise) { return 0; }
__attribute__((weak)) void LayoutProductFactor(FmtInfo *fi, int mayOmitParens, uint32_t style, DAG factor, DAG exponent, BoxSlot *slot, int64_t factorPosition, int64_t exponentPosition) {}
__attribute__((weak)) int LayoutFunctionCall(FmtInfo *fi, Box *box, DAG call, uint32_t style, ClassWord *classOut, int elementwise) { return 0; }
__attribute__((weak)) const char * elementwiseOperatorText(FmtInfo *fi, const char *text) { return nullptr; }
__attribute__((weak)) int LayoutIntegral(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int) { return 0; }
__attribute__((weak)) int LayoutBigOperator(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int) { return 0; }
__attribute__((weak)) int LayoutLimit(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int) { return 0; }
__attribute__((weak)) int LayoutDerivative(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int) { return 0; }
__attribute__((weak)) int LayoutEvalBar(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int) { return 0; }
__attribute__((weak)) int LayoutPiecewise(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int) { return 0; }
__attribute__((weak)) int LayoutMatrixCall(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int) { return 0; }
__attribute__((weak)) int LayoutVectorCall(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int) { return 0; }
__attribute__((weak)) int LayoutMatrixList(FmtInfo *fi, Box *box, DAG list, uint32_t style) { return 0; }
__attribute__((weak)) int LayoutRowColumnList(FmtInfo *fi, Box *box, DAG list, uint32_t style) { return 0; }
__attribute__((weak)) int LayoutArrayCall(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int) { return 0; }
__attribute__((weak)) int LayoutRtableCall(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int) { return 0; }
__attribute__((weak)) int LayoutTableCall(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int) { return 0; }
__attribute__((weak)) int LayoutAssuming(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int) { return 0; }
__attribute__((weak)) int LayoutAngleComma(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int) { return 0; }
__attribute__((weak)) int LayoutAngleBar(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int) { return 0; }
__attribute__((weak)) int LayoutFloatCall(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int) { return 0; }
__attribute__((weak)) int LayoutFactorial(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int) { return 0; }
__attribute__((weak)) int LayoutUnit(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int) { return 0; }
__attribute__((weak)) int LayoutAbs(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int) { return 0; }
__attribute__((weak)) int LayoutConjugate(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int) { return 0; }
__attribute__((weak)) int LayoutExp(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int) { return 0; }
__attribute__((weak)) int LayoutSqrt(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int) { return 0; }
__attribute__((weak)) int LayoutComment(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int) { return 0; }
__attribute__((weak)) int LayoutAssignmentOperator(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int) { return 0; }
__attribute__((weak)) int LayoutInfixChain(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int) { return 0; }
__attribute__((weak)) int LayoutRepeatCompose(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int) { return 0; }
__attribute__((weak)) int LayoutNeutralOperator(FmtInfo *, Box *, DAG, uint32_t, ClassWord *, const SpecialFormRow *, int) { return 0; }
__attribute__((weak)) int LayoutDisplayAsInfix(FmtInfo *fi, Box *box, DAG call, uint32_t style, ClassWord *classOut, int elementwise) { return 0; }
__attribute__((weak)) void LayoutStatementSequence(FmtInfo *fi, Box *box, DAG statseq, uint32_t style) {}
__attribute__((weak)) void LayoutIf(FmtInfo *fi, Box *box, DAG ifnode, ClassWord context, uint32_t style) {}
__attribute__((weak)) void LayoutTry(FmtInfo *fi, Box *box, DAG trynode, uint32_t style) {}
__attribute__((weak)) void LayoutLoop(FmtInfo *fi, Box *box, DAG fornode, uint32_t style) {}
__attribute__((weak)) void LayoutUse(FmtInfo *fi, Box *box, DAG usenode, uint32_t style) {}
__attribute__((weak)) int LayoutProcedure(FmtInfo *fi, Box *box, DAG proc, int level) { return 0; }
__attribute__((weak)) int LayoutModule(FmtInfo *fi, Box *box, DAG moddef, int level) { return 0; }
__attribute__((weak)) void LayoutProcedureFullForm(FmtInfo *fi, Box *box, DAG node, int level, DAG enclosing) {}
__attribute__((weak)) void LayoutDeclarationRow(FmtInfo *fi, DAG seq, int level, BoxSlot *slot, int keywordKind, int closeKind, int64_t operandIndex) {}
__attribute__((weak)) void LayoutParam(FmtInfo *fi, Box *box, DAG param, int level, int calleePosition, int elementwise) {}
__attribute__((weak)) void LayoutLocal(FmtInfo *fi, Box *box, DAG local, int level, int calleePosition, int elementwise) {}
__attribute__((weak)) DAG LayoutLexical(FmtInfo *fi, Box *box, DAG lexical, int level, int calleePosition, int elementwise) { return nullptr; }
__attribute__((weak)) void ChooseLabels(FmtInfo *fi, DAG expr, LabelState *state) {}
__attribute__((weak)) int64_t LabelCount(FmtInfo *fi, LabelState *state) { return 0; }
__attribute__((weak)) DAG LabelDag(LabelState *state, int64_t k) { return nullptr; }
__attribute__((weak)) void FreeLabelState(LabelState *state) {}
__attribute__((weak)) void MakeLabelBoxes(FmtInfo *fi, DAG dag, int64_t k) {}
__attribute__((weak)) void LayoutAssumptionsLine(FmtInfo *fi, BoxSlot *slot, int level) {}
__attribute__((weak)) void xpp_render(RenderContext *ctx, BoxSlot *slot, int32_t x, int32_t y) {}
__attribute__((weak)) int xppChar(DAG expr, XPPArgs *fmtOpts, XPPWriteChar writeChar, XPPWriteAttrib writeAttrib, int wantAttrib, void *data) { return kXppInternalError; }
__attribute__((weak)) dagPath * dagPathNew() { return nullptr; }
__attribute__((weak)) void dagPathDelete(dagPath *path) {}
__attribute__((weak)) int dagPathPush(dagPath *path, int64_t position) { return 0; }
__attribute__((weak)) void dagPathPop(dagPath *path) {}
__attribute__((weak)) int64_t dagPathGetEntry(dagPath *path, int64_t index) { return 0; }
__attribute__((weak)) void dagPathSetEntry(dagPath *path, int64_t index, int64_t position) {}
__attribute__((weak)) DAG dagPathFollow(dagPath *path, DAG root, int64_t k) { return nullptr; }
__attribute__((weak)) dagSel * dagSelNew() { return nullptr; }
__attribute__((weak)) void dagSelDelete(dagSel *sel) {}
__attribute__((weak)) dagSel * dagSelCopy(dagSel *sel) { return nullptr; }
__attribute__((weak)) void dagSelPopToRange(dagSel *sel) {}
__attribute__((weak)) void RecordSlotPath1(FmtInfo *fi, BoxSlot *slot, int64_t p1) {}
__attribute__((weak)) void RecordSlotPath2(FmtInfo *fi, BoxSlot *slot, int64_t p1, int64_t p2) {}
__attribute__((weak)) void RecordSlotPath3(FmtInfo *fi, BoxSlot *slot, int64_t p1, int64_t p2, int64_t p3) {}
__attribute__((weak)) void RecordSlotPath4(FmtInfo *fi, BoxSlot *slot, int64_t p1, int64_t p2, int64_t p3, int64_t p4) {}
__attribute__((weak)) void RecordSlotPathFromDagPath(FmtInfo *fi, BoxSlot *slot, dagPath *path) {}
__attribute__((weak)) int64_t SlotPathLength(const BoxSlot *slot) { return 0; }
__attribute__((weak)) int64_t SlotPathEntry(const BoxSlot *slot, int64_t i) { return 0; }
__attribute__((weak)) void SetSlotPathLength(BoxSlot *slot, int64_t n) {}
__attribute__((weak)) void SetSlotPathEntry(BoxSlot *slot, int64_t i, int64_t position) {}
__attribute__((weak)) int64_t SlotEdgeOperand(const BoxSlot *slot, int direction) { return 0; }
__attribute__((weak)) int FormatDagUnlocked(FmtInfo *fi, DAG expression, XPPArgs *args) { return kXppInternalError; }
__attribute__((weak)) int LineBreakUnlocked(FmtInfo *fi) { return kXppInternalError; }
__attribute__((weak)) void RenderUnlocked(RenderContext *ctx, BoxSlot *slot, int32_t x, int32_t y) {}
