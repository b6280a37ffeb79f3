// Integers and exact numbers: the integer representation and its conversions,
// the GMP binding (entry-point table, memory functions, per-thread state, word
// guards) and the integer arithmetic; the other numeric services follow by topic.
#pragma once

#include <gmp.h>  // the mpz types only: every call goes through GmpFunctionTable

#include <cstddef>
#include <cstdint>

#include "store/dag.h"

// ---------------------------------------------------------------------------
// Integer representation
// ---------------------------------------------------------------------------

// An IntegerDag is an immediate 2v+1 for |v| <= 2^62-1, else an INTPOS/INTNEG
// node: header (length = limbs + 3), {alloc, size} (word 1), limb pointer to
// word 3 (word 2), limbs. GMP works on word 1 of such a node in place.
static_assert(sizeof(MpzHeader) == 16, "the node layout embeds GMP's integer header");

inline mpz_ptr NodeMpz(DAG x) { return reinterpret_cast<mpz_ptr>(x + 1); }
inline mpz_ptr AsMpz(MpzHeader *h) { return reinterpret_cast<mpz_ptr>(h); }
inline int32_t IntegerNodeSize(DAG x) { return (int32_t)(x[1] >> 32); }
inline int32_t IntegerNodeAlloc(DAG x) { return (int32_t)(uint32_t)x[1]; }
inline Word IntegerNodeLimbs(DAG x) {
  int32_t s = IntegerNodeSize(x);
  return (Word)(s < 0 ? -(int64_t)s : s);
}
inline bool IsIntegerNode(DAG x) {
  if (!IsNode(x)) return false;
  DagTypeId t = HeaderType(x[0]);
  return t == INTPOS || t == INTNEG;
}
inline bool IsInteger(DAG x) { return IsImmediate(x) || IsIntegerNode(x); }
inline bool IsZeroWord(DAG x) { return (Word)x == 1 || (Word)x == kNegativeZeroWord; }
// An immediate fits exactly these values; -2^62 is a one-limb INTNEG node.
inline bool FitsImmediate(int64_t v) { return v >= -kMaxImmediate && v <= kMaxImmediate; }

// Powers 10^0 .. 10^18 as machine values.
extern const int64_t kPowersOfTen[19];

// IEEE constants by their bits, the exception flags and the complex helpers.
#include "platform/hfloat_support.h"

// Constructors.
KOVRA_API DAG Newint(int64_t v);
KOVRA_API DAG NewInteger(int64_t v);
// The unsigned machine value v as an integer.
DAG NewUnsignedInteger(uint64_t v);
// The integer of a magnitude of up to two limbs and a sign (a negative zero is zero).
DAG NewIntegerOfMagnitude(unsigned __int128 magnitude, bool negative);
// A node of n + 3 words, alloc n, size 0, limb pointer at word 3; limbs not cleared.
KOVRA_API DAG newGMPInteger(Word n, DagTypeId type);
void InitIntegerHeader(DAG node, Word n, DagTypeId type);
void SetIntegerLimbCount(DAG node, Word n);
KOVRA_API DAG newGMPIntFromExtern(mpz_srcptr z);
KOVRA_API DAG newGMPIntFromString(const char *text, _ThreadLocalData *state);
// A per-thread temporary as an integer; a large one gives its block without a copy.
DAG IntegerFromTempMpz(mpz_ptr temporary);
DAG CopyMpzIntoInteger(DAG node, mpz_srcptr z);
DAG ForceBigInteger(DAG word);
DAG MakeOneLimbInteger(DAG word);
DAG OneLimbIntegerInto(DAG word, DAG node);
DAG CopyIntegerInto(DAG node, DAG integer);
// The machine value v: immediate when it fits, else one limb written into node
// (at least four words; flag bits kept) or into a new node.
DAG WordIntegerInto(int64_t v, DAG node);

// Conversions to machine values.
KOVRA_API int64_t IntegerValue(DAG x);
KOVRA_API long long LongLongValue(DAG x);
KOVRA_API bool FitIntoWord(DAG x);
bool IntegerFitsWord(DAG x);
// The value of an integer that fits a signed 64-bit word; *fits = 0 (and 0
// answered) otherwise. Never signals.
int64_t IntegerWordValue(DAG x, int *fits);
bool IntegerEqualsWord(DAG x, int64_t v);
DAG NormalizeInteger(DAG x);
// A result GMP wrote into a node of newGMPInteger, made the caller's integer:
// immediate when it fits (the node is given back), else shortened to its limbs.
DAG FinishOwnNode(DAG x, _ThreadLocalData *state);
// Correctly rounded (nearest, ties to even); beyond the double range +-infinity.
double IntegerToDouble(DAG x);

// Decimal measures.
int CountDecimalDigitsOfWord(DAG x);
int64_t IntegerDecimalLength(DAG x);
int64_t AdjustDecimalDigitEstimate(DAG x, int64_t n);
DAG PowerOfTenInteger(int64_t n, DAG node);

// Printing, comparison, sign.
DAG IntegerToName(DAG x);
int CompareIntegerMagnitudes(DAG a, DAG b);
DAG NegateInteger(DAG x);
DAG NegateIntegerInPlace(DAG x);
bool IsOddInteger(DAG x);
bool IsValidIntegerDag(DAG x);

// ---------------------------------------------------------------------------
// GMP binding
// ---------------------------------------------------------------------------

typedef void *(*GmpAllocFunction)(size_t bytes);
typedef void *(*GmpReallocFunction)(void *p, size_t oldBytes, size_t newBytes);
typedef void (*GmpFreeFunction)(void *p, size_t bytes);

// The 44 entry points in their fixed order (entry 9 is the version text).
struct GmpFunctions {
  void (*tdiv_q_2exp)(mpz_ptr, mpz_srcptr, mp_bitcnt_t);              // 0
  void (*clear)(mpz_ptr);                                             // 1
  void (*mul_ui)(mpz_ptr, mpz_srcptr, unsigned long);                 // 2
  void (*add_ui)(mpz_ptr, mpz_srcptr, unsigned long);                 // 3
  int (*probab_prime_p)(mpz_srcptr, int);                             // 4
  void (*divexact)(mpz_ptr, mpz_srcptr, mpz_srcptr);                  // 5
  int (*cmpabs_d)(mpz_srcptr, double);                                // 6
  int (*cmp)(mpz_srcptr, mpz_srcptr);                                 // 7
  void (*mul_si)(mpz_ptr, mpz_srcptr, long);                          // 8
  const char *version;                                                // 9
  void (*divexact_ui)(mpz_ptr, mpz_srcptr, unsigned long);            // 10
  void (*gcd)(mpz_ptr, mpz_srcptr, mpz_srcptr);                       // 11
  void (*mul)(mpz_ptr, mpz_srcptr, mpz_srcptr);                       // 12
  void (*sub_ui)(mpz_ptr, mpz_srcptr, unsigned long);                 // 13
  void (*powm)(mpz_ptr, mpz_srcptr, mpz_srcptr, mpz_srcptr);          // 14
  int (*cmpabs)(mpz_srcptr, mpz_srcptr);                              // 15
  void (*sqrt)(mpz_ptr, mpz_srcptr);                                  // 16
  void (*init)(mpz_ptr);                                              // 17
  unsigned long (*tdiv_qr_ui)(mpz_ptr, mpz_ptr, mpz_srcptr, unsigned long);  // 18
  void (*powm_ui)(mpz_ptr, mpz_srcptr, unsigned long, mpz_srcptr);    // 19
  void (*and_)(mpz_ptr, mpz_srcptr, mpz_srcptr);                      // 20
  int (*divisible_p)(mpz_srcptr, mpz_srcptr);                         // 21
  double (*get_d)(mpz_srcptr);                                        // 22
  void (*fac_ui)(mpz_ptr, unsigned long);                             // 23
  void (*bin_uiui)(mpz_ptr, unsigned long, unsigned long);            // 24
  void (*add)(mpz_ptr, mpz_srcptr, mpz_srcptr);                       // 25
  void (*sub)(mpz_ptr, mpz_srcptr, mpz_srcptr);                       // 26
  int (*set_str)(mpz_ptr, const char *, int);                         // 27
  void (*tdiv_qr)(mpz_ptr, mpz_ptr, mpz_srcptr, mpz_srcptr);          // 28
  size_t (*sizeinbase)(mpz_srcptr, int);                              // 29
  unsigned long (*gcd_ui)(mpz_ptr, mpz_srcptr, unsigned long);        // 30
  unsigned long (*tdiv_q_ui)(mpz_ptr, mpz_srcptr, unsigned long);     // 31
  void (*pow_ui)(mpz_ptr, mpz_srcptr, unsigned long);                 // 32
  int (*divisible_ui_p)(mpz_srcptr, unsigned long);                   // 33
  unsigned long (*fdiv_ui)(mpz_srcptr, unsigned long);                // 34
  void (*fdiv_r)(mpz_ptr, mpz_srcptr, mpz_srcptr);                    // 35
  void (*tdiv_q)(mpz_ptr, mpz_srcptr, mpz_srcptr);                    // 36
  void (*set_memory_functions)(GmpAllocFunction, GmpReallocFunction, GmpFreeFunction);  // 37
  char *(*get_str)(char *, int, mpz_srcptr);                          // 38
  int (*snprintf_)(char *, size_t, const char *, ...);                // 39
  void (*ui_pow_ui)(mpz_ptr, unsigned long, unsigned long);           // 40
  void (*neg)(mpz_ptr, mpz_srcptr);                                   // 41
  mp_limb_t (*getlimbn)(mpz_srcptr, mp_size_t);                       // 42
  size_t (*size)(mpz_srcptr);                                         // 43
};
constexpr int kGmpEntryCount = 44;
static_assert(sizeof(GmpFunctions) == kGmpEntryCount * sizeof(void *));
extern GmpFunctions GmpFunctionTable;
// The kernel's name of each entry and its failure code.
extern const char *const kGmpEntryNames[kGmpEntryCount];
extern const int kGmpEntryCodes[kGmpEntryCount];
extern const int kGmpLookupOrder[kGmpEntryCount];

// Loading (Linux: the system library found by its soname).
void LoadGmpLibrary();
int LoadGmpFunctions(const char *path);
// Fills a table through lookup(symbol); answers the code of the first missing
// entry in the lookup order, or 0. The library's symbol of an entry is its
// kernel name with "__kovra_" replaced by "__".
int FillGmpFunctionTable(GmpFunctions *table, void *(*lookup)(const char *symbol, void *data),
                         void *data);
[[noreturn]] void GmpNotLoadedStub();
DAG GmpVersionString();
bool GmpLibraryLoaded();
// GMP's limb-array functions that the exact sums of fractions with a word
// denominator use directly (no allocation, no temporaries); all null when the
// library lacks one, and the sums then take the integer routines.
struct GmpLimbFunctions {
  mp_limb_t (*mod_1)(mp_srcptr a, mp_size_t n, mp_limb_t d);
  void (*divexact_1)(mp_ptr q, mp_srcptr a, mp_size_t n, mp_limb_t d);
  mp_limb_t (*mul_1)(mp_ptr r, mp_srcptr a, mp_size_t n, mp_limb_t w);
  mp_limb_t (*addmul_1)(mp_ptr r, mp_srcptr a, mp_size_t n, mp_limb_t w);
  mp_limb_t (*submul_1)(mp_ptr r, mp_srcptr a, mp_size_t n, mp_limb_t w);
};
extern GmpLimbFunctions GmpLimbTable;

// Memory functions given to GMP, and the kernel triple behind them.
void *GmpAllocTrampoline(size_t bytes);
void *GmpReallocTrampoline(void *p, size_t oldBytes, size_t newBytes);
void GmpFreeTrampoline(void *p, size_t bytes);
void *AllocGmpLimbsInHeap(size_t bytes);
void *ReallocGmpLimbsInHeap(void *p, size_t oldBytes, size_t newBytes);
void FreeGmpLimbsInHeap(void *p, size_t bytes);
// Limb blocks of this many words or more have three header words (room for an
// integer node's header), so that a large result becomes a node in place.
constexpr Word kInPlaceLimbThreshold = 16384;

// The allocator stack of the calling thread.
int PushGmpAllocators(_ThreadLocalData *state);
void PushGmpAllocatorsNoUnwind(_ThreadLocalData *state);
void PushGmpAllocatorFunctions(GmpAllocFunction alloc, GmpReallocFunction realloc,
                               GmpFreeFunction free, _ThreadLocalData *state);
int PopGmpAllocators(bool check, _ThreadLocalData *state);
void PopGmpAllocatorsOnUnwind(const char *message, void *data);
int CreateGmpAllocatorRecord();
int ReleaseGmpAllocatorRecord();
GmpAllocatorRecord *CurrentGmpAllocatorRecord();

// Per-thread state.
void CreateGmpThreadKey(bool reinitialising);
void InitThreadGmpState(bool reinitialising, _ThreadLocalData *state);
void ReleaseThreadGmpState(_ThreadLocalData *state);
void MarkThreadGmpState(_ThreadLocalData *state, ThreadLocalMarkStack *stack);
void EnsureGmpScratchBuffer(int32_t n);
// 10^n from the thread's ring of 16; valid until 16 more distinct exponents are asked for.
mpz_ptr GetPowerOfTenMpz(uint64_t n);
inline mpz_ptr MainGmpTemporary(_ThreadLocalData *state) { return AsMpz(&state->gmpState.mainTemporary); }
// A GMP call cannot be stopped halfway, and a heap refusal inside it ends the
// process: a call whose operands or result come to this many limbs is refused
// first (the allocator's out-of-memory error) when the data limit has no room
// for them and GMP's working space besides.
void RefuseGmpWorkBeyondDataLimit(double limbs);
// Events that met a GMP memory callback wait there (a callback never raises);
// they are serviced once the GMP call has returned.
void ServiceDeferredGmpEvents(_ThreadLocalData *state);
inline void AfterGmpCall(_ThreadLocalData *state) {
  if (__builtin_expect(state->gmpState.deferredEvents != 0, 0)) ServiceDeferredGmpEvents(state);
}

// Word guards: 64-bit words where GMP's word variants take words up to 2^32 - 1.
void MpzTdivQ2expChecked(mpz_ptr q, mpz_srcptr n, uint64_t bits);
void MpzMulWord(mpz_ptr r, mpz_srcptr a, uint64_t w);
void MpzAddWord(mpz_ptr r, mpz_srcptr a, uint64_t w);
void MpzMulSignedWord(mpz_ptr r, mpz_srcptr a, int64_t w);
void MpzDivexactWord(mpz_ptr q, mpz_srcptr n, uint64_t w);
void MpzSubWord(mpz_ptr r, mpz_srcptr a, uint64_t w);
uint64_t MpzTdivQrWord(mpz_ptr q, mpz_ptr r, mpz_srcptr n, uint64_t d);
void MpzPowmWord(mpz_ptr r, mpz_srcptr b, uint64_t e, mpz_srcptr m);
void MpzFacChecked(mpz_ptr r, uint64_t n);
void MpzBinChecked(mpz_ptr r, uint64_t n, uint64_t k);
uint64_t MpzGcdWord(mpz_srcptr a, uint64_t w);
uint64_t MpzTdivQWord(mpz_ptr q, mpz_srcptr n, uint64_t d);
void MpzPowChecked(mpz_ptr r, mpz_srcptr b, uint64_t e);
uint64_t MpzFdivWord(mpz_srcptr n, uint64_t d);
void MpzWordPowWord(mpz_ptr r, uint64_t b, uint64_t e);

// ---------------------------------------------------------------------------
// Integer arithmetic (holders: caller-owned nodes with room for the result)
// ---------------------------------------------------------------------------

DAG AddIntegers(DAG a, DAG b, DAG holder = nullptr);
DAG MultiplyIntegers(DAG a, DAG b, DAG holder = nullptr);
// base^n for n >= 0 (n = 0 is the caller's); a zero of any numeric kind gives 0.
DAG PowerIntegerByWord(DAG base, int64_t n);
DAG IntegerQuoRem(DAG a, DAG b, DAG *remainder);
DAG IntegerQuoRemUnchecked(DAG a, DAG b, DAG quotientHolder, DAG *remainderHolder);
DAG DivideBigIntegers(DAG a, DAG b, DAG quotientHolder, DAG *remainderHolder);
DAG DivideIntegersExact(DAG a, DAG b, DAG holder);
DAG HalveInteger(DAG a);
// Destructive: either operand node may be overwritten and answered.
DAG IntegerGcd(DAG a, DAG b);
int64_t WordGcd(int64_t a, int64_t b);
void CancelIntegerGcd(DAG a, DAG b, DAG out[2]);
DAG ModInteger(DAG q, DAG m, bool symmetric);
DAG ShiftIntegerByDecimalDigits(DAG x, int64_t n);
DAG ScaleIntegerByPowerOfTen(DAG x, int64_t n);

// ---------------------------------------------------------------------------
// Numeric events (the event machinery; handlers live in environment word 9)
// ---------------------------------------------------------------------------

enum NumericEventKind {
  kNumericInvalidOperation = 1, kNumericDivisionByZero = 2, kNumericOverflow = 3,
  kNumericUnderflow = 4, kNumericInexact = 5, kNumericRealToComplex = 6,
};
constexpr int kNumericEventCount = 6;

// Reports an exceptional result and answers what replaces it. operation is
// the NAME of the operator or builtin with one or two operands (operand2 may
// be null), or an expression sequence (operation, [operands], default) whose
// third element is the default when defaultValue is null. Never returns when
// the handler raises.
DAG SignalNumericEvent(int kind, DAG operation, DAG operand1, DAG operand2, DAG defaultValue,
                       int requireSameKind);
// The same with the operation's name as text and requireSameKind 0; operands
// is null (none), one operand, or an EXPSEQ or LIST of the operands.
DAG SignalNumericEvent(int kind, const char *operation, DAG operands, DAG defaultResult,
                       _ThreadLocalData *state);
DAG SignalInexactEvent(DAG operation, DAG operand1, DAG operand2, DAG defaultValue, int requireSameKind);
void SetNumericEventStatus(int kind, int64_t value);
// The handler of an event in the current activation (`default` while none is set).
DAG CurrentNumericEventHandler(int kind, _ThreadLocalData *state);
// Stores the value of NumericEventLocation (the thread's own when the name is per-thread).
void SetNumericEventLocation(DAG location, _ThreadLocalData *state);
// Raises "numeric exception: " and the event's text.
[[noreturn]] void RaiseNumericException(int kind);
// "handler returned %1; should return numeric value".
extern const char kMsgHandlerNotNumeric[];
int64_t GetNumericEventStatus(int kind);
void InitNumericEventState(_ThreadLocalData *state);
// Run a computation with the calling thread's events off; the flag is put back afterwards.
DAG CallWithNumericEventsOff(DAG (*function)(DAG), DAG x);
DAG CallWithNumericEventsOff2(DAG (*function)(DAG, DAG), DAG x, DAG y);
// Builtin cores; each takes the whole argument sequence.
DAG NumericEventHandler(DAG args);
DAG NumericStatus(DAG args);
DAG NumericEvent(DAG args);

// ---------------------------------------------------------------------------
// Integer builtin cores, icontent and the integer square root
// ---------------------------------------------------------------------------

// gcd(a, b) >= 0; the arguments are left unchanged.
DAG GcdOfIntegers(DAG a, DAG b);
// The truncated remainder of a by b; the quotient through the out pointer (or null).
DAG IntegerRemainderQuotient(DAG a, DAG b, DAG *quotient);
DAG FactorialOfWord(int64_t n);
DAG BinomialOfWords(int64_t n, int64_t k);
// `true` or `false`: GMP's probabilistic test with 5 rounds.
DAG gmp_isprime(DAG n);
DAG icontent(DAG x);
DAG IcontentOfSum(DAG s);
// The builtin isqrt: the integer square root, a type error, or the unevaluated call.
DAG isqrt(DAG x);
// The integer nearest to the square root of an integer (0 for a negative one).
DAG IntegerSquareRoot(DAG x);

// ---------------------------------------------------------------------------
// Machine values of numbers and helpers on doubles
// ---------------------------------------------------------------------------

// The double nearest to a number (correctly rounded; +-infinity only beyond
// the double range, NaN for undefined).
KOVRA_API double FloatValue(DAG x);
KOVRA_API void ComplexValue(DAG x, double *re, double *im);
KOVRA_API DAG MultiplyInt(DAG x, int64_t a);
bool HasNegativeSign(DAG x);
DAG NegateNumberForPrinting(DAG x);
// ilogb: floor(log2 |d|); INT32_MIN for +-0, INT32_MAX for infinities and NaN.
int32_t BinaryExponentOfDouble(double d);
// floor(log10 |d|) of a finite nonzero double, exact next to every power of ten.
int64_t DecimalExponentOfDouble(double d);
// scalbn: d * 2^n rounded once (subnormals kept, overflow to +-infinity).
double ScaleDoubleByPowerOfTwo(double d, int32_t n);

// ---------------------------------------------------------------------------
// IEEE-style builtins
// ---------------------------------------------------------------------------

DAG NextAfter(DAG x, DAG y);
DAG Scale10(DAG x, DAG n);
DAG Scale2(DAG x, DAG n);
DAG ilog10(DAG x);
DAG ilog2(DAG x);
DAG frem(DAG x, DAG y);

// ---------------------------------------------------------------------------
// Arithmetic on all numeric types, extended numerics and the float services
// (numeric_arith.cpp, extended_numerics.cpp, float_stubs.cpp)
// ---------------------------------------------------------------------------

// The names the numeric code compares by address; installed at start-up and
// held as roots, so a collection never drops one that the code still holds.
enum NumericNameId : int {
  kNameInfinity, kNameUndefined, kNameNegate, kNamePlus, kNameTimes, kNameDivide, kNamePower,
  kNameFloat, kNameUnordered, kNameOrderedNE, kNameCopySign, kNameFAIL, kNameTrue, kNameFalse,
  kNameDeduced, kNameNon, kNameComplex, kNameExtendedNumeric, kNameImaginary, kNameNonreal,
  kNameAnd, kNameOr, kNameFloatType, kNameSfloat, kNameExtendedRational, kNameEmbeddedReal,
  kNameEmbeddedImaginary, kNamePoszero, kNameNegzero, kNamePositive, kNameNegative,
  kNameNumeric, kNamePosint, kNameNegint, kNameRational, kNameFraction,
  kNameEvalf, kNameNearest, kNameSimple, kNameCaret,
  kNumericNameCount,
};
extern DAG NumericNames[kNumericNameCount];
inline DAG InfinityName() { return NumericNames[kNameInfinity]; }
inline DAG UndefinedName() { return NumericNames[kNameUndefined]; }

// Constant nodes made once at start-up, never changed and compared by address.
extern DAG SoftFloatZero, SoftFloatNegZero, SoftFloatOne, SoftFloatMinusOne, SoftFloatUndefined,
    SoftFloatInfinity, SoftFloatNegInfinity;
extern DAG HardFloatZero, HardFloatNegZero, HardFloatOne, HardFloatInfinity, HardFloatNegInfinity,
    HardFloatNaN;
extern DAG NegativeInfinity;  // the SUM {infinity, -1}
extern DAG ImaginaryUnit, RationalOneHalf;
// The shared complex specials of each kind: symbolic, software, hardware.
extern DAG ComplexInfinity, FloatComplexInfinity, HFloatComplexInfinity;
extern DAG ComplexUndefined, FloatComplexUndefined, HFloatComplexUndefined;
extern DAG FloatComplexZero, HFloatComplexZero;
extern DAG MaxFloatExponent, MinFloatExponent;  // 2^63 - 2 and its negative
// Makes the names and constants above, at start-up and again at a restart
// (they are static roots from the library's load on).
void InitNumericConstants(int restart);

// Kinds of number, as the arithmetic tells them apart.
enum NumberKind : int {
  kNotNumber, kIntegerNumber, kRationalNumber, kSoftFloatNumber, kHardFloatNumber,
  kComplexNumber, kInfinityNumber, kNegInfinityNumber, kUndefinedNumber,
};
NumberKind KindOfNumber(DAG x);
// -infinity in any node that has its form (SUM {infinity, -1}).
bool IsNegativeInfinitySum(DAG x);
// Zero: either integer zero word, a float zero of either sign, a complex of such zeros.
bool IsZeroNumber(DAG x);
// The sign of an integer: -1, 0 or 1 (the negative-zero word is 0).
int IntegerSign(DAG x);
// The signed order of two integers.
int CompareIntegerValues(DAG a, DAG b);
// A COMPLEX of the two parts in canonical form: an exact-zero imaginary part
// gives the real part, an exact-zero real part the short form {im}.
DAG MakeComplex(DAG re, DAG im);
inline DAG ComplexRealPart(DAG z) { return DagLength(z) == 2 ? ImmediateInt(0) : DagOp(z, 1); }
inline DAG ComplexImaginaryPart(DAG z) { return DagOp(z, DagLength(z) - 1); }
// HFLOAT words.
inline double HFloatValue(DAG x) {
  double d;
  __builtin_memcpy(&d, &x[1], sizeof d);
  return d;
}
// The environment words of the current activation (null when absent).
DAG CurrentEnvironmentWord(Word index, _ThreadLocalData *state);
// Writes one word of it (a vector still shared with the caller's activation is copied first).
void WriteEnvironmentWord(_ThreadLocalData *state, Word index, DAG value);
int64_t CurrentDigits(_ThreadLocalData *state);

DAG AddNumbers(DAG a, DAG b, _ThreadLocalData *state);
DAG AddNumbersCallback(DAG a, DAG b);
DAG IncrementNumber(DAG x, _ThreadLocalData *state);
DAG MultiplyNumbers(DAG a, DAG b, _ThreadLocalData *state);
DAG NegateNumber(DAG x);
DAG PowerNumberByWord(DAG x, int64_t n);
DAG TruncateNumber(DAG x);
DAG AbsNumber(DAG x);
// Not a strict weak order: undefined compares 1 against anything, either way
// round. Never hand it to std::sort or an ordered container.
int CompareNumbers(DAG a, DAG b, int flag);
bool IsUndefinedNumber(DAG x);
bool IsNegativeNumber(DAG x);
bool IsNumericOne(DAG x);

// The builtins of extended numerics (the dispatcher checks their arguments).
DAG NumericClass(DAG x);
DAG Unordered(DAG x, DAG y);
DAG OrderedNE(DAG x, DAG y);
DAG CopySign(DAG x, DAG y);
DAG Default0(_ThreadLocalData *state);
DAG DefaultOverflow(DAG s);
DAG DefaultUnderflow(DAG s);
DAG CheckFloatExponent(DAG f);

// Complex floats (complex_floats.cpp): sums, products (y any value), the
// product of parts without evaluation to floats, quotients by a COMPLEX y,
// reciprocals by kind, integer powers and the modulus.
DAG AddComplexFloats(DAG z, DAG b, _ThreadLocalData *state);
DAG MultiplyComplexFloats(DAG z, DAG b, _ThreadLocalData *state);
DAG MultiplyComplexParts(DAG x, DAG y, _ThreadLocalData *state);
DAG DivideComplexFloats(DAG x, DAG y, _ThreadLocalData *state);
DAG ReciprocalComplexHFloat(DAG z);
DAG ReciprocalComplexFloat(DAG z, _ThreadLocalData *state);
DAG ReciprocalExactComplex(DAG z, _ThreadLocalData *state);
DAG AbsComplexFloat(DAG z, _ThreadLocalData *state);
// evalf (evalf_dispatch.cpp).
DAG EvalFloat(DAG x);
DAG EvalFloatSoftware(DAG x);
// z^n for a COMPLEX z and an integer n.
DAG PowerComplexFloatInt(DAG z, DAG n, _ThreadLocalData *state);

// ---------------------------------------------------------------------------
// Software floats: values and settings (float_values.cpp), rounding to Digits
// (float_rounding.cpp), sums (float_add.cpp), products and quotients
// (float_mul_div.cpp), magnitudes (float_compare.cpp), powers and square roots
// (float_powers.cpp)
// ---------------------------------------------------------------------------

// The shared presets under the names the float code uses. FloatOne is 1.0
// (two digits); SoftFloatOne above is 1. (one digit), the value of x^0.
inline DAG &FloatPlusZero = SoftFloatZero;
inline DAG &FloatMinusZero = SoftFloatNegZero;
inline DAG &FloatPlusInfinity = SoftFloatInfinity;
inline DAG &FloatMinusInfinity = SoftFloatNegInfinity;
inline DAG &FloatUndefined = SoftFloatUndefined;
inline DAG &HFloatPlusZero = HardFloatZero;
inline DAG &HFloatMinusZero = HardFloatNegZero;
inline DAG &HFloatOne = HardFloatOne;
inline DAG &HFloatPlusInfinity = HardFloatInfinity;
inline DAG &HFloatMinusInfinity = HardFloatNegInfinity;
inline DAG &HFloatUndefined = HardFloatNaN;
inline DAG &MinusInfinity = NegativeInfinity;
inline DAG &FloatExponentLimit = MaxFloatExponent;
extern DAG FloatOne, FloatHalf, FloatThreeQuarters, FloatMinusOne;
// Made with the other numeric constants (InitNumericConstants).
void InitFloatPresets();

// Rounding by identity of slot 3: the names nearest, simple and infinity, the
// immediate 0, any SUM (-infinity); anything else rounds toward zero.
enum RoundingMode { kRoundTowardZero, kRoundNearest, kRoundSimple, kRoundUp, kRoundDown };
RoundingMode CurrentRoundingMode(_ThreadLocalData *state);
DAG RoundingValue(RoundingMode mode);
bool UseHardwareFloatsInEffect(_ThreadLocalData *state);

// A working precision or rounding for one computation: slot 1 or 3 of the
// current activation's environment (made private to it first), put back on
// every way out, an error's unwinding included.
class WorkingPrecision {
 public:
  WorkingPrecision(int64_t digits, _ThreadLocalData *state);
  ~WorkingPrecision();
  void Set(int64_t digits);
  WorkingPrecision(const WorkingPrecision &) = delete;
  WorkingPrecision &operator=(const WorkingPrecision &) = delete;

 private:
  void Store(Word slot, DAG value);
  _ThreadLocalData *state_;
  ActivationRecord *activation_;
  DAG saved_;

  friend class WorkingRounding;
};
class WorkingRounding {
 public:
  WorkingRounding(DAG rounding, _ThreadLocalData *state);
  ~WorkingRounding();
  WorkingRounding(const WorkingRounding &) = delete;
  WorkingRounding &operator=(const WorkingRounding &) = delete;

 private:
  _ThreadLocalData *state_;
  ActivationRecord *activation_;
  DAG saved_;
};

// A FLOAT's cached HFLOAT (word 3): EmptyExpseq until a racer stores a fully
// built simplified HFLOAT; the release store and acquire load publish it.
inline DAG LoadFloatCache(DAG f) { return __atomic_load_n(reinterpret_cast<DAG *>(f + 3), __ATOMIC_ACQUIRE); }
inline void StoreFloatCache(DAG f, DAG h) { __atomic_store_n(reinterpret_cast<DAG *>(f + 3), h, __ATOMIC_RELEASE); }

DAG NewHFloat(double d);
DAG NewHFloatReuse(double d, DAG spare);
DAG GetFloatDouble(DAG f);
DAG GetFloatDoubleReusing(DAG f, DAG spare);
double ConvertNumberToDouble(DAG x);
DAG ConvertToHardwareFloat(DAG x);
DAG ConvertHfloatToSoftware(DAG h);
DAG ConvertFloatToHfloatIfSafe(DAG f);
DAG FloatToRational(DAG f);

DAG RoundFloatToDigits(DAG m, DAG e);
DAG RoundFloatToPrecision(DAG m, DAG e, int64_t precision, _ThreadLocalData *state);
DAG RoundFloat(DAG f);
DAG HFloatToFifteenDigits(DAG h);

DAG AddFloats(DAG a, DAG b);
DAG AddSoftwareFloats(DAG x, DAG y);
DAG RoundNegligibleAddend(DAG x, DAG y);
DAG MultiplyFloats(DAG a, DAG b);
DAG MultiplySoftwareFloats(DAG x, DAG y);
DAG DivideFloats(DAG x, DAG y);
// |a| against |b| of two finite FLOATs (callers settle signs); limited: only
// the first Digits digits of each count.
int CompareFloats(DAG a, DAG b, int limited);
DAG EvalfPower(DAG base, DAG exponent);
DAG PowerEvaluated(DAG x, int64_t n);
DAG PowerFloatByInteger(DAG x, int64_t n);
DAG PowerFloatRecursive(DAG x, int64_t n, int depth);
DAG SquareRootFloat(DAG x);
// The float power by a machine exponent (x a FLOAT or HFLOAT), for the number arithmetic.
DAG PowerFloatByWord(DAG x, int64_t n);

// Hardware-float arithmetic (hfloat_arith.cpp): special operands settled
// first, then the processor's exceptions as numeric events; hardware powers.
DAG AddHFloats(DAG x, DAG y);
DAG MultiplyHFloats(DAG x, DAG y);
DAG DivideHFloats(DAG x, DAG y);
// x^y for a hardware x (an HFLOAT, or a COMPLEX whose first part is one);
// the real power of two HFLOATs; the complex power of hardware values; the
// complex preset that exp(a + b*I) is for special parts a, b.
DAG PowerHFloat(DAG x, DAG y);
DAG RealPowerHFloat(DAG x, DAG y);
DAG ComplexPowerHFloat(DAG x, DAG y);
DAG ComplexPowerSpecialValue(double a, double b);

// ---------------------------------------------------------------------------
// numer, denom and conjugate (numer_denom.cpp)
// ---------------------------------------------------------------------------

// The split (c, N, D) of e = c*N/D as a simplified EXPSEQ: c a number.
DAG NormalNumDen(DAG e);
// (f, r): f the common factor of a SUM's terms (1 when none), r = s / f.
DAG SplitCommonFactor(DAG s);
// The builtins' cores (the dispatcher checks the one argument).
DAG numer(DAG x);
DAG denom(DAG x);
DAG conjugate(DAG x);
// The conjugate of a number; anything else through the library.
DAG ConjugateElement(DAG x);

// ---------------------------------------------------------------------------
// The software-float library (float_library.cpp, float_library_scan.cpp)
// ---------------------------------------------------------------------------

struct FloatServices;
struct ThreadLocalMarkStack;
// Start-up: the 65 services in their order, the library not loaded.
void FillFloatServiceTable();
const FloatServices *FloatServiceTableAddress();
// The builtin MPFloat(name): loads libkvrfloat.so once, then initialises it
// around loading the named library; answers true.
DAG LoadFloatLibrary(DAG arguments, _ThreadLocalData *state);
// The collector's root hook: the registry's heap blocks and, once the library
// is loaded, the nodes it holds.
void MarkFloatLibrary(ThreadLocalMarkStack *stack);
// A restart: the library resets; the old heap's blocks and unique floats go.
void RestartFloatLibrary();
int64_t FloatLibBlockCount();
int64_t FloatLibBlockCapacity();
int FloatLibraryLoaded();

// The HFLOAT of a FLOAT's value (spare may be reused).
DAG FloatToHFloat(DAG f, DAG spare);

// ---------------------------------------------------------------------------
// Doubles and software floats, hardware-float arithmetic with IEEE events,
// hardware-float text, hfarray records and hexadecimal doubles
// (float_conversions.cpp, hfloat_arith.cpp, hfloat_text.cpp, hfarrays.cpp)
// ---------------------------------------------------------------------------

// Start-up: hands the conversions their table of powers of ten.
void InstallDecimalPowerPairs();
// A double as a FLOAT of leadDigits + 1 leading digits (8 when negative) and
// groups - 1 further groups of nine: (-1, 2) gives 18 digits, (-1, 1) nine.
DAG DoubleToSoftwareFloat(double x, int leadDigits, int groups, _ThreadLocalData *state);
// A double as an 18-digit FLOAT (DoubleToSoftwareFloat(d, -1, 2, ...)).
KOVRA_API DAG HardwareToSoftwareFloat(double d);
// An HFLOAT when the kernel option hfloat is on and hardware floats are in
// effect, else HardwareToSoftwareFloat.
KOVRA_API DAG HardwareToDefaultFloat(double x);
// Each part holding the no-imaginary-part pattern (either sign) becomes +0.0.
KOVRA_API ComplexFloat64 KRealizeZeros(ComplexFloat64 z);
// mantissa·10^exponent and mantissa·2^exponent (integer DAGs) as doubles: a
// mantissa of more than 19 digits (56 bits) is cut, magnitudes of 10^308 and
// more give +-infinity, an exponent beyond a word a signed infinity or zero.
double MantissaExponentToDouble(DAG mantissa, DAG exponent);
double MantissaTimesPowerOfTwo(DAG mantissa, DAG exponent);
// The double of a FLOAT, cached in the FLOAT as a simplified HFLOAT; the
// uncached form stores a cache only for the infinite and undefined exponents;
// the reusing form may build the cached HFLOAT in a spare unsimplified HFLOAT.
double FloatToDouble(DAG f);
double FloatToDoubleUncached(DAG f);
double FloatToDoubleReusing(DAG f, DAG spare);
// The cached double of a FLOAT without storing anything; false when none.
bool CachedFloatDouble(DAG f, double *value);
// 1 and the value in *out for a named constant (Pi, gamma, DBL_MAX, ...), else 0.
int ConstantNameToDouble(DAG name, double *out, _ThreadLocalData *state);

// The underflow, overflow and inexact events of a hardware result computed
// since the last ClearFPUExceptions; result is a new HFLOAT.
DAG SignalHFloatEvents(DAG x, DAG y, DAG result, DAG operation);

// The text of a double as the printers show an HFLOAT ("%0.*g", precision
// 15 when 0, in the C locale, made to read as a float).
void FormatHardwareFloat(double x, unsigned precision, char *buffer, size_t size);
// A new hfarray record of dims dimensions (bounds and data left to the caller).
DAG NewHfArrayRecord(int64_t dims);
bool IsHfArray(DAG x);
// The elements of an hfarray as doubles (null while it has none).
double *HfArrayElements(DAG hfarray);
// An hfarray holding count doubles: bounds 1..count, or 1..rows by
// 1..columns row after row when rows > 0.
DAG NewFilledHfArray(const double *data, int64_t count, int64_t rows, int64_t columns);

// Hexadecimal doubles: 16 digits, most significant byte first.
double ParseHexDouble(const char *text);
// The sixteen digits of the double's bits into buffer (17 bytes), lower case for a
// lower-case letter; answers the buffer.
char *FormatDoubleBitsHex(double x, char letter, char *buffer);
// %h: an hfarray read from a character source, or FAIL.
typedef int (*HfArrayCharSource)(void *data);
DAG ScanHfArray(char letter, HfArrayCharSource next, int *current, int64_t width, void *data);
DAG HfArrayConstructor(DAG arguments);
DAG CloneHfArrayLayout(DAG hfarray);
