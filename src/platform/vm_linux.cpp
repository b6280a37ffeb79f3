// Virtual memory on Linux: PROT_NONE reservations committed with mprotect,
// read-write anonymous mappings, the physical-memory size (capped by the
// cgroup v2 limit) and the fault injection that the heap's tests use.
#include <pthread.h>
#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

// Where a cgroup v2 container states its memory ceiling ("max" means none).
constexpr char kCgroupMemoryMax[] = "/sys/fs/cgroup/memory.max";

std::atomic<uint64_t> PhysicalMemoryOverride{0};

// One bit per following call of each operation: bit 0 is the next call.
// Several faults may be pending at once (fail the next call and the one after).
std::atomic<uint64_t> PendingFaults[kOsMemoryOpCount];

bool ShouldFail(OsMemoryOp op) {
  std::atomic<uint64_t> &mask = PendingFaults[op];
  uint64_t old = mask.load(std::memory_order_relaxed);
  while (old != 0 && !mask.compare_exchange_weak(old, old >> 1, std::memory_order_relaxed)) {
  }
  return old & 1;
}

uint64_t ReadCgroupLimit() {
  FILE *f = fopen(kCgroupMemoryMax, "r");
  if (!f) return 0;
  char text[64] = {0};
  size_t got = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  if (got == 0) return 0;
  char *end = nullptr;
  unsigned long long v = strtoull(text, &end, 10);
  // "max" (no limit) parses as nothing; a number must be followed by space or nothing.
  if (end == text || (*end != '\0' && *end != '\n' && *end != ' ')) return 0;
  return v;
}

// The size of a transparent huge page on x86-64.
constexpr size_t kHugePageBytes = size_t(2) << 20;

// An anonymous mapping of bytes; one of a huge page or more starts on a huge
// page boundary and asks for huge pages. The heap writes into every page it
// commits (the whole-page free list runs through the pages), so a huge page
// costs no extra memory there and one fault instead of 512.
void *MapAnonymous(size_t bytes, int protection, int flags) {
  if (bytes < kHugePageBytes) {
    void *p = mmap(nullptr, bytes, protection, flags, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
  }
  void *p = mmap(nullptr, bytes + kHugePageBytes, protection, flags, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t>(p);
  uintptr_t aligned = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  if (aligned > start) munmap(p, aligned - start);
  uintptr_t end = start + bytes + kHugePageBytes;
  if (end > aligned + bytes) munmap(reinterpret_cast<void *>(aligned + bytes), end - (aligned + bytes));
  madvise(reinterpret_cast<void *>(aligned), bytes, MADV_HUGEPAGE);
  return reinterpret_cast<void *>(aligned);
}

}  // namespace

void *OsReserve(size_t bytes) {
  if (ShouldFail(kOsReserve)) return nullptr;
  return MapAnonymous(bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE);
}

int OsCommit(void *address, size_t bytes) {
  if (ShouldFail(kOsCommit)) return 0;
  return mprotect(address, bytes, PROT_READ | PROT_WRITE) == 0;
}

int OsDecommit(void *address, size_t bytes) {
  if (ShouldFail(kOsDecommit)) return 0;
  if (bytes == 0) return 1;
  // MADV_DONTNEED drops the pages so that a later commit reads zeros again.
  if (madvise(address, bytes, MADV_DONTNEED) != 0) return 0;
  return mprotect(address, bytes, PROT_NONE) == 0;
}

void *OsMapReadWrite(size_t bytes) {
  if (ShouldFail(kOsMap)) return nullptr;
  return MapAnonymous(bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS);
}

void *OsMapReadWriteNoReserve(size_t bytes) {
  if (ShouldFail(kOsMap)) return nullptr;
  return MapAnonymous(bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE);
}

void OsRelease(void *address, size_t bytes) {
  if (address) munmap(address, bytes);
}

void OsPrefault(void *address, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  uintptr_t page = OsPageSize();
  uintptr_t start = (reinterpret_cast<uintptr_t>(address) + page - 1) & ~(page - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(address) + bytes) & ~(page - 1);
  if (end > start) madvise(reinterpret_cast<void *>(start), end - start, MADV_POPULATE_WRITE);
#else
  (void)address;
  (void)bytes;
#endif
}

size_t OsPageSize() {
  long n = sysconf(_SC_PAGESIZE);
  return n > 0 ? size_t(n) : 4096;
}

uint64_t OsPhysicalMemoryBytes() {
  uint64_t forced = PhysicalMemoryOverride.load(std::memory_order_relaxed);
  if (forced) return forced;
  long pages = sysconf(_SC_PHYS_PAGES);
  uint64_t bytes = pages > 0 ? uint64_t(pages) * OsPageSize() : 0;
  uint64_t cap = ReadCgroupLimit();
  if (cap && (bytes == 0 || cap < bytes)) bytes = cap;
  return bytes;
}

uint64_t OsMemoryWithSwapBytes() {
  if (uint64_t forced = PhysicalMemoryOverride.load(std::memory_order_relaxed)) return forced;
  uint64_t bytes = OsPhysicalMemoryBytes();
  struct sysinfo info;
  if (sysinfo(&info) == 0) bytes += uint64_t(info.totalswap) * (info.mem_unit ? info.mem_unit : 1);
  return bytes;
}

void SetPhysicalMemoryOverride(uint64_t bytes) {
  PhysicalMemoryOverride.store(bytes, std::memory_order_relaxed);
}

void InjectOsMemoryFault(OsMemoryOp op, int n) {
  if (op < 0 || op >= kOsMemoryOpCount || n < 1 || n > 64) return;
  PendingFaults[op].fetch_or(uint64_t(1) << (n - 1), std::memory_order_relaxed);
}

void ClearOsMemoryFaults() {
  for (auto &mask : PendingFaults) mask.store(0, std::memory_order_relaxed);
}

namespace {
struct ThreadStackExtent {
  bool known = false, readable = false;
  uintptr_t low = 0;
  size_t size = 0;
};
thread_local ThreadStackExtent OwnStack;
}  // namespace

bool OsThreadStack(uintptr_t *low, size_t *size) {
  ThreadStackExtent &e = OwnStack;
  if (!e.known) {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      void *address = nullptr;
      size_t bytes = 0;
      if (pthread_attr_getstack(&attributes, &address, &bytes) == 0 && address != nullptr) {
        e.low = (uintptr_t)address;
        e.size = bytes;
        e.readable = true;
      }
      pthread_attr_destroy(&attributes);
    }
    e.known = true;
  }
  *low = e.low;
  *size = e.size;
  return e.readable;
}
