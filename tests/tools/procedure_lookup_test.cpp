// Procedure lookup and naming for the debugger: the forms a procedure is
// given in, the made-up names of anonymous and encrypted procedures, and the
// walk over the members of overloaded procedures with their display names.
#include <regex>
#include <vector>

#include "../builtins/builtin_test_support.h"
#include "../eval/statement_test_support.h"
#include "modules/modules.h"
#include "tools/lookup.h"

using namespace builtin_test;

namespace {

class ProcedureLookup : public BuiltinTest {
 protected:
  static void Run(const std::string &text) {
    eval_test::Outcome o = eval_test::RunStatements(text);
    ASSERT_EQ(o.code, 0) << text << ": " << o.text;
  }
  static DAG ValueOf(const char *name) { return GetNameValue(naminstall(name)); }
  // A module or overload statement run through the executor here shows its
  // value without assigning it, so those values are evaluated and stored.
  static void Define(const char *name, const std::string &module) {
    DAG m = nullptr;
    std::string error = Raised([&] { m = eval(Parse(module), nullptr, CurrentThreadState()); });
    ASSERT_EQ(error, "") << module;
    ASSERT_TRUE(IsType(m, MODULE) || IsType(m, PROC)) << module;
    PublishNameValue(naminstall(name), m);
  }
  static DAG Resolved(const std::string &text) { return ResolveProcedure(Parse(text), 0); }
  // A copy of p whose option word carries the encrypted flag.
  static DAG Encrypted(DAG p) {
    DAG copy = ShallowCopyDag(p);
    Word word = ProcedureOptionWord(DagOp(p, 3)) | kOptionEncrypted;
    DagOp(copy, 3) = new2(DagTypeBits(EXPSEQ), (DAG)word);
    return copy;
  }
};

TEST_F(ProcedureLookup, ResolvesEachForm) {
  Run("lk_f := proc(x) x end proc: lk_g := proc() 2 end proc: lk_t := table([1 = eval(lk_g)]):");
  Define("lk_m", "module() export lk_e, ModuleApply; lk_e := proc() 3 end proc; ModuleApply := proc() 4 end proc; "
                 "end module");
  Define("lk_plain", "module() export lk_e; lk_e := proc() 5 end proc end module");
  Define("lk_hidden", "module() local ModuleApply; ModuleApply := proc() 9 end proc end module");
  Define("lk_outer", "module() export n; n := module() export g; g := proc() 6 end proc end module end module");
  DAG f = ValueOf("lk_f");
  // The procedures are told apart by their printed bodies.
  struct Case {
    const char *text, *expected;
  } cases[] = {
      {"lk_f", "proc (x) x end proc"},
      {"lk_m", "proc () 4 end proc"},
      {"lk_f[1]", "proc (x) x end proc"},
      {"lk_t[1]", "proc () 2 end proc"},
      {"lk_m::lk_e", "proc () 3 end proc"},
      {"lk_f::anything", "proc (x) x end proc"},
      {"(lk_outer::n)::g", "proc () 6 end proc"},
      {"lk_plain", "<null>"},
      {"lk_hidden", "proc () 9 end proc"},
      {"lk_plain::missing", "<null>"},
      {"(lk_outer::missing)::g", "<null>"},
      {"lk_unassigned", "<null>"},
      {"lk_m:-lk_e", "<null>"},
      {"lk_f(1)", "<null>"},
      {"7", "<null>"},
  };
  for (const Case &c : cases) {
    std::string got;
    std::string error = Raised([&] { got = Print(Resolved(c.text)); });
    EXPECT_EQ(error, "") << c.text;
    EXPECT_EQ(got, c.expected) << c.text;
  }
  EXPECT_EQ(ResolveProcedure(f, 0), f);
  EXPECT_EQ(Raised([] { ResolveProcedure(Parse("lk_plain"), 1); }), "procedure name expected");
  EXPECT_EQ(Raised([] { ResolveProcedure(ImmediateInt(3), 1); }), "procedure name expected");
  EXPECT_EQ(Raised([] { ResolveProcedure(Parse("lk_f"), 1); }), "");
}

TEST_F(ProcedureLookup, EvaluatesMemberChains) {
  Define("lc_m", "module() export n, v; v := 11; n := module() export w; w := 12 end module end module");
  EXPECT_EQ(Print(EvalMemberChain(Parse("(lc_m::n)::w"))), "12");
  EXPECT_EQ(Print(EvalMemberChain(Parse("lc_m::v"))), "11");
  EXPECT_EQ(EvalMemberChain(Parse("lc_m::absent")), ImmediateInt(0));
  // A value that is no module ends the walk with itself.
  EXPECT_EQ(Print(EvalMemberChain(Parse("(lc_m::v)::w"))), "11");
  EXPECT_EQ(Print(EvalMemberChain(Parse("1+1"))), "2");
}

TEST_F(ProcedureLookup, NamesAnonymousProcedures) {
  DAG p = Simplify(eval(Parse("proc(x) x + 41 end proc"), nullptr, CurrentThreadState()), 1, CurrentThreadState());
  DAG name = NameAnonymousProcedure(p);
  ASSERT_TRUE(IsType(name, NAME));
  char expected[32];
  snprintf(expected, sizeof expected, "unknown/%lX", (unsigned long)((uintptr_t)p & 0xFFFFFFFFu));
  EXPECT_EQ(std::string(DagText(name)), expected);
  EXPECT_TRUE(std::regex_match(DagText(name), std::regex("unknown/[0-9A-F]{1,8}")));
  EXPECT_EQ(name, naminstall(expected));
  EXPECT_EQ(GetNameValue(name), p);
  EXPECT_EQ(NameAnonymousProcedure(p), name);
  // Another procedure holding the name pushes p to the first free suffix.
  DAG other = Parse("proc() 0 end proc");
  PublishNameValue(name, other);
  PublishNameValue(naminstall((std::string(expected) + "_2").c_str()), Parse("proc() 1 end proc"));
  DAG third = NameAnonymousProcedure(p);
  EXPECT_EQ(std::string(DagText(third)), std::string(expected) + "_3");
  EXPECT_EQ(GetNameValue(third), p);
  EXPECT_EQ(GetNameValue(name), other);
  EXPECT_EQ(NameAnonymousProcedure(p), third);
}

TEST_F(ProcedureLookup, HidesEncryptedProcedures) {
  DAG secret = Encrypted(Parse("proc(x) local k; k := 99; x + k end proc"));
  DAG name = NameAnonymousProcedure(secret);
  ASSERT_TRUE(IsType(name, NAME));
  EXPECT_STREQ(DagText(name), "unknown");
  EXPECT_NE(name, naminstall("unknown"));
  DAG dummy = GetNameValue(name);
  ASSERT_TRUE(IsType(dummy, PROC));
  EXPECT_NE(dummy, secret);
  EXPECT_EQ(DagLength(dummy), 12u);
  EXPECT_TRUE(IsSimplified(dummy));
  EXPECT_NE(ProcedureOptionWord(DagOp(dummy, 3)) & kOptionEncrypted, 0u);
  for (Word i : {1, 2, 4, 5, 6, 7, 8, 10, 11}) EXPECT_EQ(DagOp(dummy, i), EmptyExpseq) << i;
  DAG record = DagOp(dummy, 9);
  ASSERT_TRUE(IsType(record, BINARY));
  EXPECT_EQ(record[1], 0u);
}

// The fake operation records each member it is run on and raises for the
// members named in fail.
std::vector<std::string> visits;
std::string failFor;

void Record(DAG n, DAG memberName, DAG procedure, DAG condition) {
  visits.push_back(Print(memberName) + " " + Print(n) + " " + Print(condition));
  if (!failFor.empty() && Print(memberName) == failFor) KernelException("no breakpoint here");
  (void)procedure;
}

TEST_F(ProcedureLookup, WalksOverloadMembers) {
  Run("ov_a := proc(x::integer) 1 end proc: ov_b := proc(x::string)::integer; 2 end proc:");
  Define("ov", "overload([ov_a, ov_b, proc(x::list) 3 end proc])");
  Define("ov2", "overload([ov_a, ov])");
  visits.clear();
  failFor.clear();
  DAG ov = ValueOf("ov");
  ASSERT_TRUE(IsType(ov, PROC)) << Print(ov);
  ASSERT_NE(OverloadCandidatesOf(ov), nullptr) << Print(ov);
  EXPECT_TRUE(ForEachOverloadMember(naminstall("ov"), ov, ImmediateInt(2), naminstall("c"), Record));
  ASSERT_EQ(visits.size(), 3u);
  EXPECT_EQ(visits[0], "ov_a 2 c");
  EXPECT_EQ(visits[1], "ov_b 2 c");
  // A member given as a value is named by the overloaded procedure's name.
  EXPECT_EQ(visits[2], "ov 2 c");
  // Each member is reachable by its display name.
  EXPECT_EQ(GetNameValue(naminstall("ov_a(x::integer)")), ValueOf("ov_a"));
  EXPECT_EQ(GetNameValue(naminstall("ov_b(x::string)::integer")), ValueOf("ov_b"));
  // A failing member is trapped and the others still count.
  visits.clear();
  failFor = "ov_b";
  EXPECT_TRUE(ForEachOverloadMember(naminstall("ov"), ov, ImmediateInt(1), EmptyExpseq, Record));
  EXPECT_EQ(visits.size(), 3u);
  failFor = "ov";
  visits.clear();
  DAG single = Simplify(eval(Parse("overload([proc(y) y end proc])"), nullptr, CurrentThreadState()), 1,
                        CurrentThreadState());
  EXPECT_FALSE(ForEachOverloadMember(naminstall("ov"), single, ImmediateInt(1), EmptyExpseq, Record));
  EXPECT_EQ(visits.size(), 1u);
  // Nested overloads are walked in turn; a procedure that is not overloaded
  // has no members.
  visits.clear();
  failFor.clear();
  EXPECT_TRUE(ForEachOverloadMember(naminstall("ov2"), ValueOf("ov2"), ImmediateInt(3), EmptyExpseq, Record));
  EXPECT_EQ(visits.size(), 4u);
  EXPECT_FALSE(ForEachOverloadMember(naminstall("ov_a"), ValueOf("ov_a"), ImmediateInt(3), EmptyExpseq, Record));
}

TEST_F(ProcedureLookup, GivesEqualSignaturesTheirOwnNames) {
  Define("sg", "overload([proc(x::integer) 1 end proc, proc(x::integer) 2 end proc])");
  visits.clear();
  failFor.clear();
  DAG sg = ValueOf("sg");
  ASSERT_TRUE(ForEachOverloadMember(naminstall("sg"), sg, ImmediateInt(1), EmptyExpseq, Record));
  DAG members = DagOp(DagOp(sg, 5), 1);
  DAG first = DagOp(members, 1), second = DagOp(members, 2);
  DAG plain = naminstall("sg(x::integer)");
  EXPECT_EQ(GetNameValue(plain), first);
  char suffixed[64];
  snprintf(suffixed, sizeof suffixed, "sg(x::integer)/%lX", (unsigned long)((uintptr_t)second & 0xFFFFFFFFu));
  EXPECT_EQ(GetNameValue(naminstall(suffixed)), second);
}

TEST_F(ProcedureLookup, FormatsDisplayNames) {
  struct Case {
    const char *procedure, *expected;
  } cases[] = {
      {"proc() 0 end proc", "f()"},
      {"proc(x, y::list) 0 end proc", "f(x, y::list)"},
      {"proc(x)::float; 0 end proc", "f(x)::float"},
  };
  for (const Case &c : cases) {
    DAG p = eval(Parse(c.procedure), nullptr, CurrentThreadState());
    EXPECT_STREQ(DagText(OverloadMemberDisplayName(naminstall("f"), p)), c.expected) << c.procedure;
  }
}

}  // namespace

namespace {

// An overloaded member whose option word has kind bits 001 (the flag word
// masked with 0x0E gives 2) counts as failed without being walked.
TEST_F(ProcedureLookup, SkipsOverloadMembersOfTheMaskedKind) {
  Run("om_a := proc(x::integer) 1 end proc:");
  Define("om_inner", "overload([proc(x::string) 2 end proc])");
  DAG inner = ValueOf("om_inner");
  ASSERT_TRUE(IsType(inner, PROC));
  DAG marked = ShallowCopyDag(inner);
  Word word = (ProcedureOptionWord(DagOp(inner, 3)) & ~Word(0x0E)) | Word(0x02);
  DagOp(marked, 3) = new2(DagTypeBits(EXPSEQ), (DAG)word);
  PublishNameValue(naminstall("om_marked"), marked);
  Define("om_both", "overload([om_a, om_marked])");
  Define("om_only", "overload([om_marked])");
  visits.clear();
  failFor.clear();
  EXPECT_TRUE(ForEachOverloadMember(naminstall("om_both"), ValueOf("om_both"), ImmediateInt(1), EmptyExpseq, Record));
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0], "om_a 1 NULL");
  visits.clear();
  EXPECT_FALSE(ForEachOverloadMember(naminstall("om_only"), ValueOf("om_only"), ImmediateInt(1), EmptyExpseq, Record));
  EXPECT_TRUE(visits.empty());
  // Unmarked, the same member is walked.
  PublishNameValue(naminstall("om_marked"), inner);
  Define("om_again", "overload([om_marked])");
  EXPECT_TRUE(ForEachOverloadMember(naminstall("om_again"), ValueOf("om_again"), ImmediateInt(1), EmptyExpseq, Record));
  EXPECT_EQ(visits.size(), 1u);
}

}  // namespace
