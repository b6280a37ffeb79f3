// The help system's entry points above the databases: the help stream
// handler, question-mark requests, showing a topic as text or HTML, and the
// browsing and search behind the host's help entries, over one process-wide
// help session on a process-wide list of help database paths.
#pragma once

#include <cstdint>

#include "help/help_db.h"
#include "help/help_render.h"
#include "store/dag.h"

// help_db.h may be on its way in when this header is read.
struct TopicMatch;

// The host's callbacks (its data first).
typedef int64_t (*HelpHostWriteChar)(void *data, int c);
typedef int64_t (*HelpHostWriteAttrib)(void *data, int code);
typedef void (*HelpHostError)(void *data, const char *message);
// A browser line: (data, name, description, topic or null); nonzero stops.
typedef int64_t (*HelpOutLine)(void *data, const char *name, const char *description, const char *topic);
// A search result: (data, description, name); nonzero stops.
typedef int64_t (*HelpOutTopic)(void *data, const char *description, const char *name);

// The topic the display works on ("help" while a look-up runs).
KOVRA_API const char *ttyCurrentHelpTopic;

// Each runs under the help trap: an error reaches the error callback once and
// the call returns normally.
KOVRA_API void ProcessTTYHelp(DAG arguments, HelpHostWriteChar writeChar, HelpHostWriteAttrib writeAttrib,
                              HelpHostError error, int64_t width, void *data);
KOVRA_API void ProcessQMarkHelp(const char *request, HelpHostWriteChar writeChar, HelpHostWriteAttrib writeAttrib,
                                HelpHostError error, int64_t width, void *data);

// The stream handler of a kernel that serves its own host: as
// ProcessTTYHelp, but with passStopping set an interrupt or a time limit ends
// the statement that made the call instead of being reported.
void RunHelpStream(DAG arguments, HelpHostWriteChar writeChar, HelpHostWriteAttrib writeAttrib, HelpHostError error,
                   int64_t width, void *data, bool passStopping);

// What a display writes through: the host's callbacks (a null writeChar is
// standard output, a null writeAttrib writes nothing) and the page's settings.
struct HelpDisplayContext {
  void *data;
  HelpHostWriteChar writeChar;
  HelpHostWriteAttrib writeAttrib;
  const char *linkPrefix;
  const char *linkSuffix;
  int64_t width;
  const char *section;
  int flags;  // 2: HTML
};

// While one lives, an interrupt that arrives during a display ends it with
// the interrupt's error, so that a long page can be stopped; one already
// pending when the entry began belongs to what it interrupted and is left
// for that. The help entries hold one for their whole call.
class HelpInterruptPolling {
 public:
  HelpInterruptPolling();
  ~HelpInterruptPolling();
  HelpInterruptPolling(const HelpInterruptPolling &) = delete;
  HelpInterruptPolling &operator=(const HelpInterruptPolling &) = delete;

 private:
  bool saved_;
};

// These raise to their caller's trap.
// A fetched topic's page (the page callback of kvrhelp_content, the context
// first); the worksheet-only bit 0 of topicFlags shows a notice in text.
void ShowHelpContent(HelpDisplayContext *context, int nameLength, const char *name, int pageLength, const char *page,
                     int topicFlags);
// The suggestions for a topic nothing matched; raises when none is shown.
void ShowTopicSuggestions(const TopicMatch *list, const char *topic, HelpHostWriteChar writeChar,
                          HelpHostWriteAttrib writeAttrib, int flags, void *data);
// The renderers' character source over the page being written: 0-255, -1 at its end.
int ReadPageChar(void *data);
void DisplayHelpTopic(const char *topic, const char *section, const char *pageText, HelpHostWriteChar writeChar,
                      HelpHostWriteAttrib writeAttrib, const char *linkPrefix, const char *linkSuffix, int64_t width,
                      int a, int flags, void *data);
int64_t EnumerateHelpBrowser(const char *prefix, int tree, HelpOutLine outLine, void *data);
int HelpWizardLines(const char *topic, HelpOutLine outLine, void *data);
int64_t SearchHelpTopics(const char *words, HelpOutTopic outTopic, const void *fullText, void *data);
// The host form of setpath: one path per NAME of the sequence.
void SetHelpPathList(DAG names);
// The path list now (null-terminated), for the tests and the help path report.
const char *const *HelpPathListEntries(void);
// Ends the shared session and releases the help area (a restart's step).
KOVRA_API void CloseHelpSession(void);
void EndSharedHelpSession(void);
bool IsExcludedHelpFile(const char *path);
// Closes the shared session and frees the path list (the kernel's end).
void EndHelpSystem(void);
