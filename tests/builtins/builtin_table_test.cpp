// The table of builtin numbers: names by code, the empty slots, the builtin
// procedures installed for 203-464, the key lookup of QueryBuiltin and the
// rejection of numbers that are not builtins.
#include "builtin_test_support.h"

using namespace builtin_test;

namespace {

class BuiltinTable : public BuiltinTest {};

TEST_F(BuiltinTable, CodeToName) {
  struct Case { int64_t code; const char *text; };
  const Case cases[] = {
      {202, "202"}, {203, "`and=`"}, {234, "eval"}, {251, "inner"}, {370, "kernelopts"}, {464, "xormap"},
      {465, "`!`"}, {538, "zppoly"}, {539, "539"}, {542, "542"}, {543, "ArrayToolsInterface"},
      {634, "zip"}, {635, "635"},
  };
  for (const Case &c : cases) EXPECT_EQ(Print(BuiltinCodeToName(c.code)), c.text) << c.code;
}

TEST_F(BuiltinTable, EmptySlotsAndLastNames) {
  for (int i = 542; i <= 576; i++) EXPECT_EQ(PreinstalledNames[i], nullptr) << i;
  EXPECT_STREQ(PreinstalledNames[539], "lasterror");
  EXPECT_STREQ(PreinstalledNames[541], "lastexception");
  EXPECT_STREQ(PreinstalledNames[182], " $");
  EXPECT_STREQ(PreinstalledNames[668], "zip");
  EXPECT_STREQ(PreinstalledNames[577], "ArrayToolsInterface");
}

TEST_F(BuiltinTable, InstalledProceduresCarryTheirCodes) {
  for (int code : {203, 250, 251, 335, 399, 464}) {
    DAG name = naminstall(PreinstalledNames[code]);
    DAG proc = DagOp(name, 1);
    ASSERT_TRUE(IsType(proc, PROC)) << code;
    EXPECT_EQ(BuiltinCodeOf(proc), code);
    EXPECT_FALSE(IsBuiltinTraced(proc));
  }
  EXPECT_EQ(DagOp(naminstall("integer"), 1), nullptr);  // a type name: no procedure
  EXPECT_EQ(DagOp(naminstall("NULL"), 1), EmptyExpseq);
}

// The installed procedures are built as copies of the first one: each must be
// what the general construction makes of its code, word for word (the system
// remember procedures differ from it by their own option sequence only).
TEST_F(BuiltinTable, InstalledProceduresAreWhatTheGeneralConstructionMakes) {
  for (int code = 203; code <= 464; code++) {
    DAG installed = DagOp(naminstall(PreinstalledNames[code]), 1);
    DAG general = NewBuiltinProcedure(code);
    ASSERT_TRUE(IsType(installed, PROC)) << code;
    ASSERT_EQ(DagLength(installed), DagLength(general)) << code;
    EXPECT_EQ(installed[0], general[0]) << code;
    bool systemRemember = false;
    for (DAG p : SystemRememberProcedures) systemRemember = systemRemember || p == installed;
    for (Word i = 1; i < DagLength(general); i++) {
      if (i == 3 && systemRemember) continue;
      EXPECT_EQ(DagOp(installed, i), DagOp(general, i)) << code << " operand " << i;
    }
    EXPECT_EQ(BuiltinCodeOf(installed), code);
    EXPECT_EQ(IsSimplified(DagOp(installed, 3)), !systemRemember) << code;
  }
}

TEST_F(BuiltinTable, TraceAndOperatorOptionsAreDifferentBits) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG traced = Simplify(Parse("proc() option builtin = 393, trace; end proc"), 1, state);
  EXPECT_EQ(BuiltinCodeOf(traced), 393);
  EXPECT_TRUE(IsBuiltinTraced(traced));
  EXPECT_FALSE(IsOperatorProcedure(traced));
  DAG op = Simplify(Parse("proc(x) option operator; x end proc"), 1, state);
  EXPECT_TRUE(IsOperatorProcedure(op));
  EXPECT_FALSE(IsBuiltinTraced(op));
  EXPECT_EQ(BuiltinCodeOf(op), 0);
}

TEST_F(BuiltinTable, SystemRememberProcedures) {
  const char *names[] = {"diff", "expand", "evalf", "series", "readlib", "frontend", "divide", "normal"};
  for (int k = 0; k < kSystemRememberCount; k++) {
    DAG proc = DagOp(naminstall(names[k]), 1);
    EXPECT_EQ(SystemRememberProcedures[k], proc) << names[k];
    EXPECT_TRUE(Found(TableSearch(RememberList, (Word)proc))) << names[k];
  }
  EXPECT_EQ(BuiltinCodeOf(SystemRememberProcedures[2]), 235);
}

TEST_F(BuiltinTable, ProtectedFrom166) {
  DAG prot = naminstall("protected");
  EXPECT_EQ(DagOp(naminstall("ARRAY"), 2), prot);
  EXPECT_EQ(DagOp(naminstall("op"), 2), prot);
  EXPECT_EQ(DagOp(naminstall("vector"), 2), EmptyExpseq);
}

TEST_F(BuiltinTable, QueryBuiltinByKey) {
  EXPECT_EQ(QueryBuiltin(strinstall("kernelopts")), ImmediateInt(370));
  EXPECT_EQ(QueryBuiltin(naminstall("op")), ImmediateInt(399));
  EXPECT_EQ(QueryBuiltin(strinstall("zip")), ImmediateInt(634));
  EXPECT_EQ(QueryBuiltin(strinstall("HFloat_sin")), ImmediateInt(606));
  // Type names only through a NAME's value; lasterror never.
  EXPECT_EQ(QueryBuiltin(strinstall("integer")), nullptr);
  EXPECT_EQ(QueryBuiltin(naminstall("integer")), nullptr);  // a type name holds no procedure
  EXPECT_EQ(QueryBuiltin(strinstall("lasterror")), nullptr);
  EXPECT_EQ(QueryBuiltin(strinstall("no such builtin")), nullptr);
  EXPECT_EQ(Raised([] { QueryBuiltin(ImmediateInt(5)); }), "anonymous builtin key expected");
}

TEST_F(BuiltinTable, QueryBuiltinThroughALocalOfTheSameText) {
  DAG local = newLocalName("nops", DagOp(naminstall("nops"), 1), EmptyExpseq);
  EXPECT_EQ(QueryBuiltin(local), ImmediateInt(393));
}

TEST_F(BuiltinTable, RejectedCodes) {
  for (int code : {325, 465, 538, 541, 542, 567, 582, 583, 595, 602, 612})
    EXPECT_EQ(CallError(code, ""), "not a built-in function (" + std::to_string(code) + ")");
  // A PROC whose options sequence does not begin with an option integer.
  _ThreadLocalData *state = CurrentThreadState();
  DAG e = EmptyExpseq;
  DAG bare = newl2(11, DagTypeBits(PROC));
  for (Word i = 1; i <= 10; i++) DagOp(bare, i) = e;
  std::string message = Raised([&] { EvalBuiltin(nullptr, e, bare, naminstall("f"), 700, state); });
  EXPECT_EQ(message.rfind("in (f) invalid options sequence, ", 0), 0u) << message;
  message = Raised([&] { EvalBuiltin(nullptr, e, NewBuiltinProcedure(399), naminstall("f"), 700, state); });
  EXPECT_EQ(message, "not a built-in function (700)");
  message = Raised([&] { EvalSpecialBuiltin(nullptr, e, NewBuiltinProcedure(203), naminstall("g"), 202, false, state); });
  EXPECT_EQ(message, "not a built-in function (202)");
}

}  // namespace
