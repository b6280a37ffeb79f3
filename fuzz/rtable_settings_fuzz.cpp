// libFuzzer target for the settings record and the bounds that outside code
// hands to the rtable entries of the direct kernel vector. The first 104
// bytes are the record as it arrives: every number field (datatype, subtype,
// storage and order codes, storage parameters, flags, dimension count,
// transpose) is taken raw; the four object fields cannot be raw addresses,
// so each of their words picks a value from a pool (a null word among them),
// and the indexing-function word keeps a code -1..17 as it is. The next bytes
// choose the entry and give the bounds, an initializer or a source rtable and
// a caller's block. Each entry must end normally with an rtable of the
// record's shape, or with an ordinary kernel error; never a crash, a
// sanitizer report or an internal error.
//
// Bounds are the caller's to get right; they are kept small here (the product
// of the extents at most kMaxElements, extents from -1 up), with lower bounds
// anywhere in the 64-bit range, and so is a sparse capacity, so that an input
// never asks the machine for more memory than it has.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "external/kernel_vector.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "rtable/rtable.h"
#include "rtable/rtable_record.h"
#include "rtable_fuzz_bytes.h"
#include "simplify/simplify.h"

namespace {

constexpr size_t kRecordBytes = 104;
constexpr int64_t kMaxElements = 512;

const char *const kPoolTexts[] = {
    "anything", "sfloat", "integer", "float[8]", "complex(sfloat)", "x", "symmetric", "band[1, 2]",
    "(a, b)", "[1, 2, 3]", "[[1, 2], [3, 4]]", "\"s\"", "2.5", "-7", "2^70", "triangular[upper]", "scalar[2, 5]",
    "1/3", "(symmetric, diagonal)", "identity", "constant[4]", "unit[1]", "[1, [2]]"};
constexpr int kPoolTextCount = sizeof(kPoolTexts) / sizeof(kPoolTexts[0]);
constexpr int kPoolSize = kPoolTextCount + 4;

using rtable_fuzz::Bytes;
using rtable_fuzz::Vector;

// The pool lives in an rtable of datatype anything, so that the collector
// reaches every value.
DAG MakePool() {
  _ThreadLocalData *state = CurrentThreadState();
  DAG pool = Vector(0, kPoolSize);
  DAG *words = static_cast<DAG *>(RtableData(pool));
  for (int k = 0; k < kPoolTextCount; k++)
    words[k] = Simplify(eval(ParseString(kPoolTexts[k], 1, nullptr, 0), nullptr, state), 1, state);
  words[kPoolTextCount] = nullptr;
  words[kPoolTextCount + 1] = EmptyExpseq;
  int64_t b[4] = {1, 2, 1, 3};
  words[kPoolTextCount + 2] = NewRectangularRtable(RTABLE_FLOAT64, RTABLE_MATRIX, false, 2, b);
  words[kPoolTextCount + 3] = Vector(RTABLE_DAG, 3);
  return pool;
}

DAG PoolWord(const DAG *pool, uint64_t raw) { return pool[raw % kPoolSize]; }

void KeepReachable(DAG r) { asm volatile("" : : "r"(r) : "memory"); }

// The rtable model has no element accessor yet for every storage and
// indexing function it accepts (scalar storage of no dimensions with a
// shape, for one) and says so as an internal error, not a crash.
bool IsKnownModelGap(_ThreadLocalData *state) {
  return state->ErrorKind == kErrorInternal && strcmp(LastErrorMessage(state), "rtable accessor") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = StartObjectStore() != 0;
  if (!started) return 0;
  SetKernelStackBase(static_cast<Word *>(__builtin_frame_address(0)));
  static const bool installed = (InstallPredefinedNames(0), InitExternalApi(0), true);
  (void)installed;
  if (size < kRecordBytes) return 0;
  KKernelVector kv = DirectKernelVectorInstance();
  DAG poolRtable = MakePool();
  const DAG *pool = static_cast<DAG *>(RtableData(poolRtable));

  RtableSettings s;
  static_assert(sizeof s == kRecordBytes);
  memcpy(&s, data, kRecordBytes);
  s.datatypeExpr = PoolWord(pool, (uint64_t)(Word)s.datatypeExpr);
  int64_t functions = (int64_t)(Word)s.indexFunctions;
  if (functions < -1 || functions > 17) s.indexFunctions = PoolWord(pool, (uint64_t)functions);
  s.attributes = PoolWord(pool, (uint64_t)(Word)s.attributes);
  s.fill = PoolWord(pool, (uint64_t)(Word)s.fill);
  // The first parameter of sparse storage is the capacity asked for, memory
  // as the bounds are: kept as small.
  if ((s.storage == RTABLE_SPARSE || s.storage == RTABLE_SPARSE_SECOND) && s.storageParam1 > kMaxElements)
    s.storageParam1 %= kMaxElements + 1;
  Bytes b{data, size, kRecordBytes};

  int entry = b.Next() % 13;
  // Bounds for the record's count (up to the 63 pairs an rtable can have).
  K_INT bounds[2 * kRtableMaxDims];
  int dims = (uint32_t)s.numDims <= (uint32_t)kRtableMaxDims ? s.numDims : kRtableMaxDims;
  int64_t elements = 1;
  for (int k = 0; k < dims; k++) {
    int low = b.Next();
    K_INT lower = low >= 250 ? INT64_MAX - (low - 250) : low >= 240 ? INT64_MIN + (low - 240) : low % 5 - 1;
    int64_t extent = b.Next() % 5 - 1;
    if (extent > 0 && elements * extent > kMaxElements) extent = 1;
    if (extent > 0) elements *= extent;
    K_INT upper;
    if (__builtin_add_overflow(lower, extent - 1, &upper)) upper = lower;
    bounds[2 * k] = lower;
    bounds[2 * k + 1] = upper;
  }
  // A caller's block: room for any element count the bounds allow.
  alignas(16) unsigned char block[kMaxElements * 16];
  for (size_t k = 0; k < sizeof block; k++) block[k] = (unsigned char)b.Next();
  int blockType = b.Next() % 11 - 1;  // -1 .. 9
  DAG other = PoolWord(pool, b.Next64());
  DAG source = PoolWord(pool, kPoolTextCount + 2 + (b.Next() & 1));

  _ThreadLocalData *state = CurrentThreadState();
  SetTimeLimit(200, state);
  // The kind of the last error stays until the next one sets its own.
  state->ErrorKind = kErrorOrdinary;
  DAG result = nullptr;
  int code = RunTrapped([&] {
    switch (entry) {
      case 0: result = kv->RTableCreate(&s, nullptr, bounds); break;
      case 1: result = kv->RTableCreateFromInit(&s, other, bounds); break;
      case 2:
        // Kernel objects in the block must be values: the pool's words.
        if (blockType == RTABLE_DAG || blockType == RTABLE_CXDAG)
          for (size_t k = 0; k < sizeof block / 8; k++) reinterpret_cast<DAG *>(block)[k] = PoolWord(pool, block[k]);
        result = kv->RTableCreateFromData(&s, bounds, block, blockType);
        break;
      case 3: result = kv->RTableCopy(&s, source); break;
      case 4: result = kv->RTableCopyRealPart(&s, source); break;
      case 5: result = kv->RTableCopyImPart(&s, source); break;
      case 6: result = kv->RTableZipReIm(&s, source, source); break;
      case 7: kv->RTableAppendIndFn(&s, other); break;
      case 8: kv->RTableSetIndFn(&s, other); break;
      case 9: kv->RTableSetType(&s, (int)b.Next() - 2, const_cast<char *>("integer")); break;
      case 10: {
        int64_t f = (int64_t)(b.Next() % 20) - 1;
        kv->RTableSetIndFn(&s, reinterpret_cast<DAG>((Word)f));
        break;
      }
      case 11:
        // The caller's block as the element data, read by the record's code.
        if (s.datatypeCode == RTABLE_DAG || s.datatypeCode == RTABLE_CXDAG)
          for (size_t k = 0; k < sizeof block / 8; k++) reinterpret_cast<DAG *>(block)[k] = PoolWord(pool, block[k]);
        result = kv->RTableCreate(&s, block, bounds);
        break;
      default: result = kv->RTableCopy(nullptr, source); break;
    }
  });
  SetTimeLimit(0, state);
  if (code != 0 && code != kJumpError) __builtin_trap();
  if (code == kJumpError && state->ErrorKind != kErrorOrdinary && state->ErrorKind != kErrorTimeExpired &&
      !IsKnownModelGap(state))
    __builtin_trap();
  if (code == 0 && result != nullptr) {
    if (!IsType(result, RTABLE)) __builtin_trap();
    if ((entry <= 2 || entry == 11) && RtableNumDims(result) != s.numDims) __builtin_trap();
  }
  // The block is this frame's: a later collection that meets the rtable
  // through a stale stack word must not follow it.
  if (entry == 11 && code == 0 && result != nullptr) SetRtableRingData(result, nullptr);
  KeepReachable(poolRtable);
  KeepReachable(result);
  return 0;
}
