// kernel/transpose, mvMultiply and inner. Transposes of plain rectangular
// rtables copy the element block in tiles; every other rtable is created
// from the argument as its transposed initializer. The products go through
// the single-element accessors (rtables) or the list and table selections
// (old-style data), one simplified sum per entry.
#include "rtable/bulk/transpose_products.h"

#include "eval/errors.h"
#include "eval/eval.h"
#include "library/library.h"
#include "modules/modules.h"
#include "numbers/numbers.h"
#include "rtable/accessor_selection.h"
#include "rtable/bulk/fill_copy.h"
#include "rtable/rtable_messages.h"
#include "rtable/rtable_record.h"
#include "simplify/simplify.h"

namespace {

// An old-style table keeps this many buckets when it is made afresh.
constexpr Word kTransposedTableBuckets = 256;
// The qualifiers of sparse[upper] and sparse[lower] storage.
constexpr int64_t kSparseUpper = 1, kSparseLower = 2;

inline Word Count(DAG args) { return DagLength(args) - 1; }
inline DAG At(DAG args, Word i) { return DagOp(args, i); }

// The elements of a LIST, and how many there are.
inline DAG ListElements(DAG list) { return DagOp(list, 1); }
inline Word ListLength(DAG list) { return DagLength(ListElements(list)) - 1; }
inline DAG ListAttributes(DAG list) { return DagLength(list) > 2 ? DagOp(list, 2) : nullptr; }

DAG NewSequence(Word n) { return newl2(n + 1, DagTypeBits(EXPSEQ)); }

DAG NewList(DAG elements, DAG attribute) {
  return attribute != nullptr ? new3(DagTypeBits(LIST), elements, attribute) : new2(DagTypeBits(LIST), elements);
}

// Products formed between two safe points of one long sum or row: symbolic
// entries make each one costly, so an interrupt or a time limit is seen soon.
constexpr Word kProductsPerSafePoint = 4096;

// While an entry is built the current trap counts one level deeper, as a
// statement nested in it would; the level is given back on every way out.
// Each entry (or row) starts at a safe point: a product of large operands
// runs long between statements.
class NestedEntry {
 public:
  explicit NestedEntry(_ThreadLocalData *state) : frame_(state->currentCatchFrame) {
    SafePoint(state);
    if (frame_ != nullptr) frame_->depth++;
  }
  ~NestedEntry() {
    if (frame_ != nullptr) frame_->depth--;
  }
  NestedEntry(const NestedEntry &) = delete;
  NestedEntry &operator=(const NestedEntry &) = delete;

 private:
  CatchFrame *frame_;
};

// One entry of a product: a SUM of (product, 1) pairs made at its final size
// and simplified once. The node lives on this frame while it fills, so the
// collector sees the products already made.
class EntrySum {
 public:
  EntrySum(Word terms, _ThreadLocalData *state)
      : node_(terms > 0 ? newl2(2 * terms + 1, DagTypeBits(SUM)) : nullptr), state_(state) {}
  void Add(DAG a, DAG b) {
    DagOp(node_, 2 * used_ + 1) = MultiplyExpressions(a, b);
    DagOp(node_, 2 * used_ + 2) = ImmediateInt(1);
    if (++used_ % kProductsPerSafePoint == 0) SafePoint(state_);
  }
  DAG Value(_ThreadLocalData *state) { return node_ == nullptr ? ImmediateInt(0) : Simplify(node_, 1, state); }

 private:
  DAG node_;
  _ThreadLocalData *state_;
  Word used_ = 0;
};

// The value of an indexed name followed to its end: an entry holding a table
// gives the table, not the entry's name.
DAG ValueBehind(DAG x, _ThreadLocalData *state) {
  DAG last = nullptr;
  return eval(x, &last, state);
}

// ---- kernel/transpose ----

bool IsNumberNode(DAG x) {
  if (IsImmediate(x)) return true;
  switch (DagType(x)) {
    case INTNEG: case INTPOS: case RATIONAL: case FLOAT: case HFLOAT: case COMPLEX:
      return true;
    default:
      return false;
  }
}

// The tiled block copy serves what a layout-to-layout copy would copy raw:
// an rtable without indexing functions over rectangular data whose entries
// need no evaluation, into a new rtable of the same settings.
bool CopiesAsBlock(DAG x) {
  return RtableIsPlainRect(x) && !RtableIsPendingEval(x) && RtableData(x) != nullptr;
}

// The transpose holds the other triangle, Hessenberg side or band (or the
// other half of sparse[upper] and sparse[lower]): a storage or shape that
// kept the argument's own would drop (or refuse) the entries moved across
// the diagonal.
int MirroredStorage(int code) {
  switch (code) {
    case RTABLE_UPPTRI: return RTABLE_LOWTRI;
    case RTABLE_LOWTRI: return RTABLE_UPPTRI;
    case RTABLE_UPPTRIMINUS: return RTABLE_LOWTRIMINUS;
    case RTABLE_LOWTRIMINUS: return RTABLE_UPPTRIMINUS;
    case RTABLE_UPPTRIPLUS: return RTABLE_LOWTRIPLUS;
    case RTABLE_LOWTRIPLUS: return RTABLE_UPPTRIPLUS;
    default: return code;
  }
}

DAG MirroredShape(DAG f, _ThreadLocalData *state) {
  DAG indices;
  switch (GetRtableShapeCode(f)) {
    case RTABLE_INDEX_UPPTRI: case RTABLE_INDEX_LOWTRI: case RTABLE_INDEX_UNIUPPTRI: case RTABLE_INDEX_UNILOWTRI:
    case RTABLE_INDEX_UPPHESSEN: case RTABLE_INDEX_LOWHESSEN: {
      indices = ShallowCopyDag(DagOp(f, 2));
      bool upper = DagOp(indices, 1) == naminstall("upper");
      DagOp(indices, 1) = naminstall(upper ? "lower" : "upper");
      break;
    }
    case RTABLE_INDEX_BAND:
      if (Count(DagOp(f, 2)) != 2) return f;
      indices = new3(DagTypeBits(EXPSEQ), At(DagOp(f, 2), 2), At(DagOp(f, 2), 1));
      break;
    default:
      return f;
  }
  return Simplify(new3(DagTypeBits(TABLEREF), DagOp(f, 1), indices), 1, state);
}

// A shape that is its own transpose (symmetric, hermitian, diagonal ...)
// reads the same places of its storage either way: the storage stays.
void MirrorLayout(RtableSettings *s, _ThreadLocalData *state) {
  bool mirrored = true;
  if (IsType(s->indexFunctions, EXPSEQ) && Count(s->indexFunctions) > 0) {
    DAG functions = ShallowCopyDag(s->indexFunctions);
    mirrored = false;
    for (Word i = 1; i <= Count(functions); i++) {
      DagOp(functions, i) = MirroredShape(At(s->indexFunctions, i), state);
      if (At(functions, i) != At(s->indexFunctions, i)) mirrored = true;
    }
    s->indexFunctions = functions;
  }
  if (!mirrored) return;
  s->storage = MirroredStorage(s->storage);
  if (s->storage == RTABLE_BAND) {
    int64_t lower = s->storageParam1;
    s->storageParam1 = s->storageParam2;
    s->storageParam2 = lower;
  } else if (IsSparseStorageCode(s->storage) && (s->storageParam2 == kSparseUpper || s->storageParam2 == kSparseLower)) {
    s->storageParam2 = s->storageParam2 == kSparseUpper ? kSparseLower : kSparseUpper;
  }
}

DAG TransposeRtable(DAG x, _ThreadLocalData *state) {
  if (RtableNumDims(x) != 2) KernelException(kMsgTransposeOnly2D, GetRtableSubtypeName(x, 1));
  RtableSettings s;
  GetRtableSettings(&s, x, 1);
  MirrorLayout(&s, state);
  int64_t bounds[4] = {RtableLowerBound(x, 2), RtableUpperBound(x, 2), RtableLowerBound(x, 1),
                       RtableUpperBound(x, 1)};
  if (!CopiesAsBlock(x)) {
    s.transpose = 1;
    return CreateRtable(&s, x, bounds, 0);
  }
  // Every element is written by the copy: the new block needs no fill.
  DAG r = CreateRtable(&s, nullptr, bounds, 2);
  if (RtableData(r) != nullptr)
    CopyTransposedBlock(RtableData(x), RtableData(r), RtableExtent(x, 1), RtableExtent(x, 2), RtableDatatypeCodeOf(x),
                        RtableIsCOrder(x));
  SetRtableRingLiteralOnly(r, RtableIsLiteralOnly(x));
  return r;
}

// m rows of n entries become n rows of m entries.
DAG TransposeListOfLists(DAG x, _ThreadLocalData *state) {
  Word m = ListLength(x), n = ListLength(At(ListElements(x), 1));
  DAG rows = NewSequence(n);
  for (Word k = 1; k <= n; k++) {
    DAG row = NewSequence(m);
    for (Word i = 1; i <= m; i++) DagOp(row, i) = At(ListElements(At(ListElements(x), i)), k);
    DagOp(rows, k) = new2(DagTypeBits(LIST), row);
  }
  return Simplify(NewList(rows, naminstall("matrix")), 1, state);
}

bool IsListOfEqualLists(DAG x) {
  Word m = ListLength(x);
  if (m == 0) return false;
  DAG first = At(ListElements(x), 1);
  if (!IsType(first, LIST)) return false;
  for (Word i = 2; i <= m; i++) {
    DAG row = At(ListElements(x), i);
    if (!IsType(row, LIST) || ListLength(row) != ListLength(first)) return false;
  }
  return true;
}

DAG ReorientList(DAG x, _ThreadLocalData *state) {
  DAG attributes = ListAttributes(x);
  if (attributes == nullptr) return x;
  DAG orientation = nullptr;
  if (IsRowList(x)) orientation = naminstall("column");
  else if (IsColumnList(x)) orientation = naminstall("row");
  return Simplify(NewList(ListElements(x), orientation), 1, state);
}

DAG ReversedSequence(DAG s, _ThreadLocalData *state) {
  Word n = Count(s);
  DAG r = NewSequence(n);
  for (Word i = 1; i <= n; i++) DagOp(r, i) = At(s, n + 1 - i);
  return Simplify(r, 1, state);
}

DAG TransposeTable(DAG table, _ThreadLocalData *state) {
  DAG bounds = DagOp(table, 2);
  if (bounds == naminstall("false")) KernelException(kMsgTransposePlainTable);
  DAG newBounds = IsType(bounds, EXPSEQ) && Count(bounds) >= 2 ? ReversedSequence(bounds, state) : bounds;
  DAG entries = newhashtab(kTransposedTableBuckets);
  DAG result = new4(DagTypeBits(TABLE), DagOp(table, 1), newBounds, entries);
  DAG old = DagOp(table, 3);
  TableIterator it;
  if (IsNode(old) && StartTableIteration(old, &it))
    for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
      DAG key = (DAG)pair[0];
      if (IsType(key, EXPSEQ) && Count(key) >= 2) key = ReversedSequence(key, state);
      // An insert may change the table's kind: the new table's word is read afresh.
      TableInsert(DagOp(result, 3), (Word)key, pair[1]);
    }
  return Simplify(result, 1, state);
}

// ---- mvMultiply ----

struct Operand {
  DAG rtable;
  int subtype;
  int64_t m, n;  // upper bounds of dimensions 1 and 2 (n of a Vector unused)
  bool pending;
  RtableFetchIAccessor fetchI = nullptr;
  RtableFetchIJAccessor fetchIJ = nullptr;

  explicit Operand(DAG r)
      : rtable(r),
        subtype(RtableSubtypeCodeOf(r)),
        m(RtableNumDims(r) >= 1 ? RtableUpperBound(r, 1) : 0),
        n(RtableNumDims(r) >= 2 ? RtableUpperBound(r, 2) : 0),
        pending(RtableIsPendingEval(r)) {
    if (subtype == RTABLE_MATRIX) SelectRtableFetchIJ(r, &fetchIJ);
    else SelectRtableFetchI(r, &fetchI);
  }
  DAG Get(int64_t i, _ThreadLocalData *state) const {
    DAG v = fetchI(rtable, i);
    return pending ? EvalPendingEntry(v, state) : v;
  }
  DAG Get(int64_t i, int64_t j, _ThreadLocalData *state) const {
    DAG v = fetchIJ(rtable, i, j);
    return pending ? EvalPendingEntry(v, state) : v;
  }
};

[[noreturn]] void RefusePair(int a, int b) {
  if (a == RTABLE_ARRAY) KernelException(kMsgMvArray);
  if (b == RTABLE_ARRAY) KernelException(a == RTABLE_MATRIX ? kMsgMvMatrixArray : kMsgMvVectorArray);
  if (a == RTABLE_MATRIX) KernelException(kMsgMvMatrixRow);
  if (a == RTABLE_COLUMN) KernelException(b == RTABLE_MATRIX ? kMsgMvColumnMatrix : kMsgMvTwoColumns);
  KernelException(kMsgMvTwoRows);
}

// The result rtable: the target, checked, or a new one of the defaults.
DAG ResultRtable(DAG target, int subtype, int64_t rows, int64_t columns, const Operand &A, const Operand &B) {
  if (target != nullptr && IsType(target, RTABLE)) {
    if (RtableSubtypeCodeOf(target) != subtype)
      KernelException(subtype == RTABLE_MATRIX ? kMsgMvTargetMatrix
                      : subtype == RTABLE_COLUMN ? kMsgMvTargetColumn
                                                 : kMsgMvTargetRow);
    bool fits = RtableUpperBound(target, 1) == rows && (subtype != RTABLE_MATRIX || RtableUpperBound(target, 2) == columns);
    if (!fits) KernelException(subtype == RTABLE_MATRIX ? kMsgMvTargetMatrixDims : kMsgMvTargetVectorDims);
    // The accessors store without asking: a read-only target is refused
    // before its first entry is overwritten.
    if (RtableIsReadOnly(target)) KernelException(kMsgRtableReadOnly, GetRtableSubtypeName(target, 0));
    return target;
  }
  RtableSettings s;
  InitRtableSettings(&s);
  int a = RtableDatatypeCodeOf(A.rtable), b = RtableDatatypeCodeOf(B.rtable);
  s.datatypeCode = a == b ? a : RTABLE_DAG;
  s.subtype = subtype;
  int64_t bounds[4] = {1, rows, 1, columns};
  s.numDims = subtype == RTABLE_MATRIX ? 2 : 1;
  return CreateRtable(&s, nullptr, bounds, 0);
}

DAG MatrixTimesMatrix(const Operand &A, const Operand &B, DAG target, _ThreadLocalData *state) {
  if (A.n != B.m) KernelException(kMsgMvMatrixMatrixDims, Newint(A.n), Newint(B.m));
  DAG R = ResultRtable(target, RTABLE_MATRIX, A.m, B.n, A, B);
  RtableStoreIJAccessor store;
  SelectRtableStoreIJ(R, &store);
  for (int64_t i = 1; i <= A.m; i++)
    for (int64_t j = 1; j <= B.n; j++) {
      NestedEntry nested(state);
      EntrySum sum((Word)A.n, state);
      for (int64_t k = 1; k <= A.n; k++) sum.Add(A.Get(i, k, state), B.Get(k, j, state));
      store(R, i, j, sum.Value(state));
    }
  return R;
}

DAG MatrixTimesColumn(const Operand &A, const Operand &B, DAG target, _ThreadLocalData *state) {
  if (A.n != B.m) KernelException(kMsgMvMatrixVectorDims, Newint(B.m), Newint(A.n));
  DAG R = ResultRtable(target, RTABLE_COLUMN, A.m, 0, A, B);
  RtableStoreIAccessor store;
  SelectRtableStoreI(R, &store);
  for (int64_t i = 1; i <= A.m; i++) {
    NestedEntry nested(state);
    EntrySum sum((Word)A.n, state);
    for (int64_t j = 1; j <= A.n; j++) sum.Add(A.Get(i, j, state), B.Get(j, state));
    store(R, i, sum.Value(state));
  }
  return R;
}

DAG RowTimesMatrix(const Operand &A, const Operand &B, DAG target, _ThreadLocalData *state) {
  if (A.m != B.m) KernelException(kMsgMvVectorMatrixDims, Newint(A.m), Newint(B.m));
  DAG R = ResultRtable(target, RTABLE_ROW, B.n, 0, A, B);
  RtableStoreIAccessor store;
  SelectRtableStoreI(R, &store);
  for (int64_t i = 1; i <= B.n; i++) {
    NestedEntry nested(state);
    EntrySum sum((Word)A.m, state);
    for (int64_t j = 1; j <= A.m; j++) sum.Add(A.Get(j, state), B.Get(j, i, state));
    store(R, i, sum.Value(state));
  }
  return R;
}

DAG RowTimesColumn(const Operand &A, const Operand &B, DAG target, _ThreadLocalData *state) {
  if (A.m != B.m) KernelException(kMsgMvVectorLengths);
  if (target != nullptr && !IsType(target, NAME)) KernelException(kMsgMvTargetName);
  DAG s;
  {
    NestedEntry nested(state);
    EntrySum sum((Word)A.m, state);
    for (int64_t i = 1; i <= A.m; i++) sum.Add(A.Get(i, state), B.Get(i, state));
    s = sum.Value(state);
  }
  if (target != nullptr) AssignFromKernel(target, s, state);
  return s;
}

DAG ColumnTimesRow(const Operand &A, const Operand &B, DAG target, _ThreadLocalData *state) {
  DAG R = ResultRtable(target, RTABLE_MATRIX, A.m, B.m, A, B);
  RtableStoreIJAccessor store;
  SelectRtableStoreIJ(R, &store);
  for (int64_t i = 1; i <= A.m; i++) {
    NestedEntry nested(state);
    DAG x = A.Get(i, state);
    for (int64_t j = 1; j <= B.m; j++) {
      store(R, i, j, Simplify(MultiplyExpressions(x, B.Get(j, state)), 1, state));
      if (j % kProductsPerSafePoint == 0) SafePoint(state);
    }
  }
  return R;
}

// ---- inner ----

// The bounds of an old-style array's first two dimensions; its dimension count.
int ArrayDimensions(DAG table, TableBounds *first, TableBounds *second) {
  DAG bounds = DagOp(table, 2);
  Word d = IsType(bounds, EXPSEQ) ? Count(bounds) : 1;
  for (Word k = 1; k <= d; k++) {
    DAG range = IsType(bounds, EXPSEQ) ? At(bounds, k) : bounds;
    // Only integer bounds can be walked.
    if (!IsType(range, RANGE) || !IsInteger(DagOp(range, 1)) || !IsInteger(DagOp(range, 2)) ||
        !FitIntoWord(DagOp(range, 1)) || !FitIntoWord(DagOp(range, 2)))
      KernelException(kMsgInnerTableDims);
    TableBounds b{IntegerValue(DagOp(range, 1)), IntegerValue(DagOp(range, 2))};
    if (k == 1) *first = b;
    if (k == 2) *second = b;
  }
  return (int)d;
}

// The old-style array behind a name or an indexed name; null for none.
DAG BoundedTableOf(DAG x, _ThreadLocalData *state) {
  if (IsType(x, NAME)) return GetArrayOfName(x);
  if (!IsType(x, TABLEREF)) return nullptr;
  DAG v = ValueBehind(x, state);
  if (IsType(v, NAME)) return GetArrayOfName(v);
  return IsType(v, TABLE) && DagOp(v, 2) != naminstall("false") ? v : nullptr;
}

bool IsUndefinedEntry(DAG v) {
  if (!IsType(v, TABLEREF)) return false;
  DAG base = DagOp(v, 1);
  return IsType(base, NAME) && DagText(base)[0] == '?' && DagText(base)[1] == '\0';
}

DAG SelectByIndexing(DAG x, DAG indices, const char *undefined, _ThreadLocalData *state) {
  DAG v = eval(new3(DagTypeBits(TABLEREF), x, indices), nullptr, state);
  if (IsUndefinedEntry(v)) KernelException(undefined);
  return v;
}

DAG OuterProductOfLists(DAG X, DAG Y, TableBounds xb, TableBounds yb, _ThreadLocalData *state) {
  DAG rows = NewSequence((Word)(xb.hi - xb.lo + 1));
  for (int64_t i = xb.lo; i <= xb.hi; i++) {
    NestedEntry nested(state);
    DAG row = NewSequence((Word)(yb.hi - yb.lo + 1));
    DAG x = VectorSelect(X, i, state);
    for (int64_t j = yb.lo; j <= yb.hi; j++) {
      DagOp(row, (Word)(j - yb.lo + 1)) = Simplify(MultiplyExpressions(x, VectorSelect(Y, j, state)), 1, state);
      if ((j - yb.lo + 1) % kProductsPerSafePoint == 0) SafePoint(state);
    }
    DagOp(rows, (Word)(i - xb.lo + 1)) = new2(DagTypeBits(LIST), row);
  }
  return NewList(rows, naminstall("matrix"));
}

DAG VectorTimesVector(DAG X, DAG Y, TableBounds xb, TableBounds yb, _ThreadLocalData *state) {
  bool columnX = IsColumnList(X) && !IsRowList(X), rowY = IsRowList(Y);
  if (columnX && rowY) return OuterProductOfLists(X, Y, xb, yb, state);
  if (columnX || rowY) KernelException(kMsgInnerVectorTypes);
  if (!(xb == yb)) KernelException(kMsgInnerDimensions);
  DAG s;
  {
    NestedEntry nested(state);
    EntrySum sum((Word)(xb.hi - xb.lo + 1), state);
    for (int64_t i = xb.lo; i <= xb.hi; i++) sum.Add(VectorSelect(X, i, state), VectorSelect(Y, i, state));
    s = sum.Value(state);
  }
  bool rowX = IsRowList(X), columnY = IsColumnList(Y);
  if (!rowX && !columnY) return s;
  if (rowX && columnY)
    return NewList(new2(DagTypeBits(EXPSEQ), new2(DagTypeBits(LIST), new2(DagTypeBits(EXPSEQ), s))), naminstall("matrix"));
  return new2(DagTypeBits(LIST), new2(DagTypeBits(EXPSEQ), s));
}

DAG VectorTimesMatrix(DAG X, DAG Y, TableBounds xb, TableBounds yb, TableBounds yb2, _ThreadLocalData *state) {
  if (IsColumnList(X)) KernelException(kMsgInnerColumnUse);
  if (!(xb == yb)) KernelException(kMsgInnerDimensions);
  DAG entries = NewSequence((Word)(yb2.hi - yb2.lo + 1));
  for (int64_t i = yb2.lo; i <= yb2.hi; i++) {
    NestedEntry nested(state);
    EntrySum sum((Word)(xb.hi - xb.lo + 1), state);
    for (int64_t j = xb.lo; j <= xb.hi; j++) sum.Add(VectorSelect(X, j, state), MatrixSelect(Y, j, i, state));
    DagOp(entries, (Word)(i - yb2.lo + 1)) = sum.Value(state);
  }
  return NewList(entries, IsRowList(X) ? naminstall("row") : nullptr);
}

DAG MatrixTimesVector(DAG X, DAG Y, TableBounds xb, TableBounds xb2, TableBounds yb, _ThreadLocalData *state) {
  if (IsRowList(Y)) KernelException(kMsgInnerRowUse);
  if (!(xb2 == yb)) KernelException(kMsgInnerDimensions);
  DAG entries = NewSequence((Word)(xb.hi - xb.lo + 1));
  for (int64_t i = xb.lo; i <= xb.hi; i++) {
    NestedEntry nested(state);
    EntrySum sum((Word)(yb.hi - yb.lo + 1), state);
    for (int64_t j = yb.lo; j <= yb.hi; j++) sum.Add(MatrixSelect(X, i, j, state), VectorSelect(Y, j, state));
    DagOp(entries, (Word)(i - xb.lo + 1)) = sum.Value(state);
  }
  return NewList(entries, IsColumnList(Y) ? naminstall("column") : nullptr);
}

DAG MatrixTimesMatrixLists(DAG X, DAG Y, TableBounds xb, TableBounds xb2, TableBounds yb, TableBounds yb2,
                           _ThreadLocalData *state) {
  if (!(xb2 == yb)) KernelException(kMsgInnerDimensions);
  DAG rows = NewSequence((Word)(xb.hi - xb.lo + 1));
  for (int64_t i = xb.lo; i <= xb.hi; i++) {
    DAG row = NewSequence((Word)(yb2.hi - yb2.lo + 1));
    DagOp(rows, (Word)(i - xb.lo + 1)) = new2(DagTypeBits(LIST), row);
    for (int64_t j = yb2.lo; j <= yb2.hi; j++) {
      NestedEntry nested(state);
      EntrySum sum((Word)(yb.hi - yb.lo + 1), state);
      for (int64_t k = yb.lo; k <= yb.hi; k++) sum.Add(MatrixSelect(X, i, k, state), MatrixSelect(Y, k, j, state));
      DagOp(row, (Word)(j - yb2.lo + 1)) = sum.Value(state);
    }
  }
  return NewList(rows, naminstall("matrix"));
}

// Products beyond two dimensions are the library's linalg:-matmult.
DAG CallMatmult(DAG args, _ThreadLocalData *state) {
  DAG linalg = LookupLibraryRoutine("", "linalg");
  if (linalg == nullptr || linalg == EmptyExpseq) KernelException(kMsgLinalgNull);
  if (!IsType(linalg, NAME) || !IsType(GetNameValue(linalg), MODULE)) KernelException(kMsgLinalgModule);
  DAG member = eval(new3(DagTypeBits(MEMBER), linalg, naminstall("matmult")), nullptr, state);
  if (member != nullptr) member = Simplify(member, 1, state);
  if (member == nullptr || member == EmptyExpseq) KernelException(kMsgMatmultNull);
  if (!IsType(member, NAME) || !IsType(GetNameValue(member), PROC)) KernelException(kMsgMatmultProcedure);
  return eval(newFUNCTION(member, args), nullptr, state);
}

DAG InnerOfTwo(DAG X, DAG Y, DAG args, _ThreadLocalData *state) {
  TableBounds xb, xb2, yb, yb2;
  int a = GetTableDimensions(X, &xb, &xb2, state);
  int b = GetTableDimensions(Y, &yb, &yb2, state);
  if (a == 0 || b == 0) return nullptr;
  if (a > 2 || b > 2) return CallMatmult(args, state);
  if (a == 1 && b == 1) return VectorTimesVector(X, Y, xb, yb, state);
  if (a == 1) return VectorTimesMatrix(X, Y, xb, yb, yb2, state);
  if (b == 1) return MatrixTimesVector(X, Y, xb, xb2, yb, state);
  return MatrixTimesMatrixLists(X, Y, xb, xb2, yb, yb2, state);
}

DAG UnevaluatedInner(DAG args, _ThreadLocalData *state) {
  return Simplify(newFUNCTION(naminstall("inner"), args), 1, state);
}

}  // namespace

// ---- The shared predicates and selections ----

bool IsRowList(DAG x) {
  return IsType(x, LIST) && ListAttributes(x) != nullptr && FindInExpseq(ListAttributes(x), naminstall("row")) != 0;
}

bool IsColumnList(DAG x) {
  return IsType(x, LIST) && ListAttributes(x) != nullptr && FindInExpseq(ListAttributes(x), naminstall("column")) != 0;
}

bool IsBoundedTableArgument(DAG x, _ThreadLocalData *state) { return BoundedTableOf(x, state) != nullptr; }

int GetTableDimensions(DAG x, TableBounds *first, TableBounds *second, _ThreadLocalData *state) {
  if (IsType(x, LIST)) {
    Word n = ListLength(x);
    *first = {1, (int64_t)n};
    if (n == 0) return 1;
    int least = -1;
    TableBounds elementFirst, elementSecond;
    bool sameSecond = true;
    for (Word i = 1; i <= n; i++) {
      TableBounds f, s;
      int d = GetTableDimensions(At(ListElements(x), i), &f, &s, state);
      if (d == 0) return 1;
      if (i == 1) {
        elementFirst = f;
        elementSecond = s;
      } else {
        if (!(f == elementFirst)) return 1;
        if (d >= 2 && !(s == elementSecond)) sameSecond = false;
      }
      if (least < 0 || d < least) least = d;
    }
    *second = elementFirst;
    int d = least + 1;
    return d > 2 && !sameSecond ? 2 : d;
  }
  if (IsType(x, NAME) || IsType(x, TABLEREF)) {
    DAG table = BoundedTableOf(x, state);
    if (table != nullptr) return ArrayDimensions(table, first, second);
  }
  return 0;
}

DAG EvalPendingEntry(DAG value, _ThreadLocalData *state) { return eval(value, nullptr, state); }

DAG VectorSelect(DAG v, int64_t i, _ThreadLocalData *state) {
  if (IsType(v, LIST)) return At(ListElements(v), (Word)i);
  if (IsType(v, NAME) || IsType(v, TABLEREF))
    return SelectByIndexing(v, new2(DagTypeBits(EXPSEQ), Newint(i)), kMsgInnerVectorUndefined, state);
  notimpl("VectorSelect");
}

DAG MatrixSelect(DAG x, int64_t i, int64_t j, _ThreadLocalData *state) {
  if (IsType(x, LIST)) {
    DAG r = At(ListElements(x), (Word)i);
    if (IsType(r, LIST)) return At(ListElements(r), (Word)j);
    if (IsType(r, NAME) || IsType(r, TABLEREF))
      return SelectByIndexing(r, new2(DagTypeBits(EXPSEQ), Newint(j)), kMsgInnerVectorUndefined, state);
    notimpl("VectorSelect");
  }
  if (IsType(x, NAME) || IsType(x, TABLEREF))
    return SelectByIndexing(x, new3(DagTypeBits(EXPSEQ), Newint(i), Newint(j)), kMsgInnerMatrixUndefined, state);
  notimpl("MatrixSelect");
}

// ---- The builtins ----

DAG TransposeValue(DAG x, _ThreadLocalData *state) {
  if (IsNumberNode(x)) return x;
  switch (DagType(x)) {
    case NAME: {
      DAG table = GetArrayOfName(x);
      return table != nullptr ? TransposeTable(table, state) : nullptr;
    }
    case TABLEREF: {
      DAG v = ValueBehind(x, state);
      if (IsType(v, TABLE) && DagOp(v, 2) != naminstall("false")) return TransposeTable(v, state);
      return nullptr;
    }
    case RTABLE:
      return TransposeRtable(x, state);
    case LIST:
      return IsListOfEqualLists(x) ? TransposeListOfLists(x, state) : ReorientList(x, state);
    case TABLE:
      return TransposeTable(x, state);
    case STRING:
      KernelException(kMsgTransposeInvalidObject);
    default:
      if (DagType(x) > UNEVAL) KernelException(kMsgTransposeInvalidObject);
      return nullptr;
  }
}

DAG mvMultiply(DAG args, _ThreadLocalData *state) {
  Word n = Count(args);
  if (n < 2) KernelException(kMsgRtableTooFewArguments);
  if (n > 3) KernelException(kMsgRtableTooManyArguments);
  DAG a = At(args, 1), b = At(args, 2);
  if (!IsType(a, RTABLE) || !IsType(b, RTABLE)) KernelException(kMsgMvMatrixOrVector);
  DAG target = n == 3 ? At(args, 3) : nullptr;
  if (target != nullptr && !IsType(target, NAME) && !IsType(target, RTABLE)) KernelException(kMsgMvResultType);
  Operand A(a), B(b);
  DAG result;
  switch (A.subtype * 4 + B.subtype) {
    case RTABLE_MATRIX * 4 + RTABLE_MATRIX:
      result = MatrixTimesMatrix(A, B, target, state);
      break;
    case RTABLE_MATRIX * 4 + RTABLE_COLUMN:
      result = MatrixTimesColumn(A, B, target, state);
      break;
    case RTABLE_ROW * 4 + RTABLE_MATRIX:
      result = RowTimesMatrix(A, B, target, state);
      break;
    case RTABLE_ROW * 4 + RTABLE_COLUMN:
      return RowTimesColumn(A, B, target, state);
    case RTABLE_COLUMN * 4 + RTABLE_ROW:
      result = ColumnTimesRow(A, B, target, state);
      break;
    default:
      RefusePair(A.subtype, B.subtype);
  }
  if (target != nullptr && IsType(target, NAME)) AssignFromKernel(target, result, state);
  return result;
}

DAG InnerProduct(DAG args, _ThreadLocalData *state) {
  Word n = Count(args);
  for (Word i = 1; i <= n; i++) {
    DAG x = At(args, i);
    if (IsType(x, LIST) || IsType(x, RTABLE) || IsBoundedTableArgument(x, state)) continue;
    if (IsImmediate(x)) return nullptr;
    if (IsObjectModule(x)) {
      DAG method = LookupModuleMember(x, naminstall("inner"), 0);
      if (method == nullptr) return nullptr;
      DAG value = CallProcedureSeq(method, args, state);
      return IsType(value, EXPSEQ) ? UnevaluatedInner(value, state) : value;
    }
    if (IsType(x, TABLE)) {
      // A name of its own lets the selections index the table; the library
      // is never searched for it.
      DAG name = newLocalName("?", x, EmptyExpseq);
      DAG copy = ShallowCopyDag(args);
      DagOp(copy, i) = name;
      return InnerProduct(copy, state);
    }
    return nullptr;
  }
  if (n == 0) return nullptr;
  if (n == 1) return At(args, 1);
  if (n == 2) return InnerOfTwo(At(args, 1), At(args, 2), args, state);
  for (Word i = 1; i < n; i++) {
    DAG r = InnerProduct(new3(DagTypeBits(EXPSEQ), At(args, i), At(args, i + 1)), state);
    if (r == nullptr) continue;
    DAG shorter = ShallowCopyDag(args);
    DagOp(shorter, i) = Simplify(r, 1, state);
    shorter = DeleteDagWords(shorter, i + 1, 1);
    DAG answer = InnerProduct(shorter, state);
    return answer != nullptr ? answer : UnevaluatedInner(shorter, state);
  }
  return nullptr;
}
