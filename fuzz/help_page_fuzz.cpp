// libFuzzer target for help pages in the worksheet text format: the first
// byte chooses the width and the section, the rest is the page, rendered as
// text (with and without an attribute callback) and as HTML. A malformed page
// must end in one of the format errors, never crash, read past the page or a
// string, or hang.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "eval/errors.h"
#include "help/help_render.h"
#include "store/dag.h"

namespace {

struct Run {
  const uint8_t *page;
  size_t size;
  size_t at;
  size_t written;
  int attribute;
};

// Stays at the end once there: a reader that asks again finds the end again.
int NextChar(void *data) {
  auto *run = static_cast<Run *>(data);
  return run->at < run->size ? run->page[run->at++] : -1;
}

int64_t Write(void *data, int c) {
  auto *run = static_cast<Run *>(data);
  if (c < 0 || c > 255) __builtin_trap();
  run->written++;
  return 0;
}

int64_t Attribute(void *data, int code) {
  static_cast<Run *>(data)->attribute = code;
  return 0;
}

constexpr const char *kSections[] = {nullptr, "examples", "info", "seealso", "usage", "wmitable", "", "x"};
// Widths from unwrapped to narrower than any indent.
constexpr int64_t kWidths[] = {80, 0, 1, 2, 5, 12, 40, -1, 9999, INT64_MAX, INT64_MIN, 3};

void Render(const uint8_t *page, size_t size, int which, const char *section, int64_t width) {
  Run run{page, size, 0, 0, 0};
  RunTrapped([&] {
    switch (which) {
      case 0: RenderHelpPageText(section, NextChar, Write, Attribute, width, &run); break;
      case 1: RenderHelpPageText(section, NextChar, Write, nullptr, width, &run); break;
      default: RenderHelpPageHTML("topic", section, NextChar, Write, "help:", ".html", width, &run); break;
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (!StartObjectStore()) {
    fprintf(stderr, "the object store did not start\n");
    abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  SetKernelStackBase(static_cast<Word *>(__builtin_frame_address(0)));
  if (size < 1) return 0;
  const char *section = kSections[data[0] & 7];
  int64_t width = kWidths[(data[0] >> 3) % (sizeof kWidths / sizeof kWidths[0])];
  for (int which = 0; which < 3; which++) Render(data + 1, size - 1, which, section, width);
  return 0;
}
