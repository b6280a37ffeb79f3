// The simplifier's per-thread state: the mark stack's pops and its growth,
// reset after an error, save and restore, the scope entries with their error
// procedures, and the binding of a name followed with a cycle check.
#include <gtest/gtest.h>

#include <string>

#include "eval/errors.h"
#include "simplify/simplify.h"
#include "store/foreign.h"

namespace {

_ThreadLocalData *S() { return CurrentThreadState(); }
DAG Name(const std::string &text) { return naminstall(text.c_str()); }
int64_t ErrorProcCount() { return S()->errorProcBase ? S()->errorProcTop - S()->errorProcBase : 0; }

struct StateFixture : ::testing::Test {
  void SetUp() override {
    ResetSimplifierState();
    S()->BindingList = nullptr;
  }
  void TearDown() override {
    ResetSimplifierState();
    S()->BindingList = nullptr;
    S()->TopLevelBindings.table = EmptyExpseq;
  }
};

int64_t Top() { return SimplifierMarkCount(S()); }
DAG MarkAt(int64_t i) { return DagOp(S()->SimplifierMarkStack, Word(kMarkStackFirstEntry + i)); }

TEST_F(StateFixture, PopGoesBackToTheMostRecentEqualEntry) {
  for (int64_t v : {0, 2, 1, 2, 0, 5}) PushSimplifierMark(v, S());
  ASSERT_EQ(Top(), 6);
  PopSimplifierMark(7, S());  // no such entry: unchanged
  EXPECT_EQ(Top(), 6);
  PopSimplifierMark(2, S());  // the later 2, that entry included
  EXPECT_EQ(Top(), 3);
  EXPECT_EQ(MarkAt(2), ImmediateInt(1));
  PopSimplifierMark(0, S());
  EXPECT_EQ(Top(), 0);
  PopSimplifierMark(0, S());
  EXPECT_EQ(Top(), 0);
}

// A fresh stack is 100 words with entries in words 3-99: 97 entries fit, the
// 98th push grows the block by (free index)/5 + 1 words.
TEST_F(StateFixture, AFullMarkStackGrowsAndKeepsCounting) {
  S()->SimplifierMarkStack = NewSimplifierMarkStack();
  DAG fresh = S()->SimplifierMarkStack;
  ASSERT_EQ(DagLength(fresh), kSimplifierMarkStackWords);
  EXPECT_EQ(DagOp(fresh, 1), ImmediateInt(3));
  EXPECT_EQ(DagOp(fresh, 2), ImmediateInt(99));
  for (int i = 0; i < 97; i++) PushSimplifierMark(i + 10, S());
  EXPECT_EQ(DagLength(S()->SimplifierMarkStack), kSimplifierMarkStackWords);
  PushSimplifierMark(500, S());
  DAG grown = S()->SimplifierMarkStack;
  EXPECT_EQ(DagLength(grown), kSimplifierMarkStackWords + 100 / 5 + 1);
  EXPECT_EQ(DagOp(grown, 1), ImmediateInt(101));
  EXPECT_EQ(DagOp(grown, 2), ImmediateInt(int64_t(DagLength(grown)) - 1));
  for (int i = 0; i < 97; i++) ASSERT_EQ(MarkAt(i), ImmediateInt(i + 10));
  EXPECT_EQ(MarkAt(97), ImmediateInt(500));
  PopSimplifierMark(50, S());
  EXPECT_EQ(Top(), 40);
}

TEST_F(StateFixture, ResetAfterAnErrorInsideASetOfAProcedureDefinition) {
  DefinitionRecord record{Name("p"), nullptr, nullptr, 0};
  int code = RunTrapped([&] {
    S()->ProcedureContext = &record;
    S()->InsideSet = 1;
    S()->OuterProcedureContext = &record;
    S()->BindingList = nullptr;
    S()->ProcedureAux = 9;
    PushSimplifierMark(1, S());
    PushSimplifierMark(0, S());
    Simplify(new1(0), 1, S());  // type 0: notimpl("bad id")
  });
  EXPECT_EQ(code, kJumpError);
  EXPECT_STREQ(ErrorTemplate(LastException(S())), "bad id");
  EXPECT_EQ(S()->ProcedureContext, nullptr);
  EXPECT_EQ(S()->OuterProcedureContext, nullptr);
  EXPECT_EQ(S()->InsideSet, Word(0));
  EXPECT_EQ(Top(), 0);
  EXPECT_EQ(S()->BindingList, &S()->TopLevelBindings);
  EXPECT_EQ(S()->ProcedureAux, Word(0));
  EXPECT_EQ(S()->SimplifierScope, Word(0));
}

TEST_F(StateFixture, SaveAndRestoreTheContextWords) {
  DefinitionRecord record{Name("p"), nullptr, nullptr, 0};
  BindingFrame frame{EmptyExpseq, nullptr, 0};
  S()->ProcedureContext = &record;
  S()->BindingList = &frame;
  S()->AssignedName = Name("f");
  S()->SimplifierScope = 1;
  S()->InsideSet = 1;
  SavedSimplifierState saved;
  SaveSimplifierState(&saved);
  EXPECT_EQ(saved.ProcedureContext, &record);
  EXPECT_EQ(saved.InsideSet, Word(1));
  ResetSimplifierState();
  S()->AssignedName = nullptr;
  RestoreSimplifierState(&saved);
  EXPECT_EQ(S()->ProcedureContext, &record);
  EXPECT_EQ(S()->BindingList, &frame);
  EXPECT_EQ(S()->AssignedName, Name("f"));
  EXPECT_EQ(S()->SimplifierScope, Word(1));
  EXPECT_EQ(S()->InsideSet, Word(0));  // not among the restored words
  ClearSimplifierStateForRestart();
  EXPECT_EQ(S()->BindingList, nullptr);
  EXPECT_EQ(S()->ProcedureContext, nullptr);
  EXPECT_EQ(S()->TopLevelBindings.table, EmptyExpseq);
  S()->AssignedName = nullptr;
}

// ---- The scope entries: a FOREIGN object whose equality callback looks at
// the thread while the simplifier runs ----

int64_t procsSeen = -1;
Word scopeSeen = 99;
BindingFrame *bindingsSeen = nullptr;
typedef uint64_t (*HashStep)(const void *, size_t, uint64_t *);
void FixedHash(DAG, HashStep, uint64_t *running, void *) { *running = 12345; }
int Observe(DAG, DAG) {
  procsSeen = ErrorProcCount();
  scopeSeen = S()->SimplifierScope;
  bindingsSeen = S()->BindingList;
  return 0;
}
ForeignDescriptor observer = [] {
  ForeignDescriptor d{};
  d.hash = FixedHash;
  d.equal = Observe;
  return d;
}();
// Two distinct objects with one hash: simplifying the second asks the callback.
DAG Observed(int64_t v) {
  DAG x = newForeign(3, 0);
  x[1] = (Word)&observer;
  x[2] = Word(v);
  return x;
}

TEST_F(StateFixture, SimplifyInScopePushesAnErrorProcedureOnlyWhenTheScopeChanges) {
  Simplify(Observed(1), 1, S());
  int64_t before = ErrorProcCount();
  SimplifyInScope(Observed(2), 0, 1, S());
  EXPECT_EQ(procsSeen, before);
  EXPECT_EQ(scopeSeen, Word(0));
  SimplifyInScope(Observed(3), 1, 1, S());
  EXPECT_EQ(procsSeen, before + 1);
  EXPECT_EQ(scopeSeen, Word(1));
  EXPECT_EQ(S()->SimplifierScope, Word(0));
  EXPECT_EQ(ErrorProcCount(), before);
}

TEST_F(StateFixture, SimplifyFromInertEmptiesTheBindingsAndSetsTheScope) {
  BindingFrame frame{EmptyExpseq, nullptr, 0};
  S()->BindingList = &frame;
  Simplify(Observed(10), 1, S());
  SimplifyFromInert(Observed(11), 1, S());
  EXPECT_EQ(scopeSeen, Word(1));
  EXPECT_EQ(bindingsSeen, nullptr);
  EXPECT_EQ(S()->BindingList, &frame);
  EXPECT_EQ(S()->SimplifierScope, Word(0));
}

TEST_F(StateFixture, AnErrorInsideAScopeEntryRestoresTheScope) {
  BindingFrame frame{EmptyExpseq, nullptr, 0};
  S()->BindingList = &frame;
  int code = RunTrapped([&] { SimplifyFromInert(new1(0), 1, S()); });
  EXPECT_EQ(code, kJumpError);
  EXPECT_EQ(S()->SimplifierScope, Word(0));
  code = RunTrapped([&] { SimplifyInScope(new1(0), 1, 1, S()); });
  EXPECT_EQ(code, kJumpError);
  EXPECT_EQ(S()->SimplifierScope, Word(0));
}

// ---- Name bindings ----

// A binding table: entries {key, kind, value} sorted by the key's text.
DAG Bindings(std::initializer_list<std::pair<DAG, DAG>> pairs) {
  DAG table = newl2(pairs.size() + 1, DagTypeBits(EXPSEQ));
  Word i = 1;
  for (const auto &p : pairs) DagOp(table, i++) = new4(DagTypeBits(EXPSEQ), p.first, ImmediateInt(0), p.second);
  return table;
}

TEST_F(StateFixture, MapBoundNameFollowsChainsAndStopsOnCycles) {
  BindingFrame frame{nullptr, nullptr, 0};
  S()->BindingList = &frame;
  DAG a = Name("a"), b = Name("b"), c = Name("c"), d = Name("d"), e = Name("e");
  DAG localA = newLocalName("a", nullptr, EmptyExpseq);
  struct Case {
    DAG table;
    DAG name;
    DAG expected;
  } cases[] = {
      {Bindings({{a, b}, {b, c}}), a, c},            // the end of the chain
      {Bindings({{a, b}, {b, c}}), c, nullptr},      // no binding
      {Bindings({{a, b}, {b, a}}), a, a},            // a -> b -> a: back at the argument
      {Bindings({{a, b}, {b, c}, {c, b}}), a, b},    // b -> c -> b: a name seen before
      {Bindings({{a, localA}}), a, localA},          // bound to a NAME of its own text
      {Bindings({{d, e}, {e, ImmediateInt(5)}}), d, ImmediateInt(5)},
  };
  for (const Case &k : cases) {
    frame.table = k.table;
    EXPECT_EQ(MapBoundName(k.name, S()), k.expected) << DagText(k.name);
  }
  S()->BindingList = nullptr;
  EXPECT_EQ(MapBoundName(a, S()), nullptr);
}

TEST_F(StateFixture, LongBindingChainsAreCapped) {
  constexpr int kLength = kMaxBindingChain * 2;
  DAG table = newl2(kLength + 1, DagTypeBits(EXPSEQ));
  char text[16];
  // n0000 -> n0001 -> ... ; texts sort in chain order.
  for (int i = 0; i < kLength; i++) {
    snprintf(text, sizeof text, "n%04d", i);
    DAG from = Name(text);
    snprintf(text, sizeof text, "n%04d", i + 1);
    DagOp(table, Word(i + 1)) = new4(DagTypeBits(EXPSEQ), from, ImmediateInt(0), Name(text));
  }
  BindingFrame frame{table, nullptr, 0};
  S()->BindingList = &frame;
  DAG end = MapBoundName(Name("n0000"), S());
  ASSERT_TRUE(IsType(end, NAME));
  EXPECT_STRNE(DagText(end), "n0000");
  frame.table = Bindings({{Name("n0000"), Name("n0001")}, {Name("n0001"), Name("n0002")}});
  EXPECT_EQ(MapBoundName(Name("n0000"), S()), Name("n0002"));
}

// A library name whose member kind is still to be checked (bits 41 and 43)
// is looked up, and bit 43 cleared, only while no .k text is being read and
// no procedure runs.
TEST_F(StateFixture, LibraryMemberKindIsNotCheckedWhileReadingDotKText) {
  constexpr Word kPending = HeaderBit(41) | HeaderBit(43);
  BindingFrame frame{EmptyExpseq, nullptr, 0};
  S()->BindingList = &frame;
  struct Case {
    Word reading;
    bool checked;
  } cases[] = {{1, false}, {0, true}};
  Word savedReading = S()->dotkDeclarationWord;
  for (const Case &k : cases) {
    DAG name = Name(k.checked ? "pending_member_kind_b" : "pending_member_kind_a");
    name[0] |= kPending;
    S()->dotkDeclarationWord = k.reading;
    EXPECT_EQ(MapBoundName(name, S()), nullptr);
    EXPECT_EQ((name[0] & HeaderBit(43)) == 0, k.checked) << "reading " << k.reading;
    name[0] &= ~kPending;
  }
  S()->dotkDeclarationWord = savedReading;
}

TEST_F(StateFixture, AnInlineProcedureBindingIsWrappedInALocalName) {
  DAG body = new2(DagTypeBits(LIST), EmptyExpseq);
  body[0] |= HeaderBit(41);
  DAG proc = newl2(10, DagTypeBits(PROC));
  DagOp(proc, 5) = body;
  BindingFrame frame{Bindings({{Name("g"), proc}}), nullptr, 0};
  S()->BindingList = &frame;
  DAG r = MapBoundName(Name("g"), S());
  ASSERT_TRUE(IsType(r, NAME));
  EXPECT_NE(r, Name("g"));
  EXPECT_STREQ(DagText(r), "g");
  EXPECT_EQ(DagOp(r, 1), proc);
  EXPECT_TRUE(r[0] & HeaderBit(41));
  DagOp(proc, 5) = new2(DagTypeBits(LIST), EmptyExpseq);  // not inline
  EXPECT_EQ(MapBoundName(Name("g"), S()), proc);
}

}  // namespace
