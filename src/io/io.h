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
// iolib (least form until the dispatcher and the descriptor table exist)
// ---------------------------------------------------------------------------

// The builtin iolib: the operation number first, then its arguments.
DAG IolibBuiltin(DAG arguments);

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

// The input of the scanf engine: the next character (a byte 0-255), -1 at the
// end of the input.
typedef int (*ScanInputFn)(void *data);
// A push-back slot holding this has nothing pushed back; -1 is an end of
// input already seen.
constexpr int32_t kScanNothingPushedBack = -2;
// The answer of single-value mode when no value was read.
inline DAG ScanNoValue() { return reinterpret_cast<DAG>(Word(2)); }

// Reads characters through input according to a scanf-style format. In
// sequence mode (stopChars null) it answers the EXPSEQ of the values read,
// or the integer 0 when the input was at its end before anything was read;
// in single-value mode (stopChars a text, perhaps empty) the one value read,
// or ScanNoValue(). arguments (with count and lastUsed) holds what the `*`
// items of rtable formats consume; null forbids rtable conversions. With a
// push-back slot the lookahead starts from it and goes back into it on every
// way out, errors included. hardware nonzero: numbers are read as hardware
// values; a float result may be written into hardwareNode (an HFLOAT).
DAG ScanWithFormat(ScanInputFn input, const char *format, DAG arguments, int64_t count, int64_t lastUsed,
                   int32_t *pushback, int hardware, const char *stopChars, void *data, DAG hardwareNode);
// The most fitting number a text spells (integer, float, complex with the
// imaginary unit I, NaN, Inf), or null.
DAG RecognizeNumberText(const char *text, int hardware, int imaginary);
// The language's formatted reading: iolib operation 12 (text, format) reads a
// text; operation 11 (file, format, ...) reads a file descriptor. Each takes
// the whole iolib argument sequence and answers the list of the values read,
// or 0 when the input was already at its end.
DAG IolibScanText(DAG arguments);
DAG IolibScanFile(DAG arguments);

// ---------------------------------------------------------------------------
// XML reader and writer of the printf and scanf engines
// ---------------------------------------------------------------------------

// Flag bits of both: 1 quoting (a STRING with white space written in double
// quotes; quoted text read as one item), 2 the five predefined references,
// 4 integers (attribute values written unquoted; digit texts read as integers).
constexpr int64_t kXmlQuoteFlag = 1, kXmlEntitiesFlag = 2, kXmlIntegerFlag = 4;
typedef int (*XmlReadCharFn)(void *data);
typedef void (*XmlEndOfInputFn)(void *data, int64_t offset);
typedef void (*XmlErrorFn)(void *data, int64_t offset, const char *message);

// Writes value as XML text (elements are calls of OK_tag with their XML
// attributes as the call's attributes; COMMENT, CDATA and SPECIAL_name calls)
// through an output writer of the given width. A problem goes to error with
// the message and ends the writing; what was written stays. Never raises.
void WriteXmlForPrintf(DAG value, void (*putChar)(void *data, int ch), void (*error)(void *data, const char *message),
                       int64_t width, int64_t flags, void *data);
// Reads one XML item into the tree form, simplified; null after an error
// (reported through error) or an early end of input (through endOfInput).
// read answers the next character, 0 or -1 at the end; null functions read
// the standard input and report on the standard error stream. Never raises.
DAG ReadXmlForScanf(XmlReadCharFn read, XmlEndOfInputFn endOfInput, XmlErrorFn error, int64_t flags, void *data);

// ---------------------------------------------------------------------------
// rtable formats of printf and scanf
// ---------------------------------------------------------------------------

// printf of an rtable argument: every element through the printf engine with
// the element specification (a conversion text and its letter), laid out by
// the option text (letters b+ b- c<char> e v n s t x). Errors go to error,
// which ends the output (null error: raised).
void FormatRtableForPrintf(DAG rtable, const char *elementSpec, const char *optionText,
                           void (*output)(void *sink, uint32_t code), void (*error)(void *sink, const char *message),
                           void *sink);
// Calls callback(context, rtable, row, column) for every position of the band
// of lower width p and upper width q of a two-dimensional rtable, diagonal by
// diagonal; a callback answer of 0 stops the walk.
typedef int (*BandIndexFn)(void *context, DAG rtable, int64_t row, int64_t column);
void ForEachBandIndex(DAG rtable, int64_t p, int64_t q, BandIndexFn callback, int transposed, int plus,
                      void *context);
// scanf of an rtable: the element specification, the option text, the
// dimension sequence (ranges a..b, null entries for unspecified sizes) and
// the table code (a, m, c or r) as the scanf engine read them from the
// format; the elements come through input with the engine's lookahead.
DAG ScanRtable(const char *elementSpec, const char *optionText, DAG dimensions, int tableCode, ScanInputFn input,
               void *data, int32_t *lookahead);
