// The RPolyInterface builtin: dense polynomial arithmetic over the integers,
// the rationals, GF(p) and extension towers for library code. A function id
// selects the operation; its operands are checked, its kernel run and the
// result simplified. Also the monomial builder recmon.
#include "eval/errors.h"
#include "eval/eval.h"
#include "poly/rpoly_interface.h"
#include "simplify/simplify.h"

namespace {

const char kMsgIdRequired[] = "(RPolyInterface) function id required";
const char kMsgIdNotPositive[] = "(RPolyInterface) first argument must be a positive integer";
const char kMsgUnrecognized[] = "(RPolyInterface) unrecognized operation";
const char kMsgUnexpected[] = "(RPolyInterface) unexpected arguments";

// Argument counts with the id, by function id.
struct OperationShape {
  Word minimum, maximum;
  const char *tooFew;
};

constexpr OperationShape kShapes[] = {
    {5, 5, "(RPolyInterface) 5 arguments expected"},          // 1 recadd
    {5, 5, "(RPolyInterface) 5 arguments expected"},          // 2 recsub
    {4, 4, "(RPolyInterface) 4 arguments expected"},          // 3 recneg
    {5, 5, "(RPolyInterface) 5 arguments expected"},          // 4 GFqMUL
    {5, 6, "(RPolyInterface) 5 or 6 arguments expected"},     // 5 GFqREM
    {5, 5, "(RPolyInterface) 5 arguments expected"},          // 6 GFqGCD
    {7, 7, "(RPolyInterface) 7 arguments expected"},          // 7 recsca
    {6, 6, "(RPolyInterface) 6 arguments expected"},          // 8 recmul
    {8, 8, "(RPolyInterface) 8 arguments expected"},          // 9 receval
    {6, 7, "(RPolyInterface) 6 or 7 arguments expected"},     // 10 recrem
    {6, 6, "(RPolyInterface) 6 arguments expected"},          // 11 scamul
    {5, 5, "(RPolyInterface) 5 arguments expected"},          // 12 recinv
    {2, 2, "(RPolyInterface) 2 arguments expected"},          // 13 recmon
    {6, 6, "(RPolyInterface) 6 arguments expected"},          // 14 recgcd
};
constexpr int64_t kOperationCount = sizeof kShapes / sizeof kShapes[0];

// The monomial with exponents L = [e1, ..., ej], e1 that of the outermost
// indeterminate: each level a list of e zeros followed by the level below.
DAG RecPolyMonomial(DAG L) {
  DAG r = ImmediateInt(1);
  for (int64_t t = RecPolyLength(L); t >= 1; t--) {
    Word e = (Word)ImmediateValue(RecPolyElements(L)[t - 1]);
    DAG seq = newl2(e + 2, DagTypeBits(EXPSEQ));
    for (Word i = 1; i <= e; i++) DagOp(seq, i) = ImmediateInt(0);
    DagOp(seq, e + 1) = r;
    r = new2(DagTypeBits(LIST), seq);
  }
  return r;
}

struct Operands {
  DAG args;
  Word count;  // arguments after the id
  DAG operator[](Word i) const { return DagOp(args, i + 1); }  // i from 1
};

const DAG *TowerOf(DAG T) { return RecPolyElements(T); }
int64_t LevelsOf(DAG T) { return RecPolyLength(T); }

DAG RunOperation(int64_t id, const Operands &x, DAG *quotientTarget, DAG *quotient) {
  int64_t n = 0, k = 0, i = 0;
  switch (id) {
    case 1:
      CheckRecAddOperands(kRecAdd, x[1], x[2], x[3], x[4], &n);
      return recadd(x[1], x[2], n, x[4]);
    case 2:
      CheckRecAddOperands(kRecSub, x[1], x[2], x[3], x[4], &n);
      return RecPolySubtract(x[1], x[2], n, x[4]);
    case 3:
      CheckRecNegOperands(x[1], x[2], x[3], &n);
      return recneg(x[1], n, x[3]);
    case 4:
      CheckGFqOperands(kGFqMul, x[1], x[2], x[3], x[4]);
      if (IsZeroValue(x[1]) || IsZeroValue(x[2])) return ImmediateInt(0);
      return MultiplyOverExtension(x[1], x[2], x[3], x[4]);
    case 5:
      CheckGFqOperands(kGFqRem, x[1], x[2], x[3], x[4]);
      if (x.count < 5) return RemainderOverExtension(x[1], x[2], x[3], x[4]);
      {
        DAG divisor = ExtensionDivisor(x[2], x[3], x[4]);
        *quotientTarget = x[5];
        return DivideOverExtension(x[1], divisor, x[3], x[4], quotient);
      }
    case 6:
      CheckGFqOperands(kGFqGcd, x[1], x[2], x[3], x[4]);
      return GcdOverExtension(x[1], x[2], x[3], x[4]);
    case 7:
      CheckRecScaOperands(x[1], x[2], x[3], x[4], x[5], x[6], &n, &k);
      return recsca(x[1], x[2], n, k, TowerOf(x[5]), LevelsOf(x[5]), x[6]);
    case 8:
      CheckRecMulOperands(kRecMul, x[1], x[2], x[3], x[4], x[5], &n);
      return recmul(x[1], x[2], n, TowerOf(x[4]), LevelsOf(x[4]), x[5]);
    case 9:
      CheckRecEvalOperands(x[1], x[2], x[3], x[4], x[5], x[6], x[7], &i, &n, &k);
      return receval(x[1], i, n, x[4], k, x[6], x[7]);
    case 10:
      CheckRecMulOperands(kRecRem, x[1], x[2], x[3], x[4], x[5], &n);
      if (x.count == 6) *quotientTarget = x[6];
      return recrem(x[1], x[2], n, TowerOf(x[4]), LevelsOf(x[4]), x[5], x.count == 6 ? quotient : nullptr);
    case 11:
      CheckScaMulOperands(x[1], x[2], x[3], x[4], x[5], &n);
      return scamul(x[1], x[2], n, TowerOf(x[4]), LevelsOf(x[4]), x[5]);
    case 12:
      CheckRecInvOperands(x[1], x[2], x[3], x[4], &n);
      return recinv(x[1], n, TowerOf(x[3]), LevelsOf(x[3]), x[4]);
    case 13:
      CheckRecMonOperand(x[1]);
      return RecPolyMonomial(x[1]);
    default:  // 14
      CheckRecMulOperands(kRecGcd, x[1], x[2], x[3], x[4], x[5], &n);
      return recgcd(x[1], x[2], n, TowerOf(x[4]), LevelsOf(x[4]), x[5]);
  }
}

}  // namespace

DAG RPolyInterface(Word length, DAG args, _ThreadLocalData *state) {
  ForgetWordScratchBuffer(state);
  RecPolyIndeterminate(state);
  Word count = length - 1;  // the id included
  if (count == 0) KernelException(kMsgIdRequired);
  DAG idWord = DagOp(args, 1);
  if (!IsImmediate(idWord)) KernelException(kMsgUnrecognized);
  int64_t id = ImmediateValue(idWord);
  if (id < 0) KernelException(kMsgIdNotPositive);
  if (id == 0 || id > kOperationCount) KernelException(kMsgUnrecognized);
  const OperationShape &shape = kShapes[id - 1];
  if (count < shape.minimum) KernelException(shape.tooFew);
  if (count > shape.maximum) KernelException(kMsgUnexpected);
  DAG target = nullptr, quotient = nullptr;
  DAG result = RunOperation(id, Operands{args, count - 1}, &target, &quotient);
  if (target != nullptr) AssignFromKernel(target, Simplify(quotient, 1, state), state);
  ReleaseWordScratchBuffer(state);
  return Simplify(result, 1, state);
}
