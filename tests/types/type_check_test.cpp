// The type checker at the C level: the pattern store's capacity and its
// restoration by alternatives and by the `not collecting` entry, the one DAG
// type of type names, valid type expressions, and the coefficient bounds of
// the polynomial test.
#include "../builtins/builtin_test_support.h"
#include "types/types.h"
#include "eval/execution.h"

using namespace builtin_test;

namespace {

class TypeChecker : public BuiltinTest {
 protected:
  _ThreadLocalData *state = CurrentThreadState();
  void TearDown() override { TypeCheckerWord(state) = kNotCollectingPatterns; }
  bool Check(const std::string &x, const std::string &type) { return CheckType(Parse(x), Parse(type)) != 0; }
};

// A list of n integers against the list of n pattern variables k1::integer ...
std::string Patterns(int n) {
  std::string values = "[", types = "[";
  for (int i = 1; i <= n; i++) {
    values += (i > 1 ? ", " : "") + std::to_string(i);
    types += (i > 1 ? ", k" : "k") + std::to_string(i) + "::integer";
  }
  return values + "]|" + types + "]";
}

TEST_F(TypeChecker, PatternStoreHoldsTwentyFivePairs) {
  for (int n : {24, 25}) {
    std::string both = Patterns(n);
    std::string values = both.substr(0, both.find('|')), types = both.substr(both.find('|') + 1);
    TypeCheckerWord(state) = 0;
    EXPECT_TRUE(Check(values, types)) << n;
    EXPECT_EQ(TypeCheckerWord(state), 2 * n);
    EXPECT_EQ(Print(state->typeStack[2 * n - 2]), "k" + std::to_string(n));
    EXPECT_EQ(Print(state->typeStack[2 * n - 1]), std::to_string(n));
  }
  std::string both = Patterns(26);
  TypeCheckerWord(state) = 0;
  EXPECT_EQ(Raised([&] { Check(both.substr(0, both.find('|')), both.substr(both.find('|') + 1)); }),
            "too many patterns for typematch");
}

TEST_F(TypeChecker, NothingIsRecordedWhileNotCollecting) {
  TypeCheckerWord(state) = kNotCollectingPatterns;
  EXPECT_TRUE(Check("f(1)", "f(a::integer)"));
  EXPECT_EQ(TypeCheckerWord(state), kNotCollectingPatterns);
  TypeCheckerWord(state) = 0;
  EXPECT_TRUE(CheckTypeNotCollecting(Parse("f(1)"), Parse("f(a::integer)")));
  EXPECT_EQ(TypeCheckerWord(state), 0);
}

TEST_F(TypeChecker, FailedAlternativesLeaveNoBindings) {
  struct Case {
    const char *x, *type;
    bool matched;
    int64_t words;
  } cases[] = {
      {"[1, x]", "{[a::integer, b::integer], [c::integer, d::name]}", true, 4},
      {"[1, x]", "Or([a::integer, b::integer], [c::anything, d::name])", true, 4},
      {"3", "Not(a::string)", true, 0},
      {"3", "Not(a::integer)", false, 0},
      {"3", "And(a::integer, b::posint)", true, 4},
  };
  for (const Case &c : cases) {
    TypeCheckerWord(state) = 0;
    EXPECT_EQ(Check(c.x, c.type), c.matched) << c.type;
    EXPECT_EQ(TypeCheckerWord(state), c.words) << c.type;
  }
  TypeCheckerWord(state) = 0;
  Check("[1, x]", "{[a::integer, b::integer], [c::integer, d::name]}");
  EXPECT_EQ(Print(state->typeStack[0]), "c");
}

TEST_F(TypeChecker, TypeNamesOfOneDagType) {
  struct Case {
    const char *name;
    DagTypeId type;
  } cases[] = {
      {"sfloat", FLOAT},       {"hfloat", HFLOAT},         {"fraction", RATIONAL},   {"string", STRING},
      {"indexed", TABLEREF},   {"function", FUNCTION},     {"uneval", UNEVAL},       {"list", LIST},
      {"set", SET},            {"series", SERIES},         {"rtable", RTABLE},       {"moduledefinition", MODDEF},
      {"zppoly", ZPPOLY},      {"SDMPolynom", SDPOLY},     {"foreign", FOREIGN},     {"assignment", ASSIGN},
      {"..", RANGE},           {"::", DCOLON},             {"||", CATENATE},         {"=", EQUATION},
      {"<>", INEQUAT},         {"<", LESSTHAN},            {"<=", LESSEQ},           {"and", AND},
      {"or", OR},              {"not", NOT},               {"xor", XOR},             {"implies", IMPLIES},
      {"integer", DagTypeId(0)}, {"float", DagTypeId(0)},  {"name", DagTypeId(0)},   {"+", DagTypeId(0)},
      {"nosuchtype", DagTypeId(0)}, {"range", DagTypeId(0)},
  };
  for (const Case &c : cases) EXPECT_EQ(MapTypeNameToDagType(naminstall(c.name)), c.type) << c.name;
}

TEST_F(TypeChecker, ValidTypeExpressions) {
  struct Case {
    const char *type;
    bool valid;
  } cases[] = {
      {"integer", true},           {"{integer, string}", true},      {"list(integer)", true},
      {"[integer, name]", true},   {"a::integer", true},             {"name = integer", true},
      {"integer .. integer", true}, {"name^integer", true},          {"integer[4]", true},
      {"f(integer)", true},        {"And(integer, Not(even))", true}, {"nosuchtype", false},
      {"3", false},                {"\"s\"", false},                  {"{integer, nosuchtype}", false},
      {"f(nosuchtype)", false},    {"x + 1", false},                 {"name^2", true},
      {"f(0, name)", true},        {"[1, name]", true},              {"name^nosuchtype", false},
  };
  for (const Case &c : cases) EXPECT_EQ(IsValidTypeExpr(Parse(c.type)), c.valid) << c.type;
}

TEST_F(TypeChecker, PolynomialCoefficientBounds) {
  struct Case {
    const char *x;
    bool real, any, integer;
  } cases[] = {
      {"3*x^2 + 5", true, true, true},
      {"x/2 + 1", true, true, false},
      {"2.5*x*y", true, true, false},
      {"Float(infinity)*x", false, true, false},
      {"x^(-1)", false, false, false},
      {"x^(1/2)", false, false, false},
      {"sqrt(2)*x", false, false, false},
  };
  for (const Case &c : cases) {
    DAG x = DagOp(Args(c.x), 1);
    EXPECT_EQ(TestPolynomType(kPolynomTest, x, nullptr, kRealNumericCoefficients), c.real) << c.x;
    EXPECT_EQ(TestPolynomType(kPolynomTest, x, nullptr, kAnyCoefficients), c.any) << c.x;
    EXPECT_EQ(TestIntegerPolynomType(x), c.integer) << c.x;
  }
  EXPECT_TRUE(TestPolynomType(kRatpolyTest, Parse("x^(-1) + 2"), nullptr, kRealNumericCoefficients));
}

// Objects made by hand, as instantiation will: a MODULE {exports, definition,
// locals} whose definition's first option is `object`, or object(Base).
DAG NewObject(DAG firstOption) {
  DAG e = EmptyExpseq;
  DAG options = new2(DagTypeBits(EXPSEQ), firstOption);
  DAG definition = new10(DagTypeBits(MODDEF), e, e, options, e, e, e, e, e, e);
  return new4(DagTypeBits(MODULE), e, definition, e);
}

TEST_F(TypeChecker, ObjectsAreOfTheirDefinitionsType) {
  DAG object = naminstall("object");
  DAG base = NewObject(object), other = NewObject(object);
  DAG derived = NewObject(newFUNCTION(object, new2(DagTypeBits(EXPSEQ), base)));
  DAG copy = new4(DagTypeBits(MODULE), EmptyExpseq, DagOp(base, 2), EmptyExpseq);
  EXPECT_TRUE(CheckType(copy, base));
  EXPECT_TRUE(CheckType(derived, base));
  EXPECT_FALSE(CheckType(base, derived));
  EXPECT_FALSE(CheckType(other, base));
  EXPECT_FALSE(CheckType(ImmediateInt(3), base));
  EXPECT_TRUE(CheckType(base, naminstall("object")));
  EXPECT_TRUE(IsValidTypeExpr(base));
  DAG name = naminstall("ObjectTypeName");
  assign(name, base, nullptr);
  EXPECT_TRUE(CheckType(copy, name));
  EXPECT_TRUE(IsValidTypeExpr(name));
  EXPECT_FALSE(CheckType(other, name));
}

// A list of a million integers is checked in one pass, with no node made.
TEST_F(TypeChecker, LongListsCheckWithoutAllocating) {
  const Word n = 1000000;
  DAG elements = NewExpseqOf(n);
  for (Word i = 1; i <= n; i++) DagOp(elements, i) = ImmediateInt(int64_t(i));
  DAG list = new2(DagTypeBits(LIST), elements);
  DAG type = Parse("list(integer)");
  DAG before = GetWordsAllocated();
  EXPECT_TRUE(CheckType(list, type));
  EXPECT_EQ(Print(GetWordsAllocated()), Print(before));
  DagOp(elements, n) = naminstall("x");
  EXPECT_FALSE(CheckType(list, type));
}

}  // namespace
