// Help streams with a graphical front end (stand-ins until built).
#include "link/krf.h"

void AddHelpStreamHandlers(StreamTable *) {}
void OpenKovraInitGuiHelp(void) {}
