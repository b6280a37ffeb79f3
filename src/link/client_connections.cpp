// The client library's links: the record, the start of a kernel process or
// the connection to a listening one, the hand-shake and the accessors.
#include <atomic>

#include "link/kovra_client.h"
#include "link/krf.h"

// Shared by every record; read at each request.
static std::atomic<int> ClientOffset{0};

int ClientOpcodeOffset() { return ClientOffset.load(std::memory_order_relaxed); }

void SetClientKRFoffset(int offset) { ClientOffset.store(offset & 0xff, std::memory_order_relaxed); }

int KovraClientRestart(void) { return 1; }
