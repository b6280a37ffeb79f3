// The program checker's entry, its options and state, the report writer and
// the name-table lookup; the analysis itself is in sift_walk.cpp.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "eval/errors.h"
#include "interface/hostapi.h"
#include "numbers/numbers.h"
#include "print/print.h"
#include "tools/sift.h"
#include "tools/sift_internal.h"

namespace {

constexpr char kMsgUnrecognizedOption[] = "invalid input: unrecognized option %1";
constexpr char kMsgInfoEquation[] = "invalid input: info must be an equation";
constexpr char kMsgInfoSetting[] = "invalid input: unrecognized info setting, %1";

// The report is 79 columns unless a terminal says otherwise; narrower
// terminals than this are not believed.
constexpr int64_t kDefaultWidth = 79;
constexpr int64_t kNarrowestColumns = 20;
// Names and statements are printed without line breaks.
constexpr int kUnbrokenWidth = 9999;

constexpr int kEscape = 27;

void WriteToInterface(const char *text) { WriteInterfaceText(text); }
ReportSink Sink = WriteToInterface;

bool IsTextOption(DAG x) { return IsType(x, NAME) || IsType(x, STRING); }

const char *OptionText(DAG x) { return DagText(x); }

// The level of each kind; the reserved kinds 21-23 get one no information
// level reaches, so they are never enabled.
int64_t KindLevel(int kind) {
  if (kind <= 5) return 1;
  if (kind <= 20 || kind == 31 || kind == 33 || kind == 34 || kind == 35) return 2;
  if (kind >= 21 && kind <= 23) return 5;
  return 3;
}

int64_t ReportWidth() {
  const char *columns = getenv("COLUMNS");
  if (columns == nullptr || !isatty(STDOUT_FILENO)) return kDefaultWidth;
  char *end = nullptr;
  long long n = strtoll(columns, &end, 10);
  if (end == columns || n <= kNarrowestColumns) return kDefaultWidth;
  return n - 1;
}

void ProcessOptions(DAG args, CheckerState *s) {
  for (Word i = 2; i < DagLength(args); i++) {
    DAG option = DagOp(args, i);
    if (IsType(option, EQUATION)) {
      DAG left = DagOp(option, 1), right = DagOp(option, 2);
      if (!IsTextOption(left)) KernelException(kMsgUnrecognizedOption, left);
      if (strcmp(OptionText(left), "info") == 0) {
        if (!IsInteger(right)) KernelException(kMsgInfoSetting, right);
        int64_t n = IntegerValue(right);
        s->infoLevel = n < 0 ? 0 : n > 4 ? 4 : n;
      } else if (strcmp(OptionText(left), "syntaxonly") == 0) {
        if (IsType(right, NAME) && strcmp(DagText(right), "true") == 0) {
          s->syntaxonly = 1;
          s->infoLevel = 0;
        }
      }
      continue;
    }
    if (!IsTextOption(option)) KernelException(kMsgUnrecognizedOption, option);
    if (strcmp(OptionText(option), "info") == 0) KernelException(kMsgInfoEquation);
    if (strcmp(OptionText(option), "syntaxonly") == 0) {
      s->syntaxonly = 1;
      s->infoLevel = 0;
    }
  }
}

void CreateLists(CheckerState *s) {
  DAG *lists[] = {&s->parameters, &s->locals, &s->scoped, &s->exports, &s->globals, &s->underscoreGlobals,
                  &s->systemNames, &s->catenatedNames, &s->subjectKinds, &s->unreachable,
                  &s->equationStatements, &s->outsideProcedure, &s->outsideLoop, &s->macroNonNames,
                  &s->iterationNoVariable, &s->impliedMultiplications, &s->invalidLeftSides,
                  &s->ineffectualWith, &s->calledFunctions, &s->errorCalls, &s->loopVariables,
                  &s->skipNames, &s->macros, &s->locations};
  for (DAG *list : lists) *list = NewEmptySequence();
  s->flowEndName = EmptyExpseq;
}

// Whatever way the check ends, an error included, the thread is left with
// no checker state and no body under expansion.
struct CheckerSlots {
  _ThreadLocalData *thread;
  explicit CheckerSlots(_ThreadLocalData *t) : thread(t) { Clear(); }
  ~CheckerSlots() {
    Clear();
    ClearExpansionChain();
  }
  void Clear() { memset(thread->checkerWords, 0, sizeof thread->checkerWords); }
};

int CountEscapeChars(const std::string &text, size_t from = 0) {
  int n = 0;
  bool inEscape = false;
  for (size_t i = from; i < text.size(); i++) {
    if (text[i] == kEscape) inEscape = true;
    if (inEscape) {
      n++;
      if (text[i] == 'm') inEscape = false;
    }
  }
  return n;
}

void WriteBlanks(int64_t n) {
  std::string blanks(n > 0 ? size_t(n) : 0, ' ');
  Sink(blanks.c_str());
}

// One output line of a too-long entry, as the wrapping rule picks it.
void EmitWrappedLine(CheckerState *s, bool appendedNewline) {
  std::string &b = s->line;
  size_t cut = 0;
  size_t firstNewline = b.find('\n');
  if (appendedNewline && firstNewline != std::string::npos &&
      int64_t(firstNewline) < s->remaining + s->escapeCount) {
    cut = firstNewline + 1;
  } else {
    int64_t visible = 0;
    bool inEscape = false;
    size_t lastBlank = std::string::npos;
    size_t i = 0;
    for (; i < b.size(); i++) {
      char c = b[i];
      if (c == kEscape) inEscape = true;
      if (inEscape) {
        if (c == 'm') inEscape = false;
        continue;
      }
      if (visible >= s->remaining) break;
      if (isspace((unsigned char)c)) lastBlank = i;
      visible++;
    }
    if (lastBlank != std::string::npos) cut = lastBlank + 1;
    else cut = size_t(s->remaining + s->escapeCount) < b.size() ? size_t(s->remaining + s->escapeCount) : b.size();
  }
  if (cut == 0) cut = 1;
  std::string out = b.substr(0, cut);
  size_t lead = out.find_first_not_of(' ');
  out = lead == std::string::npos ? std::string() : out.substr(lead);
  if (out.empty() || out.back() != '\n') out += '\n';
  Sink(out.c_str());
  WriteBlanks(s->indent + s->continuationIndent);
  b.erase(0, cut);
  s->escapeCount = CountEscapeChars(b);
  s->remaining = s->width - s->indent - s->continuationIndent;
}

void PutReportChar(void *data, int c) { WriteReportChar(c, static_cast<CheckerState *>(data)); }
void IgnorePrintError(void *, const char *) {}

thread_local char *NameBuffer = nullptr;
void PutNameChar(void *, int c) { NameBuffer = AppendToString(NameBuffer, c); }

}  // namespace

void SetReportSink(ReportSink sink) { Sink = sink != nullptr ? sink : WriteToInterface; }

bool IsKindEnabled(int kind, const CheckerState *state) {
  return kind >= 0 && kind < kCheckerKindCount && state->enabled[kind] != 0;
}

int64_t KindThreshold(int kind) { return KindLevel(kind); }

// ---------------------------------------------------------------------------
// The report writer

void PrepareReportBuffers(CheckerState *s) {
  s->line.clear();
  s->line.reserve(512);
  s->escapeCount = 0;
  s->indent = 0;
  s->remaining = s->width;
  s->continuationIndent = 4;
}

void StartReportLine(int64_t n, CheckerState *s) {
  s->line.clear();
  s->escapeCount = 0;
  WriteBlanks(n);
  s->indent = n;
  s->remaining = s->width - n;
  s->continuationIndent = 4;
}

void SetContinuationIndent(int64_t n, CheckerState *s) { s->continuationIndent = n; }

void WriteReportText(const char *text, CheckerState *s) {
  size_t from = s->line.size();
  s->line += text;
  s->escapeCount += CountEscapeChars(s->line, from);
  bool appendedNewline = strchr(text, '\n') != nullptr;
  while (int64_t(s->line.size()) - s->escapeCount > s->remaining) {
    int64_t before = int64_t(s->line.size());
    EmitWrappedLine(s, appendedNewline);
    // A width that leaves no room would never shrink the line.
    if (s->remaining <= 0 || int64_t(s->line.size()) >= before) break;
  }
}

void WriteReportChar(int c, CheckerState *s) {
  char text[2] = {char(c), 0};
  WriteReportText(text, s);
}

void EndReportLine(CheckerState *s) {
  bool visible = int64_t(s->line.size()) - s->escapeCount > 0;
  if (!s->line.empty()) Sink(s->line.c_str());
  if (visible) Sink("\n");
  s->line.clear();
  s->escapeCount = 0;
}

void DropLeadingChars(char *buffer, int64_t n) {
  size_t length = strlen(buffer);
  if (n <= 0) return;
  if (size_t(n) >= length) {
    buffer[0] = 0;
    return;
  }
  memmove(buffer, buffer + n, length - size_t(n) + 1);
}

void PrintReportExpression(DAG e, CheckerState *s) {
  int width = s->remaining > 0 && s->remaining < kUnbrokenWidth ? int(s->remaining) : kUnbrokenWidth;
  // Local references print as the names of the procedure under analysis.
  DAG top = AnalysisStackSlot();
  PrintKovra(e, PutReportChar, IgnorePrintError, width, 0, IsNode(top) ? DagOp(top, 1) : nullptr, s);
}

std::string PrintToText(DAG e, DAG procedure) {
  if (NameBuffer == nullptr) NameBuffer = NewLongString();
  ClearLongString(NameBuffer);
  PrintKovra(e, PutNameChar, IgnorePrintError, kUnbrokenWidth, 0, procedure, nullptr);
  return std::string(NameBuffer, size_t(LongStringLength(NameBuffer)));
}

DAG PrintToName(DAG e) {
  DAG top = AnalysisStackSlot();
  std::string text = PrintToText(e, IsNode(top) ? DagOp(top, 1) : nullptr);
  return naminstall(text.c_str());
}

// ---------------------------------------------------------------------------
// The table of system names

int FindKnownName(const char *text) {
  if (text == nullptr || text[0] == 0) return -1;
  int low = 0, high = kKnownNameCount - 1;
  while (low <= high) {
    int middle = (low + high) / 2;
    int c = strcmp(text, kKnownNameTable[middle].name);
    if (c == 0) return middle;
    if (c < 0) high = middle - 1;
    else low = middle + 1;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Entry

void MarkCheckerState(_ThreadLocalData *thread, ThreadLocalMarkStack *stack) {
  if (thread->checkerWords[1] != 0) MarkDag((DAG)thread->checkerWords[1], stack);
  for (auto *s = reinterpret_cast<CheckerState *>(thread->checkerWords[0]); s != nullptr; s = s->parent) {
    DAG lists[] = {s->parameters, s->locals, s->scoped, s->exports, s->globals, s->underscoreGlobals,
                   s->systemNames, s->catenatedNames, s->subjectKinds, s->unreachable,
                   s->equationStatements, s->outsideProcedure, s->outsideLoop, s->macroNonNames,
                   s->iterationNoVariable, s->impliedMultiplications, s->invalidLeftSides,
                   s->ineffectualWith, s->calledFunctions, s->errorCalls, s->loopVariables,
                   s->skipNames, s->macros, s->locations, s->flowEndName, s->currentNode,
                   s->currentStatement};
    for (DAG list : lists)
      if (IsNode(list)) MarkDag(list, stack);
  }
}

void SetCurrentCheckerState(CheckerState *s) {
  CurrentThreadState()->checkerWords[0] = reinterpret_cast<Word>(s);
}

DAG &AnalysisStackSlot() { return reinterpret_cast<DAG &>(CurrentThreadState()->checkerWords[1]); }

DAG RunProgramChecker(DAG args) {
  _ThreadLocalData *thread = CurrentThreadState();
  CheckerSlots slots(thread);
  if (!IsType(args, EXPSEQ) || DagLength(args) < 2) return EmptyExpseq;
  auto *s = new CheckerState;
  struct Owner {
    CheckerState *s;
    ~Owner() { delete s; }
  } owner{s};
  // Registered before its first list exists: the record is no root itself.
  SetCurrentCheckerState(s);
  s->width = ReportWidth();
  s->infoLevel = 2;
  s->sectionMinLevel = 4;
  CreateLists(s);
  ProcessOptions(args, s);
  PrepareReportBuffers(s);
  s->overallMinLevel = 4;
  for (int k = 0; k < kCheckerKindCount; k++) {
    s->threshold[k] = KindLevel(k);
    s->enabled[k] = s->infoLevel >= s->threshold[k];
  }
  DAG x = DagOp(args, 1);
  DAG value = IsType(x, NAME) ? GetNameValue(x) : nullptr;
  if (IsType(value, PROC)) {
    AnalyseProcedure(value, DagText(x), nullptr, s);
  } else if (IsType(value, MODULE)) {
    AnalyseProcedure(DagOp(value, 2), DagText(x), value, s);
  } else {
    CheckStatement(x, s);
  }
  FinishFileReport(s);
  return EmptyExpseq;
}
