// The help streams of a kernel serving a graphical front end: the help
// command texts for the Java help viewer, what comes back and how it is
// paged, the help path the viewer is told, HELP's print and setpath, help
// database requests run by the kernel's own help system, the classic and
// print handlers, and the connection that the GUI help handler goes to.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "help/help.h"
#include "interface/hostapi.h"
#include "link/krf.h"
#include "parse/parse.h"
#include "simplify/simplify.h"
#include "../support/file_test_support.h"

namespace {

DAG Parse(const std::string &text) {
  DAG result = nullptr;
  int code = RunTrapped([&] { result = Simplify(ParseString(text.c_str(), 1, nullptr, 0), 1, CurrentThreadState()); });
  EXPECT_EQ(code, 0) << text;
  return result;
}

// The argument sequence of the call HELP(text).
DAG Arguments(const std::string &text) { return DagOp(Parse("HELP(" + text + ")"), 2); }

std::string Quoted(const std::string &text) { return "\"" + text + "\""; }

// A short account of a value: STRINGs quoted, NAMEs bare, equations and
// sequences by their parts, ERRORs by their formatted message.
std::string Describe(DAG x) {
  if (x == nullptr) return "<null>";
  if (IsImmediate(x)) return std::to_string(ImmediateValue(x));
  if (IsType(x, STRING)) return Quoted(DagText(x));
  if (IsType(x, NAME)) return DagText(x);
  if (IsType(x, EQUATION)) return Describe(DagOp(x, 1)) + "=" + Describe(DagOp(x, 2));
  if (IsType(x, EXPSEQ)) {
    std::string text = "(";
    for (Word i = 1; i < DagLength(x); i++) text += (i > 1 ? ", " : "") + Describe(DagOp(x, i));
    return text + ")";
  }
  if (IsType(x, ERROR)) {
    if (RunTrapped([&] { KovraException(DagOp(x, 1), 0); }) != kJumpError) return "ERROR(?)";
    return "ERROR(" + std::string(LastErrorMessage(CurrentThreadState())) + ")";
  }
  return "<other>";
}

// What the Java help viewer was asked, and what it answers.
struct ViewerRequest {
  std::string command, text;
  int wait;
};
struct Viewer {
  std::vector<ViewerRequest> requests;
  enum { kNothing, kString, kError } reply = kString;
  std::string replyText = "the page";
};
Viewer TheViewer;

DAG RecordViewerRequest(DAG command, const char *text, int wait) {
  TheViewer.requests.push_back({IsType(command, STRING) ? DagText(command) : "<not a string>", text, wait});
  switch (TheViewer.reply) {
    case Viewer::kNothing:
      return nullptr;
    case Viewer::kString:
      return strinstall(TheViewer.replyText.c_str());
    case Viewer::kError:
      return new2(DagTypeBits(ERROR), new2(DagTypeBits(EXPSEQ), strinstall(TheViewer.replyText.c_str())));
  }
  return nullptr;
}

// The kind of front end the help is for is the helpbrowser letter, which the
// front end's version answer, -t, an attaching GUI and the user all set.
char HelpbrowserLetter() {
  InterfaceVariablesLock lock;
  return CurrentIFVars()->helpbrowser;
}
void SetHelpbrowserLetter(char letter) {
  InterfaceVariablesLock lock;
  CurrentIFVars()->helpbrowser = letter;
}

std::vector<std::string> Sent;
DAG RecordSent(void *, DAG arguments) {
  Sent.push_back(Describe(arguments));
  return naminstall("sent");
}

class HelpStreams : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool installed = false;
    if (!installed) {
      InstallPredefinedNames(0);
      // Kernel 1's settings: the typesetter's defaults come from them.
      InstallHostStreamHandlers(1);
    }
    installed = true;
  }
  // The viewer's state is the process's first, or what the last test's end
  // left: the same.
  void SetUp() override {
    TheViewer = Viewer();
    Sent.clear();
    HelpViewerRequest = RecordViewerRequest;
    savedKind = HelpbrowserLetter();
    savedEmbedded = EmbeddedHostMode;
    EmbeddedHostMode = 0;
    UseJavaGui(0);
  }
  void TearDown() override {
    HelpViewerRequest = SendKovraletRequest;
    ResetHelpViewerState();
    SetHelpbrowserLetter(savedKind);
    EmbeddedHostMode = savedEmbedded;
    UseJavaGui(0);
    EndHelpSystem();
  }
  char savedKind;
  int savedEmbedded;
};

// ---------------------------------------------------------------------------
// Help command texts
// ---------------------------------------------------------------------------

TEST_F(HelpStreams, TheHelpCommandNamesEverySettingInTheOrderGiven) {
  struct Case {
    const char *arguments;
    char kind;
    const char *command;  // or the message of the fault
    const char *topic;
    const char *body;
  } cases[] = {
      {"display, topic = int", 's', "<help output=gui >", "int", ""},
      {"display, topic = int", 't', "<help output=text screenwidth=72 >", "int", ""},
      {"display, topic = int", 0, "<help output=text screenwidth=72 >", "int", ""},
      {"makestring, topic = int", 's', "<help output=text screenwidth=72 >", "int", ""},
      {"display, topic = \"int; \"", 's', "<help output=gui >", "int", ""},
      {"display, topic = \"int ;\"", 's', "<help output=gui >", "int ", ""},
      {"display, topic = \"x;;\"", 's', "<help output=gui >", "x;", ""},
      {"display, topic = \";\"", 's', "<help output=gui >", ";", ""},
      {"display, topic = \"  \"", 's', "<help output=gui >", " ", ""},
      {"display, topic = \"a\t\n\"", 's', "<help output=gui >", "a", ""},
      {"display, topic = \"\", section = examples", 's', "<help output=gui >", "help", ""},
      {"display, topic = \"\", section = nonsense", 's', "<help output=gui >", "help", ""},
      {"display, section = examples, topic = \"\"", 's', "<help section=examples output=gui >", "", ""},
      {"display, topic = a, section = examples", 's', "<help section=examples output=gui >", "a", ""},
      {"display, topic = a, section = usage", 's', "<help section=synopsis output=gui >", "a", ""},
      {"display, topic = a, section = info", 's', "<help section=description output=gui >", "a", ""},
      {"display, topic = a, section = seealso", 's', "<help section=seealso output=gui >", "a", ""},
      {"display, topic = a, section = \"\"", 's', "<help output=gui >", "a", ""},
      {"display, topic = a, html = true", 's', "<help html=true output=gui >", "a", ""},
      {"display, topic = a, html = false", 't', "<help html=false output=text screenwidth=72 >", "a", ""},
      {"display, topic = a, html = yes", 's', "<help html=false output=gui >", "a", ""},
      {"display, html = true, topic = a, section = usage", 's', "<help html=true section=synopsis output=gui >", "a",
       ""},
      {"display, topic = a, screenwidth = 100", 't', "<help screenwidth=100 output=text >", "a", ""},
      {"display, screenwidth = -3, topic = a", 's', "<help screenwidth=-3 output=gui >", "a", ""},
      {"display, text = TEXT(a, \"b c\")", 's', "<help output=gui text=true >", "", "a\nb c\n"},
      {"display, text = TEXT(a), topic = t", 't', "<help output=text screenwidth=72 text=true >", "t", "a\n"},
      // Faults: the first one found is the answer.
      {"display", 's', "topic or text required for display", "", ""},
      {"display, html = true", 's', "topic or text required for display", "", ""},
      {"display, 5", 's', "invalid option to help display", "", ""},
      {"display, 1 = 2", 's', "invalid option to help display", "", ""},
      {"display, topic < a", 's', "invalid option to help display", "", ""},
      {"display, topic = 1", 's', "invalid option value to help display", "", ""},
      {"display, topic = 1, foo = bar", 's', "invalid option value to help display", "", ""},
      {"display, foo = bar", 's', "unexpected option to help display", "", ""},
      {"display, topic = a, section = nonsense", 's', "unexpected section type", "", ""},
      {"display, screenwidth = x", 's', "screenwidth must be a hardware integer", "", ""},
      {"display, screenwidth = 2^70", 's', "screenwidth must be a hardware integer", "", ""},
      {"display, text = a", 's', "TEXT function expected for text", "", ""},
      {"display, text = G(a)", 's', "TEXT function expected for text", "", ""},
      {"display, text = (TEXT = a)", 's', "TEXT function expected for text", "", ""},
      {"display, text = TEXT()", 's', "TEXT function expects at least one argument", "", ""},
      {"display, text = TEXT(a, 1)", 's', "strings expected in TEXT structure", "", ""},
  };
  for (const Case &c : cases) {
    HelpCommand help;
    const char *error = BuildHelpCommand(Arguments(c.arguments), 72, c.kind, &help);
    if (error != nullptr) {
      EXPECT_STREQ(error, c.command) << c.arguments;
      continue;
    }
    EXPECT_EQ(help.command, c.command) << c.arguments;
    EXPECT_EQ(help.topic, c.topic) << c.arguments;
    EXPECT_EQ(help.body, c.body) << c.arguments;
  }
}

// ---------------------------------------------------------------------------
// The display and what it answers
// ---------------------------------------------------------------------------

DAG Display(const std::string &arguments, char kind) {
  return GuiHelpDisplay(nullptr, Arguments(arguments), 72, kind, RecordSent);
}

TEST_F(HelpStreams, TheViewerIsToldTheHelpPathBeforeItsFirstCommandOnly) {
  // A path becomes known with a setpath before the viewer has been told.
  EXPECT_EQ(HelpDeprecatedStreamHandler(nullptr, Arguments("setpath, \"/x/a.hdb\", \"/y/b.hdb\"")), EmptyExpseq);
  EXPECT_STREQ(HelpViewerPath(), "/x/a.hdb;/y/b.hdb");
  EXPECT_TRUE(TheViewer.requests.empty()) << "nothing is sent until the first display";
  EXPECT_EQ(Describe(Display("display, topic = int", 's')), "\"the page\"") << "kind 's': the reply as it came";
  ASSERT_EQ(TheViewer.requests.size(), 2u);
  EXPECT_EQ(TheViewer.requests[0].command, "<libname>");
  EXPECT_EQ(TheViewer.requests[0].text, "/x/a.hdb;/y/b.hdb");
  EXPECT_EQ(TheViewer.requests[0].wait, 1);
  EXPECT_EQ(TheViewer.requests[1].command, "<help output=gui >");
  EXPECT_EQ(TheViewer.requests[1].text, "int");
  EXPECT_EQ(TheViewer.requests[1].wait, 1);
  EXPECT_TRUE(Sent.empty());
  Display("display, topic = sin", 's');
  ASSERT_EQ(TheViewer.requests.size(), 3u);
  EXPECT_EQ(TheViewer.requests[2].text, "sin");
  // Once told, every new path goes to the viewer at once.
  HelpDeprecatedStreamHandler(nullptr, Arguments("setpath, \"/z/c.hdb\""));
  ASSERT_EQ(TheViewer.requests.size(), 4u);
  EXPECT_EQ(TheViewer.requests[3].command, "<libname>");
  EXPECT_EQ(TheViewer.requests[3].text, "/z/c.hdb");
}

TEST_F(HelpStreams, WithoutAKnownPathTheFirstCommandGoesAlone) {
  EXPECT_EQ(HelpViewerPath(), nullptr);
  EXPECT_EQ(HelpViewerTold(), 0);
  Display("display, topic = int", 's');
  ASSERT_EQ(TheViewer.requests.size(), 1u);
  EXPECT_EQ(TheViewer.requests[0].command, "<help output=gui >");
  EXPECT_EQ(HelpViewerTold(), 1);
  // An option fault sends nothing and tells nothing.
  ResetHelpViewerState();
  EXPECT_EQ(Describe(Display("display, foo = bar", 's')), "ERROR(unexpected option to help display)");
  EXPECT_EQ(HelpViewerTold(), 0);
  EXPECT_EQ(TheViewer.requests.size(), 1u);
}

TEST_F(HelpStreams, ABodyTextForATextFrontEndIsPagedWithoutAskingTheViewer) {
  EXPECT_EQ(Describe(Display("makestring, text = TEXT(a, b)", 's')), "\"a\nb\n\"");
  EXPECT_EQ(Describe(Display("makestring, text = TEXT(a, b), topic = x", 't')), "\"a\nb\n\"");
  EXPECT_TRUE(Sent.empty()) << "makestring answers the text itself";
  EXPECT_EQ(Describe(Display("display, text = TEXT(a)", 't')), "sent");
  EXPECT_EQ(Describe(Display("display, text = TEXT(a), topic = \"t;\"", 't')), "sent");
  EXPECT_EQ(Sent, (std::vector<std::string>{"(\"a\n\", \"pagedhelp\")", "(\"a\n\", \"pagedhelp\", topic=\"t\")"}));
  EXPECT_TRUE(TheViewer.requests.empty());
  // For a worksheet front end the body goes to the viewer, flagged.
  Display("display, text = TEXT(a)", 's');
  ASSERT_EQ(TheViewer.requests.size(), 1u);
  EXPECT_EQ(TheViewer.requests[0].command, "<help output=gui text=true >");
  EXPECT_EQ(TheViewer.requests[0].text, "a\n");
}

TEST_F(HelpStreams, TheViewersAnswerToATextFrontEnd) {
  struct Case {
    const char *name;
    int embedded;
    int reply;
    const char *text;
    const char *arguments;
    const char *result;
    const char *sent;  // "" for nothing
  } cases[] = {
      {"a page is paged with its topic", 0, Viewer::kString, "the page", "display, topic = int",
       "sent", "(\"the page\", \"pagedhelp\", topic=\"int\")"},
      {"an empty page is nothing", 0, Viewer::kString, "", "display, topic = int", "()", ""},
      {"a page of one character is a page", 0, Viewer::kString, "x", "display, topic = int", "sent",
       "(\"x\", \"pagedhelp\", topic=\"int\")"},
      {"an error comes back as it is", 0, Viewer::kError, "no such topic", "display, topic = int",
       "ERROR(no such topic)", ""},
      {"embedded: a help error text is an error", 1, Viewer::kString, "Help error, boom", "display, topic = int",
       "ERROR(boom)", ""},
      {"embedded: an error comes back as it is", 1, Viewer::kError, "bad", "display, topic = int", "ERROR(bad)", ""},
      {"not embedded: a help error text is a page", 0, Viewer::kString, "Help error, boom",
       "display, topic = int", "sent", "(\"Help error, boom\", \"pagedhelp\", topic=\"int\")"},
      {"embedded: another page is paged", 1, Viewer::kString, "Help errors", "display, topic = int", "sent",
       "(\"Help errors\", \"pagedhelp\", topic=\"int\")"},
      {"no answer", 0, Viewer::kNothing, "", "display, topic = int", "<null>", ""},
      {"makestring answers what came", 0, Viewer::kString, "the page", "makestring, topic = int",
       "\"the page\"", ""},
      {"makestring: an empty page too", 0, Viewer::kString, "", "makestring, topic = int", "\"\"", ""},
  };
  for (const Case &c : cases) {
    Sent.clear();
    TheViewer.requests.clear();
    EmbeddedHostMode = c.embedded;
    TheViewer.reply = decltype(TheViewer.reply)(c.reply);
    TheViewer.replyText = c.text;
    EXPECT_EQ(Describe(Display(c.arguments, 't')), c.result) << c.name;
    EXPECT_EQ(TheViewer.requests.size(), 1u) << c.name;
    EXPECT_EQ(Sent, c.sent[0] == '\0' ? std::vector<std::string>{} : std::vector<std::string>{c.sent}) << c.name;
  }
}

// ---------------------------------------------------------------------------
// HELP, HELPDEPRECATED and the GUI help handler
// ---------------------------------------------------------------------------

TEST_F(HelpStreams, HelpPrintsPagesAndRefusesTheOldCommands) {
  struct Case {
    const char *arguments;
    const char *paged;
  } cases[] = {
      {"print, \"page\", width = 80", "(\"page\", \"pagedhelp\", width=80)"},
      {"print, \"page\"", "(\"page\", \"pagedhelp\")"},
      {"\"print\", \"p\", a, b", "(\"p\", \"pagedhelp\", a, b)"},
      {"print", "(\"pagedhelp\")"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Describe(PagedHelpArguments(Arguments(c.arguments))), c.paged) << c.arguments;
    EXPECT_EQ(HelpStreamHandler(nullptr, Arguments(c.arguments)), EmptyExpseq) << c.arguments;
  }
  EXPECT_EQ(HelpStreamHandler(nullptr, Arguments("setpath, \"/x/a.hdb\"")), EmptyExpseq);
  EXPECT_EQ(HelpViewerPath(), nullptr);
  for (const char *command : {"foo", "display", "\"makestring\""}) {
    std::string raised = ErrorOf([&] { HelpStreamHandler(nullptr, Arguments(std::string(command) + ", topic = x")); });
    std::string name = command[0] == '"' ? std::string(command + 1, strlen(command) - 2) : command;
    EXPECT_EQ(raised.rfind("INTERFACE_HELP command '", 0), 0u) << raised;
    EXPECT_NE(raised.find(name), std::string::npos) << raised;
    EXPECT_NE(raised.find("' is deprecated"), std::string::npos) << raised;
  }
  EXPECT_NE(ErrorOf([] { HelpStreamHandler(nullptr, EmptyExpseq); }), "<no error>");
  EXPECT_TRUE(TheViewer.requests.empty());
}

TEST_F(HelpStreams, HelpDatabaseRequestsAreAnsweredByTheKernelsHelpSystem) {
  TempDir dir;
  auto Run = [](const std::string &arguments) {
    return Describe(HelpDeprecatedStreamHandler(nullptr, Arguments(arguments)));
  };
  EXPECT_EQ(Run("insert, helpfile = " + Quoted(dir.path) + ", topic = one, text = TEXT(\"the first page\")"), "()");
  EXPECT_EQ(Run("setpath, " + Quoted(dir.File("kovra.help"))), "()");
  std::string shown;
  std::vector<std::string> errors;
  ProcessQMarkHelp(
      "?one", [](void *data, int c) -> int64_t { static_cast<std::string *>(data)->push_back(char(c)); return 0; },
      nullptr, [](void *, const char *message) { ADD_FAILURE() << message; }, 80, &shown);
  EXPECT_NE(shown.find("the first page"), std::string::npos) << shown;
  // The help system's faults come back as error values, and the next request is served.
  std::string missing = dir.File("x.helpful");
  EXPECT_EQ(Run("insert, helpfile = " + Quoted(missing) + ", topic = two, text = TEXT(\"2\")"),
            "ERROR(during create " + missing + "/kovra.help - could not open file)");
  EXPECT_EQ(Run("delete, helpfile = " + Quoted(dir.File("kovra.help")) + ", topic = one"), "()");
  EXPECT_EQ(Run("frobnicate"), "ERROR(unknown help operation)");
  EXPECT_EQ(Describe(HelpDeprecatedStreamHandler(nullptr, EmptyExpseq)),
            "ERROR(wrong number or type of arguments to help stream)");
  EXPECT_EQ(Describe(HelpDeprecatedStreamHandler(nullptr, ImmediateInt(3))),
            "ERROR(wrong number or type of arguments to help stream)");
  EXPECT_TRUE(TheViewer.requests.empty()) << "none of these is for the viewer";
}

TEST_F(HelpStreams, DisplayGoesToTheViewerOrInJavaGuiModeToTheFrontEnd) {
  SetHelpbrowserLetter('s');
  EXPECT_EQ(Describe(HelpDeprecatedStreamHandler(nullptr, Arguments("display, topic = int"))), "\"the page\"");
  ASSERT_EQ(TheViewer.requests.size(), 1u);
  EXPECT_EQ(TheViewer.requests[0].command, "<help output=gui >");
  SetHelpbrowserLetter('t');
  InterfaceVariablesLock *lock = new InterfaceVariablesLock;
  int64_t width = CurrentIFVars()->screenwidth;
  delete lock;
  HelpDeprecatedStreamHandler(nullptr, Arguments("makestring, topic = int"));
  ASSERT_EQ(TheViewer.requests.size(), 2u);
  EXPECT_EQ(TheViewer.requests[1].command, "<help output=text screenwidth=" + std::to_string(width) + " >");
  TheViewer.reply = Viewer::kNothing;
  EXPECT_EQ(HelpDeprecatedStreamHandler(nullptr, Arguments("display, topic = int")), EmptyExpseq);
  UseJavaGui(1);
  HelpDeprecatedStreamHandler(nullptr, Arguments("display, topic = int"));
  HelpDeprecatedStreamHandler(nullptr, Arguments("setpath, \"/x/a.hdb\""));
  EXPECT_EQ(TheViewer.requests.size(), 3u) << "the Java front end shows its help itself";
  EXPECT_EQ(HelpViewerPath(), nullptr) << "and keeps its own path";
  EXPECT_EQ(HelpClassicStreamHandler(nullptr, Arguments("\"int\"")), EmptyExpseq);
  EXPECT_EQ(TheViewer.requests.size(), 3u);
}

// libname is the kernel's own: set here as the library's code sets it.
void SetLibname(DAG value) {
  DAG name = naminstall("libname");
  if (name[0] & kNameThreadLocalBit)
    SetThreadLocalValue(name, value);
  else
    DagOp(name, 1) = value;
}

TEST_F(HelpStreams, TheViewersPathIsTheLibraryPath) {
  DAG saved = GetNameValue(naminstall("libname"));
  struct Case {
    const char *value;  // null: unassigned
    const char *path;
  } cases[] = {
      {nullptr, "/x/a.hdb;/y/b.hdb"},
      {"\"/lib/one\"", "/lib/one"},
      {"`/lib/two`", "/lib/two"},
      {"\"/lib/a\", 3, `/lib/b`, [c]", "/lib/a;/lib/b"},
      {"[\"/lib/list\"]", "/x/a.hdb;/y/b.hdb"},
  };
  for (const Case &c : cases) {
    SetLibname(c.value != nullptr ? Parse("(" + std::string(c.value) + ")") : nullptr);
    HelpDeprecatedStreamHandler(nullptr, Arguments("setpath, \"/x/a.hdb\", 7, \"/y/b.hdb\""));
    EXPECT_STREQ(HelpViewerPath(), c.path) << (c.value != nullptr ? c.value : "unassigned");
  }
  SetLibname(saved);
}

// What the help path set-up asks of the front end.
int SetupRequests = 0;
DAG CountSetupRequests(void *, DAG request) {
  if (IsType(request, FUNCTION) && strcmp(DagText(DagOp(request, 1)), "INTERFACE_HELP") == 0) SetupRequests++;
  return EmptyExpseq;
}

TEST_F(HelpStreams, TheGuiHelpHandlerSetsUpTheHelpPathOnItsFirstUseOnly) {
  _ThreadLocalData *state = CurrentThreadState();
  ASSERT_EQ(state->interfaceStackDepth, 0);
  PushInterfaceCallback(CountSetupRequests, nullptr, state);
  SetupRequests = 0;
  EXPECT_EQ(GuiHelpStreamHandler(nullptr, Arguments("refresh")), EmptyExpseq);
  EXPECT_EQ(SetupRequests, 1);
  EXPECT_EQ(Describe(GuiHelpStreamHandler(nullptr, Arguments("frobnicate"))), "ERROR(unknown help operation)");
  EXPECT_EQ(SetupRequests, 1);
  ResetHelpViewerState();
  GuiHelpStreamHandler(nullptr, Arguments("refresh"));
  EXPECT_EQ(SetupRequests, 2);
}

// ---------------------------------------------------------------------------
// HELPCLASSIC and HELPPRINT
// ---------------------------------------------------------------------------

TEST_F(HelpStreams, TheClassicHandlerSendsItsTextToTheViewer) {
  EXPECT_EQ(Describe(HelpClassicStreamHandler(nullptr, Arguments("\"sin\""))), "\"the page\"");
  EXPECT_EQ(Describe(HelpClassicStreamHandler(nullptr, Arguments("cos, 3"))), "\"the page\"");
  ASSERT_EQ(TheViewer.requests.size(), 2u);
  EXPECT_EQ(TheViewer.requests[0].command, "<help output=gui>");
  EXPECT_EQ(TheViewer.requests[0].text, "sin");
  EXPECT_EQ(TheViewer.requests[0].wait, 1);
  EXPECT_EQ(TheViewer.requests[1].text, "cos");
  EXPECT_EQ(Describe(HelpClassicStreamHandler(nullptr, Arguments("1"))), "ERROR(invalid option to help display)");
  EXPECT_EQ(Describe(HelpClassicStreamHandler(nullptr, EmptyExpseq)), "ERROR(invalid option to help display)");
  TheViewer.reply = Viewer::kNothing;
  EXPECT_EQ(HelpClassicStreamHandler(nullptr, Arguments("\"sin\"")), EmptyExpseq);
  EXPECT_EQ(TheViewer.requests.size(), 3u);
}

TEST_F(HelpStreams, HelpPrintTypesetsAtTheScreenWidth) {
  IFVars *vars = CurrentIFVars();
  int64_t saved = vars->screenwidth;
  DAG sum = Parse("a1 + a2 + a3 + a4 + a5 + a6 + a7 + a8 + a9 + a10 + a11 + a12 + a13 + a14 + a15 + a16");
  std::vector<std::string> texts;
  for (int64_t width : {200, 30}) {
    vars->screenwidth = width;
    DAG result = HelpPrintStreamHandler(nullptr, sum);
    ASSERT_TRUE(IsType(result, STRING));
    texts.push_back(DagText(result));
  }
  vars->screenwidth = saved;
  EXPECT_NE(texts[0].find("a16"), std::string::npos) << texts[0];
  EXPECT_EQ(std::count(texts[0].begin(), texts[0].end(), '\n'), 1) << texts[0];
  EXPECT_GT(std::count(texts[1].begin(), texts[1].end(), '\n'), 1) << texts[1];
  for (size_t start = 0, end; (end = texts[1].find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LE(end - start, 30u) << texts[1];
  EXPECT_TRUE(IsType(HelpPrintStreamHandler(nullptr, Parse("x^2")), STRING));
}

// ---------------------------------------------------------------------------
// The tables and the GUI help connection
// ---------------------------------------------------------------------------

ClientConnection *NewRecord(int socket, bool ownTable) {
  auto *c = new ClientConnection();
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&c->mutex, &attributes);
  pthread_mutex_init(&c->handleMutex, nullptr);
  c->socket = socket;
  c->streamSocket = -1;
  c->streams = ownTable ? NewStreamTable(16) : nullptr;
  if (ownTable) AddHelpStreamHandlers(c->streams);
  c->references = 1;  // the test's own hold
  return c;
}

// Every hold the code took on the record has been let go again.
void FreeRecord(ClientConnection *c) {
  EXPECT_EQ(c->references.load(), 1);
  ReleaseConnection(c);
}

TEST_F(HelpStreams, TheHelpHandlersGoIntoTheTableTheyAreGiven) {
  StreamTable *table = NewStreamTable(16);
  AddHelpStreamHandlers(table);
  EXPECT_EQ(LookUpStreamHandler(table, "HELP"), HelpStreamHandler);
  EXPECT_EQ(LookUpStreamHandler(table, "HELPCLASSIC"), HelpClassicStreamHandler);
  EXPECT_EQ(LookUpStreamHandler(table, "HELPDEPRECATED"), HelpDeprecatedStreamHandler);
  EXPECT_EQ(LookUpStreamHandler(table, "HELPPRINT"), HelpPrintStreamHandler);
  DeleteStreamTable(table);
}

TEST_F(HelpStreams, TheGuiHelpHandlerGoesToTheConnectionTheKernelKindChooses) {
  ClientConnection *open = NewRecord(5, true), *closed = NewRecord(-1, true), *current = NewRecord(6, true);
  ClientConnection *zero = NewRecord(0, true);
  struct Case {
    int embedded, launched;
    ClientConnection *main, *current, *chosen;
  } cases[] = {
      {0, 0, open, current, open},       {0, 0, closed, current, closed},   {0, 0, nullptr, current, current},
      {0, 0, nullptr, nullptr, nullptr}, {0, 1, open, current, current},    {0, 1, open, nullptr, open},
      {1, 0, open, current, open},       {1, 0, closed, current, current},  {1, 0, closed, nullptr, closed},
      {1, 0, nullptr, current, current}, {1, 1, open, current, open},       {1, 0, nullptr, nullptr, nullptr},
      {1, 0, zero, current, zero},
  };
  for (const Case &c : cases) {
    EmbeddedHostMode = c.embedded;
    GuiLaunchedFlag = c.launched;
    MainConnection = c.main;
    CurrentConnection = c.current;
    EXPECT_EQ(GuiHelpConnection(), c.chosen) << c.embedded << c.launched << (c.main == open) << (c.current != nullptr);
  }
  // The chosen record's HELP changes, and no other table's.
  EmbeddedHostMode = 0;
  GuiLaunchedFlag = 0;
  MainConnection = open;
  CurrentConnection = current;
  StreamHandler defaultHelp = LookUpStreamHandler(nullptr, "HELP");
  OpenKovraInitGuiHelp();
  EXPECT_EQ(LookUpStreamHandler(open->streams, "HELP"), GuiHelpStreamHandler);
  EXPECT_EQ(LookUpStreamHandler(open->streams, "HELPCLASSIC"), HelpClassicStreamHandler);
  EXPECT_EQ(LookUpStreamHandler(current->streams, "HELP"), HelpStreamHandler);
  EXPECT_EQ(LookUpStreamHandler(nullptr, "HELP"), defaultHelp);
  // A record without a table of its own leaves the default table alone.
  ClientConnection *bare = NewRecord(7, false);
  MainConnection = bare;
  OpenKovraInitGuiHelp();
  EXPECT_EQ(LookUpStreamHandler(nullptr, "HELP"), defaultHelp);
  MainConnection = nullptr;
  CurrentConnection = nullptr;
  OpenKovraInitGuiHelp();
  ASSERT_EQ(pthread_mutex_trylock(&open->mutex), 0) << "the mutex was let go";
  pthread_mutex_unlock(&open->mutex);
  for (ClientConnection *c : {open, closed, current, bare, zero}) FreeRecord(c);
}

}  // namespace
