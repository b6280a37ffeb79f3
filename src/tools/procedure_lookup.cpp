// Procedure lookup and naming for the debugger. Users name the procedure to
// stop in however they reach it; the library debugger can only refer to a
// procedure by a global name, so procedures without one get a made-up name.
#include "tools/lookup.h"

#include <cstdio>
#include <string>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "io/io.h"
#include "modules/modules.h"
#include "simplify/simplify.h"
#include "parse/parse.h"

namespace {

constexpr char kMsgProcedureNameExpected[] = "procedure name expected";
constexpr char kAnonymousNameFormat[] = "unknown/%lX";
constexpr char kMemberAddressFormat[] = "/%lX";
constexpr char kMemberFormat[] = "%A(%Q)";
constexpr char kReturnTypeFormat[] = "::%A";
// Made-up names carry only the low half of an address, enough to tell the
// procedures of one session apart and short enough to type.
constexpr unsigned long kAddressMask = 0xFFFFFFFFul;
constexpr Word kProcOptionsWord = 3, kProcParametersWord = 1, kProcReturnTypeWord = 11;

DAG Fail(int raise) {
  if (raise) KernelException(kMsgProcedureNameExpected);
  return nullptr;
}

bool IsEncrypted(DAG p) { return ProcedureOptionWord(DagOp(p, kProcOptionsWord)) & kOptionEncrypted; }

std::string AddressText(const char *format, DAG p) {
  char text[32];
  std::snprintf(text, sizeof text, format, (unsigned long)(uintptr_t)p & kAddressMask);
  return text;
}

// A name with per-thread values gets the calling thread's value.
void SetValue(DAG name, DAG value) {
  if (name[0] & kNameThreadLocalBit)
    SetThreadLocalValue(name, value);
  else
    PublishNameValue(name, value);
}

bool HeldByOtherProcedure(DAG name, DAG p) {
  DAG value = GetNameValue(name);
  return IsType(value, PROC) && value != p;
}

// The stand-in for an encrypted procedure: no parameters, no body, only the
// encrypted flag, so nothing of the original can be read through it.
DAG DummyEncryptedProcedure() {
  DAG e = EmptyExpseq;
  DAG options = new2(DagTypeBits(EXPSEQ), (DAG)(Word(1) | kOptionEncrypted));
  DAG record = newBinary(2, 0);
  record[1] = 0;
  DAG proc = new12(DagTypeBits(PROC), e, e, options, e, e, e, e, e, record, e, e);
  return Simplify(proc, 1, CurrentThreadState());
}

DAG DisplayNameOf(DAG pair) { return OverloadMemberDisplayName(DagOp(pair, 1), DagOp(pair, 2)); }

struct MemberCall {
  OverloadMemberOperation operation;
  DAG n, memberName, procedure, condition;
};

// CallTrappingErrors passes one word: the record of the call, on this stack.
DAG RunMemberOperation(DAG record) {
  MemberCall *call = reinterpret_cast<MemberCall *>(record);
  call->operation(call->n, call->memberName, call->procedure, call->condition);
  return EmptyExpseq;
}

DAG NameMember(DAG memberName, DAG p) {
  int failed = 0;
  DAG d = CallTrappingErrors(DisplayNameOf, new3(DagTypeBits(EXPSEQ), memberName, p), &failed);
  if (failed || !IsType(d, NAME)) return NameAnonymousProcedure(p);
  if (HeldByOtherProcedure(d, p))
    d = naminstall((std::string(DagText(d)) + AddressText(kMemberAddressFormat, p)).c_str());
  SetValue(d, p);
  return d;
}

// Evaluation to the end of a chain of names: a name whose value is a
// procedure or module gives that value, not itself.
DAG EvalFully(DAG x) {
  DAG lastName = nullptr;
  return eval(x, &lastName, CurrentThreadState());
}

bool IsMemberForm(DAG m) { return IsType(m, NAME) || IsType(m, TABLEREF) || IsType(m, MEMBER); }

}  // namespace

DAG EvalMemberChain(DAG chain) {
  if (!IsType(chain, DCOLON)) return EvalFully(chain);
  DAG v = EvalMemberChain(DagOp(chain, 1));
  if (!IsType(v, MODULE)) return v;
  DAG member = LookupModuleMember(v, DagOp(chain, 2));
  return member == nullptr ? ImmediateInt(0) : EvalFully(member);
}

DAG ResolveProcedure(DAG x, int raise) {
  _ThreadLocalData *state = CurrentThreadState();
  switch (IsNode(x) ? HeaderType(x[0]) : INTPOS) {
    case PROC:
      return x;
    case NAME: {
      DAG lastName = nullptr;
      DAG v = EvalName(x, true, &lastName, state);
      if (IsType(v, PROC)) return v;
      if (IsType(v, MODULE)) return ResolveProcedure(v, raise);
      return Fail(raise);
    }
    case MODULE: {
      DAG apply = LookupModuleMember(x, naminstall("ModuleApply"), 1);
      return apply != nullptr ? ResolveProcedure(apply, raise) : Fail(raise);
    }
    case TABLEREF: {
      DAG v = EvalFully(x);
      if (IsType(v, PROC)) return v;
      if (IsType(v, TABLEREF)) {
        DAG base = StripTableRefs(v);
        DAG value = IsType(base, NAME) ? GetNameValue(base) : nullptr;
        if (IsType(value, PROC)) return value;
      }
      return Fail(raise);
    }
    case DCOLON: {
      DAG left = DagOp(x, 1);
      DAG v = IsType(left, DCOLON) ? EvalMemberChain(left) : EvalFully(left);
      if (IsType(v, PROC)) return v;
      if (IsType(v, MODULE)) {
        DAG member = LookupModuleMember(v, DagOp(x, 2));
        if (member != nullptr) return ResolveProcedure(member, raise);
      }
      return Fail(raise);
    }
    default:
      return Fail(raise);
  }
}

DAG NameAnonymousProcedure(DAG p) {
  if (IsEncrypted(p)) return newLocalName("unknown", DummyEncryptedProcedure(), nullptr);
  std::string base = AddressText(kAnonymousNameFormat, p);
  DAG name = naminstall(base.c_str());
  for (int k = 2; HeldByOtherProcedure(name, p); k++) name = naminstall((base + "_" + std::to_string(k)).c_str());
  SetValue(name, p);
  return name;
}

DAG OverloadMemberDisplayName(DAG name, DAG p) {
  DAG parameters = DagOp(p, kProcParametersWord);
  Word count = IsType(parameters, EXPSEQ) ? DagLength(parameters) - 1 : 0;
  DAG arguments = newl2(count + 2, DagTypeBits(EXPSEQ));
  DagOp(arguments, 1) = name;
  for (Word i = 1; i <= count; i++) DagOp(arguments, i + 1) = DagOp(parameters, i);
  std::string text = DagText(FormatViaIolib(kMemberFormat, arguments));
  if (DagLength(p) > kProcReturnTypeWord)
    text += DagText(FormatViaIolib(kReturnTypeFormat, DagOp(p, kProcReturnTypeWord)));
  return naminstall(text.c_str());
}

int ForEachOverloadMember(DAG name, DAG procedure, DAG n, DAG condition, OverloadMemberOperation operation) {
  DAG members = OverloadCandidatesOf(procedure);
  if (members == nullptr || DagLength(members) == 1) return 0;
  int succeeded = 0;
  for (Word i = 1; i < DagLength(members); i++) {
    DAG m = DagOp(members, i);
    if (IsType(m, EQUATION)) m = DagOp(m, 2);
    DAG memberName = name;
    if (IsMemberForm(m)) {
      memberName = m;
      m = EvalOneLevel(m);
    }
    DAG p = ResolveProcedure(m, 1);
    if (OverloadCandidatesOf(p) == nullptr) {
      NameMember(memberName, p);
      MemberCall call = {operation, n, memberName, p, condition};
      int failed = 0;
      CallTrappingErrors(RunMemberOperation, reinterpret_cast<DAG>(&call), &failed);
      if (!failed) succeeded = 1;
    } else if ((ProcedureOptionWord(DagOp(p, kProcOptionsWord)) & 0x0E) != 2 &&
               ForEachOverloadMember(memberName, p, n, condition, operation)) {
      succeeded = 1;
    }
  }
  return succeeded;
}
