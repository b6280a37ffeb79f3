// A library in the place of the one a user names to MPFloat: it reaches the
// kernel only through the service table that libkvrfloat.so keeps, and calls
// each of the 65 slots for the float library test.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "numbers/float_services.h"

#define TESTLIB_API extern "C" __attribute__((visibility("default")))

extern "C" const FloatServices *KovraFloatServices(void);
extern "C" void KovraFloatHold(FloatDag node);
extern "C" int KovraFloatRelease(FloatDag node);

// Operands and results of one slot call; the slot decides which it uses.
struct SlotCall {
  FloatDag x, y;
  int64_t n;
  double d;
  const char *name;
  void *p;
  // results
  FloatDag result;
  int64_t word;
  double real;
};

static const FloatServices *T() { return KovraFloatServices(); }

// Slots with fixed signatures.
TESTLIB_API int CallFloatSlot(int slot, SlotCall *c) {
  const FloatServices *t = T();
  if (t == nullptr) return 0;
  switch (slot) {
    case 0: c->p = t->AllocFloatLibBlock(c->n, (int64_t)c->d); break;
    case 1: c->result = t->FloatLibAbsComplex(c->x); break;
    case 2: c->result = t->ConjugateElement(c->x); break;
    case 3: c->result = t->FloatLibDivideComplex(c->x, c->y); break;
    case 4: c->result = t->FloatLibExpPlain(c->x); break;
    case 5: c->result = t->FloatLibImaginaryPart(c->x); break;
    case 6: c->result = t->FloatLibPowerComplex(c->x, c->n); break;
    case 7: c->result = t->FloatLibRealPart(c->x); break;
    case 8: c->result = t->FloatLibSqrtPlain(c->x); break;
    case 9: c->result = t->FloatLibCopy(c->x); break;
    case 10: c->result = t->FloatLibEvalf(c->x); break;
    case 11: c->result = t->FloatLibCall1(c->name, c->x); break;
    case 12: c->result = t->FloatLibCall2(c->name, c->x, c->y); break;
    case 13: c->result = t->FloatLibAbs(c->x); break;
    case 14: c->result = t->FloatLibAdd(c->x, c->y); break;
    case 15: c->result = t->FloatLibCeil(c->x); break;
    case 16: c->word = t->FloatLibCompare(c->x, c->y); break;
    case 17: c->result = t->FloatLibDecrement(c->x); break;
    case 18: c->result = t->FloatLibDivide(c->x, c->y); break;
    case 19: c->result = t->FloatLibExp(c->x); break;
    case 20: c->result = t->FloatLibFloor(c->x); break;
    case 21: c->result = t->FloatLibIncrement(c->x); break;
    case 22: c->result = t->FloatLibLn(c->x); break;
    case 23: c->result = t->FloatLibLog10(c->x); break;
    case 24: c->result = t->FloatLibMultiply(c->x, c->y); break;
    case 25: c->result = t->FloatLibNegate(c->x); break;
    case 26: c->result = t->FloatLibPower(c->x, c->y); break;
    case 27: c->result = t->FloatLibSubtract(c->x, c->y); break;
    case 28: c->result = t->FloatLibSqrt(c->x); break;
    case 29: c->word = t->FloatLibToInteger(c->x); break;
    case 30: t->FreeFloatLibBlock(c->p); break;
    case 31: t->Unused31(); break;
    case 32: t->Unused32(); break;
    case 33: c->word = t->FloatLibIsFloatNode(c->p); break;
    case 34: c->word = t->FloatLibIsPlusInfinity(c->x); break;
    case 35: c->word = t->FloatLibIsMinusInfinity(c->x); break;
    case 36: c->word = t->FloatLibIsUndefined(c->x); break;
    case 37: c->result = t->FloatLibMakeComplex(c->x, c->y); break;
    case 38: c->result = t->FloatLibFromDouble(c->d, (int)c->n); break;
    case 39: c->result = t->FloatLibFromWords(c->n, (int64_t)c->d); break;
    case 40: c->word = t->FloatLibGetDigits(); break;
    case 41: c->result = t->FloatLibPlusInfinity(); break;
    case 42: c->result = t->FloatLibMinusInfinity(); break;
    case 43: c->result = t->FloatLibUndefined(); break;
    case 44: c->word = t->FloatLibGetRounding(); break;
    case 45: c->word = t->FloatLibSetDigits(c->n); break;
    case 46: c->word = t->FloatLibSetRounding((int)c->n); break;
    case 55: c->real = t->FloatLibToSingle(c->x); break;
    case 56: c->real = t->FloatLibToDouble(c->x); break;
    case 57: c->result = t->FloatLibTryCall1(c->name, c->x); break;
    case 58: c->result = t->FloatLibTryCall2(c->name, c->x, c->y); break;
    case 59: c->result = t->FloatLibFromLibraryIntegers(c->p, reinterpret_cast<const void *>(c->n)); break;
    case 60: c->word = t->IsHeapAddressUnlocked(c->p); break;
    case 61: t->FloatLibEnterLevel(); break;
    case 62: t->FloatLibLeaveLevel(); break;
    case 63: t->Unused63(); break;
    case 64: c->word = t->FloatLibToLongLong(c->x); break;
    default: return 0;
  }
  return 1;
}

// Scans with two assigning arguments through one of the scanning slots:
// 47 (standard input), 48 (a stream), 49 (a string), or 52 over the string
// source (51) or the stream source (50).
static int ScanList(int slot, const char *text, FILE *stream, const char *format, ...) {
  const FloatServices *t = T();
  va_list arguments;
  va_start(arguments, format);
  int n;
  const char *cursor = text;
  if (slot == 51)
    n = t->FloatLibScanFrom(t->FloatLibStringSource, &cursor, format, arguments);
  else
    n = t->FloatLibScanFrom(t->FloatLibFileSource, stream, format, arguments);
  va_end(arguments);
  return n;
}

TESTLIB_API int ScanTwo(int slot, const char *text, const char *format, void *a, void *b) {
  const FloatServices *t = T();
  if (slot == 47) return t->FloatLibScan(format, a, b);
  if (slot == 49) return t->FloatLibStringScan(text, format, a, b);
  if (slot == 51) return ScanList(51, text, nullptr, format, a, b);
  FILE *stream = fmemopen(const_cast<char *>(text), strlen(text), "r");
  if (stream == nullptr) return -100;
  int n = slot == 48 ? t->FloatLibFileScan(stream, format, a, b) : ScanList(50, text, stream, format, a, b);
  fclose(stream);
  return n;
}

// Prints one FLOAT and one int through slot 53, or through slot 54 with the
// same arguments as a list.
static int PrintList(char *buffer, size_t size, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int n = T()->FloatLibPrintStringList(buffer, size, format, arguments);
  va_end(arguments);
  return n;
}

TESTLIB_API int PrintFloatAndInt(int slot, char *buffer, size_t size, const char *format, FloatDag f, int i) {
  if (slot == 53) return T()->FloatLibPrintString(buffer, size, format, f, i);
  return PrintList(buffer, size, format, f, i);
}

// Width and precision from "*", then the FLOAT.
TESTLIB_API int PrintStarred(char *buffer, size_t size, const char *format, int width, int precision, FloatDag f) {
  return T()->FloatLibPrintString(buffer, size, format, width, precision, f);
}

// Three ints through slot 53, for the runtime's conversions and their "*" values.
TESTLIB_API int PrintInts(char *buffer, size_t size, const char *format, int a, int b, int c) {
  return T()->FloatLibPrintString(buffer, size, format, a, b, c);
}

// %n through slot 53: the count of what the engine wrote before it.
TESTLIB_API int PrintWithCount(char *buffer, size_t size, const char *format, FloatDag f, int32_t *count) {
  return T()->FloatLibPrintString(buffer, size, format, f, count);
}

// Holds through the module, so that a collection must keep the node.
TESTLIB_API void HoldFloat(FloatDag f) { KovraFloatHold(f); }
TESTLIB_API int ReleaseFloat(FloatDag f) { return KovraFloatRelease(f); }
