// Evaluation of an expression to the name it denotes (assignment targets, loop
// variables, evaln parameters), the member and index variants behind it, and
// the concatenation of names: `||`, cat with its ranges, and plain joining.
#include <cstring>
#include <string>

#include "eval/assignment_internal.h"
#include "eval/execution.h"
#include "modules/modules.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "print/print.h"
#include "simplify/simplify.h"
#include "store/foreign.h"

namespace {

const char kMsgFormalParameter[] = "illegal use of a formal parameter";
const char kMsgObjectAsName[] = "illegal use of an object as a name";
const char kMsgNotModule[] = "`%1` does not evaluate to a module";
const char kMsgRangeValues[] = "range values must be integers or characters";

// The 1-D printer's flags for text built into names: plain, without module prefixes.
constexpr uint32_t kNamePrintFlags = 0x1001;

_ThreadLocalData *State() { return CurrentThreadState(); }

DAG EvalSimplified(DAG x) {
  _ThreadLocalData *state = State();
  return Simplify(eval(x, nullptr, state), 1, state);
}

bool IsNameOrString(DAG x) { return IsType(x, NAME) || IsType(x, STRING); }

// A packed or squeezed record: MODULE header bits 41-42 not both clear.
bool IsRecordModule(DAG m) { return (m[0] & (HeaderBit(41) | HeaderBit(42))) != 0; }

// An object's method of that name, or null.
DAG ObjectMethod(DAG x, DAG name) {
  if (!IsObjectModule(x)) return nullptr;
  return LookupModuleMember(x, name);
}

[[noreturn]] void RaiseNotName(bool formal) { KernelException(formal ? kMsgFormalParameter : kMsgObjectAsName); }

DAG EvalToNameFrom(DAG x, bool formal);

// The first element of an overload list's sequence that is not 0 names the
// procedure through its second operand.
DAG OverloadTarget(DAG proc, bool formal) {
  if (DagLength(proc) > 5) {
    DAG body = DagOp(proc, 5);
    if (IsType(body, LIST) && (body[0] & HeaderBit(41))) {
      DAG s = DagOp(body, 1);
      for (Word i = 1; IsType(s, EXPSEQ) && i < DagLength(s); i++) {
        DAG e = DagOp(s, i);
        if (e == ImmediateInt(0)) continue;
        if (IsNode(e) && DagLength(e) > 2) return EvalToNameFrom(DagOp(e, 2), formal);
        break;
      }
    }
  }
  RaiseNotName(formal);
}

DAG EvalCallToName(DAG x) {
  _ThreadLocalData *state = State();
  const AssignmentNameSet &n = AssignNames();
  DAG head = DagOp(x, 1);
  DAG newHead = head == n.thisproc ? ExecutingActivation(state)->thisproc : EvalToName(head);
  DAG args = DagOp(x, 2);
  DAG newArgs = EvalSimplified(args);
  if (!IsType(newArgs, EXPSEQ)) newArgs = new2(DagTypeBits(EXPSEQ), newArgs);
  if (head == n.cat) {
    if (newHead == head && newArgs == args) return eval(x, nullptr, state);
    return ApplyFunction(newFUNCTION(newHead, newArgs), false, state);
  }
  DAG call = (newHead == head && newArgs == args) ? x : newFUNCTION(newHead, newArgs);
  return Simplify(call, 1, state);
}

DAG EvalSequenceToName(DAG x) {
  DAG copy = nullptr;
  for (Word i = 1; i < DagLength(x); i++) {
    DAG e = DagOp(x, i);
    DAG named = EvalToName(e);
    if (named != e && copy == nullptr) copy = ShallowCopyDag(x);
    if (copy != nullptr) DagOp(copy, i) = named;
  }
  return Simplify(copy != nullptr ? copy : x, 1, State());
}

// Frame references: a reference whose frame answers nothing new is no name.
DAG FrameValue(DAG x, bool formal) {
  DAG v = LookupFrameValue(x, State());
  if (v == x) RaiseNotName(formal);
  return v;
}

DAG EvalToNameFrom(DAG x, bool formal) {
  for (;;) {
    if (!IsNode(x)) RaiseNotName(formal);
    switch (HeaderType(x[0])) {
      case STRING: case NAME: case TABLE: case RTABLE: case MODULE: return x;
      case MEMBER: return MemberToName(x, nullptr, nullptr);
      case TABLEREF: return IndexToName(x, nullptr);
      case DCOLON: x = DagOp(x, 1); continue;
      case CATENATE: return ConcatenateNames(EvalToNameFrom(DagOp(x, 1), formal), EvalSimplified(DagOp(x, 2)));
      case FUNCTION: return EvalCallToName(x);
      case EXPSEQ: return EvalSequenceToName(x);
      case LOCAL: x = FrameValue(x, formal); continue;
      case PARAM: formal = true; x = FrameValue(x, formal); continue;
      case LEXICAL:
        if (ReferenceIndex(x) < 0) formal = true;
        x = FrameValue(x, formal);
        continue;
      case PROC: return OverloadTarget(x, formal);
      default: RaiseNotName(formal);
    }
  }
}

// An unassigned member learns which module it belongs to: its attribute
// ":-..." becomes the equation modulename = the module's name.
void NoteMemberModule(DAG member, DAG moduleName) {
  if (!IsType(member, NAME) || ValueOfName(member) != nullptr || !IsType(moduleName, NAME)) return;
  auto note = [&] {
    DAG attributes = DagOp(member, 2);
    if (!IsType(attributes, NAME) || strncmp(DagText(attributes), ":-", 2) != 0) return;
    DAG equation = new3(DagTypeBits(EQUATION), AssignNames().modulename, moduleName);
    DagOp(member, 2) = JoinExpseqs(attributes, equation);
  };
  AddressLockRegion lock(member, State());
  note();
}

DAG MemberToNameWith(DAG x, bool strip, DAG *moduleOut, DAG *objectOut) {
  if (moduleOut) *moduleOut = nullptr;
  if (objectOut) *objectOut = nullptr;
  _ThreadLocalData *state = State();
  const AssignmentNameSet &n = AssignNames();
  DAG m = DagOp(x, 1), member = DagOp(x, 2);
  if (m == EmptyExpseq || (IsType(m, EXPSEQ) && DagLength(m) == 1)) return member;
  DAG v = EvalSimplified(m);
  if (v == n.function) return Simplify(new3(DagTypeBits(MEMBER), n.function, member), 1, state);
  if (v == EmptyExpseq) return member;
  DAG selectionName = v;
  if (!IsType(v, MODULE)) v = EvalOneLevel(v);
  if (IsType(v, TABLE)) {
    DAG index = new2(DagTypeBits(EXPSEQ), new2(DagTypeBits(UNEVAL), member));
    return Simplify(new3(DagTypeBits(TABLEREF), v, index), 1, state);
  }
  // A foreign object with a member operation answers its own selections.
  if (const ForeignDescriptor *d = DescriptorOf(v); d != nullptr && d->member != nullptr)
    return Simplify(new3(DagTypeBits(MEMBER), v, ResolveFrameReferences(member, false, state)), 1, state);
  if (!IsType(v, MODULE)) KernelException(kMsgNotModule, ResolveFrameReferences(m, false, state));
  if (IsRecordModule(v)) {
    if (moduleOut) *moduleOut = v;
    if (IsType(m, LOCAL) || IsType(m, PARAM)) return Simplify(new3(DagTypeBits(MEMBER), v, member), 1, state);
    return x;
  }
  if (IsObjectModule(v) && objectOut) *objectOut = v;
  DAG field = FetchRecordField(v, member, m, 0);
  NoteMemberModule(field, selectionName);
  if (strip && IsType(field, DCOLON)) return DagOp(field, 1);
  return field;
}

// How an index variant turns a nested part of its base into a name.
enum class NestedIndex { Plain, Flagged, Assignment };

DAG IndexToNameWith(DAG x, bool strip, NestedIndex nested, DAG *moduleOut) {
  if (moduleOut) *moduleOut = nullptr;
  _ThreadLocalData *state = State();
  DAG b = DagOp(x, 1), written = DagOp(x, 2);
  DAG base;
  if (!IsNode(b)) RaiseNotName(false);
  switch (HeaderType(b[0])) {
    case STRING: case NAME: case TABLE: case RTABLE: case MODULE: base = b; break;
    case MEMBER: base = MemberToName(b, nullptr, nullptr); break;
    case TABLEREF:
      base = nested == NestedIndex::Flagged ? IndexToNameFlagged(b, strip, nullptr) : IndexToName(b, nullptr);
      break;
    case DCOLON: base = EvalToName(DagOp(b, 1)); break;
    case CATENATE: case FUNCTION: case EXPSEQ: case LOCAL: case PARAM: case LEXICAL: case PROC:
      base = EvalToName(b);
      break;
    default: RaiseNotName(false);
  }
  DAG i = EvalSimplified(written);
  DAG single = IsType(i, EXPSEQ) ? (DagLength(i) == 2 ? DagOp(i, 1) : nullptr) : i;
  if (IsType(base, NAME) && single != nullptr && IsType(single, NAME)) {
    DAG module = ValueOfName(base);
    if (IsType(module, MODULE)) {
      if (IsRecordModule(module)) {
        if (moduleOut) *moduleOut = module;
        return Simplify(new3(DagTypeBits(MEMBER), base, single), 1, state);
      }
      if (!IsObjectModule(module) || LookupModuleMember(module, AssignNames().indexOperator) == nullptr) {
        DAG field = FetchRecordField(module, single, x, 0);
        if (strip && IsType(field, DCOLON)) return DagOp(field, 1);
        return field;
      }
    }
  }
  DAG index;
  if (IsType(written, EXPSEQ) && DagLength(written) == 2 && !IsType(i, EXPSEQ))
    index = DagOp(written, 1) == i ? written : new2(DagTypeBits(EXPSEQ), i);
  else
    index = IsType(i, EXPSEQ) ? i : new2(DagTypeBits(EXPSEQ), i);
  DAG result = (base == b && index == written) ? x : new3(DagTypeBits(TABLEREF), base, index);
  return Simplify(result, 1, state);
}

// ---- Concatenation ----

DAG JoinedName(DAG left, const std::string &tail) {
  std::string text = DagText(left);
  text += tail;
  return IsType(left, STRING) ? strinstall(text.c_str()) : naminstall(text.c_str());
}

std::string IntegerText(DAG x) { return DagText(IntegerToName(x)); }

struct PrintTarget {
  std::string text, error;
};
void PutToTarget(void *data, int ch) { static_cast<PrintTarget *>(data)->text.push_back(char(ch)); }
void ErrorToTarget(void *data, const char *message) {
  PrintTarget *t = static_cast<PrintTarget *>(data);
  if (t->error.empty()) t->error = message != nullptr ? message : "?";
}

// x printed in 1-D form; a printer error is raised as a kernel error.
std::string PrintedText(DAG x) {
  PrintTarget target;
  PrintKovra(x, PutToTarget, ErrorToTarget, 0, kNamePrintFlags, nullptr, &target);
  if (!target.error.empty()) KernelException(target.error.c_str());
  return target.text;
}

bool IsIntegerDag(DAG x) { return IsInteger(x); }

bool IsTypeFromName(DAG x) { return IsNode(x) && HeaderType(x[0]) >= NAME; }

// One-character texts (names or strings) bound a character range.
bool IsOneCharacter(DAG x) { return IsNameOrString(x) && DagText(x)[0] != 0 && DagText(x)[1] == 0; }

// left || e (or e || right) for each element e of a sequence, as a sequence.
// The results go straight into the new sequence, which holds each one while
// the next is made.
DAG ConcatenateEach(DAG items, DAG fixed, bool itemsOnLeft) {
  Word n = DagLength(items);
  DAG s = NewExpseqOf(n - 1);
  for (Word i = 1; i < n; i++) {
    DAG part = itemsOnLeft ? ConcatenateNames(DagOp(items, i), fixed) : ConcatenateNames(fixed, DagOp(items, i));
    DagOp(s, i) = part;
  }
  return Simplify(s, 1, State());
}

DAG ConcatRangeIntegers(DAG left, DAG l, DAG r) {
  int64_t lo = IntegerValue(l), hi = IntegerValue(r);
  DAG s = new1(DagTypeBits(EXPSEQ));
  for (int64_t v = lo; v <= hi; v++) s = Append2(s, JoinedName(left, std::to_string(v)));
  return Simplify(s, 1, State());
}

DAG ConcatRangeCharacters(DAG left, DAG l, DAG r) {
  unsigned char lo = (unsigned char)DagText(l)[0], hi = (unsigned char)DagText(r)[0];
  DAG s = new1(DagTypeBits(EXPSEQ));
  for (unsigned c = lo; c <= hi; c++) s = Append2(s, JoinedName(left, std::string(1, char(c))));
  return Simplify(s, 1, State());
}

DAG Catenate(DAG left, DAG right) { return new3(DagTypeBits(CATENATE), left, right); }

}  // namespace

DAG EvalToName(DAG x) { return EvalToNameFrom(x, false); }

DAG EvalAssignable(DAG x) {
  if (IsType(x, MEMBER)) return MemberToNameForAssignment(x, nullptr, nullptr);
  if (IsType(x, TABLEREF)) return IndexToNameForAssignment(x, nullptr);
  return EvalToName(x);
}

DAG ResolveSelectionTarget(DAG x, int strip, DAG *moduleOut, DAG *objectOut) {
  if (IsType(x, MEMBER)) return MemberToNameFlagged(x, strip, moduleOut, objectOut);
  if (objectOut) *objectOut = nullptr;
  if (IsType(x, TABLEREF)) return IndexToNameFlagged(x, strip, moduleOut);
  if (moduleOut) *moduleOut = nullptr;
  return EvalToName(x);
}

DAG MemberToNameForAssignment(DAG x, DAG *m, DAG *o) { return MemberToNameWith(x, false, m, o); }
DAG MemberToName(DAG x, DAG *m, DAG *o) { return MemberToNameWith(x, true, m, o); }
DAG MemberToNameFlagged(DAG x, int strip, DAG *m, DAG *o) { return MemberToNameWith(x, strip != 0, m, o); }
DAG IndexToNameForAssignment(DAG x, DAG *m) { return IndexToNameWith(x, false, NestedIndex::Plain, m); }
DAG IndexToName(DAG x, DAG *m) { return IndexToNameWith(x, true, NestedIndex::Flagged, m); }
DAG IndexToNameFlagged(DAG x, int strip, DAG *m) { return IndexToNameWith(x, strip != 0, NestedIndex::Plain, m); }

DAG ConcatenateNames(DAG left, DAG right) {
  const AssignmentNameSet &n = AssignNames();
  _ThreadLocalData *state = State();
  if (!IsNode(left)) return Catenate(left, right);
  if (IsType(left, EXPSEQ)) {
    return ConcatenateEach(left, right, true);
  }
  if (left == n.NULLName) return right;
  if (DAG method = ObjectMethod(left, n.concatOperator)) return CallProcedure2(method, left, right, state);
  if (!IsNameOrString(left)) return Catenate(left, right);
  for (;;) {
    if (IsIntegerDag(right)) return JoinedName(left, IntegerText(right));
    switch (HeaderType(right[0])) {
      case FLOAT: case HFLOAT: return JoinedName(left, PrintedText(right));
      case STRING: case NAME: return JoinedName(left, DagText(right));
      case TABLEREF: {
        DAG base = DagOp(right, 1);
        if (IsType(base, NAME) || IsType(base, TABLEREF))
          return Simplify(new3(DagTypeBits(TABLEREF), ConcatenateNames(left, base), DagOp(right, 2)), 1, state);
        return Catenate(left, right);
      }
      case EXPSEQ: {
        if (DagLength(right) == 1) return left;
        for (Word i = 1; i < DagLength(right); i++) {
          DAG e = DagOp(right, i);
          if (!IsIntegerDag(e) && !IsNameOrString(e)) return Catenate(left, right);
        }
        return ConcatenateEach(right, left, false);
      }
      case RANGE: {
        DAG l = DagOp(right, 1), r = DagOp(right, 2);
        if (l == r) {
          right = l;
          if (!IsNode(right) && !IsIntegerDag(right)) return Catenate(left, right);
          continue;
        }
        if (IsIntegerDag(l) && IsIntegerDag(r)) return ConcatRangeIntegers(left, l, r);
        if (IsType(l, STRING) && IsType(r, STRING) && IsOneCharacter(l) && IsOneCharacter(r))
          return ConcatRangeCharacters(left, l, r);
        if (IsTypeFromName(l) || IsTypeFromName(r)) return Catenate(left, right);
        KernelException(kMsgRangeValues);
      }
      default:
        if (DAG method = ObjectMethod(right, n.concatOperator)) return CallProcedure2(method, left, right, state);
        return Catenate(left, right);
    }
  }
}

namespace {

// cat's text building over parts[start..]: prefix is the text so far.
DAG ConcatenateFrom(DAG parts, Word start, std::string prefix, bool stringResult);

DAG FinishText(const std::string &text, bool stringResult) {
  return stringResult ? strinstall(text.c_str()) : naminstall(text.c_str());
}

// The remaining parts after position i, as a new sequence.
DAG PartsAfter(DAG parts, Word i) {
  Word n = DagLength(parts);
  DAG rest = newl2(n > i ? n - i : 1, DagTypeBits(EXPSEQ));
  for (Word k = i + 1; k < n; k++) DagOp(rest, k - i) = DagOp(parts, k);
  return rest;
}

// The range part at position i expanded: one result for each value (an
// EXPSEQ, so that the values stay reachable while the results are made).
DAG ExpandRangePart(DAG parts, Word i, const std::string &prefix, bool stringResult, DAG values) {
  DAG result = new1(DagTypeBits(EXPSEQ));
  for (Word j = 1; j < DagLength(values); j++) {
    DAG v = DagOp(values, j);
    Word n = DagLength(parts);
    DAG rebuilt = newl2(n - i + 2, DagTypeBits(EXPSEQ));
    DagOp(rebuilt, 1) = FinishText(prefix, stringResult);
    DagOp(rebuilt, 2) = v;
    for (Word k = i + 1; k < n; k++) DagOp(rebuilt, k - i + 2) = DagOp(parts, k);
    DAG one = ConcatenateFrom(rebuilt, 1, "", stringResult);
    if (IsType(one, EXPSEQ))
      for (Word k = 1; k < DagLength(one); k++) result = Append2(result, DagOp(one, k));
    else
      result = Append2(result, one);
  }
  return Simplify(result, 1, CurrentThreadState());
}

// The innermost base of an indexed name's chain.
DAG InnermostBase(DAG x) {
  while (IsType(x, TABLEREF)) x = DagOp(x, 1);
  return x;
}

DAG ReplaceInnermostBase(DAG x, DAG base) {
  if (!IsType(x, TABLEREF)) return base;
  DAG copy = ShallowCopyDag(x);
  DagOp(copy, 1) = ReplaceInnermostBase(DagOp(x, 1), base);
  return copy;
}

bool PrintsDirectly(DAG x) {
  if (IsInteger(x)) return true;
  switch (HeaderType(x[0])) {
    case RATIONAL: case FLOAT: case HFLOAT: case NAME: case LOCAL: case PARAM: case LEXICAL: case TABLE:
    case RTABLE: case BINARY: case HASH: case HASHTAB: case FOREIGN:
      return true;
    default: return false;
  }
}

DAG ConcatenateFrom(DAG parts, Word start, std::string prefix, bool stringResult) {
  _ThreadLocalData *state = CurrentThreadState();
  Word n = DagLength(parts);
  for (Word i = start; i < n; i++) {
    DAG part = DagOp(parts, i);
    if (IsType(part, UNEVAL)) part = DagOp(part, 1);
    bool last = i + 1 == n;
    if (IsType(part, STRING)) {
      prefix += DagText(part);
    } else if (IsType(part, NAME)) {
      prefix += DagText(part);
    } else if (IsType(part, TABLEREF) && last && IsType(InnermostBase(part), NAME)) {
      DAG base = ApplyOutputAliases(InnermostBase(part));
      std::string text = prefix + (IsType(base, NAME) ? std::string(DagText(base)) : PrintedText(base));
      return Simplify(ReplaceInnermostBase(part, FinishText(text, stringResult)), 1, state);
    } else if (IsType(part, CATENATE) || IsType(part, FUNCTION)) {
      DAG rest = last ? nullptr : ConcatenateFrom(PartsAfter(parts, i), 1, "", stringResult);
      if (i == 1 && prefix.empty()) return rest == nullptr ? part : Catenate(part, rest);
      DAG head = Catenate(FinishText(prefix, false), part);
      return rest == nullptr ? head : Catenate(head, rest);
    } else if (IsType(part, RANGE)) {
      DAG l = DagOp(part, 1), r = DagOp(part, 2);
      if (l == r) {
        prefix += IsNameOrString(l) ? std::string(DagText(l)) : PrintedText(l);
        continue;
      }
      if (IsInteger(l) && IsInteger(r)) {
        int64_t lo = IntegerValue(l), hi = IntegerValue(r);
        Word count = hi < lo ? 0 : Word(hi) - Word(lo) + 1;
        DAG values = NewExpseqOf(count);
        for (Word k = 0; k < count; k++) {
          DAG v = NewInteger(int64_t(Word(lo) + k));
          DagOp(values, k + 1) = v;
        }
        return ExpandRangePart(parts, i, prefix, stringResult, values);
      }
      if (IsOneCharacter(l) && IsOneCharacter(r)) {
        unsigned lo = (unsigned char)DagText(l)[0], hi = (unsigned char)DagText(r)[0];
        DAG values = NewExpseqOf(hi < lo ? 0 : hi - lo + 1);
        for (unsigned c = lo; c <= hi; c++) {
          char text[2] = {char(c), 0};
          DAG v = stringResult ? strinstall(text) : naminstall(text);
          DagOp(values, c - lo + 1) = v;
        }
        return ExpandRangePart(parts, i, prefix, stringResult, values);
      }
      if (IsType(l, NAME) || IsTypeFromName(l) || IsTypeFromName(r)) continue;
      KernelException(kMsgRangeValues);
    } else if (PrintsDirectly(part)) {
      prefix += PrintedText(part);
    } else {
      prefix += PrintedText(ApplyOutputAliases(part));
    }
  }
  return FinishText(prefix, stringResult);
}

}  // namespace

DAG ConcatenateWithRanges(DAG parts) {
  if (!IsType(parts, EXPSEQ)) parts = new2(DagTypeBits(EXPSEQ), parts);
  bool stringResult = false;
  if (DagLength(parts) > 1) {
    DAG first = DagOp(parts, 1);
    stringResult = IsType(first, STRING) || (IsType(first, RANGE) && IsType(DagOp(first, 1), STRING));
  }
  return ConcatenateFrom(parts, 1, "", stringResult);
}

DAG ConcatenateToName(DAG sequence) {
  if (!IsType(sequence, EXPSEQ)) sequence = new2(DagTypeBits(EXPSEQ), sequence);
  if (DagLength(sequence) == 1) return naminstall("");
  std::string text;
  for (Word i = 1; i < DagLength(sequence); i++) {
    DAG e = DagOp(sequence, i);
    if (IsNameOrString(e)) text += DagText(e);
  }
  return IsType(DagOp(sequence, 1), STRING) ? strinstall(text.c_str()) : naminstall(text.c_str());
}
