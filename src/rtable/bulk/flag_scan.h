// The flag scan: one look at every stored entry of an rtable (or at one
// expression) recording twelve yes/no properties as bytes of a caller's
// integer[1] flags rtable, for the product `.` to choose its arithmetic.
#pragma once

#include <cstdint>

#include "store/dag.h"

// The bytes of the flags rtable. On input each is 0 (not seen yet) or 255
// (forbidden: the scan stops when it is met); a property found becomes 1.
enum RtableScanFlag : int {
  kScanNonZero = 0,
  kScanRational = 1,
  kScanFloat = 2,
  kScanComplex = 3,
  kScanImaginary = 4,
  kScanUndefined = 5,
  kScanInfinity = 6,
  kScanSymbolic = 7,
  kScanNonConstantName = 8,
  kScanFreeName = 9,
  kScanUneval = 10,
  kScanFunction = 11,
};
constexpr int kRtableScanFlagCount = 12;
constexpr uint8_t kRtableScanForbidden = 255;
// Names bound by the RootOf calls enclosing the expression being classified.
constexpr int kRtableScanBoundLimit = 100;

// The answers of the scan.
enum RtableScanAnswer : int { kScanFinished = 0, kScanStopped = 1, kScanTooManyBound = 2 };

// What ClassifyRtableEntry works with: the flag bytes, the bound names (held
// on the caller's stack, so the collector sees them), the status (1 stop,
// -1 bound-name list full) and the names it compares against, looked up once.
struct RtableEntryClassifier {
  uint8_t *flags;
  DAG bound[kRtableScanBoundLimit];
  int boundCount;
  int status;
  DAG undefinedName, infinityName, rootOfName, labelName, zName;
  DAG constants;  // the value of `constants` (null when it has none)
  _ThreadLocalData *state;
  // Expressions classified since the last safe point: a deeply shared entry
  // is walked as a tree and may take very long.
  uint32_t sinceSafePoint;
};
void InitRtableEntryClassifier(RtableEntryClassifier *c, uint8_t *flags);

// Records the properties of one expression. context: 0 at the top level of
// an entry, 1 inside a function call's arguments, -1 for a called function's
// name; sequenceAllowed: an expression sequence may stand here.
void ClassifyRtableEntry(DAG x, RtableEntryClassifier *c, int context, bool sequenceAllowed);

// builtin_RTableScan(subject, flags): the integer 0 (scan finished), 1
// (stopped at a forbidden property or an entry of a kind not classified) or
// 2 (more than kRtableScanBoundLimit bound names). wordCount is the length of
// the argument sequence node (3 for two arguments).
DAG builtin_RTableScan(Word wordCount, DAG args);

// For the tests: the next scratch allocation of the scan fails.
void FailNextRtableScanAllocation();
