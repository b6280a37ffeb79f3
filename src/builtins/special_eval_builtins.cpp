// The special-evaluation builtins (codes 203-250), whose arguments arrive
// unevaluated: the relations built from arguments, the operator assignments
// handed to the evaluator, and the builtins that decide themselves what to
// evaluate (if, evalf, evalhf, evaln, ASSERT, assigned, ?[], _local,
// traperror, userinfo, time, timelimit and the eval core).
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>

#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "eval/execution.h"
#include "external/direct_call.h"
#include "hfloat/evalhf.h"
#include "hfloat/hfloat.h"
#include "library/library.h"
#include "link/grid.h"
#include "tools/debug.h"

namespace {

// Evaluated and simplified when the caller asks for evaluation.
DAG ArgValue(DAG x, bool evaluateArgs, _ThreadLocalData *state) {
  return evaluateArgs ? EvalAndSimplify(x, state) : x;
}

bool IsTruth(DAG x, const char *text) { return x == Name(text); }

void ReportTrace(DAG procedure, DAG calledName, DAG call, DAG args, _ThreadLocalData *state) {
  if (!IsBuiltinTraced(procedure)) return;
  DAG report = new4(DagTypeBits(DEBUG), ImmediateInt(11), calledName != nullptr ? calledName : EmptyExpseq,
                    call != nullptr && DagLength(call) > 2 ? DagOp(call, 2) : args);
  InterfaceCallback(report);
  dispose(report, DagLength(report), state);
}

bool IsReportedCode(int code) {
  switch (code) {
    case 205: case 226: case 230: case 232: case 233: case 235: case 236: case 237: case 238: case 239:
    case 241: case 243: case 245: case 246: case 247: case 248: case 249:
      return true;
    default:
      return false;
  }
}

// ---- time ----

// The clocks of time: process CPU seconds, real seconds since the kernel was
// loaded, and wall-clock seconds since 1970.
static double ClockSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
static const double kKernelLoadedAt = ClockSeconds(CLOCK_MONOTONIC);

static DAG Milliseconds(double seconds) {
  return newFLOAT(Newint(int64_t(seconds * 1000.0)), ImmediateInt(-3));
}

DAG TimeBuiltin(DAG name, DAG args, bool evaluateArgs, _ThreadLocalData *state) {
  bool real = false;
  if (IsType(name, TABLEREF)) {
    DAG index = DagOp(name, 2);
    for (Word i = 1; i <= SeqCount(index); i++) {
      DAG o = SeqAt(index, i);
      if (IsNameText(o, "real")) {
        real = true;
      } else if (IsNameText(o, "current")) {
        if (ArgCount(args) > 0) KernelException(kMsgTimeCurrentArguments);
        return NewHFloat(ClockSeconds(CLOCK_REALTIME));
      }
    }
  }
  auto reading = [real] { return real ? ClockSeconds(CLOCK_MONOTONIC) - kKernelLoadedAt : ClockSeconds(CLOCK_PROCESS_CPUTIME_ID); };
  double start = reading();
  if (ArgCount(args) == 0) return Milliseconds(start);
  for (Word i = 1; i <= ArgCount(args); i++)
    if (evaluateArgs) EvalAndSimplify(Arg(args, i), state);
  return Milliseconds(reading() - start);
}

// The text handed to the error procedures when an error leaves timelimit:
// lasterror's first element when it is a string, else empty.
const char *LastErrorMessageText(_ThreadLocalData *state) {
  DAG e = LastError(state);
  if (IsType(e, EXPSEQ)) e = DagLength(e) > 1 ? DagOp(e, 1) : nullptr;
  return IsType(e, STRING) ? DagText(e) : "";
}

// timelimit(t, e): e evaluated under a deadline of t more seconds of the
// thread's CPU time. Nested calls share the thread's one deadline: an inner
// call only shortens it and gives the outer one back when it ends, normally or
// by an error; a time-out of this call's own deadline becomes an ordinary
// error that try can catch.
DAG TimeLimitBuiltin(DAG args, DAG name, _ThreadLocalData *state) {
  // An error during e is recognised by lastexception having a value again.
  WriteErrorName(state->lastexceptionName, nullptr);
  DAG t = eval(Arg(args, 1), nullptr, state);
  bool unlimited = t == ImmediateInt(-1) || t == InfinityName();
  if (!unlimited && t != UndefinedName() && !IsRealNumberNode(t) && !IsNegativeInfinitySum(t))
    RaiseArgumentTypeError(name, 1, "time", Name("extended_numeric"), t);
  int64_t deadline = INT64_MAX;
  if (!unlimited) {
    // Every NaN (the name undefined, a float undefined, an HFLOAT NaN) fails
    // the test as a negative limit does.
    double seconds = IsNegativeInfinitySum(t) ? -1.0 : t == UndefinedName() ? std::nan("") : DagToDouble(t);
    if (!(seconds >= 0)) RaiseArgumentTypeError(name, 1, "time", Name("positive"), t);
    double cpu = ClockSeconds(CLOCK_THREAD_CPUTIME_ID);
    double hundredths = (seconds + cpu) * 100.0;
    deadline = hundredths >= 9.2e18 ? INT64_MAX : int64_t(hundredths);
  }
  Word previous = state->timeLimitDeadline;
  bool installed = previous == 0 || deadline < int64_t(previous);
  if (installed) {
    // The CPU sample the safe points extrapolate from starts now; the word
    // then holds the deadline itself (0 would mean none), never a sum that
    // could pass the largest 64-bit value.
    SetTimeLimit(1, state);
    state->timeLimitDeadline = Word(deadline > 0 ? deadline : 1);
  }
  // The trap turns an error, and a return, break or next escaping e, into
  // lastexception having a value; after a normal end it clears the error
  // names, so that nothing caught inside e is raised again here.
  DAG value;
  try {
    value = EvalTrappingControlFlow(Arg(args, 2));
  } catch (...) {
    // A stop or a thread's exit: not ours to decide, but the deadline goes.
    state->timeLimitDeadline = previous;
    throw;
  }
  // Only the call whose own deadline expired makes the time-out ordinary.
  if (installed && state->ErrorKind == kErrorTimeExpired) state->ErrorKind = kErrorOrdinary;
  if (LastException(state) != nullptr) {
    // The enclosing calls' deadline comes back: a try inside them may catch
    // this error, and what runs after it must still meet their limit.
    state->timeLimitDeadline = previous;
    CheckStopOnError();
    RunErrorProcs(LastErrorMessageText(state));
    throw KernelJump{kJumpError};
  }
  state->timeLimitDeadline = previous;
  return value;
}

// ---- if and ifelse ----

DAG IfBuiltin(int code, DAG args, DAG name, bool evaluateArgs, _ThreadLocalData *state) {
  if (ArgCount(args) != 3) RaiseArgumentCountError(name, 3, 3, (int64_t)ArgCount(args));
  DAG c = Arg(args, 1), a = Arg(args, 2), b = Arg(args, 3);
  if (a == b) return EvalAndSimplify(a, state);
  DAG answer = EvalBooleanFailStops(Unwrap(ArgValue(c, evaluateArgs, state)), state);
  if (IsTruth(answer, "true")) return EvalAndSimplify(a, state);
  if (IsTruth(answer, "false") || IsTruth(answer, "FAIL")) return EvalAndSimplify(b, state);
  DAG s = new4(DagTypeBits(EXPSEQ), answer, LookupFrameValue(a, state), LookupFrameValue(b, state));
  return Simplify(newFUNCTION(Name(code == 238 ? "if" : "ifelse"), s), 1, state);
}

// ---- evalf ----

bool IsPosintValue(DAG d) { return (IsImmediate(d) && ImmediateValue(d) > 0) || IsType(d, INTPOS); }

DAG EvalfBuiltin(DAG call, DAG args, DAG name, bool evaluateArgs, _ThreadLocalData *state) {
  DAG form = (IsType(name, TABLEREF) || name == Name("evalf")) ? name : (call != nullptr ? DagOp(call, 1) : name);
  Word n = ArgCount(args);
  if (IsType(form, TABLEREF)) {
    DAG index = DagOp(form, 2);
    if (DagLength(index) != 2) KernelException(kMsgEvalfIndexLength);
    DAG d = EvalAndSimplify(DagOp(index, 1), state);
    if (!IsPosintValue(d)) KernelException(kMsgEvalfIndexType, d);
    bool rest = n == 1;
    if (n > 1) {
      DAG tail = NewDagFromWords(args, 2, n - 1);
      rest = ArgValue(tail, evaluateArgs, state) == EmptyExpseq;
    }
    if (!rest) RaiseArgumentCountError(name, 1, 1, (int64_t)n);
    return EvalfAtDigits(Arg(args, 1), d, true, state);
  }
  if (n == 0) RaiseArgumentCountError(name, 1, 2, 0);
  if (n > 2) {
    DAG tail = NewDagFromWords(args, 3, n - 2);
    if (ArgValue(tail, evaluateArgs, state) != EmptyExpseq) RaiseArgumentCountError(name, 1, 2, (int64_t)n);
  }
  if (n >= 2) {
    DAG d = ArgValue(Arg(args, 2), evaluateArgs, state);
    if (d != EmptyExpseq) {
      d = Unwrap(d);
      if (!IsPosintValue(d)) RaiseArgumentTypeError(name, 2, "n", Name("posint"), d);
      return EvalfAtDigits(Arg(args, 1), d, true, state);
    }
  }
  return EvalFloat(ArgValue(Arg(args, 1), evaluateArgs, state));
}

// ---- evalhf ----

DAG EvalhfBuiltin(DAG args, DAG name, _ThreadLocalData *state) {
  if (ArgCount(args) != 1) RaiseArgumentCountError(name, 1, 1, (int64_t)ArgCount(args));
  // evalhf[hfloat] answers HFLOATs whatever the output rule says.
  DAG (*evaluate)(DAG) = EvaluateHardwareFloat;
  if (IsType(name, TABLEREF) && DagLength(DagOp(name, 2)) > 1) {
    DAG option = DagOp(DagOp(name, 2), 1);
    if (option != Name("hfloat")) KernelException(kMsgEvalhfOption, option);
    evaluate = EvaluateHardwareFloatAsHFloat;
  }
  DAG x = Arg(args, 1);
  if (IsType(x, COMPLEX)) {
    DAG z = ShallowCopyDag(x);
    z[0] &= ~kSimplifiedBit;
    for (Word i = 1; i < DagLength(z); i++) DagOp(z, i) = evaluate(DagOp(x, i));
    return z;
  }
  // Locals and parameters are read by the walk from the running activation.
  return evaluate(x);
}

// ---- ASSERT ----

DAG AssertBuiltin(DAG args, DAG name, bool evaluateArgs, _ThreadLocalData *state) {
  if (AssertLevelOption() == 0) return EmptyExpseq;
  Word n = ArgCount(args);
  if (n == 0) RaiseArgumentCountError(name, 1, -1, 0);
  DAG answer = EvalBooleanFailStops(Unwrap(ArgValue(Arg(args, 1), evaluateArgs, state)), state);
  if (IsTruth(answer, "true")) return EmptyExpseq;
  if (!IsTruth(answer, "false")) KernelException(kMsgAssertBoolean);
  DAG copy = ShallowCopyDag(args);
  copy[0] &= ~kSimplifiedBit;
  DagOp(copy, 1) = ImmediateInt(0);
  if (evaluateArgs)
    for (Word i = 2; i <= n; i++) DagOp(copy, i) = eval(DagOp(copy, i), nullptr, state);
  std::string text = "assertion failed";
  for (Word i = 2; i <= n; i++) text += ", %" + std::to_string(i - 1);
  DagOp(copy, 1) = naminstall(text.c_str());
  state->ErrorKind = kErrorAssertion;
  KovraException(copy, 1);
}

// ---- assigned ----

// A selection m:-e whose module part is plainly no module (an unassigned name,
// a number, ...): it has no member to test, so it is not assigned. A part
// that may still resolve to a module is left to the selection's resolver.
bool SelectsFromNonModule(DAG x, _ThreadLocalData *state) {
  DAG part = DagOp(x, 1);
  if (IsType(part, MEMBER)) return SelectsFromNonModule(part, state);
  DAG value = IsType(part, NAME) ? EvalName(part, false, nullptr, state) : eval(part, nullptr, state);
  if (value == nullptr || value == part) return true;
  if (!IsNode(value)) return true;
  switch (HeaderType(value[0])) {
    case MODULE: case FOREIGN: case NAME: case MEMBER: return false;
    default: return true;
  }
}

DAG AssignedBuiltin(DAG args, DAG name, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n < 1 || n > 2) RaiseArgumentCountError(name, 1, 2, (int64_t)n);
  DAG x = Arg(args, 1);
  DAG y = n == 2 && Arg(args, 2) != EmptyExpseq ? Arg(args, 2) : nullptr;
  if (IsType(x, UNEVAL)) x = DagOp(x, 1);
  auto answer = [&](DAG value) -> DAG {
    if (y != nullptr) {
      DAG target = EvalAndSimplify(y, state);
      AssignBuiltin(2, new2(DagTypeBits(EXPSEQ), new3(DagTypeBits(EQUATION), target, value)), state);
    }
    return Name("true");
  };
  if (IsType(x, TABLEREF)) {
    DAG value = EvalIndexedName(x, nullptr, true, y != nullptr, state);
    return value == nullptr ? Name("false") : answer(value);
  }
  if (IsType(x, MEMBER) && SelectsFromNonModule(x, state)) return Name("false");
  bool frameReference = IsType(x, LOCAL) || IsType(x, PARAM) || IsType(x, LEXICAL);
  if (!frameReference && (IsImmediate(x) || HeaderType(x[0]) <= STRING || HeaderType(x[0]) >= EQUATION))
    RaiseArgumentTypeError(name, 1, "n", Name("assignable"), LookupFrameValue(x, state));
  DAG target = Unwrap(Simplify(EvalToName(x), 1, state));
  DAG value = nullptr;
  if (IsType(target, NAME)) {
    value = EvalName(target, false, nullptr, state);
  } else if (IsType(target, MEMBER)) {
    DAG record = nullptr;
    value = EvalModuleMember(target, nullptr, &record, state);
  } else if (IsType(target, TABLEREF) || IsType(target, FUNCTION)) {
    value = eval(target, nullptr, state);
  } else if (IsType(target, CATENATE)) {
    return Name("false");
  } else {
    RaiseArgumentTypeError(name, 1, "n", Name("assignable"), LookupFrameValue(target, state));
  }
  if (value == nullptr || value == target) return Name("false");
  return answer(value);
}

// ---- ?[] ----

DAG SelectionBuiltin(DAG call, DAG name, _ThreadLocalData *state) {
  DAG args = call != nullptr && DagLength(call) > 2 ? DagOp(call, 2) : EmptyExpseq;
  Word n = ArgCount(args);
  if (n < 1 || n > 3) RaiseArgumentCountError(name, 2, 3, (int64_t)n);
  DAG written = Arg(args, 1);
  DAG i = n >= 2 ? EvalAndSimplify(Arg(args, 2), state) : new2(DagTypeBits(LIST), EmptyExpseq);
  if (!IsType(i, LIST)) RaiseArgumentTypeError(name, 2, "index", Name("list"), i);
  DAG v = nullptr;
  if (n == 3) {
    v = EvalAndSimplify(Arg(args, 3), state);
    if (!IsType(v, LIST)) RaiseArgumentTypeError(name, 3, "val", Name("list"), v);
  }
  DAG x = eval(written, nullptr, state);
  if (IsType(x, MODULE)) {
    if (DAG method = ObjectMethod(x, "?[]")) {
      DAG s = n == 3 ? new4(DagTypeBits(EXPSEQ), written, i, v) : new3(DagTypeBits(EXPSEQ), written, i);
      return CallProcedureSeq(method, s);
    }
  }
  DAG selection = Simplify(new3(DagTypeBits(TABLEREF), written, DagOp(i, 1)), 1, state);
  if (n == 3) {
    DAG elements = DagOp(v, 1);
    DAG value = DagLength(elements) == 2 ? DagOp(elements, 1) : elements;
    AssignFromKernel(selection, value, state);
    return selection;
  }
  return eval(selection, nullptr, state);
}

// ---- traperror ----

DAG TraperrorBuiltin(DAG args, _ThreadLocalData *state) {
  DAG value = EvalTrappingControlFlow(args);
  if (state->ErrorKind != kErrorOrdinary) {
    // Not ours to trap: the debugger may stop here, then the error goes on.
    CheckStopOnError();
    throw KernelJump{kJumpError};
  }
  return value;
}

// ---- userinfo ----

bool IsNameOrIndexed(DAG x) { return IsType(x, NAME) || IsType(x, TABLEREF); }

DAG UserinfoBuiltin(DAG args, DAG name, _ThreadLocalData *state) {
  if (ArgCount(args) < 3) {
    args = EvalAndSimplify(args, state);
    if (!IsType(args, EXPSEQ)) args = new2(DagTypeBits(EXPSEQ), args);
    if (ArgCount(args) < 3) RaiseArgumentCountError(name, 3, -1, (int64_t)ArgCount(args));
  }
  DAG level = EvalAndSimplify(Arg(args, 1), state);
  if (!IsInteger(level) || IntegerSign(level) < 0) RaiseArgumentTypeError(name, 1, "lev", Name("nonnegint"), level);
  DAG names = EvalAndSimplify(Arg(args, 2), state);
  if (IsType(names, SET)) {
    DAG s = DagOp(names, 1);
    for (Word k = 1; k < DagLength(s); k++)
      if (!IsNameOrIndexed(DagOp(s, k))) KernelException(kMsgUserinfoMember, name, Newint((int64_t)k), DagOp(s, k));
  } else if (!IsNameOrIndexed(names)) {
    RaiseArgumentTypeError(name, 2, "fn", TypeSet({Name("name"), Name("indexed"), Name("set")}), names);
  }
  PrintUserInfo(level, names, args);
  return EmptyExpseq;
}

// ---- _local ----

DAG LocalBuiltin(DAG args) {
  DAG result = EmptyExpseq;
  for (Word i = 1; i <= ArgCount(args); i++) result = DeclareTopLevelLocals(Arg(args, i), kDeclareWithoutUnitCheck, 0);
  return result;
}

// ---- call_external ----

// A call with operands is the link define_external wrote; one without is rebuilt from the procedure.
DAG CallExternalBuiltin(DAG args, DAG, _ThreadLocalData *state) {
  return ArgCount(args) > 0 ? CallExternal(args, state) : RebuildAndCallExternal(state);
}

// ---- eval[recurse] ----

bool IsRecurseForm(DAG name) {
  if (!IsType(name, TABLEREF)) return false;
  DAG index = DagOp(name, 2);
  return DagLength(index) >= 2 && IsNameText(DagOp(index, 1), "recurse");
}

}  // namespace

// ---------------------------------------------------------------------------
// Relations from arguments
// ---------------------------------------------------------------------------

DAG RelationFromArguments(DagTypeId type, DAG args, bool evaluateArgs, _ThreadLocalData *state) {
  DAG lhs = EmptyExpseq, rhs = EmptyExpseq;
  Word n = ArgCount(args);
  auto value = [&](Word i) { return evaluateArgs ? eval(Arg(args, i), nullptr, state) : Arg(args, i); };
  auto count = [](DAG s) -> Word { return IsType(s, EXPSEQ) ? DagLength(s) - 1 : 0; };
  if (n == 1) {
    DAG r = value(1);
    lhs = r;
    if (IsType(r, EXPSEQ) && count(r) == 1) lhs = DagOp(r, 1);
    else if (IsType(r, EXPSEQ) && count(r) == 2) { lhs = DagOp(r, 1); rhs = DagOp(r, 2); }
  } else if (n == 2) {
    DAG s = value(1), r = value(2);
    lhs = s;
    rhs = r;
    if (IsType(s, EXPSEQ) && count(s) == 1) lhs = DagOp(s, 1);
    else if (s == EmptyExpseq && IsType(r, EXPSEQ) && count(r) == 2) { lhs = DagOp(r, 1); rhs = DagOp(r, 2); }
    else if (IsType(s, EXPSEQ) && count(s) == 2 && r == EmptyExpseq) { lhs = DagOp(s, 1); rhs = DagOp(s, 2); }
  } else if (n >= 3) {
    DAG copy = NewExpseq(n);
    for (Word i = 1; i <= n; i++) DagOp(copy, i) = value(i);
    for (Word i = 1; i <= n; i++) {
      DAG a = DagOp(copy, i);
      if (a == EmptyExpseq || (IsType(a, EXPSEQ) && DagLength(a) == 1)) continue;
      if (!IsType(a, EXPSEQ)) {
        lhs = a;
        DagOp(copy, i) = EmptyExpseq;
      } else {
        lhs = DagOp(a, 1);
        DagOp(copy, i) = NewDagFromWords(a, 2, DagLength(a) - 2);
      }
      break;
    }
    rhs = Simplify(copy, 1, state);
  }
  if (IsType(rhs, EXPSEQ) && DagLength(rhs) == 2) rhs = DagOp(rhs, 1);
  return new3(DagTypeBits(type), lhs, rhs);
}

// ---------------------------------------------------------------------------
// The entry
// ---------------------------------------------------------------------------

DAG EvalSpecialBuiltin(DAG call, DAG args, DAG procedure, DAG calledName, int code, bool evaluateArgs,
                       _ThreadLocalData *state) {
  if (code < kFirstSpecialBuiltin || code > kLastSpecialBuiltin) {
    DAG options = IsType(procedure, PROC) && DagLength(procedure) > 3 ? DagOp(procedure, 3) : nullptr;
    if (!IsType(options, EXPSEQ) || DagLength(options) < 2 || !IsImmediate(DagOp(options, 1)))
      KernelException(kMsgInvalidOptions, MessageHead(call, calledName), procedure);
    KernelException(kMsgNotBuiltin, Newint(code));
  }
  if (IsReportedCode(code)) ReportTrace(procedure, calledName, call, args, state);
  DAG name = calledName != nullptr ? calledName : BuiltinCodeToName(code);
  switch (code) {
    case 209: return Simplify(RelationFromArguments(EQUATION, args, evaluateArgs, state), 1, state);
    case 214: return Simplify(RelationFromArguments(LESSTHAN, args, evaluateArgs, state), 1, state);
    case 215: return Simplify(RelationFromArguments(LESSEQ, args, evaluateArgs, state), 1, state);
    case 216: return Simplify(RelationFromArguments(INEQUAT, args, evaluateArgs, state), 1, state);
    case 210: case 211: {
      DAG r = RelationFromArguments(code == 210 ? LESSTHAN : LESSEQ, args, evaluateArgs, state);
      DAG left = DagOp(r, 1);
      DagOp(r, 1) = DagOp(r, 2);
      DagOp(r, 2) = left;
      return Simplify(r, 1, state);
    }
    case 205: return AssertBuiltin(args, name, evaluateArgs, state);
    case 229: return LocalBuiltin(args);
    case 230: case 231: case 241: case 242: case 245: case 250:
      return EvalLoopBuiltin(call, args, name, code, evaluateArgs, state);
    case 232: return AssignedBuiltin(args, name, state);
    case 234:
      if (IsRecurseForm(name)) {
        DAG values = evaluateArgs ? eval(args, nullptr, state) : args;
        return CallLibraryProc("eval", nullptr, "simpl/", values, "eval");
      }
      return ApplyEvalBuiltin(args, evaluateArgs, state);
    case 235: return EvalfBuiltin(call, args, name, evaluateArgs, state);
    case 236: return EvalhfBuiltin(args, name, state);
    case 237:
      if (ArgCount(args) != 1) RaiseArgumentCountError(name, 1, 1, (int64_t)ArgCount(args));
      return Simplify(EvalToName(Arg(args, 1)), 1, state);
    case 238: case 239: return IfBuiltin(code, args, name, evaluateArgs, state);
    case 244: return SelectionBuiltin(call, name, state);
    case 247:
      if (ArgCount(args) != 2) RaiseArgumentCountError(name, 2, 2, (int64_t)ArgCount(args));
      return TimeLimitBuiltin(args, name, state);
    case 248: return TraperrorBuiltin(args, state);
    case 249: return UserinfoBuiltin(args, name, state);
    case 233: return CallExternalBuiltin(args, name, state);
    case 246: return TimeBuiltin(name, args, evaluateArgs, state);
    case 243: return EvalPiecewise(call, args, calledName, evaluateArgs, state);
    case 240: return localGridInterfaceRun(args, state);
    case 226: return TraceBuiltin(args);
    default: {
      DAG r = EvalOperatorAssignment(code, name, args, state);
      if (r == nullptr) BuiltinNotAvailable(name, code);
      return r;
    }
  }
}
