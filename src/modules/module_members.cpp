// Member lookup of module instances: a name is found by identity in the
// definition's member lists and answered by the instance's own NAME at the
// same position; the entry points differ in what they search (exports,
// locals, record fields), in what they answer (the instance NAME or its
// value) and in whether a missing member is an error.
#include <cstring>

#include "builtins/builtins.h"
#include "eval/eval_internal.h"
#include "eval/execution.h"
#include "modules/module_internal.h"

static const char kMsgNotExportedNamed[] = "module `%1` does not export `%2`";
static const char kMsgNotExported[] = "module does not export `%1`";

// ---------------------------------------------------------------------------
// Places of members in a definition
// ---------------------------------------------------------------------------

namespace {

// Where a name is declared in a definition; the position counts within its
// own list (static exports within the definition's static exports).
enum PlaceKind : Word { kNowhere = 0, kExport = 1, kStaticExport = 2, kLocal = 3, kStaticLocal = 4 };
struct MemberPlace {
  PlaceKind kind;
  Word position;
  bool IsExport() const { return kind == kExport || kind == kStaticExport; }
  bool IsLocal() const { return kind == kLocal || kind == kStaticLocal; }
};

Word FindEntry(DAG list, DAG name, Word from, Word to) {
  for (Word i = from; i <= to; i++)
    if (MemberEntryName(DagOp(list, i)) == name) return i;
  return 0;
}

MemberPlace SearchDefinition(DAG definition, DAG name) {
  DAG exports = DagOp(definition, kModdefExports);
  if (Word i = FindEntry(exports, name, 1, MemberCount(exports))) return {kExport, i};
  // The body refers to static variables by the names of word 12, static
  // locals first.
  DAG staticNames = nullptr;
  Word staticLocals = 0, staticExports = 0;
  if (HasStaticWords(definition)) {
    staticNames = DagOp(definition, kModdefStaticNames);
    staticLocals = MemberCount(DagOp(definition, kModdefStaticLocals));
    staticExports = MemberCount(DagOp(definition, kModdefStaticExports));
    if (Word i = FindEntry(staticNames, name, staticLocals + 1, staticLocals + staticExports))
      return {kStaticExport, i - staticLocals};
  }
  DAG locals = DagOp(definition, kModdefLocals);
  if (Word i = FindEntry(locals, name, 1, MemberCount(locals))) return {kLocal, i};
  if (staticNames != nullptr)
    if (Word i = FindEntry(staticNames, name, 1, staticLocals)) return {kStaticLocal, i};
  return {kNowhere, 0};
}

// The tenth memo cache of the thread: name -> (definition, place). Entries
// answer for one definition at a time; definitions never change once made,
// and every collection clears the cache.
MemberPlace FindPlace(DAG definition, DAG name) {
  MemoCache2 *memo = &CurrentThreadState()->memoModules;
  Word *hit = LookupMemo(memo, (Word)name);
  if (hit != nullptr && hit[0] == (Word)definition) return {PlaceKind(hit[1] & 7), hit[1] >> 3};
  MemberPlace place = SearchDefinition(definition, name);
  Word *entry = StoreMemo(memo, (Word)name);
  entry[0] = (Word)definition;
  entry[1] = (place.position << 3) | place.kind;
  return place;
}

// The name asked for: a selection m:-x stands for x, an entry x::t for x, a
// STRING for the global name of its text.
DAG AskedName(DAG name) {
  while (IsType(name, MEMBER)) name = DagOp(name, 2);
  if (IsType(name, DCOLON)) name = DagOp(name, 1);
  if (IsType(name, STRING)) return naminstall(DagText(name));
  return name;
}

// The instance's entry for a place (a NAME, or x::t in a typed list).
DAG InstanceEntry(DAG module, MemberPlace place) {
  Word word = 0;
  switch (place.kind) {
    case kExport: word = kModuleExports; break;
    case kLocal: word = kModuleLocals; break;
    case kStaticExport: word = kModdefStaticExports; break;
    case kStaticLocal: word = kModdefStaticLocals; break;
    default: return nullptr;
  }
  DAG list = ModuleWord(module, word);
  if (!IsType(list, EXPSEQ) || place.position >= DagLength(list)) return nullptr;
  return DagOp(list, place.position);
}

// A member NAME whose library definition is still to be looked up is loaded
// before it is answered.
DAG Loaded(DAG member) {
  if (IsType(member, NAME) && (member[0] & kNameNotLookedUpBit)) LoadLibraryDefinition(member, CurrentThreadState());
  return member;
}

bool ModuleLocalsVisible() {
  return RunLocked<MutexRegion>(KernelOptionsMutex, [] { return OpaqueModules; }) == 0;
}

// Member values are followed through chains of assigned names.
DAG FollowedValue(DAG v) {
  for (int guard = 0; guard < 64 && IsType(v, NAME); guard++) {
    DAG next = NameValue(v);
    if (next == nullptr || next == v) break;
    v = next;
  }
  return v;
}

// A packed record's field k holds its value in the instance's first word.
DAG PackedFieldValue(DAG module, Word k) {
  DAG values = DagOp(module, kModuleExports);
  return IsType(values, EXPSEQ) && k < DagLength(values) ? DagOp(values, k) : nullptr;
}

// The value of a field of a packed or squeezed record; squeezed fields are
// decoded by the record fetch.
DAG FieldValueAt(DAG module, DAG definition, Word k) {
  if (module[0] & kPackedRecordBit) return PackedFieldValue(module, k);
  DAG field = MemberEntryName(DagOp(DagOp(definition, kModdefExports), k));
  return FetchRecordField(module, field, EmptyExpseq, 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------

DAG LookupModuleMember(DAG module, DAG name, int includeLocals) {
  DAG definition = InstanceDefinition(module);
  if (definition == nullptr || IsCompactRecord(module)) return nullptr;
  name = AskedName(name);
  if (!IsType(name, NAME)) return nullptr;
  MemberPlace place = FindPlace(definition, name);
  if (place.kind == kNowhere || (place.IsLocal() && !includeLocals)) return nullptr;
  return Loaded(MemberEntryName(InstanceEntry(module, place)));
}

DAG LookupModuleMemberValue(DAG module, DAG name, int load) {
  DAG definition = InstanceDefinition(module);
  if (definition == nullptr) return nullptr;
  name = AskedName(name);
  if (!IsType(name, NAME)) return nullptr;
  MemberPlace place = FindPlace(definition, name);
  if (place.kind == kNowhere) return nullptr;
  if (IsCompactRecord(module)) return place.kind == kExport ? FieldValueAt(module, definition, place.position) : nullptr;
  DAG member = MemberEntryName(InstanceEntry(module, place));
  if (!IsType(member, NAME)) return nullptr;
  if (load) Loaded(member);
  return NameValue(member);
}

DAG GetModuleInstanceMember(DAG module, DAG name) {
  DAG definition = InstanceDefinition(module);
  DAG asked = AskedName(name);
  if (definition != nullptr && IsType(asked, NAME)) {
    MemberPlace place = FindPlace(definition, asked);
    if (IsCompactRecord(module)) {
      // A record field is answered as it is declared (x::t for a typed one).
      if (place.kind == kExport) return DagOp(DagOp(definition, kModdefExports), place.position);
    } else if (place.IsExport() || (place.IsLocal() && ModuleLocalsVisible())) {
      return Loaded(MemberEntryName(InstanceEntry(module, place)));
    }
  }
  DAG moduleName = definition != nullptr ? DagOp(definition, kModdefName) : nullptr;
  if (IsType(moduleName, NAME)) KernelException(kMsgNotExportedNamed, moduleName, asked);
  KernelException(kMsgNotExported, asked);
}

DAG FindMemberOfName(DAG name, DAG module) {
  DAG definition = InstanceDefinition(module);
  if (definition == nullptr) return nullptr;
  name = AskedName(name);
  if (!IsType(name, NAME)) return nullptr;
  MemberPlace place = FindPlace(definition, name);
  if (!place.IsExport()) return nullptr;
  if (IsCompactRecord(module)) return place.kind == kExport ? FieldValueAt(module, definition, place.position) : nullptr;
  return Loaded(MemberEntryName(InstanceEntry(module, place)));
}

DAG FindModuleMemberOfType(DAG type, DAG module) {
  DAG definition = InstanceDefinition(module);
  if (definition == nullptr) return nullptr;
  if (IsCompactRecord(module)) {
    for (Word k = MemberCount(DagOp(definition, kModdefExports)); k >= 1; k--) {
      DAG v = FieldValueAt(module, definition, k);
      if (v != nullptr && CheckType(FollowedValue(v), type)) return v;
    }
    return nullptr;
  }
  // Static exports come after the ordinary ones, so they are searched first.
  DAG statics = ModuleWord(module, kModdefStaticExports);
  for (Word k = MemberCount(statics); k >= 1; k--) {
    DAG member = Loaded(MemberEntryName(DagOp(statics, k)));
    if (IsType(member, NAME) && NameValue(member) != nullptr && CheckType(FollowedValue(member), type)) return member;
  }
  DAG exports = DagOp(module, kModuleExports);
  for (Word k = MemberCount(exports); k >= 1; k--) {
    DAG member = Loaded(MemberEntryName(DagOp(exports, k)));
    if (IsType(member, NAME) && NameValue(member) != nullptr && CheckType(FollowedValue(member), type)) return member;
  }
  return nullptr;
}

DAG ResolveMemberName(DAG member, int flag, _ThreadLocalData *state) {
  (void)flag;
  if (!IsType(member, MEMBER)) return ImmediateInt(0);
  DAG part = DagOp(member, 1), name = DagOp(member, 2);
  if (part == EmptyExpseq) return name;
  DAG v = Simplify(eval(part, nullptr, state), 1, state);
  if (IsType(v, NAME)) v = EvalOneLevel(v);
  if (!IsType(v, MODULE)) return ImmediateInt(0);
  DAG found = LookupModuleMember(v, name, ModuleLocalsVisible());
  if (found == nullptr && IsCompactRecord(v) && FindMemberOfName(name, v) != nullptr) return AskedName(name);
  return found != nullptr ? found : ImmediateInt(0);
}
