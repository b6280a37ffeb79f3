// Procedure options: the written `option` clause of a PROC turned into the
// option word and the kept option expressions, the way back to written form,
// and the option queries of the simplifier and of module definitions.
#include <cstring>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "interface/hostapi.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "simplify/simplify.h"

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

static const char kMsgAtMostOneKind[] =
    "a procedure can have at most one of options autocompile, builtin, call_external, hfloat, inline, or procname";
static const char kMsgTraceNeedsInteger[] = "integer expected for rhs of option trace";
static const char kMsgExternalNoOptions[] = "an external procedure cannot have any options";
static const char kMsgCacheAndRemember[] = "a procedure cannot have both option cache and option remember";
static const char kMsgInlineOverload[] = "option overload not permitted for inline procedure:\n %1";
static const char kMsgInlineLocals[] = "local variables not permitted for inline procedure:\n %1";
static const char kMsgInlineLexicals[] = "lexically scoped identifiers not permitted for inline procedure:\n %1";
static const char kMsgInlineTrace[] = "cannot trace inline procedures";

static const char kWarnDuplicateInline[] = "duplicate option inline in procedure %1 ignored";
static const char kWarnDuplicateAutocompile[] = "duplicate option autocompile in procedure %1 ignored";
static const char kWarnDuplicateCallExternal[] = "duplicate option call_external in procedure %1 ignored";
static const char kWarnDuplicateHfloat[] = "duplicate option hfloat in procedure %1 ignored";
static const char kWarnDuplicateProcname[] = "duplicate option procname in procedure %1 ignored";
static const char kWarnDuplicateBuiltin[] = "duplicate option builtin in procedure %1 ignored";
static const char kWarnDuplicateRemember[] = "duplicate option remember in procedure %1 ignored";
static const char kWarnDuplicateCache[] = "duplicate option cache in procedure %1 ignored";
static const char kWarnDuplicateSystem[] = "duplicate option system in procedure %1 ignored";
static const char kWarnDuplicateTrace[] = "duplicate option trace in procedure %1 ignored";
static const char kWarnNotBuiltin[] = "not a built-in function (`%1`)";
static const char kWarnSystemWithCache[] = "option system is ignored when option cache is used";
static const char kWarnCompiledRemember[] = "remember tables are not used in compiled procedures";
static const char kWarnCompiledCache[] = "cache tables are not used in compiled procedures";
static const char kWarnInlineTables[] = "options remember, cache, and system are ineffective for inline procedures";

// The warning level of every definition check.
constexpr int kCheckWarningLevel = 2;

// ---------------------------------------------------------------------------
// Option names
// ---------------------------------------------------------------------------

// A written option names an option when it is the installed name itself or an
// unsimplified NAME of the same text (a local name of that spelling).
static bool MatchesOptionName(DAG x, const char *text) {
  if (!IsType(x, NAME)) return false;
  if (std::strcmp(DagText(x), text) != 0) return false;
  return x == naminstall(text) || !IsSimplified(x);
}

static bool IsOptionEquation(DAG x, const char *lhs) {
  return IsType(x, EQUATION) && MatchesOptionName(DagOp(x, 1), lhs);
}

static bool IsOptionCall(DAG x, const char *function) {
  return IsType(x, FUNCTION) && MatchesOptionName(DagOp(x, 1), function);
}

static Word SequenceCount(DAG s) {
  if (s == nullptr) return 0;
  return IsType(s, EXPSEQ) ? DagLength(s) - 1 : 1;
}

static DAG SequenceAt(DAG s, Word i) { return IsType(s, EXPSEQ) ? DagOp(s, i) : s; }

static DAG CallArguments(DAG call) { return DagLength(call) > 2 ? DagOp(call, 2) : EmptyExpseq; }

// One validity test for builtin numbers, whether written as a number or found
// by name: only the codes the builtin tables name survive a round trip through
// ProcedureOptionsToSeq.
static bool IsKnownBuiltinCode(int64_t n) { return (n >= 203 && n <= 464) || (n >= 542 && n <= 634); }

// ---------------------------------------------------------------------------
// The option word
// ---------------------------------------------------------------------------

int ProcedureOptionKind(Word word) { return int((word >> kOptionKindShift) & 7); }

int64_t ProcedureBuiltinNumber(Word word) { return int64_t((word >> kOptionBuiltinShift) & 0xfff); }

namespace {

// What a kind option records and what its duplicate says.
struct KindOption {
  const char *name;
  int kind;
  const char *duplicate;
};

constexpr KindOption kKindOptions[] = {
    {"autocompile", kOptionKindAutocompile, kWarnDuplicateAutocompile},
    {"call_external", kOptionKindCallExternal, kWarnDuplicateCallExternal},
    {"hfloat", kOptionKindHfloat, kWarnDuplicateHfloat},
    {"inline", kOptionKindInline, kWarnDuplicateInline},
    {"procname", kOptionKindProcname, kWarnDuplicateProcname},
};

// The options that are one bit with a duplicate warning.
struct FlagOption {
  const char *name;
  Word bit;
  const char *duplicate;  // null: no duplicate test
};

constexpr FlagOption kFlagOptions[] = {
    {"remember", kOptionRemember, kWarnDuplicateRemember},
    {"system", kOptionSystem, kWarnDuplicateSystem},
    {"threadsafe", kOptionThreadsafe, nullptr},
    {"lock", kOptionLock, nullptr},
    {"shared", kOptionShared, nullptr},
    {"norecurse", kOptionNorecurse, nullptr},
};

struct OptionScan {
  DAG proc;
  bool tolerant;
  bool warn;
  Word word;
  DAG kept;       // the new sequence, option word first
  DAG trace;      // the last accepted `trace` = n, or null
  DAG body;       // the body slot to install (a bare builtin empties it)
};

int KindOf(const OptionScan &scan) { return ProcedureOptionKind(scan.word); }
bool HasBuiltin(const OptionScan &scan) { return ProcedureBuiltinNumber(scan.word) != 0; }

void SetBuiltin(OptionScan &scan, int64_t n) {
  scan.word = (scan.word & ~(Word(0xfff) << kOptionBuiltinShift)) | (Word(n & 0xfff) << kOptionBuiltinShift);
}

void Keep(OptionScan &scan, DAG option) { scan.kept = Append2(scan.kept, option); }

void ApplyKindOption(OptionScan &scan, DAG option, const KindOption &k) {
  if (HasBuiltin(scan) || KindOf(scan) != 0) {
    if (KindOf(scan) == k.kind) {
      if (scan.warn) KernelWarning(kCheckWarningLevel, k.duplicate, scan.proc);
      return;
    }
    if (!scan.tolerant) KernelException(kMsgAtMostOneKind);
    Keep(scan, option);
    return;
  }
  scan.word = (scan.word & ~(Word(7) << kOptionKindShift)) | (Word(k.kind) << kOptionKindShift);
}

void ApplyBuiltinEquation(OptionScan &scan, DAG option) {
  if (KindOf(scan) != 0 && !HasBuiltin(scan)) {
    if (!scan.tolerant) KernelException(kMsgAtMostOneKind);
    Keep(scan, option);
    return;
  }
  if (scan.warn && HasBuiltin(scan)) {
    KernelWarning(kCheckWarningLevel, kWarnDuplicateBuiltin, scan.proc);
    return;
  }
  DAG x = DagOp(option, 2);
  int64_t code = 0;
  if (IsImmediate(x)) {
    code = ImmediateValue(x);
  } else if (IsType(x, NAME) || IsType(x, STRING)) {
    DAG found = QueryBuiltin(x);
    if (IsImmediate(found)) code = ImmediateValue(found);
  }
  if (IsKnownBuiltinCode(code))
    SetBuiltin(scan, code);
  else
    KernelWarning(kCheckWarningLevel, kWarnNotBuiltin, x);
}

void ApplyBareBuiltin(OptionScan &scan) {
  DAG body = scan.body;
  if (IsImmediate(body) && IsKnownBuiltinCode(ImmediateValue(body))) {
    SetBuiltin(scan, ImmediateValue(body));
    scan.body = EmptyExpseq;
  } else {
    KernelWarning(kCheckWarningLevel, kWarnNotBuiltin, body);
  }
}

bool IsCallseqOnlyArgument(DAG call) {
  DAG args = CallArguments(call);
  if (SequenceCount(args) != 1) return false;
  DAG a = SequenceAt(args, 1);
  if (IsType(a, UNEVAL)) a = DagOp(a, 1);
  return MatchesOptionName(a, "callseq_only");
}

void ApplyOption(OptionScan &scan, DAG e) {
  if (MatchesOptionName(e, "operator")) {
    scan.word |= kOptionOperator;
    return;
  }
  if (MatchesOptionName(e, "inline")) return ApplyKindOption(scan, e, kKindOptions[3]);
  if (IsOptionEquation(e, "builtin")) return ApplyBuiltinEquation(scan, e);
  if (MatchesOptionName(e, "builtin")) return ApplyBareBuiltin(scan);
  if (MatchesOptionName(e, "autocompile") || IsOptionEquation(e, "autocompile"))
    return ApplyKindOption(scan, e, kKindOptions[0]);
  if (MatchesOptionName(e, "call_external")) return ApplyKindOption(scan, e, kKindOptions[1]);
  if (MatchesOptionName(e, "hfloat")) return ApplyKindOption(scan, e, kKindOptions[2]);
  if (MatchesOptionName(e, "procname")) return ApplyKindOption(scan, e, kKindOptions[4]);
  if (MatchesOptionName(e, "cache") || IsOptionCall(e, "cache")) {
    if (scan.warn && (scan.word & kOptionCache))
      KernelWarning(kCheckWarningLevel, kWarnDuplicateCache, scan.proc);
    else
      scan.word |= kOptionCache;
    return;
  }
  for (const FlagOption &f : kFlagOptions)
    if (MatchesOptionName(e, f.name)) {
      if (f.duplicate != nullptr && scan.warn && (scan.word & f.bit))
        KernelWarning(kCheckWarningLevel, f.duplicate, scan.proc);
      else
        scan.word |= f.bit;
      return;
    }
  if (MatchesOptionName(e, "overload")) {
    if (!(scan.word & kOptionOverloadCallseq)) scan.word |= kOptionOverload;
    return;
  }
  if (IsOptionCall(e, "overload") && IsCallseqOnlyArgument(e)) {
    scan.word = (scan.word & ~(kOptionOverload | kOptionOverloadCallseq)) | kOptionOverloadCallseq;
    return;
  }
  if (MatchesOptionName(e, "trace")) {
    if (scan.warn && (scan.word & (kOptionTrace | kOptionTraceLevel)))
      KernelWarning(kCheckWarningLevel, kWarnDuplicateTrace, scan.proc);
    else
      scan.word |= kOptionTrace;
    return;
  }
  if (IsType(e, EQUATION) && DagOp(e, 1) == naminstall("trace")) {
    if (!IsImmediate(DagOp(e, 2))) KernelException(kMsgTraceNeedsInteger);
    if (scan.warn && (scan.word & (kOptionTrace | kOptionTraceLevel))) {
      KernelWarning(kCheckWarningLevel, kWarnDuplicateTrace, scan.proc);
    } else {
      scan.word |= kOptionTraceLevel;
      scan.trace = e;
    }
    return;
  }
  if (IsType(e, NAME) && std::strcmp(DagText(e), "encrypted") == 0) {
    scan.word |= kOptionEncrypted;
    return;
  }
  if (IsImmediate(e)) return;
  Keep(scan, e);
}

bool HasLocalVariables(DAG locals) {
  if (IsType(locals, LIST)) locals = DagOp(locals, 1);
  return IsType(locals, EXPSEQ) ? DagLength(locals) > 1 : locals != nullptr && locals != EmptyExpseq;
}

bool IsEmptySlot(DAG x) { return x == nullptr || x == EmptyExpseq || (IsType(x, EXPSEQ) && DagLength(x) == 1); }

// The procedure as the inline messages show it: its option sequence without
// the empty-sequence entries, marked simplified so that printing it does not
// simplify it again. A copy: the definition itself is not installed yet.
DAG ProcedureForMessage(DAG proc, DAG options) {
  DAG shown = ShallowCopyDag(proc);
  DAG compact = new1(DagTypeBits(EXPSEQ));
  for (Word i = 1; i <= SequenceCount(options); i++) {
    DAG e = SequenceAt(options, i);
    if (e != EmptyExpseq) compact = Append2(compact, e);
  }
  DagOp(shown, 3) = compact;
  shown[0] |= kSimplifiedBit;
  return shown;
}

// Locals and lexically scoped names, which an inline procedure cannot have.
void RejectInlineDeclarations(DAG proc, DAG options) {
  if (HasLocalVariables(DagOp(proc, 2))) KernelException(kMsgInlineLocals, ProcedureForMessage(proc, options));
  if (DagLength(proc) > 8 && !IsEmptySlot(DagOp(proc, 8)))
    KernelException(kMsgInlineLexicals, ProcedureForMessage(proc, options));
}

bool ModuleOptionsContainEncrypted(DAG moddef) {
  if (!IsType(moddef, MODDEF) || DagLength(moddef) <= 3) return false;
  DAG options = DagOp(moddef, 3);
  DAG encrypted = naminstall("encrypted");
  for (Word i = 1; i <= SequenceCount(options); i++)
    if (SequenceAt(options, i) == encrypted) return true;
  return false;
}

}  // namespace

// The new option slot is built aside and installed only when every check has
// passed, so an error leaves the definition as it was written: a half-processed
// PROC would be skipped by the next attempt's declaration processing.
void ProcessProcedureOptions(DAG proc, int tolerant) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG old = DagOp(proc, 3);
  OptionScan scan{proc, tolerant != 0, tolerant == 0, 1, nullptr, nullptr, DagOp(proc, 5)};
  Word count = SequenceCount(old);
  if (count > 0 && IsImmediate(SequenceAt(old, 1))) {
    scan.word = (Word)SequenceAt(old, 1) | 1;
    scan.warn = false;
  }
  scan.kept = new2(DagTypeBits(EXPSEQ), ImmediateInt(0));

  for (Word i = 1; i <= count; i++) {
    DAG e = SequenceAt(old, i);
    if (MatchesOptionName(e, "autocompile") || IsOptionEquation(e, "autocompile")) {
      Keep(scan, e);
      break;
    }
  }
  for (Word i = 1; i <= count; i++) {
    DAG e = SequenceAt(old, i);
    if (IsOptionCall(e, "cache")) {
      Keep(scan, e);
      break;
    }
  }
  for (Word i = 1; i <= count; i++) ApplyOption(scan, SequenceAt(old, i));
  if (scan.trace != nullptr) Keep(scan, scan.trace);

  int kind = KindOf(scan);
  if (!scan.tolerant) {
    if (kind == kOptionKindCallExternal &&
        (HasBuiltin(scan) || (scan.word & (kOptionOverload | kOptionOverloadCallseq | kOptionRemember |
                                           kOptionCache | kOptionSystem))))
      KernelException(kMsgExternalNoOptions);
    if ((scan.word & kOptionCache) && (scan.word & kOptionRemember)) KernelException(kMsgCacheAndRemember);
    if ((scan.word & kOptionCache) && (scan.word & kOptionSystem)) {
      KernelWarning(kCheckWarningLevel, kWarnSystemWithCache);
      scan.word &= ~kOptionSystem;
    }
  }
  if (kind == kOptionKindAutocompile) {
    if (scan.word & kOptionCache) {
      KernelWarning(kCheckWarningLevel, kWarnCompiledCache);
      scan.word &= ~kOptionCache;
    } else {
      if (scan.word & kOptionRemember) {
        KernelWarning(kCheckWarningLevel, kWarnCompiledRemember);
        scan.word &= ~kOptionRemember;
      }
      scan.word &= ~kOptionSystem;
    }
  }
  if (!scan.tolerant && kind == kOptionKindInline) {
    DagOp(scan.kept, 1) = (DAG)scan.word;
    if (scan.word & (kOptionOverload | kOptionOverloadCallseq))
      KernelException(kMsgInlineOverload, ProcedureForMessage(proc, scan.kept));
    RejectInlineDeclarations(proc, scan.kept);
    if (scan.word & kOptionTrace) KernelException(kMsgInlineTrace);
    if (scan.word & (kOptionRemember | kOptionCache | kOptionSystem)) {
      KernelWarning(kCheckWarningLevel, kWarnInlineTables);
      scan.word &= ~(kOptionRemember | kOptionCache | kOptionSystem);
    }
  }
  DefinitionRecord *innermost = state != nullptr ? state->ProcedureContext : nullptr;
  if (innermost != nullptr && innermost->enclosing != nullptr &&
      ModuleOptionsContainEncrypted(innermost->enclosing->definition))
    scan.word |= kOptionEncrypted;

  DagOp(scan.kept, 1) = (DAG)scan.word;
  DAG result = scan.kept;
  if (!scan.tolerant) result = SimplifyInScope(result, 0, 1, state);
  DagOp(proc, 3) = result;
  DagOp(proc, 5) = scan.body;
}

void CheckInlineProcedureDeclarations(DAG proc) {
  DAG options = DagOp(proc, 3);
  if (ProcedureOptionKind(ProcedureOptionWord(options)) == kOptionKindInline) RejectInlineDeclarations(proc, options);
}

DAG ProcedureOptionsToSeq(DAG options, int byName) {
  Word word = ProcedureOptionWord(options);
  Word count = SequenceCount(options);
  // Kept elements follow the option word; a sequence never processed has none.
  Word firstKept = (count > 0 && IsImmediate(SequenceAt(options, 1))) ? 2 : count + 1;
  DAG out = new1(DagTypeBits(EXPSEQ));
  int kind = ProcedureOptionKind(word);
  if (kind == kOptionKindAutocompile) {
    DAG chosen = naminstall("autocompile");
    for (Word i = count; i >= firstKept && i > 0; i--)
      if (IsOptionEquation(SequenceAt(options, i), "autocompile")) {
        chosen = SequenceAt(options, i);
        break;
      }
    out = Append2(out, chosen);
  }
  int64_t builtin = ProcedureBuiltinNumber(word);
  if (builtin != 0) {
    DAG value = byName ? BuiltinCodeToName(builtin) : Newint(builtin);
    out = Append2(out, new3(DagTypeBits(EQUATION), naminstall("builtin"), value));
  }
  static const char *const kKindNames[] = {nullptr, nullptr, "call_external", "hfloat", "inline", "procname"};
  if (kind >= kOptionKindCallExternal && kind <= kOptionKindProcname) out = Append2(out, naminstall(kKindNames[kind]));
  if (word & kOptionEncrypted) out = Append2(out, naminstall("encrypted"));
  if (word & kOptionRemember) out = Append2(out, naminstall("remember"));
  if (word & kOptionCache) {
    bool keptCall = false;
    for (Word i = firstKept; i <= count; i++)
      if (IsOptionCall(SequenceAt(options, i), "cache")) keptCall = true;
    if (!keptCall) out = Append2(out, naminstall("cache"));
  }
  static const struct {
    Word bit;
    const char *name;
  } kPlainBits[] = {{kOptionSystem, "system"},  {kOptionOperator, "operator"}, {kOptionThreadsafe, "threadsafe"},
                    {kOptionLock, "lock"},      {kOptionShared, "shared"},     {kOptionNorecurse, "norecurse"}};
  for (const auto &b : kPlainBits)
    if (word & b.bit) out = Append2(out, naminstall(b.name));
  for (Word i = firstKept; i <= count; i++) {
    DAG e = SequenceAt(options, i);
    if (MatchesOptionName(e, "autocompile") || IsOptionEquation(e, "autocompile")) continue;
    out = Append2(out, e);
  }
  if (word & kOptionOverloadCallseq)
    out = Append2(out, newFUNCTION(naminstall("overload"), new2(DagTypeBits(EXPSEQ), naminstall("callseq_only"))));
  if (word & kOptionOverload) out = Append2(out, naminstall("overload"));
  if (word & kOptionTrace) out = Append2(out, naminstall("trace"));
  return out;
}

bool HasHfloatOption(DAG x) {
  if (!IsNode(x)) return false;
  if (IsType(x, PROC)) return DagLength(x) > 3 && ProcedureOptionKind(ProcedureOptionWord(DagOp(x, 3))) == kOptionKindHfloat;
  DAG options = IsType(x, EXPSEQ) ? x : (DagLength(x) > 3 ? DagOp(x, 3) : nullptr);
  DAG hfloat = naminstall("hfloat");
  Word count = SequenceCount(options);
  return (count >= 1 && SequenceAt(options, 1) == hfloat) || (count >= 2 && SequenceAt(options, 2) == hfloat);
}

int64_t ModuleOptionRank(DAG option, int64_t position) {
  if (MatchesOptionName(option, "package") || MatchesOptionName(option, "record") ||
      MatchesOptionName(option, "object") || IsOptionCall(option, "object"))
    return 1;
  if (MatchesOptionName(option, "hfloat")) return 2;
  if (MatchesOptionName(option, "trace") || MatchesOptionName(option, "packed") ||
      MatchesOptionName(option, "squeezed"))
    return INT64_MAX;
  if (MatchesOptionName(option, "mutable")) return INT64_MAX - 1;
  return ((int64_t(1) << 62) - 1) + position;
}
