// The integer builtins icontent (the gcd of the numerators of an expression's
// numeric coefficients over the lcm of their denominators) and isqrt (the
// integer nearest to the square root), with the plain square-root function.
#include <cmath>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "numbers/numbers.h"
#include "poly/poly.h"
#include "simplify/simplify.h"

static const char kMsgInvalidIcontentArgument[] = "invalid argument to icontent";
static const char kMsgArgumentType[] =
    "invalid input: %1 expects its %-2 argument, %3, to be of type %4, but received %5";

// Below this the rounded double square root is the nearest integer: every
// such x is exact in a double and sqrt is correctly rounded, so √x + 0.5
// cannot be pushed across an integer.
constexpr int64_t kDoubleSquareRootLimit = 100000000000000;  // 10^14
// The first immediates of the formula below: it is exact for 1 .. 19.
constexpr int64_t kFormulaSquareRootLimit = 20;
// The largest power of 4 an immediate can reach (2^60 <= 2^62 - 1 < 2^62).
constexpr uint64_t kLargestPowerOfFour = uint64_t(1) << 60;

// ---------------------------------------------------------------------------
// The integer square root
// ---------------------------------------------------------------------------

static uint64_t BitwiseSquareRoot(uint64_t x) {
  uint64_t b = kLargestPowerOfFour;
  while (b > x) b >>= 2;
  uint64_t r = 0;
  while (b != 0) {
    if (x >= r + b) {
      x -= r + b;
      r = (r >> 1) + b;
    } else {
      r >>= 1;
    }
    b >>= 2;
  }
  return r;
}

static DAG SquareRootOfWord(int64_t x) {
  if (x == 0) return ImmediateInt(0);
  if (x < kFormulaSquareRootLimit) return ImmediateInt(((32 - x) * (x - 1) + 108) / 83);
  if (x < kDoubleSquareRootLimit) return ImmediateInt((int64_t)(std::sqrt((double)x) + 0.5));
  uint64_t d = BitwiseSquareRoot((uint64_t)x);
  // The nearest integer is d + 1 exactly when √x > d + 1/2, that is x > d(d + 1).
  return ImmediateInt((int64_t)((uint64_t)x > d * (d + 1) ? d + 1 : d));
}

DAG IntegerSquareRoot(DAG x) {
  if (IsImmediate(x)) {
    int64_t v = ImmediateValue(x);
    return v < 0 ? ImmediateInt(0) : SquareRootOfWord(v);
  }
  if (HeaderType(x[0]) == INTNEG) return ImmediateInt(0);
  _ThreadLocalData *state = CurrentThreadState();
  Word n = IntegerNodeLimbs(x);
  // The root, its square in the main temporary and GMP's working space.
  RefuseGmpWorkBeyondDataLimit(2.0 * double(n));
  // Room for the root and its increment: GMP writes into the node in place.
  DAG d = newGMPInteger(n + 1, INTPOS);
  GmpFunctionTable.sqrt(NodeMpz(d), NodeMpz(x));
  mpz_ptr t = MainGmpTemporary(state);
  GmpFunctionTable.add_ui(t, NodeMpz(d), 1);
  GmpFunctionTable.mul(t, t, NodeMpz(d));
  if (GmpFunctionTable.cmp(t, NodeMpz(x)) < 0) GmpFunctionTable.add_ui(NodeMpz(d), NodeMpz(d), 1);
  AfterGmpCall(state);
  DAG result = NormalizeInteger(d);
  if (result != d) {
    dispose(d, DagLength(d), state);
    return result;
  }
  Word used = IntegerNodeLimbs(d);
  SetIntegerLimbCount(d, used);
  return ShrinkDag(d, n + 4, used + 3);
}

static bool IsNumberNode(DAG x) {
  if (IsImmediate(x)) return true;
  switch (HeaderType(x[0])) {
    case INTPOS:
    case INTNEG:
    case RATIONAL:
    case FLOAT:
    case HFLOAT:
    case COMPLEX:
      return true;
    default:
      return false;
  }
}

DAG isqrt(DAG x) {
  if (IsInteger(x)) return IntegerSquareRoot(x);
  if (IsConstantExpr(x)) {
    DAG notConstant = newFUNCTION(naminstall("Not"), new2(DagTypeBits(EXPSEQ), naminstall("constant")));
    DAG type = new2(DagTypeBits(SET), new3(DagTypeBits(EXPSEQ), naminstall("integer"), notConstant));
    type = Simplify(type, 1, CurrentThreadState());
    KernelException(kMsgArgumentType, naminstall("isqrt"), ImmediateInt(1), naminstall("x"), type, x);
  }
  return newFUNCTION(naminstall("isqrt"), new2(DagTypeBits(EXPSEQ), x));
}

// ---------------------------------------------------------------------------
// icontent
// ---------------------------------------------------------------------------

static bool IsFloatNode(DAG x) { return IsType(x, FLOAT) || IsType(x, HFLOAT); }

static DAG AbsoluteInteger(DAG x) {
  if (IsImmediate(x)) {
    int64_t v = ImmediateValue(x);
    return ImmediateInt(v < 0 ? -v : v);
  }
  return HeaderType(x[0]) == INTNEG ? NegateInteger(x) : x;
}

// The numbers a SUM's pairs contribute, with the walk both passes share.
struct ContentScan {
  bool sawFloat = false;
  bool sawRational = false;
  Word largestNumerator = 4;  // words of the largest integer or numerator met
  Word denominatorLimbs = 0;  // limbs of all denominators together
};

static Word IntegerWords(DAG x) { return IsImmediate(x) ? 4 : DagLength(x); }
static Word IntegerLimbCount(DAG x) { return IsImmediate(x) ? 1 : IntegerNodeLimbs(x); }

typedef void (*ContributionVisitor)(DAG number, void *data);

// Calls visit on every number the pairs of s contribute; stops at a float.
static bool VisitContributions(DAG s, ContributionVisitor visit, void *data) {
  Word n = DagLength(s);
  for (Word i = 1; i + 1 < n; i += 2) {
    DAG term = DagOp(s, i), coefficient = DagOp(s, i + 1);
    DAG complex = nullptr;
    if (IsType(term, COMPLEX))
      complex = term;
    else if (IsType(term, PROD) && IsType(DagOp(term, 1), COMPLEX))
      complex = DagOp(term, 1);
    if (complex != nullptr) {
      for (Word k = 1; k < DagLength(complex); k++) {
        DAG part = DagOp(complex, k);
        if (IsFloatNode(part)) return false;
        visit(part, data);
      }
      continue;
    }
    DAG number = IsNumberNode(term) ? term : coefficient;
    if (IsFloatNode(number)) return false;
    visit(number, data);
  }
  return true;
}

static void SizeContribution(DAG number, void *data) {
  ContentScan *scan = static_cast<ContentScan *>(data);
  DAG numerator = number;
  if (IsType(number, RATIONAL)) {
    scan->sawRational = true;
    numerator = DagOp(number, 1);
    scan->denominatorLimbs += IntegerLimbCount(DagOp(number, 2));
  }
  if (IsInteger(numerator) && IntegerWords(numerator) > scan->largestNumerator)
    scan->largestNumerator = IntegerWords(numerator);
}

// The running gcd and lcm, each in scratch nodes sized by the first pass, so
// that the second pass allocates nothing per term. A scratch pair swaps roles
// when a result lands in the other node of the pair.
struct ContentAccumulator {
  DAG g;                // the gcd so far (0 at the start)
  DAG l;                // the lcm of the denominators so far (1 at the start)
  DAG gcdNodes[2];      // g lives in gcdNodes[0] when it is a node
  DAG lcmNodes[3];      // l lives in lcmNodes[0] when it is a node
  bool rationals;
  bool done;
};

// Copies x into node (an integer the caller may destroy): an immediate is
// passed as itself, a node is copied so that IntegerGcd may overwrite it.
static DAG IntoScratch(DAG node, DAG x) { return IsImmediate(x) ? x : CopyIntegerIntoDag(node, x); }

// g = gcd(g, x): both operands are scratch nodes or immediates.
static void GcdStep(ContentAccumulator *acc, DAG x) {
  DAG other = IntoScratch(acc->gcdNodes[1], x);
  DAG g = IntegerGcd(acc->g, other);
  if (g == acc->gcdNodes[1]) {
    acc->gcdNodes[1] = acc->gcdNodes[0];
    acc->gcdNodes[0] = g;
  }
  acc->g = g;
}

// l = lcm(l, d): l·d when gcd(l, d) is 1, else (l / gcd(l, d))·d.
static void LcmStep(ContentAccumulator *acc, DAG d) {
  DAG *nodes = acc->lcmNodes;
  // The gcd is taken on copies in nodes[1] and nodes[2]; l itself stays in nodes[0].
  DAG a = IsImmediate(acc->l) ? acc->l : CopyIntegerIntoDag(nodes[1], acc->l);
  DAG b = IntoScratch(nodes[2], d);
  DAG h = IntegerGcd(a, b);
  DAG factor = acc->l;
  if (!(IsImmediate(h) && ImmediateValue(h) == 1)) {
    // l / h goes into whichever of nodes[1], nodes[2] does not hold h.
    DAG holder = h == nodes[1] ? nodes[2] : nodes[1];
    factor = IntegerQuoRemUnchecked(acc->l, h, holder, nullptr);
  }
  // The product goes into the node that holds neither factor.
  DAG holder = factor == nodes[1] ? nodes[2] : factor == nodes[2] ? nodes[1] : nodes[1];
  DAG product = MultiplyIntegers(factor, d, holder);
  if (product == nodes[1] || product == nodes[2]) {
    DAG *slot = product == nodes[1] ? &nodes[1] : &nodes[2];
    *slot = nodes[0];
    nodes[0] = product;
  }
  acc->l = product;
}

static void AccumulateContribution(DAG number, void *data) {
  ContentAccumulator *acc = static_cast<ContentAccumulator *>(data);
  if (acc->done) return;
  if (IsType(number, RATIONAL)) {
    GcdStep(acc, DagOp(number, 1));
    LcmStep(acc, DagOp(number, 2));
  } else if (IsInteger(number)) {
    GcdStep(acc, number);
    if (!acc->rationals && IsImmediate(acc->g) && ImmediateValue(acc->g) == 1) acc->done = true;
  }
}

// Frees a scratch node of the given size, or shortens it to the result it holds.
static void ReleaseScratch(DAG node, Word words, DAG result, _ThreadLocalData *state) {
  if (node == result) {
    Word used = IntegerNodeLimbs(node);
    SetIntegerLimbCount(node, used);
    ShrinkDag(node, words, used + 3);
    return;
  }
  dispose(node, words, state);
}

static DAG NewScratch(Word words) { return newGMPInteger(words - 3, INTPOS); }

DAG IcontentOfSum(DAG s) {
  if (DagLength(s) == 3) {
    DAG term = DagOp(s, 1);
    return AbsNumber(IsNumberNode(term) ? term : DagOp(s, 2));
  }
  ContentScan scan;
  if (!VisitContributions(s, SizeContribution, &scan)) return ImmediateInt(1);
  _ThreadLocalData *state = CurrentThreadState();
  ContentAccumulator acc{};
  acc.g = ImmediateInt(0);
  acc.l = ImmediateInt(1);
  acc.rationals = scan.sawRational;
  for (DAG &node : acc.gcdNodes) node = NewScratch(scan.largestNumerator);
  Word lcmWords = scan.denominatorLimbs + 4;
  if (scan.sawRational)
    for (DAG &node : acc.lcmNodes) node = NewScratch(lcmWords);
  VisitContributions(s, AccumulateContribution, &acc);
  for (DAG node : acc.gcdNodes) ReleaseScratch(node, scan.largestNumerator, acc.g, state);
  if (!scan.sawRational) return acc.g;
  for (DAG node : acc.lcmNodes) ReleaseScratch(node, lcmWords, acc.l, state);
  if (IsImmediate(acc.l) && ImmediateValue(acc.l) == 1) return acc.g;
  return new3(DagTypeBits(RATIONAL), acc.g, acc.l);
}

DAG icontent(DAG x) {
  for (;;) {
    if (IsImmediate(x)) return AbsoluteInteger(x);
    DagTypeId type = HeaderType(x[0]);
    switch (type) {
      case INTNEG:
      case INTPOS:
      case RATIONAL:
        return AbsNumber(x);
      case COMPLEX: {
        if (IsFloatNode(DagOp(x, 1))) return ImmediateInt(1);
        if (DagLength(x) == 2) return AbsNumber(DagOp(x, 1));
        DAG sum = new5(DagTypeBits(SUM), DagOp(x, 1), ImmediateInt(1), DagOp(x, 2), ImmediateInt(1));
        return IcontentOfSum(sum);
      }
      case DCOLON:
        x = DagOp(x, 1);
        continue;
      case PROD:
        if (!IsType(DagOp(x, 1), COMPLEX)) return ImmediateInt(1);
        x = DagOp(x, 1);
        continue;
      case SUM:
        return IcontentOfSum(x);
      case POLY:
        return PolyIntegerContent(x);
      case MEMBER:
      case SERIES:
      case ZPPOLY:
      case SDPOLY:
        KernelException(kMsgInvalidIcontentArgument);
      default:
        if (type == 0 || (type >= EQUATION && type <= SET) || type >= RTABLE)
          KernelException(kMsgInvalidIcontentArgument);
        return ImmediateInt(1);
    }
  }
}
