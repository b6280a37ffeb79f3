// libFuzzer target for the library archive reader: any bytes, taken as an
// archive file (version 2, or an old archive whose index file is the second
// half), must give a member, no member or a clear error, and never read
// outside the file, crash or hang.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "eval/errors.h"
#include "library/repository.h"

namespace {

void WriteFile(const std::string &path, const uint8_t *data, size_t size) {
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  if (size > 0) fwrite(data, 1, size, f);
  fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = StartObjectStore() != 0;
  // The collector scans this thread's stack up to its recorded base: libFuzzer
  // calls from frames of different depths, so the base is this call's frame.
  if (started) SetKernelStackBase(static_cast<Word *>(__builtin_frame_address(0)));
  static std::string dir = [] {
    char pattern[] = "/tmp/kovra_archive_fuzz_XXXXXX";
    const char *made = mkdtemp(pattern);
    return std::string(made != nullptr ? made : "/tmp");
  }();
  if (!started) return 0;
  std::string path = dir + "/a.lib";
  size_t half = size > 0 && data[0] != 2 ? size / 2 : size;
  WriteFile(path, data, half);
  WriteFile(dir + "/a.ind", data + half, size - half);
  RepositoryRecord *record = NewRepositoryRecord(path);
  uint8_t area[kArchiveNameListBytes];
  if (ClassifyArchiveFile(path.c_str(), record, area)) {
    InstallHeaderNames(record, area);
    for (const char *name : {"f.k", "g.k", ":-1.k", "a"}) {
      std::string bytes;
      RunTrapped([&] { FindArchiveMember(name, record, &bytes); });
    }
    ArchiveImage image;
    RunTrapped([&] {
      if (!LoadArchiveImage(path, &image, true)) return;
      ListArchiveImage(image);
      ArchiveImage packed = image;
      PackArchiveImage(packed);
      ReindexArchiveImage(image);
      ConvertArchiveImage(image);
    });
  }
  FreeRepositoryRecord(record);
  return 0;
}
