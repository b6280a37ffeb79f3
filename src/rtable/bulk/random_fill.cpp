// Random initializers. Every draw is made in a fixed order (parse, count,
// positions dimension by dimension, values last entry to first), so a seeded
// generator reproduces the same rtable.
#include "rtable/bulk/random_fill.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "hfloat/hfloat.h"
#include "numbers/numbers.h"
#include "rtable/bulk/element_ops.h"
#include "rtable/bulk/element_support.h"
#include "rtable/bulk/index_walkers.h"
#include "rtable/bulk/nag_sparse.h"
#include "rtable/rtable_messages.h"
#include "rtable/rtable_record.h"
#include "rtable/sparse_storage.h"
#include "simplify/simplify.h"

using element_ops::ElementType;

namespace {

constexpr uint64_t kInt31Max = (uint64_t(1) << 31) - 1;
constexpr uint64_t kInt63Max = (uint64_t(1) << 63) - 1;
// Sparse rtables at least this dense are walked position by position.
constexpr double kFullWalkDensity = 0.75;
// The binomial count uses the normal approximation above these.
constexpr double kNormalMinMean = 15.0, kNormalMinPositions = 100.0;

bool RejectedByDensity(double density, _ThreadLocalData *state) {
  return density != 1.0 && !(NextRandomDouble(state) <= density);
}

// low + (g mod range), wrapping in 64 bits; a range of 0 is all 2^64 values.
int64_t Ranged(uint64_t g, const IntegerRandomRange *r) {
  uint64_t offset = r->range == 0 ? g : g % r->range;
  return (int64_t)(offset + (uint64_t)r->low);
}

template <bool Wide, bool Density>
int StoreRandomInteger(void *range, DAG rtable, DAG indices, RtableStoreSeqAccessor store) {
  _ThreadLocalData *state = CurrentThreadState();
  auto *r = static_cast<const IntegerRandomRange *>(range);
  if (Density && r != nullptr && RejectedByDensity(r->density, state)) return 1;
  uint64_t g = Wide ? NextRandom63(state) : NextRandom31(state);
  int64_t v = r != nullptr ? Ranged(g, r) : (int64_t)g;
  store(rtable, indices, Wide ? NewInteger(v) : Newint(v));
  return 1;
}

template <bool Density>
int StoreRandomSoftwareFloat(void *range, DAG rtable, DAG indices, RtableStoreSeqAccessor store) {
  _ThreadLocalData *state = CurrentThreadState();
  auto *r = static_cast<const FloatRandomRange *>(range);
  if (Density && r != nullptr && RejectedByDensity(r->density, state)) return 1;
  double x = NextRandomDouble(state);
  if (r != nullptr) x = x * r->width + r->low;
  store(rtable, indices, Simplify(HardwareToSoftwareFloat(x), 1, state));
  return 1;
}

// ---- Parsing ----

struct RandomArguments {
  IntegerRandomRange integers{1.0, -(int64_t(1) << 62), (int64_t(1) << 62) - 1, kInt63Max};
  FloatRandomRange floats{1.0, 0.0, 1.0, 1.0};
  bool given = false;
  bool wide = true;
};

int64_t IntegerEnd(DAG end) { return CoerceToInteger8(end); }

void ParseRange(DAG range, bool frandom, RandomArguments *a) {
  DAG lo = DagOp(range, 1), hi = DagOp(range, 2);
  if (frandom) {
    double low = DagToDouble(lo), high = DagToDouble(hi);
    if (!(low < high)) KernelException(kMsgRandomEmptyRange);
    a->floats.low = low;
    a->floats.high = high;
    a->floats.width = high - low;
    return;
  }
  if (!IsInteger(lo) || !IsInteger(hi)) KernelException(kMsgRandomIntegerRange);
  // Both widths read the ends as 64-bit integers: an end beyond them raises
  // the store error of integer[8].
  int64_t low = IntegerEnd(lo), high = IntegerEnd(hi);
  if (low > high) KernelException(kMsgRandomInvertedRange);
  uint64_t count = (uint64_t)high - (uint64_t)low + 1;
  if (count == 0) count = (uint64_t)high - (uint64_t)low;
  if (a->wide && count > kInt63Max) KernelException(kMsgRandomNotInHardware);
  a->integers.low = low;
  a->integers.high = high;
  a->integers.range = count;
}

void ParseDensity(DAG x, RandomArguments *a) {
  double density;
  if (IsInteger(x) && !IsNegativeNumber(x)) {
    if (CompareNumbers(x, ImmediateInt(1), 1) > 0) KernelException(kMsgRandomDensity);
    density = x == ImmediateInt(0) ? 0.0 : 1.0;
  } else if (IsType(x, FLOAT)) {
    if (CompareNumbers(x, ImmediateInt(0), 1) < 0 || CompareNumbers(x, ImmediateInt(1), 1) > 0)
      KernelException(kMsgRandomDensity);
    density = FloatToDouble(x);
  } else if (IsType(x, HFLOAT)) {
    density = HFloatValue(x);
    if (density < 0.0 || density > 1.0) KernelException(kMsgRandomDensity);
  } else {
    KernelException(kMsgRandomInvalidArgument, x);
  }
  a->integers.density = density;
  a->floats.density = density;
}

bool IsDenseHardwareWithFunctions(DAG r) {
  int code = RtableDatatypeCodeOf(r);
  return RtableHasIndexingFunctions(r) && (code == RTABLE_FLOAT64 || code == RTABLE_FLOAT32);
}

// ---- Fill roads ----

struct SlotUpdate {
  RtableScanCallback generator;
  void *range;
  RtableFetchSeqAccessor fetch;
  RtableStoreSeqAccessor store;
};

// The generic generator at one stored position, through the indexing function.
int64_t UpdateWithGenerator(void *record, DAG rtable, DAG indices) {
  auto *u = static_cast<SlotUpdate *>(record);
  DAG value = u->fetch(rtable, indices);
  u->generator(u->range, &value);
  u->store(rtable, indices, value);
  return 1;
}

struct StoreWalk {
  RandomStoreGenerator generator;
  void *range;
  RtableStoreSeqAccessor store;
};

int64_t StoreAtPosition(void *record, DAG rtable, DAG indices) {
  auto *w = static_cast<StoreWalk *>(record);
  return w->generator(w->range, rtable, indices, w->store);
}

// One random index of a dimension: lower + (draw mod length), the length
// counted unsigned; a dimension of all 2^64 indices takes the draw itself.
int64_t RandomIndex(int64_t lower, uint64_t length, _ThreadLocalData *state) {
  uint64_t offset;
  if (length == 0) offset = NextRandom64(state);
  else if (length > kInt31Max) offset = NextRandom63(state) % length;
  else offset = (uint64_t)NextRandom31(state) % length;
  return (int64_t)((uint64_t)lower + offset);
}

// A two-dimensional sparse[upper] or sparse[lower] rtable keeps one triangle:
// its places are drawn there alone (1 upper, 2 lower, 0 everywhere).
struct KeptPlaces {
  int qualifier;
  bool Holds(int64_t i, int64_t j) const { return qualifier == 1 ? i <= j : qualifier == 2 ? i >= j : true; }
};

KeptPlaces KeptPlacesOf(DAG r) {
  int q = RtableNumDims(r) == 2 ? (int)RtableSparseQualifier(r) : 0;
  return KeptPlaces{q == 1 || q == 2 ? q : 0};
}

// The number of places of an m x n index space (from 1) on and above the
// diagonal; below it is the count of the n x m one.
double UpperTriangleCount(double m, double n) {
  return m <= n ? m * n - m * (m - 1) / 2 : n * (n + 1) / 2;
}

void DrawTuple(const NagSparseBlock &b, int64_t e, const int64_t *lower, const uint64_t *length, KeptPlaces kept,
               _ThreadLocalData *state) {
  do {
    for (int d = 0; d < b.dims; d++) b.Index(d, e) = RandomIndex(lower[d], length[d], state);
  } while (!kept.Holds(b.Index(0, e), b.dims > 1 ? b.Index(1, e) : 0));
}

template <int Code>
bool IsRemovedZero(const unsigned char *element) {
  ElementType<Code> v = element_ops::ReadElement<Code>(element, 0);
  if constexpr (Code == RTABLE_DAG) {
    return IsDagZero(v);
  } else if constexpr (Code == RTABLE_CXDAG) {
    return (v.re == nullptr || element_ops::IsZeroMantissaFloat(v.re)) &&
           (v.im == nullptr || element_ops::IsZeroMantissaFloat(v.im));
  } else if constexpr (Code == RTABLE_COMPLEX) {
    return v.re == 0.0 && v.im == 0.0;
  } else {
    return v == 0;
  }
}

typedef bool (*RemovedZeroTest)(const unsigned char *element);
constexpr RemovedZeroTest kRemovedZero[kRtableMaxDatatypeCode + 1] = {
    IsRemovedZero<RTABLE_DAG>,      IsRemovedZero<RTABLE_CXDAG>,     IsRemovedZero<RTABLE_INTEGER8>,
    IsRemovedZero<RTABLE_INTEGER16>, IsRemovedZero<RTABLE_INTEGER32>, IsRemovedZero<RTABLE_INTEGER64>,
    IsRemovedZero<RTABLE_FLOAT64>,  IsRemovedZero<RTABLE_COMPLEX>,   IsRemovedZero<RTABLE_FLOAT32>};

uint64_t TupleHash(const NagSparseBlock &b, int64_t e) {
  uint64_t h = (uint64_t)b.Index(0, e) * 0x9E3779B97F4A7C15ull;
  for (int k = 1; k < b.dims; k++) {
    uint64_t x = (uint64_t)b.Index(k, e) * 0xC2B2AE3D27D4EB4Full;
    h ^= (x << (7 * k % 64)) | (x >> ((64 - 7 * k % 64) % 64));
    h *= 0x165667B19E3779F9ull;
  }
  return h ^ (h >> 29);
}

bool SameTuple(const NagSparseBlock &b, int64_t e, int64_t f) {
  for (int k = 0; k < b.dims; k++)
    if (b.Index(k, e) != b.Index(k, f)) return false;
  return true;
}

// Redraws the tuples of entries that repeat an earlier one until all k are
// distinct. The table holds hashes and entry numbers (no DAGs); it comes
// cleared from calloc (a zero entry word is an empty slot) and is freed on
// every way out.
void MakeTuplesDistinct(DAG rtable, const int64_t *lower, const uint64_t *length, int64_t k, KeptPlaces kept,
                        _ThreadLocalData *state) {
  NagSparseBlock b = ReadNagSparseBlock(rtable);
  uint64_t buckets = 1024;
  while (buckets < (uint64_t)k * 2) buckets *= 2;
  struct Slot {
    uint64_t hash;
    int64_t entryPlusOne;
  };
  CheckRtableBlockFitsMachine((int64_t)(buckets * sizeof(Slot)));
  std::unique_ptr<Slot, void (*)(void *)> table(static_cast<Slot *>(calloc(buckets, sizeof(Slot))), free);
  if (table == nullptr) KernelException(kMsgRtableNoMemory);
  Slot *slots = table.get();
  for (int64_t i = 0; i < k; i++) {
    for (;;) {
      uint64_t h = TupleHash(b, i);
      uint64_t s = h & (buckets - 1);
      bool repeated = false;
      for (; slots[s].entryPlusOne != 0; s = (s + 1) & (buckets - 1))
        if (slots[s].hash == h && SameTuple(b, i, slots[s].entryPlusOne - 1)) {
          repeated = true;
          break;
        }
      if (!repeated) {
        slots[s] = {h, i + 1};
        break;
      }
      DrawTuple(b, i, lower, length, kept, state);
      SafePoint(state);
    }
    if ((i & 4095) == 0) SafePoint(state);
  }
}

}  // namespace

// ---- The generators ----

int StoreRandom31BitIntegerWithDensity(void *range, DAG rtable, DAG indices, RtableStoreSeqAccessor store) {
  return StoreRandomInteger<false, true>(range, rtable, indices, store);
}
int StoreRandom31BitInteger(void *range, DAG rtable, DAG indices, RtableStoreSeqAccessor store) {
  return StoreRandomInteger<false, false>(range, rtable, indices, store);
}
int StoreRandom63BitIntegerWithDensity(void *range, DAG rtable, DAG indices, RtableStoreSeqAccessor store) {
  return StoreRandomInteger<true, true>(range, rtable, indices, store);
}
int StoreRandom63BitInteger(void *range, DAG rtable, DAG indices, RtableStoreSeqAccessor store) {
  return StoreRandomInteger<true, false>(range, rtable, indices, store);
}
int StoreRandomFloatWithDensity(void *range, DAG rtable, DAG indices, RtableStoreSeqAccessor store) {
  return StoreRandomSoftwareFloat<true>(range, rtable, indices, store);
}
int StoreRandomFloat(void *range, DAG rtable, DAG indices, RtableStoreSeqAccessor store) {
  return StoreRandomSoftwareFloat<false>(range, rtable, indices, store);
}

int64_t RandomElementDagNarrow(void *range, void *element) {
  _ThreadLocalData *state = CurrentThreadState();
  auto *r = static_cast<const IntegerRandomRange *>(range);
  DAG v;
  if (r != nullptr && RejectedByDensity(r->density, state)) v = ImmediateInt(0);
  else if (r != nullptr) v = Simplify(NewInteger(Ranged(NextRandom31(state), r)), 1, state);
  else v = Newint((int64_t)NextRandom31(state));
  *static_cast<DAG *>(element) = v;
  return 1;
}

int64_t RandomElementInteger32Wide(void *range, void *element) {
  _ThreadLocalData *state = CurrentThreadState();
  auto *r = static_cast<const IntegerRandomRange *>(range);
  int32_t v = 0;
  if (!RejectedByDensity(r->density, state)) v = (int32_t)(uint32_t)(uint64_t)Ranged(NextRandom63(state), r);
  memcpy(element, &v, sizeof v);
  return 1;
}

// ---- The binomial count ----

uint64_t DrawBinomialCount(double n, double d, _ThreadLocalData *state) {
  double mean = n * d;
  if (mean > kNormalMinMean && n > kNormalMinPositions) {
    double u1 = NextRandomDouble(state), u2 = NextRandomDouble(state);
    // 1 - u1 lies in (0, 1]: the logarithm is finite.
    double z = std::sqrt(-2.0 * std::log(1.0 - u1)) * std::cos(2.0 * M_PI * u2);
    double c = std::sqrt((1.0 - d) * mean) * z + mean;
    if (std::isnan(c) || c < 0) return 0;
    if (c > n) c = n;
    double k = std::nearbyint(c);
    return k >= 18446744073709551615.0 ? std::numeric_limits<uint64_t>::max() : (uint64_t)k;
  }
  double u = NextRandomDouble(state);
  bool flipped = d > 0.5;
  double p = flipped ? 1.0 - d : d;
  double t = std::pow(1.0 - p, n), s = t;
  double f = 0;
  if (!(u < s)) {
    f = 1;
    while (f < n) {
      t = t * (n - f + 1) / f * p / (1.0 - p);
      double grown = s + t;
      // A term that vanished or a sum that no longer grows ends the sum: f
      // stays where the walk stopped.
      if (t == 0 || !(grown > s)) break;
      s = grown;
      if (s > u) break;
      f = f + 1;
    }
  }
  double k = flipped ? n - f : f;
  return k >= 18446744073709551615.0 ? std::numeric_limits<uint64_t>::max() : (uint64_t)k;
}

// ---- The sparse fill ----

int FillRtableRandom(DAG r, double density, RtableVisitor *fill, RandomStoreGenerator store, void *range) {
  _ThreadLocalData *state = CurrentThreadState();
  int dims = RtableNumDims(r);
  int64_t lower[kRtableMaxDims];
  uint64_t length[kRtableMaxDims];
  double n = 1.0;
  bool fullDimension = false;
  for (int k = 1; k <= dims; k++) {
    lower[k - 1] = RtableLowerBound(r, k);
    length[k - 1] = (uint64_t)RtableUpperBound(r, k) - (uint64_t)lower[k - 1] + 1;
    if (RtableUpperBound(r, k) < lower[k - 1]) length[k - 1] = 0, n = 0;
    else if (length[k - 1] == 0) fullDimension = true, n *= 18446744073709551616.0;
    else n *= (double)length[k - 1];
  }
  // No position: the count is still drawn (it comes out 0), so that the
  // draws after the fill do not depend on the bounds being empty.
  if (n == 0) {
    DrawBinomialCount(0, density, state);
    return 1;
  }
  KeptPlaces kept = KeptPlacesOf(r);
  if (kept.qualifier != 0) {
    double rows = (double)length[0], columns = (double)length[1];
    n = kept.qualifier == 1 ? UpperTriangleCount(rows, columns) : UpperTriangleCount(columns, rows);
  }
  uint64_t k = DrawBinomialCount(n, density, state);

  if (RtableIsHashedSparse(r) || RtableHasIndexingFunctions(r) || fullDimension ||
      RtableUpperBound(r, 1) == std::numeric_limits<int64_t>::max()) {
    RtableStoreSeqAccessor accessor;
    SelectRtableStoreSeq(r, &accessor);
    if (IsNoAccessor(accessor)) return 1;
    for (uint64_t e = 0; e < k; e++) {
      int64_t place[kRtableMaxDims];
      do {
        for (int d = 0; d < dims; d++) place[d] = RandomIndex(lower[d], length[d], state);
      } while (!kept.Holds(place[0], dims > 1 ? place[1] : 0));
      DAG indices = newl2((Word)dims + 1, DagTypeBits(EXPSEQ));
      for (int d = 0; d < dims; d++) DagOp(indices, d + 1) = NewInteger(place[d]);
      if (!store(range, r, indices, accessor)) return 0;
      if ((e & 1023) == 0) SafePoint(state);
    }
    return 1;
  }

  // Index vectors: room for k entries, then k random tuples made distinct.
  int64_t elementSize = GetRtableElementSize(RtableDatatypeCodeOf(r));
  if (k > (uint64_t)std::numeric_limits<int64_t>::max() / (uint64_t)(8 * dims + elementSize))
    KernelException(kMsgRtableNoMemory);
  auto count = (int64_t)k;
  Word inUseWord = DagLength(r) - 2, sortedWord = DagLength(r) - 3;
  if (count > RtableStorageSize(r)) {
    // The old block is left to the collector: nothing else refers to the
    // entries of a rtable this new. A block that cannot be had leaves the
    // old capacity, which the collector reads with the old block.
    int64_t old = RtableStorageSize(r);
    SetRtableRingCount(r, count);
    try {
      AllocateRtableData(r);
    } catch (...) {
      SetRtableRingCount(r, old);
      throw;
    }
  }
  SetRtableRingWord(r, inUseWord, (Word)count);
  SetRtableRingWord(r, sortedWord, 0);
  {
    NagSparseBlock b = ReadNagSparseBlock(r);
    if (kept.qualifier == 0) {
      for (int d = 0; d < dims; d++)
        for (int64_t e = 0; e < count; e++) {
          b.Index(d, e) = RandomIndex(lower[d], length[d], state);
          if ((e & 4095) == 0) SafePoint(state);
        }
    } else {
      for (int64_t e = 0; e < count; e++) {
        DrawTuple(b, e, lower, length, kept, state);
        if ((e & 4095) == 0) SafePoint(state);
      }
    }
  }
  MakeTuplesDistinct(r, lower, length, count, kept, state);

  // The count already reflects the density.
  if (range != nullptr) *static_cast<double *>(range) = 1.0;
  VisitRtable(fill);

  // Entries whose value came out zero go, the last entry moving into each
  // removed place.
  NagSparseBlock b = ReadNagSparseBlock(r);
  RemovedZeroTest isZero = kRemovedZero[RtableDatatypeCodeOf(r)];
  int64_t inUse = b.inUse;
  for (int64_t e = inUse - 1; e >= 0; e--) {
    if (!isZero(b.Element(e))) continue;
    int64_t last = inUse - 1;
    if (e != last) {
      for (int d = 0; d < dims; d++) b.Index(d, e) = b.Index(d, last);
      memcpy(b.Element(e), b.Element(last), (size_t)elementSize);
    }
    memset(b.Element(last), 0, (size_t)elementSize);
    inUse--;
  }
  SetRtableRingWord(r, inUseWord, (Word)inUse);
  SetRtableRingWord(r, sortedWord, 0);
  SortNagSparseIndices(r);
  return 1;
}

// ---- The initializer ----

void ParseRandomInitializer(DAG r, DAG arguments, int frandom) {
  Word count = arguments == nullptr ? 0 : DagLength(arguments) - 1;
  if (count > 2) KernelException(kMsgRandomTooManyParameters);
  int code = RtableDatatypeCodeOf(r);
  bool functions = RtableHasIndexingFunctions(r);
  RandomArguments a;
  a.wide = !(!functions && (code == RTABLE_INTEGER8 || code == RTABLE_INTEGER16 || code == RTABLE_INTEGER32));
  for (Word i = 1; i <= count; i++) {
    DAG x = DagOp(arguments, i);
    a.given = true;
    if (IsType(x, RANGE)) ParseRange(x, frandom != 0, &a);
    else ParseDensity(x, &a);
  }

  RtableVisitor fill{};
  fill.scanned = r;
  void *range = nullptr;
  if (frandom) {
    for (int c = 0; c <= kRtableMaxDatatypeCode; c++) fill.callbacks[c] = FRandomElementTable[c];
    if (a.given) range = &a.floats;
  } else {
    for (int c = 0; c <= kRtableMaxDatatypeCode; c++) fill.callbacks[c] = RandomElementTable[c];
    if (a.given) range = &a.integers;
    const IntegerRandomRange &ir = a.integers;
    bool fits32 = ir.range <= kInt31Max && ir.high <= (int64_t)kInt31Max && ir.low >= -(int64_t(1) << 31);
    if ((code == RTABLE_DAG || IsDenseHardwareWithFunctions(r)) && fits32) {
      fill.callbacks[0] = RandomElementDagNarrow;
      a.wide = false;
    } else if (code == RTABLE_INTEGER32 && !functions && ir.range > kInt31Max) {
      fill.callbacks[RTABLE_INTEGER32] = RandomElementInteger32Wide;
      range = &a.integers;
      a.wide = true;
    }
  }
  fill.userData = range;
  double density = frandom ? a.floats.density : a.integers.density;
  // Density sits first in both range records.
  static_assert(offsetof(IntegerRandomRange, density) == 0 && offsetof(FloatRandomRange, density) == 0);

  if (!IsSparseStorageCode(RtableStorageCodeOf(r))) {
    if (!functions) {
      VisitRtable(&fill);
      return;
    }
    SlotUpdate update{fill.callbacks[0], range, nullptr, nullptr};
    SelectRtableFetchSeq(r, &update.fetch);
    SelectRtableStoreSeq(r, &update.store);
    if (IsNoAccessor(update.fetch) || IsNoAccessor(update.store)) return;
    ForEachStoredIndex(r, UpdateWithGenerator, kRtableRowMajor, &update);
    return;
  }
  if (density < kFullWalkDensity) {
    RandomStoreGenerator store = frandom ? StoreRandomFloat : (a.wide ? StoreRandom63BitInteger : StoreRandom31BitInteger);
    FillRtableRandom(r, density, &fill, store, range);
    return;
  }
  StoreWalk walk{frandom ? StoreRandomFloatWithDensity
                         : (a.wide ? StoreRandom63BitIntegerWithDensity : StoreRandom31BitIntegerWithDensity),
                 range, nullptr};
  SelectRtableStoreSeq(r, &walk.store);
  if (IsNoAccessor(walk.store)) return;
  ForEachSparseIndex(r, StoreAtPosition, kRtableRowMajor, &walk);
}
