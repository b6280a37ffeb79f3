// Services of the builtins, the type checker and the structural queries.
#pragma once

#include "store/dag.h"

// The kernel's type test.
int CheckType(DAG x, DAG type);
// ---------------------------------------------------------------------------
// Structural queries. Nodes compare by identity; each walk visits a shared
// subexpression once. The terms 2*x and factors x^2 of sums and products
// occur as op shows them, the implicit coefficients and exponents 1 do not.
// ---------------------------------------------------------------------------

// True when the pattern occurs in e: e itself or, at any depth, an operand,
// procedures, tables and rtable elements included; an object with a `has`
// method answers for itself. The expression comes first.
bool HasSubexpr(DAG e, DAG pattern);
// HasSubexpr for any element of a sequence of patterns (or a single one).
bool HasAnySubexpr(DAG e, DAG patterns);
bool HasAnyOfSequence(DAG e, DAG patterns);
// Whether the name occurs in e (objects are not asked).
bool ContainsName(DAG e, DAG name);
// Not looking below indexed names; the imaginary unit occurs in every COMPLEX.
bool HasSubexprNoTableRefs(DAG e, DAG pattern);
// The number of occurrences in e of the target, or of any element of a
// sequence of targets, counted as in the expression tree.
int64_t CountOccurrences(DAG e, DAG targets);
// A node of the type occurs in e (immediate integers count as INTNEG or INTPOS).
bool HasDagType(DAG e, DagTypeId type);
// The DAG type a type name denotes when it denotes exactly one, else 0.
DagTypeId MapTypeNameToDagType(DAG name);
// Some subexpression below e is of the type (sums and products by their
// terms and factors as op gives them); with HasTypeOperand e itself too,
// unless it is an expression sequence.
bool HasSubexprOfType(DAG e, DAG type);
bool HasTypeOperand(DAG e, DAG type);
// A NAME or TABLEREF, or a PROD whose factors' bases are numbers, strings or names.
bool IsNameOrNameProduct(DAG x);
// The indeterminates of x as a simplified SET: non-constant names, indexed
// names, calls and (CollectIndets) powers with a non-integer exponent;
// CollectIndetsFlat does not look inside the ones found, Indets has no powers.
// "invalid argument for indets" for statements and internal nodes.
DAG CollectIndets(DAG x);
DAG CollectIndetsFlat(DAG x);
DAG Indets(DAG x);
// The subexpressions of x of the type (x itself included), as an EXPSEQ the
// caller makes a SET of; flat: not looking inside the ones found.
DAG IndetsOfType(DAG x, DAG type, int flat, _ThreadLocalData *state);
// The `length` measure: digits of integers, characters of strings and names
// (a character is a byte of the text), words plus operand lengths of compound
// nodes; an object's `length` method answers for it. ComputeShortLength is
// length[shortname], every name counting 1.
int64_t ComputeExprLength(DAG x);
int64_t ComputeExprLengthRec(DAG x);
int64_t ComputeShortLength(DAG x);
// Calls f on every element of an rtable's data that is an expression.
// infinity, -infinity, a float infinity (software or hardware), or a COMPLEX
// with an infinite part.
bool IsInfinite(DAG x);
// True when a FLOAT or HFLOAT occurs anywhere in x.
bool HasFloat(DAG x);

// The polynom (kPolynomTest) and ratpoly (kRatpolyTest) tests of x in the
// given variables (an EXPSEQ; null: every indeterminate). bound is a header
// word whose type field holds the highest DAG type a numeric coefficient may
// have: kRealNumericCoefficients admits integers, rationals and finite floats,
// the largest 64-bit value any coefficient (types/types.h names the others).
constexpr int kRatpolyTest = 0, kPolynomTest = 1;
constexpr Word kRealNumericCoefficients = Word(HFLOAT) << 32;
bool TestPolynomType(int mode, DAG x, DAG variables, Word bound, int flag = 0);
// An integer, rational or float that is neither infinite nor undefined.
bool IsFiniteRealNumber(DAG x);
// The `constant` type: numbers, constant names, and expressions of constants.
bool IsConstantExpr(DAG x);
// The builtin (a NAME) applied to x with x's non-polynomial subexpressions
// frozen as names and put back afterwards.
// After a restart: the registered workbook paths go back into libname.
void RestoreWorkbookLibraryPaths();
DAG frontend(DAG x, DAG builtin, DAG exceptions, DAG extra);
// The real and the imaginary part of an expression: the kernel answers for
// numbers, infinity, -infinity, undefined and objects with Re / Im members;
// anything else is answered by the library routine simpl/Re or simpl/Im.
DAG SimplifyRe(DAG x);
DAG SimplifyIm(DAG x);
// Whether x has a zero imaginary part (numbers at once, else by SimplifyIm).
bool IsRealValued(DAG x);

// The name of a builtin number (least form until the builtin tables exist:
// the number as an integer).
DAG BuiltinCodeToName(int64_t code);
// Validates the `depends` modifiers of a PROC's parameters; answers the PROC
// to continue with (least form: the PROC itself).
DAG CheckParameterDependencies(DAG proc, DAG name, int mode);

// ---------------------------------------------------------------------------
// Builtin dispatch
// ---------------------------------------------------------------------------

struct _ThreadLocalData;

// Codes 203-250 take their arguments unevaluated; 251-634 evaluated.
constexpr int kFirstSpecialBuiltin = 203, kLastSpecialBuiltin = 250;
constexpr int kFirstBuiltin = 251, kLastBuiltin = 634;
constexpr int kLastInstalledName = 538;     // 0-538 are installed at start-up
constexpr int kFirstKeyOnlyBuiltin = 543;   // 543-634 stand at index code + 34
constexpr int kKeyOnlyNameOffset = 34;
constexpr int kPreinstalledNameCount = kLastBuiltin + kKeyOnlyNameOffset + 1;  // 669 slots

// The text of each pre-installed name by index (null in the empty slots 542-576).
extern const char *const PreinstalledNames[kPreinstalledNameCount];
// The installed NAMEs of indexes 0-538 (null before start-up), each slot a root.
extern DAG PredefinedNames[kLastInstalledName + 1];
// The builtin-key table: hashstring of a builtin's name -> its code (immediate).
extern DAG BuiltinKeyTable;
// The builtin procedures diff, expand, evalf, series, readlib, frontend,
// divide and normal (in this slot order), whose remember tables kernel code
// fills, and the registry of procedures with such tables.
constexpr int kSystemRememberCount = 8;
extern DAG SystemRememberProcedures[kSystemRememberCount];
extern KernelMutex BuiltinKeyTableMutex;
// Installs names 0-538, the builtin procedures of 203-464, the builtin-key
// table, the `protected` attributes of 166-538, and NULL and printlevel.
void InstallPredefinedNames(int restarting);
// The kernel's zero test: the easy kinds decided directly, sums and other
// calls through the normal form while Testzero and Normalizer keep their
// defaults, else through the environment's Testzero (which must answer a
// boolean).
bool TestZero(DAG x);
// The environment's Normalizer applied: the normal form when it is `normal`.
DAG NormalizeValue(DAG x);
// Forgets piecewise's cached decision routine (registering its roots at start-up).
void initPiecewise(int restarting);

// The BuiltinCode of a builtin procedure (its option integer's code field),
// 0 when the PROC carries none. The trace flag and the `operator` option.
int BuiltinCodeOf(DAG procedure);
bool IsBuiltinTraced(DAG procedure);
bool IsOperatorProcedure(DAG procedure);
// The simplified builtin procedure of a code: PROC of ten operands, options
// (builtin = code), ninth operand a one-word BINARY holding 0.
DAG NewBuiltinProcedure(int code);

// The builtin dispatcher for codes 251-634. call: the FUNCTION being
// evaluated (null from kernel code); arguments: the evaluated EXPSEQ; head:
// the name it was called by (%1 of messages; may be null). Null declines the
// call (the caller tries an object method, then ordinary application);
// EmptyExpseq is NULL.
DAG EvalBuiltin(DAG call, DAG arguments, DAG procedure, DAG head, int code, _ThreadLocalData *state);
// The special-evaluation builtins 203-250, their arguments unevaluated.
DAG EvalSpecialBuiltin(DAG call, DAG args, DAG procedure, DAG calledName, int code, bool evaluateArgs,
                       _ThreadLocalData *state);

// The shared argument errors (never return). greatest -1: no upper limit.
[[noreturn]] void RaiseArgumentCountError(DAG name, int64_t minimum, int64_t maximum, int64_t received);
// position is 1-based; parameter may be null; type may be null.
[[noreturn]] void RaiseArgumentTypeError(DAG head, int64_t position, const char *parameter, DAG type,
                                         DAG value);
// "invalid input: %1 does not recognize the option %2".
[[noreturn]] void RaiseUnrecognisedOption(DAG name, DAG option);

// Operand i (0 left, 1 right) of a relation, range, type declaration or a
// two-argument call of in, $, subset, union, intersect, @@; null otherwise.
DAG RelationOperand(DAG x, int i);
// The front end's answer to INTERFACE_PRINT(arguments).
DAG SendInterfacePrint(DAG arguments);
// A relation node (EQUATION, LESSTHAN ...) of two operands from the arguments
// of `=`, `<` ... (unsimplified).
DAG RelationFromArguments(DagTypeId type, DAG args, bool evaluateArgs, _ThreadLocalData *state);

// ---------------------------------------------------------------------------
// eval and evaluation at equations
// ---------------------------------------------------------------------------

DAG ApplyEvalBuiltin(DAG args, bool evaluateArgs, _ThreadLocalData *state);
// x evaluated at the equations (an EXPSEQ of EQUATIONs); not simplified.
DAG EvalAtEquations(DAG equations, DAG x);
DAG EvalAtNode(DAG equations, DAG table, DAG x, _ThreadLocalData *state);
// The rtable element walker's callback of eval at equations: the entry in the
// slot evaluated at the context's equations; answers 1.
struct EvalAtRtableContext {
  DAG equations, table;
  _ThreadLocalData *state;
};
int EvalAtRtableElement(void *context, DAG *slot);
void BumpEvalAtGeneration(const char *message, void *data);

// ---------------------------------------------------------------------------
// Tables and arrays
// ---------------------------------------------------------------------------

// Passed as the value to store, deletes the entry.
extern DAG IndexingFunctionDeleteMarker;
// The reserved answers of the table access functions.
constexpr Word kTableNoEntry = 2;  // no entry: the caller keeps the indexed name unevaluated
// The per-thread IndexingProcedureCalledFlag (an index/<name> routine answered).
inline Word &IndexingProcedureCalledFlag(_ThreadLocalData *state);
// value null: read. Answers the entry, the stored value, ImmediateInt(0) or
// (DAG)kTableNoEntry.
DAG ApplyIndexingFunction(DAG indices, DAG name, DAG table, DAG value);
DAG StoreThroughIndexingFunction(DAG indices, DAG name, DAG table);
DAG AccessTableEntry(DAG indices, DAG name, DAG table, DAG value);
DAG StripTableRefs(DAG x);
// array flag 1 for `array`, 0 for `table`.
DAG NewTableOrArray(int arrayFlag, DAG args);
// T[indices] := value on whatever lhs holds now (current), making a table on first use.
DAG AssignTableReference(DAG indices, DAG lhs, DAG current, DAG value);

// ---------------------------------------------------------------------------
// assign, unassign, parse
// ---------------------------------------------------------------------------

// count = number of arguments + 1. Both answer EmptyExpseq.
DAG AssignBuiltin(Word count, DAG args, _ThreadLocalData *state);
DAG AssignOneArgument(Word count, DAG args, _ThreadLocalData *state);
DAG unassign(Word count, DAG args, _ThreadLocalData *state);
DAG ParseBuiltin(DAG args, DAG calledName);

inline Word &IndexingProcedureCalledFlag(_ThreadLocalData *state) { return state->indexingWord; }

// The builtin number of a NAME or STRING key as an immediate integer, the
// word 0 (null) when none; anything else raises "anonymous builtin key expected".
DAG QueryBuiltin(DAG key);

// The elements of an index sequence evaluated, nested sequences flattened;
// the sequence itself when every element evaluates to itself, EmptyExpseq
// when nothing is left. The values go into the caller's buffer of capacity
// words (the header word included) when they fit: the answer is then that
// buffer, headed as an EXPSEQ living in a stack frame (kStackNodeBit). Such
// a sequence is valid only while the caller's frame lives: read it, pass it
// to readers, and keep only its simplified copy (Simplify answers a heap
// node for it). A sequence that does not fit is a simplified heap node.
constexpr Word kSubscriptBufferWords = 64;
constexpr Word kArgumentBufferWords = 3;
constexpr Word kNestedIndexWords = 10;
DAG EvalIndexSequence(DAG seq, DAG buffer, Word capacity, _ThreadLocalData *state);
// Without a buffer: the answer is always a heap node (or the sequence itself).
DAG EvalIndexSequence(DAG seq, _ThreadLocalData *state);
// L[index] for an EXPSEQ, LIST or SET L and an evaluated index: the element,
// a container of L's kind holding the selected elements, or null when the
// index cannot be decided (it stays a subscript). Bad indexes raise.
DAG SelectListElements(DAG list, DAG index);
// The characters of a STRING or NAME selected by one index element, made as
// a node of type kind (STRING or NAME); the argument itself when the whole
// text is selected; null when the index cannot be decided.
DAG SelectSubstring(DAG string, DAG selector, DagTypeId kind);
DAG SelectStringCharacters(DAG string, DAG index, DagTypeId type);
// The compiled form of a procedure marked for automatic compilation, made on
// its first call; null when there is none.
DAG CompileOnFirstCall(DAG proc);
// The procedure to run for a procedure of the autocompile kind: the compiled
// one (compiled on the first call), or the procedure itself when compilation
// failed; null for any other procedure.
DAG AutoCompileProcedure(DAG proc);
// For a procedure read from an archive: the `autocompile` slot takes the saved
// compiled version of the running platform, else becomes not compiled.
void RestoreAutoCompile(DAG proc);

// ---------------------------------------------------------------------------
// Random values from the thread's Mersenne-twister generator
// ---------------------------------------------------------------------------

// One output of all 32 bits; with the top bit cleared; two outputs as a
// 63-bit or 64-bit value (the first the high half); a double in [0, 1) of 53
// random bits from two outputs.
uint32_t NextRandom32(_ThreadLocalData *state);
uint32_t NextRandom31(_ThreadLocalData *state);
uint64_t NextRandom63(_ThreadLocalData *state);
uint64_t NextRandom64(_ThreadLocalData *state);
double NextRandomDouble(_ThreadLocalData *state);
// The standard seeding of the state from a 32-bit seed.
void SeedRandomWord(_ThreadLocalData *state, uint32_t seed);
// The default seeding of a thread's state: 5489 * (k + 1) mod 2^32 for the
// kernel thread of id k, 5489 for a state that has no kernel thread yet.
void SeedRandomState(_ThreadLocalData *state);
// A 64-bit seed from the monotonic clock and the process id.
uint64_t ClockSeed();
// The bit length of bound - 1 (0 for a bound of 0 or 1).
int RandomBoundBits(DAG bound, _ThreadLocalData *state);
// Uniform below a positive bound under 2^31 (one output per attempt) or up to
// 2^63 (two outputs per attempt), masked to bits, by rejection; a bound below
// 1 raises "positive integer expected".
uint64_t RandomBelow(int64_t bound, int bits, _ThreadLocalData *state);
uint64_t RandomBelow64(int64_t bound, int bits, _ThreadLocalData *state);
// An integer of n random bits, the first output the most significant.
DAG RandomBits(int64_t bits, _ThreadLocalData *state);
// A uniform integer DAG below a positive integer bound of any size; bits is
// normally RandomBoundBits of the bound.
DAG RandomInteger(DAG bound, int bits, _ThreadLocalData *state);
// The software float m * 10^(-Digits), m uniform in [0, 10^Digits).
DAG RandomDigitsFloat(_ThreadLocalData *state);
// The random-number library's entry: seeding, draws and the saved state by
// function id (the first argument); wordCount is the arguments plus one.
DAG RandNumberInterface(Word wordCount, DAG args, DAG head, _ThreadLocalData *state);
