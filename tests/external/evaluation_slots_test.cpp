// The evaluation entries of the kernel vector as code running inside a kernel
// computation calls them: evaluation in the caller's context, statements from
// text, procedure calls and the hardware-float entries with their refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "hfloat/evalhf.h"
#include "store/foreign.h"
#include "slot_test_support.h"

namespace {

using slot_test::Parse;
using slot_test::Raised;
using slot_test::RunStatement;
using slot_test::Text;
using slot_test::Value;

class EvaluationSlots : public slot_test::SlotTest {};

uint64_t Bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

int32_t Depth() { return CurrentThreadState()->currentCatchFrame->depth; }

TEST_F(EvaluationSlots, FullEvaluationAndBooleans) {
  RunStatement("evx := 3:");
  RunStatement("evy := evx:");
  EXPECT_EQ(Text(kv->KovraEval(Parse("evy + 1"))), "4");
  EXPECT_EQ(Text(kv->KovraEval(naminstall("evy"))), "3");
  // The operands are taken as they are, as evalb takes its evaluated argument.
  const struct {
    const char *text, *value;
  } booleans[] = {{"1 < 2", "true"},     {"2 < 1", "false"},        {"eva = eva", "true"},
                  {"evx = 3", "false"},  {"evx <> 3", "true"},      {"true and FAIL", "FAIL"},
                  {"FAIL", "FAIL"},      {"eva < evb", "eva < evb"}};
  for (const auto &b : booleans) EXPECT_EQ(Text(kv->KovraEvalBoolean(Parse(b.text))), b.value) << b.text;
}

TEST_F(EvaluationSlots, EvalhfOfExpressionsWantsARealResult) {
  RunStatement("ehp := proc(x) x end proc:");
  const struct {
    const char *text;
    double value;
    const char *message;
  } cases[] = {
      {"2", 2.0, ""},
      {"1/4", 0.25, ""},
      {"-3.5", -3.5, ""},
      {"sqrt(-1)", 0, "unable to obtain a real result"},
      {"sqrt(-4) + 1", 0, "unable to obtain a real result"},
      {"ehp", 0, "unable to obtain a real result"},
  };
  // Null is NULL, whose evalhf is the undefined float.
  double undefined = 0;
  EXPECT_EQ(Raised([&] { undefined = kv->evalhfKovra(nullptr); }), "");
  EXPECT_TRUE(std::isnan(undefined));
  for (const auto &c : cases) {
    double v = -99;
    EXPECT_EQ(Raised([&] { v = kv->evalhfKovra(Parse(c.text)); }), c.message) << c.text;
    if (*c.message == 0) EXPECT_EQ(v, c.value) << c.text;
  }
}

TEST_F(EvaluationSlots, EvalhfProceduresOnDoubles) {
  RunStatement("ehdiff := proc(x, y) x - y end proc:");
  RunStatement("ehroot := proc(x) sqrt(x) end proc:");
  DAG diff = Value("ehdiff");
  double args[] = {-1e300, 5.0, 3.0};  // index 0 is never read
  int32_t before = Depth();
  EXPECT_EQ(kv->evalhfKovraProc(diff, 2, args), 2.0);
  EXPECT_EQ(kv->evalhfKovraProc(naminstall("ehdiff"), 2, args), 2.0);  // the name stands for its procedure
  EXPECT_EQ(Depth(), before);

  std::string manyLocals = "proc() local ";
  for (int i = 1; i <= 501; i++) manyLocals += (i > 1 ? ", l" : "l") + std::to_string(i);
  manyLocals += "; 1 end proc";
  double negative[] = {0, -4.0};
  const struct {
    DAG proc;
    const char *message;
  } refusals[] = {
      {ImmediateInt(3), "proc expected as first argument to evalhfKovraProc"},
      {naminstall("ehunassigned"), "proc expected as first argument to evalhfKovraProc"},
      {nullptr, "proc expected as first argument to evalhfKovraProc"},
      {Value("ehroot"), "unable to obtain a real result"},
      {naminstall("op"), "unable to evaluate built-in function `proc () option builtin = op; end proc` in evalhf"},
      {Value(manyLocals), "evalhf: more than 500 locals"},
  };
  for (const auto &r : refusals) {
    EXPECT_EQ(Raised([&] { kv->evalhfKovraProc(r.proc, 1, negative); }), r.message) << Text(r.proc);
    EXPECT_EQ(Depth(), before);
  }
}

TEST_F(EvaluationSlots, EvalhfProceduresOnValues) {
  RunStatement("ehthree := proc() 3.0 end proc:");
  RunStatement("ehsqrt := proc(x) sqrt(x) end proc:");
  RunStatement("ehmul := proc(x, y) x * y end proc:");
  EvalhfResult out;
  EvalhfResult none[1];
  EXPECT_EQ(kv->evalhfKovraProcComplex(&out, Value("ehthree"), 0, none), &out);
  EXPECT_EQ(out.re, 3.0);
  EXPECT_EQ(Bits(out.im), 0u);  // the no-imaginary-part pattern became +0.0
  EXPECT_EQ(out.flag, kEvalhfNumber);

  EvalhfResult args[3];
  kv->ToEvalhfReal(-4.0, kIEEENilZero, &args[1]);
  kv->evalhfKovraProcComplex(&out, naminstall("ehsqrt"), 1, args);
  EXPECT_EQ(Bits(out.re), 0u);
  EXPECT_EQ(out.im, 2.0);

  kv->ToEvalhfComplex(0.0, 1.0, &args[1]);
  kv->ToEvalhfComplex(0.0, 1.0, &args[2]);
  kv->evalhfKovraProcComplex(&out, Value("ehmul"), 2, args);
  EXPECT_EQ(out.re, -1.0);
  EXPECT_EQ(Bits(out.im), 0u);

  out.re = 7;
  EXPECT_EQ(Raised([&] { kv->evalhfKovraProcComplex(&out, ImmediateInt(1), 0, none); }),
            "proc expected as first argument to evalhfKovraProc");
  EXPECT_TRUE(std::isnan(out.re));
  EXPECT_EQ(Bits(out.im), Bits(kIEEENilZero));
  EXPECT_EQ(out.flag, kEvalhfNumber);
}

// From outside the kernel a failed evalhf call is reported (no host here: on
// the error stream) and answers NaN; the complex call leaves NaN with a plain
// zero imaginary part in the caller's record and answers that record.
TEST_F(EvaluationSlots, SerialisedEvalhfCallsThatFailAnswerNaN) {
  RunStatement("ehs3 := proc() 3.0 end proc:");
  KKernelVector serialised = SerialisedKernelVectorInstance();
  double args[] = {0, 1.0};
  EvalhfResult out, none[1];
  const struct {
    std::function<double()> call;
    const char *report;  // "" for none
    double value;        // NaN: the failed answer
  } cases[] = {
      {[&] { return serialised->evalhfKovra(Parse("2")); }, "", 2.0},
      {[&] { return serialised->evalhfKovra(Parse("sqrt(-1)")); }, "unable to obtain a real result", NAN},
      {[&] { return serialised->evalhfKovraProc(Value("proc(x) x + 1 end proc"), 1, args); }, "", 2.0},
      {[&] { return serialised->evalhfKovraProc(ImmediateInt(2), 1, args); },
       "proc expected as first argument to evalhfKovraProc", NAN},
      {[&] {
         EXPECT_EQ(serialised->evalhfKovraProcComplex(&out, naminstall("ehs3"), 0, none), &out);
         EXPECT_EQ(Bits(out.im), 0u);
         EXPECT_EQ(out.flag, kEvalhfNumber);
         return out.re;
       },
       "", 3.0},
      {[&] {
         out.re = out.im = 7;
         out.flag = 5;
         EXPECT_EQ(serialised->evalhfKovraProcComplex(&out, ImmediateInt(1), 0, none), &out);
         EXPECT_EQ(Bits(out.im), 0u);
         EXPECT_EQ(out.flag, kEvalhfNumber);
         return out.re;
       },
       "proc expected as first argument to evalhfKovraProc", NAN},
  };
  for (const auto &c : cases) {
    testing::internal::CaptureStderr();
    double v = c.call();
    std::string reported = testing::internal::GetCapturedStderr();
    EXPECT_EQ(reported, *c.report ? std::string(c.report) + "\n" : "") << c.report;
    if (std::isnan(c.value))
      EXPECT_TRUE(std::isnan(v)) << c.report;
    else
      EXPECT_EQ(v, c.value) << c.report;
  }
}

TEST_F(EvaluationSlots, EvalhfValueRecords) {
  DAG proc = Value("proc(x) x end proc");
  DAG rt = Value("rtable(1..2)");
  const struct {
    DAG x;
    Word kind;
    DAG dag;
  } cases[] = {{proc, kEvalhfDag, proc},           {rt, kEvalhfArray, rt},
               {ImmediateInt(5), kEvalhfNumber, nullptr}, {Value("2.5"), kEvalhfNumber, nullptr},
               {naminstall("x"), kEvalhfNumber, nullptr}};
  for (const auto &c : cases) {
    EvalhfResult v;
    v.word = 12345;
    v.flag = 77;
    kv->ToEvalhfValue(c.x, &v);
    EXPECT_EQ(v.flag, c.kind) << Text(c.x);
    EXPECT_EQ(Bits(v.im), Bits(kIEEENilZero)) << Text(c.x);
    EXPECT_EQ((DAG)v.word, c.dag) << Text(c.x);
    EXPECT_EQ(kv->EvalhfValueDag(&v), c.dag) << Text(c.x);
  }
}

TEST_F(EvaluationSlots, ComplexAndRealRecordsFromDoubles) {
  const struct {
    double re, im;
    uint64_t complexIm, realIm;
  } cases[] = {
      {1.0, -0.0, Bits(kIEEENilZero), Bits(-0.0)},
      {1.0, 0.0, Bits(kIEEENilZero), Bits(0.0)},
      {1.0, 2.0, Bits(2.0), Bits(2.0)},
      {-3.0, kIEEENilZero, Bits(kIEEENilZero), Bits(kIEEENilZero)},
  };
  for (const auto &c : cases) {
    EvalhfResult v;
    v.flag = 9;
    kv->ToEvalhfComplex(c.re, c.im, &v);
    EXPECT_EQ(v.re, c.re);
    EXPECT_EQ(Bits(v.im), c.complexIm) << c.im;
    EXPECT_EQ(v.flag, kEvalhfNumber);
    v.flag = 9;
    kv->ToEvalhfReal(c.re, c.im, &v);
    EXPECT_EQ(Bits(v.im), c.realIm) << c.im;
    EXPECT_EQ(v.flag, kEvalhfNumber);
  }
}

TEST_F(EvaluationSlots, ProcedureCallsFromArgumentsAndSequences) {
  RunStatement("epmul := proc(a, b) a * b end proc:");
  RunStatement("epcount := 0:");
  RunStatement("epcounted := proc() global epcount; epcount := epcount + 1; nargs end proc:");
  DAG mul = Value("epmul");
  int32_t before = Depth();
  EXPECT_EQ(Text(kv->EvalKovraProc(mul, 2, ImmediateInt(3), ImmediateInt(4))), "12");
  EXPECT_EQ(Text(kv->EvalKovraProc(naminstall("epmul"), 2, naminstall("z"), ImmediateInt(2))), "2*z");
  EXPECT_EQ(Text(kv->EvalKovraProc(naminstall("epcounted"), 0)), "0");
  EXPECT_EQ(Text(Value("epcount")), "1");
  // A null argument: nothing is called.
  EXPECT_EQ(kv->EvalKovraProc(naminstall("epcounted"), 3, ImmediateInt(1), nullptr, ImmediateInt(2)), nullptr);
  EXPECT_EQ(kv->EvalKovraProc(naminstall("epcounted"), 2, ImmediateInt(1), nullptr), nullptr);
  EXPECT_EQ(kv->EvalKovraProc(naminstall("epcounted"), 1, nullptr), nullptr);
  EXPECT_EQ(Text(Value("epcount")), "1");
  EXPECT_EQ(Depth(), before);

  DAG pair = kv->ToKovraExpseq(2, ImmediateInt(5), ImmediateInt(6));
  EXPECT_EQ(Text(kv->EvalKovraProcArgs(mul, pair)), "30");
  EXPECT_EQ(Text(kv->EvalKovraProcArgs(naminstall("epcounted"), pair)), "2");
  EXPECT_EQ(Text(kv->EvalKovraProcArgs(naminstall("epcounted"), ImmediateInt(9))), "1");
  EXPECT_EQ(Text(kv->EvalKovraProcArgs(naminstall("epcounted"), EmptyExpseq)), "0");
  EXPECT_EQ(Text(kv->EvalKovraProcArgs(naminstall("epcounted"), nullptr)), "0");  // null is NULL
  EXPECT_EQ(Depth(), before);
  EXPECT_EQ(Raised([&] { kv->EvalKovraProcArgs(Value("proc() error \"epfail %1\", 3 end proc"), EmptyExpseq); }),
            "epfail 3");
}

TEST_F(EvaluationSlots, StatementsFromText) {
  const struct {
    const char *text;
    const char *value;  // the answer's text, or the message raised
    bool raises;
  } cases[] = {
      {"1 + 2", "3", false},
      {"return 5", "5", false},
      {"return 2, 3", "2, 3", false},
      {"esx := 7", "7", false},
      {"esx * 2", "14", false},
      {"", "NULL", false},
      {"break", "break outside of loop", true},
      {"next", "next outside of loop", true},
      {"1 +", "incorrect syntax in parse: `;` unexpected (near 4th character of parsed string)", true},
  };
  for (const auto &c : cases) {
    char text[64];
    snprintf(text, sizeof text, "%s", c.text);
    DAG v = nullptr;
    std::string message = Raised([&] { v = kv->EvalKovraStatement(text); });
    if (c.raises) {
      EXPECT_EQ(message, c.value) << c.text;
    } else {
      EXPECT_EQ(message, "") << c.text;
      EXPECT_EQ(Text(v), c.value) << c.text;
    }
  }
}

// An external function as the kernel calls it: its one argument, a STRING,
// is run through the direct vector as a statement.
DAG RunTextStatement(DAG, DAG arguments, DAG) {
  return DirectKernelVectorInstance()->EvalKovraStatement(DagText(DagOp(arguments, 1)));
}
const ForeignDescriptor kStatementRunner = [] {
  ForeignDescriptor d = KernelForeignDescriptor();
  d.apply = RunTextStatement;
  return d;
}();

TEST_F(EvaluationSlots, StatementsFromAnExternalCallInsideAProcedure) {
  DAG runner = NewForeignObject(1, &kStatementRunner);
  const struct {
    const char *procedure;
    const char *value;  // the procedure's answer, or the message raised
  } cases[] = {
      {"proc(F) local r; r := F(\"return 5\"); r + 1 end proc", "6"},
      {"proc(F) F(\"return\"), 2 end proc", "2"},
      {"proc(F) local i; for i to 3 do F(\"break\") end do end proc", "break outside of loop"},
      {"proc(F) local i; for i to 3 do F(\"next\") end do end proc", "next outside of loop"},
      {"proc(F) F(\"esy := 4\") * F(\"esy\") end proc", "16"},
  };
  for (const auto &c : cases) {
    DAG proc = Value(c.procedure);
    DAG v = nullptr;
    std::string message = Raised([&] { v = kv->EvalKovraProc(proc, 1, runner); });
    EXPECT_EQ(message.empty() ? Text(v) : message, c.value) << c.procedure;
  }
}

}  // namespace

