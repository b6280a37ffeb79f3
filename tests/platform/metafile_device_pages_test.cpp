// Pages made by xppMetafile for the independent readers: EMF, WMF and
// placeable WMF, one page and several, with every kind of glyph text and
// every stretched shape, each structurally checked. With
// KOVRA_METAFILE_PAGES set they are written there (with a ".txt" naming texts
// a reader must find) for the consumer checks (metafile_consumers.py), which
// read the pages of the suite GdiPages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../typeset/typeset_test_support.h"
#include "metafile_check.h"

namespace {

using typeset_test::Parsed;

struct Sample {
  const char *name;
  const char *expression;
  // Words drawn in a roman face (one reader leaves the blanks between words out).
  std::vector<std::string> texts;
};

struct Written {
  std::vector<std::string> names;
  std::vector<std::vector<uint8_t>> bits;
};

void *KeepName(void *data, MetafilePage *page) {
  auto *w = static_cast<Written *>(data);
  if (page->metafile == nullptr) return w;  // stop: the file was not written
  std::string name = static_cast<const char *>(page->metafile);
  std::ifstream in(name, std::ios::binary);
  w->names.push_back(name);
  w->bits.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return nullptr;
}

TEST(GdiPages, XppMetafilePagesOfEveryGlyphAndShape) {
  const char *directory = getenv("KOVRA_METAFILE_PAGES");
  std::string where = directory != nullptr ? directory : testing::TempDir();
  const Sample samples[] = {
      {"xpp_fractions", "(a+b)/(c-d) + sqrt(x^2+1) + abs((x+1)/(y-2)) + conjugate(zed)", {"zed"}},
      {"xpp_big_operators", "Sum(a[k]^2, k=1..n) + Product(1+1/k, k=1..m) + Int(exp(-t^2), t=0..infinity)",
       {"infinity"}},
      {"xpp_cases", "piecewise(x<0, -x, x<=1, x^2, 1) + Diff(f(x,y),x,y) + Eval(g(x), x=1)", {"piecewise"}},
      {"xpp_operators",
       "[a union b, c intersect d, e subset f, g minus h, i in j, a implies b, a xor b, (not a) and (b or c), "
       "x <> y, x <= y, x -> y, x . y, <a|b>, a || b, a::b, `&+`(a, b), a $ b, D(f)(x)]",
       {"implies", "xor"}},
      {"xpp_tall_delimiters", "(a/(b/(c/(d+1)+1)+1)+1)^2 + [a/(b/(c+1)+1)] + {a/(b/(c+1)+1)}", {}},
      {"xpp_program",
       "proc(x::integer, y := 2) local i, s; global g; description \"sums\"; option remember; s := 0; "
       "for i from 1 by 2 to x while s < 100 do s := s + i od; if s > 10 then s elif s < 0 then -s else 0 fi; "
       "try error \"no\" catch \"no\": s := -1 finally s end try; return s end proc",
       {"sums"}},
      {"xpp_text", "\"caf\xC3\xA9 na\xC3\xAFve \xC3\x85ngstr\xC3\xB6m\" , Limit(sin(x)/x, x=0)",
       {"caf\xC3\xA9", "na\xC3\xAFve", "\xC3\x85ngstr\xC3\xB6m"}},
  };
  const struct {
    const char *suffix;
    uint16_t type;
  } kinds[] = {{"_emf", 0x12}, {"_wmf", 0x10}, {"_placeable", 0x11}};
  XPPArgs args;
  DefaultXPPArgs(4, &args, nullptr);
  for (const Sample &sample : samples) {
    for (const auto &kind : kinds) {
      SCOPED_TRACE(std::string(sample.name) + kind.suffix);
      std::string base = where + "/" + sample.name + kind.suffix;
      MetafileOptions options{};
      options.size = sizeof options;
      options.metaFileType = kind.type;
      options.fileName = base.c_str();
      Written w;
      ASSERT_EQ(xppMetafile(Parsed(sample.expression), &args, &options, KeepName, &w), kXppOk);
      ASSERT_EQ(w.names.size(), 1u);
      metafile_check::Summary s;
      EXPECT_EQ(metafile_check::CheckMetafile(w.bits[0], &s), "");
      EXPECT_EQ(s.placeable, kind.type == 0x11);
      std::ofstream texts(w.names[0] + ".txt");
      for (const std::string &t : sample.texts) texts << "text " << t << "\n";
      if (directory == nullptr) {
        remove(w.names[0].c_str());
        remove((w.names[0] + ".txt").c_str());
      }
    }
  }
  // Several pages of a long sum, each a file of its own.
  args.pageWidth = 150;
  args.pageHeight = 60;
  std::string sum = "a1";
  for (int k = 2; k < 40; k++) sum += "+(x" + std::to_string(k) + ")^" + std::to_string(k);
  for (uint16_t type : {uint16_t(0x12), uint16_t(0x11)}) {
    SCOPED_TRACE(type);
    std::string base = where + "/xpp_pages" + (type == 0x12 ? "_emf_" : "_placeable_");
    MetafileOptions options{};
    options.size = sizeof options;
    options.metaFileType = type;
    options.fileName = base.c_str();
    options.multiPage = 1;
    Written w;
    ASSERT_EQ(xppMetafile(Parsed(sum.c_str()), &args, &options, KeepName, &w), kXppOk);
    EXPECT_GT(w.names.size(), 2u);
    for (size_t i = 0; i < w.names.size(); i++) {
      EXPECT_EQ(metafile_check::CheckMetafile(w.bits[i]), "") << w.names[i];
      if (directory == nullptr) remove(w.names[i].c_str());
    }
  }
}

}  // namespace
