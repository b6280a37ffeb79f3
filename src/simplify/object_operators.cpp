// The operator methods of objects in sums and products: a sum or product that
// holds an object calls the object's `+`, `-` or `*` member (sums) or its `*`,
// `/` or `^` member (products), and a sequence answer becomes a sum or product
// again.
#include "eval/eval.h"
#include "modules/modules.h"
#include "simplify/simplify.h"

static DAG Method(DAG x, const char *name) {
  if (!IsObjectModule(x)) return nullptr;
  return LookupModuleMember(x, naminstall(name));
}

static DAG Sequence1(DAG a) { return new2(DagTypeBits(EXPSEQ), a); }
static DAG Sequence2(DAG a, DAG b) { return new3(DagTypeBits(EXPSEQ), a, b); }

// A sequence answer as the SUM (or PROD) of its elements; a one-pair element
// of that type contributes its pair.
static DAG SequenceAsNode(DAG answer, DagTypeId type, _ThreadLocalData *state) {
  if (!IsType(answer, EXPSEQ)) return answer;
  Word n = DagLength(answer);
  DAG node = newl2(2 * (n - 1) + 1, DagTypeBits(type));
  for (Word i = 1; i < n; i++) {
    DAG e = DagOp(answer, i);
    if (IsType(e, type) && DagLength(e) == 3) {
      DagOp(node, 2 * i - 1) = DagOp(e, 1);
      DagOp(node, 2 * i) = DagOp(e, 2);
    } else {
      DagOp(node, 2 * i - 1) = e;
      DagOp(node, 2 * i) = ImmediateInt(1);
    }
  }
  return Simplify(node, 1, state);
}

bool ProductHasObjectFactor(DAG product) {
  Word length = DagLength(product);
  if (length <= 2) return false;
  for (Word i = length - 2; i >= 1; i -= 2) {
    if (IsObjectModule(DagOp(product, i))) return true;
    if (i < 3) break;
  }
  return false;
}

static DAG SumPairAnswer(DAG s, _ThreadLocalData *state) {
  DAG t = DagOp(s, 1), c = DagOp(s, 2);
  if (IsType(t, PROD)) {
    DAG p = CopyDagWithGap(t, 0, 2);
    DagOp(p, 1) = c;
    DagOp(p, 2) = ImmediateInt(1);
    return DispatchProductToObjects(p, state);
  }
  if (c == ImmediateInt(-1))
    if (DAG minus = Method(t, "-")) return CallProcedureSeq(minus, Sequence1(t));
  if (c != ImmediateInt(1) && !IsImmediate(t))
    if (DAG times = Method(t, "*")) return SequenceAsNode(CallProcedureSeq(times, Sequence2(t, c)), PROD, state);
  return s;
}

DAG DispatchSumToObjects(DAG s, _ThreadLocalData *state) {
  Word n = DagLength(s);
  if (n == 3) {
    DAG answer = SumPairAnswer(s, state);
    return answer == s ? s : SequenceAsNode(answer, SUM, state);
  }
  DAG sequence = newl2((n - 1) / 2 + 1, DagTypeBits(EXPSEQ));
  DAG plus = nullptr;
  for (Word i = 1, k = 1; i < n; i += 2, k++) {
    DAG t = DagOp(s, i), c = DagOp(s, i + 1);
    DAG e = c == ImmediateInt(1) ? t : DispatchSumToObjects(new3(DagTypeBits(SUM), t, c), state);
    DagOp(sequence, k) = e;
    if (plus == nullptr) plus = Method(e, "+");
  }
  DAG answer = plus != nullptr ? CallProcedureSeq(plus, sequence) : sequence;
  return SequenceAsNode(answer, SUM, state);
}

DAG DispatchProductToObjects(DAG p, _ThreadLocalData *state) {
  Word n = DagLength(p);
  DAG answer;
  if (n == 3) {
    DAG f = DagOp(p, 1), e = DagOp(p, 2);
    if (e == ImmediateInt(-1))
      if (DAG divide = Method(f, "/")) return SequenceAsNode(CallProcedureSeq(divide, Sequence1(f)), PROD, state);
    if (e == ImmediateInt(1)) return p;
    DAG power = Method(f, "^");
    if (power == nullptr) return p;
    answer = CallProcedureSeq(power, Sequence2(f, e));
  } else {
    DAG times = nullptr;
    for (Word i = 1; i < n && times == nullptr; i += 2) times = Method(DagOp(p, i), "*");
    if (times == nullptr) return p;
    DAG sequence = newl2((n - 1) / 2 + 1, DagTypeBits(EXPSEQ));
    for (Word i = 1, k = 1; i < n; i += 2, k++) {
      DAG f = DagOp(p, i), e = DagOp(p, i + 1);
      DagOp(sequence, k) = e == ImmediateInt(1) ? f : DispatchProductToObjects(new3(DagTypeBits(PROD), f, e), state);
    }
    answer = CallProcedureSeq(times, sequence);
  }
  return SequenceAsNode(answer, PROD, state);
}
