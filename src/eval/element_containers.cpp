// The container an element assignment stores into: for T[i][j] := v the value
// of T[i], found the way an assignment needs it. Protected tables are
// refused, names are followed to what they hold, and the inner element is
// selected without anything being created.
#include "builtins/builtins.h"
#include "eval/execution.h"

static const char kMsgProtectedTable[] =
    "attempting to assign to array/table `%1` which is protected.  Try declaring `local %2`; see ?protect for "
    "details.";
static const char kMsgModuleIndex[] = "index must evaluate to a name when indexing a module";

static bool IsProtected(DAG name) {
  DAG attributes = DagOp(name, 2);
  if (attributes == EmptyExpseq || attributes == nullptr) return false;
  DAG p = ExecNames().protectedName;
  return attributes == p || FindInExpseq(attributes, p) != 0;
}

static bool IsObject(DAG module) { return IsObjectModule(module); }

static DAG IndexModule(DAG b, DAG index, DAG expression, _ThreadLocalData *state) {
  (void)state;
  if (IsObject(b)) {
    DAG method = LookupModuleMember(b, ExecNames().indexOperator);
    if (method != nullptr) {
      DAG list = new2(DagTypeBits(LIST), index);
      return CallProcedureSeq(method, new3(DagTypeBits(EXPSEQ), b, list));
    }
  }
  DAG key = UnwrapSingleton(index);
  if (!IsType(key, NAME) && !IsType(key, STRING)) KernelException(kMsgModuleIndex);
  if (IsType(key, STRING)) key = naminstall(DagText(key));
  DAG member = FetchRecordField(b, key, expression, 0);
  if (member == nullptr) return new3(DagTypeBits(TABLEREF), b, index);
  if (IsType(member, NAME) && !(b[0] & (HeaderBit(41) | HeaderBit(42)))) return EvalName(member, true, nullptr, state);
  return member;
}

DAG ResolveIndexedBase(DAG x, _ThreadLocalData *state) {
  while (IsType(x, NAME)) {
    if (IsProtected(x)) KernelException(kMsgProtectedTable, x, x);
    DAG v = EvalName(x, true, nullptr, state);
    if (v == x || v == nullptr || IsImmediate(v) || !(IsType(v, NAME) || IsType(v, TABLEREF) || IsType(v, FUNCTION)))
      return v == nullptr ? x : v;
    x = v;
  }
  if (IsType(x, FUNCTION)) return eval(x, nullptr, state);
  if (!IsType(x, TABLEREF)) return x;

  DAG index = DagOp(x, 2);
  DAG b = ResolveIndexedBase(DagOp(x, 1), state);
  bool single = IsType(index, EXPSEQ) && DagLength(index) == 2;
  DAG found = nullptr;
  switch (IsImmediate(b) ? INTPOS : DagType(b)) {
    case STRING:
      if (single) found = SelectStringCharacters(b, DagOp(index, 1), STRING);
      break;
    case ZPPOLY:
      if (single)
        found = IsType(DagOp(index, 1), RANGE) ? IndexZppolyRange(b, DagOp(index, 1)) : IndexZppoly(b, DagOp(index, 1));
      break;
    case EXPSEQ:
    case LIST:
    case SET:
      found = SelectListElements(b, index);
      break;
    case TABLE: {
      DAG entry = ApplyIndexingFunction(index, nullptr, b, nullptr);
      if (entry != (DAG)kTableNoEntry) return entry;
      // The absent entry stays under the name it was reached by, where the
      // assignment will create it.
      return new3(DagTypeBits(TABLEREF), DagOp(x, 1), index);
    }
    case RTABLE:
      found = IndexRtable(b, index);
      break;
    case MODULE:
      return IndexModule(b, index, x, state);
    default:
      break;
  }
  return found != nullptr ? found : new3(DagTypeBits(TABLEREF), b, index);
}
