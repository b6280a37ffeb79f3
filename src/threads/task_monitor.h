// The task monitor's thread and the kernel's event state (StartTaskMonitor,
// PauseTaskMonitor and ResumeTaskMonitor are declared with the tasks).
#pragma once

#include "threads/threads.h"

// The monitor loop, run by the monitor thread; answers null.
void *TaskMonitorMain(void *argument);
// One poll of that loop, without its pause point and its sleep: answers the
// new idle count and sets *sleepMs to the sleep before the next poll.
int64_t PollTaskMonitor(int64_t idle, int64_t *sleepMs);
// The kernel's stop: sets the stop event and waits for the monitor to end.
void StopTaskMonitor();
