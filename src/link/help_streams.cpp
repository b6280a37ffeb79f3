// Help streams for a graphical front end: a help request is forwarded to the
// front end, shown by the Java help viewer through a "<help ...>" command, or
// sent as paged CHAR text; what the help databases themselves must do runs
// through the kernel's own help system.
#include <cstdio>
#include <cstring>
#include <string>

#include "eval/errors.h"
#include "help/help_display.h"
#include "help/help_requests.h"
#include "interface/hostapi.h"
#include "link/krf.h"

namespace {

constexpr char kMsgHelpDeprecated[] = "INTERFACE_HELP command '%1' is deprecated";
constexpr char kMsgInvalidHelpOption[] = "invalid option to help display";
constexpr char kMsgTextStrings[] = "strings expected in TEXT structure";
constexpr char kMsgScreenwidthInteger[] = "screenwidth must be a hardware integer";
constexpr char kMsgInvalidHelpOptionValue[] = "invalid option value to help display";
constexpr char kMsgUnexpectedSection[] = "unexpected section type";
constexpr char kMsgUnexpectedHelpOption[] = "unexpected option to help display";

constexpr char kClassicCommand[] = "<help output=gui>";
constexpr char kLibnameCommand[] = "<libname>";
constexpr char kPagedHelp[] = "pagedhelp";
constexpr char kPathSeparator = ';';
// The width of the help system's own work for the GUI, which shows nothing.
constexpr int64_t kHelpStreamWidth = 79;

// The sections the viewer knows, by the names a request gives them.
constexpr struct {
  const char *name;
  const char *setting;
} kSections[] = {
    {"examples", "section=examples "},
    {"usage", "section=synopsis "},
    {"info", "section=description "},
    {"seealso", "section=seealso "},
    {"", ""},
};

// Process-wide and unguarded: the help handlers run in the evaluating thread
// with the connection's mutex held by the dispatcher.
std::string *HelpPathText = nullptr;
int ViewerToldFlag = 0;
int GuiHelpFirstUse = 0;

Word ArgumentCount(DAG arguments) { return IsType(arguments, EXPSEQ) ? DagLength(arguments) - 1 : 1; }
DAG Argument(DAG arguments, Word i) { return IsType(arguments, EXPSEQ) ? DagOp(arguments, i) : arguments; }
bool IsText(DAG x) { return IsType(x, NAME) || IsType(x, STRING); }
bool TextIs(DAG x, const char *text) { return IsText(x) && strcmp(DagText(x), text) == 0; }
DAG FirstArgument(DAG arguments) { return ArgumentCount(arguments) >= 1 ? Argument(arguments, 1) : nullptr; }

DAG ErrorValue(const char *message) {
  return new2(DagTypeBits(ERROR), new2(DagTypeBits(EXPSEQ), strinstall(message)));
}

bool IsGridNode() { return KernelOptions.gridNode != -1; }

bool IsHelpSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Trailing blanks go, then one trailing ';'; the first character stays.
std::string TrimmedTopic(const char *text) {
  std::string topic = text;
  while (topic.size() > 1 && IsHelpSpace(topic.back())) topic.pop_back();
  if (topic.size() > 1 && topic.back() == ';') topic.pop_back();
  return topic;
}

void TellViewerPath() { HelpViewerRequest(strinstall(kLibnameCommand), HelpPathText->c_str(), 1); }

void AppendJoined(std::string *path, DAG x) {
  if (!IsText(x)) return;
  if (!path->empty()) path->push_back(kPathSeparator);
  path->append(DagText(x));
}

// The viewer reads the library path as the help path.
void RebuildHelpPath(DAG arguments) {
  DAG value = GetNameValue(naminstall("libname"));
  std::string path;
  if (IsText(value)) {
    path = DagText(value);
  } else if (IsType(value, EXPSEQ)) {
    for (Word i = 1; i < DagLength(value); i++) AppendJoined(&path, DagOp(value, i));
  } else {
    for (Word i = 2; i <= ArgumentCount(arguments); i++) AppendJoined(&path, Argument(arguments, i));
  }
  if (HelpPathText == nullptr) HelpPathText = new std::string;
  *HelpPathText = path;
}

struct HelpFrame {
  DAG result;  // on the stack, where the collector sees it
};

void HelpErrorCallback(void *data, const char *message) {
  static_cast<HelpFrame *>(data)->result = ErrorValue(message != nullptr ? message : "");
}

int64_t DiscardHelpChar(void *, int) { return 0; }

int AppendHelpText(void *data, int character) {
  static_cast<std::string *>(data)->push_back(char(character));
  return 0;
}

int64_t ScreenWidth() {
  InterfaceVariablesLock lock;
  return CurrentIFVars()->screenwidth;
}

// The helpbrowser letter says what kind of front end reads the help: set by
// its answer to the version query, by -t, by an attaching GUI and by the
// user's interface(helpbrowser = ...).
char FrontEndKind() {
  InterfaceVariablesLock lock;
  return CurrentIFVars()->helpbrowser;
}

const char *ReadTextOption(DAG value, std::string *body) {
  if (!IsType(value, FUNCTION) || !IsType(DagOp(value, 1), NAME) || strcmp(DagText(DagOp(value, 1)), "TEXT") != 0)
    return kMsgTextFunction;
  DAG texts = DagOp(value, 2);
  Word n = ArgumentCount(texts);
  if (n == 0) return kMsgTextArguments;
  for (Word i = 1; i <= n; i++) {
    DAG text = Argument(texts, i);
    if (!IsText(text)) return kMsgTextStrings;
    body->append(DagText(text));
    body->push_back('\n');
  }
  return nullptr;
}

void AppendSetting(std::string *command, const char *format, long long value) {
  char setting[64];
  snprintf(setting, sizeof setting, format, value);
  command->append(setting);
}

}  // namespace

DAG (*HelpViewerRequest)(DAG command, const char *text, int wait) = SendKovraletRequest;

const char *HelpViewerPath() { return HelpPathText != nullptr ? HelpPathText->c_str() : nullptr; }
int HelpViewerTold() { return ViewerToldFlag; }
void ResetHelpViewerState() {
  delete HelpPathText;
  HelpPathText = nullptr;
  ViewerToldFlag = 0;
  GuiHelpFirstUse = 0;
}

const char *BuildHelpCommand(DAG arguments, int64_t width, char kind, HelpCommand *out) {
  *out = HelpCommand();
  out->makestring = TextIs(FirstArgument(arguments), "makestring");
  if (out->makestring) kind = 't';
  out->kind = kind;
  std::string &command = out->command;
  command = "<help ";
  bool widthGiven = false;
  for (Word i = 2; i <= ArgumentCount(arguments); i++) {
    DAG option = Argument(arguments, i);
    if (!IsType(option, EQUATION) || !IsType(DagOp(option, 1), NAME)) return kMsgInvalidHelpOption;
    const char *name = DagText(DagOp(option, 1));
    DAG value = DagOp(option, 2);
    if (strcmp(name, "text") == 0) {
      if (const char *error = ReadTextOption(value, &out->body)) return error;
      out->hasBody = true;
      continue;
    }
    if (strcmp(name, "screenwidth") == 0) {
      if (!IsImmediate(value)) return kMsgScreenwidthInteger;
      AppendSetting(&command, "screenwidth=%lld ", (long long)ImmediateValue(value));
      widthGiven = true;
      continue;
    }
    if (!IsText(value)) return kMsgInvalidHelpOptionValue;
    const char *text = DagText(value);
    if (strcmp(name, "topic") == 0) {
      out->topic = TrimmedTopic(text);
      out->hasTopic = true;
    } else if (strcmp(name, "section") == 0) {
      if (out->hasTopic && out->topic.empty()) {
        out->topic = "help";
        continue;
      }
      const char *setting = nullptr;
      for (const auto &s : kSections)
        if (strcmp(s.name, text) == 0) setting = s.setting;
      if (setting == nullptr) return kMsgUnexpectedSection;
      command.append(setting);
    } else if (strcmp(name, "html") == 0) {
      command.append(strcmp(text, "true") == 0 ? "html=true " : "html=false ");
    } else {
      return kMsgUnexpectedHelpOption;
    }
  }
  if (kind == 's') {
    command.append("output=gui ");
  } else {
    command.append("output=text ");
    if (!widthGiven) AppendSetting(&command, "screenwidth=%lld ", (long long)width);
  }
  if (!out->hasTopic && !out->hasBody) return kMsgDisplayNeeds;
  if (out->hasBody) command.append("text=true ");
  command.push_back('>');
  return nullptr;
}

DAG PagedHelpArguments(DAG arguments) {
  Word n = ArgumentCount(arguments);
  DAG paged = newl2(n + 1, DagTypeBits(EXPSEQ));
  Word k = 1;
  if (n >= 2) DagOp(paged, k++) = Argument(arguments, 2);
  DagOp(paged, k++) = strinstall(kPagedHelp);
  for (Word i = 3; i <= n; i++) DagOp(paged, k++) = Argument(arguments, i);
  return paged;
}

DAG SendHelpCharFrame(void *data, DAG arguments) {
  SendGuiOutputFrame(SelectForwardTarget(static_cast<ClientConnection *>(data)), KRF_REPLY_CHAR, arguments);
  return EmptyExpseq;
}

DAG GuiHelpDisplay(void *data, DAG arguments, int64_t width, char kind, HelpTextSender sender) {
  HelpCommand help;
  if (const char *error = BuildHelpCommand(arguments, width, kind, &help)) return ErrorValue(error);
  DAG result;
  if (help.hasBody && help.kind == 't') {
    result = strinstall(help.body.c_str());
  } else {
    if (!ViewerToldFlag && HelpPathText != nullptr) TellViewerPath();
    ViewerToldFlag = 1;
    const char *text = help.hasBody ? help.body.c_str() : help.topic.c_str();
    result = HelpViewerRequest(strinstall(help.command.c_str()), text, 1);
  }
  if (result == nullptr || help.kind != 't' || help.makestring) return result;
  if (IsType(result, STRING) && DagText(result)[0] == '\0') return EmptyExpseq;
  size_t prefix = strlen(kHelpErrorPrefix);
  if (EmbeddedHostMode && IsType(result, STRING) && strncmp(DagText(result), kHelpErrorPrefix, prefix) == 0)
    return ErrorValue(DagText(result) + prefix);
  if (IsType(result, ERROR)) return result;
  DAG paged = help.hasTopic ? new4(DagTypeBits(EXPSEQ), result, strinstall(kPagedHelp),
                                   new3(DagTypeBits(EQUATION), naminstall("topic"), strinstall(help.topic.c_str())))
                            : new3(DagTypeBits(EXPSEQ), result, strinstall(kPagedHelp));
  return sender(data, paged);
}

DAG HelpStreamHandler(void *data, DAG arguments) {
  DAG command = FirstArgument(arguments);
  if (TextIs(command, "print")) return SendHelpCharFrame(data, PagedHelpArguments(arguments));
  if (TextIs(command, "setpath")) return EmptyExpseq;
  KernelException(kMsgHelpDeprecated, command != nullptr ? command : EmptyExpseq);
}

DAG HelpClassicStreamHandler(void *, DAG arguments) {
  if (IsJavaGui()) return EmptyExpseq;
  DAG text = FirstArgument(arguments);
  if (!IsText(text)) return ErrorValue(kMsgInvalidHelpOption);
  DAG reply = HelpViewerRequest(strinstall(kClassicCommand), DagText(text), 1);
  return reply != nullptr ? reply : EmptyExpseq;
}

DAG HelpPrintStreamHandler(void *, DAG arguments) {
  std::string text;
  RealMathOptions options;
  if (GetDefaultRealMathOptions(1, 1, &options) != 0) {
    options.pageWidth = int32_t(ScreenWidth());
    RealMathText(arguments, &options, AppendHelpText, nullptr, &text);
  }
  return strinstall(text.c_str());
}

DAG HelpDeprecatedStreamHandler(void *data, DAG arguments) {
  ClientConnection *target = SelectForwardTarget(static_cast<ClientConnection *>(data));
  DAG command = FirstArgument(arguments);
  if (IsText(command)) {
    if (TextIs(command, "display") || TextIs(command, "makestring")) {
      DAG result = IsJavaGui() ? ForwardStreamCall(target, "HELP", arguments)
                               : GuiHelpDisplay(data, arguments, ScreenWidth(), FrontEndKind(), SendHelpCharFrame);
      return result != nullptr ? result : EmptyExpseq;
    }
    if (TextIs(command, "setpath")) {
      if (!IsGridNode()) ForwardStreamCall(target, "HELP", arguments);
      if (!IsJavaGui()) {
        RebuildHelpPath(arguments);
        if (ViewerToldFlag) TellViewerPath();
      }
    }
  }
  HelpFrame frame{nullptr};
  ProcessTTYHelp(arguments, DiscardHelpChar, nullptr, HelpErrorCallback, kHelpStreamWidth, &frame);
  if (frame.result != nullptr) return frame.result;
  if (!IsGridNode()) ForwardStreamCall(target, "HELP", new2(DagTypeBits(EXPSEQ), naminstall("refresh")));
  return EmptyExpseq;
}

DAG GuiHelpStreamHandler(void *data, DAG arguments) {
  if (!GuiHelpFirstUse) {
    // Set first: the path is set up through this same stream.
    GuiHelpFirstUse = 1;
    SetUpHelpPath();
  }
  return HelpDeprecatedStreamHandler(data, arguments);
}

void AddHelpStreamHandlers(StreamTable *table) {
  AddStreamHandler(table, "HELP", HelpStreamHandler);
  AddStreamHandler(table, "HELPCLASSIC", HelpClassicStreamHandler);
  AddStreamHandler(table, "HELPDEPRECATED", HelpDeprecatedStreamHandler);
  AddStreamHandler(table, "HELPPRINT", HelpPrintStreamHandler);
}

static ClientConnection *ChooseGuiHelpConnection() {
  ClientConnection *main = MainConnection, *current = CurrentConnection;
  if (EmbeddedHostMode) {
    if (main != nullptr && main->socket >= 0) return main;
    return current != nullptr ? current : main;
  }
  if (GuiLaunchedFlag.load()) return current != nullptr ? current : main;
  return main != nullptr ? main : current;
}

ClientConnection *GuiHelpConnection() {
  ListLock lock(false);
  return ChooseGuiHelpConnection();
}

void OpenKovraInitGuiHelp(void) {
  ClientConnection *c;
  {
    ListLock lock(false);
    c = ChooseGuiHelpConnection();
    if (c == nullptr) return;
    RetainConnection(c);
  }
  {
    ConnectionGuard guard(c);
    // A record without a table of its own would have the default table changed.
    if (c->streams != nullptr) ReplaceStreamHandler(c->streams, "HELP", GuiHelpStreamHandler);
  }
  ReleaseConnection(c);
}
