// Starting and stopping a kernel embedded in a host program (stand-ins until built).
#include "link/krf.h"
