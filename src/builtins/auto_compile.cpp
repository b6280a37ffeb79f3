// Automatic compilation of procedures declared with option `autocompile`.
// The first call hands the procedure to the library's Compiler:-Compile; the
// answer (or FAIL when there is none) is kept in the procedure's own option
// slot, `autocompile` = R, so the compilation is tried once per procedure.
// Compiled versions are also kept per platform in `autocompiletable`, which
// is what a procedure saved to an archive carries; on loading, the version of
// the running platform is put back into the slot.
#include <cstring>
#include <optional>

#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "library/library.h"
#include "parse/parse.h"
#include "platform/platform.h"
#include "threads/threads.h"

namespace {

constexpr Word kProcOptions = 3;
constexpr int kRememberWarningLevel = 2;

KernelMutex CompilerLoadMutex;

Word SequenceCount(DAG s) { return s == nullptr ? 0 : SeqCount(s); }
DAG SequenceAt(DAG s, Word i) { return IsType(s, EXPSEQ) ? DagOp(s, i) : s; }

bool IsEquationNamed(DAG e, DAG name) { return IsNode(e) && IsType(e, EQUATION) && DagOp(e, 1) == name; }

bool IsAutocompileEntry(DAG e) { return e == Name("autocompile") || IsEquationNamed(e, Name("autocompile")); }

// The position of the `autocompile` entry in an option sequence, 0 when none.
Word AutocompileSlot(DAG options) {
  Word count = SequenceCount(options);
  for (Word i = 1; i <= count; i++)
    if (IsAutocompileEntry(SequenceAt(options, i))) return i;
  return 0;
}

Word OptionPosition(DAG options, DAG name) {
  Word count = SequenceCount(options);
  for (Word i = 1; i <= count; i++)
    if (IsEquationNamed(SequenceAt(options, i), name)) return i;
  return 0;
}

bool IsPlatformKey(DAG key) {
  return IsNode(key) && IsType(key, STRING) && std::strcmp(DagText(key), kSystemName) == 0;
}

// The procedure of the running platform's entry of an `autocompiletable`
// list, or null.
DAG PlatformEntry(DAG list) {
  if (!IsNode(list) || !IsType(list, LIST)) return nullptr;
  DAG elements = DagOp(list, 1);
  Word count = SequenceCount(elements);
  for (Word i = 1; i <= count; i++) {
    DAG e = SequenceAt(elements, i);
    if (IsNode(e) && IsType(e, EQUATION) && IsPlatformKey(DagOp(e, 1))) return DagOp(e, 2);
  }
  return nullptr;
}

// The list with the running platform's entry set to compiled: replaced when
// present, else appended.
DAG WithPlatformEntry(DAG list, DAG compiled) {
  DAG entry = new3(DagTypeBits(EQUATION), strinstall(kSystemName), compiled);
  DAG elements = IsNode(list) && IsType(list, LIST) ? DagOp(list, 1) : EmptyExpseq;
  DAG out = new1(DagTypeBits(EXPSEQ));
  bool replaced = false;
  Word count = SequenceCount(elements);
  for (Word i = 1; i <= count; i++) {
    DAG e = SequenceAt(elements, i);
    if (!replaced && IsNode(e) && IsType(e, EQUATION) && IsPlatformKey(DagOp(e, 1))) {
      e = entry;
      replaced = true;
    }
    out = Append2(out, e);
  }
  if (!replaced) out = Append2(out, entry);
  return new2(DagTypeBits(LIST), out);
}

bool HasRememberedEntries(DAG proc) {
  DAG table = GetRememberTable(proc);
  if (table == EmptyExpseq || table == nullptr) return false;
  return TableCount(table) > 0;
}

// Compiler:-Compile applied to the procedure: its answer when that is a
// procedure, else FAIL. Every failure (no Compiler module, an error inside
// it, an escaping return or break, a non-procedure result) gives FAIL; an
// interrupt, an expired time limit or a stop still ends the computation.
DAG Compile(DAG proc, _ThreadLocalData *state) {
  DAG result = nullptr;
  int code = RunTrapped([&] {
    DAG routine;
    {
      bool threaded = KernelThreadCount.load() >= 2;
      SuspendCollections suspend(state, threaded);
      std::optional<MutexRegion> region;
      if (threaded) region.emplace(CompilerLoadMutex);
      routine = FindSystemFunction("Compiler", "Compile", nullptr);
    }
    DAG call = Simplify(newFUNCTION(routine, new2(DagTypeBits(EXPSEQ), proc)), 1, state);
    DAG answer = eval(call, nullptr, state);
    if (IsNode(answer) && IsType(answer, PROC)) result = answer;
  });
  if (code == kJumpThreadExit || code == kJumpStop) throw KernelJump{code};
  if (code == kJumpError && state->ErrorKind != kErrorOrdinary) RethrowLastError();
  return code == 0 && result != nullptr ? result : Name("FAIL");
}

}  // namespace

DAG AutoCompileProcedure(DAG proc) {
  if (!IsNode(proc) || !IsType(proc, PROC) || DagLength(proc) <= kProcOptions) return nullptr;
  if (ProcedureOptionKind(ProcedureOptionWord(DagOp(proc, kProcOptions))) != kOptionKindAutocompile) return nullptr;
  _ThreadLocalData *state = CurrentThreadState();
  AddressLockRegion hold(proc, state);
  DAG options = DagOp(proc, kProcOptions);
  Word slot = AutocompileSlot(options);
  if (slot != 0 && IsType(SequenceAt(options, slot), EQUATION)) {
    DAG q = DagOp(SequenceAt(options, slot), 2);
    return IsNode(q) && IsType(q, PROC) ? q : proc;
  }
  if (HasRememberedEntries(proc)) KernelWarning(kRememberWarningLevel, kWarnRememberUnused);
  DAG compiled = Compile(proc, state);

  options = DagOp(proc, kProcOptions);
  DAG copy = ShallowCopyDag(options);
  if (IsType(compiled, PROC)) {
    DAG tableName = Name("autocompiletable");
    Word at = OptionPosition(copy, tableName);
    if (at != 0)
      DagOp(copy, at) = new3(DagTypeBits(EQUATION), tableName, WithPlatformEntry(DagOp(SequenceAt(copy, at), 2), compiled));
    else
      copy = Append2(copy, new3(DagTypeBits(EQUATION), tableName, WithPlatformEntry(nullptr, compiled)));
  }
  // A compilation that reached this procedure again (a recursive first call)
  // has settled the slot already; its answer stands.
  slot = AutocompileSlot(copy);
  DAG entry = slot != 0 ? SequenceAt(copy, slot) : Name("autocompile");
  if (entry == Name("autocompile")) {
    entry = new3(DagTypeBits(EQUATION), Name("autocompile"), compiled);
    if (slot != 0)
      DagOp(copy, slot) = entry;
    else
      copy = Append2(copy, entry);
    DagOp(proc, kProcOptions) = Simplify(copy, 1, state);
  }
  DAG q = DagOp(entry, 2);
  return IsNode(q) && IsType(q, PROC) ? q : proc;
}

DAG CompileOnFirstCall(DAG proc) {
  DAG compiled = AutoCompileProcedure(proc);
  return compiled == proc ? nullptr : compiled;
}

void RestoreAutoCompile(DAG proc) {
  if (!IsNode(proc) || !IsType(proc, PROC) || DagLength(proc) <= kProcOptions) return;
  DAG options = DagOp(proc, kProcOptions);
  if (!IsNode(options) || !IsType(options, EXPSEQ)) return;
  Word slot = AutocompileSlot(options);
  if (slot == 0) return;
  DAG copy = ShallowCopyDag(options);
  Word at = OptionPosition(copy, Name("autocompiletable"));
  DAG saved = at != 0 ? PlatformEntry(DagOp(SequenceAt(copy, at), 2)) : nullptr;
  _ThreadLocalData *state = CurrentThreadState();
  DagOp(copy, slot) = saved != nullptr
                          ? new3(DagTypeBits(EQUATION), Name("autocompile"), Simplify(saved, 1, state))
                          : Name("autocompile");
  DagOp(proc, kProcOptions) = Simplify(copy, 1, state);
}
