// What the task monitor asks of the front-end link and the client library
// while the kernel is idle: an interrupt the front end asked for, and its
// relay to the kernels the client library started. Without a front-end link
// in the process both have nothing to do.
#pragma once

#include <atomic>
#include <cstdint>

// The front end's cached interrupt answer: -1 while none is asked for.
extern std::atomic<int64_t> FrontEndInterruptAnswer;
// Asks the front end whether it wants an interrupt (wait 0: do not block):
// the cached answer when there is one, else a poll of the connections'
// sockets: 0 an interrupt (kept, and the pending flag raised), -1 nothing,
// another value an urgent byte that is no interrupt (answered once).
int PollFrontEndInterrupt(int wait);
void RelayInterruptToRemoteKernels();
