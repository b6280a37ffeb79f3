// The chief header of input/output, files and security: the UTF-8 path layer
// and the installation root, the secure-mode settings and their access checks,
// the system-call gate, the printf and scanf engines with their XML and rtable
// forms, and formatting expressions to strings.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "store/dag.h"

// ---------------------------------------------------------------------------
// iolib (the descriptor table and the file operations: io/iolib.h)
// ---------------------------------------------------------------------------

// The builtin iolib: the operation number first, then its arguments.
DAG IolibBuiltin(DAG arguments);

// Typed binary data (iolib 37 and 38). Element type codes are the rtable
// datatype codes: 2-5 integer[1], [2], [4], [8]; 6 float[8]; 8 float[4].
// The element size of a code (0 for a code without one).
int TypedElementSize(int code);
// integer[n] for n = 1, 2, 4, 8, any other indexed name [4] or [8] as a
// float type; 0 for anything else.
int TypedElementCode(DAG type);
// 1 when the byte-order option's right-hand side is "little" or "native".
int ByteOrderIsLittle(DAG option);
// One element (position 0-based) of an rtable's element data or of a list's
// element sequence as bytes in the order; 1 when it fitted, 0 when clamped.
int EncodeElement(int code, int little, DAG data, int64_t position, unsigned char *out);
// Writes count elements through the 1 MiB buffer; answers the bytes written.
DAG WriteTypedElements(FILE *stream, int32_t index, int64_t count, int code, int little, DAG data, int check);
// Decodes whole elements of bytes into the element data (raw) or into the
// element sequence (as expressions) from element first; the bytes consumed.
int64_t DecodeChunk(const unsigned char *bytes, int64_t length, void *destination, int64_t first, int code,
                    int size, int little, int asExpressions);
int64_t ReadTypedChunks(FILE *stream, int32_t index, void *destination, int64_t bytes, int toEnd, int code,
                        int size, int little, int asExpressions);
DAG ReadTypedElements(DAG arguments, _ThreadLocalData *state);
DAG IolibReadTypedData(DAG arguments);   // 37
DAG IolibWriteTypedData(DAG arguments);  // 38

// The restart with state transfer: when the front end keeps names across a
// restart (FrontEndSavesSessionState; the terminal host does not), the names
// it answers INTERFACE_SAVESTATE with that have values are saved into a
// library archive in a private temporary directory, the kernel restarts
// (RestartKernel), and the names are read back from the archive, which is
// then removed. Answers what RestartKernel answers.
extern int FrontEndSavesSessionState;
int TransferSessionState(char *buffer, size_t size);
// One canonical path the read and write checks allow besides the lists (the
// restart's own archive); null clears it. Not part of the settings: never
// listed, never kept for a restart.
void SetTransientAccessPath(const char *path);

// Callbacks of other subsystems. The equality function of the
// simplification table: DagsEqual on the calling thread's state, nothing more.
int SimplificationTableEquals(DAG stored, DAG probe);
// The compiler settings define_external keeps (a module, or null). It is no
// registered root: the collector's root phase marks it through
// MarkCompileOptionsRecord. Written by the external-calling layer with
// collections suspended; cleared at start-up and at every restart.
extern DAG CompileOptionsRecord;
void MarkCompileOptionsRecord(struct ThreadLocalMarkStack *stack);
void ClearCompileOptionsRecord();

// Bytes, text blocks, IEEE doubles and images (iolib 4 and 5).
DAG IolibReadBytes(DAG arguments);   // 4
DAG IolibWriteBytes(DAG arguments);  // 5

// Settings files (iolib 59 and 60): "[section]" lines and "key=value" lines.
// The default file: $XDG_CONFIG_HOME/Kovra/2022/Kovra.ini, else
// $HOME/.config/Kovra/2022/Kovra.ini; "" when neither variable is set.
std::string DefaultSettingsFile();
DAG IolibReadSetting(DAG arguments);   // 59
DAG IolibWriteSetting(DAG arguments);  // 60
// Sets key=value in the section of the file (null: the default file), which
// must exist; raise 0 makes a file that cannot be opened a silent no-op.
void WriteIniValue(const char *section, const char *key, const char *value, const char *file, int raise);

// ---------------------------------------------------------------------------
// UTF-8 path layer
// ---------------------------------------------------------------------------
// Every path, command line and environment text of the kernel is UTF-8. The
// system takes bytes, so each operation checks that its texts are well-formed
// UTF-8 (anything else is refused with EILSEQ, without calling the system)
// and calls the system directly. No operation keeps state between calls.

// The file status: the system's stat record (64-bit times and size; the
// directory bit is 0040000).
typedef struct stat PathStat;
// Extra open flags: binary and text mode mean nothing here; a temporary file
// is unlinked as soon as it is open.
constexpr int kOpenBinary = 0;
constexpr int kOpenText = 0;
constexpr int kOpenTemporary = 1 << 30;
// File attribute bits and the invalid-attributes value.
constexpr uint32_t kFileAttributeReadOnly = 0x1;
constexpr uint32_t kFileAttributeDirectory = 0x10;
constexpr uint32_t kFileAttributeNormal = 0x80;
constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;
// A directory search and the entry it stands on.
typedef intptr_t PathSearchHandle;
constexpr PathSearchHandle kInvalidSearchHandle = -1;
struct PathFindData {
  uint32_t attributes;
  int64_t size;
  int64_t modified;
  char name[1024];
};
// What a started process gets: its three standard descriptors (-1: the
// kernel's own) and the texts a start-up record carries (each may be null).
struct ProcessStartup {
  const char *reserved;
  const char *desktop;
  const char *title;
  int stdInput, stdOutput, stdError;
};
struct ProcessInformation {
  int64_t pid;
};
// The bytes GetcwdUtf8 may write: 260 characters of up to three bytes each.
constexpr size_t kCwdBufferBytes = 781;

bool IsValidUtf8(const char *text);
// A new UTF-8 copy of a wide (UTF-32) text, which the caller frees; null
// (errno EILSEQ) when it holds a unit that is no character (a surrogate, a
// value past U+10FFFF), or when out of memory.
char *WideToUtf8(const wchar_t *text);
// The first entry matching the pattern: its directory, then a last component
// "*" or "*.*" (every entry, "." and ".." included) or an fnmatch pattern.
PathSearchHandle FindFirstFileUtf8(const char *pattern, PathFindData *data);
// 1 and the next matching entry, else 0.
int FindNextFileUtf8(PathSearchHandle handle, PathFindData *data);
void FindCloseUtf8(PathSearchHandle handle);
int StatPathUtf8(const char *path, PathStat *status);
int OpenPathUtf8(const char *path, int flags, int mode);
// fopen with the "t" and "b" of the mode dropped; null when it fails.
FILE *FopenPathUtf8(const char *path, const char *mode);
int MkdirUtf8(const char *path);
int RmdirUtf8(const char *path);
int RemovePathUtf8(const char *path);
uint32_t GetFileAttributesUtf8(const char *path);
// Fails when the new path exists; callers that mean to replace use rename.
int RenamePathUtf8(const char *oldPath, const char *newPath);
// Starts a program: the command line is split into arguments (blanks
// separate, double quotes group, a backslash before a quote escapes it); the
// application, when given, is the file run, else the first argument is
// searched on PATH. environment null: the kernel's own. Nonzero when the
// process started (its id in info).
// The words of a command line: blanks separate, double quotes group, a
// backslash before a quote escapes it.
std::vector<std::string> SplitCommandLine(const char *line);
int CreateProcessUtf8(const char *application, const char *commandLine, const void *processAttributes,
                      const void *threadAttributes, int inheritHandles, uint32_t creationFlags,
                      char *const *environment, const char *currentDirectory, const ProcessStartup *startup,
                      ProcessInformation *info);
void *LoadLibraryUtf8(const char *path);
// A new copy of the variable's value (the caller frees it); null when unset.
char *GetenvUtf8(const char *name);
// "name=value" sets the variable, "name=" removes it.
int PutenvUtf8(const char *assignment);
// The current directory (at most 259 characters) into the caller's buffer.
char *GetcwdUtf8(char *buffer, size_t size);
int ChdirUtf8(const char *path);
// The real path of an existing file into out (room n): the bytes written,
// the NUL included; 0 when it fails (errno ENOENT for a missing file).
size_t GetLongPathNameUtf8(const char *path, char *out, size_t n);

// ---------------------------------------------------------------------------
// Secure mode: settings, the Security builtin and the access checks
// ---------------------------------------------------------------------------
// Paths in the settings are canonical: the real path (symbolic links, "."
// and ".." resolved; for a name still to be made, the real path of its
// longest existing prefix and then the missing rest), "/" separators, letter
// case kept, compared bytewise. An entry ending in "/*" stands for a
// directory and its direct children, one ending in "/..." for a directory
// and everything below it. The checks never test secure mode: callers do.

constexpr char kMsgNoReadAccess[] = "permission denied: no read access (%1)";
constexpr char kMsgSystemCallsDisabled[] = "permission denied: calls to system are disabled";
// A width, precision or count in a format string that no machine word holds.
constexpr char kMsgFormatCountOverflow[] = "integer overflow in format specification";
constexpr size_t kAccessPathRoom = 261;

// The six path lists, in their fixed order.
enum SecureListKind {
  kSecureReadList,
  kSecureNoreadList,
  kSecureWriteList,
  kSecureNowriteList,
  kSecureExtcallList,
  kSecureNoextcallList,
};

bool SecureModeOn();
bool SecureSyscallEnabled();
// The live sequence of strings of one list (null when none).
DAG SecureList(SecureListKind kind);
bool SecuritySettingsInitialized();
// 's' standard or 'e' extended once the front end told; 0 before.
extern char TypesettingLevel;

// The eight equations SECURE_READ_LIST=[...] ... SECURE_MODE=true/false.
DAG GetSecuritySettings();
// Replaces settings from a sequence of equations. Guarded (the language's
// way) it is refused while secure mode is on; unguarded (the front end, a
// restart's transfer) it always applies and is kept for restarts. The whole
// sequence is checked first: a refused one changes nothing.
void ApplySecuritySettings(DAG settings, int guarded);
DAG ConvertSecurityListEntry(DAG entry, int resolve);
void MirrorSettingsToStartupRecord(DAG settings);
// Suggested settings from the installation.
DAG DefaultSecureSettings();
// Raises "Security settings not yet initialized" before initialisation.
void SetSyscallEnabled(int value);
// Back to the state before initialisation (a restart): mode off, no lists,
// system commands off, not initialised.
void ResetSecuritySettings();
// The Security builtin.
DAG SecurityInterface(DAG arguments);

// Direct switches for kernel code and tests, outside the start-up record:
// switching secure mode on in a kernel whose settings are not initialised
// takes the start-up's system-call choice (off unless given).
void SetSecureMode(int on);
void SetSecureSyscallEnabled(int on);
// Appends a path to the live readable (allow nonzero) or non-readable list;
// a directory stands for everything below it.
void AddSecureReadPath(const char *path, int allow);
// Appends a library path (a "dir/*" entry: its direct children) to the live
// external-call lists.
void AddSecureExtcallPath(const char *path, int allow);
// False while secure mode is on and system calls are not enabled.
bool SystemCallsAllowed();

// The canonical form of a path, a "/*" or "/..." tail kept, into buffer
// (kAccessPathRoom bytes); null when it cannot be resolved.
char *ResolveAccessPath(const char *path, char *buffer);
// The best entry of the list matching a canonical name, as a STRING of its
// canonical text, or null. deny: an entry that cannot be resolved is matched
// in its absolute textual form instead of being passed over.
DAG FindBestListMatch(const char *name, DAG list, int deny = 0);
double SecurityEntryScore(const char *entry);
// 1 allowed, 0 refused (with the warning "failed to resolve filename %1"
// when the name cannot be resolved).
int CheckReadAccess(const char *file);
int CheckWriteAccess(const char *file);
int CheckExtcallAccess(const char *file);
// Which file the external-library loader may load for a name in secure mode:
// 1 with the resolved path in the buffer; 0 with the refused path in the
// buffer, or with an empty buffer when a bare name is on no listed path.
int FindOnExtcallSearchPath(const char *name, char *buffer, size_t size);
// The files the few file-reading Java methods would read must be readable;
// raises on a refusal when raise is set. Always 0.
int CheckJavaFileAccess(DAG className, DAG method, DAG call, int raise);

// ---------------------------------------------------------------------------
// Processes, system commands and times
// ---------------------------------------------------------------------------

// Runs a command line to completion and answers its exit code (128 + the
// signal number when a signal ended it, -1 when it could not be started):
// through /bin/sh -c, or split at blanks and started directly when it begins
// "CreateProcess:". Line breaks become blanks. Raises kMsgSystemCallsDisabled
// when the gate is closed.
int64_t callsys(const char *command);
// callsys with the command's standard output caught: the list [exit code,
// output text]. A positive timeout only warns.
DAG ssystem(const char *command, int64_t timeout);
// system[launch]: the arguments joined with blanks, split at blanks again and
// started without a shell in a process group of its own, recorded as a child;
// answers its process id.
DAG RunSystemCommand(DAG *arguments, int64_t count);
// Waits for a recorded child (timeout -1: without limit); the id, or -1.
int64_t WaitForChild(int64_t handle, int64_t *exitCode, int64_t timeoutMilliseconds);
// At quit: every recorded child that has ended is reaped (waited for when it
// asked to be); children the kernel did not launch are never touched.
void ReapChildProcesses();
DAG IolibWait(DAG args);  // iolib 18
// The builtins system (system[launch] included) and ssystem.
DAG SystemBuiltin(DAG args, DAG head);
DAG SsystemBuiltin(DAG args, DAG head);
// Seconds: the CPU time of the calling thread, and since 1970 (UTC).
double GetThreadCpuTime();
double GetWallClockSeconds();
// 1 once the thread has used more than budget hundredths of a second of CPU;
// the CPU clock is read only when the time since the last reading could
// have crossed the budget (both samples are then updated).
int IsTimeSliceExceeded(int64_t budget, double *lastCpuSeconds, double *lastWallSeconds);

// ---------------------------------------------------------------------------
// Installation root, binaries directory, toolboxes and path tests
// ---------------------------------------------------------------------------
// Every answer is a "/"-separated UTF-8 path. The root and the binaries
// directory are computed once per process into buffers callers must not
// change: the root from KOVRA, then KOVRA_ROOT, then the parent of the
// binaries directory (the directory of libkovra.so, or of the program holding
// the kernel); trailing "/" trimmed.

constexpr char kBinaryDirName[] = "bin.X86_64_LINUX";
constexpr char kKernelLibraryName[] = "libkovra.so";
constexpr char kSocketLibraryName[] = "libksock.so";

// A process started from an argument vector (never a command line).
struct SpawnRequest {
  std::vector<std::string> words;
  int stdOutput = -1;     // a descriptor for the child's standard output, or -1
  bool newGroup = false;  // in a process group of its own
  bool newSession = false;  // in a session of its own (no controlling terminal)
  bool searchPath = true;
  // "NAME=value" entries, or null for the kernel's own environment.
  std::vector<std::string> *environment = nullptr;
  // A descriptor the child keeps, as its descriptor 3 (a started kernel's
  // port pipe), or -1.
  int keepDescriptor = -1;
  // The child's working directory, or null for the kernel's.
  const char *workdir = nullptr;
};
// The number the kept descriptor has in the child.
constexpr int kSpawnKeptDescriptor = 3;
// 0 and the pid, or the error number of the failed start.
int Spawn(SpawnRequest &request, pid_t *pid);

const char *GetInstallRoot(int warn = 0);
// Fills both caches at start-up from the program's path as started.
const char *InitInstallRoot(const char *programPath);
const char *GetBinaryDir(int warn = 0);
const char *GetBinaryDirRefresh(int warn, int recompute);
// The root without the binaries-directory step.
const char *FindInstallRootDirect(int warn);
// The root computed afresh from the environment (nothing cached).
std::string GetInstallationRoot();

// The path tests: a trailing "/" is passed over ("/" stays); a path longer
// than 260 bytes does not exist.
int IsExistingPath(const char *path);
int IsDirectoryPath(const char *path);
// 1 when it begins with "/" or "\" or with a letter and ":".
int IsAbsolutePath(const char *path);
struct PathStatus {
  void *owner;  // the caller's, never touched
  int readable, writable, executable;
  int directory;
  int64_t modified;  // seconds
  int64_t size;      // bytes
};
// 1 and the record filled, 0 when the path has no file status. A directory
// is writable when a probe file can be made in it; skip leaves the three
// access answers 0.
int GetPathStatus(const char *path, PathStatus *status, int skipAccessTests);
// The entries of a directory ("." and ".." included), each allocated, in an
// allocated array (the caller frees them); null with errno ENOENT.
char **ListDirectory(const char *path, int64_t *count);
void FreeDirectoryListing(char **names, int64_t count);
// The toolbox roots under HOME and under the directory (null: none), as an
// allocated null-terminated array of allocated strings.
char **GetToolboxRoots(const char *directory);
void FreeToolboxRoots(char **roots);
// The list (separator-joined) with each enabled toolbox's subdirectory added:
// in front when it holds override_kovra.txt, else at the end. Allocated.
char *AddToolboxDirs(const char *list, const char *directory, const char *subdirectory, const char *separator);
char *ListToolboxDirs(const char *directory, const char *subdirectory, const char *separator);
// The directory of the toolbox of that exact name into out (261 bytes), or null.
char *FindToolboxDir(const char *directory, const char *name, char *out);
char *ToBackslashes(char *text);

// ---------------------------------------------------------------------------
// Start-up security options and spec files
// ---------------------------------------------------------------------------
// Gathered while the command line is read, turned into the live settings at
// every build of the session state (start and restart). Every path kept is
// canonical; the gathering operations raise once the option phase is over.

struct PathArray {
  char **items;
  int64_t count;
  int64_t capacity;
};
struct StartupAccessLists {
  PathArray allow, deny, spec;
};
// A sequence's texts as a new array (the caller frees it with FreePathArray).
PathArray StringArrayFromSequence(DAG sequence);
void FreePathArray(PathArray *array);

void AddSecureRead(const char *path);
void AddSecureNoRead(const char *path);
void AddSecureReadSpec(const char *path);
void AddSecureWrite(const char *path);
void AddSecureNoWrite(const char *path);
void AddSecureWriteSpec(const char *path);
void AddSecureExtcall(const char *path);
void AddSecureNoExtcall(const char *path);
void AddSecureExtcallSpec(const char *path);
void SetStartupSecureMode(int value);
void SetStartupSyscallEnabled(int value);
// Option -z: everything gathered so far is dropped, then the kernel's own
// files are entered; libraryPath is the library path as the command line has
// set it so far (comma-separated).
void SetSecureModeDefaults(const char *libraryPath);
void EndSecurityOptionPhase();
// The start-up's secure-mode value: -1 not given, 0 or 1.
int64_t StartupSecureModeValue();
// The write check against the gathered lists, for what the command line
// itself opens before the settings exist.
int CheckStartupWriteAccess(const char *file);
void InitializeSecuritySettings();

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
// A one-dimensional integer[1] rtable of rectangular storage without an
// indexing function: %s writes its bytes up to the first zero as text.
bool IsByteVector(DAG x);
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
// The builtin String: the texts of its arguments joined into one STRING.
DAG StringBuiltin(DAG arguments);
// Room for `more` bytes at the end of a text that grows outside the heap to
// become a STRING (sprintf's result, a line read, a float's digits): held to
// the data limit as that STRING will be, and a refused allocation raises the
// out-of-memory error instead of ending the process.
void ReserveTextRoom(std::string *text, size_t more);
inline void AppendTextByte(std::string *text, char c) {
  if (text->size() == text->capacity()) ReserveTextRoom(text, 1);
  text->push_back(c);
}
// A character source over a NUL-terminated text: the next byte as an
// unsigned value, or -1 at the NUL (the cursor then stays).
struct StringCursor {
  const char *at;
};
int ReadCharFromCursor(void *cursor);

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
// The room a list of hardware floats (%h, the `h` rtable option) starts with:
// the count a format names, up to this; the list grows beyond it as values
// arrive, so a huge count costs no memory the input does not fill.
constexpr int64_t kScanListDefaultRoom = 1000, kScanListMostRoom = int64_t(1) << 16;
inline int64_t ScanListRoom(int64_t named) {
  return named <= 0 ? kScanListDefaultRoom : named < kScanListMostRoom ? named : kScanListMostRoom;
}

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
// File-system operations of iolib
// ---------------------------------------------------------------------------

// Flushes an open descriptor by its kind (IoLock held): a stream, the
// terminal line, or an interface stream's pending text as one call.
void FlushFile(int32_t index);
DAG IolibFlush(DAG args);     // 23
DAG RenameFile(DAG args);     // 39
DAG IolibTempFile(DAG args);  // 40
DAG IolibTempName(DAG args);  // 41
DAG CopyFile(DAG args);       // 47
// A new name: the prefix, 8 random characters from 0-9, A-Z, a-z and the
// suffix (null: none), whose file is created owner-only and exclusively.
// With keepOpen the file stays and its descriptor is stored there; without
// it the file is removed again and only the name is answered.
std::string MakeUniqueTempName(const char *prefix, const char *suffix, int *keepOpen);
// A new file named by the prefix, 8 characters from the system's random
// source and the suffix, created exclusively for reading and writing,
// owner-only and never through a symbolic link; the name is stored. Answers
// its descriptor, or -1 with errno set. With allowed, a name it refuses is
// not created: the answer is kUniqueFileRefused with that name stored.
constexpr int kUniqueFileRefused = -2;
int CreateUniqueFile(const std::string &prefix, const std::string &suffix, std::string *name,
                     int (*allowed)(const char *path) = nullptr);

// Locks on byte ranges of open files (exclusive only, never waiting).
DAG IolibLockFile(DAG args);    // 42: true when locked, false when held elsewhere
DAG IolibTestLock(DAG args);    // 43: true when the range could be locked now
DAG IolibUnlockFile(DAG args);  // 44

// ---------------------------------------------------------------------------
// Environment and directory operations of iolib
// ---------------------------------------------------------------------------
// Each takes the whole iolib argument sequence (the operation number first).

DAG IolibCurrentDir(DAG args);  // 27
DAG IolibGetEnv(DAG args);      // 28
DAG IolibMakeDir(DAG args);     // 29
DAG IolibRemoveDir(DAG args);   // 30
DAG IolibIsDir(DAG args);       // 32
DAG IolibListDir(DAG args);     // 33
DAG IolibFileStatus(DAG args);  // 46
DAG IolibTempDir(DAG args);     // 48
DAG IolibSetEnv(DAG args);      // 49

// ---------------------------------------------------------------------------
// XML reader and writer of the _xml builtin
// ---------------------------------------------------------------------------

// Reads one XML item into the _XML_ tree, simplified. read answers the next
// character, 0 or -1 at the end (null: the standard input); tags and entities
// are the operands of the caller's lists of equations (null: none). The
// option namespaces = false drops name prefixes; any other option is a
// continuation, called with the tree and the offset of the item's last
// character, whose value is the answer. Raises the reader's errors.
DAG ParseXml(XmlReadCharFn read, void *data, DAG tags, DAG entities, DAG option);
// Appends the XML text of a tree; raises the writer's errors.
void PrintXml(DAG tree, DAG tags, DAG entities, std::string *out);
// The two modes of _xml, given its checked argument sequence (mode, x, tags,
// entities [, option]).
DAG XmlReadString(DAG arguments);
DAG XmlWriteString(DAG arguments);

// ---------------------------------------------------------------------------
// rtable formats of printf and scanf
// ---------------------------------------------------------------------------

// printf of an rtable argument: every element through the printf engine with
// the element format (a conversion text and its letter), laid out by
// the option text (letters b+ b- c<char> e v n s t x). Errors go to error,
// which ends the output (null error: raised).
void FormatRtableForPrintf(DAG rtable, const char *elementSpec, const char *optionText,
                           void (*output)(void *data, int ch), void (*error)(void *data, const char *message),
                           void *sink);
// Calls callback(context, rtable, row, column) for every position of the band
// of lower width p and upper width q of a two-dimensional rtable, diagonal by
// diagonal; a callback answer of 0 stops the walk.
typedef int (*BandIndexFn)(void *context, DAG rtable, int64_t row, int64_t column);
void ForEachBandIndex(DAG rtable, int64_t p, int64_t q, BandIndexFn callback, int transposed, int plus,
                      void *context);
// scanf of an rtable: the element format, the option text, the
// dimension sequence (ranges a..b, null entries for unspecified sizes) and
// the table code (a, m, c or r) as the scanf engine read them from the
// format; the elements come through input with the engine's lookahead.
DAG ScanRtable(const char *elementSpec, const char *optionText, DAG dimensions, int tableCode, ScanInputFn input,
               void *data, int32_t *lookahead);
