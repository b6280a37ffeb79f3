// The messages of the thread layer, each spelled once; shared by the thread
// creation of kernel threads, of pool threads and of the collector thread.
#pragma once

inline constexpr char kMsgNoThreadAttributes[] = "could not create thread attributes";
inline constexpr char kMsgIllegalStackSize[] = "illegal stack size %1";
inline constexpr char kMsgNoThreadStackSizes[] = "this platform does not support thread specific stack sizes";
inline constexpr char kMsgCannotSetStackSize[] = "could not set thread stack size";
inline constexpr char kMsgIllegalDetachState[] = "illegal detach state specified";
inline constexpr char kMsgCannotSetDetachState[] = "could not set thread detach state";
inline constexpr char kMsgNoResources[] = "could not create a new thread, insufficient system resources";
inline constexpr char kMsgInvalidAttributes[] =
    "could not create a new thread, invalid attributes specified (kernel error)";
inline constexpr char kMsgPermissionDenied[] = "could not create a new thread, permission denied";
inline constexpr char kMsgUnknownCreateError[] = "could not create a new thread, unknown error";
inline constexpr char kMsgNoThreadMemory[] = "could  not allocate memory for new thread";
inline constexpr char kMsgNoCollectorAttributes[] = "could not create garbage collector thread attributes";
inline constexpr char kMsgIllegalCollectorStackSize[] = "illegal garbage collector thread stack size %d";
inline constexpr char kMsgCannotSetCollectorStackSize[] = "could not set garbage collector thread stack size";
inline constexpr char kMsgCouldNotCreateTask[] = "could not create new task\n";
inline constexpr char kMsgTaskSizeNotPositive[] = "positive integer expected for tasksize, %1 received";
inline constexpr char kMsgTaskSizeTooLarge[] = "tasksize argument too large";
