// The collectors that split the entries of a hash table by a predicate into
// a kept and a rejected part: new tables (renumbered or under their keys, with
// or without placeholders on the other side), their running scans, or two
// folded values. The flatten option and selectremove use them.
#include <cmath>

#include "builtins/builtin_cases.h"
#include "builtins/map/applier_names.h"
#include "builtins/map/map_walkers.h"

namespace {

constexpr Word kCollectedTableBuckets = 256;

enum class Collect { kTables, kScan, kFold };

struct Collector {
  const TableCollection &c;
  Collect mode;
  DAG t1 = nullptr, t2 = nullptr;
  DAG acc1 = nullptr, acc2 = nullptr;
  _ThreadLocalData *state;

  DAG Accumulated(DAG *acc, DAG v) {
    if (v == EmptyExpseq) return v;
    DAG g = mode == Collect::kScan ? c.options->scanFunction : c.options->foldFunction;
    *acc = FoldStep(g, *acc, v, c.options->evalhf != 0, state);
    return *acc != nullptr ? *acc : v;
  }

  void Run(DAG hashTable, bool ask1, bool ask2, int64_t *count1, int64_t *count2) {
    if (mode != Collect::kFold) {
      if (ask1) t1 = newhashtab(kCollectedTableBuckets);
      if (ask2) t2 = newhashtab(kCollectedTableBuckets);
    } else {
      acc1 = acc2 = c.options->foldInitial;
    }
    if (hashTable == nullptr || !IsNode(hashTable)) return;
    TableIterator it;
    if (!StartTableIteration(hashTable, &it)) return;
    for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
      DAG key = DAG(pair[0]), value = DAG(pair[1]);
      DAG tested = c.options->indices ? key : value;
      bool kept = TestPredicate(tested, c.predicate, c.after, c.before, c.code, state) != 0;
      int64_t &count = kept ? *count1 : *count2;
      count++;
      DAG own = kept ? t1 : t2, other = kept ? t2 : t1;
      if (mode == Collect::kFold) {
        Accumulated(kept ? &acc1 : &acc2, value);
        continue;
      }
      DAG stored = mode == Collect::kScan ? Accumulated(kept ? &acc1 : &acc2, value) : value;
      if (own != nullptr) TableInsert(own, Word(c.keepKeys ? key : Newint(count)), Word(stored));
      if (other != nullptr && c.placeholders) TableInsert(other, Word(key), Word(EmptyExpseq));
    }
  }
};

DAG FinishCollectedFold(DAG acc, const MapOptions &options) {
  if (options.evalhf) {
    if (acc == nullptr || acc == EmptyExpseq) return NewHFloat(std::nan(""));
    return FinishFold(acc, options.foldFunction, true, nullptr, CurrentThreadState());
  }
  if (acc == nullptr) return options.foldFunction == EmptyExpseq ? EmptyExpseq : MapFamilyNames().undefined;
  return acc;
}

}  // namespace

void CollectTableEntries(const TableCollection &c, DAG hashTable, DAG *out1, DAG *out2, int64_t *count1,
                         int64_t *count2, _ThreadLocalData *state) {
  Collector collector{c, Collect::kTables, nullptr, nullptr, nullptr, nullptr, state};
  collector.Run(hashTable, out1 != nullptr, out2 != nullptr, count1, count2);
  if (out1 != nullptr) *out1 = collector.t1;
  if (out2 != nullptr) *out2 = collector.t2;
}

void CollectTableEntriesScan(const TableCollection &c, DAG hashTable, DAG *out1, DAG *out2, int64_t *count1,
                             int64_t *count2, _ThreadLocalData *state) {
  Collector collector{c, Collect::kScan, nullptr, nullptr, nullptr, nullptr, state};
  collector.Run(hashTable, out1 != nullptr, out2 != nullptr, count1, count2);
  if (out1 != nullptr) *out1 = collector.t1;
  if (out2 != nullptr) *out2 = collector.t2;
}

void CollectTableEntriesFold(const TableCollection &c, DAG hashTable, DAG *acc1, DAG *acc2, int64_t *count1,
                             int64_t *count2, _ThreadLocalData *state) {
  Collector collector{c, Collect::kFold, nullptr, nullptr, nullptr, nullptr, state};
  collector.Run(hashTable, false, false, count1, count2);
  DAG a1 = collector.acc1, a2 = collector.acc2;
  if (c.options->foldFunction != nullptr || c.options->evalhf) {
    a1 = FinishCollectedFold(a1, *c.options);
    a2 = FinishCollectedFold(a2, *c.options);
  }
  *acc1 = a1;
  *acc2 = a2;
}
