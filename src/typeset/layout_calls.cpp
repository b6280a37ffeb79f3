// Calls of named functions: the table of special forms that give a call its
// two-dimensional notation (integral signs, bars, word operators ...), the
// lookup that picks a row for a call, the word and postfix operators laid out
// here, and the element-wise ("~") form of an operator's text.
#include <cstring>
#include <string>

#include "print/print.h"
#include "typeset/calls_internal.h"
#include "typeset/typeset.h"

namespace {

constexpr int kInfixWord = 0;
constexpr int kPrefix = 1;
constexpr int kPostfix = 2;
constexpr int kHandler = 3;

// Word operators are set in the keyword face.
constexpr int32_t kWordOperatorClass = kFontKeyword;

constexpr SpecialFormRow Word0(const char *name, int32_t token) {
  return {name, kInfixWord, nullptr, token, kWordOperatorClass, 1, nullptr};
}
constexpr SpecialFormRow Postfix(const char *name) { return {name, kPostfix, nullptr, 0, 0, 0, nullptr}; }
constexpr SpecialFormRow Form(const char *name, SpecialFormHandler handler, int linearToo,
                              const char *text = nullptr) {
  return {name, kHandler, text, 0, 0, linearToo, handler};
}

}  // namespace

// Sorted by name, byte by byte as unsigned characters: the lookup halves the
// range. The row after the last is the default row, chosen by rule only.
const SpecialFormRow XPPSpecialForms[kSpecialFormRows + 1] = {
    Form("%assuming", LayoutAssuming, 1),
    Form("%comment", LayoutComment, 1),
    Form("*=", LayoutAssignmentOperator, 1),
    Postfix("++"),
    Form("+=", LayoutAssignmentOperator, 1),
    Form(",=", LayoutAssignmentOperator, 1),
    Postfix("--"),
    Form("-=", LayoutAssignmentOperator, 1),
    Form(".", LayoutInfixChain, 1, " . "),
    Form(".=", LayoutAssignmentOperator, 1),
    Form("/=", LayoutAssignmentOperator, 1),
    Form("<,>", LayoutAngleComma, 1),
    Form("<|>", LayoutAngleBar, 1),
    Form("@", LayoutInfixChain, 1, "@"),
    Form("@@", LayoutRepeatCompose, 1, "@@"),
    Form("ARRAY", LayoutArrayCall, 0),
    Form("Diff", LayoutDerivative, 0),
    Form("Eval", LayoutEvalBar, 0),
    Form("Float", LayoutFloatCall, 1),
    Form("Int", LayoutIntegral, 0),
    Form("Limit", LayoutLimit, 0),
    Form("MATRIX", LayoutMatrixCall, 0),
    Form("PIECEWISE", LayoutPiecewise, 0),
    Form("Product", LayoutBigOperator, 0),
    Form("RTABLE", LayoutRtableCall, 0),
    Form("Sum", LayoutBigOperator, 0),
    Form("TABLE", LayoutTableCall, 0),
    Form("Unit", LayoutUnit, 0),
    Form("VECTOR", LayoutVectorCall, 0),
    Form("^=", LayoutAssignmentOperator, 1),
    Form("abs", LayoutAbs, 0),
    Form("and=", LayoutAssignmentOperator, 1),
    Form("assuming", LayoutAssuming, 1),
    Form("conjugate", LayoutConjugate, 0),
    Form("diff", LayoutDerivative, 0),
    Form("eval", LayoutEvalBar, 0),
    Form("exp", LayoutExp, 0),
    Form("factorial", LayoutFactorial, 1),
    Word0("implies", 151),
    Form("implies=", LayoutAssignmentOperator, 1),
    Word0("in", 240),
    Form("int", LayoutIntegral, 0),
    Word0("intersect", 234),
    Form("intersect=", LayoutAssignmentOperator, 1),
    Form("limit", LayoutLimit, 0),
    Form("matrix", LayoutMatrixCall, 0),
    Word0("minus", 238),
    Form("minus=", LayoutAssignmentOperator, 1),
    Word0("mod", 0),
    Form("mod=", LayoutAssignmentOperator, 1),
    Form("or=", LayoutAssignmentOperator, 1),
    Form("product", LayoutBigOperator, 0),
    Form("sqrt", LayoutSqrt, 0),
    Word0("subset", 236),
    Form("sum", LayoutBigOperator, 0),
    Word0("union", 232),
    Form("union=", LayoutAssignmentOperator, 1),
    Form("vector", LayoutVectorCall, 0),
    Form("xor=", LayoutAssignmentOperator, 1),
    Form("||=", LayoutAssignmentOperator, 1),
    Form("&%$", LayoutNeutralOperator, 1),
};

const SpecialFormRow *FindSpecialForm(const char *name) {
  int lo = 0, hi = kSpecialFormRows - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int c = strcmp(XPPSpecialForms[mid].name, name);  // compares unsigned bytes
    if (c == 0) return &XPPSpecialForms[mid];
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return nullptr;
}

// Names that no row lists but that are operators all the same: neutral
// operators, the "%" operator forms, the "$" sequence operator and the long
// forms of associative neutral operators.
static bool ReachesDefaultRow(const char *name, int64_t n, int elementwise) {
  size_t len = strlen(name);
  if (name[0] == '&') {
    if (IsNeutralOperatorName(name) && (n == 1 || n == 2)) return true;
    if ((strcmp(name, "&*") == 0 || strcmp(name, "&+") == 0) && !elementwise) return true;
  }
  if (name[0] == '%' && (len == 1 || (len == 2 && strchr("+-*/.^", name[1]) != nullptr)) && n == 2) return true;
  if (len >= 2 && (name[1] == '*' || name[1] == '+') && n >= 3 && !elementwise) return true;
  if (strcmp(name, "$") == 0 && (n == 1 || n == 2)) return true;
  return false;
}

// Word, prefix and postfix operators: the operands around one operator glyph
// or text run.
static int LayoutOperatorRow(FmtInfo *fi, Box *box, DAG call, uint32_t style, ClassWord *classOut,
                             const SpecialFormRow *row, int elementwise) {
  int64_t n = CallArgumentCount(call);
  if (!CallHasNoAttributes(call) || n != (row->kind == kInfixWord ? 2 : 1)) return 0;
  int level = ClampLevel(fi, style);
  setBoxChildren(fi, box, int32_t(n), 1);
  for (int64_t i = 1; i <= n; i++) {
    BoxSlot *slot = &box->children[i - 1];
    LayoutDag(fi, CallArgument(call, i), MakeClass(0, 14), style, slot, 0);
    RecordSlotPath2(fi, slot, 2, i);
  }
  Box *op;
  if (row->token != 0 && !fi->linearMode) {
    op = GlyphBox(fi, row->token + (elementwise ? 1 : 0), level);
  } else {
    const char *text = row->text != nullptr ? row->text : row->name;
    if (elementwise) text = elementwiseOperatorText(fi, text);
    op = newTextBox(fi, text, row->textClass, level, 0);
  }
  BoxSlot *glyph = &box->glyphs[0];
  glyph->box = op;
  BoxSlot *first = &box->children[0];
  switch (row->kind) {
    case kPostfix:
      first->dx = 0;
      glyph->dx = first->box->width;
      box->width = glyph->dx + op->width;
      break;
    case kPrefix:
      glyph->dx = 0;
      first->dx = op->width;
      box->width = first->dx + first->box->width;
      break;
    default: {
      int32_t blank = FontMetric(fi, row->textClass, level, kMetricGap);
      BoxSlot *second = &box->children[1];
      first->dx = 0;
      glyph->dx = first->box->width + blank;
      second->dx = glyph->dx + op->width + blank;
      box->width = second->dx + second->box->width;
      break;
    }
  }
  *classOut = MakeClass(1, 16);
  RowExtent row_extent = alignBoxRow(box);
  box->ascent = row_extent.ascent;
  box->height = row_extent.ascent + row_extent.descent;
  return 1;
}

const SpecialFormRow *SpecialFormOfCall(DAG call, int elementwise) {
  if (!IsType(call, FUNCTION) || !IsType(DagOp(call, 1), NAME)) return nullptr;
  const char *name = DagText(DagOp(call, 1));
  if (const SpecialFormRow *found = FindSpecialForm(name)) return found;
  if (ReachesDefaultRow(name, CallArgumentCount(call), elementwise)) return &XPPSpecialForms[kSpecialFormRows];
  return nullptr;
}

int LayoutFunctionCall(FmtInfo *fi, Box *box, DAG call, uint32_t style, ClassWord *classOut, int elementwise) {
  const SpecialFormRow *found = SpecialFormOfCall(call, elementwise);
  if (found == nullptr) return 0;
  if (found->kind != kHandler) return LayoutOperatorRow(fi, box, call, style, classOut, found, elementwise);
  if (fi->linearMode && !found->linearToo) return 0;
  // Handlers may rewrite their row's text for the one call.
  SpecialFormRow row = *found;
  return row.handler(fi, box, call, style, classOut, &row, elementwise);
}

const char *elementwiseOperatorText(FmtInfo *fi, const char *text) {
  auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  bool afterAmpersand = text[0] == '&' && text[1] != 0 && !isLetter(text[1]) && text[1] != '_';
  bool wordLike = isLetter(text[0]) || text[0] == '$' || text[0] == '%' || text[0] == '&';
  std::string out = wordLike || text[0] == ' ' ? std::string(text) : " " + std::string(text);
  if (!out.empty() && out.back() == ' ') {
    if (afterAmpersand)
      out += "~ ";
    else
      out.back() = '~', out += ' ';
  } else if (afterAmpersand) {
    out += " ~";
  } else {
    out += wordLike ? "~" : "~ ";
  }
  return fmtStrdup(fi, out.c_str());
}
