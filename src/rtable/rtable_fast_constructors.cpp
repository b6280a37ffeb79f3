// ~Array, ~Matrix and ~Vector: an Array, Matrix or Vector from an rtable, a
// list or an old-style array with a few simple options, without the general
// constructor. Anything they do not handle answers NULL, and the caller then
// takes the general road; a layout equal to the source's shares its data.
#include <cstring>
#include <vector>

#include "builtins/builtin_cases.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "numbers/numbers.h"
#include "rtable/accessor_selection.h"
#include "rtable/rtable_bulk.h"
#include "rtable/rtable_fast_constructors.h"
#include "rtable/rtable_messages.h"
#include "rtable/rtable_record.h"
#include "simplify/simplify.h"

namespace {

constexpr int kKindArray = 0, kKindMatrix = 1, kKindColumn = 2, kKindRow = 3, kKindVector = 5;
constexpr Word kMaxOptions = 62;

bool IsVectorKind(int kind) { return kind == kKindColumn || kind == kKindRow || kind == kKindVector; }

// One requested dimension; an end not given is unspecified.
struct Dimension {
  bool hasLow = false, hasHigh = false;
  int64_t low = 0, high = 0;
  bool Single() const { return hasLow && hasHigh && low == high; }
  bool Both() const { return hasLow && hasHigh; }
};

struct Request {
  int kind;
  std::vector<Dimension> dims;
  bool square = false, readOnly = false, orderGiven = false;
  int order = RTABLE_FORTRAN;
  bool codeGiven = false;
  int32_t code = RTABLE_DAG;
  DAG typeExpr = nullptr;  // a datatype given as a type expression
};

bool ImmediateEnd(DAG x, bool *given, int64_t *value) {
  if (x == nullptr || x == EmptyExpseq) {
    *given = false;
    return true;
  }
  if (!IsImmediate(x)) return false;
  *given = true;
  *value = ImmediateValue(x);
  return true;
}

// A datatype by name or type; false declines.
bool TakeDatatype(DAG x, Request *q) {
  int32_t code = 0;
  if (ParseRtableDatatype(x, &code, 0)) {
    q->codeGiven = true;
    q->code = code;
    return true;
  }
  if (!IsValidTypeExpr(x)) return false;
  q->typeExpr = q->typeExpr == nullptr ? x : Simplify(new3(DagTypeBits(EXPSEQ), q->typeExpr, x), 1, CurrentThreadState());
  return true;
}

bool ParseOption(DAG x, Request *q) {
  if (IsImmediate(x) && ImmediateValue(x) >= 0) {
    Dimension d;
    d.hasLow = d.hasHigh = true;
    d.low = 1;
    d.high = ImmediateValue(x);
    q->dims.push_back(d);
    return true;
  }
  if (IsType(x, RANGE)) {
    Dimension d;
    if (!ImmediateEnd(DagOp(x, 1), &d.hasLow, &d.low) || !ImmediateEnd(DagOp(x, 2), &d.hasHigh, &d.high)) return false;
    if (q->kind != kKindArray) {
      if (!d.hasLow) {
        d.hasLow = true;
        d.low = 1;
      }
      if (d.low != 1) return false;
    }
    q->dims.push_back(d);
    return true;
  }
  if (IsType(x, NAME)) {
    if (IsNameText(x, "square")) q->square = true;
    else if (IsNameText(x, "Fortran_order") || IsNameText(x, "C_order")) {
      q->orderGiven = true;
      q->order = IsNameText(x, "C_order") ? RTABLE_C : RTABLE_FORTRAN;
    } else if (IsNameText(x, "readonly")) q->readOnly = true;
    else if (!IsNameText(x, "anything")) return TakeDatatype(x, q);
    return true;
  }
  if (IsType(x, TABLEREF)) {
    DAG base = DagOp(x, 1);
    if (IsNameText(base, "unit") || IsNameText(base, "band") || IsNameText(base, "scalar")) return false;
    return TakeDatatype(x, q);
  }
  if (IsType(x, EQUATION)) {
    DAG lhs = DagOp(x, 1), v = DagOp(x, 2);
    if (!IsType(lhs, NAME)) return false;
    if (IsNameText(lhs, "order")) {
      if (!IsNameText(v, "Fortran_order") && !IsNameText(v, "C_order")) return false;
      q->orderGiven = true;
      q->order = IsNameText(v, "C_order") ? RTABLE_C : RTABLE_FORTRAN;
      return true;
    }
    if (IsNameText(lhs, "attributes")) return true;
    if (IsNameText(lhs, "readonly")) {
      if (IsNameText(v, "true")) q->readOnly = true;
      else if (!IsNameText(v, "false")) return false;
      return true;
    }
    if (IsNameText(lhs, "storage")) return IsNameText(v, "rectangular");
    if (IsNameText(lhs, "datatype")) return IsNameText(v, "anything") || TakeDatatype(v, q);
    return false;
  }
  return TakeDatatype(x, q);
}

DAG CreateRtableTrappedBody(DAG record);
struct TrappedCreation {
  RtableSettings *settings;
  DAG initializer;
  int64_t *bounds;
};
thread_local TrappedCreation *PendingCreation;
DAG CreateRtableTrappedBody(DAG) {
  TrappedCreation *c = PendingCreation;
  return CreateRtable(c->settings, c->initializer, c->bounds, 0);
}

// CreateRtable under an error trap: an ordinary error answers null.
DAG CreateRtableTrapped(RtableSettings *s, DAG initializer, int64_t *bounds) {
  TrappedCreation c{s, initializer, bounds};
  TrappedCreation *saved = PendingCreation;
  PendingCreation = &c;
  int failed = 0;
  DAG r;
  try {
    r = CallTrappingErrors(CreateRtableTrappedBody, nullptr, &failed);
  } catch (...) {
    PendingCreation = saved;
    throw;
  }
  PendingCreation = saved;
  return failed ? nullptr : r;
}

// A view of the source with the given bounds: the source's element data, not
// owned (external data), kept alive by the attribute source_rtable = source.
DAG MakeRtableView(RtableSettings *s, DAG source, int64_t *bounds) {
  RtableSettings v = *s;
  v.externalData = 1;
  v.readOnly = 0;
  v.attributes = new3(DagTypeBits(EQUATION), naminstall("source_rtable"), source);
  v.fill = ImmediateInt(0);
  DAG r = CreateRtable(&v, nullptr, bounds, 1);
  SetRtableRingData(r, RtableData(source));
  SetRtableRingLiteralOnly(r, RtableIsLiteralOnly(source));
  SetRtableRingWord(r, kRtableSizeWord, (Word)RtableStorageSize(source));
  Word n = DagLength(r), m = DagLength(source);
  int trailing = 2;
  if (IsSparseStorageCode(RtableStorageCodeOf(source)) && !RtableIsHashedSparse(source)) trailing = 3;
  if (RtableStorageCodeOf(source) == RTABLE_BAND || IsSparseStorageCode(RtableStorageCodeOf(source)))
    for (int k = 1; k <= trailing; k++) SetRtableRingWord(r, n - k, source[m - k]);
  return r;
}

bool SameBounds(DAG r, int d, const int64_t *bounds) {
  if (RtableNumDims(r) != d) return false;
  for (int k = 1; k <= d; k++)
    if (RtableLowerBound(r, k) != bounds[2 * k - 2] || RtableUpperBound(r, k) != bounds[2 * k - 1]) return false;
  return true;
}

struct CopyMap {
  DAG result;
  const std::vector<int> *map;
  const int64_t *bounds;
  DAG source;
  RtableFetchSeqAccessor fetch;
  RtableStoreSeqAccessor store;
};

int64_t CopyStoredElement(void *record, DAG source, DAG indices) {
  auto *c = static_cast<CopyMap *>(record);
  int d = (int)c->map->size();
  DAG target = newl2((Word)d + 1, DagTypeBits(EXPSEQ));
  for (int r = 0; r < d; r++) {
    int m = (*c->map)[r];
    int64_t i = c->bounds[2 * r];
    if (m > 0) i += RtableIndexValue(DagOp(indices, m)) - RtableLowerBound(source, m);
    DagOp(target, r + 1) = Newint(i);
  }
  DAG v = c->fetch(source, indices);
  if (v != nullptr) c->store(c->result, target, v);
  return 1;
}

// A sparse result of the source's datatype keeps the source's layout: hashed
// entries, or NAG-sparse index and value vectors that can be moved as they
// are (a type expression other than the source's would have to check each).
bool SparseLayoutKept(const RtableSettings &s, DAG source, const Request &q) {
  if (s.datatypeCode != RtableDatatypeCodeOf(source)) return false;
  // sparse[upper] and sparse[lower] keep half the places of two dimensions
  // whose indices a new shape may shift apart.
  if (RtableSparseQualifier(source) != 0) return false;
  bool hashed = s.storage == RTABLE_SPARSE && s.datatypeCode == RTABLE_DAG && !IsSfloatName(s.datatypeExpr);
  if (hashed != RtableIsHashedSparse(source)) return false;
  return hashed || q.typeExpr == nullptr || q.typeExpr == RtableDatatypeExpr(source);
}

// The index of dimension r of the result for a source index tuple read by
// sourceIndex(m) (m from 1): a new dimension takes its low bound.
template <class SourceIndex>
int64_t MappedIndex(DAG source, const std::vector<int> &map, const int64_t *bounds, int r, SourceIndex sourceIndex) {
  int m = map[(size_t)r];
  int64_t i = bounds[2 * r];
  if (m > 0) i += sourceIndex(m) - RtableLowerBound(source, m);
  return i;
}

// A sparse source in a new shape: the hashed entries stored at their mapped
// indices, or the NAG-sparse index vectors copied column by column into the
// mapped dimensions with the value block whole.
DAG CopySparseIntoShape(RtableSettings *s, DAG source, const std::vector<int> &map, int64_t *bounds) {
  DAG result = CreateRtableTrapped(s, nullptr, bounds);
  if (result == nullptr) return nullptr;
  int m = (int)map.size();
  if (RtableIsHashedSparse(source)) {
    DAG table = reinterpret_cast<DAG>(RtableData(source));
    TableIterator it;
    if (table == nullptr || !StartTableIteration(table, &it)) return result;
    RtableStoreSeqAccessor store;
    SelectRtableStoreSeq(result, &store);
    if (IsNoAccessor(store)) return nullptr;
    for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
      DAG key = (DAG)pair[0];
      DAG indices = IsType(key, EXPSEQ) ? key : new2(DagTypeBits(EXPSEQ), key);
      DAG target = newl2((Word)m + 1, DagTypeBits(EXPSEQ));
      for (int r = 0; r < m; r++)
        DagOp(target, r + 1) =
            NewInteger(MappedIndex(source, map, bounds, r, [&](int k) { return RtableIndexValue(DagOp(indices, k)); }));
      store(result, target, (DAG)pair[1]);
    }
    return result;
  }
  int64_t inUse = RtableData(source) == nullptr ? 0 : RtableSparseInUse(source);
  if (inUse == 0) return result;
  if (RtableData(result) == nullptr || RtableStorageSize(result) < inUse) ResizeRtableData(result, inUse);
  if (RtableStorageSize(result) < inUse) return nullptr;
  int k = RtableNumDims(source);
  int64_t from = RtableStorageSize(source), to = RtableStorageSize(result);
  const int64_t *sourceIndex = static_cast<const int64_t *>(RtableData(source));
  int64_t *index = static_cast<int64_t *>(RtableData(result));
  for (int r = 0; r < m; r++)
    for (int64_t e = 0; e < inUse; e++)
      index[r * to + e] =
          MappedIndex(source, map, bounds, r, [&](int j) { return sourceIndex[(j - 1) * from + e]; });
  int64_t size = GetRtableElementSize(RtableDatatypeCodeOf(source));
  memcpy(index + (int64_t)m * to, sourceIndex + (int64_t)k * from, (size_t)(inUse * size));
  // Mapping shifts each kept dimension and holds the others fixed, which
  // keeps the order of the entries: the sorted part stays sorted.
  SetRtableRingWord(result, DagLength(result) - 3, (Word)RtableSparseSorted(source));
  SetRtableRingWord(result, DagLength(result) - 2, (Word)inUse);
  if (!RtableIsLiteralOnly(source)) SetRtableRingLiteralOnly(result, false);
  return result;
}

DAG Finish(DAG r, const Request &q) {
  if (r != nullptr && q.readOnly) SetRtableRingReadOnly(r);
  return r == nullptr ? EmptyExpseq : r;
}

DAG FromRtable(DAG source, Request &q) {
  int k = RtableNumDims(source);
  int sourceSubtype = RtableSubtypeCodeOf(source);
  if (q.kind == kKindArray && q.dims.empty()) q.dims.resize((size_t)k);
  if (q.kind == kKindMatrix) {
    if (q.dims.size() > 2) return EmptyExpseq;
    q.dims.resize(2);
  } else if (IsVectorKind(q.kind)) {
    if (q.dims.size() > 1) return EmptyExpseq;
    q.dims.resize(1);
  }
  for (Dimension &d : q.dims)
    if (q.kind != kKindArray && !d.hasLow) {
      d.hasLow = true;
      d.low = 1;
    }
  int m = (int)q.dims.size();
  auto extent = [&](int s) { return RtableExtent(source, s + 1); };
  std::vector<int> map((size_t)m, 0);
  int s = 0;
  bool rowLike = k == 1 && q.kind == kKindMatrix && sourceSubtype != RTABLE_COLUMN && !q.dims[0].hasHigh &&
                 (!q.dims[0].hasLow || q.dims[0].low == 1) && extent(0) != 1;
  if (rowLike) {
    map[1] = 1;
    s = 1;
  } else {
    for (int r = 0; r < m; r++) {
      const Dimension &d = q.dims[(size_t)r];
      for (;;) {
        if (d.Single()) break;
        if (s >= k) {
          if (d.Both()) return EmptyExpseq;
          break;
        }
        if (extent(s) == 1) {
          if (k - s > m - r) {
            s++;
            continue;
          }
          s++;
          break;
        }
        bool take = k - s >= m - r || d.Both();
        if (!take) {
          int given = 0;
          for (int t = r + 1; t < m; t++)
            if (q.dims[(size_t)t].Both() && !q.dims[(size_t)t].Single()) given++;
          take = given < k - s;
        }
        if (take) map[(size_t)r] = ++s;
        break;
      }
    }
  }
  for (; s < k; s++)
    if (extent(s) != 1) return EmptyExpseq;
  // An unoriented Vector.
  if (q.kind == kKindVector) {
    if (k == 2 && extent(0) > 1) q.kind = kKindColumn;
    else if (sourceSubtype == RTABLE_COLUMN || sourceSubtype == RTABLE_ROW) q.kind = sourceSubtype;
    else q.kind = kKindRow;
  }
  bool shift = q.kind != kKindArray;
  int64_t bounds[2 * kRtableMaxDims] = {0};
  for (int r = 0; r < m; r++) {
    const Dimension &d = q.dims[(size_t)r];
    int src = map[(size_t)r];
    int64_t length = src ? extent(src - 1) : 1;
    int64_t low = src && !shift ? RtableLowerBound(source, src) : 1;
    if (!d.hasLow && !d.hasHigh) {
      bounds[2 * r] = low;
      bounds[2 * r + 1] = low + length - 1;
    } else if (!d.hasLow) {
      bounds[2 * r] = d.high - length + 1;
      bounds[2 * r + 1] = d.high;
    } else if (!d.hasHigh) {
      bounds[2 * r] = d.low;
      bounds[2 * r + 1] = d.low + length - 1;
    } else {
      if (d.high - d.low + 1 != length) return EmptyExpseq;
      bounds[2 * r] = d.low;
      bounds[2 * r + 1] = d.high;
    }
  }
  if (q.square && (m != 2 || bounds[1] - bounds[0] != bounds[3] - bounds[2])) return EmptyExpseq;
  RtableSettings settings;
  InitRtableSettings(&settings);
  GetRtableSettings(&settings, source, 1);
  settings.subtype = q.kind;
  settings.numDims = m;
  settings.readOnly = 0;
  settings.externalData = 0;
  if (q.codeGiven) settings.datatypeCode = q.code;
  if (q.typeExpr != nullptr) {
    settings.datatypeCode = RTABLE_DAG;
    settings.datatypeExpr = q.typeExpr;
  }
  if (q.orderGiven) settings.order = q.order;
  int storage = RtableStorageCodeOf(source);
  bool functions = RtableHasIndexingFunctions(source);
  bool unchanged = SameBounds(source, m, bounds);
  bool sameLayout = q.typeExpr == nullptr && (!q.orderGiven || q.order == RtableOrderCodeOf(source) || m <= 1) &&
                    settings.datatypeCode == RtableDatatypeCodeOf(source);
  if (sameLayout) {
    if (storage == RTABLE_RECT && !functions) return Finish(MakeRtableView(&settings, source, bounds), q);
    bool viewable = !IsSparseStorageCode(storage) || RtableIsHashedSparse(source);
    if (viewable && unchanged) return Finish(MakeRtableView(&settings, source, bounds), q);
  }
  if (unchanged) return Finish(CreateRtableTrapped(&settings, source, bounds), q);
  if (IsSparseStorageCode(storage) && !functions && SparseLayoutKept(settings, source, q))
    return Finish(CopySparseIntoShape(&settings, source, map, bounds), q);
  if (storage == RTABLE_RECT && !functions) {
    RtableSettings same;
    InitRtableSettings(&same);
    GetRtableSettings(&same, source, 1);
    same.subtype = q.kind;
    same.numDims = m;
    DAG view = MakeRtableView(&same, source, bounds);
    return Finish(CreateRtableTrapped(&settings, view, bounds), q);
  }
  settings.indexFunctions = EmptyExpseq;
  settings.storage = RTABLE_RECT;
  settings.storageParam1 = settings.storageParam2 = -1;
  DAG result = CreateRtableTrapped(&settings, nullptr, bounds);
  if (result == nullptr) return EmptyExpseq;
  CopyMap c{result, &map, bounds, source, nullptr, nullptr};
  SelectRtableFetchSeq(source, &c.fetch);
  SelectRtableStoreSeq(result, &c.store);
  if (IsNoAccessor(c.fetch) || IsNoAccessor(c.store)) return EmptyExpseq;
  // Through an indexing function every place may differ from what the
  // storage keeps (the mirrored half of a symmetric shape): every index.
  if (functions) ForEachIndexInBounds(source, CopyStoredElement, kRtableRowMajor, &c);
  else ForEachStoredIndex(source, CopyStoredElement, kRtableRowMajor, &c);
  return Finish(result, q);
}

int64_t ListCount(DAG list) { return (int64_t)DagLength(DagOp(list, 1)) - 1; }

DAG FromList(DAG list, Request &q) {
  if (q.kind == kKindVector) q.kind = kKindRow;
  if (q.kind == kKindMatrix && q.dims.size() == 1) return EmptyExpseq;
  if (q.kind == kKindMatrix && q.dims.size() > 2) return EmptyExpseq;
  if (IsVectorKind(q.kind) && q.dims.size() >= 2) return EmptyExpseq;
  int64_t n = ListCount(list);
  int64_t bounds[2 * kRtableMaxDims] = {0};
  int d = 1, spanningDim = -1;
  Dimension first = q.dims.empty() ? Dimension() : q.dims[0];
  int64_t lo = first.hasLow ? first.low : 1;
  if (q.kind != kKindArray && lo != 1) return EmptyExpseq;
  bounds[0] = lo;
  bounds[1] = lo + n - 1;
  // Rows of equal length make two dimensions.
  bool rows = n > 0 && !IsVectorKind(q.kind) && IsType(DagOp(DagOp(list, 1), 1), LIST);
  int64_t w = rows ? ListCount(DagOp(DagOp(list, 1), 1)) : 0;
  bool ragged = false;
  for (int64_t i = 1; rows && i <= n; i++) {
    DAG e = DagOp(DagOp(list, 1), (Word)i);
    if (!IsType(e, LIST) || ListCount(e) != w) ragged = true;
  }
  if (rows && !ragged) {
    d = 2;
    if (first.hasHigh && first.high != bounds[1]) return EmptyExpseq;
    int64_t lo2 = 1;
    if (q.dims.size() >= 2) {
      const Dimension &second = q.dims[1];
      if (second.hasLow) lo2 = second.low;
      if (second.hasHigh && second.high != lo2 + w - 1) return EmptyExpseq;
    }
    if (q.kind != kKindArray && lo2 != 1) return EmptyExpseq;
    bounds[2] = lo2;
    bounds[3] = lo2 + w - 1;
  } else if (rows) {
    if (q.kind == kKindMatrix || q.dims.size() >= 2) return EmptyExpseq;
    bool allLists = true;
    for (int64_t i = 1; i <= n; i++) allLists = allLists && IsType(DagOp(DagOp(list, 1), (Word)i), LIST);
    if (allLists) return EmptyExpseq;
  }
  if (d == 1) {
    if (q.kind == kKindMatrix && q.dims.size() < 2) {
      d = 2;
      bounds[0] = bounds[1] = 1;
      bounds[2] = 1;
      bounds[3] = n;
    } else if (q.dims.size() == 1) {
      if (first.hasHigh && first.high != lo + n - 1) return EmptyExpseq;
    } else if (q.dims.size() >= 2) {
      // Every dimension but one a single index; that one spans the list. A
      // Matrix's low end of 1 may be the one its parse put in for none.
      int spanning = -1, open = -1;
      for (size_t r = 0; r < q.dims.size(); r++) {
        const Dimension &x = q.dims[r];
        if (x.Single()) continue;
        if (!x.hasHigh && (!x.hasLow || (q.kind != kKindArray && x.low == 1))) {
          if (open < 0) open = (int)r;
          continue;
        }
        if (spanning >= 0) return EmptyExpseq;
        spanning = (int)r;
      }
      if (spanning < 0) spanning = open;
      if (spanning < 0) return EmptyExpseq;
      spanningDim = spanning;
      d = (int)q.dims.size();
      for (int r = 0; r < d; r++) {
        const Dimension &x = q.dims[(size_t)r];
        int64_t l = x.hasLow ? x.low : 1;
        if (r == spanning) {
          if (x.hasHigh && x.high != l + n - 1) return EmptyExpseq;
          bounds[2 * r] = l;
          bounds[2 * r + 1] = l + n - 1;
        } else {
          bounds[2 * r] = l;
          bounds[2 * r + 1] = x.hasHigh ? x.high : l;
        }
      }
    }
  }
  if (q.square && (d != 2 || bounds[1] - bounds[0] != bounds[3] - bounds[2])) return EmptyExpseq;
  RtableSettings s;
  InitRtableSettings(&s);
  s.subtype = q.kind;
  s.numDims = d;
  if (q.orderGiven) s.order = q.order;
  if (q.codeGiven) s.datatypeCode = q.code;
  if (q.typeExpr != nullptr) s.datatypeExpr = q.typeExpr;
  // Singleton dimensions around the one that spans the list: the list is
  // nested to match, so that its elements land along the spanning dimension
  // (the list initializer reads a flat list across two dimensions only for
  // a Matrix).
  if (spanningDim >= 0 && d > 1) {
    for (int r = d - 1; r > spanningDim; r--) {
      DAG seq = DagOp(list, 1);
      DAG wrapped = newl2(DagLength(seq), DagTypeBits(EXPSEQ));
      for (Word i = 1; i < DagLength(seq); i++) DagOp(wrapped, i) = new2(DagTypeBits(LIST), new2(DagTypeBits(EXPSEQ), DagOp(seq, i)));
      list = new2(DagTypeBits(LIST), wrapped);
    }
    for (int r = 0; r < spanningDim; r++) list = new2(DagTypeBits(LIST), new2(DagTypeBits(EXPSEQ), list));
  }
  bool datatype = q.codeGiven || q.typeExpr != nullptr;
  DAG r = datatype ? CreateRtableTrapped(&s, list, bounds) : CreateRtable(&s, list, bounds, 0);
  return Finish(r, q);
}

DAG ConstructRtableFast(DAG init, int kind, DAG options) {
  Request q;
  q.kind = kind;
  Word n = DagLength(options) - 1;
  if (n > kMaxOptions) return EmptyExpseq;
  for (Word i = 1; i <= n; i++)
    if (!ParseOption(DagOp(options, i), &q)) return EmptyExpseq;
  if (q.kind == kKindMatrix && q.dims.size() > 2) return EmptyExpseq;
  if (IsVectorKind(q.kind) && q.dims.size() > 1) return EmptyExpseq;
  if (IsType(init, RTABLE)) return FromRtable(init, q);
  if (IsType(init, LIST)) return FromList(init, q);
  if (IsType(init, TABLE) && IsType(DagOp(init, 2), EXPSEQ) && DagLength(DagOp(init, 2)) > 1) {
    DAG converted = rtable(new2(DagTypeBits(EXPSEQ), init), 0);
    return ConstructRtableFast(converted, kind, options);
  }
  return EmptyExpseq;
}

}  // namespace

DAG RtableKindFromName(DAG name, DAG args) {
  int kind;
  if (IsType(name, TABLEREF)) {
    if (!IsNameText(DagOp(name, 1), "~Vector")) KernelException(kMsgFastUnexpectedOptions, name);
    DAG indices = DagOp(name, 2);
    Word count = DagLength(indices) - 1;
    if (count == 0) kind = kKindVector;
    else if (count >= 2) {
      DAG i1 = DagOp(indices, 1), i2 = DagOp(indices, 2);
      DAG rest = count == 2 ? nullptr : count == 3 ? DagOp(indices, 3) : NewDagFromWords(indices, 3, count - 2);
      KernelException(kMsgFastTooManyVectorOptions, i1, i2, rest, nullptr);
    }
    else if (IsNameText(DagOp(indices, 1), "row")) kind = kKindRow;
    else if (IsNameText(DagOp(indices, 1), "column")) kind = kKindColumn;
    else KernelException(kMsgFastUnrecognizedVectorOption, DagOp(indices, 1));
  } else if (IsNameText(name, "~Array")) {
    kind = kKindArray;
  } else if (IsNameText(name, "~Matrix")) {
    kind = kKindMatrix;
  } else if (IsNameText(name, "~Vector")) {
    kind = kKindVector;
  } else {
    KernelException(kMsgFastUnrecognizedName, name);
  }
  Word n = DagLength(args) - 1;
  DAG options = newl2(n, DagTypeBits(EXPSEQ));
  for (Word i = 2; i <= n; i++) DagOp(options, i - 1) = DagOp(args, i);
  return ConstructRtableFast(DagOp(args, 1), kind, options);
}
