// The chief header of the file layer behind iolib: the descriptor table and
// its records, the I/O lock, the current output target, the kernel's file
// error messages, reading and writing characters through descriptors, output
// redirection and the bookkeeping of open files. Every operation that touches
// the table expects the I/O lock to be held unless its comment says otherwise.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "io/io.h"
#include "store/dag.h"

// ---------------------------------------------------------------------------
// Descriptor records and the table
// ---------------------------------------------------------------------------

enum FileKind : int32_t {
  kFileUnused = 0,
  kFileStream = 1,     // a buffered stdio stream of a file
  kFileDirect = 2,     // the front end's `terminal` (rawFd -1) and `default` (rawFd -2)
  kFileRaw = 3,        // an unbuffered system descriptor
  kFilePipe = 4,       // nothing opens one here
  kFileProcess = 5,    // nothing opens one here
  kFileInterface = 6,  // INTERFACE_<NAME>: each finished line goes to the front end as a call
};
// The names iostatus reports, by kind.
extern const char *const kFileKindNames[7];

constexpr int32_t kDirectTerminalFd = -1, kDirectDefaultFd = -2;
// pendingChar values: nothing pushed back, and an end of input already met.
constexpr int32_t kNoPendingChar = -2, kPendingEndOfInput = -1;
// The first array of the table; a full table grows straight to the file limit.
constexpr int64_t kInitialDescriptorCount = 50;

// The input of a DIRECT entry: the line the front end gave (protected from
// collection while it is held here) and the next character of it.
struct DirectInputCursor {
  DAG line;
  const char *next;
};

struct FileDescriptorRecord {
  // STREAM, PROCESS: the FILE. DIRECT: its DirectInputCursor. INTERFACE: the
  // std::string collecting the current output line. RAW: none.
  void *stream;
  int32_t rawFd;         // RAW: the descriptor; DIRECT: -1 or -2; else 0
  int64_t readMode;      // 1: open for reading only, reopened before a write
  int64_t textMode;      // 1 TEXT, 0 BINARY
  int64_t locked;        // nonzero while a region is locked through iolib
  int32_t kind;          // FileKind; 0 marks a free entry
  int32_t pendingChar;   // pushed-back character, kNoPendingChar or kPendingEndOfInput
  char *name;            // the entry's own copy of its name text
  int64_t nameIsString;  // 1: named by a STRING, 0: by a NAME
  // STREAM: 1 when the last transfer was a write. An update stream must be
  // repositioned between a write and a read (and back), or the bytes land
  // where the stdio buffer, not the reader, stood.
  int32_t lastWrite;
};

// The entry of an index below the capacity (no test that it is open).
FileDescriptorRecord *DescriptorEntry(int32_t index);
int64_t DescriptorCapacity();
int64_t OpenDescriptorCount();
// The largest number of entries open at once (kernelopts(filelimit)).
int64_t CurrentFileLimit();

// A free entry with its name recorded (raises "too many files already open").
int32_t AllocateFileDescriptor(const char *name, DagTypeId nameType);
// Opens the recorded name of the entry; offset: where a reopened file was.
void IOLibOpenFile(int32_t index, int read, int text, int64_t offset, int32_t kind, int reopen);
// Makes the allocated entry a STREAM for update over a descriptor the caller
// has just created (the stream owns it from then on); raises as opening does.
void OpenStreamOnDescriptor(int32_t index, int fd, int text);
// op 1 opens a STREAM, op 20 a RAW descriptor; answers the index.
int32_t OpenFileByName(int op, DAG name, int read, int text);
// Element 2 of the iolib arguments as an open entry usable for the operation:
// a descriptor number, or a name opened implicitly as a STREAM.
int32_t ResolveFileArgument(DAG args, int read, int text, int keepText);
// Element 2 must be a descriptor number, a NAME or a STRING (the lock need
// not be held).
void CheckFileArgument(DAG args);
// Closes the entry and frees it; 0, or -1 with errno set when the system's
// close failed (the entry is free either way).
int CloseFile(int32_t index);
// iolib 7 and 8 for one argument: close, and with remove delete the file.
void CloseFileArgument(DAG argument, int remove);
// The stdio stream of a STREAM entry (and of a PROCESS entry unless a
// seekable one is asked for); otherwise raises.
FILE *StreamOfEntry(FileDescriptorRecord *entry, int seekable);
// The parts of a "kovra://" or "this://" address, each into a buffer of 261
// bytes when given: archive address, workbook path, member, full address.
void SplitWorkbookUri(const char *text, char *archive, char *workbook, char *member, char *full);
// A NAME other than `terminal`, `default` and INTERFACE_ names as the STRING
// of its text, and a workbook address as the name that is opened for it.
DAG NormalizeFileName(DAG name);

// ---------------------------------------------------------------------------
// The I/O lock
// ---------------------------------------------------------------------------

// One process-wide mutex over the table, the output target, the terminal
// line and the child-process list; taken only in multithreaded mode, with
// the holder's collection-suspend depth raised. Not re-entrant.
extern KernelMutex IoLock;

// Holds IoLock for a scope (given back on every way out, errors included).
// Release and Reacquire let go of it around a wait for the front end.
class IoLockRegion {
 public:
  // take false: the caller holds the lock already; nothing is taken or given back.
  explicit IoLockRegion(bool take = true) {
    if (take) Reacquire();
  }
  ~IoLockRegion() { Release(); }
  void Release();
  void Reacquire();
  IoLockRegion(const IoLockRegion &) = delete;
  IoLockRegion &operator=(const IoLockRegion &) = delete;

 private:
  _ThreadLocalData *state_ = nullptr;
  bool held_ = false;
};

// ---------------------------------------------------------------------------
// Output target, front end, workbook names, file errors
// ---------------------------------------------------------------------------

// The target of writeto/appendto: the NAME `terminal`, a STRING full path,
// an INTERFACE_ NAME or a "kovra://" STRING. Read under IoLock.
DAG CurrentOutputTarget();
// Replaces it (IoLock held): the old one is released from protection.
void SetCurrentOutputTarget(DAG target);

// "this://rest" as the "kovra://" address in the open workbook (the empty
// STRING when too long); raises when no workbook is open.
DAG ResolveWorkbookName(const char *text);
// The "kovra://" address of a workbook name: a "kovra://" text as it is,
// "this://rest" in the open workbook; empty for any other text, and for a
// this:// name while no workbook is open or when the address is too long.
std::string WorkbookAddressOf(const char *text);
// The file that secure mode checks for a name: the workbook file of a
// workbook address or of a member's local copy (the file really read and
// written), any other name itself.
std::string AccessPathOf(const char *name);
// A workbook member as a local file, and whether the copy was made for this
// caller (who releases it when done); false when the text names no existing
// member.
bool WorkbookMemberLocalFile(const char *text, std::string *path, bool *made);
// The database of the open workbook as a STRING, else raises.
DAG WorkbookDatabase();
// The same text, empty when the front end names no workbook.
std::string AskWorkbookDatabase();
// The workbook library calls for files of workbook addresses: a member is
// reached through a local copy that goes back into the workbook when released.
bool WorkbookUriExists(DAG address);
DAG WorkbookOpenUri(DAG address);
bool WorkbookAddAttachment(const char *archive, const char *file, const char *member, int flag);
// Stores back and removes the local copy of a workbook member, when path is one.
void WorkbookReleaseLocalFile(const char *path);

// Raises the kernel's message for a failed file operation. index >= 0: that
// entry is closed first and the message ends " - file closed". name (or null)
// is %1. takeLock: take IoLock around the close. The error code defaults to
// errno as it stands at the call, before anything else can change it.
[[noreturn]] void RaiseFileError(int32_t index, DAG name, int takeLock, int error = errno);
// The message template RaiseFileError chooses for an error code.
const char *FileErrorMessage(int error, bool withName);
// The index of the open entry of that name, or -1.
int32_t FindOpenDescriptorByName(DAG name, int takeLock);
// The file text a descriptor number, NAME or STRING stands for.
std::string ResolveFileNameText(DAG argument);
// The same without the descriptor form: the normalised name expression.
DAG ResolveFileName(DAG argument);

// ---------------------------------------------------------------------------
// Reading and writing characters
// ---------------------------------------------------------------------------

// What writers hand to WriteCharToFile (also the printf engine's and the
// printer's sink): the recorded error, the count and the entry.
struct FileWriter {
  DAG error;
  int64_t count;
  int32_t index;
};
// The next character 0-255 of the entry, or -1 at the end of input.
int ReadCharFromFile(int32_t index);
// The reader form the scanf engine takes: data points at an int32_t index.
int ReadCharFromFileInput(void *data);
void WriteCharToFile(void *writer, uint32_t character);
void WriteTextToFile(FileWriter *writer, const char *text);
// The error callback of the printf engine and the printer over a FileWriter.
void RecordFileWriterError(void *writer, const char *message);
// Sends the pending terminal text to the front end.
void FlushTerminalLine();
int64_t TerminalLineLength();
// Characters (0: every byte) from the current position to the end.
int64_t CountCharsToEnd(int32_t index, int character);
// Byte offsets, TEXT files included.
int SeekStream(FILE *stream, int64_t offset, int origin);
int64_t TellStream(FILE *stream);

// iolib operations over files (each takes the whole argument sequence).
DAG IolibReadLine(DAG args);         // 2
DAG IolibWriteLine(DAG args);        // 3
DAG IolibPosition(DAG args);         // 6
DAG IolibFprintf(DAG args);          // 9
DAG IolibEndOfFile(DAG args);        // 21
DAG IolibCountChars(DAG args);       // 34
DAG IolibReadChar(DAG args);         // 35
DAG IolibReadLineOnce(DAG args);     // 45

// ---------------------------------------------------------------------------
// Output streams and redirection
// ---------------------------------------------------------------------------

// writeto (append 0) and appendto (append 1).
void RedirectOutput(DAG target, int append);
// The printf engine onto the current output.
void PrintToOutputStream(const char *format, DAG arguments);
// An expression in 1-D form onto the current output.
void PrintExprToOutputStream(DAG expression, int twoDimensional, _ThreadLocalData *state);
void EmitNewline();

// ---------------------------------------------------------------------------
// Listing, closing and resetting
// ---------------------------------------------------------------------------

// Closes by kind and frees the name, leaving kind and the count (shutdown).
int CloseFileEntry(int32_t index);
// Every open entry, under IoLock (at quit and exit).
void CloseAllFiles();
typedef int (*DescriptorVisitor)(int32_t index, void *data);
// Calls visit for each open entry in index order, under IoLock, until it
// answers 0. The visitor must not take IoLock.
void ForEachOpenDescriptor(DescriptorVisitor visit, void *data);
// The iostatus row of an entry: [index, name, kind, FP(..) or FD(..), mode, type].
DAG IostatusRow(int32_t index);
// A visitor of ForEachOpenDescriptor: appends the entry's row to the EXPSEQ
// that data points at (a fresh, unsimplified one); answers 1.
int AppendIostatusRow(int32_t index, void *data);
int32_t FindDescriptorByName(const char *text, int isString);
DAG IolibIostatus(DAG args);  // 13
// Start-up (0): the lock, the terminal as target, no table. Restart (1):
// every entry closed, the table gone, output back to the terminal.
void ResetIoState(int restart);
// The child-process list's own reset, called by ResetIoState (null: none).
extern void (*ResetChildProcessesHook)(int restart);
