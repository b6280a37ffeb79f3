// Printer collections: expression sequences, lists, sets, tables with their
// hash tables, and DEBUG nodes.
#include "eval/errors.h"
#include "print/printer_internal.h"

static const char kDisplayAsSet[] = "display_as_set";

void PrintExpseqNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  Word n = DagLength(dag);
  if (n <= 1) {
    PrintToken("NULL", ctx, 0, kColourNone);
    return;
  }
  // The elements stand at the sequence's own level.
  ctx->nestingDepth--;
  if (n == 2 && !IsType(DagOp(dag, 1), FOR))
    PrintDAGByType(DagOp(dag, 1), precedence, ctx, callFlags);
  else
    PrintOperandSequence(dag, 1, ", ", ctx);
  ctx->nestingDepth++;
}

static DAG CollectionAttributes(DAG dag) {
  if (DagLength(dag) < 3) return nullptr;
  DAG a = DagOp(dag, 2);
  return (a == nullptr || a == EmptyExpseq) ? nullptr : a;
}

static void PrintBracketed(DAG dag, char open, char close, DAG attributes, PrintContext *ctx) {
  bool typed = attributes != nullptr && ctx->typedForms;
  if (typed) {
    PrintToken("setattribute", ctx, 0, kColourNone);
    WriterPutChar(ctx->writer, '(');
  }
  WriterPutChar(ctx->writer, open);
  PrintElementSequence(DagOp(dag, 1), ", ", ctx);
  WriterPutChar(ctx->writer, close);
  if (typed) {
    WriterPutChar(ctx->writer, ',');
    PrintDAGByType(attributes, kPrecOperand, ctx, 0);
    WriterPutChar(ctx->writer, ')');
  }
}

void PrintListNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  DAG attributes = CollectionAttributes(dag);
  if (IsNameOf(attributes, kDisplayAsSet)) {
    PrintBracketed(dag, '{', '}', nullptr, ctx);
    return;
  }
  PrintBracketed(dag, '[', ']', attributes, ctx);
}

void PrintSetNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  PrintBracketed(dag, '{', '}', CollectionAttributes(dag), ctx);
}

void PrintHashtabNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  WriterPutChar(ctx->writer, '[');
  TableIterator it;
  bool first = true;
  if (StartTableIteration(dag, &it)) {
    for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
      if (!first) WriterPutChar(ctx->writer, ',');
      first = false;
      PrintParenthesized(reinterpret_cast<DAG>(pair[0]), ctx, 0);
      WriterPutChar(ctx->writer, '=');
      DAG value = reinterpret_cast<DAG>(pair[1]);
      if (value == EmptyExpseq)
        PrintToken("NULL", ctx, 0, kColourNone);
      else
        PrintDAGByType(value, 8, ctx, 0);
    }
  }
  WriterPutChar(ctx->writer, ']');
}

// TABLE: {indexing function, bounds, hash table}.
void PrintTableNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  // A Cache table prints as its call form Cache(capacity, ...), where the table stands.
  if (DagLength(dag) > 3 && IsType(DagOp(dag, 3), HASHTAB) && TableKindOf(DagOp(dag, 3)) == kCacheTable) {
    PrintDAGByType(CacheToFunctionForm(dag), precedence, ctx, callFlags);
    return;
  }
  DAG indexing = DagLength(dag) > 1 ? DagOp(dag, 1) : nullptr;
  DAG bounds = DagLength(dag) > 2 ? DagOp(dag, 2) : nullptr;
  DAG table = DagLength(dag) > 3 ? DagOp(dag, 3) : nullptr;
  bool isArray = IsType(bounds, EXPSEQ);
  PrintToken(isArray ? "array" : "table", ctx, 0, kColourNone);
  WriterPutChar(ctx->writer, '(');
  if (indexing != nullptr && indexing != EmptyExpseq) {
    PrintDAGByType(indexing, kPrecOperand, ctx, 0);
    WriterPutChar(ctx->writer, ',');
  }
  if (isArray && DagLength(bounds) > 1) {
    PrintOperandSequence(bounds, 1, ",", ctx);
    WriterPutChar(ctx->writer, ',');
  }
  if (table != nullptr) PrintDAGByType(table, kPrecOperand, ctx, 0);
  WriterPutChar(ctx->writer, ')');
}

void PrintDebugNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  PrintToken("DEBUG", ctx, 0, kColourNone);
  WriterPutChar(ctx->writer, '(');
  PrintOperandSequence(dag, 1, " ", ctx);
  WriterPutChar(ctx->writer, ')');
}
