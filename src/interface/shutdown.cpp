// Ending the kernel's life in a process: KovraQuit from the outside inwards
// (bridges, files, libraries, then the kernel's own memory), and the short
// form for a host about to exit anyway.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "eval/errors.h"
#include "external/java_externals.h"
#include "help/help_display.h"
#include "interface/hostapi.h"
#include "io/iolib.h"
#include "library/repository.h"
#include "interface/interface_messages.h"
#include "store/heap.h"
#include "io/io.h"
#include "link/grid.h"
#include "platform/platform.h"
#include "link/krf.h"
#include "threads/task_monitor.h"
#include "typeset/typeset.h"

static int KernelStopped = 0;

void KovraQuit(int kovraID) {
  KOVRA_TRACE("KovraQuit", "kovraID=%d", kovraID);
  if (KernelStopped) {
    KOVRA_TRACE("KovraQuit", "return");
    return;
  }
  // The interrupt first, then the stop: a kernel thread still computing
  // ends as on an interrupt. The lock-free post, since the host may quit from
  // a thread of its own, and nothing pending is worth servicing now.
  PostInterruptFromSignal();
  RequestKernelStop();
  StopTaskMonitor();
  // The node kernels are interrupted and left while the kernel can still
  // wait for the job threads that drive them.
  if (CurrentThreadState() != nullptr) RunTrapped([] { ShutDownGrid(); });
  // The kernel's handlers read its state, which is about to go.
  ResetSignalHandlers();
  CloseAllFiles();
  ReleaseWorkbookLibrary(true);
  ReapChildProcesses();
  // The open help databases and the help path go while the memory areas
  // they live in still exist.
  EndHelpSystem();
  XPPFreeNameMap();
  PlotDisposeBBox3D();
  // The metafile device's fonts and pens go with the kernel.
  xppMetafileFini();
  // The libraries not kept go while the kernel they may call back into is
  // still whole; one that fails to end does not stop the quit.
  // The Python server is told to go; nothing waits for it to end.
  if (CurrentThreadState() != nullptr) RunTrapped([] { ShutdownPythonServer(); });
  // The Java machine ends first: its bridge calls into the kernel and its libraries.
  // The Kovralet manager is told to end while the link it talks on is open.
  QuitKovraletConnection();
  if (CurrentThreadState() != nullptr) RunTrapped([] { CloseJavaVM(1, 1); });
  if (CurrentThreadState() != nullptr) RunTrapped([] { UnloadExternalLibraries(); });
  if (LibraryLoadLogDescriptor >= 0) {
    close(LibraryLoadLogDescriptor);
    LibraryLoadLogDescriptor = -1;
  }
  fflush(stdout);
  fflush(stderr);
  KernelStopped = 1;
  // The start-up flag stays 0, so a later KovraInitialize is refused. During
  // start-up (flag 1) the thread state and the memory manager stay.
  if (StartupFlag != 1) {
    _ThreadLocalData *state = CurrentThreadState();
    if (state != nullptr) ReleaseThreadLocalTables(state, 0);
    ShutdownHeap();
  }
  KOVRA_TRACE("KovraQuit", "return");
}

void CleanUpBeforeExit() {
  CloseAllFiles();
  fflush(stdout);
  fflush(stderr);
  ReapChildProcesses();
}

[[noreturn]] void ExitAfterCleanUp(int code) {
  CleanUpBeforeExit();
  exit(code);
}

void ExitKernelProcess(int status) {
  ReapChildProcesses();
  fflush(stdout);
  fflush(stderr);
  exit(status);
}
