// The options of the table builtin: the weak rule in the entries' header,
// the no-extra-evaluation flag, and the entry in the list of weak tables.
#include "builtin_test_support.h"
#include "builtins/builtin_cases.h"

using namespace builtin_test;

namespace {

class TableOptions : public BuiltinTest {
 protected:
  DAG Head(const char *option) {
    return new3(DagTypeBits(TABLEREF), naminstall("table"), new2(DagTypeBits(EXPSEQ), naminstall(option)));
  }
  static Word Rule(DAG table) { return (DagOp(table, 3)[0] & kWeakRuleMask) >> kWeakRuleShift; }
  static bool Listed(DAG table) {
    DAG entries = DagOp(table, 3);
    return RememberList != nullptr && Found(TableSearch(RememberList, (Word)entries));
  }
};

TEST_F(TableOptions, WeakRulesAndFlag) {
  // A table without a weak rule is not listed: the collector's weak
  // decision would drop its pairs with immediate values.
  struct Case { const char *option; Word rule; bool noExtraEval; bool listed; };
  const Case cases[] = {{"weak", 3, false, true}, {"weak_key", 1, false, true}, {"weak_value", 2, false, true},
                        {"no_extra_eval", 0, true, false}};
  for (const Case &c : cases) {
    DAG t = TableBuiltin(EmptyExpseq, Head(c.option));
    ASSERT_TRUE(IsType(t, TABLE)) << c.option;
    EXPECT_EQ(Rule(t), c.rule) << c.option;
    EXPECT_EQ((t[0] & HeaderBit(42)) != 0, c.noExtraEval) << c.option;
    EXPECT_EQ(Listed(t), c.listed) << c.option;
  }
}

TEST_F(TableOptions, PlainTables) {
  DAG plain = TableBuiltin(EmptyExpseq, naminstall("table"));
  EXPECT_EQ(Rule(plain), 0u);
  EXPECT_FALSE(Listed(plain));
  DAG two = new3(DagTypeBits(TABLEREF), naminstall("table"),
                 new3(DagTypeBits(EXPSEQ), naminstall("weak"), naminstall("weak_key")));
  DAG t = TableBuiltin(EmptyExpseq, two);
  EXPECT_EQ(Rule(t), 0u);
  EXPECT_FALSE(Listed(t));
  EXPECT_EQ(Raised([&] { TableBuiltin(EmptyExpseq, Head("Weak")); }), "unrecognized table option Weak");
}

}  // namespace
