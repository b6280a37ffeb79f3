// On-demand loading: a global name without a value that may have a library
// definition is searched, on first use, in the repositories of libname in
// order (a directory's archives by priority, then path); the first archive
// whose member "name.k" loads wins. Archives whose header name list leaves
// the name out are skipped without touching their index.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <list>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/hostapi.h"
#include "library/library.h"
#include "tools/lineinfo.h"
#include "library/repository.h"
#include "modules/modules.h"
#include "eval/execution.h"
#include "print/print.h"

namespace {

constexpr size_t kLongestSearchedName = 258;
constexpr size_t kLongestReferenceName = 257;
constexpr size_t kLongestPath = 260;
// Buckets of the back-reference table of a load made for a writer.
constexpr Word kScratchTableBuckets = 512;
// How long a load waits for another thread's load of the same name.
constexpr int kLoadWaitMilliseconds = 30000;

// Names being loaded, with the loading thread, under the repository lock. An
// entry is cleared (name null) when its load ends, which ends the waits of
// other threads for it; the names are kept by the loaders' own frames.
struct LoadingEntry {
  DAG name;
  _ThreadLocalData *thread;
};
std::list<LoadingEntry> InProgress;
// What each waiting thread waits for: the wait-for check follows it.
std::vector<std::pair<_ThreadLocalData *, DAG>> Waiting;

LoadingEntry *EntryOf(DAG name) {
  for (LoadingEntry &e : InProgress)
    if (e.name == name) return &e;
  return nullptr;
}

// Whether a wait of thread for the holder would close a cycle of waits.
bool WaitWouldDeadlock(_ThreadLocalData *thread, _ThreadLocalData *holder) {
  for (size_t steps = 0; holder != nullptr && steps <= Waiting.size(); steps++) {
    if (holder == thread) return true;
    auto it = std::find_if(Waiting.begin(), Waiting.end(), [&](const auto &w) { return w.first == holder; });
    if (it == Waiting.end()) return false;
    LoadingEntry *e = EntryOf(it->second);
    holder = e != nullptr ? e->thread : nullptr;
  }
  return false;
}

bool IsModulenameEquation(DAG e) {
  return IsType(e, EQUATION) && IsType(DagOp(e, 1), NAME) && strcmp(DagText(DagOp(e, 1)), "modulename") == 0;
}

DAG NameAttributes(DAG name) { return (DAG)name[2]; }

void SetNameValue(DAG name, DAG value) {
  if (name[0] & kNameThreadLocalBit) SetThreadLocalValue(name, value);
  else DagOp(name, 1) = value;
}

// The names a load claimed, removed on every way out of it.
class LoadClaims {
 public:
  explicit LoadClaims(_ThreadLocalData *thread) : thread_(thread) {}
  ~LoadClaims() {
    for (LoadingEntry *e : pushed_) {
      e->name = nullptr;
      e->thread = nullptr;
      InProgress.remove_if([&](const LoadingEntry &x) { return &x == e; });
    }
  }
  LoadClaims(const LoadClaims &) = delete;
  LoadClaims &operator=(const LoadClaims &) = delete;

  // True when the name is already claimed: further up this thread's loads,
  // by another thread whose load then ended (waited for), or by a thread
  // whose wait would close a cycle of waits.
  bool Claim(DAG name) {
    LoadingEntry *e = EntryOf(name);
    if (e == nullptr) {
      InProgress.push_front({name, thread_});
      pushed_.push_back(&InProgress.front());
      return false;
    }
    if (e->thread == thread_ || WaitWouldDeadlock(thread_, e->thread)) return true;
    WaitFor(name);
    return true;
  }

  // The modules above a name along its modulename equations, outermost first.
  void ClaimModuleChain(DAG name, int depth = 0) {
    DAG a = NameAttributes(name);
    if (!IsType(a, EXPSEQ) || depth > 64) return;
    for (Word i = 1; i < DagLength(a); i++) {
      DAG e = DagOp(a, i);
      if (!IsModulenameEquation(e)) continue;
      DAG m = DagOp(e, 2);
      if (!IsType(m, NAME)) return;
      ClaimModuleChain(m, depth + 1);
      if (m[0] & kNameNotLookedUpBit) Claim(m);
      return;
    }
  }

 private:
  void WaitFor(DAG name) {
    Waiting.push_back({thread_, name});
    {
      RepositoryLockReleased released(thread_);
      for (int waited = 0; waited < kLoadWaitMilliseconds; waited++) {
        bool held = RunLocked<MutexRegion>(RepositoryLock, [&] { return EntryOf(name) != nullptr; });
        if (!held) break;
        Word events = KernelEventWord.load();
        if (events != 0) ServicePendingEvents(events, thread_);
        usleep(1000);
      }
    }
    auto it = std::find_if(Waiting.begin(), Waiting.end(), [&](const auto &w) { return w.first == thread_; });
    if (it != Waiting.end()) Waiting.erase(it);
  }

  _ThreadLocalData *thread_;
  std::vector<LoadingEntry *> pushed_;
};

// Calls try_one for each candidate repository of each libname component, in
// search order, until it answers true; plain answers for a component without
// a record (or a directory in which nothing was found) when plain is given.
// With stopped given, a component that is not a STRING ends the walk and
// sets it.
template <class TryRecord, class TryPlain>
bool WalkLibname(DAG paths, const std::string &name, bool listedOnly, bool plainInDirectories, TryRecord tryRecord,
                 TryPlain tryPlain, bool *stopped = nullptr) {
  if (paths == nullptr) return false;
  Word n = IsType(paths, EXPSEQ) ? DagLength(paths) - 1 : 1;
  for (Word i = 1; i <= n; i++) {
    DAG component = IsType(paths, EXPSEQ) ? DagOp(paths, i) : paths;
    if (stopped != nullptr && !IsType(component, STRING)) {
      *stopped = true;
      return false;
    }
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
    if (record == nullptr || (plainInDirectories && record->kind == kRepositoryDirectory))
      if (tryPlain(DagText(component))) return true;
  }
  return false;
}

}  // namespace

bool ReadRepositoryMember(void *repository, const char *member, std::string *bytes) {
  return FindArchiveMember(member, static_cast<RepositoryRecord *>(repository), bytes);
}

RepositoryLockReleased::RepositoryLockReleased(_ThreadLocalData *state) : state_(state) {
  if (!MultithreadedMode) return;
  while (pthread_mutex_unlock(&RepositoryLock.m) == 0) holds_++;
  if (state_ != nullptr) {
    depth_ = state_->suspendDepth;
    state_->suspendDepth = 0;
    state_->heldKernelLocks -= holds_;
  }
}

RepositoryLockReleased::~RepositoryLockReleased() {
  for (int i = 0; i < holds_; i++) pthread_mutex_lock(&RepositoryLock.m);
  if (state_ != nullptr && MultithreadedMode) {
    state_->suspendDepth = depth_;
    state_->heldKernelLocks += holds_;
  }
}

void ResetLoadsInProgress() {
  InProgress.clear();
  Waiting.clear();
}

namespace {

// A module member saved under a reference name: its definition lives in the
// reference's member of the repository named in the reference's attributes.
// False when the reference names no repository path (or is too long): the
// name is left as it was, still to be looked up.
bool LoadThroughReference(DAG name, DAG reference, DAG table) {
  DAG path = NameAttributes(reference);
  if (!IsType(path, STRING) || strlen(DagText(reference)) > kLongestReferenceName) return false;
  RepositoryRecord *record = FindRepository(DagText(path));
  std::string member = std::string(DagText(reference)) + ".k";
  if (record != nullptr && LoadDotKMember(member.c_str(), 1, record, table, nullptr) != 0) {
    SetNameValue(name, GetNameValue(reference));
    DagOp(name, 2) = NameAttributes(reference);
    DAG value = GetNameValue(name);
    if (value != nullptr) SetNameValue(reference, name);
    if (value == name) SetNameValue(name, nullptr);
    RegisterObjectReference(record, reference, name);
  } else {
    SetNameValue(name, nullptr);
    DagOp(name, 2) = EmptyExpseq;
  }
  ClearHeaderFlag(reference, kNameNotLookedUpBit);
  return true;
}

// A member whose first expression is a NAME saved under a reference: the
// reference's member is read from the same repository and the global NAME is
// bound to a local one that stands for the object.
void FollowModuleMember(DAG name, DAG first, RepositoryRecord *record, DAG table) {
  if (first == nullptr || !IsType(first, NAME)) return;
  DAG r = NameAttributes(first);
  if (r == nullptr || !IsType(r, NAME)) return;
  const char *text = DagText(r);
  if (!(text[0] == ':' && text[1] == '-' && text[2] >= '0' && text[2] <= '9')) return;
  std::string member = std::string(text) + ".k";
  if (LoadDotKMember(member.c_str(), 1, record, table, nullptr) == 0) return;
  if (GetNameValue(r) == first) return;
  DAG local = newLocalName(DagText(name), r, NameAttributes(r));
  DAG global = naminstall(DagText(name));
  ApplyBindings(new3(DagTypeBits(EQUATION), global, local), 1);
}

DAG SingleModulenameOf(DAG name) {
  DAG a = NameAttributes(name);
  return IsModulenameEquation(a) ? DagOp(a, 2) : nullptr;
}

// The search of libname for the name's member; true when one loaded.
bool SearchLibname(DAG name, DAG table) {
  std::string text = DagText(name);
  if (text.size() > kLongestSearchedName) return false;
  bool readdotk = RunLocked<MutexRegion>(KernelOptionsMutex, [] { return KernelOptions.readdotk != 0; });
  std::string member = text + ".k";
  return WalkLibname(
      CurrentLibname(), text, true, true,
      [&](RepositoryRecord *c) {
        DAG first = nullptr;
        if (LoadDotKMember(member.c_str(), 1, c, table, &first) == 0) return false;
        FollowModuleMember(name, first, c, table);
        return true;
      },
      [&](const char *directory) {
        if (!readdotk || strlen(directory) + text.size() + 3 > kLongestPath) return false;
        std::string file = std::string(directory) + "/" + member;
        return LoadDotKMember(file.c_str(), 1, nullptr, table, nullptr) != 0;
      });
}

}  // namespace

void readstore(DAG name, DAG table, _ThreadLocalData *state) {
  if (!IsType(name, NAME)) return;
  if (state == nullptr) state = CurrentThreadState();
  LoadClaims claims(state);
  if (claims.Claim(name)) return;
  // A name whose value is a module still to be completed is not searched again.
  bool search = (name[0] & kNameNotLookedUpBit) != 0;
  DAG a = NameAttributes(name);
  if (IsType(a, EXPSEQ)) a = DagLength(a) > 1 ? DagOp(a, 1) : nullptr;
  TraceKernelCall(1, "readstore", CurrentDepth(state));
  if (search) {
    if (a != nullptr && IsType(a, NAME) && DagText(a)[0] == ':' && DagText(a)[1] == '-') {
      if (!LoadThroughReference(name, a, table)) return;
    } else if (!SearchLibname(name, table)) {
      // The definitions shipped inside the kernel answer for names no archive holds.
      LoadShippedDefinition(name, state);
    }
  }
  TraceKernelCall(0, "readstore", CurrentDepth(state));
  // The module the name belongs to, and the modules above it.
  DAG module = SingleModulenameOf(name);
  if (module != nullptr && IsType(module, NAME) && GetNameValue(module) == nullptr) readstore(module, table, state);
  claims.ClaimModuleChain(name);
  DAG value = GetNameValue(name);
  NoteDefinitionRead(name, value, state);
  if (module != nullptr && IsType(module, NAME) && value != nullptr && IsType(value, PROC)) {
    DAG m = GetNameValue(module);
    if (m != nullptr && IsType(m, MODULE)) AttachProcedureToModule(value, DagOp(m, 2));
  }
  if (value != nullptr && IsType(value, MODULE) && (value[0] & HeaderBit(43)) != 0) {
    RegisterFinalizable(value, state);
    // Its load member may use library names: the lock is not held meanwhile.
    RepositoryLockReleased released(state);
    RunModuleLoad(value);
  }
  EndNameLookup(name);
}

void LoadWithScratchTable(DAG name, _ThreadLocalData *state) {
  // Nothing keeps the table once the load is over: it goes at once.
  DAG table = newhashtab(kScratchTableBuckets);
  readstore(name, table, state);
  TableDispose(table);
}

bool ReadLibFromRepositories(DAG name, DAG paths) {
  std::string text = DagText(name);
  if (text.size() + 2 > kLongestPath) return false;
  std::string member = text + ".k";
  return RunLocked<MutexRegion>(RepositoryLock, [&] {
    // Plain .k files only for a component without a record.
    return WalkLibname(
        paths, text, true, false, [&](RepositoryRecord *c) { return LoadDotKMember(member.c_str(), 1, c, nullptr, nullptr) != 0; },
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
  return FindMemberTypeInRepositories(name, repositories, flag, lock);
}

int SearchLibraryRoutine(const std::string &text) {
  _ThreadLocalData *state = CurrentThreadState();
  std::string member = text + ".k";
  auto traced = [&](const char *file, RepositoryRecord *record) {
    TraceKernelCall(1, "readstore", CurrentDepth(state));
    bool read = LoadDotKMember(file, 1, record, nullptr, nullptr) != 0;
    TraceKernelCall(0, "readstore", CurrentDepth(state));
    return read;
  };
  bool stopped = false;
  bool read = WalkLibname(
      CurrentLibname(), text, true, false, [&](RepositoryRecord *c) { return traced(member.c_str(), c); },
      [&](const char *directory) {
        if (strlen(directory) + text.size() + 3 > kLongestPath) return false;
        std::string file = std::string(directory) + "/" + member;
        return traced(file.c_str(), nullptr);
      },
      &stopped);
  return read ? 1 : stopped ? -1 : 0;
}

bool IsNameOutsideLibrary(DAG name, int skipSlash) {
  if (!IsType(name, NAME)) return false;
  std::string text = DagText(name);
  if (text.size() + 2 > kLongestPath) return true;
  if (skipSlash && (text.find('/') != std::string::npos || text[0] == '_')) return false;
  for (int i = 0; i < kPreinstalledNameCount; i++)
    if (PreinstalledNames[i] != nullptr && text == PreinstalledNames[i]) return false;
  // The definitions shipped inside the kernel are library names too.
  if (HasShippedDefinition(text.c_str())) return false;
  std::string member = text + ".k";
  return !RunLocked<MutexRegion>(RepositoryLock, [&] {
    return WalkLibname(
        CurrentLibname(), text, false, false,
        [&](RepositoryRecord *c) {
          return (c->nameCount != -1 && HasHeaderName(c, text)) || ArchiveHasMember(member, c);
        },
        [](const char *) { return false; });
  });
}

// A user name is none of the pre-installed names and no library name.
bool IsUserName(DAG name, int strict) { return IsNameOutsideLibrary(name, strict); }
