// What the edit documents and the edit operations share: the editor's
// refusal texts, the walk from a document's root along a selection path, and
// the two checks that decide whether an edit is allowed.
#pragma once

#include "eval/errors.h"
#include "typeset/typeset.h"

// The editor's messages: constant texts the caller must not free.
inline constexpr char kEditMsgAssignmentInside[] = "assignments cannot occur inside expressions";
inline constexpr char kEditMsgAtom[] = "cannot substitute into an atom";
inline constexpr char kEditMsgFractionDelete[] = "cannot delete a piece of a fraction";
inline constexpr char kEditMsgFractionInteger[] = "only integers can be substituted into a fraction";
inline constexpr char kEditMsgIndexedDelete[] = "cannot delete the indexed expression";
inline constexpr char kEditMsgIndexing[] = "invalid expression for indexing";
inline constexpr char kEditMsgBaseDelete[] = "cannot delete base";
inline constexpr char kEditMsgBase[] = "only algebraic expressions can be substituted into a base";
inline constexpr char kEditMsgExponent[] = "only algebraic expressions can be substituted into an exponent";
inline constexpr char kEditMsgProduct[] = "only algebraic expressions can be substituted into a product";
inline constexpr char kEditMsgSum[] = "only algebraic expressions can be substituted into a sum";
inline constexpr char kEditMsgSeriesVariableDelete[] = "cannot delete series variable";
inline constexpr char kEditMsgSeriesVariable[] = "invalid series variable";
inline constexpr char kEditMsgSeriesTerms[] = "can only delete full terms in a series";
inline constexpr char kEditMsgSeriesReplaceTerms[] = "can only replace full terms in a series";
inline constexpr char kEditMsgSeriesPowers[] = "only integer powers are allowed in a series";
inline constexpr char kEditMsgFunctionNameDelete[] = "cannot delete the function name";
inline constexpr char kEditMsgApplied[] = "only algebraic expressions can be applied as functions";
inline constexpr char kEditMsgSubexpressionDelete[] = "cannot delete sub-expression";
inline constexpr char kEditMsgBooleanDelete[] = "cannot delete a term";
inline constexpr char kEditMsgBoolean[] = "invalid substitution into a boolean expression";
inline constexpr char kEditMsgEndPointDelete[] = "cannot delete an end point";
inline constexpr char kEditMsgRange[] = "invalid substitution in a range";
inline constexpr char kEditMsgVariableDelete[] = "cannot delete variable";
inline constexpr char kEditMsgValueDelete[] = "cannot delete value";
inline constexpr char kEditMsgAssignment[] = "invalid assignment";
inline constexpr char kEditMsgIntegerOrName[] = "invalid substitution - integer or name required";
inline constexpr char kEditMsgNameRequired[] = "invalid substitution - name required";
inline constexpr char kEditMsgSpecialArguments[] = "cannot add to special function arguments";
inline constexpr char kEditMsgIllegalInsertion[] = "illegal object for insertion";
inline constexpr char kEditMsgEntireExpression[] = "cannot delete entire expression";

// Whether every word of the node after its header is an operand (or, in a
// series, a machine-integer order): not text, digits or packed words.
bool HasOperandWords(DAG x);

// The node the first `count` entries of the path reach from root. False when
// an entry leaves its node: an immediate or null node, a node without
// operand words, a position below 1 (word 0 is the header, no operand), past
// the node's last word or at a machine-integer word.
bool EditPathNode(DAG root, const dagPath *path, int64_t count, DAG *node);

// The target of a selection and the nodes above it, as far as the path goes.
struct EditTarget {
  DAG node, parent, grandparent, above;  // null where the path is too short
  int64_t inParent;                      // the node's position in its parent
  int64_t parentInGrandparent;
  int64_t grandparentInAbove;
  int64_t depth;                         // the path's entry count
};
// False without a selection or for an invalid path.
bool ResolveEditTarget(const EditDocument *doc, EditTarget *target);

// The empty path with the range of every operand of the expression.
bool IsWholeSelection(const EditDocument *doc);

bool IsNameSpelled(DAG x, const char *text);
bool IsPlaceholderName(DAG x);
// A FUNCTION whose head is a NAME spelled `text`.
bool IsCallOf(DAG x, const char *text);
// A FUNCTION whose head is a NAME among the calculus functions whose
// arguments after the first are variables.
bool IsSpecialFunctionCall(DAG x);

// Whether the selection may be replaced by `replacement` (deleted when null):
// null when allowed, else the refusal. A selection of several words of a sum
// or product is widened to whole pairs first.
const char *CheckSubstitution(EditDocument *doc, DAG replacement);
// Whether a new operand may go into the node that holds the path's last entry.
const char *CheckInsertion(const dagPath *path, DAG expression);

// Runs an edit under a trap of its own: a kernel error inside it (memory,
// recursion depth) makes the edit fail instead of ending the front end's
// process for want of a trap, and the error ends with the edit. False when
// the body did not return normally.
template <class F>
bool RunEditTrapped(F &&body) {
  _ThreadLocalData *state = CurrentThreadState();
  if (state == nullptr) {
    try {
      body();
      return true;
    } catch (KernelJump &) {
      return false;
    }
  }
  int32_t kind = state->ErrorKind;
  int jump = RunTrapped(std::forward<F>(body));
  if (jump == kJumpError) state->ErrorKind = kind;
  return jump == 0;
}
