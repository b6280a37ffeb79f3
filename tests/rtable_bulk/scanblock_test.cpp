// rtable_scanblock against a plain loop over the block: random rtables of
// one to four dimensions, three datatypes, rectangular or sparse storage,
// either order and random lower bounds, with random blocks (some empty) and
// the scan functions in random order, so that early finishers leave the
// active list at every place; with and without a procedure that asks for
// indices, which sends every rank through the index walk.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../rtable/rtable_model_support.h"
#include "rtable/accessor_selection.h"
#include "rtable/bulk/scanblock.h"

namespace {

using namespace rtable_test;

class Scanblock : public builtin_test::BuiltinTest {};

struct Layout {
  int dims;
  int64_t lower[4], upper[4];
  const char *datatype;
  bool cOrder, sparse;
};

// The values by index, last index fastest, so that the model walks the block
// in the order the scan does.
struct Model {
  Layout layout;
  std::vector<int> values;
  int64_t Position(const int64_t *idx) const {
    int64_t p = 0;
    for (int k = 0; k < layout.dims; k++) p = p * (layout.upper[k] - layout.lower[k] + 1) + (idx[k] - layout.lower[k]);
    return p;
  }
};

std::string RtableText(const Layout &l) {
  std::string text = "rtable(";
  for (int k = 0; k < l.dims; k++)
    text += std::to_string(l.lower[k]) + ".." + std::to_string(l.upper[k]) + ", ";
  text += std::string("datatype = ") + l.datatype + ", order = " + (l.cOrder ? "C_order" : "Fortran_order");
  if (l.sparse) text += ", storage = sparse";
  return text + ")";
}

// Calls idx with every index from lo to hi, the last fastest.
template <class F>
void ForEachIndex(int d, const int64_t *lo, const int64_t *hi, F f) {
  int64_t idx[4];
  for (int k = 0; k < d; k++) {
    if (hi[k] < lo[k]) return;
    idx[k] = lo[k];
  }
  for (;;) {
    f(idx);
    int k = d - 1;
    while (k >= 0 && idx[k] == hi[k]) idx[k] = lo[k], k--;
    if (k < 0) return;
    idx[k]++;
  }
}

std::string Number(int v, bool hardware) { return std::to_string(v) + (hardware ? "." : ""); }

std::string IndexText(int d, const int64_t *idx) {
  std::string s = "[";
  for (int k = 0; k < d; k++) s += (k ? ", " : "") + std::to_string(idx[k]);
  return s + "]";
}

struct Scan {
  const char *name;
  std::string expected;
};

TEST_F(Scanblock, RandomBlocksAgreeWithAPlainLoop) {
  std::mt19937 random(20261229);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  const char *const kDatatypes[] = {"anything", "float[8]", "integer[4]"};
  _ThreadLocalData *state = CurrentThreadState();
  for (int trial = 0; trial < 1500; trial++) {
    Model m;
    Layout &l = m.layout;
    l.dims = pick(1, 4);
    l.datatype = kDatatypes[pick(0, 2)];
    l.sparse = pick(0, 4) == 0;
    l.cOrder = pick(0, 1) == 1;
    int64_t count = 1;
    for (int k = 0; k < l.dims; k++) {
      l.lower[k] = l.sparse ? 1 : pick(-1, 2);
      if (pick(0, 1)) l.lower[k] = 1;
      l.upper[k] = l.lower[k] + pick(0, 3);
      count *= l.upper[k] - l.lower[k] + 1;
    }
    bool hardware = std::string(l.datatype) == "float[8]";
    DAG a = Value(RtableText(l));
    m.values.assign((size_t)count, 0);
    ForEachIndex(l.dims, l.lower, l.upper, [&](const int64_t *idx) {
      int v = pick(0, 2) == 0 ? 0 : pick(-3, 3);
      m.values[(size_t)m.Position(idx)] = v;
      DAG seq = newl2((Word)l.dims + 1, DagTypeBits(EXPSEQ));
      for (int k = 0; k < l.dims; k++) DagOp(seq, (Word)k + 1) = Newint(idx[k]);
      StoreRtableSeq(a, seq, ImmediateInt(v));
    });

    int64_t lo[4], hi[4];
    std::string ranges = "[";
    for (int k = 0; k < l.dims; k++) {
      lo[k] = pick((int)l.lower[k], (int)l.upper[k]);
      hi[k] = pick((int)lo[k] - (pick(0, 5) == 0 ? 1 : 0), (int)l.upper[k]);
      ranges += (k ? ", " : "") + std::to_string(lo[k]) + ".." + std::to_string(hi[k]);
    }
    ranges += "]";

    // The plain loop.
    long sum = 0, zeros = 0, nonzeros = 0;
    bool any = false, allNegative = true;
    int best = 0, least = 0;
    int64_t bestAt[4] = {}, leastAt[4] = {};
    bool indexProcedure = pick(0, 2) == 0;
    // Only the double walk keeps the first of equal maxima.
    bool doubleWalk = hardware && !l.sparse && !indexProcedure &&
                      (l.dims == 1 || (l.dims <= 3 && l.lower[0] == 1 && l.lower[1] == 1));
    ForEachIndex(l.dims, lo, hi, [&](const int64_t *idx) {
      int v = m.values[(size_t)m.Position(idx)];
      sum += v;
      (v == 0 ? zeros : nonzeros)++;
      if (v >= 0) allNegative = false;
      if (!any || v > best || (v == best && !doubleWalk)) best = v, std::copy(idx, idx + 4, bestAt);
      if (!any || v < least) least = v, std::copy(idx, idx + 4, leastAt);
      any = true;
    });
    std::vector<Scan> scans = {
        {"Sum", any ? Number((int)sum, hardware) : "0"},
        {"Zeros", std::to_string(zeros)},
        {"NonZeros", std::to_string(nonzeros)},
        {"HasZero", zeros ? "true" : "false"},
        {"HasNonZero", nonzeros ? "true" : "false"},
        {"Type = negint", any && (hardware || !allNegative) ? "false" : "true"},
        {"MaximumWithIndex", any ? "[" + Number(best, hardware) + ", " + IndexText(l.dims, bestAt) + "]" : "FAIL"},
        {"MinimumWithIndex", any ? "[" + Number(least, hardware) + ", " + IndexText(l.dims, leastAt) + "]" : "FAIL"},
        {"NumericMaxMin", any ? "[" + Number(least, hardware) + ", " + Number(best, hardware) + "]" : "[FAIL, FAIL]"},
    };
    // Type has no double step: it would send float[8] data through the accessors.
    if (doubleWalk) scans.erase(scans.begin() + 5);
    std::shuffle(scans.begin(), scans.end(), random);
    std::string call = ranges, expected;
    for (const Scan &s : scans) {
      call += std::string(", ") + s.name;
      expected += (expected.empty() ? "" : ", ") + s.expected;
    }
    if (indexProcedure) {
      call += ", proc(v, i, acc) acc + 1 end, 0";
      expected += ", " + std::to_string(zeros + nonzeros);
    }
    DAG rest = builtin_test::Args(call);
    DAG args = newl2(DagLength(rest) + 1, DagTypeBits(EXPSEQ));
    DagOp(args, 1) = a;
    for (Word i = 1; i < DagLength(rest); i++) DagOp(args, i + 1) = DagOp(rest, i);
    DAG result = nullptr;
    std::string error = builtin_test::Raised([&] { result = RtableScanblock(args, state); });
    ASSERT_EQ(error, "") << RtableText(l) << " " << call;
    EXPECT_EQ(Print(result), expected) << RtableText(l) << " " << call;
  }
}

// What a visit saw: each index sequence as printed, and whether it was the
// same node as the one before.
struct SeenIndices {
  std::vector<std::string> printed;
  std::vector<bool> reused;
  DAG previous = nullptr;
  bool share = false;  // make every sequence a shared simplified node
};

Word RecordIndices(ScanblockContext *context, DAG, DAG indices) {
  auto *seen = reinterpret_cast<SeenIndices *>(context->records);
  seen->printed.push_back(Print(indices));
  seen->reused.push_back(indices == seen->previous);
  seen->previous = indices;
  if (seen->share) Simplify(indices, 1, context->state);
  return 1;
}

// One sequence node serves the whole walk until something has made it a
// shared simplified node; then every element gets a fresh one of the same
// length, so that the shared node keeps the index it had.
TEST_F(Scanblock, IndexWalkReusesItsSequenceUntilItIsShared) {
  DAG a = Value("rtable(1..2, 0..1, -1..-1)");
  const int64_t ranges[] = {1, 2, 0, 1, -1, -1};
  for (bool share : {false, true}) {
    SeenIndices seen;
    seen.share = share;
    ScanblockContext context{};
    context.records = reinterpret_cast<ScanblockRecord *>(&seen);
    context.state = CurrentThreadState();
    EXPECT_EQ(ScanblockWalkIndices(3, ranges, a, RecordIndices, &context), 1u);
    std::vector<std::string> expected = {"1, 0, -1", "1, 1, -1", "2, 0, -1", "2, 1, -1"};
    EXPECT_EQ(seen.printed, expected);
    std::vector<bool> reused = {false, !share, !share, !share};
    EXPECT_EQ(seen.reused, reused);
  }
}

// The walk ends at the first 0 of visit; an empty range means no visit.
Word StopAtSecond(ScanblockContext *context, DAG rtable, DAG indices) {
  RecordIndices(context, rtable, indices);
  return reinterpret_cast<SeenIndices *>(context->records)->printed.size() < 2 ? 1 : 0;
}

TEST_F(Scanblock, IndexWalkStopsAndSkipsEmptyBlocks) {
  DAG a = Value("rtable(1..3, 1..3)");
  const int64_t all[] = {1, 3, 2, 3}, empty[] = {1, 3, 3, 2};
  for (const int64_t *ranges : {all, empty}) {
    SeenIndices seen;
    ScanblockContext context{};
    context.records = reinterpret_cast<ScanblockRecord *>(&seen);
    context.state = CurrentThreadState();
    EXPECT_EQ(ScanblockWalkIndices2D(ranges, a, StopAtSecond, &context), ranges == all ? 0u : 1u);
    std::vector<std::string> expected;
    if (ranges == all) expected = {"1, 2", "1, 3"};
    EXPECT_EQ(seen.printed, expected);
  }
}

}  // namespace
