// libFuzzer target for the .k reader: any bytes must read back as a DAG, an
// ERROR node or null, never crash, write past a node or hang; procedures and
// module definitions read keep or lose their line information on the way.
#include <cstddef>
#include <cstdint>

#include "eval/errors.h"
#include "print/print.h"
#include "simplify/simplify.h"
#include "tools/debug.h"
#include "dotk_fuzz_source.h"

namespace {

using namespace dotk_fuzz;

// A procedure read with line information naming a file that exists (the
// fuzzer itself) is kept, and the pending breakpoints are looked at: bit 4
// leaves one at the line the high bits give, in that file.
void SetPendingBreakpoint(uint8_t o) {
  DAG value = nullptr;
  if (o & 16) {
    DAG entry = new3(DagTypeBits(EXPSEQ), strinstall("/proc/self/exe"), ImmediateInt(1 + (o >> 5)));
    value = new2(DagTypeBits(EXPSEQ), new2(DagTypeBits(LIST), entry));
  }
  SetDebuggerName(DebuggerName("pending_breakpoints"), value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = StartObjectStore() != 0;
  // The collector scans this thread's stack up to its recorded base: libFuzzer
  // calls from frames of different depths, so the base is this call's frame.
  if (started) SetKernelStackBase(static_cast<Word *>(__builtin_frame_address(0)));
  if (!started) return 0;
  // The first byte picks the caller's options, so the loader paths are reached too.
  uint32_t options = 0;
  if (size > 0) {
    uint8_t o = data[0];
    options = (o & 1 ? kDotKNoDittoConversion : 0) | (o & 2 ? kDotKKeepStringAttributes : 0) |
              (o & 4 ? kDotKOldNames : 0) | (o & 8 ? kDotKLoading : 0);
    SetPendingBreakpoint(o);
    data++;
    size--;
  }
  FuzzSource source = {data, size, 0};
  DAG read = ParseDotK(FuzzNextChar, FuzzQuietEnd, FuzzQuietMessage, FuzzQuietMessage, options, nullptr, nullptr,
                       nullptr, nullptr, &source, &source);
  // An rtable that the reader accepted is used as any other: simplified (its
  // elements read as they stood) and printed through its accessors.
  if (IsType(read, RTABLE)) {
    int code = RunTrapped([&] {
      DAG r = Simplify(read, 1, CurrentThreadState());
      PrintKovra(r, [](void *, int) {}, [](void *, const char *) {}, 0, 0, nullptr, nullptr);
    });
    if (code != 0 && code != kJumpError) __builtin_trap();
  }
  source.at = 0;
  ParseTypeDotK(FuzzNextChar, FuzzQuietEnd, FuzzQuietMessage, FuzzQuietMessage, 0, nullptr, nullptr, &source);
  return 0;
}
