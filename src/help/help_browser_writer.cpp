// The writers of a help database's browser hierarchies and wizard texts:
// filing an entry under a slash-separated path with the folders above it,
// removing one, and storing or removing a topic's wizard text.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "help/help_db.h"
#include "help/kbtree.h"

namespace {

constexpr const char kMsgBrowserVersion[] = "incorrect .hdb file version";
constexpr const char kMsgBrowserReadOnly[] = "attempt to insert into read only help file";
constexpr const char kMsgPrefixIsTopic[] = "browser entry prefix contains a help topic";
constexpr const char kMsgEntryNotFound[] = "not found";
// A path of 256 or more components would wrap its depth byte and collide
// with shallower keys.
constexpr const char kMsgPathTooDeep[] = "browser entry path has too many components";
// Filing a topic over a folder that still has entries below it would leave
// those entries under a topic, where they could no longer be removed.
constexpr const char kMsgFolderNotEmpty[] = "browser entry is a folder that holds other entries";
// Any other tree number would let these writers rewrite the topic trees.
constexpr const char kMsgNotBrowserTree[] = "not a browser tree";

constexpr const char kLabelAdd[] = "addtobrowser of ";
constexpr const char kLabelDelete[] = "deletefrombrowser of ";
constexpr const char kLabelWizard[] = "addtowizard of ";

constexpr uint32_t kReadOnlyBit = 1;
constexpr int kHelpFileVersion = 2;
// Topic records, with their description, fit in this many bytes.
constexpr size_t kBrowserRecordLimit = 1024;
constexpr int kMaxBrowserDepth = 255;
// What a writer answers after a failure when no callback was given.
constexpr int kWriterFailed = -1;

constexpr char kFolderKind = 0;
constexpr char kTopicKind = 1;

int CopyRecordToString(void *user, int, const char *, int dataLength, const char *data) {
  static_cast<std::string *>(user)->assign(data, size_t(dataLength));
  return 1;
}

// The data of the first entry with the key; false when there is none.
bool ReadRecord(kbtree *tree, int treeNumber, const std::string &key, std::string *data) {
  return GetKbtreeEntry(tree, treeNumber, int(key.size()), key.data(), CopyRecordToString, data) != 0;
}

bool IsTopicRecord(const std::string &record) { return !record.empty() && record[0] == kTopicKind; }

uint32_t FolderCount(const std::string &record) { return record.size() >= 3 ? HdbGetU16(record.data() + 1) : 0; }

std::string FolderRecord(uint32_t count, int sortorder) {
  char bytes[6] = {kFolderKind};
  HdbPutU16(bytes + 1, count);
  bytes[3] = '\0';
  HdbPutU16(bytes + 4, uint32_t(sortorder));
  return std::string(bytes, sizeof bytes);
}

// The folder's record with a new count; the rest (its text and sort order)
// stays. A record too short to hold a count is rebuilt whole.
std::string WithFolderCount(std::string record, uint32_t count, int sortorder) {
  if (record.size() < 6 || record[0] != kFolderKind) return FolderRecord(count, sortorder);
  HdbPutU16(&record[1], count);
  return record;
}

std::string TopicRecord(const char *topic, const char *description, int sortorder) {
  std::string record(1, kTopicKind);
  record += topic;
  record += '\0';
  if (description != nullptr) {
    size_t room = kBrowserRecordLimit > record.size() + 3 ? kBrowserRecordLimit - record.size() - 3 : 0;
    record.append(description, strnlen(description, room));
  }
  record += '\0';
  char order[2];
  HdbPutU16(order, uint32_t(sortorder));
  record.append(order, 2);
  return record;
}

std::string BrowserKey(int depth, const std::string &path, size_t length) {
  std::string key(1, char(depth));
  key.append(path, 0, length);
  return key;
}

// The keys of an entry's path: its folders in path order, then its own. A
// backslash is an ordinary byte here, as for the reader.
struct BrowserPath {
  std::vector<std::string> folders;
  std::string entry;
};
BrowserPath SplitBrowserPath(const std::string &path) {
  BrowserPath keys;
  int depth = 0;
  for (size_t i = 0; i < path.size(); i++) {
    if (path[i] != '/') continue;
    depth++;
    if (depth >= kMaxBrowserDepth) RaiseHelpError(kMsgPathTooDeep);
    keys.folders.push_back(BrowserKey(depth, path, i));
  }
  keys.entry = BrowserKey(depth + 1, path, path.size());
  return keys;
}

void CheckFoldersHoldNoTopic(kbtree *tree, int browserTree, const BrowserPath &keys) {
  std::string record;
  for (const std::string &folder : keys.folders)
    if (ReadRecord(tree, browserTree, folder, &record) && IsTopicRecord(record)) RaiseHelpError(kMsgPrefixIsTopic);
}

// The file layer refuses keys that are empty or too long only when it comes
// to them; refusing them here keeps the folders above the entry unchanged.
void CheckKeyFits(kbtree *tree, size_t keyLength) {
  if (keyLength < 1) RaiseHelpError(kKbtreeEmptyKey);
  if (keyLength > size_t(KbtreeMaxKeyLength(tree))) RaiseHelpError(kKbtreeKeyTooLong);
}

int LocationTreeOf(int browserTree) {
  if (browserTree != BrowserTree && browserTree != WizardBrowserTree) RaiseHelpError(kMsgNotBrowserTree);
  return browserTree == BrowserTree ? BrowserLocationTree : WizardBrowserLocationTree;
}

struct EqualKeyRecords {
  const std::string *key;
  std::vector<std::string> data;
};
int CollectEqualKeyRecords(void *user, int keyLength, const char *key, int dataLength, const char *data) {
  auto *into = static_cast<EqualKeyRecords *>(user);
  if (size_t(keyLength) != into->key->size() || memcmp(key, into->key->data(), size_t(keyLength)) != 0) return 0;
  into->data.emplace_back(data, size_t(dataLength));
  return 1;
}

// The location records under the topic's name, in their order.
std::vector<std::string> LocationRecords(kbtree *tree, int locationTree, const std::string &topic) {
  EqualKeyRecords records{&topic, {}};
  if (!topic.empty())
    ScanKbtreeFrom(tree, locationTree, int(topic.size()), topic.data(), CollectEqualKeyRecords, &records);
  return records.data;
}

bool HasLocationRecord(kbtree *tree, int locationTree, const std::string &topic, const std::string &path) {
  std::vector<std::string> records = LocationRecords(tree, locationTree, topic);
  return std::find(records.begin(), records.end(), path) != records.end();
}

// A topic filed under several paths has one location record per path under
// its name; only the one naming this path goes. The others are put back in
// their order, since the look-up finds the first.
void RemoveLocationRecord(kbtree *tree, int locationTree, const std::string &topic, const std::string &path) {
  std::vector<std::string> records = LocationRecords(tree, locationTree, topic);
  auto found = std::find(records.begin(), records.end(), path);
  if (found == records.end()) return;
  size_t match = size_t(found - records.begin());
  for (size_t i = 0; i < records.size(); i++) DeleteKbtreeEntry(tree, locationTree, int(topic.size()), topic.data());
  for (size_t i = 0; i < records.size(); i++) {
    if (i == match) continue;
    InsertKbtreeEntry(tree, locationTree, int(topic.size()), topic.data(), int(records[i].size()), records[i].data());
  }
}

// The topic name of a topic record.
std::string RecordTopic(const std::string &record) { return std::string(record.c_str() + 1); }

// Puts back what a failed call left open; the call's own failure is the one
// reported.
void CloseQuietly(HelpUpdateFile *file) {
  try {
    CloseHelpFile(file);
  } catch (const HelpDatabaseTrap &) {
  }
}

// Runs one writer: the file opened and checked, the change, the file closed.
// Production files take these changes too.
template <class Change>
int RunBrowserWriter(const char *label, const char *name, const char *path, HelpWriterErrorCallback onError,
                     Change &&change) {
  HelpUpdateFile file{nullptr, -1, 0, 1};
  return RunHelpCall<int>(
      label, name,
      [&] {
        file = OpenHelpFileForUpdate(path);
        if (file.version != kHelpFileVersion) RaiseHelpError(kMsgBrowserVersion);
        if ((GetKbtreeFlags(file.tree) & kReadOnlyBit) != 0) RaiseHelpError(kMsgBrowserReadOnly);
        change(file.tree);
        CloseHelpFile(&file);
        return 0;
      },
      [&] { CloseQuietly(&file); },
      [&](const char *text) {
        if (onError != nullptr) return onError(text);
        ReportHelpFatalError(text);
        return kWriterFailed;
      });
}

}  // namespace

int kvrhelp_addtobrowser(const char *path, int browserTree, const char *entry, const char *topic,
                         const char *description, HelpWriterErrorCallback onError, int sortorder) {
  const std::string entryPath = entry != nullptr ? entry : "";
  return RunBrowserWriter(kLabelAdd, entry, path, onError, [&](kbtree *tree) {
    int locationTree = LocationTreeOf(browserTree);
    BrowserPath keys = SplitBrowserPath(entryPath);
    CheckKeyFits(tree, keys.entry.size());
    if (topic != nullptr) CheckKeyFits(tree, strlen(topic));
    CheckFoldersHoldNoTopic(tree, browserTree, keys);
    std::string old;
    bool stored = ReadRecord(tree, browserTree, keys.entry, &old);
    if (stored && topic != nullptr && !IsTopicRecord(old) && FolderCount(old) > 0) RaiseHelpError(kMsgFolderNotEmpty);

    // The folders count the entries below them, so an entry filed again
    // leaves them as they are.
    if (!stored) {
      std::string record;
      for (const std::string &folder : keys.folders) {
        if (ReadRecord(tree, browserTree, folder, &record)) {
          std::string raised = WithFolderCount(record, FolderCount(record) + 1, sortorder);
          ReplaceKbtreeEntry(tree, browserTree, int(folder.size()), folder.data(), int(raised.size()), raised.data());
        } else {
          std::string made = FolderRecord(1, sortorder);
          InsertKbtreeEntry(tree, browserTree, int(folder.size()), folder.data(), int(made.size()), made.data());
        }
      }
    }

    // The same topic filed again where it stands keeps its location record
    // in its place, so that the look-up still finds the path found before.
    bool keptLocation = false;
    uint32_t keptCount = 0;
    if (stored) {
      if (!IsTopicRecord(old))
        keptCount = FolderCount(old);
      else if (topic != nullptr && RecordTopic(old) == topic)
        keptLocation = HasLocationRecord(tree, locationTree, RecordTopic(old), entryPath);
      else
        RemoveLocationRecord(tree, locationTree, RecordTopic(old), entryPath);
      DeleteKbtreeEntry(tree, browserTree, int(keys.entry.size()), keys.entry.data());
    }
    const std::string &key = keys.entry;
    if (topic != nullptr) {
      std::string record = TopicRecord(topic, description, sortorder);
      InsertKbtreeEntry(tree, browserTree, int(key.size()), key.data(), int(record.size()), record.data());
      if (!keptLocation)
        InsertKbtreeEntry(tree, locationTree, int(strlen(topic)), topic, int(entryPath.size()), entryPath.data());
    } else {
      // A folder stored again keeps the count of the entries below it.
      std::string record = FolderRecord(keptCount, sortorder);
      InsertKbtreeEntry(tree, browserTree, int(key.size()), key.data(), int(record.size()), record.data());
    }
  });
}

int kvrhelp_deletefrombrowser(const char *path, int browserTree, const char *entry, HelpWriterErrorCallback onError) {
  const std::string entryPath = entry != nullptr ? entry : "";
  return RunBrowserWriter(kLabelDelete, entry, path, onError, [&](kbtree *tree) {
    int locationTree = LocationTreeOf(browserTree);
    BrowserPath keys = SplitBrowserPath(entryPath);
    std::string old;
    if (!ReadRecord(tree, browserTree, keys.entry, &old)) RaiseHelpError(kMsgEntryNotFound);
    CheckFoldersHoldNoTopic(tree, browserTree, keys);

    std::string record;
    for (const std::string &folder : keys.folders) {
      if (!ReadRecord(tree, browserTree, folder, &record)) continue;
      uint32_t count = FolderCount(record);
      // A count already at 0 (a damaged file) goes rather than wrapping.
      if (count <= 1) {
        DeleteKbtreeEntry(tree, browserTree, int(folder.size()), folder.data());
      } else {
        std::string lowered = WithFolderCount(record, count - 1, 0);
        ReplaceKbtreeEntry(tree, browserTree, int(folder.size()), folder.data(), int(lowered.size()), lowered.data());
      }
    }
    if (IsTopicRecord(old)) RemoveLocationRecord(tree, locationTree, RecordTopic(old), entryPath);
    DeleteKbtreeEntry(tree, browserTree, int(keys.entry.size()), keys.entry.data());
  });
}

int kvrhelp_addtowizard(const char *path, const char *topic, const char *text, HelpWriterErrorCallback onError) {
  return RunBrowserWriter(kLabelWizard, topic, path, onError, [&](kbtree *tree) {
    const std::string key = topic != nullptr ? topic : "";
    if (GetKbtreeEntry(tree, WizardTree, int(key.size()), key.data(), HdbPresent, nullptr) != 0)
      DeleteKbtreeEntry(tree, WizardTree, int(key.size()), key.data());
    if (text != nullptr) InsertKbtreeEntry(tree, WizardTree, int(key.size()), key.data(), int(strlen(text)), text);
  });
}
