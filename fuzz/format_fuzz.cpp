// libFuzzer target for formatted text, both ways; the first byte picks the
// half:
// - printf half (even): the next bytes choose a few argument values and the
//   rest is the format; formatting must end normally or with a kernel error.
// - scanf half (odd): the bytes up to the first newline are the format, the
//   rest is the input. The engine runs in sequence mode with a push-back slot
//   and rtable arguments, and in single-value mode with stop characters, in
//   software and hardware mode; it must end normally or with a kernel error,
//   never read past its arguments or its input, and the slot must hold a
//   character, -1 or -2 afterwards.
// Widths are kept to four digits: a larger one asks for that much input or
// storage, which is the language's right, not a fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "eval/errors.h"
#include "eval/eval.h"
#include "io/io.h"
#include "numbers/numbers.h"

namespace {

constexpr int kMaxCountDigits = 4;

// A format with a longer run of digits asks for more than a run should spend.
bool HasLongCount(const std::string &format) {
  int run = 0;
  for (char c : format) {
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run > kMaxCountDigits) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// printf half
// ---------------------------------------------------------------------------

void FuzzPrintfHalf(const uint8_t *data, size_t size) {
  if (size < 2) return;
  int n = data[0] % 4;
  DAG values[] = {ImmediateInt((int64_t)data[1] - 128), NewHFloat(1.5), strinstall("ab"), naminstall("x")};
  DAG arguments = newl2((Word)n + 1, DagTypeBits(EXPSEQ));
  for (int i = 1; i <= n; i++) DagOp(arguments, (Word)i) = values[(data[1] + i) % 4];
  std::string format(reinterpret_cast<const char *>(data) + 2, size - 2);
  format.resize(strlen(format.c_str()));
  if (HasLongCount(format)) return;
  int code = RunTrapped([&] { FormatViaIolib(format.c_str(), arguments); });
  if (code != 0 && code != kJumpError) __builtin_trap();
}

// ---------------------------------------------------------------------------
// scanf half
// ---------------------------------------------------------------------------

struct FuzzInput {
  const uint8_t *data;
  size_t size;
  size_t at;
  bool ended;
};

int NextInputChar(void *data) {
  auto *in = static_cast<FuzzInput *>(data);
  if (in->at >= in->size) {
    in->ended = true;
    return -1;
  }
  return in->data[in->at++];
}

void CheckSlot(int32_t slot) {
  if (slot < -2 || slot > 255) {
    fprintf(stderr, "the push-back slot holds %d\n", (int)slot);
    abort();
  }
}

void FuzzScanfHalf(const uint8_t *data, size_t size) {
  const uint8_t *newline = static_cast<const uint8_t *>(memchr(data, '\n', size));
  size_t formatLength = newline != nullptr ? (size_t)(newline - data) : size;
  std::string format(reinterpret_cast<const char *>(data), formatLength);
  format.resize(strlen(format.c_str()));
  if (HasLongCount(format)) return;
  const uint8_t *input = newline != nullptr ? newline + 1 : data + size;
  size_t inputSize = (size_t)(data + size - input);
  // Arguments for the `*` items of rtable formats: integers, a range, a text.
  DAG arguments = new5(DagTypeBits(EXPSEQ), ImmediateInt(2), new3(DagTypeBits(RANGE), ImmediateInt(0), ImmediateInt(1)),
                       strinstall("d(,)"), ImmediateInt(3));
  _ThreadLocalData *state = CurrentThreadState();
  SetTimeLimit(200, state);
  for (int hardware = 0; hardware <= 1; hardware++) {
    FuzzInput in{input, inputSize, 0, false};
    int32_t slot = kScanNothingPushedBack;
    int code = RunTrapped([&] {
      ScanWithFormat(NextInputChar, format.c_str(), arguments, 4, 0, &slot, hardware, nullptr, &in, nullptr);
    });
    if (code != 0 && code != kJumpError) __builtin_trap();
    CheckSlot(slot);
    // A second call on the same source goes on from the slot.
    code = RunTrapped([&] {
      ScanWithFormat(NextInputChar, format.c_str(), nullptr, 0, 0, &slot, hardware, nullptr, &in, nullptr);
    });
    if (code != 0 && code != kJumpError) __builtin_trap();
    CheckSlot(slot);
    // Single-value mode, as the rtable readers run it.
    FuzzInput single{input, inputSize, 0, false};
    slot = kScanNothingPushedBack;
    DAG node = NewHFloat(0.0);
    code = RunTrapped([&] {
      ScanWithFormat(NextInputChar, format.c_str(), nullptr, 0, 0, &slot, hardware, hardware ? "," : "", &single,
                     node);
    });
    if (code != 0 && code != kJumpError) __builtin_trap();
    CheckSlot(slot);
  }
  SetTimeLimit(0, state);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = StartObjectStore() != 0;
  if (!started || size == 0) return 0;
  if (data[0] & 1)
    FuzzScanfHalf(data + 1, size - 1);
  else
    FuzzPrintfHalf(data + 1, size - 1);
  return 0;
}
