// The help entry points above the databases: the help stream handler and
// question-mark requests under the help trap, showing a topic (its page as
// text or HTML, a list of matches or of suggestions), the browser, wizard and
// search walks of the host's help entries, and the process-wide path list and
// shared session they all use.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "eval/execution.h"
#include "help/help.h"
#include "io/io.h"

namespace {

constexpr char kMsgUnexpectedOperation[] = "unexpected help stream operation";
constexpr char kMsgPathMemory[] = "out of memory for help path";
constexpr char kMsgPathEntryMemory[] = "out of memory for help path entry";
constexpr char kMsgInsertMemory[] = "out of memory during help insert";
constexpr char kMsgDeleteMemory[] = "out of memory during help delete";
constexpr char kMsgNoHelpArea[] = "could not create memory area for help";
constexpr char kMsgNoSession[] = "could not create help session";
constexpr char kMsgTopicNotFound[] = "help for `%.50s` not found";
constexpr char kMsgOutOfMemory[] = "out of memory";
constexpr char kMsgWorksheetOnly[] = "This topic can only be viewed under the worksheet interface.\n";
constexpr char kMsgMultipleMatches[] = "Multiple matches found:\n";
constexpr char kMsgSuggestions[] = "No exact matches found, please try one of the following:\n";
constexpr char kDefaultErrorFormat[] = "Error, %s\n";
// A message raised as it stands: a per-cent sign in a topic or a path is
// text, never a placeholder.
constexpr char kTextAsArgument[] = "%1";

constexpr char kTopicHelp[] = "help";
constexpr char kTopicWorksheet[] = "worksheet";
constexpr char kSectionDescription[] = "description";
constexpr char kSectionInfo[] = "info";
constexpr char kStandardDatabase[] = "standard.hdb";
constexpr char kClassicDirectory[] = "classic";
constexpr char kDatabaseExtension[] = ".hdb";
constexpr char kHelpFileExtension[] = "help";
constexpr char kDirectoryHelpFile[] = "/kovra.help";
constexpr char kExcludedDictionary[] = "SDictionary.hdb";
constexpr char kExcludedJapanese[] = "_ja.hdb";

// The display's flag of HTML output, and the stored topic's worksheet-only bit.
constexpr int kHtmlFlag = 2;
constexpr int kWorksheetOnlyBit = 1;
constexpr int kAttribPlain = 0, kAttribTopicName = 4;
constexpr int kEscapeCharacter = 27;
// A look-up that finds nothing lists at most this many neighbours, and a
// search of the topic list at most this many topics.
constexpr int kSuggestionLimit = 100;
constexpr int kSearchLimit = 99999;
// Suggestions by the first characters of the topic when its whole name has none.
constexpr size_t kSuggestionPrefix = 3;
// The help area is made afresh (and the session with it) once it has handed
// out this many words: results of earlier look-ups are never given back.
constexpr int64_t kHelpAreaWordLimit = 65536;
constexpr uint32_t kHelpAreaFlags = kAreaExtraWord;

// ---- Process-wide state (one help call at a time, under the entry lock) ----

std::vector<std::string> HelpPaths;
std::vector<const char *> HelpPathPointers{nullptr};
HelpSession *SharedSession = nullptr;
MemoryArea *HelpArea = nullptr;
// The text ttyCurrentHelpTopic points at: a copy, so that it never outlives
// what it names.
std::string CurrentTopicText = kTopicHelp;
// Where ReadPageChar reads: a copy of the page being written.
std::string PageText;
size_t PagePosition = 0;
// Set while an entry that started with no interrupt pending runs.
bool PollInterrupts = false;

void SetCurrentTopic(const char *topic) {
  CurrentTopicText = topic != nullptr ? topic : kTopicHelp;
  ttyCurrentHelpTopic = CurrentTopicText.c_str();
}

[[noreturn]] void RaiseHelpText(const char *text) {
  if (strchr(text, '%') != nullptr) KernelException(kTextAsArgument, strinstall(text));
  userror(text);
}

[[noreturn]] void RaiseTopicNotFound(const std::string &topic) {
  char text[sizeof kMsgTopicNotFound + 64];
  snprintf(text, sizeof text, kMsgTopicNotFound, topic.c_str());
  RaiseHelpText(text);
}

// The error callbacks handed to the database layer: its messages become
// kernel errors, which the help trap turns into the entry's report.
void RaiseSessionError(const char *message) { RaiseHelpText(message); }
int RaiseWriterError(const char *message) { RaiseHelpText(message); }

// ---- Host callbacks: each runs marked as inside a help callback ----

int64_t DefaultWriteCharTo(void *, int c) {
  putchar(c);
  return 0;
}
int64_t NoAttribute(void *, int) { return 0; }
void DefaultErrorTo(void *, const char *message) { fprintf(stderr, kDefaultErrorFormat, message); }

int64_t CallWriteChar(const HelpDisplayContext *context, int c) {
  if (PollInterrupts && (KernelEventWord.load(std::memory_order_relaxed) & kEventInterrupt) != 0)
    ServicePendingEvents(kEventInterrupt, CurrentThreadState());
  HelpCallbackScope inCallback;
  return context->writeChar(context->data, c);
}

int64_t CallWriteAttrib(const HelpDisplayContext *context, int code) {
  HelpCallbackScope inCallback;
  return context->writeAttrib(context->data, code);
}

void WriteText(const HelpDisplayContext *context, const char *text) {
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != '\0'; p++)
    CallWriteChar(context, *p);
}

// A topic name in an HTML listing comes from a help file: it is written as
// text, never as markup.
void WriteListedName(const HelpDisplayContext *context, const char *name) {
  if ((context->flags & kHtmlFlag) == 0) {
    WriteText(context, name);
    return;
  }
  for (const char *p = name; *p != '\0'; p++) {
    switch (*p) {
      case '<': WriteText(context, "&lt;"); break;
      case '>': WriteText(context, "&gt;"); break;
      case '&': WriteText(context, "&amp;"); break;
      case '"': WriteText(context, "&quot;"); break;
      default: CallWriteChar(context, static_cast<unsigned char>(*p));
    }
  }
}

// The renderers' callbacks: the context is their data.
int64_t RenderWriteChar(void *data, int c) { return CallWriteChar(static_cast<HelpDisplayContext *>(data), c); }
int64_t RenderWriteAttrib(void *data, int code) {
  return CallWriteAttrib(static_cast<HelpDisplayContext *>(data), code);
}

HelpDisplayContext MakeContext(HelpHostWriteChar writeChar, HelpHostWriteAttrib writeAttrib, const char *linkPrefix,
                               const char *linkSuffix, int64_t width, const char *section, int flags, void *data) {
  HelpDisplayContext context{};
  context.data = data;
  context.writeChar = writeChar != nullptr ? writeChar : DefaultWriteCharTo;
  context.writeAttrib = writeAttrib != nullptr ? writeAttrib : NoAttribute;
  context.linkPrefix = linkPrefix;
  context.linkSuffix = linkSuffix;
  context.width = width;
  context.section = section;
  context.flags = flags;
  return context;
}

// ---- The shared session ----

MemoryArea *SharedHelpArea() {
  if (HelpArea != nullptr && HelpArea->total > kHelpAreaWordLimit) {
    EndSharedHelpSession();
    area_dispose(HelpArea);
    HelpArea = nullptr;
  }
  if (HelpArea == nullptr) {
    HelpArea = area_create(kHelpAreaFlags, "help");
    if (HelpArea == nullptr) RaiseHelpText(kMsgNoHelpArea);
  }
  return HelpArea;
}

HelpSession *GetSharedSession() {
  SharedHelpArea();
  if (SharedSession == nullptr) {
    SharedSession = kvrhelp_start(HelpPathPointers.data(), RaiseSessionError);
    if (SharedSession == nullptr) RaiseHelpText(kMsgNoSession);
  }
  return SharedSession;
}

// ---- The path list ----

// The null-terminated list of the names, rebuilt whenever a name is added or
// removed (a string's text may move when the names grow). When that cannot
// be done the list is empty, never half built: its storage always has room
// for the null entry.
void CloseHelpPathList() {
  HelpPathPointers.clear();
  try {
    for (const std::string &path : HelpPaths) HelpPathPointers.push_back(path.c_str());
    HelpPathPointers.push_back(nullptr);
  } catch (const std::bad_alloc &) {
    HelpPathPointers.clear();
    HelpPathPointers.push_back(nullptr);
    throw;
  }
}

void AddHelpPath(const std::string &path) {
  try {
    HelpPaths.push_back(path);
  } catch (const std::bad_alloc &) {
    RaiseHelpText(kMsgPathEntryMemory);
  }
}

bool EndsWith(const std::string &text, const char *tail) {
  size_t n = strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// The help databases beside a "standard.hdb": every ".hdb" of the sibling
// directory "classic", in byte order of their names, so that the search
// order does not depend on the file system.
void AddClassicDatabases(const std::string &standardPath) {
  std::string directory = standardPath.substr(0, standardPath.size() - strlen(kStandardDatabase)) + kClassicDirectory;
  int64_t count = 0;
  char **names = ListDirectory(directory.c_str(), &count);
  if (names == nullptr) return;
  std::vector<std::string> found;
  try {
    for (int64_t i = 0; i < count; i++) {
      std::string name = names[i];
      if (name.size() >= 5 && EndsWith(name, kDatabaseExtension)) found.push_back(directory + "/" + name);
    }
  } catch (const std::bad_alloc &) {
    FreeDirectoryListing(names, count);
    RaiseHelpText(kMsgPathEntryMemory);
  }
  FreeDirectoryListing(names, count);
  std::sort(found.begin(), found.end());
  for (const std::string &path : found) AddHelpPath(path);
}

// The stream form of setpath: exclusions and the "classic" expansion.
void SetHelpPathsFromStream(const char *const *paths) {
  HelpPaths.clear();
  try {
    for (const char *const *p = paths; p != nullptr && *p != nullptr; p++) {
      std::string path = *p;
      if (IsExcludedHelpFile(path.c_str())) continue;
      if (path.size() >= strlen(kStandardDatabase) && EndsWith(path, kStandardDatabase))
        AddClassicDatabases(path);
      else
        AddHelpPath(path);
    }
  } catch (...) {
    // The entries made so far stay, and the list handed to sessions names
    // exactly them.
    CloseHelpPathList();
    throw;
  }
  try {
    CloseHelpPathList();
  } catch (const std::bad_alloc &) {
    RaiseHelpText(kMsgPathMemory);
  }
  EndSharedHelpSession();
}

// The database an insert or delete names: the helpfile itself when its
// extension is "help", else the help file of the directory it names.
std::string HelpDatabaseFile(const char *helpfile, const char *memoryMessage) {
  try {
    std::string file = helpfile;
    size_t dot = file.find_last_of('.');
    if (dot != std::string::npos && file.compare(dot + 1, std::string::npos, kHelpFileExtension) == 0) return file;
    return file + kDirectoryHelpFile;
  } catch (const std::bad_alloc &) {
    RaiseHelpText(memoryMessage);
  }
}

bool CanReadFile(const std::string &path) {
  int descriptor;
  do descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return false;
  close(descriptor);
  return true;
}

// The aliases of a request as the writer takes them, in the same order.
TopicMatch *AliasMatches(MemoryArea *area, const HelpAliasNode *aliases) {
  TopicMatch *head = nullptr, **tail = &head;
  for (const HelpAliasNode *a = aliases; a != nullptr; a = a->next) {
    const char *text = HelpAliasText(a);
    *tail = NewTopicMatch(area, text, int64_t(strlen(text)), nullptr, a->tag);
    tail = &(*tail)->next;
  }
  return head;
}

void InsertFromStream(const HelpRequest &request, MemoryArea *streamArea) {
  std::string file = HelpDatabaseFile(request.helpfile, kMsgInsertMemory);
  if (!CanReadFile(file)) kvrhelp_create(file.c_str(), 1, nullptr, RaiseWriterError);
  EndSharedHelpSession();
  if (request.browser != nullptr) {
    kvrhelp_addtobrowser(file.c_str(), BrowserTree, request.browser, request.topic, request.description,
                         RaiseWriterError, request.sortorder);
    return;
  }
  ScannedWord *words = worksheetToWordlist(streamArea, request.page_text);
  TopicMatch *aliases = AliasMatches(streamArea, request.aliases);
  kvrhelp_insert(file.c_str(), request.topic, int(request.page_length), request.page_text, request.parent, aliases,
                 nullptr, words, request.description, request.active, RaiseWriterError);
}

void DeleteFromStream(const HelpRequest &request) {
  std::string file = HelpDatabaseFile(request.helpfile, kMsgDeleteMemory);
  EndSharedHelpSession();
  if (request.browser != nullptr)
    kvrhelp_deletefrombrowser(file.c_str(), BrowserTree, request.browser, RaiseWriterError);
  else
    kvrhelp_delete(file.c_str(), request.topic, RaiseWriterError);
}

void RunHelpStreamOperation(DAG arguments, MemoryArea *streamArea, HelpRequest *request, HelpHostWriteChar writeChar,
                            HelpHostWriteAttrib writeAttrib, int64_t width, void *data) {
  if (const char *message = parseHelpStream(arguments, streamArea, request)) RaiseHelpText(message);
  const char *operation = request->operation;
  if (strcmp(operation, "setpath") == 0) {
    SetHelpPathsFromStream(request->paths);
  } else if (strcmp(operation, "display") == 0) {
    DisplayHelpTopic(request->topic, request->section, request->page_text, writeChar, writeAttrib,
                     request->link_prefix, nullptr, width, request->active, request->html, data);
  } else if (strcmp(operation, "insert") == 0) {
    InsertFromStream(*request, streamArea);
  } else if (strcmp(operation, "delete") == 0) {
    DeleteFromStream(*request);
  } else if (strcmp(operation, "refresh") == 0) {
    EndSharedHelpSession();
  } else {
    RaiseHelpText(kMsgUnexpectedOperation);
  }
}

// Writes what a plain (not worksheet) page holds: line feeds and printable
// characters; an escape character opens a field written whole, whose end
// opens a field that is skipped.
void WritePlainPage(const HelpDisplayContext *context, const char *page) {
  enum { kText, kShown, kSkipped } field = kText;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(page); *p != '\0'; p++) {
    int c = *p;
    if (c == kEscapeCharacter) {
      field = field == kText ? kShown : field == kShown ? kSkipped : kText;
      continue;
    }
    if (field == kShown || (field == kText && (c == '\n' || (c >= 32 && c <= 126)))) CallWriteChar(context, c);
  }
}

void WritePage(HelpDisplayContext *context, const char *name, const char *page) {
  if (page[0] != '{') {
    WritePlainPage(context, page);
    return;
  }
  PageText = page;
  PagePosition = 0;
  if (context->flags & kHtmlFlag)
    RenderHelpPageHTML(name, context->section, ReadPageChar, RenderWriteChar, context->linkPrefix,
                       context->linkSuffix, context->width, context);
  else
    RenderHelpPageText(context->section, ReadPageChar, RenderWriteChar, RenderWriteAttrib, context->width, context);
}

bool IsWorksheetOnly(int flags, const char *name) {
  return (flags & kWorksheetOnlyBit) != 0 || strcmp(name, kTopicWorksheet) == 0;
}

// Several matches with more than one name: each name once, in list order.
void ShowMultipleMatches(const HelpDisplayContext *context, const TopicMatch *matches) {
  bool html = (context->flags & kHtmlFlag) != 0;
  if (html) WriteText(context, "<H2>");
  WriteText(context, kMsgMultipleMatches);
  if (html) WriteText(context, "</H2><UL>");
  for (const TopicMatch *m = matches; m != nullptr; m = m->next) {
    bool earlier = false;
    for (const TopicMatch *e = matches; e != m && !earlier; e = e->next)
      earlier = strcmp(TopicMatchName(e), TopicMatchName(m)) == 0;
    if (earlier) continue;
    WriteText(context, html ? "<LI>" : "   ");
    CallWriteAttrib(context, kAttribTopicName);
    WriteListedName(context, TopicMatchName(m));
    CallWriteAttrib(context, kAttribPlain);
    WriteText(context, "\n");
  }
  if (html) WriteText(context, "</UL>");
}

void ShowPageOfTopic(void *user, int nameLength, const char *name, int pageLength, const char *page, int flags) {
  ShowHelpContent(static_cast<HelpDisplayContext *>(user), nameLength, name, pageLength, page, flags);
}

// The whole of a help call under the help trap: a kernel error, a help
// database error or a failed allocation gives its message (false answered).
// Interrupts and time limits pass on when passStopping is set, with the
// error names they set, as does a jump that is no error; otherwise they are
// reported too, and the session's error names are as they were before the
// call.
template <class F>
bool RunUnderHelpTrap(F &&body, std::string *message, bool passStopping) {
  _ThreadLocalData *state = CurrentThreadState();
  ErrorNameValues saved = SaveErrorNames(state);
  bool trapped = false;
  int jump = RunTrapped([&] {
    try {
      body();
    } catch (const HelpDatabaseTrap &trap) {
      *message = trap.message != nullptr ? trap.message : "";
      trapped = true;
    } catch (const std::bad_alloc &) {
      *message = kMsgOutOfMemory;
      trapped = true;
    }
  });
  if (jump != 0) {
    if (passStopping && (jump != kJumpError || IsStoppingError(state))) {
      // The stop is the statement's error now: its names stay set.
      if (jump == kJumpError) RethrowLastError();
      RestoreErrorNames(saved, state);
      KernelLongJump(jump);
    }
    const char *text = jump == kJumpError ? LastErrorMessage(state) : "";
    *message = text != nullptr ? text : "";
    trapped = true;
  }
  RestoreErrorNames(saved, state);
  return !trapped;
}

void ReportHelpError(HelpHostError error, void *data, const std::string &message) {
  HelpCallbackScope inCallback;
  error(data, message.c_str());
}

// The "help stream" area and the request's page text go on every way out.
struct StreamResources {
  MemoryArea *area = nullptr;
  HelpRequest request{};
  ~StreamResources() {
    free(request.page_text);
    if (area != nullptr) area_dispose(area);
  }
};

}  // namespace

const char *ttyCurrentHelpTopic = kTopicHelp;

HelpInterruptPolling::HelpInterruptPolling() : saved_(PollInterrupts) {
  PollInterrupts = (KernelEventWord.load() & kEventInterrupt) == 0;
}
HelpInterruptPolling::~HelpInterruptPolling() { PollInterrupts = saved_; }

int ReadPageChar(void *) {
  if (PagePosition >= PageText.size() || PageText[PagePosition] == '\0') return -1;
  return static_cast<unsigned char>(PageText[PagePosition++]);
}

bool IsExcludedHelpFile(const char *path) {
  if (path == nullptr) return false;
  const char *slash = strrchr(path, '/');
  const char *name = slash != nullptr ? slash + 1 : path;
  if (strcmp(name, kExcludedDictionary) == 0) return true;
  size_t n = strlen(path), tail = strlen(kExcludedJapanese);
  return n > tail && strcmp(path + n - tail, kExcludedJapanese) == 0;
}

const char *const *HelpPathListEntries(void) { return HelpPathPointers.data(); }

void SetHelpPathList(DAG names) {
  std::vector<std::string> paths;
  try {
    Word n = names == nullptr ? 0 : IsType(names, EXPSEQ) ? DagLength(names) - 1 : 1;
    for (Word i = 1; i <= n; i++) {
      DAG name = IsType(names, EXPSEQ) ? DagOp(names, i) : names;
      if (IsType(name, NAME)) paths.push_back(DagText(name));
    }
  } catch (const std::bad_alloc &) {
    RaiseHelpText(kMsgPathEntryMemory);
  }
  // Room for the pointers first: once the new names are in, closing the
  // list allocates nothing and cannot fail.
  try {
    HelpPathPointers.reserve(paths.size() + 1);
  } catch (const std::bad_alloc &) {
    RaiseHelpText(kMsgPathMemory);
  }
  HelpPaths.swap(paths);
  CloseHelpPathList();
  EndSharedHelpSession();
}

void EndSharedHelpSession(void) {
  if (SharedSession == nullptr) return;
  HelpSession *session = SharedSession;
  SharedSession = nullptr;
  kvrhelp_end(session);
}

void CloseHelpSession(void) {
  HelpEntryLock lock;
  if (!lock.held()) return;
  std::string message;
  // A trapped error's message is only dropped: a restart, or the end of the
  // kernel, goes on regardless. The end may come from a thread of the host's
  // that the kernel does not know.
  if (CurrentThreadState() != nullptr) {
    RunUnderHelpTrap([] { EndSharedHelpSession(); }, &message, false);
  } else {
    try {
      EndSharedHelpSession();
    } catch (...) {
      SharedSession = nullptr;
    }
  }
  if (HelpArea != nullptr) {
    area_dispose(HelpArea);
    HelpArea = nullptr;
  }
}

void EndHelpSystem(void) {
  CloseHelpSession();
  HelpEntryLock lock;
  if (!lock.held()) return;
  std::vector<std::string>().swap(HelpPaths);
  HelpPathPointers.assign(1, nullptr);
}

void ShowHelpContent(HelpDisplayContext *context, int nameLength, const char *name, int pageLength, const char *page,
                     int topicFlags) {
  (void)nameLength;
  if (IsWorksheetOnly(topicFlags, name) && (context->flags & kHtmlFlag) == 0) {
    WriteText(context, kMsgWorksheetOnly);
    return;
  }
  // The page bytes live only during the call, and need not end in a zero byte.
  std::string copy(page, page + std::max(pageLength, 0));
  WritePage(context, name, copy.c_str());
}

void ShowTopicSuggestions(const TopicMatch *list, const char *topic, HelpHostWriteChar writeChar,
                          HelpHostWriteAttrib writeAttrib, int flags, void *data) {
  HelpDisplayContext context = MakeContext(writeChar, writeAttrib, nullptr, nullptr, 0, nullptr, flags, data);
  bool html = (flags & kHtmlFlag) != 0;
  bool written = false;
  for (const TopicMatch *m = list; m != nullptr; m = m->next) {
    const char *name = TopicMatchName(m);
    if (strchr(name, ',') != nullptr) continue;
    if (!written) {
      if (html) WriteText(&context, "<H2>");
      WriteText(&context, kMsgSuggestions);
      if (html) WriteText(&context, "</H2><UL>");
    }
    WriteText(&context, html ? "<LI>" : "   ");
    written = true;
    CallWriteAttrib(&context, kAttribTopicName);
    WriteListedName(&context, name);
    CallWriteAttrib(&context, kAttribPlain);
    WriteText(&context, "\n");
  }
  if (!written) RaiseTopicNotFound(topic != nullptr ? topic : "");
  if (html) WriteText(&context, "</UL>");
}

void DisplayHelpTopic(const char *topic, const char *section, const char *pageText, HelpHostWriteChar writeChar,
                      HelpHostWriteAttrib writeAttrib, const char *linkPrefix, const char *linkSuffix, int64_t width,
                      int a, int flags, void *data) {
  if (section != nullptr && section[0] == '\0') section = nullptr;
  if (section != nullptr && strcmp(section, kSectionDescription) == 0) section = kSectionInfo;
  HelpDisplayContext context = MakeContext(writeChar, writeAttrib, linkPrefix, linkSuffix, width, section, flags, data);
  if (pageText != nullptr) {
    if (topic == nullptr) topic = kTopicHelp;
    SetCurrentTopic(topic);
    if (IsWorksheetOnly(a, topic) && (flags & kHtmlFlag) == 0) {
      WriteText(&context, kMsgWorksheetOnly);
      return;
    }
    std::string name = topic;
    WritePage(&context, name.c_str(), pageText);
    return;
  }
  HelpSession *session = GetSharedSession();
  SetCurrentTopic(kTopicHelp);
  std::string copy = topic != nullptr ? topic : "";
  topic_normal(copy.data());
  copy.resize(strlen(copy.c_str()));
  TopicMatch *matches = kvrhelp_topic(session, HelpArea, copy.c_str());
  if (matches == nullptr) {
    TopicMatch *list = kvrhelp_topiclist(session, HelpArea, copy.c_str(), 2, kSuggestionLimit);
    if (list == nullptr)
      list = kvrhelp_topiclist(session, HelpArea, copy.substr(0, kSuggestionPrefix).c_str(), 2, kSuggestionLimit);
    if (list == nullptr) RaiseTopicNotFound(copy);
    ShowTopicSuggestions(list, copy.c_str(), writeChar, writeAttrib, flags, data);
    return;
  }
  for (const TopicMatch *m = matches->next; m != nullptr; m = m->next) {
    if (strcmp(TopicMatchName(m), TopicMatchName(matches)) != 0) {
      ShowMultipleMatches(&context, matches);
      return;
    }
  }
  SetCurrentTopic(TopicMatchName(matches));
  kvrhelp_content(session, TopicMatchName(matches), ShowPageOfTopic, &context);
}

int64_t EnumerateHelpBrowser(const char *prefix, int tree, HelpOutLine outLine, void *data) {
  HelpSession *session = GetSharedSession();
  BrowserEntry *list = kvrhelp_browser(session, tree, HelpArea, prefix != nullptr ? prefix : "");
  int64_t passed = 0;
  for (BrowserEntry *e = list; e != nullptr; e = e->next, passed++) {
    if (outLine == nullptr || (e->kind != 1 && e->kind != 2)) continue;
    int64_t stop;
    {
      HelpCallbackScope inCallback;
      stop = outLine(data, BrowserEntryName(e), e->description, e->kind == 2 ? e->topic : nullptr);
    }
    if (stop != 0) break;
  }
  return passed;
}

namespace {

// The wizard record of a topic arrives a byte at a time; the host receives
// it a line at a time (name: the line; topic: the topic asked for).
struct WizardLines {
  HelpOutLine outLine;
  void *data;
  const char *topic;
  std::string line;
  bool stopped;
};

void DeliverWizardLine(WizardLines *w) {
  if (w->stopped || w->outLine == nullptr) return;
  HelpCallbackScope inCallback;
  if (w->outLine(w->data, w->line.c_str(), nullptr, w->topic) != 0) w->stopped = true;
}

int64_t CollectWizardByte(void *user, int c) {
  auto *w = static_cast<WizardLines *>(user);
  if (c == '\n') {
    DeliverWizardLine(w);
    w->line.clear();
  } else {
    w->line.push_back(char(c));
  }
  return 0;
}

}  // namespace

int HelpWizardLines(const char *topic, HelpOutLine outLine, void *data) {
  HelpSession *session = GetSharedSession();
  WizardLines lines{outLine, data, topic, std::string(), false};
  int result = kvrhelp_wizard(session, topic != nullptr ? topic : "", CollectWizardByte, &lines);
  if (!lines.line.empty()) DeliverWizardLine(&lines);
  return result;
}

int64_t SearchHelpTopics(const char *words, HelpOutTopic outTopic, const void *fullText, void *data) {
  HelpSession *session = GetSharedSession();
  if (words == nullptr) words = "";
  TopicMatch *matches;
  if (fullText != nullptr) {
    WordScanner *scanner = wordscanner_start(HelpArea, 0);
    wordscanner_string(scanner, words);
    matches = kvrhelp_words(session, HelpArea, wordscanner_end(scanner));
  } else {
    matches = kvrhelp_topiclist(session, HelpArea, words, 2, kSearchLimit);
  }
  int64_t delivered = 0;
  for (TopicMatch *m = matches; m != nullptr; m = m->next) {
    if (outTopic != nullptr) {
      HelpCallbackScope inCallback;
      if (outTopic(data, m->description, TopicMatchName(m)) != 0) break;
    }
    delivered++;
  }
  return delivered;
}

// One help request from the host: the entry lock, the interrupt polling of a
// display and the trap around the body; a failure goes to the error callback
// once the lock is released.
template <typename F>
static void RunHostHelpRequest(HelpHostError error, void *data, bool passStopping, F &&body) {
  if (error == nullptr) error = DefaultErrorTo;
  std::string message;
  bool ok;
  {
    HelpEntryLock lock;
    if (!lock.held()) {
      message = kMsgHelpReentered;
      ok = false;
    } else {
      HelpInterruptPolling polling;
      ok = RunUnderHelpTrap(body, &message, passStopping);
    }
  }
  if (!ok) ReportHelpError(error, data, message);
}

void RunHelpStream(DAG arguments, HelpHostWriteChar writeChar, HelpHostWriteAttrib writeAttrib, HelpHostError error,
                   int64_t width, void *data, bool passStopping) {
  if (writeChar == nullptr) writeChar = DefaultWriteCharTo;
  if (writeAttrib == nullptr) writeAttrib = NoAttribute;
  RunHostHelpRequest(error, data, passStopping, [&] {
    StreamResources resources;
    resources.area = area_create(0, "help stream");
    if (resources.area == nullptr) RaiseHelpText(kMsgOutOfMemory);
    RunHelpStreamOperation(arguments, resources.area, &resources.request, writeChar, writeAttrib, width, data);
  });
}

void ProcessTTYHelp(DAG arguments, HelpHostWriteChar writeChar, HelpHostWriteAttrib writeAttrib, HelpHostError error,
                    int64_t width, void *data) {
  RunHelpStream(arguments, writeChar, writeAttrib, error, width, data, false);
}

void ProcessQMarkHelp(const char *request, HelpHostWriteChar writeChar, HelpHostWriteAttrib writeAttrib,
                      HelpHostError error, int64_t width, void *data) {
  if (writeChar == nullptr) writeChar = DefaultWriteCharTo;
  if (writeAttrib == nullptr) writeAttrib = NoAttribute;
  RunHostHelpRequest(error, data, false, [&] {
    const char *topic = nullptr, *section = nullptr;
    TranslateQMarkHelp(request, &topic, &section);
    // The translator's topic lives until its next call: a copy is shown.
    std::string shown = topic != nullptr ? topic : "";
    DisplayHelpTopic(shown.c_str(), section, nullptr, writeChar, writeAttrib, nullptr, nullptr, width, 0, 0, data);
  });
}
