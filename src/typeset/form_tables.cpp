// Tables, arrays and rtables in their printed forms: TABLE(...) as
// table([i = v, ...]), ARRAY(...) as array(ranges, [entries]) with each
// entry on a line of its own, and RTABLE(...) either as the display form it
// wraps or as a bracketed summary of a large rtable.
#include <cstdio>
#include <cstring>
#include <string>

#include "numbers/numbers.h"
#include "typeset/calls_internal.h"
#include "typeset/typeset.h"

namespace {

constexpr char kTableHead[] = "table(";
constexpr char kArrayHead[] = "array(";
// Summary texts inserted for %s are cut beyond this length ...
constexpr size_t kSummaryTextLimit = 60;
// ... to this many characters and an ellipsis.
constexpr size_t kSummaryTextKept = 55;
constexpr char kSummaryEllipsis[] = " ...";
// Dimensions a summary can show.
constexpr int64_t kMaxSummaryDimensions = 63;

DAG Elements(DAG list) { return DagOp(list, 1); }
int64_t ElementCount(DAG list) { return int64_t(DagLength(Elements(list))) - 1; }

bool AllEquations(DAG list) {
  for (int64_t i = 1; i <= ElementCount(list); i++)
    if (!IsType(DagOp(Elements(list), Word(i)), EQUATION)) return false;
  return true;
}


// Fills the head "table(" or "array(" and the optional index function with
// its comma; answers the running x.
int32_t LayoutHead(FmtInfo *fi, Box *box, const char *head, DAG indexFunction, int level) {
  Box *text = newTextBox(fi, head, kFontNumber, level, 0);
  box->glyphs[0].box = text;
  int32_t x = text->width;
  if (indexFunction != nullptr) {
    BoxSlot *child = &box->children[0];
    LayoutDag(fi, indexFunction, 0, uint32_t(level), child, 0);
    RecordSlotPath2(fi, child, 2, 1);
    child->dx = x;
    Box *comma = GlyphBox(fi, GLYPH_COMMA, level);
    box->glyphs[1].box = comma;
    box->glyphs[1].dx = x + child->box->width;
    x += child->box->width + FontMetric(fi, 0, level, kMetricGap) + comma->width;
  } else {
    clearSlot(&box->children[0]);
    clearSlot(&box->glyphs[1]);
  }
  return x;
}

// The text of a summary line with its one %s argument cut to length.
std::string Cut(const char *text) {
  std::string s = text != nullptr ? text : "";
  if (s.size() > kSummaryTextLimit) {
    s.resize(kSummaryTextKept);
    s.append(kSummaryEllipsis);
  }
  return s;
}

// A summary line: the label, the cut text and a closing blank.
std::string SummaryLine(const char *label, const char *text) {
  std::string line(label);
  line.append(Cut(text));
  line.push_back(' ');
  return line;
}

std::string Printf(const char *format, int64_t a, int64_t b = 0) {
  char buffer[128];
  snprintf(buffer, sizeof buffer, format, (long long)a, (long long)b);
  return buffer;
}

}  // namespace

constexpr char kDisplayLabelPrefix[] = "pprint";

int LayoutTableCall(FmtInfo *fi, Box *box, DAG call, uint32_t style, ClassWord *classOut, const SpecialFormRow *,
                    int) {
  int64_t count = CallArgumentCount(call);
  // The display form a front end's print preprocessing makes carries a
  // trailing "pprint<n>" label: it names the form and is not shown.
  if (count >= 2 && count <= 3) {
    DAG label = CallArgument(call, count);
    if (IsType(label, STRING) && strncmp(DagText(label), kDisplayLabelPrefix, sizeof kDisplayLabelPrefix - 1) == 0)
      count--;
  }
  if (count != 1 && count != 2) return 0;
  DAG indexFunction = count == 2 ? CallArgument(call, 1) : nullptr;
  if (indexFunction != nullptr && !IsType(indexFunction, NAME)) return 0;
  DAG list = CallArgument(call, count);
  if (!IsType(list, LIST) || !AllEquations(list)) return 0;
  int level = ClampLevel(fi, style);
  int64_t n = ElementCount(list);
  if (n == 0)
    setBoxChildren(fi, box, 1, 5);
  else
    setBoxChildren(fi, box, int32_t(n + 1), int32_t(n + 4));
  int32_t x = LayoutHead(fi, box, kTableHead, indexFunction, level);
  Box *open = GlyphBox(fi, GLYPH_LBRACKET, level);
  box->glyphs[2].box = open;
  box->glyphs[2].dx = x;
  x += open->width;
  Box *comma = GlyphBox(fi, GLYPH_COMMA, level);
  int32_t gap = FontMetric(fi, 0, level, kMetricGap);
  int32_t nextGlyph = 3;
  for (int64_t i = 1; i <= n; i++) {
    BoxSlot *child = &box->children[i];
    LayoutDag(fi, DagOp(Elements(list), Word(i)), 0, uint32_t(level), child, 0);
    RecordSlotPath4(fi, child, 2, indexFunction != nullptr ? 2 : 1, 1, i);
    child->dx = x;
    x += child->box->width;
    if (i < n) {
      box->glyphs[nextGlyph].box = comma;
      box->glyphs[nextGlyph++].dx = x;
      x += gap + comma->width;
    }
  }
  Box *close = GlyphBox(fi, GLYPH_RBRACKET, level), *paren = GlyphBox(fi, GLYPH_RPAREN, level);
  box->glyphs[nextGlyph].box = close;
  box->glyphs[nextGlyph++].dx = x;
  box->glyphs[nextGlyph].box = paren;
  box->glyphs[nextGlyph].dx = x + close->width;
  RowExtent e = alignBoxRow(box);
  box->ascent = e.ascent;
  box->height = e.ascent + e.descent;
  box->width = x + close->width + paren->width;
  box->kind = BOX_TABLE;
  propagateBreakFlags(box);
  *classOut = 0;
  return 1;
}

int LayoutArrayCall(FmtInfo *fi, Box *box, DAG call, uint32_t style, ClassWord *classOut, const SpecialFormRow *,
                    int) {
  int64_t count = CallArgumentCount(call);
  if (count != 2 && count != 3) return 0;
  DAG indexFunction = count == 3 ? CallArgument(call, 1) : nullptr;
  if (indexFunction != nullptr && !IsType(indexFunction, NAME)) return 0;
  DAG ranges = CallArgument(call, count - 1), entries = CallArgument(call, count);
  if (!IsType(ranges, LIST) || !IsType(entries, LIST) || !AllEquations(entries)) return 0;
  int64_t r = ElementCount(ranges), e = ElementCount(entries);
  for (int64_t i = 1; i <= r; i++) {
    DAG range = DagOp(Elements(ranges), Word(i));
    if (!IsType(range, RANGE) || !IsInteger(DagOp(range, 1)) || !IsInteger(DagOp(range, 2))) return 0;
  }
  int level = ClampLevel(fi, style);
  setBoxChildren(fi, box, int32_t(r + e + 1), int32_t(r + 5));
  int32_t x = LayoutHead(fi, box, kArrayHead, indexFunction, level);
  int64_t k = indexFunction != nullptr ? 2 : 1;
  Box *comma = GlyphBox(fi, GLYPH_COMMA, level);
  int32_t gap = FontMetric(fi, 0, level, kMetricGap);
  for (int64_t i = 1; i <= r; i++) {
    BoxSlot *child = &box->children[i];
    LayoutDag(fi, DagOp(Elements(ranges), Word(i)), 0, uint32_t(level), child, 0);
    RecordSlotPath4(fi, child, 2, k, 1, i);
    child->dx = x;
    x += child->box->width;
    box->glyphs[1 + i].box = comma;
    box->glyphs[1 + i].dx = x;
    x += gap + comma->width;
  }
  int32_t g = int32_t(r + 2);
  Box *open = GlyphBox(fi, GLYPH_LBRACKET, level);
  box->glyphs[g].box = open;
  box->glyphs[g++].dx = x;
  x += open->width;
  for (int64_t i = 1; i <= e; i++) {
    BoxSlot *child = &box->children[r + i];
    LayoutDag(fi, DagOp(Elements(entries), Word(i)), 0, uint32_t(level), child, 0);
    RecordSlotPath4(fi, child, 2, k + 1, 1, i);
    child->dx = x;
    x += child->box->width;
  }
  Box *close = GlyphBox(fi, GLYPH_RBRACKET, level), *paren = GlyphBox(fi, GLYPH_RPAREN, level);
  box->glyphs[g].box = close;
  box->glyphs[g++].dx = x;
  box->glyphs[g].box = paren;
  box->glyphs[g].dx = x + close->width;
  // The entries keep dy 0: the line breaker puts each on a line of its own.
  int32_t children = box->childCount;
  box->childCount = int32_t(r + 1);
  RowExtent ex = alignBoxRow(box);
  box->childCount = children;
  box->ascent = ex.ascent;
  box->height = ex.ascent + ex.descent;
  box->width = x + close->width + paren->width;
  box->kind = BOX_ARRAY;
  propagateBreakFlags(box);
  box->style |= kStyleHasBreak;
  *classOut = 0;
  return 1;
}

// An RTABLE call: the display form it wraps, or the summary of a large rtable.
static int LayoutRtable(FmtInfo *fi, Box *box, DAG call, uint32_t style) {
  if (!IsCallNamed(call, "RTABLE")) return 0;
  int level = ClampLevel(fi, style);
  int64_t count = CallArgumentCount(call);
  if (count == 2 || count == 3) {
    DAG form = CallArgument(call, 2);
    if (!IsCallNamed(form, "MATRIX") && !IsCallNamed(form, "VECTOR") && !IsCallNamed(form, "Array")) return 0;
    setBoxChildren(fi, box, 1, 0);
    LayoutDag(fi, form, 0, uint32_t(level), &box->children[0], 0);
    // The wrapped form is the call's second argument, so that the paths
    // inside it continue from there.
    RecordSlotPath2(fi, &box->children[0], 2, 2);
    copyExtent(box, box->children[0].box);
    box->style |= kStyleAtomic;
    propagateBreakFlags(box);
    return 1;
  }
  if (count < 7) return 0;
  DAG dims = CallArgument(call, 7);
  int fits = 0;
  if (!IsInteger(dims)) return 0;
  int64_t d = IntegerWordValue(dims, &fits);
  if (!fits || d < 0 || d > kMaxSummaryDimensions || count < 7 + d) return 0;
  int64_t lo[kMaxSummaryDimensions + 1] = {}, hi[kMaxSummaryDimensions + 1] = {};
  for (int64_t i = 0; i < d; i++) {
    DAG range = CallArgument(call, 8 + i);
    if (!IsType(range, RANGE) || !IsInteger(DagOp(range, 1)) || !IsInteger(DagOp(range, 2))) return 0;
    int f1 = 0, f2 = 0;
    lo[i] = IntegerWordValue(DagOp(range, 1), &f1);
    hi[i] = IntegerWordValue(DagOp(range, 2), &f2);
    if (!f1 || !f2) return 0;
  }
  DAG shape = CallArgument(call, 6);
  if (!IsType(shape, LIST)) return 0;
  const char *subtype = NameText(fi, CallArgument(call, 3), 0);
  std::string subtypeText = subtype != nullptr ? subtype : "";

  std::string first;
  if (subtypeText == "Array") {
    first = " ";
    for (int64_t i = 0; i < d; i++) {
      first += Printf("%lld..%lld", lo[i], hi[i]);
      if (i + 1 < d) first += " x ";
    }
    first += Printf(" %lld-D Array ", d);
  } else if (subtypeText == "Matrix") {
    first = Printf(" %lld x %lld Matrix ", hi[0], hi[1]);
  } else if (subtypeText == "Vector[row]") {
    first = Printf(" %lld Element Row Vector ", hi[0]);
  } else {
    first = Printf(" %lld Element Column Vector ", hi[0]);
  }
  std::string lines[5];
  int n = 0;
  lines[n++] = first;
  lines[n++] = SummaryLine(" Data Type: ", NameText(fi, CallArgument(call, 2), 0));
  lines[n++] = SummaryLine(" Storage: ", NameText(fi, CallArgument(call, 4), 0));
  if (ElementCount(shape) > 0) lines[n++] = SummaryLine(" Shape: ", NameText(fi, Elements(shape), 0));
  lines[n++] = SummaryLine(" Order: ", NameText(fi, CallArgument(call, 5), 0));
  setBoxChildren(fi, box, n, 0);
  int32_t y = 0, width = 0;
  for (int i = 0; i < n; i++) {
    Box *line = allocBox(fi, BOX_TEXT, uint32_t(level));
    setPlainText(fi, line, lines[i].c_str(), level);
    box->children[i].box = line;
    box->children[i].dx = 0;
    box->children[i].dy = y;
    y += line->height;
    if (line->width > width) width = line->width;
  }
  box->width = width;
  box->height = y;
  // Rounded up, as a stretched bracket's ascent is: with an odd number of
  // lines a rounded-down ascent would set the lines one row below their
  // brackets.
  box->ascent = y > 0 ? y / 2 + y % 2 : y / 2;
  encloseInDelimiters(fi, box, uint32_t(level), GLYPH_LBRACKET, GLYPH_RBRACKET, 1, 1);
  box->style |= kStyleAtomic;
  return 1;
}

int LayoutRtableCall(FmtInfo *fi, Box *box, DAG call, uint32_t style, ClassWord *, const SpecialFormRow *, int) {
  return LayoutRtable(fi, box, call, style);
}
