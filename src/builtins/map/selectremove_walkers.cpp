// selectremove in one pass: each operand tested once, the passing ones kept in
// the selected side and the failing ones in the removed side, each side
// getting select's replacement where the other keeps the operand (the empty
// sequence, 1 in a product, 0 in a sum). With fold the two sides are folded
// into two values; with scan they hold running accumulations; with indices
// the predicate is given positions. Nothing built here is simplified.
#include "builtins/builtin_cases.h"
#include "builtins/map/applier_names.h"
#include "builtins/map/map_walkers.h"
#include "poly/poly.h"

namespace {

const char kMsgCannotMap[] = "procs, params, locals, lexicals, and modules cannot be mapped";

enum class Mode { kSplit, kFold, kScan };

DAG Pair(DAG a, DAG b) { return new3(DagTypeBits(EXPSEQ), a, b); }

struct Sides {
  DAG selected, removed;
};

struct SelectRemove {
  Mode mode;
  bool indices;
  DAG predicate, after, before;
  MapOptions *options;
  _ThreadLocalData *state;
  DAG acc1 = nullptr, acc2 = nullptr;

  DAG Function() const { return mode == Mode::kScan ? options->scanFunction : options->foldFunction; }

  bool Passes(DAG operand, DAG position) {
    return TestPredicate(indices ? position : operand, predicate, after, before, kSelectRemoveCode, state) != 0;
  }

  DAG Accumulate(DAG *acc, DAG v) {
    if (v == EmptyExpseq) return v;
    *acc = FoldStep(Function(), *acc, v, options->evalhf != 0, state);
    return *acc != nullptr ? *acc : v;
  }

  // The two sides' values of one operand; replacement stands where a side
  // loses the operand. Answers whether the operand passed.
  bool Split(DAG operand, DAG position, DAG replacement, DAG *selected, DAG *removed) {
    bool pass = Passes(operand, position);
    DAG own = operand;
    if (mode == Mode::kFold) {
      Accumulate(pass ? &acc1 : &acc2, operand);
    } else if (mode == Mode::kScan) {
      own = Accumulate(pass ? &acc1 : &acc2, operand);
    }
    *selected = pass ? own : replacement;
    *removed = pass ? replacement : own;
    return pass;
  }

  // Two copies of e made on their first change, over the given words.
  Sides Words(DAG e, Word first, Word step, Word positionOffset) {
    DAG sel = nullptr, rem = nullptr;
    for (Word i = first; i < DagLength(e); i += step) {
      DAG operand = DagOp(e, i), s, r;
      Split(operand, Newint(int64_t(i - positionOffset)), EmptyExpseq, &s, &r);
      if (mode == Mode::kFold) continue;
      if (s != operand) {
        if (sel == nullptr) sel = CopyForChange(e);
        DagOp(sel, i) = s;
      }
      if (r != operand) {
        if (rem == nullptr) rem = CopyForChange(e);
        DagOp(rem, i) = r;
      }
    }
    return {sel != nullptr ? sel : e, rem != nullptr ? rem : e};
  }

  Sides OtherWords(DAG e) {
    if (!HasMixedWords(HeaderType(e[0]))) return Words(e, 1, 1, 0);
    DAG sel = nullptr, rem = nullptr;
    for (Word i = NextExpressionWord(e, 0); i < DagLength(e); i = NextExpressionWord(e, i)) {
      DAG operand = DagOp(e, i), s, r;
      Split(operand, Newint(int64_t(i)), EmptyExpseq, &s, &r);
      if (mode == Mode::kFold) continue;
      if (s != operand) {
        if (sel == nullptr) sel = CopyForChange(e);
        DagOp(sel, i) = s;
      }
      if (r != operand) {
        if (rem == nullptr) rem = CopyForChange(e);
        DagOp(rem, i) = r;
      }
    }
    return {sel != nullptr ? sel : e, rem != nullptr ? rem : e};
  }

  Sides Container(DAG e, Word word) {
    DAG s = DagOp(e, word);
    Sides walked = Words(s, 1, 1, 0);
    if (mode == Mode::kFold) return {e, e};
    Sides out{e, e};
    if (walked.selected != s) {
      out.selected = CopyForChange(e);
      DagOp(out.selected, word) = walked.selected;
    }
    if (walked.removed != s) {
      out.removed = CopyForChange(e);
      DagOp(out.removed, word) = walked.removed;
    }
    return out;
  }

  // New nodes of the type: operand i of e (by op) on its side, the
  // replacement on the other, every coefficient or exponent 1.
  Sides Terms(DAG e, DagTypeId type, Word n, DAG replacement) {
    DAG sel = mode == Mode::kFold ? nullptr : newl2(2 * n + 1, DagTypeBits(type));
    DAG rem = mode == Mode::kFold ? nullptr : newl2(2 * n + 1, DagTypeBits(type));
    for (Word i = 1; i <= n; i++) {
      DAG s, r;
      Split(GetOperand(int64_t(i), e), Newint(int64_t(i)), replacement, &s, &r);
      if (mode == Mode::kFold) continue;
      DagOp(sel, 2 * i - 1) = s;
      DagOp(sel, 2 * i) = ImmediateInt(1);
      DagOp(rem, 2 * i - 1) = r;
      DagOp(rem, 2 * i) = ImmediateInt(1);
    }
    return {sel, rem};
  }

  // A power: the side that loses the base gets base undefined and exponent 1;
  // the side that loses the exponent gets exponent 1.
  Sides Power(DAG base, DAG exponent) {
    if (mode == Mode::kFold) {
      DAG s, r;
      Split(base, Newint(1), EmptyExpseq, &s, &r);
      Split(exponent, Newint(2), EmptyExpseq, &s, &r);
      return {nullptr, nullptr};
    }
    DAG sb, rb, se, re;
    bool basePasses = Split(base, Newint(1), EmptyExpseq, &sb, &rb);
    bool exponentPasses = Split(exponent, Newint(2), EmptyExpseq, &se, &re);
    DAG undefined = MapFamilyNames().undefined, one = ImmediateInt(1);
    DAG sel = new3(DagTypeBits(POWER), sb, se), rem = new3(DagTypeBits(POWER), rb, re);
    if (basePasses) {
      DagOp(rem, 1) = undefined;
      DagOp(rem, 2) = one;
    } else {
      DagOp(sel, 1) = undefined;
      DagOp(sel, 2) = one;
    }
    if (exponentPasses) DagOp(rem, 2) = one;
    else DagOp(sel, 2) = one;
    return {sel, rem};
  }

  // A coefficient left out of a series becomes 0, which the series'
  // simplification drops with its pair.
  Sides Coefficients(DAG e, Word first, Word stride, Word positionOffset) {
    DAG sel = mode == Mode::kFold ? e : CopyForChange(e), rem = mode == Mode::kFold ? e : CopyForChange(e);
    DAG replacement = IsType(e, SERIES) ? ImmediateInt(0) : EmptyExpseq;
    for (Word w = first; w < DagLength(e); w += stride) {
      DAG s, r;
      Split(DagOp(e, w), Newint(int64_t(w - positionOffset)), replacement, &s, &r);
      if (mode == Mode::kFold) continue;
      DagOp(sel, w) = s;
      DagOp(rem, w) = r;
    }
    return {sel, rem};
  }

  Sides Table(DAG e) {
    MapOptions saved = *options;
    TableCollection collect{predicate, after, before, kSelectRemoveCode, true, true, options};
    int64_t count1 = 0, count2 = 0;
    if (mode == Mode::kFold) {
      DAG a1 = nullptr, a2 = nullptr;
      CollectTableEntriesFold(collect, DagOp(e, 3), &a1, &a2, &count1, &count2, state);
      return {a1, a2};
    }
    DAG out1 = nullptr, out2 = nullptr;
    if (mode == Mode::kScan)
      CollectTableEntriesScan(collect, DagOp(e, 3), &out1, &out2, &count1, &count2, state);
    else
      CollectTableEntries(collect, DagOp(e, 3), &out1, &out2, &count1, &count2, state);
    *options = saved;
    DAG sel = options->inplace ? e : CopyForChange(e);
    DagOp(sel, 3) = out1;
    DAG rem = CopyForChange(e);
    DagOp(rem, 3) = out2;
    return {sel, rem};
  }

  // Two walks of the map family: the removed side always into a new rtable,
  // then the selected side as the options say, the selection vector read
  // again from its start.
  Sides Rtable(DAG e) {
    MapOptions saved = *options;
    options->inplace = 0;
    DAG removed = MapDispatch(RemoveElementCallback, e, predicate, after, before, options, false, 0, state);
    *options = saved;
    if (predicate == MapFamilyNames().marker && IsType(after, LIST)) {
      DAG counter = DagOp(DagOp(after, 1), 1);
      if (IsType(counter, NAME)) DagOp(counter, 1) = ImmediateInt(1);
    }
    DAG selected = MapDispatch(SelectElementCallback, e, predicate, after, before, options, false, 0, state);
    return {selected, removed};
  }

  // Answers null for an atom (answered as it is).
  bool Node(DAG e, Sides *out) {
    if (!IsNode(e)) {
      if (indices) IndicesNotSupportedError(e, nullptr);
      return false;
    }
    DagTypeId t = HeaderType(e[0]);
    switch (t) {
      case PROD:
        if (DagLength(e) == 3) *out = Power(DagOp(e, 1), DagOp(e, 2));
        else *out = Terms(e, PROD, (DagLength(e) - 1) / 2, ImmediateInt(1));
        return true;
      case POWER:
        *out = Power(DagOp(e, 1), DagOp(e, 2));
        return true;
      case SERIES:
        *out = Coefficients(e, 2, 2, 1);
        return true;
      case SUM: case POLY: {
        if (t == POLY) {
          if (indices) IndicesNotSupportedError(e, nullptr);
          e = ExpandPoly(e, 0);
          if (!IsType(e, SUM)) return Node(e, out);
        }
        Word n = (DagLength(e) - 1) / 2;
        *out = n == 1 ? Terms(e, PROD, Word(nops(e)), ImmediateInt(1)) : Terms(e, SUM, n, ImmediateInt(0));
        return true;
      }
      case SDPOLY: {
        if (indices) IndicesNotSupportedError(e, nullptr);
        DAG variables = DagOp(e, 1);
        Word v = IsType(variables, EXPSEQ) ? DagLength(variables) - 1 : 1;
        *out = Coefficients(e, 4, v + 1, 0);
        return true;
      }
      case FUNCTION:
        *out = Container(e, 2);
        return true;
      case LIST: case SET:
        *out = Container(e, 1);
        return true;
      case LOCAL: case PARAM: case LEXICAL: case PROC: case MODDEF: case MODULE:
        KernelException(kMsgCannotMap);
      case TABLE:
        *out = Table(e);
        return true;
      case RTABLE:
        *out = Rtable(e);
        return true;
      default:
        if (t <= NAME || t == TABLEREF) {
          if (indices) IndicesNotSupportedError(e, nullptr);
          return false;
        }
        *out = OtherWords(e);
        return true;
    }
  }

  DAG Run(DAG e) {
    if (mode == Mode::kFold) acc1 = acc2 = options->foldInitial;
    Sides sides{nullptr, nullptr};
    if (!Node(e, &sides)) return e;
    if (mode != Mode::kFold) return Pair(sides.selected, sides.removed);
    if (IsType(e, TABLE) || IsType(e, RTABLE)) return Pair(sides.selected, sides.removed);
    bool hf = options->evalhf != 0;
    return Pair(FinishFold(acc1, options->foldFunction, hf, nullptr, state),
                FinishFold(acc2, options->foldFunction, hf, nullptr, state));
  }
};

DAG Walk(Mode mode, bool indices, DAG predicate, DAG e, DAG after, DAG before, MapOptions *options,
         _ThreadLocalData *state) {
  SelectRemove walk{mode, indices, predicate, after, before, options, state};
  return walk.Run(e);
}

}  // namespace

DAG SelectRemoveExpression(DAG predicate, DAG e, DAG after, DAG before, MapOptions *options,
                           _ThreadLocalData *state) {
  return Walk(Mode::kSplit, false, predicate, e, after, before, options, state);
}
DAG SelectRemoveFold(DAG predicate, DAG e, DAG after, DAG before, MapOptions *options, _ThreadLocalData *state) {
  return Walk(Mode::kFold, false, predicate, e, after, before, options, state);
}
DAG SelectRemoveScan(DAG predicate, DAG e, DAG after, DAG before, MapOptions *options, _ThreadLocalData *state) {
  return Walk(Mode::kScan, false, predicate, e, after, before, options, state);
}
DAG SelectRemoveIndices(DAG predicate, DAG e, DAG after, DAG before, MapOptions *options,
                        _ThreadLocalData *state) {
  return Walk(Mode::kSplit, true, predicate, e, after, before, options, state);
}
DAG SelectRemoveScanIndices(DAG predicate, DAG e, DAG after, DAG before, MapOptions *options,
                            _ThreadLocalData *state) {
  return Walk(Mode::kScan, true, predicate, e, after, before, options, state);
}
DAG SelectRemoveFoldIndices(DAG predicate, DAG e, DAG after, DAG before, MapOptions *options,
                            _ThreadLocalData *state) {
  return Walk(Mode::kFold, true, predicate, e, after, before, options, state);
}
