// The alias ring of an rtable: one RTABLE node per layer of indexing
// functions, all sharing the same words but word 3, whose last element links
// to the next member. Every shared word is written here, for every member.
#include "eval/errors.h"
#include "rtable/rtable_record.h"

namespace {

// Walks the ring from r until it is back at r. A member whose word 3 is not
// yet a sequence (a node being built) ends the walk rather than being followed.
template <class F>
void ForEachRingMember(DAG r, F &&visit) {
  DAG m = r;
  do {
    visit(m);
    DAG seq = RtableIndexingSeq(m);
    if (!IsType(seq, EXPSEQ) || DagLength(seq) < 2) return;
    m = RtableRingLink(m);
  } while (IsType(m, RTABLE) && m != r);
}

DAG NewMemberLike(DAG r) {
  Word n = DagLength(r);
  DAG m = newl2(n, DagTypeBits(RTABLE));
  for (Word i = 1; i < n; i++) m[i] = r[i];
  return m;
}

void SetFlagField(DAG r, Word mask, Word bits) {
  ForEachRingMember(r, [&](DAG m) { SetRtableFlagsWord(m, (RtableFlags(m) & ~mask) | (bits & mask)); });
}

}  // namespace

void BuildRtableChain(DAG rtable, DAG functions) {
  Word n = IsType(functions, EXPSEQ) ? DagLength(functions) - 1 : 0;
  // A sequence taken from another rtable's word 3 still ends with its link.
  if (n >= 1 && IsType(DagOp(functions, n), RTABLE)) n--;
  DAG current = rtable;
  for (Word k = 1; k <= n; k++) {
    Word count = n - k + 1;
    DAG seq = newl2(count + 2, DagTypeBits(EXPSEQ));
    for (Word i = 0; i < count; i++) DagOp(seq, i + 1) = DagOp(functions, k + i);
    DagOp(seq, count + 1) = rtable;  // a valid link until the next member exists
    DagOp(current, kRtableIndexingWord) = seq;
    DAG next = NewMemberLike(current);
    DagOp(seq, count + 1) = next;
    current = next;
  }
  DagOp(current, kRtableIndexingWord) = new2(DagTypeBits(EXPSEQ), rtable);
}

void SetRtableRingWord(DAG rtable, Word index, Word value) {
  ForEachRingMember(rtable, [&](DAG m) { m[index] = value; });
}
void SetRtableRingData(DAG rtable, void *address) { SetRtableRingWord(rtable, kRtableDataWord, (Word)address); }
void SetRtableRingCount(DAG rtable, int64_t n) { SetRtableRingWord(rtable, kRtableSizeWord, (Word)n); }

void CopyRtableRingBounds(DAG rtable, const int64_t *pairs) {
  ForEachRingMember(rtable, [&](DAG m) {
    int d = RtableNumDims(m);
    for (int i = 0; i < 2 * d; i++) m[kRtableBoundsWord + i] = (Word)pairs[i];
  });
}

void SetRtableRingDims(DAG rtable, int d) { SetFlagField(rtable, kRtableDimsMask, (Word)d); }
void SetRtableRingPendingEval(DAG rtable, bool on) {
  SetFlagField(rtable, kRtablePendingEvalBit, on ? kRtablePendingEvalBit : 0);
}
void SetRtableRingLiteralOnly(DAG rtable, bool on) {
  SetFlagField(rtable, kRtableLiteralOnlyBit, on ? kRtableLiteralOnlyBit : 0);
}
void SetRtableRingExternalData(DAG rtable, bool on) {
  SetFlagField(rtable, kRtableExternalDataBit, on ? kRtableExternalDataBit : 0);
}
void SetRtableRingReadOnly(DAG rtable) { SetFlagField(rtable, kRtableReadOnlyBit, kRtableReadOnlyBit); }
void SetRtableRingDatatype(DAG rtable, int code) {
  SetFlagField(rtable, kRtableDatatypeMask << kRtableDatatypeShift, (Word)code << kRtableDatatypeShift);
}
void SetRtableRingSubtype(DAG rtable, int code) {
  SetFlagField(rtable, kRtableSubtypeMask << kRtableSubtypeShift, (Word)code << kRtableSubtypeShift);
}

DAG CopyRtableRecord(DAG rtable, bool keepFunctions) {
  DAG copy = NewMemberLike(rtable);
  SetRtableFlagsWord(copy, RtableFlags(copy) & ~kRtableExternalDataBit);
  BuildRtableChain(copy, keepFunctions && RtableHasIndexingFunctions(rtable) ? RtableIndexingSeq(rtable) : EmptyExpseq);
  return copy;
}

bool CompareRtableIndexFunctions(DAG a, DAG b) {
  DAG sa = RtableIndexingSeq(a), sb = RtableIndexingSeq(b);
  Word n = DagLength(sa);
  if (n != DagLength(sb)) return false;
  for (Word i = 1; i + 1 < n; i++)
    if (DagOp(sa, i) != DagOp(sb, i)) return false;
  return true;
}

int64_t ComputeRtableExtent(DAG rtable) {
  int64_t product = 1;
  for (int k = 1; k <= RtableNumDims(rtable); k++) {
    int64_t extent;
    if (__builtin_sub_overflow(RtableUpperBound(rtable, k), RtableLowerBound(rtable, k), &extent) ||
        __builtin_add_overflow(extent, 1, &extent) || __builtin_mul_overflow(product, extent, &product))
      return -1;
  }
  return product < 0 ? -1 : product;
}

DAG GetRtableSubtypeName(DAG rtable, int plural) {
  static const char *const singular[] = {"Array", "Matrix", "Vector", "Vector"};
  static const char *const plurals[] = {"Arrays", "Matrices", "Vectors", "Vectors"};
  int subtype = IsType(rtable, RTABLE) ? RtableSubtypeCodeOf(rtable) : RTABLE_ARRAY;
  return naminstall(plural ? plurals[subtype] : singular[subtype]);
}
