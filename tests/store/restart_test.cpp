// The store's restart (a fresh heap, the store's globals and the thread state
// built again, static roots cleared) and the front end's kind.
#include <gtest/gtest.h>

#include <cstdlib>

#include "store/heap.h"
#include "threads/threads.h"

extern int CharacterInterface;

namespace {

DAG RestartProbe = nullptr;
KOVRA_STATIC_ROOT(RestartProbe);

// A restart replaces the heap of the whole process, so each one runs in a
// child; the child's exit code says which check failed (0: all held).
template <class F>
void InChild(F &&body) {
  EXPECT_EXIT(
      {
        CollectionDisableFlag.store(1);
        exit(body());
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Restart, GivesAFreshHeapAndEmptiesTheOldGlobals) {
  InChild([] {
    int64_t committedAtStart = Memory.CommittedPageCount.load();
    DAG name = naminstall("restart_probe_name");
    DagOp(name, 1) = ImmediateInt(5);
    RestartProbe = new2(DagTypeBits(LIST), ImmediateInt(1));
    // Enough nodes that the heap grows well beyond its first pages.
    for (int i = 0; i < 200000; i++) newl2(64, DagTypeBits(LIST));
    DAG bigBlock = newl2(400 * 512, DagTypeBits(LIST));
    (void)bigBlock;
    if (Memory.CommittedPageCount.load() <= committedAtStart) return 1;
    AllocKernelThreadRecord(CurrentThreadState());
    SetMultithreadedMode(1);
    if (!RestartObjectStore()) return 2;
    if (Memory.CommittedPageCount.load() != committedAtStart) return 3;
    if (RestartProbe != nullptr) return 4;
    if (MultithreadedMode != 0) return 5;
    DAG again = naminstall("restart_probe_name");
    if (DagOp(again, 1) != nullptr) return 6;
    if (!IsType(EmptyExpseq, EXPSEQ) || DagLength(EmptyExpseq) != 1) return 7;
    if (NameSpaceList == nullptr) return 8;
    _ThreadLocalData *state = CurrentThreadState();
    if (state != GlobalKernelState || state->threadRecord == nullptr) return 9;
    if (!IsType(state->lasterrorName, NAME)) return 10;
    // The fresh heap serves nodes, and the installed names are one per text.
    DAG x = new3(DagTypeBits(LIST), ImmediateInt(1), ImmediateInt(2));
    if (DagOp(x, 2) != ImmediateInt(2)) return 11;
    if (naminstall("restart_probe_name") != again) return 12;
    return 0;
  });
}

TEST(Restart, CanRunTwice) {
  InChild([] {
    int64_t committedAtStart = Memory.CommittedPageCount.load();
    for (int round = 0; round < 2; round++) {
      for (int i = 0; i < 50000; i++) newl2(64, DagTypeBits(LIST));
      if (!RestartObjectStore()) return 1;
      if (Memory.CommittedPageCount.load() != committedAtStart) return 2;
    }
    return naminstall("x") == naminstall("x") ? 0 : 3;
  });
}

TEST(Restart, CollectsOnTheFreshHeap) {
  InChild([] {
    if (!RestartObjectStore()) return 1;
    CollectionDisableFlag.store(0);
    RestartProbe = new3(DagTypeBits(LIST), ImmediateInt(7), naminstall("restart_probe_kept"));
    DAG name = naminstall("restart_probe_thread_name");
    SetThreadLocalValue(name, new2(DagTypeBits(LIST), ImmediateInt(9)));
    uint64_t before = CollectionCount.load();
    for (int i = 0; i < 20000; i++) newl2(64, DagTypeBits(LIST));
    CollectionRequest(CurrentThreadState());
    if (CollectionCount.load() == before) return 2;
    for (int i = 0; i < 20000; i++) new3(DagTypeBits(LIST), ImmediateInt(i), ImmediateInt(i));
    if (DagOp(RestartProbe, 1) != ImmediateInt(7) || DagOp(RestartProbe, 2) != naminstall("restart_probe_kept")) return 3;
    DAG value = GetNameValue(name);
    if (!IsType(value, LIST) || DagOp(value, 1) != ImmediateInt(9)) return 4;
    return 0;
  });
}

struct KindCase {
  const char *text;  // null: the answer is not a NAME
  int64_t kind;
  int characterInterface;
  char letter;
};

TEST(InterfaceKind, EachNameComparedOverItsOwnLength) {
  const KindCase cases[] = {
      {"Classic Worksheet Interface, Kovra 2022", 2, 0, 's'},
      {"Standard Worksheet Interface, Kovra 2022", 3, 0, 's'},
      {"Command-line Interface, Kovra 2022", 1, 1, 't'},
      // 27 characters: a version right after the comma is still this kind.
      {"Standard Quellan Interface, 2022", 5, 0, 's'},
      {"Standard Quellan Interface,", 5, 0, 's'},
      {"Standard HTML5 Interface, Kovra", 6, 0, 's'},
      {"Standard Quellan Interface", 4, 1, 't'},
      {"Kovra 2022, X86 64 LINUX", 4, 1, 't'},
  };
  for (const KindCase &c : cases) {
    char letter = '?';
    DetectInterfaceKind(naminstall(c.text), &letter);
    EXPECT_EQ(InterfaceKind, c.kind) << c.text;
    EXPECT_EQ(CharacterInterface, c.characterInterface) << c.text;
    EXPECT_EQ(letter, c.letter) << c.text;
  }
}

TEST(InterfaceKind, FirstElementOfASequence) {
  char letter = '?';
  DAG answer = new3(DagTypeBits(EXPSEQ), naminstall("Classic Worksheet Interface, x"), ImmediateInt(1));
  DetectInterfaceKind(answer, &letter);
  EXPECT_EQ(InterfaceKind, 2);
  EXPECT_EQ(letter, 's');
}

TEST(InterfaceKind, AnAnswerThatIsNoNameLeavesTheLetter) {
  for (DAG answer : {strinstall("Command-line Interface, x"), ImmediateInt(3)}) {
    DetectInterfaceKind(naminstall("Command-line Interface, x"), nullptr);
    char letter = 'q';
    DetectInterfaceKind(answer, &letter);
    EXPECT_EQ(InterfaceKind, 0);
    EXPECT_EQ(CharacterInterface, 0);
    EXPECT_EQ(letter, 'q');
  }
}

}  // namespace
