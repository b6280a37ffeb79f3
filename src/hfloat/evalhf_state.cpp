// The calling thread's evalhf state lives in its _ThreadLocalData (the layout
// is in evalhf.h; the thread-state code resets it and the collector's thread
// marker marks it): clearing the memos between calls.
#include "hfloat/evalhf.h"

#include <cstring>

void ClearEvalhfLeafMemo(_ThreadLocalData *state) {
  memset(EvalhfLeafMemo(state)->keys, 0, sizeof EvalhfLeafMemo(state)->keys);
}

void ClearEvalhfMemos(_ThreadLocalData *state) {
  ClearEvalhfLeafMemo(state);
  memset(EvalhfConversionMemo(state)->keys, 0, sizeof EvalhfConversionMemo(state)->keys);
}
