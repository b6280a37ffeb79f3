// zip and map over arrays inside evalhf: element by element in hardware
// floats, through a hardware function called by pointer or a procedure body
// rerun on one parameter array. The result is a new array of doubles,
// promoted once to complex[8] at the first element whose value is not real.
#include <cmath>

#include "hfloat/evalhf_array_support.h"
#include "rtable/rtable.h"

namespace {

constexpr char kMsgZipDimensions[] = "invalid input: evalhf(zip) expects rtables with equal dimensions";
constexpr char kMsgMapIndex[] = "invalid input: evalhf(map[n]) expects n to be an integer value";
constexpr char kMsgMapArgumentCount[] = "invalid input: evalhf(map[%1]) expects %2 or more arguments";
constexpr char kMsgMapRtable[] = "invalid input: evalhf(map) expects its %-1 argument to be an rtable";

// An array whose elements can be read as doubles: float[8] or complex[8]. A
// source rtable kept with expression elements holds no number to read.
DAG ReadableArray(DAG r) {
  if (!IsPlainFloatRtable(r)) KernelException(kMsgEvalhfCannotEvaluate, GetRtableSubtypeName(r, 0));
  return r;
}

inline EvalhfResult ElementAt(DAG r, const double *data, int64_t p) {
  EvalhfResult v;
  if (RtableDatatypeCodeOf(r) == RTABLE_COMPLEX) {
    v.re = data[2 * p];
    v.im = data[2 * p + 1];
  } else {
    v.re = data[p];
    v.im = kIEEENilZero;
  }
  v.flag = kEvalhfNumber;
  return v;
}

inline ComplexFloat64 PairOf(const EvalhfResult &v) {
  if (v.flag != kEvalhfNumber) KernelException(kMsgEvalhfNonNumeric);
  return ComplexFloat64{v.re, v.im};
}

inline double StoredPart(double x) { return IsNilZeroPattern(x) ? 0.0 : x; }

// The result array being filled, float[8] until an element is not real.
struct Output {
  DAG array;
  double *data;
  bool complex;
};

Output NewOutput(DAG array) {
  return Output{array, RtableDoubles(array), RtableDatatypeCodeOf(array) == RTABLE_COMPLEX};
}

void Store(Output *out, int64_t p, const EvalhfResult &v) {
  if (v.flag != kEvalhfNumber) KernelException(kMsgEvalhfNonNumeric);
  if (!out->complex) {
    if (IsRealImaginaryPart(v.im)) {
      out->data[p] = StoredPart(v.re);
      return;
    }
    out->array = CreateComplexRtableLike(out->array);
    out->data = RtableDoubles(out->array);
    out->complex = true;
  }
  out->data[2 * p] = StoredPart(v.re);
  out->data[2 * p + 1] = StoredPart(v.im);
}

// f: a hardware function of one or two arguments, or a procedure.
struct Mapped {
  UnaryHardwareFunction unary;
  BinaryHardwareFunction binary;
  DAG procedure;
};

Mapped ProcedureOf(DAG f, _ThreadLocalData *state) {
  Mapped m{nullptr, nullptr, ResolveEvalhfProcedure(f, state)};
  CheckEvalhfProcedure(m.procedure, true);
  return m;
}

// One call of f on count parameters (a hardware function's arguments are the
// first one or two).
void Apply(const Mapped &f, int64_t count, EvalhfResult *parameters, EvalhfFrame *frame, EvalhfResult *result,
           _ThreadLocalData *state) {
  if (f.unary != nullptr) {
    SetEvalhfComplex(result, f.unary(PairOf(parameters[1])));
  } else if (f.binary != nullptr) {
    SetEvalhfComplex(result, f.binary(PairOf(parameters[1]), PairOf(parameters[2])));
  } else {
    RunEvalhfProcedureBody(f.procedure, count, parameters, frame, result, state);
  }
}

}  // namespace

void EvalhfZip(DAG arguments, EvalhfResult *result, _ThreadLocalData *state) {
  DAG f = DagOp(arguments, 1);
  Mapped mapped{nullptr, nullptr, nullptr};
  if (IsNode(f) && IsType(f, NAME)) mapped.binary = LookupBinaryHardwareFunction(f);
  if (mapped.binary == nullptr) mapped = ProcedureOf(f, state);

  EvalhfResult parameters[3], av, bv;
  EvaluateHardwareNode(DagOp(arguments, 2), &av, state);
  EvaluateHardwareNode(DagOp(arguments, 3), &bv, state);
  DAG a = GetEvalhfResultArray(&av), b = GetEvalhfResultArray(&bv);
  EvalhfFrame frame{};
  frame.previous = EvalhfCurrentFrame(state);

  if (a == nullptr && b == nullptr) {
    parameters[1] = av;
    parameters[2] = bv;
    Apply(mapped, 2, parameters, &frame, result, state);
    return;
  }
  RtableSettings settings;
  DAG layout = a != nullptr ? ReadableArray(a) : ReadableArray(b);
  GetRtableSettings(&settings, layout, 1);
  settings.indexFunctions = EmptyExpseq;
  if (a != nullptr && b != nullptr) {
    ReadableArray(b);
    if (!EqualRtableBounds(a, b)) KernelException(kMsgZipDimensions);
    if (RtableNumDims(a) >= 2 && RtableIsCOrder(a) != RtableIsCOrder(b)) {
      RtableSettings reordered;
      GetRtableSettings(&reordered, b, 1);
      reordered.indexFunctions = EmptyExpseq;
      reordered.order = (RtableIsCOrder(a)) ? RTABLE_C : RTABLE_FORTRAN;
      b = CreateRtableLike(&reordered, b, b, 2);
    }
    bool complex = RtableDatatypeCodeOf(a) == RTABLE_COMPLEX || RtableDatatypeCodeOf(b) == RTABLE_COMPLEX;
    settings.datatypeCode = complex ? RTABLE_COMPLEX : RTABLE_FLOAT64;
    if (RtableSubtypeCodeOf(a) != RtableSubtypeCodeOf(b)) settings.subtype = RTABLE_ARRAY;
  }
  Output out = NewOutput(CreateRtableLike(&settings, nullptr, layout, 2));
  const double *aData = a != nullptr ? RtableDoubles(a) : nullptr;
  const double *bData = b != nullptr ? RtableDoubles(b) : nullptr;
  EvalhfResult v;
  for (int64_t p = RtableStorageSize(layout) - 1; p >= 0; p--) {
    parameters[1] = a != nullptr ? ElementAt(a, aData, p) : av;
    parameters[2] = b != nullptr ? ElementAt(b, bData, p) : bv;
    Apply(mapped, 2, parameters, &frame, &v, state);
    Store(&out, p, v);
  }
  MakeArrayResult(out.array, result);
}

void EvalhfMap(DAG n, DAG arguments, EvalhfResult *result, _ThreadLocalData *state) {
  EvalhfResult nv;
  EvalhfValueOf(n, &nv, state);
  if (nv.flag != kEvalhfNumber || !IsRealImaginaryPart(nv.im) || !(nv.re > 0.0) || nv.re != std::rint(nv.re))
    KernelException(kMsgMapIndex);
  Word total = IsType(arguments, EXPSEQ) ? DagLength(arguments) - 1 : 1;
  if (!(nv.re < (double)total)) {
    // n and n + 1 as integers while they fit a machine word, else as floats.
    if (nv.re < 0x1p62) KernelException(kMsgMapArgumentCount, Newint((int64_t)nv.re), Newint((int64_t)nv.re + 1));
    KernelException(kMsgMapArgumentCount, NewHFloat(nv.re), NewHFloat(nv.re + 1.0));
  }
  int64_t position = (int64_t)nv.re, k = (int64_t)total - 1;

  EvalhfResult parameters[kEvalhfMaxArguments + 1];
  BindEvalhfArguments(arguments, parameters, 1, state);
  EvalhfResult xv;
  EvaluateHardwareNode(DagOp(arguments, (Word)position + 1), &xv, state);
  DAG a = GetEvalhfResultArray(&xv);
  if (a == nullptr && xv.flag != kEvalhfNumber) KernelException(kMsgMapRtable, Newint(position + 1));

  DAG f = DagOp(arguments, 1);
  Mapped mapped{nullptr, nullptr, nullptr};
  bool named = IsNode(f) && IsType(f, NAME);
  if (named && k == 1) {
    mapped.unary = LookupUnaryHardwareFunction(f);
  } else if (named && k == 2 && parameters[position == 1 ? 2 : 1].flag == kEvalhfNumber) {
    mapped.binary = LookupBinaryHardwareFunction(f);
  }
  // With two arguments the element is the first for map and the second for
  // map2: the parameters are in call order either way.
  if (mapped.unary == nullptr && mapped.binary == nullptr) mapped = ProcedureOf(f, state);

  EvalhfFrame frame{};
  frame.previous = EvalhfCurrentFrame(state);
  if (a == nullptr) {
    parameters[position] = xv;
    Apply(mapped, k, parameters, &frame, result, state);
  } else {
    ReadableArray(a);
    Output out = NewOutput(CloneRtableLayout(a, 0));
    const double *data = RtableDoubles(a);
    EvalhfResult v;
    for (int64_t p = RtableStorageSize(a) - 1; p >= 0; p--) {
      parameters[position] = ElementAt(a, data, p);
      Apply(mapped, k, parameters, &frame, &v, state);
      Store(&out, p, v);
    }
    MakeArrayResult(out.array, result);
  }
  if (EvalhfCurrentFrame(state) == nullptr) {
    DAG extra = newl2((Word)k + 1, DagTypeBits(EXPSEQ));
    for (Word i = 1; i <= (Word)k; i++) DagOp(extra, i) = DagOp(arguments, i + 1);
    WriteBackVarArrays(extra, parameters, &frame);
  }
}
