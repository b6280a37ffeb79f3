// Lexical lookup through the definitions being processed: the search of a name
// through the procedure-scope records, the registration of a body's lexical
// pairs, member uses in object methods, and references mapped back to names.
#include <cstring>

#include "eval/errors.h"
#include "parse/parse.h"
#include "simplify/simplify.h"

constexpr char kMsgInvalidLocal[] = "invalid local on stack";
constexpr char kMsgInvalidParameter[] = "invalid parameter on stack";
constexpr char kMsgInvalidLexical[] = "invalid lexically scoped identifier on stack";

static int64_t SeqCount(DAG s) { return IsType(s, EXPSEQ) ? int64_t(DagLength(s)) - 1 : 0; }

bool IsOptionNamed(DAG option, const char *text, bool withCall) {
  if (withCall && IsType(option, FUNCTION)) option = DagOp(option, 1);
  if (!IsType(option, NAME)) return false;
  if (option == naminstall(text)) return true;
  return !IsSimplified(option) && strcmp(DagText(option), text) == 0;
}

static DAG FirstOption(DAG definition) {
  DAG options = DagOp(definition, 3);
  return SeqCount(options) >= 1 ? DagOp(options, 1) : nullptr;
}

// ---------------------------------------------------------------------------
// LookupScopedName
// ---------------------------------------------------------------------------

DAG LookupScopedNameWithFlag(ProcedureScopeRecord *scope, DAG x, int *foundHere) {
  if (foundHere != nullptr) *foundHere = 0;
  // Without a definition being processed only the debugger could give the
  // name a meaning, and it keeps no stopped activation yet.
  if (scope == nullptr) return nullptr;
  DAG d = scope->definition;
  if (FindInExpseq(DagOp(d, 7), x) != 0) {
    if (foundHere != nullptr) *foundHere = 1;
    return x;
  }
  static DAG thisModule, thisModuleDefinition;
  KOVRA_STATIC_ROOT(thisModule);
  KOVRA_STATIC_ROOT(thisModuleDefinition);
  if (!thisModule) thisModule = naminstall("thismodule");
  if (!thisModuleDefinition) thisModuleDefinition = naminstall("_thismoduledefinition");
  DAG y = x == thisModuleDefinition ? thisModule : x;
  bool isStatic = false;
  DAG hit = FindDeclaredReference(d, y, true, true, true, &isStatic);
  if (hit != nullptr) {
    if (foundHere != nullptr) *foundHere = isStatic ? 0 : 1;
    return hit;
  }
  if (y != x) return thisModule;
  DAG outer = LookupScopedNameWithFlag(scope->enclosing, x, nullptr);
  if (outer == nullptr || IsType(outer, NAME)) return outer;
  return AppendLexicalPair(d, x, outer);
}

DAG LookupScopedName(ProcedureScopeRecord *scope, DAG name) { return LookupScopedNameWithFlag(scope, name, nullptr); }

// ---------------------------------------------------------------------------
// Object methods
// ---------------------------------------------------------------------------

bool IsObjectMethodWithSelf(DefinitionScopeRecord *n) {
  if (n == nullptr || !IsType(n->definition, PROC)) return false;
  DefinitionScopeRecord *parent = n->enclosing;
  if (parent == nullptr || !IsType(parent->definition, MODDEF)) return false;
  DAG m = parent->definition;
  if (!IsOptionNamed(FirstOption(m), "object", true)) return false;
  static DAG self;
  KOVRA_STATIC_ROOT(self);
  if (!self) self = naminstall("_self");
  DAG parameters = DagOp(n->definition, 1);
  for (int64_t j = 1; j <= SeqCount(parameters); j++) {
    DAG p = DagOp(parameters, Word(j));
    if (IsType(p, ASSIGN)) return false;
    if (p == self) return true;
    if (IsType(p, DCOLON) && DagOp(p, 1) == self) return DagOp(p, 2) == DagOp(m, 9);
  }
  return false;
}

// ---------------------------------------------------------------------------
// RegisterLexicalNames
// ---------------------------------------------------------------------------

namespace {

bool IsDeclaredIn(DAG d, DAG x) {
  if (FindInExpseq(DagOp(d, 7), x) != 0) return true;
  return FindDeclaredReference(d, x, true, true, true, nullptr) != nullptr;
}

DAG RegisterName(DAG x, DAG d, int methodFlag) {
  static DAG endOfParameters;
  KOVRA_STATIC_ROOT(endOfParameters);
  if (!endOfParameters) endOfParameters = naminstall(" $");
  if (IsDeclaredIn(d, x) || IsEnvironmentVariable(x) || x == endOfParameters) return x;
  _ThreadLocalData *state = CurrentThreadState();
  int found = 1;
  DAG r = LookupScopedNameWithFlag(InnermostProcedureScope(state), x, &found);
  if (r == nullptr) return x;
  if (IsType(r, NAME)) return r;
  if (methodFlag && found && IsObjectMethodWithSelf(InnermostDefinitionScope(state))) {
    static DAG self;
    KOVRA_STATIC_ROOT(self);
    if (!self) self = naminstall("_self");
    return new3(DagTypeBits(MEMBER), RegisterName(self, d, 0), x);
  }
  AppendLexicalPair(d, x, r);
  return x;
}

DAG Register(DAG e, DAG d, int methodFlag);

// Operands of a parsed node change in place; a simplified (shared) node met
// inside a body is copied before it changes.
void RegisterOperand(DAG *node, DAG original, Word i, DAG d, int methodFlag) {
  DAG operand = DagOp(*node, i);
  DAG registered = Register(operand, d, methodFlag);
  if (registered == operand) return;
  if (*node == original && IsSimplified(original)) *node = ShallowCopyDag(original);
  DagOp(*node, i) = registered;
}

DAG Register(DAG e, DAG d, int methodFlag) {
  if (!IsNode(e)) return e;
  DagTypeId type = HeaderType(e[0]);
  if (type <= STRING || type >= BINARY) return e;
  CheckStackDepth(CurrentThreadState());
  DAG node = e;
  Word n = DagLength(e);
  switch (type) {
    case NAME:
      return RegisterName(e, d, methodFlag);
    case LOCAL: case PARAM: case LEXICAL: case PROC: case TABLE: case RTABLE: case MODDEF: case MODULE:
      return e;
    case SERIES:
      RegisterOperand(&node, e, 1, d, methodFlag);
      for (Word i = 2; i < n; i += 2) RegisterOperand(&node, e, i, d, methodFlag);
      return node;
    case FUNCTION: case EQUATION:
      for (Word i = 1; i <= 2 && i < n; i++) RegisterOperand(&node, e, i, d, methodFlag);
      return node;
    case MEMBER: case POLY: case LIST: case SET:
      RegisterOperand(&node, e, 1, d, methodFlag);
      return node;
    case USE: {
      // A list still in the parser's LIST is registered inside it.
      DAG list = DagOp(e, 1);
      if (IsType(list, LIST)) list = DagOp(list, 1);
      if (SeqCount(list) >= 1) {
        DAG newList = list;
        Word last = IsType(DagOp(list, 1), NAME) ? 1 : Word(SeqCount(list));
        for (Word i = 1; i <= last; i++) RegisterOperand(&newList, list, i, d, methodFlag);
        if (newList != list) {
          // Only a simplified list is copied, and then its holders with it.
          DAG holder = DagOp(e, 1);
          if (IsType(holder, LIST)) {
            holder = ShallowCopyDag(holder);
            DagOp(holder, 1) = newList;
          } else {
            holder = newList;
          }
          if (IsSimplified(e)) node = ShallowCopyDag(e);
          DagOp(node, 1) = holder;
        }
      }
      RegisterOperand(&node, e, 2, d, methodFlag);
      return node;
    }
    default:
      for (Word i = 1; i < n; i++) RegisterOperand(&node, e, i, d, methodFlag);
      return node;
  }
}

}  // namespace

DAG RegisterLexicalNames(DAG expr, DAG definition, int methodFlag) { return Register(expr, definition, methodFlag); }

// ---------------------------------------------------------------------------
// ReferenceToName
// ---------------------------------------------------------------------------

static DAG LocalToName(DAG d, int64_t i, int *flag) {
  DAG locals = DagOp(d, 2);
  int64_t nL = SeqCount(locals);
  if (i >= 1 && i <= nL) {
    DAG local = DagOp(locals, Word(i));
    return IsType(local, DCOLON) ? DagOp(local, 1) : local;
  }
  if (IsType(d, MODDEF) && i > nL) {
    int64_t i1 = i - nL;
    DAG exports = DagOp(d, 4);
    int64_t nE = SeqCount(exports);
    if (i1 <= nE) return DagOp(exports, Word(i1));
    if (DagLength(d) > 12) {
      if (flag != nullptr) *flag = IsOptionNamed(FirstOption(d), "object", true) ? 1 : 0;
      // The static names are numbered static locals first, as their storage.
      int64_t i2 = i1 - nE;
      DAG staticLocals = DagOp(d, 10), staticExports = DagOp(d, 11);
      int64_t nSL = SeqCount(staticLocals);
      if (i2 <= nSL) return DagOp(staticLocals, Word(i2));
      if (i2 - nSL <= SeqCount(staticExports)) return DagOp(staticExports, Word(i2 - nSL));
    }
  }
  KernelException(kMsgInvalidLocal);
}

DAG ReferenceToName(DAG e, int *flag) {
  if (!IsNode(e)) return e;
  ProcedureScopeRecord *scope = InnermostProcedureScope(CurrentThreadState());
  DagTypeId type = HeaderType(e[0]);
  switch (type) {
    case MEMBER: case TABLEREF: case FUNCTION: {
      DAG converted = ReferenceToName(DagOp(e, 1), flag);
      if (converted == DagOp(e, 1)) return e;
      return new3(DagTypeBits(type), converted, DagOp(e, 2));
    }
    case LOCAL: case PARAM: case LEXICAL:
      break;
    default:
      return e;
  }
  if (scope == nullptr) {
    KernelException(type == LOCAL ? kMsgInvalidLocal : type == PARAM ? kMsgInvalidParameter : kMsgInvalidLexical);
  }
  DAG d = scope->definition;
  int64_t k = ReferenceIndex(e);
  if (type == LOCAL) return LocalToName(d, k, flag);
  if (type == PARAM) {
    DAG parameters = DagOp(d, 1);
    if (k < 1 || k > SeqCount(parameters)) KernelException(kMsgInvalidParameter);
    return DeclaredElementName(DagOp(parameters, Word(k)));
  }
  int64_t p = k < 0 ? -k : k;
  DAG lexicals = DagOp(d, 8);
  if (p < 1 || 2 * p - 1 > SeqCount(lexicals)) KernelException(kMsgInvalidLexical);
  return DagOp(lexicals, Word(2 * p - 1));
}
