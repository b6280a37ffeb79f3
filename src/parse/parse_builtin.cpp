// The parse builtin's string parser: one statement parsed from a text with
// the kernel parser, errors collected and raised once with their position in
// the text, and a warning when more than a comment follows the statement.
#include <cstring>

#include "eval/errors.h"
#include "parse/parse.h"

constexpr char kMsgIncorrectSyntax[] = "incorrect syntax in parse: %1 (near %-2 character of parsed string)";
constexpr char kMsgUnexpectedEnd[] = "unexpected end of input";
constexpr char kMsgExtraCharacters[] = "extra characters at end of parsed string";

// The host data of one ParseString call.
struct ParseStringState {
  const char *text;
  int64_t position;
  int64_t lastCharacter;
  int64_t supplyTerminator;
  int64_t errorPosition;
  char *errorMessage;  // a LongString, or null

  ~ParseStringState() {
    if (errorMessage != nullptr) DisposeString(errorMessage);
  }
};

static bool IsStringWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

static int ReadStringChar(void *data) {
  auto *state = static_cast<ParseStringState *>(data);
  // Bytes go out as 0-255, as the lexer's classes expect: a byte of UTF-8
  // text must neither be negative nor read as the end of input (-1).
  unsigned char c = (unsigned char)state->text[state->position];
  if (c != '\0') {
    state->position++;
    state->lastCharacter = c;
    return c;
  }
  if (!state->supplyTerminator) {
    state->lastCharacter = -1;
    return -1;
  }
  state->supplyTerminator = 0;
  int64_t i = state->position - 1;
  while (i >= 0 && IsStringWhiteSpace(state->text[i])) i--;
  if (i >= 0 && (state->text[i] == ':' || state->text[i] == ';')) {
    state->lastCharacter = -1;
    return -1;
  }
  state->lastCharacter = ';';
  return ';';
}

static void RecordStringError(ParseStringState *state, int64_t position, const char *message) {
  state->errorPosition = position;
  if (state->errorMessage != nullptr) {
    DisposeString(state->errorMessage);
    state->errorMessage = nullptr;
  }
  if (message != nullptr) state->errorMessage = AppendStringToString(NewLongString(), message);
}

static void ReportStringEndOfInput(void *data, int64_t position) {
  RecordStringError(static_cast<ParseStringState *>(data), position, kMsgUnexpectedEnd);
}

static void ReportStringSyntaxError(void *data, int64_t position, const char *message) {
  RecordStringError(static_cast<ParseStringState *>(data), position, message);
}

// The parser's warnings are dropped here.
static void DropStringWarning(void *data, int64_t position, const char *message) {}

static int64_t ReportStringPosition(void *data, int64_t *lineStart, const char **fileName) {
  auto *state = static_cast<ParseStringState *>(data);
  if (lineStart != nullptr) *lineStart = state->position;
  if (fileName != nullptr) *fileName = nullptr;
  return 1;
}

// Raises the recorded error, or answers null in quiet mode.
static DAG FailParseString(ParseStringState *state, int quiet) {
  if (quiet) return nullptr;
  char *message = state->errorMessage;
  state->errorMessage = nullptr;
  KernelException(kMsgIncorrectSyntax, StringToKString(message), ImmediateInt(state->errorPosition));
}

DAG ParseString(const char *text, int supplyTerminator, int64_t *outPosition, int quiet, int64_t *terminator) {
  ParseStringState state = {text, 0, 0, supplyTerminator != 0, 0, nullptr};
  ParseData record;
  MakeParseKovraData(&record, ReadStringChar, ReportStringEndOfInput, ReportStringSyntaxError, DropStringWarning,
                     nullptr, ReportStringPosition, nullptr, nullptr);
  DAG result = ParseKovra(&record, kParseResetSlots | kParseNoLocations, terminator, &state);
  FreeParseKovraData(&record);
  if (outPosition != nullptr) *outPosition = state.position;
  if (IsNode(result) && DagType(result) >= GARBAGE) result = nullptr;

  if (state.errorMessage != nullptr) return FailParseString(&state, quiet);
  if (result == nullptr) {
    if (text[state.position] == '\0') return EmptyExpseq;
    RecordStringError(&state, state.position, kMsgUnexpectedEnd);
    return FailParseString(&state, quiet);
  }
  if (outPosition != nullptr) return result;
  if (supplyTerminator && !state.supplyTerminator) return result;

  // What follows the statement: the lexer read one character beyond its
  // terminator, so the check starts with that one.
  int64_t c = state.lastCharacter;
  while (c != '#' && c != -1) {
    if (c >= 0 && c <= 255 && IsStringWhiteSpace((char)c)) {
      c = ReadStringChar(&state);
      continue;
    }
    ReportParseWarning(nullptr, state.position, kMsgExtraCharacters);
    break;
  }
  return result;
}
