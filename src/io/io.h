// The chief header of input/output, files and security: the UTF-8 path layer
// and the installation root, the secure-mode settings and their access checks,
// the system-call gate, the printf and scanf engines with their XML and rtable
// forms, and formatting expressions to strings.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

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

// The external-call lists: a library path (or a directory: "dir/*" stands
// for its direct children) that external calling may load, or may not.
void AddSecureExtcallPath(const char *path, int allow);
// Which file the external-library loader may load for a name in secure mode:
// 1 with the resolved path in the buffer; 0 with the refused path in the
// buffer, or with an empty buffer when a bare name is on no listed path.
int FindOnExtcallSearchPath(const char *name, char *buffer, size_t size);

// The system-call gate: false while secure mode is on and system calls are
// not enabled.
bool SystemCallsAllowed();

// Runs a command line through /bin/sh and waits for it; answers its exit code
// (128 + the signal number when a signal ended it, -1 when it could not be
// started). Raises kMsgSystemCallsDisabled when the gate is closed.
int64_t callsys(const char *command);

// ---------------------------------------------------------------------------
// Installation root, binaries directory, toolboxes and path tests
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// Start-up security options and spec files
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// printf engine, its floating-point conversions, formatting to strings
// ---------------------------------------------------------------------------

// Appends one e, f, g, E or G conversion of a number: a software float
// written exactly from its decimal mantissa and exponent and rounded under
// the current Rounding, a hardware float by the C library in the C locale;
// integers and other values become software floats first ("number expected
// for floating point format" when they do not). sign is '+', ' ' or 0.
void FormatFloatConversion(std::string *out, DAG value, bool left, bool zero, char sign, int64_t width,
                           int64_t precision, char letter);
// The kernel's sprintf of a format and its arguments (one argument, or an
// EXPSEQ of them) as a STRING. For now it knows the floating-point
// conversions and "%%" only.
DAG FormatViaIolib(const char *format, DAG arguments);

// ---------------------------------------------------------------------------
// scanf engine
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// XML reader and writer of the printf and scanf engines
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// rtable formats of printf and scanf
// ---------------------------------------------------------------------------
