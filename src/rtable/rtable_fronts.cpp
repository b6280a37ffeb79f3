// The fronts of the rtable builtins that check their arguments before the
// rtable subsystems do the work, and rtable_size and rtable_redim, which are
// done here: rtable_redim re-indexes an rtable in place without copying.
#include "rtable/bulk/rtable_eval.h"
#include "rtable/bulk/zero_tests.h"
#include "rtable/bulk/zip.h"
#include "builtins/builtin_cases.h"
#include "builtins/builtins.h"
#include "eval/errors.h"
#include "numbers/numbers.h"
#include "rtable/rtable_bulk.h"
#include "rtable/rtable_fronts.h"
#include "rtable/rtable_messages.h"
#include "rtable/rtable_record.h"

namespace {

DAG CheckRtable(DAG head, DAG args, Word k) {
  DAG r = DagOp(args, k);
  if (!IsType(r, RTABLE)) RaiseArgumentTypeError(head, (int64_t)k, "rt", naminstall("rtable"), r);
  return r;
}

void SetBounds(DAG r, int k, int64_t lower, int64_t upper) {
  r[kRtableBoundsWord + 2 * (k - 1)] = (Word)lower;
  r[kRtableBoundsWord + 2 * (k - 1) + 1] = (Word)upper;
}

void ShiftToOne(DAG r, int k) { SetBounds(r, k, 1, RtableUpperBound(r, k) - (RtableLowerBound(r, k) - 1)); }

// The subtype of this rtable alone: the other members of the ring keep theirs.
void SetSubtype(DAG r, int code) {
  Word mask = (Word)kRtableSubtypeMask << kRtableSubtypeShift;
  SetRtableFlagsWord(r, (RtableFlags(r) & ~mask) | ((Word)code << kRtableSubtypeShift));
}

// The position maps of every storage but rectangular, empty and hashed
// sparse count from lower bounds 1, and NAG-sparse data of a hardware
// datatype keeps its entries by such indices: creation refuses other lower
// bounds there, and new bounds that move them would read and write outside
// the element data. Refused before anything is written.
void CheckNewLowerBounds(DAG r, DAG args) {
  int storage = RtableStorageCodeOf(r);
  bool sparse = IsSparseStorageCode(storage);
  if (storage == RTABLE_RECT || storage == RTABLE_EMPTY || (sparse && RtableDatatypeCodeOf(r) == RTABLE_DAG)) return;
  for (Word i = 2; i < DagLength(args); i++) {
    DAG spec = DagOp(args, i);
    DAG lower = IsType(spec, RANGE) ? DagOp(spec, 1) : spec;
    if (!IsInteger(lower) || lower == ImmediateInt(1)) continue;
    if (sparse) KernelException(kMsgRtableSparseLower);
    KernelException(kMsgRtableLowerBoundsOne, MakeRtableSubtypeExpr(RTABLE_ARRAY, false));
  }
}

DAG Redim(DAG head, DAG args) {
  Word n = DagLength(args) - 1;
  if (n < 1) RaiseArgumentCountError(head, 1, -1, (int64_t)n);
  DAG r = CheckRtable(head, args, 1);
  int d = RtableNumDims(r);
  if (d >= 1 && n < 2) RaiseArgumentCountError(head, 2, -1, (int64_t)n);
  if (RtableHasIndexingFunctions(r)) KernelException(kMsgRedimIndexingFunctions);
  if (n == 2) {
    DAG spec = DagOp(args, 2);
    if (spec == naminstall("Matrix")) {
      if (d != 2) KernelException(kMsgRedimMatrix, head);
      SetSubtype(r, RTABLE_MATRIX);
      ShiftToOne(r, 1);
      ShiftToOne(r, 2);
      return r;
    }
    if (IsType(spec, TABLEREF) && DagOp(spec, 1) == naminstall("Vector")) {
      DAG x = DagOp(spec, 2);
      bool row = DagLength(x) == 2 && DagOp(x, 1) == naminstall("row");
      bool column = DagLength(x) == 2 && DagOp(x, 1) == naminstall("column");
      if (!row && !column) KernelException(kMsgRedimConversion, head, spec);
      if (d != 1) KernelException(kMsgRedimVector, head, spec);
      SetSubtype(r, row ? RTABLE_ROW : RTABLE_COLUMN);
      ShiftToOne(r, 1);
      return r;
    }
    if (spec == naminstall("Array")) {
      SetSubtype(r, RTABLE_ARRAY);
      return r;
    }
  }
  if ((int64_t)n - 1 > d) KernelException(kMsgRedimTooMany, head, ImmediateInt(d), r);
  CheckNewLowerBounds(r, args);
  int saved = RtableSubtypeCodeOf(r);
  SetSubtype(r, RTABLE_ARRAY);
  bool allOne = true;
  for (Word i = 2; i <= n; i++) {
    int k = (int)i - 1;
    DAG spec = DagOp(args, i);
    int64_t lower = RtableLowerBound(r, k), upper = RtableUpperBound(r, k), a = 1, b = -1;
    // In 128 bits: N + (upper - lower) and b - a must not wrap around into
    // bounds that pass the test.
    __int128 extent = (__int128)upper - lower;
    int fits = 1, fitsB = 1;
    if (IsInteger(spec)) {
      a = IntegerWordValue(spec, &fits);
      __int128 end = a + extent;
      if (end > INT64_MAX || end < INT64_MIN) fits = 0;
      else b = (int64_t)end;
    } else if (IsType(spec, RANGE) && IsInteger(DagOp(spec, 1)) && IsInteger(DagOp(spec, 2))) {
      a = IntegerWordValue(DagOp(spec, 1), &fits);
      b = IntegerWordValue(DagOp(spec, 2), &fitsB);
    }
    if (!fits || !fitsB || (__int128)b - a != extent)
      KernelException(kMsgRedimExtent, ImmediateInt(k), NewIntegerOfMagnitude(extent < 0 ? -extent : extent, extent < 0));
    SetBounds(r, k, a, b);
  }
  for (int k = 1; k <= d; k++)
    if (RtableLowerBound(r, k) != 1) allOne = false;
  if (allOne) SetSubtype(r, saved);
  return r;
}

DAG Size(DAG head, DAG args) {
  Word n = DagLength(args) - 1;
  if (n != 1) RaiseArgumentCountError(head, 1, 1, (int64_t)n);
  DAG r = CheckRtable(head, args, 1);
  int d = RtableNumDims(r);
  DAG seq = newl2((Word)d + 1, DagTypeBits(EXPSEQ));
  for (int k = 1; k <= d; k++) DagOp(seq, k) = Newint(RtableExtent(r, k));
  return new2(DagTypeBits(LIST), seq);
}

// rtable_eval's one option: inplace, inplace = true or inplace = false;
// 1 for in place.
int ReadInplace(DAG head, DAG option) {
  if (IsNameText(option, "inplace")) return 1;
  if (IsType(option, EQUATION) && IsNameText(DagOp(option, 1), "inplace")) {
    if (DagOp(option, 2) == naminstall("true")) return 1;
    if (DagOp(option, 2) == naminstall("false")) return 0;
  }
  RaiseUnrecognisedOption(head, option);
}

// In place, rtable_eval writes the caller's rtable: a read-only one is
// refused before anything is written, whatever its entries.
DAG EvalEntries(DAG head, DAG args, Word n) {
  DAG r = CheckRtable(head, args, 1);
  int inplace = n == 2 ? ReadInplace(head, DagOp(args, 2)) : 0;
  if (inplace && RtableIsReadOnly(r)) KernelException(kMsgRtableReadOnly, GetRtableSubtypeName(r, 0));
  return rtable_eval(r, inplace);
}

}  // namespace

DAG RtableBuiltinFront(int code, DAG head, DAG args) {
  Word n = DagLength(args) - 1;
  switch (code) {
    case 416:  // rtable_eval
      if (n < 1 || n > 2) RaiseArgumentCountError(head, 1, 2, (int64_t)n);
      return EvalEntries(head, args, n);
    case 419:  // rtable_is_zero
      if (n != 1) RaiseArgumentCountError(head, 1, 1, (int64_t)n);
      return naminstall(rtable_is_zero(CheckRtable(head, args, 1)) ? "true" : "false");
    case 424:
      return Redim(head, args);
    case 428:
      return Size(head, args);
    case 429: {  // rtable_sort_indices
      if (n < 1 || n > 2) RaiseArgumentCountError(head, 1, 2, (int64_t)n);
      DAG r = CheckRtable(head, args, 1);
      // The entries move in place: element accesses of other threads wait
      // on the same lock.
      AddressLockRegion lock(r, CurrentThreadState());
      rtable_sort_indices(r, n == 2 ? DagOp(args, 2) : nullptr);
      return r;
    }
    default: {  // rtable_zip: its options are read by the core
      bool inplace, evalhf;
      ReadZipIndexFlags(head, &inplace, &evalhf);
      return RtableZip(args, inplace, evalhf, CurrentThreadState());
    }
  }
}
