// The LaTeX writers on hand-built box trees, byte for byte: every box kind's
// construct, the visible range of a broken line, the thin spaces, the
// escapes and the output channel's 65-column rule.
#include "latex_test_support.h"

namespace {

using latex_test::Hand;
using latex_test::WriterCase;

TEST(LatexWriters, EveryCaseByteForByte) {
  for (const WriterCase &c : latex_test::WriterCases()) {
    SCOPED_TRACE(c.name);
    Hand h;
    EXPECT_EQ(c.run(h, c.inLine), c.expected);
  }
}

}  // namespace
