// A real LaTeX reads what the LaTeX device writes: every writer case and
// every xppLaTeX case, and 200 random expressions, each in-line and
// displayed, in one document that uses the shipped kovra.sty, compiled by
// pdflatex -halt-on-error; its pages are turned into PNG files in the build
// tree (latex_consumer/) for a person to look at.
#include "latex_test_support.h"
#include "typeset_test_support.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/platform.h"

namespace {

int Collect(void *data, int c) {
  static_cast<std::string *>(data)->push_back(char(c));
  return 0;
}

// Expressions of the forms the LaTeX writers have constructs for.
class RandomLatexExpressions {
 public:
  explicit RandomLatexExpressions(uint32_t seed) : rng_(seed) {}

  std::string Top() {
    switch (Pick(8)) {
      case 0: return Scalar(4) + Relation() + Scalar(4);
      case 1: return "[" + Scalar(3) + ", " + Scalar(3) + "]";
      case 2: return Form(4);
      default: return Scalar(5);
    }
  }

 private:
  int Pick(int n) { return int(rng_() % uint32_t(n)); }

  std::string Leaf() {
    static const char *const leaves[] = {"x",      "y",     "z",     "alpha", "theta1", "Gamma", "n",    "2",
                                         "3",      "17",    "1/2",   "x_1",   "`a b`",  "1.5",   "Pi",   "infinity",
                                         "x[1]",   "a[i,j]", "bb",   "123456789", "\"a b#c\"", "lambda", "omega"};
    return leaves[Pick(int(sizeof leaves / sizeof leaves[0]))];
  }

  std::string Relation() {
    static const char *const relations[] = {" = ", " < ", " <= ", " <> "};
    return relations[Pick(4)];
  }

  // The special forms, with operands of their own.
  std::string Form(int depth) {
    std::string a = Scalar(depth - 1), b = Scalar(depth - 1);
    switch (Pick(20)) {
      case 0: return "Int(" + a + ", x)";
      case 1: return "Int(" + a + ", x = 0 .. " + b + ")";
      case 2: return "Sum(" + a + ", k = 1 .. n)";
      case 3: return "Product(" + a + ", k = 1 .. " + b + ")";
      case 4: return "Limit(" + a + ", x = 0)";
      case 5: return "Limit(" + a + ", x = 0, right)";
      case 6: return "Diff(f(x, y), x, y)";
      case 7: return "diff(" + a + ", x)";
      case 8: return "sqrt(" + a + ")";
      case 9: return "exp(" + a + ")";
      case 10: return "abs(" + a + ")";
      case 11: return "conjugate(" + a + ")";
      case 12: return "eval(f(x), x = " + b + ")";
      case 13: return "PIECEWISE([" + a + ", x < 0], [" + b + ", 0 <= x])";
      case 14: return "matrix([[" + a + ", 2], [3, " + b + "]])";
      case 15: return "matrix([[1, 2, 3], [4, 5, 6]])";
      case 16: return "proc(x) local t; t := " + a + "; if t > 0 then t else " + b + " end if end proc";
      case 17: return "{" + a + ", " + b + "}";
      case 18: return "x -> " + a;
      default: return "n!";
    }
  }

  std::string Scalar(int depth) {
    if (depth <= 1 || Pick(4) == 0) return Leaf();
    int n = 2 + Pick(3);
    switch (Pick(7)) {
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
        static const char *const names[] = {"f", "g", "sin", "F", "ln"};
        std::string s = std::string(names[Pick(5)]) + "(" + Scalar(depth - 1);
        for (int i = 1; i < n - 1; i++) s += ", " + Scalar(depth - 1);
        return s + ")";
      }
      case 4: return Form(depth);
      case 5: return "(-" + Scalar(depth - 1) + ")";
      default: return Leaf();
    }
  }

  std::mt19937 rng_;
};

std::string LaTeXOf(DAG x, int inLine, int width, int *code) {
  XPPArgs args;
  DefaultXPPArgs(3, &args, nullptr);
  args.pageWidth = width;
  std::string out;
  *code = xppLaTeX(x, &args, inLine, Collect, &out);
  return out;
}

// A shell word of a path: single-quoted.
std::string Quoted(const std::string &path) {
  std::string q = "'";
  for (char c : path) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(LatexConsumer, PdflatexCompilesEveryCaseAndTwoHundredRandomExpressions) {
  ASSERT_EQ(XPPLoadDefaultNameMap(), 0);
  std::string doc =
      "\\documentclass{article}\n\\usepackage{kovra}\n\\setlength{\\parindent}{0pt}\n"
      "\\begin{document}\n";
  auto item = [&](const std::string &title, const std::string &latex, int inLine) {
    std::string label = title;
    std::string escaped;
    for (char c : label) escaped += isalnum((unsigned char)c) || c == ' ' || c == ',' ? std::string(1, c) : "";
    doc += "\\noindent\\textsf{\\small " + escaped + "}\\par\n";
    doc += inLine ? "In-line: " + latex + " (end)\\par\n" : latex + "\\par\n";
  };
  // Every writer case, as written in the case's mode and in the other.
  for (const latex_test::WriterCase &c : latex_test::WriterCases()) {
    if (!c.standalone) continue;
    for (int mode = 1; mode >= 0; mode--) {
      latex_test::Hand h;
      std::string s = c.run(h, mode);
      if (!c.framed) s = mode ? "$" + s + "$" : "\\[" + s + "\\]\n";
      item(std::string("writer ") + c.name, s, mode);
    }
  }
  // Every glyph kind and every Symbol-font letter, in-line and displayed.
  {
    latex_test::Hand h;
    std::string glyphs, letters;
    for (const auto &row : latex_test::GlyphRows()) glyphs += h.EmitBox(h.Glyph(row.first), 1) + "|";
    for (const auto &row : latex_test::SymbolLetterRows())
      letters += h.EmitBox(h.Text(std::string(1, char(row.first)).c_str(), 2), 1) + "|";
    for (const std::string &s : {glyphs, letters}) {
      item("every glyph kind or Symbol letter", "$" + s + "$", 1);
      item("every glyph kind or Symbol letter", "\\[" + s + "\\]\n", 0);
    }
  }
  // Every xppLaTeX case and the random expressions, in-line and displayed.
  std::vector<std::pair<std::string, int>> expressions;
  for (const latex_test::XppCase &c : latex_test::XppCases()) expressions.push_back({c.expression, c.width});
  RandomLatexExpressions gen(20261229);
  std::mt19937 widths(11);
  int made = 0;
  while (made < 200) {
    std::string text = gen.Top();
    DAG dag = nullptr;
    // A quotient whose denominator cancels to 0 raises on simplification.
    if (RunTrapped([&] { dag = typeset_test::Parsed(text.c_str()); }) != 0 || dag == nullptr) continue;
    expressions.push_back({text, 120 + int(widths() % 400)});
    made++;
  }
  for (const auto &expression : expressions) {
    const std::string &text = expression.first;
    int width = expression.second;
    DAG dag = nullptr;
    ASSERT_EQ(RunTrapped([&] { dag = typeset_test::Parsed(text.c_str()); }), 0) << text;
    for (int mode = 1; mode >= 0; mode--) {
      int code = -1;
      std::string s = LaTeXOf(dag, mode, width, &code);
      ASSERT_EQ(code, kXppOk) << text;
      item(text + " at " + std::to_string(width), s, mode);
    }
  }
  doc += "\\end{document}\n";

  std::string root = GetInstallationRoot();
  std::string dir = root + "/latex_consumer";
  mkdir(dir.c_str(), 0755);
  ASSERT_EQ(system(("rm -f " + Quoted(dir) + "/*.png").c_str()), 0);
  {
    std::ofstream out(dir + "/kovra_latex.tex", std::ios::binary);
    out << doc;
  }
  // The style file as the build ships it, and nothing else of ours.
  std::string compile = "cd " + Quoted(dir) + " && TEXINPUTS=" + Quoted(root + "/tex") +
                        ": pdflatex -halt-on-error -interaction=nonstopmode kovra_latex.tex > pdflatex.out 2>&1";
  int rc = system(compile.c_str());
  std::string log = ReadFile(dir + "/kovra_latex.log");
  EXPECT_EQ(rc, 0) << "pdflatex failed; see " << dir << "/kovra_latex.log\n"
                   << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
  EXPECT_EQ(log.find("Undefined control sequence"), std::string::npos);
  EXPECT_EQ(log.find("\n! "), std::string::npos);
  EXPECT_NE(log.find("Output written on kovra_latex.pdf"), std::string::npos);
  std::string pages = "cd " + Quoted(dir) + " && pdftoppm -r 80 -png kovra_latex.pdf page";
  EXPECT_EQ(system(pages.c_str()), 0) << "pdftoppm failed";
  EXPECT_EQ(system(("ls " + Quoted(dir) + "/page-*.png > /dev/null 2>&1").c_str()), 0) << "no PNG page in " << dir;
}

}  // namespace
