// The task monitor in its least form: every entry raises until it is built.
#include "eval/errors.h"
#include "threads/tasks.h"

static const char kMsgNotYet[] = "%1 is not available yet";

void StartTaskMonitor() {
  KernelException(kMsgNotYet, naminstall("StartTaskMonitor"));
}
void PauseTaskMonitor() {
  KernelException(kMsgNotYet, naminstall("PauseTaskMonitor"));
}
void ResumeTaskMonitor() {
  KernelException(kMsgNotYet, naminstall("ResumeTaskMonitor"));
}
