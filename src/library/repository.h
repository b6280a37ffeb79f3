// Repositories: the opened entries of libname (archives, old archives with
// an index file, help databases, directories of archives), the registry that
// holds them under the repository lock, and the on-demand loading of library
// names from them.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "library/archive.h"
#include "store/dag.h"

enum RepositoryKind : uint32_t {
  kRepositoryReadOnly = 1,
  kRepositoryWritable = 2,
  kRepositoryOldArchive = 3,
  kRepositoryHelp = 4,
  kRepositoryNoMode = 5,
  kRepositoryDirectory = 6,
  kRepositoryWorkbook = 7,
};

struct ArchiveSession;

struct RepositoryRecord {
  std::string basePath;
  std::string path;
  int32_t entrySize = 0;
  int32_t priority = 0;
  uint32_t kind = kRepositoryDirectory;
  uint64_t time = 0;
  int64_t indexLength = 0;
  uint64_t childCount = 0;
  RepositoryRecord *next = nullptr;
  RepositoryRecord *firstChild = nullptr;
  int32_t nameCount = 0;
  std::unordered_set<std::string> headerNames;
  ArchiveHeader *header = nullptr;  // while locked for update
  uint8_t headerVersion = 0;
  bool listed = false;
  ArchiveSession *session = nullptr;
};

// The process-wide re-entrant lock over the registry, every record and every
// archive operation (taken only in multithreaded mode).
extern KernelMutex RepositoryLock;

// --- Registry (repository_registry.cpp) ---
void InitRepositoryRegistry(int freeOld);
RepositoryRecord *NewRepositoryRecord(const std::string &path);
void FreeRepositoryRecord(RepositoryRecord *record);
// Two library paths are equal when they match byte for byte with a doubled
// "/" counting as one; letter case matters.
bool SameLibraryPath(const std::string &a, const std::string &b);
RepositoryRecord *FindRepository(const std::string &path);
// Re-validates the chain from *head; records whose file is gone are dropped.
void LoadRepositoryIndexes(RepositoryRecord **head);
void InstallHeaderNames(RepositoryRecord *record, const uint8_t area[kArchiveNameListBytes]);
void AppendRepository(RepositoryRecord *record);
bool UnlinkRepository(RepositoryRecord *record);
void CloseAllRepositories();
bool HasHeaderName(const RepositoryRecord *record, const std::string &name);
bool IsFolioArchive(const void *repository);
// The top-level records, for walks and tests.
size_t RepositoryCount();
RepositoryRecord *RepositoryAt(size_t i);

// --- libname (libname.cpp) ---
DAG refresh_libname(DAG value, int sweep);
RepositoryRecord *OpenRepository(const char *path, int lock);
RepositoryRecord *ScanLibraryDirectory(const char *directory, int lock);
void SweepUnlistedRepositories();
// The components of a libname value (a sequence's elements or the value).
DAG CurrentLibname();

// --- karch (karch.cpp) ---
// karch(command, archive, arguments and options): one maintenance command;
// lock takes the repository lock around it.
DAG DispatchKarch(DAG args, int lock);
// The create command without the dispatcher; 40 selects a default.
DAG CreateArchive(const char *path, int64_t tableSize, int32_t priority, int64_t time, int32_t mode,
                  RepositoryRecord *existing);

// --- savelib (savelib_writer.cpp) ---
// Saves the NAMEs of values into the targets (a path or a sequence of them,
// tried in order until one takes the save, each the whole of libname while
// it is written); dotk (or null) names the one .k member or file that
// receives them all. Answers the empty sequence.
DAG SaveToTargets(DAG values, DAG targets, DAG dotk);
// The writer proper, over libname as it is: the values saved into the libname
// entry the target names (the entry itself, or a .k member inside it; a .k
// target outside every entry goes to its directory). A name never looked up
// in the library is passed over when the entry is libname's first, else
// loaded first. Answers 1 when saved or handed on to plain files, 0 when
// nothing was done.
int SaveToRepository(DAG values, const std::string &target);

// --- Loading (on_demand_load.cpp) ---
// The member's bytes from a repository record (null: none), used by the .k reader.
bool ReadRepositoryMember(void *repository, const char *member, std::string *bytes);
bool ReadLibFromRepositories(DAG name, DAG paths);
DAG FindMemberTypeInRepositories(DAG name, DAG paths, int skipMissing, int lock);
