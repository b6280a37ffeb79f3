// The set orders: the one process-wide order in which every simplified SET
// keeps its elements, the address order and the eight structural three-way
// comparisons, and the precedes-or-equals predicates built on them.
#include <cstring>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"

// Order 1 until the start-up options choose another; nothing writes it after
// the first set is built, so readers take it without a lock.
SetOrderRecord CurrentSetOrder = {1, SetOrderCompare1};

static const char kSetOrderOptionName[] = "setsort";

// ---------------------------------------------------------------------------
// Small word tests (none allocates, none raises: the comparisons run inside
// qsort, which must never be left by a jump)
// ---------------------------------------------------------------------------

static inline int RawOrder(Word x, Word y) {
  if (x == y) return 0;
  return (int64_t)x < (int64_t)y ? -1 : 1;
}

// a and b are different words here.
static inline int AddressOrder(DAG a, DAG b) { return (int64_t)(Word)a < (int64_t)(Word)b ? -1 : 1; }

// A zero mantissa, the negative-zero word included, counts as non-negative.
static inline bool IsNegativeMantissa(DAG m) {
  if (IsImmediate(m)) return DagType(m) == INTNEG;
  return IsType(m, INTNEG);
}

// The canonical copy that a SUM or PROD reordered in place by the sort builtin
// stands for, or x itself. The flag test keeps the lookup off the common path.
static inline DAG CanonicalTermOrder(DAG x) {
  if (!IsNode(x) || !(x[0] & kSideTableBit)) return x;
  DagTypeId t = HeaderType(x[0]);
  if (t != SUM && t != PROD) return x;
  return ReorderedOriginal(x, CurrentThreadState());
}

constexpr Word kDoubleSignBit = Word(1) << 63;
constexpr Word kDoubleMagnitudeMask = ~kDoubleSignBit;
constexpr Word kDoubleExponentMask = Word(0x7ff) << 52;
constexpr Word kDoubleQuietBit = Word(1) << 51;

// Quiet NaNs sort first; the pattern with all 63 low bits set is left to the
// value step with the other NaNs.
static inline bool IsSortingQuietNaN(Word bits) {
  return (bits & kDoubleExponentMask) == kDoubleExponentMask && (bits & kDoubleQuietBit) &&
         (bits & kDoubleMagnitudeMask) != kDoubleMagnitudeMask;
}

static int CompareHardwareFloats(DAG a, DAG b) {
  Word xa = a[1], xb = b[1];
  bool qa = IsSortingQuietNaN(xa), qb = IsSortingQuietNaN(xb);
  if (qa) return qb ? AddressOrder(a, b) : -1;
  if (qb) return 1;
  bool zeroA = (xa & kDoubleMagnitudeMask) == 0, zeroB = (xb & kDoubleMagnitudeMask) == 0;
  if (xa == kDoubleSignBit && zeroB) return -1;
  if (xb == kDoubleSignBit && zeroA) return 1;
  double da, db;
  memcpy(&da, &xa, sizeof da);
  memcpy(&db, &xb, sizeof db);
  return da < db ? -1 : 1;
}

// ---------------------------------------------------------------------------
// The structural comparison
// ---------------------------------------------------------------------------

// One algorithm for the eight structural orders; each order fixes the three
// directions (type ids, node lengths, values). The descent replaces the pair
// under comparison and loops, so deep expressions cost no machine stack.
template <int Order>
static int StructuralCompare(DAG a, DAG b) {
  constexpr bool kTypesAscend = Order <= 4;
  constexpr bool kLengthsAscend = Order == 1 || Order == 2 || Order == 7 || Order == 8;
  constexpr bool kValuesAscend = (Order & 1) != 0;
  for (;;) {
    if (a == b) return 0;
    DAG ca = CanonicalTermOrder(a);
    if (ca != a) {
      a = ca;
      continue;
    }
    DAG cb = CanonicalTermOrder(b);
    if (cb != b) {
      b = cb;
      continue;
    }

    DagTypeId ta = DagType(a), tb = DagType(b);
    if (ta != tb) return (ta < tb) == kTypesAscend ? -1 : 1;

    bool ia = IsImmediate(a), ib = IsImmediate(b);
    if (ia && ib) {
      int64_t va = ImmediateValue(a), vb = ImmediateValue(b);
      if (va != vb) return va < vb ? -1 : 1;
      return RawOrder((Word)a, (Word)b);  // 0 and the negative-zero word
    }
    // One immediate and an integer node of the same sign: the node is the
    // larger magnitude, so ascending value puts the immediate first when
    // positive and last when negative.
    if (ia) return ta == INTPOS ? -1 : 1;
    if (ib) return ta == INTPOS ? 1 : -1;

    Word la = DagLength(a), lb = DagLength(b);
    if (la != lb) return (la < lb) == kLengthsAscend ? -1 : 1;

    switch (ta) {
      case INTNEG:
      case INTPOS: {
        int c = CompareIntegerMagnitudes(a, b);
        return kValuesAscend ? c : -c;
      }
      case RATIONAL: case MEMBER: case TABLEREF: case DCOLON: case POWER: case EQUATION:
      case INEQUAT: case LESSEQ: case LESSTHAN: case AND: case OR: case XOR: case IMPLIES:
      case RANGE: {
        DAG a1 = (DAG)a[1], b1 = (DAG)b[1];
        if (a1 != b1) {
          a = a1;
          b = b1;
          continue;
        }
        DAG a2 = (DAG)a[2], b2 = (DAG)b[2];
        if (a2 != b2) {
          a = a2;
          b = b2;
          continue;
        }
        return AddressOrder(a, b);
      }
      case COMPLEX: case CATENATE: case PROD: case SUM: case FUNCTION: case EXPSEQ: {
        Word i = 1;
        while (i < la && a[i] == b[i]) i++;
        if (i == la) return AddressOrder(a, b);
        a = (DAG)a[i], b = (DAG)b[i];
        continue;
      }
      case STRING:
      case NAME: {
        int c = strcmp(DagText(a), DagText(b));  // unsigned bytes, up to the NUL
        if (c != 0) return (c < 0) == kValuesAscend ? -1 : 1;
        return kValuesAscend ? AddressOrder(a, b) : -AddressOrder(a, b);
      }
      case UNEVAL:
      case NOT: {
        if (a[1] == b[1]) return AddressOrder(a, b);
        a = (DAG)a[1], b = (DAG)b[1];
        continue;
      }
      case LIST:
      case SET: {
        if (a[1] != b[1]) {
          a = (DAG)a[1], b = (DAG)b[1];
          continue;
        }
        // Equal attributes must not make two different nodes equal.
        if (la == 3 && a[2] != b[2]) {
          a = (DAG)a[2], b = (DAG)b[2];
          continue;
        }
        return AddressOrder(a, b);
      }
      case LOCAL: case PARAM: case LEXICAL:
        if (a[1] != b[1]) return RawOrder(a[1], b[1]);
        return AddressOrder(a, b);
      case SERIES: {
        // Coefficients sit at even positions, exponents (plain words) at odd.
        Word i = 1;
        while (i < la && a[i] == b[i]) i++;
        if (i == la) return AddressOrder(a, b);
        if (i == 1 || (i & 1) == 0) {
          a = (DAG)a[i], b = (DAG)b[i];
          continue;
        }
        return RawOrder(a[i], b[i]);
      }
      case POLY: {
        if (a[1] != b[1]) {
          a = (DAG)a[1], b = (DAG)b[1];
          continue;
        }
        for (Word i = 2; i < la; i += 2)
          if (a[i] != b[i]) return RawOrder(a[i], b[i]);
        bool fa = a[0] & HeaderBit(41), fb = b[0] & HeaderBit(41);
        if (fa != fb) return fa ? -1 : 1;
        Word i = 3;
        while (i < la && a[i] == b[i]) i += 2;
        if (i >= la) return AddressOrder(a, b);
        if (fa) return RawOrder(a[i], b[i]);  // immediate coefficients only
        a = (DAG)a[i], b = (DAG)b[i];
        continue;
      }
      case ZPPOLY: {
        Word i = 1;
        while (i < la && a[i] == b[i]) i++;
        if (i == la) return AddressOrder(a, b);
        if (i <= 2 || !ZppolyHasRawCoefficients(a)) {
          a = (DAG)a[i], b = (DAG)b[i];
          continue;
        }
        return RawOrder(a[i], b[i]);
      }
      case SDPOLY: {
        Word i = 1;
        while (i < 4 && i < la && a[i] == b[i]) i++;
        if (i < 4 && i < la) {
          a = (DAG)a[i], b = (DAG)b[i];
          continue;
        }
        // Terms: one compared word, then k raw exponent words.
        Word k = IsType((DAG)a[1], EXPSEQ) ? DagLength((DAG)a[1]) - 1 : 1;
        while (i < la && a[i] == b[i]) i++;
        if (i == la) return AddressOrder(a, b);
        if ((i - 4) % (k + 1) != 0) return RawOrder(a[i], b[i]);
        a = (DAG)a[i], b = (DAG)b[i];
        continue;
      }
      case FLOAT: {
        DAG ma = (DAG)a[1], ea = (DAG)a[2], mb = (DAG)b[1], eb = (DAG)b[2];
        if (ea == UndefinedName()) return -1;
        if (eb == UndefinedName()) return 1;
        bool infA = ea == InfinityName(), infB = eb == InfinityName();
        DAG minusOne = ImmediateInt(-1), one = ImmediateInt(1);
        if (infA && ma == minusOne) return -1;
        if (infB && mb == minusOne) return 1;
        if (infA && ma == one) return 1;
        if (infB && mb == one) return -1;
        bool na = IsNegativeMantissa(ma), nb = IsNegativeMantissa(mb);
        if (na != nb) return na ? -1 : 1;
        int c = na ? CompareFloats(b, a, 0) : CompareFloats(a, b, 0);
        if (c != 0) return c < 0 ? -1 : 1;
        // Equal values: the one written with more digits first.
        a = mb, b = ma;
        continue;
      }
      case HFLOAT:
        return CompareHardwareFloats(a, b);
      default:  // PROC, TABLE and every type after it, and the statements
        return AddressOrder(a, b);
    }
  }
}

// ---------------------------------------------------------------------------
// The comparisons and predicates
// ---------------------------------------------------------------------------

// The same word answers 0: callers (sorting, the polynomial code, the
// validator) read 0 as "equal", and a word is never greater than itself.
int CompareAddresses(DAG a, DAG b) { return RawOrder((Word)a, (Word)b); }

int SetOrderCompare1(DAG a, DAG b) { return StructuralCompare<1>(a, b); }
int SetOrderCompare2(DAG a, DAG b) { return StructuralCompare<2>(a, b); }
int SetOrderCompare3(DAG a, DAG b) { return StructuralCompare<3>(a, b); }
int SetOrderCompare4(DAG a, DAG b) { return StructuralCompare<4>(a, b); }
int SetOrderCompare5(DAG a, DAG b) { return StructuralCompare<5>(a, b); }
int SetOrderCompare6(DAG a, DAG b) { return StructuralCompare<6>(a, b); }
int SetOrderCompare7(DAG a, DAG b) { return StructuralCompare<7>(a, b); }
int SetOrderCompare8(DAG a, DAG b) { return StructuralCompare<8>(a, b); }

int SetOrderLessOrEqual1(DAG a, DAG b) { return a == b || StructuralCompare<1>(a, b) <= 0; }
int SetOrderLessOrEqual2(DAG a, DAG b) { return a == b || StructuralCompare<2>(a, b) <= 0; }
int SetOrderLessOrEqual3(DAG a, DAG b) { return a == b || StructuralCompare<3>(a, b) <= 0; }
int SetOrderLessOrEqual4(DAG a, DAG b) { return a == b || StructuralCompare<4>(a, b) <= 0; }
int SetOrderLessOrEqual5(DAG a, DAG b) { return a == b || StructuralCompare<5>(a, b) <= 0; }
int SetOrderLessOrEqual6(DAG a, DAG b) { return a == b || StructuralCompare<6>(a, b) <= 0; }
int SetOrderLessOrEqual7(DAG a, DAG b) { return a == b || StructuralCompare<7>(a, b) <= 0; }
int SetOrderLessOrEqual8(DAG a, DAG b) { return a == b || StructuralCompare<8>(a, b) <= 0; }

static constexpr SetOrderComparison kSetOrderComparisons[kSetOrderCount] = {
    CompareAddresses, SetOrderCompare1, SetOrderCompare2, SetOrderCompare3, SetOrderCompare4,
    SetOrderCompare5, SetOrderCompare6, SetOrderCompare7, SetOrderCompare8,
};

void SelectSetOrder(int64_t n) {
  if (n < 0 || n >= kSetOrderCount) notimpl(kSetOrderOptionName);
  CurrentSetOrder.compare = kSetOrderComparisons[n];
  CurrentSetOrder.order = n;
}

int IsLessOrEqualInSetOrder(DAG a, DAG b) { return CurrentSetOrder.compare(a, b) <= 0; }

int CompareSetElementsForQsort(const void *pa, const void *pb) {
  return CurrentSetOrder.compare(*static_cast<DAG const *>(pa), *static_cast<DAG const *>(pb));
}
