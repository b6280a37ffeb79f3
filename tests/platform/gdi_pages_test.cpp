// Pages drawn through the layer as the metafile device draws them (mapping
// mode, window and viewport, baseline text in the four faces, lines and a
// radical's polyline), every one structurally checked. With
// KOVRA_METAFILE_PAGES set they are also written there, each with a ".txt"
// beside it naming the texts a reader must find, for the consumer checks
// (metafile_consumers.py).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "gdi_test_support.h"

using namespace gdi;

namespace {

constexpr int kUnitsPerInch = 1440;  // twips
constexpr int kPointSize = 12;
constexpr int kBorderInset = 15;  // a pixel at 96 per inch

struct Page {
  const char *name;
  bool enhanced;
  bool placeable;
  int width, height;  // logical units
  std::vector<std::string> texts;  // what the reader must find
};

HFONT PageFont(int classIndex, int points) {
  const char *face = classIndex == 2 ? "Symbol" : "Times New Roman";
  return gdi_test::Font(-points * kUnitsPerInch / 72, face, classIndex == 3 ? 600 : 400, classIndex == 1,
                        classIndex == 2 ? SYMBOL_CHARSET : ANSI_CHARSET);
}

int Ascent(HDC dc) {
  TEXTMETRICA tm;
  GetTextMetricsA(dc, &tm);
  return tm.tmAscent;
}

// A formula of one line: an italic x squared over a bar, a Symbol sum and
// integral, accented Latin, Greek and Cyrillic text, a bold label and a
// square root's hook.
void DrawFormula(HDC dc, HDC ref, const Page &page, int line) {
  HFONT fonts[4], small = PageFont(1, kPointSize * 2 / 3);
  for (int i = 0; i < 4; i++) fonts[i] = PageFont(i, kPointSize);
  int y = 120 + line * 600;
  int x = 60;
  SIZE size;
  auto text = [&](int fontIndex, HFONT font, const std::string &s) {
    SelectObject(ref, font);
    SelectObject(dc, font);
    TextOutA(dc, x, y + Ascent(ref), s.data(), static_cast<int>(s.size()));
    GetTextExtentPointA(ref, s.data(), static_cast<int>(s.size()), &size);
    x += size.cx + 40;
    (void)fontIndex;
  };
  HPEN pen = CreatePen(PS_SOLID, 12, 0);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  // x^2 over (1+y), with the bar between.
  int left = x;
  text(1, fonts[1], "x");
  y -= 80;
  text(1, small, "2");
  y += 80;
  int right = x;
  MoveToEx(dc, left, y + 300, nullptr);
  LineTo(dc, right, y + 300);
  x = left;
  y += 320;
  text(0, fonts[0], "1+y");
  y -= 320;
  x = std::max(x, right) + 40;
  text(2, fonts[2], "\xE5\xF2");  // summation, integral
  text(0, fonts[0], page.texts[0]);
  text(3, fonts[3], "(1)");
  // A square root of z: hook and bar as one polyline.
  POINT hook[5] = {{x + 600, y}, {x + 160, y}, {x + 80, y + 300}, {x + 40, y + 150}, {x, y + 170}};
  Polyline(dc, hook, 5);
  x += 180;
  text(1, fonts[1], "z");
  SelectObject(dc, oldPen);
  SelectObject(dc, GetStockObject(SYSTEM_FONT));
  SelectObject(ref, GetStockObject(SYSTEM_FONT));
  DeleteObject(pen);
  for (HFONT font : fonts) DeleteObject(font);
  DeleteObject(small);
}

std::vector<uint8_t> MakePage(const Page &page, int lines) {
  HDC ref = CreateCompatibleDC(nullptr);
  SetMapMode(ref, MM_TWIPS);
  HDC dc;
  if (page.enhanced) {
    RECT frame{0, 0, page.width * 2540 / kUnitsPerInch, page.height * 2540 / kUnitsPerInch};
    dc = CreateEnhMetaFileA(ref, nullptr, &frame, gdi_test::kDescription);
  } else {
    dc = CreateMetaFileA(nullptr);
  }
  SetMapMode(dc, MM_ANISOTROPIC);
  SetWindowOrgEx(dc, 0, 0, nullptr);
  SetWindowExtEx(dc, page.width, page.height, nullptr);
  if (page.enhanced) {
    SetViewportOrgEx(dc, 0, 0, nullptr);
    SetViewportExtEx(dc, page.width * 96 / kUnitsPerInch, page.height * 96 / kUnitsPerInch, nullptr);
  }
  SetTextAlign(dc, TA_BASELINE);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, 0);
  for (int line = 0; line < lines; line++) DrawFormula(dc, ref, page, line);
  // A border just inside the edges shows where a reader put the page.
  HPEN thin = CreatePen(PS_SOLID, 0, 0);
  SelectObject(dc, thin);
  int w = page.width - kBorderInset, h = page.height - kBorderInset;
  POINT border[5] = {{kBorderInset, kBorderInset}, {w, kBorderInset}, {w, h}, {kBorderInset, h}, {kBorderInset, kBorderInset}};
  Polyline(dc, border, 5);
  SelectObject(dc, GetStockObject(BLACK_PEN));
  DeleteObject(thin);
  // A font made just before the end: a reader that reads a font record
  // whole must not run past the end of the file.
  HFONT last = PageFont(3, kPointSize);
  SelectObject(dc, last);
  TextOutA(dc, kBorderInset * 4, page.height - kBorderInset * 4, ".", 1);
  SelectObject(dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(last);
  EXPECT_FALSE(ContextOverflowed(dc));
  std::vector<uint8_t> bits = page.enhanced ? gdi_test::EmfBits(CloseEnhMetaFile(dc))
                                            : gdi_test::WmfBits(CloseMetaFile(dc));
  DeleteDC(ref);
  if (page.placeable) {
    std::vector<uint8_t> header = {0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0, 0, 0};
    for (int value : {page.width, page.height, kUnitsPerInch}) {
      header.push_back(static_cast<uint8_t>(value));
      header.push_back(static_cast<uint8_t>(value >> 8));
    }
    header.insert(header.end(), {0, 0, 0, 0});
    uint16_t sum = 0;
    for (int i = 0; i < 10; i++) sum ^= metafile_check::Get16(header, 2 * i);
    header.push_back(static_cast<uint8_t>(sum));
    header.push_back(static_cast<uint8_t>(sum >> 8));
    bits.insert(bits.begin(), header.begin(), header.end());
  }
  return bits;
}

TEST(GdiPages, PagesOfEveryKindAreWellFormed) {
  const char *directory = getenv("KOVRA_METAFILE_PAGES");
  const Page pages[] = {
      {"formula_emf", true, false, 5200, 900, {"caf\xC3\xA9"}},
      {"greek", true, false, 5200, 2100, {"\xCE\xB1\xCE\xB2\xCE\xB3"}},
      {"cyrillic_wide", true, false, 8640, 900, {"\xD0\x96\xD0\xB8"}},
      {"formula_wmf", false, false, 5200, 900, {"caf\xC3\xA9"}},
      {"placeable", false, true, 5200, 2100, {"na\xC3\xAFve"}},
      {"latin_tall", false, true, 4320, 3000, {"\xC3\x85ngstr\xC3\xB6m"}},
  };
  for (const Page &page : pages) {
    SCOPED_TRACE(page.name);
    int lines = page.height > 2000 ? (page.height > 2500 ? 4 : 3) : 1;
    std::vector<uint8_t> bits = MakePage(page, lines);
    metafile_check::Summary s;
    ASSERT_EQ(metafile_check::CheckMetafile(bits, &s), "");
    EXPECT_EQ(s.placeable, page.placeable);
    if (directory == nullptr) continue;
    std::string base = std::string(directory) + "/" + page.name + (page.enhanced ? ".emf" : ".wmf");
    std::ofstream out(base, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bits.data()), static_cast<std::streamsize>(bits.size()));
    ASSERT_TRUE(out.good()) << base;
    std::ofstream texts(base + ".txt");
    // What every reader must find: the roman text of the page and the
    // italic letters; the aspect of the border.
    texts << "text " << page.texts[0] << "\ntext x\ntext z\naspect " << page.width - 2 * kBorderInset << " "
          << page.height - 2 * kBorderInset << "\n";
  }
}

}  // namespace
