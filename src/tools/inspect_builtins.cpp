// The inspection builtins: pointto and _hackwareToPointer resolve handles,
// disassemble lists a node's words, assemble builds a node from words. Raw
// memory never reaches the language: a word is read as a node only when the
// heap confirms a live node starts there.
#include <cstring>

#include "builtins/builtin_cases.h"
#include "builtins/builtins.h"
#include "eval/errors.h"
#include "io/io.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "platform/platform.h"
#include "tools/inspect.h"

namespace {

constexpr int64_t kHighestAssembledTag = HASHTAB;  // GARBAGE and above are the store's own
constexpr int64_t kProcWords = 11;
constexpr Word kPermutationField = 9;

const char kMsgNotDisassembleHandle[] = "invalid input: the 1st argument to disassemble is not a valid pointer handle";
const char kMsgObjectInvalid[] = "object at address is invalid";
const char kMsgDagtagExpected[] = "dagtag expected, but got %1";
const char kMsgInvalidId[] = "invalid ID field in assemble";
const char kMsgNoRtables[] = "rtables cannot be built using assemble";
const char kMsgIntegerExpected[] = "integer expected, but got %1";
const char kMsgAssembledInvalid[] = "assembled object is invalid";

DAG Integer() { return naminstall("integer"); }

// Raw words reach the language in secure mode only where external calls are
// allowed: there the kernel's memory is the user's anyway.
void RequireExternalCallAccess(DAG name) {
  if (!SecureModeOn()) return;
  DAG allowed = SecureList(kSecureExtcallList);
  bool any = allowed != nullptr && (!IsType(allowed, EXPSEQ) || DagLength(allowed) > 1);
  if (!any) RaiseNoExternalCallAccess(name);
}

inline bool IsSafeObjectWord(DAG w) { return w == nullptr || IsImmediate(w) || IsLiveNodeStart(w); }

// h(x) of the disassembly: a word that is no live node stays a plain integer,
// so the table never holds a pair whose marking would read raw memory.
DAG H(DAG w) { return IsSafeObjectWord(w) ? RegisterAddressHandle(w) : Newint((int64_t)(Word)w); }
DAG I(Word w) { return Newint((int64_t)w); }

// The entries of a disassembly, gathered in a node this frame holds: each
// entry is new, and a collection while the next is made must see it.
struct Entries {
  DAG held;
  Word count = 0;
  explicit Entries(Word room) : held(newl2(room + 1, DagTypeBits(EXPSEQ))) {
    for (Word i = 1; i <= room; i++) DagOp(held, i) = nullptr;
  }
  void Add(DAG x) { DagOp(held, ++count) = x; }
  DAG Sequence() {
    DAG seq = newl2(count + 1, DagTypeBits(EXPSEQ));
    for (Word i = 1; i <= count; i++) DagOp(seq, i) = DagOp(held, i);
    return seq;
  }
};

DAG Disassembly(DAG w) {
  if (IsImmediate(w)) {
    DAG seq = newl2(3, DagTypeBits(EXPSEQ));
    DagOp(seq, 1) = ImmediateInt((int64_t)(Word)w < 0 ? 1 : 2);
    DagOp(seq, 2) = w;
    return seq;
  }
  DagTypeId t = HeaderType(w[0]);
  Word n = DagLength(w);
  // At most one entry per word plus the tag.
  Entries entries(n + 1);
  auto add = [&entries](DAG x) { entries.Add(x); };
  add(ImmediateInt(t));
  switch (t) {
    case INTNEG: case INTPOS:
      add(I((Word)(int64_t)(int32_t)(uint32_t)w[1]));
      add(I((Word)(int64_t)(int32_t)(uint32_t)(w[1] >> 32)));
      for (Word i = 2; i < n; i++) add(I(w[i]));
      break;
    case FLOAT:
      add(H(DagOp(w, 1)));
      add(H(DagOp(w, 2)));
      if (n == 5) add(H(DagOp(w, 4)));
      break;
    case HFLOAT:
      add(I(w[1]));
      break;
    case STRING: case NAME: {
      DAG value = nullptr;
      if (t == NAME) value = (w[0] & kNameThreadLocalBit) ? GetNameValue(w) : DagOp(w, 1);
      add(t == NAME ? H(value) : ImmediateInt(0));
      add(H(DagOp(w, 2)));
      for (Word i = 3; i < n; i++) add(RegisterAddressHandle(Newint((int64_t)w[i])));
      break;
    }
    case SERIES:
      for (Word i = 1; i < n; i++) add((i == 1 || i % 2 == 0) ? H(DagOp(w, i)) : I(w[i]));
      break;
    case POLY:
      for (Word i = 1; i < n; i++) add((i % 2 == 1) ? H(DagOp(w, i)) : I(w[i]));
      break;
    case ZPPOLY: {
      bool raw = n >= 3 && !IsType(DagOp(w, 1), EXPSEQ) && IsImmediate(DagOp(w, 2)) &&
                 ImmediateValue(DagOp(w, 2)) <= kMaxWordSizeModulus;
      for (Word i = 1; i < n; i++) add((raw && i >= 3) ? I(w[i]) : H(DagOp(w, i)));
      break;
    }
    case LOCAL: case PARAM: case LEXICAL: case BINARY: case FOREIGN:
      for (Word i = 1; i < n; i++) add(I(w[i]));
      break;
    case PROC:
      for (Word i = 1; i < n; i++) add(i == 3 ? H(ProcedureOptionsToSeq(DagOp(w, 3), 0)) : H(DagOp(w, i)));
      break;
    default:
      for (Word i = 1; i < n; i++) add(H(DagOp(w, i)));
      break;
  }
  return entries.Sequence();
}

// The word a field of assemble designates: a word-sized integer is the word
// itself, a registered handle the word it was made from.
bool DesignatedWord(DAG f, Word *w) {
  if (!IsInteger(f)) return false;
  int fits = 0;
  int64_t v = IntegerWordValue(f, &fits);
  if (fits) {
    *w = (Word)v;
    return true;
  }
  if (!IsAddressHandle(f)) return false;
  *w = (Word)ResolveRegisteredWord(f);
  return true;
}

Word FieldWord(DAG f) {
  Word w;
  if (!DesignatedWord(f, &w)) KernelException(kMsgIntegerExpected, f);
  return w;
}

// A word read as a node: only a live node's start, else refused.
DAG DesignatedObject(DAG f) {
  DAG w = (DAG)FieldWord(f);
  if (w == nullptr) return w;
  if (!IsSafeObjectWord(w) || !CheckDagStructure(w, 1)) KernelException(kMsgObjectInvalid);
  return w;
}

// A text word: an immediate's value, or the value of the integer node there.
Word TextWord(DAG f) {
  DAG w = (DAG)FieldWord(f);
  if (IsImmediate(w)) return (Word)ImmediateValue(w);
  int fits = 0;
  int64_t v = 0;
  if (w != nullptr && IsLiveNodeStart(w) && IsIntegerNode(w)) v = IntegerWordValue(w, &fits);
  if (!fits) KernelException(kMsgAssembledInvalid);
  return (Word)v;
}

int64_t AssembleTag(DAG tag) {
  int64_t id;
  if (IsInteger(tag)) {
    int fits = 0;
    id = IntegerWordValue(tag, &fits);
    if (!fits) KernelException(kMsgInvalidId);
  } else if (IsType(tag, NAME)) {
    id = DagTypeIdFromName(DagText(tag));
  } else {
    KernelException(kMsgDagtagExpected, tag);
  }
  if (id < 1 || id > kHighestAssembledTag) KernelException(kMsgInvalidId);
  if (id == RTABLE) KernelException(kMsgNoRtables);
  return id;
}

[[noreturn]] void RefuseAssembled(DAG node) {
  Word n = DagLength(node);
  for (Word i = 1; i < n; i++) node[i] = 0;
  dispose(node, n, CurrentThreadState());
  KernelException(kMsgAssembledInvalid);
}

DAG AssembleInteger(DagTypeId t, DAG args, Word k) {
  if (k == 1) {
    DAG f = Arg(args, 2);
    if (!IsInteger(f)) KernelException(kMsgIntegerExpected, f);
    int fits = 0;
    int64_t v = IntegerWordValue(f, &fits);
    bool ok = fits && (t == INTPOS ? v <= kMaxImmediate : v >= -kMaxImmediate);
    if (!ok) KernelException(kMsgAssembledInvalid);
    return f;
  }
  if (k < 3) KernelException(kMsgAssembledInvalid);
  Word values[3];
  for (Word i = 1; i <= 2; i++) {
    DAG f = Arg(args, i + 1);
    int fits = 0;
    int64_t v = IsInteger(f) ? IntegerWordValue(f, &fits) : 0;
    if (!fits) KernelException(kMsgIntegerExpected, f);
    values[i] = (Word)v;
  }
  for (Word i = 4; i <= k; i++) {
    DAG f = Arg(args, i + 1);
    int fits = 0;
    if (IsInteger(f)) IntegerWordValue(f, &fits);
    if (!fits) KernelException(kMsgIntegerExpected, f);
  }
  DAG node = newl2(k, DagTypeBits(t));
  node[1] = (values[1] & 0xffffffffu) | (values[2] << 32);
  node[2] = (Word)&node[3];
  int fits;
  for (Word i = 4; i <= k; i++) node[i - 1] = (Word)IntegerWordValue(Arg(args, i + 1), &fits);
  return node;
}

DAG AssembleNode(DagTypeId t, DAG args, Word k) {
  auto field = [args](Word i) { return Arg(args, i + 1); };
  switch (t) {
    case INTNEG: case INTPOS:
      return AssembleInteger(t, args, k);
    case FLOAT: {
      if (k != 2 && k != 3) KernelException(kMsgAssembledInvalid);
      DAG m = DesignatedObject(field(1)), e = DesignatedObject(field(2));
      DAG a = k == 3 ? DesignatedObject(field(3)) : nullptr;
      DAG node = newl2(k + 2, DagTypeBits(FLOAT));
      DagOp(node, 1) = m;
      DagOp(node, 2) = e;
      DagOp(node, 3) = EmptyExpseq;
      if (k == 3) DagOp(node, 4) = a;
      return node;
    }
    case NAME: case STRING: {
      if (k < 2) KernelException(kMsgAssembledInvalid);
      // A STRING's first word is always 0: its field need only be a word.
      DAG value = t == NAME ? DesignatedObject(field(1)) : (FieldWord(field(1)), nullptr);
      DAG attributes = DesignatedObject(field(2));
      Word *text = new Word[k + 1];
      struct Release {
        Word *p;
        ~Release() { delete[] p; }
      } release{text};
      for (Word i = 3; i <= k; i++) text[i] = TextWord(field(i));
      DAG node = newl2(k + 1, DagTypeBits(t));
      DagOp(node, 1) = value;
      DagOp(node, 2) = attributes;
      for (Word i = 3; i <= k; i++) node[i] = text[i];
      return node;
    }
    case PROC: {
      if (k < 8 || k > 11) KernelException(kMsgAssembledInvalid);
      DAG words[12] = {};
      for (Word i = 1; i <= k; i++) words[i] = DesignatedObject(field(i));
      // The parameter count needs a parameter sequence to count.
      if (!IsType(words[1], EXPSEQ)) KernelException(kMsgAssembledInvalid);
      Word length = k <= 9 ? kProcWords : k + 1;
      if (k == 8) {
        DAG permutation = newBinary(2, 0);  // the header and one data word
        permutation[1] = DagLength(words[1]) - 1;
        words[kPermutationField] = permutation;
      }
      if (k <= 9) words[10] = EmptyExpseq;
      DAG node = newl2(length, DagTypeBits(PROC));
      for (Word i = 1; i < length; i++) DagOp(node, i) = words[i];
      if (!IsType(DagOp(node, 3), EXPSEQ)) DagOp(node, 3) = new2(DagTypeBits(EXPSEQ), DagOp(node, 3));
      ProcessProcedureOptions(node, 1);
      if (IsType(DagOp(node, 4), HASHTAB)) SetRememberTable(node, DagOp(node, 4));
      return node;
    }
    default: {
      DAG node = newl2(k + 1, DagTypeBits(t));
      for (Word i = 1; i <= k; i++) node[i] = FieldWord(field(i));
      // Words the node reads as expressions must be live nodes; raw words
      // (digits, exponents, table keys) stay as given.
      bool numbered = t == LOCAL || t == PARAM || t == LEXICAL;  // a raw number, no expression
      for (Word i = numbered ? k + 1 : NextExpressionWord(node, 0); i < DagLength(node);
           i = NextExpressionWord(node, i))
        if (!IsSafeObjectWord(DagOp(node, i))) {
          for (Word j = 1; j <= k; j++) node[j] = 0;
          dispose(node, k + 1, CurrentThreadState());
          KernelException(kMsgObjectInvalid);
        }
      return node;
    }
  }
}

}  // namespace

DAG PointtoBuiltin(DAG args, DAG head, bool asAddress) {
  DAG name = naminstall("pointto");
  if (ArgCount(args) != 1) RaiseArgumentCountError(name, 1, 1, (int64_t)ArgCount(args));
  if (asAddress) RequireExternalCallAccess(name);
  (void)head;
  DAG w = ResolveAddressHandle(Arg(args, 1), name);
  return asAddress ? Newint((int64_t)(Word)w) : w;
}

DAG HackwareToPointerBuiltin(DAG args, DAG head) {
  DAG name = naminstall("pointto");
  if (ArgCount(args) != 1) RaiseArgumentCountError(head, 1, 1, (int64_t)ArgCount(args));
  RequireExternalCallAccess(head);
  return Newint((int64_t)(Word)ResolveAddressHandle(Arg(args, 1), name));
}

DAG DisassembleBuiltin(DAG args, DAG head) {
  Word n = ArgCount(args);
  if (n == 0) RaiseArgumentCountError(head, 1, 1, 0);
  bool check = true;
  for (Word i = 2; i <= n; i++) {
    DAG x = Arg(args, i);
    if (!IsType(x, NAME) || strcmp(DagText(x), "nocheck") != 0) RaiseArgumentCountError(head, 1, 1, (int64_t)n);
    check = false;
  }
  DAG a = Arg(args, 1);
  if (!IsInteger(a)) RaiseArgumentTypeError(head, 1, "addr", Integer(), a);
  int fits = 0;
  int64_t v = IntegerWordValue(a, &fits);
  DAG w;
  if (fits) {
    w = (DAG)(Word)v;
  } else {
    if (!IsAddressHandle(a)) KernelException(kMsgNotDisassembleHandle);
    w = ResolveRegisteredWord(a);
  }
  if ((fits && !IsImmediate(w)) || !check) RequireExternalCallAccess(head);
  // nocheck skips the structure rules, never the live-node test.
  if (!IsImmediate(w) && !IsLiveNodeStart(w)) KernelException(kMsgObjectInvalid);
  if (check && !CheckDagStructure(w, 1)) KernelException(kMsgObjectInvalid);
  return Disassembly(w);
}

DAG AssembleBuiltin(DAG args, DAG head) {
  Word n = ArgCount(args);
  if (n == 0) RaiseArgumentCountError(head, 1, -1, 0);
  RequireExternalCallAccess(head);
  DagTypeId t = DagTypeId(AssembleTag(Arg(args, 1)));
  DAG node = AssembleNode(t, args, n - 1);
  if (IsNode(node) && !CheckDagStructure(node, 1)) RefuseAssembled(node);
  return RegisterAddressHandle(node);
}
