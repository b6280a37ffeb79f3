// A general pre-order walk over an expression for code outside the kernel:
// the visitor sees the address of every word that holds an expression and
// steers the walk by its answer (go on, stop, or skip the operands).
#include "plot/render.h"
#include "rtable/rtable_record.h"

namespace {

constexpr int32_t kWalkContinue = 0, kWalkStop = 1, kWalkSkip = 2;

// Types whose operands are never handed to the visitor.
bool IsWalkLeaf(DagTypeId t) {
  switch (t) {
    case INTNEG: case INTPOS: case HFLOAT: case STRING: case NAME: case POLY: case ZPPOLY: case SDPOLY:
    case LOCAL: case PARAM: case LEXICAL: case STOP: case BINARY: case GARBAGE: case FOREIGN: case CONTROL:
    case DEBUG:
      return true;
    default:
      return false;
  }
}

struct RtableWalkContext {
  DagVisitor visitor;
  void *data1, *data2;
};

// The rtable walker hands over expressions by value: the visitor sees the
// address of a copy, so a replacement inside an rtable does not stick.
int WalkRtableExpression(DAG x, RtableWalkVisit, void *context, DAG origin) {
  // A layer of an alias ring is another rtable's view of the same data.
  if (origin != nullptr) return 0;
  auto *c = static_cast<RtableWalkContext *>(context);
  DAG copy = x;
  return WalkOperand(&copy, c->visitor, c->data1, c->data2) == kWalkStop;
}

int32_t Normalise(int32_t answer) { return answer == kWalkStop || answer == kWalkSkip ? answer : kWalkContinue; }

}  // namespace

int32_t WalkOperand(DAG *where, DagVisitor visitor, void *data1, void *data2) {
  if (where == nullptr || *where == nullptr || visitor == nullptr) return kWalkContinue;
  int32_t a = Normalise(visitor(where, data1, data2));
  DAG x = *where;  // the visitor may have replaced it
  if (a != kWalkContinue || x == nullptr || IsImmediate(x)) return a;
  DagTypeId t = HeaderType(x[0]);
  if (IsWalkLeaf(t)) return a;
  if (t == RTABLE) {
    RtableWalkContext context{visitor, data1, data2};
    return WalkRtableData(x, nullptr, WalkRtableExpression, &context, nullptr) ? kWalkStop : kWalkContinue;
  }
  Word length = DagLength(x);
  if (t == SERIES) {
    // The words between the coefficients are raw exponents.
    if (length > 1) {
      a = WalkOperand(reinterpret_cast<DAG *>(&x[1]), visitor, data1, data2);
      if (a == kWalkStop) return a;
    }
    for (Word i = 2; i < length; i += 2) {
      a = WalkOperand(reinterpret_cast<DAG *>(&x[i]), visitor, data1, data2);
      if (a == kWalkStop) return a;
    }
    return a;
  }
  // Only the words that hold expressions: digits, text and the contents of
  // hash tables are not addresses of nodes.
  for (Word i = NextExpressionWord(x, 0); i < length; i = NextExpressionWord(x, i)) {
    a = WalkOperand(reinterpret_cast<DAG *>(&x[i]), visitor, data1, data2);
    if (a == kWalkStop) return a;
  }
  return a;
}

int32_t WalkDAG(DAG *where, DagVisitor visitor, void *data1, void *data2) {
  if (where == nullptr || *where == nullptr || visitor == nullptr) return 1;
  return WalkOperand(where, visitor, data1, data2) == kWalkContinue ? 1 : 0;
}
