// The secure-mode state shared by the settings, the checks and the start-up.
#pragma once

#include "io/io.h"

// The live settings. The checks read them without a lock: each list is
// replaced by storing one complete new sequence.
struct SecuritySettingsRecord {
  Word SECURE_MODE;
  Word SECURE_SYSCALL_ENABLED;
  DAG lists[6];
  bool initialised;
  // A spec file of that access kind (read, write, extcall) could not be
  // opened at the last initialisation: every check of the kind refuses.
  bool specFailed[3];
};
extern SecuritySettingsRecord Security;
extern KernelMutex SecuritySettingsMutex;

// Kept across restarts.
struct SecurityStartupRecord {
  StartupAccessLists kinds[3];  // read, write, extcall
  int64_t syscallValue;         // -1 not given
  int64_t modeValue;            // -1 not given
  bool optionPhaseOver;
};
extern SecurityStartupRecord SecurityStartup;

extern const char *const kSecureListNames[6];

inline DAG LoadList(int kind) { return __atomic_load_n(&Security.lists[kind], __ATOMIC_ACQUIRE); }
inline void StoreList(int kind, DAG value) { __atomic_store_n(&Security.lists[kind], value, __ATOMIC_RELEASE); }
// The list variables are collector roots from their first store on.
void RegisterSecurityRoots();

// The text of a NAME or STRING, else null.
const char *SecurityText(DAG x);
// Appends a heap copy of text (the array's growth rule; a failed allocation
// is reported on the standard error stream and the entry dropped).
void AppendPathArray(PathArray *array, const char *text);
void EmptyPathArray(PathArray *array);
// The array's texts as a new sequence of strings.
DAG SequenceFromPathArray(const PathArray &array);
// 1 when the best entry of the allow list matching a canonical name beats
// the best of the deny list (a tie refuses).
int WeighAccessLists(const char *resolved, DAG allowList, DAG denyList);
