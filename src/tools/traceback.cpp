// The frames an error leaves behind as it unwinds, kept per thread until the
// next error, and their report at the top level and by `tracelast`.
//
// The store holds bare node addresses: it is no collector root. A collection
// count stamped into it stands for "nothing has been freed since".
#include <atomic>
#include <cstring>
#include <string>

#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "tools/debug.h"

int64_t InterfaceShowResult();

namespace {

constexpr char kMsgTracebackGone[] = "traceback information for last error is no longer available";
constexpr char kTextUnknownError[] = "unknown error";
constexpr char kFrameArgumentsHidden[] = "...";

int64_t CollectionsSoFar() { return int64_t(CollectionCount.load(std::memory_order_acquire)); }

bool IsText(DAG x) { return IsType(x, STRING) || IsType(x, NAME); }

// The message with the locus's file and line after it, as a fresh STRING.
DAG LocatedMessage(DAG message, DAG locus) {
  DAG locusElements = DagOp(locus, 1);
  DAG file = DagOp(locusElements, 1);
  DAG line = DagOp(locusElements, 2);
  std::string text = DagText(message);
  text += " |";
  text += IsText(file) ? DagText(file) : "";
  text += ":";
  text += IsImmediate(line) ? std::to_string(ImmediateValue(line)) : std::string();
  text += "|";
  return strinstall(text.c_str());
}

bool IsLocus(DAG locus) {
  if (!IsType(locus, LIST)) return false;
  DAG elements = DagOp(locus, 1);
  return IsType(elements, EXPSEQ) && DagLength(elements) > 3 && IsText(DagOp(elements, 1)) &&
         IsImmediate(DagOp(elements, 2));
}

DAG ErrorLine(DAG e, DAG locus) {
  if (!IsLocus(locus)) return e;
  if (IsText(e)) return LocatedMessage(e, locus);
  if (IsType(e, EXPSEQ) && DagLength(e) > 2 && IsText(DagOp(e, 2))) {
    DAG copy = ShallowCopyDag(e);
    DagOp(copy, 2) = LocatedMessage(DagOp(e, 2), locus);
    return copy;
  }
  return e;
}

void Send(DAG message) { InterfaceCallback(message); }

}  // namespace

void RecordTracebackFrame(ActivationRecord *activation) {
  _ThreadLocalData *state = CurrentThreadState();
  TracebackStore &t = state->traceback;
  if (t.frameCount >= kTracebackFrames) return;
  if (t.frameCount == 0) {
    t.innermostLocals = activation->locals;
    // Frames recorded before a collection would name freed nodes by the
    // time the error is frozen: the freeze compares against this stamp.
    t.collectionStamp = CollectionsSoFar();
  }
  int64_t i = t.frameCount;
  DAG arguments = activation->boundParameters != nullptr ? activation->boundParameters : EmptyExpseq;
  DAG name = activation->procname != nullptr ? activation->procname : EmptyExpseq;
  t.arguments[i] = Simplify(arguments, 1, state);
  t.procNames[i] = Simplify(name, 1, state);
  t.procedures[i] = activation->thisproc;
  t.statements[i] = activation->statement;
  t.frameCount = i + 1;
}

int64_t TracebackFrameCount(_ThreadLocalData *state) { return state->traceback.frameCount; }

void SnapshotLastError(_ThreadLocalData *state) {
  TracebackStore &t = state->traceback;
  int64_t now = CollectionsSoFar();
  if (t.frameCount > 0 && t.collectionStamp != now) {
    // A collection ran while the error unwound: the frames may name freed
    // nodes, so the report goes without them.
    t.frameCount = 0;
    t.innermostLocals = nullptr;
  }
  t.collectionStamp = now;
  DAG e = LastException(state);
  t.lastException = e != nullptr ? e
                                 : Simplify(new3(DagTypeBits(EXPSEQ), ImmediateInt(0), naminstall(kTextUnknownError)), 1,
                                            state);
  t.lastErrorLocus = LastErrorLocus(state);
}

void ReportLastError(int64_t level, _ThreadLocalData *state) {
  TracebackStore &t = state->traceback;
  // The stamp is checked once; no collection may run until the last frame
  // has been sent.
  SuspendCollections hold(state);
  if (t.collectionStamp != CollectionsSoFar()) KernelException(kMsgTracebackGone);
  if (level > 1) {
    bool showArguments = InterfaceShowResult() != 0;
    for (int64_t i = t.frameCount - 1; i >= 0; i--) {
      DAG arguments = showArguments ? t.arguments[i] : naminstall(kFrameArgumentsHidden);
      Send(NewTraceMessage(kTraceKindFrame, t.procNames[i], arguments, t.procedures[i], t.statements[i]));
      if (level == 2) break;
    }
  }
  if (t.lastException == nullptr) KernelException(kMsgTracebackGone);
  Send(NewTraceMessage(kTraceKindException, ErrorLine(t.lastException, t.lastErrorLocus)));
  DAG locals = t.innermostLocals;
  if (level > 1 && t.frameCount >= 1 && IsType(locals, EXPSEQ) && DagLength(locals) > 1) {
    Word n = DagLength(locals);
    DAG equations = NewExpseqOf(n - 1);
    Word k = 0;
    for (Word i = 1; i < n; i++) {
      DAG local = DagOp(locals, i);
      if (!IsType(local, NAME)) continue;
      DAG value = DagOp(local, 1);
      DagOp(equations, ++k) = new3(DagTypeBits(EQUATION), local, value != nullptr ? value : local);
    }
    DAG sequence = NewExpseqOf(k);
    memcpy(sequence + 1, equations + 1, k * sizeof(Word));
    Send(NewTraceMessage(kTraceKindLocals, sequence));
  }
}
