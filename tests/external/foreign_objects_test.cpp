// FOREIGN objects through the kernel vector: the magic and descriptor forms
// and their readers, which mark callback a collection calls, disposal by the
// finaliser, names in the printers and the .k writer, nops and op, equality
// and hashing through the descriptor.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "../eval/expression_eval_support.h"
#include "../store/collection_fixture.h"
#include "builtins/builtin_cases.h"
#include "builtins/builtins.h"
#include "external/kernel_vector.h"
#include "interface/hostapi.h"
#include "store/foreign.h"

using namespace collection_fixture;
using evaltest::Show;

namespace {

KKernelVector Kv() {
  static bool installed = false;
  if (!installed) InstallPredefinedNames(0);
  installed = true;
  InitExternalApi(0);
  return DirectKernelVectorInstance();
}

std::string AddressName(DAG x) {
  char text[48];
  snprintf(text, sizeof text, "External/%p", static_cast<void *>(x));
  return text;
}

int Context, Data;

TEST(ForeignForms, ReadersOfBothFormsAndOfOtherValues) {
  KKernelVector kv = Kv();
  ALGEB magic = kv->ToKovraForeign(&Context, &Data);
  EXPECT_EQ(kv->IsKovraForeign(magic), 1);
  EXPECT_EQ(DagLength(magic), 7u);
  EXPECT_EQ(magic[1], 0x89abcdefu);
  EXPECT_EQ(kv->KovraForeignContext(magic), &Context);
  EXPECT_EQ(kv->KovraForeignObjectContext(magic), &Context);
  EXPECT_EQ(kv->KovraForeignData(magic), &Data);
  EXPECT_EQ(kv->KovraForeignObjectDescriptor(magic), nullptr);
  kv->KovraSetForeignData(magic, &Context);
  EXPECT_EQ(kv->KovraForeignData(magic), &Context);

  ForeignDescriptor d{};
  ALGEB object = kv->ToKovraForeignObject(&Context, &d);
  EXPECT_EQ(DagLength(object), 3u);
  EXPECT_EQ(kv->IsKovraForeign(object), 1);
  EXPECT_EQ(d.version, 2022) << "a zero version is filled";
  EXPECT_EQ(d.data, &d) << "a zero data word becomes the descriptor itself";
  EXPECT_EQ(kv->KovraForeignData(object), &d);
  EXPECT_EQ(kv->KovraForeignObjectDescriptor(object), &d);
  EXPECT_EQ(kv->KovraForeignContext(object), &Context);
  EXPECT_EQ(object[0] & kKernelForeignBit, 0u) << "not a kernel record";
  kv->KovraSetForeignData(object, &Data);
  kv->KovraSetForeignName(object, nullptr);
  EXPECT_EQ(object[1], reinterpret_cast<Word>(&d)) << "setters leave the descriptor form alone";
  EXPECT_EQ(object[2], reinterpret_cast<Word>(&Context));

  ForeignDescriptor given{};
  given.version = 7;
  given.data = &Data;
  kv->ToKovraForeignObject(nullptr, &given);
  EXPECT_EQ(given.version, 7);
  EXPECT_EQ(given.data, &Data);

  DAG kernelRecord = NewForeignObject(2, nullptr);
  EXPECT_NE(kernelRecord[0] & kKernelForeignBit, 0u);
  EXPECT_EQ(ForeignDataPointer(kernelRecord), reinterpret_cast<void *>(3)) << "the kernel's own data word";

  for (ALGEB other : {ALGEB(nullptr), ImmediateInt(5), naminstall("x"), new2(DagTypeBits(LIST), ImmediateInt(1))}) {
    EXPECT_EQ(kv->IsKovraForeign(other), 0);
    EXPECT_EQ(kv->KovraForeignContext(other), nullptr);
    EXPECT_EQ(kv->KovraForeignData(other), nullptr);
    EXPECT_EQ(kv->KovraForeignObjectDescriptor(other), nullptr);
    kv->KovraSetForeignData(other, &Data);  // ignored
  }
}

TEST(ForeignForms, BothInstancesShareTheSlotsOfObjectsHandlesIterationAndTheCollector) {
  Kv();
  const void *const *direct = reinterpret_cast<const void *const *>(DirectKernelVectorInstance());
  const void *const *serialised = reinterpret_cast<const void *const *>(SerialisedKernelVectorInstance());
  for (int slot : {22, 46, 97, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 146, 147, 148, 149, 150,
                   241, 242, 243, 246, 247})
    EXPECT_EQ(direct[slot], serialised[slot]) << "slot " << slot;
  EXPECT_NE(direct[119], serialised[119]) << "the record slot enters the kernel from outside";
}

// ---- Marking ----

enum : int { kLast = 1, kWith = 2, kFirst = 4, kMagic = 8 };
int Called;
Word HiddenLeaf;  // what the called callback marks

void MarkFirst(ALGEB, void *) {
  Called |= kFirst;
  DirectKernelVectorInstance()->KovraGcMark(Reveal(HiddenLeaf));
}
void MarkLast(ALGEB, void *) {
  Called |= kLast;
  MarkExternalWord((Word)Reveal(HiddenLeaf));
}
void MarkWith(ALGEB, void (*markDag)(ALGEB, void *), void *context) {
  Called |= kWith;
  markDag(Reveal(HiddenLeaf), context);
}
void MarkMagic(ALGEB, void *) {
  Called |= kMagic;
  DirectKernelVectorInstance()->KovraGcMark(Reveal(HiddenLeaf));
}

__attribute__((noinline)) Word NewObjectWith(ForeignDescriptor *d) {
  return Hide(DirectKernelVectorInstance()->ToKovraForeignObject(nullptr, d));
}

TEST(ForeignMarking, OnlyTheFirstCallbackSetRunsAndKeepsWhatItMarks) {
  Kv();
  struct Case {
    int set, called;
  } cases[] = {
      {kFirst | kWith | kLast, kFirst}, {kWith | kLast, kWith}, {kLast, kLast}, {0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.set);
    ForeignDescriptor d{};
    if (c.set & kFirst) d.mark = MarkFirst;
    if (c.set & kWith) d.markWith = MarkWith;
    if (c.set & kLast) d.markLast = MarkLast;
    Root root;
    root.value = Reveal(NewObjectWith(&d));
    HiddenLeaf = NewTaggedLeaf(41);
    Called = 0;
    CollectAndSweep();
    EXPECT_EQ(Called, c.called);
    EXPECT_EQ(LeafAlive(HiddenLeaf, 41), c.called != 0);
  }
}

__attribute__((noinline)) Word NewMagicWithLeafInItsWords(Word leaf) {
  ALGEB f = DirectKernelVectorInstance()->ToKovraForeign(Reveal(leaf), Reveal(leaf));
  return Hide(f);
}

TEST(ForeignMarking, TheMagicFormsCallbackMarksAndItsWordsAreNeverFollowed) {
  KKernelVector kv = Kv();
  Root root;
  Word leaf = NewTaggedLeaf(42);
  root.value = Reveal(NewMagicWithLeafInItsWords(leaf));
  HiddenLeaf = NewTaggedLeaf(43);
  Called = 0;
  CollectAndSweep();
  EXPECT_FALSE(LeafAlive(leaf, 42)) << "context and data words are the owner's";
  EXPECT_FALSE(LeafAlive(HiddenLeaf, 43));
  root.value[2] = root.value[3] = 0;
  kv->KovraSetForeignMark(root.value, MarkMagic);
  HiddenLeaf = NewTaggedLeaf(44);
  CollectAndSweep();
  EXPECT_EQ(Called, kMagic);
  EXPECT_TRUE(LeafAlive(HiddenLeaf, 44));
}

// The task code's own hook calls only the first-choice callback.
Word HiddenObject;
void CallHookFromMarkHook() { CallForeignMarkHook(Reveal(HiddenObject), CurrentMarkStack()); }

TEST(ForeignMarking, TheMarkHookCallsOnlyTheFirstChoice) {
  Kv();
  int64_t saved = KernelOptions.enhancedExternals;
  KernelOptions.enhancedExternals = 1;
  static bool added = AddMarkHook(CallHookFromMarkHook) == 1;
  ASSERT_TRUE(added);
  struct Case {
    int set, called;
  } cases[] = {{kFirst | kLast, kFirst}, {kWith | kLast, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.set);
    ForeignDescriptor d{};
    if (c.set & kFirst) d.mark = MarkFirst;
    if (c.set & kWith) d.markWith = MarkWith;
    if (c.set & kLast) d.markLast = MarkLast;
    HiddenObject = NewObjectWith(&d);  // reached by the hook only
    HiddenLeaf = NewTaggedLeaf(47);
    Called = 0;
    CollectAndSweep();
    EXPECT_EQ(Called, c.called);
  }
  KernelOptions.enhancedExternals = saved;
}

// The task code's records keep their words through MarkForeignObject.
Word HiddenRecord;
void MarkRecordFromHook() { MarkForeignObject(Reveal(HiddenRecord), CurrentMarkStack()); }

__attribute__((noinline)) Word NewRecordHolding(Word leaf) {
  DAG record = NewForeignObject(2, nullptr);
  ForeignData(record)[1] = (Word)Reveal(leaf);
  return Hide(record);
}

TEST(ForeignMarking, KernelRecordsKeepTheirWordsOnlyThroughTheTaskMarking) {
  Kv();
  Root root;
  Word leaf = NewTaggedLeaf(45);
  HiddenRecord = NewRecordHolding(leaf);
  root.value = Reveal(HiddenRecord);
  CollectAndSweep();
  EXPECT_FALSE(LeafAlive(leaf, 45)) << "the collector alone does not read the record";
  leaf = NewTaggedLeaf(46);
  ForeignData(root.value)[1] = (Word)Reveal(leaf);
  int64_t saved = KernelOptions.enhancedExternals;
  KernelOptions.enhancedExternals = 1;
  static bool added = AddMarkHook(MarkRecordFromHook) == 1;
  ASSERT_TRUE(added);
  CollectAndSweep();
  KernelOptions.enhancedExternals = saved;
  EXPECT_TRUE(LeafAlive(leaf, 46));
}

void MarkNothing(ALGEB, void *) { Called |= kFirst; }
void MarkNothingElse(ALGEB, void *) {}

TEST(ForeignMarking, ARecordWithAFirstChoiceMarksOnlyThroughIt) {
  Kv();
  Root root;
  Word leaf = NewTaggedLeaf(48);
  HiddenRecord = NewRecordHolding(leaf);
  root.value = Reveal(HiddenRecord);
  root.value[1] = reinterpret_cast<Word>(NewMarkOnlyDescriptor(MarkNothing));
  int64_t saved = KernelOptions.enhancedExternals;
  KernelOptions.enhancedExternals = 1;
  static bool added = AddMarkHook(MarkRecordFromHook) == 1;
  ASSERT_TRUE(added);
  Called = 0;
  CollectAndSweep();
  KernelOptions.enhancedExternals = saved;
  EXPECT_EQ(Called, kFirst);
  EXPECT_FALSE(LeafAlive(leaf, 48)) << "the callback marks nothing, so the word is not kept";
}

TEST(KernelRecords, StartClearedAndShareOneDescriptorPerCallback) {
  for (int n : {1, 3, 9}) {
    DAG record = NewForeignObject(n, nullptr);
    EXPECT_EQ(DagLength(record), Word(n + 2));
    for (int i = 0; i < n; i++) EXPECT_EQ(ForeignData(record)[i], 0u) << n << " " << i;
  }
  const ForeignDescriptor *one = NewMarkOnlyDescriptor(MarkNothing), *other = NewMarkOnlyDescriptor(MarkNothingElse);
  EXPECT_EQ(NewMarkOnlyDescriptor(MarkNothing), one);
  EXPECT_NE(one, other);
  EXPECT_EQ(one->mark, MarkNothing);
  EXPECT_EQ(other->mark, MarkNothingElse);
  EXPECT_EQ(one->version, 2022);
  EXPECT_EQ(one->data, reinterpret_cast<void *>(3));
}

// ---- Disposal ----

int Disposed;
void CountDispose(ALGEB) { Disposed++; }
void CountDescriptorDispose(ALGEB, ForeignDescriptor *) { Disposed++; }

__attribute__((noinline)) void MakeDeadMagicObject() {
  DirectKernelVectorInstance()->KovraSetForeignDispose(DirectKernelVectorInstance()->ToKovraForeign(nullptr, nullptr),
                                                       CountDispose);
}

__attribute__((noinline)) void RunFinalizers() {
  if (ClaimFinalizerRun()) RunFinalizersAfterCollection(CurrentThreadState());
}

TEST(ForeignDisposal, TheFinaliserRunsTheDisposeCallbackOnce) {
  Kv();
  Disposed = 0;
  MakeDeadMagicObject();
  CollectAndSweep();
  RunFinalizers();
  CollectAndSweep();
  RunFinalizers();
  EXPECT_EQ(Disposed, 1);
}

TEST(ForeignDisposal, DisposingTwiceCallsOnceAndClearsTheWords) {
  KKernelVector kv = Kv();
  Disposed = 0;
  ALGEB f = kv->ToKovraForeign(&Context, &Data);
  kv->KovraSetForeignDispose(f, CountDispose);
  DisposeForeignObject(f);
  DisposeForeignObject(f);
  EXPECT_EQ(Disposed, 1);
  for (Word w = 2; w <= 6; w++) EXPECT_EQ(f[w], 0u) << w;

  ForeignDescriptor d{};
  d.dispose = CountDescriptorDispose;
  ALGEB object = kv->ToKovraForeignObject(&Context, &d);
  DisposeForeignObject(object);
  DisposeForeignObject(object);
  EXPECT_EQ(Disposed, 2);
  EXPECT_EQ(object[1], 0u);
  EXPECT_EQ(object[2], 0u);
  EXPECT_EQ(kv->KovraForeignObjectDescriptor(object), nullptr);
}

__attribute__((noinline)) void MakeDeadObjectOf(ForeignDescriptor *d) {
  DirectKernelVectorInstance()->ToKovraForeignObject(nullptr, d);
}

int DisposedLater;
void CountLaterDispose(ALGEB, ForeignDescriptor *) { DisposedLater++; }

TEST(ForeignDisposal, OnlyADescriptorWithADisposeCallbackAtCreationIsFinalised) {
  Kv();
  Disposed = DisposedLater = 0;
  static ForeignDescriptor later{}, now{};
  now.dispose = CountDescriptorDispose;
  MakeDeadObjectOf(&later);
  later.dispose = CountLaterDispose;
  MakeDeadObjectOf(&now);
  CollectAndSweep();
  RunFinalizers();
  EXPECT_EQ(Disposed, 1);
  EXPECT_EQ(DisposedLater, 0);
}

// An object freed at once is disposed there and leaves the finaliser's
// lists: no later collection or run reads its freed block.
TEST(ForeignDisposal, AnObjectFreedAtOnceIsNotFinalisedAgain) {
  KKernelVector kv = Kv();
  Disposed = 0;
  static ForeignDescriptor d{};
  d.dispose = CountDescriptorDispose;
  for (int round = 0; round < 3; round++) {
    ALGEB magic = kv->ToKovraForeign(&Context, &Data);
    kv->KovraSetForeignDispose(magic, CountDispose);
    kv->KovraDisposeDag(magic);
    kv->KovraDisposeDag(kv->ToKovraForeignObject(&Context, &d));
    // The freed blocks may be handed out again, to other nodes of their sizes.
    for (int i = 0; i < 8; i++) {
      kv->KovraAllocNullDag(EXPSEQ, 6);
      kv->KovraAllocNullDag(EXPSEQ, 2);
    }
  }
  EXPECT_EQ(Disposed, 6);
  CollectAndSweep();
  RunFinalizers();
  CollectAndSweep();
  RunFinalizers();
  EXPECT_EQ(Disposed, 6);
}

// ---- Names ----

ALGEB NameNull(ALGEB) { return nullptr; }
ALGEB NameSelf(ALGEB f) { return f; }
ALGEB NameJoe(ALGEB) { return naminstall("joe"); }
ALGEB DescriptorName(ALGEB, ForeignDescriptor *) { return naminstall("described"); }

std::string DotK(DAG x) {
  evaltest::Sink sink;
  PrintDotK(x, evaltest::PutChar, evaltest::PutError, 1 << 30, 0, nullptr, nullptr, 0, &sink);
  return sink.text;
}

TEST(ForeignNames, PrintersShowTheObjectsName) {
  KKernelVector kv = Kv();
  ALGEB f = kv->ToKovraForeign(nullptr, nullptr);
  EXPECT_EQ(Show(f), AddressName(f));
  EXPECT_EQ(Show(new2(DagTypeBits(LIST), new2(DagTypeBits(EXPSEQ), f))), "[" + AddressName(f) + "]");
  struct Case {
    ALGEB (*name)(ALGEB);
    const char *shown;
  } cases[] = {{NameJoe, "joe"}, {NameNull, "0"}, {NameSelf, "0"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.shown);
    kv->KovraSetForeignName(f, c.name);
    EXPECT_EQ(Show(f), c.shown);
    EXPECT_EQ(DotK(f), DotK(c.name == NameJoe ? naminstall("joe") : ImmediateInt(0)));
  }
  ForeignDescriptor d{};
  ALGEB object = kv->ToKovraForeignObject(nullptr, &d);
  EXPECT_EQ(Show(object), AddressName(object));
  EXPECT_EQ(DotK(object), DotK(strinstall(AddressName(object).c_str())));
  d.name = DescriptorName;
  EXPECT_EQ(Show(object), "described");
  EXPECT_EQ(DotK(object), DotK(naminstall("described")));
}

// ---- nops, op, equality and hashing ----

ALGEB Length3(ALGEB) { return ImmediateInt(3); }
ALGEB OpTimesTen(K_INT i, ALGEB) { return ImmediateInt(10 * i); }

TEST(ForeignOperands, NopsAndOpAskTheDescriptor) {
  KKernelVector kv = Kv();
  ForeignDescriptor plain{}, counted{};
  counted.length = Length3;
  counted.op = OpTimesTen;
  ALGEB a = kv->ToKovraForeignObject(nullptr, &plain), b = kv->ToKovraForeignObject(nullptr, &counted);
  EXPECT_EQ(nops(a), 0);
  EXPECT_EQ(nops(kv->ToKovraForeign(nullptr, nullptr)), 0);
  EXPECT_EQ(nops(b), 3);
  EXPECT_EQ(GetOperand(2, b), ImmediateInt(20));
  evaltest::SetGlobal("fo", b);
  EXPECT_EQ(evaltest::EvalText("[nops(fo), op(1, fo)]"), "[3, 10]");
  EXPECT_EQ(evaltest::EvalText("op(2..3, fo)"), "20, 30");
  evaltest::SetGlobal("fo", a);
  for (const char *call : {"op(1, fo)", "op(-1, fo)", "op(1..2, fo)", "subsop(1 = x, fo)"})
    EXPECT_EQ(evaltest::EvalText(call), "error: cannot take op() of a foreign object") << call;
  EXPECT_EQ(evaltest::EvalText("[op(fo)]"), "[]");
  evaltest::SetGlobal("fo", nullptr);
}

int SameWhenContextsMatch(ALGEB a, ALGEB b) { return a[2] == b[2]; }
int AlwaysEqual(ALGEB, ALGEB) { return 1; }
void HashContext(ALGEB x, ForeignHashStep step, uint64_t *running, void *) { step(&x[2], sizeof(Word), running); }

TEST(ForeignIdentity, EqualityThroughWordElevenAndHashesThroughWordFourteen) {
  KKernelVector kv = Kv();
  ForeignDescriptor one{}, two{}, other{};
  one.equal = two.equal = SameWhenContextsMatch;
  other.equal = AlwaysEqual;
  one.hash = two.hash = HashContext;
  ALGEB a = kv->ToKovraForeignObject(&Context, &one), b = kv->ToKovraForeignObject(&Context, &two),
        c = kv->ToKovraForeignObject(&Data, &one), d = kv->ToKovraForeignObject(&Context, &other);
  _ThreadLocalData *state = CurrentThreadState();
  EXPECT_EQ(DagsEqual(a, b, state), 1) << "the same comparison, equal contexts";
  EXPECT_EQ(DagsEqual(a, c, state), 0);
  EXPECT_EQ(DagsEqual(a, d, state), 0) << "different comparisons never meet";
  ALGEB d2 = kv->ToKovraForeignObject(&Data, &other);
  EXPECT_EQ(DagsEqual(d, d2, state), 1);
  EXPECT_EQ(HashDag(a), HashDag(b));
  EXPECT_NE(HashDag(a), HashDag(c));
  ForeignDescriptor unhashed{};
  ALGEB e = kv->ToKovraForeignObject(&Context, &unhashed), f = kv->ToKovraForeignObject(&Context, &unhashed);
  EXPECT_NE(HashDag(e), HashDag(f)) << "without a hash callback: the address";
  EXPECT_EQ(HashDag(e), HashDag(e));
}

}  // namespace
