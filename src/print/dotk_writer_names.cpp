// The .k writer's NAME, MODDEF and MODULE records: global and local names with
// their `_local` marks, module members that can be found again, the record
// forms and the placeholder name of an unnamed module.
#include <pthread.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <random>

#include "eval/errors.h"
#include "eval/eval.h"
#include "library/library.h"
#include "library/repository.h"
#include "modules/modules.h"
#include "print/dotk_writer_internal.h"
#include "print/printer_internal.h"
#include "simplify/simplify.h"

// Local names and unnamed modules are named in the text by opaque ids, never
// by heap addresses, which would tell a peer where things live and invite it
// to hand them back. A local name's id is a keyed hash of its address: the
// same for the NAME as long as it lives, unrelated to the address without the
// key, and no table that keeps dead names alive.
static KernelMutex DotKIdMutex;
static DAG PlaceholderNames;  // MODULE -> its "_m" NAME (the NAME holds the module anyway)
KOVRA_STATIC_ROOT(PlaceholderNames);
static uint64_t NextModuleId = 1;
static uint64_t LocalNameKey[2];
static pthread_once_t LocalNameKeyOnce = PTHREAD_ONCE_INIT;

static void MakeLocalNameKey() {
  std::random_device source;
  for (uint64_t &k : LocalNameKey) k = ((uint64_t)source() << 32) ^ source();
}

static uint64_t LocalNameId(DAG name) {
  pthread_once(&LocalNameKeyOnce, MakeLocalNameKey);
  uint64_t block[3] = {LocalNameKey[0], (uint64_t)(Word)name, LocalNameKey[1]};
  return hashnstring(reinterpret_cast<const char *>(block), sizeof block);
}

// The installed "_m<id>" NAME of an unnamed module, whose value is the module.
static DAG ModulePlaceholderName(DAG module) {
  return RunLocked<MutexRegion>(DotKIdMutex, [&]() -> DAG {
    if (PlaceholderNames == nullptr) PlaceholderNames = newhashtab(64);
    // Many modules hand the table over to DynHash.
    Word *pair = TableSearch(PlaceholderNames, (Word)module);
    if (Found(pair)) return (DAG)pair[1];
    char text[32];
    snprintf(text, sizeof text, "_m%" PRIu64, NextModuleId++);
    DAG name = naminstall(text);
    DagOp(name, 1) = module;
    TableInsert(PlaceholderNames, (Word)module, (Word)name);
    return name;
  });
}

static bool IsGlobalName(DAG b) {
  Word *pair = FindName(DagText(b));
  return Found(pair) && (DAG)pair[1] == b;
}

static DAG InstalledNameOfText(const char *text) {
  Word *pair = FindName(text);
  return Found(pair) ? (DAG)pair[1] : nullptr;
}

static DAG ModuleValue(DAG name) {
  if (!IsType(name, NAME)) return nullptr;
  DAG v = GetNameValue(name);
  return IsType(v, MODULE) ? v : nullptr;
}

// Whether name is among the names of a module instance's sequence (a
// `name::type` entry by its name), searched from the last.
static bool IsInNameSequence(DAG name, DAG seq) {
  if (!IsType(seq, EXPSEQ)) return false;
  for (Word i = DagLength(seq) - 1; i >= 1; i--) {
    DAG e = DagOp(seq, i);
    if (e == name || (IsType(e, DCOLON) && DagOp(e, 1) == name)) return true;
  }
  return false;
}

static int IsModuleMemberReachable(DAG obj, DAG p) {
  for (;;) {
    if (IsNameWithTextNode(obj, "ModuleApply")) return 0;
    DAG s = ModuleValue(p);
    if (s == nullptr) return 1;
    if (!IsInNameSequence(obj, DagOp(s, 1))) return IsInNameSequence(obj, DagOp(s, 3)) ? 1 : 0;
    DAG p2 = FindModuleNameAttribute(p);
    if (p2 != nullptr) {
      obj = p;
      p = p2;
      continue;
    }
    DAG global = InstalledNameOfText(DagText(p));
    if (global == nullptr) return 1;
    if (global == p) return 0;
    DAG v = GetNameValue(global);
    return v == s ? 0 : 1;
  }
}

static bool IsModuleNameEquationNode(DAG e) {
  return IsType(e, EQUATION) && IsNamedAs(DagOp(e, 1), "modulename");
}

static DAG MarkModuleMember(DAG a) {
  DAG local = naminstall("_local");
  if (!IsType(a, EXPSEQ)) return new3(DagTypeBits(EQUATION), local, a);
  DAG copy = ShallowCopyDag(a);
  for (Word i = 1; i < DagLength(copy); i++) {
    if (IsModuleNameEquationNode(DagOp(copy, i))) {
      DagOp(copy, i) = new3(DagTypeBits(EQUATION), local, DagOp(copy, i));
      break;
    }
  }
  return copy;
}

static DAG MarkLocalNameAttributes(DAG b) {
  DAG a = DagOp(b, 2);
  if (a == nullptr) a = EmptyExpseq;
  DAG m = FindModuleNameAttribute(b);
  if (m == nullptr) {
    char text[32];
    snprintf(text, sizeof text, "_n%" PRIu64, LocalNameId(b));
    DAG e = new3(DagTypeBits(EQUATION), naminstall("_local"), naminstall(text));
    if (IsType(a, EXPSEQ)) return Append2(ShallowCopyDag(a), e);
    return new3(DagTypeBits(EXPSEQ), a, e);
  }
  if (strcmp(DagText(b), "ModuleApply") == 0) return a;
  DAG d = ModuleValue(m);
  if (d == nullptr) return MarkModuleMember(a);
  if (IsInNameSequence(b, DagOp(d, 1))) {
    DAG m2 = FindModuleNameAttribute(m);
    bool reachable;
    if (m2 != nullptr) {
      reachable = IsModuleMemberReachable(m, m2) == 0;
    } else {
      DAG global = InstalledNameOfText(DagText(m));
      reachable = global != nullptr && (global == m || GetNameValue(global) == d);
    }
    return reachable ? a : MarkModuleMember(a);
  }
  if (IsInNameSequence(b, DagOp(d, 3))) return MarkModuleMember(a);
  return a;
}

// The value slot of a NAME record: the value (written with the NAME as the
// current name), or `G` for none, for a nested record or without values.
static void WriteNameValueSlot(DAG b, DAG value, DotKWriter *w) {
  if (w->depth > w->nameValueDepth || value == nullptr || w->noValues) {
    PutChar(w, 'G');
    return;
  }
  DAG saved = w->currentName;
  w->currentName = b;
  WriteDotK(value, w);
  w->currentName = saved;
}

// kernelopts(opaquemodules) off for the life of the object, so that a
// module's locals can be named through it.
class ModuleLocalsVisible {
 public:
  ModuleLocalsVisible() {
    saved_ = RunLocked<MutexRegion>(KernelOptionsMutex, [] {
      int old = OpaqueModules;
      OpaqueModules = 0;
      return old;
    });
  }
  ~ModuleLocalsVisible() {
    RunLocked<MutexRegion>(KernelOptionsMutex, [this] { OpaqueModules = saved_; });
  }
  ModuleLocalsVisible(const ModuleLocalsVisible &) = delete;
  ModuleLocalsVisible &operator=(const ModuleLocalsVisible &) = delete;

 private:
  int saved_;
};

// The value written for the object v of a reference name. A module member
// that another repository references, and whose module this archive does not
// hold, is written as the selection M:-x of its module M, so that the reader
// reaches the member through the module the other repository provides; x is
// the member's global name, by which this kernel selects members (the
// instance NAME would be a reference to the very object being written). A
// module name that no longer holds a module exporting x is refused, as for
// a module without the member: a copy of the value would part the object
// from the member the other repository shares. A module local cannot be
// selected once modules are opaque: its value is written, as for anything
// else.
static DAG ReferencedObjectValue(DAG v, RepositoryRecord *record) {
  if (!IsType(v, NAME)) return v;
  bool elsewhere = RunLocked<MutexRegion>(RepositoryLock, [&] { return IsObjectReferencedElsewhere(record, v); });
  if (elsewhere) {
    if (v[0] & kNameNotLookedUpBit) LoadWithScratchTable(v, CurrentThreadState());
    DAG m = FindModuleNameAttribute(v);
    if (m != nullptr && IsType(m, NAME) && !ArchiveHasDotKMember(record, m)) {
      DAG module = GetNameValue(m);
      DAG global = naminstall(DagText(v));
      DAG member;
      {
        ModuleLocalsVisible visible;
        member = GetModuleInstanceMember(module, global);
      }
      if (LookupModuleMember(module, global, 0) == member) return new3(DagTypeBits(MEMBER), m, global);
    }
  }
  return GetNameValue(v);
}

// A local name written into a repository: the first time in the archive's
// reference tables it stands as an object reference (`c`, its text and the
// reference's text), the object to be written as a member of its own; a
// reference name itself (the record of such a member) carries its object's
// value and attributes.
static void WriteRepositoryName(DAG b, DotKWriter *w) {
  auto *record = static_cast<RepositoryRecord *>(w->saveContext);
  if (FindReferenceName(record, DagText(b)) == nullptr) {
    PutChar(w, 'c');
    WriteCountedText(DagText(b), w);
    DAG r = GetObjectReferenceName(record, b);
    WriteCountedText(DagText(r), w);
    AddPendingObject(record, r);
    return;
  }
  DAG v = GetNameValue(b);
  PutChar(w, VariantChar(NAME));
  WriteCountedText(DagText(b), w);
  DAG value = nullptr;
  if (v != nullptr && w->depth <= w->nameValueDepth && !w->noValues) {
    value = ReferencedObjectValue(v, record);
    if (value != nullptr) value = KeepNode(value, w);
  }
  WriteNameValueSlot(b, value, w);
  WriteDotK(IsType(v, NAME) ? DagOp(v, 2) : nullptr, w);
}

void WriteNameRecord(DAG b, DotKWriter *w) {
  bool local = !IsGlobalName(b);
  if (local && w->saveContext != nullptr) {
    WriteRepositoryName(b, w);
    return;
  }
  DAG attributes = DagOp(b, 2);
  bool plainAttributes = attributes == nullptr || attributes == EmptyExpseq || attributes == naminstall("protected");
  bool attributed = w->depth <= w->nameValueDepth || w->nameAlwaysAttributed || w->keepLocalNames ||
                    (!plainAttributes && (w->display || w->saveContext == nullptr));
  PutChar(w, attributed ? VariantChar(NAME) : TypeChar(NAME));
  WriteCountedText(DagText(b), w);
  WriteNameValueSlot(b, w->depth <= w->nameValueDepth ? GetNameValue(b) : nullptr, w);
  if (!attributed) return;
  if (local && !w->keepLocalNames)
    WriteBuilt(MarkLocalNameAttributes(b), w);
  else if (local && w->display && InstalledNameOfText(DagText(b)) == nullptr && ModuleValue(b) != nullptr)
    WriteBuilt(MarkLocalNameAttributes(b), w);
  else
    WriteDotK(attributes, w);
}

// Field names and the definition's name lists carry no values and no marks of their own.
struct NameFlagsScope {
  DotKWriter *w;
  int32_t depth;
  bool always, keep;
  explicit NameFlagsScope(DotKWriter *writer)
      : w(writer), depth(writer->nameValueDepth), always(writer->nameAlwaysAttributed),
        keep(writer->keepLocalNames) {
    w->nameValueDepth = 0;
    w->nameAlwaysAttributed = false;
    w->keepLocalNames = false;
  }
  ~NameFlagsScope() {
    w->nameValueDepth = depth;
    w->nameAlwaysAttributed = always;
    w->keepLocalNames = keep;
  }
};

static DAG EntryName(DAG e) { return IsType(e, DCOLON) ? DagOp(e, 1) : e; }

static void WriteValueAndAttributes(DAG e, DotKWriter *w) {
  DAG name = EntryName(e);
  if (!IsType(name, NAME)) {
    WriteDotK(name, w);
    PutChar(w, 'G');
    return;
  }
  WriteDotK(GetNameValue(name), w);
  WriteDotK(DagOp(name, 2), w);
}

// The definition's name at the place of x among the instance names of the
// modules being written with values (x::t by x), or null.
static DAG TemplateOfInstanceName(DAG x, const DotKValueModule *frames) {
  DAG name = EntryName(x);
  if (!IsType(name, NAME)) return nullptr;
  for (const DotKValueModule *f = frames; f != nullptr; f = f->outer) {
    DAG d = DagOp(f->module, 2);
    // Exports: word 1 of the instance, word 4 of the definition; locals: 3 and 2.
    static const Word places[2][2] = {{1, 4}, {3, 2}};
    for (const auto &place : places) {
      DAG instances = DagOp(f->module, place[0]), templates = DagOp(d, place[1]);
      if (!IsType(instances, EXPSEQ) || !IsType(templates, EXPSEQ)) continue;
      Word n = std::min(DagLength(instances), DagLength(templates));
      for (Word k = 1; k < n; k++)
        if (EntryName(DagOp(instances, k)) == name) return EntryName(DagOp(templates, k));
    }
  }
  return nullptr;
}

DAG LexicalsAsWritten(DAG lexicals, DotKWriter *w) {
  if (w->valueModules == nullptr || !IsType(lexicals, EXPSEQ)) return lexicals;
  DAG copy = nullptr;
  for (Word j = 2; j < DagLength(lexicals); j += 2) {
    DAG t = TemplateOfInstanceName(DagOp(lexicals, j), w->valueModules);
    if (t == nullptr) continue;
    if (copy == nullptr) copy = KeepNode(ShallowCopyDag(lexicals), w);
    DagOp(copy, j) = t;
  }
  return copy != nullptr ? copy : lexicals;
}

void WriteModdefBody(DAG d, DAG nameOverride, DotKWriter *w) {
  Word n = DagLength(d);
  if (n == 10) {
    PutChar(w, TypeChar(MODDEF));
  } else {
    PutChar(w, 'v');
    WriteDotKCount((int64_t)n, w);
  }
  for (Word i = 1; i < n; i++) {
    DAG x = DagOp(d, i);
    // Line information names files of this machine: a module's stays here.
    if (i == 6 && IsType(x, EXPSEQ) && DagLength(x) > 1 && IsType(DagOp(x, 1), LIST)) x = EmptyExpseq;
    if (i == 8) x = LexicalsAsWritten(x, w);
    if (i == 9 && nameOverride != nullptr) x = nameOverride;
    WriteDotK(x, w);
  }
}

static DAG FirstOption(DAG d) {
  DAG options = DagOp(d, 3);
  if (IsType(options, EXPSEQ)) return DagLength(options) >= 2 ? DagOp(options, 1) : nullptr;
  return options;
}

static bool IsObjectOption(DAG first) {
  if (IsType(first, FUNCTION)) first = DagOp(first, 1);
  return IsNamedAs(first, "object");
}

// The value of member(b), the call simplified and evaluated.
static DAG CallObjectMember(DAG member, DAG b, DotKWriter *w) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG call = KeepNode(Simplify(newFUNCTION(member, new2(DagTypeBits(EXPSEQ), b)), 1, state), w);
  return KeepNode(eval(call, nullptr, state), w);
}

// An object other than the class being written as a name's value: its
// ModulePreserialize's answer is written in its place; with a definition read
// from .k text (header bit 46) and no display, the expression its
// ModuleDeconstruct answers is written after `|`, for the reader to evaluate.
static bool WriteObjectByItsMembers(DAG b, DAG d, DotKWriter *w) {
  DAG name = DagLength(d) > 9 ? DagOp(d, 9) : nullptr;
  if (w->currentName != nullptr && name == w->currentName) return false;
  if (DAG p = GetRecordMemberValue(b, naminstall("ModulePreserialize"))) {
    DAG r = CallObjectMember(p, b, w);
    if (r != b) {
      WriteReplacement(b, r, w);
      return true;
    }
  }
  if (w->display || (d[0] & HeaderBit(46)) == 0) return false;
  DAG q = GetRecordMemberValue(b, naminstall("ModuleDeconstruct"));
  if (q == nullptr) return false;
  DAG r = CallObjectMember(q, b, w);
  if (r == nullptr || r == b || (IsType(r, FUNCTION) && DagOp(r, 1) == w->currentName)) return false;
  GiveUpNumber(b, w);
  PutChar(w, '|');
  WriteDotK(r, w);
  return true;
}

void WriteModuleRecord(DAG b, DotKWriter *w) {
  DAG d = DagOp(b, 2);
  DAG first = IsType(d, MODDEF) ? FirstOption(d) : nullptr;
  if (IsType(d, MODDEF) && IsObjectOption(first) && WriteObjectByItsMembers(b, d, w)) return;
  if (IsType(d, MODDEF) && IsNamedAs(first, "record") && DagOp(d, 2) == EmptyExpseq && DagLength(d) <= 10) {
    DAG fields = DagOp(d, 4);
    DAG values = DagOp(b, 1);
    bool packed = (b[0] & HeaderBit(41)) != 0, squeezed = (b[0] & HeaderBit(42)) != 0;
    PutChar(w, packed ? 'x' : squeezed ? '{' : 'u');
    Word n = IsNode(fields) ? DagLength(fields) : 1;
    WriteDotKCount((int64_t)n, w);
    for (Word k = 1; k < n; k++) {
      {
        NameFlagsScope scope(w);
        WriteDotK(DagOp(fields, k), w);
      }
      if (squeezed)
        WriteDotK(DecodeSqueezedField(b, k), w);
      else if (packed)
        WriteDotK(DagOp(values, k), w);
      else
        WriteValueAndAttributes(DagOp(values, k), w);
    }
    return;
  }
  if (IsType(d, MODDEF) && !w->display && w->saveContext == nullptr && !w->expandPolynomials) {
    PutChar(w, 'y');
    {
      NameFlagsScope scope(w);
      WriteDotK(DagOp(d, 4), w);
      WriteDotK(DagOp(d, 2), w);
    }
    {
      // The procedures among the values refer to the instance's names.
      struct Frame {
        DotKWriter *w;
        DotKValueModule self;
        Frame(DotKWriter *writer, DAG module) : w(writer), self{module, writer->valueModules} {
          w->valueModules = &self;
        }
        ~Frame() { w->valueModules = self.outer; }
      } frame(w, b);
      for (Word s = 1; s <= 3; s += 2) {
        DAG seq = DagOp(b, s);
        Word n = IsNode(seq) ? DagLength(seq) : 1;
        WriteDotKCount((int64_t)n, w);
        for (Word i = 1; i < n; i++) WriteValueAndAttributes(DagOp(seq, i), w);
      }
    }
    WriteDotK(d, w);
    return;
  }
  PutChar(w, TypeChar(MODULE));
  WriteDotK(DagOp(b, 1), w);
  if (!IsType(d, MODDEF) || DagLength(d) < 10 || DagOp(d, 9) != EmptyExpseq) {
    WriteDotK(d, w);
  } else {
    // The definition keeps its empty name: the placeholder is in the text only.
    DAG key = w->display ? KeepNode(ShallowCopyDag(d), w) : d;
    if (EnterRecord(key, w)) {
      WriteModdefBody(d, ModulePlaceholderName(b), w);
      w->depth--;
    }
  }
  WriteDotK(DagOp(b, 3), w);
}
