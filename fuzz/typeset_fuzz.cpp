// libFuzzer target for the typesetter: the first byte of an input chooses the
// page width (negative: linear layout), the rest is parsed as an expression,
// and its simplified DAG is typeset on character cells with and without
// labels. Texts with a factorial or with a power of three or more digits are
// skipped: the simplifier would compute their values (2^944484444 takes
// minutes, none of them in the typesetter).
// Every expression must come out as text or a typesetting error code; a
// finding is a crash, a sanitizer report or a hang.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "eval/errors.h"
#include "parse/parse.h"
#include "simplify/simplify.h"
#include "store/dag.h"
#include "typeset/typeset.h"

namespace {

// Output beyond this many characters is not kept: the width of a layout is
// what is tested, not the size of its text.
constexpr size_t kKeptOutput = 1 << 16;

int Collect(void *data, int c) {
  auto *text = static_cast<std::string *>(data);
  if (text->size() < kKeptOutput) text->push_back(char(c));
  return 0;
}

// True when the text has a factorial or a "^" followed by three digits.
bool ComputesLargeValues(const std::string &text) {
  if (text.find('!') != std::string::npos) return true;
  for (size_t at = text.find('^'); at != std::string::npos; at = text.find('^', at + 1)) {
    size_t i = at + 1;
    while (i < text.size() && (text[i] == ' ' || text[i] == '(' || text[i] == '-' || text[i] == '+')) i++;
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') i++, digits++;
    if (digits >= 3) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (!StartObjectStore()) {
    fprintf(stderr, "the object store did not start\n");
    abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  SetKernelStackBase(static_cast<Word *>(__builtin_frame_address(0)));
  if (size < 1) return 0;
  int width = int(data[0] & 0x7f) + 1;
  if (data[0] & 0x80) width = -width;
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  if (ComputesLargeValues(text)) return 0;
  DAG expression = nullptr;
  RunTrapped([&] {
    int64_t consumed = 0;
    DAG parsed = ParseString(text.c_str(), 1, &consumed, 1);
    if (parsed != nullptr) expression = Simplify(parsed, 1, CurrentThreadState());
  });
  if (expression == nullptr) return 0;
  for (int labelling = 0; labelling <= 1; labelling++) {
    XPPArgs args;
    DefaultXPPArgs(1, &args, nullptr);
    args.pageWidth = width;
    args.labelling = labelling;
    std::string out;
    xppChar(expression, &args, Collect, nullptr, 0, &out);
  }
  return 0;
}
