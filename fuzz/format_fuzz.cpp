// libFuzzer target for formatted text, both ways; the first byte picks the
// half. scanf half (odd): the bytes up to the first newline are the format,
// the rest is the input; the engine runs in sequence mode with a push-back
// slot and rtable arguments, again on the same source, and in single-value
// mode with stop characters, in software and hardware mode; it must end
// normally or with a kernel error and leave a character, -1 or -2 in the
// slot. printf half (even): the bytes choose a few argument values
// (integers small and big, floats of both kinds with their special values,
// strings, names, complex numbers, lists, sums, sequences) and the rest of
// the input is the format. The printf engine must end normally or with a
// kernel error, never crash, read past its arguments or write past a buffer.
// Widths and precisions are kept to four digits: a larger one asks for that
// many characters, which is the language's right, not a fault.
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

constexpr int kMaxArguments = 8;
constexpr int kMaxCountDigits = 4;
constexpr int64_t kMaxCount = 9999;

struct Bytes {
  const uint8_t *data;
  size_t size;
  size_t at;
};

int Next(Bytes *b) { return b->at < b->size ? b->data[b->at++] : 0; }

int64_t NextWord(Bytes *b) {
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v = (v << 8) | (uint64_t)Next(b);
  return (int64_t)v;
}

DAG Argument(Bytes *b, int depth) {
  int kind = Next(b);
  switch (kind % 14) {
    case 0: return ImmediateInt((int64_t)Next(b) - 128);
    case 1: return Newint(NextWord(b) >> (Next(b) % 64));
    case 2: {
      // A big integer of up to four limbs, either sign.
      int digits = 19 + Next(b) % 60;
      std::string text = (kind & 16) ? "-9" : "9";
      for (int i = 1; i < digits; i++) text.push_back((char)('0' + Next(b) % 10));
      return newGMPIntFromString(text.c_str(), CurrentThreadState());
    }
    case 3: return newFLOAT(Newint(NextWord(b) >> (Next(b) % 64)), ImmediateInt((int64_t)(Next(b) % 41) - 20));
    case 4: {
      static DAG *const kSpecial[] = {&FloatPlusZero, &FloatMinusZero, &FloatPlusInfinity, &FloatMinusInfinity,
                                      &FloatUndefined};
      return *kSpecial[Next(b) % 5];
    }
    case 5: {
      uint64_t bits = (uint64_t)NextWord(b);
      double d;
      memcpy(&d, &bits, sizeof d);
      return NewHFloat(d);
    }
    case 6: {
      static const char *const kTexts[] = {"", "a", "ab", "%1", "%d%s", "\t\"\\", "\xc3\xa9", "x y"};
      return strinstall(kTexts[Next(b) % 8]);
    }
    case 7: return naminstall((Next(b) & 1) ? "x" : "`a b`");
    case 8: {
      if (depth == 0) return ImmediateInt(1);
      DAG re = Argument(b, depth - 1), im = Argument(b, depth - 1);
      return (kind & 16) ? new2(DagTypeBits(COMPLEX), im) : new3(DagTypeBits(COMPLEX), re, im);
    }
    case 9: {
      if (depth == 0) return EmptyExpseq;
      int n = Next(b) % 4;
      DAG s = newl2((Word)n + 1, DagTypeBits(EXPSEQ));
      for (int i = 1; i <= n; i++) DagOp(s, (Word)i) = Argument(b, depth - 1);
      return new2(DagTypeBits(LIST), s);
    }
    case 10: {
      if (depth == 0) return naminstall("y");
      return new5(DagTypeBits(SUM), naminstall("x"), ImmediateInt(1), Argument(b, depth - 1), ImmediateInt(2));
    }
    case 11: return new3(DagTypeBits(RATIONAL), ImmediateInt((int64_t)Next(b) - 128), ImmediateInt(1 + Next(b)));
    case 12: return naminstall("Pi");
    default: return ImmediateInt((int64_t)Next(b) % 60);
  }
}

// A format with a longer run of digits asks for more characters than a run
// should spend.
bool HasLongCount(const std::string &format) {
  int run = 0;
  for (char c : format) {
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run > kMaxCountDigits) return true;
  }
  return false;
}

struct Recorder {
  std::string text;
  std::string error;
  bool stopped;
};

void Record(void *data, uint32_t c) {
  auto *r = static_cast<Recorder *>(data);
  if (r->stopped) {
    fprintf(stderr, "the engine wrote after its error callback returned\n");
    abort();
  }
  r->text.push_back((char)c);
}

void RecordError(void *data, const char *message) {
  auto *r = static_cast<Recorder *>(data);
  r->error = message;
  r->stopped = true;
}

// ---------------------------------------------------------------------------
// printf half
// ---------------------------------------------------------------------------

void FuzzPrintfHalf(const uint8_t *data, size_t size) {
  Bytes bytes = {data, size, 0};
  int n = Next(&bytes) % (kMaxArguments + 1);
  DAG arguments = newl2((Word)n + 1, DagTypeBits(EXPSEQ));
  for (int i = 1; i <= n; i++) DagOp(arguments, (Word)i) = ImmediateInt(0);
  _ThreadLocalData *state = CurrentThreadState();
  bool built = RunTrapped([&] {
                 for (int i = 1; i <= n; i++) DagOp(arguments, (Word)i) = Argument(&bytes, 2);
               }) == 0;
  if (!built) return;
  std::string format(reinterpret_cast<const char *>(data) + bytes.at, size - bytes.at);
  format.resize(strlen(format.c_str()));
  if (HasLongCount(format)) return;
  // A `*` takes its width or precision from an argument: the same bound.
  if (format.find('*') != std::string::npos)
    for (int i = 1; i <= n; i++) {
      DAG a = DagOp(arguments, (Word)i);
      if (IsInteger(a) && (!IsImmediate(a) || ImmediateValue(a) > kMaxCount || ImmediateValue(a) < -kMaxCount))
        return;
    }
  SetTimeLimit(200, state);
  // Into text with the error recorded, as the message builders run it.
  int code = RunTrapped([&] { FormatToString(format.c_str(), arguments, STRING); });
  if (code != 0 && code != kJumpError) __builtin_trap();
  // Through the callbacks: nothing may be written once the error is told;
  // every count and starting index within the sequence.
  for (int64_t lastUsed = 0; lastUsed <= n; lastUsed += n > 0 ? n : 1) {
    Recorder recorder{std::string(), std::string(), false};
    code = RunTrapped([&] {
      FormatPrintf(Record, &recorder, RecordError, format.c_str(), arguments, n + 3, lastUsed, nullptr, nullptr);
    });
    if (code != 0 && code != kJumpError) __builtin_trap();
  }
  SetTimeLimit(0, state);
  return;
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

// The first byte picks the half: odd the scanf half, even the printf half.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = StartObjectStore() != 0;
  // The collector scans this thread's stack up to its recorded base: libFuzzer
  // calls from frames of different depths, so the base is this call's frame.
  if (started) SetKernelStackBase(static_cast<Word *>(__builtin_frame_address(0)));
  if (!started || size == 0) return 0;
  if (data[0] & 1)
    FuzzScanfHalf(data + 1, size - 1);
  else
    FuzzPrintfHalf(data + 1, size - 1);
  return 0;
}
