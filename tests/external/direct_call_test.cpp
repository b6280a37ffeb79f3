// The direct call path on libraries of the tests' own: what each converter hands the function, what comes
// back, what is written back to names and rtables, the argument-count limits, and a function that calls back
// into the kernel and so into itself.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "../builtins/builtin_test_support.h"
#include "../eval/statement_test_support.h"
#include "external/direct_call.h"
#include "external/kernel_vector.h"
#include "io/io.h"
#include "numbers/numbers.h"
#include "rtable/rtable_record.h"

namespace {

const std::string kLib = KOVRA_DIRECT_TESTLIB;

// The statements' last value, or "error: " and the message.
std::string Exec(const std::string &statements) { return eval_test::RunStatements(statements).text; }

// define_external of a symbol of the test library, unchecked so that every argument reaches the converters.
std::string Define(const std::string &symbol, const std::string &description) {
  return "define_external(" + symbol + ", " + description + (description.empty() ? "" : ", ") +
         "NO_CHECK, LIB = \"" + kLib + "\")";
}

class DirectCall : public builtin_test::BuiltinTest {};

struct Case {
  const char *symbol;
  const char *description;
  const char *arguments;
  const char *expected;
};

void ExpectCases(const Case *cases, size_t n) {
  for (size_t i = 0; i < n; i++) {
    const Case &c = cases[i];
    EXPECT_EQ(Exec(Define(c.symbol, c.description) + "(" + c.arguments + ");"), c.expected)
        << c.symbol << "(" << c.arguments << ") with " << c.description;
  }
}

TEST_F(DirectCall, IntegersOfEachWidthAndSign) {
  const char *i4 = "a::integer[4], b::integer[4], RETURN::integer[4]";
  const char *i8 = "a::integer[8], b::integer[8], RETURN::integer[8]";
  const Case cases[] = {
      {"dc_add_i32", i4, "2, 3", "5"},
      {"dc_add_i32", i4, "\"A\", 0", "65"},
      {"dc_add_i32", i4, "true, false", "1"},
      {"dc_add_i32", i4, "2^31-1, 0", "2147483647"},
      {"dc_add_i32", i4, "-2^31, 0", "-2147483648"},
      {"dc_add_i32", i4, "2^31, 0", "error: value does not fit in integer[4]"},
      {"dc_add_i32", i4, "2^40, 0", "error: value does not fit in integer[4]"},
      {"dc_add_i32", i4, "2^70, 0", "error: value too large for integer[4]"},
      {"dc_add_i32", i4, "1.5, 0",
       "error: invalid input: external function expects its 1st argument to be of type integer, but received 1.5"},
      {"dc_add_i32", i4, "0, x",
       "error: invalid input: external function expects its 2nd argument to be of type integer, but received x"},
      {"dc_add_i64", i8, "2^62, 2^62-1", "9223372036854775807"},
      {"dc_add_i64", i8, "-2^63, 0", "-9223372036854775808"},
      {"dc_add_i64", i8, "2^63, 0", "error: value too large for integer[8]"},
      {"dc_add_i64", "a::integer[8], b::integer[8], RETURN::boolean[8]", "0, 0", "false"},
      {"dc_add_i64", "a::integer[8], b::integer[8], RETURN::boolean[8]", "2^40, 0", "true"},
      {"dc_add_i32", "a::integer[4], b::integer[4], RETURN::boolean[4]", "0, 0", "false"},
      {"dc_neg_i8", "a::integer[1], RETURN::boolean[1]", "0", "false"},
      {"dc_neg_i8", "a::integer[1], RETURN::boolean[1]", "2", "true"},
      {"dc_neg_i8", "a::integer[1], RETURN::integer[1]", "1", "-1"},
      {"dc_neg_i8", "a::integer[1], RETURN::integer[1]", "-128", "-128"},
      {"dc_neg_i8", "a::integer[1], RETURN::integer[1]", "127", "-127"},
      {"dc_neg_i8", "a::integer[1], RETURN::integer[1]", "128", "error: value too large for integer[1]"},
      {"dc_neg_i8", "a::integer[1], RETURN::integer[1]", "-129", "error: value too large for integer[1]"},
      {"dc_neg_i16", "a::integer[2], RETURN::integer[2]", "1", "-1"},
      {"dc_neg_i16", "a::integer[2], RETURN::integer[2]", "-32768", "-32768"},
      {"dc_neg_i16", "a::integer[2], RETURN::integer[2]", "32768", "error: value does not fit in integer[2]"},
      {"dc_neg_i32", "a::integer[4], RETURN::integer[4]", "1", "-1"},
      {"dc_seven", "RETURN::boolean[4]", "", "true"},
      {"dc_seven", "RETURN::integer[4]", "", "7"},
      {"dc_seven", "", "", "NULL"},
      {"dc_bool16", "a::boolean[2], RETURN::boolean[2]", "0", "false"},
      {"dc_bool16", "a::boolean[2], RETURN::boolean[2]", "true", "true"},
      {"dc_next_char", "c::char, RETURN::char", "\"A\"", "\"B\""},
  };
  ExpectCases(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(DirectCall, FloatsAndComplexByValue) {
  const Case cases[] = {
      {"dc_half_f", "x::float[4], RETURN::float[4]", "3", "1.50000000000000000"},
      {"dc_twice_d", "x::float[8], RETURN::float[8]", "1.25", "2.50000000000000000"},
      {"dc_twice_d", "x::float[8], RETURN::float[8]", "1/4", ".500000000000000000"},
      // 2^24 + 1 has no single-precision value: the float argument is rounded.
      {"dc_widen_f", "x::float[4], RETURN::float[8]", "16777217", "16777216."},
      {"dc_mix_c8", "z::complex[8], RETURN::float[8]", "Complex(1, 2)", "21."},
      {"dc_mix_c8", "z::complex[8], RETURN::float[8]", "3", "3."},
      {"dc_mix_c8", "z::complex[8], RETURN::float[8]", "infinity", "Float(infinity)"},
      {"dc_mix_c8", "z::complex[8], RETURN::float[8]", "x",
       "error: invalid input: external function expects its 1st argument to be of type complex[8], but received x"},
      {"dc_mix_c4", "z::complex[4], RETURN::float[8]", "Complex(3, 1)", "13."},
      {"dc_mix_c4", "z::complex[4], RETURN::float[8]", "[1]",
       "error: invalid input: external function expects its 1st argument to be of type complex[4], but received [1]"},
  };
  ExpectCases(cases, sizeof cases / sizeof cases[0]);
}

// Reference arguments: a name passes its value and gets the function's answer back; a literal, a known
// constant, true or "NULL" gets nothing back.
TEST_F(DirectCall, ReferencesCopyBackToNamesOnly) {
  struct RefCase {
    const char *symbol;
    const char *type;
    const char *before;  // statements run first
    const char *argument;
    const char *after;  // the value looked at afterwards
    const char *expected;
  } cases[] = {
      {"dc_bump_i8", "integer[1]", "N := 5:", "'N'", "N", "7"},
      {"dc_bump_i16", "integer[2]", "N := 5:", "'N'", "N", "7"},
      {"dc_bump_i32", "integer[4]", "N := 5:", "'N'", "N", "7"},
      {"dc_bump_i64", "integer[8]", "N := 2^40:", "'N'", "N", "1099511627778"},
      {"dc_bump_i32", "integer[4]", "N := 5:", "5", "N", "5"},
      {"dc_bump_i32", "integer[4]", "unassign('M'):", "'M'", "M", "2"},
      {"dc_bump_i32", "integer[4]", "t := table([3 = 40]):", "'t[3]'", "t[3]", "42"},
      {"dc_bump_i32", "integer[4]", "unassign('t'):", "'t[1]'", "t[1]", "2"},
      {"dc_bump_i32", "integer[4]", "N := 5:", "true", "N", "5"},
      {"dc_scale_d", "float[8]", "Y := 1.25:", "'Y'", "Y", "2.50000000000000000"},
      {"dc_scale_d", "float[8]", "unassign('Y'):", "Pi", "Y", "Y"},
      {"dc_scale_f", "float[4]", "Y := 3:", "'Y'", "Y", "6."},
      {"dc_conj_c8", "complex[8]", "W := Complex(1, 2):", "'W'", "W", "1.-2.*I"},
      {"dc_conj_c4", "complex[4]", "W := Complex(1, 2):", "'W'", "W", "1.-2.*I"},
      {"dc_conj_c8", "complex[8]", "W := Complex(1, 2):", "W", "W", "1+2*I"},
  };
  for (const RefCase &c : cases) {
    std::string define = Define(c.symbol, std::string("x::REF(") + c.type + ")");
    EXPECT_EQ(Exec(std::string(c.before) + " " + define + "(" + c.argument + "): " + c.after + ";"), c.expected)
        << c.symbol << "(" << c.argument << ")";
  }
  std::string isNull = Define("dc_is_null", "p::REF(integer[4]), RETURN::integer[4]");
  EXPECT_EQ(Exec(isNull + "(\"NULL\");"), "1");
  EXPECT_EQ(Exec("N := 1: " + isNull + "('N'), N;"), "0, 101");
}

TEST_F(DirectCall, StringsSizedAndUnsized) {
  const Case cases[] = {
      {"dc_length", "s::string, RETURN::integer[4]", "\"abc\"", "3"},
      {"dc_length", "s::string, RETURN::integer[4]", "abcd", "4"},
      {"dc_length", "s::string, RETURN::integer[4]", "0", "-1"},
      {"dc_length", "s::string[5], RETURN::integer[4]", "0", "-1"},
      {"dc_length", "s::string, RETURN::integer[4]", "5",
       "error: invalid input: external function expects its 1st argument to be of type string or symbol, but "
       "received 5"},
      {"dc_greeting", "n::integer[4], RETURN::string", "0", "\"hello\""},
      {"dc_greeting", "n::integer[4], RETURN::string", "1", "0"},
  };
  ExpectCases(cases, sizeof cases / sizeof cases[0]);
  // The function writes into its own copy: the shared string keeps its text.
  EXPECT_EQ(Exec("S := \"hello\": " + Define("dc_scribble", "s::string, RETURN::integer[4]") + "(S), S;"),
            "5, \"hello\"");
  std::string upcase = Define("dc_upcase", "s::string[5]");
  EXPECT_EQ(Exec("t := \"abcde\": " + upcase + "('t'): t;"), "\"ABCDE\"");
  EXPECT_EQ(Exec("t := \"abc\": " + upcase + "(t): t;"), "\"abc\"");
  EXPECT_EQ(Exec("t := \"abcdef\": " + upcase + "('t');"),
            "error: invalid input: 1st argument exceeds defined maximum length of 5 characters");
  EXPECT_EQ(Exec("t;"), "\"abcdef\"");
  EXPECT_EQ(Exec("u := table([1 = \"ab\"]): " + upcase + "('u[1]'): u[1];"), "\"AB\"");
  EXPECT_EQ(Exec(upcase + "(7);"),
            "error: invalid input: external function expects its 1st argument to be of type string or symbol, but "
            "received 7");
}

TEST_F(DirectCall, KovraPassesTheObjectItself) {
  EXPECT_EQ(Exec(Define("dc_word", "x::kovra, RETURN::integer[8]") + "(5);"), "11");
  EXPECT_EQ(Exec(Define("dc_word", "x::kovra, RETURN::kovra") + "(5);"), "error: unhandled return type");
}

// The rtable's own storage is passed when it is writable, rectangular, without indexing functions and in the
// parameter's order; otherwise a copy in that layout, written back unless the rtable is read-only.
TEST_F(DirectCall, ArraysInPlaceOrCopied) {
  std::string sum = Define("dc_sum_d", "a::ARRAY(1..n, datatype = float[8]), n::integer[4], RETURN::float[8]");
  EXPECT_EQ(Exec(sum + "(Vector([1, 2, 3.5], datatype = float[8]), 3);"), "6.50000000000000000");
  // Sparse storage goes in a copy, its unstored entries as zeros.
  EXPECT_EQ(Exec("V := Vector(3, storage = sparse, datatype = float[8]): V[2] := 5: " + sum + "(V, 3);"),
            "5.");
  EXPECT_EQ(Exec(sum + "([1, 2], 2);"),
            "error: invalid input: external function expects its 1st argument to be an array with datatype = "
            "float[8], but received [1, 2]");
  EXPECT_EQ(Exec(sum + "(Vector([1, 2], datatype = integer[4]), 2);").find(
                "error: invalid input: external function expects its 1st argument to be an array with datatype = "
                "float[8], but received"),
            0u);
  std::string mark = Define("dc_mark_c", "a::ARRAY(1..r, 1..c, datatype = integer[8]), r::integer[4], "
                                         "c::integer[4], RETURN::integer[8]");
  struct ArrayCase {
    const char *options;
    bool inPlace;
    const char *entries;
  } cases[] = {
      {"order = C_order", true, "[[0, 1, 2], [10, 11, 12]]"},
      {"order = Fortran_order", false, "[[0, 1, 2], [10, 11, 12]]"},
      {"order = C_order, readonly = true", false, "[[0, 0, 0], [0, 0, 0]]"},
  };
  for (const ArrayCase &c : cases) {
    std::string make = std::string("M := Matrix(2, 3, datatype = integer[8], ") + c.options + "):";
    eval_test::Outcome out = eval_test::RunStatements(make + " A := " + mark + "(M, 2, 3):");
    ASSERT_EQ(out.code, 0) << out.text;
    DAG m = DagOp(naminstall("M"), 1);
    DAG address = DagOp(naminstall("A"), 1);
    ASSERT_TRUE(IsType(m, RTABLE));
    EXPECT_EQ(IntegerValue(address) == (int64_t)(intptr_t)RtableData(m), c.inPlace) << c.options;
    EXPECT_EQ(Exec("[seq([seq(M[i, j], j = 1..3)], i = 1..2)];"), c.entries) << c.options;
  }
  // An indexing function: the copy is read and written through it.
  EXPECT_EQ(Exec("S := Matrix(2, 2, shape = symmetric, datatype = integer[8], order = C_order): " +
                Define("dc_mark_c", "a::ARRAY(1..2, 1..2, datatype = integer[8]), r::integer[4], c::integer[4], "
                                    "RETURN::integer[8]") +
                "(S, 2, 2): [seq([seq(S[i, j], j = 1..2)], i = 1..2)];"),
            "[[0, 10], [10, 11]]");
  // Five arrays copied in one call, each written back to its own rtable.
  std::string place5;
  for (char p = 'a'; p <= 'e'; p++)
    place5 += std::string(p == 'a' ? "" : ", ") + p + "::ARRAY(1..2, 1..2, datatype = integer[8])";
  EXPECT_EQ(Exec("Ms := seq(Matrix(2, 2, [[10 * k, 0], [0, 0]], datatype = integer[8], order = Fortran_order), "
                 "k = 1..5): " + Define("dc_place5", place5) + "(Ms): seq(Ms[k][1, 1], k = 1..5);"),
            "11, 22, 33, 44, 55");
  // The other datatypes, each doubled (complex conjugated) in place.
  struct TypeCase {
    const char *symbol;
    const char *datatype;
    const char *entries;
    const char *expected;
  } types[] = {
      {"dc_scale_i8", "integer[1]", "[3, -4]", "[6, -8]"},
      {"dc_scale_i16", "integer[2]", "[300, -4]", "[600, -8]"},
      {"dc_scale_i32", "integer[4]", "[70000, -4]", "[140000, -8]"},
      {"dc_scale_f32", "float[4]", "[1.5, -4]", "[3., -8.]"},
      {"dc_conj_c8_array", "complex[8]", "[Complex(1, 1), 2]", "[1.-1.*I, 2.-0.*I]"},
  };
  for (const TypeCase &t : types) {
    std::string define = Define(t.symbol, std::string("a::ARRAY(1..2, datatype = ") + t.datatype +
                                              "), n::integer[4], RETURN::integer[8]");
    EXPECT_EQ(Exec(std::string("V := Vector(") + t.entries + ", datatype = " + t.datatype + "): " + define +
                  "(V, 2): [V[1], V[2]];"),
              t.expected)
        << t.symbol;
  }
}

TEST_F(DirectCall, ArgumentCountsAreChecked) {
  std::string add = Define("dc_add_i32", "a::integer[4], b::integer[4], RETURN::integer[4]");
  EXPECT_EQ(Exec(add + "(1);"), "error: invalid input: incorrect number of arguments");
  EXPECT_EQ(Exec(add + "(1, 2, 3);"), "error: invalid input: incorrect number of arguments");
  std::string params, arguments;
  for (int i = 1; i <= 33; i++) {
    params += "a" + std::to_string(i) + "::integer[4], ";
    arguments += std::string(i > 1 ? ", " : "") + std::to_string(i);
  }
  EXPECT_EQ(Exec(Define("dc_add_i32", params + "RETURN::integer[4]") + "(" + arguments + ");"),
            "error: too many arguments to external function");
  // 32 is the most the call takes: the function reads the first two.
  std::string params32 = params.substr(0, params.find("a33"));
  std::string arguments32 = arguments.substr(0, arguments.rfind(", "));
  EXPECT_EQ(Exec(Define("dc_add_i32", params32 + "RETURN::integer[4]") + "(" + arguments32 + ");"), "3");
}

// Only links define_external made are called.
TEST_F(DirectCall, ForgedLinksAreRefused) {
  EXPECT_EQ(Exec("p := proc() call_external(Array(1..8, datatype = integer[8]), false, args) end proc: p();"),
            "error: invalid format of option call_external function");
  EXPECT_EQ(Exec("p := proc() call_external(1, 2, true, false, args) end proc: p();"),
            "error: invalid format of option call_external function");
  EXPECT_EQ(Exec("p := proc() call_external(1, 2, args) end proc: p();"),
            "error: invalid format of option call_external function");
  EXPECT_EQ(Exec("p := proc() call_external(0, x, true, false, args) end proc: p();"),
            "error: invalid format of option call_external function");
  EXPECT_EQ(Exec("p := proc() call_external(x, 0, true, false, args) end proc: p();"),
            "error: invalid format of option call_external function");
  // A registered descriptor whose last operand is not the procedure's argument sequence.
  ASSERT_EQ(Exec("c := " + Define("dc_seven", "RETURN::integer[4]") + ": 1;"), "1");
  DAG body = DagOp(DagOp(naminstall("c"), 1), 5);
  if (IsType(body, STATSEQ)) body = DagOp(body, 1);
  ASSERT_TRUE(IsType(body, FUNCTION));
  DAG descriptor = DagOp(DagOp(body, 2), 1);
  ASSERT_TRUE(IsType(descriptor, RTABLE));
  DAG link = new4(DagTypeBits(EXPSEQ), descriptor, naminstall("false"), naminstall("x"));
  EXPECT_EQ(builtin_test::Raised([&] { CallExternal(link, CurrentThreadState()); }),
            "`args` expected for last parameter of call_external");
}

// A library unloaded by dlclose takes its links along, also the one this thread called last: its procedure
// is refused and never calls into the unloaded code.
TEST_F(DirectCall, AnUnloadedLibraryTakesItsLinks) {
  ASSERT_EQ(Exec("h := " + Define("dc_seven", "RETURN::integer[4]") + ": h(), h();"), "7, 7");
  EXPECT_EQ(Exec("dlclose(\"" + kLib + "\"): h();"), "error: invalid format of option call_external function");
  EXPECT_EQ(Exec("h := " + Define("dc_seven", "RETURN::integer[4]") + ": h();"), "7");
}

// The other form of the link: a function under the kernel's own convention gets the argument sequence itself,
// a wrapper gets the function's address beside it, and a wrapper's answer counts only when a result is
// declared.
TEST_F(DirectCall, KernelConventionAndWrapperLinks) {
  std::string lib = "LIB = \"" + kLib + "\"";
  EXPECT_EQ(Exec("define_external(dc_kovra_first, KOVRA, " + lib + ")(5, 6);"), "5");
  EXPECT_EQ(Exec("define_external(dc_kovra_fortran, KOVRA, FORTRAN, " + lib + ")(8, 9);"), "8");
  std::string wraplib = "WRAPLIB = \"" + kLib + "\", " + lib;
  EXPECT_EQ(Exec("define_external(dc_wrapped, RETURN::integer[4], " + wraplib + ")(4, 7);"), "7");
  EXPECT_EQ(Exec("define_external(dc_wrapped, " + wraplib + ")(4, 7);"), "NULL");
}

// call_external without operands rebuilds the link only in a procedure whose whole body is that call and
// whose options hold the define_external call.
TEST_F(DirectCall, RebuiltLinks) {
  std::string option = "option call_external, " + Define("dc_neg_i32", "a::integer[4], RETURN::integer[4]") + "; ";
  EXPECT_EQ(Exec("p := proc() " + option + "call_external() end proc: p(4), p(5);"), "-4, -5");
  EXPECT_EQ(Exec("p := proc() " + option + "call_external(); 1 end proc: p(4);"),
            "error: incorrect number of arguments to call_external");
  EXPECT_EQ(Exec("p := proc() option " + Define("dc_neg_i32", "a::integer[4], RETURN::integer[4]") +
                 "; f(call_external()) end proc: p(4);"),
            "error: incorrect number of arguments to call_external");
  EXPECT_EQ(Exec("p := proc() option remember; call_external() end proc: p(4);"),
            "error: incorrect number of arguments to call_external");
  EXPECT_EQ(Exec("call_external();"), "error: incorrect number of arguments to call_external");
}

// Secure mode looks at a link again at each call: one without a library (an entry address given outright) is
// refused with its address, one whose library the settings now deny with the library's path.
TEST_F(DirectCall, SecureModeRefusesLinksItNowDenies) {
  void *library = dlopen(kLib.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr);
  int64_t address = (int64_t)(intptr_t)dlsym(library, "dc_neg_i32");
  std::string inMemory = "g := define_external(dc_neg_i32, a::integer[4], RETURN::integer[4], IN_MEM = " +
                         std::to_string(address) + "):";
  std::string fromLibrary = "h := " + Define("dc_seven", "RETURN::integer[4]") + ":";
  ASSERT_EQ(Exec(inMemory + " g(5);"), "-5");
  ASSERT_EQ(Exec(fromLibrary + " h();"), "7");
  std::string directory = kLib.substr(0, kLib.rfind('/'));
  struct Setting {
    const char *name;
    bool denyLibrary;  // a noextcall entry for the library itself beside the allowed directory
    std::string fromLibrary;
  } settings[] = {
      {"allowed directory", false, "7"},
      {"denied library", true, "error: permission denied: no external call access (" + kLib + ")"},
  };
  for (const Setting &setting : settings) {
    ResetSecuritySettings();
    AddSecureExtcallPath((directory + "/*").c_str(), 1);
    if (setting.denyLibrary) AddSecureExtcallPath(kLib.c_str(), 0);
    SetSecureMode(1);
    EXPECT_EQ(Exec("g(5);"), "error: permission denied: no external call access (" + std::to_string(address) + ")")
        << setting.name;
    EXPECT_EQ(Exec("h();"), setting.fromLibrary) << setting.name;
    SetSecureMode(0);
    ResetSecuritySettings();
  }
  EXPECT_EQ(Exec("g(5), h();"), "-5, 7");
  dlclose(library);
}

// External code may store objects it built into an sfloat rtable it was given; the call makes them kernel
// values again before anyone reads them.
ALGEB StoreUnsimplifiedSum(KKernelVector, ALGEB arguments) {
  DAG rtable = DagOp(arguments, 1);
  DAG sum = new5(DagTypeBits(SUM), ImmediateInt(1), ImmediateInt(1), ImmediateInt(1), ImmediateInt(1));
  static_cast<DAG *>(RtableData(rtable))[0] = sum;
  return nullptr;
}

TEST_F(DirectCall, EntriesWrittenIntoSfloatRtablesAreSimplified) {
  std::string address = std::to_string((int64_t)(intptr_t)&StoreUnsimplifiedSum);
  ASSERT_EQ(Exec("V := Vector(2, datatype = sfloat): define_external(f, KOVRA, IN_MEM = " + address + ")(V): 1;"),
            "1");
  DAG v = DagOp(naminstall("V"), 1);
  ASSERT_TRUE(IsType(v, RTABLE));
  EXPECT_EQ(static_cast<DAG *>(RtableData(v))[0], ImmediateInt(2));
}

// The function calls back into the kernel, which calls the same function again on the same thread: the
// external-call lock is re-entered, and each level has its own scratch areas.
int64_t DeepestLockCount = 0;
int64_t DepthHook(int64_t n) {
  if (ExternalCallLock.count > DeepestLockCount) DeepestLockCount = ExternalCallLock.count;
  DAG f = DagOp(naminstall("depth"), 1);
  _ThreadLocalData *state = CurrentThreadState();
  DAG call = new3(DagTypeBits(FUNCTION), f, new2(DagTypeBits(EXPSEQ), ImmediateInt(n)));
  return IntegerValue(eval(call, nullptr, state));
}

TEST_F(DirectCall, CallbackCallsTheSameFunctionAgain) {
  void *library = dlopen(kLib.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr);
  auto setHook = reinterpret_cast<void (*)(int64_t (*)(int64_t))>(dlsym(library, "dc_set_hook"));
  ASSERT_NE(setHook, nullptr);
  setHook(DepthHook);
  EXPECT_EQ(Exec("depth := " + Define("dc_depth", "n::integer[8], RETURN::integer[8]") + ": depth(5);"), "5");
  EXPECT_EQ(DeepestLockCount, 5);  // held once more at each level, by the same thread
  EXPECT_EQ(ExternalCallLock.count, 0);
  // A function declared thread-safe runs without the lock.
  DeepestLockCount = 0;
  EXPECT_EQ(Exec("depth := " + Define("dc_depth", "n::integer[8], RETURN::integer[8], THREAD_SAFE") +
                 ": depth(5);"),
            "5");
  EXPECT_EQ(DeepestLockCount, 0);
  dlclose(library);
}

#ifdef KOVRA_DIRECT_FTESTLIB
TEST_F(DirectCall, FortranArgumentsGoByReference) {
  const std::string lib = KOVRA_DIRECT_FTESTLIB;
  auto define = [&](const std::string &symbol, const std::string &description) {
    return "define_external(" + symbol + ", FORTRAN, " + description + ", LIB = \"" + lib + "\")";
  };
  EXPECT_EQ(Exec(define("dcf_add", "a::integer[4], b::integer[4], RETURN::integer[4]") + "(2, 3);"), "5");
  // A 1-byte result is read at its own width.
  EXPECT_EQ(Exec(define("dcf_neg1", "a::integer[1], RETURN::integer[1]") + "(1);"), "-1");
  EXPECT_EQ(Exec("X := 1.5: " + define("dcf_twice", "x::float[8]") + "('X'): X;"), "3.");
}
#endif

}  // namespace

namespace {

// Without NO_CHECK the procedure's parameter type decides: an rtable of the declared datatype passes, another
// is refused before any call.
TEST_F(DirectCall, ArrayParametersTakeTheirOwnRtablesWithoutNoCheck) {
  std::string define = "s := define_external(dc_sum_d, a::ARRAY(1..3, datatype = float[8]), n::integer[4], "
                       "RETURN::float[8], LIB = \"" + kLib + "\"):";
  EXPECT_EQ(Exec(define + " s(Vector([1., 2., 3.5], datatype = float[8]), 3);"), "6.50000000000000000");
  EXPECT_EQ(Exec(define + " s(Vector([1, 2, 3]), 3);"),
            "error: invalid input: s expects its 1st argument, a, to be of type rtable(datatype = float[8]), but "
            "received Vector(3, [1,2,3])");
}

}  // namespace
