// The statement DAGs the grammar builds: assignments, loop control, loops
// with their clauses and defaults, try statements and use bindings.
#include <cstring>

#include "parse/grammar_actions.h"

DAG BuildAssignment(DAG left, DAG right) {
  // x := (for ... od) keeps its loop in a sequence up to here; the
  // assignment takes the loop itself.
  if (IsType(right, EXPSEQ) && DagLength(right) == 2 && IsType(DagOp(right, 1), FOR))
    right = DagOp(right, 1);
  return NewNode(ASSIGN, left, right);
}

DAG SoleArgument(DAG s) {
  if (IsType(s, EXPSEQ) && DagLength(s) == 2) return DagOp(s, 1);
  return s;
}

DAG BuildLoopControl(DAG statement, DAG label, DAG condition) {
  if (label != nullptr) statement = new2(statement[0] & kTypeMask, label);
  if (condition == nullptr) return statement;
  // `if` c made IF(c, E); the statement becomes its branch.
  DagOp(condition, 2) = statement;
  return condition;
}

// ---------------------------------------------------------------------------
// Loops
// ---------------------------------------------------------------------------

// The counting loop while its clauses are read: seven operand words, 0 for a
// clause not given yet.
constexpr Word kCountingLoopWords = 8;
enum CountingLoopOperand : Word {
  kLoopVariable = 1, kLoopFrom = 2, kLoopBy = 3, kLoopTo = 4, kLoopWhile = 5, kLoopBody = 6,
  kLoopUntil = 7,
};

DAG NewLoopClauses() { return newl2(kCountingLoopWords, DagTypeBits(FOR)); }

DAG SetLoopClause(DAG loop, Word operand, DAG value) {
  static const char *const kRepeated[] = {kMsgRepeatedFrom, kMsgRepeatedBy, kMsgRepeatedTo,
                                          kMsgRepeatedWhile};
  if (DagOp(loop, operand) != nullptr) ReportParseError(kRepeated[operand - kLoopFrom]);
  DagOp(loop, operand) = value;
  return loop;
}

DAG BuildUntilEnd(DAG condition) { return NewNamedCall(kNameUntilMark, condition); }

// The condition of an `until` end, or `false`; the end is recognised by the
// text of its name.
static DAG UntilCondition(DAG end) {
  if (IsType(end, FUNCTION) && IsType(DagOp(end, 1), NAME) &&
      strcmp(DagText(DagOp(end, 1)), DagText(GrammarName(kNameUntilMark))) == 0)
    return DagOp(DagOp(end, 2), 1);
  return GrammarName(kNameFalseValue);
}

static void DefaultClause(DAG loop, Word operand, DAG value) {
  if (DagOp(loop, operand) == nullptr) DagOp(loop, operand) = value;
}

DAG FinishCountingLoop(DAG head, DAG loop, DAG body, DAG end) {
  DagOp(loop, kLoopVariable) = head;
  DefaultClause(loop, kLoopFrom, ImmediateInt(1));
  DefaultClause(loop, kLoopBy, ImmediateInt(1));
  DefaultClause(loop, kLoopTo, EmptyExpseq);
  DefaultClause(loop, kLoopWhile, GrammarName(kNameTrueValue));
  DagOp(loop, kLoopBody) = body;
  DagOp(loop, kLoopUntil) = UntilCondition(end);
  return loop;
}

DAG FinishContainerLoop(DAG head, DAG container, DAG condition, DAG body, DAG end) {
  return new6(DagTypeBits(FOR), head, container, condition, body, UntilCondition(end));
}

// ---------------------------------------------------------------------------
// Try statements
// ---------------------------------------------------------------------------

// The catch clauses are collected as (strings, body) pairs in a raw STATSEQ,
// a container only.
DAG NewCatchClause(DAG strings, DAG body) { return NewNode(STATSEQ, strings, body); }

DAG AddCatchClause(DAG clauses, DAG strings, DAG body) {
  return AppendOperandPair(clauses, strings, body);
}

DAG BuildTry(DAG body, DAG clauses, DAG finally) {
  Word pairs = clauses != nullptr ? DagLength(clauses) - 1 : 0;
  Word length = 2 + pairs + (finally != nullptr ? 1 : 0);
  DAG node = newl2(length, DagTypeBits(TRY));
  DagOp(node, 1) = body;
  for (Word i = 1; i <= pairs; i++) DagOp(node, 1 + i) = DagOp(clauses, i);
  if (finally != nullptr) DagOp(node, length - 1) = finally;
  return node;
}

// ---------------------------------------------------------------------------
// Use bindings
// ---------------------------------------------------------------------------

DAG BuildUseBinding(DAG binding) {
  if (!IsType(binding, TABLEREF)) return binding;
  // m[n] names the member n of m; nothing else may be indexed here.
  DAG index = DagOp(binding, 2);
  if (IsType(index, EXPSEQ) && DagLength(index) == 2 &&
      (IsType(DagOp(index, 1), NAME) || IsType(DagOp(index, 1), MEMBER)))
    return NewNode(MEMBER, DagOp(binding, 1), DagOp(index, 1));
  ReportParseError(kMsgInvalidUseMember);
}
