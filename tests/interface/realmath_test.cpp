// The typesetting host entries: the layouts of the host's records, the
// copying of a host's options into the typesetter's arguments, the widening
// of metafile pages, the defaults by display mode, the last typeset
// expression, and the default result display and help printing built on them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "../typeset/typeset_test_support.h"
#include "interface/host_internal.h"
#include "interface/realmath_internal.h"

namespace {

using typeset_test::Parsed;

// ---------------------------------------------------------------------------
// Record layouts
// ---------------------------------------------------------------------------

TEST(RealMathRecords, OptionsAndPagesHaveTheirNaturalLayout) {
  EXPECT_EQ(offsetof(RealMathOptions, fontName), 0u);
  EXPECT_EQ(offsetof(RealMathOptions, fontSize), 8u);
  EXPECT_EQ(offsetof(RealMathOptions, sizeLevels), 12u);
  EXPECT_EQ(offsetof(RealMathOptions, pageWidth), 16u);
  EXPECT_EQ(offsetof(RealMathOptions, pageHeight), 20u);
  EXPECT_EQ(offsetof(RealMathOptions, indentAmount), 24u);
  EXPECT_EQ(offsetof(RealMathOptions, firstIndent), 28u);
  EXPECT_EQ(offsetof(RealMathOptions, continuationIndent), 32u);
  EXPECT_EQ(offsetof(RealMathOptions, lineGap), 36u);
  EXPECT_EQ(offsetof(RealMathOptions, labelling), 40u);
  EXPECT_EQ(offsetof(RealMathOptions, labelwidth), 48u);
  EXPECT_EQ(offsetof(RealMathOptions, verboseproc), 52u);
  EXPECT_EQ(offsetof(RealMathOptions, showassumed), 56u);
  EXPECT_EQ(offsetof(RealMathOptions, textColour), 60u);
  EXPECT_EQ(offsetof(RealMathOptions, displayprecision), 64u);
  EXPECT_EQ(offsetof(RealMathOptions, imaginaryUnit), 72u);
  EXPECT_EQ(sizeof(RealMathOptions), 80u);

  EXPECT_EQ(offsetof(MetaFilePage, metaFileType), 0u);
  EXPECT_EQ(offsetof(MetaFilePage, pageIndex), 4u);
  EXPECT_EQ(offsetof(MetaFilePage, pageCount), 8u);
  EXPECT_EQ(offsetof(MetaFilePage, unitsPerInch), 12u);
  EXPECT_EQ(offsetof(MetaFilePage, width), 16u);
  EXPECT_EQ(offsetof(MetaFilePage, height), 24u);
  EXPECT_EQ(offsetof(MetaFilePage, baselineOffset), 32u);
  EXPECT_EQ(offsetof(MetaFilePage, metaFile), 40u);
  EXPECT_EQ(sizeof(MetaFilePage), 48u);

  EXPECT_EQ(offsetof(MetafileOptions, size), 0u);
  EXPECT_EQ(offsetof(MetafileOptions, metaFileType), 2u);
  EXPECT_EQ(offsetof(MetafileOptions, fileName), 8u);
  EXPECT_EQ(offsetof(MetafileOptions, deviceContext), 16u);
  EXPECT_EQ(offsetof(MetafileOptions, multiPage), 24u);
  EXPECT_EQ(offsetof(MetafileOptions, mapMode), 28u);
  EXPECT_EQ(offsetof(MetafileOptions, textColour), 32u);
  EXPECT_EQ(sizeof(MetafileOptions), 40u);
}

// ---------------------------------------------------------------------------
// Copying the host's options
// ---------------------------------------------------------------------------

// Every field a value of its own, so that a field copied into the wrong
// place shows.
RealMathOptions DistinctOptions() {
  static const char kFont[] = "Courier";
  static const char kUnit[] = "j";
  RealMathOptions o;
  o.fontName = kFont;
  o.fontSize = 11;
  o.sizeLevels = 12;
  o.pageWidth = 13;
  o.pageHeight = 14;
  o.indentAmount = 15;
  o.firstIndent = 16;
  o.continuationIndent = 17;
  o.lineGap = 18;
  o.labelling = 19;
  o.labelwidth = 20;
  o.verboseproc = 21;
  o.showassumed = 22;
  o.textColour = 23;
  o.displayprecision = 24;
  o.imaginaryUnit = kUnit;
  return o;
}

TEST(RealMathArguments, EveryFieldLandsInItsPlaceOverTheMetafileDefaults) {
  RealMathOptions o = DistinctOptions();
  XPPArgs a;
  memset(&a, 0x5A, sizeof a);
  RealMathArguments(&o, &a);
  EXPECT_EQ(a.fontName, o.fontName);
  EXPECT_EQ(a.fontSize, 11);
  EXPECT_EQ(a.sizeLevels, 12);
  EXPECT_EQ(a.pageWidth, 13);
  EXPECT_EQ(a.pageHeight, 14);
  EXPECT_EQ(a.indentAmount, 15);
  EXPECT_EQ(a.firstIndent, 16);
  EXPECT_EQ(a.continuationIndent, 17);
  EXPECT_EQ(a.lineGap, 18);
  EXPECT_EQ(a.labelling, 19);
  EXPECT_EQ(a.labelwidth, 20);
  EXPECT_EQ(a.verboseproc, 21);
  EXPECT_EQ(a.showassumed, 22);
  EXPECT_EQ(a.displayprecision, 24);
  EXPECT_EQ(a.imaginaryUnit, o.imaginaryUnit);
  // The fields the host's record does not carry keep the defaults without
  // interface settings.
  XPPArgs d;
  DefaultXPPArgs(kRealMathBaseDeviceKind, &d, nullptr);
  EXPECT_EQ(a.longdelim, d.longdelim);
  EXPECT_EQ(a.trailingsemicolon, d.trailingsemicolon);
  EXPECT_EQ(a.compactdisplay, d.compactdisplay);
  EXPECT_EQ(a.scientificx, d.scientificx);
  EXPECT_EQ(a.userData, &RealMathLabelReport);
}

TEST(RealMathArguments, OnlyTheLowHalfOfLabellingIsRead) {
  struct Case {
    int64_t labelling;
    int32_t expected;
  } cases[] = {{int64_t(1) << 32, 0}, {(int64_t(7) << 32) | 1, 1}, {-1, -1}, {0x80000000LL, INT32_MIN}};
  for (const Case &c : cases) {
    RealMathOptions o = DistinctOptions();
    o.labelling = c.labelling;
    XPPArgs a;
    RealMathArguments(&o, &a);
    EXPECT_EQ(a.labelling, c.expected) << c.labelling;
  }
}

TEST(RealMathArguments, MetafileOptionsCarryTheCallsChoices) {
  RealMathOptions o = DistinctOptions();
  MetafileOptions m = RealMathMetafileOptions(&o, kMetafileEnhanced, nullptr, nullptr, 0x10003);
  EXPECT_EQ(m.size, 40);
  EXPECT_EQ(m.metaFileType, kMetafileEnhanced);
  EXPECT_EQ(m.fileName, nullptr);
  EXPECT_EQ(m.deviceContext, nullptr);
  EXPECT_EQ(m.multiPage, 3);
  EXPECT_EQ(m.mapMode, 6);
  EXPECT_EQ(m.textColour, 23u);
  // A file name sets the file bit; the host's other bits stay.
  m = RealMathMetafileOptions(&o, kMetafilePlaceable, "page%d", nullptr, 1);
  EXPECT_EQ(m.metaFileType, kMetafilePlaceable | kMetafileToFile);
  EXPECT_STREQ(m.fileName, "page%d");
  EXPECT_EQ(m.multiPage, 1);
}

TEST(RealMathArguments, PagesWidenWithoutSignAndLoseTheFileBit) {
  int handle = 0;
  MetafilePage page;
  page.metaFileType = 0xFFFF;
  page.pageIndex = 0xFFFE;
  page.pageCount = 0x8000;
  page.unitsPerInch = 1440;
  page.width = 0xFFFFFFFFu;
  page.height = 0x80000000u;
  page.baselineOffset = 7;
  page.metafile = &handle;
  MetaFilePage wide;
  memset(&wide, 0xA5, sizeof wide);
  WidenMetafilePage(&page, &wide);
  EXPECT_EQ(wide.metaFileType, 0xFFEFu);
  EXPECT_EQ(wide.pageIndex, 0xFFFEu);
  EXPECT_EQ(wide.pageCount, 0x8000u);
  EXPECT_EQ(wide.unitsPerInch, 1440u);
  EXPECT_EQ(wide.width, 0xFFFFFFFFull);
  EXPECT_EQ(wide.height, 0x80000000ull);
  EXPECT_EQ(wide.baselineOffset, 7ull);
  EXPECT_EQ(wide.metaFile, &handle);
}

// ---------------------------------------------------------------------------
// Defaults by display mode
// ---------------------------------------------------------------------------

IFVars *KernelOne() {
  InstallHostStreamHandlers(1);
  return IFVarsOfKernel(1);
}

TEST(RealMathDefaults, EachModeGivesItsDevicesPage) {
  IFVars *vars = KernelOne();
  ASSERT_NE(vars, nullptr);
  struct Case {
    int mode;
    int32_t width, height, first, continuation, gap;
  } cases[] = {
      {1, 79, 24, 2, 8, 1},      {2, 432, 576, 0, 36, 8},   {3, 432, 576, 0, 36, 8},
      {0, 500, 500, 0, 30, 10},  {4, 500, 500, 0, 30, 10},  {-1, 500, 500, 0, 30, 10},
  };
  for (const Case &c : cases) {
    RealMathOptions o;
    memset(&o, 0x5A, sizeof o);
    ASSERT_EQ(GetDefaultRealMathOptions(1, c.mode, &o), 1) << c.mode;
    EXPECT_EQ(o.fontName, nullptr) << c.mode;
    EXPECT_EQ(o.fontSize, 0) << c.mode;
    EXPECT_EQ(o.sizeLevels, 0) << c.mode;
    EXPECT_EQ(o.pageWidth, c.width) << c.mode;
    EXPECT_EQ(o.pageHeight, c.height) << c.mode;
    EXPECT_EQ(o.firstIndent, c.first) << c.mode;
    EXPECT_EQ(o.continuationIndent, c.continuation) << c.mode;
    EXPECT_EQ(o.lineGap, c.gap) << c.mode;
    EXPECT_EQ(o.textColour, 0u) << c.mode;
    EXPECT_EQ(o.displayprecision, -1) << c.mode;
  }
}

TEST(RealMathDefaults, InterfaceSettingsOfTheKernelFillTheRest) {
  IFVars *vars = KernelOne();
  ASSERT_NE(vars, nullptr);
  IFVars saved = *vars;
  vars->indentamount = 6;
  vars->labelling = -2;  // sign-extended into the wide field
  vars->labelwidth = 33;
  vars->verboseproc = 2;
  vars->showassumed = 0;
  vars->displayprecision = 5;
  RealMathOptions o;
  ASSERT_EQ(GetDefaultRealMathOptions(1, 1, &o), 1);
  EXPECT_EQ(o.indentAmount, 6);
  EXPECT_EQ(o.labelling, -2);
  EXPECT_EQ(o.labelwidth, 33);
  EXPECT_EQ(o.verboseproc, 2);
  EXPECT_EQ(o.showassumed, 0);
  EXPECT_EQ(o.displayprecision, -1);
  EXPECT_EQ(o.imaginaryUnit, vars->imaginaryunit);
  *vars = saved;
}

TEST(RealMathDefaults, AKernelIdWithoutSettingsLeavesTheRecordAlone) {
  KernelOne();
  for (int id : {0, -1, 1000000}) {
    RealMathOptions o;
    memset(&o, 0x5A, sizeof o);
    RealMathOptions before = o;
    EXPECT_EQ(GetDefaultRealMathOptions(id, 1, &o), 0) << id;
    EXPECT_EQ(memcmp(&o, &before, sizeof o), 0) << id;
  }
  EXPECT_EQ(GetDefaultRealMathOptions(1, 1, nullptr), 0);
}

// ---------------------------------------------------------------------------
// The entries
// ---------------------------------------------------------------------------

DAG LastLabelledName() { return naminstall("kernel/LastLabelledDAG"); }
DAG LastTypeset() { return GetNameValue(LastLabelledName()); }
void SetLastTypeset(DAG value) { DagOp(LastLabelledName(), 1) = value; }

RealMathOptions TextOptions(int32_t width = 79) {
  KernelOne();
  RealMathOptions o;
  GetDefaultRealMathOptions(1, 1, &o);
  o.pageWidth = width;
  return o;
}

struct Written {
  std::string text;
  std::string attributes;
  int stopAt = -1;  // the call that answers nonzero (0 the first), -1 none
  int calls = 0;
};

int WriteChar(void *data, int c) {
  auto *w = static_cast<Written *>(data);
  if (w->calls++ == w->stopAt) return 1;
  w->text.push_back(char(c));
  return 0;
}
int WriteAttrib(void *data, int a) {
  static_cast<Written *>(data)->attributes.push_back(char('0' + a));
  return 0;
}

TEST(RealMathText, TypesetsAsTheCharacterDeviceDoesWithTheHostsOptions) {
  DAG x = Parsed("x^2 + 1");
  for (int32_t width : {79, 30}) {
    RealMathOptions o = TextOptions(width);
    Written w;
    EXPECT_EQ(RealMathText(x, &o, WriteChar, nullptr, &w), nullptr);
    XPPArgs a;
    RealMathArguments(&o, &a);
    typeset_test::Output direct;
    ASSERT_EQ(xppChar(x, &a, typeset_test::CollectChar, nullptr, 0, &direct), kXppOk);
    EXPECT_EQ(w.text, direct.text) << width;
    EXPECT_TRUE(w.attributes.empty());
  }
  // The page width reaches the layout: the rows are centred on it.
  RealMathOptions narrow = TextOptions(20), wide = TextOptions(79);
  Written a, b;
  RealMathText(x, &narrow, WriteChar, nullptr, &a);
  RealMathText(x, &wide, WriteChar, nullptr, &b);
  EXPECT_NE(a.text, b.text);
}

TEST(RealMathText, AnAttributeWriterAsksForAttributes) {
  RealMathOptions o = TextOptions();
  Written w;
  EXPECT_EQ(RealMathText(Parsed("a + b"), &o, WriteChar, WriteAttrib, &w), nullptr);
  EXPECT_FALSE(w.attributes.empty());
}

TEST(RealMathText, SuccessRemembersTheExpressionAndFailureDoesNot) {
  RealMathOptions o = TextOptions();
  DAG before = Parsed("before");
  SetLastTypeset(before);
  DAG x = Parsed("y + 3");
  Written stopping;
  stopping.stopAt = 0;
  EXPECT_STREQ(RealMathText(x, &o, WriteChar, nullptr, &stopping), "interrupted");
  EXPECT_EQ(LastTypeset(), before);
  EXPECT_STREQ(RealMathText(x, nullptr, WriteChar, nullptr, nullptr), "invalid arguments");
  EXPECT_STREQ(RealMathText(x, &o, nullptr, nullptr, nullptr), "invalid arguments");
  EXPECT_EQ(LastTypeset(), before);
  Written w;
  EXPECT_EQ(RealMathText(x, &o, WriteChar, nullptr, &w), nullptr);
  EXPECT_EQ(LastTypeset(), x);
  SetLastTypeset(nullptr);
}

TEST(RealMathText, APerThreadNameGetsTheThreadsOwnValue) {
  RealMathOptions o = TextOptions();
  DAG name = LastLabelledName();
  DAG shared = Parsed("shared");
  SetLastTypeset(shared);
  name[0] |= kNameThreadLocalBit;
  DAG x = Parsed("z - 4");
  Written w;
  EXPECT_EQ(RealMathText(x, &o, WriteChar, nullptr, &w), nullptr);
  EXPECT_EQ(GetNameValue(name), x);
  EXPECT_EQ(DagOp(name, 1), shared);
  SetThreadLocalValue(name, nullptr);
  name[0] &= ~kNameThreadLocalBit;
  SetLastTypeset(nullptr);
}

TEST(RealMathText, ACallFromInsideATypesettingCallIsRefused) {
  RealMathOptions o = TextOptions();
  TypesetLock lock;
  ASSERT_TRUE(lock.held());
  Written w;
  EXPECT_STREQ(RealMathText(Parsed("q"), &o, WriteChar, nullptr, &w), "internal error");
}

// The LaTeX and metafile entries answer what their device answers for the
// copied arguments, and write what it writes.
TEST(RealMathLaTeX, AnswersAndWritesAsTheLaTeXDevice) {
  DAG x = Parsed("a/b + c");
  KernelOne();
  RealMathOptions o;
  ASSERT_EQ(GetDefaultRealMathOptions(1, 2, &o), 1);
  for (int32_t inLine : {0, 1}) {
    SetLastTypeset(nullptr);
    Written w;
    const char *message = RealMathLaTeX(x, &o, WriteChar, inLine, &w);
    XPPArgs a;
    RealMathArguments(&o, &a);
    typeset_test::Output direct;
    int code = xppLaTeX(x, &a, inLine, typeset_test::CollectChar, &direct);
    EXPECT_EQ(message, XPPErrorMessage(code)) << inLine;
    EXPECT_EQ(w.text, direct.text) << inLine;
    EXPECT_EQ(LastTypeset(), code == kXppOk ? x : nullptr) << inLine;
  }
  EXPECT_STREQ(RealMathLaTeX(x, nullptr, WriteChar, 0, nullptr), "invalid arguments");
}

struct Pages {
  std::vector<MetaFilePage> seen;
  void *answer = nullptr;
};

void *HostPage(void *data, MetaFilePage *page) {
  auto *p = static_cast<Pages *>(data);
  p->seen.push_back(*page);
  return p->answer;
}

struct DevicePages {
  std::vector<MetafilePage> seen;
};

void *DevicePage(void *data, MetafilePage *page) {
  static_cast<DevicePages *>(data)->seen.push_back(*page);
  return nullptr;
}

TEST(RealMathMetaFile, AnswersAsTheMetafileDeviceWithEachPageWidened) {
  DAG x = Parsed("x + 1/y");
  KernelOne();
  RealMathOptions o;
  ASSERT_EQ(GetDefaultRealMathOptions(1, 3, &o), 1);
  SetLastTypeset(nullptr);
  Pages host;
  const char *message = RealMathMetaFile(x, &o, HostPage, kMetafileEnhanced, nullptr, nullptr, 0, &host);
  XPPArgs a;
  RealMathArguments(&o, &a);
  MetafileOptions m = RealMathMetafileOptions(&o, kMetafileEnhanced, nullptr, nullptr, 0);
  DevicePages device;
  int code = xppMetafile(x, &a, &m, DevicePage, &device);
  for (const MetafilePage &page : device.seen) KovraMetaFileDelete(page.metafile);
  EXPECT_EQ(message, XPPErrorMessage(code));
  ASSERT_EQ(host.seen.size(), device.seen.size());
  for (size_t i = 0; i < host.seen.size(); i++) {
    MetaFilePage expected;
    WidenMetafilePage(&device.seen[i], &expected);
    expected.metaFile = host.seen[i].metaFile;  // each call makes its own
    EXPECT_EQ(memcmp(&host.seen[i], &expected, sizeof expected), 0) << i;
    KovraMetaFileDelete(host.seen[i].metaFile);
  }
  EXPECT_EQ(LastTypeset(), code == kXppOk ? x : nullptr);
  EXPECT_STREQ(RealMathMetaFile(x, nullptr, HostPage, 0, nullptr, nullptr, 0, &host), "invalid arguments");
  SetLastTypeset(nullptr);
}

TEST(RealMathLaTeX, WritesInLineOrDisplayedAndRemembersTheExpression) {
  DAG x = Parsed("x + y");
  KernelOne();
  RealMathOptions o;
  ASSERT_EQ(GetDefaultRealMathOptions(1, 2, &o), 1);
  SetLastTypeset(nullptr);
  Written inLine, displayed;
  EXPECT_EQ(RealMathLaTeX(x, &o, WriteChar, 1, &inLine), nullptr);
  EXPECT_EQ(inLine.text, "$x + y$");
  EXPECT_EQ(LastTypeset(), x);
  EXPECT_EQ(RealMathLaTeX(x, &o, WriteChar, 0, &displayed), nullptr);
  EXPECT_NE(displayed.text.find("x + y"), std::string::npos);
  EXPECT_NE(displayed.text, inLine.text);
  SetLastTypeset(nullptr);
}

// Pages as the host keeps them; a page's file name lives only as long as the
// call that hands it over.
struct FilePages {
  std::vector<MetaFilePage> seen;
  std::vector<std::string> names;
};

void *HostFilePage(void *data, MetaFilePage *page) {
  auto *p = static_cast<FilePages *>(data);
  p->seen.push_back(*page);
  p->names.emplace_back(static_cast<const char *>(page->metaFile));
  return nullptr;
}

RealMathOptions MetafileOptionsOfKernelOne() {
  KernelOne();
  RealMathOptions o;
  GetDefaultRealMathOptions(1, 3, &o);
  return o;
}

TEST(RealMathMetaFile, PagesToFilesCarryTheirNamesWithTheFileBitClear) {
  RealMathOptions o = MetafileOptionsOfKernelOne();
  char directory[] = "/tmp/realmath_XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  std::string base = std::string(directory) + "/page%d.wmf";
  for (int type : {0, int(kMetafilePlaceable), int(kMetafileEnhanced)}) {
    FilePages host;
    EXPECT_EQ(RealMathMetaFile(Parsed("a^2 + b"), &o, HostFilePage, type, base.c_str(), nullptr, 0, &host), nullptr)
        << type;
    ASSERT_EQ(host.seen.size(), 1u) << type;
    EXPECT_EQ(host.seen[0].metaFileType, uint32_t(type)) << type;
    EXPECT_EQ(host.seen[0].pageIndex, 0u);
    EXPECT_EQ(host.seen[0].pageCount, 1u);
    EXPECT_EQ(host.seen[0].unitsPerInch, 1440u);  // twips without a device context
    EXPECT_GT(host.seen[0].width, 0u);
    EXPECT_GT(host.seen[0].height, 0u);
    EXPECT_EQ(host.names[0].rfind(directory, 0), 0u) << host.names[0];
    struct stat st;
    ASSERT_EQ(stat(host.names[0].c_str(), &st), 0) << host.names[0];
    EXPECT_GT(st.st_size, 0);
    unlink(host.names[0].c_str());
  }
  rmdir(directory);
  SetLastTypeset(nullptr);
}

TEST(RealMathMetaFile, PagesWithoutAFileCarryHandlesToTheirBits) {
  RealMathOptions o = MetafileOptionsOfKernelOne();
  for (int type : {0, int(kMetafileEnhanced)}) {
    Pages host;
    EXPECT_EQ(RealMathMetaFile(Parsed("sin(x)/2"), &o, HostPage, type, nullptr, nullptr, 0, &host), nullptr);
    ASSERT_EQ(host.seen.size(), 1u);
    EXPECT_EQ(host.seen[0].metaFileType, uint32_t(type));
    ASSERT_NE(host.seen[0].metaFile, nullptr);
    EXPECT_GT(KovraMetaFileGetBits(host.seen[0].metaFile, 0, nullptr), 0u);
    EXPECT_NE(KovraMetaFileDelete(host.seen[0].metaFile), 0);
  }
  SetLastTypeset(nullptr);
}

TEST(RealMathMetaFile, AHostWriterThatStopsTheFirstPageEndsTheCall) {
  RealMathOptions o = MetafileOptionsOfKernelOne();
  DAG before = Parsed("before");
  SetLastTypeset(before);
  Pages host;
  host.answer = &host;
  EXPECT_STREQ(RealMathMetaFile(Parsed("p + q"), &o, HostPage, kMetafileEnhanced, nullptr, nullptr, 1, &host),
               "interrupted");
  ASSERT_EQ(host.seen.size(), 1u);
  KovraMetaFileDelete(host.seen[0].metaFile);
  EXPECT_EQ(LastTypeset(), before);
  SetLastTypeset(nullptr);
}

TEST(RealMathMetaFile, AHostsDeviceContextIsRefused) {
  RealMathOptions o = MetafileOptionsOfKernelOne();
  int notOurs = 0;
  Pages host;
  EXPECT_STREQ(RealMathMetaFile(Parsed("p"), &o, HostPage, 0, nullptr, &notOurs, 0, &host), "invalid arguments");
  EXPECT_TRUE(host.seen.empty());
}

// ---------------------------------------------------------------------------
// Tracing
// ---------------------------------------------------------------------------

std::vector<std::string> traced;
void RecordTrace(const char *name, const char *text) { traced.push_back(std::string(name) + ": " + text); }

std::string Pointer(const void *p) {
  char text[32];
  snprintf(text, sizeof text, "%p", p);
  return text;
}

TEST(RealMathTrace, EntriesTraceTheirArgumentsAndAnswers) {
  RealMathOptions o = TextOptions();
  DAG x = Parsed("w");
  Written w, stopping;
  stopping.stopAt = 0;
  traced.clear();
  KovraAPIHook(RecordTrace);
  RealMathText(x, &o, WriteChar, nullptr, &w);
  RealMathText(x, &o, WriteChar, WriteAttrib, &stopping);
  RealMathMetaFile(x, nullptr, nullptr, 2, "f%d.emf", nullptr, 3, nullptr);
  RealMathMetaFile(x, nullptr, nullptr, 1, nullptr, nullptr, -1, nullptr);
  RealMathLaTeX(x, nullptr, WriteChar, 1, nullptr);
  GetDefaultRealMathOptions(0, 2, &o);
  GetDefaultRealMathOptions(1, 7, &o);
  KovraAPIHook(nullptr);
  std::string e = Pointer(x), f = Pointer(&o), c = Pointer((void *)WriteChar), a = Pointer((void *)WriteAttrib);
  std::vector<std::string> expected = {
      "RealMathText: expr=" + e + ",fmtOpts=" + f + ",writeChar=" + c + ",writeAttrib=(nil),data=" + Pointer(&w),
      "RealMathText: return(NULL)",
      "RealMathText: expr=" + e + ",fmtOpts=" + f + ",writeChar=" + c + ",writeAttrib=" + a +
          ",data=" + Pointer(&stopping),
      "RealMathText: return(\"interrupted\")",
      "RealMathMetaFile: expr=" + e +
          ",fmtOpts=(nil),writeMetaFile=(nil),metaFileType=2,fileName=\"f%d.emf\",deviceContext=(nil),"
          "multiPage=3,data=(nil)",
      "RealMathMetaFile: return(\"invalid arguments\")",
      "RealMathMetaFile: expr=" + e +
          ",fmtOpts=(nil),writeMetaFile=(nil),metaFileType=1,fileName=NULL,deviceContext=(nil),multiPage=-1,"
          "data=(nil)",
      "RealMathMetaFile: return(\"invalid arguments\")",
      "RealMathLaTeX: expr=" + e + ",fmtOpts=(nil),writeChar=" + c + ",inLine=1,data=(nil)",
      "RealMathLaTeX: return(\"invalid arguments\")",
      "GetDefaultRealMathOptions: kovraID=0,mode=2,rmoPtr=" + f,
      "DefaultRealMathOptions: return(NULL)",
      "GetDefaultRealMathOptions: kovraID=1,mode=7,rmoPtr=" + f,
      "GetDefaultRealMathOptions: return",
  };
  EXPECT_EQ(traced, expected);
  SetLastTypeset(nullptr);
}

// ---------------------------------------------------------------------------
// The default result display and help printing
// ---------------------------------------------------------------------------

struct HostLines {
  std::vector<std::pair<int, std::string>> lines;
};

void RecordText(void *data, int tag, const char *text) {
  static_cast<HostLines *>(data)->lines.emplace_back(tag, text);
}
void RecordError(void *data, int64_t, const char *text) {
  static_cast<HostLines *>(data)->lines.emplace_back(-1, text);
}

// A host frame of kernel 1 with the default realMathCallBack, for stream
// calls made as a host evaluation would make them.
struct RealMathHost : ::testing::Test {
  HostLines seen;
  HostCallBackVector cb = {};
  HostCallRecord record = {};
  IFVars *vars = nullptr;
  int64_t savedPrettyprint = 0;

  void SetUp() override {
    vars = KernelOne();
    ASSERT_NE(vars, nullptr);
    savedPrettyprint = vars->prettyprint;
    cb.textCallBack = RecordText;
    cb.errorCallBack = RecordError;
    int level = CurrentHostLevel();
    UpdateStack(1, &cb, &seen);
    ASSERT_EQ(CurrentHostLevel(), level + 1);
    record = HostCallRecord{&seen, &CurrentHostFrame()->callbacks, 1};
  }
  void TearDown() override {
    PopEvaluateLevel();
    vars->prettyprint = savedPrettyprint;
  }
  DAG Stream(const char *call) { return HostStreamFunction(&record, Parsed(call)); }
  std::vector<std::string> Typeset() const {
    std::vector<std::string> out;
    for (const auto &l : seen.lines)
      if (l.first == KOVRA_TEXT_TYPESET) out.push_back(l.second);
    return out;
  }
};

std::vector<std::string> Rows(DAG x, int32_t width) {
  std::string text = typeset_test::Typeset(x, width);
  std::vector<std::string> rows;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    rows.push_back(text.substr(start, nl - start));
  if (start < text.size()) rows.push_back(text.substr(start));
  return rows;
}

TEST_F(RealMathHost, APrettyResultArrivesAsTypesetRows) {
  vars->prettyprint = 2;
  Stream("INTERFACE_RESULT(x^2 + 1)");
  EXPECT_EQ(Typeset(), Rows(Parsed("x^2 + 1"), 79));
  EXPECT_EQ(Typeset().size(), 2u);
  DAG last = LastTypeset();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(builtin_test::Print(last), "x^2+1");
  SetLastTypeset(nullptr);
}

TEST_F(RealMathHost, APrettyResultTheTypesetterCannotTakeIsShownInOneDimension) {
  vars->prettyprint = 2;
  TypesetLock lock;  // as when a print runs inside a typesetting call
  Stream("INTERFACE_RESULT(x^2 + 1)");
  EXPECT_EQ(Typeset(), std::vector<std::string>{"x^2+1"});
}

TEST_F(RealMathHost, HelpPrintAnswersTheTypesetRowsAtWidth72) {
  vars->prettyprint = 0;
  DAG answer = Stream("INTERFACE_HELPPRINT(x^2 + 1)");
  ASSERT_TRUE(IsType(answer, STRING));
  EXPECT_EQ(std::string(DagText(answer)), typeset_test::Typeset(Parsed("x^2 + 1"), 72));
  EXPECT_NE(std::string(DagText(answer)), typeset_test::Typeset(Parsed("x^2 + 1"), 79));
  EXPECT_TRUE(Typeset().empty());
  SetLastTypeset(nullptr);
}

TEST_F(RealMathHost, HelpPrintTheTypesetterCannotTakeIsItsOneDimensionalText) {
  TypesetLock lock;
  DAG answer = Stream("INTERFACE_HELPPRINT(x^2 + 1)");
  ASSERT_TRUE(IsType(answer, STRING));
  EXPECT_STREQ(DagText(answer), "x^2+1");
}

}  // namespace
