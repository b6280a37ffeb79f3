// The chief header of input/output, files and security: the UTF-8 file layer,
// the secure-mode settings and their access checks, and the system-call gate.
// Only the least forms that the parser needs exist so far.
#pragma once

#include <cstdint>
#include <cstdio>

#include "store/dag.h"

// ---------------------------------------------------------------------------
// UTF-8 file layer
// ---------------------------------------------------------------------------

// Opens a file named by a UTF-8 path with a C mode ("rb"); null when it
// cannot be opened. Linux paths are bytes, so this is fopen itself.
FILE *FopenPathUtf8(const char *path, const char *mode);

// ---------------------------------------------------------------------------
// Secure mode
// ---------------------------------------------------------------------------

constexpr char kMsgNoReadAccess[] = "permission denied: no read access (%1)";
constexpr char kMsgSystemCallsDisabled[] = "permission denied: calls to system are disabled";

// SECURE_MODE: while it is on, reading is limited to the readable list less
// the non-readable one, and system commands run only when they have been
// enabled (SetSecureSyscallEnabled). Secure mode is off at start.
bool SecureModeOn();
void SetSecureMode(int on);
void SetSecureSyscallEnabled(int on);
// Adds a path (a file, or a directory standing for everything below it) to
// the readable (allow nonzero) or non-readable list.
void AddSecureReadPath(const char *path, int allow);
// Empties both read lists and turns secure mode off with system calls enabled.
void ResetSecuritySettings();

// Nonzero when secure mode allows reading the file; callers ask only while
// SecureModeOn(). The most specific (longest) matching entry decides; a file
// that no readable entry covers is refused.
int CheckReadAccess(const char *file);

// The system-call gate: false while secure mode is on and system calls are
// not enabled.
bool SystemCallsAllowed();

// Runs a command line through /bin/sh and waits for it; answers its exit code
// (128 + the signal number when a signal ended it, -1 when it could not be
// started). Raises kMsgSystemCallsDisabled when the gate is closed.
int64_t callsys(const char *command);
