// Language-level mutexes and condition variables, kept by integer id, and
// the procedure lock of procedures with option `lock`.
#pragma once

#include <cstdint>

#include "store/dag.h"

struct UserMutexRecord;
extern UserMutexRecord *ProcedureLockMutex;

// MultiThreadInterface ids 4 to 12: count is the argument sequence's length in
// words and arguments the whole sequence (the function id first).
DAG CreateUserMutex(int64_t count, DAG arguments);
DAG DestroyUserMutex(int64_t count, DAG arguments);
DAG LockUserMutex(int64_t count, DAG arguments);
DAG UnlockUserMutex(int64_t count, DAG arguments);
DAG CreateUserCondition(int64_t count, DAG arguments);
DAG DestroyUserCondition(int64_t count, DAG arguments);
DAG SignalUserCondition(int64_t count, DAG arguments);
DAG BroadcastUserCondition(int64_t count, DAG arguments);
DAG WaitUserCondition(int64_t count, DAG arguments);

UserMutexRecord *FindUserMutex(DAG id, int unlink);
// Answers whether the lock was taken (false: the caller holds it already, or
// found it invalidated where it may not service the pending event); returns
// true only with the lock held, or raises a pending event's error.
bool LockUserMutexRecord(UserMutexRecord *record);
void UnlockUserMutexRecord(UserMutexRecord *record);

// Wholesale wake-up on an interrupt, a CPU time limit or a deadlock.
void WakeAllMutexWaiters();
void BroadcastAllUserConditions();
void RearmAllUserMutexes();
void InitUserMutexTable(int restart);
void InitUserConditionTable(int restart);
// Makes the ProcedureLockMutex (id 1) after the tables are initialised.
void CreateProcedureLockMutex();
// Gives back every mutex the thread holds, handing each to a waiter; run
// when a kernel thread's function ends, by an error too.
void ReleaseUserMutexesHeldBy(KernelThreadRecord *thread);
// The calling thread's count of mutexes taken so far; the mutexes it takes
// later are those that ReleaseUserMutexesTakenSince(its record, the count)
// gives back (run when a task ends by an error).
uint64_t UserMutexTakeMark();
void ReleaseUserMutexesTakenSince(KernelThreadRecord *thread, uint64_t mark);
// Tests: the n-th following record allocation (1 = the next) fails.
void InjectUserRecordAllocationFailure(int n);
