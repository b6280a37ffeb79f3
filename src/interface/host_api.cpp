// The in-process host API: KovraEvaluate and its siblings, the per-thread
// stack of host frames (one per host call in progress, so a callback that
// evaluates again sees its own callbacks), the default callbacks and the
// parse-data callbacks that read a host's text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/host_internal.h"
#include "interface/interface_messages.h"
#include "parse/parse.h"
#include "platform/c_locale.h"
#include "print/print.h"
#include "typeset/typeset.h"

static const char kFormatStatusLine[] = "kilobytes used=%ld, alloc=%ld, time=%1.2f";

thread_local HostThreadState HostThread;


int HostRestartFlag = 0;
int FrontEndInterruptedFlag = 0;

HostEvaluateFrame *CurrentHostFrame() {
  return HostThread.hostLevel >= 0 ? &HostThread.frames[HostThread.hostLevel] : nullptr;
}

int CurrentHostLevel() { return HostThread.hostLevel; }

int CopyCurrentHostCallBacks(HostCallBackVector *out) {
  HostEvaluateFrame *frame = CurrentHostFrame();
  if (frame == nullptr) return -1;
  *out = frame->callbacks;
  return 0;
}

void ResetThreadHostState() {
  HostThread.hostLevel = -1;
  HostThread.defaultHostData = nullptr;
}

void ForgetOldHeapHolders() {
  ResetProtectionCounts();
  HostThread.lastParsed = nullptr;
}

void *GetThreadHostData() { return HostThread.defaultHostData; }
void SetThreadHostData(void *data) { HostThread.defaultHostData = data; }

void FreeParseKovraDataNoOp() {}
// Its pair PopDAGArea is the rtable layer's accessor placeholder, which
// answers null.
KOVRA_API void PushDAGArea() {}
KOVRA_API void SetInterfaceVersion() {}
KOVRA_API void area_list() {}

static void NoText(void *, int, const char *) {}
static int AnswerZero(void *) { return 0; }

// The callback slots of the current frame, for the defaults and reports.
static HostCallBackVector *CurrentCallbacks() {
  HostEvaluateFrame *frame = CurrentHostFrame();
  return frame != nullptr ? &frame->callbacks : nullptr;
}

void ReportThroughFrame(void *data, const char *message) {
  HostCallBackVector *cb = CurrentCallbacks();
  if (cb == nullptr || cb->errorCallBack == nullptr) {
    fprintf(stderr, "%s\n", message);
    return;
  }
  KOVRA_TRACE("errorCallBack", "data=%p,offset=-1,msg=\"%.500s\"", data, message);
  cb->errorCallBack(data, -1, message);
}

void CallText(HostCallBackVector *cb, void *data, int tag, const char *text) {
  if (cb == nullptr || cb->textCallBack == nullptr) {
    fprintf(stderr, "%s\n", text);
    return;
  }
  KOVRA_TRACE("textCallBack", "data=%p,tag=%d,output=\"%.500s\"", data, tag, text);
  cb->textCallBack(data, tag, text);
}

void CallError(HostCallBackVector *cb, void *data, int64_t offset, const char *message) {
  if (cb == nullptr || cb->errorCallBack == nullptr) {
    fprintf(stderr, "%s\n", message);
    return;
  }
  KOVRA_TRACE("errorCallBack", "data=%p,offset=%ld,msg=\"%.500s\"", data, (long)offset, message);
  cb->errorCallBack(data, offset, message);
}

// ---------------------------------------------------------------------------
// Default callbacks
// ---------------------------------------------------------------------------

static void DefaultErrorCallBack(void *data, int64_t offset, const char *message) {
  char prefix[64] = "";
  if (offset >= 0) snprintf(prefix, sizeof prefix, kFormatAtOffset, (long)(int32_t)offset);
  std::string text = std::string(prefix) + message;
  CallText(CurrentCallbacks(), data, KOVRA_TEXT_ERROR, text.c_str());
}

static void DefaultStatusCallBack(void *data, int32_t used, int32_t alloc, double seconds) {
  if (HostThread.hostLevel < 0) return;
  char line[160];
  FormatInCLocale(line, sizeof line, kFormatStatusLine, (long)used, (long)alloc, seconds);
  CallText(CurrentCallbacks(), data, KOVRA_TEXT_STATUS, line);
}

static const char *DefaultReadLineCallBack(void *data, int debug) {
  ReportThroughFrame(data, kMsgReadlineNotImplemented);
  return nullptr;
}

static int DefaultRedirectCallBack(void *data, const char *name, const char *mode) {
  if (name == nullptr && mode == nullptr) return 0;
  ReportThroughFrame(data, kMsgRedirectNotImplemented);
  return 0;
}

static const char *DefaultStreamCallBack(void *data, const char *stream, int nargs, const char **args) {
  KOVRA_TRACE("errorCallBack", "data=%p,stream=\"%s\",msg=\"%s\"", data, stream, kMsgStreamsNotHandled);
  HostCallBackVector *cb = CurrentCallbacks();
  if (cb != nullptr && cb->errorCallBack != nullptr)
    cb->errorCallBack(data, -1, kMsgStreamsNotHandled);
  else
    fprintf(stderr, "%s\n", kMsgStreamsNotHandled);
  return nullptr;
}

static const char *DefaultCallBackCallBack(void *data, const char *output) {
  ReportThroughFrame(data, kMsgCallbackNotImplemented);
  return nullptr;
}

static void DefaultPlotCallBack(void *data, void *plot) { ReportThroughFrame(data, kMsgPlotNotImplemented); }

// The current frame's pending typeset line goes to the host with the typeset
// tag (the empty text when nothing is pending) and the slot is emptied.
static void SendTypesetLine(HostEvaluateFrame *frame, void *data) {
  std::unique_ptr<char, decltype(&free)> line(frame->typesetLine, free);
  frame->typesetLine = nullptr;
  CallText(&frame->callbacks, data, KOVRA_TEXT_TYPESET, line != nullptr ? line.get() : "");
}

static int AppendTypesetChar(void *data, int character) {
  HostEvaluateFrame *frame = CurrentHostFrame();
  if (frame == nullptr) return 0;
  if (character == '\n') {
    SendTypesetLine(frame, data);
    return 0;
  }
  size_t n = frame->typesetLine != nullptr ? strlen(frame->typesetLine) : 0;
  auto *grown = static_cast<char *>(realloc(frame->typesetLine, n + 2));
  if (grown == nullptr) return 0;
  grown[n] = char(character);
  grown[n + 1] = '\0';
  frame->typesetLine = grown;
  return 0;
}

// The 1-D form, one line per call, with the typeset tag.
static void SendLinearLines(HostCallBackVector *callbacks, void *data, KovraDAG expression) {
  std::string line;
  PrintKovra(
      expression, [](void *d, int c) { static_cast<std::string *>(d)->push_back(char(c)); },
      [](void *, const char *) {}, 0, 0, nullptr, &line);
  size_t start = 0;
  for (;;) {
    size_t nl = line.find('\n', start);
    std::string part = line.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    CallText(callbacks, data, KOVRA_TEXT_TYPESET, part.c_str());
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
}

// A result the typesetter could not lay out (out of memory, or asked while a
// typesetting call of this thread is still running, as from a print inside
// one) is not lost: it is shown in its 1-D form. An interrupt shows nothing
// more; the kernel raises it once the call is back.
// The rows of a typesetting call on a thread with no host evaluation of its
// own (a kernel-made thread whose output is forwarded to the evaluating
// host): gathered here and sent through the stream's callbacks.
namespace {
struct ForwardedRows {
  HostCallBackVector *callbacks;
  void *data;
  std::string line;
};
}  // namespace

static int AppendForwardedChar(void *sink, int character) {
  auto *rows = static_cast<ForwardedRows *>(sink);
  if (character != '\n') {
    rows->line.push_back(char(character));
    return 0;
  }
  CallText(rows->callbacks, rows->data, KOVRA_TEXT_TYPESET, rows->line.c_str());
  rows->line.clear();
  return 0;
}

static void SendForwardedRows(void *data, KovraDAG expression) {
  const StreamContext *c = HostThread.streamIndex >= 0 ? &HostThread.contexts[HostThread.streamIndex] : nullptr;
  if (c == nullptr || c->callbacks == nullptr) return;
  ForwardedRows rows{c->callbacks, data, {}};
  RealMathOptions options;
  if (GetDefaultRealMathOptions(KernelIdOfIFVars(c->ifvars), 1, &options) != 0) {
    const char *message = RealMathText(expression, &options, AppendForwardedChar, nullptr, &rows);
    if (!rows.line.empty()) AppendForwardedChar(&rows, '\n');
    if (message == nullptr || message == XPPErrorMessage(kXppInterrupted)) return;
  }
  SendLinearLines(c->callbacks, data, expression);
}

static void DefaultRealMathCallBack(void *data, KovraDAG expression) {
  HostEvaluateFrame *frame = CurrentHostFrame();
  if (frame == nullptr) return SendForwardedRows(data, expression);
  free(frame->typesetLine);
  frame->typesetLine = nullptr;
  RealMathOptions options;
  const char *message = nullptr;
  if (GetDefaultRealMathOptions(frame->kernelId, 1, &options) != 0) {
    message = RealMathText(expression, &options, AppendTypesetChar, nullptr, data);
    if (frame->typesetLine != nullptr) SendTypesetLine(frame, data);
    if (message == nullptr || message == XPPErrorMessage(kXppInterrupted)) return;
  }
  SendLinearLines(&frame->callbacks, data, expression);
}

static void FillDefaults(HostCallBackVector *cb) {
  if (cb->errorCallBack == nullptr) cb->errorCallBack = DefaultErrorCallBack;
  if (cb->statusCallBack == nullptr) cb->statusCallBack = DefaultStatusCallBack;
  if (cb->plotCallBack == nullptr) cb->plotCallBack = DefaultPlotCallBack;
  if (cb->realMathCallBack == nullptr) cb->realMathCallBack = DefaultRealMathCallBack;
  if (cb->readLineCallBack == nullptr) cb->readLineCallBack = DefaultReadLineCallBack;
  if (cb->redirectCallBack == nullptr) cb->redirectCallBack = DefaultRedirectCallBack;
  if (cb->callBackCallBack == nullptr) cb->callBackCallBack = DefaultCallBackCallBack;
  if (cb->queryInterruptCallBack == nullptr) cb->queryInterruptCallBack = AnswerZero;
  if (cb->streamCallBack == nullptr) cb->streamCallBack = DefaultStreamCallBack;
}

// The host of the latest evaluation through this API, for the output of
// kernel-made threads that finds no evaluation running to take it. Read and
// written under InterfaceVariablesMutex.
static HostCallBackVector LatestHostCallbacks;
static void *LatestHostData = nullptr;
static int LatestHostKernel = 0;

static void RememberLatestHost(int kernelId, const HostCallBackVector *cb, void *data) {
  InterfaceVariablesLock hold;
  LatestHostCallbacks = *cb;
  LatestHostData = data;
  LatestHostKernel = kernelId;
}

void ForgetLatestHostData(const void *data) {
  InterfaceVariablesLock hold;
  if (data == nullptr || LatestHostData != data) return;
  LatestHostCallbacks = HostCallBackVector{};
  LatestHostData = nullptr;
  LatestHostKernel = 0;
}

int LatestHostRecord(HostCallRecord *record) {
  if (LatestHostKernel == 0) return 0;
  *record = HostCallRecord{LatestHostData, &LatestHostCallbacks, LatestHostKernel};
  return 1;
}

// The prologue shared by KovraEvaluate, KovraEvaluateEXPR and UpdateStack:
// 1 when a frame was pushed.
static int PushHostFrame(int kernelId, HostCallBackVector *cb, void *data) {
  if (cb == nullptr || cb->textCallBack == nullptr) {
    if (cb == nullptr || cb->errorCallBack == nullptr) {
      KOVRA_TRACE("KovraEvaluate", "abort()");
      fputs(kMsgNoTextCallBackFatal, stderr);
      abort();
    }
    KOVRA_TRACE("errorCallBack", "data=%p,offset=-1,msg=\"no textCallBack was supplied\"", data);
    cb->errorCallBack(data, -1, kMsgNoTextCallBack);
    KOVRA_TRACE("KovraEvaluate", "return");
    return 0;
  }
  FillDefaults(cb);
  if (HostThread.hostLevel >= kHostFrameCount - 1) {
    KOVRA_TRACE("errorCallBack", "data=%p,offset=-1,msg=\"too many recursive calls to KovraEvaluate\"", data);
    cb->errorCallBack(data, -1, kMsgTooManyRecursiveCalls);
    KOVRA_TRACE("KovraEvaluate", "return");
    return 0;
  }
  HostThread.hostLevel++;
  HostEvaluateFrame &frame = HostThread.frames[HostThread.hostLevel];
  frame.kernelId = kernelId;
  frame.callbacks = *cb;
  frame.typesetLine = nullptr;
  frame.textCursor = nullptr;
  frame.textEnd = nullptr;
  RememberLatestHost(kernelId, &frame.callbacks, data);
  return 1;
}

static void PopHostFrame() {
  if (HostThread.hostLevel >= 0) HostThread.hostLevel--;
}

int UpdateStack(int kernelId, HostCallBackVector *cb, void *data) {
  if (!PushHostFrame(kernelId, cb, data)) return 0;
  return HostThread.hostLevel;
}

void PopEvaluateLevel() { PopHostFrame(); }

// ---------------------------------------------------------------------------
// Parse-data callbacks
// ---------------------------------------------------------------------------

static int ReadHostTextChar(void *) {
  HostEvaluateFrame *frame = CurrentHostFrame();
  if (frame == nullptr || frame->textCursor == nullptr || frame->textEnd == nullptr || frame->textCursor >= frame->textEnd)
    return -1;
  unsigned char c = (unsigned char)*frame->textCursor++;
  return c == 0 ? kNulByte : c;
}

static void UnreadHostTextChar(void *) {
  HostEvaluateFrame *frame = CurrentHostFrame();
  if (frame != nullptr && frame->textCursor != nullptr) frame->textCursor--;
}

static void ReportUnexpectedEnd(void *data, int64_t offset) {
  auto *r = static_cast<HostParseRecord *>(data);
  CallError(r->record.callbacks, r->record.data, r->statementOffset + offset, kMsgUnexpectedEnd);
}

static void ReportHostParseError(void *data, int64_t offset, const char *message) {
  auto *r = static_cast<HostParseRecord *>(data);
  CallError(r->record.callbacks, r->record.data, r->statementOffset + offset, message);
}

static void ReportHostWarning(void *data, int64_t offset, const char *message) {
  auto *r = static_cast<HostParseRecord *>(data);
  char prefix[64];
  snprintf(prefix, sizeof prefix, kFormatAtOffset, (long)(int32_t)(r->statementOffset + offset));
  std::string text = std::string(prefix) + message;
  CallText(r->record.callbacks, r->record.data, KOVRA_TEXT_WARNING, text.c_str());
}

static DAG HostValueByIndex(void *, int64_t index) { return index == 0 ? ImmediateInt(0) : nullptr; }

static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// ---------------------------------------------------------------------------
// Evaluation
// ---------------------------------------------------------------------------

// A stop or restart that must reach an outer top-level evaluation cannot be
// thrown through the host's own frames: it waits here until control is back
// in the kernel (the host stream function raises it again).
static void KeepPendingJump(int code) { HostThread.pendingJump = code; }

void RaisePendingHostJump() {
  int code = HostThread.pendingJump;
  if (code == 0) return;
  HostThread.pendingJump = 0;
  throw KernelJump{code};
}

static DAG EvaluateParsed(DAG statement, int64_t display, HostCallRecord *record) {
  try {
    return EvaluateDAG(statement, HostStreamFunction, NotifyHostRestart, display, 1, record, 1);
  } catch (const KernelJump &jump) {
    KeepPendingJump(jump.code);
    return nullptr;
  }
}

// The parse data of host text: characters from the frame's cursor, reports
// through the frame's callbacks.
static void MakeHostParseData(ParseData *parseData) {
  MakeParseKovraData(parseData, ReadHostTextChar, ReportUnexpectedEnd, ReportHostParseError, ReportHostWarning,
                     HostValueByIndex, nullptr, UnreadHostTextChar, nullptr);
}

KovraDAG KovraEvaluate(int kovraID, const char *expr, HostCallBackVector *cb, void *data) {
  return KovraEvaluateText(kovraID, expr, expr != nullptr ? strlen(expr) : 0, cb, data);
}

KovraDAG KovraEvaluateText(int kovraID, const char *expr, size_t length, HostCallBackVector *cb, void *data) {
  KOVRA_TRACE("KovraEvaluate", "kovraID=%d,expr=\"%.500s\",cb=%p,data=%p", kovraID, expr != nullptr ? expr : "",
              (void *)cb, data);
  if (!PushHostFrame(kovraID, cb, data)) return nullptr;
  HostEvaluateFrame *frame = CurrentHostFrame();
  _ThreadLocalData *state = CurrentThreadState();
  state->ErrorKind = 0;
  FrontEndInterruptedFlag = 0;
  const char *text = expr != nullptr ? expr : "";
  const char *end = text + (expr != nullptr ? length : 0);
  frame->textEnd = end;
  while (text < end && IsBlank(*text)) text++;
  const char *origin = text;
  frame->textCursor = text;
  HostParseRecord parseRecord = {0, {data, &frame->callbacks, kovraID}};
  ParseData parseData;
  MakeHostParseData(&parseData);
  DAG result = nullptr;
  bool lastWasStop = false;
  while (frame->textCursor < end && HostThread.pendingJump == 0) {
    parseRecord.statementOffset = frame->textCursor - origin;
    ClearKParseData(&parseData);
    int64_t display = 1;
    DAG statement = nullptr;
    try {
      statement = ParseKovra(&parseData, 0, &display, &parseRecord);
    } catch (const KernelJump &) {
      statement = nullptr;
    }
    if (statement == nullptr) break;
    if (statement == EmptyExpseq) {
      CallError(&frame->callbacks, data, 0, kMsgEmptyExpression);
      break;
    }
    if (IsType(statement, CONTROL)) break;
    lastWasStop = IsType(statement, STOP);
    int stopsBefore = StopSentCount;
    result = EvaluateParsed(statement, display, &parseRecord.record);
    frame = CurrentHostFrame();
    // A stopped kernel runs nothing more of the text.
    if (StopSentCount != stopsBefore) break;
    if (lastWasStop) frame->textCursor = AfterQuitTerminator(frame->textCursor, end);
    while (frame->textCursor < end && IsBlank(*frame->textCursor)) frame->textCursor++;
  }
  FreeParseKovraData(&parseData);
  PopHostFrame();
  KOVRA_TRACE("KovraEvaluate", "return");
  if (result == nullptr && lastWasStop) result = new1(DagTypeBits(STOP));
  return result;
}

KovraDAG KovraEvaluateEXPR(int kovraID, KovraDAG expr, HostCallBackVector *cb, int display, void *data) {
  KOVRA_TRACE("KovraEvaluateEXPR", "kovraID=%d,expr=%p,cb=%p,data=%p", kovraID, (void *)expr, (void *)cb, data);
  if (!PushHostFrame(kovraID, cb, data)) return nullptr;
  HostEvaluateFrame *frame = CurrentHostFrame();
  HostCallRecord record = {data, &frame->callbacks, kovraID};
  DAG result = nullptr;
  if (expr == EmptyExpseq) {
    CallError(&frame->callbacks, data, 0, kMsgEmptyExpression);
  } else if (expr != nullptr && !IsType(expr, CONTROL)) {
    result = EvaluateParsed(expr, display, &record);
  }
  PopHostFrame();
  KOVRA_TRACE("KovraEvaluateEXPR", "return");
  return result;
}

KovraDAG KovraParse(int kovraID, const char *expr, void (*errorCallBack)(void *, int64_t, const char *),
                    void *data) {
  KOVRA_TRACE("KovraParse", "kovraID=%d,expr=\"%.500s\",errorCallBack=%p,data=%p", kovraID,
              expr != nullptr ? expr : "", (void *)errorCallBack, data);
  const char *text = expr != nullptr ? expr : "";
  while (IsBlank(*text)) text++;
  if (*text == '\0') {
    KOVRA_TRACE("KovraParse", "return(NULL)");
    return nullptr;
  }
  HostCallBackVector cb = {};
  cb.textCallBack = NoText;
  cb.errorCallBack = errorCallBack != nullptr ? errorCallBack : DefaultErrorCallBack;
  cb.statusCallBack = DefaultStatusCallBack;
  cb.readLineCallBack = DefaultReadLineCallBack;
  cb.redirectCallBack = DefaultRedirectCallBack;
  cb.streamCallBack = [](void *, const char *, int, const char **) -> const char * { return nullptr; };
  cb.queryInterruptCallBack = AnswerZero;
  cb.callBackCallBack = DefaultCallBackCallBack;
  cb.plotCallBack = DefaultPlotCallBack;
  cb.realMathCallBack = DefaultRealMathCallBack;
  if (HostThread.hostLevel >= kHostFrameCount - 1) {
    KOVRA_TRACE("errorCallBack", "data=%p,offset=-1,msg=\"too many recursive calls to KovraEvaluate\"", data);
    cb.errorCallBack(data, -1, kMsgTooManyRecursiveCalls);
    KOVRA_TRACE("KovraEvaluate", "return");
    return nullptr;
  }
  HostThread.hostLevel++;
  HostEvaluateFrame *frame = CurrentHostFrame();
  frame->kernelId = kovraID;
  frame->callbacks = cb;
  frame->typesetLine = nullptr;
  frame->textCursor = text;
  frame->textEnd = text + strlen(text);
  HostParseRecord parseRecord = {0, {data, &frame->callbacks, kovraID}};
  ParseData parseData;
  MakeHostParseData(&parseData);
  DAG result = nullptr;
  try {
    result = ParseKovra(&parseData, kParseResetSlots, nullptr, &parseRecord);
  } catch (const KernelJump &) {
    result = nullptr;
  }
  FreeParseKovraData(&parseData);
  if (result == EmptyExpseq) {
    CallError(&frame->callbacks, data, 0, kMsgEmptyExpression);
    result = nullptr;
  }
  if (result != nullptr) {
    // The statement stays alive until the next successful parse on this thread.
    if (HostThread.lastParsed != nullptr) AllowGC(HostThread.lastParsed);
    HostThread.lastParsed = result;
    ProtectFromGC(result);
  }
  KOVRA_TRACE("KovraParse", "return(%p)", (void *)result);
  PopHostFrame();
  return result;
}

void NotifyHostRestart(void *data) {
  HostRestartFlag = 1;
  auto *record = static_cast<HostCallRecord *>(data);
  if (record == nullptr) return;
  HostEvaluateFrame *frame = CurrentHostFrame();
  if (frame != nullptr && frame->callbacks.restartCallBack != nullptr) frame->callbacks.restartCallBack(record->data);
}

int TestHostRestartFlag() { return HostRestartFlag; }
void ClearHostRestartFlag() { HostRestartFlag = 0; }

int RestartFromTopLevel(char *buffer, size_t size);

int KovraRestart(int kovraID, char *error) {
  KOVRA_TRACE("KovraRestart", "kovraID=%d,error=%p", kovraID, (void *)error);
  char local[261] = "";
  char *buffer = error != nullptr ? error : local;
  buffer[0] = '\0';
  int ok = 0;
  _ThreadLocalData *state = CurrentThreadState();
  if (state != nullptr && state->interfaceStackDepth > 0) {
    // Inside a statement: its top level carries the restart out.
    KeepPendingJump(kJumpThreadExit);
    return 0;
  }
  try {
    ok = RestartFromTopLevel(buffer, 261);
  } catch (const KernelJump &) {
    ok = 0;
  }
  // The restart flag is the restart hook's (NotifyHostRestart): it tells of
  // a restart inside an evaluation, not of one the host asked for itself.
  if (ok) {
    KOVRA_TRACE("KovraRestart", "return(TRUE)");
  } else {
    KOVRA_TRACE("KovraRestart", "return(FALSE),error=\"%s\"", buffer);
  }
  return ok;
}

void KovraError(const char *message) {
  KOVRA_TRACE("KovraError", "message=\"%.500s\"", message != nullptr ? message : "");
  KernelException(message != nullptr ? message : "");
}

KovraDAG ProtectExpression(int kovraID, KovraDAG expr) {
  KOVRA_TRACE("ProtectExpression", "kovraID=%d expr=%p", kovraID, (void *)expr);
  DAG copy = IsNode(expr) ? CopyDAG(expr, nullptr, nullptr) : expr;
  if (IsNode(copy)) ProtectFromGC(copy);
  KOVRA_TRACE("ProtectExpression", "return(%p)", (void *)copy);
  return copy;
}

void UnprotectExpression(int kovraID, KovraDAG expr) {
  KOVRA_TRACE("UnprotectExpression", "kovraID=%d expr=%p", kovraID, (void *)expr);
  if (IsNode(expr)) DisposeProtected(expr);
  KOVRA_TRACE("UnprotectExpression", "return");
}

int32_t KovraStopCode() { return LastStopCode; }

// Hosts call it from signal handlers and other threads: lock-free only.
void KovraInterrupt() { PostInterruptFromSignal(); }
