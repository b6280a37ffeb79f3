// Topic lists: the names of a session's files from a prefix on (or back),
// merged over the files into one list in name order, for near matches and
// listings; and the collector that next and previous share with them.
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "help/help.h"

namespace {

constexpr const char kListLabel[] = "browsing on ";
constexpr const char kMultipleMatches[] = "Multiple matches";
// Flag bits of the callers.
constexpr int kListBackward = 1;
constexpr int kListPrefixOnly = 2;
// Keys at which a prefix-filtered list gives up: the dictionary's and the
// definitions' entries follow the topics and are never near matches.
constexpr const char kStopMathDictionary[] = "mathdictionary";
constexpr const char kStopDefinition[] = "definition";
// An alias record: u16 id, the description and its zero byte.
constexpr int kAliasRecordFraming = 3;

bool BeginsWith(int keyLength, const char *key, size_t length, const char *prefix) {
  return size_t(keyLength) >= length && memcmp(key, prefix, length) == 0;
}

// The result's node where it is lower or equal (an equal new node is
// dropped), else the new node; at most limit nodes. The sign of the order is
// reversed for a backward list.
TopicMatch *MergeTopicLists(TopicMatch *result, TopicMatch *added, bool backward, int limit) {
  if (result == nullptr) return added;
  if (added == nullptr) return result;
  TopicMatch *head = nullptr;
  TopicMatch *tail = nullptr;
  int count = 0;
  while ((result != nullptr || added != nullptr) && count < limit) {
    TopicMatch *taken;
    if (added == nullptr) {
      taken = result;
    } else if (result == nullptr) {
      taken = added;
    } else {
      int order = strcmp(TopicMatchName(result), TopicMatchName(added));
      if (backward) order = -order;
      taken = order <= 0 ? result : added;
      if (order == 0) added = added->next;
    }
    if (taken == result)
      result = result->next;
    else
      added = added->next;
    if (head == nullptr)
      head = taken;
    else
      tail->next = taken;
    tail = taken;
    count++;
  }
  tail->next = nullptr;
  return head;
}

// A maximum below 1 lists without limit.
TopicMatch *ListTopics(HelpSession *session, MemoryArea *area, const char *prefix, int flags, int maximum, int tree,
                       bool xml) {
  if (prefix == nullptr) prefix = "";
  return RunHelpSessionRead<TopicMatch *>(session, kListLabel, prefix, nullptr, [&] {
    const int length = int(strlen(prefix));
    const int limit = maximum > 0 ? maximum : INT_MAX;
    const bool backward = (flags & kListBackward) != 0;
    TopicMatch *result = nullptr;
    for (int f = 0; f < session->fileCount; f++) {
      TopicListCollector collector{tree,  prefix, length, area, limit, false, (flags & kListPrefixOnly) != 0,
                                   nullptr, nullptr};
      kbtree *file = session->files[f].tree;
      if (backward)
        ScanKbtreeBackward(file, tree, length, prefix, CollectTopicListEntry, &collector);
      else if (length == 0)
        ScanKbtree(file, tree, xml ? CollectTopicListEntryXml : CollectTopicListEntry, &collector);
      else
        ScanKbtreeFrom(file, tree, length, prefix, CollectTopicListEntry, &collector);
      result = MergeTopicLists(result, collector.head, backward, limit);
    }
    return result;
  });
}

}  // namespace

int CollectTopicListEntry(void *user, int keyLength, const char *key, int dataLength, const char *data) {
  auto *collector = static_cast<TopicListCollector *>(user);
  const size_t prefixLength = size_t(collector->prefixLength);
  if (collector->skipEqual && size_t(keyLength) == prefixLength && memcmp(key, collector->prefix, prefixLength) == 0)
    return 1;
  if (collector->prefixFilter && !BeginsWith(keyLength, key, prefixLength, collector->prefix)) {
    if (BeginsWith(keyLength, key, strlen(kStopMathDictionary), kStopMathDictionary) ||
        BeginsWith(keyLength, key, strlen(kStopDefinition), kStopDefinition))
      return 0;
    return CompareHdbByteKeys(keyLength, key, int(prefixLength), collector->prefix) < 0 ? 1 : 0;
  }
  const char *description = nullptr;
  std::string text;
  if (collector->tree == TopicListTree) {
    if (dataLength > 2) text.assign(data + 2, strnlen(data + 2, size_t(dataLength - 2)));
    description = dataLength != int(text.size()) + kAliasRecordFraming ? kMultipleMatches : text.c_str();
  }
  TopicMatch *node = NewTopicMatch(collector->area, key, keyLength, description, 0);
  if (collector->head == nullptr)
    collector->head = node;
  else
    collector->tail->next = node;
  collector->tail = node;
  return --collector->remaining == 0 ? 0 : 1;
}

int CollectTopicListEntryXml(void *user, int keyLength, const char *key, int dataLength, const char *data) {
  printf("<topic id=\"%d\">", dataLength >= 2 ? int(HdbGetU16(data)) : 0);
  for (int i = 0; i < keyLength; i++) {
    switch (key[i]) {
      case '<': fputs("&lt;", stdout); break;
      case '>': fputs("&gt;", stdout); break;
      case '&': fputs("&amp;", stdout); break;
      default: putchar(key[i]);
    }
  }
  fputs("</topic>\n", stdout);
  return CollectTopicListEntry(user, keyLength, key, dataLength, data);
}

TopicMatch *kvrhelp_topiclist(HelpSession *session, MemoryArea *area, const char *prefix, int flags, int maximum) {
  return ListTopics(session, area, prefix, flags, maximum, TopicListTree, false);
}

TopicMatch *kvrhelp_topiclistxml(HelpSession *session, MemoryArea *area, const char *prefix, int flags,
                                 int maximum) {
  return ListTopics(session, area, prefix, flags, maximum, TopicListTree, true);
}

TopicMatch *kvrhelp_topiconlylist(HelpSession *session, MemoryArea *area, const char *prefix, int flags,
                                  int maximum) {
  return ListTopics(session, area, prefix, flags, maximum, TopicTree, false);
}
