// The inert tag set: every "_Inert_" tag with its code and variant, the tag
// lookup shared by both conversion directions, and the small queries on
// inert calls that they use.
#include <cstring>

#include "eval/errors.h"
#include "print/print.h"

namespace {

const char kInertPrefix[] = "_Inert_";
constexpr size_t kInertPrefixLength = 7;
// EXPSEQ given with no operands is told apart by this variant.
constexpr int64_t kEmptyExpseqVariant = 9;

const char kUnrecognizedInertTag[] = "unrecognized inert tag, %1";
const char kIncorrectInertForm[] = "incorrect inert form";
const char kNotAValidInertForm[] = "'_Inert_%1' is not a valid inert form";

struct InertTag {
  const char *tag;
  int code;
  int variant;
};

// Sorted by first letter so that the lookup compares only the tags of one letter.
constexpr InertTag kInertTags[] = {
    {"AND", 26, 0}, {"ARGS", 34, 11}, {"ARRAY", 40, 15}, {"ASSIGN", 43, 0},
    {"ASSIGNEDLOCALNAME", 8, 6}, {"ASSIGNEDNAME", 8, 5}, {"ATTRIBUTE", 75, 0},
    {"BREAK", 53, 0},
    {"CACHETAB", 58, 19}, {"CATENATE", 12, 0}, {"COMPLEX", 6, 0}, {"CONDPAIR", 63, 0},
    {"DCOLON", 11, 0}, {"DESCRIPTIONSEQ", 69, 0},
    {"EOP", 78, 0}, {"EQUATION", 22, 0}, {"ERROR", 50, 0}, {"EXACTSERIES", 15, 8},
    {"EXPORTSEQ", 72, 0}, {"EXPSEQ", 31, 0},
    {"FLOAT", 4, 0}, {"FORFROM", 44, 1}, {"FORIN", 44, 2}, {"FUNCTION", 20, 0},
    {"GLOBALSEQ", 70, 0},
    {"HASH", 57, 0}, {"HASHPAIR", 64, 0}, {"HASHTAB", 58, 0}, {"HFARRAY", 40, 0},
    {"HFLOAT", 5, 0},
    {"IF", 45, 0}, {"IMPLIES", 30, 0}, {"INEQUAT", 23, 0}, {"INTNEG", 1, 0}, {"INTPOS", 2, 0},
    {"LESSEQ", 24, 0}, {"LESSTHAN", 25, 0}, {"LEXICAL", 35, 14}, {"LEXICALPAIR", 65, 0},
    {"LEXICALSEQ", 71, 0}, {"LEXICAL_LOCAL", 35, 14}, {"LEXICAL_PARAM", 35, 13},
    {"LINEINFO", 80, 0}, {"LIST", 32, 0}, {"LOCAL", 33, 0}, {"LOCALNAME", 8, 4},
    {"LOCALSEQ", 67, 0},
    {"MATRIX", 40, 16}, {"MEMBER", 9, 0}, {"MODDEF", 41, 0}, {"MODULE", 42, 0},
    {"NAME", 8, 3}, {"NARGS", 34, 10}, {"NEXT", 54, 0}, {"NOPTIONS", 34, 26}, {"NOT", 27, 0},
    {"NPARAMS", 34, 22}, {"NREST", 34, 23}, {"NRESULTS", 34, 20},
    {"OPTIONS", 34, 25}, {"OPTIONSEQ", 68, 0}, {"OR", 28, 0}, {"OVERLOADLIST", 32, 27},
    {"PARAM", 34, 13}, {"PARAMS", 34, 21}, {"PARAMSEQ", 66, 0}, {"POWER", 13, 0},
    {"PROC", 36, 0}, {"PROCNAME", 34, 12}, {"PROD", 14, 0},
    {"RANGE", 37, 0}, {"RATIONAL", 3, 0}, {"READ", 46, 0}, {"REST", 34, 24},
    {"RETURN", 52, 0}, {"RETURNTYPE", 73, 0}, {"RTABLE", 40, 15},
    {"SAVE", 47, 0}, {"SDPOLY", 19, 0}, {"SERIES", 15, 7}, {"SET", 38, 0},
    {"STATICEXPORTSEQ", 77, 0}, {"STATICLOCALSEQ", 76, 0}, {"STATSEQ", 48, 0},
    {"STOP", 49, 0}, {"STRING", 7, 0}, {"SUM", 16, 0},
    {"TABLE", 39, 0}, {"TABLEREF", 10, 0}, {"THISPROC", 34, 28}, {"TRY", 51, 0},
    {"UNEVAL", 21, 0}, {"USE", 55, 0}, {"USES", 79, 0},
    {"VECTOR", 40, 18}, {"VECTOR_COLUMN", 40, 18}, {"VECTOR_ROW", 40, 17}, {"VERBATIM", 74, 0},
    {"XOR", 29, 0},
    // Modular polynomials must round-trip too, so their written tag is also read.
    {"ZPPOLY", 18, 0},
};
constexpr size_t kInertTagCount = sizeof(kInertTags) / sizeof(kInertTags[0]);
static_assert(kInertTagCount == 100, "the inert tag set: 99 tags and ZPPOLY");

bool IsCallOfName(DAG x) { return IsType(x, FUNCTION) && IsType(DagOp(x, 1), NAME); }

}  // namespace

DAG InertTagName(const char *tag) {
  char text[64];
  size_t n = strlen(tag);
  if (n + kInertPrefixLength >= sizeof text) return naminstall(tag);
  memcpy(text, kInertPrefix, kInertPrefixLength);
  memcpy(text + kInertPrefixLength, tag, n + 1);
  return naminstall(text);
}

int64_t LookupInertTag(DAG object, int64_t *variant) {
  DAG name;
  if (IsCallOfName(object)) {
    name = DagOp(object, 1);
  } else if (IsType(object, NAME)) {
    name = object;
  } else {
    KernelException(kUnrecognizedInertTag, object);
  }
  const char *text = DagText(name);
  if (strncmp(text, kInertPrefix, kInertPrefixLength) != 0) KernelException(kIncorrectInertForm);
  const char *tag = text + kInertPrefixLength;
  *variant = 0;
  if (*tag >= 'A' && *tag <= 'Z') {
    for (size_t i = 0; i < kInertTagCount; i++) {
      const InertTag &t = kInertTags[i];
      if (t.tag[0] < *tag) continue;
      if (t.tag[0] > *tag) break;
      if (strcmp(t.tag, tag) != 0) continue;
      *variant = t.variant;
      if (t.code == EXPSEQ && IsNode(DagOp(object, 2)) && DagLength(DagOp(object, 2)) == 1) *variant = kEmptyExpseqVariant;
      return t.code;
    }
  }
  KernelException(kNotAValidInertForm, strinstall(tag));
}

DAG ResolveInertCall(DAG x) {
  if (IsType(x, NAME)) {
    DAG v = GetNameValue(x);
    if (v != nullptr) x = v;
  }
  if (!IsNode(x) || !IsCallOfName(x)) KernelException(kIncorrectInertForm);
  return x;
}

bool IsInertAttribute(DAG x) {
  DAG c = ResolveInertCall(x);
  DAG args = DagOp(c, 2);
  return strcmp(DagText(DagOp(c, 1)), "_Inert_ATTRIBUTE") == 0 && IsType(args, EXPSEQ) &&
         DagLength(args) == 2;
}

bool IsNameOrTypedName(DAG x) {
  return IsType(x, NAME) || (IsType(x, DCOLON) && IsType(DagOp(x, 1), NAME));
}

DAG InertOperatorName(int64_t typeId) {
  switch (typeId) {
    case POWER: return naminstall("%^");
    case INEQUAT: return naminstall("%<>");
    case LESSEQ: return naminstall("%<=");
    case LESSTHAN: return naminstall("%<");
    case AND: return naminstall("%and");
    case OR: return naminstall("%or");
    case XOR: return naminstall("%xor");
    case IMPLIES: return naminstall("%implies");
    default: return nullptr;
  }
}
