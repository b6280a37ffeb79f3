// Stand-ins for the bulk operations the rtable model calls, each the least
// body that keeps its callers correct until the bulk operations arrive.
#include <algorithm>
#include <cstring>
#include <vector>

#include "eval/errors.h"
#include "rtable/rtable_messages.h"
#include "rtable/rtable_record.h"

// A plain sort of all entries in use through a permutation: nothing here
// allocates a node, so no collection can run while elements sit in the
// scratch copy.
void rtable_sort_indices(DAG rtable, DAG) {
  if (!RtableIsNagSparse(rtable)) KernelException(kMsgOnlyNagSparseSorted, GetRtableSubtypeName(rtable, 0));
  int64_t u = RtableSparseInUse(rtable), s = RtableSparseSorted(rtable);
  if (u == s) return;
  int d = RtableNumDims(rtable);
  int64_t c = RtableStorageSize(rtable);
  size_t size = (size_t)GetRtableElementSize(RtableDatatypeCodeOf(rtable));
  auto *index = static_cast<int64_t *>(RtableData(rtable));
  auto *values = reinterpret_cast<unsigned char *>(index + (int64_t)d * c);
  std::vector<int64_t> order((size_t)u);
  for (int64_t e = 0; e < u; e++) order[(size_t)e] = e;
  std::sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
    for (int k = 0; k < d; k++) {
      int64_t x = index[k * c + a], y = index[k * c + b];
      if (x != y) return x < y;
    }
    return false;
  });
  std::vector<int64_t> indexCopy((size_t)u);
  for (int k = 0; k < d; k++) {
    for (int64_t e = 0; e < u; e++) indexCopy[(size_t)e] = index[k * c + order[(size_t)e]];
    memcpy(index + k * c, indexCopy.data(), (size_t)u * sizeof(int64_t));
  }
  std::vector<unsigned char> valueCopy((size_t)u * size);
  for (int64_t e = 0; e < u; e++) memcpy(&valueCopy[(size_t)e * size], values + order[(size_t)e] * size, size);
  memcpy(values, valueCopy.data(), valueCopy.size());
  SetRtableRingWord(rtable, DagLength(rtable) - 3, (Word)u);
}
