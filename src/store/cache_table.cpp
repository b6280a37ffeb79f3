// The Cache kind of table, as far as the kind dispatch needs it. No Cache can be
// made yet (CacheNew is not part of the store so far), so a table of kind 2 only
// reaches these bodies through a corrupt header: each refuses with one error.
#include "eval/errors.h"
#include "store/dag.h"

static const char kMsgNoCacheTables[] = "cache tables are not available";

[[noreturn]] static void RefuseCacheTable() { notimpl(kMsgNoCacheTables); }

Word *CacheSearch(DAG, Word) { RefuseCacheTable(); }
Word *CacheInsert(DAG, Word, Word) { RefuseCacheTable(); }
Word CacheRemove(DAG, Word) { RefuseCacheTable(); }
void CacheDelete(DAG, Word) { RefuseCacheTable(); }
int64_t CacheCount(DAG) { RefuseCacheTable(); }
void CacheClear(DAG, int) { RefuseCacheTable(); }
DAG CacheCopy(DAG) { RefuseCacheTable(); }
void CacheDispose(DAG) { RefuseCacheTable(); }
Word CacheRemovePermanent(DAG, Word) { RefuseCacheTable(); }
void CacheFilter(DAG, PairFilter, void *) { RefuseCacheTable(); }
int CacheIterStart(DAG, Word *) { RefuseCacheTable(); }
Word *CacheIterCurrent(Word *) { RefuseCacheTable(); }
Word *CacheIterNext(Word *) { RefuseCacheTable(); }
