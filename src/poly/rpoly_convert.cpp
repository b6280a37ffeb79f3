// Conversions of recursive dense polynomials to ZPPOLYs in _Z and to word
// polynomial arrays and back, and the product of two polynomials over a
// word-size tower on word arrays in the thread's scratch buffer.
//
// Every leaf enters a ZPPOLY or a word array as its residue in [0, p), so
// that leaves of any size (and negative ones) keep the word kernels' bounds;
// zero top coefficients, input ones or leaves that reduce to 0, are dropped
// so that the leading coefficient of what a kernel reads is never zero.
#include "numbers/numbers.h"
#include "poly/rpoly.h"
#include "poly/wordpoly.h"
#include "poly/wordpoly_private.h"
#include "poly/zppoly.h"

// The residue in [0, p) of a leaf of a polynomial in characteristic p.
static int64_t LeafResidue(DAG c, int64_t p) {
  if (IsImmediate(c)) {
    int64_t v = ImmediateValue(c);
    if (v >= p || v <= -p) v %= p;
    return v < 0 ? v + p : v;
  }
  if (IsIntegerNode(c)) return ImmediateValue(ModInteger(c, ImmediateInt(p), false));
  return 0;  // the other zeros (0.0 ...) the checks let through
}

Word RecPolyZppolyWords(DAG x) { return IsZeroValue(x) ? 3 : (Word)RecPolyLength(x) + 3; }

DAG RecPolyToZppoly(DAG x, DAG name, DAG p, Word *buffer) {
  Word n = RecPolyZppolyWords(x);
  DAG z;
  if (buffer) {
    z = buffer;
    z[0] = DagTypeBits(ZPPOLY) | n;
    for (Word i = 3; i < n; i++) z[i] = 0;
    DagOp(z, 1) = name;
    DagOp(z, 2) = p;
  } else {
    z = n == 3 ? new3(DagTypeBits(ZPPOLY), name, p) : newl4(n, DagTypeBits(ZPPOLY), name, p);
  }
  if (n == 3) return z;
  const DAG *c = RecPolyElements(x);
  bool raw = IsWordSizeModulus(p);
  int64_t d = (int64_t)n - 4;
  if (raw) {
    int64_t q = ImmediateValue(p);
    for (int64_t i = d; i >= 0; i--) z[3 + i] = (Word)LeafResidue(c[i], q);
  } else {
    for (int64_t i = d; i >= 0; i--)
      DagOp(z, 3 + i) = IsZeroValue(c[i]) ? ImmediateInt(0) : ModInteger(c[i], p, false);
  }
  d = TrimCoefficientDegree(ZppolyCoefficients(z), d, raw);
  if (buffer) SetDagLength(z, (Word)(d + 4));
  else z = ShrinkDag(z, n, (Word)(d + 4));
  return z;
}

DAG ZppolyToRecPoly(DAG z, bool release) {
  DAG r = DagLength(z) == 3 ? ImmediateInt(0) : ZppolyToList(z);
  if (release && IsNode(z) && !IsSimplified(z)) dispose(z, DagLength(z), CurrentThreadState());
  return r;
}

void RecPolyToWordArray(int64_t *destination, DAG x, const int64_t *strides, Word levels, int64_t p) {
  if (IsZeroValue(x)) {
    destination[0] = -1;
    return;
  }
  const DAG *c = RecPolyElements(x);
  int64_t d = RecPolyLength(x) - 1;
  if (levels == 1) {
    for (int64_t i = 0; i <= d; i++) destination[1 + i] = LeafResidue(c[i], p);
    while (d >= 0 && destination[1 + d] == 0) d--;
    destination[0] = d;
    return;
  }
  int64_t s = strides[levels - 1], capacity = (strides[levels] - 1) / s;
  for (int64_t i = 0; i <= d; i++) RecPolyToWordArray(destination + 1 + i * s, c[i], strides, levels - 1, p);
  for (int64_t i = d + 1; i < capacity; i++) destination[1 + i * s] = -1;
  destination[0] = LowerSlotDegree(destination, d, s);
}

DAG WordArrayToRecPoly(const int64_t *array, const int64_t *strides, Word levels) {
  int64_t d = array[0];
  if (d < 0) return ImmediateInt(0);
  DAG s = newl2((Word)d + 2, DagTypeBits(EXPSEQ));
  int64_t width = strides[levels - 1];
  for (int64_t i = 0; i <= d; i++)
    DagOp(s, 1 + i) =
        levels == 1 ? ImmediateInt(array[1 + i]) : WordArrayToRecPoly(array + 1 + i * width, strides, levels - 1);
  return new2(DagTypeBits(LIST), s);
}

int64_t ComputeWordStrides(const DAG *tower, int64_t k, int64_t *strides) {
  strides[0] = 1;
  int64_t words = 0;
  for (int64_t i = 0; i < k; i++) {
    // A unit minimal polynomial gets slots of one degree word: its level
    // holds only zero.
    int64_t dm = RecPolyDegree(tower[k - 1 - i]);
    strides[i + 1] = WordPolySize((dm > 0 ? dm : 0) - 1, (Word)i, strides);
    words += strides[i] + strides[i + 1];
  }
  return words;
}

void WriteWordTower(int64_t *destination, const DAG *tower, int64_t k, const int64_t *strides, int64_t p) {
  // Entry j is at level k - 1 - j: its deg m + 1 slots fill strides[L] +
  // strides[L + 1] words exactly.
  for (int64_t j = 0; j < k; j++) {
    int64_t L = k - 1 - j;
    RecPolyToWordArray(destination, tower[j], strides, (Word)L + 1, p);
    destination += strides[L] + strides[L + 1];
  }
}

DAG RecPolyMultiplyWord(DAG a, DAG b, const DAG *tower, int64_t k, int64_t p) {
  _ThreadLocalData *state = CurrentThreadState();
  // Over a unit minimal polynomial every element of the tower is zero.
  for (int64_t j = 0; j < k; j++)
    if (RecPolyDegree(tower[j]) < 1) return ImmediateInt(0);
  DAG node = newl2((Word)k + 3, DagTypeBits(BINARY));
  int64_t *strides = reinterpret_cast<int64_t *>(node + 1);
  int64_t towerWords = ComputeWordStrides(tower, k, strides);
  int64_t s = strides[k], da = RecPolyDegree(a), db = RecPolyDegree(b);
  int64_t aWords = s * (da + 1) + 1, bWords = s * (db + 1) + 1, productWords = s * (da + db + 1) + 1;
  int64_t work = WordPolyMultiplyScratch((Word)k, strides);
  DAG buffer = GrowWordScratchBuffer((Word)(aWords + bWords + productWords + work + towerWords + 1), state);
  int64_t *A = reinterpret_cast<int64_t *>(buffer + 1), *B = A + aWords, *P = B + bWords, *W = P + productWords,
          *T = W + work;
  WriteWordTower(T, tower, k, strides, p);
  strides[k + 1] = aWords;
  RecPolyToWordArray(A, a, strides, (Word)k + 1, p);
  strides[k + 1] = bWords;
  RecPolyToWordArray(B, b, strides, (Word)k + 1, p);
  WordPolyMultiply(A, B, P, (Word)k, strides, T, p, W);
  DAG r = WordArrayToRecPoly(P, strides, (Word)k + 1);
  dispose(node, DagLength(node), state);
  return r;
}
