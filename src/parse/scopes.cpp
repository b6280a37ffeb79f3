// Scopes and lexical binding: the LOCAL, PARAM and LEXICAL references, the
// per-thread scope records of the definition checks, the `use`-binding scopes
// with the imaginary-unit equation, and the binding of names in a body.
#include <cstring>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "simplify/simplify.h"

constexpr char kMsgNamelessLocalProc[] = "nameless local variable in procedure";
constexpr char kMsgNamelessLocalModule[] = "nameless local variable in module";
constexpr char kMsgNamelessParam[] = "nameless parameter in procedure or module";
constexpr char kMsgUnboundLexical[] = "unbound lexically scoped identifier in procedure or module";

// Header bit 41 of a FOR node travels with every copy the binding makes.
constexpr Word kForFlagBit = HeaderBit(41);

DAG ImaginaryUnitEquation = nullptr;
KOVRA_STATIC_ROOT(ImaginaryUnitEquation);
// As long as the interface variable allows (79 characters and the terminator).
static char ImaginaryUnitName[80] = "I";

// ---------------------------------------------------------------------------
// References and element names
// ---------------------------------------------------------------------------

DAG NewReference(DagTypeId type, int64_t index) {
  DAG r = newl2(2, DagTypeBits(type));
  r[1] = (Word)index;
  return r;
}

static int64_t SeqCount(DAG s) { return IsType(s, EXPSEQ) ? int64_t(DagLength(s)) - 1 : 0; }
static DAG SeqAt(DAG s, int64_t i) { return DagOp(s, Word(i)); }

DAG DeclaredElementName(DAG element) {
  if (IsType(element, ASSIGN)) element = DagOp(element, 1);
  if (IsType(element, DCOLON)) element = DagOp(element, 1);
  return element;
}

static DAG StripDcolon(DAG x) { return IsType(x, DCOLON) ? DagOp(x, 1) : x; }

static bool NameMatchesParameter(DAG name, DAG x) {
  if (name == x) return true;
  if (!IsType(name, LIST)) return false;
  DAG alternatives = DagOp(name, 1);
  if (IsType(alternatives, EXPSEQ)) return FindInExpseq(alternatives, x) != 0;
  return alternatives == x;
}

static bool HasStaticOperands(DAG d) { return IsType(d, MODDEF) && DagLength(d) > 12; }

static bool IsThisModuleName(DAG x) {
  static DAG names[2];
  KOVRA_STATIC_ROOT(names);
  static const char *const kTexts[] = {"thismodule", "_thismoduledefinition"};
  StaticNames(names, kTexts);
  return x == names[0] || x == names[1];
}

// The reference pair p of D's lexical list stands for, by the sign rule; a
// negative one is folded onto the first earlier pair with the same outer
// reference, except for `thismodule`, whose pairs stay apart.
static DAG LexicalReferenceAt(DAG list, int64_t p, DAG name) {
  DAG outer = SeqAt(list, 2 * p);
  bool negative = IsType(outer, PARAM) || (IsType(outer, LEXICAL) && ReferenceIndex(outer) < 0);
  if (!negative) return NewReference(LEXICAL, p);
  if (!IsThisModuleName(name)) {
    for (int64_t q = 1; q < p; q++) {
      DAG earlier = SeqAt(list, 2 * q);
      if (IsNode(earlier) && HeaderType(earlier[0]) == HeaderType(outer[0]) &&
          ReferenceIndex(earlier) == ReferenceIndex(outer))
        return NewReference(LEXICAL, -q);
    }
  }
  return NewReference(LEXICAL, -p);
}

DAG FindDeclaredReference(DAG d, DAG x, bool params, bool locals, bool lexicals, bool *isStatic) {
  if (isStatic != nullptr) *isStatic = false;
  if (!IsNode(d)) return nullptr;
  if (params) {
    DAG ps = DagOp(d, 1);
    for (int64_t j = 1; j <= SeqCount(ps); j++)
      if (NameMatchesParameter(DeclaredElementName(SeqAt(ps, j)), x)) return NewReference(PARAM, j);
  }
  if (locals) {
    DAG ls = DagOp(d, 2);
    int64_t nL = SeqCount(ls);
    for (int64_t i = 1; i <= nL; i++)
      if (StripDcolon(SeqAt(ls, i)) == x) return NewReference(LOCAL, i);
    if (IsType(d, MODDEF)) {
      DAG es = DagOp(d, 4);
      int64_t nE = SeqCount(es);
      for (int64_t i = 1; i <= nE; i++)
        if (StripDcolon(SeqAt(es, i)) == x) return NewReference(LOCAL, nL + i);
      if (HasStaticOperands(d)) {
        DAG ss = DagOp(d, 12);
        for (int64_t i = 1; i <= SeqCount(ss); i++)
          if (StripDcolon(SeqAt(ss, i)) == x) {
            if (isStatic != nullptr) *isStatic = true;
            return NewReference(LOCAL, nL + nE + i);
          }
      }
    }
  }
  if (lexicals) {
    DAG lex = DagOp(d, 8);
    int64_t pairs = SeqCount(lex) / 2;
    for (int64_t p = 1; p <= pairs; p++)
      if (SeqAt(lex, 2 * p - 1) == x) return LexicalReferenceAt(lex, p, x);
  }
  return nullptr;
}

DAG AppendLexicalPair(DAG d, DAG name, DAG outer) {
  DAG list = DagOp(d, 8);
  if (!IsType(list, EXPSEQ) || DagLength(list) == 1) {
    list = new3(DagTypeBits(EXPSEQ), name, outer);
  } else {
    if (IsSimplified(list)) list = ShallowCopyDag(list);
    list = Append2(list, name);
    list = Append2(list, outer);
  }
  DagOp(d, 8) = list;
  int64_t n = SeqCount(list) / 2;
  bool negative = IsType(outer, PARAM) || (IsType(outer, LEXICAL) && ReferenceIndex(outer) < 0);
  return NewReference(LEXICAL, negative ? -n : n);
}

// ---------------------------------------------------------------------------
// Reserved and environment names
// ---------------------------------------------------------------------------

// ReservedProcedureNames by index -1 .. 14.
static const char *const kReservedNameTexts[] = {
    "_self", "args", "nargs", "procname", "thismodule", "_noptions", "_nparams", "_npassed",
    "_nrest", "_nresults", "_options", "_params", "_passed", "_rest", "_thismoduledefinition", "thisproc",
};
constexpr int64_t kFirstReservedIndex = -1;
constexpr int64_t kLastReservedIndex = 14;

DAG ReservedNameAt(int64_t i) {
  if (i < kFirstReservedIndex || i > kLastReservedIndex) return nullptr;
  static DAG names[kLastReservedIndex - kFirstReservedIndex + 1];
  KOVRA_STATIC_ROOT(names);
  return StaticNames(names, kReservedNameTexts)[i - kFirstReservedIndex];
}

bool IsReservedProcedureName(DAG name, int64_t from) {
  for (int64_t i = from; ReservedNameAt(i) != nullptr; i++)
    if (ReservedNameAt(i) == name) return true;
  return false;
}

// The built-in environment names: the fourteen special names, in the slots
// of the 64-entry table the environment machinery keeps per thread.
static const char *const kEnvironmentNameTexts[] = {
    "Digits", "UseHardwareFloats", "Rounding", "Order", "mod", "Testzero", "Normalizer",
    "index/newtable", "NumericEventHandlers", "%", "%%", "%%%", "printlevel", "_ans",
};
constexpr int kEnvironmentSlots = 64;

// The hash reads three bytes even of a shorter text: the bytes after its NUL
// count 0 (a NAME's text is padded with zero bytes to its word).
static unsigned EnvironmentSlot(const char *text) {
  unsigned c0 = (unsigned char)text[0];
  unsigned c1 = c0 ? (unsigned char)text[1] : 0;
  unsigned c2 = (c0 && c1) ? (unsigned char)text[2] : 0;
  return (2 * c0 + c1 + c2) % kEnvironmentSlots;
}

bool IsEnvironmentVariable(DAG name) {
  if (!IsType(name, NAME)) return false;
  const char *text = DagText(name);
  if (strncmp(text, "_Env", 4) == 0) return true;
  static DAG table[kEnvironmentSlots];
  KOVRA_STATIC_ROOT(table);
  // Filled again after a restart cleared it; the last name, stored last,
  // tells another thread that the table is whole.
  constexpr size_t kLast = sizeof kEnvironmentNameTexts / sizeof kEnvironmentNameTexts[0] - 1;
  DAG *last = &table[EnvironmentSlot(kEnvironmentNameTexts[kLast])];
  if (__atomic_load_n(last, __ATOMIC_ACQUIRE) == nullptr) {
    for (size_t i = 0; i < kLast; i++) table[EnvironmentSlot(kEnvironmentNameTexts[i])] = naminstall(kEnvironmentNameTexts[i]);
    __atomic_store_n(last, naminstall(kEnvironmentNameTexts[kLast]), __ATOMIC_RELEASE);
  }
  return table[EnvironmentSlot(text)] == name;
}

// ---------------------------------------------------------------------------
// Scope records
// ---------------------------------------------------------------------------

// The qualified name of the definition-scope record open for the definition:
// error and warning locations read the procedure-scope chain first, and an
// error in a body would otherwise be located in an "anonymous procedure".
static DAG DefinitionScopeName(DAG definition, _ThreadLocalData *state) {
  for (DefinitionScopeRecord *r = state->ProcedureContext; r != nullptr; r = r->enclosing)
    if (r->definition == definition) return r->name;
  return nullptr;
}

ProcedureScopeGuard::ProcedureScopeGuard(DAG definition, int64_t bodyIsUse, _ThreadLocalData *s)
    : record{definition, DefinitionScopeName(definition, s), s->OuterProcedureContext, 1}, state(s),
      savedBodyIsUse(s->ProcedureAux) {
  state->OuterProcedureContext = &record;
  state->ProcedureAux = Word(bodyIsUse);
}
ProcedureScopeGuard::~ProcedureScopeGuard() {
  if (state->OuterProcedureContext == &record) state->OuterProcedureContext = record.enclosing;
  state->ProcedureAux = savedBodyIsUse;
}

DefinitionScopeGuard::DefinitionScopeGuard(DAG definition, DAG qualifiedName, _ThreadLocalData *s)
    : record{definition, qualifiedName, s->ProcedureContext, 1}, state(s) {
  state->ProcedureContext = &record;
}
DefinitionScopeGuard::~DefinitionScopeGuard() {
  if (state->ProcedureContext == &record) state->ProcedureContext = record.enclosing;
}

DAG CurrentScopeBindings(_ThreadLocalData *state) {
  if (state->SimplifierScope == 0 || state->BindingList == nullptr) return nullptr;
  return state->BindingList->table;
}

void MarkBindingList(DAG list, ThreadLocalMarkStack *stack) {
  if (IsNode(list)) MarkDag(list, stack);
}

void MarkImaginaryUnitEquation(ThreadLocalMarkStack *stack) {
  DAG equation = ImaginaryUnitEquation;
  if (IsNode(equation)) MarkDag(equation, stack);
}

// The binding lists of the scope chain are marked with the simplifier state.
void MarkDefinitionScopeState(_ThreadLocalData *state, ThreadLocalMarkStack *stack) {
  (void)state;
  MarkImaginaryUnitEquation(stack);
}

// ---------------------------------------------------------------------------
// The imaginary-unit equation and binding lists
// ---------------------------------------------------------------------------

const char *ImaginaryUnitText() { return ImaginaryUnitName; }
void SetImaginaryUnitText(const char *text) {
  strncpy(ImaginaryUnitName, text, sizeof ImaginaryUnitName - 1);
  ImaginaryUnitName[sizeof ImaginaryUnitName - 1] = 0;
}

DAG MakeImaginaryUnitEquation() {
  DAG name = naminstall(ImaginaryUnitName);
  DAG equation = new3(DagTypeBits(EQUATION), name, ImaginaryUnit);
  ImaginaryUnitEquation = equation;
  return equation;
}

void ClearImaginaryUnitEquation(DAG *word) {
  ImaginaryUnitEquation = nullptr;
  if (word != nullptr) *word = nullptr;
}

// Kept in the frames of the chain rather than in a word of the thread, so that
// an error unwinding past EndScope, or the simplifier's reset, leaves no stale
// count behind: a frame's aux holds its own shadow in bit 0 and, above it, the
// count of the frames it encloses when it was opened, so that the count is
// read from the innermost frame however deep definitions nest.
int64_t ImaginaryShadowCount(_ThreadLocalData *state) {
  BindingScopeRecord *r = state->BindingList;
  if (r == nullptr || r == &state->TopLevelBindings) return 0;
  return int64_t((r->aux >> 1) + (r->aux & 1));
}

Word EnclosedShadowsWord(_ThreadLocalData *state) { return Word(ImaginaryShadowCount(state)) << 1; }

static bool ImaginaryUnitApplies(_ThreadLocalData *state) {
  return ImaginaryUnitEquation != nullptr && ImaginaryShadowCount(state) == 0;
}

bool BindingListIsEmpty(DAG bindings) {
  if (SeqCount(bindings) > 0) return false;
  return !ImaginaryUnitApplies(CurrentThreadState());
}

DAG CopyBindingList(DAG list) {
  if (!IsNode(list) || list == EmptyExpseq) return list;
  return ShallowCopyDag(list);
}

void DisposeIfUnsimplified(DAG node) {
  if (!IsNode(node) || IsSimplified(node)) return;
  dispose(node, DagLength(node), CurrentThreadState());
}

static bool IsBindingEntry(DAG entry) { return IsType(entry, EQUATION); }

bool NewBindingIterator(BindingIterator *it, DAG list) {
  it->list = list;
  it->position = 0;
  it->imaginarySlot = nullptr;
  it->atImaginary = 0;
  return BindingIteratorNext(it) != nullptr;
}

DAG *BindingIteratorCurrent(BindingIterator *it) {
  if (it->atImaginary == 1) return &it->imaginarySlot;
  if (it->atImaginary == 2 || it->position == 0) return nullptr;
  return &DagOp(it->list, it->position);
}

DAG *BindingIteratorNext(BindingIterator *it) {
  if (it->atImaginary) {
    it->atImaginary = 2;
    return nullptr;
  }
  int64_t n = SeqCount(it->list);
  for (int64_t i = int64_t(it->position) + 1; i <= n; i++)
    if (IsBindingEntry(SeqAt(it->list, i))) {
      it->position = Word(i);
      return &DagOp(it->list, it->position);
    }
  it->position = Word(n + 1);
  if (ImaginaryUnitApplies(CurrentThreadState())) {
    it->atImaginary = 1;
    it->imaginarySlot = ImaginaryUnitEquation;
    return &it->imaginarySlot;
  }
  it->atImaginary = 2;
  return nullptr;
}

static DAG NameValue(DAG name) {
  return (name[0] & kNameThreadLocalBit) ? GetNameValue(name) : DagOp(name, 1);
}

DAG LookupBinding(DAG bindings, DAG name) {
  DAG found = nullptr;
  for (int64_t i = 1; i <= SeqCount(bindings); i++) {
    DAG entry = SeqAt(bindings, i);
    if (IsBindingEntry(entry) && DagOp(entry, 1) == name) {
      found = entry;
      break;
    }
  }
  if (found == nullptr) {
    if (ImaginaryUnitApplies(CurrentThreadState()) && DagOp(ImaginaryUnitEquation, 1) == name)
      return ImaginaryUnitEquation;
    return nullptr;
  }
  DAG target = DagOp(found, 2);
  if (!IsType(target, PROC)) return found;
  // A procedure whose body holds a sequence of bound entries stands for its
  // first live entry, unless that entry's target is an overloaded procedure.
  DAG body = DagOp(target, 5);
  if (!IsNode(body) || DagLength(body) < 2) return found;
  DAG entries = DagOp(body, 1);
  if (!IsType(entries, EXPSEQ)) return found;
  DAG first = nullptr;
  for (int64_t i = 1; i <= SeqCount(entries); i++)
    if (SeqAt(entries, i) != ImmediateInt(0)) {
      first = SeqAt(entries, i);
      break;
    }
  if (!IsNode(first) || DagLength(first) < 3) return found;
  DAG t = DagOp(first, 2);
  if (IsType(t, NAME)) {
    DAG value = NameValue(t);
    if (value != nullptr) t = value;
  }
  if (!IsNode(t) || !IsType(t, PROC)) return first;
  DAG options = DagOp(t, 3);
  DAG word = IsType(options, EXPSEQ) && DagLength(options) > 1 ? DagOp(options, 1) : nullptr;
  if (IsImmediate(word) && ((Word)word & (HeaderBit(8) | HeaderBit(9)))) return found;
  return first;
}

DAG RemoveShadowedBinding(DAG bindings, BindingScopeRecord *record, DAG item) {
  DAG name = DeclaredElementName(item);
  if (!IsType(name, NAME)) return nullptr;
  for (int64_t i = 1; i <= SeqCount(bindings); i++) {
    DAG entry = SeqAt(bindings, i);
    if (IsBindingEntry(entry) && DagOp(entry, 1) == name) {
      DagOp(bindings, Word(i)) = ImmediateInt(0);
      return entry;
    }
  }
  if (ImaginaryUnitEquation != nullptr && DagOp(ImaginaryUnitEquation, 1) == name) {
    record->aux |= 1;
    return ImaginaryUnitEquation;
  }
  return nullptr;
}

static void RemoveShadowedSequence(DAG bindings, BindingScopeRecord *record, DAG items, int64_t step) {
  for (int64_t i = 1; i <= SeqCount(items); i += step) RemoveShadowedBinding(bindings, record, SeqAt(items, i));
}

void BuildScope(DAG d, BindingScopeRecord *r) {
  _ThreadLocalData *state = CurrentThreadState();
  BindingScopeRecord *p = state->BindingList;
  r->table = CopyBindingList(p != nullptr && p->table != nullptr ? p->table : EmptyExpseq);
  r->aux = EnclosedShadowsWord(state);
  r->enclosing = p;
  state->BindingList = r;
  if (BindingListIsEmpty(r->table)) return;
  DAG list = r->table;
  RemoveShadowedSequence(list, r, DagOp(d, 2), 1);
  RemoveShadowedSequence(list, r, DagOp(d, 1), 1);
  if (IsType(d, MODDEF)) {
    RemoveShadowedSequence(list, r, DagOp(d, 4), 1);
    if (HasStaticOperands(d)) RemoveShadowedSequence(list, r, DagOp(d, 12), 1);
  }
  RemoveShadowedSequence(list, r, DagOp(d, 7), 1);
  RemoveShadowedSequence(list, r, DagOp(d, 8), 2);
  BindingIterator it;
  if (!NewBindingIterator(&it, list)) return;
  for (DAG *slot = BindingIteratorCurrent(&it); slot != nullptr; slot = BindingIteratorNext(&it)) {
    DAG equation = *slot;
    DAG x = DagOp(equation, 2);
    if (!IsNode(x)) continue;
    if (IsType(x, MEMBER)) {
      DAG n = ReferenceToName(DagOp(x, 1), nullptr);
      RegisterLexicalNames(n, d, 0);
      DAG g = BindScopedNames(n, d, nullptr, 1, 1);
      if (g == n) continue;
      if (IsType(g, LEXICAL)) {
        DAG member = ShallowCopyDag(x);
        DagOp(member, 1) = g;
        DAG copy = ShallowCopyDag(equation);
        DagOp(copy, 2) = member;
        *slot = copy;
      } else {
        *slot = ImmediateInt(0);
      }
    } else if (IsType(x, NAME)) {
      DAG copy = ShallowCopyDag(equation);
      DagOp(copy, 2) = new3(DagTypeBits(MEMBER), EmptyExpseq, x);
      *slot = copy;
    }
  }
}

void EndScope(BindingScopeRecord *r) {
  _ThreadLocalData *state = CurrentThreadState();
  state->BindingList = r->enclosing;
}

// ---------------------------------------------------------------------------
// BindScopedNames
// ---------------------------------------------------------------------------

namespace {

struct Binder {
  DAG d;
  DAG bindings;
  int bindLocals;
  int bindParams;
};

DAG Bind(DAG e, const Binder &b);

// Replaces operand i of *node by its binding; the node is copied the first
// time an operand changes.
void BindOperand(DAG *node, DAG original, Word i, const Binder &b) {
  DAG operand = DagOp(*node, i);
  DAG bound = Bind(operand, b);
  if (bound == operand) return;
  if (*node == original) *node = ShallowCopyDag(original);
  DagOp(*node, i) = bound;
}

// PARAM specials of a procedure: nargs ... thisproc.
DAG SpecialParameter(DAG e) {
  static const char *const kTexts[] = {
      "nargs", "_npassed", "args", "_passed", "procname", "_nresults", "_params",
      "_nparams", "_rest", "_nrest", "_options", "_noptions", "thisproc",
  };
  static const int64_t kIndexes[] = {0, 0, -1, -1, -2, -3, -4, -5, -6, -7, -8, -9, -10};
  constexpr size_t count = sizeof kTexts / sizeof kTexts[0];
  static_assert(count == sizeof kIndexes / sizeof kIndexes[0], "one index per name");
  static DAG names[count];
  KOVRA_STATIC_ROOT(names);
  StaticNames(names, kTexts);
  for (size_t i = 0; i < count; i++)
    if (names[i] == e) return NewReference(PARAM, kIndexes[i]);
  return nullptr;
}

DAG BindName(DAG e, const Binder &b) {
  if (b.bindings != nullptr) {
    DAG equation = LookupBinding(b.bindings, e);
    if (equation != nullptr) return DagOp(equation, 2);
  }
  static DAG endOfParameters;
  KOVRA_STATIC_ROOT(endOfParameters);
  if (!endOfParameters) endOfParameters = naminstall(" $");
  if (b.d == nullptr || e == endOfParameters) return e;
  DAG r = FindDeclaredReference(b.d, e, b.bindParams != 0, false, false, nullptr);
  if (r == nullptr) r = FindDeclaredReference(b.d, e, false, b.bindLocals != 0, false, nullptr);
  if (r == nullptr) r = FindDeclaredReference(b.d, e, false, false, true, nullptr);
  if (r != nullptr) return r;
  if (IsType(b.d, MODDEF)) {
    if (IsThisModuleName(e)) return NewReference(PARAM, 1);
    return e;
  }
  DAG special = SpecialParameter(e);
  return special != nullptr ? special : e;
}

// A reference already present must fit the definition it now stands in.
void CheckReference(DAG e, const Binder &b) {
  if (b.d == nullptr) return;
  int64_t k = ReferenceIndex(e);
  DAG d = b.d;
  bool module = IsType(d, MODDEF);
  switch (HeaderType(e[0])) {
    case LOCAL: {
      int64_t n = SeqCount(DagOp(d, 2));
      if (module) {
        n += SeqCount(DagOp(d, 4));
        if (HasStaticOperands(d)) n += SeqCount(DagOp(d, 12));
      }
      if (k > n) KernelException(module ? kMsgNamelessLocalModule : kMsgNamelessLocalProc);
      break;
    }
    case PARAM:
      if (k > SeqCount(DagOp(d, 1)) + (module ? 1 : 0)) KernelException(kMsgNamelessParam);
      break;
    default:
      if (2 * k > SeqCount(DagOp(d, 8))) KernelException(kMsgUnboundLexical);
      break;
  }
}

DAG BindStatementSequence(DAG e, const Binder &b) {
  static DAG gotoName, statName;
  KOVRA_STATIC_ROOT(gotoName);
  KOVRA_STATIC_ROOT(statName);
  if (!gotoName) gotoName = naminstall("goto");
  if (!statName) statName = naminstall("_stat");
  DAG copy = ShallowCopyDag(e);
  Word n = DagLength(copy);
  for (Word i = 1; i < n; i++) {
    DAG s = Bind(DagOp(copy, i), b);
    DagOp(copy, i) = s;
    // `condition` is reserved as a bare statement: it makes the next
    // statement a guard that, when it fails, sends control back to the first
    // statement of the sequence (goto(_stat[1])). Any NAME of that text counts.
    if (IsType(s, NAME) && strcmp(DagText(s), "condition") == 0 && i + 1 < n) {
      DAG t = Bind(DagOp(copy, i + 1), b);
      DAG index = new2(DagTypeBits(EXPSEQ), ImmediateInt(1));
      DAG jump = newFUNCTION(gotoName, new2(DagTypeBits(EXPSEQ), new3(DagTypeBits(TABLEREF), statName, index)));
      DagOp(copy, i + 1) = new3(DagTypeBits(IF), new2(DagTypeBits(NOT), t), jump);
      i++;
    }
  }
  return copy;
}

// The bindings of a `use` statement: its list of names (modules) bound as a
// whole, else the targets of its equations. A list still in the parser's
// LIST is bound inside the LIST.
DAG BindUseList(DAG list, const Binder &b) {
  if (IsType(list, LIST)) {
    DAG inner = BindUseList(DagOp(list, 1), b);
    if (inner == DagOp(list, 1)) return list;
    DAG copy = ShallowCopyDag(list);
    DagOp(copy, 1) = inner;
    return copy;
  }
  if (SeqCount(list) == 0) return list;
  if (IsType(SeqAt(list, 1), NAME)) return Bind(list, b);
  DAG newList = list;
  for (int64_t i = 1; i <= SeqCount(list); i++) {
    DAG element = SeqAt(list, i);
    if (!IsType(element, EQUATION)) continue;
    DAG rhs = DagOp(element, 2);
    DAG bound = Bind(rhs, b);
    if (bound == rhs) continue;
    if (newList == list) newList = ShallowCopyDag(list);
    DAG equation = ShallowCopyDag(element);
    DagOp(equation, 2) = bound;
    DagOp(newList, Word(i)) = equation;
  }
  return newList;
}

DAG BindUse(DAG e, const Binder &b) {
  DAG copy = ShallowCopyDag(e);
  DagOp(copy, 1) = BindUseList(DagOp(copy, 1), b);
  return copy;
}

DAG Bind(DAG e, const Binder &b) {
  if (!IsNode(e)) return e;
  DagTypeId type = HeaderType(e[0]);
  if (type <= STRING || type == PROC || type == TABLE || type == RTABLE || type >= BINARY) return e;
  CheckStackDepth(CurrentThreadState());
  DAG node = e;
  switch (type) {
    case NAME:
      return BindName(e, b);
    case LOCAL:
    case PARAM:
    case LEXICAL:
      CheckReference(e, b);
      return e;
    case MEMBER:
    case POLY:
    case ZPPOLY:
    case MODDEF:
      BindOperand(&node, e, type == MODDEF ? 9 : 1, b);
      return node;
    case SERIES:
      BindOperand(&node, e, 1, b);
      for (Word i = 2; i < DagLength(e); i += 2) BindOperand(&node, e, i, b);
      return node;
    case SDPOLY: {
      for (Word i = 1; i <= 3 && i < DagLength(e); i++) BindOperand(&node, e, i, b);
      DAG variables = DagOp(node, 1);
      Word step = Word(IsType(variables, EXPSEQ) ? SeqCount(variables) : 1) + 1;
      for (Word i = 4; i < DagLength(e); i += step) BindOperand(&node, e, i, b);
      return node;
    }
    case STATSEQ:
      return BindStatementSequence(e, b);
    case USE:
      return BindUse(e, b);
    case FOR:
      for (Word i = 1; i < DagLength(e); i++) BindOperand(&node, e, i, b);
      if (node != e) node[0] = (node[0] & ~kForFlagBit) | (e[0] & kForFlagBit);
      return node;
    default:
      for (Word i = 1; i < DagLength(e); i++) BindOperand(&node, e, i, b);
      return node;
  }
}

}  // namespace

DAG BindScopedNames(DAG expr, DAG definition, DAG bindings, int bindLocals, int bindParams) {
  Binder b{definition, bindings, bindLocals, bindParams};
  return Bind(expr, b);
}
