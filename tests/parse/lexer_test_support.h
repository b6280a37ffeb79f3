// A character source over a string for the parse-entry and lexer tests: it
// records every callback, reports byte offsets as positions, and can step
// back on unread; plus a driver that pulls tokens alone in place of the
// grammar.
#pragma once

#include <string>
#include <vector>

#include "parse/parse.h"

namespace lexer_test {

struct StringSource {
  std::string text;
  size_t pos = 0;
  bool stepBack = true;        // unread steps back one character
  const char *file = nullptr;  // the file name the position callback reports
  int unreads = 0;
  int reads = 0;
  std::vector<std::string> errors;
  std::vector<int64_t> errorPositions;
  std::vector<std::string> warnings;
  int endOfInput = 0;
  // Called by the label callback, when set.
  DAG (*onLabel)(StringSource *, int64_t) = nullptr;
};

inline int ReadChar(void *h) {
  auto *s = static_cast<StringSource *>(h);
  s->reads++;
  return s->pos < s->text.size() ? (unsigned char)s->text[s->pos++] : -1;
}
inline void Unread(void *h) {
  auto *s = static_cast<StringSource *>(h);
  s->unreads++;
  if (s->stepBack && s->pos > 0) s->pos--;
}
inline void EndOfInput(void *h, int64_t) { static_cast<StringSource *>(h)->endOfInput++; }
inline void SyntaxError(void *h, int64_t position, const char *message) {
  auto *s = static_cast<StringSource *>(h);
  s->errors.push_back(message);
  s->errorPositions.push_back(position);
}
inline void Warning(void *h, int64_t, const char *message) {
  static_cast<StringSource *>(h)->warnings.push_back(message);
}
inline DAG Label(void *h, int64_t n) {
  auto *s = static_cast<StringSource *>(h);
  return s->onLabel != nullptr ? s->onLabel(s, n) : nullptr;
}
// The character just delivered is at pos - 1: its line's start offset and
// line number (from 1).
inline int64_t Position(void *h, int64_t *lineStart, const char **fileName) {
  auto *s = static_cast<StringSource *>(h);
  size_t at = s->pos > 0 ? s->pos - 1 : 0;
  size_t start = s->text.rfind('\n', at == 0 ? 0 : at - 1);
  int64_t line = 1;
  for (size_t i = 0; i < at && i < s->text.size(); i++) line += s->text[i] == '\n';
  *lineStart = (start == std::string::npos || at == 0) ? 0 : int64_t(start) + 1;
  *fileName = s->file;
  return line;
}

inline void MakeRecord(ParseData *record, bool withPositions = true, void *clientData = nullptr) {
  MakeParseKovraData(record, ReadChar, EndOfInput, SyntaxError, Warning, Label,
                     withPositions ? Position : nullptr, Unread, clientData);
}

// What the driver saw of one token.
struct Token {
  int32_t code;
  DAG dag;
  int32_t character;
  int64_t start, end, line;
  int64_t finalEnd;  // the end once the next token was read
  int64_t digitCount;
  DAG exponent;
};

// The driver's state: tokens are pulled until END_OF_INPUT, or until ";" or
// ":" when stopAtTerminator is set (as the grammar stops after a statement).
struct DriverState {
  std::vector<Token> tokens;
  bool stopAtTerminator = false;
  size_t limit = 100000;
  // Run between tokens (after the first), when set.
  void (*between)(size_t index) = nullptr;
};
inline DriverState &Driver() {
  static DriverState state;
  return state;
}

inline int PullTokens() {
  DriverState &d = Driver();
  ParseData *record = CurrentParseData();
  ParseValue *previous = nullptr;
  for (size_t i = 0; i < d.limit; i++) {
    if (i > 0 && d.between != nullptr) d.between(i);
    int32_t code = LexToken();
    if (previous != nullptr) d.tokens.back().finalEnd = previous->end;
    ParseValue *v = CurrentTokenValue();
    previous = v;
    d.tokens.push_back(Token{code, v ? v->dag : nullptr, v ? v->character : -1, v ? v->start : -99,
                             v ? v->end : -99, v ? v->line : -99, v ? v->end : -99, record->digitCount,
                             record->exponent});
    if (code == TOK_END_OF_INPUT) break;
    if (d.stopAtTerminator && (code == TOK_SEMICOLON || code == TOK_COLON)) {
      record->statementTerminator = code == TOK_SEMICOLON;
      break;
    }
  }
  record->result = EmptyExpseq;
  return 0;
}

// Runs the driver over a source; the tokens stay in Driver().tokens.
inline DAG DriveTokens(ParseData *record, StringSource *source, int flags = kParseResetSlots,
                       int64_t *terminator = nullptr) {
  Driver().tokens.clear();
  return ParseKovraWith(record, flags, terminator, source, PullTokens);
}

}  // namespace lexer_test
