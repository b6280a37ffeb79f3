// Print preprocessing: hardware floats and complex numbers in their display
// forms, sets shown as lists, tables as labelled TABLE calls (a cycle as
// pointto), calls through their print/<name> routines, and printlevel and the
// table marks put back when an error passes; the line-print variant's HFloat
// calls and its internal error on hash nodes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/hostapi.h"
#include "library/library.h"
#include "numbers/numbers.h"
#include "print/print.h"
#include "simplify/simplify.h"

namespace {

struct Sink {
  std::string text;
};
void AppendChar(void *data, int ch) { static_cast<Sink *>(data)->text.push_back(char(ch)); }
void IgnoreError(void *, const char *) {}

std::string Print(DAG x) {
  Sink sink;
  PrintKovra(x, AppendChar, IgnoreError, 0, 0, nullptr, &sink);
  return sink.text;
}

std::string ErrorOf(const std::function<void()> &body) {
  int code = RunTrapped(body);
  if (code != kJumpError) return "<no error>";
  return LastErrorMessage(CurrentThreadState());
}

DAG Seq(std::initializer_list<DAG> items) {
  DAG s = newl2(items.size() + 1, DagTypeBits(EXPSEQ));
  Word i = 1;
  for (DAG x : items) DagOp(s, i++) = x;
  return s;
}

DAG NewTable() { return new4(DagTypeBits(TABLE), nullptr, naminstall("false"), newhashtab(8)); }

TEST(PrintPreprocess, HardwareFloatsShowAsSoftwareFloats) {
  DAG x = prtprepro(NewHFloat(3.5), 0);
  ASSERT_TRUE(IsType(x, FLOAT));
  EXPECT_EQ(Print(x), "3.5");
  EXPECT_EQ(Print(prtprepro(NewHFloat(0.1), 0)), Print(prtprepro(NewHFloat(0.1), 0)));
  EXPECT_EQ(Print(prtprepro(NewHFloat(1.0 / 3.0), 0)), ".333333333333333");
  DAG inf = NewHFloat(INFINITY);
  EXPECT_EQ(prtprepro(inf, 0), inf);
}

TEST(PrintPreprocess, ZeroImaginaryPartFollowsTheOption) {
  DAG z = new3(DagTypeBits(COMPLEX), NewHFloat(2.0), NewHFloat(0.0));
  uint8_t saved = KernelOptions.displayZeroComplexPart;
  KernelOptions.displayZeroComplexPart = 0;
  DAG shown = prtprepro(z, 0);
  EXPECT_TRUE(IsType(shown, FLOAT)) << Print(shown);
  KernelOptions.displayZeroComplexPart = 1;
  EXPECT_TRUE(IsType(prtprepro(z, 0), COMPLEX));
  KernelOptions.displayZeroComplexPart = saved;
}

TEST(PrintPreprocess, ChangedSetsBecomeListsShownAsSets) {
  DAG set = new2(DagTypeBits(SET), Seq({NewHFloat(1.5), NewHFloat(2.5)}));
  DAG shown = prtprepro(set, 0);
  ASSERT_TRUE(IsType(shown, LIST));
  EXPECT_EQ(DagOp(shown, 2), naminstall("display_as_set"));
  DAG exact = Simplify(new2(DagTypeBits(SET), Seq({ImmediateInt(1), ImmediateInt(2)})), 1, CurrentThreadState());
  EXPECT_EQ(prtprepro(exact, 0), exact);
}

TEST(PrintPreprocess, TablesShowAsLabelledCallsAndCyclesAsPointto) {
  DAG t = NewTable();
  TableInsert(DagOp(t, 3), (Word)ImmediateInt(1), (Word)NewHFloat(0.5));
  DAG shown = prtprepro(t, 0);
  EXPECT_EQ(Print(shown), "TABLE(NULL,[1 = .5],\"pprint0\")");
  EXPECT_EQ(t[0] & HeaderBit(41), 0u);
  DAG self = NewTable();
  TableInsert(DagOp(self, 3), (Word)ImmediateInt(1), (Word)self);
  std::string text = Print(prtprepro(self, 0));
  EXPECT_EQ(text.rfind("TABLE(NULL,[1 = pointto(", 0), 0u) << text;
}

// A Cache table shows as its call form, its entries processed, with a label
// after its own operands (none of them is given up to it); for a line print
// too, rtables or not; a Cache that holds itself shows the inner occurrence
// as a pointto.
TEST(PrintPreprocess, CacheTablesShowAsTheirLabelledCallForm) {
  DAG cache = CacheNew(1, 0);
  CacheInsert(cache, (Word)ImmediateInt(1), (Word)NewHFloat(0.5));
  DAG t = new4(DagTypeBits(TABLE), EmptyExpseq, naminstall("false"), cache);
  std::string head = DagText(DagOp(CacheToFunctionForm(t), 1));
  EXPECT_EQ(Print(prtprepro(t, 0)), head + "(4,('temporary') = [1 = .5],\"pprint0\")");
  EXPECT_EQ(t[0] & HeaderBit(41), 0u);
  EXPECT_EQ(Print(lprtprepro1(t)), head + "(4,('temporary') = [1 = HFloat(.500000000000000000)],\"pprint0\")");
  CacheInsertPermanent(cache, (Word)ImmediateInt(2), (Word)ImmediateInt(3));
  EXPECT_EQ(Print(lprtprepro1(t)), head + "(4,('temporary') = [1 = HFloat(.500000000000000000)],('permanent') = [2 = 3],\"pprint0\")");
  DAG self = new4(DagTypeBits(TABLE), EmptyExpseq, naminstall("false"), CacheNew(1, 0));
  CacheInsertPermanent(DagOp(self, 3), (Word)ImmediateInt(1), (Word)self);
  std::string text = Print(prtprepro(self, 0));
  EXPECT_EQ(text.rfind(head + "(4,('permanent') = [1 = pointto(", 0), 0u) << text;
}

DAG Boom(DAG, void *) { KernelException("display failed"); }
DAG Shout(DAG args, void *) { return newFUNCTION(naminstall("SHOUTED"), args); }

TEST(PrintPreprocess, CallsGoThroughTheirPrintRoutines) {
  ASSERT_TRUE(RegisterLibraryRoutine("print/", "pp_shout", Shout, nullptr));
  DAG call = newFUNCTION(naminstall("pp_shout"), Seq({ImmediateInt(3)}));
  EXPECT_EQ(Print(prtprepro(call, 0)), "SHOUTED(3)");
  UnregisterLibraryRoutine("print/", "pp_shout");
}

TEST(PrintPreprocess, AnErrorLeavesPrintlevelAndTableMarksAsTheyWere) {
  ASSERT_TRUE(RegisterLibraryRoutine("print/", "pp_boom", Boom, nullptr));
  ActivationRecord *a = CurrentEvalActivation(CurrentThreadState());
  ASSERT_NE(a, nullptr);
  int32_t saved = a->printlevel;
  a->printlevel = 10;
  DAG t = NewTable();
  TableInsert(DagOp(t, 3), (Word)ImmediateInt(1), (Word)newFUNCTION(naminstall("pp_boom"), Seq({})));
  EXPECT_EQ(ErrorOf([&] { prtprepro(t, 0); }), "display failed");
  EXPECT_EQ(a->printlevel, 10);
  EXPECT_EQ(t[0] & HeaderBit(41), 0u);
  a->printlevel = saved;
  UnregisterLibraryRoutine("print/", "pp_boom");
}

// A module of hand-made parts: exports and locals are instance names.
DAG NewModule(DAG options, DAG defName, DAG fields, DAG values) {
  DAG e = EmptyExpseq;
  DAG def = new10(DagTypeBits(MODDEF), e, e, options, fields, e, e, e, e, defName);
  return new4(DagTypeBits(MODULE), values, def, e);
}

DAG Instance(const char *text, DAG value) {
  DAG n = ShallowCopyDag(naminstall(text));
  n[1] = (Word)value;
  n[2] = (Word)EmptyExpseq;
  return n;
}

TEST(PrintPreprocess, ObjectsShowByClassAndAnIdThatIsNoAddress) {
  DAG cls = naminstall("PPClass");
  DAG object = NewModule(Seq({naminstall("object")}), cls, EmptyExpseq, EmptyExpseq);
  std::string text = Print(prtprepro(object, 0));
  std::string prefix = "`Object<<PPClass,";
  ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
  EXPECT_EQ(text.find(std::to_string((uint64_t)(Word)object)), std::string::npos) << text;
  EXPECT_EQ(Print(prtprepro(object, 0)), text);  // stable while it lives
  cls[1] = (Word)object;  // the class itself shows as a module
  EXPECT_EQ(prtprepro(object, 0), object);
  cls[1] = 0;
}

TEST(PrintPreprocess, RecordsShowTheirFieldsToTheDepthLimit) {
  DAG fields = Seq({naminstall("a"), naminstall("b")});
  DAG inner = NewModule(Seq({naminstall("record")}), EmptyExpseq, fields,
                        Seq({Instance("a", ImmediateInt(1)), Instance("b", NewHFloat(2.5))}));
  EXPECT_EQ(Print(prtprepro(inner, 0)), "Record(a = 1,b = 2.5)");
  DAG outer = NewModule(Seq({naminstall("record")}), EmptyExpseq, Seq({naminstall("a")}),
                        Seq({Instance("a", inner)}));
  int64_t saved = KernelOptions.maxRecordDepth;
  KernelOptions.maxRecordDepth = 1;
  // The contents are the name "...", which 1-D text shows quoted.
  EXPECT_EQ(Print(prtprepro(outer, 0)), "Record(a = Record(`...`))");
  KernelOptions.maxRecordDepth = saved;
}

// Inside a use statement that binds x to a name marked `_local`, x shows as :-x.
TEST(PrintPreprocess, NamesBoundToLocalNamesShowWithTheirPrefix) {
  DAG x = naminstall("pp_bound");
  DAG target = ShallowCopyDag(naminstall("pp_bound"));
  target[2] = (Word)naminstall("_local");
  BindingFrame frame{Seq({new3(DagTypeBits(EQUATION), x, target)}), nullptr, 0};
  _ThreadLocalData *state = CurrentThreadState();
  BindingFrame *saved = state->BindingList;
  state->BindingList = &frame;
  DAG shown = prtprepro(x, 0);
  state->BindingList = saved;
  ASSERT_TRUE(IsType(shown, MEMBER));
  EXPECT_EQ(Print(shown), ":-pp_bound");
  EXPECT_EQ(prtprepro(x, 0), x);
}

TEST(LinePreprocess, HardwareFloatsBecomeHFloatCalls) {
  DAG x = lprtprepro1(NewHFloat(2.5));
  ASSERT_TRUE(IsType(x, FUNCTION));
  EXPECT_TRUE(IsSimplified(x));
  // The software float of a double keeps 18 digits, trailing zeros included.
  EXPECT_EQ(Print(x), "HFloat(2.50000000000000000)");
  DAG z = new3(DagTypeBits(COMPLEX), NewHFloat(1.5), NewHFloat(2.5));
  EXPECT_EQ(Print(lprtprepro1(z)), "HFloat(1.50000000000000000)+HFloat(2.50000000000000000)*I");
  DAG exact = new3(DagTypeBits(COMPLEX), ImmediateInt(1), ImmediateInt(2));
  EXPECT_EQ(lprtprepro1(exact), exact);
}

TEST(LinePreprocess, TablesWithoutRtablesStayAndHashNodesAreInternalErrors) {
  DAG t = NewTable();
  TableInsert(DagOp(t, 3), (Word)ImmediateInt(1), (Word)ImmediateInt(2));
  EXPECT_EQ(lprtprepro1(t), t);
  // A bucket never reaches the user on its own.
  DAG f = newFUNCTION(naminstall("f"), Seq({new3(DagTypeBits(HASH), ImmediateInt(1), ImmediateInt(2))}));
  EXPECT_EQ(ErrorOf([&] { lprtprepro1(f); }), "in lprtprepro1");
  EXPECT_EQ(ErrorOf([&] { prtprepro(f, 0); }), "in prtprepro1");
}

// A procedure's remember table is a hash table the user can hold (operand 4):
// both preparations keep it, alone and inside an expression.
TEST(LinePreprocess, HashTablesStay) {
  DAG h = newhashtab(4);
  TableInsert(h, (Word)ImmediateInt(3), (Word)ImmediateInt(9));
  DAG f = newFUNCTION(naminstall("f"), Seq({h}));
  EXPECT_EQ(lprtprepro1(h), h);
  EXPECT_EQ(prtprepro(h, 0), h);
  EXPECT_EQ(Print(lprtprepro1(f)), "f([(3)=9])");
  EXPECT_EQ(Print(prtprepro(f, 0)), "f([(3)=9])");
}

}  // namespace

namespace {

// 3 x^2 y + 5 x in the variables (x, y), or 7 x^3 in x alone; c the first
// coefficient.
DAG SparsePolynomial(bool twoVariables, DAG c) {
  DAG x = naminstall("x"), y = naminstall("y");
  DAG sd = newl2(twoVariables ? 10 : 6, DagTypeBits(SDPOLY));
  DagOp(sd, 1) = twoVariables ? Seq({x, y}) : x;
  DagOp(sd, 2) = ImmediateInt(0);
  DagOp(sd, 3) = ImmediateInt(1);
  DagOp(sd, 4) = c;
  if (twoVariables) {
    sd[5] = 2;
    sd[6] = 1;
    DagOp(sd, 7) = ImmediateInt(5);
    sd[8] = 1;
    sd[9] = 0;
  } else {
    sd[5] = 3;
  }
  return sd;
}

}  // namespace

// For a graphical front end a sparse polynomial becomes the call
// SDMPolynom(its sum, [its variables]); a line print keeps the node and shows
// its hardware-float coefficients as HFloat calls.
TEST(PrintPreprocess, SparsePolynomialsShowAsSDMPolynomCalls) {
  struct Case {
    bool twoVariables;
    const char *sum, *variables;
  } cases[] = {
      {true, "3*x^2*y+5*x", "[x, y]"},
      {false, "3*x^3", "[x]"},
  };
  for (const Case &c : cases) {
    DAG shown = prtprepro(SparsePolynomial(c.twoVariables, ImmediateInt(3)), 0);
    ASSERT_TRUE(IsType(shown, FUNCTION)) << Print(shown);
    EXPECT_EQ(DagOp(shown, 1), naminstall("SDMPolynom"));
    DAG args = DagOp(shown, 2);
    ASSERT_EQ(DagLength(args), 3u) << Print(shown);
    EXPECT_EQ(Print(DagOp(args, 1)), c.sum);
    EXPECT_TRUE(IsType(DagOp(args, 2), LIST));
    EXPECT_EQ(Print(DagOp(args, 2)), c.variables);
  }
  DAG line = lprtprepro1(SparsePolynomial(true, NewHFloat(2.5)));
  ASSERT_TRUE(IsType(line, SDPOLY));
  EXPECT_EQ(Print(line), "SDMPolynom(HFloat(2.50000000000000000)*x^2*y+5*x,[x,y])");
}
