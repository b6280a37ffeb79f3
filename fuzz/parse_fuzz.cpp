// libFuzzer target for the parse entry: arbitrary bytes are parsed statement
// after statement through one ParseData record until the input is used up;
// after every input no parse may be left active and the parser lock is free.
// Run it through scripts/fuzz.sh, which passes the leak suppressions (lsan.supp).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "parse/parse.h"
#include "store/dag.h"

namespace {

struct FuzzSource {
  const uint8_t *data;
  size_t size;
  size_t pos;
  bool atEnd;     // the last read answered the end: unreading it gives nothing back
  bool stepBack;  // whether an unread steps back (the record keeps no slots)
};

int ReadFuzzChar(void *h) {
  auto *s = static_cast<FuzzSource *>(h);
  s->atEnd = s->pos >= s->size;
  return s->atEnd ? -1 : s->data[s->pos++];
}
// Flags 1 reset the character slots, so the unread must really step back;
// without it the record keeps the lookahead and the unread does nothing.
void UnreadFuzzChar(void *h) {
  auto *s = static_cast<FuzzSource *>(h);
  if (s->stepBack && !s->atEnd && s->pos > 0) s->pos--;
  s->atEnd = false;
}
void IgnoreEndOfInput(void *, int64_t) {}
void IgnoreSyntaxError(void *, int64_t, const char *) {}
void IgnoreWarning(void *, int64_t, const char *) {}
DAG NoLabel(void *, int64_t) { return nullptr; }
// One line from offset 0: positions are byte offsets into the input.
int64_t FuzzPosition(void *, int64_t *lineStart, const char **fileName) {
  *lineStart = 0;
  *fileName = nullptr;
  return 1;
}

void CheckNoParseLeftActive() {
  if (CurrentParseData() != nullptr || ParserLockDepth() != 0) {
    fprintf(stderr, "a parse was left active (stack %p, lock depth %lld)\n", (void *)CurrentParseData(),
            (long long)ParserLockDepth());
    abort();
  }
}

// Parses the whole input statement after statement through one record.
void ParseAllStatements(const uint8_t *data, size_t size, int flags) {
  FuzzSource source{data, size, 0, false, (flags & kParseResetSlots) != 0};
  ParseData record;
  MakeParseKovraData(&record, ReadFuzzChar, IgnoreEndOfInput, IgnoreSyntaxError, IgnoreWarning, NoLabel,
                     FuzzPosition, UnreadFuzzChar, nullptr);
  // A parse that hands back every byte it read (an error at its first
  // token) is stepped past, as a reader skips the offending input: each
  // round moves on, so the loop ends after at most size parses.
  while (source.pos < size) {
    size_t before = source.pos;
    int64_t terminator = -1;
    ParseKovra(&record, flags, &terminator, &source);
    CheckNoParseLeftActive();
    if (source.pos <= before) source.pos = before + 1;
  }
  FreeParseKovraData(&record);
  CheckNoParseLeftActive();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (!StartObjectStore()) {
    fprintf(stderr, "the object store did not start\n");
    abort();
  }
  // The parser lock is taken only in multithreaded mode: on, so that every
  // way out of a parse is checked for releasing it.
  SetMultithreadedMode(1);
  return 0;
}

// Two readers of every input: the source reader's (fresh slots, locations,
// newline warnings) and one that keeps the lookahead in the record and builds
// no locations.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The collector scans this thread's stack up to its recorded base: libFuzzer
  // calls from frames of different depths, so the base is this call's frame.
  SetKernelStackBase(static_cast<Word *>(__builtin_frame_address(0)));
  ParseAllStatements(data, size, kParseResetSlots);
  ParseAllStatements(data, size, kParseNoNewlineWarnings | kParseNoLocations);
  return 0;
}
