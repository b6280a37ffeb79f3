// The metafile device's set-up for one layout, shared by xppMetafile and the
// device's tests: a measuring context in a mapping mode and the device state
// filled from the caller's arguments, so that the measuring operations can be
// asked of a format record without drawing a page.
#pragma once

#include <cstdint>

#include "typeset/typeset.h"

// Makes the reference context (in mapMode; 0 is the default mode), releases
// what an earlier call left, fills the device state from args (null: the
// default face and size) and points fi's deviceState at it. 0, or 3 when no
// context can be made.
int MetafileOpenDevice(FmtInfo *fi, const XPPArgs *args, int32_t mapMode, uint32_t textColour);
// Restores the reference context's mode and deletes it; the fonts stay until
// the next call or xppMetafileFini. Safe after a failed open.
void MetafileCloseDevice(FmtInfo *fi);
// The reference context's mapping mode and the device's logical units per
// point while the device is open.
int32_t MetafileMapMode();
double MetafileScale();
// The font the device keeps for a class (0..3; 4 the large Symbol font) at a
// level, null when the level is not built: what a second call must delete.
void *MetafileLevelFont(int level, int fontClass);
