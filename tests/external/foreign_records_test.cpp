// External object handles, records from name/value pairs and the object
// iterator of the kernel vector.
#include <gtest/gtest.h>

#include "../eval/expression_eval_support.h"
#include "../store/collection_fixture.h"
#include "builtins/builtins.h"
#include "external/external_internal.h"
#include "external/kernel_vector.h"
#include "external/serialised_entries.h"
#include "interface/hostapi.h"
#include "modules/modules.h"
#include "rtable/rtable.h"
#include "rtable/rtable_record.h"

using namespace collection_fixture;
using evaltest::Show;

namespace {

constexpr Word kTag = 0x7e4ec019;

KKernelVector Kv() {
  static bool installed = false;
  if (!installed) InstallPredefinedNames(0);
  installed = true;
  InitExternalApi(0);
  return DirectKernelVectorInstance();
}

int Pointee, Value;
void NoMark(void *, void *) {}

TEST(ExternalObjectHandles, AReadOnlyIntegerArrayOfFiveTaggedWords) {
  KKernelVector kv = Kv();
  ALGEB h = kv->ToKovraExternalObjectHandle(&Pointee, &Value, NoMark);
  ASSERT_TRUE(IsType(h, RTABLE));
  const Word *w = static_cast<const Word *>(RtableData(h));
  EXPECT_EQ(w[0], kTag);
  EXPECT_EQ(w[1], reinterpret_cast<Word>(&Pointee));
  EXPECT_EQ(w[2], reinterpret_cast<Word>(&Value));
  EXPECT_EQ(w[3], reinterpret_cast<Word>(&NoMark));
  EXPECT_EQ(w[4], kTag);
  EXPECT_EQ(RtableDatatypeCodeOf(h), int(RTABLE_INTEGER64));
  EXPECT_EQ(RtableNumDims(h), 1);
  EXPECT_EQ(RtableLowerBound(h, 1), 0);
  EXPECT_EQ(RtableUpperBound(h, 1), 4);
  EXPECT_TRUE(RtableIsReadOnly(h));
  EXPECT_EQ(Show(RtableAttributes(h)), "ExternalObjectHandle");
  EXPECT_EQ(kv->IsKovraExternalObjectHandle(h), 1);
  EXPECT_EQ(kv->KovraExternalObjectPointer(h), &Pointee);
  EXPECT_EQ(kv->KovraExternalObjectValue(h), &Value);
}

TEST(ExternalObjectHandles, TheTestReadsTheWordsOfFiveWordSizedElementsOnly) {
  KKernelVector kv = Kv();
  struct Case {
    const char *name;
    int datatype;
    int64_t upper, columns;  // columns 0: one dimension
    Word words[5];
    K_BOOL answer;
  } cases[] = {
      {"an Array made elsewhere, untagged", RTABLE_INTEGER64, 5, 0, {1, 2, 3, 4, 5}, 0},
      {"an Array made elsewhere, tagged", RTABLE_INTEGER64, 5, 0, {kTag, 2, 3, 4, kTag}, 1},
      {"five rows of one column, tagged", RTABLE_INTEGER64, 5, 1, {kTag, 2, 3, 4, kTag}, 1},
      {"float[8] words, tagged", RTABLE_FLOAT64, 5, 0, {kTag, 2, 3, 4, kTag}, 1},
      {"the pointer is the tag", RTABLE_INTEGER64, 5, 0, {kTag, kTag, 3, 4, kTag}, 0},
      {"the callback is the tag", RTABLE_INTEGER64, 5, 0, {kTag, 2, 3, kTag, kTag}, 0},
      {"six elements", RTABLE_INTEGER64, 6, 0, {kTag, 2, 3, 4, kTag}, 0},
      {"five bytes", RTABLE_INTEGER8, 5, 0, {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int64_t bounds[4] = {1, c.upper, 1, c.columns};
    DAG r = NewRectangularRtable(c.datatype, 0, false, c.columns != 0 ? 2 : 1, bounds);
    if (c.datatype != RTABLE_INTEGER8)
      for (int i = 0; i < 5; i++) static_cast<Word *>(RtableData(r))[i] = c.words[i];
    EXPECT_EQ(kv->IsKovraExternalObjectHandle(r), c.answer);
  }
  for (ALGEB other : {ALGEB(nullptr), ImmediateInt(3), naminstall("h")}) EXPECT_EQ(kv->IsKovraExternalObjectHandle(other), 0);
}

// With -r the collector calls a handle's callback with its pointer and value.
Word HiddenLeaf;
void *SeenPointer, *SeenValue;
void MarkLeafOfHandle(void *pointer, void *value) {
  SeenPointer = pointer;
  SeenValue = value;
  DirectKernelVectorInstance()->KovraGcMark(Reveal(HiddenLeaf));
}

__attribute__((noinline)) Word NewHandle() {
  return Hide(DirectKernelVectorInstance()->ToKovraExternalObjectHandle(&Pointee, &Value, MarkLeafOfHandle));
}

TEST(ExternalObjectHandles, TheMarkCallbackRunsOnlyWithEnhancedExternals) {
  Kv();
  Root root;
  root.value = Reveal(NewHandle());
  int64_t saved = KernelOptions.enhancedExternals;
  for (int on : {0, 1}) {
    SCOPED_TRACE(on);
    KernelOptions.enhancedExternals = on;
    HiddenLeaf = NewTaggedLeaf(50 + on);
    SeenPointer = SeenValue = nullptr;
    CollectAndSweep();
    EXPECT_EQ(LeafAlive(HiddenLeaf, 50 + on), on == 1);
    EXPECT_EQ(SeenPointer, on ? &Pointee : nullptr);
    EXPECT_EQ(SeenValue, on ? &Value : nullptr);
  }
  KernelOptions.enhancedExternals = saved;
}

// ---- Records ----

TEST(KernelRecords, NamedValuesInArgumentOrder) {
  KKernelVector kv = Kv();
  ALGEB two = kv->KovraRecordAlloc(2, "a", ImmediateInt(1), "b", ImmediateInt(2));
  EXPECT_TRUE(IsRecord(two));
  evaltest::SetGlobal("kr", two);
  EXPECT_EQ(evaltest::EvalText("[kr:-a, kr:-b, exports(kr)]"), "[1, 2, a, b]");
  evaltest::SetGlobal("kr", kv->KovraRecordAlloc(1, "a", nullptr));
  EXPECT_EQ(evaltest::EvalText("[exports(kr), [kr:-a]]"), "[a, []]") << "a null value is NULL";
  ALGEB none = kv->KovraRecordAlloc(0);
  EXPECT_TRUE(IsRecord(none));
  evaltest::SetGlobal("kr", none);
  EXPECT_EQ(evaltest::EvalText("[exports(kr)]"), "[]");
  evaltest::SetGlobal("kr", nullptr);
  int code = RunTrapped([&] { kv->KovraRecordAlloc(-1); });
  EXPECT_NE(code, 0);
  EXPECT_STREQ(LastErrorMessage(CurrentThreadState()), "the number of slots in a record must be non-negative");
}

// From outside the kernel: the record is made inside it; a negative count is
// reported (no host here: on the error stream) or raised into the caller's
// own trap.
TEST(KernelRecords, TheSerialisedInstanceMakesThemToo) {
  Kv();
  KKernelVector serialised = SerialisedKernelVectorInstance();
  int64_t outside = OutsideThreadCount.load();
  ALGEB two = serialised->KovraRecordAlloc(2, "a", ImmediateInt(1), "b", ImmediateInt(2));
  ASSERT_TRUE(IsRecord(two));
  evaltest::SetGlobal("kr", two);
  EXPECT_EQ(evaltest::EvalText("[kr:-a, kr:-b, exports(kr)]"), "[1, 2, a, b]");
  evaltest::SetGlobal("kr", nullptr);
  EXPECT_TRUE(IsRecord(serialised->KovraRecordAlloc(0)));
  testing::internal::CaptureStderr();
  EXPECT_EQ(serialised->KovraRecordAlloc(-1), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "the number of slots in a record must be non-negative\n");
  _ThreadLocalData *state = CurrentThreadState();
  InTrappedExternalCall(state) = 1;
  int code = RunTrapped([&] { serialised->KovraRecordAlloc(-2); });
  InTrappedExternalCall(state) = 0;
  EXPECT_NE(code, 0);
  EXPECT_STREQ(LastErrorMessage(state), "the number of slots in a record must be non-negative");
  EXPECT_EQ(OutsideThreadCount.load(), outside);
}

// ---- The object iterator ----

TEST(ObjectIterator, StepsThroughTheElementsAndStops) {
  KKernelVector kv = Kv();
  struct Case {
    const char *object;
    const char *elements;
  } cases[] = {{"[7, 8, 9]", "7 8 9 "}, {"{a}", "a "}, {"[]", ""}, {"f(x, y^2)", "x y^2 "}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.object);
    K_INT count = -1;
    ALGEB iter = kv->KovraObjectIterator(evaltest::P(c.object), &count);
    std::string seen;
    ALGEB value = nullptr;
    void *item = nullptr;
    int steps = 0;
    while (kv->KovraObjectIteratorNext(iter, &value, &item, nullptr)) {
      seen += Show(value) + " ";
      EXPECT_EQ(item, value) << "the step answers the element";
      steps++;
    }
    EXPECT_EQ(seen, c.elements);
    EXPECT_EQ(count, steps);
    EXPECT_EQ(kv->KovraObjectIteratorNext(iter, nullptr, nullptr, nullptr), 0) << "stays at the end";
  }
  EXPECT_NE(kv->KovraObjectIterator(evaltest::P("[1]"), nullptr), nullptr) << "the count is optional";
  // Null is NULL, which has no elements.
  K_INT count = -1;
  ALGEB iter = kv->KovraObjectIterator(nullptr, &count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(kv->KovraObjectIteratorNext(iter, nullptr, nullptr, nullptr), 0);
}

}  // namespace
