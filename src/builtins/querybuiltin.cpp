// Builtin lookup by key: the name or string of a builtin turned into its code,
// first through the value of a NAME key, then through the builtin-key table.
#include <cstring>

#include "builtins/builtins.h"
#include "builtins/builtin_messages.h"
#include "eval/errors.h"

static constexpr int kLastProcedureCode = 464;

static DAG KeyValue(DAG name) {
  if (name[0] & kNameThreadLocalBit) return GetNameValue(name);
  return DagOp(name, 1);
}

// A NAME key whose value is a builtin procedure answers for that procedure's
// code when the key is the code's own name or an unshared NAME of its text.
static int DirectLookup(DAG key) {
  DAG value = KeyValue(key);
  if (!IsType(value, PROC)) return 0;
  int code = BuiltinCodeOf(value);
  if (code < kFirstSpecialBuiltin || code > kLastInstalledName) return 0;
  DAG installed = PredefinedNames[code];
  if (key == installed) return code;
  if (!IsSimplified(key) && std::strcmp(DagText(key), PreinstalledNames[code]) == 0) return code;
  return 0;
}

static int KeyTableLookup(const char *text) {
  if (BuiltinKeyTable == nullptr) return 0;
  Word key = (Word)hashstring(text);
  return RunLocked<MutexRegion>(BuiltinKeyTableMutex, [&]() -> int {
    Word *pair = TableSearch(BuiltinKeyTable, key);
    if (!Found(pair)) return 0;
    // Classic buckets keep one pair per key; texts that share a hash are told
    // apart by the confirming comparison below.
    int code = (int)ImmediateValue((DAG)pair[1]);
    if (code >= kFirstSpecialBuiltin && code <= kLastProcedureCode && std::strcmp(text, PreinstalledNames[code]) == 0)
      return code;
    if (code >= kFirstKeyOnlyBuiltin && code <= kLastBuiltin &&
        std::strcmp(text, PreinstalledNames[code + kKeyOnlyNameOffset]) == 0)
      return code;
    return 0;
  });
}

DAG QueryBuiltin(DAG key) {
  if (!IsType(key, NAME) && !IsType(key, STRING)) KernelException(kMsgAnonymousBuiltinKey);
  int code = IsType(key, NAME) ? DirectLookup(key) : 0;
  if (code == 0) code = KeyTableLookup(DagText(key));
  return code == 0 ? nullptr : ImmediateInt(code);
}
