// Line information of procedures and module definitions read from source:
// kept and recorded per source file (which named procedure spans which
// lines), or stripped; and the breakpoints the library debugger asked for by
// file and line, placed as soon as a procedure covering the line is read.
#include <sys/stat.h>

#include <string>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "io/io.h"
#include "parse/parse.h"
#include "platform/platform.h"
#include "simplify/simplify.h"
#include "tools/debug.h"
#include "tools/lineinfo.h"
#include "tools/lookup.h"

namespace {

constexpr char kWarnPendingNotInProcedure[] =
    "ignoring pending breakpoint not in a procedure on line %1 of \"%2\"";

constexpr Word kProcLineInfoWord = 10;
constexpr Word kModdefLineInfoWord = 6;

Word LineInfoWord(DAG node) {
  if (IsType(node, PROC)) return kProcLineInfoWord;
  if (IsType(node, MODDEF)) return kModdefLineInfoWord;
  return 0;
}

bool IsUsableSequence(DAG info) {
  return IsType(info, EXPSEQ) && DagLength(info) > 1 && IsType(DagOp(info, 1), LIST);
}

DAG NewList(DAG a, DAG b) { return new2(DagTypeBits(LIST), new3(DagTypeBits(EXPSEQ), a, b)); }

bool IsInteger(DAG x) { return IsImmediate(x) || IsType(x, INTPOS) || IsType(x, INTNEG); }

}  // namespace

// The parser writes an entry's fields as the LIST's own words ([file, line,
// start, end, kind]); a LIST around a sequence is read the same way.
int64_t LineEntryFieldCount(DAG e) {
  if (!IsType(e, LIST) || DagLength(e) < 2) return 0;
  DAG inner = DagOp(e, 1);
  if (IsType(inner, EXPSEQ)) return int64_t(DagLength(inner)) - 1;
  return int64_t(DagLength(e)) - 1;
}

DAG LineEntryField(DAG e, int64_t k) {
  DAG inner = DagOp(e, 1);
  return IsType(inner, EXPSEQ) ? DagOp(inner, Word(k)) : DagOp(e, Word(k));
}

bool IsRegisteredLineEntry(DAG e) {
  return LineEntryFieldCount(e) >= 4 && IsType(LineEntryField(e, 1), STRING) && IsImmediate(LineEntryField(e, 2));
}

const std::string &LineInfoRoot() {
  // Read once: the environment of a running kernel is outside input.
  static const std::string root = [] {
    std::string r = GetInstallationRoot();
    for (char &c : r)
      if (c == '\\') c = '/';
    if (!r.empty() && r.back() != '/') r += '/';
    return r;
  }();
  return root;
}

std::string LineInfoFileName(const char *text) {
  if (text[0] != '>') return text;
  return LineInfoRoot() + (text + 1);
}

// Opening the file would hang on a FIFO or a device: only a regular file the
// secure mode lets us read counts.
bool IsReadableRegularFile(const char *path) {
  if (SecureModeOn() && !CheckReadAccess(path)) return false;
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

DAG LineInfoOf(DAG node) {
  Word word = LineInfoWord(node);
  if (word == 0 || DagLength(node) <= word) return nullptr;
  DAG info = DagOp(node, word);
  return IsUsableSequence(info) ? info : nullptr;
}

void StripProcedureLineInfo(DAG definition) {
  Word word = LineInfoWord(definition);
  if (word == 0 || DagLength(definition) <= word) return;
  // A module's slot is its description when it holds no line information.
  if (IsType(definition, MODDEF) && !IsUsableSequence(DagOp(definition, word))) return;
  DagOp(definition, word) = EmptyExpseq;
}

namespace {

// The known procedures of one file: a LIST of [name, first .. last], ordered
// by the address of the name, found by halving.
// [name, first .. last] as registration writes it: the table is a global
// name, and anything may have been stored there.
bool IsRangeEntry(DAG e) {
  if (!IsType(e, LIST) || !IsType(DagOp(e, 1), EXPSEQ) || DagLength(DagOp(e, 1)) != 3) return false;
  DAG pair = DagOp(e, 1);
  DAG range = DagOp(pair, 2);
  return IsType(DagOp(pair, 1), NAME) && IsType(range, RANGE) && IsImmediate(DagOp(range, 1)) &&
         IsImmediate(DagOp(range, 2));
}

bool IsRangeList(DAG entries) {
  if (!IsType(entries, LIST) || !IsType(DagOp(entries, 1), EXPSEQ)) return false;
  DAG seq = DagOp(entries, 1);
  for (Word i = 1; i < DagLength(seq); i++)
    if (!IsRangeEntry(DagOp(seq, i))) return false;
  return true;
}

DAG WidenFileRange(DAG entries, DAG name, int64_t line) {
  DAG seq = IsRangeList(entries) ? DagOp(entries, 1) : EmptyExpseq;
  Word n = DagLength(seq) - 1;
  Word lo = 1, hi = n + 1;
  while (lo < hi) {
    Word mid = (lo + hi) / 2;
    DAG key = DagOp(DagOp(DagOp(seq, mid), 1), 1);
    if ((uintptr_t)key < (uintptr_t)name) lo = mid + 1;
    else hi = mid;
  }
  DAG grown;
  if (lo <= n && DagOp(DagOp(DagOp(seq, lo), 1), 1) == name) {
    DAG range = DagOp(DagOp(DagOp(seq, lo), 1), 2);
    int64_t first = ImmediateValue(DagOp(range, 1)), last = ImmediateValue(DagOp(range, 2));
    if (line >= first && line <= last) return entries;
    if (line < first) first = line;
    else last = line;
    grown = ShallowCopyDag(seq);
    DagOp(grown, lo) = NewList(name, new3(DagTypeBits(RANGE), ImmediateInt(first), ImmediateInt(last)));
  } else {
    grown = newl2(n + 2, DagTypeBits(EXPSEQ));
    for (Word i = 1; i < lo; i++) DagOp(grown, i) = DagOp(seq, i);
    DagOp(grown, lo) = NewList(name, new3(DagTypeBits(RANGE), ImmediateInt(line), ImmediateInt(line)));
    for (Word i = lo; i <= n; i++) DagOp(grown, i + 1) = DagOp(seq, i);
  }
  return Simplify(new2(DagTypeBits(LIST), grown), 1, CurrentThreadState());
}

DAG FileKey(const std::string &file) { return new2(DagTypeBits(EXPSEQ), strinstall(file.c_str())); }

DAG KnownLineInfoTable() {
  DAG name = DebuggerName("known_lineinfo");
  DAG table = GetNameValue(name);
  if (!IsType(table, TABLE)) {
    table = NewTableOrArray(0, EmptyExpseq);
    SetDebuggerName(name, table);
  }
  return table;
}

DAG LookupFile(DAG table, DAG key) {
  DAG entry = ApplyIndexingFunction(key, ImmediateInt(0), table, nullptr);
  return entry == (DAG)kTableNoEntry ? nullptr : entry;
}

// The statement number of the first statement whose entry's line is L or
// later, 0 when none.
int64_t StatementAtLine(DAG procedure, int64_t line) {
  DAG info = LineInfoOf(procedure);
  if (info == nullptr) return 0;
  for (Word j = 2; j < DagLength(info); j++) {
    DAG e = DagOp(info, j);
    if (IsRegisteredLineEntry(e) && ImmediateValue(LineEntryField(e, 2)) >= line) return int64_t(j) - 1;
  }
  return 0;
}

DAG PendingEntryAt(DAG pending, Word i) { return IsType(pending, LIST) ? pending : DagOp(pending, i); }

void PlacePendingBreakpoints(DAG table) {
  DAG pendingName = DebuggerName("pending_breakpoints");
  DAG pending = GetNameValue(pendingName);
  if (pending == nullptr || IsImmediate(pending) || (!IsType(pending, EXPSEQ) && !IsType(pending, LIST))) return;
  Word count = IsType(pending, LIST) ? 1 : DagLength(pending) - 1;
  for (Word i = 1; i <= count; i++) {
    DAG entry = PendingEntryAt(pending, i);
    if (!IsType(entry, LIST)) continue;
    DAG fields = DagOp(entry, 1);
    if (!IsType(fields, EXPSEQ) || DagLength(fields) < 3 || !IsType(DagOp(fields, 1), STRING) ||
        !IsImmediate(DagOp(fields, 2)))
      continue;
    DAG file = DagOp(fields, 1);
    int64_t line = ImmediateValue(DagOp(fields, 2));
    DAG known = LookupFile(table, new2(DagTypeBits(EXPSEQ), file));
    if (!IsType(known, LIST) || !IsType(DagOp(known, 1), EXPSEQ)) continue;
    DAG ranges = DagOp(known, 1), name = nullptr;
    for (Word k = 1; k < DagLength(ranges) && name == nullptr; k++) {
      if (!IsRangeEntry(DagOp(ranges, k))) continue;
      DAG pair = DagOp(DagOp(ranges, k), 1);
      DAG range = DagOp(pair, 2);
      if (ImmediateValue(DagOp(range, 1)) <= line && line <= ImmediateValue(DagOp(range, 2))) name = DagOp(pair, 1);
    }
    if (name == nullptr) continue;
    // The entry leaves the pending ones before stopat runs: an error there
    // must not place it a second time at the next read.
    DAG rest;
    if (IsType(pending, LIST)) {
      rest = EmptyExpseq;
    } else {
      rest = newl2(DagLength(pending) - 1, DagTypeBits(EXPSEQ));
      for (Word k = 1, at = 1; k < DagLength(pending); k++)
        if (k != i) DagOp(rest, at++) = DagOp(pending, k);
      rest = Simplify(rest, 1, CurrentThreadState());
    }
    SetDebuggerName(pendingName, rest);
    DAG value = GetNameValue(name);
    if (IsType(value, PROC)) {
      int64_t n = StatementAtLine(value, line);
      if (n > 0) {
        DAG args = DagLength(fields) > 3
                       ? new4(DagTypeBits(EXPSEQ), name, ImmediateInt(n), DagOp(fields, 3))
                       : new3(DagTypeBits(EXPSEQ), name, ImmediateInt(n));
        ApplyFunction(newFUNCTION(naminstall("stopat"), args), false, CurrentThreadState());
      }
    } else {
      KernelWarning(2, kWarnPendingNotInProcedure, ImmediateInt(line), file);
    }
    // The sequence changed under us: start over on what is left.
    pending = GetNameValue(pendingName);
    if (pending == nullptr || IsImmediate(pending) || (!IsType(pending, EXPSEQ) && !IsType(pending, LIST))) return;
    count = IsType(pending, LIST) ? 1 : DagLength(pending) - 1;
    i = 0;
  }
}

}  // namespace

bool RegisterProcedureLineInfo(DAG name, DAG definition, _ThreadLocalData *state) {
  (void)state;
  if (!KeepDebugInfo) return false;
  DAG info = LineInfoOf(definition);
  if (info == nullptr) return false;
  bool keepOnly = name == ImmediateInt(0);
  if (name == nullptr) name = NameAnonymousProcedure(definition);
  if (IsType(name, TABLEREF)) name = StripTableRefs(name);
  DAG table = KnownLineInfoTable();
  bool registered = false, exists = false;
  DAG previousFile = nullptr;
  DAG key = nullptr;
  for (Word i = 1; i < DagLength(info); i++) {
    DAG e = DagOp(info, i);
    if (!IsRegisteredLineEntry(e)) continue;
    DAG file = LineEntryField(e, 1);
    if (previousFile == nullptr || file != previousFile) {
      std::string path = LineInfoFileName(DagText(file));
      exists = IsReadableRegularFile(path.c_str());
      key = FileKey(path);
      previousFile = file;
    }
    if (!exists) continue;
    registered = true;
    if (keepOnly || !IsType(name, NAME)) continue;
    DAG entries = LookupFile(table, key);
    DAG updated = WidenFileRange(entries, name, ImmediateValue(LineEntryField(e, 2)));
    if (updated != entries) ApplyIndexingFunction(key, ImmediateInt(0), table, updated);
  }
  if (!registered) return false;
  // Asked only whether to keep, nothing new is known: and the .k reader that
  // asks is in the middle of its text, where library code must not run.
  if (!keepOnly) PlacePendingBreakpoints(table);
  return true;
}

// A definition read from source: its line information recorded, or stripped
// when it is not to stay.
void NoteDefinitionRead(DAG name, DAG definition, _ThreadLocalData *state) {
  if (!IsType(definition, PROC) && !IsType(definition, MODDEF)) return;
  if (!RegisterProcedureLineInfo(name, definition, state)) StripProcedureLineInfo(definition);
}

