// Finding topics in a help session: the full look-up (exact name, alias,
// partial name, plural), the exact look-up alone, a topic's page and
// copyright, its neighbours in name order and its parent.
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "help/help.h"

namespace {

constexpr const char kSearchLabel[] = "search for help on ";
constexpr const char kLoadLabel[] = "load help on ";
constexpr const char kCopyrightLabel[] = "get copyright for ";
constexpr const char kNextLabel[] = "locate next topic of ";
constexpr const char kPreviousLabel[] = "locate previous topic of ";
constexpr const char kParentLabel[] = "locate parent topic of ";
constexpr const char kCopyrightAttribute[] = "copyright";
// The parent of a topic whose name has no comma.
constexpr const char kIndexTopic[] = "index";
// A plural is tried only for names of this many bytes or more, and fewer than
// kPluralMaxLength: shorter words ending in "s" ('abs') are words of their own.
constexpr size_t kPluralMinLength = 4;
constexpr size_t kPluralMaxLength = 1024;
// Separator of a topic name's components.
constexpr char kComponentSeparator = ',';

// The fields of a topic's name record (tree 1).
struct TopicRecord {
  bool found = false;
  uint16_t id = 0;
  uint16_t flags = 0;
};

int ReadTopicRecord(void *user, int, const char *, int dataLength, const char *data) {
  auto *record = static_cast<TopicRecord *>(user);
  record->found = true;
  record->id = dataLength >= 2 ? uint16_t(HdbGetU16(data)) : 0;
  record->flags = dataLength >= 4 ? uint16_t(HdbGetU16(data + 2)) : 0;
  return 1;
}

TopicRecord FindTopic(kbtree *tree, const char *name, size_t length) {
  TopicRecord record;
  GetKbtreeEntry(tree, TopicTree, int(length), name, ReadTopicRecord, &record);
  return record;
}

// A record copied out of a file, freed with its holder.
struct RecordCopy {
  char *data = nullptr;
  int length = 0;
  RecordCopy() = default;
  RecordCopy(const RecordCopy &) = delete;
  RecordCopy &operator=(const RecordCopy &) = delete;
  ~RecordCopy() { free(data); }
  // False when the tree has no such key.
  bool Read(kbtree *tree, int treeNumber, int keyLength, const char *key) {
    free(data);
    data = nullptr;
    length = GetKbtreeEntry(tree, treeNumber, keyLength, key, CopyHdbRecord, &data);
    return data != nullptr;
  }
  bool ReadById(kbtree *tree, int treeNumber, uint16_t id) {
    char key[2];
    HdbPutU16(key, id);
    return Read(tree, treeNumber, 2, key);
  }
};

void Append(TopicMatch **head, TopicMatch **tail, TopicMatch *list) {
  if (list == nullptr) return;
  if (*head == nullptr)
    *head = list;
  else
    (*tail)->next = list;
  TopicMatch *last = list;
  while (last->next != nullptr) last = last->next;
  *tail = last;
}

TopicMatch *ResolveOne(kbtree *tree, MemoryArea *area, uint16_t id) {
  TopicIdScore one{id, 0};
  return ResolveTopicIds(tree, area, &one, 1);
}

// The ids of an alias entry (tree 6): records {u16 id, description, zero
// byte}; a record cut short by the data's end still gives its id.
std::vector<TopicIdScore> AliasIds(const RecordCopy &record) {
  std::vector<TopicIdScore> ids;
  int offset = 0;
  while (offset + 2 <= record.length) {
    ids.push_back({uint16_t(HdbGetU16(record.data + offset)), 0});
    offset += 2;
    const void *end = memchr(record.data + offset, '\0', size_t(record.length - offset));
    offset = end != nullptr ? int(static_cast<const char *>(end) - record.data) + 1 : record.length;
  }
  return ids;
}

// The entries of tree 7 that begin with the search key, each a list of
// {u16 id, u8 tag} records in ascending id order.
struct PartialScan {
  const std::string *key;
  std::vector<std::vector<TopicIdScore>> entries;
};

int CollectPartialEntry(void *user, int keyLength, const char *key, int dataLength, const char *data) {
  auto *scan = static_cast<PartialScan *>(user);
  const std::string &prefix = *scan->key;
  if (size_t(keyLength) < prefix.size() || memcmp(key, prefix.data(), prefix.size()) != 0) return 0;
  std::vector<TopicIdScore> pairs;
  for (int offset = 0; offset + 3 <= dataLength; offset += 3)
    pairs.push_back({uint16_t(HdbGetU16(data + offset)), static_cast<unsigned char>(data[offset + 2])});
  scan->entries.push_back(std::move(pairs));
  return 1;
}

// Every topic whose name ends in the components of name, over the files from
// start on: the first file that yields any gives all of its matches, each
// later one only names not seen yet.
TopicMatch *FindPartialMatches(HelpSession *session, MemoryArea *area, const char *name, size_t length,
                               int start) {
  const std::string key = ReverseCommaList(std::string(name, length)) + kComponentSeparator;
  std::unordered_set<std::string> seen;
  TopicMatch *head = nullptr;
  TopicMatch *tail = nullptr;
  for (int f = start; f < session->fileCount; f++) {
    kbtree *tree = session->files[f].tree;
    PartialScan scan{&key, {}};
    ScanKbtreeFrom(tree, ReversedNameTree, int(key.size()), key.data(), CollectPartialEntry, &scan);
    // Each later entry's pairs go in front of those gathered before it.
    std::vector<TopicIdScore> ids;
    for (auto entry = scan.entries.rbegin(); entry != scan.entries.rend(); ++entry)
      ids.insert(ids.end(), entry->begin(), entry->end());
    TopicMatch *matches = ResolveTopicIds(tree, area, ids.data(), int64_t(ids.size()));
    bool first = head == nullptr;
    for (TopicMatch *node = matches, *next; node != nullptr; node = next) {
      next = node->next;
      node->next = nullptr;
      if (!seen.insert(TopicMatchName(node)).second && !first) continue;
      Append(&head, &tail, node);
    }
  }
  return head;
}

// One pass of the full look-up from the file at *position, which it moves on
// as the steps say: past the last file after an exact or partial match, to
// the alias's file after an alias match.
TopicMatch *LookupPass(HelpSession *session, MemoryArea *area, const char *name, int *position) {
  const size_t length = strlen(name);
  const int start = *position;
  TopicMatch *found = nullptr;
  bool decided = false;
  for (int f = start; f < session->fileCount && !decided; f++) {
    TopicRecord record = FindTopic(session->files[f].tree, name, length);
    if (!record.found) continue;
    found = ResolveOne(session->files[f].tree, area, record.id);
    *position = session->fileCount + 1;
    decided = true;
  }
  for (int f = start; f < session->fileCount && !decided; f++) {
    RecordCopy record;
    if (!record.Read(session->files[f].tree, TopicListTree, int(length), name)) continue;
    std::vector<TopicIdScore> ids = AliasIds(record);
    std::vector<TopicIdScore> reversed(ids.rbegin(), ids.rend());
    found = ResolveTopicIds(session->files[f].tree, area, reversed.data(), int64_t(reversed.size()));
    *position = f;
    decided = true;
  }
  if (!decided) {
    found = FindPartialMatches(session, area, name, length, start);
    *position = session->fileCount;
  }
  if (found == nullptr && length >= kPluralMinLength && length < kPluralMaxLength && name[length - 1] == 's' &&
      name[length - 2] != 's')
    return kvrhelp_topic(session, area, std::string(name, length - 1).c_str());
  return found;
}

// The neighbour of name in tree 1 over all files: the smallest following key
// (forward) or the largest preceding one; the earlier file wins a tie.
TopicMatch *FindNeighbour(HelpSession *session, MemoryArea *area, const char *name, bool forward) {
  const int length = int(strlen(name));
  TopicMatch *best = nullptr;
  for (int f = 0; f < session->fileCount; f++) {
    TopicListCollector collector{TopicTree, name, length, area, 1, true, false, nullptr, nullptr};
    kbtree *tree = session->files[f].tree;
    if (forward)
      ScanKbtreeFrom(tree, TopicTree, length, name, CollectTopicListEntry, &collector);
    else
      ScanKbtreeBackward(tree, TopicTree, length, name, CollectTopicListEntry, &collector);
    TopicMatch *node = collector.head;
    if (node == nullptr) continue;
    int order = strcmp(TopicMatchName(node), TopicMatchName(best != nullptr ? best : node));
    if (best == nullptr || (forward ? order < 0 : order > 0)) best = node;
  }
  return best;
}

}  // namespace

int ReadTopicNameRecord(void *user, int, const char *, int dataLength, const char *data) {
  auto *reader = static_cast<TopicNameReader *>(user);
  auto *node = static_cast<TopicMatch *>(HelpAreaBytes(reader->area, int64_t(sizeof(TopicMatch)) + dataLength + 1));
  node->score = 0;
  node->pad = 0;
  node->next = nullptr;
  char *text = TopicMatchName(node);
  memcpy(text, data, size_t(dataLength));
  text[dataLength] = '\0';
  // A version 1 record is the name alone, without a zero byte.
  char *end = static_cast<char *>(memchr(text, '\0', size_t(dataLength)));
  node->description = end != nullptr ? end + 1 : nullptr;
  reader->match = node;
  return 1;
}

TopicMatch *ResolveTopicIds(kbtree *tree, MemoryArea *area, const TopicIdScore *ids, int64_t count,
                            TopicMatch **tail) {
  TopicMatch *head = nullptr;
  TopicMatch *last = nullptr;
  for (int64_t i = 0; i < count; i++) {
    char key[2];
    HdbPutU16(key, ids[i].id);
    TopicNameReader reader{area, nullptr};
    GetKbtreeEntry(tree, TopicNameTree, 2, key, ReadTopicNameRecord, &reader);
    if (reader.match == nullptr) continue;
    reader.match->score = ids[i].score;
    if (last == nullptr)
      head = reader.match;
    else
      last->next = reader.match;
    last = reader.match;
  }
  if (tail != nullptr) *tail = last;
  return head;
}

TopicMatch *kvrhelp_topic(HelpSession *session, MemoryArea *area, const char *name) {
  if (session == nullptr || name == nullptr) return nullptr;
  TopicMatch *head = nullptr;
  TopicMatch *tail = nullptr;
  int position = 0;
  while (position < session->fileCount) {
    bool completed = false;
    TopicMatch *pass = RunHelpSessionRead<TopicMatch *>(session, kSearchLabel, name, nullptr, [&] {
      TopicMatch *matches = LookupPass(session, area, name, &position);
      completed = true;
      return matches;
    });
    // A failed pass ends the look-up: its failure has been reported, and the
    // passes after it would only report it again.
    if (!completed) return nullptr;
    Append(&head, &tail, pass);
    position++;
  }
  return head;
}

TopicMatch *kvrhelp_topiconly(HelpSession *session, MemoryArea *area, const char *name) {
  if (name == nullptr) return nullptr;
  return RunHelpSessionRead<TopicMatch *>(session, kSearchLabel, name, nullptr, [&]() -> TopicMatch * {
    const size_t length = strlen(name);
    for (int f = 0; f < session->fileCount; f++) {
      TopicRecord record = FindTopic(session->files[f].tree, name, length);
      if (record.found) return ResolveOne(session->files[f].tree, area, record.id);
    }
    return nullptr;
  });
}

void kvrhelp_content(HelpSession *session, const char *name, HelpPageCallback callback, void *user) {
  if (name == nullptr || callback == nullptr) return;
  RunHelpSessionRead<int>(session, kLoadLabel, name, 0, [&] {
    const size_t length = strlen(name);
    for (int f = 0; f < session->fileCount; f++) {
      const HelpSessionFile &file = session->files[f];
      TopicRecord record = FindTopic(file.tree, name, length);
      if (!record.found) continue;
      RecordCopy page;
      if (page.ReadById(file.tree, TopicTextTree, record.id)) {
        ReleaseHelpFileLocks(session);
        callback(user, int(length) + 1, name, page.length, page.data, file.version >= 2 ? record.flags : 0);
      }
      break;
    }
    return 0;
  });
}

char *kvrhelp_copyright(HelpSession *session, const char *topic, char *buffer, int length) {
  if (topic == nullptr || buffer == nullptr || length < 1) return nullptr;
  return RunHelpSessionRead<char *>(session, kCopyrightLabel, topic, nullptr, [&]() -> char * {
    const size_t topicLength = strlen(topic);
    for (int f = 0; f < session->fileCount; f++) {
      kbtree *tree = session->files[f].tree;
      if (!FindTopic(tree, topic, topicLength).found) continue;
      RecordCopy value;
      if (!value.Read(tree, AttributeTree, int(strlen(kCopyrightAttribute)), kCopyrightAttribute)) return nullptr;
      size_t copied = strnlen(value.data, size_t(value.length));
      if (copied > size_t(length) - 1) copied = size_t(length) - 1;
      memcpy(buffer, value.data, copied);
      memset(buffer + copied, 0, size_t(length) - copied);
      return buffer;
    }
    return nullptr;
  });
}

TopicMatch *kvrhelp_next(HelpSession *session, MemoryArea *area, const char *name) {
  if (name == nullptr) return nullptr;
  return RunHelpSessionRead<TopicMatch *>(session, kNextLabel, name, nullptr,
                                          [&] { return FindNeighbour(session, area, name, true); });
}

TopicMatch *kvrhelp_previous(HelpSession *session, MemoryArea *area, const char *name) {
  if (name == nullptr) return nullptr;
  return RunHelpSessionRead<TopicMatch *>(session, kPreviousLabel, name, nullptr,
                                          [&] { return FindNeighbour(session, area, name, false); });
}

TopicMatch *kvrhelp_parent(HelpSession *session, MemoryArea *area, const char *name) {
  if (name == nullptr) return nullptr;
  return RunHelpSessionRead<TopicMatch *>(session, kParentLabel, name, nullptr, [&] {
    const size_t length = strlen(name);
    for (int f = 0; f < session->fileCount; f++) {
      kbtree *tree = session->files[f].tree;
      TopicRecord record = FindTopic(tree, name, length);
      if (!record.found) continue;
      RecordCopy parent;
      if (parent.ReadById(tree, ParentTree, record.id))
        return NewTopicMatch(area, parent.data, int64_t(strnlen(parent.data, size_t(parent.length))), nullptr, 0);
      break;
    }
    const char *comma = strrchr(name, kComponentSeparator);
    if (comma == nullptr) return NewTopicMatch(area, kIndexTopic, int64_t(strlen(kIndexTopic)), nullptr, 0);
    return NewTopicMatch(area, name, comma - name, nullptr, 0);
  });
}
