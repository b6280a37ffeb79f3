// Private to the file layer: its message texts and the small helpers that
// the descriptor table, the readers and writers and the dispatcher share.
#pragma once

#include <cstring>

#include "io/iolib.h"

namespace iolib {

// Descriptors and opening.
constexpr char kMsgTooManyFiles[] = "too many files already open";
constexpr char kMsgDescriptorNotInUse[] = "file descriptor not in use";
constexpr char kMsgFileArgumentRequired[] = "file name or descriptor required";
constexpr char kMsgTerminalOnlyFopen[] = "`terminal` or `default` can only be used with fopen";
constexpr char kMsgAlreadyOpen[] = "file \"%1\" already open";
constexpr char kMsgNoWriteAccess[] = "permission denied: no write access (%1)";
constexpr char kMsgInUseByWriteto[] = "file currently in use by writeto or appendto";
constexpr char kMsgRawText[] = "TEXT mode not supported for raw I/O";
constexpr char kMsgInitialSeek[] = "could not seek to initial offset - file closed";
constexpr char kMsgLockedMode[] = "Operation does not match I/O mode of locked file";
constexpr char kMsgOpenInRead[] = "file or pipe already open in READ mode";
constexpr char kMsgNoWorkbook[] = "this:// can only be referenced from within an open workbook";
constexpr char kMsgNotForOperation[] = "file %1 not cannot be used for this operation";
constexpr char kMsgNotOnStream[] = "operation not allowed on `%1` stream";
constexpr char kMsgUnexpectedCloseArgument[] = "unexpected argument, filename or file handle expected\n";
constexpr char kMsgNoWorkbookLibrary[] = "cannot add member %1 to workbook %2";
constexpr char kMsgInvalidDescriptor[] = "invalid file descriptor";
constexpr char kMsgNameOrDescriptorExpected[] = "file name or descriptor expected";
constexpr char kMsgUnexpectedArguments[] = "unexpected arguments";
constexpr char kMsgFileClosedSuffix[] = " - file closed";

// Reading and writing.
constexpr char kMsgCannotRead[] = "cannot read from this type of file";
constexpr char kMsgFileAndCharacter[] = "file and character expected";
constexpr char kMsgStringSecond[] = "string expected for second argument, %1 received";
constexpr char kMsgFileAndPosition[] = "file and optional position expected";
constexpr char kMsgPositionType[] = "file position must be an integer or infinity";
constexpr char kMsgSeekFailed[] = "could not perform seek";
constexpr char kMsgStreamAndRawOnly[] = "operation only supported for STREAM and RAW files";
constexpr char kMsgStreamOnly[] = "operation only supported for STREAM files";
constexpr char kMsgFormatExpected[] = "format string expected";
constexpr char kMsgInputAndFormat[] = "input and format strings expected";

// Redirection.
constexpr char kMsgRedirectTarget[] = "name or string expected for `%1` filename";
constexpr char kMsgFileInUse[] = "file is in use";
constexpr char kMsgCannotOpenTarget[] = "cannot open file \"%1\" to %2 to";
constexpr char kMsgNoOutputStream[] = "unable to initialize output stream";

inline bool IsText(DAG x) { return IsType(x, STRING) || IsType(x, NAME); }
inline bool TextIs(DAG x, const char *text) { return IsText(x) && strcmp(DagText(x), text) == 0; }
inline bool IsInterfaceStreamText(const char *text) { return strncmp(text, "INTERFACE_", 10) == 0; }
// `terminal` and `default` as NAMEs.
inline bool IsTerminalName(DAG x) {
  return IsType(x, NAME) && (strcmp(DagText(x), "terminal") == 0 || strcmp(DagText(x), "default") == 0);
}
// A non-negative integer, immediate or big.
inline bool IsDescriptorNumber(DAG x) {
  return (IsImmediate(x) && ImmediateValue(x) >= 0) || IsType(x, INTPOS);
}
// The elements of an argument sequence after the operation number.
inline int64_t ArgumentCount(DAG args) { return IsType(args, EXPSEQ) ? int64_t(DagLength(args)) - 2 : 0; }
// Argument i (1 the first after the operation number).
inline DAG Argument(DAG args, int64_t i) { return DagOp(args, Word(i + 1)); }
inline DAG Sequence(DAG a) { return new2(DagTypeBits(EXPSEQ), a); }
inline DAG Sequence(DAG a, DAG b) { return new3(DagTypeBits(EXPSEQ), a, b); }
inline DAG FrontEndCall(const char *head, DAG arguments) { return newFUNCTION(naminstall(head), arguments); }

// The index of a descriptor number that names an open entry, else raises.
int32_t OpenDescriptorIndex(DAG number, const char *message);
// Frees a half-made entry: its name, and the slot marked free.
void ReleaseHalfOpenedEntry(int32_t index);
// Two file names of the same type name one file: equal texts, or STRINGs
// whose fully qualified paths are equal (writeto records the qualified path,
// iolib the name as it was given).
bool SameFileName(const char *a, const char *b, bool isString);
// The open entry whose name is the same file as text, or -1.
int32_t FindDescriptorOfFile(const char *text, bool isString);
// Frees the array (its entries already closed): no table, capacity 0.
void ForgetDescriptorTable();
// The entry's name as the expression it was given as.
DAG EntryName(const FileDescriptorRecord *entry);

}  // namespace iolib
