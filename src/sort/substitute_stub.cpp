// Substitution in its least form: one node replaced by another through every
// operand, copying only the nodes on the way to a change; the imaginary unit is
// also replaced inside complex numbers, where it is no operand of its own.
#include "sort/sort.h"

// Nodes whose words are no expressions: nothing inside them is replaced.
static bool IsOpaque(DAG x) {
  switch (HeaderType(x[0])) {
    case INTNEG: case INTPOS: case HFLOAT: case STRING: case NAME: case BINARY: case HASH:
    case HASHTAB: case FOREIGN: case POLY: case ZPPOLY: case SDPOLY: case SERIES: case RTABLE:
      return true;
    default:
      return false;
  }
}

static bool IsImaginaryUnitNode(DAG x) {
  return IsType(x, COMPLEX) && DagLength(x) == 2 && DagOp(x, 1) == ImmediateInt(1);
}

static DAG Replace(DAG x, DAG from, DAG to, bool imaginary) {
  if (x == from) return to;
  if (!IsNode(x) || IsOpaque(x)) return x;
  if (imaginary && IsType(x, COMPLEX)) {
    // re + im*I with I replaced by `to`.
    DAG re = DagLength(x) == 2 ? ImmediateInt(0) : DagOp(x, 1);
    DAG im = DagOp(x, DagLength(x) - 1);
    DAG product = new5(DagTypeBits(PROD), im, ImmediateInt(1), to, ImmediateInt(1));
    return new5(DagTypeBits(SUM), re, ImmediateInt(1), product, ImmediateInt(1));
  }
  DAG copy = nullptr;
  for (Word i = 1; i < DagLength(x); i++) {
    DAG operand = DagOp(x, i);
    DAG replaced = Replace(operand, from, to, imaginary);
    if (replaced == operand) continue;
    if (copy == nullptr) copy = ShallowCopyDag(x);
    DagOp(copy, i) = replaced;
  }
  return copy != nullptr ? copy : x;
}

DAG Substitute(DAG equation, DAG expression) {
  DAG from = DagOp(equation, 1), to = DagOp(equation, 2);
  return Replace(expression, from, to, IsImaginaryUnitNode(from));
}
