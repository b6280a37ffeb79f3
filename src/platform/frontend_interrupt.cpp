// The front end's interrupt cache (polled by src/link/reply_senders.cpp) and
// the relay to remote kernels, in the form a kernel without client kernels has.
#include "platform/frontend_interrupt.h"

std::atomic<int64_t> FrontEndInterruptAnswer{-1};

void RelayInterruptToRemoteKernels() {}
