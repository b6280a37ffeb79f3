// The member rewrite for debugger expressions: the very same node back when
// nothing changes, the original never written, and the rewrite of random
// expressions against a model that writes the expected calls as text.
#include <random>

#include "../builtins/builtin_test_support.h"
#include "tools/codetools.h"

using namespace builtin_test;

namespace {

class MemberReferences : public BuiltinTest {
 protected:
  // A name stands in for the procedure: the rewrite only places it.
  static DAG F() { return naminstall("F"); }
  static std::string Rewritten(const std::string &text) {
    DAG e = Parse(text);
    return Print(Simplify(ReplaceMemberReferences(e, F()), 1, CurrentThreadState()));
  }
};

TEST_F(MemberReferences, AnswersTheSameNodeWhenNothingChanges) {
  for (const char *text : {"x", "1", "3/4", "\"s\"", "a+b*c^2", "f(x, [y, {z}])", "a[1, b]",
                           "proc() m:-x end proc", "module() export x; x := m:-y end module", "':-x'",
                           "x = y and not z", "1.5", "a..b"}) {
    DAG e = Parse(text);
    EXPECT_EQ(ReplaceMemberReferences(e, F()), e) << text;
  }
  for (DAG immediate : {ImmediateInt(0), ImmediateInt(-7)})
    EXPECT_EQ(ReplaceMemberReferences(immediate, F()), immediate);
}

TEST_F(MemberReferences, CopiesOnceAndLeavesTheOriginal) {
  DAG e = Parse("g(m:-x, y, n:-z)");
  std::string before = Print(e);
  DAG r = ReplaceMemberReferences(e, F());
  ASSERT_NE(r, e);
  EXPECT_EQ(Print(e), before);
  EXPECT_EQ(Print(r), "g(F(m,\"x\"),y,F(n,\"z\"))");
  // Unchanged operands are shared with the original, not copied.
  DAG args = DagOp(e, 2), newArgs = DagOp(r, 2);
  EXPECT_EQ(DagOp(newArgs, 2), DagOp(args, 2));
  // The member's name arrives as the one global string of its text.
  EXPECT_EQ(DagOp(DagOp(DagOp(newArgs, 1), 2), 2), strinstall("x"));
}

TEST_F(MemberReferences, RewritesByForm) {
  struct Case {
    const char *text, *expected;
  } cases[] = {
      {"m:-x", "F(m,\"x\")"},
      {"a:-b:-c", "F(F(a,\"b\"),\"c\")"},
      {"'m:-x'", "'F(m,\"x\")'"},
      {"m:-f(1)", "F(m,\"f\")(1)"},
      {"[m:-x, proc() m:-y end proc]", "[F(m,\"x\"), proc () m:-y end proc]"},
      {"m:-x + 1", "F(m,\"x\")+1"},
  };
  for (const Case &c : cases) EXPECT_EQ(Rewritten(c.text), Print(Parse(c.expected))) << c.text;
  // Statements up to use are entered.
  DAG statement = nullptr;
  ASSERT_EQ(Raised([&] { statement = ParseString("use a in n:-x end use;", 1, nullptr, 0); }), "");
  ASSERT_TRUE(IsType(statement, USE)) << Print(statement);
  DAG used = ReplaceMemberReferences(statement, F());
  EXPECT_NE(used, statement);
  EXPECT_TRUE(IsType(used, USE));
  // The unquoted global selection keeps its empty module part as the first
  // of the two arguments.
  DAG r = ReplaceMemberReferences(Parse(":-x"), F());
  ASSERT_TRUE(IsType(r, FUNCTION));
  DAG args = DagOp(r, 2);
  ASSERT_EQ(DagLength(args), 3u);
  EXPECT_EQ(DagOp(args, 1), EmptyExpseq);
  EXPECT_EQ(DagOp(args, 2), strinstall("x"));
}

// The model writes each random expression twice: with selections, and with
// the calls the rewrite must make of them.
struct Pair {
  std::string input, expected;
};

Pair Generate(std::mt19937 &rng, int depth) {
  static const char *names[] = {"a", "b", "m", "n"};
  int pick = depth <= 0 ? int(rng() % 3) : int(rng() % 8);
  std::string n = names[rng() % 4], x = names[rng() % 4];
  switch (pick) {
    case 0: return {n, n};
    case 1: {
      std::string d = std::to_string(rng() % 9 + 1);
      return {d, d};
    }
    case 2: return {n + ":-" + x, "F(" + n + ",\"" + x + "\")"};
    case 3: {
      Pair inner = Generate(rng, depth - 1);
      return {"(" + inner.input + "):-" + x, "F(" + inner.expected + ",\"" + x + "\")"};
    }
    case 4: case 5: {
      Pair l = Generate(rng, depth - 1), r = Generate(rng, depth - 1);
      const char *op = pick == 4 ? "+" : "*";
      return {"(" + l.input + ")" + op + "(" + r.input + ")", "(" + l.expected + ")" + op + "(" + r.expected + ")"};
    }
    case 6: {
      Pair l = Generate(rng, depth - 1), r = Generate(rng, depth - 1);
      return {"g(" + l.input + ", [" + r.input + "])", "g(" + l.expected + ", [" + r.expected + "])"};
    }
    default: {
      Pair l = Generate(rng, depth - 1);
      return {"proc() " + l.input + " end proc", "proc() " + l.input + " end proc"};
    }
  }
}

TEST_F(MemberReferences, MatchesTheTextModelOnRandomExpressions) {
  std::mt19937 rng(56);
  for (int i = 0; i < 400; i++) {
    Pair p = Generate(rng, 4);
    EXPECT_EQ(Rewritten(p.input), Print(Parse(p.expected))) << p.input;
  }
}

}  // namespace
