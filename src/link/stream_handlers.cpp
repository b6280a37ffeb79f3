// The kernel's own streams for a graphical front end (stand-ins until built).
#include "link/krf.h"

std::atomic<int> GuiDisconnectFlag{0};
void AddConnectionStreamHandlers(StreamTable *) {}
