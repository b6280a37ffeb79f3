// Plot streams and the command-string plot device (stand-ins until built).
#include "link/krf.h"

void AddPlotStreamHandlers(StreamTable *) {}
