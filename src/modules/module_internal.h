// Private helpers of the module code: the words of MODDEF and MODULE nodes and
// the small readers over their member lists.
#pragma once

#include "modules/modules.h"

// MODDEF words.
constexpr Word kModdefParameters = 1, kModdefLocals = 2, kModdefOptions = 3, kModdefExports = 4,
               kModdefBody = 5, kModdefDescription = 6, kModdefGlobals = 7, kModdefLexicals = 8,
               kModdefNameWord = 9, kModdefStaticLocals = 10, kModdefStaticExports = 11,
               kModdefStaticNames = 12;
// MODULE words: the instance's export names, its definition, its local names.
constexpr Word kModuleExports = 1, kModuleDefinition = 2, kModuleLocals = 3;
constexpr Word kModuleWords = 4;
// MODULE header bits.
constexpr Word kPackedRecordBit = HeaderBit(41);
constexpr Word kSqueezedRecordBit = HeaderBit(42);
constexpr Word kModuleLoadPendingBit = HeaderBit(43);

// A member list's entry stands for its NAME (x::t for x).
inline DAG MemberEntryName(DAG e) { return IsType(e, DCOLON) ? DagOp(e, 1) : e; }
inline Word MemberCount(DAG list) { return IsType(list, EXPSEQ) ? DagLength(list) - 1 : 0; }
// Definitions with static variables are grown to 13 words.
inline bool HasStaticWords(DAG definition) { return DagLength(definition) > 12; }
// A module's definition, or null for anything that is no module instance.
inline DAG InstanceDefinition(DAG module) {
  if (!IsType(module, MODULE) || DagLength(module) <= kModuleDefinition) return nullptr;
  DAG d = DagOp(module, kModuleDefinition);
  return IsType(d, MODDEF) && DagLength(d) > kModdefNameWord ? d : nullptr;
}
// Packed and squeezed records hold field values in their own words.
inline bool IsCompactRecord(DAG module) { return (module[0] & (kPackedRecordBit | kSqueezedRecordBit)) != 0; }
// Word i of a module, or of its definition when the module is shorter (the
// static locals and exports), or the empty sequence.
inline DAG ModuleWord(DAG module, Word i) {
  if (DagLength(module) > i) return DagOp(module, i);
  DAG d = DagOp(module, kModuleDefinition);
  if (IsType(d, MODDEF) && DagLength(d) > i) return DagOp(d, i);
  return EmptyExpseq;
}
// The installed name `object`, or an unsimplified NAME spelled so, or a call
// whose head is one of these.
bool IsObjectOptionName(DAG option);
// The right side of the definition's last option `key` = X, or null.
DAG DefinitionOptionValue(DAG definition, DAG key);
