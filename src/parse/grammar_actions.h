// The grammar's actions, private to the parser: the value records of a
// reduction, the names the actions build with, the messages they report and
// the builders of the statement, expression and definition DAGs.
#pragma once

#include <initializer_list>

#include "parse/parse.h"

// Where a definition keeps the position list of its body.
constexpr Word kProcPositionsOperand = 10;
constexpr Word kModulePositionsOperand = 8;

// ---------------------------------------------------------------------------
// Messages the actions report (each ends the parse through ReportParseError)
// ---------------------------------------------------------------------------

extern const char kMsgSyntaxError[];
extern const char kMsgRepeatedFrom[];
extern const char kMsgRepeatedBy[];
extern const char kMsgRepeatedTo[];
extern const char kMsgRepeatedWhile[];
extern const char kMsgInvalidUseMember[];
extern const char kMsgAmbiguousDoubleColon[];
extern const char kMsgUndefinedLabel[];
extern const char kMsgMixedMatrixSeparators[];
extern const char kMsgInvalidArrowParameter[];
extern const char kMsgParameterEquals[];
extern const char kMsgKeywordParameterEquals[];
extern const char kMsgMissingKeywordDefault[];
extern const char kMsgRepeatedUses[];
extern const char kMsgRepeatedDescription[];
extern const char kMsgRepeatedOptions[];
extern const char kMsgInvalidCoercion[];

// The power operators of the ambiguity messages, in the table's order.
enum PowerOperator { kPowerAtAt = 0, kPowerPercent = 1, kPowerCaret = 2 };
[[noreturn]] void ReportPowerChain(PowerOperator first, PowerOperator second);

// ---------------------------------------------------------------------------
// Names the actions build with
// ---------------------------------------------------------------------------

enum GrammarNameId {
  kNameFloatCall, kNameTildeOp, kNameEndOfParameters, kNameDollarOp, kNameInOp, kNameModOp,
  kNameFactorialCall, kNamePercentT, kNamePercentH, kNameDotOp, kNameIncrement, kNameDecrement,
  kNameAngleColumns, kNameAngleRows, kNameLocalDecl, kNameExportDecl, kNameGlobalDecl,
  kNameUntilMark, kNameTrueValue, kNameFalseValue, kNameOperatorOption, kNameArrowOption,
  kNameConcatOp, kNameImpliesOp, kNameXorOp, kNameOrOp, kNameAndOp, kNameNotOp, kNameLessEqOp,
  kNameLessOp, kNameEqualOp, kNameNotEqualOp, kNamePlusOp, kNameMinusOp, kNameTimesOp,
  kNameDivideOp, kNamePowerOp, kNameDoubleColonOp,
  // The sixteen assignment operators, in the order of their statements.
  kNamePlusAssign, kNameMinusAssign, kNameTimesAssign, kNameDotAssign, kNameDivideAssign,
  kNameModAssign, kNamePowerAssign, kNameCommaAssign, kNameConcatAssign, kNameAndAssign,
  kNameOrAssign, kNameXorAssign, kNameImpliesAssign, kNameUnionAssign, kNameIntersectAssign,
  kNameMinusWordAssign,
  kGrammarNameCount
};
// The installed NAME; made once and kept as a root.
DAG GrammarName(GrammarNameId id);

// ---------------------------------------------------------------------------
// Value records of a reduction
// ---------------------------------------------------------------------------

// A new record spanning first to last (either may be null) holding dag; it
// builds position entries only when the parse asks for them.
ParseValue *Span(ParseValue *first, ParseValue *last, DAG dag);
// The first record of the list that has a source span (a leading empty
// nonterminal has none), or the last one.
ParseValue *FirstSpanned(std::initializer_list<ParseValue *> values);

// Gives the consumed records back to the pool and answers the result.
template <class... V>
inline ParseValue *Done(ParseValue *result, V... consumed) {
  ParseValue *values[] = {consumed...};
  for (ParseValue *v : values)
    if (v != nullptr && v != result) FreeParseValue(v);
  return result;
}
inline ParseValue *Recorded(ParseValue *v) {
  RecordPosition(v);
  return v;
}
// A reduction whose result spans all its records and holds dag.
template <class... V>
inline ParseValue *Reduce(DAG dag, ParseValue *first, V... rest) {
  ParseValue *values[] = {first, rest...};
  return Done(Span(first, values[sizeof...(V)], dag), first, rest...);
}
// The same, recording a fresh position entry for the result.
template <class... V>
inline ParseValue *ReduceRecorded(DAG dag, ParseValue *first, V... rest) {
  ParseValue *values[] = {first, rest...};
  return Done(Recorded(Span(first, values[sizeof...(V)], dag)), first, rest...);
}
// Appends from's position entries to to's (to takes them when it has none);
// nothing when from has none. The list grows in place.
void AddPositions(ParseValue *to, ParseValue *from);
// The record's position list, or EmptyExpseq.
DAG PositionListOf(ParseValue *v);

// ---------------------------------------------------------------------------
// Node builders shared by the actions
// ---------------------------------------------------------------------------

DAG NewSequence(DAG a);
DAG NewSequence(DAG a, DAG b);
// x itself when it is an expression sequence, else EXPSEQ(x).
DAG AsSequence(DAG x);
DAG NewNode(DagTypeId type, DAG a);
DAG NewNode(DagTypeId type, DAG a, DAG b);
DAG NewCall(DAG f, DAG args);
DAG NewCall(DAG f, DAG a, DAG b);
DAG NewNamedCall(GrammarNameId f, DAG a);
DAG NewNamedCall(GrammarNameId f, DAG a, DAG b);
// FUNCTION(TABLEREF(`~`, EXPSEQ(op)), EXPSEQ(left, ` $`, right)); prefix and
// postfix forms pass EmptyExpseq as right.
DAG NewElementwise(DAG op, DAG left, DAG right);
DAG NewElementwise(GrammarNameId op, DAG left, DAG right);
// A raw statement sequence extended by one statement (empty ones dropped).
DAG AppendStatement(DAG statements, DAG statement);
// The only element of a one-element sequence unless it is a loop.
DAG UnwrapSoleElement(DAG s);

// ---------------------------------------------------------------------------
// Statements
// ---------------------------------------------------------------------------

DAG BuildAssignment(DAG left, DAG right);
// ERROR and RETURN take the single argument itself.
DAG SoleArgument(DAG s);
DAG BuildLoopControl(DAG statement, DAG label, DAG condition);
DAG NewLoopClauses();
// Fills a clause of the raw loop; a clause given twice is an error.
DAG SetLoopClause(DAG loop, Word operand, DAG value);
DAG BuildUntilEnd(DAG condition);
DAG FinishCountingLoop(DAG head, DAG loop, DAG body, DAG end);
DAG FinishContainerLoop(DAG head, DAG container, DAG condition, DAG body, DAG end);
DAG NewCatchClause(DAG strings, DAG body);
DAG AddCatchClause(DAG clauses, DAG strings, DAG body);
DAG BuildTry(DAG body, DAG clauses, DAG finally);
DAG BuildUseBinding(DAG binding);

// ---------------------------------------------------------------------------
// Operator expressions, numbers, names and brackets
// ---------------------------------------------------------------------------

DAG BuildAssuming(DAG op, DAG left, DAG right);
DAG AppendExpression(DAG list, DAG element);
DAG BuildNegation(DAG a);
DAG BuildSum(DAG a, DAG b, int sign);
DAG BuildProduct(DAG a, DAG b, int sign);
DAG BuildDotProduct(DAG a, DAG b);
DAG BuildPower(DAG base, DAG exponent);
DAG BuildFloat(DAG mantissa, DAG exponent);
// The fraction part of a decimal: digitCount and exponent of the parse.
DAG BuildFraction(DAG fraction);
DAG BuildFractionWithExponent(DAG mantissa);
DAG BuildDecimal(DAG integerPart, DAG fraction);
DAG BuildDecimalWithExponent(DAG integerPart, DAG mantissa);
DAG BuildExponentNumber(DAG mantissa);
DAG BuildParenthesized(DAG s);
DAG BuildLabelValue(DAG number);
DAG AngleStart(DAG element);
DAG AngleAddColumn(DAG body, DAG element);
DAG AngleAddRow(DAG body, DAG element);
DAG AngleAddBar(DAG body, DAG element);
DAG AngleClose(DAG body);

// ---------------------------------------------------------------------------
// Procedures, arrow procedures and modules
// ---------------------------------------------------------------------------

DAG NewArrowProcedure(DAG parameters);
void AddArrowLocals(DAG proc, DAG declarations);
void SetArrowBody(DAG proc, DAG body);
DAG NewProcedure(DAG parameters, DAG returnType);
DAG NewModuleDefinition(DAG parameters, DAG nameForm);
void AppendDeclaration(DAG definition, DAG declarations, DAG kind);
void AddUsesPart(DAG definition, DAG bindings);
void AddProcedureOptions(DAG proc, DAG options);
void AddModuleOptions(DAG moddef, DAG options);
void AddDescription(DAG definition, DAG description);
void FinishDefinitionBody(DAG definition, DAG body);
DAG MakeCoercionType(DAG type);
// True for a declaration x := x (typed or not), which records no position.
bool DeclaresOwnName(DAG declaration);
