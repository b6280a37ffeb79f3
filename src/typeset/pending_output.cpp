// Stand-ins for the output devices and font services while they are being
// written: each owner deletes its block when its own definitions land.
#include "platform/gdi.h"
#include "typeset/typeset.h"

// --- afm.cpp
KOVRA_API void AFMSetSearchPath(const char *) {}
std::string AFMSearchDirectory() { return std::string(); }
AfmFontMetrics *AFMLoadFont(const char *) { return nullptr; }
int AFMReadFile(FILE *, AfmFontMetrics **out) {
  if (out) *out = nullptr;
  return kAfmNoStorage;
}
void AFMFreeFont(AfmFontMetrics *) {}
const AfmFontMetrics *AFMProcessFace(int) { return nullptr; }
// --- end afm.cpp

// --- symbol_glyphs.cpp
const MetafileGlyphRow MetafileGlyphTable[119] = {};
int StretchPieceIndex(int32_t) { return 9; }
const StretchPieceRow *StretchPieceAt(int) { return nullptr; }
int32_t StretchPieceHeight(FmtInfo *, int32_t, int) { return 0; }
uint8_t StretchSingleGlyph(int32_t) { return '?'; }
// --- end symbol_glyphs.cpp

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
