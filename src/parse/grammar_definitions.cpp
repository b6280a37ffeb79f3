// The raw definitions the grammar builds: arrow procedures, procedures and
// module definitions with their declaration, uses, option and description
// parts, and the coerced types written after `::~`.
#include <cstring>
#include <vector>

#include "parse/grammar_actions.h"

// ProcessProcedureOptions' mode for every procedure the grammar builds.
constexpr int kTolerantOptions = 1;

enum DefinitionOperand : Word {
  kParametersOperand = 1, kLocalsOperand = 2, kOptionsOperand = 3, kBodyOperand = 5,
  kDescriptionOperand = 6, kParameterCountOperand = 9,
};

// The locals slot: a LIST around a new sequence of its own, which arrow
// procedures extend.
static DAG NewLocalsSlot() { return NewNode(LIST, new1(DagTypeBits(EXPSEQ))); }

// PositionalParameterCount: a BINARY whose word holds the plain count.
static DAG NewParameterCount(Word n) {
  DAG count = newBinary(2, 0);
  count[1] = n;
  return count;
}

static bool IsEmptySequence(DAG x) { return IsType(x, EXPSEQ) && DagLength(x) == 1; }

// ---------------------------------------------------------------------------
// Arrow procedures
// ---------------------------------------------------------------------------

static bool IsArrowParameter(DAG p) {
  return IsType(p, NAME) || (IsType(p, DCOLON) && IsType(DagOp(p, 1), NAME));
}

DAG NewArrowProcedure(DAG parameters) {
  DAG params = AsSequence(parameters);
  Word n = DagLength(params) - 1;
  for (Word i = 1; i <= n; i++)
    if (!IsArrowParameter(DagOp(params, i))) ReportParseError(kMsgInvalidArrowParameter);
  DAG options = NewSequence(GrammarName(kNameOperatorOption), GrammarName(kNameArrowOption));
  DAG E = EmptyExpseq;
  DAG proc = new11(DagTypeBits(PROC), params, NewLocalsSlot(), options, E, E, E, E, E,
                   NewParameterCount(n), E);
  ProcessProcedureOptions(proc, kTolerantOptions);
  return proc;
}

void AddArrowLocals(DAG proc, DAG declarations) {
  DAG locals = DagOp(proc, kLocalsOperand);
  DagOp(locals, 1) = JoinExpseqs(DagOp(locals, 1), declarations);
}

void SetArrowBody(DAG proc, DAG body) { DagOp(proc, kBodyOperand) = UnwrapSoleElement(body); }

// ---------------------------------------------------------------------------
// Procedures and modules
// ---------------------------------------------------------------------------

DAG NewProcedure(DAG parameters, DAG returnType) {
  Word positional = 0;
  if (IsType(parameters, EXPSEQ))
    for (Word i = 1; i < DagLength(parameters); i++)
      if (!IsType(DagOp(parameters, i), SET)) positional++;
  DAG E = EmptyExpseq;
  // Both constructors process the (still empty) options tolerantly.
  if (returnType == nullptr)
    return new11(DagTypeBits(PROC), parameters, NewLocalsSlot(), E, E, E, E, E, E,
                 NewParameterCount(positional), E);
  return new12(DagTypeBits(PROC), parameters, NewLocalsSlot(), E, E, E, E, E, E,
               NewParameterCount(positional), E, returnType);
}

DAG NewModuleDefinition(DAG parameters, DAG nameForm) {
  DAG E = EmptyExpseq;
  return new10(DagTypeBits(MODDEF), parameters, NewLocalsSlot(), E, E, E, E, E, E, nameForm);
}

// The statements of a definition go into its body, or into the body of the
// USE that a uses part put there.
static DAG &StatementSlot(DAG definition) {
  DAG &body = DagOp(definition, kBodyOperand);
  return IsType(body, USE) ? DagOp(body, 2) : body;
}

void AppendDeclaration(DAG definition, DAG declarations, DAG kind) {
  DAG &slot = StatementSlot(definition);
  slot = AppendStatement(slot, NewCall(kind, declarations));
}

void AddUsesPart(DAG definition, DAG bindings) {
  DAG &body = DagOp(definition, kBodyOperand);
  if (IsType(body, USE)) ReportParseError(kMsgRepeatedUses);
  body = NewNode(USE, NewNode(LIST, bindings), body);
}

void AddProcedureOptions(DAG proc, DAG options) {
  DagOp(proc, kOptionsOperand) = JoinExpseqs(DagOp(proc, kOptionsOperand), options);
  ProcessProcedureOptions(proc, kTolerantOptions);
}

void AddModuleOptions(DAG moddef, DAG options) {
  if (!IsEmptySequence(DagOp(moddef, kOptionsOperand))) ReportParseError(kMsgRepeatedOptions);
  DagOp(moddef, kOptionsOperand) = options;
}

void AddDescription(DAG definition, DAG description) {
  if (!IsEmptySequence(DagOp(definition, kDescriptionOperand)))
    ReportParseError(kMsgRepeatedDescription);
  DagOp(definition, kDescriptionOperand) = description;
}

void FinishDefinitionBody(DAG definition, DAG body) {
  DAG &slot = StatementSlot(definition);
  slot = JoinStatseqs(slot, body);
}

// ---------------------------------------------------------------------------
// Types and declarations
// ---------------------------------------------------------------------------

static bool IsCallOrIndex(DAG x) { return IsType(x, FUNCTION) || IsType(x, TABLEREF); }

// The chain of calls and indexings down to the type's name is walked in a
// loop: a type written a million calls deep must not exhaust the stack. The
// nodes of the chain are reachable from the parse's value record meanwhile.
DAG MakeCoercionType(DAG type) {
  std::vector<DAG> chain;
  DAG inner = type;
  for (; IsCallOrIndex(inner); inner = DagOp(inner, 1)) chain.push_back(inner);
  if (!IsType(inner, NAME)) ReportParseError(kMsgInvalidCoercion);
  char *text = AppendStringToString(AppendToString(NewLongString(), '~'), DagText(inner));
  DAG coerced = StringToName(text);
  for (auto node = chain.rbegin(); node != chain.rend(); ++node)
    coerced = new3(HeaderTypeBits((*node)[0]), coerced, DagOp(*node, 2));
  return coerced;
}

static DAG DeclaredName(DAG left) { return IsType(left, DCOLON) ? DagOp(left, 1) : left; }

bool DeclaresOwnName(DAG declaration) {
  if (!IsType(declaration, ASSIGN)) return false;
  DAG name = DeclaredName(DagOp(declaration, 1));
  DAG value = DagOp(declaration, 2);
  return IsType(name, NAME) && IsType(value, NAME) && strcmp(DagText(name), DagText(value)) == 0;
}
