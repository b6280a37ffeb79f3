// Help requests and the help history: the ?-request translator, the topic
// normaliser, the INTERFACE_HELP call parser with the request record it fills,
// the one-paragraph page built from plain text, and a viewer's history of
// the topics it showed.
#pragma once

#include <cstdint>

#include "store/dag.h"

// ---------------------------------------------------------------------------
// Help requests
// ---------------------------------------------------------------------------

// One alias of an insert request, in the caller's area; its text follows the
// record.
struct HelpAliasNode {
  int32_t tag;  // always 0
  int32_t pad;
  HelpAliasNode *next;
};
inline const char *HelpAliasText(const HelpAliasNode *node) { return reinterpret_cast<const char *>(node + 1); }

// What parseHelpStream makes of one INTERFACE_HELP call. Texts point into the
// call's NAME and STRING nodes, which the caller keeps alive, except the
// copies named below; page_text is malloc'd and released by the caller with
// free.
struct HelpRequest {
  const char *operation;  // "setpath", "display", "insert", "delete" or "refresh"
  const char **paths;     // setpath: the texts, null-terminated, in the caller's area
  const char *helpfile;
  const char *topic;  // display, insert and delete: a normalised copy in the caller's area
  const char *browser;
  char *page_text;
  const char *description;
  const char *section;
  const char *parent;  // a normalised copy in the caller's area
  const char *link_prefix;
  HelpAliasNode *aliases;  // in reverse order of the given list
  int32_t active;          // bit 0: active = true
  int32_t html;            // 2: html = true
  int64_t page_length;     // bytes of page_text
  int32_t sortorder;
};

// The topic and section of a question-mark request ("?topic", "??topic" for
// the usage, "???topic" for the examples, "?" and an operator). The topic is
// a constant text or a process-wide buffer that the next call overwrites; the
// section is "usage", "examples" or null.
KOVRA_API void TranslateQMarkHelp(const char *request, const char **topic, const char **section);
// Drops white space and turns every run of separators (",", "/", "[", "]")
// into one ",", a run at the end into nothing; in place, answering the text.
KOVRA_API char *topic_normal(char *topic);
// Checks the arguments of an INTERFACE_HELP call and fills the request (copies
// in the area): null when they are sound, else the message saying what is
// wrong. Insert and delete in secure mode, and a worksheet file secure mode
// may not read, raise their refusal instead.
KOVRA_API const char *parseHelpStream(DAG arguments, MemoryArea *area, HelpRequest *request);
// Messages of the parse that the link's help display gives for the same faults.
extern const char kMsgTextFunction[];
extern const char kMsgTextArguments[];
extern const char kMsgDisplayNeeds[];
// The page of the arguments of a TEXT(...) call: a one-paragraph page in the
// classic worksheet text format, or the texts themselves, one a line, when
// they already are a page. malloc'd, released by the caller with free; null
// when an argument is not a NAME or STRING or memory runs out.
char *BuildHelpPageText(MemoryArea *area, DAG arguments);

// ---------------------------------------------------------------------------
// Help history
// ---------------------------------------------------------------------------

// One recorded topic, in the history's area; the topic text and then the
// location text (when there is one) follow the record.
struct HelpHistoryEntry {
  HelpHistoryEntry *newer;  // null for the newest
  HelpHistoryEntry *older;  // null for the oldest
  char *location;           // into this entry, or null
};

struct HelpHistory {
  MemoryArea *area;  // the history's own area, holding every entry
  HelpHistoryEntry *oldest;
  HelpHistoryEntry *current;
  HelpHistoryEntry *newest;
};

// One entry copied out by history_list, in the caller's area; the topic text
// and then the location text follow the record.
struct HelpHistoryNode {
  HelpHistoryNode *next;
  int32_t isCurrent;  // 1 for the copy of the current entry
  int32_t pad;
  char *location;  // into this node, or null
};
inline const char *HelpHistoryNodeTopic(const HelpHistoryNode *node) {
  return reinterpret_cast<const char *>(node + 1);
}

// Topic texts answered point into the history's area and stay valid until
// history_end; a move past either end answers null and moves nothing. Each
// call holds the help entry lock; from inside a help callback it is refused
// and does nothing (answering null).
KOVRA_API HelpHistory *history_start(void);
KOVRA_API void history_end(HelpHistory *history);
KOVRA_API void history_topic(HelpHistory *history, const char *topic, const char *location);
KOVRA_API const char *history_backward(HelpHistory *history);
KOVRA_API const char *history_forward(HelpHistory *history);
KOVRA_API const char *history_first(HelpHistory *history);
KOVRA_API const char *history_last(HelpHistory *history);
KOVRA_API const char *history_current(HelpHistory *history);
// Every entry from the oldest to the newest, copied into the area; null while
// the history is empty.
KOVRA_API HelpHistoryNode *history_list(HelpHistory *history, MemoryArea *area);
