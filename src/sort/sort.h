// Substitution, mapping and sorting: the services the rest of the kernel uses.
#pragma once

#include "store/dag.h"

// True when a precedes or equals b.
typedef int (*DagPrecedes)(DAG a, DAG b);
// True when a belongs strictly before b.
typedef int (*DagBelongsBefore)(DAG a, DAG b);
// An order with its data: true when a precedes b (or equals it, for a
// nonstrict order). It may evaluate, allocate and raise.
typedef int (*DagComparator)(DAG a, DAG b, void *data);

// Sorts count records of recordWords words each (keyed by their word
// keyOffset) from source into destination, stably, in ascending order of
// precedes, or of the key words as signed addresses when precedes is null;
// with source equal to destination the records are sorted in place. context,
// flags and second are the general sort's further controls and are unused by
// these callers (pass null and 0). The low bit of the result is the parity of
// the permutation applied (1: odd). An order that raises leaves the records
// in an unspecified arrangement of the same records.
int64_t SortDagArray(int64_t count, Word *source, Word *destination, int64_t recordWords,
                     int64_t keyOffset, void *context, int64_t flags, int64_t flags2,
                     DagPrecedes precedes, void *second);
// The same sort of single words for callers whose callback answers whether its
// first argument belongs strictly before its second (null: address order);
// the last sortedTail words (1 for a full sort) are already in order and are
// merged with the sorted rest. mode is 0 for a plain sort. Answers the parity.
int64_t SortDagArrayWithSortedTail(int64_t count, Word *source, Word *destination, int64_t sortedTail,
                                   int64_t mode, DagBelongsBefore before);
// Sorts the records of step words from first to last inclusive (first + k·step
// is the k-th record's start) by their word keyOffset, stably, with the
// comparator and its data; with nonstrict the comparator answers a <= b, else
// a < b. A permutation block of DAG words, when given, has one entry per
// record and its entries move with the records. kind selects between the two
// comparator kinds of the sort builtin; both are served by the one stable sort.
// Answers the parity.
int64_t SortDagsWithComparator(Word *first, Word *last, int64_t step, int64_t keyOffset, Word *permutation,
                               DagComparator comparator, void *data, int kind, int nonstrict);

// The comparator of the order `>` (numbers descending, undefined first), by
// which the sort of hardware rtables knows to reverse its ascending kernels;
// data is not read.
int SortGreaterThan(DAG a, DAG b, void *data);

// The default order of the items of an EXPSEQ (`sort` without an order, the
// index orders of tables): numeric when all are real numbers (infinities
// included), lexicographic by text when all are names or strings, the `<`
// methods when an item is an object, else the set order. The comparator
// answers "precedes or equals".
void ChooseSortComparator(DAG items, DagComparator *out);

// Sorts count records of step words from first, keyed by their first word,
// stably, by a comparison given as the sort builtin takes one: a named order
// (`<`, `>`, lexorder, address, length, setorder ...) or a procedure (or the
// name of one) applied to two keys, which must answer true or false.
void SortRecordsByComparison(Word *first, int64_t count, int64_t step, DAG comparison, _ThreadLocalData *state);

// Blocks of machine numbers from first to last inclusive, ascending: counting
// sorts of 8- and 16-bit integers, and introsorts (insertion sort below 17
// elements, heap sort after 2·ilogb(n) levels, large blocks split among
// threads) that move the entries of a permutation block of DAG words, when
// given, with the elements. Floats ascend in machine order with NaNs last.
void CountingSortInteger8(int8_t *first, int8_t *last);
void CountingSortInteger16(int16_t *first, int16_t *last);
void IntroSortInteger8(int8_t *first, int8_t *last, Word *permutation);
void IntroSortInteger16(int16_t *first, int16_t *last, Word *permutation);
void IntroSortInteger32(int32_t *first, int32_t *last, Word *permutation);
void IntroSortInteger64(int64_t *first, int64_t *last, Word *permutation);
void IntroSortFloat32(float *first, float *last, Word *permutation);
void IntroSortFloat64(double *first, double *last, Word *permutation);

// The sort builtin: the argument sequence (1 to 4 arguments, counted by the
// caller) and whether the sort is to work in place (sort[inplace]).
DAG SortCore(DAG args, int inplace, DAG head, _ThreadLocalData *state);

// ---------------------------------------------------------------------------
// Substitution
// ---------------------------------------------------------------------------
// Left sides are matched by identity (simplified expressions are shared, so
// identical means equal); a SUM's coefficients and a PROD's exponents other
// than 1 count as subexpressions, the imaginary unit I also reaches the
// imaginary parts of complex numbers, and a left side made of one pair (2*x,
// x^2) also matches that pair inside a longer sum or product. Every walk is
// memoised: a shared subexpression is rebuilt once.

// The walker of subs: x with every left side of the equations (an EXPSEQ of
// EQUATIONs, or one EQUATION) replaced by its right side, the rebuilt nodes
// simplified. newGeneration 1 starts a new generation of the thread's
// substitution memo; 0 continues the one the caller started. Tables inside x
// are kept as they are, unless inplace asks for their entries to be replaced
// in place; table, when given, maps the left sides to the right sides.
DAG SubstituteWalk(DAG equations, int newGeneration, DAG x, _ThreadLocalData *state, int inplace = 0,
                   DAG table = nullptr);
// The engine of subs: spec is an equation, an EXPSEQ of equations ("equations
// expected in subs" otherwise) or a table without indexing function (its
// entries index = value). inplace: tables inside e are changed in place;
// evaluate: a changed result is evaluated; member: a left side m:-x stands
// for the member x of m.
DAG Substitute(DAG spec, DAG e, int inplace, int evaluate, int member);
// Substitute(equation, expression, 0, 0, 0): the form of the kernel's own
// callers; the given expression is left unchanged.
DAG Substitute(DAG equation, DAG expression);
// The expression with every left side of the equations (an EXPSEQ) replaced
// by its right side; frame references match by type and index; the rebuilt
// nodes are left unsimplified (procedure bodies, simplified by the caller).
DAG SubstituteWithList(DAG equations, DAG expression, _ThreadLocalData *state);
// Every subexpression identical to a left side replaced, without evaluation
// or simplification, memoised in the given hash table; names, numbers,
// tables, rtables, modules and frame references are not entered.
DAG SubstituteExactRec(DAG equations, DAG expression, DAG memo);

// A term of a SUM (type SUM) or a factor of a PROD rebuilt by a walk: a
// coefficient or exponent that is no longer a number moves into the term, as
// term*coefficient or term^exponent, and the coefficient becomes 1.
void SettleRebuiltTermPair(DagTypeId type, DAG *term, DAG *coefficient);

// A node rebuilt by a substitution, evaluated as a whole while each of its
// operands is taken as it stands (quoted), then simplified: what the eval
// option of subs and evalindets do at each changed node, so that an operand
// shared by many changed nodes is not evaluated again for each of them.
DAG EvaluateRebuiltNode(DAG copy, _ThreadLocalData *state);

struct ThreadLocalMarkStack;
// The kernel-wide cache of hashed substitution lists: emptied (its lock made
// when restart is 0); marked and aged once per collection.
void InitSubsHashCache(int restart);
void AgeSubsHashCache(ThreadLocalMarkStack *stack);
