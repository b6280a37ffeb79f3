// Printer and serialisation services used by the rest of the kernel.
#pragma once

#include <string>

#include "store/dag.h"

// ---------------------------------------------------------------------------
// The .k reader
// ---------------------------------------------------------------------------

// The character source: the next byte, 0 or -1 at the end of input.
typedef int (*DotKReadChar)(void *data);
typedef void (*DotKEndOfInputFunction)(void *callbackData, int64_t position);
typedef void (*DotKMessageFunction)(void *callbackData, int64_t position, const char *message);

// The deepest nesting of records the .k writer writes: the reader, whose
// limit is its thread's stack, reads this many levels on a stack of 2 MB.
constexpr int64_t kDotKDeepestNesting = 100000;

// DotKReadOptions bits; the rest are ignored.
constexpr uint32_t kDotKNoDittoConversion = 0x20;
constexpr uint32_t kDotKKeepStringAttributes = 0x40;
constexpr uint32_t kDotKHardwareFloats = 0x80;
constexpr uint32_t kDotKLoading = 0x400;
constexpr uint32_t kDotKOldNames = 0x800;
// Lets `|` records (objects rebuilt by running code) through: only for the
// library and file loaders and the kernel's own front-end link.
constexpr uint32_t kDotKAllowObjects = 0x10000;

// Reads one expression of .k text. Never raises: an input or kernel error goes
// to onError and answers an ERROR node holding the message; a premature end
// goes to onEndOfInput and answers null. Null functions take the defaults,
// null table a private one; countInOut and positionInOut may be null.
KOVRA_API DAG ParseDotK(DotKReadChar getChar, DotKEndOfInputFunction onEndOfInput, DotKMessageFunction onError,
                        DotKMessageFunction onWarning, uint32_t options, void *repository, DAG table,
                        int64_t *countInOut, int64_t *positionInOut, void *readData, void *callbackData);
// The type of the expression the text holds, reading no further than needed; 0 when unknown.
KOVRA_API int ParseTypeDotK(DotKReadChar getChar, DotKEndOfInputFunction onEndOfInput,
                            DotKMessageFunction onError, DotKMessageFunction onWarning, uint32_t options,
                            void *repository, DAG table, void *readData);

// ---------------------------------------------------------------------------
// The output writer: the line-breaking character sink of every text producer
// ---------------------------------------------------------------------------

typedef void (*WriterPutCharFunction)(void *data, int ch);
typedef void (*WriterErrorFunction)(void *data, const char *message);
typedef void (*WriterContinuationFunction)(void *data);

struct OutputWriter {
  int32_t column;       // characters counted on this line; -1 while a newline is put
  int32_t width;        // 0 or less: never broken
  int32_t lastChar;     // 0 right after the backslash that closed a pair
  WriterPutCharFunction putChar;
  WriterErrorFunction error;
  WriterContinuationFunction continuation;
  void *userData;
  int32_t columnLimit;  // past it every write is dropped
};

void WriterDefaultPutChar(void *data, int ch);
void WriterDefaultError(void *data, const char *message);
void WriterDefaultContinuation(void *data);
// Null functions get the defaults; null (after "out of memory" through the
// error function) when the record cannot be had.
OutputWriter *NewOutputWriter(WriterPutCharFunction putChar, WriterErrorFunction error,
                              WriterContinuationFunction continuation, int32_t width,
                              int32_t initialColumn, int32_t columnLimit, void *userData);
void DisposeOutputWriter(OutputWriter *writer);
void WriterBreakFullLine(OutputWriter *w);

// The character rule, inline on the printer's hot path; only the sink is indirect.
inline void WriterPutChar(OutputWriter *w, int ch) {
  if (w->column > w->columnLimit) return;
  if (ch == '\n') {
    w->column = -1;
  } else if (ch < 0) {
    w->putChar(w->userData, ch);
    return;
  } else if (w->width > 0 && w->column >= w->width - 1) {
    if (w->column >= w->width || (ch == '\\' && w->lastChar != '\\')) WriterBreakFullLine(w);
  }
  w->putChar(w->userData, ch);
  w->column++;
  w->lastChar = (w->lastChar == '\\' && ch == '\\') ? 0 : ch;
}
void WriterPutString(OutputWriter *w, const char *text);
void WriterPutEscapedString(OutputWriter *w, const char *text);
void WriterPutInteger(OutputWriter *w, int64_t value);
void WriterPutRawString(OutputWriter *w, const char *text);
void WriterBreakLine(OutputWriter *w);
void WriterPutOptionalSpace(OutputWriter *w);
void WriterPutBackslash(OutputWriter *w);
void WriterReportError(OutputWriter *w, const char *message);

// ---------------------------------------------------------------------------
// The 1-D printer
// ---------------------------------------------------------------------------

// PrintFlags bits.
constexpr uint32_t kPrintPlain = 0x1;
constexpr uint32_t kPrintTypedForms = 0x2;
constexpr uint32_t kPrintQuoteLevelOne = 0x4;
constexpr uint32_t kPrintTildes = 0x8;
constexpr uint32_t kPrintAddresses = 0x10;
constexpr uint32_t kPrintTypedRtableCalls = 0x20;
constexpr uint32_t kPrintNoEscapes = 0x40;
constexpr uint32_t kPrintFinalSeparator = 0x80;
constexpr uint32_t kPrintTypesettingTest = 0x100;
constexpr uint32_t kPrintProtectAssignments = 0x200;
constexpr uint32_t kPrintRecordDepth = 0x400;
constexpr uint32_t kPrintTruncate = 0x800;
constexpr uint32_t kPrintNoModulePrefix = 0x1000;
constexpr uint32_t kPrintAnsiColours = 0x2000;
constexpr uint32_t kPrintLongDelimiters = 0x4000;
constexpr uint32_t kPrintMarkCurrentStatement = 0x8000;
constexpr uint32_t kPrintIndentShift = 16;  // bits 16-23: indentation mode, base column + 1
constexpr uint32_t kPrintIndentMask = 0xff0000;
constexpr uint32_t kPrintElideBodies = 0x10000000;

typedef void (*PrintPutCharFunction)(void *data, int ch);
typedef void (*PrintErrorFunction)(void *data, const char *message);

// Prints dag as 1-D text; an error while printing goes to errorFn and the call
// returns normally. width 0 or less: no line breaking.
KOVRA_API void PrintKovra(DAG dag, PrintPutCharFunction putChar, PrintErrorFunction errorFn, int width,
                          uint32_t flags, DAG enclosingProc, void *userData);
// Prints operands startIndex .. last of dag separated by separator.
KOVRA_API void PrintKovraList(DAG dag, int64_t startIndex, const char *separator,
                              PrintPutCharFunction putChar, PrintErrorFunction errorFn, int width,
                              uint32_t flags, DAG enclosingProc, void *userData);
// The name-quoting tests shared with the typesetter.
int NameNeedsQuotes(const char *text);
int IsNeutralOperatorName(const char *text);
bool IsCompoundAssignmentCall(DAG node);
// The declaration of a static module member for display: x :: static for an
// entry x, x :: static(T) for x :: T, x a fresh name without attributes.
DAG StaticMemberDecl(DAG entry);

// ---------------------------------------------------------------------------
// Deep copy and inert forms
// ---------------------------------------------------------------------------

// A block of that many words for a copied node, or null.
typedef Word *(*CopyAllocator)(void *data, Word words);
// A structural copy keeping sharing; 2 when the DAG cannot be copied (a node
// kind that is not copied, or the allocator answered null).
KOVRA_API DAG CopyDAG(DAG dag, CopyAllocator allocator, void *data);
// One node and everything below it; table null: a table made for the call.
DAG CopyDagNode(DAG node, CopyAllocator allocator, DAG table, void *data);

// The inert tag set.
constexpr int kInertSelectionFlags = 110;
int64_t LookupInertTag(DAG object, int64_t *variant);
DAG ResolveInertCall(DAG x);
bool IsInertAttribute(DAG x);
bool IsNameOrTypedName(DAG x);
DAG InertOperatorName(int64_t typeId);
// The installed NAME "_Inert_" + tag.
DAG InertTagName(const char *tag);

struct ToInertContext {
  int64_t expansionLimit;
  int64_t expansionDepth;
  uint8_t selected[kInertSelectionFlags];
  DAG memo;
  DAG referenceMemo;  // node -> holds a LOCAL, PARAM or LEXICAL; made on first need
};
DAG ConvertToInert(DAG node, ToInertContext *context, _ThreadLocalData *state);

struct FromInertContext {
  DAG routine;
  int64_t positionalCount;
  int64_t parameterBound;
  int parseOption;
  int inertOperators;
  int functionNamePosition;
  DAG memo;
  // Installed names whose attributes this conversion changed: an EXPSEQ of
  // (name, old attributes) pairs, put back when the conversion fails.
  DAG changedNames;
};
DAG FromInert(DAG inert, FromInertContext *context);

// The builtins' kernel entries.
DAG RunToInert(DAG expression, DAG tags, uint8_t include, int64_t expansionLimit);
// The temporary and the permanent entries (key = value sequences) of a Cache,
// read under its address lock: a search by another thread moves pairs.
void ReadCacheEntries(DAG cache, DAG *temporary, DAG *permanent);
DAG RunFromInert(DAG arguments);
// Argument handling of the FromInert builtin: the call's argument sequence.
// (The ToInert builtin reads its options in the builtin fronts.)
DAG FromInertBuiltin(DAG arguments);

// Address handles (developer tools).
#include "tools/inspect.h"

// ---------------------------------------------------------------------------
// The .k writer
// ---------------------------------------------------------------------------

typedef void (*DotKSinkFunction)(void *data, int ch);
typedef void (*DotKErrorFunction)(void *data, const char *message);
// DotKOptions bits; all others are ignored.
constexpr uint32_t kDotKNoValues = 0x1;
constexpr uint32_t kDotKNameAlwaysAttributed = 0x8;
constexpr uint32_t kDotKDisplay = 0x80;
constexpr uint32_t kDotKElideIntegers = 0x100;
constexpr uint32_t kDotKKeepLocalNames = 0x200;
constexpr uint32_t kDotKExpandPolynomials = 0x1000;
// Writes dag as .k text to sink (null: standard output); errors go to onError
// (null: standard error) and end the text where it stands. A null table numbers
// privately from 0; a caller's table continues from startCount, and the answer,
// also after an error, is the count to pass to the next call.
KOVRA_API int64_t PrintDotK(DAG dag, DotKSinkFunction sink, DotKErrorFunction onError, int32_t width,
                            uint32_t options, void *saveContext, DAG table, int64_t startCount,
                            void *sinkData);
// Builtin dispatch's argument-count error (least form kept with the builtins);
// maximum -1: no upper bound. Never returns.
[[noreturn]] void RaiseArgumentCountError(DAG name, int64_t minimum, int64_t maximum, int64_t received);

// ---------------------------------------------------------------------------
// File names and byte-range locks
// ---------------------------------------------------------------------------

// Full paths within 260 bytes: 0 with the path in out, the bytes needed when
// outLen is too small, -1 on failure (raise set: the failure's error instead).
// "/" is the only separator; the current directory is never changed.
int QualifyFileName(const char *name, int raise, char *out, size_t outLen);
int QualifyFileNameIn(const char *baseDir, const char *name, int raise, char *out, size_t outLen);
int QualifyDirectoryName(const char *dir, int raise, char *out, size_t outLen);
// The last "/" of path, or null.
const char *FindLastPathSeparator(const char *path);
// Advisory write locks on bytes first..last of an open file, never waiting:
// 1 locked, 0 when any lock (this process's own too) holds part of the range.
int LockFileRange(int fd, int64_t first, int64_t last);
int UnlockFileRange(int fd, int64_t first, int64_t last);
// 1 when the range could be locked now; nothing is locked.
int TestFileRangeLock(int fd, int64_t first, int64_t last);

// ---------------------------------------------------------------------------
// .k files
// ---------------------------------------------------------------------------

// Reads and executes the records of a .k file: 1 when read, 0 when it could
// not be opened with quiet set (else "could not open ..."). table null: the
// thread's load table; firstOut (may be null) receives the first record's value.
// A record error is raised after the thread's %, %%, %%%, _ans and libname
// are back as they were. Repository members need the library archives: a
// repository given answers 0 when quiet, else an error.
int LoadDotKMember(const char *name, int quiet, void *repository, DAG table, DAG *firstOut);
int ReadDotKFile(const char *name, int quiet, void *repository, DAG table, DAG *firstOut);
// The NAME of the first record's type, FAIL when it cannot be opened, NULL when unknown.
DAG ReadDotKMemberType(const char *name, int quiet, void *repository);
// The save statement's writers: .k records of items (a sequence's elements)
// under the header K7R0, and the text form of assignments of names.
void OpenSaveRepository(const char *path, DAG items, DAG repository);
// The same records as bytes (a library archive member). With the repository
// being written (saveContext), local names are written as references to
// objects of that repository, which become members of their own.
std::string DotKImageOf(DAG items, void *saveContext = nullptr);
void SaveToFile(const char *path, DAG names);
// Whether a repository is a workbook archive, whose members the workbook
// library keeps.
bool IsFolioArchive(const void *repository);

// ---------------------------------------------------------------------------
// Print preprocessing
// ---------------------------------------------------------------------------

// The display form of a value for a graphical front end. flags: 1 names that
// are direct elements of the top sequence show their values, 2 plot calls
// renamed, 4 the typesetting wrap (standard worksheet front end only).
// printlevel, table marks and the record display depth are restored on every
// way out; errors of print/<name>, ModulePrint and the like propagate.
DAG prtprepro(DAG expression, int flags);
// One expression with the state of a prtprepro call (a PrintPreprocess state).
DAG prtprepro1(DAG expression, int evaluateNames, void *state, int secondPass);
// The form of a value printed on one line of text (lprint).
DAG lprtprepro1(DAG expression);
DAG LinePreprocessNode(DAG expression, void *state);
// The id an object shows with in its display name: stable while it lives,
// unrelated to its address.
uint64_t ObjectDisplayId(DAG object);
