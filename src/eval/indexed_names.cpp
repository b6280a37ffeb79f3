// The selection forms x[i, ...] and m:-name, and one-level evaluation: indexing
// dispatches on what the base evaluates to (tables through their indexing
// function, lists, sets and sequences by selection, rtables element-wise,
// modules by member, objects through `?[]`); `_params` and `_options` take
// their own subscripts; an unassigned base keeps the indexed name.
#include "builtins/builtins.h"
#include "eval/assignment_internal.h"
#include "eval/eval_internal.h"
#include "eval/execution.h"
#include "parse/parse.h"
#include "modules/modules.h"
#include "numbers/numbers.h"
#include "poly/poly.h"
#include "rtable/accessor_selection.h"
#include "rtable/rtable.h"
#include "rtable/rtable_subscripts.h"

static const char kMsgParamsSelector[] = "invalid subscript selector for _params";
static const char kMsgOptionsSelector[] = "invalid subscript selector for _options";
static const char kMsgModuleIndex[] = "index must evaluate to a name when indexing a module";

constexpr Word kTableEntriesFinalBit = HeaderBit(42);

static inline bool IsIntegerWord(DAG x) { return IsImmediate(x) || IsType(x, INTPOS) || IsType(x, INTNEG); }

static DAG TableRef(DAG name, DAG index) { return new3(DagTypeBits(TABLEREF), name, index); }

static DAG EvaluatedIndex(DAG index, _ThreadLocalData *state) {
  return Simplify(eval(index, nullptr, state), 1, state);
}

static bool IsPlainSelectionTarget(DAG v) {
  if (!IsNode(v)) return false;
  DagTypeId t = HeaderType(v[0]);
  return t == LIST || t == SET || t == EXPSEQ || t == RTABLE;
}

// ---------------------------------------------------------------------------
// _params and _options
// ---------------------------------------------------------------------------

static int64_t NParams(ActivationRecord *a) {
  int64_t n = ProcPositionalCount(a->thisproc);
  DAG params = DagOp(a->thisproc, kProcParameters);
  if (n >= 1 && IsType(params, EXPSEQ) && n < (int64_t)DagLength(params) && IsTextName(DagOp(params, n), " $")) n--;
  return n;
}

static bool IsQuotedParam(DAG x, int64_t *j) {
  if (!IsType(x, UNEVAL) || !IsType(DagOp(x, 1), PARAM)) return false;
  *j = (int64_t)DagOp(x, 1)[1];
  return true;
}

static DAG BoundArgument(ActivationRecord *a, int64_t j) {
  DAG bound = a->boundParameters;
  return IsNode(bound) && j >= 1 && j < (int64_t)DagLength(bound) ? DagOp(bound, j) : EmptyExpseq;
}

static bool RangeEnd(DAG e, int64_t g, int64_t emptyValue, int64_t *out) {
  if (e == EmptyExpseq || (IsType(e, EXPSEQ) && DagLength(e) == 1)) {
    *out = emptyValue;
    return true;
  }
  if (!IsImmediate(e)) return false;
  int64_t v = ImmediateValue(e);
  *out = v < 0 ? g + 1 + v : v;
  return true;
}

static DAG SelectParams(DAG index, ActivationRecord *a, DAG *slot, bool lookupOnly, bool evaluateEntry,
                        _ThreadLocalData *state, bool *handled) {
  int64_t g = NParams(a);
  *handled = true;
  DAG first = DagOp(index, 1);
  DAG selected;
  int64_t j;
  if (IsQuotedParam(first, &j)) {
    if (j < 1 || j > g) KernelException(kMsgParamsSelector);
    selected = BoundArgument(a, j);
  } else {
    DAG evaluated = EvaluatedIndex(index, state);
    index = IsType(evaluated, EXPSEQ) ? evaluated : new2(DagTypeBits(EXPSEQ), evaluated);
    if (DagLength(index) < 2) KernelException(kMsgParamsSelector);
    first = DagOp(index, 1);
    if (IsImmediate(first)) {
      j = ImmediateValue(first);
      if (j < 0) j = g + 1 + j;
      if (j < 1 || j > g) KernelException(kMsgParamsSelector);
      selected = BoundArgument(a, j);
    } else if (IsType(first, RANGE)) {
      int64_t lo, hi;
      if (!RangeEnd(DagOp(first, 1), g, 1, &lo) || !RangeEnd(DagOp(first, 2), g, g, &hi) || lo < 1 || hi < lo - 1 ||
          hi > g)
        KernelException(kMsgParamsSelector);
      DAG s = newl2((Word)(hi - lo + 2), DagTypeBits(EXPSEQ));
      for (int64_t k = lo; k <= hi; k++) DagOp(s, k - lo + 1) = BoundArgument(a, k);
      selected = Simplify(s, 1, state);
    } else {
      KernelException(kMsgParamsSelector);
    }
  }
  if (DagLength(index) == 2) return selected;
  DAG rest = NewDagFromWords(index, 2, DagLength(index) - 2);
  return EvalIndexedName(TableRef(selected, rest), slot, lookupOnly, evaluateEntry, state);
}

static DAG SelectOptions(DAG index, ActivationRecord *a, _ThreadLocalData *state, bool *handled) {
  int64_t j;
  *handled = false;
  if (!IsQuotedParam(DagOp(index, 1), &j)) return nullptr;
  *handled = true;
  int64_t g = NParams(a);
  DAG params = DagOp(a->thisproc, kProcParameters);
  int64_t declared = IsType(params, EXPSEQ) ? (int64_t)DagLength(params) - 1 : 0;
  Word n = DagLength(index);
  DAG s = newl2(n, DagTypeBits(EXPSEQ));
  for (Word i = 1; i < n; i++) {
    if (!IsQuotedParam(DagOp(index, i), &j) || j <= g || j > declared) KernelException(kMsgOptionsSelector);
    DagOp(s, i) = BoundArgument(a, j);
  }
  return Simplify(s, 1, state);
}

// ---------------------------------------------------------------------------
// Modules
// ---------------------------------------------------------------------------

static DAG MemberValueOf(DAG member) { return NameValue(member); }

static DAG IndexModule(DAG module, DAG index, DAG x, DAG *slot, bool lookupOnly, _ThreadLocalData *state) {
  DAG f = EvaluatedIndex(index, state);
  if (IsObjectModule(module)) {
    DAG method = LookupModuleMember(module, naminstall("?[]"));
    if (method != nullptr) {
      DAG list = new2(DagTypeBits(LIST), IsType(f, EXPSEQ) ? f : new2(DagTypeBits(EXPSEQ), f));
      return CallProcedure2(method, module, Simplify(list, 1, state), state);
    }
  }
  if (IsType(f, EXPSEQ) && DagLength(f) == 2) f = DagOp(f, 1);
  if (!IsType(f, NAME) && !IsType(f, STRING)) {
    DAG apply = GetRecordMember(module, Names().ModuleApply);
    if (IsType(apply, NAME)) {
      DAG p = MemberValueOf(apply);
      if (IsType(p, PROC)) {
        DAG options = ProcedureOptionsToSeq(DagOp(p, kProcOptions), 0);
        if (FindInExpseq(options, Names().indexedProcname) != 0) return TableRef(apply, f);
      }
    }
    KernelException(kMsgModuleIndex);
  }
  DAG name = IsType(f, NAME) ? f : naminstall(DagText(f));
  DAG member = FetchRecordField(module, name, x, 0);
  if (member == nullptr) return lookupOnly ? nullptr : x;
  if (module[0] & (HeaderBit(41) | HeaderBit(42))) return member;
  if (IsType(member, NAME)) {
    if (lookupOnly && MemberValueOf(member) == nullptr) return nullptr;
    return eval(member, slot, state);
  }
  DAG operand = DagOp(member, 1);
  DAG v = eval(operand, slot, state);
  if (v == operand && IsType(operand, NAME) && MemberValueOf(operand) == nullptr) return lookupOnly ? nullptr : member;
  return v;
}

// ---------------------------------------------------------------------------
// EvalIndexedName
// ---------------------------------------------------------------------------

namespace {
struct Indexing {
  DAG x, base, index;
  DAG *slot;
  bool lookupOnly, evaluateEntry;
  _ThreadLocalData *state;
  DAG evaluatedIndex = nullptr;
  DAG baseName = nullptr;
  // The caller's buffer for the evaluated index while it fits.
  DAG indexWords = nullptr;

  // The evaluated index, possibly in this frame's buffer: for readers only.
  DAG Index() {
    if (evaluatedIndex == nullptr) evaluatedIndex = EvalIndexSequence(index, indexWords, kSubscriptBufferWords, state);
    return evaluatedIndex;
  }
  // The evaluated index as a node that may be kept (in an indexed name, an
  // indexing function's arguments, anything that outlives this frame).
  DAG KeptIndex() {
    DAG i = Index();
    if (IsNode(i) && !IsSimplified(i)) evaluatedIndex = i = Simplify(i, 1, state);
    return i;
  }
  // name[evaluated index], x itself when neither changed.
  DAG IndexedName(DAG name) {
    DAG i = KeptIndex();
    if (name == base && i == index) return x;
    return TableRef(name, i);
  }
  DAG ResultName() { return baseName != nullptr ? baseName : LookupFrameValue(base, state); }
  void SlotGetsIndexedName(DAG name) {
    if (slot != nullptr && (IsType(name, NAME) || IsType(name, TABLEREF))) *slot = IndexedName(name);
  }
  // The last-name rule for an entry reached without a slot.
  DAG EntryResult(DAG entry, DAG name) {
    if (slot != nullptr) return entry;
    if (IsType(entry, PROC) || IsType(entry, TABLE)) return IndexedName(name);
    return entry;
  }
};
}  // namespace

static DAG IndexTable(Indexing &ix, DAG table) {
  DAG name = ix.ResultName();
  ix.SlotGetsIndexedName(name);
  _ThreadLocalData *state = ix.state;
  state->indexingWord = 0;
  // A table without indexing functions only looks its key up.
  DAG functions = DagOp(table, 1);
  DAG index = functions == nullptr || functions == EmptyExpseq ? ix.Index() : ix.KeptIndex();
  DAG entry = ApplyIndexingFunction(index, ix.lookupOnly ? nullptr : name, table, nullptr);
  if ((Word)entry == kTableNoEntry) return ix.lookupOnly ? nullptr : ix.IndexedName(name);
  if (ix.slot != nullptr && IsType(entry, NAME)) *ix.slot = entry;
  if (ix.evaluateEntry && state->indexingWord == 0 && !IsType(ix.base, LOCAL) && !(table[0] & kTableEntriesFinalBit))
    entry = eval(entry, ix.slot, state);
  return ix.EntryResult(entry, name);
}

// Dense storage without indexing functions reads the indices in place and
// keeps none of them: the frame's buffer serves, and A[i, j] builds no
// sequence. A sparse key or a user procedure may keep its index sequence.
static DAG RtableIndex(Indexing &ix, DAG rtable) {
  if (!IsSparseStorageCode(RtableStorageCodeOf(rtable)) && !RtableHasIndexingFunctions(rtable)) return ix.Index();
  return ix.KeptIndex();
}

static DAG IndexRtableValue(Indexing &ix, DAG rtable) {
  DAG name = ix.ResultName();
  ix.SlotGetsIndexedName(name);
  _ThreadLocalData *state = ix.state;
  DAG element = IndexRtable(rtable, RtableIndex(ix, rtable));
  if (element == nullptr) return ix.IndexedName(name);
  if (ix.slot != nullptr && IsType(element, NAME)) *ix.slot = element;
  if (ix.evaluateEntry) {
    bool awaiting = IsType(rtable, RTABLE) && RtableIsPendingEval(rtable);
    if (awaiting) {
      element = IsType(ix.base, LOCAL) && !IsType(element, DCOLON) ? EvalOneLevel(element) : eval(element, ix.slot, state);
    } else if (!IsType(ix.base, LOCAL) && !IsType(ix.base, PARAM)) {
      element = eval(element, ix.slot, state);
    }
  }
  return ix.EntryResult(element, name);
}

// The table an indexed name left by the last-name rule stands for (a table
// held in a table entry), or null. Found by walking the chain of bases from
// the name that holds the outermost table, without evaluating the chain
// again: evaluating it at every level took time exponential in its depth
// (an unassigned T[1][1]...[1]).
static DAG TableBehind(DAG x, _ThreadLocalData *state) {
  if (IsType(x, NAME)) {
    DAG v = EvalName(x, false, nullptr, state);
    return IsType(v, TABLE) ? v : nullptr;
  }
  if (!IsType(x, TABLEREF)) return nullptr;
  CheckStackDepth(state);
  DAG t = TableBehind(DagOp(x, 1), state);
  if (t == nullptr) return nullptr;
  DAG f = DagOp(t, 1);
  if (f != nullptr && f != EmptyExpseq) {
    // An indexing function decides what the entry is: ask it as a one-level
    // evaluation does.
    DAG v = EvalOneLevel(x);
    return IsType(v, TABLE) ? v : nullptr;
  }
  DAG entry = ApplyIndexingFunction(DagOp(x, 2), nullptr, t, nullptr);
  if ((Word)entry == kTableNoEntry) return nullptr;
  if (IsType(entry, NAME)) return TableBehind(entry, state);
  return IsType(entry, TABLE) ? entry : nullptr;
}

// ---------------------------------------------------------------------------
// L[i]: a list and one word-sized position
// ---------------------------------------------------------------------------

// A global's value when looking it up is all that evaluating it one level
// does: the library was consulted, the value is not the thread's own, and the
// name is neither special nor one of the names beginning with `_`, `%` or `l`
// that are answered from elsewhere. Null otherwise (or when unassigned).
static inline DAG QuickGlobalValue(DAG x, _ThreadLocalData *state) {
  char first = DagText(x)[0];
  if ((x[0] & (kNameNotLookedUpBit | kNameThreadLocalBit)) || first == '_' || first == '%' || first == 'l' ||
      SpecialEntry(x, state) == x)
    return nullptr;
  return SharedNameValue(x);
}

// The word an index element evaluates to, when it is an immediate, a
// global, plain local or bound parameter holding one, or a sum of such words
// that the quick sum answers (n + 1); null otherwise. The commonest, a word
// or a local (a loop's counter), inline.
[[gnu::noinline]] static DAG QuickIndexWordGenerally(DAG x, _ThreadLocalData *state) {
  Word t = x[0] & kTypeMask;
  if (t == DagTypeBits(SUM)) return QuickSumValue(x, state);
  DAG v = t == DagTypeBits(NAME)    ? QuickGlobalValue(x, state)
          : t == DagTypeBits(LOCAL) ? QuickLocalValue(x, state)
          : t == DagTypeBits(PARAM) ? QuickParameterValue(x, state)
                                    : nullptr;
  return v != nullptr && IsImmediate(v) ? v : nullptr;
}

[[gnu::always_inline]] static inline DAG QuickIndexWord(DAG x, _ThreadLocalData *state) {
  if (IsImmediate(x)) return x;
  if ((x[0] & kTypeMask) != DagTypeBits(LOCAL)) return QuickIndexWordGenerally(x, state);
  DAG v = QuickLocalValue(x, state);
  return v != nullptr && IsImmediate(v) ? v : nullptr;
}

// The value of the base of x[i] when x is a global, plain local or bound
// parameter and the index one element; *global tells a global's from a
// local's or parameter's (only a global list's selected element is evaluated
// again). Every lookup here changes nothing: on null the general path starts
// over.
static inline DAG QuickBaseValue(DAG x, DAG *slot, _ThreadLocalData *state, bool *global) {
  DAG base = DagOp(x, 1), index = DagOp(x, 2);
  if (state->SimplifierScope || !IsNode(base) || !IsNode(index) || (index[0] & kTypeMask) != DagTypeBits(EXPSEQ) ||
      DagLength(index) != 2)
    return nullptr;
  Word t = base[0] & kTypeMask;
  *global = t == DagTypeBits(NAME);
  DAG v;
  if (*global) v = QuickGlobalValue(base, state);
  else if (slot == nullptr && t == DagTypeBits(LOCAL)) v = QuickLocalValue(base, state);
  else if (slot == nullptr && t == DagTypeBits(PARAM) && (int64_t)base[1] >= 1) v = QuickParameterValue(base, state);
  else return nullptr;
  return v != nullptr && IsNode(v) ? v : nullptr;
}

// T[i] with T a global holding a table without indexing functions, i a word
// and no slot to fill: the entry as the table indexing below answers it
// (evaluated unless the table's entries are final), false when there is none
// (the general path then looks again and keeps the indexed name).
static bool QuickTableEntry(DAG x, DAG table, DAG i, bool lookupOnly, bool evaluateEntry, _ThreadLocalData *state,
                            DAG *result) {
  DAG functions = DagOp(table, 1);
  if (functions != nullptr && functions != EmptyExpseq) return false;
  DAG index = DagOp(x, 2);
  Word words[2] = {2 | DagTypeBits(EXPSEQ) | kStackNodeBit, (Word)i};
  DAG indices = DagOp(index, 1) == i ? index : words;
  state->indexingWord = 0;
  DAG entry = ApplyIndexingFunction(indices, lookupOnly ? nullptr : DagOp(x, 1), table, nullptr);
  if ((Word)entry == kTableNoEntry) return false;
  if (evaluateEntry && state->indexingWord == 0 && !(table[0] & kTableEntriesFinalBit)) entry = eval(entry, nullptr, state);
  if (IsType(entry, PROC) || IsType(entry, TABLE)) {
    DAG kept = IsSimplified(indices) ? indices : Simplify(indices, 1, state);
    entry = kept == index ? x : TableRef(DagOp(x, 1), kept);
  }
  *result = entry;
  return true;
}

// Element i (a word; negative counts from the end) of the list, as the
// general selection answers it; false when i is out of range (the general
// path then raises its error).
static inline bool QuickListElement(DAG x, DAG list, DAG i, bool global, DAG *slot, _ThreadLocalData *state,
                                    DAG *result) {
  DAG elements = DagOp(list, 1);
  int64_t n = (int64_t)DagLength(elements) - 1, p = ImmediateValue(i);
  if (p < 0) p += n + 1;
  if (p < 1 || p > n) return false;
  DAG e = DagOp(elements, Word(p));
  if (e == nullptr) return false;
  // A global's element that is itself an indexed name goes the general way:
  // evaluated here it would be a sibling call, and a cycle (M[1] holding
  // N[1] holding M[1]) would run on without the stack growing to meet the
  // depth limit.
  if (global && IsNode(e) && HeaderType(e[0]) == TABLEREF) return false;
  *result = global && !IsImmediate(e) && !(e == x && slot == nullptr) ? eval(e, slot, state) : e;
  return true;
}

// The most indices A[i, ...] reads in place.
constexpr int kQuickRtableIndices = 3;

// A[i] or A[i, j] of other dense storage or a built-in shape, inside the
// bounds: the element its I or IJ accessor answers, as the general path's
// sequence accessor would; false when the general path must answer.
[[gnu::noinline]] static bool QuickShapedElement(DAG A, const DAG *words, int n, DAG *element) {
  return !RtableIsPlainRect(A) && FetchRtableElementQuickly(A, words, n, element);
}

// The rtable of A[i, ...] with A a global, plain local or bound parameter
// holding one, every index a word and no slot to fill, and its indices (n of
// them, as values and as words); *global tells a global's from a local's or
// parameter's. Null when the general path must answer; nothing is changed.
static inline DAG QuickRtableOperands(DAG x, DAG *slot, _ThreadLocalData *state, bool *global, int64_t *indices,
                                      DAG *words, int *count) {
  DAG base = DagOp(x, 1), index = DagOp(x, 2);
  if (slot != nullptr || state->SimplifierScope || !IsNode(base) || !IsNode(index) ||
      (index[0] & kTypeMask) != DagTypeBits(EXPSEQ))
    return nullptr;
  int n = (int)DagLength(index) - 1;
  if (n < 1 || n > kQuickRtableIndices) return nullptr;
  Word t = base[0] & kTypeMask;
  *global = t == DagTypeBits(NAME);
  DAG A;
  if (*global) A = QuickGlobalValue(base, state);
  else if (t == DagTypeBits(LOCAL)) A = QuickLocalValue(base, state);
  else if (t == DagTypeBits(PARAM) && (int64_t)base[1] >= 1) A = QuickParameterValue(base, state);
  else return nullptr;
  // The general path simplifies a local's or parameter's value first.
  if (A == nullptr || !IsNode(A) || (A[0] & kTypeMask) != DagTypeBits(RTABLE) || RtableIsPendingEval(A) ||
      (!*global && !IsSimplified(A)))
    return nullptr;
  for (int k = 0; k < n; k++) {
    DAG i = QuickIndexWord(DagOp(index, Word(k) + 1), state);
    if (i == nullptr) return nullptr;
    words[k] = i;
    indices[k] = ImmediateValue(i);
  }
  *count = n;
  return A;
}

// A[i, ...] as above: an element of dense rectangular storage (or one
// QuickShapedElement reads) as IndexRtableValue answers it, read without
// evaluating the subscript into a sequence. Null when the general path must
// answer (other storage, an index out of bounds or counting from the end, an
// element a global's evaluation could change, a procedure or table element,
// which stands as the indexed name).
static inline DAG QuickRtableElement(DAG x, DAG *slot, bool evaluateEntry, _ThreadLocalData *state) {
  bool global;
  int n;
  int64_t indices[kQuickRtableIndices];
  DAG words[kQuickRtableIndices];
  DAG A = QuickRtableOperands(x, slot, state, &global, indices, words, &n);
  if (A == nullptr) return nullptr;
  DAG e = FetchRectRtableElement(A, indices, n);
  if (e == nullptr && !QuickShapedElement(A, words, n, &e)) return nullptr;
  if (IsImmediate(e)) return e;
  Word et = e[0] & kTypeMask;
  if (et == DagTypeBits(PROC) || et == DagTypeBits(TABLE)) return nullptr;
  if (!global || !evaluateEntry) return e;
  // A global's element is evaluated once more: a simplified constant stays.
  bool constant = et == DagTypeBits(HFLOAT) || et == DagTypeBits(FLOAT) || et == DagTypeBits(INTPOS) ||
                  et == DagTypeBits(INTNEG) || et == DagTypeBits(RATIONAL) || et == DagTypeBits(COMPLEX) ||
                  et == DagTypeBits(STRING);
  return constant && IsSimplified(e) ? e : nullptr;
}

bool QuickRtableDouble(DAG x, _ThreadLocalData *state, double *d, bool *software) {
  *software = false;
  bool global;
  int n;
  int64_t indices[kQuickRtableIndices];
  DAG words[kQuickRtableIndices];
  DAG A = QuickRtableOperands(x, nullptr, state, &global, indices, words, &n);
  // A global's element is evaluated again, the general way.
  if (A == nullptr || global || RtableDatatypeCodeOf(A) != RTABLE_FLOAT64 || IsSfloatName(RtableDatatypeExpr(A)))
    return false;
  int64_t p = RectRtablePosition(A, indices, n);
  if (p >= 0) return FetchRtableDouble(A, p, d, state);
  // A built-in shape's element: a stored (or mirrored) entry is the hardware
  // float the general read answers; an implicit value is the software zero
  // or one of float[8] data, whose double is exact, and the caller is told.
  DAG e;
  if (!QuickShapedElement(A, words, n, &e) || IsImmediate(e)) return false;
  if ((e[0] & kTypeMask) == DagTypeBits(HFLOAT)) {
    *d = HFloatValue(e);
    return true;
  }
  if (e != SoftFloatZero && e != SoftFloatOne) return false;
  *d = e == SoftFloatZero ? 0.0 : 1.0;
  *software = true;
  return true;
}

// Selection from a sequence, list or set that the base evaluated to; a
// global's selected element is evaluated once more.
static DAG SelectFromContainer(Indexing &ix, DAG value, bool baseEvaluated) {
  DAG selected = SelectListElements(value, ix.Index());
  if (selected != nullptr) {
    if (baseEvaluated || (selected == ix.x && ix.slot == nullptr)) return selected;
    return eval(selected, ix.slot, ix.state);
  }
  return ix.lookupOnly ? nullptr : ix.IndexedName(ix.ResultName());
}

// The general indexing, kept out of line so that the quick selection above
// does not pay for its frame.
[[gnu::noinline]] static DAG IndexGenerally(DAG x, DAG *slot, bool lookupOnly, bool evaluateEntry,
                                            _ThreadLocalData *state) {
  Word indexWords[kSubscriptBufferWords];
  Indexing ix{x, DagOp(x, 1), DagOp(x, 2), slot, lookupOnly, evaluateEntry, state};
  ix.indexWords = indexWords;
  DAG base = ix.base;
  DAG value = nullptr;
  bool baseEvaluated = false;
  if (IsType(base, NAME)) {
    DAG v = EvalName(base, false, nullptr, state);
    if (v != base && IsPlainSelectionTarget(v)) value = v;
  }
  if (value == nullptr && IsType(base, PARAM) && ((int64_t)base[1] == -4 || (int64_t)base[1] == -8)) {
    ActivationRecord *a = CurrentEvalActivation(state);
    if (IsType(a->thisproc, PROC) && IsType(ix.index, EXPSEQ) && DagLength(ix.index) > 1) {
      bool handled = false;
      DAG r = (int64_t)base[1] == -4 ? SelectParams(ix.index, a, slot, lookupOnly, evaluateEntry, state, &handled)
                                     : SelectOptions(ix.index, a, state, &handled);
      if (handled) return r;
    }
  }
  if (value == nullptr) {
    value = Simplify(eval(base, slot, state), 1, state);
    baseEvaluated = true;
  }
  if (IsType(value, NAME)) {
    DAG v = EvalName(value, false, nullptr, state);
    if (IsType(v, TABLE) || (IsType(v, MODULE) && !IsType(base, UNEVAL))) {
      ix.baseName = value;
      value = v;
    }
  } else if (IsType(value, TABLEREF) && baseEvaluated && !IsType(base, UNEVAL)) {
    // A table held in a table entry: the last-name rule left its indexed
    // name, which stands for the table as a NAME does.
    DAG v = TableBehind(value, state);
    if (v != nullptr) {
      ix.baseName = value;
      value = v;
    }
  }
  if (value == ImmediateInt(0)) return value;
  if (!IsNode(value)) return lookupOnly ? nullptr : ix.IndexedName(value);
  switch (HeaderType(value[0])) {
    case STRING: {
      DAG i = ix.Index();
      if (IsType(i, EXPSEQ) && DagLength(i) == 2) {
        DAG s = SelectStringCharacters(value, DagOp(i, 1), STRING);
        if (s != nullptr) return s;
      } else if (!IsType(i, EXPSEQ)) {
        DAG s = SelectStringCharacters(value, i, STRING);
        if (s != nullptr) return s;
      }
      return lookupOnly ? nullptr : ix.IndexedName(value);
    }
    case NAME:
    case MEMBER:
    case TABLEREF:
    case UNEVAL: {
      if (lookupOnly) return nullptr;
      DAG r = ix.IndexedName(value);
      if (slot != nullptr) *slot = r;
      return r;
    }
    case ZPPOLY: {
      DAG i = ix.Index();
      if (IsType(i, EXPSEQ) && DagLength(i) == 2) i = DagOp(i, 1);
      if (IsIntegerWord(i)) return IndexZppoly(value, i);
      if (IsType(i, RANGE)) return IndexZppolyRange(value, i);
      return lookupOnly ? nullptr : ix.IndexedName(value);
    }
    case EXPSEQ:
    case LIST:
    case SET:
      return SelectFromContainer(ix, value, baseEvaluated);
    case TABLE:
      return IndexTable(ix, value);
    case RTABLE:
      return IndexRtableValue(ix, value);
    case MODULE:
      return IndexModule(value, ix.index, x, slot, lookupOnly, state);
    case PROC: {
      DAG name = ix.ResultName();
      ix.SlotGetsIndexedName(name);
      return lookupOnly ? nullptr : ix.IndexedName(name);
    }
    case FOREIGN: {
      const ForeignDescriptor *d = DescriptorOf(value);
      if (d != nullptr && d->index != nullptr) {
        ix.SlotGetsIndexedName(ix.ResultName());
        return d->index(value, ix.KeptIndex());
      }
      ix.SlotGetsIndexedName(ix.ResultName());
      return lookupOnly ? nullptr : ix.IndexedName(value);
    }
    default: {
      ix.SlotGetsIndexedName(ix.ResultName());
      return lookupOnly ? nullptr : ix.IndexedName(value);
    }
  }
}

// L[i] on a list held by a global, plain local or parameter: a word index
// selects at once; another index is evaluated as the general path would
// (after the base, which is only looked up) and selected from that list.
[[gnu::noinline]] static DAG IndexListByValue(DAG x, DAG list, bool global, DAG *slot, bool lookupOnly,
                                              bool evaluateEntry, _ThreadLocalData *state) {
  Word indexWords[kSubscriptBufferWords];
  Indexing ix{x, DagOp(x, 1), DagOp(x, 2), slot, lookupOnly, evaluateEntry, state};
  ix.indexWords = indexWords;
  DAG e = ix.Index();
  if (IsType(e, EXPSEQ) && DagLength(e) == 2 && IsImmediate(DagOp(e, 1)))
    if (DAG r; QuickListElement(x, list, DagOp(e, 1), global, slot, state, &r)) return r;
  return SelectFromContainer(ix, list, !global);
}

DAG EvalIndexedName(DAG x, DAG *slot, bool lookupOnly, bool evaluateEntry, _ThreadLocalData *state) {
  bool global;
  if (DAG v = QuickBaseValue(x, slot, state, &global)) {
    Word t = v[0] & kTypeMask;
    if (t == DagTypeBits(LIST) && (global || IsSimplified(v))) {
      DAG i = QuickIndexWord(DagOp(DagOp(x, 2), 1), state);
      if (i == nullptr) return IndexListByValue(x, v, global, slot, lookupOnly, evaluateEntry, state);
      if (DAG r; QuickListElement(x, v, i, global, slot, state, &r)) return r;
    } else if (t == DagTypeBits(TABLE) && global && slot == nullptr) {
      DAG i = QuickIndexWord(DagOp(DagOp(x, 2), 1), state);
      if (DAG r; i != nullptr && QuickTableEntry(x, v, i, lookupOnly, evaluateEntry, state, &r)) return r;
    }
  }
  if (DAG r = QuickRtableElement(x, slot, evaluateEntry, state)) return r;
  return IndexGenerally(x, slot, lookupOnly, evaluateEntry, state);
}

// ---------------------------------------------------------------------------
// Members
// ---------------------------------------------------------------------------

DAG EvalModuleMember(DAG x, DAG *slot, DAG *recordOut, _ThreadLocalData *state) {
  // A FOREIGN object answers its own member selections.
  DAG part = DagOp(x, 1);
  DAG partValue = IsType(part, NAME) ? EvalName(part, false, nullptr, state) : part;
  if (const ForeignDescriptor *d = DescriptorOf(partValue))
    if (d->member != nullptr) return d->member(partValue, DagOp(x, 2));
  DAG module = nullptr, object = nullptr;
  DAG r = ResolveSelectionTarget(x, 1, &module, &object);
  if (recordOut != nullptr) *recordOut = object;
  // A field of a packed or squeezed record is held in the record itself.
  if (module != nullptr) return FetchRecordField(module, IsType(r, MEMBER) ? DagOp(r, 2) : DagOp(x, 2), part, 0);
  if (!IsNode(r)) return r;
  switch (HeaderType(r[0])) {
    case NAME:
      return eval(r, slot, state);
    case TABLEREF:
      return EvalIndexedName(r, slot, false, true, state);
    case MEMBER:
      return r;
    default:
      return eval(r, slot, state);
  }
}

// ---------------------------------------------------------------------------
// One-level evaluation
// ---------------------------------------------------------------------------

static DAG OneLevelOperands(DAG x, Word from, Word to) {
  DAG copy = nullptr;
  for (Word i = from; i < to; i++) {
    DAG operand = DagOp(x, i);
    if (operand == nullptr) continue;
    DAG v = EvalOneLevel(operand);
    if (v == operand) continue;
    if (copy == nullptr) copy = ShallowCopyDag(x);
    DagOp(copy, i) = v;
  }
  return copy != nullptr ? copy : x;
}

static DAG OneLevelIndexed(DAG x, _ThreadLocalData *state) {
  DAG base = DagOp(x, 1), index = DagOp(x, 2);
  DAG recorded = nullptr;
  DAG value = Simplify(eval(base, &recorded, state), 1, state);
  if (recorded == nullptr) recorded = LookupFrameValue(base, state);
  DAG i = EvaluatedIndex(index, state);
  auto indexed = [&](DAG name) { return name == base && i == index ? x : TableRef(name, i); };
  if (!IsNode(value)) return indexed(value);
  switch (HeaderType(value[0])) {
    case EXPSEQ:
    case LIST:
    case SET: {
      DAG selected = SelectListElements(value, i);
      return selected != nullptr ? selected : indexed(recorded);
    }
    case TABLE: {
      DAG entry = ApplyIndexingFunction(i, recorded, value, nullptr);
      return (Word)entry == kTableNoEntry ? indexed(recorded) : entry;
    }
    case RTABLE: {
      DAG element = IndexRtable(value, i);
      return element != nullptr ? element : x;
    }
    case MODULE: {
      if (IsObjectModule(value)) {
        DAG method = LookupModuleMember(value, naminstall("?[]"));
        if (method != nullptr) {
          DAG list = new2(DagTypeBits(LIST), IsType(i, EXPSEQ) ? i : new2(DagTypeBits(EXPSEQ), i));
          return CallProcedure2(method, value, Simplify(list, 1, state), state);
        }
      }
      DAG f = IsType(i, EXPSEQ) && DagLength(i) == 2 ? DagOp(i, 1) : i;
      if (IsType(f, NAME) || IsType(f, STRING)) {
        DAG name = IsType(f, NAME) ? f : naminstall(DagText(f));
        return EvalOneLevel(Simplify(new3(DagTypeBits(MEMBER), value, name), 1, state));
      }
      return indexed(recorded);
    }
    case PROC:
      return indexed(recorded);
    default:
      return indexed(value);
  }
}

DAG EvalOneLevel(DAG x) {
  if (!IsNode(x)) return x;
  _ThreadLocalData *state = CurrentThreadState();
  DagTypeId t = HeaderType(x[0]);
  switch (t) {
    case INTNEG: case INTPOS: case RATIONAL: case FLOAT: case HFLOAT: case COMPLEX: case STRING:
      return x;
    case NAME:
      return EvalName(x, false, nullptr, state);
    case MEMBER: {
      DAG module = nullptr, object = nullptr;
      DAG r = ResolveSelectionTarget(x, 0, &module, &object);
      if (IsType(r, NAME)) return EvalName(r, false, nullptr, state);
      return LookupFrameValue(r, state);
    }
    case TABLEREF:
      GuardEvalDepth(state);
      return OneLevelIndexed(x, state);
    case DCOLON:
      return EvalOneLevel(DagOp(x, 1));
    case POWER: case PROD: case SUM: case EXPSEQ: case LIST: case SET:
      GuardEvalDepth(state);
      return OneLevelOperands(x, 1, DagLength(x));
    case POLY:
      return OneLevelOperands(x, 1, 2);
    case UNEVAL:
      return LookupFrameValue(DagOp(x, 1), state);
    case LOCAL:
      return EvalOneLevel(LookupFrameValue(x, state));
    case LEXICAL:
      if ((int64_t)x[1] >= 1) return EvalOneLevel(LookupFrameValue(x, state));
      return LookupFrameValue(x, state);
    default:
      return LookupFrameValue(x, state);
  }
}

// ---- The target of a quick element store ----

DAG QuickWordValue(DAG x, _ThreadLocalData *state) { return QuickIndexWord(x, state); }

bool ResolveQuickRtableTarget(DAG left, QuickRtableTarget *out, _ThreadLocalData *state) {
  DAG base = DagOp(left, 1), index = DagOp(left, 2);
  if (state->SimplifierScope || !IsNode(base) || !IsNode(index) || (index[0] & kTypeMask) != DagTypeBits(EXPSEQ))
    return false;
  int n = (int)DagLength(index) - 1;
  if (n < 1 || n > kQuickRtableIndices) return false;
  Word t = base[0] & kTypeMask;
  bool global = t == DagTypeBits(NAME);
  DAG A;
  // The head the general target carries: the name for a global or a local
  // (a local's target names the frame's own NAME, which its value is read
  // through), the value for a parameter.
  DAG head;
  if (global) {
    A = QuickGlobalValue(base, state);
    head = base;
  } else if (t == DagTypeBits(LOCAL)) {
    A = QuickLocalValue(base, state);
    head = A == nullptr ? nullptr : DagOp(QuickFrameActivation(state)->locals, base[1]);
  } else if (t == DagTypeBits(PARAM) && (int64_t)base[1] >= 1) {
    A = QuickParameterValue(base, state);
    head = A;
  } else {
    return false;
  }
  // Dense storage only: other storages may keep the index sequence itself.
  // The bracket form also stores into one or two dimensions of other dense
  // storage or a built-in shape, whose accessors keep no index sequence.
  bool bracket = (left[0] & kTypeMask) == DagTypeBits(TABLEREF);
  if (A == nullptr || !IsNode(A) || (A[0] & kTypeMask) != DagTypeBits(RTABLE) || RtableIsPendingEval(A) ||
      (!global && !IsSimplified(A)) || (!RtableIsPlainRect(A) && !(bracket && RtableStoresElementsQuickly(A))))
    return false;
  // A protected name refuses the bracket form's store of a global or a
  // local (the call form's of a local goes on); the dot stands for no base.
  if (global ? HasProtectedAttribute(head) || head == AssignNames().dot
             : head != A && bracket && HasProtectedAttribute(head))
    return false;
  for (int k = 0; k < n; k++) {
    DAG i = QuickIndexWord(DagOp(index, Word(k) + 1), state);
    if (i == nullptr) return false;
    out->words[k] = i;
  }
  out->rtable = A;
  out->head = head;
  out->count = n;
  return true;
}
