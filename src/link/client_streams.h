// What the client library's stream-form readers share inside the library:
// the poller's clock and counters.
#pragma once

#include <cstdint>

// The keep-alive's clock in seconds (tests set their own).
extern int64_t (*ClientPollClock)();
// The process-wide poll counters as at start (tests only).
void ResetClientPollState();
