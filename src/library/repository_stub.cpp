// Repository look-ups in their least form, until the repositories exist: no
// repository has an entry, so no name's kind is known; a name loads only the
// definition shipped inside the kernel, if it has one.
#include "library/library.h"

DAG LookupRepositoryMemberKind(DAG name, DAG repositories, int flag, int lock) {
  (void)name;
  (void)repositories;
  (void)flag;
  (void)lock;
  return naminstall("FAIL");
}

void readstore(DAG name, DAG unused, _ThreadLocalData *state) {
  (void)unused;
  (void)state;
  constexpr Word kNameLibraryPendingBit = HeaderBit(41);
  if (!IsType(name, NAME)) return;
  ClearHeaderFlag(name, kNameLibraryPendingBit);
  LoadShippedDefinition(name, state);
}
