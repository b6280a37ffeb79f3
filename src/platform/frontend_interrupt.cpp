// The front-end link's interrupt poll and the relay to remote kernels, in the
// form a kernel without a socket link and without client kernels has.
#include "platform/frontend_interrupt.h"

std::atomic<int64_t> FrontEndInterruptAnswer{-1};

int PollFrontEndInterrupt(int wait) {
  (void)wait;
  return 0;
}

void RelayInterruptToRemoteKernels() {}
