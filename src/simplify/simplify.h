// The automatic simplifier: the driver `Simplify`, the per-type simplifiers it
// hands nodes to, structural equality, and the per-thread simplifier state with
// its mark stack and name bindings. Every simplifier takes (node, mode, state):
// mode 1 simplifies, mode 0 withholds cancellations; none answers null.
#pragma once

#include "store/dag.h"

// ---------------------------------------------------------------------------
// The driver
// ---------------------------------------------------------------------------

// The canonical, shared form of x. Immediates and nodes with bit 38 come back
// at once; an unshared x may be rewritten in place.
DAG Simplify(DAG x, Word mode, _ThreadLocalData *state);
// Simplify(x, 1, state) with an immediate answered inline (an evaluated word-
// sized integer, the common value of a statement or an argument).
inline DAG SimplifyValue(DAG x, _ThreadLocalData *state) {
  return IsImmediate(x) ? x : Simplify(x, 1, state);
}
// Simplify(x, 1, state) for a list that its caller has seen to be a LIST or
// SET whose items are all words (immediates): a new list of one operand is
// entered at once, without the item checks; anything else is simplified as
// Simplify does it.
DAG SimplifyNewListOfWords(DAG x, _ThreadLocalData *state);
// Simplify(x, 1, state) for an HFLOAT that NewHFloat has just made: entered
// at once, without the general lookup.
DAG SimplifyNewHFloat(DAG x, _ThreadLocalData *state);
// Starts the reads that simplifying a new HFLOAT of value d makes in the
// simplification table, so that they overlap the caller's work before it.
void PrefetchNewHFloatEntry(double d);
// Simplify for a node (not yet simplified) that its caller has just looked up
// in the simplification table under its hash h and not found, with no
// simplifier scope in effect: the lookup is not made again.
DAG SimplifyNotFound(DAG x, Word mode, uint64_t h, _ThreadLocalData *state);
// Simplify with SimplifierScope set to scope for the call (restored afterwards
// and on an error unwind).
DAG SimplifyInScope(DAG x, Word scope, Word mode, _ThreadLocalData *state);
// Simplify with BindingList emptied and SimplifierScope 1 (restored likewise).
DAG SimplifyFromInert(DAG x, Word mode, _ThreadLocalData *state);

// 0 for NULL, the element count of an EXPSEQ (recursively), 1 otherwise.
int64_t CountSequenceItems(DAG x);
// A POLY exponent word is valid for its variable sequence.
bool IsValidPolyExponentWord(Word word, DAG variables);
// Carries MODDEF words 10 and 11 of a fresh definition into the shared one.
void CopyModuleDefinitionWords(DAG shared, DAG fresh);

// The recursion limit in bytes of machine stack; 0 means the thread's usable
// stack less kStackReserveBytes (set through kernelopts otherwise).
extern int64_t StackLimit;
constexpr int64_t kStackReserveBytes = 133768;
// Raises "too many levels of recursion" (ErrorKind 5) when the machine stack
// in use passes the limit and no error kind is pending; past the hard margin
// it raises whatever the error kind. A limit of kernelopts reaches no further
// than the hard margin of the thread's own stack.
// Its common way (bounds known, depth well inside them) is inline.
struct StackBounds {
  Word *base = nullptr;  // state->stackBase the bounds were measured for
  int64_t usable = 0;    // bytes from the base down to the stack's low end
};
extern StackBounds SharedStack;
void CheckStackDepthMeasured(_ThreadLocalData *state, int64_t used);
inline void CheckStackDepth(_ThreadLocalData *state) {
  if (state->stackBase == nullptr) return;
  char here;
  int64_t used = (int64_t)((char *)state->stackBase - &here);
  if (used <= state->stackSafeBytes && (StackLimit <= 0 || used <= StackLimit)) return;
  CheckStackDepthMeasured(state, used);
}
// True when CheckStackDepth has nothing to do here (its common way), for a
// caller that takes another way otherwise.
[[gnu::always_inline]] inline bool StackDepthIsPlainlySafe(_ThreadLocalData *state) {
  if (state->stackBase == nullptr) return true;
  char here;
  int64_t used = (int64_t)((char *)state->stackBase - &here);
  return used <= state->stackSafeBytes && (StackLimit <= 0 || used <= StackLimit);
}
// The bytes of machine stack in use on this thread, from state->stackBase.
int64_t StackBytesInUse(_ThreadLocalData *state);
extern const char kTooManyLevelsOfRecursion[];

// Messages of the driver.
extern const char kInvalidAssignmentLhs[];
extern const char kInvalidMultipleAssignmentLhs[];
extern const char kOverloadedIndexInMultipleAssignment[];

// ---------------------------------------------------------------------------
// Per-type simplifiers (each in the file of its own type)
// ---------------------------------------------------------------------------

DAG SimplifySum(DAG sum, Word mode, _ThreadLocalData *state);
DAG SimplifyProduct(DAG product, Word mode, _ThreadLocalData *state);
DAG SimplifyPower(DAG power, Word mode, _ThreadLocalData *state);
// AND, NOT, OR, XOR, IMPLIES.
DAG SimplifyBoolean(DAG node, Word mode, _ThreadLocalData *state);
// The series, a number, a SUM or 0; the driver enters a SERIES result.
DAG SimplifySeries(DAG series, _ThreadLocalData *state);
// A SET: its element sequence replaced and the SET answered (the caller enters
// it); an EXPSEQ: the shared, sorted, duplicate-free sequence.
DAG SimplifySetElements(DAG node, _ThreadLocalData *state);
DAG SimplifyFunction(DAG call, Word mode, _ThreadLocalData *state);

// ---------------------------------------------------------------------------
// Structural equality
// ---------------------------------------------------------------------------

// 1 when the candidate is the same expression as the stored node. Operands are
// compared by word (operands of nodes in the table are shared copies).
int DagsEqual(DAG stored, DAG candidate, _ThreadLocalData *state);
// The simplification table's equality function: DagsEqual on the calling thread.
int DagsEqualOnThisThread(DAG stored, DAG candidate);
// The canonical copy that a reordered SUM or PROD (header bit 42) stands for,
// or x itself.
DAG ReorderedOriginal(DAG x, _ThreadLocalData *state);

// ---------------------------------------------------------------------------
// Simplifier state and name bindings
// ---------------------------------------------------------------------------

constexpr Word kSimplifierMarkStackWords = 100;
constexpr int64_t kMarkStackFirstEntry = 3;
// The barriers of the mark stack: around every expression node, around a
// procedure body.
constexpr int64_t kExpressionBarrier = 0;
constexpr int64_t kProcedureBarrier = 1;

// A caller's copy of ProcedureContext through StatementLevel.
struct SavedSimplifierState {
  DefinitionRecord *ProcedureContext;
  DefinitionRecord *OuterProcedureContext;
  BindingFrame *BindingList;
  BindingFrame TopLevelBindings;
  DAG AssignedName;
  Word ProcedureAux;
  Word SimplifierScope;
  Word InsideSet;
  Word InsideEvalfArguments;
  DAG SimplifierMarkStack;
  uint8_t StatementLevel;
};

void InitSimplifierState(_ThreadLocalData *state);
void ResetSimplifierState();
void ClearSimplifierStateForRestart();
void SaveSimplifierState(SavedSimplifierState *record);
void RestoreSimplifierState(const SavedSimplifierState *record);
void PushSimplifierMark(int64_t value, _ThreadLocalData *state);
void PopSimplifierMark(int64_t value, _ThreadLocalData *state);
DAG NewSimplifierMarkStack();
void ClearSimplifierMarkStack();
// The number of entries on the mark stack (tests and the loop simplifier).
int64_t SimplifierMarkCount(_ThreadLocalData *state);
// The binding of a NAME in force, or null.
DAG MapBoundName(DAG name, _ThreadLocalData *state);
// The longest chain of name bindings MapBoundName follows.
constexpr int kMaxBindingChain = 256;

// ---------------------------------------------------------------------------
// Set orders, set operations, sequence arithmetic and operator-call form
// ---------------------------------------------------------------------------

// Set orders. The order is chosen once at start-up (0 by node address, 1-8
// structural) and never changes; every simplified SET is sorted in it.
typedef int (*SetOrderComparison)(DAG a, DAG b);
struct SetOrderRecord {
  int64_t order;
  SetOrderComparison compare;  // -1 a first, 1 b first, 0 the same word
};
constexpr int kSetOrderCount = 9;
extern SetOrderRecord CurrentSetOrder;
// Start-up only (the `setsort` option; the default is 1); 0-8, else notimpl.
void SelectSetOrder(int64_t n);
inline int CompareInSetOrder(DAG a, DAG b) { return CurrentSetOrder.compare(a, b); }
int CompareAddresses(DAG a, DAG b);
int SetOrderCompare1(DAG a, DAG b);
int SetOrderCompare2(DAG a, DAG b);
int SetOrderCompare3(DAG a, DAG b);
int SetOrderCompare4(DAG a, DAG b);
int SetOrderCompare5(DAG a, DAG b);
int SetOrderCompare6(DAG a, DAG b);
int SetOrderCompare7(DAG a, DAG b);
int SetOrderCompare8(DAG a, DAG b);
int SetOrderLessOrEqual1(DAG a, DAG b);
int SetOrderLessOrEqual2(DAG a, DAG b);
int SetOrderLessOrEqual3(DAG a, DAG b);
int SetOrderLessOrEqual4(DAG a, DAG b);
int SetOrderLessOrEqual5(DAG a, DAG b);
int SetOrderLessOrEqual6(DAG a, DAG b);
int SetOrderLessOrEqual7(DAG a, DAG b);
int SetOrderLessOrEqual8(DAG a, DAG b);
int IsLessOrEqualInSetOrder(DAG a, DAG b);
int CompareSetElementsForQsort(const void *pa, const void *pb);

// Set sorting and set operations (results are unsimplified SETs).
DAG SortSetElements(DAG sequence);
DAG SetUnion(DAG a, DAG b);
DAG SetMinus(DAG a, DAG b);
DAG SetIntersect(DAG a, DAG b);
// 1-based position of the word x among a SET's (or an EXPSEQ's) elements, 0 when absent.
int64_t FindInSortedSet(DAG set, DAG x);

// Sequence arithmetic of sums, and the signed float zeros.
DAG ScaleSequence(DAG sequence, DAG coefficient, Word mode, _ThreadLocalData *state);
DAG AddLists(DAG list1, DAG list2, Word mode, _ThreadLocalData *state);
DAG AddSequences(DAG sequence1, DAG sequence2, Word mode, _ThreadLocalData *state);
int SignedZeroKind(DAG x);

// Unsimplified expressions rewritten as calls of the operator names.
DAG ToOperatorCallForm(DAG x);

// ---------------------------------------------------------------------------
// Sums and powers: shared helpers, special values, the numeric core of `+`
// ---------------------------------------------------------------------------

// The kernelopts switch floatPi (Pi meets floats as a float); on by default.
extern int FloatPiOption;
// A copy of a LIST whose every element is multiplied by the coefficient, simplified.
DAG ScaleList(DAG list, DAG coefficient, Word mode, _ThreadLocalData *state);
// Combines the complex multiples of a long sum through a hash table of rests;
// true when any were combined (the sum must then be simplified again).
bool CombineComplexMultiples(DAG sum, Word length, _ThreadLocalData *state);
// Splices the nested operands of the given type (SUM, or PROD under an
// integer exponent) found at pair positions from start on; the node may move.
DAG FlattenNested(DAG node, DagTypeId type, Word start, Word mode, _ThreadLocalData *state);
// The value of the power at a pair of a POWER or PROD when a zero, a one, an
// infinity or an undefined value is involved; else the node (a PROD whose
// pair is removed when it is 1).
DAG PowerSpecialValues(DAG node, Word position, Word mode);
// The builtin `+` on a SUM of (term, coefficient) pairs: leading numbers added,
// rtables and objects dispatched, relations sent to the library.
DAG CombineSumTerms(DAG sum, _ThreadLocalData *state);
// Float infinities and undefined values in the operands of a PROD or POWER
// whose operands hold a float (the product simplifier's).
bool FloatInfinitiesInOperands(DAG node, _ThreadLocalData *state);

// Objects in sums (their operator methods) and rtables in sums.
// True when some factor of a PROD is an object (PRODs of one or two words are not).
bool ProductHasObjectFactor(DAG product);
// The objects' `+`, `-` or `*` method applied to the sum; the sum itself when none applies.
DAG DispatchSumToObjects(DAG sum, _ThreadLocalData *state);
// The sum of a SUM that has RTABLE terms.
DAG AddRtableTerms(DAG sum, _ThreadLocalData *state);

// ---------------------------------------------------------------------------
// Products: the product of two expressions and the numeric cores of `*`, `^`
// ---------------------------------------------------------------------------

// a·b of two simplified expressions as an unsimplified node (or a number):
// factor lists merged, a real coefficient kept in a one-pair SUM.
DAG MultiplyExpressions(DAG a, DAG b);
// The builtin `*` on a PROD of (factor, exponent) pairs: leading numbers
// multiplied, rtables and objects dispatched, an exact zero recognised.
DAG CombineProductFactors(DAG product, _ThreadLocalData *state);
// The builtin `^` on a POWER: numeric powers, objects, rtables, powers of zero.
DAG CombinePower(DAG power, _ThreadLocalData *state);
// The objects' `*`, `/` or `^` method applied to the product; the product
// itself when none applies.
DAG DispatchProductToObjects(DAG product, _ThreadLocalData *state);
// The product of a PROD that has RTABLE factors.
DAG MultiplyRtableFactors(DAG product, _ThreadLocalData *state);
// From this many words a simplified PROD holds its pairs in ascending order of
// the base words (its complex factor excepted, which stands first).
constexpr Word kSortedProductWords = 100;

// "invalid terms in product: %1", raised by the product and the sum simplifiers.
extern const char kInvalidTermsInProduct[];

// Set by the front-end link while it converts results for two-dimensional
// display: no inline procedure is expanded meanwhile.
extern thread_local int SuppressInlining;
