// The option-lock analysis: a procedure that uses a lexical of an enclosing
// scope (other than a module member only its load assigns, a protected or
// per-thread global, a parameter) or that declares or assigns global names
// shares state with whoever else runs it. The adding run, made by _savelib on
// every name it saves, gives each such procedure the option `lock`.
#include <cstring>
#include <vector>

#include "eval/errors.h"
#include "eval/eval.h"
#include "library/library.h"
#include "parse/parse.h"
#include "tools/tools.h"

namespace {

constexpr Word kVisitedBuckets = 128;
constexpr char kMsgUsesLexical[] = "adding option lock to %1 (uses lexical %2)";
constexpr char kMsgDeclaredGlobals[] = "adding option lock to %1 (declared globals %2)";
constexpr char kMsgUsesGlobals[] = "adding option lock to %1 (uses globals %2)";
constexpr char kMsgReportLexical[] = "proc %1 uses lexical %2";
constexpr char kMsgReportDeclared[] = "proc %1 has declared globals %2";
constexpr char kMsgReportGlobals[] = "proc %1 uses globals %2";

// PROC, MODDEF and MODULE words read here.
constexpr Word kProcOptionsWord = 3, kBodyWord = 5, kProcGlobalsWord = 7, kLexicalsWord = 8;
constexpr Word kModuleExportsWord = 1, kModuleDefinitionWord = 2, kModuleLocalsWord = 3;

bool IsTextName(DAG x, const char *text) { return IsType(x, NAME) && strcmp(DagText(x), text) == 0; }

DAG Unknown() { return naminstall("unknown"); }

// The expressions whose operands the walk enters.
bool IsCompound(DAG e) {
  switch (IsNode(e) ? HeaderType(e[0]) : INTPOS) {
    case PROD: case SUM: case FUNCTION: case EQUATION: case INEQUAT: case LESSEQ: case LESSTHAN: case AND:
    case NOT: case OR: case XOR: case IMPLIES: case EXPSEQ: case LIST: case RANGE: case SET:
      return true;
    default:
      return false;
  }
}

// The compound expressions and the statements that hold statements.
bool IsCompoundOrBlock(DAG e) {
  return IsCompound(e) || IsType(e, FOR) || IsType(e, IF) || IsType(e, STATSEQ) || IsType(e, TRY);
}

// A name whose library definition was not read yet, or a module whose members
// are still to be loaded, is completed first.
void CompleteFromLibrary(DAG name) {
  auto pending = [&] {
    DAG v = IsType(name, NAME) ? GetNameValue(name) : nullptr;
    return (name[0] & kNameNotLookedUpBit) || (IsType(v, MODULE) && (v[0] & HeaderBit(43)));
  };
  if (!IsType(name, NAME) || !pending()) return;
  _ThreadLocalData *state = CurrentThreadState();
  if (!MultithreadedMode) {
    readstore(name, nullptr, state);
    return;
  }
  // As every library load: no collection while the repository lock is held.
  RunLocked<MutexRegion>(RepositoryLock, [&] {
    SuspendCollections suspended(state);
    if (pending()) readstore(name, nullptr, state);
  });
}

// An assignment's target reduced to its base through indexing, calls and types.
DAG AssignmentBase(DAG left) {
  while (IsType(left, TABLEREF) || IsType(left, FUNCTION) || IsType(left, DCOLON)) left = DagOp(left, 1);
  return left;
}

bool HasProtectedAttribute(DAG name) {
  DAG attributes = (DAG)name[2];
  if (attributes == nullptr || attributes == EmptyExpseq) return false;
  DAG p = naminstall("protected");
  return attributes == p || (IsType(attributes, EXPSEQ) && FindInExpseq(attributes, p) != 0);
}

void CollectAssignedGlobals(DAG e, DAG *globals) {
  if (!IsNode(e)) return;
  if (IsCompoundOrBlock(e)) {
    for (Word i = 1; i < DagLength(e); i++) CollectAssignedGlobals(DagOp(e, i), globals);
  } else if (IsType(e, PROC) || IsType(e, MODDEF)) {
    CollectAssignedGlobals(DagOp(e, kBodyWord), globals);
  } else if (IsType(e, MODULE)) {
    CollectAssignedGlobals(DagOp(e, kModuleDefinitionWord), globals);
  } else if (IsType(e, ASSIGN)) {
    CollectAssignedGlobals(DagOp(e, 2), globals);
    DAG base = AssignmentBase(DagOp(e, 1));
    if (IsType(base, NAME) && !IsEnvironmentVariable(base) && FindInExpseq(*globals, base) == 0)
      *globals = Append2(*globals, base);
  }
}

// Follows a lexical outward through the enclosing lexical sequences, from
// level i of the stack; the empty sequence when it leads nowhere.
// (The sequences are words of the procedures walked, which keep them alive.)
using LexicalStack = std::vector<DAG>;

DAG ResolveLexicalChain(DAG lexical, const LexicalStack &stack, size_t level) {
  size_t levels = stack.size();
  while (level > 0 && level < levels) {
    int64_t k = ReferenceIndex(lexical);
    DAG lexicals = stack[level - 1];
    if (k < 1 || !IsNode(lexicals) || (Word)(2 * k) >= DagLength(lexicals)) break;
    DAG r = DagOp(lexicals, 2 * k);
    if (!IsType(r, LEXICAL)) return r;
    lexical = r;
    level--;
  }
  return EmptyExpseq;
}

void CountIn(DAG table, DAG name) {
  Word *pair = TableSearch(table, (Word)name);
  int64_t n = Found(pair) ? ImmediateValue((DAG)pair[1]) : 0;
  TableReplace(table, (Word)name, (Word)ImmediateInt(n + 1));
}

void CountAssignmentsIn(DAG e, LexicalStack *stack, DAG table) {
  if (!IsNode(e)) return;
  if (IsCompoundOrBlock(e)) {
    for (Word i = 1; i < DagLength(e); i++) CountAssignmentsIn(DagOp(e, i), stack, table);
  } else if (IsType(e, PROC) || IsType(e, MODDEF)) {
    stack->push_back(DagOp(e, kLexicalsWord));
    CountAssignmentsIn(DagOp(e, kBodyWord), stack, table);
    stack->pop_back();
  } else if (IsType(e, MODULE)) {
    CountAssignmentsIn(DagOp(e, kModuleDefinitionWord), stack, table);
  } else if (IsType(e, ASSIGN)) {
    CountAssignmentsIn(DagOp(e, 2), stack, table);
    DAG base = AssignmentBase(DagOp(e, 1));
    size_t levels = stack->size();
    if (IsType(base, LEXICAL) && levels > 0) {
      DAG innermost = stack->back();
      int64_t k = ReferenceIndex(base);
      if (k < 1 || !IsNode(innermost) || (Word)(2 * k) >= DagLength(innermost)) return;
      base = DagOp(innermost, 2 * k);
      if (IsType(base, LEXICAL)) base = ResolveLexicalChain(base, *stack, levels - 1);
      if (base == EmptyExpseq) return;
      base = AssignmentBase(base);
    }
    if (IsType(base, NAME) && !IsEnvironmentVariable(base)) CountIn(table, base);
  }
}

// The members of a module's export and local lists, each as its NAME.
template <class Body>
void ForEachMemberName(DAG module, Body body) {
  for (Word word : {kModuleExportsWord, kModuleLocalsWord}) {
    DAG members = DagLength(module) > word ? DagOp(module, word) : nullptr;
    if (!IsType(members, EXPSEQ)) continue;
    for (Word i = 1; i < DagLength(members); i++) {
      DAG m = DagOp(members, i);
      if (IsType(m, DCOLON)) m = DagOp(m, 1);
      if (IsType(m, NAME)) body(m);
    }
  }
}

// How often each member of the module is assigned outside its ModuleLoad.
void CountModuleAssignments(DAG module, DAG *table) {
  if (*table == nullptr) *table = newhashtab(kVisitedBuckets);
  ForEachMemberName(module, [&](DAG m) {
    CompleteFromLibrary(m);
    if (!Found(TableSearch(*table, (Word)m))) TableInsert(*table, (Word)m, (Word)ImmediateInt(0));
  });
  LexicalStack stack;
  ForEachMemberName(module, [&](DAG m) {
    DAG value = GetNameValue(m);
    if (value != nullptr && !IsTextName(m, "ModuleLoad")) CountAssignmentsIn(value, &stack, *table);
  });
}

// A lexical pair (name, referent) that shares nothing.
bool IsHarmlessLexical(DAG n, DAG t, DAG table) {
  if (IsTextName(n, "_thismoduledefinition") || IsTextName(n, "thismodule")) return true;
  if (table != nullptr) {
    if (IsType(t, NAME)) CompleteFromLibrary(t);
    Word *pair = TableSearch(table, (Word)t);
    if (Found(pair) && (DAG)pair[1] == ImmediateInt(0)) return true;
  }
  if (IsType(n, NAME) && IsType(t, NAME) && strcmp(DagText(n), DagText(t)) == 0 &&
      (HasProtectedAttribute(t) || (t[0] & kNameThreadLocalBit)))
    return true;
  return IsType(t, PARAM);
}

DAG ListOf(DAG sequence) { return new2(DagTypeBits(LIST), sequence); }

void AnalyseProcedure(DAG p, DAG owner, OptionLockAnalysis *a, DAG *table) {
  Word word = ProcedureOptionWord(DagOp(p, kProcOptionsWord));
  if ((word & kOptionThreadsafe) || (a->report && (word & kOptionLock))) {
    a->procedureCount++;
    return;
  }
  AnalyseOptionLock(DagOp(p, kBodyWord), owner, a, table);
  a->procedureCount++;
  bool shared = false;
  DAG lexicals = DagOp(p, kLexicalsWord);
  if (IsType(lexicals, EXPSEQ)) {
    for (Word i = 1; i + 1 < DagLength(lexicals); i += 2) {
      DAG n = DagOp(lexicals, i), t = DagOp(lexicals, i + 1);
      if (IsHarmlessLexical(n, t, *table)) continue;
      shared = true;
      if (!a->report) break;
      KernelWarning(2, a->addLock ? kMsgUsesLexical : kMsgReportLexical, owner, n);
    }
  }
  DAG declared = DagOp(p, kProcGlobalsWord);
  if (IsType(declared, EXPSEQ) && declared != EmptyExpseq && DagLength(declared) > 1) {
    shared = true;
    if (a->report) KernelWarning(2, a->addLock ? kMsgDeclaredGlobals : kMsgReportDeclared, owner, ListOf(declared));
  }
  DAG globals = new1(DagTypeBits(EXPSEQ));
  CollectAssignedGlobals(DagOp(p, kBodyWord), &globals);
  bool assigns = DagLength(globals) > 1;
  if (!assigns && !shared) return;
  if (assigns && a->report) KernelWarning(2, a->addLock ? kMsgUsesGlobals : kMsgReportGlobals, owner, ListOf(globals));
  if (a->addLock) {
    DAG options = DagOp(p, kProcOptionsWord);
    Word had = IsType(options, EXPSEQ) ? DagLength(options) - 1 : 0;
    DAG copy = new1(DagTypeBits(EXPSEQ));
    for (Word i = 1; i <= had; i++) copy = Append2(copy, DagOp(options, i));
    DagOp(p, kProcOptionsWord) = Append2(copy, naminstall("lock"));
  }
  a->lockedCount++;
}

}  // namespace

void AnalyseOptionLock(DAG e, DAG owner, OptionLockAnalysis *a, DAG *table) {
  if (!IsNode(e)) return;
  if (Found(TableSearch(a->visited, (Word)e))) return;
  TableInsert(a->visited, (Word)e, (Word)naminstall("FAIL"));
  if (IsType(e, NAME)) {
    if (strcmp(DagText(e), "Spread") != 0) {
      CompleteFromLibrary(e);
      DAG value = GetNameValue(e);
      if (value != nullptr) AnalyseOptionLock(value, e, a, table);
    }
  } else if (IsCompound(e)) {
    bool keep = IsType(owner, FUNCTION) || owner == Unknown();
    for (Word i = 1; i < DagLength(e); i++) {
      DAG inner = keep ? owner : newFUNCTION(naminstall("in"), new3(DagTypeBits(EXPSEQ), Unknown(), owner));
      AnalyseOptionLock(DagOp(e, i), inner, a, table);
    }
  } else if (IsType(e, PROC)) {
    AnalyseProcedure(e, owner, a, table);
  } else if (IsType(e, MODDEF)) {
    AnalyseOptionLock(DagOp(e, kBodyWord), owner, a, table);
  } else if (IsType(e, MODULE)) {
    CountModuleAssignments(e, table);
    ForEachMemberName(e, [&](DAG m) {
      if (!IsTextName(m, "modulename")) AnalyseOptionLock(m, owner, a, table);
    });
  } else if (IsType(e, ASSIGN)) {
    DAG left = DagOp(e, 1);
    AnalyseOptionLock(DagOp(e, 2), IsType(left, NAME) ? left : Unknown(), a, table);
  }
  TableReplace(a->visited, (Word)e, (Word)ImmediateInt(1));
}

void AddOptionLocks(DAG nameOrValue, bool report) {
  OptionLockAnalysis analysis;
  analysis.visited = newhashtab(kVisitedBuckets);
  analysis.report = report;
  analysis.addLock = true;
  DAG table = nullptr;
  AnalyseOptionLock(nameOrValue, Unknown(), &analysis, &table);
}
