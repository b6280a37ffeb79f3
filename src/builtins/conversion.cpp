// The kernel's part of convert: objects' convert methods, byte lists of
// texts and floats and texts from byte lists, names and strings of each
// other, the sum or product of an expression's operands, and polynomials
// from expressions holding order terms. Every other form is a library
// procedure convert/<form>.
#include <cstring>
#include <string>

#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "library/library.h"
#include "poly/poly.h"
#include "poly/zppoly.h"
#include "rtable/rtable.h"
#include "rtable/rtable_record.h"
#include "rtable/rtable_inspection.h"

namespace {

DAG ByteList(const unsigned char *bytes, size_t n, _ThreadLocalData *state) {
  DAG s = NewExpseq(Word(n));
  for (size_t i = 0; i < n; i++) DagOp(s, Word(i + 1)) = ImmediateInt(bytes[i]);
  return Simplify(new2(DagTypeBits(LIST), Simplify(s, 1, state)), 1, state);
}

// The text an element adds to a byte array's string: an integer in
// -128..255 (taken modulo 256); a 0 ends the text.
int64_t AppendByteElement(void *text, void *element) {
  DAG b = static_cast<DAG>(element);
  if (!IsImmediate(b) || ImmediateValue(b) < -128 || ImmediateValue(b) > 255) KernelException(kMsgConvertByteArray);
  if (ImmediateValue(b) == 0) return 0;
  static_cast<std::string *>(text)->push_back(char(ImmediateValue(b) & 0xff));
  return 1;
}

// The string a byte array holds: a plain integer[1] Vector's bytes directly,
// any other rtable element by element in storage order.
DAG RtableBytes(DAG x) {
  std::string text;
  if (RtableNumDims(x) == 1 && RtableIsPlainRect(x) && RtableDatatypeCodeOf(x) == RTABLE_INTEGER8) {
    const char *bytes = static_cast<const char *>(RtableData(x));
    for (int64_t i = 0; bytes != nullptr && i < RtableStorageSize(x) && bytes[i] != 0; i++) text.push_back(bytes[i]);
    return strinstall(text.c_str());
  }
  RtableScan scan{};
  scan.scanned = x;
  scan.userData = &text;
  scan.callbacks[0] = AppendByteElement;
  scan.forward = 1;
  ScanRtableElements(&scan);
  return strinstall(text.c_str());
}

DAG ConvertBytes(DAG x, int64_t n, _ThreadLocalData *state) {
  if (IsType(x, STRING) || IsType(x, NAME)) {
    const char *text = DagText(x);
    return ByteList(reinterpret_cast<const unsigned char *>(text), std::strlen(text), state);
  }
  if (IsType(x, FLOAT) || IsType(x, HFLOAT)) {
    double d = IsType(x, HFLOAT) ? HFloatValue(x) : FloatValue(x);
    unsigned char bytes[8];
    if (n == 4) {
      float f = float(d);
      uint32_t u;
      std::memcpy(&u, &f, 4);
      for (int i = 0; i < 4; i++) bytes[i] = (u >> (24 - 8 * i)) & 0xff;
    } else if (n == 8) {
      uint64_t u;
      std::memcpy(&u, &d, 8);
      for (int i = 0; i < 8; i++) bytes[i] = (u >> (56 - 8 * i)) & 0xff;
    } else {
      KernelException(kMsgConvertFloatBytes, Newint(n));
    }
    return ByteList(bytes, size_t(n), state);
  }
  if (IsType(x, LIST)) {
    DAG elements = DagOp(x, 1);
    std::string text;
    for (Word i = 1; i < DagLength(elements); i++) {
      DAG b = DagOp(elements, i);
      if (!IsImmediate(b) || ImmediateValue(b) < -128 || ImmediateValue(b) > 255) KernelException(kMsgConvertByteList);
      if (ImmediateValue(b) == 0) break;
      text.push_back(char(ImmediateValue(b) & 0xff));
    }
    return strinstall(text.c_str());
  }
  if (IsType(x, RTABLE)) return RtableBytes(x);
  KernelException(kMsgConvertBytesOperand);
}

// The operands of x added or multiplied.
DAG SumOrProduct(DAG x, bool sum, _ThreadLocalData *state) {
  x = SeriesToSum(x);
  // A complex number is no exception: its operands are its parts.
  if (IsRealNumberNode(x) || (sum && IsType(x, POLY))) return x;
  int64_t k = nops(x);
  if (k == 1) return GetOperand(1, x);
  if (k == 0) return ImmediateInt(sum ? 0 : 1);
  DAG node = newl2(Word(2 * k + 1), DagTypeBits(sum ? SUM : PROD));
  for (int64_t i = 1; i <= k; i++) {
    DagOp(node, Word(2 * i - 1)) = GetOperand(i, x);
    DagOp(node, Word(2 * i)) = ImmediateInt(1);
  }
  return Simplify(node, 1, state);
}

bool IsOrderCall(DAG x) { return IsType(x, FUNCTION) && IsNameText(DagOp(x, 1), "O"); }

bool HasOrderTerm(DAG x) {
  if (IsOrderCall(x) || IsType(x, SERIES) || x == Name("O")) return true;
  if (!IsNode(x) || IsType(x, NAME) || IsType(x, STRING)) return false;
  switch (DagType(x)) {
    case INTPOS: case INTNEG: case FLOAT: case HFLOAT: case BINARY: case FOREIGN: case HASH: case HASHTAB:
    case PROC: case MODULE: case MODDEF: case TABLE: case RTABLE:
      return false;
    default:
      break;
  }
  for (Word i = 1; i < DagLength(x); i++)
    if (DagOp(x, i) != nullptr && HasOrderTerm(DagOp(x, i))) return true;
  return false;
}

// The series less its order term (the last pair, when its coefficient is
// the O(1) marker).
DAG WithoutOrderTerm(DAG s) {
  Word n = DagLength(s);
  if (n < 4 || DagOp(s, n - 2) != SeriesOrderMarker()) return s;
  DAG copy = newl2(n - 2, DagTypeBits(SERIES));
  for (Word i = 1; i < n - 2; i++) copy[i] = s[i];
  return copy;
}

// The ordinary polynomial of a modular one, its residues as coefficients.
DAG ZppolyToOrdinary(DAG z, _ThreadLocalData *state) {
  DAG variables = DagOp(z, 1);
  if (!IsType(variables, EXPSEQ)) return Simplify(ZppolyToPoly(z, variables), 1, state);
  DAG call = newFUNCTION(Name("ConvertOut"), new2(DagTypeBits(EXPSEQ), z));
  return Modp2Builtin(new3(DagTypeBits(EXPSEQ), call, DagOp(z, 2)), Name("modp2"), state);
}

DAG Polynom(DAG x, _ThreadLocalData *state);

// Every entry of an rtable's copy replaced by its polynom form.
int PolynomOfEntry(void *state, DAG *slot) {
  *slot = Polynom(*slot, static_cast<_ThreadLocalData *>(state));
  return 1;
}

DAG Polynom(DAG x, _ThreadLocalData *state) {
  if (!IsNode(x)) return x;
  switch (DagType(x)) {
    case INTNEG: case INTPOS: case NAME: case MEMBER: case POLY: case LOCAL: case PARAM: case LEXICAL: case TABLE:
      return x;
    case SERIES:
      return Simplify(SeriesToSum(WithoutOrderTerm(x)), 1, state);
    case ZPPOLY:
      return ZppolyToOrdinary(x, state);
    case SDPOLY:
      return Simplify(SdpolyToSum(x), 1, state);
    case RTABLE: {
      // A new rtable even when no entry changes, with the original's layout
      // wherever the images allow it.
      DAG copy = CopyRtableRecord(x, true);
      SetRtableRingLiteralOnly(copy, false);
      MapRtableEntries(copy, x, PolynomOfEntry, state);
      return copy;
    }
    default:
      break;
  }
  if (IsOrderCall(x)) return ImmediateInt(0);
  if (!HasOrderTerm(x)) return x;
  DAG copy = ShallowCopyDag(x);
  copy[0] &= ~kSimplifiedBit;
  for (Word i = 1; i < DagLength(x); i++)
    if (DagOp(x, i) != nullptr) DagOp(copy, i) = Polynom(DagOp(x, i), state);
  return Simplify(copy, 1, state);
}

DAG FormName(DAG form) {
  while (IsType(form, TABLEREF)) form = DagOp(form, 1);
  return form;
}

// The indexed form f[a, ...] with its base name f replaced by routine:
// convert/f[a, ...].
DAG IndexedRoutine(DAG form, DAG routine, _ThreadLocalData *state) {
  if (!IsType(form, TABLEREF)) return routine;
  DAG base = IndexedRoutine(DagOp(form, 1), routine, state);
  return Simplify(new3(DagTypeBits(TABLEREF), base, DagOp(form, 2)), 1, state);
}

}  // namespace

DAG ConvertCore(DAG x, DAG form) {
  _ThreadLocalData *state = CurrentThreadState();
  bool sequence = IsType(x, EXPSEQ);
  DAG first = sequence ? Arg(x, 1) : x;
  DAG method = nullptr;
  if (sequence) method = FindObjectMethodInArgs(Name("convert"), x);
  else if (IsObject(x)) method = ObjectMethod(x, "convert");
  if (method == nullptr && IsObject(form)) method = ObjectMethod(form, "convert");
  if (method != nullptr) {
    DAG args = NewExpseq(0);
    args = Append2(args, first);
    args = Append2(args, form);
    for (Word i = 2; sequence && i <= ArgCount(x); i++) args = Append2(args, Arg(x, i));
    return CallProcedureSeq(method, args);
  }
  if (IsNameText(form, "+") || IsNameText(form, "*")) {
    if (IsImmediate(first)) return first;
    return SumOrProduct(first, IsNameText(form, "+"), state);
  }
  if (IsNameText(form, "polynom")) return Polynom(x, state);
  if (IsNameText(form, "bytes")) return ConvertBytes(first, 8, state);
  if (IsType(form, TABLEREF) && IsNameText(DagOp(form, 1), "bytes") && SeqCount(DagOp(form, 2)) == 1 &&
      IsImmediate(SeqAt(DagOp(form, 2), 1)))
    return ConvertBytes(first, ImmediateValue(SeqAt(DagOp(form, 2), 1)), state);
  if ((IsNameText(form, "name") || IsNameText(form, "symbol")) && IsType(first, STRING) && !sequence)
    return naminstall(DagText(first));
  if (IsNameText(form, "string") && IsType(first, NAME) && !sequence) return strinstall(DagText(first));
  if (IsNameText(form, "set") && IsType(first, RTABLE)) return GetRtableValueSet(first);
  DAG base = FormName(form);
  if (IsType(base, NAME) && HasLibraryRoutine("convert/", DagText(base))) {
    DAG args = sequence ? x : new2(DagTypeBits(EXPSEQ), x);
    LibraryRoutine native = nullptr;
    void *data = nullptr;
    if (FindLibraryRoutine("convert/", DagText(base), &native, &data)) return native(args, data);
    // The routine receives the values it is given, not evaluated once more.
    DAG held = NewExpseq(ArgCount(args));
    for (Word i = 1; i <= ArgCount(args); i++) {
      DAG a = Arg(args, i);
      DagOp(held, i) = IsNode(a) ? new2(DagTypeBits(UNEVAL), a) : a;
    }
    if (!IsType(form, TABLEREF)) return CallLibraryProc(DagText(base), nullptr, "convert/", held, "convert");
    // An indexed form calls the routine under the same index.
    std::string routine = std::string("convert/") + DagText(base);
    return CallLibraryProc(nullptr, IndexedRoutine(form, naminstall(routine.c_str()), state), nullptr, held, "convert");
  }
  KernelException(kMsgConvertUnrecognised, form);
}
