// Repositories: the opened entries of libname (archives, old archives with
// an index file, help databases, directories of archives), the registry that
// holds them under the repository lock, and the on-demand loading of library
// names from them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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
  void *workbookHandle = nullptr;  // set when the workbook library serves the record
  // Object reference names (":-N"): by text, by the object they stand for,
  // and those whose member is still to be written. The NAMEs are protected
  // while a table holds them.
  std::unordered_map<std::string, DAG> referenceNames;
  std::unordered_map<DAG, DAG> referencedObjects;
  std::unordered_map<DAG, DAG> pendingObjects;
  int64_t pendingCount = 0;
};

// The process-wide re-entrant lock over the registry, every record and every
// archive operation (taken only in multithreaded mode).
extern KernelMutex RepositoryLock;

// Gives up every hold the thread has of the repository lock, with the
// collection-suspend depth, for the life of the object (waiting for another
// thread's load, running a module's load member, printing); takes the same
// count back at its end. Nothing happens in single-threaded mode.
class RepositoryLockReleased {
 public:
  explicit RepositoryLockReleased(_ThreadLocalData *state);
  ~RepositoryLockReleased();
  RepositoryLockReleased(const RepositoryLockReleased &) = delete;
  RepositoryLockReleased &operator=(const RepositoryLockReleased &) = delete;

 private:
  _ThreadLocalData *state_;
  int holds_ = 0;
  int64_t depth_ = 0;
};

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
// Re-validates a registered record and the records chained after it.
void RevalidateRepositoryChain(RepositoryRecord *record);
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
// Whether the archive holds the member of a NAME's or STRING's text followed
// by ".k" (false for anything else).
bool ArchiveHasDotKMember(RepositoryRecord *record, DAG name);
// The create command without the dispatcher; kArchiveUnchanged selects a default.
DAG CreateArchive(const char *path, int64_t tableSize, int64_t priority, int64_t time, int64_t mode,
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
// Enters a saved name in the locked archive's header name list, unless the
// archive keeps no list or the list holds it; a full list stops being kept.
// Raises "cannot update repository" when the archive has no header.
void AddSavedNameToHeader(RepositoryRecord *record, const std::string &text);
// Writes the objects the saved values refer to (the record's pending objects)
// into the locked archive, each as the member of its reference name; then
// collects the object members nothing reaches (their bytes become waste).
// Answers whether any was written.
bool WritePendingObjects(RepositoryRecord *record);

// --- Object reference names (object_references.cpp) ---
// The object's reference NAME in this archive, made on first use from the
// archive's next object number ("cannot create unique object reference
// identifier" when there is none). For the .k writer.
DAG GetObjectReferenceName(RepositoryRecord *record, DAG object);
// Binds a reference NAME read from this repository to its object; a text
// already known answers the NAME known and changes nothing.
DAG RegisterObjectReference(RepositoryRecord *record, DAG reference, DAG object);
DAG FindReferenceName(const RepositoryRecord *record, const char *text);
DAG FindObjectReference(const RepositoryRecord *record, DAG object);
// The referenced object must still be written as a member of its own.
void AddPendingObject(RepositoryRecord *record, DAG reference);
// Detaches a module's members from their references, so that they load again
// (karch read of a module).
void ForgetModuleReferences(RepositoryRecord *record, DAG module);
bool IsObjectReferencedElsewhere(const RepositoryRecord *record, DAG object);
void ClearReferenceTables(RepositoryRecord *record);

// --- Garbage collection of object members (archive_gc.cpp) ---
struct ArchiveGarbage {
  uint32_t before, kept;
  uint64_t freed;
};
// Marks deleted every object member (":-N.k") that no other member reaches,
// directly or through other objects; the header's waste is left to pack.
ArchiveGarbage CollectImageGarbage(ArchiveImage &image);
// karch gc: the same on the archive's files, in one replacement. Raises for
// a read-only archive.
ArchiveGarbage CollectArchiveGarbage(RepositoryRecord *record);
// The object numbers that a .k text names, each handed to found.
void ScanObjectReferences(const uint8_t *bytes, size_t n, const std::function<void(uint64_t)> &found);
// The collection over a workbook archive: object members (":-N") that no
// other member reaches are deleted.
ArchiveGarbage CollectWorkbookGarbage(RepositoryRecord *record);

// --- Loading (on_demand_load.cpp) ---
// The member's bytes from a repository record (null: none), used by the .k reader.
bool ReadRepositoryMember(void *repository, const char *member, std::string *bytes);
bool ReadLibFromRepositories(DAG name, DAG paths);
// Empties the list of names being loaded (with the registry).
void ResetLoadsInProgress();
DAG FindMemberTypeInRepositories(DAG name, DAG paths, int skipMissing, int lock);

// --- Workbook archives (workbook_members.cpp, workbook_karch.cpp) ---
struct WorkbookServices;
// The kernel services handed to the workbook library.
extern const WorkbookServices WorkbookServiceTable;
// Whether the path names a workbook: exactly "this://", or a ".kovra" file (any case).
bool IsWorkbookPath(const char *path);
// The workbook branch of ClassifyArchiveFile.
bool ClassifyWorkbookFile(const char *path, RepositoryRecord *record);
bool OpenWorkbookArchive(const WorkbookServices *kernelVector, const char *path, RepositoryRecord *record);
void CloseWorkbookRecord(RepositoryRecord *record);
// The raw member text (false when absent or empty).
bool ReadWorkbookMemberBytes(const char *member, RepositoryRecord *record, std::string *bytes);
int LoadWorkbookMember(const char *member, RepositoryRecord *record, DAG table, DAG *firstOut);
DAG ReadWorkbookMemberType(const char *member, RepositoryRecord *record);
void WriteWorkbookMember(const char *member, DAG values, RepositoryRecord *record);
// iolib's close of a workbook: the workbook library's file of it is closed.
void CloseWorkbookFiles(const char *file);
// Every workbook file of the workbook library closed (a restart); quitting
// also lets go of every workbook it knows.
void ReleaseWorkbookLibrary(bool quitting);
// A save into a workbook path that is no open workbook is refused.
void RequireWorkbookTarget(const char *path);
// The archive layer's operations on a workbook record.
void WriteWorkbookArchiveMember(RepositoryRecord *record, const std::string &member, const std::string &bytes);
int DeleteWorkbookArchiveMember(const std::string &member, RepositoryRecord *record);
uint32_t NewWorkbookObjectNumber(RepositoryRecord *record);
bool SetWorkbookAttributes(RepositoryRecord *record, int64_t mode, int64_t priority, int64_t time);
// karch over a workbook archive (workbook_karch.cpp).
DAG CreateWorkbookArchive(const char *path, int64_t priority, int64_t time, int64_t mode);
// The list elements (prefix null) or the prefix matches of a workbook's
// library members, appended to result.
DAG AppendWorkbookMembers(DAG result, RepositoryRecord *archive, bool filter, const char *prefix, bool details,
                          bool findFirst);
// add, addfile, update, updatefile, deletefile and rename over a workbook.
DAG WorkbookMemberCommand(DAG commandName, RepositoryRecord *record, const std::vector<DAG> &rest, int update);
void VacuumWorkbookArchive(RepositoryRecord *record);
// The time listdir shows for a workbook: its own, or the file's when it has none.
int64_t WorkbookListTime(RepositoryRecord *archive);
// The date list of karch's listings (karch.cpp).
DAG KarchDateList(int64_t seconds);
// The copy of every member of a kernel archive into the workbook at path: true,
// or null when path is no workbook.
DAG CopyArchiveIntoWorkbook(RepositoryRecord *source, const char *path);
