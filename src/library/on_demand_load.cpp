// On-demand loading: a global name without a value that may have a library
// definition is searched, on first use, in the repositories of libname in
// order (a directory's archives by priority, then path); the first archive
// whose member "name.k" loads wins. Archives whose header name list leaves
// the name out are skipped without touching their index.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/hostapi.h"
#include "library/library.h"
#include "library/repository.h"
#include "print/print.h"

namespace {

constexpr size_t kLongestSearchedName = 258;
constexpr size_t kLongestPath = 260;

// Names being loaded, with the loading thread: a name met again while its own
// definition loads is not loaded twice.
struct LoadingEntry {
  DAG name;
  _ThreadLocalData *thread;
};
std::vector<LoadingEntry> InProgress;

class LoadingClaim {
 public:
  LoadingClaim(DAG name, _ThreadLocalData *thread) : name_(name) {
    claimed_ = std::any_of(InProgress.begin(), InProgress.end(), [&](const LoadingEntry &e) { return e.name == name; });
    if (!claimed_) InProgress.push_back({name, thread});
  }
  ~LoadingClaim() {
    if (claimed_) return;
    auto it = std::find_if(InProgress.begin(), InProgress.end(), [&](const LoadingEntry &e) { return e.name == name_; });
    if (it != InProgress.end()) InProgress.erase(it);
  }
  bool AlreadyClaimed() const { return claimed_; }
  LoadingClaim(const LoadingClaim &) = delete;
  LoadingClaim &operator=(const LoadingClaim &) = delete;

 private:
  DAG name_;
  bool claimed_;
};

// Calls try_one for each candidate repository of each libname component, in
// search order, until it answers true; plain answers for a component without
// a record (or a directory in which nothing was found) when plain is given.
template <class TryRecord, class TryPlain>
bool WalkLibname(DAG paths, const std::string &name, bool listedOnly, TryRecord tryRecord, TryPlain tryPlain) {
  if (paths == nullptr) return false;
  Word n = IsType(paths, EXPSEQ) ? DagLength(paths) - 1 : 1;
  for (Word i = 1; i <= n; i++) {
    DAG component = IsType(paths, EXPSEQ) ? DagOp(paths, i) : paths;
    if (!IsType(component, STRING) && !IsType(component, NAME)) continue;
    RepositoryRecord *record = FindRepository(DagText(component));
    if (record != nullptr) {
      RepositoryRecord *single[1] = {record};
      RepositoryRecord *c = record->kind == kRepositoryDirectory ? record->firstChild : single[0];
      for (; c != nullptr; c = record->kind == kRepositoryDirectory ? c->next : nullptr) {
        if (c->kind == kRepositoryHelp) continue;
        if (listedOnly && c->nameCount != -1 && !HasHeaderName(c, name)) continue;
        if (tryRecord(c)) return true;
      }
    }
    if (record == nullptr || record->kind == kRepositoryDirectory)
      if (tryPlain(DagText(component))) return true;
  }
  return false;
}

}  // namespace

bool ReadRepositoryMember(void *repository, const char *member, std::string *bytes) {
  return FindArchiveMember(member, static_cast<RepositoryRecord *>(repository), bytes);
}

void readstore(DAG name, DAG table, _ThreadLocalData *state) {
  if (!IsType(name, NAME)) return;
  LoadingClaim claim(name, state);
  if (claim.AlreadyClaimed()) return;
  std::string text = DagText(name);
  bool found = false;
  if (text.size() <= kLongestSearchedName) {
    bool readdotk = RunLocked<MutexRegion>(KernelOptionsMutex, [] { return KernelOptions.readdotk != 0; });
    std::string member = text + ".k";
    found = WalkLibname(
        CurrentLibname(), text, true,
        [&](RepositoryRecord *c) { return LoadDotKMember(member.c_str(), 1, c, table, nullptr) != 0; },
        [&](const char *directory) {
          if (!readdotk || strlen(directory) + text.size() + 3 > kLongestPath) return false;
          std::string file = std::string(directory) + "/" + member;
          return LoadDotKMember(file.c_str(), 1, nullptr, table, nullptr) != 0;
        });
  }
  // The definitions shipped inside the kernel answer for names no archive holds.
  if (!found) LoadShippedDefinition(name, state);
  ClearHeaderFlag(name, kNameNotLookedUpBit);
}

bool ReadLibFromRepositories(DAG name, DAG paths) {
  std::string text = DagText(name);
  if (text.size() + 2 > kLongestPath) return false;
  std::string member = text + ".k";
  return RunLocked<MutexRegion>(RepositoryLock, [&] {
    return WalkLibname(
        paths, text, true, [&](RepositoryRecord *c) { return LoadDotKMember(member.c_str(), 1, c, nullptr, nullptr) != 0; },
        [&](const char *directory) {
          if (strlen(directory) + text.size() + 3 > kLongestPath) return false;
          std::string file = std::string(directory) + "/" + member;
          return LoadDotKMember(file.c_str(), 1, nullptr, nullptr, nullptr) != 0;
        });
  });
}

DAG FindMemberTypeInRepositories(DAG name, DAG paths, int skipMissing, int lock) {
  DAG fail = naminstall("FAIL");
  std::string text = DagText(name);
  if (text.size() > kLongestSearchedName || paths == nullptr) return fail;
  std::string member = text + ".k";
  bool reference = text.compare(0, 2, ":-") == 0;
  auto search = [&] {
    DAG answer = fail;
    Word n = IsType(paths, EXPSEQ) ? DagLength(paths) - 1 : 1;
    for (Word i = 1; i <= n && answer == fail; i++) {
      DAG component = IsType(paths, EXPSEQ) ? DagOp(paths, i) : paths;
      RepositoryRecord *record =
          IsType(component, STRING) || IsType(component, NAME) ? FindRepository(DagText(component)) : nullptr;
      if (record == nullptr) {
        if (!skipMissing) KernelException("%1 is not a repository", component);
        continue;
      }
      RepositoryRecord *c = record->kind == kRepositoryDirectory ? record->firstChild : record;
      for (; c != nullptr && answer == fail; c = record->kind == kRepositoryDirectory ? c->next : nullptr) {
        if (c->kind == kRepositoryHelp) continue;
        if (c->nameCount != -1 && !reference && !HasHeaderName(c, text)) continue;
        DAG type = ReadDotKMemberType(member.c_str(), 1, c);
        if (type != fail && type != EmptyExpseq) answer = type;
      }
    }
    return answer;
  };
  if (lock) return RunLocked<MutexRegion>(RepositoryLock, search);
  return search();
}

DAG LookupRepositoryMemberKind(DAG name, DAG repositories, int flag, int lock) {
  (void)flag;  // components without a repository are passed over
  return FindMemberTypeInRepositories(name, repositories, 1, lock);
}
