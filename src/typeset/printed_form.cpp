// The printed form of an expression: sums and products taken out of the
// simplifier's normal form (terms with numeric coefficients, bases with
// exponents) into what a display shows: explicit factors, subtractions,
// fractions, one over a product, POWER nodes, and a unit or integral moved
// after the other factors. The nodes made here are never simplified: the
// simplifier would fold them back into the normal form.
#include <cstring>

#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/hostapi.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"
#include "typeset/typeset.h"

namespace {

// Both tables are keyed by node addresses: a node is met once per call, and
// equal powers in different products become one node.
constexpr int64_t kDenormalBuckets = 256;
constexpr char kDagTableName[] = "denormal dag table";
constexpr char kPowerTableName[] = "denormal powerdag table";
constexpr char kPowerAreaName[] = "denormal powerdag area";
// HasRepeatedName looks at sums in at most this many variables.
constexpr int kRepeatedNameLimit = 3;

// Process-wide, used under the typeset lock only.
KeyedHashTable *DagTable = nullptr;
KeyedHashTable *PowerTable = nullptr;
MemoryArea *PowerArea = nullptr;

int64_t PowerKeyHash(const void *key, int64_t count) {
  const Word *pair = static_cast<const Word *>(key);
  return int64_t((pair[0] + pair[1]) % uint64_t(count));
}

int PowerKeysEqual(const void *stored, const void *sought) {
  const Word *a = static_cast<const Word *>(stored);
  const Word *b = static_cast<const Word *>(sought);
  return a[0] == b[0] && a[1] == b[1];
}

void FreeDenormalTables() {
  if (DagTable != nullptr) DeleteKeyedHashTable(DagTable);
  if (PowerTable != nullptr) DeleteKeyedHashTable(PowerTable);
  if (PowerArea != nullptr) area_dispose(PowerArea);
  DagTable = PowerTable = nullptr;
  PowerArea = nullptr;
}

// The tables live for one call; an error passing through frees them too.
struct DenormalTables {
  DenormalTables() {
    FreeDenormalTables();
    DagTable = NewKeyedHashTable(KeyModuloHash, KeysIdentical, kDenormalBuckets, kDagTableName);
    PowerTable = NewKeyedHashTable(PowerKeyHash, PowerKeysEqual, kDenormalBuckets, kPowerTableName);
    if (DagTable == nullptr || PowerTable == nullptr) {
      FreeDenormalTables();
      KernelException(XPPErrorMessage(kXppOutOfMemory));
    }
    PowerArea = area_create(0, kPowerAreaName);
  }
  ~DenormalTables() { FreeDenormalTables(); }
  DenormalTables(const DenormalTables &) = delete;
  DenormalTables &operator=(const DenormalTables &) = delete;
};

DAG DenormalizeDag(DAG x);

// An immediate integer or a node of type INTNEG to HFLOAT.
bool IsNumber(DAG x) { return IsImmediate(x) || (x != nullptr && DagType(x) >= INTNEG && DagType(x) <= HFLOAT); }

bool PrintsWithMinus(DAG x) { return x != nullptr && HasNegativeSign(x); }

DAG NewProduct(Word pairs) { return newl2(2 * pairs + 1, DagTypeBits(PROD)); }

// Word i of the result being built: x's own until the first change copies it.
void SetWord(DAG *copy, DAG x, Word i, DAG value) {
  DAG current = *copy != nullptr ? *copy : x;
  if (DagOp(current, i) == value) return;
  if (*copy == nullptr) *copy = ShallowCopyDag(x);
  DagOp(*copy, i) = value;
}

DAG CurrentWord(DAG copy, DAG x, Word i) { return DagOp(copy != nullptr ? copy : x, i); }

DAG DenormalizeWords(DAG x) {
  DAG copy = nullptr;
  for (Word i = NextExpressionWord(x, 0); i < DagLength(x); i = NextExpressionWord(x, i))
    SetWord(&copy, x, i, DenormalizeDag(DagOp(x, i)));
  return copy != nullptr ? copy : x;
}

// ---------------------------------------------------------------------------
// Sums
// ---------------------------------------------------------------------------

struct NameCount {
  DAG names[kRepeatedNameLimit];
  int count = 0;
  bool repeated = false;
};

// False when a fourth distinct name turns up.
bool CountName(DAG name, NameCount *c) {
  for (int i = 0; i < c->count; i++)
    if (c->names[i] == name) {
      c->repeated = true;
      return true;
    }
  if (c->count == kRepeatedNameLimit) return false;
  c->names[c->count++] = name;
  return true;
}

bool IsNumberNode(DAG x) { return x != nullptr && DagType(x) >= INTNEG && DagType(x) <= HFLOAT; }

bool CountProductNames(DAG product, NameCount *c) {
  for (Word i = 1; i + 1 < DagLength(product); i += 2) {
    DAG base = DagOp(product, i), exponent = DagOp(product, i + 1);
    if (IsNumberNode(base)) continue;
    if (IsType(base, NAME)) {
      if (!IsImmediate(exponent) || ImmediateValue(exponent) <= 0) return false;
      if (!CountName(base, c)) return false;
    } else if (IsType(base, PROD)) {
      if (!CountProductNames(base, c)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// A polynomial in a few names one of which recurs keeps its rational
// coefficients as coefficients (2/3 x); elsewhere b/2 reads better.
bool HasRepeatedName(DAG sum) {
  NameCount c;
  for (Word i = 1; i + 1 < DagLength(sum); i += 2) {
    DAG term = DagOp(sum, i);
    if (IsNumberNode(term)) continue;
    if (IsType(term, NAME)) {
      if (!CountName(term, &c)) return false;
    } else if (IsType(term, PROD)) {
      if (!CountProductNames(term, &c)) return false;
    } else {
      return false;
    }
  }
  return c.repeated;
}

bool IsPlainAlgebraic(DAG x) {
  if (IsImmediate(x)) return true;
  if (x == nullptr) return false;
  DagTypeId t = DagType(x);
  if (t >= INTNEG && t <= NAME) return true;
  if (t != POWER && t != PROD && t != SUM) return false;
  for (Word i = 1; i < DagLength(x); i++)
    if (!IsPlainAlgebraic(DagOp(x, i))) return false;
  return true;
}

// The factors of c * term, c without its sign (that goes to the coefficient
// place): a fraction p/q of a plain term divides the term by q.
DAG CoefficientProduct(DAG c, DAG term, bool repeated) {
  bool prod = IsType(term, PROD);
  Word termPairs = prod ? (DagLength(term) - 1) / 2 : 1;
  auto appendTerm = [&](DAG p, Word at) {
    if (prod) {
      for (Word i = 1; i < DagLength(term); i++) DagOp(p, at + i - 1) = DagOp(term, i);
    } else {
      DagOp(p, at) = term;
      DagOp(p, at + 1) = ImmediateInt(1);
    }
  };
  if (IsType(c, RATIONAL) && !repeated && IsPlainAlgebraic(term)) {
    DAG p = DagOp(c, 1), q = DagOp(c, 2);
    bool unit = p == ImmediateInt(1);
    DAG product = NewProduct(termPairs + (unit ? 1 : 2));
    Word at = 1;
    if (!unit) {
      DagOp(product, at++) = p;
      DagOp(product, at++) = ImmediateInt(1);
    }
    DagOp(product, at++) = q;
    DagOp(product, at++) = ImmediateInt(-1);
    appendTerm(product, at);
    return product;
  }
  DAG product = NewProduct(termPairs + 1);
  DagOp(product, 1) = c;
  DagOp(product, 2) = ImmediateInt(1);
  appendTerm(product, 3);
  return product;
}

DAG DenormalizeSum(DAG x) {
  DAG copy = nullptr;
  Word n = DagLength(x);
  for (Word i = 1; i + 1 < n; i += 2) SetWord(&copy, x, i, DenormalizeDag(DagOp(x, i)));
  bool repeated = HasRepeatedName(x);
  for (Word i = 1; i + 1 < n; i += 2) {
    DAG term = DagOp(x, i), coefficient = DagOp(x, i + 1);
    // Only numbers are signs and factors; any other coefficient is the
    // display's to show as it stands.
    if (!IsNumber(coefficient)) continue;
    if (coefficient == ImmediateInt(1)) {
      DAG shown = CurrentWord(copy, x, i);
      if (IsNumber(shown) && PrintsWithMinus(shown)) {
        SetWord(&copy, x, i, NegateNumberForPrinting(shown));
        SetWord(&copy, x, i + 1, ImmediateInt(-1));
      }
      continue;
    }
    if (coefficient == ImmediateInt(-1)) continue;
    bool negative = PrintsWithMinus(coefficient);
    DAG used = negative ? NegateNumberForPrinting(coefficient) : coefficient;
    SetWord(&copy, x, i, DenormalizeDag(CoefficientProduct(used, term, repeated)));
    SetWord(&copy, x, i + 1, ImmediateInt(negative ? -1 : 1));
  }
  return copy != nullptr ? copy : x;
}

// ---------------------------------------------------------------------------
// Products
// ---------------------------------------------------------------------------

// In place: non-unit exponents become POWER nodes (one node per equal power
// in a call). Square roots stay pairs, for the display to draw as roots.
DAG MakePowerFactors(DAG product) {
  Word n = DagLength(product);
  if (n == 3 && DagOp(product, 2) == ImmediateInt(1)) return DagOp(product, 1);
  for (Word i = 1; i + 1 < n; i += 2) {
    DAG base = DagOp(product, i), exponent = DagOp(product, i + 1);
    Word key[2] = {(Word)base, (Word)exponent};
    void *found = nullptr;
    if (LookupKeyedHashTable(PowerTable, key, &found)) {
      DagOp(product, i) = static_cast<DAG>(found);
      DagOp(product, i + 1) = ImmediateInt(1);
      continue;
    }
    if (IsType(exponent, RATIONAL) && DagOp(exponent, 1) == ImmediateInt(1) && DagOp(exponent, 2) == ImmediateInt(2))
      continue;  // not entered: a later sqrt pair would read as base^1
    if (exponent != ImmediateInt(1)) {
      DagOp(product, i) = new3(DagTypeBits(POWER), base, exponent);
      DagOp(product, i + 1) = ImmediateInt(1);
    }
    Word *stored = WordAlloc(PowerArea, 2);
    stored[0] = key[0];
    stored[1] = key[1];
    InsertKeyedHashTable(PowerTable, stored, DagOp(product, i));
  }
  return product;
}

// A copy of the product with every base rewritten (exponents negated when
// asked), or of the factors but one.
DAG RewrittenFactors(DAG x, bool negate, Word skip) {
  Word n = DagLength(x);
  DAG copy = NewProduct((n - 1) / 2 - (skip != 0 ? 1 : 0));
  Word at = 1;
  for (Word i = 1; i + 1 < n; i += 2) {
    if (i == skip) continue;
    DAG exponent = DagOp(x, i + 1);
    DagOp(copy, at) = DenormalizeDag(DagOp(x, i));
    DagOp(copy, at + 1) = negate ? NegateNumberForPrinting(exponent) : exponent;
    at += 2;
  }
  return copy;
}

bool IsCallNamed(DAG x, const char *text) {
  return IsType(x, FUNCTION) && IsType(DagOp(x, 1), NAME) && strcmp(DagText(DagOp(x, 1)), text) == 0;
}

// The factor shown after the others: the first Unit call, else the one
// integral with a positive exponent (none when there are several).
Word SpecialFactor(DAG x) {
  Word integral = 0;
  int integrals = 0;
  for (Word i = 1; i + 1 < DagLength(x); i += 2) {
    DAG base = DagOp(x, i);
    if (IsCallNamed(base, "Unit")) return i;
    if (IsCallNamed(base, "Int") || IsCallNamed(base, "int")) {
      integrals++;
      if (!PrintsWithMinus(DagOp(x, i + 1))) integral = i;
    }
  }
  return integrals == 1 ? integral : 0;
}

// The argument itself when the rewriting gave back its own words.
DAG SameOrOriginal(DAG result, DAG x) {
  if (!IsType(result, PROD) || DagLength(result) != DagLength(x)) return result;
  for (Word i = 1; i < DagLength(x); i++)
    if (DagOp(result, i) != DagOp(x, i)) return result;
  return x;
}

DAG DenormalizeProduct(DAG x) {
  Word n = DagLength(x);
  int negative = 0, positive = 0;
  for (Word i = 2; i < n; i += 2) (PrintsWithMinus(DagOp(x, i)) ? negative : positive)++;
  if (negative == 0) return SameOrOriginal(MakePowerFactors(RewrittenFactors(x, false, 0)), x);
  if (positive == 0) {
    DAG denominator = MakePowerFactors(RewrittenFactors(x, true, 0));
    DAG one = NewProduct(2);
    DagOp(one, 1) = ImmediateInt(1);
    DagOp(one, 2) = ImmediateInt(1);
    DagOp(one, 3) = denominator;
    DagOp(one, 4) = ImmediateInt(-1);
    return one;
  }
  Word special = SpecialFactor(x);
  if (special == 0) return SameOrOriginal(RewrittenFactors(x, false, 0), x);
  DAG alone = NewProduct(1);
  DagOp(alone, 1) = DenormalizeDag(DagOp(x, special));
  DagOp(alone, 2) = DagOp(x, special + 1);
  DAG shown = MakePowerFactors(alone);
  // One term with the other factors in its coefficient place: the display
  // writes them first.
  return new3(DagTypeBits(SUM), shown, RewrittenFactors(x, false, special));
}

// ---------------------------------------------------------------------------
// The walk
// ---------------------------------------------------------------------------

bool IsKeptAsItIs(DagTypeId t) {
  switch (t) {
    case INTNEG: case INTPOS: case RATIONAL: case FLOAT: case HFLOAT: case COMPLEX: case STRING: case NAME:
    case ZPPOLY: case LOCAL: case PARAM: case LEXICAL: case RTABLE: case BINARY:
    // Their words are no expressions to rewrite.
    case HASHTAB: case FOREIGN: case DEBUG:
      return true;
    default:
      return false;
  }
}

DAG DenormalizeDag(DAG x) {
  if (x == nullptr || IsImmediate(x)) return x;
  void *found = nullptr;
  if (LookupKeyedHashTable(DagTable, x, &found)) return static_cast<DAG>(found);
  if (IsKeptAsItIs(DagType(x))) return x;
  CheckStackDepth(CurrentThreadState());
  InsertKeyedHashTable(DagTable, x, EmptyExpseq);
  DAG r;
  switch (DagType(x)) {
    case SUM: r = DenormalizeSum(x); break;
    case PROD: r = DenormalizeProduct(x); break;
    default: r = DenormalizeWords(x); break;
  }
  InsertKeyedHashTable(DagTable, x, r);
  return r;
}

}  // namespace

DAG PrintDenormalize(DAG x) {
  TypesetLock lock;
  if (!lock.held() || x == nullptr) return nullptr;
  DenormalTables tables;
  return DenormalizeDag(x);
}
