// An RTABLE record laid out in the test's own frame: raw bounds, the flags
// word with storage, order and subtype, band widths at L-2 and L-1, and a
// ring of one (or a ring link after named indexing functions). It owns no
// element data and no heap node refers to it, so the collector never reaches
// it; the maps, choosers and checks read only its words.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "eval/errors.h"
#include "rtable/rtable_record.h"

namespace rtable_test {

using Bounds = std::vector<std::pair<int64_t, int64_t>>;

struct StackRtable {
  Word node[2 * kRtableMaxDims + 10] = {};
  Word link[8] = {};
  DAG get() { return node; }
};

struct Layout {
  Bounds bounds;
  int storage = RTABLE_RECT;
  bool cOrder = false;
  int64_t b1 = 0, b2 = 0;
  int subtype = RTABLE_ARRAY;
  int functions = 0;  // named indexing functions before the ring link
  int datatype = RTABLE_FLOAT64;
};

inline void Build(StackRtable &t, const Layout &layout) {
  int d = (int)layout.bounds.size();
  Word length = RtableNodeLength(d, layout.storage, layout.datatype, false);
  t.node[0] = DagTypeBits(RTABLE) | kStackNodeBit | length;
  t.node[kRtableDataWord] = 0;
  DagOp(t.node, kRtableDatatypeWord) = EmptyExpseq;
  DagOp(t.node, kRtableAttributesWord) = EmptyExpseq;
  t.link[0] = DagTypeBits(EXPSEQ) | kStackNodeBit | (Word)(layout.functions + 2);
  for (int k = 1; k <= layout.functions; k++) DagOp(t.link, k) = naminstall("symmetric");
  DagOp(t.link, layout.functions + 1) = t.node;
  DagOp(t.node, kRtableIndexingWord) = t.link;
  t.node[kRtableFlagsWord] = (Word)d | (Word)layout.storage << kRtableStorageShift |
                             (Word)layout.subtype << kRtableSubtypeShift |
                             (Word)layout.datatype << kRtableDatatypeShift | (layout.cOrder ? kRtableCOrderBit : 0);
  for (int k = 0; k < d; k++) {
    t.node[kRtableBoundsWord + 2 * k] = (Word)layout.bounds[k].first;
    t.node[kRtableBoundsWord + 2 * k + 1] = (Word)layout.bounds[k].second;
  }
  if (layout.storage == RTABLE_BAND) {
    t.node[length - 2] = (Word)layout.b1;
    t.node[length - 1] = (Word)layout.b2;
  }
}

// The element slots each dense storage keeps over m rows and c columns, from
// the creator's table of storage sizes (lower bounds 1 but for rectangular).
inline int64_t StorageSizeFormula(const Layout &l) {
  auto extent = [&](int k) { return l.bounds[k].second - l.bounds[k].first + 1; };
  int64_t m = l.bounds.size() > 0 ? extent(0) : 0, c = l.bounds.size() > 1 ? extent(1) : 0;
  switch (l.storage) {
    case RTABLE_EMPTY: return 0;
    case RTABLE_DIAG: {
      if (l.bounds.empty()) return 0;
      int64_t minUpper = l.bounds[0].second, maxLower = l.bounds[0].first;
      for (auto [lo, hi] : l.bounds) minUpper = std::min(minUpper, hi), maxLower = std::max(maxLower, lo);
      return std::max<int64_t>(0, minUpper - maxLower + 1);
    }
    case RTABLE_BAND: return (l.b1 + l.b2 + 1) * std::max(m, c);
    case RTABLE_RECT: {
      int64_t p = 1;
      for (size_t k = 0; k < l.bounds.size(); k++) p *= extent((int)k);
      return p;
    }
    case RTABLE_UPPTRI: return c < m ? c * (c + 1) / 2 : m * (2 * c - m + 1) / 2;
    case RTABLE_UPPTRIMINUS: return c < m ? c * (c - 1) / 2 : m * (2 * c - m - 1) / 2;
    case RTABLE_UPPTRIPLUS:
      if (m == 0 || c == 0) return 0;
      return c < m ? (c + 1) * (c + 2) / 2 - 1 : m * (2 * c - m + 3) / 2 - 1;
    case RTABLE_LOWTRI: return m < c ? m * (m + 1) / 2 : c * (2 * m - c + 1) / 2;
    case RTABLE_LOWTRIMINUS: return m < c ? m * (m - 1) / 2 : c * (2 * m - c - 1) / 2;
    case RTABLE_LOWTRIPLUS:
      if (m == 0 || c == 0) return 0;
      return m < c ? (m + 1) * (m + 2) / 2 - 1 : c * (2 * m - c + 3) / 2 - 1;
    case RTABLE_SCALAR: return 1;
    default: return -1;
  }
}

// The error text a body raises, or "" when it raises none.
template <class F>
std::string ErrorOf(F &&body) {
  int code = RunTrapped(body);
  if (code == 0) return "";
  return code == kJumpError ? LastErrorMessage(CurrentThreadState()) : "<jump " + std::to_string(code) + ">";
}

inline DAG Seq(const std::vector<DAG> &elements) {
  DAG s = newl2(elements.size() + 1, DagTypeBits(EXPSEQ));
  for (size_t i = 0; i < elements.size(); i++) DagOp(s, i + 1) = elements[i];
  return s;
}
inline DAG IntSeq(const std::vector<int64_t> &values) {
  std::vector<DAG> elements;
  for (int64_t v : values) elements.push_back(ImmediateInt(v));
  return Seq(elements);
}
inline std::vector<int64_t> Values(DAG s) {
  std::vector<int64_t> out;
  for (Word k = 1; k < DagLength(s); k++) out.push_back(RtableIndexValue(DagOp(s, k)));
  return out;
}

}  // namespace rtable_test
