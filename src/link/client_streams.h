// What the client library's reply loops share inside the library: the reply
// mutex, the stream answer, and the poller's clock and counters.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "link/kovra_client.h"

// The client reply mutex, made once; every node's replies on a Grid master
// are handled under it.
pthread_mutex_t *ClientReplyMutex();
// The stream answer the kernel waits for: byte 0, the counted .k text of
// value on one line (null: NULL). False when the link broke.
bool SendStreamAnswerFrame(RemoteKernel *rk, DAG value);
// The keep-alive's clock in seconds (tests set their own).
extern int64_t (*ClientPollClock)();
// The process-wide poll counters as at start (tests only).
void ResetClientPollState();
// Answers one stream request in the stream form (text null: the argument is
// read from the link); 1 when the answer was sent.
extern "C" int AnswerStreamRequest(const char *name, RemoteKernel *rk, StreamTable *table, void *data,
                                   const char *text);
