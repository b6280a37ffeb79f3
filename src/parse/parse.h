// The chief header of the language front end: the parse entry and its record,
// tokens and token values, the lexer, the grammar driver, input streams and the
// preprocessor, the source reader, and the statement and definition checks.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "parse/tokens.h"
#include "store/dag.h"

// ===========================================================================
// Parse entry and parse-data record
// ===========================================================================

// A source position: the line's start offset as the position callback gave
// it, the characters read on the line after its first, the line number, the
// file name (a STRING or null) and whether the next character starts a line.
// The position of a character is lineStart + column.
struct ParsePosition {
  int64_t lineStart;
  int64_t column;
  int64_t line;
  DAG file;
  int64_t atLineStart;
};
inline int64_t PositionOffset(const ParsePosition &p) { return p.lineStart + p.column; }

// The value of a token or grammar symbol with its source span.
struct ParseValue {
  DAG dag;            // null when the token has none; the free-list link while free
  int32_t character;  // first character of an operator or punctuation token
  DAG file;
  int64_t line;
  int64_t start;
  int64_t end;
  DAG location;       // the position entry, built on demand
  int64_t inUse;
  int64_t tracking;   // copy of buildLocations: 0 builds no entries
};

struct ParseValueBlock;
// The token-value pool of one parse: values are taken in blocks of 1,024.
struct ParseValuePool {
  uint32_t count;             // values taken from the blocks
  ParseValueBlock *blocks;    // newest first
  ParseValue *freeList;
  ParseValue *current;        // the value of the token returned last (CurrentTokenValue)
};

typedef int (*ReadCharCallBack)(void *hostData);
typedef void (*EndOfInputCallBack)(void *hostData, int64_t position);
typedef void (*SyntaxErrorCallBack)(void *hostData, int64_t position, const char *message);
typedef void (*WarningCallBack)(void *hostData, int64_t position, const char *message);
typedef DAG (*LabelValueCallBack)(void *hostData, int64_t label);
typedef int64_t (*PositionCallBack)(void *hostData, int64_t *lineStart, const char **fileName);
typedef void (*UnreadCallBack)(void *hostData);

// One record per caller, filled once and used for any number of parses. The
// two traps of the parse are C++ exceptions (ParseAbandoned below and the
// lexer's own end-of-input exception), so the record holds no jump buffers.
// The state that the grammar and lexer would otherwise keep process-wide
// (token code, error count, terminator, current value) lives here, so that a
// parse started from a callback of another one leaves its caller's intact.
struct ParseData {
  DAG result;                 // the statement; 0 when the parse was abandoned
  int64_t newlineWarnings;
  void *clientData;
  int64_t digitCount;         // digits of the last number token, leading zeros included
  DAG exponent;               // exponent of the last number token (immediate 0 when none)
  int64_t endOfInputSeen;
  int32_t pushback;           // -2 = none
  int32_t current;            // -2 = none
  int32_t lookahead;          // -2 = none, -1 = end of input
  int32_t lastToken;          // -2 = none
  ParsePosition currentPosition;
  ParsePosition lookaheadPosition;
  void *hostData;
  ReadCharCallBack readCharCallBack;
  EndOfInputCallBack endOfInputCallBack;
  SyntaxErrorCallBack syntaxErrorCallBack;
  WarningCallBack warningCallBack;
  LabelValueCallBack labelValueCallBack;
  PositionCallBack positionCallBack;
  UnreadCallBack unreadCallBack;
  ParseValuePool pool;
  int64_t buildLocations;
  // Per-parse grammar state. grammarToken is the code LexToken returned last
  // (-2 before the first); the grammar may set it to -2 when it drops its
  // lookahead. statementTerminator is 1 after ";", 0 after ":" (set by the
  // grammar when it reduces the terminator) and survives a parse.
  int32_t grammarToken;
  int64_t syntaxErrors;
  int64_t statementTerminator;
  // A character read beyond a one-digit "\x" escape, delivered before the
  // source is asked again (-2 = none), with its position.
  int32_t pendingChar;
  ParsePosition pendingPosition;
};

// ParseFlags, the second argument of ParseKovra.
constexpr int kParseResetSlots = 1;
constexpr int kParseNoNewlineWarnings = 2;
constexpr int kParseNoLocations = 4;

// Empty character slot.
constexpr int32_t kNoChar = -2;

KOVRA_API void MakeParseKovraData(ParseData *record, ReadCharCallBack readChar, EndOfInputCallBack endOfInput,
                                  SyntaxErrorCallBack syntaxError, WarningCallBack warning,
                                  LabelValueCallBack labelValue, PositionCallBack position,
                                  UnreadCallBack unread, void *data);
KOVRA_API void ClearKParseData(ParseData *record);
// One statement: its DAG, EmptyExpseq for an empty one, 0 for a failed parse.
// *terminator (when given) receives the record's statementTerminator.
KOVRA_API DAG ParseKovra(ParseData *record, int flags, int64_t *terminator, void *hostData);
KOVRA_API void FreeParseKovraData(ParseData *record);
// The parser ends a quit word before its terminator; a statement loop that
// goes on after a quit (one the front end refused) gives that terminator,
// after blanks, to the quit: the position after it, or p when none follows.
const char *AfterQuitTerminator(const char *p, const char *end);
// ParseKovra with another driver in place of RunParser (a driver that pulls
// tokens alone, for instance); the driver stores the result in the record.
DAG ParseKovraWith(ParseData *record, int flags, int64_t *terminator, void *hostData, int (*parser)());

// What leaves a parse that is abandoned (ReportParseError, ParseErrorProc);
// only ParseKovra catches it. Code between may clean up on its way but must
// let it pass.
struct ParseAbandoned {
  ParseData *record;
};

// The innermost parse in progress (null when none).
ParseData *CurrentParseData();
// The value of the token LexToken returned last in the innermost parse.
ParseValue *CurrentTokenValue();
void ParseWarning(const char *message);
// Reports through the innermost record's callbacks and abandons the parse.
[[noreturn]] void ReportParseError(const char *message);
// The text a syntax error reports; buffer is the caller's (64 bytes suffice).
const char *ReportSyntaxError(const char *message, int32_t code, char *buffer);
// "control character ... unexpected" for a code below 32, written into buffer
// (64 bytes suffice).
const char *ControlCharacterText(int32_t code, char *buffer);
void ParseErrorProc(const char *message, void *record);
// How often the calling thread holds the parser lock now (0 when it does not).
int64_t ParserLockDepth();
// Marks the DAGs held by the token values of every parse in progress.
struct ThreadLocalMarkStack;
void MarkParserState(ThreadLocalMarkStack *stack);

// ===========================================================================
// Tokens, token values and reserved words
// ===========================================================================

// Raised when a token value or a token's text cannot be had.
extern const char kMsgNoTokenMemory[];

// The code of a reserved word, or 0.
int32_t LookupReservedWord(const char *text);
// The first reserved word of a code, or null.
const char *ReservedWordText(int32_t code);
// The syntax-error text of a code 305-373 that has one, or null.
const char *TokenErrorText(int32_t code);
ParseValue *NewTokenValue(ParseData *record);
ParseValue *NewParseValue(ParseValue *first, ParseValue *last, DAG dag);
void FreeParseValue(ParseValue *value);
void RecordPosition(ParseValue *value);
void CopyPosition(ParseValue *to, ParseValue *from);
void FillPosition(ParseValue *to, ParseValue *from);
void JoinPositions(ParseValue *to, ParseValue *from);
void ExtendPosition(ParseValue *to, ParseValue *from);
// The entries of a list built by the operations above, as one sequence.
DAG PositionList(DAG list);
// The expression a label stands for, or null (the grammar raises "undefined label").
DAG ValueByLabel(DAG number);
DAG CombineDecimal(DAG integerPart, DAG fraction);
DAG AddSmallInteger(DAG integer, int64_t n);
// The values of the tokens ">=", "<=" and "<>": words holding (minus) the
// LESSEQ or INEQUAT type bits, not DAGs; null for other codes.
DAG RelationTokenWord(int32_t code);
bool IsRelationTokenWord(DAG x);
// The parse entry's side of the pool: release every block, and visit the
// values in use (newest block first).
void ReleaseParseValuePool(ParseValuePool &pool);
void ForEachParseValueInUse(ParseValuePool &pool, void (*visit)(ParseValue *, void *), void *data);

// ===========================================================================
// Lexer
// ===========================================================================

// The next token of the innermost parse; its value is CurrentTokenValue().
int32_t LexToken();

// Character codes beyond the bytes: escaped newline, back quote, double quote.
constexpr int32_t kEscapedNewline = 256;
constexpr int32_t kEscapedBackQuote = 257;
constexpr int32_t kEscapedDoubleQuote = 258;
// A NUL byte inside counted text (a line of a file): 0 itself ends the input,
// so such a source hands the lexer this code instead, which it reports as the
// control character it is.
constexpr int32_t kNulByte = 259;

// Character classes equal to the C locale's, whatever locale the process runs
// under; a byte with bit 7 set starts a name (UTF-8 text).
bool IsBlankChar(int32_t c);
bool IsNameStart(int32_t c);
bool IsNameChar(int32_t c);

// ===========================================================================
// Grammar: the parser driver and its actions
// ===========================================================================

// Parses one statement from CurrentParseData() into its result; 0 on
// acceptance. Every error leaves through ReportParseError.
int RunParser();
// The node with one (two) more operands at its end: a raw heap node grows in
// place (moving, with room to spare, when its block is full); a simplified
// node is never changed, a longer copy is answered instead.
DAG AppendOperand(DAG node, DAG x);
DAG AppendOperandPair(DAG node, DAG x, DAG y);

// ===========================================================================
// Input streams, line buffers, preprocessor, options, the parse builtin and
// the source-file reader
// ===========================================================================

// --- Input streams ---------------------------------------------------------

// An open source stream with its display name and counters.
struct InputSource {
  FILE *stream;             // null when closed; standard input is never closed
  const char *displayName;  // normalised, root-abbreviated; null when none was given
  int64_t lineCount;        // the number of the line being read
  int64_t lineStart;        // offset of the current line's first character; -1 before it
  int64_t charOffset;       // offset of the last character read; -1 before the first
  int64_t atLineStart;      // 1 when the next character begins a line
  int64_t endOfFile;
  int32_t utf16Mode;        // 0 8-bit; 255 after FF FE (little-endian); 254 after FE FF
};

// Status codes of OpenInputSource and ReadInputChar. kInputAccessDenied is
// ours: secure mode refused to let the file be read.
enum InputStatus : int {
  kInputEnd = 0, kInputOk = 1, kInputEmpty = 2, kInputReadError = 3, kInputOddBytes = 4,
  kInputWideChar = 5, kInputNotText = 6, kInputCannotOpen = 7, kInputAccessDenied = 8,
};

// Opens a file path or a kovra:// or this:// location (a null location is
// standard input). The first byte must be FF FE or FE FF (UTF-16 with a
// byte-order mark, characters up to 255 only) or one of 8-13 and 32-126:
// anything else, a UTF-8 byte-order mark or a leading non-ASCII letter
// included, is kInputNotText. Every failure leaves the source closed.
int OpenInputSource(InputSource *source, const char *location);
// One character, line ends unified to "\n".
int ReadInputChar(InputSource *source, int32_t *c);
void CloseInputSource(InputSource *source);
// The next line read is numbered `line`; `column` is the offset of the last
// character read on the line before it.
void SetInputPosition(InputSource *source, int64_t line, int64_t column);
void SetInputDisplayName(InputSource *source, const char *path);
// The one shared canonical text of a path ("\" read as "/", "." and ".."
// components resolved lexically). A display name only: files are always
// opened by the name the user gave.
const char *NormalizePath(const char *path);
// ">" and the rest for a normalised path below the installation root.
const char *AbbreviateInstallationRoot(const char *normalized);

// --- Line buffer -------------------------------------------------------------

// Growth of the text of a line buffer (the record is in store/dag.h).
constexpr int64_t kLineBufferInitialCapacity = 128;
constexpr char kMsgLineBufferMemory[] = "memory allocation failed";

void InitLineBuffer(LineBuffer *buffer);
int ReadLineIntoBuffer(LineBuffer *buffer, InputSource *source);
int JoinContinuationLines(LineBuffer *buffer, InputSource *source);
// Runs the line after a leading "!" through callsys (closed in secure mode).
int RunShellEscape(LineBuffer *buffer);
void PushLineBufferChar(LineBuffer *buffer, int32_t c);
void AppendToLineBuffer(LineBuffer *buffer, const char *text);
void SetLineBufferBytes(LineBuffer *buffer, const char *bytes, int64_t count);

inline int NextLineBufferChar(LineBuffer *buffer, int32_t *c) {
  if (buffer->position >= buffer->length) return 0;
  *c = (unsigned char)buffer->area[buffer->position++];
  return 1;
}
inline int PeekLineBufferChar(LineBuffer *buffer, int32_t *c) {
  if (buffer->position >= buffer->length) return 0;
  *c = (unsigned char)buffer->area[buffer->position];
  return 1;
}
inline int GetLineBufferChar(LineBuffer *buffer, int64_t index, int32_t *c) {
  if (index < 0 || index >= buffer->length) return 0;
  *c = (unsigned char)buffer->area[index];
  return 1;
}
inline int StepBackLineBuffer(LineBuffer *buffer) {
  if (buffer->position <= 0) return 0;
  buffer->position--;
  return 1;
}
inline void SkipLineBufferRest(LineBuffer *buffer) { buffer->position = buffer->length; }
inline void RewindLineBuffer(LineBuffer *buffer) { buffer->position = 0; }

// --- Preprocessor ------------------------------------------------------------

constexpr int kMacroSlots = 511;
constexpr int kMaxConditionalDepth = 100;
constexpr int kMaxIncludeLevels = 64;
// Longest $include and $file name, and longest joined $include candidate.
constexpr size_t kMaxIncludeName = 260;

struct MacroEntry {
  char *name;     // null: empty slot; kDeletedMacroName: deleted
  char *body;
  char *formals;  // one letter per formal, "." last for "..."; null for none
};
extern char kDeletedMacroName[];

enum QuoteState : int32_t { kQuoteNone = 0, kQuoteString = 1, kQuoteName = 2 };

// One level of the $include stack; level 1 is the file being read.
struct IncludeLevel {
  InputSource source;
  LineBuffer line;
  int64_t conditionalBase;   // $else ... $endif cannot reach below it
  int64_t commentDepth;      // open "(*" comments at the current point
  int64_t commentStartLine;  // where the outermost open comment began
  int32_t quoteState;
  char text[4];              // the opener's text (at most three characters)
};

struct ConditionalLevel {
  int32_t state;  // 0 no branch taken yet; 1 active; 2 a branch was taken
  int64_t line;   // where its $ifdef or $ifndef stood
};

// The preprocessor state and the echo of one source file being read. Large:
// it lives in its caller's frame and must not be copied (the line buffers
// point into themselves).
struct SourceReader {
  std::vector<std::string> includeDirectories;
  MacroEntry macros[kMacroSlots] = {};
  int64_t macroCount = 0;
  int64_t conditionalDepth = 0;
  ConditionalLevel conditionals[kMaxConditionalDepth + 1] = {};
  int64_t currentLevel = 0;
  IncludeLevel levels[kMaxIncludeLevels + 1] = {};
  // Echo of the lines read, sent after each statement.
  int64_t echoLength = 0;
  char echoBuffer[16384] = {};
  int64_t errorPosition = 0;
  std::string errorMessage;
  int64_t endOfInputFlag = 0;

  SourceReader() = default;
  SourceReader(const SourceReader &) = delete;
  SourceReader &operator=(const SourceReader &) = delete;
};

// Processes the current level's line; always 1 (errors are raised).
int Preprocess(SourceReader *reader);
// The rest of a $define line after the keyword.
void DefineMacro(SourceReader *reader, const char *text);
void ExpandMacros(SourceReader *reader);
void EndIncludeLevel(SourceReader *reader, int close, int check);
int OpenFirstLevel(SourceReader *reader, const char *path, const char *text);
void FreeMacroTable(SourceReader *reader);
// The macro of that name, or null.
const MacroEntry *LookupMacro(SourceReader *reader, const char *name, size_t length);
// Enters or overwrites a macro (the -D option); copies the texts.
void SetMacro(SourceReader *reader, const char *name, const char *body, const char *formals);
void RemoveMacro(SourceReader *reader, const char *name);

// --- Command-line option scanner ------------------------------------------

struct LongOption {
  const char *name;  // null ends a table
  int32_t hasArg;    // 0 none, 1 required, 2 optional
  int32_t *flag;
  int32_t val;
};

extern int koptind;
extern char *koptarg;
// The kernel's options: the single-letter set and the 27 long-option rows
// (callers act on the row index; kflag is row 6).
extern const char KernelOptionString[];
extern const LongOption KernelLongOptions[];
constexpr int kKernelLongOptionCount = 28;

int kgetopt_long(int argc, char *const *argv, const char *optstring, const LongOption *longopts,
                 int *longindex, const char *programName, const char *usageSuffix);
void ResetOptionScan();
[[noreturn]] void PrintUsage(const char *programName, const char *optstring, const char *usageSuffix);
// Applies -D, -I and -U of a command line (element 0 the program name) to a
// reader's macros and include directories.
void ParseTerminalOptions(SourceReader *reader, int count, char *const *vector, int reset);

// --- The parse builtin's string parser ---------------------------------------

// One statement parsed from a text: its DAG, EmptyExpseq when the text held
// none, null after an error when quiet. *terminator (when given) receives the
// parser's terminator flag for it: 1 after ";" (supplied or written), 0 after ":".
DAG ParseString(const char *text, int supplyTerminator, int64_t *outPosition, int quiet,
                int64_t *terminator = nullptr);

// --- The source-file reader ----------------------------------------------------

constexpr int64_t kEchoBufferLimit = 16382;

int OpenSourceFile(const char *path, SourceReader *reader);
// The next statement (EmptyExpseq when the parser answered null); *terminator
// (when given) receives 1 after ";" and 0 after ":", taken under the parse.
DAG ReadFileStatement(SourceReader *reader, int64_t *terminator = nullptr);
void CloseSourceFile(SourceReader *reader);
void SendEchoText(SourceReader *reader, const char *text);
void EchoSourceLine(int64_t lineNumber, const char *line, const char *prompt, SourceReader *reader);
// The parse-data callbacks of a source file (host data: the SourceReader).
int ReadTextFile(void *reader);
void ReportFileEndOfInput(void *reader, int64_t position);
void ReportFileSyntaxError(void *reader, int64_t position, const char *message);
// Also the parse builtin's, with a null reader.
void ReportParseWarning(void *reader, int64_t position, const char *message);
int64_t ReportFilePosition(void *reader, int64_t *lineStart, const char **fileName);
void UnreadFileChar(void *reader);
DAG ParseValueNone(void *reader, int64_t label);

// Where the source reader sends its echo, error reports and notes: a stream
// call INTERFACE_<NAME>(...) in, the front end's answer out. InterfaceCallback
// unless a host (or a test) installs its own; null restores it. Answers the
// one it replaced.
typedef DAG (*StreamCallFunction)(DAG call);
StreamCallFunction SetSourceReaderStream(StreamCallFunction function);

// The read statement's share (its least form until the read statement
// exists): the number of source reads in progress, the thread's stop word
// and the errorbreak rule.
extern std::atomic<int64_t> ReadNestingCount;
int64_t StopReadingFlag();
void ClearStopReadingFlag();
void RaiseReadSyntaxError(int severity);

// --- The read statement ----------------------------------------------------

// Reads a file of statements (quiet 0 raises when it cannot be read, 1
// answers FAIL, 2 warns and answers FAIL; display shows results of
// statements ended with ";"), or loads a .k file. EmptyExpseq when read.
DAG ReadSourceFile(const char *path, int quiet, int display);
// The same without the .k routing (the initialisation files).
DAG ReadSourceStatements(const char *path, int quiet, int display);
// The repository directory and member name of a .k path: the first libname
// entry that the path continues with a separator, else the path's own directory.
void SplitDotKPath(const char *path, std::string *directory, std::string *member);
// The calling thread's file read ends after its current statement (an error
// stop waits for the file to be closed).
void EndCurrentFileRead();

// ===========================================================================
// Special names, source highlighting and error message formatting
// ===========================================================================

int IsSpecialName(const char *text);
// Style codes for text[0..length] (length < 0: NUL-terminated); answers the
// scanner state at the end.
int HighlightSourceText(const char *text, char *codes, int defaultCode, int64_t length, int state);

// The error formatter's working record: the long string being built
// (NewLongString) and the characters put into it.
struct ErrorTextRecord {
  char *text;
  int64_t count;
};
// Appends the expansion of an error object's template (operand 2, a NAME or
// STRING) with its arguments (operands 3 on) to the record's string.
void ExpandErrorTemplate(ErrorTextRecord *record, DAG sequence);
// The printer's put-character and error functions of the expansion.
void ErrorTextPutChar(void *record, int c);
void PrintingErrorCallback(void *data, const char *message);
// "st", "nd", "rd" or "th" for a non-negative number.
const char *ErrorOrdinalSuffix(int64_t v);

// ===========================================================================
// Procedure options and the statement and definition checks
// ===========================================================================

// The option word, the first element of a processed PROC option sequence:
// bit 0 always set (an immediate integer to generic code), the option kind in
// bits 1-3, single options in bits 4-16, the builtin number in bits 20-31.
constexpr int kOptionKindShift = 1;
constexpr int kOptionBuiltinShift = 20;
enum ProcedureOptionKindValue : int {
  kOptionKindNone = 0, kOptionKindAutocompile = 1, kOptionKindCallExternal = 2, kOptionKindHfloat = 3,
  kOptionKindInline = 4, kOptionKindProcname = 5,
};
constexpr Word kOptionRemember = HeaderBit(4);
constexpr Word kOptionCache = HeaderBit(5);
constexpr Word kOptionSystem = HeaderBit(6);
constexpr Word kOptionOperator = HeaderBit(7);
constexpr Word kOptionOverload = HeaderBit(8);
constexpr Word kOptionOverloadCallseq = HeaderBit(9);
constexpr Word kOptionTrace = HeaderBit(10);
constexpr Word kOptionThreadsafe = HeaderBit(11);
constexpr Word kOptionLock = HeaderBit(12);
constexpr Word kOptionShared = HeaderBit(13);
constexpr Word kOptionNorecurse = HeaderBit(14);
constexpr Word kOptionTraceLevel = HeaderBit(15);
constexpr Word kOptionEncrypted = HeaderBit(16);

// Rewrites a PROC's option slot (operand 3) into its processed form: tolerant
// nonzero never raises for conflicts (node construction, the .k reader);
// tolerant zero raises, warns about duplicates and runs the closing checks.
// An error leaves the PROC unchanged.
void ProcessProcedureOptions(DAG proc, int tolerant);
// The declaration checks of an inline procedure (no locals, no lexically
// scoped names), repeated once its declarations are complete: from source they
// are only known after the option pass.
void CheckInlineProcedureDeclarations(DAG proc);
// The raw option word of a processed sequence (1, no options, otherwise).
// Inline: every call of a procedure reads it.
inline Word ProcedureOptionWord(DAG options) {
  if (options == nullptr) return 1;
  DAG first = options;
  if (IsType(options, EXPSEQ)) {
    if (DagLength(options) == 1) return 1;
    first = DagOp(options, 1);
  }
  return IsImmediate(first) ? (Word)first : 1;
}
int ProcedureOptionKind(Word word);
int64_t ProcedureBuiltinNumber(Word word);
// The written form of a processed option sequence (a new, unsimplified
// EXPSEQ); byName writes `builtin` = name rather than the number.
DAG ProcedureOptionsToSeq(DAG options, int byName);
// The sort key of a module definition's option at a position.
int64_t ModuleOptionRank(DAG option, int64_t position);

// The procedure simplifier's statement entry points, called by Simplify with
// the StatementLevel it found; each restores that level before it answers.
DAG SimplifyForStatement(DAG node, Word mode, uint8_t statementLevel, _ThreadLocalData *state);
DAG SimplifyIfStatement(DAG node, Word mode, uint8_t statementLevel, _ThreadLocalData *state);
DAG SimplifyStatementSequence(DAG node, Word mode, uint8_t statementLevel, _ThreadLocalData *state);
DAG SimplifyTryStatement(DAG node, Word mode, uint8_t statementLevel, _ThreadLocalData *state);
DAG SimplifyLoopExit(DAG node, Word mode, uint8_t statementLevel, _ThreadLocalData *state);
DAG SimplifyUseStatement(DAG node, Word mode, uint8_t statementLevel, _ThreadLocalData *state);
// The checked and simplified procedure; pushes the procedure barrier around its body.
DAG ProcessParameterDeclarations(DAG proc, Word mode, _ThreadLocalData *state);
// Statement numbering: the number of the statement being simplified (0
// outside a PROC or MODDEF), the advance before the next one, and the blanking
// of the line information of removed statements (immediate counter values).
int64_t CurrentStatementNumber(_ThreadLocalData *state);
void AdvanceStatementCounter(_ThreadLocalData *state);
void BlankStatementLineInfo(DAG first, DAG last, _ThreadLocalData *state);
// The variable when an enclosing loop (on the mark stack, down to a mark of at
// least `level`) uses it as control variable, else null; innermost examines
// only the topmost entry.
DAG FindEnclosingLoop(DAG variable, int64_t level, int innermost, _ThreadLocalData *state);
DAG StripLoopVariableTypes(DAG variable, _ThreadLocalData *state);
// Whether a statement can leave its loop early (nested: inside an inner loop).
bool ContainsLoopExit(DAG statement, bool nested);
bool ContainsLoopExitNested(DAG statement);
// The run-time loop error of a next or break that met a boundary: raises when
// raise is nonzero, else records it as the last error and answers it.
DAG CheckLoopControl(DAG statement, int raise);

// Parameter queries of procedure definitions: the unevaluating modifier of a
// parameter type (the name `uneval` or `evaln`, stored through modifier when
// given); header bits 41 and 42 of a PROC from its parameters; the keyword
// sort order (true when a sorts first or the names are equal); the number of
// positional parameters (operand 9).
bool GetUnevalParameterModifier(DAG type, DAG *modifier);
void RecomputeParameterFlags(DAG proc);
bool CompareKeywordParameterNames(DAG a, DAG b);
int64_t PositionalParameterCount(DAG proc);

// The checked module definition; *auxiliary receives a further result or null.
DAG ProcessModuleDefinition(DAG moddef, Word mode, DAG *auxiliary, _ThreadLocalData *state);
// True when a PROC, or an option sequence, carries the option `hfloat`.
bool HasHfloatOption(DAG procOrOptions);
// Empties a binding frame (restart uses it on TopLevelBindings).
void ClearBindingFrame(BindingFrame *frame);

// ===========================================================================
// Scopes, lexical binding, implicit locals, declarations and module definitions
// ===========================================================================

// The reference nodes: a header and one raw signed index (not an integer DAG).
DAG NewReference(DagTypeId type, int64_t index);
inline int64_t ReferenceIndex(DAG reference) { return (int64_t)reference[1]; }

// The EQUATION (imaginary-unit name) = complex unit, or null; read by every
// thread without a lock, replaced only at start-up, restart and when the
// interface variable imaginaryunit changes.
extern DAG ImaginaryUnitEquation;
DAG MakeImaginaryUnitEquation();
void ClearImaginaryUnitEquation(DAG *word);
void MarkImaginaryUnitEquation(struct ThreadLocalMarkStack *stack);
void MarkBindingList(DAG list, struct ThreadLocalMarkStack *stack);
// The text of the imaginary-unit name ("I" until the interface variable exists).
const char *ImaginaryUnitText();
void SetImaginaryUnitText(const char *text);

DAG BindScopedNames(DAG expr, DAG definition, DAG bindings, int bindLocals, int bindParams);
void BuildScope(DAG definition, BindingScopeRecord *record);
void EndScope(BindingScopeRecord *record);
DAG LookupBinding(DAG bindings, DAG name);
bool BindingListIsEmpty(DAG bindings);
DAG RemoveShadowedBinding(DAG bindings, BindingScopeRecord *record, DAG item);
DAG CopyBindingList(DAG list);
// imaginaryShadowCount: the open binding scopes that declare the imaginary
// unit themselves (bit 0 of their aux word set).
int64_t ImaginaryShadowCount(_ThreadLocalData *state);
// The aux word of a binding frame opened now inside the current one.
Word EnclosedShadowsWord(_ThreadLocalData *state);
struct BindingIterator {
  DAG list;
  Word position;         // the slot of the current list entry; past the list: the imaginary unit
  DAG imaginarySlot;     // local copy of ImaginaryUnitEquation
  int atImaginary;
};
// False (and no current entry) for a null or empty list.
bool NewBindingIterator(BindingIterator *it, DAG list);
DAG *BindingIteratorCurrent(BindingIterator *it);
DAG *BindingIteratorNext(BindingIterator *it);
void DisposeIfUnsimplified(DAG node);
// The installed NAME of ReservedProcedureNames index i (-1 to 14), else null.
DAG ReservedNameAt(int64_t i);
bool IsReservedProcedureName(DAG name, int64_t from);
// The environment-variable test of definitions: the thread's table of
// environment names at (2·c0 + c1 + c2) mod 64, or a text beginning "_Env".
bool IsEnvironmentVariable(DAG name);
// The binding list in force for a definition's body: that of bindingScope
// while the simplifier scope is nonzero, else null.
DAG CurrentScopeBindings(_ThreadLocalData *state);

// The name of a parameter, local or export element: one ASSIGN and one DCOLON
// layer removed.
DAG DeclaredElementName(DAG element);
// The reference x has in D by its own declarations (parameters, locals,
// exports, static names, lexical pairs), or null; *isStatic tells a hit among
// a module's static names. Shared by the binding and the lexical lookup so
// that both number the same way.
DAG FindDeclaredReference(DAG definition, DAG x, bool params, bool locals, bool lexicals, bool *isStatic);
// Appends (name, outer reference) to D's lexical list; answers LEXICAL(±n).
DAG AppendLexicalPair(DAG definition, DAG name, DAG outer);

// Scope records kept on the machine stack for the span of a C++ scope; they
// are unlinked on every way out, an error unwind included.
struct ProcedureScopeGuard {
  ProcedureScopeRecord record;
  _ThreadLocalData *state;
  Word savedBodyIsUse;  // ProcedureAux, the body-is-use word the `use` check reads
  ProcedureScopeGuard(DAG definition, int64_t bodyIsUse, _ThreadLocalData *state);
  ~ProcedureScopeGuard();
  ProcedureScopeGuard(const ProcedureScopeGuard &) = delete;
  ProcedureScopeGuard &operator=(const ProcedureScopeGuard &) = delete;
};
struct DefinitionScopeGuard {
  DefinitionScopeRecord record;
  _ThreadLocalData *state;
  DefinitionScopeGuard(DAG definition, DAG qualifiedName, _ThreadLocalData *state);
  ~DefinitionScopeGuard();
  DefinitionScopeGuard(const DefinitionScopeGuard &) = delete;
  DefinitionScopeGuard &operator=(const DefinitionScopeGuard &) = delete;
};
inline ProcedureScopeRecord *InnermostProcedureScope(_ThreadLocalData *state) {
  return state->OuterProcedureContext;
}
inline DefinitionScopeRecord *InnermostDefinitionScope(_ThreadLocalData *state) { return state->ProcedureContext; }

// Lexical lookup through enclosing definitions.
DAG LookupScopedName(ProcedureScopeRecord *scope, DAG name);
DAG LookupScopedNameWithFlag(ProcedureScopeRecord *scope, DAG name, int *foundHere);
DAG RegisterLexicalNames(DAG expr, DAG definition, int methodFlag);
bool IsObjectMethodWithSelf(DefinitionScopeRecord *scope);
DAG ReferenceToName(DAG expr, int *flag);
// An option that is the installed name, a NAME of that text not simplified,
// or (withCall) a call of such a name.
bool IsOptionNamed(DAG option, const char *text, bool withCall);

// Implicit locals and the if-then check.
void CheckImplicitLocals(DAG expr, DAG definition, DAG qualifiedName, DAG bindings, int statementFlag);
void DeclareImplicitLocal(DAG target, DAG definition, DAG statement, DAG bindings);

// Declarations in statements and the scoping tree.
DAG NewScopingTree();
void DeclareVariables(DAG items, DAG *slot, int useBody, int64_t kind, DAG definition, DAG qualifiedName,
                      DAG statement, DAG node, DAG *uses, int64_t initialized);
void ProcessStatementDeclarations(DAG *slot, DAG definition, DAG qualifiedName, DAG statement, DAG node,
                                  DAG *uses, int flags, const char *context);
void CommitDeclarations(DAG definition, DAG root);
void CheckOutOfScopeUses(DAG uses, DAG definition, DAG qualifiedName, _ThreadLocalData *state);

// Module definitions.
DAG ExtractStaticDeclarations(DAG *slot);
DAG CompactOptionSequence(DAG definition);
int64_t ModuleLocalCount(DAG module);
DAG ModuleLocalAt(DAG module, int64_t j);
DAG ModuleExportAt(DAG module, int64_t j);
int64_t ModuleStaticLocalCount(DAG module);
int64_t ModuleStaticExportCount(DAG module);
