// The layer between the kernel and the operating system: virtual memory,
// physical-memory size, and fault injection for tests. Linux forms of the
// values the kernel shows about its platform also live here.
#pragma once

#include <cstddef>
#include <cstdint>

// Virtual memory. Reserve gives address space that reads and writes fault until
// committed; committed and freshly mapped memory reads as zeros, and so does
// memory that was decommitted and committed again.
void *OsReserve(size_t bytes);
int OsCommit(void *address, size_t bytes);    // 1 on success
int OsDecommit(void *address, size_t bytes);  // 1 on success
void *OsMapReadWrite(size_t bytes);           // reserved and committed at once
void OsRelease(void *address, size_t bytes);
size_t OsPageSize();

// Total physical memory in bytes, capped by the cgroup memory limit when one is set.
uint64_t OsPhysicalMemoryBytes();
// Tests can pretend the machine has a given amount (0 restores the real value).
void SetPhysicalMemoryOverride(uint64_t bytes);

// Fault injection: make the n-th following call (1 = the next) of an operation fail.
enum OsMemoryOp { kOsReserve = 0, kOsCommit = 1, kOsMap = 2, kOsDecommit = 3, kOsMemoryOpCount = 4 };
void InjectOsMemoryFault(OsMemoryOp op, int n);
void ClearOsMemoryFaults();

// Linux forms of the platform values.
constexpr char kPlatformName[] = "unix";
constexpr char kSystemName[] = "X86 64 LINUX";
constexpr char kPathSeparator[] = ":";
constexpr char kDirSeparator[] = "/";
