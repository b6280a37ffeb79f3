// Conversion to inert form: one memoised walk that gives every input node one
// inert form (so the result shares where the input does), keeps unselected
// kinds as verbatim payloads and expands assigned names to a bounded depth.
#include <cstring>

#include "eval/errors.h"
#include "eval/execution.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "poly/poly.h"
#include "print/print.h"
#include "print/printer_internal.h"
#include "rtable/accessor_selection.h"
#include "rtable/rtable_record.h"
#include "simplify/simplify.h"

namespace {

const char kForeignInInertForm[] = "unable to represent FOREIGN data structures in inert form";
// Raw-word nodes met outside the places whose forms carry them.
const char kRawNodeInInertForm[] = "unable to represent %1 data structures in inert form";

constexpr int64_t kIndexAssignedName = 13, kIndexAssignedLocalName = 14, kIndexName = 11,
                  kIndexLocalName = 12, kIndexPower = 13, kIndexProd = 14, kIndexAttribute = 75,
                  kIndexSeriesWithOrder = 22, kIndexExactSeries = 23, kIndexForFrom = 45,
                  kIndexForIn = 46, kIndexArray = 55, kIndexMatrix = 56;

struct Converter {
  ToInertContext *cx;
  _ThreadLocalData *state;
};

DAG Convert(DAG x, Converter &c) { return ConvertToInert(x, c.cx, c.state); }

DAG NewSeq(Word count) { return newl2(count + 1, DagTypeBits(EXPSEQ)); }

// The simplified inert call tag(args) over a filled argument sequence.
DAG CallWith(const char *tag, DAG args, Converter &c) {
  return Simplify(newFUNCTION(InertTagName(tag), args), 1, c.state);
}
DAG Call0(const char *tag, Converter &c) { return CallWith(tag, NewSeq(0), c); }
DAG Call1(const char *tag, DAG a, Converter &c) {
  DAG s = NewSeq(1);
  DagOp(s, 1) = a;
  return CallWith(tag, s, c);
}
DAG Call2(const char *tag, DAG a, DAG b, Converter &c) {
  DAG s = NewSeq(2);
  DagOp(s, 1) = a;
  DagOp(s, 2) = b;
  return CallWith(tag, s, c);
}
DAG Call3(const char *tag, DAG a, DAG b, DAG d, Converter &c) {
  DAG s = NewSeq(3);
  DagOp(s, 1) = a;
  DagOp(s, 2) = b;
  DagOp(s, 3) = d;
  return CallWith(tag, s, c);
}

// The node holds a LOCAL, PARAM or LEXICAL reference somewhere below it; only
// operands that are DAGs are followed.
bool ContainsLocalReferenceUncached(DAG x, DAG seen);
// Answers are remembered per node, so that a heavily shared DAG is walked once.
bool ContainsLocalReference(DAG x, DAG seen) {
  if (!IsNode(x)) return false;
  Word *hit = TableSearch(seen, (Word)x);
  if (Found(hit)) return hit[1] == (Word)ImmediateInt(1);
  bool answer = ContainsLocalReferenceUncached(x, seen);
  TableReplace(seen, (Word)x, (Word)ImmediateInt(answer ? 1 : 0));
  return answer;
}

bool ContainsLocalReferenceUncached(DAG x, DAG seen) {
  Word n = DagLength(x);
  switch (DagType(x)) {
    case LOCAL: case PARAM: case LEXICAL: return true;
    case INTPOS: case INTNEG: case HFLOAT: case STRING: case NAME: case BINARY: case FOREIGN:
    case GARBAGE: case RTABLE: case HASHTAB: case HASH: case ZPPOLY: case SDPOLY:
      return false;
    case SERIES:
      if (ContainsLocalReference(DagOp(x, 1), seen)) return true;
      for (Word i = 2; i < n; i += 2)
        if (ContainsLocalReference(DagOp(x, i), seen)) return true;
      return false;
    case POLY:
      return ContainsLocalReference(DagOp(x, 1), seen);
    default:
      for (Word i = 1; i < n; i++)
        if (ContainsLocalReference(DagOp(x, i), seen)) return true;
      return false;
  }
}

DAG VerbatimForm(DAG x, Converter &c) {
  if (IsType(x, EXPSEQ)) return Call2("VERBATIM", new2(DagTypeBits(LIST), x), ImmediateInt(0), c);
  return Call1("VERBATIM", x, c);
}

bool IsExemptIndex(int64_t index) { return index == STATSEQ || index == HASH || index == HASHTAB; }

DAG VerbatimIfNotSelected(int64_t index, DAG x, Converter &c) {
  if (IsExemptIndex(index)) return nullptr;
  if (index >= 0 && index < kInertSelectionFlags && c.cx->selected[index]) return nullptr;
  if (c.cx->referenceMemo == nullptr) c.cx->referenceMemo = newhashtab(256);
  if (ContainsLocalReference(x, c.cx->referenceMemo)) return nullptr;
  return VerbatimForm(x, c);
}

bool Selected(int64_t index, Converter &c) { return c.cx->selected[index] != 0; }

DAG PowerPairToInert(DAG base, DAG exponent, Converter &c) {
  if (Selected(kIndexPower, c)) return Call2("POWER", Convert(base, c), Convert(exponent, c), c);
  return Call1("VERBATIM", new3(DagTypeBits(PROD), base, exponent), c);
}

// The call with every operand of x converted (the type's own tag).
DAG GenericForm(DAG x, Converter &c) {
  Word n = DagLength(x);
  DAG s = NewSeq(n - 1);
  for (Word i = 1; i < n; i++) DagOp(s, i) = Convert(DagOp(x, i), c);
  return CallWith(DagTypeName(DagType(x)), s, c);
}

// args with _Inert_ATTRIBUTE(attributes) appended when attributes are selected.
DAG WithAttributes(DAG args, Word count, DAG attributes, Converter &c) {
  if (!Selected(kIndexAttribute, c)) return args;
  DAG s = NewSeq(count + 1);
  for (Word i = 1; i <= count; i++) DagOp(s, i) = DagOp(args, i);
  DagOp(s, count + 1) = Call1("ATTRIBUTE", Convert(attributes, c), c);
  return s;
}

DAG BodyToInert(DAG body, Converter &c) {
  if (IsType(body, STATSEQ)) return Convert(body, c);
  return Call1("STATSEQ", Convert(body, c), c);
}

DAG SequenceToInert(const char *tag, DAG seq, Converter &c) {
  DAG marker = naminstall(" $");
  Word n = IsType(seq, EXPSEQ) ? DagLength(seq) - 1 : 1;
  DAG s = NewSeq(n + 1);
  Word filled = 0;
  bool sawMarker = false;
  for (Word i = 1; i <= n; i++) {
    DAG e = IsType(seq, EXPSEQ) ? DagOp(seq, i) : seq;
    if (e == marker) {
      sawMarker = true;
      continue;
    }
    DagOp(s, ++filled) = Convert(e, c);
  }
  if (sawMarker) DagOp(s, ++filled) = Convert(naminstall("$"), c);
  SetDagLength(s, filled + 1);
  return CallWith(tag, s, c);
}

DAG NameToInert(DAG x, Converter &c) {
  DAG value = GetNameValue(x);
  DAG text = strinstall(DagText(x));
  DAG form;
  auto installed = [&]() {
    Word *pair = FindName(DagText(x));
    return Found(pair) && (DAG)pair[1] == x;
  };
  if (value != nullptr && c.cx->expansionDepth < c.cx->expansionLimit) {
    if (DAG v = VerbatimIfNotSelected(kIndexAssignedName, x, c)) return v;
    c.cx->expansionDepth++;
    DAG inner = Convert(value, c);
    c.cx->expansionDepth--;
    form = Call2("ASSIGNEDNAME", text, inner, c);
  } else if (value != nullptr) {
    DAG typeName = strinstall(DagTypeName(DagType(value)));
    if (installed()) {
      if (DAG v = VerbatimIfNotSelected(kIndexAssignedName, x, c)) return v;
      form = Call2("ASSIGNEDNAME", text, typeName, c);
    } else {
      if (DAG v = VerbatimIfNotSelected(kIndexAssignedLocalName, x, c)) return v;
      form = Call3("ASSIGNEDLOCALNAME", text, typeName, RegisterAddressHandle(x), c);
    }
  } else if (installed()) {
    if (DAG v = VerbatimIfNotSelected(kIndexName, x, c)) return v;
    form = Call1("NAME", text, c);
  } else {
    if (DAG v = VerbatimIfNotSelected(kIndexLocalName, x, c)) return v;
    form = Call2("LOCALNAME", text, RegisterAddressHandle(x), c);
  }
  DAG attributes = DagOp(x, 2);
  bool hasAttributes = attributes != nullptr && attributes != EmptyExpseq &&
                       !(IsType(attributes, EXPSEQ) && DagLength(attributes) == 1);
  if (hasAttributes && Selected(kIndexAttribute, c)) {
    // The name met again inside its own attributes converts to the form without them.
    TableReplace(c.cx->memo, (Word)x, (Word)ShallowCopyDag(form));
    DAG args = DagOp(form, 2);
    Word n = DagLength(args) - 1;
    form = newFUNCTION(DagOp(form, 1), WithAttributes(args, n, attributes, c));
  }
  return form;
}

DAG PairsToInert(DAG x, Converter &c) {
  bool isProd = IsType(x, PROD);
  Word pairs = (DagLength(x) - 1) / 2;
  DAG s = NewSeq(pairs);
  for (Word k = 0; k < pairs; k++) {
    DAG a = DagOp(x, 2 * k + 1), b = DagOp(x, 2 * k + 2);
    DAG term;
    if ((Word)b == (Word)ImmediateInt(1)) {
      term = Convert(a, c);
    } else if (isProd) {
      term = PowerPairToInert(a, b, c);
    } else if (Selected(kIndexProd, c)) {
      term = Call2("PROD", Convert(a, c), Convert(b, c), c);
    } else {
      term = Call1("VERBATIM", new3(DagTypeBits(SUM), a, b), c);
    }
    DagOp(s, k + 1) = term;
  }
  if (pairs == 1) return DagOp(s, 1);
  return CallWith(isProd ? "PROD" : "SUM", s, c);
}

bool IsOrderTermCall(DAG coefficient) {
  return IsType(coefficient, FUNCTION) && DagOp(coefficient, 1) == naminstall("O");
}

DAG SeriesToInert(DAG x, Converter &c) {
  Word n = DagLength(x);
  DAG base = DagOp(x, 1);
  Word pairs = (n - 2) / 2;
  bool truncated = pairs > 0 && IsOrderTermCall(DagOp(x, 2 * pairs));
  if (DAG v = VerbatimIfNotSelected(truncated ? kIndexSeriesWithOrder : kIndexExactSeries, x, c)) return v;
  DAG s = NewSeq(pairs);
  for (Word k = 0; k < pairs; k++) {
    DAG coefficient = DagOp(x, 2 * k + 2);
    DAG exponent = Newint((int64_t)x[2 * k + 3]);
    if (truncated && k == pairs - 1) {
      DAG order = newFUNCTION(naminstall("O"), Simplify(new3(DagTypeBits(PROD), base, exponent), 1, c.state));
      DagOp(s, k + 1) = Convert(Simplify(order, 1, c.state), c);
    } else {
      DagOp(s, k + 1) = Call2("PROD", Convert(coefficient, c), PowerPairToInert(base, exponent, c), c);
    }
  }
  return CallWith(truncated ? "SERIES" : "EXACTSERIES", s, c);
}

DAG ZppolyToInert(DAG x, Converter &c) {
  Word n = DagLength(x);
  DAG modulus = DagOp(x, 2);
  bool raw = ZppolyHasRawCoefficients(x);
  if (!raw) return GenericForm(x, c);
  DAG s = NewSeq(n - 1);
  DagOp(s, 1) = Convert(DagOp(x, 1), c);
  DagOp(s, 2) = Convert(modulus, c);
  for (Word i = 3; i < n; i++) DagOp(s, i) = Convert(Newint((int64_t)x[i]), c);
  return CallWith("ZPPOLY", s, c);
}

DAG SdpolyToInert(DAG x, Converter &c) {
  Word n = DagLength(x);
  DAG vars = DagOp(x, 1);
  Word nv = IsType(vars, EXPSEQ) ? DagLength(vars) - 1 : 1;
  Word terms = (n - 4) / (nv + 1);
  DAG s = NewSeq(terms + 2);
  DagOp(s, 1) = Convert(DagOp(x, 2), c);
  DagOp(s, 2) = Convert(DagOp(x, 3), c);
  for (Word t = 0; t < terms; t++) {
    Word at = 4 + t * (nv + 1);
    DAG p = NewSeq(nv + 1);
    DagOp(p, 1) = Convert(DagOp(x, at), c);
    for (Word v = 0; v < nv; v++) {
      DAG var = IsType(vars, EXPSEQ) ? DagOp(vars, v + 1) : vars;
      DagOp(p, v + 2) = PowerPairToInert(var, Newint((int64_t)x[at + 1 + v]), c);
    }
    DagOp(s, t + 3) = CallWith("PROD", p, c);
  }
  return CallWith("SDPOLY", s, c);
}

// A table listed among the remember tables, as itself or as the remember
// table of a listed procedure: the collector prunes such tables.
bool IsRegisteredRememberTable(DAG table) {
  if (!IsType(table, HASHTAB) || !IsType(RememberList, HASHTAB)) return false;
  bool listed = false;
  RunLocked<MutexRegion>(RememberListMutex, [&] {
    if (Found(TableSearch(RememberList, (Word)table))) {
      listed = true;
      return;
    }
    TableIterator it;
    if (!StartTableIteration(RememberList, &it)) return;
    for (Word *pair = TableIterCurrent(&it); pair != nullptr && !listed; pair = TableIterNext(&it)) {
      DAG v = (DAG)pair[1];
      if (IsType(v, PROC) && GetRememberTable(v) == table) listed = true;
    }
  });
  return listed;
}

}  // namespace

void ReadCacheEntries(DAG cache, DAG *temporary, DAG *permanent) {
  AddressLockRegion lock(cache, CurrentThreadState());
  *temporary = CacheTemporaryEntries(cache);
  *permanent = CachePermanentEntries(cache);
}

namespace {

// _Inert_CACHETAB(4 * rows, permanent = [key = value, ...], temporary = [...]):
// each equation converted as a whole.
DAG CachetabToInert(DAG table, Converter &c) {
  DAG temporaryEntries, permanentEntries;
  ReadCacheEntries(table, &temporaryEntries, &permanentEntries);
  DAG permanent = new3(DagTypeBits(EQUATION), naminstall("permanent"), new2(DagTypeBits(LIST), permanentEntries));
  DAG temporary = new3(DagTypeBits(EQUATION), naminstall("temporary"), new2(DagTypeBits(LIST), temporaryEntries));
  return Call3("CACHETAB", Convert(Newint(4 * CacheRowCount(table)), c), Convert(permanent, c),
               Convert(temporary, c), c);
}

DAG HashtabToInert(DAG table, Converter &c) {
  if (TableKindOf(table) == kCacheTable) return CachetabToInert(table, c);
  // No collection prunes the table while its pairs are walked, an error in a
  // key or value included.
  SuspendCollections suspend(c.state, (table[0] & kWeakRuleMask) != 0 || IsRegisteredRememberTable(table));
  int64_t count = TableCount(table);
  DAG s = NewSeq(count);
  Word filled = 0;
  TableIterator it;
  if (StartTableIteration(table, &it)) {
    for (Word *pair = TableIterCurrent(&it); pair != nullptr && filled < (Word)count; pair = TableIterNext(&it))
      DagOp(s, ++filled) = Call2("HASHPAIR", Convert((DAG)pair[0], c), Convert((DAG)pair[1], c), c);
  }
  SetDagLength(s, filled + 1);
  return CallWith("HASHTAB", s, c);
}

DAG HashBucketToInert(DAG x, Converter &c) {
  Word n = DagLength(x);
  DAG s = NewSeq(n / 2 + 1);
  Word filled = 0;
  DagOp(s, ++filled) = ImmediateInt(-1);
  for (Word i = 1; i + 1 < n && x[i] != 0; i += 2)
    DagOp(s, ++filled) = Call2("HASHPAIR", Convert(DagOp(x, i), c), Convert(DagOp(x, i + 1), c), c);
  SetDagLength(s, filled + 1);
  return CallWith("HASH", s, c);
}

DAG LexicalPairsToInert(DAG seq, Converter &c) {
  Word n = IsType(seq, EXPSEQ) ? DagLength(seq) - 1 : 0;
  DAG s = NewSeq(n / 2);
  for (Word k = 0; 2 * k + 1 < n + 1 && 2 * k + 2 <= n; k++)
    DagOp(s, k + 1) = Call2("LEXICALPAIR", Convert(DagOp(seq, 2 * k + 1), c), Convert(DagOp(seq, 2 * k + 2), c), c);
  return CallWith("LEXICALSEQ", s, c);
}

DAG ParametersToInert(DAG proc, Converter &c) {
  DAG params = DagOp(proc, 1);
  Word n = IsType(params, EXPSEQ) ? DagLength(params) - 1 : 0;
  int64_t k = PositionalParameterCount(proc);
  if (k < 0 || (Word)k >= n) return SequenceToInert("PARAMSEQ", params, c);
  // Keyword parameters go back into the one SET the grammar builds them in.
  DAG marker = naminstall(" $");
  DAG front = NewSeq(n), keywords = NewSeq(n);
  Word nf = 0, nk = 0;
  for (Word i = 1; i <= n; i++) {
    DAG e = DagOp(params, i);
    if ((int64_t)i <= k || e == marker) DagOp(front, ++nf) = e;
    else DagOp(keywords, ++nk) = e;
  }
  SetDagLength(keywords, nk + 1);
  DAG ks = NewSeq(nk);
  for (Word i = 1; i <= nk; i++) DagOp(ks, i) = Convert(DagOp(keywords, i), c);
  DAG set = Call1("SET", CallWith("EXPSEQ", ks, c), c);
  DAG s = NewSeq(nf + 2);
  Word filled = 0;
  bool sawMarker = false;
  for (Word i = 1; i <= nf; i++) {
    DAG e = DagOp(front, i);
    if (e == marker) { sawMarker = true; continue; }
    DagOp(s, ++filled) = Convert(e, c);
    if ((int64_t)filled == k) DagOp(s, ++filled) = set;
  }
  if ((int64_t)filled < k + 1) DagOp(s, ++filled) = set;
  if (sawMarker) DagOp(s, ++filled) = Convert(naminstall("$"), c);
  SetDagLength(s, filled + 1);
  return CallWith("PARAMSEQ", s, c);
}

DAG ProcToInert(DAG x, Converter &c) {
  Word n = DagLength(x);
  DAG s = NewSeq(10);
  DagOp(s, 1) = ParametersToInert(x, c);
  DagOp(s, 2) = SequenceToInert("LOCALSEQ", DagOp(x, 2), c);
  DagOp(s, 3) = SequenceToInert("OPTIONSEQ", ProcedureOptionsToSeq(DagOp(x, 3), 0), c);
  DAG remember = GetRememberTable(x);
  DagOp(s, 4) = IsType(remember, HASHTAB) ? Convert(remember, c) : Call0("EXPSEQ", c);
  DagOp(s, 5) = BodyToInert(DagOp(x, 5), c);
  DagOp(s, 6) = SequenceToInert("DESCRIPTIONSEQ", DagOp(x, 6), c);
  DagOp(s, 7) = SequenceToInert("GLOBALSEQ", DagOp(x, 7), c);
  DagOp(s, 8) = LexicalPairsToInert(DagOp(x, 8), c);
  DAG eop = DagOp(x, 9);
  Word ne = IsType(eop, BINARY) && DagLength(eop) > 2 ? DagLength(eop) - 2 : 0;
  DAG order = NewSeq(ne);
  for (Word i = 0; i < ne; i++) DagOp(order, i + 1) = Convert(Newint((int64_t)eop[i + 2]), c);
  DagOp(s, 9) = Call1("EOP", CallWith("EXPSEQ", order, c), c);
  Word filled = 9;
  if (n >= 12) DagOp(s, ++filled) = Call1("RETURNTYPE", Convert(DagOp(x, 11), c), c);
  SetDagLength(s, filled + 1);
  return CallWith("PROC", s, c);
}

DAG ModdefToInert(DAG x, Converter &c) {
  Word n = DagLength(x);
  DAG s = NewSeq(11);
  DagOp(s, 1) = SequenceToInert("PARAMSEQ", DagOp(x, 1), c);
  DagOp(s, 2) = SequenceToInert("LOCALSEQ", DagOp(x, 2), c);
  DagOp(s, 3) = SequenceToInert("OPTIONSEQ", DagOp(x, 3), c);
  DagOp(s, 4) = SequenceToInert("EXPORTSEQ", DagOp(x, 4), c);
  DagOp(s, 5) = BodyToInert(DagOp(x, 5), c);
  // Word 6 holds the line information of a module read from source instead.
  DAG description = DagOp(x, 6);
  if (IsType(description, EXPSEQ) && DagLength(description) > 1 && IsType(DagOp(description, 1), LIST))
    description = EmptyExpseq;
  DagOp(s, 6) = SequenceToInert("DESCRIPTIONSEQ", description, c);
  DagOp(s, 7) = SequenceToInert("GLOBALSEQ", DagOp(x, 7), c);
  DagOp(s, 8) = LexicalPairsToInert(DagOp(x, 8), c);
  DAG name = DagOp(x, 9);
  DagOp(s, 9) = (name == nullptr || (IsType(name, EXPSEQ) && DagLength(name) == 1)) ? Call0("EXPSEQ", c)
                                                                                  : Convert(name, c);
  Word filled = 9;
  if (n > 10) {
    DagOp(s, ++filled) = SequenceToInert("STATICLOCALSEQ", DagOp(x, 10), c);
    DagOp(s, ++filled) = SequenceToInert("STATICEXPORTSEQ", DagOp(x, 11), c);
  }
  SetDagLength(s, filled + 1);
  return CallWith("MODDEF", s, c);
}

DAG TableToInert(DAG x, Converter &c) {
  DAG bounds = DagOp(x, 2);
  if (IsType(bounds, EXPSEQ))
    return Call3("TABLE", Convert(DagOp(x, 1), c), Convert(bounds, c), Convert(DagOp(x, 3), c), c);
  return Call2("TABLE", Convert(DagOp(x, 1), c), Convert(DagOp(x, 3), c), c);
}

DAG ForToInert(DAG x, Converter &c) {
  bool from = DagLength(x) == 8;
  if (DAG v = VerbatimIfNotSelected(from ? kIndexForFrom : kIndexForIn, x, c)) return v;
  Word n = DagLength(x);
  DAG s = NewSeq(n - 1);
  for (Word i = 1; i < n; i++) {
    DAG op = DagOp(x, i);
    // The body is the second-last slot.
    DagOp(s, i) = i == n - 2 ? BodyToInert(op, c) : Convert(op, c);
  }
  return CallWith(from ? "FORFROM" : "FORIN", s, c);
}

// The arguments of an rtable constructor call that rebuilds it, but the
// subtype, which the tag carries.
DAG RtableToInert(DAG x, Converter &c) {
  static const char *const kTags[] = {"ARRAY", "MATRIX", "VECTOR_COLUMN", "VECTOR_ROW"};
  int subtype = RtableSubtypeCodeOf(x);
  // Vectors take an index no list clears: only the type's own index keeps
  // them verbatim.
  int64_t index = subtype == RTABLE_ARRAY ? kIndexArray : subtype == RTABLE_MATRIX ? kIndexMatrix : HASHTAB;
  if (DAG v = VerbatimIfNotSelected(index, x, c)) return v;
  DAG functions = RtableIndexingSeq(x);
  Word nf = DagLength(functions) - 2;  // less the ring link
  int d = RtableNumDims(x);
  DAG options = DescribeRtableOptions(x, false);
  Word no = IsType(options, EXPSEQ) ? DagLength(options) - 1 : 1;
  DAG s = NewSeq(nf + (Word)d + 1 + no);
  Word at = 0;
  for (Word i = 1; i <= nf; i++) DagOp(s, ++at) = Convert(DagOp(functions, i), c);
  for (int k = 1; k <= d; k++)
    DagOp(s, ++at) = Call2("RANGE", Convert(NewInteger(RtableLowerBound(x, k)), c),
                           Convert(NewInteger(RtableUpperBound(x, k)), c), c);
  if (d == 0) {
    // No index set rebuilds an rtable without dimensions: its one element
    // goes in as the constructor's fill, as the printer writes it.
    DAG fill = new3(DagTypeBits(EQUATION), naminstall("fill"), FetchRtableSeq(x, EmptyExpseq));
    DagOp(s, ++at) = Convert(fill, c);
  } else {
    DAG entries = ListRtableEntriesInIndexOrder(x, false);
    DAG converted = NewSeq(DagLength(entries) - 1);
    for (Word i = 1; i < DagLength(entries); i++) {
      // Every element of a large rtable: an interrupt ends the conversion.
      SafePoint(c.state);
      DAG e = DagOp(entries, i);
      DagOp(converted, i) = Call2("EQUATION", Convert(DagOp(e, 1), c), Convert(DagOp(e, 2), c), c);
    }
    DagOp(s, ++at) = Call1("SET", CallWith("EXPSEQ", converted, c), c);
  }
  for (Word i = 1; i <= no; i++) DagOp(s, ++at) = Convert(IsType(options, EXPSEQ) ? DagOp(options, i) : options, c);
  return CallWith(kTags[subtype], s, c);
}

DAG IfToInert(DAG x, Converter &c) {
  Word n = DagLength(x) - 1;
  DAG s = NewSeq(n / 2 + 1);
  Word filled = 0;
  for (Word i = 1; i + 1 <= n; i += 2)
    DagOp(s, ++filled) = Call2("CONDPAIR", Convert(DagOp(x, i), c), BodyToInert(DagOp(x, i + 1), c), c);
  if (n % 2 == 1) DagOp(s, ++filled) = BodyToInert(DagOp(x, n), c);
  SetDagLength(s, filled + 1);
  return CallWith("IF", s, c);
}

DAG TryToInert(DAG x, Converter &c) {
  Word n = DagLength(x) - 1;
  DAG s = NewSeq(n);
  for (Word i = 1; i <= n; i++) {
    DAG op = DagOp(x, i);
    DagOp(s, i) = (i % 2 == 1 || i == n) ? BodyToInert(op, c) : Convert(op, c);
  }
  return CallWith("TRY", s, c);
}

DAG SaveToInert(DAG x, Converter &c) {
  DAG op = DagOp(x, 1);
  if (IsType(op, EXPSEQ) && DagLength(op) >= 2) {
    Word n = DagLength(op) - 1;
    DAG names = NewSeq(n - 1);
    for (Word i = 1; i < n; i++) DagOp(names, i) = Convert(DagOp(op, i), c);
    return Call2("SAVE", CallWith("EXPSEQ", names, c), Convert(DagOp(op, n), c), c);
  }
  return Call2("SAVE", Call0("EXPSEQ", c), Convert(op, c), c);
}

DAG ParamToInert(DAG x, Converter &c) {
  static const char *const kQueries[] = {"NARGS",  "ARGS",    "PROCNAME", "NRESULTS",
                                         "PARAMS", "NPARAMS", "REST",     "NREST",
                                         "OPTIONS", "NOPTIONS", "THISPROC"};
  int64_t i = (int64_t)x[1];
  if (i <= 0 && i >= -10) return Call0(kQueries[-i], c);
  return Call1("PARAM", Newint(i), c);
}

DAG ConvertByType(DAG x, DagTypeId type, Converter &c) {
  switch (type) {
    case INTPOS: return Call1("INTPOS", x, c);
    case INTNEG: return Call1("INTNEG", NegateNumber(x), c);
    case FLOAT: {
      DAG m = DagOp(x, 1);
      DAG mantissa = (Word)m == kNegativeZeroWord ? Call1("INTNEG", ImmediateInt(0), c) : Convert(m, c);
      DAG s = NewSeq(2);
      DagOp(s, 1) = mantissa;
      DagOp(s, 2) = Convert(DagOp(x, 2), c);
      if (DagLength(x) >= 5) s = WithAttributes(s, 2, DagOp(x, 4), c);
      return CallWith("FLOAT", s, c);
    }
    case HFLOAT: return Call1("HFLOAT", x, c);
    case STRING: return Call1("STRING", x, c);
    case NAME: return NameToInert(x, c);
    case TABLEREF:
    case FUNCTION:
    case EQUATION: {
      DAG s = NewSeq(2);
      DagOp(s, 1) = Convert(DagOp(x, 1), c);
      if (type == EQUATION) {
        DagOp(s, 2) = Convert(DagOp(x, 2), c);
      } else {
        DAG args = DagOp(x, 2);
        Word n = IsType(args, EXPSEQ) ? DagLength(args) - 1 : 1;
        DAG e = NewSeq(n);
        for (Word i = 1; i <= n; i++) DagOp(e, i) = Convert(IsType(args, EXPSEQ) ? DagOp(args, i) : args, c);
        DagOp(s, 2) = CallWith("EXPSEQ", e, c);
      }
      if (DagLength(x) >= 4) s = WithAttributes(s, 2, DagOp(x, 3), c);
      return CallWith(DagTypeName(type), s, c);
    }
    case PROD:
    case SUM: return PairsToInert(x, c);
    case SERIES: return SeriesToInert(x, c);
    case POLY: return Convert(ExpandPoly(x, 1), c);
    case ZPPOLY: return ZppolyToInert(x, c);
    case SDPOLY: return SdpolyToInert(x, c);
    case LIST:
    case SET: {
      DAG s = NewSeq(1);
      DAG elements = DagOp(x, 1);
      DagOp(s, 1) = IsType(elements, EXPSEQ) && DagLength(elements) == 1 ? Call0("EXPSEQ", c) : Convert(elements, c);
      if (DagLength(x) >= 3) s = WithAttributes(s, 1, DagOp(x, 2), c);
      const char *tag = type == SET ? "SET" : (x[0] & HeaderBit(41)) ? "OVERLOADLIST" : "LIST";
      return CallWith(tag, s, c);
    }
    case LOCAL: return Call1("LOCAL", Newint((int64_t)x[1]), c);
    case PARAM: return ParamToInert(x, c);
    case LEXICAL: {
      int64_t i = (int64_t)x[1];
      return i >= 0 ? Call1("LEXICAL_LOCAL", Newint(i), c) : Call1("LEXICAL_PARAM", Newint(-i), c);
    }
    case PROC: return ProcToInert(x, c);
    case MODDEF: return ModdefToInert(x, c);
    case TABLE: return TableToInert(x, c);
    case RTABLE: return RtableToInert(x, c);
    case FOR: return ForToInert(x, c);
    case IF: return IfToInert(x, c);
    case TRY: return TryToInert(x, c);
    case SAVE: return SaveToInert(x, c);
    case HASH: return HashBucketToInert(x, c);
    case HASHTAB: return HashtabToInert(x, c);
    case FOREIGN: KernelException(kForeignInInertForm);
    case BINARY:
    case GARBAGE:
      KernelException(kRawNodeInInertForm, strinstall(DagTypeName(type)));
    default:
      if (DagTypeName(type) == nullptr) KernelException(kRawNodeInInertForm, strinstall("unknown"));
      return GenericForm(x, c);
  }
}

}  // namespace

DAG ConvertToInert(DAG node, ToInertContext *context, _ThreadLocalData *state) {
  Converter c{context, state};
  if (node == nullptr) node = EmptyExpseq;
  Word *hit = TableSearch(context->memo, (Word)node);
  if (Found(hit)) return (DAG)hit[1];
  CheckStackDepth(state);
  DagTypeId type = DagType(node);
  if (DAG v = VerbatimIfNotSelected(type, node, c)) return v;
  DAG form = ConvertByType(node, type, c);
  form = Simplify(form, 1, state);
  TableReplace(context->memo, (Word)node, (Word)form);
  return form;
}

namespace {

void DisposeInertMemo(const char *, void *data) {
  ToInertContext *cx = static_cast<ToInertContext *>(data);
  TableDispose(cx->memo);
  if (cx->referenceMemo != nullptr) TableDispose(cx->referenceMemo);
}

}  // namespace

DAG RunToInert(DAG expression, DAG tags, uint8_t include, int64_t expansionLimit) {
  _ThreadLocalData *state = CurrentThreadState();
  ToInertContext cx;
  cx.memo = newhashtab(256);
  cx.expansionLimit = expansionLimit < 0 ? 0 : expansionLimit;
  cx.expansionDepth = 0;
  cx.referenceMemo = nullptr;
  memset(cx.selected, include ? 0 : 1, sizeof cx.selected);
  PushErrorProc(DisposeInertMemo, &cx, state);
  Word n = tags == nullptr ? 0 : IsType(tags, EXPSEQ) ? DagLength(tags) - 1 : 1;
  for (Word i = n; i >= 1; i--) {
    DAG designation = IsType(tags, EXPSEQ) ? DagOp(tags, i) : tags;
    int64_t variant;
    int64_t code = LookupInertTag(designation, &variant);
    int64_t index = code + variant;
    if (index >= 0 && index < kInertSelectionFlags) cx.selected[index] = include;
  }
  DAG form = ConvertToInert(expression, &cx, state);
  PopErrorProc(state);
  DisposeInertMemo(nullptr, &cx);
  return form;
}
