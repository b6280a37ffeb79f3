// Statement numbers and procedure listings: one pre-order walk over a
// procedure body numbers its statements and, by its mode, lists them, counts
// them, finds a statement's slot, writes the marker string or the compact
// line of a traceback frame.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "eval/eval_internal.h"
#include "eval/execution.h"
#include "interface/hostapi.h"
#include "interface/print_settings.h"
#include "print/printer_internal.h"
#include "tools/debug.h"
#include "tools/lookup.h"
#include "tools/profile.h"

namespace {

constexpr char kMsgCannotDebugDebugger[] = "cannot debug the debugger";
constexpr char kMsgCannotDebugEncrypted[] = "cannot debug encrypted procedures";
constexpr char kMsgCannotDebugBuiltin[] = "cannot debug built-in functions";
constexpr char kMsgOverloadIndexOnlyOne[] = "invalid overload index, only 1 overload but %2 received";
constexpr char kMsgOverloadIndexRange[] = "invalid overload index, value in the range 1..%1, %2 received";

constexpr char kEllipsisLine[] = "       ...\n";
constexpr char kProfileHeaderLine[] = "     |Calls Seconds  Words|\n";
constexpr char kProfileProcLine[] = "PROC |%5lld %7.3f %6lld|\n";
constexpr char kProfileStatementHead[] = "%4ld |%5lld %7.3f %6lld| ";
constexpr char kMarkerText[] = "(**) ";
// The 1-D printer's mark of the stopped statement, as it reaches the sink.
constexpr int kStopMark = 0xFF;
// One indentation unit never exceeds this many blanks, whatever indentamount says.
constexpr int64_t kMaxIndentUnit = 8;
// Profile columns push continuation lines this far right.
constexpr int64_t kProfileColumns = 21;
// A listing never breaks lines narrower than this.
constexpr int64_t kLeastLineWidth = 10;
constexpr int64_t kDefaultScreenWidth = 79;

// Colour roles of the listing.
enum ListingRole : int {
  kRoleReset = 0, kRoleMarker = 10, kRoleBreakpoint = 11, kRolePlain = 12, kRoleKeyword = 13,
  kRoleDeclaration = 14, kRoleTry = 16,
};

constexpr Word kProcParamsWord = 1, kProcLocalsWord = 2, kProcBodyWord = 5, kProcGlobalsWord = 7;

bool IsNamed(DAG x, const char *text) { return IsType(x, NAME) && std::strcmp(DagText(x), text) == 0; }

bool IsEmptyBody(DAG x) { return x == nullptr || IsEmptySequence(x); }

// A slot of a procedure that other threads may be running: the new word is
// published whole, never torn.
void StoreSlot(DAG *slot, DAG value) {
  std::atomic_ref<Word>(*reinterpret_cast<Word *>(slot)).store((Word)value, std::memory_order_release);
}

// The walk's working record around the caller's context.
struct Walker {
  ListingContext *c;
  DAG procedure;
  int64_t first, last;  // the range f..last
  bool colour;
  bool done;            // mode 3: the statement has been written
  int64_t foundDepth;
  bool stopExact;       // the recorded stop is the stopped statement itself
  _ThreadLocalData *state;
  int64_t indentAmount;
};

bool Writes(const Walker &w) { return w.c->mode <= kListingCompact; }

void PutRaw(Walker &w, const char *text) {
  if (w.c->text != nullptr) w.c->text = AppendStringToString(w.c->text, text);
}

void Role(Walker &w, int role) {
  if (!w.colour) return;
  char buffer[64] = {0};
  ColourToANSI(buffer, role);
  PutRaw(w, buffer);
}

void ListingPutChar(Walker &w, int ch) {
  if (ch == kStopMark || ch == -1) {
    if (!w.c->markerFlag) return;
    Role(w, kRoleMarker);
    PutRaw(w, kMarkerText);
    Role(w, kRoleReset);
    return;
  }
  if (ch < -1) ch &= 0xFF;  // a byte of a multi-byte character
  if (ch <= 0) return;
  uint8_t previous = w.c->lastChar;
  w.c->lastChar = (uint8_t)ch;
  if (w.c->mode == kListingCompact && (ch == '\n' || (ch == ' ' && previous == ' '))) return;
  if (w.c->text != nullptr) w.c->text = AppendToString(w.c->text, ch);
}

void ListingAppend(Walker &w, const char *text) {
  for (const char *p = text; *p != '\0'; p++) ListingPutChar(w, (unsigned char)*p);
}

void ListingKeyword(Walker &w, const char *text, int role) {
  const char *p = text;
  while (*p == ' ') ListingPutChar(w, *p++);
  const char *end = p + std::strlen(p);
  while (end > p && (end[-1] == ' ' || end[-1] == '\n')) end--;
  Role(w, role);
  for (; p < end; p++) ListingPutChar(w, (unsigned char)*p);
  Role(w, kRolePlain);
  for (; *p != '\0'; p++) ListingPutChar(w, (unsigned char)*p);
}

void Punctuation(Walker &w, const char *text) {
  Role(w, kRoleReset);
  ListingAppend(w, text);
  Role(w, kRolePlain);
}

void ListingIndent(Walker &w) {
  int64_t unit = w.indentAmount < kMaxIndentUnit ? w.indentAmount : kMaxIndentUnit;
  if (unit < 0) unit = 0;
  for (int64_t i = 0; i < (w.c->depth - 1) * unit; i++) ListingPutChar(w, ' ');
}

void ListingContinuationIndent(Walker &w) {
  ListingIndent(w);
  if (w.c->profiled)
    for (int64_t i = 0; i < kProfileColumns; i++) ListingPutChar(w, ' ');
}

void PrinterSink(void *data, int ch) { ListingPutChar(*static_cast<Walker *>(data), ch); }
void PrinterErrorSink(void *, const char *) {}

void ListingPrintExpression(Walker &w, DAG e, int64_t used) {
  Role(w, kRoleReset);
  uint32_t options = kPrintMarkCurrentStatement;
  int64_t width = -1;
  if (w.c->mode != kListingOneLine) {
    int64_t room = w.c->width - used;
    width = (room > kLeastLineWidth ? room : kLeastLineWidth) - 1;
    int64_t column = (w.c->depth - 1) * w.indentAmount + 7 + (w.c->profiled ? kProfileColumns : 0) + 1;
    // The name line is written at depth 0, one unit left of the margin.
    options |= (uint32_t)(((column % 256 + 256) % 256) << kPrintIndentShift);
    if (w.colour) options |= kPrintAnsiColours;
  }
  if (width > INT32_MAX) width = INT32_MAX;
  PrintKovra(e, PrinterSink, PrinterErrorSink, (int)width, options, w.procedure, &w);
  Role(w, kRolePlain);
}

// --- the statement walk -------------------------------------------------------

// Identity search that visits each shared node once.
bool ContainsNode(DAG e, DAG target, std::unordered_set<DAG> &seen) {
  if (e == target) return true;
  // Procedures defined inside the statement are searched too: a stop inside
  // one shows as the marker within the statement that defines it.
  if (!IsNode(e)) return false;
  DagTypeId t = DagType(e);
  // A name's value and attributes are no part of the statement.
  if (t == NAME || t == STRING || t == LOCAL || t == PARAM || t == LEXICAL || t == BREAK || t == HASH || t == HASHTAB || t == RTABLE || t == FOREIGN || t == BINARY || t == DEBUG || t == GARBAGE ||
      t == CHECKER_PRIVATE)
    return false;
  if (!seen.insert(e).second) return false;
  for (Word i = NextExpressionWord(e, 0); i < DagLength(e); i = NextExpressionWord(e, i))
    if (ContainsNode(DagOp(e, i), target, seen)) return true;
  return false;
}

// The statement's own expressions, its nested bodies left out.
bool ExpressionsContain(DAG s, DAG target) {
  if (target == nullptr || !IsNode(s)) return false;
  if (s == target) return true;
  std::unordered_set<DAG> seen;
  Word n = DagLength(s);
  if (IsType(s, IF)) {
    for (Word i = 1; i + 1 < n; i += 2)
      if (ContainsNode(DagOp(s, i), target, seen)) return true;
    return false;
  }
  if (IsType(s, FOR)) {
    Word body = n <= 6 ? 4 : 6;
    for (Word i = 1; i < n; i++)
      if (i != body && ContainsNode(DagOp(s, i), target, seen)) return true;
    return false;
  }
  if (IsType(s, TRY)) {
    for (Word i = 2; i + 1 < n; i += 2)
      if (ContainsNode(DagOp(s, i), target, seen)) return true;
    return false;
  }
  return ContainsNode(s, target, seen);
}

bool RunningInActivation(DAG procedure, DAG slotContent, DAG statement, _ThreadLocalData *state) {
  for (ActivationRecord *a = state->currentCatchFrame->activation; a != nullptr; a = a->parent)
    if (a->thisproc == procedure && a->statement != nullptr &&
        (a->statement == statement || a->statement == slotContent))
      return true;
  return false;
}

// A member of an overload list as a PROC (an equation by its right side,
// evaluated one level), or null.
DAG OverloadMemberProcedure(DAG member) {
  if (IsType(member, EQUATION)) member = EvalOneLevel(DagOp(member, 2));
  if (IsType(member, PROC)) return member;
  return ResolveProcedure(member, 0);
}

bool WalkStatements(Walker &w, DAG *slot);

// Each member's body walked with the range, from a fresh count; the count is
// the largest member's. True when any member's walk listed its last statement.
bool WalkOverloadList(Walker &w, DAG list) {
  int64_t largest = 0;
  bool any = false;
  DAG saved = w.procedure;
  DAG members = DagOp(list, 1);
  Word n = IsType(members, EXPSEQ) ? DagLength(members) : 1;
  for (Word i = 1; i < n; i++) {
    DAG p = OverloadMemberProcedure(DagOp(members, i));
    if (p == nullptr) continue;
    int32_t mode = w.c->mode;
    int64_t width = w.c->width;
    if (w.c->text != nullptr) DisposeString(w.c->text);
    *w.c = ListingContext{};
    w.c->mode = mode;
    w.c->width = width;
    w.c->text = NewLongString();
    w.procedure = p;
    w.stopExact = false;
    if (WalkStatements(w, &DagOp(p, kProcBodyWord))) any = true;
    if (w.c->count > largest) largest = w.c->count;
    if (w.c->foundSlot != nullptr) break;
  }
  w.procedure = saved;
  w.c->count = largest;
  return any;
}

// The listing of one compound statement's nested body: the walk, then the
// ellipsis when it went past the range.
bool WalkNested(Walker &w, DAG *slot, bool inRange) {
  bool profiled = w.c->profiled;
  bool listedLast = WalkStatements(w, slot);
  w.c->profiled = profiled;
  if (inRange && Writes(w) && w.c->count > w.last && w.c->mode != kListingCompact && w.c->foundSlot == nullptr) {
    ListingContinuationIndent(w);
    int64_t unit = w.indentAmount < kMaxIndentUnit ? w.indentAmount : kMaxIndentUnit;
    for (int64_t i = 0; i < unit; i++) ListingPutChar(w, ' ');
    ListingAppend(w, kEllipsisLine);
  }
  return listedLast;
}

bool MoreToList(const Walker &w) { return w.c->count >= w.first && w.c->count < w.last; }

// Answers whether the closing words were written.
bool CloseCompound(Walker &w, bool inRange, const char *longWord, const char *shortWord, int role) {
  if (!Writes(w) || !(inRange || MoreToList(w))) return false;
  ListingContinuationIndent(w);
  ListingAppend(w, "       ");
  ListingKeyword(w, LongDelimSetting() ? longWord : shortWord, role);
  return true;
}

bool WriteIf(Walker &w, DAG s, bool inRange) {
  Word n = DagLength(s);
  bool writes = Writes(w);
  if (inRange && writes) {
    ListingKeyword(w, "if ", kRoleKeyword);
    ListingPrintExpression(w, DagOp(s, 1), 8);
    ListingKeyword(w, " then\n", kRoleKeyword);
  }
  Word i = 1;
  for (; i + 1 < n; i += 2) {
    if (i > 1 && writes && (inRange || MoreToList(w))) {
      ListingContinuationIndent(w);
      ListingKeyword(w, "       elif ", kRoleKeyword);
      ListingPrintExpression(w, DagOp(s, i), 10);
      ListingKeyword(w, " then\n", kRoleKeyword);
    }
    WalkNested(w, &DagOp(s, i + 1), inRange);
    if (w.c->foundSlot != nullptr || w.done) return false;
  }
  if (i < n) {
    if (writes && (inRange || MoreToList(w))) {
      ListingContinuationIndent(w);
      ListingKeyword(w, "       else\n", kRoleKeyword);
    }
    WalkNested(w, &DagOp(s, i), inRange);
    if (w.c->foundSlot != nullptr || w.done) return false;
  }
  return CloseCompound(w, inRange, "end if", "fi", kRoleKeyword);
}

void LoopClause(Walker &w, const char *keyword, DAG value, int64_t used) {
  ListingKeyword(w, keyword, kRoleKeyword);
  ListingPrintExpression(w, value, used);
  ListingPutChar(w, ' ');
}

bool IsOneValue(DAG x) { return IsImmediate(x) && ImmediateValue(x) == 1; }

bool WriteFor(Walker &w, DAG s, bool inRange) {
  Word n = DagLength(s);
  bool inForm = n <= 6;
  Word bodyWord = inForm ? 4 : 6;
  DAG until = inForm ? (n > 5 ? DagOp(s, 5) : nullptr) : (n > 7 ? DagOp(s, 7) : nullptr);
  if (inRange && Writes(w)) {
    DAG variable = DagOp(s, 1);
    if (!IsEmptyBody(variable)) LoopClause(w, "for ", variable, 10);
    DAG whileCond;
    if (inForm) {
      LoopClause(w, "in ", DagOp(s, 2), 9);
      whileCond = DagOp(s, 3);
    } else {
      DAG from = DagOp(s, 2), by = DagOp(s, 3), to = DagOp(s, 4);
      if (!IsEmptyBody(from) && !IsOneValue(from)) LoopClause(w, "from ", from, 11);
      if (!IsEmptyBody(by) && !IsOneValue(by)) LoopClause(w, "by ", by, 9);
      if (!IsEmptyBody(to)) LoopClause(w, "to ", to, 9);
      whileCond = DagOp(s, 5);
    }
    if (!IsEmptyBody(whileCond) && !IsNamed(whileCond, "true")) LoopClause(w, "while ", whileCond, 9);
    ListingKeyword(w, "do\n", kRoleKeyword);
  }
  WalkNested(w, &DagOp(s, bodyWord), inRange);
  if (w.c->foundSlot != nullptr || w.done) return false;
  if (!Writes(w) || !(inRange || MoreToList(w))) return false;
  ListingContinuationIndent(w);
  ListingAppend(w, "       ");
  if (until == nullptr || IsEmptyBody(until) || IsNamed(until, "false")) {
    ListingKeyword(w, LongDelimSetting() ? "end do" : "od", kRoleKeyword);
  } else {
    ListingKeyword(w, "until ", kRoleKeyword);
    ListingPrintExpression(w, until, 0);
  }
  return true;
}

bool WriteTry(Walker &w, DAG s, bool inRange) {
  Word n = DagLength(s);
  bool writes = Writes(w);
  if (inRange && writes) ListingKeyword(w, "try\n", kRoleTry);
  WalkNested(w, &DagOp(s, 1), inRange);
  if (w.c->foundSlot != nullptr || w.done) return false;
  Word i = 2;
  for (; i + 1 < n; i += 2) {
    if (writes && (inRange || MoreToList(w))) {
      ListingContinuationIndent(w);
      ListingKeyword(w, "       catch ", kRoleTry);
      DAG strings = DagOp(s, i);
      if (!IsEmptyBody(strings)) ListingPrintExpression(w, strings, 7);
      Punctuation(w, ":\n");
    }
    WalkNested(w, &DagOp(s, i + 1), inRange);
    if (w.c->foundSlot != nullptr || w.done) return false;
  }
  if (i < n) {
    if (writes && (inRange || MoreToList(w))) {
      ListingContinuationIndent(w);
      ListingKeyword(w, "       finally\n", kRoleTry);
    }
    WalkNested(w, &DagOp(s, i), inRange);
    if (w.c->foundSlot != nullptr || w.done) return false;
  }
  return CloseCompound(w, inRange, "end try", "end", kRoleTry);
}

void WriteProfileHeader(Walker &w, DAG table) {
  if (!w.c->headerPending) return;
  DAG *row = TraceVectorRow(table, 0);
  const int64_t *v = reinterpret_cast<const int64_t *>(row);
  char line[160];
  std::snprintf(line, sizeof line, kProfileProcLine, (long long)v[0], double(v[1]) / 1000.0, (long long)v[2]);
  ListingAppend(w, kProfileHeaderLine);
  ListingAppend(w, line);
  w.c->headerPending = 0;
}

bool WalkStatements(Walker &w, DAG *slot) {
  ListingContext *c = w.c;
  DAG body = *slot;
  if (IsType(body, LIST) && (body[0] & kOverloadListBit)) {
    return WalkOverloadList(w, body);
  }
  // An empty body holds nothing to number and stays as it is.
  if (IsEmptyBody(body) || (IsType(body, STATSEQ) && DagLength(body) == 1)) return true;
  if (!IsType(body, STATSEQ)) {
    body = new2(DagTypeBits(STATSEQ), body);
    body[0] |= kSimplifiedBit;
    StoreSlot(slot, body);
  }
  c->depth++;
  Word length = DagLength(body);
  bool lastInRange = false;
  for (Word i = 1; i < length; i++) {
    DAG *statementSlot = &DagOp(body, i);
    c->count++;
    int64_t n = c->count;
    bool inRange = w.first <= n && n <= w.last;
    if (!inRange && n == w.first && w.last == 0) {
      c->foundSlot = statementSlot;
      w.foundDepth = c->depth;
      return false;
    }
    // Unwrap.
    DAG content = *statementSlot;
    DAG statement = content;
    char breakpointMarker = ' ';
    bool hasBreakpoint = false;
    DAG table = nullptr;
    c->profiled = 0;
    if (IsBreakpointMarker(statement)) {
      DAG call = DagOp(statement, 1);
      breakpointMarker = DagLength(DagOp(call, 2)) <= 1 ? '*' : '?';
      hasBreakpoint = true;
      statement = DagOp(statement, 2);
    } else if (IsProfileMarker(statement)) {
      DAG args = DagOp(statement, 2);
      statement = DagOp(args, 3);
      table = TraceTableOf(DagOp(args, 1));
      if (table != nullptr) {
        TraceVectorRow(table, n);
        c->profiled = 1;
      }
    }
    // Position marker.
    DAG stopped = w.state->stoppedStatement;
    char position = ' ';
    if (stopped != nullptr && (statement == stopped || content == stopped))
      position = '!';
    else if (RunningInActivation(w.procedure, content, statement, w.state))
      position = '>';
    if (c->mode == kListingMarkers) {
      ListingPutChar(w, breakpointMarker);
      ListingPutChar(w, position);
    }
    bool isStopped = position == '!';
    bool firstExact = isStopped && (c->stopNumber == 0 || !w.stopExact);
    if (c->mode == kListingCompact && !inRange && firstExact) inRange = true;
    if (inRange && c->mode <= kListingColour) {
      if (c->profiled) {
        WriteProfileHeader(w, table);
        const int64_t *v = reinterpret_cast<const int64_t *>(TraceVectorRow(table, n));
        char head[160];
        std::snprintf(head, sizeof head, kProfileStatementHead, (long)n, (long long)v[0], double(v[1]) / 1000.0,
                      (long long)v[2]);
        ListingAppend(w, head);
      } else {
        char number[32];
        std::snprintf(number, sizeof number, "%4ld", (long)n);
        Role(w, kRolePlain);
        ListingAppend(w, number);
        Role(w, kRoleBreakpoint);
        ListingPutChar(w, breakpointMarker);
        Role(w, kRoleMarker);
        ListingPutChar(w, w.first == w.last ? ' ' : position);
        Role(w, kRolePlain);
        ListingPutChar(w, ' ');
      }
      ListingIndent(w);
    } else if (inRange && c->mode == kListingCompact) {
      char number[32];
      std::snprintf(number, sizeof number, ",%ld): ", (long)n);
      ListingAppend(w, number);
    }
    // Where the stopped statement is.
    // Expressions are shared: a statement such as a bare local also occurs
    // inside earlier statements, so the statement itself outranks a
    // statement that merely contains the same node.
    if (stopped != nullptr && (isStopped || ExpressionsContain(statement, stopped))) {
      c->markerFlag = !isStopped;
      if (c->stopNumber == 0 || firstExact) {
        c->stopNumber = n;
        c->positionCode = c->depth;
        w.stopExact = isStopped;
      } else if (isStopped || !w.stopExact) {
        c->stopNumber = hasBreakpoint ? -n : -(c->stopNumber < 0 ? -c->stopNumber : c->stopNumber);
        c->positionCode = 4;
      } else {
        c->markerFlag = 0;
      }
    } else {
      c->markerFlag = 0;
    }
    // The statement.
    bool written = inRange && Writes(w);
    int64_t depthBefore = c->depth;
    // A compound statement out of the range whose closing words were written
    // ends its line like a written one, so the next line starts fresh.
    bool closed = false;
    if (IsType(statement, IF)) {
      closed = WriteIf(w, statement, inRange);
    } else if (IsType(statement, FOR)) {
      closed = WriteFor(w, statement, inRange);
    } else if (IsType(statement, TRY)) {
      closed = WriteTry(w, statement, inRange);
    } else if (written) {
      ListingPrintExpression(w, statement, 0);
    }
    c->depth = depthBefore;
    if (c->foundSlot != nullptr) return false;
    if (written || (closed && c->mode != kListingCompact)) Punctuation(w, i + 1 < length ? ";\n" : "\n");
    if (written && c->mode == kListingCompact) w.done = true;
    if (w.done) return true;
    lastInRange = inRange;
  }
  c->depth--;
  return lastInRange;
}

// --- names and refusals --------------------------------------------------------

void Refuse(DAG name, DAG procedure, bool checkBody) {
  if (IsNamed(name, "debugger")) KernelException(kMsgCannotDebugDebugger);
  if (!checkBody || procedure == nullptr) return;
  Word word = ProcOptionWord(procedure);
  if (word & kOptionEncrypted) KernelException(kMsgCannotDebugEncrypted);
  if (ProcBuiltinNumber(procedure) != 0 && IsEmptyBody(DagOp(procedure, kProcBodyWord)))
    KernelException(kMsgCannotDebugBuiltin);
}

DAG ModuleDefinitionName(DAG module) {
  if (!IsType(module, MODULE) || DagLength(module) <= 2) return nullptr;
  DAG definition = DagOp(module, 2);
  if (!IsType(definition, MODDEF) || DagLength(definition) <= kModdefName) return nullptr;
  DAG name = DagOp(definition, kModdefName);
  return IsType(name, NAME) ? name : nullptr;
}

DAG MemberSelection(DAG left, DAG right) { return new3(DagTypeBits(MEMBER), left, right); }

DAG ShownName(DAG name) {
  if (!IsType(name, DCOLON)) return name;
  DAG left = DagOp(name, 1), right = DagOp(name, 2);
  DAG moduleName = ModuleDefinitionName(EvalMemberChain(left));
  return moduleName != nullptr ? MemberSelection(moduleName, right) : right;
}

int64_t InitialWidth() {
  DAG answer = nullptr;
  int code = RunTrapped([&] {
    answer = InterfaceCallback(newFUNCTION(naminstall("INTERFACE_GET"), new2(DagTypeBits(EXPSEQ),
                                                                             naminstall("screenwidth"))));
  });
  // An interrupt or an expired time limit is the computation's, not a width.
  if (code == kJumpError && IsStoppingError(CurrentThreadState())) RethrowLastError();
  if (code != 0 && code != kJumpError) throw KernelJump{code};
  answer = code == 0 ? UnwrapSingleton(answer) : nullptr;
  if (answer != nullptr && IsImmediate(answer) && ImmediateValue(answer) >= 0) return ImmediateValue(answer);
  return kDefaultScreenWidth;
}

// The text of a context is released on every way out unless it was handed back.
struct TextGuard {
  ListingContext *c;
  ~TextGuard() {
    if (c != nullptr && c->text != nullptr) {
      DisposeString(c->text);
      c->text = nullptr;
    }
  }
};

Walker NewWalker(ListingContext *c, DAG procedure, int64_t first, int64_t last) {
  Walker w{};
  w.c = c;
  w.procedure = procedure;
  w.first = first;
  w.last = last;
  w.state = CurrentThreadState();
  w.indentAmount = IndentAmountSetting();
  w.colour = c->mode == kListingColour && CurrentIFVars() != nullptr && CurrentIFVars()->ansi != 0;
  return w;
}

void SimplifyBodyInPlace(DAG procedure) {
  DAG *slot = &DagOp(procedure, kProcBodyWord);
  DAG body = *slot;
  if (IsNode(body) && !IsSimplified(body)) StoreSlot(slot, Simplify(body, 1, CurrentThreadState()));
}

void EndProc(Walker &w) {
  ListingKeyword(w, LongDelimSetting() ? "end proc\n" : "end\n", kRoleKeyword);
}

void WriteHeaderElement(Walker &w, DAG e) {
  ListingPrintExpression(w, e, 0);
}

bool IsEndOfParametersMarker(DAG e) {
  while (IsType(e, DCOLON) || IsType(e, ASSIGN) || IsType(e, EQUATION)) e = DagOp(e, 1);
  return IsType(e, NAME) && std::strncmp(DagText(e), " $", 2) == 0;
}

}  // namespace

void InitListingOptions(ListingContext *context) {
  *context = ListingContext{};
  context->mode = kListingPlain;
  context->width = InitialWidth();
}

bool IsProfileMarker(DAG statement) {
  if (!IsType(statement, FUNCTION) || !IsNamed(DagOp(statement, 1), "TRACE")) return false;
  DAG args = DagOp(statement, 2);
  return IsType(args, EXPSEQ) && DagLength(args) == 4;
}

void PrintProcedureHeader(DAG procedure, ListingContext *context) {
  Walker w = NewWalker(context, procedure, 0, 0);
  ListingKeyword(w, "proc", kRoleKeyword);
  Punctuation(w, "(");
  DAG params = DagOp(procedure, kProcParamsWord);
  int64_t p = ProcPositionalCount(procedure);
  bool opened = false, marker = false;
  if (IsType(params, EXPSEQ)) {
    Word n = DagLength(params) - 1;
    bool needSeparator = false;
    for (Word i = 1; i <= n; i++) {
      DAG e = DagOp(params, i);
      if (IsEndOfParametersMarker(e)) {
        marker = true;
        continue;
      }
      if (needSeparator) Punctuation(w, ", ");
      if ((int64_t)i == p + 1 && !opened) {
        Punctuation(w, "{");
        opened = true;
      }
      WriteHeaderElement(w, e);
      needSeparator = true;
    }
    if (opened) Punctuation(w, "}");
    if (marker) Punctuation(w, opened ? ", $" : (n > 1 ? ", $" : "$"));
  }
  Punctuation(w, ")\n");
  DAG locals = DagOp(procedure, kProcLocalsWord);
  if (!IsEmptyBody(locals)) {
    ListingKeyword(w, "local ", kRoleDeclaration);
    ListingPrintExpression(w, locals, 0);
    Punctuation(w, ";\n");
  }
  DAG globals = DagLength(procedure) > kProcGlobalsWord ? DagOp(procedure, kProcGlobalsWord) : nullptr;
  if (!IsEmptyBody(globals)) {
    ListingKeyword(w, "global ", kRoleDeclaration);
    ListingPrintExpression(w, globals, 0);
    Punctuation(w, ";\n");
  }
}

DAG ShowStatements(DAG procedure, int64_t first, int64_t last, ListingContext *context) {
  DAG name = procedure;
  DAG p = ResolveProcedure(procedure, 1);
  Refuse(name, p, true);
  int64_t f = (first == 0 && last != 0) ? last : first;
  bool locate = first != 0 && last == 0;
  TextGuard guard{context};
  context->foundSlot = nullptr;
  Walker w = NewWalker(context, p, f, last);
  if (locate) {
    // No text: nothing is printed while a slot is looked for.
  } else if (context->mode == kListingMarkers) {
    context->text = NewLongString();
  } else if ((last != 0 || first == last) && context->mode == kListingSilent) {
    context->text = NewLongString();
  } else if (last != 0 || first == last) {
    context->text = NewLongString();
    if (context->mode == kListingCompact) ListingAppend(w, " #(");
    ListingPrintExpression(w, ShownName(name), 0);
    if (first != 0 && last != 0) {
      ListingAppend(w, " := ");
      PrintProcedureHeader(p, context);
      if (f >= 2) ListingAppend(w, kEllipsisLine);
    } else if (context->mode != kListingCompact) {
      ListingAppend(w, ":\n");
    }
  }
  SimplifyBodyInPlace(p);
  context->headerPending = 1;
  bool listedLast = WalkStatements(w, &DagOp(p, kProcBodyWord));
  if (locate) {
    context->depth = w.foundDepth;
    return nullptr;
  }
  if (context->text == nullptr) return nullptr;
  if (context->mode == kListingMarkers) {
    char *text = context->text;
    context->text = nullptr;
    return StringToKString(text);
  }
  if (context->mode == kListingCompact && context->stopNumber == 0) ListingAppend(w, "):");
  if (first != 0 && last != 0) {
    if (!listedLast) ListingAppend(w, kEllipsisLine);
    EndProc(w);
  }
  char *text = context->text;
  context->text = nullptr;
  return StringToName(text);
}

DAG ShowOverloadedProcedure(DAG name, DAG procedure, int64_t first, int64_t last, int64_t index,
                            ListingContext *context) {
  DAG list = OverloadCandidates(procedure);
  DAG members = list != nullptr ? DagOp(list, 1) : EmptyExpseq;
  int64_t k = IsType(members, EXPSEQ) ? (int64_t)DagLength(members) - 1 : 0;
  if (index < 0 || index > k) {
    if (k == 1) KernelException(kMsgOverloadIndexOnlyOne, Newint(k), Newint(index));
    KernelException(kMsgOverloadIndexRange, Newint(k), Newint(index));
  }
  Refuse(name, nullptr, false);
  DAG shown = IsType(name, DCOLON) ? MemberSelection(DagOp(name, 1), DagOp(name, 2)) : name;
  int64_t f = (first == 0 && last != 0) ? last : first;
  TextGuard guard{context};
  context->text = NewLongString();
  Walker w = NewWalker(context, procedure, f, last);
  if (context->mode == kListingCompact) ListingAppend(w, " #(");
  ListingPrintExpression(w, shown, 0);
  // One member listed with its statements is framed like the whole list, so
  // the closing "] )" has its opening.
  if (index == 0 || f != 0) ListingAppend(w, " := overload( [\n");
  for (int64_t i = index == 0 ? 1 : index; i <= (index == 0 ? k : index); i++) {
    DAG member = DagOp(members, (Word)i);
    DAG p = OverloadMemberProcedure(member);
    if (p == nullptr) continue;
    context->depth = 0;
    context->count = 0;
    context->foundSlot = nullptr;
    w.procedure = p;
    w.done = false;
    if (f != 0) {
      Refuse(name, p, true);
      PrintProcedureHeader(p, context);
      if (f >= 2) ListingAppend(w, kEllipsisLine);
    } else if (context->mode != kListingCompact) {
      ListingAppend(w, ":\n");
    }
    SimplifyBodyInPlace(p);
    context->headerPending = 1;
    bool listedLast = WalkStatements(w, &DagOp(p, kProcBodyWord));
    if (context->mode == kListingCompact && context->stopNumber == 0) ListingAppend(w, "):");
    if (f != 0) {
      if (!listedLast) ListingAppend(w, kEllipsisLine);
      ListingKeyword(w, LongDelimSetting() ? "end proc" : "end", kRoleKeyword);
    }
    if (i < (index == 0 ? k : index)) ListingAppend(w, ",");
    if (context->mode != kListingCompact) ListingAppend(w, "\n");
  }
  ListingAppend(w, "] )\n");
  char *text = context->text;
  context->text = nullptr;
  return StringToName(text);
}

DAG ShowCompactPosition(DAG name, DAG statement) {
  _ThreadLocalData *state = CurrentThreadState();
  if (ResolveProcedure(name, 0) == nullptr) return naminstall(" #unknown");
  struct Kept {
    _ThreadLocalData *state;
    DAG saved;
    ~Kept() { state->stoppedStatement = saved; }
  } kept{state, state->stoppedStatement};
  state->stoppedStatement = statement;
  ListingContext context;
  InitListingOptions(&context);
  context.mode = kListingCompact;
  return ShowStatements(name, 0, 0, &context);
}

int64_t StatementNumberOf(DAG procedure, DAG statement) {
  _ThreadLocalData *state = CurrentThreadState();
  if (ResolveProcedure(procedure, 0) == nullptr) return 0;
  struct Kept {
    _ThreadLocalData *state;
    DAG saved;
    ~Kept() { state->stoppedStatement = saved; }
  } kept{state, state->stoppedStatement};
  state->stoppedStatement = statement;
  ListingContext context;
  InitListingOptions(&context);
  context.mode = kListingCompact;
  DAG text = ShowStatements(procedure, 0, 0, &context);
  (void)text;
  return context.stopNumber;
}

DAG FindTraceTableName(DAG procedure) {
  for (int64_t n = 1;; n++) {
    ListingContext context;
    InitListingOptions(&context);
    ShowStatements(procedure, n, 0, &context);
    if (context.foundSlot == nullptr) return nullptr;
    if (IsProfileMarker(*context.foundSlot)) return DagOp(DagOp(*context.foundSlot, 2), 1);
  }
}

DAG PrintedNameHook(PrintContext *context, const char *text) {
  DAG name = naminstall(text);
  if (context != nullptr) context->printedName = name;
  return name;
}
