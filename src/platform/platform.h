// The layer between the kernel and the operating system: virtual memory,
// physical-memory size, and fault injection for tests. Linux forms of the
// values the kernel shows about its platform also live here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "store/dag.h"

// Virtual memory. Reserve gives address space that reads and writes fault until
// committed; committed and freshly mapped memory reads as zeros, and so does
// memory that was decommitted and committed again.
void *OsReserve(size_t bytes);
int OsCommit(void *address, size_t bytes);    // 1 on success
int OsDecommit(void *address, size_t bytes);  // 1 on success
void *OsMapReadWrite(size_t bytes);           // reserved and committed at once
void *OsMapReadWriteNoReserve(size_t bytes);  // likewise, without reserving swap (pages come on first touch)
void OsRelease(void *address, size_t bytes);
size_t OsPageSize();
// Gives the whole pages inside [address, address + bytes) of committed memory
// their frames now, in one call, where they would otherwise fault one by one
// (twice for a page first read and then written); their contents stay as they
// are. Only a hint: nothing happens where the system cannot do it.
void OsPrefault(void *address, size_t bytes);

// Total physical memory in bytes, capped by the cgroup memory limit when one is set.
uint64_t OsPhysicalMemoryBytes();
// Tests can pretend the machine has a given amount (0 restores the real value).
void SetPhysicalMemoryOverride(uint64_t bytes);
// What the machine can hold at most: physical memory plus swap. A pretended
// physical amount stands for the whole, so that tests see that amount alone.
uint64_t OsMemoryWithSwapBytes();

// The calling thread's stack mapping: its low end and size. Asked of the
// system once per thread and kept (for the main thread glibc reads the whole
// of /proc/self/maps to answer); false when the system cannot tell.
bool OsThreadStack(uintptr_t *low, size_t *size);

// Fault injection: make the n-th following call (1 = the next) of an operation fail.
enum OsMemoryOp { kOsReserve = 0, kOsCommit = 1, kOsMap = 2, kOsDecommit = 3, kOsMemoryOpCount = 4 };
void InjectOsMemoryFault(OsMemoryOp op, int n);
void ClearOsMemoryFaults();

// Linux forms of the platform values.
constexpr char kPlatformName[] = "unix";
constexpr char kSystemName[] = "X86 64 LINUX";
constexpr char kPathSeparator[] = ":";
constexpr char kDirSeparator[] = "/";

// ---------------------------------------------------------------------------
// Installation root and the user's profile
// ---------------------------------------------------------------------------

// The installation root, defined once for the whole kernel: the environment
// variable KOVRA, else KOVRA_ROOT, else the directory above the one holding
// libkovra.so. Without trailing "/"; empty when none can be found.
std::string GetInstallationRoot();

// The user's profile directory: HOME, else the password database's home of
// the effective user; empty when neither knows one.
std::string UserProfileDirectory();

// ---------------------------------------------------------------------------
// External libraries
// ---------------------------------------------------------------------------

// The process-wide registry of shared libraries loaded at run time: a name is
// loaded once and later requests of the same name (compared byte for byte)
// answer the same handle; a library registered with keep set stays loaded
// when UnloadExternalLibraries runs at a restart or at quit. In secure mode a
// name from outside is loaded only from the path the external-call lists
// allow, and a registered one is checked again on every request; trusted is
// for the kernel's own modules, loaded by an absolute path under the
// installation root, which no outside input builds, and for the kernel's own
// requests of its modules by their names ("daverazizar-10.dll" and the
// rest). Each load request is a line of the -L log: the name, then ": " and
// the detail when one is given.
//
// The registry is guarded by KernelVectorMutex (multithreaded mode only,
// with the thread's collection-suspend depth raised while held). It is
// recursive: a thread that holds it may call every function here.
extern KernelMutex KernelVectorMutex;
void *LoadExternalLibrary(const char *name, int64_t keep, const char *detail, bool trusted = false);
// The same without raising: null when the library cannot be loaded (a name
// refused by secure mode still raises); only a new load is logged.
void *FindOrLoadLibraryQuietly(const char *name, int64_t keep, bool trusted = false);
// The file the system loader holds for a handle, as secure mode checks it
// (empty when it cannot tell).
std::string LoadedFilePath(void *handle);
// A plain lookup, no other forms tried.
void *GetLibrarySymbol(void *handle, const char *symbol);
// The symbol itself, "_<symbol>@<argumentBytes>" (the standard-call form,
// which no ELF library exports), then the Fortran forms (lower case with one,
// then two underscores appended); raises "external lookup of %1: %2" when
// none is exported.
void *LookupExternalSymbol(void *handle, const char *symbol, int64_t argumentBytes);
int64_t LibraryKeepFlag(const char *name);
// kLibraryUnloaded, or kLibraryNotOpen when no library of that name is
// registered; with refuseKept a library registered with keep set is left
// loaded and the answer is kLibraryInUse.
enum { kLibraryInUse = -1, kLibraryNotOpen = 0, kLibraryUnloaded = 1 };
int UnloadExternalLibrary(const char *name, bool refuseKept = false);
// Secure mode's refusal of a way to outside code: "permission denied: no external call access (%1)".
[[noreturn]] void RaiseNoExternalCallAccess(DAG what);
// Unloads, last loaded first, every library without keep but those of the
// Java bridge, the workbook layer and the LAPACK wrapper; a "matlink." one is
// told to close its engine first.
void UnloadExternalLibraries();
// The kernel vector the close-engine call of a "matlink." library receives.
void SetCloseEngineKernelVector(void *kernelVector);

// Told of each library just before it is unloaded, with the registry lock
// held: a listener drops what it holds of the library and must not wait for
// another thread that takes the lock.
typedef void (*LibraryUnloadListener)(void *handle);
void AddLibraryUnloadListener(LibraryUnloadListener listener);
void RemoveLibraryUnloadListener(LibraryUnloadListener listener);
// Counts kernel restarts, so that what was linked into a library before one
// can be told from what was linked after.
void AdvanceExternalLibraryGeneration();
uint64_t ExternalLibraryGeneration();

// The loader's own view of names. The files a name is opened as, in order:
// the kernel's own library names ("kvrfloat.dll", "spoly.dll", "pchar.dll",
// "pcchar.dll", "srcupd.dll", "dedadiviz.dll") as lib<x>.so beside the
// kernel and then by that soname, "daverazizar-10.dll" as GMP's soname; any
// other name as given, and one ending in ".dll" (any case) also as
// lib<stem>.so and <stem>.so in its directory.
std::vector<std::string> LibraryFileCandidates(const char *name);
// Replaces the system's symbol lookup (null: dlsym again); answers the one before.
typedef void *(*LibrarySymbolLookup)(void *handle, const char *symbol);
LibrarySymbolLookup SetLibrarySymbolLookup(LibrarySymbolLookup lookup);
// Libraries the registry holds now, and their names in registry order (for tests).
int64_t LoadedLibraryCount();
std::vector<std::string> LoadedLibraryNames();

// The absolute path of one of the kernel's own sibling modules, lib<name>.so
// beside the module that holds the kernel (libkovra.so, or the program that
// links the kernel in); empty when that module cannot be found. Never built
// from KOVRA or KOVRA_ROOT: the environment is outside input.
std::string SiblingModulePath(const char *name);
