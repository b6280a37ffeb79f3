// Recording contexts: the WMF and EMF headers and records, byte by byte
// where the layout matters; object slots per context; text as UTF-16 (EMF)
// or Windows-1252 (WMF) with the measured advances; values WMF cannot hold.
#include <gtest/gtest.h>

#include "gdi_test_support.h"

using namespace gdi;
using gdi_test::Font;
using metafile_check::Get16;
using metafile_check::Get32;
using metafile_check::RecordTypes;
using metafile_check::Summary;

namespace {

// Draws the same short page into either kind of context.
void DrawPage(HDC dc, HFONT font, HPEN pen) {
  SetMapMode(dc, MM_ANISOTROPIC);
  SetWindowOrgEx(dc, 0, 0, nullptr);
  SetWindowExtEx(dc, 400, 200, nullptr);
  SetViewportOrgEx(dc, 0, 0, nullptr);
  SetViewportExtEx(dc, 40, 20, nullptr);
  SetTextAlign(dc, TA_BASELINE);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, 0x000080);
  HGDIOBJ oldFont = SelectObject(dc, font);
  TextOutA(dc, 10, 50, "x+1", 3);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  MoveToEx(dc, 10, 60, nullptr);
  LineTo(dc, 90, 60);
  POINT points[3] = {{0, 0}, {5, 9}, {20, -3}};
  Polyline(dc, points, 3);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldFont);
}

TEST(GdiRecords, EmfHeaderAndRecordsOfAPage) {
  HFONT font = Font(-40);
  HPEN pen = CreatePen(PS_SOLID, 2, 0x000080);
  HDC dc = gdi_test::NewEmf(10583, 5292);
  DrawPage(dc, font, pen);
  EXPECT_EQ(DeleteObject(pen), 1);  // deselected: its delete record is written
  std::vector<uint8_t> bits = gdi_test::EmfBits(CloseEnhMetaFile(dc));
  Summary s;
  ASSERT_EQ(metafile_check::CheckMetafile(bits, &s), "");
  std::vector<uint32_t> expected = {1,  17, 10, 9,  12, 11, 22, 18, 24, 82, 37, 84,
                                    38, 37, 27, 54, 87, 37, 37, 40, 14};
  EXPECT_EQ(RecordTypes(s), expected);
  // The header: 108 bytes, then the description in UTF-16LE.
  const char description[] = "Fenwold Kovra Inc\0Math Expression\0";
  const uint32_t units = sizeof description;  // both texts, their NULs and the closing NUL
  EXPECT_EQ(units, 35u);
  EXPECT_EQ(Get32(bits, 4), (108 + 2 * units + 3) / 4 * 4);
  EXPECT_EQ(Get32(bits, 24), 0u);
  EXPECT_EQ(Get32(bits, 32), 10583u);  // frame right, bottom
  EXPECT_EQ(Get32(bits, 36), 5292u);
  EXPECT_EQ(Get32(bits, 16), 10583u * 1920 / 50800);  // bounds in reference pixels
  EXPECT_EQ(Get32(bits, 20), 5292u * 1080 / 28600);
  EXPECT_EQ(Get32(bits, 40), 0x464D4520u);
  EXPECT_EQ(Get32(bits, 44), 0x10000u);
  EXPECT_EQ(Get32(bits, 48), bits.size());
  EXPECT_EQ(Get32(bits, 52), s.records.size());
  EXPECT_EQ(Get16(bits, 56), 3u) << "index 0 and the two objects";
  EXPECT_EQ(Get32(bits, 60), units);
  EXPECT_EQ(Get32(bits, 64), 108u);
  EXPECT_EQ(Get16(bits, 58), 0u) << "reserved";
  EXPECT_EQ(Get32(bits, 68), 0u) << "no palette";
  for (size_t zero : {88u, 92u, 96u}) EXPECT_EQ(Get32(bits, zero), 0u) << "no pixel format, no OpenGL: " << zero;
  EXPECT_EQ(Get32(bits, 72), 1920u);
  EXPECT_EQ(Get32(bits, 76), 1080u);
  EXPECT_EQ(Get32(bits, 80), 508u);
  EXPECT_EQ(Get32(bits, 84), 286u);
  EXPECT_EQ(Get32(bits, 100), 508000u);
  EXPECT_EQ(Get32(bits, 104), 286000u);
  for (uint32_t i = 0; i < units; i++) EXPECT_EQ(Get16(bits, 108 + 2 * i), static_cast<uint8_t>(description[i])) << i;
  // State records carry their values.
  auto at = [&](size_t record) { return s.records[record].offset; };
  EXPECT_EQ(Get32(bits, at(1) + 8), 8u);  // MM_ANISOTROPIC
  EXPECT_EQ(Get32(bits, at(3) + 8), 400u);
  EXPECT_EQ(Get32(bits, at(3) + 12), 200u);
  EXPECT_EQ(Get32(bits, at(5) + 8), 40u);
  EXPECT_EQ(Get32(bits, at(5) + 12), 20u);
  EXPECT_EQ(Get32(bits, at(6) + 8), 24u);
  EXPECT_EQ(Get32(bits, at(7) + 8), 1u);
  EXPECT_EQ(Get32(bits, at(8) + 8), 0x000080u);
  const char *face = "Times New Roman";
  // The font: index 1, LOGFONTW with the requested face name, in the
  // 332-byte form every reader reads whole.
  EXPECT_EQ(s.records[9].size, 332u);
  for (int i = 0; i < 64; i++)
    EXPECT_EQ(Get16(bits, at(9) + 104 + 2 * i), i < 15 ? static_cast<uint8_t>(face[i]) : 0u) << i;
  EXPECT_EQ(Get32(bits, at(9) + 8), 1u);
  EXPECT_EQ(static_cast<int32_t>(Get32(bits, at(9) + 12)), -40);
  for (int i = 0; i < 32; i++)
    EXPECT_EQ(Get16(bits, at(9) + 40 + 2 * i), i < 15 ? static_cast<uint8_t>(face[i]) : 0u) << i;
  // The pen: index 2, style, width, colour; the polyline in 16 bits.
  EXPECT_EQ(s.records[12].size, 28u);
  EXPECT_EQ(Get32(bits, at(12) + 8), 2u);
  EXPECT_EQ(Get32(bits, at(12) + 16), 2u);
  EXPECT_EQ(Get32(bits, at(12) + 24), 0x000080u);
  EXPECT_EQ(Get32(bits, at(16) + 24), 3u);
  EXPECT_EQ(static_cast<int16_t>(Get16(bits, at(16) + 28 + 10)), -3);
  EXPECT_EQ(Get32(bits, at(16) + 20), 9u) << "bounds bottom";
  // The old objects were the stock ones.
  EXPECT_EQ(Get32(bits, at(17) + 8), 0x80000000u | BLACK_PEN);
  EXPECT_EQ(Get32(bits, at(18) + 8), 0x80000000u | SYSTEM_FONT);
  EXPECT_EQ(Get32(bits, at(19) + 8), 2u);
  DeleteObject(font);
}

TEST(GdiRecords, WmfHeaderAndRecordsOfAPage) {
  HFONT font = Font(-40);
  HPEN pen = CreatePen(PS_SOLID, 2, 0x000080);
  HDC dc = CreateMetaFileA(nullptr);
  DrawPage(dc, font, pen);
  EXPECT_EQ(DeleteObject(pen), 1);
  EXPECT_FALSE(ContextOverflowed(dc));
  std::vector<uint8_t> bits = gdi_test::WmfBits(CloseMetaFile(dc));
  Summary s;
  ASSERT_EQ(metafile_check::CheckMetafile(bits, &s), "");
  // Selecting the stock objects back creates them: WMF has no stock objects.
  std::vector<uint32_t> expected = {0x0103, 0x020B, 0x020C, 0x020D, 0x020E, 0x012E, 0x0102, 0x0209,
                                    0x02FB, 0x012D, 0x0A32, 0x02FA, 0x012D, 0x0214, 0x0213, 0x0325,
                                    0x02FA, 0x012D, 0x02FB, 0x012D, 0x01F0, 0x0000};
  EXPECT_EQ(RecordTypes(s), expected);
  EXPECT_EQ(Get16(bits, 0), 1u);
  EXPECT_EQ(Get16(bits, 2), 9u);
  EXPECT_EQ(Get16(bits, 4), 0x0300u);
  EXPECT_EQ(2 * Get32(bits, 6), bits.size());
  EXPECT_EQ(Get16(bits, 10), 4u) << "font, pen, stock pen, stock font";
  EXPECT_EQ(Get32(bits, 12), 28u) << "the font record is the largest";
  EXPECT_EQ(Get16(bits, 16), 0u);
  auto at = [&](size_t record) { return s.records[record].offset; };
  // (y, x) order.
  EXPECT_EQ(Get16(bits, at(2) + 6), 200u);
  EXPECT_EQ(Get16(bits, at(2) + 8), 400u);
  EXPECT_EQ(Get16(bits, at(13) + 6), 60u);
  EXPECT_EQ(Get16(bits, at(13) + 8), 10u);
  EXPECT_EQ(Get16(bits, at(14) + 8), 90u);
  // The font record: height, weight, charset, face name in its 32 bytes.
  EXPECT_EQ(s.records[8].size, 56u);
  EXPECT_EQ(static_cast<int16_t>(Get16(bits, at(8) + 6)), -40);
  EXPECT_EQ(Get16(bits, at(8) + 14), 400u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&bits[at(8) + 24])), "Times New Roman");
  // Slots: font 0, pen 1, then the stock pen and font 2 and 3; the pen's
  // deletion names slot 1.
  EXPECT_EQ(Get16(bits, at(9) + 6), 0u);
  EXPECT_EQ(Get16(bits, at(12) + 6), 1u);
  EXPECT_EQ(Get16(bits, at(17) + 6), 2u);
  EXPECT_EQ(Get16(bits, at(19) + 6), 3u);
  EXPECT_EQ(Get16(bits, at(20) + 6), 1u);
  // The stock black pen as WMF gets it: solid, width 0, black.
  EXPECT_EQ(Get16(bits, at(16) + 6), 0u);
  EXPECT_EQ(Get16(bits, at(16) + 8), 0u);
  EXPECT_EQ(Get32(bits, at(16) + 12), 0u);
  // Polyline points are (x, y).
  EXPECT_EQ(Get16(bits, at(15) + 6), 3u);
  EXPECT_EQ(Get16(bits, at(15) + 12), 5u);
  EXPECT_EQ(Get16(bits, at(15) + 14), 9u);
  DeleteObject(font);
}

// Each context has its own table: an object used in two contexts is created
// in each; a freed slot is the next one taken; deleting an object writes
// its delete record only where it has a slot.
TEST(GdiRecords, ObjectTablesArePerContextAndLowestFreeFirst) {
  HPEN a = CreatePen(PS_SOLID, 1, 0), b = CreatePen(PS_SOLID, 2, 0), c = CreatePen(PS_SOLID, 3, 0);
  HDC w = CreateMetaFileA(nullptr), e = gdi_test::NewEmf(), other = CreateMetaFileA(nullptr);
  for (HDC dc : {w, e}) {
    SelectObject(dc, a);
    SelectObject(dc, b);
    SelectObject(dc, a);  // known: only the select
    SelectObject(dc, GetStockObject(BLACK_PEN));
  }
  SelectObject(other, b);
  SelectObject(other, GetStockObject(BLACK_PEN));
  EXPECT_EQ(DeleteObject(a), 1);  // delete records in w and e, nothing in other
  for (HDC dc : {w, e}) {
    SelectObject(dc, c);  // takes a's freed slot
    SelectObject(dc, GetStockObject(BLACK_PEN));
  }
  EXPECT_EQ(DeleteObject(c), 1);
  EXPECT_EQ(DeleteObject(b), 1);
  std::vector<uint8_t> wmf = gdi_test::WmfBits(CloseMetaFile(w));
  std::vector<uint8_t> emf = gdi_test::EmfBits(CloseEnhMetaFile(e));
  std::vector<uint8_t> third = gdi_test::WmfBits(CloseMetaFile(other));
  Summary sw, se, so;
  ASSERT_EQ(metafile_check::CheckMetafile(wmf, &sw), "");
  ASSERT_EQ(metafile_check::CheckMetafile(emf, &se), "");
  ASSERT_EQ(metafile_check::CheckMetafile(third, &so), "");
  // create a, select, create b, select, select a, stock (create + select),
  // delete a, create c, select, select stock, delete c, delete b, EOF.
  std::vector<uint32_t> wmfTypes = {0x02FA, 0x012D, 0x02FA, 0x012D, 0x012D, 0x02FA, 0x012D, 0x01F0,
                                    0x02FA, 0x012D, 0x012D, 0x01F0, 0x01F0, 0x0000};
  EXPECT_EQ(RecordTypes(sw), wmfTypes);
  std::vector<uint16_t> wmfSlots;
  for (const auto &r : sw.records)
    if (r.type == 0x012D || r.type == 0x01F0) wmfSlots.push_back(Get16(wmf, r.offset + 6));
  EXPECT_EQ(wmfSlots, (std::vector<uint16_t>{0, 1, 0, 2, 0, 0, 2, 0, 1}));
  EXPECT_EQ(sw.handles, 3u);
  std::vector<uint32_t> emfTypes = {1, 38, 37, 38, 37, 37, 37, 40, 38, 37, 37, 40, 40, 14};
  EXPECT_EQ(RecordTypes(se), emfTypes);
  std::vector<uint32_t> emfIndices;
  for (const auto &r : se.records)
    if (r.type == 37 || r.type == 40 || r.type == 38) emfIndices.push_back(Get32(emf, r.offset + 8));
  EXPECT_EQ(emfIndices, (std::vector<uint32_t>{1, 1, 2, 2, 1, 0x80000000u | BLACK_PEN, 1, 1, 1,
                                               0x80000000u | BLACK_PEN, 1, 2}));
  EXPECT_EQ(se.handles, 3u);
  // The third context saw b only: its create, select, the stock pen, b's delete.
  EXPECT_EQ(RecordTypes(so), (std::vector<uint32_t>{0x02FA, 0x012D, 0x02FA, 0x012D, 0x01F0, 0x0000}));
}

// The text of a record is what was measured: UTF-16 in EMF, Windows-1252 in
// WMF, each with the advances GetTextExtentPointA adds up.
TEST(GdiRecords, TextRecordsCarryTheCharactersAndTheirAdvances) {
  HDC ref = CreateCompatibleDC(nullptr);
  HFONT roman = Font(-300), symbol = Font(-300, "Symbol", 400, false, SYMBOL_CHARSET);
  ASSERT_NE(roman, nullptr);
  ASSERT_NE(symbol, nullptr);
  auto advance = [&](HFONT font, const char *bytes, int count) {
    SelectObject(ref, font);
    SIZE size;
    GetTextExtentPointA(ref, bytes, count, &size);
    return size.cx;
  };
  // e acute, x, Greek alpha, a CJK character, U+1D400.
  const char text[] = "\xC3\xA9x\xCE\xB1\xE4\xB8\xAD\xF0\x9D\x90\x80";
  const std::vector<uint32_t> emfUnits = {0xE9, 'x', 0x3B1, 0x4E2D, 0xD835, 0xDC00};
  const std::vector<int32_t> emfDx = {advance(roman, "\xC3\xA9", 2), advance(roman, "x", 1),
                                      advance(roman, "\xCE\xB1", 2), advance(roman, "\xE4\xB8\xAD", 3),
                                      advance(roman, "\xF0\x9D\x90\x80", 4), 0};
  const char symbols[] = "a\xE5=";
  HDC e = gdi_test::NewEmf();
  HDC w = CreateMetaFileA(nullptr);
  for (HDC dc : {e, w}) {
    SelectObject(dc, roman);
    TextOutA(dc, 7, 11, text, sizeof text - 1);
    SelectObject(dc, symbol);
    TextOutA(dc, -5, 13, symbols, 3);
    EXPECT_EQ(TextOutA(dc, 0, 0, "", 0), 1) << "an empty text writes nothing";
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
  }
  std::vector<uint8_t> emf = gdi_test::EmfBits(CloseEnhMetaFile(e));
  std::vector<uint8_t> wmf = gdi_test::WmfBits(CloseMetaFile(w));
  Summary se, sw;
  ASSERT_EQ(metafile_check::CheckMetafile(emf, &se), "");
  ASSERT_EQ(metafile_check::CheckMetafile(wmf, &sw), "");
  std::vector<size_t> emfTexts, wmfTexts;
  for (const auto &r : se.records)
    if (r.type == 84) emfTexts.push_back(r.offset);
  for (const auto &r : sw.records)
    if (r.type == 0x0A32) wmfTexts.push_back(r.offset);
  ASSERT_EQ(emfTexts.size(), 2u);
  ASSERT_EQ(wmfTexts.size(), 2u);
  // EMF roman text.
  size_t r = emfTexts[0];
  EXPECT_EQ(Get32(emf, r + 36), 7u);
  EXPECT_EQ(Get32(emf, r + 40), 11u);
  ASSERT_EQ(Get32(emf, r + 44), emfUnits.size());
  uint32_t offString = Get32(emf, r + 48), offDx = Get32(emf, r + 72);
  EXPECT_EQ(offString, 76u);
  EXPECT_EQ(Get32(emf, r + 24), 1u) << "GM_COMPATIBLE";
  EXPECT_EQ(Get32(emf, r + 52), 0u) << "no options: neither opaque nor clipped";
  for (size_t i = 0; i < emfUnits.size(); i++) {
    EXPECT_EQ(Get16(emf, r + offString + 2 * i), emfUnits[i]) << i;
    EXPECT_EQ(static_cast<int32_t>(Get32(emf, r + offDx + 4 * i)), emfDx[i]) << i;
  }
  // EMF Symbol text: U+F000 + byte.
  r = emfTexts[1];
  EXPECT_EQ(static_cast<int32_t>(Get32(emf, r + 36)), -5);
  ASSERT_EQ(Get32(emf, r + 44), 3u);
  offDx = Get32(emf, r + 72);
  for (int i = 0; i < 3; i++) {
    uint8_t byte = static_cast<uint8_t>(symbols[i]);
    EXPECT_EQ(Get16(emf, r + 76 + 2 * i), 0xF000u + byte);
    EXPECT_EQ(static_cast<int32_t>(Get32(emf, r + offDx + 4 * i)), advance(symbol, symbols + i, 1));
  }
  // WMF roman text: (y, x), Windows-1252 with "?" where it has no character.
  r = wmfTexts[0];
  EXPECT_EQ(Get16(wmf, r + 6), 11u);
  EXPECT_EQ(Get16(wmf, r + 8), 7u);
  ASSERT_EQ(Get16(wmf, r + 10), 5u);
  EXPECT_EQ(Get16(wmf, r + 12), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&wmf[r + 14]), 5), "\xE9x???");
  for (int i = 0; i < 5; i++) EXPECT_EQ(static_cast<int16_t>(Get16(wmf, r + 20 + 2 * i)), emfDx[i]) << i;
  // WMF Symbol text: its bytes.
  r = wmfTexts[1];
  ASSERT_EQ(Get16(wmf, r + 10), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&wmf[r + 14]), 3), symbols);
  EXPECT_EQ(static_cast<int16_t>(Get16(wmf, r + 8)), -5);
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(static_cast<int16_t>(Get16(wmf, r + 18 + 2 * i)), advance(symbol, symbols + i, 1)) << i;
  SelectObject(ref, GetStockObject(SYSTEM_FONT));
  DeleteDC(ref);
  DeleteObject(roman);
  DeleteObject(symbol);
}

// A WMF value outside int16 marks the context and is clamped, never
// wrapped into another coordinate; EMF holds it (a polyline then takes the
// 32-bit record).
TEST(GdiRecords, ValuesBeyondInt16MarkAWmfContext) {
  struct Case {
    const char *what;
    void (*draw)(HDC dc);
  } cases[] = {
      {"line end", [](HDC dc) { LineTo(dc, 40000, 5); }},
      {"move", [](HDC dc) { MoveToEx(dc, 5, -40000, nullptr); }},
      {"window extent", [](HDC dc) { SetWindowExtEx(dc, 32768, 10, nullptr); }},
      {"text position", [](HDC dc) { TextOutA(dc, 0, 70000, "x", 1); }},
      {"polyline point",
       [](HDC dc) {
         POINT points[2] = {{0, 0}, {1, 32768}};
         Polyline(dc, points, 2);
       }},
      {"font height",
       [](HDC dc) {
         HFONT big = Font(-33000);
         SelectObject(dc, big);
         SelectObject(dc, GetStockObject(SYSTEM_FONT));
         DeleteObject(big);
       }},
      {"advance",
       [](HDC dc) {
         HFONT big = Font(-32000);
         SelectObject(dc, big);
         TextOutA(dc, 0, 0, "W", 1);  // 0.944 em is within int16, two Ws are not one advance
         SelectObject(dc, GetStockObject(SYSTEM_FONT));
         DeleteObject(big);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    HDC w = CreateMetaFileA(nullptr), e = gdi_test::NewEmf();
    c.draw(w);
    c.draw(e);
    bool fits = std::string(c.what) == "advance";
    EXPECT_EQ(ContextOverflowed(w), !fits);
    EXPECT_FALSE(ContextOverflowed(e));
    std::vector<uint8_t> wmf = gdi_test::WmfBits(CloseMetaFile(w));
    std::vector<uint8_t> emf = gdi_test::EmfBits(CloseEnhMetaFile(e));
    Summary sw, se;
    EXPECT_EQ(metafile_check::CheckMetafile(wmf, &sw), "");
    EXPECT_EQ(metafile_check::CheckMetafile(emf, &se), "");
    // No 16-bit value of the WMF wrapped: every value is clamped.
    for (const auto &r : sw.records) {
      if (r.type == 0x0213) {
        EXPECT_EQ(Get16(wmf, r.offset + 8), 32767u);
      }
      if (r.type == 0x0214) {
        EXPECT_EQ(static_cast<int16_t>(Get16(wmf, r.offset + 6)), -32768);
      }
      if (r.type == 0x020C) {
        EXPECT_EQ(Get16(wmf, r.offset + 8), 32767u);
      }
      if (r.type == 0x0A32) {
        EXPECT_EQ(Get16(wmf, r.offset + 6), fits ? 0u : 32767u);
      }
      if (r.type == 0x0325) {
        EXPECT_EQ(Get16(wmf, r.offset + 14), 32767u);
      }
    }
    for (const auto &r : se.records) {
      if (r.type == 4) {
        EXPECT_EQ(Get32(emf, r.offset + 40), 32768u);
      }
      EXPECT_NE(r.type, 87u) << "a point beyond int16 takes the 32-bit polyline";
    }
  }
}

// A polyline is written in 16 bits exactly when every coordinate of every
// point fits int16, whichever coordinate it is.
TEST(GdiRecords, EmfPolylineIsSixteenBitExactlyWhenEveryPointFits) {
  struct Case {
    POINT far;
    uint32_t type;
  } cases[] = {{{32767, -32768}, 87}, {{-32768, 32767}, 87}, {{32768, 0}, 4},
               {{-32769, 0}, 4},      {{0, 32768}, 4},       {{0, -32769}, 4}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.far.x) + ", " + std::to_string(c.far.y));
    HDC e = gdi_test::NewEmf();
    POINT points[3] = {{1, 2}, c.far, {3, 4}};
    ASSERT_EQ(Polyline(e, points, 3), 1);
    std::vector<uint8_t> bits = gdi_test::EmfBits(CloseEnhMetaFile(e));
    Summary s;
    ASSERT_EQ(metafile_check::CheckMetafile(bits, &s), "");
    ASSERT_EQ(s.records.size(), 3u);
    EXPECT_EQ(s.records[1].type, c.type);
    size_t at = s.records[1].offset + 28;
    if (c.type == 87) {
      EXPECT_EQ(static_cast<int16_t>(Get16(bits, at + 4)), c.far.x);
      EXPECT_EQ(static_cast<int16_t>(Get16(bits, at + 6)), c.far.y);
    } else {
      EXPECT_EQ(static_cast<int32_t>(Get32(bits, at + 8)), c.far.x);
      EXPECT_EQ(static_cast<int32_t>(Get32(bits, at + 12)), c.far.y);
    }
  }
}

// Text and face names outside ASCII: Windows-1252 in WMF (its bytes 80..9F
// included), UTF-16 in EMF; more points than a WMF polyline can count.
TEST(GdiRecords, Cp1252BytesFaceNamesAndLongPolylines) {
  gdi::LOGFONTA log = gdi_test::Logfont(-20, "Caf\xC3\xA9 \xE2\x82\xAC");
  HFONT font = CreateFontIndirectA(&log);
  ASSERT_NE(font, nullptr);
  HDC w = CreateMetaFileA(nullptr), e = gdi_test::NewEmf();
  std::vector<POINT> many(32768);
  for (size_t i = 0; i < many.size(); i++) many[i] = {static_cast<int32_t>(i % 100), static_cast<int32_t>(i % 7)};
  for (HDC dc : {w, e}) {
    SelectObject(dc, font);
    TextOutA(dc, 0, 0, "\xE2\x82\xAC\xE2\x80\x94\xC5\xB8\xC2\xA0", 10);  // euro, em dash, Y diaeresis, no-break space
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    EXPECT_EQ(Polyline(dc, many.data(), static_cast<int>(many.size())), 1);
  }
  EXPECT_TRUE(ContextOverflowed(w)) << "a WMF polyline counts its points in 16 bits";
  EXPECT_FALSE(ContextOverflowed(e));
  std::vector<uint8_t> wmf = gdi_test::WmfBits(CloseMetaFile(w));
  std::vector<uint8_t> emf = gdi_test::EmfBits(CloseEnhMetaFile(e));
  Summary sw, se;
  ASSERT_EQ(metafile_check::CheckMetafile(wmf, &sw), "");
  ASSERT_EQ(metafile_check::CheckMetafile(emf, &se), "");
  for (const auto &r : sw.records) {
    EXPECT_NE(r.type, 0x0325u) << "no polyline with a wrapped count";
    if (r.type == 0x0A32) {
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(&wmf[r.offset + 14]), 4), "\x80\x97\x9F\xA0");
    }
    if (r.type == 0x02FB && wmf[r.offset + 24] == 'C') {
      // The face name in Windows-1252, as the text.
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(&wmf[r.offset + 24])), "Caf\xE9 \x80");
    }
  }
  bool sawPolyline = false;
  for (const auto &r : se.records) {
    if (r.type == 82) {
      const std::vector<uint16_t> face = {'C', 'a', 'f', 0xE9, ' ', 0x20AC, 0};
      for (size_t i = 0; i < face.size(); i++) EXPECT_EQ(Get16(emf, r.offset + 40 + 2 * i), face[i]) << i;
    }
    if (r.type == 84) {
      const std::vector<uint16_t> units = {0x20AC, 0x2014, 0x178, 0xA0};
      ASSERT_EQ(Get32(emf, r.offset + 44), units.size());
      for (size_t i = 0; i < units.size(); i++) EXPECT_EQ(Get16(emf, r.offset + 76 + 2 * i), units[i]) << i;
    }
    if (r.type == 87) {
      sawPolyline = true;
      EXPECT_EQ(Get32(emf, r.offset + 24), 32768u);
    }
  }
  EXPECT_TRUE(sawPolyline);
  DeleteObject(font);
  // A face name that is no UTF-8 reads as Windows-1252.
  gdi::LOGFONTA legacy = gdi_test::Logfont(-20, "Caf\xE9");
  HFONT legacyFont = CreateFontIndirectA(&legacy);
  HDC e2 = gdi_test::NewEmf();
  SelectObject(e2, legacyFont);
  SelectObject(e2, GetStockObject(SYSTEM_FONT));
  std::vector<uint8_t> bits = gdi_test::EmfBits(CloseEnhMetaFile(e2));
  Summary s;
  ASSERT_EQ(metafile_check::CheckMetafile(bits, &s), "");
  ASSERT_EQ(s.records[1].type, 82u);
  const std::vector<uint16_t> face = {'C', 'a', 'f', 0xE9, 0};
  for (size_t i = 0; i < face.size(); i++) EXPECT_EQ(Get16(bits, s.records[1].offset + 40 + 2 * i), face[i]) << i;
  DeleteObject(legacyFont);
}

// A context deleted before it is closed takes its records along; closing
// with the other kind's call is refused.
TEST(GdiRecords, ClosingTakesTheRightCallOnce) {
  HDC w = CreateMetaFileA(nullptr), e = gdi_test::NewEmf();
  EXPECT_EQ(CloseEnhMetaFile(w), nullptr);
  EXPECT_EQ(CloseMetaFile(e), nullptr);
  HMETAFILE wm = CloseMetaFile(w);
  HENHMETAFILE em = CloseEnhMetaFile(e);
  ASSERT_NE(wm, nullptr);
  ASSERT_NE(em, nullptr);
  EXPECT_EQ(CloseMetaFile(w), nullptr) << "a closed context is gone";
  std::vector<uint8_t> empty = gdi_test::WmfBits(wm);
  EXPECT_EQ(empty.size(), 18u + 6u) << "header and EOF";
  EXPECT_EQ(metafile_check::CheckMetafile(empty), "");
  std::vector<uint8_t> emptyEmf = gdi_test::EmfBits(em);
  EXPECT_EQ(metafile_check::CheckMetafile(emptyEmf), "");
  EXPECT_EQ(Get16(emptyEmf, 56), 1u) << "the handle table holds index 0 only";
  HDC discarded = CreateMetaFileA(nullptr);
  EXPECT_EQ(DeleteDC(discarded), 1);
  EXPECT_EQ(CloseMetaFile(discarded), nullptr);
  // No description: none in the header.
  RECT frame{0, 0, 10, 10};
  std::vector<uint8_t> bare = gdi_test::EmfBits(CloseEnhMetaFile(CreateEnhMetaFileA(nullptr, nullptr, &frame, nullptr)));
  EXPECT_EQ(metafile_check::CheckMetafile(bare), "");
  EXPECT_EQ(Get32(bare, 4), 108u);
  EXPECT_EQ(Get32(bare, 60), 0u);
}

// The structural reader itself finds the faults it is there for.
TEST(GdiRecords, TheCheckerRefusesDamagedBits) {
  HDC e = gdi_test::NewEmf();
  HPEN pen = CreatePen(PS_SOLID, 1, 0);
  SelectObject(e, pen);
  LineTo(e, 5, 5);
  SelectObject(e, GetStockObject(BLACK_PEN));
  std::vector<uint8_t> emf = gdi_test::EmfBits(CloseEnhMetaFile(e));
  HDC w = CreateMetaFileA(nullptr);
  SelectObject(w, pen);
  LineTo(w, 5, 5);
  SelectObject(w, GetStockObject(BLACK_PEN));
  std::vector<uint8_t> wmf = gdi_test::WmfBits(CloseMetaFile(w));
  DeleteObject(pen);
  ASSERT_EQ(metafile_check::CheckMetafile(emf), "");
  ASSERT_EQ(metafile_check::CheckMetafile(wmf), "");
  struct Damage {
    const char *what;
    bool enhanced;
    size_t at;
    uint8_t value;
  } damages[] = {
      {"nBytes", true, 48, 0x01}, {"nRecords", true, 52, 0x01}, {"nHandles", true, 56, 0x01},
      {"record size", true, 180 + 4, 0x0D}, {"EOF type", true, 0, 0}, {"mtSize", false, 6, 0x01},
      {"mtMaxRecord", false, 12, 0x09}, {"mtNoObjects", false, 10, 0x00}, {"version", false, 4, 0x01},
  };
  for (const Damage &d : damages) {
    std::vector<uint8_t> bits = d.enhanced ? emf : wmf;
    size_t at = d.at;
    if (std::string(d.what) == "EOF type") at = bits.size() - 20;
    bits[at] = d.value;
    EXPECT_NE(metafile_check::CheckMetafile(bits), "") << d.what;
  }
  std::vector<uint8_t> cut = wmf;
  cut.resize(cut.size() - 6);
  EXPECT_NE(metafile_check::CheckMetafile(cut), "");
  // The placeable header's checksum.
  std::vector<uint8_t> placeable = {0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0, 0, 0, 100, 0, 50, 0, 0xA0, 0x05, 0, 0, 0, 0};
  uint16_t sum = 0;
  for (int i = 0; i < 10; i++) sum ^= Get16(placeable, 2 * i);
  placeable.push_back(static_cast<uint8_t>(sum));
  placeable.push_back(static_cast<uint8_t>(sum >> 8));
  placeable.insert(placeable.end(), wmf.begin(), wmf.end());
  Summary s;
  EXPECT_EQ(metafile_check::CheckMetafile(placeable, &s), "");
  EXPECT_TRUE(s.placeable);
  EXPECT_EQ(s.placeableBox[2], 100);
  placeable[20] ^= 1;
  EXPECT_NE(metafile_check::CheckMetafile(placeable), "");
}

}  // namespace
