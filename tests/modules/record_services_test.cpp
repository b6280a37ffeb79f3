// Record and member services as kernel code calls them: the callable member
// of each kind of module, the word a field read answers in each mode, and the
// codes of a squeezed record that no value of the field's type has.
#include <gtest/gtest.h>

#include <string>

#include "../eval/expression_eval_support.h"
#include "modules/modules.h"

using namespace evaltest;

namespace {

// The module a statement's text evaluates to; a call of Record (not
// installed here) goes to its handler with the arguments evaluated.
DAG Value(const char *text) {
  DAG m = nullptr;
  int code = RunTrapped([&] {
    DAG x = P(text);
    DAG head = IsType(x, FUNCTION) ? DagOp(x, 1) : nullptr;
    if (IsType(head, TABLEREF)) head = DagOp(head, 1);
    if (head == N("Record")) {
      DAG args = Simplify(eval(DagOp(x, 2), nullptr, State()), 1, State());
      m = RecordBuiltin(DagOp(x, 1), args, IsType(args, EXPSEQ) ? DagLength(args) : 2);
    } else {
      m = Simplify(eval(x, nullptr, State()), 1, State());
    }
  });
  EXPECT_EQ(code, 0) << text << ": " << LastErrorMessage(State());
  EXPECT_TRUE(IsType(m, MODULE)) << text << " gave " << Show(m);
  return m;
}

// What a service answers, or "error: " and the message it raised.
template <typename F>
std::string Outcome(F f) {
  DAG r = nullptr;
  int code = RunTrapped([&] { r = f(); });
  if (code != 0) return std::string("error: ") + LastErrorMessage(State());
  return Show(r);
}

// A NAME answered for a member: "name:" and the value it holds.
std::string Held(DAG x) {
  if (IsType(x, NAME)) return "name:" + Show(GetNameValue(x));
  return Show(x);
}

TEST(RecordMembers, CallableMemberOfEachKind) {
  struct Case {
    const char *module;
    const char *member;
    const char *answer;  // Held(GetRecordMember(...))
  };
  const Case cases[] = {
      // An ordinary module answers its instance name; non-procedures are no answer.
      {"module() export f, g; f := proc(x) x + 1 end proc; g := 3; end module", "f", "name:proc (x) x+1 end proc"},
      {"module() export f, g; f := proc(x) x + 1 end proc; g := 3; end module", "g", "<null>"},
      {"module() export f; f := 1; end module", "zz", "<null>"},
      // Locals count too.
      {"module() export g; local f; f := proc() 7 end proc; g := 0; end module", "f", "name:proc () 7 end proc"},
      // A member holding a module stands for that module's ModuleApply.
      {"module() export h; h := module() export ModuleApply; ModuleApply := proc() 2 end proc; end module; "
       "end module",
       "h", "name:proc () 2 end proc"},
      {"module() export h; h := module() export other; other := 1; end module; end module", "h", "<null>"},
      // A plain record keeps instance names; packed and squeezed records
      // answer the procedure itself.
      {"Record(f = proc() 3 end proc, g = 1)", "f", "name:proc () 3 end proc"},
      {"Record[packed](f = proc() 4 end proc, g = 1)", "f", "proc () 4 end proc"},
      {"Record[packed](f = proc() 4 end proc, g = 1)", "g", "<null>"},
      {"Record[squeezed]('b'::truefalse = true, f = proc() 5 end proc)", "f", "proc () 5 end proc"},
      {"Record[squeezed]('b'::truefalse = true, f = proc() 5 end proc)", "b", "<null>"},
  };
  for (const Case &c : cases) {
    DAG m = Value(c.module);
    EXPECT_EQ(Held(GetRecordMember(m, N(c.member))), c.answer) << c.module << " :- " << c.member;
  }
}

TEST(RecordMembers, FieldReadsAnswerByKindAndMode) {
  struct Case {
    const char *module;
    const char *member;
    int mode;
    const char *answer;  // instance names shown with their values
  };
  const Case cases[] = {
      // A plain record answers the field as declared, a typed one as x::t.
      {"Record(a = 1, 'b'::integer = 2)", "a", 0, "name:1"},
      {"Record(a = 1, 'b'::integer = 2)", "b", 0, "b::integer"},
      {"Record(a = 1)", "zz", 0, "error: module does not export `zz`"},
      // Packed and squeezed records answer the value; a field without one
      // reads as its selection.
      {"Record[packed](a = [1, 2], c)", "a", 0, "[1, 2]"},
      {"Record[packed](a = [1, 2], c)", "zz", 0, "error: module does not export `zz`"},
      {"Record[packed](a = [1, 2], c)", "zz", 1, "<null>"},
      {"Record[squeezed]('k'::integer[2] = -7, 'l'::identical(NULL, 7) = 7, m = [x])", "k", 0, "-7"},
      {"Record[squeezed]('k'::integer[2] = -7, 'l'::identical(NULL, 7) = 7, m = [x])", "l", 0, "7"},
      {"Record[squeezed]('k'::integer[2] = -7, 'l'::identical(NULL, 7) = 7, m = [x])", "m", 0, "[x]"},
      // An ordinary module: the instance name; the path mode answers its
      // value and null for a missing member.
      {"module() export e; e := 5; end module", "e", 0, "name:5"},
      {"module() export e; e := 5; end module", "e", 1, "5"},
      {"module() export e; e := 5; end module", "zz", 1, "<null>"},
  };
  for (const Case &c : cases) {
    DAG m = Value(c.module);
    DAG answer = nullptr;
    int code = RunTrapped([&] { answer = FetchRecordField(m, N(c.member), EmptyExpseq, c.mode); });
    std::string got = code != 0 ? std::string("error: ") + LastErrorMessage(State()) : Held(answer);
    EXPECT_EQ(got, c.answer) << c.module << " :- " << c.member << " mode " << c.mode;
  }
}

// The three bit fields share the record's first word: g takes bits 0-1, i
// bits 2-4 (seven codes in three bits), l bits 5-6 (three codes in two).
TEST(SqueezedRecords, CodesWithoutAValueRaiseOnRead) {
  struct Case {
    int64_t bits;
    const char *field;
    const char *answer;
  };
  const Case cases[] = {
      {0, "g", "false"},
      {2, "g", "FAIL"},
      {3, "g", "error: invalid squeezed value 3 found in squeezed record field `g` of type truefalseFAIL"},
      {6 << 2, "i", "3"},
      {7 << 2, "i", "error: invalid squeezed value 7 found in squeezed record field `i` of type integer[-3 .. 3]"},
      {2 << 5, "l", "c"},
      {3 << 5, "l", "error: invalid squeezed value 3 found in squeezed record field `l` of type identical(a,b,c)"},
  };
  for (const Case &c : cases) {
    DAG r = Value("Record[squeezed]('g'::truefalseFAIL, 'i'::integer[-3 .. 3], 'l'::identical(a, b, c), m = 1)");
    ASSERT_EQ(SqueezedFieldWord(r, 3), 1u);
    DagOp(DagOp(r, 1), 1) = I(c.bits);
    EXPECT_EQ(Outcome([&] { return FetchRecordField(r, N(c.field), EmptyExpseq, 0); }), c.answer)
        << c.bits << " " << c.field;
  }
}

}  // namespace

namespace {

// A copy made by Object is registered for finalisation when it has an unload
// action: an option unload = X, or a member ModuleUnload, exported or local.
TEST(Objects, CopiesWithAnUnloadActionAreRegistered) {
  struct Case {
    const char *object;
    int64_t registered;
  };
  const Case cases[] = {
      {"module() option object; export ModuleUnload; ModuleUnload := proc() NULL end proc; end module", 1},
      {"module() option object; local ModuleUnload; ModuleUnload := proc() NULL end proc; end module", 1},
      {"module() option object, unload = bye; local bye; bye := proc() NULL end proc; end module", 1},
      {"module() option object; export v; v := 1; end module", 0},
  };
  // Every object stays reachable, so that no finaliser runs meanwhile and
  // the count moves by registrations only.
  DAG keep = Seq({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
  Word kept = 0;
  for (const Case &c : cases) {
    DAG original = Value(c.object);
    DagOp(keep, ++kept) = original;
    int64_t before = CountFinalizables();
    DAG copy = nullptr;
    EXPECT_EQ(RunTrapped([&] { copy = CopyObject(original, State()); }), 0) << LastErrorMessage(State());
    DagOp(keep, ++kept) = copy;
    EXPECT_EQ(CountFinalizables() - before, c.registered) << c.object;
  }
  EXPECT_EQ(kept, 8u);
}

}  // namespace
