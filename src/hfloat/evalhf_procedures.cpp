// Procedures run by evalhf: the call (head resolution, the admission checks,
// argument binding with var arrays, remember tables, the write-back of the
// var arrays), the body runner with its frame on the machine stack, the
// statement sequences with the ring of ditto values and the control codes of
// return, break and next, and the two entries for outside code.
#include <alloca.h>

#include <cmath>

#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/eval_internal.h"
#include "hfloat/evalhf.h"
#include "numbers/numbers.h"
#include "rtable/rtable.h"
#include "rtable/rtable_small_services.h"

const char kMsgEvalhfNotReal[] = "unable to obtain a real result";

namespace {

const char kMsgLexical[] = "lexical scoping is not supported in evalhf";
const char kMsgUnableFunction[] = "unable to evaluate function `%1` in evalhf";
const char kMsgCannotProcedure[] = "cannot evaluate procedure in evalhf";
const char kMsgNoArray[] = "evalhf: a variable not assigned an array is indexed";
const char kMsgBuiltin[] = "unable to evaluate built-in function `%1` in evalhf";
const char kMsgTooManyLocals[] = "evalhf: more than %1 locals";
const char kMsgTooManyArguments[] = "evalhf: more than %1 arguments";
const char kMsgBreakOutside[] = "break outside for loop in evalhf";
const char kMsgNextOutside[] = "next outside for loop in evalhf";
const char kMsgTooManyLevels[] = "too many levels of recursion";

struct ProcedureNames {
  DAG var, thismoduledefinition;
};
ProcedureNames TheProcedureNames;
KOVRA_STATIC_ROOT(TheProcedureNames);
const ProcedureNames &ProcNames() {
  static const char *const kTexts[] = {"var", "_thismoduledefinition"};
  return StaticNames(TheProcedureNames, kTexts);
}

inline int64_t ElementCount(DAG sequence) { return IsNode(sequence) ? (int64_t)DagLength(sequence) - 1 : 0; }
inline bool IsZeroOrAbsent(double x) { return x == 0.0 || IsNilZeroPattern(x); }

// The lexical rule: none, or at most two elements led by _thismoduledefinition.
void CheckLexicalSequence(DAG procedure) {
  DAG lexicals = DagOp(procedure, kProcLexicals);
  int64_t n = ElementCount(lexicals);
  if (n == 0) return;
  if (n <= 2 && DagOp(lexicals, 1) == ProcNames().thismoduledefinition) return;
  KernelException(kMsgLexical);
}

int64_t LocalCount(DAG procedure) { return ElementCount(DagOp(procedure, kProcLocals)); }

// var(x) with one argument: the x, else null.
DAG VarArgument(DAG argument) {
  if (!IsType(argument, FUNCTION) || DagOp(argument, 1) != ProcNames().var) return nullptr;
  DAG arguments = DagOp(argument, 2);
  return ElementCount(arguments) == 1 ? DagOp(arguments, 1) : nullptr;
}

// One argument into its parameter entry. var(x) at the top of an evalhf
// evaluation passes the array itself (copied back after the call); inside an
// evalhf procedure it is the ordinary argument x (an array there is shared
// by reference already, and nothing is copied back).
void BindArgument(DAG argument, EvalhfResult *entry, _ThreadLocalData *state) {
  DAG x = VarArgument(argument);
  if (x == nullptr || EvalhfCurrentFrame(state) != nullptr) {
    EvaluateHardwareNode(x == nullptr ? argument : x, entry, state);
    return;
  }
  DAG full = eval(x, nullptr, state);
  ClearEvalhfLeafMemo(state);
  DAG value = IsType(full, NAME) ? EvalName(full, false, nullptr, state) : full;
  if (IsType(value, TABLE) && DagOp(value, 2) != Names().falseName)
    TableToEvalhfArray(value, entry, state);
  else if (IsType(value, RTABLE))
    RtableToEvalhfArray(value, entry, false, state);
  else
    EvaluateHardwareNode(full, entry, state);
}

// The remember-table key of a parameter entry.
DAG RememberKey(const EvalhfResult &entry) {
  if (entry.flag == kEvalhfArray) {
    if (GetEvalhfResultArray(&entry) == nullptr) KernelException(kMsgNoArray);
    return GetEvalhfResultArray(&entry);
  }
  if (entry.flag == kEvalhfDag) {
    if (GetEvalhfResultDag(&entry) == nullptr) KernelException(kMsgCannotProcedure);
    return GetEvalhfResultDag(&entry);
  }
  if (IsZeroOrAbsent(entry.im)) return NewHFloat(IsNilZeroPattern(entry.re) ? 0.0 : entry.re);
  if (IsZeroOrAbsent(entry.re)) return new2(DagTypeBits(COMPLEX), NewHFloat(entry.im));
  return new3(DagTypeBits(COMPLEX), NewHFloat(entry.re), NewHFloat(entry.im));
}

// The array of a var argument copied back into the table or rtable it names.
void WriteBackOne(DAG argument, const EvalhfResult &entry, _ThreadLocalData *state) {
  DAG x = VarArgument(argument);
  if (x == nullptr) return;
  DAG full = eval(x, nullptr, state);
  ClearEvalhfLeafMemo(state);
  DAG table = IsType(full, NAME) ? GetArrayOfName(full) : nullptr;
  if (table == nullptr && IsType(full, TABLE) && DagOp(full, 2) != Names().falseName) table = full;
  DAG rtable = table != nullptr ? nullptr : IsType(full, RTABLE) ? full : IsType(full, NAME) ? GetRtableOfName(full)
                                                                                            : nullptr;
  if (table == nullptr && rtable == nullptr) return;
  DAG array = GetEvalhfResultArray(&entry);
  if (array == nullptr) KernelException(kMsgNoArray);
  if (table != nullptr)
    CopyRtableIntoTable(table, array);
  else
    CopyRtableData(rtable, array, 0, nullptr);
}

// One statement, a breakpoint's or a trace's wrapper taken off; answers its
// control code.
inline int RunStatement(DAG s, EvalhfResult *result, _ThreadLocalData *state) {
  // (A breakpoint is a STATSEQ and a trace a FUNCTION: other statements skip the tests.)
  if (IsType(s, STATSEQ) && IsBreakpointMarker(s)) s = DagOp(s, 2);
  else if (IsType(s, FUNCTION) && IsProfileMarker(s)) s = DagOp(DagOp(s, 2), 3);
  return EvaluateHardwareStatement(s, result, state);
}

inline void RecordInRing(const EvalhfResult &value, _ThreadLocalData *state) {
  EvalhfFrame *frame = EvalhfCurrentFrame(state);
  if (frame == nullptr) return;
  int64_t p = frame->ringPosition;
  p = p == 0 ? 1 : p == 1 ? 2 : 0;
  frame->ringPosition = p;
  CopyEvalhfResult(&frame->ring[p], &value);
}

// The admission checks shared by the entries for outside code.
void CheckOutsideProcedure(DAG procedure, int32_t count) {
  CheckEvalhfProcedure(procedure, true);
  if (count > kEvalhfMaxArguments) KernelException(kMsgTooManyArguments, ImmediateInt(kEvalhfMaxArguments));
}

void RunWithErrorProcedure(DAG procedure, int64_t count, EvalhfResult *parameters, EvalhfResult *result,
                           _ThreadLocalData *state) {
  EvalhfFrame frame;
  PushErrorProc(RestoreEvalhfFrame, nullptr, state);
  RunEvalhfProcedureBody(procedure, count, parameters, &frame, result, state);
  PopErrorProc(state);
}

}  // namespace

// ---------------------------------------------------------------------------
// Checks and binding
// ---------------------------------------------------------------------------

void CheckEvalhfProcedure(DAG procedure, bool checkBuiltin) {
  CheckLexicalSequence(procedure);
  if (LocalCount(procedure) > kEvalhfMaxLocals) KernelException(kMsgTooManyLocals, ImmediateInt(kEvalhfMaxLocals));
  if (checkBuiltin && ProcBuiltinNumber(procedure) != 0) KernelException(kMsgBuiltin, procedure);
}

void BindEvalhfArguments(DAG sequence, EvalhfResult *parameters, int64_t start, _ThreadLocalData *state) {
  int64_t k = ElementCount(sequence) + 1 - start;
  if (k > kEvalhfMaxArguments + 1) KernelException(kMsgTooManyArguments, ImmediateInt(kEvalhfMaxArguments));
  for (int64_t i = 1; i <= k - 1; i++) BindArgument(DagOp(sequence, (Word)(start + i)), &parameters[i], state);
}

void WriteBackVarArrays(DAG sequence, EvalhfResult *parameters, EvalhfFrame *frame) {
  if (frame->previous != nullptr) return;
  _ThreadLocalData *state = CurrentThreadState();
  for (int64_t i = 1; i <= ElementCount(sequence); i++) WriteBackOne(DagOp(sequence, (Word)i), parameters[i], state);
}

// ---------------------------------------------------------------------------
// The call
// ---------------------------------------------------------------------------

void CallEvalhfProcedure(DAG call, EvalhfResult *result, _ThreadLocalData *state) {
  DAG written = DagOp(call, 1);
  DAG head = written;
  // A chain of names, one level at a time, to its end.
  for (int64_t steps = 0; IsType(head, NAME); steps++) {
    DAG v = EvalName(head, false, nullptr, state);
    if (v == head) break;
    if (steps > 100000) KernelException(kMsgTooManyLevels);
    head = v;
  }
  if (IsNode(head)) {
    switch (DagType(head)) {
      case LOCAL:
      case PARAM: {
        EvalhfResult value;
        EvaluateHardwareNode(head, &value, state);
        if (value.flag == kEvalhfArray) {
          head = GetEvalhfResultArray(&value);
          if (head == nullptr) KernelException(kMsgNoArray);
        } else if (value.flag == kEvalhfDag) {
          head = GetEvalhfResultDag(&value);
          if (!IsType(head, PROC)) KernelException(kMsgCannotProcedure);
        } else {
          KernelException(kMsgCannotProcedure);
        }
        break;
      }
      case LEXICAL:
        KernelException(kMsgLexical);
      default:
        break;
    }
  }
  if (IsType(head, RTABLE)) {
    IndexEvalhfArray(head, DagOp(call, 2), nullptr, false, true, result, state);
    return;
  }
  if (!IsType(head, PROC)) KernelException(kMsgUnableFunction, SubstituteHardwareValues(written, nullptr, state));
  DAG procedure = head;
  if (ProcBuiltinNumber(procedure) != 0 && DagOp(procedure, kProcBody) == EmptyExpseq)
    KernelException(kMsgBuiltin, written);
  CheckLexicalSequence(procedure);
  if (LocalCount(procedure) > kEvalhfMaxLocals) KernelException(kMsgTooManyLocals, ImmediateInt(kEvalhfMaxLocals));
  DAG arguments = DagOp(call, 2);
  int64_t n = ElementCount(arguments);
  if (n > kEvalhfMaxArguments) KernelException(kMsgTooManyArguments, ImmediateInt(kEvalhfMaxArguments));

  EvalhfResult parameters[kEvalhfMaxArguments + 1];
  for (int64_t i = 1; i <= n; i++) BindArgument(DagOp(arguments, (Word)i), &parameters[i], state);

  // evalhf reads remember tables and never adds to them.
  if (GetRememberTable(procedure) != EmptyExpseq) {
    DAG key = newl2((Word)n + 1, DagTypeBits(EXPSEQ));
    for (int64_t i = 1; i <= n; i++) DagOp(key, (Word)i) = RememberKey(parameters[i]);
    DAG remembered = LookupRememberedCall(procedure, key, written, nullptr, state);
    if (remembered != nullptr) {
      EvaluateHardwareNode(remembered, result, state);
      return;
    }
  }

  EvalhfFrame frame;
  PushErrorProc(RestoreEvalhfFrame, nullptr, state);
  RunEvalhfProcedureBody(procedure, n, parameters, &frame, result, state);
  PopErrorProc(state);
  WriteBackVarArrays(arguments, parameters, &frame);
}

// ---------------------------------------------------------------------------
// The body runner and the statement sequences
// ---------------------------------------------------------------------------

void RunEvalhfProcedureBody(DAG procedure, int64_t argumentCount, EvalhfResult *parameters, EvalhfFrame *frame,
                            EvalhfResult *result, _ThreadLocalData *state) {
  GuardEvalDepth(state);
  *result = EvalhfZero();
  // The locals and their assigned bytes on the machine stack, sized to the
  // declared count (at most 500, checked by every caller), so that deep
  // recursion is not limited by room it does not use.
  int64_t m = LocalCount(procedure);
  if (m > kEvalhfMaxLocals) KernelException(kMsgTooManyLocals, ImmediateInt(kEvalhfMaxLocals));
  EvalhfResult *locals = static_cast<EvalhfResult *>(alloca(sizeof(EvalhfResult) * (size_t)(m + 1)));
  uint8_t *assigned = static_cast<uint8_t *>(alloca((size_t)(m + 1)));
  EvalhfResult ring[3];
  for (int64_t i = 1; i <= m; i++) {
    locals[i] = EvalhfZero();
    assigned[i] = 0;
  }
  ring[0] = ring[1] = ring[2] = EvalhfZero();
  EvalhfFrame *&current = EvalhfCurrentFrame(state);
  frame->ring = ring;
  frame->previous = current;
  frame->parameters = parameters;
  frame->locals = locals;
  frame->assigned = assigned;
  frame->argumentCount = argumentCount;
  frame->procedure = procedure;
  frame->localCount = m;
  frame->ringPosition = 0;
  current = frame;
  int code = kEvalhfNormal;
  DAG body = DagOp(procedure, kProcBody);
  try {
    // A body of no statement (the empty sequence) leaves the real zero.
    if (!IsType(body, EXPSEQ) || DagLength(body) > 1) code = ExecuteEvalhfStatements(body, result, state);
  } catch (const EvalhfReturnJump &) {
    code = kEvalhfReturn;
  }
  // Errors leave through the error procedures, which put the frame back.
  EvalhfCurrentFrame(state) = frame->previous;
  if (code == kEvalhfReturn) *result = *EvalhfPendingReturn(state);
  else if (code == kEvalhfBreak) KernelException(kMsgBreakOutside);
  else if (code == kEvalhfNext) KernelException(kMsgNextOutside);
}

int ExecuteEvalhfStatements(DAG statements, EvalhfResult *result, _ThreadLocalData *state) {
  if (!IsType(statements, STATSEQ)) {
    int code = RunStatement(statements, result, state);
    if (code == kEvalhfNormal) RecordInRing(*result, state);
    return code;
  }
  for (Word i = 1; i < DagLength(statements); i++) {
    int code = RunStatement(DagOp(statements, i), result, state);
    if (code != kEvalhfNormal) return code;
    RecordInRing(*result, state);
  }
  return kEvalhfNormal;
}

// ---------------------------------------------------------------------------
// Entries for outside code
// ---------------------------------------------------------------------------

double EvalhfProcedureOnDoubles(DAG procedure, int32_t count, const double *values) {
  _ThreadLocalData *state = CurrentThreadState();
  for (Word &k : EvalhfLeafMemo(state)->keys) k = 0;
  for (Word &k : EvalhfConversionMemo(state)->keys) k = 0;
  CheckOutsideProcedure(procedure, count);
  EvalhfResult parameters[kEvalhfMaxArguments + 1];
  for (int32_t i = 1; i <= count; i++) parameters[i] = EvalhfReal(values[i]);
  EvalhfResult result;
  RunWithErrorProcedure(procedure, count, parameters, &result, state);
  if (result.flag != kEvalhfNumber || !IsZeroOrAbsent(result.im)) KernelException(kMsgEvalhfNotReal);
  return result.re;
}

EvalhfResult *EvalhfProcedureOnResults(EvalhfResult *out, DAG procedure, int32_t count, EvalhfResult *values) {
  _ThreadLocalData *state = CurrentThreadState();
  for (Word &k : EvalhfLeafMemo(state)->keys) k = 0;
  for (Word &k : EvalhfConversionMemo(state)->keys) k = 0;
  CheckEvalhfProcedure(procedure, true);
  EvalhfResult result;
  RunWithErrorProcedure(procedure, count, values, &result, state);
  *out = result;
  return out;
}
