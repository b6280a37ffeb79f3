// The 1-D form of rtables made by CreateRtable: the four constructor names,
// bounds, nested lists and the set form with its entry order, the options
// shown, and the print preprocessing of rtables and _PLOTARRAY layouts.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "print/print.h"
#include "rtable/accessor_selection.h"
#include "rtable/rtable_record.h"
#include "simplify/simplify.h"

namespace {

void AppendChar(void *data, int ch) { static_cast<std::string *>(data)->push_back(char(ch)); }
void AppendError(void *data, const char *message) { static_cast<std::string *>(data)->append("<error ") += std::string(message) + ">"; }

std::string Print(DAG x) {
  std::string out;
  PrintKovra(x, AppendChar, AppendError, 0, 0, nullptr, &out);
  return out;
}

DAG Expr(const char *text) { return Simplify(ParseString(text, 1, nullptr, 0), 1, CurrentThreadState()); }

struct Shape {
  int code = RTABLE_DAG;
  const char *datatype = "anything";
  int subtype = RTABLE_ARRAY;
  int storage = RTABLE_RECT;
  int order = 0;
  std::vector<int64_t> bounds;
  const char *initializer = nullptr;
  int64_t p1 = -1, p2 = -1;
  bool readOnly = false;
  const char *attributes = nullptr;
  const char *functions = nullptr;
};

DAG Make(const Shape &shape) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.datatypeCode = shape.code;
  s.datatypeExpr = naminstall(shape.datatype);
  s.subtype = shape.subtype;
  s.storage = shape.storage;
  s.order = shape.order;
  s.storageParam1 = shape.p1;
  s.storageParam2 = IsSparseStorageCode(shape.storage) ? 0 : shape.p2;
  s.readOnly = shape.readOnly;
  if (shape.attributes != nullptr) s.attributes = Expr(shape.attributes);
  if (shape.functions != nullptr) s.indexFunctions = new2(DagTypeBits(EXPSEQ), naminstall(shape.functions));
  s.numDims = (int32_t)(shape.bounds.size() / 2);
  std::vector<int64_t> b = shape.bounds;
  b.resize(2 * kRtableMaxDims);
  return CreateRtable(&s, shape.initializer ? Expr(shape.initializer) : nullptr, b.data(), 0);
}

TEST(RtablePrint, ConstructorForms) {
  struct Case {
    Shape shape;
    const char *printed;
  };
  auto shape = [](auto change) {
    Shape s;
    change(s);
    return s;
  };
  Case cases[] = {
      {shape([](Shape &s) { s.subtype = RTABLE_MATRIX, s.bounds = {1, 2, 1, 2}, s.initializer = "[[1,2],[3,4]]"; }),
       "Matrix(2, 2, [[1,2],[3,4]])"},
      {shape([](Shape &s) { s.subtype = RTABLE_COLUMN, s.bounds = {1, 3}, s.initializer = "[1,2,3]"; }),
       "Vector(3, [1,2,3])"},
      {shape([](Shape &s) { s.subtype = RTABLE_ROW, s.bounds = {1, 2}, s.initializer = "[x,y^2]"; }),
       "Vector[row](2, [x,y^2])"},
      {shape([](Shape &s) { s.bounds = {-1, 1}, s.initializer = "[a+b,-3,1/2]"; }), "Array(-1..1, [a+b,-3,1/2])"},
      {shape([](Shape &s) { s.bounds = {1, 2, 1, 2, 1, 2}, s.initializer = "[[[1,2],[3,4]],[[5,6],[7,8]]]"; }),
       "Array(1..2, 1..2, 1..2, [[[1,2],[3,4]],[[5,6],[7,8]]])"},
      {shape([](Shape &s) { s.subtype = RTABLE_MATRIX, s.bounds = {1, 0, 1, 2}; }), "Matrix(0, 2, [])"},
      {shape([](Shape &s) { s.bounds = {}; }), "Array(fill = 0)"},
      {shape([](Shape &s) { s.subtype = RTABLE_MATRIX, s.bounds = {1, 2, 1, 2}, s.order = 1, s.readOnly = true,
                            s.code = RTABLE_INTEGER32, s.initializer = "[[1,2],[3,4]]"; }),
       "Matrix(2, 2, [[1,2],[3,4]], datatype = integer[4], order = C_order, readonly)"},
      {shape([](Shape &s) { s.subtype = RTABLE_COLUMN, s.bounds = {1, 2}, s.attributes = "color = red"; }),
       "Vector(2, [0,0], attributes = [color = red])"},
      {shape([](Shape &s) { s.subtype = RTABLE_MATRIX, s.bounds = {1, 3, 1, 3}, s.storage = RTABLE_BAND, s.p1 = 0,
                            s.p2 = 0; }),
       // Band storage keeps only its diagonals: the other places answer the
       // storage's refusal, shown as ?[i, j].
       "Matrix(3, 3, [[0,`?`[1,2],`?`[1,3]],[`?`[2,1],0,`?`[2,3]],[`?`[3,1],`?`[3,2],0]], storage = band[0,0])"},
      {shape([](Shape &s) { s.bounds = {1, 2}, s.initializer = "[[a], b]"; }), "Array(1..2, {1 = [a], 2 = b})"},
      {shape([](Shape &s) { s.code = RTABLE_FLOAT64, s.bounds = {1, 2, 1, 2, 1, 2}, s.storage = RTABLE_SPARSE; }),
       "Array(1..2, 1..2, 1..2, {}, datatype = float[8], storage = sparse)"},
  };
  for (const Case &c : cases) {
    std::string printed = Print(Make(c.shape));
    std::string expected = c.printed;
    EXPECT_EQ(printed, expected);
  }
}

TEST(RtablePrint, SetFormListsNonzeroEntriesInIndexOrder) {
  Shape nag;
  nag.code = RTABLE_FLOAT64;
  nag.subtype = RTABLE_MATRIX;
  nag.bounds = {1, 3, 1, 3};
  nag.storage = RTABLE_SPARSE;
  DAG r = Make(nag);
  // Stored out of order, one zero among them: the set form sorts and drops it.
  StoreRtableIJ(r, 3, 1, Expr("2.5"));
  StoreRtableIJ(r, 1, 2, Expr("1.5"));
  StoreRtableIJ(r, 2, 2, Expr("0."));
  StoreRtableIJ(r, 1, 1, Expr("-1"));
  EXPECT_EQ(Print(r), "Matrix(3, 3, {(1, 1) = -1., (1, 2) = 1.5, (3, 1) = 2.5}, datatype = float[8], storage = sparse)");
  Shape hashed;
  hashed.bounds = {1, 4};
  hashed.storage = RTABLE_SPARSE;
  DAG h = Make(hashed);
  StoreRtableI(h, 4, Expr("z"));
  StoreRtableI(h, 2, Expr("[1]"));
  EXPECT_EQ(Print(h), "Array(1..4, {2 = [1], 4 = z}, storage = sparse)");
}

TEST(RtablePrint, EmptySequenceElementAndUnknownStorage) {
  Shape s;
  s.bounds = {1, 2};
  DAG r = Make(s);
  reinterpret_cast<Word *>(RtableData(r))[1] = (Word)EmptyExpseq;
  EXPECT_EQ(Print(r), "Array(1..2, [0,''])");
  // Storage codes 13 to 15 select no accessor: the rtable is not printed.
  DAG bad = Make(s);
  SetRtableFlagsWord(bad, (RtableFlags(bad) & ~(kRtableStorageMask << kRtableStorageShift)) |
                              (Word(13) << kRtableStorageShift));
  EXPECT_NE(Print(bad).find("<error unprintable data structure>"), std::string::npos);
}

// The set form of an rtable with indexing functions visits every index
// position: a time limit (or an interrupt) ends a walk over billions.
TEST(RtablePrint, TheWalkOverEveryPositionStopsAtATimeLimit) {
  Shape s;
  s.subtype = RTABLE_MATRIX;
  s.bounds = {1, 100000, 1, 100000};
  s.storage = RTABLE_SPARSE;
  s.functions = "noSuchShape";
  DAG r = Make(s);
  _ThreadLocalData *state = CurrentThreadState();
  SetTimeLimit(5, state);
  std::string printed;
  int code = RunTrapped([&] { printed = Print(r); });
  SetTimeLimit(0, state);
  EXPECT_NE(code, 0);
  EXPECT_STREQ(LastErrorMessage(state), "time expired");
}

TEST(RtablePrint, PlotArrayElementsArePreparedInACopy) {
  Shape s;
  s.bounds = {1, 2};
  DAG a = Make(s);
  StoreRtablePos(a, 0, NewHFloat(0.5));
  DAG call = Simplify(newFUNCTION(naminstall("_PLOTARRAY"), new2(DagTypeBits(EXPSEQ), a)), 1, CurrentThreadState());
  DAG shown = prtprepro(call, 0);
  ASSERT_TRUE(IsType(shown, FUNCTION));
  DAG copy = DagOp(DagOp(shown, 2), 1);
  ASSERT_TRUE(IsType(copy, RTABLE));
  EXPECT_NE(copy, a);
  EXPECT_EQ(Print(FetchRtablePos(copy, 0)), ".5");
  EXPECT_TRUE(IsType(FetchRtablePos(a, 0), HFLOAT));
  // Unchanged elements: the call itself.
  Shape t;
  t.bounds = {1, 2};
  DAG b = Make(t);
  DAG same = Simplify(newFUNCTION(naminstall("_PLOTARRAY"), new2(DagTypeBits(EXPSEQ), b)), 1, CurrentThreadState());
  EXPECT_EQ(DagOp(DagOp(prtprepro(same, 0), 2), 1), b);
}

}  // namespace

namespace {

std::string Compact(std::string text) {
  for (size_t at; (at = text.find(", ")) != std::string::npos;) text.erase(at + 1, 1);
  return text;
}

std::string ErrorOf(const std::function<void()> &body) {
  int code = RunTrapped(body);
  if (code != kJumpError) return "<no error>";
  return LastErrorMessage(CurrentThreadState());
}

DAG ToInert(DAG e) { return RunToInert(e, EmptyExpseq, 0, 0); }

TEST(RtableInert, ConstructorArgumentsUnderTheSubtypesTag) {
  Shape m;
  m.subtype = RTABLE_MATRIX;
  m.bounds = {1, 2, 1, 2};
  m.initializer = "[[1,0],[x,4]]";
  m.readOnly = true;
  std::string text = Print(ToInert(Make(m)));
  // The options' names carry whatever attributes the session gave them.
  std::string elements = Compact(
      "_Inert_MATRIX(_Inert_RANGE(_Inert_INTPOS(1), _Inert_INTPOS(2)), "
      "_Inert_RANGE(_Inert_INTPOS(1), _Inert_INTPOS(2)), "
      "_Inert_SET(_Inert_EXPSEQ("
      "_Inert_EQUATION(_Inert_EXPSEQ(_Inert_INTPOS(1), _Inert_INTPOS(1)), _Inert_INTPOS(1)), "
      "_Inert_EQUATION(_Inert_EXPSEQ(_Inert_INTPOS(2), _Inert_INTPOS(1)), _Inert_NAME(\"x\")), "
      "_Inert_EQUATION(_Inert_EXPSEQ(_Inert_INTPOS(2), _Inert_INTPOS(2)), _Inert_INTPOS(4)))), "
      "_Inert_EQUATION(_Inert_NAME(\"datatype\"), _Inert_NAME(\"anything\"");
  EXPECT_EQ(text.rfind(elements, 0), 0u) << text;
  EXPECT_NE(text.find("_Inert_EQUATION(_Inert_NAME(\"storage\"),_Inert_NAME(\"rectangular\"))"), std::string::npos);
  EXPECT_NE(text.find("_Inert_NAME(\"Fortran_order\")),_Inert_NAME(\"readonly\"))"), std::string::npos) << text;
  // Every element zero: the empty set; the vector tags by orientation.
  Shape v;
  v.subtype = RTABLE_ROW;
  v.bounds = {1, 3};
  std::string row = Print(ToInert(Make(v)));
  EXPECT_EQ(row.rfind(Compact("_Inert_VECTOR_ROW(_Inert_RANGE(_Inert_INTPOS(1), _Inert_INTPOS(3)), "
                              "_Inert_SET(_Inert_EXPSEQ()), "),
                      0),
            0u)
      << row;
  v.subtype = RTABLE_COLUMN;
  EXPECT_EQ(Print(ToInert(Make(v))).rfind("_Inert_VECTOR_COLUMN(", 0), 0u);
}

TEST(RtableInert, OnlyStoredPlacesOfBandAndSparseData) {
  Shape band;
  band.subtype = RTABLE_MATRIX;
  band.bounds = {1, 3, 1, 3};
  band.storage = RTABLE_BAND;
  band.p1 = 0;
  band.p2 = 0;
  DAG b = Make(band);
  StoreRtableIJ(b, 2, 2, ImmediateInt(5));
  std::string text = Print(ToInert(b));
  EXPECT_NE(text.find(Compact("_Inert_SET(_Inert_EXPSEQ(_Inert_EQUATION(_Inert_EXPSEQ(_Inert_INTPOS(2), "
                              "_Inert_INTPOS(2)), _Inert_INTPOS(5)))),")),
            std::string::npos)
      << text;
  Shape nag;
  nag.code = RTABLE_INTEGER64;
  nag.bounds = {1, 1000000, 1, 1000000};
  nag.storage = RTABLE_SPARSE;
  DAG n = Make(nag);
  StoreRtableIJ(n, 999999, 7, ImmediateInt(3));
  text = Print(ToInert(n));
  EXPECT_NE(text.find(Compact("_Inert_SET(_Inert_EXPSEQ(_Inert_EQUATION(_Inert_EXPSEQ(_Inert_INTPOS(999999), "
                              "_Inert_INTPOS(7)), _Inert_INTPOS(3)))),")),
            std::string::npos)
      << text;
}

TEST(RtableInert, FromInertBuildsThroughTheConstructor) {
  DAG range = Expr("_Inert_RANGE(_Inert_INTPOS(1), _Inert_INTPOS(2))");
  // The inert operator form names the constructor and carries the subtype.
  DAG f = newFUNCTION(naminstall("_Inert_MATRIX"), new3(DagTypeBits(EXPSEQ), range, range));
  DAG args = new3(DagTypeBits(EXPSEQ), Simplify(f, 1, CurrentThreadState()), naminstall("InertForm"));
  EXPECT_EQ(Print(RunFromInert(args)), "%rtable(1 .. 2,1 .. 2,subtype = Matrix)");
  DAG h = Simplify(newFUNCTION(naminstall("_Inert_HFARRAY"), new2(DagTypeBits(EXPSEQ), range)), 1, CurrentThreadState());
  EXPECT_EQ(Print(RunFromInert(new3(DagTypeBits(EXPSEQ), h, naminstall("InertForm")))), "%rtable(1 .. 2,subtype = Array)");
  // Without it the constructor is called: its own answer or error.
  DAG plain = Simplify(newFUNCTION(naminstall("_Inert_VECTOR"), new2(DagTypeBits(EXPSEQ), range)), 1, CurrentThreadState());
  std::string error = ErrorOf([&] { RunFromInert(new2(DagTypeBits(EXPSEQ), plain)); });
  if (error != "<no error>") {
    EXPECT_EQ(error, "rtable is not available yet");
  }
}

}  // namespace
