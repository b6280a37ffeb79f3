// The NAME and STRING tables: one node per text, finding and interning,
// texts that share a key, the hand-over to the larger table kind under many
// threads, errors inside the table lock, and the name spaces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "eval/errors.h"
#include "store/dag.h"
#include "store/heap.h"

namespace {

constexpr Word kNameBits = DagTypeBits(NAME);
constexpr Word kStringBits = DagTypeBits(STRING);
constexpr Word kExpseqBits = DagTypeBits(EXPSEQ);

bool HasBit41(DAG x) { return x[0] & HeaderBit(41); }

// Gives the tests a NAME table of their own, fresh and classic, so that a
// hand-over they cause does not depend on what ran before them.
class FreshNameTable {
 public:
  FreshNameTable() : saved_(NameTable) {
    NameTable = newhashtab(512);
    NameTable[0] |= kRawKeysBit;
  }
  ~FreshNameTable() { NameTable = saved_; }

 private:
  DAG saved_;
};

// Texts whose keys land in one bucket of a classic 512-bucket table.
std::vector<std::string> TextsSharingABucket(const char *prefix, int count) {
  std::vector<std::string> texts;
  int64_t target = -1;
  for (int i = 0; (int)texts.size() < count; i++) {
    std::string text = prefix + std::to_string(i);
    int64_t bucket = ScrambleKey(hashstring(text.c_str())) & 511;
    if (target < 0) target = bucket;
    if (bucket == target) texts.push_back(text);
  }
  return texts;
}

TEST(SymbolTables, EqualTextsAnswerOneNodePerTable) {
  DAG a = naminstall("sym_alpha");
  EXPECT_EQ(a, naminstall("sym_alpha"));
  std::string copy = "sym_alpha";
  EXPECT_EQ(a, naminstall(copy.c_str()));
  DAG s = strinstall("sym_alpha");
  EXPECT_NE(a, s);
  EXPECT_EQ(s, strinstall("sym_alpha"));
  EXPECT_NE(a, naminstall("sym_alphb"));
}

TEST(SymbolTables, FreshNodesHaveTheInstalledLayout) {
  struct Case { const char *text; Word length; };
  const Case cases[] = {{"", 4}, {"sevench", 4}, {"eightchr", 5}, {"a_longer_name_of_22ch", 6}};
  for (const Case &c : cases) {
    std::string text = std::string("lay_") + c.text;
    DAG name = naminstall(text.c_str());
    EXPECT_EQ(HeaderType(name[0]), NAME);
    EXPECT_EQ(DagLength(name), (text.size()) / 8 + 4) << text;
    EXPECT_EQ(DagOp(name, 1), nullptr);
    EXPECT_EQ(DagOp(name, 2), EmptyExpseq);
    EXPECT_TRUE(HasBit41(name));
    EXPECT_STREQ(DagText(name), text.c_str());
    // The padding after the text is zero, so whole-word comparisons work.
    const char *bytes = DagText(name);
    for (Word i = text.size(); i < (DagLength(name) - 3) * 8; i++) EXPECT_EQ(bytes[i], 0);

    DAG string = strinstall(text.c_str());
    EXPECT_EQ(HeaderType(string[0]), STRING);
    EXPECT_EQ(DagLength(string), DagLength(name));
    EXPECT_EQ(DagOp(string, 1), nullptr);
    EXPECT_EQ(DagOp(string, 2), EmptyExpseq);
    EXPECT_TRUE(HasBit41(string));
  }
}

TEST(SymbolTables, FindInstallsNothing) {
  EXPECT_EQ(FindName("sym_never_installed"), NotFoundPair());
  EXPECT_EQ(FindName("sym_never_installed"), NotFoundPair());
  EXPECT_EQ(FindNameUnlocked("sym_never_installed"), NotFoundPair());
  EXPECT_EQ(FindString("sym_never_installed", 0), NotFoundPair());

  DAG name = naminstall("sym_found");
  Word *pair = FindName("sym_found");
  ASSERT_TRUE(Found(pair));
  EXPECT_EQ((DAG)pair[1], name);
  EXPECT_EQ(pair[0], hashstring("sym_found"));
  EXPECT_EQ(FindNameUnlocked("sym_found"), pair);
  // A NAME is no STRING.
  EXPECT_EQ(FindString("sym_found", 0), NotFoundPair());

  DAG string = strinstall("sym_found_s");
  Word *byHash = FindString("sym_found_s", hashstring("sym_found_s"));
  ASSERT_TRUE(Found(byHash));
  EXPECT_EQ((DAG)byHash[1], string);
  EXPECT_EQ(FindString("sym_found_s", 0), byHash);
}

TEST(SymbolTables, InternDagAnswersTheInstalledNode) {
  DAG installed = naminstall("sym_interned");
  DAG loose = newLocalName("sym_interned", nullptr, EmptyExpseq);
  EXPECT_EQ(InternDag(loose), installed);
  EXPECT_FALSE(HasBit41(loose));

  static int run = 0;  // new texts on every repetition
  std::string text = "sym_new_" + std::to_string(run++);
  DAG fresh = newLocalName(text.c_str(), nullptr, EmptyExpseq);
  EXPECT_EQ(InternDag(fresh), fresh);
  EXPECT_TRUE(HasBit41(fresh));
  EXPECT_EQ(naminstall(text.c_str()), fresh);

  // Anything but a NAME goes to the STRING table.
  DAG string = newl4(text.size() / 8 + 4, kStringBits, nullptr, EmptyExpseq);
  strcpy(DagText(string), text.c_str());
  EXPECT_EQ(InternDag(string), string);
  EXPECT_TRUE(HasBit41(string));
  EXPECT_EQ(strinstall(text.c_str()), string);
  EXPECT_NE(naminstall(text.c_str()), string);
}

TEST(SymbolTables, CharStringsAndTypedInstalls) {
  DAG a = InstallCharString(65);
  EXPECT_EQ(HeaderType(a[0]), STRING);
  EXPECT_STREQ(DagText(a), "A");
  EXPECT_TRUE(HasBit41(a));
  EXPECT_EQ(a, strinstall("A"));

  EXPECT_EQ(InstallByType("sym_typed", kNameBits), naminstall("sym_typed"));
  DAG s = InstallByType("sym_typed", kStringBits);
  EXPECT_EQ(s, strinstall("sym_typed"));
  EXPECT_TRUE(HasBit41(s));
}

TEST(SymbolTables, CountedTexts) {
  // The first n characters: the same text as the whole-text install.
  DAG name = InstallCountedText("sym_cnt_abcdef", 11, kNameBits);
  EXPECT_STREQ(DagText(name), "sym_cnt_abc");
  EXPECT_EQ(DagLength(name), 11u / 8 + 4);
  EXPECT_TRUE(HasBit41(name));
  EXPECT_EQ(naminstall("sym_cnt_abc"), name);
  EXPECT_EQ(InstallCountedText("sym_cnt_abcxyz", 11, kNameBits), name);

  // A counted STRING is not marked as entered; a NUL ends its text early.
  const char withNul[] = "sym_cs\0tail";
  DAG string = InstallCountedText(withNul, sizeof withNul - 1, kStringBits);
  EXPECT_EQ(HeaderType(string[0]), STRING);
  EXPECT_STREQ(DagText(string), "sym_cs");
  EXPECT_EQ(DagLength(string), (sizeof withNul - 1) / 8 + 4);
  EXPECT_FALSE(HasBit41(string));
  EXPECT_EQ(InstallCountedText(withNul, sizeof withNul - 1, kStringBits), string);

  DAG plain = InstallCountedText("sym_cs_plain!", 12, kStringBits);
  EXPECT_FALSE(HasBit41(plain));
  EXPECT_EQ(strinstall("sym_cs_plain"), plain);
}

// Several texts under one key: every lookup walks all pairs of the key, in
// both table kinds.
TEST(SymbolTables, TextsSharingAKeyAreTold) {
  for (int kind = 0; kind < 2; kind++) {
    DAG table = kind == 0 ? newhashtab(4) : DynHashNew(0, 1);
    if (kind == 0) table[0] |= kRawKeysBit;
    const Word key = 0x1230;
    DAG first = newLocalName("shared_one", nullptr, EmptyExpseq);
    DAG second = newLocalName("shared_two", nullptr, EmptyExpseq);
    DAG third = newLocalName("shared_two_more", nullptr, EmptyExpseq);
    TableInsert(table, key, (Word)first);
    TableInsert(table, key + 8, (Word)third);
    TableInsert(table, key, (Word)second);
    Word *p = FindTextPair(key, "shared_two", table);
    ASSERT_TRUE(Found(p)) << kind;
    EXPECT_EQ((DAG)p[1], second);
    EXPECT_EQ((DAG)FindTextPair(key, "shared_one", table)[1], first);
    EXPECT_EQ(FindTextPair(key, "shared_three", table), NotFoundPair());
    EXPECT_EQ(FindTextPair(key + 16, "shared_one", table), NotFoundPair());
    // Over the length of the text looked for: a prefix matches.
    EXPECT_EQ((DAG)FindTextPairCounted(key, "shared_t", table)[1], second);
    EXPECT_EQ(FindTextPairCounted(key, "shared_x", table), NotFoundPair());
  }
}

TEST(SymbolTables, InstallDagInTableUsesTheCallersTable) {
  DAG table = newhashtab(8);
  table[0] |= kRawKeysBit;
  DAG a = newLocalName("own_a", nullptr, EmptyExpseq);
  DAG b = newLocalName("own_a", nullptr, EmptyExpseq);
  EXPECT_EQ(InstallDagInTable(a, &table), a);
  EXPECT_TRUE(HasBit41(a));
  EXPECT_EQ(InstallDagInTable(b, &table), a);
  EXPECT_FALSE(HasBit41(b));
  EXPECT_EQ(FindNameUnlocked("own_a"), NotFoundPair());
  DAG c = InstallInSymbolTable(hashstring("own_c"), "own_c", kStringBits, &table, nullptr);
  EXPECT_EQ(HeaderType(c[0]), STRING);
  EXPECT_TRUE(HasBit41(c));
  EXPECT_EQ(InstallInSymbolTable(hashstring("own_c"), "own_c", kStringBits, &table, nullptr), c);
}

// One bucket outgrows the classic kind: the table turns into a DynHash in
// place and every text keeps its one node.
TEST(SymbolTables, HandOverKeepsEveryText) {
  FreshNameTable fresh;
  DAG table = NameTable;
  std::vector<std::string> texts = TextsSharingABucket("handover_", 90);
  std::vector<DAG> nodes;
  DAG keep = newl2(texts.size() + 1, kExpseqBits);  // holds the nodes for the collector
  for (size_t i = 0; i < texts.size(); i++) {
    nodes.push_back(naminstall(texts[i].c_str()));
    keep[i + 1] = (Word)nodes.back();
  }
  EXPECT_EQ(NameTable, table);
  EXPECT_EQ(TableKindOf(NameTable), kDynHashTable);
  EXPECT_TRUE(NameTable[0] & kRawKeysBit);
  for (size_t i = 0; i < texts.size(); i++) {
    EXPECT_EQ(naminstall(texts[i].c_str()), nodes[i]) << texts[i];
    Word *pair = FindName(texts[i].c_str());
    ASSERT_TRUE(Found(pair));
    EXPECT_EQ((DAG)pair[1], nodes[i]);
  }
  EXPECT_EQ(TableCount(NameTable), (int64_t)texts.size());
}

// Several threads install overlapping texts at once, crossing the hand-over;
// every thread must get the same node for a text.
TEST(SymbolTables, ConcurrentInstallsAgree) {
  FreshNameTable fresh;
  constexpr int kThreads = 4;
  std::vector<std::string> texts = TextsSharingABucket("mt_shared_", 100);
  for (int i = 0; i < 4000; i++) texts.push_back("mt_text_" + std::to_string(i));
  const size_t n = texts.size();

  DAG results[kThreads] = {};  // on this stack, so the collector sees them
  SetMultithreadedMode(1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      Word stackBase = 0;
      _ThreadLocalData *state = NewThreadLocalData();
      ASSERT_NE(state, nullptr);
      InitKernelThreadLocalData(state, &stackBase, 1, 0, 0);
      DAG seq = newl2(n + 1, kExpseqBits);
      // Each thread starts elsewhere and half of them walk backwards, so
      // first installs of one text race between threads.
      for (size_t k = 0; k < n; k++) {
        size_t i = (t % 2 == 0) ? (k + t * n / kThreads) % n : (n - 1 - k + t * 97) % n;
        seq[i + 1] = (Word)naminstall(texts[i].c_str());
      }
      results[t] = seq;
      ReleaseThreadLocalTables(state, 0);
      FreeThreadLocalData(state);
    });
  }
  for (std::thread &th : threads) th.join();
  SetMultithreadedMode(0);

  EXPECT_EQ(TableKindOf(NameTable), kDynHashTable);
  // Each text has exactly one pair; the threads' own set-up installs a few
  // names of its own, which are not counted.
  int64_t ours = 0;
  TableIterator it;
  for (Word *p = StartTableIteration(NameTable, &it) ? TableIterCurrent(&it) : nullptr; p != nullptr;
       p = TableIterNext(&it))
    ours += strncmp(DagText((DAG)p[1]), "mt_", 3) == 0;
  EXPECT_EQ(ours, (int64_t)n);
  for (size_t i = 0; i < n; i++) {
    DAG node = naminstall(texts[i].c_str());
    ASSERT_STREQ(DagText(node), texts[i].c_str());
    for (int t = 0; t < kThreads; t++) ASSERT_EQ((DAG)results[t][i + 1], node) << texts[i] << " thread " << t;
  }
}

// An out-of-memory error inside an install must not leave the table lock
// held: the error is carried out of the locked region and raised after it.
TEST(SymbolTables, OutOfMemoryInsideAnInstallReleasesTheLock) {
  _ThreadLocalData *state = CurrentThreadState();
  // A text whose node needs a mapping of its own (256 pages or more), which
  // a data limit of one byte refuses.
  static int run = 0;
  std::string huge = "oom_" + std::to_string(run++) + std::string(size_t(300) * 4096, 'q');
  const int64_t depth = state->suspendDepth;
  const int64_t savedLimit = Memory.datalimitBytes;
  for (int multithreaded = 0; multithreaded < 2; multithreaded++) {
    SetMultithreadedMode(multithreaded);
    Memory.datalimitBytes = 1;
    int code = RunTrapped([&] { naminstall(huge.c_str()); });
    Memory.datalimitBytes = savedLimit;
    EXPECT_EQ(code, kJumpError) << multithreaded;
    EXPECT_STREQ(LastErrorMessage(state),
                 "Kovra was unable to allocate enough memory to complete this computation.  "
                 "Please see ?alloc");
    EXPECT_EQ(state->suspendDepth, depth);
    EXPECT_EQ(state->heldKernelLocks, 0);
    ASSERT_EQ(pthread_rwlock_trywrlock(&NameTableLock.rw), 0) << "NAME lock still held";
    pthread_rwlock_unlock(&NameTableLock.rw);
    EXPECT_EQ(FindName(huge.c_str()), NotFoundPair());  // the table is unchanged
    DAG after = naminstall("sym_after_oom");
    EXPECT_EQ(naminstall("sym_after_oom"), after);
    SetMultithreadedMode(0);
  }
  // With memory back, the same text installs.
  DAG big = naminstall(huge.c_str());
  EXPECT_EQ(DagLength(big), huge.size() / 8 + 4);
  EXPECT_EQ(naminstall(huge.c_str()), big);
}

// ---------------------------------------------------------------------------
// Name spaces
// ---------------------------------------------------------------------------

class NameSpaces : public ::testing::Test {
 protected:
  void SetUp() override {
    state = CurrentThreadState();
    state->procedureSimplifierSlot = nullptr;
  }
  void TearDown() override { state->procedureSimplifierSlot = nullptr; }
  static DAG Id(int64_t v) { return ImmediateInt(v); }
  static void Assign(DAG name, DAG value) {
    DagOp(name, 1) = value;
    name[0] &= ~kNameNotLookedUpBit;
  }
  static DAG Current() { return DagLength(NameSpaceList) > 2 ? DagOp(NameSpaceList, 2) : nullptr; }
  _ThreadLocalData *state = nullptr;
};

TEST_F(NameSpaces, SwitchAssignAndSwitchBack) {
  DAG y = naminstall("ns_y_existing");
  Assign(y, ImmediateInt(7));
  InitNameSpaces();
  DAG x = naminstall("ns_x_new");

  EXPECT_EQ(SwitchNameSpace(Id(1)), Id(1));
  EXPECT_EQ(Current(), Id(1));
  Assign(x, ImmediateInt(5));
  Assign(y, ImmediateInt(8));

  EXPECT_EQ(SwitchNameSpace(Id(2)), Id(2));
  EXPECT_EQ(DagOp(x, 1), nullptr);  // x did not exist when the base was taken
  EXPECT_TRUE(HasBit41(x));
  EXPECT_EQ(DagOp(y, 1), ImmediateInt(7));
  EXPECT_FALSE(HasBit41(y));
  Assign(y, ImmediateInt(9));

  EXPECT_EQ(SwitchNameSpace(Id(1)), Id(1));
  EXPECT_EQ(DagOp(x, 1), ImmediateInt(5));
  EXPECT_FALSE(HasBit41(x));
  EXPECT_EQ(DagOp(y, 1), ImmediateInt(8));

  EXPECT_EQ(SwitchNameSpace(Id(1)), Id(1));  // already current: nothing moves
  EXPECT_EQ(DagOp(x, 1), ImmediateInt(5));

  EXPECT_EQ(SwitchNameSpace(Id(2)), Id(2));
  EXPECT_EQ(DagOp(y, 1), ImmediateInt(9));
  EXPECT_EQ(DagOp(x, 1), nullptr);
  // One record per space that was left: 1 and 2.
  EXPECT_EQ(DagLength(NameSpaceList), 5u);
}

TEST_F(NameSpaces, ThreadLocalValuesAreSavedPerThread) {
  DAG z = naminstall("ns_z_local");
  z[0] |= kNameThreadLocalBit;
  DagOp(z, 1) = ImmediateInt(100);  // what other threads see
  InitNameSpaces();
  SwitchNameSpace(Id(1));
  SetThreadLocalValue(z, ImmediateInt(3));
  SwitchNameSpace(Id(2));
  EXPECT_EQ(GetNameValue(z), ImmediateInt(100));
  SwitchNameSpace(Id(1));
  EXPECT_EQ(GetNameValue(z), ImmediateInt(3));
  EXPECT_EQ(DagOp(z, 1), ImmediateInt(100));
  SetThreadLocalValue(z, nullptr);
}

TEST_F(NameSpaces, DeletingAnUnknownSpaceRaises) {
  InitNameSpaces();
  SwitchNameSpace(Id(1));
  SwitchNameSpace(Id(2));
  Word length = DagLength(NameSpaceList);
  int code = RunTrapped([] { DeleteNameSpace(ImmediateInt(77)); });
  EXPECT_EQ(code, kJumpError);
  EXPECT_STREQ(ErrorTemplate(LastException(state)), "name space %1 is not defined");
  EXPECT_STREQ(LastErrorMessage(state), "name space 77 is not defined");
  EXPECT_EQ(DagLength(NameSpaceList), length);
  EXPECT_EQ(Current(), Id(2));

  // A space that is not current is forgotten; the current one stays.
  EXPECT_EQ(DeleteNameSpace(Id(1)), EmptyExpseq);
  EXPECT_EQ(DagLength(NameSpaceList), length - 1);
  EXPECT_EQ(Current(), Id(2));
  EXPECT_EQ(RunTrapped([] { DeleteNameSpace(ImmediateInt(1)); }), kJumpError);
}

TEST_F(NameSpaces, AfterDeletingTheCurrentSpaceNothingIsRestored) {
  InitNameSpaces();
  DAG x = naminstall("ns_x_deleted");
  SwitchNameSpace(Id(1));
  Assign(x, ImmediateInt(5));
  SwitchNameSpace(Id(2));
  Assign(x, ImmediateInt(6));
  // A space gets its record when it is left: 2 has none yet.
  EXPECT_EQ(RunTrapped([] { DeleteNameSpace(ImmediateInt(2)); }), kJumpError);
  SwitchNameSpace(Id(1));
  EXPECT_EQ(DagOp(x, 1), ImmediateInt(5));
  SwitchNameSpace(Id(2));
  EXPECT_EQ(DagOp(x, 1), ImmediateInt(6));

  EXPECT_EQ(DeleteNameSpace(Id(2)), EmptyExpseq);
  EXPECT_EQ(Current(), ImmediateInt(-1));
  EXPECT_EQ(DagOp(x, 1), nullptr);  // back to the base, space 2 not saved
  EXPECT_TRUE(HasBit41(x));

  EXPECT_EQ(SwitchNameSpace(Id(1)), Id(1));
  EXPECT_EQ(Current(), Id(1));
  EXPECT_EQ(DagOp(x, 1), nullptr);  // 1's saved names are not restored
  EXPECT_EQ(RunTrapped([] { DeleteNameSpace(ImmediateInt(2)); }), kJumpError);
}

TEST_F(NameSpaces, TheProcedureSimplifierNodeTravelsWithItsSpace) {
  DAG word = EmptyExpseq;
  state->procedureSimplifierSlot = &word;
  InitNameSpaces();
  SwitchNameSpace(Id(1));
  DAG scope = new3(kExpseqBits, ImmediateInt(1), ImmediateInt(2));
  word = scope;
  SwitchNameSpace(Id(2));
  EXPECT_EQ(word, EmptyExpseq);
  SwitchNameSpace(Id(1));
  ASSERT_TRUE(IsType(word, EXPSEQ));
  EXPECT_NE(word, scope);  // the saved copy comes back
  EXPECT_EQ(DagLength(word), 3u);
  EXPECT_EQ(DagOp(word, 2), ImmediateInt(2));

  // Deleting the current space empties the slot.
  EXPECT_EQ(DeleteNameSpace(Id(1)), EmptyExpseq);
  EXPECT_EQ(word, EmptyExpseq);
}

TEST_F(NameSpaces, TheBuiltin) {
  InitNameSpaces();
  EXPECT_EQ(NameSpaceBuiltin(strinstall("load"), Id(3)), Id(3));
  EXPECT_EQ(Current(), Id(3));
  EXPECT_EQ(NameSpaceBuiltin(strinstall("load"), Id(4)), Id(4));
  EXPECT_EQ(NameSpaceBuiltin(strinstall("delete"), Id(3)), EmptyExpseq);

  EXPECT_EQ(RunTrapped([] { NameSpaceBuiltin(strinstall("unload"), ImmediateInt(4)); }), kJumpError);
  EXPECT_STREQ(ErrorTemplate(LastException(state)), "invalid input: unrecognized action %1");

  // Deep inside nested evaluation the builtin refuses.
  int code = RunTrapped([&] {
    state->currentCatchFrame->depth = 7;
    NameSpaceBuiltin(strinstall("load"), ImmediateInt(5));
  });
  EXPECT_EQ(code, kJumpError);
  EXPECT_STREQ(ErrorTemplate(LastException(state)), "name-spaces can only be managed at the top-level");
  EXPECT_EQ(Current(), Id(4));
}

}  // namespace
