// The 1-D printer: the output writer's line rule, then a table of expressions
// with their exact 1-D text (numbers, names, strings, operators with their
// precedences, calls in operator form, collections), line breaking at the
// width with the continuation backslash, and the error path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "eval/errors.h"
#include "eval/execution.h"
#include "numbers/numbers.h"
#include "print/print.h"
#include "interface/print_settings.h"
#include "parse/parse.h"
#include "simplify/simplify.h"

namespace {

struct Sink {
  std::string text;
  std::string errors;
};

void AppendChar(void *data, int ch) { static_cast<Sink *>(data)->text.push_back(ch < 0 ? '\x01' : char(ch)); }
void AppendError(void *data, const char *message) { static_cast<Sink *>(data)->errors += message; }
void AppendBackslash(void *data) { static_cast<Sink *>(data)->text.push_back('\\'); }

std::string Print(DAG x, int width = 0, uint32_t flags = 0) {
  Sink sink;
  PrintKovra(x, AppendChar, AppendError, width, flags, nullptr, &sink);
  EXPECT_EQ(sink.errors, "");
  return sink.text;
}

DAG I(int64_t v) { return ImmediateInt(v); }
DAG N(const char *text) { return naminstall(text); }
DAG Seq(const std::vector<DAG> &e) {
  DAG s = newl2(e.size() + 1, DagTypeBits(EXPSEQ));
  for (size_t i = 0; i < e.size(); i++) DagOp(s, i + 1) = e[i];
  return s;
}
DAG Pairs(DagTypeId type, const std::vector<std::pair<DAG, DAG>> &pairs) {
  DAG s = newl2(2 * pairs.size() + 1, DagTypeBits(type));
  for (size_t k = 0; k < pairs.size(); k++) {
    DagOp(s, 2 * k + 1) = pairs[k].first;
    DagOp(s, 2 * k + 2) = pairs[k].second;
  }
  return s;
}
DAG Sum(const std::vector<std::pair<DAG, DAG>> &p) { return Pairs(SUM, p); }
DAG Prod(const std::vector<std::pair<DAG, DAG>> &p) { return Pairs(PROD, p); }
DAG Bin(DagTypeId t, DAG a, DAG b) { return new3(DagTypeBits(t), a, b); }
DAG Rat(int64_t n, int64_t d) { return Bin(RATIONAL, I(n), I(d)); }
DAG Call(const char *f, const std::vector<DAG> &args) { return newFUNCTION(N(f), Seq(args)); }
DAG Float(int64_t m, int64_t e) { return newFLOAT(I(m), I(e)); }
DAG Str(const char *text) { return strinstall(text); }

// ---------------------------------------------------------------------------
// The output writer
// ---------------------------------------------------------------------------

struct WriterFixture {
  Sink sink;
  OutputWriter *w;
  WriterFixture(int width, int limit = 0)
      : w(NewOutputWriter(AppendChar, AppendError, AppendBackslash, width, 0, limit, &sink)) {}
  ~WriterFixture() { DisposeOutputWriter(w); }
};

TEST(OutputWriter, FullLineGetsContinuation) {
  WriterFixture f(10);
  WriterPutString(f.w, "abcdefghijk");
  EXPECT_EQ(f.sink.text, "abcdefghij\\\nk");
  EXPECT_EQ(f.w->column, 1);
}

TEST(OutputWriter, LoneBackslashNeverInLastColumn) {
  WriterFixture f(10);
  WriterPutString(f.w, "abcdefghi\\");
  EXPECT_EQ(f.sink.text, "abcdefghi\\\n\\");
}

TEST(OutputWriter, BackslashPairStaysOnOneLine) {
  WriterFixture f(10);
  WriterPutString(f.w, "abcdefgh\\\\x");
  EXPECT_EQ(f.sink.text, "abcdefgh\\\\\\\nx");
  EXPECT_EQ(f.w->column, 1);
}

TEST(OutputWriter, ColumnLimitDropsEverythingAfter) {
  WriterFixture f(0, 5);
  WriterPutString(f.w, "abcdefgh\nij");
  EXPECT_EQ(f.sink.text, "abcdef");
}

TEST(OutputWriter, BreakLineAndOptionalSpace) {
  WriterFixture f(10);
  WriterPutOptionalSpace(f.w);  // start of line: nothing
  WriterPutString(f.w, "abcdefghi");
  WriterBreakLine(f.w);  // column width - 1: a bare newline
  EXPECT_EQ(f.sink.text, "abcdefghi\n");
  WriterPutChar(f.w, 'a');
  WriterBreakLine(f.w);
  WriterPutOptionalSpace(f.w);  // after a blank: nothing
  WriterPutChar(f.w, -1);       // passes uncounted
  EXPECT_EQ(f.sink.text, "abcdefghi\na \x01");
  EXPECT_EQ(f.w->column, 2);
}

TEST(OutputWriter, ZeroLimitMeansNone) {
  WriterFixture f(0, 0);
  EXPECT_EQ(f.w->columnLimit, 2147483647);
}

// ---------------------------------------------------------------------------
// 1-D forms
// ---------------------------------------------------------------------------

struct Case {
  const char *expected;
  DAG (*build)();
};

class Forms : public testing::TestWithParam<Case> {};

TEST_P(Forms, PrintExactly) { EXPECT_EQ(Print(GetParam().build()), GetParam().expected); }

DAG a() { return N("a"); }
DAG b() { return N("b"); }
DAG c() { return N("c"); }
DAG x() { return N("x"); }
DAG y() { return N("y"); }

const Case kNumberCases[] = {
    {"0", [] { return I(0); }},
    {"-1", [] { return I(-1); }},
    {"4611686018427387904", [] { return Newint(int64_t(1) << 62); }},
    {"-123456789012345678901234567890",
     [] { return newGMPIntFromString("-123456789012345678901234567890", CurrentThreadState()); }},
    {"1/2", [] { return Rat(1, 2); }},
    {"-1/2", [] { return Rat(-1, 2); }},
    {"12.3", [] { return Float(123, -1); }},
    {"123.", [] { return Float(123, 0); }},
    {".123", [] { return Float(123, -3); }},
    {".123e5", [] { return Float(123, 2); }},
    {".123e-2", [] { return Float(123, -5); }},
    {"-5.", [] { return Float(-5, 0); }},
    {"Float(undefined)", [] { return newFLOAT(I(1), UndefinedName()); }},
    {"Float(-infinity)", [] { return newFLOAT(I(-1), InfinityName()); }},
    {".5", [] { return NewHFloat(0.5); }},
    {"-.5", [] { return NewHFloat(-0.5); }},
    {"HFloat(infinity)", [] { return NewHFloat(kIEEEPosInfinity); }},
    {"HFloat(-infinity)", [] { return NewHFloat(kIEEENegInfinity); }},
    {"HFloat(undefined)", [] { return NewHFloat(kIEEEQuietNaN); }},
    {"-0.", [] { return NewHFloat(-0.0); }},
    {"1.25e+020", [] { return NewHFloat(1.25e20); }},
    {"2+3*I", [] { return Bin(COMPLEX, I(2), I(3)); }},
    {"2-3*I", [] { return Bin(COMPLEX, I(2), I(-3)); }},
    {"-I", [] { return new2(DagTypeBits(COMPLEX), I(-1)); }},
    {"3*I", [] { return new2(DagTypeBits(COMPLEX), I(3)); }},
    {"1+I", [] { return Bin(COMPLEX, I(1), I(1)); }},
    {"(-7)^2", [] { return Bin(POWER, I(-7), I(2)); }},
};
INSTANTIATE_TEST_SUITE_P(Numbers, Forms, testing::ValuesIn(kNumberCases));

const Case kNameCases[] = {
    {"[x, _a1, %foo, ~bar]", [] { return new2(DagTypeBits(LIST), Seq({N("x"), N("_a1"), N("%foo"), N("~bar")})); }},
    {"[`x y`, `1a`, `~`, `%%`, ``, `end`]",
     [] { return new2(DagTypeBits(LIST), Seq({N("x y"), N("1a"), N("~"), N("%%"), N(""), N("end")})); }},
    {"[`a\\`b`]", [] { return new2(DagTypeBits(LIST), Seq({N("a`b")})); }},
    {"\"a\\n\\\"b\"", [] { return Str("a\n\"b"); }},
    {"\"t\\tq\\\\\"", [] { return Str("t\tq\\"); }},
    {"[f]", [] { return new2(DagTypeBits(LIST), Seq({N("f~~")})); }},
    {"[`~~`]", [] { return new2(DagTypeBits(LIST), Seq({N("~~")})); }},
    {"`\xc3\xa9t\xc3\xa9`", [] { return N("\xc3\xa9t\xc3\xa9"); }},
    {"m:-x", [] { return Bin(MEMBER, N("m"), N("x")); }},
    {":-x", [] { return Bin(MEMBER, EmptyExpseq, N("x")); }},
};
INSTANTIATE_TEST_SUITE_P(Names, Forms, testing::ValuesIn(kNameCases));

const Case kOperatorCases[] = {
    {"a-b", [] { return Sum({{a(), I(1)}, {b(), I(-1)}}); }},
    {"a-2*b", [] { return Sum({{a(), I(1)}, {b(), I(-2)}}); }},
    {"a+2*b", [] { return Sum({{a(), I(1)}, {b(), I(2)}}); }},
    {"-x", [] { return Sum({{x(), I(-1)}}); }},
    {"-(a+b)", [] { return Sum({{Sum({{a(), I(1)}, {b(), I(1)}}), I(-1)}}); }},
    {"a+1/2*b", [] { return Sum({{a(), I(1)}, {b(), Rat(1, 2)}}); }},
    {"a-1/2*b", [] { return Sum({{a(), I(1)}, {b(), Rat(-1, 2)}}); }},
    {"x-1.5*y", [] { return Sum({{x(), I(1)}, {y(), Float(-15, -1)}}); }},
    {"2*x*y", [] { return Sum({{Prod({{x(), I(1)}, {y(), I(1)}}), I(2)}}); }},
    {"x/y", [] { return Prod({{x(), I(1)}, {y(), I(-1)}}); }},
    {"1/y^2", [] { return Prod({{y(), I(-2)}}); }},
    {"x/y^(1/2)", [] { return Prod({{x(), I(1)}, {y(), Rat(-1, 2)}}); }},
    {"(a+b)*c", [] { return Prod({{Sum({{a(), I(1)}, {b(), I(1)}}), I(1)}, {c(), I(1)}}); }},
    {"a+b*c", [] { return Sum({{a(), I(1)}, {Prod({{b(), I(1)}, {c(), I(1)}}), I(1)}}); }},
    {"x^2*y^3", [] { return Prod({{x(), I(2)}, {y(), I(3)}}); }},
    {"(a^b)^c", [] { return Bin(POWER, Bin(POWER, a(), b()), c()); }},
    {"a^(b^c)", [] { return Bin(POWER, a(), Bin(POWER, b(), c())); }},
    {"(a+b)^2", [] { return Bin(POWER, Sum({{a(), I(1)}, {b(), I(1)}}), I(2)); }},
    {"a^(-1.5)", [] { return Bin(POWER, a(), Float(-15, -1)); }},
    {"a < b", [] { return Bin(LESSTHAN, a(), b()); }},
    {"a <= b", [] { return Bin(LESSEQ, a(), b()); }},
    {"a <> b", [] { return Bin(INEQUAT, a(), b()); }},
    {"a = b+1", [] { return Bin(EQUATION, a(), Sum({{b(), I(1)}, {I(1), I(1)}})); }},
    {"(a < b) < c", [] { return Bin(LESSTHAN, Bin(LESSTHAN, a(), b()), c()); }},
    {"a .. b", [] { return Bin(RANGE, a(), b()); }},
    {"a and b and c", [] { return Bin(AND, Bin(AND, a(), b()), c()); }},
    {"a or b and c", [] { return Bin(OR, a(), Bin(AND, b(), c())); }},
    {"(a or b) and c", [] { return Bin(AND, Bin(OR, a(), b()), c()); }},
    {"not a = b", [] { return new2(DagTypeBits(NOT), Bin(EQUATION, a(), b())); }},
    {"not (a and b)", [] { return new2(DagTypeBits(NOT), Bin(AND, a(), b())); }},
    {"a xor b", [] { return Bin(XOR, a(), b()); }},
    {"a implies b", [] { return Bin(IMPLIES, a(), b()); }},
    {"x::integer", [] { return Bin(DCOLON, x(), N("integer")); }},
    {"a || b || c", [] { return Bin(CATENATE, Bin(CATENATE, a(), b()), c()); }},
    {"a || (1/2)", [] { return Bin(CATENATE, a(), Rat(1, 2)); }},
    {"A[1,2]", [] { return Bin(TABLEREF, N("A"), Seq({I(1), I(2)})); }},
    {"'x'", [] { return new2(DagTypeBits(UNEVAL), x()); }},
};
INSTANTIATE_TEST_SUITE_P(Operators, Forms, testing::ValuesIn(kOperatorCases));

DAG Elementwise(const char *op, const std::vector<DAG> &args) {
  return newFUNCTION(Bin(TABLEREF, N("~"), Seq({N(op)})), Seq(args));
}

const Case kCallCases[] = {
    {"f(x,y)", [] { return Call("f", {x(), y()}); }},
    {"f()", [] { return Call("f", {}); }},
    {"f(g(x))", [] { return Call("f", {Call("g", {x()})}); }},
    {"x += 1", [] { return Call("+=", {x(), I(1)}); }},
    {"++x", [] { return Call("+=", {x()}); }},
    {"x++", [] { return Call("++", {x()}); }},
    {"A . B . C", [] { return Call(".", {N("A"), N("B"), N("C")}); }},
    {"(2) . A", [] { return Call(".", {I(2), N("A")}); }},
    {"<1, 2, 3>", [] { return Call("<,>", {I(1), I(2), I(3)}); }},
    {"<a | b>", [] { return Call("<|>", {a(), b()}); }},
    {"a &+ b", [] { return Call("&+", {a(), b()}); }},
    {"&foo a", [] { return Call("&foo", {a()}); }},
    {"&foo(a,b,c)", [] { return Call("&foo", {a(), b(), c()}); }},
    {"n!", [] { return Call("factorial", {N("n")}); }},
    {"a union b union c", [] { return Call("union", {a(), b(), c()}); }},
    {"a minus b", [] { return Call("minus", {a(), b()}); }},
    {"a mod b", [] { return Call("mod", {a(), b()}); }},
    {"f@g", [] { return Call("@", {N("f"), N("g")}); }},
    {"a %+ b", [] { return Call("%+", {a(), b()}); }},
    {"RTABLE(1234,x,Matrix)", [] { return Call("RTABLE", {I(1234), x(), N("Matrix")}); }},
    {"a +~ b", [] { return Elementwise("+", {a(), N(" $"), b()}); }},
    {"sin~(x)", [] { return Elementwise("sin", {x()}); }},
    {"b <=~ a", [] { return Elementwise(">=", {a(), N(" $"), b()}); }},
    {"a *~ b", [] { return Elementwise("*", {a(), N(" $"), b()}); }},
    {"x!~", [] { return Elementwise("factorial", {x(), N(" $")}); }},
};
INSTANTIATE_TEST_SUITE_P(Calls, Forms, testing::ValuesIn(kCallCases));

const Case kCollectionCases[] = {
    {"[1, 2, 3]", [] { return new2(DagTypeBits(LIST), Seq({I(1), I(2), I(3)})); }},
    {"[]", [] { return new2(DagTypeBits(LIST), EmptyExpseq); }},
    {"{}", [] { return new2(DagTypeBits(SET), EmptyExpseq); }},
    {"{a, b}", [] { return new2(DagTypeBits(SET), Seq({a(), b()})); }},
    {"{1, 2}", [] { return new3(DagTypeBits(LIST), Seq({I(1), I(2)}), N("display_as_set")); }},
    {"NULL", [] { return EmptyExpseq; }},
    {"a, b", [] { return Seq({a(), b()}); }},
    {"[[a], {b}]",
     [] { return new2(DagTypeBits(LIST), Seq({new2(DagTypeBits(LIST), Seq({a()})), new2(DagTypeBits(SET), Seq({b()}))})); }},
    {"x", [] { return Seq({N(" 2D "), x()}); }},
    {"NULL", [] { return Seq({N(" 2D ")}); }},
};
INSTANTIATE_TEST_SUITE_P(Collections, Forms, testing::ValuesIn(kCollectionCases));

// ---------------------------------------------------------------------------
// Simplified input prints the same way
// ---------------------------------------------------------------------------

TEST(Printer, SimplifiedExpressions) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG sx = Simplify(N("x"), 1, state);
  EXPECT_EQ(Print(Simplify(Sum({{sx, I(-1)}}), 1, state)), "-x");
  EXPECT_EQ(Print(Simplify(Prod({{sx, I(-2)}}), 1, state)), "1/x^2");
  EXPECT_EQ(Print(Simplify(Sum({{sx, I(1)}, {sx, I(1)}}), 1, state)), "2*x");
  std::string s = Print(Simplify(Sum({{sx, I(3)}, {Simplify(N("y"), 1, state), I(-1)}}), 1, state));
  EXPECT_TRUE(s == "3*x-y" || s == "-y+3*x") << s;
}

// ---------------------------------------------------------------------------
// Flags
// ---------------------------------------------------------------------------

TEST(Printer, QuotingFlags) {
  EXPECT_EQ(Print(N("a b"), 0, kPrintQuoteLevelOne), "a b");
  EXPECT_EQ(Print(new2(DagTypeBits(LIST), Seq({N("a b")})), 0, kPrintQuoteLevelOne), "[`a b`]");
  EXPECT_EQ(Print(new2(DagTypeBits(LIST), Seq({N("a b"), Str("s")})), 0, kPrintPlain), "[a b, s]");
  EXPECT_EQ(Print(Str("a\n\"b"), 0, kPrintNoEscapes), "\"a\n\"b\"");
  EXPECT_EQ(Print(N("f~~"), 0, kPrintTildes), "f~~");
}

TEST(Printer, ModuleNamePrefix) {
  DAG name = newLocalName("x", nullptr, Bin(EQUATION, N("modulename"), N("M")));
  EXPECT_EQ(Print(name), "M:-x");
  EXPECT_EQ(Print(name, 0, kPrintNoModulePrefix), "x");
}

TEST(Printer, TypesettingTestOnMi) {
  DAG mi = newLocalName("mi", nullptr, Bin(EQUATION, N("modulename"), N("Typesetting")));
  DAG one = newFUNCTION(mi, Seq({Str("x")}));
  EXPECT_EQ(Print(one, 0, kPrintTypesettingTest), "x");
  EXPECT_EQ(Print(newFUNCTION(mi, Seq({a(), b()})), 0, kPrintTypesettingTest), "a, b");
  EXPECT_EQ(Print(one), "Typesetting:-mi(\"x\")");
  // The key must be the name `modulename` itself or one not yet simplified.
  DAG key = newLocalName("modulename", nullptr, EmptyExpseq);
  key[0] |= kSimplifiedBit;
  DAG other = newLocalName("mi", nullptr, Bin(EQUATION, key, N("Typesetting")));
  EXPECT_EQ(Print(newFUNCTION(other, Seq({Str("x")})), 0, kPrintTypesettingTest | kPrintNoModulePrefix), "mi(\"x\")");
}

TEST(Printer, TypedRtableCall) {
  EXPECT_EQ(Print(Call("RTABLE", {I(1234), x(), N("Matrix")}), 0, kPrintTypedRtableCalls), "Matrix(%id = 1234)");
}

// ---------------------------------------------------------------------------
// Line breaking
// ---------------------------------------------------------------------------

TEST(Printer, LongIntegerContinuesWithBackslash) {
  EXPECT_EQ(Print(Newint(12345678901234), 10), "1234567890\\\n1234");
}

TEST(Printer, IntegerMovesToNextLine) {
  // Width 10, column 8: 12345 does not fit and goes to the next line whole.
  DAG s = Sum({{N("abcdefg"), I(1)}, {I(12345), I(1)}});
  EXPECT_EQ(Print(s, 10), "abcdefg+\n12345");
}

TEST(Printer, NamesBreakBeforeOrAreCut) {
  std::string longName(30, 'n');
  DAG l = new2(DagTypeBits(LIST), Seq({N("abcdefghijkl"), N("abcdefg")}));
  // The blank of ", " stays at the end of the line the name leaves.
  EXPECT_EQ(Print(l, 20), "[abcdefghijkl, \nabcdefg]");
  std::string cut = Print(new2(DagTypeBits(LIST), Seq({N("abcdefghijkl"), N(longName.c_str())})), 20);
  EXPECT_EQ(cut, "[abcdefghijkl, nnnnn\\\n" + std::string(20, 'n') + "\\\nnnnnn]");
  // Plain mode: no backslash inside tokens.
  EXPECT_EQ(Print(N(longName.c_str()), 20, kPrintPlain), std::string(20, 'n') + "\n" + std::string(10, 'n'));
}

TEST(Printer, EveryLineFitsTheWidth) {
  std::vector<std::pair<DAG, DAG>> terms;
  for (int i = 0; i < 40; i++) terms.push_back({N(("x" + std::to_string(i)).c_str()), I(i + 2)});
  std::string s = Print(Sum(terms), 30);
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find('\n', start);
    if (end == std::string::npos) end = s.size();
    EXPECT_LE(end - start, 31u) << s;
    start = end + 1;
  }
  std::string joined;
  for (char ch : s)
    if (ch != '\n') joined.push_back(ch);
  EXPECT_EQ(joined.substr(0, 18), "2*x0+3*x1+4*x2+5*x");
}

TEST(Printer, TruncatingModeStopsAtWidth) {
  std::vector<std::pair<DAG, DAG>> terms;
  for (int i = 0; i < 20; i++) terms.push_back({N(("y" + std::to_string(i)).c_str()), I(1)});
  EXPECT_EQ(Print(Sum(terms), 10, kPrintTruncate), "y0+y1+y2+y3");
  std::string digits(1000, '7');
  DAG big = newGMPIntFromString(digits.c_str(), CurrentThreadState());
  EXPECT_EQ(Print(big, 20, kPrintTruncate), std::string(21, '7'));
}

// ---------------------------------------------------------------------------
// Lists of operands and errors
// ---------------------------------------------------------------------------

TEST(Printer, PrintKovraListSeparators) {
  Sink sink;
  DAG s = Seq({a(), b()});
  PrintKovraList(s, 1, ";\n", AppendChar, AppendError, 0, kPrintFinalSeparator, nullptr, &sink);
  EXPECT_EQ(sink.text, "a;\nb;\n");
  Sink empty;
  PrintKovraList(s, 1, "", AppendChar, AppendError, 0, kPrintFinalSeparator, nullptr, &empty);
  EXPECT_EQ(empty.text, "ab");
  Sink from2;
  PrintKovraList(Seq({a(), b(), c()}), 2, ", ", AppendChar, AppendError, 0, 0, nullptr, &from2);
  EXPECT_EQ(from2.text, "b, c");
}

TEST(Printer, UnprintableReachesErrorFunction) {
  Sink sink;
  DAG binary = newBinary(3, 0);
  PrintKovra(new2(DagTypeBits(LIST), Seq({a(), binary})), AppendChar, AppendError, 0, 0, nullptr, &sink);
  EXPECT_EQ(sink.errors, "unprintable data structure");
  EXPECT_EQ(sink.text, "[a, ");
  // The kernel goes on: the next print works.
  EXPECT_EQ(Print(a()), "a");
}

TEST(Printer, InvalidFloatStructure) {
  Sink sink;
  PrintKovra(newFLOAT(I(1), N("zork")), AppendChar, AppendError, 0, 0, nullptr, &sink);
  EXPECT_EQ(sink.errors, "invalid float structure");
}

TEST(Printer, BigFloatExponentIsExact) {
  DAG e = newGMPIntFromString("100000000000000000000", CurrentThreadState());
  EXPECT_EQ(Print(newFLOAT(I(12), e)), ".12e100000000000000000002");
}


// ---------------------------------------------------------------------------
// Procedures and statements
// ---------------------------------------------------------------------------

DAG Proc(DAG params, DAG locals, DAG options, DAG remember, DAG body, int64_t positional) {
  DAG count = newBinary(2, 0);
  count[1] = (Word)positional;
  DAG p = new11(DagTypeBits(PROC), params, locals, options, EmptyExpseq, body, EmptyExpseq, EmptyExpseq,
                EmptyExpseq, count, EmptyExpseq);
  if (IsType(remember, HASHTAB)) SetRememberTable(p, remember);
  return p;
}
DAG Param(int64_t n) { return NewReference(PARAM, n); }
DAG Local(int64_t n) { return NewReference(LOCAL, n); }

// Sets longdelim for one scope.
struct LongDelim {
  int64_t saved = CurrentPrintSettings()->longdelim;
  explicit LongDelim(int64_t v) { CurrentPrintSettings()->longdelim = v; }
  ~LongDelim() { CurrentPrintSettings()->longdelim = saved; }
};

TEST(Statements, ProcedureWithRememberEntries) {
  DAG table = newhashtab(8);
  hashinsert((Word)I(0), (Word)I(1), table);
  DAG f = Proc(Seq({N("n")}), EmptyExpseq, Seq({N("remember")}), table, Param(1), 1);
  DAG assign = new3(DagTypeBits(ASSIGN), N("f"), f);
  EXPECT_EQ(Print(assign), "f := proc (n) option remember; n end proc; f(0) := 1");
  LongDelim off(0);
  EXPECT_EQ(Print(assign), "f := proc (n) option remember; n end; f(0) := 1");
}

// Each remember entry as the assignment that makes it again: a sequence key
// in parentheses as a sequence prints, an indexed call's key k1::k2 as
// f[k1](k2).
TEST(Statements, RememberEntryKeys) {
  struct Case {
    DAG key;
    const char *entry;
  } cases[] = {
      {Seq({N("a"), N("b")}), "; f(a, b) := 1"},
      {Bin(DCOLON, N("a"), N("b")), "; f[a](b) := 1"},
      {Bin(DCOLON, N("a"), Seq({N("b"), N("c")})), "; f[a](b, c) := 1"},
      {new5(DagTypeBits(SUM), N("x"), I(1), I(1), I(1)), "; f(x+1) := 1"},
  };
  for (const Case &c : cases) {
    DAG table = newhashtab(8);
    hashinsert((Word)c.key, (Word)I(1), table);
    DAG f = Proc(Seq({N("n")}), EmptyExpseq, Seq({N("remember")}), table, Param(1), 1);
    EXPECT_EQ(Print(new3(DagTypeBits(ASSIGN), N("f"), f)),
              std::string("f := proc (n) option remember; n end proc") + c.entry);
  }
}

TEST(Statements, ArrowProcedures) {
  DAG arrow = Seq({N("operator"), N("arrow")});
  EXPECT_EQ(Print(Proc(Seq({N("x")}), EmptyExpseq, arrow, EmptyExpseq, Bin(POWER, Param(1), I(2)), 1)),
            "x -> x^2");
  DAG sum = Sum({{Param(1), I(1)}, {Param(2), I(1)}});
  EXPECT_EQ(Print(Proc(Seq({N("x"), N("y")}), EmptyExpseq, Seq({N("operator"), N("arrow")}), EmptyExpseq, sum, 2)),
            "(x, y) -> x+y");
}

TEST(Statements, IndentedProcedure) {
  DAG body = new3(DagTypeBits(STATSEQ), new3(DagTypeBits(ASSIGN), Local(1), Param(1)), Local(1));
  DAG p = Proc(Seq({N("x")}), Seq({N("y")}), EmptyExpseq, EmptyExpseq, body, 1);
  EXPECT_EQ(Print(p, 79, 1u << kPrintIndentShift), "proc( x )\n    local y;\n    y := x;\n    y\nend proc");
  EXPECT_EQ(Print(p), "proc (x) local y; y := x; y end proc");
}

// Sets indentamount for one scope.
struct IndentAmount {
  int64_t saved = CurrentPrintSettings()->indentamount;
  explicit IndentAmount(int64_t v) { CurrentPrintSettings()->indentamount = v; }
  ~IndentAmount() { CurrentPrintSettings()->indentamount = saved; }
};

TEST(Statements, IndentationNeverWrapsAround) {
  // Blocks nested three deep under the largest indentamount: every level
  // stands as deep as the width allows (width - 10 blanks), none wraps back
  // to the left margin.
  DAG inner = new8(DagTypeBits(FOR), EmptyExpseq, I(1), I(1), EmptyExpseq, N("true"), N("g"), N("false"));
  DAG outer = new8(DagTypeBits(FOR), EmptyExpseq, I(1), I(1), EmptyExpseq, N("true"),
                   new3(DagTypeBits(STATSEQ), inner, N("h")), N("false"));
  DAG p = Proc(Seq({N("x")}), EmptyExpseq, EmptyExpseq, EmptyExpseq, new3(DagTypeBits(STATSEQ), outer, N("k")), 1);
  IndentAmount huge(2147483647);
  std::string deep(69, ' ');
  EXPECT_EQ(Print(p, 79, 1u << kPrintIndentShift),
            "proc( x )\n" + deep + "do\n" + deep + "do\n" + deep + "g\n" + deep +
                "end do;\n" + deep + "h\n" + deep + "end do;\n" + deep + "k\nend proc");
}

TEST(Statements, Loops) {
  DAG loop = new8(DagTypeBits(FOR), N("i"), I(1), I(1), I(3), N("true"), Call("f", {N("i")}), N("false"));
  EXPECT_EQ(Print(loop), "for i to 3 do f(i) end do");
  EXPECT_EQ(Print(loop, 0, kPrintElideBodies), "for i to 3 do ... end do");
  {
    LongDelim off(0);
    EXPECT_EQ(Print(loop), "for i to 3 do f(i) od");
  }
  DAG in = new6(DagTypeBits(FOR), N("x"), N("L"), N("true"), Call("g", {N("x")}), N("false"));
  EXPECT_EQ(Print(in), "for x in L do g(x) end do");
  DAG counted = new8(DagTypeBits(FOR), EmptyExpseq, I(2), I(2), EmptyExpseq, Bin(LESSTHAN, N("k"), I(9)), N("s"), N("false"));
  EXPECT_EQ(Print(counted), "from 2 by 2 while k < 9 do s end do");
}

TEST(Statements, ConditionalsAndSimpleStatements) {
  EXPECT_EQ(Print(new3(DagTypeBits(IF), N("c"), new1(DagTypeBits(NEXT)))), "next if c");
  DAG ifElse = new4(DagTypeBits(IF), N("c"), N("a"), N("b"));
  EXPECT_EQ(Print(ifElse), "if c then a else b end if");
  {
    LongDelim off(0);
    EXPECT_EQ(Print(ifElse), "if c then a else b fi");
  }
  EXPECT_EQ(Print(new3(DagTypeBits(ASSIGN), x(), x())), "x := 'x'");
  EXPECT_EQ(Print(new2(DagTypeBits(RETURN), x())), "return x");
  EXPECT_EQ(Print(new2(DagTypeBits(ERROR), Str("oops"))), "error \"oops\"");
  EXPECT_EQ(Print(new1(DagTypeBits(STOP))), "quit");
  DAG seq = new3(DagTypeBits(STATSEQ), new3(DagTypeBits(ASSIGN), a(), I(1)), new2(DagTypeBits(RETURN), a()));
  EXPECT_EQ(Print(seq), "a := 1; return a");
  DAG tryNode = new5(DagTypeBits(TRY), N("s"), Str("e"), N("h"), N("z"));
  EXPECT_EQ(Print(tryNode), "try s catch \"e\": h finally z end try");
}

TEST(Statements, References) {
  EXPECT_EQ(Print(Param(-2)), "procname");
  EXPECT_EQ(Print(Param(0)), "_npassed");
  EXPECT_EQ(Print(Local(3)), "_loc[3]");
  EXPECT_EQ(Print(NewReference(LEXICAL, 2)), "_lex[2]");
}

// ---------------------------------------------------------------------------
// Series and polynomial forms
// ---------------------------------------------------------------------------

DAG Series(DAG x, const std::vector<std::pair<DAG, int64_t>> &pairs) {
  DAG s = newl2(2 + 2 * pairs.size(), DagTypeBits(SERIES));
  DagOp(s, 1) = x;
  for (size_t k = 0; k < pairs.size(); k++) {
    DagOp(s, 2 + 2 * k) = pairs[k].first;
    s[3 + 2 * k] = (Word)pairs[k].second;
  }
  return s;
}

TEST(PolynomialForms, Series) {
  DAG order = Call("O", {I(1)});
  EXPECT_EQ(Print(Series(x(), {{I(1), 0}, {I(1), 1}, {order, 2}})), "series(1+1*x+O(x^2),x,2)");
  DAG shifted = Sum({{x(), I(1)}, {I(-1), I(1)}});
  EXPECT_EQ(Print(Series(shifted, {{I(1), 0}, {I(-2), 1}, {order, 2}})), "series(1-2*(x-1)+O((x-1)^2),x=1,2)");
  EXPECT_EQ(Print(Series(x(), {{I(1), -1}, {I(3), 1}})), "series(1*x^(-1)+3*x,x,infinity)");
}

TEST(PolynomialForms, ModularPolynomials) {
  DAG p = newl2(6, DagTypeBits(ZPPOLY));
  DagOp(p, 1) = x();
  DagOp(p, 2) = I(7);
  p[3] = 1;
  p[4] = 0;
  p[5] = 3;
  EXPECT_EQ(Print(p), "modp1(ConvertIn(3*x^2+1,x),7)");
  DAG zero = newl2(3, DagTypeBits(ZPPOLY));
  DagOp(zero, 1) = x();
  DagOp(zero, 2) = I(7);
  EXPECT_EQ(Print(zero), "modp1(ConvertIn(0,x),7)");
}

TEST(PolynomialForms, SparseDistributed) {
  DAG s = newl2(10, DagTypeBits(SDPOLY));
  DagOp(s, 1) = Seq({x(), y()});
  DagOp(s, 2) = I(0);
  DagOp(s, 3) = I(0);
  DagOp(s, 4) = I(2);
  s[5] = 1;
  s[6] = 2;
  DagOp(s, 7) = I(-3);
  s[8] = 0;
  s[9] = 0;
  EXPECT_EQ(Print(s), "SDMPolynom(2*x*y^2-3,[x,y])");
}

// ---------------------------------------------------------------------------
// Modules and records
// ---------------------------------------------------------------------------

DAG Moddef(DAG locals, DAG options, DAG exports, DAG body) {
  return new10(DagTypeBits(MODDEF), Seq({N("thismodule")}), locals, options, exports, body, EmptyExpseq,
               EmptyExpseq, EmptyExpseq, EmptyExpseq);
}

TEST(Modules, DefinitionForm) {
  DAG def = Moddef(Seq({N("x")}), EmptyExpseq, Seq({N("f")}), Call("g", {}));
  EXPECT_EQ(Print(def), "module () local x; export f; g() end module");
  DAG statics = new12(DagTypeBits(MODDEF), Seq({N("thismodule")}), EmptyExpseq, EmptyExpseq, EmptyExpseq,
                      EmptyExpseq, EmptyExpseq, EmptyExpseq, EmptyExpseq, EmptyExpseq, Seq({N("s"), N("t")}),
                      EmptyExpseq);
  EXPECT_EQ(Print(statics), "module () local s::static, t::static; end module");
}

TEST(Modules, Records) {
  DAG def = Moddef(EmptyExpseq, Seq({N("record")}), Seq({N("a"), Bin(DCOLON, N("b"), N("integer"))}), EmptyExpseq);
  DAG fa = newLocalName("a", I(1), EmptyExpseq), fb = newLocalName("b", I(2), EmptyExpseq);
  DAG record = new4(DagTypeBits(MODULE), Seq({fa, fb}), def, EmptyExpseq);
  EXPECT_EQ(Print(record), "Record('a' = 1, 'b'::integer = 2)");
  DAG outer = new4(DagTypeBits(MODULE), Seq({newLocalName("a", record, EmptyExpseq)}),
                   Moddef(EmptyExpseq, Seq({N("record")}), Seq({N("a")}), EmptyExpseq), EmptyExpseq);
  int64_t saved = CurrentPrintSettings()->max_record_depth;
  CurrentPrintSettings()->max_record_depth = 1;
  EXPECT_EQ(Print(outer, 0, kPrintRecordDepth), "Record('a' = Record(...))");
  CurrentPrintSettings()->max_record_depth = saved;
  // Only the installed name `record`, or one of that text not yet simplified,
  // marks a record; a simplified local of that text does not.
  DAG local = newLocalName("record", nullptr, EmptyExpseq);
  local[0] |= kSimplifiedBit;
  DAG plain = new4(DagTypeBits(MODULE), Seq({fa}), Moddef(EmptyExpseq, Seq({local}), Seq({N("a")}), EmptyExpseq),
                   EmptyExpseq);
  EXPECT_EQ(Print(plain), "module () export a; option record; a := 1;end module");
  DAG unsimplified = new4(DagTypeBits(MODULE), Seq({fa}),
                          Moddef(EmptyExpseq, Seq({newLocalName("record", nullptr, EmptyExpseq)}), Seq({N("a")}),
                                 EmptyExpseq),
                          EmptyExpseq);
  EXPECT_EQ(Print(unsimplified), "Record('a' = 1)");
}

TEST(Modules, InstanceWithoutBodyShowsMembers) {
  DAG def = Moddef(Seq({N("x")}), EmptyExpseq, Seq({N("f")}), EmptyExpseq);
  DAG module = new4(DagTypeBits(MODULE), Seq({newLocalName("f", I(3), EmptyExpseq)}), def,
                    Seq({newLocalName("x", I(4), EmptyExpseq)}));
  EXPECT_EQ(Print(module), "module () local x; export f; x := 4; f := 3;end module");
}

TEST(Modules, NamePrefixOfAnInstance) {
  DAG def = new10(DagTypeBits(MODDEF), Seq({N("thismodule")}), EmptyExpseq, EmptyExpseq, Seq({N("x")}),
                  EmptyExpseq, EmptyExpseq, EmptyExpseq, EmptyExpseq, N("M"));
  DAG module = new4(DagTypeBits(MODULE), Seq({newLocalName("x", nullptr, EmptyExpseq)}), def, EmptyExpseq);
  // The attribute holds the instance: the prefix is the name of its definition.
  EXPECT_EQ(Print(newLocalName("x", nullptr, Bin(EQUATION, N("modulename"), module))), "M:-x");
  DAG anonymous = new4(DagTypeBits(MODULE), EmptyExpseq, Moddef(EmptyExpseq, EmptyExpseq, EmptyExpseq, EmptyExpseq),
                       EmptyExpseq);
  EXPECT_EQ(Print(newLocalName("x", nullptr, Bin(EQUATION, N("modulename"), anonymous))), "x");
  // A simplified local of that text is no module-name key.
  DAG key = newLocalName("modulename", nullptr, EmptyExpseq);
  key[0] |= kSimplifiedBit;
  EXPECT_EQ(Print(newLocalName("x", nullptr, Bin(EQUATION, key, N("M")))), "x");
  EXPECT_EQ(Print(newLocalName("x", nullptr, Bin(EQUATION, newLocalName("modulename", nullptr, EmptyExpseq), N("M")))),
            "M:-x");
}

TEST(Printer, TablesAndColours) {
  DAG ht = newhashtab(4);
  hashinsert((Word)I(1), (Word)x(), ht);
  EXPECT_EQ(Print(new4(DagTypeBits(TABLE), nullptr, nullptr, ht)), "table([(1)=x])");
  EXPECT_EQ(Print(Str("s"), 0, kPrintAnsiColours), "\x1b[32m\"s\"\x1b[0m");
  EXPECT_EQ(Print(Bin(AND, a(), b()), 0, kPrintAnsiColours), "a \x1b[1;34mand\x1b[0m b");
}

// A table whose hash table is a Cache prints as the call that rebuilds it,
// wherever the table stands; a Cache remember table lists its entries after
// the procedure like any other.
TEST(Printer, CacheTablesPrintAsTheirCallForm) {
  DAG cache = CacheNew(1, 0);
  CacheInsert(cache, (Word)I(1), (Word)I(5));
  CacheInsert(cache, (Word)I(3), (Word)I(7));
  CacheInsertPermanent(cache, (Word)I(2), (Word)I(6));
  DAG table = new4(DagTypeBits(TABLE), EmptyExpseq, N("false"), cache);
  std::string head = DagText(DagOp(CacheToFunctionForm(table), 1));
  const std::string form = head + "(4,('temporary') = [3 = 7, 1 = 5],('permanent') = [2 = 6])";
  EXPECT_EQ(Print(table), form);
  EXPECT_EQ(Print(new4(DagTypeBits(TABLE), N("symmetric"), N("false"), CacheNew(2, 0))), head + "(8,symmetric)");
  // Bracketed where a table would be.
  EXPECT_EQ(Print(Bin(POWER, table, I(2))), "(" + form + ")^2");
  DAG f = Proc(Seq({N("n")}), EmptyExpseq, Seq({N("cache")}), cache, Param(1), 1);
  EXPECT_EQ(Print(new3(DagTypeBits(ASSIGN), N("f"), f)),
            "f := proc (n) option cache; n end proc; f(3) := 7; f(1) := 5; f(2) := 6");
}

TEST(Printer, DeepNestingStopsAtRecursionLimit) {
  DAG e = x();
  for (int i = 0; i < 1000000; i++) e = new2(DagTypeBits(LIST), Seq({e}));
  Sink sink;
  PrintKovra(e, AppendChar, AppendError, 0, 0, nullptr, &sink);
  EXPECT_EQ(sink.errors, "too many levels of recursion");
  EXPECT_EQ(sink.text.substr(0, 3), "[[[");
  CurrentThreadState()->ErrorKind = 0;
  EXPECT_EQ(Print(a()), "a");
}

// The mark goes where the debugger stopped, whatever statement runs now (the
// debugger's own, while it lists the stopped procedure).
TEST(Printer, MarksTheStoppedStatement) {
  DAG first = new3(DagTypeBits(ASSIGN), a(), I(1)), second = new3(DagTypeBits(ASSIGN), b(), I(2));
  DAG seq = new3(DagTypeBits(STATSEQ), first, second);
  _ThreadLocalData *state = CurrentThreadState();
  CatchFrame *frame = state->currentCatchFrame;
  ActivationRecord *saved = frame->activation;
  ActivationRecord record{};
  record.statement = first;
  frame->activation = &record;
  state->stoppedStatement = second;
  std::string marked = Print(seq, 0, kPrintMarkCurrentStatement);
  std::string plain = Print(seq);
  state->stoppedStatement = nullptr;
  std::string none = Print(seq, 0, kPrintMarkCurrentStatement);
  frame->activation = saved;
  EXPECT_EQ(marked, "a := 1; \x01" "b := 2");
  EXPECT_EQ(plain, "a := 1; b := 2");
  EXPECT_EQ(none, "a := 1; b := 2");
}

}  // namespace
