// Private to the host API and its stream handlers: the per-thread host state
// (frames, stream contexts, pending line buffers) and the traced callback
// calls.
#pragma once

#include <string>

#include "interface/hostapi.h"

constexpr int kStreamContextCount = 10;

struct StreamContext {
  HostCallBackVector *callbacks;
  IFVars *ifvars;
  char *replyText;
  const char *readCursor;
};

// The line buffers that keep a partial line between stream calls.
enum HostLine { kPrintLine, kCharLine, kWarningLine, kExceptionLine, kDiagLine, kHelpLine, kDebugLine, kLineCount };

struct HostThreadState {
  int hostLevel = -1;
  HostEvaluateFrame frames[kHostFrameCount] = {};
  void *defaultHostData = nullptr;
  DAG lastParsed = nullptr;  // protected while held
  int streamIndex = -1;
  StreamContext contexts[kStreamContextCount] = {};
  std::string lines[kLineCount];
  // A stop or restart waiting to be raised once control is back in the kernel.
  int pendingJump = 0;
};
extern thread_local HostThreadState HostThread;

extern int HostRestartFlag;
extern int FrontEndInterruptedFlag;
// The exit code the last INTERFACE_STOP carried.
extern int32_t LastStopCode;

void CallText(HostCallBackVector *cb, void *data, int tag, const char *text);
void CallError(HostCallBackVector *cb, void *data, int64_t offset, const char *message);
void ReportThroughFrame(void *data, const char *message);
void RaisePendingHostJump();

// The host of the latest evaluation (kernel id, a copy of its callbacks, its
// data); 0 when no host has evaluated yet. With InterfaceVariablesMutex held,
// for as long as the record is used.
int LatestHostRecord(HostCallRecord *record);
// Data about to be freed: when the latest host's data is this, no host is
// the latest any more (so nothing is routed to it). Takes
// InterfaceVariablesMutex: a reader holding it finishes first.
void ForgetLatestHostData(const void *data);
// The kernel id whose interface settings these are, 0 for none.
int KernelIdOfIFVars(const IFVars *vars);
