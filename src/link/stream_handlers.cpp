// The kernel's own streams for a graphical front end: output notices, the
// settings queries, the calls secure mode polices, the Java-side applications
// and the detaching of the GUI. Handlers registered only in a connection's
// table work on that connection; those also in the default table choose the
// forward target, since the default table is dispatched with any host data.
#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/hostapi.h"
#include "interface/interface_messages.h"
#include "io/io.h"
#include "link/krf.h"
#include "print/print.h"

std::atomic<int> GuiDisconnectFlag{0};
DAG (*JavaSideRequest)(DAG command, const char *text, int wait) = SendKovraletRequest;

namespace {

constexpr char kMsgJavaClassRefused[] = "permission denied: cannot call %1.%2 via INTERFACE_JAVA";
constexpr char kMsgPetriArgumentCount[] = "incorrect number of arguments";
constexpr char kMsgPetriStringExpected[] = "string expected as first argument";
constexpr char kDebugReadlineAnswer[] = "cont\n";
constexpr uint32_t kStreamDotKOptions = 392;

const char *const kSecureJavaClasses[] = {
    "com.oxbane.mathlib.xmltools.XMLTools",
    "com.oxbane.mathlib.worksheet.WorksheetComparator",
    "com.oxbane.mathlib.worksheet.Worksheet",
};

const char *const kSecuritySettingNames[] = {
    "SECURE_READ_LIST",    "SECURE_NOREAD_LIST",     "SECURE_WRITE_LIST",      "SECURE_NOWRITE_LIST",
    "SECURE_EXTCALL_LIST", "SECURE_NOEXTCALL_LIST",  "SECURE_SYSCALL_ENABLED", "SECURE_MODE",
};

// The interface variables a restart keeps, which the kernel answers itself.
const char *const kLocalInterfaceVariables[] = {
    "currentdir",  "ansicolor",      "ansilprint",   "ansi",          "compactdisplay", "displayprecision",
    "echo",        "errorbreak",     "errorcursor",  "imaginaryunit", "indentamount",   "labelling",
    "latexwidth",  "longdelim",      "plotdevice",   "plotoptions",   "plotoutput",     "preplot",
    "postplot",    "prettyprint",    "prompt",       "quiet",         "rtablesize",     "scientificx",
    "showassumed", "trailingsemicolon", "typesetting", "verboseproc", "warnlevel",
};

// Settings the front end keeps: always asked of it.
const char *const kForwardedInterfaceVariables[] = {
    "showcolors", "showcolours", "showtermcolors", "showtermcolours", "worksheetdir", "historyfile", "historysize",
};

template <size_t N>
bool InTable(const char *const (&table)[N], const char *text) {
  for (const char *entry : table)
    if (strcmp(entry, text) == 0) return true;
  return false;
}

Word ArgumentCount(DAG arguments) {
  if (arguments == nullptr) return 0;
  return IsType(arguments, EXPSEQ) ? DagLength(arguments) - 1 : 1;
}
// Element i (from 1) of an argument sequence, null past its end.
DAG Argument(DAG arguments, Word i) {
  if (i > ArgumentCount(arguments)) return nullptr;
  return IsType(arguments, EXPSEQ) ? DagOp(arguments, i) : arguments;
}
bool IsText(DAG x) { return IsType(x, NAME) || IsType(x, STRING); }

DAG ErrorValue(const char *message) {
  DAG sequence = newl2(2, DagTypeBits(EXPSEQ));
  DagOp(sequence, 1) = strinstall(message);
  return new2(DagTypeBits(ERROR), sequence);
}

ClientConnection *Own(void *data) { return static_cast<ClientConnection *>(data); }
ClientConnection *Target(void *data) { return SelectForwardTarget(LinkConnectionOf(data)); }

DAG Forward(ClientConnection *c, const char *name, DAG arguments) {
  // Nowhere to send: answered as a call with nothing to return.
  if (c == nullptr) return EmptyExpseq;
  return ForwardStreamCall(c, name, arguments);
}

// ---------------------------------------------------------------------------
// One-way output
// ---------------------------------------------------------------------------

template <int Kind>
DAG OwnOutputHandler(void *data, DAG arguments) {
  SendGuiOutputFrame(Own(data), Kind, arguments);
  return EmptyExpseq;
}

template <int Kind>
DAG TargetOutputHandler(void *data, DAG arguments) {
  SendGuiOutputFrame(Target(data), Kind, arguments);
  return EmptyExpseq;
}

int DiscardRealMathChar(void *, int) { return 0; }

DAG SmtPrintHandler(void *data, DAG arguments) {
  RealMathOptions options{};
  if (GetDefaultRealMathOptions(1, 1, &options)) RealMathText(arguments, &options, DiscardRealMathChar, nullptr, nullptr);
  SendGuiOutputFrame(Target(data), KRF_REPLY_PRINT, arguments);
  return EmptyExpseq;
}

// ---------------------------------------------------------------------------
// Secure mode
// ---------------------------------------------------------------------------

void RequireWritable(DAG file) {
  if (IsText(file) && !CheckWriteAccess(DagText(file))) KernelException(kMsgNoWriteAccess, file);
}

// The files a SET would have the front end write, in either form: the pair
// (name, value) or equations name = value.
void CheckSetTargets(DAG arguments) {
  if (!SecureModeOn() || !IsType(arguments, EXPSEQ)) return;
  auto check = [](DAG name, DAG value) {
    if (!IsType(name, NAME) || !IsText(value)) return;
    const char *n = DagText(name);
    if (strcmp(n, "historyfile") == 0 || strcmp(n, "echofile") == 0 ||
        (strcmp(n, "plotoutput") == 0 && strcmp(DagText(value), "terminal") != 0))
      RequireWritable(value);
  };
  Word n = ArgumentCount(arguments);
  if (n == 2 && !IsType(Argument(arguments, 1), EQUATION)) {
    check(Argument(arguments, 1), Argument(arguments, 2));
    return;
  }
  for (Word i = 1; i <= n; i++) {
    DAG e = Argument(arguments, i);
    if (IsType(e, EQUATION)) check(DagOp(e, 1), DagOp(e, 2));
  }
}

DAG SystemStreamHandler(void *data, DAG arguments) {
  if (SecureModeOn() && !SecureSyscallEnabled()) KernelException(kMsgSystemCallsDisabled);
  return Forward(Own(data), "SYSTEM", arguments);
}

DAG RedirectStreamHandler(void *data, DAG arguments) {
  if (SecureModeOn() && IsType(arguments, EXPSEQ)) RequireWritable(Argument(arguments, 1));
  return Forward(Own(data), "REDIRECT", arguments);
}

DAG CheckedJavaCall(ClientConnection *c, DAG arguments) {
  if (SecureModeOn()) {
    DAG cls = Argument(arguments, 1), method = Argument(arguments, 2);
    if (cls == nullptr) cls = strinstall("");
    if (method == nullptr) method = strinstall("");
    if (!IsText(cls) || !InTable(kSecureJavaClasses, DagText(cls))) KernelException(kMsgJavaClassRefused, cls, method);
    CheckJavaFileAccess(cls, method, newFUNCTION(naminstall("INTERFACE_JAVA"), arguments), 1);
  }
  return Forward(c, "JAVA", arguments);
}
DAG JavaStreamHandler(void *data, DAG arguments) { return CheckedJavaCall(Own(data), arguments); }
DAG TargetJavaStreamHandler(void *data, DAG arguments) { return CheckedJavaCall(Target(data), arguments); }

// A whole set of the eight settings, each once; anything else the front end
// answers leaves the kernel's settings as they are.
bool IsSecurityAnswer(DAG answer) {
  constexpr Word kCount = sizeof kSecuritySettingNames / sizeof kSecuritySettingNames[0];
  if (!IsType(answer, EXPSEQ) || DagLength(answer) - 1 != kCount) return false;
  bool seen[kCount] = {};
  for (Word i = 1; i <= kCount; i++) {
    DAG e = DagOp(answer, i);
    if (!IsType(e, EQUATION) || !IsType(DagOp(e, 1), NAME)) return false;
    Word k = 0;
    while (k < kCount && strcmp(kSecuritySettingNames[k], DagText(DagOp(e, 1))) != 0) k++;
    if (k == kCount || seen[k]) return false;
    seen[k] = true;
  }
  return true;
}

DAG SecurityStreamHandler(void *data, DAG) {
  DAG answer = Forward(Own(data), "SECURITY", GetSecuritySettings());
  if (IsSecurityAnswer(answer)) ApplySecuritySettings(answer, 0);
  return EmptyExpseq;
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

DAG ForwardGetStreamHandler(void *data, DAG arguments) { return Forward(Target(data), "GET", arguments); }

DAG ForwardSetStreamHandler(void *data, DAG arguments) {
  ClientConnection *target = Target(data);
  CheckSetTargets(arguments);
  return Forward(target, "SET", arguments);
}

// Streams forwarded under their own name to the forward target.
template <const char *Name>
DAG NamedForwardHandler(void *data, DAG arguments) {
  ClientConnection *target = Target(data);
  return Forward(target, Name, arguments);
}

bool CurrentIsMain() {
  ListLock hold(false);
  return CurrentConnection == MainConnection;
}

DAG DebugStreamHandler(void *data, DAG arguments) {
  if (CurrentIsMain()) return EmptyExpseq;
  return Forward(Target(data), "DEBUG", arguments);
}

DAG DebugReadlineStreamHandler(void *data, DAG arguments) {
  if (CurrentIsMain()) return naminstall(kDebugReadlineAnswer);
  return Forward(Target(data), "DEBUG_READLINE", arguments);
}

constexpr char kWarn[] = "WARN";
constexpr char kInfo[] = "INFO";
constexpr char kDiag[] = "DIAG";
constexpr char kLprint[] = "LPRINT";
constexpr char kReadline[] = "READLINE";
constexpr char kSpellcheck[] = "SPELLCHECK";
constexpr char kSpreadsheet[] = "SPREADSHEET";

// ---------------------------------------------------------------------------
// Applications on the Java side
// ---------------------------------------------------------------------------

DAG PetriStreamHandler(void *, DAG arguments) {
  if (ArgumentCount(arguments) != 1) return ErrorValue(kMsgPetriArgumentCount);
  DAG text = Argument(arguments, 1);
  if (!IsType(text, STRING)) return ErrorValue(kMsgPetriStringExpected);
  // The Java side answers the disabled case itself.
  return JavaSideRequest(nullptr, DagText(text), 1);
}

template <bool Import>
DAG ExcelStreamHandler(void *data, DAG arguments) {
  const char *stream = Import ? "EXCEL_IMPORT" : "EXCEL_EXPORT";
  if (IsJavaGui()) return Forward(Target(data), stream, arguments);
  int wait = 1;
  if (IsType(arguments, EXPSEQ)) {
    DAG file = Argument(arguments, Import ? 1 : 2);
    if (IsType(file, STRING) && DagText(file)[0] != '\0') wait = 0;
  }
  std::string text;
  PrintDotK(
      arguments, [](void *d, int ch) { static_cast<std::string *>(d)->push_back(char(ch)); },
      [](void *, const char *) {}, 0, kStreamDotKOptions, nullptr, nullptr, 0, &text);
  DAG command = strinstall(Import ? "<excelimport>" : "<excelexport>");
  DAG reply = JavaSideRequest(command, text.c_str(), wait);
  if (!IsType(reply, STRING)) return reply;
  const char *cursor = DagText(reply);
  if (*cursor == '\0') return EmptyExpseq;
  return ParseDotK(
      [](void *d) -> int {
        auto *p = static_cast<const char **>(d);
        if (**p == '\0') return -1;
        return (unsigned char)*(*p)++;
      },
      nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, &cursor, nullptr);
}

// ---------------------------------------------------------------------------
// Detaching the GUI
// ---------------------------------------------------------------------------

void DiscardText(void *, int, const char *) {}

DAG ExitProcessHandler(void *, DAG) { ExitKernelProcess(0); }
DAG IgnoreCall(void *, const char *, DAG) { return EmptyExpseq; }

DAG DisconnectGuiStreamHandler(void *, DAG) {
  ClientConnection *c = CurrentConnection;
  if (c == nullptr) return EmptyExpseq;
  ConnectionGuard hold(c);
  memset(&c->callbacks, 0, sizeof c->callbacks);
  c->callbacks.textCallBack = DiscardText;
  StreamTable *old = c->streams;
  c->streams = NewStreamTable(2);
  SetGenericStreamHandler(c->streams, IgnoreCall);
  AddStreamHandler(c->streams, "STOP", ExitProcessHandler);
  if (old != nullptr) DeleteStreamTable(old);
  GuiDisconnectFlag.store(1);
  CharacterInterface = 1;
  c->socket = -1;
  return EmptyExpseq;
}

}  // namespace

DAG MarkStatementDone(void *data, DAG) {
  ClientConnection *c = Own(data);
  {
    MainSocketGuard hold(true);
    if (!c->pendingPrefix19) {
      c->pendingPrefix19 = 1;
      return EmptyExpseq;
    }
  }
  static const unsigned char kTwoPrefixes[2] = {KRF_REPLY_PREFIX, KRF_REPLY_PREFIX};
  SendBuffer(c->socket, kTwoPrefixes, 2);
  return EmptyExpseq;
}

DAG GetStreamHandler(void *data, DAG arguments) {
  ClientConnection *c = Own(data);
  if (ArgumentCount(arguments) != 1 || IsGuiAttachedExternally()) return Forward(c, "GET", arguments);
  DAG name = Argument(arguments, 1);
  if (!IsType(name, NAME)) return getinterface(arguments, CurrentIFVars());
  const char *text = DagText(name);
  if (strcmp(text, "version") == 0) {
    DAG answer = Forward(c, "GET", arguments);
    RememberFrontEndVersion(answer);
    return answer;
  }
  if (InTable(kForwardedInterfaceVariables, text)) return Forward(c, "GET", arguments);
  if (InTable(kLocalInterfaceVariables, text)) return getinterface(arguments, CurrentIFVars());
  return Forward(c, "GET", arguments);
}

DAG SetStreamHandler(void *data, DAG arguments) {
  CheckSetTargets(arguments);
  DAG answer = Forward(Own(data), "SET", arguments);
  if (!IsType(answer, ERROR)) setinterface(arguments, CurrentIFVars());
  return answer;
}

DAG JvmStreamHandler(void *, DAG arguments) { return StartJvmStreamHandler(nullptr, arguments); }
DAG ExcelImportStreamHandler(void *data, DAG arguments) { return ExcelStreamHandler<true>(data, arguments); }
DAG ExcelExportStreamHandler(void *data, DAG arguments) { return ExcelStreamHandler<false>(data, arguments); }

void AddConnectionStreamHandlers(StreamTable *t) {
  StreamTable *defaults = GetDefaultStreamTable();
  if (t == nullptr) t = defaults;
  if (t != defaults) {
    AddStreamHandler(t, "START", OwnOutputHandler<KRF_REPLY_START>);
    AddStreamHandler(t, "LOGO", OwnOutputHandler<KRF_REPLY_LOGO>);
    AddStreamHandler(t, "DONE", MarkStatementDone);
    AddStreamHandler(t, "INTR", OwnOutputHandler<KRF_REPLY_INTR>);
    AddStreamHandler(t, "ADML", AdmlStreamHandler);
    AddStreamHandler(t, "PETRI", PetriStreamHandler);
    AddStreamHandler(t, "STARTJVM", StartJvmStreamHandler);
    AddStreamHandler(t, "DISCONNECT_GUI", DisconnectGuiStreamHandler);
    AddStreamHandler(t, "ACML", AcmlStreamHandler);
    AddStreamHandler(t, "SECURITY", SecurityStreamHandler);
    AddStreamHandler(t, "SYSTEM", SystemStreamHandler);
    AddStreamHandler(t, "REDIRECT", RedirectStreamHandler);
    AddStreamHandler(t, "JAVA", JavaStreamHandler);
    AddStreamHandler(t, "GET", GetStreamHandler);
    AddStreamHandler(t, "SET", SetStreamHandler);
  } else {
    ReplaceStreamHandler(t, "SPREADSHEET", NamedForwardHandler<kSpreadsheet>);
    ReplaceStreamHandler(t, "JAVA", TargetJavaStreamHandler);
    ReplaceStreamHandler(t, "DIAG", NamedForwardHandler<kDiag>);
    ReplaceStreamHandler(t, "INFO", NamedForwardHandler<kInfo>);
    ReplaceStreamHandler(t, "GET", ForwardGetStreamHandler);
    ReplaceStreamHandler(t, "SET", ForwardSetStreamHandler);
    ReplaceStreamHandler(t, "LPRINT", NamedForwardHandler<kLprint>);
    ReplaceStreamHandler(t, "READLINE", NamedForwardHandler<kReadline>);
    ReplaceStreamHandler(t, "DEBUG", DebugStreamHandler);
    ReplaceStreamHandler(t, "DEBUG_READLINE", DebugReadlineStreamHandler);
    ReplaceStreamHandler(t, "SPELLCHECK", NamedForwardHandler<kSpellcheck>);
    ReplaceStreamHandler(t, "ACMLPLOT", SendPlot2DCall);
    ReplaceStreamHandler(t, "ACMLPLOT3D", SendPlot3DCall);
    ReplaceStreamHandler(t, "ACML", AcmlLocalStreamHandler);
  }
  AddStreamHandler(t, "JVM", JvmStreamHandler);
  AddStreamHandler(t, "PRINT", TargetOutputHandler<KRF_REPLY_PRINT>);
  AddStreamHandler(t, "SMTPRINT", SmtPrintHandler);
  AddStreamHandler(t, "CHAR", TargetOutputHandler<KRF_REPLY_CHAR>);
  AddStreamHandler(t, "WARN", NamedForwardHandler<kWarn>);
  AddStreamHandler(t, "STATUS", TargetOutputHandler<KRF_REPLY_STATUS>);
  AddStreamHandler(t, "WHITEBOARDASYNC", TargetOutputHandler<KRF_REPLY_WHITEBOARD>);
  AddStreamHandler(t, "EXCEL_IMPORT", ExcelImportStreamHandler);
  AddStreamHandler(t, "EXCEL_EXPORT", ExcelExportStreamHandler);
}
