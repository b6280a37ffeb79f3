// The rtable services of the hardware arrays in their least form, until the
// rtable model exists: the only rtables there are hold doubles (float[8] or
// complex[8], rectangular, no indexing function), and these bodies serve
// those; any other rtable is reported as not available yet.
#include <cstring>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "rtable/rtable.h"
#include "simplify/simplify.h"

namespace {

[[noreturn]] void NotYet(const char *what) { KernelException("%1 is not available yet", naminstall(what)); }

// The element block: a BINARY whose first word stays 0, the doubles after it.
constexpr Word kBlockDataOffset = 2;

int64_t ElementDoubles(Word datatype) { return datatype == kRtableDatatypeComplex8 ? 2 : 1; }

void RequireHardwareStorage(DAG r, const char *what) {
  if (!IsPlainFloatRtable(r)) NotYet(what);
}

DAG DatatypeExpression(Word datatype) {
  return new3(DagTypeBits(TABLEREF), naminstall(datatype == kRtableDatatypeComplex8 ? "complex" : "float"),
              new2(DagTypeBits(EXPSEQ), ImmediateInt(8)));
}

// The storage position of the element whose zero-based offsets from the lower
// bounds are in offsets.
int64_t StoragePosition(DAG r, const int64_t *offsets) {
  int d = RtableDimensions(r);
  int64_t p = 0;
  if (RtableIsCOrder(r)) {
    for (int k = 1; k <= d; k++) p = p * (RtableUpper(r, k) - RtableLower(r, k) + 1) + offsets[k - 1];
  } else {
    for (int k = d; k >= 1; k--) p = p * (RtableUpper(r, k) - RtableLower(r, k) + 1) + offsets[k - 1];
  }
  return p;
}

// Steps the offsets to the next element in C order; false after the last.
bool NextOffsets(DAG r, int64_t *offsets) {
  for (int k = RtableDimensions(r); k >= 1; k--) {
    if (++offsets[k - 1] <= RtableUpper(r, k) - RtableLower(r, k)) return true;
    offsets[k - 1] = 0;
  }
  return false;
}

// Copies every element of source into destination (equal bounds), by index,
// converting float[8] to complex[8].
void CopyElements(DAG destination, DAG source) {
  int64_t count = RtableStoredCount(destination);
  if (count <= 0) return;
  int64_t offsets[64] = {0};
  const double *from = RtableDoubles(source);
  double *to = RtableDoubles(destination);
  bool fromComplex = RtableDatatypeOf(source) == kRtableDatatypeComplex8;
  bool toComplex = RtableDatatypeOf(destination) == kRtableDatatypeComplex8;
  do {
    int64_t s = StoragePosition(source, offsets), t = StoragePosition(destination, offsets);
    double re = fromComplex ? from[2 * s] : from[s], im = fromComplex ? from[2 * s + 1] : 0.0;
    if (toComplex) {
      to[2 * t] = re;
      to[2 * t + 1] = im;
    } else {
      to[t] = re;
    }
  } while (NextOffsets(destination, offsets));
}

}  // namespace

bool IsPlainFloatRtable(DAG r) {
  if (!IsType(r, RTABLE)) return false;
  Word datatype = RtableDatatypeOf(r);
  return (datatype == kRtableDatatypeFloat8 || datatype == kRtableDatatypeComplex8) &&
         RtableStorageOf(r) == kRtableStorageRectangular && !RtableHasIndexingFunction(r);
}

bool EqualRtableBounds(DAG a, DAG b) {
  int d = RtableDimensions(a);
  if (d != RtableDimensions(b)) return false;
  for (int k = 1; k <= d; k++)
    if (RtableLower(a, k) != RtableLower(b, k) || RtableUpper(a, k) != RtableUpper(b, k))
      return false;
  return true;
}

void *AllocRtableDataWithFlags(DAG r, int64_t count) {
  Word datatype = RtableDatatypeOf(r);
  if (datatype != kRtableDatatypeFloat8 && datatype != kRtableDatatypeComplex8) NotYet("rtable storage");
  Word doubles = (Word)(count > 0 ? count : 0) * (Word)ElementDoubles(datatype);
  DAG block = newl2(doubles + kBlockDataOffset, DagTypeBits(BINARY));
  block[1] = 0;
  void *data = block + kBlockDataOffset;
  r[kRtableDataWord] = (Word)data;
  return data;
}

DAG CopyRtableRecord(DAG r, int flag) {
  DAG copy = ShallowCopyDag(r);
  if (flag == 1) {
    DagOp(copy, kRtableIndexingWord) = ShallowCopyDag(DagOp(r, kRtableIndexingWord));
    DagOp(copy, kRtableAttributesWord) = ShallowCopyDag(DagOp(r, kRtableAttributesWord));
  }
  return copy;
}

void SetRtableRingDatatype(DAG r, Word code) {
  // No rtable has an alias ring yet: the ring is the rtable alone.
  Word mask = Word(31) << kRtableDatatypeShift;
  SetRtableFlagBits(r, (RtableFlagBits(r) & ~mask) | (code << kRtableDatatypeShift));
}

DAG CloneRtableLayout(DAG a, int copyData) {
  RequireHardwareStorage(a, "rtable copies");
  DAG r = ShallowCopyDag(a);
  int64_t count = RtableStoredCount(a);
  void *data = AllocRtableDataWithFlags(r, count);
  if (copyData == 1 && count > 0)
    memcpy(data, RtableDoubles(a), (size_t)count * (size_t)ElementDoubles(RtableDatatypeOf(a)) * sizeof(double));
  return r;
}

DAG CreateComplexRtableLike(DAG source) {
  RequireHardwareStorage(source, "complex rtable copies");
  DAG r = ShallowCopyDag(source);
  SetRtableRingDatatype(r, kRtableDatatypeComplex8);
  DagOp(r, kRtableDatatypeWord) = DatatypeExpression(kRtableDatatypeComplex8);
  AllocRtableDataWithFlags(r, RtableStoredCount(source));
  CopyElements(r, source);
  return r;
}

void CopyRtableData(DAG destination, DAG source, int, int) {
  RequireHardwareStorage(destination, "rtable copies");
  RequireHardwareStorage(source, "rtable copies");
  CopyElements(destination, source);
}

void InitRtableSettings(RtableSettings *s) {
  s->datatype = kRtableDatatypeAnything;
  s->subtype = kRtableSubtypeArray;
  s->storage = kRtableStorageRectangular;
  s->cOrder = false;
  s->readOnly = false;
  s->dimensions = 0;
  s->datatypeExpression = EmptyExpseq;
  s->indexing = EmptyExpseq;
  s->attributes = EmptyExpseq;
  s->fill = ImmediateInt(0);
}

void GetRtableSettings(RtableSettings *s, DAG r, int) {
  InitRtableSettings(s);
  s->datatype = RtableDatatypeOf(r);
  s->subtype = RtableSubtypeField(r);
  s->storage = RtableStorageOf(r);
  s->cOrder = RtableIsCOrder(r);
  s->readOnly = RtableIsReadOnly(r);
  s->dimensions = RtableDimensions(r);
  s->datatypeExpression = DagOp(r, kRtableDatatypeWord);
  s->indexing = DagOp(r, kRtableIndexingWord);
  s->attributes = DagOp(r, kRtableAttributesWord);
}

DAG CreateRtable(const RtableSettings *s, DAG initializer, DAG boundsSource, int) {
  if (s->datatype != kRtableDatatypeFloat8 && s->datatype != kRtableDatatypeComplex8) NotYet("rtable");
  if (s->storage != kRtableStorageRectangular || DagLength(s->indexing) > 2) NotYet("rtable");
  if (boundsSource == nullptr) boundsSource = initializer;
  if (boundsSource == nullptr || (initializer != nullptr && !IsPlainFloatRtable(initializer))) NotYet("rtable");
  int d = RtableDimensions(boundsSource);
  Word words = 2 * (Word)(d > 4 ? d : 4) + kRtableBoundsWord;
  DAG r = newl2(words, DagTypeBits(RTABLE));
  r[kRtableDataWord] = 0;
  DagOp(r, kRtableDatatypeWord) = IsType(s->datatypeExpression, EXPSEQ) && DagLength(s->datatypeExpression) == 1 &&
                                          s->datatype == RtableDatatypeOf(boundsSource)
                                      ? DagOp(boundsSource, kRtableDatatypeWord)
                                      : DatatypeExpression(s->datatype);
  DagOp(r, kRtableIndexingWord) = EmptyExpseq;
  DagOp(r, kRtableAttributesWord) = s->attributes;
  Word flags = (Word)d | (s->readOnly ? kRtableReadOnlyBit : 0) | (s->cOrder ? kRtableCOrderBit : 0) |
               (s->storage << kRtableStorageShift) | (s->subtype << kRtableSubtypeShift) |
               (s->datatype << kRtableDatatypeShift);
  SetRtableFlagBits(r, flags);
  DagOp(r, kRtableCountWord) = DagOp(boundsSource, kRtableCountWord);
  for (Word i = kRtableBoundsWord; i < words; i++)
    DagOp(r, i) = i < kRtableBoundsWord + 2 * (Word)d ? DagOp(boundsSource, i) : ImmediateInt(0);
  double *data = static_cast<double *>(AllocRtableDataWithFlags(r, RtableStoredCount(r)));
  if (initializer != nullptr) {
    CopyElements(r, initializer);
  } else {
    double fill = IsType(s->fill, HFLOAT) ? HFloatValue(s->fill) : 0.0;
    int64_t n = RtableStoredCount(r) * ElementDoubles(s->datatype);
    for (int64_t i = 0; i < n; i++) data[i] = s->datatype == kRtableDatatypeComplex8 && (i & 1) ? 0.0 : fill;
  }
  return r;
}

int MapRtableEntries(DAG, DAG, RtableEntryCallback, void *) { NotYet("rtable element walks"); }

void CopyRtableIntoTable(DAG table, DAG r) {
  RequireHardwareStorage(r, "rtable copies");
  DAG entries = DagOp(table, 3);
  int64_t count = RtableStoredCount(r);
  if (count <= 0 || !IsType(entries, HASHTAB)) return;
  int d = RtableDimensions(r);
  int64_t offsets[64] = {0};
  const double *data = RtableDoubles(r);
  bool complex = RtableDatatypeOf(r) == kRtableDatatypeComplex8;
  _ThreadLocalData *state = CurrentThreadState();
  do {
    int64_t p = StoragePosition(r, offsets);
    DAG key;
    if (d == 1) {
      key = Newint(RtableLower(r, 1) + offsets[0]);
    } else {
      key = newl2((Word)d + 1, DagTypeBits(EXPSEQ));
      for (int k = 1; k <= d; k++) DagOp(key, k) = Newint(RtableLower(r, k) + offsets[k - 1]);
      key = Simplify(key, 1, state);
    }
    DAG value = complex ? new3(DagTypeBits(COMPLEX), NewHFloat(data[2 * p]), NewHFloat(data[2 * p + 1]))
                        : NewHFloat(data[p]);
    AddressLockRegion lock(entries, state);
    TableReplace(entries, (Word)key, (Word)value);
  } while (NextOffsets(r, offsets));
}
