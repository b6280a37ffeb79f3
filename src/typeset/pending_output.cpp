// Stand-ins for the output devices and font services while they are being
// written: each owner deletes its block when its own definitions land.
#include "platform/gdi.h"
#include "typeset/typeset.h"


