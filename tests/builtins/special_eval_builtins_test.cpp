// The relations built from the arguments of `=`, `<`, `>` ... with values
// passed as they are (no evaluation), and the rejection of numbers outside
// the special-evaluation range.
#include "builtin_test_support.h"

using namespace builtin_test;

namespace {

class SpecialBuiltins : public BuiltinTest {
 protected:
  std::string Relation(int code, DAG args) {
    _ThreadLocalData *state = CurrentThreadState();
    return Print(EvalSpecialBuiltin(nullptr, args, NewBuiltinProcedure(code), BuiltinCodeToName(code), code, false, state));
  }
  DAG Seq(std::initializer_list<DAG> items) {
    DAG s = newl2(items.size() + 1, DagTypeBits(EXPSEQ));
    Word i = 1;
    for (DAG x : items) DagOp(s, i++) = x;
    return s;
  }
  DAG a = naminstall("a"), b = naminstall("b"), c = naminstall("c");
};

TEST_F(SpecialBuiltins, RelationsFromArguments) {
  EXPECT_EQ(Relation(209, Seq({a, b, c})), "a = (b, c)");
  EXPECT_EQ(Relation(209, Seq({a})), "a = (NULL)");
  EXPECT_EQ(Relation(209, Seq({Seq({a, b})})), "a = b");
  EXPECT_EQ(Relation(209, Seq({EmptyExpseq, Seq({a, b})})), "a = b");
  EXPECT_EQ(Relation(209, Seq({Seq({a, b}), EmptyExpseq})), "a = b");
  EXPECT_EQ(Relation(209, Seq({EmptyExpseq, Seq({a, b}), c})), "a = (b, c)");
  EXPECT_EQ(Relation(210, Seq({a, b})), "b < a");
  EXPECT_EQ(Relation(211, Seq({a, b})), "b <= a");
  EXPECT_EQ(Relation(214, Seq({a, b})), "a < b");
  EXPECT_EQ(Relation(216, Seq({})), "(NULL) <> (NULL)");
}

TEST_F(SpecialBuiltins, CodesOutsideTheRange) {
  _ThreadLocalData *state = CurrentThreadState();
  for (int code : {0, 202, 251, 400})
    EXPECT_EQ(Raised([&] { EvalSpecialBuiltin(nullptr, EmptyExpseq, NewBuiltinProcedure(399), a, code, false, state); }),
              "not a built-in function (" + std::to_string(code) + ")");
}

}  // namespace
