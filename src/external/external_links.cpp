// The registry of the links define_external made: call_external calls nothing that is not here, so an
// rtable or an address pair built by hand never reaches native code. Entries are keyed by value and
// leave with their library, with the Java machine, and at a restart.
#include <atomic>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "eval/errors.h"
#include "external/external_call.h"
#include "external/external_messages.h"
#include "rtable/rtable_record.h"

namespace {

struct LinkEntry {
  ExternalLinkInfo info;
  std::string path;  // owns info.path
  uint64_t generation;
};

// Key: the kind's byte, then the key words' bytes.
std::unordered_map<std::string, LinkEntry> Links;
KernelMutex LinksMutex;
bool ListeningForUnloads = false;
// Raised by every change of the registry, so a caller may keep what it found until the next change.
std::atomic<uint64_t> LinkVersion{1};

// A descriptor's scratch areas hold its strings' buffers, so a description may ask for more than the heap
// gives twice: that is the kernel's error, not the end of the process.
std::string KeyOf(int32_t kind, const int64_t *words, int64_t count) {
  try {
    std::string key(1, (char)kind);
    key.append(reinterpret_cast<const char *>(words), (size_t)count * sizeof(int64_t));
    return key;
  } catch (const std::bad_alloc &) {
  } catch (const std::length_error &) {
  }
  KernelException(kMsgRecordMemory);
}

// A Java link is its identifiers with the signature and class path it was resolved with: the bridge calls by
// the link's signature, so a signature the method does not have must never reach it.
std::string JavaKeyOf(int64_t classId, int64_t methodId, const char *signature, const char *classPath) {
  int64_t key[2] = {classId, methodId};
  std::string text = KeyOf(kLinkKindJava, key, 2);
  text.append(signature).push_back('\0');
  text.append(classPath);
  return text;
}

void RegisterKey(const std::string &key, void *library, void *wrapperLibrary, const char *path) {
  bool listen = false;
  {
    MutexRegion hold(LinksMutex);
    LinkEntry &entry = Links[key];
    entry.path = path != nullptr ? path : "";
    entry.info = ExternalLinkInfo{library, wrapperLibrary, nullptr, 0};
    entry.info.path = entry.path.c_str();
    entry.generation = ExternalLibraryGeneration();
    LinkVersion++;
    listen = !ListeningForUnloads;
    ListeningForUnloads = true;
  }
  if (listen) AddLibraryUnloadListener(ForgetLibraryLinks);
}

void Register(int32_t kind, const int64_t *words, int64_t count, void *library, void *wrapperLibrary,
              const char *path) {
  RegisterKey(KeyOf(kind, words, count), library, wrapperLibrary, path);
}

bool FindKey(const std::string &key, ExternalLinkInfo *info) {
  MutexRegion hold(LinksMutex);
  auto at = Links.find(key);
  if (at == Links.end()) return false;
  if (at->second.generation != ExternalLibraryGeneration()) {
    Links.erase(at);
    LinkVersion++;
    return false;
  }
  if (info != nullptr) *info = at->second.info;
  return true;
}

bool Find(int32_t kind, const int64_t *words, int64_t count, ExternalLinkInfo *info) {
  return FindKey(KeyOf(kind, words, count), info);
}

}  // namespace

int64_t *ExternalDescriptorWords(DAG descriptor, int64_t *count) {
  if (!IsType(descriptor, RTABLE) || RtableDatatypeCodeOf(descriptor) != RTABLE_INTEGER64 ||
      RtableNumDims(descriptor) != 1 || RtableStorageCodeOf(descriptor) != RTABLE_RECT || RtableData(descriptor) == nullptr)
    return nullptr;
  *count = RtableExtent(descriptor, 1);
  return *count > 0 ? static_cast<int64_t *>(RtableData(descriptor)) : nullptr;
}

void RegisterDirectLink(DAG descriptor, void *library, const char *path) {
  int64_t count = 0;
  int64_t *words = ExternalDescriptorWords(descriptor, &count);
  if (words != nullptr) Register(kLinkKindDirect, words, count, library, nullptr, path);
}

void RegisterWrapperLink(int64_t wrapper, int64_t entry, void *library, void *wrapperLibrary, const char *path) {
  int64_t key[2] = {wrapper, entry};
  Register(kLinkKindWrapper, key, 2, library, wrapperLibrary, path);
}

void RegisterJavaLink(int64_t classId, int64_t methodId, const char *signature, const char *classPath) {
  RegisterKey(JavaKeyOf(classId, methodId, signature, classPath), nullptr, nullptr, "");
}

bool FindDirectLink(DAG descriptor, ExternalLinkInfo *info) {
  int64_t count = 0;
  int64_t *words = ExternalDescriptorWords(descriptor, &count);
  return words != nullptr && Find(kLinkKindDirect, words, count, info);
}

bool FindWrapperLink(int64_t wrapper, int64_t entry, ExternalLinkInfo *info) {
  int64_t key[2] = {wrapper, entry};
  return Find(kLinkKindWrapper, key, 2, info);
}

bool FindJavaLink(int64_t classId, int64_t methodId, const char *signature, const char *classPath) {
  return FindKey(JavaKeyOf(classId, methodId, signature, classPath), nullptr);
}

void NoteExternalLinkChecked(int32_t kind, const int64_t *key, int64_t keyWords, uint64_t settings) {
  MutexRegion hold(LinksMutex);
  auto at = Links.find(KeyOf(kind, key, keyWords));
  if (at != Links.end()) at->second.info.checkedSettings = settings;
}

void ForgetLibraryLinks(void *handle) {
  if (handle == nullptr) return;
  MutexRegion hold(LinksMutex);
  LinkVersion++;
  for (auto at = Links.begin(); at != Links.end();) {
    if (at->second.info.library == handle || at->second.info.wrapperLibrary == handle) at = Links.erase(at);
    else ++at;
  }
}

void ForgetJavaLinks() {
  MutexRegion hold(LinksMutex);
  LinkVersion++;
  for (auto at = Links.begin(); at != Links.end();) {
    if (at->first[0] == (char)kLinkKindJava) at = Links.erase(at);
    else ++at;
  }
}

void ForgetAllExternalLinks() {
  MutexRegion hold(LinksMutex);
  LinkVersion++;
  Links.clear();
}

uint64_t ExternalLinkVersion() { return LinkVersion.load(std::memory_order_acquire); }

int64_t ExternalLinkCount() {
  MutexRegion hold(LinksMutex);
  return (int64_t)Links.size();
}
