// Where a statement of a definition came from (its line-information list,
// entry n + 1 for the statement numbered n), the location line sent before a
// result is shown, and the name of the running procedure in trace lines.
#include <cstring>
#include <string>

#include "eval/eval.h"
#include "eval/execution.h"
#include "interface/hostapi.h"
#include "tools/debug.h"
#include "tools/lineinfo.h"
#include "tools/trace_reports.h"

namespace {

constexpr char kNameTopLevel[] = "top level";
constexpr char kNameUnknown[] = "unknown";
constexpr int kBodyWord = 5;

enum class Answer { kNotFound, kFound, kInterpolated };

// One search for a statement, counting the statements walked past in the
// order the line list holds their entries.
struct LineSearch {
  DAG target;
  int64_t counter;
  int64_t limit;
  bool exhausted = false;

  static bool IsReference(DAG x) { return IsType(x, LOCAL) || IsType(x, PARAM) || IsType(x, LEXICAL); }

  bool Matches(DAG x) const {
    if (x == target) return true;
    return IsReference(x) && IsReference(target) && DagType(x) == DagType(target) && DagOp(x, 1) == DagOp(target, 1);
  }

  static bool IsLeaf(DAG x) {
    if (!IsNode(x)) return true;
    switch (DagType(x)) {
      case HFLOAT: case STRING: case NAME: case POLY: case ZPPOLY: case SDPOLY: case PROC: case TABLE: case RTABLE:
      case MODDEF: case MODULE: case STOP: case BREAK: case NEXT:
        return true;
      // Their words are limbs and indexes, never nodes to walk.
      case INTNEG: case INTPOS: case LOCAL: case PARAM: case LEXICAL:
        return true;
      default:
        return DagType(x) > USE;
    }
  }

  // A breakpoint or profiling wrapper stands for the statement it wraps.
  static DAG Unwrapped(DAG x) {
    for (;;) {
      if (IsBreakpointMarker(x)) x = DagOp(x, 2);
      else if (IsProfileMarker(x)) x = DagOp(DagOp(x, 2), 3);
      else return x;
    }
  }

  bool Stop() {
    if (counter > limit) exhausted = true;
    return exhausted;
  }

  Answer Sequence(DAG x, bool counting) {
    for (Word i = 1; i < DagLength(x); i++) {
      if (i > 1 && counting) counter++;
      Answer a = Statement(DagOp(x, i), counting);
      if (a != Answer::kNotFound || exhausted) return a;
    }
    return Answer::kNotFound;
  }

  Answer Body(DAG x, bool counting) {
    if (counting) counter++;
    return Statement(x, counting);
  }

  Answer Statement(DAG x, bool counting) {
    if (Stop() || x == nullptr) return Answer::kNotFound;
    x = Unwrapped(x);
    if (Matches(x)) return Answer::kFound;
    if (IsLeaf(x)) return Answer::kNotFound;
    Word n = DagLength(x);
    switch (DagType(x)) {
      case STATSEQ:
      case USE:
        return Sequence(x, counting);
      case FOR: {
        for (Word i = 1; i + 2 < n; i++) {
          Answer a = Expression(DagOp(x, i));
          if (a != Answer::kNotFound || exhausted) return a;
        }
        Answer a = Body(DagOp(x, n - 2), counting);
        if (a != Answer::kNotFound || exhausted) return a;
        return Expression(DagOp(x, n - 1)) != Answer::kNotFound ? Answer::kInterpolated : Answer::kNotFound;
      }
      case IF: {
        Word operands = n - 1;
        for (Word i = 1; i <= operands; i++) {
          bool isBody = i % 2 == 0 || i == operands;
          Answer a;
          if (isBody) {
            a = Body(DagOp(x, i), counting);
          } else {
            a = Expression(DagOp(x, i));
            if (a != Answer::kNotFound) a = i == 1 ? Answer::kFound : Answer::kInterpolated;
          }
          if (a != Answer::kNotFound || exhausted) return a;
        }
        return Answer::kNotFound;
      }
      case TRY: {
        Word operands = n - 1;
        for (Word i = 1; i <= operands; i++) {
          if (i % 2 == 0 && i != operands) continue;  // a catch string
          Answer a = Body(DagOp(x, i), counting);
          if (a != Answer::kNotFound || exhausted) return a;
        }
        return Answer::kNotFound;
      }
      default:
        for (Word i = 1; i < n; i++) {
          Answer a = Expression(DagOp(x, i));
          if (a != Answer::kNotFound || exhausted) return a;
        }
        return Answer::kNotFound;
    }
  }

  // Counting off: the statements inside an expression hold no entries.
  Answer Expression(DAG x) { return Statement(x, false); }
};

bool IsLineInfo(DAG info) { return IsType(info, EXPSEQ) && DagLength(info) > 1 && IsType(DagOp(info, 1), LIST); }

// The parser writes an entry's fields as the LIST's own words; a LIST around
// a sequence is read the same way.
DAG EntryElement(DAG info, int64_t c, Word k) {
  DAG entry = DagOp(info, Word(c));
  if (LineEntryFieldCount(entry) < int64_t(k)) return nullptr;
  return LineEntryField(entry, int64_t(k));
}

// The file as it is reported: relative to the installation root, and cut to
// its last component when short names are asked for.
DAG ReportedFile(DAG file) {
  if (!IsType(file, STRING)) return file;
  const char *text = DagText(file);
  if (text[0] == '>') {
    text += text[1] == '/' ? 2 : 1;
    file = strinstall(text);
  }
  if (KernelOptions.shortlineinfo) {
    const char *slash = strrchr(text, '/');
    if (slash != nullptr && slash[1] != '\0') file = strinstall(slash + 1);
  }
  return file;
}

bool IsInPostParseCheck(_ThreadLocalData *state) {
  DAG *slot = state->procedureSimplifierSlot;
  return slot != nullptr && *slot != nullptr && *slot != EmptyExpseq;
}

ActivationRecord *CurrentActivationOf(_ThreadLocalData *state) {
  CatchFrame *frame = state->currentCatchFrame;
  return frame != nullptr && frame->activation != nullptr ? frame->activation : &state->baseActivation;
}

bool IsTopName(DAG x) { return x == nullptr || x == EmptyExpseq || (IsType(x, EXPSEQ) && DagLength(x) == 1); }

}  // namespace

void ChooseLineEntry(DAG info, DAG body, DAG statement, bool byNumber, int64_t *entry, bool *interpolated) {
  int64_t c = 1;
  bool interp = false;
  int64_t size = int64_t(DagLength(info));
  if (statement == nullptr) {
    c = 1;
  } else if (byNumber && IsImmediate(statement)) {
    c = ImmediateValue(statement) + 1;
  } else {
    LineSearch search{statement, 2, size - 1};
    Answer a = search.Statement(body, true);
    c = a == Answer::kNotFound ? 0 : search.counter;
    interp = a == Answer::kInterpolated;
  }
  if (c < 1 || c >= size) {
    c = 1;
    interp = false;
  }
  *entry = c;
  *interpolated = interp;
}

bool SourceLocationIn(DAG info, DAG body, DAG statement, bool byNumber, DAG *file, DAG *line) {
  *file = *line = nullptr;
  if (!IsLineInfo(info)) return false;
  int64_t c;
  bool interp;
  ChooseLineEntry(info, body, statement, byNumber, &c, &interp);
  *file = ReportedFile(EntryElement(info, c, 1));
  DAG v = EntryElement(info, c, 2);
  if (interp && IsImmediate(v)) {
    DAG next = c < int64_t(DagLength(info)) - 1 ? EntryElement(info, c + 1, 2) : nullptr;
    int64_t e = next != nullptr && IsImmediate(next) ? ImmediateValue(next) : ImmediateValue(v) + 2;
    v = ImmediateInt((ImmediateValue(v) + 3 * e) / 4);
  }
  *line = v;
  return IsType(*file, STRING) && v != nullptr && IsImmediate(v) && ImmediateValue(v) >= 0;
}

bool FindStatementSourceLocation(DAG definition, DAG statement, DAG *file, DAG *line) {
  *file = *line = nullptr;
  if (!IsType(definition, PROC) && !IsType(definition, MODDEF)) return false;
  DAG info = LineInfoOf(definition);
  if (info == nullptr) return false;
  DAG body = DagLength(definition) > kBodyWord ? DagOp(definition, kBodyWord) : nullptr;
  return SourceLocationIn(info, body, statement, IsInPostParseCheck(CurrentThreadState()), file, line);
}

DAG FormatSourceLocation(DAG file, DAG line) {
  DAG parts = new6(DagTypeBits(EXPSEQ), naminstall("|"), file, naminstall(":"), line, naminstall("|"));
  return ConcatenateWithRanges(parts);
}

void TraceStatement(int level, _ThreadLocalData *state) {
  if (KernelOptions.tracelineinfo < level) return;
  ActivationRecord *a = CurrentActivationOf(state);
  DAG proc = a->thisproc;
  if (proc == nullptr || proc == EmptyExpseq || a->parent == nullptr) return;
  DAG file, line;
  if (FindStatementSourceLocation(proc, a->statement, &file, &line))
    InterfaceCallback(NewTraceMessage(kTraceKindText, FormatSourceLocation(file, line)));
}

DAG CurrentProcedureName(int flags, _ThreadLocalData *state) {
  ActivationRecord *a = CurrentActivationOf(state);
  DAG procname = a->procname;
  if (a->parent == nullptr || IsTopName(procname)) return EmptyExpseq;
  DAG name = procname;
  if ((flags & 2) && IsType(procname, NAME) && strcmp(DagText(procname), kNameUnknown) == 0) {
    int64_t c = 0;
    ActivationRecord *p = a;
    while (p != nullptr && p->parent != nullptr && IsType(p->procname, NAME) &&
           strcmp(DagText(p->procname), kNameUnknown) == 0) {
      p = p->parent;
      c++;
    }
    DAG outer = p == nullptr || p->parent == nullptr || IsTopName(p->procname) ? naminstall(kNameTopLevel) : p->procname;
    DAG count = new3(DagTypeBits(SUM), procname, ImmediateInt(c));
    name = new3(DagTypeBits(LESSTHAN), count, outer);
  }
  DAG proc = a->thisproc;
  if (KernelOptions.tracelineinfo != 0 && IsNode(proc) && proc != EmptyExpseq) {
    DAG file, line;
    if (FindStatementSourceLocation(proc, (flags & 1) ? nullptr : a->statement, &file, &line)) {
      DAG parts = new5(DagTypeBits(EXPSEQ), strinstall(""), name, strinstall(" "), FormatSourceLocation(file, line));
      name = ConcatenateWithRanges(parts);
    }
  }
  if (name != procname) name = Simplify(name, 1, state);
  return name;
}
