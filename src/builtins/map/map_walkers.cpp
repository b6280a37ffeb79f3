// The per-type walkers of map, map2, select and remove: each takes one
// expression apart by its type, gives every operand (or, with indices, its
// position) to an element callback, and builds the same kind of node from the
// answers (map), one accumulated value (fold) or the node of running
// accumulations (scan). The nodes built here are not simplified: a dropped
// element stays in its sequence as the empty sequence until the evaluator
// simplifies the value where it uses it.
#include "builtins/map/map_walkers.h"

#include <cmath>

#include "builtins/builtin_cases.h"
#include "builtins/map/applier_names.h"
#include "builtins/map/hardware_float_callbacks.h"
#include "hfloat/hfloat.h"
#include "poly/poly.h"
#include "rtable/bulk/element_walkers.h"
#include "rtable/rtable_bulk.h"
#include "rtable/rtable_messages.h"
#include "threads/parallel_map.h"

namespace {

const char kMsgCannotMapReferences[] = "parameters, locals, and lexicals cannot be mapped";
const char kMsgInvalidBoolean[] = "invalid boolean expression";
const char kMsgInvalidPower[] = "invalid POWER";
const char kMsgReduceZppoly[] = "map[reduce] is not yet implemented for zppoly";
const char kMsgScanZppoly[] = "map[scan] is not yet implemented for zppoly";
const char kMsgReduceObject[] = "map[reduce] is not yet implemented for objects";
const char kMsgScanObject[] = "map[scan] is not yet implemented for objects";
const char kMsgIndicesNotSupported[] = "%1[indices] is not supported for expressions of type %2";
const char kMsgMapHash[] = "map hash";
const char kMsgInvalidMapOnto[] = "invalid map onto %1";

enum class WalkKind { kMap, kFold, kScan };
// What an empty answer means for an operand: nothing special, an error in a
// boolean operator, an error in a scanned power.
enum class EmptyRule { kKeep, kBoolean, kPower };

bool IsRelation(DAG x) {
  if (!IsNode(x)) return false;
  DagTypeId t = HeaderType(x[0]);
  return t == EQUATION || t == INEQUAT || t == LESSEQ || t == LESSTHAN;
}

DAG HardwareFloatOf(DAG x) {
  if (IsType(x, HFLOAT)) return x;
  if (IsImmediate(x) || IsType(x, INTNEG) || IsType(x, INTPOS) || IsType(x, RATIONAL) || IsType(x, FLOAT))
    return NewHFloat(DagToDouble(x));
  return x;
}

DAG Position(int64_t i) { return Newint(i); }

struct Walker {
  WalkKind kind;
  bool indices;
  ElementCallback cb;
  DAG function, after, before;
  MapOptions *options;
  bool parallel;
  int64_t tasksize;
  _ThreadLocalData *state;
  DAG acc = nullptr;  // the fold or scan accumulator; null for none

  bool IsMap() const { return options->isMap != 0; }
  bool Evalhf() const { return options->evalhf != 0; }
  DAG Accumulating() const { return kind == WalkKind::kFold ? options->foldFunction : options->scanFunction; }
  bool InTasks() const { return parallel && kind == WalkKind::kMap && !indices; }

  DAG Call(DAG x) { return cb(x, function, after, before, state); }

  // The callback's answer for an operand at a position: with indices the
  // position goes to the callback, and a select or remove answer decides the
  // fate of the operand that stands there.
  DAG Apply(DAG operand, DAG position) {
    if (!indices) return Call(operand);
    DAG v = Call(position);
    if (IsMap()) return v;
    return v == EmptyExpseq ? EmptyExpseq : operand;
  }

  // The scan's stored value for an accumulation that is a relation.
  DAG Scanned(DAG value) {
    if (IsRelation(value)) return FinishFoldRelation(value, options->scanFunction);
    return value;
  }
  DAG FinishFoldRelation(DAG value, DAG g) {
    const MapNames &n = MapFamilyNames();
    if (g != n.andName && g != n.orName && g != n.xorName && g != n.implies) return value;
    if (function != n.less && function != n.lessEqual && function != n.notEqual && function != n.greater &&
        function != n.greaterEqual && function != n.equal)
      return value;
    return EvalBooleanDefault(value, state);
  }

  // One operand slot: the value to store (map, scan), folding it in as it goes.
  DAG Slot(DAG operand, DAG position, DAG replacement, EmptyRule rule = EmptyRule::kKeep) {
    DAG v = Apply(operand, position);
    if (v == EmptyExpseq) {
      if (IsMap() && rule == EmptyRule::kBoolean) KernelException(kMsgInvalidBoolean);
      if (IsMap() && rule == EmptyRule::kPower && kind == WalkKind::kScan) KernelException(kMsgInvalidPower);
      if (kind == WalkKind::kFold) acc = FoldStep(options->foldFunction, acc, replacement, Evalhf(), state);
      return replacement;
    }
    if (kind == WalkKind::kFold) {
      acc = FoldStep(options->foldFunction, acc, v, Evalhf(), state);
      return v;
    }
    if (kind == WalkKind::kScan) {
      acc = FoldStep(options->scanFunction, acc, v, Evalhf(), state);
      return acc != nullptr ? Scanned(acc) : v;
    }
    return v;
  }

  // ---- atoms ----

  DAG Atom(DAG e) {
    if (indices) IndicesNotSupportedError(e, cb);
    DAG v = Call(e);
    if (kind == WalkKind::kFold) {
      acc = FoldStep(options->foldFunction, acc, v, Evalhf(), state);
      return e;
    }
    if (kind == WalkKind::kScan && v != EmptyExpseq) {
      acc = FoldStep(options->scanFunction, acc, v, Evalhf(), state);
      return acc != nullptr ? Scanned(acc) : v;
    }
    return v;
  }

  // ---- words of a node, copied on the first change ----

  DAG Words(DAG e, EmptyRule rule, Word first = 1, Word step = 1, Word positionOffset = 0) {
    if (InTasks() && !HasMixedWords(HeaderType(e[0])) && step == 1 && first == 1) {
      DAG copy = CopyForChange(e);
      if (DagLength(copy) > 1) SpawnRangeTasks(tasksize, cb, copy, function, after, before, 1, 1);
      if (IsMap() && rule == EmptyRule::kBoolean)
        for (Word i = 1; i < DagLength(copy); i++)
          if (DagOp(copy, i) == EmptyExpseq) KernelException(kMsgInvalidBoolean);
      return copy;
    }
    DAG copy = nullptr;
    Word length = DagLength(e);
    for (Word i = first; i < length; i += step) {
      DAG operand = DagOp(e, i);
      DAG v = Slot(operand, Position(int64_t(i - positionOffset)), EmptyExpseq, rule);
      if (kind == WalkKind::kFold || v == operand) continue;
      if (copy == nullptr) copy = CopyForChange(e);
      DagOp(copy, i) = v;
    }
    return copy != nullptr ? copy : e;
  }

  // Every word that holds an expression, for the types not named elsewhere.
  DAG OtherWords(DAG e) {
    DagTypeId t = HeaderType(e[0]);
    if (!HasMixedWords(t)) return Words(e, EmptyRule::kKeep);
    DAG copy = nullptr;
    for (Word i = NextExpressionWord(e, 0); i < DagLength(e); i = NextExpressionWord(e, i)) {
      DAG operand = DagOp(e, i);
      DAG v = Slot(operand, Position(int64_t(i)), EmptyExpseq);
      if (kind == WalkKind::kFold || v == operand) continue;
      if (copy == nullptr) copy = CopyForChange(e);
      DagOp(copy, i) = v;
    }
    return copy != nullptr ? copy : e;
  }

  // ---- containers through their sequences ----

  DAG Sequence(DAG s) {
    if (!IsType(s, EXPSEQ)) return Words(s, EmptyRule::kKeep);
    return Words(s, EmptyRule::kKeep);
  }

  DAG Container(DAG e, Word word) {
    DAG s = DagOp(e, word);
    DAG walked = Sequence(s);
    if (kind == WalkKind::kFold || walked == s) return e;
    DAG copy = CopyForChange(e);
    DagOp(copy, word) = walked;
    return copy;
  }

  // ---- powers, products and sums ----

  DAG Power(DAG e, DAG base, DAG exponent) {
    DAG b = Slot(base, Position(1), EmptyExpseq, EmptyRule::kPower);
    DAG x = Slot(exponent, Position(2), EmptyExpseq, EmptyRule::kPower);
    if (kind == WalkKind::kFold) return e;
    return new3(DagTypeBits(POWER), b, x);
  }

  // factor i := the slot of operand i, exponent (coefficient) 1; dropped -> replacement.
  DAG Terms(DAG e, DagTypeId type, Word n, DAG replacement) {
    if (kind == WalkKind::kFold) {
      for (Word i = 1; i <= n; i++) Slot(GetOperand(int64_t(i), e), Position(int64_t(i)), replacement);
      return e;
    }
    DAG result = newl2(2 * n + 1, DagTypeBits(type));
    if (InTasks() && n > 0 && (type == PROD || Word(tasksize) <= 2 * n + 1)) {
      SpawnSequenceTasks(tasksize, cb, e, result, function, after, before);
      return result;
    }
    for (Word i = 1; i <= n; i++) {
      DagOp(result, 2 * i - 1) = Slot(GetOperand(int64_t(i), e), Position(int64_t(i)), replacement);
      DagOp(result, 2 * i) = ImmediateInt(1);
    }
    return result;
  }

  DAG Product(DAG e) {
    if (DagLength(e) == 3) return Power(e, DagOp(e, 1), DagOp(e, 2));
    return Terms(e, PROD, (DagLength(e) - 1) / 2, ImmediateInt(1));
  }

  DAG Sum(DAG e) {
    if (IsType(e, POLY)) {
      if (indices) IndicesNotSupportedError(e, cb);
      e = ExpandPoly(e, 0);
      if (!IsType(e, SUM)) return Node(e);
    }
    Word n = (DagLength(e) - 1) / 2;
    // A sum of one term is walked as the product of its factors.
    if (n == 1) return Terms(e, PROD, Word(nops(e)), ImmediateInt(1));
    return Terms(e, SUM, n, ImmediateInt(0));
  }

  // ---- series and polynomials with raw words ----

  DAG Series(DAG e) {
    if (InTasks()) {
      DAG copy = CopyForChange(e);
      SpawnRangeTasks(tasksize, cb, copy, function, after, before, 2, 2);
      return copy;
    }
    DAG copy = kind == WalkKind::kFold ? e : CopyForChange(e);
    // select and remove leave out a coefficient as 0, whose pair the series'
    // simplification drops.
    bool selecting = cb == SelectElementCallback || cb == RemoveElementCallback;
    for (Word w = 2; w < DagLength(e); w += 2) {
      DAG v = indices ? Apply(DagOp(e, w), Position(int64_t(w - 1))) : Call(DagOp(e, w));
      if (selecting && v == EmptyExpseq) v = ImmediateInt(0);
      if (kind == WalkKind::kFold) {
        acc = FoldStep(options->foldFunction, acc, v, Evalhf(), state);
      } else if (kind == WalkKind::kScan && v != EmptyExpseq) {
        acc = FoldStep(options->scanFunction, acc, v, Evalhf(), state);
        DagOp(copy, w) = acc != nullptr ? Scanned(acc) : v;
      } else if (kind != WalkKind::kFold) {
        DagOp(copy, w) = v;
      }
    }
    return copy;
  }

  DAG Zppoly(DAG e) {
    if (indices) IndicesNotSupportedError(e, cb);
    if (kind == WalkKind::kFold) KernelException(kMsgReduceZppoly);
    if (kind == WalkKind::kScan) KernelException(kMsgScanZppoly);
    if (InTasks()) return SpawnModularCoefficientTasks(tasksize, cb, e, function, after, before);
    DAG copy = CopyForChange(e);
    MapZppolyCoefficients(cb, copy, 3, DagLength(copy), function, after, before, state);
    return copy;
  }

  DAG Sdpoly(DAG e) {
    if (indices) IndicesNotSupportedError(e, cb);
    DAG variables = DagOp(e, 1);
    Word v = IsType(variables, EXPSEQ) ? DagLength(variables) - 1 : 1;
    Word stride = v + 1;
    if (InTasks()) {
      DAG copy = CopyForChange(e);
      SpawnRangeTasks(tasksize, cb, copy, function, after, before, 4, stride);
      return copy;
    }
    DAG copy = kind == WalkKind::kFold ? e : CopyForChange(e);
    for (Word w = 4; w + v < DagLength(e) + 0 && w < DagLength(e); w += stride) {
      DAG value = Call(DagOp(e, w));
      if (kind == WalkKind::kFold) {
        acc = FoldStep(options->foldFunction, acc, value, Evalhf(), state);
      } else if (kind == WalkKind::kScan && value != EmptyExpseq) {
        acc = FoldStep(options->scanFunction, acc, value, Evalhf(), state);
        DagOp(copy, w) = acc != nullptr ? Scanned(acc) : value;
      } else {
        DagOp(copy, w) = value;
      }
    }
    return copy;
  }

  // ---- tables ----

  DAG HashTable(DAG h) {
    DAG work = (options->inplace || kind == WalkKind::kFold) ? h : TableCopy(h);
    if (InTasks()) {
      SpawnTableTasks(tasksize, cb, work, function, after, before);
      TableIterator it;
      if (StartTableIteration(work, &it))
        for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it))
          pair[1] = Word(Simplify(DAG(pair[1]), 1, state));
      return work;
    }
    TableIterator it;
    if (StartTableIteration(work, &it)) {
      for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
        DAG value = DAG(pair[1]);
        DAG v = indices ? Apply(value, DAG(pair[0])) : Call(value);
        v = Simplify(v, 1, state);
        if (kind == WalkKind::kFold) {
          acc = FoldStep(options->foldFunction, acc, v, Evalhf(), state);
        } else if (kind == WalkKind::kScan && v != EmptyExpseq) {
          acc = FoldStep(options->scanFunction, acc, v, Evalhf(), state);
          pair[1] = Word(acc != nullptr ? Scanned(acc) : v);
        } else {
          pair[1] = Word(v);
        }
      }
    }
    return work;
  }

  DAG Table(DAG e) {
    DAG work = e;
    DAG indexing = DagOp(e, 1), bounds = DagOp(e, 2);
    DAG first = IsType(indexing, EXPSEQ) ? (DagLength(indexing) > 1 ? DagOp(indexing, 1) : nullptr) : indexing;
    bool hasBounds = IsType(bounds, EXPSEQ) && DagLength(bounds) > 1;
    if (hasBounds && first != nullptr && first != EmptyExpseq) {
      // The entries the indexing function answers become entries of their
      // own in a table that belongs to this call alone.
      work = CopyForChange(e);
      DagOp(work, 3) = ExpandIndexedTable(e, state);
      DagOp(work, 1) = EmptyExpseq;
      options->inplace = 1;
    } else if (kind != WalkKind::kFold && !options->inplace) {
      work = CopyForChange(e);
    }
    DAG h = HashTable(DagOp(work, 3));
    if (kind == WalkKind::kFold) return e;
    DagOp(work, 3) = h;
    return work;
  }


  // ---- rtables ----

  // The position handed to an indices callback: the integer for one
  // dimension, a copy of the index sequence otherwise (the walks reuse it).
  static DAG RtablePosition(DAG r, DAG indices) {
    if (RtableNumDims(r) == 1) return DagOp(indices, 1);
    return Simplify(ShallowCopyDag(indices), 1, CurrentThreadState());
  }

  // The rtable the walk writes: R itself in place, else a rectangular copy
  // without indexing function holding R's entries.
  DAG RtableWork(DAG e) {
    int code = RtableDatatypeCodeOf(e);
    bool hardware = code == RTABLE_FLOAT64 || code == RTABLE_COMPLEX;
    if (options->inplace && !RtableIsReadOnly(e) && (!Evalhf() || hardware) && !RtableHasIndexingFunctions(e))
      return e;
    RtableSettings s;
    InitRtableSettings(&s);
    GetRtableSettings(&s, e, 0);
    s.numDims = RtableNumDims(e);
    s.indexFunctions = EmptyExpseq;
    if (Evalhf()) {
      s.datatypeCode = code == RTABLE_COMPLEX ? RTABLE_COMPLEX : RTABLE_FLOAT64;
      s.datatypeExpr = MakeRtableDatatypeExpr(s.datatypeCode, nullptr, false);
    } else {
      s.datatypeCode = RTABLE_DAG;
      s.datatypeExpr = naminstall("anything");
    }
    int64_t bounds[2 * kRtableMaxDims];
    for (int k = 1; k <= s.numDims; k++) {
      bounds[2 * k - 2] = RtableLowerBound(e, k);
      bounds[2 * k - 1] = RtableUpperBound(e, k);
    }
    DAG work = CreateRtable(&s, e, bounds, 0);
    SetRtableRingLiteralOnly(work, false);
    return work;
  }

  static int MapRtableElement(void *record, DAG *element) {
    auto *w = static_cast<Walker *>(record);
    *element = w->Call(Simplify(*element, 1, w->state));
    return 1;
  }
  static int64_t MapHardwareWalkElement(void *record, void *element) {
    return MapRtableElement(static_cast<HardwareFloatMapping *>(record)->walker, static_cast<DAG *>(element));
  }
  // map in hardware floats: the work rtable is float[8] or complex[8], its
  // raw doubles rewritten by the pair chosen once for the shape of the call.
  int MapRtableInHardwareFloats(DAG work) {
    HardwareFloatMapping mapping{};
    mapping.walker = this;
    RtableVisitor visitor{};
    visitor.scanned = work;
    visitor.userData = &mapping;
    visitor.callbacks[RTABLE_DAG] = MapHardwareWalkElement;
    SelectHardwareFloatCallbacks(options->applierIndex, function, after, before, &mapping,
                                 &visitor.callbacks[RTABLE_FLOAT64], &visitor.callbacks[RTABLE_COMPLEX]);
    return int(VisitRtable(&visitor));
  }
  static int ScanRtableElement(void *record, DAG *element) {
    auto *w = static_cast<Walker *>(record);
    DAG v = w->Call(Simplify(*element, 1, w->state));
    if (v != EmptyExpseq) {
      w->acc = FoldStep(w->options->scanFunction, w->acc, v, w->Evalhf(), w->state);
      if (w->acc != nullptr) v = w->Scanned(w->acc);
    }
    *element = v;
    return 1;
  }
  static int64_t FoldRtableElement(void *record, void *element) {
    auto *w = static_cast<Walker *>(record);
    DAG v = w->Call(static_cast<DAG>(element));
    w->acc = FoldStep(w->options->foldFunction, w->acc, v, w->Evalhf(), w->state);
    return 1;
  }
  static int64_t FoldRtableValue(void *record, DAG value) { return FoldRtableElement(record, value); }
  static int64_t FoldRtableIndexed(void *record, DAG value, DAG indices) {
    auto *w = static_cast<Walker *>(record);
    DAG v = w->Apply(value, RtablePosition(w->walked, indices));
    w->acc = FoldStep(w->options->foldFunction, w->acc, v, w->Evalhf(), w->state);
    return 1;
  }
  // The indices forms of map and scan: the callback gets the position, and
  // its answer (select, remove: the entry or nothing) is stored there.
  static int MapRtableIndexed(void *record, DAG destination, DAG indices, DAG value, RtableStoreSeqAccessor store) {
    auto *w = static_cast<Walker *>(record);
    DAG v = w->Apply(value, RtablePosition(destination, indices));
    if (w->kind == WalkKind::kScan && v != EmptyExpseq) {
      w->acc = FoldStep(w->options->scanFunction, w->acc, v, w->Evalhf(), w->state);
      if (w->acc != nullptr) v = w->Scanned(w->acc);
    }
    store(destination, indices, v);
    return 1;
  }

  DAG walked = nullptr;

  DAG Rtable(DAG e) {
    walked = e;
    if (kind == WalkKind::kFold) {
      if (indices) {
        WalkRtableIndices(e, FoldRtableIndexed, this);
        return e;
      }
      // Indexing functions fix entries the stored data do not hold: those
      // are read through the accessors, at every index.
      if (RtableHasIndexingFunctions(e)) {
        ForEachRtableEntryOfRing(e, FoldRtableValue, this);
        return e;
      }
      RtableScan scan{};
      scan.scanned = e;
      scan.userData = this;
      scan.callbacks[RTABLE_DAG] = FoldRtableElement;
      ScanRtableElements(&scan);
      return e;
    }
    DAG work = RtableWork(e);
    if (indices) {
      CopyRtableThroughAccessors(work, e, MapRtableIndexed, this, 0);
      return work;
    }
    int ok = kind == WalkKind::kMap && IsMap() && Evalhf()
                 ? MapRtableInHardwareFloats(work)
                 : ForEachRtableStored(work, kind == WalkKind::kScan ? ScanRtableElement : MapRtableElement, this);
    if (ok == 0) KernelException(kMsgInvalidMapOnto, GetRtableSubtypeName(work, 0));
    return work;
  }

  // ---- objects ----

  DAG Module(DAG e) {
    const MapNames &n = MapFamilyNames();
    DAG member = IsObject(e) ? LookupModuleMember(e, n.map) : nullptr;
    if (member != nullptr) {
      if (kind == WalkKind::kFold) KernelException(kMsgReduceObject);
      if (kind == WalkKind::kScan) KernelException(kMsgScanObject);
    }
    if (indices) IndicesNotSupportedError(e, cb);
    if (member == nullptr || !IsMap() || kind != WalkKind::kMap) return Atom(e);
    // k is e's position among the walked arguments.
    Word nb = before == EmptyExpseq ? 0 : SeqCount(before);
    Word na = after == EmptyExpseq ? 0 : SeqCount(after);
    DAG s = NewExpseq(4 + nb + na);
    DagOp(s, 1) = Newint(int64_t(1 + nb));
    DagOp(s, 2) = options->inplace ? n.trueName : n.falseName;
    DagOp(s, 3) = function;
    for (Word i = 1; i <= nb; i++) DagOp(s, 3 + i) = SeqAt(before, i);
    DagOp(s, 4 + nb) = e;
    for (Word i = 1; i <= na; i++) DagOp(s, 4 + nb + i) = SeqAt(after, i);
    return CallProcedureSeq(member, Simplify(s, 1, state));
  }

  // ---- the dispatch by type ----

  DAG Node(DAG e) {
    if (!IsNode(e)) return Atom(e);
    DagTypeId t = HeaderType(e[0]);
    switch (t) {
      case POWER: return Power(e, DagOp(e, 1), DagOp(e, 2));
      case PROD: return Product(e);
      case SERIES: return Series(e);
      case SUM: case POLY: return Sum(e);
      case ZPPOLY: return Zppoly(e);
      case SDPOLY: return Sdpoly(e);
      case FUNCTION: return Container(e, 2);
      case LIST: case SET: return Container(e, 1);
      case EQUATION: case INEQUAT: case LESSEQ: case LESSTHAN: return Words(e, EmptyRule::kKeep);
      case AND: case NOT: case OR: case XOR: case IMPLIES: return Words(e, EmptyRule::kBoolean);
      case LOCAL: case PARAM: case LEXICAL: KernelException(kMsgCannotMapReferences);
      case TABLE: return Table(e);
      case RTABLE: return Rtable(e);
      case MODULE: return Module(e);
      case PROC: case MODDEF: return Atom(e);
      case HASH: notimpl(kMsgMapHash);
      case HASHTAB: return HashTable(e);
      default:
        if (t <= TABLEREF) return Atom(e);
        return OtherWords(e);
    }
  }

  DAG Run(DAG e) {
    if (kind != WalkKind::kFold) return Node(e);
    acc = options->foldInitial;
    Node(e);
    return FinishFold(acc, options->foldFunction, Evalhf(), function, state);
  }
};

}  // namespace

DAG CopyForChange(DAG x) {
  DAG copy = ShallowCopyDag(x);
  copy[0] &= ~kSimplifiedBit;
  return copy;
}

DAG WhatTypeOf(DAG e) { return WhatType(new2(DagTypeBits(EXPSEQ), e)); }

int BuiltinCodeOfCallback(ElementCallback callback) {
  if (callback == SelectElementCallback) return kSelectCode;
  if (callback == RemoveElementCallback) return kRemoveCode;
  if (callback == nullptr) return kSelectRemoveCode;
  return kMapCode;
}

void IndicesNotSupportedError(DAG e, ElementCallback callback) {
  KernelException(kMsgIndicesNotSupported, BuiltinCodeToName(BuiltinCodeOfCallback(callback)), WhatTypeOf(e));
}

DAG FoldStep(DAG g, DAG acc, DAG x, bool evalhf, _ThreadLocalData *state) {
  if (x == EmptyExpseq) {
    if (acc == nullptr) return nullptr;
    acc = Simplify(acc, 1, state);
    return evalhf ? HardwareFloatOf(acc) : acc;
  }
  if (acc == nullptr) {
    x = Simplify(x, 1, state);
    return evalhf ? HardwareFloatOf(x) : x;
  }
  if (evalhf) {
    acc = HardwareFloatOf(acc);
    x = HardwareFloatOf(x);
  }
  DAG r = ApplyBinary(g, acc, x, state);
  return IsRelation(r) ? EvalBooleanDefault(r, state) : r;
}

DAG FinishFold(DAG acc, DAG g, bool evalhf, DAG mapped, _ThreadLocalData *state) {
  if (g == nullptr && !evalhf) return acc;
  if (evalhf) {
    if (acc == nullptr || acc == EmptyExpseq) return NewHFloat(std::nan(""));
    return HardwareFloatOf(acc);
  }
  if (acc == nullptr) return g == EmptyExpseq ? EmptyExpseq : MapFamilyNames().undefined;
  if (mapped != nullptr && IsRelation(acc)) {
    const MapNames &n = MapFamilyNames();
    bool connective = g == n.andName || g == n.orName || g == n.xorName || g == n.implies;
    bool comparison = mapped == n.less || mapped == n.lessEqual || mapped == n.notEqual || mapped == n.greater ||
                      mapped == n.greaterEqual || mapped == n.equal;
    if (connective && comparison) return EvalBooleanDefault(acc, state);
  }
  return acc;
}

DAG ExpandIndexedTable(DAG table, _ThreadLocalData *state) {
  DAG old = DagOp(table, 3);
  DAG bounds = DagOp(table, 2);
  Word buckets = IsNode(old) && DagLength(old) > 1 ? DagLength(old) - 1 : 16;
  DAG fresh = newhashtab(buckets);
  DAG plain = CopyForChange(table);
  DagOp(plain, 1) = EmptyExpseq;
  DagOp(plain, 3) = fresh;
  Word n = DagLength(bounds) - 1;
  for (Word i = 1; i <= n; i++) {
    DAG range = DagOp(bounds, i);
    if (!IsType(range, RANGE) || !IsImmediate(DagOp(range, 1)) || !IsImmediate(DagOp(range, 2))) return TableCopy(old);
  }
  // A dimension without indices leaves no index tuple to read.
  for (Word i = 1; i <= n; i++)
    if (ImmediateValue(DagOp(DagOp(bounds, i), 1)) > ImmediateValue(DagOp(DagOp(bounds, i), 2))) return fresh;
  DAG tuple = NewExpseq(n);
  for (Word i = 1; i <= n; i++) DagOp(tuple, i) = DagOp(DagOp(bounds, i), 1);
  for (;;) {
    DAG indices = Simplify(ShallowCopyDag(tuple), 1, state);
    DAG v = ApplyIndexingFunction(indices, nullptr, table, nullptr);
    if (Word(v) != kTableNoEntry) {
      DAG key = n == 1 ? DagOp(indices, 1) : indices;
      TableInsert(fresh, Word(key), Word(Simplify(v, 1, state)));
    }
    Word i = 1;
    for (; i <= n; i++) {
      DAG range = DagOp(bounds, i);
      int64_t next = ImmediateValue(DagOp(tuple, i)) + 1;
      if (next <= ImmediateValue(DagOp(range, 2))) {
        DagOp(tuple, i) = ImmediateInt(next);
        break;
      }
      DagOp(tuple, i) = DagOp(range, 1);
    }
    if (i > n) break;
  }
  return fresh;
}

DAG MapDispatch(ElementCallback callback, DAG e, DAG function, DAG after, DAG before, MapOptions *options,
                bool parallel, int64_t tasksize, _ThreadLocalData *state) {
  MapOptions fresh;
  if (options == nullptr) {
    fresh.isMap = callback == MapElementCallback;
    options = &fresh;
  }
  if (after == nullptr) after = EmptyExpseq;
  if (before == nullptr) before = EmptyExpseq;
  bool family =
      callback == MapElementCallback || callback == SelectElementCallback || callback == RemoveElementCallback;
  if (family) {
    if (IsType(after, EXPSEQ) && DagLength(after) == 2) after = DagOp(after, 1);
    if (IsType(before, EXPSEQ) && DagLength(before) == 2) before = DagOp(before, 1);
  }
  if (callback == MapElementCallback) {
    options->applierIndex = int32_t(ApplyWithExtrasIndex(after, before));
    callback = ApplyWithExtras[options->applierIndex];
  }
  WalkKind kind = options->foldFunction != nullptr  ? WalkKind::kFold
                  : options->scanFunction != nullptr ? WalkKind::kScan
                                                     : WalkKind::kMap;
  Walker walker{kind, options->indices != 0, callback, function, after, before, options, parallel, tasksize, state};
  return walker.Run(e);
}

DAG MapOverOperands(ElementCallback callback, DAG e, DAG function, DAG after, DAG before, unsigned flags,
                    int parallel, int64_t tasksize) {
  MapOptions options;
  options.inplace = (flags & kMapOverInPlace) ? 1 : 0;
  options.evalhf = (flags & kMapOverHardwareFloats) ? 1 : 0;
  options.isMap = callback == MapElementCallback;
  return MapDispatch(callback, e, function, after, before, &options, parallel != 0, tasksize, CurrentThreadState());
}

DAG MapOverOperandsBeforeAfter(ElementCallback callback, DAG e, DAG function, DAG before, DAG after,
                               unsigned flags, Word extra1, Word extra2) {
  (void)extra1, (void)extra2;
  unsigned own = (flags & kMapOperandsHardwareFloats) ? kMapOverHardwareFloats : 0;
  return MapOverOperands(callback, e, function, after, before, own, 0, 0);
}
