// A format record on the character device with a running box table, for
// tests that call layout routines directly and look at the boxes.
#pragma once

#include "typeset_test_support.h"

namespace typeset_test {

class DispatchFixture : public builtin_test::BuiltinTest {
 protected:
  void SetUp() override {
    lock_ = new TypesetLock;
    fi = newFmtInfo(nullptr);
    XPPCharDevice.beginFormat(fi, nullptr);
    newBoxTab(fi);
  }
  void TearDown() override {
    deleteBoxTab(fi);
    XPPCharDevice.releaseGlyphCache(fi);
    deleteFmtInfo(fi);
    delete lock_;
  }

  // The box LayoutDag puts into a fresh slot under the context.
  Box *Lay(DAG dag, ClassWord context = 0, ClassWord *cls = nullptr) {
    BoxSlot *slot = allocSlots(fi, 1);
    ClassWord c = LayoutDag(fi, dag, context, 0, slot, 0);
    if (cls != nullptr) *cls = c;
    return slot->box;
  }

  FmtInfo *fi = nullptr;

 private:
  TypesetLock *lock_ = nullptr;
};

}  // namespace typeset_test
