// ANSI colour codes of the colour entries and the built-in colour maps.
#include <gtest/gtest.h>

#include <string>

#include "interface/hostapi.h"

namespace {

std::string Escape(int entry) {
  char buffer[64];
  ColourToANSI(buffer, entry);
  return buffer;
}

class AnsiColours : public ::testing::Test {
 protected:
  void SetUp() override { initQuorlVariables(); }
  void TearDown() override { initQuorlVariables(); }
};

TEST_F(AnsiColours, StartValues) {
  EXPECT_EQ(Escape(6), "\x1b[;32m");
  EXPECT_EQ(Escape(10), "\x1b[;1;33m");
  EXPECT_EQ(Escape(0), "\x1b[m");
  // Entries without a colour of their own: bold, underline, italic forms.
  EXPECT_EQ(Escape(3), "\x1b[;1m");
  EXPECT_EQ(Escape(4), "\x1b[;4m");
  EXPECT_EQ(Escape(1), "\x1b[;3m");
  EXPECT_EQ(Escape(100), "\x1b[;1;4m");
  for (int e : {25, 50, 99, 101, -1}) EXPECT_EQ(Escape(e), "\x1b[m") << e;
}

TEST_F(AnsiColours, ForegroundAndBackground) {
  InterfaceTemplate.colours[0] = 496;  // foreground 240, background 1
  EXPECT_EQ(Escape(0), "\x1b[;38;5;240;41m");
  InterfaceTemplate.colours[11] = 200;
  EXPECT_EQ(Escape(11), "\x1b[;38;5;200;1m");
}

TEST_F(AnsiColours, MapsFillUnsetEntries) {
  int32_t entries[kColourEntryCount];
  EXPECT_EQ(LoadColourMap(entries, 2), 7);
  EXPECT_EQ(entries[0], 249);
  for (int i = 1; i <= 5; i++) EXPECT_EQ(entries[i], -1) << i;
  EXPECT_EQ(entries[7], 249);
  EXPECT_EQ(entries[6], 64);
}

}  // namespace
