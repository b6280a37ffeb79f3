// The grammar: every statement and expression form with its raw DAG, the
// operator precedences, the four shift resolutions, the checks of the actions
// and the syntax errors with their texts and positions, the parser stacks and
// their limit, nested parses and the position lists of definitions.
#include <gtest/gtest.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "lexer_test_support.h"
#include "parse/parse.h"
#include "raw_dag_dump.h"

using namespace lexer_test;
using raw_dag_dump::Dump;

namespace {

class Grammar : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(CurrentParseData(), nullptr); }
  // One statement; flags 5 (fresh slots, no locations) unless given.
  DAG Parse(const std::string &text, int flags = kParseResetSlots | kParseNoLocations) {
    source = StringSource{};
    source.text = text;
    source.onLabel = labels;
    MakeRecord(&record);
    terminator = -1;
    return ParseKovra(&record, flags, &terminator, &source);
  }
  std::string D(const std::string &text) {
    DAG x = Parse(text);
    if (x == nullptr) return "<failed: " + (source.errors.empty() ? std::string("end of input") : source.errors[0]) + ">";
    return Dump(x);
  }
  // The one message a failing statement reports.
  std::string Error(const std::string &text) {
    DAG x = Parse(text);
    EXPECT_EQ(x, nullptr) << text;
    EXPECT_EQ(source.errors.size(), 1u) << text;
    return source.errors.empty() ? "" : source.errors[0];
  }
  ParseData record;
  StringSource source;
  int64_t terminator = -1;
  DAG (*labels)(StringSource *, int64_t) = nullptr;
};

struct Case {
  const char *text;
  const char *dump;
};


#define EXPECT_CASES(...) \
  for (const Case &c : std::vector<Case>{__VA_ARGS__}) EXPECT_EQ(D(c.text), c.dump) << c.text

// ---------------------------------------------------------------------------
// Statements
// ---------------------------------------------------------------------------

TEST_F(Grammar, EmptyStatementsAndTheTerminatorFlag) {
  EXPECT_EQ(Parse(";"), EmptyExpseq);
  EXPECT_EQ(terminator, 1);
  EXPECT_EQ(Parse(":"), EmptyExpseq);
  EXPECT_EQ(terminator, 0);
  EXPECT_EQ(D("x := 1:"), "ASSIGN(x, 1)");
  EXPECT_EQ(terminator, 0);
}

TEST_F(Grammar, EndOfInputWhereAStatementWouldBegin) {
  EXPECT_EQ(D(""), "CONTROL(1)");
  EXPECT_EQ(D("  # a comment\n (* and another *) "), "CONTROL(1)");
  EXPECT_EQ(source.endOfInput, 0);
  EXPECT_TRUE(source.errors.empty());
}

TEST_F(Grammar, QuitWordsEndTheStatementWithoutATerminator) {
  for (const char *text : {"quit", "done", "stop"}) {
    terminator = 7;
    EXPECT_EQ(D(text), "STOP()") << text;
  }
  // Nothing after the word is asked for as a token: the one character the
  // lexer read beyond it is given back.
  EXPECT_EQ(D("quit x"), "STOP()");
  EXPECT_EQ(source.pos, 4u);
  EXPECT_TRUE(source.errors.empty());
}

TEST_F(Grammar, StatementForms) {
  EXPECT_CASES(
      {"a, b := 1, 2;", "ASSIGN(EXPSEQ(a, b), EXPSEQ(1, 2))"},
      {"x := for i to 3 do i od;", "ASSIGN(x, FOR(i, 1, 1, 3, true, i, false))"},
      {"x := (for i to 3 do i od);", "ASSIGN(x, FOR(i, 1, 1, 3, true, i, false))"},
      {"x ,= for i to 2 do i od;", "FUNCTION(`,=`, EXPSEQ(x, FOR(i, 1, 1, 2, true, i, false)))"},
      {"f(x);", "FUNCTION(f, EXPSEQ(x))"},
      {"read \"file\";", "READ(\"file\")"},
      {"save a, b, \"f\";", "SAVE(EXPSEQ(a, b, \"f\"))"},
      {"error \"s\", x;", "ERROR(EXPSEQ(\"s\", x))"},
      {"error;", "ERROR(E)"},
      {"error x;", "ERROR(x)"},
      {"return 5;", "RETURN(5)"},
      {"return;", "RETURN(E)"},
      {"return a, b;", "RETURN(EXPSEQ(a, b))"},
      {"return do od;", "RETURN(FOR(E, 1, 1, E, true, E, false))"},
      {"break;", "BREAK()"},
      {"next;", "NEXT()"},
      {"break outer;", "BREAK(outer)"},
      {"next 2;", "NEXT(2)"},
      {"break outer if x > 1;", "IF(LESSTHAN(1, x), BREAK(outer))"},
      {"next if c;", "IF(c, NEXT())"},
      {"local a, b := 2;", "FUNCTION(_local, EXPSEQ(a, ASSIGN(b, 2)))"},
      {"local x::integer := 5, y::t;",
       "FUNCTION(_local, EXPSEQ(ASSIGN(DCOLON(x, integer), 5), DCOLON(y, t)))"},
      {"local (p, q::t) := f();", "FUNCTION(_local, EXPSEQ(ASSIGN(EXPSEQ(p, DCOLON(q, t)), FUNCTION(f, E))))"},
      {"local g := x -> x;", "FUNCTION(_local, EXPSEQ(ASSIGN(g, PROC(EXPSEQ(x), LIST(E), _, E, x, E, E, E, BINARY(1), E))))"},
      {"export e;", "FUNCTION(_export, EXPSEQ(e))"},
      {"global g, h := 1;", "FUNCTION(_global, EXPSEQ(g, ASSIGN(h, 1)))"});
}

TEST_F(Grammar, TheSixteenOperatorAssignments) {
  const char *ops[] = {"+=", "-=", "*=", ".=", "/=", "mod=", "^=", ",=", "||=", "and=", "or=", "xor=",
                       "implies=", "union=", "intersect=", "minus="};
  for (const char *op : ops) {
    std::string name = std::string("`") + op + "`";
    EXPECT_EQ(D(std::string("x ") + op + " 2;"), "FUNCTION(" + name + ", EXPSEQ(x, 2))") << op;
    EXPECT_EQ(D(std::string("f((x ") + op + " 2));"), "FUNCTION(f, EXPSEQ(FUNCTION(" + name + ", EXPSEQ(x, 2))))")
        << op;
  }
}

TEST_F(Grammar, Loops) {
  EXPECT_CASES(
      {"for i to 3 do f(i) od;", "FOR(i, 1, 1, 3, true, FUNCTION(f, EXPSEQ(i)), false)"},
      {"for i from 2 by 2 to 9 while i <> 5 do od;", "FOR(i, 2, 2, 9, INEQUAT(i, 5), E, false)"},
      {"for i while p by -1 from 3 do od;", "FOR(i, 3, SUM(1, -1), E, p, E, false)"},
      {"do x := x+1 until x > 5;", "FOR(E, 1, 1, E, true, ASSIGN(x, SUM(x, 1, 1, 1)), LESSTHAN(5, x))"},
      {"to 3 do a; b end do;", "FOR(E, 1, 1, 3, true, STATSEQ(a, b), false)"},
      {"while x do y end;", "FOR(E, 1, 1, E, x, y, false)"},
      {"for k, v in T do od;", "FOR(EXPSEQ(k, v), T, true, E, false)"},
      {"for x in L while x > 0 do g(x) end do;", "FOR(x, L, LESSTHAN(0, x), FUNCTION(g, EXPSEQ(x)), false)"},
      {"for x in L do a until b;", "FOR(x, L, true, a, b)"},
      {"in T do od;", "FOR(E, T, true, E, false)"},
      {"for local i::integer to 3 do od;", "FOR(FUNCTION(_local, EXPSEQ(DCOLON(i, integer))), 1, 1, 3, true, E, false)"},
      {"for local a, b::t in T do od;", "FOR(FUNCTION(_local, EXPSEQ(a, DCOLON(b, t))), T, true, E, false)"},
      {"for i::integer in S do end;", "FOR(DCOLON(i, integer), S, true, E, false)"},
      {"for x[1] to 2 do od;", "FOR(TABLEREF(x, EXPSEQ(1)), 1, 1, 2, true, E, false)"});
}

TEST_F(Grammar, RepeatedLoopClauses) {
  EXPECT_EQ(Error("for i from 2 by 2 from 3 to 9 do od;"), "repeated from part");
  EXPECT_EQ(Error("for i by 1 by 2 do od;"), "repeated by part");
  EXPECT_EQ(Error("for i to 1 to 2 do od;"), "repeated to part");
  EXPECT_EQ(Error("while a while b do od;"), "repeated while part");
}

TEST_F(Grammar, IfTryAndUse) {
  EXPECT_CASES(
      {"if a then b elif c then d else e fi;", "IF(a, b, c, d, e)"},
      {"if a then b end;", "IF(a, b)"},
      {"if a then b; c end if;", "IF(a, STATSEQ(b, c))"},
      {"if a then else fi;", "IF(a, E, E)"},
      {"x := if a then 1 else 2 fi;", "ASSIGN(x, IF(a, 1, 2))"},
      {"try f() catch \"s1\", \"s2\": g() catch: h() finally k() end;",
       "TRY(FUNCTION(f, E), EXPSEQ(\"s1\", \"s2\"), FUNCTION(g, E), E, FUNCTION(h, E), FUNCTION(k, E))"},
      {"try f() finally k() end try;", "TRY(FUNCTION(f, E), FUNCTION(k, E))"},
      {"try f() end;", "TRY(FUNCTION(f, E))"},
      {"try a catch \"e\": b end;", "TRY(a, EXPSEQ(\"e\"), b)"},
      {"y := try a catch: b end;", "ASSIGN(y, TRY(a, E, b))"},
      {"use m[x] in f(x) end use;", "USE(EXPSEQ(MEMBER(m, x)), FUNCTION(f, EXPSEQ(x)))"},
      {"use a = b .. c, m, n[p:-q] in d end;",
       "USE(EXPSEQ(EQUATION(a, RANGE(b, c)), m, MEMBER(n, MEMBER(p, q))), d)"});
  EXPECT_EQ(Error("use m[1] in 0 end;"), "invalid member name specification in use statement");
  EXPECT_EQ(Error("use m[a, b] in 0 end;"), "invalid member name specification in use statement");
}

TEST_F(Grammar, Bodies) {
  EXPECT_CASES(
      {"proc() a;;b end;", "PROC(E, LIST(E), _, E, STATSEQ(a, b), E, E, E, BINARY(0), E)"},
      {"proc() ; end;", "PROC(E, LIST(E), _, E, E, E, E, E, BINARY(0), E)"},
      {"proc() ;; a end;", "PROC(E, LIST(E), _, E, a, E, E, E, BINARY(0), E)"},
      {"proc() quit end;", "PROC(E, LIST(E), _, E, STOP(), E, E, E, BINARY(0), E)"},
      {"proc() a; local b; done; end;",
       "PROC(E, LIST(E), _, E, STATSEQ(a, FUNCTION(_local, EXPSEQ(b)), STOP()), E, E, E, BINARY(0), E)"});
  // The first statement of a body is no declaration.
  EXPECT_EQ(Error("proc() local x := 1 end;"), "reserved word `end` unexpected");
}

// ---------------------------------------------------------------------------
// Operator expressions
// ---------------------------------------------------------------------------

TEST_F(Grammar, SumsProductsAndPowers) {
  EXPECT_CASES(
      {"a-b-c;", "SUM(a, 1, b, -1, c, -1)"},
      {"a*b/c;", "PROD(a, 1, b, 1, c, -1)"},
      {"x^2*y^3;", "PROD(x, 2, y, 3)"},
      {"2*x^2;", "PROD(2, 1, PROD(x, 2), 1)"},
      {"a/x^2;", "PROD(a, 1, PROD(x, 2), -1)"},
      {"a*b*x^n;", "PROD(a, 1, b, 1, POWER(x, n), 1)"},
      {"x^n;", "POWER(x, n)"},
      {"x^(2);", "PROD(x, 2)"},
      {"x^(-2);", "POWER(x, SUM(2, -1))"},
      {"x^2.5;", "POWER(x, FUNCTION(Float, EXPSEQ(25, -1)))"},
      {"x^123456789012345678901234567890;", "PROD(x, 123456789012345678901234567890)"},
      {"x**3;", "PROD(x, 3)"},
      {"-2^2;", "SUM(PROD(2, 2), -1)"},
      {"-a*b;", "SUM(PROD(a, 1, b, 1), -1)"},
      {"-a+b;", "SUM(a, -1, b, 1)"},
      {"+a;", "a"},
      {"(a+b)+c;", "SUM(a, 1, b, 1, c, 1)"},
      {"(a*b)*c;", "PROD(a, 1, b, 1, c, 1)"},
      {"a+(b+c);", "SUM(a, 1, SUM(b, 1, c, 1), 1)"},
      {"A^+;", "POWER(A, `%T`)"},
      {"A^*;", "POWER(A, `%H`)"},
      {"a @@ b;", "FUNCTION(`@@`, EXPSEQ(a, b))"},
      {"a %^ b;", "FUNCTION(`%^`, EXPSEQ(a, b))"},
      {"n!;", "FUNCTION(factorial, EXPSEQ(n))"},
      {"n!!;", "FUNCTION(factorial, EXPSEQ(FUNCTION(factorial, EXPSEQ(n))))"},
      {"x^n!;", "POWER(x, FUNCTION(factorial, EXPSEQ(n)))"});
}

TEST_F(Grammar, DotProducts) {
  EXPECT_CASES(
      {"a.b.c;", "FUNCTION(`.`, EXPSEQ(a, b, c))"},
      {"(a.b).c;", "FUNCTION(`.`, EXPSEQ(a, b, c))"},
      {"a . b;", "FUNCTION(`.`, EXPSEQ(a, b))"},
      {"a .(b);", "FUNCTION(`.`, EXPSEQ(a, b))"},
      {"a.(b);", "FUNCTION(`.`, EXPSEQ(a, b))"},
      {"2 .x;", "FUNCTION(`.`, EXPSEQ(2, x))"},
      {"`.`() . x;", "FUNCTION(`.`, EXPSEQ(x))"},
      {"a*b.c;", "FUNCTION(`.`, EXPSEQ(PROD(a, 1, b, 1), c))"});
  // The empty argument sequence of `.`() is the shared one: it is copied.
  EXPECT_EQ(DagLength(EmptyExpseq), 1u);
}

TEST_F(Grammar, RelationsLogicAndRanges) {
  EXPECT_CASES(
      {"a>b;", "LESSTHAN(b, a)"},
      {"a>=b;", "LESSEQ(b, a)"},
      {"a<b;", "LESSTHAN(a, b)"},
      {"a<=b;", "LESSEQ(a, b)"},
      {"a=b;", "EQUATION(a, b)"},
      {"a<>b;", "INEQUAT(a, b)"},
      {"a = not b;", "EQUATION(a, NOT(b))"},
      {"a <> not b;", "INEQUAT(a, NOT(b))"},
      {"x in S;", "FUNCTION(in, EXPSEQ(x, S))"},
      {"a subset b;", "FUNCTION(subset, EXPSEQ(a, b))"},
      {"a implies b;", "IMPLIES(a, b)"},
      {"a xor b or c and d;", "XOR(a, OR(b, AND(c, d)))"},
      {"a or b or c;", "OR(OR(a, b), c)"},
      {"not not a;", "NOT(NOT(a))"},
      {"not a = b;", "NOT(EQUATION(a, b))"},
      {"a and not b;", "AND(a, NOT(b))"},
      {"a $ b;", "FUNCTION(`$`, EXPSEQ(a, b))"},
      {"$ b;", "FUNCTION(`$`, EXPSEQ(b))"},
      {"f(i) $ i = 1..3;", "FUNCTION(`$`, EXPSEQ(FUNCTION(f, EXPSEQ(i)), EQUATION(i, RANGE(1, 3))))"},
      {"a..b;", "RANGE(a, b)"},
      {"..b;", "RANGE(E, b)"},
      {".. ;", "RANGE(E, E)"},
      {"[a..];", "LIST(EXPSEQ(RANGE(a, E)))"},
      {"x = a..b;", "EQUATION(x, RANGE(a, b))"},
      {"a+1 .. b-1;", "RANGE(SUM(a, 1, 1, 1), SUM(b, 1, 1, -1))"});
}

TEST_F(Grammar, SequencesAndAssuming) {
  EXPECT_CASES(
      {"a, b, c;", "EXPSEQ(a, b, c)"},
      {"(a, b), c;", "EXPSEQ(a, b, c)"},
      {"(), c;", "EXPSEQ(c)"},
      {"a, (b, c);", "EXPSEQ(a, EXPSEQ(b, c))"},
      {"a, b assuming c;", "FUNCTION(assuming, EXPSEQ(LIST(EXPSEQ(EXPSEQ(a, b))), LIST(EXPSEQ(c))))"},
      {"a %assuming c, d;", "FUNCTION(`%assuming`, EXPSEQ(LIST(EXPSEQ(a)), LIST(EXPSEQ(EXPSEQ(c, d)))))"},
      {"a assuming b assuming c;",
       "FUNCTION(assuming, EXPSEQ(LIST(EXPSEQ(FUNCTION(assuming, EXPSEQ(LIST(EXPSEQ(a)), LIST(EXPSEQ(b)))))), "
       "LIST(EXPSEQ(c))))"},
      {"if x assuming y then 1 fi;",
       "IF(FUNCTION(assuming, EXPSEQ(LIST(EXPSEQ(x)), LIST(EXPSEQ(y)))), 1)"});
}

TEST_F(Grammar, AdditiveAndNeutralOperators) {
  EXPECT_CASES(
      {"a mod b + c;", "SUM(FUNCTION(mod, EXPSEQ(a, b)), 1, c, 1)"},
      {"a + b mod c;", "FUNCTION(mod, EXPSEQ(SUM(a, 1, b, 1), c))"},
      {"a - b mod c + d;", "SUM(FUNCTION(mod, EXPSEQ(SUM(a, 1, b, -1), c)), 1, d, 1)"},
      {"a union b minus c;", "FUNCTION(minus, EXPSEQ(FUNCTION(union, EXPSEQ(a, b)), c))"},
      {"a intersect b;", "FUNCTION(intersect, EXPSEQ(a, b))"},
      {"a %+ b;", "FUNCTION(`%+`, EXPSEQ(a, b))"},
      {"a %- b;", "FUNCTION(`%-`, EXPSEQ(a, b))"},
      {"a %* b;", "FUNCTION(`%*`, EXPSEQ(a, b))"},
      {"a %/ b;", "FUNCTION(`%/`, EXPSEQ(a, b))"},
      {"a @ b;", "FUNCTION(`@`, EXPSEQ(a, b))"},
      {"a &* b;", "FUNCTION(`&*`, EXPSEQ(a, b))"},
      {"&* b;", "FUNCTION(`&*`, EXPSEQ(b))"},
      {"a &+ b &+ c;", "FUNCTION(`&+`, EXPSEQ(FUNCTION(`&+`, EXPSEQ(a, b)), c))"},
      {"&+ b;", "FUNCTION(`&+`, EXPSEQ(b))"},
      {"&+ (x, y);", "FUNCTION(`&+`, EXPSEQ(x, y))"},
      {"&f &g x;", "FUNCTION(`&f`, EXPSEQ(FUNCTION(`&g`, EXPSEQ(x))))"},
      {"a &&x b &&x c;", "FUNCTION(`&&x`, EXPSEQ(a, FUNCTION(`&&x`, EXPSEQ(b, c))))"},
      {"&&x b;", "FUNCTION(`&&x`, EXPSEQ(b))"},
      {"a &+ b * c;", "PROD(FUNCTION(`&+`, EXPSEQ(a, b)), 1, c, 1)"},
      {"a::b*c;", "PROD(DCOLON(a, b), 1, c, 1)"},
      {"a::b;", "DCOLON(a, b)"});
  EXPECT_EQ(Error("a::b::c;"), "ambiguous use of `::`, please use parentheses");
}

TEST_F(Grammar, ElementwiseOperators) {
  auto ew = [](const std::string &op, const std::string &a, const std::string &b) {
    return "FUNCTION(TABLEREF(`~`, EXPSEQ(" + op + ")), EXPSEQ(" + a + ", ` $`, " + b + "))";
  };
  EXPECT_EQ(D("a +~ b;"), ew("`+`", "a", "b"));
  EXPECT_EQ(D("a -~ b;"), ew("`-`", "a", "b"));
  EXPECT_EQ(D("a *~ b;"), ew("`*`", "a", "b"));
  EXPECT_EQ(D("a /~ b;"), ew("`/`", "a", "b"));
  EXPECT_EQ(D("a ^~ b;"), ew("`^`", "a", "b"));
  EXPECT_EQ(D("a .~ b;"), ew("`.`", "a", "b"));
  EXPECT_EQ(D("a >=~ b;"), ew("`<=`", "b", "a"));
  EXPECT_EQ(D("a >~ b;"), ew("`<`", "b", "a"));
  EXPECT_EQ(D("a <~ b;"), ew("`<`", "a", "b"));
  EXPECT_EQ(D("a =~ b;"), ew("`=`", "a", "b"));
  EXPECT_EQ(D("a <>~ b;"), ew("`<>`", "a", "b"));
  EXPECT_EQ(D("a in~ b;"), ew("in", "a", "b"));
  EXPECT_EQ(D("a and~ b;"), ew("and", "a", "b"));
  EXPECT_EQ(D("a or~ b;"), ew("or", "a", "b"));
  EXPECT_EQ(D("a xor~ b;"), ew("xor", "a", "b"));
  EXPECT_EQ(D("a implies~ b;"), ew("implies", "a", "b"));
  EXPECT_EQ(D("a mod~ b;"), ew("mod", "a", "b"));
  EXPECT_EQ(D("a union~ b;"), ew("union", "a", "b"));
  EXPECT_EQ(D("a subset~ b;"), ew("subset", "a", "b"));
  EXPECT_EQ(D("a @@~ b;"), ew("`@@`", "a", "b"));
  EXPECT_EQ(D("a %*~ b;"), ew("`%*`", "a", "b"));
  EXPECT_EQ(D("a &x~ b;"), ew("`&x`", "a", "b"));
  // "~" is an operator character: written at once after "&+" it joins the name.
  EXPECT_EQ(D("a &+~ b;"), "FUNCTION(`&+~`, EXPSEQ(a, b))");
  EXPECT_EQ(D("a &+ ~ b;"), ew("`&+`", "a", "b"));
  EXPECT_EQ(D("a ::~ b;"), ew("`::`", "a", "b"));
  EXPECT_EQ(D("a ||~ b;"), ew("`||`", "a", "b"));
  EXPECT_EQ(D("a $~ b;"), ew("`$`", "a", "b"));
  EXPECT_EQ(D("-~ a;"), ew("`-`", "a", "E"));
  EXPECT_EQ(D("not~ a;"), ew("not", "a", "E"));
  EXPECT_EQ(D("$~ a;"), ew("`$`", "a", "E"));
  EXPECT_EQ(D("&x~ a;"), ew("`&x`", "a", "E"));
  EXPECT_EQ(D("a!~;"), ew("factorial", "a", "E"));
}

TEST_F(Grammar, PrecedenceErrors) {
  for (const char *text : {"a*-b;", "- -a;", "a<b<c;", "a mod b mod c;", "a implies b implies c;",
                           "a = b = c;", "a..b..c;", "a++--;"}) {
    DAG x = Parse(text);
    EXPECT_EQ(x, nullptr) << text;
    EXPECT_EQ(source.errors.size(), 1u) << text;
  }
}

TEST_F(Grammar, PowerChainMessages) {
  struct {
    const char *text, *message;
  } cases[] = {
      {"a@@b@@c;", "ambiguous use of `@@`, please use parentheses"},
      {"a@@b%^c;", "ambiguous use of `@@` and `%^`, please use parentheses"},
      {"a@@b^c;", "ambiguous use of `@@` and `^`, please use parentheses"},
      {"a%^b@@c;", "ambiguous use of `%^` and `@@`, please use parentheses"},
      {"a%^b%^c;", "ambiguous use of `%^`, please use parentheses"},
      {"a%^b^c;", "ambiguous use of `%^` and `^`, please use parentheses"},
      {"a^b@@c;", "ambiguous use of `^` and `@@`, please use parentheses"},
      {"a^b%^c;", "ambiguous use of `^` and `%^`, please use parentheses"},
      {"a^b^c;", "ambiguous use of `^`, please use parentheses"},
  };
  for (const auto &c : cases) EXPECT_EQ(Error(c.text), c.message) << c.text;
  // Reported when the second operator is read, before its operand.
  EXPECT_EQ(Error("a^b^"), "ambiguous use of `^`, please use parentheses");
  EXPECT_EQ(source.endOfInput, 0);
}

// ---------------------------------------------------------------------------
// Tight operators, numbers, names, calls and brackets
// ---------------------------------------------------------------------------

TEST_F(Grammar, DecimalNumbers) {
  EXPECT_CASES(
      {"1.25;", "FUNCTION(Float, EXPSEQ(125, -2))"},
      {"1.05;", "FUNCTION(Float, EXPSEQ(105, -2))"},
      {".5;", "FUNCTION(Float, EXPSEQ(5, -1))"},
      {"x := .05;", "ASSIGN(x, FUNCTION(Float, EXPSEQ(5, -2)))"},
      {"5.;", "FUNCTION(Float, EXPSEQ(5, 0))"},
      {"0.5;", "FUNCTION(Float, EXPSEQ(5, -1))"},
      {"1.25e3;", "FUNCTION(Float, EXPSEQ(125, 1))"},
      {".25e3;", "FUNCTION(Float, EXPSEQ(25, 1))"},
      {"5e3;", "FUNCTION(Float, EXPSEQ(5, 3))"},
      {"1.e3;", "FUNCTION(Float, EXPSEQ(1, 3))"},
      {"2E-4;", "FUNCTION(Float, EXPSEQ(2, -4))"},
      {"007;", "7"},
      {"1.5+2.25;", "SUM(FUNCTION(Float, EXPSEQ(15, -1)), 1, FUNCTION(Float, EXPSEQ(225, -2)), 1)"},
      {"123456789012345678901234567890;", "123456789012345678901234567890"},
      {"12345678901234567890.5;", "FUNCTION(Float, EXPSEQ(123456789012345678905, -1))"},
      {"1.5*2;", "PROD(FUNCTION(Float, EXPSEQ(15, -1)), 1, 2, 1)"});
}

TEST_F(Grammar, BracketsAndQuotes) {
  EXPECT_CASES(
      {"(x);", "x"},
      {"(a, b);", "EXPSEQ(a, b)"},
      {"();", "E"},
      {"(for i to 2 do od);", "EXPSEQ(FOR(i, 1, 1, 2, true, E, false))"},
      {"[];", "LIST(E)"},
      {"[x];", "LIST(EXPSEQ(x))"},
      {"{a, b};", "SET(EXPSEQ(a, b))"},
      {"[for i to 2 do od];", "LIST(EXPSEQ(FOR(i, 1, 1, 2, true, E, false)))"},
      {"'x+1';", "UNEVAL(SUM(x, 1, 1, 1))"},
      {"'a, b';", "UNEVAL(EXPSEQ(a, b))"},
      {"(x := 1);", "ASSIGN(x, 1)"},
      {"(local x := 2);", "FUNCTION(_local, EXPSEQ(ASSIGN(x, 2)))"},
      {"(local x::t);", "FUNCTION(_local, EXPSEQ(DCOLON(x, t)))"});
}

TEST_F(Grammar, NamesCallsAndConcatenation) {
  EXPECT_CASES(
      {"x[1][2];", "TABLEREF(TABLEREF(x, EXPSEQ(1)), EXPSEQ(2))"},
      {"x[];", "TABLEREF(x, E)"},
      {"m:-f(x);", "FUNCTION(MEMBER(m, f), EXPSEQ(x))"},
      {"m:-n:-f;", "MEMBER(MEMBER(m, n), f)"},
      {":-f;", "MEMBER(E, f)"},
      {"f~(x);", "FUNCTION(TABLEREF(`~`, EXPSEQ(f)), EXPSEQ(x))"},
      {"x~;", "TABLEREF(`~`, EXPSEQ(x))"},
      {"f(x)(y);", "FUNCTION(FUNCTION(f, EXPSEQ(x)), EXPSEQ(y))"},
      {"f(a, b);", "FUNCTION(f, EXPSEQ(a, b))"},
      {"f(for i to 2 do od);", "FUNCTION(f, EXPSEQ(FOR(i, 1, 1, 2, true, E, false)))"},
      {"a||b||c;", "CATENATE(CATENATE(a, b), c)"},
      {"a||1;", "CATENATE(a, 1)"},
      {"a||\"s\";", "CATENATE(a, \"s\")"},
      {"a||(1, 2);", "CATENATE(a, EXPSEQ(1, 2))"},
      {"\"s\"||x;", "CATENATE(\"s\", x)"},
      {"\"s\"||(1..3);", "CATENATE(\"s\", EXPSEQ(RANGE(1, 3)))"},
      {"a||~(1, 2);", "FUNCTION(TABLEREF(`~`, EXPSEQ(`||`)), EXPSEQ(a, ` $`, EXPSEQ(1, 2)))"},
      {"a||~1;", "FUNCTION(TABLEREF(`~`, EXPSEQ(`||`)), EXPSEQ(a, ` $`, 1))"},
      {"x++;", "FUNCTION(`++`, EXPSEQ(x))"},
      {"x--;", "FUNCTION(`--`, EXPSEQ(x))"},
      {"++x;", "FUNCTION(`+=`, EXPSEQ(x))"},
      {"--x[1];", "FUNCTION(`-=`, EXPSEQ(TABLEREF(x, EXPSEQ(1))))"},
      {"`my name`;", "`my name`"},
      {"\"a\" \"b\";", "\"ab\""});
}

TEST_F(Grammar, AngleBracketConstructor) {
  EXPECT_CASES(
      {"<1|2>;", "FUNCTION(`<|>`, EXPSEQ(1, 2))"},
      {"<1;2>;", "FUNCTION(`<,>`, EXPSEQ(FUNCTION(`<|>`, EXPSEQ(1)), FUNCTION(`<|>`, EXPSEQ(2))))"},
      {"<a, b; c, d>;",
       "FUNCTION(`<,>`, EXPSEQ(FUNCTION(`<|>`, EXPSEQ(a, b)), FUNCTION(`<|>`, EXPSEQ(c, d))))"},
      {"<a; b; c>;", "FUNCTION(`<,>`, EXPSEQ(FUNCTION(`<|>`, EXPSEQ(a)), FUNCTION(`<|>`, EXPSEQ(b)), c))"},
      {"<a>;", "FUNCTION(`<,>`, EXPSEQ(EXPSEQ(a)))"},
      {"<a, b>;", "FUNCTION(`<,>`, EXPSEQ(a, b))"},
      {"<a, b | c>;", "FUNCTION(`<|>`, EXPSEQ(FUNCTION(`<,>`, EXPSEQ(a, b)), c))"},
      {"<a | b, c>;", "FUNCTION(`<|>`, EXPSEQ(a, FUNCTION(`<,>`, EXPSEQ(b, c))))"},
      {"<a >= b, c>;", "FUNCTION(`<,>`, EXPSEQ(LESSEQ(b, a), c))"},
      {"<(a > b)>;", "FUNCTION(`<,>`, EXPSEQ(EXPSEQ(LESSTHAN(b, a))))"},
      {"<x -> x, 2>;", "FUNCTION(`<,>`, EXPSEQ(PROC(EXPSEQ(x), LIST(E), _, E, x, E, E, E, BINARY(1), E), 2))"},
      // A call of an integer is no piece of the constructor.
      {"<a, 44(b)>;", "FUNCTION(`<,>`, EXPSEQ(a, FUNCTION(44, EXPSEQ(b))))"},
      {"<a | 44(b), c>;",
       "FUNCTION(`<|>`, EXPSEQ(a, FUNCTION(`<,>`, EXPSEQ(FUNCTION(44, EXPSEQ(b)), c))))"},
      {"<a | 59(b); c>;", "<failed: cannot use `|` and `;` together in `<>` Matrix constructor>"});
  EXPECT_EQ(Error("<1|2;3>;"), "cannot use `|` and `;` together in `<>` Matrix constructor");
  EXPECT_EQ(Error("<1;2|3>;"), "cannot use `|` and `;` together in `<>` Matrix constructor");
  // Relations in angle elements: `<` and `>` are the brackets.
  EXPECT_EQ(Parse("<a < b>;"), nullptr);
}

// Label values are shared, simplified nodes: one of each for the whole test.
DAG LabelValues(StringSource *, int64_t n) {
  static DAG sum = nullptr, prod = nullptr;
  if (sum == nullptr) {
    sum = new5(DagTypeBits(SUM), naminstall("a"), ImmediateInt(1), naminstall("b"), ImmediateInt(1));
    sum[0] |= kSimplifiedBit;
    prod = new3(DagTypeBits(PROD), naminstall("y"), ImmediateInt(3));
    prod[0] |= kSimplifiedBit;
  }
  if (n == 3) {
    static DAG half = nullptr;
    if (half == nullptr) {
      half = new3(DagTypeBits(RATIONAL), ImmediateInt(1), ImmediateInt(2));
      half[0] |= kSimplifiedBit;
    }
    return half;
  }
  return n == 1 ? sum : n == 2 ? prod : nullptr;
}

TEST_F(Grammar, LabelsAndSimplifiedOperands) {
  labels = LabelValues;
  DAG sum = LabelValues(nullptr, 1), prod = LabelValues(nullptr, 2);
  DAG x = Parse("%1 + c;");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(Dump(x), "SUM(a, 1, b, 1, c, 1)");
  EXPECT_NE(x, sum);
  EXPECT_FALSE(IsSimplified(x));
  // A label's value is extended as a copy, never in place, and never given back.
  EXPECT_EQ(Dump(sum), "SUM(a, 1, b, 1)");
  EXPECT_EQ(D("x^2*%2;"), "PROD(x, 2, y, 3)");
  EXPECT_EQ(Dump(prod), "PROD(y, 3)");
  EXPECT_EQ(D("(%1)+d;"), "SUM(a, 1, b, 1, d, 1)");
  EXPECT_EQ(Dump(sum), "SUM(a, 1, b, 1)");
  EXPECT_EQ(D("%2*z;"), "PROD(y, 3, z, 1)");
  EXPECT_EQ(Dump(prod), "PROD(y, 3)");
  // A rational exponent makes a product pair, as an integer does.
  EXPECT_EQ(D("x^%3;"), "PROD(x, RATIONAL(1, 2))");
  EXPECT_EQ(Error("%4;"), "undefined label");
  labels = nullptr;
  EXPECT_EQ(Error("%1;"), "undefined label");
}

// ---------------------------------------------------------------------------
// Procedures, arrow procedures and modules
// ---------------------------------------------------------------------------

TEST_F(Grammar, ArrowProcedures) {
  EXPECT_CASES(
      {"x -> x^2;", "PROC(EXPSEQ(x), LIST(E), _, E, PROD(x, 2), E, E, E, BINARY(1), E)"},
      {"(x::integer, y) -> x;",
       "PROC(EXPSEQ(DCOLON(x, integer), y), LIST(E), _, E, x, E, E, E, BINARY(2), E)"},
      {"() -> 1;", "PROC(E, LIST(E), _, E, 1, E, E, E, BINARY(0), E)"},
      {"x -> local t; t;", "PROC(EXPSEQ(x), LIST(EXPSEQ(t)), _, E, t, E, E, E, BINARY(1), E)"},
      {"x -> local t; local u := 1; t;",
       "PROC(EXPSEQ(x), LIST(EXPSEQ(t, ASSIGN(u, 1))), _, E, t, E, E, E, BINARY(1), E)"},
      {"x -> y -> x + y;",
       "PROC(EXPSEQ(x), LIST(E), _, E, PROC(EXPSEQ(y), LIST(E), _, E, SUM(x, 1, y, 1), E, E, E, BINARY(1), E), "
       "E, E, E, BINARY(1), E)"},
      {"x -> (x, 1);", "PROC(EXPSEQ(x), LIST(E), _, E, EXPSEQ(x, 1), E, E, E, BINARY(1), E)"},
      {"x -> for i to x do od;",
       "PROC(EXPSEQ(x), LIST(E), _, E, FOR(i, 1, 1, x, true, E, false), E, E, E, BINARY(1), E)"},
      {"f := x -> x, 1;", "ASSIGN(f, EXPSEQ(PROC(EXPSEQ(x), LIST(E), _, E, x, E, E, E, BINARY(1), E), 1))"});
  DAG proc = Parse("x -> x;");
  ASSERT_TRUE(IsType(proc, PROC));
  EXPECT_TRUE(IsType(DagOp(proc, 3), EXPSEQ));
  EXPECT_EQ(Error("(x+1) -> x;"),
            "invalid parameter; functional operators require their parameters to be of type symbol or "
            "(symbol::type)");
  EXPECT_EQ(Error("f(x) -> x;"),
            "invalid parameter; functional operators require their parameters to be of type symbol or "
            "(symbol::type)");
}

TEST_F(Grammar, Procedures) {
  EXPECT_CASES(
      {"proc(x, y) x+y end;", "PROC(EXPSEQ(x, y), LIST(E), _, E, SUM(x, 1, y, 1), E, E, E, BINARY(2), E)"},
      {"proc(x::integer := 1, {k := 2}) end proc;",
       "PROC(EXPSEQ(ASSIGN(DCOLON(x, integer), 1), SET(EXPSEQ(ASSIGN(k, 2)))), LIST(E), _, E, E, E, E, E, "
       "BINARY(1), E)"},
      {"proc({[k, kk] := 0}) end;",
       "PROC(EXPSEQ(SET(EXPSEQ(ASSIGN(LIST(EXPSEQ(k, kk)), 0)))), LIST(E), _, E, E, E, E, E, BINARY(0), E)"},
      {"proc({k::t := 1, j::~list := 2}, {}) end;",
       "PROC(EXPSEQ(SET(EXPSEQ(ASSIGN(DCOLON(k, t), 1), ASSIGN(DCOLON(j, `~list`), 2))), SET(E)), LIST(E), _, E, "
       "E, E, E, E, BINARY(0), E)"},
      {"proc(x, $) end;", "PROC(EXPSEQ(x, ` $`), LIST(E), _, E, E, E, E, E, BINARY(2), E)"},
      {"proc($) end;", "PROC(EXPSEQ(` $`), LIST(E), _, E, E, E, E, E, BINARY(1), E)"},
      {"proc(x::t, y::~integer := 3) end;",
       "PROC(EXPSEQ(DCOLON(x, t), ASSIGN(DCOLON(y, `~integer`), 3)), LIST(E), _, E, E, E, E, E, BINARY(2), E)"},
      {"proc(x::~integer) end;", "PROC(EXPSEQ(DCOLON(x, `~integer`)), LIST(E), _, E, E, E, E, E, BINARY(1), E)"},
      {"proc(x::~list(integer)) end;",
       "PROC(EXPSEQ(DCOLON(x, FUNCTION(`~list`, EXPSEQ(integer)))), LIST(E), _, E, E, E, E, E, BINARY(1), E)"},
      {"proc(x::~T[1]) end;",
       "PROC(EXPSEQ(DCOLON(x, TABLEREF(`~T`, EXPSEQ(1)))), LIST(E), _, E, E, E, E, E, BINARY(1), E)"},
      {"proc() local a := 1; global g; a end;",
       "PROC(E, LIST(E), _, E, STATSEQ(FUNCTION(_local, EXPSEQ(ASSIGN(a, 1))), FUNCTION(_global, EXPSEQ(g)), a), "
       "E, E, E, BINARY(0), E)"},
      {"proc() uses m; x end;", "PROC(E, LIST(E), _, E, USE(LIST(EXPSEQ(m)), x), E, E, E, BINARY(0), E)"},
      {"proc() local a; uses m, n = p; local b; x; y end;",
       "PROC(E, LIST(E), _, E, USE(LIST(EXPSEQ(m, EQUATION(n, p))), STATSEQ(FUNCTION(_local, EXPSEQ(a)), "
       "FUNCTION(_local, EXPSEQ(b)), x, y)), E, E, E, BINARY(0), E)"},
      {"proc() description \"d\", x; end;", "PROC(E, LIST(E), _, E, E, EXPSEQ(\"d\", x), E, E, BINARY(0), E)"},
      {"proc(x) :: integer; x end;", "PROC(EXPSEQ(x), LIST(E), _, E, x, E, E, E, BINARY(1), E, integer)"},
      {"proc() :: a, b; end;", "PROC(E, LIST(E), _, E, E, E, E, E, BINARY(0), E, EXPSEQ(a, b))"},
      {"f := proc() end;", "ASSIGN(f, PROC(E, LIST(E), _, E, E, E, E, E, BINARY(0), E))"});
  DAG proc = Parse("proc() option remember; option system; end;");
  ASSERT_TRUE(IsType(proc, PROC));
  EXPECT_TRUE(source.errors.empty());
  EXPECT_EQ(Error("proc() uses m; uses n; end;"), "repeated uses part");
  EXPECT_EQ(Error("proc() description \"a\"; description \"b\"; end;"), "repeated description part");
  EXPECT_EQ(Error("proc(x = 1) end;"), "use `:=` instead of `=` to specify default values for parameters");
  EXPECT_EQ(Error("proc({k = 1}) end;"), "use `:=` instead of `=` to specify default values for keyword parameters");
  EXPECT_EQ(Error("proc({k}) end;"), "missing default value for keyword parameter");
  EXPECT_EQ(Error("proc({k::integer}) end;"), "missing default value for keyword parameter");
  EXPECT_EQ(Error("proc({k::~integer}) end;"), "missing default value for keyword parameter");
  EXPECT_EQ(Error("proc(x::~(a+b)) end;"), "invalid use of type coercion prefix");
  EXPECT_EQ(Error("proc(x::~1) end;"), "invalid use of type coercion prefix");
  EXPECT_EQ(Error("proc(x::~[a]) end;"), "invalid use of type coercion prefix");
  EXPECT_EQ(D("proc(x::~(f)(a)) end;"),
            "PROC(EXPSEQ(DCOLON(x, FUNCTION(`~f`, EXPSEQ(a)))), LIST(E), _, E, E, E, E, E, BINARY(1), E)");
}

// A coerced type nested a million calls deep is converted in a loop: the
// machine stack of a recursive conversion would not hold it.
TEST_F(Grammar, ADeeplyNestedCoercedTypeIsConverted) {
  constexpr int kDepth = 1000000;
  std::string text = "proc(x::~f";
  for (int i = 0; i < kDepth; i++) text += i % 2 == 0 ? "(a)" : "[b]";
  text += ") end;";
  DAG proc = Parse(text);
  ASSERT_TRUE(IsType(proc, PROC));
  DAG type = DagOp(DagOp(DagOp(proc, 1), 1), 2);
  DAG a = naminstall("a"), b = naminstall("b");
  for (int i = kDepth - 1; i >= 0; i--) {
    bool call = i % 2 == 0;
    ASSERT_TRUE(IsType(type, call ? FUNCTION : TABLEREF)) << i;
    ASSERT_EQ(DagOp(DagOp(type, 2), 1), call ? a : b) << i;
    type = DagOp(type, 1);
  }
  EXPECT_EQ(Dump(type), "`~f`");
  // The innermost type decides, however deep: a sum is no type name.
  EXPECT_EQ(Error("proc(x::~(a+b)(c)[d]) end;"), "invalid use of type coercion prefix");
}

TEST_F(Grammar, Modules) {
  EXPECT_CASES(
      {"module m() export f; local a; f := 1 end module;",
       "MODDEF(E, LIST(E), E, E, STATSEQ(FUNCTION(_export, EXPSEQ(f)), FUNCTION(_local, EXPSEQ(a)), ASSIGN(f, 1)), "
       "E, E, E, m)"},
      {"module() end;", "MODDEF(E, LIST(E), E, E, E, E, E, E, E)"},
      {"local module m() end;", "MODDEF(E, LIST(E), E, E, E, E, E, E, FUNCTION(_local, EXPSEQ(m)))"},
      {"export module m(a) end;", "MODDEF(EXPSEQ(a), LIST(E), E, E, E, E, E, E, FUNCTION(_export, EXPSEQ(m)))"},
      {"module() global g, h; end;", "MODDEF(E, LIST(E), E, E, FUNCTION(_global, EXPSEQ(g, h)), E, E, E, E)"},
      {"module() option package; end;", "MODDEF(E, LIST(E), EXPSEQ(package), E, E, E, E, E, E)"},
      {"module() options load = f, trace(2), object(b); end;",
       "MODDEF(E, LIST(E), EXPSEQ(EQUATION(load, f), FUNCTION(trace, EXPSEQ(2)), FUNCTION(object, EXPSEQ(b))), E, "
       "E, E, E, E, E)"},
      {"module() uses a; description \"m\"; x end;",
       "MODDEF(E, LIST(E), E, E, USE(LIST(EXPSEQ(a)), x), EXPSEQ(\"m\"), E, E, E)"});
  EXPECT_EQ(Error("module() option a; option b; end;"), "repeated options part");
  EXPECT_EQ(Error("module() uses a; uses b; end;"), "repeated uses part");
  EXPECT_EQ(Error("module() description a; description b; end;"), "repeated description part");
  EXPECT_EQ(Error("module() global g := 1; end;"), "`:=` unexpected");
}

// ---------------------------------------------------------------------------
// The four shift resolutions
// ---------------------------------------------------------------------------

TEST_F(Grammar, DotsAfterAnIntegerContinueTheNumber) {
  // DOT_AFTER_INTEGER: 2.5 is a number, and so 2.x is 2. followed by a name.
  EXPECT_EQ(D("2.5;"), "FUNCTION(Float, EXPSEQ(25, -1))");
  EXPECT_EQ(Error("2.x;"), "missing operator or `;`");
  EXPECT_EQ(D("2 .x;"), "FUNCTION(`.`, EXPSEQ(2, x))");
  EXPECT_EQ(D("2..3;"), "RANGE(2, 3)");
  // After a name the same dot is a product.
  EXPECT_EQ(D("x.5;"), "FUNCTION(`.`, EXPSEQ(x, 5))");
}

TEST_F(Grammar, EndBeforeDoClosesTheLoopAsEndDo) {
  // After `end` of a loop inside a loop clause, `do` ends that loop.
  EXPECT_EQ(D("for i from x -> do y end do do z od;"),
            "FOR(i, PROC(EXPSEQ(x), LIST(E), _, E, FOR(E, 1, 1, E, true, y, false), E, E, E, BINARY(1), E), 1, E, "
            "true, z, false)");
  EXPECT_EQ(Error("for i from x -> do y end do z od;"), "missing operator or `;`");
}

// ---------------------------------------------------------------------------
// Syntax errors: texts and positions
// ---------------------------------------------------------------------------

TEST_F(Grammar, SyntaxErrorTextsAndPositions) {
  struct {
    const char *text, *message;
    int64_t position;
  } cases[] = {
      {"a b;", "missing operator or `;`", 2},
      {"a bc;", "missing operator or `;`", 3},
      {"1 2;", "unexpected number", 2},
      {"1 2e5;", "unexpected real number", 4},
      {"x := ;", "`;` unexpected", 5},
      {"f(;", "`;` unexpected", 2},
      {"a , , b;", "`,` unexpected", 4},
      {"a & b;", "invalid neutral operator", 2},
      {"a ? b;", "character `?` unexpected", 2},
      {"a \x01 b;", "control character unexpected", 2},
      {"if then", "reserved word `then` unexpected", 6},
      {"x := quit;", "reserved words `quit`, `done`, or `stop` unexpected", 8},
      {"x option y;", "reserved word `option` or `options` unexpected", 7},
      {"a %3;", "unexpected label", 2},
      {"\"s\" x;", "missing operator or `;`", 4},
      {"a \"s\";", "unexpected string", 5},
      {"break a &x;", "unexpected neutral operator", 9},
      {"x := a ,= b;", "symbol unexpected", 8},
      {"a ) ;", "`)` unexpected", 2},
      {"a := b := c;", "`:=` unexpected", 8},
      {"a 'b';", "unexpected single forward quote", 2},
      {"break a %+;", "`%+` or `%-` unexpected", 9},
      {"break a %/;", "`%*`, `%.`, or `%/` unexpected", 9},
      {"break a %^;", "`%^` unexpected", 9},
      {"x -> ;", "`;` unexpected", 5},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Error(c.text), c.message) << c.text;
    ASSERT_EQ(source.errorPositions.size(), 1u) << c.text;
    EXPECT_EQ(source.errorPositions[0], c.position) << c.text;
    EXPECT_EQ(source.endOfInput, 0) << c.text;
    EXPECT_EQ(record.syntaxErrors, 1) << c.text;
  }
  // A message of an action is not a syntax error of the automaton.
  Error("a^b^c;");
  EXPECT_EQ(record.syntaxErrors, 0);
}

TEST_F(Grammar, InputEndingInsideAStatement) {
  for (const char *text : {"x := 1 +", "x := 1", "f(", "if a then b"}) {
    EXPECT_EQ(Parse(text), nullptr) << text;
    EXPECT_EQ(source.endOfInput, 1) << text;
    EXPECT_TRUE(source.errors.empty()) << text;
  }
}

TEST_F(Grammar, TheStatementEndsAtItsTerminator) {
  source = StringSource{};
  source.text = "1+2;3;x";
  MakeRecord(&record);
  DAG first = ParseKovra(&record, kParseResetSlots | kParseNoLocations, &terminator, &source);
  EXPECT_EQ(Dump(first), "SUM(1, 1, 2, 1)");
  // The character after ";" was read and given back.
  EXPECT_EQ(source.pos, 4u);
  DAG second = ParseKovra(&record, kParseResetSlots | kParseNoLocations, &terminator, &source);
  EXPECT_EQ(Dump(second), "3");
}

// ---------------------------------------------------------------------------
// Parser stacks
// ---------------------------------------------------------------------------

std::string Nested(size_t depth, const char *inner = "x") {
  return std::string(depth, '(') + inner + std::string(depth, ')') + ";";
}

TEST_F(Grammar, StacksGrowPastTheirInitialSize) {
  EXPECT_EQ(D(Nested(150)), "x");
  EXPECT_EQ(D(Nested(250)), "x");
  EXPECT_EQ(D(Nested(100000)), "x");
}

TEST_F(Grammar, StacksStopAtTwoToTheTwentiethEntries) {
  EXPECT_EQ(Error(std::string(1 << 20, '(')), "memory exhausted");
  EXPECT_EQ(source.endOfInput, 0);
}

TEST_F(Grammar, AnAbandonedParseFreesItsGrownStacks) {
  std::string text = std::string(300000, '(') + "x ?";
  Error(text);
  size_t before = mallinfo2().uordblks;
  for (int i = 0; i < 20; i++) EXPECT_EQ(Error(text), "character `?` unexpected");
  size_t after = mallinfo2().uordblks;
  // Each grown block holds 2^19 entries (5 MB): twenty of them would show.
  EXPECT_LT(after, before + (8u << 20));
}

// ---------------------------------------------------------------------------
// Nested parses
// ---------------------------------------------------------------------------

DAG InnerParse(StringSource *, int64_t n) {
  StringSource inner;
  inner.text = n == 1 ? "a*b;" : "(c";
  ParseData innerRecord;
  MakeRecord(&innerRecord);
  inner.onLabel = nullptr;
  int64_t terminator = -1;
  DAG x = ParseKovra(&innerRecord, kParseResetSlots | kParseNoLocations, &terminator, &inner);
  if (x == nullptr) return naminstall("failed");
  x[0] |= kSimplifiedBit;
  return x;
}

TEST_F(Grammar, AParseInsideACallbackLeavesTheOuterOneIntact) {
  labels = InnerParse;
  // The inner statement's terminator ";" does not become the outer's.
  EXPECT_EQ(D("%1 + x^2 * %1:"), "SUM(PROD(a, 1, b, 1), 1, PROD(x, 2, PROD(a, 1, b, 1), 1), 1)");
  EXPECT_EQ(terminator, 0);
  // An inner parse that fails leaves the outer one going.
  EXPECT_EQ(D("[%2, 1];"), "LIST(EXPSEQ(failed, 1))");
  EXPECT_TRUE(source.errors.empty());
}

// ---------------------------------------------------------------------------
// Position lists of definitions
// ---------------------------------------------------------------------------

std::vector<int64_t> EntryLines(DAG list) {
  std::vector<int64_t> lines;
  if (!IsType(list, EXPSEQ)) return lines;
  for (Word i = 1; i < DagLength(list); i++) {
    DAG entry = DagOp(list, i);
    lines.push_back(IsType(entry, LIST) ? ImmediateValue(DagOp(entry, 2)) : -1);
  }
  return lines;
}

TEST_F(Grammar, AProcedureBodyHasOneEntryPerStatementInOrder) {
  DAG proc = Parse(
      "proc()\n"
      "  a := 1;\n"
      "  if c then\n"
      "    b\n"
      "  else d; e fi;\n"
      "  for i to 3 do\n"
      "    f(i)\n"
      "  od;\n"
      "  g\n"
      "end;",
      kParseResetSlots);
  ASSERT_TRUE(IsType(proc, PROC));
  EXPECT_EQ(EntryLines(DagOp(proc, 10)), (std::vector<int64_t>{1, 2, 3, 4, 5, 5, 6, 7, 9}));
}

TEST_F(Grammar, DeclarationsWithValuesHaveEntries) {
  DAG proc = Parse("proc()\n local x := 1, y, z := x;\n local w := w;\n a\nend;", kParseResetSlots);
  ASSERT_TRUE(IsType(proc, PROC));
  EXPECT_EQ(EntryLines(DagOp(proc, 10)), (std::vector<int64_t>{1, 2, 2, 4}));
  DAG moddef = Parse("module()\n export f;\n f := 1;\n g\nend;", kParseResetSlots);
  ASSERT_TRUE(IsType(moddef, MODDEF));
  EXPECT_EQ(EntryLines(DagOp(moddef, 8)), (std::vector<int64_t>{1, 3, 4}));
  DAG arrow = Parse("x ->\n x + 1;", kParseResetSlots);
  ASSERT_TRUE(IsType(arrow, PROC));
  EXPECT_EQ(EntryLines(DagOp(arrow, 10)).front(), 1);
}

// Nested compounds join their parts' lists at every level, and each nested
// arrow is its outer arrow's one statement: its own entries stay in its node.
TEST_F(Grammar, DeepNestingKeepsItsEntries) {
  const int depth = 3000;
  std::string text = "proc()\n";
  for (int i = 0; i < depth; i++) text += "if c then\n";
  text += "a\n";
  for (int i = 0; i < depth; i++) text += "end if;\n";
  text += "end;";
  DAG proc = Parse(text, kParseResetSlots);
  ASSERT_TRUE(IsType(proc, PROC));
  std::vector<int64_t> lines = EntryLines(DagOp(proc, 10));
  ASSERT_EQ(lines.size(), size_t(depth + 2));
  for (size_t i = 0; i < lines.size(); i++) EXPECT_EQ(lines[i], int64_t(i + 1)) << i;
  DAG arrow = Parse("x ->\n y ->\n z ->\n x + y + z;", kParseResetSlots);
  ASSERT_TRUE(IsType(arrow, PROC));
  EXPECT_EQ(EntryLines(DagOp(arrow, 10)), (std::vector<int64_t>{1, 2}));
  DAG inner = DagOp(arrow, 5);
  ASSERT_TRUE(IsType(inner, PROC));
  EXPECT_EQ(EntryLines(DagOp(inner, 10)), (std::vector<int64_t>{2, 3}));
}

TEST_F(Grammar, NoPositionsWithoutLocations) {
  DAG proc = Parse("proc() a; b end;");
  ASSERT_TRUE(IsType(proc, PROC));
  EXPECT_EQ(DagOp(proc, 10), EmptyExpseq);
  DAG moddef = Parse("module() a; b end;");
  EXPECT_EQ(DagOp(moddef, 8), EmptyExpseq);
}

TEST_F(Grammar, ALongBodyJoinsItsEntriesInOrder) {
  std::string text = "proc()\n";
  for (int i = 0; i < 3000; i++) text += "a;\n";
  text += "b\nend;";
  DAG proc = Parse(text, kParseResetSlots);
  ASSERT_TRUE(IsType(proc, PROC));
  std::vector<int64_t> lines = EntryLines(DagOp(proc, 10));
  ASSERT_EQ(lines.size(), 3002u);
  for (size_t i = 0; i < lines.size(); i++) EXPECT_EQ(lines[i], int64_t(i + 1)) << i;
  EXPECT_EQ(DagLength(DagOp(proc, 5)), 3002u);
}

}  // namespace
