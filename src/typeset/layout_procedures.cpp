// Procedures and modules: the one-line arrow form, and the full listing as
// one row (head, parameters, declaration rows, body, end keyword, remember
// table) that the line breaker's procedure plan cuts into program lines by
// slot position. Also the names that PARAM, LOCAL and LEXICAL references
// inside a body stand for.
#include <cstring>

#include "parse/parse.h"
#include "print/print.h"
#include "print/printer_internal.h"
#include "typeset/typeset.h"

namespace {

constexpr int kGlyphProc = 183, kGlyphModule = 219, kGlyphEnd = 184, kGlyphEndProc = 224, kGlyphEndModule = 227;
constexpr int kGlyphLocal = 179, kGlyphGlobal = 180, kGlyphDescription = 181, kGlyphOption = 182;
constexpr int kGlyphExport = 220, kGlyphHash = 204;

// Slots of the full listing read by position when lines are broken: the
// head uses children 0-3 and glyphs 0-9 in order, then one child per
// declaration row, the body, the remember table; glyph 10 stands for an
// elided body and glyph 11 is the end keyword.
constexpr int32_t kListingChildren = 13, kListingGlyphs = 12;
constexpr int32_t kHeadChildren = 4, kHeadGlyphs = 10;
enum ListingChild : int32_t {
  kLocalsRow = 4, kStaticLocalsRow, kExportsRow, kStaticExportsRow, kGlobalsRow, kOptionsRow, kDescriptionRow,
  kBodyChild, kRememberChild,
};
constexpr int32_t kElisionGlyph = 10, kEndGlyph = 11;

constexpr ClassWord kParenthesised = MakeClass(1, 0);
constexpr ClassWord kListingSequence = MakeClass(0, 36);
constexpr ClassWord kRememberKey = MakeClass(0, 1);

constexpr char kEndOfParameters[] = " $";
constexpr char kArrowLocals[] = "local ";
constexpr char kCopyrightPrefix[] = "Copyright";
constexpr char kArgsFormat[] = "args[%d]";
constexpr char kLocFormat[] = "LOC[%d]";
constexpr char kLexFormat[] = "LEX[%d]";
constexpr uint16_t kFontArrowLocals = 14;
constexpr uint16_t kFontSpecialName = 18;

// The names of PARAM indexes -10 .. 0, from index 0 down.
constexpr const char *kSpecialParams[] = {"_npassed", "_passed",   "procname", "_nresults", "_params",  "_nparams",
                                          "_rest",    "_nrest",    "_options", "_noptions", "thisproc"};

template <typename T>
struct SavedField {
  T &field;
  T saved;
  SavedField(T &f, T value) : field(f), saved(f) { field = value; }
  ~SavedField() { field = saved; }
};

// procDepth counts the procedures being laid out, also when one is left by
// a kernel error.
struct ProcedureScope {
  FmtInfo *fi;
  SavedField<DAG> proc;
  ProcedureScope(FmtInfo *f, DAG node) : fi(f), proc(f->currentProc, node) { fi->procDepth++; }
  ~ProcedureScope() { fi->procDepth--; }
};

DAG Operand(DAG node, Word i) { return DagLength(node) > i ? DagOp(node, i) : EmptyExpseq; }
bool IsEmpty(DAG x) { return x == nullptr || x == EmptyExpseq || (IsType(x, EXPSEQ) && DagLength(x) == 1); }
Word Count(DAG seq) {
  if (IsType(seq, EXPSEQ)) return DagLength(seq) - 1;
  return IsEmpty(seq) ? 0 : 1;
}
DAG At(DAG seq, Word i) { return IsType(seq, EXPSEQ) ? DagOp(seq, i) : seq; }
int32_t SlotWidth(const BoxSlot &slot) { return slot.box != nullptr && slot.box->width > 0 ? slot.box->width : 0; }

bool IsNameText(DAG x, const char *text) { return IsType(x, NAME) && strcmp(DagText(x), text) == 0; }

DAG LocalsOf(DAG node) {
  DAG locals = Operand(node, 2);
  return IsType(locals, LIST) ? DagOp(locals, 1) : locals;
}

// The name a parameter entry declares: name := default, name :: type and
// a LIST all lead to it.
DAG DeclaredName(DAG entry) {
  if (IsType(entry, ASSIGN)) entry = DagOp(entry, 1);
  if (IsType(entry, DCOLON)) entry = DagOp(entry, 1);
  if (IsType(entry, LIST)) entry = At(DagOp(entry, 1), 1);
  return entry;
}

bool HasCopyrightOption(DAG options) {
  for (Word i = 1; i <= Count(options); i++) {
    DAG x = At(options, i);
    if (IsType(x, NAME) && strncmp(DagText(x), kCopyrightPrefix, sizeof kCopyrightPrefix - 1) == 0) return true;
  }
  return false;
}

// The options as written. A module's options are kept as the user wrote
// them; only a processed sequence (led by its option word) needs rewriting.
DAG WrittenOptions(DAG node) {
  DAG options = Operand(node, 3);
  if (IsType(node, MODDEF) && !(Count(options) > 0 && IsImmediate(At(options, 1)))) return options;
  return ProcedureOptionsToSeq(options, 1);
}

DAG NewSequence(DAG params, Word first, Word last) {
  Word n = last >= first ? last - first + 1 : 0;
  DAG seq = newl2(n + 1, DagTypeBits(EXPSEQ));
  for (Word i = 0; i < n; i++) DagOp(seq, i + 1) = At(params, first + i);
  return seq;
}

// The text and class of a declared name shown for a reference to it.
void SetDeclaredNameText(FmtInfo *fi, Box *box, DAG name, DAG printed, int level, int calleePosition,
                         int elementwise) {
  const char *text = nullptr;
  int style = 0;
  if (!(IsType(name, NAME) && LookupNameStyle(fi, DagText(name), 2, &text, &style) == 0)) {
    text = NameText(fi, printed, 0);
    style = calleePosition ? 0 : 1;
  }
  if (text == nullptr) text = "";
  if (elementwise) {
    const char *e = elementwiseOperatorText(fi, text);
    if (e != nullptr) text = e;
  }
  setBoxText(fi, box, text, style, level, 0);
}

// The running position of one row and its next free slots.
struct Listing {
  FmtInfo *fi;
  Box *box;
  int level;
  int32_t x = 0;
  int32_t child = 0, glyph = 0;

  int32_t GlyphAt(int32_t index, int kind) {
    BoxSlot &slot = box->glyphs[index];
    slot.box = GlyphBox(fi, kind, level);
    slot.dx = x;
    int32_t w = SlotWidth(slot);
    x += w;
    return w;
  }
  int32_t Glyph(int kind) { return GlyphAt(glyph++, kind); }
  int32_t PartAt(int32_t index, DAG dag, ClassWord context, int64_t operandIndex) {
    BoxSlot &slot = box->children[index];
    LayoutDag(fi, dag, context, uint32_t(level), &slot, operandIndex);
    slot.dx = x;
    int32_t w = SlotWidth(slot);
    x += w;
    return w;
  }
  int32_t Part(DAG dag, ClassWord context, int64_t operandIndex) { return PartAt(child++, dag, context, operandIndex); }
  void Finish() {
    RowExtent e = alignBoxRow(box);
    box->ascent = e.ascent;
    box->height = e.ascent + e.descent;
    box->width = x;
  }
};

void LayoutArrowForm(FmtInfo *fi, Box *box, DAG proc, int level) {
  int32_t g = FontMetric(fi, 0, level, kMetricSmallGap);
  DAG params = Operand(proc, 1);
  DAG locals = Operand(proc, 2);
  int32_t L = IsType(locals, EXPSEQ) && DagLength(locals) > 1 ? 1 : 0;
  setBoxChildren(fi, box, 2 + L, 1 + 2 * L);
  Listing row{fi, box, level};
  bool bare = Count(params) == 1 && IsType(At(params, 1), NAME);
  row.Part(params, bare ? 0 : kParenthesised, 1);
  row.Glyph(GLYPH_ARROW);
  if (L) {
    BoxSlot &slot = box->glyphs[row.glyph++];
    slot.box = newTextBox(fi, kArrowLocals, kFontArrowLocals, level, 0);
    slot.dx = row.x;
    row.x += SlotWidth(slot);
    row.Part(locals, 0, 2);
    row.Glyph(GLYPH_SEMICOLON);
    row.x += g;
  }
  DAG body = Operand(proc, 5);
  bool statementLike = IsType(body, ASSIGN) || IsCompoundAssignmentCall(body) ||
                       (IsType(body, EXPSEQ) && !(DagLength(body) == 2 && IsType(DagOp(body, 1), FOR)));
  row.Part(body, statementLike ? kParenthesised : 0, 5);
  row.Finish();
  box->kind = BOX_ARROW_PROC;
}

// Parameters of the head: the positional ones, the keyword ones in braces,
// and the end-of-positional marker as "$".
void LayoutParameterGroups(FmtInfo *fi, Listing &row, DAG node, int32_t g) {
  DAG params = Operand(node, 1);
  Word n = Count(params);
  int64_t P = DagLength(node) > 9 && IsType(DagOp(node, 9), BINARY) ? PositionalParameterCount(node) : int64_t(n);
  auto group = [&](Word first, Word last) { row.Part(NewSequence(params, first, last), kListingSequence, 1); };
  auto comma = [&]() {
    row.Glyph(GLYPH_COMMA);
    row.x += g;
  };
  if (P < int64_t(n)) {
    bool marker = false;
    if (P >= 1) {
      marker = IsNameText(At(params, Word(P)), kEndOfParameters);
      group(1, marker ? Word(P - 1) : Word(P));
      if (!(marker && P < 2)) comma();
    }
    row.Glyph(GLYPH_LBRACE);
    group(Word(P < 0 ? 0 : P) + 1, n);
    row.Glyph(GLYPH_RBRACE);
    if (marker) {
      comma();
      row.Glyph(GLYPH_DOLLAR);
    }
  } else if (n >= 1 && IsNameText(At(params, n), kEndOfParameters)) {
    group(1, n - 1);
    if (n >= 2) comma();
    row.Glyph(GLYPH_DOLLAR);
  } else if (n >= 1) {
    row.Part(params, kListingSequence, 1);
  }
}

void LayoutRememberTable(FmtInfo *fi, Listing &row, DAG table, int32_t g) {
  SavedField<uint8_t> inTable(fi->inRememberTable, 1);
  int level = row.level;
  Box *tableBox = allocBox(fi, BOX_REMEMBER_TABLE, uint32_t(level));
  int64_t count = TableCount(table);
  setBoxChildren(fi, tableBox, int32_t(count), 0);
  Listing entries{fi, tableBox, level};
  TableIterator it;
  if (count > 0 && StartTableIteration(table, &it)) {
    for (Word *pair = TableIterCurrent(&it); pair != nullptr && entries.child < count; pair = TableIterNext(&it)) {
      DAG key = reinterpret_cast<DAG>(pair[0]);
      DAG value = reinterpret_cast<DAG>(pair[1]);
      bool indexed = IsType(key, DCOLON);
      Box *entryBox = allocBox(fi, BOX_REMEMBER_ENTRY, uint32_t(level));
      setBoxChildren(fi, entryBox, indexed ? 3 : 2, indexed ? 4 : 2);
      Listing entry{fi, entryBox, level};
      entry.Glyph(kGlyphHash);
      entry.x += g;
      if (indexed) {
        entry.Glyph(GLYPH_LBRACKET);
        entry.Part(DagOp(key, 1), 0, -1);
        entry.Glyph(GLYPH_RBRACKET);
        entry.Part(DagOp(key, 2), kRememberKey, -1);
      } else {
        entry.Part(key, kRememberKey, -1);
      }
      entry.Glyph(GLYPH_EQUALS);
      entry.Part(value, 0, -1);
      entry.x += g;
      entry.Finish();
      BoxSlot &slot = tableBox->children[entries.child++];
      slot.box = entryBox;
      slot.dx = entries.x;
      entries.x += entryBox->width;
    }
  }
  entries.Finish();
  BoxSlot &slot = row.box->children[kRememberChild];
  slot.box = tableBox;
  slot.dx = row.x;
  row.x += tableBox->width;
}

}  // namespace

int LayoutProcedure(FmtInfo *fi, Box *box, DAG proc, int level) {
  DAG enclosing = fi->currentProc;
  {
    ProcedureScope scope(fi, proc);
    if (IsArrowProcedure(proc)) {
      LayoutArrowForm(fi, box, proc, level);
    } else {
      SavedField<uint8_t> linear(fi->linearMode, 1);
      LayoutProcedureFullForm(fi, box, proc, level, enclosing);
    }
  }
  box->style |= kStyleAtomic;
  return 1;
}

int LayoutModule(FmtInfo *fi, Box *box, DAG moddef, int level) {
  DAG enclosing = fi->currentProc;
  {
    ProcedureScope scope(fi, moddef);
    SavedField<uint8_t> linear(fi->linearMode, 1);
    LayoutProcedureFullForm(fi, box, moddef, level, enclosing);
  }
  box->style |= kStyleAtomic;
  return 1;
}

void LayoutDeclarationRow(FmtInfo *fi, DAG seq, int level, BoxSlot *slot, int keywordKind, int closeKind,
                          int64_t operandIndex) {
  Box *row = allocBox(fi, EXPSEQ, uint32_t(level));
  row->dag = seq;
  setBoxChildren(fi, row, 1, (keywordKind != 0 ? 1 : 0) + (closeKind != 0 ? 1 : 0));
  slot->box = row;
  Listing items{fi, row, level};
  if (keywordKind != 0) {
    items.Glyph(keywordKind);
    items.x += FontMetric(fi, 0, level, kMetricSmallGap);
  }
  items.Part(seq, 0, operandIndex);
  if (closeKind != 0) items.Glyph(closeKind);
  items.Finish();
}

void LayoutProcedureFullForm(FmtInfo *fi, Box *box, DAG node, int level, DAG enclosing) {
  bool isProc = IsType(node, PROC);
  bool isModule = IsType(node, MODDEF);
  int32_t g = FontMetric(fi, 0, level, kMetricSmallGap);
  bool elided = fi->verboseproc == 0 || (fi->verboseproc == 1 && HasCopyrightOption(Operand(node, 3)));
  setBoxChildren(fi, box, kListingChildren, kListingGlyphs);
  Listing row{fi, box, level};

  // Head: everything up to the return type, without gaps but where said.
  row.Glyph(isProc ? kGlyphProc : kGlyphModule);
  if (isModule && !IsEmpty(Operand(node, 9))) {
    SavedField<DAG> outer(fi->currentProc, enclosing);
    row.x += g;
    row.Part(Operand(node, 9), 0, 9);
    row.x += g;
  }
  row.Glyph(GLYPH_LPAREN);
  if (isProc) LayoutParameterGroups(fi, row, node, g);
  row.Glyph(GLYPH_RPAREN);
  if (isProc && DagLength(node) >= 12 && !IsEmpty(DagOp(node, 11))) {
    row.Glyph(GLYPH_DCOLON);
    row.Part(DagOp(node, 11), 0, 11);
    row.Glyph(GLYPH_SEMICOLON);
  }

  // Declaration rows, one gap before each.
  auto declare = [&](int32_t childIndex, DAG seq, int keyword, int close, int64_t operandIndex) {
    row.x += g;
    BoxSlot &slot = box->children[childIndex];
    LayoutDeclarationRow(fi, seq, level, &slot, keyword, close, operandIndex);
    slot.dx = row.x;
    row.x += SlotWidth(slot);
    return &slot;
  };
  auto statics = [&](DAG entries) {
    DAG seq = newl2(Count(entries) + 1, DagTypeBits(EXPSEQ));
    for (Word i = 1; i <= Count(entries); i++) DagOp(seq, i) = StaticMemberDecl(At(entries, i));
    return seq;
  };
  if (!elided && !IsEmpty(LocalsOf(node))) {
    BoxSlot *slot = declare(kLocalsRow, LocalsOf(node), kGlyphLocal, GLYPH_SEMICOLON, 0);
    if (fi->editMode) {
      if (IsType(Operand(node, 2), LIST))
        RecordSlotPath2(fi, slot, 2, 1);
      else
        RecordSlotPath1(fi, slot, 2);
    }
  }
  if (isModule && DagLength(node) >= 11 && !IsEmpty(DagOp(node, 10)))
    declare(kStaticLocalsRow, statics(DagOp(node, 10)), kGlyphLocal, GLYPH_SEMICOLON, 10);
  if (isModule && !IsEmpty(Operand(node, 4))) declare(kExportsRow, Operand(node, 4), kGlyphExport, GLYPH_SEMICOLON, 4);
  if (isModule && DagLength(node) >= 12 && !IsEmpty(DagOp(node, 11)))
    declare(kStaticExportsRow, statics(DagOp(node, 11)), kGlyphExport, GLYPH_SEMICOLON, 11);
  if (!elided && !IsEmpty(Operand(node, 7))) declare(kGlobalsRow, Operand(node, 7), kGlyphGlobal, GLYPH_SEMICOLON, 7);
  if (!elided) {
    DAG options = WrittenOptions(node);
    if (!IsEmpty(options)) declare(kOptionsRow, options, kGlyphOption, GLYPH_SEMICOLON, 3);
  }
  if (!IsEmpty(Operand(node, 6)))
    declare(kDescriptionRow, Operand(node, 6), kGlyphDescription, elided ? 0 : GLYPH_SEMICOLON, 6);

  // Body, end keyword and remember table.
  row.x += g;
  if (elided)
    row.GlyphAt(kElisionGlyph, GLYPH_ELLIPSIS);
  else
    row.PartAt(kBodyChild, AsStatementSequence(fi, Operand(node, 5)), 0, 5);
  row.x += g;
  row.GlyphAt(kEndGlyph, !fi->longdelim ? kGlyphEnd : isProc ? kGlyphEndProc : kGlyphEndModule);
  if (isProc && fi->verboseproc >= 3 && !fi->inRememberTable) {
    DAG table = GetRememberTable(node);
    if (table != EmptyExpseq && IsType(table, HASHTAB)) {
      row.x += g;
      LayoutRememberTable(fi, row, table, g);
    }
  }
  row.Finish();
}

void LayoutParam(FmtInfo *fi, Box *box, DAG param, int level, int calleePosition, int elementwise) {
  int64_t i = int64_t(param[1]);
  DAG proc = fi->currentProc;
  if (proc != nullptr) {
    DAG params = Operand(proc, 1);
    if (i >= 1 && Word(i) <= Count(params)) {
      DAG name = DeclaredName(At(params, Word(i)));
      SetDeclaredNameText(fi, box, name, name, level, calleePosition, elementwise);
      return;
    }
  }
  if (i >= -10 && i <= 0) {
    setBoxText(fi, box, kSpecialParams[-i], kFontSpecialName, level, 0);
    return;
  }
  setBoxText(fi, box, formatBoxText(fi, kArgsFormat, i, 0), 0, level, 0);
}

void LayoutLocal(FmtInfo *fi, Box *box, DAG local, int level, int calleePosition, int elementwise) {
  int64_t i = int64_t(local[1]);
  DAG proc = fi->currentProc;
  if (proc != nullptr && i >= 1) {
    DAG locals = LocalsOf(proc);
    Word m = Count(locals);
    DAG exports = IsType(proc, MODDEF) ? Operand(proc, 4) : EmptyExpseq;
    Word limit = m + Count(exports);
    if (Word(i) <= limit) {
      DAG entry = Word(i) <= m ? At(locals, Word(i)) : At(exports, Word(i) - m);
      if (IsType(entry, DCOLON)) entry = DagOp(entry, 1);
      SetDeclaredNameText(fi, box, entry, entry, level, calleePosition, elementwise);
      return;
    }
  }
  setBoxText(fi, box, formatBoxText(fi, kLocFormat, i, 0), 0, level, 0);
}

DAG LayoutLexical(FmtInfo *fi, Box *box, DAG lexical, int level, int calleePosition, int elementwise) {
  int64_t index = int64_t(lexical[1]);
  int64_t i = index < 0 ? -index : index;
  DAG proc = fi->currentProc;
  if (proc != nullptr && i >= 1) {
    DAG lexicals = Operand(proc, 8);
    if (IsType(lexicals, EXPSEQ) && Word(2 * i) < DagLength(lexicals)) {
      DAG r = DagOp(lexicals, Word(2 * i));
      if (IsImmediate(r) || !(IsType(r, LOCAL) || IsType(r, PARAM) || IsType(r, LEXICAL) || IsType(r, MODULE)))
        return r;
      SetDeclaredNameText(fi, box, DagOp(lexicals, Word(2 * i - 1)), lexical, level, calleePosition, elementwise);
      return nullptr;
    }
  }
  setBoxText(fi, box, formatBoxText(fi, kLexFormat, i, 0), 0, level, 0);
  return nullptr;
}
