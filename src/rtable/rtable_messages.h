// The messages of the rtable model, each spelled once.
#pragma once

// ---- Sparse storage ----
// The hashed form shows the index sequence, the NAG-sparse form its two
// machine indices.
inline constexpr char kMsgSparseLookupNotInStorage[] = "unable to lookup index %0 -- not in storage";
inline constexpr char kMsgSparseStoreNoStorage[] = "unable to store value at index %0 -- no storage";
inline constexpr char kMsgLookupIJNotInStorage[] = "unable to lookup index (%1, %2) -- not in storage";
inline constexpr char kMsgStoreIJNoStorage[] = "unable to store value at index (%1, %2) -- no storage";
// A NAG-sparse store whose block is still full after growing: the index lay
// outside the bounds that cap the capacity.
inline constexpr char kMsgSparseStoreOutsideBounds[] = "a sparse store outside the rtable's bounds";
inline constexpr char kMsgOnlyNagSparseSorted[] = "only a NAG-sparse %1 can have its index vectors sorted";
