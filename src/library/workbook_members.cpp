// Workbook archives as repositories: the workbook the front end has open
// ("this://"), opening a workbook record through the workbook library, and
// moving member text between the library and the .k reader and writer. The
// archive layer hands every operation on a workbook record here.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "eval/errors.h"
#include "eval/eval.h"
#include "io/io.h"
#include "io/iolib.h"
#include "library/repository.h"
#include "platform/workbook_library.h"
#include "print/print.h"

namespace {

namespace folio = ZivarIorkbook::Kovra;

constexpr char kMsgWrongFormat[] = "file %1 is in wrong format for saving";
constexpr char kThisPath[] = "this://";

// The workbook library learns the kernel's services when the kernel is loaded.
[[maybe_unused]] const bool kVectorRegistered = (folio::setKernelVector(&WorkbookServiceTable), true);

}  // namespace

const WorkbookServices WorkbookServiceTable = {AskWorkbookDatabase, KarchDateList};

bool IsWorkbookPath(const char *path) {
  if (strcmp(path, kThisPath) == 0) return true;
  const char *dot = strrchr(path, '.');
  const char *slash = strrchr(path, '/');
  return dot != nullptr && (slash == nullptr || dot > slash) && strcasecmp(dot + 1, "kovra") == 0;
}

bool ClassifyWorkbookFile(const char *path, RepositoryRecord *record) {
  record->kind = kRepositoryWorkbook;
  record->nameCount = 0;
  record->priority = 0;
  record->entrySize = 0;
  record->indexLength = 0;
  record->time = 0;
  if (!folio::isValidWorkbook(path)) return false;
  return OpenWorkbookArchive(&WorkbookServiceTable, path, record);
}

bool OpenWorkbookArchive(const WorkbookServices *kernelVector, const char *path, RepositoryRecord *record) {
  void *handle = folio::openAsKovraArchive(kernelVector, path);
  if (handle == nullptr) return false;
  record->workbookHandle = handle;
  // Any name may be in a workbook: it keeps no list of them.
  record->nameCount = -1;
  record->entrySize = 0;
  record->indexLength = 0;
  record->kind = folio::getBoolKLAProperty(handle, "readonly") ? kRepositoryReadOnly : kRepositoryWritable;
  record->time = (uint64_t)folio::getIntKLAProperty(handle, "created");
  record->priority = (int32_t)folio::getIntKLAProperty(handle, "priority");
  return true;
}

void CloseWorkbookRecord(RepositoryRecord *record) {
  if (record->workbookHandle == nullptr) return;
  folio::cleanup(record->path.c_str());
  folio::closeKovraLibraries(record->path.c_str());
  record->workbookHandle = nullptr;
}

// Opened on first use when the record has no handle yet.
static void *HandleOf(RepositoryRecord *record) {
  if (record->workbookHandle == nullptr) OpenWorkbookArchive(&WorkbookServiceTable, record->path.c_str(), record);
  if (record->workbookHandle == nullptr) KernelException(kMsgWrongFormat, strinstall(record->path.c_str()));
  return record->workbookHandle;
}

bool ReadWorkbookMemberBytes(const char *member, RepositoryRecord *record, std::string *bytes) {
  char *data = nullptr;
  size_t length = 0;
  folio::readKovraName(&WorkbookServiceTable, HandleOf(record), member, &data, &length);
  if (length == 0) {
    free(data);
    return false;
  }
  bytes->assign(data, length);
  free(data);
  return true;
}

// The .k reader reads the member through the archive layer's member lookup,
// which hands workbook records to ReadWorkbookMemberBytes: header checks,
// record framing and the restoring of the thread's state are the reader's.
int LoadWorkbookMember(const char *member, RepositoryRecord *record, DAG table, DAG *firstOut) {
  HandleOf(record);
  return ReadDotKFile(member, 1, record, table, firstOut);
}

DAG ReadWorkbookMemberType(const char *member, RepositoryRecord *record) {
  HandleOf(record);
  return ReadDotKMemberType(member, 1, record);
}

void RequireWorkbookTarget(const char *path) {
  if (IsWorkbookPath(path)) KernelException(kMsgWrongFormat, strinstall(path));
}

void WriteWorkbookMember(const char *member, DAG values, RepositoryRecord *record) {
  if (!IsFolioArchive(record)) KernelException(kMsgWrongFormat, strinstall(record->path.c_str()));
  WriteWorkbookArchiveMember(record, member, DotKImageOf(values, record));
}

void WriteWorkbookArchiveMember(RepositoryRecord *record, const std::string &member, const std::string &bytes) {
  HandleOf(record);
  folio::writeKovraName(&WorkbookServiceTable, record->path.c_str(), member.c_str(), bytes.data(), bytes.size());
}

int DeleteWorkbookArchiveMember(const std::string &member, RepositoryRecord *record) {
  return folio::deleteMember(&WorkbookServiceTable, member.c_str(), HandleOf(record));
}

uint32_t NewWorkbookObjectNumber(RepositoryRecord *record) {
  return (uint32_t)folio::createUniqueObjectNumber(HandleOf(record));
}

bool SetWorkbookAttributes(RepositoryRecord *record, int64_t mode, int64_t priority, int64_t time) {
  void *handle = HandleOf(record);
  bool ok = true;
  if (mode != kArchiveUnchanged) ok = folio::setBoolKLAProperty(handle, "readonly", mode == kArchiveReadOnly) && ok;
  if (time != kArchiveUnchanged) ok = folio::setIntKLAProperty(handle, "created", time) == time && ok;
  if (priority != kArchiveUnchanged) ok = folio::setIntKLAProperty(handle, "priority", priority) == priority && ok;
  return ok;
}

void CloseWorkbookFiles(const char *file) {
  // A record that holds the workbook keeps its handle, which opens the file
  // again on its next use.
  RunLocked<MutexRegion>(RepositoryLock, [&] {
    folio::cleanup(file);
    folio::closeKovraLibraries(file);
  });
}

void ReleaseWorkbookLibrary(bool quitting) {
  folio::cleanup();
  if (quitting) folio::closeKovraLibraries();
}
