// The float service table as a library sees it: MPFloat loads libkvrfloat.so
// and a test library, which calls every slot through the table the module
// keeps; the slots' results, events and messages, the block registry, the
// unique floats, the scanning and printing slots, and the collector keeping
// what the library holds.
#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <gmp.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "../builtins/builtin_test_support.h"
#include "number_builders.h"
#include "numbers/float_services.h"
#include "numbers/numbers.h"
#include "io/io.h"
#include "platform/platform.h"

namespace {

using namespace numbertest;
using builtin_test::Print;
using builtin_test::Raised;

struct SlotCall {
  DAG x, y;
  int64_t n;
  double d;
  const char *name;
  void *p;
  DAG result;
  int64_t word;
  double real;
};

typedef int (*CallFloatSlotFunction)(int slot, SlotCall *c);
typedef int (*ScanTwoFunction)(int slot, const char *text, const char *format, void *a, void *b);
typedef int (*PrintFloatAndIntFunction)(int slot, char *buffer, size_t size, const char *format, DAG f, int i);
typedef int (*PrintStarredFunction)(char *buffer, size_t size, const char *format, int width, int precision, DAG f);
typedef int (*PrintIntsFunction)(char *buffer, size_t size, const char *format, int a, int b, int c);
typedef int (*PrintCountFunction)(char *buffer, size_t size, const char *format, DAG f, int32_t *count);
typedef void (*HoldFunction)(DAG f);
typedef int (*ReleaseFunction)(DAG f);
typedef int64_t (*InitializationsFunction)(int flag);

class FloatLibrary : public builtin_test::BuiltinTest {
 protected:
  void SetUp() override {
    state = CurrentThreadState();
    FillFloatServiceTable();
    Load();
    void *testlib = dlopen(KOVRA_FLOAT_TESTLIB, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(testlib, nullptr) << "MPFloat loads the named library";
    call = reinterpret_cast<CallFloatSlotFunction>(dlsym(testlib, "CallFloatSlot"));
    scan = reinterpret_cast<ScanTwoFunction>(dlsym(testlib, "ScanTwo"));
    print = reinterpret_cast<PrintFloatAndIntFunction>(dlsym(testlib, "PrintFloatAndInt"));
    printStarred = reinterpret_cast<PrintStarredFunction>(dlsym(testlib, "PrintStarred"));
    printCount = reinterpret_cast<PrintCountFunction>(dlsym(testlib, "PrintWithCount"));
    printInts = reinterpret_cast<PrintIntsFunction>(dlsym(testlib, "PrintInts"));
    hold = reinterpret_cast<HoldFunction>(dlsym(testlib, "HoldFloat"));
    release = reinterpret_cast<ReleaseFunction>(dlsym(testlib, "ReleaseFloat"));
    dlclose(testlib);
    void *module = dlopen(SiblingModulePath("kvrfloat").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    initializations = reinterpret_cast<InitializationsFunction>(dlsym(module, "KovraFloatInitializations"));
    dlclose(module);
    for (int k = 1; k <= kNumericEventCount; k++) SetNumericEventStatus(k, 0);
    NumericEventHandler(new2(DagTypeBits(EXPSEQ), naminstall("default")));
  }
  void Load() { ASSERT_EQ(LoadFloatLibrary(new2(DagTypeBits(EXPSEQ), strinstall(KOVRA_FLOAT_TESTLIB)), state), NumericNames[kNameTrue]); }

  SlotCall Call(int slot, DAG x = nullptr, DAG y = nullptr, int64_t n = 0, double d = 0, const char *name = nullptr,
                void *p = nullptr) {
    SlotCall c{x, y, n, d, name, p, nullptr, 0, 0};
    EXPECT_EQ(call(slot, &c), 1) << slot;
    return c;
  }
  DAG Result(int slot, DAG x = nullptr, DAG y = nullptr) { return Call(slot, x, y).result; }
  std::string Error(int slot, DAG x = nullptr, DAG y = nullptr, int64_t n = 0, const char *name = nullptr) {
    return Raised([&] { Call(slot, x, y, n, 0, name); });
  }
  void SetDigits(int64_t n) { Call(45, nullptr, nullptr, n); }

  _ThreadLocalData *state = nullptr;
  CallFloatSlotFunction call = nullptr;
  ScanTwoFunction scan = nullptr;
  PrintFloatAndIntFunction print = nullptr;
  PrintStarredFunction printStarred = nullptr;
  PrintCountFunction printCount = nullptr;
  PrintIntsFunction printInts = nullptr;
  HoldFunction hold = nullptr;
  ReleaseFunction release = nullptr;
  InitializationsFunction initializations = nullptr;
};

TEST_F(FloatLibrary, EveryEntryIsFilledAndTheEmptyOnesReturn) {
  const void *const *slots = reinterpret_cast<const void *const *>(FloatServiceTableAddress());
  for (int i = 0; i < kFloatServiceCount; i++) EXPECT_NE(slots[i], nullptr) << i;
  for (int slot : {31, 32, 63}) Call(slot);
  EXPECT_EQ(FloatLibraryLoaded(), 1);
}

TEST_F(FloatLibrary, RepeatedLoadsInitialiseAroundTheNamedLibraryAgain) {
  int64_t before0 = initializations(0), before1 = initializations(1);
  EXPECT_EQ(before0, before1);
  int64_t libraries = LoadedLibraryCount();
  Load();
  EXPECT_EQ(initializations(0), before0 + 1);
  EXPECT_EQ(initializations(1), before1 + 1);
  EXPECT_EQ(LoadedLibraryCount(), libraries);
}

TEST_F(FloatLibrary, ALibraryThatCannotBeLoadedLeavesTheStateAsItWas) {
  int64_t before0 = initializations(0), before1 = initializations(1);
  std::string message = Raised([&] {
    LoadFloatLibrary(new2(DagTypeBits(EXPSEQ), strinstall("/nonexistent/libnothing.so")), state);
  });
  EXPECT_EQ(message.rfind("external linking: error loading external library /nonexistent/libnothing.so: ", 0), 0u)
      << message;
  EXPECT_EQ(initializations(0), before0 + 1) << "the module was initialised before the named library failed";
  EXPECT_EQ(initializations(1), before1);
  EXPECT_EQ(FloatLibraryLoaded(), 1);
  EXPECT_EQ(state->suspendDepth, 0);
}

TEST_F(FloatLibrary, SecureModeRefusesANamedLibraryOffTheExternalCallLists) {
  SetSecureMode(1);
  std::string message = Raised([&] { LoadFloatLibrary(new2(DagTypeBits(EXPSEQ), strinstall("/tmp/libother.so")), state); });
  EXPECT_EQ(message, "permission denied: no external call access (/tmp/libother.so)");
  message = Raised([&] { LoadFloatLibrary(new2(DagTypeBits(EXPSEQ), strinstall("libbare.so")), state); });
  EXPECT_EQ(message, "external linking: error loading external library libbare.so: not found on security restricted search path");
  // A library loaded before is checked again: the settings deny it now. The
  // float module itself is the kernel's own and is not refused.
  char resolved[PATH_MAX];
  ASSERT_NE(realpath(KOVRA_FLOAT_TESTLIB, resolved), nullptr);
  message = Raised([&] { LoadFloatLibrary(new2(DagTypeBits(EXPSEQ), strinstall(KOVRA_FLOAT_TESTLIB)), state); });
  EXPECT_EQ(message, std::string("permission denied: no external call access (") + resolved + ")");
  ResetSecuritySettings();
  Load();
}

TEST_F(FloatLibrary, Arithmetic) {
  SetDigits(10);
  struct Case {
    int slot;
    DAG x, y;
    const char *expected;
  } cases[] = {
      {14, F(15, -1), F(25, -1), "F(40,-1)"},
      {14, nullptr, F(25, -1), "F(25,-1)"},
      {27, F(15, -1), F(25, -1), "F(-10,-1)"},
      {24, F(15, -1), F(25, -1), "F(375,-2)"},
      {18, F(10, -1), F(40, -1), "F(2500000000,-10)"},
      {21, F(15, -1), nullptr, "F(25,-1)"},
      {17, F(15, -1), nullptr, "F(5,-1)"},
      {13, F(-15, -1), nullptr, "F(15,-1)"},
      {13, F(15, -1), nullptr, "F(15,-1)"},
      {13, FloatMinusInfinity, nullptr, "F(1,infinity)"},
      {25, F(15, -1), nullptr, "F(-15,-1)"},
      {25, nullptr, nullptr, "F(0,0)"},
      {28, F(4, 0), nullptr, "F(2000000000,-9)"},
      {28, F(-4, 0), nullptr, "F(1,undefined)"},
      {28, nullptr, nullptr, "F(0,0)"},
      {37, F(1, 0), F(2, 0), "C(F(1,0),F(2,0))"},
      {22, FloatUndefined, nullptr, "F(1,undefined)"},
      {23, FloatUndefined, nullptr, "F(1,undefined)"},
      {26, FloatUndefined, F(2, 0), "F(1,undefined)"},
      {26, F(2, 0), FloatUndefined, "F(1,undefined)"},
  };
  for (const Case &c : cases) EXPECT_EQ(Text(Result(c.slot, c.x, c.y)), c.expected) << "slot " << c.slot;
  // FLOAT(1, undefined) comes back as itself, unevaluated.
  EXPECT_EQ(Result(22, FloatUndefined), FloatUndefined);
  DAG positive = F(15, -1);
  EXPECT_EQ(Result(13, positive), positive) << "not negative: the argument itself";
}

TEST_F(FloatLibrary, OperandsLongerThanDigitsArePreRounded) {
  SetDigits(3);
  EXPECT_EQ(Text(Result(14, F(12345, -4), F(0, 0))), "F(123,-2)");
  EXPECT_EQ(Text(Result(24, F(12355, -4), F(10, -1))), "F(124,-2)");
  EXPECT_EQ(Text(Result(21, F(99999, -4), nullptr)), "F(110,-1)");
}

TEST_F(FloatLibrary, DivisionByZeroSettlesTheQuotientFirst) {
  struct Case {
    DAG x, y;
    DAG expected;
    int event;
  } cases[] = {
      {F(0, 0), F(0, 0), FloatUndefined, kNumericInvalidOperation},
      {F(-30, -1), F(0, 0), FloatMinusInfinity, kNumericDivisionByZero},
      {F(30, -1), FloatMinusZero, FloatMinusInfinity, kNumericDivisionByZero},
      {F(30, -1), F(0, 0), FloatPlusInfinity, kNumericDivisionByZero},
      {FloatMinusZero, nullptr, FloatUndefined, kNumericInvalidOperation},
  };
  for (const Case &c : cases) {
    for (int k = 1; k <= kNumericEventCount; k++) SetNumericEventStatus(k, 0);
    EXPECT_EQ(Result(18, c.x, c.y), c.expected) << Text(c.x);
    for (int k = 1; k <= kNumericEventCount; k++) EXPECT_EQ(GetNumericEventStatus(k), k == c.event ? 1 : 0) << Text(c.x);
  }
}

TEST_F(FloatLibrary, Comparison) {
  DAG same = F(25, -1);
  struct Case {
    DAG x, y;
    int expected;
  } cases[] = {
      {F(10, -1), F(20, -1), -1}, {F(20, -1), F(10, -1), 1},   {same, same, 0},
      {F(25, -1), F(250, -2), 0}, {F(-1, 0), F(1, 0), -1},     {F(1, 0), F(-1, 0), 1},
      {FloatMinusZero, F(0, 0), 0}, {nullptr, FloatMinusZero, 0}, {FloatPlusInfinity, F(1, 300), 1},
      {F(-5, 0), F(-3, 0), -1},
  };
  for (const Case &c : cases) EXPECT_EQ(Call(16, c.x, c.y).word, c.expected) << Text(c.x) << " " << Text(c.y);
}

TEST_F(FloatLibrary, IntegerParts) {
  struct Case {
    DAG x;
    int64_t expected;
  } cases[] = {{F(999, -3), 0}, {F(-25, -1), -2}, {F(1230, -1), 123}, {F(5, 3), 5000}, {F(1, -30), 0},
               {FloatMinusZero, 0}, {F(-9, 0), -9}};
  for (const Case &c : cases) {
    EXPECT_EQ(Call(29, c.x).word, c.expected) << Text(c.x);
    EXPECT_EQ(Call(64, c.x).word, c.expected) << Text(c.x);
  }
  for (DAG special : {FloatPlusInfinity, FloatUndefined})
    for (int slot : {29, 64})
      EXPECT_EQ(Error(slot, special).rfind("unable to convert ", 0), 0u) << slot;
}

TEST_F(FloatLibrary, FromDoublesAndWords) {
  EXPECT_EQ(Call(38, nullptr, nullptr, 0, 0.0).result, FloatPlusZero);
  EXPECT_EQ(Call(38, nullptr, nullptr, 1, -0.0).result, FloatMinusZero);
  EXPECT_EQ(Call(38, nullptr, nullptr, 0, 1.0).result, FloatOne);
  EXPECT_EQ(Call(38, nullptr, nullptr, 1, -1.0).result, FloatMinusOne);
  DAG a = Call(38, nullptr, nullptr, 0, 0.1).result, b = Call(38, nullptr, nullptr, 0, 0.1).result;
  EXPECT_EQ(Text(a), "F(100000000000000006,-18)");
  EXPECT_NE(a, b) << "flag 0 makes a new node each time";
  DAG u = Call(38, nullptr, nullptr, 1, 0.1).result;
  EXPECT_EQ(Call(38, nullptr, nullptr, 1, 0.1).result, u) << "flag 1 answers the unique float";
  EXPECT_EQ(Text(u), "F(100000000000000006,-18)");
  EXPECT_NE(Call(38, nullptr, nullptr, 1, 0.2).result, u);

  EXPECT_EQ(Text(Call(39, nullptr, nullptr, -25, -1).result), "F(-25,-1)");
  mpz_t big;
  mpz_init_set_str(big, "123456789012345678901234567890", 10);
  SlotCall c = Call(59, nullptr, nullptr, (int64_t)(Word)ImmediateInt(-5), 0, nullptr, big);
  EXPECT_EQ(Text(c.result), "F(123456789012345678901234567890,-5)");
  mpz_clear(big);
  c = Call(59, nullptr, nullptr, (int64_t)(Word)ImmediateInt(3), 0, nullptr, (void *)(Word)ImmediateInt(7));
  EXPECT_EQ(Text(c.result), "F(7,3)");
  EXPECT_EQ(Call(56, F(25, -1)).real, 2.5);
  EXPECT_EQ(Call(55, F(1, -1)).real, (double)0.1f);
  EXPECT_EQ(Call(56, nullptr).real, 0.0);
}

TEST_F(FloatLibrary, ClassesAndPresets) {
  EXPECT_EQ(Result(41), FloatPlusInfinity);
  EXPECT_EQ(Result(42), FloatMinusInfinity);
  EXPECT_EQ(Result(43), FloatUndefined);
  struct Case {
    DAG f;
    int plus, minus, undefined;
  } cases[] = {{FloatPlusInfinity, 1, 0, 0}, {FloatMinusInfinity, 0, 1, 0}, {FloatUndefined, 0, 0, 1},
               {F(1, 0), 0, 0, 0}, {nullptr, 0, 0, 0}};
  for (const Case &c : cases) {
    EXPECT_EQ(Call(34, c.f).word, c.plus) << Text(c.f);
    EXPECT_EQ(Call(35, c.f).word, c.minus) << Text(c.f);
    EXPECT_EQ(Call(36, c.f).word, c.undefined) << Text(c.f);
  }
  DAG f = F(1, 2);
  EXPECT_EQ(Call(33, nullptr, nullptr, 0, 0, nullptr, f).word, 1);
  EXPECT_EQ(Call(33, nullptr, nullptr, 0, 0, nullptr, Newint(5)).word, 0);
  EXPECT_EQ(Call(33, nullptr, nullptr, 0, 0, nullptr, I(1)).word, 0);
  EXPECT_EQ(Call(33, nullptr, nullptr, 0, 0, nullptr, new2(DagTypeBits(EXPSEQ), f)).word, 0);
  static double outside;
  EXPECT_EQ(Call(33, nullptr, nullptr, 0, 0, nullptr, &outside).word, 0);
  EXPECT_EQ(Call(60, nullptr, nullptr, 0, 0, nullptr, f).word, 1);
  EXPECT_EQ(Call(60, nullptr, nullptr, 0, 0, nullptr, &outside).word, 0);
}

TEST_F(FloatLibrary, CopiesAreFreshButKeepTheirNames) {
  DAG big = F(0, 0);
  DagOp(big, 1) = Big("98765432109876543210");
  DAG copy = Result(9, big);
  EXPECT_NE(copy, big);
  EXPECT_NE(DagOp(copy, 1), DagOp(big, 1));
  EXPECT_EQ(Text(copy), Text(big));
  DAG infinity = Result(9, FloatPlusInfinity);
  EXPECT_NE(infinity, FloatPlusInfinity);
  EXPECT_EQ(Call(34, infinity).word, 1) << "the exponent is still the name infinity";
  EXPECT_EQ(Result(9, I(7)), I(7));
}

TEST_F(FloatLibrary, DigitsAndRounding) {
  EXPECT_EQ(Call(45, nullptr, nullptr, 20).word, 20);
  EXPECT_EQ(Call(40).word, 20);
  EXPECT_EQ(Error(45, nullptr, nullptr, 0), "Digits has to be an integer greater than 0");
  EXPECT_EQ(Error(45, nullptr, nullptr, -3), "Digits has to be an integer greater than 0");
  EXPECT_EQ(Error(45, nullptr, nullptr, 38654705647), "Digits cannot exceed 38654705646");
  EXPECT_EQ(Call(40).word, 20);
  for (int mode : {1, 2, 3, 4, 0}) {
    EXPECT_EQ(Call(46, nullptr, nullptr, mode).word, mode);
    EXPECT_EQ(Call(44).word, mode);
  }
  EXPECT_EQ(Error(46, nullptr, nullptr, 5), "invalid rounding mode 5");
  EXPECT_EQ(Call(44).word, 0);
  // The rounding set is the one the arithmetic uses, the pre-rounding of a
  // long operand included (1.01 is 1.1 upwards before the sum).
  SetDigits(2);
  Call(46, nullptr, nullptr, 2);
  EXPECT_EQ(Text(Result(14, F(101, -2), F(1, -3))), "F(12,-1)");
  EXPECT_EQ(Text(Result(14, F(11, -1), F(1, -3))), "F(12,-1)");
  Call(46, nullptr, nullptr, 1);
  EXPECT_EQ(Text(Result(14, F(109, -2), F(1, -3))), "F(10,-1)");
  Call(46, nullptr, nullptr, 0);
}

TEST_F(FloatLibrary, LevelsRaiseAndLowerTheCatchDepth) {
  int32_t depth = state->currentCatchFrame->depth;
  Call(61);
  Call(61);
  EXPECT_EQ(state->currentCatchFrame->depth, depth + 2);
  Call(62);
  Call(62);
  EXPECT_EQ(state->currentCatchFrame->depth, depth);
}

TEST_F(FloatLibrary, BlockRegistry) {
  EXPECT_EQ(Raised([&] { Call(0, nullptr, nullptr, 0); }), "0 is too few bytes to allocate");
  constexpr int kBlocks = 640;
  void *blocks[kBlocks];
  int64_t before = FloatLibBlockCount();
  for (int i = 0; i < kBlocks; i++) {
    blocks[i] = Call(0, nullptr, nullptr, 8 * (i % 5) + 3).p;
    memset(blocks[i], i & 0xff, 3);
  }
  EXPECT_EQ(FloatLibBlockCount(), before + kBlocks);
  EXPECT_EQ(FloatLibBlockCapacity(), 768);
  CollectAndSweep(state);
  for (int i = 0; i < kBlocks; i++) EXPECT_EQ(static_cast<unsigned char *>(blocks[i])[2], i & 0xff) << i;
  for (int i = 0; i < 256; i++) Call(30, nullptr, nullptr, 0, 0, nullptr, blocks[i]);
  EXPECT_EQ(FloatLibBlockCapacity(), 768);
  Call(30, nullptr, nullptr, 0, 0, nullptr, blocks[256]);
  EXPECT_EQ(FloatLibBlockCapacity(), 512);
  std::string twice = Raised([&] { Call(30, nullptr, nullptr, 0, 0, nullptr, blocks[0]); });
  EXPECT_EQ(twice, "trying to free memory at " + std::to_string((uintptr_t)blocks[0]) + " that was never allocated");
  void *fixed = Call(0, nullptr, nullptr, 16, 1).p;
  EXPECT_EQ(Raised([&] { Call(30, nullptr, nullptr, 0, 0, nullptr, fixed); }), "Not implemented yet");
  for (int i = 257; i < kBlocks; i++) Call(30, nullptr, nullptr, 0, 0, nullptr, blocks[i]);
  EXPECT_EQ(state->suspendDepth, 0);
}

// The node's address is kept only masked, so that the stack scan does not
// find it: the module's hold is what keeps it.
constexpr Word kAddressMask = 0x5a5a5a5a5a5a5a5aull;
__attribute__((noinline)) Word MakeHeldFloat(HoldFunction hold) {
  DAG f = F(0, -7);
  DagOp(f, 1) = Big("314159265358979323846264338327950288");
  hold(f);
  return (Word)f ^ kAddressMask;
}

TEST_F(FloatLibrary, HeldNodesSurviveCollections) {
  volatile Word masked = MakeHeldFloat(hold);
  for (int i = 0; i < 3; i++) CollectAndSweep(state);
  DAG kept = (DAG)(masked ^ kAddressMask);
  EXPECT_EQ(Text(kept), "F(314159265358979323846264338327950288,-7)");
  EXPECT_EQ(release(kept), 1);
  EXPECT_EQ(release(kept), 0);
}

TEST_F(FloatLibrary, StrictEvaluation) {
  SetDigits(10);
  DAG two = Newint(2);
  DAG root = Result(10, newFUNCTION(naminstall("sqrt"), new2(DagTypeBits(EXPSEQ), two)));
  ASSERT_TRUE(IsType(root, FLOAT));
  EXPECT_NEAR(FloatValue(root), std::sqrt(2.0), 1e-9);
  EXPECT_EQ(Text(Call(11, F(4, 0), nullptr, 0, 0, "sqrt").result), "F(2000000000,-9)");
  EXPECT_EQ(Error(10, naminstall("x")), "could not evaluate x to a float");
  EXPECT_EQ(Error(11, F(15, -1), nullptr, 0, "nosuch"), "could not evaluate nosuch(1.5) to a float");
  EXPECT_EQ(Error(12, F(15, -1), F(2, 0), 0, "nosuch"), "could not evaluate nosuch(1.5,2.) to a float");
  EXPECT_EQ(Error(26, naminstall("x"), F(2, 0)), "could not evaluate x^2. to a float");
  EXPECT_EQ(Call(57, F(15, -1), nullptr, 0, 0, "nosuch").result, FloatPlusZero);
  EXPECT_EQ(Call(58, F(15, -1), F(2, 0), 0, 0, "nosuch").result, FloatPlusZero);
  EXPECT_EQ(Text(Call(57, F(4, 0), nullptr, 0, 0, "sqrt").result), "F(2000000000,-9)");
  EXPECT_EQ(Text(Result(26, F(15, -1), F(2, 0))), "F(2250000000,-9)");
  // A value that is complex is undefined for the library.
  EXPECT_EQ(Result(10, C(F(1, 0), F(2, 0))), FloatUndefined);
  // The functions the library routines give (exp, ln, floor ...) are strict too.
  for (int slot : {15, 19, 20, 22, 23}) {
    std::string message;
    DAG r = nullptr;
    message = Raised([&] { r = Result(slot, F(25, -1)); });
    if (message.empty())
      EXPECT_TRUE(IsType(r, FLOAT)) << slot;
    else
      EXPECT_EQ(message.rfind("could not evaluate ", 0), 0u) << slot << ": " << message;
  }
}

TEST_F(FloatLibrary, ComplexSlots) {
  SetDigits(10);
  DAG z = C(F(3, 0), F(4, 0));
  EXPECT_EQ(FloatValue(Result(1, z)), 5.0);
  EXPECT_EQ(Text(Result(2, z)), "C(F(3,0),F(-4,0))");
  EXPECT_EQ(Text(Result(5, z)), "F(4,0)");
  EXPECT_EQ(Text(Result(7, z)), "F(3,0)");
  DAG q = Result(3, z, C(F(3, 0), F(4, 0)));
  EXPECT_EQ(Text(q), "C(F(1000000000,-9),F(0,0))");
  DAG square = Call(6, z, nullptr, 2).result;
  ASSERT_TRUE(IsType(square, COMPLEX));
  EXPECT_EQ(FloatValue(ComplexRealPart(square)), -7.0);
  EXPECT_EQ(FloatValue(ComplexImaginaryPart(square)), 24.0);
  EXPECT_EQ(Text(Call(6, C(FloatUndefined, FloatPlusInfinity), nullptr, 3).result), "C(F(1,infinity),F(1,infinity))");
  EXPECT_EQ(Text(Call(6, C(F(1, 0), FloatUndefined), nullptr, 3).result), "C(F(1,undefined),F(1,undefined))");
  EXPECT_EQ(Text(Call(6, FloatUndefined, nullptr, 3).result), "C(F(1,undefined),F(1,undefined))")
      << "a real z is its own real part";
  EXPECT_EQ(Text(Result(8, F(9, 0))), "F(3000000000,-9)");
  DAG e = Result(4, F(0, 0));
  EXPECT_TRUE(e != nullptr);
}

TEST_F(FloatLibrary, ScanningThroughEverySource) {
  for (int slot : {48, 49, 50, 51}) {
    DAG f = nullptr;
    int32_t n = 0;
    EXPECT_EQ(scan(slot, "  3.25 7", "%f %d", &f, &n), 2) << slot;
    EXPECT_EQ(f, Simplify(HardwareToSoftwareFloat(3.25), 0, state)) << slot;
    EXPECT_EQ(n, 7) << slot;
  }
  EXPECT_EQ(scan(47, "", "", nullptr, nullptr), 0);
}

TEST_F(FloatLibrary, ScanConversions) {
  struct Case {
    const char *text, *format;
    int result;
    int64_t first, second;
  } cases[] = {
      {"1e+x", "%f", -1, 0, 0},    {"x", "%d", -1, 0, 0},        {"5 x", "%d %d", 1, 5, 0},
      {"0x1A", "%x", 1, 26, 0},    {"0x1A", "%i", 1, 26, 0},     {"017", "%i", 1, 15, 0},
      {"017", "%d", 1, 17, 0},     {"-12 34", "%d%n", 1, -12, 3}, {"%7", "%%%d", 1, 7, 0},
      {"12345", "%2d%d", 2, 12, 345}, {"ab 9", "ab %d", 1, 9, 0}, {"ac 9", "ab %d", 0, 0, 0},
      {"", "%d", -1, 0, 0},         {"7 8", "%*d %d", 1, 8, 0},  {"077", "%o", 1, 63, 0},
      {"-5", "%u", 1, -5, 0},
  };
  for (const Case &c : cases) {
    int32_t a = 0, b = 0;
    EXPECT_EQ(scan(49, c.text, c.format, &a, &b), c.result) << c.text << " with " << c.format;
    EXPECT_EQ((int64_t)a, c.first) << c.text << " with " << c.format;
    EXPECT_EQ((int64_t)b, c.second) << c.text << " with " << c.format;
  }
  int16_t shortValue = 0;
  long longValue = 0;
  EXPECT_EQ(scan(49, "70000 5000000000", "%hd %ld", &shortValue, &longValue), 2);
  EXPECT_EQ(shortValue, (int16_t)70000);
  EXPECT_EQ(longValue, 5000000000L);
  uint64_t pointer = 0;
  EXPECT_EQ(scan(49, "ffffffffff", "%p", &pointer, nullptr), 1);
  EXPECT_EQ(pointer, 0xffffffffffull);
}

TEST_F(FloatLibrary, ScanText) {
  char a[16], b[16];
  memset(a, 'z', sizeof a);
  EXPECT_EQ(scan(49, "  hello world", "%15s %15s", a, b), 2);
  EXPECT_STREQ(a, "hello");
  EXPECT_STREQ(b, "world");
  EXPECT_EQ(scan(49, "abcdef", "%3s%15s", a, b), 2);
  EXPECT_STREQ(a, "abc");
  EXPECT_STREQ(b, "def");
  strcpy(a, "full");
  EXPECT_EQ(scan(49, "   ", "%15s", a, nullptr), 1) << "at the end of input %s stores an empty text";
  EXPECT_STREQ(a, "");
  EXPECT_EQ(scan(49, "hello", "%s", a, nullptr), -1) << "a stored %s without a width could overrun";
  EXPECT_EQ(scan(49, "hello 5", "%*s %d", a, nullptr), 1);
  EXPECT_EQ(scan(49, "]ab]cd", "%15[]ab]%15s", a, b), 2);
  EXPECT_STREQ(a, "]ab]");
  EXPECT_STREQ(b, "cd");
  EXPECT_EQ(scan(49, "xyz,rest", "%15[^,],%15s", a, b), 2);
  EXPECT_STREQ(a, "xyz");
  EXPECT_STREQ(b, "rest");
  EXPECT_EQ(scan(49, "abc", "%15[abc", a, nullptr), -1) << "an unclosed scan set";
  memset(a, '.', sizeof a);
  EXPECT_EQ(scan(49, " a\xe9", "%3c", a, nullptr), 1);
  EXPECT_EQ(memcmp(a, " a\xe9.", 4), 0) << "%c keeps white space, a byte above 127 is a character, no NUL";
  EXPECT_EQ(scan(49, "ab", "%3c", a, nullptr), -1);
}

TEST_F(FloatLibrary, NumericFieldsStopAtFiveHundredAndTwelveCharacters) {
  std::string digits(520, '1');
  DAG f = nullptr;
  int32_t rest = 0;
  EXPECT_EQ(scan(49, digits.c_str(), "%2000f%d", &f, &rest), 2);
  EXPECT_EQ(rest, 11111111) << "the eight digits beyond the field";
}

TEST_F(FloatLibrary, Printing) {
  char buffer[64];
  struct Case {
    int slot;
    const char *format;
    DAG f;
    int i;
    const char *expected;
  } cases[] = {
      {53, "%5.2f|%d", F(3141, -3), 42, " 3.14|42"},
      {54, "%e %x", F(123456, -3), 255, "1.234560e+02 ff"},
      {53, "%g;%5d", F(1, 6), -7, "1e+06;   -7"},
      {54, "%G and %c", F(1, -5), 'Q', "1E-05 and Q"},
      {53, "%i%%", nullptr, 0, "i%"},
      {53, "[%-8.3f]%05d", F(-15, -1), 3, "[-1.500  ]00003"},
      {54, "%+.1e %o", F(25, 0), 8, "+2.5e+01 10"},
  };
  for (const Case &c : cases) {
    memset(buffer, 0, sizeof buffer);
    int n = print(c.slot, buffer, sizeof buffer, c.format, c.f != nullptr ? c.f : F(0, 0), c.i);
    EXPECT_STREQ(buffer, c.expected) << c.format;
    EXPECT_EQ(n, (int)strlen(c.expected)) << c.format;
  }
  EXPECT_EQ(printStarred(buffer, sizeof buffer, "%*.*f|", 8, 3, F(25, -1)), 9);
  EXPECT_STREQ(buffer, "   2.500|");
  EXPECT_EQ(printStarred(buffer, sizeof buffer, "%*.*f|", -8, 1, F(25, -1)), 9);
  EXPECT_STREQ(buffer, "     2.5|") << "the absolute value of a * width";
}

TEST_F(FloatLibrary, RuntimeConversionsKeepTheirWholeTextAndStarValues) {
  struct Case {
    const char *format;
    int a, b, c;
    std::string expected;
  } cases[] = {
      {"%200d|", 7, 0, 0, std::string(199, ' ') + "7|"},
      {"%.150x|", 255, 0, 0, std::string(148, '0') + "ff|"},
      {"%.*d|", -1, 42, 0, "42|"},
      {"%.*d|", 5, 42, 0, "00042|"},
      {"%*.*x|", 6, -3, 255, "    ff|"},
      {"%-*d|%d", -4, 9, 8, "9   |8"},
  };
  for (const Case &c : cases) {
    char buffer[512];
    memset(buffer, 0, sizeof buffer);
    int n = printInts(buffer, sizeof buffer, c.format, c.a, c.b, c.c);
    EXPECT_EQ(std::string(buffer), c.expected) << c.format;
    EXPECT_EQ(n, (int)c.expected.size()) << c.format;
  }
}

TEST_F(FloatLibrary, PrintingStopsAtTheBufferAndCountsOnWithItsOwnCount) {
  char buffer[8];
  int n = print(53, buffer, sizeof buffer, "%f and %d", F(25, -1), 12345);
  EXPECT_EQ(n, (int)strlen("2.500000 and 12345"));
  EXPECT_STREQ(buffer, "2.50000");
  char wide[64];
  int32_t count = -1;
  n = printCount(wide, sizeof wide, "ab%.1f%n|", F(75, -1), &count);
  EXPECT_STREQ(wide, "ab7.5|");
  EXPECT_EQ(n, 6);
  EXPECT_EQ(count, 5) << "the count of everything written before %n";
}

}  // namespace
