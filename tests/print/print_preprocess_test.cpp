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

// With flag bit 0 a name of the top-level sequence shows its value's display
// form: a table's contents, a procedure's body; deeper names stay names.
TEST(PrintPreprocess, TopLevelNamesShowTheirValues) {
  DAG t = naminstall("pp_named_table");
  DagOp(t, 1) = NewTable();
  TableInsert(DagOp(DagOp(t, 1), 3), (Word)ImmediateInt(1), (Word)ImmediateInt(2));
  EXPECT_EQ(Print(prtprepro(Seq({t}), 1)), "TABLE([1 = 2],\"pprint0\")");
  EXPECT_EQ(Print(prtprepro(Seq({new2(DagTypeBits(LIST), Seq({t}))}), 1)), "[pp_named_table]");
  EXPECT_EQ(prtprepro(t, 0), t);
  DagOp(t, 1) = nullptr;
}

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

// Inside a plot only the label calls are looked into, and only their text
// argument is shown as a result outside a plot is: a call elsewhere in them
// is plot data and stays exactly as it is.
TEST(PrintPreprocess, InsideAPlotOnlyLabelTextsAreShown) {
  auto hf = [] { return NewHFloat(2.5); };
  auto call = [](const char *name, std::initializer_list<DAG> args) { return newFUNCTION(naminstall(name), Seq(args)); };
  auto f = [&] { return call("f", {hf()}); };
  DAG indexedTicks =
      newFUNCTION(new3(DagTypeBits(TABLEREF), naminstall("AXESTICKS"), Seq({ImmediateInt(1)})), Seq({f(), f()}));
  DAG plot = call("PLOT", {call("CURVES", {hf()}), call("TEXT", {new2(DagTypeBits(LIST), Seq({f(), hf()})), f(), f()}),
                           call("AXESLABELS", {f(), f()}), indexedTicks, call("_TITLE", {f()}),
                           call("LEGEND", {hf()}), call("COLOR", {naminstall("RGB"), hf()})});
  DAG shown = prtprepro(plot, 0);
  ASSERT_TRUE(IsType(shown, FUNCTION)) << Print(shown);
  auto arg = [&](Word element, Word position) { return DagOp(DagOp(DagOp(DagOp(shown, 2), element), 2), position); };
  // The hardware float inside each argument (an f call's argument, or the argument itself).
  auto inner = [](DAG x) { return IsType(x, FUNCTION) ? DagOp(DagOp(x, 2), 1) : x; };
  struct Case {
    Word element, position;
    DagTypeId type;
  } cases[] = {
      {1, 1, HFLOAT},                  // object data is not looked into
      {2, 2, FLOAT}, {2, 3, HFLOAT},   // TEXT: its text only
      {3, 1, FLOAT}, {3, 2, HFLOAT},   // AXESLABELS: the first argument
      {4, 1, FLOAT}, {4, 2, HFLOAT},   // an indexed label name, by its base
      {5, 1, HFLOAT},                  // _TITLE: no text position
      {6, 1, FLOAT},                   // a plain number of a label call is processed
      {7, 2, HFLOAT},                  // not a label call
  };
  for (const Case &c : cases)
    EXPECT_EQ(DagType(inner(arg(c.element, c.position))), c.type) << c.element << "," << c.position;
  DAG location = arg(2, 1);
  EXPECT_EQ(DagType(DagOp(DagOp(DagOp(DagOp(location, 1), 1), 2), 1)), HFLOAT) << Print(location);
  EXPECT_EQ(DagType(DagOp(DagOp(location, 1), 2)), FLOAT) << Print(location);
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

// ---------------------------------------------------------------------------
// The typesetting wrap of the standard worksheet, mparsed and norecurse calls
// ---------------------------------------------------------------------------

#include "../eval/expression_eval_support.h"
#include "rtable/rtable_record.h"

namespace {

constexpr int kWrap = 4;

// The front end's kind is the standard worksheet's while a case runs.
struct StandardWorksheet {
  int64_t saved = InterfaceKind;
  StandardWorksheet() { InterfaceKind = 3; }
  ~StandardWorksheet() { InterfaceKind = saved; }
};

// A Matrix of the entries' text, such as "[[1, 2], [3, 4]]".
DAG NewMatrix(const char *rows, int64_t m, int64_t n) {
  RtableSettings settings;
  InitRtableSettings(&settings);
  settings.datatypeCode = RTABLE_DAG;
  settings.datatypeExpr = naminstall("anything");
  settings.subtype = RTABLE_MATRIX;
  settings.storage = RTABLE_RECT;
  settings.numDims = 2;
  int64_t bounds[2 * kRtableMaxDims] = {1, m, 1, n};
  return CreateRtable(&settings, evaltest::P(rows), bounds, 0);
}

// The display form of an rtable, standing in for the library's.
DAG ShownRtable(DAG args, void *) {
  return newFUNCTION(naminstall("RTABLE"), Seq({ImmediateInt(RtableStorageSize(DagOp(args, 1)))}));
}
struct RtableDisplay {
  RtableDisplay() { EXPECT_TRUE(RegisterLibraryRoutine("print/", "rtable", ShownRtable, nullptr)); }
  ~RtableDisplay() { UnregisterLibraryRoutine("print/", "rtable"); }
};

DAG Evaluated(const char *text) {
  DAG r = nullptr;
  DAG parsed = evaltest::P(text);
  EXPECT_EQ(RunTrapped([&] { r = eval(parsed, nullptr, CurrentThreadState()); }), 0) << text;
  return r;
}

DAG TableOfHalf() {
  DAG t = NewTable();
  TableInsert(DagOp(t, 3), (Word)ImmediateInt(1), (Word)NewHFloat(0.5));
  return t;
}

DAG Plot() {
  DAG point = new2(DagTypeBits(LIST), Seq({ImmediateInt(0), NewHFloat(1.5)}));
  DAG curve = newFUNCTION(naminstall("CURVES"), Seq({new2(DagTypeBits(LIST), Seq({point}))}));
  return newFUNCTION(naminstall("PLOT"), Seq({curve}));
}

DAG Assign(DAG left, DAG right) { return new3(DagTypeBits(ASSIGN), left, right); }

struct WrapCase {
  const char *what;
  DAG (*make)();
  int flags;
  const char *expected;  // "" : the first pass's answer, unwrapped; a sequence in parentheses
};

const WrapCase kWrapCases[] = {
    {"a table", [] { return TableOfHalf(); }, kWrap,
     "Typesetting:-mprintslash([TABLE([1 = .5],\"pprint0\")],[table([(1)=.5])])"},
    {"a hardware float", [] { return NewHFloat(2.5); }, kWrap, "Typesetting:-mprintslash([2.5],[2.5])"},
    {"a plain number", [] { return ImmediateInt(3); }, kWrap, ""},
    {"a sum of names", [] { return evaltest::P("x+y"); }, kWrap, ""},
    {"a plot", [] { return Plot(); }, kWrap, ""},
    {"a three-dimensional plot request",
     [] { return newFUNCTION(naminstall("INTERFACE_PLOT3D"), Seq({NewHFloat(1.5)})); }, kWrap, ""},
    {"a list holding a plot and a table", [] { return new2(DagTypeBits(LIST), Seq({Plot(), TableOfHalf()})); },
     kWrap, ""},
    {"without the wrap bit", [] { return TableOfHalf(); }, 0, ""},
    {"an unchanged assignment", [] { return Assign(naminstall("x"), ImmediateInt(3)); }, kWrap,
     "Typesetting:-mprintslash([(x := 3)],[3])"},
    {"a sequence of one assignment", [] { return Seq({Assign(naminstall("x"), ImmediateInt(3))}); }, kWrap,
     "(Typesetting:-mprintslash([(x := 3)],[3]))"},
    {"a sequence", [] { return Seq({ImmediateInt(1), NewHFloat(2.5)}); }, kWrap,
     "(Typesetting:-mprintslash([1, 2.5],[1, 2.5]))"},
    {"a task template", [] {
       return Assign(naminstall("x"), newFUNCTION(naminstall("INTERFACE_TASKTEMPLATE"), Seq({NewHFloat(2.5)})));
     },
     kWrap, "Typesetting:-mprintslash([INTERFACE_TASKTEMPLATE(2.5)],[INTERFACE_TASKTEMPLATE(2.5)])"},
    {"a context menu", [] { return newFUNCTION(naminstall("CONTEXTMENU"), Seq({TableOfHalf()})); }, kWrap, ""},
};

DAG SoleOf(DAG x) { return IsType(x, EXPSEQ) && DagLength(x) == 2 ? DagOp(x, 1) : x; }

std::string Printed(DAG x) { return IsType(x, EXPSEQ) ? "(" + Print(x) + ")" : Print(x); }

TEST(PrintPreprocessWrap, OnlyChangedResultsOfTheStandardWorksheetAreWrapped) {
  StandardWorksheet kind;
  for (const WrapCase &c : kWrapCases) {
    DAG x = c.make();
    DAG unwrapped = nullptr;
    {
      int64_t saved = InterfaceKind;
      InterfaceKind = 0;
      unwrapped = prtprepro(x, c.flags);
      InterfaceKind = saved;
    }
    DAG shown = prtprepro(x, c.flags);
    if (c.expected[0] == 0) {
      EXPECT_EQ(Printed(shown), Printed(unwrapped)) << c.what;
      continue;
    }
    EXPECT_EQ(Printed(shown), c.expected) << c.what;
  }
}

TEST(PrintPreprocessWrap, OtherFrontEndsGetTheDisplayFormOnly) {
  int64_t saved = InterfaceKind;
  for (int64_t kind : {0, 1, 2, 4, 5, 6}) {
    InterfaceKind = kind;
    EXPECT_EQ(Print(prtprepro(TableOfHalf(), kWrap)), "TABLE(NULL,[1 = .5],\"pprint0\")") << kind;
  }
  InterfaceKind = saved;
}

// The value side of the wrap is the expression itself, not its display form,
// and the call is left for the front end: nothing evaluates it here.
TEST(PrintPreprocessWrap, TheValueSideIsTheExpressionItself) {
  StandardWorksheet kind;
  DAG t = TableOfHalf();
  DAG shown = prtprepro(t, kWrap);
  ASSERT_TRUE(IsType(shown, FUNCTION));
  DAG head = DagOp(shown, 1);
  ASSERT_TRUE(IsType(head, MEMBER));
  EXPECT_EQ(DagOp(head, 1), naminstall("Typesetting"));
  EXPECT_EQ(DagOp(head, 2), naminstall("mprintslash"));
  DAG value = DagOp(DagOp(shown, 2), 2);
  ASSERT_TRUE(IsType(value, LIST));
  EXPECT_EQ(DagOp(DagOp(value, 1), 1), t);
  EXPECT_TRUE(IsSimplified(shown));
}

TEST(PrintPreprocessWrap, KcompleteTakesTheValueUnlisted) {
  StandardWorksheet kind;
  setenv("KOVRA_PRPREPRO_KCOMPLETE", "1", 1);
  std::string text = Print(prtprepro(NewHFloat(2.5), kWrap));
  std::string sequence = Printed(prtprepro(Seq({ImmediateInt(1), NewHFloat(2.5)}), kWrap));
  unsetenv("KOVRA_PRPREPRO_KCOMPLETE");
  EXPECT_EQ(text, "Typesetting:-kcomplete([2.5],2.5)");
  EXPECT_EQ(sequence, "(Typesetting:-kcomplete([1, 2.5],1,2.5))");
}

// A Matrix is shown by its display form; the value side is its second-pass
// form, a Matrix call with the handle under which _rtable keeps it.
TEST(PrintPreprocessWrap, AMatrixGetsItsSecondPassForm) {
  StandardWorksheet kind;
  RtableDisplay display;
  DAG m = NewMatrix("[[1, 2], [3, 4]]", 2, 2);
  ASSERT_TRUE(IsType(m, RTABLE));
  DAG shown = prtprepro(m, kWrap);
  ASSERT_TRUE(IsType(shown, FUNCTION)) << Print(shown);
  EXPECT_EQ(Print(DagOp(DagOp(shown, 2), 1)), "[RTABLE(4)]");
  DAG second = DagOp(DagOp(DagOp(DagOp(shown, 2), 2), 1), 1);
  ASSERT_TRUE(IsType(second, FUNCTION)) << Print(shown);
  EXPECT_EQ(DagOp(second, 1), naminstall("Matrix"));
  DAG id = DagOp(DagOp(second, 2), 1);
  ASSERT_TRUE(IsType(id, EQUATION)) << Print(second);
  EXPECT_EQ(DagOp(id, 1), naminstall("%id"));
  DAG table = GetNameValue(naminstall("_rtable"));
  ASSERT_TRUE(IsType(table, TABLE));
  Word *pair = TableSearch(DagOp(table, 3), (Word)DagOp(id, 2));
  ASSERT_TRUE(Found(pair));
  EXPECT_EQ((DAG)pair[1], m);
}

DAG MparsedMember() { return new3(DagTypeBits(MEMBER), naminstall("Typesetting"), naminstall("mparsed")); }
DAG MparsedName() {
  DAG n = ShallowCopyDag(naminstall("mparsed"));
  n[2] = (Word)naminstall("Typesetting");
  return n;
}

// Inside Typesetting:-mparsed everything is in its second-pass form:
// hardware floats stay, print routines are not called, rtables are handles;
// the call itself is never wrapped.
TEST(PrintPreprocessWrap, MparsedCallsAreInTheirSecondPassForm) {
  ASSERT_TRUE(RegisterLibraryRoutine("print/", "pp_shout", Shout, nullptr));
  StandardWorksheet kind;
  RtableDisplay display;
  DAG m = NewMatrix("[[5]]", 1, 1);
  ASSERT_TRUE(IsType(m, RTABLE));
  for (DAG head : {MparsedMember(), MparsedName()}) {
    DAG shout = newFUNCTION(naminstall("pp_shout"), Seq({ImmediateInt(3)}));
    DAG call = newFUNCTION(head, Seq({NewHFloat(2.5), shout, m}));
    DAG shown = prtprepro(call, kWrap);
    ASSERT_TRUE(IsType(shown, FUNCTION)) << Print(shown);
    EXPECT_EQ(DagOp(shown, 1), head);
    DAG args = DagOp(shown, 2);
    EXPECT_TRUE(IsType(DagOp(args, 1), HFLOAT)) << Print(shown);
    EXPECT_EQ(Print(DagOp(args, 2)), "pp_shout(3)");
    EXPECT_EQ(Print(DagOp(args, 3)).rfind("Matrix(%id = ", 0), 0u) << Print(shown);
    // Beside it, outside the call, the same parts take their first-pass forms.
    DAG both = new2(DagTypeBits(LIST), Seq({call, shout, NewHFloat(2.5)}));
    std::string text = Print(prtprepro(both, 0));
    EXPECT_NE(text.find("pp_shout(3),Matrix(%id = "), std::string::npos) << text;
    EXPECT_NE(text.find("SHOUTED(3), 2.5]"), std::string::npos) << text;
  }
  // A plain mparsed, without the package, is an ordinary call.
  DAG plain = newFUNCTION(naminstall("mparsed"), Seq({NewHFloat(2.5)}));
  EXPECT_EQ(Print(prtprepro(plain, 0)), "mparsed(2.5)");
  // Nor is mparsed of another package, or another member of Typesetting.
  for (const char *other : {"Other:mparsed", "Typesetting:mprint"}) {
    std::string text = other;
    size_t colon = text.find(':');
    DAG head = new3(DagTypeBits(MEMBER), naminstall(text.substr(0, colon).c_str()),
                    naminstall(text.substr(colon + 1).c_str()));
    DAG shown = prtprepro(newFUNCTION(head, Seq({NewHFloat(2.5)})), 0);
    ASSERT_TRUE(IsType(shown, FUNCTION)) << other;
    EXPECT_TRUE(IsType(DagOp(DagOp(shown, 2), 1), FLOAT)) << other << ": " << Print(shown);
  }
  UnregisterLibraryRoutine("print/", "pp_shout");
}

// A call whose print routine is declared norecurse is left as it stands,
// indexed or not; the routine is not called.
TEST(PrintPreprocessWrap, NorecurseCallsAreLeftUntouched) {
  DAG quiet = Evaluated("proc(x) option norecurse; 99 end proc");
  DAG loud = Evaluated("proc(x) 99 end proc");
  ASSERT_TRUE(IsType(quiet, PROC));
  DagOp(naminstall("print/pp_quiet"), 1) = quiet;
  DagOp(naminstall("print/pp_loud"), 1) = loud;
  DAG t = TableOfHalf();
  DAG plain = newFUNCTION(naminstall("pp_quiet"), Seq({NewHFloat(2.5), t}));
  DAG indexed = newFUNCTION(new3(DagTypeBits(TABLEREF), naminstall("pp_quiet"), Seq({ImmediateInt(1)})),
                            Seq({NewHFloat(2.5)}));
  EXPECT_EQ(prtprepro(plain, 0), plain);
  EXPECT_EQ(prtprepro(indexed, 0), indexed);
  DAG outer = newFUNCTION(naminstall("g"), Seq({plain, NewHFloat(2.5)}));
  DAG shown = prtprepro(outer, 0);
  EXPECT_EQ(DagOp(DagOp(shown, 2), 1), plain);
  EXPECT_EQ(Print(DagOp(DagOp(shown, 2), 2)), "2.5");
  EXPECT_EQ(Print(prtprepro(newFUNCTION(naminstall("pp_loud"), Seq({NewHFloat(2.5)})), 0)), "99");
  DagOp(naminstall("print/pp_quiet"), 1) = nullptr;
  DagOp(naminstall("print/pp_loud"), 1) = nullptr;
}

// In the second pass a table is a handle too: table(%id = handle), the table
// itself kept as _mtable[handle], beside a Matrix of the same result and
// inside a parsed-math call.
TEST(PrintPreprocessWrap, TablesOfTheSecondPassAreKeptUnderHandles) {
  StandardWorksheet kind;
  RtableDisplay display;
  DAG m = NewMatrix("[[1]]", 1, 1);
  DAG t = TableOfHalf();
  auto registered = [](DAG call) -> DAG {
    if (!IsType(call, FUNCTION) || DagOp(call, 1) != naminstall("table")) return nullptr;
    DAG id = DagOp(DagOp(call, 2), 1);
    if (!IsType(id, EQUATION) || DagOp(id, 1) != naminstall("%id")) return nullptr;
    DAG tables = GetNameValue(naminstall("_mtable"));
    if (!IsType(tables, TABLE)) return nullptr;
    Word *pair = TableSearch(DagOp(tables, 3), (Word)DagOp(id, 2));
    return Found(pair) ? (DAG)pair[1] : nullptr;
  };
  DAG shown = prtprepro(new2(DagTypeBits(LIST), Seq({t, m})), kWrap);
  ASSERT_TRUE(IsType(shown, FUNCTION)) << Print(shown);
  EXPECT_EQ(Print(DagOp(DagOp(shown, 2), 1)), "[[TABLE([1 = .5],\"pprint0\"), RTABLE(1)]]");
  DAG second = DagOp(DagOp(DagOp(DagOp(shown, 2), 2), 1), 1);
  ASSERT_TRUE(IsType(second, LIST)) << Print(shown);
  EXPECT_EQ(registered(DagOp(DagOp(second, 1), 1)), t) << Print(second);
  DAG parsed = prtprepro(newFUNCTION(MparsedMember(), Seq({t})), 0);
  EXPECT_EQ(registered(DagOp(DagOp(parsed, 2), 1)), t) << Print(parsed);
  DagOp(naminstall("_mtable"), 1) = nullptr;
}

// Calls the worksheet shows by other means are never wrapped, in a sequence
// of one element too; the second pass shows names by value when asked.
TEST(PrintPreprocessWrap, CallsShownByOtherMeansAreNotWrapped) {
  StandardWorksheet kind;
  for (const char *name : {"INTERFACE_RESULT", "CONTEXTMENU", "PLOT3D", "TASKTEMPLATE", "mparsed"}) {
    DAG call = newFUNCTION(naminstall(name), Seq({TableOfHalf()}));
    DAG shown = prtprepro(call, kWrap);
    ASSERT_TRUE(IsType(shown, FUNCTION)) << name;
    EXPECT_EQ(DagOp(shown, 1), naminstall(name)) << Print(shown);
    DAG one = prtprepro(Seq({call}), kWrap);
    EXPECT_EQ(DagOp(SoleOf(one), 1), naminstall(name)) << Print(one);
  }
  DAG plot = prtprepro(Seq({newFUNCTION(naminstall("INTERFACE_PLOT"), Seq({NewHFloat(1.5)}))}), kWrap);
  EXPECT_EQ(DagOp(SoleOf(plot), 1), naminstall("INTERFACE_PLOT")) << Print(plot);
}

}  // namespace
