// The parser driver: runs the generated LALR(1) automaton over the tokens of
// the innermost parse, its state in the call's frame and the parse record, so
// that a parse started from a callback of another leaves the outer one intact.
#include <cstdlib>

#include "parse/grammar.hpp"
#include "parse/parse.h"

namespace {
// The automaton frees its grown stacks on its own exits only; an abandoned
// parse leaves through them as an exception, and this frees the block then.
class StackBlockRelease {
 public:
  explicit StackBlockRelease(ParserStackBlock *stacks) : stacks_(stacks) {}
  ~StackBlockRelease() { free(stacks_->block); }
  StackBlockRelease(const StackBlockRelease &) = delete;
  StackBlockRelease &operator=(const StackBlockRelease &) = delete;

 private:
  ParserStackBlock *stacks_;
};
}  // namespace

int RunParser() {
  ParseData *record = CurrentParseData();
  record->grammarToken = kNoToken;
  record->syntaxErrors = 0;
  ParserStackBlock stacks{nullptr};
  StackBlockRelease release(&stacks);
  return yyparse(record, &stacks);
}
