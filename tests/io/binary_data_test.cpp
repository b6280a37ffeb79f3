// Typed binary data and bytes with rtables: a Vector or Array read from a
// file, an rtable's element data written in a byte order, bytes read into
// an Array's element data.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>

#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/hostapi.h"
#include "io/iolib.h"
#include "numbers/numbers.h"
#include "rtable/rtable.h"

namespace {

DAG Call(std::initializer_list<DAG> items) {
  DAG call = newl2(Word(items.size()) + 1, DagTypeBits(EXPSEQ));
  Word i = 1;
  for (DAG x : items) DagOp(call, i++) = x;
  return call;
}

DAG Float8() { return new3(DagTypeBits(TABLEREF), naminstall("float"), new2(DagTypeBits(EXPSEQ), ImmediateInt(8))); }
DAG Option(const char *left, const char *right) {
  return new3(DagTypeBits(EQUATION), naminstall(left), naminstall(right));
}
DAG Doubles(std::initializer_list<double> values) {
  DAG s = newl2(Word(values.size()) + 1, DagTypeBits(EXPSEQ));
  Word i = 1;
  for (double d : values) DagOp(s, i++) = NewHFloat(d);
  return new2(DagTypeBits(LIST), s);
}

std::string Attempt(const std::function<void()> &body) {
  int code = RunTrapped(body);
  return code == 0 ? "" : LastErrorMessage(CurrentThreadState());
}

class TypedRtables : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kovra_binary_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ResetIoState(0);
    file_ = strinstall((dir_ + "/d.bin").c_str());
    ProtectFromGC(file_);
  }
  void TearDown() override {
    ResetIoState(1);
    AllowGC(file_);
    (void)system(("rm -rf " + dir_).c_str());
  }
  // Writes the doubles in the order, closed afterwards.
  void WriteDoubles(DAG list, const char *order) {
    DAG fd = IolibBuiltin(Call({ImmediateInt(1), file_, naminstall("WRITE"), naminstall("BINARY")}));
    IolibBuiltin(Call({ImmediateInt(38), fd, Float8(), list, Option("byteorder", order), Option("check", "false")}));
    IolibBuiltin(Call({ImmediateInt(7), fd}));
  }
  DAG Read(const char *form, const char *order) {
    DAG r = IolibBuiltin(
        Call({ImmediateInt(37), file_, Float8(), naminstall("infinity"), Option("byteorder", order), Option("output", form)}));
    IolibBuiltin(Call({ImmediateInt(7), file_}));
    return r;
  }
  std::string dir_;
  DAG file_ = nullptr;
};

TEST_F(TypedRtables, VectorAndArrayReadInEachOrder) {
  WriteDoubles(Doubles({1.5, -2.0, 0.25}), "network");
  DAG v = Read("Vector", "network");
  ASSERT_TRUE(IsType(v, RTABLE));
  EXPECT_EQ(RtableDatatypeCodeOf(v), RTABLE_FLOAT64);
  EXPECT_EQ(RtableSubtypeCodeOf(v), 2u);  // a column Vector
  ASSERT_EQ(RtableStorageSize(v), 3);
  EXPECT_EQ(RtableLowerBound(v, 1), 1);
  EXPECT_EQ(RtableUpperBound(v, 1), 3);
  EXPECT_EQ(RtableDoubles(v)[0], 1.5);
  EXPECT_EQ(RtableDoubles(v)[1], -2.0);
  EXPECT_EQ(RtableDoubles(v)[2], 0.25);
  WriteDoubles(Doubles({3.0}), "little");
  DAG a = Read("Array", "little");
  ASSERT_TRUE(IsType(a, RTABLE));
  EXPECT_EQ(RtableSubtypeCodeOf(a), RTABLE_ARRAY);
  EXPECT_EQ(RtableDoubles(a)[0], 3.0);
  // The same bytes in the other order are another number.
  EXPECT_NE(RtableDoubles(Read("Array", "network"))[0], 3.0);
}

TEST_F(TypedRtables, RtableWrittenInAnOrderReadsBackAsAList) {
  WriteDoubles(Doubles({1.0, 2.0}), "little");
  DAG v = Read("Vector", "little");
  ProtectFromGC(v);
  DAG fd = IolibBuiltin(Call({ImmediateInt(1), file_, naminstall("WRITE"), naminstall("BINARY")}));
  DAG written = IolibBuiltin(Call({ImmediateInt(38), fd, v, Option("byteorder", "network"), Option("check", "true")}));
  EXPECT_EQ(written, ImmediateInt(16));
  IolibBuiltin(Call({ImmediateInt(7), fd}));
  DAG list = Read("list", "network");
  ASSERT_TRUE(IsType(list, LIST));
  DAG elements = DagOp(list, 1);
  ASSERT_EQ(DagLength(elements), 3u);
  EXPECT_EQ(FloatToDouble(DagOp(elements, 1)), 1.0);
  EXPECT_EQ(FloatToDouble(DagOp(elements, 2)), 2.0);
  AllowGC(v);
}

// iolib 4 into an Array, 5 from one: the element data byte for byte.
TEST_F(TypedRtables, BytesIntoAndOutOfTheElementData) {
  WriteDoubles(Doubles({1.0, 2.0, 3.0}), "little");
  DAG a = Read("Array", "little");
  ProtectFromGC(a);
  WriteDoubles(Doubles({7.0, 8.0, 9.0, 10.0}), "little");
  // Without a count up to the Array's 24 bytes: three of the four doubles.
  DAG r = IolibBuiltin(Call({ImmediateInt(4), file_, a}));
  EXPECT_EQ(r, a);
  EXPECT_EQ(RtableDoubles(a)[0], 7.0);
  EXPECT_EQ(RtableDoubles(a)[2], 9.0);
  IolibBuiltin(Call({ImmediateInt(7), file_}));
  EXPECT_EQ(Attempt([&] { IolibBuiltin(Call({ImmediateInt(4), file_, ImmediateInt(25), a})); }),
            "specified byte count exceeds size of Array data");
  EXPECT_EQ(Attempt([&] { IolibBuiltin(Call({ImmediateInt(4), file_, naminstall("TEXT"), a})); }),
            "TEXT mode cannot be used to read a Array");
  IolibBuiltin(Call({ImmediateInt(7), file_}));
  DAG fd = IolibBuiltin(Call({ImmediateInt(1), file_, naminstall("WRITE"), naminstall("BINARY")}));
  EXPECT_EQ(IolibBuiltin(Call({ImmediateInt(5), fd, a})), ImmediateInt(24));
  IolibBuiltin(Call({ImmediateInt(7), fd}));
  DAG back = Read("list", "little");
  EXPECT_EQ(DagLength(DagOp(back, 1)), 4u);
  EXPECT_EQ(FloatToDouble(DagOp(DagOp(back, 1), 3)), 9.0);
  // The image and sound writers: the format and mapping are checked first.
  fd = IolibBuiltin(Call({ImmediateInt(1), file_, naminstall("WRITE"), naminstall("BINARY")}));
  EXPECT_EQ(Attempt([&] { IolibBuiltin(Call({ImmediateInt(5), fd, a, naminstall("GIF")})); }), "unknown option GIF");
  EXPECT_EQ(Attempt([&] { IolibBuiltin(Call({ImmediateInt(5), fd, a, naminstall("WAVE"), naminstall("mid")})); }),
            "unknown mapping option mid");
  EXPECT_EQ(Attempt([&] { IolibBuiltin(Call({ImmediateInt(5), fd, a, Option("JPEG", "high")})); }),
            "JPEG quality must be a number in the range 0..100, but received high");
  IolibBuiltin(Call({ImmediateInt(7), fd}));
  // A read-only Array is refused.
  SetRtableFlagsWord(a, RtableFlags(a) | kRtableReadOnlyBit);
  EXPECT_EQ(Attempt([&] { IolibBuiltin(Call({ImmediateInt(4), file_, a})); }), "cannot write into a readonly Array");
  AllowGC(a);
}

}  // namespace
