// The .k reader: turns .k text from any outside source back into a DAG.
// Every count, length, digit count and byte code is checked before it sizes or
// fills a node, and no number from the text is ever taken as an address.
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "interface/hostapi.h"
#include "library/repository.h"
#include "modules/modules.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "platform/platform.h"
#include "print/print.h"
#include "rtable/rtable_messages.h"
#include "rtable/rtable_record.h"
#include "simplify/simplify.h"
#include "tools/inspect.h"
#include "tools/lineinfo.h"

// Records nest by recursion: hostile input must meet an error, not the end of
// the machine stack. The reader keeps this much of the thread's stack unused.
static constexpr size_t kReaderStackReserveBytes = 256 * 1024;
// A node whose stated length is larger than this is grown as operands arrive
// instead of being allocated at its stated size up front.
static constexpr Word kEagerNodeWords = 256;
// Words of the node that numbers the records of a call given no table.
static constexpr Word kFirstNumberedWords = 128;
// Buckets of the local-name table made on first use.
static constexpr Word kLocalNameTableBuckets = 256;
// Buckets of the load table that code run by an object record gets.
static constexpr Word kNestedLoadTableBuckets = 512;

static const char kMsgEndOfInput[] = "unexpected end of input";
static const char kMsgInputErrorFormat[] = "Input Error at %lld: %s\n";
static const char kMsgWarningFormat[] = "Warning(%lld): %s\n";
static const char kMsgShortTooLarge[] = "short integer too large for this system";
static const char kMsgShortInvalid[] = "invalid character in short integer encoding";
static const char kMsgWordTooLarge[] = "64-bit integer encoding too large";
static const char kMsgWordInvalid[] = "invalid character in 64-bit integer encoding";
static const char kMsgTooManyDigits[] = "too many digits in digit encoding";
static const char kMsgBadDigitCount[] = "invalid digit count in integer encoding";
static const char kMsgBadCharCode[] = "invalid character code in text encoding";
static const char kMsgHex16[] = "expecting exactly 16 hexadecimal digits";
static const char kMsgHex8[] = "expecting exactly 8 hexadecimal digits";
static const char kMsgComplexLength[] = "invalid COMPLEX dag length";
static const char kMsgStringLength[] = "invalid STRING dag length";
static const char kMsgDagLength[] = "invalid dag length";
static const char kMsgDebugLength[] = "invalid DEBUG dag length";
static const char kMsgSeriesLength[] = "invalid SERIES dag length";
static const char kMsgPolyLength[] = "invalid POLY dag length";
static const char kMsgZppolyLength[] = "invalid ZPPOLY dag length";
static const char kMsgSdpolyLength[] = "invalid SDPOLY dag length";
static const char kMsgSdpolyIndeterminates[] = "invalid SDPOLY indeterminates";
static const char kMsgListLength[] = "invalid LIST or SET dag length";
static const char kMsgBindingLength[] = "invalid binding list length";
static const char kMsgForLength[] = "invalid FOR dag length";
static const char kMsgFunctionArgs[] = "invalid arguments to function, expseq expected";
static const char kMsgBackReference[] = "invalid back reference (%lld)";
static const char kMsgUnexpectedType[] = "unexpected DAG type: %lld,%d,(%c)";
static const char kMsgNameLength[] = "invalid NAME dag length";
static const char kMsgObjectNameLength[] = "invalid object name length";
static const char kMsgObjectRefLength[] = "invalid object reference length";
static const char kMsgModdefInModule[] = "invalid MODDEF in MODULE";
static const char kMsgModdefLength[] = "unsupported MODDEF dag length";
static const char kMsgProcLength[] = "invalid PROC dag length";
static const char kMsgPermutation[] = "invalid PROC evaluation order permutation";
static const char kMsgPermutationLength[] = "invalid PROC evaluation order permutation length";
static const char kMsgPermutationEntry[] = "invalid PROC evaluation order permutation entry";
static const char kMsgBuiltinName[] = "name for built-in PROC expected";
static const char kMsgRtableLength[] = "invalid RTABLE dag length";
static const char kMsgHfarrayLength[] = "invalid HFARRAY dag length";
static const char kMsgRecordField[] = "invalid record field name";
static const char kMsgBadNumber[] = "invalid numeric dag";
static const char kMsgNullOperand[] = "invalid null operand";
static const char kMsgTooDeep[] = "records nested too deeply";
static const char kMsgProtected[] = "attempting to assign to a protected name";
static const char kMsgObjectsNotAllowed[] = "object reconstruction records are not accepted here";

// ---------------------------------------------------------------------------
// The reader's state
// ---------------------------------------------------------------------------

struct DotKReader {
  int64_t position;
  int32_t lastChar;
  int64_t count;  // 64-bit: numbering runs across whole archives
  void *readData;
  void *callbackData;
  void *repository;
  bool noDittoConversion, keepStringAttributes, hardwareFloats, loading, oldNames, allowObjects;
  int64_t freshNameLevels;
  uintptr_t stackLimit;  // the lowest frame address a record may use
  DAG table;
  // Without a caller's table the numbers of one call are consecutive: they
  // index a node of their own (operand k: number firstNumber + k), grown as
  // records arrive, instead of a hash table.
  DAG numbered;
  int64_t firstNumber;
  DotKReadChar getChar;
  DotKEndOfInputFunction onEndOfInput;
  DotKMessageFunction onError;
  DotKMessageFunction onWarning;
  std::string message;
};

// Thrown by the reader's own checks to the entry; never crosses a kernel trap
// outward because the entry catches it below every trap it sets.
struct DotKAbort {
  bool endOfInput;
};

[[noreturn]] static void RaiseDotKInputError(DotKReader *r, const char *message) {
  r->message = message;
  r->onError(r->callbackData, r->position, message);
  throw DotKAbort{false};
}

[[noreturn]] static void RaiseDotKEndOfInput(DotKReader *r) {
  r->onEndOfInput(r->callbackData, r->position);
  throw DotKAbort{true};
}

static int DefaultGetChar(void *) { return getchar(); }
static void DotKDefaultEndOfInput(void *, int64_t position) {
  fprintf(stderr, kMsgInputErrorFormat, (long long)position, kMsgEndOfInput);
}
static void DotKDefaultInputError(void *, int64_t position, const char *message) {
  fprintf(stderr, kMsgInputErrorFormat, (long long)position, message);
}
static void DotKDefaultWarning(void *, int64_t position, const char *message) {
  fprintf(stdout, kMsgWarningFormat, (long long)position, message);
}

// ---------------------------------------------------------------------------
// The character map
// ---------------------------------------------------------------------------

struct DotKCharMap {
  uint8_t type[128];
};

static constexpr DotKCharMap BuildDotKCharMap() {
  DotKCharMap m{};
  struct Entry { char c; DagTypeId t; };
  constexpr Entry entries[] = {
      {'!', INTNEG},   {'"', INTPOS},   {'#', RATIONAL}, {'$', FLOAT},    {'H', FLOAT},
      {']', HFLOAT},   {'^', COMPLEX},  {'Q', STRING},   {'%', NAME},     {'I', NAME},
      {'_', MEMBER},   {'&', TABLEREF}, {'J', TABLEREF}, {'\'', DCOLON},  {'(', CATENATE},
      {')', POWER},    {'*', PROD},     {'+', SERIES},   {',', SUM},      {'z', POLY},
      {'d', ZPPOLY},   {'i', SDPOLY},   {'-', FUNCTION}, {'K', FUNCTION}, {'.', UNEVAL},
      {'/', EQUATION}, {'N', EQUATION}, {'0', INEQUAT},  {'1', LESSEQ},   {'2', LESSTHAN},
      {'3', AND},      {'4', NOT},      {'5', OR},       {'g', XOR},      {'h', IMPLIES},
      {'6', EXPSEQ},   {'7', LIST},     {'L', LIST},     {'m', LIST},     {'8', LOCAL},
      {'9', PARAM},    {'T', LEXICAL},  {'w', PROC},     {'t', PROC},     {'f', PROC},
      {':', PROC},     {'R', PROC},     {'j', PROC},     {';', RANGE},    {'<', SET},
      {'M', SET},      {'=', TABLE},    {'X', RTABLE},   {'W', RTABLE},   {'b', MODDEF},
      {'v', MODDEF},   {'`', MODULE},   {'y', MODULE},   {'u', MODULE},   {'x', MODULE},
      {'{', MODULE},   {'>', ASSIGN},   {'?', FOR},      {'@', IF},       {'A', READ},
      {'B', SAVE},     {'C', STATSEQ},  {'D', STOP},     {'Y', ERROR},    {'Z', TRY},
      {'O', RETURN},   {'[', BREAK},    {'\\', NEXT},    {'a', USE},      {'e', BINARY},
      {'E', HASH},     {'k', HASH},     {'F', HASHTAB},  {'G', GARBAGE},  {'c', FOREIGN},
      {'P', DEBUG},    {'S', LEXICAL},  {'U', LOCAL},    {'V', PARAM},    {'l', PARAM},
      {'n', PARAM},    {'o', PARAM},    {'p', PARAM},    {'q', PARAM},    {'r', PARAM},
      {'s', PARAM},
  };
  for (const Entry &e : entries) m.type[(unsigned char)e.c] = (uint8_t)e.t;
  return m;
}
static constexpr DotKCharMap DotKMap = BuildDotKCharMap();

static DagTypeId MapDotKChar(int c) { return (c >= 0 && c < 128) ? DagTypeId(DotKMap.type[c]) : DagTypeId(0); }

[[noreturn]] static void RaiseUnexpectedType(DotKReader *r, int c) {
  char text[96];
  int shown = (c >= 32 && c <= 126) ? c : ' ';
  snprintf(text, sizeof text, kMsgUnexpectedType, (long long)MapDotKChar(c), c, shown);
  RaiseDotKInputError(r, text);
}

// ---------------------------------------------------------------------------
// Encodings
// ---------------------------------------------------------------------------

static int ReadDotKChar(DotKReader *r) {
  for (;;) {
    r->position++;
    int c = r->getChar(r->readData);
    if (c == 0 || c < 0) RaiseDotKEndOfInput(r);
    r->lastChar = c;
    if (c > 32 && c < 127) return c;
  }
}

static int64_t ReadDotKNumberFrom(DotKReader *r, int c, const char *tooLarge, const char *invalid) {
  int64_t sign = 1;
  if (c == '~') {
    sign = -1;
    c = ReadDotKChar(r);
  }
  if (c >= 33 && c <= 90) return sign * (c - 33);
  uint64_t value = 0;
  int shift = 0;
  while (c >= 91 && c <= 106) {
    if (shift >= 60) RaiseDotKInputError(r, tooLarge);
    value |= uint64_t(c - 91) << shift;
    shift += 4;
    c = ReadDotKChar(r);
  }
  if (c < 107 || c > 122) RaiseDotKInputError(r, invalid);
  value |= uint64_t(c - 107) << shift;
  // Unsigned arithmetic: the most negative value arrives as ~ and 2^63.
  return (int64_t)(sign < 0 ? (0 - value) : value);
}

static int64_t ReadDotKShortInteger(DotKReader *r) {
  return ReadDotKNumberFrom(r, ReadDotKChar(r), kMsgShortTooLarge, kMsgShortInvalid);
}
static int64_t ReadDotKWord(DotKReader *r) {
  return ReadDotKNumberFrom(r, ReadDotKChar(r), kMsgWordTooLarge, kMsgWordInvalid);
}

// A count with min <= n < limit, else the record's message.
static int64_t ReadDotKCount(DotKReader *r, int64_t min, int64_t limit, const char *message) {
  int64_t n = ReadDotKShortInteger(r);
  if (n < min || n >= limit) RaiseDotKInputError(r, message);
  return n;
}

// The integer of an n-digit digit string. The digits are collected as they
// arrive, so a stated count larger than the input costs nothing before the
// input runs out.
static DAG ReadDotKDigits(DotKReader *r, int64_t n, DagTypeId type) {
  int64_t start = r->position;
  if (n < 1) RaiseDotKInputError(r, kMsgBadDigitCount);
  if (n <= 18) {
    int64_t value = 0, p = 1, have = 0;
    while (have < n) {
      int c = ReadDotKChar(r);
      if (c >= 33 && c <= 42) {
        value += (c - 33) * p;
        p *= 10;
        have += 1;
      } else {
        int pair = c - 43;
        if (pair < 0 || pair > 99 || have + 2 > n) {
          r->position = start;
          RaiseDotKInputError(r, kMsgTooManyDigits);
        }
        value += pair * p;
        p *= 100;
        have += 2;
      }
    }
    return Newint(type == INTNEG ? -value : value);
  }
  // Least significant digit first: collect, then reverse into the text.
  std::string digits;
  while ((int64_t)digits.size() < n) {
    int c = ReadDotKChar(r);
    if (c >= 33 && c <= 42) {
      digits.push_back(char('0' + (c - 33)));
    } else {
      int pair = c - 43;
      if (pair < 0 || pair > 99 || (int64_t)digits.size() + 2 > n) {
        r->position = start;
        RaiseDotKInputError(r, kMsgTooManyDigits);
      }
      digits.push_back(char('0' + pair % 10));
      digits.push_back(char('0' + pair / 10));
    }
  }
  std::string text;
  text.reserve(digits.size() + 1);
  if (type == INTNEG) text.push_back('-');
  text.append(digits.rbegin(), digits.rend());
  DAG x = newGMPIntFromString(text.c_str(), CurrentThreadState());
  if (n <= 27) x = NormalizeInteger(x);
  return x;
}

// n text units; the bytes stored may be fewer (a bare brace stores nothing).
static std::string ReadDotKText(DotKReader *r, int64_t n) {
  std::string text;
  for (int64_t i = 0; i < n; i++) {
    int c = ReadDotKChar(r);
    if (c == '~') {
      text.push_back(' ');
    } else if (c == '|') {
      int64_t code = ReadDotKShortInteger(r);
      // 0 would cut the text short at a NUL; above 255 is no byte.
      if (code < 1 || code > 255) RaiseDotKInputError(r, kMsgBadCharCode);
      text.push_back((char)(unsigned char)code);
    } else if (c == '{' || c == '}') {
      // counted, nothing stored
    } else {
      text.push_back((char)c);
    }
  }
  return text;
}

static int ReadHexDigit(DotKReader *r, const char *message) {
  int c = ReadDotKChar(r);
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  RaiseDotKInputError(r, message);
}

static double ReadDotKHexDouble(DotKReader *r) {
  uint64_t bits = 0;
  for (int i = 0; i < 16; i++) bits = (bits << 4) | (uint64_t)ReadHexDigit(r, kMsgHex16);
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}

// ---------------------------------------------------------------------------
// Numbering
// ---------------------------------------------------------------------------

static Word BackReferenceKey(int64_t number) { return (Word)ImmediateInt(number); }

static int64_t TakeNumber(DotKReader *r) { return ++r->count; }

static void EnterNode(DotKReader *r, int64_t number, DAG node) {
  if (r->numbered == nullptr) {
    TableReplace(r->table, BackReferenceKey(number), (Word)node);
    return;
  }
  // Numbers are taken one at a time, so the index is at most one past the end.
  Word k = (Word)(number - r->firstNumber);
  Word length = DagLength(r->numbered);
  if (k >= length) {
    Word grownLength = 2 * length > k + 1 ? 2 * length : k + 1;
    DAG grown = newl2(grownLength, DagTypeBits(EXPSEQ));
    memcpy(grown + 1, r->numbered + 1, (length - 1) * sizeof(Word));
    dispose(r->numbered, length, CurrentThreadState());
    r->numbered = grown;
  }
  r->numbered[k] = (Word)node;
}

[[noreturn]] static void RaiseBackReference(DotKReader *r, int64_t number) {
  char text[96];
  snprintf(text, sizeof text, kMsgBackReference, (long long)number);
  RaiseDotKInputError(r, text);
}

// The node of a number, or null when none is entered under it.
static DAG NodeOfNumber(DotKReader *r, int64_t number) {
  if (r->numbered != nullptr) {
    int64_t k = number - r->firstNumber;
    if (k < 1 || k >= (int64_t)DagLength(r->numbered)) return nullptr;
    return (DAG)r->numbered[k];
  }
  Word *pair = TableSearch(r->table, BackReferenceKey(number));
  return Found(pair) ? (DAG)pair[1] : nullptr;
}

static DAG LookupBackReference(DotKReader *r, int64_t number) {
  if (r->numbered != nullptr) {
    int64_t k = number - r->firstNumber;
    if (k < 1 || k >= (int64_t)DagLength(r->numbered) || r->numbered[k] == 0) RaiseBackReference(r, number);
    return (DAG)r->numbered[k];
  }
  Word *pair = TableSearch(r->table, BackReferenceKey(number));
  if (!Found(pair)) RaiseBackReference(r, number);
  return (DAG)pair[1];
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

static DAG ReadDotK(DotKReader *r);

// Runs one nested record with the sibling rule of counted records: each
// operand starts from the countdown value the parent had after its own step.
static DAG ReadOperand(DotKReader *r, int64_t levels) {
  r->freshNameLevels = levels;
  return ReadDotK(r);
}

// An operand slot of an expression node: null (`G`) stands for no DAG, which
// the arithmetic and the simplifier never expect there.
static DAG ReadRequiredOperand(DotKReader *r, int64_t levels) {
  DAG x = ReadOperand(r, levels);
  if (x == nullptr) RaiseDotKInputError(r, kMsgNullOperand);
  return x;
}

// The same for records whose operands let the countdown run on.
static DAG ReadRequiredRecord(DotKReader *r) {
  DAG x = ReadDotK(r);
  if (x == nullptr) RaiseDotKInputError(r, kMsgNullOperand);
  return x;
}

// Reads count - 1 records into a node of count words of type bits tb. A large
// stated count is not trusted: the node grows as the records actually arrive.
static DAG ReadCountedNode(DotKReader *r, int64_t count, Word tb, bool allowNull = false) {
  int64_t levels = r->freshNameLevels;
  Word n = (Word)count;
  if (n <= kEagerNodeWords) {
    DAG node = newl2(n, tb);
    for (Word i = 1; i < n; i++)
      node[i] = (Word)(allowNull ? ReadOperand(r, levels) : ReadRequiredOperand(r, levels));
    return node;
  }
  Word capacity = kEagerNodeWords;
  DAG node = newl2(capacity, tb);
  for (Word i = 1; i < n; i++) {
    if (i == capacity) {
      Word more = capacity < n - capacity ? capacity : n - capacity;
      node = GrowDag(node, more);
      capacity += more;
    }
    node[i] = (Word)(allowNull ? ReadOperand(r, levels) : ReadRequiredOperand(r, levels));
  }
  return node;
}

static bool IsIntegerDag(DAG x) { return IsImmediate(x) || IsType(x, INTPOS) || IsType(x, INTNEG); }

static DAG AttributesOrEmpty(DAG a) { return a == nullptr ? EmptyExpseq : a; }

static DAG NewReaderString(const std::string &text, DAG attributes) {
  DAG x = newl2(text.size() / 8 + 4, DagTypeBits(STRING));
  x[2] = (Word)attributes;
  memcpy(DagText(x), text.data(), text.size());
  return x;
}

static DAG ReadStringRecord(DotKReader *r) {
  int64_t n = ReadDotKShortInteger(r);
  if (n < 0 || (uint64_t)n / 8 + 4 >= (uint64_t(1) << 32)) RaiseDotKInputError(r, kMsgStringLength);
  std::string text = ReadDotKText(r, n);
  // Installed with empty attributes: the table's node is every later user's.
  DAG installed = InternDag(NewReaderString(text, EmptyExpseq));
  int64_t number = TakeNumber(r);
  EnterNode(r, number, installed);
  DAG a = AttributesOrEmpty(ReadDotK(r));
  DAG own = (DAG)installed[2];
  if (r->keepStringAttributes || (a == EmptyExpseq && (own == nullptr || own == EmptyExpseq))) return installed;
  DAG copy = ShallowCopyDag(installed);
  copy[0] &= ~(kStringInstalledBit | kSimplifiedBit);
  copy[2] = (Word)a;
  EnterNode(r, number, copy);
  return copy;
}

static bool IsNameSpelled(DAG x, const char *text) {
  return IsType(x, NAME) && strcmp(DagText(x), text) == 0;
}

// A name is protected when its attributes hold the NAME `protected`.
static bool IsProtectedName(DAG name) {
  DAG a = (DAG)name[2];
  if (!IsNode(a)) return false;
  if (IsNameSpelled(a, "protected")) return true;
  if (!IsType(a, EXPSEQ)) return false;
  for (Word i = 1; i < DagLength(a); i++)
    if (IsNameSpelled(DagOp(a, i), "protected")) return true;
  return false;
}

// The local-name table maps a `_n` mark read from text to the local NAME made
// for it; readers on several threads share it.
static KernelMutex LocalNameTableMutex;

static DAG ResolveLocalNameAttribute(DotKReader *r, DAG name, DAG x) {
  if (IsType(x, NAME)) {
    const char *t = DagText(x);
    if (!(t[0] == '_' && t[1] == 'n' && t[2] >= '0' && t[2] <= '9')) return nullptr;
    // The digits are never taken as an address: a mark from this kernel or
    // any other resolves through the table, by the mark's own hash.
    DAG tabName = naminstall("_localnametab");
    uint64_t key = HashDag(x);
    DAG result = nullptr;
    bool wrongValue = false;
    {
      MutexRegion region(LocalNameTableMutex);
      DAG table = GetNameValue(tabName);
      if (table == nullptr || table == tabName || (Word)table == 0) {
        table = new4(DagTypeBits(TABLE), EmptyExpseq, naminstall("false"), newhashtab(kLocalNameTableBuckets));
        tabName[1] = (Word)table;
      }
      if (!IsType(table, TABLE) || !IsType(DagOp(table, 3), HASHTAB)) {
        wrongValue = true;
      } else {
        DAG hashtab = DagOp(table, 3);
        Word *pair = TableSearch(hashtab, (Word)ImmediateInt((int64_t)(key >> 2)));
        if (Found(pair)) {
          DAG found = (DAG)pair[1];
          if (IsType(found, NAME) && strcmp(DagText(found), DagText(name)) == 0) result = found;
        } else {
          result = newLocalName(DagText(name), nullptr, EmptyExpseq);
          TableReplace(hashtab, (Word)ImmediateInt((int64_t)(key >> 2)), (Word)result);
        }
      }
    }
    return wrongValue ? nullptr : result;
  }
  if (IsType(x, EQUATION) && IsNameSpelled(DagOp(x, 1), "modulename") && IsType(DagOp(x, 2), NAME)) {
    DAG m = GetNameValue(DagOp(x, 2));
    if (IsType(m, MODULE)) return LookupModuleMember(m, name, 1);
  }
  return nullptr;
}

// The `I` attributes without a repository: the last `modulename` or `_local`
// equation decides what the name stands for.
static DAG ResolveNameAttributes(DotKReader *r, DAG node, DAG a) {
  Word n = IsType(a, EXPSEQ) ? DagLength(a) : 2;
  for (Word i = n - 1; i >= 1; i--) {
    DAG e = IsType(a, EXPSEQ) ? DagOp(a, i) : a;
    if (!IsType(e, EQUATION)) continue;
    DAG left = DagOp(e, 1), right = DagOp(e, 2);
    if (IsNameSpelled(left, "modulename") && (IsType(right, NAME) || IsType(right, MEMBER))) {
      if (IsType(right, NAME)) {
        DAG m = GetNameValue(right);
        if (IsType(m, MODULE)) {
          DAG member = LookupModuleMember(m, node, 1);
          if (member != nullptr) return member;
        }
      }
      return new3(DagTypeBits(MEMBER), right, node);
    }
    if (IsNameSpelled(left, "_local")) {
      DAG local = ResolveLocalNameAttribute(r, node, right);
      if (local != nullptr) return local;
    }
  }
  return node;
}

static void AssignNameValue(DotKReader *r, DAG node, DAG value) {
  if (IsProtectedName(node)) RaiseDotKInputError(r, kMsgProtected);
  if (node[0] & kNameThreadLocalBit)
    SetThreadLocalValue(node, value);
  else
    node[1] = (Word)value;
  node[0] &= ~kNameNotLookedUpBit;
}

static DAG ReadNameRecord(DotKReader *r, bool withAttributes, bool fresh) {
  int64_t n = ReadDotKShortInteger(r);
  if (n < 0 || (uint64_t)n / 8 + 4 >= (uint64_t(1) << 32)) RaiseDotKInputError(r, kMsgNameLength);
  std::string text = ReadDotKText(r, n);
  if (text[0] == '"' && !r->noDittoConversion && !r->oldNames) {
    if (text == "\"") text = "%";
    else if (text == "\"\"") text = "%%";
    else if (text == "\"\"\"") text = "%%%";
  }
  if (r->oldNames && !fresh && (text == "break" || text == "next")) {
    DAG node = new1(DagTypeBits(text == "break" ? BREAK : NEXT));
    EnterNode(r, TakeNumber(r), node);
    ReadDotK(r);
    if (withAttributes) ReadDotK(r);
    return node;
  }
  DAG node;
  if (r->repository == nullptr && fresh) {
    node = newLocalName(text.c_str(), nullptr, EmptyExpseq);
    node[0] |= kNameNotLookedUpBit;
  } else {
    Word *pair = FindName(text.c_str());
    // A repository's reference names (":-N") stand for its objects.
    DAG reference = nullptr;
    if (r->repository != nullptr && (!Found(pair) || text.compare(0, 2, ":-") == 0))
      reference = FindReferenceName(static_cast<RepositoryRecord *>(r->repository), text.c_str());
    if (reference != nullptr) {
      node = reference;
    } else if (Found(pair)) {
      node = (DAG)pair[1];
    } else {
      DAG temp = newLocalName(text.c_str(), nullptr, EmptyExpseq);
      node = InternDag(temp);  // repeats the look-up under the write lock
    }
  }
  int64_t number = TakeNumber(r);
  EnterNode(r, number, node);
  // Value and attributes let the countdown run on, as in every uncounted record.
  DAG value = ReadDotK(r);
  if (value != nullptr) AssignNameValue(r, node, value);
  if (!withAttributes) return node;
  DAG a = ReadDotK(r);
  if (a == nullptr || a == EmptyExpseq) return node;
  if (r->repository != nullptr) {
    if (IsProtectedName(node)) RaiseDotKInputError(r, kMsgProtected);
    node[2] = (Word)a;
    node[0] &= ~kNameNotLookedUpBit;
    return node;
  }
  DAG result = ResolveNameAttributes(r, node, a);
  if (result != node) EnterNode(r, number, result);
  return result;
}

// `c`: an object-reference name; without a repository only the name counts.
static DAG ReadObjectReference(DotKReader *r) {
  int64_t n = ReadDotKShortInteger(r);
  if (n < 0 || (uint64_t)n / 8 + 4 >= (uint64_t(1) << 32)) RaiseDotKInputError(r, kMsgObjectNameLength);
  std::string text = ReadDotKText(r, n);
  int64_t m = ReadDotKShortInteger(r);
  if (m < 3 || m > 20) RaiseDotKInputError(r, kMsgObjectRefLength);
  std::string referenceText = ReadDotKText(r, m);
  DAG node;
  if (r->repository != nullptr) {
    // The object the reference stands for: the one registered under its
    // text, or a fresh local name that is loaded from the reference's member
    // when first used.
    DAG name = newLocalName(text.c_str(), nullptr, EmptyExpseq);
    name[0] |= kNameNotLookedUpBit;
    DAG reference = newLocalName(referenceText.c_str(), nullptr, EmptyExpseq);
    reference[0] |= kNameNotLookedUpBit;
    reference = RegisterObjectReference(static_cast<RepositoryRecord *>(r->repository), reference, name);
    node = GetNameValue(reference);
    if (node == nullptr) node = name;
  } else {
    node = naminstall(text.c_str());
  }
  EnterNode(r, TakeNumber(r), node);
  return node;
}

// Text from outside is simplified only where the format asks for it (table
// keys, module definitions). The writer writes simplified DAGs, in which a
// number raised to an integer never stands: refused here, that shape cannot
// make a few bytes of text ask for an integer of millions of digits. Each
// node is looked at once, so shared operands cost nothing more.
static bool IsExactNumberDag(DAG x) { return IsIntegerDag(x) || IsType(x, RATIONAL); }

static bool HasDagOperands(DagTypeId t) {
  switch (t) {
    case SUM: case PROD: case POWER: case FUNCTION: case EXPSEQ: case LIST: case SET: case EQUATION:
    case INEQUAT: case LESSEQ: case LESSTHAN: case AND: case OR: case NOT: case XOR: case IMPLIES: case RANGE:
    case TABLEREF: case MEMBER: case DCOLON: case CATENATE: case UNEVAL: case COMPLEX: case ASSIGN: case IF:
    case FOR: case STATSEQ: case RETURN: case ERROR: case TRY: case READ: case SAVE: case USE: case PROC:
    case MODDEF: case MODULE: case TABLE: case DEBUG:
      return true;
    default:
      return false;
  }
}

// Bits of the largest exact number a node can make when simplified: names
// stay symbols and floats stay floats, so only exact numbers combine, and a
// container counts as its largest operand. An
// exponent computed from other numbers (5^(5^(5+5))) is caught here before
// the arithmetic starts; literal integers of any size pass.
static constexpr double kComputedBitsLimit = double(1 << 23);

static double IntegerBits(DAG x) {
  if (IsImmediate(x)) {
    int64_t v = ImmediateValue(x);
    uint64_t m = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
    return m == 0 ? 0 : 64 - __builtin_clzll(m);
  }
  return double(GmpFunctionTable.sizeinbase(NodeMpz(x), 2));
}

static double SaturatedPower(double bits, double exponentBits) {
  if (bits == 0) return 0;
  if (exponentBits >= 1000) return HUGE_VAL;
  return bits * std::exp2(exponentBits);
}

static double CombinedBits(DAG x, DagTypeId t, const std::unordered_map<DAG, double> &bits) {
  auto known = [&](DAG y) -> double {
    if (y == nullptr) return 0;
    if (IsIntegerDag(y)) return IntegerBits(y);
    if (IsType(y, RATIONAL)) return std::max(IntegerBits(DagOp(y, 1)), IntegerBits(DagOp(y, 2)));
    auto it = bits.find(y);
    return it == bits.end() ? 0 : it->second;
  };
  if (t == POWER) return SaturatedPower(known(DagOp(x, 1)), known(DagOp(x, 2)));
  if (t == SERIES) {
    // A series in a number is evaluated there: each exponent word raises it.
    double variable = known(DagOp(x, 1)), b = 0;
    for (Word i = 2; i + 1 < DagLength(x); i += 2) {
      int64_t e = (int64_t)x[i + 1];
      double magnitude = e < 0 ? -(double)e : (double)e;
      b = std::max(b, known(DagOp(x, i)) + variable * magnitude);
    }
    return b;
  }
  double b = t == SUM ? -HUGE_VAL : 0;
  if (t != SUM && t != PROD) {
    // A container stands for what it holds: a sequence of one element, an
    // unevaluated quote or a list may all end up as an exponent's value.
    for (Word i = 1; i < DagLength(x); i++) b = std::max(b, known(DagOp(x, i)));
    return b;
  }
  for (Word i = 1; i + 1 < DagLength(x); i += 2) {
    if (t == PROD) {
      b += SaturatedPower(known(DagOp(x, i)), known(DagOp(x, i + 1)));
    } else {
      double term = known(DagOp(x, i)) + known(DagOp(x, i + 1));
      double high = std::max(b, term), low = std::min(b, term);
      b = high + std::log2(1 + std::exp2(low - high));
    }
  }
  return std::max(b, 0.0);
}

// Depth first, one operand at a time, each node once; a node met again while
// its own operands are still being looked at (a cycle through a table or
// module entered before its operands) counts as holding no number. Nothing
// here or in CheckSimplifiable allocates before it raises, so the containers,
// which the collector does not see, hold only nodes under root.
static void CheckComputedMagnitude(DotKReader *r, DAG root) {
  std::unordered_map<DAG, double> bits;
  std::unordered_set<DAG> visiting;
  std::vector<std::pair<DAG, Word>> stack;
  auto enter = [&](DAG x) {
    if (x == nullptr || IsImmediate(x) || bits.count(x) != 0 || visiting.count(x) != 0) return;
    if (!HasDagOperands(DagType(x)) && !IsType(x, SERIES)) {
      bits[x] = 0;
      return;
    }
    visiting.insert(x);
    stack.push_back({x, 1});
  };
  enter(root);
  while (!stack.empty()) {
    auto &[x, next] = stack.back();
    // A series's odd words after the first are machine exponents, no DAGs.
    if (next > 1 && (next & 1) && IsType(x, SERIES)) {
      next++;
      continue;
    }
    if (next < DagLength(x)) {
      DAG child = DagOp(x, next++);
      enter(child);
      continue;
    }
    DAG done = x;
    stack.pop_back();
    DagTypeId t = DagType(done);
    double b = CombinedBits(done, t, bits);
    if ((t == PROD || t == POWER || t == SERIES) && b > kComputedBitsLimit) RaiseDotKInputError(r, kMsgBadNumber);
    visiting.erase(done);
    bits[done] = b;
  }
}

static void CheckSimplifiable(DotKReader *r, DAG root) {
  CheckComputedMagnitude(r, root);
  std::vector<DAG> pending{root};
  std::unordered_set<DAG> seen;
  while (!pending.empty()) {
    DAG x = pending.back();
    pending.pop_back();
    if (x == nullptr || IsImmediate(x) || !seen.insert(x).second) continue;
    DagTypeId t = DagType(x);
    if (t == SERIES) {
      for (Word i = 1; i < DagLength(x); i += (i == 1 ? 1 : 2)) pending.push_back(DagOp(x, i));
      continue;
    }
    if (!HasDagOperands(t)) continue;
    if (t == POWER && IsExactNumberDag(DagOp(x, 1)) && IsIntegerDag(DagOp(x, 2)))
      RaiseDotKInputError(r, kMsgBadNumber);
    if (t == PROD)
      for (Word i = 1; i + 1 < DagLength(x); i += 2)
        if (IsExactNumberDag(DagOp(x, i)) && IsIntegerDag(DagOp(x, i + 1))) RaiseDotKInputError(r, kMsgBadNumber);
    for (Word i = 1; i < DagLength(x); i++) pending.push_back(DagOp(x, i));
  }
}

static DAG ReadListRecord(DotKReader *r, int c) {
  DagTypeId type = MapDotKChar(c);
  int64_t n = ReadDotKCount(r, 1, int64_t(1) << 32, c == 'm' ? kMsgBindingLength : kMsgListLength);
  int64_t number = TakeNumber(r);
  DAG seq = n == 1 ? EmptyExpseq : ReadCountedNode(r, n, DagTypeBits(EXPSEQ));
  DAG node;
  if (c == 'L' || c == 'M') {
    DAG a = ReadOperand(r, r->freshNameLevels);
    node = new3(DagTypeBits(type), seq, a);
  } else {
    node = new2(DagTypeBits(type), seq);
  }
  if (c == 'm') node[0] |= HeaderBit(41);
  EnterNode(r, number, node);
  return node;
}

// A table key as the tables keep it: the one simplified node.
static DAG ReadEntryKey(DotKReader *r, int64_t levels, _ThreadLocalData *state) {
  DAG key = ReadOperand(r, levels);
  if (key == nullptr) return nullptr;
  CheckSimplifiable(r, key);
  return Simplify(key, 1, state);
}

// `E`: a classic table of the stated size when it is a power of two.
static DAG ReadHashRecord(DotKReader *r) {
  int64_t s = ReadDotKShortInteger(r);
  int64_t buckets = s - 1;
  // A stated size is capped: an empty table of 2^62 buckets would exhaust memory.
  if (buckets < 1 || (buckets & (buckets - 1)) != 0 || buckets > 4096) buckets = 256;
  DAG table = newhashtab((Word)buckets);
  table[0] |= HeaderBit(45);
  EnterNode(r, TakeNumber(r), table);
  int64_t c = ReadDotKShortInteger(r);
  int64_t levels = r->freshNameLevels;
  _ThreadLocalData *state = CurrentThreadState();
  for (int64_t i = 0; i < c; i++) {
    DAG key = ReadEntryKey(r, levels, state);
    DAG value = ReadOperand(r, levels);
    // A null key or value has no entry to stand for.
    if (key != nullptr && value != nullptr) TableReplace(table, (Word)key, (Word)value);
  }
  return table;
}

// c (key, value) pairs, keys simplified, into a sequence key1, value1, ...;
// a pair with a null key or value has no entry to stand for and is dropped.
static DAG ReadEntryPairs(DotKReader *r, int64_t levels) {
  int64_t c = ReadDotKShortInteger(r);
  _ThreadLocalData *state = CurrentThreadState();
  // Grown as the pairs arrive: the count is not trusted with an allocation.
  Word filled = 0, capacity = 8;
  DAG pairs = newl2(capacity + 1, DagTypeBits(EXPSEQ));
  for (int64_t i = 0; i < c; i++) {
    DAG key = ReadEntryKey(r, levels, state);
    DAG value = ReadOperand(r, levels);
    if (key == nullptr || value == nullptr) continue;
    if (filled + 2 > capacity) {
      DAG grown = newl2(2 * capacity + 1, DagTypeBits(EXPSEQ));
      for (Word k = 1; k <= filled; k++) grown[k] = pairs[k];
      pairs = grown;
      capacity *= 2;
    }
    pairs[++filled] = (Word)key;
    pairs[++filled] = (Word)value;
  }
  SetDagLength(pairs, filled + 1);
  return pairs;
}

// A stated row count is capped as a stated bucket count is: a text of a few
// bytes must not make the reader allocate gigabytes. A Cache read back with
// fewer rows keeps every permanent pair; only temporary pairs that meet in a
// row beyond its four places drop out, as they would in use.
constexpr int64_t kMaxReadCacheRows = 4096;
// Beyond this no Cache can be made at all: CacheNew's own error.
constexpr int64_t kMaxCacheRows = 429496729;

// `k`: a Cache of the stated rows, then its temporary and permanent pairs.
static DAG ReadCacheRecord(DotKReader *r) {
  int64_t rows = ReadDotKShortInteger(r);
  if (rows > kMaxReadCacheRows && rows <= kMaxCacheRows) rows = kMaxReadCacheRows;
  DAG table = CacheNew(rows, 0);
  table[0] |= HeaderBit(45);
  EnterNode(r, TakeNumber(r), table);
  int64_t levels = r->freshNameLevels;
  DAG temporary = ReadEntryPairs(r, levels);
  // Each insert goes to the front of its row: the last pair first keeps every
  // row in the order written (most recent first).
  for (Word k = DagLength(temporary) - 1; k >= 2; k -= 2) CacheInsert(table, temporary[k - 1], temporary[k]);
  DAG permanent = ReadEntryPairs(r, levels);
  for (Word k = 1; k + 1 < DagLength(permanent); k += 2) CacheInsertPermanent(table, permanent[k], permanent[k + 1]);
  return table;
}

static DAG ReadForRecord(DotKReader *r) {
  int64_t n = ReadDotKShortInteger(r);
  if (n < 5 || n > 8) RaiseDotKInputError(r, kMsgForLength);
  int64_t number = TakeNumber(r);
  Word words = (Word)((n + 1) & ~int64_t(1));
  DAG node = newl2(words, DagTypeBits(FOR));
  int64_t levels = r->freshNameLevels;
  for (int64_t i = 1; i < n; i++) node[i] = (Word)ReadOperand(r, levels);
  if (n & 1) node[words - 1] = (Word)naminstall("false");
  if (ContainsLoopExit(DagOp(node, words - 2), false))
    node[0] &= ~HeaderBit(41);
  else
    node[0] |= HeaderBit(41);
  EnterNode(r, number, node);
  return node;
}

static DAG ReadTableRecord(DotKReader *r) {
  int64_t number = TakeNumber(r);
  int64_t levels = r->freshNameLevels;
  DAG w1 = ReadOperand(r, levels);
  DAG w2 = ReadOperand(r, levels);
  DAG w3 = ReadOperand(r, levels);
  DAG node = new4(DagTypeBits(TABLE), w1, w2, w3);
  if (IsNameSpelled(w2, "eval")) {
    node[2] = (Word)naminstall("false");
    node[0] |= HeaderBit(42);
  }
  EnterNode(r, number, node);
  return node;
}

// ---------------------------------------------------------------------------
// Rtables
// ---------------------------------------------------------------------------

// The text states an rtable's length, codes, counts, bounds and index values:
// all of it is checked against the record layout before an element is read,
// and the elements are staged as they arrive, so that the block is sized by
// what the text holds, never by what it claims.
// The longest node: 63 dimensions of NAG-sparse storage. (The record's own
// bound of 133 is the rectangular one: sparse and band rtables of the most
// dimensions would be written but never read back.)
static constexpr int64_t kMaxRtableRecordLength = 2 * kRtableMaxDims + 7 + 3;
static constexpr int64_t kRtableFlagsMarkerFirst = 448, kRtableFlagsMarkerLast = 575;
// The older one-number flags keep bits 0 to 30.
static constexpr Word kOldRtableFlagsMask = (Word(1) << 31) - 1;

[[noreturn]] static void RaiseRtableLength(DotKReader *r) { RaiseDotKInputError(r, kMsgRtableLength); }

// hi - lo + 1 when the dimension is lo..hi with hi >= lo - 1 and the extent fits.
static bool RtableExtentOf(int64_t lo, int64_t hi, int64_t *extent) {
  int64_t e;
  if (__builtin_sub_overflow(hi, lo, &e) || __builtin_add_overflow(e, 1, &e) || e < 0) return false;
  *extent = e;
  return true;
}

// The product of the extents, or -1 when it does not fit.
static int64_t RtableIndexPositions(const int64_t *bounds, int d) {
  int64_t product = 1;
  for (int k = 0; k < d; k++) {
    int64_t e = bounds[2 * k + 1] - bounds[2 * k] + 1;
    if (__builtin_mul_overflow(product, e, &product)) return -1;
  }
  return product;
}

// Words 6 on of a node whose flags and length are known: the bounds, the
// storage parameters, and the counts they imply, as the creator would have
// made them.
static void CheckRtableShape(DotKReader *r, DAG node) {
  int d = RtableNumDims(node);
  int storage = RtableStorageCodeOf(node);
  int subtype = RtableSubtypeCodeOf(node);
  int code = RtableDatatypeCodeOf(node);
  int64_t bounds[2 * kRtableMaxDims];
  bool lowerOne = true;
  for (int k = 1; k <= d; k++) {
    int64_t extent;
    bounds[2 * k - 2] = RtableLowerBound(node, k);
    bounds[2 * k - 1] = RtableUpperBound(node, k);
    if (!RtableExtentOf(bounds[2 * k - 2], bounds[2 * k - 1], &extent)) RaiseRtableLength(r);
    if (bounds[2 * k - 2] != 1) lowerOne = false;
  }
  // The subtype rules of creation.
  if (subtype == RTABLE_MATRIX && (d != 2 || !lowerOne)) RaiseRtableLength(r);
  if ((subtype == RTABLE_COLUMN || subtype == RTABLE_ROW) && (d != 1 || !lowerOne)) RaiseRtableLength(r);
  if (subtype == RTABLE_ARRAY && IsSparseStorageCode(storage) && code != RTABLE_DAG && (d < 1 || !lowerOne))
    RaiseRtableLength(r);
  int64_t size = RtableStorageSize(node);
  int64_t positions = RtableIndexPositions(bounds, d);
  if (IsSparseStorageCode(storage)) {
    if (RtableIsHashedSparse(node)) {
      if (size != 0 || RtableSparseInUse(node) != 0) RaiseRtableLength(r);
      return;
    }
    int64_t inUse = RtableSparseInUse(node), sorted = RtableSparseSorted(node);
    // The capacity is capped by the index positions (an overflowing product
    // caps nothing).
    if (size < 0 || (positions >= 0 && size > positions)) RaiseRtableLength(r);
    if (sorted < 0 || sorted > inUse || inUse > size) RaiseRtableLength(r);
    return;
  }
  if (storage != RTABLE_RECT && storage != RTABLE_EMPTY) {
    if (!lowerOne) RaiseRtableLength(r);
    bool twoDims = storage == RTABLE_BAND || (storage >= RTABLE_UPPTRI && storage <= RTABLE_LOWTRIPLUS);
    if (twoDims && d != 2) RaiseRtableLength(r);
  }
  int64_t p1 = 0, p2 = 0;
  if (storage == RTABLE_BAND) {
    p1 = RtableBandLower(node);
    p2 = RtableBandUpper(node);
    int64_t rows = bounds[1], columns = bounds[3];
    if (p1 != std::max<int64_t>(0, std::min(p1, rows - 1)) || p2 != std::max<int64_t>(0, std::min(p2, columns - 1)))
      RaiseRtableLength(r);
  }
  // A rectangular product that overflows is no rtable the creator makes.
  if (storage == RTABLE_RECT && positions < 0) RaiseRtableLength(r);
  if (size != ComputeRtableStorageSize(bounds, d, storage, p1, p2)) RaiseRtableLength(r);
}

// The in-use entries of NAG-sparse data: inside the bounds, the sorted prefix
// in strictly ascending index order (first index most significant).
static void CheckNagSparseIndices(DotKReader *r, DAG node, const std::vector<int64_t> &index) {
  int d = RtableNumDims(node);
  int64_t capacity = RtableStorageSize(node), inUse = RtableSparseInUse(node), sorted = RtableSparseSorted(node);
  for (int k = 0; k < d; k++) {
    int64_t lo = RtableLowerBound(node, k + 1), hi = RtableUpperBound(node, k + 1);
    for (int64_t e = 0; e < inUse; e++) {
      int64_t v = index[(size_t)(k * capacity + e)];
      if (v < lo || v > hi) RaiseRtableLength(r);
    }
  }
  for (int64_t e = 1; e < sorted; e++) {
    int c = 0;
    for (int k = 0; k < d && c == 0; k++) {
      int64_t a = index[(size_t)(k * capacity + e - 1)], b = index[(size_t)(k * capacity + e)];
      c = a < b ? -1 : a > b ? 1 : 0;
    }
    if (c >= 0) RaiseRtableLength(r);
  }
}

// The keys of hashed sparse data: the index of a one-dimensional rtable, else
// the sequence of one index per dimension, each an integer inside its bounds.
static void CheckHashedSparseKeys(DotKReader *r, DAG node, DAG table) {
  int d = RtableNumDims(node);
  auto inside = [&](DAG index, int k) {
    return IsImmediate(index) && ImmediateValue(index) >= RtableLowerBound(node, k) &&
           ImmediateValue(index) <= RtableUpperBound(node, k);
  };
  TableIterator it;
  if (!StartTableIteration(table, &it)) return;
  for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
    DAG key = reinterpret_cast<DAG>(pair[0]);
    bool ok;
    if (d == 1) {
      ok = inside(key, 1);
    } else {
      ok = IsType(key, EXPSEQ) && DagLength(key) == (Word)d + 1;
      for (int k = 1; ok && k <= d; k++) ok = inside(DagOp(key, k), k);
    }
    if (!ok) RaiseRtableLength(r);
  }
}

// count elements of the datatype code, staged: expression elements in a node
// (the collector sees them there), machine values as bytes.
struct StagedRtableElements {
  DAG expressions = nullptr;
  std::vector<unsigned char> bytes;
};

static void ReadRtableElements(DotKReader *r, int code, int64_t count, int64_t levels, StagedRtableElements *out) {
  if (code == RTABLE_DAG || code == RTABLE_CXDAG) {
    int64_t words = code == RTABLE_CXDAG ? 2 * count : count;
    Word filled = 0, capacity = 8;
    DAG staged = newl2(capacity + 1, DagTypeBits(EXPSEQ));
    for (int64_t i = 0; i < words; i++) {
      DAG x = ReadOperand(r, levels);
      if (filled == capacity) {
        DAG grown = newl2(2 * capacity + 1, DagTypeBits(EXPSEQ));
        memcpy(grown + 1, staged + 1, filled * sizeof(Word));
        staged = grown;
        capacity *= 2;
      }
      staged[++filled] = (Word)x;
    }
    SetDagLength(staged, filled + 1);
    out->expressions = staged;
    return;
  }
  auto put = [&](const void *p, size_t n) {
    const unsigned char *b = static_cast<const unsigned char *>(p);
    out->bytes.insert(out->bytes.end(), b, b + n);
  };
  for (int64_t i = 0; i < count; i++) {
    switch (code) {
      case RTABLE_INTEGER8: { int8_t v = (int8_t)ReadDotKShortInteger(r); put(&v, 1); break; }
      case RTABLE_INTEGER16: { int16_t v = (int16_t)ReadDotKShortInteger(r); put(&v, 2); break; }
      case RTABLE_INTEGER32: { int32_t v = (int32_t)ReadDotKShortInteger(r); put(&v, 4); break; }
      case RTABLE_INTEGER64: { int64_t v = ReadDotKWord(r); put(&v, 8); break; }
      case RTABLE_FLOAT64: { double v = ReadDotKHexDouble(r); put(&v, 8); break; }
      case RTABLE_COMPLEX: {
        double v[2] = {ReadDotKHexDouble(r), ReadDotKHexDouble(r)};
        put(v, 16);
        break;
      }
      default: {  // RTABLE_FLOAT32
        uint32_t bits = 0;
        for (int j = 0; j < 8; j++) bits = (bits << 4) | (uint32_t)ReadHexDigit(r, kMsgHex8);
        float v;
        memcpy(&v, &bits, sizeof v);
        put(&v, 4);
        break;
      }
    }
  }
}

// The staged elements into the block allocated for the node (and its ring).
static void StoreRtableElements(DAG node, const StagedRtableElements &staged, unsigned char *values) {
  if (staged.expressions != nullptr) {
    memcpy(values, staged.expressions + 1, (DagLength(staged.expressions) - 1) * sizeof(Word));
  } else if (!staged.bytes.empty()) {
    memcpy(values, staged.bytes.data(), staged.bytes.size());
  }
  (void)node;
}

static DAG ReadRtableRecord(DotKReader *r) {
  int64_t m = ReadDotKShortInteger(r);
  if (m < 1 || m > kMaxRtableRecordLength) RaiseRtableLength(r);
  int64_t number = TakeNumber(r);
  int64_t levels = r->freshNameLevels;
  DAG datatype = ReadOperand(r, levels);
  DAG functions = ReadOperand(r, levels);
  DAG attributes = AttributesOrEmpty(ReadOperand(r, levels));
  int64_t v = ReadDotKShortInteger(r);
  int64_t code, subtype, storage, order, readOnly, dims;
  Word stateBits = 0;
  if (v >= kRtableFlagsMarkerFirst && v <= kRtableFlagsMarkerLast) {
    code = ReadDotKShortInteger(r);
    subtype = ReadDotKShortInteger(r);
    storage = ReadDotKShortInteger(r);
    order = ReadDotKShortInteger(r);
    readOnly = ReadDotKShortInteger(r);
    int64_t external = ReadDotKShortInteger(r);  // data read from text is the kernel's own
    dims = ReadDotKShortInteger(r);
    if (order < 0 || order > 1 || readOnly < 0 || readOnly > 1 || external < 0 || external > 1) RaiseRtableLength(r);
  } else {
    Word w = ((((Word)v) / 2) & ~kRtableDimsMask) | ((Word)v & kRtableDimsMask);
    w &= kOldRtableFlagsMask;
    code = (int64_t)((w >> kRtableDatatypeShift) & kRtableDatatypeMask);
    subtype = (int64_t)((w >> kRtableSubtypeShift) & kRtableSubtypeMask);
    storage = (int64_t)((w >> kRtableStorageShift) & kRtableStorageMask);
    order = (w & kRtableCOrderBit) ? 1 : 0;
    readOnly = (w & kRtableReadOnlyBit) ? 1 : 0;
    dims = (int64_t)(w & kRtableDimsMask);
    stateBits = w & (kRtablePendingEvalBit | kRtableLiteralOnlyBit);
  }
  if (code < 0 || code > kRtableMaxDatatypeCode) RaiseDotKInputError(r, kMsgInvalidDatatypeCode);
  if (storage < 0 || storage > kRtableMaxStorageCode) RaiseDotKInputError(r, kMsgInvalidStorageCode);
  if (subtype < 0 || subtype > RTABLE_ROW) RaiseDotKInputError(r, kMsgInvalidSubtypeCode);
  if (dims < 0 || dims > kRtableMaxDims) RaiseRtableLength(r);
  int d = (int)dims;
  // The element form follows the datatype expression by the installed name
  // sfloat: one spelled so but not installed would make the reader and every
  // later access disagree about the data.
  if (IsNameSpelled(datatype, "sfloat")) datatype = naminstall("sfloat");
  if (datatype == nullptr) {
    if (code == RTABLE_DAG) RaiseRtableLength(r);
    datatype = naminstall("anything");
  }
  Word length = RtableNodeLength(d, (int)storage, (int)code, IsSfloatName(datatype));
  if ((Word)(d < 4 ? m + 2 * (4 - d) : m) != length) RaiseRtableLength(r);

  DAG node = newl2(length, DagTypeBits(RTABLE));
  for (Word i = 1; i < length; i++) node[i] = 0;
  node[kRtableDatatypeWord] = (Word)datatype;
  node[kRtableIndexingWord] = (Word)new2(DagTypeBits(EXPSEQ), node);  // a ring of one until the chain is built
  node[kRtableAttributesWord] = (Word)attributes;
  SetRtableFlagsWord(node, (Word)d | stateBits | (order ? kRtableCOrderBit : 0) |
                               ((Word)storage << kRtableStorageShift) | ((Word)subtype << kRtableSubtypeShift) |
                               ((Word)code << kRtableDatatypeShift));
  node[kRtableSizeWord] = (Word)ReadDotKShortInteger(r);
  for (int k = 0; k < 2 * d; k++) node[kRtableBoundsWord + k] = (Word)ReadDotKShortInteger(r);
  // Bound slots a small rtable leaves empty are not written; word 14, its
  // growth capacity, is not kept either: the block read has no room to grow.
  for (Word i = std::max<Word>(kRtableCapacityWord + 1, kRtableBoundsWord + 2 * (Word)d); i < length; i++)
    node[i] = (Word)ReadDotKShortInteger(r);
  CheckRtableShape(r, node);

  if (!IsType(functions, EXPSEQ)) functions = functions == nullptr ? EmptyExpseq : new2(DagTypeBits(EXPSEQ), functions);
  if (RtableIsHashedSparse(node)) {
    DAG table = ReadOperand(r, levels);
    // The accessors take word 1 for a table of entries, and every walk of
    // the entries takes each key for an index inside the bounds.
    if (table != nullptr && !IsType(table, HASHTAB)) RaiseRtableLength(r);
    if (table != nullptr) CheckHashedSparseKeys(r, node, table);
    BuildRtableChain(node, functions);
    SetRtableRingWord(node, kRtableDataWord, (Word)table);
  } else {
    int64_t count = RtableStorageSize(node);
    std::vector<int64_t> index;
    if (RtableIsNagSparse(node)) {
      index.reserve((size_t)std::min<int64_t>((int64_t)d * count, 4096));
      for (int64_t i = 0; i < (int64_t)d * count; i++) index.push_back(ReadDotKShortInteger(r));
      CheckNagSparseIndices(r, node, index);
    }
    StagedRtableElements staged;
    ReadRtableElements(r, (int)code, count, levels, &staged);
    BuildRtableChain(node, functions);
    unsigned char *data = static_cast<unsigned char *>(AllocateRtableData(node));
    if (!index.empty()) memcpy(data, index.data(), index.size() * sizeof(int64_t));
    if (data != nullptr) StoreRtableElements(node, staged, data + index.size() * sizeof(int64_t));
  }
  if (code == RTABLE_DAG || code == RTABLE_CXDAG) node[0] |= HeaderBit(45);
  if (readOnly) SetRtableRingReadOnly(node);
  EnterNode(r, number, node);
  return node;
}

// `W`: the old hardware-float array, a rectangular float[8] Array.
static DAG ReadHfarrayRecord(DotKReader *r) {
  int64_t n = ReadDotKShortInteger(r);
  if (n < 3 || (n & 1) == 0 || (n - 3) / 2 > kRtableMaxDims) RaiseDotKInputError(r, kMsgHfarrayLength);
  int d = (int)((n - 3) / 2);
  int64_t number = TakeNumber(r);
  Word length = RtableNodeLength(d, RTABLE_RECT, RTABLE_FLOAT64, false);
  DAG node = newl2(length, DagTypeBits(RTABLE));
  for (Word i = 1; i < length; i++) node[i] = 0;
  node[kRtableDatatypeWord] = (Word)naminstall("anything");
  node[kRtableIndexingWord] = (Word)new2(DagTypeBits(EXPSEQ), node);
  node[kRtableAttributesWord] = (Word)EmptyExpseq;
  SetRtableFlagsWord(node, (Word)d | kRtableCOrderBit | ((Word)RTABLE_RECT << kRtableStorageShift) |
                               ((Word)RTABLE_FLOAT64 << kRtableDatatypeShift));
  int64_t count = ReadDotKShortInteger(r);
  int64_t bounds[2 * kRtableMaxDims];
  for (int k = 0; k < 2 * d; k++) bounds[k] = ReadDotKShortInteger(r);
  for (int k = 0; k < d; k++) {
    int64_t extent;
    if (!RtableExtentOf(bounds[2 * k], bounds[2 * k + 1], &extent)) RaiseDotKInputError(r, kMsgHfarrayLength);
  }
  if (count != RtableIndexPositions(bounds, d)) RaiseDotKInputError(r, kMsgHfarrayLength);
  node[kRtableSizeWord] = (Word)count;
  for (int k = 0; k < 2 * d; k++) node[kRtableBoundsWord + k] = (Word)bounds[k];
  StagedRtableElements staged;
  ReadRtableElements(r, RTABLE_FLOAT64, count, r->freshNameLevels, &staged);
  BuildRtableChain(node, EmptyExpseq);
  unsigned char *data = static_cast<unsigned char *>(AllocateRtableData(node));
  if (data != nullptr) StoreRtableElements(node, staged, data);
  EnterNode(r, number, node);
  return node;
}

static DAG ReadSeriesRecord(DotKReader *r) {
  int64_t n = ReadDotKShortInteger(r);
  if (n < 2 || (n & 1) || n >= (int64_t(1) << 32)) RaiseDotKInputError(r, kMsgSeriesLength);
  int64_t number = TakeNumber(r);
  int64_t levels = r->freshNameLevels;
  DAG node = newl2(2, DagTypeBits(SERIES));
  node[1] = (Word)ReadOperand(r, levels);
  // The series code reads the variable and every coefficient as expressions.
  if (node[1] == 0) RaiseDotKInputError(r, kMsgSeriesLength);
  for (int64_t i = 2; i < n; i += 2) {
    node = GrowDag(node, 2);
    node[i] = (Word)ReadOperand(r, levels);
    if (node[i] == 0) RaiseDotKInputError(r, kMsgSeriesLength);
    DAG e = ReadOperand(r, levels);
    if (!IsImmediate(e) && !IsType(e, INTPOS) && !IsType(e, INTNEG)) RaiseDotKInputError(r, kMsgSeriesLength);
    node[i + 1] = (Word)(IsImmediate(e) ? ImmediateValue(e) : IntegerValue(e));
  }
  EnterNode(r, number, node);
  return node;
}

static DAG ReadPolyRecord(DotKReader *r) {
  int64_t n = ReadDotKShortInteger(r);
  if (n < 4 || (n & 1) || n >= (int64_t(1) << 32)) RaiseDotKInputError(r, kMsgPolyLength);
  int64_t number = TakeNumber(r);
  int64_t levels = r->freshNameLevels;
  DAG node = newl2(2, DagTypeBits(POLY));
  node[1] = (Word)ReadOperand(r, levels);
  // Grown term by term: the stated length is not trusted to size the node.
  // The polynomial code walks the terms by the variable list: both must have
  // the shape it relies on before the node can reach it.
  DAG vars = DagOp(node, 1);
  if (!IsType(vars, EXPSEQ) || DagLength(vars) < 2) RaiseDotKInputError(r, kMsgPolyLength);
  for (Word i = 1; i < DagLength(vars); i++)
    if (!IsNode(DagOp(vars, i))) RaiseDotKInputError(r, kMsgPolyLength);
  for (int64_t i = 2; i < n; i += 2) {
    node = GrowDag(node, 2);
    node[i] = (Word)ReadDotKWord(r);
    DAG coefficient = ReadOperand(r, levels);
    if (!IsIntegerDag(coefficient) || !IsValidPolyExponentWord(node[i], vars)) RaiseDotKInputError(r, kMsgPolyLength);
    node[i + 1] = (Word)coefficient;
  }
  EnterNode(r, number, node);
  return node;
}

// Appends one word to a node being filled, growing it as words arrive: the
// stated length sizes nothing before the input has delivered it.
static DAG AppendNodeWord(DAG node, Word *used, Word value) {
  if (*used == DagLength(node)) node = GrowDag(node, DagLength(node));
  node[(*used)++] = value;
  return node;
}

static DAG FinishNode(DAG node, Word used) {
  if (used < DagLength(node)) SetDagLength(node, used);
  return node;
}

// The machine integer an exponent record stands for.
static Word MachineIntegerOf(DotKReader *r, DAG e, const char *message) {
  if (IsImmediate(e)) return (Word)ImmediateValue(e);
  if (!IsType(e, INTPOS) && !IsType(e, INTNEG)) RaiseDotKInputError(r, message);
  return (Word)IntegerValue(e);
}

static DAG ReadZppolyRecord(DotKReader *r) {
  int64_t n = ReadDotKShortInteger(r);
  if (n < 3 || n >= (int64_t(1) << 32)) RaiseDotKInputError(r, kMsgZppolyLength);
  int64_t number = TakeNumber(r);
  int64_t levels = r->freshNameLevels;
  DAG node = newl2(4, DagTypeBits(ZPPOLY));
  Word used = 1;
  node = AppendNodeWord(node, &used, (Word)ReadOperand(r, levels));
  node = AppendNodeWord(node, &used, (Word)ReadOperand(r, levels));
  DAG w1 = DagOp(node, 1), w2 = DagOp(node, 2);
  // No modulus is negative. The kernel's walkers disagree about the words of
  // such a node (the collector and the writer take them as machine integers,
  // the printer as expressions), so it is refused before it exists.
  if (IsImmediate(w2) && ImmediateValue(w2) < 0) RaiseDotKInputError(r, kMsgBadNumber);
  bool raw = !IsType(w1, EXPSEQ) && IsWordSizeModulus(w2);
  for (int64_t i = 3; i < n; i++) {
    Word w = raw ? (Word)ReadDotKShortInteger(r) : (Word)ReadOperand(r, levels);
    node = AppendNodeWord(node, &used, w);
  }
  node = FinishNode(node, used);
  EnterNode(r, number, node);
  return node;
}

static DAG ReadSdpolyRecord(DotKReader *r) {
  int64_t n = ReadDotKShortInteger(r);
  // Length 4 is the zero polynomial, which has no terms.
  if (n < 4 || n >= (int64_t(1) << 32)) RaiseDotKInputError(r, kMsgSdpolyLength);
  int64_t number = TakeNumber(r);
  int64_t levels = r->freshNameLevels;
  DAG node = newl2(8, DagTypeBits(SDPOLY));
  Word used = 1;
  for (int i = 0; i < 3; i++) node = AppendNodeWord(node, &used, (Word)ReadOperand(r, levels));
  DAG w1 = DagOp(node, 1);
  int64_t k = IsType(w1, EXPSEQ) ? (int64_t)DagLength(w1) : 2;
  if (k <= 0 || (n - 4) % k != 0) RaiseDotKInputError(r, kMsgSdpolyIndeterminates);
  for (int64_t i = 4; i < n; i += k) {
    node = AppendNodeWord(node, &used, (Word)ReadOperand(r, levels));
    for (int64_t j = 1; j < k; j++)
      node = AppendNodeWord(node, &used, MachineIntegerOf(r, ReadOperand(r, levels), kMsgSdpolyLength));
  }
  node = FinishNode(node, used);
  EnterNode(r, number, node);
  return node;
}

// ---------------------------------------------------------------------------
// Procedures
// ---------------------------------------------------------------------------

// The evaluation-order word: a BINARY of machine integers whose first entry is
// the positional parameter count p.
static DAG NewCountEntry(int64_t p) {
  DAG b = newl2(2, DagTypeBits(BINARY));
  b[1] = (Word)p;
  return b;
}

static DAG EvaluationOrderFromSequence(DotKReader *r, DAG w9, int64_t p) {
  if (!IsNode(w9)) RaiseDotKInputError(r, kMsgPermutation);
  if (IsType(w9, BINARY)) return w9;
  if (!IsType(w9, EXPSEQ)) RaiseDotKInputError(r, kMsgPermutation);
  Word L = DagLength(w9);
  if (L < 2 || (int64_t)L > p + 2) RaiseDotKInputError(r, kMsgPermutationLength);
  DAG b = newl2(L, DagTypeBits(BINARY));
  for (Word i = 1; i < L; i++) {
    DAG e = DagOp(w9, i);
    if (!IsImmediate(e)) RaiseDotKInputError(r, kMsgPermutationEntry);
    int64_t v = ImmediateValue(e);
    if (v < 0 || v > p) RaiseDotKInputError(r, kMsgPermutationEntry);
    b[i] = (Word)v;
  }
  return b;
}

// The installed NAME of that text, or an unsimplified NAME spelled so.
static bool IsOptionNamed(DAG x, const char *text) {
  return IsNameSpelled(x, text) && (x == naminstall(text) || !IsSimplified(x));
}

// The builtin numbers that older texts stored as a procedure's body.
static bool IsOldBuiltinNumber(DAG body) {
  if (!IsImmediate(body)) return false;
  int64_t n = ImmediateValue(body);
  return (n >= 203 && n <= 464) || (n >= 542 && n <= 634);
}

// Builtin numbers differ between kernels: an option builtin = name gets this
// kernel's number for the name. An older text stored the number as the body
// and the name as one more record after the procedure's words: the option
// becomes builtin = name's number here (or the name), and the body empty.
static void ResolveBuiltinOptions(DotKReader *r, DAG proc, int64_t levels) {
  DAG options = DagOp(proc, 3);
  if (!IsType(options, EXPSEQ)) return;
  bool copied = false;
  for (Word i = 1; i < DagLength(options); i++) {
    DAG e = DagOp(options, i);
    DAG replacement = nullptr;
    if (IsOptionNamed(e, "builtin") && IsOldBuiltinNumber(DagOp(proc, 5))) {
      DAG name = ReadOperand(r, levels);
      if (!IsType(name, NAME)) RaiseDotKInputError(r, kMsgBuiltinName);
      DAG code = QueryBuiltin(name);
      bool known = code != nullptr && code != ImmediateInt(0);
      replacement = new3(DagTypeBits(EQUATION), naminstall("builtin"), known ? code : name);
      proc[5] = (Word)EmptyExpseq;
    } else if (IsType(e, EQUATION) && IsNameSpelled(DagOp(e, 1), "builtin") && IsType(DagOp(e, 2), NAME)) {
      DAG code = QueryBuiltin(DagOp(e, 2));
      if (code != nullptr && code != ImmediateInt(0)) replacement = new3(DagTypeBits(EQUATION), DagOp(e, 1), code);
    }
    if (replacement == nullptr) continue;
    // The sequence may be another record's too (a back reference): never changed in place.
    if (!copied) {
      options = ShallowCopyDag(options);
      proc[3] = (Word)options;
      copied = true;
    }
    options[i] = (Word)replacement;
  }
}

// Line information read with a definition stays only while its source file
// is there to show.
static void KeepOrStripLineInfo(DAG definition) {
  if (!IsValidDagAddress(definition)) return;
  NoteDefinitionRead(ImmediateInt(0), definition, CurrentThreadState());
}

static DAG ReadProcRecord(DotKReader *r, int c) {
  // The record forms by count: accepted counts, then node words and records
  // read relative to the count.
  int64_t count = 0, words = 11, read = 0;
  if (c == ':' || c == 'R') {
    read = c == ':' ? 7 : 8;
  } else {
    int64_t low = c == 'w' ? 11 : c == 'f' ? 9 : 10;
    int64_t extra = c == 'w' ? 0 : c == 'f' ? 2 : 1;
    count = ReadDotKShortInteger(r);
    if (count != low && count != low + 1) count = -1;
    words = count + extra;
    read = count - 1;
  }
  if (count < 0) RaiseDotKInputError(r, kMsgProcLength);
  int64_t number = TakeNumber(r);
  DAG proc = newl2((Word)words, DagTypeBits(PROC));
  // Numbered before its words are read: its remember table may hold the
  // procedure itself (a remembered value that is the procedure), written as a
  // back reference. Until its words arrive it is an empty procedure.
  for (Word i = 1; i < (Word)words; i++) proc[i] = (Word)EmptyExpseq;
  proc[9] = (Word)NewCountEntry(0);
  EnterNode(r, number, proc);
  int64_t levels = r->freshNameLevels;
  // Word 4 is the remember table read, held back until the other words are
  // in place.
  DAG remember = nullptr;
  for (int64_t i = 1; i <= read; i++) {
    DAG x = ReadOperand(r, levels);
    if (i == 4) {
      remember = x;
      x = EmptyExpseq;
    }
    // The later steps walk these as sequences: anything else would be read as
    // one. Checked as each arrives, since a later word may refer back to the
    // procedure (a table key that is the procedure is simplified at once).
    if ((i == 1 || i == 2 || i == 3 || i == 7) && !IsType(x, EXPSEQ)) RaiseDotKInputError(r, kMsgProcLength);
    proc[i] = (Word)x;
  }
  int64_t p = (int64_t)DagLength(DagOp(proc, 1)) - 1;
  DAG empty = EmptyExpseq;
  switch (c) {
    case 't':
      if (count == 11) proc[11] = proc[10];
      proc[10] = (Word)empty;
      break;
    case 'f':
      if (count == 10) proc[11] = proc[9];
      proc[9] = (Word)NewCountEntry(p);
      proc[10] = (Word)empty;
      break;
    case 'j': {
      if (count == 11) proc[11] = proc[10];
      DAG w9 = DagOp(proc, 9);
      proc[9] = (Word)((IsType(w9, EXPSEQ) && DagLength(w9) == 1) ? NewCountEntry(p) : w9);
      proc[10] = (Word)empty;
      break;
    }
    case ':':
      proc[8] = (Word)empty;
      [[fallthrough]];
    case 'R':
      proc[9] = (Word)NewCountEntry(p);
      proc[10] = (Word)empty;
      break;
  }
  if (!IsType(DagOp(proc, 8), EXPSEQ)) RaiseDotKInputError(r, kMsgProcLength);
  proc[9] = (Word)EvaluationOrderFromSequence(r, DagOp(proc, 9), p);
  ResolveBuiltinOptions(r, proc, levels);
  RecomputeParameterFlags(proc);
  ProcessProcedureOptions(proc, 1);
  // A system procedure's remember table is held weakly: the RememberList
  // leads the collector to it, else it would keep every entry for good.
  if (ProcedureOptionWord(DagOp(proc, 3)) & kOptionSystem) AddToRememberList(proc);
  RestoreAutoCompile(proc);
  // The table goes into word 4 itself, stamped with the current remember
  // generation: the procedure's own table, which every thread copies on
  // first use (or shares, with option shared). Handed to SetRememberTable in
  // a multithreaded kernel, it would be the reading thread's copy alone.
  if (IsType(remember, HASHTAB))
    proc[4] = (Word)new3(DagTypeBits(EXPSEQ), (DAG)CurrentRememberGeneration(), remember);
  KeepOrStripLineInfo(proc);
  return proc;
}

// `|`: an expression that rebuilds an object by running code; only callers
// whose job is loading code let it run.
static DAG ReadObjectRecord(DotKReader *r) {
  if (!r->allowObjects) RaiseDotKInputError(r, kMsgObjectsNotAllowed);
  DAG x = ReadDotK(r);
  _ThreadLocalData *state = CurrentThreadState();
  // The code may load another .k file, which would take (and clear) the
  // thread's load table while this read still needs its numbers: the nested
  // load gets a table of its own, and ours is put back however it ends.
  struct LoadTableSwap {
    _ThreadLocalData *state;
    DAG saved;
    bool swapped;
    ~LoadTableSwap() {
      if (swapped) state->dotkTable = saved;
    }
  } swap{state, state->dotkTable, false};
  if (swap.saved != nullptr && swap.saved == r->table) {
    DAG own = newhashtab(kNestedLoadTableBuckets);
    own[0] |= kRawKeysBit;
    state->dotkTable = own;
    swap.swapped = true;
  }
  return eval(x, nullptr, state);
}

static DAG ReadModuleRecord(DotKReader *r) {
  DAG node = newl2(4, DagTypeBits(MODULE));
  int64_t number = TakeNumber(r);
  r->freshNameLevels = 2;
  node[1] = (Word)ReadDotK(r);
  r->freshNameLevels = 0;
  node[2] = (Word)ReadDotK(r);
  r->freshNameLevels = 2;
  node[3] = (Word)ReadDotK(r);
  DAG result = node;
  DAG def = DagOp(node, 2);
  if (r->repository != nullptr || r->loading) {
    if (IsNode(def)) def[0] |= HeaderBit(46);
  } else if (IsType(def, NAME)) {
    // `_m<digits>` names a module only through an installed NAME holding it;
    // the digits are never an address.
    const char *t = DagText(def);
    if (!(t[0] == '_' && t[1] == 'm' && t[2] >= '0' && t[2] <= '9')) RaiseDotKInputError(r, kMsgModdefInModule);
    DAG v = GetNameValue(def);
    if (!IsType(v, MODULE)) RaiseDotKInputError(r, kMsgModdefInModule);
    result = v;
  } else if (IsType(def, MODDEF) && DagLength(def) > 9 && IsType(DagOp(def, 9), NAME)) {
    DAG v = GetNameValue(DagOp(def, 9));
    if (IsType(v, MODULE)) result = v;
  }
  if (!IsType(DagOp(result, 2), MODDEF)) RaiseDotKInputError(r, kMsgModdefInModule);
  if (r->repository != nullptr && r->loading) result[0] |= HeaderBit(43);
  EnterNode(r, number, result);
  return result;
}

static DAG InstanceOfField(DotKReader *r, DAG field, DAG *templateOut) {
  if (IsType(field, NAME)) {
    *templateOut = naminstall(DagText(field));
    DAG instance = ShallowCopyDag(field);
    instance[0] &= ~kNameNotLookedUpBit;
    return instance;
  }
  if (IsType(field, DCOLON) && IsType(DagOp(field, 1), NAME)) {
    DAG installed = naminstall(DagText(DagOp(field, 1)));
    field[1] = (Word)installed;
    *templateOut = field;
    DAG instance = ShallowCopyDag(field);
    DAG name = ShallowCopyDag(installed);
    name[0] &= ~kNameNotLookedUpBit;
    instance[1] = (Word)name;
    return instance;
  }
  RaiseDotKInputError(r, kMsgRecordField);
}

// A squeezed record read with one value a field: each value goes to its
// place among the codes, and the words no field took are dropped. The words
// start as a new record's do: a word of codes at 0, a word field without a
// value empty (it must not read back as the code word 0).
static void SqueezeRecordFields(DAG module) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG values = DagOp(module, 1);
  Word n = DagLength(values), largest = 0;
  DAG read = ShallowCopyDag(values);
  for (Word k = 1; k < n; k++) DagOp(values, k) = nullptr;
  for (Word k = 1; k < n; k++)
    if (IsSqueezedBitField(module, k)) DagOp(values, SqueezedFieldWord(module, k)) = ImmediateInt(0);
  for (Word k = 1; k < n; k++) {
    DAG v = DagOp(read, k);
    if (v == nullptr) continue;
    Word used = StoreSqueezedField(module, ImmediateInt((int64_t)k), Simplify(v, 1, state));
    if (used > largest) largest = used;
  }
  Word words = SqueezedRecordWords(module);
  if (words > largest) largest = words;
  if (largest + 1 < n) module[1] = (Word)DeleteDagWords(values, largest + 1, n - largest - 1);
}

// A packed record read: its values are the fields themselves, and nothing
// simplifies them later (simplifying the record leaves its field words
// alone, as stores write them in place), so each becomes its shared copy
// here. The sequence itself stays the record's own.
static void SimplifyPackedRecordFields(DAG module) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG values = DagOp(module, 1);
  for (Word k = 1; k < DagLength(values); k++)
    if (DagOp(values, k) != nullptr) DagOp(values, k) = Simplify(DagOp(values, k), 1, state);
}

// A plain record read: the values its instance names carry are its fields,
// which nothing simplifies later either.
static void SimplifyRecordInstanceValues(DAG module) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG instances = DagOp(module, 1);
  for (Word k = 1; k < DagLength(instances); k++) {
    DAG name = DagOp(instances, k);
    if (IsType(name, DCOLON)) name = DagOp(name, 1);
    if (IsType(name, NAME) && DagOp(name, 1) != nullptr) DagOp(name, 1) = Simplify(DagOp(name, 1), 1, state);
  }
}

// `u` (record), `x` (packed record) and `{` (squeezed record): a MODDEF of the field names and a
// MODULE holding the values. Both sequences grow as the fields arrive.
static DAG ReadRecordRecord(DotKReader *r, int c) {
  int64_t n = ReadDotKCount(r, 1, int64_t(1) << 32, kMsgDagLength);
  DAG record = naminstall("record");
  DAG options = c == 'x'   ? new3(DagTypeBits(EXPSEQ), record, naminstall("packed"))
                : c == '{' ? new3(DagTypeBits(EXPSEQ), record, naminstall("squeezed"))
                           : new2(DagTypeBits(EXPSEQ), record);
  DAG empty = EmptyExpseq;
  Word first = n < (int64_t)kEagerNodeWords ? (Word)n : kEagerNodeWords;
  DAG names = newl2(first, DagTypeBits(EXPSEQ));
  DAG values = newl2(first, DagTypeBits(EXPSEQ));
  DAG def = new10(DagTypeBits(MODDEF), empty, empty, options, names, empty, empty, empty, empty, empty);
  DAG module = new4(DagTypeBits(MODULE), values, def, empty);
  if (c == 'x') module[0] |= HeaderBit(41);
  if (c == '{') module[0] |= HeaderBit(42);
  int64_t number = TakeNumber(r);
  EnterNode(r, number, module);
  int64_t levels = r->freshNameLevels;
  Word usedNames = 1, usedValues = 1;
  for (int64_t k = 1; k < n; k++) {
    DAG field = ReadOperand(r, levels);
    if (c == 'u') {
      DAG templ = nullptr;
      DAG instance = InstanceOfField(r, field, &templ);
      DAG name = IsType(instance, DCOLON) ? DagOp(instance, 1) : instance;
      name[1] = (Word)ReadOperand(r, levels);
      name[2] = (Word)AttributesOrEmpty(ReadOperand(r, levels));
      names = AppendNodeWord(names, &usedNames, (Word)templ);
      values = AppendNodeWord(values, &usedValues, (Word)instance);
    } else {
      names = AppendNodeWord(names, &usedNames, (Word)field);
      values = AppendNodeWord(values, &usedValues, (Word)ReadOperand(r, levels));
    }
    def[4] = (Word)names;
    module[1] = (Word)values;
  }
  def[4] = (Word)FinishNode(names, usedNames);
  module[1] = (Word)FinishNode(values, usedValues);
  CheckSimplifiable(r, def);
  DAG simplified = Simplify(def, 0, CurrentThreadState());
  if (IsType(simplified, MODDEF)) module[2] = (Word)simplified;
  if (c == '{') SqueezeRecordFields(module);
  if (c == 'x') SimplifyPackedRecordFields(module);
  if (c == 'u') SimplifyRecordInstanceValues(module);
  return module;
}

// The procedures and module definitions among a module's values refer to its
// members in their lexical pairs by the definition's names (a pair whose two
// entries are that one NAME): each such pair is bound to the instance's own
// name at the same place. The walk passes through the read's own names with
// values, the containers, tables and nested modules; nothing below a
// procedure is visited, and the kernel's installed names are not followed.
static DAG EntryNameOf(DAG e) { return IsType(e, DCOLON) ? DagOp(e, 1) : e; }

static void RebindLexicalPairs(DAG table, DAG module) {
  if (!IsType(table, EXPSEQ)) return;
  DAG d = DagOp(module, 2);
  static const Word places[2][2] = {{4, 1}, {2, 3}};  // definition word, instance word
  for (Word j = 2; j < DagLength(table); j += 2) {
    DAG t = DagOp(table, j);
    if (t != DagOp(table, j - 1) || !IsType(t, NAME)) continue;
    for (const auto &place : places) {
      DAG templates = DagOp(d, place[0]), instances = DagOp(module, place[1]);
      if (!IsType(templates, EXPSEQ) || !IsType(instances, EXPSEQ)) continue;
      Word n = std::min(DagLength(templates), DagLength(instances)), k = 1;
      while (k < n && EntryNameOf(DagOp(templates, k)) != t) k++;
      if (k < n) {
        DagOp(table, j) = DagOp(instances, k);
        break;
      }
    }
  }
}

static bool IsInstalledName(DAG x) {
  Word *pair = FindName(DagText(x));
  return Found(pair) && (DAG)pair[1] == x;
}

static void RebindModuleLexicals(DAG module, DAG node) {
  std::unordered_set<Word> seen;
  std::vector<DAG> pending{node};
  while (!pending.empty()) {
    DAG x = pending.back();
    pending.pop_back();
    if (!IsNode(x) || !seen.insert((Word)x).second) continue;
    switch (HeaderType(x[0])) {
      case NAME:
        if (!IsInstalledName(x)) pending.push_back(GetNameValue(x));
        break;
      case PROC:
      case MODDEF:
        RebindLexicalPairs(DagOp(x, 8), module);
        break;
      case MEMBER: case DCOLON: case FUNCTION: case UNEVAL: case EQUATION: case EXPSEQ: case LIST: case SET:
      case ASSIGN: case TABLE: case MODULE:
        for (Word i = 1; i < DagLength(x); i++) pending.push_back(DagOp(x, i));
        break;
      case HASHTAB: {
        TableIterator it;
        if (StartTableIteration(x, &it))
          for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
            pending.push_back((DAG)pair[0]);
            pending.push_back((DAG)pair[1]);
          }
        break;
      }
      default:
        break;
    }
  }
}

// `y`: a module with the values of its instance names. The names of the
// definition are read first; each instance name is a copy of its template,
// which becomes the installed NAME of its text.
static DAG ReadModuleWithValues(DotKReader *r) {
  DAG empty = EmptyExpseq;
  DAG module = new4(DagTypeBits(MODULE), empty, empty, empty);
  int64_t number = TakeNumber(r);
  EnterNode(r, number, module);
  int64_t firstNumber = r->count + 1;
  r->freshNameLevels = 2;
  DAG exports = ReadDotK(r);
  r->freshNameLevels = 2;
  DAG locals = ReadDotK(r);
  int64_t lastNumber = r->count;
  DAG templates[2] = {exports, locals};
  // Each template becomes the installed NAME of its text, and so do the
  // records that named it: what the values refer to by those records (the
  // lexical pairs of their procedures among them) is the definition's name.
  std::unordered_map<Word, DAG> installedFor;
  for (int s = 0; s < 2; s++) {
    DAG x = templates[s];
    if (x == nullptr) x = templates[s] = empty;
    if (!IsType(x, EXPSEQ)) RaiseDotKInputError(r, kMsgModdefInModule);
    DAG instances = DagLength(x) > 1 ? ShallowCopyDag(x) : empty;
    module[s == 0 ? 1 : 3] = (Word)instances;
    for (Word k = 1; k < DagLength(x); k++) {
      DAG read = DagOp(x, k);
      DAG readName = IsType(read, DCOLON) ? DagOp(read, 1) : read;
      DAG templ = nullptr;
      DAG instance = InstanceOfField(r, read, &templ);
      DagOp(x, k) = templ;
      DagOp(instances, k) = instance;
      installedFor[(Word)readName] = IsType(templ, DCOLON) ? DagOp(templ, 1) : templ;
    }
  }
  for (int64_t number = firstNumber; number <= lastNumber; number++) {
    auto found = installedFor.find((Word)NodeOfNumber(r, number));
    if (found != installedFor.end()) EnterNode(r, number, found->second);
  }
  for (int s = 0; s < 2; s++) {
    DAG x = templates[s];
    DAG instances = DagOp(module, s == 0 ? 1 : 3);
    // The count restates the sequence's length: anything else is no module of it.
    int64_t n = ReadDotKShortInteger(r);
    if (n != (int64_t)DagLength(x)) RaiseDotKInputError(r, kMsgModdefInModule);
    for (Word k = 1; k < DagLength(x); k++) {
      DAG instance = DagOp(instances, k);
      DAG name = IsType(instance, DCOLON) ? DagOp(instance, 1) : instance;
      DAG value = ReadDotK(r);
      DAG attributes = AttributesOrEmpty(ReadDotK(r));
      if (value != nullptr) {
        if (name[0] & kNameThreadLocalBit)
          SetThreadLocalValue(name, value);
        else
          name[1] = (Word)value;
      }
      name[2] = (Word)attributes;
    }
  }
  r->freshNameLevels = 0;
  DAG def = ReadRequiredRecord(r);
  if (!IsType(def, MODDEF) || DagLength(def) < 10) RaiseDotKInputError(r, kMsgModdefInModule);
  def[0] |= HeaderBit(46);
  def[4] = (Word)templates[0];
  def[2] = (Word)templates[1];
  module[2] = (Word)def;
  RebindModuleLexicals(module, DagOp(module, 1));
  RebindModuleLexicals(module, DagOp(module, 3));
  CheckSimplifiable(r, def);
  DAG simplified = Simplify(def, 0, CurrentThreadState());
  if (IsType(simplified, MODDEF)) module[2] = (Word)simplified;
  Simplify(module, 1, CurrentThreadState());
  // A module loaded from a repository runs its load member when first used.
  if (r->repository != nullptr && r->loading) module[0] |= HeaderBit(43);
  return module;
}

static DAG ReadModdefRecord(DotKReader *r, int c) {
  int64_t n = 10;
  if (c == 'v') {
    n = ReadDotKShortInteger(r);
    if (n != 13) RaiseDotKInputError(r, kMsgModdefLength);
  }
  int64_t number = TakeNumber(r);
  DAG node = ReadCountedNode(r, n, DagTypeBits(MODDEF), true);
  // The hash of the long form reads the header of the node in word 12.
  if (n == 13 && !IsNode(DagOp(node, 12))) RaiseDotKInputError(r, kMsgModdefLength);
  if (r->repository != nullptr && r->loading) node[0] |= HeaderBit(46) | HeaderBit(43);
  KeepOrStripLineInfo(node);
  if (r->repository != nullptr || r->loading) {
    DAG name = DagOp(node, 9);
    if (IsType(name, NAME) && DagText(name)[0] == '_' && DagText(name)[1] == 'm' && DagText(name)[2] >= '0' &&
        DagText(name)[2] <= '9')
      node[9] = (Word)EmptyExpseq;
  }
  EnterNode(r, number, node);
  return node;
}

// Arithmetic trusts the shape of numbers: a RATIONAL of two integers with a
// denominator above 1, a FLOAT of two integers, a COMPLEX of numbers. Text
// from outside is held to that before any node of it can reach the arithmetic.

static bool IsRealNumberDag(DAG x) {
  return IsIntegerDag(x) || IsType(x, RATIONAL) || IsType(x, FLOAT) || IsType(x, HFLOAT);
}

static void CheckNumberShape(DotKReader *r, DAG node) {
  switch (DagType(node)) {
    case RATIONAL: {
      DAG num = DagOp(node, 1), den = DagOp(node, 2);
      bool ok = IsIntegerDag(num) && num != ImmediateInt(0) &&
                (IsImmediate(den) ? ImmediateValue(den) > 1 : IsType(den, INTPOS));
      if (!ok) RaiseDotKInputError(r, kMsgBadNumber);
      break;
    }
    case FLOAT: {
      // The exponent of a float infinity or undefined is the name itself.
      DAG e = DagOp(node, 2);
      bool special = e == InfinityName() || e == UndefinedName();
      if (!IsIntegerDag(DagOp(node, 1)) || !(IsIntegerDag(e) || special)) RaiseDotKInputError(r, kMsgBadNumber);
      break;
    }
    case COMPLEX:
      for (Word i = 1; i < DagLength(node); i++)
        if (!IsRealNumberDag(DagOp(node, i))) RaiseDotKInputError(r, kMsgBadNumber);
      break;
    default:
      break;
  }
}

// The sum code adds coefficients, and the product code multiplies the
// exponents of nested products, as numbers without asking what they are.
static void CheckPairsShape(DotKReader *r, DAG sum) {
  for (Word i = 2; i < DagLength(sum); i += 2) {
    NumberKind k = KindOfNumber(DagOp(sum, i));
    if (k == kNotNumber || k > kComplexNumber) RaiseDotKInputError(r, kMsgBadNumber);
  }
}

static DAG ReadPlainTwo(DotKReader *r, DagTypeId type, int words) {
  int64_t number = TakeNumber(r);
  DAG node = newl2((Word)words, DagTypeBits(type));
  for (int i = 1; i < words; i++) node[i] = (Word)ReadRequiredRecord(r);
  if (type == FUNCTION && !IsType(DagOp(node, 2), EXPSEQ)) RaiseDotKInputError(r, kMsgFunctionArgs);
  CheckNumberShape(r, node);
  EnterNode(r, number, node);
  return node;
}

static DAG ReadIndexNode(DotKReader *r, DagTypeId type, int64_t index) {
  // References keep their index as a raw signed word, as the scope code makes them.
  DAG node = new2(DagTypeBits(type), (DAG)(Word)index);
  EnterNode(r, TakeNumber(r), node);
  return node;
}

static int64_t DecodeLexicalIndex(int64_t v) { return (v & 1) ? -(v / 2) : v / 2; }

static DAG ReadDotKRecord(DotKReader *r, int c, bool fresh);

// A float's mantissa: a negative integer record of the digit 0 is the signed
// zero word, so that -0. comes back as itself.
static DAG ReadFloatMantissa(DotKReader *r) {
  bool fresh = r->freshNameLevels > 0;
  r->freshNameLevels--;
  int c = ReadDotKChar(r);
  if (c != '!') {
    DAG m = ReadDotKRecord(r, c, fresh);
    if (m == nullptr) RaiseDotKInputError(r, kMsgNullOperand);
    return m;
  }
  int64_t n = ReadDotKShortInteger(r);
  DAG m = ReadDotKDigits(r, n, INTNEG);
  if (m == ImmediateInt(0)) m = (DAG)kNegativeZeroWord;
  EnterNode(r, TakeNumber(r), m);
  return m;
}

static DAG ReadDotKRecord(DotKReader *r, int c, bool fresh) {
  DagTypeId type = MapDotKChar(c);
  switch (c) {
    case '!': case '"': {
      int64_t n = ReadDotKShortInteger(r);
      DAG x = ReadDotKDigits(r, n, type);
      EnterNode(r, TakeNumber(r), x);
      return x;
    }
    case '$': case 'H': {
      int64_t number = TakeNumber(r);
      DAG m = ReadFloatMantissa(r);
      DAG e = ReadRequiredRecord(r);
      DAG x;
      if (c == '$') {
        x = new4(DagTypeBits(FLOAT), m, e, EmptyExpseq);
      } else {
        DAG a = ReadDotK(r);
        x = new5(DagTypeBits(FLOAT), m, e, EmptyExpseq, a);
      }
      CheckNumberShape(r, x);
      // A front end that shows hardware floats gets one wherever the value is
      // safely a double; the number stands for what the text becomes.
      if (c == '$' && r->hardwareFloats) x = ConvertFloatToHfloatIfSafe(x);
      EnterNode(r, number, x);
      return x;
    }
    case ']': {
      double d = ReadDotKHexDouble(r);
      DAG x = NewHFloat(d);
      EnterNode(r, TakeNumber(r), x);
      return x;
    }
    case '^': {
      int64_t n = ReadDotKShortInteger(r);
      if (n != 2 && n != 3) RaiseDotKInputError(r, kMsgComplexLength);
      return ReadPlainTwo(r, COMPLEX, (int)n);
    }
    case 'Q': return ReadStringRecord(r);
    case '%': return ReadNameRecord(r, false, fresh);
    case 'I': return ReadNameRecord(r, true, fresh);
    case 'c': return ReadObjectReference(r);
    case '#': case '_': case '&': case '\'': case '(': case ')': case '-': case '/': case '0': case '1':
    case '2': case '3': case '5': case 'g': case 'h': case ';': case '>':
      return ReadPlainTwo(r, type, 3);
    case 'J': case 'K': case 'N': return ReadPlainTwo(r, type, 4);
    case '.': case '4': case 'A': case 'B': case 'Y': case 'O': return ReadPlainTwo(r, type, 2);
    case 'D': case '[': case '\\': {
      DAG x = new1(DagTypeBits(type));
      EnterNode(r, TakeNumber(r), x);
      return x;
    }
    case '}': {
      int64_t number = TakeNumber(r);
      int next = ReadDotKChar(r);
      if (next != '[' && next != '\\') RaiseUnexpectedType(r, next);
      DAG x = newl2(2, DagTypeBits(MapDotKChar(next)));
      x[1] = (Word)ReadDotK(r);
      EnterNode(r, number, x);
      return x;
    }
    case '*': case ',': case '6': case '@': case 'C': case 'Z': case 'a': case 'P': {
      int64_t n = c == 'P' ? ReadDotKCount(r, 1, 7, kMsgDebugLength)
                           : ReadDotKCount(r, 1, int64_t(1) << 32, kMsgDagLength);
      // Sums and products are pairs after the header: an odd operand count
      // would send their readers one word past the node.
      if ((c == '*' || c == ',') && (n < 3 || (n & 1) == 0)) RaiseDotKInputError(r, kMsgDagLength);
      // The statement checks read a use statement's bindings and body, an
      // if statement's first condition and branch, a try statement's body.
      if ((c == 'a' && n != 3) || (c == '@' && n < 3) || (c == 'Z' && n < 2)) RaiseDotKInputError(r, kMsgDagLength);
      int64_t number = TakeNumber(r);
      DAG x = (c == '6' && n == 1) ? EmptyExpseq : ReadCountedNode(r, n, DagTypeBits(type));
      if (c == ',' || c == '*') CheckPairsShape(r, x);
      EnterNode(r, number, x);
      return x;
    }
    case '+': return ReadSeriesRecord(r);
    case 'z': return ReadPolyRecord(r);
    case 'd': return ReadZppolyRecord(r);
    case 'i': return ReadSdpolyRecord(r);
    case 'w': case 't': case 'f': case 'j': case ':': case 'R': return ReadProcRecord(r, c);
    case '7': case '<': case 'L': case 'M': case 'm': return ReadListRecord(r, c);
    case '8': case '9': return ReadIndexNode(r, type, ReadDotKShortInteger(r) - 2);
    case 'T': case 'U': case 'V': return ReadIndexNode(r, type, DecodeLexicalIndex(ReadDotKShortInteger(r)));
    case 'S': return ReadIndexNode(r, LEXICAL, ReadDotKShortInteger(r) - 2);
    case 'l': return ReadIndexNode(r, PARAM, -3);
    case 'n': return ReadIndexNode(r, PARAM, -4);
    case 'o': return ReadIndexNode(r, PARAM, -5);
    case 'p': return ReadIndexNode(r, PARAM, -6);
    case 'q': return ReadIndexNode(r, PARAM, -7);
    case 'r': return ReadIndexNode(r, PARAM, -8);
    case 's': return ReadIndexNode(r, PARAM, -9);
    case '?': return ReadForRecord(r);
    case '=': return ReadTableRecord(r);
    case 'X': return ReadRtableRecord(r);
    case 'W': return ReadHfarrayRecord(r);
    case 'E': return ReadHashRecord(r);
    case 'k': return ReadCacheRecord(r);
    case '`': return ReadModuleRecord(r);
    case 'y': return ReadModuleWithValues(r);
    case 'b': case 'v': return ReadModdefRecord(r, c);
    case 'u': case 'x': case '{': return ReadRecordRecord(r, c);
    case '|': return ReadObjectRecord(r);
    case 'F': return LookupBackReference(r, ReadDotKShortInteger(r));
    case 'G': return nullptr;
    default: RaiseUnexpectedType(r, c);
  }
}

static DAG ReadDotK(DotKReader *r) {
  bool fresh = r->freshNameLevels > 0;
  r->freshNameLevels--;
  char here;
  if ((uintptr_t)&here < r->stackLimit) RaiseDotKInputError(r, kMsgTooDeep);
  int c = ReadDotKChar(r);
  return ReadDotKRecord(r, c, fresh);
}

// ---------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------

// The stack grows down: the limit is the stack's low end plus the reserve,
// from the thread's own attributes (the main thread's follow RLIMIT_STACK).
static uintptr_t ReaderStackLimit() {
  char here;
  uintptr_t current = (uintptr_t)&here;
  uintptr_t low = 0;
  size_t size = 0;
  if (!OsThreadStack(&low, &size)) low = 0;
  if (low == 0 || low >= current) low = current > (8u << 20) ? current - (8u << 20) : 0;
  return low + kReaderStackReserveBytes < current ? low + kReaderStackReserveBytes : current;
}

static void FillDotKReader(DotKReader *r, DotKReadChar getChar, DotKEndOfInputFunction onEndOfInput,
                           DotKMessageFunction onError, DotKMessageFunction onWarning, uint32_t options,
                           void *repository, void *readData, void *callbackData) {
  r->position = 0;
  r->lastChar = 0;
  r->count = 0;
  r->readData = readData;
  r->callbackData = callbackData ? callbackData : readData;
  r->repository = repository;
  r->noDittoConversion = options & kDotKNoDittoConversion;
  r->keepStringAttributes = options & kDotKKeepStringAttributes;
  r->hardwareFloats = options & kDotKHardwareFloats;
  r->loading = options & kDotKLoading;
  r->oldNames = options & kDotKOldNames;
  r->allowObjects = options & kDotKAllowObjects;
  r->freshNameLevels = 0;
  r->stackLimit = ReaderStackLimit();
  r->getChar = getChar ? getChar : DefaultGetChar;
  r->onEndOfInput = onEndOfInput ? onEndOfInput : DotKDefaultEndOfInput;
  r->onError = onError ? onError : DotKDefaultInputError;
  r->onWarning = onWarning ? onWarning : DotKDefaultWarning;
}

// Runs body under a kernel trap; a kernel error inside becomes the reader's
// error with the kernel's message. Answers false when the read failed.
template <class F>
static bool RunDotKRead(DotKReader *r, F &&body, bool *endOfInput) {
  _ThreadLocalData *state = CurrentThreadState();
  Word savedReading = state->dotkDeclarationWord;
  state->dotkDeclarationWord = 1;
  bool ok = true;
  *endOfInput = false;
  int code = 0;
  try {
    code = RunTrapped(body);
  } catch (const DotKAbort &abort) {
    ok = false;
    *endOfInput = abort.endOfInput;
  }
  state->dotkDeclarationWord = savedReading;
  if (ok && code != 0) {
    ok = false;
    const char *m = LastErrorMessage(state);
    r->message = (m && *m) ? m : "error while reading .k text";
    r->onError(r->callbackData, r->position, r->message.c_str());
  }
  return ok;
}

DAG ParseDotK(DotKReadChar getChar, DotKEndOfInputFunction onEndOfInput, DotKMessageFunction onError,
              DotKMessageFunction onWarning, uint32_t options, void *repository, DAG table,
              int64_t *countInOut, int64_t *positionInOut, void *readData, void *callbackData) {
  DotKReader r;
  FillDotKReader(&r, getChar, onEndOfInput, onError, onWarning, options, repository, readData, callbackData);
  if (countInOut) r.count = *countInOut;
  if (positionInOut) r.position = *positionInOut;
  // The numbered node stays reachable through r, which lives on the scanned stack.
  r.table = table;
  r.numbered = nullptr;
  if (table == nullptr) {
    r.numbered = newl2(kFirstNumberedWords, DagTypeBits(EXPSEQ));
    r.firstNumber = r.count;
  }
  DAG result = nullptr;
  bool endOfInput = false;
  bool ok = RunDotKRead(&r, [&] { result = ReadDotK(&r); }, &endOfInput);
  if (r.numbered != nullptr) dispose(r.numbered, DagLength(r.numbered), CurrentThreadState());
  if (countInOut) *countInOut = r.count;
  if (positionInOut) *positionInOut = r.position;
  if (ok) return result;
  if (endOfInput || r.message.empty()) return nullptr;
  DAG error = nullptr;
  int code = RunTrapped([&] { error = new2(DagTypeBits(ERROR), strinstall(r.message.c_str())); });
  return code == 0 ? error : nullptr;
}

// Iterative: a long run of leading names or assignments must not recurse.
static DagTypeId ReadDotKType(DotKReader *r) {
  bool afterName = false;
  for (;;) {
    int c = ReadDotKChar(r);
    DagTypeId t = MapDotKChar(c);
    switch (c) {
      case '>':
        r->count = 0;
        ReadPlainTwo(r, ASSIGN, 3);
        afterName = false;
        continue;
      case '%': case 'I': {
        int64_t n = ReadDotKShortInteger(r);
        if (n < 0 || (uint64_t)n / 8 + 4 >= (uint64_t(1) << 32)) RaiseDotKInputError(r, kMsgNameLength);
        ReadDotKText(r, n);
        afterName = true;
        continue;
      }
      case 'E': return HASHTAB;
      case 'c': return NAME;
      case 'u': return MODULE;
      case 'F': case 'G': case 'W': case 'j': case 'k': case 't': case 'v': case 'x': case 'y': case '{': case '|':
      case '}':
        return afterName ? NAME : DagTypeId(0);
      default:
        if (t == 0) RaiseUnexpectedType(r, c);
        return t;
    }
  }
}

int ParseTypeDotK(DotKReadChar getChar, DotKEndOfInputFunction onEndOfInput, DotKMessageFunction onError,
                  DotKMessageFunction onWarning, uint32_t options, void *repository, DAG table, void *readData) {
  (void)options;
  DotKReader r;
  FillDotKReader(&r, getChar, onEndOfInput, onError, onWarning, 0, repository, readData, nullptr);
  r.callbackData = nullptr;
  r.table = table;
  r.numbered = nullptr;
  if (table == nullptr) {
    r.numbered = newl2(kFirstNumberedWords, DagTypeBits(EXPSEQ));
    r.firstNumber = r.count;
  }
  DagTypeId type = DagTypeId(0);
  bool endOfInput = false;
  bool ok = RunDotKRead(&r, [&] { type = ReadDotKType(&r); }, &endOfInput);
  if (r.numbered != nullptr) dispose(r.numbered, DagLength(r.numbered), CurrentThreadState());
  return ok ? (int)type : 0;
}
