// TIFF beside the language cases: a process pipe is refused for reading and
// writing before the library is reached (no language statement opens a
// PROCESS entry, so the entry is made here), and libtiff's warnings reach the
// front end while the library runs, a raise from there waiting until the
// library has returned.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/hostapi.h"
#include "io/io.h"
#include "io/iolib.h"
#include "media/media.h"

namespace {

DAG Call(std::initializer_list<DAG> items) {
  DAG call = newl2(Word(items.size()) + 1, DagTypeBits(EXPSEQ));
  Word i = 1;
  for (DAG x : items) DagOp(call, i++) = x;
  return call;
}

std::string Attempt(const std::function<void()> &body) {
  int code = RunTrapped(body);
  return code == 0 ? "" : LastErrorMessage(CurrentThreadState());
}

class TiffOnPipe : public ::testing::Test {
 protected:
  void SetUp() override { ResetIoState(0); }
  void TearDown() override {
    if (index_ >= 0) {
      // The pipe is ours to close: the table's close is for files.
      DescriptorEntry(index_)->stream = nullptr;
      CloseFile(index_);
    }
    if (pipe_ != nullptr) pclose(pipe_);
    ResetIoState(1);
  }
  // A PROCESS entry over a pipe of the command.
  DAG OpenPipe(const char *command, const char *mode) {
    pipe_ = popen(command, mode);
    EXPECT_NE(pipe_, nullptr);
    index_ = AllocateFileDescriptor("tiff pipe", STRING);
    FileDescriptorRecord *e = DescriptorEntry(index_);
    e->kind = kFileProcess;
    e->stream = pipe_;
    e->nameIsString = 1;
    e->readMode = mode[0] == 'r' ? 1 : 0;
    return ImmediateInt(index_);
  }
  FILE *pipe_ = nullptr;
  int32_t index_ = -1;
};

constexpr char kRefused[] = "file tiff pipe not cannot be used for this operation";

TEST_F(TiffOnPipe, ReadingIsRefusedBeforeAnyByteIsTaken) {
  DAG fd = OpenPipe("printf 'II*'", "r");
  EXPECT_EQ(Attempt([&] { IolibBuiltin(Call({ImmediateInt(4), fd, naminstall("TIFF")})); }), kRefused);
  EXPECT_EQ(fgetc(pipe_), 'I');
}

TEST_F(TiffOnPipe, WritingIsRefused) {
  DAG fd = OpenPipe("cat > /dev/null", "w");
  DAG image = NewImageArray(RTABLE_INTEGER8, 1, 1, 1);
  EXPECT_EQ(Attempt([&] { IolibBuiltin(Call({ImmediateInt(5), fd, image, naminstall("TIFF")})); }), kRefused);
}

// The front end's side of the warnings: each INTERFACE_WARN's text is kept,
// or, while refuseWarnings is set, the warning raises as a front end's reply
// may.
std::vector<std::string> warnings;
bool refuseWarnings = false;
constexpr char kRefusal[] = "the front end refuses warnings";

DAG FrontEnd(void *, DAG request) {
  if (strcmp(DagText(DagOp(request, 1)), "INTERFACE_WARN") == 0) {
    if (refuseWarnings) KernelException(kRefusal);
    warnings.push_back(DagText(DagOp(DagOp(request, 2), 2)));
  }
  return EmptyExpseq;
}

class TiffWarnings : public ::testing::Test {
 protected:
  void SetUp() override {
    PushInterfaceCallback(FrontEnd, nullptr, CurrentThreadState());
    warnings.clear();
    refuseWarnings = false;
    file_ = tmpfile();
    ASSERT_NE(file_, nullptr);
    // Four samples without an ExtraSamples field: libtiff warns when it opens
    // the file, before any pixel is read.
    DAG image = NewImageArray(RTABLE_INTEGER8, 2, 3, 4);
    auto *bytes = static_cast<uint8_t *>(RtableData(image));
    for (int i = 0; i < 24; i++) bytes[i] = uint8_t(10 * i + 5);
    EXPECT_EQ(Attempt([&] { WriteTIFF(file_, "four.tif", image); }), "");
  }
  void TearDown() override { fclose(file_); }
  std::string Read(DAG *result) {
    rewind(file_);
    return Attempt([&] { *result = ReadTIFF(file_, "four.tif", nullptr, RTABLE_INTEGER8); });
  }
  FILE *file_ = nullptr;
};

TEST_F(TiffWarnings, AWarningIsSentAsItComesAndTheReadGoesOn) {
  DAG image = nullptr;
  EXPECT_EQ(Read(&image), "");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "TIFF Warning: Sum of Photometric type-related color channels and ExtraSamples doesn't match "
            "SamplesPerPixel. Defining non-color channels as ExtraSamples.");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(static_cast<uint8_t *>(RtableData(image))[23], 235);
}

// A raise out of the warning waits until libtiff has returned, then leaves
// with the handle closed; the next read is untouched by it.
TEST_F(TiffWarnings, ARaiseWhileAWarningIsSentEndsTheReadAfterTheLibraryReturns) {
  DAG image = nullptr;
  refuseWarnings = true;
  EXPECT_EQ(Read(&image), kRefusal);
  EXPECT_EQ(image, nullptr);
  refuseWarnings = false;
  EXPECT_EQ(Read(&image), "");
  EXPECT_EQ(warnings.size(), 1u);
}

}  // namespace
