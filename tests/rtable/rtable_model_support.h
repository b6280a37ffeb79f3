// Shared helpers of the rtable model tests: settings filled with the
// defaults by hand, a one-line account of the fields that differ from them,
// hand-built RTABLE nodes with the record's raw words, and a scope for
// UseHardwareFloats.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "../builtins/builtin_test_support.h"
#include "eval/eval_internal.h"
#include "hfloat/hfloat.h"
#include "rtable/rtable_record.h"

namespace rtable_test {

using builtin_test::Parse;
using builtin_test::Print;
using builtin_test::Raised;

// evalhf of the parsed text.
inline DAG Evalhf(const std::string &text) { return EvaluateHardwareFloat(Parse(text)); }

// The defaults of every field, as a new record has them.
inline RtableSettings DefaultSettings() {
  RtableSettings s;
  s.datatypeCode = 0;
  s.datatypeExpr = naminstall("anything");
  s.subtype = 0;
  s.storage = 4;
  s.storageParam1 = -1;
  s.storageParam2 = -1;
  s.order = 0;
  s.readOnly = 0;
  s.externalData = 0;
  s.numDims = -1;
  s.indexFunctions = EmptyExpseq;
  s.attributes = EmptyExpseq;
  s.transpose = 0;
  s.fill = ImmediateInt(0);
  return s;
}

// The fields of s that differ from the defaults, "name=value" each, in field
// order; "" when none does.
inline std::string ChangedFields(const RtableSettings &s) {
  RtableSettings d = DefaultSettings();
  std::string out;
  auto add = [&](const char *name, const std::string &value) {
    if (!out.empty()) out += " ";
    out += std::string(name) + "=" + value;
  };
  if (s.datatypeCode != d.datatypeCode) add("code", std::to_string(s.datatypeCode));
  if (s.datatypeExpr != d.datatypeExpr) add("expr", Print(s.datatypeExpr));
  if (s.subtype != d.subtype) add("subtype", std::to_string(s.subtype));
  if (s.storage != d.storage) add("storage", std::to_string(s.storage));
  if (s.storageParam1 != d.storageParam1) add("p1", std::to_string(s.storageParam1));
  if (s.storageParam2 != d.storageParam2) add("p2", std::to_string(s.storageParam2));
  if (s.order != d.order) add("order", std::to_string(s.order));
  if (s.readOnly != d.readOnly) add("readonly", std::to_string(s.readOnly));
  if (s.externalData != d.externalData) add("external", std::to_string(s.externalData));
  if (s.numDims != d.numDims) add("dims", std::to_string(s.numDims));
  if (s.indexFunctions != d.indexFunctions) add("functions", Print(s.indexFunctions));
  if (s.attributes != d.attributes) add("attributes", Print(s.attributes));
  if (s.transpose != d.transpose) add("transpose", std::to_string(s.transpose));
  if (s.fill != d.fill) add("fill", Print(s.fill));
  return out;
}

// The parsed text evaluated, as the arguments of a constructor are.
inline DAG Value(const std::string &text) {
  _ThreadLocalData *state = CurrentThreadState();
  return Simplify(eval(Parse(text), nullptr, state), 1, state);
}

// A fresh (unsimplified) expression sequence of the evaluated texts.
inline DAG FreshSequence(const std::vector<std::string> &texts) {
  DAG s = newl2(texts.size() + 1, DagTypeBits(EXPSEQ));
  for (size_t i = 0; i < texts.size(); i++) DagOp(s, i + 1) = Value(texts[i]);
  return s;
}

// What a hand-built rtable holds. Only the words the inspecting services read
// are filled: no element data, a ring of one whose link is the node itself.
struct RtableWords {
  int dims = 2;
  int storage = RTABLE_RECT;
  int datatype = RTABLE_DAG;
  int subtype = RTABLE_MATRIX;
  bool cOrder = false;
  bool readOnly = false;
  std::string datatypeExpr = "anything";
  std::vector<std::string> functions;
  std::vector<std::string> attributes;  // one is kept as itself, more as a sequence
  int64_t p1 = 0, p2 = 0;               // band widths, or in-use count and qualifier
};

// The node's raw words are no expressions; the collector's marker follows
// only words that are heap addresses, so small raw values are safe in it.
inline DAG HandBuiltRtable(const RtableWords &w) {
  DAG expr = Parse(w.datatypeExpr);
  Word length = RtableNodeLength(w.dims, w.storage, w.datatype, IsSfloatName(expr));
  DAG r = newl2(length, DagTypeBits(RTABLE));
  r[kRtableDataWord] = 0;
  DagOp(r, kRtableDatatypeWord) = expr;
  DAG functions = newl2(w.functions.size() + 2, DagTypeBits(EXPSEQ));
  for (size_t i = 0; i < w.functions.size(); i++) DagOp(functions, i + 1) = Parse(w.functions[i]);
  DagOp(functions, w.functions.size() + 1) = r;
  DagOp(r, kRtableIndexingWord) = functions;
  if (w.attributes.empty()) DagOp(r, kRtableAttributesWord) = EmptyExpseq;
  else if (w.attributes.size() == 1) DagOp(r, kRtableAttributesWord) = Parse(w.attributes[0]);
  else DagOp(r, kRtableAttributesWord) = FreshSequence(w.attributes);
  Word flags = Word(w.dims) | (Word(w.storage) << kRtableStorageShift) | (Word(w.subtype) << kRtableSubtypeShift) |
               (Word(w.datatype) << kRtableDatatypeShift);
  if (w.cOrder) flags |= kRtableCOrderBit;
  if (w.readOnly) flags |= kRtableReadOnlyBit;
  SetRtableFlagsWord(r, flags);
  r[kRtableSizeWord] = 0;
  for (int k = 0; k < w.dims; k++) {
    r[kRtableBoundsWord + 2 * k] = 1;
    r[kRtableBoundsWord + 2 * k + 1] = 3;
  }
  if (w.storage == RTABLE_BAND || IsSparseStorageCode(w.storage)) {
    r[length - 2] = (Word)w.p1;
    r[length - 1] = (Word)w.p2;
  }
  return r;
}

// UseHardwareFloats at top level for the scope.
struct HardwareFloatsScope {
  DAG saved;
  explicit HardwareFloatsScope(const char *value) {
    DAG env = CurrentThreadState()->baseActivation.environment;
    saved = DagOp(env, kEnvUseHardwareFloats);
    DagOp(env, kEnvUseHardwareFloats) = naminstall(value);
  }
  ~HardwareFloatsScope() { DagOp(CurrentThreadState()->baseActivation.environment, kEnvUseHardwareFloats) = saved; }
};

}  // namespace rtable_test
