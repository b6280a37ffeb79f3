// The GUI launcher, extConnectGUI and the host lock (stand-ins until built).
#include "link/krf.h"

int extConnectGUI(int) { return 0; }
int LaunchGui(HostCallBackVector *, void *) { return 0; }
int IsGuiAttachedExternally() { return 0; }
