// The special-form table, the choice of a row for a call and the
// element-wise form of operator texts.
#include <cstring>

#include "calls_test_support.h"

using typeset_test::Parsed;

namespace {

// A format record on the character device, as a layout sees it.
struct CallFixture : ::testing::Test {
  TypesetLock lock;
  FmtInfo *fi = nullptr;
  void SetUp() override {
    fi = newFmtInfo(nullptr);
    ASSERT_NE(fi, nullptr);
    ASSERT_EQ(XPPCharDevice.beginFormat(fi, nullptr), 0);
    newBoxTab(fi);
  }
  void TearDown() override {
    deleteBoxTab(fi);
    deleteFmtInfo(fi);
  }
};

TEST(SpecialFormTable, NamedRowsAreSortedAsUnsignedBytes) {
  for (int i = 1; i < kSpecialFormRows; i++)
    EXPECT_LT(strcmp(XPPSpecialForms[i - 1].name, XPPSpecialForms[i].name), 0) << XPPSpecialForms[i].name;
  EXPECT_STREQ(XPPSpecialForms[0].name, "%assuming");
  EXPECT_STREQ(XPPSpecialForms[kSpecialFormRows - 1].name, "||=");
  EXPECT_STREQ(XPPSpecialForms[kSpecialFormRows].name, "&%$");
}

TEST(SpecialFormTable, EveryNamedRowIsFoundAndNothingElse) {
  for (int i = 0; i < kSpecialFormRows; i++)
    EXPECT_EQ(FindSpecialForm(XPPSpecialForms[i].name), &XPPSpecialForms[i]) << XPPSpecialForms[i].name;
  for (const char *name : {"", "%", "&%$", "Abs", "abs2", "union~", "zzz", "\xff", "+", "ab"})
    EXPECT_EQ(FindSpecialForm(name), nullptr) << name;
}

struct RowCase {
  const char *name;
  int kind;
  const char *text;
  int32_t token, textClass;
  int linearToo;
  SpecialFormHandler handler;
};

TEST(SpecialFormTable, RowsCarryTheirOperatorsAndHandlers) {
  const RowCase cases[] = {
      {"implies", 0, nullptr, 151, 13, 1, nullptr},
      {"in", 0, nullptr, 240, 13, 1, nullptr},
      {"intersect", 0, nullptr, 234, 13, 1, nullptr},
      {"minus", 0, nullptr, 238, 13, 1, nullptr},
      {"mod", 0, nullptr, 0, 13, 1, nullptr},
      {"subset", 0, nullptr, 236, 13, 1, nullptr},
      {"union", 0, nullptr, 232, 13, 1, nullptr},
      {"++", 2, nullptr, 0, 0, 0, nullptr},
      {"--", 2, nullptr, 0, 0, 0, nullptr},
      {".", 3, " . ", 0, 0, 1, LayoutInfixChain},
      {"@", 3, "@", 0, 0, 1, LayoutInfixChain},
      {"@@", 3, "@@", 0, 0, 1, LayoutRepeatCompose},
      {"%comment", 3, nullptr, 0, 0, 1, LayoutComment},
      {"assuming", 3, nullptr, 0, 0, 1, LayoutAssuming},
      {"%assuming", 3, nullptr, 0, 0, 1, LayoutAssuming},
      {"||=", 3, nullptr, 0, 0, 1, LayoutAssignmentOperator},
      {"implies=", 3, nullptr, 0, 0, 1, LayoutAssignmentOperator},
      {"<,>", 3, nullptr, 0, 0, 1, LayoutAngleComma},
      {"<|>", 3, nullptr, 0, 0, 1, LayoutAngleBar},
      {"Float", 3, nullptr, 0, 0, 1, LayoutFloatCall},
      {"factorial", 3, nullptr, 0, 0, 1, LayoutFactorial},
      {"ARRAY", 3, nullptr, 0, 0, 0, LayoutArrayCall},
      {"diff", 3, nullptr, 0, 0, 0, LayoutDerivative},
      {"Eval", 3, nullptr, 0, 0, 0, LayoutEvalBar},
      {"int", 3, nullptr, 0, 0, 0, LayoutIntegral},
      {"Limit", 3, nullptr, 0, 0, 0, LayoutLimit},
      {"matrix", 3, nullptr, 0, 0, 0, LayoutMatrixCall},
      {"PIECEWISE", 3, nullptr, 0, 0, 0, LayoutPiecewise},
      {"product", 3, nullptr, 0, 0, 0, LayoutBigOperator},
      {"Sum", 3, nullptr, 0, 0, 0, LayoutBigOperator},
      {"RTABLE", 3, nullptr, 0, 0, 0, LayoutRtableCall},
      {"TABLE", 3, nullptr, 0, 0, 0, LayoutTableCall},
      {"Unit", 3, nullptr, 0, 0, 0, LayoutUnit},
      {"vector", 3, nullptr, 0, 0, 0, LayoutVectorCall},
      {"abs", 3, nullptr, 0, 0, 0, LayoutAbs},
      {"conjugate", 3, nullptr, 0, 0, 0, LayoutConjugate},
      {"exp", 3, nullptr, 0, 0, 0, LayoutExp},
      {"sqrt", 3, nullptr, 0, 0, 0, LayoutSqrt},
  };
  for (const RowCase &c : cases) {
    const SpecialFormRow *row = FindSpecialForm(c.name);
    ASSERT_NE(row, nullptr) << c.name;
    EXPECT_EQ(row->kind, c.kind) << c.name;
    EXPECT_STREQ(row->text == nullptr ? "(null)" : row->text, c.text == nullptr ? "(null)" : c.text) << c.name;
    EXPECT_EQ(row->token, c.token) << c.name;
    EXPECT_EQ(row->textClass, c.textClass) << c.name;
    EXPECT_EQ(row->linearToo, c.linearToo) << c.name;
    EXPECT_EQ(row->handler, c.handler) << c.name;
  }
  for (const char *name : {"*=", "+=", ",=", "-=", ".=", "/=", "^=", "and=", "implies=", "intersect=", "minus=",
                           "mod=", "or=", "union=", "xor=", "||="}) {
    const SpecialFormRow *row = FindSpecialForm(name);
    ASSERT_NE(row, nullptr) << name;
    EXPECT_EQ(row->handler, LayoutAssignmentOperator) << name;
    EXPECT_EQ(row->linearToo, 1) << name;
    EXPECT_EQ(row->token, 0) << name;
  }
  const SpecialFormRow &fallback = XPPSpecialForms[kSpecialFormRows];
  EXPECT_EQ(fallback.kind, 3);
  EXPECT_EQ(fallback.linearToo, 1);
  EXPECT_EQ(fallback.handler, LayoutNeutralOperator);
}

// Which calls reach the default row: by name, argument count and the
// element-wise flag.
TEST(SpecialFormOfCall, DefaultRowByNameAndCount) {
  struct Case {
    const char *call;
    int elementwise;
    bool reaches;
  } cases[] = {
      {"`&foo`(a, b)", 0, true},     {"`&foo`(a)", 0, true},         {"`&foo`(a, b, c)", 0, false},
      {"`&foo`()", 0, false},        {"`&+`(a, b, c)", 0, true},     {"`&*`(a, b, c, d)", 0, true},
      {"`&+`()", 0, true},           {"`&+`(a, b, c)", 1, false},    {"`&+`(a, b)", 1, true},
      {"`%+`(a, b)", 0, true},       {"`%+`(a)", 0, false},          {"`%`(a, b)", 0, true},
      {"`%^`(a, b)", 0, true},       {"`%+`(a, b, c)", 0, true},     {"`%a`(a, b)", 0, false},
      {"`%++`(a, b)", 0, false},     {"`$`(a)", 0, true},            {"`$`(a, b)", 0, true},
      {"`$`(a, b, c)", 0, false},    {"`$`()", 0, false},            {"`x+`(a, b, c)", 0, true},
      {"`x+`(a, b, c)", 1, false},   {"`x*`(a, b)", 0, false},       {"f(a, b)", 0, false},
      {"`&`(a, b)", 0, false},       {"`+`(a, b, c)", 0, false},
  };
  for (const Case &c : cases) {
    DAG call = Parsed(c.call);
    ASSERT_TRUE(IsType(call, FUNCTION)) << c.call;
    const SpecialFormRow *row = SpecialFormOfCall(call, c.elementwise);
    EXPECT_EQ(row == &XPPSpecialForms[kSpecialFormRows], c.reaches) << c.call << " elementwise " << c.elementwise;
  }
}

TEST(SpecialFormOfCall, NamedRowsWinAndOtherCallsHaveNone) {
  EXPECT_EQ(SpecialFormOfCall(Parsed("`union`(a, b, c)"), 0), FindSpecialForm("union"));
  EXPECT_EQ(SpecialFormOfCall(Parsed("Int(x, x)"), 0), FindSpecialForm("Int"));
  EXPECT_EQ(SpecialFormOfCall(Parsed("g(x)"), 0), nullptr);
  // A callee that is not a NAME has no row.
  DAG g = Parsed("g(x)");
  EXPECT_EQ(SpecialFormOfCall(new3(DagTypeBits(FUNCTION), Parsed("abs[1]"), DagOp(g, 2)), 0), nullptr);
  EXPECT_EQ(SpecialFormOfCall(Parsed("x + 1"), 0), nullptr);
  // Only calls: another node whose first operand is a row's name has none.
  EXPECT_EQ(SpecialFormOfCall(Parsed("abs = 1"), 0), nullptr);
}

// Calls that an operator row or a linear-only rule turns away leave the box
// as it was, for the plain call layout.
TEST_F(CallFixture, OperatorRowsDeclineCallsThatDoNotFit) {
  for (const char *text : {"`union`(a, b, c)", "`union`(a)", "`++`(x, y)", "`--`()", "`mod`(a)",
                           "`subset`(a, b, c)"}) {
    DAG call = Parsed(text);
    Box *box = allocBox(fi, FUNCTION, 0);
    box->dag = call;
    ClassWord cls = MakeClass(0, 2);
    EXPECT_EQ(LayoutFunctionCall(fi, box, call, 0, &cls, 0), 0) << text;
    EXPECT_EQ(box->childCount, 0) << text;
    EXPECT_EQ(box->glyphCount, 0) << text;
    EXPECT_EQ(box->kind, FUNCTION) << text;
    EXPECT_EQ(cls, MakeClass(0, 2)) << text;
  }
}

TEST_F(CallFixture, AttributesTurnAWordOperatorAway) {
  DAG plain = Parsed("`union`(a, b)");
  DAG call = new4(DagTypeBits(FUNCTION), DagOp(plain, 1), DagOp(plain, 2), Parsed("blue"));
  Box *box = allocBox(fi, FUNCTION, 0);
  ClassWord cls = MakeClass(0, 2);
  EXPECT_EQ(LayoutFunctionCall(fi, box, call, 0, &cls, 0), 0);
  EXPECT_EQ(box->childCount, 0);
}

TEST_F(CallFixture, LinearLayoutSkipsTwoDimensionalOnlyForms) {
  fi->linearMode = 1;
  for (const char *text : {"Int(f(x), x)", "abs(x)", "sqrt(x)", "exp(x)", "conjugate(z)", "Unit([m])",
                           "diff(f(x), x)", "PIECEWISE([x, x > 0])"}) {
    DAG call = Parsed(text);
    Box *box = allocBox(fi, FUNCTION, 0);
    ClassWord cls = MakeClass(0, 2);
    EXPECT_EQ(LayoutFunctionCall(fi, box, call, 0, &cls, 0), 0) << text;
    EXPECT_EQ(box->childCount, 0) << text;
  }
}

TEST_F(CallFixture, ElementwiseOperatorTexts) {
  struct Case {
    const char *text, *expected;
  } cases[] = {
      {"mod", "mod~"},        {" implies ", " implies~ "}, {"@", " @~ "},   {"&+", "&+ ~"},
      {"&+ ", "&+ ~ "},       {" . ", " .~ "},             {"&foo", "&foo~"}, {"&_x", "&_x~"},
      {"$", "$~"},            {"%+", "%+~"},               {"++", " ++~ "},  {"", "~ "},
      {"&", "&~"},            {"union", "union~"},         {" x", " x~ "},
  };
  for (const Case &c : cases) EXPECT_STREQ(elementwiseOperatorText(fi, c.text), c.expected) << c.text;
}

}  // namespace

namespace {

// Linear layout: forms without their linear flag are plain calls, word
// operators are text runs.
TEST(CallsShownLinear, FormsByTheirLinearFlag) {
  struct Case {
    const char *text, *shown;
  } cases[] = {
      {"Int(f(x), x)", "Int(f(x), x)"},
      {"`union`(a, b)", "a union b"},
      {"`mod`(a, b)", "a mod b"},
      {"`++`(x)", "x++"},
      {"factorial(n)", "n!"},
      {"`&+`(a, b)", "a &+ b"},
  };
  for (const Case &c : cases) {
    std::string out = calls_test::Shown(c.text, -79);
    EXPECT_NE(out.find(c.shown), std::string::npos) << c.text << ": " << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << c.text << ": " << out;
  }
}

}  // namespace
