// karch: the library's maintenance command (iolib operation 31). It parses
// the command and the mode/priority/time options, resolves the archive
// through libname's repository opening, runs one command and answers its
// result. Every write goes through the access layer's update session, so a
// failed command leaves the archive as it was.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "io/io.h"
#include "io/iolib.h"
#include "library/repository.h"
#include "modules/modules.h"
#include "print/print.h"

namespace {

constexpr char kMsgNeedCommand[] = "command and archive directory name required";
constexpr char kMsgUnknownCommand[] = "unrecognized karch command %1";
constexpr char kMsgNameTooLong[] = "file name would be longer than %1 characters";
constexpr char kMsgOptionsOnly[] = "'mode', 'priority', and 'time' can only be changed using setattribute";
constexpr char kMsgWorkbookReadOnly[] = "workbook %1 is read-only and therefore cannot be modified";
constexpr char kMsgNotWithWorkbooks[] = "the '%1' karch command is not supported with workbooks";
constexpr char kMsgNotYet[] = "the '%1' karch command is not available yet";
constexpr char kMsgNoArchive[] = "there is no existing archive in \"%1\"";
constexpr char kMsgNoWriteAccess[] = "permission denied: no write access (%1)";
constexpr char kMsgNoReadAccess[] = "permission denied: no read access (%1)";
constexpr char kMsgNoMoreArguments[] = "no additional arguments expected for %1 command";
constexpr char kMsgCannotLock[] = "cannot lock repository";
constexpr char kMsgCannotUnlock[] = "cannot unlock repository";
constexpr size_t kLongestArchiveName = 250;
constexpr int64_t kDefaultTableSize = 1024;
constexpr int64_t kLargestTableSize = 999999;
// Times outside these bounds list with the date [].
constexpr int64_t kFutureSlack = 31536000;
constexpr int64_t kEarliestDate = 799048800;

enum KarchCommand {
  kCreate, kList, kListdir, kPrefix, kSetattribute, kPack, kReindex, kGc, kConvert, kOpen,
  kAdd, kAddfile, kUpdate, kUpdatefile, kExtract, kExtractfile, kDelete, kDeletefile, kRename,
  kRead, kReadtype, kModuleref,
};

struct CommandRow {
  const char *name;
  KarchCommand command;
};

constexpr CommandRow kCommands[] = {
    {"create", kCreate},         {"list", kList},         {"listdir", kListdir},
    {"prefix", kPrefix},         {"setattribute", kSetattribute},
    {"pack", kPack},             {"reindex", kReindex},   {"gc", kGc},
    {"convert", kConvert},       {"open", kOpen},         {"add", kAdd},
    {"addfile", kAddfile},       {"update", kUpdate},     {"updatefile", kUpdatefile},
    {"extract", kExtract},       {"extractfile", kExtractfile},
    {"delete", kDelete},         {"deletefile", kDeletefile},
    {"rename", kRename},         {"read", kRead},         {"readtype", kReadtype},
    {"moduleref", kModuleref},
};

struct KarchOptions {
  int64_t mode = kArchiveUnchanged;
  int64_t priority = kArchiveUnchanged;
  int64_t time = kArchiveUnchanged;
  bool any = false;
};

// One call's arguments (elements of the caller's sequence, which keeps them alive).
struct KarchCall {
  KarchCommand command;
  DAG commandName;
  DAG archive;  // the argument as given
  std::string path;
  std::vector<DAG> rest;  // the arguments after the archive
  KarchOptions options;
  RepositoryRecord *opened = nullptr;  // the archive's record as opened (a directory entry too)
};

bool IsText(DAG x) { return IsType(x, NAME) || IsType(x, STRING); }

bool IsIntegerArgument(DAG x, int64_t *value) {
  if (!IsImmediate(x)) return false;
  *value = ImmediateValue(x);
  return true;
}

bool HasExactExtension(const std::string &path, const char *ext, bool anyCase) {
  size_t dot = path.find_last_of('.');
  size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  return anyCase ? strcasecmp(path.c_str() + dot, ext) == 0 : strcmp(path.c_str() + dot, ext) == 0;
}

DAG ListOf(DAG sequence) { return new2(DagTypeBits(LIST), sequence); }

// [year, month, day, hour, minute, second] of the local time, or [] for a
// time more than a year ahead or before the first archives.
DAG DateList(int64_t seconds) {
  int64_t now = (int64_t)::time(nullptr);
  if (seconds > now + kFutureSlack || seconds < kEarliestDate) return ListOf(NewExpseqOf(0));
  time_t t = (time_t)seconds;
  struct tm local;
  localtime_r(&t, &local);
  DAG seq = NewExpseqOf(0);
  for (int v : {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec})
    seq = Append2(seq, ImmediateInt(v));
  return ListOf(seq);
}

DAG MemberDetails(const ArchiveEntry &e) {
  DAG seq = NewExpseqOf(0);
  seq = Append2(seq, strinstall(e.name.c_str()));
  seq = Append2(seq, DateList(e.time));
  seq = Append2(seq, ImmediateInt(e.offset));
  seq = Append2(seq, ImmediateInt(e.length));
  return ListOf(seq);
}

void RequireNoMoreArguments(const KarchCall &call, size_t allowed) {
  if (call.rest.size() > allowed) KernelException(kMsgNoMoreArguments, call.commandName);
}

// The archive itself, or each archive of a directory entry; help databases are passed over.
void ForEachArchive(RepositoryRecord *record, const std::function<void(RepositoryRecord *)> &body) {
  if (record->kind != kRepositoryDirectory) {
    if (record->kind != kRepositoryHelp) body(record);
    return;
  }
  for (RepositoryRecord *child = record->firstChild; child != nullptr; child = child->next)
    if (child->kind != kRepositoryHelp) body(child);
}

// Walks the live entries of an archive's index from a byte offset; body answers false to stop.
void WalkArchiveIndex(RepositoryRecord *record, int64_t start, int64_t most,
                      const std::function<bool(const ArchiveEntry &)> &body) {
  ArchiveImage image;
  if (!LoadArchiveImage(record->path, &image, true))
    KernelException("unable to open repository %1", strinstall(record->path.c_str()));
  if (start % image.entrySize != 0) KernelException("invalid index offset");
  uint8_t *index = ImageIndex(image);
  size_t bytes = ImageIndexBytes(image);
  int64_t listed = 0;
  for (size_t at = (size_t)start; at + image.entrySize <= bytes && (most < 0 || listed < most);
       at += image.entrySize) {
    ArchiveEntry entry;
    if (!DecodeArchiveEntry(index + at, image.entrySize, &entry) || entry.state != kEntryLive) continue;
    listed++;
    if (!body(entry)) break;
  }
}

DAG CreateCommand(KarchCall &call, RepositoryRecord *record) {
  int64_t size = kDefaultTableSize;
  if (!call.rest.empty()) {
    DAG given = call.rest[0];
    if (!IsIntegerArgument(given, &size) || size <= 0)
      KernelException("positive integer argument expected for %1 command, but received %2", call.commandName,
                      call.rest.size() > 1 ? strinstall("nothing") : given);
  }
  if (size < 1 || size > kLargestTableSize) KernelException("table size must be between 1 and 999999");
  return CreateArchive(call.path.c_str(), size, call.options.priority, call.options.time, call.options.mode,
                       record);
}

DAG ListCommand(KarchCall &call, RepositoryRecord *record) {
  bool filter = false;
  int64_t start = 0, most = -1;
  if (call.rest.size() > 1) KernelException(kMsgNoMoreArguments, call.commandName);
  if (call.rest.size() == 1) {
    DAG third = call.rest[0];
    if (IsType(third, NAME) && strcmp(DagText(third), "filter") == 0) {
      filter = true;
    } else if (IsType(third, RANGE) && IsIntegerArgument(DagOp(third, 1), &start) &&
               IsIntegerArgument(DagOp(third, 2), &most)) {
      if (start < 0) KernelException("index offset must be positive");
      if (most < 0) most = 0;
    } else {
      KernelException(kMsgNoMoreArguments, call.commandName);
    }
  }
  DAG result = NewExpseqOf(0);
  ForEachArchive(record, [&](RepositoryRecord *archive) {
    if (IsFolioArchive(archive)) {
      if (call.rest.size() == 1 && !filter) KernelException("index range is not supported for workbook");
      result = AppendWorkbookMembers(result, archive, filter, nullptr, false, false);
      return;
    }
    WalkArchiveIndex(archive, start, most, [&](const ArchiveEntry &e) {
      if (!(filter && e.name.compare(0, 2, ":-") == 0)) result = Append2(result, MemberDetails(e));
      return true;
    });
  });
  return ListOf(result);
}

DAG ListdirCommand(KarchCall &call, RepositoryRecord *record) {
  RequireNoMoreArguments(call, 0);
  DAG result = NewExpseqOf(0);
  ForEachArchive(record, [&](RepositoryRecord *archive) {
    uint32_t k = archive->kind;
    if (k != kRepositoryReadOnly && k != kRepositoryWritable && k != kRepositoryOldArchive && k != kRepositoryNoMode)
      return;
    DAG seq = NewExpseqOf(0);
    seq = Append2(seq, strinstall(archive->path.c_str()));
    seq = Append2(seq, DateList(IsFolioArchive(archive) ? WorkbookListTime(archive) : (int64_t)archive->time));
    seq = Append2(seq, strinstall(k == kRepositoryReadOnly ? "READONLY" : "WRITABLE"));
    seq = Append2(seq, ImmediateInt(archive->priority));
    result = Append2(result, ListOf(seq));
  });
  return ListOf(result);
}

DAG PrefixCommand(KarchCall &call, RepositoryRecord *record) {
  if (call.rest.empty()) KernelException("prefix string expected for %1 command", call.commandName);
  DAG prefixArg = call.rest[0];
  if (!IsText(prefixArg)) KernelException("\"%1\" is not a valid prefix", prefixArg);
  bool details = false, findFirst = false;
  for (size_t i = 1; i < call.rest.size(); i++) {
    DAG option = call.rest[i];
    if (IsType(option, STRING) && strcmp(DagText(option), "details") == 0) details = true;
    else if (IsType(option, STRING) && strcmp(DagText(option), "findfirst") == 0) findFirst = true;
    else KernelException("invalid input: unrecognized option, %1, to karch(prefix)", option);
  }
  std::string prefix = DagText(prefixArg);
  DAG result = NewExpseqOf(0);
  ForEachArchive(record, [&](RepositoryRecord *archive) {
    if (IsFolioArchive(archive)) {
      result = AppendWorkbookMembers(result, archive, false, prefix.c_str(), details, findFirst);
      return;
    }
    WalkArchiveIndex(archive, 0, -1, [&](const ArchiveEntry &e) {
      if (e.name.compare(0, prefix.size(), prefix) != 0) return true;
      result = Append2(result, details ? MemberDetails(e) : strinstall(e.name.c_str()));
      return !findFirst;
    });
  });
  return ListOf(result);
}

DAG SetattributeCommand(KarchCall &call, RepositoryRecord *record) {
  RequireNoMoreArguments(call, 0);
  const KarchOptions &o = call.options;
  if (!o.any) KernelException("at least one of mode, priority, timestamp must be specified for setattribute command");
  if (record->kind == kRepositoryReadOnly && o.mode == kArchiveUnchanged)
    KernelException("repository, %1, is readonly and therefore cannot be modified.", call.archive);
  if (record->kind == kRepositoryDirectory && o.priority != kArchiveUnchanged)
    KernelException("individual archive file is expected for changing priority");
  ForEachArchive(record, [&](RepositoryRecord *archive) {
    if (o.mode == kArchiveUnchanged && archive->kind == kRepositoryReadOnly) {
      KernelWarning(2, "repository %1 is read-only and therefore cannot be modified",
                    strinstall(archive->path.c_str()));
      return;
    }
    if (!SetArchiveAttributes(archive, o.mode, o.priority, o.time))
      KernelException("unable to update repository attributes");
    if (o.mode != kArchiveUnchanged) archive->kind = (uint32_t)o.mode;
    if (o.priority != kArchiveUnchanged) archive->priority = (int32_t)o.priority;
    if (o.time != kArchiveUnchanged) archive->time = o.time == 0 ? (uint64_t)::time(nullptr) : (uint64_t)o.time;
  });
  return EmptyExpseq;
}

DAG PackCommand(KarchCall &call, RepositoryRecord *record) {
  RequireNoMoreArguments(call, 0);
  // Read-only archives of a directory are passed over with a warning.
  PackArchive(record);
  return EmptyExpseq;
}

DAG ReindexCommand(KarchCall &call, RepositoryRecord *record) {
  RequireNoMoreArguments(call, 0);
  ReindexSummary s{};
  if (record->kind == kRepositoryHelp) KernelException(kMsgNoArchive, call.archive);
  if (IsFolioArchive(record)) return naminstall("infinity");
  if (!ReindexArchive(record, &s)) KernelException(kMsgCannotLock);
  DAG seq = NewExpseqOf(0);
  seq = Append2(seq, ImmediateInt(s.live));
  seq = Append2(seq, ImmediateInt(s.oldSlots));
  seq = Append2(seq, ImmediateInt(s.newSlots));
  seq = Append2(seq, new3(DagTypeBits(RANGE), ImmediateInt(s.fewest), ImmediateInt(s.most)));
  return seq;
}

// The copy of a kernel archive into a workbook, once its arguments are checked.
DAG ConvertIntoWorkbook(KarchCall &call, RepositoryRecord *record) {
  DAG workbook = call.rest[0];
  if (!IsType(workbook, STRING)) KernelException("invalid input: string expected for %-1 argument", ImmediateInt(3));
  std::string path = DagText(workbook);
  constexpr char kMsgNotKovra[] =
      "invalid input: unless the %-1 argument is a .kovra file, no additional arguments expected for convert command";
  if (!HasExactExtension(path, ".kovra", true)) KernelException(kMsgNotKovra, ImmediateInt(3));
  if (SecureModeOn() && !CheckWriteAccess(path.c_str())) KernelException(kMsgNoWriteAccess, workbook);
  if (record->kind == kRepositoryDirectory) KernelException("repository file expected; not a directory");
  // A .kovra file that is no workbook cannot take the copy either.
  DAG copied = CopyArchiveIntoWorkbook(record, path.c_str());
  if (copied == nullptr) KernelException(kMsgNotKovra, ImmediateInt(3));
  return copied;
}

DAG ConvertCommand(KarchCall &call, RepositoryRecord *record) {
  if (call.rest.size() > 1) KernelException("invalid input: too many arguments to convert command");
  if (IsFolioArchive(record)) KernelException(kMsgNotWithWorkbooks, call.commandName);
  if (call.rest.size() == 1) return ConvertIntoWorkbook(call, record);
  // A workbook among a directory's archives is refused before any is converted.
  ForEachArchive(record, [&](RepositoryRecord *archive) {
    if (IsFolioArchive(archive)) KernelException(kMsgNotWithWorkbooks, call.commandName);
  });
  ForEachArchive(record, [&](RepositoryRecord *archive) {
    if (!ConvertArchive(archive)) KernelException("writing to new repository");
  });
  return EmptyExpseq;
}

DAG GcCommand(KarchCall &call, RepositoryRecord *record) {
  RequireNoMoreArguments(call, 0);
  ArchiveGarbage g = CollectArchiveGarbage(record);
  DAG seq = NewExpseqOf(0);
  seq = Append2(seq, ImmediateInt(g.before));
  seq = Append2(seq, ImmediateInt(g.kept));
  seq = Append2(seq, ImmediateInt((int64_t)g.freed));
  return seq;
}

// The reference NAME under which the archive knows a module member; with a
// module, the member's own value when the module is an ordinary one.
DAG ModulerefCommand(KarchCall &call, RepositoryRecord *record) {
  size_t count = call.rest.size() + 2;
  if (count != 3 && count != 4)
    KernelException("invalid input: %1 expects 3 or 4 arguments, but got %2", call.commandName,
                    ImmediateInt((int64_t)count));
  DAG third = call.rest[0];
  if (count == 4) {
    DAG module = third;
    if (IsType(module, NAME) && GetNameValue(module) != nullptr && IsType(GetNameValue(module), MODULE))
      module = GetNameValue(module);
    if (!IsType(module, MODULE))
      KernelException("invalid input: 4-argument calling sequence of karch(moduleref) expects a module as the 3rd "
                      "argument, but got %1", third);
    DAG name = call.rest[1];
    if (!IsType(name, NAME))
      KernelException("invalid input: name expected as the 4th argument to karch(moduleref), but got %1", name);
    DAG member = FetchRecordField(module, name, nullptr, 0);
    if ((module[0] & (HeaderBit(41) | HeaderBit(42))) == 0 && member != nullptr && IsType(member, NAME)) {
      DAG value = GetNameValue(member);
      if (value != nullptr && value != member) return value;
    }
  }
  if (!IsType(third, NAME))
    KernelException("invalid input: karch(moduleref) expects a name as the 3rd argument, but got %1", third);
  DAG reference = FindObjectReference(record, third);
  if (reference == nullptr) KernelException("module member expected for third argument.");
  return reference;
}

// --- Member commands ---

// The member a command argument names: ".k" added unless present, for the
// commands whose names do not end in "file".
std::string MemberNameOf(DAG argument, bool dotK) {
  std::string text = DagText(argument);
  bool hasDotK = text.size() >= 3 && text.compare(text.size() - 2, 2, ".k") == 0;
  return dotK && !hasDotK ? text + ".k" : text;
}

// The index entry size of a kernel archive, from its version byte.
int ArchiveEntrySizeOf(RepositoryRecord *record) {
  if (IsFolioArchive(record)) return 260;  // workbook member names of up to 247 characters
  int fd = OpenPathUtf8(record->path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) KernelException("unable to open repository %1", strinstall(record->path.c_str()));
  uint8_t version = 0;
  ssize_t got = read(fd, &version, 1);
  close(fd);
  if (got != 1) KernelException("unable to open repository %1", strinstall(record->path.c_str()));
  int size = ArchiveEntrySize(version);
  if (size == 0) KernelException("invalid entry size byte (%1) in archive", ImmediateInt(version));
  return size;
}

bool ReadFileBytes(const char *path, std::string *bytes) {
  int fd = OpenPathUtf8(path, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  char buffer[8192];
  bytes->clear();
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      close(fd);
      return false;
    }
    if (got == 0) break;
    bytes->append(buffer, (size_t)got);
  }
  close(fd);
  return true;
}

bool WriteFileBytes(const char *path, const std::string &bytes) {
  int fd = OpenPathUtf8(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += (size_t)put;
  }
  bool ok = done == bytes.size();
  return close(fd) == 0 && ok;
}

void RequireWritableArchive(const KarchCall &call, RepositoryRecord *record) {
  if (record->kind == kRepositoryReadOnly)
    KernelException("repository, %1, is readonly and therefore cannot be modified.", call.archive);
}

// The pairs' argument checks of add, update and rename, made before any file is touched.
void CheckMemberPairs(const KarchCall &call, RepositoryRecord *record, bool dotK, bool fileFirst) {
  int limit = ArchiveEntrySizeOf(record) - 13;
  for (size_t i = 0; i + 1 < call.rest.size(); i += 2) {
    if (!IsText(call.rest[i])) KernelException("\"%1\" is not a valid file name", call.rest[i]);
    if (!IsText(call.rest[i + 1])) KernelException("\"%1\" is not a valid member name", call.rest[i + 1]);
    if (strlen(DagText(call.rest[i + 1])) > (size_t)limit)
      KernelException("member name \"%1\" is longer than %2 characters", call.rest[i + 1], ImmediateInt(limit));
    if (!fileFirst) continue;
    // The ".k" added may take a name past what the archive holds: refused
    // here too, before any pair is written.
    size_t formed = MemberNameOf(call.rest[i + 1], dotK).size();
    if (formed > (size_t)limit) RaiseArchiveError("library archive member name is too long (%zu characters)", formed);
    if (SecureModeOn() && !CheckReadAccess(DagText(call.rest[i]))) KernelException(kMsgNoReadAccess, call.rest[i]);
  }
}

DAG AddCommand(KarchCall &call, RepositoryRecord *record, bool update, bool dotK) {
  if (call.rest.empty()) KernelException("file and member name(s) expected for %1 command", call.commandName);
  if (call.rest.size() % 2 != 0) KernelException("there must be a member name for each file name");
  CheckMemberPairs(call, record, dotK, true);
  RequireWritableArchive(call, record);
  if (IsFolioArchive(record)) return WorkbookMemberCommand(call.commandName, record, call.rest, update);
  for (size_t i = 0; i + 1 < call.rest.size(); i += 2) {
    std::string bytes;
    if (!ReadFileBytes(DagText(call.rest[i]), &bytes)) {
      KernelWarning(2, "file \"%1\" could not be opened, skipping", call.rest[i]);
      continue;
    }
    std::string member = MemberNameOf(call.rest[i + 1], dotK);
    DAG memberText = strinstall(member.c_str());
    bool present = ArchiveHasMember(member, record);
    if (!update && present) {
      KernelWarning(2, "member \"%1\" already in archive, skipping", memberText);
      continue;
    }
    if (update && !present) {
      KernelWarning(2, "member \"%1\" not found in archive, skipping", memberText);
      continue;
    }
    if (!ReadArchiveHeader(record)) KernelException(kMsgCannotLock);
    try {
      WriteArchiveMember(record, member, bytes);
      if (member.size() >= 3 && member.compare(member.size() - 2, 2, ".k") == 0)
        AddSavedNameToHeader(record, member.substr(0, member.size() - 2));
    } catch (...) {
      CloseArchiveOnError(record);
      throw;
    }
    if (!CloseArchive(record)) KernelException(kMsgCannotUnlock);
  }
  return EmptyExpseq;
}

DAG ExtractCommand(KarchCall &call, RepositoryRecord *record, bool dotK) {
  if (IsFolioArchive(record)) KernelException(kMsgNotWithWorkbooks, call.commandName);
  if (call.rest.empty()) KernelException("member and file name(s) expected for %1 command", call.commandName);
  if (call.rest.size() % 2 != 0) KernelException("there must be a file name for each member name");
  for (size_t i = 0; i + 1 < call.rest.size(); i += 2) {
    if (!IsText(call.rest[i])) KernelException("\"%1\" is not a valid member name", call.rest[i]);
    if (!IsText(call.rest[i + 1])) KernelException("\"%1\" is not a valid file name", call.rest[i + 1]);
    if (SecureModeOn() && !CheckWriteAccess(DagText(call.rest[i + 1])))
      KernelException(kMsgNoWriteAccess, call.rest[i + 1]);
  }
  for (size_t i = 0; i + 1 < call.rest.size(); i += 2) {
    std::string member = MemberNameOf(call.rest[i], dotK);
    std::string bytes;
    if (!FindArchiveMember(member, record, &bytes)) {
      KernelWarning(2, "member \"%1\" not found in archive, skipping", strinstall(member.c_str()));
      continue;
    }
    if (!WriteFileBytes(DagText(call.rest[i + 1]), bytes))
      KernelWarning(2, "file \"%1\" could not be opened, skipping", call.rest[i + 1]);
  }
  return EmptyExpseq;
}

DAG DeleteCommand(KarchCall &call, RepositoryRecord *record, bool dotK) {
  if (call.rest.empty()) KernelException("member name(s) expected for %1 command", call.commandName);
  RequireWritableArchive(call, record);
  if (!dotK && IsFolioArchive(record)) return WorkbookMemberCommand(call.commandName, record, call.rest, 0);
  for (DAG argument : call.rest)
    if (!IsText(argument)) KernelException("\"%1\" is not a valid member name", argument);
  for (DAG argument : call.rest) {
    std::string member = MemberNameOf(argument, dotK);
    if (!ReadArchiveHeader(record)) KernelException(kMsgCannotLock);
    int answer;
    try {
      answer = DeleteArchiveMember(member, record);
    } catch (...) {
      CloseArchiveOnError(record);
      throw;
    }
    if (!CloseArchive(record)) KernelException(kMsgCannotUnlock);
    if (answer != 1) KernelWarning(2, "member \"%1\" not found in archive, skipping", strinstall(member.c_str()));
  }
  return EmptyExpseq;
}

DAG RenameCommand(KarchCall &call, RepositoryRecord *record) {
  if (call.rest.empty()) KernelException("name and new name(s) expected for %1 command", call.commandName);
  if (call.rest.size() % 2 != 0) KernelException("name and new names must come in pairs");
  CheckMemberPairs(call, record, true, false);
  RequireWritableArchive(call, record);
  if (IsFolioArchive(record)) return WorkbookMemberCommand(call.commandName, record, call.rest, 0);
  KernelException("invalid input: wokbook file expected");
}

DAG ReadtypeCommand(KarchCall &call, RepositoryRecord *record) {
  if (call.rest.size() != 1 || !IsType(call.archive, STRING) || !IsText(call.rest[0]))
    KernelException("name and library expected");
  DAG name = IsType(call.rest[0], NAME) ? call.rest[0] : naminstall(DagText(call.rest[0]));
  (void)record;
  return FindMemberTypeInRepositories(name, call.archive, 0, 0);
}

// Whether an archive may hold the name: a kept header list must name it.
bool MayHoldName(const RepositoryRecord *archive, const std::string &name) {
  if (archive->nameCount == 0) return false;
  return archive->nameCount < 1 || name.compare(0, 2, ":-") == 0 || HasHeaderName(archive, name);
}

DAG AssignedValue(DAG name) {
  DAG value = GetNameValue(name);
  return value == nullptr || value == name ? nullptr : value;
}

DAG ReadCommand(KarchCall &call, RepositoryRecord *record) {
  if (call.rest.size() != 1 || !IsType(call.rest[0], NAME)) KernelException("name expected for read command");
  if (!IsType(call.archive, STRING)) KernelException("library expected for second argument");
  DAG name = call.rest[0];
  std::string text = DagText(name);
  std::string member = text + ".k";
  DAG found = NewExpseqOf(0);
  // Every archive of a directory is read, not only the one standing for it.
  (void)record;
  ForEachArchive(call.opened, [&](RepositoryRecord *archive) {
    if (!MayHoldName(archive, text)) return;
    // A module read again loads its members again, not the objects their
    // references stood for.
    DAG current = AssignedValue(name);
    if (current != nullptr && IsType(current, MODULE)) ForgetModuleReferences(archive, current);
    if (LoadDotKMember(member.c_str(), 1, archive, nullptr, nullptr) == 0) return;
    DAG value = AssignedValue(name);
    if (value == nullptr) return;
    DAG pair = NewExpseqOf(0);
    pair = Append2(pair, value);
    pair = Append2(pair, strinstall(archive->path.c_str()));
    found = Append2(found, ListOf(pair));
  });
  return Simplify(ListOf(found), 1, CurrentThreadState());
}

DAG OpenCommand(KarchCall &call, RepositoryRecord *record) {
  if (!call.rest.empty()) KernelException("no additional arguments expected for open command");
  if (!IsType(call.archive, STRING)) KernelException("library expected for second argument");
  (void)record;
  DAG current = CurrentLibname();
  DAG paths = NewExpseqOf(0);
  if (IsType(current, EXPSEQ)) {
    for (Word i = 1; i < DagLength(current); i++) paths = Append2(paths, DagOp(current, i));
  } else if (current != nullptr) {
    paths = Append2(paths, current);
  }
  paths = Append2(paths, call.archive);
  DAG stored = refresh_libname(paths, 0);
  InterfaceCallback(newFUNCTION(naminstall("INTERFACE_PRINT"),
                                new2(DagTypeBits(EXPSEQ), new3(DagTypeBits(ASSIGN), naminstall("libname"), stored))));
  RepositoryRecord *library = FindRepository(DagText(call.archive));
  if (library == nullptr) KernelException("unable to open %1, or not a library", call.archive);
  DAG startup = naminstall("_startupmodule");
  DAG calls = NewExpseqOf(0);
  ForEachArchive(library, [&](RepositoryRecord *archive) {
    if (!MayHoldName(archive, "_startupmodule")) return;
    LoadDotKMember("_startupmodule.k", 1, archive, nullptr, nullptr);
    DAG value = AssignedValue(startup);
    if (value != nullptr)
      calls = Append2(calls, newFUNCTION(value, new2(DagTypeBits(EXPSEQ), strinstall(archive->path.c_str()))));
  });
  for (Word i = 1; i < DagLength(calls); i++) ApplyFunction(DagOp(calls, i), false, CurrentThreadState());
  return EmptyExpseq;
}

bool IsWriteCommand(KarchCommand c, size_t restCount) {
  switch (c) {
    case kCreate: case kAdd: case kAddfile: case kUpdate: case kUpdatefile: case kDelete: case kDeletefile:
    case kRename: case kPack: case kReindex: case kGc: case kSetattribute:
      return true;
    case kConvert:
      return restCount == 0;
    default:
      return false;
  }
}

bool IsReadCommand(KarchCommand c, size_t restCount) {
  switch (c) {
    case kList: case kListdir: case kPrefix: case kExtract: case kExtractfile: case kOpen: case kRead:
    case kReadtype:
      return true;
    case kModuleref:
      return restCount == 2;
    default:
      return false;
  }
}

bool ModifiesWorkbook(KarchCommand c) {
  switch (c) {
    case kAdd: case kAddfile: case kCreate: case kDelete: case kDeletefile: case kRename: case kUpdate:
    case kUpdatefile:
      return true;
    default:
      return false;
  }
}

// Whether a directory entry stands for itself (the command walks its children).
bool WalksDirectory(KarchCommand c) {
  return c == kListdir || c == kSetattribute || c == kList || c == kPrefix || c == kPack || c == kConvert;
}

void TakeOption(DAG equation, KarchOptions *options) {
  const char *which = DagText(DagOp(equation, 1));
  DAG value = DagOp(equation, 2);
  options->any = true;
  if (strcmp(which, "mode") == 0) {
    if (!IsText(value)) KernelException("String or name expected for 'mode'");
    if (strcmp(DagText(value), "READONLY") == 0) options->mode = kArchiveReadOnly;
    else if (strcmp(DagText(value), "WRITABLE") == 0) options->mode = kArchiveWritable;
    else KernelException("READONLY or WRITABLE expected for 'mode'");
    return;
  }
  int64_t n;
  if (!IsIntegerArgument(value, &n) || n < INT32_MIN || n > (strcmp(which, "time") == 0 ? (int64_t)UINT32_MAX : INT32_MAX))
    KernelException(strcmp(which, "priority") == 0 ? "Integer expected for 'priority'" : "Integer expected for 'time'");
  if (strcmp(which, "priority") == 0) options->priority = n;
  else options->time = n;
}

bool IsOptionEquation(DAG x) {
  if (!IsType(x, EQUATION) || !IsType(DagOp(x, 1), NAME)) return false;
  const char *t = DagText(DagOp(x, 1));
  return strcmp(t, "mode") == 0 || strcmp(t, "priority") == 0 || strcmp(t, "time") == 0;
}

// The commands that walk or rewrite whole archives.
bool IsBulkCommand(KarchCommand c) {
  return c == kList || c == kPrefix || c == kPack || c == kReindex || c == kConvert || c == kAdd || c == kAddfile ||
         c == kRename || c == kGc;
}

DAG RunCommand(KarchCall &call, int lock) {
  if (call.path == "this://") call.path = DagText(WorkbookDatabase());
  if (HasExactExtension(call.path, ".kovra", false) && ModifiesWorkbook(call.command)) {
    PathStatus status{};
    if (GetPathStatus(call.path.c_str(), &status, 0) && !status.writable && !status.directory)
      KernelException(kMsgWorkbookReadOnly, call.archive);
  }
  RepositoryRecord *record = OpenRepository(call.path.c_str(), lock);
  call.opened = record;
  if (call.command != kCreate) {
    if (record == nullptr || record->kind == kRepositoryHelp) KernelException(kMsgNoArchive, call.archive);
    if (record->kind == kRepositoryDirectory && !WalksDirectory(call.command)) {
      record = record->firstChild;
      if (record == nullptr) KernelException(kMsgNoArchive, call.archive);
    }
  }
  if (SecureModeOn()) {
    const char *path = call.path.c_str();
    if (IsWriteCommand(call.command, call.rest.size()) && !CheckWriteAccess(path))
      KernelException(kMsgNoWriteAccess, call.archive);
    if (IsReadCommand(call.command, call.rest.size()) && !CheckReadAccess(path))
      KernelException(kMsgNoReadAccess, call.archive);
  }
  // No cached read descriptor outlives the rewrite of a file.
  if (IsBulkCommand(call.command)) CloseIdleArchiveFiles();
  switch (call.command) {
    case kCreate: return CreateCommand(call, record);
    case kList: return ListCommand(call, record);
    case kListdir: return ListdirCommand(call, record);
    case kPrefix: return PrefixCommand(call, record);
    case kSetattribute: return SetattributeCommand(call, record);
    case kPack: return PackCommand(call, record);
    case kReindex: return ReindexCommand(call, record);
    case kConvert: return ConvertCommand(call, record);
    case kAdd: return AddCommand(call, record, false, true);
    case kAddfile: return AddCommand(call, record, false, false);
    case kUpdate: return AddCommand(call, record, true, true);
    case kUpdatefile: return AddCommand(call, record, true, false);
    case kExtract: return ExtractCommand(call, record, true);
    case kExtractfile: return ExtractCommand(call, record, false);
    case kDelete: return DeleteCommand(call, record, true);
    case kDeletefile: return DeleteCommand(call, record, false);
    case kRename: return RenameCommand(call, record);
    case kReadtype: return ReadtypeCommand(call, record);
    case kRead: return ReadCommand(call, record);
    case kOpen: return OpenCommand(call, record);
    case kGc: return GcCommand(call, record);
    case kModuleref: return ModulerefCommand(call, record);
    default: KernelException(kMsgNotYet, call.commandName);
  }
}

}  // namespace

DAG KarchDateList(int64_t seconds) { return DateList(seconds); }

bool ArchiveHasDotKMember(RepositoryRecord *record, DAG name) {
  if (!IsText(name)) return false;
  return ArchiveHasMember(std::string(DagText(name)) + ".k", record);
}

DAG CreateArchive(const char *pathText, int64_t tableSize, int64_t priority, int64_t time, int64_t mode,
                  RepositoryRecord *existing) {
  std::string path = pathText;
  bool directory = IsDirectoryPath(path.c_str());
  std::string file = !directory && (HasExactExtension(path, ".kla", true) || HasExactExtension(path, ".lib", true))
                         ? path
                         : path + "/kovra.lib";
  DAG fileText = strinstall(file.c_str());
  bool taken = existing != nullptr && existing->kind != kRepositoryDirectory;
  if (!taken && existing != nullptr) {
    RepositoryRecord *inside = OpenRepository(file.c_str(), 0);
    taken = inside != nullptr && inside->kind != kRepositoryHelp;
  }
  if (taken) KernelException("there is already an archive in \"%1\"", strinstall(pathText));
  if (!directory && HasExactExtension(path, ".kovra", true)) return CreateWorkbookArchive(pathText, priority, time, mode);
  // A file that is no archive is never overwritten.
  uint8_t version = HasExactExtension(file, ".kla", true) ? 2 : 1;
  if (IsExistingPath(file.c_str()) || (version == 1 && IsExistingPath(ArchiveIndexPath(file).c_str())))
    KernelException("archive data file \"%1\" could not be created", fileText);
  uint32_t indexBytes = NewIndexBlockCount((uint32_t)tableSize) * kArchiveEntriesPerBlock * 128;
  int32_t m = mode == kArchiveUnchanged ? kArchiveWritable : (int32_t)mode;
  int32_t p = priority == kArchiveUnchanged ? 0 : (int32_t)priority;
  uint32_t t = time == kArchiveUnchanged ? (uint32_t)::time(nullptr) : (uint32_t)time;
  if (!CreateArchiveFiles(file.c_str(), version, m, p, t, indexBytes))
    KernelException("archive data file \"%1\" could not be created", fileText);
  return EmptyExpseq;
}

DAG DispatchKarch(DAG args, int lock) {
  Word n = IsType(args, EXPSEQ) ? DagLength(args) - 1 : 0;
  if (n < 2 || !IsText(DagOp(args, 1)) || !IsText(DagOp(args, 2))) KernelException(kMsgNeedCommand);
  KarchCall call;
  call.commandName = DagOp(args, 1);
  call.archive = DagOp(args, 2);
  for (Word i = 3; i <= n; i++) {
    DAG a = DagOp(args, i);
    if (IsOptionEquation(a)) TakeOption(a, &call.options);
    else call.rest.push_back(a);
  }
  const CommandRow *row = nullptr;
  for (const CommandRow &r : kCommands)
    if (strcmp(r.name, DagText(call.commandName)) == 0) row = &r;
  if (row == nullptr) KernelException(kMsgUnknownCommand, call.commandName);
  call.command = row->command;
  call.path = DagText(call.archive);
  if (call.path.size() > kLongestArchiveName) KernelException(kMsgNameTooLong, ImmediateInt(259));
  if (call.options.any && call.command != kSetattribute && call.command != kCreate) KernelException(kMsgOptionsOnly);
  if (lock) return RunLocked<MutexRegion>(RepositoryLock, [&] { return RunCommand(call, lock); });
  return RunCommand(call, lock);
}
