// The drawing layer's handles and contexts: every call checks the kind of
// the handle it is given, mapping modes, stock objects, selection answering
// the object replaced, and deletion.
#include <gtest/gtest.h>

#include "gdi_test_support.h"
#include "typeset/typeset.h"

using namespace gdi;
using gdi_test::Font;

namespace {

TEST(GdiHandles, EveryCallRefusesAHandleOfAnotherKind) {
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT font = Font(-16);
  HPEN pen = CreatePen(PS_SOLID, 1, 0);
  HDC recording = CreateMetaFileA(nullptr);
  ASSERT_NE(dc, nullptr);
  ASSERT_NE(font, nullptr);
  ASSERT_NE(pen, nullptr);
  HMETAFILE metafile = CloseMetaFile(recording);
  ASSERT_NE(metafile, nullptr);
  HDC fontAsDC = reinterpret_cast<HDC>(font);
  HDC metafileAsDC = reinterpret_cast<HDC>(metafile);
  int junkValue = 0;
  HDC junk = reinterpret_cast<HDC>(&junkValue);
  for (HDC bad : {fontAsDC, metafileAsDC, junk, static_cast<HDC>(nullptr)}) {
    SCOPED_TRACE(reinterpret_cast<uintptr_t>(bad));
    EXPECT_EQ(GetMapMode(bad), 0);
    EXPECT_EQ(SetMapMode(bad, MM_TWIPS), 0);
    EXPECT_EQ(GetDeviceCaps(bad, LOGPIXELSY), 0);
    EXPECT_EQ(SelectObject(bad, font), nullptr);
    TEXTMETRICA tm;
    EXPECT_EQ(GetTextMetricsA(bad, &tm), 0);
    SIZE size;
    EXPECT_EQ(GetTextExtentPointA(bad, "x", 1, &size), 0);
    EXPECT_EQ(TextOutA(bad, 0, 0, "x", 1), 0);
    EXPECT_EQ(SetTextColor(bad, 0), CLR_INVALID);
    EXPECT_EQ(SetTextAlign(bad, TA_BASELINE), GDI_ERROR);
    EXPECT_EQ(SetBkMode(bad, TRANSPARENT), 0);
    EXPECT_EQ(MoveToEx(bad, 0, 0, nullptr), 0);
    EXPECT_EQ(LineTo(bad, 1, 1), 0);
    POINT points[2] = {{0, 0}, {1, 1}};
    EXPECT_EQ(Polyline(bad, points, 2), 0);
    EXPECT_EQ(SetWindowOrgEx(bad, 0, 0, nullptr), 0);
    EXPECT_EQ(SetWindowExtEx(bad, 1, 1, nullptr), 0);
    EXPECT_EQ(SetViewportOrgEx(bad, 0, 0, nullptr), 0);
    EXPECT_EQ(SetViewportExtEx(bad, 1, 1, nullptr), 0);
    EXPECT_EQ(CloseMetaFile(bad), nullptr);
    EXPECT_EQ(CloseEnhMetaFile(bad), nullptr);
    EXPECT_EQ(DeleteDC(bad), 0);
    EXPECT_FALSE(ContextOverflowed(bad));
    EXPECT_EQ(CreateCompatibleDC(bad == nullptr ? junk : bad), nullptr);
  }
  // Objects: a context or a metafile is no font or pen.
  EXPECT_EQ(SelectObject(dc, dc), nullptr);
  EXPECT_EQ(SelectObject(dc, metafile), nullptr);
  EXPECT_EQ(DeleteObject(dc), 0);
  EXPECT_EQ(DeleteObject(metafile), 0);
  EXPECT_EQ(DeleteObject(&junkValue), 0);
  // Metafiles: a WMF is no EMF, a font no metafile.
  EXPECT_EQ(GetEnhMetaFileBits(reinterpret_cast<HENHMETAFILE>(metafile), 0, nullptr), 0u);
  EXPECT_EQ(DeleteEnhMetaFile(reinterpret_cast<HENHMETAFILE>(metafile)), 0);
  EXPECT_EQ(GetMetaFileBitsEx(reinterpret_cast<HMETAFILE>(font), 0, nullptr), 0u);
  EXPECT_EQ(DeleteMetaFile(reinterpret_cast<HMETAFILE>(dc)), 0);
  EXPECT_EQ(KovraMetaFileGetBits(font, 0, nullptr), 0u);
  EXPECT_EQ(KovraMetaFileDelete(dc), 0);
  // The handles refused above are all still good.
  EXPECT_GT(GetMetaFileBitsEx(metafile, 0, nullptr), 0u);
  EXPECT_EQ(DeleteMetaFile(metafile), 1);
  EXPECT_EQ(DeleteMetaFile(metafile), 0) << "a deleted handle is not found again";
  EXPECT_EQ(DeleteObject(font), 1);
  EXPECT_EQ(DeleteObject(pen), 1);
  EXPECT_EQ(SelectObject(dc, font), nullptr) << "a deleted font is refused";
  EXPECT_EQ(DeleteDC(dc), 1);
  EXPECT_EQ(GetMapMode(dc), 0);
}

TEST(GdiHandles, ReferenceContextIsTheFixedDisplay) {
  HDC dc = CreateCompatibleDC(nullptr);
  struct {
    int index, value;
  } cases[] = {{LOGPIXELSY, 96}, {LOGPIXELSX, 96}, {HORZRES, 1920}, {VERTRES, 1080},
               {HORZSIZE, 508},  {VERTSIZE, 286},  {TECHNOLOGY, DT_RASDISPLAY}, {12345, 0}};
  for (auto c : cases) EXPECT_EQ(GetDeviceCaps(dc, c.index), c.value) << c.index;
  HDC compatible = CreateCompatibleDC(dc);
  EXPECT_NE(compatible, nullptr);
  HDC recording = CreateMetaFileA(nullptr);
  EXPECT_EQ(GetDeviceCaps(recording, TECHNOLOGY), DT_METAFILE);
  EXPECT_EQ(GetDeviceCaps(recording, LOGPIXELSY), 96);
  DeleteDC(recording);
  DeleteDC(compatible);
  DeleteDC(dc);
}

TEST(GdiHandles, SetMapModeKeepsOneToEightAndAnswersThePrevious) {
  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_EQ(GetMapMode(dc), MM_TEXT);
  int previous = MM_TEXT;
  for (int mode = MM_TEXT; mode <= MM_ANISOTROPIC; mode++) {
    EXPECT_EQ(SetMapMode(dc, mode), previous);
    EXPECT_EQ(GetMapMode(dc), mode);
    previous = mode;
  }
  for (int bad : {0, 9, -1, 100}) {
    EXPECT_EQ(SetMapMode(dc, bad), 0) << bad;
    EXPECT_EQ(GetMapMode(dc), MM_ANISOTROPIC) << "a refused mode leaves the mode";
  }
  DeleteDC(dc);
}

TEST(GdiHandles, StockObjectsAreStaticAndNeverDeleted) {
  HGDIOBJ white = GetStockObject(WHITE_PEN), black = GetStockObject(BLACK_PEN), system = GetStockObject(SYSTEM_FONT);
  ASSERT_NE(white, nullptr);
  ASSERT_NE(black, nullptr);
  ASSERT_NE(system, nullptr);
  EXPECT_NE(white, black);
  EXPECT_EQ(GetStockObject(WHITE_PEN), white);
  EXPECT_EQ(GetStockObject(12345), nullptr);
  EXPECT_EQ(DeleteObject(white), 1);
  EXPECT_EQ(GetStockObject(WHITE_PEN), white);
  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_EQ(SelectObject(dc, white), black) << "a new context has the black pen";
  EXPECT_EQ(SelectObject(dc, white), white);
  DeleteDC(dc);
}

TEST(GdiHandles, SelectObjectAnswersThePreviousOfTheSameKind) {
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT a = Font(-16), b = Font(-20);
  HPEN p = CreatePen(PS_SOLID, 3, 0x0000FF);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(SelectObject(dc, a), GetStockObject(SYSTEM_FONT));
  EXPECT_EQ(SelectObject(dc, p), GetStockObject(BLACK_PEN)) << "a pen replaces the pen, not the font";
  EXPECT_EQ(SelectObject(dc, b), a);
  EXPECT_EQ(SelectObject(dc, a), b);
  // A selected object is not deleted; once replaced it is.
  EXPECT_EQ(DeleteObject(a), 0);
  EXPECT_EQ(DeleteObject(p), 0);
  SelectObject(dc, GetStockObject(SYSTEM_FONT));
  SelectObject(dc, GetStockObject(BLACK_PEN));
  EXPECT_EQ(DeleteObject(a), 1);
  EXPECT_EQ(DeleteObject(p), 1);
  // Deleting the context lets its last selection go.
  SelectObject(dc, b);
  EXPECT_EQ(DeleteObject(b), 0);
  DeleteDC(dc);
  EXPECT_EQ(DeleteObject(b), 1);
}

TEST(GdiHandles, PensAndContextsRefuseWhatNoReaderCouldDraw) {
  EXPECT_EQ(CreatePen(PS_SOLID, -1, 0), nullptr);
  EXPECT_EQ(CreatePen(7, 1, 0), nullptr);
  EXPECT_EQ(CreatePen(-1, 1, 0), nullptr);
  HPEN pen = CreatePen(PS_INSIDEFRAME, 0, 0);
  EXPECT_NE(pen, nullptr);
  DeleteObject(pen);
  EXPECT_EQ(CreateFontIndirectA(nullptr), nullptr);
  EXPECT_EQ(CreateMetaFileA("page.wmf"), nullptr) << "recording is in memory only";
  RECT frame{0, 0, 100, 100};
  EXPECT_EQ(CreateEnhMetaFileA(nullptr, "page.emf", &frame, nullptr), nullptr);
  EXPECT_EQ(CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr), nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  SIZE previous{0, 0};
  EXPECT_EQ(SetWindowExtEx(dc, 0, 5, nullptr), 0);
  EXPECT_EQ(SetViewportExtEx(dc, 5, 0, nullptr), 0);
  EXPECT_EQ(SetWindowExtEx(dc, 30, 40, &previous), 1);
  EXPECT_EQ(previous.cx, 1);
  EXPECT_EQ(SetWindowExtEx(dc, 50, 60, &previous), 1);
  EXPECT_EQ(previous.cx, 30);
  EXPECT_EQ(previous.cy, 40);
  POINT org{9, 9};
  EXPECT_EQ(SetWindowOrgEx(dc, 3, 4, &org), 1);
  EXPECT_EQ(org.x, 0);
  EXPECT_EQ(SetViewportOrgEx(dc, 5, 6, &org), 1);
  EXPECT_EQ(org.y, 0);
  EXPECT_EQ(SetViewportOrgEx(dc, 7, 8, &org), 1);
  EXPECT_EQ(org.x, 5);
  EXPECT_EQ(SetViewportExtEx(dc, 7, 8, &previous), 1);
  EXPECT_EQ(previous.cx, 1);
  EXPECT_EQ(MoveToEx(dc, 11, 12, &org), 1);
  EXPECT_EQ(LineTo(dc, 13, 14), 1);
  EXPECT_EQ(MoveToEx(dc, 0, 0, &org), 1);
  EXPECT_EQ(org.x, 13) << "LineTo moves the current position";
  EXPECT_EQ(org.y, 14);
  SIZE extent;
  EXPECT_EQ(GetTextExtentPointA(dc, nullptr, 1, &extent), 0) << "no text for a count";
  EXPECT_EQ(GetTextExtentPointA(dc, "x", -1, &extent), 0);
  EXPECT_EQ(GetTextExtentPointA(dc, "x", 1, nullptr), 0);
  EXPECT_EQ(TextOutA(dc, 0, 0, nullptr, 1), 0);
  EXPECT_EQ(TextOutA(dc, 0, 0, "x", -1), 0);
  EXPECT_EQ(GetTextExtentPointA(dc, nullptr, 0, &extent), 1);
  POINT one[1] = {{0, 0}};
  EXPECT_EQ(Polyline(dc, one, 1), 0);
  EXPECT_EQ(Polyline(dc, nullptr, 2), 0);
  EXPECT_EQ(SetBkMode(dc, 3), 0);
  EXPECT_EQ(SetBkMode(dc, TRANSPARENT), OPAQUE);
  EXPECT_EQ(SetBkMode(dc, OPAQUE), TRANSPARENT);
  EXPECT_EQ(SetTextAlign(dc, TA_BASELINE), 0u);
  EXPECT_EQ(SetTextAlign(dc, 0), TA_BASELINE);
  EXPECT_EQ(SetTextColor(dc, 0x123456), 0u);
  EXPECT_EQ(SetTextColor(dc, 0), 0x123456u);
  DeleteDC(dc);
}

// The host's two calls go through the registry too, and answer from inside
// a writer callback (the thread holding the typesetting lock already).
TEST(GdiHandles, HostCallsReadAndDeleteEitherKindOfPage) {
  HDC wmf = CreateMetaFileA(nullptr);
  HMETAFILE w = CloseMetaFile(wmf);
  HDC emf = gdi_test::NewEmf();
  HENHMETAFILE e = CloseEnhMetaFile(emf);
  ASSERT_NE(w, nullptr);
  ASSERT_NE(e, nullptr);
  for (void *page : {static_cast<void *>(w), static_cast<void *>(e)}) {
    uint32_t size = KovraMetaFileGetBits(page, 0, nullptr);
    ASSERT_GT(size, 0u);
    std::vector<uint8_t> bits(size + 4, 0xEE);
    EXPECT_EQ(KovraMetaFileGetBits(page, size - 1, bits.data()), 0u) << "a buffer too small";
    EXPECT_EQ(bits[0], 0xEE) << "and nothing written into it";
    {
      TypesetLock outer;  // as inside xppMetafile's writer
      EXPECT_EQ(KovraMetaFileGetBits(page, size, bits.data()), size);
    }
    EXPECT_EQ(bits[size], 0xEE);
    EXPECT_EQ(metafile_check::CheckMetafile(std::vector<uint8_t>(bits.begin(), bits.begin() + size)), "");
    EXPECT_EQ(KovraMetaFileDelete(page), 1);
    EXPECT_EQ(KovraMetaFileDelete(page), 0);
    EXPECT_EQ(KovraMetaFileGetBits(page, 0, nullptr), 0u);
  }
}

}  // namespace
