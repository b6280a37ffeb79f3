// The callbacks other subsystems install: the simplification table's
// equality, and the marking of define_external's compile-options record.
#include <gtest/gtest.h>

#include "io/io.h"
#include "simplify/simplify.h"

namespace {

DAG List(int64_t a, int64_t b) { return new2(DagTypeBits(LIST), new3(DagTypeBits(EXPSEQ), ImmediateInt(a), ImmediateInt(b))); }

TEST(SimplificationTableEquals, SameNodeEqualStructureAndDifferentStructure) {
  // Stored nodes have unique operands: equal structure is equal operand words.
  DAG elements = new3(DagTypeBits(EXPSEQ), ImmediateInt(1), ImmediateInt(2));
  DAG a = new2(DagTypeBits(LIST), elements), copy = new2(DagTypeBits(LIST), elements), other = List(1, 2);
  EXPECT_NE(SimplificationTableEquals(a, a), 0);
  EXPECT_NE(SimplificationTableEquals(a, copy), 0);
  EXPECT_EQ(SimplificationTableEquals(a, other), 0);
  EXPECT_EQ(SimplificationTableEquals(naminstall("x"), naminstall("y")), 0);
}

TEST(SimplificationTableEquals, IsTheTablesEqualityFunction) {
  EXPECT_EQ(SimplificationTable.equal, &SimplificationTableEquals);
}

// The record is made where no pointer to it stays on this frame.
__attribute__((noinline)) void MakeRecord() { CompileOptionsRecord = List(7, 8); }

__attribute__((noinline)) void Churn() {
  for (int i = 0; i < 20000; i++) (void)List(i, i);
}

TEST(MarkCompileOptionsRecord, KeepsTheRecordThatOnlyTheSlotHolds) {
  _ThreadLocalData *state = CurrentThreadState();
  ClearCompileOptionsRecord();
  CollectAndSweep(state);  // an empty slot marks nothing
  EXPECT_EQ(CompileOptionsRecord, nullptr);
  MakeRecord();
  for (int round = 0; round < 3; round++) {
    CollectAndSweep(state);
    Churn();
  }
  DAG r = CompileOptionsRecord;
  ASSERT_TRUE(IsType(r, LIST));
  EXPECT_EQ(DagOp(DagOp(r, 1), 1), ImmediateInt(7));
  EXPECT_EQ(DagOp(DagOp(r, 1), 2), ImmediateInt(8));
  ClearCompileOptionsRecord();
  EXPECT_EQ(CompileOptionsRecord, nullptr);
}

}  // namespace
