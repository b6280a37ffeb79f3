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

// The slots whose serialised instance holds an entry of its own.
constexpr int kTwins[] = {1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  31,  32,  35,  36,  38,
                          39,  40,  41,  42,  43,  44,  45,  47,  50,  51,  52,  53,  54,  55,  56,  58,
                          59,  60,  62,  63,  64,  65,  67,  69,  70,  71,  72,  73,  74,  75,  77,  81,
                          82,  83,  84,  88,  98,  99,  118, 119, 120, 121, 122, 123, 124, 126, 128, 129,
                          130, 138, 142, 143, 144, 145, 153, 154, 155, 156, 157, 181, 184, 190, 198, 199,
                          200, 203, 206, 207, 208, 210, 226, 227, 234, 244, 248};

TEST(KernelVector, OnlyTheTwinSlotsDifferBetweenTheInstances) {
  static_assert(sizeof kTwins / sizeof kTwins[0] == 91);
  InitExternalApi(0);
  void *const *direct = reinterpret_cast<void *const *>(DirectKernelVectorInstance());
  void *const *serialised = reinterpret_cast<void *const *>(SerialisedKernelVectorInstance());
  int twins = 0;
  for (int i = 0; i < 250; ++i) {
    bool twin = false;
    for (int t : kTwins) twin |= t == i;
    if (twin) {
      EXPECT_NE(direct[i], serialised[i]) << "slot " << i;
      ++twins;
    } else {
      EXPECT_EQ(direct[i], serialised[i]) << "slot " << i;
    }
  }
  EXPECT_EQ(twins, 91);
}

TEST(KernelVector, SlotsThatShareOneEntryHoldTheSameFunction) {
  InitExternalApi(0);
  KKernelVector kv = DirectKernelVectorInstance();
  EXPECT_EQ(reinterpret_cast<void *>(kv->KovraRandom64), reinterpret_cast<void *>(kv->KovraRandom64_171));
  EXPECT_EQ(reinterpret_cast<void *>(kv->KovraDagType), reinterpret_cast<void *>(kv->KovraDagType_220));
}

}  // namespace
