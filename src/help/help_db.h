// Help databases above the file layer: the fifteen trees of a help database
// and their records, the writers that create files and store, replace and
// delete topics, browser and wizard entries and attributes; sessions over the
// ordered list of databases on the help path; topic look-up, browsing and
// topic lists; the word scanner and the word search. Every kvrhelp_ call
// reports a failure as "during %s%s - %s" through its error callback and
// never lets an error escape.
#pragma once

#include <cstdint>
#include <string>

#include "help/kbtree.h"
#include "store/dag.h"

// ---------------------------------------------------------------------------
// The trees of a help database
// ---------------------------------------------------------------------------

enum HelpTree : int {
  AttributeTree = 0,
  TopicTree = 1,
  TopicNameTree = 2,
  TopicTextTree = 3,
  ParentTree = 4,
  WordIndexTree = 5,
  TopicListTree = 6,
  ReversedNameTree = 7,
  TopicWordsTree = 8,
  BrowserTree = 9,
  TopicAliasesTree = 10,
  BrowserLocationTree = 11,
  WizardTree = 12,
  WizardBrowserTree = 13,
  WizardBrowserLocationTree = 14,
};
constexpr int kHelpTreeCount = 15;

// The key order of each tree, by tree number: bytes, except the trees keyed
// by topic id (2, 3, 4, 8, 10), which use the short order.
extern const KbtreeCompare kHelpCompareTable[kHelpTreeCount];

// ---------------------------------------------------------------------------
// The error trap and the lock step
// ---------------------------------------------------------------------------

// The help calls' trap: thrown by RaiseHelpError, caught at the boundary of
// every kvrhelp_ call. The message is a constant or lives until the next raise.
struct HelpDatabaseTrap {
  const char *message;
};
// Raises the trap with the message. Also the error callback of every kbtree
// handle the help calls open, so that the file layer's failures reach the
// running call's trap.
KOVRA_API __attribute__((noreturn)) void RaiseHelpError(const char *message);

// "during <label><name> - <message>", held whole.
std::string FormatHelpFailure(const char *label, const char *name, const char *message);

// The lock step. Updates hold an OFD write lock on the whole file from the
// opening to the closing, unless the environment has DISABLELOCKING; reads
// take none. mode 1 marks a file being created. Answers 0.
KOVRA_API int LockHelpFile(int descriptor, int mode);
// Gives up the lock LockHelpFile took on the descriptor, if any.
void UnlockHelpFile(int descriptor);
// True while LockHelpFile's lock on the descriptor stands: the file layer's
// own per-update lock then leaves it alone.
bool HelpFileLockedByCaller(int descriptor);

// The error callbacks. A writer answers what its callback answered; the
// session and attribute calls have callbacks that answer nothing. A null
// callback means ReportHelpFatalError (the text on standard error).
typedef int (*HelpWriterErrorCallback)(const char *text);

// ---------------------------------------------------------------------------
// The help entry lock
// ---------------------------------------------------------------------------

// One process mutex around every help entry (the stream handler, the
// question-mark handler, the host entries and the exported kvrhelp_,
// wordscanner_ and history_ families). It nests on the thread that holds it;
// while a host's callback runs (HelpCallbackScope) a help entry of that
// thread is refused at once instead of deadlocking.
class HelpEntryLock {
 public:
  HelpEntryLock();
  ~HelpEntryLock();
  HelpEntryLock(const HelpEntryLock &) = delete;
  HelpEntryLock &operator=(const HelpEntryLock &) = delete;
  // False when the entry was refused: the caller reports kMsgHelpReentered.
  bool held() const { return held_; }
 private:
  bool held_;
};
// Marks the calling thread as inside a help callback of a host.
class HelpCallbackScope {
 public:
  HelpCallbackScope();
  ~HelpCallbackScope();
  HelpCallbackScope(const HelpCallbackScope &) = delete;
  HelpCallbackScope &operator=(const HelpCallbackScope &) = delete;
};
constexpr const char kMsgHelpReentered[] = "help operations cannot be used from inside a help callback";

// ---------------------------------------------------------------------------
// Opening for update and the record visitors
// ---------------------------------------------------------------------------

struct HelpUpdateFile {
  kbtree *tree;
  int descriptor;
  int locked;   // the lock flag: LockHelpFile ran
  int version;  // the attribute "version", 1 without it
};
// Opens an existing file for reading and writing ("could not open help
// database"), takes the lock step, opens its handle with the compare table and
// RaiseHelpError, and reads its version when readVersion is set. Raises.
HelpUpdateFile OpenHelpFileForUpdate(const char *path, bool readVersion = true);
// Closes the handle, passes the unlock point when the lock flag is set and
// closes the descriptor ("could not close help database"). Safe on a file
// whose open failed part-way (null handle, descriptor -1).
void CloseHelpFile(HelpUpdateFile *file);
// The number at the start of the attribute "version", 1 without it. Raises.
int ReadHelpFileVersion(kbtree *tree);

// Visitors (KbtreeVisitor).
int HdbPresent(void *user, int keyLength, const char *key, int dataLength, const char *data);
// user: char **; a malloc'd copy of the data with a zero byte after it (the
// caller frees it); answers the data length; "out of memory" raised.
int CopyHdbRecord(void *user, int keyLength, const char *key, int dataLength, const char *data);
struct HdbByteEmitter {
  int64_t (*emit)(void *data, int character);
  void *data;
};
// user: HdbByteEmitter *; each data byte as a signed character.
int EmitHdbRecordBytes(void *user, int keyLength, const char *key, int dataLength, const char *data);
// The u16 at the start of the data (a topic id from tree 1).
int GetHdbRecordId(void *user, int keyLength, const char *key, int dataLength, const char *data);

// ---------------------------------------------------------------------------
// Match lists
// ---------------------------------------------------------------------------

// One node of a match list, in the caller's area; the name text (and the
// description after it, when there is one) follows the record.
struct TopicMatch {
  int32_t score;
  int32_t pad;
  TopicMatch *next;
  char *description;  // into this node, or null
};
inline char *TopicMatchName(TopicMatch *node) { return reinterpret_cast<char *>(node + 1); }
inline const char *TopicMatchName(const TopicMatch *node) { return reinterpret_cast<const char *>(node + 1); }
// A node in the area holding the name (nameLength bytes, then a zero byte)
// and, when description is not null, a copy of it behind the name.
TopicMatch *NewTopicMatch(MemoryArea *area, const char *name, int64_t nameLength, const char *description,
                          int32_t score);

// One entry of a browser listing, in the caller's area; its name follows the
// record.
// Front ends that call kvrhelp_browser read the fields in this order.
struct BrowserEntry {
  int32_t kind;  // 1 folder, 2 topic
  int32_t pad;
  BrowserEntry *next;
  char *topic;        // kind 2: the topic name; kind 1: null
  char *description;  // kind 2: the description; kind 1: the record's text
  int32_t sortorder;
  int32_t pad2;
};
inline char *BrowserEntryName(BrowserEntry *node) { return reinterpret_cast<char *>(node + 1); }
inline const char *BrowserEntryName(const BrowserEntry *node) {
  return reinterpret_cast<const char *>(node + 1);
}

// bytes from the area, cleared unless the area says otherwise; the trap "out
// of memory" when the area has none.
void *HelpAreaBytes(MemoryArea *area, int64_t bytes);

// The help tables' string hash over 256 buckets (the first entries of its
// permutation are fixed: 189, 2, 155, 190, 127, 81, 150, 11).
uint32_t HelpStringHash(const char *text);

// ---------------------------------------------------------------------------
// Writers
// ---------------------------------------------------------------------------

struct ScannedWord;

// The writers answer 0, or after a failure what onError answered (-1 without
// one).
KOVRA_API int kvrhelp_create(const char *path, int replaceable, const char *notice, HelpWriterErrorCallback onError);
// aliases: name = the alias text (changed in place: '/' becomes ','), score =
// its tag; unused: ignored; words: the page's words.
KOVRA_API int kvrhelp_insert(const char *path, const char *topic, int pageLength, const char *page,
                             const char *parent, TopicMatch *aliases, void *unused, ScannedWord *words,
                             const char *description, int active, HelpWriterErrorCallback onError);
KOVRA_API int kvrhelp_delete(const char *path, const char *topic, HelpWriterErrorCallback onError);
KOVRA_API int kvrhelp_addtobrowser(const char *path, int browserTree, const char *entry, const char *topic,
                                   const char *description, HelpWriterErrorCallback onError, int sortorder);
KOVRA_API int kvrhelp_deletefrombrowser(const char *path, int browserTree, const char *entry,
                                        HelpWriterErrorCallback onError);
KOVRA_API int kvrhelp_addtowizard(const char *path, const char *topic, const char *text,
                                  HelpWriterErrorCallback onError);
// The writer's inner steps, for the tests.
uint16_t AllocateTopicId(kbtree *tree);
// The 15-bit start value of the id search (first value of the pid-seeded
// generator).
uint32_t TopicIdSeed(void);
// When not negative, TopicIdSeed answers its low 16 bits instead (tests).
extern int32_t TopicIdSeedOverride;
// Tree 6: the name's record for the topic, the description cut to 80 bytes.
void AddTopicListEntry(kbtree *tree, const char *name, uint16_t id, const char *description);
// Tree 7: the record {id, tag} under the name's reversed comma list.
void AddReversedNameEntry(kbtree *tree, const char *name, uint16_t id, int tag);
// Every record of the id except its tree 1 entry: trees 2, 3, 4, its words in
// tree 5 and 8, its names and aliases in trees 6, 7 and 10.
void RemoveTopicRecords(kbtree *tree, uint16_t id, const char *topic);
// Writes the comma-separated parts of text in reverse order into output, with
// a zero byte; answers the end of the output (its zero byte).
char *ReverseCommaList(const char *text, char *output);
std::string ReverseCommaList(const std::string &text);
void SlashesToCommas(char *text);

// Attributes by name: "readonly" is the header's read-only bit; a null value
// deletes.
KOVRA_API void kvrhelp_setattribute(const char *path, const char *name, const char *value,
                                    KbtreeErrorCallback onError);
KOVRA_API char *kvrhelp_getattribute(const char *path, const char *name, char *buffer, int length,
                                     KbtreeErrorCallback onError);

// ---------------------------------------------------------------------------
// Sessions
// ---------------------------------------------------------------------------

constexpr int kHelpSessionMaxFiles = 500;

struct HelpSessionFile {
  kbtree *tree;
  int32_t descriptor;
  int32_t writable;  // 1 when the read-only bit was clear at the start
  int32_t version;
  int32_t pad;
};

struct HelpSession {
  MemoryArea *area;  // "Kovra-help": the session and its handles
  KbtreeErrorCallback onError;
  int32_t fileCount;
  int32_t pad;
  HelpSessionFile files[kHelpSessionMaxFiles];
};

KOVRA_API HelpSession *kvrhelp_start(const char **paths, KbtreeErrorCallback onError);
KOVRA_API void kvrhelp_end(HelpSession *session);
// Before and after every look-up: the headers of the files whose writable is 0
// are read again; the release point.
void RefreshHelpFileHeaders(HelpSession *session);
void ReleaseHelpFileLocks(HelpSession *session);

// The framing of a read over a session: body runs under the help trap between
// the header refresh and the release point (the release also on every way
// out); a failure goes to the session's onError as "during <label><name> -
// <message>" and the call answers empty. A null session answers empty.
template <class R, class Body>
R RunHelpSessionRead(HelpSession *session, const char *label, const char *name, R empty, Body &&body);

// The matches of topic ids in one file, in the order of the ids, each with its
// score; ids without a name record are passed over. The nodes are linked in
// order; *tail (when given) receives the last one.
struct TopicIdScore {
  uint16_t id;
  int32_t score;
};
TopicMatch *ResolveTopicIds(kbtree *tree, MemoryArea *area, const TopicIdScore *ids, int64_t count,
                            TopicMatch **tail = nullptr);
// Visitor of a name record (tree 2): a TopicMatch in the area holding the
// record's bytes and a zero byte, its description the text after the first
// zero byte (null without one), score 0. Answers 1.
struct TopicNameReader {
  MemoryArea *area;
  TopicMatch *match;
};
int ReadTopicNameRecord(void *user, int keyLength, const char *key, int dataLength, const char *data);

// ---------------------------------------------------------------------------
// Look-up and browsing
// ---------------------------------------------------------------------------

// The page callback of kvrhelp_content: user data, name length with its zero
// byte, the name, page length, page bytes, the topic's active flags.
typedef void (*HelpPageCallback)(void *user, int nameLength, const char *name, int pageLength, const char *page,
                                 int flags);
typedef int64_t (*HelpCharCallback)(void *user, int character);

KOVRA_API TopicMatch *kvrhelp_topic(HelpSession *session, MemoryArea *area, const char *name);
KOVRA_API TopicMatch *kvrhelp_topiconly(HelpSession *session, MemoryArea *area, const char *name);
KOVRA_API void kvrhelp_content(HelpSession *session, const char *name, HelpPageCallback callback, void *user);
KOVRA_API char *kvrhelp_copyright(HelpSession *session, const char *topic, char *buffer, int length);
KOVRA_API TopicMatch *kvrhelp_next(HelpSession *session, MemoryArea *area, const char *name);
KOVRA_API TopicMatch *kvrhelp_previous(HelpSession *session, MemoryArea *area, const char *name);
KOVRA_API TopicMatch *kvrhelp_parent(HelpSession *session, MemoryArea *area, const char *name);
KOVRA_API BrowserEntry *kvrhelp_browser(HelpSession *session, int browserTree, MemoryArea *area,
                                        const char *folder);
KOVRA_API char *kvrhelp_browserlocation(HelpSession *session, int browserTree, const char *topic, char *buffer,
                                        int length);
KOVRA_API int kvrhelp_wizard(HelpSession *session, const char *topic, HelpCharCallback callback, void *user);

// Topic lists. flags bit 0: backward from the prefix; bit 1: only entries
// that begin with the prefix.
KOVRA_API TopicMatch *kvrhelp_topiclist(HelpSession *session, MemoryArea *area, const char *prefix, int flags,
                                        int maximum);
KOVRA_API TopicMatch *kvrhelp_topiclistxml(HelpSession *session, MemoryArea *area, const char *prefix, int flags,
                                           int maximum);
KOVRA_API TopicMatch *kvrhelp_topiconlylist(HelpSession *session, MemoryArea *area, const char *prefix, int flags,
                                            int maximum);

// The topic-list collector, shared by the lists and by next and previous.
struct TopicListCollector {
  int tree;  // 6 or 1
  const char *prefix;
  int prefixLength;
  MemoryArea *area;
  int remaining;
  bool skipEqual;
  bool prefixFilter;
  TopicMatch *head;
  TopicMatch *tail;
};
int CollectTopicListEntry(void *user, int keyLength, const char *key, int dataLength, const char *data);
int CollectTopicListEntryXml(void *user, int keyLength, const char *key, int dataLength, const char *data);

// ---------------------------------------------------------------------------
// Words
// ---------------------------------------------------------------------------

// One word of a scanned text, in the caller's area; the word follows the
// record. The list is in order of first occurrence.
struct ScannedWord {
  int32_t count;
  int32_t pad;
  ScannedWord *next;
};
inline char *ScannedWordText(ScannedWord *node) { return reinterpret_cast<char *>(node + 1); }
inline const char *ScannedWordText(const ScannedWord *node) { return reinterpret_cast<const char *>(node + 1); }

struct WordScanner;  // opaque
// Each call holds the help entry lock; from inside a help callback it is
// refused: no scanner (null), no words.
KOVRA_API WordScanner *wordscanner_start(MemoryArea *area, int raw);
KOVRA_API void wordscanner_string(WordScanner *scanner, const char *text);
KOVRA_API ScannedWord *wordscanner_end(WordScanner *scanner);
// The words of a stored page (worksheet or plain text).
KOVRA_API ScannedWord *worksheetToWordlist(MemoryArea *area, const char *page);
KOVRA_API TopicMatch *kvrhelp_words(HelpSession *session, MemoryArea *area, ScannedWord *words);

// ---------------------------------------------------------------------------
// Running a kvrhelp_ call under the trap
// ---------------------------------------------------------------------------

// Runs body (which answers R, closing what it opened on its normal way out)
// under the help trap. On a raise, failed (which must not raise; a close
// there ignores its errors) puts back what body left open, the text
// "during <label><name> - <message>" goes to report, and report's answer is
// the call's answer. Kernel errors, interrupts and other exceptions pass on
// after failed. A call from inside a help callback is refused the same way,
// with kMsgHelpReentered. report runs after the entry lock is given up, so it
// may raise a kernel error.
template <class R, class Body, class Failed, class Report>
R RunHelpCall(const char *label, const char *name, Body &&body, Failed &&failed, Report &&report) {
  std::string text;
  {
    HelpEntryLock lock;
    if (!lock.held()) {
      text = FormatHelpFailure(label, name != nullptr ? name : "", kMsgHelpReentered);
    } else {
      try {
        return body();
      } catch (const HelpDatabaseTrap &trap) {
        text = FormatHelpFailure(label, name != nullptr ? name : "", trap.message);
      } catch (const std::bad_alloc &) {
        text = FormatHelpFailure(label, name != nullptr ? name : "", "out of memory");
      } catch (...) {
        failed();
        throw;
      }
      failed();
    }
  }
  return report(text.c_str());
}

template <class R, class Body>
R RunHelpSessionRead(HelpSession *session, const char *label, const char *name, R empty, Body &&body) {
  if (session == nullptr) return empty;
  return RunHelpCall<R>(
      label, name,
      [&]() -> R {
        RefreshHelpFileHeaders(session);
        R result = body();
        ReleaseHelpFileLocks(session);
        return result;
      },
      [&] { ReleaseHelpFileLocks(session); },
      [&](const char *text) -> R {
        (session->onError != nullptr ? session->onError : ReportHelpFatalError)(text);
        return empty;
      });
}
