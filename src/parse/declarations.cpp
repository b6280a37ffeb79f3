// Declarations written in a definition's body (the parser's calls of _local,
// _export and _global): the scoping tree that follows the body's blocks, the
// redeclaration checks, the initialising assignments, the commit of the names
// to the definition's lists, and the rejection of uses out of scope.
#include "eval/errors.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "simplify/simplify.h"

constexpr char kMsgCorruptedTree[] = "internal error: corrupted scoping tree";
constexpr char kMsgNotAllowedWithin[] = "declaration of `%1` not allowed within %2";
constexpr char kMsgExportUnexpected[] = "export declaration unexpected";
constexpr char kMsgNestedExport[] = "export `%1` declaration is not allowed in a nested statement";
constexpr char kMsgSequenceInit[] = "declaration of variable sequence must initialize to a function call";
constexpr char kMsgMultipleExport[] = "%1 variable `%2` cannot be multiply declared";
constexpr char kMsgMasks[] = "declaration of %1 variable `%2` masks an earlier %3 declaration";
constexpr char kMsgRedeclaredAs[] = "%1 variable `%2` is redeclared as %3 variable";
constexpr char kMsgRedeclaredType[] = "%1 variable `%2`::%3 is redeclared with type %4";
constexpr char kMsgMustInitialize[] = "multiply declared %1 variable `%2` must be initialized at each declaration";
constexpr char kMsgOutOfScope[] = "%1 variable `%2` is used out of scope";

constexpr char kContextVariableType[] = "variable type";

// Words of a scoping-tree node and of a declaration record.
constexpr Word kNodeRecords = 1, kNodeParent = 2, kNodeRoot = 3, kNodeAllRecords = 4;
constexpr Word kRecordName = 1, kRecordKind = 2, kRecordType = 3, kRecordInitialized = 4;

// Flags of ProcessStatementDeclarations.
constexpr int kFlagLoopVariable = 1;
constexpr int kFlagTopLevel = 2;

static int64_t SeqCount(DAG s) { return IsType(s, EXPSEQ) ? int64_t(DagLength(s)) - 1 : 0; }

namespace {

struct DeclarationNames {
  DAG local, exported, global, anything;
};
const DeclarationNames &Names() {
  static DeclarationNames n;
  KOVRA_STATIC_ROOT(n);
  static const char *const kTexts[] = {"_local", "_export", "_global", "anything"};
  return StaticNames(n, kTexts);
}

// The message words of a kind: "local", "exported", "global" and their
// article forms.
DAG KindWord(int64_t kind, bool article) {
  switch (kind < 0 ? -kind : kind) {
    case 2: return strinstall(article ? "a local" : "local");
    case 4: return strinstall(article ? "an exported" : "exported");
    case 7: return strinstall(article ? "a global" : "global");
    default: KernelException(kMsgCorruptedTree);
  }
}

int64_t RecordKind(DAG record) {
  int64_t kind = IntegerValue(DagOp(record, kRecordKind));
  int64_t magnitude = kind < 0 ? -kind : kind;
  if (magnitude != 2 && magnitude != 4 && magnitude != 7) KernelException(kMsgCorruptedTree);
  return kind;
}

DAG NewTreeNode(DAG parent) {
  DAG node = newl2(5, DagTypeBits(EXPSEQ));
  DagOp(node, kNodeRecords) = newl2(1, DagTypeBits(EXPSEQ));
  DagOp(node, kNodeParent) = parent;
  DagOp(node, kNodeRoot) = parent != nullptr ? DagOp(parent, kNodeRoot) : node;
  DagOp(node, kNodeAllRecords) = nullptr;
  return node;
}

DAG FindRecordIn(DAG records, DAG x) {
  for (int64_t i = 1; i <= SeqCount(records); i++) {
    DAG r = DagOp(records, Word(i));
    if (DagOp(r, kRecordName) == x) return r;
  }
  return nullptr;
}

// The record of x in node P or one of its ancestors, innermost first.
DAG FindVisibleRecord(DAG p, DAG x) {
  for (DAG n = p; n != nullptr; n = DagOp(n, kNodeParent)) {
    DAG r = FindRecordIn(DagOp(n, kNodeRecords), x);
    if (r != nullptr) return r;
  }
  return nullptr;
}

bool IsDeclarationCall(DAG x) {
  if (!IsType(x, FUNCTION)) return false;
  DAG f = DagOp(x, 1);
  const DeclarationNames &n = Names();
  return f == n.local || f == n.exported || f == n.global;
}

DAG FirstDeclaredName(DAG item) {
  if (IsType(item, MODDEF)) return DagOp(item, 9);
  if (IsType(item, ASSIGN)) return DagOp(item, 1);
  if (IsType(item, DCOLON)) return DagOp(item, 1);
  return item;
}

void Declare(DAG x, DAG type, int64_t k, int64_t v, DAG d, DAG s, DAG p) {
  DAG visible = FindVisibleRecord(p, x);
  int64_t km = k < 0 ? -k : k;
  if (visible != nullptr) {
    int64_t c = RecordKind(visible);
    if (km == 4) KernelException(kMsgMultipleExport, KindWord(4, false), x);
    KernelExceptionWithLineInfo(d, s, kMsgMasks, KindWord(k, false), x, KindWord(c, false));
  }
  DAG root = DagOp(p, kNodeRoot);
  DAG earlier = FindRecordIn(DagOp(root, kNodeAllRecords), x);
  if (earlier != nullptr) {
    int64_t c = RecordKind(earlier);
    int64_t cm = c < 0 ? -c : c;
    if (cm != km) KernelExceptionWithLineInfo(d, s, kMsgRedeclaredAs, KindWord(c, false), x, KindWord(k, true));
    if (km == 4) KernelException(kMsgMultipleExport, KindWord(4, false), x);
    DAG earlierType = DagOp(earlier, kRecordType);
    if (type != nullptr && earlierType != nullptr && type != earlierType)
      KernelExceptionWithLineInfo(d, s, kMsgRedeclaredType, KindWord(k, false), x, earlierType, type);
    bool initializedBoth = v == 1 && IntegerValue(DagOp(earlier, kRecordInitialized)) == 1;
    if (!initializedBoth && km != 7) KernelExceptionWithLineInfo(d, s, kMsgMustInitialize, KindWord(k, false), x);
    if (type != nullptr) DagOp(earlier, kRecordType) = type;
  }
  DAG record = newl2(5, DagTypeBits(EXPSEQ));
  DagOp(record, kRecordName) = x;
  DagOp(record, kRecordKind) = Newint(k);
  DagOp(record, kRecordType) = type;
  DagOp(record, kRecordInitialized) = Newint(v);
  DagOp(p, kNodeRecords) = Append2(DagOp(p, kNodeRecords), record);
  if (earlier == nullptr) DagOp(root, kNodeAllRecords) = Append2(DagOp(root, kNodeAllRecords), record);
}

void WalkTyped(DAG *slot, DAG d, DAG q, DAG s, DAG p, DAG *uses) {
  ProcessStatementDeclarations(slot, d, q, s, p, uses, 0, kContextVariableType);
}

}  // namespace

DAG NewScopingTree() {
  DAG root = NewTreeNode(nullptr);
  DagOp(root, kNodeAllRecords) = newl2(1, DagTypeBits(EXPSEQ));
  return root;
}

void DeclareVariables(DAG items, DAG *slot, int useBody, int64_t k, DAG d, DAG q, DAG s, DAG p, DAG *uses,
                      int64_t init0) {
  DAG j = EmptyExpseq;
  const DeclarationNames &n = Names();
  for (int64_t i = 1; i <= SeqCount(items); i++) {
    DAG t = DagOp(items, Word(i));
    int64_t v = init0;
    DAG single = nullptr, singleType = nullptr;
    DAG names = nullptr, types = nullptr;  // a declared sequence and its types
    if (IsType(t, ASSIGN)) {
      DAG l = DagOp(t, 1);
      DAG e = DagOp(t, 2);
      DagOp(items, Word(i)) = l;
      if (IsType(l, EXPSEQ)) {
        if (!IsType(e, FUNCTION)) KernelExceptionWithLineInfo(d, s, kMsgSequenceInit);
        int64_t count = SeqCount(l);
        types = newl2(Word(count + 1), DagTypeBits(EXPSEQ));
        for (int64_t m = 1; m <= count; m++) {
          DAG element = DagOp(l, Word(m));
          if (IsType(element, DCOLON)) {
            WalkTyped(&DagOp(element, 2), d, q, s, p, uses);
            DagOp(types, Word(m)) = DagOp(element, 2);
            DagOp(l, Word(m)) = DagOp(element, 1);
          } else {
            DagOp(types, Word(m)) = n.anything;
          }
        }
        ProcessStatementDeclarations(&DagOp(t, 2), d, q, t, p, uses, 0, nullptr);
        j = JoinStatseqs(j, t);
        names = l;
      } else {
        DAG x = l;
        if (IsType(l, DCOLON)) {
          WalkTyped(&DagOp(l, 2), d, q, s, p, uses);
          singleType = DagOp(l, 2);
          x = DagOp(l, 1);
          DagOp(t, 1) = x;
        }
        if (e != x) {
          bool quoted = IsType(e, UNEVAL) && DagOp(e, 1) == x;
          if (!quoted) ProcessStatementDeclarations(&DagOp(t, 2), d, q, t, p, uses, 0, nullptr);
          j = JoinStatseqs(j, t);
        }
        single = x;
      }
      v = 1;
    } else if (IsType(t, MODDEF)) {
      single = DagOp(t, 9);
      DagOp(items, Word(i)) = single;
      j = JoinStatseqs(j, t);
      v = 1;
    } else if (IsType(t, DCOLON)) {
      WalkTyped(&DagOp(t, 2), d, q, s, p, uses);
      single = DagOp(t, 1);
      singleType = DagOp(t, 2);
    } else {
      single = t;
    }
    if (names != nullptr) {
      for (int64_t m = 1; m <= SeqCount(names); m++) {
        DAG type = DagOp(types, Word(m));
        Declare(DagOp(names, Word(m)), type == n.anything ? nullptr : type, k, v, d, s, p);
      }
    } else {
      Declare(single, singleType == n.anything ? nullptr : singleType, k, v, d, s, p);
    }
  }
  DAG *target = useBody ? &DagOp(*slot, 2) : slot;
  *target = JoinStatseqs(j, *target);
}

void ProcessStatementDeclarations(DAG *slot, DAG d, DAG q, DAG a, DAG p, DAG *uses, int flags,
                                  const char *context) {
  DAG e = *slot;
  if (!IsNode(e)) return;
  DagTypeId type = HeaderType(e[0]);
  if (type < NAME || type >= BINARY) return;
  // A body nests as deep as the parser allows: a raise, not an overflow.
  CheckStackDepth(CurrentThreadState());
  Word length = DagLength(e);
  const DeclarationNames &n = Names();
  switch (type) {
    case NAME: {
      if (FindVisibleRecord(p, e) != nullptr) return;
      if (context == nullptr && !Found(TableSearch(*uses, (Word)e))) TableInsert(*uses, (Word)e, (Word)a);
      return;
    }
    case MEMBER:
      ProcessStatementDeclarations(&DagOp(e, 1), d, q, a, p, uses, 0, context);
      return;
    case SERIES: case POLY: case ZPPOLY: case SDPOLY: case LOCAL: case PARAM: case LEXICAL: case PROC:
    case TABLE: case RTABLE: case MODULE: case STOP:
      return;
    case MODDEF: {
      DAG name = DagOp(e, 9);
      if (!IsType(name, FUNCTION) || SeqCount(DagOp(name, 2)) < 1) return;
      DagOp(e, 9) = DagOp(DagOp(name, 2), 1);
      *slot = e = newFUNCTION(DagOp(name, 1), new2(DagTypeBits(EXPSEQ), e));
      length = DagLength(e);
      [[fallthrough]];
    }
    case FUNCTION: {
      ProcessStatementDeclarations(&DagOp(e, 1), d, q, a, p, uses, 0, context);
      DAG f = DagOp(e, 1);
      DAG args = DagOp(e, 2);
      int64_t count = SeqCount(args);
      int64_t kind = 0;
      if (f == n.local) {
        if (context != nullptr && count >= 1)
          KernelExceptionWithLineInfo(d, e, kMsgNotAllowedWithin, FirstDeclaredName(DagOp(args, 1)),
                                      strinstall(context));
        kind = 2;
      } else if (f == n.exported) {
        if (!IsType(d, MODDEF)) KernelExceptionWithLineInfo(d, e, kMsgExportUnexpected);
        if (!(flags & kFlagTopLevel) && count >= 1)
          KernelExceptionWithLineInfo(d, e, kMsgNestedExport, FirstDeclaredName(DagOp(args, 1)));
        kind = 4;
      } else if (f == n.global) {
        kind = 7;
      }
      if (kind == 0) {
        if (length > 2) ProcessStatementDeclarations(&DagOp(e, 2), d, q, a, p, uses, 0, context);
        return;
      }
      *slot = EmptyExpseq;
      if (IsType(args, EXPSEQ))
        DeclareVariables(args, slot, 0, kind, d, q, e, p, uses, flags & kFlagLoopVariable);
      if (*slot == EmptyExpseq) *slot = newFUNCTION(f, EmptyExpseq);
      return;
    }
    case FOR: {
      DAG k = NewTreeNode(p);
      DAG v = DagOp(e, 1);
      if (IsDeclarationCall(v) && (SeqCount(DagOp(v, 2)) == 1 || SeqCount(DagOp(v, 2)) == 2)) {
        DAG args = DagOp(v, 2);
        DAG kept = SeqCount(args) == 2 ? ShallowCopyDag(args) : args;
        DAG first = DagOp(args, 1);
        DAG call = v;
        ProcessStatementDeclarations(&call, d, q, e, k, uses, kFlagLoopVariable, context);
        if (SeqCount(kept) == 2) {
          for (Word m = 1; m <= 2; m++)
            if (IsType(DagOp(kept, m), DCOLON)) DagOp(kept, m) = DagOp(DagOp(kept, m), 1);
          DagOp(e, 1) = kept;
        } else {
          DagOp(e, 1) = IsType(first, DCOLON) ? DagOp(first, 1) : first;
        }
      } else {
        ProcessStatementDeclarations(&DagOp(e, 1), d, q, e, k, uses, 0, context);
      }
      // The while condition, the body and the until condition are statements
      // of their own; the other parts belong to the loop.
      Word lastThree = length >= 5 ? length - 3 : 2;
      for (Word i = 2; i < lastThree; i++) ProcessStatementDeclarations(&DagOp(e, i), d, q, e, k, uses, 0, context);
      for (Word i = lastThree; i < length; i++)
        ProcessStatementDeclarations(&DagOp(e, i), d, q, DagOp(e, i), k, uses, 0, context);
      return;
    }
    case IF: {
      DAG k = NewTreeNode(p);
      for (Word i = 1; i < length; i++) {
        bool condition = (i % 2) == 1 && i != length - 1;
        DAG block = condition ? k : NewTreeNode(k);
        ProcessStatementDeclarations(&DagOp(e, i), d, q, DagOp(e, i), block, uses, 0, context);
      }
      return;
    }
    case STATSEQ:
      for (Word i = 1; i < length; i++)
        ProcessStatementDeclarations(&DagOp(e, i), d, q, DagOp(e, i), p, uses, flags, context);
      return;
    case TRY: {
      DAG k = NewTreeNode(p);
      for (Word i = 1; i < length; i++) {
        bool body = i == 1;
        bool handler = (i % 2) == 1 || i == length - 1;
        if (!body && !handler) continue;
        ProcessStatementDeclarations(&DagOp(e, i), d, q, DagOp(e, i), body ? k : NewTreeNode(k), uses, 0, context);
      }
      return;
    }
    case USE: {
      DAG k = NewTreeNode(p);
      ProcessStatementDeclarations(&DagOp(e, 2), d, q, DagOp(e, 2), k, uses, flags, context);
      return;
    }
    default:
      for (Word i = 1; i < length; i++)
        ProcessStatementDeclarations(&DagOp(e, i), d, q, a, p, uses, flags & ~kFlagTopLevel, context);
      return;
  }
}

void CommitDeclarations(DAG d, DAG root) {
  DAG all = DagOp(root, kNodeAllRecords);
  bool copied[8] = {};
  for (int64_t i = 1; i <= SeqCount(all); i++) {
    DAG record = DagOp(all, Word(i));
    int64_t kind = RecordKind(record);
    if (kind <= 0) continue;
    DAG name = DagOp(record, kRecordName);
    DAG type = DagOp(record, kRecordType);
    DAG item = type != nullptr ? new3(DagTypeBits(DCOLON), name, type) : name;
    Word operand = Word(kind);
    DAG list = DagOp(d, operand);
    if (!copied[kind]) {
      list = IsType(list, EXPSEQ) ? ShallowCopyDag(list) : newl2(1, DagTypeBits(EXPSEQ));
      copied[kind] = true;
    }
    DagOp(d, operand) = Append2(list, item);
  }
  DAG body = DagOp(d, 5);
  if (IsDeclarationCall(body)) DagOp(d, 5) = new2(DagTypeBits(STATSEQ), body);
}

void CheckOutOfScopeUses(DAG uses, DAG d, DAG q, _ThreadLocalData *state) {
  (void)q;
  (void)state;
  static const struct {
    Word operand;
    const char *word;
  } lists[] = {{2, "local"}, {4, "exported"}, {7, "global"}};
  for (const auto &l : lists) {
    if (l.operand == 4 && !IsType(d, MODDEF)) continue;
    DAG items = DagOp(d, l.operand);
    for (int64_t i = 1; i <= SeqCount(items); i++) {
      // A typed declaration is found by its name.
      DAG element = DagOp(items, Word(i));
      DAG name = IsType(element, DCOLON) ? DagOp(element, 1) : element;
      Word *pair = TableSearch(uses, (Word)name);
      if (Found(pair)) KernelExceptionWithLineInfo(d, (DAG)pair[1], kMsgOutOfScope, strinstall(l.word), name);
    }
  }
}
