// The map walkers as kernel code calls them: MapOverOperands with a callback
// of its own (in both argument orders), the unsimplified nodes the family
// answers, the entry flags of MapFamilyBuiltin, and the calls zip declines.
#include "builtin_test_support.h"
#include "builtins/builtin_cases.h"
#include "builtins/map/appliers.h"
#include "builtins/map/hardware_float_callbacks.h"

using builtin_test::Args;
using builtin_test::Parse;
using builtin_test::Print;
using builtin_test::Raised;

namespace {

class MapWalkers : public builtin_test::BuiltinTest {
 protected:
  _ThreadLocalData *state = CurrentThreadState();
  std::string Simplified(DAG x) { return Print(Simplify(x, 1, state)); }
};

// A callback that records its extras: [x, after, before] as a list.
DAG Record(DAG x, DAG, DAG after, DAG before, _ThreadLocalData *state) {
  auto list = [](DAG extras) { return new2(DagTypeBits(LIST), new2(DagTypeBits(EXPSEQ), extras)); };
  DAG s = new4(DagTypeBits(EXPSEQ), x, list(after), list(before));
  return Simplify(new2(DagTypeBits(LIST), s), 1, state);
}

// Drops the integers.
DAG DropIntegers(DAG x, DAG, DAG, DAG, _ThreadLocalData *) { return IsImmediate(x) ? EmptyExpseq : x; }

TEST_F(MapWalkers, KernelCallbacksSeeTheExtrasInEitherArgumentOrder) {
  DAG before = Parse("b"), after = Parse("a");
  DAG r = MapOverOperands(Record, Parse("[1, x]"), Parse("f"), after, before, 0, 0, 0);
  EXPECT_EQ(Simplified(r), "[[1, [a], [b]], [x, [a], [b]]]");
  DAG s = MapOverOperandsBeforeAfter(Record, Parse("[1, x]"), Parse("f"), before, after, 0, 0, 0);
  EXPECT_EQ(Simplified(s), Simplified(r));
  // The map family's own callback applies the function around the extras.
  DAG m = MapOverOperandsBeforeAfter(MapElementCallback, Parse("g(1, x)"), Parse("f"), before, after, 0, 0, 0);
  EXPECT_EQ(Simplified(m), "g(f(b,1,a),f(b,x,a))");
}

TEST_F(MapWalkers, DroppedElementsStayUntilTheResultIsSimplified) {
  DAG r = MapOverOperands(DropIntegers, Parse("[1, x, 2]"), Parse("f"), nullptr, nullptr, 0, 0, 0);
  ASSERT_TRUE(IsType(r, LIST));
  EXPECT_EQ(DagLength(DagOp(r, 1)), 4u) << "three slots, two of them empty";
  EXPECT_EQ(DagOp(DagOp(r, 1), 1), EmptyExpseq);
  EXPECT_EQ(Simplified(r), "[x]");
  EXPECT_EQ(Simplified(MapOverOperands(DropIntegers, Parse("2*x*y"), Parse("f"), nullptr, nullptr, 0, 0, 0)), "x*y");
  EXPECT_EQ(Simplified(MapOverOperands(DropIntegers, Parse("x + 3"), Parse("f"), nullptr, nullptr, 0, 0, 0)), "x");
  // Nothing changed: the operand itself comes back.
  DAG call = Parse("g(x, y)");
  EXPECT_EQ(MapOverOperands(DropIntegers, call, Parse("f"), nullptr, nullptr, 0, 0, 0), call);
}

TEST_F(MapWalkers, TablesAreMappedEntryByEntryOnACopyUnlessInPlace) {
  DAG args = Args("table([1 = 5, 2 = 7])");
  DAG table = DagOp(args, 1);
  ASSERT_TRUE(IsType(table, TABLE));
  DAG f = Parse("x -> x + 1");
  DAG copy = MapOverOperands(MapElementCallback, table, f, nullptr, nullptr, 0, 0, 0);
  EXPECT_NE(copy, table);
  EXPECT_EQ(Print(copy), "table([(1)=6,(2)=8])");
  EXPECT_EQ(Print(table), "table([(1)=5,(2)=7])");
  DAG same = MapOverOperands(MapElementCallback, table, f, nullptr, nullptr, kMapOverInPlace, 0, 0);
  EXPECT_EQ(same, table);
  EXPECT_EQ(Print(table), "table([(1)=6,(2)=8])");
}

TEST_F(MapWalkers, EntryFlagsPresetTheOptions) {
  DAG map = naminstall("map");
  DAG args = Args("x -> 2*x, table([1 = 1])");
  DAG table = DagOp(args, 2);
  DAG r = MapFamilyBuiltin(map, args, 379, 1, 0, state);
  EXPECT_EQ(r, table) << "flag 1 maps in place";
  EXPECT_EQ(Print(table), "table([(1)=2])");
  DAG fold = Simplify(ParseString("map[reduce = `+`]", 1, nullptr, 0), 1, state);
  EXPECT_EQ(Raised([&] { MapFamilyBuiltin(fold, Args("f, [1]"), 379, 1, 0, state); }),
            "invalid input: inplace and reduce options cannot be used together in map");
  DAG sized = Simplify(ParseString("map[tasksize = 2]", 1, nullptr, 0), 1, state);
  EXPECT_EQ(Raised([&] { MapFamilyBuiltin(sized, Args("f, [1]"), 379, 0, 0, state); }),
            "invalid input: tasksize = 2 is not a valid option for map");
  EXPECT_EQ(Simplified(MapFamilyBuiltin(sized, Args("f, [1]"), 379, 4, 2, state)), "[f(1)]");
}

TEST_F(MapWalkers, ZipAnswersOnlyForLists) {
  DAG zip = naminstall("zip");
  const struct {
    const char *args;
    const char *expected;  // null: declined
  } cases[] = {
      {"f, [1, 2], [a, b]", "[f(1,a), f(2,b)]"},
      {"f, x, [a]", "[f(x,a)]"},
      {"f, x, y", nullptr},
      {"f, [1]", nullptr},
      {"f, [1], [2], 3, 4", nullptr},
      {"f, table([1 = 2]), [1]", nullptr},
  };
  for (const auto &c : cases) {
    DAG args = Args(c.args);
    DAG r = ZipLists(zip, DagLength(args) - 1, args, state);
    if (c.expected == nullptr) EXPECT_EQ(r, nullptr) << c.args;
    else EXPECT_EQ(Print(r), c.expected) << c.args;
  }
  DAG indexed = Simplify(ParseString("zip[1]", 1, nullptr, 0), 1, state);
  DAG args = Args("f, [1], [2]");
  EXPECT_EQ(ZipLists(indexed, 3, args, state), nullptr);
}

// The hardware-float pairs: a hardware function of two arguments beside a
// number goes direct, in either argument order; the walkers' nine shapes are
// all there is.
TEST_F(MapWalkers, HardwareFloatPairsTakeTheExtraNumberOnce) {
  HardwareFloatMapping m{};
  RtableScanCallback real = nullptr, complex = nullptr;
  DAG minus = naminstall("-");
  SelectHardwareFloatCallbacks(1, minus, Parse("1/2"), EmptyExpseq, &m, &real, &complex);
  double x = 4.0;
  real(&m, &x);
  EXPECT_EQ(x, 3.5);
  double z[2] = {4.0, 1.0};
  complex(&m, z);
  EXPECT_EQ(z[0], 3.5);
  EXPECT_EQ(z[1], 1.0);
  SelectHardwareFloatCallbacks(3, minus, EmptyExpseq, Parse("1/2"), &m, &real, &complex);
  x = 4.0;
  real(&m, &x);
  EXPECT_EQ(x, -3.5);
  RtableScanCallback direct = real;
  // The general pair gets a real extra as a hardware float once.
  DAG f = Parse("(x, a) -> x*a");
  SelectHardwareFloatCallbacks(1, f, Parse("1/4"), EmptyExpseq, &m, &real, &complex);
  EXPECT_TRUE(IsType(m.after, HFLOAT));
  EXPECT_NE(real, direct) << "a hardware function beside a rational goes direct";
  x = 2.0;
  real(&m, &x);
  EXPECT_EQ(x, 0.5);
  for (int index : {-1, 9})
    EXPECT_EQ(Raised([&] { SelectHardwareFloatCallbacks(index, f, EmptyExpseq, EmptyExpseq, &m, &real, &complex); }),
              "unhandled case mapping RTABLE")
        << index;
}

}  // namespace
