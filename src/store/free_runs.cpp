// Free page runs of the Global regions: one top-down splay tree keyed by run
// length, whose nodes are the runs' own head descriptors, with a chain of the
// other runs of each length; boundary tags let a returned run find its free
// neighbours from either end.
#include <cstring>

#include "store/heap.h"

PageDescriptor *FreeRunTree = nullptr;
std::atomic<int64_t> FreePageCount{0};

// A head descriptor's fields while its run is in the tree (heap.h names them
// for their page-list use): next is the subtree of shorter runs, previous the
// subtree of longer runs, owner the first run of the node's chain. A chained
// run uses next and previous as the chain's links.
static inline PageDescriptor *&ShorterOf(PageDescriptor *d) { return d->next; }
static inline PageDescriptor *&LongerOf(PageDescriptor *d) { return d->previous; }
static inline PageDescriptor *ChainOf(const PageDescriptor *d) {
  return reinterpret_cast<PageDescriptor *>(d->owner);
}
static inline void SetChain(PageDescriptor *d, PageDescriptor *first) {
  d->owner = reinterpret_cast<_ThreadLocalData *>(first);
}

static inline void TagRun(PageDescriptor *head) {
  head->blockAddress = (Word)head;
  head[head->size - 1].blockAddress = (Word)head;
}
static inline void ClearRunTags(PageDescriptor *head, int64_t length) {
  head->blockAddress = 0;
  head[length - 1].blockAddress = 0;
}
static inline void ClearRunLinks(PageDescriptor *d) {
  d->next = nullptr;
  d->previous = nullptr;
  d->owner = nullptr;
}

// Top-down splay: the node of length k, or the last node on the path to it,
// becomes the root. The descent rotates at every second step and hangs the
// nodes it passes into a left tree (shorter than k) and a right tree (longer);
// `sides` is the header of both: its longer field holds the left tree, its
// shorter field the right tree.
static PageDescriptor *SplayRuns(PageDescriptor *t, int64_t k) {
  if (t == nullptr) return nullptr;
  PageDescriptor sides{};
  PageDescriptor *left = &sides, *right = &sides;
  for (;;) {
    if (k < t->size) {
      PageDescriptor *s = ShorterOf(t);
      if (s == nullptr) break;
      if (k < s->size) {
        ShorterOf(t) = LongerOf(s);
        LongerOf(s) = t;
        t = s;
        if (ShorterOf(t) == nullptr) break;
      }
      ShorterOf(right) = t;
      right = t;
      t = ShorterOf(t);
    } else if (k > t->size) {
      PageDescriptor *g = LongerOf(t);
      if (g == nullptr) break;
      if (k > g->size) {
        LongerOf(t) = ShorterOf(g);
        ShorterOf(g) = t;
        t = g;
        if (LongerOf(t) == nullptr) break;
      }
      LongerOf(left) = t;
      left = t;
      t = LongerOf(t);
    } else {
      break;
    }
  }
  LongerOf(left) = ShorterOf(t);
  ShorterOf(right) = LongerOf(t);
  ShorterOf(t) = LongerOf(&sides);
  LongerOf(t) = ShorterOf(&sides);
  return t;
}

// The tree without its root t (whose chain is empty). Every run of the
// shorter subtree is shorter than t, so splaying it by t's length brings its
// longest run to the top with no longer child: the longer subtree hangs there.
static PageDescriptor *TreeWithoutRoot(PageDescriptor *t) {
  PageDescriptor *shorter = ShorterOf(t), *longer = LongerOf(t);
  if (shorter == nullptr) return longer;
  shorter = SplayRuns(shorter, t->size);
  LongerOf(shorter) = longer;
  return shorter;
}

static inline void UnlinkChainHead(PageDescriptor *node) {
  PageDescriptor *first = ChainOf(node);
  SetChain(node, first->next);
  if (first->next != nullptr) first->next->previous = nullptr;
}

// One run of the root's length out of the tree: a chained run when there is
// one, so that the tree keeps its shape; the root itself only as the last.
static PageDescriptor *TakeRootLengthRun() {
  PageDescriptor *t = FreeRunTree;
  PageDescriptor *first = ChainOf(t);
  if (first != nullptr) {
    UnlinkChainHead(t);
    return first;
  }
  FreeRunTree = TreeWithoutRoot(t);
  return t;
}

void SetRunLength(PageDescriptor *d, int64_t n) {
  d->size = n;
  d->next = nullptr;
}

// The earlier run absorbs the later one, which lies right after it.
static inline void AbsorbRun(PageDescriptor *earlier, PageDescriptor *later) {
  earlier->size += later->size;
  later->size = 0;
  later->next = nullptr;
}

void RemoveFreeRun(PageDescriptor *p) {
  FreeRunTree = SplayRuns(FreeRunTree, p->size);
  PageDescriptor *t = FreeRunTree;
  if (t == p) {
    PageDescriptor *first = ChainOf(t);
    if (first != nullptr) {
      // The chain's first run becomes the node, taking over subtrees and chain.
      PageDescriptor *rest = first->next;
      ShorterOf(first) = ShorterOf(t);
      LongerOf(first) = LongerOf(t);
      SetChain(first, rest);
      if (rest != nullptr) rest->previous = nullptr;
      FreeRunTree = first;
    } else {
      FreeRunTree = TreeWithoutRoot(t);
    }
  } else if (ChainOf(t) == p) {
    UnlinkChainHead(t);
  } else {
    p->previous->next = p->next;
    if (p->next != nullptr) p->next->previous = p->previous;
  }
  ClearRunLinks(p);
  ClearRunTags(p, p->size);
}

void InsertFreeRun(PageDescriptor *p, int merge) {
  if (merge && FreeRunTree != nullptr) {
    HeapRegion *region = RegionOfDescriptor(p);
    if (region != nullptr) {
      // A tag that is a descriptor address is only ever a free run's: large
      // blocks tag with page addresses, slot pages with 0. The length check
      // keeps a stale tag from ever naming a run that does not end here.
      if (p != region->descriptors) {
        Word tag = p[-1].blockAddress;
        PageDescriptor *q = reinterpret_cast<PageDescriptor *>(tag);
        if (tag != 0 && IsPageDescriptorAddress(tag) && q + q->size == p) {
          RemoveFreeRun(q);
          p->blockAddress = 0;
          AbsorbRun(q, p);
          p = q;
        }
      }
      // Beyond the committed pages the descriptors may not even be mapped.
      PageDescriptor *after = p + p->size;
      if (after - region->descriptors < region->committed) {
        Word tag = after->blockAddress;
        if (tag == (Word)after && IsPageDescriptorAddress(tag)) {
          RemoveFreeRun(after);
          p[p->size - 1].blockAddress = 0;
          AbsorbRun(p, after);
        }
      }
    }
  }
  TagRun(p);
  ClearRunLinks(p);
  if (FreeRunTree == nullptr) {
    FreeRunTree = p;
    return;
  }
  PageDescriptor *t = SplayRuns(FreeRunTree, p->size);
  if (t->size > p->size) {
    ShorterOf(p) = ShorterOf(t);
    LongerOf(p) = t;
    ShorterOf(t) = nullptr;
    FreeRunTree = p;
  } else if (t->size < p->size) {
    LongerOf(p) = LongerOf(t);
    ShorterOf(p) = t;
    LongerOf(t) = nullptr;
    FreeRunTree = p;
  } else {
    // Same length: the run joins the front of the node's chain; the tree
    // keeps its shape.
    PageDescriptor *first = ChainOf(t);
    p->next = first;
    if (first != nullptr) first->previous = p;
    SetChain(t, p);
    FreeRunTree = t;
  }
}

// A run just taken out of the tree keeps its first n of its l pages; the
// rest goes back as a run of its own. Its neighbours are the kept part and
// whatever followed the whole run, neither free, so there is nothing to merge.
static void SplitTakenRun(PageDescriptor *run, int64_t l, int64_t n) {
  PageDescriptor *rest = run + n;
  run->size = n;
  SetRunLength(rest, l - n);
  InsertFreeRun(rest, 0);
}

PageDescriptor *TakeFreeRun(int64_t n) {
  if (FreeRunTree == nullptr || n <= 0) return nullptr;
  FreeRunTree = SplayRuns(FreeRunTree, n);
  int64_t l = FreeRunTree->size;
  if (l != n) {
    // Best fit: the shortest length above n, found in one descent.
    l = 0;
    for (PageDescriptor *t = FreeRunTree; t != nullptr;) {
      if (t->size > n) {
        l = t->size;
        t = ShorterOf(t);
      } else {
        t = LongerOf(t);
      }
    }
    if (l == 0) return nullptr;
    FreeRunTree = SplayRuns(FreeRunTree, l);
  }
  PageDescriptor *run = TakeRootLengthRun();
  ClearRunTags(run, l);
  ClearRunLinks(run);
  if (l > n) SplitTakenRun(run, l, n);
  return run;
}

// Puts a run into an address-ordered run chain, merging it with the chain
// neighbours it touches.
static void PlaceRunByAddress(PageDescriptor **chain, PageDescriptor *run) {
  PageDescriptor **link = chain, *before = nullptr;
  while (*link != nullptr && *link < run) {
    before = *link;
    link = &(*link)->next;
  }
  run->next = *link;
  *link = run;
  if (before != nullptr && before + before->size == run) {
    before->next = run->next;
    AbsorbRun(before, run);
    run = before;
  }
  PageDescriptor *after = run->next;
  if (after != nullptr && run + run->size == after) {
    run->next = after->next;
    AbsorbRun(run, after);
  }
}

PageDescriptor *GatherFreePages(int64_t n) {
  if (n <= 0) return nullptr;
  PageDescriptor *result = nullptr;
  int64_t total = 0;
  while (total < n) {
    if (FreeRunTree == nullptr) {
      // The caller's count was wrong: give back what was gathered.
      while (result != nullptr) {
        PageDescriptor *run = result;
        result = run->next;
        InsertFreeRun(run, 1);
      }
      return nullptr;
    }
    FreeRunTree = SplayRuns(FreeRunTree, 0);  // the shortest run comes to the root
    int64_t l = FreeRunTree->size;
    PageDescriptor *run = TakeRootLengthRun();
    ClearRunTags(run, l);
    ClearRunLinks(run);
    if (total + l > n) {
      SplitTakenRun(run, l, n - total);
      l = n - total;
    }
    total += l;
    PlaceRunByAddress(&result, run);
  }
  return result;
}

PageDescriptor *TakePagesFromRunChain(PageDescriptor **chain, int64_t n) {
  if (n <= 0) return nullptr;
  for (PageDescriptor **link = chain; *link != nullptr; link = &(*link)->next) {
    PageDescriptor *run = *link;
    if (run->size < n) continue;
    if (run->size == n) {
      *link = run->next;
    } else {
      PageDescriptor *rest = run + n;
      SetRunLength(rest, run->size - n);
      rest->next = run->next;
      *link = rest;
      run->size = n;
    }
    run->next = nullptr;
    return run;
  }
  return nullptr;
}

void ReturnRunsToHeap(PageDescriptor *chain) {
  while (chain != nullptr) {
    PageDescriptor *run = chain;
    chain = run->next;  // the insert below may merge the run away
    int64_t length = run->size;
    Word page = PageAddressOfDescriptor(run);
    if (page == 0) continue;
    // Every page in the tree reads as zeros: large blocks are handed out
    // without clearing.
    memset(reinterpret_cast<void *>(page), 0, size_t(length) * kPageBytes);
    HeapLockRegion lock;
    InsertFreeRun(run, 1);
    FreePageCount.fetch_add(length);
  }
}
