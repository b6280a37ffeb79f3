// Stand-ins for the output devices and font services while they are being
// written: each owner deletes its block when its own definitions land.
#include "platform/gdi.h"
#include "typeset/typeset.h"

// --- latex_device.cpp
const XPPDevice XPPLaTeXDevice = {3, 0, 2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr};
KOVRA_API int xppLaTeX(DAG, XPPArgs *, int, XPPWriteChar, void *) { return kXppNoFonts; }
// --- end latex_device.cpp
