// The front end's interrupt cache (polled by src/link/reply_senders.cpp); the
// relay to remote kernels is the client library's.
#include "platform/frontend_interrupt.h"

std::atomic<int64_t> FrontEndInterruptAnswer{-1};
