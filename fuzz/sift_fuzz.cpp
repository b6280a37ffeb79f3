// libFuzzer target for the program checker: the input's statements are parsed
// one after another, as the parser's own target reads them, and each parsed
// statement is checked without being run; the first byte picks the
// information level (0-4) and whether the check is syntax-only. A check may
// end in one of its own errors (a nameless local); a finding is a crash, a
// sanitizer report or a leak. The kernel is started once through the host
// API, in secure mode with an empty library, so that the checker's library
// lookups find nothing.
// Run it through scripts/fuzz.sh; its seeds are the parser's corpus.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "eval/errors.h"
#include "interface/kovra_host.h"
#include "parse/parse.h"
#include "store/dag.h"
#include "tools/sift.h"

namespace {

constexpr int kLevels = 5;

struct FuzzSource {
  const uint8_t *data;
  size_t size;
  size_t pos;
};

int ReadFuzzChar(void *h) {
  auto *s = static_cast<FuzzSource *>(h);
  return s->pos >= s->size ? -1 : s->data[s->pos++];
}
void UnreadFuzzChar(void *h) {
  auto *s = static_cast<FuzzSource *>(h);
  if (s->pos > 0) s->pos--;
}
void IgnoreEndOfInput(void *, int64_t) {}
void IgnoreSyntaxError(void *, int64_t, const char *) {}
void IgnoreWarning(void *, int64_t, const char *) {}
DAG NoLabel(void *, int64_t) { return nullptr; }
int64_t FuzzPosition(void *, int64_t *lineStart, const char **fileName) {
  *lineStart = 0;
  *fileName = nullptr;
  return 1;
}
void IgnoreReport(const char *) {}


DAG CheckerArguments(DAG program, int selector) {
  bool syntaxOnly = selector / kLevels % 2 == 1;
  DAG args = newl2(syntaxOnly ? 4 : 3, DagTypeBits(EXPSEQ));
  DagOp(args, 1) = program;
  Word next = 2;
  if (syntaxOnly) DagOp(args, next++) = naminstall("syntaxonly");
  DAG info = newl2(3, DagTypeBits(EQUATION));
  DagOp(info, 1) = naminstall("info");
  DagOp(info, 2) = ImmediateInt(selector % kLevels);
  DagOp(args, next) = info;
  return args;
}

void CheckAllStatements(const uint8_t *data, size_t size, int selector) {
  FuzzSource source{data, size, 0};
  ParseData record;
  MakeParseKovraData(&record, ReadFuzzChar, IgnoreEndOfInput, IgnoreSyntaxError, IgnoreWarning, NoLabel,
                     FuzzPosition, UnreadFuzzChar, nullptr);
  while (source.pos < size) {
    size_t before = source.pos;
    int64_t terminator = -1;
    DAG statement = nullptr;
    RunTrapped([&] { statement = ParseKovra(&record, kParseResetSlots, &terminator, &source); });
    if (statement != nullptr) RunTrapped([&] { RunProgramChecker(CheckerArguments(statement, selector)); });
    if (source.pos <= before) source.pos = before + 1;
  }
  FreeParseKovraData(&record);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char message[261] = "";
  static char library[] = "/tmp/sift_fuzz_lib.XXXXXX";
  if (mkdtemp(library) == nullptr) {
    perror("mkdtemp");
    abort();
  }
  atexit([] { rmdir(library); });
  static std::string readable = std::string("--secure-read=") + library + "/...";
  char *argv[] = {const_cast<char *>("sift_fuzz"), const_cast<char *>("-q"), const_cast<char *>("-s"),
                  const_cast<char *>("-b"), library, const_cast<char *>("-z"), readable.data(), nullptr};
  InitializeMainSocket(message);
  if (InitKovra(nullptr, nullptr, nullptr, nullptr, 7, argv, 1, message) == 0) {
    fprintf(stderr, "the kernel did not start: %s\n", message);
    abort();
  }
  SetReportSink(IgnoreReport);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  SetKernelStackBase(static_cast<Word *>(__builtin_frame_address(0)));
  if (size == 0) return 0;
  CheckAllStatements(data + 1, size - 1, data[0] % (2 * kLevels));
  _ThreadLocalData *state = CurrentThreadState();
  if (state->checkerWords[0] != 0 || state->checkerWords[1] != 0) {
    fprintf(stderr, "a check left its state in the thread's slots\n");
    abort();
  }
  return 0;
}
