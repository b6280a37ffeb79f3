// The UTF-8 file layer. Linux takes paths as bytes, so a UTF-8 path needs no
// conversion and the layer is the C library's own file interface.
#include "io/io.h"

FILE *FopenPathUtf8(const char *path, const char *mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  return fopen(path, mode);
}
