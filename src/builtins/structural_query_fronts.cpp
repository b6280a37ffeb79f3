// The fronts of the structural queries has, hastype, indets, numboccur,
// length and lexorder: they choose the walker from the arguments and the
// option of an indexed head (indets[flat], length[shortname]) and turn its
// answer into true, false, a set or an integer.
#include <cstring>

#include "builtins/builtin_cases.h"

namespace {

DAG TruthName(bool b) { return Name(b ? "true" : "false"); }

// The option an indexed head carries: f[option].
bool HeadHasOption(DAG head, const char *option) {
  if (!IsType(head, TABLEREF)) return false;
  DAG index = DagOp(head, 2);
  return IsType(index, EXPSEQ) && DagLength(index) == 2 && IsNameText(DagOp(index, 1), option);
}

// The elements of a LIST or SET, else x itself.
DAG ElementsOrSelf(DAG x) { return IsType(x, LIST) || IsType(x, SET) ? DagOp(x, 1) : x; }

}  // namespace

DAG HasBuiltin(DAG args, DAG head) {
  if (ArgCount(args) != 2) RaiseArgumentCountError(head, 2, 2, (int64_t)ArgCount(args));
  DAG e = Arg(args, 1), x = Arg(args, 2);
  if (IsType(x, LIST) || IsType(x, SET)) return TruthName(HasAnySubexpr(e, DagOp(x, 1)));
  return TruthName(HasSubexpr(e, x));
}

DAG IndetsBuiltin(DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n < 1 || n > 2) RaiseArgumentCountError(head, 1, 2, (int64_t)n);
  bool flat = HeadHasOption(head, "flat");
  DAG e = Arg(args, 1);
  if (n == 1) return flat ? CollectIndetsFlat(e) : CollectIndets(e);
  DAG found = IndetsOfType(e, Arg(args, 2), flat ? 1 : 0, state);
  return Simplify(new2(DagTypeBits(SET), found), 1, state);
}

DAG NumboccurBuiltin(DAG args, DAG head) {
  if (ArgCount(args) != 2) RaiseArgumentCountError(head, 2, 2, (int64_t)ArgCount(args));
  return Newint(CountOccurrences(Arg(args, 1), ElementsOrSelf(Arg(args, 2))));
}

DAG LengthBuiltin(DAG args, DAG head) {
  DAG e = ArgCount(args) == 1 ? Arg(args, 1) : args;
  return Newint(HeadHasOption(head, "shortname") ? ComputeShortLength(e) : ComputeExprLengthRec(e));
}

DAG LexorderBuiltin(DAG args, DAG head) {
  if (ArgCount(args) != 2) RaiseArgumentCountError(head, 2, 2, (int64_t)ArgCount(args));
  const char *texts[2];
  for (Word i = 1; i <= 2; i++) {
    DAG a = Arg(args, i);
    if (IsType(a, NAME) || IsType(a, STRING)) texts[i - 1] = DagText(a);
    else if (IsType(a, TABLEREF)) texts[i - 1] = DagText(ConvertCore(a, Name("string")));
    else RaiseArgumentTypeError(head, int64_t(i), i == 1 ? "s1" : "s2", nullptr, a);
  }
  return Name(std::strcmp(texts[0], texts[1]) <= 0 ? "true" : "false");
}

DAG HastypeBuiltin(DAG args, DAG head) {
  Word n = ArgCount(args);
  if (n == 3 && IsNameText(Arg(args, 3), "exclude_container"))
    return Name(HasSubexprOfType(Arg(args, 1), Arg(args, 2)) ? "true" : "false");
  if (n != 2) RaiseArgumentCountError(head, 2, 2, (int64_t)n);
  DAG e = Arg(args, 1), t = Arg(args, 2);
  if (DagTypeId id = MapTypeNameToDagType(t)) return TruthName(HasDagType(e, id));
  return TruthName(HasTypeOperand(e, t));
}
