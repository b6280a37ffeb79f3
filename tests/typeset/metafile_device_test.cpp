// The metafile device: refusals, paging (128 pages and no more), the 32767
// limit of WMF coordinates, page names and files (placeable headers,
// temporary files, files that cannot be written), a writer that stops, the
// level fonts and the records each page holds.
#include "typeset_test_support.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <tuple>
#include <vector>

#include "../platform/metafile_check.h"
#include "platform/gdi.h"
#include "typeset/metafile_internal.h"

namespace {

using typeset_test::Parsed;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// What the writer receives
// ---------------------------------------------------------------------------

struct Page {
  MetafilePage info;
  bool named = false;  // a file page with a name
  std::string name;
  std::vector<uint8_t> bits;  // the file's bytes, or the handle's bits
};

struct Writer {
  std::vector<Page> pages;
  int stopAt = -1;  // the page index whose call answers "stop"
};

std::vector<uint8_t> FileBytes(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void *Collect(void *data, MetafilePage *page) {
  auto *w = static_cast<Writer *>(data);
  Page p;
  p.info = *page;
  if ((page->metaFileType & kMetafileToFile) != 0) {
    p.named = page->metafile != nullptr;
    if (p.named) {
      p.name = static_cast<const char *>(page->metafile);
      p.bits = FileBytes(p.name);
    }
  } else if (page->metafile != nullptr) {
    uint32_t n = KovraMetaFileGetBits(page->metafile, 0, nullptr);
    p.bits.resize(n);
    if (n != 0) KovraMetaFileGetBits(page->metafile, n, p.bits.data());
    KovraMetaFileDelete(page->metafile);
  }
  // Every page written is a well-formed metafile, whatever else a test asks.
  if (!p.bits.empty()) {
    metafile_check::Summary summary;
    EXPECT_EQ(metafile_check::CheckMetafile(p.bits, &summary), "") << "page " << page->pageIndex;
    bool placeable = (page->metaFileType & (kMetafilePlaceable | kMetafileEnhanced)) == kMetafilePlaceable &&
                     (page->metaFileType & kMetafileToFile) != 0;
    EXPECT_EQ(summary.placeable, placeable);
    EXPECT_EQ(summary.enhanced, (page->metaFileType & kMetafileEnhanced) != 0);
  }
  w->pages.push_back(p);
  return int(w->pages.size()) - 1 == w->stopAt ? w : nullptr;
}

MetafileOptions Options(uint16_t type, const char *fileName = nullptr, bool multiPage = false,
                        int32_t mapMode = gdi::MM_TWIPS, uint32_t colour = 0) {
  MetafileOptions o;
  memset(&o, 0, sizeof o);
  o.size = sizeof o;
  o.metaFileType = type;
  o.fileName = fileName;
  o.multiPage = multiPage;
  o.mapMode = mapMode;
  o.textColour = colour;
  return o;
}

XPPArgs Args(int32_t pageWidth = 432, int32_t pageHeight = 576, const char *face = nullptr, int32_t size = 0) {
  XPPArgs a;
  DefaultXPPArgs(4, &a, nullptr);
  a.pageWidth = pageWidth;
  a.pageHeight = pageHeight;
  a.fontName = face;
  a.fontSize = size;
  return a;
}

std::string SumOf(int terms) {
  std::string s = "a1";
  for (int i = 2; i <= terms; i++) s += "+a" + std::to_string(i);
  return s;
}

// Lines one to a page: a page height below any line's.
constexpr int32_t kTinyPage = 1;
constexpr int32_t kNarrowPage = 80;  // a term or two a line

int Typeset(DAG x, MetafileOptions options, XPPArgs args, Writer *w) {
  return xppMetafile(x, &args, &options, Collect, w);
}

// A sum of so many terms that it takes exactly that many pages, one line each.
std::string SumWithPages(int pages) {
  for (int terms = pages; terms < 4 * pages + 8; terms++) {
    Writer w;
    std::string text = SumOf(terms);
    if (Typeset(Parsed(text.c_str()), Options(kMetafileEnhanced, nullptr, true), Args(kNarrowPage, kTinyPage), &w) != 0)
      return "";
    if (int(w.pages.size()) == pages) return text;
    if (int(w.pages.size()) > pages) return "";
  }
  return "";
}

// ---------------------------------------------------------------------------
// Reading the records back
// ---------------------------------------------------------------------------

uint32_t U32(const std::vector<uint8_t> &b, size_t at) {
  return at + 4 <= b.size() ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
                                  uint32_t(b[at + 3]) << 24
                            : 0;
}
int32_t I32(const std::vector<uint8_t> &b, size_t at) { return int32_t(U32(b, at)); }
uint16_t U16(const std::vector<uint8_t> &b, size_t at) {
  return at + 2 <= b.size() ? uint16_t(b[at] | b[at + 1] << 8) : 0;
}

struct Record {
  uint32_t type;
  size_t at;
  uint32_t size;
};

constexpr uint32_t kEmrHeader = 1, kEmrSetViewportExt = 11, kEmrSetViewportOrg = 12, kEmrEof = 14,
                   kEmrSetTextColor = 24, kEmrSelectObject = 37, kEmrCreatePen = 38, kEmrDeleteObject = 40,
                   kEmrExtCreateFont = 82, kEmrExtTextOutW = 84;

std::vector<Record> EmfRecords(const std::vector<uint8_t> &b) {
  std::vector<Record> out;
  for (size_t at = 0; at + 8 <= b.size();) {
    uint32_t size = U32(b, at + 4);
    out.push_back({U32(b, at), at, size});
    if (size < 8 || U32(b, at) == kEmrEof) break;
    at += size;
  }
  return out;
}

std::vector<Record> Of(const std::vector<Record> &records, uint32_t type) {
  std::vector<Record> out;
  for (const Record &r : records)
    if (r.type == type) out.push_back(r);
  return out;
}

// The heights of the fonts an EMF page creates, and their face names.
std::set<int32_t> FontHeights(const std::vector<uint8_t> &b) {
  std::set<int32_t> heights;
  for (const Record &r : Of(EmfRecords(b), kEmrExtCreateFont)) heights.insert(I32(b, r.at + 12));
  return heights;
}
std::set<std::string> FontFaces(const std::vector<uint8_t> &b) {
  std::set<std::string> faces;
  for (const Record &r : Of(EmfRecords(b), kEmrExtCreateFont)) {
    std::string face;
    for (size_t i = 0; i < 32; i++) {
      uint16_t c = U16(b, r.at + 12 + 28 + 2 * i);
      if (c == 0) break;
      face.push_back(char(c));
    }
    faces.insert(face);
  }
  return faces;
}

// Every text an EMF page draws, as UTF-8.
std::vector<std::string> EmfTexts(const std::vector<uint8_t> &b) {
  std::vector<std::string> texts;
  for (const Record &r : Of(EmfRecords(b), kEmrExtTextOutW)) {
    // EMR_EXTTEXTOUTW: header 8, bounds 16, mode 4, scales 8, then EMRTEXT:
    // reference point 8, nChars 4, offString 4 (from the record's start).
    size_t text = r.at + 36;
    uint32_t n = U32(b, text + 8);
    uint32_t off = U32(b, text + 12);
    std::string s;
    for (uint32_t i = 0; i < n; i++) {
      uint32_t c = U16(b, r.at + off + 2 * i);
      if (c < 0x80) {
        s.push_back(char(c));
      } else if (c < 0x800) {
        s.push_back(char(0xC0 | (c >> 6)));
        s.push_back(char(0x80 | (c & 0x3F)));
      } else {
        s.push_back(char(0xE0 | (c >> 12)));
        s.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        s.push_back(char(0x80 | (c & 0x3F)));
      }
    }
    texts.push_back(s);
  }
  return texts;
}

bool IsEmf(const std::vector<uint8_t> &b) { return U32(b, 0) == kEmrHeader && U32(b, 40) == 0x464D4520u; }
// A WMF header: type 1 (memory) or 2 (disk), 9 words, version 0x300.
bool IsWmfAt(const std::vector<uint8_t> &b, size_t at) {
  return (U16(b, at) == 1 || U16(b, at) == 2) && U16(b, at + 2) == 9 && U16(b, at + 4) == 0x300;
}

// The device's own measures for the arguments, as a layout would see them.
struct Measures {
  int32_t height, halfHeight, baseline;  // class 0, level 0
  int32_t l, backslash, xItalic;
};
Measures MeasuresFor(XPPArgs args, int32_t mapMode) {
  Measures m{};
  FmtInfo *fi = newFmtInfo(&XPPMetafileDevice);
  if (fi == nullptr) return m;
  if (MetafileOpenDevice(fi, &args, mapMode, 0) == kXppOk && XPPMetafileDevice.beginFormat(fi, &args) == kXppOk) {
    m.height = XPPMetafileDevice.getFontMetric(fi, 0, 0, 0);
    m.halfHeight = XPPMetafileDevice.getFontMetric(fi, 0, 0, 1);
    m.baseline = XPPMetafileDevice.getFontMetric(fi, 0, 0, 2);
    m.l = XPPMetafileDevice.getCharWidth(fi, 'l', 0, 0);
    m.backslash = XPPMetafileDevice.getCharWidth(fi, '\\', 0, 0);
    m.xItalic = XPPMetafileDevice.getCharWidth(fi, 'x', 1, 0);
  }
  MetafileCloseDevice(fi);
  deleteFmtInfo(fi);
  return m;
}

struct DrawnText {
  std::string text;
  int32_t x, y;
  int64_t advance;  // the sum of its Dx
};
std::vector<DrawnText> EmfTextPlaces(const std::vector<uint8_t> &b) {
  std::vector<DrawnText> out;
  std::vector<std::string> texts = EmfTexts(b);
  std::vector<Record> records = Of(EmfRecords(b), kEmrExtTextOutW);
  for (size_t i = 0; i < records.size(); i++) {
    size_t at = records[i].at;
    DrawnText t{texts[i], I32(b, at + 36), I32(b, at + 40), 0};
    uint32_t n = U32(b, at + 44), offDx = U32(b, at + 72);
    for (uint32_t k = 0; k < n; k++) t.advance += I32(b, at + offDx + 4 * k);
    out.push_back(t);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Refusals
// ---------------------------------------------------------------------------

TEST(MetafileDevice, RefusesOptionsOfAnotherSizeAndAHostContext) {
  XPPArgs args = Args();
  Writer w;
  DAG x = Parsed("x+1");
  EXPECT_EQ(xppMetafile(x, &args, nullptr, Collect, &w), kXppInvalidArguments);
  MetafileOptions o = Options(kMetafileEnhanced);
  o.size = 39;
  EXPECT_EQ(xppMetafile(x, &args, &o, Collect, &w), kXppInvalidArguments);
  o.size = 41;
  EXPECT_EQ(xppMetafile(x, &args, &o, Collect, &w), kXppInvalidArguments);
  o = Options(kMetafileEnhanced);
  int dummy = 0;
  o.deviceContext = &dummy;
  EXPECT_EQ(xppMetafile(x, &args, &o, Collect, &w), kXppInvalidArguments);
  o = Options(kMetafileEnhanced);
  EXPECT_EQ(xppMetafile(nullptr, &args, &o, Collect, &w), kXppInvalidArguments);
  EXPECT_TRUE(w.pages.empty());
}

class MetafileFiles : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kmf-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string In(const std::string &name) const { return dir + "/" + name; }
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto &e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file()) names.insert(fs::relative(e.path(), dir).string());
    return names;
  }
  std::string dir;
};

TEST_F(MetafileFiles, RefusesBasesThatCannotNamePages) {
  const char *bases[] = {
      "a%db%d",  // two conversions
      "%s%d",    // another conversion beside the page index
      "p%-3d",   // a flag the scan does not take
      "q%d%x",
      "lit%s",   // no page index, and still no format
      "50%",
  };
  DAG x = Parsed("x+1");
  for (const char *base : bases) {
    SCOPED_TRACE(base);
    std::string name = In(base);
    Writer w;
    EXPECT_EQ(Typeset(x, Options(kMetafileToFile, name.c_str()), Args(), &w), kXppInvalidArguments);
    EXPECT_TRUE(w.pages.empty());
  }
  std::string longName = In(std::string(PATH_MAX, 'n'));
  std::string wide = In("w%5000d");
  for (const std::string &name : {longName, wide}) {
    Writer w;
    EXPECT_EQ(Typeset(x, Options(kMetafileToFile, name.c_str()), Args(), &w), kXppInvalidArguments);
    EXPECT_TRUE(w.pages.empty());
  }
  EXPECT_TRUE(Files().empty());
}

// ---------------------------------------------------------------------------
// Pages, names and files
// ---------------------------------------------------------------------------

TEST_F(MetafileFiles, NamesPagesFromTheBase) {
  std::string three = SumWithPages(3);
  std::string two = SumWithPages(2);
  ASSERT_FALSE(three.empty());
  ASSERT_FALSE(two.empty());
  struct Case {
    const char *base;
    uint16_t type;
    const std::string *expression;
    std::vector<std::string> names;
  } cases[] = {
      {"eq.wmf", 0x12, &three, {"eq000.emf", "eq001.emf", "eq002.emf"}},
      {"eq.wmf", 0x12, nullptr, {"eq.emf"}},
      {"page%d", 0x10, &two, {"page0.wmf", "page1.wmf"}},
      {"p%03d.x", 0x10, &two, {"p000.wmf", "p001.wmf"}},
      {"s%3d", 0x10, &two, {"s  0.wmf", "s  1.wmf"}},
      {"c%%%d", 0x10, &two, {"c%0.wmf", "c%1.wmf"}},
      {"v1.0/pic", 0x10, nullptr, {"v1.0/pic.wmf"}},
      {"v1.0/pic.x.y", 0x12, nullptr, {"v1.0/pic.x.emf"}},
      {"c%%", 0x10, &two, {"c%000.wmf", "c%001.wmf"}},
  };
  fs::create_directory(In("v1.0"));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.base);
    std::string base = In(c.base);
    Writer w;
    DAG x = Parsed(c.expression != nullptr ? c.expression->c_str() : "x+1");
    ASSERT_EQ(Typeset(x, Options(c.type, base.c_str(), true), Args(kNarrowPage, kTinyPage), &w), kXppOk);
    ASSERT_EQ(w.pages.size(), c.names.size());
    for (size_t i = 0; i < c.names.size(); i++) {
      EXPECT_TRUE(w.pages[i].named);
      EXPECT_EQ(w.pages[i].name, In(c.names[i]));
      EXPECT_EQ(w.pages[i].info.pageIndex, i);
      EXPECT_EQ(w.pages[i].info.pageCount, c.names.size());
      EXPECT_EQ(w.pages[i].info.metaFileType, c.type);
      if ((c.type & kMetafileEnhanced) != 0)
        EXPECT_TRUE(IsEmf(w.pages[i].bits));
      else
        EXPECT_TRUE(IsWmfAt(w.pages[i].bits, 0));
      EXPECT_TRUE(fs::exists(In(c.names[i])));
    }
    for (const std::string &n : c.names) fs::remove(In(n));
  }
}

TEST_F(MetafileFiles, PlaceableHeaderComesBeforeWmfBitsOnly) {
  std::string base = In("eq");
  Writer w;
  DAG x = Parsed("(a+b)/(c-d)");
  ASSERT_EQ(Typeset(x, Options(kMetafileToFile | kMetafilePlaceable, base.c_str()), Args(), &w), kXppOk);
  ASSERT_EQ(w.pages.size(), 1u);
  const std::vector<uint8_t> &b = w.pages[0].bits;
  ASSERT_GE(b.size(), 22u + 18u);
  EXPECT_EQ(b[0], 0xD7);
  EXPECT_EQ(b[1], 0xCD);
  EXPECT_EQ(b[2], 0xC6);
  EXPECT_EQ(b[3], 0x9A);
  EXPECT_EQ(U16(b, 4), 0);  // handle
  EXPECT_EQ(U16(b, 6), 0);
  EXPECT_EQ(U16(b, 8), 0);
  EXPECT_EQ(U16(b, 10), w.pages[0].info.width);
  EXPECT_EQ(U16(b, 12), w.pages[0].info.height);
  EXPECT_EQ(U16(b, 14), 1440);
  EXPECT_EQ(U32(b, 16), 0u);
  uint16_t sum = 0;
  for (size_t i = 0; i < 20; i += 2) sum ^= U16(b, i);
  EXPECT_EQ(U16(b, 20), sum);
  EXPECT_TRUE(IsWmfAt(b, 22));
  // The WMF header counts the file's words after the placeable header.
  EXPECT_EQ(b.size(), 22 + 2 * size_t(U32(b, 22 + 6)));

  // Without 0x01 the file is the WMF bits alone; with EMF 0x01 is ignored.
  Writer plain, enhanced;
  std::string other = In("plain"), emf = In("emf");
  ASSERT_EQ(Typeset(x, Options(kMetafileToFile, other.c_str()), Args(), &plain), kXppOk);
  ASSERT_EQ(Typeset(x, Options(kMetafileToFile | kMetafilePlaceable | kMetafileEnhanced, emf.c_str()), Args(), &enhanced),
            kXppOk);
  ASSERT_EQ(plain.pages.size(), 1u);
  ASSERT_EQ(enhanced.pages.size(), 1u);
  EXPECT_TRUE(IsWmfAt(plain.pages[0].bits, 0));
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 22, b.end()), plain.pages[0].bits);
  EXPECT_TRUE(IsEmf(enhanced.pages[0].bits));
  EXPECT_EQ(enhanced.pages[0].bits.size(), U32(enhanced.pages[0].bits, 48));  // nBytes
}

TEST_F(MetafileFiles, PagesWithoutABaseAreNewTemporaryFiles) {
  setenv("TMPDIR", dir.c_str(), 1);
  std::string three = SumWithPages(3);
  ASSERT_FALSE(three.empty());
  Writer w;
  ASSERT_EQ(Typeset(Parsed(three.c_str()), Options(kMetafileToFile, nullptr, true), Args(kNarrowPage, kTinyPage), &w),
            kXppOk);
  Writer e;
  ASSERT_EQ(Typeset(Parsed("x"), Options(kMetafileToFile | kMetafileEnhanced, ""), Args(), &e), kXppOk);
  unsetenv("TMPDIR");
  ASSERT_EQ(w.pages.size(), 3u);
  ASSERT_EQ(e.pages.size(), 1u);
  std::set<std::string> names;
  for (const Page *p : {&w.pages[0], &w.pages[1], &w.pages[2], &e.pages[0]}) {
    ASSERT_TRUE(p->named);
    fs::path path(p->name);
    EXPECT_EQ(path.parent_path().string(), dir);
    std::string file = path.filename().string();
    EXPECT_EQ(file.size(), strlen("kmfXXXXXX.wmf"));
    EXPECT_EQ(file.substr(0, 3), "kmf");
    EXPECT_EQ(path.extension().string(), p == &e.pages[0] ? ".emf" : ".wmf");
    struct stat st;
    ASSERT_EQ(stat(p->name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(p->bits.empty());
    names.insert(p->name);
  }
  EXPECT_EQ(names.size(), 4u);
}

TEST(MetafileDevice, TemporaryFilesFallBackToTheSystemDirectory) {
  for (const char *tmpdir : {static_cast<const char *>(nullptr), ""}) {
    if (tmpdir == nullptr)
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", tmpdir, 1);
    Writer w;
    EXPECT_EQ(Typeset(Parsed("x"), Options(kMetafileToFile), Args(), &w), kXppOk);
    ASSERT_EQ(w.pages.size(), 1u);
    ASSERT_TRUE(w.pages[0].named);
    EXPECT_EQ(fs::path(w.pages[0].name).parent_path(), fs::path(P_tmpdir));
    fs::remove(w.pages[0].name);
  }
  unsetenv("TMPDIR");
}

TEST_F(MetafileFiles, AFileThatCannotBeWrittenIsHandedOverUnnamedAndEndsTheCall) {
  std::string three = SumWithPages(3);
  ASSERT_FALSE(three.empty());
  DAG x = Parsed(three.c_str());
  std::string missing = In("no/such/dir/eq");
  Writer w;
  EXPECT_EQ(Typeset(x, Options(kMetafileToFile, missing.c_str(), true), Args(kNarrowPage, kTinyPage), &w),
            kXppInternalError);
  ASSERT_EQ(w.pages.size(), 1u);
  EXPECT_FALSE(w.pages[0].named);

  // A file that fills up half-way is removed, not left cut short.
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = 64;
  signal(SIGXFSZ, SIG_IGN);
  std::string base = In("full");
  Writer f;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int rc = Typeset(x, Options(kMetafileToFile | kMetafileEnhanced, base.c_str(), true), Args(kNarrowPage, kTinyPage), &f);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(rc, kXppInternalError);
  ASSERT_EQ(f.pages.size(), 1u);
  EXPECT_FALSE(f.pages[0].named);
  EXPECT_TRUE(Files().empty());
}

TEST(MetafileDevice, AWriterThatStopsIsNotCalledAgain) {
  std::string three = SumWithPages(3);
  ASSERT_FALSE(three.empty());
  DAG x = Parsed(three.c_str());
  for (uint16_t type : {uint16_t(0), kMetafileEnhanced}) {
    Writer w;
    w.stopAt = 0;
    EXPECT_EQ(Typeset(x, Options(type, nullptr, true), Args(kNarrowPage, kTinyPage), &w), kXppInterrupted);
    ASSERT_EQ(w.pages.size(), 1u);
    EXPECT_EQ(w.pages[0].info.pageCount, 3);
    EXPECT_FALSE(w.pages[0].bits.empty());
  }
  Writer rest;
  rest.stopAt = 2;
  EXPECT_EQ(Typeset(x, Options(0, nullptr, true), Args(kNarrowPage, kTinyPage), &rest), kXppInterrupted);
  EXPECT_EQ(rest.pages.size(), 3u);
  // Without a writer the pages are made and dropped.
  MetafileOptions o = Options(kMetafileEnhanced, nullptr, true);
  XPPArgs a = Args(kNarrowPage, kTinyPage);
  EXPECT_EQ(xppMetafile(x, &a, &o, nullptr, nullptr), kXppOk);
}

TEST(MetafileDevice, AllowsAHundredAndTwentyEightPagesAndNoMore) {
  std::string most = SumWithPages(128);
  ASSERT_FALSE(most.empty());
  int terms = int(std::count(most.begin(), most.end(), '+')) + 1;
  Writer w;
  ASSERT_EQ(Typeset(Parsed(most.c_str()), Options(0, nullptr, true), Args(kNarrowPage, kTinyPage), &w), kXppOk);
  EXPECT_EQ(w.pages.size(), 128u);
  // The first longer sum that needs a 129th page makes none at all.
  bool refused = false;
  for (int more = terms + 1; more < terms + 8 && !refused; more++) {
    Writer v;
    std::string text = SumOf(more);
    int rc = Typeset(Parsed(text.c_str()), Options(0, nullptr, true), Args(kNarrowPage, kTinyPage), &v);
    if (rc == kXppTooLarge) {
      refused = true;
      EXPECT_TRUE(v.pages.empty());
    } else {
      EXPECT_EQ(rc, kXppOk);
      EXPECT_EQ(v.pages.size(), 128u);
    }
  }
  EXPECT_TRUE(refused);
}

TEST(MetafileDevice, WmfCoordinatesPastInt16AreRefusedBeforeAnyPage) {
  // One line of some 60000 twips on a page wide enough for it.
  DAG wide = Parsed(SumOf(120).c_str());
  XPPArgs a = Args(100000, 100000);
  for (uint16_t type : {uint16_t(0), kMetafileEnhanced, uint16_t(kMetafileToFile | kMetafilePlaceable)}) {
    SCOPED_TRACE(type);
    Writer w;
    EXPECT_EQ(Typeset(wide, Options(type), a, &w), kXppTooLarge);
    EXPECT_TRUE(w.pages.empty());
  }
  // Paged, every WMF page is tested; EMF pages hold 32-bit coordinates.
  Writer wmf, emf;
  EXPECT_EQ(Typeset(wide, Options(0, nullptr, true), a, &wmf), kXppTooLarge);
  EXPECT_TRUE(wmf.pages.empty());
  ASSERT_EQ(Typeset(wide, Options(kMetafileEnhanced, nullptr, true), a, &emf), kXppOk);
  ASSERT_EQ(emf.pages.size(), 1u);
  EXPECT_GT(emf.pages[0].info.width, 32767u);
  // The same sum at a tenth of the size fits.
  Writer small;
  EXPECT_EQ(Typeset(wide, Options(0), a, &small), kXppTooLarge);
  XPPArgs tiny = Args(100000, 100000, nullptr, 1);
  EXPECT_EQ(Typeset(wide, Options(0), tiny, &small), kXppOk);
  ASSERT_EQ(small.pages.size(), 1u);
  EXPECT_LE(small.pages[0].info.width, 32767u);
}

TEST(MetafileDevice, UnitsPerInchFollowTheMappingMode) {
  struct Case {
    int32_t mode;
    uint16_t unitsPerInch;
  } cases[] = {
      {0, 254},                      // the default: MM_LOMETRIC
      {gdi::MM_TEXT, 96},            // 96 pixels per inch
      {gdi::MM_LOMETRIC, 254},       {gdi::MM_HIMETRIC, 2540}, {gdi::MM_LOENGLISH, 100},
      {gdi::MM_HIENGLISH, 1000},     {gdi::MM_TWIPS, 1440},
      {gdi::MM_ANISOTROPIC, 72},     // any other mode: one unit a point
  };
  DAG x = Parsed("x^2+1");
  uint32_t twipsWidth = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    Writer w;
    ASSERT_EQ(Typeset(x, Options(kMetafileEnhanced, nullptr, false, c.mode), Args(), &w), kXppOk);
    ASSERT_EQ(w.pages.size(), 1u);
    EXPECT_EQ(w.pages[0].info.unitsPerInch, c.unitsPerInch);
    if (c.mode == gdi::MM_TWIPS) twipsWidth = w.pages[0].info.width;
    // The frame is the picture in hundredths of a millimetre.
    const std::vector<uint8_t> &b = w.pages[0].bits;
    EXPECT_EQ(I32(b, 24 + 8), int32_t(int64_t(w.pages[0].info.width) * 2540 / c.unitsPerInch));
    EXPECT_EQ(I32(b, 24 + 12), int32_t(int64_t(w.pages[0].info.height) * 2540 / c.unitsPerInch));
  }
  // The same picture in a finer unit: twips against tenths of a millimetre.
  Writer lo;
  ASSERT_EQ(Typeset(x, Options(kMetafileEnhanced, nullptr, false, gdi::MM_LOMETRIC), Args(), &lo), kXppOk);
  EXPECT_NEAR(double(twipsWidth) / lo.pages[0].info.width, 1440.0 / 254, 0.2);
}

TEST(MetafileDevice, EmfPagesSetTheViewportToTheFrameInReferencePixels) {
  Writer w;
  ASSERT_EQ(Typeset(Parsed("(a+b)/(c-d)"), Options(kMetafileEnhanced), Args(), &w), kXppOk);
  ASSERT_EQ(w.pages.size(), 1u);
  const std::vector<uint8_t> &b = w.pages[0].bits;
  std::vector<Record> records = EmfRecords(b);
  std::vector<Record> org = Of(records, kEmrSetViewportOrg), ext = Of(records, kEmrSetViewportExt);
  ASSERT_EQ(org.size(), 1u);
  ASSERT_EQ(ext.size(), 1u);
  EXPECT_EQ(I32(b, org[0].at + 8), 0);
  EXPECT_EQ(I32(b, org[0].at + 12), 0);
  int32_t frameRight = I32(b, 24 + 8), frameBottom = I32(b, 24 + 12);
  // Rounded to the nearest pixel.
  EXPECT_NEAR(I32(b, ext[0].at + 8), frameRight * 1920.0 / 50800, 0.5);
  EXPECT_NEAR(I32(b, ext[0].at + 12), frameBottom * 1080.0 / 28600, 0.5);
}

// ---------------------------------------------------------------------------
// Fonts, text and lines on the page
// ---------------------------------------------------------------------------

TEST(MetafileDevice, LevelFontsHaveTheirPointSizes) {
  struct Case {
    int32_t size;
    std::set<int32_t> heights;  // twips: level 0, level 1
  } cases[] = {
      {12, {-240, -160}},
      {0, {-240, -160}},  // the default size
      {5, {-100, -80}},
      {30, {-600, -400}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    Writer w;
    ASSERT_EQ(Typeset(Parsed("x^2+y^3"), Options(kMetafileEnhanced), Args(432, 576, nullptr, c.size), &w), kXppOk);
    ASSERT_EQ(w.pages.size(), 1u);
    EXPECT_EQ(FontHeights(w.pages[0].bits), c.heights);
  }
  // The large Symbol font is half as large again.
  Writer sum;
  ASSERT_EQ(Typeset(Parsed("Sum(a[k],k=1..n)"), Options(kMetafileEnhanced), Args(432, 576, nullptr, 12), &sum), kXppOk);
  EXPECT_EQ(FontHeights(sum.pages[0].bits).count(-360), 1u);
}

TEST(MetafileDevice, ASecondCallWithAnotherFaceMakesNewFonts) {
  Writer first, second;
  ASSERT_EQ(Typeset(Parsed("x+1"), Options(kMetafileEnhanced), Args(), &first), kXppOk);
  void *oldFont = MetafileLevelFont(0, 0);
  ASSERT_NE(oldFont, nullptr);
  ASSERT_EQ(Typeset(Parsed("x+1"), Options(kMetafileEnhanced), Args(432, 576, "Helvetica"), &second), kXppOk);
  void *newFont = MetafileLevelFont(0, 0);
  ASSERT_NE(newFont, nullptr);
  // "+" is a Symbol glyph.
  EXPECT_EQ(FontFaces(first.pages[0].bits), (std::set<std::string>{"Times New Roman", "Symbol"}));
  EXPECT_EQ(FontFaces(second.pages[0].bits), (std::set<std::string>{"Helvetica", "Symbol"}));
  // The first call's font is gone: the registry no longer knows it.
  EXPECT_NE(newFont, oldFont);
  EXPECT_EQ(gdi::DeleteObject(oldFont), 0);
  xppMetafileFini();
  EXPECT_EQ(MetafileLevelFont(0, 0), nullptr);
  EXPECT_EQ(gdi::DeleteObject(newFont), 0);
  // And the device comes back after it.
  Writer again;
  EXPECT_EQ(Typeset(Parsed("x+1"), Options(kMetafileEnhanced), Args(), &again), kXppOk);
  EXPECT_EQ(again.pages.size(), 1u);
}

TEST(MetafileDevice, EachFaceIsCreatedWithItsOwnStyleAndCharacterSet) {
  struct Face {
    std::string name;
    int italic, weight, charSet, precision, pitch;
    bool operator<(const Face &o) const {
      return std::tie(name, italic, weight, charSet, precision, pitch) <
             std::tie(o.name, o.italic, o.weight, o.charSet, o.precision, o.pitch);
    }
  };
  const std::set<Face> faces = {{"Times New Roman", 0, 400, 0, 4, 0x12},
                                {"Times New Roman", 1, 400, 0, 4, 0x12},
                                {"Symbol", 0, 400, 2, 7, 0x12},
                                {"Times New Roman", 0, 600, 0, 4, 0x12}};
  Writer w;
  ASSERT_EQ(Typeset(Parsed("x^2+Sum(a[k],k=1..n)+1"), Options(kMetafileEnhanced), Args(), &w), kXppOk);
  ASSERT_EQ(w.pages.size(), 1u);
  const std::vector<uint8_t> &b = w.pages[0].bits;
  std::set<Face> made;
  for (const Record &r : Of(EmfRecords(b), kEmrExtCreateFont)) {
    // EMR_EXTCREATEFONTINDIRECTW: type, size, slot, then the LOGFONTW.
    size_t lf = r.at + 12;
    Face f;
    for (size_t i = 0; i < 32 && U16(b, lf + 28 + 2 * i) != 0; i++) f.name.push_back(char(U16(b, lf + 28 + 2 * i)));
    f.italic = b[lf + 20];
    f.weight = I32(b, lf + 16);
    f.charSet = b[lf + 23];
    f.precision = b[lf + 24];
    f.pitch = b[lf + 27];
    made.insert(f);
  }
  for (const Face &f : made) EXPECT_EQ(faces.count(f), 1u) << f.name << " italic " << f.italic << " weight " << f.weight;
  // The italic variables and the Symbol operators (at two sizes: the sum sign).
  EXPECT_EQ(made.count(Face{"Times New Roman", 1, 400, 0, 4, 0x12}), 1u);
  EXPECT_EQ(made.count(Face{"Symbol", 0, 400, 2, 7, 0x12}), 1u);
}

TEST(MetafileDevice, InertMaterialIsDrawnInBlack) {
  constexpr uint32_t kRed = 0x0000FF;
  std::set<uint32_t> plainColours, inertColours;
  Writer plain, inert;
  ASSERT_EQ(Typeset(Parsed("f(x)+1"), Options(kMetafileEnhanced, nullptr, false, gdi::MM_TWIPS, kRed), Args(), &plain),
            kXppOk);
  ASSERT_EQ(Typeset(Parsed("Int(f(x),x)"), Options(kMetafileEnhanced, nullptr, false, gdi::MM_TWIPS, kRed), Args(), &inert),
            kXppOk);
  for (const Record &r : Of(EmfRecords(plain.pages[0].bits), kEmrSetTextColor))
    plainColours.insert(U32(plain.pages[0].bits, r.at + 8));
  for (const Record &r : Of(EmfRecords(inert.pages[0].bits), kEmrSetTextColor))
    inertColours.insert(U32(inert.pages[0].bits, r.at + 8));
  EXPECT_EQ(plainColours, std::set<uint32_t>{kRed});
  EXPECT_EQ(inertColours, (std::set<uint32_t>{0, kRed}));
}

TEST(MetafileDevice, AThickPenIsDeselectedBeforeItIsDeleted) {
  // In hundredths of a millimetre the rule of a 12-point fraction is thicker
  // than the pens the device keeps.
  Writer w;
  ASSERT_EQ(Typeset(Parsed("(a+b)/(c-d)"), Options(kMetafileEnhanced, nullptr, false, gdi::MM_HIMETRIC), Args(), &w),
            kXppOk);
  const std::vector<uint8_t> &b = w.pages[0].bits;
  std::vector<Record> records = EmfRecords(b);
  int deleted = 0;
  for (size_t i = 0; i < records.size(); i++) {
    if (records[i].type != kEmrDeleteObject) continue;
    uint32_t object = U32(b, records[i].at + 8);
    bool isPen = false;
    for (size_t j = 0; j < i; j++)
      if (records[j].type == kEmrCreatePen && U32(b, records[j].at + 8) == object) isPen = true;
    if (!isPen) continue;
    deleted++;
    // The last selection before the deletion is of another object.
    for (size_t j = i; j-- > 0;) {
      if (records[j].type != kEmrSelectObject) continue;
      EXPECT_NE(U32(b, records[j].at + 8), object);
      break;
    }
  }
  EXPECT_GT(deleted, 0);
}

TEST(MetafileDevice, SplitTextIsDrawnInWholeCharactersWithContinuationMarks) {
  const char *text = "\"àéîõü àéîõü àéîõü àéîõü àéîõü àéîõü àéîõü àéîõü àéîõü àéîõü\"";
  Writer w;
  ASSERT_EQ(Typeset(Parsed(text), Options(kMetafileEnhanced), Args(100, 576), &w), kXppOk);
  ASSERT_EQ(w.pages.size(), 1u);
  std::vector<std::string> texts = EmfTexts(w.pages[0].bits);
  std::string joined;
  int marks = 0;
  for (const std::string &t : texts) {
    EXPECT_EQ(t.find("\xEF\xBF\xBD"), std::string::npos) << t;  // no replacement character
    if (t == "\\") {
      marks++;
      continue;
    }
    joined += t;
  }
  EXPECT_EQ(joined, text);  // the string with its quotes
  EXPECT_GT(marks, 1);
  // Each mark stands right after the piece it continues.
  std::vector<DrawnText> places = EmfTextPlaces(w.pages[0].bits);
  for (size_t i = 1; i < places.size(); i++) {
    if (places[i].text != "\\") continue;
    EXPECT_EQ(places[i].x, places[i - 1].x + places[i - 1].advance);
    EXPECT_EQ(places[i].y, places[i - 1].y);
  }
}

TEST(MetafileDevice, APageHoldsItsLinesBetweenTheMargins) {
  XPPArgs args = Args();
  Measures m = MeasuresFor(args, gdi::MM_TWIPS);
  ASSERT_GT(m.height, 0);
  Writer w;
  ASSERT_EQ(Typeset(Parsed("x"), Options(kMetafileEnhanced), args, &w), kXppOk);
  ASSERT_EQ(w.pages.size(), 1u);
  const MetafilePage &page = w.pages[0].info;
  // The margins are an "l" on the left and a "\" on the right; a sixth of a
  // line's height below.
  EXPECT_EQ(page.width, uint32_t(m.xItalic + m.l + m.backslash));
  EXPECT_EQ(page.height, uint32_t(m.height + m.height / 6));
  // One line: from its baseline to the bottom, as the font places it.
  EXPECT_EQ(page.baselineOffset, uint32_t(m.height - m.halfHeight + (m.halfHeight - m.baseline)));
  std::vector<DrawnText> texts = EmfTextPlaces(w.pages[0].bits);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].text, "x");
  EXPECT_EQ(texts[0].x, m.l);
  EXPECT_EQ(texts[0].y, m.baseline);
  // A result of several lines has no baseline offset, and every page's lines
  // start at its top.
  std::string three = SumWithPages(3);
  Writer paged;
  ASSERT_EQ(Typeset(Parsed(three.c_str()), Options(kMetafileEnhanced, nullptr, true), Args(kNarrowPage, kTinyPage),
                    &paged),
            kXppOk);
  ASSERT_EQ(paged.pages.size(), 3u);
  int32_t firstY = INT32_MIN;
  for (const Page &p : paged.pages) {
    EXPECT_EQ(p.info.baselineOffset, 0u);
    std::vector<DrawnText> t = EmfTextPlaces(p.bits);
    ASSERT_FALSE(t.empty());
    if (firstY == INT32_MIN) firstY = t[0].y;
    EXPECT_EQ(t[0].y, firstY);
    EXPECT_LT(t[0].y, int32_t(p.info.height));
  }
}

TEST(MetafileDevice, APageTakesTheLinesThatEndWithinItsHeight) {
  // One unit a point, so that a page height in points is one in units.
  const int32_t mode = gdi::MM_ANISOTROPIC;
  XPPArgs args = Args(kNarrowPage, 10000);
  // Lines of different heights: plain terms and fractions.
  std::string text = "a0";
  for (int i = 1; i <= 8; i++) text += "+a" + std::to_string(i) + "+b" + std::to_string(i) + "/c" + std::to_string(i);
  DAG x = Parsed(text.c_str());
  FmtInfo *fi = newFmtInfo(&XPPMetafileDevice);
  ASSERT_NE(fi, nullptr);
  ASSERT_EQ(MetafileOpenDevice(fi, &args, mode, 0), kXppOk);
  ASSERT_EQ(FormatDAG(fi, x, &args), kXppOk);
  ASSERT_EQ(LineBreak(fi), kXppOk);
  OutputLine **lines = fi->lineTable->lines;
  int32_t k = 1;
  while (k < fi->lineTable->lineCount && lines[k]->height <= lines[k - 1]->height) k++;
  ASSERT_LT(k, fi->lineTable->lineCount) << "no line taller than the one before it";
  // The page height at which line k just ends, and the one line k-1 ends at.
  int32_t fits = lines[k]->y - lines[0]->y + lines[k]->height;
  int32_t before = lines[k - 1]->y - lines[0]->y + lines[k - 1]->height;
  int32_t lineHeight = XPPMetafileDevice.getFontMetric(fi, 0, 0, 0);
  MetafileCloseDevice(fi);
  deleteFmtInfo(fi);
  for (int32_t pageHeight : {fits, fits - 1}) {
    SCOPED_TRACE(pageHeight);
    Writer w;
    ASSERT_EQ(Typeset(x, Options(kMetafileEnhanced, nullptr, true, mode), Args(kNarrowPage, pageHeight), &w), kXppOk);
    ASSERT_FALSE(w.pages.empty());
    EXPECT_EQ(w.pages[0].info.height, uint32_t((pageHeight == fits ? fits : before) + lineHeight / 6));
  }
}

// The code points of U+F000 + byte for Symbol pieces, as EmfTexts gives them.
std::string SymbolPiece(uint8_t byte) {
  uint32_t c = 0xF000u + byte;
  return {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
}

TEST(MetafileDevice, StretchedDelimitersAreBuiltFromTheirPieces) {
  XPPArgs args = Args();
  Writer w;
  ASSERT_EQ(Typeset(Parsed("(a/(b/(c/(d+1)+1)+1)+1)^2 + {a/(b/(c+1)+1)}"), Options(kMetafileEnhanced), args, &w), kXppOk);
  ASSERT_EQ(w.pages.size(), 1u);
  FmtInfo *fi = newFmtInfo(&XPPMetafileDevice);
  ASSERT_NE(fi, nullptr);
  ASSERT_EQ(MetafileOpenDevice(fi, &args, gdi::MM_TWIPS, 0), kXppOk);
  int32_t h0 = XPPMetafileDevice.getFontMetric(fi, 2, 0, 0);
  MetafileCloseDevice(fi);
  deleteFmtInfo(fi);
  std::vector<DrawnText> texts = EmfTextPlaces(w.pages[0].bits);
  // The left parenthesis: top E6, extensions E7, bottom E8, in one column.
  std::vector<const DrawnText *> top, ext, bottom;
  for (const DrawnText &t : texts) {
    if (t.text == SymbolPiece(0xE6)) top.push_back(&t);
    if (t.text == SymbolPiece(0xE7)) ext.push_back(&t);
    if (t.text == SymbolPiece(0xE8)) bottom.push_back(&t);
  }
  ASSERT_EQ(top.size(), 1u);
  ASSERT_EQ(bottom.size(), 1u);
  ASSERT_GE(ext.size(), 2u);
  std::sort(ext.begin(), ext.end(), [](const DrawnText *a, const DrawnText *b) { return a->y < b->y; });
  // From the top piece on every half height, and the last half a height
  // above the bottom piece.
  for (size_t k = 0; k + 1 < ext.size(); k++) {
    EXPECT_EQ(ext[k]->y, top[0]->y + int32_t(k + 1) * (h0 / 2));
    EXPECT_EQ(ext[k]->x, top[0]->x);
  }
  EXPECT_EQ(ext.back()->y, bottom[0]->y - h0 / 2);
  EXPECT_EQ(bottom[0]->x, top[0]->x);
  EXPECT_LT(ext[ext.size() - 2]->y, ext.back()->y);
  // A brace has its middle piece half-way between the top and bottom ones.
  std::vector<const DrawnText *> braceTop, braceMiddle, braceBottom;
  for (const DrawnText &t : texts) {
    if (t.text == SymbolPiece(0xEC)) braceTop.push_back(&t);
    if (t.text == SymbolPiece(0xED)) braceMiddle.push_back(&t);
    if (t.text == SymbolPiece(0xEE)) braceBottom.push_back(&t);
  }
  ASSERT_EQ(braceTop.size(), 1u);
  ASSERT_EQ(braceMiddle.size(), 1u);
  ASSERT_EQ(braceBottom.size(), 1u);
  EXPECT_EQ(braceMiddle[0]->y, braceTop[0]->y + (braceBottom[0]->y - braceTop[0]->y) / 2);
}

TEST(MetafileDevice, BarsRunDownFromTheirTop) {
  Writer w;
  ASSERT_EQ(Typeset(Parsed("abs((x+1)/(y-2))"), Options(kMetafileEnhanced), Args(), &w), kXppOk);
  const std::vector<uint8_t> &b = w.pages[0].bits;
  std::vector<Record> records = EmfRecords(b);
  int vertical = 0;
  for (size_t i = 0; i + 1 < records.size(); i++) {
    if (records[i].type != 27 || records[i + 1].type != 54) continue;  // MOVETOEX, LINETO
    int32_t x0 = I32(b, records[i].at + 8), y0 = I32(b, records[i].at + 12);
    int32_t x1 = I32(b, records[i + 1].at + 8), y1 = I32(b, records[i + 1].at + 12);
    if (x0 != x1) continue;
    vertical++;
    EXPECT_GE(y0, 0);
    EXPECT_GT(y1, y0);
    EXPECT_LE(y1, int32_t(w.pages[0].info.height));
  }
  EXPECT_EQ(vertical, 2);
}

TEST(MetafileDevice, ExtensionPiecesNeverStackOnOneAnother) {
  // Heights of every remainder by the step: one of them ends the regular
  // extensions exactly where the last one goes.
  const char *expressions[] = {"(a/(b/(c+1)+1)+1)^2", "(a/(b/(c/(d+1)+1)+1)+1)^2",
                               "(a/(b/(c/(d/(e+1)+1)+1)+1)+1)^2"};
  int cases = 0;
  for (int32_t size = 6; size <= 20; size++) {
    for (const char *e : expressions) {
      SCOPED_TRACE(std::to_string(size) + " " + e);
      Writer w;
      ASSERT_EQ(Typeset(Parsed(e), Options(kMetafileEnhanced, nullptr, false, gdi::MM_ANISOTROPIC),
                        Args(432, 576, nullptr, size), &w),
                kXppOk);
      std::vector<int32_t> ys;
      for (const DrawnText &t : EmfTextPlaces(w.pages[0].bits))
        if (t.text == SymbolPiece(0xE7)) ys.push_back(t.y);
      std::sort(ys.begin(), ys.end());
      EXPECT_EQ(std::adjacent_find(ys.begin(), ys.end()), ys.end());
      cases += ys.empty() ? 0 : 1;
    }
  }
  EXPECT_GT(cases, 20);
}

TEST(MetafileDevice, TallDelimitersOfATinyFontStillEnd) {
  // At one unit a point a one-point font is a unit high: no half heights to
  // step the extension pieces by.
  Writer w;
  XPPArgs a = Args(432, 576, nullptr, 1);
  EXPECT_EQ(Typeset(Parsed("(a/(b/(c/(d+1)+1)+1)+1)^2"), Options(kMetafileEnhanced, nullptr, false, gdi::MM_ANISOTROPIC),
                    a, &w),
            kXppOk);
  EXPECT_EQ(w.pages.size(), 1u);
}

TEST(MetafileDevice, ARootSignIsOnePolylineWithItsHook) {
  Writer w;
  ASSERT_EQ(Typeset(Parsed("sqrt(a+b)"), Options(kMetafileEnhanced), Args(), &w), kXppOk);
  const std::vector<uint8_t> &b = w.pages[0].bits;
  std::vector<Record> lines = Of(EmfRecords(b), 87);  // POLYLINE16
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(U32(b, lines[0].at + 24), 5u);
  int32_t px[5], py[5];
  for (int i = 0; i < 5; i++) {
    px[i] = int16_t(U16(b, lines[0].at + 28 + 4 * i));
    py[i] = int16_t(U16(b, lines[0].at + 30 + 4 * i));
  }
  // (x + extent, y), (x + 2w, y), (x + w, y + height), (x + w/2, y + ascent),
  // (x, y + ascent + w/2)
  int32_t x = px[4], w2 = px[1] - x, hook = px[2] - x;
  EXPECT_GT(hook, 0);
  EXPECT_EQ(w2, 2 * hook);
  EXPECT_EQ(px[3] - x, hook / 2);
  EXPECT_EQ(py[0], py[1]);
  EXPECT_GT(px[0], px[1]);
  int32_t y = py[0];
  EXPECT_GT(py[2], py[3]);
  EXPECT_GT(py[3], y);
  EXPECT_EQ(py[4] - py[3], hook / 2);
  EXPECT_LE(py[2], int32_t(w.pages[0].info.height));
}

TEST(MetafileDevice, MeasuresOfAnyIntegerAreScaledWithoutOverflow) {
  for (int32_t extreme : {INT32_MAX, INT32_MIN + 1}) {
    SCOPED_TRACE(extreme);
    XPPArgs a = Args(432, INT32_MAX);
    a.indentAmount = extreme;
    a.continuationIndent = INT32_MAX;
    Writer w;
    EXPECT_EQ(Typeset(Parsed("x^2+1"), Options(kMetafileEnhanced, nullptr, true, gdi::MM_HIMETRIC), a, &w), kXppOk);
    EXPECT_EQ(w.pages.size(), 1u);
  }
}

TEST(MetafileDevice, FontSizesOfAnyIntegerEndInAnAnswer) {
  struct Case {
    int32_t size;
    int rc;
  } cases[] = {{INT32_MAX, kXppTooLarge}, {INT32_MIN, kXppTooLarge}, {2000000, kXppTooLarge}, {1, kXppOk}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    Writer w;
    EXPECT_EQ(Typeset(Parsed("x^2+1"), Options(0), Args(432, 576, nullptr, c.size), &w), c.rc);
    EXPECT_EQ(w.pages.size(), c.rc == kXppOk ? 1u : 0u);
  }
}

TEST(MetafileDevice, NullArgumentsTakeTheDefaults) {
  MetafileOptions o = Options(kMetafileEnhanced);
  Writer w;
  EXPECT_EQ(xppMetafile(Parsed("x+1"), nullptr, &o, Collect, &w), kXppOk);
  ASSERT_EQ(w.pages.size(), 1u);
  EXPECT_EQ(FontHeights(w.pages[0].bits).count(-240), 1u);
}

TEST(MetafileDevice, WithoutFontFilesTheCallAnswersTwo) {
  // The faces are read once per process: a fresh one that looks elsewhere.
  EXPECT_EXIT(
      {
        AFMSetSearchPath("/nonexistent-kovra-fonts");
        Writer w;
        int rc = Typeset(Parsed("x+1"), Options(kMetafileEnhanced), Args(), &w);
        _exit(rc == kXppNoFonts && w.pages.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// The measuring operations, asked of a format record directly
// ---------------------------------------------------------------------------

class MetafileMeasures : public testing::Test {
 protected:
  void SetUp() override {
      fi = newFmtInfo(&XPPMetafileDevice);
    ASSERT_NE(fi, nullptr);
    XPPArgs a = Args();
    ASSERT_EQ(MetafileOpenDevice(fi, &a, gdi::MM_TWIPS, 0), kXppOk);
    ASSERT_EQ(XPPMetafileDevice.beginFormat(fi, &a), kXppOk);
  }
  void TearDown() override {
    if (fi == nullptr) return;
    MetafileCloseDevice(fi);
    deleteFmtInfo(fi);
  }
  int32_t Metric(int cls, int level, int code) { return XPPMetafileDevice.getFontMetric(fi, cls, level, code); }
  int32_t Width(const char *text, int cls = 0, int level = 0) {
    Box box{};
    XPPMetafileDevice.measureText(fi, text, cls, level, &box);
    return box.width;
  }
  FmtInfo *fi = nullptr;
};

TEST_F(MetafileMeasures, BeginFormatScalesTheArgumentsToTheMode) {
  EXPECT_EQ(fi->pageWidth, 432 * 20);
  EXPECT_EQ(fi->pageHeight, 576 * 20);
  EXPECT_EQ(fi->marginUnit, 600);
  EXPECT_EQ(fi->radicalLimit, fi->pageWidth + std::max(fi->firstIndent, fi->continuationIndent) - 600);
  EXPECT_EQ(fi->sizeCount, 2);
  EXPECT_EQ(fi->indentAmount, 4 * XPPMetafileDevice.getCharWidth(fi, 'x', 0, 0));
  // A level's height is at least its font's em.
  EXPECT_GE(XPPMetafileDevice.getFontMetric(fi, 0, 0, 0), 12 * 20);
  EXPECT_GE(XPPMetafileDevice.getFontMetric(fi, 0, 1, 0), 8 * 20);
  EXPECT_LT(XPPMetafileDevice.getFontMetric(fi, 0, 0, 0), 13 * 20);
  EXPECT_EQ(MetafileMapMode(), gdi::MM_TWIPS);
  EXPECT_DOUBLE_EQ(MetafileScale(), 20.0);
}

TEST_F(MetafileMeasures, ClassesShareOneBaselineAndHeightPerLevel) {
  for (int level = 0; level < 2; level++) {
    SCOPED_TRACE(level);
    int32_t a = Metric(0, level, 2), h = Metric(0, level, 0);
    EXPECT_GT(a, 0);
    EXPECT_GT(h, a / 2);
    bool someUnshifted = false;
    for (int c = 0; c < 4; c++) {
      EXPECT_EQ(Metric(c, level, 2), a);
      EXPECT_EQ(Metric(c, level, 0), h);
      EXPECT_EQ(Metric(c, level, 1), h / 2);
      EXPECT_GE(Metric(5, level, c), 0);
      someUnshifted |= Metric(5, level, c) == 0;
    }
    EXPECT_TRUE(someUnshifted);
    EXPECT_EQ(Metric(0, level, 11), h);
    EXPECT_EQ(Metric(0, level, 12), Metric(0, level, 4) / 2);
    EXPECT_EQ(Metric(0, level, 13), 0);
    EXPECT_EQ(Metric(0, level, -1), 0);
    EXPECT_EQ(Metric(0, level, 7), 0);
    EXPECT_GE(Metric(0, level, 10), 1);
    EXPECT_EQ(Metric(0, level, 3), Width(" ", 0, level));
    // Classes the device has no font for measure as class 0.
    for (int code = 0; code <= 12; code++) EXPECT_EQ(Metric(17, level, code), Metric(0, level, code));
    // The large Symbol font has three metrics only.
    EXPECT_GT(Metric(4, level, 0), h);
    EXPECT_EQ(Metric(4, level, 3), 0);
  }
  EXPECT_GT(Metric(0, 0, 0), Metric(0, 1, 0));
}

TEST_F(MetafileMeasures, LongTextsAreMeasuredInRunsOfWholeCharacters) {
  int32_t em = XPPMetafileDevice.getCharWidth(fi, 'M', 0, 0);
  ASSERT_GT(em, 0);
  int32_t maxChars = 32000 / em;
  EXPECT_EQ(Width(std::string(size_t(maxChars), 'M').c_str()), maxChars * em);
  EXPECT_EQ(Width(std::string(size_t(maxChars) * 3 + 7, 'M').c_str()), (maxChars * 3 + 7) * em);
  // A two-byte character across the end of the first run stays whole.
  int32_t a = Width("a"), e = Width("é");
  ASSERT_GT(e, 0);
  for (int before : {maxChars - 2, maxChars - 1, maxChars}) {
    SCOPED_TRACE(before);
    std::string text = std::string(size_t(before), 'a') + "é" + std::string(10, 'a');
    EXPECT_EQ(Width(text.c_str()), (before + 10) * a + e);
  }
  Box box{};
  XPPMetafileDevice.measureText(fi, "x", 2, 1, &box);
  EXPECT_EQ(box.height, Metric(2, 1, 0));
  EXPECT_EQ(box.ascent, Metric(2, 1, 1));
}

TEST_F(MetafileMeasures, ACharactersWidthSitsOnItsFirstByte) {
  // "é" is C3 A9: its continuation byte adds nothing, in every face but Symbol,
  // whose bytes are characters of their own.
  for (int cls : {0, 1, 3, 17}) {
    EXPECT_EQ(XPPMetafileDevice.getCharWidth(fi, 0xA9, cls, 0), 0) << cls;
    EXPECT_GT(XPPMetafileDevice.getCharWidth(fi, 0xC3, cls, 0), 0) << cls;
  }
  EXPECT_GT(XPPMetafileDevice.getCharWidth(fi, 0xA9, 2, 0), 0);
}

TEST_F(MetafileMeasures, GlyphBoxesAreKeptPerLevelAndShapesAreNew) {
  Box *plus0 = XPPMetafileDevice.getGlyphBox(fi, GLYPH_PLUS, 0);
  Box *plus1 = XPPMetafileDevice.getGlyphBox(fi, GLYPH_PLUS, 1);
  ASSERT_NE(plus0, nullptr);
  ASSERT_NE(plus1, nullptr);
  EXPECT_EQ(XPPMetafileDevice.getGlyphBox(fi, GLYPH_PLUS, 0), plus0);
  EXPECT_NE(plus0, plus1);
  EXPECT_GT(plus0->width, plus1->width);
  EXPECT_EQ(plus0->extent, 0);
  EXPECT_EQ(plus0->height, Metric(2, 0, 0));
  Box *shape = XPPMetafileDevice.getGlyphBox(fi, SHAPE_LPAREN, 0);
  ASSERT_NE(shape, nullptr);
  EXPECT_NE(XPPMetafileDevice.getGlyphBox(fi, SHAPE_LPAREN, 0), shape);
  EXPECT_EQ(shape->width, 1);
  EXPECT_EQ(shape->height, 0);
  EXPECT_EQ(shape->ascent, 0);
}

TEST_F(MetafileMeasures, StretchedShapesTakeTheirSizes) {
  const int32_t h = 2000;
  struct Case {
    int kind;
    int32_t width;  // -1: measured from the pieces, -2: the rule thickness
  } cases[] = {
      {SHAPE_SLASH, h}, {SHAPE_LBAR, -2}, {SHAPE_RBAR, -2}, {SHAPE_EVALBAR, -2}, {SHAPE_RULE, 1},
      {SHAPE_LPAREN, -1}, {SHAPE_INTEGRAL, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    Box *box = XPPMetafileDevice.getGlyphBox(fi, c.kind, 0);
    int32_t w = XPPMetafileDevice.sizeStretchBox(fi, box, 0, h);
    EXPECT_EQ(box->extent, h);
    EXPECT_EQ(box->height, h);
    EXPECT_EQ(box->ascent, h / 2);
    EXPECT_EQ(w, box->width);
    if (c.width == -2) {
      EXPECT_EQ(w, Metric(0, 0, 10));
    } else if (c.width == -1) {
      EXPECT_GT(w, 1);
    } else {
      EXPECT_EQ(w, c.width);
    }
  }
  Box *sum = XPPMetafileDevice.getGlyphBox(fi, SHAPE_SUM, 0);
  XPPMetafileDevice.sizeStretchBox(fi, sum, 0, h);
  EXPECT_EQ(sum->extent, h);
  EXPECT_EQ(sum->height, Metric(4, 0, 0));
  EXPECT_EQ(sum->ascent, Metric(4, 0, 1));
  EXPECT_GT(sum->width, 1);
  EXPECT_EQ(XPPMetafileDevice.getMinStretchHeight(fi, SHAPE_SUM, 0), Metric(4, 0, 0));
  EXPECT_EQ(XPPMetafileDevice.getMinStretchHeight(fi, SHAPE_LPAREN, 0), 2 * Metric(2, 0, 0));
  EXPECT_EQ(XPPMetafileDevice.getMinStretchHeight(fi, SHAPE_LBRACE, 0), 3 * Metric(2, 0, 0));
  EXPECT_EQ(XPPMetafileDevice.getMinStretchHeight(fi, SHAPE_INTEGRAL, 0), 2 * Metric(2, 0, 0));
  EXPECT_EQ(XPPMetafileDevice.getMinStretchHeight(fi, SHAPE_SLASH, 0), 0);
}

}  // namespace
