// A raise of the kernel inside one of libpng's callbacks (here a front end
// that answers a warning with an error) must leave ReadPNG and WritePNG as
// that same raise, after libpng's structures are gone, and never unwind
// through libpng's frames; the next call must work as usual.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "media/media.h"
#include "rtable/rtable.h"

namespace {

constexpr char kRefused[] = "the front end refused a warning";

int warningsSeen = 0;

DAG RefuseWarnings(void *, DAG request) {
  if (strcmp(DagText(DagOp(request, 1)), "INTERFACE_WARN") == 0) {
    warningsSeen++;
    KernelException(kRefused);
  }
  return EmptyExpseq;
}

// A 1 x 1 gray image whose tEXt chunk has a bad CRC: libpng warns and reads on.
constexpr char kWarnedImage[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACnRFWHRDb21tZW50AGhpoqJYZwAAAApJREFUeNpjYAUAAAcABi1FGAcAAAAASUVORK5CYII=";

class PngCallbacks : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = CurrentThreadState();
    previous_ = BaseStreamFunction();
    InstallPredefinedNames(0);
    warningsSeen = 0;
  }
  void TearDown() override { SetBaseStreamFunction(previous_); }
  // Runs the call with warnings refused: the text of the error it raised, or
  // "" when it raised none.
  template <class F>
  std::string RaisedWith(F &&call) {
    SetBaseStreamFunction(RefuseWarnings);
    int code = RunTrapped(call);
    SetBaseStreamFunction(previous_);
    if (code == 0) return "";
    EXPECT_EQ(code, kJumpError);
    return LastErrorMessage(state_);
  }
  _ThreadLocalData *state_ = nullptr;
  TopLevelStreamFunction previous_ = nullptr;
};

TEST_F(PngCallbacks, AWarningRefusedWhileReadingIsTheReadsError) {
  EXPECT_EQ(RaisedWith([] { ReadPNG(nullptr, kWarnedImage, nullptr, RTABLE_INTEGER8); }), kRefused);
  EXPECT_EQ(warningsSeen, 1);
  // Warnings heard again: the same text reads.
  DAG image = nullptr;
  ASSERT_EQ(RunTrapped([&] { image = ReadPNG(nullptr, kWarnedImage, nullptr, RTABLE_INTEGER8); }), 0);
  EXPECT_EQ(static_cast<uint8_t *>(RtableData(image))[0], 5);
}

TEST_F(PngCallbacks, AWarningRefusedWhileWritingIsTheWritesError) {
  // No rows: libpng warns that the height is zero before it refuses the header.
  DAG empty = NewImageArray(RTABLE_INTEGER8, 0, 2, 1);
  EXPECT_EQ(RaisedWith([&] { WritePNG(nullptr, empty); }), kRefused);
  EXPECT_EQ(warningsSeen, 1);
  EXPECT_EQ(RaisedWith([&] { WritePNG(nullptr, NewImageArray(RTABLE_INTEGER8, 1, 1, 3)); }), "");
}

}  // namespace
