// The drawing layer of the metafile device: the part of a Windows-style
// graphics interface it draws through, written for this system. Device
// contexts measure text with the AFM metrics of the faces the typesetter
// ships (no font library), and recording contexts write MS-WMF and MS-EMF
// records as little-endian bytes. Every object is a typed handle in one
// registry, checked on each call; nothing here is exported from the library.
#pragma once

#include <cstdint>

namespace gdi {

typedef int32_t BOOL;
typedef uint32_t COLORREF;

struct HDC__;
struct HFONT__;
struct HPEN__;
struct HMETAFILE__;
struct HENHMETAFILE__;
typedef HDC__ *HDC;
typedef HFONT__ *HFONT;
typedef HPEN__ *HPEN;
typedef HMETAFILE__ *HMETAFILE;
typedef HENHMETAFILE__ *HENHMETAFILE;
typedef void *HGDIOBJ;

struct POINT {
  int32_t x, y;
};
struct SIZE {
  int32_t cx, cy;
};
struct RECT {
  int32_t left, top, right, bottom;
};

struct LOGFONTA {
  int32_t lfHeight;
  int32_t lfWidth;
  int32_t lfEscapement;
  int32_t lfOrientation;
  int32_t lfWeight;
  uint8_t lfItalic;
  uint8_t lfUnderline;
  uint8_t lfStrikeOut;
  uint8_t lfCharSet;
  uint8_t lfOutPrecision;
  uint8_t lfClipPrecision;
  uint8_t lfQuality;
  uint8_t lfPitchAndFamily;
  char lfFaceName[32];
};

struct TEXTMETRICA {
  int32_t tmHeight;
  int32_t tmAscent;
  int32_t tmDescent;
  int32_t tmInternalLeading;
  int32_t tmExternalLeading;
  int32_t tmAveCharWidth;
  int32_t tmMaxCharWidth;
  int32_t tmWeight;
  int32_t tmOverhang;
  int32_t tmDigitizedAspectX;
  int32_t tmDigitizedAspectY;
  uint8_t tmFirstChar, tmLastChar, tmDefaultChar, tmBreakChar;
  uint8_t tmItalic, tmUnderlined, tmStruckOut, tmPitchAndFamily, tmCharSet;
};

constexpr int TECHNOLOGY = 2, HORZSIZE = 4, VERTSIZE = 6, HORZRES = 8, VERTRES = 10, LOGPIXELSX = 88,
              LOGPIXELSY = 90;
constexpr int DT_RASDISPLAY = 1, DT_METAFILE = 5;
// The failure answers of SetTextColor and SetTextAlign.
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
constexpr uint32_t GDI_ERROR = 0xFFFFFFFF;
constexpr int MM_TEXT = 1, MM_LOMETRIC = 2, MM_HIMETRIC = 3, MM_LOENGLISH = 4, MM_HIENGLISH = 5, MM_TWIPS = 6,
              MM_ISOTROPIC = 7, MM_ANISOTROPIC = 8;
constexpr uint32_t TA_BASELINE = 24;
constexpr int TRANSPARENT = 1, OPAQUE = 2;
constexpr int PS_SOLID = 0, PS_INSIDEFRAME = 6;
constexpr int WHITE_PEN = 6, BLACK_PEN = 7, SYSTEM_FONT = 13;
constexpr uint8_t ANSI_CHARSET = 0, SYMBOL_CHARSET = 2;
constexpr uint8_t OUT_TT_PRECIS = 4, OUT_TT_ONLY_PRECIS = 7;

// Contexts. A compatible context (of a null context: the screen) only
// measures: 96 pixels per inch on a 1920 x 1080 pixel, 508 x 286 mm device.
HDC CreateCompatibleDC(HDC reference);
BOOL DeleteDC(HDC dc);
int GetDeviceCaps(HDC dc, int index);
int GetMapMode(HDC dc);
// Keeps modes 1-8 and answers the previous one; any other mode: 0.
int SetMapMode(HDC dc, int mode);

// Objects. SelectObject answers the object it replaced (null on a refusal).
// A font is measured with the typesetter's faces: Symbol for SYMBOL_CHARSET
// or the face "Symbol", else roman (italic, or bold at weight 600 and more),
// one em = |lfHeight| logical units (0: 16); lfWidth, escapement and
// orientation are not applied. Null when the face's font file is missing.
// DeleteObject refuses an object still selected into a context (0) and
// answers 1 for a stock object, which stays.
HFONT CreateFontIndirectA(const LOGFONTA *font);
HPEN CreatePen(int style, int width, COLORREF colour);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);
HGDIOBJ GetStockObject(int which);

// Text, in the logical units of the context's mapping mode. Text in a
// Symbol font is read byte by byte in the Symbol code page; any other text
// as UTF-8 (a byte that is no part of a well-formed sequence as its
// Windows-1252 character), each character's advance on its first byte.
BOOL GetTextMetricsA(HDC dc, TEXTMETRICA *metrics);
BOOL GetTextExtentPointA(HDC dc, const char *text, int count, SIZE *size);
BOOL TextOutA(HDC dc, int x, int y, const char *text, int count);
COLORREF SetTextColor(HDC dc, COLORREF colour);
uint32_t SetTextAlign(HDC dc, uint32_t align);
int SetBkMode(HDC dc, int mode);

// Lines.
BOOL MoveToEx(HDC dc, int x, int y, POINT *previous);
BOOL LineTo(HDC dc, int x, int y);
BOOL Polyline(HDC dc, const POINT *points, int count);

// Window and viewport of a recording context.
BOOL SetWindowOrgEx(HDC dc, int x, int y, POINT *previous);
BOOL SetWindowExtEx(HDC dc, int x, int y, SIZE *previous);
BOOL SetViewportOrgEx(HDC dc, int x, int y, POINT *previous);
BOOL SetViewportExtEx(HDC dc, int x, int y, SIZE *previous);

// Recording contexts, in memory only (a file name is refused: the device
// writes the bits itself). The bits calls answer the size when buffer is
// null, and 0 for a handle of another kind or a buffer too small.
HDC CreateMetaFileA(const char *fileName);
HMETAFILE CloseMetaFile(HDC dc);
uint32_t GetMetaFileBitsEx(HMETAFILE metafile, uint32_t size, void *buffer);
BOOL DeleteMetaFile(HMETAFILE metafile);
// frame (required) in hundredths of a millimetre; description: two NUL-ended texts and
// a final NUL, as the EMF header stores it.
HDC CreateEnhMetaFileA(HDC reference, const char *fileName, const RECT *frame, const char *description);
HENHMETAFILE CloseEnhMetaFile(HDC dc);
uint32_t GetEnhMetaFileBits(HENHMETAFILE metafile, uint32_t size, uint8_t *buffer);
BOOL DeleteEnhMetaFile(HENHMETAFILE metafile);

// True when a recording context met a value its records cannot hold (a WMF
// coordinate, size or advance outside int16, which is clamped, never wrapped;
// a WMF polyline or text of more than 32767 items, which is not written): its
// bits are then not a faithful picture.
bool ContextOverflowed(HDC dc);

}  // namespace gdi
