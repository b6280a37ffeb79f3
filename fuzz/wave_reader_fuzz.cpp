// libFuzzer target for the WAVE reader: any bytes must read to an audio Array
// or end in a kernel error, never crash, read past the input, hang or
// allocate more than the input can fill. The first byte picks the options
// (mapping, order, a sample range, a channel set, a given Array) and whether
// the stream can seek: a stream that cannot has the reader gather its samples
// instead of measuring the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "eval/errors.h"
#include "eval/eval.h"
#include "media/media.h"
#include "numbers/numbers.h"
#include "rtable/rtable.h"

namespace {

struct Cookie {
  const uint8_t *data;
  size_t size, at;
};

ssize_t ReadCookie(void *c, char *buffer, size_t n) {
  auto *in = static_cast<Cookie *>(c);
  size_t k = in->size - in->at < n ? in->size - in->at : n;
  memcpy(buffer, in->data + in->at, k);
  in->at += k;
  return ssize_t(k);
}

DAG Range(DAG a, DAG b) { return new3(DagTypeBits(RANGE), a, b); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = StartObjectStore() != 0;
  if (started) SetKernelStackBase(static_cast<Word *>(__builtin_frame_address(0)));
  if (!started || size == 0) return 0;
  uint8_t options = data[0];
  Cookie cookie{data + 1, size - 1, 0};
  FILE *f;
  if (options & 0x80) {
    cookie_io_functions_t io = {ReadCookie, nullptr, nullptr, nullptr};
    f = fopencookie(&cookie, "rb", io);
  } else {
    f = fmemopen(const_cast<uint8_t *>(data + 1), size - 1 > 0 ? size - 1 : 1, "rb");
    if (f != nullptr && size == 1) fgetc(f);
  }
  if (f == nullptr) return 0;
  _ThreadLocalData *state = CurrentThreadState();
  SetTimeLimit(200, state);
  DAG mapping = (options & 3) == 1 ? naminstall("min") : (options & 3) == 2 ? naminstall("max") : nullptr;
  DAG order = (options & 4) ? naminstall("C_order") : nullptr;
  DAG range = (options & 8) ? Range(ImmediateInt(2), (options & 16) ? ImmediateInt(5) : naminstall("infinity"))
                            : nullptr;
  DAG channels = (options & 32) ? new2(DagTypeBits(SET), new2(DagTypeBits(EXPSEQ), ImmediateInt(2))) : nullptr;
  DAG array = nullptr;
  const int64_t bounds[2] = {1, 3};
  int code = RunTrapped([&] {
    if (options & 64) array = NewRectangularRtable(RTABLE_FLOAT64, RTABLE_ARRAY, false, 1, bounds);
    DAG result = ReadWAVE(f, "fuzz", array, range, channels, mapping, order);
    if (!IsType(result, RTABLE) || RtableDatatypeCodeOf(result) != RTABLE_FLOAT64) __builtin_trap();
  });
  if (code != 0 && code != kJumpError) __builtin_trap();
  if (cookie.at > cookie.size) __builtin_trap();
  fclose(f);
  SetTimeLimit(0, state);
  return 0;
}
