// Initializers: a new rtable's element places set to a pre-fill value, then
// the initializer's values stored over them: strings, (nested) lists, sets of
// equations, tables, other rtables, procedures, random(...) calls, or the fill
// alone.
#include <algorithm>
#include <cstring>
#include <functional>

#include "builtins/builtins.h"
#include "builtins/map/appliers.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "rtable/accessor_selection.h"
#include "rtable/bulk/nag_sparse.h"
#include "rtable/index_checks.h"
#include "rtable/rtable.h"
#include "rtable/rtable_bulk.h"
#include "rtable/rtable_initializers.h"
#include "rtable/rtable_messages.h"
#include "rtable/rtable_record.h"
#include "simplify/simplify.h"

namespace {

DAG TransposeText() { return InstallByType("transpose", DagTypeBits(STRING)); }
DAG SubtypeExprOf(DAG r) { return MakeRtableSubtypeExpr(RtableSubtypeCodeOf(r), false); }
DAG DatatypeExprOf(DAG r) { return MakeRtableDatatypeExpr(RtableDatatypeCodeOf(r), RtableDatatypeExpr(r), false); }

bool IsZeroElementValue(DAG x) {
  if (IsImmediate(x)) return ImmediateValue(x) == 0;
  if (IsType(x, FLOAT)) return IsZeroWord(DagOp(x, 1));
  if (IsType(x, HFLOAT)) return HFloatValue(x) == 0.0;
  return false;
}

// The default fill, the integer 0, is not a value of the rtable's datatype.
bool DefaultFillFails(DAG r, DAG fill) {
  return fill == ImmediateInt(0) &&
         !CheckRtableDatatypeValue(RtableDatatypeExpr(r), RtableDatatypeCodeOf(r), ImmediateInt(0));
}

DAG Operand(DAG list, int64_t k) {
  DAG seq = DagOp(list, 1);
  return k >= 1 && k < (int64_t)DagLength(seq) ? DagOp(seq, (Word)k) : nullptr;
}
int64_t ListCount(DAG list) { return (int64_t)DagLength(DagOp(list, 1)) - 1; }

DAG NewIndexSequence(int d, const int64_t *index) {
  DAG seq = newl2((Word)d + 1, DagTypeBits(EXPSEQ));
  for (int k = 0; k < d; k++) DagOp(seq, (Word)k + 1) = Newint(index[k]);
  return seq;
}

// ---- Tolerant stores ----

thread_local const std::function<void()> *TrappedBody;
DAG RunTrappedBody(DAG) {
  (*TrappedBody)();
  return nullptr;
}

// Runs body under an error trap: true when it raised an ordinary error.
bool Trapped(const std::function<void()> &body) {
  const std::function<void()> *saved = TrappedBody;
  TrappedBody = &body;
  int failed = 0;
  try {
    CallTrappingErrors(RunTrappedBody, nullptr, &failed);
  } catch (...) {
    TrappedBody = saved;
    throw;
  }
  TrappedBody = saved;
  return failed != 0;
}

// A refused store of a value the datatype holds is dropped: the place keeps
// what it has. A value the datatype cannot hold raises the store refusal.
// Only the store is trapped: a place that cannot even be read back raises.
void TolerantStore(DAG r, DAG value, const std::function<void()> &store, const std::function<void()> &restore) {
  if (!Trapped(store)) return;
  if (!CheckRtableDatatypeValue(RtableDatatypeExpr(r), RtableDatatypeCodeOf(r), value))
    RaiseRtableStoreError(value, DatatypeExprOf(r));
  restore();
}

void TrapStoreSeq(DAG r, RtableStoreSeqAccessor store, RtableFetchSeqAccessor fetch, DAG indices, DAG value) {
  TolerantStore(
      r, value, [&] { store(r, indices, value); },
      [&] {
        DAG old = fetch(r, indices);
        if (old != nullptr) store(r, indices, old);
      });
}

void TrapStoreI(DAG r, RtableStoreIAccessor store, int64_t i, DAG value) {
  RtableFetchIAccessor fetch;
  SelectRtableFetchI(r, &fetch);
  TolerantStore(
      r, value, [&] { store(r, i, value); },
      [&] {
        DAG old = IsNoAccessor(fetch) ? nullptr : fetch(r, i);
        if (old != nullptr) store(r, i, old);
      });
}

DAG StoreIJTolerant(DAG r, RtableStoreIJAccessor store, int64_t i, int64_t j, DAG value) {
  RtableFetchIJAccessor fetch;
  SelectRtableFetchIJ(r, &fetch);
  TolerantStore(
      r, value, [&] { store(r, i, j, value); },
      [&] {
        DAG old = IsNoAccessor(fetch) ? nullptr : fetch(r, i, j);
        if (old != nullptr) store(r, i, j, old);
      });
  return value;
}

template <class A>
A Select(DAG r, void (*selector)(DAG, A *)) {
  A a;
  selector(r, &a);
  if (IsNoAccessor(a)) notimpl("rtable accessor");
  return a;
}

// ---- No initializer: agreement with the indexing functions ----

int CopyElementUnchanged(void *, DAG r, DAG indices, DAG value, RtableStoreSeqAccessor store) {
  if (value != nullptr) store(r, indices, value);
  return 1;
}

void AgreeWithIndexingFunctions(DAG r, const RtableSettings *s) {
  DAG functions = s->indexFunctions;
  if (!IsType(functions, EXPSEQ) || DagLength(functions) <= 1) return;
  int64_t p1 = s->storageParam1, p2 = s->storageParam2;
  int derived = DefaultRtableStorageForShape(functions, &p1, &p2);
  bool differs = derived != s->storage || p1 != s->storageParam1 || p2 != s->storageParam2;
  if (!(differs || s->storage == RTABLE_RECT) || RtableIsHashedSparse(r) || s->storage == RTABLE_EMPTY) return;
  bool sparse = IsSparseStorageCode(s->storage);
  for (Word k = 1; k < DagLength(functions); k++) {
    bool copy;
    switch (GetRtableShapeCode(DagOp(functions, k))) {
      case RTABLE_INDEX_ZERO:
        copy = false;
        break;
      case RTABLE_INDEX_USER: case RTABLE_INDEX_CONSTANT: case RTABLE_INDEX_SCALAR: case RTABLE_INDEX_IDENTITY:
      case RTABLE_INDEX_UNIUPPTRI: case RTABLE_INDEX_UNILOWTRI: case RTABLE_INDEX_UNIT:
        copy = true;
        break;
      default:
        copy = !sparse && !IsRtableZeroValue(s->fill);
        break;
    }
    if (copy) {
      CopyRtableThroughAccessors(r, r, CopyElementUnchanged, nullptr, 0);
      return;
    }
  }
}

void ApplyNoInitializer(DAG r, RtableSettings *s, int mode) {
  if (mode == 2) {
    if (RtableDatatypeCodeOf(r) == RTABLE_DAG) ClearDenseRtableData(r);
    return;
  }
  if (s->transpose) KernelException(kMsgRtableTransposeNeedsInit, TransposeText());
  if (RtableStorageSize(r) == 0) return;
  if (!IsSparseStorageCode(s->storage)) FillRtableData(r, s->fill);
  AgreeWithIndexingFunctions(r, s);
}

// ---- Strings ----

void ApplyStringInitializer(DAG r, DAG text, DAG fill) {
  if (RtableDatatypeCodeOf(r) != RTABLE_INTEGER8 || RtableHasIndexingFunctions(r) ||
      RtableStorageCodeOf(r) != RTABLE_RECT || RtableNumDims(r) != 1)
    KernelException(kMsgRtableStringInit);
  auto *data = static_cast<int8_t *>(RtableData(r));
  int64_t places = RtableExtent(r, 1), length = ComputeExprLength(text);
  const char *chars = DagText(text);
  int64_t fillValue = 0;
  bool fillChar = false;
  if (IsInteger(fill)) {
    int fits = 0;
    fillValue = IntegerWordValue(fill, &fits);
    fillChar = fits && fillValue >= -128 && fillValue <= 255 && fillValue != 0;
  }
  bool fillText = IsType(fill, STRING) && ComputeExprLength(fill) > 0;
  for (int64_t k = 0; k < places; k++) {
    if (k < length) data[k] = (int8_t)chars[k];
    else if (fillChar) data[k] = (int8_t)fillValue;
    else if (fillText) data[k] = (int8_t)DagText(fill)[(k - length) % ComputeExprLength(fill)];
    else KernelException(kMsgRtableStringShort);
  }
}

// ---- Lists ----

DAG FirstElementsValue(DAG list, int d) {
  DAG x = list;
  for (int k = 0; k < d; k++) {
    if (!IsType(x, LIST) || ListCount(x) == 0) return ImmediateInt(0);
    x = Operand(x, 1);
  }
  return x;
}

struct NestedList {
  DAG rtable;
  int dims;
  DAG fill;
  RtableStoreSeqAccessor store;
  RtableFetchSeqAccessor fetch;
  bool partial;  // the storage keeps only some places (diagonal of any rank)
  int64_t index[kRtableMaxDims];
};

void ApplyNestedListInitializer(NestedList *w, DAG sub, int level, int skips) {
  DAG r = w->rtable;
  int64_t lower = RtableLowerBound(r, level), upper = RtableUpperBound(r, level);
  if (level < w->dims) {
    if (lower == upper && skips > 0) {
      w->index[level - 1] = lower;
      ApplyNestedListInitializer(w, sub, level + 1, skips - 1);
      return;
    }
    for (int64_t i : RtableIndexRange(lower, upper)) {
      w->index[level - 1] = i;
      DAG child = IsType(sub, LIST) ? Operand(sub, i - lower + 1) : nullptr;
      ApplyNestedListInitializer(w, child, level + 1, skips);
    }
    return;
  }
  for (int64_t i : RtableIndexRange(lower, upper)) {
    w->index[level - 1] = i;
    DAG v;
    if (IsType(sub, LIST)) {
      v = Operand(sub, i - lower + 1);
      if (v == nullptr) v = w->fill;
    } else if (sub != nullptr) {
      v = i == lower ? sub : w->fill;
    } else {
      v = w->fill;
    }
    DAG indices = NewIndexSequence(w->dims, w->index);
    // As for two dimensions: a zero where the storage keeps nothing is what
    // the storage implies there; any other value meets the storage's refusal.
    if (w->partial && Trapped([&] { w->fetch(r, indices); })) {
      if (!IsRtableZeroValue(v)) w->store(r, indices, v);
      continue;
    }
    TrapStoreSeq(r, w->store, w->fetch, indices, v);
  }
}

int ListNestingDepthImpl(DAG v, int a) {
  if (!IsType(v, LIST) || a == 0) return 0;
  if (a == 1) return 1;
  int m = a - 1;
  for (int64_t k = 1; k <= ListCount(v) && m > 0; k++) m = ListNestingDepthImpl(Operand(v, k), m);
  return m + 1;
}

void ApplyListInitializer(DAG r, RtableSettings *s, DAG list) {
  int d = RtableNumDims(r);
  DAG fill = s->fill;
  FillRtableData(r, DefaultFillFails(r, fill) ? FirstElementsValue(list, d) : fill);
  bool functions = RtableHasIndexingFunctions(r);
  bool rect = RtableStorageCodeOf(r) == RTABLE_RECT;
  if (d == 1 && !functions) {
    int64_t lower = RtableLowerBound(r, 1), upper = RtableUpperBound(r, 1);
    if (RtableDatatypeCodeOf(r) == RTABLE_DAG && RtableDatatypeExpr(r) == naminstall("anything") && rect) {
      DAG *words = static_cast<DAG *>(RtableData(r));
      for (int64_t i : RtableIndexRange(lower, upper)) {
        DAG v = Operand(list, i - lower + 1);
        if (v == nullptr) v = fill;
        if (IsNode(v) && DagType(v) > STRING && RtableIsLiteralOnly(r)) SetRtableRingLiteralOnly(r, false);
        words[i - lower] = v;
      }
      return;
    }
    RtableStoreIAccessor store = Select(r, SelectRtableStoreI);
    for (int64_t i : RtableIndexRange(lower, upper)) {
      DAG v = Operand(list, i - lower + 1);
      store(r, i, v == nullptr ? fill : v);
    }
    return;
  }
  if (d != 2) {
    if (d == 0) return;
    int singletons = 0;
    for (int k = 1; k <= d; k++)
      if (RtableLowerBound(r, k) == RtableUpperBound(r, k)) singletons++;
    int skips = singletons > 0 ? std::min(singletons, d - ListNestingDepthImpl(list, d)) : 0;
    NestedList w{r, d, fill, Select(r, SelectRtableStoreSeq), Select(r, SelectRtableFetchSeq), HasPartialStorage(r), {}};
    ApplyNestedListInitializer(&w, list, 1, skips);
    return;
  }
  RtableStoreIJAccessor store = Select(r, SelectRtableStoreIJ);
  // The zeros of a list are what a partial storage implies where it keeps
  // nothing: they are skipped there instead of refused.
  bool partial = HasPartialStorage(r);
  RtableFetchIJAccessor fetch = nullptr;
  if (partial) fetch = Select(r, SelectRtableFetchIJ);
  auto kept = [&](int64_t i, int64_t j) { return !Trapped([&] { fetch(r, i, j); }); };
  auto put = [&](int64_t i, int64_t j, DAG v) {
    if (functions) StoreIJTolerant(r, store, i, j, v);
    else if (!partial || !IsRtableZeroValue(v) || kept(i, j)) store(r, i, j, v);
  };
  int64_t lower1 = RtableLowerBound(r, 1), upper1 = RtableUpperBound(r, 1);
  int64_t lower2 = RtableLowerBound(r, 2), upper2 = RtableUpperBound(r, 2);
  bool flat = false;
  if (RtableSubtypeCodeOf(r) == RTABLE_MATRIX && (lower1 == upper1 || lower2 == upper2)) {
    flat = ListCount(list) == 0;
    for (int64_t k = 1; k <= ListCount(list) && !flat; k++) flat = !IsType(Operand(list, k), LIST);
  }
  auto orFill = [&](DAG v) { return v == nullptr ? fill : v; };
  if (flat) {
    if (lower2 == upper2) {
      for (int64_t i : RtableIndexRange(lower1, upper1)) put(i, lower2, orFill(Operand(list, i - lower1 + 1)));
    } else {
      for (int64_t j : RtableIndexRange(lower2, upper2)) put(lower1, j, orFill(Operand(list, j - lower2 + 1)));
    }
    return;
  }
  bool transpose = s->transpose != 0;
  // Without transpose the outer list holds rows; with it, columns.
  int64_t outerLower = transpose ? lower2 : lower1, outerUpper = transpose ? upper2 : upper1;
  int64_t innerLower = transpose ? lower1 : lower2, innerUpper = transpose ? upper1 : upper2;
  for (int64_t a : RtableIndexRange(outerLower, outerUpper)) {
    DAG row = Operand(list, a - outerLower + 1);
    for (int64_t b : RtableIndexRange(innerLower, innerUpper)) {
      DAG v;
      if (row == nullptr) v = fill;
      else if (IsType(row, LIST)) v = orFill(Operand(row, b - innerLower + 1));
      else v = b == innerLower ? row : fill;
      if (transpose) put(b, a, v);
      else put(a, b, v);
    }
  }
}

// ---- Procedures ----

struct ProcedureRecord {
  DAG call;
  RtableFetchSeqAccessor fetch;
  bool transpose;
};

int StoreProcedureValue(void *record, DAG r, DAG indices, RtableStoreSeqAccessor store) {
  auto *p = static_cast<ProcedureRecord *>(record);
  _ThreadLocalData *state = CurrentThreadState();
  DAG arguments = indices;
  if (p->transpose && DagLength(indices) == 3) arguments = new3(DagTypeBits(EXPSEQ), DagOp(indices, 2), DagOp(indices, 1));
  DAG call = newFUNCTION(DagOp(p->call, 1), Simplify(arguments, 1, state));
  DAG v = eval(call, nullptr, state);
  TrapStoreSeq(r, store, p->fetch, indices, v);
  return 1;
}

void ApplyProcedureInitializer(DAG r, RtableSettings *s, DAG p) {
  _ThreadLocalData *state = CurrentThreadState();
  int d = RtableNumDims(r);
  DAG fill = s->fill;
  if (DefaultFillFails(r, fill)) {
    DAG corner = newl2((Word)d + 1, DagTypeBits(EXPSEQ));
    for (int k = 1; k <= d; k++) DagOp(corner, k) = Newint(RtableUpperBound(r, k));
    fill = eval(Simplify(newFUNCTION(p, corner), 1, state), nullptr, state);
  }
  FillRtableData(r, fill);
  bool plain = !RtableHasIndexingFunctions(r) && RtableStorageCodeOf(r) == RTABLE_RECT;
  bool direct = RtableDatatypeCodeOf(r) == RTABLE_DAG && RtableDatatypeExpr(r) == naminstall("anything");
  if (plain && d == 1) {
    UnaryApplier apply = SelectUnaryApplier(p);
    RtableStoreIAccessor store = Select(r, SelectRtableStoreI);
    for (int64_t i : RtableIndexRange(RtableLowerBound(r, 1), RtableUpperBound(r, 1))) {
      DAG v = apply(p, Newint(i), state);
      if (direct) store(r, i, v);
      else TrapStoreI(r, store, i, v);
    }
    return;
  }
  if (plain && d == 2 && !s->transpose) {
    BinaryApplier apply = SelectBinaryApplier(p);
    RtableStoreIJAccessor store = Select(r, SelectRtableStoreIJ);
    for (int64_t i : RtableIndexRange(RtableLowerBound(r, 1), RtableUpperBound(r, 1)))
      for (int64_t j : RtableIndexRange(RtableLowerBound(r, 2), RtableUpperBound(r, 2))) {
        DAG v = apply(p, Newint(i), Newint(j), state);
        if (direct) store(r, i, j, v);
        else StoreIJTolerant(r, store, i, j, v);
      }
    return;
  }
  ProcedureRecord record{newFUNCTION(p, EmptyExpseq), Select(r, SelectRtableFetchSeq), s->transpose != 0};
  ForEachStoredIndexWithStore(r, StoreProcedureValue, &record);
}

// ---- Sets of equations ----

void ApplySetInitializer(DAG r, RtableSettings *s, DAG set) {
  if (s->transpose) KernelException(kMsgRtableTransposeSet, TransposeText());
  if (!IsSparseStorageCode(s->storage)) FillRtableData(r, s->fill);
  RtableStoreSeqAccessor store = Select(r, SelectRtableStoreSeq);
  DAG seq = DagOp(set, 1);
  int d = RtableNumDims(r);
  for (Word k = 1; k < DagLength(seq); k++) {
    DAG e = DagOp(seq, k);
    if (!IsType(e, EQUATION)) KernelException(kMsgRtableSetEquations, SubtypeExprOf(r));
    DAG lhs = DagOp(e, 1), indices;
    if (d == 1 && IsInteger(lhs)) indices = new2(DagTypeBits(EXPSEQ), lhs);
    else if (IsType(lhs, EXPSEQ) && (d != 1 || DagLength(lhs) == 2)) indices = lhs;
    else KernelException(kMsgRtableSetIndices);
    CheckRtableIndices(r, indices);
    store(r, indices, DagOp(e, 2));
  }
}

// ---- Tables ----

struct TableRecord {
  DAG table, fill;
  bool transpose, bounded;
};

bool WithinTableBounds(DAG ranges, DAG indices) {
  if (!IsType(ranges, EXPSEQ) || DagLength(ranges) != DagLength(indices)) return false;
  for (Word k = 1; k < DagLength(indices); k++) {
    DAG range = DagOp(ranges, k), i = DagOp(indices, k);
    if (CompareIntegerValues(i, DagOp(range, 1)) < 0 || CompareIntegerValues(i, DagOp(range, 2)) > 0) return false;
  }
  return true;
}

int StoreTableValue(void *record, DAG r, DAG indices, RtableStoreSeqAccessor store) {
  auto *t = static_cast<TableRecord *>(record);
  DAG key = indices;
  if (t->transpose && DagLength(indices) == 3) key = new3(DagTypeBits(EXPSEQ), DagOp(indices, 2), DagOp(indices, 1));
  DAG v = t->fill;
  if (!t->bounded || WithinTableBounds(DagOp(t->table, 2), key)) {
    DAG found = ApplyIndexingFunction(Simplify(key, 1, CurrentThreadState()), nullptr, t->table, nullptr);
    bool missing = found == (DAG)kTableNoEntry ||
                   (t->bounded && IsType(found, TABLEREF) && DagOp(found, 1) == nullptr);
    if (!missing && found != nullptr) v = found;
  }
  store(r, indices, v);
  return 1;
}

void ApplyTableInitializer(DAG r, RtableSettings *s, DAG table) {
  FillRtableData(r, s->fill);
  SetRtableRingLiteralOnly(r, false);
  int d = RtableNumDims(r);
  DAG functions = DagOp(table, 1);
  if (functions == nullptr || functions == EmptyExpseq || (IsType(functions, EXPSEQ) && DagLength(functions) == 1)) {
    RtableStoreSeqAccessor store = Select(r, SelectRtableStoreSeq);
    TableIterator it;
    if (!StartTableIteration(DagOp(table, 3), &it)) return;
    for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
      DAG key = (DAG)pair[0], value = (DAG)pair[1];
      DAG indices = IsType(key, EXPSEQ) ? key : new2(DagTypeBits(EXPSEQ), key);
      if (s->transpose && d == 2) {
        if (DagLength(indices) != 3 || !IsInteger(DagOp(indices, 1)) || !IsInteger(DagOp(indices, 2))) continue;
        indices = new3(DagTypeBits(EXPSEQ), DagOp(indices, 2), DagOp(indices, 1));
      }
      if (!IsValidRtableIndex(r, indices)) continue;
      store(r, indices, value);
    }
    return;
  }
  bool bounded = false;
  DAG ranges = DagOp(table, 2);
  if (IsType(ranges, EXPSEQ) && DagLength(ranges) > 1) {
    for (int k = 1; k <= d; k++) {
      int tk = s->transpose && d == 2 ? 3 - k : k;
      if ((Word)tk >= DagLength(ranges)) { bounded = true; break; }
      DAG range = DagOp(ranges, (Word)tk);
      if (RtableLowerBound(r, k) < IntegerValue(DagOp(range, 1)) || RtableUpperBound(r, k) > IntegerValue(DagOp(range, 2)))
        bounded = true;
    }
  }
  TableRecord record{table, s->fill, s->transpose != 0, bounded};
  ForEachStoredIndexWithStore(r, StoreTableValue, &record);
}

// ---- Other rtables ----

void ApplyRtableInitializerFrom(DAG r, RtableSettings *s, DAG source) {
  int d = RtableNumDims(r);
  if (RtableNumDims(source) != s->numDims) KernelException(kMsgRtableInitDims);
  int code = RtableDatatypeCodeOf(r);
  DAG fill = s->fill, copyFill = fill;
  if (code == RTABLE_DAG || code == RTABLE_CXDAG) {
    bool sparse = IsSparseStorageCode(RtableStorageCodeOf(r)), sourceSparse = IsSparseStorageCode(RtableStorageCodeOf(source));
    if (DefaultFillFails(r, fill)) {
      bool empty = false;
      DAG corner = newl2((Word)d + 1, DagTypeBits(EXPSEQ));
      for (int k = 1; k <= d; k++) {
        if (RtableExtent(source, k) <= 0) empty = true;
        DagOp(corner, k) = Newint(RtableUpperBound(source, k));
      }
      DAG v = empty ? nullptr : FetchRtableSeq(source, corner);
      FillRtableData(r, v == nullptr ? ImmediateInt(0) : v);
      // The default fill does not fit: places the source does not reach keep
      // the corner element.
      copyFill = nullptr;
    } else if ((!sparse && !sourceSparse) || IsRtableZeroValue(fill)) {
      FillRtableData(r, fill);
    } else {
      if (!sparse) FillRtableData(r, ImmediateInt(0));
      for (int k = 1; k <= d; k++) {
        int64_t lower = RtableLowerBound(r, k), upper = RtableUpperBound(r, k);
        int64_t sourceLower = RtableLowerBound(source, k), sourceUpper = RtableUpperBound(source, k);
        DAG below = lower < sourceLower ? new3(DagTypeBits(RANGE), Newint(lower), Newint(sourceLower)) : nullptr;
        DAG above = upper > sourceUpper ? new3(DagTypeBits(RANGE), Newint(sourceUpper), Newint(upper)) : nullptr;
        if (below == nullptr && above == nullptr) continue;
        DAG part = below && above ? new2(DagTypeBits(LIST), new3(DagTypeBits(EXPSEQ), below, above))
                                  : (below ? below : above);
        DAG ranges = newl2((Word)d + 1, DagTypeBits(EXPSEQ));
        for (int m = 1; m <= d; m++)
          DagOp(ranges, m) = m == k ? part
                                    : new3(DagTypeBits(RANGE), Newint(RtableLowerBound(r, m)), Newint(RtableUpperBound(r, m)));
        AssignRtableRange(r, ranges, fill);
      }
    }
  }
  // The pre-fill may already have put a name in places the source does not
  // reach: the new ring holds only numbers and strings when both did.
  SetRtableRingLiteralOnly(r, RtableIsLiteralOnly(r) && RtableIsLiteralOnly(source));
  CopyRtableInitializer(r, source, s->transpose != 0, copyFill);
}

}  // namespace

bool IsRtableZeroValue(DAG v) {
  if (IsType(v, COMPLEX)) {
    for (Word i = 1; i < DagLength(v); i++)
      if (!IsZeroElementValue(DagOp(v, i))) return false;
    return true;
  }
  return IsZeroElementValue(v);
}

int ListNestingDepth(DAG value, int limit) { return ListNestingDepthImpl(value, limit); }

bool HasPartialStorage(DAG r) {
  int code = RtableStorageCodeOf(r);
  if (RtableHasIndexingFunctions(r) || code == RTABLE_RECT) return false;
  return code != RTABLE_SPARSE || (RtableNumDims(r) == 2 && RtableSparseQualifier(r) != 0);
}

DAG FetchSeqOrNull(DAG r, RtableFetchSeqAccessor fetch, DAG indices) {
  DAG value = nullptr;
  if (Trapped([&] { value = fetch(r, indices); })) return nullptr;
  return value;
}

DAG ApplyRtableInitializer(DAG r, RtableSettings *s, DAG init, int64_t *, int mode) {
  if (init == nullptr) {
    ApplyNoInitializer(r, s, mode);
    return r;
  }
  if (RtableStorageCodeOf(r) == RTABLE_EMPTY) return r;
  switch (IsNode(init) ? DagType(init) : INTPOS) {
    case STRING:
      ApplyStringInitializer(r, init, s->fill);
      break;
    case FUNCTION: {
      DAG name = DagOp(init, 1);
      if (!IsType(name, NAME)) KernelException(kMsgRtableUnrecognizedInit, init);
      if (name == naminstall("random") || name == naminstall("frandom"))
        ParseRandomInitializer(r, DagOp(init, 2), name == naminstall("frandom"));
      else
        KernelException(kMsgRtableCannotHandleInit, init);
      break;
    }
    case LIST:
      ApplyListInitializer(r, s, init);
      break;
    case PROC:
      ApplyProcedureInitializer(r, s, init);
      break;
    case SET:
      ApplySetInitializer(r, s, init);
      break;
    case TABLE:
      ApplyTableInitializer(r, s, init);
      break;
    case RTABLE:
      ApplyRtableInitializerFrom(r, s, init);
      break;
    default:
      KernelException(kMsgRtableCannotHandleInit, init);
  }
  return r;
}
