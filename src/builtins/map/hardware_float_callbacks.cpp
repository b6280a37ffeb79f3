// map in hardware floats over the raw doubles of float[8] and complex[8]
// rtables: the pairs of element callbacks and their choice per walk.
#include "builtins/map/hardware_float_callbacks.h"

#include "builtins/builtin_cases.h"
#include "hfloat/evalhf_core.h"
#include "hfloat/hfloat.h"
#include "numbers/numbers.h"
#include "rtable/rtable_messages.h"
#include "simplify/simplify.h"

namespace {

const char kMsgUnhandledMapping[] = "unhandled case mapping RTABLE";
const char kMsgNotHardwareScalar[] = "unable to convert %1 to a real or complex hardware float scalar";

constexpr int kApplierShapes = 9;

// A number by its type: the integers, rationals, floats and complex numbers.
bool IsNumberNode(DAG x) { return IsImmediate(x) || HeaderType(x[0]) < STRING; }
bool IsRealNumberNode(DAG x) { return IsImmediate(x) || HeaderType(x[0]) < COMPLEX; }

inline bool IsRealPart(double im) { return im == 0.0 || IsNilZeroPattern(im); }
// The no-imaginary-part pattern is no value to keep in the data.
inline double StoredPart(double x) { return IsNilZeroPattern(x) ? 0.0 : x; }

// A value that is not real has no place in float[8] data: its real part
// alone would be a wrong answer.
void StoreReal(double *element, ComplexFloat64 r) {
  if (!IsRealPart(r.im))
    KernelException(kMsgZipStoreFloat8,
                    new3(DagTypeBits(COMPLEX), HardwareToDefaultFloat(StoredPart(r.re)), HardwareToDefaultFloat(r.im)));
  *element = StoredPart(r.re);
}

void StoreComplex(double *element, ComplexFloat64 r) {
  element[0] = StoredPart(r.re);
  element[1] = StoredPart(r.im);
}

// A float element reaches a hardware function as a real number.
inline ComplexFloat64 RealElement(const void *element) { return {*static_cast<const double *>(element), kIEEENilZero}; }
inline ComplexFloat64 ComplexElement(const void *element) {
  const double *d = static_cast<const double *>(element);
  return {d[0], d[1]};
}

// ---- direct pairs ----

int64_t DirectUnaryReal(void *data, void *element) {
  auto *m = static_cast<HardwareFloatMapping *>(data);
  StoreReal(static_cast<double *>(element), m->unary(RealElement(element)));
  return 1;
}
int64_t DirectUnaryComplex(void *data, void *element) {
  auto *m = static_cast<HardwareFloatMapping *>(data);
  StoreComplex(static_cast<double *>(element), m->unary(ComplexElement(element)));
  return 1;
}

inline ComplexFloat64 DirectBinary(const HardwareFloatMapping *m, ComplexFloat64 x) {
  return m->otherFirst ? m->binary(m->other, x) : m->binary(x, m->other);
}
int64_t DirectBinaryReal(void *data, void *element) {
  auto *m = static_cast<HardwareFloatMapping *>(data);
  StoreReal(static_cast<double *>(element), DirectBinary(m, RealElement(element)));
  return 1;
}
int64_t DirectBinaryComplex(void *data, void *element) {
  auto *m = static_cast<HardwareFloatMapping *>(data);
  StoreComplex(static_cast<double *>(element), DirectBinary(m, ComplexElement(element)));
  return 1;
}

// ---- general pairs: f(before..., x, after...) evaluated in hardware floats ----

inline Word ExtraCount(DAG extras) { return extras == EmptyExpseq ? 0 : SeqCount(extras); }

ComplexFloat64 EvaluateApplied(const HardwareFloatMapping *m, DAG x) {
  Word nb = ExtraCount(m->before), na = ExtraCount(m->after);
  DAG arguments = NewExpseq(nb + 1 + na);
  for (Word i = 1; i <= nb; i++) DagOp(arguments, i) = SeqAt(m->before, i);
  DagOp(arguments, nb + 1) = x;
  for (Word i = 1; i <= na; i++) DagOp(arguments, nb + 1 + i) = SeqAt(m->after, i);
  _ThreadLocalData *state = CurrentThreadState();
  DAG call = newFUNCTION(m->function, Simplify(arguments, 1, state));
  EvalhfResult r;
  EvaluateToHardwareRecord(call, &r);
  if (r.flag != kEvalhfNumber) KernelException(kMsgEvalhfNonNumeric);
  return {r.re, r.im};
}

int64_t GeneralReal(void *data, void *element) {
  auto *m = static_cast<HardwareFloatMapping *>(data);
  double *d = static_cast<double *>(element);
  StoreReal(d, EvaluateApplied(m, NewHFloat(*d)));
  return 1;
}
int64_t GeneralComplex(void *data, void *element) {
  auto *m = static_cast<HardwareFloatMapping *>(data);
  double *d = static_cast<double *>(element);
  DAG re = NewHFloat(d[0]);
  DAG x = new3(DagTypeBits(COMPLEX), re, NewHFloat(d[1]));
  StoreComplex(d, EvaluateApplied(m, x));
  return 1;
}

// The one extra argument of f(x, a) or f(b, x): a number f has a hardware
// function of two arguments for goes direct, converted once; otherwise a real
// number is boxed once as a hardware float for the general pair.
bool ChooseBinary(DAG f, DAG *extra, HardwareFloatMapping *m) {
  DAG a = *extra;
  if (IsNumberNode(a)) {
    if (BinaryHardwareFunction g = LookupBinaryHardwareFunction(f)) {
      EvalhfResult v;
      EvaluateToHardwareRecord(a, &v);
      if (v.flag != kEvalhfNumber) KernelException(kMsgNotHardwareScalar, a);
      m->binary = g;
      m->other = {v.re, v.im};
      return true;
    }
  }
  if (IsRealNumberNode(a)) *extra = NewHFloat(CoerceToFloat8(a));
  return false;
}

}  // namespace

void SelectHardwareFloatCallbacks(int index, DAG f, DAG after, DAG before, HardwareFloatMapping *mapping,
                                  RtableScanCallback *realElement, RtableScanCallback *complexElement) {
  if (index < 0 || index >= kApplierShapes) KernelException(kMsgUnhandledMapping);
  mapping->function = f;
  mapping->after = after;
  mapping->before = before;
  mapping->unary = nullptr;
  mapping->binary = nullptr;
  mapping->other = {0.0, 0.0};
  mapping->otherFirst = index == 3;
  *realElement = GeneralReal;
  *complexElement = GeneralComplex;
  bool direct = false;
  if (index == 0) {
    mapping->unary = LookupUnaryHardwareFunction(f);
    if (mapping->unary != nullptr) {
      *realElement = DirectUnaryReal;
      *complexElement = DirectUnaryComplex;
    }
    return;
  }
  if (index == 1) direct = ChooseBinary(f, &mapping->after, mapping);
  if (index == 3) direct = ChooseBinary(f, &mapping->before, mapping);
  if (direct) {
    *realElement = DirectBinaryReal;
    *complexElement = DirectBinaryComplex;
  }
}
