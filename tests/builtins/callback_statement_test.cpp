// callback: the front end answers a statement, which runs one level deeper; a
// return in it leaves the calling procedure, a break leaves the loop, and any
// other statement gives its value.
#include <gtest/gtest.h>

#include <string>

#include "../eval/statement_test_support.h"
#include "builtins/builtins.h"
#include "interface/hostapi.h"

namespace {

const char *Reply = nullptr;

// The front end: INTERFACE_CALLBACK requests are answered with the statement
// of Reply, parsed; other requests get NULL.
DAG AnswerStatement(void *, DAG request) {
  if (!IsType(request, FUNCTION) || !IsType(DagOp(request, 1), NAME) ||
      std::string(DagText(DagOp(request, 1))) != "INTERFACE_CALLBACK")
    return EmptyExpseq;
  return Simplify(ParseString(Reply, 1, nullptr, 0), 1, CurrentThreadState());
}

TEST(CallbackStatement, ReturnBreakAndValue) {
  InstallPredefinedNames(0);
  _ThreadLocalData *state = CurrentThreadState();
  PushInterfaceCallback(AnswerStatement, nullptr, state);
  eval_test::Eval("cbr := proc() callback(1); 99 end proc;");
  // The loop has a break of its own: a loop without one passes every break
  // and next on outwards.
  eval_test::Eval(
      "cbl := proc() local i, s; s := 0; for i to 5 do if i > 9 then break end if; callback(2); s := s + i end do; "
      "s end proc;");
  eval_test::Eval("cbv := proc() callback(3) + 1 end proc;");
  struct Case {
    const char *reply, *call, *expected;
  } cases[] = {
      {"return 7, 8;", "cbr();", "7, 8"},  // the procedure returns at once
      {"break;", "cbl();", "0"},           // the loop ends before the first sum
      {"next;", "cbl();", "0"},            // each pass skips its sum
      {"41;", "cbv();", "42"},             // an expression is the call's value
  };
  for (const Case &c : cases) {
    Reply = c.reply;
    EXPECT_EQ(eval_test::Eval(c.call), c.expected) << c.reply;
  }
  PushInterfaceCallback(nullptr, nullptr, state);
  Reply = nullptr;
}

}  // namespace
