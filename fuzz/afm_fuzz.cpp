// libFuzzer target for the AFM reader: any bytes must read to one of its
// four results through a real stream, never crash, read past the input, leak
// or hang; a record it hands back is checked for what the devices rely on
// (every glyph has a name, widths only with a width table) and freed. The
// first byte, when odd, makes the reader's storage refuse one request, so
// the clean-up paths are fuzzed too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "typeset/afm_internal.h"
#include "typeset/typeset.h"

namespace {

int RequestsLeft = -1;

void *RefusingReallocate(void *block, size_t bytes) {
  if (RequestsLeft >= 0 && RequestsLeft-- == 0) return nullptr;
  return realloc(block, bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  RequestsLeft = (data[0] & 1) ? data[0] >> 1 : -1;
  SetAfmReallocator(RefusingReallocate);
  // fmemopen wants room for at least one byte.
  char *copy = static_cast<char *>(malloc(size));
  copy[0] = '\0';
  memcpy(copy, data + 1, size - 1);
  FILE *in = fmemopen(copy, size - 1 > 0 ? size - 1 : 1, "r");
  if (in == nullptr) {
    free(copy);
    return 0;
  }
  if (size == 1) fgetc(in);  // an empty stream
  AfmFontMetrics *font = nullptr;
  int result = AFMReadFile(in, &font);
  fclose(in);
  free(copy);
  if (result > 0 || result < kAfmNoStorage) abort();
  if (font != nullptr) {
    if (font->glyphCount < 0 || (font->glyphCount > 0 && font->glyphs == nullptr)) abort();
    for (int64_t i = 0; i < font->glyphCount; i++)
      if (font->glyphs[i].name == nullptr || strlen(font->glyphs[i].name) > 4095) abort();
    if (!font->hasWidths)
      for (int32_t w : font->widths)
        if (w != 0) abort();
  } else if (result != kAfmNoStorage) {
    abort();
  }
  AFMFreeFont(font);
  SetAfmReallocator(nullptr);
  return 0;
}
