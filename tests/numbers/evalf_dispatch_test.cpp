// evalf of the table shapes that no statement of the language reaches whole:
// a bare classic bucket and a table's contents.
#include <gtest/gtest.h>

#include <string>

#include "eval/eval.h"
#include "number_builders.h"
#include "numbers/float_evalf.h"
#include "numbers/numbers.h"

namespace {

using namespace numbertest;

TEST(EvalfTables, BucketValuesBecomeFloatsInACopy) {
  // A classic bucket of two pairs and a free one, as the table code makes it.
  DAG bucket = newl2(7, DagTypeBits(HASH));
  bucket[1] = (Word)naminstall("a");
  bucket[2] = (Word)Q(1, 4);
  bucket[3] = (Word)naminstall("b");
  bucket[4] = (Word)naminstall("c");
  DAG copy = EvalFloat(bucket);
  ASSERT_NE(copy, bucket);
  ASSERT_TRUE(IsType(copy, HASH));
  struct Case {
    Word word;
    std::string text;
  } cases[] = {{1, "a"}, {2, "F(2500000000,-10)"}, {3, "b"}, {4, "c"}};
  for (const Case &c : cases) EXPECT_EQ(Text((DAG)copy[c.word]), c.text) << "word " << c.word;
  EXPECT_EQ(copy[5], Word(0));
  EXPECT_EQ(copy[6], Word(0));
  EXPECT_EQ(Text((DAG)bucket[2]), "1/4") << "the bucket itself is left alone";
}

TEST(EvalfTables, TableValuesBecomeFloatsUnderTheSameKeys) {
  DAG t = newhashtab(4);
  DAG keys[] = {naminstall("p"), naminstall("q"), naminstall("r")};
  DAG values[] = {Q(1, 8), I(2), naminstall("s")};
  for (int i = 0; i < 3; i++) TableInsert(t, (Word)keys[i], (Word)values[i]);
  DAG result = EvalFloatTable(t, CurrentThreadState());
  struct Case {
    DAG key;
    const char *text;
  } cases[] = {{keys[0], "F(1250000000,-10)"}, {keys[1], "F(2,0)"}, {keys[2], "s"}};
  for (const Case &c : cases) {
    Word *pair = TableSearch(result, (Word)c.key);
    ASSERT_NE((Word)pair, (Word)NotFoundPair());
    EXPECT_EQ(Text((DAG)pair[1]), c.text);
  }
}

}  // namespace
