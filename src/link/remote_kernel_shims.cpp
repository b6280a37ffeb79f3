// What the link asks of the Grid, in the form a kernel without it has:
// no node to interrupt or configure.
#include "link/krf.h"

void InterruptGridNodes() {}
void ConfigureGridNode(int32_t, int32_t, int32_t) {}
