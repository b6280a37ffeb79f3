// Stand-ins for the output devices and font services while they are being
// written: each owner deletes its block when its own definitions land.
#include "platform/gdi.h"
#include "typeset/typeset.h"

// --- latex_device.cpp
const XPPDevice XPPLaTeXDevice = {3, 0, 2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr};
KOVRA_API int xppLaTeX(DAG, XPPArgs *, int, XPPWriteChar, void *) { return kXppNoFonts; }
// --- end latex_device.cpp

// --- metafile_device.cpp
const XPPDevice XPPMetafileDevice = {4, 0, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr};
KOVRA_API int xppMetafile(DAG, XPPArgs *, MetafileOptions *, XPPWriteMetaFile, void *) { return kXppNoFonts; }
KOVRA_API void xppMetafileFini() {}
// --- end metafile_device.cpp

// --- the drawing layer (src/platform/gdi_*.cpp)
KOVRA_API uint32_t KovraMetaFileGetBits(void *, uint32_t, void *) { return 0; }
KOVRA_API int KovraMetaFileDelete(void *) { return 0; }
namespace gdi {
HDC CreateCompatibleDC(HDC) { return nullptr; }
BOOL DeleteDC(HDC) { return 0; }
int GetDeviceCaps(HDC, int) { return 0; }
int GetMapMode(HDC) { return 0; }
int SetMapMode(HDC, int) { return 0; }
HFONT CreateFontIndirectA(const LOGFONTA *) { return nullptr; }
HPEN CreatePen(int, int, COLORREF) { return nullptr; }
HGDIOBJ SelectObject(HDC, HGDIOBJ) { return nullptr; }
BOOL DeleteObject(HGDIOBJ) { return 0; }
HGDIOBJ GetStockObject(int) { return nullptr; }
BOOL GetTextMetricsA(HDC, TEXTMETRICA *) { return 0; }
BOOL GetTextExtentPointA(HDC, const char *, int, SIZE *) { return 0; }
BOOL TextOutA(HDC, int, int, const char *, int) { return 0; }
COLORREF SetTextColor(HDC, COLORREF) { return 0; }
uint32_t SetTextAlign(HDC, uint32_t) { return 0; }
int SetBkMode(HDC, int) { return 0; }
BOOL MoveToEx(HDC, int, int, POINT *) { return 0; }
BOOL LineTo(HDC, int, int) { return 0; }
BOOL Polyline(HDC, const POINT *, int) { return 0; }
BOOL SetWindowOrgEx(HDC, int, int, POINT *) { return 0; }
BOOL SetWindowExtEx(HDC, int, int, SIZE *) { return 0; }
BOOL SetViewportOrgEx(HDC, int, int, POINT *) { return 0; }
BOOL SetViewportExtEx(HDC, int, int, SIZE *) { return 0; }
HDC CreateMetaFileA(const char *) { return nullptr; }
HMETAFILE CloseMetaFile(HDC) { return nullptr; }
uint32_t GetMetaFileBitsEx(HMETAFILE, uint32_t, void *) { return 0; }
BOOL DeleteMetaFile(HMETAFILE) { return 0; }
HDC CreateEnhMetaFileA(HDC, const char *, const RECT *, const char *) { return nullptr; }
HENHMETAFILE CloseEnhMetaFile(HDC) { return nullptr; }
uint32_t GetEnhMetaFileBits(HENHMETAFILE, uint32_t, uint8_t *) { return 0; }
BOOL DeleteEnhMetaFile(HENHMETAFILE) { return 0; }
bool ContextOverflowed(HDC) { return false; }
}  // namespace gdi
// --- end the drawing layer
