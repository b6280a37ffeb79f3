// Loops, modules and objects: the services the rest of the kernel uses.
#pragma once

#include "store/dag.h"

// The binding entry for a NAME in a binding table (an EXPSEQ of bindings
// sorted by name text), or null. An entry is a node whose word 1 is the bound
// key (a NAME, or an ASSIGN or DCOLON whose word 1 is the name) and whose word
// 3 is the bound value.
Word *FindBinding(DAG table, DAG name, int flag);
// For a module definition whose first option is object(Base): puts the base
// object's locals, exports and globals in front of the definition's and its
// static locals and exports in front of *staticLocals and *staticExports;
// *addedLocals and *addedExports receive how many entries it put there.
void InheritBaseObject(DAG name, DAG moddef, DAG *staticLocals, DAG *staticExports, int64_t *addedLocals,
                       int64_t *addedExports, _ThreadLocalData *state);

// Member lookup. A member is found by identity in its definition's lists (an
// entry x::t stands for x; a MEMBER m:-x asked for stands for x, a STRING for
// the global name of its text) and answered by the instance's own NAME at the
// same position, its library definition loaded first when still pending.
// Exports only, or locals too with includeLocals (object methods and `?[]`
// pass 0, ModuleApply 1); null when absent and for packed and squeezed records.
DAG LookupModuleMember(DAG module, DAG name, int includeLocals = 0);
// The value of an export or local member (a packed or squeezed record's field
// value), its pending library definition loaded first when load is set; null
// when absent or unassigned.
DAG LookupModuleMemberValue(DAG module, DAG name, int load);
// The instance NAME of an export, else of a local while kernelopts
// (opaquemodules) is off; for a packed or squeezed record the field as
// declared (x::t when typed). Raises "module `%1` does not export `%2`" (a
// named module) or "module does not export `%1`".
DAG GetModuleInstanceMember(DAG module, DAG name);
// The export of that name: its instance NAME, or a packed or squeezed
// record's field value; null when there is none.
DAG FindMemberOfName(DAG name, DAG module);
// The last export whose value (followed through assigned names) has the type:
// its instance NAME, or a record's field value; null when none.
DAG FindModuleMemberOfType(DAG type, DAG module);
// The member name a selection m:-x denotes, or the integer 0 when it has none.
DAG ResolveMemberName(DAG member, int flag, _ThreadLocalData *state);
// Stores the definition into the `_thismoduledefinition` slots of the
// procedure and of the procedures nested in it.
void AttachProcedureToModule(DAG procedure, DAG definition);
// Runs a module's load member (option load = X, else ModuleLoad) and clears
// its members-to-load flag (header bit 43).
void RunModuleLoad(DAG module);
// The finaliser of a module: its unload member (option unload = X, else
// ModuleUnload) under a trap; an error becomes a warning.
void RunModuleUnload(DAG module);
// The builtin `exports`(m, options): the module's export names (`instance`:
// the instance's own names; `typed`: x::t for typed ones; `method`: those
// holding procedures).
DAG ExportsBuiltin(DAG head, DAG args, Word count);
// Taken around the creation of module instances.
extern KernelMutex ModuleMutex;

// The binding equations name = value of a `use` statement's bindings operand
// (mode 1 for use statements).
DAG BuildBindingEquations(DAG bindings, int mode, Word simplifierMode);
// A new binding list sorted by name text, later bindings replacing earlier
// ones of the same name. Raises "cycle created by addition of bindings: %1"
// when bound names would lead back to themselves.
DAG MergeBindingLists(DAG current, DAG equations, int flag1, int flag2);
// bind: adds the equations global name = target to the calling thread's
// top-level bindings; unbind: removes the bindings of the given names (or
// equations). Both answer the bindings then in force as a sequence (NULL
// when there are none); so does BindBuiltin without arguments.
DAG ApplyBindings(DAG equations, int mode);
DAG RemoveBindings(DAG items);
DAG BindingListAsSequence(DAG list);
DAG BindBuiltin(int unbind, DAG args, _ThreadLocalData *state);
// The overload procedure of the candidates in elements (an EXPSEQ), those of
// the overload procedure given (or null) first; OverloadBuiltin is the front
// of `overload`. OverloadCandidatesOf: an overload procedure's candidate
// sequence, or null for anything else.
DAG OverloadProcedure(DAG given, DAG elements);
DAG OverloadCandidatesOf(DAG procedure);
DAG OverloadBuiltin(DAG args, DAG head);
// DeclareTopLevelLocals flag: no check of the imaginary unit's name.
constexpr int kDeclareWithoutUnitCheck = 1;
// Stores a value into a field of a packed or squeezed record.
void StoreRecordField(DAG record, DAG member, DAG recordExpression, int flag, DAG value);
// For an ordinary module the member's NAME when it holds a procedure (a member
// holding a module is searched for that module's ModuleApply), else null; for
// a packed or squeezed record the procedure itself.
DAG GetRecordMember(DAG module, DAG name);
// The method of that name of the first object among the node's operands, or null.
DAG FindObjectMethodInArgs(DAG operatorName, DAG node);

// Records: modules without locals whose definition's first option is
// `record` (MODULE header bit 41 packed, 42 squeezed).
bool IsRecordDefinition(DAG moddef);
bool IsRecord(DAG x);
// The position of the field of that name (a NAME, a STRING for the name of
// its text, m:-x for x) among the record's fields, or 0.
Word FindRecordField(DAG record, DAG name);
// Field k's value (decoded for a squeezed record), or null when it has none.
DAG RecordFieldValue(DAG record, Word k);
// The value of a named member (exports, then an option name = value of the
// definition) of a module, record or object, or null.
DAG GetRecordMemberValue(DAG module, DAG name);
// A new record of n fields from parallel sequences of field names, types and
// values (null where none); kind 0 plain, 1 packed, 2 squeezed.
DAG NewRecord(DAG names, DAG types, DAG values, Word n, int kind, _ThreadLocalData *state);
// The builtin Record(specifications ...), Record[packed], Record[squeezed],
// with prototypes in the index or among the arguments.
DAG RecordBuiltin(DAG head, DAG args, Word countPlusOne);
// Squeezed records: field k decoded from its bits (null for a word field
// without a value); value stored as field k (an immediate integer), answering
// the index of the word used; the number of words the fields take; where
// field k lives; whether field k is kept as a code.
DAG DecodeSqueezedField(DAG record, Word k);
Word StoreSqueezedField(DAG record, DAG k, DAG value);
Word SqueezedRecordWords(DAG record);
Word SqueezedFieldWord(DAG record, Word k);
bool IsSqueezedBitField(DAG record, Word k);

// Objects. A MODULE whose definition's first option is a name spelled
// "object" (simplified or not), or a call of it; IsObjectModule (eval.h)
// takes only the installed name or an unsimplified one.
bool IsObjectModuleOfAnyName(DAG x);
// A new object with the members of the given one, its procedures referring
// to the new members.
DAG CopyObject(DAG object, _ThreadLocalData *state);
// The builtin Object(o, ...): a copy of o completed by its ModuleCopy member
// (called with the copy, o and the further arguments).
DAG ObjectBuiltin(DAG head, DAG args, Word countPlusOne, _ThreadLocalData *state);

// Calls of a procedure with arguments already evaluated (an EXPSEQ for the
// sequence form): the call procedure(arguments) is simplified; what is then
// no call is evaluated, a call is applied without evaluating its arguments
// again. Errors of the procedure pass through. A null state is the calling
// thread's.
DAG CallProcedureSeq(DAG procedure, DAG arguments, _ThreadLocalData *state = nullptr);
DAG CallProcedure1(DAG procedure, DAG a, _ThreadLocalData *state);
DAG CallProcedure2(DAG procedure, DAG a, DAG b, _ThreadLocalData *state);
DAG CallProcedure3(DAG procedure, DAG a, DAG b, DAG c, _ThreadLocalData *state);
DAG CallProcedure4(DAG procedure, DAG a, DAG b, DAG c, DAG d, _ThreadLocalData *state);
// A module instance of a definition (its parameters and name given).
DAG InstantiateModule(DAG definition, DAG parameters, DAG name, _ThreadLocalData *state);
// The word held for a member in a module instance: for an ordinary module or
// a plain record the instance name (x::t for a typed field), for a packed or
// squeezed record the field value (a field without one reads as the MEMBER
// selection). Mode 0 raises "module does not export" for a missing member;
// mode 1, the path mode, answers the member's value (its name while it has
// none) and null for a missing member.
DAG FetchRecordField(DAG module, DAG name, DAG selection, int mode);
// The method of an object among the arguments that overrides the function, or null.
DAG FindObjectMethodForCall(DAG functionName, DAG arguments);

// ---------------------------------------------------------------------------
// Loop services: the engine of seq, add, mul and their relatives, numeric
// ranges, and the positional for-in iteration the parallel forms split.
// ---------------------------------------------------------------------------

struct ThreadLocalMarkStack;

enum class LoopFold { kSequence, kSum, kProduct, kAnd, kOr, kXor };

// The body evaluated for each value of over (a RANGE, by step when given, or
// a container's operands, a string's characters), the control variable
// written (or null) assigned each value and restored afterwards; the values
// folded into a sequence, sum, product or boolean. name is the builtin's for
// messages. repeatBody: the body itself is each value (`$` without variable).
DAG RunLoopFold(LoopFold fold, DAG body, DAG written, DAG over, DAG step, bool repeatBody, DAG name,
                _ThreadLocalData *state);
// The number of values start, start + step, ... that do not pass end; -1 when
// the range is empty (end - start and the step of opposite signs). Raises
// "increment is zero in %1" and "object too large in %1" (name).
int64_t CountRangeSteps(DAG start, DAG end, DAG step, DAG name, _ThreadLocalData *state);
// The value after x, x being the value at position k (1-based) of the range
// from start by step: x + 1, x + step for an integer step, else start + step·k
// computed afresh so that rounding does not accumulate.
DAG NextRangeValue(DAG x, DAG start, DAG step, int64_t k, _ThreadLocalData *state);
// seq over single characters start..end (strings) by an integer step.
DAG SeqOverCharacterRange(DAG variable, DAG start, DAG end, DAG expression, DAG step, _ThreadLocalData *state);
// The sum (add != 0) or product of body with variable assigned the values of
// the numeric range start..end by step.
DAG AddMulOverRange(DAG variable, DAG start, DAG end, DAG body, DAG step, int add, _ThreadLocalData *state);

// A for-in iteration over positions first..last of a container. It lives in
// the data words of a task's iteration block after the shared-record word,
// three words short of the block's 151.
struct ForInIteration {
  int64_t first, last;
  int64_t splittable;  // positional: SplitIterationRange may halve it
  DAG container;
  DAG kept;      // what the state keeps of the container (an object's elements), or null
  DAG method;    // an object's indexing method, or null
  DAG variable;  // external mode: the loop variable the step assigns, else null
  DAG (*fetch)(DAG rtable, DAG indices);  // an rtable's fetch accessor, or null
};
static_assert(sizeof(ForInIteration) <= 148 * sizeof(Word), "an iteration state fits its block");
// The element at a position; shared is the caller's record, passed through.
// In external mode the step assigns the element to the state's loop variable
// and answers non-null.
typedef DAG (*ElementAccessor)(int64_t position, DAG container, ForInIteration *iteration, void *shared);
// Sets up the iteration: for a container with positional access (lists, sets,
// sequences, the operands of sums, products and function calls, the
// characters of a string, an object with integer bounds and an indexing
// method, the entries of an rtable in index order) the positions and the
// accessor; otherwise the accessor stays null.
void IterateObjectForIn(DAG container, ForInIteration *iteration, ElementAccessor *accessor,
                        _ThreadLocalData *state);
// The external mode, for callers outside the language: every object that
// loops can walk is given positions (an object with an iterator has its
// elements fetched first), the step assigns variable; raises "module is not
// indexable" for an object without the protocol.
void IterateObjectForInExternal(DAG container, ForInIteration *iteration, ElementAccessor *accessor, DAG variable,
                                _ThreadLocalData *state);
// The elements a for-in loop walks, one call of visit(index, value, data)
// each, until visit answers false: list, set and sequence elements, table
// entries (index the key; the table refuses inserts and deletes meanwhile),
// every entry of an rtable in index order, the last index fastest (index
// the integer index, or the sequence of them; the position when withIndex is
// false, which spares the sequence a walk that never reads it), the
// characters of a string, the operands of other expressions, an object's
// elements through its iterator or its bounds and indexing method; any other
// value is its own one element. Index is the position otherwise.
typedef bool (*ForInVisitor)(DAG index, DAG value, void *data);
void WalkForInContainer(DAG container, ForInVisitor visit, void *data, _ThreadLocalData *state,
                        bool withIndex = true);
// The SUM (add != 0) or PROD, not simplified, of body's values with variable
// assigned each element of the container in turn (restored afterwards).
DAG AddMulOverOperands(DAG variable, DAG container, DAG body, int add, void *unused, _ThreadLocalData *state);
// Gives second the upper half of a splittable iteration of two positions or
// more (the first keeps first .. first + n/2 - 1) and answers true; otherwise
// changes nothing and answers false.
bool SplitIterationRange(DAG container, ForInIteration *iteration, ForInIteration *second);
// The collector's marking of what an iteration state holds.
void MarkIterationState(ForInIteration *iteration, ThreadLocalMarkStack *stack);
// The sum or product of body with variable assigned each element of the
// iteration's positions.
DAG AddMulOverIteration(DAG variable, DAG container, DAG body, int add, ForInIteration *iteration,
                        ElementAccessor accessor, void *shared, _ThreadLocalData *state);
