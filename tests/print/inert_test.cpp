// Inert forms: ToInert then FromInert gives back the same simplified node for
// a table of expressions, statements and procedures of every covered type;
// the exact inert forms of small cases; tag lookup; selection lists; the
// checks and messages of FromInert and its restore-on-error of attributes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "builtins/builtin_cases.h"
#include "eval/errors.h"
#include "eval/execution.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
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

DAG Parse(const char *text) {
  DAG x = ParseString(text, 1, nullptr, 1);
  EXPECT_NE(x, nullptr) << text;
  return Simplify(x, 1, CurrentThreadState());
}

// The printer writes no blank after a comma; the forms below are easier to read with one.
std::string Compact(std::string text) {
  for (size_t at; (at = text.find(", ")) != std::string::npos;) text.erase(at + 1, 1);
  return text;
}

DAG Seq1(DAG a) { return new2(DagTypeBits(EXPSEQ), a); }
DAG ToInert(DAG e) { return RunToInert(e, EmptyExpseq, 0, 0); }
DAG Back(DAG f) { return RunFromInert(Seq1(f)); }

std::string ErrorOf(const std::function<void()> &body) {
  int code = RunTrapped(body);
  if (code != kJumpError) return "<no error>";
  return LastErrorMessage(CurrentThreadState());
}

TEST(Inert, RoundTripsGiveTheSameNode) {
  const char *cases[] = {
      "0", "7", "-5", "123456789012345678901234567890", "-98765432109876543210987", "2/3", "-7/11",
      "1.5", "-2.25e-7", "\"text\"", "x", "`a b`", "x + 2*y", "x - y", "x^2*y", "x^n", "1/x",
      "f(x, y)", "f()", "a[1, 2]", "a = b", "a <> b", "a <= b", "a < b", "a and b", "not a",
      "a or b", "a xor b", "a implies b", "[1, x, [2]]", "{a, b, c}", "[]", "{}", "a .. b",
      "'x + 1'", "a::integer", "a || b", "m:-e", "-x", "3*x^2 - 4*x + 5", "(x + 1)^(1/2)",
      "sin(x)^2 + cos(x)^2", "[x = 1, y = 2]", "x, y", "f(g(h(x)))",
      "proc(a, b) local c; c := a + b; c end proc",
      "proc(n::integer) if n < 0 then -n elif n = 0 then 1 else n end if end proc",
      "proc(l) local s, i; s := 0; for i in l do s := s + i end do; s end proc",
      "proc(n) local i, s; s := 0; for i from 1 to n by 2 while s < 100 do s := s + i end do end proc",
      "proc() try error \"boom\" catch \"boom\": 1 finally 2 end try end proc",
      "proc(x) option remember; x^2 end proc",
      "proc(x) description \"square\"; global g; g := x; return x^2 end proc",
      "proc(a, {b := 1}) a + b end proc",
      "proc() nargs, args, procname end proc",
      "proc(x) local y; y := proc() x end proc; y end proc",
      "module() export f; local g; f := proc() g end proc; end module",
      "x := 3", "for i from 1 to 3 do print(i) end do", "for v in [1, 2] do print(v) end do",
      "if a then b elif c then d else e end if", "try f() catch \"x\", \"y\": g() end try",
      "read \"file.k\"", "save a, b, \"file.k\"", "error \"no\"", "return x", "'f(x)'",
  };
  for (const char *text : cases) {
    DAG e = Parse(text);
    ASSERT_NE(e, nullptr) << text;
    DAG f = nullptr, back = nullptr;
    std::string err = ErrorOf([&] {
      f = ToInert(e);
      back = Back(f);
    });
    ASSERT_EQ(err, "<no error>") << text;
    EXPECT_EQ(Print(back), Print(e)) << text << "  inert: " << Print(f);
    if (IsType(e, SUM) || IsType(e, PROD) || IsType(e, FUNCTION) || IsType(e, NAME) || IsImmediate(e)) {
      EXPECT_EQ(back, e) << text;
    }
  }
}

// Nodes the parser does not write: built here and simplified.
TEST(Inert, RoundTripsOfBuiltNodes) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG x = naminstall("x");
  DAG table = newhashtab(8);
  TableReplace(table, (Word)ImmediateInt(1), (Word)naminstall("one"));
  TableReplace(table, (Word)x, (Word)ImmediateInt(2));
  DAG tab = new4(DagTypeBits(TABLE), naminstall("symmetric"), naminstall("false"), table);
  DAG series = newl2(6, DagTypeBits(SERIES));
  DagOp(series, 1) = x;
  DagOp(series, 2) = ImmediateInt(3);
  series[3] = 1;
  DagOp(series, 4) = newFUNCTION(naminstall("O"), Seq1(ImmediateInt(1)));
  series[5] = 4;
  DAG exact = newl2(4, DagTypeBits(SERIES));
  DagOp(exact, 1) = x;
  DagOp(exact, 2) = ImmediateInt(-2);
  exact[3] = 2;
  DAG attributed = new5(DagTypeBits(FLOAT), ImmediateInt(15), ImmediateInt(-1), EmptyExpseq, naminstall("red"));
  DAG overload = new2(DagTypeBits(LIST), Seq1(x));
  overload[0] |= HeaderBit(41);
  DAG complex = new3(DagTypeBits(COMPLEX), ImmediateInt(1), ImmediateInt(2));
  DAG imaginary = new2(DagTypeBits(COMPLEX), ImmediateInt(5));
  DAG quoted = new2(DagTypeBits(UNEVAL), x);
  DAG nodes[] = {tab, series, exact, attributed, overload, complex, imaginary, quoted};
  for (DAG n : nodes) {
    DAG e = Simplify(n, 1, state);
    DAG f = nullptr, back = nullptr;
    std::string err = ErrorOf([&] {
      f = ToInert(e);
      back = Back(f);
    });
    ASSERT_EQ(err, "<no error>") << Print(e);
    if (IsType(e, TABLE)) continue;  // entries in iteration order: checked below
    EXPECT_EQ(Print(back), Print(e)) << Print(f);
    EXPECT_EQ(back, e) << Print(e) << " inert " << Print(f);
  }
  DAG t = Back(ToInert(Simplify(tab, 1, state)));
  ASSERT_TRUE(IsType(t, TABLE));
  EXPECT_EQ(TableCount(DagOp(t, 3)), 2);
  EXPECT_EQ((DAG)TableSearch(DagOp(t, 3), (Word)x)[1], ImmediateInt(2));
}

TEST(Inert, ExactFormsOfSmallCases) {
  struct Case {
    const char *text;
    const char *inert;
  } cases[] = {
      {"-5", "_Inert_INTNEG(5)"},
      {"0", "_Inert_INTPOS(0)"},
      {"2/3", "_Inert_RATIONAL(_Inert_INTPOS(2), _Inert_INTPOS(3))"},
      {"x + 2*y", "_Inert_SUM(_Inert_NAME(\"x\"), _Inert_PROD(_Inert_NAME(\"y\"), _Inert_INTPOS(2)))"},
      {"2*y", "_Inert_PROD(_Inert_NAME(\"y\"), _Inert_INTPOS(2))"},
      {"f(x)", "_Inert_FUNCTION(_Inert_NAME(\"f\"), _Inert_EXPSEQ(_Inert_NAME(\"x\")))"},
  };
  for (const Case &c : cases) EXPECT_EQ(Print(ToInert(Parse(c.text))), Compact(c.inert)) << c.text;
}

TEST(Inert, TagLookup) {
  int64_t v = -1;
  EXPECT_EQ(LookupInertTag(InertTagName("SUM"), &v), 16);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(LookupInertTag(newFUNCTION(InertTagName("EXPSEQ"), EmptyExpseq), &v), 31);
  EXPECT_EQ(v, 9);
  EXPECT_EQ(LookupInertTag(newFUNCTION(InertTagName("EXPSEQ"), Seq1(ImmediateInt(1))), &v), 31);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(LookupInertTag(InertTagName("LEXICAL"), &v), 35);
  EXPECT_EQ(v, 14);
  EXPECT_EQ(LookupInertTag(InertTagName("VECTOR"), &v), 40);
  EXPECT_EQ(v, 18);
  // ZPPOLY is read back too, so that modular polynomials round-trip.
  EXPECT_EQ(LookupInertTag(InertTagName("ZPPOLY"), &v), 18);
  EXPECT_EQ(ErrorOf([&] { LookupInertTag(InertTagName("sum"), &v); }), "'_Inert_sum' is not a valid inert form");
  EXPECT_EQ(ErrorOf([&] { LookupInertTag(naminstall("_InertSUM"), &v); }), "incorrect inert form");
}

TEST(Inert, SelectionLists) {
  DAG power = InertTagName("POWER");
  // A packed polynomial: its terms in the graded order of its expansion.
  DAG e = Parse("x + y^2");
  EXPECT_EQ(Print(RunToInert(e, Seq1(power), 0, 0)), Compact("_Inert_SUM(_Inert_VERBATIM(y^2), _Inert_NAME(\"x\"))"));
  EXPECT_EQ(Print(RunToInert(Parse("x + y"), EmptyExpseq, 1, 0)), "_Inert_VERBATIM(x+y)");
  EXPECT_EQ(Print(RunToInert(naminstall("x"), Seq1(InertTagName("NAME")), 1, 0)), "_Inert_VERBATIM(x)");
  // Excluding an exempt kind changes nothing.
  DAG stat = InertTagName("STATSEQ");
  DAG p = Parse("proc(a) a; a end proc");
  EXPECT_EQ(RunToInert(p, Seq1(stat), 0, 0), ToInert(p));
  // Verbatim payloads come back unconverted.
  EXPECT_EQ(Back(RunToInert(e, Seq1(power), 0, 0)), e);
}

TEST(Inert, AssignedNamesExpandToTheLimit) {
  DAG x = naminstall("inert_x"), y = naminstall("inert_y");
  DagOp(x, 1) = y;
  DagOp(y, 1) = ImmediateInt(3);
  EXPECT_EQ(Print(RunToInert(x, EmptyExpseq, 0, 0)), Compact("_Inert_ASSIGNEDNAME(\"inert_x\", \"NAME\")"));
  EXPECT_EQ(Print(RunToInert(x, EmptyExpseq, 0, 1)),
            Compact("_Inert_ASSIGNEDNAME(\"inert_x\", _Inert_ASSIGNEDNAME(\"inert_y\", \"INTPOS\"))"));
  EXPECT_EQ(Print(RunToInert(y, EmptyExpseq, 0, 1)), Compact("_Inert_ASSIGNEDNAME(\"inert_y\", _Inert_INTPOS(3))"));
  EXPECT_EQ(Back(RunToInert(x, EmptyExpseq, 0, 2)), x);
  DagOp(x, 1) = nullptr;
  DagOp(y, 1) = nullptr;
}

TEST(Inert, LocalNameComesBackAsTheSameNode) {
  DAG local = newLocalName("t", nullptr, EmptyExpseq);
  DAG e = Simplify(new3(DagTypeBits(LIST), new3(DagTypeBits(EXPSEQ), local, local), nullptr), 1,
                   CurrentThreadState());
  e = Simplify(new2(DagTypeBits(LIST), new3(DagTypeBits(EXPSEQ), local, local)), 1, CurrentThreadState());
  DAG f = ToInert(e);
  DAG elements = DagOp(DagOp(DagOp(f, 2), 1), 2);
  EXPECT_EQ(DagOp(elements, 1), DagOp(elements, 2));  // one form, one handle
  EXPECT_EQ(Back(f), e);
  // A handle that was never handed out gives a fresh local name.
  DAG typed = newFUNCTION(InertTagName("LOCALNAME"),
                          new3(DagTypeBits(EXPSEQ), strinstall("t"), ImmediateInt(12345)));
  DAG fresh = Back(typed);
  EXPECT_TRUE(IsType(fresh, NAME));
  EXPECT_NE(fresh, local);
  EXPECT_NE(fresh, naminstall("t"));
  EXPECT_TRUE(fresh[0] & HeaderBit(41));
}

DAG Call(const char *tag, std::vector<DAG> args) {
  DAG s = newl2(args.size() + 1, DagTypeBits(EXPSEQ));
  for (size_t i = 0; i < args.size(); i++) DagOp(s, i + 1) = args[i];
  return newFUNCTION(InertTagName(tag), s);
}
DAG Int(int64_t v) { return Call("INTPOS", {ImmediateInt(v)}); }

TEST(Inert, FromInertChecks) {
  struct Case {
    DAG form;
    const char *message;
  } cases[] = {
      {Call("INTPOS", {ImmediateInt(-1)}), "posint expected for first argument to _Inert_INTPOS"},
      {Call("INTPOS", {}), "incorrect number of arguments to _Inert_INTPOS"},
      {Call("RATIONAL", {Int(1), Int(0)}), "division by zero"},
      {Call("COMPLEX", {Int(1), Call("STRING", {strinstall("a")})}), "COMPLEX components must be of same type"},
      {Call("LOCAL", {ImmediateInt(1)}), "invalid _Inert_LOCAL outside _Inert_Proc"},
      {Call("IF", {Call("STATSEQ", {})}), "_Inert_IF must contain at least one _Inert_CONDPAIR"},
      {Call("FORIN", {Int(1), Int(1), Int(1), Int(1), Int(1), Int(1)}),
       "incorrect number of arguments to _Inert_FORIN"},
      {Call("HASHPAIR", {Int(1), Int(2)}), "invalid nesting of _Inert_HASHPAIR structure"},
      {Call("MEMBER", {Int(1), Int(2)}), "second argument to MEMBER must be a NAME"},
      {Call("LIST", {Int(1)}), "_Inert_LIST expects _Inert_EXPSEQ argument"},
      {Call("FUNCTION", {Call("NAME", {strinstall("f")}), Int(1)}),
       "_Inert_FUNCTION expects second argument, _Inert_EXPSEQ"},
      {Call("SERIES", {Call("PROD", {Int(1), Call("NAME", {strinstall("x")})}),
                       Call("PROD", {Int(1), Call("NAME", {strinstall("y")})}),
                       Call("FUNCTION", {Call("NAME", {strinstall("O")}),
                                         Call("EXPSEQ", {Call("NAME", {strinstall("x")})})})}),
       "base power must be same throughout SERIES"},
      {Call("TABLE", {Call("NAME", {strinstall("f")}),
                      Call("EXPSEQ", {Call("RANGE", {Int(3), Int(1)})}), Call("HASHTAB", {})}),
       "inverted bounds in _Inert_ARRAY"},
      {Call("TABLE", {Int(1), Call("HASHTAB", {})}), "bad first argument to _Inert_TABLE"},
  };
  for (const Case &c : cases) EXPECT_EQ(ErrorOf([&] { Back(c.form); }), c.message) << Print(c.form);
  EXPECT_EQ(ErrorOf([&] { RunFromInert(EmptyExpseq); }), "invalid input: FromInert expects 1 argument, but received 0");
  EXPECT_EQ(ErrorOf([&] { RunFromInert(new3(DagTypeBits(EXPSEQ), Int(1), ImmediateInt(3))); }),
            "invalid input: unrecognized option or argument 3");
}

TEST(Inert, NumbersFromInert) {
  EXPECT_EQ(Back(Call("INTNEG", {ImmediateInt(0)})), ImmediateInt(0));
  EXPECT_EQ(Print(Back(Call("RATIONAL", {Int(4), Int(6)}))), "2/3");
  EXPECT_EQ(Back(Call("RATIONAL", {Int(4), Int(1)})), ImmediateInt(4));
  DAG f = Back(Call("FLOAT", {Call("INTNEG", {ImmediateInt(0)}), Int(0)}));
  ASSERT_TRUE(IsType(f, FLOAT));
  EXPECT_EQ((Word)DagOp(f, 1), kNegativeZeroWord);
  EXPECT_EQ(Print(ToInert(f)), Compact("_Inert_FLOAT(_Inert_INTNEG(0), _Inert_INTPOS(0))"));
  EXPECT_EQ(Back(ToInert(f)), f);
  DAG h = Back(Call("HASHTAB", {Call("HASHPAIR", {Int(1), Int(1)}), Call("HASHPAIR", {Int(1), Int(2)})}));
  ASSERT_TRUE(IsType(h, HASHTAB));
  EXPECT_EQ((Word)TableSearch(h, (Word)ImmediateInt(1))[1], (Word)ImmediateInt(2));
}

// A table key comes back in its simplified form: the rebuilt table finds it
// under the expression it was stored by, and a second store of that key
// replaces the entry instead of adding one; likewise for the remember tables
// of procedures, classic and Cache.
TEST(Inert, TableKeysComeBackSimplified) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG key = Parse("inert_kx + 1");
  auto check = [&](DAG table, const char *what) {
    ASSERT_TRUE(IsType(table, HASHTAB)) << what;
    Word *pair = TableSearch(table, (Word)Parse("inert_kx + 1"));
    ASSERT_TRUE(Found(pair)) << what;
    EXPECT_EQ((DAG)pair[1], ImmediateInt(5)) << what;
    TableReplace(table, (Word)Parse("inert_kx + 1"), (Word)ImmediateInt(6));
    EXPECT_EQ(TableCount(table), 1) << what;
  };
  DAG entries = newhashtab(8);
  TableReplace(entries, (Word)key, (Word)ImmediateInt(5));
  DAG t = Back(ToInert(Simplify(new4(DagTypeBits(TABLE), EmptyExpseq, naminstall("false"), entries), 1, state)));
  ASSERT_TRUE(IsType(t, TABLE));
  check(DagOp(t, 3), "table");
  struct Case {
    const char *source;
    DAG table;
  } procs[] = {
      {"proc(n) option remember; n end proc", newhashtab(8)},
      {"proc(n) option cache; n end proc", CacheNew(2, 0)},
  };
  for (const Case &c : procs) {
    DAG p = Parse(c.source);
    TableReplace(c.table, (Word)key, (Word)ImmediateInt(5));
    SetRememberTable(p, c.table);
    DAG back = Back(ToInert(p));
    ASSERT_TRUE(IsType(back, PROC)) << c.source;
    DAG table = GetRememberTable(back);
    check(table, c.source);
    EXPECT_EQ(TableKindOf(table), TableKindOf(c.table)) << c.source;
  }
}

// A Cache table: its capacity (four temporary places a row) and its
// permanent and temporary entries as lists of equations; rebuilt with the
// same rows, each row in the same order.
TEST(Inert, CacheTables) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG cache = CacheNew(1, 0);
  CacheInsert(cache, (Word)ImmediateInt(1), (Word)ImmediateInt(5));
  CacheInsert(cache, (Word)ImmediateInt(3), (Word)ImmediateInt(7));
  CacheInsertPermanent(cache, (Word)ImmediateInt(2), (Word)ImmediateInt(6));
  DAG table = Simplify(new4(DagTypeBits(TABLE), EmptyExpseq, naminstall("false"), cache), 1, state);
  DAG f = ToInert(table);
  EXPECT_EQ(Print(f),
            Compact("_Inert_TABLE(_Inert_EXPSEQ(), _Inert_CACHETAB(_Inert_INTPOS(4), "
                    "_Inert_EQUATION(_Inert_NAME(\"permanent\"), _Inert_LIST(_Inert_EXPSEQ("
                    "_Inert_EQUATION(_Inert_INTPOS(2), _Inert_INTPOS(6))))), "
                    "_Inert_EQUATION(_Inert_NAME(\"temporary\"), _Inert_LIST(_Inert_EXPSEQ("
                    "_Inert_EQUATION(_Inert_INTPOS(3), _Inert_INTPOS(7)), "
                    "_Inert_EQUATION(_Inert_INTPOS(1), _Inert_INTPOS(5)))))))"));
  DAG back = Back(f);
  ASSERT_TRUE(IsType(back, TABLE));
  DAG rebuilt = DagOp(back, 3);
  ASSERT_TRUE(IsType(rebuilt, HASHTAB));
  ASSERT_EQ(TableKindOf(rebuilt), kCacheTable);
  EXPECT_EQ(CacheRowCount(rebuilt), 1);
  EXPECT_EQ(Print(ToInert(back)), Print(f));
  // A capacity of 10 asks for 10 / 4 rows: 2, a power of two already.
  auto empty = [](const char *part) {
    return Call("EQUATION", {Call("NAME", {strinstall(part)}), Call("LIST", {Call("EXPSEQ", {})})});
  };
  DAG two = Back(Call("CACHETAB", {Int(10), empty("permanent"), empty("temporary")}));
  ASSERT_TRUE(IsType(two, HASHTAB));
  EXPECT_EQ(TableKindOf(two), kCacheTable);
  EXPECT_EQ(CacheRowCount(two), 2);
  EXPECT_EQ(CacheRowCount(Back(Call("CACHETAB", {Int(0), empty("permanent"), empty("temporary")}))), 1);
}

TEST(Inert, CacheFormChecks) {
  auto part = [](const char *name, DAG list) {
    return Call("EQUATION", {Call("NAME", {strinstall(name)}), list});
  };
  DAG none = Call("LIST", {Call("EXPSEQ", {})});
  DAG permanent = part("permanent", none), temporary = part("temporary", none);
  struct Case {
    DAG form;
    const char *message;
  } cases[] = {
      {Call("CACHETAB", {Int(4), permanent}), "exactly three arguments expected for _Inert_CACHETAB"},
      {Call("CACHETAB", {Call("INTNEG", {ImmediateInt(4)}), permanent, temporary}),
       "positive integer expected for first argument of _Inert_CACHETAB, received _Inert_INTNEG(4)"},
      {Call("CACHETAB", {Call("NAME", {strinstall("n")}), permanent, temporary}),
       "positive integer expected for first argument of _Inert_CACHETAB, received _Inert_NAME(\"n\")"},
      {Call("CACHETAB", {Int(4), Int(1), temporary}),
       "_Inert_CACHETAB expecting an _Inert_EQUATION structure, received _Inert_INTPOS(1)"},
      {Call("CACHETAB", {Int(4), temporary, temporary}),
       "_Inert_NAME(\"permanent\") expected for right hand side of _Inert_NAME(\"temporary\")"},
      {Call("CACHETAB", {Int(4), permanent, permanent}),
       "_Inert_NAME(\"temporary\") expected for right hand side of _Inert_NAME(\"permanent\")"},
      {Call("CACHETAB", {Int(4), part("permanent", Int(1)), temporary}),
       "list of _Inert_EQUATION structures expected for right hand side of _Inert_CACHETAB"},
      {Call("CACHETAB", {Int(4), permanent, part("temporary", Call("LIST", {Call("EXPSEQ", {Int(1)})}))}),
       "list of _Inert_EQUATION structures expected for right hand side of _Inert_CACHETAB"},
      {Call("CACHETAB", {Call("INTPOS", {ImmediateInt(int64_t(1) << 40)}), permanent, temporary}),
       "integer too large for cache size"},
      // The last operand of a table is a hash table of either kind.
      {Call("TABLE", {Call("EXPSEQ", {}), Int(1)}), "_Inert_HASHTAB expected as last argument to _Inert_TABLE"},
  };
  for (const Case &c : cases) EXPECT_EQ(ErrorOf([&] { Back(c.form); }), c.message) << Print(c.form);
  DAG t = Back(Call("TABLE", {Call("EXPSEQ", {}), Call("CACHETAB", {Int(8), permanent, temporary})}));
  ASSERT_TRUE(IsType(t, TABLE));
  EXPECT_EQ(TableKindOf(DagOp(t, 3)), kCacheTable);
}

TEST(Inert, AttributesRespectProtectionAndAreRestoredOnFailure) {
  DAG g = naminstall("inert_attr_name");
  DAG withAttr = Call("NAME", {strinstall("inert_attr_name"), Call("ATTRIBUTE", {Call("NAME", {strinstall("blue")})})});
  // A failing conversion after the attribute was set puts the old one back.
  DAG failing = Call("LIST", {Call("EXPSEQ", {withAttr, Call("INTPOS", {ImmediateInt(-1)})})});
  EXPECT_EQ(ErrorOf([&] { Back(failing); }), "posint expected for first argument to _Inert_INTPOS");
  EXPECT_EQ(DagOp(g, 2), EmptyExpseq);
  EXPECT_EQ(Back(withAttr), g);
  EXPECT_EQ(DagOp(g, 2), naminstall("blue"));
  DAG p = naminstall("inert_protected_name");
  DagOp(p, 2) = naminstall("protected");
  DAG attempt = Call("NAME", {strinstall("inert_protected_name"), Call("ATTRIBUTE", {Int(1)})});
  EXPECT_EQ(ErrorOf([&] { Back(attempt); }), "attempting to assign to a protected name");
  EXPECT_EQ(DagOp(p, 2), naminstall("protected"));
}

TEST(Inert, ToInertBuiltinArguments) {
  DAG x = naminstall("x"), head = naminstall("ToInert");
  EXPECT_EQ(ErrorOf([&] { ToInertFront(nullptr, new3(DagTypeBits(EXPSEQ), x, InertTagName("POWER")), head); }),
            "second argument must be 'exclude'=[...], or 'include'=[...], but got _Inert_POWER");
  EXPECT_EQ(ErrorOf([&] { ToInertFront(nullptr, EmptyExpseq, head); }),
            "invalid input: ToInert expects 1 or 2 arguments, but received 0");
  DAG list = new2(DagTypeBits(LIST), Seq1(InertTagName("NOSUCHTAG")));
  DAG eq = new3(DagTypeBits(EQUATION), naminstall("exclude"), list);
  EXPECT_EQ(ErrorOf([&] { ToInertFront(nullptr, new3(DagTypeBits(EXPSEQ), x, eq), head); }),
            "'_Inert_NOSUCHTAG' is not a valid inert form");
  EXPECT_EQ(ErrorOf([&] { ToInert(newForeign(2, 0)); }),
            "unable to represent FOREIGN data structures in inert form");
}

TEST(Inert, SparsePolynomialRoundTrip) {
  DAG x = naminstall("x"), y = naminstall("y");
  // 3 x^2 y + 5 y^0 x^1 in the variables (x, y).
  DAG sd = newl2(10, DagTypeBits(SDPOLY));
  DagOp(sd, 1) = new3(DagTypeBits(EXPSEQ), x, y);
  DagOp(sd, 2) = ImmediateInt(0);
  DagOp(sd, 3) = ImmediateInt(1);
  DagOp(sd, 4) = ImmediateInt(3);
  sd[5] = 2;
  sd[6] = 1;
  DagOp(sd, 7) = ImmediateInt(5);
  sd[8] = 1;
  sd[9] = 0;
  DAG f = ToInert(sd);
  FromInertContext cx{};
  cx.memo = newhashtab(16);
  cx.changedNames = newl2(1, DagTypeBits(EXPSEQ));
  DAG back = FromInert(f, &cx);
  ASSERT_TRUE(IsType(back, SDPOLY)) << Print(f);
  ASSERT_EQ(DagLength(back), DagLength(sd));
  EXPECT_EQ(DagOp(DagOp(back, 1), 1), x);
  EXPECT_EQ(DagOp(DagOp(back, 1), 2), y);
  for (Word i = 2; i < DagLength(sd); i++) EXPECT_EQ(back[i], sd[i]) << i;
  DAG other = Call("SDPOLY", {Int(0), Int(1),
                              Call("PROD", {Int(1), Call("POWER", {Call("NAME", {strinstall("x")}), Int(1)})}),
                              Call("PROD", {Int(1), Call("POWER", {Call("NAME", {strinstall("z")}), Int(1)})})});
  EXPECT_EQ(ErrorOf([&] { FromInert(other, &cx); }), "inconsistent base power in SDPOLY");
}

TEST(Inert, InertOperatorForms) {
  DAG inertForm = naminstall("InertForm");
  auto rebuild = [&](const char *text) {
    DAG r = RunFromInert(new3(DagTypeBits(EXPSEQ), ToInert(Parse(text)), inertForm));
    EXPECT_TRUE(IsType(r, FUNCTION)) << text;
    return std::string(DagText(DagOp(r, 1))) + Print(DagOp(r, 2));
  };
  EXPECT_EQ(rebuild("x - y"), "%+x, -y");
  EXPECT_EQ(rebuild("f(x)"), "%fx");
  EXPECT_EQ(rebuild("a/b"), "%/a, b");
  EXPECT_EQ(rebuild("a < b"), "%<a, b");
  EXPECT_EQ(rebuild("x^2*y"), "%*x %^ 2, y");
  EXPECT_EQ(ErrorOf([&] {
              RunFromInert(new5(DagTypeBits(EXPSEQ), ToInert(Parse("x")), inertForm, naminstall("parse"), inertForm));
            }),
            "<no error>");
}

TEST(Inert, LocalReferencesOverrideExclusion) {
  DAG sum = InertTagName("SUM");
  std::string text = Print(RunToInert(Parse("proc(a) a + 1 end proc"), Seq1(sum), 0, 0));
  EXPECT_NE(text.find("_Inert_SUM(_Inert_PARAM(1),_Inert_INTPOS(1))"), std::string::npos) << text;
  EXPECT_EQ(Print(RunToInert(Parse("x + 1"), Seq1(sum), 0, 0)), "_Inert_VERBATIM(x+1)");
  // A FLOAT with attributes and ATTRIBUTE excluded keeps two operands.
  DAG attributed = Simplify(new5(DagTypeBits(FLOAT), ImmediateInt(15), ImmediateInt(-1), EmptyExpseq,
                                 naminstall("red")), 1, CurrentThreadState());
  EXPECT_EQ(Print(RunToInert(attributed, Seq1(InertTagName("ATTRIBUTE")), 0, 0)),
            "_Inert_FLOAT(_Inert_INTPOS(15),_Inert_INTNEG(1))");
}

TEST(Inert, ProcedureChecks) {
  DAG a = Call("NAME", {strinstall("a")});
  DAG proc = Call("PROC", {Call("PARAMSEQ", {a, Call("NAME", {strinstall("b")})}), Call("LOCALSEQ", {}),
                           Call("OPTIONSEQ", {}), Call("EXPSEQ", {}), Call("STATSEQ", {Call("PARAM", {ImmediateInt(3)})}),
                           Call("DESCRIPTIONSEQ", {}), Call("GLOBALSEQ", {}), Call("LEXICALSEQ", {}),
                           Call("EOP", {Call("EXPSEQ", {})})});
  EXPECT_EQ(ErrorOf([&] { Back(proc); }), "offset to _Inert_PARAM outside of range");
  DAG keyword = Call("PROC", {Call("PARAMSEQ", {a, Call("SET", {Call("EXPSEQ", {Call("NAME", {strinstall("k")})})})}),
                              Call("STATSEQ", {})});
  EXPECT_EQ(ErrorOf([&] { Back(keyword); }), "missing default value for option k");
  DAG twoUses = Call("PROC", {Call("USES", {a}), Call("USES", {a}), Call("STATSEQ", {})});
  EXPECT_EQ(ErrorOf([&] { Back(twoUses); }), "duplicate 'uses' option in _Inert_PROC");
  DAG badModule = Call("MODDEF", {Call("PARAMSEQ", {a}), Call("STATSEQ", {})});
  EXPECT_EQ(ErrorOf([&] { Back(badModule); }), "invalid module param-sequence");
  EXPECT_EQ(ErrorOf([&] { Back(Call("PARAM", {ImmediateInt(1)})); }), "<no error>");
}

TEST(Inert, SharedChainsStayLinear) {
  // f(g, g) nested 200 deep is a tree of 2^200 nodes but a DAG of 200: only
  // the memo tables make these conversions finish.
  DAG e = naminstall("x");
  for (int i = 0; i < 200; i++) e = Simplify(newFUNCTION(naminstall("f"), new3(DagTypeBits(EXPSEQ), e, e)), 1,
                                             CurrentThreadState());
  DAG f = ToInert(e);
  EXPECT_EQ(Back(f), e);
  DAG call = InertTagName("FUNCTION");
  EXPECT_EQ(Back(RunToInert(e, Seq1(call), 0, 0)), e);
}

// Malformed inert forms of every tag, built from a fixed seed: each ends
// normally or with a kernel error, never otherwise.
TEST(Inert, MalformedFormsOnlyRaise) {
  static const char *const kTags[] = {
      "INTPOS", "INTNEG", "RATIONAL", "FLOAT", "HFLOAT", "COMPLEX", "STRING", "NAME", "LOCALNAME",
      "ASSIGNEDNAME", "ASSIGNEDLOCALNAME", "MEMBER", "TABLEREF", "DCOLON", "POWER", "PROD", "SUM",
      "SERIES", "EXACTSERIES", "SDPOLY", "FUNCTION", "EQUATION", "EXPSEQ", "LIST", "SET", "LOCAL",
      "PARAM", "NARGS", "LEXICAL_LOCAL", "PROC", "RANGE", "TABLE", "HASHTAB", "HASH", "HASHPAIR",
      "MODDEF", "MODULE", "ASSIGN", "FORFROM", "FORIN", "IF", "CONDPAIR", "SAVE", "STATSEQ", "TRY",
      "USE", "PARAMSEQ", "LOCALSEQ", "OPTIONSEQ", "LEXICALSEQ", "LEXICALPAIR", "EOP", "VERBATIM",
      "ATTRIBUTE", "USES", "LINEINFO", "RETURNTYPE", "STOP", "BREAK", "ZPPOLY"};
  constexpr size_t kTagCount = sizeof(kTags) / sizeof(kTags[0]);
  uint64_t seed = 0x9e3779b97f4a7c15ull;
  auto next = [&]() {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  std::function<DAG(int)> build = [&](int depth) -> DAG {
    uint64_t r = next() % 10;
    if (depth == 0 || r < 3) {
      switch (next() % 4) {
        case 0: return ImmediateInt((int64_t)(next() % 7) - 3);
        case 1: return strinstall("s");
        case 2: return naminstall("x");
        default: return Call("NAME", {strinstall("y")});
      }
    }
    std::vector<DAG> args;
    for (uint64_t k = next() % 5; k > 0; k--) args.push_back(build(depth - 1));
    return Call(kTags[next() % kTagCount], args);
  };
  int errors = 0;
  for (int i = 0; i < 3000; i++) {
    DAG form = build(4);
    int code = RunTrapped([&] { Back(form); });
    ASSERT_TRUE(code == 0 || code == kJumpError) << Print(form);
    errors += code == kJumpError;
  }
  EXPECT_GT(errors, 0);
}

TEST(Inert, ModularPolynomialsRoundTrip) {
  DAG x = naminstall("x");
  DAG small = newl2(6, DagTypeBits(ZPPOLY));
  DagOp(small, 1) = x;
  DagOp(small, 2) = ImmediateInt(7);
  small[3] = 3;
  small[4] = 0;
  small[5] = 6;
  DAG f = ToInert(small);
  EXPECT_EQ(Print(f), Compact("_Inert_ZPPOLY(_Inert_NAME(\"x\"), _Inert_INTPOS(7), _Inert_INTPOS(3), "
                              "_Inert_INTPOS(0), _Inert_INTPOS(6))"));
  DAG back = Back(f);
  ASSERT_TRUE(IsType(back, ZPPOLY));
  ASSERT_EQ(DagLength(back), 6u);
  for (Word i = 1; i < 6; i++) EXPECT_EQ(back[i], small[i]) << i;
  DAG big = Newint(3037000499LL);
  DAG large = new5(DagTypeBits(ZPPOLY), x, big, ImmediateInt(2), big);
  DAG back2 = Back(ToInert(large));
  ASSERT_TRUE(IsType(back2, ZPPOLY));
  EXPECT_EQ(CompareIntegerValues(DagOp(back2, 4), big), 0);
  EXPECT_EQ(DagOp(back2, 3), ImmediateInt(2));
}

TEST(Inert, NamesWithAttributesRoundTrip) {
  DAG g = naminstall("inert_painted");
  DagOp(g, 2) = naminstall("green");
  DAG f = ToInert(g);
  EXPECT_EQ(Print(f), Compact("_Inert_NAME(\"inert_painted\", _Inert_ATTRIBUTE(_Inert_NAME(\"green\")))"));
  EXPECT_EQ(Back(f), g);
  DAG p = naminstall("inert_guarded");
  DagOp(p, 2) = naminstall("protected");
  EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(Back(ToInert(p)), p); }), "<no error>");
  EXPECT_EQ(DagOp(p, 2), naminstall("protected"));
}

}  // namespace

// Tables whose pairs the collector prunes (a weak rule, or listed among the
// remember tables as themselves or through their procedure) are walked with
// collections suspended; an error in one of their values leaves the thread's
// suspend depth as it was.
TEST(Inert, PrunableTablesRestoreTheSuspendDepthOnError) {
  _ThreadLocalData *state = CurrentThreadState();
  auto tableWithForeignValue = [] {
    DAG table = newhashtab(16);
    TableReplace(table, (Word)naminstall("inert_key"), (Word)new2(DagTypeBits(FOREIGN), ImmediateInt(0)));
    return table;
  };
  struct Case {
    const char *what;
    std::function<DAG()> make;
  } cases[] = {
      {"weak table", [&] {
         DAG t = tableWithForeignValue();
         t[0] |= Word(1) << kWeakRuleShift;
         return t;
       }},
      {"listed table", [&] {
         DAG t = tableWithForeignValue();
         AddToRememberList(t);
         return t;
       }},
      {"remember table of a listed procedure", [&] {
         DAG p = Parse("proc(a) option remember; a end proc");
         DAG t = tableWithForeignValue();
         SetRememberTable(p, t);
         AddToRememberList(p);
         return t;
       }},
  };
  for (const Case &c : cases) {
    DAG table = c.make();
    int64_t before = state->suspendDepth;
    EXPECT_EQ(ErrorOf([&] { ToInert(table); }), "unable to represent FOREIGN data structures in inert form")
        << c.what;
    EXPECT_EQ(state->suspendDepth, before) << c.what;
  }
}
