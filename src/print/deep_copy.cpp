// Deep copy of a DAG: every reachable node copied once, sharing and cycles
// kept through a node -> copy table, into the kernel heap or into blocks that
// a caller's allocator hands out.
#include "eval/errors.h"
#include "print/print.h"
#include "rtable/rtable_record.h"
#include "simplify/simplify.h"

namespace {

// Bucket count of the sharing table; a classic table that outgrows it turns
// into a DynHash by itself, so large copies stay linear.
constexpr Word kCopyTableBuckets = 512;

// The error procedure of a table made by this copy: nothing is left behind
// when a memory-exhaustion error unwinds through the copy.
void DisposeCopyTable(const char *, void *data) { TableDispose(static_cast<DAG>(data)); }

DAG CopyOperand(DAG x, CopyAllocator allocator, DAG table, void *data) {
  return CopyDagNode(x, allocator, table, data);
}

// Copies operands from..to deeply; false when one of them cannot be copied.
bool CopyOperandsDeep(DAG node, DAG copy, Word from, Word to, CopyAllocator allocator, DAG table,
                      void *data) {
  for (Word i = from; i <= to; i++) {
    DAG c = CopyOperand(DagOp(node, i), allocator, table, data);
    if ((Word)c == kNotFound) return false;
    DagOp(copy, i) = c;
  }
  return true;
}

bool FillCopy(DAG node, DAG copy, CopyAllocator allocator, DAG table, void *data) {
  Word n = DagLength(node);
  switch (DagType(node)) {
    case INTNEG:
    case INTPOS:
      copy[1] = node[1];
      // The limb pointer must aim at the copy's own limbs, never back into the source.
      copy[2] = (Word)(copy + 3);
      for (Word i = 3; i < n; i++) copy[i] = node[i];
      return true;
    case HFLOAT:
    case LOCAL:
    case PARAM:
    case LEXICAL:
    case BINARY:
      for (Word i = 1; i < n; i++) copy[i] = node[i];
      return true;
    case STRING:
    case NAME: {
      if (allocator == nullptr) return true;  // the installed node stands for itself
      copy[1] = 0;
      DAG a = CopyOperand(DagOp(node, 2), allocator, table, data);
      if ((Word)a == kNotFound) return false;
      DagOp(copy, 2) = a;
      for (Word i = 3; i < n; i++) copy[i] = node[i];
      return true;
    }
    case SERIES:
      if (!CopyOperandsDeep(node, copy, 1, 1, allocator, table, data)) return false;
      for (Word i = 2; i < n; i += 2) {
        if (!CopyOperandsDeep(node, copy, i, i, allocator, table, data)) return false;
        if (i + 1 < n) copy[i + 1] = node[i + 1];
      }
      return true;
    case POLY:
      if (!CopyOperandsDeep(node, copy, 1, 1, allocator, table, data)) return false;
      for (Word i = 2; i < n; i++) {
        if ((node[0] & HeaderBit(41)) || i % 2 == 0) {
          copy[i] = node[i];
        } else if (!CopyOperandsDeep(node, copy, i, i, allocator, table, data)) {
          return false;
        }
      }
      return true;
    case ZPPOLY: {
      if (!CopyOperandsDeep(node, copy, 1, 2, allocator, table, data)) return false;
      bool raw = ZppolyHasRawCoefficients(node);
      if (raw) {
        for (Word i = 3; i < n; i++) copy[i] = node[i];
        return true;
      }
      return CopyOperandsDeep(node, copy, 3, n - 1, allocator, table, data);
    }
    case SDPOLY: {
      // Words 1 to 3 and each term's coefficient are operands; the exponent
      // words after a coefficient are machine integers, copied as they are.
      if (!CopyOperandsDeep(node, copy, 1, n < 4 ? n - 1 : 3, allocator, table, data)) return false;
      DAG variables = DagOp(node, 1);
      Word width = (IsType(variables, EXPSEQ) ? DagLength(variables) - 1 : 1) + 1;
      for (Word i = 4; i < n; i += width) {
        if (!CopyOperandsDeep(node, copy, i, i, allocator, table, data)) return false;
        for (Word k = 1; k < width && i + k < n; k++) copy[i + k] = node[i + k];
      }
      return true;
    }
    case RTABLE:
      return CopyRtableInDagCopy(copy, node, allocator, CopyOperand, table, data);
    case STOP:
      return true;
    default:
      return CopyOperandsDeep(node, copy, 1, n - 1, allocator, table, data);
  }
}

bool IsUncopyableType(DagTypeId t) { return t == 0 || t >= GARBAGE; }

}  // namespace

DAG CopyDagNode(DAG node, CopyAllocator allocator, DAG table, void *data) {
  if (node == nullptr || IsImmediate(node)) return node;
  _ThreadLocalData *state = CurrentThreadState();
  CheckStackDepth(state);
  bool ownTable = table == nullptr;
  if (ownTable) {
    table = newhashtab(kCopyTableBuckets);
    PushErrorProc(DisposeCopyTable, table, state);
  } else {
    Word *pair = TableSearch(table, (Word)node);
    if (Found(pair)) return (DAG)pair[1];
  }
  DagTypeId type = DagType(node);
  DAG copy = (DAG)kNotFound;
  if (!IsUncopyableType(type)) {
    Word n = DagLength(node);
    if (allocator != nullptr) {
      DAG block = (DAG)allocator(data, n);
      if (block != nullptr) {
        block[0] = node[0];
        for (Word i = 1; i < n; i++) block[i] = 0;
        copy = block;
      }
    } else if (type == NAME || type == STRING) {
      copy = InstallByType(DagText(node), DagTypeBits(type));
    } else {
      copy = newl2(n, DagTypeBits(type));
      // Tables and their buckets are read by their kind bits: a copy of a
      // DynHash directory or a Cache without them would be taken for a classic
      // table, its slots or rows for buckets.
      if ((type == HASHTAB || type == HASH) && TableKindOf(node) != kClassicTable)
        copy[0] |= node[0] & (kTableKindMask | kRawKeysBit);
    }
    if ((Word)copy != kNotFound) {
      TableReplace(table, (Word)node, (Word)copy);
      if (!FillCopy(node, copy, allocator, table, data)) copy = (DAG)kNotFound;
    }
  }
  if (ownTable) {
    PopErrorProc(state);
    TableDispose(table);
  }
  return copy;
}

DAG CopyDAG(DAG dag, CopyAllocator allocator, void *data) {
  if (dag != nullptr && IsImmediate(dag)) return dag;
  if (dag == nullptr || (IsType(dag, EXPSEQ) && DagLength(dag) == 1)) {
    if (allocator == nullptr) return newl2(1, DagTypeBits(EXPSEQ));
    DAG block = (DAG)allocator(data, 1);
    if (block == nullptr) return (DAG)kNotFound;
    if (dag == nullptr) {
      block[0] = (block[0] & kFlagsMask) | DagTypeBits(EXPSEQ) | 1;
    } else {
      block[0] = dag[0];
    }
    return block;
  }
  return CopyDagNode(dag, allocator, nullptr, data);
}
