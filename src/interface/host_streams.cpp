// The host stream function and the default stream handlers: every stream
// call of a host evaluation is checked for its kernel id, given a stream
// context (callbacks and interface variables) and dispatched through the
// default stream table to the host's callbacks; replies come back as DAGs.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "eval/eval.h"
#include "help/help_display.h"
#include "interface/host_internal.h"
#include "interface/interface_messages.h"
#include "io/io.h"
#include "link/krf.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "plot/plot.h"
#include "print/print.h"
#include "threads/threads.h"
#include "simplify/simplify.h"
#include "typeset/typeset.h"

const char kHelpErrorPrefix[] = "Help error, ";
static const char kNoParsePrefix[] = "+++noparse+++";
static const char kDotKPrefix[] = "+++dotk+++";
// The width of typeset help text.
constexpr int32_t kHelpPrintWidth = 72;

int32_t LastStopCode = 0;
std::recursive_mutex InterfaceVariablesMutex;

static void *WaitForInterfaceVariables(void *) {
  // Outside the kernel, with the kernel mutex held: it is let go while this
  // thread waits, and taken again after the interface mutex.
  pthread_mutex_unlock(&CollectorMutex);
  InterfaceVariablesMutex.lock();
  pthread_mutex_lock(&CollectorMutex);
  return nullptr;
}

InterfaceVariablesLock::InterfaceVariablesLock() {
  if (InterfaceVariablesMutex.try_lock()) return;
  _ThreadLocalData *state = MultithreadedMode ? CurrentThreadState() : nullptr;
  // Only a participant that holds no kernel-wide lock (the kernel mutex
  // among them) may leave the kernel here.
  if (state == nullptr || state->threadRecord == nullptr || state->suspendDepth != 0 ||
      state->heldKernelLocks != 0) {
    InterfaceVariablesMutex.lock();
    return;
  }
  CallOutsideKernel(WaitForInterfaceVariables, nullptr);
}

// ---------------------------------------------------------------------------
// Interface-variable records by kernel id
// ---------------------------------------------------------------------------

// Never destroyed: the records live as long as the process, and once a
// static vector's destructor had run they would be reachable from nothing.
static std::vector<IFVars *> &KernelRecords = *new std::vector<IFVars *>;

IFVars *IFVarsOfKernel(int kernelId) {
  InterfaceVariablesLock hold;
  if (kernelId < 1 || size_t(kernelId) > KernelRecords.size()) return nullptr;
  return KernelRecords[size_t(kernelId) - 1];
}

int KernelIdOfIFVars(const IFVars *vars) {
  InterfaceVariablesLock hold;
  for (size_t k = 0; k < KernelRecords.size(); k++)
    if (vars != nullptr && KernelRecords[k] == vars) return int(k + 1);
  return 0;
}

static int KernelIdCount() {
  InterfaceVariablesLock hold;
  return int(KernelRecords.size());
}

IFVars *CurrentIFVars() {
  if (HostThread.streamIndex >= 0 && HostThread.contexts[HostThread.streamIndex].ifvars != nullptr)
    return HostThread.contexts[HostThread.streamIndex].ifvars;
  IFVars *first = IFVarsOfKernel(1);
  if (first != nullptr) return first;
  // Before start-up (a kernel used without a host) the template is filled
  // with its start values on first use.
  if (InterfaceTemplate.buildText == nullptr) initQuorlVariables();
  return &InterfaceTemplate;
}

static bool DefaultTableBuilt = false;

void InstallHostStreamHandlers(int kernelId) {
  if (!DefaultTableBuilt) InstallDefaultHostStreamTable();
  InterfaceVariablesLock hold;
  if (kernelId < 1) return;
  if (size_t(kernelId) > KernelRecords.size()) KernelRecords.resize(size_t(kernelId), nullptr);
  IFVars *&record = KernelRecords[size_t(kernelId) - 1];
  if (record == nullptr) record = static_cast<IFVars *>(calloc(1, sizeof(IFVars)));
  if (record == nullptr) return;
  char *oldOptions = record->plotoptions;
  *record = InterfaceTemplate;
  record->plotoptions = InterfaceTemplate.plotoptions != nullptr ? strdup(InterfaceTemplate.plotoptions) : nullptr;
  free(oldOptions);
  record->prettyprint = 0;
  record->screenwidth = 0;
}

// ---------------------------------------------------------------------------
// The version text
// ---------------------------------------------------------------------------

static char VersionText[256];
// "<front end name>, " when a host has named itself, else empty.
static char FrontEndPrefix[96];

void KovraSetFrontEndName(const char *name) {
  InterfaceVariablesLock hold;
  if (VersionText[0] != '\0') return;  // the kernel has told its kind already
  if (name == nullptr || name[0] == '\0')
    FrontEndPrefix[0] = '\0';
  else
    snprintf(FrontEndPrefix, sizeof FrontEndPrefix, "%s, ", name);
}

const char *GetInterfaceVersion() {
  if (VersionText[0] != '\0') return VersionText;
  InterfaceVariablesLock hold;
  if (VersionText[0] == '\0') {
    const char *build = InterfaceTemplate.buildText != nullptr ? InterfaceTemplate.buildText : "";
    snprintf(VersionText, sizeof VersionText, "%s%s%s, %s, %s", FrontEndPrefix, "Kovra 2022", "", "X86 64 LINUX",
             build);
  }
  return VersionText;
}

void BinaryDirFilePath(char *out, size_t size, const char *fileName) {
  snprintf(out, size, "%s/%s", GetBinaryDir(0), fileName);
}

// ---------------------------------------------------------------------------
// The stream context
// ---------------------------------------------------------------------------

static StreamContext *Context() {
  return HostThread.streamIndex >= 0 ? &HostThread.contexts[HostThread.streamIndex] : nullptr;
}

static HostCallBackVector *ContextCallbacks() {
  StreamContext *c = Context();
  return c != nullptr ? c->callbacks : nullptr;
}

static int64_t ContextWidth() {
  StreamContext *c = Context();
  return c != nullptr && c->ifvars != nullptr ? c->ifvars->screenwidth : 0;
}

static void SendLine(void *data, int tag, const std::string &line) { CallText(ContextCallbacks(), data, tag, line.c_str()); }

// Appends text to a line buffer; each newline sends the line with the tag.
// A line that never ends (a wide printf field) is held to the data limit as
// the kernel's own texts are: a refused one is dropped with the
// out-of-memory error instead of growing until the process ends.
static void CollectLines(void *data, HostLine which, int tag, const char *text) {
  std::string &buffer = HostThread.lines[which];
  for (const char *p = text; *p != '\0'; p++) {
    if (*p == '\n') {
      std::string line;
      line.swap(buffer);
      SendLine(data, tag, line);
    } else {
      try {
        AppendTextByte(&buffer, *p);
      } catch (...) {
        std::string().swap(buffer);
        throw;
      }
    }
  }
}

static void FlushLine(void *data, HostLine which, int tag, bool evenEmpty) {
  std::string &buffer = HostThread.lines[which];
  if (buffer.empty() && !evenEmpty) return;
  std::string line;
  line.swap(buffer);
  SendLine(data, tag, line);
}

// Text of one DAG through the 1-D printer.
struct PrintSink {
  std::string text;
  void *data;
};

static void ReportStreamPrintError(void *d, const char *message) {
  auto *sink = static_cast<PrintSink *>(d);
  if (message != nullptr && message[0] != '\0') CallError(ContextCallbacks(), sink->data, -1, message);
}

static std::string PrintToText(DAG x, void *data, uint32_t flags, int64_t width) {
  PrintSink sink{std::string(), data};
  PrintKovra(
      x, [](void *d, int c) { static_cast<PrintSink *>(d)->text.push_back(char(c)); }, ReportStreamPrintError,
      int(width), flags, nullptr, &sink);
  return sink.text;
}

static std::string TextOf(DAG x, void *data) {
  if (IsType(x, STRING) || IsType(x, NAME)) return DagText(x);
  return PrintToText(x, data, 0, 0);
}

static Word ElementCount(DAG arguments) { return IsType(arguments, EXPSEQ) ? DagLength(arguments) - 1 : 1; }
static DAG Element(DAG arguments, Word i) { return IsType(arguments, EXPSEQ) ? DagOp(arguments, i) : arguments; }

// ---------------------------------------------------------------------------
// Message formatting (WARN, EXCEPT, ERROR)
// ---------------------------------------------------------------------------

static bool IsNonNegativeInteger(DAG x) { return IsImmediate(x) ? ImmediateValue(x) >= 0 : IsType(x, INTPOS); }

static const char *OrdinalSuffix(int64_t v) {
  int64_t h = v % 100;
  if (h >= 11 && h <= 13) return "th";
  switch (v % 10) {
    case 1: return "st";
    case 2: return "nd";
    case 3: return "rd";
    default: return "th";
  }
}

static void AppendArgument(std::string &out, DAG argument, int64_t width, uint32_t flags = kPrintPlain) {
  std::string text = PrintToText(argument, nullptr, flags, width);
  if (width > 0 && int64_t(text.size()) > 4 * width) {
    text.resize(size_t(4 * width));
    text.replace(text.size() - 3, 3, "...");
  }
  out += text;
}

// %+N quotes a name or a string as it needs; other arguments print plain.
static uint32_t TextArgumentFlags(DAG x) { return IsType(x, STRING) || IsType(x, NAME) ? 0 : kPrintPlain; }

std::string FormatMessageText(DAG sequence, const char *heading, int64_t width) {
  std::string out = heading;
  out += ", ";
  Word n = ElementCount(sequence);
  DAG first = n >= 1 ? Element(sequence, 1) : ImmediateInt(0);
  if (!IsNonNegativeInteger(first)) {
    out += "(in ";
    AppendArgument(out, first, 0);
    out += ") ";
  }
  DAG templ = n >= 2 ? Element(sequence, 2) : nullptr;
  std::string text = templ != nullptr ? TextOf(templ, nullptr) : "";
  int64_t argumentCount = n >= 2 ? int64_t(n) - 2 : 0;
  auto argument = [&](int64_t k) { return Element(sequence, Word(k + 2)); };
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c != '%' || i + 1 >= text.size()) {
      out.push_back(c);
      continue;
    }
    char d = text[i + 1];
    if (d == '%') {
      out.push_back('%');
      i++;
      continue;
    }
    bool minus = d == '-', plus = d == '+', choice = d == '{';
    size_t j = i + 1 + (minus || plus || choice ? 1 : 0);
    size_t k = j;
    int64_t number = 0;
    while (k < text.size() && text[k] >= '0' && text[k] <= '9' && number < 1000000) {
      number = number * 10 + (text[k] - '0');
      k++;
    }
    if (k == j) {
      out.push_back(c);
      continue;
    }
    if (!minus && !choice && number == 0) {
      for (int64_t a = 1; a <= argumentCount; a++) {
        if (a > 1) out += ", ";
        AppendArgument(out, argument(a), width, plus ? TextArgumentFlags(argument(a)) : kPrintPlain);
      }
      i = k - 1;
      continue;
    }
    if (number < 1 || number > argumentCount) {
      out.push_back(c);
      continue;
    }
    DAG value = argument(number);
    if (choice) {
      // %{N|t0|t1|t2}: the first text for the integer 0, the second for 1,
      // the third for anything else; without three bars and the closing
      // brace the form is text.
      size_t bars[3], found = 0, close = k;
      for (; close < text.size() && text[close] != '}'; close++)
        if (text[close] == '|' && found < 3) bars[found++] = close;
      if (close >= text.size() || found < 3) {
        out.push_back(c);
        continue;
      }
      int which = value == ImmediateInt(0) ? 0 : value == ImmediateInt(1) ? 1 : 2;
      size_t end = which < 2 ? bars[which + 1] : close;
      out.append(text, bars[which] + 1, end - bars[which] - 1);
      i = close;
      continue;
    }
    if (plus) {
      AppendArgument(out, value, width, TextArgumentFlags(value));
    } else if (minus) {
      if (!(IsImmediate(value) && ImmediateValue(value) >= 0)) {
        out.push_back(c);
        continue;
      }
      char buffer[48];
      int64_t v = ImmediateValue(value);
      snprintf(buffer, sizeof buffer, "%lld%s", (long long)v, OrdinalSuffix(v));
      out += buffer;
    } else {
      AppendArgument(out, value, width);
    }
    i = k - 1;
  }
  out.push_back('\n');
  return out;
}

char *FormatKernelMessage(DAG sequence, const char *heading, int64_t width) {
  std::string text = FormatMessageText(sequence, heading, width);
  return AppendStringToString(NewLongString(), text.c_str());
}

static void BreakLines(std::string &text, int64_t width) {
  if (width <= 0) return;
  int64_t column = 0;
  size_t lastBlank = std::string::npos;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '\n') {
      column = 0;
      lastBlank = std::string::npos;
      continue;
    }
    if (c == ' ' || c == '\t') lastBlank = i;
    column++;
    if (column > width && lastBlank != std::string::npos && text[lastBlank] == ' ') {
      text[lastBlank] = '\n';
      column = int64_t(i - lastBlank);
      lastBlank = std::string::npos;
    }
  }
}

void BreakMessageLines(char *text, int64_t width) {
  std::string s = text;
  BreakLines(s, width);
  memcpy(text, s.data(), s.size());
}

// Sends each line of a message through errorCallBack.
static void SendErrorLines(void *data, const std::string &message) {
  size_t start = 0;
  while (start < message.size()) {
    size_t nl = message.find('\n', start);
    std::string line = message.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    CallError(ContextCallbacks(), data, -1, line.c_str());
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
}

static DAG ExceptionOf(DAG arguments, const char *why) {
  DAG first = ElementCount(arguments) >= 1 ? Element(arguments, 1) : ImmediateInt(0);
  return new3(DagTypeBits(EXPSEQ), first, strinstall(why));
}

static DAG HostExceptHandler(void *data, DAG arguments) {
  if (ElementCount(arguments) < 2 || !(IsType(Element(arguments, 2), STRING) || IsType(Element(arguments, 2), NAME)))
    arguments = ExceptionOf(arguments, kMsgInvalidException);
  DAG first = Element(arguments, 1);
  // A code is a positive integer of one signed word, immediate or not.
  int fits = 0;
  bool system = IsInteger(first) && IntegerWordValue(first, &fits) > 0 && fits;
  std::string text = FormatMessageText(arguments, system ? "System error" : "Error", ContextWidth());
  BreakLines(text, ContextWidth());
  SendErrorLines(data, text);
  return EmptyExpseq;
}

static DAG HostWarnHandler(void *data, DAG arguments) {
  if (ElementCount(arguments) < 2 || !IsNonNegativeInteger(Element(arguments, 1)))
    return HostExceptHandler(data, ExceptionOf(arguments, kMsgInvalidWarning));
  DAG level = Element(arguments, 1);
  StreamContext *c = Context();
  int64_t warnlevel = c != nullptr && c->ifvars != nullptr ? c->ifvars->warnlevel : 3;
  if (!IsImmediate(level) || ImmediateValue(level) > warnlevel) return EmptyExpseq;
  std::string text = FormatMessageText(arguments, "Warning", ContextWidth());
  BreakLines(text, ContextWidth());
  CollectLines(data, kWarningLine, KOVRA_TEXT_WARNING, text.c_str());
  return EmptyExpseq;
}

// INTERFACE_ERROR: the parts of its text, joined, go to errorCallBack line by
// line, as EXCEPT does.
static DAG HostErrorHandler(void *data, DAG arguments) {
  std::string text;
  for (Word i = 1; i <= ElementCount(arguments); i++) text += TextOf(Element(arguments, i), data);
  BreakLines(text, ContextWidth());
  SendErrorLines(data, text);
  return EmptyExpseq;
}

// ---------------------------------------------------------------------------
// The handlers
// ---------------------------------------------------------------------------

// Colours are asked for by the context's ansi (results) or ansilprint
// (line printing) setting.
static void PrintArguments(void *data, DAG arguments, HostLine which, int tag, bool linePrint) {
  StreamContext *c = Context();
  IFVars *vars = c != nullptr ? c->ifvars : nullptr;
  bool colours = vars != nullptr && (linePrint ? vars->ansilprint : vars->ansi);
  std::string text = PrintToText(arguments, data, colours ? kPrintAnsiColours : 0, ContextWidth());
  text.push_back('\n');
  CollectLines(data, which, tag, text.c_str());
}

static DAG HostPrintHandler(void *data, DAG arguments) {
  StreamContext *c = Context();
  if (c != nullptr && c->ifvars != nullptr && c->ifvars->prettyprint != 0 && c->callbacks != nullptr &&
      c->callbacks->realMathCallBack != nullptr) {
    KOVRA_TRACE("realMathCallBack", "data=%p,expr=%p", data, (void *)arguments);
    c->callbacks->realMathCallBack(data, arguments);
    return EmptyExpseq;
  }
  PrintArguments(data, arguments, kPrintLine, KOVRA_TEXT_RESULT, false);
  return EmptyExpseq;
}

static DAG HostLprintHandler(void *data, DAG arguments) {
  PrintArguments(data, arguments, kPrintLine, KOVRA_TEXT_RESULT, true);
  return EmptyExpseq;
}

static DAG CollectFirstText(void *data, DAG arguments, HostLine which, int tag) {
  if (ElementCount(arguments) >= 1) {
    DAG first = Element(arguments, 1);
    if (IsType(first, STRING) || IsType(first, NAME)) CollectLines(data, which, tag, DagText(first));
  }
  return EmptyExpseq;
}

static DAG HostCharHandler(void *data, DAG arguments) { return CollectFirstText(data, arguments, kCharLine, KOVRA_TEXT_CHAR); }
static DAG HostDebugHandler(void *data, DAG arguments) {
  return CollectFirstText(data, arguments, kDebugLine, KOVRA_TEXT_DEBUG);
}

static DAG HostDoneHandler(void *data, DAG arguments) {
  FlushLine(data, kCharLine, KOVRA_TEXT_CHAR, false);
  return EmptyExpseq;
}

// An interrupt ends the computation: pending characters go out, then the
// host hears of the interruption through its error callback.
static DAG HostIntrHandler(void *data, DAG arguments) {
  FlushLine(data, kCharLine, KOVRA_TEXT_CHAR, false);
  std::string text;
  for (Word i = 1; i <= ElementCount(arguments); i++) text += TextOf(Element(arguments, i), data);
  if (text.empty()) text = "interrupted";
  SendErrorLines(data, text);
  return EmptyExpseq;
}

// A stop that ends the process (the CPU time limit) says why in its second
// argument; the host hears it through its error callback before the stop.
static DAG HostStopHandler(void *data, DAG arguments) {
  FlushLine(data, kCharLine, KOVRA_TEXT_CHAR, false);
  if (ElementCount(arguments) >= 1 && IsImmediate(Element(arguments, 1)))
    LastStopCode = int32_t(ImmediateValue(Element(arguments, 1)));
  if (ElementCount(arguments) >= 2 && IsType(Element(arguments, 2), STRING))
    SendErrorLines(data, DagText(Element(arguments, 2)));
  CallText(ContextCallbacks(), data, KOVRA_TEXT_STOP, "");
  return EmptyExpseq;
}

// Diagnostic output is printed at printlevel 1, whatever the computation
// that sends it has set; the level comes back afterwards, also on an error.
static DAG HostDiagHandler(void *data, DAG arguments) {
  _ThreadLocalData *state = CurrentThreadState();
  ActivationRecord *activation = CurrentEvalActivation(state);
  int32_t saved = activation != nullptr ? activation->printlevel : 1;
  struct Restore {
    ActivationRecord *activation;
    int32_t level;
    ~Restore() {
      if (activation != nullptr) activation->printlevel = level;
    }
  } restore{activation, saved};
  if (activation != nullptr) activation->printlevel = 1;
  // The pieces one after another, names at the outer level unquoted: a
  // text piece shows as it is spelled.
  PrintSink sink{std::string(), data};
  DAG pieces = IsType(arguments, EXPSEQ) ? arguments : new2(DagTypeBits(EXPSEQ), arguments);
  PrintKovraList(
      pieces, 1, "", [](void *d, int c) { static_cast<PrintSink *>(d)->text.push_back(char(c)); },
      ReportStreamPrintError, int(ContextWidth()), kPrintQuoteLevelOne, nullptr, &sink);
  CollectLines(data, kDiagLine, KOVRA_TEXT_DIAG, sink.text.c_str());
  FlushLine(data, kDiagLine, KOVRA_TEXT_DIAG, false);
  return EmptyExpseq;
}

static double NumberValue(DAG x) {
  if (IsImmediate(x)) return double(ImmediateValue(x));
  if (IsNode(x) && !IsSimplified(x)) x = Simplify(x, 1, CurrentThreadState());
  if (IsImmediate(x)) return double(ImmediateValue(x));
  if (IsNode(x) && DagType(x) <= COMPLEX) return FloatValue(x);
  return 0.0;
}

static DAG HostStatusHandler(void *data, DAG arguments) {
  HostCallBackVector *cb = ContextCallbacks();
  if (cb == nullptr || cb->statusCallBack == nullptr || ElementCount(arguments) < 3) return EmptyExpseq;
  int32_t used = int32_t(NumberValue(Element(arguments, 1)) / 1024);
  int32_t alloc = int32_t(NumberValue(Element(arguments, 2)) / 1024);
  double seconds = NumberValue(Element(arguments, 3));
  KOVRA_TRACE("statusCallBack", "data=%p,bytesUsed=%ld,bytesAlloc=%ld,cpuTime=%1.3f", data, (long)used, (long)alloc,
              seconds);
  cb->statusCallBack(data, used, alloc, seconds);
  return EmptyExpseq;
}

static DAG ReadLineWith(void *data, int debug) {
  HostCallBackVector *cb = ContextCallbacks();
  if (cb == nullptr || cb->readLineCallBack == nullptr) return EmptyExpseq;
  KOVRA_TRACE("readLineCallBack", "data=%p debug=%ld", data, (long)debug);
  const char *line = cb->readLineCallBack(data, debug);
  if (line == nullptr) return EmptyExpseq;
  size_t n = strlen(line);
  if (n == 0 || line[n - 1] == '\n') return strinstall(line);
  std::string withNewline = std::string(line) + "\n";
  return strinstall(withNewline.c_str());
}

static DAG HostReadLineHandler(void *data, DAG arguments) { return ReadLineWith(data, 0); }
static DAG HostDebugReadLineHandler(void *data, DAG arguments) { return ReadLineWith(data, 1); }

static bool IsNumericZero(DAG x) {
  if (IsImmediate(x)) return ImmediateValue(x) == 0;
  if (IsType(x, HFLOAT)) return NumberValue(x) == 0.0;
  if (IsType(x, FLOAT)) return IsImmediate(DagOp(x, 1)) && ImmediateValue(DagOp(x, 1)) == 0;
  if (IsType(x, COMPLEX)) {
    for (Word i = 1; i < DagLength(x); i++)
      if (!IsNumericZero(DagOp(x, i))) return false;
    return true;
  }
  return false;
}

static DAG TruthName(bool b) { return naminstall(b ? "true" : "false"); }

// In secure mode a redirection target, named by a STRING or a NAME, must be
// writable.
static void CheckRedirectTarget(DAG arguments) {
  if (!SecureModeOn()) return;
  if (ElementCount(arguments) >= 1) RequireWritableInterfaceTarget(Element(arguments, 1));
}

static DAG HostRedirectHandler(void *data, DAG arguments) {
  CheckRedirectTarget(arguments);
  HostCallBackVector *cb = ContextCallbacks();
  if (cb == nullptr || cb->redirectCallBack == nullptr) return TruthName(true);
  int answer;
  if (ElementCount(arguments) == 2 && (IsType(Element(arguments, 1), NAME) || IsType(Element(arguments, 1), STRING))) {
    const char *mode = IsNumericZero(Element(arguments, 2)) ? "wt" : "at";
    KOVRA_TRACE("redirectCallBack", "data=%p,name=\"%.500s\",mode=\"%.10s\"", data, DagText(Element(arguments, 1)),
                mode);
    answer = cb->redirectCallBack(data, DagText(Element(arguments, 1)), mode);
  } else {
    KOVRA_TRACE("redirectCallBack", "data=%p,name=NULL,mode=NULL", data);
    answer = cb->redirectCallBack(data, nullptr, nullptr);
  }
  return TruthName(answer != 0);
}

static IFVars *ContextIFVars() {
  StreamContext *c = Context();
  return c != nullptr && c->ifvars != nullptr ? c->ifvars : CurrentIFVars();
}

static DAG HostGetHandler(void *data, DAG arguments) { return getinterface(arguments, ContextIFVars()); }
static DAG HostSetHandler(void *data, DAG arguments) {
  return setinterface(arguments, ContextIFVars());
}

// What the help stream writes, kept for the host's help lines, and the
// message of the error that stopped it.
struct HelpStreamOutput {
  std::string text;
  std::string error;
  bool failed = false;
};

static int64_t KeepHelpStreamChar(void *output, int c) {
  static_cast<HelpStreamOutput *>(output)->text.push_back(char(c));
  return 0;
}

static void KeepHelpStreamError(void *output, const char *message) {
  auto *o = static_cast<HelpStreamOutput *>(output);
  o->failed = true;
  o->error = message != nullptr ? message : "";
}

static DAG HelpErrorValue(const char *message) {
  return new2(DagTypeBits(ERROR), new2(DagTypeBits(EXPSEQ), strinstall(message)));
}

// Every operation but "print" is the kernel's own help system's: without a
// front end of its own a host kernel keeps its help path and databases
// itself. Its text goes out as help lines, an error comes back as the value.
static DAG RunHelpOperation(void *data, DAG arguments) {
  HelpStreamOutput output;
  RunHelpStream(arguments, KeepHelpStreamChar, nullptr, KeepHelpStreamError, ContextWidth(), &output, true);
  if (!output.text.empty()) {
    CollectLines(data, kHelpLine, KOVRA_TEXT_HELP, output.text.c_str());
    FlushLine(data, kHelpLine, KOVRA_TEXT_HELP, false);
  }
  return output.failed ? HelpErrorValue(output.error.c_str()) : EmptyExpseq;
}

static DAG HostHelpHandler(void *data, DAG arguments) {
  DAG first = ElementCount(arguments) >= 1 ? Element(arguments, 1) : nullptr;
  bool print = first != nullptr && (IsType(first, STRING) || IsType(first, NAME)) && strcmp(DagText(first), "print") == 0;
  if (!print) return RunHelpOperation(data, arguments);
  if (ElementCount(arguments) < 2) return EmptyExpseq;
  std::string text = TextOf(Element(arguments, 2), data);
  if (text.compare(0, strlen(kHelpErrorPrefix), kHelpErrorPrefix) == 0) {
    return HelpErrorValue(text.c_str() + strlen(kHelpErrorPrefix));
  }
  CollectLines(data, kHelpLine, KOVRA_TEXT_HELP, text.c_str());
  FlushLine(data, kHelpLine, KOVRA_TEXT_HELP, true);
  return EmptyExpseq;
}

static int AppendHelpChar(void *text, int character) {
  static_cast<std::string *>(text)->push_back(char(character));
  return 0;
}

// The arguments typeset as text for a help page, rows and their newlines;
// what the typesetter could not lay out (other than on an interrupt) comes
// in its 1-D form instead, as the result display does.
static DAG HostHelpPrintHandler(void *data, DAG arguments) {
  std::string text;
  RealMathOptions options;
  if (GetDefaultRealMathOptions(1, 1, &options) != 0) {
    options.pageWidth = kHelpPrintWidth;
    const char *message = RealMathText(arguments, &options, AppendHelpChar, nullptr, &text);
    if (message != nullptr && message != XPPErrorMessage(kXppInterrupted))
      text = PrintToText(arguments, data, 0, kHelpPrintWidth);
  }
  return strinstall(text.c_str());
}

// With a host that draws plots itself, a plot goes to its plotCallBack.
static DAG HostPlotHandler(void *data, DAG arguments) {
  DeliverPlotToCallback(data, arguments, 2, ContextCallbacks());
  return EmptyExpseq;
}

static DAG HostPlot3DHandler(void *data, DAG arguments) {
  DeliverPlotToCallback(data, arguments, 3, ContextCallbacks());
  return EmptyExpseq;
}

// Otherwise the kernel prints it on the plot device; its errors are the
// statement's errors.
static DAG PrintPlotStreamHandler(void *data, DAG arguments) {
  PrintPlot(arguments, nullptr, PlotDriverErrorCallback, nullptr, ContextIFVars(), 2, data);
  return EmptyExpseq;
}

static DAG PrintPlot3DStreamHandler(void *data, DAG arguments) {
  PrintPlot(arguments, nullptr, PlotDriverErrorCallback, nullptr, ContextIFVars(), 3, data);
  return EmptyExpseq;
}

// ---------------------------------------------------------------------------
// Replies parsed as one statement
// ---------------------------------------------------------------------------

struct ReplyParseRecord {
  void *data;
  _ThreadLocalData *state;
};

// A reply need not end in a terminator: one is supplied after its last
// character when it has none of its own.
struct ReplyCursor {
  const char *start;
  bool terminatorDue;
  bool terminatorGiven;
};
static thread_local ReplyCursor Reply;

static bool EndsWithTerminator(const char *text) {
  size_t n = strlen(text);
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\n' || text[n - 1] == '\r')) n--;
  return n > 0 && (text[n - 1] == ';' || text[n - 1] == ':');
}

static int ReadReplyChar(void *) {
  StreamContext *c = Context();
  if (c == nullptr || c->readCursor == nullptr) return -1;
  if (*c->readCursor == '\0') {
    if (Reply.terminatorDue && !Reply.terminatorGiven) {
      Reply.terminatorGiven = true;
      return ';';
    }
    return -1;
  }
  return (unsigned char)*c->readCursor++;
}

// The supplied terminator is no character of the reply: an error found once
// it has been read is the reply's unexpected end.
static bool AtSuppliedTerminator(int64_t offset) {
  (void)offset;
  return Reply.terminatorGiven;
}

static void UnreadReplyChar(void *) {
  StreamContext *c = Context();
  if (c == nullptr || c->readCursor == nullptr) return;
  if (*c->readCursor == '\0' && Reply.terminatorGiven) {
    Reply.terminatorGiven = false;
    return;
  }
  c->readCursor--;
}

static void ReportReplyUnexpectedEnd(void *d, int64_t offset) {
  CallError(ContextCallbacks(), static_cast<ReplyParseRecord *>(d)->data, offset, kMsgUnexpectedEnd);
}

static void ReportReplyParseError(void *d, int64_t offset, const char *message) {
  if (AtSuppliedTerminator(offset)) message = kMsgUnexpectedEnd;
  CallError(ContextCallbacks(), static_cast<ReplyParseRecord *>(d)->data, offset, message);
}

static void ReportReplyWarning(void *d, int64_t offset, const char *message) {
  char prefix[64];
  snprintf(prefix, sizeof prefix, kFormatAtOffset, (long)offset);
  std::string text = std::string(prefix) + message;
  CallText(ContextCallbacks(), static_cast<ReplyParseRecord *>(d)->data, KOVRA_TEXT_WARNING, text.c_str());
}

static DAG ReplyValueByIndex(void *, int64_t index) { return index == 0 ? ImmediateInt(0) : nullptr; }

static DAG ParseReply(void *data, const char *reply) {
  StreamContext *c = Context();
  if (c == nullptr) return EmptyExpseq;
  c->readCursor = reply;
  ReplyCursor saved = Reply;
  Reply = {reply, !EndsWithTerminator(reply), false};
  ReplyParseRecord record = {data, CurrentThreadState()};
  ParseData parseData;
  MakeParseKovraData(&parseData, ReadReplyChar, ReportReplyUnexpectedEnd, ReportReplyParseError, ReportReplyWarning,
                     ReplyValueByIndex, nullptr, UnreadReplyChar, nullptr);
  DAG result = ParseKovra(&parseData, kParseResetSlots, nullptr, &record);
  FreeParseKovraData(&parseData);
  c->readCursor = nullptr;
  Reply = saved;
  if (result == nullptr || result == EmptyExpseq || (IsNode(result) && DagType(result) >= GARBAGE))
    return EmptyExpseq;
  return result;
}

struct DotKReplyCursor {
  const char *p;
};

static DAG ReadStreamReply(void *data, const char *reply) {
  if (reply == nullptr || reply[0] == '\0') return EmptyExpseq;
  if (strncmp(reply, kNoParsePrefix, strlen(kNoParsePrefix)) == 0) return strinstall(reply + strlen(kNoParsePrefix));
  if (strncmp(reply, kDotKPrefix, strlen(kDotKPrefix)) == 0) {
    DotKReplyCursor cursor{reply + strlen(kDotKPrefix)};
    DAG value = ParseDotK(
        [](void *d) -> int {
          auto *c = static_cast<DotKReplyCursor *>(d);
          if (*c->p == '\0') return -1;
          return (unsigned char)*c->p++;
        },
        [](void *, int64_t) {}, [](void *, int64_t, const char *) {}, [](void *, int64_t, const char *) {}, 0,
        nullptr, nullptr, nullptr, nullptr, &cursor, nullptr);
    if (value == nullptr || IsType(value, ERROR)) return EmptyExpseq;
    return value;
  }
  return ParseReply(data, reply);
}

static DAG HostCallbackHandler(void *data, DAG arguments) {
  HostCallBackVector *cb = ContextCallbacks();
  if (cb == nullptr || cb->callBackCallBack == nullptr) return EmptyExpseq;
  std::string text = PrintToText(arguments, data, 0, 0);
  KOVRA_TRACE("callBackCallBack", "data=%p,output=\"%.500s\"", data, text.c_str());
  const char *reply = cb->callBackCallBack(data, text.c_str());
  RaisePendingHostJump();
  if (reply == nullptr || reply[0] == '\0') return EmptyExpseq;
  DAG statement = ParseReply(data, reply);
  if (statement == EmptyExpseq) return EmptyExpseq;
  return ApplyAliases(statement);
}

static DAG HostSystemHandler(void *data, DAG arguments) {
  if (!SystemCallsAllowed()) KernelException(kMsgSystemCallsDisabled);
  if (ElementCount(arguments) < 2) return EmptyExpseq;
  DAG kind = Element(arguments, 1), text = Element(arguments, 2);
  if (!IsType(kind, NAME) || !(IsType(text, STRING) || IsType(text, NAME))) return EmptyExpseq;
  const char *k = DagText(kind);
  if (strcmp(k, "system") == 0) {
    fflush(stdout);
    return ImmediateInt(callsys(DagText(text)));
  }
  if (strcmp(k, "ssystem") == 0) {
    fflush(stdout);
    // The builtin has warned about a timeout already.
    return ssystem(DagText(text), 0);
  }
  if (strcmp(k, "currentdir") == 0) {
    // A restart returns to the directory iolib recorded with setasdefault,
    // not to the latest change.
    ChdirUtf8(DagText(text));
    return EmptyExpseq;
  }
  return EmptyExpseq;
}

static DAG NothingHandler(void *, DAG) { return EmptyExpseq; }

static DAG HostGenericStreamHandler(void *data, const char *stream, DAG arguments) {
  HostCallBackVector *cb = ContextCallbacks();
  if (Context() == nullptr || cb == nullptr || cb->streamCallBack == nullptr) return EmptyExpseq;
  Word n = IsType(arguments, EXPSEQ) ? DagLength(arguments) - 1 : 1;
  std::vector<std::string> texts;
  for (Word i = 1; i <= n; i++) texts.push_back(PrintToText(Element(arguments, i), data, kPrintNoEscapes, 0));
  std::vector<const char *> pointers;
  for (auto &t : texts) pointers.push_back(t.c_str());
  KOVRA_TRACE("streamCallBack", "data=%p,stream=\"%s\",nargs=%lld", data, stream, (long long)n);
  const char *reply = cb->streamCallBack(data, stream, int(n), n > 0 ? pointers.data() : nullptr);
  RaisePendingHostJump();
  return ReadStreamReply(data, reply);
}

void RestoreHostPlotHandlers() {
  ReplaceStreamHandler(GetDefaultStreamTable(), "PLOT", HostPlotHandler);
  ReplaceStreamHandler(GetDefaultStreamTable(), "PLOT3D", HostPlot3DHandler);
}

void InstallDefaultHostStreamTable() {
  CreateDefaultStreamTable(30);
  StreamTable *t = GetDefaultStreamTable();
  AddStreamHandler(t, "DONE", HostDoneHandler);
  AddStreamHandler(t, "RESULT", HostPrintHandler);
  AddStreamHandler(t, "CHAR", HostCharHandler);
  AddStreamHandler(t, "DEBUG", HostDebugHandler);
  AddStreamHandler(t, "EXCEPT", HostExceptHandler);
  AddStreamHandler(t, "LPRINT", HostLprintHandler);
  AddStreamHandler(t, "DIAG", HostDiagHandler);
  AddStreamHandler(t, "SET", HostSetHandler);
  AddStreamHandler(t, "START", NothingHandler);
  AddStreamHandler(t, "RESTART", NothingHandler);
  AddStreamHandler(t, "HELP", HostHelpHandler);
  AddStreamHandler(t, "HELPPRINT", HostHelpPrintHandler);
  AddStreamHandler(t, "STOP", HostStopHandler);
  AddStreamHandler(t, "STATUS", HostStatusHandler);
  AddStreamHandler(t, "LOGO", NothingHandler);
  AddStreamHandler(t, "READLINE", HostReadLineHandler);
  AddStreamHandler(t, "DEBUG_READLINE", HostDebugReadLineHandler);
  AddStreamHandler(t, "GET", HostGetHandler);
  AddStreamHandler(t, "WARN", HostWarnHandler);
  AddStreamHandler(t, "PRINT", HostPrintHandler);
  AddStreamHandler(t, "REDIRECT", HostRedirectHandler);
  AddStreamHandler(t, "INFO", HostLprintHandler);
  if (HasHostPlotCallback()) {
    AddStreamHandler(t, "PLOT", HostPlotHandler);
    AddStreamHandler(t, "PLOT3D", HostPlot3DHandler);
  } else {
    AddStreamHandler(t, "PLOT", PrintPlotStreamHandler);
    AddStreamHandler(t, "PLOT3D", PrintPlot3DStreamHandler);
  }
  AddStreamHandler(t, "CALLBACK", HostCallbackHandler);
  AddStreamHandler(t, "INTR", HostIntrHandler);
  AddStreamHandler(t, "SYSTEM", HostSystemHandler);
  // The error text of a statement reaches the host's error callback.
  AddStreamHandler(t, "ERROR", HostErrorHandler);
  SetGenericStreamHandler(t, HostGenericStreamHandler);
  // The front-end link's application streams, for every host.
  InitDefaultStreamHandlers();
  DefaultTableBuilt = true;
}

// ---------------------------------------------------------------------------
// The host stream function
// ---------------------------------------------------------------------------

namespace {
// The front-end connection serving a kernel id, held for a dispatch.
class KernelConnectionHold {
 public:
  KernelConnectionHold(int kernelId, void *data) : c_(kernelId > 0 ? HoldKernelConnection(kernelId, data) : nullptr) {}
  ~KernelConnectionHold() { ReleaseKernelConnection(c_); }
  KernelConnectionHold(const KernelConnectionHold &) = delete;
  KernelConnectionHold &operator=(const KernelConnectionHold &) = delete;

 private:
  ClientConnection *c_;
};

// The context pushed for one dispatch, popped on every way out.
class ContextScope {
 public:
  explicit ContextScope(HostCallBackVector *callbacks, IFVars *ifvars) {
    int previous = HostThread.streamIndex;
    HostThread.streamIndex++;
    StreamContext &c = HostThread.contexts[HostThread.streamIndex];
    // Without a record the callbacks of the context's previous use stay.
    if (callbacks != nullptr) c.callbacks = callbacks;
    c.ifvars = ifvars;
    c.replyText = nullptr;
    c.readCursor = nullptr;
    (void)previous;
  }
  ~ContextScope() { HostThread.streamIndex--; }
  ContextScope(const ContextScope &) = delete;
  ContextScope &operator=(const ContextScope &) = delete;

 private:
  InterfaceVariablesLock lock_;
};
}  // namespace

DAG HostStreamFunction(void *recordData, DAG call) {
  auto *record = static_cast<HostCallRecord *>(recordData);
  if (HostThread.streamIndex + 1 >= kStreamContextCount) {
    // The contexts are bounded: a call nested deeper than they allow is
    // refused rather than written past them.
    if (record != nullptr) CallError(record->callbacks, record->data, -1, kMsgTooManyStreamCalls);
    else fprintf(stderr, "%s\n", kMsgTooManyStreamCalls);
    return EmptyExpseq;
  }
  if (record != nullptr) {
    if (record->kernelId < 1 || record->kernelId > KernelIdCount()) {
      CallError(record->callbacks, record->data, -1, kMsgInvalidKernelId);
      return EmptyExpseq;
    }
    DAG value;
    {
      bool outermost = HostThread.streamIndex == -1;
      // Stream output and the connection's own request traffic must not
      // interleave on its socket. The connection comes before the interface
      // lock: its handlers take that lock under the connection's mutex.
      KernelConnectionHold connection(outermost ? record->kernelId : 0, record->data);
      ContextScope scope(record->callbacks, IFVarsOfKernel(record->kernelId));
      value = StreamDAG(GetDefaultStreamTable(), call, record->data);
    }
    RaisePendingHostJump();
    return value;
  }
  StreamContext &next = HostThread.contexts[HostThread.streamIndex + 1];
  if (next.callbacks == nullptr) {
    // A context never used knows no host: the text goes to standard error.
    std::string text = PrintToText(call, nullptr, 0, 0);
    fprintf(stderr, "%s\n", text.c_str());
    return EmptyExpseq;
  }
  DAG value;
  {
    ContextScope scope(nullptr, IFVarsOfKernel(1));
    value = StreamDAG(GetDefaultStreamTable(), call, GetThreadHostData());
  }
  RaisePendingHostJump();
  return value;
}
