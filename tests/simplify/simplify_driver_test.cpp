// The simplifier driver: the entry tests, one shared copy for equal nodes,
// the per-type rules (integers, complex parts, relations and their constants,
// polynomials, sequences, assignments, statements, tables), the rebound
// operators under the scope, the PROC lock given back on an error, and deep
// structures stopped with "too many levels of recursion".
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "simplify/simplify.h"
#include "store/shared_copy.h"

namespace {

_ThreadLocalData *S() { return CurrentThreadState(); }
DAG Name(const std::string &text) { return naminstall(text.c_str()); }
DAG Seq(std::initializer_list<DAG> elements) {
  DAG x = newl2(elements.size() + 1, DagTypeBits(EXPSEQ));
  Word i = 1;
  for (DAG e : elements) DagOp(x, i++) = e;
  return x;
}
DAG Node2(DagTypeId t, DAG a, DAG b) { return new3(DagTypeBits(t), a, b); }
DAG Sum(DAG a, int64_t ca, DAG b, int64_t cb) {
  return new5(DagTypeBits(SUM), a, ImmediateInt(ca), b, ImmediateInt(cb));
}
DAG Simp(DAG x, Word mode = 1) { return Simplify(x, mode, S()); }
bool InTable(DAG x) { return FindUniqueDag(&SimplificationTable, x, 0) == x; }
DAG Float(int64_t mantissa, int64_t exponent) {
  return new4(DagTypeBits(FLOAT), ImmediateInt(mantissa), ImmediateInt(exponent), EmptyExpseq);
}
std::string Raise(const std::function<void()> &body) {
  int code = RunTrapped(body);
  if (code != kJumpError) return "no error";
  return ErrorTemplate(LastException(S()));
}

struct DriverFixture : ::testing::Test {
  void SetUp() override { ResetSimplifierState(); }
  void TearDown() override {
    ResetSimplifierState();
    S()->ErrorKind = 0;
  }
};

TEST_F(DriverFixture, ImmediatesAndSimplifiedNodesReturnAtOnce) {
  EXPECT_EQ(Simp(ImmediateInt(42)), ImmediateInt(42));
  DAG marked = Node2(FUNCTION, Name("never_entered"), EmptyExpseq);
  marked[0] |= kSimplifiedBit;
  EXPECT_EQ(Simp(marked), marked);
  EXPECT_FALSE(InTable(marked));
  EXPECT_EQ(Simp(nullptr), nullptr);
}

TEST_F(DriverFixture, EqualNodesBuiltSeparatelyAreOneNode) {
  DAG f1 = Simp(Node2(FUNCTION, Name("f"), Seq({Name("x"), ImmediateInt(1)})));
  DAG f2 = Simp(Node2(FUNCTION, Name("f"), Seq({Name("x"), ImmediateInt(1)})));
  EXPECT_EQ(f1, f2);
  EXPECT_TRUE(IsSimplified(f1));
  DAG l1 = Simp(new2(DagTypeBits(LIST), Seq({Name("a"), Name("b")})));
  DAG l2 = Simp(new2(DagTypeBits(LIST), Seq({Name("a"), Name("b")})));
  EXPECT_EQ(l1, l2);
  EXPECT_EQ(DagOp(l1, 1), Simp(Seq({Name("a"), Name("b")})));
  EXPECT_EQ(Simp(new1(DagTypeBits(EXPSEQ))), EmptyExpseq);
  EXPECT_EQ(Simp(Sum(Name("x"), 1, Name("y"), 2)), Simp(Sum(Name("y"), 2, Name("x"), 1)));
}

TEST_F(DriverFixture, IntegersAreNormalized) {
  DAG small = newGMPInteger(1, INTPOS);
  small[3] = 12;
  small[1] = (Word(1) << 32) | 1;
  EXPECT_EQ(Simp(small), ImmediateInt(12));
  DAG big1 = NewUnsignedInteger(~Word(0) - 1), big2 = NewUnsignedInteger(~Word(0) - 1);
  DAG s = Simp(big1);
  EXPECT_EQ(s, big1);
  EXPECT_TRUE(IsSimplified(s));
  EXPECT_EQ(Simp(big2), big1);
}

TEST_F(DriverFixture, ComplexParts) {
  DAG z = Simp(Node2(COMPLEX, Float(15, -1), ImmediateInt(2)));
  ASSERT_TRUE(IsType(z, COMPLEX));
  EXPECT_TRUE(IsType(DagOp(z, 2), FLOAT));
  DAG w = Simp(Node2(COMPLEX, NewHFloat(1.5), Float(25, -1)));
  ASSERT_TRUE(IsType(w, COMPLEX));
  EXPECT_TRUE(IsType(DagOp(w, 1), HFLOAT));
  EXPECT_TRUE(IsType(DagOp(w, 2), HFLOAT));
  EXPECT_EQ(HFloatValue(DagOp(w, 2)), 2.5);
}

// The relations of the edge-case list, as (left, right) before and after.
TEST_F(DriverFixture, RelationsMoveTheirConstants) {
  DAG x = Name("x");
  DAG r1 = Simp(Node2(LESSTHAN, x, ImmediateInt(3)));
  EXPECT_EQ(DagOp(r1, 1), x);
  EXPECT_EQ(DagOp(r1, 2), ImmediateInt(3));
  DAG r2 = Simp(Node2(LESSTHAN, ImmediateInt(1), Sum(x, 1, ImmediateInt(3), 1)));
  EXPECT_EQ(DagOp(r2, 1), ImmediateInt(0));
  EXPECT_EQ(DagOp(r2, 2), Simp(Sum(x, 1, ImmediateInt(2), 1)));
  DAG r3 = Simp(Node2(LESSEQ, Sum(x, 1, ImmediateInt(1), 1), ImmediateInt(3)));
  EXPECT_EQ(DagOp(r3, 1), x);
  EXPECT_EQ(DagOp(r3, 2), ImmediateInt(2));
  DAG r4 = Simp(Node2(LESSTHAN, Float(15, -1), Sum(x, 1, ImmediateInt(1), 1)));
  EXPECT_EQ(DagOp(r4, 1), SoftFloatZero);
  ASSERT_TRUE(IsType(DagOp(r4, 2), SUM));
  DAG r5 = Simp(Node2(LESSTHAN, x, InfinityName()));
  EXPECT_EQ(DagOp(r5, 2), InfinityName());
  DAG r6 = Simp(Node2(LESSTHAN, ImmediateInt(1), ImmediateInt(2)));
  EXPECT_TRUE(IsType(r6, LESSTHAN));
  EXPECT_EQ(DagOp(r6, 1), ImmediateInt(1));
  EXPECT_EQ(r6, Simp(Node2(LESSTHAN, ImmediateInt(1), ImmediateInt(2))));
}

// POLY helpers: one variable x, or (x, y) with 21-bit fields.
Word Exp2(Word ex, Word ey) { return (ex << 21) | ey | ((ex + ey) << 42); }
DAG Poly(DAG vars, std::initializer_list<std::pair<Word, int64_t>> terms) {
  DAG p = newl2(2 + 2 * terms.size(), DagTypeBits(POLY));
  DagOp(p, 1) = vars;
  Word i = 2;
  for (const auto &t : terms) {
    p[i] = t.first;
    DagOp(p, i + 1) = ImmediateInt(t.second);
    i += 2;
  }
  return p;
}

TEST_F(DriverFixture, Polynomials) {
  SelectSetOrder(1);
  DAG x = Name("x"), y = Name("y");
  // Leading degree 1 in one variable: an ordinary sum.
  DAG linear = Simp(Poly(Seq({x}), {{1, 3}, {0, 5}}));
  EXPECT_TRUE(IsType(linear, SUM));
  // A degree-2 polynomial in x and y stays a POLY, shared.
  DAG p1 = Simp(Poly(Seq({x, y}), {{Exp2(2, 0), 1}, {Exp2(1, 1), 2}, {Exp2(0, 0), 7}}));
  ASSERT_TRUE(IsType(p1, POLY));
  EXPECT_TRUE(IsSimplified(p1));
  EXPECT_TRUE(p1[0] & HeaderBit(41));
  EXPECT_EQ(p1, Simp(Poly(Seq({x, y}), {{Exp2(2, 0), 1}, {Exp2(1, 1), 2}, {Exp2(0, 0), 7}})));
  // A variable that occurs in no term is dropped.
  DAG p2 = Simp(Poly(Seq({x, y}), {{Exp2(3, 0), 1}, {Exp2(2, 0), 4}, {Exp2(0, 0), 1}}));
  ASSERT_TRUE(IsType(p2, POLY));
  EXPECT_EQ(DagOp(p2, 1), Simp(Seq({x})));
  EXPECT_EQ(p2[2], Word(3));
  // Terms out of order are sorted; like terms combine in mode 1.
  DAG p3 = Simp(Poly(Seq({x}), {{2, 1}, {3, 1}, {3, 2}}));
  ASSERT_TRUE(IsType(p3, POLY));
  EXPECT_EQ(DagLength(p3), Word(6));
  EXPECT_EQ(p3[2], Word(3));
  EXPECT_EQ(DagOp(p3, 3), ImmediateInt(3));
}

TEST_F(DriverFixture, PolynomialCancellationsInModeZero) {
  DAG x = Name("x");
  DAG kept = Simp(Poly(Seq({x}), {{3, 1}, {2, 4}, {2, -4}}), 0);
  ASSERT_TRUE(IsType(kept, POLY));
  EXPECT_EQ(DagLength(kept), Word(8));
  EXPECT_TRUE(kept[0] & HeaderBit(44));
  EXPECT_FALSE(IsSimplified(kept));
  EXPECT_FALSE(InTable(kept));
  // In mode 1 the pair cancels: x^3 alone is no POLY of two or more terms.
  DAG gone = Simp(Poly(Seq({x}), {{3, 1}, {2, 4}, {2, -4}}), 1);
  EXPECT_FALSE(IsType(gone, POLY) && DagLength(gone) > 4);
}

// A polynomial that is expanded into a sum (total degree below 2, or a
// variable that no polynomial may have) is simplified in the caller's mode:
// in mode 0 the cancelling terms stay, in mode 1 they cancel.
TEST_F(DriverFixture, ExpandedPolynomialsKeepTheCallersMode) {
  DAG x = Name("x");
  DAG call = Node2(FUNCTION, Name("f"), Seq({x}));
  struct Case {
    DAG variables;
    Word exponent;
  } cases[] = {{x, 1}, {Simp(call), 2}};
  for (const Case &k : cases) {
    auto build = [&] { return Poly(Seq({k.variables}), {{k.exponent, 4}, {k.exponent, -4}, {0, 1}}); };
    DAG kept = Simp(build(), 0);
    ASSERT_TRUE(IsType(kept, SUM)) << k.exponent;
    EXPECT_EQ(DagLength(kept), Word(7)) << k.exponent;
    EXPECT_TRUE(kept[0] & HeaderBit(44)) << k.exponent;
    EXPECT_FALSE(InTable(kept)) << k.exponent;
    EXPECT_EQ(Simp(build(), 1), ImmediateInt(1)) << k.exponent;
  }
}

TEST_F(DriverFixture, SequencesAreFlattenedOneLevel) {
  DAG a = Name("a"), b = Name("b"), c = Name("c");
  DAG s = Simp(Seq({a, Seq({b, c}), Seq({}), a}));
  ASSERT_TRUE(IsType(s, EXPSEQ));
  ASSERT_EQ(DagLength(s), Word(5));
  EXPECT_EQ(DagOp(s, 1), a);
  EXPECT_EQ(DagOp(s, 2), b);
  EXPECT_EQ(DagOp(s, 3), c);
  EXPECT_EQ(DagOp(s, 4), a);
  EXPECT_EQ(Simp(Seq({Seq({a, b})})), Simp(Seq({a, b})));
  // Equations and ranges unwrap a one-element sequence.
  DAG e = Simp(Node2(EQUATION, Seq({a}), b));
  EXPECT_EQ(DagOp(e, 1), a);
}

TEST_F(DriverFixture, UnsharedOperandsLeaveTheResultUnshared) {
  DAG x = Name("x");
  DAG unshared = Poly(Seq({x}), {{3, 1}, {2, 4}, {2, -4}});
  DAG e = Simp(Node2(EQUATION, unshared, ImmediateInt(0)), 0);
  EXPECT_FALSE(IsSimplified(e));
  EXPECT_TRUE(e[0] & HeaderBit(44));
  EXPECT_FALSE(InTable(e));
  // A node marked to be copied is copied before it is rewritten.
  DAG shared = Seq({Node2(FUNCTION, Name("g"), EmptyExpseq)});
  DAG marked = new2(DagTypeBits(LIST), shared);
  marked[0] |= HeaderBit(44);
  DAG r = Simp(marked);
  EXPECT_NE(r, marked);
  EXPECT_EQ(DagOp(marked, 1), shared);
  EXPECT_FALSE(IsSimplified(marked));
}

TEST_F(DriverFixture, Assignments) {
  DAG x = Name("x");
  DAG lhsCases[] = {x, new3(DagTypeBits(TABLEREF), Name("T"), Seq({ImmediateInt(1)})),
                    Node2(FUNCTION, Name("f"), Seq({x})), Seq({Name("a"), Name("b")}),
                    new2(DagTypeBits(LIST), Seq({Name("a")}))};
  for (DAG lhs : lhsCases) {
    DAG a = Simp(Node2(ASSIGN, lhs, ImmediateInt(1)));
    EXPECT_TRUE(IsType(a, ASSIGN));
    EXPECT_TRUE(IsSimplified(a));
    EXPECT_FALSE(InTable(a));
  }
  EXPECT_EQ(Raise([&] { Simp(Node2(ASSIGN, ImmediateInt(3), ImmediateInt(1))); }), kInvalidAssignmentLhs);
  EXPECT_EQ(Raise([&] { Simp(Node2(ASSIGN, Sum(x, 1, Name("y"), 1), ImmediateInt(1))); }), kInvalidAssignmentLhs);
  EXPECT_EQ(Raise([&] { Simp(Node2(ASSIGN, Seq({x, new2(DagTypeBits(LIST), Seq({x}))}), ImmediateInt(1))); }),
            kInvalidMultipleAssignmentLhs);
}

TEST_F(DriverFixture, StatementLikeNodesAreFinishedButNeverShared) {
  for (DagTypeId t : {READ, SAVE, ERROR, RETURN}) {
    DAG a = Simp(new2(DagTypeBits(t), Name("x")));
    DAG b = Simp(new2(DagTypeBits(t), Name("x")));
    EXPECT_TRUE(IsSimplified(a)) << t;
    EXPECT_NE(a, b) << t;
    EXPECT_FALSE(InTable(a)) << t;
  }
  DAG stop = new1(DagTypeBits(STOP));
  EXPECT_EQ(Simp(stop), stop);
  EXPECT_TRUE(IsSimplified(stop));
  // A statement hands its level back.
  S()->StatementLevel = 0;
  DAG loop = Simp(new3(DagTypeBits(FOR), Name("i"), Node2(FUNCTION, Name("f"), EmptyExpseq)));
  EXPECT_TRUE(IsSimplified(loop));
  EXPECT_EQ(S()->StatementLevel, 0);
  EXPECT_EQ(SimplifierMarkCount(S()), 0);
}

TEST_F(DriverFixture, TypeZeroIsNotImplemented) {
  EXPECT_EQ(Raise([&] { Simp(new1(0)); }), "bad id");
}

TEST_F(DriverFixture, TablePendingValuesAreSimplifiedOnce) {
  DAG entries = newhashtab(8);
  DAG pending = Node2(FUNCTION, Name("h"), Seq({ImmediateInt(1)}));
  TableInsert(entries, (Word)Name("k"), (Word)pending);
  entries[0] |= HeaderBit(45);
  DAG table = new4(DagTypeBits(TABLE), nullptr, Name("false"), entries);
  DAG t = Simp(table);
  EXPECT_TRUE(IsSimplified(t));
  EXPECT_TRUE(t[0] & HeaderBit(49));
  EXPECT_FALSE(entries[0] & HeaderBit(45));
  DAG value = (DAG)TableSearch(entries, (Word)Name("k"))[1];
  EXPECT_TRUE(IsSimplified(value));
  EXPECT_EQ(value, Simp(Node2(FUNCTION, Name("h"), Seq({ImmediateInt(1)}))));
  // Bit 49 travels up from an operand holding a table.
  DAG holder = Simp(new2(DagTypeBits(LIST), Seq({t})));
  EXPECT_TRUE(holder[0] & HeaderBit(49));
}

TEST_F(DriverFixture, MembersDropAnEmptyModuleOperand) {
  DAG inner = Node2(MEMBER, new1(DagTypeBits(EXPSEQ)), Name("m"));
  DAG r = Simp(Node2(MEMBER, Name("M"), inner));
  EXPECT_EQ(DagOp(r, 2), Name("m"));
}

// Under the scope, operators bound by `use` become calls of their bindings.
TEST_F(DriverFixture, ReboundOperatorsUnderTheScope) {
  DAG p = Name("myeq"), le = Name("myge"), idx = Name("myindex");
  DAG table = newl2(3, DagTypeBits(EXPSEQ));
  // Sorted by text: "=", ">=".
  DagOp(table, 1) = new4(DagTypeBits(EXPSEQ), Name("="), ImmediateInt(0), p);
  DagOp(table, 2) = new4(DagTypeBits(EXPSEQ), Name(">="), ImmediateInt(0), le);
  DAG indexTable = newl2(2, DagTypeBits(EXPSEQ));
  DagOp(indexTable, 1) = new4(DagTypeBits(EXPSEQ), Name("?[]"), ImmediateInt(0), idx);
  BindingFrame frame{table, nullptr, 0};
  S()->BindingList = &frame;
  DAG a = Name("a"), b = Name("b");
  DAG e = SimplifyInScope(Node2(EQUATION, a, b), 1, 1, S());
  ASSERT_TRUE(IsType(e, FUNCTION));
  EXPECT_EQ(DagOp(e, 1), p);
  EXPECT_EQ(DagOp(e, 2), Simp(Seq({a, b})));
  // A left side of two items calls p[2].
  DAG e2 = SimplifyInScope(Node2(EQUATION, Seq({a, b}), b), 1, 1, S());
  ASSERT_TRUE(IsType(e2, FUNCTION));
  ASSERT_TRUE(IsType(DagOp(e2, 1), TABLEREF));
  EXPECT_EQ(DagOp(DagOp(e2, 1), 2), Simp(Seq({ImmediateInt(2)})));
  // a <= b with only `>=` bound: myge(b, a).
  DAG r = SimplifyInScope(Node2(LESSEQ, a, b), 1, 1, S());
  ASSERT_TRUE(IsType(r, FUNCTION));
  EXPECT_EQ(DagOp(r, 1), le);
  EXPECT_EQ(DagOp(r, 2), Simp(Seq({b, a})));
  // T[1] with `?[]` bound: myindex(T, [1]).
  frame.table = indexTable;
  DAG ref = SimplifyInScope(new3(DagTypeBits(TABLEREF), Name("T"), Seq({ImmediateInt(1)})), 1, 1, S());
  ASSERT_TRUE(IsType(ref, FUNCTION));
  EXPECT_EQ(DagOp(ref, 1), idx);
  // ... and it may not stand in a multiple assignment.
  EXPECT_EQ(Raise([&] {
              SimplifyInScope(Node2(ASSIGN, Seq({a, new3(DagTypeBits(TABLEREF), Name("T"), Seq({a}))}), Seq({a, b})),
                              1, 1, S());
            }),
            kOverloadedIndexInMultipleAssignment);
  S()->BindingList = &S()->TopLevelBindings;
  // Without the scope nothing is rebound.
  frame.table = table;
  S()->BindingList = &frame;
  DAG plain = Simp(Node2(EQUATION, a, b));
  EXPECT_TRUE(IsType(plain, EQUATION)) << DagType(plain) << " scope " << S()->SimplifierScope;
  S()->BindingList = &S()->TopLevelBindings;
}

// A PROC is simplified under its address lock with collections suspended; an
// error inside the procedure simplifier gives both back.
TEST_F(DriverFixture, AnErrorInAProcedureReleasesItsLockAndDepth) {
  DAG proc = newl2(10, DagTypeBits(PROC));
  DagOp(proc, 5) = new1(0);  // the body raises "bad id"
  SetMultithreadedMode(1);
  int64_t depth = S()->suspendDepth;
  EXPECT_EQ(Raise([&] { Simp(proc); }), "bad id");
  EXPECT_EQ(S()->suspendDepth, depth);
  std::atomic<bool> locked{false};
  std::thread other([&] {
    _ThreadLocalData other;
    LockAddress(proc, &other);
    UnlockAddress(proc);
    locked = true;
  });
  for (int i = 0; i < 200 && !locked; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(locked) << "the PROC's address lock is still held";
  if (locked)
    other.join();
  else
    other.detach();
  // The normal path gives them back too.
  DagOp(proc, 5) = Name("body");
  DAG done = Simp(proc);
  EXPECT_TRUE(IsSimplified(done));
  EXPECT_EQ(S()->suspendDepth, depth);
  SetMultithreadedMode(0);
}

// A structure nested far deeper than the machine stack allows.
DAG DeepList(int depth) {
  DAG x = Name("leaf");
  for (int i = 0; i < depth; i++) x = new2(DagTypeBits(LIST), new2(DagTypeBits(EXPSEQ), x));
  return x;
}

TEST_F(DriverFixture, DeepStructuresRaiseTooManyLevelsOfRecursion) {
  DAG deep = DeepList(2000000);
  EXPECT_EQ(Raise([&] { Simp(deep); }), kTooManyLevelsOfRecursion);
  EXPECT_EQ(S()->ErrorKind, int32_t(kErrorRecursion));
  // While an error of another kind is under way the limit lets it go deeper,
  // but the hard margin still stops it before the stack runs out.
  S()->ErrorKind = kErrorTimeExpired;
  EXPECT_EQ(Raise([&] { Simp(DeepList(2000000)); }), kTooManyLevelsOfRecursion);
  S()->ErrorKind = 0;
  // A moderate depth is fine.
  EXPECT_TRUE(IsSimplified(Simp(DeepList(1000))));
}

// Equal nodes simplified on several threads at once: one shared copy.
TEST_F(DriverFixture, ThreadsSimplifyingEqualNodesShareOneCopy) {
  constexpr int kThreads = 8, kNodes = 2000;
  DAG answers[kThreads];
  for (DAG &a : answers) a = newl2(kNodes + 1, DagTypeBits(EXPSEQ));
  SetMultithreadedMode(1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&, t] {
      Word stackBase = 0;
      _ThreadLocalData *state = NewThreadLocalData();
      InitKernelThreadLocalData(state, &stackBase, 1, 0, 0);
      for (int k = 0; k < kNodes; k++) {
        int i = (k * 7 + t * 131) % kNodes;
        DAG call = Node2(FUNCTION, Name("g"), Seq({ImmediateInt(i), Name("threads")}));
        DagOp(answers[t], Word(i + 1)) = Simplify(call, 1, state);
      }
      ReleaseThreadLocalTables(state, 0);
      FreeThreadLocalData(state);
    });
  for (std::thread &th : threads) th.join();
  SetMultithreadedMode(0);
  for (int i = 1; i <= kNodes; i++)
    for (int t = 1; t < kThreads; t++) ASSERT_EQ(DagOp(answers[t], i), DagOp(answers[0], i)) << i;
}

// Another thread may be handed a node the moment the table stores it, so its
// header is final by then: each node the simplifier stores already carries
// bit 38 when the table hashes it, and a node that finds an equal one stored
// before it keeps no bit 38 of its own (it is not the shared copy).
int64_t HashedMarked = 0, HashedUnmarked = 0;
uint64_t HashCountingMarks(DAG x) {
  ++*(IsSimplified(x) ? &HashedMarked : &HashedUnmarked);
  return HashDag(x);
}

TEST_F(DriverFixture, NodesCarryTheirSharedBitsBeforeTheTableHoldsThem) {
  DAG x = Name("marks_x"), y = Name("marks_y");
  UniqueDagHashFunction saved = SimplificationTable.hash;
  SimplificationTable.hash = HashCountingMarks;
  HashedMarked = HashedUnmarked = 0;
  DAG built[] = {
      Node2(FUNCTION, Name("marks_f"), Seq({x, ImmediateInt(3)})),
      Sum(x, 2, y, 5),
      new5(DagTypeBits(PROD), x, ImmediateInt(2), y, ImmediateInt(-1)),
      Node2(POWER, x, y),
      Node2(AND, Node2(LESSTHAN, x, y), Node2(LESSTHAN, y, x)),
      new2(DagTypeBits(SET), Seq({y, x, ImmediateInt(4)})),
  };
  for (DAG b : built) EXPECT_TRUE(IsSimplified(Simp(b)));
  SimplificationTable.hash = saved;
  EXPECT_GT(HashedMarked, 0);
  EXPECT_EQ(HashedUnmarked, 0);

  DAG first = new2(DagTypeBits(LIST), Seq({x, y}));
  first = Simp(first);
  DAG second = new2(DagTypeBits(LIST), DagOp(first, 1));
  EXPECT_EQ(EnterSharedCopy(second, kSimplifiedBit, 0), first);
  EXPECT_FALSE(IsSimplified(second));
  EXPECT_TRUE(IsSimplified(first));
}

TEST(SequenceItems, CountsNestedSequences) {
  EXPECT_EQ(CountSequenceItems(nullptr), 0);
  EXPECT_EQ(CountSequenceItems(Name("x")), 1);
  EXPECT_EQ(CountSequenceItems(Seq({Name("a"), Seq({Name("b"), Name("c")}), Seq({})})), 3);
}

TEST(PolyExponentWords, ValidWhenTheFieldsSumToTheTop) {
  DAG one = Seq({Name("x")}), two = Seq({Name("x"), Name("y")});
  EXPECT_TRUE(IsValidPolyExponentWord(12345, one));
  EXPECT_TRUE(IsValidPolyExponentWord(Exp2(2, 3), two));
  EXPECT_FALSE(IsValidPolyExponentWord(Exp2(2, 3) + 1, two));
}

}  // namespace
