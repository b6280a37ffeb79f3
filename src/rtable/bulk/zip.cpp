// rtable_zip: the shape of the answer settled from both operands and the
// options, both operands brought into it as plain rtables, then the pair
// visitor computing first[i] := f(first[i], second[i]) in the copy of A.
// Three engines compute f: a hardware function of two arguments, the
// hardware-float evaluator, or the general applier.
#include "rtable/bulk/zip.h"

#include <cmath>
#include <cstring>

#include "builtins/builtins.h"
#include "builtins/map/appliers.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "hfloat/evalhf.h"
#include "hfloat/evalhf_core.h"
#include "hfloat/hfb_functions.h"
#include "eval/eval_internal.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "rtable/accessor_selection.h"
#include "rtable/bulk/block_convert.h"
#include "rtable/bulk/element_ops.h"
#include "rtable/bulk/index_walkers.h"
#include "rtable/bulk/pair_visitor.h"
#include "rtable/rtable.h"
#include "rtable/rtable_messages.h"
#include "rtable/rtable_record.h"
#include "rtable/rtable_small_services.h"

namespace {

bool IsIntegerCode(int c) { return c >= RTABLE_INTEGER8 && c <= RTABLE_INTEGER64; }

// ---- Engines ----

struct GeneralEngine {
  BinaryApplier applier;
  DAG f;
  _ThreadLocalData *state;
};

// A cleared DAG slot holds the integer 0.
inline DAG SlotValue(const void *slot) {
  DAG x = *static_cast<DAG const *>(slot);
  return x != nullptr ? x : ImmediateInt(0);
}

Word StoreAppliedValue(void *data, void *first, void *second) {
  auto *e = static_cast<GeneralEngine *>(data);
  *static_cast<DAG *>(first) = e->applier(e->f, SlotValue(first), SlotValue(second), e->state);
  return 1;
}

inline double StoredPart(double x) { return IsNilZeroPattern(x) ? 0.0 : x; }
inline bool IsRealPart(double im) { return im == 0.0 || IsNilZeroPattern(im); }
[[noreturn]] void RaiseNotReal(double re, double im) {
  KernelException(kMsgZipStoreFloat8,
                  new3(DagTypeBits(COMPLEX), HardwareToDefaultFloat(StoredPart(re)), HardwareToDefaultFloat(im)));
}

// Float elements reach a hardware function as real numbers (the
// no-imaginary-part pattern): the function then gives the IEEE result of the
// real operation, and no invalid-operation event for an infinite operand.
Word StoreHardwareRealResult(void *data, void *first, void *second) {
  auto g = reinterpret_cast<BinaryHardwareFunction>(data);
  double *a = static_cast<double *>(first);
  ComplexFloat64 r = g(ComplexFloat64{*a, kIEEENilZero}, ComplexFloat64{*static_cast<double *>(second), kIEEENilZero});
  // A value that is not real has no place in float[8] data: its real part
  // alone would be a wrong answer.
  if (!IsRealPart(r.im)) RaiseNotReal(r.re, r.im);
  *a = StoredPart(r.re);
  return 1;
}

Word StoreHardwareComplexResult(void *data, void *first, void *second) {
  auto g = reinterpret_cast<BinaryHardwareFunction>(data);
  double *a = static_cast<double *>(first);
  const double *b = static_cast<const double *>(second);
  ComplexFloat64 r = g(ComplexFloat64{a[0], a[1]}, ComplexFloat64{b[0], b[1]});
  a[0] = r.re;
  a[1] = r.im;
  return 1;
}

struct EvalhfEngine {
  DAG procedure;
  _ThreadLocalData *state;
};

void RunEvalhf(EvalhfEngine *e, EvalhfResult *parameters, EvalhfResult *result) {
  EvalhfFrame frame{};
  frame.previous = EvalhfCurrentFrame(e->state);
  RunEvalhfProcedureBody(e->procedure, 2, parameters, &frame, result, e->state);
  if (result->flag != kEvalhfNumber) KernelException(kMsgEvalhfNonNumeric);
}

Word StoreEvalhfRealResult(void *data, void *first, void *second) {
  auto *e = static_cast<EvalhfEngine *>(data);
  double *a = static_cast<double *>(first);
  EvalhfResult parameters[3], r;
  parameters[1] = EvalhfResult{};
  parameters[1].re = *a;
  parameters[1].im = kIEEENilZero;
  parameters[1].flag = kEvalhfNumber;
  parameters[2] = parameters[1];
  parameters[2].re = *static_cast<double *>(second);
  RunEvalhf(e, parameters, &r);
  if (!IsRealPart(r.im)) RaiseNotReal(r.re, r.im);
  *a = StoredPart(r.re);
  return 1;
}

Word StoreEvalhfComplexResult(void *data, void *first, void *second) {
  auto *e = static_cast<EvalhfEngine *>(data);
  double *a = static_cast<double *>(first);
  const double *b = static_cast<const double *>(second);
  EvalhfResult parameters[3], r;
  parameters[1] = EvalhfResult{};
  parameters[1].re = a[0];
  parameters[1].im = a[1];
  parameters[1].flag = kEvalhfNumber;
  parameters[2] = parameters[1];
  parameters[2].re = b[0];
  parameters[2].im = b[1];
  RunEvalhf(e, parameters, &r);
  a[0] = StoredPart(r.re);
  a[1] = StoredPart(r.im);
  return 1;
}

void ClearEvalhfFrameOnError(const char *, void *data) {
  EvalhfCurrentFrame(static_cast<_ThreadLocalData *>(data)) = nullptr;
}

// ---- The direct loop of + - * / over two plain float[8] blocks ----
// The same results as the hardware function element by element: the plain
// IEEE operation wherever the function answers it, the function itself for
// the rest (a NaN product or quotient, a zero divisor), which may raise its
// numeric event.
enum class DirectOp { kNone, kAdd, kSubtract, kMultiply, kDivide };

DirectOp DirectOpOf(BinaryHardwareFunction g) {
  if (g == hfb_ADD) return DirectOp::kAdd;
  if (g == hfb_SUB) return DirectOp::kSubtract;
  if (g == hfb_MUL) return DirectOp::kMultiply;
  if (g == hfb_DIV) return DirectOp::kDivide;
  return DirectOp::kNone;
}

// out may be a itself.
template <DirectOp Op>
void DirectLoop(double *out, const double *a, const double *b, int64_t n, BinaryHardwareFunction g,
                _ThreadLocalData *state) {
  constexpr int64_t kChunk = 1 << 16;
  for (int64_t start = 0; start < n; start += kChunk) {
    int64_t end = n - start < kChunk ? n : start + kChunk;
    for (int64_t p = start; p < end; p++) {
      double r;
      if constexpr (Op == DirectOp::kAdd) r = a[p] + b[p];
      else if constexpr (Op == DirectOp::kSubtract) r = a[p] - b[p];
      else if constexpr (Op == DirectOp::kMultiply) r = a[p] * b[p];
      else r = a[p] / b[p];
      bool unusual = r != r;
      if constexpr (Op == DirectOp::kDivide) unusual |= b[p] == 0.0;
      if (__builtin_expect(unusual, 0)) {
        out[p] = a[p];
        StoreHardwareRealResult(reinterpret_cast<void *>(g), &out[p], const_cast<double *>(&b[p]));
      } else {
        out[p] = r;
      }
    }
    SafePoint(state);
  }
}

// True when the loop ran: dense float[8] blocks other than band (whose
// corner slots the visitor never touches). The elements of first come from
// source (first's own, or an rtable of first's layout not yet copied).
bool RunDirectLoop(DAG first, DAG source, DAG second, BinaryHardwareFunction g, _ThreadLocalData *state) {
  DirectOp op = DirectOpOf(g);
  if (op == DirectOp::kNone || RtableDatatypeCodeOf(first) != RTABLE_FLOAT64) return false;
  int storage = RtableStorageCodeOf(first);
  if (IsSparseStorageCode(storage) || storage == RTABLE_BAND || RtableData(first) == nullptr) return false;
  double *out = RtableDoubles(first);
  const double *a = RtableDoubles(source), *b = RtableDoubles(second);
  int64_t n = RtableStorageSize(first);
  switch (op) {
    case DirectOp::kAdd: DirectLoop<DirectOp::kAdd>(out, a, b, n, g, state); break;
    case DirectOp::kSubtract: DirectLoop<DirectOp::kSubtract>(out, a, b, n, g, state); break;
    case DirectOp::kMultiply: DirectLoop<DirectOp::kMultiply>(out, a, b, n, g, state); break;
    default: DirectLoop<DirectOp::kDivide>(out, a, b, n, g, state); break;
  }
  return true;
}

// A copy of A in the working layout is A's block itself: plain rectangular
// hardware data of the working datatype and order, bounds those of the answer.
bool BlockCopyFits(DAG a, const RtableSettings &working, const int64_t *bounds, int d) {
  if (RtableHasIndexingFunctions(a) || RtableData(a) == nullptr || RtableNumDims(a) != d) return false;
  if (RtableStorageCodeOf(a) != RTABLE_RECT || working.storage != RTABLE_RECT) return false;
  int code = RtableDatatypeCodeOf(a);
  if (code != working.datatypeCode || code < RTABLE_INTEGER8 || RtableOrderCodeOf(a) != working.order) return false;
  for (int k = 1; k <= d; k++)
    if (RtableLowerBound(a, k) != bounds[2 * (k - 1)] || RtableUpperBound(a, k) != bounds[2 * (k - 1) + 1]) return false;
  return true;
}

// ---- Shapes ----

// x with its dimensions beyond d (each of one index) viewed away: a new
// rectangular rtable of x's datatype whose entry (i1..id) is x's entry at
// (i1..id, lower bounds of the rest), read through x's accessor. CreateRtable
// refuses an initializer of another dimension count.
struct DropCopy {
  DAG source;
  int sourceDims;
};

int64_t CopyDroppedEntry(void *data, DAG target, DAG indices) {
  auto *c = static_cast<DropCopy *>(data);
  int d = RtableNumDims(target);
  DAG full = newl2((Word)c->sourceDims + 1, DagTypeBits(EXPSEQ));
  for (int k = 1; k <= d; k++) DagOp(full, (Word)k) = DagOp(indices, (Word)k);
  for (int k = d + 1; k <= c->sourceDims; k++) DagOp(full, (Word)k) = Newint(RtableLowerBound(c->source, k));
  DAG value = FetchRtableSeq(c->source, full);
  StoreRtableSeq(target, indices, value != nullptr ? value : ImmediateInt(0));
  return 1;
}

DAG DropSingleIndexDimensions(DAG x, int d) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.datatypeCode = RtableDatatypeCodeOf(x);
  s.datatypeExpr = RtableDatatypeExpr(x);
  s.numDims = d;
  s.subtype = d == 1 ? RTABLE_ARRAY : s.subtype;
  int64_t bounds[2 * kRtableMaxDims];
  for (int k = 1; k <= d; k++) {
    bounds[2 * (k - 1)] = RtableLowerBound(x, k);
    bounds[2 * (k - 1) + 1] = RtableUpperBound(x, k);
  }
  DAG view = CreateRtable(&s, nullptr, bounds, 0);
  DropCopy copy{x, RtableNumDims(x)};
  ForEachIndexInBounds(view, CopyDroppedEntry, kRtableColumnMajor, &copy);
  return view;
}

// W laid out as A is (A's storage, order and band widths, W's datatype), so
// that a raw block conversion of A's element count can write A: the same
// conversion rules as the direct write-back, whatever the layouts.
DAG InLayoutOf(DAG a, DAG w, int d, int64_t *bounds) {
  RtableSettings s;
  GetRtableSettings(&s, a, 1);
  s.datatypeCode = RtableDatatypeCodeOf(w);
  s.datatypeExpr = RtableDatatypeExpr(w);
  s.indexFunctions = EmptyExpseq;
  s.readOnly = 0;
  s.externalData = 0;
  s.numDims = d;
  s.fill = ImmediateInt(0);
  return CreateRtable(&s, w, bounds, 0);
}

bool AsksIndexingFunctions(const RtableSettings &s) {
  return s.indexFunctions != nullptr && IsType(s.indexFunctions, EXPSEQ) ? DagLength(s.indexFunctions) > 1
                                                                          : s.indexFunctions != nullptr;
}

int CommonSubtype(int a, int b) {
  if (a == b) return a;
  if ((a == RTABLE_COLUMN && b == RTABLE_ROW) || (a == RTABLE_ROW && b == RTABLE_COLUMN)) return RTABLE_ROW;
  return RTABLE_ARRAY;
}

}  // namespace

int JoinRtableDatatypes(int a, int b) {
  if (a < 0 || a > kRtableMaxDatatypeCode || b < 0 || b > kRtableMaxDatatypeCode) return RTABLE_DAG;
  if (a == RTABLE_DAG || b == RTABLE_DAG) return RTABLE_DAG;
  if (a == RTABLE_CXDAG || b == RTABLE_CXDAG) return RTABLE_CXDAG;
  if (a == b) return a;
  if (IsIntegerCode(a) && IsIntegerCode(b)) return a > b ? a : b;
  if (IsIntegerCode(b)) std::swap(a, b);
  if (IsIntegerCode(a)) {
    if (a == RTABLE_INTEGER64) return RTABLE_DAG;
    if (b == RTABLE_FLOAT32) return a == RTABLE_INTEGER32 ? RTABLE_FLOAT64 : RTABLE_FLOAT32;
    return b;  // float[8] or complex[8]
  }
  // Two of float[8], complex[8], float[4].
  if (a == RTABLE_COMPLEX || b == RTABLE_COMPLEX) return RTABLE_COMPLEX;
  return RTABLE_FLOAT64;
}

void ReadZipIndexFlags(DAG calledName, bool *inplace, bool *evalhf) {
  *inplace = *evalhf = false;
  if (!IsType(calledName, TABLEREF)) return;
  DAG index = DagOp(calledName, 2);
  Word n = IsType(index, EXPSEQ) ? DagLength(index) - 1 : 1;
  for (Word i = 1; i <= n; i++) {
    DAG x = IsType(index, EXPSEQ) ? DagOp(index, i) : index;
    if (!IsType(x, NAME)) continue;
    if (strcmp(DagText(x), "inplace") == 0) *inplace = true;
    if (strcmp(DagText(x), "evalhf") == 0) *evalhf = true;
  }
}

DAG RtableZip(DAG args, bool inplace, bool evalhf, _ThreadLocalData *state) {
  DAG name = naminstall("rtable_zip");
  // 1.
  Word n = DagLength(args) - 1;
  if (n < 3) RaiseArgumentCountError(name, 3, -1, (int64_t)n);
  DAG f = DagOp(args, 1), a = DagOp(args, 2), b = DagOp(args, 3);
  if (!IsType(a, RTABLE)) RaiseArgumentTypeError(name, 2, "A1", naminstall("rtable"), a);
  if (!IsType(b, RTABLE)) RaiseArgumentTypeError(name, 3, "A2", naminstall("rtable"), b);

  // 2.
  RtableSettings settings;
  InitRtableSettings(&settings);
  settings.subtype = CommonSubtype(RtableSubtypeCodeOf(a), RtableSubtypeCodeOf(b));
  settings.datatypeCode = -1;
  if (RtableStorageCodeOf(a) == RTABLE_SPARSE && RtableStorageCodeOf(b) == RTABLE_SPARSE) {
    settings.storage = RTABLE_SPARSE;
    settings.storageParam2 = 0;
  }
  // 3.
  DAG fill = nullptr;
  if (n >= 4 && !ParseRtableOptions(DagOp(args, 4), &settings)) {
    fill = DagOp(args, 4);
    settings.fill = fill;
  }
  for (Word i = 5; i <= n; i++)
    if (!ParseRtableOptions(DagOp(args, i), &settings)) KernelException(kMsgZipExtraArguments, DagOp(args, i));
  // Entries are paired position by position: a transposing copy of one
  // operand, or of the answer into the same bounds, would pair or place them
  // wrongly (and which copies are made depends on the operands' layouts).
  settings.transpose = 0;

  // 4.
  int da = RtableNumDims(a), db = RtableNumDims(b);
  int d = da < db ? da : db;
  DAG larger = da > db ? a : b;
  for (int k = d + 1; k <= RtableNumDims(larger); k++)
    if (RtableLowerBound(larger, k) != RtableUpperBound(larger, k)) KernelException(kMsgZipMismatchedDimensions);

  // 5.
  int64_t resultBounds[2 * kRtableMaxDims], innerBounds[2 * kRtableMaxDims];
  bool sameBounds = true;
  for (int k = 1; k <= d; k++) {
    int64_t la = RtableLowerBound(a, k), ua = RtableUpperBound(a, k);
    int64_t lb = RtableLowerBound(b, k), ub = RtableUpperBound(b, k);
    innerBounds[2 * (k - 1)] = la > lb ? la : lb;
    innerBounds[2 * (k - 1) + 1] = ua < ub ? ua : ub;
    resultBounds[2 * (k - 1)] = fill != nullptr ? (la < lb ? la : lb) : innerBounds[2 * (k - 1)];
    resultBounds[2 * (k - 1) + 1] = fill != nullptr ? (ua > ub ? ua : ub) : innerBounds[2 * (k - 1) + 1];
    if (la != lb || ua != ub) sameBounds = false;
  }

  // 6.
  BinaryHardwareFunction g = IsType(f, NAME) ? LookupBinaryHardwareFunction(f) : nullptr;

  // 7.
  int ca = RtableDatatypeCodeOf(a), cb = RtableDatatypeCodeOf(b);
  if (settings.datatypeCode < 0) {
    int code = RTABLE_DAG;
    if (g != nullptr || evalhf) {
      if (CanHoldRtableDatatype(RTABLE_FLOAT64, ca) && CanHoldRtableDatatype(RTABLE_FLOAT64, cb)) code = RTABLE_FLOAT64;
      else if (CanHoldRtableDatatype(RTABLE_COMPLEX, ca) && CanHoldRtableDatatype(RTABLE_COMPLEX, cb))
        code = RTABLE_COMPLEX;
    }
    settings.datatypeCode = code;
  }
  int t = JoinRtableDatatypes(JoinRtableDatatypes(settings.datatypeCode, ca), cb);

  // 8.
  RtablePairVisitor visitor{};
  if (settings.storage == RTABLE_SPARSE && !sameBounds && fill != nullptr && !IsDagZero(fill)) {
    visitor.bounds = innerBounds;
    visitor.boundCount = d;
    visitor.fill = fill;
    settings.fill = ImmediateInt(0);
  }
  settings.numDims = d;

  RtableSettings working = settings;
  working.datatypeCode = t;
  if (t != settings.datatypeCode) working.datatypeExpr = naminstall("anything");
  working.storage = settings.storage == RTABLE_SPARSE ? RTABLE_SPARSE : RTABLE_RECT;
  working.indexFunctions = EmptyExpseq;

  bool aHasFunctions = RtableHasIndexingFunctions(a);
  int sa = RtableStorageCodeOf(a);
  // Sparse storage of datatype anything is a hash table or index vectors by
  // the datatype expression: the visitor reads the second operand's block as
  // the first's kind, so the two must agree.
  bool workingHashed = working.storage == RTABLE_SPARSE && t == RTABLE_DAG && !IsSfloatName(working.datatypeExpr);
  // 9. A itself only when the visitor can pair it slot by slot with a
  // second operand made in the working layout.
  bool firstIsA = inplace && sameBounds && da == d && sa == settings.storage && sa == working.storage &&
                  RtableOrderCodeOf(a) == working.order && ca == settings.datatypeCode && ca == t && !aHasFunctions &&
                  (!IsSparseStorageCode(sa) || RtableIsHashedSparse(a) == workingHashed);
  // 12's conditions, all known before the walk.
  bool writesBack = inplace && !firstIsA && sameBounds && da == d && sa == settings.storage &&
                    !IsSparseStorageCode(sa) && !aHasFunctions;
  if ((firstIsA || writesBack) && RtableIsReadOnly(a)) KernelException(kMsgRtableReadOnly, GetRtableSubtypeName(a, 0));

  DAG aSource = da > d ? DropSingleIndexDimensions(a, d) : a;
  DAG bSource = db > d ? DropSingleIndexDimensions(b, d) : b;
  DAG first = a, pendingCopy = nullptr;
  if (firstIsA) {
    SetRtableRingLiteralOnly(a, false);
  } else if (BlockCopyFits(a, working, resultBounds, d)) {
    // The elements come from A's block below: by the direct loop, or copied.
    RtableSettings s = working;
    first = CreateRtable(&s, nullptr, resultBounds, 0);
    SetRtableRingLiteralOnly(first, false);
    pendingCopy = a;
  } else {
    RtableSettings s = working;
    first = CreateRtable(&s, aSource, resultBounds, 0);
    SetRtableRingLiteralOnly(first, false);
  }
  // 10.
  bool bAsIs = cb == t && RtableStorageCodeOf(b) == working.storage && RtableOrderCodeOf(b) == working.order &&
               !RtableHasIndexingFunctions(b) && db == d && RtableIsHashedSparse(b) == RtableIsHashedSparse(first);
  for (int k = 1; bAsIs && k <= d; k++)
    if (RtableLowerBound(b, k) != RtableLowerBound(first, k) || RtableUpperBound(b, k) != RtableUpperBound(first, k))
      bAsIs = false;
  DAG second = b;
  if (!bAsIs) {
    RtableSettings s = working;
    second = CreateRtable(&s, bSource, resultBounds, 0);
  }
  visitor.first = first;
  visitor.second = second;
  bool direct = g != nullptr && (t == RTABLE_FLOAT64) && RunDirectLoop(first, pendingCopy != nullptr ? pendingCopy : first, second, g, state);
  if (!direct && pendingCopy != nullptr)
    std::memcpy(RtableData(first), RtableData(pendingCopy),
                (size_t)(RtableStorageSize(first) * GetRtableElementSize(RtableDatatypeCodeOf(first))));

  // 11.
  GeneralEngine general{nullptr, f, state};
  EvalhfEngine hf{nullptr, state};
  bool hardwareData = t == RTABLE_FLOAT64 || t == RTABLE_COMPLEX;
  if (g != nullptr && hardwareData) {
    if (!direct) {
      visitor.userData = reinterpret_cast<void *>(g);
      visitor.callbacks[RTABLE_FLOAT64] = StoreHardwareRealResult;
      visitor.callbacks[RTABLE_COMPLEX] = StoreHardwareComplexResult;
      VisitRtableByDatatype(&visitor);
    }
  } else if (evalhf && hardwareData) {
    DAG procedure = IsType(f, PROC) ? f : GetProcedureOfName(f);
    if (procedure == nullptr) KernelException(kMsgZipEvalhfProcedure);
    CheckEvalhfProcedure(procedure, true);
    // A procedure with option remember that has not yet been called has no
    // table: evalhf could not fill one, so the option itself is refused too.
    if (GetRememberTable(procedure) != EmptyExpseq ||
        (ProcedureOptionWord(DagOp(procedure, kProcOptions)) & (kOptionRemember | kOptionCache)) != 0)
      KernelException(kMsgZipEvalhfRemember);
    hf.procedure = procedure;
    visitor.userData = &hf;
    visitor.callbacks[RTABLE_FLOAT64] = StoreEvalhfRealResult;
    visitor.callbacks[RTABLE_COMPLEX] = StoreEvalhfComplexResult;
    PushErrorProc(ClearEvalhfFrameOnError, state, state);
    VisitRtableByDatatype(&visitor);
    PopErrorProc(state);
  } else {
    general.applier = SelectBinaryApplier(f);
    visitor.userData = &general;
    visitor.callbacks[RTABLE_DAG] = StoreAppliedValue;
    VisitRtableByDatatype(&visitor);
  }
  DAG w = visitor.first;

  // 12.
  if (writesBack && w != a && !RtableHasIndexingFunctions(w)) {
    if (RtableStorageCodeOf(w) != sa || RtableOrderCodeOf(w) != RtableOrderCodeOf(a) ||
        RtableStorageSize(w) != RtableStorageSize(a))
      w = InLayoutOf(a, w, d, resultBounds);
    ConvertRtableBlock(RtableData(w), RtableData(a), RtableStorageSize(a), RtableDatatypeCodeOf(w), ca,
                       RtableDatatypeExpr(a));
    return a;
  }
  // 13.
  if (t == settings.datatypeCode && !AsksIndexingFunctions(settings) && working.storage == settings.storage)
    return w;
  return CreateRtable(&settings, w, resultBounds, 0);
}
