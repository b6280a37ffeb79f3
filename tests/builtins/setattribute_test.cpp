// setattribute on an rtable: the hidden `_fill` entry stays in the attribute
// word whatever attributes the rtable gets, and attributes never shows it.
#include "builtin_test_support.h"
#include "builtins/builtin_cases.h"
#include "rtable/rtable.h"

using namespace builtin_test;

namespace {

class SetattributeRtable : public BuiltinTest {
 protected:
  // A one-dimensional rtable of 2 elements whose attribute word is given.
  static DAG Rtable(DAG attributes) {
    RtableSettings s;
    InitRtableSettings(&s);
    s.numDims = 1;
    s.attributes = attributes;
    int64_t bounds[2] = {1, 2};
    return CreateRtable(&s, nullptr, bounds, 0);
  }
  static std::string Set(DAG r, const std::string &attributes) {
    DAG args = Args(attributes.empty() ? "R" : "R, " + attributes);
    DagOp(args, 1) = r;
    SetattributeBuiltin(args, naminstall("setattribute"), CurrentThreadState());
    return Print(DagOp(r, kRtableAttributesWord)) + " | " + Print(GetAttributes(r));
  }
};

TEST_F(SetattributeRtable, FillEntryIsKept) {
  DAG fill = Parse("_fill = 7");
  EXPECT_EQ(Set(Rtable(fill), "blue"), "_fill = 7, blue | blue");
  EXPECT_EQ(Set(Rtable(fill), "a, b"), "a, b, _fill = 7 | a, b");
  EXPECT_EQ(Set(Rtable(fill), ""), "_fill = 7 | NULL");
  DAG r = Rtable(EmptyExpseq);
  EXPECT_EQ(Set(r, "blue"), "blue | blue");
  EXPECT_EQ(Set(r, ""), "NULL | NULL");
  DAG both = Rtable(Args("red, _fill = 7"));
  EXPECT_EQ(Set(both, "green"), "_fill = 7, green | green");
}

}  // namespace
