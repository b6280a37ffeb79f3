// Stand-ins for the output devices and font services while they are being
// written: each owner deletes its block when its own definitions land.
#include "platform/gdi.h"
#include "typeset/typeset.h"

// --- metafile_device.cpp
const XPPDevice XPPMetafileDevice = {4, 0, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr};
KOVRA_API int xppMetafile(DAG, XPPArgs *, MetafileOptions *, XPPWriteMetaFile, void *) { return kXppNoFonts; }
KOVRA_API void xppMetafileFini() {}
// --- end metafile_device.cpp
