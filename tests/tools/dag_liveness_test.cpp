// The validator's liveness test across a real collection: nodes made after it
// take slots that were on the free lists when it ran, and are live nodes all
// the same.
#include <gtest/gtest.h>

#include "builtins/builtins.h"
#include "parse/parse.h"
#include "simplify/simplify.h"
#include "tools/inspect.h"

namespace {

TEST(DagLiveness, NodesMadeAfterACollectionAreLive) {
  InstallPredefinedNames(0);
  CollectionRequest(CurrentThreadState());
  for (Word n = 1; n <= 12; n++) {
    DAG x = newl2(n, DagTypeBits(EXPSEQ));
    for (Word i = 1; i < n; i++) x[i] = (Word)ImmediateInt((int64_t)i);
    EXPECT_TRUE(IsLiveNodeStart(x)) << n << " words";
    EXPECT_TRUE(CheckDagStructure(x, 1)) << n << " words";
  }
  DAG p = Simplify(ParseString("proc(x) x + 1 end proc", 1, nullptr, 0), 1, CurrentThreadState());
  ASSERT_TRUE(IsType(p, PROC));
  for (Word i = 1; i < DagLength(p); i++) {
    DAG w = DagOp(p, i);
    if (w != nullptr && IsNode(w)) EXPECT_TRUE(IsLiveNodeStart(w)) << "word " << i;
  }
  EXPECT_FALSE(IsLiveNodeStart(p + 1)) << "inside a node";
}

}  // namespace
