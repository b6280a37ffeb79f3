// The builtin type names of expressions (the number types have a file of
// their own), their lookup by text, and the DAG type a name denotes.
#include <atomic>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "rtable/rtable_record.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "modules/modules.h"
#include "numbers/numbers.h"
#include "types/type_internal.h"
#include "types/type_rules.h"

namespace {

bool IsStatementNode(DAG x) {
  if (!IsNode(x)) return false;
  DagTypeId t = DagType(x);
  return t >= ASSIGN && t <= USE;
}

bool IsTruth(DAG x) { return IsText(x, "true") || IsText(x, "false"); }

bool IsOfDagType(DAG x, DagTypeId t) { return IsType(x, t); }

// A NAME carrying the attribute `protected`.
bool IsProtectedName(DAG x) {
  if (!IsType(x, NAME)) return false;
  DAG attributes = DagOp(x, 2);
  if (attributes == nullptr) return false;
  if (IsText(attributes, "protected")) return true;
  if (!IsType(attributes, EXPSEQ)) return false;
  for (Word i = 1; i < DagLength(attributes); i++)
    if (IsText(DagOp(attributes, i), "protected")) return true;
  return false;
}

bool IsNumberOrComplexNumber(DAG x) {
  if (IsRealNumber(x)) return true;
  if (!IsType(x, COMPLEX)) return false;
  for (Word i = 1; i < DagLength(x); i++)
    if (!IsRealNumber(DagOp(x, i))) return false;
  return true;
}

// Lists of lists, all of one length.
bool IsListOfLists(DAG x) {
  if (!IsType(x, LIST)) return false;
  DAG elements = DagOp(x, 1);
  Word n = 0;
  for (Word i = 1; i < DagLength(elements); i++) {
    DAG e = DagOp(elements, i);
    if (!IsType(e, LIST)) return false;
    Word k = DagLength(DagOp(e, 1));
    if (i == 1) n = k;
    if (k != n) return false;
  }
  return true;
}

// A power whose exponent is a fraction (a root).
bool IsRadical(DAG x) {
  DAG base, e;
  return AsPower(x, &base, &e) && IsType(e, RATIONAL);
}

bool IsCallOf(DAG x, const char *head) { return IsType(x, FUNCTION) && IsText(DagOp(x, 1), head); }

// magnitude * Unit(...): a product with a factor that is a call of Unit, or such a call alone.
bool HasUnitFactor(DAG x) {
  if (IsCallOf(x, "Unit")) return true;
  if (IsType(x, SUM) && DagLength(x) == 3) return HasUnitFactor(DagOp(x, 1));
  if (!IsType(x, PROD)) return false;
  for (Word i = 1; i + 1 < DagLength(x); i += 2)
    if (IsCallOf(DagOp(x, i), "Unit")) return true;
  return false;
}

bool IsTableArray(DAG x) { return IsType(x, TABLE) && DagLength(x) >= 3 && IsType(DagOp(x, 2), EXPSEQ); }

bool IsIndexableValue(DAG x) {
  if (!IsNode(x)) return false;
  switch (HeaderType(x[0])) {
    case STRING: case LIST: case SET: case EXPSEQ: case TABLE: case RTABLE: return true;
    case MODULE: return IsObjectModule(x);
    default: return false;
  }
}

bool IsCallableValue(DAG x) {
  if (IsType(x, NAME) || IsType(x, TABLEREF) || IsType(x, MEMBER)) return true;
  return IsAppliableValue(x);
}

}  // namespace

bool IsAlgebraicValue(DAG x) {
  if (IsImmediate(x)) return true;
  switch (DagType(x)) {
    case LIST: case SET: case EXPSEQ: case TABLE: case RTABLE: case PROC: case MODULE: case MODDEF:
    case EQUATION: case INEQUAT: case LESSEQ: case LESSTHAN: case AND: case OR: case NOT: case XOR:
    case IMPLIES: case RANGE: case STRING: case HASHTAB: case HASH: case BINARY: case FOREIGN:
      return false;
    default:
      return !IsStatementNode(x);
  }
}

bool IsBooleanValue(DAG x) {
  if (IsTruth(x) || IsText(x, "FAIL")) return true;
  if (!IsNode(x)) return false;
  DagTypeId t = DagType(x);
  return t >= EQUATION && t <= IMPLIES;
}

int RtableSubtypeOf(DAG x) { return int((RtableFlags(x) >> 25) & 3); }

// subtype 0 Array, 1 Matrix, 2 Vector (either orientation: 2 column, 3 row).
bool IsRtableOfSubtype(DAG x, int subtype) {
  if (!IsType(x, RTABLE) || DagLength(x) <= 5) return false;
  int s = RtableSubtypeOf(x);
  return subtype == 2 ? (s == 2 || s == 3) : s == subtype;
}

// A procedure, a module with a ModuleApply or an object, or a composition of such.
bool IsAppliableValue(DAG x) {
  if (IsType(x, PROC)) return true;
  if (IsType(x, MODULE))
    return IsObjectModule(x) || LookupModuleMember(x, naminstall("ModuleApply")) != nullptr;
  if (IsCallOf(x, "@") || IsCallOf(x, "@@")) {
    DAG args = CallArgs(x);
    for (Word i = 1; i < DagLength(args); i++) {
      DAG f = DagOp(args, i);
      if (!IsType(f, NAME) && !IsType(f, TABLEREF) && !IsAppliableValue(f) && !IsInteger(f)) return false;
    }
    return true;
  }
  return false;
}

// x an object whose definition is the one of objectType, or one based on it.
bool IsObjectOfDefinition(DAG x, DAG objectType) {
  if (!IsObjectModule(x) || !IsObjectModule(objectType)) return false;
  DAG wanted = DagOp(objectType, 2);
  DAG definition = DagOp(x, 2);
  for (int depth = 0; depth < 64 && IsType(definition, MODDEF); depth++) {
    if (definition == wanted) return true;
    // object(Base) as the first option names the base object.
    DAG options = DagLength(definition) >= 4 ? DagOp(definition, 3) : nullptr;
    if (!IsType(options, EXPSEQ) || DagLength(options) < 2) return false;
    DAG first = DagOp(options, 1);
    if (!IsType(first, FUNCTION)) return false;
    DAG base = DagOp(CallArgs(first), 1);
    if (IsType(base, NAME)) base = EvalOneLevel(base);
    if (!IsType(base, MODULE)) return false;
    definition = DagOp(base, 2);
  }
  return false;
}

const NamedTypeRule kExpressionTypeRules[] = {
    {"anything", [](DAG) { return true; }, kNoDagType},
    {"!", [](DAG x) { return IsCallOf(x, "factorial") || IsCallOf(x, "Factorial"); }, kNoDagType},
    {":-", [](DAG x) { return IsOfDagType(x, MEMBER); }, kNoDagType},
    {"algebraic", IsAlgebraicValue, kNoDagType},
    {"anyfunc", [](DAG x) { return IsOfDagType(x, FUNCTION); }, kNoDagType},
    {"atomic", [](DAG x) { return IsNumberOrComplexNumber(x) || IsType(x, STRING) || IsType(x, NAME); },
     kNoDagType},
    {"boolean", IsBooleanValue, kNoDagType},
    {"callable", IsCallableValue, kNoDagType},
    {"appliable", IsAppliableValue, kNoDagType},
    {"equation", [](DAG x) { return IsOfDagType(x, EQUATION); }, kNoDagType},
    {"foreign", [](DAG x) { return IsOfDagType(x, FOREIGN); }, FOREIGN},
    {"function", [](DAG x) { return IsOfDagType(x, FUNCTION); }, FUNCTION},
    {"identical", [](DAG) { return false; }, kNoDagType},
    {"indexable", IsIndexableValue, kNoDagType},
    {"indexed", [](DAG x) { return IsOfDagType(x, TABLEREF); }, TABLEREF},
    {"list", [](DAG x) { return IsOfDagType(x, LIST); }, LIST},
    {"listlist", IsListOfLists, kNoDagType},
    {"literal", [](DAG x) { return IsNumberOrComplexNumber(x) || IsExtendedRealNumber(x) || IsType(x, STRING); },
     kNoDagType},
    {"logical", [](DAG x) { return IsNode(x) && DagType(x) >= AND && DagType(x) <= IMPLIES; }, kNoDagType},
    {"module", [](DAG x) { return IsOfDagType(x, MODULE); }, kNoDagType},
    {"object", IsObjectModule, kNoDagType},
    {"moduledefinition", [](DAG x) { return IsOfDagType(x, MODDEF); }, MODDEF},
    {"name", [](DAG x) { return IsType(x, NAME) || IsType(x, TABLEREF); }, kNoDagType},
    {"symbol", [](DAG x) { return IsOfDagType(x, NAME); }, kNoDagType},
    {"assignable", [](DAG x) { return IsType(x, NAME) || IsType(x, TABLEREF) || IsType(x, MEMBER); },
     kNoDagType},
    {"evaln", [](DAG x) { return IsType(x, NAME) || IsType(x, TABLEREF) || IsType(x, MEMBER); }, kNoDagType},
    {"polynom", [](DAG x) { return IsPolynomialOfType(kPolynomTest, x, nullptr, nullptr); }, kNoDagType},
    {"ratpoly", [](DAG x) { return IsPolynomialOfType(kRatpolyTest, x, nullptr, nullptr); }, kNoDagType},
    {"procedure", [](DAG x) { return IsOfDagType(x, PROC); }, kNoDagType},
    {"protected", IsProtectedName, kNoDagType},
    {"radical", IsRadical, kNoDagType},
    {"range", [](DAG x) { return IsOfDagType(x, RANGE); }, kNoDagType},
    {"relation", [](DAG x) { return IsNode(x) && DagType(x) >= EQUATION && DagType(x) <= LESSTHAN; },
     kNoDagType},
    {"sequential", [](DAG x) { return IsType(x, LIST) || IsType(x, SET) || IsType(x, EXPSEQ); }, kNoDagType},
    {"set", [](DAG x) { return IsOfDagType(x, SET); }, SET},
    {"specfunc", [](DAG x) { return IsOfDagType(x, FUNCTION); }, kNoDagType},
    {"specindex", [](DAG x) { return IsOfDagType(x, TABLEREF); }, kNoDagType},
    {"string", [](DAG x) { return IsOfDagType(x, STRING); }, STRING},
    {"tabular", [](DAG x) { return IsType(x, TABLE) || IsType(x, RTABLE); }, kNoDagType},
    {"truefalse", IsTruth, kNoDagType},
    {"truefalseFAIL", [](DAG x) { return IsTruth(x) || IsText(x, "FAIL"); }, kNoDagType},
    {"uneval", [](DAG x) { return IsOfDagType(x, UNEVAL); }, UNEVAL},
    {"zppoly", [](DAG x) { return IsOfDagType(x, ZPPOLY); }, ZPPOLY},
    {"SDMPolynom", [](DAG x) { return IsOfDagType(x, SDPOLY); }, SDPOLY},
    {"series", [](DAG x) { return IsOfDagType(x, SERIES); }, SERIES},
    {"assignment", [](DAG x) { return IsOfDagType(x, ASSIGN); }, ASSIGN},
    {"exprseq", [](DAG x) { return IsOfDagType(x, EXPSEQ); }, kNoDagType},
    {"table", [](DAG x) { return IsOfDagType(x, TABLE); }, kNoDagType},
    {"array", IsTableArray, kNoDagType},
    {"rtable", [](DAG x) { return IsOfDagType(x, RTABLE); }, RTABLE},
    {"Array", [](DAG x) { return IsRtableOfSubtype(x, 0); }, kNoDagType},
    {"Matrix", [](DAG x) { return IsRtableOfSubtype(x, 1); }, kNoDagType},
    {"Vector", [](DAG x) { return IsRtableOfSubtype(x, 2); }, kNoDagType},
    {"hfarray", IsHfArray, kNoDagType},
    {"with_unit", HasUnitFactor, kNoDagType},
    {"indexing_function_delete", [](DAG x) { return IsText(x, "_indexing_function_delete"); }, kNoDagType},
    {"type", [](DAG x) { return IsValidTypeExpr(x); }, kNoDagType},
    // Operator names: the node of the operator.
    {"=", [](DAG x) { return IsOfDagType(x, EQUATION); }, EQUATION},
    {"<>", [](DAG x) { return IsOfDagType(x, INEQUAT); }, INEQUAT},
    {"<", [](DAG x) { return IsOfDagType(x, LESSTHAN); }, LESSTHAN},
    {"<=", [](DAG x) { return IsOfDagType(x, LESSEQ); }, LESSEQ},
    {"..", [](DAG x) { return IsOfDagType(x, RANGE); }, RANGE},
    {"::", [](DAG x) { return IsOfDagType(x, DCOLON); }, DCOLON},
    {"||", [](DAG x) { return IsOfDagType(x, CATENATE); }, CATENATE},
    {"and", [](DAG x) { return IsOfDagType(x, AND); }, AND},
    {"or", [](DAG x) { return IsOfDagType(x, OR); }, OR},
    {"not", [](DAG x) { return IsOfDagType(x, NOT); }, NOT},
    {"xor", [](DAG x) { return IsOfDagType(x, XOR); }, XOR},
    {"implies", [](DAG x) { return IsOfDagType(x, IMPLIES); }, IMPLIES},
    {"+", IsSumValue, kNoDagType},
    {"*", IsProductValue, kNoDagType},
    {"^", [](DAG x) {
       DAG b, e;
       return AsPower(x, &b, &e);
     },
     kNoDagType},
};
const size_t kExpressionTypeRuleCount = sizeof kExpressionTypeRules / sizeof kExpressionTypeRules[0];

// ---------------------------------------------------------------------------
// Lookup
// ---------------------------------------------------------------------------

static const NamedTypeRule *FindRule(const char *text) {
  // Built once, on first use (the initialisation of a local static is
  // thread-safe); read-only afterwards.
  static const std::unordered_map<std::string_view, const NamedTypeRule *> rules = [] {
    std::unordered_map<std::string_view, const NamedTypeRule *> m;
    for (size_t i = 0; i < kNumericTypeRuleCount; i++) m.emplace(kNumericTypeRules[i].name, &kNumericTypeRules[i]);
    for (size_t i = 0; i < kExpressionTypeRuleCount; i++)
      m.emplace(kExpressionTypeRules[i].name, &kExpressionTypeRules[i]);
    return m;
  }();
  auto it = rules.find(std::string_view(text));
  return it == rules.end() ? nullptr : it->second;
}

namespace {

// Rule names of at most 15 characters, keyed by the two text words of a NAME
// node (its words 3 and 4, the text NUL-terminated and zero-padded), so that a
// type check finds the rule of a name without hashing its text. The table
// holds exactly the rules of the text lookup above; a name whose words match
// no entry (a longer name, a user's type, words not zero after the NUL) is
// looked up by its text.
struct TextWordsRule {
  Word first, second;
  const NamedTypeRule *rule;
};

constexpr size_t kTextWordsSlots = 512;

inline size_t TextWordsSlot(Word first, Word second) {
  return size_t(((first ^ (second * 0xff51afd7ed558ccdull)) * 0x9e3779b97f4a7c15ull) >> 55) & (kTextWordsSlots - 1);
}

struct TextWordsTable {
  // Zero before the constructor runs: the one table has static storage.
  TextWordsRule slots[kTextWordsSlots];
  // The first rule of a name wins, as in the text lookup.
  void Enter(const NamedTypeRule &r) {
    size_t n = strlen(r.name);
    if (n == 0 || n > 15) return;
    Word words[2] = {0, 0};
    memcpy(words, r.name, n);
    size_t i = TextWordsSlot(words[0], words[1]);
    for (; slots[i].rule != nullptr; i = (i + 1) & (kTextWordsSlots - 1))
      if (slots[i].first == words[0] && slots[i].second == words[1]) return;
    slots[i] = {words[0], words[1], &r};
  }
  TextWordsTable() {
    for (size_t i = 0; i < kNumericTypeRuleCount; i++) Enter(kNumericTypeRules[i]);
    for (size_t i = 0; i < kExpressionTypeRuleCount; i++) Enter(kExpressionTypeRules[i]);
  }
};

[[gnu::noinline]] const NamedTypeRule *FindRuleOfText(DAG name) { return FindRule(DagText(name)); }

// Published once built; read without a lock afterwards.
std::atomic<const TextWordsTable *> BuiltTextWordsTable{nullptr};

[[gnu::noinline]] const TextWordsTable *BuildTextWordsTable() {
  static const TextWordsTable table;
  BuiltTextWordsTable.store(&table, std::memory_order_release);
  return &table;
}

// The builtin rule of a NAME node's text, or null.
inline const NamedTypeRule *FindRuleOfName(DAG name) {
  const TextWordsTable *table = BuiltTextWordsTable.load(std::memory_order_acquire);
  if (table == nullptr) table = BuildTextWordsTable();
  Word length = DagLength(name);
  if (length > 5) return FindRuleOfText(name);
  // Words 3 and 4 hold the whole text and its NUL.
  Word first = name[3], second = length == 5 ? name[4] : 0;
  for (size_t i = TextWordsSlot(first, second);; i = (i + 1) & (kTextWordsSlots - 1)) {
    const TextWordsRule &slot = table->slots[i];
    if (slot.first == first && slot.second == second && slot.rule != nullptr) return slot.rule;
    if (slot.rule == nullptr) return FindRuleOfText(name);
  }
}

}  // namespace

NamedTypeTest FindNamedTypeOfName(DAG name) {
  const NamedTypeRule *rule = FindRuleOfName(name);
  return rule == nullptr ? nullptr : rule->test;
}

bool PassesBuiltinTypeName(DAG v, DAG type, _ThreadLocalData *state) {
  if (v == nullptr || !IsType(type, NAME) || !IsSimplified(type) || state->SimplifierScope) return false;
  const NamedTypeRule *rule = FindRuleOfName(type);
  if (rule == nullptr) return false;
  CheckStackDepth(state);
  return rule->test(v);
}

NamedTypeTest FindNamedType(const char *text) {
  const NamedTypeRule *rule = FindRule(text);
  return rule == nullptr ? nullptr : rule->test;
}

bool NamedType(DAG x, const char *text) {
  NamedTypeTest test = FindNamedType(text);
  return test != nullptr && test(x);
}

DagTypeId MapTypeNameToDagType(DAG name) {
  if (!IsType(name, NAME)) return kNoDagType;
  const NamedTypeRule *rule = FindRuleOfName(name);
  return rule == nullptr ? kNoDagType : rule->dagType;
}
