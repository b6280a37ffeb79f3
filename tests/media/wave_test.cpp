// The WAVE writer's length test, on Arrays whose data would be too long for
// the file's 32-bit sizes: the element data is never read, so none is made.
#include <cstdio>

#include "../builtins/builtin_test_support.h"
#include "media/media.h"
#include "numbers/numbers.h"
#include "rtable/rtable.h"
#include "rtable/rtable_record.h"

namespace {

using builtin_test::Raised;

class WaveWriterTest : public builtin_test::BuiltinTest {};

// An Array of n frames by k channels whose element data is not there.
DAG HollowAudio(int64_t n, int64_t k, int64_t bits) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.datatypeCode = RTABLE_FLOAT64;
  s.datatypeExpr = MakeRtableDatatypeExpr(RTABLE_FLOAT64, nullptr, false);
  s.numDims = 2;
  s.externalData = 1;
  int64_t bounds[4] = {1, n, 1, k};
  DAG r = CreateRtable(&s, nullptr, bounds, 1);
  SetRtableRingWord(r, kRtableAttributesWord, Word(new3(DagTypeBits(EXPSEQ), ImmediateInt(8000), ImmediateInt(bits))));
  return r;
}

TEST_F(WaveWriterTest, DataPastFourGigabytesIsRefusedBeforeAnyByte) {
  struct Case {
    int64_t n, k, bits;
  } cases[] = {
      {int64_t(1) << 30, 2, 16},             // N*A = 2^32
      {(int64_t(1) << 32) - 36, 1, 8},       // N*A + 36 = 2^32, one past the largest
      {int64_t(1) << 40, 3, 32},             // far past
      {(int64_t(1) << 62) / 3, 3, 32},       // N*A beyond 64 bits
  };
  for (const Case &c : cases) {
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    DAG array = HollowAudio(c.n, c.k, c.bits);
    EXPECT_EQ(Raised([&] { WriteWAVE(f, array, nullptr); }), "audio data too long for a WAVE file") << c.n;
    fflush(f);
    EXPECT_EQ(ftell(f), 0) << c.n;
    fclose(f);
  }
}

}  // namespace
