// Private to the map family: the options of one walk, the per-type walkers
// behind map, map2, select, remove and selectremove, their fold steps and the
// table collectors of the flatten option and of selectremove.
#pragma once

#include <cstdint>

#include "builtins/map/appliers.h"

// The options of one call to the walkers. The fold, scan and initial values
// are null for none (an initial value or function may be the empty sequence).
struct MapOptions {
  Word inplace = 0;
  Word evalhf = 0;
  Word isMap = 0;
  Word indices = 0;
  int32_t applierIndex = 0;
  DAG foldFunction = nullptr;
  DAG foldInitial = nullptr;
  DAG scanFunction = nullptr;
};

// The builtin codes of the family.
constexpr int kMapCode = 379, kMap2Code = 380, kRemoveCode = 411, kSelectCode = 433, kSelectRemoveCode = 434;

// The common entry of the walkers: the callback's extras normalised, the map
// applier chosen once, then the map, fold or scan walk (positions instead of
// operands with indices). options may be null (a fresh record is used).
DAG MapDispatch(ElementCallback callback, DAG e, DAG function, DAG after, DAG before, MapOptions *options,
                bool parallel, int64_t tasksize, _ThreadLocalData *state);

// acc combined with x by g (acc null: none); the result may be none (null).
DAG FoldStep(DAG g, DAG acc, DAG x, bool evalhf, _ThreadLocalData *state);
// The finished accumulator; mapped is the function that was mapped (or null).
DAG FinishFold(DAG acc, DAG g, bool evalhf, DAG mapped, _ThreadLocalData *state);

// "%1[indices] is not supported for expressions of type %2" naming the
// builtin of the callback (null: selectremove).
[[noreturn]] void IndicesNotSupportedError(DAG e, ElementCallback callback);
// The builtin a callback serves, for messages: select, remove, or map.
int BuiltinCodeOfCallback(ElementCallback callback);

// A new hash table of the table's entries read through its indexing function
// for every index tuple of its bounds.
DAG ExpandIndexedTable(DAG table, _ThreadLocalData *state);

// The entries of a hash table split by the predicate into out1 (kept) and out2
// (rejected), either of which may be null (not asked for). keepKeys 0
// renumbers the kept (rejected) entries 1, 2, ...; without noPlaceholders
// the other table gets the key with the empty sequence. code names the builtin
// in messages. Counts are added to *count1 and *count2.
struct TableCollection {
  DAG predicate, after, before;
  int code;
  bool keepKeys, placeholders;
  MapOptions *options;
};
void CollectTableEntries(const TableCollection &c, DAG hashTable, DAG *out1, DAG *out2, int64_t *count1,
                         int64_t *count2, _ThreadLocalData *state);
// The same with the stored values replaced by running scan accumulations.
void CollectTableEntriesScan(const TableCollection &c, DAG hashTable, DAG *out1, DAG *out2, int64_t *count1,
                             int64_t *count2, _ThreadLocalData *state);
// Two finished accumulators instead of two tables.
void CollectTableEntriesFold(const TableCollection &c, DAG hashTable, DAG *acc1, DAG *acc2, int64_t *count1,
                             int64_t *count2, _ThreadLocalData *state);

// The selectremove walkers: (selected, removed), or the atom itself.
DAG SelectRemoveExpression(DAG predicate, DAG e, DAG after, DAG before, MapOptions *options,
                           _ThreadLocalData *state);
DAG SelectRemoveFold(DAG predicate, DAG e, DAG after, DAG before, MapOptions *options, _ThreadLocalData *state);
DAG SelectRemoveScan(DAG predicate, DAG e, DAG after, DAG before, MapOptions *options, _ThreadLocalData *state);
DAG SelectRemoveIndices(DAG predicate, DAG e, DAG after, DAG before, MapOptions *options,
                        _ThreadLocalData *state);
DAG SelectRemoveScanIndices(DAG predicate, DAG e, DAG after, DAG before, MapOptions *options,
                            _ThreadLocalData *state);
DAG SelectRemoveFoldIndices(DAG predicate, DAG e, DAG after, DAG before, MapOptions *options,
                            _ThreadLocalData *state);

// Small node helpers shared by the walkers.
DAG CopyForChange(DAG x);  // a shallow copy, not marked simplified
DAG WhatTypeOf(DAG e);     // the value of whattype(e)
