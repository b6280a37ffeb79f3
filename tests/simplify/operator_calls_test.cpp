// Unsimplified expressions rewritten as calls of the operator names, in the
// order they were written.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "eval/errors.h"
#include "simplify/simplify.h"

namespace {

DAG I(int64_t v) { return ImmediateInt(v); }
DAG N(const char *text) { return naminstall(text); }

// A compact rendering of calls, names and integers, enough to compare shapes.
std::string Show(DAG x);
std::string ShowSequence(DAG s, const char *open, const char *close) {
  std::string out = open;
  for (Word i = 1; i < DagLength(s); i++) {
    if (i > 1) out += ',';
    out += Show(DagOp(s, i));
  }
  out += close;
  return out;
}
std::string Show(DAG x) {
  if (IsImmediate(x)) return std::to_string(ImmediateValue(x));
  switch (HeaderType(x[0])) {
    case NAME: return DagText(x);
    case FUNCTION: return Show(DagOp(x, 1)) + ShowSequence(DagOp(x, 2), "(", ")");
    case EXPSEQ: return ShowSequence(x, "[", "]");
    default: {
      std::string out = "<type ";
      out += std::to_string((int)HeaderType(x[0]));
      out += '>';
      return out;
    }
  }
}

TEST(OperatorCallForm, SharedAndAtomicExpressionsComeBackUnchanged) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG shared = Simplify(new5(DagTypeBits(SUM), N("a"), I(1), N("b"), I(1)), 1, state);
  EXPECT_EQ(ToOperatorCallForm(shared), shared);
  EXPECT_EQ(ToOperatorCallForm(I(3)), I(3));
  DAG name = N("a");
  EXPECT_EQ(ToOperatorCallForm(name), name);
}

TEST(OperatorCallForm, Sums) {
  DAG s = new7(DagTypeBits(SUM), N("a"), I(1), N("b"), I(-1), N("c"), I(2));
  EXPECT_EQ(Show(ToOperatorCallForm(s)), "+(-(a,b),*(c,2))");
  EXPECT_EQ(Show(ToOperatorCallForm(new3(DagTypeBits(SUM), N("a"), I(-1)))), "-(a)");
  EXPECT_EQ(Show(ToOperatorCallForm(new3(DagTypeBits(SUM), N("a"), I(3)))), "*(a,3)");
}

TEST(OperatorCallForm, Products) {
  DAG p = new5(DagTypeBits(PROD), N("x"), I(-2), N("y"), I(1));
  EXPECT_EQ(Show(ToOperatorCallForm(p)), "*(/(1,^(x,2)),y)");
  EXPECT_EQ(Show(ToOperatorCallForm(new5(DagTypeBits(PROD), N("x"), I(1), N("y"), I(-1)))), "/(x,y)");
  EXPECT_EQ(Show(ToOperatorCallForm(new5(DagTypeBits(PROD), N("x"), I(-1), N("y"), I(3)))),
            "*(/(1,x),^(y,3))");
}

TEST(OperatorCallForm, RelationsAndLogic) {
  DAG eq = new3(DagTypeBits(EQUATION), new3(DagTypeBits(SUM), N("a"), I(-1)), N("b"));
  EXPECT_EQ(Show(ToOperatorCallForm(eq)), "=(-(a),b)");
  EXPECT_EQ(Show(ToOperatorCallForm(new3(DagTypeBits(IMPLIES), N("p"), N("q")))), "implies(p,q)");
  EXPECT_EQ(Show(ToOperatorCallForm(new3(DagTypeBits(POWER), N("x"), N("n")))), "^(x,n)");
  // A sequence operand keeps the node's type; its operands are converted.
  DAG seqEq = new3(DagTypeBits(EQUATION), new3(DagTypeBits(EXPSEQ), N("a"), N("b")),
                   new3(DagTypeBits(SUM), N("c"), I(-1)));
  DAG kept = ToOperatorCallForm(seqEq);
  EXPECT_EQ(kept, seqEq);
  EXPECT_TRUE(IsType(kept, EQUATION));
  EXPECT_EQ(Show(DagOp(kept, 2)), "-(c)");
}

TEST(OperatorCallForm, OtherNodesHaveTheirOperandsConverted) {
  DAG list = new2(DagTypeBits(LIST), new2(DagTypeBits(EXPSEQ), new3(DagTypeBits(SUM), N("a"), I(-1))));
  DAG out = ToOperatorCallForm(list);
  EXPECT_EQ(out, list);
  EXPECT_EQ(Show(DagOp(out, 1)), "[-(a)]");
}

TEST(OperatorCallForm, MembersBecomeLocalNamesCarryingTheCall) {
  DAG m = new3(DagTypeBits(MEMBER), N("M"), N("f"));
  DAG out = ToOperatorCallForm(m);
  ASSERT_TRUE(IsType(out, NAME));
  EXPECT_NE(out, N("f"));
  EXPECT_STREQ(DagText(out), "f");
  EXPECT_EQ(Show(DagOp(out, 2)), "_MEMBER(M,f)");
}

TEST(OperatorCallForm, TypeZeroIsRefused) {
  DAG bad = newl2(2, 0);
  EXPECT_EQ(RunTrapped([&] { ToOperatorCallForm(bad); }), kJumpError);
  EXPECT_NE(strstr(LastErrorMessage(CurrentThreadState()), "bad id"), nullptr);
}

}  // namespace
