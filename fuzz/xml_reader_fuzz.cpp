// libFuzzer target for the XML reader of _xml: any bytes must read as a tree
// or end in a kernel error, never crash, read past the input or hang; a tree
// read is written back as XML text, and that text read again, under the same
// rule. The first byte picks the options: namespaces off, a tags list, an
// entities list.
#include <cstddef>
#include <cstdint>
#include <string>

#include "eval/errors.h"
#include "eval/eval.h"
#include "io/io.h"
#include "numbers/numbers.h"

namespace {

struct FuzzInput {
  const uint8_t *data;
  size_t size;
  size_t at;
};

int NextInputChar(void *data) {
  auto *in = static_cast<FuzzInput *>(data);
  if (in->at >= in->size) return -1;
  return in->data[in->at++];
}

int NextTextChar(void *data) {
  auto *text = static_cast<const char **>(data);
  if (**text == '\0') return 0;
  return (unsigned char)*(*text)++;
}

DAG Equation(DAG left, DAG right) { return new3(DagTypeBits(EQUATION), left, right); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = StartObjectStore() != 0;
  // The collector scans this thread's stack up to its recorded base: libFuzzer
  // calls from frames of different depths, so the base is this call's frame.
  if (started) SetKernelStackBase(static_cast<Word *>(__builtin_frame_address(0)));
  if (!started || size == 0) return 0;
  uint8_t options = data[0];
  FuzzInput in{data + 1, size - 1, 0};
  DAG tags = nullptr, entities = nullptr, option = nullptr;
  if (options & 1) option = Equation(naminstall("namespaces"), naminstall("false"));
  if (options & 2) tags = new3(DagTypeBits(EXPSEQ), Equation(naminstall("a"), naminstall("myA")),
                               Equation(naminstall("b"), naminstall("_XML_a")));
  if (options & 4) entities = new3(DagTypeBits(EXPSEQ), Equation(naminstall("nbsp"), strinstall(" ")),
                                   Equation(naminstall("n"), ImmediateInt(7)));
  _ThreadLocalData *state = CurrentThreadState();
  SetTimeLimit(200, state);
  DAG tree = nullptr;
  int code = RunTrapped([&] { tree = ParseXml(NextInputChar, &in, tags, entities, option); });
  if (code != 0 && code != kJumpError) __builtin_trap();
  if (in.at > in.size) __builtin_trap();
  if (code == 0 && tree != nullptr) {
    std::string text;
    code = RunTrapped([&] { PrintXml(tree, tags, entities, &text); });
    if (code != 0 && code != kJumpError) __builtin_trap();
    if (code == 0 && !text.empty()) {
      const char *cursor = text.c_str();
      code = RunTrapped([&] { ParseXml(NextTextChar, &cursor, tags, entities, option); });
      if (code != 0 && code != kJumpError) __builtin_trap();
    }
  }
  SetTimeLimit(0, state);
  return 0;
}
