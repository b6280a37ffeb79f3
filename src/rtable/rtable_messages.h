// The message texts of the rtable model, each spelled once and used by name.
#pragma once

// Element access: an index that the storage keeps no element for.
inline constexpr char kMsgRtableLookupSeq[] = "unable to lookup index %0 -- not in storage";
inline constexpr char kMsgRtableLookupI[] = "unable to lookup index (%1) -- not in storage";
inline constexpr char kMsgRtableLookupIJ[] = "unable to lookup index (%1, %2) -- not in storage";
inline constexpr char kMsgRtableNoStorageSeq[] = "unable to store value at index %0 -- no storage";
inline constexpr char kMsgRtableNoStorageI[] = "unable to store value at index (%1) -- no storage";
inline constexpr char kMsgRtableNoStorageIJ[] = "unable to store value at index (%1, %2) -- no storage";
inline constexpr char kMsgRtableInvalidStorageCode[] = "invalid storage code for an rtable";
// A service whose own file has not been written yet.
inline constexpr char kMsgRtableNotYet[] = "%1 is not available yet";

// Sparse storage.
// A NAG-sparse store whose block is still full after growing: the index lay
// outside the bounds that cap the capacity.
inline constexpr char kMsgSparseStoreOutsideBounds[] = "a sparse store outside the rtable's bounds";
inline constexpr char kMsgOnlyNagSparseSorted[] = "only a NAG-sparse %1 can have its index vectors sorted";
