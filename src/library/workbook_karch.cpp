// karch over workbook archives: create, the listings, the member commands
// that the workbook library carries out, pack, and the copy of a kernel
// archive into a workbook (the three-argument convert).
#include <cctype>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "io/io.h"
#include "library/repository.h"
#include "platform/workbook_library.h"

namespace {

namespace folio = ZivarIorkbook::Kovra;

constexpr char kMsgCannotOpen[] = "unable to open repository %1";

}  // namespace

DAG CreateWorkbookArchive(const char *path, int64_t priority, int64_t time, int64_t mode) {
  // The library reads its own 40 as "not given", so a given 40 reaches it as a default.
  auto given = [](int64_t v) { return v == kArchiveUnchanged ? kWorkbookUnchanged : v; };
  return folio::karchCreate(&WorkbookServiceTable, path, (int32_t)given(priority), given(time), (int32_t)given(mode),
                            nullptr, nullptr);
}

DAG AppendWorkbookMembers(DAG result, RepositoryRecord *archive, bool filter, const char *prefix, bool details,
                          bool findFirst) {
  std::string wanted;
  if (prefix != nullptr) {
    // Members are listed under their names less ".k".
    wanted = prefix;
    if (wanted.size() >= 2 && wanted.compare(wanted.size() - 2, 2, ".k") == 0) wanted.resize(wanted.size() - 2);
    filter = wanted.compare(0, 2, ":-") != 0;
  }
  DAG listed = folio::karchList(&WorkbookServiceTable, archive->workbookHandle, filter ? 1 : 0);
  DAG members = DagOp(listed, 1);
  for (Word i = 1; i < DagLength(members); i++) {
    DAG element = DagOp(members, i);
    DAG name = DagOp(DagOp(element, 1), 1);
    if (prefix == nullptr) {
      result = Append2(result, element);
      continue;
    }
    if (strncmp(DagText(name), wanted.c_str(), wanted.size()) != 0) continue;
    result = Append2(result, details ? element : name);
    if (findFirst) break;
  }
  return result;
}

DAG WorkbookMemberCommand(DAG commandName, RepositoryRecord *record, const std::vector<DAG> &rest, int update) {
  DAG arguments = NewExpseqOf(0);
  arguments = Append2(arguments, commandName);
  arguments = Append2(arguments, strinstall(record->path.c_str()));
  for (DAG a : rest) arguments = Append2(arguments, a);
  const char *command = DagText(commandName);
  if (strcmp(command, "rename") == 0) return folio::renameAttachment(&WorkbookServiceTable, arguments);
  if (strcmp(command, "deletefile") == 0) return folio::deleteAttachment(&WorkbookServiceTable, arguments);
  return folio::addAttachment(&WorkbookServiceTable, arguments, update);
}

int64_t WorkbookListTime(RepositoryRecord *archive) {
  PathStatus status{};
  if (archive->time != 0 || archive->path == "this://" || !GetPathStatus(archive->path.c_str(), &status, 1))
    return (int64_t)archive->time;
  return status.modified;
}

void VacuumWorkbookArchive(RepositoryRecord *record) {
  folio::karchVacuum(&WorkbookServiceTable, record->path.c_str());
}

DAG CopyArchiveIntoWorkbook(RepositoryRecord *source, const char *path) {
  RepositoryRecord *target = OpenRepository(path, 0);
  if (!IsFolioArchive(target)) return nullptr;
  ArchiveImage image;
  if (!LoadArchiveImage(source->path, &image, true)) KernelException(kMsgCannotOpen, strinstall(source->path.c_str()));
  for (const ArchiveEntry &entry : ListArchiveImage(image)) {
    // The image was checked when it was loaded: every live entry lies inside it.
    std::string bytes(reinterpret_cast<const char *>(image.archive.data()) + entry.offset, entry.length);
    folio::writeKovraName(&WorkbookServiceTable, target->path.c_str(), entry.name.c_str(), bytes.data(), bytes.size());
  }
  return naminstall("true");
}

namespace {

// Object members of a workbook are listed as ":-" and digits alone.
bool IsWorkbookObjectName(const char *name) {
  if (strncmp(name, ":-", 2) != 0 || name[2] == '\0') return false;
  for (const char *p = name + 2; *p != '\0'; p++)
    if (!isdigit((unsigned char)*p)) return false;
  return true;
}

}  // namespace

ArchiveGarbage CollectWorkbookGarbage(RepositoryRecord *record) {
  DAG members = DagOp(folio::karchList(&WorkbookServiceTable, record->workbookHandle, 0), 1);
  struct Member {
    std::string name;
    int64_t length;
    bool marked;
  };
  std::vector<Member> list;
  std::unordered_map<std::string, size_t> byName;
  for (Word i = 1; i < DagLength(members); i++) {
    DAG element = DagOp(DagOp(members, i), 1);
    byName.emplace(DagText(DagOp(element, 1)), list.size());
    list.push_back({DagText(DagOp(element, 1)), (int64_t)ImmediateValue(DagOp(element, 4)), false});
  }
  // A work list: each member is scanned once, so cycles of objects end.
  std::vector<size_t> work;
  auto reach = [&](size_t i) {
    if (list[i].marked) return;
    list[i].marked = true;
    work.push_back(i);
  };
  for (size_t i = 0; i < list.size(); i++)
    if (!IsWorkbookObjectName(list[i].name.c_str())) reach(i);
  while (!work.empty()) {
    std::string bytes;
    std::string member = list[work.back()].name + ".k";
    work.pop_back();
    if (!ReadWorkbookMemberBytes(member.c_str(), record, &bytes)) continue;
    ScanObjectReferences(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), [&](uint64_t n) {
      auto it = byName.find(":-" + std::to_string(n));
      if (it != byName.end()) reach(it->second);
    });
  }
  ArchiveGarbage result{(uint32_t)list.size(), (uint32_t)list.size(), 0};
  for (const Member &m : list) {
    if (m.marked) continue;
    folio::deleteMember(&WorkbookServiceTable, m.name.c_str(), record->workbookHandle);
    result.kept--;
    result.freed += (uint64_t)m.length;
  }
  return result;
}
