// The kernel's own streams for a GUI: the DONE prefix rule, the secure-mode
// refusals, the security settings the front end answers, settings queries
// answered locally or forwarded, PETRI's argument errors and the detached GUI.
#include <gtest/gtest.h>

#include "io/io.h"
#include "link_records.h"

namespace {

using namespace link_test;
using builtin_test::Args;

class StreamHandlers : public LinkRecords {
 protected:
  void SetUp() override {
    answersOnly_ = true;
    LinkRecords::SetUp();
  }
  void TearDown() override {
    SetSecureMode(0);
    SetSecureSyscallEnabled(0);
    LinkRecords::TearDown();
  }
  std::string Refusal(ClientConnection *c, const std::string &call) {
    return builtin_test::Raised([&] { Dispatch(c, call); });
  }
};

TEST_F(StreamHandlers, TwoDonesSendTwoPrefixesAndTheNextFrameOne) {
  ClientConnection *c = Make();
  EXPECT_EQ(Dispatch(c, "INTERFACE_DONE()"), EmptyExpseq);
  EXPECT_EQ(Sent(c), "");
  EXPECT_EQ(c->pendingPrefix19, 1u);
  Dispatch(c, "INTERFACE_DONE()");
  EXPECT_EQ(Sent(c), Bytes({19, 19}));
  EXPECT_EQ(c->pendingPrefix19, 1u);
  Dispatch(c, "INTERFACE_START(x)");
  EXPECT_EQ(Sent(c), Bytes({19}) + OutputFrame(16, DotK(Args("x"))));
  EXPECT_EQ(c->pendingPrefix19, 0u);
}

TEST_F(StreamHandlers, OneWayStreamsSendTheirFrameKinds) {
  ClientConnection *c = Make();
  MainConnection = c;
  struct Case {
    const char *call;
    int kind;
  } const cases[] = {{"INTERFACE_START(a)", 16}, {"INTERFACE_LOGO(a)", 18},  {"INTERFACE_INTR(a)", 21},
                     {"INTERFACE_STATUS(a)", 2}, {"INTERFACE_CHAR(a)", 20},  {"INTERFACE_PRINT(a)", 15},
                     {"INTERFACE_SMTPRINT(a)", 15}, {"INTERFACE_WHITEBOARDASYNC(a)", 27}};
  for (const Case &k : cases) {
    EXPECT_EQ(Dispatch(c, k.call), EmptyExpseq) << k.call;
    EXPECT_EQ(Sent(c), OutputFrame(k.kind, DotK(Args("a")))) << k.call;
  }
}

TEST_F(StreamHandlers, TargetStreamsGoToTheMainConnectionOwnStreamsStayOnTheirs) {
  ClientConnection *main = Make();
  ClientConnection *c = Make();
  MainConnection = main;
  Dispatch(c, "INTERFACE_PRINT(a)");
  Dispatch(c, "INTERFACE_START(a)");
  EXPECT_EQ(Sent(main), OutputFrame(15, DotK(Args("a"))));
  EXPECT_EQ(Sent(c), OutputFrame(16, DotK(Args("a"))));
}

TEST_F(StreamHandlers, SecureModeRefusesBeforeAnythingIsSent) {
  ClientConnection *c = Make();
  SetSecureMode(1);
  SetSecureSyscallEnabled(0);
  struct Case {
    const char *call;
    const char *message;
  } const cases[] = {
      {"INTERFACE_SYSTEM(\"ls\")", "permission denied: calls to system are disabled"},
      {"INTERFACE_REDIRECT(\"/nowhere/out.txt\", \"w\")", "permission denied: no write access (/nowhere/out.txt)"},
      {"INTERFACE_REDIRECT(nowhere, \"w\")", "permission denied: no write access (nowhere)"},
      {"INTERFACE_JAVA(\"java.lang.Runtime\", \"exec\", 1)",
       "permission denied: cannot call java.lang.Runtime.exec via INTERFACE_JAVA"},
      {"INTERFACE_JAVA()", "permission denied: cannot call . via INTERFACE_JAVA"},
      {"INTERFACE_JAVA(\"com.oxbane.mathlib.worksheet.Worksheet\", \"loadFromFile\", s, [\"/nowhere/w.kw\"])",
       "permission denied: no read access (/nowhere/w.kw)"},
      {"INTERFACE_SET(historyfile = \"/nowhere/h\")", "permission denied: no write access (/nowhere/h)"},
      {"INTERFACE_SET(historyfile, \"/nowhere/h\")", "permission denied: no write access (/nowhere/h)"},
      {"INTERFACE_SET(echofile = \"/nowhere/e\")", "permission denied: no write access (/nowhere/e)"},
      {"INTERFACE_SET(echofile, nowhere)", "permission denied: no write access (nowhere)"},
      {"INTERFACE_SET(prompt = \">\", plotoutput = pic)", "permission denied: no write access (pic)"},
  };
  for (const Case &k : cases) {
    EXPECT_EQ(Refusal(c, k.call), k.message) << k.call;
    EXPECT_EQ(Sent(c), "") << k.call;
  }
  // The default table's SET and JAVA refuse the same way.
  MainConnection = c;
  for (const char *call : {"INTERFACE_SET(historyfile = \"/nowhere/h\")", "INTERFACE_JAVA(\"x.Y\", \"m\")"}) {
    EXPECT_NE(builtin_test::Raised([&] { StreamDAG(GetDefaultStreamTable(), Parse(call), nullptr); }), "")
        << call;
    EXPECT_EQ(Sent(c), "") << call;
  }
}

TEST_F(StreamHandlers, WhatSecureModeLetsThroughIsForwarded) {
  ClientConnection *c = Make();
  struct Case {
    bool secure, syscalls;
    const char *call;
    const char *stream;
  } const cases[] = {
      {false, false, "INTERFACE_SYSTEM(\"ls\")", "SYSTEM"},
      {true, true, "INTERFACE_SYSTEM(\"ls\")", "SYSTEM"},
      {false, false, "INTERFACE_REDIRECT(\"/nowhere/out.txt\")", "REDIRECT"},
      {false, false, "INTERFACE_JAVA(\"java.lang.Runtime\", \"exec\")", "JAVA"},
      {true, false, "INTERFACE_JAVA(\"com.oxbane.mathlib.worksheet.Worksheet\", \"save\")", "JAVA"},
      {true, false, "INTERFACE_SET(plotoutput = terminal)", "SET"},
      {true, false, "INTERFACE_SET(plotoutput, \"terminal\")", "SET"},
      {true, false, "INTERFACE_SET(prompt = \"/nowhere/p\")", "SET"},
      {true, false, "INTERFACE_SET(plotoutput = 3)", "SET"},
      {true, false, "INTERFACE_SET(historyfile, 3)", "SET"},
      {false, false, "INTERFACE_SET(historyfile = \"/nowhere/h\")", "SET"},
  };
  for (const Case &k : cases) {
    SetSecureMode(k.secure);
    SetSecureSyscallEnabled(k.syscalls);
    DAG call = Parse(k.call);
    Reply(c, AnswerBytes(Parse("0")));
    EXPECT_EQ(builtin_test::Raised([&] { ConnectionStreamFunction(c, call); }), "") << k.call;
    EXPECT_EQ(Sent(c), StreamFrame(k.stream, DotK(DagOp(call, 2)))) << k.call;
  }
}

TEST_F(StreamHandlers, TheSecurityAnswerIsAppliedOnlyWhenItIsTheEightSettings) {
  ClientConnection *c = Make();
  SetSecureSyscallEnabled(0);
  DAG sent = GetSecuritySettings();
  std::string before = Print(sent);
  std::string good = before;
  // The answer turns system calls on.
  DAG changed = Parse(std::string("[") + before + "]");
  changed = DagOp(changed, 1);
  DagOp(changed, 7) = new3(DagTypeBits(EQUATION), naminstall("SECURE_SYSCALL_ENABLED"), naminstall("true"));
  ASSERT_FALSE(SecureSyscallEnabled());
  struct Case {
    const char *what;
    std::string reply;
  };
  DAG seven = newl2(8, DagTypeBits(EXPSEQ));
  for (Word i = 1; i <= 7; i++) DagOp(seven, i) = DagOp(changed, i);
  DAG renamed = newl2(9, DagTypeBits(EXPSEQ));
  for (Word i = 1; i <= 8; i++) DagOp(renamed, i) = DagOp(changed, i);
  DagOp(renamed, 1) = new3(DagTypeBits(EQUATION), naminstall("SECURE_OTHER_LIST"), DagOp(DagOp(changed, 1), 2));
  DAG twice = newl2(9, DagTypeBits(EXPSEQ));
  for (Word i = 1; i <= 8; i++) DagOp(twice, i) = DagOp(changed, i);
  DagOp(twice, 8) = DagOp(changed, 7);
  DAG quoted = newl2(9, DagTypeBits(EXPSEQ));
  for (Word i = 1; i <= 8; i++) DagOp(quoted, i) = DagOp(changed, i);
  DagOp(quoted, 8) = new3(DagTypeBits(EQUATION), strinstall("SECURE_MODE"), DagOp(DagOp(changed, 8), 2));
  DAG error = new2(DagTypeBits(ERROR), Args("\"no\""));
  const Case unchanged[] = {
      {"a string for a name", AnswerBytes(quoted)},
      {"error", AnswerBytes(error)},
      {"empty", Bytes({0}) + CountedString("")},
      {"seven equations", AnswerBytes(seven)},
      {"an unknown name", AnswerBytes(renamed)},
      {"a name twice", AnswerBytes(twice)},
      {"not a sequence", AnswerBytes(Parse("[1, 2]"))},
      {"broken connection", ""},
  };
  for (const Case &k : unchanged) {
    SCOPED_TRACE(k.what);
    c = Make();
    // No answer at all: the peer's end is closed.
    if (!k.reply.empty()) Reply(c, k.reply);
    EXPECT_EQ(Dispatch(c, "INTERFACE_SECURITY(ignored)"), EmptyExpseq);
    EXPECT_EQ(Sent(c), StreamFrame("SECURITY", DotK(sent)));
    EXPECT_EQ(Print(GetSecuritySettings()), before);
    EXPECT_FALSE(SecureSyscallEnabled());
  }
  c = Make();
  Reply(c, AnswerBytes(changed));
  EXPECT_EQ(Dispatch(c, "INTERFACE_SECURITY(ignored)"), EmptyExpseq);
  EXPECT_EQ(Sent(c), StreamFrame("SECURITY", DotK(sent)));
  EXPECT_TRUE(SecureSyscallEnabled());
}

// The answer is the front end's, not a user's change: secure mode does not
// refuse it.
TEST_F(StreamHandlers, TheFrontEndsSecurityAnswerAppliesInSecureMode) {
  ClientConnection *c = Make();
  SetSecureMode(1);
  SetSecureSyscallEnabled(0);
  DAG answer = Parse(std::string("[") + Print(GetSecuritySettings()) + "]");
  answer = DagOp(answer, 1);
  DagOp(answer, 7) = new3(DagTypeBits(EQUATION), naminstall("SECURE_SYSCALL_ENABLED"), naminstall("true"));
  Reply(c, AnswerBytes(answer));
  EXPECT_EQ(builtin_test::Raised([&] { Dispatch(c, "INTERFACE_SECURITY()"); }), "");
  EXPECT_TRUE(SecureSyscallEnabled());
  EXPECT_TRUE(SecureModeOn());
}

TEST_F(StreamHandlers, TheSecurityQueryIsAskedOfTheConnectionThatAsked) {
  ClientConnection *main = Make();
  ClientConnection *c = Make();
  MainConnection = main;
  Reply(c, AnswerBytes(Parse("0")));
  Dispatch(c, "INTERFACE_SECURITY()");
  EXPECT_EQ(Sent(main), "");
  EXPECT_NE(Sent(c), "");
}

TEST_F(StreamHandlers, GetAnswersKeptVariablesLocallyAndForwardsTheRest) {
  ClientConnection *c = Make();
  IFVars *vars = CurrentIFVars();
  DAG local = getinterface(Args("plotdevice"), vars);
  EXPECT_EQ(Print(Dispatch(c, "INTERFACE_GET(plotdevice)")), Print(local));
  EXPECT_TRUE(IsType(Dispatch(c, "INTERFACE_GET(3)"), ERROR));
  EXPECT_EQ(Sent(c), "");
  for (const char *name : {"worksheetdir", "historyfile", "showcolors", "somethingelse"}) {
    Reply(c, AnswerBytes(Parse("42")));
    EXPECT_EQ(Print(Dispatch(c, std::string("INTERFACE_GET(") + name + ")")), "42") << name;
    EXPECT_EQ(Sent(c), StreamFrame("GET", DotK(Args(name)))) << name;
  }
  Reply(c, AnswerBytes(Parse("42")));
  Dispatch(c, "INTERFACE_GET(plotdevice, x)");
  EXPECT_EQ(Sent(c), StreamFrame("GET", DotK(Args("plotdevice, x"))));
}

TEST_F(StreamHandlers, TheVersionIsAskedOnceAndKeptAsAName) {
  ClientConnection *c = Make();
  Reply(c, AnswerBytes(strinstall("GUI 9")));
  EXPECT_EQ(Print(Dispatch(c, "INTERFACE_GET(version)")), "\"GUI 9\"");
  EXPECT_EQ(Sent(c), StreamFrame("GET", DotK(Args("version"))));
  EXPECT_EQ(Print(Dispatch(c, "INTERFACE_GET(version)")), "`GUI 9`");
  EXPECT_EQ(Sent(c), "");
}

TEST_F(StreamHandlers, SetAppliesLocallyUnlessTheFrontEndAnsweredAnError) {
  ClientConnection *c = Make();
  IFVars *vars = CurrentIFVars();
  std::string before = Print(getinterface(Args("prompt"), vars));
  Reply(c, AnswerBytes(new2(DagTypeBits(ERROR), Args("\"no\""))));
  Dispatch(c, "INTERFACE_SET(prompt = \"P1> \")");
  EXPECT_EQ(Print(getinterface(Args("prompt"), vars)), before);
  Reply(c, AnswerBytes(Parse("0")));
  Dispatch(c, "INTERFACE_SET(prompt = \"P2> \")");
  EXPECT_EQ(Print(getinterface(Args("prompt"), vars)), "`P2> `");
  // A broken connection is an error answer too.
  c->socket = -1;
  DAG answer = Dispatch(c, "INTERFACE_SET(prompt = \"P3> \")");
  EXPECT_EQ(ErrorText(answer), "broken connection");
  EXPECT_EQ(Print(getinterface(Args("prompt"), vars)), "`P2> `");
}

TEST_F(StreamHandlers, DebugStreamsOfTheMainConnectionAnswerWithoutTraffic) {
  ClientConnection *main = Make();
  MainConnection = main;
  CurrentConnection = main;
  StreamTable *defaults = GetDefaultStreamTable();
  EXPECT_EQ(StreamDAG(defaults, Parse("INTERFACE_DEBUG(x)"), main), EmptyExpseq);
  DAG cont = StreamDAG(defaults, Parse("INTERFACE_DEBUG_READLINE()"), main);
  ASSERT_TRUE(IsType(cont, NAME));
  EXPECT_STREQ(DagText(cont), "cont\n");
  EXPECT_EQ(Sent(main), "");
  // Another connection's statement asks the front end.
  ClientConnection *other = Make();
  CurrentConnection = other;
  Reply(main, AnswerBytes(Parse("q")));
  EXPECT_EQ(Print(StreamDAG(defaults, Parse("INTERFACE_DEBUG_READLINE()"), other)), "q");
  EXPECT_EQ(Sent(main), StreamFrame("DEBUG_READLINE", DotK(EmptyExpseq)));
}

TEST_F(StreamHandlers, NamedForwardersUseTheirOwnNames) {
  ClientConnection *main = Make();
  MainConnection = main;
  StreamTable *defaults = GetDefaultStreamTable();
  for (const char *name : {"WARN", "INFO", "DIAG", "LPRINT", "READLINE", "SPELLCHECK", "SPREADSHEET"}) {
    Reply(main, AnswerBytes(Parse("1")));
    StreamDAG(defaults, Parse(std::string("INTERFACE_") + name + "(z)"), nullptr);
    EXPECT_EQ(Sent(main), StreamFrame(name, DotK(Args("z")))) << name;
  }
}

TEST_F(StreamHandlers, ExcelGoesToTheGuiInJavaGuiMode) {
  ClientConnection *main = Make();
  MainConnection = main;
  UseJavaGui(1);
  Reply(main, AnswerBytes(Parse("1")));
  Dispatch(main, "INTERFACE_EXCEL_IMPORT(\"book.xls\")");
  UseJavaGui(0);
  EXPECT_EQ(Sent(main), StreamFrame("EXCEL_IMPORT", DotK(Args("\"book.xls\""))));
  // Otherwise the Java side is asked, not the GUI.
  Dispatch(main, "INTERFACE_EXCEL_EXPORT(a, \"book.xls\")");
  EXPECT_EQ(Sent(main), "");
}

TEST_F(StreamHandlers, ADetachedGuiGetsNothingAndStopEndsTheProcess) {
  ClientConnection *c = Make();
  MainConnection = c;
  CurrentConnection = c;
  int socket = c->socket;
  int textInterface = CharacterInterface;
  CharacterInterface = 0;
  EXPECT_EQ(Dispatch(c, "INTERFACE_DISCONNECT_GUI()"), EmptyExpseq);
  EXPECT_EQ(CharacterInterface, 1) << "the front end is a text one now";
  CharacterInterface = textInterface;
  EXPECT_EQ(c->socket, -1);
  EXPECT_EQ(GuiDisconnectFlag.load(), 1);
  EXPECT_EQ(c->callbacks.errorCallBack, nullptr);
  EXPECT_NE(c->callbacks.textCallBack, nullptr);
  EXPECT_EQ(Dispatch(c, "INTERFACE_PRINT(a)"), EmptyExpseq);
  EXPECT_EQ(Dispatch(c, "INTERFACE_GET(version)"), EmptyExpseq);
  EXPECT_EQ(Sent(c), "");
  c->socket = socket;
  EXPECT_EXIT(Dispatch(c, "INTERFACE_STOP()"), ::testing::ExitedWithCode(0), "");
  GuiDisconnectFlag.store(0);
}

// The Java side as the tests see it: each request recorded, one answer.
struct JavaSideCall {
  std::string command;  // empty for none
  std::string text;
  int wait;
};
std::vector<JavaSideCall> JavaSideCalls;
DAG JavaSideAnswer = nullptr;
DAG RecordJavaSideRequest(DAG command, const char *text, int wait) {
  JavaSideCalls.push_back({command != nullptr ? DagText(command) : "", text, wait});
  return JavaSideAnswer != nullptr ? JavaSideAnswer : EmptyExpseq;
}

class JavaSideStreams : public StreamHandlers {
 protected:
  void SetUp() override {
    StreamHandlers::SetUp();
    JavaSideCalls.clear();
    JavaSideAnswer = nullptr;
    JavaSideRequest = RecordJavaSideRequest;
  }
  void TearDown() override {
    JavaSideRequest = SendKovraletRequest;
    JavaSideAnswer = nullptr;
    StreamHandlers::TearDown();
  }
};

// The Java side is the recorder's: only the call with valid arguments
// reaches it.
TEST_F(JavaSideStreams, PetriChecksItsArguments) {
  ClientConnection *c = Make();
  EXPECT_EQ(ErrorText(Dispatch(c, "INTERFACE_PETRI()")), "incorrect number of arguments");
  EXPECT_EQ(ErrorText(Dispatch(c, "INTERFACE_PETRI(1, 2)")), "incorrect number of arguments");
  EXPECT_EQ(ErrorText(Dispatch(c, "INTERFACE_PETRI(3)")), "string expected as first argument");
  EXPECT_EQ(ErrorText(Dispatch(c, "INTERFACE_PETRI(net)")), "string expected as first argument");
  EXPECT_FALSE(IsType(Dispatch(c, "INTERFACE_PETRI(\"net\")"), ERROR));
  EXPECT_EQ(JavaSideCalls.size(), 1u);
  EXPECT_EQ(Sent(c), "");
}

TEST_F(JavaSideStreams, PetriSendsItsTextAndWaitsForTheAnswer) {
  ClientConnection *c = Make();
  DAG answer = Parse("[net, 7]");
  JavaSideAnswer = answer;
  EXPECT_EQ(Dispatch(c, "INTERFACE_PETRI(\"net\")"), answer);
  ASSERT_EQ(JavaSideCalls.size(), 1u);
  EXPECT_EQ(JavaSideCalls[0].command, "");
  EXPECT_EQ(JavaSideCalls[0].text, "net");
  EXPECT_EQ(JavaSideCalls[0].wait, 1);
  // A call with no argument sequence at all has no argument either.
  StreamHandler petri = LookUpStreamHandler(c->streams, "PETRI");
  ASSERT_NE(petri, nullptr);
  EXPECT_EQ(ErrorText(petri(c, nullptr)), "incorrect number of arguments");
  EXPECT_EQ(JavaSideCalls.size(), 1u);
  EXPECT_EQ(Sent(c), "");
}

TEST_F(JavaSideStreams, SpreadsheetCallsWaitUnlessTheyNameTheFile) {
  ClientConnection *c = Make();
  struct Case {
    const char *call;
    const char *command;
    int wait;
  } const cases[] = {
      {"INTERFACE_EXCEL_IMPORT(\"book.xls\")", "<excelimport>", 0},
      {"INTERFACE_EXCEL_IMPORT(\"book.xls\", sheet)", "<excelimport>", 0},
      {"INTERFACE_EXCEL_IMPORT()", "<excelimport>", 1},
      {"INTERFACE_EXCEL_IMPORT(\"\")", "<excelimport>", 1},
      {"INTERFACE_EXCEL_IMPORT(book)", "<excelimport>", 1},
      {"INTERFACE_EXCEL_IMPORT(a, \"book.xls\")", "<excelimport>", 1},
      {"INTERFACE_EXCEL_EXPORT(a, \"book.xls\")", "<excelexport>", 0},
      {"INTERFACE_EXCEL_EXPORT(\"book.xls\")", "<excelexport>", 1},
      {"INTERFACE_EXCEL_EXPORT(a, \"\")", "<excelexport>", 1},
      {"INTERFACE_EXCEL_EXPORT(a, book)", "<excelexport>", 1},
  };
  for (const Case &k : cases) {
    JavaSideCalls.clear();
    DAG call = Parse(k.call);
    EXPECT_EQ(ConnectionStreamFunction(c, call), EmptyExpseq) << k.call;
    ASSERT_EQ(JavaSideCalls.size(), 1u) << k.call;
    EXPECT_EQ(JavaSideCalls[0].command, k.command) << k.call;
    EXPECT_EQ(JavaSideCalls[0].text, DotK(DagOp(call, 2))) << k.call;
    EXPECT_EQ(JavaSideCalls[0].wait, k.wait) << k.call;
  }
  EXPECT_EQ(Sent(c), "");
}

TEST_F(JavaSideStreams, ASpreadsheetAnswerInTextIsReadAsDotK) {
  ClientConnection *c = Make();
  DAG list = Parse("[1, x]");
  DAG error = new2(DagTypeBits(ERROR), Args("\"no\""));
  struct Case {
    const char *what;
    DAG answer;
    std::string printed;
  } const cases[] = {
      {"empty text", strinstall(""), Print(EmptyExpseq)},
      {".k text", strinstall(DotK(list).c_str()), "[1, x]"},
      {"a value", Parse("5"), "5"},
      {"an error", error, Print(error)},
  };
  for (const Case &k : cases) {
    JavaSideAnswer = k.answer;
    for (const char *call : {"INTERFACE_EXCEL_IMPORT(\"book.xls\")", "INTERFACE_EXCEL_EXPORT(a, \"book.xls\")"})
      EXPECT_EQ(Print(Dispatch(c, call)), k.printed) << k.what << ": " << call;
  }
  JavaSideAnswer = strinstall("");
  EXPECT_EQ(Dispatch(c, "INTERFACE_EXCEL_IMPORT()"), EmptyExpseq);
}

}  // namespace
