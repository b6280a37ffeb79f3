// The AFM reader: results of small metric texts, what a font record keeps,
// storage refused at each request, the search directory, and the four faces
// of the build's font directory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../support/file_test_support.h"
#include "typeset/afm_internal.h"
#include "typeset/typeset.h"

namespace {

constexpr char kUrwDir[] = "/usr/share/fonts/type1/urw-base35";

// A small but complete file: header, three glyphs, kerning, the end.
const std::string kHeader =
    "StartFontMetrics 3.0\n"
    "Comment a small face\n"
    "FontName Tiny-Roman\n"
    "FontBBox -10 -20 900 950\n"
    "XHeight 450\n"
    "UnderlinePosition -100\n"
    "UnderlineThickness 50\n";
const std::string kChars =
    "StartCharMetrics 3\n"
    "C 32 ; WX 250 ; N space ; B 0 0 0 0 ;\n"
    "C 65 ; WX 722 ; N A ; B 15 0 706 674 ; L f ff ;\n"
    "C -1 ; WX 999 ; N Euro ; B 0 0 1 1 ;\n"
    "EndCharMetrics\n";
const std::string kKern =
    "StartKernData\n"
    "StartKernPairs 1\n"
    "KPX A space -55\n"
    "EndKernPairs\n"
    "EndKernData\n";
const std::string kEnd = "EndFontMetrics\n";
const std::string kWhole = kHeader + kChars + kKern + kEnd;

struct Read {
  int result = 1;
  AfmFontMetrics *font = nullptr;
  ~Read() { AFMFreeFont(font); }
};

// The reader's result for the bytes, read through a real stream.
void ReadText(const std::string &text, Read *out) {
  FILE *in = tmpfile();
  ASSERT_NE(in, nullptr);
  fwrite(text.data(), 1, text.size(), in);
  rewind(in);
  out->result = AFMReadFile(in, &out->font);
  fclose(in);
}

int ResultOf(const std::string &text) {
  Read r;
  ReadText(text, &r);
  return r.result;
}

struct ResultCase {
  const char *what;
  std::string text;
  int result;
};

TEST(AfmReader, ResultsOfSmallFiles) {
  const std::string longWord(5000, 'x');
  const std::string longestWord(4095, 'x');
  const ResultCase cases[] = {
      {"a complete file", kWhole, kAfmOk},
      {"the end word without a newline", kHeader + kChars + "EndFontMetrics", kAfmOk},
      {"an empty stream", "", kAfmTruncated},
      {"a header without its end", kHeader, kAfmTruncated},
      {"a file that stops after EndKernPairs", kHeader + kChars + "StartKernData\nStartKernPairs 1\nKPX A B -5\nEndKernPairs\n",
       kAfmTruncated},
      {"a file that stops inside its character metrics", kHeader + "StartCharMetrics 1\nC 32 ; WX 250 ;\n", kAfmTruncated},
      {"a composites section without its end", kHeader + kChars + "StartComposites 1\nCC Aacute 2 ; PCC A 0 0 ;\n",
       kAfmTruncated},
      {"the end of the file takes precedence over a parse error",
       kHeader + "StartCharMetrics 1\nC 32 ; W 250 0 ;\n", kAfmTruncated},
      // The comment's words (keywords among them) are not read as words.
      {"a header comment holding keywords", "Comment C 5 WX 3 EndFontMetrics KPX\n" + kWhole, kAfmOk},
      {"header lines of a later format version", "MetricsSets 0\nCharWidth 500 0\nIsBaseFont true\n" + kWhole, kAfmOk},
      {"a keyword of another section in the header", "KPX A B 5\n" + kWhole, kAfmParseError},
      {"a width given with W", kHeader + "StartCharMetrics 1\nC 32 ; W 250 0 ; N space ;\nEndCharMetrics\n" + kEnd,
       kAfmParseError},
      {"a word no character line has", kHeader + "StartCharMetrics 1\nC 32 ; WX 250 ; CH <20> ;\nEndCharMetrics\n" + kEnd,
       kAfmParseError},
      {"a comment line between the character metrics and the kerning",
       kHeader + kChars + "Comment between\n" + kKern + kEnd, kAfmParseError},
      {"a comment line inside the character metrics",
       kHeader + "StartCharMetrics 1\nComment C 5 WX 3 W\nC 32 ; WX 250 ;\nEndCharMetrics\n" + kEnd, kAfmOk},
      {"an italic angle too large for a double", "ItalicAngle 1e999\n" + kWhole, kAfmParseError},
      {"an italic angle too large below zero", "ItalicAngle -1e999\n" + kWhole, kAfmParseError},
      {"an ordinary italic angle", "ItalicAngle -15.5\n" + kWhole, kAfmOk},
      {"a tiny italic angle", "ItalicAngle 1e-999\n" + kWhole, kAfmOk},
      {"a word of 4,095 bytes", "FontName " + longestWord + "\n" + kWhole, kAfmOk},
      {"a word of 4,096 bytes", "FontName " + longestWord + "x\n" + kWhole, kAfmParseError},
      {"a comment of 4,096 bytes", "Comment " + longestWord + "x\n" + kWhole, kAfmParseError},
      {"a word of 5,000 bytes", "FontName " + longWord + "\n" + kWhole, kAfmParseError},
      {"a comment of 5,000 bytes", "Comment " + longWord + "\n" + kWhole, kAfmParseError},
      {"a comment of 4,095 bytes", "Comment " + longestWord + "\n" + kWhole, kAfmOk},
      {"a comment of 4,095 bytes and a carriage return", "Comment " + longestWord + "\r\n" + kWhole, kAfmOk},
      {"the end in the header", kHeader + kEnd, kAfmOk},
      {"the end inside the character metrics", kHeader + "StartCharMetrics 1\nC 32 ; WX 250 ;\n" + kEnd, kAfmOk},
      {"the end inside the kerning pairs", kHeader + kChars + "StartKernData\nStartKernPairs 1\nKPX A B 5\n" + kEnd,
       kAfmOk},
      {"track kerning closed by the end of the kern data",
       kHeader + kChars + "StartKernData\nStartTrackKern 1\nTrackKern 0 6 0.5 72 1.0\nEndKernData\n" + kEnd, kAfmOk},
      {"kerning pairs closed by the end of the kern data",
       kHeader + kChars + "StartKernData\nStartKernPairs 1\nKPX A B 5\nEndKernData\n" + kEnd, kAfmOk},
      {"a composites section", kHeader + kChars + "StartComposites 1\nCC Aacute 2 ; PCC A 0 0 ; PCC acute 194 222 ;\nEndComposites\n" + kEnd,
       kAfmOk},
      {"a stray word after the character metrics", kHeader + kChars + "Stray\n" + kEnd, kAfmParseError},
      {"a stray end of composites", kHeader + kChars + "EndComposites\n" + kEnd, kAfmParseError},
      {"a file with CR LF line ends", "StartFontMetrics 3.0\r\nComment CR LF\r\nStartCharMetrics 1\r\nC 32 ; WX 250 ; N space ;\r\nEndCharMetrics\r\nEndFontMetrics\r\n",
       kAfmOk},
      {"a file with CR line ends", "StartFontMetrics 3.0\rStartCharMetrics 1\rC 32 ; WX 250 ; N space ;\rEndCharMetrics\rEndFontMetrics\r",
       kAfmOk},
  };
  for (const ResultCase &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ResultOf(c.text), c.result);
  }
}

TEST(AfmReader, KeepsTheHeaderValuesAndTheWidthsByCode) {
  Read r;
  ReadText(kWhole, &r);
  ASSERT_EQ(r.result, kAfmOk);
  ASSERT_NE(r.font, nullptr);
  const AfmFontMetrics &f = *r.font;
  EXPECT_EQ(f.fontBBox[0], -10);
  EXPECT_EQ(f.fontBBox[1], -20);
  EXPECT_EQ(f.fontBBox[2], 900);
  EXPECT_EQ(f.fontBBox[3], 950);
  EXPECT_EQ(f.xHeight, 450);
  EXPECT_EQ(f.underlinePosition, -100);
  EXPECT_EQ(f.underlineThickness, 50);
  EXPECT_EQ(f.hasWidths, 1);
  for (int code = 0; code < 256; code++) {
    SCOPED_TRACE(code);
    EXPECT_EQ(f.widths[code], code == 32 ? 250 : code == 65 ? 722 : 0);
  }
  // Every glyph line, the unencoded one too, in file order.
  ASSERT_EQ(f.glyphCount, 3);
  const struct {
    int32_t code, width;
    const char *name;
  } glyphs[] = {{32, 250, "space"}, {65, 722, "A"}, {-1, 999, "Euro"}};
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(f.glyphs[i].code, glyphs[i].code);
    EXPECT_EQ(f.glyphs[i].width, glyphs[i].width);
    EXPECT_STREQ(f.glyphs[i].name, glyphs[i].name);
  }
}

struct ValueCase {
  const char *what;
  std::string header;
  int32_t xHeight;
};

TEST(AfmReader, ReadsWordsAsTheTokenizerCutsThem) {
  const ValueCase cases[] = {
      {"a missing line", "", 0},
      {"a plain value", "XHeight 450\n", 450},
      {"a colon ends the keyword and is consumed", "XHeight:450\n", 450},
      {"a lone colon is a word of its own", "XHeight : 450\n", 0},
      {"a comma before the value is skipped", "XHeight ,450\n", 450},
      {"a semicolon before the value is skipped", "XHeight ;450\n", 450},
      {"a tab and a carriage return end words", "XHeight\t451\r\n", 451},
      {"a carriage return alone ends the keyword", "XHeight\r452\n", 452},
      {"a comma inside a word does not end it", "XHeight 453,5\n", 453},
      {"trailing characters are ignored", "XHeight 454abc\n", 454},
      {"a sign", "XHeight -455\n", -455},
      {"a plus sign", "XHeight +456\n", 456},
      {"text that is no number", "XHeight abc\n", 0},
      {"a value past int32 is held at its end", "XHeight 99999999999\n", INT32_MAX},
      {"and below", "XHeight -99999999999\n", INT32_MIN},
      {"the last line wins", "XHeight 1\nXHeight 2\n", 2},
      {"a header keyword's value is not read as a keyword", "FontName XHeight 7\n", 0},
      {"nor a comment's words", "Comment XHeight 7\n", 0},
      {"nor the rest of a notice line", "Notice XHeight 7\nXHeight 8\n", 8},
  };
  for (const ValueCase &c : cases) {
    SCOPED_TRACE(c.what);
    Read r;
    ReadText(c.header + kChars + kEnd, &r);
    EXPECT_EQ(r.result, kAfmOk);
    ASSERT_NE(r.font, nullptr);
    EXPECT_EQ(r.font->xHeight, c.xHeight);
  }
}

TEST(AfmReader, CharacterLinesSetTheCurrentCode) {
  Read r;
  ReadText("StartCharMetrics 6\n"
           "WX 111 ;\n"                    // before any C: code 0
           "C 255 ; WX 600 ; N ydieresis ;\n"
           "C 256 ; WX 700 ; N big ;\n"    // past the width table
           "C -1 ; WX 800 ; N unencoded ;\n"
           "C 66 ; WX 1 ; WX 2 ;\n"        // the last WX of a line wins
           "C 67 ; N noWidth ;\n"
           "EndCharMetrics\nEndFontMetrics\n",
           &r);
  ASSERT_EQ(r.result, kAfmOk);
  const AfmFontMetrics &f = *r.font;
  EXPECT_EQ(f.widths[0], 111);
  EXPECT_EQ(f.widths[255], 600);
  // Code 256 lies past the table: nothing after it is written over.
  EXPECT_EQ(f.hasWidths, 1);
  EXPECT_EQ(f.widths[66], 2);
  EXPECT_EQ(f.widths[67], 0);
  ASSERT_EQ(f.glyphCount, 5);
  EXPECT_EQ(f.glyphs[1].code, 256);
  EXPECT_EQ(f.glyphs[1].width, 700);
  EXPECT_EQ(f.glyphs[2].code, -1);
  EXPECT_EQ(f.glyphs[2].width, 800);
  EXPECT_STREQ(f.glyphs[3].name, "");  // the name is never null
  EXPECT_EQ(f.glyphs[4].width, 0);
  EXPECT_STREQ(f.glyphs[4].name, "noWidth");
}

TEST(AfmReader, AFileWithoutCharacterMetricsHasNoWidths) {
  Read r;
  ReadText(kHeader + kEnd, &r);
  ASSERT_EQ(r.result, kAfmOk);
  EXPECT_EQ(r.font->hasWidths, 0);
  EXPECT_EQ(r.font->glyphCount, 0);
  EXPECT_EQ(r.font->xHeight, 450);
}

TEST(AfmReader, ManyGlyphsGrowTheList) {
  std::string text = "StartCharMetrics 2000\n";
  for (int i = 0; i < 2000; i++)
    text += "C " + std::to_string(i % 300 - 20) + " ; WX " + std::to_string(i) + " ; N g" + std::to_string(i) + " ;\n";
  Read r;
  ReadText(text + "EndCharMetrics\nEndFontMetrics\n", &r);
  ASSERT_EQ(r.result, kAfmOk);
  ASSERT_EQ(r.font->glyphCount, 2000);
  EXPECT_STREQ(r.font->glyphs[1999].name, "g1999");
  EXPECT_EQ(r.font->glyphs[1999].width, 1999);
  // Code 255 was given last by glyph 1775 (1775 % 300 - 20).
  EXPECT_EQ(r.font->widths[255], 1775);
}

// Refuses the n-th storage request of the reader (counting from 1).
int RequestsLeft = -1;
void *FailingReallocate(void *block, size_t bytes) {
  if (RequestsLeft >= 0 && RequestsLeft-- == 0) return nullptr;
  return realloc(block, bytes);
}

TEST(AfmReader, StorageRefusedAtEachRequestGivesMinusThree) {
  // Enough glyphs that the list grows more than once.
  std::string text = kHeader + "StartCharMetrics 600\n";
  for (int i = 0; i < 600; i++) text += "C " + std::to_string(i % 256) + " ; WX 500 ; N g" + std::to_string(i) + " ;\n";
  text += "EndCharMetrics\n" + kEnd;
  SetAfmReallocator(FailingReallocate);
  int refusals = 0;
  for (int n = 0;; n++) {
    SCOPED_TRACE(n);
    RequestsLeft = n;
    Read r;
    ReadText(text, &r);
    if (RequestsLeft >= 0) {  // nothing was refused: every request is counted
      RequestsLeft = -1;
      EXPECT_EQ(r.result, kAfmOk);
      break;
    }
    EXPECT_EQ(r.result, kAfmNoStorage);
    refusals++;
  }
  SetAfmReallocator(nullptr);
  // The record, the token buffer, three list sizes and two names per glyph.
  EXPECT_GT(refusals, 1200);
}

TEST(AfmReader, URWFilesReadWithoutFault) {
  const struct {
    const char *file;
    int32_t spaceWidth;
    int letter;
    int32_t letterWidth;
  } cases[] = {
      {"NimbusRoman-Regular.afm", 250, 'A', 722},
      {"NimbusRoman-Italic.afm", 250, 'A', 611},
      {"NimbusRoman-Bold.afm", 250, 'A', 722},
      {"StandardSymbolsPS.afm", 250, 0xB6, 494},  // partialdiff
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    FILE *in = fopen((std::string(kUrwDir) + "/" + c.file).c_str(), "r");
    ASSERT_NE(in, nullptr) << "fonts-urw-base35 is not installed";
    AfmFontMetrics *font = nullptr;
    EXPECT_EQ(AFMReadFile(in, &font), kAfmOk);
    fclose(in);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->hasWidths, 1);
    EXPECT_EQ(font->widths[32], c.spaceWidth);
    EXPECT_EQ(font->widths[c.letter], c.letterWidth);
    EXPECT_GT(font->glyphCount, 150);
    EXPECT_GT(font->fontBBox[3], font->fontBBox[1]);
    AFMFreeFont(font);
  }
}

TEST(AfmReader, NullStreamAndNullOut) {
  AfmFontMetrics *font = reinterpret_cast<AfmFontMetrics *>(1);
  EXPECT_EQ(AFMReadFile(nullptr, &font), kAfmTruncated);
  AFMFreeFont(font);
  FILE *in = tmpfile();
  fputs(kWhole.c_str(), in);
  rewind(in);
  EXPECT_EQ(AFMReadFile(in, nullptr), kAfmOk);
  fclose(in);
  AFMFreeFont(nullptr);
}

std::string InstallationFontDir() {
  AFMSetSearchPath(nullptr);
  return AFMSearchDirectory();
}

TEST(AfmSearchPath, KeepsAtMost511Bytes) {
  std::string dir = "/tmp/" + std::string(595, 'd');
  AFMSetSearchPath(dir.c_str());
  EXPECT_EQ(AFMSearchDirectory(), dir.substr(0, 511));
  AFMSetSearchPath(std::string(511, 'e').c_str());
  EXPECT_EQ(AFMSearchDirectory(), std::string(511, 'e'));
  AFMSetSearchPath(nullptr);
}

TEST(AfmSearchPath, NullAndEmptyMeanTheInstallationsFontDirectory) {
  std::string installed = InstallationFontDir();
  EXPECT_EQ(installed.substr(installed.size() - 6), "/fonts");
  AFMSetSearchPath("/somewhere");
  EXPECT_EQ(AFMSearchDirectory(), "/somewhere");
  AFMSetSearchPath("");
  EXPECT_EQ(AFMSearchDirectory(), installed);
  AFMSetSearchPath("/somewhere");
  AFMSetSearchPath(nullptr);
  EXPECT_EQ(AFMSearchDirectory(), installed);
}

TEST(AfmSearchPath, FilesAreOpenedAsDirectorySlashName) {
  TempDir temp;
  temp.Write("good.afm", kWhole);
  temp.Write("bad.afm", "KPX A B 5\n" + kWhole);
  temp.Write("short.afm", kHeader);
  AFMSetSearchPath(temp.path.c_str());
  AfmFontMetrics *good = AFMLoadFont("good.afm");
  ASSERT_NE(good, nullptr);
  EXPECT_EQ(good->widths[65], 722);
  AFMFreeFont(good);
  EXPECT_EQ(AFMLoadFont("bad.afm"), nullptr);
  EXPECT_EQ(AFMLoadFont("short.afm"), nullptr);
  EXPECT_EQ(AFMLoadFont("missing.afm"), nullptr);
  EXPECT_EQ(AFMLoadFont(nullptr), nullptr);
  // A trailing "/" on the directory still names the same files.
  AFMSetSearchPath((temp.path + "/").c_str());
  good = AFMLoadFont("good.afm");
  EXPECT_NE(good, nullptr);
  AFMFreeFont(good);
  AFMSetSearchPath(nullptr);
}

TEST(AfmSearchPath, ACutDirectoryIsTheDirectoryOpened) {
  // A real directory whose path is exactly 511 bytes, given with 89 more.
  TempDir temp;
  std::string dir = temp.path;
  while (dir.size() < 511) dir += "/" + std::string(std::min<size_t>(100, 511 - dir.size() - 1), 'n');
  ASSERT_EQ(dir.size(), 511u);
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  {
    std::ofstream(dir + "/tmr.afm") << kWhole;
  }
  std::string given = dir + "/" + std::string(88, 'x');
  AFMSetSearchPath(given.c_str());
  AfmFontMetrics *font = AFMLoadFont("tmr.afm");
  EXPECT_NE(font, nullptr);
  AFMFreeFont(font);
  AFMSetSearchPath(nullptr);
}

// The faces load once per process: each of these runs in a child process
// of its own, exiting with the number of failed checks.
#define FACE_CHECK(condition) failures += (condition) ? 0 : 1

TEST(AfmProcessFaces, TheBuildsFontDirectoryHoldsTheFourFaces) {
  EXPECT_EXIT(
      {
        int failures = 0;
        AFMSetSearchPath(nullptr);
        for (int face = 0; face < 4; face++) {
          const AfmFontMetrics *f = AFMProcessFace(face);
          FACE_CHECK(f != nullptr);
          if (f != nullptr) FACE_CHECK(f->widths[32] == 250);
        }
        // Roman, italic, Symbol, bold: told apart by a width of their own.
        if (failures == 0) {
          FACE_CHECK(AFMProcessFace(0)->widths['A'] == 722);
          FACE_CHECK(AFMProcessFace(1)->widths['A'] == 611);
          FACE_CHECK(AFMProcessFace(2)->widths[0xB6] == 494);
          FACE_CHECK(AFMProcessFace(3)->widths['a'] == 500);
          FACE_CHECK(AFMProcessFace(0)->widths['a'] == 444);
        }
        FACE_CHECK(AFMProcessFace(-1) == nullptr);
        FACE_CHECK(AFMProcessFace(4) == nullptr);
        // Loaded once: a later search path changes nothing.
        const AfmFontMetrics *roman = AFMProcessFace(0);
        AFMSetSearchPath("/nonexistent");
        FACE_CHECK(AFMProcessFace(0) == roman);
        _exit(failures);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(AfmProcessFaces, AnUnusableFileIsAMissingFace) {
  TempDir temp;
  temp.Write("tmr.afm", kHeader + kEnd);                    // no character metrics
  temp.Write("tmi.afm", kWhole);                            // good
  temp.Write("tmb.afm", "KPX A B 5\n" + kWhole);            // a parse error
  // sym.afm is missing
  EXPECT_EXIT(
      {
        int failures = 0;
        AFMSetSearchPath(temp.path.c_str());
        FACE_CHECK(AFMProcessFace(0) == nullptr);
        FACE_CHECK(AFMProcessFace(1) != nullptr);
        FACE_CHECK(AFMProcessFace(2) == nullptr);
        FACE_CHECK(AFMProcessFace(3) == nullptr);
        _exit(failures);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
