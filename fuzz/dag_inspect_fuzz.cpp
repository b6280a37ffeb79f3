// libFuzzer target for the structure validator and the inspection builtins.
// The first byte picks the mode. Validator mode: a node of a chosen type and
// length whose words are each a raw 8-byte word, an object of a pool, an
// address inside a pool object or null, checked at a chosen depth (ring mode
// included); the validator must answer, never crash or read outside a live
// node. Builtin mode: assemble on a tag and fields from the same sources,
// then disassemble of its handle (and with nocheck) and assemble of the
// parts again; each must end normally or with an ordinary kernel error.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "simplify/simplify.h"
#include "tools/inspect.h"

namespace {

constexpr Word kMaxFuzzWords = 24;
constexpr int64_t kRingDepth = -20001;

const char *const kPoolTexts[] = {"x",       "x + 2*y",     "[1, 2, 3]", "{a, b}",  "f(x)",       "2^100",
                                  "3.25",    "\"text\"",    "a = b",     "1/3",     "(a, b)",     "a[1]",
                                  "x^2*y",   "-2^70",       "a..b",      "a < b",   "1.5 + 2*I",  "table()",
                                  "proc(x) local y; y := x; y end proc"};
constexpr int kPoolCount = sizeof(kPoolTexts) / sizeof(kPoolTexts[0]);

void IgnoreLine(const char *) {}

struct Bytes {
  const uint8_t *p;
  size_t n;
  uint8_t Byte() {
    if (n == 0) return 0;
    n--;
    return *p++;
  }
  Word Raw() {
    Word w = 0;
    for (int i = 0; i < 8; i++) w = (w << 8) | Byte();
    return w;
  }
};

// The pool is a LIST held in a registered root, so the collector keeps it.
DAG Pool = nullptr;

DAG PoolObject(uint8_t k) { return DagOp(DagOp(Pool, 1), 1 + k % kPoolCount); }

Word FuzzWord(Bytes &in) {
  uint8_t how = in.Byte();
  switch (how % 5) {
    case 0: return in.Raw();
    case 1: return (Word)ImmediateInt((int64_t)(in.Raw() >> 2) - (int64_t(1) << 61));
    case 2: return 0;
    case 3: {
      DAG o = PoolObject(in.Byte());
      return IsNode(o) ? (Word)o + 8 * (in.Byte() % 4) : (Word)o;
    }
    default: return (Word)PoolObject(in.Byte());
  }
}

int64_t FuzzDepth(uint8_t b) { return b == 255 ? kRingDepth : int64_t(b % 6) - 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = StartObjectStore() != 0;
  if (!started) return 0;
  SetKernelStackBase(static_cast<Word *>(__builtin_frame_address(0)));
  static const bool installed = [] {
    InstallPredefinedNames(0);
    _ThreadLocalData *state = CurrentThreadState();
    DAG items = newl2(kPoolCount + 1, DagTypeBits(EXPSEQ));
    for (int k = 0; k < kPoolCount; k++)
      DagOp(items, k + 1) = eval(Simplify(ParseString(kPoolTexts[k], 1, nullptr, 0), 1, state), nullptr, state);
    Pool = new2(DagTypeBits(LIST), items);
    AddToRootList(&RegisteredRoots, &Pool);
    SetDagProblemSink(IgnoreLine);
    return true;
  }();
  (void)installed;
  Bytes in{data, size};
  uint8_t mode = in.Byte();
  uint8_t type = in.Byte() % 64;
  Word length = 1 + in.Byte() % kMaxFuzzWords;
  int64_t depth = FuzzDepth(in.Byte());
  if (mode % 2 == 0) {
    DAG node = newl2(length, DagTypeBits(DagTypeId(type)) | (Word(in.Byte()) << 38 & kTypeFlagsMask));
    for (Word i = 1; i < length; i++) node[i] = FuzzWord(in);
    CheckDagStructure(node, depth);
    CheckDagStructure((DAG)FuzzWord(in), depth);
    return 0;
  }
  DAG args = newl2(length + 1, DagTypeBits(EXPSEQ));
  DagOp(args, 1) = ImmediateInt(type);
  for (Word i = 2; i <= length; i++) {
    Word w = FuzzWord(in);
    // A field is an integer: a word as itself, or the handle of an object.
    DAG object = (DAG)w == nullptr || !IsLiveNodeStart((DAG)w) ? ImmediateInt(1) : (DAG)w;
    DagOp(args, i) = in.Byte() % 2 ? RegisterAddressHandle(object) : Newint((int64_t)w);
  }
  DAG assembleName = naminstall("assemble"), disassembleName = naminstall("disassemble");
  DAG handle = nullptr;
  RunTrapped([&] { handle = AssembleBuiltin(args, assembleName); });
  if (handle == nullptr) handle = RegisterAddressHandle(PoolObject(type));
  DAG parts = nullptr;
  RunTrapped([&] { parts = DisassembleBuiltin(new2(DagTypeBits(EXPSEQ), handle), disassembleName); });
  RunTrapped([&] {
    DisassembleBuiltin(new3(DagTypeBits(EXPSEQ), handle, naminstall("nocheck")), disassembleName);
  });
  if (parts != nullptr) RunTrapped([&] { AssembleBuiltin(parts, assembleName); });
  return 0;
}
