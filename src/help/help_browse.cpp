// Browsing a help session: the entries of one browser folder merged over the
// files and sorted for display, where a topic is filed in a browser, and a
// topic's wizard text.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "help/help.h"

namespace {

constexpr const char kBrowserLabel[] = "browser - prefix = ";
constexpr const char kLocationLabel[] = "browserlocation - topic = ";
constexpr const char kWizardLabel[] = "wizard - topic = ";
constexpr char kFolderSeparator = '/';
// Browsers and wizards came with the second file format.
constexpr int kBrowserFileVersion = 2;
// A record's first byte: 0 for a folder, anything else for a topic.
constexpr int32_t kFolderEntry = 1;
constexpr int32_t kTopicEntry = 2;
// Where a folder record's text starts: behind its kind byte and u16 count.
constexpr int kFolderTextOffset = 3;
// The largest depth a key's first byte holds.
constexpr size_t kMaxFolderDepth = 255;

// The search key of a folder: its depth byte (the number of components of
// the entries below it) and its path with a closing separator; the top level
// is the depth byte 1 alone. Empty when the depth does not fit its byte: no
// entry can lie that deep, and a wrapped byte would name another depth.
std::string FolderKey(const char *folder) {
  const size_t length = strlen(folder);
  if (length == 0) return std::string(1, '\1');
  size_t separators = size_t(std::count(folder, folder + length - 1, kFolderSeparator));
  if (separators > kMaxFolderDepth - 2) return std::string();
  std::string key(1, char(uint8_t(2 + separators)));
  key.append(folder, length);
  if (folder[length - 1] != kFolderSeparator) key += kFolderSeparator;
  return key;
}

// The text at offset of a record, bounded by its end; *next is behind its
// zero byte (or the record's end).
std::string RecordText(const char *data, int length, int offset, int *next) {
  if (offset >= length) {
    *next = length;
    return std::string();
  }
  const void *end = memchr(data + offset, '\0', size_t(length - offset));
  int stop = end != nullptr ? int(static_cast<const char *>(end) - data) : length;
  *next = end != nullptr ? stop + 1 : length;
  return std::string(data + offset, size_t(stop - offset));
}

char *AreaText(MemoryArea *area, const std::string &text) {
  char *copy = static_cast<char *>(HelpAreaBytes(area, int64_t(text.size()) + 1));
  memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

struct BrowserScan {
  const std::string *key;
  MemoryArea *area;
  std::vector<BrowserEntry *> entries;
};

int CollectBrowserEntry(void *user, int keyLength, const char *key, int dataLength, const char *data) {
  auto *scan = static_cast<BrowserScan *>(user);
  const std::string &prefix = *scan->key;
  if (size_t(keyLength) < prefix.size() || memcmp(key, prefix.data(), prefix.size()) != 0) return 0;
  size_t nameLength = size_t(keyLength) - prefix.size();
  auto *entry = static_cast<BrowserEntry *>(HelpAreaBytes(scan->area, int64_t(sizeof(BrowserEntry) + nameLength + 1)));
  entry->next = nullptr;
  int offset;
  if (dataLength > 0 && data[0] != 0) {
    entry->kind = kTopicEntry;
    entry->topic = AreaText(scan->area, RecordText(data, dataLength, 1, &offset));
    entry->description = AreaText(scan->area, RecordText(data, dataLength, offset, &offset));
  } else {
    entry->kind = kFolderEntry;
    entry->topic = nullptr;
    entry->description = AreaText(scan->area, RecordText(data, dataLength, kFolderTextOffset, &offset));
  }
  entry->sortorder = offset + 2 <= dataLength ? int32_t(HdbGetU16(data + offset)) : 0;
  char *name = BrowserEntryName(entry);
  memcpy(name, key + prefix.size(), nameLength);
  name[nameLength] = '\0';
  scan->entries.push_back(entry);
  return 1;
}

// Byte order of names, with A-Z read as a-z.
bool FoldedNameBefore(const BrowserEntry *a, const BrowserEntry *b) {
  const unsigned char *x = reinterpret_cast<const unsigned char *>(BrowserEntryName(a));
  const unsigned char *y = reinterpret_cast<const unsigned char *>(BrowserEntryName(b));
  auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : int(c); };
  for (;; x++, y++) {
    int cx = fold(*x), cy = fold(*y);
    if (cx != cy) return cx < cy;
    if (cx == 0) return false;
  }
}

// The merge of two lists in name order; a name already in result keeps the
// result's entry.
std::vector<BrowserEntry *> MergeEntries(const std::vector<BrowserEntry *> &result,
                                         const std::vector<BrowserEntry *> &added) {
  std::vector<BrowserEntry *> merged;
  merged.reserve(result.size() + added.size());
  size_t i = 0, j = 0;
  while (i < result.size() || j < added.size()) {
    if (j == added.size()) {
      merged.push_back(result[i++]);
      continue;
    }
    if (i == result.size()) {
      merged.push_back(added[j++]);
      continue;
    }
    int order = strcmp(BrowserEntryName(result[i]), BrowserEntryName(added[j]));
    if (order <= 0) {
      if (order == 0) j++;
      merged.push_back(result[i++]);
    } else {
      merged.push_back(added[j++]);
    }
  }
  return merged;
}

// The first location record of the topic, copied into the buffer.
struct LocationCopy {
  char *buffer;
  int length;
};

int CopyLocation(void *user, int, const char *, int dataLength, const char *data) {
  auto *copy = static_cast<LocationCopy *>(user);
  size_t copied = strnlen(data, size_t(dataLength));
  if (copied > size_t(copy->length) - 1) copied = size_t(copy->length) - 1;
  memcpy(copy->buffer, data, copied);
  copy->buffer[copied] = '\0';
  return 1;
}

struct WizardOutput {
  bool found;
  HdbByteEmitter emitter;
};

int EmitWizardText(void *user, int keyLength, const char *key, int dataLength, const char *data) {
  auto *output = static_cast<WizardOutput *>(user);
  output->found = true;
  EmitHdbRecordBytes(&output->emitter, keyLength, key, dataLength, data);
  return 1;
}

}  // namespace

BrowserEntry *kvrhelp_browser(HelpSession *session, int browserTree, MemoryArea *area, const char *folder) {
  if (folder == nullptr) folder = "";
  return RunHelpSessionRead<BrowserEntry *>(session, kBrowserLabel, folder, nullptr, [&]() -> BrowserEntry * {
    const std::string key = FolderKey(folder);
    std::vector<BrowserEntry *> entries;
    for (int f = 0; f < session->fileCount && !key.empty(); f++) {
      if (session->files[f].version < kBrowserFileVersion) continue;
      BrowserScan scan{&key, area, {}};
      ScanKbtreeFrom(session->files[f].tree, browserTree, int(key.size()), key.data(), CollectBrowserEntry, &scan);
      entries = MergeEntries(entries, scan.entries);
    }
    std::stable_sort(entries.begin(), entries.end(), [](const BrowserEntry *a, const BrowserEntry *b) {
      if (a->sortorder != b->sortorder) return a->sortorder > b->sortorder;
      return FoldedNameBefore(a, b);
    });
    BrowserEntry *head = nullptr;
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
      (*entry)->next = head;
      head = *entry;
    }
    return head;
  });
}

char *kvrhelp_browserlocation(HelpSession *session, int browserTree, const char *topic, char *buffer, int length) {
  if (length < 2 || buffer == nullptr || topic == nullptr) return nullptr;
  return RunHelpSessionRead<char *>(session, kLocationLabel, topic, nullptr, [&]() -> char * {
    const int locationTree = browserTree == BrowserTree ? BrowserLocationTree : WizardBrowserLocationTree;
    LocationCopy copy{buffer, length};
    for (int f = 0; f < session->fileCount; f++) {
      if (session->files[f].version < kBrowserFileVersion) continue;
      if (GetKbtreeEntry(session->files[f].tree, locationTree, int(strlen(topic)), topic, CopyLocation, &copy) != 0)
        return buffer;
    }
    return nullptr;
  });
}

int kvrhelp_wizard(HelpSession *session, const char *topic, HelpCharCallback callback, void *user) {
  if (topic == nullptr || callback == nullptr) return 0;
  return RunHelpSessionRead<int>(session, kWizardLabel, topic, 0, [&] {
    WizardOutput output{false, {callback, user}};
    for (int f = 0; f < session->fileCount && !output.found; f++) {
      if (session->files[f].version < kBrowserFileVersion) continue;
      GetKbtreeEntry(session->files[f].tree, WizardTree, int(strlen(topic)), topic, EmitWizardText, &output);
    }
    return 0;
  });
}
