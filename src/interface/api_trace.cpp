// Tracing of the host API: a hook that sees one line per entry, return and
// callback, with two built-in writers (lines on standard error, or a trace
// file). With no hook nothing is formatted.
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "interface/hostapi.h"
#include "interface/interface_messages.h"
#include "platform/c_locale.h"

KovraAPIHookFunction TraceHook = nullptr;
static std::recursive_mutex TraceMutex;
static std::string TraceFileName;

constexpr size_t kTraceLineBytes = 1024;

void KovraAPIHook(KovraAPIHookFunction hook) {
  std::lock_guard<std::recursive_mutex> hold(TraceMutex);
  TraceHook = hook;
}

// Without message boxes, each line goes to standard error as "name: text".
static void PopUpWriter(const char *name, const char *text) { fprintf(stderr, "%s: %s\n", name, text); }

void KovraAPIPopUp() { KovraAPIHook(PopUpWriter); }

// The trace file is opened for each line: appended to, never followed
// through a symbolic link, readable by its owner only.
static int OpenTraceFile(int extraFlags) {
  return open(TraceFileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | extraFlags, 0600);
}

static void FileWriter(const char *name, const char *text) {
  std::lock_guard<std::recursive_mutex> hold(TraceMutex);
  if (TraceFileName.empty()) return;
  int fd = OpenTraceFile(O_APPEND);
  if (fd < 0) return;
  char line[kTraceLineBytes + 256];
  int n = strncmp(text, "return", 6) == 0 ? snprintf(line, sizeof line, "%s: %s\n", name, text)
                                           : snprintf(line, sizeof line, "%s(%s)\n", name, text);
  if (n > 0) {
    size_t length = size_t(n) < sizeof line ? size_t(n) : sizeof line - 1;
    ssize_t written = write(fd, line, length);
    (void)written;
  }
  close(fd);
}

void KovraAPIToFile(const char *fileName) {
  std::lock_guard<std::recursive_mutex> hold(TraceMutex);
  TraceFileName = fileName != nullptr ? fileName : "";
  if (TraceFileName.empty()) return;
  int fd = OpenTraceFile(O_TRUNC);
  if (fd >= 0) close(fd);
  std::lock_guard<std::recursive_mutex> again(TraceMutex);
  TraceHook = FileWriter;
}

int TraceAPICall(const char *name, const char *format, ...) {
  char text[kTraceLineBytes];
  va_list args;
  va_start(args, format);
  FormatInCLocaleV(text, sizeof text, format, args);
  va_end(args);
  KovraAPIHookFunction hook;
  {
    std::lock_guard<std::recursive_mutex> hold(TraceMutex);
    hook = TraceHook;
  }
  if (hook != nullptr) hook(name, text);
  return 1;
}
