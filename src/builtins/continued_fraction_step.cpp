// The inner loop of continued-fraction (Morrison-Brillhart) factoring: the
// expansion for N is advanced a given number of steps, and each relation
// A^2 = +-Q (mod N) whose Q is smooth over the factor base, up to a bounded
// cofactor, is kept. The library drives it, feeding back the state it
// answers. The scratch integers are made once per call and reused by every
// step.
#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"

namespace {

enum Scratch { kA1, kA2, kQa, kQb, kP, kG2, kN, kM, kB, kT, kQuo, kRem, kTmp, kS, kF, kZero, kScratchCount };

// GMP integers living for one call, released on every way out.
struct ScratchIntegers {
  __mpz_struct z[kScratchCount];
  ScratchIntegers() {
    for (auto &x : z) GmpFunctionTable.init(&x);
  }
  ~ScratchIntegers() {
    for (auto &x : z) GmpFunctionTable.clear(&x);
  }
  ScratchIntegers(const ScratchIntegers &) = delete;
  ScratchIntegers &operator=(const ScratchIntegers &) = delete;
  mpz_ptr operator[](int i) { return &z[i]; }
};

// Copies an integer argument into a scratch integer; the argument itself is
// never written.
void Load(ScratchIntegers &s, int into, DAG x) {
  const GmpFunctions &g = GmpFunctionTable;
  if (IsImmediate(x)) {
    int64_t v = ImmediateValue(x);
    if (v >= 0)
      g.add_ui(s[into], s[kZero], (unsigned long)v);
    else
      g.sub_ui(s[into], s[kZero], (unsigned long)-v);
    return;
  }
  g.add(s[into], NodeMpz(x), s[kZero]);
}

DAG Store(mpz_srcptr z) { return newGMPIntFromExtern(z); }

// The factor-base part S of q (every factor-base prime power up to the
// eighth that divides q) into kS, and whether the cofactor q / S is within
// the bound.
bool Cull(ScratchIntegers &s, mpz_srcptr q) {
  const GmpFunctions &g = GmpFunctionTable;
  g.gcd(s[kS], s[kM], q);
  for (int i = 0; i < 3; i++) {
    g.mul(s[kTmp], s[kS], s[kS]);
    g.gcd(s[kS], s[kTmp], q);
  }
  if (g.cmp(s[kS], s[kZero]) == 0) return false;
  g.tdiv_qr(s[kF], s[kTmp], q, s[kS]);
  return g.cmpabs(s[kF], s[kB]) <= 0;
}

DAG Relation(mpz_srcptr a, mpz_srcptr q, mpz_srcptr factorBase) {
  DAG items = NewExpseq(3);
  DagOp(items, 1) = Store(a);
  DagOp(items, 2) = Store(q);
  DagOp(items, 3) = Store(factorBase);
  return new2(DagTypeBits(LIST), items);
}

// One half-step: divides 2|g| - P by q, advances a (mod N) by the quotient
// times other, updates the other Q value and P; false when q is 0.
bool HalfStep(ScratchIntegers &s, int a, int other, int q, int otherQ) {
  const GmpFunctions &g = GmpFunctionTable;
  if (g.cmp(s[q], s[kZero]) == 0) return false;
  g.sub(s[kT], s[kG2], s[kP]);
  g.tdiv_qr(s[kQuo], s[kRem], s[kT], s[q]);
  g.mul(s[kTmp], s[kQuo], s[other]);
  g.add(s[kT], s[a], s[kTmp]);
  // A zero modulus would stop the process inside GMP: it is an error.
  if (g.cmp(s[kN], s[kZero]) == 0) KernelException(kMsgDivisionByZero);
  g.tdiv_qr(s[kTmp], s[a], s[kT], s[kN]);
  g.sub(s[kT], s[kRem], s[kP]);
  g.mul(s[kTmp], s[kQuo], s[kT]);
  g.add(s[otherQ], s[otherQ], s[kTmp]);
  g.add(s[kP], s[kRem], s[kZero]);
  return true;
}

}  // namespace

DAG MorrBrilCull(DAG args) {
  _ThreadLocalData *state = CurrentThreadState();
  const GmpFunctions &g = GmpFunctionTable;
  ScratchIntegers s;
  Load(s, kA1, Arg(args, 1));
  Load(s, kA2, Arg(args, 2));
  Load(s, kQa, Arg(args, 3));
  Load(s, kQb, Arg(args, 4));
  Load(s, kP, Arg(args, 5));
  Load(s, kT, Arg(args, 6));
  if (g.cmp(s[kT], s[kZero]) < 0) g.neg(s[kT], s[kT]);
  g.add(s[kG2], s[kT], s[kT]);
  Load(s, kN, Arg(args, 7));
  Load(s, kM, Arg(args, 9));
  Load(s, kB, Arg(args, 10));
  int fits = 0;
  int64_t steps = IntegerWordValue(Arg(args, 8), &fits);
  if (!fits) steps = IntegerSign(Arg(args, 8)) > 0 ? INT64_MAX : 0;

  DAG relations = NewExpseq(0);
  for (int64_t pass = 0; pass < steps - pass; pass++) {  // 2 * pass < steps, without overflow
    if (!HalfStep(s, kA1, kA2, kQa, kQb)) return EmptyExpseq;
    if (Cull(s, s[kQb])) {
      g.neg(s[kT], s[kQb]);
      relations = Append2(relations, Relation(s[kA1], s[kT], s[kS]));
    }
    if (!HalfStep(s, kA2, kA1, kQb, kQa)) return EmptyExpseq;
    if (Cull(s, s[kQa])) relations = Append2(relations, Relation(s[kA2], s[kQa], s[kS]));
  }
  DAG answer = NewExpseq(6);
  DagOp(answer, 1) = Store(s[kA1]);
  DagOp(answer, 2) = Store(s[kA2]);
  DagOp(answer, 3) = Store(s[kQa]);
  DagOp(answer, 4) = Store(s[kQb]);
  DagOp(answer, 5) = Store(s[kP]);
  DagOp(answer, 6) = new2(DagTypeBits(SET), relations);
  return Simplify(new2(DagTypeBits(LIST), answer), 1, state);
}
