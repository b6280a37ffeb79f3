// The checker's core: CheckType over every kind of type expression (names,
// alternatives, lists of types, structured calls, indexed types, patterns,
// relations, ranges and powers of types, objects), the recording of pattern
// bindings for typematch, the calls of `type/` procedures, and the validity
// test of type expressions.
#include <string>

#include "rtable/rtable_record.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "library/library.h"
#include "modules/modules.h"
#include "simplify/simplify.h"
#include "types/type_internal.h"

const char kMsgTooManyPatterns[] = "too many patterns for typematch";
const char kMsgMatchedNotNames[] = "matched variables must be names";
const char kMsgIllegalPattern[] = "illegal expression in pattern";

// ---------------------------------------------------------------------------
// The pattern store
// ---------------------------------------------------------------------------

// Of the store's 50 words, 25 pairs fit: the 26th pair is refused.
void RecordPatternBinding(DAG pattern, DAG value, _ThreadLocalData *state) {
  int64_t &count = TypeCheckerWord(state);
  if (count < 0) return;
  if (count + 2 > kPatternStoreWords) KernelException(kMsgTooManyPatterns);
  state->typeStack[count] = pattern;
  state->typeStack[count + 1] = value;
  count += 2;
}

namespace {

// The count and the recorded words, put back when the scope ends: a type
// procedure may run typematch itself, which reuses the store from word 0.
// The copy lives on the C stack, where the collector sees it.
struct PatternStoreSnapshot {
  _ThreadLocalData *state;
  int64_t count;
  DAG words[kPatternStoreWords];
  explicit PatternStoreSnapshot(_ThreadLocalData *s) : state(s), count(TypeCheckerWord(s)) {
    for (int64_t i = 0; i < count && i < kPatternStoreWords; i++) words[i] = s->typeStack[i];
  }
  ~PatternStoreSnapshot() {
    for (int64_t i = 0; i < count && i < kPatternStoreWords; i++) state->typeStack[i] = words[i];
    TypeCheckerWord(state) = count;
  }
  PatternStoreSnapshot(const PatternStoreSnapshot &) = delete;
  PatternStoreSnapshot &operator=(const PatternStoreSnapshot &) = delete;
};

// An alternative that fails leaves no bindings behind.
inline bool Rewound(bool matched, int64_t mark, _ThreadLocalData *state) {
  if (!matched) TypeCheckerWord(state) = mark;
  return matched;
}

}  // namespace

int CheckTypeNotCollecting(DAG x, DAG type) {
  _ThreadLocalData *state = CurrentThreadState();
  PatternCountScope scope(state, kNotCollectingPatterns);
  return CheckTypeIn(x, type, state);
}

// ---------------------------------------------------------------------------
// Type procedures
// ---------------------------------------------------------------------------

DAG TypeRoutineValue(const char *text) {
  DAG name = LookupLibraryRoutine("type/", text);
  if (name == EmptyExpseq || !IsType(name, NAME)) return nullptr;
  DAG value = GetNameValue(name);
  return value == nullptr || value == name ? nullptr : value;
}

bool CallTypeRoutine(DAG routine, DAG x, DAG extra, _ThreadLocalData *state) {
  Word n = extra == nullptr ? 0 : CountOf(extra);
  DAG args = NewExpseqOf(n + 1);
  DagOp(args, 1) = x;
  for (Word i = 1; i <= n; i++) DagOp(args, i + 1) = DagOp(extra, i);
  DAG answer;
  {
    // The procedure's own type tests (its typed parameters) record nothing
    // into the caller's bindings.
    PatternStoreSnapshot saved(state);
    TypeCheckerWord(state) = kNotCollectingPatterns;
    answer = CallProcedureSeq(routine, args);
  }
  return IsText(answer, "true");
}

// A `type/` value: a procedure is called, anything else is the type it stands for.
static bool CheckTypeRoutine(DAG x, DAG routine, DAG extra, _ThreadLocalData *state) {
  if (IsType(routine, PROC) || IsAppliableValue(routine)) return CallTypeRoutine(routine, x, extra, state);
  return extra == nullptr && CheckTypeIn(x, routine, state);
}

// ---------------------------------------------------------------------------
// CheckType
// ---------------------------------------------------------------------------

namespace {

bool CheckNamedType(DAG x, DAG name, _ThreadLocalData *state) {
  if (NamedTypeTest test = FindNamedTypeOfName(name)) return test(x);
  const char *text = DagText(name);
  if (DAG routine = TypeRoutineValue(text)) return CheckTypeRoutine(x, routine, nullptr, state);
  // A name of an object stands for the objects of its definition.
  DAG value = GetNameValue(name);
  if (value != nullptr && IsObjectModule(value)) return IsObjectOfDefinition(x, value);
  return false;
}

bool AnyAlternative(DAG x, DAG alternatives, _ThreadLocalData *state) {
  int64_t mark = TypeCheckerWord(state);
  for (Word i = 1; i < DagLength(alternatives); i++)
    if (Rewound(CheckTypeIn(x, DagOp(alternatives, i), state), mark, state)) return true;
  return false;
}

// [t1, ..., tn]: a list of n elements, element i of type ti.
bool CheckListOfTypes(DAG x, DAG types, _ThreadLocalData *state) {
  if (!IsType(x, LIST)) return false;
  DAG elements = DagOp(x, 1), t = DagOp(types, 1);
  if (DagLength(elements) != DagLength(t)) return false;
  for (Word i = 1; i < DagLength(t); i++)
    if (!CheckTypeIn(DagOp(elements, i), DagOp(t, i), state)) return false;
  return true;
}

// t[i1, ...]: the numeric hardware types, Vector[row] and Vector[column], and
// otherwise an indexed name whose base and indices have the types given.
bool CheckIndexedType(DAG x, DAG type, _ThreadLocalData *state) {
  DAG base = DagOp(type, 1), index = DagOp(type, 2);
  if (IsType(base, NAME)) {
    bool known = false;
    bool matched = CheckIndexedNumericType(x, DagText(base), index, &known);
    if (known) return matched;
    if (IsText(base, "Vector") && IsType(index, EXPSEQ) && DagLength(index) == 2) {
      DAG orientation = DagOp(index, 1);
      if (!IsRtableOfSubtype(x, 2)) return false;
      Word flags = RtableFlags(x);
      int subtype = int((flags >> 25) & 3);
      if (IsText(orientation, "row")) return subtype == 3;
      if (IsText(orientation, "column")) return subtype == 2;
      return false;
    }
  }
  if (!IsType(x, TABLEREF)) return false;
  DAG xbase = DagOp(x, 1), xindex = DagOp(x, 2);
  if (xbase != base && !CheckTypeIn(xbase, base, state)) return false;
  if (!IsType(index, EXPSEQ) || !IsType(xindex, EXPSEQ) || DagLength(index) != DagLength(xindex)) return false;
  for (Word i = 1; i < DagLength(index); i++)
    if (!CheckTypeIn(DagOp(xindex, i), DagOp(index, i), state)) return false;
  return true;
}

// Relations, ranges, powers and logical operators of types: a node of the same
// kind whose operands have the types in order.
bool CheckOperandTypes(DAG x, DAG type, _ThreadLocalData *state) {
  if (!IsNode(x) || HeaderType(x[0]) != HeaderType(type[0]) || DagLength(x) != DagLength(type)) return false;
  for (Word i = 1; i < DagLength(type); i++)
    if (!CheckTypeIn(DagOp(x, i), DagOp(type, i), state)) return false;
  return true;
}

}  // namespace

namespace {

bool CheckTypeOf(DAG x, DAG type, _ThreadLocalData *state);

// The stored entry of an indexed name whose base names a table without an
// indexing function (A[1], A[1][2]); null otherwise. Nothing is evaluated: an
// indexing function or an rtable could run code or raise.
DAG StoredEntry(DAG x, _ThreadLocalData *state) {
  DAG base = DagOp(x, 1);
  DAG table = IsType(base, NAME) ? GetNameValue(base) : IsType(base, TABLEREF) ? StoredEntry(base, state) : nullptr;
  if (!IsType(table, TABLE) || (DagOp(table, 1) != nullptr && DagOp(table, 1) != EmptyExpseq)) return nullptr;
  DAG index = DagOp(x, 2);
  DAG key = IsType(index, EXPSEQ) && DagLength(index) == 2 ? DagOp(index, 1) : index;
  DAG entries = DagOp(table, 3);
  AddressLockRegion lock(entries, state);
  Word *pair = TableSearch(entries, (Word)key);
  return Found(pair) ? (DAG)pair[1] : nullptr;
}

// Tables, procedures and modules evaluate to their last name, a name or an
// indexed name: it stands for its value too (type(T, table) with T a table,
// type(T[1], table) with a table entry).
bool CheckLastNameValue(DAG x, DAG type, _ThreadLocalData *state) {
  DAG value = IsType(x, NAME) ? GetNameValue(x) : StoredEntry(x, state);
  if (!IsNode(value) || value == x) return false;
  DagTypeId t = HeaderType(value[0]);
  return (t == TABLE || t == PROC || t == MODULE) && CheckTypeOf(value, type, state);
}

}  // namespace

// Types that combine other types or pass one through (alternatives, And, Or,
// Not, Non, patterns, parameter modifiers): the last-name rule is left to
// their operands. Applied to the whole as well, it would not commute with
// negation: a table's name would be both of type name and of type Not(name).
static bool PassesTypesThrough(DAG type) {
  if (IsType(type, SET) || IsType(type, DCOLON)) return true;
  if (!IsType(type, FUNCTION) || !IsType(DagOp(type, 1), NAME)) return false;
  static const char *const forms[] = {"And", "Or", "Not", "Non", "seq", "expects", "depends", "optional", "static",
                                      "coerce"};
  const char *text = DagText(DagOp(type, 1));
  for (const char *form : forms)
    if (strcmp(form, text) == 0) return true;
  return false;
}

bool CheckTypeIn(DAG x, DAG type, _ThreadLocalData *state) {
  // A builtin type name: its test, then the last-name rule (such a test binds
  // no pattern variables).
  if (IsType(type, NAME) && x != nullptr)
    if (NamedTypeTest test = FindNamedTypeOfName(type)) {
      CheckStackDepth(state);
      if (test(x)) return true;
      return (IsType(x, NAME) || IsType(x, TABLEREF)) && CheckLastNameValue(x, type, state);
    }
  int64_t mark = TypeCheckerWord(state);
  if (CheckTypeOf(x, type, state)) return true;
  if ((!IsType(x, NAME) && !IsType(x, TABLEREF)) || PassesTypesThrough(type)) return false;
  Rewound(false, mark, state);
  return CheckLastNameValue(x, type, state);
}

namespace {

bool CheckTypeOf(DAG x, DAG type, _ThreadLocalData *state) {
  if (type == nullptr || x == nullptr) return false;
  // A number inside a type stands for itself (name^2, name[1], f(0, name)).
  if (IsNumberLiteral(type)) return IsNumberLiteral(x) && (x == type || DagsEqual(type, x, state));
  CheckStackDepth(state);
  switch (HeaderType(type[0])) {
    case NAME: return CheckNamedType(x, type, state);
    case SET: return AnyAlternative(x, DagOp(type, 1), state);
    case LIST: return CheckListOfTypes(x, type, state);
    case FUNCTION: return CheckStructuredType(x, type, state);
    case TABLEREF: return CheckIndexedType(x, type, state);
    case DCOLON: {
      // A pattern variable: the value it matches is its binding.
      if (!CheckTypeIn(x, DagOp(type, 2), state)) return false;
      RecordPatternBinding(DagOp(type, 1), x, state);
      return true;
    }
    case UNEVAL: return DagOp(type, 1) == x;
    case POWER: case PROD: {
      DAG base, e, xbase, xe;
      if (!AsPower(type, &base, &e) || !AsPower(x, &xbase, &xe)) return false;
      return CheckTypeIn(xbase, base, state) && CheckTypeIn(xe, e, state);
    }
    case EQUATION: case INEQUAT: case LESSEQ: case LESSTHAN: case RANGE:
    case AND: case OR: case NOT: case XOR: case IMPLIES:
      return CheckOperandTypes(x, type, state);
    case MODULE: return IsObjectOfDefinition(x, type);
    default: return false;
  }
}

}  // namespace

int CheckType(DAG x, DAG type) { return CheckTypeIn(x, type, CurrentThreadState()); }

bool AllOfType(DAG elements, DAG type, _ThreadLocalData *state) {
  Word n = DagLength(elements);
  // The common case of a builtin name is looked up once for all elements.
  if (IsType(type, NAME))
    if (NamedTypeTest test = FindNamedTypeOfName(type)) {
      for (Word i = 1; i < n; i++) {
        DAG e = DagOp(elements, i);
        if (!test(e) && !((IsType(e, NAME) || IsType(e, TABLEREF)) && CheckLastNameValue(e, type, state))) return false;
      }
      return true;
    }
  for (Word i = 1; i < n; i++)
    if (!CheckTypeIn(DagOp(elements, i), type, state)) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Valid type expressions
// ---------------------------------------------------------------------------

bool IsValidOperandType(DAG type) { return IsNumberLiteral(type) || IsValidTypeExpr(type); }

static bool AllValid(DAG seq) {
  for (Word i = 1; i < DagLength(seq); i++)
    if (!IsValidOperandType(DagOp(seq, i))) return false;
  return true;
}

bool IsValidTypeExpr(DAG type) {
  if (type == nullptr || IsImmediate(type)) return false;
  switch (HeaderType(type[0])) {
    case NAME: {
      if (FindNamedTypeOfName(type) != nullptr || TypeRoutineValue(DagText(type)) != nullptr) return true;
      DAG value = GetNameValue(type);
      return value != nullptr && IsObjectModule(value);
    }
    case SET: case LIST: return AllValid(DagOp(type, 1));
    case FUNCTION: return IsValidStructuredType(type);
    case TABLEREF: return IsValidTypeExpr(DagOp(type, 1)) || IsType(DagOp(type, 1), NAME);
    case DCOLON: return IsValidTypeExpr(DagOp(type, 2));
    case UNEVAL: return true;
    case PROD: {
      DAG base, e;
      return AsPower(type, &base, &e) && IsValidOperandType(base) && IsValidOperandType(e);
    }
    case EQUATION: case INEQUAT: case LESSEQ: case LESSTHAN: case RANGE: case POWER:
    case AND: case OR: case NOT: case XOR: case IMPLIES: {
      for (Word i = 1; i < DagLength(type); i++)
        if (!IsValidOperandType(DagOp(type, i))) return false;
      return true;
    }
    case MODULE: return IsObjectModule(type);
    default: return false;
  }
}
