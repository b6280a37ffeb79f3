// Language-level mutexes and condition variables in their least form: every entry raises until they are built.
#include "eval/errors.h"
#include "threads/user_mutexes.h"

static const char kMsgNotYet[] = "%1 is not available yet";

DAG CreateUserMutex(int64_t count, DAG arguments) {
  KernelException(kMsgNotYet, naminstall("CreateUserMutex"));
}
DAG DestroyUserMutex(int64_t count, DAG arguments) {
  KernelException(kMsgNotYet, naminstall("DestroyUserMutex"));
}
DAG LockUserMutex(int64_t count, DAG arguments) {
  KernelException(kMsgNotYet, naminstall("LockUserMutex"));
}
DAG UnlockUserMutex(int64_t count, DAG arguments) {
  KernelException(kMsgNotYet, naminstall("UnlockUserMutex"));
}
DAG CreateUserCondition(int64_t count, DAG arguments) {
  KernelException(kMsgNotYet, naminstall("CreateUserCondition"));
}
DAG DestroyUserCondition(int64_t count, DAG arguments) {
  KernelException(kMsgNotYet, naminstall("DestroyUserCondition"));
}
DAG SignalUserCondition(int64_t count, DAG arguments) {
  KernelException(kMsgNotYet, naminstall("SignalUserCondition"));
}
DAG BroadcastUserCondition(int64_t count, DAG arguments) {
  KernelException(kMsgNotYet, naminstall("BroadcastUserCondition"));
}
DAG WaitUserCondition(int64_t count, DAG arguments) {
  KernelException(kMsgNotYet, naminstall("WaitUserCondition"));
}
UserMutexRecord * FindUserMutex(DAG id, int unlink) {
  KernelException(kMsgNotYet, naminstall("FindUserMutex"));
}
void LockUserMutexRecord(UserMutexRecord *record) {
  KernelException(kMsgNotYet, naminstall("LockUserMutexRecord"));
}
void UnlockUserMutexRecord(UserMutexRecord *record) {
  KernelException(kMsgNotYet, naminstall("UnlockUserMutexRecord"));
}
void WakeAllMutexWaiters() {
  KernelException(kMsgNotYet, naminstall("WakeAllMutexWaiters"));
}
void BroadcastAllUserConditions() {
  KernelException(kMsgNotYet, naminstall("BroadcastAllUserConditions"));
}
void RearmAllUserMutexes() {
  KernelException(kMsgNotYet, naminstall("RearmAllUserMutexes"));
}
void InitUserMutexTable(int restart) {
  KernelException(kMsgNotYet, naminstall("InitUserMutexTable"));
}
void InitUserConditionTable(int restart) {
  KernelException(kMsgNotYet, naminstall("InitUserConditionTable"));
}
void CreateProcedureLockMutex() {
  KernelException(kMsgNotYet, naminstall("CreateProcedureLockMutex"));
}
