// The help history: the topics a help viewer showed, oldest to newest, with
// the one it is at; the viewer moves back and forward along it. Everything
// lives in the history's own area and goes when the history ends.
#include <cstring>

#include "help/help.h"

// The title of the library's index page, which the viewer passes through on
// the way to everything else: it is never recorded.
static constexpr char kLibraryIndexTitle[] = "Kovra Library Help";
static constexpr char kHistoryAreaName[] = "history";

// Every operation holds the help entry lock; from inside a help callback it
// is refused and does nothing (a move or a start answers null).

// Words that hold a record of recordBytes followed by the texts (each with
// its NUL).
static int64_t WordsFor(size_t recordBytes, size_t textBytes) {
  return int64_t((recordBytes + textBytes + sizeof(Word) - 1) / sizeof(Word));
}

static char *EntryTopic(HelpHistoryEntry *entry) { return reinterpret_cast<char *>(entry + 1); }

static const char *TopicOf(HelpHistoryEntry *entry) { return entry == nullptr ? nullptr : EntryTopic(entry); }

HelpHistory *history_start(void) {
  HelpEntryLock lock;
  if (!lock.held()) return nullptr;
  MemoryArea *area = area_create(0, kHistoryAreaName);
  if (area == nullptr) return nullptr;
  auto *history = reinterpret_cast<HelpHistory *>(WordAlloc(area, WordsFor(sizeof(HelpHistory), 0)));
  history->area = area;
  return history;
}

void history_end(HelpHistory *history) {
  HelpEntryLock lock;
  if (!lock.held() || history == nullptr) return;
  // The record itself lives in the area.
  area_dispose(history->area);
}

void history_topic(HelpHistory *history, const char *topic, const char *location) {
  HelpEntryLock lock;
  if (!lock.held() || history == nullptr || topic == nullptr || strcmp(topic, kLibraryIndexTitle) == 0) return;
  // Only the topic is compared: the newest entry keeps its own location.
  if (history->newest != nullptr && strcmp(topic, EntryTopic(history->newest)) == 0) return;
  size_t topicBytes = strlen(topic) + 1;
  size_t locationBytes = location == nullptr ? 0 : strlen(location) + 1;
  auto *entry = reinterpret_cast<HelpHistoryEntry *>(
      WordAlloc(history->area, WordsFor(sizeof(HelpHistoryEntry), topicBytes + locationBytes)));
  memcpy(EntryTopic(entry), topic, topicBytes);
  if (location != nullptr) {
    entry->location = EntryTopic(entry) + topicBytes;
    memcpy(entry->location, location, locationBytes);
  }
  // A new entry always goes after the newest, wherever the viewer is: the
  // entries after the current one stay.
  entry->older = history->newest;
  if (history->newest != nullptr)
    history->newest->newer = entry;
  else
    history->oldest = entry;
  history->newest = entry;
  history->current = entry;
}

// Makes the entry current when there is one.
static const char *MoveTo(HelpHistory *history, HelpHistoryEntry *entry) {
  if (entry != nullptr) history->current = entry;
  return TopicOf(entry);
}

const char *history_backward(HelpHistory *history) {
  HelpEntryLock lock;
  if (!lock.held() || history == nullptr) return nullptr;
  return history->current == nullptr ? nullptr : MoveTo(history, history->current->older);
}

const char *history_forward(HelpHistory *history) {
  HelpEntryLock lock;
  if (!lock.held() || history == nullptr) return nullptr;
  return history->current == nullptr ? nullptr : MoveTo(history, history->current->newer);
}

const char *history_first(HelpHistory *history) {
  HelpEntryLock lock;
  return lock.held() && history != nullptr ? MoveTo(history, history->oldest) : nullptr;
}

const char *history_last(HelpHistory *history) {
  HelpEntryLock lock;
  return lock.held() && history != nullptr ? MoveTo(history, history->newest) : nullptr;
}

const char *history_current(HelpHistory *history) {
  HelpEntryLock lock;
  return lock.held() && history != nullptr ? TopicOf(history->current) : nullptr;
}

HelpHistoryNode *history_list(HelpHistory *history, MemoryArea *area) {
  HelpEntryLock lock;
  if (!lock.held() || history == nullptr) return nullptr;
  HelpHistoryNode *first = nullptr;
  HelpHistoryNode **link = &first;
  for (HelpHistoryEntry *entry = history->oldest; entry != nullptr; entry = entry->newer) {
    const char *topic = EntryTopic(entry);
    size_t topicBytes = strlen(topic) + 1;
    size_t locationBytes = entry->location == nullptr ? 0 : strlen(entry->location) + 1;
    auto *node = reinterpret_cast<HelpHistoryNode *>(
        WordAlloc(area, WordsFor(sizeof(HelpHistoryNode), topicBytes + locationBytes)));
    // The caller's area may hand out words that are not cleared.
    node->next = nullptr;
    node->pad = 0;
    node->location = nullptr;
    char *text = reinterpret_cast<char *>(node + 1);
    memcpy(text, topic, topicBytes);
    if (entry->location != nullptr) {
      node->location = text + topicBytes;
      memcpy(node->location, entry->location, locationBytes);
    }
    node->isCurrent = entry == history->current ? 1 : 0;
    *link = node;
    link = &node->next;
  }
  return first;
}
