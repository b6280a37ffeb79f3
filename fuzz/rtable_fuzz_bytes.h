// What the rtable fuzz targets share: the reader of their input bytes and the
// plain Vectors they build.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtable/rtable.h"

namespace rtable_fuzz {

// The input, read a byte (or eight) at a time; past its end every byte is 0.
struct Bytes {
  const uint8_t *data;
  size_t size;
  size_t at;
  int Next() { return at < size ? data[at++] : 0; }
  uint64_t Next64() {
    uint64_t v = 0;
    for (int k = 0; k < 8; k++) v = v << 8 | (uint64_t)Next();
    return v;
  }
};

// A rectangular Vector of n elements of the datatype code, cleared.
inline DAG Vector(int code, int64_t n) {
  int64_t bounds[2] = {1, n};
  return NewRectangularRtable(code, 0, false, 1, bounds);
}

}  // namespace rtable_fuzz
