// Node constructors: every heap node of the kernel is made here, from a block
// of the calling thread's heap, and counted in the allocation counters. Nodes
// are built unsimplified; the simplifier makes the one shared copy.
#include <cstring>

#include "eval/errors.h"
#include "parse/parse.h"
#include "print/print.h"
#include "simplify/simplify.h"
#include "store/dag.h"
#include "store/heap.h"

DAG EmptyExpseq = nullptr;

const char *const DagTypeNameTable[kDagTypeCount] = {
    nullptr,   "INTNEG",  "INTPOS",  "RATIONAL", "FLOAT",    "HFLOAT",   "COMPLEX", "STRING",
    "NAME",    "MEMBER",  "TABLEREF", "DCOLON",  "CATENATE", "POWER",    "PROD",    "SERIES",
    "SUM",     "POLY",    "ZPPOLY",  "SDPOLY",   "FUNCTION", "UNEVAL",   "EQUATION", "INEQUAT",
    "LESSEQ",  "LESSTHAN", "AND",    "NOT",      "OR",       "XOR",      "IMPLIES", "EXPSEQ",
    "LIST",    "LOCAL",   "PARAM",   "LEXICAL",  "PROC",     "RANGE",    "SET",     "TABLE",
    "RTABLE",  "MODDEF",  "MODULE",  "ASSIGN",   "FOR",      "IF",       "READ",    "SAVE",
    "STATSEQ", "STOP",    "ERROR",   "TRY",      "RETURN",   "BREAK",    "NEXT",    "USE",
    "BINARY",  "HASH",    "HASHTAB", "GARBAGE",  "FOREIGN",  "CONTROL",  "DEBUG",   nullptr,
};

static const char kMsgUnknownLabel[] = "unknown data structure label %1";
static const char kMsgLabelDotK[] = "could not parse label dotk";

// With one kernel thread nothing else adds to the counters while it runs
// (the collector trims them only while that thread waits at the rendezvous),
// so a plain add does without the locked instruction.
static inline void CountAllocatedWords(std::atomic<int64_t> &counter, Word n) {
  if (MultithreadedMode)
    counter.fetch_add((int64_t)n, std::memory_order_relaxed);
  else
    counter.store(counter.load(std::memory_order_relaxed) + (int64_t)n, std::memory_order_relaxed);
}

Word *AllocCountedWords(Word n, int flag, int temporary) {
  (void)flag;  // callers that may not fail pass 1; exhaustion raises either way
  Word *block = AllocWords((int64_t)n);
  CountAllocatedWords(temporary ? TemporaryWordCount : NormalWordCount, n);
  return block;
}

static const char kMsgObjectTooLarge[] = "object too large";

// A length beyond the header's 32-bit field would run into the type bits;
// callers that size a node from a user's integer meet this first.
static inline void CheckNodeLength(Word n) {
  if (__builtin_expect(n > kLengthMask, 0)) KernelException(kMsgObjectTooLarge);
}

// The header of a block is zero when it is handed out, so the constructors
// write it whole.
__attribute__((noinline)) static DAG NewNodeGenerally(Word n, Word typebits) {
  CheckNodeLength(n);
  DAG x = AllocCountedWords(n, 0, 0);
  x[0] = n | typebits;
  return x;
}

// With one kernel thread, a small node comes straight off its class's free
// list (a length below 65 needs no check); the rest goes the general way.
static inline DAG NewNode(Word n, Word typebits) {
  if (__builtin_expect(!MultithreadedMode, 1)) {
    if (Word *x = TakeSmallSlotQuickly(GlobalKernelState, (int64_t)n)) {
      x[0] = n | typebits;
      CountAllocatedWords(NormalWordCount, n);
      return x;
    }
  }
  return NewNodeGenerally(n, typebits);
}

DAG news(Word n) { return NewNode(n, 0); }
DAG newsNoError(Word n) {
  CheckNodeLength(n);
  DAG x = AllocCountedWords(n, 1, 0);
  x[0] = n;
  return x;
}

// The fixed-arity constructors store their values in order with straight-line
// code, all instantiated from one template: newl3 .. newl7 into a node of any
// length, new2 .. new12 into a node of exactly one word per value.
template <class... Values>
static inline DAG NewLongWithValues(Word n, Word typebits, Values... values) {
  DAG x = NewNode(n, typebits);
  Word i = 1;
  ((x[i++] = (Word)values), ...);
  return x;
}
template <class... Values>
static inline DAG NewWithValues(Word typebits, Values... values) {
  return NewLongWithValues(sizeof...(Values) + 1, typebits, values...);
}

DAG new1(Word tb) { return NewNode(1, tb); }
DAG new2(Word tb, DAG a1) { return NewWithValues(tb, a1); }
DAG new3(Word tb, DAG a1, DAG a2) { return NewWithValues(tb, a1, a2); }
DAG new4(Word tb, DAG a1, DAG a2, DAG a3) { return NewWithValues(tb, a1, a2, a3); }
DAG new5(Word tb, DAG a1, DAG a2, DAG a3, DAG a4) { return NewWithValues(tb, a1, a2, a3, a4); }
DAG new6(Word tb, DAG a1, DAG a2, DAG a3, DAG a4, DAG a5) {
  return NewWithValues(tb, a1, a2, a3, a4, a5);
}
DAG new7(Word tb, DAG a1, DAG a2, DAG a3, DAG a4, DAG a5, DAG a6) {
  return NewWithValues(tb, a1, a2, a3, a4, a5, a6);
}
DAG new8(Word tb, DAG a1, DAG a2, DAG a3, DAG a4, DAG a5, DAG a6, DAG a7) {
  return NewWithValues(tb, a1, a2, a3, a4, a5, a6, a7);
}
DAG new9(Word tb, DAG a1, DAG a2, DAG a3, DAG a4, DAG a5, DAG a6, DAG a7, DAG a8) {
  return NewWithValues(tb, a1, a2, a3, a4, a5, a6, a7, a8);
}
DAG new10(Word tb, DAG a1, DAG a2, DAG a3, DAG a4, DAG a5, DAG a6, DAG a7, DAG a8, DAG a9) {
  return NewWithValues(tb, a1, a2, a3, a4, a5, a6, a7, a8, a9);
}
// A PROC built in one go derives its option bits and fields from its options.
static DAG CheckProcOptions(DAG x) {
  if (HeaderType(x[0]) == PROC) ProcessProcedureOptions(x, 1);
  return x;
}
DAG new11(Word tb, DAG a1, DAG a2, DAG a3, DAG a4, DAG a5, DAG a6, DAG a7, DAG a8, DAG a9,
          DAG a10) {
  return CheckProcOptions(NewWithValues(tb, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10));
}
DAG new12(Word tb, DAG a1, DAG a2, DAG a3, DAG a4, DAG a5, DAG a6, DAG a7, DAG a8, DAG a9,
          DAG a10, DAG a11) {
  return CheckProcOptions(NewWithValues(tb, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11));
}

// Blocks come zeroed from the heap, so newl1 has nothing left to clear; it
// stays the one constructor whose callers may rely on zero operand words.
DAG newl1(Word n) { return NewNode(n, 0); }
DAG newl2(Word n, Word tb) { return NewNode(n, tb); }
DAG newl2NoClear(Word n, Word tb) { return NewNode(n, tb); }

__attribute__((noinline)) static DAG NewListOfSequenceGenerally(Word n, Word sequencebits, Word listbits) {
  DAG sequence = NewNode(n, sequencebits);
  DAG list = NewNode(2, listbits);
  list[1] = (Word)sequence;
  return list;
}

DAG newListOfSequence(Word n, Word sequencebits, Word listbits) {
  if (DAG list = NewListOfSequenceQuickly(n, sequencebits, listbits)) return list;
  return NewListOfSequenceGenerally(n, sequencebits, listbits);
}

DAG newTempl2(Word n, Word tb) {
  DAG x = AllocCountedWords(n, 0, 1);
  x[0] = n | tb;
  return x;
}

DAG newl3(Word n, Word tb, DAG a1) { return NewLongWithValues(n, tb, a1); }
DAG newl4(Word n, Word tb, DAG a1, DAG a2) { return NewLongWithValues(n, tb, a1, a2); }
DAG newl5(Word n, Word tb, DAG a1, DAG a2, DAG a3) { return NewLongWithValues(n, tb, a1, a2, a3); }
DAG newl6(Word n, Word tb, DAG a1, DAG a2, DAG a3, DAG a4) {
  return NewLongWithValues(n, tb, a1, a2, a3, a4);
}
DAG newl7(Word n, Word tb, DAG a1, DAG a2, DAG a3, DAG a4, DAG a5) {
  return NewLongWithValues(n, tb, a1, a2, a3, a4, a5);
}

DAG newFLOAT(DAG mantissa, DAG exponent) {
  return NewWithValues(DagTypeBits(FLOAT), mantissa, exponent, EmptyExpseq);
}

DAG newLocalName(const char *text, DAG value, DAG attributes) {
  size_t len = strlen(text);
  DAG x = NewNode(len / 8 + 4, DagTypeBits(NAME));
  x[1] = (Word)value;  // a null value is the unassigned 0
  x[2] = (Word)attributes;
  memcpy(DagText(x), text, len + 1);
  return x;
}

DAG newPrivateName(void) {
  DAG x = NewNode(4, DagTypeBits(NAME));
  x[2] = (Word)EmptyExpseq;
  DagText(x)[0] = 'i';
  return x;
}

// External objects: protected before their type is set, so that the collector
// never sees a FOREIGN or BINARY node that is not yet in the protected set.
static DAG NewExternalNode(Word n, int protect, DagTypeId type) {
  DAG x = AllocCountedWords(n, 1, 0);
  x[0] = n;
  if (protect) ProtectFromGC(x);
  x[0] |= DagTypeBits(type);
  return x;
}
DAG newForeign(Word n, int protect) { return NewExternalNode(n, protect, FOREIGN); }
DAG newBinary(Word n, int protect) { return NewExternalNode(n, protect, BINARY); }

DAG newHeaderlessBlock(Word n) { return AllocCountedWords(n, 0, 0); }
DAG newDoubleAligned(Word n, Word tb) { return NewNode(n + 1, tb); }

// ---- Labels: _UIUtils:-_LabelDotK("...") stands for the expression its .k text holds ----

static bool IsNamed(DAG x, const char *text) {
  return IsType(x, NAME) && strcmp(DagText(x), text) == 0;
}
static bool IsMemberCall(DAG f, const char *module, const char *member) {
  return IsType(f, MEMBER) && IsType(DagOp(f, 1), NAME) && IsType(DagOp(f, 2), NAME) &&
         IsNamed(DagOp(f, 1), module) && IsNamed(DagOp(f, 2), member);
}

struct LabelReader {
  const char *text;
  size_t position;
  char message[256];
};
static int ReadLabelChar(void *data) {
  LabelReader *r = static_cast<LabelReader *>(data);
  unsigned char c = (unsigned char)r->text[r->position];
  if (c == 0) return -1;
  r->position++;
  return c;
}
static void RecordLabelError(void *data, int64_t, const char *message) {
  LabelReader *r = static_cast<LabelReader *>(data);
  snprintf(r->message, sizeof r->message, "%s", message);
}
static void RecordLabelEnd(void *data, int64_t) {}

DAG newFUNCTION(DAG f, DAG args) {
  if (IsStackNode(args)) args = Simplify(args, 1, CurrentThreadState());
  if (!IsMemberCall(f, "_UIUtils", "_LabelDotK") || !IsType(args, EXPSEQ) || DagLength(args) != 2 ||
      !IsType(DagOp(args, 1), STRING))
    return NewWithValues(DagTypeBits(FUNCTION), f, args);

  LabelReader reader = {DagText(DagOp(args, 1)), 0, {0}};
  // Labels come from the user interface: no `|` records, a private numbering.
  DAG parsed = ParseDotK(ReadLabelChar, RecordLabelEnd, RecordLabelError, nullptr, 0xE0, nullptr, nullptr,
                         nullptr, nullptr, &reader, &reader);
  if (parsed == nullptr || IsType(parsed, ERROR)) {
    // The reader's message is outside text: it travels as an argument.
    if (reader.message[0]) KernelException("%1", strinstall(reader.message));
    KernelException(kMsgLabelDotK);
  }
  DAG result = parsed;
  if (IsType(parsed, FUNCTION) && IsMemberCall(DagOp(parsed, 1), "Typesetting", "kcomplete")) {
    DAG pargs = DagOp(parsed, 2);
    Word L = IsNode(pargs) ? DagLength(pargs) : 1;
    if (L == 3)
      result = DagOp(pargs, 2);
    else if (L != 1)
      result = CopyDagWithoutWords(pargs, 1, 1);
  }
  return SimplifyInScope(result, 0, 0, CurrentThreadState());
}

// ---- Type names ----

int DagTypeIdFromName(const char *text) {
  for (int id = 1; DagTypeNameTable[id] != nullptr; id++)
    if (strcmp(DagTypeNameTable[id], text) == 0) return id;
  // The label comes from outside (a file): it is an argument, never part of the template.
  KernelException(kMsgUnknownLabel, strinstall(text));
}

static std::atomic<int> NamedTypeCount{0};

const char *DagTypeName(Word x) {
  int count = NamedTypeCount.load(std::memory_order_relaxed);
  if (count == 0) {
    // Concurrent first calls compute the same value.
    while (DagTypeNameTable[count + 1] != nullptr) count++;
    NamedTypeCount.store(count, std::memory_order_relaxed);
  }
  Word id = x >= (Word(1) << 32) ? x >> kTypeShift : x;
  if (id == 0 || id > (Word)count) return nullptr;
  return DagTypeNameTable[id];
}
