// The parse entry: the parse-data record and its default callbacks, the
// stack of parses in progress, the parser's write lock, and the reporting of
// parse errors through the caller's callbacks.
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "eval/errors.h"
#include "parse/parse.h"

static const char kMsgNoParserMemory[] = "could not allocate memory for parser";
static const char kMsgNoParseInProgress[] = "no parse in progress";
static const char kFormatParseError[] = "Kovra(%lld): %s\n";
static const char kFormatParseWarning[] = "Warning(%lld), %s\n";
static const char kPrefixSyntaxError[] = "syntax error";
static const char kPrefixParseError[] = "parse error";
static const char kFormatReservedWord[] = "reserved word `%s` unexpected";
static const char kFormatCharacter[] = "character `%c` unexpected";
static const char kTextSymbol[] = "symbol unexpected";
static const char kFormatControl[] = "control character %sunexpected";
static const char kEmptyFileName[] = "";

// ---------------------------------------------------------------------------
// Default callbacks
// ---------------------------------------------------------------------------

static int ReadStandardInput(void *hostData) {
  int c = getchar();
  return c == EOF ? -1 : c;
}

static void ReportEndOfInputToStderr(void *hostData, int64_t position) {
  fprintf(stderr, kFormatParseError, (long long)position, TokenErrorText(TOK_END_OF_INPUT));
}

static void ReportSyntaxErrorToStderr(void *hostData, int64_t position, const char *message) {
  fprintf(stderr, kFormatParseError, (long long)position, message);
}

static void ReportWarningToStdout(void *hostData, int64_t position, const char *message) {
  fprintf(stdout, kFormatParseWarning, (long long)position, message);
}

static DAG NoLabelValue(void *hostData, int64_t label) { return nullptr; }

static int64_t NoPosition(void *hostData, int64_t *lineStart, const char **fileName) {
  *lineStart = -1;
  *fileName = kEmptyFileName;
  return -1;
}

static void IgnoreUnread(void *hostData) {}

// ---------------------------------------------------------------------------
// The record
// ---------------------------------------------------------------------------

static const ParsePosition kStartPosition = {0, 0, 0, nullptr, 1};

static void EmptyCharacterSlots(ParseData *record) {
  record->pushback = kNoChar;
  record->current = kNoChar;
  record->lookahead = kNoChar;
  record->pendingChar = kNoChar;
}

void MakeParseKovraData(ParseData *record, ReadCharCallBack readChar, EndOfInputCallBack endOfInput,
                        SyntaxErrorCallBack syntaxError, WarningCallBack warning, LabelValueCallBack labelValue,
                        PositionCallBack position, UnreadCallBack unread, void *data) {
  *record = ParseData{};
  record->readCharCallBack = readChar != nullptr ? readChar : ReadStandardInput;
  record->endOfInputCallBack = endOfInput != nullptr ? endOfInput : ReportEndOfInputToStderr;
  record->syntaxErrorCallBack = syntaxError != nullptr ? syntaxError : ReportSyntaxErrorToStderr;
  record->warningCallBack = warning != nullptr ? warning : ReportWarningToStdout;
  record->labelValueCallBack = labelValue != nullptr ? labelValue : NoLabelValue;
  record->positionCallBack = position != nullptr ? position : NoPosition;
  record->unreadCallBack = unread != nullptr ? unread : IgnoreUnread;
  record->clientData = data;
  record->exponent = ImmediateInt(0);
  record->newlineWarnings = 1;
  record->buildLocations = 1;
  record->currentPosition = record->lookaheadPosition = kStartPosition;
  record->grammarToken = kNoToken;
  // Until a terminator is read a statement counts as ended by ";".
  record->statementTerminator = 1;
  ClearKParseData(record);
}

void ClearKParseData(ParseData *record) {
  if (record == nullptr) return;
  EmptyCharacterSlots(record);
  record->lastToken = kNoToken;
}

void FreeParseKovraData(ParseData *record) {}

// ---------------------------------------------------------------------------
// Parses in progress
// ---------------------------------------------------------------------------

struct ActiveParserCell {
  ParseData *record;
  ActiveParserCell *next;
};

// Innermost first. In multithreaded mode it changes only under the parser lock.
static ActiveParserCell *ActiveParsers;

ParseData *CurrentParseData() { return ActiveParsers != nullptr ? ActiveParsers->record : nullptr; }

ParseValue *CurrentTokenValue() {
  ParseData *record = CurrentParseData();
  return record != nullptr ? record->pool.current : nullptr;
}

static void MarkValue(ParseValue *value, void *stack) {
  auto *s = static_cast<ThreadLocalMarkStack *>(stack);
  // The relational tokens keep a type word, not a DAG, in their value.
  MarkPossibleWord(Word(value->dag), s);
  MarkDag(value->file, s);
  MarkDag(value->location, s);
}

void MarkParserState(ThreadLocalMarkStack *stack) {
  for (ActiveParserCell *cell = ActiveParsers; cell != nullptr; cell = cell->next) {
    ParseData *record = cell->record;
    ForEachParseValueInUse(record->pool, MarkValue, stack);
    // A record may live outside the scanned stacks: what it holds itself is
    // marked with its values.
    MarkDag(record->result, stack);
    MarkDag(record->exponent, stack);
    MarkDag(record->currentPosition.file, stack);
    MarkDag(record->lookaheadPosition.file, stack);
    MarkDag(record->pendingPosition.file, stack);
  }
}

// ---------------------------------------------------------------------------
// The parser lock
// ---------------------------------------------------------------------------

// The write side of a read-write lock, re-entered by the thread that holds
// it: a callback of a parse may parse again (a label, a nested read) and
// must not wait for itself.
struct ParserLock {
  pthread_rwlock_t rw = PTHREAD_RWLOCK_INITIALIZER;
  std::atomic<bool> held{false};
  std::atomic<pthread_t> owner{};
  int64_t depth = 0;
};
static ParserLock TheParserLock;

static void AcquireParserLock(_ThreadLocalData *state) {
  ParserLock &lock = TheParserLock;
  pthread_t self = pthread_self();
  // Only the holder can find its own id here, so the test needs no lock.
  if (lock.held.load(std::memory_order_acquire) && pthread_equal(lock.owner.load(std::memory_order_relaxed), self)) {
    lock.depth++;
  } else {
    pthread_rwlock_wrlock(&lock.rw);
    lock.owner.store(self, std::memory_order_relaxed);
    lock.depth = 1;
    lock.held.store(true, std::memory_order_release);
  }
  state->suspendDepth++;
}

static void ReleaseParserLock(_ThreadLocalData *state) {
  ParserLock &lock = TheParserLock;
  state->suspendDepth--;
  if (--lock.depth > 0) return;
  lock.held.store(false, std::memory_order_release);
  pthread_rwlock_unlock(&lock.rw);
}

int64_t ParserLockDepth() {
  ParserLock &lock = TheParserLock;
  if (!lock.held.load(std::memory_order_acquire)) return 0;
  return pthread_equal(lock.owner.load(std::memory_order_relaxed), pthread_self()) ? lock.depth : 0;
}

// ---------------------------------------------------------------------------
// One parse
// ---------------------------------------------------------------------------

static int64_t ErrorProcDepth(_ThreadLocalData *state) { return state->errorProcTop - state->errorProcBase; }

typedef std::unique_ptr<ActiveParserCell, void (*)(void *)> CellHolder;

// Steps 9 to 11 of a parse, run on every way out: the error procedure, the
// pool, the record's place on the stack and the lock. A jump that is not the
// parse's own (a callback's error raised while the error procedure itself
// ran) passes through, and the unwinding still happens.
class ActiveParse {
 public:
  ActiveParse(ParseData *record, CellHolder &cell, _ThreadLocalData *state)
      : record_(record), state_(state), locked_(MultithreadedMode != 0) {
    // The push is the one step here that can raise: taken first, it leaves
    // nothing else to undo. Nothing raises before the record is on the stack.
    PushErrorProc(ParseErrorProc, record, state);
    errorProcDepth_ = ErrorProcDepth(state);
    cell_ = cell.release();
    if (locked_) AcquireParserLock(state);
    cell_->record = record;
    cell_->next = ActiveParsers;
    ActiveParsers = cell_;
  }
  ~ActiveParse() {
    // The entry is gone when an error raised inside the error procedure
    // dropped it; otherwise it is still the top one.
    if (ErrorProcDepth(state_) == errorProcDepth_) PopErrorProc(state_);
    ReleaseParseValuePool(record_->pool);
    ActiveParsers = cell_->next;
    free(cell_);
    if (locked_) ReleaseParserLock(state_);
  }
  ActiveParse(const ActiveParse &) = delete;
  ActiveParse &operator=(const ActiveParse &) = delete;

 private:
  ParseData *record_;
  ActiveParserCell *cell_ = nullptr;
  _ThreadLocalData *state_;
  bool locked_;
  int64_t errorProcDepth_ = 0;
};

static void UnreadLookahead(ParseData *record) {
  record->currentPosition = record->lookaheadPosition = kStartPosition;
  record->unreadCallBack(record->hostData);
}

DAG ParseKovraWith(ParseData *record, int flags, int64_t *terminator, void *hostData, int (*parser)()) {
  _ThreadLocalData *state = CurrentThreadState();
  record->hostData = hostData;
  if (flags & kParseResetSlots) EmptyCharacterSlots(record);
  record->lastToken = kNoToken;
  record->newlineWarnings = (flags & kParseNoNewlineWarnings) == 0;
  record->buildLocations = (flags & kParseNoLocations) == 0;
  record->pool = ParseValuePool{0, nullptr, nullptr, nullptr};
  // The end-of-input mark, the grammar's token and its error count belong to
  // one parse; a later statement from the same record starts clean.
  record->endOfInputSeen = 0;
  record->grammarToken = kNoToken;
  record->syntaxErrors = 0;
  record->result = nullptr;

  // The cell is had before the lock, so that this raise leaves nothing held.
  CellHolder cell(static_cast<ActiveParserCell *>(malloc(sizeof(ActiveParserCell))), free);
  if (cell == nullptr) userror(kMsgNoParserMemory);
  {
    ActiveParse parse(record, cell, state);
    record->currentPosition = record->lookaheadPosition = kStartPosition;
    try {
      parser();
    } catch (const ParseAbandoned &abandoned) {
      if (abandoned.record != record) throw;
      record->result = nullptr;
    }
  }
  if (terminator != nullptr) *terminator = record->statementTerminator;
  if (record->lookahead != kNoChar && record->lookahead != -1) UnreadLookahead(record);
  return record->result;
}

DAG ParseKovra(ParseData *record, int flags, int64_t *terminator, void *hostData) {
  return ParseKovraWith(record, flags, terminator, hostData, RunParser);
}

// ---------------------------------------------------------------------------
// Reporting
// ---------------------------------------------------------------------------

static int64_t CurrentOffset(ParseData *record) { return PositionOffset(record->currentPosition); }

void ParseWarning(const char *message) {
  ParseData *record = CurrentParseData();
  if (record == nullptr) return;
  record->warningCallBack(record->hostData, CurrentOffset(record), message);
}

static bool BeginsWith(const char *text, const char *prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

const char *ReportSyntaxError(const char *message, int32_t code, char *buffer) {
  if (!BeginsWith(message, kPrefixSyntaxError) && !BeginsWith(message, kPrefixParseError)) return message;
  const char *text = TokenErrorText(code);
  if (text != nullptr) return text;
  const char *word = ReservedWordText(code);
  constexpr size_t kBufferSize = 64;
  if (word != nullptr) {
    snprintf(buffer, kBufferSize, kFormatReservedWord, word);
  } else if (code >= 32 && code <= 126) {
    snprintf(buffer, kBufferSize, kFormatCharacter, code);
  } else if (code > 126) {
    return kTextSymbol;
  } else {
    return ControlCharacterText(code, buffer);
  }
  return buffer;
}

const char *ControlCharacterText(int32_t code, char *buffer) {
  constexpr size_t kBufferSize = 64;
  const char *insertion = code == 7 ? "`\\a` " : code == 8 ? "`\\b` " : code == 27 ? "`\\e` " : "";
  snprintf(buffer, kBufferSize, kFormatControl, insertion);
  return buffer;
}

void ReportParseError(const char *message) {
  ParseData *record = CurrentParseData();
  if (record == nullptr) KernelException(kMsgNoParseInProgress);
  if (record->endOfInputSeen) {
    record->endOfInputCallBack(record->hostData, CurrentOffset(record));
  } else {
    char buffer[64];
    record->syntaxErrorCallBack(record->hostData, CurrentOffset(record),
                                ReportSyntaxError(message, record->grammarToken, buffer));
  }
  throw ParseAbandoned{record};
}

void ParseErrorProc(const char *message, void *data) {
  auto *record = static_cast<ParseData *>(data);
  record->syntaxErrorCallBack(record->hostData, CurrentOffset(record), message);
  throw ParseAbandoned{record};
}

const char *AfterQuitTerminator(const char *p, const char *end) {
  const char *q = p;
  while (q < end && (*q == ' ' || (*q >= '\t' && *q <= '\r'))) q++;
  return q < end && (*q == ';' || *q == ':') ? q + 1 : p;
}
