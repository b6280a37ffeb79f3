// Long strings: growth by halves from 256, appends of characters and texts,
// truncation by a NUL, and the hand-over of the text to the symbol tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "eval/errors.h"
#include "store/dag.h"

namespace {

TEST(LongStrings, ANewStringIsEmpty) {
  char *s = NewLongString();
  EXPECT_EQ(LongStringLength(s), 0);
  EXPECT_EQ(LongStringCapacity(s), 256);
  EXPECT_STREQ(s, "");
  DisposeString(s);
}

TEST(LongStrings, CharacterAppendsGrowAtTheCapacity) {
  char *s = NewLongString();
  for (int i = 0; i < 255; i++) s = AppendToString(s, 'a' + i % 26);
  EXPECT_EQ(LongStringCapacity(s), 256);
  EXPECT_EQ(LongStringLength(s), 255);
  s = AppendToString(s, '!');
  EXPECT_EQ(LongStringCapacity(s), 384);
  EXPECT_EQ(LongStringLength(s), 256);
  EXPECT_EQ(strlen(s), 256u);
  EXPECT_EQ(s[255], '!');
  EXPECT_EQ(s[25], 'z');
  // Capacities run 256, 384, 576, 864.
  while (LongStringLength(s) < 600) s = AppendToString(s, 'b');
  EXPECT_EQ(LongStringCapacity(s), 864);
  DisposeString(s);
}

TEST(LongStrings, TextAppendsGrowInOneStep) {
  char *s = NewLongString();
  std::string t(300, 'x');
  s = AppendStringToString(s, t.c_str());
  EXPECT_EQ(LongStringCapacity(s), 384);
  EXPECT_EQ(LongStringLength(s), 300);
  EXPECT_EQ(std::string(s), t);

  std::string big(1000, 'y');
  s = AppendStringToString(s, big.c_str());
  EXPECT_EQ(LongStringCapacity(s), 1944);  // 384 -> 576 -> 864 -> 1296 -> 1944
  EXPECT_EQ(std::string(s), t + big);

  s = AppendStringToString(s, "");
  EXPECT_EQ(LongStringLength(s), 1300);
  DisposeString(s);
}

TEST(LongStrings, ClearingKeepsTheCapacity) {
  char *s = NewLongString();
  s = AppendStringToString(s, std::string(500, 'c').c_str());
  ClearLongString(s);
  EXPECT_EQ(LongStringLength(s), 0);
  EXPECT_STREQ(s, "");
  EXPECT_EQ(LongStringCapacity(s), 576);
  s = AppendStringToString(s, "again");
  EXPECT_STREQ(s, "again");
  DisposeString(s);
}

TEST(LongStrings, SetCharTruncatesOnlyAtANul) {
  struct Case { int64_t position; int c; int64_t length; const char *text; };
  const Case cases[] = {
      {2, '\0', 2, "ab"}, {7, '\0', 5, "abcde"}, {5, '\0', 5, "abcde"}, {1, 'X', 5, "aXcde"},
  };
  for (const Case &c : cases) {
    char *s = NewLongString();
    s = AppendStringToString(s, "abcde");
    SetCharInString(s, c.position, c.c);
    EXPECT_EQ(LongStringLength(s), c.length) << c.position;
    EXPECT_STREQ(s, c.text);
    DisposeString(s);
  }
}

TEST(LongStrings, HandOverToTheSymbolTables) {
  char *s = NewLongString();
  s = AppendStringToString(s, "ab");
  s = AppendToString(s, 'c');
  EXPECT_EQ(StringToName(s), naminstall("abc"));

  char *t = NewLongString();
  t = AppendStringToString(t, "abc");
  DAG string = StringToKString(t);
  EXPECT_EQ(string, strinstall("abc"));
  EXPECT_EQ(HeaderType(string[0]), STRING);
}

TEST(LongStrings, FreeLineBufferFreesOnlyAGrownArea) {
  LineBuffer inlineOnly = {};
  inlineOnly.area = inlineOnly.inlineArea;
  inlineOnly.capacity = 128;
  FreeLineBuffer(&inlineOnly);  // must not free the inline area
  EXPECT_EQ(inlineOnly.area, nullptr);

  LineBuffer grown = {};
  grown.capacity = 512;
  grown.area = static_cast<char *>(malloc(512));
  FreeLineBuffer(&grown);
  EXPECT_EQ(grown.area, nullptr);
}

}  // namespace
