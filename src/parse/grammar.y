/* The language's LALR(1) grammar, from one statement down to the primaries.
   GNU Bison builds the automaton (855 states, the four shift/reduce conflicts
   of the number dots and `end do`, all resolved by shifting); the actions
   build raw DAGs through the builders of grammar_actions.h. */

%require "3.8"
%define api.pure full
%define api.token.prefix {GRAM_}
%define api.value.type {ParseValue *}
%parse-param {ParseData *record} {ParserStackBlock *stacks}
%lex-param {ParseData *record}
%expect 4

%code requires {
#include "parse/parse.h"
// The heap block of a parse's grown stacks (null while they are the initial
// ones); the driver frees it when a parse is abandoned.
struct ParserStackBlock {
  void *block;
};
}

%code {
#include <cstdlib>
#include <cstring>

#include "parse/grammar_actions.h"

// Stacks of 200 entries in the call's frame, doubled on the heap up to 2^20.
#define YYINITDEPTH 200
#define YYMAXDEPTH 1048576
// The skeleton frees a grown block only on its own exits: the block is
// tracked so that an abandoned parse (a C++ exception) frees it too.
#define YYMALLOC(Size) AllocateParserStack(stacks, Size)
#define YYFREE(Block) FreeParserStack(stacks, Block)

static void *AllocateParserStack(ParserStackBlock *stacks, size_t size) {
  void *block = malloc(size);
  if (block != nullptr) stacks->block = block;
  return block;
}
static void FreeParserStack(ParserStackBlock *stacks, void *block) {
  if (stacks->block == block) stacks->block = nullptr;
  free(block);
}

// The generator numbers the tokens as the lexer does.
#define CHECK_TOKEN_CODE(name, code) static_assert(GRAM_##name == code, "token " #name);
KOVRA_TOKEN_LIST(CHECK_TOKEN_CODE)
#undef CHECK_TOKEN_CODE

static int yylex(ParseValue **value, ParseData *record) {
  int32_t code = LexToken();
  *value = CurrentTokenValue();
  if (code <= 0) code = 0;
  record->grammarToken = code;
  if (code == 0) return GRAM_YYEOF;
  // Codes outside the token list are one undefined symbol, which no rule
  // takes (the error text still names the code the lexer gave).
  if (code < kFirstTokenCode || code > kLastTokenCode) return GRAM_YYUNDEF;
  return code;
}

[[noreturn]] static void yyerror(ParseData *record, ParserStackBlock *, const char *message) {
  if (strcmp(message, kMsgSyntaxError) == 0) record->syntaxErrors++;
  ReportParseError(message);
}

// The rules that end a parse store the statement and accept at once, so the
// parse reads nothing beyond the statement.
static void StoreStatement(ParseData *record, DAG statement) { record->result = statement; }

// Shapes shared by many rules.
static ParseValue *NodeOf(DagTypeId type, ParseValue *a, ParseValue *op, ParseValue *b) {
  return Reduce(NewNode(type, a->dag, b->dag), a, op, b);
}
static ParseValue *CallOf(DAG f, ParseValue *a, ParseValue *op, ParseValue *b) {
  return Reduce(NewCall(f, a->dag, b->dag), a, op, b);
}
static ParseValue *ElementwiseOf(DAG op, ParseValue *a, ParseValue *opv, ParseValue *tilde,
                                 ParseValue *b) {
  return Reduce(NewElementwise(op, a->dag, b->dag), a, opv, tilde, b);
}
static ParseValue *ElementwisePrefixOf(DAG op, ParseValue *opv, ParseValue *tilde, ParseValue *b) {
  return Reduce(NewElementwise(op, b->dag, EmptyExpseq), opv, tilde, b);
}
static ParseValue *OperatorAssignment(GrammarNameId op, ParseValue *a, ParseValue *opv,
                                      ParseValue *b) {
  return ReduceRecorded(NewNamedCall(op, a->dag, b->dag), a, opv, b);
}
static ParseValue *BracketedAssignment(GrammarNameId op, ParseValue *open, ParseValue *a,
                                       ParseValue *opv, ParseValue *b, ParseValue *close) {
  return ReduceRecorded(NewNamedCall(op, a->dag, b->dag), open, a, opv, b, close);
}
static DAG G(GrammarNameId id) { return GrammarName(id); }
static DAG E() { return EmptyExpseq; }
static ParseValue *Nothing(DAG dag) { return Span(nullptr, nullptr, dag); }

// A declaration list grows by one; its position entries follow in order.
static ParseValue *AppendListed(ParseValue *list, ParseValue *comma, ParseValue *item) {
  ParseValue *v = Span(list, item, AppendOperand(list->dag, item->dag));
  AddPositions(v, item);
  return Done(v, list, comma, item);
}
// The first declaration's entries pass to the list with its record.
static ParseValue *FirstListed(ParseValue *item) { return Reduce(NewSequence(item->dag), item); }
// A declaration with an initial value records its entry, unless it declares
// a name as itself.
static ParseValue *Declared(ParseValue *v) {
  if (!DeclaresOwnName(v->dag)) RecordPosition(v);
  return v;
}
static ParseValue *Clause(ParseValue *clauses, ParseValue *word, ParseValue *value, Word operand) {
  ParseValue *v = Span(clauses, value, SetLoopClause(clauses->dag, operand, value->dag));
  FillPosition(v, value);
  return Done(v, clauses, word, value);
}
// A loop's own entry: its head's, else its first clause's, else one of its span.
static void RecordLoopEntry(ParseValue *v, ParseValue *head, ParseValue *clauses) {
  if (head->location != nullptr) CopyPosition(v, head);
  else if (clauses != nullptr && clauses->location != nullptr) CopyPosition(v, clauses);
  else RecordPosition(v);
}
// Compound statements: an entry of their own, the entries of their parts in
// source order, the first entry extended to the end.
static ParseValue *Compound(ParseValue *v, std::initializer_list<ParseValue *> parts,
                            ParseValue *last) {
  for (ParseValue *p : parts)
    if (p != nullptr) AddPositions(v, p);
  ExtendPosition(v, last);
  return v;
}
// A definition ends: the body joins its statements, its entries join the
// head's, and the list goes into the definition's position operand.
static ParseValue *FinishDefinition(ParseValue *head, ParseValue *body, ParseValue *end,
                                    Word positionOperand) {
  DAG definition = head->dag;
  FinishDefinitionBody(definition, body->dag);
  ParseValue *v = Span(head, end, definition);
  if (body->dag != EmptyExpseq) AddPositions(v, body);
  ExtendPosition(v, end);
  DagOp(definition, positionOperand) = PositionListOf(v);
  return Done(v, head, body, end);
}
static ParseValue *ArrowDefinition(ParseValue *head, ParseValue *body) {
  DAG proc = head->dag;
  SetArrowBody(proc, body->dag);
  ParseValue *v = Span(head, body, proc);
  // A body that is a procedure itself keeps the entries of its statements in
  // its own node: here it is one statement, with one entry, as a procedure
  // statement in a body is. Joined whole, n nested arrows would hold n^2/2.
  if (IsType(body->dag, PROC) || IsType(body->dag, MODDEF)) RecordPosition(body);
  AddPositions(v, body);
  ExtendPosition(v, body);
  DagOp(proc, kProcPositionsOperand) = PositionListOf(v);
  return Done(v, head, body);
}
static ParseValue *DefinitionPart(ParseValue *head, ParseValue *word, ParseValue *part,
                                  ParseValue *terminator) {
  ParseValue *v = Span(head, terminator, head->dag);
  AddPositions(v, part);
  return Done(v, head, word, part, terminator);
}
static ParseValue *Declaration(GrammarNameId kind, ParseValue *word, ParseValue *list) {
  ParseValue *v = Span(word, list, NewCall(G(kind), list->dag));
  if (list->location != nullptr) CopyPosition(v, list);
  else RecordPosition(v);
  return Done(v, word, list);
}
static ParseValue *StatementsJoined(ParseValue *a, ParseValue *terminator, ParseValue *item) {
  ParseValue *v = Span(a, item, AppendStatement(a->dag, item->dag));
  AddPositions(v, item);
  return Done(v, a, terminator, item);
}
}

%token AND_WORD 258 ASSUMING_WORD 259 BREAK_WORD 260 BY_WORD 261 CATCH_WORD 262
%token DESCRIPTION_WORD 263 DO_WORD 264 ELIF_WORD 265 ELSE_WORD 266 END_WORD 267 ERROR_WORD 268
%token EXPORT_WORD 269 FI_WORD 270 FINALLY_WORD 271 FOR_WORD 272 FROM_WORD 273 GLOBAL_WORD 274
%token IF_WORD 275 IMPLIES_WORD 276 IN_WORD 277 PERCENT_ASSUMING_WORD 278 INTERSECT_WORD 279
%token LOCAL_WORD 280 MINUS_WORD 281 MOD_WORD 282 MODULE_WORD 283 NEXT_WORD 284 NOT_WORD 285
%token OD_WORD 286 OPTION_WORD 287 OR_WORD 288 PROC_WORD 289 QUIT_WORD 290 READ_WORD 291
%token RETURN_WORD 292 SAVE_WORD 293 SUBSET_WORD 294 THEN_WORD 295 TO_WORD 296 TRY_WORD 297
%token UNION_WORD 298 UNTIL_WORD 299 USE_WORD 300 USES_WORD 301 WHILE_WORD 302 XOR_WORD 303
%token UNUSED_TOKEN 304 AMP_STAR 305 AND_ASSIGN 306 ARROW 307 ASSIGN 308 AT_SIGN 309 AT_AT 310
%token SPACED_DOT_ALNUM 311 SPACED_DOT 312 COLON 313 COMMA 314 COMMA_ASSIGN 315 CONCAT 316
%token CONCAT_ASSIGN 317 DOT_AFTER_INTEGER 318 SLASH 319 SLASH_ASSIGN 320 DOLLAR 321
%token DOT_ALNUM 322 DOT_PLAIN 323 DOT_ASSIGN 324 DOUBLE_COLON 325 DOTDOT 326 DOTDOT_CLOSE 327
%token EQUALS 328 EXCLAIM 329 GREATER 330 GREATER_EQUAL 331 IMPLIES_ASSIGN 332
%token INTERSECT_ASSIGN 333 LBRACE 334 LBRACKET 335 LPAREN 336 LESS 337 LESS_EQUAL 338
%token COLON_DASH 339 MINUS_SIGN 340 MINUS_ASSIGN 341 DECREMENT 342 MOD_ASSIGN 343 NOT_EQUAL 344
%token OR_ASSIGN 345 PLUS_SIGN 346 PLUS_ASSIGN 347 INCREMENT 348 CARET 349 CARET_ASSIGN 350
%token RBRACE 351 RBRACKET 352 RPAREN 353 SEMICOLON 354 MINUS_WORD_ASSIGN 355 QUOTE 356
%token TILDE 357 STAR 358 STAR_ASSIGN 359 UNION_ASSIGN 360 BAR 361 XOR_ASSIGN 362
%token END_OF_INPUT 363 LABEL_PERCENT 364 NAME_TOKEN 365 INTEGER 366 FLOAT_TOKEN 367 AMPNAME 368
%token AMPAMPNAME 369 STRING_TOKEN 370 PCT_ADD 371 PCT_MUL 372 PCT_POW 373

%%

/* ---- Statements: one per parse, then the statement forms ---- */

statement_input
  : error_prefix statement_or_declaration terminator
      { StoreStatement(record, $2->dag); YYACCEPT; }
  | error_prefix QUIT_WORD
      { StoreStatement(record, new1(DagTypeBits(STOP))); YYACCEPT; }
  ;
/* The rules with `error` serve a recovery that never runs: every error ends
   the parse. */
error_prefix
  : %empty { $$ = nullptr; }
  | error_prefix error terminator { $$ = nullptr; }
  | error_prefix error END_OF_INPUT
      { StoreStatement(record, NewNode(CONTROL, ImmediateInt(1))); YYACCEPT; }
  | error_prefix END_OF_INPUT
      { StoreStatement(record, NewNode(CONTROL, ImmediateInt(1))); YYACCEPT; }
  ;
terminator
  : SEMICOLON { record->statementTerminator = 1; $$ = $1; }
  | COLON { record->statementTerminator = 0; $$ = $1; }
  ;
statement
  : expr_seq ASSIGN assign_rhs
      { $$ = ReduceRecorded(BuildAssignment($1->dag, $3->dag), $1, $2, $3); }
  | expr_seq PLUS_ASSIGN expr_seq { $$ = OperatorAssignment(kNamePlusAssign, $1, $2, $3); }
  | expr_seq MINUS_ASSIGN expr_seq { $$ = OperatorAssignment(kNameMinusAssign, $1, $2, $3); }
  | expr_seq STAR_ASSIGN expr_seq { $$ = OperatorAssignment(kNameTimesAssign, $1, $2, $3); }
  | expr_seq DOT_ASSIGN expr_seq { $$ = OperatorAssignment(kNameDotAssign, $1, $2, $3); }
  | expr_seq SLASH_ASSIGN expr_seq { $$ = OperatorAssignment(kNameDivideAssign, $1, $2, $3); }
  | expr_seq MOD_ASSIGN expr_seq { $$ = OperatorAssignment(kNameModAssign, $1, $2, $3); }
  | expr_seq CARET_ASSIGN expr_seq { $$ = OperatorAssignment(kNamePowerAssign, $1, $2, $3); }
  | expr_seq COMMA_ASSIGN assign_rhs { $$ = OperatorAssignment(kNameCommaAssign, $1, $2, $3); }
  | expr_seq CONCAT_ASSIGN expr_seq { $$ = OperatorAssignment(kNameConcatAssign, $1, $2, $3); }
  | expr_seq AND_ASSIGN expr_seq { $$ = OperatorAssignment(kNameAndAssign, $1, $2, $3); }
  | expr_seq OR_ASSIGN expr_seq { $$ = OperatorAssignment(kNameOrAssign, $1, $2, $3); }
  | expr_seq XOR_ASSIGN expr_seq { $$ = OperatorAssignment(kNameXorAssign, $1, $2, $3); }
  | expr_seq IMPLIES_ASSIGN expr_seq { $$ = OperatorAssignment(kNameImpliesAssign, $1, $2, $3); }
  | expr_seq UNION_ASSIGN expr_seq { $$ = OperatorAssignment(kNameUnionAssign, $1, $2, $3); }
  | expr_seq INTERSECT_ASSIGN expr_seq
      { $$ = OperatorAssignment(kNameIntersectAssign, $1, $2, $3); }
  | expr_seq MINUS_WORD_ASSIGN expr_seq
      { $$ = OperatorAssignment(kNameMinusWordAssign, $1, $2, $3); }
  | expr_seq
      {
        $$ = $1;
        if (IsType($1->dag, PROC) || IsType($1->dag, MODDEF)) RecordPosition($$);
        else ExtendPosition($$, $1);
      }
  | READ_WORD expr_seq { $$ = ReduceRecorded(NewNode(READ, $2->dag), $1, $2); }
  | SAVE_WORD expr_seq { $$ = ReduceRecorded(NewNode(SAVE, $2->dag), $1, $2); }
  | loop
  | ERROR_WORD opt_expr_seq { $$ = ReduceRecorded(NewNode(ERROR, SoleArgument($2->dag)), $1, $2); }
  | RETURN_WORD opt_seq_or_loop
      { $$ = ReduceRecorded(NewNode(RETURN, SoleArgument($2->dag)), $1, $2); }
  | break_or_next loop_label break_condition
      {
        ParseValue *last = $3->dag != nullptr ? $3 : $2->dag != nullptr ? $2 : $1;
        ParseValue *v = Span($1, last, BuildLoopControl($1->dag, $2->dag, $3->dag));
        $$ = Done(Recorded(v), $1, $2, $3);
      }
  | use_statement
  | %empty { $$ = Nothing(E()); }
  ;
break_or_next
  : BREAK_WORD { $$ = Reduce(new1(DagTypeBits(BREAK)), $1); }
  | NEXT_WORD { $$ = Reduce(new1(DagTypeBits(NEXT)), $1); }
  ;
loop_label
  : NAME_TOKEN
  | INTEGER
  | %empty { $$ = Nothing(nullptr); }
  ;
break_condition
  : IF_WORD condition { $$ = Reduce(NewNode(IF, $2->dag, E()), $1, $2); }
  | %empty { $$ = Nothing(nullptr); }
  ;
statement_or_declaration
  : statement
  | LOCAL_WORD local_decls { $$ = Declaration(kNameLocalDecl, $1, $2); }
  | EXPORT_WORD local_decls { $$ = Declaration(kNameExportDecl, $1, $2); }
  | GLOBAL_WORD global_decls { $$ = Declaration(kNameGlobalDecl, $1, $2); }
  ;
loop
  : for_head loop_clauses DO_WORD statements loop_end
      {
        DAG loop = FinishCountingLoop($1->dag, $2->dag, $4->dag, $5->dag);
        ParseValue *v = Span(FirstSpanned({$1, $2, $3}), $5, loop);
        RecordLoopEntry(v, $1, $2);
        $$ = Done(Compound(v, {$4}, $5), $1, $2, $3, $4, $5);
      }
  | for_in_head IN_WORD expr_seq in_while DO_WORD statements loop_end
      {
        DAG loop = FinishContainerLoop($1->dag, $3->dag, $4->dag, $6->dag, $7->dag);
        ParseValue *v = Span(FirstSpanned({$1, $2}), $7, loop);
        RecordLoopEntry(v, $1, $4);
        $$ = Done(Compound(v, {$6}, $7), $1, $2, $3, $4, $5, $6, $7);
      }
  ;
loop_end
  : OD_WORD { $$ = Reduce(nullptr, $1); }
  | END_WORD DO_WORD { $$ = Reduce(nullptr, $1, $2); }
  | END_WORD { $$ = Reduce(nullptr, $1); }
  | UNTIL_WORD expr { $$ = Reduce(BuildUntilEnd($2->dag), $1, $2); }
  ;
if_statement
  : if_chain if_end { $$ = Done(Compound(Span($1, $2, $1->dag), {}, $2), $1, $2); }
  | if_chain ELSE_WORD statements if_end
      {
        ParseValue *v = Span($1, $4, AppendOperand($1->dag, $3->dag));
        $$ = Done(Compound(v, {$3}, $4), $1, $2, $3, $4);
      }
  ;
if_end
  : FI_WORD
  | END_WORD IF_WORD { $$ = Reduce(nullptr, $1, $2); }
  | END_WORD
  ;
try_statement
  : TRY_WORD statements catch_clauses finally_clause try_end
      {
        ParseValue *v = Recorded(Span($1, $5, BuildTry($2->dag, $3->dag, $4->dag)));
        $$ = Done(Compound(v, {$2, $3, $4}, $5), $1, $2, $3, $4, $5);
      }
  | TRY_WORD statements catch_clauses try_end
      {
        ParseValue *v = Recorded(Span($1, $4, BuildTry($2->dag, $3->dag, nullptr)));
        $$ = Done(Compound(v, {$2, $3}, $4), $1, $2, $3, $4);
      }
  | TRY_WORD statements finally_clause try_end
      {
        ParseValue *v = Recorded(Span($1, $4, BuildTry($2->dag, nullptr, $3->dag)));
        $$ = Done(Compound(v, {$2, $3}, $4), $1, $2, $3, $4);
      }
  | TRY_WORD statements try_end
      {
        ParseValue *v = Recorded(Span($1, $3, BuildTry($2->dag, nullptr, nullptr)));
        $$ = Done(Compound(v, {$2}, $3), $1, $2, $3);
      }
  ;
try_end
  : END_WORD TRY_WORD { $$ = Reduce(nullptr, $1, $2); }
  | END_WORD
  ;
use_statement
  : USE_WORD use_bindings IN_WORD statements use_end
      {
        ParseValue *v = Recorded(Span($1, $5, NewNode(USE, $2->dag, $4->dag)));
        $$ = Done(Compound(v, {$4}, $5), $1, $2, $3, $4, $5);
      }
  ;
use_end
  : END_WORD USE_WORD { $$ = Reduce(nullptr, $1, $2); }
  | END_WORD
  ;
use_bindings
  : use_bindings COMMA use_binding
      { $$ = Reduce(AppendOperand($1->dag, $3->dag), $1, $2, $3); }
  | use_binding { $$ = Reduce(NewSequence($1->dag), $1); }
  ;
use_binding
  : name_ref { $$ = Reduce(BuildUseBinding($1->dag), $1); }
  | NAME_TOKEN EQUALS range_expr { $$ = NodeOf(EQUATION, $1, $2, $3); }
  ;

/* ---- Sequences, `assuming` and arrow procedures ---- */

expr_seq
  : expr_seq ASSUMING_WORD expr_list
      { $$ = Reduce(BuildAssuming($2->dag, $1->dag, $3->dag), $1, $2, $3); }
  | expr_seq PERCENT_ASSUMING_WORD expr_list
      { $$ = Reduce(BuildAssuming($2->dag, $1->dag, $3->dag), $1, $2, $3); }
  | expr_list
  ;
expr_list
  : expr_list COMMA element { $$ = Reduce(AppendExpression($1->dag, $3->dag), $1, $2, $3); }
  | element
  ;
condition
  : condition ASSUMING_WORD expr_list
      { $$ = Reduce(BuildAssuming($2->dag, $1->dag, $3->dag), $1, $2, $3); }
  | condition PERCENT_ASSUMING_WORD expr_list
      { $$ = Reduce(BuildAssuming($2->dag, $1->dag, $3->dag), $1, $2, $3); }
  | expr
  ;
arrow_head
  : atom ARROW { $$ = ReduceRecorded(NewArrowProcedure($1->dag), $1, $2); }
  | arrow_head LOCAL_WORD local_decls terminator
      {
        AddArrowLocals($1->dag, $3->dag);
        ParseValue *v = Span($1, $4, $1->dag);
        DagOp(v->dag, kProcPositionsOperand) = PositionListOf(v);
        $$ = Done(v, $1, $2, $3, $4);
      }
  ;
element
  : arrow_head element { $$ = ArrowDefinition($1, $2); }
  | arrow_head loop { $$ = ArrowDefinition($1, $2); }
  | expr
  ;
angle_element
  : arrow_head angle_element { $$ = ArrowDefinition($1, $2); }
  | angle_expr
  ;

/* ---- Operator expressions: the full, angle and type forms ---- */

expr
  : xor_expr IMPLIES_WORD xor_expr
      { $$ = NodeOf(IMPLIES, $1, $2, $3); }
  | xor_expr IMPLIES_WORD TILDE xor_expr
      { $$ = ElementwiseOf(G(kNameImpliesOp), $1, $2, $3, $4); }
  | xor_expr
  ;
angle_expr
  : angle_xor_expr IMPLIES_WORD angle_xor_expr
      { $$ = NodeOf(IMPLIES, $1, $2, $3); }
  | angle_xor_expr IMPLIES_WORD TILDE angle_xor_expr
      { $$ = ElementwiseOf(G(kNameImpliesOp), $1, $2, $3, $4); }
  | angle_xor_expr
  ;
type_expr
  : type_xor_expr IMPLIES_WORD type_xor_expr
      { $$ = NodeOf(IMPLIES, $1, $2, $3); }
  | type_xor_expr IMPLIES_WORD TILDE type_xor_expr
      { $$ = ElementwiseOf(G(kNameImpliesOp), $1, $2, $3, $4); }
  | type_xor_expr
  ;
xor_expr
  : xor_expr XOR_WORD or_expr
      { $$ = NodeOf(XOR, $1, $2, $3); }
  | xor_expr XOR_WORD TILDE or_expr
      { $$ = ElementwiseOf(G(kNameXorOp), $1, $2, $3, $4); }
  | or_expr
  ;
angle_xor_expr
  : angle_xor_expr XOR_WORD angle_or_expr
      { $$ = NodeOf(XOR, $1, $2, $3); }
  | angle_xor_expr XOR_WORD TILDE angle_or_expr
      { $$ = ElementwiseOf(G(kNameXorOp), $1, $2, $3, $4); }
  | angle_or_expr
  ;
type_xor_expr
  : type_xor_expr XOR_WORD type_or_expr
      { $$ = NodeOf(XOR, $1, $2, $3); }
  | type_xor_expr XOR_WORD TILDE type_or_expr
      { $$ = ElementwiseOf(G(kNameXorOp), $1, $2, $3, $4); }
  | type_or_expr
  ;
or_expr
  : or_expr OR_WORD and_expr
      { $$ = NodeOf(OR, $1, $2, $3); }
  | or_expr OR_WORD TILDE and_expr
      { $$ = ElementwiseOf(G(kNameOrOp), $1, $2, $3, $4); }
  | and_expr
  ;
angle_or_expr
  : angle_or_expr OR_WORD angle_and_expr
      { $$ = NodeOf(OR, $1, $2, $3); }
  | angle_or_expr OR_WORD TILDE angle_and_expr
      { $$ = ElementwiseOf(G(kNameOrOp), $1, $2, $3, $4); }
  | angle_and_expr
  ;
type_or_expr
  : type_or_expr OR_WORD type_and_expr
      { $$ = NodeOf(OR, $1, $2, $3); }
  | type_or_expr OR_WORD TILDE type_and_expr
      { $$ = ElementwiseOf(G(kNameOrOp), $1, $2, $3, $4); }
  | type_and_expr
  ;
and_expr
  : and_expr AND_WORD not_expr
      { $$ = NodeOf(AND, $1, $2, $3); }
  | and_expr AND_WORD TILDE not_expr
      { $$ = ElementwiseOf(G(kNameAndOp), $1, $2, $3, $4); }
  | not_expr
  ;
angle_and_expr
  : angle_and_expr AND_WORD angle_not_expr
      { $$ = NodeOf(AND, $1, $2, $3); }
  | angle_and_expr AND_WORD TILDE angle_not_expr
      { $$ = ElementwiseOf(G(kNameAndOp), $1, $2, $3, $4); }
  | angle_not_expr
  ;
type_and_expr
  : type_and_expr AND_WORD type_not_expr
      { $$ = NodeOf(AND, $1, $2, $3); }
  | type_and_expr AND_WORD TILDE type_not_expr
      { $$ = ElementwiseOf(G(kNameAndOp), $1, $2, $3, $4); }
  | type_not_expr
  ;
not_expr
  : not_prefix_expr
  | seq_expr
  ;
angle_not_expr
  : angle_not_prefix_expr
  | angle_seq_expr
  ;
type_not_expr
  : type_not_prefix_expr
  | type_seq_expr
  ;
not_prefix_expr
  : NOT_WORD not_expr
      { $$ = Reduce(NewNode(NOT, $2->dag), $1, $2); }
  | NOT_WORD TILDE not_expr
      { $$ = ElementwisePrefixOf(G(kNameNotOp), $1, $2, $3); }
  ;
angle_not_prefix_expr
  : NOT_WORD angle_not_expr
      { $$ = Reduce(NewNode(NOT, $2->dag), $1, $2); }
  | NOT_WORD TILDE angle_not_expr
      { $$ = ElementwisePrefixOf(G(kNameNotOp), $1, $2, $3); }
  ;
type_not_prefix_expr
  : NOT_WORD type_not_expr
      { $$ = Reduce(NewNode(NOT, $2->dag), $1, $2); }
  | NOT_WORD TILDE type_not_expr
      { $$ = ElementwisePrefixOf(G(kNameNotOp), $1, $2, $3); }
  ;
seq_expr
  : mod_expr DOLLAR rel_expr
      { $$ = CallOf(G(kNameDollarOp), $1, $2, $3); }
  | DOLLAR rel_expr
      { $$ = Reduce(NewNamedCall(kNameDollarOp, $2->dag), $1, $2); }
  | mod_expr DOLLAR TILDE rel_expr
      { $$ = ElementwiseOf(G(kNameDollarOp), $1, $2, $3, $4); }
  | DOLLAR TILDE rel_expr
      { $$ = ElementwisePrefixOf(G(kNameDollarOp), $1, $2, $3); }
  | rel_expr
  ;
angle_seq_expr
  : mod_expr DOLLAR angle_rel_expr
      { $$ = CallOf(G(kNameDollarOp), $1, $2, $3); }
  | DOLLAR range_expr
      { $$ = Reduce(NewNamedCall(kNameDollarOp, $2->dag), $1, $2); }
  | mod_expr DOLLAR TILDE angle_rel_expr
      { $$ = ElementwiseOf(G(kNameDollarOp), $1, $2, $3, $4); }
  | DOLLAR TILDE range_expr
      { $$ = ElementwisePrefixOf(G(kNameDollarOp), $1, $2, $3); }
  | angle_rel_expr
  ;
type_seq_expr
  : mod_expr DOLLAR type_rel_expr
      { $$ = CallOf(G(kNameDollarOp), $1, $2, $3); }
  | DOLLAR range_expr
      { $$ = Reduce(NewNamedCall(kNameDollarOp, $2->dag), $1, $2); }
  | mod_expr DOLLAR TILDE type_rel_expr
      { $$ = ElementwiseOf(G(kNameDollarOp), $1, $2, $3, $4); }
  | DOLLAR TILDE range_expr
      { $$ = ElementwisePrefixOf(G(kNameDollarOp), $1, $2, $3); }
  | type_rel_expr
  ;
rel_expr
  : range_expr IN_WORD range_expr
      { $$ = CallOf(G(kNameInOp), $1, $2, $3); }
  | range_expr LESS_EQUAL range_expr
      { $$ = NodeOf(LESSEQ, $1, $2, $3); }
  | range_expr LESS range_expr
      { $$ = NodeOf(LESSTHAN, $1, $2, $3); }
  | range_expr GREATER_EQUAL range_expr
      { $$ = Reduce(NewNode(LESSEQ, $3->dag, $1->dag), $1, $2, $3); }
  | range_expr GREATER range_expr
      { $$ = Reduce(NewNode(LESSTHAN, $3->dag, $1->dag), $1, $2, $3); }
  | range_expr EQUALS eq_operand
      { $$ = NodeOf(EQUATION, $1, $2, $3); }
  | range_expr NOT_EQUAL eq_operand
      { $$ = NodeOf(INEQUAT, $1, $2, $3); }
  | range_expr IN_WORD TILDE range_expr
      { $$ = ElementwiseOf(G(kNameInOp), $1, $2, $3, $4); }
  | range_expr LESS_EQUAL TILDE range_expr
      { $$ = ElementwiseOf(G(kNameLessEqOp), $1, $2, $3, $4); }
  | range_expr LESS TILDE range_expr
      { $$ = ElementwiseOf(G(kNameLessOp), $1, $2, $3, $4); }
  | range_expr GREATER_EQUAL TILDE range_expr
      { $$ = Reduce(NewElementwise(G(kNameLessEqOp), $4->dag, $1->dag), $1, $2, $3, $4); }
  | range_expr GREATER TILDE range_expr
      { $$ = Reduce(NewElementwise(G(kNameLessOp), $4->dag, $1->dag), $1, $2, $3, $4); }
  | range_expr EQUALS TILDE eq_operand
      { $$ = ElementwiseOf(G(kNameEqualOp), $1, $2, $3, $4); }
  | range_expr NOT_EQUAL TILDE eq_operand
      { $$ = ElementwiseOf(G(kNameNotEqualOp), $1, $2, $3, $4); }
  | range_expr
  ;
angle_rel_expr
  : range_expr IN_WORD range_expr
      { $$ = CallOf(G(kNameInOp), $1, $2, $3); }
  | range_expr LESS_EQUAL range_expr
      { $$ = NodeOf(LESSEQ, $1, $2, $3); }
  | range_expr GREATER_EQUAL range_expr
      { $$ = Reduce(NewNode(LESSEQ, $3->dag, $1->dag), $1, $2, $3); }
  | range_expr EQUALS angle_eq_operand
      { $$ = NodeOf(EQUATION, $1, $2, $3); }
  | range_expr NOT_EQUAL angle_eq_operand
      { $$ = NodeOf(INEQUAT, $1, $2, $3); }
  | range_expr IN_WORD TILDE range_expr
      { $$ = ElementwiseOf(G(kNameInOp), $1, $2, $3, $4); }
  | range_expr LESS_EQUAL TILDE range_expr
      { $$ = ElementwiseOf(G(kNameLessEqOp), $1, $2, $3, $4); }
  | range_expr GREATER_EQUAL TILDE range_expr
      { $$ = Reduce(NewElementwise(G(kNameLessEqOp), $4->dag, $1->dag), $1, $2, $3, $4); }
  | range_expr EQUALS TILDE angle_eq_operand
      { $$ = ElementwiseOf(G(kNameEqualOp), $1, $2, $3, $4); }
  | range_expr NOT_EQUAL TILDE angle_eq_operand
      { $$ = ElementwiseOf(G(kNameNotEqualOp), $1, $2, $3, $4); }
  | range_expr
  ;
type_rel_expr
  : range_expr LESS_EQUAL range_expr
      { $$ = NodeOf(LESSEQ, $1, $2, $3); }
  | range_expr LESS range_expr
      { $$ = NodeOf(LESSTHAN, $1, $2, $3); }
  | range_expr GREATER_EQUAL range_expr
      { $$ = Reduce(NewNode(LESSEQ, $3->dag, $1->dag), $1, $2, $3); }
  | range_expr GREATER range_expr
      { $$ = Reduce(NewNode(LESSTHAN, $3->dag, $1->dag), $1, $2, $3); }
  | range_expr EQUALS type_eq_operand
      { $$ = NodeOf(EQUATION, $1, $2, $3); }
  | range_expr NOT_EQUAL type_eq_operand
      { $$ = NodeOf(INEQUAT, $1, $2, $3); }
  | range_expr LESS_EQUAL TILDE range_expr
      { $$ = ElementwiseOf(G(kNameLessEqOp), $1, $2, $3, $4); }
  | range_expr LESS TILDE range_expr
      { $$ = ElementwiseOf(G(kNameLessOp), $1, $2, $3, $4); }
  | range_expr GREATER_EQUAL TILDE range_expr
      { $$ = Reduce(NewElementwise(G(kNameLessEqOp), $4->dag, $1->dag), $1, $2, $3, $4); }
  | range_expr GREATER TILDE range_expr
      { $$ = Reduce(NewElementwise(G(kNameLessOp), $4->dag, $1->dag), $1, $2, $3, $4); }
  | range_expr EQUALS TILDE type_eq_operand
      { $$ = ElementwiseOf(G(kNameEqualOp), $1, $2, $3, $4); }
  | range_expr NOT_EQUAL TILDE type_eq_operand
      { $$ = ElementwiseOf(G(kNameNotEqualOp), $1, $2, $3, $4); }
  | range_expr
  ;
eq_operand
  : range_expr
  | not_prefix_expr
  ;
angle_eq_operand
  : range_expr
  | angle_not_prefix_expr
  ;
type_eq_operand
  : range_expr
  | type_not_prefix_expr
  ;
range_expr
  : mod_expr DOTDOT mod_expr
      { $$ = NodeOf(RANGE, $1, $2, $3); }
  | DOTDOT mod_expr
      { $$ = Reduce(NewNode(RANGE, E(), $2->dag), $1, $2); }
  | mod_expr DOTDOT_CLOSE
      { $$ = Reduce(NewNode(RANGE, $1->dag, E()), $1, $2); }
  | DOTDOT_CLOSE
      { $$ = Reduce(NewNode(RANGE, E(), E()), $1); }
  | mod_expr SUBSET_WORD mod_expr
      { $$ = CallOf($2->dag, $1, $2, $3); }
  | mod_expr SUBSET_WORD TILDE mod_expr
      { $$ = ElementwiseOf($2->dag, $1, $2, $3, $4); }
  | mod_expr
  ;
mod_expr
  : add_expr MOD_WORD mul_expr
      { $$ = CallOf(G(kNameModOp), $1, $2, $3); }
  | add_expr MOD_WORD TILDE mul_expr
      { $$ = ElementwiseOf(G(kNameModOp), $1, $2, $3, $4); }
  | add_expr
  ;
add_expr
  : PLUS_SIGN mul_expr
      { $$ = Reduce($2->dag, $1, $2); }
  | MINUS_SIGN mul_expr
      { $$ = Reduce(BuildNegation($2->dag), $1, $2); }
  | mod_expr PLUS_SIGN mul_expr
      { $$ = Reduce(BuildSum($1->dag, $3->dag, 1), $1, $2, $3); }
  | mod_expr MINUS_SIGN mul_expr
      { $$ = Reduce(BuildSum($1->dag, $3->dag, -1), $1, $2, $3); }
  | mod_expr UNION_WORD mul_expr
      { $$ = CallOf($2->dag, $1, $2, $3); }
  | mod_expr MINUS_WORD mul_expr
      { $$ = CallOf($2->dag, $1, $2, $3); }
  | PLUS_SIGN TILDE mul_expr
      { $$ = ElementwisePrefixOf(G(kNamePlusOp), $1, $2, $3); }
  | MINUS_SIGN TILDE mul_expr
      { $$ = ElementwisePrefixOf(G(kNameMinusOp), $1, $2, $3); }
  | mod_expr PLUS_SIGN TILDE mul_expr
      { $$ = ElementwiseOf(G(kNamePlusOp), $1, $2, $3, $4); }
  | mod_expr MINUS_SIGN TILDE mul_expr
      { $$ = ElementwiseOf(G(kNameMinusOp), $1, $2, $3, $4); }
  | mod_expr UNION_WORD TILDE mul_expr
      { $$ = ElementwiseOf($2->dag, $1, $2, $3, $4); }
  | mod_expr MINUS_WORD TILDE mul_expr
      { $$ = ElementwiseOf($2->dag, $1, $2, $3, $4); }
  | mod_expr PCT_ADD mul_expr
      { $$ = CallOf($2->dag, $1, $2, $3); }
  | mod_expr PCT_ADD TILDE mul_expr
      { $$ = ElementwiseOf($2->dag, $1, $2, $3, $4); }
  | mul_expr
  ;
mul_expr
  : mul_expr STAR pow_expr
      { $$ = Reduce(BuildProduct($1->dag, $3->dag, 1), $1, $2, $3); }
  | mul_expr SLASH pow_expr
      { $$ = Reduce(BuildProduct($1->dag, $3->dag, -1), $1, $2, $3); }
  | mul_expr INTERSECT_WORD pow_expr
      { $$ = CallOf($2->dag, $1, $2, $3); }
  | mul_expr AT_SIGN pow_expr
      { $$ = CallOf($2->dag, $1, $2, $3); }
  | mul_expr AMP_STAR pow_expr
      { $$ = CallOf($2->dag, $1, $2, $3); }
  | mul_expr DOT_AFTER_INTEGER pow_expr
      { $$ = Reduce(BuildDotProduct($1->dag, $3->dag), $1, $2, $3); }
  | mul_expr DOT_ALNUM pow_expr
      { $$ = Reduce(BuildDotProduct($1->dag, $3->dag), $1, $2, $3); }
  | mul_expr SPACED_DOT_ALNUM pow_expr
      { $$ = Reduce(BuildDotProduct($1->dag, $3->dag), $1, $2, $3); }
  | mul_expr DOT_PLAIN pow_expr
      { $$ = Reduce(BuildDotProduct($1->dag, $3->dag), $1, $2, $3); }
  | mul_expr SPACED_DOT pow_expr
      { $$ = Reduce(BuildDotProduct($1->dag, $3->dag), $1, $2, $3); }
  | mul_expr STAR TILDE pow_expr
      { $$ = ElementwiseOf(G(kNameTimesOp), $1, $2, $3, $4); }
  | mul_expr SLASH TILDE pow_expr
      { $$ = ElementwiseOf(G(kNameDivideOp), $1, $2, $3, $4); }
  | mul_expr INTERSECT_WORD TILDE pow_expr
      { $$ = ElementwiseOf($2->dag, $1, $2, $3, $4); }
  | mul_expr AT_SIGN TILDE pow_expr
      { $$ = ElementwiseOf($2->dag, $1, $2, $3, $4); }
  | mul_expr AMP_STAR TILDE pow_expr
      { $$ = ElementwiseOf($2->dag, $1, $2, $3, $4); }
  | mul_expr DOT_PLAIN TILDE pow_expr
      { $$ = ElementwiseOf(G(kNameDotOp), $1, $2, $3, $4); }
  | mul_expr SPACED_DOT TILDE pow_expr
      { $$ = ElementwiseOf(G(kNameDotOp), $1, $2, $3, $4); }
  | mul_expr PCT_MUL pow_expr
      { $$ = CallOf($2->dag, $1, $2, $3); }
  | mul_expr PCT_MUL TILDE pow_expr
      { $$ = ElementwiseOf($2->dag, $1, $2, $3, $4); }
  | pow_expr
  ;
pow_expr
  : factorial_expr CARET factorial_expr
      { $$ = Reduce(BuildPower($1->dag, $3->dag), $1, $2, $3); }
  | factorial_expr CARET PLUS_SIGN
      { $$ = Reduce(NewNode(POWER, $1->dag, G(kNamePercentT)), $1, $2, $3); }
  | factorial_expr CARET STAR
      { $$ = Reduce(NewNode(POWER, $1->dag, G(kNamePercentH)), $1, $2, $3); }
  | factorial_expr AT_AT factorial_expr
      { $$ = CallOf($2->dag, $1, $2, $3); }
  | factorial_expr CARET TILDE factorial_expr
      { $$ = ElementwiseOf(G(kNamePowerOp), $1, $2, $3, $4); }
  | factorial_expr AT_AT TILDE factorial_expr
      { $$ = ElementwiseOf($2->dag, $1, $2, $3, $4); }
  | factorial_expr PCT_POW factorial_expr
      { $$ = CallOf($2->dag, $1, $2, $3); }
  | factorial_expr PCT_POW TILDE factorial_expr
      { $$ = ElementwiseOf($2->dag, $1, $2, $3, $4); }
  | factorial_expr AT_AT factorial_expr AT_AT
      { ReportPowerChain(kPowerAtAt, kPowerAtAt); }
  | factorial_expr AT_AT factorial_expr PCT_POW
      { ReportPowerChain(kPowerAtAt, kPowerPercent); }
  | factorial_expr AT_AT factorial_expr CARET
      { ReportPowerChain(kPowerAtAt, kPowerCaret); }
  | factorial_expr PCT_POW factorial_expr AT_AT
      { ReportPowerChain(kPowerPercent, kPowerAtAt); }
  | factorial_expr PCT_POW factorial_expr PCT_POW
      { ReportPowerChain(kPowerPercent, kPowerPercent); }
  | factorial_expr PCT_POW factorial_expr CARET
      { ReportPowerChain(kPowerPercent, kPowerCaret); }
  | factorial_expr CARET factorial_expr AT_AT
      { ReportPowerChain(kPowerCaret, kPowerAtAt); }
  | factorial_expr CARET factorial_expr PCT_POW
      { ReportPowerChain(kPowerCaret, kPowerPercent); }
  | factorial_expr CARET factorial_expr CARET
      { ReportPowerChain(kPowerCaret, kPowerCaret); }
  | factorial_expr
  ;
factorial_expr
  : factorial_expr EXCLAIM
      { $$ = Reduce(NewNamedCall(kNameFactorialCall, $1->dag), $1, $2); }
  | factorial_expr EXCLAIM TILDE
      { $$ = Reduce(NewElementwise(kNameFactorialCall, $1->dag, E()), $1, $2, $3); }
  | ampamp_expr
  ;

/* ---- Tight operators, numbers, names, calls and brackets ---- */

ampamp_expr
  : amp_expr AMPAMPNAME ampamp_expr { $$ = CallOf($2->dag, $1, $2, $3); }
  | amp_expr AMPAMPNAME TILDE ampamp_expr { $$ = ElementwiseOf($2->dag, $1, $2, $3, $4); }
  | AMPAMPNAME ampamp_expr { $$ = Reduce(NewCall($1->dag, AsSequence($2->dag)), $1, $2); }
  | AMPAMPNAME TILDE ampamp_expr { $$ = ElementwisePrefixOf($1->dag, $1, $2, $3); }
  | amp_expr
  ;
amp_expr
  : AMP_STAR prefix_expr { $$ = Reduce(NewCall($1->dag, AsSequence($2->dag)), $1, $2); }
  | amp_expr AMPNAME prefix_expr { $$ = CallOf($2->dag, $1, $2, $3); }
  | prefix_expr DOUBLE_COLON prefix_expr { $$ = NodeOf(DCOLON, $1, $2, $3); }
  | prefix_expr DOUBLE_COLON prefix_expr DOUBLE_COLON { ReportParseError(kMsgAmbiguousDoubleColon); }
  | AMP_STAR TILDE prefix_expr { $$ = ElementwisePrefixOf($1->dag, $1, $2, $3); }
  | amp_expr AMPNAME TILDE prefix_expr { $$ = ElementwiseOf($2->dag, $1, $2, $3, $4); }
  | prefix_expr DOUBLE_COLON TILDE prefix_expr
      { $$ = ElementwiseOf(G(kNameDoubleColonOp), $1, $2, $3, $4); }
  | prefix_expr
  ;
prefix_expr
  : AMPNAME prefix_expr { $$ = Reduce(NewCall($1->dag, AsSequence($2->dag)), $1, $2); }
  | AMPNAME TILDE prefix_expr { $$ = ElementwisePrefixOf($1->dag, $1, $2, $3); }
  | INCREMENT postfix_expr
      { $$ = ReduceRecorded(NewNamedCall(kNamePlusAssign, $2->dag), $1, $2); }
  | DECREMENT postfix_expr
      { $$ = ReduceRecorded(NewNamedCall(kNameMinusAssign, $2->dag), $1, $2); }
  | postfix_expr
  ;
postfix_expr
  : primary TILDE
      { $$ = ReduceRecorded(NewNode(TABLEREF, G(kNameTildeOp), NewSequence($1->dag)), $1, $2); }
  | primary INCREMENT { $$ = ReduceRecorded(NewNamedCall(kNameIncrement, $1->dag), $1, $2); }
  | primary DECREMENT { $$ = ReduceRecorded(NewNamedCall(kNameDecrement, $1->dag), $1, $2); }
  | primary
  ;
primary
  : proc_head body proc_end { $$ = FinishDefinition($1, $2, $3, kProcPositionsOperand); }
  | module_head body module_end { $$ = FinishDefinition($1, $2, $3, kModulePositionsOperand); }
  | INTEGER DOT_AFTER_INTEGER { $$ = Reduce(BuildFloat($1->dag, ImmediateInt(0)), $1, $2); }
  | INTEGER DOT_ALNUM { $$ = Reduce(BuildFloat($1->dag, ImmediateInt(0)), $1, $2); }
  | INTEGER DOT_PLAIN { $$ = Reduce(BuildFloat($1->dag, ImmediateInt(0)), $1, $2); }
  | DOT_AFTER_INTEGER INTEGER { $$ = Reduce(BuildFraction($2->dag), $1, $2); }
  | DOT_ALNUM INTEGER { $$ = Reduce(BuildFraction($2->dag), $1, $2); }
  | SPACED_DOT_ALNUM INTEGER { $$ = Reduce(BuildFraction($2->dag), $1, $2); }
  | DOT_ALNUM FLOAT_TOKEN { $$ = Reduce(BuildFractionWithExponent($2->dag), $1, $2); }
  | SPACED_DOT_ALNUM FLOAT_TOKEN { $$ = Reduce(BuildFractionWithExponent($2->dag), $1, $2); }
  | INTEGER DOT_AFTER_INTEGER INTEGER
      { $$ = Reduce(BuildDecimal($1->dag, $3->dag), $1, $2, $3); }
  | INTEGER DOT_AFTER_INTEGER FLOAT_TOKEN
      { $$ = Reduce(BuildDecimalWithExponent($1->dag, $3->dag), $1, $2, $3); }
  | INTEGER DOT_ALNUM INTEGER { $$ = Reduce(BuildDecimal($1->dag, $3->dag), $1, $2, $3); }
  | INTEGER DOT_ALNUM FLOAT_TOKEN
      { $$ = Reduce(BuildDecimalWithExponent($1->dag, $3->dag), $1, $2, $3); }
  | INTEGER
  | FLOAT_TOKEN { $$ = Reduce(BuildExponentNumber($1->dag), $1); }
  | atom
  ;
atom
  : name_or_call
  | string_cat
  | LPAREN opt_seq_or_loop RPAREN { $$ = Reduce(BuildParenthesized($2->dag), $1, $2, $3); }
  | LPAREN expr_seq ASSIGN assign_rhs RPAREN
      { $$ = ReduceRecorded(BuildAssignment($2->dag, $4->dag), $1, $2, $3, $4, $5); }
  | LPAREN expr_seq PLUS_ASSIGN expr_seq RPAREN
      { $$ = BracketedAssignment(kNamePlusAssign, $1, $2, $3, $4, $5); }
  | LPAREN expr_seq MINUS_ASSIGN expr_seq RPAREN
      { $$ = BracketedAssignment(kNameMinusAssign, $1, $2, $3, $4, $5); }
  | LPAREN expr_seq STAR_ASSIGN expr_seq RPAREN
      { $$ = BracketedAssignment(kNameTimesAssign, $1, $2, $3, $4, $5); }
  | LPAREN expr_seq DOT_ASSIGN expr_seq RPAREN
      { $$ = BracketedAssignment(kNameDotAssign, $1, $2, $3, $4, $5); }
  | LPAREN expr_seq SLASH_ASSIGN expr_seq RPAREN
      { $$ = BracketedAssignment(kNameDivideAssign, $1, $2, $3, $4, $5); }
  | LPAREN expr_seq MOD_ASSIGN expr_seq RPAREN
      { $$ = BracketedAssignment(kNameModAssign, $1, $2, $3, $4, $5); }
  | LPAREN expr_seq CARET_ASSIGN expr_seq RPAREN
      { $$ = BracketedAssignment(kNamePowerAssign, $1, $2, $3, $4, $5); }
  | LPAREN expr_seq COMMA_ASSIGN assign_rhs RPAREN
      { $$ = BracketedAssignment(kNameCommaAssign, $1, $2, $3, $4, $5); }
  | LPAREN expr_seq CONCAT_ASSIGN expr_seq RPAREN
      { $$ = BracketedAssignment(kNameConcatAssign, $1, $2, $3, $4, $5); }
  | LPAREN expr_seq AND_ASSIGN expr_seq RPAREN
      { $$ = BracketedAssignment(kNameAndAssign, $1, $2, $3, $4, $5); }
  | LPAREN expr_seq OR_ASSIGN expr_seq RPAREN
      { $$ = BracketedAssignment(kNameOrAssign, $1, $2, $3, $4, $5); }
  | LPAREN expr_seq XOR_ASSIGN expr_seq RPAREN
      { $$ = BracketedAssignment(kNameXorAssign, $1, $2, $3, $4, $5); }
  | LPAREN expr_seq IMPLIES_ASSIGN expr_seq RPAREN
      { $$ = BracketedAssignment(kNameImpliesAssign, $1, $2, $3, $4, $5); }
  | LPAREN expr_seq UNION_ASSIGN expr_seq RPAREN
      { $$ = BracketedAssignment(kNameUnionAssign, $1, $2, $3, $4, $5); }
  | LPAREN expr_seq INTERSECT_ASSIGN expr_seq RPAREN
      { $$ = BracketedAssignment(kNameIntersectAssign, $1, $2, $3, $4, $5); }
  | LPAREN expr_seq MINUS_WORD_ASSIGN expr_seq RPAREN
      { $$ = BracketedAssignment(kNameMinusWordAssign, $1, $2, $3, $4, $5); }
  | LPAREN LOCAL_WORD init_decl RPAREN
      {
        ParseValue *v = Span($1, $4, NewNamedCall(kNameLocalDecl, $3->dag));
        if ($3->location != nullptr) CopyPosition(v, $3);
        $$ = Done(v, $1, $2, $3, $4);
      }
  | QUOTE expr_seq QUOTE { $$ = Reduce(NewNode(UNEVAL, $2->dag), $1, $2, $3); }
  | LBRACE opt_seq_or_loop RBRACE { $$ = Reduce(NewNode(SET, $2->dag), $1, $2, $3); }
  | LBRACKET opt_seq_or_loop RBRACKET { $$ = Reduce(NewNode(LIST, $2->dag), $1, $2, $3); }
  | LABEL_PERCENT INTEGER { $$ = Reduce(BuildLabelValue($2->dag), $1, $2); }
  | LESS angle_body GREATER { $$ = Reduce(AngleClose($2->dag), $1, $2, $3); }
  | if_statement
  | try_statement
  ;
angle_body
  : angle_element { $$ = Reduce(AngleStart($1->dag), $1); }
  | angle_body SEMICOLON angle_element { $$ = Reduce(AngleAddRow($1->dag, $3->dag), $1, $2, $3); }
  | angle_body BAR angle_element { $$ = Reduce(AngleAddBar($1->dag, $3->dag), $1, $2, $3); }
  | angle_body COMMA angle_element
      { $$ = Reduce(AngleAddColumn($1->dag, $3->dag), $1, $2, $3); }
  ;

/* ---- Parameters ---- */

param_list
  : params
  | params COMMA DOLLAR
      { $$ = Reduce(AppendOperand($1->dag, G(kNameEndOfParameters)), $1, $2, $3); }
  | DOLLAR { $$ = Reduce(NewSequence(G(kNameEndOfParameters)), $1); }
  | %empty { $$ = Nothing(E()); }
  ;
name_list
  : name_list COMMA NAME_TOKEN { $$ = Reduce(AppendOperand($1->dag, $3->dag), $1, $2, $3); }
  | NAME_TOKEN { $$ = Reduce(NewSequence($1->dag), $1); }
  ;
keyword_names
  : NAME_TOKEN
  | LBRACKET name_list RBRACKET { $$ = Reduce(NewNode(LIST, $2->dag), $1, $2, $3); }
  ;
keyword_param
  : keyword_names ASSIGN expr { $$ = NodeOf(ASSIGN, $1, $2, $3); }
  | keyword_names DOUBLE_COLON expr ASSIGN expr
      {
        DAG typed = NewNode(DCOLON, $1->dag, $3->dag);
        $$ = Reduce(NewNode(ASSIGN, typed, $5->dag), $1, $2, $3, $4, $5);
      }
  | keyword_names DOUBLE_COLON TILDE expr ASSIGN expr
      {
        DAG typed = NewNode(DCOLON, $1->dag, MakeCoercionType($4->dag));
        $$ = Reduce(NewNode(ASSIGN, typed, $6->dag), $1, $2, $3, $4, $5, $6);
      }
  | keyword_names EQUALS { ReportParseError(kMsgKeywordParameterEquals); }
  | keyword_names DOUBLE_COLON expr { ReportParseError(kMsgMissingKeywordDefault); }
  | keyword_names DOUBLE_COLON TILDE expr { ReportParseError(kMsgMissingKeywordDefault); }
  | keyword_names { ReportParseError(kMsgMissingKeywordDefault); }
  ;
keyword_params
  : keyword_params COMMA keyword_param
      { $$ = Reduce(AppendOperand($1->dag, $3->dag), $1, $2, $3); }
  | keyword_param { $$ = Reduce(NewSequence($1->dag), $1); }
  ;
param
  : NAME_TOKEN
  | NAME_TOKEN DOUBLE_COLON expr { $$ = NodeOf(DCOLON, $1, $2, $3); }
  | NAME_TOKEN DOUBLE_COLON TILDE expr
      { $$ = Reduce(NewNode(DCOLON, $1->dag, MakeCoercionType($4->dag)), $1, $2, $3, $4); }
  | NAME_TOKEN ASSIGN expr { $$ = NodeOf(ASSIGN, $1, $2, $3); }
  | NAME_TOKEN DOUBLE_COLON expr ASSIGN expr
      {
        DAG typed = NewNode(DCOLON, $1->dag, $3->dag);
        $$ = Reduce(NewNode(ASSIGN, typed, $5->dag), $1, $2, $3, $4, $5);
      }
  | NAME_TOKEN DOUBLE_COLON TILDE expr ASSIGN expr
      {
        DAG typed = NewNode(DCOLON, $1->dag, MakeCoercionType($4->dag));
        $$ = Reduce(NewNode(ASSIGN, typed, $6->dag), $1, $2, $3, $4, $5, $6);
      }
  | NAME_TOKEN EQUALS { ReportParseError(kMsgParameterEquals); }
  | LBRACE keyword_params RBRACE { $$ = Reduce(NewNode(SET, $2->dag), $1, $2, $3); }
  | LBRACE RBRACE { $$ = Reduce(NewNode(SET, E()), $1, $2); }
  ;
params
  : params COMMA param { $$ = Reduce(AppendOperand($1->dag, $3->dag), $1, $2, $3); }
  | param { $$ = Reduce(NewSequence($1->dag), $1); }
  ;

/* ---- Optional sequences, right sides and bodies ---- */

opt_expr_seq
  : expr_seq { $$ = Reduce(AsSequence($1->dag), $1); }
  | %empty { $$ = Nothing(E()); }
  ;
assign_rhs
  : expr_seq
  | loop
  ;
opt_seq_or_loop
  : opt_expr_seq
  | loop { $$ = Reduce(NewSequence($1->dag), $1); }
  ;
body
  : first_statement
  | first_statement terminator statements { $$ = StatementsJoined($1, $2, $3); }
  ;
first_statement
  : statement
  | QUIT_WORD { $$ = ReduceRecorded(new1(DagTypeBits(STOP)), $1); }
  ;
statements
  : statements terminator statement_item { $$ = StatementsJoined($1, $2, $3); }
  | statement_item
  ;
statement_item
  : statement_or_declaration
  | QUIT_WORD { $$ = ReduceRecorded(new1(DagTypeBits(STOP)), $1); }
  ;

/* ---- Names, calls and concatenation ---- */

cat_tail
  : NAME_TOKEN
  | STRING_TOKEN
  ;
name_or_call
  : name_ref
  | call_or_cat
  ;
name_ref
  : NAME_TOKEN
  | primary LBRACKET opt_seq_or_loop RBRACKET
      { $$ = ReduceRecorded(NewNode(TABLEREF, $1->dag, $3->dag), $1, $2, $3, $4); }
  | atom COLON_DASH NAME_TOKEN { $$ = NodeOf(MEMBER, $1, $2, $3); }
  | COLON_DASH NAME_TOKEN { $$ = Reduce(NewNode(MEMBER, E(), $2->dag), $1, $2); }
  ;
call_or_cat
  : postfix_expr LPAREN opt_seq_or_loop RPAREN
      { $$ = ReduceRecorded(NewCall($1->dag, $3->dag), $1, $2, $3, $4); }
  | name_or_call CONCAT LPAREN opt_seq_or_loop RPAREN
      { $$ = Reduce(NewNode(CATENATE, $1->dag, $4->dag), $1, $2, $3, $4, $5); }
  | name_or_call CONCAT INTEGER { $$ = NodeOf(CATENATE, $1, $2, $3); }
  | name_or_call CONCAT cat_tail { $$ = NodeOf(CATENATE, $1, $2, $3); }
  | name_or_call CONCAT TILDE LPAREN opt_seq_or_loop RPAREN
      { $$ = Reduce(NewElementwise(kNameConcatOp, $1->dag, $5->dag), $1, $2, $3, $4, $5, $6); }
  | name_or_call CONCAT TILDE INTEGER { $$ = ElementwiseOf(G(kNameConcatOp), $1, $2, $3, $4); }
  | name_or_call CONCAT TILDE cat_tail { $$ = ElementwiseOf(G(kNameConcatOp), $1, $2, $3, $4); }
  ;
string_cat
  : STRING_TOKEN
  | string_cat CONCAT LPAREN opt_seq_or_loop RPAREN
      { $$ = Reduce(NewNode(CATENATE, $1->dag, $4->dag), $1, $2, $3, $4, $5); }
  | string_cat CONCAT INTEGER { $$ = NodeOf(CATENATE, $1, $2, $3); }
  | string_cat CONCAT cat_tail { $$ = NodeOf(CATENATE, $1, $2, $3); }
  | string_cat CONCAT TILDE LPAREN opt_seq_or_loop RPAREN
      { $$ = Reduce(NewElementwise(kNameConcatOp, $1->dag, $5->dag), $1, $2, $3, $4, $5, $6); }
  | string_cat CONCAT TILDE INTEGER { $$ = ElementwiseOf(G(kNameConcatOp), $1, $2, $3, $4); }
  | string_cat CONCAT TILDE cat_tail { $$ = ElementwiseOf(G(kNameConcatOp), $1, $2, $3, $4); }
  ;

/* ---- Declarations, descriptions and options ---- */

module_global_names
  : module_global_names COMMA NAME_TOKEN
      { $$ = Reduce(AppendOperand($1->dag, $3->dag), $1, $2, $3); }
  | NAME_TOKEN { $$ = Reduce(NewSequence($1->dag), $1); }
  ;
local_decls
  : local_decls COMMA local_decl { $$ = AppendListed($1, $2, $3); }
  | local_decl { $$ = FirstListed($1); }
  ;
local_decl
  : NAME_TOKEN
  | init_decl
  ;
init_decl
  : NAME_TOKEN DOUBLE_COLON expr { $$ = NodeOf(DCOLON, $1, $2, $3); }
  | NAME_TOKEN ASSIGN init_value { $$ = Declared(NodeOf(ASSIGN, $1, $2, $3)); }
  | NAME_TOKEN DOUBLE_COLON expr ASSIGN init_value
      {
        DAG typed = NewNode(DCOLON, $1->dag, $3->dag);
        $$ = Declared(Reduce(NewNode(ASSIGN, typed, $5->dag), $1, $2, $3, $4, $5));
      }
  | LPAREN typed_names RPAREN ASSIGN init_value
      { $$ = ReduceRecorded(NewNode(ASSIGN, $2->dag, $5->dag), $1, $2, $3, $4, $5); }
  ;
typed_names
  : typed_names COMMA typed_name { $$ = Reduce(AppendOperand($1->dag, $3->dag), $1, $2, $3); }
  | typed_name { $$ = Reduce(NewSequence($1->dag), $1); }
  ;
typed_name
  : NAME_TOKEN
  | name_type
  ;
name_type
  : NAME_TOKEN DOUBLE_COLON type_expr { $$ = NodeOf(DCOLON, $1, $2, $3); }
  ;
init_value
  : element
  | loop
  ;
global_decls
  : global_decls COMMA global_decl { $$ = AppendListed($1, $2, $3); }
  | global_decl { $$ = FirstListed($1); }
  ;
global_decl
  : NAME_TOKEN
  | NAME_TOKEN ASSIGN element { $$ = Declared(NodeOf(ASSIGN, $1, $2, $3)); }
  ;
catch_strings
  : catch_strings COMMA STRING_TOKEN { $$ = Reduce(AppendOperand($1->dag, $3->dag), $1, $2, $3); }
  | STRING_TOKEN { $$ = Reduce(NewSequence($1->dag), $1); }
  ;
description_items
  : description_items COMMA NAME_TOKEN
      { $$ = Reduce(AppendOperand($1->dag, $3->dag), $1, $2, $3); }
  | NAME_TOKEN { $$ = Reduce(NewSequence($1->dag), $1); }
  | description_items COMMA STRING_TOKEN
      { $$ = Reduce(AppendOperand($1->dag, $3->dag), $1, $2, $3); }
  | STRING_TOKEN { $$ = Reduce(NewSequence($1->dag), $1); }
  ;
option_items
  : option_items COMMA NAME_TOKEN { $$ = Reduce(AppendOperand($1->dag, $3->dag), $1, $2, $3); }
  | NAME_TOKEN { $$ = Reduce(NewSequence($1->dag), $1); }
  | option_items COMMA NAME_TOKEN EQUALS eq_operand
      {
        DAG option = NewNode(EQUATION, $3->dag, $5->dag);
        $$ = Reduce(AppendOperand($1->dag, option), $1, $2, $3, $4, $5);
      }
  | NAME_TOKEN EQUALS eq_operand
      { $$ = Reduce(NewSequence(NewNode(EQUATION, $1->dag, $3->dag)), $1, $2, $3); }
  | option_items COMMA NAME_TOKEN LPAREN opt_expr_seq RPAREN
      {
        DAG option = NewCall($3->dag, $5->dag);
        $$ = Reduce(AppendOperand($1->dag, option), $1, $2, $3, $4, $5, $6);
      }
  | NAME_TOKEN LPAREN opt_expr_seq RPAREN
      { $$ = Reduce(NewSequence(NewCall($1->dag, $3->dag)), $1, $2, $3, $4); }
  ;

/* ---- Loop heads and clauses, if, catch and finally parts ---- */

loop_clauses
  : loop_clauses FROM_WORD expr_seq { $$ = Clause($1, $2, $3, 2); }
  | loop_clauses BY_WORD expr_seq { $$ = Clause($1, $2, $3, 3); }
  | loop_clauses TO_WORD expr_seq { $$ = Clause($1, $2, $3, 4); }
  | loop_clauses WHILE_WORD condition { $$ = Clause($1, $2, $3, 5); }
  | %empty { $$ = Nothing(NewLoopClauses()); }
  ;
loop_var
  : name_or_call { $$ = Recorded($1); }
  | name_or_call DOUBLE_COLON type_expr
      { $$ = ReduceRecorded(NewNode(DCOLON, $1->dag, $3->dag), $1, $2, $3); }
  ;
for_head
  : FOR_WORD loop_var { $$ = ReduceRecorded($2->dag, $1, $2); }
  | FOR_WORD LOCAL_WORD typed_name
      { $$ = ReduceRecorded(NewNamedCall(kNameLocalDecl, $3->dag), $1, $2, $3); }
  | %empty { $$ = Nothing(E()); }
  ;
for_in_head
  : FOR_WORD loop_var COMMA loop_var
      { $$ = ReduceRecorded(NewSequence($2->dag, $4->dag), $1, $2, $3, $4); }
  | FOR_WORD LOCAL_WORD typed_name COMMA typed_name
      {
        DAG names = NewSequence($3->dag, $5->dag);
        $$ = ReduceRecorded(NewCall(G(kNameLocalDecl), names), $1, $2, $3, $4, $5);
      }
  | for_head
  ;
in_while
  : WHILE_WORD condition { $$ = ReduceRecorded($2->dag, $1, $2); }
  | %empty { $$ = Nothing(G(kNameTrueValue)); }
  ;
if_chain
  : IF_WORD condition THEN_WORD statements
      {
        ParseValue *v = Recorded(Span($1, $4, NewNode(IF, $2->dag, $4->dag)));
        AddPositions(v, $4);
        $$ = Done(v, $1, $2, $3, $4);
      }
  | if_chain ELIF_WORD condition THEN_WORD statements
      {
        ParseValue *v = Span($1, $5, AppendOperandPair($1->dag, $3->dag, $5->dag));
        AddPositions(v, $5);
        $$ = Done(v, $1, $2, $3, $4, $5);
      }
  ;
catch_clauses
  : CATCH_WORD catch_strings COLON statements
      {
        ParseValue *v = Span($1, $4, NewCatchClause($2->dag, $4->dag));
        AddPositions(v, $4);
        $$ = Done(v, $1, $2, $3, $4);
      }
  | CATCH_WORD COLON statements
      {
        ParseValue *v = Span($1, $3, NewCatchClause(E(), $3->dag));
        AddPositions(v, $3);
        $$ = Done(v, $1, $2, $3);
      }
  | catch_clauses CATCH_WORD catch_strings COLON statements
      {
        ParseValue *v = Span($1, $5, AddCatchClause($1->dag, $3->dag, $5->dag));
        AddPositions(v, $5);
        $$ = Done(v, $1, $2, $3, $4, $5);
      }
  | catch_clauses CATCH_WORD COLON statements
      {
        ParseValue *v = Span($1, $4, AddCatchClause($1->dag, E(), $4->dag));
        AddPositions(v, $4);
        $$ = Done(v, $1, $2, $3, $4);
      }
  ;
finally_clause
  : FINALLY_WORD statements
      {
        ParseValue *v = Span($1, $2, $2->dag);
        AddPositions(v, $2);
        $$ = Done(v, $1, $2);
      }
  ;

/* ---- Procedures and modules ---- */

proc_head
  : PROC_WORD LPAREN param_list RPAREN
      { $$ = ReduceRecorded(NewProcedure($3->dag, nullptr), $1, $2, $3, $4); }
  | PROC_WORD LPAREN param_list RPAREN DOUBLE_COLON expr_seq terminator
      { $$ = ReduceRecorded(NewProcedure($3->dag, $6->dag), $1, $2, $3, $4, $5, $6, $7); }
  | proc_head LOCAL_WORD local_decls terminator
      {
        AppendDeclaration($1->dag, $3->dag, G(kNameLocalDecl));
        $$ = DefinitionPart($1, $2, $3, $4);
      }
  | proc_head GLOBAL_WORD global_decls terminator
      {
        AppendDeclaration($1->dag, $3->dag, G(kNameGlobalDecl));
        $$ = DefinitionPart($1, $2, $3, $4);
      }
  | proc_head USES_WORD use_bindings terminator
      { AddUsesPart($1->dag, $3->dag); $$ = Reduce($1->dag, $1, $2, $3, $4); }
  | proc_head OPTION_WORD option_items terminator
      { AddProcedureOptions($1->dag, $3->dag); $$ = Reduce($1->dag, $1, $2, $3, $4); }
  | proc_head DESCRIPTION_WORD description_items terminator
      { AddDescription($1->dag, $3->dag); $$ = Reduce($1->dag, $1, $2, $3, $4); }
  ;
proc_end
  : END_WORD PROC_WORD { $$ = Reduce(nullptr, $1, $2); }
  | END_WORD
  ;
module_head
  : MODULE_WORD LPAREN param_list RPAREN
      { $$ = ReduceRecorded(NewModuleDefinition($3->dag, E()), $1, $2, $3, $4); }
  | MODULE_WORD NAME_TOKEN LPAREN param_list RPAREN
      { $$ = ReduceRecorded(NewModuleDefinition($4->dag, $2->dag), $1, $2, $3, $4, $5); }
  | LOCAL_WORD MODULE_WORD NAME_TOKEN LPAREN param_list RPAREN
      {
        DAG name = NewNamedCall(kNameLocalDecl, $3->dag);
        $$ = ReduceRecorded(NewModuleDefinition($5->dag, name), $1, $2, $3, $4, $5, $6);
      }
  | EXPORT_WORD MODULE_WORD NAME_TOKEN LPAREN param_list RPAREN
      {
        DAG name = NewNamedCall(kNameExportDecl, $3->dag);
        $$ = ReduceRecorded(NewModuleDefinition($5->dag, name), $1, $2, $3, $4, $5, $6);
      }
  | module_head LOCAL_WORD local_decls terminator
      {
        AppendDeclaration($1->dag, $3->dag, G(kNameLocalDecl));
        $$ = DefinitionPart($1, $2, $3, $4);
      }
  | module_head EXPORT_WORD local_decls terminator
      {
        AppendDeclaration($1->dag, $3->dag, G(kNameExportDecl));
        $$ = DefinitionPart($1, $2, $3, $4);
      }
  | module_head GLOBAL_WORD module_global_names terminator
      {
        AppendDeclaration($1->dag, $3->dag, G(kNameGlobalDecl));
        $$ = DefinitionPart($1, $2, $3, $4);
      }
  | module_head USES_WORD use_bindings terminator
      { AddUsesPart($1->dag, $3->dag); $$ = Reduce($1->dag, $1, $2, $3, $4); }
  | module_head OPTION_WORD option_items terminator
      { AddModuleOptions($1->dag, $3->dag); $$ = Reduce($1->dag, $1, $2, $3, $4); }
  | module_head DESCRIPTION_WORD description_items terminator
      { AddDescription($1->dag, $3->dag); $$ = Reduce($1->dag, $1, $2, $3, $4); }
  ;
module_end
  : END_WORD MODULE_WORD { $$ = Reduce(nullptr, $1, $2); }
  | END_WORD
  ;
