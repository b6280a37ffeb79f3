// TIFF needs a seekable stream: a process pipe is refused for reading and
// writing before the library is reached, so the pipe's bytes stay unread.
// No language statement opens a PROCESS entry, so the entry is made here.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>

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

}  // namespace
