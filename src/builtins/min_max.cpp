// max and min: the options of the head's index, the scan that reduces the
// arguments to the extreme value (numbers, strings and booleans each in their
// own order, undefined absorbing unless `defined` is asked for, containers
// entered, objects through their methods, symbolic values handed on), and
// max[index] / min[index], which answer where the extreme value sits.
#include <cmath>
#include <cstring>
#include <string>

#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "library/library.h"
#include "rtable/bulk/iteration.h"
#include "rtable/bulk/search.h"
#include "rtable/bulk/scanblock.h"
#include "rtable/rtable.h"

namespace {

bool IsZeroPart(DAG x) {
  if (x == ImmediateInt(0)) return true;
  return (IsType(x, FLOAT) || IsType(x, HFLOAT)) && IsZeroNumber(x);
}

// The imaginary part of a COMPLEX (the last word; a two-word COMPLEX holds only it).
DAG ImaginaryPart(DAG z) { return DagOp(z, DagLength(z) - 1); }

bool IsNumberLike(DAG x) {
  if (IsRealNumberNode(x) || x == InfinityName() || IsNegativeInfinitySum(x)) return true;
  return IsType(x, COMPLEX) && IsZeroPart(ImaginaryPart(x));
}

bool IsUndefinedLike(DAG x) { return x == UndefinedName() || (IsNode(x) && IsUndefinedNumber(x)); }

// The extreme value for direction d: nothing is larger (d = 1) or smaller.
bool IsExtreme(DAG x, int d) {
  if (IsType(x, COMPLEX)) x = DagLength(x) == 3 ? DagOp(x, 1) : ImmediateInt(0);
  if (d == 1 && x == InfinityName()) return true;
  if (d == -1 && IsNegativeInfinitySum(x)) return true;
  if ((IsType(x, FLOAT) || IsType(x, HFLOAT)) && IsInfinite(x)) return d == 1 ? !IsNegativeNumber(x) : IsNegativeNumber(x);
  return false;
}

bool IsBooleanName(DAG x) { return IsNameText(x, "true") || IsNameText(x, "false") || IsNameText(x, "FAIL"); }

bool IsSymbolic(DAG x) {
  if (!IsNode(x)) return false;
  switch (HeaderType(x[0])) {
    case NAME: case MEMBER: case TABLEREF: case DCOLON: case CATENATE: case POWER: case PROD: case SERIES:
    case POLY: case ZPPOLY: case SDPOLY: case FUNCTION: case UNEVAL: case SUM:
      return true;
    default:
      return false;
  }
}

struct MinMax {
  int d;
  bool defined;
  DAG name;
  _ThreadLocalData *state;
  DAG best = nullptr, rest = nullptr;
  bool number = false, string = false, boolean = false;

  void Mixing() {
    if (number && string) KernelException(kMsgMinMaxNumericString, name);
    if (number && boolean) KernelException(kMsgMinMaxNumericBoolean, name);
    if (string && boolean) KernelException(kMsgMinMaxStringBoolean, name);
  }

  void AddRest(DAG x) {
    if (rest == nullptr) rest = NewExpseq(0);
    rest = Append2(rest, x);
  }

  // An undefined value has no order of its own: it absorbs the result (or is
  // passed over) but does not count as a number in the mixing checks.
  void Number(DAG x) {
    if (!IsUndefinedLike(x)) number = true;
    Mixing();
    if (IsType(x, COMPLEX) && !IsZeroPart(ImaginaryPart(x))) KernelException(kMsgMinMaxComplex);
    // The names infinity and -infinity win every tie in their own direction.
    if ((d == 1 && x == InfinityName()) || (d == -1 && IsNegativeInfinitySum(x))) {
      best = x;
    } else if (best == nullptr) {
      if (!(IsUndefinedLike(x) && defined)) best = x;
    } else if (IsUndefinedLike(best)) {
      if (IsExtreme(x, d)) best = x;
    } else if (IsUndefinedLike(x)) {
      if (!defined && !IsExtreme(best, d)) best = x;
    } else if (CompareNumbers(x, best, 0) == d) {
      best = x;
    }
  }

  void String(DAG x) {
    string = true;
    Mixing();
    if (best == nullptr) {
      best = x;
    } else if (!IsUndefinedLike(best)) {
      int c = std::strcmp(DagText(x), DagText(best));
      if ((c > 0 ? 1 : c < 0 ? -1 : 0) == d) best = x;
    }
  }

  void Boolean(DAG x) {
    boolean = true;
    Mixing();
    bool fail = best != nullptr && IsNameText(best, "FAIL");
    if (IsNameText(x, "FAIL")) best = x;
    else if (IsNameText(x, "true") && (best == nullptr || (d == 1 && !fail))) best = x;
    else if (IsNameText(x, "false") && (best == nullptr || (d == -1 && !fail))) best = x;
  }

  // The value of a container combined with best, then classified.
  void Combined(DAG r) {
    if (r == nullptr) return;
    DAG pair = best == nullptr ? new2(DagTypeBits(EXPSEQ), r) : new3(DagTypeBits(EXPSEQ), best, r);
    MinMax inner{d, defined, name, state};
    DAG v = inner.Scan(pair, false);
    if (v == nullptr) return;
    Classify(v);
  }

  // A value that stands for everything seen so far becomes best, or joins
  // rest when it has no order among the others.
  void Classify(DAG v) {
    if (IsType(v, STRING)) {
      string = true;
      Mixing();
      best = v;
    } else if (IsBooleanName(v)) {
      boolean = true;
      Mixing();
      best = v;
    } else if (IsType(v, MODULE)) {
      best = v;
    } else if (!IsNumberLike(v) && !IsUndefinedLike(v)) {
      AddRest(v);
      best = nullptr;
    } else {
      if (!IsUndefinedLike(v)) number = true;
      Mixing();
      best = v;
    }
  }

  void Object(DAG x, Word position) {
    if (DAG method = ObjectMethod(x, d == 1 ? "max" : "min")) {
      DAG flag = Name(defined ? "true" : "false");
      DAG args = best == nullptr ? new3(DagTypeBits(EXPSEQ), flag, x) : new4(DagTypeBits(EXPSEQ), flag, best, x);
      DAG r = CallProcedureSeq(method, args);
      if (IsNameText(r, "FAIL")) KernelException(kMsgMinMaxObjectFail, method);
      if (r == EmptyExpseq) {
        best = nullptr;
        return;
      }
      // The method's answer already holds best.
      best = nullptr;
      Classify(r);
      return;
    }
    if (DAG less = ObjectMethod(x, "<")) {
      if (best == nullptr) {
        best = x;
        return;
      }
      DAG r = CallProcedureSeq(less, d == 1 ? new3(DagTypeBits(EXPSEQ), best, x) : new3(DagTypeBits(EXPSEQ), x, best));
      if (IsNameText(r, "true")) best = x;
      else if (!IsNameText(r, "false")) KernelException(kMsgMinMaxObjectLess);
      return;
    }
    RaiseArgumentTypeError(name, int64_t(position), nullptr, nullptr, x);
  }

  // The values of an rtable with at least one element: datatype anything
  // and the complex datatypes fold each value in; the other hardware
  // datatypes leave the extreme to the block scan.
  void Rtable(DAG x, Word position) {
    if (ComputeRtableExtent(x) == 0) return;
    Combined(RtableExtreme(x, position));
  }

  DAG RtableExtreme(DAG x, Word position) {
    int code = RtableDatatypeCodeOf(x);
    if (code == RTABLE_DAG || code == RTABLE_CXDAG || code == RTABLE_COMPLEX) {
      struct Fold {
        MinMax inner;
        Word position;
      } fold{MinMax{d, defined, name, state}, position};
      IterateRtable(
          x,
          [](void *data, DAG v) -> int64_t {
            Fold *f = static_cast<Fold *>(data);
            f->inner.Visit(v, f->position);
            return 1;
          },
          &fold);
      return fold.inner.Finish(false);
    }
    const char *scan = d == 1 ? (defined ? "Maximum" : "MaximumCheckUndefined")
                              : (defined ? "Minimum" : "MinimumCheckUndefined");
    DAG r = RtableScanblock(new4(DagTypeBits(EXPSEQ), x, Simplify(new2(DagTypeBits(LIST), EmptyExpseq), 1, state), Name(scan)), state);
    // FAIL: no element gave a value (only undefined ones under defined),
    // as an empty list gives none; it must not absorb like the boolean.
    if (IsNameText(r, "FAIL")) return nullptr;
    return Simplify(r, 1, state);
  }

  void Visit(DAG x, Word position) {
    // Two machine integers: the words 2v+1 order as the values do (but for
    // the negative-zero word, which reads as 0). A best that is an integer
    // means the number flag is set and the mixing checks have passed.
    if (IsImmediate(x) && best != nullptr && IsImmediate(best) && Word(x) != kNegativeZeroWord &&
        Word(best) != kNegativeZeroWord) {
      if (d == 1 ? int64_t(x) > int64_t(best) : int64_t(x) < int64_t(best)) best = x;
      return;
    }
    if (IsNumberLike(x) || (IsNode(x) && IsUndefinedNumber(x))) return Number(x);
    if (IsType(x, COMPLEX)) KernelException(kMsgMinMaxComplex);
    if (x == UndefinedName()) return Number(x);
    if (IsType(x, STRING)) return String(x);
    if (IsBooleanName(x)) return Boolean(x);
    if (IsType(x, EXPSEQ) || IsType(x, LIST) || IsType(x, SET)) {
      DAG elements = IsType(x, EXPSEQ) ? x : DagOp(x, 1);
      if (DagLength(elements) <= 1) return;
      MinMax inner{d, defined, name, state};
      return Combined(inner.Scan(elements, false));
    }
    if (IsType(x, RTABLE)) return Rtable(x, position);
    if (IsType(x, MODULE) && IsObject(x)) return Object(x, position);
    if (IsSymbolic(x)) return AddRest(x);
    RaiseArgumentTypeError(name, int64_t(position), nullptr, nullptr, x);
  }

  DAG Scan(DAG values, bool withDefault) {
    for (Word i = 1; i < DagLength(values); i++) Visit(DagOp(values, i), i);
    return Finish(withDefault);
  }

  // The answer for everything visited.
  DAG Finish(bool withDefault) {
    if (rest == nullptr && best == nullptr) {
      if (!withDefault) return nullptr;
      if (d == -1) return InfinityName();
      return NegativeInfinityValue(state);
    }
    Mixing();
    if (rest == nullptr) return best;
    if (best == nullptr && ArgCount(rest) == 1 && !IsType(Arg(rest, 1), FUNCTION)) return Arg(rest, 1);
    if (best != nullptr) {
      rest = Append2(rest, best);
      if (string || boolean) return Simplify(newFUNCTION(name, Simplify(rest, 1, state)), 1, state);
    }
    std::string routine = d == 1 ? "max" : "min";
    if (defined) routine += "/defined";
    if (withDefault) routine += "/index";
    return CallLibraryProc(routine.c_str(), nullptr, "simpl/", Simplify(rest, 1, state), DagText(name));
  }
};

// The position of value in a list or set, nested positions as a sequence.
DAG FindIndexInContainer(DAG value, DAG container, _ThreadLocalData *state) {
  DAG elements = DagOp(container, 1);
  for (Word i = 1; i < DagLength(elements); i++)
    if (DagOp(elements, i) == value) return ImmediateInt(int64_t(i));
  for (Word i = 1; i < DagLength(elements); i++) {
    DAG e = DagOp(elements, i);
    if (!IsType(e, LIST) && !IsType(e, SET)) continue;
    DAG inner = FindIndexInContainer(value, e, state);
    if (inner == nullptr) continue;
    DAG s = new2(DagTypeBits(EXPSEQ), ImmediateInt(int64_t(i)));
    if (IsType(inner, EXPSEQ)) {
      for (Word j = 1; j < DagLength(inner); j++) s = Append2(s, DagOp(inner, j));
    } else {
      s = Append2(s, inner);
    }
    return Simplify(s, 1, state);
  }
  return nullptr;
}

// Where the extreme element of an rtable sits.
DAG RtableIndex(DAG x, int d, bool defined, DAG name, _ThreadLocalData *state) {
  if (ComputeRtableExtent(x) == 0)
    KernelException(kMsgMinMaxEmptyRtableIndex, MakeRtableSubtypeExpr(RtableSubtypeCodeOf(x), false));
  int code = RtableDatatypeCodeOf(x);
  DAG index = nullptr;
  if (code == RTABLE_DAG || code == RTABLE_CXDAG || code == RTABLE_COMPLEX) {
    MinMax scan{d, defined, name, state};
    DAG r = scan.Scan(new2(DagTypeBits(EXPSEQ), x), true);
    if (IsType(r, FUNCTION) && DagOp(r, 1) == name) KernelException(kMsgMinMaxUndecided);
    index = SearchRtable(x, r, 1);
    if (index == nullptr) KernelException(kMsgMinMaxUnreachable, name);
  } else {
    const char *scan = d == 1 ? (defined ? "MaximumWithIndex" : "MaximumCheckUndefinedWithIndex")
                              : (defined ? "MinimumWithIndex" : "MinimumCheckUndefinedWithIndex");
    DAG r = RtableScanblock(new4(DagTypeBits(EXPSEQ), x, Simplify(new2(DagTypeBits(LIST), EmptyExpseq), 1, state), Name(scan)), state);
    if (!IsType(r, LIST) || DagLength(DagOp(r, 1)) != 3 || !IsType(DagOp(DagOp(r, 1), 2), LIST))
      KernelException(kMsgMinMaxUnreachable, name);
    index = DagOp(DagOp(DagOp(r, 1), 2), 1);
  }
  if (IsType(index, EXPSEQ) && DagLength(index) == 2) return DagOp(index, 1);
  return index;
}

DAG MinMaxIndex(DAG args, int d, bool defined, DAG name, _ThreadLocalData *state) {
  DAG x = Arg(args, 1);
  if (IsType(x, LIST) || IsType(x, SET)) {
    if (DagLength(DagOp(x, 1)) <= 1) KernelException(kMsgMinMaxEmptyIndex);
    MinMax scan{d, defined, name, state};
    DAG r = scan.Scan(DagOp(x, 1), true);
    if (IsType(r, FUNCTION) && DagOp(r, 1) == name) KernelException(kMsgMinMaxUndecided);
    DAG index = FindIndexInContainer(r, x, state);
    if (index == nullptr) KernelException(kMsgMinMaxUnreachable, name);
    return index;
  }
  if (IsType(x, RTABLE)) return RtableIndex(x, d, defined, name, state);
  RaiseArgumentTypeError(name, 1, "x", TypeSet({Name("list"), Name("rtable"), Name("set")}), x);
}

}  // namespace

DAG CompareMinMax(DAG values, Word length, int d, bool defined, bool withDefault, _ThreadLocalData *state) {
  (void)length;
  MinMax scan{d, defined, Name(d == 1 ? "max" : "min"), state};
  return scan.Scan(values, withDefault);
}

DAG MinMaxBuiltin(int code, DAG args, DAG head, _ThreadLocalData *state) {
  int d = code == 381 ? 1 : -1;
  DAG name = Name(d == 1 ? "max" : "min");
  bool defined = false, index = false, nodefault = false;
  if (IsType(head, TABLEREF)) {
    if (IsType(DagOp(head, 1), TABLEREF)) KernelException(kMsgMinMaxLevels);
    DAG options = DagOp(head, 2);
    for (Word i = 1; i <= SeqCount(options); i++) {
      DAG o = SeqAt(options, i);
      if (IsNameText(o, "defined")) defined = true;
      else if (IsNameText(o, "index")) index = true;
      else if (IsNameText(o, "nodefault")) nodefault = true;
      else KernelException(kMsgMinMaxOption, o);
    }
  }
  if (index) {
    // The count is the front's: it names the head the call was made under.
    if (ArgCount(args) != 1) RaiseArgumentCountError(head != nullptr ? head : name, 1, 1, (int64_t)ArgCount(args));
    return MinMaxIndex(args, d, defined, name, state);
  }
  MinMax scan{d, defined, name, state};
  DAG r = scan.Scan(args, !nodefault);
  return r != nullptr ? r : EmptyExpseq;
}
