// The language's tasks: Task Start, Task Continue with its child arguments
// (Task, Tasks, plain values) and continuations (a procedure, null, passed),
// stopping a tree with a result, the captured context of the starter, the
// errors and their exact texts, and the default task size. The language
// reaches the task functions here through a FOREIGN object applied to
// (function id, arguments), as MultiThreadInterface hands them on.
#include <gtest/gtest.h>

#include <string>

#include "interface/hostapi.h"
#include "../eval/statement_test_support.h"
#include "threads/tasks.h"

namespace {

using eval_test::Eval;

DAG ApplyTaskFunction(DAG object, DAG arguments, DAG procname) {
  (void)object;
  (void)procname;
  int64_t id = ImmediateValue(DagOp(arguments, 1));
  int64_t count = int64_t(DagLength(arguments));
  switch (id) {
    case 17: return StartRootTask(arguments);
    case 18: return ContinueTask(count, arguments);
    default: return StopTaskTree(count, arguments);
  }
}

const ForeignDescriptor TaskFunctionDescriptor = [] {
  ForeignDescriptor d = KernelForeignDescriptor();
  d.apply = ApplyTaskFunction;
  return d;
}();

class LanguageTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    KernelOptions.numcpus = 4;
    assign(naminstall("MTI"), NewForeignObject(0, &TaskFunctionDescriptor), CurrentThreadState());
  }
};

TEST_F(LanguageTasks, StartRunsTheCallAsTheRootOfATree) {
  EXPECT_EQ(Eval("nargsOf := proc() nargs end proc; MTI(17, nargsOf);"), "0");
  EXPECT_EQ(Eval("addThree := proc(a, b, c) a + b + c end proc; MTI(17, addThree, 1, 2, 3);"), "6");
  // Task Start inside a task is a tree of its own.
  EXPECT_EQ(Eval("tnested := proc(n) MTI(17, addThree, n, n, n) + 1 end proc; MTI(17, tnested, 4);"), "13");
}

TEST_F(LanguageTasks, ContinuationsAndTheirSpecifications) {
  Eval("inc := x -> x + 10; triple := x -> 3 * x; pair := proc() [args] end proc;");
  struct Case {
    const char *continuation;
    const char *expected;
  } cases[] = {
      {"MTI(18, passed, Task = [inc, 1], Task = [triple, 2])", "11, 6"},
      {"MTI(18, null, Task = [inc, 1], Task = [triple, 2])", "NULL"},
      {"MTI(18, pair, 5, Tasks = [inc, [1], [2]])", "[5, 11, 12]"},
      {"MTI(18, passed, 1, Tasks = [inc], 2)", "1, 2"},
      {"MTI(18, pair, x = 1, Task = [pair])", "[x = 1, []]"},
      {"MTI(18, passed, Tasks = [pair, [1, 2], [], [3]])", "[1, 2], [], [3]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.continuation);
    std::string text = "tbody := proc() " + std::string(c.continuation) + "; 999 end proc; MTI(17, tbody);";
    EXPECT_EQ(Eval(text), c.expected);
  }
}

TEST_F(LanguageTasks, AChildThatContinuesDeliversItsContinuationsValue) {
  Eval("inc := x -> x + 10; pair := proc() [args] end proc;");
  Eval("tchild := proc(n) MTI(18, pair, n, Task = [inc, n]); -1 end proc;");
  EXPECT_EQ(Eval("troot := proc() MTI(18, pair, Task = [tchild, 1], Task = [tchild, 2]) end proc; MTI(17, troot);"),
            "[[1, 11], [2, 12]]");
}

TEST_F(LanguageTasks, StoppingATreeAnswersItsValue) {
  EXPECT_EQ(Eval("answers := 0; stop1 := proc() global answers; answers := MTI(19, 42); 7 end proc; "
                 "MTI(17, stop1);"),
            "42");
  EXPECT_EQ(Eval("answers;"), "true");
  EXPECT_EQ(Eval("stop2 := proc() MTI(19, a, b); MTI(19, c) end proc; MTI(17, stop2);"), "a, b");
  // Outside a tree there is nothing to stop.
  EXPECT_EQ(Eval("MTI(19, 1);"), "false");
}

TEST_F(LanguageTasks, TasksEvaluateInTheStartersContext) {
  EXPECT_EQ(Eval("digitsNow := proc() Digits end proc; "
                 "withDigits := proc() Digits := 31; MTI(17, digitsNow) end proc; withDigits();"),
            "31");
  EXPECT_EQ(Eval("tinner := proc() MTI(18, passed, Task = [digitsNow], Task = [digitsNow]) end proc; "
                 "touter := proc() Digits := 23; MTI(17, tinner) end proc; touter();"),
            "23, 23");
}

TEST_F(LanguageTasks, ErrorsAndTheirTexts) {
  EXPECT_EQ(Eval("MTI(18, passed, 1);"), "error: Continue called outside of the Task Queue");
  EXPECT_EQ(Eval("emptyTask := proc() MTI(18, passed, Task = []) end proc; MTI(17, emptyTask);"),
            "error: no child tasks specified\n");
  EXPECT_EQ(Eval("emptyTasks := proc() MTI(18, passed, Tasks = []) end proc; MTI(17, emptyTasks);"),
            "error: no child tasks specified\n");
  EXPECT_EQ(Eval("twice := proc() MTI(18, null, 1); MTI(18, null, 2) end proc; MTI(17, twice);"),
            "error: continuation task already created for the current task");
  // An error in a task is raised in the starter as the call itself raises it.
  Eval("boom := proc(n) error \"boom %1\", n end proc;");
  EXPECT_EQ(Eval("MTI(17, boom, 3);"), Eval("boom(3);"));
  EXPECT_EQ(Eval("failChild := proc() MTI(18, passed, Task = [boom, 5]) end proc; MTI(17, failChild);"),
            Eval("boom(5);"));
  // After failed trees the scheduler runs the next one.
  EXPECT_EQ(Eval("plusOne := proc(a) a + 1 end proc; MTI(17, plusOne, 1);"), "2");
}

TEST(DefaultTaskSize, IsTheSizeToThePowerOfTwoThirdsRoundedUp) {
  struct Case {
    int64_t n, size;
  } cases[] = {{-5, 1}, {0, 1}, {1, 1}, {2, 2}, {1000, 96}, {1000000, 9121}};
  for (const Case &c : cases) EXPECT_EQ(DefaultTaskSize(c.n), c.size) << c.n;
}

}  // namespace
