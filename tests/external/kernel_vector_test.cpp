// The two kernel vectors: every named slot filled, the reserved ones null,
// and the record laid out as code compiled against the C header expects.
#include <gtest/gtest.h>

#include <cstddef>

#include "external/kernel_vector.h"

namespace {

constexpr int kReserved[] = {160, 161, 192, 193, 196, 209};

bool IsReserved(int slot) {
  for (int r : kReserved)
    if (r == slot) return true;
  return false;
}

TEST(KernelVector, RecordHoldsTwoHundredFiftyPointersInSlotOrder) {
  static_assert(sizeof(_KKernelVectorDesc) == 250 * sizeof(void *));
  EXPECT_EQ(offsetof(_KKernelVectorDesc, alloc), 0u);
  EXPECT_EQ(offsetof(_KKernelVectorDesc, KovraToString), 47 * sizeof(void *));
  EXPECT_EQ(offsetof(_KKernelVectorDesc, ToKovraInteger), 91 * sizeof(void *));
  EXPECT_EQ(offsetof(_KKernelVectorDesc, KovraRandom64_171), 171 * sizeof(void *));
  EXPECT_EQ(offsetof(_KKernelVectorDesc, KovraAccountExternalMemory), 249 * sizeof(void *));
}

TEST(KernelVector, EveryNamedSlotIsFilledInBothInstances) {
  InitExternalApi(0);
  for (KKernelVector kv : {DirectKernelVectorInstance(), SerialisedKernelVectorInstance()}) {
    void *const *slots = reinterpret_cast<void *const *>(kv);
    int filled = 0, empty = 0;
    for (int i = 0; i < 250; ++i) {
      if (IsReserved(i)) {
        EXPECT_EQ(slots[i], nullptr) << "slot " << i;
        ++empty;
      } else {
        EXPECT_NE(slots[i], nullptr) << "slot " << i;
        ++filled;
      }
    }
    EXPECT_EQ(filled, 244);
    EXPECT_EQ(empty, 6);
  }
}

TEST(KernelVector, SlotsThatShareOneEntryHoldTheSameFunction) {
  InitExternalApi(0);
  KKernelVector kv = DirectKernelVectorInstance();
  EXPECT_EQ(reinterpret_cast<void *>(kv->KovraRandom64), reinterpret_cast<void *>(kv->KovraRandom64_171));
  EXPECT_EQ(reinterpret_cast<void *>(kv->KovraDagType), reinterpret_cast<void *>(kv->KovraDagType_220));
}

}  // namespace
