// The checker's walk: usage records per name and scope, the statement and
// expression walk, the analysis of procedures and modules, and the report.
#include <algorithm>
#include <cstdarg>
#include <functional>
#include <cstdio>
#include <cstring>
#include <vector>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "library/library.h"
#include "parse/parse.h"
#include "print/print.h"
#include "simplify/simplify.h"
#include "tools/sift_internal.h"

namespace {

constexpr char kMsgNamelessLocal[] = "nameless local in procedure";
constexpr char kMsgNamelessModuleLocal[] = "nameless local or export in module";
constexpr char kMsgPopEmpty[] = "Trying to pop an empty stack";
constexpr char kMsgSpuriousScoping[] = "scoping of %1 `%2` may result in spurious warnings\n";

// Usage bits.
constexpr Word kDeclared = 0x1, kUsed = 0x2, kPassed = 0x4, kAssignedList = 0x8, kAssignedSet = 0x10,
               kAssignedProc = 0x20, kAssignedRange = 0x40, kAssignedValue = 0x80, kElementAssigned = 0x100,
               kAssignedModule = 0x400, kIndexed = 0x800, kCalled = 0x2000, kValue = 0x8000,
               kUnevaluated = 0x20000, kPackageIndex = 0x40000, kSubstitution = 0x80000,
               kByValueArg = 0x200000, kByNameArg = 0x400000, kMapProc = 0x800000, kAssigned = 0x1000000,
               kIndirect = 0x2000000, kUnassigned = Word(1) << 31;

// PROC and MODDEF words.
constexpr Word kParamsWord = 1, kLocalsWord = 2, kOptionsWord = 3, kExportsWord = 4, kBodyWord = 5,
               kGlobalsWord = 7, kLexicalsWord = 8, kModuleNameWord = 9;

struct UsageText {
  Word bit;
  const char *text;
};
const UsageText kUsageTexts[] = {
    {kIndexed, "used as a list or table"}, {kCalled, "called as a function"}, {kValue, "used as a value"},
    {kUnevaluated, "used as an unevaluated name"}, {kPackageIndex, "used as a function package index"},
    {kSubstitution, "used as a substitution variable"},
    {kElementAssigned, "assigned a value as a list or table element"}, {kAssignedList, "assigned a list"},
    {kAssignedSet, "assigned a set"}, {kAssignedProc, "assigned a procedure"},
    {kAssignedModule, "assigned a module"}, {kAssignedRange, "assigned a range"},
    {kAssignedValue, "assigned a value"}, {kByValueArg, "used as a call-by-value argument"},
    {kByNameArg, "used as a call-by-name argument"}, {kMapProc, "used as a map or frontend procedure"},
};

const char *const kKindTexts[kCheckerKindCount] = {
    "A %s statement is found outside of any loop",
    "A%s %s statement is found outside of any procedure",
    "These names were declared more than once as a local variable: ",
    "These names appeared more than once in the parameter list: ",
    "These names were declared as both a local variable and a parameter: ",
    "Invalid left hand side of assignment ",
    "These variables were used as the same loop variable for nested loops: ",
    "There is unreachable code following a%s %s statement",
    "These names were used as iteration control variables for both a $, seq, sum, or product construct and "
    "a loop: ",
    "These names were used as global names but were not declared: ",
    "These global variables start with an _: ",
    "These local variables were never used: ",
    "These exported variables were never used: ",
    "These local variables were used but never assigned a value: ",
    "These local variables were assigned a value, but otherwise unused: ",
    "These parameters were never used: ",
    "These names defined in a macro or alias statement were assigned a value: ",
    "These parameters were also used as macro or alias names: ",
    "These local variables were also used as macro or alias names: ",
    "The macro name %s%s%s was expanded ",
    "An expression may be missing a * operator",
    nullptr, nullptr, nullptr,
    "These library names were assigned a value: ",
    "These system defined names were assigned a value: ",
    "These system defined names were redefined in a macro or alias statement: ",
    nullptr,
    "These parameters or local variables are also system defined names: ",
    "These names defined in a macro or alias statement were redefined: ",
    "The main expr of a%s %s construct",
    "An equation was used as a statement",
    "These parameters were never used explicitly: ",
    "These global variables were declared, but never used: ",
    "These local variables were used before they were assigned a value: ",
    "Ineffectual call to with() inside a proc",
};
constexpr char kMsgMacroNonName[] = "into a non-assignable expr where a name was needed ";
constexpr char kMsgNoControlVariable[] = " doesn't contain the iteration control variable.";
constexpr char kMsgAtStatement[] = " at statement ";
constexpr char kMsgErrorMsgs[] = "Error msgs generated:";
constexpr char kMsgNoFunctions[] = "No functions were called.";
constexpr char kMsgFunctionsCalled[] = "These functions were called: ";
constexpr char kMsgNotLibrary[] = "- defined as the name of a library routine";
constexpr char kMsgNeverUsed[] = "never used";
constexpr char kMsgWas[] = " was ";

constexpr char kParameterSequenceMarker[] = " $";

// Per-thread, so that two threads' checks keep apart the bodies they expand.
thread_local std::vector<DAG> ExpansionChain;

// --- small helpers ---------------------------------------------------------

bool IsText(DAG x, const char *text) { return IsType(x, NAME) && strcmp(DagText(x), text) == 0; }

DAG Ints(int64_t n) { return ImmediateInt(n); }

int64_t Count(DAG seq) { return IsType(seq, EXPSEQ) || IsNode(seq) ? int64_t(DagLength(seq)) - 1 : 0; }

DAG Element(DAG seq, int64_t i) { return DagOp(seq, Word(i)); }

// A list or set holds its elements in one expression sequence.
bool IsListOrSet(DAG x) { return IsType(x, LIST) || IsType(x, SET); }
DAG ElementsOf(DAG x) { return IsListOrSet(x) && DagLength(x) > 1 ? DagOp(x, 1) : x; }

// The declaration reduced to its name: x := v, x :: t and [x, ...] give x.
DAG DeclaredName(DAG d) {
  for (;;) {
    if (IsType(d, ASSIGN)) d = DagOp(d, 1);
    else if (IsType(d, DCOLON)) d = DagOp(d, 1);
    else if (IsType(d, LIST) && Count(ElementsOf(d)) > 0) d = Element(ElementsOf(d), 1);
    else return d;
  }
}

DAG StripDeclaration(DAG d) {
  for (;;) {
    if (IsType(d, ASSIGN) || IsType(d, DCOLON)) d = DagOp(d, 1);
    else return d;
  }
}

bool NamesMatch(DAG a, DAG b) {
  a = StripDeclaration(a);
  b = StripDeclaration(b);
  if (IsType(a, LIST)) {
    DAG elements = ElementsOf(a);
    for (int64_t i = 1; i <= Count(elements); i++)
      if (NamesMatch(Element(elements, i), b)) return true;
    return false;
  }
  if (IsType(b, LIST)) return NamesMatch(b, a);
  return IsType(a, NAME) && IsType(b, NAME) && strcmp(DagText(a), DagText(b)) == 0;
}

DAG NewUsageRecord(Word bits, DAG name) {
  DAG r = newl2(3, DagTypeBits(CHECKER_PRIVATE));
  r[1] = bits | kDeclared;
  DagOp(r, 2) = name;
  return r;
}
Word &RecordBits(DAG r) { return r[1]; }
DAG RecordName(DAG r) { return DagOp(r, 2); }

DAG FindRecord(DAG list, DAG name) {
  for (int64_t i = 1; i <= Count(list); i++)
    if (NamesMatch(RecordName(Element(list, i)), name)) return Element(list, i);
  return nullptr;
}

DAG NameOf(DAG subject) {
  DAG n = DeclaredName(subject);
  if (IsType(subject, CHECKER_PRIVATE)) n = DeclaredName(RecordName(subject));
  return n;
}

std::string SubjectText(DAG subject) {
  DAG n = NameOf(subject);
  if (IsType(n, NAME)) return DagText(n);
  return PrintToText(n, nullptr);
}

// --- the stack of procedures under analysis ---------------------------------

DAG InnermostProcedure() {
  DAG top = AnalysisStackSlot();
  return IsNode(top) ? DagOp(top, 1) : nullptr;
}

bool IsAnalysingProcedure() { return IsNode(AnalysisStackSlot()); }

void PushProcedure(DAG p) {
  DAG link = newl2(3, DagTypeBits(EXPSEQ));
  DagOp(link, 1) = p;
  DagOp(link, 2) = IsNode(AnalysisStackSlot()) ? AnalysisStackSlot() : EmptyExpseq;
  AnalysisStackSlot() = link;
}

void PopProcedure() {
  DAG top = AnalysisStackSlot();
  if (!IsNode(top)) return;
  DAG next = DagOp(top, 2);
  AnalysisStackSlot() = next == EmptyExpseq ? nullptr : next;
}

int64_t DeclarationCount(DAG def);
DAG DeclarationByIndex(DAG def, int64_t i);

bool IsLocalOfEnclosingProcedure(const char *text) {
  for (DAG link = AnalysisStackSlot(); IsNode(link) && link != EmptyExpseq; link = DagOp(link, 2)) {
    DAG p = DagOp(link, 1);
    DAG locals = DagOp(p, kLocalsWord);
    for (int64_t i = 1; IsNode(locals) && i <= Count(locals); i++) {
      DAG n = DeclaredName(Element(locals, i));
      if (IsType(n, NAME) && strcmp(DagText(n), text) == 0) return true;
    }
  }
  return false;
}

// --- statement numbers -------------------------------------------------------


// Pre-order numbering of the body's statements; target's number or 0.
// An empty branch or body is no statement; an integer standing alone is one.
bool NumberStatements(DAG body, DAG target, int64_t *n) {
  if (body == nullptr || body == EmptyExpseq) return false;
  if (IsType(body, STATSEQ)) {
    for (Word i = 1; i < DagLength(body); i++)
      if (NumberStatements(DagOp(body, i), target, n)) return true;
    return false;
  }
  ++*n;
  if (body == target) return true;
  if (!IsNode(body)) return false;
  if (IsType(body, FOR)) return NumberStatements(DagOp(body, DagLength(body) == 8 ? 6 : 4), target, n);
  if (IsType(body, IF)) {
    Word ops = DagLength(body) - 1;
    for (Word i = 2; i <= ops; i += 2)
      if (NumberStatements(DagOp(body, i), target, n)) return true;
    if (ops % 2 == 1 && NumberStatements(DagOp(body, ops), target, n)) return true;
    return false;
  }
  if (IsType(body, TRY)) {
    Word ops = DagLength(body) - 1;
    if (NumberStatements(DagOp(body, 1), target, n)) return true;
    for (Word i = 3; i <= ops; i += 2)
      if (NumberStatements(DagOp(body, i), target, n)) return true;
    if (ops % 2 == 0 && NumberStatements(DagOp(body, ops), target, n)) return true;
  }
  return false;
}

int64_t StatementNumberOf(DAG procedure, DAG node) {
  int64_t n = 0;
  if (!IsNode(procedure) || !NumberStatements(DagOp(procedure, kBodyWord), node, &n)) return 0;
  return n;
}

}  // namespace

// --- recording ----------------------------------------------------------------

namespace {

int64_t RecordLocation(DAG node, CheckerState *s) {
  DAG p = InnermostProcedure();
  if (p == nullptr) return 0;
  int64_t number = StatementNumberOf(p, node);
  if (number == 0 && s->currentStatement != nullptr) number = StatementNumberOf(p, s->currentStatement);
  DAG entry = newl2(4, DagTypeBits(EXPSEQ));
  DagOp(entry, 1) = Ints(number);
  DagOp(entry, 2) = node;
  DagOp(entry, 3) = p;
  s->locations = Append2(s->locations, entry);
  return Count(s->locations);
}

DAG NameOfLocalReference(DAG ref) {
  DAG p = InnermostProcedure();
  if (p != nullptr) {
    int64_t i = ReferenceIndex(ref);
    DAG found = nullptr;
    if (IsType(ref, LOCAL)) {
      if (i >= 1 && i <= DeclarationCount(p)) found = DeclarationByIndex(p, i);
    } else if (IsType(ref, PARAM)) {
      DAG params = DagOp(p, kParamsWord);
      if (IsNode(params) && i >= 1 && i <= Count(params)) found = Element(params, i);
    } else if (IsType(ref, LEXICAL)) {
      DAG pairs = DagLength(p) > kLexicalsWord ? DagOp(p, kLexicalsWord) : nullptr;
      int64_t k = i < 0 ? -i : i;
      if (IsNode(pairs) && k >= 1 && 2 * k - 1 <= Count(pairs)) found = Element(pairs, 2 * k - 1);
    }
    if (found != nullptr) {
      found = DeclaredName(found);
      if (IsType(found, NAME)) return found;
    }
  }
  return PrintToName(ref);
}

bool IsLocalReference(DAG e) { return IsType(e, LOCAL) || IsType(e, PARAM) || IsType(e, LEXICAL); }

void RecordMessage(DAG subject, int kind, DAG *list, DAG extra, CheckerState *s) {
  if (IsLocalReference(subject)) subject = NameOfLocalReference(subject);
  int64_t level = s->threshold[kind];
  if (level >= 0 && level < 5) s->countByLevel[level]++;
  s->sectionMinLevel = std::min(s->sectionMinLevel, level);
  switch (kind) {
    case 0: case 1: case 7: case 19: case 20: case 30: case 35:
      *list = Append2(*list, subject);
      *list = Append2(*list, extra != nullptr ? extra : Ints(0));
      return;
    case 5: case 31:
      *list = Append2(*list, extra != nullptr ? extra : Ints(0));
      return;
    case 27: {
      DAG r = FindRecord(s->catenatedNames, subject);
      if (r != nullptr) RecordBits(r) |= Word(ImmediateValue(extra)) | kDeclared;
      else s->catenatedNames = Append2(s->catenatedNames, NewUsageRecord(Word(ImmediateValue(extra)), subject));
      return;
    }
    default:
      for (int64_t i = 1; i <= Count(s->subjectKinds); i++) {
        DAG entry = Element(s->subjectKinds, i);
        DAG name = DagOp(entry, 2);
        if (NamesMatch(name, subject) || SubjectText(name) == SubjectText(subject)) {
          DagOp(entry, 1) = Append2(DagOp(entry, 1), Ints(kind));
          return;
        }
      }
      DAG kinds = Append2(NewEmptySequence(), Ints(kind));
      DAG entry = newl2(3, DagTypeBits(EXPSEQ));
      DagOp(entry, 1) = kinds;
      DagOp(entry, 2) = subject;
      s->subjectKinds = Append2(s->subjectKinds, entry);
  }
}

void Message(DAG subject, int kind, CheckerState *s) {
  if (IsKindEnabled(kind, s)) RecordMessage(subject, kind, nullptr, nullptr, s);
}

void ItemMessage(DAG subject, int kind, DAG *list, int64_t location, CheckerState *s) {
  if (IsKindEnabled(kind, s)) RecordMessage(subject, kind, list, Ints(location), s);
}

bool IsSkipped(DAG name, CheckerState *s) {
  for (int64_t i = 1; i <= Count(s->skipNames); i++)
    if (NamesMatch(Element(s->skipNames, i), name)) return true;
  return false;
}

void AddSkippedName(DAG name, CheckerState *s) {
  if (IsSkipped(name, s)) return;
  s->skipNames = Append2(s->skipNames, name);
  s->skipCount++;
}

void RemoveSkippedName(DAG name, CheckerState *s) {
  DAG kept = NewEmptySequence();
  for (int64_t i = 1; i <= Count(s->skipNames); i++)
    if (!NamesMatch(Element(s->skipNames, i), name)) kept = Append2(kept, Element(s->skipNames, i));
  s->skipNames = kept;
  s->skipCount = Count(kept);
}

bool OrInto(DAG list, DAG name, Word bits) {
  DAG r = FindRecord(list, name);
  if (r == nullptr) return false;
  RecordBits(r) |= bits;
  return true;
}

bool IsScopedInAncestor(DAG name, CheckerState *s) {
  for (CheckerState *a = s; a != nullptr && a->depth > 0; a = a->parent) {
    if (FindRecord(a->scoped, name) == nullptr) return false;
    if (IsType(a->currentNode, PROC) && !a->currentName.empty()) return true;
  }
  return false;
}

bool ProcedureIsValueOf(DAG p, DAG e) {
  if (!IsNode(e)) return false;
  if (e == p) return true;
  switch (HeaderType(e[0])) {
    case EXPSEQ: case LIST: case SET: {
      DAG elements = ElementsOf(e);
      for (int64_t i = 1; i <= Count(elements); i++)
        if (Element(elements, i) == p) return true;
      return false;
    }
    case ASSIGN: return ProcedureIsValueOf(p, DagOp(e, 2));
    case STATSEQ: return DagLength(e) > 1 && ProcedureIsValueOf(p, DagOp(e, DagLength(e) - 1));
    case RETURN: return ProcedureIsValueOf(p, DagOp(e, 1));
    case FOR: return ProcedureIsValueOf(p, DagOp(e, DagLength(e) == 8 ? 6 : 4));
    case IF: case TRY:
      for (Word i = 1; i < DagLength(e); i++)
        if (ProcedureIsValueOf(p, DagOp(e, i))) return true;
      return false;
    case USE: return ProcedureIsValueOf(p, DagOp(e, DagLength(e) - 1));
    default: return false;
  }
}

bool IsEnvironmentNameText(const char *text) { return strncmp(text, "_Env", 4) == 0; }

const char *const kArgsNames[] = {"args", "_passed", "_params", "_rest", "_options"};
const char *const kNargsNames[] = {"nargs", "_npassed", "_nparams", "_nrest", "_noptions"};

void RecordNameUse(DAG name, Word bits, CheckerState *s) {
  if (IsSkipped(name, s)) return;
  const char *text = DagText(name);
  if ((bits & kAssigned) && strcmp(text, "_") == 0) bits |= kUsed;
  if (OrInto(s->parameters, name, bits)) return;
  if (DAG r = FindRecord(s->locals, name)) {
    Word old = RecordBits(r);
    if ((bits & kAssigned) && !(old & (kAssigned | kByNameArg | kUnassigned)) && (old & (kUsed | kByValueArg)))
      Message(name, 34, s);
    RecordBits(r) |= bits;
    return;
  }
  if (OrInto(s->exports, name, bits)) return;
  if (DAG r = FindRecord(s->scoped, name)) {
    if (bits & (kUsed | kByValueArg)) {
      bool indirect = (IsType(s->currentNode, PROC) && !s->currentName.empty()) ||
                      (s->parent != nullptr && s->parent->depth > 0 && FindRecord(s->parent->scoped, name) &&
                       IsScopedInAncestor(name, s->parent));
      DAG parentBody = s->parent != nullptr && IsNode(s->parent->currentNode)
                           ? DagOp(s->parent->currentNode, kBodyWord) : nullptr;
      if (indirect && !(parentBody != nullptr && ProcedureIsValueOf(s->currentNode, parentBody))) {
        bits &= ~(kUsed | kByValueArg);
        bits |= kIndirect;
      }
    }
    RecordBits(r) |= bits;
    return;
  }
  bool placed = false;
  bool assigning = (bits & kAssigned) || (bits & kUnassigned);
  if (FindKnownName(text) < 0) {
    if (DAG r = FindRecord(s->systemNames, name)) {
      RecordBits(r) |= bits;
      if (bits & kAssigned) RecordBits(r) &= ~kUnassigned;
      if (assigning) Message(name, 24, s);
      placed = true;
    }
  } else {
    for (const char *a : kArgsNames)
      if (strcmp(text, a) == 0) s->argsUsed = 1;
    for (const char *a : kNargsNames)
      if (strcmp(text, a) == 0) s->nargsUsed = 1;
    if (!OrInto(s->systemNames, name, bits)) s->systemNames = Append2(s->systemNames, NewUsageRecord(bits, name));
    if (assigning && strcmp(text, "Digits") != 0 && strcmp(text, "printlevel") != 0) Message(name, 25, s);
    placed = true;
  }
  if (OrInto(text[0] == '_' ? s->underscoreGlobals : s->globals, name, bits)) return;
  if (placed) return;
  DAG routine = LookupLibraryRoutine("", text);
  if (routine == nullptr || routine == EmptyExpseq) {
    if (text[0] == '_' && (IsEnvironmentVariable(name) || IsEnvironmentNameText(text))) return;
    if (text[0] == '_') s->underscoreGlobals = Append2(s->underscoreGlobals, NewUsageRecord(bits, name));
    else s->globals = Append2(s->globals, NewUsageRecord(bits, name));
  } else {
    s->systemNames = Append2(s->systemNames, NewUsageRecord(bits, name));
    if (assigning) Message(name, 24, s);
  }
}

void CheckFunctionCall(DAG call, int byName, CheckerState *s);

void RecordUse(DAG e, Word bits, int byName, CheckerState *s) {
  for (;;) {
    bits |= kDeclared;
    if (!IsNode(e)) return;
    switch (HeaderType(e[0])) {
      case NAME:
        RecordNameUse(e, bits, s);
        return;
      case MEMBER:
        RecordUse(DagOp(e, 1), kUsed, byName, s);
        return;
      case TABLEREF: {
        DAG index = DagOp(e, 2);
        DAG single = IsType(index, EXPSEQ) && DagLength(index) == 2 ? DagOp(index, 1) : nullptr;
        bool quoted = IsType(single, UNEVAL) && IsType(DagOp(single, 1), NAME);
        DAG indexName = quoted ? DagOp(single, 1) : single;
        if ((bits & (kCalled | kAssignedProc)) && IsType(indexName, NAME)) {
          RecordNameUse(indexName, quoted ? 0x60002 : 0x40002, s);
        } else {
          CheckExpression(index, byName, s);
        }
        if (bits & kAssigned) {
          bits = (bits & ~kAssignedValue) | 0x102;
        } else if (byName) {
          bits = (bits & ~kValue) | kByNameArg;
        } else {
          bits = (bits & ~kValue) | 0x802;
        }
        e = DagOp(e, 1);
        continue;
      }
      case CATENATE: {
        if (IsKindEnabled(27, s)) {
          DAG joined = Simplify(e, 1, CurrentThreadState());
          if (IsLocalReference(joined)) joined = NameOfLocalReference(joined);
          RecordMessage(joined, 27, nullptr, Ints(int64_t(bits)), s);
        }
        DAG c = e;
        while (IsType(c, CATENATE)) {
          CheckExpression(DagOp(c, 2), byName, s);
          c = DagOp(c, 1);
        }
        if (IsType(c, TABLEREF)) {
          e = c;
          continue;
        }
        return;
      }
      case EXPSEQ: case LIST: case SET:
        for (Word i = 1; i < DagLength(e); i++) RecordUse(DagOp(e, i), bits, byName, s);
        return;
      case LOCAL: case PARAM: case LEXICAL:
        e = NameOfLocalReference(e);
        continue;
      case FUNCTION:
        CheckFunctionCall(e, byName, s);
        return;
      default:
        return;
    }
  }
}

DAG PopLoopVariable(DAG *stack) {
  int64_t n = Count(*stack);
  if (n == 0) {
    KernelWarning(2, kMsgPopEmpty);
    return nullptr;
  }
  DAG top = Element(*stack, n);
  DAG kept = NewEmptySequence();
  for (int64_t i = 1; i < n; i++) kept = Append2(kept, Element(*stack, i));
  *stack = kept;
  return top;
}

bool OccursIn(DAG list, DAG x) {
  for (int64_t i = 1; i <= Count(list); i++)
    if (NamesMatch(Element(list, i), x) || Element(list, i) == x) return true;
  return false;
}

// --- the walk --------------------------------------------------------------

bool IsAssignable(DAG e) {
  if (!IsNode(e)) return false;
  switch (HeaderType(e[0])) {
    case NAME: case TABLEREF: case MEMBER: case CATENATE: case LOCAL: return true;
    case DCOLON: return IsAssignable(DagOp(e, 1));
    case EXPSEQ:
      for (Word i = 1; i < DagLength(e); i++)
        if (!IsAssignable(DagOp(e, i))) return false;
      return true;
    case LEXICAL: return ReferenceIndex(e) > 0;
    case FUNCTION: {
      DAG f = DagOp(e, 1);
      for (const char *t : {"Integer", "Fraction", "Float", "HFloat", "SFloat", "Complex", "Object"})
        if (IsText(f, t)) return false;
      if (IsType(f, TABLEREF) && IsText(DagOp(f, 1), "Float")) return false;
      return true;
    }
    default: return false;
  }
}

bool IsNumberNode(DAG e) {
  if (!IsNode(e)) return true;
  DagTypeId t = HeaderType(e[0]);
  return t == INTNEG || t == INTPOS || t == RATIONAL || t == FLOAT || t == HFLOAT;
}

void CollectNames(DAG e, std::vector<DAG> *names) {
  if (!IsNode(e)) return;
  DagTypeId t = HeaderType(e[0]);
  if (t == NAME) {
    names->push_back(e);
    return;
  }
  if (t == TABLEREF) {
    DAG b = DagOp(e, 1);
    while (IsType(b, TABLEREF)) b = DagOp(b, 1);
    if (IsType(b, NAME)) names->push_back(b);
    return;
  }
  if (t == FUNCTION) {
    CollectNames(DagOp(e, 2), names);
    return;
  }
  if (t == SUM || t == PROD || t == POWER || t == EXPSEQ || t == LIST || t == SET || t == RANGE ||
      (t >= EQUATION && t <= IMPLIES))
    for (Word i = 1; i < DagLength(e); i++) CollectNames(DagOp(e, i), names);
}

void CheckImpliedMultiplication(DAG call, CheckerState *s) {
  if (!IsKindEnabled(20, s)) return;
  DAG f = DagOp(call, 1), args = DagOp(call, 2);
  if (IsNumberNode(f)) {
    ItemMessage(call, 20, &s->impliedMultiplications, RecordLocation(call, s), s);
    return;
  }
  if (IsType(args, EXPSEQ) && DagLength(args) == 2) args = DagOp(args, 1);
  auto simple = [](DAG x) { return !IsNode(x) || (HeaderType(x[0]) <= UNEVAL && HeaderType(x[0]) != STRING); };
  if (!simple(f) || !simple(args)) return;
  std::vector<DAG> a, b;
  CollectNames(f, &a);
  CollectNames(args, &b);
  for (DAG x : a)
    for (DAG y : b)
      if (x == y && FindKnownName(DagText(x)) < 0) {
        ItemMessage(call, 20, &s->impliedMultiplications, RecordLocation(call, s), s);
        return;
      }
}

bool CheckIterationConstruct(DAG call, DAG callee, int byName, CheckerState *s) {
  DAG args = DagOp(call, 2);
  int64_t n = Count(args);
  if (n != 2 && n != 3) return false;
  DAG spec = Element(args, 2), v = nullptr, range = nullptr;
  if (IsType(spec, EQUATION)) {
    v = DagOp(spec, 1);
    range = DagOp(spec, 2);
  } else if (IsType(spec, FUNCTION) && IsText(DagOp(spec, 1), "in") && Count(DagOp(spec, 2)) == 2) {
    v = Element(DagOp(spec, 2), 1);
    range = Element(DagOp(spec, 2), 2);
  } else {
    return false;
  }
  if (IsType(v, UNEVAL)) v = DagOp(v, 1);
  DAG body = Element(args, 1);
  bool occurs = HasSubexpr(body, v);
  if (!occurs && IsKindEnabled(30, s)) ItemMessage(callee, 30, &s->iterationNoVariable, RecordLocation(call, s), s);
  if (OccursIn(s->loopVariables, v)) Message(v, 8, s);
  RecordUse(v, kSubstitution, byName, s);
  if (occurs) AddSkippedName(v, s);
  CheckExpression(body, byName, s);
  if (occurs) RemoveSkippedName(v, s);
  CheckExpression(range, byName, s);
  if (n == 3) CheckExpression(Element(args, 3), byName, s);
  return true;
}

void RecordMacroDefinitions(DAG args, CheckerState *s);

void WalkArgument(DAG a, int chained, int j, bool printLike, bool mapLike, bool subs, bool evaln, bool last,
                  int byName, CheckerState *s) {
  if (IsType(a, NAME) || IsType(a, LOCAL) || IsType(a, PARAM)) {
    if (IsType(a, NAME) && printLike && NameNeedsQuotes(DagText(a))) return;
    Word bits = evaln ? 0x20002 : (mapLike && j == 1 && !chained) ? 0x800004 : chained ? 0x8002
              : byName ? 0x400004 : 0x200004;
    RecordUse(a, bits, byName, s);
  } else if (IsType(a, TABLEREF) || IsType(a, CATENATE)) {
    RecordUse(a, chained ? 0x8002 : byName ? 0x400004 : 0x200004, byName, s);
  } else if (IsType(a, UNEVAL)) {
    DAG q = DagOp(a, 1);
    if (IsType(q, NAME) || IsType(q, TABLEREF) || IsType(q, CATENATE)) {
      RecordUse(q, kByNameArg | kPassed, 1, s);
    } else if (IsType(q, DCOLON)) {
      DAG x = DagOp(q, 1);
      CheckExpression(x, 1, s);
      if (IsType(x, NAME) || IsType(x, TABLEREF)) RecordUse(x, kByNameArg | kPassed, 1, s);
    } else {
      CheckExpression(q, 1, s);
    }
  } else if (subs && !last && IsType(a, EQUATION) && (IsType(DagOp(a, 1), NAME) || IsType(DagOp(a, 1), UNEVAL))) {
    DAG left = DagOp(a, 1);
    if (IsType(left, UNEVAL) && IsType(DagOp(left, 1), NAME)) RecordUse(DagOp(left, 1), 0x100000, byName, s);
    else if (IsType(left, NAME)) RecordUse(left, 0x80002, byName, s);
    else CheckExpression(left, byName, s);
    CheckExpression(DagOp(a, 2), byName, s);
  } else if (subs && !last && IsType(a, SET)) {
    DAG elements = ElementsOf(a);
    for (int64_t i = 1; i <= Count(elements); i++) {
      DAG x = Element(elements, i);
      if (IsType(x, EQUATION)) WalkArgument(x, chained, j, false, false, true, false, false, byName, s);
      else CheckExpression(x, byName, s);
    }
  } else {
    CheckExpression(a, byName, s);
  }
}

void CheckFunctionCall(DAG call, int byName, CheckerState *s) {
  DAG f = DagOp(call, 1);
  std::vector<DAG> chained;
  while (IsType(f, TABLEREF) || IsType(f, FUNCTION)) {
    chained.push_back(DagOp(f, 2));
    f = DagOp(f, 1);
  }
  DAG args = DagOp(call, 2);
  bool printLike = false, mapLike = false, subs = false, evaln = false, endsFlow = false;
  if (IsListOrSet(f)) {
    DAG callees = ElementsOf(f);
    for (int64_t i = 1; i <= Count(callees); i++) {
      DAG sub = newl2(3, DagTypeBits(FUNCTION));
      DagOp(sub, 1) = Element(callees, i);
      DagOp(sub, 2) = args;
      CheckFunctionCall(sub, byName, s);
    }
    return;
  }
  // A member's name is no name of the special calls below.
  if (IsType(f, MEMBER)) f = naminstall("Member");
  if (IsLocalReference(f)) {
    RecordUse(f, 0x2002, byName, s);
  } else if (IsType(f, NAME)) {
    const char *t = DagText(f);
    if ((strcmp(t, "_local") == 0 || strcmp(t, "_export") == 0 || strcmp(t, "_global") == 0) &&
        IsKindEnabled(9, s))
      for (int64_t i = Count(args); i >= 1; i--) {
        DAG a = Element(args, i);
        if (!IsType(a, ASSIGN) || !(IsType(DagOp(a, 2), PROC) || IsType(DagOp(a, 2), MODDEF))) continue;
        DAG assigned = DagOp(a, 1);
        if (IsType(assigned, DCOLON)) assigned = DagOp(assigned, 1);
        KernelWarning(2, kMsgSpuriousScoping, strinstall(IsType(DagOp(a, 2), PROC) ? "procedure" : "module"),
                      assigned);
      }
    if (strcmp(t, "with") == 0 && IsAnalysingProcedure() && IsKindEnabled(35, s)) {
      bool seen = false;
      for (int64_t i = 1; i + 1 <= Count(s->ineffectualWith); i += 2)
        if (Element(s->ineffectualWith, i) == call) seen = true;
      if (!seen) ItemMessage(call, 35, &s->ineffectualWith, RecordLocation(call, s), s);
    }
    if (byName) {
      RecordUse(f, 0x2002, byName, s);
    } else if (strcmp(t, "ERROR") == 0 || strcmp(t, "RETURN") == 0 || strcmp(t, "goto") == 0) {
      endsFlow = true;
      s->flowEndName = strcmp(t, "ERROR") == 0 ? naminstall("ERROR or error")
                     : strcmp(t, "RETURN") == 0 ? naminstall("RETURN or return") : naminstall("goto");
      s->flowEndLocation = RecordLocation(call, s);
      if (s->depth == 0) ItemMessage(s->flowEndName, 1, &s->outsideProcedure, s->flowEndLocation, s);
    } else {
      RecordUse(f, 0x2002, byName, s);
    }
    if ((strcmp(t, "macro") == 0 || strcmp(t, "alias") == 0) && !IsLocalOfEnclosingProcedure(t)) {
      RecordMacroDefinitions(args, s);
      return;
    }
    if (strcmp(t, "$") == 0 || strcmp(t, "sum") == 0 || strcmp(t, "add") == 0 || strcmp(t, "product") == 0 ||
        strcmp(t, "mul") == 0 || strcmp(t, "seq") == 0) {
      if (CheckIterationConstruct(call, f, byName, s)) return;
    }
    printLike = strcmp(t, "print") == 0 || strcmp(t, "lprint") == 0 || strcmp(t, "ERROR") == 0;
    if (strcmp(t, "ERROR") == 0) s->errorCalls = Append2(s->errorCalls, args);
    mapLike = strcmp(t, "map") == 0 || strcmp(t, "frontend") == 0;
    subs = strcmp(t, "subs") == 0;
    evaln = strcmp(t, "evaln") == 0;
    if (strcmp(t, "assign") == 0 && Count(args) == 2) {
      DAG target = Element(args, 1);
      if (IsType(target, UNEVAL)) target = DagOp(target, 1);
      RecordUse(target, 0x1000080, 1, s);
      CheckExpression(Element(args, 2), byName, s);
      return;
    }
  }
  std::vector<DAG> sequences{args};
  for (auto it = chained.rbegin(); it != chained.rend(); ++it) sequences.push_back(*it);
  for (size_t i = 0; i < sequences.size(); i++) {
    DAG seq = sequences[i];
    if (!IsType(seq, EXPSEQ)) {
      CheckExpression(seq, byName, s);
      continue;
    }
    int64_t n = Count(seq);
    for (int64_t j = 1; j <= n; j++)
      WalkArgument(Element(seq, j), i > 0, int(j), printLike, mapLike, subs, evaln, j == n, byName, s);
  }
  CheckImpliedMultiplication(call, s);
  if (IsType(f, NAME) && !endsFlow && !OccursIn(s->calledFunctions, f))
    s->calledFunctions = Append2(s->calledFunctions, f);
  if (endsFlow) s->flowEnded = 1;
}

}  // namespace

int CheckExpression(DAG e, int byName, CheckerState *s) {
  if (!IsNode(e)) return ImmediateValue(e) < 0 ? INTNEG : INTPOS;
  int type = int(HeaderType(e[0]));
  if (s->syntaxonly) return type;
  switch (type) {
    case INTNEG: case INTPOS: case RATIONAL: case FLOAT: case HFLOAT: case COMPLEX: case STRING: case POLY:
    case ZPPOLY: case SDPOLY: case TABLE: case RTABLE:
      return type;
    case NAME: case TABLEREF: case LOCAL: case PARAM: case LEXICAL:
      RecordUse(e, byName ? 0x20002 : 0x8002, byName, s);
      return type;
    case MEMBER:
      CheckExpression(DagOp(e, 1), byName, s);
      return type;
    case CATENATE:
      CheckExpression(DagOp(e, 1), byName, s);
      RecordUse(e, byName ? 0x20002 : 0x8002, byName, s);
      return type;
    case SERIES:
      CheckExpression(DagOp(e, 1), byName, s);
      for (Word i = 2; i < DagLength(e); i += 2) CheckExpression(DagOp(e, i), byName, s);
      return type;
    case FUNCTION:
      CheckFunctionCall(e, byName, s);
      return type;
    case UNEVAL: {
      DAG q = DagOp(e, 1);
      if (IsType(q, FUNCTION)) CheckFunctionCall(q, 1, s);
      else if (IsType(q, NAME)) RecordNameUse(q, kUnevaluated, s);
      else CheckExpression(q, 1, s);
      return type;
    }
    case PROC:
      AnalyseProcedure(e, "", nullptr, s);
      return type;
    case MODDEF: {
      DAG name = DagLength(e) > kModuleNameWord ? DagOp(e, kModuleNameWord) : EmptyExpseq;
      AnalyseProcedure(e, IsType(name, NAME) ? DagText(name) : "", nullptr, s);
      return type;
    }
    case MODULE: {
      DAG def = DagOp(e, 2);
      DAG name = IsNode(def) && DagLength(def) > kModuleNameWord ? DagOp(def, kModuleNameWord) : EmptyExpseq;
      AnalyseProcedure(def, IsType(name, NAME) ? DagText(name) : "", e, s);
      return type;
    }
    default:
      break;
  }
  if (type >= int(ASSIGN) && type <= int(USE)) {
    CheckStatement(e, s);
    return type;
  }
  if (type >= int(BINARY)) return type;
  for (Word i = 1; i < DagLength(e); i++) CheckExpression(DagOp(e, i), byName, s);
  return type;
}

namespace {

void WalkBlock(DAG b, CheckerState *s) { CheckStatement(b, s); }

int64_t TakeFlow(CheckerState *s) {
  int64_t ended = s->flowEnded;
  s->flowEnded = 0;
  return ended;
}

}  // namespace

void CheckStatement(DAG st, CheckerState *s) {
  if (st == EmptyExpseq || st == nullptr) return;
  if (!IsType(st, STATSEQ)) s->currentStatement = st;
  if (s->flowEnded && !IsType(st, STATSEQ)) {
    if (IsKindEnabled(7, s)) {
      s->flowEndLocation = RecordLocation(st, s);
      ItemMessage(s->flowEndName, 7, &s->unreachable, s->flowEndLocation, s);
    }
    s->flowEnded = 0;
  }
  if (!IsNode(st)) {
    CheckExpression(st, 0, s);
    return;
  }
  switch (HeaderType(st[0])) {
    case EQUATION: {
      DAG left = DagOp(st, 1);
      if ((IsType(left, NAME) || IsType(left, TABLEREF) || IsType(left, MEMBER) || IsType(left, FUNCTION) ||
           IsType(left, LOCAL) || IsType(left, LEXICAL)) &&
          !(st[0] & HeaderBit(41)) && IsKindEnabled(31, s))
        RecordMessage(st, 31, &s->equationStatements, Ints(RecordLocation(st, s)), s);
      for (Word i = 1; i < DagLength(st); i++) CheckExpression(DagOp(st, i), 0, s);
      return;
    }
    case ASSIGN: {
      DAG lhs = DagOp(st, 1), rhs = DagOp(st, 2);
      bool assignable = IsAssignable(lhs);
      std::string target;
      if (assignable) {
        DAG t = IsType(lhs, NAME) ? lhs : IsLocalReference(lhs) ? NameOfLocalReference(lhs) : PrintToName(lhs);
        target = DagText(t);
      } else if (IsKindEnabled(5, s)) {
        RecordMessage(st, 5, &s->invalidLeftSides, Ints(RecordLocation(st, s)), s);
      }
      Word bits = 0x1000080;
      if (IsType(rhs, LIST) || IsType(rhs, TABLE)) bits = 0x1000008;
      else if (IsType(rhs, SET)) bits = 0x1000010;
      else if (IsType(rhs, RANGE)) bits = 0x1000040;
      else if (IsType(rhs, PROC)) {
        AnalyseProcedure(rhs, target.c_str(), nullptr, s);
        bits = 0x1000020;
      } else if (IsType(rhs, MODDEF)) {
        AnalyseProcedure(rhs, target.c_str(), nullptr, s);
        bits = 0x1000400;
      } else if (IsType(rhs, UNEVAL)) {
        DAG q = DagOp(rhs, 1);
        if ((IsType(q, NAME) && IsType(lhs, NAME) && strcmp(DagText(q), DagText(lhs)) == 0) ||
            (IsType(q, LOCAL) && IsType(lhs, LOCAL) && q[1] == lhs[1]))
          bits = kUnassigned;
      }
      if (!IsType(rhs, PROC) && !IsType(rhs, MODDEF)) CheckExpression(rhs, 0, s);
      if (assignable) RecordUse(lhs, bits, 1, s);
      return;
    }
    case FOR: {
      bool counted = DagLength(st) == 8;
      DAG v = DagOp(st, 1);
      bool pushed = false;
      if (v != EmptyExpseq && IsNode(v)) {
        if (IsAssignable(v)) {
          RecordUse(v, 0x1000080, 1, s);
          if (OccursIn(s->loopVariables, v)) Message(v, 6, s);
          s->loopVariables = Append2(s->loopVariables, v);
          pushed = true;
        } else if (IsKindEnabled(19, s)) {
          ItemMessage(IsType(v, NAME) ? v : PrintToName(v), 19, &s->macroNonNames, 0, s);
        }
      }
      if (counted) {
        for (Word i : {2, 3, 4})
          if (DagOp(st, i) != EmptyExpseq) CheckExpression(DagOp(st, i), 0, s);
      } else {
        CheckExpression(DagOp(st, 2), 0, s);
      }
      DAG cond = DagOp(st, counted ? 5 : 3), body = DagOp(st, counted ? 6 : 4), until = DagOp(st, counted ? 7 : 5);
      if (!IsText(cond, "true")) CheckExpression(cond, 0, s);
      s->loopDepth++;
      WalkBlock(body, s);
      s->loopDepth--;
      if (!IsText(until, "false")) CheckExpression(until, 0, s);
      if (pushed) PopLoopVariable(&s->loopVariables);
      s->flowEnded = 0;
      return;
    }
    case IF: {
      Word ops = DagLength(st) - 1;
      bool all = true;
      for (Word i = 1; i + 1 <= ops; i += 2) {
        CheckExpression(DagOp(st, i), 0, s);
        WalkBlock(DagOp(st, i + 1), s);
        if (!TakeFlow(s)) all = false;
      }
      bool hasElse = ops % 2 == 1;
      if (hasElse) {
        WalkBlock(DagOp(st, ops), s);
        if (!TakeFlow(s)) all = false;
      }
      if (all && hasElse) {
        s->flowEnded = 1;
        s->flowEndName = naminstall("if");
        s->flowEndLocation = 0;
      } else {
        s->flowEnded = 0;
      }
      return;
    }
    case TRY: {
      Word ops = DagLength(st) - 1;
      bool all = true;
      WalkBlock(DagOp(st, 1), s);
      if (!TakeFlow(s)) all = false;
      bool hasFinally = ops % 2 == 0;
      Word lastCatch = hasFinally ? ops - 1 : ops;
      for (Word i = 2; i + 1 <= lastCatch; i += 2) {
        CheckExpression(DagOp(st, i), 0, s);
        WalkBlock(DagOp(st, i + 1), s);
        if (!TakeFlow(s)) all = false;
      }
      if (hasFinally) {
        WalkBlock(DagOp(st, ops), s);
        if (!TakeFlow(s)) all = false;
      }
      if (all) {
        s->flowEnded = 1;
        s->flowEndName = naminstall("try");
        s->flowEndLocation = 0;
      }
      return;
    }
    case READ: case SAVE:
      for (Word i = 1; i < DagLength(st); i++) CheckExpression(DagOp(st, i), 0, s);
      return;
    case STATSEQ:
      for (Word i = 1; i < DagLength(st); i++) CheckStatement(DagOp(st, i), s);
      return;
    case STOP:
      s->flowEnded = 1;
      s->flowEndLocation = RecordLocation(st, s);
      s->flowEndName = naminstall("quit");
      return;
    case ERROR: case RETURN: {
      DAG operand = DagLength(st) > 1 ? DagOp(st, 1) : EmptyExpseq;
      CheckExpression(operand, 0, s);
      DAG seq = operand;
      if (!IsType(seq, EXPSEQ)) {
        seq = newl2(2, DagTypeBits(EXPSEQ));
        DagOp(seq, 1) = operand;
      }
      DAG call = newl2(3, DagTypeBits(FUNCTION));
      DagOp(call, 1) = naminstall(IsType(st, ERROR) ? "ERROR" : "RETURN");
      DagOp(call, 2) = seq;
      CheckFunctionCall(call, 0, s);
      return;
    }
    case BREAK: case NEXT: {
      s->flowEnded = 1;
      s->flowEndName = naminstall(IsType(st, BREAK) ? "break" : "next");
      s->flowEndLocation = RecordLocation(st, s);
      if (s->loopDepth == 0) ItemMessage(s->flowEndName, 0, &s->outsideLoop, s->flowEndLocation, s);
      return;
    }
    case USE:
      WalkBlock(DagOp(st, DagLength(st) - 1), s);
      return;
    default:
      CheckExpression(st, 0, s);
  }
}

// --- procedure and module analysis --------------------------------------------

namespace {

int64_t SequenceCount(DAG def, Word word) {
  if (DagLength(def) <= word) return 0;
  DAG seq = DagOp(def, word);
  return IsType(seq, EXPSEQ) ? Count(seq) : 0;
}

int64_t DeclarationCount(DAG def) {
  int64_t n = SequenceCount(def, kLocalsWord);
  if (IsType(def, MODDEF)) {
    n += SequenceCount(def, kExportsWord);
    if (DagLength(def) > 11) n += SequenceCount(def, 12);
  }
  return n;
}

DAG DeclarationByIndex(DAG def, int64_t i) {
  int64_t k = i;
  Word words[] = {kLocalsWord, kExportsWord, 10, 11};
  int parts = IsType(def, MODDEF) ? (DagLength(def) > 11 ? 4 : 2) : 1;
  for (int p = 0; p < parts; p++) {
    int64_t n = SequenceCount(def, words[p]);
    if (k >= 1 && k <= n) return Element(DagOp(def, words[p]), k);
    k -= n;
  }
  KernelException(IsType(def, MODDEF) ? kMsgNamelessModuleLocal : kMsgNamelessLocal);
}

bool IsNothingType(DAG t) {
  if (IsType(t, UNEVAL)) t = DagOp(t, 1);
  if (IsText(t, "nothing")) return true;
  return IsType(t, MEMBER) && DagOp(t, 1) == EmptyExpseq && IsText(DagOp(t, 2), "nothing");
}

DAG FindMacro(DAG macros, DAG name) {
  for (int64_t i = 1; i <= Count(macros); i++) {
    DAG pair = Element(macros, i);
    if (IsText(DagOp(pair, 1), DagText(name))) return pair;
  }
  return nullptr;
}

void ResetSectionLists(CheckerState *s) {
  DAG *lists[] = {&s->globals, &s->underscoreGlobals, &s->scoped, &s->systemNames, &s->catenatedNames,
                  &s->subjectKinds, &s->unreachable, &s->equationStatements, &s->outsideProcedure,
                  &s->outsideLoop, &s->macroNonNames, &s->iterationNoVariable, &s->impliedMultiplications,
                  &s->invalidLeftSides, &s->ineffectualWith, &s->errorCalls, &s->calledFunctions,
                  &s->loopVariables, &s->skipNames, &s->parameters, &s->locals, &s->exports};
  for (DAG *l : lists) *l = NewEmptySequence();
  s->skipCount = 0;
  s->flowEnded = s->flowEndLocation = s->loopDepth = s->argsUsed = s->nargsUsed = 0;
  s->flowEndName = EmptyExpseq;
  s->sectionMinLevel = 4;
}

void WriteSectionReport(const char *name, const char *kind, int64_t first, int64_t last, DAG def,
                        CheckerState *s);

bool IsLocalOfAnalysed(DAG x) { return IsType(x, NAME) && IsLocalOfEnclosingProcedure(DagText(x)); }

void RecordMacroDefinitions(DAG args, CheckerState *s) {
  for (int64_t i = 1; i <= Count(args); i++) {
    DAG a = Element(args, i);
    if (!IsType(a, EQUATION) || !IsType(DagOp(a, 1), NAME)) continue;
    DAG x = DagOp(a, 1), r = DagOp(a, 2);
    if (s->depth > 0 && IsLocalOfAnalysed(x)) continue;
    DAG pair = FindMacro(s->macros, x);
    if (IsText(r, DagText(x))) {
      if (pair != nullptr) {
        DAG kept = NewEmptySequence();
        for (int64_t j = 1; j <= Count(s->macros); j++)
          if (Element(s->macros, j) != pair) kept = Append2(kept, Element(s->macros, j));
        s->macros = kept;
      }
    } else if (pair != nullptr) {
      DagOp(pair, 2) = r;
      Message(x, 29, s);
    } else {
      DAG p = newl2(3, DagTypeBits(EXPSEQ));
      DagOp(p, 1) = x;
      DagOp(p, 2) = r;
      s->macros = Append2(s->macros, p);
      if (FindKnownName(DagText(x)) >= 0) Message(x, 26, s);
    }
  }
}

bool IsDeclaredInSection(DAG name, CheckerState *s) {
  return FindRecord(s->locals, name) || FindRecord(s->exports, name) || FindRecord(s->parameters, name);
}

DAG ExpandMacros(DAG e, CheckerState *s) {
  if (!IsNode(e) || Count(s->macros) == 0) return e;
  DagTypeId t = HeaderType(e[0]);
  if (t == NAME) {
    if (IsDeclaredInSection(e, s)) return e;
    DAG pair = FindMacro(s->macros, e);
    return pair != nullptr ? DagOp(pair, 2) : e;
  }
  if (t == FUNCTION && (IsText(DagOp(e, 1), "alias") || IsText(DagOp(e, 1), "macro"))) return e;
  bool rebuilt = t == TABLEREF || t == DCOLON || t == CATENATE || t == POWER || t == PROD || t == SUM ||
                 t == FUNCTION || t == UNEVAL || (t >= EQUATION && t <= IMPLIES) || t == EXPSEQ || t == LIST ||
                 t == RANGE || t == SET || t == SERIES || (t >= ASSIGN && t <= USE);
  if (!rebuilt) return e;
  DAG copy = nullptr;
  for (Word i = 1; i < DagLength(e); i++) {
    if (t == SERIES && (i == 1 || i % 2 == 1)) continue;
    // A sum's or product's even words are its numeric coefficients or exponents.
    if ((t == SUM || t == PROD) && i % 2 == 0) continue;
    DAG op = DagOp(e, i);
    DAG x = ExpandMacros(op, s);
    if (x != op) {
      if (copy == nullptr) {
        copy = newl2(DagLength(e), e[0] & (kLengthMask | (Word(0x3f) << kTypeShift)));
        for (Word k = 1; k < DagLength(e); k++) DagOp(copy, k) = DagOp(e, k);
      }
      DagOp(copy, i) = x;
    }
  }
  return copy != nullptr ? copy : e;
}

const char *SectionKind(DAG def) {
  if (IsType(def, MODDEF)) return "Module";
  DAG options = DagOp(def, kOptionsWord);
  if (IsType(options, EXPSEQ))
    for (Word i = 1; i < DagLength(options); i++)
      if (IsText(DagOp(options, i), "operator")) return "Operator";
  return "Procedure";
}

void DeclarationMessages(DAG def, CheckerState *s) {
  DAG params = IsType(def, PROC) ? DagOp(def, kParamsWord) : EmptyExpseq;
  for (int64_t i = 1; i <= Count(params); i++) {
    DAG p = Element(params, i);
    bool repeated = false;
    for (int64_t j = 1; j < i && !repeated; j++)
      if (NamesMatch(Element(params, j), p)) {
        Message(DeclaredName(Element(params, j)), 3, s);
        repeated = true;
      }
    if (!repeated) s->parameters = Append2(s->parameters, NewUsageRecord(kDeclared, IsType(p, DCOLON) ? DagOp(p, 1) : p));
  }
  int64_t n = DeclarationCount(def);
  std::vector<DAG> kept;
  for (int64_t i = 1; i <= n; i++) {
    DAG l = DeclarationByIndex(def, i);
    bool dropped = false;
    for (DAG k : kept)
      if (NamesMatch(k, l)) {
        Message(DeclaredName(k), 2, s);
        dropped = true;
        break;
      }
    if (!dropped)
      for (int64_t j = 1; j <= Count(params); j++)
        if (NamesMatch(Element(params, j), l)) {
          Message(DeclaredName(Element(params, j)), 4, s);
          dropped = true;
          break;
        }
    if (!dropped) kept.push_back(l);
  }
  for (int64_t i = 1; i <= Count(s->parameters); i++) {
    DAG p = DeclaredName(RecordName(Element(s->parameters, i)));
    if (!IsType(p, NAME)) continue;
    if (FindKnownName(DagText(p)) >= 0) Message(p, 28, s);
    if (FindMacro(s->macros, p)) Message(p, 17, s);
  }
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    DAG l = DeclaredName(*it);
    if (!IsType(l, NAME)) continue;
    if (FindKnownName(DagText(l)) >= 0) Message(l, 28, s);
    if (FindMacro(s->macros, l)) Message(l, 18, s);
  }
  int64_t localCount = SequenceCount(def, kLocalsWord);
  // Locals and exports kept, in declaration order.
  for (int64_t i = 1; i <= n; i++) {
    DAG l = DeclarationByIndex(def, i);
    if (std::find(kept.begin(), kept.end(), l) == kept.end()) continue;
    DAG name = IsType(l, LIST) && Count(ElementsOf(l)) > 0 ? Element(ElementsOf(l), 1) : l;
    DAG record = NewUsageRecord(kDeclared, name);
    if (IsType(def, MODDEF) && i > localCount && i <= localCount + SequenceCount(def, kExportsWord))
      s->exports = Append2(s->exports, record);
    else
      s->locals = Append2(s->locals, record);
  }
  DAG lexicals = DagLength(def) > kLexicalsWord ? DagOp(def, kLexicalsWord) : EmptyExpseq;
  for (int64_t i = 1; IsType(lexicals, EXPSEQ) && i <= Count(lexicals); i += 2)
    s->scoped = Append2(s->scoped, NewUsageRecord(kDeclared, Element(lexicals, i)));
  DAG globals = DagLength(def) > kGlobalsWord ? DagOp(def, kGlobalsWord) : EmptyExpseq;
  for (int64_t i = 1; IsType(globals, EXPSEQ) && i <= Count(globals); i++) {
    s->globals = Append2(s->globals, NewUsageRecord(kDeclared, Element(globals, i)));
  }
  for (int64_t i = 1; i <= n; i++) {
    DAG l = DeclarationByIndex(def, i);
    DAG inner = IsType(l, ASSIGN) ? DagOp(l, 1) : l;
    if (IsType(inner, DCOLON) && IsNothingType(DagOp(inner, 2))) RecordUse(DagOp(inner, 1), kAssigned, 0, s);
  }
}

void EndOfSectionChecks(DAG def, CheckerState *s) {
  if (IsType(def, PROC))
    for (int64_t i = 1; i <= Count(s->parameters); i++) {
      DAG r = Element(s->parameters, i);
      DAG n = DeclaredName(RecordName(r));
      if (IsText(n, kParameterSequenceMarker)) continue;
      if (!(RecordBits(r) & (kUsed | kPassed | kAssigned | kIndirect))) Message(RecordName(r), s->argsUsed ? 32 : 15, s);
    }
  for (int64_t i = 1; i <= Count(s->locals); i++)
    if (RecordBits(Element(s->locals, i)) == kDeclared) Message(RecordName(Element(s->locals, i)), 11, s);
  for (int64_t i = 1; i <= Count(s->exports); i++)
    if (RecordBits(Element(s->exports, i)) == kDeclared) Message(RecordName(Element(s->exports, i)), 12, s);
  for (DAG list : {s->locals, s->exports})
    for (int64_t i = 1; i <= Count(list); i++) {
      Word b = RecordBits(Element(list, i));
      if ((b & (kUsed | kPassed)) && !(b & (kByNameArg | kAssigned | kUnassigned)))
        Message(RecordName(Element(list, i)), 13, s);
    }
  for (int64_t i = 1; i <= Count(s->locals); i++)
    if ((RecordBits(Element(s->locals, i)) & 0x3000006) == kAssigned) Message(RecordName(Element(s->locals, i)), 14, s);
  for (int64_t i = 1; i <= Count(s->globals); i++) {
    DAG r = Element(s->globals, i);
    DAG n = DeclaredName(RecordName(r));
    Word b = RecordBits(r);
    if ((b & ~Word(0xd72007)) && IsType(n, NAME) && !NameNeedsQuotes(DagText(n)) && !IsLocalOfAnalysed(n))
      Message(n, 9, s);
    if (b <= 1 && !(IsType(n, NAME) && DagText(n)[0] == '_' && FindRecord(s->underscoreGlobals, n)))
      Message(RecordName(r), 33, s);
  }
  for (int64_t i = 1; i <= Count(s->underscoreGlobals); i++) Message(RecordName(Element(s->underscoreGlobals, i)), 10, s);
  for (int64_t m = 1; m <= Count(s->macros); m++) {
    DAG x = DagOp(Element(s->macros, m), 1);
    for (DAG list : {s->globals, s->underscoreGlobals}) {
      DAG r = FindRecord(list, x);
      if (r != nullptr && (RecordBits(r) & kAssigned)) Message(x, 16, s);
    }
  }
}

void HandUp(CheckerState *s) {
  CheckerState *p = s->parent;
  if (p == nullptr) return;
  for (int64_t i = 1; i <= Count(s->scoped); i++) {
    DAG r = Element(s->scoped, i);
    for (DAG list : {p->parameters, p->locals, p->exports, p->globals, p->scoped})
      if (OrInto(list, RecordName(r), RecordBits(r))) break;
  }
  for (int64_t i = 1; i <= Count(s->globals); i++) {
    DAG r = Element(s->globals, i);
    for (CheckerState *a = p; a != nullptr; a = a->parent) OrInto(a->globals, RecordName(r), RecordBits(r));
  }
}

struct ExpansionEntry {
  explicit ExpansionEntry(DAG body) { ExpansionChain.push_back(body); }
  ~ExpansionEntry() { ExpansionChain.pop_back(); }
};

struct SectionScope {
  CheckerState *section;
  CheckerState *parent;
  bool pushed = false;
  SectionScope(CheckerState *s, CheckerState *p) : section(s), parent(p) { SetCurrentCheckerState(s); }
  ~SectionScope() {
    if (pushed) PopProcedure();
    SetCurrentCheckerState(parent);
  }
};

}  // namespace

void ClearExpansionChain() { ExpansionChain.clear(); }

void AnalyseProcedure(DAG def, const char *name, DAG module, CheckerState *parent) {
  if (parent->syntaxonly || !(IsType(def, PROC) || IsType(def, MODDEF))) return;
  // The section's state lives in this frame, which the collector scans.
  CheckerState section = *parent;
  CheckerState *s = &section;
  s->depth = parent->depth + 1;
  s->currentName = name != nullptr ? name : "";
  s->currentNode = def;
  s->parent = parent;
  ResetSectionLists(s);
  SectionScope scope(s, parent);
  int64_t first = 0, last = 0;
  if (IsAnalysingProcedure()) {
    first = RecordLocation(def, s);
    last = RecordLocation(def, s);
  }
  const char *kind = SectionKind(def);
  PushProcedure(def);
  scope.pushed = true;
  DeclarationMessages(def, s);
  DAG params = IsType(def, PROC) ? DagOp(def, kParamsWord) : EmptyExpseq;
  for (int64_t i = 1; i <= Count(params); i++) {
    DAG p = Element(params, i);
    if (IsType(p, ASSIGN)) {
      CheckExpression(DagOp(p, 2), 0, s);
      p = DagOp(p, 1);
    }
    if (IsType(p, DCOLON)) CheckExpression(DagOp(p, 2), 1, s);
  }
  DAG body = DagOp(def, kBodyWord);
  bool onChain = std::find(ExpansionChain.begin(), ExpansionChain.end(), body) != ExpansionChain.end();
  auto walk = [&](DAG b) {
    if (strcmp(kind, "Operator") == 0 && !IsType(b, IF)) CheckExpression(b, 0, s);
    else CheckStatement(b, s);
  };
  if (onChain) {
    walk(body);
  } else {
    DAG expanded = ExpandMacros(body, s);
    ExpansionEntry entry(body);
    walk(expanded);
  }
  if (IsType(module, MODULE)) {
    for (Word w : {Word(3), Word(1)}) {
      DAG members = DagOp(module, w);
      for (int64_t i = 1; IsType(members, EXPSEQ) && i <= Count(members); i++) {
        DAG m = Element(members, i);
        if (!IsType(m, NAME)) continue;
        DAG v = GetNameValue(m);
        if (v == nullptr || v == m) continue;
        DAG a = newl2(3, DagTypeBits(ASSIGN));
        DagOp(a, 1) = m;
        DagOp(a, 2) = v;
        CheckExpression(a, 1, s);
      }
    }
  }
  if (strcmp(kind, "Module") == 0)
    for (const char *t : {"ModuleLoad", "ModuleUnload", "ModuleApply", "ModulePrint"}) {
      DAG n = naminstall(t);
      if (FindRecord(s->locals, n) || FindRecord(s->exports, n)) RecordUse(n, kUsed, 0, s);
    }
  EndOfSectionChecks(def, s);
  if (s->infoLevel >= s->sectionMinLevel) WriteSectionReport(s->currentName.c_str(), kind, first, last, def, s);
  HandUp(s);
  parent->macros = s->macros;
  parent->locations = s->locations;
  parent->overallMinLevel = std::min(parent->overallMinLevel, s->sectionMinLevel);
}

// --- report sections ------------------------------------------------------------

namespace {

constexpr char kMsgNested[] = "Nested ";
constexpr char kMsgHeader[] = "%s %s%s%s(";
constexpr char kMsgAnonymousModule[] = "Anonymous %s module(";
constexpr char kMsgAnonymousProc[] = "Anonymous %s proc(";
constexpr char kMsgOnLine[] = "on line %s%ld%s";
constexpr char kMsgOnLines[] = "on lines %s%ld%s to %s%ld%s";
constexpr char kMsgGlobalNamesUsage[] = "Global names usage: ";
constexpr char kMsgCatenatedUsage[] = "Catenated names usage: ";
constexpr char kMsgParameterUsage[] = "Parameter usage: ";
constexpr char kMsgLocalUsage[] = "Local variable usage: ";
constexpr char kMsgExportedUsage[] = "Exported variable usage: ";
constexpr char kMsgScopedUsage[] = "Scoped variable usage: ";
constexpr char kMsgGlobalVariablesUsage[] = "Global variables usage: ";
constexpr char kMsgSystemUsage[] = "System names usage: ";
constexpr char kMsgFileGlobals[] = "Global names used in this file: ";
constexpr char kMsgFileCatenated[] = "Catenated names used in this file: ";
constexpr char kMsgFileGlobalVariables[] = "Global variables used in this file: ";
constexpr char kMsgFileSystem[] = "System names used in this file: ";
constexpr char kMsgUsesNames[] = "Kovra uses these names: ";
constexpr char kMsgSpecialNames[] = "These names are special to Kovra: ";
// Every style marker is empty.
constexpr char kStyle[] = "";

std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *format, ...) {
  va_list ap, again;
  va_start(ap, format);
  va_copy(again, ap);
  int n = vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  std::string out(n > 0 ? size_t(n) : 0, '\0');
  vsnprintf(out.data(), out.size() + 1, format, again);
  va_end(again);
  return out;
}

const char *Article(const std::string &following) {
  return !following.empty() && strchr("AEIOUaeiou", following[0]) != nullptr ? "n" : "";
}

std::string SortKey(DAG x) {
  if (IsType(x, CHECKER_PRIVATE)) x = RecordName(x);
  x = StripDeclaration(x);
  return IsType(x, NAME) ? DagText(x) : PrintToText(x, nullptr);
}

std::vector<DAG> Sorted(DAG list) {
  std::vector<DAG> v;
  for (int64_t i = 1; i <= Count(list); i++) v.push_back(Element(list, i));
  std::stable_sort(v.begin(), v.end(), [](DAG a, DAG b) { return strcmp(SortKey(a).c_str(), SortKey(b).c_str()) < 0; });
  return v;
}

void WriteName(DAG n, CheckerState *s) {
  if (IsType(n, CHECKER_PRIVATE)) n = RecordName(n);
  if (IsText(n, kParameterSequenceMarker)) WriteReportText("$", s);
  else PrintReportExpression(n, s);
}

void Flatten(DAG n, std::vector<DAG> *out) {
  if (IsType(n, EXPSEQ)) {
    for (Word i = 1; i < DagLength(n); i++) Flatten(DagOp(n, i), out);
  } else {
    out->push_back(n);
  }
}

void WriteNames(const std::vector<DAG> &given, const char *prefix, const char *suffix, CheckerState *s) {
  std::vector<DAG> names;
  for (DAG n : given) Flatten(n, &names);
  bool firstName = true;
  for (DAG n : names) {
    if (!firstName) WriteReportText(", ", s);
    firstName = false;
    WriteReportText(prefix, s);
    WriteName(n, s);
    WriteReportText(suffix, s);
  }
}

void WriteParameterList(DAG params, DAG def, CheckerState *s) {
  int64_t keywordFrom = DagLength(def) > 9 ? PositionalParameterCount(def) + 1 : 0;
  bool dollar = false, firstName = true, braced = false;
  int64_t n = Count(params);
  for (int64_t i = 1; i <= n; i++) {
    DAG p = Element(params, i);
    if (IsText(DeclaredName(p), kParameterSequenceMarker)) {
      dollar = true;
      continue;
    }
    if (!firstName) WriteReportText(", ", s);
    if (keywordFrom > 0 && i >= keywordFrom && !braced) {
      WriteReportText("{ ", s);
      braced = true;
    }
    firstName = false;
    PrintReportExpression(p, s);
  }
  if (braced) WriteReportText(" }", s);
  if (dollar) WriteReportText(firstName ? "$" : ", $", s);
}

void WriteStatementLocation(int64_t number, CheckerState *s) {
  if (number <= 0 || number > Count(s->locations)) return;
  DAG entry = Element(s->locations, number);
  WriteReportText(kMsgAtStatement, s);
  WriteReportText(Format("%lld: ", (long long)ImmediateValue(DagOp(entry, 1))).c_str(), s);
  WriteReportText(PrintToText(DagOp(entry, 2), DagOp(entry, 3)).c_str(), s);
}

int64_t Base(CheckerState *s) { return s->depth == 0 ? 0 : 2; }

void WriteNameSection(const char *header, DAG records, CheckerState *s) {
  if (Count(records) == 0) return;
  StartReportLine(Base(s), s);
  WriteReportText(header, s);
  WriteReportText(" ", s);
  WriteNames(Sorted(records), "", "", s);
  EndReportLine(s);
}

void WriteUsageSection(const char *header, DAG records, CheckerState *s) {
  if (Count(records) == 0) return;
  StartReportLine(Base(s), s);
  WriteReportText(header, s);
  EndReportLine(s);
  for (DAG r : Sorted(records)) {
    DAG n = StripDeclaration(RecordName(r));
    if (IsText(n, kParameterSequenceMarker)) continue;
    StartReportLine(Base(s) + 4, s);
    std::string text = SortKey(r);
    int64_t length = int64_t(text.size()) + (NameNeedsQuotes(text.c_str()) ? 2 : 0);
    WriteName(n, s);
    for (int64_t k = length; k < 6; k++) WriteReportText(" ", s);
    WriteReportText(kMsgWas, s);
    Word b = RecordBits(r);
    if (b == kDeclared) {
      WriteReportText(kMsgNeverUsed, s);
    } else {
      bool firstText = true;
      for (const UsageText &u : kUsageTexts)
        if (b & u.bit) {
          if (!firstText) WriteReportText(", ", s);
          firstText = false;
          WriteReportText(u.text, s);
        }
    }
    EndReportLine(s);
  }
}

void WriteDescribedName(const std::string &text, CheckerState *s) {
  StartReportLine(Base(s) + 4, s);
  std::string piece = NameNeedsQuotes(text.c_str()) ? Format("`%s` ", text.c_str()) : Format("%-6s ", text.c_str());
  SetContinuationIndent(int64_t(piece.size()) + 2, s);
  WriteReportText(piece.c_str(), s);
  int row = FindKnownName(text.c_str());
  if (row < 0) {
    WriteReportText(kMsgNotLibrary, s);
  } else if (kKnownNameTable[row].description[0] != 0) {
    WriteReportText("- ", s);
    WriteReportText(kKnownNameTable[row].description, s);
  }
  EndReportLine(s);
}

void WriteDescribedNames(const char *header, const std::vector<DAG> &names, CheckerState *s) {
  if (names.empty()) return;
  StartReportLine(Base(s), s);
  WriteReportText(header, s);
  EndReportLine(s);
  std::vector<std::string> texts;
  for (DAG n : names) texts.push_back(SortKey(n));
  std::sort(texts.begin(), texts.end(), [](const std::string &a, const std::string &b) { return strcmp(a.c_str(), b.c_str()) < 0; });
  for (const std::string &t : texts) WriteDescribedName(t, s);
}

bool HasKind(DAG entry, int kind) {
  DAG kinds = DagOp(entry, 1);
  for (int64_t i = 1; i <= Count(kinds); i++)
    if (ImmediateValue(Element(kinds, i)) == kind) return true;
  return false;
}

void WriteItems(DAG list, CheckerState *s, const std::function<void(DAG, int64_t)> &write) {
  for (int64_t i = 1; i + 1 <= Count(list); i += 2) {
    StartReportLine(Base(s), s);
    write(Element(list, i), ImmediateValue(Element(list, i + 1)));
    EndReportLine(s);
  }
}

void WriteSectionReport(const char *name, const char *kind, int64_t first, int64_t last, DAG def,
                        CheckerState *s) {
  int64_t b = Base(s);
  bool isModule = strcmp(kind, "Module") == 0;
  if (s->depth >= 1) {
    StartReportLine(0, s);
    if (s->depth > 1) WriteReportText(kMsgNested, s);
    if (name[0] != 0) WriteReportText(Format(kMsgHeader, kind, kStyle, name, kStyle).c_str(), s);
    else WriteReportText(Format(isModule ? kMsgAnonymousModule : kMsgAnonymousProc, kind).c_str(), s);
    if (Count(s->parameters) > 0 && !isModule) {
      WriteReportText(" ", s);
      WriteParameterList(DagOp(def, kParamsWord), def, s);
      WriteReportText(" ", s);
    }
    WriteReportText(") ", s);
    long a = first > 0 ? long(ImmediateValue(DagOp(Element(s->locations, first), 1))) : 0;
    long z = last > 0 ? long(ImmediateValue(DagOp(Element(s->locations, last), 1))) : a;
    // A definition that is no statement of its own has no number to show.
    if (a > 0) {
      if (a == z) WriteReportText(Format(kMsgOnLine, kStyle, a, kStyle).c_str(), s);
      else WriteReportText(Format(kMsgOnLines, kStyle, a, kStyle, kStyle, z, kStyle).c_str(), s);
    }
    EndReportLine(s);
  }
  std::vector<DAG> subjects = Sorted(s->subjectKinds);
  std::stable_sort(subjects.begin(), subjects.end(), [](DAG x, DAG y) {
    return strcmp(SortKey(DagOp(x, 2)).c_str(), SortKey(DagOp(y, 2)).c_str()) < 0;
  });
  for (int k = 0; k < kCheckerKindCount; k++) {
    if (!IsKindEnabled(k, s) || kKindTexts[k] == nullptr) continue;
    std::vector<DAG> names;
    for (DAG e : subjects)
      if (HasKind(e, k)) names.push_back(DagOp(e, 2));
    if (names.empty()) continue;
    StartReportLine(b, s);
    WriteReportText(kKindTexts[k], s);
    WriteReportText(" ", s);
    WriteNames(names, "", "", s);
    EndReportLine(s);
  }
  auto nameText = [](DAG n) { return IsType(n, NAME) ? std::string(DagText(n)) : PrintToText(n, nullptr); };
  if (IsKindEnabled(7, s))
    WriteItems(s->unreachable, s, [&](DAG n, int64_t loc) {
      std::string t = nameText(n);
      WriteReportText(Format(kKindTexts[7], Article(t), t.c_str()).c_str(), s);
      WriteStatementLocation(loc, s);
    });
  if (IsKindEnabled(0, s))
    WriteItems(s->outsideLoop, s, [&](DAG n, int64_t loc) {
      WriteReportText(Format(kKindTexts[0], nameText(n).c_str()).c_str(), s);
      WriteStatementLocation(loc, s);
    });
  if (IsKindEnabled(1, s) && s->depth == 0)
    WriteItems(s->outsideProcedure, s, [&](DAG n, int64_t loc) {
      std::string t = nameText(n);
      WriteReportText(Format(kKindTexts[1], Article(t), t.c_str()).c_str(), s);
      WriteStatementLocation(loc, s);
    });
  if (IsKindEnabled(19, s))
    WriteItems(s->macroNonNames, s, [&](DAG n, int64_t loc) {
      WriteReportText(Format(kKindTexts[19], kStyle, nameText(n).c_str(), kStyle).c_str(), s);
      WriteReportText(kMsgMacroNonName, s);
      WriteStatementLocation(loc, s);
    });
  if (IsKindEnabled(30, s))
    WriteItems(s->iterationNoVariable, s, [&](DAG n, int64_t loc) {
      std::string t = nameText(n);
      WriteReportText(Format(kKindTexts[30], Article(t), t.c_str()).c_str(), s);
      WriteStatementLocation(loc, s);
      WriteReportText(kMsgNoControlVariable, s);
    });
  if (IsKindEnabled(31, s))
    for (int64_t i = 1; i <= Count(s->equationStatements); i++) {
      StartReportLine(b, s);
      WriteReportText(kKindTexts[31], s);
      WriteStatementLocation(ImmediateValue(Element(s->equationStatements, i)), s);
      EndReportLine(s);
    }
  if (IsKindEnabled(20, s))
    WriteItems(s->impliedMultiplications, s, [&](DAG, int64_t loc) {
      WriteReportText(kKindTexts[20], s);
      WriteStatementLocation(loc, s);
    });
  if (IsKindEnabled(5, s) && Count(s->invalidLeftSides) > 0) {
    StartReportLine(b, s);
    WriteReportText(kKindTexts[5], s);
    EndReportLine(s);
  }
  if (IsKindEnabled(35, s))
    WriteItems(s->ineffectualWith, s, [&](DAG, int64_t loc) {
      WriteReportText(kKindTexts[35], s);
      WriteStatementLocation(loc, s);
    });
  if (s->depth >= 1) {
    if (s->infoLevel == 3) {
      WriteNameSection(kMsgGlobalNamesUsage, s->globals, s);
      if (IsKindEnabled(27, s)) WriteNameSection(kMsgCatenatedUsage, s->catenatedNames, s);
    } else if (s->infoLevel >= 4) {
      if (!isModule) WriteUsageSection(kMsgParameterUsage, s->parameters, s);
      WriteUsageSection(kMsgLocalUsage, s->locals, s);
      if (isModule) WriteUsageSection(kMsgExportedUsage, s->exports, s);
      WriteUsageSection(kMsgScopedUsage, s->scoped, s);
      WriteUsageSection(kMsgGlobalVariablesUsage, s->globals, s);
      WriteUsageSection(kMsgSystemUsage, s->systemNames, s);
      WriteUsageSection(kMsgCatenatedUsage, s->catenatedNames, s);
    }
  } else {
    if (s->infoLevel == 3) {
      if (Count(s->globals) > 0) {
        StartReportLine(0, s);
        WriteReportText(kMsgFileGlobals, s);
        WriteReportText(" ", s);
        WriteNames(Sorted(s->globals), "", "", s);
        EndReportLine(s);
      }
      WriteNameSection(kMsgFileCatenated, s->catenatedNames, s);
    } else if (s->infoLevel >= 4) {
      WriteUsageSection(kMsgFileGlobalVariables, s->globals, s);
      WriteUsageSection(kMsgFileSystem, s->systemNames, s);
      WriteUsageSection(kMsgFileCatenated, s->catenatedNames, s);
    }
  }
  if (s->infoLevel >= 4) {
    if (Count(s->errorCalls) > 0) {
      StartReportLine(b, s);
      WriteReportText(kMsgErrorMsgs, s);
      EndReportLine(s);
      for (int64_t i = 1; i <= Count(s->errorCalls); i++) {
        StartReportLine(b + 4, s);
        PrintReportExpression(Element(s->errorCalls, i), s);
        EndReportLine(s);
      }
    }
    std::vector<DAG> names;
    for (int64_t i = 1; i <= Count(s->systemNames); i++) names.push_back(RecordName(Element(s->systemNames, i)));
    WriteDescribedNames(kMsgUsesNames, names, s);
  } else if (s->infoLevel == 3) {
    std::vector<DAG> names;
    for (DAG e : subjects)
      if (HasKind(e, 24) || HasKind(e, 25) || HasKind(e, 28)) names.push_back(DagOp(e, 2));
    WriteDescribedNames(kMsgSpecialNames, names, s);
  }
  if (s->infoLevel >= 4) {
    StartReportLine(b, s);
    if (Count(s->calledFunctions) == 0) {
      WriteReportText(kMsgNoFunctions, s);
    } else {
      WriteReportText(kMsgFunctionsCalled, s);
      WriteReportText(" ", s);
      WriteNames(Sorted(s->calledFunctions), "", "", s);
    }
    EndReportLine(s);
  }
}

}  // namespace

void FinishFileReport(CheckerState *s) {
  if (IsKindEnabled(10, s))
    for (int64_t i = 1; i <= Count(s->underscoreGlobals); i++) Message(RecordName(Element(s->underscoreGlobals, i)), 10, s);
  WriteSectionReport("", "", 0, 0, nullptr, s);
}
