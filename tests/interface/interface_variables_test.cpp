// Interface variables: setting answers the old value, bad values come back
// as ERROR nodes, and the special variables keep their own forms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "interface/hostapi.h"
#include "print/print.h"
#include "simplify/simplify.h"

namespace {

std::string Text(DAG x) {
  std::string out;
  PrintKovra(
      x, [](void *d, int c) { static_cast<std::string *>(d)->push_back(char(c)); }, [](void *, const char *) {}, 0, 0,
      nullptr, &out);
  return out;
}

DAG N(const char *text) { return naminstall(text); }

// The message template of an ERROR answer ("" when the answer is no error).
std::string ErrorTemplate(DAG answer) {
  if (!IsType(answer, ERROR)) return "";
  return DagText(DagOp(DagOp(answer, 1), 1));
}

class InterfaceVariables : public ::testing::Test {
 protected:
  void SetUp() override {
    initQuorlVariables();
    record_ = newIFVars();
  }
  void TearDown() override { deleteIFVars(record_); }
  DAG Set(const char *name, DAG value) { return setinterface1(N(name), value, record_); }
  DAG Get(const char *name) { return setinterface1(N(name), nullptr, record_); }
  IFVars *record_ = nullptr;
};

TEST_F(InterfaceVariables, ScreenSizesAndInfinity) {
  EXPECT_EQ(Text(Set("screenwidth", N("infinity"))), "79");
  EXPECT_EQ(record_->screenwidth, 0);
  EXPECT_EQ(Text(Get("screenwidth")), "infinity");
  EXPECT_EQ(ErrorTemplate(Set("screenwidth", ImmediateInt(9))), "%1 must be an integer in the range %2..%3, or infinity");
  Set("screenwidth", ImmediateInt(9999));
  EXPECT_EQ(Text(Get("screenwidth")), "9999");
  Set("screenheight", ImmediateInt(9999));
  EXPECT_EQ(Text(Get("screenheight")), "infinity");
}

TEST_F(InterfaceVariables, KindsOfValue) {
  struct Row {
    const char *name;
    DAG value;
    const char *error;  // "" when accepted
  } rows[] = {
      {"prettyprint", N("true"), ""},
      {"prettyprint", ImmediateInt(4), "%1 must be an integer in the range %2..%3"},
      {"quiet", ImmediateInt(1), "%1 must be true or false"},
      {"warnlevel", ImmediateInt(5), "%1 must be an integer in the range %2..%3"},
      {"ansicolor", ImmediateInt(8), "%1 color map number must be in the range 0..%2"},
      {"ansicolor", strinstall("x"), "%1 must be an integer or list of integers"},
      {"typesetting", N("extended"), "this interface only supports \"standard\" %1"},
      {"helpbrowser", ImmediateInt(1), "this interface only supports \"standard\" and \"text\" %1"},
      {"foo", ImmediateInt(1), "unknown interface variable, %1"},
      {"zoo", ImmediateInt(1), "unknown interface variable, %1"},
      {"showcolors", ImmediateInt(1), "%1 cannot be set"},
      {"prompt", strinstall("# "), ""},
  };
  for (const Row &row : rows) EXPECT_EQ(ErrorTemplate(Set(row.name, row.value)), row.error) << row.name;
  EXPECT_EQ(record_->prettyprint, 1);
  EXPECT_EQ(Text(Get("prompt")), "`# `");
  EXPECT_EQ(ErrorTemplate(Get("showcolors")), "%1 is not supported in this interface");
}

// A kernel started for a grid node may typeset extended; the set answers the
// new value, and standard is always accepted.
TEST_F(InterfaceVariables, TypesettingExtendedNeedsAGridNode) {
  int64_t savedNode = KernelOptions.gridNode;
  char savedLetter = record_->typesetting;
  KernelOptions.gridNode = 1;
  EXPECT_EQ(Text(Set("typesetting", N("extended"))), "extended");
  EXPECT_EQ(record_->typesetting, 'e');
  EXPECT_EQ(Text(Set("typesetting", strinstall("standard"))), "standard");
  EXPECT_EQ(record_->typesetting, 's');
  KernelOptions.gridNode = 0;
  EXPECT_EQ(ErrorTemplate(Set("typesetting", N("extended"))), "this interface only supports \"standard\" %1");
  EXPECT_EQ(Text(Get("typesetting")), "standard");
  KernelOptions.gridNode = savedNode;
  record_->typesetting = savedLetter;
}

TEST_F(InterfaceVariables, ColourListsAndMaps) {
  DAG list = Simplify(new2(DagTypeBits(LIST), new3(DagTypeBits(EXPSEQ), ImmediateInt(1), ImmediateInt(2))), 1,
                      CurrentThreadState());
  Set("ansicolor", list);
  EXPECT_EQ(record_->colours[0], 1);
  EXPECT_EQ(record_->colours[1], 2);
  EXPECT_EQ(record_->colours[24], -1);
  EXPECT_EQ(record_->ansi, 1);
}

TEST_F(InterfaceVariables, PlotBytesAndRtablesize) {
  DAG bytes = new2(DagTypeBits(LIST), new3(DagTypeBits(EXPSEQ), ImmediateInt(255), ImmediateInt(-1)));
  Set("preplot", bytes);
  EXPECT_EQ(Text(Get("preplot")), "[255, 255]");
  Set("rtablesize", ImmediateInt(5));
  EXPECT_EQ(Text(Get("rtablesize")), "5");
  Set("rtablesize", new2(DagTypeBits(LIST), new3(DagTypeBits(EXPSEQ), ImmediateInt(5), ImmediateInt(7))));
  EXPECT_EQ(Text(Get("rtablesize")), "[5, 7]");
  EXPECT_NE(ErrorTemplate(Set("rtablesize", new2(DagTypeBits(LIST), new2(DagTypeBits(EXPSEQ), ImmediateInt(5))))), "");
}

TEST_F(InterfaceVariables, FilesAndEchoFormat) {
  Set("historyfile", N("none"));
  EXPECT_EQ(Text(Get("historyfile")), "none");
  for (auto [name, format] : {std::pair<const char *, int64_t>{"log.HTML", -1}, {"log.html", 1}, {"log.txt", 0}}) {
    Set("echofile", strinstall(name));
    EXPECT_EQ(record_->echoFormat, format) << name;
  }
}

TEST_F(InterfaceVariables, SequencesOfNamesAndEquations) {
  EXPECT_EQ(setinterface(EmptyExpseq, record_), EmptyExpseq);
  EXPECT_EQ(getinterface(EmptyExpseq, record_), EmptyExpseq);
  DAG names = new3(DagTypeBits(EXPSEQ), N("echo"), N("warnlevel"));
  EXPECT_EQ(Text(getinterface(names, record_)), "1, 3");
  EXPECT_EQ(ErrorTemplate(getinterface(new2(DagTypeBits(EXPSEQ), ImmediateInt(3)), record_)),
            "INTERFACE_GET stream expects a name");
  DAG equations = new3(DagTypeBits(EXPSEQ), new3(DagTypeBits(EQUATION), N("echo"), ImmediateInt(2)), ImmediateInt(1));
  EXPECT_EQ(ErrorTemplate(setinterface(equations, record_)), "INTERFACE_SET stream expects a name and value");
  // The equation before the malformed element stays done.
  EXPECT_EQ(record_->echo, 2);
}

}  // namespace
