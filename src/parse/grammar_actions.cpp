// What every grammar action shares: the value records of a reduction and
// their position lists, the names the actions build with, the two appending
// helpers and the small node builders.
#include <cstring>

#include "parse/grammar_actions.h"

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

const char kMsgSyntaxError[] = "syntax error";
const char kMsgRepeatedFrom[] = "repeated from part";
const char kMsgRepeatedBy[] = "repeated by part";
const char kMsgRepeatedTo[] = "repeated to part";
const char kMsgRepeatedWhile[] = "repeated while part";
const char kMsgInvalidUseMember[] = "invalid member name specification in use statement";
const char kMsgAmbiguousDoubleColon[] = "ambiguous use of `::`, please use parentheses";
const char kMsgUndefinedLabel[] = "undefined label";
const char kMsgMixedMatrixSeparators[] =
    "cannot use `|` and `;` together in `<>` Matrix constructor";
const char kMsgInvalidArrowParameter[] =
    "invalid parameter; functional operators require their parameters to be of type symbol or "
    "(symbol::type)";
const char kMsgParameterEquals[] =
    "use `:=` instead of `=` to specify default values for parameters";
const char kMsgKeywordParameterEquals[] =
    "use `:=` instead of `=` to specify default values for keyword parameters";
const char kMsgMissingKeywordDefault[] = "missing default value for keyword parameter";
const char kMsgRepeatedUses[] = "repeated uses part";
const char kMsgRepeatedDescription[] = "repeated description part";
const char kMsgRepeatedOptions[] = "repeated options part";
const char kMsgInvalidCoercion[] = "invalid use of type coercion prefix";

// By (first, second) operator, in the order of PowerOperator.
static const char *const kPowerChainMessages[3][3] = {
    {"ambiguous use of `@@`, please use parentheses",
     "ambiguous use of `@@` and `%^`, please use parentheses",
     "ambiguous use of `@@` and `^`, please use parentheses"},
    {"ambiguous use of `%^` and `@@`, please use parentheses",
     "ambiguous use of `%^`, please use parentheses",
     "ambiguous use of `%^` and `^`, please use parentheses"},
    {"ambiguous use of `^` and `@@`, please use parentheses",
     "ambiguous use of `^` and `%^`, please use parentheses",
     "ambiguous use of `^`, please use parentheses"},
};

void ReportPowerChain(PowerOperator first, PowerOperator second) {
  ReportParseError(kPowerChainMessages[first][second]);
}

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------

static const char *const kGrammarNameText[kGrammarNameCount] = {
    "Float", "~", " $", "$", "in", "mod", "factorial", "%T", "%H", ".", "++", "--", "<,>", "<|>",
    "_local", "_export", "_global", "_until", "true", "false", "operator", "arrow", "||",
    "implies", "xor", "or", "and", "not", "<=", "<", "=", "<>", "+", "-", "*", "/", "^", "::",
    "+=", "-=", "*=", ".=", "/=", "mod=", "^=", ",=", "||=", "and=", "or=", "xor=", "implies=",
    "union=", "intersect=", "minus=",
};
static DAG GrammarNames[kGrammarNameCount];
KOVRA_STATIC_ROOT(GrammarNames);

DAG GrammarName(GrammarNameId id) { return StaticNames(GrammarNames, kGrammarNameText)[id]; }

// ---------------------------------------------------------------------------
// Value records
// ---------------------------------------------------------------------------

ParseValue *Span(ParseValue *first, ParseValue *last, DAG dag) {
  ParseValue *v = NewParseValue(first, last, dag);
  // A parse that builds no locations (flags bit 2) gets none from the
  // grammar either: a definition's position operand then stays empty.
  v->tracking = CurrentParseData()->buildLocations;
  return v;
}

static bool HasSpan(const ParseValue *v) {
  return v->file != nullptr || v->line != 0 || v->start != 0 || v->end != 0;
}

ParseValue *FirstSpanned(std::initializer_list<ParseValue *> values) {
  ParseValue *last = nullptr;
  for (ParseValue *v : values) {
    if (HasSpan(v)) return v;
    last = v;
  }
  return last;
}

void AddPositions(ParseValue *to, ParseValue *from) {
  if (from->location == nullptr) return;
  // An empty part before (an empty statement, a missing head) must not add an
  // entry of its own: statement n finds its entry at position n + 1.
  if (to->location == nullptr) {
    CopyPosition(to, from);
    return;
  }
  JoinPositions(to, from);
}

DAG PositionListOf(ParseValue *v) { return v->location != nullptr ? PositionList(v->location) : EmptyExpseq; }

// ---------------------------------------------------------------------------
// Appending operands
// ---------------------------------------------------------------------------

// A raw node grows in place; when its block is full it moves to one with two
// fifths more room, so that n appends cost O(n), and the old block goes back.
static DAG GrowRawNode(DAG node, Word extra) {
  Word length = DagLength(node);
  if (GetBlockCapacity(node) > length + extra + 1) {
    SetDagLength(node, length + extra);
    return node;
  }
  Word room = (length / 5) * 2 + 2;
  DAG grown = GrowDag(node, room);
  ShrinkDag(grown, length + room, length + extra);
  if (grown != node) dispose(node, length, CurrentThreadState());
  return grown;
}

static bool IsRawHeapNode(DAG node) { return !IsSimplified(node) && IsHeapAddress(node); }

DAG AppendOperand(DAG node, DAG x) {
  Word length = DagLength(node);
  DAG out = IsRawHeapNode(node) ? GrowRawNode(node, 1) : CopyDagWithGap(node, int64_t(length) - 1, 1);
  DagOp(out, length) = x;
  return out;
}

DAG AppendOperandPair(DAG node, DAG x, DAG y) {
  Word length = DagLength(node);
  DAG out = IsRawHeapNode(node) ? GrowRawNode(node, 2) : CopyDagWithGap(node, int64_t(length) - 1, 2);
  DagOp(out, length) = x;
  DagOp(out, length + 1) = y;
  return out;
}

// ---------------------------------------------------------------------------
// Node builders
// ---------------------------------------------------------------------------

DAG NewSequence(DAG a) { return new2(DagTypeBits(EXPSEQ), a); }
DAG NewSequence(DAG a, DAG b) { return new3(DagTypeBits(EXPSEQ), a, b); }
DAG AsSequence(DAG x) { return IsType(x, EXPSEQ) ? x : NewSequence(x); }
DAG NewNode(DagTypeId type, DAG a) { return new2(DagTypeBits(type), a); }
DAG NewNode(DagTypeId type, DAG a, DAG b) { return new3(DagTypeBits(type), a, b); }
DAG NewCall(DAG f, DAG args) { return NewNode(FUNCTION, f, args); }
DAG NewCall(DAG f, DAG a, DAG b) { return NewCall(f, NewSequence(a, b)); }
DAG NewNamedCall(GrammarNameId f, DAG a) { return NewCall(GrammarName(f), NewSequence(a)); }
DAG NewNamedCall(GrammarNameId f, DAG a, DAG b) { return NewCall(GrammarName(f), a, b); }

DAG NewElementwise(DAG op, DAG left, DAG right) {
  DAG f = NewNode(TABLEREF, GrammarName(kNameTildeOp), NewSequence(op));
  return NewCall(f, new4(DagTypeBits(EXPSEQ), left, GrammarName(kNameEndOfParameters), right));
}
DAG NewElementwise(GrammarNameId op, DAG left, DAG right) {
  return NewElementwise(GrammarName(op), left, right);
}

static bool IsEmptySequence(DAG x) { return IsType(x, EXPSEQ) && DagLength(x) == 1; }

DAG AppendStatement(DAG statements, DAG statement) {
  if (IsEmptySequence(statement)) return statements;
  if (IsEmptySequence(statements)) return statement;
  // The common case of a long body: one more statement on a sequence this
  // parse built, in place.
  if (IsType(statements, STATSEQ) && !IsType(statement, STATSEQ) && IsRawHeapNode(statements))
    return AppendOperand(statements, statement);
  return JoinStatseqs(statements, statement);
}

DAG UnwrapSoleElement(DAG s) {
  if (IsType(s, EXPSEQ) && DagLength(s) == 2 && !IsType(DagOp(s, 1), FOR)) return DagOp(s, 1);
  return s;
}
