// The character device's line output, apart from layout: the lines of a
// FmtInfo's LineTable drawn into the text grid and sent through the callbacks
// (what xppChar does after layout and line breaking; tests drive it with line
// tables of their own).
#pragma once

#include "typeset/typeset.h"

// 0, 3 when the grid cannot be had, 6 when a callback asked to stop. The
// caller holds the typesetting lock.
int DrawCharLines(FmtInfo *fi, XPPWriteChar writeChar, XPPWriteAttrib writeAttrib, int wantAttrib, void *data);
