// The byte source and the quiet callbacks through which the fuzz targets
// hand their input to the .k reader.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dotk_fuzz {

struct FuzzSource {
  const uint8_t *data;
  size_t size;
  size_t at;
};

inline int FuzzNextChar(void *p) {
  FuzzSource *s = static_cast<FuzzSource *>(p);
  if (s->at >= s->size) return -1;
  return s->data[s->at++];
}
inline void FuzzQuietEnd(void *, int64_t) {}
inline void FuzzQuietMessage(void *, int64_t, const char *) {}

}  // namespace dotk_fuzz
