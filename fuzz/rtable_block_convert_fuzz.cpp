// libFuzzer target for the block datatype conversion as the external C
// interface calls it: the bytes give a source block type and a destination
// code (either possibly outside its table), a count, the destination's
// datatype expression and the source elements, raw bytes for the machine
// types and, for the two DAG types, words drawn from a pool of values of
// every kind (a null word, unsimplified nodes and non-float parts of a
// complex(sfloat) element among them). The conversion must end normally or
// with a kernel error, never crash, write outside the destination or leave a
// DAG destination holding something that is not a value.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "eval/errors.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "rtable/bulk/bulk.h"
#include "rtable/rtable.h"
#include "rtable/rtable_record.h"
#include "rtable_fuzz_bytes.h"
#include "simplify/simplify.h"

namespace {

constexpr int kBlockSizes[kRtableMaxBlockTypeCode + 1] = {8, 16, 1, 2, 4, 8, 8, 16, 4, 1, 2, 4, 8};
constexpr int64_t kMaxCount = 48;
// Bytes past the destination's elements that must stay as they were.
constexpr size_t kGuardBytes = 32;
constexpr unsigned char kGuard = 0xA5;

const char *const kPoolTexts[] = {"1/3", "x+1", "sin(1)", "3+4*I", "\"s\"", "[1, 2]", "Pi", "infinity",
                                  "2^70", "-2^64", "2.5", "-0.", "1.5-2.*I", "Float(undefined)", "I", "x"};
constexpr int kPoolTextCount = sizeof(kPoolTexts) / sizeof(kPoolTexts[0]);
constexpr int kPoolSize = kPoolTextCount + 8;

using rtable_fuzz::Bytes;
using rtable_fuzz::Vector;

// The pool, as the elements of an rtable of datatype anything so that the
// collector sees every value.
DAG MakePool(Bytes *b) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG pool = Vector(0, kPoolSize);
  DAG *words = static_cast<DAG *>(RtableData(pool));
  for (int k = 0; k < kPoolTextCount; k++)
    words[k] = Simplify(eval(ParseString(kPoolTexts[k], 1, nullptr, 0), nullptr, state), 1, state);
  double d;
  uint64_t bits = b->Next64();
  memcpy(&d, &bits, sizeof d);
  words[kPoolTextCount] = nullptr;
  words[kPoolTextCount + 1] = ImmediateInt((int64_t)(b->Next64() >> 2) - (int64_t(1) << 61));
  words[kPoolTextCount + 2] = Simplify(NewInteger((int64_t)b->Next64()), 1, state);
  words[kPoolTextCount + 3] = Simplify(HardwareToSoftwareFloat(d), 1, state);
  words[kPoolTextCount + 4] = Simplify(NewHFloat(d), 1, state);
  // An unsimplified sum, as a caller's block may hold one.
  DAG sum = newl2(5, DagTypeBits(SUM));
  DagOp(sum, 1) = naminstall("x");
  DagOp(sum, 2) = ImmediateInt(2);
  DagOp(sum, 3) = ImmediateInt(1);
  DagOp(sum, 4) = ImmediateInt(1);
  words[kPoolTextCount + 5] = sum;
  words[kPoolTextCount + 6] = SoftFloatZero;
  words[kPoolTextCount + 7] = new3(DagTypeBits(COMPLEX), HardwareToSoftwareFloat(2.0), SoftFloatNegZero);
  return pool;
}

DAG DatatypeExpression(int choice) {
  switch (choice % 5) {
    case 0: return naminstall("anything");
    case 1: return naminstall("sfloat");
    case 2: return naminstall("integer");
    case 3: return naminstall("numeric");
    default: return naminstall("x");
  }
}

// The rtables are reached only through pointers into their element blocks
// while they are used, which the collector does not follow: their own words
// stay live on the stack until here.
void KeepReachable(DAG r) { asm volatile("" : : "r"(r) : "memory"); }

bool IsValueWord(DAG w) { return w == nullptr || IsImmediate(w) || IsNode(w); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = StartObjectStore() != 0;
  if (started) SetKernelStackBase(static_cast<Word *>(__builtin_frame_address(0)));
  if (!started) return 0;
  Bytes b{data, size, 0};
  int sourceType = b.Next() % 15 - 1;  // -1 .. 13
  int destinationCode = b.Next() % 12 - 1;  // -1 .. 10
  int countByte = b.Next();
  int64_t count = countByte >= 250 ? -(int64_t)(countByte - 249) : countByte % (kMaxCount + 1);
  DAG datatype = DatatypeExpression(b.Next());
  DAG pool = MakePool(&b);
  DAG *poolWords = static_cast<DAG *>(RtableData(pool));

  bool validSource = sourceType >= 0 && sourceType <= kRtableMaxBlockTypeCode;
  bool validDestination = destinationCode >= 0 && destinationCode <= kRtableMaxDatatypeCode;
  int64_t n = count > 0 ? count : 1;
  // DAG sources live in an rtable of their datatype, machine ones in bytes.
  DAG dagSource = nullptr;
  std::vector<unsigned char> machine;
  const void *source;
  if (validSource && sourceType <= 1) {
    dagSource = Vector(sourceType, n);
    DAG *words = static_cast<DAG *>(RtableData(dagSource));
    for (int64_t i = 0; i < n * (sourceType + 1); i++) words[i] = poolWords[b.Next() % kPoolSize];
    source = words;
  } else {
    size_t bytes = (size_t)n * (validSource ? (size_t)kBlockSizes[sourceType] : 16);
    machine.resize(bytes);
    for (size_t k = 0; k < bytes; k++) machine[k] = (unsigned char)b.Next();
    source = machine.data();
  }
  // The destination: an rtable's block for a DAG datatype (its words must be
  // reachable), else bytes with a guard behind the elements.
  DAG dagDestination = nullptr;
  std::vector<unsigned char> plain;
  void *destination;
  size_t destinationBytes = (size_t)n * (validDestination ? (size_t)GetRtableElementSize(destinationCode) : 16);
  if (validDestination && destinationCode <= 1) {
    dagDestination = Vector(destinationCode, n);
    destination = RtableData(dagDestination);
  } else {
    plain.assign(destinationBytes + kGuardBytes, kGuard);
    destination = plain.data();
  }

  _ThreadLocalData *state = CurrentThreadState();
  SetTimeLimit(200, state);
  int code = RunTrapped([&] { ConvertRtableBlock(source, destination, count, sourceType, destinationCode, datatype); });
  SetTimeLimit(0, state);
  if (code != 0 && code != kJumpError) __builtin_trap();
  // Codes outside the tables are refused before anything else.
  if ((!validSource || !validDestination) && code != kJumpError) __builtin_trap();
  for (size_t k = destinationBytes; k < plain.size(); k++)
    if (plain[k] != kGuard) __builtin_trap();
  if (dagDestination != nullptr) {
    DAG *words = static_cast<DAG *>(RtableData(dagDestination));
    for (int64_t i = 0; i < n * (destinationCode + 1); i++)
      if (!IsValueWord(words[i])) __builtin_trap();
  }
  KeepReachable(pool);
  KeepReachable(dagSource);
  KeepReachable(dagDestination);
  return 0;
}
