// Records: modules without locals whose definition's first option is
// `record`, their fields being the exports. A plain record keeps instance
// names carrying the field values, as any module does; a packed record keeps
// the values themselves in its word 1; a squeezed record packs small codes
// into shared words (squeezed_fields.cpp). The Record constructor, the field
// reads and stores of member selection, and member reads by name.
#include <cstring>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/hostapi.h"
#include "modules/modules.h"
#include "simplify/simplify.h"

namespace {

const char kMsgPrototype[] = "prototype must be a structured record type or a record, but received %1";
const char kMsgNamedNoExport[] = "module `%1` does not export `%2`";
const char kMsgNoExport[] = "module does not export `%1`";
const char kMsgAssertion[] = "assertion failed in assignment to %1, expected %2, got %3";

constexpr Word kPackedBit = HeaderBit(41);
constexpr Word kSqueezedBit = HeaderBit(42);

bool IsNamed(DAG x, const char *text) { return IsType(x, NAME) && strcmp(DagText(x), text) == 0; }

// The installed name, or a name of that text not simplified yet.
bool IsOptionName(DAG x, const char *text) {
  if (!IsType(x, NAME)) return false;
  if (x == naminstall(text)) return true;
  return !IsSimplified(x) && strcmp(DagText(x), text) == 0;
}

Word Count(DAG s) { return IsType(s, EXPSEQ) ? DagLength(s) - 1 : 0; }

DAG DeclaredName(DAG d) { return IsType(d, DCOLON) ? DagOp(d, 1) : d; }
DAG DeclaredType(DAG d) { return IsType(d, DCOLON) ? DagOp(d, 2) : nullptr; }

// The member a selection names: m:-x stands for x, a string for the name of
// its text, x::t for x.
DAG MemberName(DAG name) {
  for (;;) {
    if (IsType(name, MEMBER)) name = DagOp(name, 2);
    else if (IsType(name, DCOLON)) name = DagOp(name, 1);
    else if (IsType(name, STRING)) return naminstall(DagText(name));
    else return name;
  }
}

DAG DefinitionName(DAG module) {
  DAG def = DagOp(module, 2);
  if (!IsType(def, MODDEF) || DagLength(def) <= 9) return nullptr;
  DAG name = DagOp(def, 9);
  return name == EmptyExpseq || name == nullptr ? nullptr : name;
}

[[noreturn]] void RaiseNoExport(DAG module, DAG name) {
  if (DAG moduleName = DefinitionName(module)) KernelException(kMsgNamedNoExport, moduleName, name);
  KernelException(kMsgNoExport, name);
}

bool IsCompactRecord(DAG module) { return (module[0] & (kPackedBit | kSqueezedBit)) != 0; }

// The value a packed field holds (null: none).
DAG PackedValue(DAG record, Word k) {
  DAG values = DagOp(record, 1);
  if (k >= DagLength(values)) return nullptr;
  return (DAG)__atomic_load_n(&values[k], __ATOMIC_ACQUIRE);
}

DAG InstanceName(DAG entry) { return IsType(entry, DCOLON) ? DagOp(entry, 1) : entry; }

}  // namespace

bool IsRecordDefinition(DAG def) {
  if (!IsType(def, MODDEF) || DagLength(def) > 10) return false;
  DAG options = DagOp(def, 3);
  DAG first = IsType(options, EXPSEQ) ? (DagLength(options) > 1 ? DagOp(options, 1) : nullptr) : options;
  if (!IsOptionName(first, "record")) return false;
  return Count(DagOp(def, 2)) == 0;
}

bool IsRecord(DAG x) { return IsType(x, MODULE) && IsRecordDefinition(DagOp(x, 2)); }

Word FindRecordField(DAG record, DAG name) {
  name = MemberName(name);
  if (!IsType(name, NAME)) return 0;
  DAG fields = DagOp(DagOp(record, 2), 4);
  Word n = Count(fields);
  for (Word k = 1; k <= n; k++)
    if (DeclaredName(DagOp(fields, k)) == name) return k;
  // A name of the same text that is not the installed one (a record read
  // from elsewhere, an escaped local) names the same field.
  for (Word k = 1; k <= n; k++) {
    DAG field = DeclaredName(DagOp(fields, k));
    if (IsType(field, NAME) && strcmp(DagText(field), DagText(name)) == 0) return k;
  }
  return 0;
}

DAG RecordFieldValue(DAG record, Word k) {
  if (record[0] & kPackedBit) return PackedValue(record, k);
  if (record[0] & kSqueezedBit) return DecodeSqueezedField(record, k);
  DAG entries = DagOp(record, 1);
  if (k >= DagLength(entries)) return nullptr;
  DAG name = InstanceName(DagOp(entries, k));
  return IsType(name, NAME) ? GetNameValue(name) : nullptr;
}

DAG FetchRecordField(DAG module, DAG member, DAG selection, int mode) {
  if (!IsType(module, MODULE)) return nullptr;
  DAG name = MemberName(member);
  if (IsCompactRecord(module)) {
    Word k = FindRecordField(module, name);
    if (k == 0) {
      if (mode == 1) return nullptr;
      RaiseNoExport(module, name);
    }
    DAG value = RecordFieldValue(module, k);
    if (value != nullptr) return value;
    // A field without a value reads as its selection.
    DAG base = selection != nullptr && selection != EmptyExpseq ? selection : module;
    return Simplify(new3(DagTypeBits(MEMBER), base, name), 1, CurrentThreadState());
  }
  DAG found = nullptr;
  if (IsRecordDefinition(DagOp(module, 2))) {
    Word k = FindRecordField(module, name);
    if (k != 0 && k < DagLength(DagOp(module, 1))) found = DagOp(DagOp(module, 1), k);
  } else if (mode != 1) {
    return GetModuleInstanceMember(module, name);
  } else {
    found = LookupModuleMember(module, name, 1);
  }
  if (found == nullptr) {
    if (mode == 1) return nullptr;
    RaiseNoExport(module, name);
  }
  if (mode == 1) {
    // The path mode: the member's value, or its name while it has none.
    DAG n = InstanceName(found);
    DAG value = IsType(n, NAME) ? GetNameValue(n) : nullptr;
    return value != nullptr ? value : n;
  }
  return found;
}

void StoreRecordField(DAG record, DAG member, DAG recordExpression, int flag, DAG value) {
  (void)recordExpression, (void)flag;
  DAG name = MemberName(member);
  Word k = IsRecord(record) ? FindRecordField(record, name) : 0;
  if (k == 0) RaiseNoExport(record, name);
  DAG declaration = DagOp(DagOp(DagOp(record, 2), 4), k);
  _ThreadLocalData *state = CurrentThreadState();
  DAG type = DeclaredType(declaration);
  if (type != nullptr && KernelOptions.assertlevel == 2 && !((record[0] & kSqueezedBit) && IsSqueezedBitField(record, k)) &&
      !CheckType(value, type)) {
    state->ErrorKind = kErrorAssertion;
    KernelException(kMsgAssertion, DeclaredName(declaration), type, value);
  }
  if (record[0] & kSqueezedBit) {
    StoreSqueezedField(record, ImmediateInt((int64_t)k), value);
    return;
  }
  DAG values = DagOp(record, 1);
  if (record[0] & kPackedBit) {
    __atomic_store_n(&values[k], (Word)value, __ATOMIC_RELEASE);
    return;
  }
  DAG n = InstanceName(DagOp(values, k));
  if (n[0] & kNameThreadLocalBit)
    SetThreadLocalValue(n, value);
  else
    __atomic_store_n(&n[1], (Word)value, __ATOMIC_RELEASE);
}

// ---------------------------------------------------------------------------
// Members by name
// ---------------------------------------------------------------------------

namespace {

// The member of that name when it holds a procedure: the member's name, or
// for a packed or squeezed record the procedure; a member holding a module
// stands for that module's ModuleApply.
DAG CallableMember(DAG module, DAG name, int depth) {
  DAG holder = nullptr, value = nullptr;
  if (IsCompactRecord(module)) {
    Word k = FindRecordField(module, name);
    if (k == 0) return nullptr;
    holder = value = RecordFieldValue(module, k);
  } else {
    DAG member;
    if (IsRecordDefinition(DagOp(module, 2))) {
      Word k = FindRecordField(module, name);
      member = k == 0 ? nullptr : DagOp(DagOp(module, 1), k);
    } else {
      member = LookupModuleMember(module, name, 1);
    }
    if (member == nullptr) return nullptr;
    holder = InstanceName(member);
    if (!IsType(holder, NAME)) return nullptr;
    value = GetNameValue(holder);
  }
  if (IsType(value, PROC)) return holder;
  if (IsType(value, MODULE) && value != module && depth < 64)
    return CallableMember(value, naminstall("ModuleApply"), depth + 1);
  return nullptr;
}

}  // namespace

DAG GetRecordMember(DAG module, DAG name) {
  if (!IsType(module, MODULE)) return nullptr;
  return CallableMember(module, MemberName(name), 0);
}

DAG GetRecordMemberValue(DAG module, DAG name) {
  if (!IsType(module, MODULE)) return nullptr;
  name = MemberName(name);
  if (IsRecordDefinition(DagOp(module, 2))) {
    Word k = FindRecordField(module, name);
    return k == 0 ? nullptr : RecordFieldValue(module, k);
  }
  if (DAG member = LookupModuleMember(module, name, 1)) {
    member = InstanceName(member);
    if (IsType(member, NAME)) return GetNameValue(member);
  }
  // An option name = value of the definition.
  DAG def = DagOp(module, 2);
  DAG options = IsType(def, MODDEF) ? DagOp(def, 3) : nullptr;
  DAG found = nullptr;
  for (Word i = 1; IsType(options, EXPSEQ) && i < DagLength(options); i++) {
    DAG o = DagOp(options, i);
    if (IsType(o, EQUATION) && IsType(DagOp(o, 1), NAME) && IsType(name, NAME) &&
        strcmp(DagText(DagOp(o, 1)), DagText(name)) == 0)
      found = DagOp(o, 2);
  }
  return found;
}

// ---------------------------------------------------------------------------
// The Record constructor
// ---------------------------------------------------------------------------

namespace {

// The fields gathered so far: three parallel sequences (names, types,
// values; null where a field has none), nodes so that the collector sees them.
struct FieldSpecs {
  DAG names, types, values;
  Word used = 0;
};

void AddField(FieldSpecs *s, DAG name, DAG type, DAG value) {
  for (Word k = 1; k <= s->used; k++) {
    if (strcmp(DagText(DagOp(s->names, k)), DagText(name)) != 0) continue;
    // A field given again after it was inherited refines the inherited one.
    if (type != nullptr) DagOp(s->types, k) = type;
    if (value != nullptr) DagOp(s->values, k) = value;
    return;
  }
  s->used++;
  DagOp(s->names, s->used) = naminstall(DagText(name));
  DagOp(s->types, s->used) = type;
  DagOp(s->values, s->used) = value;
}

// A field as written: name, name::type, or either = value.
bool AddSpecification(FieldSpecs *s, DAG spec) {
  DAG value = nullptr;
  if (IsType(spec, EQUATION)) {
    value = DagOp(spec, 2);
    spec = DagOp(spec, 1);
  }
  if (IsType(spec, NAME)) {
    AddField(s, spec, nullptr, value);
    return true;
  }
  if (IsType(spec, DCOLON) && IsType(DagOp(spec, 1), NAME)) {
    AddField(s, DagOp(spec, 1), DagOp(spec, 2), value);
    return true;
  }
  return false;
}

void AddPrototype(FieldSpecs *s, DAG proto) {
  if (IsRecord(proto)) {
    DAG fields = DagOp(DagOp(proto, 2), 4);
    for (Word k = 1; k <= Count(fields); k++) {
      DAG d = DagOp(fields, k);
      AddField(s, DeclaredName(d), DeclaredType(d), RecordFieldValue(proto, k));
    }
    return;
  }
  // The structured type record(a, b::t, ...).
  if (IsType(proto, FUNCTION) && IsNamed(DagOp(proto, 1), "record")) {
    DAG args = DagOp(proto, 2);
    Word n = IsType(args, EXPSEQ) ? Count(args) : 1;
    for (Word i = 1; i <= n; i++) {
      DAG d = IsType(args, EXPSEQ) ? DagOp(args, i) : args;
      if (!(IsType(d, NAME) || (IsType(d, DCOLON) && IsType(DagOp(d, 1), NAME)))) KernelException(kMsgPrototype, proto);
    }
    for (Word i = 1; i <= n; i++) {
      DAG d = IsType(args, EXPSEQ) ? DagOp(args, i) : args;
      AddField(s, DeclaredName(d), DeclaredType(d), nullptr);
    }
    return;
  }
  KernelException(kMsgPrototype, proto);
}

Word ProtoFieldCount(DAG proto) {
  if (IsRecord(proto)) return Count(DagOp(DagOp(proto, 2), 4));
  if (IsType(proto, FUNCTION)) return IsType(DagOp(proto, 2), EXPSEQ) ? Count(DagOp(proto, 2)) : 1;
  return 0;
}

}  // namespace

DAG NewRecord(DAG names, DAG types, DAG values, Word n, int kind, _ThreadLocalData *state) {
  DAG empty = EmptyExpseq;
  // Field values are kept as their shared copies, whoever built them: a
  // packed record's words are never simplified later, and a squeezed one
  // compares its values with the codes' by identity.
  auto value = [&](Word k) {
    DAG v = DagOp(values, k);
    return v != nullptr ? Simplify(v, 1, state) : nullptr;
  };
  DAG declarations = newl2(n + 1, DagTypeBits(EXPSEQ));
  for (Word k = 1; k <= n; k++) {
    DAG name = DagOp(names, k), type = DagOp(types, k);
    DagOp(declarations, k) = type != nullptr ? new3(DagTypeBits(DCOLON), name, type) : name;
  }
  DAG record = naminstall("record");
  DAG options = kind == 0 ? new2(DagTypeBits(EXPSEQ), record)
                          : new3(DagTypeBits(EXPSEQ), record, naminstall(kind == 1 ? "packed" : "squeezed"));
  DAG def = new10(DagTypeBits(MODDEF), empty, empty, options, declarations, empty, empty, empty, empty, empty);
  def = Simplify(def, 1, state);
  DAG module = new4(DagTypeBits(MODULE), empty, def, empty);
  if (kind == 0) {
    DAG entries = newl2(n + 1, DagTypeBits(EXPSEQ));
    DagOp(module, 1) = entries;
    for (Word k = 1; k <= n; k++) {
      DAG name = ShallowCopyDag(DagOp(names, k));
      name[0] &= ~(kNameNotLookedUpBit | kNameThreadLocalBit);
      DagOp(name, 1) = value(k);
      DagOp(name, 2) = empty;
      DAG type = DagOp(types, k);
      DagOp(entries, k) = type != nullptr ? new3(DagTypeBits(DCOLON), name, type) : name;
    }
  } else if (kind == 1) {
    DAG fields = newl2(n + 1, DagTypeBits(EXPSEQ));
    DagOp(module, 1) = fields;
    for (Word k = 1; k <= n; k++) DagOp(fields, k) = value(k);
    module[0] |= kPackedBit;
  } else {
    module[0] |= kSqueezedBit;
    Word words = SqueezedRecordWords(module);
    DAG packed = newl2(words + 1, DagTypeBits(EXPSEQ));
    DagOp(module, 1) = packed;
    for (Word k = 1; k <= n; k++)
      if (IsSqueezedBitField(module, k)) DagOp(packed, SqueezedFieldWord(module, k)) = ImmediateInt(0);
    for (Word k = 1; k <= n; k++)
      if (DagOp(values, k) != nullptr) StoreSqueezedField(module, ImmediateInt((int64_t)k), value(k));
  }
  return Simplify(module, 1, state);
}

DAG RecordBuiltin(DAG head, DAG args, Word countPlusOne) {
  _ThreadLocalData *state = CurrentThreadState();
  Word n = countPlusOne > 0 ? countPlusOne - 1 : 0;
  int kind = 0;
  DAG index = IsType(head, TABLEREF) ? DagOp(head, 2) : nullptr;
  Word indexCount = index == nullptr ? 0 : IsType(index, EXPSEQ) ? Count(index) : 1;
  auto indexAt = [&](Word i) { return IsType(index, EXPSEQ) ? DagOp(index, i) : index; };
  auto argAt = [&](Word i) { return IsType(args, EXPSEQ) ? DagOp(args, i) : args; };
  Word capacity = n;
  for (Word i = 1; i <= n; i++) capacity += ProtoFieldCount(argAt(i));
  // The index comes as written: a prototype named there is evaluated here.
  DAG given = index == nullptr ? nullptr : newl2(indexCount + 1, DagTypeBits(EXPSEQ));
  for (Word i = 1; i <= indexCount; i++) {
    DAG x = indexAt(i);
    if (!IsOptionName(x, "packed") && !IsOptionName(x, "squeezed")) {
      x = Simplify(eval(x, nullptr, state), 1, state);
      if (IsType(x, NAME) && IsType(GetNameValue(x), MODULE)) x = GetNameValue(x);
    }
    DagOp(given, i) = x;
  }
  auto givenAt = [&](Word i) { return DagOp(given, i); };
  for (Word i = 1; i <= indexCount; i++) capacity += ProtoFieldCount(givenAt(i));
  FieldSpecs s;
  s.names = newl2(capacity + 1, DagTypeBits(EXPSEQ));
  s.types = newl2(capacity + 1, DagTypeBits(EXPSEQ));
  s.values = newl2(capacity + 1, DagTypeBits(EXPSEQ));
  for (Word i = 1; i <= indexCount; i++) {
    DAG x = givenAt(i);
    if (IsOptionName(x, "packed")) kind = 1;
    else if (IsOptionName(x, "squeezed")) kind = 2;
    else AddPrototype(&s, x);
  }
  for (Word i = 1; i <= n; i++) {
    DAG x = argAt(i);
    if (!AddSpecification(&s, x)) AddPrototype(&s, x);
  }
  return NewRecord(s.names, s.types, s.values, s.used, kind, state);
}
