// Edit documents: the subexpression a selection names, the placeholder and
// whole-expression tests, and the checks that decide whether the selection
// may be replaced or deleted and whether a new operand may be inserted.
#include <cstring>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "typeset/edit_internal.h"

// The functions whose arguments after the first are variables, in the order
// the editor has always listed them.
static const char *const kSpecialFunctions[] = {"Int", "int", "sum", "Sum", "Product",
                                                "product", "limit", "Limit", "Diff", "diff"};

// ---------------------------------------------------------------------------
// Paths and small predicates
// ---------------------------------------------------------------------------

bool HasOperandWords(DAG x) {
  if (!IsNode(x)) return false;
  DagTypeId t = DagType(x);
  return !HasMixedWords(t) || t == RATIONAL || t == FLOAT || t == SERIES;
}

bool EditPathNode(DAG root, const dagPath *path, int64_t count, DAG *node) {
  DAG x = root;
  for (int64_t i = 0; i < count; i++) {
    if (!HasOperandWords(x)) return false;
    int64_t p = path->entries[i];
    if (p < 1 || p >= int64_t(DagLength(x)) || isImmediateIntAtIdx(x, p)) return false;
    x = DagOp(x, Word(p));
    if (x == nullptr) return false;
  }
  *node = x;
  return true;
}

bool ResolveEditTarget(const EditDocument *doc, EditTarget *t) {
  if (doc == nullptr || doc->selection == nullptr || doc->selection->path == nullptr) return false;
  const dagPath *path = doc->selection->path;
  int64_t n = path->count;
  *t = EditTarget{nullptr, nullptr, nullptr, nullptr, 0, 0, 0, n};
  if (doc->expression == nullptr || !EditPathNode(doc->expression, path, n, &t->node)) return false;
  if (n >= 1) {
    EditPathNode(doc->expression, path, n - 1, &t->parent);
    t->inParent = path->entries[n - 1];
  }
  if (n >= 2) {
    EditPathNode(doc->expression, path, n - 2, &t->grandparent);
    t->parentInGrandparent = path->entries[n - 2];
  }
  if (n >= 3) {
    EditPathNode(doc->expression, path, n - 3, &t->above);
    t->grandparentInAbove = path->entries[n - 3];
  }
  return true;
}

bool IsNameSpelled(DAG x, const char *text) { return IsType(x, NAME) && strcmp(DagText(x), text) == 0; }

bool IsPlaceholderName(DAG x) { return IsNameSpelled(x, "%?") || IsNameSpelled(x, "%??"); }

bool IsCallOf(DAG x, const char *text) {
  return IsType(x, FUNCTION) && DagLength(x) >= 2 && IsNameSpelled(DagOp(x, 1), text);
}

bool IsSpecialFunctionCall(DAG x) {
  if (!IsType(x, FUNCTION) || DagLength(x) < 2 || !IsType(DagOp(x, 1), NAME)) return false;
  for (const char *name : kSpecialFunctions)
    if (strcmp(DagText(DagOp(x, 1)), name) == 0) return true;
  return false;
}

static int64_t OperandCount(DAG x) { return IsNode(x) ? int64_t(DagLength(x)) - 1 : 0; }

static bool IsSumOrProduct(DAG x) { return IsType(x, SUM) || IsType(x, PROD); }

static bool IsUnit(DAG x, int64_t sign) { return x == ImmediateInt(sign); }

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------

static DAG SelectionDag(EditDocument *doc) {
  EditTarget t;
  if (!ResolveEditTarget(doc, &t)) return nullptr;
  DAG n = t.node;
  int64_t s = doc->selection->start, e = doc->selection->end;
  if (s == 0 && e == -1) return n;
  // Text, digits and packed words are no operands to hand out.
  int64_t length = HasOperandWords(n) ? int64_t(DagLength(n)) : 0;
  if (s == e) {
    if (isImmediateIntAtIdx(n, s)) return Newint(int64_t(n[s]));
    if (IsType(n, SUM) && s == 1 && length >= 3 && IsUnit(DagOp(n, 2), -1))
      return new3(DagTypeBits(SUM), DagOp(n, 1), ImmediateInt(-1));
    // A software float's mantissa and exponent are never selected apart.
    if (IsCallOf(n, "Float")) return n;
    return s >= 1 && s < length ? DagOp(n, Word(s)) : n;
  }
  if (IsInteger(n)) return n;
  // A range must lie inside the node: words outside it are no operands. A
  // series' words alternate with machine integers, so no part of it makes a
  // series of its own.
  if (!HasOperandWords(n) || IsType(n, SERIES)) return n;
  if (s < 1 || e < s || e >= length) return nullptr;
  if (IsSumOrProduct(n)) {
    if ((s & 1) == 0) s--;
    if ((e & 1) == 1 && e + 1 < length) e++;
    if (e - s == 1) {
      DAG term = DagOp(n, Word(s)), coefficient = DagOp(n, Word(e));
      if (IsUnit(term, 1) || IsUnit(term, -1)) return coefficient;
      if (IsUnit(coefficient, 1)) return term;
      if (s > 1 && IsUnit(coefficient, -1)) return term;
      if (s == 1 && length == 3) return n;
    }
    if (s == 1 && e == length - 1) return n;
  }
  return NewDagFromWords(n, Word(s), Word(e - s + 1));
}

DAG DEGetSelectionDAG(EditDocument *doc) {
  TypesetLock lock;
  if (!lock.held()) return nullptr;
  DAG x = nullptr;
  return RunEditTrapped([&] { x = SelectionDag(doc); }) ? x : nullptr;
}

// The placeholder tests' shared part: a region of one operand (one pair of a
// sum or product) whose subexpression is a NAME.
static DAG SelectedName(EditDocument *doc) {
  EditTarget t;
  if (!ResolveEditTarget(doc, &t) || doc->selection->isRange != 1) return nullptr;
  int64_t width = doc->selection->end - doc->selection->start;
  if (IsSumOrProduct(t.node) ? (width < 0 || width > 1) : width != 0) return nullptr;
  DAG x = SelectionDag(doc);
  return IsType(x, NAME) ? x : nullptr;
}

int DEIsPlaceHolder(EditDocument *doc) {
  TypesetLock lock;
  if (!lock.held()) return 0;
  DAG x = nullptr;
  return RunEditTrapped([&] { x = SelectedName(doc); }) && IsPlaceholderName(x) ? 1 : 0;
}

int DEIsNamedPlaceHolder(EditDocument *doc, const char *text) {
  TypesetLock lock;
  if (!lock.held()) return 0;
  DAG x = nullptr;
  if (!RunEditTrapped([&] { x = SelectedName(doc); }) || x == nullptr) return 0;
  return (text != nullptr ? strcmp(DagText(x), text) == 0 : IsPlaceholderName(x)) ? 1 : 0;
}

bool IsWholeSelection(const EditDocument *doc) {
  if (doc == nullptr || doc->selection == nullptr || !IsNode(doc->expression)) return false;
  const dagSel *sel = doc->selection;
  return (sel->path == nullptr || sel->path->count == 0) && sel->start == 1 &&
         sel->end == OperandCount(doc->expression);
}

int DEIsFullySelected(EditDocument *doc) {
  TypesetLock lock;
  if (!lock.held()) return 0;
  return IsWholeSelection(doc) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Substitution checks
// ---------------------------------------------------------------------------

// Numbers, names, arithmetic, calls and unevaluated expressions.
static bool IsAlgebraic(DAG x) { return IsImmediate(x) || DagType(x) <= UNEVAL; }
static bool IsNonAlgebraicNode(DAG x) { return IsNode(x) && DagType(x) > UNEVAL; }
static bool IsNameOrIndexed(DAG x) { return IsType(x, NAME) || IsType(x, TABLEREF); }
static bool IsIntegerOrNameOrIndexed(DAG x) { return IsInteger(x) || IsNameOrIndexed(x); }

// What the row of the target's type says: a message, or null to let the
// special-function rules decide.
static const char *CheckByType(EditDocument *doc, const EditTarget &t, DAG r) {
  DAG n = t.node;
  dagSel *sel = doc->selection;
  int64_t s = sel->start, e = sel->end;
  bool deletion = r == nullptr;
  // Nodes whose words are digits, text or packed exponents (polynomials,
  // tables) are edited as a whole, never word by word.
  if (IsImmediate(n) || !HasOperandWords(n)) return kEditMsgAtom;
  switch (DagType(n)) {
    case INTNEG: case INTPOS: case FLOAT: case HFLOAT: case STRING: case NAME:
    case LOCAL: case PARAM: case LEXICAL: case RTABLE:
      return kEditMsgAtom;
    case RATIONAL:
      if (deletion) return kEditMsgFractionDelete;
      return IsInteger(r) ? nullptr : kEditMsgFractionInteger;
    case TABLEREF:
      if (s != 1) return nullptr;
      if (deletion) return kEditMsgIndexedDelete;
      return IsType(r, NAME) || IsType(r, LIST) || IsType(r, TABLEREF) || IsType(r, SET) ? nullptr : kEditMsgIndexing;
    case POWER:
      if (deletion) return (s & 1) ? kEditMsgBaseDelete : nullptr;
      if (IsAlgebraic(r)) return nullptr;
      return (s & 1) ? kEditMsgBase : kEditMsgExponent;
    case PROD:
    case SUM: {
      if (s != e) {
        if ((s & 1) == 0) sel->start = --s;
        if ((e & 1) == 1) sel->end = ++e;
        if (s == 1 && e == OperandCount(n)) return nullptr;
      }
      if (deletion) return (s == e && (s & 1) == 0) ? kEditMsgSubexpressionDelete : nullptr;
      if (IsType(r, STRING) || (IsNonAlgebraicNode(r) && !IsType(r, LIST)))
        return DagType(n) == SUM ? kEditMsgSum : kEditMsgProduct;
      return nullptr;
    }
    case SERIES: {
      if (s == 1) {
        if (deletion) return kEditMsgSeriesVariableDelete;
        return IsNameOrIndexed(r) ? nullptr : kEditMsgSeriesVariable;
      }
      if (deletion) return ((e - s + 1) & 1) ? kEditMsgSeriesTerms : nullptr;
      if (s == e) {
        if ((s & 1) == 0 || IsImmediate(r)) return nullptr;
        // An order word is a machine integer.
        int fits = 0;
        if (IsIntegerNode(r)) IntegerWordValue(r, &fits);
        return fits ? nullptr : kEditMsgSeriesPowers;
      }
      // A range replaced by one word must leave coefficients and orders
      // alternating: it has to start at a coefficient and end at an order.
      return ((s & 1) == 0 && ((e - s + 1) & 1) == 1) ? nullptr : kEditMsgSeriesReplaceTerms;
    }
    case FUNCTION:
      if (s != 1) return nullptr;
      if (deletion) return kEditMsgFunctionNameDelete;
      return IsAlgebraic(r) || IsType(r, LOCAL) || IsType(r, PARAM) || IsType(r, PROC) ? nullptr : kEditMsgApplied;
    case EQUATION: case INEQUAT: case LESSEQ: case LESSTHAN:
      return deletion ? kEditMsgSubexpressionDelete : nullptr;
    case AND: case NOT: case OR:
      if (deletion) return kEditMsgBooleanDelete;
      return IsNode(r) && DagType(r) >= XOR ? kEditMsgBoolean : nullptr;
    case RANGE:
      if (deletion) return kEditMsgEndPointDelete;
      return IsNonAlgebraicNode(r) ? kEditMsgRange : nullptr;
    case ASSIGN:
      if (deletion) return s == 1 ? kEditMsgVariableDelete : kEditMsgValueDelete;
      if (s != 1) return nullptr;
      if (IsType(r, NAME) || IsType(r, TABLEREF) || IsType(r, EXPSEQ)) return nullptr;
      if (IsType(r, FUNCTION) && !IsCallOf(r, "matrix")) return nullptr;
      return kEditMsgAssignment;
    default:
      return nullptr;
  }
}

// The arguments of calls whose later arguments are variables, and of `$`.
static const char *CheckSpecialArguments(EditDocument *doc, const EditTarget &t, DAG r) {
  int64_t s = doc->selection->start;
  bool deletion = r == nullptr;
  DAG call = nullptr;
  bool variable = false;  // the selection is in a variable's place
  if (IsType(t.node, EXPSEQ) && t.inParent == 2 && IsType(t.parent, FUNCTION) && DagLength(t.parent) >= 2 &&
      IsType(DagOp(t.parent, 1), NAME)) {
    call = t.parent;
    if (IsCallOf(call, "$")) {
      if (deletion) return kEditMsgSubexpressionDelete;
      if (s == 2) return IsIntegerOrNameOrIndexed(r) ? nullptr : kEditMsgIntegerOrName;
      if (s == 1 && t.parentInGrandparent > 1 && IsType(t.grandparent, EXPSEQ) && t.grandparentInAbove == 2 &&
          (IsCallOf(t.above, "Diff") || IsCallOf(t.above, "diff")))
        return IsNameOrIndexed(r) ? nullptr : kEditMsgNameRequired;
      return nullptr;
    }
    variable = s > 1;
  } else if (IsType(t.node, EQUATION) && IsType(t.parent, EXPSEQ) && IsType(t.grandparent, FUNCTION) &&
             DagLength(t.grandparent) >= 2 && IsType(DagOp(t.grandparent, 1), NAME) && s == 1 &&
             t.parentInGrandparent == 2 && t.inParent > 1) {
    call = t.grandparent;
    variable = true;
  } else {
    return nullptr;
  }
  if (!IsSpecialFunctionCall(call)) return nullptr;
  if (deletion) return kEditMsgSubexpressionDelete;
  if (variable && !IsNameOrIndexed(r)) return kEditMsgNameRequired;
  return nullptr;
}

const char *CheckSubstitution(EditDocument *doc, DAG r) {
  EditTarget t;
  if (!ResolveEditTarget(doc, &t)) return nullptr;
  if (IsType(r, ASSIGN) && t.depth > 0) return kEditMsgAssignmentInside;
  if (const char *message = CheckByType(doc, t, r)) return message;
  return CheckSpecialArguments(doc, t, r);
}

const char *CheckInsertion(const dagPath *path, DAG expression) {
  DAG container = nullptr;
  if (path == nullptr || path->count < 1 || !EditPathNode(expression, path, path->count - 1, &container))
    return kEditMsgIllegalInsertion;
  if (IsType(container, PROD) || IsType(container, SUM) || IsType(container, STATSEQ)) return nullptr;
  if (!IsType(container, EXPSEQ)) return kEditMsgIllegalInsertion;
  // The argument sequence of a call is one level below the call: with two
  // entries the call is the root itself.
  DAG call = nullptr;
  if (path->count >= 2 && EditPathNode(expression, path, path->count - 2, &call) && IsSpecialFunctionCall(call))
    return kEditMsgSpecialArguments;
  return nullptr;
}
