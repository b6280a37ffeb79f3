// Evaluation of sums, products and powers: folding of the numeric operands,
// nodes kept when nothing changes, the zero product, hardware floats, the
// transpose exponents and the library routine for powers of zero.
#include <gtest/gtest.h>

#include "expression_eval_support.h"
#include "library/library.h"
#include "numbers/numbers.h"

namespace {

using namespace evaltest;

class EvalArithTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char *n : {"ea", "eb", "ey", "eh1", "eh2"}) SetGlobal(n, nullptr);
  }
};

TEST_F(EvalArithTest, SumsFoldTheirNumbers) {
  SetGlobal("ea", I(2));
  SetGlobal("eb", I(3));
  EXPECT_EQ(EvalText("ea + eb + ex"), "5+ex");
  EXPECT_EQ(EvalText("ea + eb"), "5");
  EXPECT_EQ(EvalText("2*ea - eb/2"), "5/2");
  DAG same = P("ex + 2");
  EXPECT_EQ(eval(same, nullptr, State()), same) << "an unchanged sum is the same node";
}

TEST_F(EvalArithTest, ProductsFoldAndDropZeroPowers) {
  SetGlobal("ea", I(2));
  SetGlobal("eb", I(4));
  EXPECT_EQ(EvalText("ea^(-1)*eb"), "2");
  EXPECT_EQ(EvalText("ea^3*ex"), "8*ex");
  DAG same = P("ex*ey^2");
  EXPECT_EQ(eval(same, nullptr, State()), same);
}

TEST_F(EvalArithTest, ExactZeroFactorMakesTheProductZero) {
  SetGlobal("ea", I(0));
  EXPECT_EQ(EvalText("ea*ey"), "0");
  SetGlobal("ea", P("0."));
  EXPECT_NE(EvalText("ea*ey"), "0") << "a float zero does not";
  SetGlobal("ea", I(0));
  SetGlobal("ey", N("undefined"));
  EXPECT_NE(EvalText("ea*ey"), "0") << "nor does an undefined factor";
}

TEST_F(EvalArithTest, HardwareFloatsAddInDoubles) {
  SetGlobal("eh1", NewHFloat(0.5));
  SetGlobal("eh2", NewHFloat(0.25));
  DAG r = nullptr;
  ASSERT_EQ(RunTrapped([&] { r = eval(P("eh1 + eh2 + 1"), nullptr, State()); }), 0);
  ASSERT_TRUE(IsType(r, HFLOAT)) << Show(r);
  EXPECT_EQ(HFloatValue(r), 1.75);
}

TEST_F(EvalArithTest, PowersOfNumbersAndObjectsLessBases) {
  SetGlobal("ea", I(3));
  EXPECT_EQ(EvalText("ea^2"), "9");
  EXPECT_EQ(EvalText("ea^ex"), "3^ex");
  DAG same = P("ex^ey");
  EXPECT_EQ(eval(same, nullptr, State()), same);
}

TEST_F(EvalArithTest, ZeroBaseGoesToThePowerOfZeroRoutine) {
  static DAG seen = nullptr;
  auto routine = [](DAG args, void *) -> DAG {
    seen = args;
    return N("zeroPower");
  };
  ASSERT_TRUE(RegisterLibraryRoutine("eval/", "power/0", routine, nullptr));
  DAG power = new3(DagTypeBits(POWER), N("ea"), N("ex"));
  SetGlobal("ea", I(0));
  EXPECT_EQ(EvalShow(power), "zeroPower");
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(Show(seen), "0, ex");
  auto empty = [](DAG, void *) -> DAG { return EmptyExpseq; };
  ASSERT_TRUE(RegisterLibraryRoutine("eval/", "power/0", empty, nullptr));
  DAG kept = eval(power, nullptr, State());
  ASSERT_TRUE(IsType(kept, POWER)) << "the empty answer keeps the power";
  EXPECT_EQ(DagOp(kept, 1), I(0));
  UnregisterLibraryRoutine("eval/", "power/0");
  kept = eval(power, nullptr, State());
  EXPECT_TRUE(IsType(kept, POWER)) << "without the routine the power stays";
}

TEST_F(EvalArithTest, TransposeExponentCallsLinearAlgebra) {
  // A module LinearAlgebra whose exports are Transpose and HermitianTranspose.
  DAG transpose = newLocalName("Transpose", P("proc(m) [`T`, m] end proc"), EmptyExpseq);
  DAG hermitian = newLocalName("HermitianTranspose", P("proc(m) [`H`, m] end proc"), EmptyExpseq);
  DAG moddef = newl2(10, DagTypeBits(MODDEF));
  for (Word i = 1; i < 10; i++) DagOp(moddef, i) = EmptyExpseq;
  DagOp(moddef, 4) = Seq({N("Transpose"), N("HermitianTranspose")});
  SetGlobal("LinearAlgebra", new4(DagTypeBits(MODULE), Seq({transpose, hermitian}), moddef, EmptyExpseq));
  SetGlobal("ey", N("M"));
  EXPECT_EQ(EvalShow(new3(DagTypeBits(POWER), N("ey"), N("%T"))), "[T, M]");
  EXPECT_EQ(EvalShow(new3(DagTypeBits(POWER), N("ey"), N("%H"))), "[H, M]");
  SetGlobal("LinearAlgebra", nullptr);
}

}  // namespace
