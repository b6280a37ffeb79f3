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

// The printf engine. Every character goes through output(sink, code) (text
// sinks keep the low byte), every fault through error(sink, message), after
// which the engine stops at once; a null error callback raises the message as
// a kernel error. Arguments are the operands lastUsed + 1, ... up to count of
// the expression sequence arguments (never beyond its operands); the printer
// context goes to the 1-D printer, the alias cache to the output aliases.
typedef void (*PrintfOutputFn)(void *sink, uint32_t code);
typedef void (*PrintfErrorFn)(void *sink, const char *message);
void FormatPrintf(PrintfOutputFn output, void *sink, PrintfErrorFn error, const char *format, DAG arguments,
                  int64_t count, int64_t lastUsed, DAG printerContext, DAG aliasCache);
// Raises a finished message text (an engine's) as a kernel error whose
// template reads as that text: every per-cent sign doubled.
[[noreturn]] void RaiseFormatMessage(const char *message);

// Formatting to strings. The format applied to the expression sequence of
// arguments (a single value is one argument) as a STRING, or a NAME for the
// result type NAME; a fault of the format raises the engine's message.
DAG FormatToString(const char *format, DAG arguments, DagTypeId resultType);
// A STRING itself, else the text of "%A" applied to the expression.
DAG ConvertExprToString(DAG expression);
DAG FormatToStringWithExtra(const char *format, DAG arguments, int64_t count, int64_t lastUsed,
                            DAG printerContext);
// The format applied to one expression.
DAG FormatExprWithExtra(const char *format, DAG expression, DAG printerContext);
// A NAME itself when lower is 0, else the text of "%a" (lower set) or "%A"
// as a NAME.
DAG ConvertExprToName(DAG expression, int lower, DAG printerContext);
// What sprintf answers for the format and its arguments (one argument, or an
// expression sequence of them).
DAG FormatViaIolib(const char *format, DAG arguments);
// The formatted text of sprintf (iolib operation 10): element 2 of the
// argument sequence is the format ("format string expected"), the values
// follow it.
DAG SprintfOperation(DAG arguments);
// Formatted output to a file (iolib operation 9): the file, the format, the
// values; answers the number of characters written. Only the terminal
// (`default`, `terminal`) is served until the descriptor table exists.
DAG FprintfOperation(DAG arguments);
// The builtin String: the texts of its arguments joined into one STRING.
DAG StringBuiltin(DAG arguments);
// A character source over a NUL-terminated text: the next byte as an
// unsigned value, or -1 at the NUL (the cursor then stays).
struct StringCursor {
  const char *at;
};
int ReadCharFromCursor(void *cursor);

// ---------------------------------------------------------------------------
// iolib dispatcher (least form until the descriptor table exists)
// ---------------------------------------------------------------------------

// The builtin iolib: operation number, then its arguments.
DAG IolibBuiltin(DAG arguments);

// ---------------------------------------------------------------------------
// scanf engine
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// XML reader and writer of the printf and scanf engines
// ---------------------------------------------------------------------------

// Writes value as XML through an output writer of the given width (no line
// limit) with the put-character and error functions and their data.
void WriteXmlForPrintf(DAG value, void (*putChar)(void *data, int ch), void (*error)(void *data, const char *message),
                       int64_t width, int64_t flags, void *data);

// ---------------------------------------------------------------------------
// rtable formats of printf and scanf
// ---------------------------------------------------------------------------

// The elements of an rtable, each formatted by the printf engine under the
// element specification, laid out by the option text.
void FormatRtableForPrintf(DAG rtable, const char *elementSpec, const char *optionText, PrintfOutputFn output,
                           PrintfErrorFn error, void *sink);
