// Indexed assignment into rtables. The bracket form A[...] := v takes real
// indices and never grows; the call form A(...) := v takes places counted
// from 1 (negative from the end) and grows the rtable in place when a place
// lies beyond its extent. Integers within the bounds go straight to one
// accessor without building an index sequence.
#include <algorithm>
#include <cstring>
#include <vector>

#include "eval/errors.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "rtable/accessor_selection.h"
#include "rtable/index_arguments.h"
#include "rtable/index_checks.h"
#include "rtable/rtable_assign.h"
#include "rtable/rtable_assign_blocks.h"
#include "rtable/bulk/element_ops.h"
#include "rtable/rtable_bulk.h"
#include "rtable/rtable_messages.h"
#include "rtable/rtable_subscripts.h"
#include "rtable/subscript_support.h"

using namespace rtable_subscripts;

namespace {

[[noreturn]] void OutOfBounds() { KernelException(kMsgRtableIndexOutOfBounds); }


bool AllLowerBoundsOne(DAG r) {
  for (int k = 1, d = RtableNumDims(r); k <= d; k++)
    if (RtableLowerBound(r, k) != 1) return false;
  return true;
}

void RefuseReadOnly(DAG r) {
  if (RtableIsReadOnly(r)) KernelException(kMsgRtableReadOnly, GetRtableSubtypeName(r, 0));
}

// A value other than a number or a string ends the rtable's literal-only state.
bool EndsLiteralOnly(DAG v) { return !IsImmediate(v) && IsNode(v) && DagType(v) > STRING; }
void NoteStoredValue(DAG r, DAG v) {
  if (EndsLiteralOnly(v) && RtableIsLiteralOnly(r)) SetRtableRingLiteralOnly(r, false);
}

// v counted back from the end of 1..extent when negative.
int64_t WrapPlace(int64_t v, int64_t extent) {
  if (v >= 0) return v;
  int64_t w;
  if (__builtin_add_overflow(v, extent, &w) || __builtin_add_overflow(w, 1, &w)) return INT64_MIN;
  return w;
}

// lower + place - 1, refused when it leaves 64 bits.
int64_t IndexOfPlace(int64_t lower, int64_t place) {
  int64_t v;
  if (__builtin_add_overflow(lower, place - 1, &v)) KernelException(kMsgRtableDimensionsTooLarge);
  return v;
}

// The product of the extents of dimensions from..to, INT64_MAX on overflow.
int64_t ExtentProduct(DAG r, int from, int to) {
  int64_t p = 1;
  for (int k = from; k <= to; k++)
    if (__builtin_mul_overflow(p, RtableExtent(r, k), &p)) return INT64_MAX;
  return p;
}

void CurrentBounds(DAG r, int64_t *bounds) {
  for (int k = 1, d = RtableNumDims(r); k <= d; k++) {
    bounds[2 * k - 2] = RtableLowerBound(r, k);
    bounds[2 * k - 1] = RtableUpperBound(r, k);
  }
}

DAG AsSequence(DAG S) { return IsType(S, EXPSEQ) ? S : new2(DagTypeBits(EXPSEQ), S); }

DAG StoreThroughAccessor(DAG r, DAG indices, DAG value) {
  CheckRtableStorageCode(r);
  return StoreRtableSeq(r, indices, value);
}

// Places from 1 (the expression sequence places) shifted to indices.
DAG ShiftedToIndices(DAG r, DAG places) {
  if (AllLowerBoundsOne(r)) return places;
  DAG s = ShallowCopyDag(places);
  for (int k = 1, d = RtableNumDims(r); k <= d; k++)
    DagOp(s, k) = NewInteger(IndexOfPlace(RtableLowerBound(r, k), RtableIndexValue(DagOp(s, k))));
  return s;
}

// The element at flat position p (from 0) of a target that is not plain
// rectangular data, through its accessor.
DAG StoreAtFlatPosition(DAG r, int64_t p, DAG value) {
  return StoreThroughAccessor(r, ShiftedToIndices(r, TranslateVirtualIndex(r, p, RTABLE_FORTRAN, RTABLE_RECT)), value);
}

char *ElementAddress(DAG r, int64_t p, int64_t size) { return static_cast<char *>(RtableData(r)) + p * size; }

// ---- The bracket form's walk over a selection ----

struct RtableSelectionFill {
  DAG target, value;
  RtableStoreSeqAccessor store;
  int dims;
  DAG normalized;
  DAG current;
};

void FillRtableSelectionLevel(RtableSelectionFill &f, int k) {
  while (k <= f.dims && IsIntegerDag(DagOp(f.normalized, k))) k++;
  if (k > f.dims) {
    f.store(f.target, f.current, f.value);
    // A sequence the accessor kept as a key must not change under it.
    if (IsSimplified(f.current)) f.current = ShallowCopyDag(f.current);
    return;
  }
  DAG x = DagOp(f.normalized, k);
  auto each = [&](DAG range) {
    for (int64_t v = RtableIndexValue(DagOp(range, 1)), e = RtableIndexValue(DagOp(range, 2)); v <= e; v++) {
      DagOp(f.current, k) = NewInteger(v);
      FillRtableSelectionLevel(f, k + 1);
    }
  };
  if (IsType(x, RANGE)) {
    each(x);
    return;
  }
  DAG elements = DagOp(x, 1);
  for (Word i = 1; i < DagLength(elements); i++) {
    DAG y = DagOp(elements, i);
    if (IsType(y, RANGE)) {
      each(y);
    } else {
      DagOp(f.current, k) = y;
      FillRtableSelectionLevel(f, k + 1);
    }
  }
}

void FillRtableSelection(DAG target, DAG normalized, DAG value) {
  RtableSelectionFill f{target, value, nullptr, RtableNumDims(target), normalized, nullptr};
  CheckRtableStorageCode(target);
  SelectRtableStoreSeq(target, &f.store);
  if (IsNoAccessor(f.store)) return;
  f.current = ShallowCopyDag(normalized);
  if (IsSimplified(f.current)) f.current = newl2(DagLength(normalized), DagTypeBits(EXPSEQ));
  for (int k = 1; k <= f.dims; k++) DagOp(f.current, k) = DagOp(normalized, k);
  FillRtableSelectionLevel(f, 1);
}

bool IsFree(DAG x) { return IsType(x, RANGE) || IsType(x, LIST); }

// The entry x (a RANGE or a LIST) without its last R places.
DAG ShortenEntry(DAG x, int64_t R) {
  if (IsType(x, RANGE))
    return new3(DagTypeBits(RANGE), DagOp(x, 1), NewInteger(RtableIndexValue(DagOp(x, 2)) - R));
  DAG e = DagOp(x, 1);
  Word n = DagLength(e) - 1;
  while (R > 0 && n > 0) {
    DAG y = DagOp(e, n);
    int64_t places = IsType(y, RANGE) ? RtableIndexValue(DagOp(y, 2)) - RtableIndexValue(DagOp(y, 1)) + 1 : 1;
    if (places > R) break;
    R -= places;
    n--;
  }
  DAG kept = newl2(n + 1, DagTypeBits(EXPSEQ));
  for (Word i = 1; i <= n; i++) DagOp(kept, i) = DagOp(e, i);
  if (R > 0 && n > 0) {
    DAG y = DagOp(e, n);
    DagOp(kept, n) = new3(DagTypeBits(RANGE), DagOp(y, 1), NewInteger(RtableIndexValue(DagOp(y, 2)) - R));
  }
  return new2(DagTypeBits(LIST), kept);
}

// The value seen without its leading dimensions of extent 1, as an Array of
// f dimensions sharing its data; null when that does not give f dimensions.
DAG ViewWithoutUnitDimensions(DAG value, int f) {
  int r = RtableNumDims(value);
  if (!RtableIsPlainRect(value)) return nullptr;
  int64_t bounds[2 * kRtableMaxDims];
  int dropped = 0, m = 0;
  for (int k = 1; k <= r; k++) {
    if (RtableExtent(value, k) == 1 && f + dropped < r) {
      dropped++;
      continue;
    }
    bounds[2 * m] = RtableLowerBound(value, k);
    bounds[2 * m + 1] = RtableUpperBound(value, k);
    m++;
  }
  if (m != f) return nullptr;
  RtableSettings s;
  InitRtableSettings(&s);
  GetRtableSettings(&s, value, 1);
  s.numDims = f;
  s.subtype = RTABLE_ARRAY;
  s.readOnly = 0;
  s.externalData = 0;
  DAG view = CreateRtable(&s, nullptr, bounds, 1);
  SetRtableRingData(view, RtableData(value));
  SetRtableRingLiteralOnly(view, RtableIsLiteralOnly(value));
  return view;
}

DAG AssignRtableToSelection(DAG A, DAG P, int f, const int64_t *pairs, DAG value) {
  int d = RtableNumDims(A), r = RtableNumDims(value);
  if (r > f) {
    DAG S = ShallowCopyDag(P);
    for (int k = 1; k <= d && f < r; k++)
      if (IsIntegerDag(DagOp(S, k))) {
        DagOp(S, k) = new3(DagTypeBits(RANGE), DagOp(S, k), DagOp(S, k));
        if (++f == r) return AssignRtableRange(A, S, value);
      }
    if (!IsSparseStorageCode(RtableStorageCodeOf(value)) && !RtableHasIndexingFunctions(value))
      if (DAG view = ViewWithoutUnitDimensions(value, f)) return AssignRtableRange(A, S, view);
    KernelException(kMsgRtableRankMismatch);
  }
  if (r < f) {
    DAG S = ShallowCopyDag(P);
    for (int k = 1; k <= d && f > r; k++) {
      DAG x = DagOp(S, k);
      if (IsType(x, LIST) && DagLength(DagOp(x, 1)) == 2) {
        DAG y = DagOp(DagOp(x, 1), 1);
        DagOp(S, k) = y;
        if (IsIntegerDag(y) && --f == r) return AssignRtableRange(A, S, value);
      } else if (IsType(x, RANGE) && RtableIndexValue(DagOp(x, 1)) == RtableIndexValue(DagOp(x, 2))) {
        DagOp(S, k) = DagOp(x, 1);
        if (--f == r) return AssignRtableRange(A, S, value);
      }
    }
    KernelException(kMsgRtableRankMismatch);
  }
  // Equal ranks: a larger selection is cleared first and copied into at its
  // start. Every dimension is checked before the clearing, so a value too
  // large in a later dimension leaves the target untouched.
  for (int j = 1; j <= f; j++) {
    int64_t lo = pairs[2 * j - 2], hi = pairs[2 * j - 1];
    int64_t vlo = RtableLowerBound(value, j), vhi = RtableUpperBound(value, j);
    if ((hi - lo) - (vhi - vlo) < 0)
      KernelException(kMsgRtableDimensionTooSmall, ImmediateInt(j), GetRtableSubtypeName(value, 0), NewInteger(lo),
                      NewInteger(hi), NewInteger(vlo), NewInteger(vhi));
  }
  DAG S = P;
  bool cleared = false;
  for (int k = 1, j = 0; k <= d; k++) {
    DAG x = DagOp(P, k);
    if (!IsFree(x)) continue;
    j++;
    int64_t R = (pairs[2 * j - 1] - pairs[2 * j - 2]) - (RtableUpperBound(value, j) - RtableLowerBound(value, j));
    if (R > 0) {
      if (!cleared) {
        FillRtableSelection(A, P, GetRtableZero(A));
        cleared = true;
        S = ShallowCopyDag(P);
      }
      DagOp(S, k) = ShortenEntry(x, R);
    }
  }
  CopyRtableElementsDirect(A, value, S, 1);
  if (!RtableIsLiteralOnly(value) && RtableIsLiteralOnly(A)) SetRtableRingLiteralOnly(A, false);
  return A;
}

}  // namespace

// ---- A[...] := v ----

DAG AssignRtableRange(DAG A, DAG S, DAG value) {
  RefuseReadOnly(A);
  S = AsSequence(S);
  int d = RtableNumDims(A), n = (int)DagLength(S) - 1;
  if (n == d) {
    int k = d;
    for (; k >= 1; k--) {
      int64_t v;
      if (!IntegerIndexValue(DagOp(S, k), &v) || v < RtableLowerBound(A, k) || v > RtableUpperBound(A, k)) break;
    }
    if (k == 0) return StoreThroughAccessor(A, S, value);
  }
  if (n > d) KernelException(kMsgRtableTooManyIndices);
  int integers = 0;
  for (int k = 1; k <= n; k++)
    if (IsIntegerDag(DagOp(S, k))) integers++;
  DAG P = newl2((Word)d + 1, DagTypeBits(EXPSEQ));
  int64_t pairs[2 * kRtableMaxDims];
  if (integers == d) {
    bool wraps = RtableSubtypeCodeOf(A) != RTABLE_ARRAY || AllLowerBoundsOne(A);
    for (int k = 1; k <= d; k++) {
      int64_t v;
      if (!IntegerIndexValue(DagOp(S, k), &v)) KernelException(kMsgRtableIndexOutOfRange, GetRtableSubtypeName(A, 0));
      if (wraps && v < 0) v = WrapPlace(v, RtableUpperBound(A, k));
      if (v < RtableLowerBound(A, k) || v > RtableUpperBound(A, k))
        KernelException(kMsgRtableIndexOutOfRange, GetRtableSubtypeName(A, 0));
      DagOp(P, k) = NewInteger(v);
    }
    return StoreThroughAccessor(A, P, value);
  }
  NormalizeRtableSubscript(A, S, pairs, P);
  if (!IsType(value, RTABLE)) {
    FillRtableSelection(A, P, value);
    NoteStoredValue(A, value);
    return A;
  }
  return AssignRtableToSelection(A, P, d - integers, pairs, value);
}

// ---- A(...) := v ----

namespace {

int64_t PlaceValue(DAG x) {
  int64_t v;
  if (!IntegerIndexValue(x, &v)) OutOfBounds();
  return v;
}

}  // namespace

DAG AssignRtableIndexed(DAG A, DAG G, DAG value) {
  RefuseReadOnly(A);
  G = AsSequence(G);
  int n = (int)DagLength(G) - 1;
  if (n == 0) KernelException(kMsgRtableEmptyIndex, GetRtableSubtypeName(A, 0));
  bool integers = true;
  DAG copy = nullptr;
  auto replace = [&](int k, DAG v) {
    if (copy == nullptr) copy = ShallowCopyDag(G);
    DagOp(copy, k) = v;
  };
  for (int k = 1; k <= n; k++) {
    DAG x = DagOp(G, k);
    if (IsIntegerDag(x)) continue;
    integers = false;
    if (IsType(x, RANGE)) {
      for (int j = 1; j <= 2; j++)
        if (DagOp(x, j) != EmptyExpseq && !IsIntegerDag(DagOp(x, j))) KernelException(kMsgRtableNonIntegerInRange);
    } else if (IsType(x, LIST)) {
      replace(k, ListAsArray(x));
    } else if (IsType(x, RTABLE)) {
      if (IsSparseStorageCode(RtableStorageCodeOf(x)) || RtableHasIndexingFunctions(x)) replace(k, DenseIndexCopy(x, true));
    } else {
      KernelException(kMsgRtableUnsupportedIndex, x);
    }
  }
  if (copy != nullptr) G = copy;
  NoteStoredValue(A, value);
  if (integers) return StoreRtableIndexed(A, G, value);
  if (n == 1) {
    DAG x = DagOp(G, 1);
    return IsType(x, RANGE) ? AssignRtableRange1D(A, x, value) : AssignRtableSelection(A, x, value);
  }
  return AssignRtableIndices(A, G, value);
}

namespace {

// One place of a one-dimensional rtable of plain rectangular data, as the
// general store below takes it: counted back from the end when negative,
// the rtable grown in place when the place lies beyond it, and the element
// at position place - 1 whatever the lower bound.
DAG StorePlainPlace1D(DAG A, int64_t place, DAG value) {
  int64_t e = RtableExtent(A, 1);
  if (place < 0) place = WrapPlace(place, e);
  if (place < 1) OutOfBounds();
  if (place > e) {
    int64_t lower = RtableLowerBound(A, 1);
    int64_t bounds[2] = {lower, std::max(RtableUpperBound(A, 1), IndexOfPlace(lower, place))};
    GrowRtableInPlace(A, bounds, 1);
  }
  StoreRtablePos(A, place - 1, value);
  return value;
}

}  // namespace

DAG AssignRtableWordPlace(DAG A, DAG place, DAG value) {
  if (RtableNumDims(A) != 1 || !RtableIsPlainRect(A)) return AssignRtableIndexed(A, new2(DagTypeBits(EXPSEQ), place), value);
  RefuseReadOnly(A);
  NoteStoredValue(A, value);
  return StorePlainPlace1D(A, ImmediateValue(place), value);
}

DAG StoreRtableIndexed(DAG A, DAG G, DAG value) {
  CheckRtableStorageCode(A);
  int d = RtableNumDims(A), n = (int)DagLength(G) - 1;
  if (n == 1 && d == 1 && RtableIsPlainRect(A)) return StorePlainPlace1D(A, PlaceValue(DagOp(G, 1)), value);
  // More places than an rtable has dimensions can still name one element
  // (trailing 1s), so their count is not capped here.
  int64_t fixedPlaces[kRtableMaxDims + 1], fixedBounds[2 * kRtableMaxDims];
  std::vector<int64_t> widePlaces, wideBounds;
  int64_t *p = fixedPlaces, *bounds = fixedBounds;
  if (n > kRtableMaxDims) {
    widePlaces.resize((size_t)n + 1);
    wideBounds.resize(2 * (size_t)n);
    p = widePlaces.data();
    bounds = wideBounds.data();
  }
  for (int k = 1; k <= n; k++) p[k] = PlaceValue(DagOp(G, k));
  if (n == d) {
    bool grow = false, shift = false;
    DAG S = G;
    for (int k = 1; k <= d; k++) {
      int64_t e = RtableExtent(A, k);
      if (p[k] < 0) {
        p[k] = WrapPlace(p[k], e);
        if (S == G) S = ShallowCopyDag(G);
        DagOp(S, k) = NewInteger(p[k]);
      }
      if (p[k] < 1) OutOfBounds();
      if (p[k] > e) grow = true;
      if (RtableLowerBound(A, k) != 1) shift = true;
    }
    if (grow) {
      for (int k = 1; k <= d; k++) {
        int64_t lower = RtableLowerBound(A, k);
        bounds[2 * k - 2] = lower;
        bounds[2 * k - 1] = std::max(RtableUpperBound(A, k), IndexOfPlace(lower, p[k]));
      }
      GrowRtableInPlace(A, bounds, d);
    }
    if (shift) {
      if (S == G) S = ShallowCopyDag(G);
      for (int k = 1; k <= d; k++) DagOp(S, k) = NewInteger(IndexOfPlace(RtableLowerBound(A, k), p[k]));
    }
    return StoreThroughAccessor(A, S, value);
  }
  if (d == 0) {
    for (int k = 1; k <= n; k++) {
      if (p[k] < 1) KernelException(kMsgRtableInvalidIndex);
      bounds[2 * k - 2] = 1;
      bounds[2 * k - 1] = p[k];
    }
    GrowRtableInPlace(A, bounds, n);
    return StoreThroughAccessor(A, G, value);
  }
  if (d < n && d == 1 && RtableSubtypeCodeOf(A) != RTABLE_COLUMN) {
    int64_t e = RtableExtent(A, 1), lower = RtableLowerBound(A, 1);
    int64_t p2 = WrapPlace(p[2], e);
    if (p2 < 1) OutOfBounds();
    bool ones = true;
    for (int k = 1; k <= n; k++)
      if (k != 2 && p[k] != 1) ones = false;
    if (ones) {
      if (p2 > e) {
        bounds[0] = lower;
        bounds[1] = IndexOfPlace(lower, p2);
        GrowRtableInPlace(A, bounds, 1);
      }
      CheckRtableStorageCode(A);
      return StoreRtableI(A, IndexOfPlace(lower, p2), value);
    }
    for (int k = 1; k <= n; k++)
      if (k != 2 && p[k] < 1) OutOfBounds();
    bounds[0] = 1;
    bounds[1] = p[1];
    bounds[2] = lower;
    bounds[3] = IndexOfPlace(lower, std::max(p2, e));
    for (int k = 3; k <= n; k++) {
      bounds[2 * k - 2] = 1;
      bounds[2 * k - 1] = p[k];
    }
    GrowRtableInPlace(A, bounds, std::max(n, 2));
    return StoreRtableIndexed(A, G, value);
  }
  if (d < n) {
    int m = n;
    while (m > d && p[m] == 1) m--;
    if (m == d) {
      DAG S = newl2((Word)d + 1, DagTypeBits(EXPSEQ));
      for (int k = 1; k <= d; k++) DagOp(S, k) = DagOp(G, k);
      return StoreRtableIndexed(A, S, value);
    }
    for (int k = 1; k <= m; k++) {
      if (k <= d) {
        int64_t e = RtableExtent(A, k), lower = RtableLowerBound(A, k);
        int64_t v = WrapPlace(p[k], e);
        if (v < 1) OutOfBounds();
        bounds[2 * k - 2] = lower;
        bounds[2 * k - 1] = IndexOfPlace(lower, std::max(v, e));
      } else {
        if (p[k] < 1) OutOfBounds();
        bounds[2 * k - 2] = 1;
        bounds[2 * k - 1] = p[k];
      }
    }
    GrowRtableInPlace(A, bounds, m);
    return StoreRtableIndexed(A, G, value);
  }
  // Fewer places than dimensions: the last runs flat over the rest, first
  // index fastest, and never grows.
  int64_t P = ExtentProduct(A, n, d);
  int64_t last = WrapPlace(p[n], P);
  if (last < 1 || last > P) OutOfBounds();
  bool grow = false;
  for (int k = 1; k < n; k++) {
    int64_t e = RtableExtent(A, k);
    p[k] = WrapPlace(p[k], e);
    if (p[k] < 1) OutOfBounds();
    if (p[k] > e) grow = true;
  }
  if (grow) {
    CurrentBounds(A, bounds);
    for (int k = 1; k < n; k++)
      bounds[2 * k - 1] = std::max(bounds[2 * k - 1], IndexOfPlace(bounds[2 * k - 2], p[k]));
    GrowRtableInPlace(A, bounds, d);
    return StoreRtableIndexed(A, G, value);
  }
  int64_t pos = last - 1;
  for (int k = n - 1; k >= 1; k--)
    if (__builtin_mul_overflow(pos, RtableExtent(A, k), &pos) || __builtin_add_overflow(pos, p[k] - 1, &pos))
      OutOfBounds();
  if (RtableIsPlainRect(A)) {
    if (pos >= RtableStorageSize(A)) OutOfBounds();
    StoreRtablePos(A, pos, value);
    return value;
  }
  int64_t total = ComputeRtableExtent(A);
  if (total != -1 && pos >= total) OutOfBounds();
  return StoreAtFlatPosition(A, pos, value);
}

// ---- Several positions ----

int64_t LocateRtableNormalizedWide(DAG B, int64_t *V, int c, DAG *out) {
  for (int k = 1; k <= c; k++)
    if (k != 2 && V[k] != 1) KernelException(kMsgRtableIndexExceedsDims);
  int64_t e = RtableNumDims(B) >= 1 ? RtableExtent(B, 1) : 1;
  int64_t p = c >= 2 ? WrapPlace(V[2], e) : 1;
  if (p < 1 || p > e) OutOfBounds();
  if (RtableIsPlainRect(B)) return p - 1;
  int64_t one[2] = {0, p};
  *out = RtableNumDims(B) == 0 ? EmptyExpseq : PlacesSequence(one, 1);
  return -1;
}

int64_t LocateRtableNormalizedNarrow(DAG B, int64_t *V, int c, DAG *out) { return LocateRtablePlaces(B, V, c, out); }

namespace {

enum PositionKind { kPlaceInteger, kPlaceRange, kPlaceRtable };

struct PositionRecord {
  PositionKind kind;
  int64_t extent, count, first, maximum, counter;
  DAG places;  // the rtable of indices
};

// The extent a position addresses without growth.
int64_t PositionExtent(DAG A, int w, int n) {
  int d = RtableNumDims(A);
  if (w == n && d > n) return ExtentProduct(A, n, d);
  if (w <= d) return RtableExtent(A, w);
  if (w == 2 && d == 1 && RtableSubtypeCodeOf(A) != RTABLE_COLUMN) return RtableExtent(A, 1);
  return 1;
}

int64_t CheckedPlace(int64_t v, int64_t extent) {
  v = WrapPlace(v, extent);
  if (v < 1) OutOfBounds();
  return v;
}

// Through the integer[8] converter: an element beyond 64 bits is refused as
// one that cannot be stored.
int64_t IndexElement(DAG I, int64_t h) {
  DAG x = FetchRtablePos(I, h);
  return IsImmediate(x) ? ImmediateValue(x) : CoerceToInteger8(x);
}

}  // namespace

DAG AssignRtableIndices(DAG A, DAG G, DAG value) {
  int d = RtableNumDims(A), n = (int)DagLength(G) - 1;
  if (n > kRtableMaxDims) KernelException(kMsgRtableDimensionLimit, ImmediateInt(kRtableMaxDims));
  std::vector<PositionRecord> w((size_t)n + 1);
  DAG S = G;
  auto replace = [&](int k, int64_t v) {
    if (S == G) S = ShallowCopyDag(G);
    DagOp(S, k) = NewInteger(v);
  };
  bool grow = false;
  for (int k = 1; k <= n; k++) {
    PositionRecord &r = w[(size_t)k];
    r.extent = PositionExtent(A, k, n);
    r.counter = 0;
    r.places = nullptr;
    DAG x = DagOp(G, k);
    if (IsIntegerDag(x)) {
      int64_t v = PlaceValue(x);
      int64_t q = CheckedPlace(v, r.extent);
      if (q != v) replace(k, q);
      r.kind = kPlaceInteger;
      r.count = 1;
      r.first = r.maximum = q;
    } else if (IsType(x, RANGE)) {
      int64_t lo = DagOp(x, 1) == EmptyExpseq ? 1 : PlaceValue(DagOp(x, 1));
      int64_t hi = DagOp(x, 2) == EmptyExpseq ? r.extent : PlaceValue(DagOp(x, 2));
      lo = WrapPlace(lo, r.extent);
      hi = WrapPlace(hi, r.extent);
      // An empty or reversed range is refused before its ends are checked.
      if (hi < lo) KernelException(kMsgRtableInvertedRange);
      lo = CheckedPlace(lo, r.extent);
      r.count = hi - lo + 1;
      r.first = lo;
      r.maximum = hi;
      r.kind = kPlaceRange;
      if (r.count == 1) {
        r.kind = kPlaceInteger;
        replace(k, lo);
      }
    } else {
      DAG I = x;
      r.count = RtableStorageSize(I);
      r.kind = kPlaceRtable;
      r.places = I;
      r.maximum = 0;
      if (r.count > 0 && !IsIntegerDag(FetchRtablePos(I, 0))) KernelException(kMsgRtableIntegerIndexExpected);
      for (int64_t h = 0; h < r.count; h++) r.maximum = std::max(r.maximum, CheckedPlace(IndexElement(I, h), r.extent));
      if (r.count == 1) {
        r.kind = kPlaceInteger;
        r.first = CheckedPlace(IndexElement(I, 0), r.extent);
        replace(k, r.first);
      }
    }
    if (r.maximum > r.extent) grow = true;
  }
  if (grow) {
    int64_t bounds[2 * kRtableMaxDims];
    int dims = d;
    CurrentBounds(A, bounds);
    for (int k = 1; k <= std::min(d, n); k++)
      bounds[2 * k - 1] = std::max(bounds[2 * k - 1], IndexOfPlace(bounds[2 * k - 2], w[(size_t)k].maximum));
    int start = d + 1;
    bool rowLike = d == 1 && RtableSubtypeCodeOf(A) != RTABLE_COLUMN;
    if (n > d && rowLike) {
      int64_t lower = RtableLowerBound(A, 1);
      int64_t u2 = std::max(RtableUpperBound(A, 1), IndexOfPlace(lower, w[2].maximum));
      bounds[2] = lower;
      bounds[3] = u2;
      if (u2 > 1) dims = 2;
      start = 3;
    }
    for (int k = start; k <= n; k++) {
      bounds[2 * k - 2] = 1;
      bounds[2 * k - 1] = w[(size_t)k].maximum;
      if (w[(size_t)k].maximum > 1) dims = std::max(dims, k);
    }
    if (dims > 1 && rowLike) {
      bounds[0] = 1;
      bounds[1] = w[1].maximum;
    }
    GrowRtableInPlace(A, bounds, dims);
  } else {
    RtableBlockPosition blocks[kRtableMaxDims + 1];
    for (int k = 1; k <= n; k++) {
      const PositionRecord &q = w[(size_t)k];
      blocks[k] = {q.kind == kPlaceInteger ? kBlockPlace : q.kind == kPlaceRange ? kBlockRange : kBlockList, q.first,
                   q.count};
    }
    if (MergeNagSparseBox(A, blocks, n, value)) return A;
    if (CopyDenseRangeBlock(A, blocks, n, value)) return value;
  }
  // Element by element, the last position fastest.
  int c = 0;
  for (int k = 1; k <= n; k++)
    if (w[(size_t)k].count > 1) c = k;
  for (int k = 1; k <= n; k++)
    if (w[(size_t)k].count == 0) return value;
  bool fromRtable = IsType(value, RTABLE);
  int r = fromRtable ? RtableNumDims(value) : 0;
  int64_t t[kRtableMaxDims + 1];
  _ThreadLocalData *state = CurrentThreadState();
  for (;;) {
    // A selection may run to billions of stores: an interrupt stops it here,
    // keeping what was stored.
    SafePoint(state);
    DAG seq = newl2((Word)n + 1, DagTypeBits(EXPSEQ));
    for (int k = 1; k <= n; k++) {
      const PositionRecord &q = w[(size_t)k];
      if (q.kind == kPlaceInteger)
        DagOp(seq, k) = DagOp(S, k);
      else if (q.kind == kPlaceRange)
        DagOp(seq, k) = NewInteger(q.first + q.counter);
      else
        DagOp(seq, k) = NewInteger(CheckedPlace(IndexElement(q.places, q.counter), q.extent));
    }
    DAG element = value;
    // With every position one place, the value goes in as one element.
    if (fromRtable && c > 0) {
      for (int k = 1; k <= c; k++) t[k] = w[(size_t)k].counter + 1;
      DAG places = nullptr;
      int64_t pos = c == r ? LocateRtableNormalized(value, t, c, &places)
                  : c > r  ? LocateRtableNormalizedWide(value, t, c, &places)
                           : LocateRtableNormalizedNarrow(value, t, c, &places);
      element = pos >= 0 ? FetchRtablePos(value, pos) : FetchRtableNormalized(value, places);
    }
    StoreRtableIndexed(A, seq, element);
    int k = n;
    while (k >= 1 && ++w[(size_t)k].counter >= w[(size_t)k].count) w[(size_t)k--].counter = 0;
    if (k == 0) break;
  }
  return value;
}

// ---- One position over the flat places ----

DAG AssignRtableRange1D(DAG A, DAG range, DAG value) {
  int d = RtableNumDims(A);
  int64_t a = ComputeRtableExtent(A);
  DAG x = DagOp(range, 1), y = DagOp(range, 2);
  int64_t lo = x == EmptyExpseq ? 1 : PlaceValue(x);
  if (y == EmptyExpseq && a == -1) KernelException(kMsgRtableRangeCountOverflow);
  int64_t hi = y == EmptyExpseq ? a : PlaceValue(y);
  if (a >= 0) {
    lo = WrapPlace(lo, a);
    hi = WrapPlace(hi, a);
  } else if (lo < 0 || hi < 0) {
    KernelException(kMsgRtableRangeCountOverflow);
  }
  if (hi < lo && lo - hi > 1) KernelException(kMsgRtableInvertedRange);
  if (lo < 1) OutOfBounds();
  if (a != -1 && hi > a) {
    if (d > 1) KernelException(kMsgRtableCannotResize, GetRtableSubtypeName(A, 0));
    int64_t lower = d == 1 ? RtableLowerBound(A, 1) : 1;
    int64_t bounds[2] = {lower, IndexOfPlace(lower, hi)};
    GrowRtableInPlace(A, bounds, 1);
  }
  int64_t count = hi - lo + 1;
  bool fromRtable = IsType(value, RTABLE);
  if (fromRtable && ComputeRtableExtent(value) != count) KernelException(kMsgRtableRangeSizeMismatch);
  if (count <= 0) return value;
  CheckRtableStorageCode(A);
  if (RtableIsPlainRect(A)) {
    int code = RtableDatatypeCodeOf(A);
    int64_t size = GetRtableElementSize(code);
    if (!fromRtable) {
      alignas(16) char datum[32] = {0};
      StoreRtableDatum(datum, A, value);
      for (int64_t p = lo - 1; p < hi; p++) memcpy(ElementAddress(A, p, size), datum, (size_t)size);
      return value;
    }
    if (RtableIsPlainRect(value) && RtableDatatypeCodeOf(value) == code) {
      if (code == RTABLE_DAG && RtableDatatypeExpr(A) != naminstall("anything") &&
          RtableDatatypeExpr(A) != RtableDatatypeExpr(value)) {
        for (int64_t k = 0; k < count; k++) StoreRtablePos(A, lo - 1 + k, FetchRtablePos(value, k));
      } else {
        // Source and target may share their data (views): a move keeps the
        // source's values whatever the overlap.
        memmove(ElementAddress(A, lo - 1, size), RtableData(value), (size_t)(count * size));
        if (!RtableIsLiteralOnly(value) && RtableIsLiteralOnly(A)) SetRtableRingLiteralOnly(A, false);
      }
      return value;
    }
    for (int64_t k = 0; k < count; k++) StoreRtablePos(A, lo - 1 + k, FetchRtableVirtual(value, k));
    return value;
  }
  if (MergeSparseFlatRange(A, lo, hi, value)) return value;
  _ThreadLocalData *state = CurrentThreadState();
  for (int64_t k = 0; k < count; k++) {
    SafePoint(state);
    StoreAtFlatPosition(A, lo - 1 + k, fromRtable ? FetchRtableVirtual(value, k) : value);
  }
  return value;
}

namespace {

// Element h of an rtable of places as a flat position from 0, within an
// rtable of g flat places.
int64_t ReadSelectionPlace(DAG I, int64_t h, int64_t g) {
  int code = RtableDatatypeCodeOf(I);
  const char *at = static_cast<const char *>(RtableData(I));
  int64_t p;
  if (RtableIsPlainRect(I) && code == RTABLE_FLOAT64) {
    double v;
    memcpy(&v, at + h * 8, 8);
    p = (int64_t)v;
  } else if (RtableIsPlainRect(I) && code == RTABLE_FLOAT32) {
    float v;
    memcpy(&v, at + h * 4, 4);
    p = (int64_t)v;
  } else if (RtableIsPlainRect(I) && code == RTABLE_COMPLEX) {
    double v;
    memcpy(&v, at + h * 16, 8);
    p = (int64_t)v;
  } else {
    DAG x = FetchRtablePos(I, h);
    // Only complex(sfloat) places are read by their real part.
    if (code == RTABLE_CXDAG && IsType(x, COMPLEX)) x = DagOp(x, 1);
    if (!IsIntegerDag(x)) KernelException(kMsgRtableIntegerIndexExpected);
    p = PlaceValue(x);
  }
  p = WrapPlace(p, g);
  if (p < 1) OutOfBounds();
  return p - 1;
}

}  // namespace

DAG AssignRtableSelection(DAG A, DAG I, DAG value) {
  int d = RtableNumDims(A);
  int64_t g = ComputeRtableExtent(A);
  if (g == -1) KernelException(kMsgRtableIndexOverflow);
  int64_t n = RtableStorageSize(I);
  bool fromRtable = IsType(value, RTABLE);
  if (fromRtable && ComputeRtableExtent(value) != n) KernelException(kMsgRtableSelectionSizeMismatch);
  // A target of several dimensions cannot grow by flat places: refuse before
  // anything is written.
  if (d >= 2)
    for (int64_t h = 0; h < n; h++)
      if (ReadSelectionPlace(I, h, g) >= g) KernelException(kMsgRtableCannotResize, GetRtableSubtypeName(A, 0));
  CheckRtableStorageCode(A);
  int code = RtableDatatypeCodeOf(A);
  int64_t size = GetRtableElementSize(code);
  alignas(16) char datum[32] = {0};
  if (!fromRtable && RtableIsPlainRect(A)) StoreRtableDatum(datum, A, value);
  bool sameData = fromRtable && RtableIsPlainRect(A) && RtableIsPlainRect(value) && RtableDatatypeCodeOf(value) == code &&
                  (code != RTABLE_DAG || RtableDatatypeExpr(A) == naminstall("anything") ||
                   RtableDatatypeExpr(A) == RtableDatatypeExpr(value));
  // Plain data of another datatype: one converter for the whole assignment.
  // The converters into datatype anything test no type: a target of another
  // datatype expression takes each value through its own store rule.
  RtableElementConverter convert = nullptr;
  if (fromRtable && !sameData && RtableIsPlainRect(A) && RtableIsPlainRect(value) &&
      RtableDatatypeCodeOf(value) != code && (code != RTABLE_DAG || RtableDatatypeExpr(A) == naminstall("anything")))
    convert = GetElementConverter(code, RtableDatatypeCodeOf(value));
  for (int64_t h = 0; h < n; h++) {
    int64_t p = ReadSelectionPlace(I, h, g);
    if (p >= g) {
      // Grow once for the largest place still to come.
      int64_t largest = p;
      for (int64_t k = h + 1; k < n; k++) largest = std::max(largest, ReadSelectionPlace(I, k, g));
      int64_t lower = d == 1 ? RtableLowerBound(A, 1) : 1;
      int64_t bounds[2] = {lower, IndexOfPlace(lower, largest + 1)};
      GrowRtableInPlace(A, bounds, 1);
      d = 1;
      g = ComputeRtableExtent(A);
      if (g == -1) KernelException(kMsgRtableIndexOverflow);
    }
    if (!RtableIsPlainRect(A)) {
      SafePoint(CurrentThreadState());
      StoreAtFlatPosition(A, p, fromRtable ? FetchRtableVirtual(value, h) : value);
    } else if (!fromRtable) {
      memcpy(ElementAddress(A, p, size), datum, (size_t)size);
    } else if (sameData) {
      memcpy(ElementAddress(A, p, size), static_cast<const char *>(RtableData(value)) + h * size, (size_t)size);
    } else if (convert != nullptr && RtableIsPlainRect(A)) {
      convert(RtableData(A), p, RtableData(value), h);
    } else {
      StoreRtablePos(A, p, RtableIsPlainRect(value) ? FetchRtablePos(value, h) : FetchRtableVirtual(value, h));
    }
  }
  if (fromRtable && sameData && !RtableIsLiteralOnly(value) && RtableIsLiteralOnly(A))
    SetRtableRingLiteralOnly(A, false);
  return value;
}
