// User indexing functions and the layers of an alias ring. A user function f
// answers every access through the library procedure index/f, given the
// index as a list and the next layer of the ring (the rtable less f); the
// chain accessors pass an access on to the next layer, which selects by its
// own remaining functions.
#include <string>

#include "library/library.h"
#include "numbers/numbers.h"
#include "rtable/accessor_selection.h"
#include "rtable/rtable_record.h"
#include "rtable/storage_accessors.h"
#include "simplify/simplify.h"

namespace {

constexpr char kUserIndexPrefix[] = "index/";
// The routine named in the message of a missing procedure.
constexpr char kUserIndexCaller[] = "index";

// The index sequence (i) or (i, j) as the Seq forms receive it.
DAG IndexSequence(int64_t i) { return Simplify(new2(DagTypeBits(EXPSEQ), Newint(i)), 1, CurrentThreadState()); }

DAG IndexSequence(int64_t i, int64_t j) {
  return Simplify(new3(DagTypeBits(EXPSEQ), Newint(i), Newint(j)), 1, CurrentThreadState());
}

// index/<f> applied to the arguments. An indexed function f[p, ...] is called
// as index/f[p, ...], so the procedure finds its parameters in the name it was
// called by.
DAG CallUserIndexing(DAG rtable, DAG args) {
  DAG f = DagOp(RtableIndexingSeq(rtable), 1);
  if (IsType(f, NAME)) return CallLibraryProc(DagText(f), nullptr, kUserIndexPrefix, args, kUserIndexCaller);
  DAG base = IsType(f, TABLEREF) ? DagOp(f, 1) : nullptr;
  // Not a name: the library call raises its own error for it.
  if (!IsType(base, NAME)) return CallLibraryProc(nullptr, f, kUserIndexPrefix, args, kUserIndexCaller);
  // A missing procedure is reported under its own name, by the library call.
  if (LookupLibraryRoutine(kUserIndexPrefix, DagText(base)) == EmptyExpseq)
    return CallLibraryProc(DagText(base), nullptr, kUserIndexPrefix, args, kUserIndexCaller);
  std::string routine = std::string(kUserIndexPrefix) + DagText(base);
  DAG indexed = new3(DagTypeBits(TABLEREF), naminstall(routine.c_str()), DagOp(f, 2));
  return CallLibraryProc(nullptr, indexed, kUserIndexPrefix, args, kUserIndexCaller);
}

DAG UserFetch(DAG rtable, DAG indices) {
  DAG list = new2(DagTypeBits(LIST), indices);
  return CallUserIndexing(rtable, new3(DagTypeBits(EXPSEQ), list, GetRtableNextLayer(rtable)));
}

DAG UserStore(DAG rtable, DAG indices, DAG value) {
  DAG list = new2(DagTypeBits(LIST), indices);
  DAG values = new2(DagTypeBits(LIST), new2(DagTypeBits(EXPSEQ), value));
  return CallUserIndexing(rtable, new4(DagTypeBits(EXPSEQ), list, GetRtableNextLayer(rtable), values));
}

}  // namespace

DAG GetRtableNextLayer(DAG rtable) { return RtableRingLink(rtable); }

DAG FetchSeqUser(DAG r, DAG indices) { return UserFetch(r, indices); }
DAG FetchIUser(DAG r, int64_t i) { return UserFetch(r, IndexSequence(i)); }
DAG FetchIJUser(DAG r, int64_t i, int64_t j) { return UserFetch(r, IndexSequence(i, j)); }
DAG StoreSeqUser(DAG r, DAG indices, DAG value) { return UserStore(r, indices, value); }
DAG StoreIUser(DAG r, int64_t i, DAG value) { return UserStore(r, IndexSequence(i), value); }
DAG StoreIJUser(DAG r, int64_t i, int64_t j, DAG value) { return UserStore(r, IndexSequence(i, j), value); }

// The next layer is reached through the Seq entry points only.
DAG FetchSeqOnChain(DAG r, DAG indices) { return FetchRtableSeq(GetRtableNextLayer(r), indices); }
DAG StoreSeqOnChain(DAG r, DAG indices, DAG value) { return StoreRtableSeq(GetRtableNextLayer(r), indices, value); }
DAG FetchIOnChain(DAG r, int64_t i) { return FetchRtableSeq(GetRtableNextLayer(r), IndexSequence(i)); }
DAG StoreIOnChain(DAG r, int64_t i, DAG value) {
  return StoreRtableSeq(GetRtableNextLayer(r), IndexSequence(i), value);
}
DAG FetchIJOnChain(DAG r, int64_t i, int64_t j) { return FetchRtableSeq(GetRtableNextLayer(r), IndexSequence(i, j)); }
DAG StoreIJOnChain(DAG r, int64_t i, int64_t j, DAG value) {
  return StoreRtableSeq(GetRtableNextLayer(r), IndexSequence(i, j), value);
}
