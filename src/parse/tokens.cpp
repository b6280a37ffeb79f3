// The vocabulary between the lexer and the grammar: the reserved words and
// their lookups, the syntax-error text of each token code, the pool of token
// values with their source positions, labels and decimal fractions.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "parse/parse.h"

// One allocation holds this many values; the collector walks a parse's blocks
// whole, so the size trades walking time against allocations per parse.
constexpr uint32_t kValuesPerBlock = 1024;
// Up to this many decimal digits a sum a*10^k + b stays below 2^63.
constexpr int64_t kMachineDecimalDigits = 18;

const char kMsgNoTokenMemory[] = "could not allocate memory for tokens in parser";

struct ParseValueBlock {
  ParseValueBlock *previous;
  ParseValue values[kValuesPerBlock];
};

// ---------------------------------------------------------------------------
// Reserved words
// ---------------------------------------------------------------------------

struct ReservedWord {
  const char *text;
  int32_t code;
};

// Sorted by byte value: the bisection below depends on it.
static constexpr ReservedWord kReservedWords[] = {
    {"%assuming", TOK_PERCENT_ASSUMING_WORD}, {"and", TOK_AND_WORD},
    {"assuming", TOK_ASSUMING_WORD},           {"break", TOK_BREAK_WORD},
    {"by", TOK_BY_WORD},                       {"catch", TOK_CATCH_WORD},
    {"description", TOK_DESCRIPTION_WORD},     {"do", TOK_DO_WORD},
    {"done", TOK_QUIT_WORD},                   {"elif", TOK_ELIF_WORD},
    {"else", TOK_ELSE_WORD},                   {"end", TOK_END_WORD},
    {"error", TOK_ERROR_WORD},                 {"export", TOK_EXPORT_WORD},
    {"fi", TOK_FI_WORD},                       {"finally", TOK_FINALLY_WORD},
    {"for", TOK_FOR_WORD},                     {"from", TOK_FROM_WORD},
    {"global", TOK_GLOBAL_WORD},               {"if", TOK_IF_WORD},
    {"implies", TOK_IMPLIES_WORD},             {"in", TOK_IN_WORD},
    {"intersect", TOK_INTERSECT_WORD},         {"local", TOK_LOCAL_WORD},
    {"minus", TOK_MINUS_WORD},                 {"mod", TOK_MOD_WORD},
    {"module", TOK_MODULE_WORD},               {"next", TOK_NEXT_WORD},
    {"not", TOK_NOT_WORD},                     {"od", TOK_OD_WORD},
    {"option", TOK_OPTION_WORD},               {"options", TOK_OPTION_WORD},
    {"or", TOK_OR_WORD},                       {"proc", TOK_PROC_WORD},
    {"quit", TOK_QUIT_WORD},                   {"read", TOK_READ_WORD},
    {"return", TOK_RETURN_WORD},               {"save", TOK_SAVE_WORD},
    {"stop", TOK_QUIT_WORD},                   {"subset", TOK_SUBSET_WORD},
    {"then", TOK_THEN_WORD},                   {"to", TOK_TO_WORD},
    {"try", TOK_TRY_WORD},                     {"union", TOK_UNION_WORD},
    {"until", TOK_UNTIL_WORD},                 {"use", TOK_USE_WORD},
    {"uses", TOK_USES_WORD},                   {"while", TOK_WHILE_WORD},
    {"xor", TOK_XOR_WORD},
};
constexpr int kReservedWordCount = int(sizeof kReservedWords / sizeof kReservedWords[0]);
static_assert(kReservedWordCount == 49, "the language has 49 reserved words");

constexpr bool ReservedWordsSorted() {
  for (int i = 1; i < kReservedWordCount; i++) {
    const char *a = kReservedWords[i - 1].text, *b = kReservedWords[i].text;
    while (*a != '\0' && *a == *b) a++, b++;
    if ((unsigned char)*a >= (unsigned char)*b) return false;
  }
  return true;
}
static_assert(ReservedWordsSorted(), "the reserved words must be sorted by byte value");

int32_t LookupReservedWord(const char *text) {
  if (text[0] == '\0' || text[1] == '\0') return 0;
  int low = 0, high = kReservedWordCount;
  while (low + 1 < high) {
    int middle = (low + high) / 2;
    if (strcmp(text, kReservedWords[middle].text) < 0)
      high = middle;
    else
      low = middle;
  }
  return strcmp(text, kReservedWords[low].text) == 0 ? kReservedWords[low].code : 0;
}

const char *ReservedWordText(int32_t code) {
  for (const ReservedWord &w : kReservedWords)
    if (w.code == code) return w.text;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Syntax-error texts of the token codes
// ---------------------------------------------------------------------------

static const char kTextOptionWords[] = "reserved word `option` or `options` unexpected";
static const char kTextQuitWords[] = "reserved words `quit`, `done`, or `stop` unexpected";
static const char kTextInvalidNeutral[] = "invalid neutral operator";
static const char kTextDot[] = "`.` unexpected";

// Codes 305-373 in order; null where the code has no text of its own.
static const char *const kTokenTexts[] = {
    "`&*` unexpected",                       // 305
    nullptr,                                 // 306 and=
    "`->` unexpected",                       // 307
    "`:=` unexpected",                       // 308
    "`@` unexpected",                        // 309
    "`@@` unexpected",                       // 310
    kTextDot,                                // 311
    kTextDot,                                // 312
    "`:` unexpected",                        // 313
    "`,` unexpected",                        // 314
    nullptr,                                 // 315 ,=
    "`||` unexpected",                       // 316
    nullptr,                                 // 317 ||=
    nullptr,                                 // 318 . after an integer
    "`/` unexpected",                        // 319
    nullptr,                                 // 320 /=
    "`$` unexpected",                        // 321
    kTextDot,                                // 322
    kTextDot,                                // 323
    nullptr,                                 // 324 .=
    nullptr,                                 // 325 ::
    "`..` unexpected",                       // 326
    nullptr,                                 // 327 .. before a closer
    "`=` unexpected",                        // 328
    "`!` unexpected",                        // 329
    "`>` unexpected",                        // 330
    "`>=` unexpected",                       // 331
    nullptr,                                 // 332 implies=
    nullptr,                                 // 333 intersect=
    "`{` unexpected",                        // 334
    "`[` unexpected",                        // 335
    "`(` unexpected",                        // 336
    "`<` unexpected",                        // 337
    "`<=` unexpected",                       // 338
    "`:-` unexpected",                       // 339
    "`-` unexpected",                        // 340
    nullptr,                                 // 341 -=
    nullptr,                                 // 342 --
    nullptr,                                 // 343 mod=
    "`<>` unexpected",                       // 344
    nullptr,                                 // 345 or=
    "`+` unexpected",                        // 346
    nullptr,                                 // 347 +=
    nullptr,                                 // 348 ++
    "`^` unexpected",                        // 349
    nullptr,                                 // 350 ^=
    "`}` unexpected",                        // 351
    "`]` unexpected",                        // 352
    "`)` unexpected",                        // 353
    "`;` unexpected",                        // 354
    nullptr,                                 // 355 minus=
    "unexpected single forward quote",       // 356
    nullptr,                                 // 357 ~
    "`*` unexpected",                        // 358
    nullptr,                                 // 359 *=
    nullptr,                                 // 360 union=
    "`|` unexpected",                        // 361
    nullptr,                                 // 362 xor=
    "unexpected end of input",               // 363
    "unexpected label",                      // 364
    "missing operator or `;`",               // 365
    "unexpected number",                     // 366
    "unexpected real number",                // 367
    "unexpected neutral operator",           // 368
    nullptr,                                 // 369 &&name
    "unexpected string",                     // 370
    "`%+` or `%-` unexpected",               // 371
    "`%*`, `%.`, or `%/` unexpected",        // 372
    "`%^` unexpected",                       // 373
};
static_assert(sizeof kTokenTexts / sizeof kTokenTexts[0] == size_t(kLastTokenCode - TOK_AMP_STAR + 1),
              "one entry per code 305-373");

const char *TokenErrorText(int32_t code) {
  if (code == kInvalidNeutralCode) return kTextInvalidNeutral;
  if (code == TOK_OPTION_WORD) return kTextOptionWords;
  if (code == TOK_QUIT_WORD) return kTextQuitWords;
  if (code >= TOK_AMP_STAR && code <= kLastTokenCode) return kTokenTexts[code - TOK_AMP_STAR];
  return nullptr;
}

// ---------------------------------------------------------------------------
// The token-value pool
// ---------------------------------------------------------------------------

static ParseValuePool &InnermostPool() { return CurrentParseData()->pool; }

// A cleared value from the free list or the newest block; not yet in use.
static ParseValue *TakePoolValue(ParseValuePool &pool) {
  ParseValue *v = pool.freeList;
  if (v != nullptr) {
    pool.freeList = reinterpret_cast<ParseValue *>(v->dag);
    v->dag = nullptr;
    return v;
  }
  uint32_t slot = pool.count % kValuesPerBlock;
  if (slot == 0) {
    // Not cleared as a whole: a value is cleared when it is first taken, and
    // only taken values are ever read (ForEachParseValueInUse).
    auto *block = static_cast<ParseValueBlock *>(malloc(sizeof(ParseValueBlock)));
    if (block == nullptr) userror(kMsgNoTokenMemory);
    block->previous = pool.blocks;
    pool.blocks = block;
  }
  pool.count++;
  ParseValue *fresh = &pool.blocks->values[slot];
  *fresh = ParseValue{};
  return fresh;
}

void ReleaseParseValuePool(ParseValuePool &pool) {
  for (ParseValueBlock *b = pool.blocks; b != nullptr;) {
    ParseValueBlock *previous = b->previous;
    free(b);
    b = previous;
  }
  pool = ParseValuePool{0, nullptr, nullptr, nullptr};
}

void ForEachParseValueInUse(ParseValuePool &pool, void (*visit)(ParseValue *, void *), void *data) {
  uint32_t inNewest = pool.count % kValuesPerBlock;
  if (inNewest == 0 && pool.count > 0) inNewest = kValuesPerBlock;
  uint32_t n = inNewest;
  for (ParseValueBlock *b = pool.blocks; b != nullptr; b = b->previous, n = kValuesPerBlock)
    for (uint32_t i = 0; i < n; i++)
      if (b->values[i].inUse) visit(&b->values[i], data);
}

ParseValue *NewTokenValue(ParseData *record) {
  ParseValue *v = TakePoolValue(record->pool);
  const ParsePosition &p = record->currentPosition;
  v->inUse = 1;
  v->file = p.file;
  v->line = p.line;
  v->start = v->end = PositionOffset(p);
  v->dag = nullptr;
  v->character = 0;
  v->tracking = record->buildLocations;
  v->location = nullptr;
  record->pool.current = v;
  return v;
}

ParseValue *NewParseValue(ParseValue *first, ParseValue *last, DAG dag) {
  ParseValue *v = TakePoolValue(InnermostPool());
  v->inUse = 1;
  v->character = 0;
  v->tracking = 1;
  if (first == nullptr) {
    v->file = nullptr;
    v->line = v->start = v->end = 0;
    v->location = nullptr;
    v->dag = dag;
    return v;
  }
  v->file = first->file;
  v->line = first->line;
  v->start = first->start;
  v->end = (last != nullptr ? last : first)->end;
  v->dag = dag != nullptr ? dag : first->dag;
  v->location = first->location;
  return v;
}

void FreeParseValue(ParseValue *value) {
  ParseValuePool &pool = InnermostPool();
  // The lexer moves the end of the pool's current value at every character;
  // once freed (and perhaps reused by the grammar) the record is no longer it.
  if (pool.current == value) pool.current = nullptr;
  *value = ParseValue{};
  value->dag = reinterpret_cast<DAG>(pool.freeList);
  pool.freeList = value;
}

// ---------------------------------------------------------------------------
// Position entries
// ---------------------------------------------------------------------------

// The three words the lexer stores as values of ">=", "<=" and "<>": not
// DAGs, so they have no type of their own.
bool IsRelationTokenWord(DAG x) {
  return x == RelationTokenWord(TOK_LESS_EQUAL) || x == RelationTokenWord(TOK_GREATER_EQUAL) ||
         x == RelationTokenWord(TOK_NOT_EQUAL);
}

DAG RelationTokenWord(int32_t code) {
  switch (code) {
    case TOK_LESS_EQUAL:
      return reinterpret_cast<DAG>(DagTypeBits(LESSEQ));
    case TOK_GREATER_EQUAL:
      return reinterpret_cast<DAG>(-int64_t(DagTypeBits(LESSEQ)));
    case TOK_NOT_EQUAL:
      return reinterpret_cast<DAG>(DagTypeBits(INEQUAT));
    default:
      return nullptr;
  }
}

static int64_t EntryTypeId(DAG dag) {
  if (dag == nullptr || IsRelationTokenWord(dag)) return 0;
  return DagType(dag);
}

static DAG NewPositionEntry(const ParseValue *v) {
  DAG list = new6(DagTypeBits(LIST), v->file != nullptr ? v->file : ImmediateInt(0), Newint(v->line),
                  Newint(v->start), Newint(v->end), ImmediateInt(EntryTypeId(v->dag)));
  return new2(DagTypeBits(EXPSEQ), list);
}

void RecordPosition(ParseValue *value) {
  if (value->tracking) value->location = NewPositionEntry(value);
}

void CopyPosition(ParseValue *to, ParseValue *from) {
  if (to->tracking) to->location = from->location;
}

void FillPosition(ParseValue *to, ParseValue *from) {
  if (!to->tracking || to->location != nullptr) return;
  to->file = from->file;
  to->line = from->line;
  to->start = from->start;
  to->end = from->end;
  to->location = NewPositionEntry(to);
}

// While a parse runs, a joined list is a sequence of its two parts, each an
// entry list or such a join again: every join and every extension of the
// first entry then costs the same however long the parts are, and a compound
// statement nested n deep, which joins its part's list at every level, is
// built in O(n). Lists are never changed once made (a part may be shared by
// CopyPosition), and PositionList flattens one when it is stored.
static bool IsJoinedList(DAG x) { return IsType(x, EXPSEQ) && DagLength(x) > 1 && IsType(DagOp(x, 1), EXPSEQ); }

void JoinPositions(ParseValue *to, ParseValue *from) {
  to->tracking = from->tracking;
  if (!to->tracking) return;
  if (to->location == nullptr) to->location = NewPositionEntry(to);
  if (from->location == nullptr) from->location = NewPositionEntry(from);
  to->location = new3(DagTypeBits(EXPSEQ), to->location, from->location);
}

// The list with its first entry ending at end: the joins on the way to that
// entry are copied, the rest shared.
static DAG WithFirstEntryEnd(DAG list, int64_t end) {
  std::vector<DAG> joins;
  DAG x = list;
  for (; IsJoinedList(x); x = DagOp(x, 1)) joins.push_back(x);
  DAG entry = DagLength(x) > 1 ? DagOp(x, 1) : nullptr;
  if (!IsType(entry, LIST) || DagLength(entry) <= 4) return list;
  // Each copy is held by a local until the next one holds it; the originals
  // stay reachable from list.
  DAG copy = CopyDagWithGap(x, 0, 0);
  DAG extended = CopyDagWithGap(entry, 0, 0);
  DagOp(extended, 4) = Newint(end);
  DagOp(copy, 1) = extended;
  for (size_t i = joins.size(); i-- > 0;) copy = new3(DagTypeBits(EXPSEQ), copy, DagOp(joins[i], 2));
  return copy;
}

void ExtendPosition(ParseValue *to, ParseValue *from) {
  to->tracking = from->tracking;
  if (!to->tracking) return;
  if (to->location == nullptr) to->location = NewPositionEntry(to);
  to->location = WithFirstEntryEnd(to->location, from->end);
}

// Calls visit on the parts of a joined list in source order, by a stack of
// its own: a join may nest as deep as the statements it came from.
template <typename Visit>
static void ForEachPositionPart(DAG list, Visit visit) {
  std::vector<DAG> pending{list};
  while (!pending.empty()) {
    DAG x = pending.back();
    pending.pop_back();
    if (IsJoinedList(x)) {
      pending.push_back(DagOp(x, 2));
      pending.push_back(DagOp(x, 1));
    } else {
      visit(x);
    }
  }
}

DAG PositionList(DAG list) {
  if (!IsJoinedList(list)) return list;
  Word count = 0;
  ForEachPositionPart(list, [&](DAG part) { count += DagLength(part) - 1; });
  // Every part stays reachable from list, which the caller holds.
  DAG flat = newl2(count + 1, DagTypeBits(EXPSEQ));
  Word at = 1;
  ForEachPositionPart(list, [&](DAG part) {
    for (Word i = 1; i < DagLength(part); i++) DagOp(flat, at++) = DagOp(part, i);
  });
  return flat;
}

// ---------------------------------------------------------------------------
// Labels and decimal fractions
// ---------------------------------------------------------------------------

DAG ValueByLabel(DAG number) {
  int fits = 0;
  int64_t n = IntegerWordValue(number, &fits);
  // No label can be numbered beyond a machine word: such a label is undefined.
  if (!fits || n < 0) return nullptr;
  ParseData *record = CurrentParseData();
  return record->labelValueCallBack(record->hostData, n);
}

DAG CombineDecimal(DAG integerPart, DAG fraction) {
  if (IsZeroNumber(integerPart)) return fraction;
  int64_t digits = CurrentParseData()->digitCount;
  if (IsImmediate(integerPart) && IsImmediate(fraction) &&
      digits + IntegerDecimalLength(integerPart) <= kMachineDecimalDigits)
    return Newint(ImmediateValue(integerPart) * kPowersOfTen[digits] + ImmediateValue(fraction));
  return AddIntegers(MultiplyIntegers(integerPart, PowerOfTenInteger(digits, nullptr)), fraction);
}

DAG AddSmallInteger(DAG integer, int64_t n) { return AddIntegers(integer, Newint(n)); }
