// The generic element visitor: the stored elements of one rtable read and
// replaced in place, in storage order, without indices.
#pragma once

#include "rtable/rtable.h"

// VisitRtable(visitor) (declared in rtable/rtable.h): 1 when the visit ran to
// its end (no element data included), 0 when a callback answered 0; nothing
// is undone. Slot 0, the generic callback, gets the address of a DAG slot
// holding the element (datatype anything: the word, a null word as the
// integer 0); what it leaves there is stored back, converted to the datatype
// (a value it cannot hold raises "unable to store %1 when datatype=%2"; a slot
// left as it was is not written). Slots 1-8 get the raw element's address and
// may write it. Dense data: from the last element to the first unless
// `forward`, band storage row by row over the in-band positions. Hashed
// sparse: slot 0 gets each pair's value word itself, in table order.
// NAG-sparse: the entries from the last stored to the first; through slot 0,
// a zero result (the integer 0, a float zero, a COMPLEX of zeros) removes the
// entry, the last entry moving into its place and the sorted run cut there;
// with a datatype callback, `visitUnstoredZero` offers one zero element kept
// outside the rtable when some position holds no entry.
