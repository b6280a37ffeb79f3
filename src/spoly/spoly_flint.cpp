// libspoly.so, the sparse-polynomial library: the library the POLY products,
// exact quotients and powers hand their large cases to, answering by the name
// "spoly.dll" with the entries kovra_mul, kovra_div and kovra_pow, served by
// FLINT's multivariate integer polynomials (fmpz_mpoly). The kernel loads it
// beside itself on first use, so a session that never needs it never pays for
// loading FLINT; it links nothing of the kernel and, as any outside code,
// builds its answers through the kernel vector each entry receives (the
// direct instance: the entries run on the calling kernel thread).
//
// A request is an EXPSEQ {modulus, bits, LIST(V), X, Y}: X and Y are POLYs in
// their own variable sequences (for a power Y is the immediate exponent) and V
// is the sequence of the result. Each operand is read in one pass: its terms
// already come in FLINT's graded order over V (the POLY's word order is the
// total degree, then the first variable most significant, and an operand's
// variables stand in V in the same order), so no sort is needed. The answer
// is read out in one pass too, its terms in the POLY's decreasing word order,
// so the simplifier finds them sorted.
//
// FLINT's large coefficients are GMP integers, and GMP's memory functions put
// a kernel thread's blocks into the kernel heap. The FLINT work therefore runs
// with the process allocator pushed (the vector's GMP allocator entries with
// no functions), touches no kernel arithmetic, and ends by
// copying the answer into plain memory and clearing every FLINT object before
// the allocator is popped; only then are the DAGs built. Blocks FLINT keeps
// between calls (its cache of GMP integers) always meet the allocator that
// made them.
#include <flint/fmpz.h>
#include <flint/fmpz_mpoly.h>

#include <cstring>
#include <vector>

#include "kovrac.h"
#include "store/dag.h"

#define SPOLY_API extern "C" __attribute__((visibility("default")))

namespace {

constexpr Word kRequestLength = 6;  // header and five elements
constexpr int kMaxVariables = 31;   // a POLY holds at most 31 variables

int CountVariables(DAG sequence) { return IsType(sequence, EXPSEQ) ? int(DagLength(sequence)) - 1 : 1; }
DAG VariableAt(DAG sequence, int i) { return IsType(sequence, EXPSEQ) ? DagOp(sequence, Word(i)) : sequence; }
inline int FieldWidth(int n) { return n == 1 ? 64 : 64 / (n + 1); }

inline mpz_ptr NodeMpz(DAG x) { return reinterpret_cast<mpz_ptr>(x + 1); }
bool IsIntegerCoefficient(DAG c) { return IsImmediate(c) || IsType(c, INTPOS) || IsType(c, INTNEG); }

// One operand: its variables' positions in V (0-based) and whether its terms
// can be appended as they stand (strictly decreasing words, non-zero
// coefficients, variables in V's order).
struct Operand {
  DAG poly = nullptr;
  int n = 0;
  int position[kMaxVariables] = {};
  bool ordered = true;
};

bool ReadOperandLayout(DAG poly, DAG target, int targetCount, Operand *op) {
  if (!IsType(poly, POLY) || DagLength(poly) < 2) return false;
  DAG own = DagOp(poly, 1);
  op->poly = poly;
  op->n = CountVariables(own);
  if (op->n < 1 || op->n > kMaxVariables) return false;
  int from = 0;
  for (int i = 1; i <= op->n; i++) {
    DAG v = VariableAt(own, i);
    int found = -1;
    // The sequences share the set order: one forward scan finds them all.
    for (int j = from; j < targetCount && found < 0; j++)
      if (VariableAt(target, j + 1) == v) found = j;
    if (found < 0) {
      op->ordered = false;
      for (int j = 0; j < targetCount && found < 0; j++)
        if (VariableAt(target, j + 1) == v) found = j;
      if (found < 0) return false;
    } else {
      from = found + 1;
    }
    op->position[i - 1] = found;
  }
  return true;
}

// Terms of the operand appended to A (a fresh polynomial of ctx).
bool ConvertIn(fmpz_mpoly_t A, const Operand &op, int targetCount, const fmpz_mpoly_ctx_t ctx) {
  DAG poly = op.poly;
  Word length = DagLength(poly);
  int n = op.n, w = FieldWidth(n);
  Word mask = n == 1 ? ~Word(0) : (Word(1) << w) - 1;
  ulong exps[kMaxVariables] = {};
  bool ordered = op.ordered;
  Word previous = ~Word(0);
  fmpz_t big;
  fmpz_init(big);
  bool sound = true;
  fmpz_mpoly_fit_length(A, slong((length - 2) / 2), ctx);
  for (Word i = 2; i + 1 < length; i += 2) {
    Word word = poly[i];
    DAG c = DagOp(poly, i + 1);
    if (!IsIntegerCoefficient(c)) {
      sound = false;
      break;
    }
    if (i > 2 && word >= previous) ordered = false;
    previous = word;
    for (int k = 0; k < targetCount; k++) exps[k] = 0;
    if (n == 1) {
      exps[op.position[0]] = word;
    } else {
      for (int v = 1; v <= n; v++) exps[op.position[v - 1]] = (word >> (w * (n - v))) & mask;
    }
    if (IsImmediate(c)) {
      int64_t value = ImmediateValue(c);
      if (value == 0) ordered = false;
      fmpz_mpoly_push_term_si_ui(A, slong(value), exps, ctx);
    } else {
      fmpz_set_mpz(big, NodeMpz(c));
      fmpz_mpoly_push_term_fmpz_ui(A, big, exps, ctx);
    }
  }
  fmpz_clear(big);
  if (sound && !ordered) {
    fmpz_mpoly_sort_terms(A, ctx);
    fmpz_mpoly_combine_like_terms(A, ctx);
  }
  return sound;
}

// The answer in plain memory: per term its exponents (packed as a POLY word
// over V when they fit) and its coefficient, a machine value or limbs.
struct Answer {
  int n = 0;
  bool packed = true;
  std::vector<Word> words;          // packed: one per term; otherwise n per term
  std::vector<int64_t> values;      // per term: the value, or the limb offset
  std::vector<int32_t> sizes;       // per term: 0 for a machine value, else GMP's signed size
  std::vector<mp_limb_t> limbs;
};

void CopyCoefficient(Answer *out, const fmpz_t c) {
  if (!COEFF_IS_MPZ(*c)) {
    out->values.push_back(int64_t(*c));
    out->sizes.push_back(0);
    return;
  }
  mpz_srcptr z = COEFF_TO_PTR(*c);
  int32_t size = z->_mp_size;
  size_t count = size_t(size < 0 ? -size : size);
  out->values.push_back(int64_t(out->limbs.size()));
  out->sizes.push_back(size);
  out->limbs.insert(out->limbs.end(), z->_mp_d, z->_mp_d + count);
}

// R (its terms in decreasing graded order) copied out; zero residues left out
// when a modulus is given.
void ConvertOut(Answer *out, const fmpz_mpoly_t R, const fmpz_t modulus, const fmpz_mpoly_ctx_t ctx) {
  int n = out->n;
  slong terms = fmpz_mpoly_length(R, ctx);
  ulong exps[kMaxVariables] = {};
  int w = FieldWidth(n);
  if (terms > 0) {
    fmpz_mpoly_get_term_exp_ui(exps, R, 0, ctx);
    ulong total = 0;
    bool overflow = false;
    for (int k = 0; k < n; k++) {
      if (exps[k] > (ulong(1) << 62) - 1 || total + exps[k] > (ulong(1) << 62) - 1) overflow = true;
      total += exps[k];
    }
    // Graded order: the first term's total degree bounds every exponent.
    out->packed = !overflow && (n == 1 ? true : total < (ulong(1) << w));
  }
  out->words.reserve(size_t(terms) * (out->packed ? 1 : size_t(n)));
  out->values.reserve(size_t(terms));
  out->sizes.reserve(size_t(terms));
  fmpz_t c;
  fmpz_init(c);
  for (slong i = 0; i < terms; i++) {
    const fmpz *coefficient = R->coeffs + i;
    if (!fmpz_is_zero(modulus)) {
      fmpz_mod(c, coefficient, modulus);
      if (fmpz_is_zero(c)) continue;
      coefficient = c;
    }
    fmpz_mpoly_get_term_exp_ui(exps, R, i, ctx);
    if (out->packed) {
      Word word = 0, total = 0;
      if (n == 1) {
        word = exps[0];
      } else {
        for (int v = 1; v <= n; v++) {
          word |= Word(exps[v - 1]) << (w * (n - v));
          total += exps[v - 1];
        }
        word |= total << (w * n);
      }
      out->words.push_back(word);
    } else {
      for (int k = 0; k < n; k++) out->words.push_back(exps[k]);
    }
    CopyCoefficient(out, coefficient);
  }
  fmpz_clear(c);
}

DAG CoefficientDag(KKernelVector kernel, const Answer &a, size_t i) {
  if (a.sizes[i] == 0) return ToKovraInteger(kernel, a.values[i]);
  MpzHeader h;
  h.alloc = a.sizes[i] < 0 ? -a.sizes[i] : a.sizes[i];
  h.size = a.sizes[i];
  h.limbs = const_cast<Word *>(reinterpret_cast<const Word *>(a.limbs.data() + a.values[i]));
  return GMPIntegerToKovra(kernel, &h);
}

// The answer as a POLY over V, or (exponents too large to pack) as a SUM of
// monomials; either way unsimplified, for the caller's Simplify.
DAG BuildAnswer(KKernelVector kernel, const Answer &a, DAG V) {
  size_t terms = a.sizes.size();
  if (a.packed) {
    DAG poly = KovraDagAlloc(kernel, K_INT(2 + 2 * terms), POLY);
    DagOp(poly, 1) = V;
    for (size_t i = 0; i < terms; i++) {
      poly[2 + 2 * i] = a.words[i];
      DagOp(poly, 3 + 2 * i) = CoefficientDag(kernel, a, i);
    }
    return poly;
  }
  DAG sum = KovraDagAlloc(kernel, K_INT(1 + 2 * terms), SUM);
  for (size_t i = 0; i < terms; i++) {
    DagOp(sum, 1 + 2 * i) = ImmediateInt(1);
    DagOp(sum, 2 + 2 * i) = ImmediateInt(1);
  }
  for (size_t i = 0; i < terms; i++) {
    const Word *e = &a.words[i * size_t(a.n)];
    Word factors = 0;
    for (int k = 0; k < a.n; k++) factors += e[k] != 0;
    DAG monomial = ImmediateInt(1);
    if (factors > 0) {
      monomial = KovraDagAlloc(kernel, K_INT(1 + 2 * factors), PROD);
      Word at = 1;
      for (int k = 0; k < a.n; k++) {
        if (e[k] == 0) continue;
        DagOp(monomial, at) = VariableAt(V, k + 1);
        DagOp(monomial, at + 1) = ImmediateInt(int64_t(e[k]));
        at += 2;
      }
    }
    DagOp(sum, 1 + 2 * i) = monomial;
    DagOp(sum, 2 + 2 * i) = CoefficientDag(kernel, a, i);
  }
  return sum;
}

// The process allocator for GMP while FLINT works. An error that unwinds in
// between switches it back through the kernel's error procedure; the normal
// way out leaves it here.
class ProcessAllocatorScope {
 public:
  explicit ProcessAllocatorScope(KKernelVector kernel) : kernel_(kernel) {
    KovraPushGMPAllocators(kernel, nullptr, nullptr, nullptr);
  }
  void Finish() { KovraPopGMPAllocators(kernel_); }
  ProcessAllocatorScope(const ProcessAllocatorScope &) = delete;
  ProcessAllocatorScope &operator=(const ProcessAllocatorScope &) = delete;

 private:
  KKernelVector kernel_;
};

enum class Operation { kMultiply, kDivide, kPower };

// A request's parts, or false when it is not one this layer reads.
struct Request {
  DAG modulus, variables, x, y;
  int count;
};

bool ReadRequest(DAG request, Operation op, Request *r) {
  if (!IsType(request, EXPSEQ) || DagLength(request) != kRequestLength) return false;
  r->modulus = DagOp(request, 1);
  DAG list = DagOp(request, 3);
  r->x = DagOp(request, 4);
  r->y = DagOp(request, 5);
  if (!IsIntegerCoefficient(r->modulus) || !IsType(list, LIST)) return false;
  r->variables = DagOp(list, 1);
  if (!IsNode(r->variables)) return false;
  r->count = CountVariables(r->variables);
  if (r->count < 1 || r->count > kMaxVariables) return false;
  if (!IsType(r->x, POLY)) return false;
  if (op == Operation::kPower) return IsImmediate(r->y) && ImmediateValue(r->y) >= 0;
  return IsType(r->y, POLY);
}

// |x| through FLINT's own entry alone (its inline helpers would make the
// kernel reference GMP, which it loads itself).
void SetFmpzFromMagnitude(fmpz_t f, DAG x) {
  MpzHeader h;
  Word limb;
  if (IsImmediate(x)) {
    int64_t v = ImmediateValue(x);
    limb = Word(v < 0 ? -v : v);
    h = MpzHeader{1, limb != 0 ? 1 : 0, &limb};
  } else {
    h = *reinterpret_cast<const MpzHeader *>(NodeMpz(x));
    if (h.size < 0) h.size = -h.size;
  }
  fmpz_set_mpz(f, reinterpret_cast<mpz_srcptr>(&h));
}

// Reads, computes and copies out under the process allocator; answers false
// for "cannot answer", and sets *inexact for a division that leaves a remainder.
bool Compute(KKernelVector kernel, Operation op, const Request &r, Answer *answer, bool *inexact) {
  Operand x, y;
  if (!ReadOperandLayout(r.x, r.variables, r.count, &x)) return false;
  if (op != Operation::kPower && !ReadOperandLayout(r.y, r.variables, r.count, &y)) return false;
  // Division modulo m would need a field: the caller's general route does it.
  if (op == Operation::kDivide && r.modulus != ImmediateInt(0)) return false;
  answer->n = r.count;
  bool ok = true;
  ProcessAllocatorScope allocator(kernel);
  {
    fmpz_mpoly_ctx_t ctx;
    fmpz_mpoly_ctx_init(ctx, slong(r.count), ORD_DEGLEX);
    fmpz_mpoly_t A, B, R;
    fmpz_mpoly_init(A, ctx);
    fmpz_mpoly_init(B, ctx);
    fmpz_mpoly_init(R, ctx);
    fmpz_t m;
    fmpz_init(m);
    SetFmpzFromMagnitude(m, r.modulus);
    ok = ConvertIn(A, x, r.count, ctx) && (op == Operation::kPower || ConvertIn(B, y, r.count, ctx));
    if (ok) {
      switch (op) {
        case Operation::kMultiply:
          fmpz_mpoly_mul(R, A, B, ctx);
          break;
        case Operation::kDivide:
          if (fmpz_mpoly_is_zero(B, ctx))
            ok = false;
          else if (!fmpz_mpoly_divides(R, A, B, ctx))
            *inexact = true;
          break;
        case Operation::kPower:
          ok = fmpz_mpoly_pow_ui(R, A, ulong(ImmediateValue(r.y)), ctx) != 0;
          break;
      }
    }
    if (ok && !*inexact) ConvertOut(answer, R, m, ctx);
    fmpz_clear(m);
    fmpz_mpoly_clear(R, ctx);
    fmpz_mpoly_clear(B, ctx);
    fmpz_mpoly_clear(A, ctx);
    fmpz_mpoly_ctx_clear(ctx);
  }
  allocator.Finish();
  return ok;
}

DAG Serve(KKernelVector kernel, Operation op, DAG request) {
  if (kernel == nullptr) return nullptr;
  Request r;
  if (!ReadRequest(request, op, &r)) return nullptr;
  Answer answer;
  bool inexact = false;
  if (!Compute(kernel, op, r, &answer, &inexact)) return nullptr;
  if (inexact) return ToKovraNULL(kernel);
  return BuildAnswer(kernel, answer, r.variables);
}

}  // namespace

SPOLY_API DAG kovra_mul(KKernelVector kv, DAG request) { return Serve(kv, Operation::kMultiply, request); }
SPOLY_API DAG kovra_div(KKernelVector kv, DAG request) { return Serve(kv, Operation::kDivide, request); }
SPOLY_API DAG kovra_pow(KKernelVector kv, DAG request) { return Serve(kv, Operation::kPower, request); }
