// The savelib writer: each named value written as the .k member "name.k" of
// a writable library archive (or, with a .k file name, all of them as one
// member), the name entered in the archive's header list; a directory
// without archives, or a path that is no repository, receives plain .k
// files. Of several targets the first that takes the save wins. All members
// of one save go out in one replacement of the archive file, so a failure
// leaves the archive as it was.
#include <strings.h>

#include <cstring>
#include <ctime>
#include <string>

#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "io/io.h"
#include "library/library.h"
#include "library/repository.h"
#include "print/print.h"

namespace {

constexpr char kMsgNotWritable[] = "cannot open archive, %1, for writing.";
constexpr char kMsgNoWriteAccess[] = "permission denied: no write access (%1)";
constexpr char kMsgCannotLockPath[] = "cannot lock repository, %1";
constexpr char kMsgCannotUnlock[] = "cannot unlock repository";
constexpr char kMsgCannotUpdate[] = "cannot update repository";
constexpr char kMsgNotNamed[] = "only named objects can be saved";
constexpr char kMsgCannotCreate[] = "could not open `%1` for writing";
constexpr char kMsgEnvironment[] = "environment variable `%1` will not be saved";
constexpr char kMsgUnassigned[] = "unassigned/unattributed variable `%1` will not be saved";
constexpr size_t kLongestSavedName = 257;
constexpr uint32_t kNewArchiveMembers = 1024;

std::string MemberFileName(DAG name) {
  std::string text = DagText(name);
  if (text.size() > kLongestSavedName) text.resize(kLongestSavedName);
  return text + ".k";
}

void AddSavedNameToHeader(RepositoryRecord *record, const std::string &text) {
  if (record->nameCount == -1) return;
  if (record->nameCount > 0 && HasHeaderName(record, text)) return;
  if (AddHeaderName(record, text.c_str()) == 20) KernelException(kMsgCannotUpdate);
}

bool HasValueOrAttributes(DAG name) {
  DAG attributes = (DAG)name[2];
  return GetNameValue(name) != nullptr || (attributes != nullptr && attributes != EmptyExpseq);
}

// The names worth saving, in order: a name the library has not been asked
// about yet is loaded first, so that saving it copies its definition; the
// others are dropped with a warning.
DAG SavableNames(DAG values) {
  DAG kept = NewExpseqOf(DagLength(values) - 1);
  Word count = 0;
  for (Word i = 1; i < DagLength(values); i++) {
    DAG name = DagOp(values, i);
    if (!IsType(name, NAME)) KernelException(kMsgNotNamed);
    if ((name[0] & kNameNotLookedUpBit) && GetNameValue(name) == nullptr)
      readstore(name, nullptr, CurrentThreadState());
    if (strncmp(DagText(name), "_Env", 4) == 0) {
      KernelWarning(2, kMsgEnvironment, name);
      continue;
    }
    if (!HasValueOrAttributes(name)) {
      KernelWarning(2, kMsgUnassigned, name);
      continue;
    }
    DagOp(kept, ++count) = name;
  }
  DAG result = NewExpseqOf(count);
  for (Word j = 1; j <= count; j++) DagOp(result, j) = DagOp(kept, j);
  return result;
}

// Writes the names into a writable archive: each as its own member, or with
// a member name (single-member mode) all of them as that one member.
void SaveIntoArchive(RepositoryRecord *record, DAG names, const char *member) {
  if (SecureModeOn() && !CheckWriteAccess(record->path.c_str()))
    KernelException(kMsgNoWriteAccess, strinstall(record->path.c_str()));
  if (!ReadArchiveHeader(record)) KernelException(kMsgCannotLockPath, strinstall(record->path.c_str()));
  try {
    Word n = DagLength(names) - 1;
    if (member != nullptr && n > 0) {
      std::string text = member;
      AddSavedNameToHeader(record, text.substr(0, text.size() - 2));
      WriteArchiveMember(record, text, DotKImageOf(names));
    } else {
      for (Word i = 1; i <= n; i++) {
        DAG name = DagOp(names, i);
        WriteArchiveMember(record, MemberFileName(name), DotKImageOf(name));
        std::string text = DagText(name);
        if (text.size() > kLongestSavedName) text.resize(kLongestSavedName);
        AddSavedNameToHeader(record, text);
      }
    }
  } catch (...) {
    CloseArchiveOnError(record);
    throw;
  }
  if (!CloseArchive(record)) KernelException(kMsgCannotUnlock);
}

// .k files instead of archive members: one file holding every name when a
// .k file is given, else one file per name in the directory.
void SaveToPlainFiles(DAG names, const std::string &directory, const char *dotk) {
  Word n = DagLength(names) - 1;
  if (n == 0) return;
  if (dotk != nullptr) {
    std::string file = IsAbsolutePath(dotk) ? std::string(dotk) : directory + "/" + dotk;
    OpenSaveRepository(file.c_str(), names, nullptr);
    return;
  }
  for (Word i = 1; i <= n; i++) {
    DAG name = DagOp(names, i);
    std::string file = directory + "/" + DagText(name) + ".k";
    OpenSaveRepository(file.c_str(), name, nullptr);
  }
}

// One target: an archive, a directory of archives, or a place for plain files.
void SaveToOneTarget(DAG values, DAG target, const char *dotk) {
  if (IsType(target, EXPSEQ)) {
    SaveToTargets(values, target, dotk != nullptr ? strinstall(dotk) : nullptr);
    return;
  }
  if (!IsType(target, STRING) && !IsType(target, NAME)) KernelException(kMsgNotWritable, target);
  std::string path = DagText(target);
  DAG names = SavableNames(values);
  // An absolute .k file stands on its own, whatever the save path.
  if (dotk != nullptr && IsAbsolutePath(dotk)) {
    SaveToPlainFiles(names, path, dotk);
    return;
  }
  RunLocked<MutexRegion>(RepositoryLock, [&] {
    RepositoryRecord *record = IsExistingPath(path.c_str()) ? OpenRepository(path.c_str(), 0) : nullptr;
    if (record == nullptr) {
      RequireWorkbookTarget(path.c_str());
      SaveToPlainFiles(names, path, dotk);
      return;
    }
    if (record->kind == kRepositoryDirectory) {
      RepositoryRecord *writable = nullptr;
      bool archives = false;
      for (RepositoryRecord *c = record->firstChild; c != nullptr && writable == nullptr; c = c->next) {
        if (c->kind == kRepositoryWritable) writable = c;
        if (c->kind != kRepositoryHelp) archives = true;
      }
      if (writable == nullptr) {
        if (archives) KernelException(kMsgNotWritable, strinstall(record->path.c_str()));
        SaveToPlainFiles(names, path, dotk);
        return;
      }
      record = writable;
    } else if (record->kind != kRepositoryWritable) {
      KernelException(kMsgNotWritable, strinstall(record->path.c_str()));
    }
    SaveIntoArchive(record, names, dotk);
  });
}

DAG TrySaveToOneTarget(DAG request) {
  DAG dotk = DagOp(request, 3);
  SaveToOneTarget(DagOp(request, 1), DagOp(request, 2), dotk == EmptyExpseq ? nullptr : DagText(dotk));
  return EmptyExpseq;
}

}  // namespace

void CreateLibraryArchive(const char *path) {
  if (SecureModeOn() && !CheckWriteAccess(path)) KernelException(kMsgNoWriteAccess, strinstall(path));
  if (!CreateArchiveFiles(path, 2, kArchiveWritable, 0, (uint32_t)time(nullptr),
                          NewIndexBlockCount(kNewArchiveMembers) * kArchiveEntriesPerBlock * 128))
    KernelException(kMsgCannotCreate, strinstall(path));
}

DAG SaveToTargets(DAG values, DAG targets, DAG dotk) {
  const char *dotkText = dotk != nullptr ? DagText(dotk) : nullptr;
  if (IsType(targets, EXPSEQ)) {
    Word n = DagLength(targets) - 1;
    for (Word i = 1; i < n; i++) {
      DAG request = NewExpseqOf(3);
      DagOp(request, 1) = values;
      DagOp(request, 2) = DagOp(targets, i);
      DagOp(request, 3) = dotk != nullptr ? dotk : EmptyExpseq;
      int failed = 0;
      CallTrappingErrors(TrySaveToOneTarget, request, &failed);
      if (!failed) return EmptyExpseq;
    }
    if (n == 0) KernelException(kMsgNotWritable, targets);
    targets = DagOp(targets, n);
  }
  SaveToOneTarget(values, targets, dotkText);
  return EmptyExpseq;
}
