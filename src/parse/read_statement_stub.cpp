// The read statement's share of the source reader, in its least form until
// the read statement itself is built: the count of reads in progress, the
// thread's stop word and the errorbreak rule.
#include "eval/errors.h"
#include "interface/hostapi.h"
#include "parse/parse.h"

constexpr char kMsgSyntaxErrorWhileReading[] = "syntax error while reading file";

std::atomic<int64_t> ReadNestingCount{0};
static thread_local int64_t StopReading = 0;

int64_t StopReadingFlag() { return StopReading; }
void ClearStopReadingFlag() { StopReading = 0; }

// lasterror and lastexception as if the message had been raised.
static void RecordLastError(const char *message) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG text = strinstall(message);
  WriteErrorName(state->lasterrorName, text);
  WriteErrorName(state->lastexceptionName, new3(DagTypeBits(EXPSEQ), LocationOfCurrentProcedure(state), text));
}

void RaiseReadSyntaxError(int severity) {
  _ThreadLocalData *state = CurrentThreadState();
  bool stop = severity <= CurrentIFVars()->errorbreak || state->ErrorKind == kErrorRecursion;
  StopReading |= stop ? 1 : 0;
  if (severity == 1) RecordLastError(kMsgSyntaxErrorWhileReading);
}
