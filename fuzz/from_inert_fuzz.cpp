// libFuzzer target for FromInert: the bytes drive a small generator of inert
// calls (every tag, any arity, integer, string and name leaves, shared
// subtrees), and converting the result must end normally or with a kernel
// error, never crash or write past a node. Leaves are small integers and each
// input runs under a CPU time limit: a tower of powers is arithmetic the
// language may ask for too, not a fault of the conversion.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include "eval/errors.h"
#include "eval/eval.h"
#include "print/print.h"

namespace {

const char *const kTags[] = {
    "INTPOS", "INTNEG", "RATIONAL", "FLOAT", "HFLOAT", "COMPLEX", "STRING", "NAME", "LOCALNAME",
    "ASSIGNEDNAME", "ASSIGNEDLOCALNAME", "MEMBER", "TABLEREF", "DCOLON", "POWER", "PROD", "SUM",
    "SERIES", "EXACTSERIES", "SDPOLY", "FUNCTION", "EQUATION", "INEQUAT", "LESSEQ", "LESSTHAN", "AND",
    "OR", "XOR", "IMPLIES", "NOT", "CATENATE", "EXPSEQ", "LIST", "SET", "LOCAL", "PARAM", "NARGS",
    "LEXICAL_LOCAL", "LEXICAL_PARAM", "PROC", "RANGE", "TABLE", "HASHTAB", "HASH", "HASHPAIR", "RTABLE",
    "MODDEF", "MODULE", "ASSIGN", "FORFROM", "FORIN", "IF", "CONDPAIR", "READ", "SAVE", "STATSEQ", "TRY",
    "CATCH", "FINALLY", "ERROR", "RETURN", "USE", "PARAMSEQ", "LOCALSEQ", "OPTIONSEQ", "EXPORTSEQ",
    "GLOBALSEQ", "DESCRIPTIONSEQ", "LEXICALSEQ", "LEXICALPAIR", "EOP", "VERBATIM", "ATTRIBUTE", "USES",
    "LINEINFO", "RETURNTYPE", "STOP", "BREAK", "NEXT", "ZPPOLY", "UNEVAL", "DEBUG", "BINARY", "FOREIGN",
    "ARGS", "PROCNAME", "RECORD", "MEMBERS", "STATIC", "OBJECT", "ARRAY", "MATRIX", "VECTOR_COLUMN",
    "VECTOR_ROW", "VECTOR", "HFARRAY"};
constexpr size_t kTagCount = sizeof(kTags) / sizeof(kTags[0]);

struct Bytes {
  const uint8_t *data;
  size_t size;
  size_t at;
  int nodes;
  DAG recent[16];
  int recentCount;
};

int Next(Bytes *b) { return b->at < b->size ? b->data[b->at++] : 0; }

DAG Leaf(Bytes *b) {
  int kind = Next(b);
  switch (kind % 8) {
    case 0: return ImmediateInt((int64_t)(Next(b) & 15) - 8);
    case 1: return ImmediateInt(((int64_t)Next(b) << 8) | Next(b));
    case 2: {
      static const char *const kTexts[] = {"s", "", "x", "_Inert_SUM", "protected", "y1", "\x80\xff", "procname"};
      return strinstall(kTexts[Next(b) % 8]);
    }
    case 3: return naminstall(Next(b) & 1 ? "x" : "protected");
    case 4: return EmptyExpseq;
    case 5: return b->recentCount > 0 ? b->recent[Next(b) % b->recentCount] : ImmediateInt(0);
    case 6: return nullptr;
    default: return ImmediateInt(kind - 200);
  }
}

DAG Build(Bytes *b, int depth) {
  int r = Next(b);
  if (depth == 0 || b->nodes > 4000 || r < 70) return Leaf(b);
  b->nodes++;
  int arity = Next(b) % 7;
  DAG args = newl2((Word)arity + 1, DagTypeBits(EXPSEQ));
  for (int i = 1; i <= arity; i++) {
    DAG a = Build(b, depth - 1);
    DagOp(args, i) = a ? a : ImmediateInt(1);
  }
  DAG call = newFUNCTION(InertTagName(kTags[Next(b) % kTagCount]), args);
  if (b->recentCount < 16) b->recent[b->recentCount++] = call;
  else b->recent[Next(b) % 16] = call;
  return call;
}

// A power whose exponent is itself computed (9^(9^9) is a second's worth of
// GMP per digit block): arithmetic, not conversion, so such forms are skipped.
bool HasPowerTower(DAG x, std::unordered_set<DAG> &seen) {
  if (!IsType(x, FUNCTION) || !seen.insert(x).second) return false;
  DAG args = DagOp(x, 2);
  if (!IsType(args, EXPSEQ)) return false;
  if (DagOp(x, 1) == InertTagName("POWER") && DagLength(args) > 2) {
    DAG e = DagOp(args, 2);
    if (IsType(e, FUNCTION) && DagOp(e, 1) != InertTagName("INTPOS") && DagOp(e, 1) != InertTagName("INTNEG"))
      return true;
  }
  for (Word i = 1; i < DagLength(args); i++)
    if (HasPowerTower(DagOp(args, i), seen)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = StartObjectStore() != 0;
  // The collector scans this thread's stack up to its recorded base: libFuzzer
  // calls from frames of different depths, so the base is this call's frame.
  if (started) SetKernelStackBase(static_cast<Word *>(__builtin_frame_address(0)));
  if (!started) return 0;
  Bytes bytes = {data, size, 0, 0, {}, 0};
  DAG form = Build(&bytes, 24);
  if (form == nullptr) return 0;
  std::unordered_set<DAG> seen;
  if (HasPowerTower(form, seen)) return 0;
  // FROM_INERT_FUZZ_PRINT=1 shows each form, to see what a failing input builds.
  static const bool show = getenv("FROM_INERT_FUZZ_PRINT") != nullptr;
  if (show) {
    PrintKovra(form, [](void *, int ch) { fputc(ch, stderr); }, nullptr, 0, 0, nullptr, nullptr);
    fputc('\n', stderr);
  }
  DAG arguments = new2(DagTypeBits(EXPSEQ), form);
  _ThreadLocalData *state = CurrentThreadState();
  SetTimeLimit(200, state);
  // What comes back converts to inert form again (rtables through their
  // constructor arguments).
  int code = RunTrapped([&] {
    DAG back = RunFromInert(arguments);
    if (back != nullptr) RunToInert(back, EmptyExpseq, 0, 0);
  });
  SetTimeLimit(0, state);
  if (code != 0 && code != kJumpError) __builtin_trap();
  return 0;
}
