// The savelib writer: each named value written as the .k member "name.k" of
// a writable library archive (or, with a .k file name, all of them as one
// member), the name entered in the archive's header list; a directory
// without archives, or a path that is no repository, receives plain .k
// files. Of several targets the first that takes the save wins. While a
// target is being written it is the whole of libname, and libname is put
// back afterwards, also when the save fails. All members of one save go out
// in one replacement of the archive file, so a failure leaves the archive as
// it was.
#include <cstring>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "io/io.h"
#include "library/library.h"
#include "library/repository.h"
#include "modules/modules.h"
#include "parse/parse.h"
#include "print/print.h"

namespace {

constexpr char kMsgNotWritable[] = "cannot open archive, %1, for writing.";
constexpr char kMsgNoWriteAccess[] = "permission denied: no write access (%1)";
constexpr char kMsgCannotLockPath[] = "cannot lock repository, %1";
constexpr char kMsgCannotUnlock[] = "cannot unlock repository";
constexpr char kMsgCannotLock[] = "cannot lock repository";
constexpr char kMsgCannotUpdate[] = "cannot update repository";
constexpr char kMsgNotNamed[] = "only named objects can be saved";
constexpr char kMsgNoDirectory[] = "could not determine current directory";
constexpr char kMsgEnvironment[] = "environment variable `%1` will not be saved";
constexpr char kMsgUnassigned[] = "unassigned/unattributed variable `%1` will not be saved";
constexpr char kMsgNowhere[] =
    "invalid input: savelib could not determine where to save.  Set `savelibname` or `libname`.";
constexpr size_t kLongestSavedName = 257;
// Buckets of the back-reference table of a load made for a save.

bool EndsWithDotK(const std::string &text) { return text.size() >= 2 && text.compare(text.size() - 2, 2, ".k") == 0; }

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

std::string MemberFileName(DAG name) {
  std::string text = DagText(name);
  if (text.size() > kLongestSavedName) text.resize(kLongestSavedName);
  return text + ".k";
}

bool HasValueOrAttributes(DAG name) {
  DAG attributes = (DAG)name[2];
  return GetNameValue(name) != nullptr || (attributes != nullptr && attributes != EmptyExpseq);
}

bool IsModulenameEquation(DAG a) {
  return IsType(a, EQUATION) && IsType(DagOp(a, 1), NAME) && strcmp(DagText(DagOp(a, 1)), "modulename") == 0;
}

bool HasModulenameEquation(DAG attributes) {
  if (attributes == nullptr) return false;
  if (!IsType(attributes, EXPSEQ)) return IsModulenameEquation(attributes);
  for (Word i = 1; i < DagLength(attributes); i++)
    if (IsModulenameEquation(DagOp(attributes, i))) return true;
  return false;
}

// Every member of the module that is the name's value learns its module
// (modulename = the saved name), so that the loader finds the module of a
// member; records keep their fields untagged.
void TagModuleMembers(DAG name) {
  DAG module = GetNameValue(name);
  if (!IsType(module, MODULE) || IsRecord(module) || DagLength(module) < 4) return;
  // Packed and squeezed records (header bits 41 and 42) hold no member names.
  if (module[0] & (HeaderBit(41) | HeaderBit(42))) return;
  DAG tag = nullptr;
  for (Word word : {Word(1), Word(3)}) {
    DAG members = DagOp(module, word);
    if (!IsType(members, EXPSEQ)) continue;
    for (Word i = 1; i < DagLength(members); i++) {
      DAG member = DagOp(members, i);
      if (IsType(member, DCOLON)) member = DagOp(member, 1);
      if (!IsType(member, NAME)) continue;
      DAG attributes = (DAG)member[2];
      if (HasModulenameEquation(attributes)) continue;
      if (tag == nullptr)
        tag = Simplify(new3(DagTypeBits(EQUATION), naminstall("modulename"), name), 1, CurrentThreadState());
      AppendNameAttribute(member, tag);
    }
  }
}

// libname's value, stored without opening anything.
void StoreLibnameValue(DAG value) {
  DAG libname = naminstall("libname");
  if (libname[0] & kNameThreadLocalBit) SetThreadLocalValue(libname, value);
  else DagOp(libname, 1) = value;
}

// libname made the value again (an unassigned libname is simply put back).
void RestoreLibname(DAG old) {
  if (old == nullptr) StoreLibnameValue(nullptr);
  else refresh_libname(old, 0);
}

// The values as .k files: all of them in one file for a target ending in
// ".k", else each in its own file "target/name.k".
void SaveToPlainFiles(DAG values, const std::string &target) {
  if (EndsWithDotK(target)) {
    OpenSaveRepository(target.c_str(), values, nullptr);
    return;
  }
  for (Word i = 1; i < DagLength(values); i++) {
    DAG name = DagOp(values, i);
    if (!IsType(name, NAME)) KernelException(kMsgNotNamed);
    std::string file = target + "/" + DagText(name) + ".k";
    OpenSaveRepository(file.c_str(), name, nullptr);
  }
}

// The archive that takes a save into the record: the record itself, or a
// directory's first writable archive; null when plain files take it.
RepositoryRecord *WritableArchiveOf(RepositoryRecord *record) {
  if (record->kind == kRepositoryDirectory) {
    bool archives = false;
    for (RepositoryRecord *c = record->firstChild; c != nullptr; c = c->next) {
      if (c->kind == kRepositoryWritable) return c;
      if (c->kind != kRepositoryHelp) archives = true;
    }
    if (archives) KernelException(kMsgNotWritable, strinstall(record->path.c_str()));
    return nullptr;
  }
  if (record->kind != kRepositoryWritable) KernelException(kMsgNotWritable, strinstall(record->path.c_str()));
  return record;
}

// A name whose library definition was never looked up is loaded before it is
// saved, under its address lock, with a back-reference table of its own.
void CompleteFromLibrary(DAG name, _ThreadLocalData *state) {
  AddressLockRegion lock(name, state);
  if (!(name[0] & kNameNotLookedUpBit)) return;
  LoadWithScratchTable(name, state);
}

// The names of values written into the locked archive: each as its own member,
// or (a member name given) all the values as that one member, after which
// the save is done (answers false; true when the objects they refer to are
// still to be written).
bool WriteNamesIntoArchive(RepositoryRecord *record, DAG values, const std::string &member, bool firstComponent) {
  _ThreadLocalData *state = CurrentThreadState();
  for (Word i = 1; i < DagLength(values); i++) {
    DAG name = DagOp(values, i);
    if (!IsType(name, NAME)) KernelException(kMsgNotNamed);
    if (name[0] & kNameNotLookedUpBit) {
      // Saving into the first libname entry would copy the entry's own
      // definition back into it.
      if (firstComponent) continue;
      CompleteFromLibrary(name, state);
    }
    if (IsEnvironmentVariable(name)) {
      KernelWarning(2, kMsgEnvironment, name);
      continue;
    }
    if (!HasValueOrAttributes(name)) {
      KernelWarning(2, kMsgUnassigned, name);
      continue;
    }
    if (IsType(GetNameValue(name), MODULE)) TagModuleMembers(name);
    if (!member.empty()) {
      AddSavedNameToHeader(record, member.substr(0, member.size() - 2));
      WriteArchiveMember(record, member, DotKImageOf(values, record));
      return false;
    }
    WriteArchiveMember(record, MemberFileName(name), DotKImageOf(name, record));
    AddSavedNameToHeader(record, DagText(name));
  }
  return true;
}

// The objects a save left to be written start afresh with every save.
void ClearPendingObjects(RepositoryRecord *record) {
  for (auto &entry : record->pendingObjects) AllowGC(entry.first);
  record->pendingObjects.clear();
  record->pendingCount = 0;
}

// After objects were written: the object members nothing reaches any more
// are collected (the archive unlocked meanwhile) and their bytes counted as
// waste, for the next pack.
void CollectAfterObjects(RepositoryRecord *record) {
  if (!CloseArchive(record)) KernelException(kMsgCannotUnlock);
  DAG args = new3(DagTypeBits(EXPSEQ), strinstall("gc"), strinstall(record->path.c_str()));
  DAG answer = DispatchKarch(args, 0);
  if (!ReadArchiveHeader(record)) KernelException(kMsgCannotLock);
  if (IsType(answer, EXPSEQ) && DagLength(answer) == 4 &&
      ImmediateValue(DagOp(answer, 1)) > ImmediateValue(DagOp(answer, 2)))
    AddWastedBytes(record, (uint32_t)ImmediateValue(DagOp(answer, 3)));
}

// A .k target outside every libname entry: the archive of its directory
// (the current one when the target has no directory) takes it as a member,
// with libname standing for that directory meanwhile.
int SaveIntoDirectoryOf(DAG values, const std::string &target) {
  const char *separator = FindLastPathSeparator(target.c_str());
  std::string directory, file;
  if (separator == nullptr) {
    char cwd[kCwdBufferBytes];
    if (GetcwdUtf8(cwd, sizeof cwd) == nullptr) KernelException(kMsgNoDirectory);
    directory = cwd;
    file = target;
  } else {
    directory = target.substr(0, (size_t)(separator - target.c_str()));
    file = separator + 1;
  }
  if (OpenRepository(directory.c_str(), 1) == nullptr) return 0;
  DAG old = CurrentLibname();
  StoreLibnameValue(strinstall(directory.c_str()));
  int answer;
  try {
    answer = SaveToRepository(values, directory + "/" + file);
  } catch (...) {
    StoreLibnameValue(old);
    throw;
  }
  StoreLibnameValue(old);
  return answer;
}

}  // namespace

bool WritePendingObjects(RepositoryRecord *record) {
  bool wrote = false;
  while (record->pendingCount > 0) {
    // Writing a member may add entries: the walk is over a copy.
    std::vector<DAG> open;
    for (const auto &entry : record->pendingObjects)
      if (entry.second == entry.first) open.push_back(entry.first);
    if (open.empty()) break;
    for (DAG reference : open) {
      DAG object = GetNameValue(reference);
      bool defined = object != nullptr && (!IsType(object, NAME) || GetNameValue(object) != nullptr);
      if (!(reference[0] & kNameNotLookedUpBit) && defined) {
        if (IsType(object, NAME) && IsType(GetNameValue(object), MODULE)) TagModuleMembers(object);
        WriteArchiveMember(record, MemberFileName(reference), DotKImageOf(reference, record));
        wrote = true;
      }
      record->pendingCount--;
      record->pendingObjects[reference] = object;
    }
  }
  record->pendingCount = 0;
  if (wrote && !IsFolioArchive(record)) CollectAfterObjects(record);
  return wrote;
}

void AddSavedNameToHeader(RepositoryRecord *record, const std::string &text) {
  if (record->nameCount == -1) return;
  if (record->nameCount > 0 && HasHeaderName(record, text)) return;
  if (AddHeaderName(record, text.c_str()) == 20) KernelException(kMsgCannotUpdate);
}

int SaveToRepository(DAG values, const std::string &target) {
  DAG libname = CurrentLibname();
  Word count = libname == nullptr ? 0 : IsType(libname, EXPSEQ) ? DagLength(libname) - 1 : 1;
  if (count == 0) {
    SaveToPlainFiles(values, target);
    return 1;
  }
  Word matched = 0;
  std::string component, member;
  for (Word i = 1; i <= count && matched == 0; i++) {
    DAG c = IsType(libname, EXPSEQ) ? DagOp(libname, i) : libname;
    if (!IsType(c, STRING) && !IsType(c, NAME)) continue;
    std::string text = DagText(c);
    if (target == text) {
      matched = i;
    } else if (EndsWithDotK(target) && target.size() > text.size() + 1 && target.compare(0, text.size(), text) == 0 &&
               IsPathSeparator(target[text.size()])) {
      matched = i;
      member = target.substr(text.size() + 1);
    }
    if (matched != 0) component = text;
  }
  if (matched == 0) return EndsWithDotK(target) ? SaveIntoDirectoryOf(values, target) : 0;
  return RunLocked<MutexRegion>(RepositoryLock, [&]() -> int {
    RepositoryRecord *record = FindRepository(component);
    RepositoryRecord *archive = record != nullptr ? WritableArchiveOf(record) : nullptr;
    if (archive == nullptr) {
      RequireWorkbookTarget(component.c_str());
      SaveToPlainFiles(values, target);
      return 1;
    }
    if (SecureModeOn() && !CheckWriteAccess(archive->path.c_str()))
      KernelException(kMsgNoWriteAccess, strinstall(archive->path.c_str()));
    ClearPendingObjects(archive);
    if (!ReadArchiveHeader(archive)) KernelException(kMsgCannotLockPath, strinstall(archive->path.c_str()));
    try {
      if (WriteNamesIntoArchive(archive, values, member, matched == 1)) WritePendingObjects(archive);
    } catch (...) {
      CloseArchiveOnError(archive);
      throw;
    }
    if (!CloseArchive(archive)) KernelException(kMsgCannotUnlock);
    return 1;
  });
}

namespace {

// One target made the whole of libname for the save; libname is put back
// afterwards, also when the save fails. A sequence of targets is tried in
// order.
void SaveToOneTarget(DAG values, DAG target, DAG dotk) {
  if (IsType(target, EXPSEQ)) {
    SaveToTargets(values, target, dotk);
    return;
  }
  if (!IsType(target, STRING) && !IsType(target, NAME)) KernelException(kMsgNotWritable, target);
  std::string path = DagText(target);
  if (dotk != nullptr && IsAbsolutePath(DagText(dotk))) {
    // An absolute .k file stands on its own, whatever the save path.
    SaveToPlainFiles(values, DagText(dotk));
    return;
  }
  std::string saveTarget = dotk != nullptr ? path + "/" + DagText(dotk) : path;
  DAG old = CurrentLibname();
  try {
    refresh_libname(target, 0);
    SaveToRepository(values, saveTarget);
  } catch (...) {
    RestoreLibname(old);
    throw;
  }
  RestoreLibname(old);
}

DAG TrySaveToOneTarget(DAG request) {
  DAG dotk = DagOp(request, 3);
  SaveToOneTarget(DagOp(request, 1), DagOp(request, 2), dotk == EmptyExpseq ? nullptr : dotk);
  return EmptyExpseq;
}

}  // namespace

DAG SaveToTargets(DAG values, DAG targets, DAG dotk) {
  if (IsType(targets, EXPSEQ)) {
    Word n = DagLength(targets) - 1;
    // Nothing left to save into (every entry was a toolbox directory).
    if (n == 0) KernelException(kMsgNowhere);
    for (Word i = 1; i < n; i++) {
      DAG request = NewExpseqOf(3);
      DagOp(request, 1) = values;
      DagOp(request, 2) = DagOp(targets, i);
      DagOp(request, 3) = dotk != nullptr ? dotk : EmptyExpseq;
      int failed = 0;
      CallTrappingErrors(TrySaveToOneTarget, request, &failed);
      if (!failed) return EmptyExpseq;
    }
    targets = DagOp(targets, n);
  }
  SaveToOneTarget(values, targets, dotk);
  return EmptyExpseq;
}
