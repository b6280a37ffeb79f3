// The object store's chief header: the expression word, the node header and
// type ids, the node constructors, the per-thread kernel state, hash tables,
// symbol tables and the other store services that the rest of the kernel uses.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <pthread.h>

#define KOVRA_API extern "C" __attribute__((visibility("default")))

// ---------------------------------------------------------------------------
// The expression word
// ---------------------------------------------------------------------------

typedef uint64_t Word;
// A DAG is one 64-bit word: bit 0 set is an immediate integer (2v+1), any other
// value is the address of a heap node whose word 0 is its DagHeader.
typedef Word *DAG;

enum DagTypeId : uint32_t {
  INTNEG = 1, INTPOS = 2, RATIONAL = 3, FLOAT = 4, HFLOAT = 5, COMPLEX = 6,
  STRING = 7, NAME = 8, MEMBER = 9, TABLEREF = 10, DCOLON = 11, CATENATE = 12,
  POWER = 13, PROD = 14, SERIES = 15, SUM = 16, POLY = 17, ZPPOLY = 18,
  SDPOLY = 19, FUNCTION = 20, UNEVAL = 21, EQUATION = 22, INEQUAT = 23,
  LESSEQ = 24, LESSTHAN = 25, AND = 26, NOT = 27, OR = 28, XOR = 29,
  IMPLIES = 30, EXPSEQ = 31, LIST = 32, LOCAL = 33, PARAM = 34, LEXICAL = 35,
  PROC = 36, RANGE = 37, SET = 38, TABLE = 39, RTABLE = 40, MODDEF = 41,
  MODULE = 42, ASSIGN = 43, FOR = 44, IF = 45, READ = 46, SAVE = 47,
  STATSEQ = 48, STOP = 49, ERROR = 50, TRY = 51, RETURN = 52, BREAK = 53,
  NEXT = 54, USE = 55, BINARY = 56, HASH = 57, HASHTAB = 58, GARBAGE = 59,
  FOREIGN = 60, CONTROL = 61, DEBUG = 62,
  // Private nodes of the program checker; no name.
  CHECKER_PRIVATE = 63,
};

constexpr int kDagTypeCount = 64;
constexpr Word kLengthMask = 0xffffffffull;
constexpr int kTypeShift = 32;
constexpr Word kTypeMask = 0x3full << kTypeShift;
constexpr Word HeaderBit(int n) { return Word(1) << n; }
constexpr Word kSimplifiedBit = HeaderBit(38);
constexpr Word kProtectedBit = HeaderBit(39);
constexpr Word kStackNodeBit = HeaderBit(40);
// Bits 41-60: per-type flags, the only flags kept when a node moves to grow.
constexpr Word kTypeFlagsMask = (HeaderBit(61) - 1) & ~(HeaderBit(41) - 1);
constexpr Word kFlagsMask = ~(kLengthMask | kTypeMask);  // bits 38-63

// Per-type flags used by the store.
constexpr Word kNameNotLookedUpBit = HeaderBit(41);   // NAME: library not consulted yet
constexpr Word kStringInstalledBit = HeaderBit(41);   // STRING: entered in the table
constexpr Word kNameThreadLocalBit = HeaderBit(42);   // NAME: value per thread
constexpr Word kRawKeysBit = HeaderBit(41);           // HASHTAB/HASH: keys are plain words
constexpr int kTableKindShift = 42;                   // HASHTAB bits 42-43
constexpr Word kTableKindMask = Word(3) << kTableKindShift;
constexpr Word kIteratingBit = HeaderBit(44);         // HASHTAB: entries being looped over
constexpr int kWeakRuleShift = 46;                    // HASHTAB bits 46-47
constexpr Word kWeakRuleMask = Word(3) << kWeakRuleShift;
constexpr Word kSideTableBit = HeaderBit(42);         // SUM/PROD with a saved original
constexpr Word kCopyBeforeSimplifyBit = HeaderBit(44);
constexpr Word kContainsMutableBit = HeaderBit(49);

enum TableKind : uint32_t { kClassicTable = 0, kDynHashTable = 1, kCacheTable = 2 };

constexpr Word DagTypeBits(DagTypeId t) { return Word(t) << kTypeShift; }

inline bool IsImmediate(DAG x) { return (Word)x & 1; }
inline bool IsNode(DAG x) { return x != nullptr && !IsImmediate(x); }
inline Word DagLength(DAG x) { return x[0] & kLengthMask; }
inline void SetDagLength(DAG x, Word n) { x[0] = (x[0] & ~kLengthMask) | (n & kLengthMask); }
inline Word HeaderTypeBits(Word header) { return header & kTypeMask; }
inline DagTypeId HeaderType(Word header) { return DagTypeId((header & kTypeMask) >> kTypeShift); }
// The word that reads as -0 is an immediate 0 to every integer reader.
constexpr Word kNegativeZeroWord = 0x8000000000000001ull;
// The type of any word: heap nodes by their header, immediates INTNEG or INTPOS.
inline DagTypeId DagType(DAG x) {
  if (IsImmediate(x)) return ((int64_t)(Word)x < 0 && (Word)x != kNegativeZeroWord) ? INTNEG : INTPOS;
  return HeaderType(x[0]);
}
inline bool IsType(DAG x, DagTypeId t) { return IsNode(x) && HeaderType(x[0]) == t; }
inline bool IsSimplified(DAG x) { return x[0] & kSimplifiedBit; }
// A node laid out in a caller's stack frame (an evaluated subscript or
// argument sequence): valid only while that frame lives, so never kept
// itself. Simplify answers its heap copy; newFUNCTION and error values take
// that copy in its place.
inline bool IsStackNode(DAG x) { return IsNode(x) && (x[0] & kStackNodeBit); }
// A flag bit of a header that changes while other threads may be reading the
// node (the protected bit, a name's library bit): changed by an atomic
// read-modify-write, so that two such changes under different locks never
// lose one another. Readers of the other header bits read the word plainly.
inline void SetHeaderFlag(DAG x, Word bit) { std::atomic_ref<Word>(x[0]).fetch_or(bit, std::memory_order_relaxed); }
inline void ClearHeaderFlag(DAG x, Word bit, std::memory_order order = std::memory_order_relaxed) {
  std::atomic_ref<Word>(x[0]).fetch_and(~bit, order);
}
inline DAG &DagOp(DAG x, Word i) { return reinterpret_cast<DAG &>(x[i]); }
// The NUL-terminated text of a NAME or STRING (from word 3).
inline char *DagText(DAG x) { return reinterpret_cast<char *>(x + 3); }
inline TableKind TableKindOf(DAG table) { return TableKind((table[0] & kTableKindMask) >> kTableKindShift); }

// Immediate integers (the full integer layer lives with the numbers).
constexpr int64_t kMaxImmediate = (int64_t(1) << 62) - 1;
inline DAG ImmediateInt(int64_t v) { return (DAG)(Word)((uint64_t)v * 2 + 1); }
inline int64_t ImmediateValue(DAG x) { return (Word)x == kNegativeZeroWord ? 0 : (int64_t)(Word)x >> 1; }

// ZPPOLY (type 18): [indeterminate, modulus, coefficients in ascending degree],
// bivariate when word 1 is an EXPSEQ (outer, inner). A univariate one over a
// word-size modulus (an immediate p <= 3037000453, a prime whose square stays
// below 2^63) keeps its coefficients as raw machine words in [0, p), not DAGs:
// every walker tests the mode before it reads them. The test is on the
// modulus word itself: odd and at most the word of 3037000453 compared
// unsigned (negative immediates are not word-size), or the word that reads
// as 0.
constexpr int64_t kMaxWordSizeModulus = 3037000453;  // 0xB504F305
constexpr Word kMaxWordSizeModulusWord = 2 * (Word)kMaxWordSizeModulus + 1;
inline bool IsWordSizeModulusWord(Word w) { return ((w & 1) && w <= kMaxWordSizeModulusWord) || w == kNegativeZeroWord; }
inline bool IsWordSizeModulus(DAG p) { return IsWordSizeModulusWord((Word)p); }
// True when the coefficient words of this ZPPOLY are raw machine integers.
inline bool ZppolyHasRawCoefficients(DAG z) {
  return DagLength(z) >= 3 && !IsType(DagOp(z, 1), EXPSEQ) && IsWordSizeModulusWord(z[2]);
}

// The one simplified empty expression sequence, made at start-up.
extern DAG EmptyExpseq;

// ---------------------------------------------------------------------------
// Node constructors (every one raises on exhaustion; none answers null)
// ---------------------------------------------------------------------------

extern const char *const DagTypeNameTable[kDagTypeCount];

KOVRA_API DAG news(Word n);
KOVRA_API DAG newsNoError(Word n);
KOVRA_API DAG new1(Word typebits);
KOVRA_API DAG new2(Word typebits, DAG a1);
KOVRA_API DAG new3(Word typebits, DAG a1, DAG a2);
KOVRA_API DAG new4(Word typebits, DAG a1, DAG a2, DAG a3);
KOVRA_API DAG new5(Word typebits, DAG a1, DAG a2, DAG a3, DAG a4);
KOVRA_API DAG new6(Word typebits, DAG a1, DAG a2, DAG a3, DAG a4, DAG a5);
KOVRA_API DAG new7(Word typebits, DAG a1, DAG a2, DAG a3, DAG a4, DAG a5, DAG a6);
KOVRA_API DAG new8(Word typebits, DAG a1, DAG a2, DAG a3, DAG a4, DAG a5, DAG a6, DAG a7);
KOVRA_API DAG new9(Word typebits, DAG a1, DAG a2, DAG a3, DAG a4, DAG a5, DAG a6, DAG a7, DAG a8);
KOVRA_API DAG new10(Word typebits, DAG a1, DAG a2, DAG a3, DAG a4, DAG a5, DAG a6, DAG a7, DAG a8,
                    DAG a9);
KOVRA_API DAG new11(Word typebits, DAG a1, DAG a2, DAG a3, DAG a4, DAG a5, DAG a6, DAG a7, DAG a8,
                    DAG a9, DAG a10);
KOVRA_API DAG new12(Word typebits, DAG a1, DAG a2, DAG a3, DAG a4, DAG a5, DAG a6, DAG a7, DAG a8,
                    DAG a9, DAG a10, DAG a11);
KOVRA_API DAG newl1(Word n);
KOVRA_API DAG newl2(Word n, Word typebits);
KOVRA_API DAG newl2NoClear(Word n, Word typebits);
// A list or set node (length 2, listbits) holding a fresh sequence node of
// length n (sequencebits) whose words the caller stores: the sequence is made
// first, as two newl2 calls in that order would make them.
KOVRA_API DAG newListOfSequence(Word n, Word sequencebits, Word listbits);
KOVRA_API DAG newTempl2(Word n, Word typebits);
KOVRA_API DAG newl3(Word n, Word typebits, DAG a1);
KOVRA_API DAG newl4(Word n, Word typebits, DAG a1, DAG a2);
KOVRA_API DAG newl5(Word n, Word typebits, DAG a1, DAG a2, DAG a3);
KOVRA_API DAG newl6(Word n, Word typebits, DAG a1, DAG a2, DAG a3, DAG a4);
KOVRA_API DAG newl7(Word n, Word typebits, DAG a1, DAG a2, DAG a3, DAG a4, DAG a5);
KOVRA_API DAG newFLOAT(DAG mantissa, DAG exponent);
KOVRA_API DAG newFUNCTION(DAG f, DAG args);
KOVRA_API DAG newLocalName(const char *text, DAG value, DAG attributes);
KOVRA_API DAG newPrivateName(void);
KOVRA_API DAG newForeign(Word n, int protect);
KOVRA_API DAG newBinary(Word n, int protect);
KOVRA_API DAG newHeaderlessBlock(Word n);
KOVRA_API DAG newDoubleAligned(Word n, Word typebits);

// Takes n zeroed words and counts them as temporary or normal words.
Word *AllocCountedWords(Word n, int flag, int temporary);
int DagTypeIdFromName(const char *text);
const char *DagTypeName(Word x);

// ---------------------------------------------------------------------------
// Expression words of a node
// ---------------------------------------------------------------------------

// Every walk over the operands of a node steps with NextExpressionWord: the
// words after the header are expressions (possibly null or immediate) except
// the raw words some types keep among them (series and polynomial exponents,
// machine coefficients, digits, text). The loop is
//   for (Word i = NextExpressionWord(x, 0); i < DagLength(x); i = NextExpressionWord(x, i))
// Hash tables, rtables and FOREIGN nodes answer none: their contents are
// reached through their own walkers.
Word NextExpressionWordOfMixedNode(DAG x, Word i);
inline bool HasMixedWords(DagTypeId t) {
  return t <= HFLOAT || t == STRING || t == NAME || (t >= SERIES && t <= SDPOLY && t != SUM) || t == RTABLE ||
         t >= BINARY;
}
inline Word NextExpressionWord(DAG x, Word i) {
  return HasMixedWords(HeaderType(x[0])) ? NextExpressionWordOfMixedNode(x, i) : i + 1;
}

// ---------------------------------------------------------------------------
// Node copy, resize and dispose
// ---------------------------------------------------------------------------

struct _ThreadLocalData;

DAG ShallowCopyDag(DAG x);
DAG GrowDag(DAG x, Word n);
DAG ShrinkDag(DAG x, Word oldLength, Word newLength);
DAG CopyDagWithGap(DAG x, int64_t pos, Word n);
DAG DeleteDagWords(DAG x, Word pos, Word n);
DAG CopyDagWithoutWords(DAG x, Word pos, Word n);
DAG NewDagFromWords(DAG x, Word pos, Word n);
DAG NewTypedDagFromWords(Word *start, Word typebits, Word n);
DAG CopyIntegerIntoDag(DAG destination, DAG x);
void dispose(DAG x, Word length, _ThreadLocalData *state);

// ---------------------------------------------------------------------------
// Records shared with the evaluator (their meaning belongs to it)
// ---------------------------------------------------------------------------

// A procedure activation, in the order the collector and the task code read it.
struct ActivationRecord {
  ActivationRecord *parent;
  DAG locals;
  DAG boundParameters;
  DAG passedArguments;
  DAG cachedRest;
  DAG cachedOptions;
  DAG procname;
  DAG thisproc;
  DAG statement;
  DAG percent1, percent2, percent3;  // %, %%, %%%
  DAG ans;                           // _ans
  DAG environment;                   // EnvironmentVector
  int32_t printlevel;
  int32_t optionCount;
  int32_t expectedResults;
  uint8_t flags;
  uint8_t markEpoch;  // epoch of the collection that last marked the record; 255 when fresh
};

// A trap: installed as the thread's current frame while the trap is active.
struct CatchFrame {
  void *jumpBuffer;  // null in the base frame: no trap exists
  ActivationRecord *activation;
  int32_t depth;
  uint8_t mode;
};

typedef void (*ErrorProc)(const char *message, void *data);
struct ErrorProcEntry {
  ErrorProc callback;
  int64_t catchLevel;
  void *data;
};

// ---------------------------------------------------------------------------
// Per-thread kernel state
// ---------------------------------------------------------------------------

constexpr int kMemoSlots = 4096;
template <int ValueWords>
struct MemoCacheT {
  uint64_t generation;
  Word keys[kMemoSlots];
  Word values[kMemoSlots * ValueWords];
  Word stamps[kMemoSlots];
};
typedef MemoCacheT<1> MemoCache;
typedef MemoCacheT<2> MemoCache2;
inline unsigned MemoSlot(Word k) { return unsigned(((k >> 3) ^ (k & 7)) & (kMemoSlots - 1)); }
template <int V>
void InvalidateMemoCache(MemoCacheT<V> *c) {
  if (c->generation == 0)
    for (Word &s : c->stamps) s = 0;
  c->generation++;
}
template <int V>
Word *LookupMemo(MemoCacheT<V> *c, Word k) {
  unsigned i = MemoSlot(k);
  return (c->stamps[i] == c->generation && c->keys[i] == k) ? &c->values[i * V] : nullptr;
}
template <int V>
Word *StoreMemo(MemoCacheT<V> *c, Word k) {
  unsigned i = MemoSlot(k);
  c->keys[i] = k;
  c->stamps[i] = c->generation;
  return &c->values[i * V];
}

struct PageDescriptor;
struct KernelThreadRecord;
// The procedure simplifier's record of a definition it is checking (its
// first word is the PROC or MODDEF).
struct DefinitionRecord {
  DAG definition;
  DAG name;  // null, the empty name or `unknown` when it has none
  DefinitionRecord *enclosing;
  int64_t statementNumber;
  // The module definition this one lies in through procedures only, once the
  // definition checks have looked (null for none), so that definitions nested
  // n deep find it in O(n) in all.
  DefinitionRecord *moduleThroughProcedures;
  bool moduleThroughProceduresKnown;
};
struct BindingFrame;
// The binding-scope records of the definition checks are binding frames: the
// table is the binding list (an EXPSEQ of EQUATIONs name = target, removed
// entries the word 1), aux the imaginary-shadowed flag, enclosing the parent.
typedef BindingFrame BindingScopeRecord;
// The scope records of the definition checks (language front end) are
// definition records: the procedure-scope stack is OuterProcedureContext (its
// name word is spare), the definition-scope stack ProcedureContext (the name
// word holds the qualified name); statementNumber is the StatementCounter;
// the innermost procedure-scope record's body-is-use flag is ProcedureAux.
typedef DefinitionRecord ProcedureScopeRecord;
typedef DefinitionRecord DefinitionScopeRecord;
// A frame of name bindings in force: its binding table (an EXPSEQ of bindings
// sorted by name text), the enclosing frame, one word of its builder.
struct BindingFrame {
  DAG table;
  BindingFrame *enclosing;
  Word aux;
};
struct TaskDeque;
struct RegisterSnapshot;
struct ThreadLocalMarkStack;

// A kernel thread's record, in the thread layer's field order; the thread
// layer fills it, the store reads the id for its region report.
struct KernelThreadRecord {
  void *baseFrame;  // jump buffer of the base frame while a function runs
  int64_t exitFlag;
  int32_t state;    // 0 free, 1 in the kernel, 2 outside it, 3 parked
  int64_t id;       // -1 while not registered; 0 for the initial thread
  int64_t stackSizeKB;
  _ThreadLocalData *kernelState;
  void (*function)(void *);
  void *argument;
  pthread_mutex_t mutex;
  pthread_cond_t workCondition;
  pthread_cond_t doneCondition;
  pthread_t handle;
  KernelThreadRecord *next;
  // Which step of the start hand-over the record's mutex guards now (the
  // thread layer's), so that a spurious wake-up never passes a step.
  int64_t handshake;
};

// The one-word memo caches of _ThreadLocalData, by owner, in record order; the
// tenth (modules and objects, two-word values) and the eleventh (reserved)
// follow them as their own fields.
enum MemoCacheIndex {
  kMemoSubs = 0, kMemoIndets, kMemoEvalindets, kMemoEvalat, kMemoGrid, kMemoHas,
  kMemoFrames, kMemoEvalhf, kMemoPolyExpand, kMemoOneWordCount,
};

constexpr int kSizeClassCount = 67;  // classes 0-66
constexpr int kPageListCount = 68;   // classes 0-66 and the large-block list 67
constexpr int kLargeBlockList = 67;
constexpr int kWholePageClass = 66;

// GMP's integer header {alloc, size, limb pointer}, as integer nodes embed it
// from word 1 and as the per-thread temporaries hold it (numbers/numbers.h).
struct MpzHeader {
  int32_t alloc;
  int32_t size;
  Word *limbs;
};

// A thread's GMP memory functions and the stack of the triples it replaced;
// a stack node has the same four words.
struct GmpAllocatorRecord {
  void *(*alloc)(size_t bytes);
  void *(*realloc)(void *p, size_t oldBytes, size_t newBytes);
  void (*free)(void *p, size_t bytes);
  GmpAllocatorRecord *top;
};

// The GMP part of a thread's kernel state (the integer layer owns it).
struct ThreadGmpState {
  int64_t busy;                 // set up or released now: no safe point in the allocators
  char *scratch;                // printing buffer
  int64_t scratchSize;
  MpzHeader mainTemporary;
  int64_t ringPosition;         // 0-15
  int64_t ringKeys[16];
  MpzHeader ringTemporaries[16];
  int64_t lastKey;              // -1 when none
  MpzHeader *lastResult;
  GmpAllocatorRecord record;    // the GMP key points here
  int64_t deferredEvents;       // events met inside a GMP memory callback
};

// The evalhf evaluator's per-thread words: two memos of 64 keys and 64
// three-word records, the pending return record and the current frame.
constexpr int kEvalhfStateWords = 2 * (64 + 64 * 3) + 3 + 1;

// The frames of the last error that ended a top-level statement, innermost
// first. Node addresses only: not a root; a collection since the store was
// frozen (collectionStamp) makes it unusable.
constexpr int kTracebackFrames = 100;
struct TracebackStore {
  int64_t collectionStamp;
  DAG lastException;
  DAG lastErrorLocus;
  DAG innermostLocals;
  DAG arguments[kTracebackFrames];
  DAG procNames[kTracebackFrames];
  DAG statements[kTracebackFrames];
  DAG procedures[kTracebackFrames];
  int64_t frameCount;
};

struct _ThreadLocalData {
  // 1. The thread heap.
  Word **SizeClassFreeLists;    // 67 list heads
  PageDescriptor **pageLists;   // 68 page lists
  uint8_t *sweptFlags;          // 68 bytes
  // 2. Collection-suspend depth.
  int64_t suspendDepth;
  // 3-4. Traps.
  CatchFrame *currentCatchFrame;
  CatchFrame baseCatchFrame;
  ActivationRecord baseActivation;
  // 5. Evaluation block: 64 words and six records of ten words.
  Word evalBlock[64 + 6 * 10];
  // 6. The thread's own error names.
  DAG lasterrorName, lasterrorlocusName, lastexceptionName;
  // 7. Where the conservative scan of this thread's machine stack starts.
  Word *stackBase;
  // 8. The last statement result.
  DAG lastResult, lastResultSecond;
  Word lastResultSecondLive;
  // 9. The error-procedure stack.
  ErrorProcEntry *errorProcTop;
  int64_t errorProcCapacity;
  ErrorProcEntry *errorProcBase;
  // 10. Memo caches: nine of one word, the modules' of two, and a reserved one.
  MemoCache memo[kMemoOneWordCount];
  MemoCache2 memoModules;
  MemoCache memoReserved;
  // 11. Hardware-float evaluator state (hfloat/evalhf.h) and mode byte.
  Word evalhfState[kEvalhfStateWords];
  uint8_t evalhfMode;
  // 12. GMP state.
  ThreadGmpState gmpState;
  // 13. Try nesting.
  int64_t tryNesting;
  // 14. Program checker.
  Word checkerWords[2];
  // 15. Numeric events: six status words and the switch.
  Word numericStatus[6];
  Word numericEventsOn;
  // 16. Simplifier state (SimplifierState, in this order; SaveSimplifierState
  // copies ProcedureContext through StatementLevel).
  DefinitionRecord *ProcedureContext;       // definition being checked, or null
  DefinitionRecord *OuterProcedureContext;
  BindingFrame *BindingList;                // innermost binding frame, or null
  BindingFrame TopLevelBindings;
  DAG AssignedName;
  Word ProcedureAux;
  Word SimplifierScope;                     // 1: names mapped, no table lookup on entry
  Word InsideSet;
  Word InsideEvalfArguments;
  DAG SimplifierMarkStack;                  // EXPSEQ-typed; word 1 the free index
  uint8_t StatementLevel;
  // The procedure simplifier's word (a node or EmptyExpseq); null while the
  // thread has none.
  DAG *procedureSimplifierSlot;
  // 17. Two words of the top-level evaluation (-1 and 0).
  int64_t topLevelPair[2];
  // 18. Debugger state, in this order (catchLevel and timeLimitDeadline are
  // the evaluator's; they sit here because the debugger's resets clear them
  // with the rest), then the traceback of the last error and the ErrorKind.
  DAG watchTable;          // EXPSEQ of watched NAMEs and [procname, local] LISTs
  DAG pendingStop;         // arguments the next statement stop hands on
  DAG errorTable;          // EXPSEQ of stop-on-error entries
  int64_t stopDepth;       // 0, or the depth at or under which the next statement stops
  int64_t stopAfterReturn;
  int64_t skipStopCondition;
  int64_t catchLevel;
  Word timeLimitDeadline;
  int64_t inDebugger;
  int64_t traceAllProcedures;
  int64_t traceRealTime;
  DAG savedLastError, savedLastErrorLocus, savedLastException;
  DAG stoppedStatement;
  CatchFrame *stoppedFrame;
  int64_t stepLevel;       // step asked for while stopped, taken when the stop ends
  int64_t suppressErrorStop;
  int64_t showLocation;
  int64_t *profileAccumulator;  // {time, words} of the innermost profiled statement
  // The files this thread is reading now (`read` nested in `read`).
  int64_t fileReadDepth;
  TracebackStore traceback;
  int32_t ErrorKind;
  // 19. Finite-field slots: a pointer the collector marks and a protected node.
  DAG fieldPointerSlot, fieldNodeSlot;
  // 20. Interface callback stack.
  void *interfaceStack;
  int64_t interfaceStackDepth, interfaceStackCapacity;
  // 21. Host-stream slots.
  int64_t hostStreamWord;
  Word hostStreamSlots[7];
  // 22. Mersenne twister state.
  Word *randomNext;
  Word randomState[624];
  // 23. Two 512-bucket raw-key tables (the .k reader, the repositories) and two slots.
  DAG dotkTable, repositoryTable;
  DAG tableSlots[2];
  // 24. The type checker's stack.
  DAG typeStack[50];
  int64_t typeStackDepth;
  // 25. Single words of other code.
  Word indexingWord, readWord, argCheckWord, externalApiWord;
  // 26-28.
  KernelThreadRecord *threadRecord;
  TaskDeque *taskDeque;
  RegisterSnapshot *registerSnapshot;
  // 29-33.
  Word dotkDeclarationWord;
  DAG ThreadNameValueTable;
  DAG rememberTables;
  Word applierScratch[5];
  Word procedureCallWord, simplifierStreamWord, timeSliceWords[2], displayWord, frontendWord;
  // Kernel-wide locks this thread holds now; an error that rises while it is
  // non-zero is carried out of the lock regions before it is raised.
  int32_t heldKernelLocks;
  // The exit code a stop (jump code 99) carries to the outermost top-level
  // evaluation, which sends it with INTERFACE_STOP.
  int32_t pendingExitCode;
  // The statement executor's words: the value of a pending return or the
  // pending BREAK/NEXT node, the Evaluator hook, the target count of the multiple assignment whose right
  // side is being evaluated, and whether this thread holds the procedure lock.
  DAG PendingControl;
  DAG EvaluatorHook;
  int32_t ExpectedResultCount;
  uint8_t EvaluatorHookActive;
  uint8_t LockHeld;
  // Set by a try for the statement it runs as its body: an `error` statement
  // reached through statement sequences alone hands its error back as a
  // result code instead of a throw. Every other statement clears it.
  uint8_t ErrorAsResult;
  // The machine-stack bytes in use up to which this thread's own stack
  // passes the depth check (its usable size less the reserve; 0: not known
  // yet); a stack limit of kernelopts applies besides. Found by the check's
  // full way for the current stackBase; every new stackBase clears it.
  int64_t stackSafeBytes;
};

// Where the thread's stack now starts for the kernel: the conservative scan's
// start, and the depth check's known bound forgotten with the old base.
inline void SetStackBase(_ThreadLocalData *state, Word *base) {
  state->stackBase = base;
  state->stackSafeBytes = 0;
}

// Finding the calling thread's record.
extern int MultithreadedMode;
extern _ThreadLocalData *GlobalKernelState;
extern pthread_key_t KernelStateKey;
extern thread_local _ThreadLocalData *CurrentKernelStateMirror;
inline _ThreadLocalData *CurrentThreadState() {
  return MultithreadedMode ? CurrentKernelStateMirror : GlobalKernelState;
}
void SetGlobalKernelState(_ThreadLocalData *state);
// Sets the calling thread's kernel-state key and its mirror together (null clears both).
void BindThreadState(_ThreadLocalData *state);
// The re-entrant spin lock of an object's address-lock slot, owned by the
// calling thread's kernel state. Callers take it only in multithreaded mode,
// with collections suspended, and raise no error while they hold it: use
// AddressLockRegion, which keeps to that and releases on every way out.
constexpr Word kAddressLockCount = 4096;
void LockAddress(const void *address, _ThreadLocalData *state);
void UnlockAddress(const void *address);
// 0 at the first start frees every slot; a restart leaves them as they are.
void InitAddressLockTable(int restart);
Word AddressLockSlotIndex(const void *address);
// For tests: the slot's owner and depth.
_ThreadLocalData *AddressLockOwner(const void *address);
uint64_t AddressLockDepth(const void *address);
void SetMultithreadedMode(int on);
_ThreadLocalData *NewThreadLocalData();
void FreeThreadLocalData(_ThreadLocalData *state);
void FreeThreadErrorProcStack(_ThreadLocalData *state);
void InitThreadLocalData(_ThreadLocalData *state);
// Answers 1, or 0 when a new thread's heap could not be had (its creator raises).
int InitKernelThreadLocalData(_ThreadLocalData *state, Word *stackBase, int32_t baseDepth,
                              int64_t initialSuspendDepth, int mainThread);
void MarkThreadLocalData(_ThreadLocalData *state, struct ThreadLocalMarkStack *stack);
// The debugger's words of a thread's state that hold DAGs (its watch list).
void MarkDebuggerState(_ThreadLocalData *state, struct ThreadLocalMarkStack *stack);
// The definition checks' binding lists and imaginary-unit equation (front end).
void MarkDefinitionScopeState(_ThreadLocalData *state, struct ThreadLocalMarkStack *stack);
void MarkAllThreadStates(struct ThreadLocalMarkStack *stack);
void MarkAllThreadStacks(struct ThreadLocalMarkStack *stack);
void MarkThreadStackAndRegisters(_ThreadLocalData *state, struct ThreadLocalMarkStack *stack);
void MarkThreadTables(_ThreadLocalData *state, struct ThreadLocalMarkStack *stack);
void MarkThreadRememberTables(_ThreadLocalData *state, struct ThreadLocalMarkStack *stack);
// After the main marking: the thread-local name values and remember tables,
// filtered by what marking reached.
void MarkAllThreadTables(struct ThreadLocalMarkStack *stack);
void MarkAllThreadRememberTables(struct ThreadLocalMarkStack *stack);
// The collector's root step for the kernel-wide expressions, static roots included.
void MarkKernelGlobals(struct ThreadLocalMarkStack *stack);
// The parses in progress (front end): their token values live in blocks of
// the process allocator, which no other root reaches.
void MarkParserState(struct ThreadLocalMarkStack *stack);
void InitMinimalThreadLocalData(_ThreadLocalData *state);
void ReleaseThreadLocalTables(_ThreadLocalData *state, int restarting);
void ReleaseThreadFieldSlots(_ThreadLocalData *state, int keep);
void ClearThreadFieldSlots(_ThreadLocalData *state);
void ResetHostStreamSlots(_ThreadLocalData *state);
_ThreadLocalData *SetKernelStackBase(Word *address);
DAG GetNameValue(DAG name);
// A global value another thread may store meanwhile (a library definition
// loaded on first use, an assignment): read and published whole, and a value
// read here shows the node as its storer made it.
inline DAG SharedNameValue(DAG name) {
  return reinterpret_cast<DAG>(std::atomic_ref<Word>(name[1]).load(std::memory_order_acquire));
}
inline void PublishNameValue(DAG name, DAG value) {
  std::atomic_ref<Word>(name[1]).store(reinterpret_cast<Word>(value), std::memory_order_release);
}
// A name's library bit tells a thread whether to take the loader's lock
// before it reads the value. The loader clears the bit only after the value
// is in place, and a thread that finds the bit clear reads the value as that
// loader stored it; a thread that found the bit clear before the value
// would take the name for unassigned and keep a call to it unevaluated.
inline Word NameHeaderBeforeValue(DAG name) {
  return std::atomic_ref<Word>(name[0]).load(std::memory_order_acquire);
}
inline bool NameLookupPending(DAG name) { return (NameHeaderBeforeValue(name) & kNameNotLookedUpBit) != 0; }
inline void EndNameLookup(DAG name) { ClearHeaderFlag(name, kNameNotLookedUpBit, std::memory_order_release); }
Word *SetThreadLocalValue(DAG name, DAG value);

// ---------------------------------------------------------------------------
// Kernel-wide locks
// ---------------------------------------------------------------------------

// Kernel-wide locks are taken only in multithreaded mode. The holder raises its
// collection-suspend depth right after taking one and lowers it right before
// releasing it. An error that rises inside a locked region (out of memory) is
// carried out as a DeferredRaise, released with the lock, and raised once the
// thread holds no kernel-wide lock any more (RunLocked below).
struct DeferredRaise {
  char message[256];
};
[[noreturn]] void RaiseStoreError(const char *text);

struct KernelMutex { pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER; };
struct KernelRwLock { pthread_rwlock_t rw = PTHREAD_RWLOCK_INITIALIZER; };
// The kernel option values read by several threads (the OptionsMutex).
extern KernelMutex KernelOptionsMutex;

inline void EnterLockedRegion(_ThreadLocalData *state) {
  if (state == nullptr) return;
  state->suspendDepth++;
  state->heldKernelLocks++;
}
inline void LeaveLockedRegion(_ThreadLocalData *state) {
  if (state == nullptr) return;
  state->heldKernelLocks--;
  state->suspendDepth--;
}
[[noreturn]] void RaiseDeferred(const DeferredRaise &d);

// RAII holders; each takes its lock only in multithreaded mode.
template <class Lock, void (*Acquire)(Lock &), void (*Release)(Lock &)>
class LockRegion {
 public:
  explicit LockRegion(Lock &lock) {
    if (!MultithreadedMode) return;
    Acquire(lock);
    lock_ = &lock;
    state_ = CurrentThreadState();
    EnterLockedRegion(state_);
  }
  ~LockRegion() {
    if (lock_ == nullptr) return;
    LeaveLockedRegion(state_);
    Release(*lock_);
  }
  LockRegion(const LockRegion &) = delete;
  LockRegion &operator=(const LockRegion &) = delete;

 private:
  Lock *lock_ = nullptr;
  _ThreadLocalData *state_ = nullptr;
};
inline void AcquireMutex(KernelMutex &m) { pthread_mutex_lock(&m.m); }
inline void ReleaseMutex(KernelMutex &m) { pthread_mutex_unlock(&m.m); }
inline void AcquireRead(KernelRwLock &l) { pthread_rwlock_rdlock(&l.rw); }
inline void AcquireWrite(KernelRwLock &l) { pthread_rwlock_wrlock(&l.rw); }
inline void ReleaseRwLock(KernelRwLock &l) { pthread_rwlock_unlock(&l.rw); }
typedef LockRegion<KernelMutex, AcquireMutex, ReleaseMutex> MutexRegion;
typedef LockRegion<KernelRwLock, AcquireRead, ReleaseRwLock> ReadRegion;
typedef LockRegion<KernelRwLock, AcquireWrite, ReleaseRwLock> WriteRegion;

// Runs body with a region held (Region is one of the three above); an error
// deferred inside it is raised after the lock is gone.
template <class Region, class Lock, class F>
auto RunLocked(Lock &lock, F &&body) -> decltype(body()) {
  try {
    Region region(lock);
    return body();
  } catch (const DeferredRaise &d) {
    RaiseDeferred(d);
  }
}

// ---------------------------------------------------------------------------
// Kernel events (the full servicing belongs to the event code)
// ---------------------------------------------------------------------------

extern std::atomic<Word> KernelEventWord;
constexpr Word kEventStop = 0x1, kEventCollect = 0x2, kEventStatus = 0x8, kEventInterrupt = 0x10,
               kEventDeadlock = 0x20, kEventCpuLimit = 0x40;
extern std::atomic<int> CollectionDisableFlag;
extern std::atomic<int> CollectionRunningFlag;
void ServicePendingEvents(Word word, _ThreadLocalData *state);
void SetEventBits(Word bits);
void ClearEventBits(Word bits);
// Asks for a collection now (publishes the snapshot, sets bit 1, collects).
void CollectionRequest(_ThreadLocalData *state);
void CollectGarbage(_ThreadLocalData *state);
// What a stopping thread leaves for the collector's conservative scan: its
// registers as SaveRegisters stores them (rax, rbx, rcx, rdx, rsi, rdi, rbp,
// rsp, r8-r15), the stack range [stackPointer, stackBase) and its state.
struct RegisterSnapshot {
  Word registers[16];
  Word *stackBase;
  Word *stackPointer;
  _ThreadLocalData *state;
};
extern "C" void SaveRegisters(Word *registers);
// Fills the snapshot in the caller's frame (which must stay live while the
// collector may read it) and makes it the state's published snapshot.
#define KOVRA_PUBLISH_SNAPSHOT(snapshot, kernelState)                      \
  do {                                                                    \
    SaveRegisters((snapshot).registers);                                  \
    (snapshot).stackBase = (kernelState)->stackBase;                      \
    (snapshot).stackPointer = reinterpret_cast<Word *>((snapshot).registers[7]); \
    (snapshot).state = (kernelState);                                     \
    (kernelState)->registerSnapshot = &(snapshot);                        \
  } while (0)
// The collector's life: started by InitHeap, stopped by ShutdownHeap (with
// the stop bit set); InitCollectorState(0) at the first start, (1) at a restart.
// StartCollector answers null, or the message of the step that failed.
const char *StartCollector();
// Until the collector thread that StartCollector made runs; start-up calls
// it before collections may start.
void AwaitCollectorStart();
void StopCollector();
void InitCollectorState(int restart);
int CreateMarkStackKey();
ThreadLocalMarkStack *CurrentMarkStack();
// Collection times in seconds, guarded by the KernelOptionsMutex.
extern double TotalCollectionCpuTime, TotalCollectionRealTime;
extern double LastCollectionCpuTime, LastCollectionRealTime;
inline bool CollectionMayStart(_ThreadLocalData *state) {
  return CollectionDisableFlag.load(std::memory_order_relaxed) == 0 && state->suspendDepth == 0;
}
// The thread's collection-suspend depth raised for a scope (when `on`) and
// lowered again on every way out.
class SuspendCollections {
 public:
  explicit SuspendCollections(_ThreadLocalData *state, bool on = true) : state_(on ? state : nullptr) {
    if (state_ != nullptr) state_->suspendDepth++;
  }
  ~SuspendCollections() {
    if (state_ != nullptr) state_->suspendDepth--;
  }
  SuspendCollections(const SuspendCollections &) = delete;
  SuspendCollections &operator=(const SuspendCollections &) = delete;

 private:
  _ThreadLocalData *state_;
};
// An object's address lock held for a scope, only in multithreaded mode, with
// the thread's collection-suspend depth raised; both are given back on every
// way out, an error or an interrupt included. Release() gives them back early.
class AddressLockRegion {
 public:
  AddressLockRegion(const void *address, _ThreadLocalData *state) {
    if (!MultithreadedMode) return;
    state->suspendDepth++;
    LockAddress(address, state);
    address_ = address;
    state_ = state;
  }
  ~AddressLockRegion() { Release(); }
  void Release() {
    if (state_ == nullptr) return;
    UnlockAddress(address_);
    state_->suspendDepth--;
    state_ = nullptr;
  }
  bool Held() const { return state_ != nullptr; }
  AddressLockRegion(const AddressLockRegion &) = delete;
  AddressLockRegion &operator=(const AddressLockRegion &) = delete;

 private:
  const void *address_ = nullptr;
  _ThreadLocalData *state_ = nullptr;
};
// Start-up (0) and restart (1): nothing pending, the thread bookkeeping and
// the language-level mutex and condition tables reset; the first start also
// starts the task monitor, and answers the message of its failed creation
// (null when it runs, and always at a restart).
const char *InitKernelEventState(int restart);
void RequestKernelStop();
// From kernel code: makes an interrupt pending once nothing that ends the
// computation is. From a signal handler or a host thread, only the lock-free
// form may be used.
void PostInterruptEvent();
void PostInterruptFromSignal();
void HandleInterruptEvent(_ThreadLocalData *state, int raise);
// The limits checked after a collection (cpuSeconds: the process CPU time).
void CheckResourceLimits(double cpuSeconds);
// The CPU time limit in seconds (-1 none), as kernelopts sets it; a limit
// also arms a process CPU timer, so that a computation that neither
// allocates nor meets a collection still reaches it.
extern std::atomic<int64_t> CpuLimitSeconds;
void SetCpuLimit(int64_t seconds);
// The status report to the front end (INTERFACE_STATUS), with the limit checks.
void ReportStatus();
// The value ReportStatus sends for a CPU time: 0, or a FLOAT of whole milliseconds.
DAG StatusCpuValue(double seconds);

// Fatal stops and signal handlers. Hosted mode (set from InitKovra's flag):
// no handlers are installed and memory exhaustion and the CPU limit raise
// instead of ending the host's process.
extern int HostedMode;
// Where the stops write their text for the front end (a socket, or standard error).
extern int FrontEndStopDescriptor;
// Set by the front-end link while it serves a front end: the last step of a
// fatal stop, which tells the front end the session is over.
extern void (*FrontEndQuitHook)();
extern std::atomic<int> StopInProgress;
// The signal that asked for the orderly stop now pending, or 0.
extern std::atomic<int> StopSignalNumber;
// The exit status of a process that a signal asked to stop (128 + the
// signal), or 0 when no signal did.
int SignalStopStatus();
extern char PreparedStopMessage[256];
extern size_t PreparedStopMessageLength;
extern char StartupSignalText[96];
void PrepareOutOfMemoryStop();
// The out-of-memory stop's INTERFACE_STOP call (static nodes, as BuildStopCall's).
DAG OutOfMemoryStopCall();
// What the out-of-memory stop sends from now on: a front end's frame of that
// call, made while memory is still there (bytes that do not fit are refused).
void SetPreparedStopBytes(const char *bytes, size_t n);
[[noreturn]] void FatalStop(int code, const char *message);
// The static INTERFACE_STOP(code + 128[, message]) call FatalStop sends.
DAG BuildStopCall(int code, const char *message);
void InstallStartupSignalHandlers();
void ResetSignalHandlers();
int InstallRuntimeSignalHandlers();
void StartupSignalHandler(int signal);
void RuntimeSignalHandler(int signal);
void ExitOnSignal(int signal);
const char *SignalName(int signal);

// ---------------------------------------------------------------------------
// The collector's rendezvous. The CollectorMutex is also the kernel mutex that
// the thread layer holds while it registers threads and counts participants.
// ---------------------------------------------------------------------------

extern pthread_mutex_t CollectorMutex;
extern pthread_cond_t CollectorWakeCondition, CycleDoneCondition, CollectionOverCondition;
extern int64_t ArrivalCounts[2];
extern int64_t ParticipantCount;  // kernel threads inside the kernel; under the CollectorMutex
extern std::atomic<uint64_t> CollectionCount;
extern std::atomic<int> MarkingStartedFlag;
// Conditions made here wait against CLOCK_MONOTONIC, so a change of the time
// of day neither shortens nor stretches a timed wait.
void InitMonotonicCondition(pthread_cond_t *condition);

// A static variable of kernel code that holds DAGs (one, or an array): every
// collection marks it and a restart, which starts a fresh heap, clears it to
// null, so code that fills such a variable lazily tests it for null first.
// Register with KOVRA_STATIC_ROOT(variable) at namespace or function scope.
struct StaticRoot {
  DAG *slots;
  int64_t count;
  StaticRoot *next;
  StaticRoot(DAG *slots, int64_t count);
};
void MarkStaticRoots(ThreadLocalMarkStack *stack);
void ClearStaticRoots();
#define KOVRA_STATIC_ROOT_JOIN2(a, b) a##b
#define KOVRA_STATIC_ROOT_JOIN(a, b) KOVRA_STATIC_ROOT_JOIN2(a, b)
#define KOVRA_STATIC_ROOT(variable)                                                   \
  static StaticRoot KOVRA_STATIC_ROOT_JOIN(staticRoot_, __LINE__)(                    \
      reinterpret_cast<DAG *>(&(variable)), int64_t(sizeof(variable) / sizeof(DAG)))

// ---------------------------------------------------------------------------
// Allocation (the heap's own records are private to the store)
// ---------------------------------------------------------------------------

// n >= 1 zeroed words; never null (exhaustion raises or stops the process).
Word *AllocWords(int64_t n);
Word GetBlockCapacity(DAG node);
bool IsHeapAddress(const void *address);

extern std::atomic<int64_t> NormalWordCount, TemporaryWordCount, WordCountOverflows,
    ExternalWordCount;
void NormalizeAllocationCounters();
DAG GetWordsAllocated();
int64_t GetHeapSizeWords();
int64_t CountFreeSlots(Word **freeLists, int64_t size);
DAG ListFreeSlotCounts();
DAG ListHeapRegions();
void ChargeExternalMemory(int64_t bytes);
DAG ListThresholdBytes();
DAG GetThresholdNumber();
// Words freed by the last collection's sweeps (kernelopts gcwordsreturned).
extern std::atomic<int64_t> CollectionWordsReturned;
// The builtin gc's collection: nothing while collections may not start, else
// a collection and then the small classes swept at once.
void CollectAndSweep(_ThreadLocalData *state);
// The same collection, then a LIST of 63 [type name, count, bytes] of the
// nodes it found live, with the NAME matrix in its attribute slot.
DAG MemoryUsage();

// ---------------------------------------------------------------------------
// Root lists, protected set and collection hooks
// ---------------------------------------------------------------------------

struct RootList {
  int64_t capacity;
  int64_t count;
  void **entries;
};
extern RootList RegisteredRoots, CacheTableRoots, ProtectedSet;
extern KernelMutex RootListMutex;
void AddToRootList(RootList *list, void *pointer);
int RemoveFromRootList(RootList *list, void *pointer);
typedef void (*CollectionHook)(void);
constexpr int kHookSlots = 25;
extern CollectionHook PreCollectionHooks[kHookSlots + 1], MarkHooks[kHookSlots + 1],
    PostCollectionHooks[kHookSlots + 1];
int AddPreCollectionHook(CollectionHook f);
int AddMarkHook(CollectionHook f);
int AddPostCollectionHook(CollectionHook f);
struct ThreadLocalMarkStack;
void MarkSavedRegisters(const Word *registers, ThreadLocalMarkStack *stack);
void MarkActivationChain(ActivationRecord *record, ThreadLocalMarkStack *stack);
extern uint8_t MarkEpoch;
// Marking entry points of the collector. Kind 0 reads a word as an exact
// node address; kinds 1 and 2 as a possible interior pointer (conservative).
void MarkDag(DAG x, ThreadLocalMarkStack *stack);
void MarkPossibleDag(Word w, ThreadLocalMarkStack *stack, int kind);
void MarkPossibleWord(Word w, ThreadLocalMarkStack *stack);
// Marks the store's headerless block that starts at block without reading
// its words (they are raw data); false when no such block is there.
bool MarkHeaderlessBlock(const void *block, ThreadLocalMarkStack *stack);
// Queues the words of [first, end) for the conservative scan.
void PushConservativeRange(const void *first, const void *end, ThreadLocalMarkStack *stack);
// For outside mark callbacks: 0 when no marking runs on the calling thread.
int MarkExternalWord(Word w);
// The start of the live-looking block that holds the address, or null.
Word *FindBlockStart(const void *address, PageDescriptor **descriptor);
// Whether a node the store has handed out and not reclaimed starts at the
// address: neither free nor garbage the last collection found (takes the heap
// lock; never while a collection marks).
bool IsAllocatedBlockStart(const void *address);
Word *BlockStartOf(const void *address, const PageDescriptor *d);
int BlockFitsCapacity(DAG node, const PageDescriptor *d);
// The parallel mark loop of one collector worker, and the whole mark phase.
void DrainMarkStacks(int64_t index, void *unused);
void MarkRoots(ThreadLocalMarkStack *stack, int64_t index);
KOVRA_API void ProtectFromGC(DAG x);
KOVRA_API int AllowGC(DAG x);
KOVRA_API int DisposeProtected(DAG x);
// The store's side of counted protection: a grown node takes over the moved
// node's protections; a freed node loses all of them (answers 1 when it had any).
void MoveProtection(DAG from, DAG to);
int ReleaseAllProtection(DAG x);
// A restart's fresh heap: the extra counts kept for the old heap's nodes go.
void ResetProtectionCounts();

// ---------------------------------------------------------------------------
// Hash tables
// ---------------------------------------------------------------------------

constexpr Word kNotFound = 2;  // the absent-key sentinel of every lookup
inline Word *NotFoundPair() { return reinterpret_cast<Word *>(kNotFound); }
inline bool Found(Word *pair) { return pair != NotFoundPair(); }
inline int64_t ScrambleKey(Word k) {
  int64_t s = (int64_t)k;
  return s ^ (s >> 3) ^ (s >> 12) ^ (s >> 32);
}

// Classic kind.
KOVRA_API DAG newhashtab(Word n);
KOVRA_API Word *search(Word k, DAG t);
KOVRA_API Word *hashinsert(Word k, Word v, DAG t);
KOVRA_API void clearhash(DAG t, int disposeFlag);
Word *HashReplace(Word k, Word v, DAG t);
Word *HashInsertIfAbsent(Word k, Word v, DAG t);
void HashDelete(Word k, DAG t);
Word HashRemove(Word k, DAG t);
int64_t CountHashEntries(DAG t);
DAG CopyHashTable(DAG t);
void DisposeHashTable(DAG t);
typedef int (*PairFilter)(Word key, Word value, void *data);
void HashFilter(DAG t, PairFilter keep, void *data);
// Classic iterator over the state words of a TableIterator: {slot, pair word, table}.
int HashIterStart(DAG t, Word *state);
Word *HashIterCurrent(Word *state);
Word *HashIterNext(Word *state);
// The guard messages of bit 44, raised by the classic and DynHash kinds alike.
extern const char kInsertWhileIteratingMessage[];
extern const char kDeleteWhileIteratingMessage[];

// DynHash kind.
KOVRA_API DAG DynHashNew(Word sizeHint, int rawKeys);
KOVRA_API Word *DynHashSearch(DAG t, Word k);
KOVRA_API Word *DynHashInsert(DAG t, Word k, Word v);
KOVRA_API Word *DynHashInsertUnique(DAG t, Word k, Word v);
KOVRA_API Word DynHashRemove(DAG t, Word k);
KOVRA_API void DynHashDelete(DAG t, Word k);
KOVRA_API int64_t DynHashCount(DAG t);
KOVRA_API void DynHashClear(DAG t, int disposeFlag);
KOVRA_API void DynHashDispose(DAG t);
KOVRA_API DAG DynHashCopy(DAG t);
KOVRA_API int DynHashEqualEntries(DAG a, DAG b);
KOVRA_API void DynHashFilter(DAG t, PairFilter keep, void *data);
KOVRA_API int DynHashIterStart(DAG t, Word *state);
KOVRA_API Word *DynHashIterCurrent(Word *state);
KOVRA_API Word *DynHashIterNext(Word *state);

// Cache kind (its operations come with the cache tables).
KOVRA_API Word *CacheSearch(DAG t, Word k);
KOVRA_API Word *CacheInsert(DAG t, Word k, Word v);
KOVRA_API Word CacheRemove(DAG t, Word k);
KOVRA_API void CacheDelete(DAG t, Word k);
KOVRA_API int64_t CacheCount(DAG t);
KOVRA_API void CacheClear(DAG t, int disposeFlag);
KOVRA_API DAG CacheCopy(DAG t);
KOVRA_API void CacheDispose(DAG t);
KOVRA_API Word CacheRemovePermanent(DAG t, Word k);
KOVRA_API void CacheFilter(DAG t, PairFilter keep, void *data);
KOVRA_API int CacheIterStart(DAG t, Word *state);
KOVRA_API Word *CacheIterCurrent(Word *state);
KOVRA_API Word *CacheIterNext(Word *state);
// Rows: size rounded up to a power of two (1 below 1); listed in the CacheList.
KOVRA_API DAG CacheNew(int64_t size, int rawKeys);
KOVRA_API Word *CacheInsertPermanent(DAG t, Word k, Word v);
// EXPSEQs of key = value, rows in order.
KOVRA_API DAG CacheTemporaryEntries(DAG t);
KOVRA_API DAG CachePermanentEntries(DAG t);
KOVRA_API int64_t CacheRowCount(DAG t);
// The printable call Cache(capacity, ...) of a TABLE whose hash table is a Cache.
KOVRA_API DAG CacheToFunctionForm(DAG tableNode);
// Every Cache made by CacheNew, held weakly (key and value the Cache).
extern DAG CacheList;
extern KernelMutex CacheListMutex;
void InitCacheList(int restart);
// Tests only: called by the first CacheNew that finds no list, before it makes one.
extern void (*CacheListCreationHook)();
// Empties the temporary pairs of every listed Cache.
void ClearAllCaches();
// In units of 128 words; -1 for no limit.
int64_t GetCacheClearLimit();
// `infinity` or a non-negative integer.
void SetCacheClearLimit(DAG x);
int CacheClearDue(int64_t heapWords);

// Iteration over any kind: the kind, then that kind's state (DynHash's is the largest).
struct TableIterator {
  Word kind;
  Word state[132];
};
int StartTableIteration(DAG table, TableIterator *it);
Word *TableIterCurrent(TableIterator *it);
Word *TableIterNext(TableIterator *it);

// Operations over any kind, dispatched on the kind bits read afresh each call.
Word *TableSearch(DAG t, Word k);
Word *TableInsert(DAG t, Word k, Word v);
Word *TableReplace(DAG t, Word k, Word v);
Word TableRemove(DAG t, Word k);
void TableDelete(DAG t, Word k);
int64_t TableCount(DAG t);
void TableClear(DAG t, int disposeFlag);
DAG TableCopy(DAG t);
void TableDispose(DAG t);
void TableFilter(DAG t, PairFilter keep, void *data);
DAG FindKeyByValue(DAG table, Word value, int64_t *count);
DAG FindKeyByType(DAG table, DAG type, int64_t *count);
int AreHashTablesEqual(DAG a, DAG b);
int64_t FindInExpseq(DAG s, DAG x);

// ---------------------------------------------------------------------------
// Procedure remember tables and the registry of changed objects
// ---------------------------------------------------------------------------

// Word 4 of a PROC holds EmptyExpseq or a holder, an EXPSEQ {stamp, table}:
// the stamp is the registry's generation at the table's last purge, kept as a
// raw word (generations are odd, so it also reads as an immediate integer).
// In multithreaded mode a procedure without option `shared` is seen by each
// thread through its own holder in state->rememberTables; with `shared` every
// thread uses word 4 under address locks (the PROC's, then the table's).

// The table the calling thread sees, purged first; EmptyExpseq when none.
DAG GetRememberTable(DAG procedure);
// Makes table (or EmptyExpseq: no table) the procedure's, in a new holder.
void SetRememberTable(DAG procedure, DAG table);
// The value remembered for the arguments (a NAME stands for its value), or
// kNotFound. With a level >= 0 only an entry recorded at that level or above
// answers, and it answers its result.
Word LookupRemember(DAG procedure, DAG arguments, int64_t level);
// Records result for the arguments, {result, level} unless level is -1; the
// table is made on first use from the procedure's options.
void AddRemember(DAG procedure, DAG arguments, DAG result, int64_t level);
// The calling thread's holder for a procedure without `shared` (multithreaded
// mode), copied from word 4 on first use; EmptyExpseq when there is nothing.
DAG GetThreadRememberHolder(DAG procedure);
// False when the key or the value contains one of the names (an EXPSEQ),
// looking into neither procedure nor module-definition bodies.
bool RememberEntryUnaffected(Word key, Word value, DAG names);
// True when sub occurs in expression, procedure and module bodies not entered.
bool HasSubexprNoProcs(DAG expression, DAG sub);
// True when some element of the EXPSEQ patterns occurs, as HasSubexprNoProcs.
bool HasAnySubexprNoProcs(DAG expression, DAG patterns);

// The registry of objects reported as changed: every report advances the
// generation by 2 and stamps the given objects with it. Held weakly: after
// marking, objects nothing else reached leave it.
Word CurrentRememberGeneration();
// Stamps the elements of an EXPSEQ from position first on, the last first.
void ReportChangedObjects(DAG objects, Word first);
// An EXPSEQ of the objects stamped after `since` and at or before `upTo`.
DAG ChangedObjectsBetween(Word since, Word upTo);
int64_t ChangedObjectCount();
void CompactChangedObjects();
// Count 0 and generation 1; with release the arrays are freed as well.
void ResetChangedObjects(int release);

// ---------------------------------------------------------------------------
// Tables in the collector: structure marking, weak rules, pruning
// ---------------------------------------------------------------------------

// The collector's mark test for the weak phases: 1 for immediates, null,
// marked or protected blocks and words that are no heap block.
int IsBlockMarked(Word w);
// Mark a table's own nodes (directories, slot sequences, buckets), not its entries.
void HashMarkTableStruct(DAG table, ThreadLocalMarkStack *stack);
KOVRA_API void DynHashMarkTableStruct(DAG table, ThreadLocalMarkStack *stack);
KOVRA_API void CacheMarkTableStruct(DAG table, ThreadLocalMarkStack *stack);
// The structure rule of any kind (the HASHTAB operand rule for a weak table).
void MarkTableStruct(DAG table, ThreadLocalMarkStack *stack);
// Mark a table in full: its nodes and every key and value.
void HashMarkTable(DAG table, ThreadLocalMarkStack *stack);
KOVRA_API void DynHashMarkTable(DAG table, ThreadLocalMarkStack *stack);
KOVRA_API void CacheMarkTable(DAG table, ThreadLocalMarkStack *stack);
// The weak decision over a table's pairs after the strong marking: dropped
// pairs leave the table, kept ones have their key and value marked.
void MarkRememberTableWeak(DAG table, ThreadLocalMarkStack *stack);
KOVRA_API void DynHashMarkRememberTable(DAG table, ThreadLocalMarkStack *stack);
KOVRA_API void CacheMarkRememberTable(DAG table, ThreadLocalMarkStack *stack);
// After the last drain: drop every pair whose value is dead.
void HashPruneDeadValues(DAG table);
KOVRA_API void DynHashPruneDeadValues(DAG table);
// The RememberList: weak language tables and procedures whose remember
// tables are held weakly; key and value of each pair the same node.
extern DAG RememberList;
extern KernelMutex RememberListMutex;
void InitRememberList(int restart);
void AddToRememberList(DAG tableOrProcedure);
// The structures of the listed tables, before the strong drains.
void MarkRememberListStructures(ThreadLocalMarkStack *stack);
// Every listed table by its weak rule, as root work of the last drain.
void MarkAllRememberTables(ThreadLocalMarkStack *stack);
// The pruning of every table registered in CacheTableRoots, after the last drain.
void PruneCacheTableRoots();
// A kernel thread's map from procedures to its own remember tables: among the
// roots, the map's nodes, system procedures' tables by structure and the
// others in full; after the strong drains, the pairs of dead procedures go and
// system procedures' tables are decided by their weak rule.
void MarkThreadRememberMapRoots(DAG map, ThreadLocalMarkStack *stack);
void DecideThreadRememberMap(DAG map, ThreadLocalMarkStack *stack);
// Replaceable in tests (null = the collector's own): the alive test, the
// traced mark and the mark of a node alone that the weak phase uses.
struct WeakPhaseHooks {
  int (*isAlive)(Word w);
  void (*trace)(DAG x, ThreadLocalMarkStack *stack);
  void (*setMark)(DAG x);
};
extern WeakPhaseHooks WeakPhase;

// ---------------------------------------------------------------------------
// Finalisation of registered objects (MODULE unload actions, FOREIGN releases)
// ---------------------------------------------------------------------------

constexpr Word kFinalizationPendingBit = HeaderBit(48);  // found dead, kept for its finaliser
void InitFinalizers(int restart);
void RegisterFinalizable(DAG object, _ThreadLocalData *state);
// Takes an object that is freed at once off the finaliser's lists.
void ForgetFinalizable(DAG object, _ThreadLocalData *state);
// Marking: the two list nodes before the drains; the weak step in the last drain.
void MarkFinalizerLists(ThreadLocalMarkStack *stack);
void MarkDeadFinalizables(ThreadLocalMarkStack *stack);
// The rendezvous: the last arrival makes the run pending; the first resumed
// kernel thread claims it (1) and runs it once it holds no collector lock.
void SetFinalizerRunPending();
int ClaimFinalizerRun();
void RunFinalizersAfterCollection(_ThreadLocalData *state);
// Finalises every registered object, live or dead (quit, stop, done, restart).
void RunAllFinalizers();
int64_t CountFinalizables();
// The finalisers of the two kinds, replaceable so that tests see the calls.
typedef void (*FinalizerAction)(DAG object);
extern FinalizerAction RunModuleUnloadAction, DisposeForeignObjectAction;

// ---------------------------------------------------------------------------
// Hashes
// ---------------------------------------------------------------------------

constexpr uint64_t kStringHashSeed = 0xa85954a1b9d09567ull;
KOVRA_API uint64_t hashstring(const char *text);
KOVRA_API uint64_t hashnstring(const char *bytes, size_t n);
uint64_t HashDag(DAG node);
uint64_t HashAppendBytes(const void *bytes, size_t n, uint64_t *running);
extern DAG SumSideTable;
extern KernelRwLock SumSideTableLock;

// ---------------------------------------------------------------------------
// The simplification table: the one shared copy of every simplified node
// ---------------------------------------------------------------------------

typedef uint64_t (*UniqueDagHashFunction)(DAG node);
// Called with the stored node first and the candidate second; 1 when equal.
typedef int (*UniqueDagEqualFunction)(DAG stored, DAG candidate);
struct UniqueDagTable {
  std::atomic<Word *> block;  // the current slot block (a BINARY node), or null
  UniqueDagHashFunction hash;
  UniqueDagEqualFunction equal;
};
extern UniqueDagTable SimplificationTable;
void InitSimplificationTable(UniqueDagTable *table, int k, UniqueDagHashFunction hash,
                             UniqueDagEqualFunction equal);
// The stored node equal to x, or x itself after storing it; never null. Sets no
// header bits: the caller sets bit 38.
DAG FindOrAddUniqueDag(UniqueDagTable *table, DAG x, uint64_t hash);
// The stored node equal to x, or null; stores nothing.
DAG FindUniqueDag(UniqueDagTable *table, DAG x, uint64_t hash);
// Collector hooks: mark the chain's blocks (not their entries) at the start of
// marking; after marking, drop every entry of every block whose node is dead.
void MarkSimplificationTableBlocks(struct ThreadLocalMarkStack *stack);
void PruneSimplificationTable(UniqueDagTable *table, struct ThreadLocalMarkStack *stack);
// Which nodes the prune keeps (the collector's mark test, replaceable in tests).
typedef int (*UniqueDagLiveTest)(DAG node);
void PruneUniqueDagTable(UniqueDagTable *table, UniqueDagLiveTest isLive);
// Slots of the current block, and the live entries over the whole chain.
int64_t UniqueDagTableSlots(UniqueDagTable *table);
int64_t CountUniqueDagEntries(UniqueDagTable *table);

// ---------------------------------------------------------------------------
// Symbol tables and name spaces
// ---------------------------------------------------------------------------

extern DAG NameTable, StringTable;
extern KernelRwLock NameTableLock, StringTableLock;
extern DAG NameSpaceList;
void InitializeKernelTables(int restart);
KOVRA_API DAG naminstall(const char *text);
KOVRA_API DAG strinstall(const char *text);
// A static root of installed names, texts[i] in slot i (an array or a struct
// of DAGs), filled on first use and again after a restart has cleared it. The
// last slot is published last, so a thread that finds it set reads them all.
void FillStaticNames(DAG *slots, const char *const *texts, int64_t count);
template <typename T, size_t N>
inline T &StaticNames(T &table, const char *const (&texts)[N]) {
  static_assert(sizeof(T) == N * sizeof(DAG), "one text per slot");
  DAG *slots = reinterpret_cast<DAG *>(&table);
  if (__atomic_load_n(&slots[N - 1], __ATOMIC_ACQUIRE) == nullptr) FillStaticNames(slots, texts, int64_t(N));
  return table;
}
DAG InstallCharString(int c);
DAG InstallByType(const char *text, Word typebits);
DAG InstallInSymbolTable(uint64_t hash, const char *text, Word typebits, DAG *table,
                         KernelRwLock *lock);
DAG InstallCountedText(const char *text, size_t n, Word typebits);
Word *FindName(const char *text);
Word *FindNameUnlocked(const char *text);
Word *FindString(const char *text, uint64_t hash);
Word *FindTextPair(uint64_t hash, const char *text, DAG table);
Word *FindTextPairCounted(uint64_t hash, const char *text, DAG table);
DAG InternDag(DAG node);
DAG InstallDagInTable(DAG node, DAG *table);
DAG SwitchNameSpace(DAG id);
DAG DeleteNameSpace(DAG id);
DAG InitNameSpaces();
DAG NameSpaceBuiltin(DAG action, DAG id);
// The thread's procedure-simplifier slot (a word holding a node or EmptyExpseq).
DAG *ProcedureSimplifierSlot(_ThreadLocalData *state);

// ---------------------------------------------------------------------------
// Sequences, long strings, pointer sets, memory areas
// ---------------------------------------------------------------------------

DAG JoinExpseqs(DAG a, DAG b);
DAG JoinExpseqsFlat(DAG a, DAG b);
DAG JoinStatseqs(DAG a, DAG b);
DAG CollectReachableNames(DAG x);
int LengthLess(DAG a, DAG b);
// Appending in place to a fresh unsimplified EXPSEQ (the evaluator's).
KOVRA_API DAG Append2(DAG sequence, DAG element);
KOVRA_API DAG Append3(DAG sequence, DAG first, DAG second);
// Append2 for a sequence others may still hold: a moved node's old block is
// left as it was instead of being freed.
DAG Append2Keeping(DAG sequence, DAG element);

KOVRA_API char *NewLongString(void);
KOVRA_API void ClearLongString(char *s);
KOVRA_API char *AppendToString(char *s, int c);
KOVRA_API char *AppendStringToString(char *s, const char *t);
KOVRA_API void SetCharInString(char *s, int64_t i, int c);
KOVRA_API int64_t LongStringLength(char *s);
KOVRA_API void DisposeString(char *s);
KOVRA_API DAG StringToName(char *s);
KOVRA_API DAG StringToKString(char *s);
int64_t LongStringCapacity(char *s);
// The preprocessor's line buffer: an inline area of 128 bytes that may grow.
struct LineBuffer {
  char inlineArea[128];
  char *area;          // inlineArea, or a heap block once the line outgrew it
  int64_t lineNumber;  // the source line held
  int64_t capacity;
  int64_t length;
  int64_t position;    // the next character to hand out
};
void FreeLineBuffer(LineBuffer *buffer);

DAG NewPointerSet(Word n);
Word FindInPointerSet(DAG set, Word p);
DAG AddToPointerSet(DAG set, Word p);
DAG PointerSetFromSequence(DAG s);
DAG CompactPointerSet(DAG set);
DAG GetSoleSetMember(DAG set);
DAG FirstSetMember(DAG set, Word *position);
DAG NextSetMember(DAG set, Word *position);

struct MemoryArea {
  Word *wordBlocks;
  Word *largeBlocks;
  uint32_t flags;
  uint32_t pad;
  int64_t blockSize;
  Word *freeList;
  int64_t used;
  int64_t total;
  Word unused;
  const char *name;
};
constexpr uint32_t kAreaExtraWord = 1;  // one extra word per bump allocation
constexpr uint32_t kAreaNoClear = 2;    // allocated words are not cleared
void initarea(MemoryArea *area, uint32_t flags, const char *name);
MemoryArea *area_create(uint32_t flags, const char *name);
Word *WordAlloc(MemoryArea *area, int64_t n);
void *freearea(MemoryArea *area);
void area_dispose(MemoryArea *area);
void FreeAreaBlock(Word *block);
void InitMemoryAreaPool(int restart);

// ---------------------------------------------------------------------------
// Object-store start-up (called by the kernel's initialisation)
// ---------------------------------------------------------------------------

// Brings the store up on the calling thread: memory manager, the thread's
// state and heap, EmptyExpseq and the symbol tables. Answers 1, or 0 when the
// memory could not be reserved or a thread of the kernel's could not start.
int StartObjectStore();
// When StartObjectStore failed at a step with a message of its own (a thread
// that could not be created): that message; null otherwise.
extern const char *StoreStartFailure;
// The store's half of a restart: the thread state released, the kernel-wide
// state reset (a fresh heap), the store's own globals and the thread state
// built again. Answers 1, or 0 when the fresh heap could not be had.
int RestartObjectStore();
void ResetKernelForRestart();
void InitRestartableGlobals(int restart);
// The front end's kind from its answer to INTERFACE_GET(version); sets
// InterfaceKind and CharacterInterface and, for a NAME, the help letter.
extern int64_t InterfaceKind;
void DetectInterfaceKind(DAG answer, char *letter);
