// Expression constructors and access: names, strings, numbers, sequences,
// relations and function calls, and reading their parts.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "builtins/builtin_cases.h"
#include "external/external_internal.h"
#include "simplify/simplify.h"

namespace {

constexpr char kMsgComplexFloat[] = "unable to convert (%1,%2) to a Complex Float";
constexpr char kMsgUndefinedRelation[] = "undefined relation, %1";
constexpr char kMsgNegativeArgumentCount[] = "number of arguments must be non-negative";
constexpr char kMsgNotExpseq[] = "first argument must be an expression sequence";
constexpr char kMsgSharedExpseq[] = "expression sequences from Kovra cannot be modified in-place";
constexpr char kMsgBadExpseqIndex[] = "bad index, %1, into expression sequence";
constexpr char kMsgNameValue[] = "NameValue expects a NAME";

// The highest type id outside code may give a node: the checker's private
// nodes (63) are never made from outside.
constexpr int kLastPublicDagType = DEBUG;

struct ExpressionSlotNames {
  DAG trueName, falseName, failName, nullName, infinity, undefined, numelems;
};
ExpressionSlotNames TheExpressionSlotNames;
KOVRA_STATIC_ROOT(TheExpressionSlotNames);
const ExpressionSlotNames &SlotNames() {
  static const char *const kTexts[] = {"true", "false", "FAIL", "NULL", "infinity", "undefined", "numelems"};
  return StaticNames(TheExpressionSlotNames, kTexts);
}

DAG SimplifyHere(DAG x) { return Simplify(x, 1, CurrentThreadState()); }

DAG NewOpenExpseq(Word n) { return newl2(n + 1, DagTypeBits(EXPSEQ)); }

// -infinity as the simplifier leaves it: the one term infinity times -1.
bool IsNegativeInfinity(DAG x) {
  return IsType(x, SUM) && DagLength(x) == 3 && DagOp(x, 1) == SlotNames().infinity &&
         DagOp(x, 2) == ImmediateInt(-1);
}

// The parts a COMPLEX float may have.
bool IsComplexFloatPart(DAG x) {
  if (IsImmediate(x)) return true;
  switch (DagType(x)) {
    case INTNEG:
    case INTPOS:
    case RATIONAL:
    case FLOAT:
    case HFLOAT:
      return true;
    default:
      return x == SlotNames().infinity || x == SlotNames().undefined || IsNegativeInfinity(x);
  }
}

DAG ToSoftwareFloatPart(DAG x) {
  x = ResolveKovraArgument(x, FLOAT);
  return IsType(x, FLOAT) ? x : EvalFloatSoftware(x);
}

// The relation texts, each with its node type and whether the operands swap.
struct RelationText {
  const char *text;
  DagTypeId type;
  bool swapped;
};
constexpr RelationText kRelationTexts[] = {
    {"<", LESSTHAN, false},  {"<=", LESSEQ, false}, {"<>", INEQUAT, false}, {">", LESSTHAN, true},
    {">=", LESSEQ, true},    {">>", INEQUAT, false}, {"and", AND, false},   {"or", OR, false},
    {"xor", XOR, false},     {"implies", IMPLIES, false},
};

DAG BuildRelation(const char *op, DAG lhs, DAG rhs) {
  if (op[0] == '=') return new3(DagTypeBits(EQUATION), lhs, rhs);
  if (std::strcmp(op, "not") == 0) return new2(DagTypeBits(NOT), lhs);
  for (const RelationText &r : kRelationTexts) {
    if (std::strcmp(op, r.text) != 0) continue;
    return r.swapped ? new3(DagTypeBits(r.type), rhs, lhs) : new3(DagTypeBits(r.type), lhs, rhs);
  }
  return nullptr;
}

DAG ExpseqForSelection(DAG s) {
  s = ResolveKovraArgument(s, EXPSEQ);
  if (!IsType(s, EXPSEQ)) KernelException(kMsgNotExpseq);
  return s;
}

bool IsElementIndex(DAG s, K_INT i) { return i > 0 && (Word)i < DagLength(s); }

// The sequence inside a LIST or SET, or the EXPSEQ itself; null for the rest.
DAG ElementSequence(DAG s) {
  if (!IsNode(s)) return nullptr;
  switch (HeaderType(s[0])) {
    case EXPSEQ:
      return s;
    case LIST:
    case SET:
      return DagOp(s, 1);
    default:
      return nullptr;
  }
}

// A null word from outside code is NULL, the empty sequence.
DAG NullIsEmpty(DAG a) { return a == nullptr ? EmptyExpseq : a; }

// The arguments of a call built by outside code: one sequence stays as it is,
// anything else becomes the one element of a new sequence. A null operand is
// NULL, which an argument sequence flattens away.
DAG AsArgumentSequence(DAG a) {
  a = NullIsEmpty(a);
  if (!IsType(a, EXPSEQ)) return new2(DagTypeBits(EXPSEQ), a);
  Word n = DagLength(a) - 1, kept = 0;
  for (Word i = 1; i <= n; i++) kept += DagOp(a, i) != nullptr;
  if (kept == n) return a;
  DAG s = NewOpenExpseq(kept);
  for (Word i = 1, k = 1; i <= n; i++)
    if (DagOp(a, i) != nullptr) DagOp(s, k++) = DagOp(a, i);
  return s;
}

}  // namespace

namespace kapi {

K_INT KovraNumArgs(ALGEB s) {
  DAG seq = ElementSequence(s);
  return seq != nullptr ? K_INT(DagLength(seq) - 1) : 0;
}

ALGEB ToKovraBoolean(K_INT b) {
  if (b == -1) return SlotNames().failName;
  return b == 0 ? SlotNames().falseName : SlotNames().trueName;
}

ALGEB ToKovraChar(int c) { return InstallCharString(c & 0xff); }

ALGEB ToKovraComplex(double re, double im) {
  return WithKernelAllocators([&] {
    DAG r = SimplifyHere(HardwareToSoftwareFloat(re));
    DAG i = SimplifyHere(HardwareToSoftwareFloat(im));
    return new3(DagTypeBits(COMPLEX), r, i);
  });
}

ALGEB ToKovraComplexFloat(ALGEB re, ALGEB im) {
  return WithKernelAllocators([&] {
    DAG r = ToSoftwareFloatPart(re);
    DAG i = ToSoftwareFloatPart(im);
    if (!IsComplexFloatPart(r) || !IsComplexFloatPart(i)) KernelException(kMsgComplexFloat, r, i);
    return new3(DagTypeBits(COMPLEX), r, i);
  });
}

ALGEB KovraExpseqAlloc(int n) {
  if (n < 0) KernelException(kMsgInvalidDagLength);
  DAG s = NewOpenExpseq(Word(n));
  for (Word i = 1; i <= Word(n); i++) DagOp(s, i) = ImmediateInt(0);
  return s;
}

ALGEB ToKovraExpseq(int n, ...) {
  if (n <= 0) return EmptyExpseq;
  va_list args;
  va_start(args, n);
  DAG s = NewOpenExpseq(Word(n));
  for (Word i = 1; i <= Word(n); i++) DagOp(s, i) = NullIsEmpty(va_arg(args, ALGEB));
  va_end(args);
  return WithKernelAllocators([&] { return SimplifyHere(s); });
}

ALGEB ToKovraInteger(K_INT v) {
  // An integer beyond the immediate range is one limb on the kernel's heap:
  // no GMP call, so no allocators to push.
  return Newint(v);
}

ALGEB ToKovraInteger64(INTEGER64 v) { return NewInteger(v); }

ALGEB ToKovraFloat(double v) {
  return WithKernelAllocators([&] { return SimplifyHere(HardwareToSoftwareFloat(v)); });
}

ALGEB ToKovraFloatNested(double v) {
  _ThreadLocalData *state = CurrentThreadState();
  state->currentCatchFrame->depth++;
  DAG f = ToKovraFloat(v);
  state->currentCatchFrame->depth--;
  return f;
}

ALGEB ToKovraHFloat(double v) {
  return WithKernelAllocators([&] { return NewHFloat(v); });
}

ALGEB ToKovraName(char *text, K_INT global) {
  return global != 0 ? naminstall(text) : newLocalName(text, nullptr, nullptr);
}

ALGEB ToKovraNULL(void) { return EmptyExpseq; }

ALGEB ToKovraRelation(char *op, ALGEB lhs, ALGEB rhs) {
  return WithKernelAllocators([&] {
    DAG node = BuildRelation(op, NullIsEmpty(lhs), NullIsEmpty(rhs));
    DAG relation = node != nullptr ? SimplifyHere(node) : nullptr;
    if (relation == nullptr || relation == EmptyExpseq) KernelException(kMsgUndefinedRelation, naminstall(op));
    return relation;
  });
}

ALGEB ToKovraString(char *text) { return text == nullptr ? ImmediateInt(0) : strinstall(text); }

ALGEB ToKovraUneval(ALGEB e) {
  return WithKernelAllocators([&] { return SimplifyHere(new2(DagTypeBits(UNEVAL), NullIsEmpty(e))); });
}

ALGEB KovraAllocNullDag(int t, K_INT n) {
  if (t < 1 || t > kLastPublicDagType) KernelException(kMsgInvalidDagId);
  if (n < 0) KernelException(kMsgInvalidDagLength);
  DAG x = newl2(Word(n) + 1, DagTypeBits(DagTypeId(t)));
  DAG null = SlotNames().nullName;
  for (Word i = 1; i <= Word(n); i++) DagOp(x, i) = null;
  return x;
}

int KovraDagType(ALGEB x) { return int(DagType(x)); }

K_INT KovraDagLength(ALGEB x) { return K_INT(DagLength(x)) - 1; }

ALGEB ToKovraFunction(ALGEB f, K_INT n, ...) {
  if (n < 0) KernelException(kMsgNegativeArgumentCount);
  va_list args;
  va_start(args, n);
  DAG arguments;
  if (n == 0) {
    arguments = EmptyExpseq;
  } else if (n == 1) {
    arguments = AsArgumentSequence(va_arg(args, ALGEB));
  } else {
    arguments = NewOpenExpseq(Word(n));
    for (Word i = 1; i <= Word(n); i++) DagOp(arguments, i) = va_arg(args, ALGEB);
    arguments = AsArgumentSequence(arguments);
  }
  va_end(args);
  return newFUNCTION(f, arguments);
}

ALGEB ToKovraFunctionSeq(ALGEB f, ALGEB args) { return newFUNCTION(f, AsArgumentSequence(args)); }

ALGEB *GetElems(ALGEB s, K_INT *n) {
  DAG seq = ElementSequence(s);
  *n = seq != nullptr ? K_INT(DagLength(seq) - 1) : 0;
  if (*n == 0) return nullptr;
  auto *elements = static_cast<ALGEB *>(std::malloc(size_t(*n) * sizeof(ALGEB)));
  if (elements != nullptr) std::memcpy(elements, &seq[1], size_t(*n) * sizeof(ALGEB));
  return elements;
}

K_INT KovraNumElems(ALGEB x) {
  return WithKernelAllocators([&] {
    DAG count = NumElems(x, SlotNames().numelems, CurrentThreadState());
    if (!IsInteger(count)) KernelException(kMsgKIntExpected);
    int fits = 0;
    int64_t v = IntegerWordValue(count, &fits);
    if (!fits) KernelException(kMsgKIntTooLarge);
    return K_INT(v);
  });
}

void KovraExpseqAssign(ALGEB s, K_INT i, ALGEB v) {
  WithKernelAllocators([&] {
    DAG seq = ExpseqForSelection(s);
    if (IsSimplified(seq)) KernelException(kMsgSharedExpseq);
    if (!IsElementIndex(seq, i)) KernelException(kMsgBadExpseqIndex, Newint(i));
    DagOp(seq, Word(i)) = v != nullptr ? v : EmptyExpseq;
  });
}

ALGEB KovraExpseqSelect(ALGEB s, K_INT i) {
  return WithKernelAllocators([&] {
    DAG seq = ExpseqForSelection(s);
    if (!IsElementIndex(seq, i)) KernelException(kMsgBadExpseqIndex, Newint(i));
    return DagOp(seq, Word(i));
  });
}

ALGEB NameValue(ALGEB x) {
  if (!IsType(x, NAME)) KernelException(kMsgNameValue);
  return (x[0] & kNameThreadLocalBit) ? GetNameValue(x) : SharedNameValue(x);
}

}  // namespace kapi
