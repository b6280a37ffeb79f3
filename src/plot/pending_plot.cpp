// Stand-ins for the plot and renderer routines still being written, so that
// every part links while they are built. Each block goes when its file lands.
#include "plot/plot.h"
#include "plot/render.h"
#include "eval/errors.h"

[[noreturn]] static void PendingPlot(const char *name) { _userror2("%s is not available yet", name); }








