// Questions about a POLY answered on its exponent words: the integer content,
// the content split that normal and numden need (integer content, monomial
// content, primitive part), and the leading or trailing coefficient and
// monomial under a monomial order in a list of variables.
#include "numbers/numbers.h"
#include "poly/poly.h"
#include "simplify/simplify.h"

namespace {

inline DAG Variable(DAG s, int i) { return IsType(s, EXPSEQ) ? DagOp(s, Word(i)) : s; }
inline int Count(DAG s) { return IsType(s, EXPSEQ) ? int(DagLength(s)) - 1 : 1; }
inline DAG Coefficient(DAG poly, Word k) { return DagOp(poly, kPolyFirstTerm + 2 * k + 1); }
inline Word ExponentWord(DAG poly, Word k) { return poly[kPolyFirstTerm + 2 * k]; }

bool IsNegativeInteger(DAG c) { return IsImmediate(c) ? ImmediateValue(c) < 0 : IsType(c, INTNEG); }

// The field-wise sum of a word under a mask of whole fields.
Word MaskedFieldSum(Word word, Word mask, int n) {
  Word masked = word & mask, sum = 0;
  if (n <= 1) return masked;
  for (int i = 1; i <= n; i++) sum += PolyWordField(masked, i, n);
  return sum;
}

// A coefficient POLY whose first word does not pass (one variable: at most
// 2^62 - 1; more: well formed) is replaced by its expansion.
DAG CheckFirstWord(DAG q) {
  if (DagLength(q) <= kPolyFirstTerm) return q;
  DAG variables = DagOp(q, 1);
  Word first = q[kPolyFirstTerm];
  bool ok = Count(variables) == 1 ? first <= Word(kMaxImmediate) : IsValidPolyExponentWord(first, variables);
  return ok ? q : ExpandPoly(q, 1);
}

}  // namespace

// ---- Integer content ----

DAG PolyIntegerContent(DAG poly) {
  Word terms = PolyTermCount(poly);
  if (terms == 0) return ImmediateInt(0);
  bool haveImmediate = false, haveBig = false;
  int64_t g = 0;
  for (Word k = 0; k < terms; k++) {
    DAG c = Coefficient(poly, k);
    if (!IsImmediate(c)) {
      haveBig = true;
      continue;
    }
    g = haveImmediate ? WordGcd(g, ImmediateValue(c)) : ImmediateValue(c);
    haveImmediate = true;
    if (g == 1) return ImmediateInt(1);
  }
  if (!haveBig) return ImmediateInt(g);
  DAG running = haveImmediate ? ImmediateInt(g) : nullptr;
  for (Word k = 0; k < terms; k++) {
    DAG c = Coefficient(poly, k);
    if (IsImmediate(c)) continue;
    // IntegerGcd may overwrite either operand: never the polynomial's own coefficient.
    running = running == nullptr ? ShallowCopyDag(c) : IntegerGcd(running, ShallowCopyDag(c));
    if (running == ImmediateInt(1)) return running;
  }
  return running;
}

// ---- Content split ----

DAG PolyContentSplit(DAG poly) {
  DAG variables = DagOp(poly, 1);
  int n = PolyVariableCount(poly);
  Word terms = PolyTermCount(poly);
  // Monomial content: the field-wise minimum of all words, from the end
  // (the smallest words) towards the front.
  Word content = terms > 0 ? ExponentWord(poly, terms - 1) : 0;
  for (Word k = terms - 1; content != 0 && k-- > 0;) {
    Word word = ExponentWord(poly, k);
    if (n <= 1) {
      content = std::min(content, word);
      continue;
    }
    Word fresh = 0, total = 0;
    for (int i = 1; i <= n; i++) {
      Word e = std::min(PolyWordField(content, i, n), PolyWordField(word, i, n));
      fresh |= e << PolyFieldShift(i, n);
      total += e;
    }
    content = total == 0 ? 0 : fresh | total << (PolyFieldWidth(n) * n);
  }
  DAG c = PolyIntegerContent(poly);
  if (IsNegativeInteger(PolyLcoeffTcoeff(poly, variables, 1, 0, nullptr))) c = NegateInteger(c);
  DAG middle = poly;
  if (content != 0 || c != ImmediateInt(1)) {
    DAG primitive = ShallowCopyDag(poly);
    for (Word k = 0; k < terms; k++) {
      Word at = kPolyFirstTerm + 2 * k;
      primitive[at] -= content;
      DAG a = DagOp(primitive, at + 1);
      if (c == ImmediateInt(-1))
        DagOp(primitive, at + 1) = NegateInteger(a);
      else if (c != ImmediateInt(1))
        DagOp(primitive, at + 1) = DivideIntegersExact(a, c, nullptr);
    }
    middle = primitive;
    if (content != 0) middle = MultiplyExpressions(PackedWordToMonomial(content, PolyFieldWidth(n), variables, 1), primitive);
  }
  return new4(DagTypeBits(EXPSEQ), c, middle, ImmediateInt(1));
}

// ---- Leading and trailing coefficients ----

DAG PolyLcoeffTcoeff(DAG poly, DAG z, int leading, int order, DAG *monomial) {
  DAG variables = DagOp(poly, 1);
  int n = PolyVariableCount(poly);
  int w = PolyFieldWidth(n);
  Word all = PolyVariableFieldsMask(n);
  Word terms = PolyTermCount(poly);
  int zn = Count(z);
  // Fields of P's variables that are in z, and whether z lists all of P's
  // variables in P's order.
  Word t = 0;
  bool respects = z == variables;
  if (respects) {
    t = all;
  } else {
    int lastPosition = 0;
    respects = true;
    int found = 0;
    for (int i = 1; i <= n; i++) {
      int p = 0;
      for (int j = 1; j <= zn; j++)
        if (Variable(z, j) == Variable(variables, i)) {
          p = j;
          break;
        }
      if (p == 0) {
        respects = false;
        continue;
      }
      found++;
      t |= n <= 1 ? all : PolyFieldMask(n) << PolyFieldShift(i, n);
      if (p < lastPosition) respects = false;
      lastPosition = p;
    }
    if (found < n) respects = false;
  }
  if (monomial != nullptr) *monomial = ImmediateInt(1);
  if (terms == 0) return ImmediateInt(0);
  if (t == 0) return poly;
  if (t == all && !leading && ExponentWord(poly, terms - 1) == 0) return Coefficient(poly, terms - 1);

  Word best = leading ? 0 : terms - 1;
  Word count = 1;
  if (n == 1 || (order == 1 && respects)) {
    // P's own term order is the graded order over its sequence.
  } else if (order == 0 && respects) {
    for (Word k = 0; k < terms; k++) {
      Word a = ExponentWord(poly, k) & all, b = ExponentWord(poly, best) & all;
      if (leading ? a > b : a < b) best = k;
    }
  } else {
    // Comparison masks: the fields of z's variables in z's order (lex), after
    // the whole selection (graded), or the selection losing z's last
    // variables one by one (graded reverse lexicographic).
    Word single[kMaxPolyVariables + 1];
    int masks = 0;
    for (int j = 1; j <= zn; j++) {
      for (int i = 1; i <= n; i++)
        if (Variable(z, j) == Variable(variables, i)) {
          single[masks++] = n <= 1 ? all : PolyFieldMask(n) << PolyFieldShift(i, n);
          break;
        }
    }
    Word sequence[2 * kMaxPolyVariables + 2];
    int ms = 0;
    if (order == 0) {
      for (int j = 0; j < masks; j++) sequence[ms++] = single[j];
    } else if (order == 1) {
      sequence[ms++] = t;
      for (int j = 0; j < masks; j++) sequence[ms++] = single[j];
    } else {
      Word rest = t;
      sequence[ms++] = rest;
      for (int j = masks - 1; j > 0; j--) {
        rest &= ~single[j];
        sequence[ms++] = rest;
      }
    }
    Word bestMasked = ExponentWord(poly, best) & t;
    for (Word step = 1; step < terms; step++) {
      Word k = leading ? step : terms - 1 - step;
      Word word = ExponentWord(poly, k);
      Word masked = word & t;
      if (masked == bestMasked) {
        count++;
        continue;
      }
      Word bestWord = ExponentWord(poly, best);
      for (int j = 0; j < ms; j++) {
        Word a = MaskedFieldSum(word, sequence[j], n), b = MaskedFieldSum(bestWord, sequence[j], n);
        if (a == b) continue;
        if (leading ? a > b : a < b) {
          best = k;
          bestMasked = masked;
          count = 1;
        }
        break;
      }
    }
  }
  Word bestWord = ExponentWord(poly, best) & t;
  if (monomial != nullptr) *monomial = PackedWordToMonomial(bestWord, w, variables, 1);
  if (t == all) return Coefficient(poly, best);

  // The coefficient over the variables outside z.
  int rn = 0;
  int kept[kMaxPolyVariables + 1];
  for (int i = 1; i <= n; i++)
    if ((t >> PolyFieldShift(i, n) & PolyFieldMask(n)) == 0) kept[++rn] = i;
  DAG rest = newl2(Word(rn) + 1, DagTypeBits(EXPSEQ));
  for (int r = 1; r <= rn; r++) DagOp(rest, Word(r)) = Variable(variables, kept[r]);
  DAG q = newl2(kPolyFirstTerm + 2 * count, DagTypeBits(POLY));
  DagOp(q, 1) = rest;
  Word at = kPolyFirstTerm;
  int top = rn <= 1 ? 64 : PolyFieldWidth(rn) * rn;
  for (Word k = 0; k < terms && at < kPolyFirstTerm + 2 * count; k++) {
    Word word = ExponentWord(poly, k);
    if ((word & t) != bestWord) continue;
    Word fresh = 0, total = 0;
    for (int r = 1; r <= rn; r++) {
      Word e = PolyWordField(word, kept[r], n);
      fresh |= rn <= 1 ? e : e << PolyFieldShift(r, rn);
      total += e;
    }
    if (top < 64) fresh |= total << top;
    q[at] = fresh;
    DagOp(q, at + 1) = Coefficient(poly, k);
    at += 2;
  }
  return CheckFirstWord(q);
}
