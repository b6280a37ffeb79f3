// The token codes shared by the lexer and the grammar, defined once: an
// X-macro list X(name, code) in code order, 258 to 373 without gaps. The lexer
// uses the TOK_ constants below; the grammar declares the same names to its
// generator in the same order and checks them against this list.
#pragma once

#include <cstdint>

// Reserved words 258-303 (the table of reserved words lists their texts),
// then 304 (never returned), then operators, punctuation and token classes.
// Names carry a suffix where the bare word would clash with a DagTypeId.
#define KOVRA_TOKEN_LIST(X)        \
  X(AND_WORD, 258)                 \
  X(ASSUMING_WORD, 259)            \
  X(BREAK_WORD, 260)               \
  X(BY_WORD, 261)                  \
  X(CATCH_WORD, 262)               \
  X(DESCRIPTION_WORD, 263)         \
  X(DO_WORD, 264)                  \
  X(ELIF_WORD, 265)                \
  X(ELSE_WORD, 266)                \
  X(END_WORD, 267)                 \
  X(ERROR_WORD, 268)               \
  X(EXPORT_WORD, 269)              \
  X(FI_WORD, 270)                  \
  X(FINALLY_WORD, 271)             \
  X(FOR_WORD, 272)                 \
  X(FROM_WORD, 273)                \
  X(GLOBAL_WORD, 274)              \
  X(IF_WORD, 275)                  \
  X(IMPLIES_WORD, 276)             \
  X(IN_WORD, 277)                  \
  X(PERCENT_ASSUMING_WORD, 278)    \
  X(INTERSECT_WORD, 279)           \
  X(LOCAL_WORD, 280)               \
  X(MINUS_WORD, 281)               \
  X(MOD_WORD, 282)                 \
  X(MODULE_WORD, 283)              \
  X(NEXT_WORD, 284)                \
  X(NOT_WORD, 285)                 \
  X(OD_WORD, 286)                  \
  X(OPTION_WORD, 287)              \
  X(OR_WORD, 288)                  \
  X(PROC_WORD, 289)                \
  X(QUIT_WORD, 290)                \
  X(READ_WORD, 291)                \
  X(RETURN_WORD, 292)              \
  X(SAVE_WORD, 293)                \
  X(SUBSET_WORD, 294)              \
  X(THEN_WORD, 295)                \
  X(TO_WORD, 296)                  \
  X(TRY_WORD, 297)                 \
  X(UNION_WORD, 298)               \
  X(UNTIL_WORD, 299)               \
  X(USE_WORD, 300)                 \
  X(USES_WORD, 301)                \
  X(WHILE_WORD, 302)               \
  X(XOR_WORD, 303)                 \
  X(UNUSED_TOKEN, 304)             \
  X(AMP_STAR, 305)                 \
  X(AND_ASSIGN, 306)               \
  X(ARROW, 307)                    \
  X(ASSIGN, 308)                   \
  X(AT_SIGN, 309)                  \
  X(AT_AT, 310)                    \
  X(SPACED_DOT_ALNUM, 311)         \
  X(SPACED_DOT, 312)               \
  X(COLON, 313)                    \
  X(COMMA, 314)                    \
  X(COMMA_ASSIGN, 315)             \
  X(CONCAT, 316)                   \
  X(CONCAT_ASSIGN, 317)            \
  X(DOT_AFTER_INTEGER, 318)        \
  X(SLASH, 319)                    \
  X(SLASH_ASSIGN, 320)             \
  X(DOLLAR, 321)                   \
  X(DOT_ALNUM, 322)                \
  X(DOT_PLAIN, 323)                \
  X(DOT_ASSIGN, 324)               \
  X(DOUBLE_COLON, 325)             \
  X(DOTDOT, 326)                   \
  X(DOTDOT_CLOSE, 327)             \
  X(EQUALS, 328)                   \
  X(EXCLAIM, 329)                  \
  X(GREATER, 330)                  \
  X(GREATER_EQUAL, 331)            \
  X(IMPLIES_ASSIGN, 332)           \
  X(INTERSECT_ASSIGN, 333)         \
  X(LBRACE, 334)                   \
  X(LBRACKET, 335)                 \
  X(LPAREN, 336)                   \
  X(LESS, 337)                     \
  X(LESS_EQUAL, 338)               \
  X(COLON_DASH, 339)               \
  X(MINUS_SIGN, 340)               \
  X(MINUS_ASSIGN, 341)             \
  X(DECREMENT, 342)                \
  X(MOD_ASSIGN, 343)               \
  X(NOT_EQUAL, 344)                \
  X(OR_ASSIGN, 345)                \
  X(PLUS_SIGN, 346)                \
  X(PLUS_ASSIGN, 347)              \
  X(INCREMENT, 348)                \
  X(CARET, 349)                    \
  X(CARET_ASSIGN, 350)             \
  X(RBRACE, 351)                   \
  X(RBRACKET, 352)                 \
  X(RPAREN, 353)                   \
  X(SEMICOLON, 354)                \
  X(MINUS_WORD_ASSIGN, 355)        \
  X(QUOTE, 356)                    \
  X(TILDE, 357)                    \
  X(STAR, 358)                     \
  X(STAR_ASSIGN, 359)              \
  X(UNION_ASSIGN, 360)             \
  X(BAR, 361)                      \
  X(XOR_ASSIGN, 362)               \
  X(END_OF_INPUT, 363)             \
  X(LABEL_PERCENT, 364)            \
  X(NAME_TOKEN, 365)               \
  X(INTEGER, 366)                  \
  X(FLOAT_TOKEN, 367)              \
  X(AMPNAME, 368)                  \
  X(AMPAMPNAME, 369)               \
  X(STRING_TOKEN, 370)             \
  X(PCT_ADD, 371)                  \
  X(PCT_MUL, 372)                  \
  X(PCT_POW, 373)

#define KOVRA_TOKEN_ENUMERATOR(name, code) TOK_##name = code,
enum TokenCode : int32_t { KOVRA_TOKEN_LIST(KOVRA_TOKEN_ENUMERATOR) };
#undef KOVRA_TOKEN_ENUMERATOR

constexpr int32_t kFirstTokenCode = 258;
constexpr int32_t kLastTokenCode = 373;
constexpr int32_t kFirstReservedCode = 258;
constexpr int32_t kLastReservedCode = 303;
// The code returned for a lone "&" (an invalid neutral operator).
constexpr int32_t kInvalidNeutralCode = 32;
// "No token yet", the value of an empty lastToken slot.
constexpr int32_t kNoToken = -2;

// The list has no gaps: every code from 258 to 373 appears once, in order.
namespace token_list_check {
constexpr int32_t kCodes[] = {
#define KOVRA_TOKEN_CODE(name, code) code,
    KOVRA_TOKEN_LIST(KOVRA_TOKEN_CODE)
#undef KOVRA_TOKEN_CODE
};
constexpr bool InOrder() {
  for (int32_t i = 0; i < int32_t(sizeof kCodes / sizeof kCodes[0]); i++)
    if (kCodes[i] != kFirstTokenCode + i) return false;
  return sizeof kCodes / sizeof kCodes[0] == size_t(kLastTokenCode - kFirstTokenCode + 1);
}
static_assert(InOrder(), "token codes must run from 258 to 373 without gaps");
}  // namespace token_list_check
