// Evaluation entries: full evaluation, statements, procedure calls and evalhf.
// They run in the caller's evaluation: an external function called by the
// kernel calls back into the computation that called it.
#include <cstdarg>

#include "external/external_internal.h"
#include "hfloat/evalhf.h"
#include "parse/parse.h"

namespace {

constexpr char kMsgProcExpected[] = "proc expected as first argument to evalhfKovraProc";

// The caller's evaluation goes on one nesting level below: the depth is put
// back on the normal path only, since an error leaves through a trap that
// restores its own frame and with it the depth.
int32_t &NestingDepth() { return CurrentThreadState()->currentCatchFrame->depth; }

bool IsRealResult(const EvalhfResult &r) {
  return r.flag == kEvalhfNumber && (r.im == 0.0 || IsNilZeroPattern(r.im));
}

DAG ProcedureArgument(DAG proc) {
  DAG p = ResolveKovraArgument(proc, PROC);
  if (!IsType(p, PROC)) KernelException(kMsgProcExpected);
  return p;
}

DAG EvalCall(DAG proc, DAG arguments) {
  _ThreadLocalData *state = CurrentThreadState();
  return eval(newFUNCTION(proc, arguments), nullptr, state);
}

double RealizeZero(double x) { return IsNilZeroPattern(x) ? 0.0 : x; }

}  // namespace

namespace kapi {

ALGEB KovraEval(ALGEB e) {
  return WithKernelAllocators([&] { return eval(e, nullptr, CurrentThreadState()); });
}

double evalhfKovra(ALGEB e) {
  return WithKernelAllocators([&] {
    EvalhfResult r;
    // A null word is NULL, as for every entry.
    EvaluateToHardwareRecord(e != nullptr ? e : EmptyExpseq, &r);
    if (!IsRealResult(r)) KernelException(kMsgEvalhfNotReal);
    return r.re;
  });
}

double evalhfKovraProc(ALGEB proc, int n, double *args) {
  return WithKernelAllocators([&] {
    DAG p = ProcedureArgument(proc);
    NestingDepth()++;
    double v = EvalhfProcedureOnDoubles(p, n, args);
    NestingDepth()--;
    return v;
  });
}

ALGEB EvalKovraProc(ALGEB proc, int n, ...) {
  NestingDepth()++;
  DAG arguments = EmptyExpseq;
  if (n > 0) {
    arguments = newl2(Word(n) + 1, DagTypeBits(EXPSEQ));
    va_list args;
    va_start(args, n);
    for (Word i = 1; i <= Word(n); i++) DagOp(arguments, i) = va_arg(args, ALGEB);
    va_end(args);
    for (Word i = 1; i <= Word(n); i++) {
      if (DagOp(arguments, i) == nullptr) {
        NestingDepth()--;
        return nullptr;
      }
    }
  }
  DAG value = WithKernelAllocators([&] { return EvalCall(proc, arguments); });
  NestingDepth()--;
  return value;
}

ALGEB EvalKovraProcArgs(ALGEB proc, ALGEB args) {
  return WithKernelAllocators([&] {
    NestingDepth()++;
    // A null word is NULL: no arguments, never a null operand.
    DAG arguments = args == nullptr ? EmptyExpseq : IsType(args, EXPSEQ) ? args : new2(DagTypeBits(EXPSEQ), args);
    DAG value = EvalCall(proc, arguments);
    NestingDepth()--;
    return value;
  });
}

ALGEB EvalKovraStatement(char *statement) {
  return WithKernelAllocators([&]() -> DAG {
    _ThreadLocalData *state = CurrentThreadState();
    DAG parsed = ParseString(statement, 1, nullptr, 0);
    parsed = LookupFrameValue(parsed, state);
    StatementResult r = {0, nullptr};
    ExecuteStatementNested(&r, parsed, 0, state);
    if (r.code == kResultReturn) return state->PendingControl;
    if (r.code == kResultLoopControl) {
      CheckLoopControl(state->PendingControl, 1);
      return nullptr;
    }
    return r.value;
  });
}

void ToEvalhfValue(ALGEB x, EvalhfResult *out) {
  out->im = kIEEENilZero;
  if (IsType(x, PROC) || IsType(x, RTABLE)) {
    out->word = (Word)x;
    out->flag = IsType(x, PROC) ? kEvalhfDag : kEvalhfArray;
  } else {
    out->word = 0;
    out->flag = kEvalhfNumber;
  }
}

ALGEB EvalhfValueDag(EvalhfResult *v) {
  return v->flag == kEvalhfDag || v->flag == kEvalhfArray ? (DAG)v->word : nullptr;
}

EvalhfResult *evalhfKovraProcComplex(EvalhfResult *out, ALGEB proc, int n, EvalhfResult *args) {
  return WithKernelAllocators([&] {
    out->re = kIEEEQuietNaN;
    out->im = kIEEENilZero;
    out->flag = kEvalhfNumber;
    DAG p = ProcedureArgument(proc);
    NestingDepth()++;
    EvalhfResult r;
    EvalhfProcedureOnResults(&r, p, n, args);
    NestingDepth()--;
    if (r.flag == kEvalhfNumber) r.re = RealizeZero(r.re);
    r.im = RealizeZero(r.im);
    *out = r;
    return out;
  });
}

void ToEvalhfComplex(double re, double im, EvalhfResult *out) {
  out->re = re;
  out->im = im == 0.0 ? kIEEENilZero : im;
  out->flag = kEvalhfNumber;
}

void ToEvalhfReal(double re, double im, EvalhfResult *out) {
  out->re = re;
  out->im = im;
  out->flag = kEvalhfNumber;
}

ALGEB KovraEvalBoolean(ALGEB e) {
  return WithKernelAllocators([&] { return EvalBooleanDefault(e, CurrentThreadState()); });
}

}  // namespace kapi
