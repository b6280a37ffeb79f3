// Random expressions typeset at random page widths: every output line stays
// within the page unless it holds an overflow-marked box, and the linear text
// of the whole selection reads back as the same expression.
#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "typeset_test_support.h"

namespace {

class RandomExpressions {
 public:
  explicit RandomExpressions(uint32_t seed) : rng_(seed) {}

  std::string Top() {
    if (Pick(5) == 0) return Scalar(5) + (Pick(2) ? " = " : " < ") + Scalar(5);
    return Pick(4) == 0 ? Any(6) : Scalar(6);
  }

 private:
  int Pick(int n) { return int(rng_() % uint32_t(n)); }

  std::string Leaf() {
    static const char *const leaves[] = {"x", "y", "z", "a", "bb", "alpha", "theta1", "n", "2", "3", "17",
                                         "123456789", "1/2", "longername"};
    return leaves[Pick(int(sizeof leaves / sizeof leaves[0]))];
  }

  // Lists and relations, which arithmetic does not take as operands, appear
  // only as list elements, call arguments or the whole expression.
  std::string Any(int depth) {
    if (depth > 1 && Pick(4) == 0) {
      int n = 1 + Pick(4);
      std::string s = "[" + Any(depth - 1);
      for (int i = 1; i < n; i++) s += ", " + Any(depth - 1);
      return s + "]";
    }
    if (depth > 1 && Pick(6) == 0) return Scalar(depth - 1) + " = " + Scalar(depth - 1);
    return Scalar(depth);
  }

  std::string Scalar(int depth) {
    if (depth <= 1 || Pick(4) == 0) return Leaf();
    int n = 2 + Pick(3);
    switch (Pick(5)) {
      case 0: {
        std::string s = "(" + Scalar(depth - 1);
        for (int i = 1; i < n; i++) s += (Pick(3) == 0 ? " - " : " + ") + Scalar(depth - 1);
        return s + ")";
      }
      case 1: {
        std::string s = "(" + Scalar(depth - 1);
        for (int i = 1; i < n; i++) s += (Pick(3) == 0 ? "/" : "*") + Scalar(depth - 1);
        return s + ")";
      }
      case 2: return "(" + Scalar(depth - 1) + ")^" + (Pick(2) ? std::to_string(2 + Pick(4)) : std::string("n"));
      case 3: {
        static const char *const names[] = {"f", "g", "h", "F", "G"};
        std::string s = std::string(names[Pick(5)]) + "(" + Any(depth - 1);
        for (int i = 1; i < n; i++) s += ", " + Any(depth - 1);
        return s + ")";
      }
      default: return "(-" + Scalar(depth - 1) + ")";
    }
  }

  std::mt19937 rng_;
};

struct Span {
  int32_t left, right;
};

// The overflow-marked boxes and the text leaves of a tree, at their x.
void CollectBoxes(const Box *box, int32_t x, std::vector<Span> &overflow, std::vector<Span> &texts) {
  if (box == nullptr) return;
  if ((box->style & kStyleOverflowMark) != 0) overflow.push_back({x, x + box->width});
  if (isTextLeafKind(box->kind)) texts.push_back({x, x + box->width});
  if (!isCompositeKind(box->kind)) return;
  for (int32_t i = 0; i < box->childCount; i++)
    CollectBoxes(box->children[i].box, x + box->children[i].dx, overflow, texts);
}

TEST(LineBreakRandom, LinesFitThePageAndTheSelectionTextReadsBack) {
  RandomExpressions gen(20261229);
  std::mt19937 widths(7);
  for (int round = 0; round < 150; round++) {
    std::string text = gen.Top();
    // A quotient whose denominator cancels to 0 raises on simplification:
    // such a text is no expression to typeset.
    DAG dag = nullptr;
    if (RunTrapped([&] { dag = typeset_test::Parsed(text.c_str()); }) != 0) continue;
    ASSERT_NE(dag, nullptr) << text;
    int width = 20 + int(widths() % 101);
    SCOPED_TRACE(text + " at width " + std::to_string(width));
    XPPArgs args;
    DefaultXPPArgs(1, &args, nullptr);
    args.pageWidth = width;
    args.labelling = 0;
    FmtInfo *fi = newFmtInfo(nullptr);
    ASSERT_EQ(FormatDAG(fi, dag, &args), 0);
    ASSERT_EQ(LineBreak(fi), 0);
    const LineTable *table = fi->lineTable;
    std::vector<Span> overflow, texts;
    CollectBoxes(table->rootSlot->box, 0, overflow, texts);
    for (int32_t i = 0; i < table->lineCount; i++) {
      const OutputLine *l = table->lines[i];
      int32_t left = l->rootX + l->left, right = l->rootX + l->right;
      int held = 0;
      for (const Span &s : overflow)
        if (s.left >= left && s.right <= right) held++;
      if (held == 1) continue;
      // Glyphs are set on the current line whatever their width, and a call
      // keeps its closing parenthesis with its last argument: what may pass
      // the page is the glyphs after the line's last text.
      int32_t textRight = left;
      for (const Span &s : texts)
        if (s.left >= left && s.right <= right) textRight = std::max(textRight, s.right);
      EXPECT_LE(l->indent + (textRight - left), width) << "line " << i;
      EXPECT_LE(l->indent + (right - left), width + 4) << "line " << i;
    }
    setXPPSelection(fi, nullptr, nullptr, nullptr);
    char *linear = xpp_render_as_text(fi);
    ASSERT_NE(linear, nullptr);
    std::string back = std::string(linear) + ";";
    free(linear);
    EXPECT_EQ(typeset_test::Parsed(back.c_str()), dag) << back;
    XPPCharDevice.releaseGlyphCache(fi);
    deleteFmtInfo(fi);
  }
}

}  // namespace

