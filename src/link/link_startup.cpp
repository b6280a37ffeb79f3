// InitKovra's link state, the start-up lists and key, and the start-up reports
// to the front end (stand-ins until built).
#include "link/krf.h"

int StartupJumpArmed = 0;
int ProgramArgc = 0;
char **ProgramArgv = nullptr;
char ConnectionKey[kConnectionKeySize] = "";

void ResetLinkState() {}
void AppendStringToArray(char ***, int *, int *, const char *) {}
const char *FindCharacter(const char *text, int character) { return strchr(text, character); }
void MakeConnectionKey() {}
int PostClientConnectInitialization(ClientConnection *) { return 0; }
