// The help database writer: creating an empty database, storing or replacing
// a topic with all its index entries, deleting a topic, and the record lists
// (topic names, reversed names, word postings) those steps keep in order.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "help/help_db.h"
#include "help/kbtree.h"

namespace {

constexpr char kMsgCouldNotOpenFile[] = "could not open file";
constexpr char kMsgInsertOldVersion[] = "incorrect .hdb file version - cannot update old versions";
constexpr char kMsgDeleteOldVersion[] = "incorrect .hdb file version";
constexpr char kMsgInsertReadOnly[] = "attempt to insert into read only help file";
constexpr char kMsgDeleteReadOnly[] = "cannot delete from read only help file";
constexpr char kMsgUpdateProduction[] = "cannot update topic in production help file";
constexpr char kMsgDeleteProduction[] = "cannot delete from production help file";
constexpr char kMsgTopicNotFound[] = "topic not found";
constexpr char kMsgDatabaseFull[] = "help database full";
constexpr char kMsgTopicNameTooLong[] = "topic name too long";
constexpr char kMsgEmptyTopicName[] = "empty topic name";
constexpr char kMsgBadPageLength[] = "invalid page length";

constexpr char kLabelCreate[] = "create ";
constexpr char kLabelInsert[] = "insert of ";
constexpr char kLabelDelete[] = "delete of ";

constexpr char kAttrVersion[] = "version";
constexpr char kAttrNoReplace[] = "noreplace";
constexpr char kAttrCopyright[] = "copyright";

// The only format this writer makes and the only one it changes.
constexpr int kWritableVersion = 2;
// Bit 0 of the header's flag word marks a read-only help file.
constexpr uint32_t kReadOnlyFlag = 1;
// A topic's name record is built in a buffer of this size: the name and its
// two zero bytes must fit, with room to spare for the descriptions readers
// expect to find behind it.
constexpr size_t kNameRecordBuffer = 1024;
constexpr size_t kMaxTopicName = 1021;
// Topic lists show a short description; the whole one stays in tree 2.
constexpr size_t kListDescription = 80;
// Word postings: a 16-bit count per topic, a 24-bit total per word; larger
// values stop at the top rather than wrap to small ones.
constexpr uint32_t kMaxWordCount = 0xFFFF;
constexpr uint32_t kMaxWordTotal = 0xFFFFFF;
constexpr size_t kWordTotalBytes = 3;
constexpr size_t kPostingBytes = 4;
constexpr size_t kReversedRecordBytes = 3;

// The constants of the id generator (the classic linear congruential one),
// kept private so that no other user of the process's generator moves ids.
constexpr uint32_t kSeedMultiplier = 214013;
constexpr uint32_t kSeedIncrement = 2531011;

std::string IdKey(uint16_t id) {
  char key[2];
  HdbPutU16(key, id);
  return std::string(key, 2);
}

int CopyIntoString(void *user, int, const char *, int dataLength, const char *data) {
  static_cast<std::string *>(user)->assign(data, size_t(dataLength));
  return 1;
}

// The data under the key, false when the key is absent.
bool FetchRecord(kbtree *tree, int treeNumber, const std::string &key, std::string *data) {
  data->clear();
  return GetKbtreeEntry(tree, treeNumber, int(key.size()), key.data(), CopyIntoString, data) != 0;
}

bool HasKey(kbtree *tree, int treeNumber, const std::string &key) {
  return HasKbtreeEntry(tree, treeNumber, int(key.size()), key.data()) != 0;
}

void Insert(kbtree *tree, int treeNumber, const std::string &key, const std::string &data) {
  InsertKbtreeEntry(tree, treeNumber, int(key.size()), key.data(), int(data.size()), data.data());
}

void Replace(kbtree *tree, int treeNumber, const std::string &key, const std::string &data) {
  ReplaceKbtreeEntry(tree, treeNumber, int(key.size()), key.data(), int(data.size()), data.data());
}

void Delete(kbtree *tree, int treeNumber, const std::string &key) {
  DeleteKbtreeEntry(tree, treeNumber, int(key.size()), key.data());
}

// A text with its zero byte, as data.
std::string WithZero(const char *text) { return std::string(text, strlen(text) + 1); }

// ---- Record lists ----

// The records of a tree 6 entry: {u16 id, text, zero byte} each. A record
// whose zero byte is missing (a damaged file) runs to the end of the data.
struct ListRecord {
  size_t offset;
  size_t size;
  uint16_t id;
};
std::vector<ListRecord> TopicListRecords(const std::string &data) {
  std::vector<ListRecord> records;
  size_t at = 0;
  while (at + 2 <= data.size()) {
    size_t zero = data.find('\0', at + 2);
    size_t end = zero == std::string::npos ? data.size() : zero + 1;
    records.push_back({at, end - at, uint16_t(HdbGetU16(data.data() + at))});
    at = end;
  }
  return records;
}

// The records of fixed size starting at `first`, as their offsets; the id is
// the u16 at the start of each.
std::vector<size_t> FixedRecords(const std::string &data, size_t first, size_t size) {
  std::vector<size_t> offsets;
  for (size_t at = first; at + size <= data.size(); at += size) offsets.push_back(at);
  return offsets;
}

uint16_t IdAt(const std::string &data, size_t offset) { return uint16_t(HdbGetU16(data.data() + offset)); }

// Where a record for id goes among fixed-size records in ascending order;
// npos when one for id is already there.
size_t FixedInsertionPoint(const std::string &data, size_t first, size_t size, uint16_t id) {
  for (size_t at : FixedRecords(data, first, size)) {
    uint16_t present = IdAt(data, at);
    if (present == id) return std::string::npos;
    if (present > id) return at;
  }
  return first + (data.size() - first) / size * size;
}

// True when the data under key holds a fixed-size record of id; data is
// then that data without the record.
bool RemoveFixedRecord(kbtree *tree, int treeNumber, const std::string &key, size_t first, size_t size,
                       uint16_t id, std::string *data) {
  if (!FetchRecord(tree, treeNumber, key, data)) return false;
  std::vector<size_t> records = FixedRecords(*data, first, size);
  for (size_t at : records) {
    if (IdAt(*data, at) != id) continue;
    data->erase(at, size);
    return true;
  }
  return false;
}

std::string ReversedKey(const char *name) { return ReverseCommaList(std::string(name)); }

// Tree 7 without the id's record under the name's reversed form.
void RemoveReversedNameEntry(kbtree *tree, const char *name, uint16_t id) {
  std::string key = ReversedKey(name);
  std::string data;
  if (!RemoveFixedRecord(tree, ReversedNameTree, key, 0, kReversedRecordBytes, id, &data)) return;
  if (data.size() < kReversedRecordBytes)
    Delete(tree, ReversedNameTree, key);
  else
    Replace(tree, ReversedNameTree, key, data);
}

// Tree 6 without the id's record under the name.
void RemoveTopicListEntry(kbtree *tree, const char *name, uint16_t id) {
  std::string key(name);
  std::string data;
  if (!FetchRecord(tree, TopicListTree, key, &data)) return;
  std::vector<ListRecord> records = TopicListRecords(data);
  for (const ListRecord &record : records) {
    if (record.id != id) continue;
    if (records.size() == 1) {
      Delete(tree, TopicListTree, key);
    } else {
      data.erase(record.offset, record.size);
      Replace(tree, TopicListTree, key, data);
    }
    return;
  }
}

// Tree 5 without the id's posting under the word; the total becomes the sum
// of the postings left.
void RemoveWordPosting(kbtree *tree, const std::string &word, uint16_t id) {
  std::string data;
  if (!RemoveFixedRecord(tree, WordIndexTree, word, kWordTotalBytes, kPostingBytes, id, &data)) return;
  std::vector<size_t> left = FixedRecords(data, kWordTotalBytes, kPostingBytes);
  if (left.empty()) {
    Delete(tree, WordIndexTree, word);
    return;
  }
  uint32_t total = 0;
  for (size_t at : left) total = std::min(kMaxWordTotal, total + HdbGetU16(data.data() + at + 2));
  HdbPutU24(&data[0], total);
  Replace(tree, WordIndexTree, word, data);
}

// Tree 5 with the id's posting under the word; a posting already there for
// the id (the word stood twice in the list) is kept as it is.
void AddWordPosting(kbtree *tree, const std::string &word, uint16_t id, int32_t count) {
  uint32_t occurrences = count < 0 ? 0 : uint32_t(count);
  char posting[kPostingBytes];
  HdbPutU16(posting, id);
  HdbPutU16(posting + 2, std::min(occurrences, kMaxWordCount));
  std::string data;
  if (!FetchRecord(tree, WordIndexTree, word, &data)) {
    char total[kWordTotalBytes];
    HdbPutU24(total, std::min(occurrences, kMaxWordTotal));
    Insert(tree, WordIndexTree, word, std::string(total, kWordTotalBytes) + std::string(posting, kPostingBytes));
    return;
  }
  if (data.size() < kWordTotalBytes) data.resize(kWordTotalBytes, '\0');
  size_t at = FixedInsertionPoint(data, kWordTotalBytes, kPostingBytes, id);
  if (at == std::string::npos) return;
  uint64_t total = uint64_t(HdbGetU24(data.data())) + occurrences;
  HdbPutU24(&data[0], uint32_t(std::min<uint64_t>(total, kMaxWordTotal)));
  data.insert(at, posting, kPostingBytes);
  Replace(tree, WordIndexTree, word, data);
}

// Each zero-terminated text of a tree 8 or tree 10 record.
std::vector<std::string> ZeroSeparated(const std::string &data) {
  std::vector<std::string> texts;
  size_t at = 0;
  while (at < data.size()) {
    size_t zero = data.find('\0', at);
    if (zero == std::string::npos) zero = data.size();
    texts.push_back(data.substr(at, zero - at));
    at = zero + 1;
  }
  return texts;
}

// ---- Shared by the writers ----

int ReportWriterFailure(HelpWriterErrorCallback onError, const char *text) {
  if (onError != nullptr) return onError(text);
  ReportHelpFatalError(text);
  return -1;
}

// Puts back what a failed call left open; its own close errors are dropped,
// the first failure is the one reported.
void CloseQuietly(HelpUpdateFile *file) {
  try {
    CloseHelpFile(file);
  } catch (const HelpDatabaseTrap &) {
  }
}

template <class Body>
int RunWriter(const char *label, const char *name, HelpUpdateFile *file, HelpWriterErrorCallback onError,
              Body &&body) {
  return RunHelpCall<int>(
      label, name, body, [&] { CloseQuietly(file); },
      [&](const char *text) { return ReportWriterFailure(onError, text); });
}

void CheckWritable(const HelpUpdateFile &file, const char *oldVersion, const char *readOnly) {
  if (file.version != kWritableVersion) RaiseHelpError(oldVersion);
  if (GetKbtreeFlags(file.tree) & kReadOnlyFlag) RaiseHelpError(readOnly);
}

bool IsProductionFile(kbtree *tree) { return HasKey(tree, AttributeTree, kAttrNoReplace); }

void CheckKeyLength(kbtree *tree, size_t length) {
  if (length > size_t(KbtreeMaxKeyLength(tree))) RaiseHelpError(kKbtreeKeyTooLong);
}

// The name record of tree 2: the name, a zero byte, then the description
// with its zero byte when both fit the record buffer, else a second zero byte.
// The name is at most kMaxTopicName bytes long.
std::string TopicNameRecord(const char *topic, const char *description) {
  std::string record = WithZero(topic);
  if (description != nullptr && record.size() + strlen(description) < kNameRecordBuffer - 1)
    record += WithZero(description);
  else
    record.push_back('\0');
  return record;
}

// The id in a topic's tree 1 record.
uint16_t TopicRecordId(const std::string &record) {
  if (record.size() < 2) RaiseHelpError(kKbtreeCorrupt);
  return IdAt(record, 0);
}

}  // namespace

// ---- Names ----

// From the last part to the first, so that texts of many parts need no
// depth of calls.
char *ReverseCommaList(const char *text, char *output) {
  const char *partEnd = text + strlen(text);
  char *out = output;
  for (;;) {
    const char *partStart = partEnd;
    while (partStart > text && partStart[-1] != ',') partStart--;
    memcpy(out, partStart, size_t(partEnd - partStart));
    out += partEnd - partStart;
    if (partStart == text) break;
    *out++ = ',';
    partEnd = partStart - 1;
  }
  *out = '\0';
  return out;
}

std::string ReverseCommaList(const std::string &text) {
  std::string output(text.size() + 1, '\0');
  char *end = ReverseCommaList(text.c_str(), &output[0]);
  output.resize(size_t(end - output.data()));
  return output;
}

void SlashesToCommas(char *text) {
  for (char *p = text; *p != '\0'; p++)
    if (*p == '/') *p = ',';
}

// ---- Topic ids ----

int32_t TopicIdSeedOverride = -1;

uint32_t TopicIdSeed(void) {
  if (TopicIdSeedOverride >= 0) return uint32_t(TopicIdSeedOverride) & 0xFFFF;
  uint32_t x = uint32_t(getpid());
  x = x * kSeedMultiplier + kSeedIncrement;
  return (x >> 16) & 0x7FFF;
}

uint16_t AllocateTopicId(kbtree *tree) {
  uint32_t seed = TopicIdSeed();
  uint32_t id = seed;
  // Every id but 0 and the seed: 65,534 of them, or 65,535 from a seed of 0.
  for (int tried = 0; tried < 0xFFFF; tried++) {
    id = id == 0xFFFF ? 1 : id + 1;
    if (id == seed) break;
    if (!HasKey(tree, TopicTextTree, IdKey(uint16_t(id)))) return uint16_t(id);
  }
  RaiseHelpError(kMsgDatabaseFull);
}

// ---- Index entries ----

void AddTopicListEntry(kbtree *tree, const char *name, uint16_t id, const char *description) {
  std::string text = description != nullptr ? std::string(description) : std::string();
  if (text.size() > kListDescription) text.resize(kListDescription);
  std::string record = IdKey(id) + text;
  record.push_back('\0');
  std::string key(name);
  std::string data;
  if (!FetchRecord(tree, TopicListTree, key, &data)) {
    Insert(tree, TopicListTree, key, record);
    return;
  }
  size_t at = data.size();
  for (const ListRecord &present : TopicListRecords(data)) {
    if (present.id == id) return;
    if (present.id > id) {
      at = present.offset;
      break;
    }
  }
  data.insert(at, record);
  Replace(tree, TopicListTree, key, data);
}

void AddReversedNameEntry(kbtree *tree, const char *name, uint16_t id, int tag) {
  char record[kReversedRecordBytes];
  HdbPutU16(record, id);
  record[2] = char(uint8_t(tag));
  std::string key = ReversedKey(name);
  std::string data;
  if (!FetchRecord(tree, ReversedNameTree, key, &data)) {
    Insert(tree, ReversedNameTree, key, std::string(record, kReversedRecordBytes));
    return;
  }
  size_t at = FixedInsertionPoint(data, 0, kReversedRecordBytes, id);
  if (at == std::string::npos) return;
  data.insert(at, record, kReversedRecordBytes);
  Replace(tree, ReversedNameTree, key, data);
}

void RemoveTopicRecords(kbtree *tree, uint16_t id, const char *topic) {
  std::string idKey = IdKey(id);
  Delete(tree, TopicNameTree, idKey);
  Delete(tree, TopicTextTree, idKey);
  if (HasKey(tree, ParentTree, idKey)) Delete(tree, ParentTree, idKey);

  std::string list;
  if (FetchRecord(tree, TopicWordsTree, idKey, &list)) {
    for (const std::string &word : ZeroSeparated(list))
      if (!word.empty()) RemoveWordPosting(tree, word, id);
    Delete(tree, TopicWordsTree, idKey);
  }

  if (strchr(topic, ',') != nullptr) RemoveReversedNameEntry(tree, topic, id);
  RemoveTopicListEntry(tree, topic, id);

  if (FetchRecord(tree, TopicAliasesTree, idKey, &list)) {
    for (const std::string &alias : ZeroSeparated(list)) {
      if (alias.empty()) continue;
      RemoveTopicListEntry(tree, alias.c_str(), id);
      if (alias.find(',') != std::string::npos) RemoveReversedNameEntry(tree, alias.c_str(), id);
    }
    Delete(tree, TopicAliasesTree, idKey);
  }
}

// ---- The writers ----

int kvrhelp_create(const char *path, int replaceable, const char *notice, HelpWriterErrorCallback onError) {
  HelpUpdateFile file{nullptr, -1, 0, kWritableVersion};
  return RunWriter(kLabelCreate, path, &file, onError, [&] {
    if (path != nullptr) {
      do file.descriptor = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      while (file.descriptor < 0 && errno == EINTR);
    }
    if (file.descriptor < 0) RaiseHelpError(kMsgCouldNotOpenFile);
    LockHelpFile(file.descriptor, 1);
    file.locked = 1;
    file.tree = CreateKbtree(file.descriptor, kHelpTreeCount, kHelpCompareTable, RaiseHelpError);
    if (file.tree == nullptr) RaiseHelpError(kMsgCouldNotOpenFile);
    Insert(file.tree, AttributeTree, kAttrVersion, WithZero("2"));
    if (replaceable == 0) Insert(file.tree, AttributeTree, kAttrNoReplace, std::string(1, '\0'));
    if (notice != nullptr) Insert(file.tree, AttributeTree, kAttrCopyright, WithZero(notice));
    CloseHelpFile(&file);
    return 0;
  });
}

int kvrhelp_insert(const char *path, const char *topic, int pageLength, const char *page, const char *parent,
                   TopicMatch *aliases, void *unused, ScannedWord *words, const char *description, int active,
                   HelpWriterErrorCallback onError) {
  (void)unused;
  HelpUpdateFile file{nullptr, -1, 0, 1};
  return RunWriter(kLabelInsert, topic, &file, onError, [&] {
    if (topic == nullptr || topic[0] == '\0') RaiseHelpError(kMsgEmptyTopicName);
    size_t topicLength = strlen(topic);
    if (topicLength > kMaxTopicName) RaiseHelpError(kMsgTopicNameTooLong);
    if (pageLength < 0 || (page == nullptr && pageLength > 0)) RaiseHelpError(kMsgBadPageLength);

    file = OpenHelpFileForUpdate(path);
    kbtree *tree = file.tree;
    CheckWritable(file, kMsgInsertOldVersion, kMsgInsertReadOnly);
    bool production = IsProductionFile(tree);
    std::string topicRecord;
    bool replacing = FetchRecord(tree, TopicTree, topic, &topicRecord);
    if (replacing && production) RaiseHelpError(kMsgUpdateProduction);
    // Keys the file layer would refuse halfway through the topic's records
    // are refused here, before the first change.
    CheckKeyLength(tree, topicLength);
    for (TopicMatch *alias = aliases; alias != nullptr; alias = alias->next)
      CheckKeyLength(tree, strlen(TopicMatchName(alias)));
    for (ScannedWord *word = words; word != nullptr; word = word->next)
      CheckKeyLength(tree, strlen(ScannedWordText(word)));
    uint16_t oldId = replacing ? TopicRecordId(topicRecord) : 0;

    uint16_t id = AllocateTopicId(tree);
    std::string idKey = IdKey(id);
    Insert(tree, TopicTextTree, idKey, std::string(page != nullptr ? page : "", size_t(pageLength)));
    Insert(tree, TopicNameTree, idKey, TopicNameRecord(topic, description));
    if (parent != nullptr) Insert(tree, ParentTree, idKey, WithZero(parent));

    for (ScannedWord *word = words; word != nullptr; word = word->next)
      if (ScannedWordText(word)[0] != '\0') AddWordPosting(tree, ScannedWordText(word), id, word->count);

    AddTopicListEntry(tree, topic, id, description);
    for (TopicMatch *alias = aliases; alias != nullptr; alias = alias->next) {
      SlashesToCommas(TopicMatchName(alias));
      if (TopicMatchName(alias)[0] != '\0') AddTopicListEntry(tree, TopicMatchName(alias), id, description);
    }
    if (strchr(topic, ',') != nullptr) AddReversedNameEntry(tree, topic, id, 1);
    for (TopicMatch *alias = aliases; alias != nullptr; alias = alias->next) {
      const char *text = TopicMatchName(alias);
      if (text[0] != '\0' && strchr(text, ',') != nullptr) AddReversedNameEntry(tree, text, id, alias->score);
    }

    if (!production) {
      if (words != nullptr) {
        std::string list;
        for (ScannedWord *word = words; word != nullptr; word = word->next) list += WithZero(ScannedWordText(word));
        Insert(tree, TopicWordsTree, idKey, list);
      }
      if (aliases != nullptr) {
        std::string list;
        for (TopicMatch *alias = aliases; alias != nullptr; alias = alias->next)
          list += WithZero(TopicMatchName(alias));
        Insert(tree, TopicAliasesTree, idKey, list);
      }
    }

    char record[4];
    HdbPutU16(record, id);
    HdbPutU16(record + 2, uint32_t(active));
    if (replacing) {
      Replace(tree, TopicTree, topic, std::string(record, 4));
      RemoveTopicRecords(tree, oldId, topic);
    } else {
      Insert(tree, TopicTree, topic, std::string(record, 4));
    }
    CloseHelpFile(&file);
    return 0;
  });
}

int kvrhelp_delete(const char *path, const char *topic, HelpWriterErrorCallback onError) {
  HelpUpdateFile file{nullptr, -1, 0, 1};
  return RunWriter(kLabelDelete, topic, &file, onError, [&] {
    file = OpenHelpFileForUpdate(path);
    kbtree *tree = file.tree;
    CheckWritable(file, kMsgDeleteOldVersion, kMsgDeleteReadOnly);
    if (IsProductionFile(tree)) RaiseHelpError(kMsgDeleteProduction);
    std::string topicRecord;
    if (topic == nullptr || topic[0] == '\0' || !FetchRecord(tree, TopicTree, topic, &topicRecord))
      RaiseHelpError(kMsgTopicNotFound);
    RemoveTopicRecords(tree, TopicRecordId(topicRecord), topic);
    Delete(tree, TopicTree, topic);
    CloseHelpFile(&file);
    return 0;
  });
}
