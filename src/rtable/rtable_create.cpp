// Creation of rtables: the settings record's defaults and read-back, the
// dimensions derived from an initializer, the subtype rules, the node sized
// by storage, its ring and element data, and the initializer applied under a
// trap so that no half-built rtable survives an error.
#include <cstring>

#include "builtins/builtin_messages.h"
#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "numbers/numbers.h"
#include "rtable/rtable_initializers.h"
#include "rtable/rtable_messages.h"
#include "rtable/rtable_record.h"
#include "simplify/simplify.h"
#include "sort/sort.h"

namespace {

// Growth room of mode 3: the reserve for data of B bytes, by size class.
constexpr int64_t kReserveSmall = 1024, kReserveSmallBelow = 1024;
constexpr int64_t kReserveMedium = 32768, kReserveMediumBelow = 4096;
constexpr int64_t kReserveDoubleBelow = int64_t(8) << 20;
constexpr int64_t kReserveHalfBelow = int64_t(32) << 20;
constexpr double kReserveHalfFactor = 1.5, kReserveLargeFactor = 1.15;

DAG SubtypeExpr(const RtableSettings *s) { return MakeRtableSubtypeExpr(s->subtype, false); }

// ---- Step 1: dimensions from the initializer ----

// A transposed initializer of two dimensions exchanges them; one dimension
// stays as it is.
void TransposeDerivedBounds(const RtableSettings *s, int d, int64_t *bounds) {
  if (!s->transpose || d < 2) return;
  if (d > 2) KernelException(kMsgRtableTransposeOnly2D, InstallByType("transpose", DagTypeBits(STRING)), SubtypeExpr(s));
  std::swap(bounds[0], bounds[2]);
  std::swap(bounds[1], bounds[3]);
}

void DeriveDimensions(RtableSettings *s, DAG init, int64_t *bounds) {
  int d = 0;
  switch (IsNode(init) ? DagType(init) : INTPOS) {
    case STRING:
      d = 1;
      bounds[0] = 1;
      bounds[1] = ComputeExprLength(init);
      break;
    case LIST: {
      DAG level = init;
      while (IsType(level, LIST)) {
        if (d == kRtableMaxDims) KernelException(kMsgRtableDimensionLimit, ImmediateInt(kRtableMaxDims));
        DAG seq = DagOp(level, 1);
        int64_t n = (int64_t)DagLength(seq) - 1;
        bounds[2 * d] = 1;
        bounds[2 * d + 1] = n;
        d++;
        if (n == 0) break;
        level = DagOp(seq, 1);
      }
      if (s->subtype == RTABLE_MATRIX && d > 2) d = 2;
      if ((s->subtype == RTABLE_COLUMN || s->subtype == RTABLE_ROW) && d > 1) d = 1;
      if (s->transpose && d != 2)
        KernelException(kMsgRtableTransposeOnly2D, InstallByType("transpose", DagTypeBits(STRING)), SubtypeExpr(s));
      TransposeDerivedBounds(s, d, bounds);
      break;
    }
    case TABLE: {
      DAG ranges = DagOp(init, 2);
      if (!IsType(ranges, EXPSEQ)) KernelException(kMsgRtableNeedDims);
      d = (int)DagLength(ranges) - 1;
      bool fits = s->subtype == RTABLE_ARRAY ? d <= kRtableMaxDims : s->subtype == RTABLE_MATRIX ? d == 2 : d == 1;
      if (!fits) KernelException(kMsgRtableTableDims, SubtypeExpr(s));
      for (int k = 0; k < d; k++) {
        DAG r = DagOp(ranges, k + 1);
        bounds[2 * k] = IntegerValue(DagOp(r, 1));
        bounds[2 * k + 1] = IntegerValue(DagOp(r, 2));
      }
      // Read transposed, the table's rows become columns, as for lists and rtables.
      TransposeDerivedBounds(s, d, bounds);
      break;
    }
    case PROC: case SET:
      KernelException(kMsgRtableNeedDims);
    case RTABLE: {
      d = RtableNumDims(init);
      for (int k = 1; k <= d; k++) {
        bounds[2 * k - 2] = RtableLowerBound(init, k);
        bounds[2 * k - 1] = RtableUpperBound(init, k);
      }
      TransposeDerivedBounds(s, d, bounds);
      break;
    }
    default:
      KernelException(kMsgRtableCannotDerive, init);
  }
  s->numDims = d;
}

// ---- Step 2: the subtype rules ----

void CheckSubtype(const RtableSettings *s, const int64_t *bounds) {
  int d = s->numDims;
  switch (s->subtype) {
    case RTABLE_MATRIX:
      if (d != 2) KernelException(kMsgRtableMatrixDims);
      if (bounds[0] != 1 || bounds[2] != 1) KernelException(kMsgRtableMatrixLower);
      return;
    case RTABLE_COLUMN: case RTABLE_ROW:
      if (d != 1) KernelException(kMsgRtableVectorDims);
      if (bounds[0] != 1) KernelException(kMsgRtableVectorLower);
      return;
    case RTABLE_ARRAY:
      if (IsSparseStorageCode(s->storage) && s->datatypeCode != RTABLE_DAG) {
        if (d < 1) KernelException(kMsgRtableSparseDims);
        for (int k = 0; k < d; k++)
          if (bounds[2 * k] != 1) KernelException(kMsgRtableSparseLower);
      }
      return;
    default:
      notimpl(kMsgRtableSubtype);
  }
}

// ---- Step 11: growth room ----

int64_t ReserveBytes(int64_t b, int64_t count) {
  int64_t r;
  if (b < kReserveSmallBelow) r = kReserveSmall;
  else if (b < kReserveMediumBelow) r = kReserveMedium;
  else if (b < kReserveDoubleBelow) r = 2 * b;
  else {
    double x = (double)b * (b < kReserveHalfBelow ? kReserveHalfFactor : kReserveLargeFactor);
    r = x >= 9.2e18 ? b : (int64_t)x;
  }
  return r < count ? b : r;
}

}  // namespace

void InitRtableSettings(RtableSettings *s) {
  s->datatypeCode = RTABLE_DAG;
  s->datatypeExpr = naminstall("anything");
  s->subtype = RTABLE_ARRAY;
  s->storage = RTABLE_RECT;
  s->storageParam1 = -1;
  s->storageParam2 = -1;
  s->order = RTABLE_FORTRAN;
  s->readOnly = 0;
  s->externalData = 0;
  s->numDims = -1;
  s->indexFunctions = EmptyExpseq;
  s->attributes = EmptyExpseq;
  s->transpose = 0;
  s->fill = ImmediateInt(0);
}

void GetRtableSettings(RtableSettings *s, DAG r, int withStorage) {
  s->datatypeCode = RtableDatatypeCodeOf(r);
  s->datatypeExpr = RtableDatatypeExpr(r);
  s->subtype = RtableSubtypeCodeOf(r);
  s->order = RtableOrderCodeOf(r);
  s->attributes = RtableAttributes(r);
  if (withStorage) {
    s->storage = RtableStorageCodeOf(r);
    bool trailing = IsSparseStorageCode(s->storage) || s->storage == RTABLE_BAND;
    s->storageParam1 = trailing ? RtableTrailingWord(r, 2) : -1;
    s->storageParam2 = trailing ? RtableTrailingWord(r, 1) : -1;
    s->readOnly = RtableIsReadOnly(r);
    s->externalData = RtableHasExternalData(r);
    s->numDims = RtableNumDims(r);
    DAG seq = RtableIndexingSeq(r);
    Word n = DagLength(seq);
    if (n <= 2) {
      s->indexFunctions = EmptyExpseq;
    } else {
      DAG f = newl2(n - 1, DagTypeBits(EXPSEQ));
      for (Word i = 1; i + 1 < n; i++) DagOp(f, i) = DagOp(seq, i);
      s->indexFunctions = f;
    }
  } else {
    s->storage = RTABLE_RECT;
    s->storageParam1 = s->storageParam2 = -1;
    s->readOnly = s->externalData = 0;
  }
  s->transpose = 0;
  s->fill = ImmediateInt(0);
}

int64_t ComputeRtableStorageSize(const int64_t *bounds, int dims, int storage, int64_t p1, int64_t p2) {
  auto rectangular = [&](bool raise, bool *overflow) {
    int64_t product = 1;
    *overflow = false;
    for (int k = 0; k < dims; k++) {
      int64_t e;
      if (__builtin_sub_overflow(bounds[2 * k + 1], bounds[2 * k], &e) || __builtin_add_overflow(e, 1, &e) ||
          __builtin_mul_overflow(product, e, &product) || product < 0) {
        if (raise) KernelException(kMsgRtableDimensionsTooLarge);
        *overflow = true;
        return int64_t(0);
      }
    }
    return product;
  };
  bool overflow;
  switch (storage) {
    case RTABLE_EMPTY:
      return 0;
    case RTABLE_DIAG: {
      if (dims == 0) return 0;
      int64_t minUpper = bounds[1], maxLower = bounds[0];
      for (int k = 1; k < dims; k++) {
        minUpper = std::min(minUpper, bounds[2 * k + 1]);
        maxLower = std::max(maxLower, bounds[2 * k]);
      }
      return std::max<int64_t>(0, minUpper - maxLower + 1);
    }
    case RTABLE_RECT:
      return rectangular(true, &overflow);
    case RTABLE_SCALAR:
      return 1;
    case RTABLE_SPARSE: case RTABLE_SPARSE_SECOND: {
      if (p1 <= 0) return 0;
      int64_t product = rectangular(false, &overflow);
      return overflow ? p1 : std::min(p1, product);
    }
    case RTABLE_BAND: case RTABLE_UPPTRI: case RTABLE_UPPTRIMINUS: case RTABLE_UPPTRIPLUS:
    case RTABLE_LOWTRI: case RTABLE_LOWTRIMINUS: case RTABLE_LOWTRIPLUS:
      break;
    default:
      notimpl(kMsgRtableUnknownStorage);
  }
  if (dims != 2) KernelException(kMsgRtableNeedsTwoDims);
  // Exact in 128 bits: the products of two 64-bit extents fit.
  __int128 m = (__int128)bounds[1] - bounds[0] + 1, c = (__int128)bounds[3] - bounds[2] + 1, r = 0;
  switch (storage) {
    case RTABLE_BAND: r = ((__int128)p1 + p2 + 1) * (m > c ? m : c); break;
    case RTABLE_UPPTRI: r = c < m ? c * (c + 1) / 2 : m * (2 * c - m + 1) / 2; break;
    case RTABLE_UPPTRIMINUS: r = c < m ? c * (c - 1) / 2 : m * (2 * c - m - 1) / 2; break;
    case RTABLE_UPPTRIPLUS:
      r = (m == 0 || c == 0) ? 0 : c < m ? (c + 1) * (c + 2) / 2 - 1 : m * (2 * c - m + 3) / 2 - 1;
      break;
    case RTABLE_LOWTRI: r = m < c ? m * (m + 1) / 2 : c * (2 * m - c + 1) / 2; break;
    case RTABLE_LOWTRIMINUS: r = m < c ? m * (m - 1) / 2 : c * (2 * m - c - 1) / 2; break;
    case RTABLE_LOWTRIPLUS:
      r = (m == 0 || c == 0) ? 0 : m < c ? (m + 1) * (m + 2) / 2 - 1 : c * (2 * m - c + 3) / 2 - 1;
      break;
  }
  if (r > INT64_MAX || r < 0) KernelException(kMsgRtableDimensionsTooLarge);
  return (int64_t)r;
}

void SetRtableFillAttribute(DAG r, DAG fill) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG fillName = naminstall("_fill");
  DAG e = new3(DagTypeBits(EQUATION), fillName, fill);
  DAG a = RtableAttributes(r);
  auto isFill = [&](DAG x) { return IsType(x, EQUATION) && DagOp(x, 1) == fillName; };
  DAG result;
  if (a == nullptr || (IsType(a, EXPSEQ) && DagLength(a) == 1) || isFill(a)) {
    result = e;
  } else if (IsType(a, EXPSEQ)) {
    Word n = DagLength(a), at = 0;
    for (Word i = 1; i < n && at == 0; i++)
      if (isFill(DagOp(a, i))) at = i;
    DAG seq = newl2(at ? n : n + 1, DagTypeBits(EXPSEQ));
    for (Word i = 1; i < n; i++) DagOp(seq, i) = DagOp(a, i);
    DagOp(seq, at ? at : n) = e;
    result = seq;
  } else {
    result = new3(DagTypeBits(EXPSEQ), e, a);
  }
  DagOp(r, kRtableAttributesWord) = Simplify(result, 1, state);
}

DAG CreateRtable(RtableSettings *s, DAG init, int64_t *bounds, int mode) {
  _ThreadLocalData *state = CurrentThreadState();
  // Records also come from outside code (the kernel vector, the KRF wire):
  // a code beyond its field in the flags word would spill into the next one.
  if ((uint32_t)s->datatypeCode > (uint32_t)kRtableMaxDatatypeCode) KernelException(kMsgInvalidDatatypeCode);
  if ((uint32_t)s->storage > (uint32_t)kRtableMaxStorageCode) KernelException(kMsgInvalidStorageCode);
  if ((uint32_t)s->subtype > (uint32_t)RTABLE_ROW) KernelException(kMsgInvalidSubtypeCode);
  // 1.
  if (s->numDims == 0 && init != nullptr) DeriveDimensions(s, init, bounds);
  if (s->numDims < 0 || s->numDims > kRtableMaxDims)
    KernelException(kMsgRtableDimensionLimit, ImmediateInt(kRtableMaxDims));
  int d = s->numDims;
  // 2-4.
  CheckSubtype(s, bounds);
  // Every later use of a dimension takes its extent upper - lower + 1 as a
  // 64-bit integer (positions, walks, sizes, growth), whatever the storage.
  for (int k = 0; k < d; k++) {
    int64_t e;
    if (__builtin_sub_overflow(bounds[2 * k + 1], bounds[2 * k], &e) || __builtin_add_overflow(e, 1, &e))
      KernelException(kMsgRtableDimensionsTooLarge);
  }
  if (IsType(s->indexFunctions, EXPSEQ) && DagLength(s->indexFunctions) > 1) CheckRtableIndexingFunctions(s, bounds);
  if (s->transpose && d != 2) {
    if (s->subtype == RTABLE_ARRAY)
      KernelException(kMsgRtableTransposeArray, InstallByType("transpose", DagTypeBits(STRING)));
    if (s->subtype == RTABLE_ROW) s->subtype = RTABLE_COLUMN;
    else if (s->subtype == RTABLE_COLUMN) s->subtype = RTABLE_ROW;
    s->transpose = 0;
  }
  // 5.
  int64_t count;
  int storage = s->storage;
  if (storage == RTABLE_RECT || storage == RTABLE_EMPTY) {
    count = ComputeRtableStorageSize(bounds, d, storage, s->storageParam1, s->storageParam2);
  } else if (IsSparseStorageCode(storage)) {
    count = ComputeRtableStorageSize(bounds, d, storage, s->storageParam1, s->storageParam2);
  } else {
    for (int k = 0; k < d; k++)
      if (bounds[2 * k] != 1) KernelException(kMsgRtableLowerBoundsOne, SubtypeExpr(s));
    if (storage == RTABLE_BAND) {
      if (d != 2) KernelException(kMsgRtableBand2D, SubtypeExpr(s));
      int64_t rows = bounds[1] - bounds[0] + 1, cols = bounds[3] - bounds[2] + 1;
      s->storageParam1 = std::max<int64_t>(0, std::min(s->storageParam1, rows - 1));
      s->storageParam2 = std::max<int64_t>(0, std::min(s->storageParam2, cols - 1));
    }
    count = ComputeRtableStorageSize(bounds, d, storage, s->storageParam1, s->storageParam2);
  }
  bool sfloat = IsSfloatName(s->datatypeExpr);
  Word length = RtableNodeLength(d, storage, s->datatypeCode, sfloat);
  DAG r = newl2(length, DagTypeBits(RTABLE));
  // 6.
  for (int i = 0; i < 2 * d; i++) r[kRtableBoundsWord + i] = (Word)bounds[i];
  DagOp(r, kRtableAttributesWord) = s->attributes;
  DagOp(r, kRtableDatatypeWord) = s->datatypeExpr;
  DagOp(r, kRtableIndexingWord) = new2(DagTypeBits(EXPSEQ), r);
  if (storage == RTABLE_BAND) {
    r[length - 2] = (Word)s->storageParam1;
    r[length - 1] = (Word)s->storageParam2;
  } else if (IsSparseStorageCode(storage)) {
    r[length - 1] = (Word)s->storageParam2;
  }
  // 7.
  if (s->fill == nullptr) s->fill = ImmediateInt(0);
  if (s->datatypeCode == RTABLE_INTEGER8 && IsType(s->fill, STRING) && ComputeExprLength(s->fill) < 2)
    s->fill = ImmediateInt((int8_t)DagText(s->fill)[0]);
  // anything and sfloat hold 0: the common cases need no type test.
  if (s->datatypeCode == RTABLE_DAG && s->datatypeExpr != naminstall("anything") && !IsSfloatName(s->datatypeExpr) &&
      !CheckRtableDatatypeValue(s->datatypeExpr, RTABLE_DAG, ImmediateInt(0)))
    SetRtableFillAttribute(r, s->fill);
  // 8-9.
  bool external = mode == 1 && s->externalData;
  bool literal = !s->externalData && (IsImmediate(s->fill) || (IsNode(s->fill) && DagType(s->fill) <= STRING));
  Word flags = (Word)d | ((Word)storage << kRtableStorageShift) | ((Word)s->subtype << kRtableSubtypeShift) |
               ((Word)s->datatypeCode << kRtableDatatypeShift) | (s->order == RTABLE_C ? kRtableCOrderBit : 0) |
               (external ? kRtableExternalDataBit : 0) | (literal ? kRtableLiteralOnlyBit : 0);
  SetRtableFlagsWord(r, flags);
  r[kRtableSizeWord] = (Word)count;
  if (d <= kRtableMaxGrowableDims) r[kRtableCapacityWord] = (Word)count;
  // 10.
  BuildRtableChain(r, s->indexFunctions);
  // 11.
  if (mode == 1) {
    SetRtableRingData(r, nullptr);
    if (s->readOnly) SetRtableRingReadOnly(r);
    return r;
  }
  // Expression words are written in full whatever the initializer (by the
  // fill, or cleared in mode 2): a block of them that the machine cannot hold
  // is refused before it is even mapped.
  bool expressions = s->datatypeCode == RTABLE_DAG || s->datatypeCode == RTABLE_CXDAG;
  if (mode == 3 && d <= kRtableMaxGrowableDims && storage == RTABLE_RECT) {
    int64_t b = GetRtableDataBytes(r);
    int64_t elementSize = GetRtableElementSize(s->datatypeCode);
    int64_t capacity = ReserveBytes(b, count) / elementSize;
    if (expressions) CheckRtableBlockFitsMachine(capacity * elementSize);
    void *block = AllocRtableBlock(capacity * elementSize);
    SetRtableRingData(r, block);
    SetRtableRingWord(r, kRtableCapacityWord, (Word)capacity);
  } else {
    if (expressions && !IsSparseStorageCode(storage)) CheckRtableBlockFitsMachine(GetRtableDataBytes(r));
    if (d <= kRtableMaxGrowableDims) SetRtableRingWord(r, kRtableCapacityWord, 0);
    AllocateRtableData(r);
  }
  // 12.
  try {
    ApplyRtableInitializer(r, s, init, bounds, mode);
  } catch (const KernelJump &jump) {
    if (jump.code == kJumpError && state->ErrorKind == kErrorOrdinary) {
      ErrorNameValues names = SaveErrorNames(state);
      if (names.lastexception != nullptr) {
        // The error text names the rtable, not the half-built node.
        DAG rtableName = naminstall("rtable");
        int members = 0;
        DAG m = r;
        do {
          members++;
          m = RtableRingLink(m);
        } while (m != r);
        DAG eqs = newl2((Word)members + 1, DagTypeBits(EXPSEQ));
        m = r;
        for (int i = 1; i <= members; i++, m = RtableRingLink(m))
          DagOp(eqs, (Word)i) = new3(DagTypeBits(EQUATION), m, rtableName);
        DAG e = SubstituteWalk(eqs, 1, names.lastexception, state);
        names.lastexception = e;
        if (IsType(e, EXPSEQ) && DagLength(e) > 1) {
          Word n = DagLength(e);
          DAG rest = newl2(n - 1, DagTypeBits(EXPSEQ));
          for (Word i = 2; i < n; i++) DagOp(rest, i - 1) = DagOp(e, i);
          names.lasterror = Simplify(rest, 1, state);
        }
        RestoreErrorNames(names, state);
      }
      // A user indexing function was handed the rtable and may have kept
      // it: such a ring is left to the collector.
      if (!HasUserIndexingFunction(r)) {
        DisposeRtableData(r);
        dispose(r, DagLength(r), state);
      }
    }
    throw;
  }
  // 13.
  if (s->readOnly) SetRtableRingReadOnly(r);
  return r;
}

namespace {

void BoundsOf(DAG r, int64_t *bounds) {
  for (int k = 1; k <= RtableNumDims(r); k++) {
    bounds[2 * k - 2] = RtableLowerBound(r, k);
    bounds[2 * k - 1] = RtableUpperBound(r, k);
  }
}

}  // namespace

// A rectangular rtable of a datatype code (its expression `anything`, as the
// constructor leaves it), subtype and order with the given bounds, cleared.
DAG NewRectangularRtable(int datatype, int subtype, bool cOrder, int d, const int64_t *bounds) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.datatypeCode = datatype;
  s.subtype = subtype;
  s.order = cOrder ? RTABLE_C : RTABLE_FORTRAN;
  s.numDims = d;
  int64_t b[2 * kRtableMaxDims];
  for (int i = 0; i < 2 * d; i++) b[i] = bounds[i];
  // A hardware datatype keeps its zero as the fill: the block is handed out cleared.
  if (datatype == RTABLE_FLOAT64 || datatype == RTABLE_COMPLEX) s.fill = HardFloatZero;
  return CreateRtable(&s, nullptr, b, 0);
}

// An rtable of the settings with the bounds of boundsSource (the initializer
// when null), made from the initializer in the given creation mode.
DAG CreateRtableLike(RtableSettings *s, DAG initializer, DAG boundsSource, int mode) {
  if (boundsSource == nullptr) boundsSource = initializer;
  if (!IsType(boundsSource, RTABLE)) KernelException(kMsgRtableExpected);
  int64_t bounds[2 * kRtableMaxDims];
  BoundsOf(boundsSource, bounds);
  s->numDims = RtableNumDims(boundsSource);
  return CreateRtable(s, initializer, bounds, mode);
}
