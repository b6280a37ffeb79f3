// Help requests: a typed question-mark request turned into a topic and a
// section, the topic normaliser that requests and look-ups share, the checks
// of an INTERFACE_HELP call that fill a HelpRequest, and the one-paragraph
// page made from the plain text such a call may carry.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "eval/errors.h"
#include "help/help_requests.h"
#include "io/io.h"
#include "numbers/numbers.h"

// Shared with the link's help display, which checks the same options.
const char kMsgTextFunction[] = "TEXT function expected for text";
const char kMsgTextArguments[] = "TEXT function expects at least one argument";
const char kMsgDisplayNeeds[] = "topic or text required for display";

namespace {

// The messages of a help call that is not sound; each stops the parse.
constexpr char kMsgHelpStreamArguments[] = "wrong number or type of arguments to help stream";
constexpr char kMsgSetpathNames[] = "names expected for setpath";
constexpr char kMsgOptionForm[] = "parameter of form <lhs> = <rhs> expected";
constexpr char kMsgTopicName[] = "name expected for topic";
constexpr char kMsgBrowserName[] = "name expected for browser";
constexpr char kMsgSectionName[] = "name expected for section";
constexpr char kMsgHelpfileName[] = "name expected for helpfile";
constexpr char kMsgDescriptionName[] = "name expected for description";
constexpr char kMsgParentName[] = "parent expected for description";
constexpr char kMsgActiveTruth[] = "true or false expected for active";
constexpr char kMsgHtmlTruth[] = "true or false expected for html";
constexpr char kMsgWorksheetString[] = "string expected for worksheet argument";
constexpr char kMsgAliasesList[] = "list of strings expected for aliases";
constexpr char kMsgLinkPrefixName[] = "name or string expected for link_prefix";
constexpr char kMsgSortorder[] = "posint expected for sortorder";
constexpr char kMsgInvalidOption[] = "invalid named parameter";
constexpr char kMsgTextConversion[] = "could not convert text to worksheet";
constexpr char kMsgCannotModify[] = "permission denied: cannot modify help database";
constexpr char kMsgInsertHelpfile[] = "helpfile must be specified";
constexpr char kMsgInsertTopic[] = "topic must be specified";
constexpr char kMsgBrowserAndText[] = "both the browser entry and text cannot be specified together";
constexpr char kMsgWorksheetAndText[] = "both worksheet and text cannot be specified together";
constexpr char kMsgInsertNeeds[] = "specify either the browser entry, text, or worksheet";
constexpr char kMsgBrowserAndWorksheet[] = "both the browser entry and worksheet cannot be specified together";
constexpr char kMsgDeleteHelpfile[] = "specify helpfile and topic or browser entry";
constexpr char kMsgDeleteOneOf[] = "specify either browser entry or topic";
constexpr char kMsgUnknownOperation[] = "unknown help operation";
constexpr char kMsgWorksheetOpen[] = "unable to open worksheet file";
constexpr char kMsgWorksheetSeekEnd[] = "unable to seek to end of worksheet file";
constexpr char kMsgWorksheetEmpty[] = "empty worksheet file";
constexpr char kMsgWorksheetSeekStart[] = "unable to seek to beginning of worksheet file";
constexpr char kMsgWorksheetMemory[] = "not enough memory to read worksheet file";
constexpr char kMsgWorksheetRead[] = "unable to read entire worksheet file";

constexpr char kSectionUsage[] = "usage";
constexpr char kSectionExamples[] = "examples";

// The head of a one-paragraph page up to the opening quote of its text; the
// number is the length of the text before escaping.
constexpr char kPageHeadFormat[] =
    "{VERSION 2 2 \"User Help Text\" \"2.2\"}\n{USTYLETAB }\n{SECT 0 {PARA 0 \"> \" 0 \"\" {TEXT -1 %ld\n\"";
constexpr char kPageTail[] = "\"}}}";
// Between two texts of one paragraph: an escaped line break.
constexpr char kTextJoin[] = "\\n\n";
// Texts that already are a page.
constexpr const char *kPagePrefixes[] = {"{VERSION", "<?xml"};

// White space in the C locale's sense, whatever the process's locale.
bool IsHelpSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool IsTopicSeparator(char c) { return c == ',' || c == '/' || c == '[' || c == ']'; }

bool IsText(DAG x) { return IsType(x, NAME) || IsType(x, STRING); }

// A help call may hand a single argument without its sequence.
Word HelpArgumentCount(DAG arguments) {
  if (arguments == nullptr) return 0;
  return IsType(arguments, EXPSEQ) ? DagLength(arguments) - 1 : 1;
}

DAG HelpArgumentAt(DAG arguments, Word i) { return IsType(arguments, EXPSEQ) ? DagOp(arguments, i) : arguments; }

// ---------------------------------------------------------------------------
// Question-mark requests
// ---------------------------------------------------------------------------

struct QMarkRow {
  const char *working;
  const char *topic;
};

// Looked up before a final ":" or ";" is taken off.
constexpr QMarkRow kUntrimmedRows[] = {{"?;", ";"}, {"?:", ";"}, {"?::", "procedure,paramtype"}};
// Looked up before the backquotes go.
constexpr QMarkRow kQuotedRows[] = {{"?`", "symbol"}};
constexpr QMarkRow kOperatorRows[] = {
    {"?", "help"},       {"?'", "uneval"},  {"?.", "dot"},      {"?\"", "string"},  {"?,", "comma"},
    {"?:=", "assignment"}, {"?%", "ditto"}, {"?$", "dollar"},   {"?-", "arithop"},  {"?+", "arithop"},
    {"?*", "arithop"},   {"?/", "arithop"}, {"?**", "arithop"}, {"?^", "arithop"},
};

template <size_t N>
const char *LookUpRow(const QMarkRow (&rows)[N], const std::string &working) {
  for (const QMarkRow &row : rows)
    if (working == row.working) return row.topic;
  return nullptr;
}

// The generated topic of the last request; the next request overwrites it.
std::string QMarkTopic;

const char *TranslateWorkingText(std::string &working) {
  if (const char *topic = LookUpRow(kUntrimmedRows, working)) return topic;
  if (!working.empty() && (working.back() == ':' || working.back() == ';')) working.pop_back();
  if (const char *topic = LookUpRow(kQuotedRows, working)) return topic;
  std::erase(working, '`');
  if (const char *topic = LookUpRow(kOperatorRows, working)) return topic;
  // A package member pkg[cmd], pkg/cmd or pkg:-cmd is the topic pkg,cmd.
  QMarkTopic.clear();
  for (size_t i = 1; i < working.size(); i++) {
    char c = working[i];
    if (c == ',' || c == '/' || c == '[') {
      QMarkTopic.push_back(',');
    } else if (c == ':' && i + 1 < working.size() && working[i + 1] == '-') {
      QMarkTopic.push_back(',');
      i++;
    } else if (c != ']' && c != '.' && c != '\'') {
      QMarkTopic.push_back(c);
    }
  }
  return QMarkTopic.c_str();
}

// ---------------------------------------------------------------------------
// Help-stream options
// ---------------------------------------------------------------------------

enum OptionKind { kTextOption, kParentOption, kFlagOption, kTextCallOption, kWorksheetOption, kAliasesOption,
                  kSortorderOption };

struct HelpOption {
  const char *name;
  OptionKind kind;
  const char *error;
  const char *HelpRequest::*text;  // kTextOption
  int32_t HelpRequest::*flags;     // kFlagOption
  int32_t bit;                     // kFlagOption: what true adds
};

constexpr HelpOption kHelpOptions[] = {
    {"topic", kTextOption, kMsgTopicName, &HelpRequest::topic, nullptr, 0},
    {"browser", kTextOption, kMsgBrowserName, &HelpRequest::browser, nullptr, 0},
    {"section", kTextOption, kMsgSectionName, &HelpRequest::section, nullptr, 0},
    {"helpfile", kTextOption, kMsgHelpfileName, &HelpRequest::helpfile, nullptr, 0},
    {"library", kTextOption, kMsgHelpfileName, &HelpRequest::helpfile, nullptr, 0},
    {"description", kTextOption, kMsgDescriptionName, &HelpRequest::description, nullptr, 0},
    {"parent", kParentOption, kMsgParentName, nullptr, nullptr, 0},
    {"active", kFlagOption, kMsgActiveTruth, nullptr, &HelpRequest::active, 1},
    {"html", kFlagOption, kMsgHtmlTruth, nullptr, &HelpRequest::html, 2},
    {"text", kTextCallOption, kMsgTextFunction, nullptr, nullptr, 0},
    {"worksheet", kWorksheetOption, kMsgWorksheetString, nullptr, nullptr, 0},
    {"aliases", kAliasesOption, kMsgAliasesList, nullptr, nullptr, 0},
    {"link_prefix", kTextOption, kMsgLinkPrefixName, &HelpRequest::link_prefix, nullptr, 0},
    {"sortorder", kSortorderOption, kMsgSortorder, nullptr, nullptr, 0},
};

const HelpOption *FindHelpOption(const char *name) {
  for (const HelpOption &option : kHelpOptions)
    if (strcmp(name, option.name) == 0) return &option;
  return nullptr;
}

// What the options leave for the operation's own checks.
struct PendingPage {
  DAG textCall = nullptr;   // TEXT(...)
  DAG worksheet = nullptr;  // the STRING naming the file
};

char *CopyIntoArea(MemoryArea *area, const char *text) {
  size_t bytes = strlen(text) + 1;
  char *copy = reinterpret_cast<char *>(WordAlloc(area, int64_t((bytes + sizeof(Word) - 1) / sizeof(Word))));
  memcpy(copy, text, bytes);
  return copy;
}

const char *NormalisedCopy(MemoryArea *area, const char *text) { return topic_normal(CopyIntoArea(area, text)); }

// The field is 32 bits wide: larger values are refused as no sort order.
bool ReadSortorder(DAG x, int32_t *sortorder) {
  int64_t value;
  if (IsImmediate(x)) {
    value = ImmediateValue(x);
  } else if (IsType(x, INTPOS)) {
    int fits = 0;
    value = IntegerWordValue(x, &fits);
    if (!fits) return false;
  } else {
    return false;
  }
  if (value < 0 || value > INT32_MAX) return false;
  *sortorder = int32_t(value);
  return true;
}

// The aliases, each copied into the area, the last given first.
bool ReadAliases(DAG list, MemoryArea *area, HelpAliasNode **aliases) {
  if (!IsType(list, LIST)) return false;
  DAG elements = DagOp(list, 1);
  Word n = DagLength(elements) - 1;
  for (Word i = 1; i <= n; i++)
    if (!IsText(DagOp(elements, i))) return false;
  HelpAliasNode *head = nullptr;
  for (Word i = 1; i <= n; i++) {
    const char *text = DagText(DagOp(elements, i));
    size_t bytes = strlen(text) + 1;
    auto *node = reinterpret_cast<HelpAliasNode *>(
        WordAlloc(area, int64_t((sizeof(HelpAliasNode) + bytes + sizeof(Word) - 1) / sizeof(Word))));
    node->tag = 0;
    node->pad = 0;
    node->next = head;
    memcpy(reinterpret_cast<char *>(node + 1), text, bytes);
    head = node;
  }
  *aliases = head;
  return true;
}

// One option = value into the request, or its message.
const char *ApplyHelpOption(const HelpOption &option, DAG value, MemoryArea *area, HelpRequest *request,
                            PendingPage *pending) {
  switch (option.kind) {
    case kTextOption:
      if (!IsText(value)) return option.error;
      request->*option.text = DagText(value);
      return nullptr;
    case kParentOption:
      if (!IsText(value)) return option.error;
      request->parent = NormalisedCopy(area, DagText(value));
      return nullptr;
    case kFlagOption:
      // A later false keeps what an earlier true set.
      if (value == naminstall("true")) {
        request->*option.flags |= option.bit;
        return nullptr;
      }
      return value == naminstall("false") ? nullptr : option.error;
    case kTextCallOption:
      if (!IsType(value, FUNCTION) || !IsType(DagOp(value, 1), NAME) || strcmp(DagText(DagOp(value, 1)), "TEXT") != 0)
        return option.error;
      if (HelpArgumentCount(DagOp(value, 2)) == 0) return kMsgTextArguments;
      pending->textCall = value;
      return nullptr;
    case kWorksheetOption:
      if (!IsType(value, STRING)) return option.error;
      pending->worksheet = value;
      return nullptr;
    case kAliasesOption:
      return ReadAliases(value, area, &request->aliases) ? nullptr : option.error;
    case kSortorderOption:
      return ReadSortorder(value, &request->sortorder) ? nullptr : option.error;
  }
  return option.error;
}

// The whole file as the page. Secure mode must allow reading it first: the
// option names any file.
const char *ReadWorksheetFile(DAG file, HelpRequest *request) {
  const char *path = DagText(file);
  if (SecureModeOn() && !CheckReadAccess(path)) KernelException(kMsgNoReadAccess, file);
  // Only a regular file is a page: a directory has no length to read, and a
  // pipe or device would block the kernel or never end. The descriptor is
  // opened without waiting, so that a pipe with no writer is refused too.
  int descriptor = OpenPathUtf8(path, O_RDONLY | O_NONBLOCK, 0);
  if (descriptor < 0) return kMsgWorksheetOpen;
  struct stat status;
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(descriptor);
    return kMsgWorksheetOpen;
  }
  FILE *stream = fdopen(descriptor, "rb");
  if (stream == nullptr) {
    close(descriptor);
    return kMsgWorksheetOpen;
  }
  struct Closer {
    FILE *stream;
    ~Closer() { fclose(stream); }
  } closer{stream};
  if (fseeko(stream, 0, SEEK_END) != 0) return kMsgWorksheetSeekEnd;
  off_t length = ftello(stream);
  if (length < 0) return kMsgWorksheetSeekEnd;
  if (length == 0) return kMsgWorksheetEmpty;
  if (fseeko(stream, 0, SEEK_SET) != 0) return kMsgWorksheetSeekStart;
  auto *page = static_cast<char *>(malloc(size_t(length) + 1));
  if (page == nullptr) return kMsgWorksheetMemory;
  if (fread(page, 1, size_t(length), stream) != size_t(length)) {
    free(page);
    return kMsgWorksheetRead;
  }
  page[length] = '\0';
  request->page_text = page;
  request->page_length = int64_t(length);
  return nullptr;
}

const char *PageFromText(MemoryArea *area, DAG textCall, HelpRequest *request) {
  char *page = BuildHelpPageText(area, DagOp(textCall, 2));
  if (page == nullptr) return kMsgTextConversion;
  request->page_text = page;
  request->page_length = int64_t(strlen(page));
  return nullptr;
}

const char *CheckDisplay(MemoryArea *area, HelpRequest *request, const PendingPage &pending) {
  if (request->topic == nullptr && pending.textCall == nullptr && pending.worksheet == nullptr)
    return kMsgDisplayNeeds;
  // The copy comes first, so that nothing can raise once the page is held.
  if (request->topic != nullptr) request->topic = NormalisedCopy(area, request->topic);
  // A text wins: the worksheet file is then not even opened.
  if (pending.textCall != nullptr) return PageFromText(area, pending.textCall, request);
  if (pending.worksheet != nullptr) return ReadWorksheetFile(pending.worksheet, request);
  return nullptr;
}

void RefuseUpdateInSecureMode() {
  if (SecureModeOn()) KernelException(kMsgCannotModify);
}

// An empty helpfile would name the help file of the root directory.
bool NamesNoFile(const char *helpfile) { return helpfile == nullptr || helpfile[0] == '\0'; }

const char *CheckInsert(MemoryArea *area, HelpRequest *request, const PendingPage &pending) {
  RefuseUpdateInSecureMode();
  if (NamesNoFile(request->helpfile)) return kMsgInsertHelpfile;
  if (request->topic == nullptr) return kMsgInsertTopic;
  if (pending.textCall != nullptr) {
    if (request->browser != nullptr) return kMsgBrowserAndText;
    if (pending.worksheet != nullptr) return kMsgWorksheetAndText;
  } else if (pending.worksheet == nullptr) {
    if (request->browser == nullptr) return kMsgInsertNeeds;
  } else if (request->browser != nullptr) {
    return kMsgBrowserAndWorksheet;
  }
  request->topic = NormalisedCopy(area, request->topic);
  if (pending.textCall != nullptr) return PageFromText(area, pending.textCall, request);
  if (pending.worksheet != nullptr) return ReadWorksheetFile(pending.worksheet, request);
  return nullptr;
}

const char *CheckDelete(MemoryArea *area, HelpRequest *request) {
  RefuseUpdateInSecureMode();
  if (NamesNoFile(request->helpfile)) return kMsgDeleteHelpfile;
  if ((request->topic == nullptr) == (request->browser == nullptr)) return kMsgDeleteOneOf;
  if (request->topic != nullptr) request->topic = NormalisedCopy(area, request->topic);
  return nullptr;
}

const char *ParseSetpath(DAG arguments, Word n, MemoryArea *area, HelpRequest *request) {
  for (Word i = 2; i <= n; i++)
    if (!IsText(HelpArgumentAt(arguments, i))) return kMsgSetpathNames;
  auto **paths = reinterpret_cast<const char **>(WordAlloc(area, int64_t(n)));
  for (Word i = 2; i <= n; i++) paths[i - 2] = DagText(HelpArgumentAt(arguments, i));
  paths[n - 1] = nullptr;
  request->paths = paths;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Pages from plain text
// ---------------------------------------------------------------------------

bool IsAlreadyPage(const char *text) {
  for (const char *prefix : kPagePrefixes)
    if (strncmp(text, prefix, strlen(prefix)) == 0) return true;
  return false;
}

// The backslash too: the page reader takes it as an escape, so that an
// unescaped one would eat the byte after it ("C:\123" would be "C:S", and a
// text ending in a backslash would run into the closing quote).
bool NeedsEscape(char c) { return c == '\n' || c == '"' || c == '{' || c == '}' || c == '\\'; }

// The page in heap memory of its own, which the caller frees.
char *CopyToHeap(const std::string &page) {
  auto *copy = static_cast<char *>(malloc(page.size() + 1));
  if (copy != nullptr) memcpy(copy, page.c_str(), page.size() + 1);
  return copy;
}

}  // namespace

void TranslateQMarkHelp(const char *request, const char **topic, const char **section) {
  const auto *text = reinterpret_cast<const unsigned char *>(request == nullptr ? "" : request);
  // Bytes are compared unsigned: the lead byte of a UTF-8 topic after "??"
  // is no end of text.
  const char *sectionText = nullptr;
  size_t skip = 0;
  if (text[0] != '\0' && text[1] == '?') {
    if (text[2] == '?') {
      sectionText = text[3] < ' ' ? kSectionUsage : kSectionExamples;
      skip = text[3] < ' ' ? 1 : 2;
    } else if (text[2] >= ' ') {
      sectionText = kSectionUsage;
      skip = 1;
    }
  }
  std::string working;
  for (const unsigned char *p = text + skip; *p != '\0'; p++)
    if (!IsHelpSpace(*p)) working.push_back(char(*p));
  *section = sectionText;
  *topic = TranslateWorkingText(working);
}

char *topic_normal(char *topic) {
  if (topic == nullptr) return topic;
  char *out = topic;
  const char *p = topic;
  while (*p != '\0') {
    if (IsHelpSpace(static_cast<unsigned char>(*p))) {
      p++;
    } else if (IsTopicSeparator(*p)) {
      while (*p != '\0' && (IsTopicSeparator(*p) || IsHelpSpace(static_cast<unsigned char>(*p)))) p++;
      if (*p != '\0') *out++ = ',';
    } else {
      *out++ = *p++;
    }
  }
  *out = '\0';
  return topic;
}

const char *parseHelpStream(DAG arguments, MemoryArea *area, HelpRequest *request) {
  *request = HelpRequest{};
  Word n = HelpArgumentCount(arguments);
  if (n == 0 || !IsText(HelpArgumentAt(arguments, 1))) return kMsgHelpStreamArguments;
  const char *operation = DagText(HelpArgumentAt(arguments, 1));
  if (strcmp(operation, "setpath") == 0) {
    const char *error = ParseSetpath(arguments, n, area, request);
    if (error == nullptr) request->operation = operation;
    return error;
  }
  PendingPage pending;
  for (Word i = 2; i <= n; i++) {
    DAG option = HelpArgumentAt(arguments, i);
    if (!IsType(option, EQUATION) || !IsType(DagOp(option, 1), NAME)) return kMsgOptionForm;
    const HelpOption *known = FindHelpOption(DagText(DagOp(option, 1)));
    if (known == nullptr) return kMsgInvalidOption;
    if (const char *error = ApplyHelpOption(*known, DagOp(option, 2), area, request, &pending)) return error;
  }
  const char *error = nullptr;
  if (strcmp(operation, "display") == 0)
    error = CheckDisplay(area, request, pending);
  else if (strcmp(operation, "insert") == 0)
    error = CheckInsert(area, request, pending);
  else if (strcmp(operation, "delete") == 0)
    error = CheckDelete(area, request);
  else if (strcmp(operation, "refresh") != 0)
    error = kMsgUnknownOperation;
  if (error != nullptr) return error;
  request->operation = operation;
  return nullptr;
}

char *BuildHelpPageText(MemoryArea *area, DAG arguments) {
  Word n = HelpArgumentCount(arguments);
  size_t textBytes = 0;
  for (Word i = 1; i <= n; i++) {
    if (!IsText(HelpArgumentAt(arguments, i))) return nullptr;
    textBytes += strlen(DagText(HelpArgumentAt(arguments, i)));
  }
  try {
    std::string page;
    if (n >= 1 && IsAlreadyPage(DagText(HelpArgumentAt(arguments, 1)))) {
      for (Word i = 1; i <= n; i++) page.append(DagText(HelpArgumentAt(arguments, i))).push_back('\n');
      return CopyToHeap(page);
    }
    char head[sizeof(kPageHeadFormat) + 24];
    snprintf(head, sizeof head, kPageHeadFormat, long(textBytes));
    page = head;
    for (Word i = 1; i <= n; i++) {
      if (i > 1) page += kTextJoin;
      for (const char *p = DagText(HelpArgumentAt(arguments, i)); *p != '\0'; p++) {
        if (NeedsEscape(*p)) page.push_back('\\');
        page.push_back(*p);
      }
    }
    page += kPageTail;
    return CopyToHeap(page);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}
