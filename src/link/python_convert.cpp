// Kernel values as the data items of a Python request: numbers and lists
// Python can parse go as their printed text, strings and names as strings,
// truth values and None as their own tags, infinities and NaN as float
// expressions, equations as keywords where a call allows them, and live
// Python object references by their id.
#include <cctype>
#include <cstring>
#include <string>

#include "eval/errors.h"
#include "io/io.h"
#include "link/python_bridge_internal.h"
#include "numbers/numbers.h"

namespace pw = python_wire;

namespace {

constexpr char kPlusInfinityText[] = "\"inf\"";
constexpr char kMinusInfinityText[] = "\"-inf\"";
constexpr char kNaNText[] = "\"nan\"";

constexpr char kTraceNumber[] = "Python SendData PARSEABLE_STRING: %s\n";
constexpr char kTraceComplex[] = "Python SendData Complex as PARSEABLE_STRING: %s\n";
constexpr char kTraceParsedList[] = "Python SendData LIST as PARSEABLE_STRING: %s\n";
constexpr char kTraceString[] = "Python SendData STRING: %s\n";
constexpr char kTraceNameString[] = "Python SendData NAME as STRING: %s\n";
constexpr char kTraceTrue[] = "Python SendData special NAME as BOOLTRUE: %s\n";
constexpr char kTraceFalse[] = "Python SendData special NAME as BOOLFALSE: %s\n";
constexpr char kTraceSpecial[] = "Python SendData special NAME: %s\n";
constexpr char kTraceNone[] = "Python SendData special NAME as Python-None\n";
constexpr char kTraceKeyword[] = "Python SendData KEYWORD: %s\n";
constexpr char kTraceList[] = "Python SendData LIST(%d)\n";
constexpr char kTraceObject[] = "Python SendData OBJECT: %llx\n";

enum SpecialFloat { kNotSpecial, kPlusInfinity, kMinusInfinity, kNaN };

bool IsMinusInfinitySum(DAG v) {
  return IsType(v, SUM) && DagLength(v) == 3 && DagOp(v, 1) == InfinityName() && IsImmediate(DagOp(v, 2)) &&
         ImmediateValue(DagOp(v, 2)) == -1;
}

SpecialFloat ClassifySpecial(DAG v) {
  if (v == InfinityName()) return kPlusInfinity;
  if (v == UndefinedName()) return kNaN;
  if (IsMinusInfinitySum(v)) return kMinusInfinity;
  if (IsType(v, FLOAT)) {
    DAG mantissa = DagOp(v, 1), exponent = DagOp(v, 2);
    if (exponent == UndefinedName()) return kNaN;
    if (exponent == InfinityName() && IsImmediate(mantissa)) {
      if (ImmediateValue(mantissa) == 1) return kPlusInfinity;
      if (ImmediateValue(mantissa) == -1) return kMinusInfinity;
    }
    return kNotSpecial;
  }
  if (IsType(v, HFLOAT)) {
    double d = HFloatValue(v);
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    if (bits == 0x7FF0000000000000ull) return kPlusInfinity;
    if (bits == 0xFFF0000000000000ull) return kMinusInfinity;
    // Every exponent bit and the top fraction bit: a quiet NaN of either
    // sign, except the word with every bit but the sign set.
    if ((bits & 0x7FF8000000000000ull) == 0x7FF8000000000000ull && bits != 0x7FFFFFFFFFFFFFFFull) return kNaN;
  }
  return kNotSpecial;
}

const char *SpecialText(SpecialFloat s) {
  switch (s) {
    case kPlusInfinity: return kPlusInfinityText;
    case kMinusInfinity: return kMinusInfinityText;
    default: return kNaNText;
  }
}

// The printed form of a special float: float("inf") and its kin.
std::string SpecialFloatText(SpecialFloat s) { return std::string("float(") + SpecialText(s) + ")"; }

// A number's text with the specials in Python's words.
std::string NumberText(DAG v) {
  SpecialFloat s = ClassifySpecial(v);
  return s != kNotSpecial ? SpecialFloatText(s) : PrintedPythonText(v);
}

bool IsIntegerOrRational(DAG v) { return IsImmediate(v) || IsType(v, INTPOS) || IsType(v, INTNEG) || IsType(v, RATIONAL); }

bool IsSpecialName(DAG v) {
  return v == InfinityName() || v == UndefinedName() || v == PythonBridge.noneValue ||
         v == naminstall("true") || v == naminstall("false");
}

bool IsPlainIdentifier(const char *text) {
  if (*text == '\0') return false;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != '\0'; p++)
    if (!isalnum(*p) && *p != '_') return false;
  return true;
}

DAG NameValueOf(DAG name) { return (name[0] & kNameThreadLocalBit) ? GetNameValue(name) : SharedNameValue(name); }

enum ListForm { kParseable, kItemByItem, kNotConvertible };

ListForm ClassifyList(DAG list) {
  DAG items = DagOp(list, 1);
  ListForm form = kParseable;
  for (Word i = 1; i < DagLength(items); i++) {
    DAG e = DagOp(items, i);
    if (IsIntegerOrRational(e)) continue;
    if (IsType(e, FLOAT) || IsType(e, HFLOAT)) {
      if (ClassifySpecial(e) != kNotSpecial) form = kItemByItem;
      continue;
    }
    if (IsType(e, NAME)) {
      if (NameValueOf(e) != nullptr || IsSpecialName(e) || !IsPlainIdentifier(DagText(e))) form = kItemByItem;
      continue;
    }
    if (IsType(e, COMPLEX) || IsType(e, STRING) || IsType(e, LIST) || IsLivePythonReference(e)) {
      form = kItemByItem;
      continue;
    }
    return kNotConvertible;
  }
  return form;
}

void SendParseable(const char *trace, const std::string &text) {
  PythonTrace(trace, text.c_str());
  SendPythonInt32(pw::PARSEABLE_STRING);
  SendPythonText(text.c_str());
}

void SendSpecialFloat(SpecialFloat s) { SendParseable(kTraceNumber, SpecialFloatText(s)); }

// Tag 200 ends the request at the server; the caller's AbortPythonRequest is
// taken off first, so that it does not send a second one.
[[noreturn]] void FailConversion(DAG value) {
  SendPythonInt32(pw::CONVERSION_FAILED);
  PopErrorProc(CurrentThreadState());
  KernelException(kMsgPythonCannotConvert, value);
}

// Error procedure while an item is sent: the server is told the request is over.
void AbortPythonRequest(const char *, void *) { SendPythonInt32(pw::CONVERSION_FAILED); }

}  // namespace

std::string PrintedPythonText(DAG value) {
  DAG text = ConvertExprToString(value);
  return IsType(text, STRING) ? DagText(text) : "";
}

DAG ToPythonSpecialFloat(DAG value) {
  SpecialFloat s = ClassifySpecial(value);
  if (s == kNotSpecial) return value;
  return newFUNCTION(naminstall("float"), new2(DagTypeBits(EXPSEQ), strinstall(SpecialText(s))));
}

void SendPythonData(DAG v, bool keywordsAllowed) {
  if (IsIntegerOrRational(v)) return SendParseable(kTraceNumber, PrintedPythonText(v));
  if (PythonBridge.noneValue != nullptr && v == PythonBridge.noneValue) {
    PythonTrace(kTraceNone);
    return SendPythonInt32(pw::PYTHON_NONE_ITEM);
  }
  switch (DagType(v)) {
    case FLOAT:
    case HFLOAT:
      return SendParseable(kTraceNumber, NumberText(v));
    case COMPLEX: {
      bool both = DagLength(v) >= 3;
      std::string re = both ? NumberText(DagOp(v, 1)) : "0";
      std::string im = NumberText(DagOp(v, both ? 2 : 1));
      return SendParseable(kTraceComplex, "complex(" + re + ", " + im + ")");
    }
    case STRING:
      PythonTrace(kTraceString, DagText(v));
      SendPythonInt32(pw::STRING_ITEM);
      return SendPythonText(DagText(v));
    case NAME: {
      const char *text = DagText(v);
      if (v == naminstall("true") || strcmp(text, "True") == 0) {
        PythonTrace(kTraceTrue, text);
        return SendPythonInt32(pw::BOOLTRUE);
      }
      if (v == naminstall("false") || strcmp(text, "False") == 0) {
        PythonTrace(kTraceFalse, text);
        return SendPythonInt32(pw::BOOLFALSE);
      }
      if (v == InfinityName() || v == UndefinedName()) {
        PythonTrace(kTraceSpecial, text);
        return SendSpecialFloat(v == InfinityName() ? kPlusInfinity : kNaN);
      }
      PythonTrace(kTraceNameString, text);
      SendPythonInt32(pw::STRING_ITEM);
      return SendPythonText(text);
    }
    case SUM:
      if (IsMinusInfinitySum(v)) return SendSpecialFloat(kMinusInfinity);
      break;
    case EQUATION:
      if (keywordsAllowed && IsType(DagOp(v, 1), NAME)) {
        PythonTrace(kTraceKeyword, DagText(DagOp(v, 1)));
        SendPythonInt32(pw::KEYWORD);
        SendPythonText(DagText(DagOp(v, 1)));
        return SendPythonData(DagOp(v, 2), true);
      }
      break;
    case LIST:
      switch (ClassifyList(v)) {
        case kParseable:
          return SendParseable(kTraceParsedList, PrintedPythonText(v));
        case kItemByItem: {
          DAG items = DagOp(v, 1);
          int32_t n = int32_t(DagLength(items) - 1);
          PythonTrace(kTraceList, n + 1);
          SendPythonInt32(pw::LIST_ITEM);
          SendPythonInt32(n);
          for (Word i = 1; i < DagLength(items); i++) SendPythonData(DagOp(items, i), keywordsAllowed);
          return;
        }
        case kNotConvertible:
          break;
      }
      break;
    case FOREIGN:
      if (IsLivePythonReference(v)) {
        int64_t id = PythonRecordOf(v)->objectId;
        PythonTrace(kTraceObject, (unsigned long long)id);
        SendPythonInt32(pw::OBJECT_ITEM);
        return SendPythonInt64(id);
      }
      break;
    default:
      break;
  }
  FailConversion(v);
}

void SendPythonItem(DAG value, bool keywordsAllowed) {
  _ThreadLocalData *state = CurrentThreadState();
  PushErrorProc(AbortPythonRequest, nullptr, state);
  SendPythonData(value, keywordsAllowed);
  PopErrorProc(state);
}

void SendPythonArgument(DAG value) { SendPythonItem(value, true); }
