// The bracket subscript A[...] of an rtable: one integer per dimension reads
// one element; ranges, lists and left-out dimensions select a new rtable
// with its own element data. The fetch helpers over places (counted from 1 in
// every dimension) and flat positions serve the call form and assignment.
#include "rtable/rtable_subscripts.h"

#include "builtins/builtin_cases.h"
#include "builtins/builtins.h"
#include "eval/eval.h"
#include "eval/errors.h"
#include "numbers/numbers.h"
#include "rtable/accessor_selection.h"
#include "rtable/index_checks.h"
#include "rtable/rtable_messages.h"
#include "rtable/subscript_support.h"

using namespace rtable_subscripts;

namespace {

[[noreturn]] void OutOfRange(DAG A) { KernelException(kMsgRtableIndexOutOfRange, GetRtableSubtypeName(A, 0)); }

bool AllLowerBoundsOne(DAG A) {
  for (int k = 1, d = RtableNumDims(A); k <= d; k++)
    if (RtableLowerBound(A, k) != 1) return false;
  return true;
}

// v counted back from the end of lower..upper when negative: upper + 1 + v.
// An index too far below to count back stays below the bounds.
int64_t Wrapped(int64_t v, int64_t upper) {
  if (v >= 0) return v;
  int64_t w;
  if (__builtin_add_overflow(upper, 1, &w) || __builtin_add_overflow(w, v, &w)) return INT64_MIN;
  return w;
}

DAG FetchThroughAccessor(DAG A, DAG indices) {
  CheckRtableStorageCode(A);
  RtableFetchSeqAccessor fetch;
  SelectRtableFetchSeq(A, &fetch);
  // A combination without accessor reads no element.
  if (IsNoAccessor(fetch)) return nullptr;
  return fetch(A, indices);
}

// The subscript as an expression sequence (a lone index is one).
DAG AsSequence(DAG S) { return IsType(S, EXPSEQ) ? S : new2(DagTypeBits(EXPSEQ), S); }

}  // namespace

// ---- IndexRtable ----

DAG IndexRtable(DAG A, DAG S) {
  S = AsSequence(S);
  int r = RtableNumDims(A);
  int n = (int)DagLength(S) - 1;
  // Integers within their bounds go to the accessor as they are.
  if (n == r) {
    int k = r;
    while (k >= 1) {
      DAG x = DagOp(S, k);
      int64_t v;
      if (!IntegerIndexValue(x, &v) || v < RtableLowerBound(A, k) || v > RtableUpperBound(A, k)) break;
      k--;
    }
    if (k == 0) return FetchThroughAccessor(A, S);
  }
  if (n > r) KernelException(kMsgRtableTooManyIndices);
  DAG P = newl2((Word)r + 1, DagTypeBits(EXPSEQ));
  int m = r;
  bool wraps = RtableSubtypeCodeOf(A) != RTABLE_ARRAY || AllLowerBoundsOne(A);
  for (int k = n; k >= 1; k--) {
    DAG x = DagOp(S, k);
    if (!IsIntegerDag(x)) {
      DagOp(P, k) = x;
      continue;
    }
    m--;
    int64_t v;
    if (wraps && IntegerIndexValue(x, &v) && v < 0)
      DagOp(P, k) = NewInteger(Wrapped(v, RtableUpperBound(A, k)));
    else
      DagOp(P, k) = x;
  }
  if (m == 0) {
    for (int k = r; k >= 1; k--) {
      int64_t v;
      if (!IntegerIndexValue(DagOp(P, k), &v) || v < RtableLowerBound(A, k) || v > RtableUpperBound(A, k))
        OutOfRange(A);
    }
    return FetchThroughAccessor(A, P);
  }
  int64_t bounds[2 * kRtableMaxDims];
  NormalizeRtableSubscript(A, S, bounds, P);
  RtableSettings s;
  InitRtableSettings(&s);
  GetRtableSettings(&s, A, 0);
  s.indexFunctions = EmptyExpseq;
  if (IsSparseStorageCode(RtableStorageCodeOf(A))) {
    s.storage = RTABLE_SPARSE;
    s.storageParam2 = 0;
  }
  s.numDims = m;
  if (RtableSubtypeCodeOf(A) == RTABLE_MATRIX && m == 1) s.subtype = IsIntegerDag(DagOp(P, 2)) ? RTABLE_COLUMN : RTABLE_ROW;
  // A sparse numeric Array must count from 1, while an Array selection keeps
  // its index values as bounds: such a selection holds its elements densely.
  if (s.storage == RTABLE_SPARSE && s.subtype == RTABLE_ARRAY &&
      (s.datatypeCode != RTABLE_DAG || IsSfloatName(s.datatypeExpr))) {
    for (int k = 0; k < m; k++)
      if (bounds[2 * k] != 1) s.storage = RTABLE_RECT, s.storageParam2 = -1;
  }
  DAG R = CreateRtable(&s, nullptr, bounds, 2);
  SetRtableRingLiteralOnly(R, RtableIsLiteralOnly(A));
  CopyRtableElementsDirect(R, A, P, 0);
  return R;
}

int64_t RectRtablePosition(DAG A, const int64_t *indices, int n) {
  if (n < 1 || n != RtableNumDims(A) || !RtableIsPlainRect(A))
    return -1;
  // The plain rectangular accessor's map, with its bounds checked here.
  int64_t p = 0;
  if (RtableIsCOrder(A)) {
    for (int k = 1; k <= n; k++) {
      int64_t v = indices[k - 1], lo = RtableLowerBound(A, k);
      if (v < lo || v > RtableUpperBound(A, k)) return -1;
      p = p * RtableExtent(A, k) + (v - lo);
    }
  } else {
    for (int k = n; k >= 1; k--) {
      int64_t v = indices[k - 1], lo = RtableLowerBound(A, k);
      if (v < lo || v > RtableUpperBound(A, k)) return -1;
      p = p * RtableExtent(A, k) + (v - lo);
    }
  }
  return p;
}

DAG FetchRectRtableElement(DAG A, const int64_t *indices, int n) {
  int64_t p = RectRtablePosition(A, indices, n);
  return p < 0 ? nullptr : FetchRtablePos(A, p);
}

// ---- Normalization ----

DAG NormalizeRtableRangeIndex(DAG A, DAG R, int64_t *pair, int64_t lower, int64_t upper) {
  DAG a = DagOp(R, 1), b = DagOp(R, 2);
  bool rebuild = false;
  int64_t s = lower, e = upper;
  auto end = [&](DAG x, int64_t omitted, int64_t *out) {
    if (x == EmptyExpseq) {
      *out = omitted;
      rebuild = true;
      return;
    }
    if (!IsIntegerDag(x)) KernelException(kMsgRtableNonIntegerRanges, GetRtableSubtypeName(A, 0));
    // An end beyond 64 bits lies outside every dimension: held as the
    // farthest value of its sign, it still meets the other end's tests.
    if (!IntegerIndexValue(x, out)) *out = IsType(x, INTNEG) ? INT64_MIN : INT64_MAX;
  };
  end(a, lower, &s);
  end(b, upper, &e);
  if (lower == 1) {
    if (s < 0) s = Wrapped(s, upper), rebuild = true;
    if (e < 0) e = Wrapped(e, upper), rebuild = true;
  }
  // s - 1 is formed only when e < s, so s is above the least value.
  if (e < s && e != s - 1) KernelException(kMsgRtableInvertedRangeIn, GetRtableSubtypeName(A, 0));
  auto inside = [&](int64_t v) { return v >= lower && v <= upper; };
  if (e < s) {
    if (!inside(e) && !inside(s) && e != upper) OutOfRange(A);
  } else if (!inside(s) || !inside(e)) {
    OutOfRange(A);
  }
  if (RtableSubtypeCodeOf(A) == RTABLE_ARRAY) {
    pair[0] = s;
    pair[1] = e;
  } else {
    pair[0] = 1;
    pair[1] = e - s + 1;
  }
  if (!rebuild) return R;
  return new3(DagTypeBits(RANGE), NewInteger(s), NewInteger(e));
}

int NormalizeRtableSubscript(DAG A, DAG S, int64_t *bounds, DAG P) {
  S = AsSequence(S);
  int r = RtableNumDims(A), n = (int)DagLength(S) - 1, pairs = 0;
  bool vectorOrMatrix = RtableSubtypeCodeOf(A) != RTABLE_ARRAY;
  // A plain integer counts back from the end where a lone index would.
  bool wraps = vectorOrMatrix || AllLowerBoundsOne(A);
  for (int k = 1; k <= n; k++) {
    DAG x = DagOp(S, k);
    int64_t lo = RtableLowerBound(A, k), hi = RtableUpperBound(A, k);
    if (IsType(x, LIST)) {
      DAG elements = DagOp(x, 1);
      Word e = DagLength(elements) - 1;
      int64_t *pair = bounds + 2 * pairs++;
      pair[0] = 1;
      pair[1] = (int64_t)e;
      DAG L = newl2(e + 1, DagTypeBits(EXPSEQ));
      for (Word i = 1; i <= e; i++) {
        DAG y = DagOp(elements, i);
        int64_t v;
        if (IsIntegerDag(y)) {
          if (!IntegerIndexValue(y, &v)) OutOfRange(A);
          int64_t w = vectorOrMatrix ? Wrapped(v, hi) : v;
          if (w < lo || w > hi) OutOfRange(A);
          DagOp(L, i) = w == v ? y : NewInteger(w);
        } else if (IsType(y, RANGE)) {
          int64_t sub[2];
          DAG z = NormalizeRtableRangeIndex(A, y, sub, lo, hi);
          DagOp(L, i) = z;
          pair[1] += RtableIndexValue(DagOp(z, 2)) - RtableIndexValue(DagOp(z, 1));
        } else {
          KernelException(kMsgRtableBadIndex, GetRtableSubtypeName(A, 0));
        }
      }
      DagOp(P, k) = new2(DagTypeBits(LIST), L);
    } else if (IsType(x, RANGE)) {
      DagOp(P, k) = NormalizeRtableRangeIndex(A, x, bounds + 2 * pairs++, lo, hi);
    } else if (IsIntegerDag(x)) {
      int64_t v;
      if (!IntegerIndexValue(x, &v)) OutOfRange(A);
      int64_t w = wraps ? Wrapped(v, hi) : v;
      if (w < lo || w > hi) OutOfRange(A);
      DagOp(P, k) = w == v ? x : NewInteger(w);
    } else {
      KernelException(kMsgRtableBadIndex, GetRtableSubtypeName(A, 0));
    }
  }
  for (int k = n + 1; k <= r; k++) {
    int64_t lo = RtableLowerBound(A, k), hi = RtableUpperBound(A, k);
    DagOp(P, k) = new3(DagTypeBits(RANGE), NewInteger(lo), NewInteger(hi));
    int64_t *pair = bounds + 2 * pairs++;
    pair[0] = vectorOrMatrix ? 1 : lo;
    pair[1] = vectorOrMatrix ? hi - lo + 1 : hi;
  }
  return pairs;
}

DAG RtableNormalizeIndexBuiltin(DAG args, DAG head) {
  int64_t count = (int64_t)ArgCount(args);
  if (count != 2) RaiseArgumentCountError(head, 2, 2, count);
  DAG A = Arg(args, 1), L = Arg(args, 2);
  if (!IsType(L, LIST)) RaiseArgumentTypeError(head, 2, "l", Name("list"), L);
  DAG rtable = A;
  if (IsType(A, NAME)) rtable = EvalName(A, false, nullptr, CurrentThreadState());
  if (!IsType(rtable, RTABLE)) RaiseArgumentTypeError(head, 1, "rt", Name("rtable"), A);
  DAG S = DagOp(L, 1);
  int r = RtableNumDims(rtable);
  if ((int)DagLength(S) - 1 > r) KernelException(kMsgRtableTooManyIndices);
  DAG P = newl2((Word)r + 1, DagTypeBits(EXPSEQ));
  int64_t bounds[2 * kRtableMaxDims];
  NormalizeRtableSubscript(rtable, S, bounds, P);
  return P;
}

// ---- Places and flat positions ----

DAG FetchRtableNormalized(DAG A, DAG P) {
  int r = RtableNumDims(A);
  if (!AllLowerBoundsOne(A)) {
    P = ShallowCopyDag(P);
    for (int k = 1; k <= r; k++) {
      int64_t b = RtableLowerBound(A, k);
      if (b != 1) DagOp(P, k) = NewInteger(b + RtableIndexValue(DagOp(P, k)) - 1);
    }
  }
  return FetchThroughAccessor(A, P);
}

int64_t LocateRtableNormalized(DAG A, int64_t *V, int n, DAG *out) {
  int r = RtableNumDims(A);
  (void)n;
  for (int k = 1; k <= r; k++) {
    int64_t e = RtableExtent(A, k);
    if (V[k] < 0) V[k] = Wrapped(V[k], e);
    if (V[k] < 1 || V[k] > e) KernelException(kMsgRtableIndexOutOfBounds);
  }
  if (!RtableIsPlainRect(A)) {
    *out = PlacesSequence(V, r);
    return -1;
  }
  // Places from 1 are offsets from the lower bounds plus one.
  int64_t pos = 0;
  if (RtableIsCOrder(A)) {
    for (int k = 1; k <= r; k++) pos = pos * RtableExtent(A, k) + (V[k] - 1);
  } else {
    for (int k = r; k >= 1; k--) pos = pos * RtableExtent(A, k) + (V[k] - 1);
  }
  for (int k = 1; k <= r; k++) V[k] += RtableLowerBound(A, k) - 1;
  return pos;
}

DAG FetchRtableVirtual(DAG A, int64_t pos) {
  if (RtableIsPlainRect(A)) return FetchRtablePos(A, pos);
  int r = RtableNumDims(A);
  int64_t v = pos + 1;
  DAG places = nullptr;
  if (r == 1) {
    int64_t V[2] = {0, v};
    int64_t q = LocateRtableNormalized(A, V, 1, &places);
    if (q >= 0) return FetchRtablePos(A, q);
  } else if (r == 0) {
    if (v != 1) KernelException(kMsgRtableIndexExceedsDims);
    return FetchThroughAccessor(A, EmptyExpseq);
  } else {
    int64_t total = ComputeRtableExtent(A);
    if (v < 0 && total >= 0) v = Wrapped(v, total);
    if (v < 1) KernelException(kMsgRtableIndexOutOfBounds);
    if (total != -1 && v - 1 >= total) KernelException(kMsgRtableIndexOutOfBounds);
    places = TranslateVirtualIndex(A, v - 1, RTABLE_FORTRAN, RTABLE_RECT);
  }
  return FetchRtableNormalized(A, places);
}
