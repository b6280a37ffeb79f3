// The task monitor's thread and the kernel's event state (StartTaskMonitor,
// PauseTaskMonitor and ResumeTaskMonitor are declared with the tasks).
#pragma once

#include "threads/threads.h"

// The monitor loop, run by the monitor thread; answers null.
void *TaskMonitorMain(void *argument);
// The kernel's stop: sets the stop event and waits for the monitor to end.
void StopTaskMonitor();
