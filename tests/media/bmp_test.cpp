// BMP files where the language cannot reach cheaply: streams whose length
// cannot be known, read through a buffer that grows as the bytes come, and
// pictures whose file would pass 4 GiB, refused before a byte is written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "media/media.h"
#include "rtable/rtable.h"

namespace {

void PutLe(std::vector<uint8_t> *out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; i++) out->push_back(i < 8 ? uint8_t(v >> (8 * i)) : 0);
}

// A 24-bit file of h rows of w pixels whose bytes count up from seed.
std::vector<uint8_t> Bmp24(int64_t w, int64_t h, uint8_t seed) {
  int64_t row = (3 * w + 3) / 4 * 4;
  std::vector<uint8_t> f = {'B', 'M'};
  PutLe(&f, 54 + row * h, 4);
  PutLe(&f, 0, 4);
  PutLe(&f, 54, 4);
  PutLe(&f, 40, 4);
  PutLe(&f, uint64_t(w), 4);
  PutLe(&f, uint64_t(h), 4);
  PutLe(&f, 1, 2);
  PutLe(&f, 24, 2);
  PutLe(&f, 0, 24);
  for (int64_t r = 0; r < h; r++)
    for (int64_t j = 0; j < row; j++) f.push_back(j < 3 * w ? uint8_t(seed + r * 7 + j) : 0);
  return f;
}

// Reads the bytes through a memory stream, which has no length to ask for.
int ReadThroughMemory(std::vector<uint8_t> bytes, DAG *image) {
  FILE *in = fmemopen(bytes.data(), bytes.size(), "r");
  int code = RunTrapped([&] { *image = ReadBMP(in, "mem.bmp", nullptr, RTABLE_INTEGER8); });
  fclose(in);
  return code;
}

TEST(BmpReader, StreamOfUnknownLength) {
  InstallPredefinedNames(0);
  // Pixel data of none, one row, just under, at and past the first buffer,
  // and several times its size.
  struct Case {
    int64_t w, h;
  } cases[] = {{5, 0}, {5, 1}, {21844, 1}, {21845, 1}, {21846, 1}, {300, 300}};
  for (const Case &c : cases) {
    std::vector<uint8_t> file = Bmp24(c.w, c.h, uint8_t(c.w + c.h));
    DAG image = nullptr;
    ASSERT_EQ(ReadThroughMemory(file, &image), 0) << c.w << " x " << c.h << ": "
                                                 << LastErrorMessage(CurrentThreadState());
    ImageLayout l = ImageLayoutOf(image);
    ASSERT_EQ(l.h, c.h);
    ASSERT_EQ(l.w, c.w);
    ASSERT_EQ(l.k, 3);
    int64_t row = (3 * c.w + 3) / 4 * 4;
    bool same = true;
    for (int64_t i = 0; i < c.h && same; i++)
      for (int64_t j = 0; j < c.w && same; j++)
        for (int64_t k = 0; k < 3; k++) {
          const uint8_t *px = file.data() + 54 + (c.h - 1 - i) * row + 3 * j;
          same = same && static_cast<uint8_t *>(l.data)[ImagePosition(l, i, j, k)] == px[2 - k];
        }
    EXPECT_TRUE(same) << c.w << " x " << c.h;
    // Cut anywhere in the pixels, the same stream ends the reading.
    for (int64_t cut : {int64_t(1), row, int64_t(file.size()) - 54}) {
      if (c.h == 0 || cut > int64_t(file.size()) - 54) continue;
      std::vector<uint8_t> shorter(file.begin(), file.end() - cut);
      EXPECT_EQ(ReadThroughMemory(shorter, &image), kJumpError);
      EXPECT_STREQ(LastErrorMessage(CurrentThreadState()), "BMP Error: unexpected end of file") << cut;
    }
  }
}

TEST(BmpWriter, RefusesFilesPastFourGigabytes) {
  InstallPredefinedNames(0);
  // The extents are the Array's bounds: a 1 x 1 Array given others says what
  // a picture of that size would, and the writer refuses it before touching
  // an element or the stream.
  struct Case {
    int channels;
    int64_t h, w;
  } cases[] = {
      {1, 65536, 65536},       // rows of 65536 bytes: 2^32 and the headers
      {1, 1, 4294966217},      // too wide for the header's field too
      {3, 2, 715827882},       // rows of 2^31 bytes
      {3, 1, 1431655765},      // one row of 2^32 bytes
      {4, 2147483647, 1},      // rows of 4 bytes
  };
  for (const Case &c : cases) {
    DAG image = NewImageArray(RTABLE_INTEGER8, 1, 1, c.channels);
    image[kRtableBoundsWord + 1] = Word(c.h);
    image[kRtableBoundsWord + 3] = Word(c.w);
    FILE *out = tmpfile();
    int code = RunTrapped([&] { WriteBMP(out, "big.bmp", image); });
    long written = ftell(out);
    fclose(out);
    image[kRtableBoundsWord + 1] = 1;
    image[kRtableBoundsWord + 3] = 1;
    EXPECT_EQ(code, kJumpError) << c.h << " x " << c.w;
    EXPECT_STREQ(LastErrorMessage(CurrentThreadState()), "BMP Error: image too large for a BMP file");
    EXPECT_EQ(written, 0);
  }
}

TEST(BmpWriter, WidestEmptyPictureAndFailedWrites) {
  InstallPredefinedNames(0);
  // No rows of the widest width a header can say: headers (and the gray
  // palette) only.
  for (int channels : {1, 3}) {
    DAG image = NewImageArray(RTABLE_INTEGER8, 0, 1, channels);
    image[kRtableBoundsWord + 3] = Word(INT32_MAX);
    FILE *out = tmpfile();
    uint32_t size = 0;
    int code = RunTrapped([&] { size = WriteBMP(out, "wide.bmp", image); });
    image[kRtableBoundsWord + 3] = 1;
    ASSERT_EQ(code, 0) << LastErrorMessage(CurrentThreadState());
    uint8_t header[54];
    rewind(out);
    ASSERT_EQ(fread(header, 1, sizeof header, out), sizeof header);
    fseek(out, 0, SEEK_END);
    EXPECT_EQ(ftell(out), long(size));
    fclose(out);
    EXPECT_EQ(size, channels == 1 ? 1078u : 54u);
    EXPECT_EQ(memcmp(header + 18, "\xff\xff\xff\x7f\0\0\0\0", 8), 0);
  }
  // A stream that cannot be written: every write fails, and nothing waits to
  // be flushed.
  DAG image = NewImageArray(RTABLE_INTEGER8, 2, 2, 3);
  memset(RtableData(image), 0, 12);
  FILE *in = tmpfile();
  FILE *readOnly = fdopen(dup(fileno(in)), "r");
  int code = RunTrapped([&] { WriteBMP(readOnly, "ro.bmp", image); });
  fclose(readOnly);
  fclose(in);
  EXPECT_EQ(code, kJumpError);
  EXPECT_STREQ(LastErrorMessage(CurrentThreadState()), "could not write to file");
}

}  // namespace
