// rtables in sums and products. A sum of rtables of one shape (and numbers
// added to Arrays) is computed here, element by element into one new rtable,
// in doubles for float[8] and complex[8]; anything else goes to the library
// routines rtable/Sum, rtable/Product and rtable/Power, after the operands
// that hardware floats allow are absorbed into one float accumulator. The
// operands are never changed.
#include <vector>

#include "eval/errors.h"
#include "eval/eval.h"
#include "hfloat/hfloat.h"
#include "library/library.h"
#include "numbers/numbers.h"
#include "rtable/rtable.h"
#include "simplify/simplify.h"

namespace {

const char kMsgVectorMatrixSum[] = "a Vector and Matrix cannot be added together";
const char kMsgRowColumnSum[] = "a row and column Vector cannot be added together";
const char kMsgConstantVectorSum[] =
    "a constant cannot be added to a Vector; use +~ for elementwise addition instead of +";
const char kMsgPowerOperands[] = "more than two (%1) operands returned from rtable/Power";
const char kRtablePrefix[] = "rtable/";
const char kSumRoutine[] = "Sum";
const char kProductRoutine[] = "Product";
const char kPowerRoutine[] = "Power";
const char kSumCaller[] = "+";
const char kProductCaller[] = "*";
const char kPowerCaller[] = "^";

// An immediate integer or a node of a number type without COMPLEX.
bool IsNumeric(DAG x) { return IsImmediate(x) || (IsNode(x) && DagType(x) <= HFLOAT); }
bool IsNumberTerm(DAG x) { return IsImmediate(x) || (IsNode(x) && DagType(x) <= COMPLEX); }
DAG One() { return ImmediateInt(1); }
DAG MinusOne() { return ImmediateInt(-1); }
bool IsOne(DAG x) { return x == One(); }

// ---- Datatype and subtype of the result ----

// Rows by the running code (0, 1, 2-5, 6, 7, 8); columns: an exact number, a
// float, a COMPLEX, then an rtable of code 0, 1, 2-5, 6, 7, 8.
constexpr int kCombineRows = 6, kCombineColumns = 9;
constexpr int kColumnExact = 0, kColumnFloat = 1, kColumnComplex = 2, kColumnRtable = 3;
constexpr signed char kDatatypeCombination[kCombineRows][kCombineColumns] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 1, 1, 0, 1, 1, 1, 1, 1},
    {0, 6, 7, 0, 1, 0, 6, 7, 8},
    {6, 6, 7, 0, 7, 6, 6, 7, 6},
    {7, 7, 7, 0, 7, 7, 7, 7, 7},
    {8, 6, 7, 0, 7, 8, 6, 7, 8},
};

int CombinationIndex(int code) {
  if (code <= RTABLE_CXDAG) return code;
  if (code <= RTABLE_INTEGER64) return 2;
  return code - RTABLE_FLOAT64 + 3;
}

int CombineWithNumber(int d, DAG x) {
  int column = IsType(x, COMPLEX) ? kColumnComplex : (IsType(x, FLOAT) || IsType(x, HFLOAT)) ? kColumnFloat : kColumnExact;
  return kDatatypeCombination[CombinationIndex(d)][column];
}

int CombineWithRtable(int d, int code) {
  return kDatatypeCombination[CombinationIndex(d)][kColumnRtable + CombinationIndex(code)];
}

// The subtype of a sum of rtables of the first and a later subtype.
int CombineSubtypes(int first, int later) {
  if (first == RTABLE_ARRAY || later == RTABLE_ARRAY) return RTABLE_ARRAY;
  if (first == later) return first;
  if (first == RTABLE_MATRIX || later == RTABLE_MATRIX) KernelException(kMsgVectorMatrixSum);
  KernelException(kMsgRowColumnSum);
}

bool IsVectorSubtype(int subtype) { return subtype == RTABLE_COLUMN || subtype == RTABLE_ROW; }

// ---- Element operations ----

struct ElementOperand {
  DAG value;       // the constant, the scale or the coefficient
  double re, im;   // its parts, for float[8] and complex[8] elements
  _ThreadLocalData *state;
};

ElementOperand MakeOperand(DAG value, _ThreadLocalData *state) {
  ElementOperand op{value, 0.0, 0.0, state};
  if (IsType(value, COMPLEX)) ComplexValue(value, &op.re, &op.im);
  else op.re = FloatValue(value);
  return op;
}

DAG NewSum2(DAG a, DAG ca, DAG b, DAG cb) {
  DAG s = newl2(5, DagTypeBits(SUM));
  DagOp(s, 1) = a, DagOp(s, 2) = ca, DagOp(s, 3) = b, DagOp(s, 4) = cb;
  return s;
}

DAG EvalSimplified(DAG x, _ThreadLocalData *state) { return eval(Simplify(x, 1, state), nullptr, state); }

// (a + bi)(x + yi) in place; a real factor scales both parts alone, as the
// plain product does.
void MultiplyPair(double *e, double x, double y) {
  if (y == 0.0) {
    e[0] *= x, e[1] *= x;
    return;
  }
  double a = e[0], b = e[1];
  e[0] = a * x - b * y;
  e[1] = a * y + b * x;
}

// e := e + k
int64_t AddConstantToElement(void *data, void *slot) {
  auto *k = static_cast<ElementOperand *>(data);
  DAG *e = static_cast<DAG *>(slot);
  if (IsNumeric(*e) && IsNumeric(k->value)) *e = Simplify(AddNumbers(*e, k->value, k->state), 1, k->state);
  else *e = EvalSimplified(NewSum2(*e, One(), k->value, One()), k->state);
  return 1;
}
int64_t AddConstantToFloat8(void *data, void *slot) {
  *static_cast<double *>(slot) += static_cast<ElementOperand *>(data)->re;
  return 1;
}
int64_t AddConstantToComplex8(void *data, void *slot) {
  auto *k = static_cast<ElementOperand *>(data);
  double *e = static_cast<double *>(slot);
  e[0] += k->re, e[1] += k->im;
  return 1;
}

// e := c e
int64_t ScaleElement(void *data, void *slot) {
  auto *c = static_cast<ElementOperand *>(data);
  DAG *e = static_cast<DAG *>(slot);
  if (IsNumeric(*e) && IsNumeric(c->value)) *e = Simplify(MultiplyNumbers(*e, c->value, c->state), 1, c->state);
  else *e = EvalSimplified(new3(DagTypeBits(SUM), *e, c->value), c->state);
  return 1;
}
int64_t ScaleFloat8(void *data, void *slot) {
  *static_cast<double *>(slot) *= static_cast<ElementOperand *>(data)->re;
  return 1;
}
int64_t ScaleComplex8(void *data, void *slot) {
  auto *c = static_cast<ElementOperand *>(data);
  MultiplyPair(static_cast<double *>(slot), c->re, c->im);
  return 1;
}

// a := a + c b, with c 1 and -1 as the plain sum and difference.
Word AddScaledElement(void *data, void *first, void *second) {
  auto *c = static_cast<ElementOperand *>(data);
  DAG *a = static_cast<DAG *>(first), b = *static_cast<DAG *>(second);
  _ThreadLocalData *state = c->state;
  if (IsNumeric(*a) && IsNumeric(b)) {
    DAG term = IsOne(c->value) ? b : c->value == MinusOne() ? NegateNumber(b) : MultiplyNumbers(c->value, b, state);
    *a = Simplify(AddNumbers(*a, term, state), 1, state);
  } else {
    *a = EvalSimplified(NewSum2(*a, One(), b, c->value), state);
  }
  return 1;
}
Word AddScaledFloat8(void *data, void *first, void *second) {
  auto *c = static_cast<ElementOperand *>(data);
  double *a = static_cast<double *>(first), b = *static_cast<double *>(second);
  if (IsOne(c->value)) *a += b;
  else if (c->value == MinusOne()) *a -= b;
  else *a = c->re * b + *a;
  return 1;
}
Word AddScaledComplex8(void *data, void *first, void *second) {
  auto *c = static_cast<ElementOperand *>(data);
  double *a = static_cast<double *>(first);
  double b[2] = {static_cast<double *>(second)[0], static_cast<double *>(second)[1]};
  if (IsOne(c->value)) {
    a[0] += b[0], a[1] += b[1];
  } else if (c->value == MinusOne()) {
    a[0] -= b[0], a[1] -= b[1];
  } else {
    MultiplyPair(b, c->re, c->im);
    a[0] = b[0] + a[0], a[1] = b[1] + a[1];
  }
  return 1;
}

// Runs one element operation over every stored element of r.
void VisitElements(DAG r, RtableScanCallback general, RtableScanCallback float8, RtableScanCallback complex8,
                   ElementOperand *op) {
  RtableScan visitor{};
  visitor.scanned = r;
  visitor.userData = op;
  visitor.callbacks[RTABLE_DAG] = general;
  visitor.callbacks[RTABLE_FLOAT64] = float8;
  visitor.callbacks[RTABLE_COMPLEX] = complex8;
  visitor.forward = 1;
  VisitRtable(&visitor);
}

// ---- What the entries of general rtables hold ----

struct EntryClasses {
  bool complexSeen = false, floatSeen = false, nonNumericSeen = false;
};

int64_t ClassifyRtableSumEntry(void *data, void *element) {
  auto *seen = static_cast<EntryClasses *>(data);
  DAG x = static_cast<DAG>(element);
  auto isFloat = [](DAG y) { return IsType(y, FLOAT) || IsType(y, HFLOAT); };
  if (IsType(x, COMPLEX)) {
    seen->complexSeen = true;
    for (Word i = 1; i < DagLength(x); i++)
      if (isFloat(DagOp(x, i))) seen->floatSeen = true;
    return 1;
  }
  if (isFloat(x)) {
    seen->floatSeen = true;
    return 1;
  }
  if (x == nullptr || IsImmediate(x) || IsType(x, INTPOS) || IsType(x, INTNEG) || IsType(x, RATIONAL)) return 1;
  seen->nonNumericSeen = true;
  return 0;
}

// ---- The element path ----

// The rtable of R's bounds made from the settings with x as initializer.
DAG ConvertedLike(RtableSettings *s, DAG x, DAG r) {
  int64_t bounds[2 * kRtableMaxDims];
  int d = RtableNumDims(r);
  for (int k = 1; k <= d; k++) bounds[2 * k - 2] = RtableLowerBound(r, k), bounds[2 * k - 1] = RtableUpperBound(r, k);
  RtableSettings copy = *s;
  copy.numDims = d;
  return CreateRtable(&copy, x, bounds, 0);
}

DAG AddOnElements(DAG sum, Word first, RtableSettings *s, int d, int subtype, DAG k, _ThreadLocalData *state) {
  DAG r = DagOp(sum, first);
  DAG anything = naminstall("anything"), sfloat = naminstall("sfloat");
  if (s->datatypeExpr == nullptr) s->datatypeExpr = anything;
  Word n = DagLength(sum);
  // A general result that is not an Array holds hardware floats when all its
  // entries are numbers and some are floats.
  if (subtype != RTABLE_ARRAY && d == RTABLE_DAG) {
    EntryClasses seen;
    for (Word i = 1; i + 1 < n && !seen.nonNumericSeen; i += 2) {
      DAG t = DagOp(sum, i);
      if (!IsType(t, RTABLE)) continue;
      switch (RtableDatatypeCodeOf(t)) {
        case RTABLE_DAG: {
          RtableScan scan{};
          scan.scanned = t;
          scan.userData = &seen;
          scan.callbacks[0] = ClassifyRtableSumEntry;
          scan.forward = 1;
          ScanRtableElements(&scan);
          break;
        }
        case RTABLE_CXDAG: case RTABLE_COMPLEX: seen.complexSeen = seen.floatSeen = true; break;
        case RTABLE_FLOAT64: case RTABLE_FLOAT32: seen.floatSeen = true; break;
        default: break;
      }
    }
    if (!seen.nonNumericSeen && seen.floatSeen) d = seen.complexSeen ? RTABLE_COMPLEX : RTABLE_FLOAT64;
  }
  if (!UseHardwareFloatsInEffect(state)) {
    if (d == RTABLE_FLOAT64 || d == RTABLE_FLOAT32) d = RTABLE_DAG, s->datatypeExpr = sfloat;
    else if (d == RTABLE_COMPLEX) d = RTABLE_CXDAG, s->datatypeExpr = Simplify(MakeRtableDatatypeExpr(RTABLE_CXDAG, nullptr, false), 1, state);
  } else if (subtype != RTABLE_ARRAY) {
    if (d == RTABLE_DAG && IsSfloatName(s->datatypeExpr)) d = RTABLE_FLOAT64, s->datatypeExpr = anything;
    else if (d == RTABLE_CXDAG) d = RTABLE_COMPLEX, s->datatypeExpr = anything;
  }
  s->datatypeCode = d;
  s->subtype = subtype;
  // A constant reaches every position only when every position is stored.
  if (!IsZeroNumber(k)) s->storage = RTABLE_RECT, s->storageParam1 = s->storageParam2 = -1;
  DAG acc = ConvertedLike(s, r, r);
  SetRtableRingLiteralOnly(acc, false);
  DAG c = DagOp(sum, first + 1);
  if (!IsOne(c)) {
    ElementOperand op = MakeOperand(c, state);
    VisitElements(acc, ScaleElement, ScaleFloat8, ScaleComplex8, &op);
  }
  for (Word i = first + 2; i + 1 < n; i += 2) {
    DAG t = DagOp(sum, i);
    if (!IsType(t, RTABLE)) continue;
    bool sfloatA = IsSfloatName(RtableDatatypeExpr(acc)), sfloatT = IsSfloatName(RtableDatatypeExpr(t));
    if (RtableDatatypeCodeOf(t) != d || RtableStorageCodeOf(t) != RtableStorageCodeOf(acc) ||
        RtableIsCOrder(t) != RtableIsCOrder(acc) ||
        (d == RTABLE_DAG && RtableStorageCodeOf(acc) == RTABLE_SPARSE && sfloatA != sfloatT))
      t = ConvertedLike(s, t, r);
    ElementOperand op = MakeOperand(DagOp(sum, i + 1), state);
    RtablePairVisitor visitor{};
    visitor.first = acc;
    visitor.second = t;
    visitor.userData = &op;
    visitor.callbacks[RTABLE_DAG] = AddScaledElement;
    visitor.callbacks[RTABLE_FLOAT64] = AddScaledFloat8;
    visitor.callbacks[RTABLE_COMPLEX] = AddScaledComplex8;
    VisitRtableByDatatype(&visitor);
    acc = visitor.first;
  }
  if (IsZeroNumber(k)) return acc;
  ElementOperand op = MakeOperand(k, state);
  VisitElements(acc, AddConstantToElement, AddConstantToFloat8, AddConstantToComplex8, &op);
  return acc;
}

// ---- The library path ----

bool IsFiniteRealScalar(DAG x) { return IsNumeric(x); }

// Absorbs what hardware floats allow of the sequence into its first plain
// float rtable (a private copy of it before the first change, unless it was
// made here: fresh[i] says so of element i); absorbed elements become the
// empty sequence. Answers the accumulator when nothing else is left, else
// null. An rtable that the library routines answered may be anyone's, as an
// operand is: it is never changed.
template <typename ScalarTest, typename RtableTest>
DAG AbsorbIntoAccumulator(DAG seq, const std::vector<bool> &fresh, ScalarTest scalarFits, void (*scalarLoop)(DAG, DAG),
                          RtableTest rtableFits, void (*rtableLoop)(DAG, DAG), _ThreadLocalData *state) {
  Word n = DagLength(seq), at = 0;
  for (Word i = 1; i < n && at == 0; i++)
    if (IsPlainFloatRtable(DagOp(seq, i))) at = i;
  if (at == 0) return nullptr;
  DAG acc = DagOp(seq, at);
  bool own = fresh[at];
  auto privateCopy = [&]() {
    if (!own) acc = CloneRtableLayout(acc, 1), own = true;
  };
  for (Word i = 1; i < n; i++) {
    if (i == at) continue;
    DAG x = DagOp(seq, i);
    if (IsType(x, RTABLE)) {
      if (rtableFits(acc, x, state)) {
        privateCopy();
      } else if (rtableFits(x, acc, state)) {
        acc = CreateComplexRtableLike(acc), own = true;
      } else {
        continue;
      }
      rtableLoop(acc, x);
    } else if (IsFiniteRealScalar(x) && scalarFits(acc, x, state)) {
      privateCopy();
      scalarLoop(acc, x);
    } else {
      continue;
    }
    DagOp(seq, i) = EmptyExpseq;
  }
  DagOp(seq, at) = acc;
  for (Word i = 1; i < n; i++)
    if (i != at && DagOp(seq, i) != EmptyExpseq) return nullptr;
  return acc;
}

DAG AddThroughLibrary(DAG sum, _ThreadLocalData *state) {
  Word n = DagLength(sum);
  DAG seq = newl2((n - 1) / 2 + 1, DagTypeBits(EXPSEQ));
  std::vector<bool> fresh((n - 1) / 2 + 1, false);
  for (Word i = 1, j = 1; i + 1 < n; i += 2, j++) {
    DAG t = DagOp(sum, i), c = DagOp(sum, i + 1);
    DAG x;
    if (!IsType(t, RTABLE)) {
      x = Simplify(new3(DagTypeBits(SUM), t, c), 1, state);
    } else if (IsOne(c)) {
      x = t;
    } else if (CanUseFastScalarProduct(t, c, false, state)) {
      x = CloneRtableLayout(t, 1);
      ScaleRtableByScalar(x, c);
      fresh[j] = true;
    } else if (CanUseFastScalarProduct(t, c, true, state)) {
      x = CreateComplexRtableLike(t);
      ScaleRtableByScalar(x, c);
      fresh[j] = true;
    } else {
      x = CallRtableProduct(Simplify(new3(DagTypeBits(EXPSEQ), t, c), 1, state), state);
    }
    DagOp(seq, j) = x;
  }
  DAG acc = AbsorbIntoAccumulator(
      seq, fresh, [](DAG a, DAG x, _ThreadLocalData *st) { return CanUseFastScalarSum(a, x, false, st); },
      AddScalarToRtable, [](DAG a, DAG b, _ThreadLocalData *st) { return CanUseFastRtableSum(a, b, false, st); },
      AddRtableElementwise, state);
  if (acc != nullptr) return acc;
  DAG answer = CallLibraryProc(kSumRoutine, nullptr, kRtablePrefix, Simplify(seq, 1, state), kSumCaller);
  if (IsType(answer, EXPSEQ)) return SequenceToSumOrProduct(answer, DagTypeBits(SUM), state);
  return answer;
}

// The normalised answer of rtable/Product.
DAG NormaliseProductAnswer(DAG answer, _ThreadLocalData *state) {
  if (!IsType(answer, EXPSEQ)) return answer;
  if (DagLength(answer) == 3 && IsNumeric(DagOp(answer, 2)))
    return new3(DagTypeBits(SUM), DagOp(answer, 1), DagOp(answer, 2));
  return SequenceToSumOrProduct(answer, DagTypeBits(PROD), state);
}

}  // namespace

DAG SequenceToSumOrProduct(DAG sequence, Word typeBits, _ThreadLocalData *state) {
  Word n = IsType(sequence, EXPSEQ) ? DagLength(sequence) - 1 : 1;
  DAG node = newl2(2 * n + 1, typeBits);
  for (Word i = 1; i <= n; i++) {
    DAG x = IsType(sequence, EXPSEQ) ? DagOp(sequence, i) : sequence;
    bool pair = IsNode(x) && DagTypeBits(DagType(x)) == typeBits && DagLength(x) == 3;
    DagOp(node, 2 * i - 1) = pair ? DagOp(x, 1) : x;
    DagOp(node, 2 * i) = pair ? DagOp(x, 2) : One();
  }
  return Simplify(node, 1, state);
}

DAG CallRtableProduct(DAG sequence, _ThreadLocalData *state) {
  return NormaliseProductAnswer(CallLibraryProc(kProductRoutine, nullptr, kRtablePrefix, sequence, kProductCaller), state);
}

DAG CallRtablePower(DAG sequence) {
  DAG answer = CallLibraryProc(kPowerRoutine, nullptr, kRtablePrefix, sequence, kPowerCaller);
  if (!IsType(answer, EXPSEQ)) return answer;
  Word count = DagLength(answer) - 1;
  if (count != 2) KernelException(kMsgPowerOperands, Newint((int64_t)count));
  DAG base = DagOp(answer, 1), exponent = DagOp(answer, 2);
  return new3(IsNumeric(exponent) ? DagTypeBits(PROD) : DagTypeBits(POWER), base, exponent);
}

DAG AddRtableTerms(DAG sum, _ThreadLocalData *state) {
  Word n = DagLength(sum);
  Word first = 0;
  for (Word i = 1; i + 1 < n && first == 0; i += 2)
    if (IsType(DagOp(sum, i), RTABLE)) first = i;
  if (first == 0) return sum;
  DAG r = DagOp(sum, first);
  // 1.
  if (n == 3 && IsOne(DagOp(sum, 2))) return r;
  // 2. The survey.
  RtableSettings s;
  InitRtableSettings(&s);
  GetRtableSettings(&s, r, 1);
  if (s.datatypeCode != RTABLE_DAG) s.datatypeExpr = nullptr;
  int d = s.datatypeCode, subtype = RtableSubtypeCodeOf(r);
  DAG k = ImmediateInt(0);
  bool early = false;
  for (Word i = 1; i + 1 < n; i += 2) {
    DAG t = DagOp(sum, i), c = DagOp(sum, i + 1);
    if (IsType(t, RTABLE)) {
      // Subtypes first: a Matrix and a Vector never have equal bounds.
      if (i != first) subtype = CombineSubtypes(RtableSubtypeCodeOf(r), RtableSubtypeCodeOf(t));
      if (RtableHasIndexingFunctions(t) || !EqualRtableBounds(t, r)) {
        early = true;
        break;
      }
      // A coefficient weighs in as a number does: an integer rtable scaled by
      // 1/2 or by I needs a datatype that holds the products.
      if (!IsOne(c)) d = CombineWithNumber(d, c);
      if (i == first) continue;
      d = CombineWithRtable(d, RtableDatatypeCodeOf(t));
      // Bands of other widths meet in no band layout of either.
      if (RtableStorageCodeOf(t) != s.storage ||
          (s.storage == RTABLE_BAND && (RtableBandLower(t) != s.storageParam1 || RtableBandUpper(t) != s.storageParam2)))
        s.storage = RTABLE_RECT, s.storageParam1 = s.storageParam2 = -1;
      if (d == RTABLE_DAG && (s.datatypeExpr == nullptr || !EqualStructure(RtableDatatypeExpr(t), s.datatypeExpr)))
        s.datatypeExpr = naminstall("anything");
    } else if (!IsNumberTerm(t)) {
      early = true;
      break;
    } else {
      DAG x = IsOne(c) ? t : MultiplyNumbers(t, c, state);
      d = CombineWithNumber(d, x);
      k = AddNumbers(k, x, state);
    }
  }
  // 3-4.
  bool constant = !IsZeroNumber(k);
  if (constant && IsVectorSubtype(subtype)) KernelException(kMsgConstantVectorSum);
  if (early || (subtype == RTABLE_MATRIX && constant)) return AddThroughLibrary(sum, state);
  // 5.
  return AddOnElements(sum, first, &s, d, subtype, k, state);
}

DAG MultiplyRtableFactors(DAG product, _ThreadLocalData *state) {
  Word n = DagLength(product);
  DAG seq = newl2((n - 1) / 2 + 1, DagTypeBits(EXPSEQ));
  std::vector<bool> fresh((n - 1) / 2 + 1, false);
  for (Word i = 1, j = 1; i + 1 < n; i += 2, j++) {
    DAG f = DagOp(product, i), e = DagOp(product, i + 1);
    DAG x;
    if (!IsType(f, RTABLE)) {
      x = Simplify(new3(DagTypeBits(PROD), f, e), 1, state);
    } else if (IsOne(e)) {
      x = f;
    } else if (CanUseFastRtableProduct(f, f, false, state)) {
      DAG args = new4(DagTypeBits(EXPSEQ), naminstall("^"), f, e);
      x = EvaluateHardwareFloat(newFUNCTION(naminstall("map"), args));
      fresh[j] = x != f;  // map builds a new rtable
    } else {
      x = CallRtablePower(Simplify(new3(DagTypeBits(EXPSEQ), f, e), 1, state));
    }
    DagOp(seq, j) = x;
  }
  DAG acc = AbsorbIntoAccumulator(
      seq, fresh, [](DAG a, DAG x, _ThreadLocalData *st) { return CanUseFastScalarProduct(a, x, false, st); },
      ScaleRtableByScalar, [](DAG a, DAG b, _ThreadLocalData *st) { return CanUseFastRtableProduct(a, b, false, st); },
      MultiplyRtableElementwise, state);
  if (acc != nullptr) return acc;
  return CallRtableProduct(Simplify(seq, 1, state), state);
}
