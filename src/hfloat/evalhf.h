// The evalhf evaluator: expressions and procedures run in IEEE doubles. Every
// evaluation fills an EvalhfResult; the pieces (the walk, calls, booleans,
// loops, procedures, arrays, the arithmetic) meet through the declarations
// below.
#pragma once

#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "numbers/numbers.h"
#include "platform/hfloat_support.h"
#include "store/dag.h"

// One hardware value: a number (re, im; im holds the no-imaginary-part
// pattern for a real value, re holds it for a purely imaginary one), a DAG
// that stands for itself (flag 1: a procedure, in the re word) or an array
// (flag 2: its RTABLE, in the re word). Any other flag is no value.
struct EvalhfResult {
  union {
    double re;
    Word word;
  };
  double im;
  Word flag;
};
static_assert(sizeof(EvalhfResult) == 24);

constexpr Word kEvalhfNumber = 0, kEvalhfDag = 1, kEvalhfArray = 2;

// The real number zero, the value of every fresh local and ditto slot.
inline EvalhfResult EvalhfZero() {
  EvalhfResult r;
  r.re = 0.0;
  r.im = kIEEENilZero;
  r.flag = kEvalhfNumber;
  return r;
}
inline EvalhfResult EvalhfReal(double x) {
  EvalhfResult r;
  r.re = x;
  r.im = kIEEENilZero;
  r.flag = kEvalhfNumber;
  return r;
}
// Records are written with the two parts in one 16-byte store and read part
// by part or whole. A record written part by part and then read whole by one
// wide load stalls the processor (two stores cannot be forwarded into one
// load), so the hot writers (the copies of locals, loop values and the ring,
// and SetEvalhfComplex) read part by part and store the parts together.
inline void StoreEvalhfParts(EvalhfResult *to, Word value, Word im) {
#if defined(__SSE2__)
  __m128i parts = _mm_unpacklo_epi64(_mm_cvtsi64_si128((long long)value), _mm_cvtsi64_si128((long long)im));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(to), parts);
#else
  to->word = value;
  __builtin_memcpy(&to->im, &im, sizeof im);
#endif
}
inline void CopyEvalhfResult(EvalhfResult *to, const EvalhfResult *from) {
  Word value = from->word, flag = from->flag, im;
  __builtin_memcpy(&im, &from->im, sizeof im);
  StoreEvalhfParts(to, value, im);
  to->flag = flag;
}
inline ComplexFloat64 EvalhfComplex(const EvalhfResult &r) { return ComplexFloat64{r.re, r.im}; }
inline void SetEvalhfComplex(EvalhfResult *r, ComplexFloat64 z) {
#if defined(__SSE2__)
  _mm_storeu_pd(&r->re, _mm_set_pd(z.im, z.re));
#else
  r->re = z.re;
  r->im = z.im;
#endif
  r->flag = kEvalhfNumber;
}

// A memo of 64 slots: the key is a node address (0 empty), slot
// (address >> 3) & 63.
constexpr int kEvalhfMemoSlots = 64;
struct EvalhfMemo {
  Word keys[kEvalhfMemoSlots];
  EvalhfResult records[kEvalhfMemoSlots];
};
inline int EvalhfMemoSlot(DAG node) { return (int)(((Word)node >> 3) & 63); }

// The frame of a procedure that evalhf runs; it lives in the activation of
// the body runner (nothing on the heap). Arrays are 1-based.
struct EvalhfFrame {
  EvalhfResult *ring;          // the values of the last three statements
  EvalhfFrame *previous;       // the caller's frame, or null
  EvalhfResult *parameters;    // 1 .. argumentCount
  EvalhfResult *locals;        // 1 .. localCount
  uint8_t *assigned;           // 1 .. localCount: set once assigned in evalhf
  int64_t argumentCount;
  DAG procedure;
  int64_t localCount;
  int64_t ringPosition;        // 0, 1 or 2: the ring entry written last
};

constexpr int kEvalhfMaxLocals = 500;
constexpr int kEvalhfMaxArguments = 50;

// How a statement ends: normally, or by return, break or next. The codes
// travel back through the statement runners, IF and FOR; a return met inside
// an expression throws EvalhfReturnJump, which the body runner catches.
enum EvalhfControl : int { kEvalhfNormal = 0, kEvalhfReturn = 1, kEvalhfBreak = 2, kEvalhfNext = 3 };
struct EvalhfReturnJump {};

// The calling thread's evalhf state, kept in its _ThreadLocalData (the
// collector's thread marker marks both memos, the pending return and what the
// current frame reaches): the leaf memo, the array-conversion memo, the
// pending return record and the current frame. The walk memo of the hand-over
// to expressions is one of the thread's memo caches.
struct EvalhfThreadState {
  EvalhfMemo leafMemo;
  EvalhfMemo conversionMemo;
  EvalhfResult pendingReturn;
  EvalhfFrame *currentFrame;
};
static_assert(sizeof(EvalhfThreadState) == kEvalhfStateWords * sizeof(Word));
inline EvalhfThreadState *EvalhfStateOf(_ThreadLocalData *state) {
  return reinterpret_cast<EvalhfThreadState *>(state->evalhfState);
}
inline EvalhfMemo *EvalhfLeafMemo(_ThreadLocalData *state) { return &EvalhfStateOf(state)->leafMemo; }
inline EvalhfMemo *EvalhfConversionMemo(_ThreadLocalData *state) { return &EvalhfStateOf(state)->conversionMemo; }
inline EvalhfResult *EvalhfPendingReturn(_ThreadLocalData *state) { return &EvalhfStateOf(state)->pendingReturn; }
inline EvalhfFrame *&EvalhfCurrentFrame(_ThreadLocalData *state) { return EvalhfStateOf(state)->currentFrame; }

// The walk's first cases, answered without a call: an immediate, an HFLOAT,
// a local of the running procedure. False for everything else.
inline bool EvaluateHardwareLeaf(DAG x, EvalhfResult *result, _ThreadLocalData *state) {
  if (IsImmediate(x)) {
    *result = EvalhfReal((double)ImmediateValue(x));
    return true;
  }
  DagTypeId type = HeaderType(x[0]);
  if (type == HFLOAT) {
    *result = EvalhfReal(HFloatValue(x));
    return true;
  }
  if (type == LOCAL) {
    if (EvalhfFrame *frame = EvalhfCurrentFrame(state)) {
      CopyEvalhfResult(result, &frame->locals[(int64_t)x[1]]);
      return true;
    }
  }
  return false;
}
// Zeroes the 64 keys of the leaf memo (after any call into the ordinary
// evaluator, whose effects a memoised name would hide).
void ClearEvalhfLeafMemo(_ThreadLocalData *state);
// Zeroes the keys of both memos (each entry point does, before it evaluates).
void ClearEvalhfMemos(_ThreadLocalData *state);

// ---- The walk and its validating wrappers ----
void EvaluateHardwareNode(DAG expression, EvalhfResult *result, _ThreadLocalData *state);
// One statement of a body or loop: IF, FOR, RETURN, BREAK and NEXT answer how
// they ended (kEvalhfReturn with the value in the pending return record and in
// result); every other statement is EvaluateHardwareNode and ends normally.
// The statement runners call this, not EvaluateHardwareNode, so that the codes
// travel back to the loop or body runner that takes them.
int EvaluateHardwareStatement(DAG statement, EvalhfResult *result, _ThreadLocalData *state);
DAG GetEvalhfResultDag(const EvalhfResult *result);
DAG GetEvalhfResultArray(const EvalhfResult *result);
DAG RequireEvalhfResultArray(const EvalhfResult *result);
double EvaluateHardwareReal(DAG expression, _ThreadLocalData *state);
void EvaluateHardwareScalar(DAG expression, EvalhfResult *result, _ThreadLocalData *state);
DAG EvaluateHardwareArray(DAG expression, _ThreadLocalData *state);
DAG EvaluateHardwareNumberOrArray(DAG expression, EvalhfResult *result, _ThreadLocalData *state);
DAG ResolveEvalhfProcedure(DAG expression, _ThreadLocalData *state);

// ---- Entry points and the result's way back into expressions ----
void EvaluateToHardwareRecord(DAG expression, EvalhfResult *result);
// EvaluateHardwareFloat is declared in hfloat/hfloat.h.
DAG EvaluateHardwareFloatAsHFloat(DAG expression);
// An error procedure: puts the frame it was given (its data) back as the
// thread's current frame.
void RestoreEvalhfFrame(const char *message, void *savedFrame);
DAG HardwareResultToDag(const EvalhfResult *result);
DAG HardwareComplexToDag(ComplexFloat64 z);

// ---- Function calls ----
typedef ComplexFloat64 (*UnaryHardwareFunction)(ComplexFloat64);
typedef ComplexFloat64 (*BinaryHardwareFunction)(ComplexFloat64, ComplexFloat64);
void EvaluateHardwareFunctionCall(DAG call, EvalhfResult *result, _ThreadLocalData *state);
UnaryHardwareFunction LookupUnaryHardwareFunction(DAG name);
BinaryHardwareFunction LookupBinaryHardwareFunction(DAG name);
void ExtremeOfEvalhfValue(DAG argument, EvalhfResult *result, bool isMax, _ThreadLocalData *state);

// ---- Booleans ----
int EvaluateHardwareBoolean(DAG expression, _ThreadLocalData *state);
// Two parts equal: a NaN (not the pattern) equals nothing; +0.0, -0.0 and the
// pattern are all equal; otherwise IEEE equality.
bool HardwareComponentsEqual(double x, double y);

// ---- Loops and assignments ----
int EvaluateHardwareLoop(DAG forNode, EvalhfResult *result, _ThreadLocalData *state);
void EvaluateHardwareAssignment(DAG assign, EvalhfResult *result, _ThreadLocalData *state);
void SumOverRange(DAG call, EvalhfResult *result, _ThreadLocalData *state);
void ProductOverRange(DAG call, EvalhfResult *result, _ThreadLocalData *state);

// ---- Procedures ----
void CallEvalhfProcedure(DAG call, EvalhfResult *result, _ThreadLocalData *state);
void RunEvalhfProcedureBody(DAG procedure, int64_t argumentCount, EvalhfResult *parameters, EvalhfFrame *frame,
                            EvalhfResult *result, _ThreadLocalData *state);
int ExecuteEvalhfStatements(DAG statements, EvalhfResult *result, _ThreadLocalData *state);
void CheckEvalhfProcedure(DAG procedure, bool checkBuiltin);
void BindEvalhfArguments(DAG sequence, EvalhfResult *parameters, int64_t start, _ThreadLocalData *state);
void WriteBackVarArrays(DAG sequence, EvalhfResult *parameters, EvalhfFrame *frame);
// The refusal of a result with an imaginary part where a real one is wanted.
extern const char kMsgEvalhfNotReal[];
KOVRA_API double EvalhfProcedureOnDoubles(DAG procedure, int32_t count, const double *values);
KOVRA_API EvalhfResult *EvalhfProcedureOnResults(EvalhfResult *out, DAG procedure, int32_t count,
                                                  EvalhfResult *values);

// ---- Hardware values put back into expressions; eval inside evalhf ----
// names: the local-name table (entries 1 .. 500, null until made) or null.
DAG SubstituteHardwareValues(DAG e, DAG *names, _ThreadLocalData *state);
DAG SubstituteHardwareValuesStep(DAG e, DAG *names, _ThreadLocalData *state);
// The walk memo of the substitution: the thread's reserved memo cache, whose
// generation the collector and the thread-state set-up change already.
MemoCache *EvalhfWalkMemo(_ThreadLocalData *state);
void EvalhfEvalCall(DAG call, EvalhfResult *result, _ThreadLocalData *state);

// ---- Arrays ----
void RtableToEvalhfArray(DAG rtable, EvalhfResult *result, bool keepSource, _ThreadLocalData *state);
void TableToEvalhfArray(DAG table, EvalhfResult *result, _ThreadLocalData *state);
void CreateEvalhfArray(DAG arguments, EvalhfResult *result, double fill, _ThreadLocalData *state);
void CreateEvalhfRtable(DAG call, EvalhfResult *result);
void MakeArrayResult(DAG rtable, EvalhfResult *result);
void IndexEvalhfArray(DAG rtable, DAG indices, EvalhfResult *value, bool assign, bool callForm, EvalhfResult *result,
                      _ThreadLocalData *state);
void EvaluateHardwarePolynom(DAG arguments, EvalhfResult *result, _ThreadLocalData *state);
void EvalhfZip(DAG arguments, EvalhfResult *result, _ThreadLocalData *state);
void EvalhfMap(DAG n, DAG arguments, EvalhfResult *result, _ThreadLocalData *state);

// ---- Hardware complex values, numeric events and the arithmetic ----
// The classes of a part, by its bits: absent (the no-imaginary-part pattern),
// NaN (exponent all ones and the quiet bit, not the pattern), zero (either
// sign), infinite (either sign); every other part is a finite nonzero number.
inline bool IsAbsentPart(double x) { return IsNilZeroPattern(x); }
inline bool IsNaNPart(double x) {
  return (DoubleBits(x) & 0x7FF8000000000000ull) == 0x7FF8000000000000ull && !IsNilZeroPattern(x);
}
inline bool IsZeroPart(double x) { return (DoubleBits(x) & ~kIEEENegZeroBits) == 0; }
inline bool IsInfinitePart(double x) { return (DoubleBits(x) & ~kIEEENegZeroBits) == kIEEEPosInfinityBits; }
inline bool IsZeroOrAbsentPart(double x) { return IsZeroPart(x) || IsAbsentPart(x); }
ComplexFloat64 RaiseHardwareFloatEvent(int event, DAG operatorName, ComplexFloat64 a, ComplexFloat64 b,
                                       ComplexFloat64 defaultValue);
ComplexFloat64 RaiseUnaryHardwareFloatEvent(int event, DAG operatorName, ComplexFloat64 a,
                                            ComplexFloat64 defaultValue);
// The same two with the answer written into result, the form the hardware
// function library uses.
inline void RaiseBinaryHardwareFloatEvent(ComplexFloat64 *result, int event, DAG operatorName, ComplexFloat64 a,
                                          ComplexFloat64 b, ComplexFloat64 defaultValue) {
  *result = RaiseHardwareFloatEvent(event, operatorName, a, b, defaultValue);
}
inline void RaiseUnaryHardwareFloatEvent(ComplexFloat64 *result, int event, DAG operatorName, ComplexFloat64 a,
                                         ComplexFloat64 defaultValue) {
  *result = RaiseUnaryHardwareFloatEvent(event, operatorName, a, defaultValue);
}
DAG ComplexFloat64ToDag(ComplexFloat64 z);
KOVRA_API ComplexFloat64 hfb_MUL(ComplexFloat64 a, ComplexFloat64 b);
KOVRA_API ComplexFloat64 hfb_DIV(ComplexFloat64 a, ComplexFloat64 b);
KOVRA_API ComplexFloat64 hfu_abs(ComplexFloat64 z);
KOVRA_API double hfpow(double x, double y);
// hfpow(x, y) for a finite x > 0 and a finite y > 0 whose power needs no
// squaring (so raises nothing; never a NaN); a NaN, with nothing computed,
// otherwise.
double PlainHardwarePower(double x, double y);
KOVRA_API ComplexFloat64 hfb_POW(ComplexFloat64 z, ComplexFloat64 w);
void EvaluateHardwareSum(DAG sum, EvalhfResult *result, _ThreadLocalData *state);
void EvaluateHardwareArraySum(DAG sum, EvalhfResult *result, Word position, EvalhfResult *term,
                              _ThreadLocalData *state);
void EvaluateHardwareProduct(DAG product, EvalhfResult *result, _ThreadLocalData *state);
void EvaluateHardwarePower(DAG power, EvalhfResult *result, _ThreadLocalData *state);
void EvaluateHardwarePackedPolynomial(DAG poly, EvalhfResult *result, _ThreadLocalData *state);
