// Object reference names: the archive-wide identities (":-N") of objects
// saved as members of their own, such as module members. Each repository
// record maps reference texts and objects to their reference NAMEs; the
// NAMEs are protected from the collector while a table holds them.
#include <cstdio>
#include <cstring>

#include "eval/errors.h"
#include "library/library.h"
#include "library/repository.h"
#include "modules/module_internal.h"

namespace {

void SetValue(DAG name, DAG value) {
  if (name[0] & kNameThreadLocalBit) SetThreadLocalValue(name, value);
  else DagOp(name, 1) = value;
}

void Enter(RepositoryRecord *record, DAG reference, DAG object) {
  auto [at, added] = record->referenceNames.emplace(DagText(reference), reference);
  if (added) ProtectFromGC(reference);
  record->referencedObjects[object] = reference;
}

// The repository path recorded with an object's own reference (the
// attributes of its attributes), or null.
const char *OwnReferencePath(DAG object) {
  if (!IsType(object, NAME)) return nullptr;
  DAG a = (DAG)object[2];
  if (a == nullptr || !IsType(a, NAME)) return nullptr;
  DAG path = (DAG)a[2];
  return path != nullptr && IsType(path, STRING) ? DagText(path) : nullptr;
}

}  // namespace

DAG GetObjectReferenceName(RepositoryRecord *record, DAG object) {
  DAG reference = FindObjectReference(record, object);
  if (reference == nullptr) {
    // A number whose reference a read of this archive already registered
    // stands for another object (and its member): the next one is taken.
    char text[24];
    do {
      uint32_t number = NewObjectNumber(record);
      if (number == 0) KernelException("cannot create unique object reference identifier");
      snprintf(text, sizeof text, ":-%u", number);
    } while (FindReferenceName(record, text) != nullptr);
    reference = newLocalName(text, object, strinstall(record->path.c_str()));
    if (object[0] & kNameNotLookedUpBit) SetHeaderFlag(reference, kNameNotLookedUpBit);
    Enter(record, reference, object);
  }
  // An object still to be loaded from another repository is loaded first, so
  // that the member written here holds its definition.
  if (IsType(object, NAME) && (object[0] & kNameNotLookedUpBit) != 0) {
    // Another thread may be loading it: its address lock orders the two.
    AddressLockRegion held(object, CurrentThreadState());
    const char *own = OwnReferencePath(object);
    if ((object[0] & kNameNotLookedUpBit) != 0 && own != nullptr && record->basePath != own && record->path != own) {
      RunLocked<MutexRegion>(RepositoryLock, [&] { LoadWithScratchTable(object, CurrentThreadState()); });
      ClearHeaderFlag(reference, kNameNotLookedUpBit);
    }
  }
  return reference;
}

DAG RegisterObjectReference(RepositoryRecord *record, DAG reference, DAG object) {
  DAG known = FindReferenceName(record, DagText(reference));
  if (known != nullptr) return known;
  Enter(record, reference, object);
  SetValue(reference, object);
  DagOp(reference, 2) = strinstall(record->path.c_str());
  if (IsType(object, NAME)) DagOp(object, 2) = reference;
  return reference;
}

DAG FindReferenceName(const RepositoryRecord *record, const char *text) {
  auto it = record->referenceNames.find(text);
  return it == record->referenceNames.end() ? nullptr : it->second;
}

DAG FindObjectReference(const RepositoryRecord *record, DAG object) {
  auto it = record->referencedObjects.find(object);
  return it == record->referencedObjects.end() ? nullptr : it->second;
}

void AddPendingObject(RepositoryRecord *record, DAG reference) {
  if (record->pendingObjects.emplace(reference, reference).second) {
    ProtectFromGC(reference);
    record->pendingCount++;
  }
}

void ForgetModuleReferences(RepositoryRecord *record, DAG module) {
  if (!IsType(module, MODULE)) return;
  for (Word list : {kModuleExports, kModuleLocals}) {
    DAG names = DagOp(module, list);
    for (Word i = 1; i <= MemberCount(names); i++) {
      DAG name = MemberEntryName(DagOp(names, i));
      auto it = record->referencedObjects.find(name);
      if (it == record->referencedObjects.end()) continue;
      DAG reference = it->second;
      SetValue(name, nullptr);
      DagOp(name, 2) = EmptyExpseq;
      SetHeaderFlag(name, kNameNotLookedUpBit);
      auto at = record->referenceNames.find(DagText(reference));
      if (at != record->referenceNames.end() && at->second == reference) {
        record->referenceNames.erase(at);
        AllowGC(reference);
      }
      record->referencedObjects.erase(it);
    }
  }
}

bool IsObjectReferencedElsewhere(const RepositoryRecord *record, DAG object) {
  for (size_t i = 0; i < RepositoryCount(); i++) {
    const RepositoryRecord *top = RepositoryAt(i);
    auto holds = [&](const RepositoryRecord *r) { return r != record && FindObjectReference(r, object) != nullptr; };
    if (holds(top)) return true;
    for (const RepositoryRecord *c = top->firstChild; c != nullptr; c = c->next)
      if (holds(c)) return true;
  }
  return false;
}

// The reference NAMEs are only released: the objects' attributes and the
// values read meanwhile may still refer to them.
void ClearReferenceTables(RepositoryRecord *record) {
  for (auto &entry : record->referenceNames) AllowGC(entry.second);
  for (auto &entry : record->pendingObjects) AllowGC(entry.first);
  record->referenceNames.clear();
  record->referencedObjects.clear();
  record->pendingObjects.clear();
  record->pendingCount = 0;
}
