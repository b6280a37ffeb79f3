// The layout driver: prepares a format record for one layout, runs the
// labelling analysis and the recursive layout under the layout's trap, and
// stacks the label definitions and the assumptions line under the result.
#include <cstring>

#include "eval/errors.h"
#include "store/heap.h"
#include "typeset/typeset.h"

// ---------------------------------------------------------------------------
// The layout's trap
// ---------------------------------------------------------------------------

// The error procedure of a running layout. It only notes what kind of kernel
// error is on its way: exhausted heap memory is reported as such, every other
// error as an internal one. The error then travels to the layout's trap as
// usual, so the kernel finishes its own bookkeeping of the error first.
struct LayoutErrorRecord {
  int code;
};

static void LayoutErrorProc(const char *message, void *data) {
  auto *record = static_cast<LayoutErrorRecord *>(data);
  record->code = message != nullptr && strcmp(message, kMsgOutOfMemory) == 0 ? kXppOutOfMemory : kXppInternalError;
}

// The typesetting allocators' hook while a layout runs: abandons the layout.
static void AbandonLayout(int code) { throw XPPAbandon{code}; }

// Pops the layout's error procedure on every way out. After a kernel error
// the kernel has dropped it itself; after an abandoned layout it is still
// there, possibly under the entries of kernel routines that the abandon
// left without their own clean-up: those are as dead as the layout.
class LayoutErrorProcScope {
 public:
  LayoutErrorProcScope(_ThreadLocalData *state, LayoutErrorRecord *record) : state_(state) {
    PushErrorProc(LayoutErrorProc, record, state);
    depth_ = Depth();
  }
  ~LayoutErrorProcScope() {
    while (Depth() >= depth_) PopErrorProc(state_);
  }
  LayoutErrorProcScope(const LayoutErrorProcScope &) = delete;
  LayoutErrorProcScope &operator=(const LayoutErrorProcScope &) = delete;

 private:
  int64_t Depth() const { return state_->errorProcBase == nullptr ? 0 : state_->errorProcTop - state_->errorProcBase; }
  _ThreadLocalData *state_;
  int64_t depth_;
};

// The rest of the clean-up, in the order the error procedure's pop begins:
// the hook, the box table, the labels. Runs on success and on every failure.
class LayoutCleanup {
 public:
  LayoutCleanup(FmtInfo *fi, LabelState *labels) : fi_(fi), labels_(labels) {}
  ~LayoutCleanup() {
    setXPPErrorHook(nullptr);
    deleteBoxTab(fi_);
    FreeLabelState(labels_);
  }
  LayoutCleanup(const LayoutCleanup &) = delete;
  LayoutCleanup &operator=(const LayoutCleanup &) = delete;

 private:
  FmtInfo *fi_;
  LabelState *labels_;
};

// ---------------------------------------------------------------------------
// The expression with its label definitions and assumptions line
// ---------------------------------------------------------------------------

static constexpr ClassWord kNoContext = 0;
static constexpr int64_t kNoOperandPath = 0;

// One definition "%k := subexpression": the first child shows the label (its
// memo entry still stands), the second the subexpression in full.
static void LayoutLabelDefinition(FmtInfo *fi, DAG labelled, uint32_t style, BoxSlot *slot) {
  Box *assign = allocBox(fi, ASSIGN, style);
  setBoxChildren(fi, assign, 2, 0);
  LayoutDag(fi, labelled, kNoContext, style, &assign->children[0], kNoOperandPath);
  boxTabRemove(fi, labelled);
  LayoutDag(fi, labelled, kNoContext, style, &assign->children[1], kNoOperandPath);
  LayoutOperatorBox(fi, assign, ClampLevel(fi, style), labelled, 0);
  propagateBreakFlags(assign);
  slot->box = assign;
}

static void StackLabelsAndAssumptions(FmtInfo *fi, DAG expression, LabelState *labels, LineTable *table) {
  int64_t n = LabelCount(fi, labels);
  if (n <= 0 && fi->assumedNames == nullptr) return;
  uint32_t style = table->baseStyle;
  bool assumptions = fi->assumedNames != nullptr;
  Box *lines = allocBox(fi, BOX_LINES, style);
  lines->dag = expression;
  setBoxChildren(fi, lines, int32_t(n + 1 + (assumptions ? 1 : 0)), 0);
  BoxSlot *root = table->rootSlot;
  lines->children[0].box = root->box;
  if (root->box != nullptr) {
    lines->height = root->box->height;
    lines->ascent = root->box->ascent;
  } else {
    lines->height = lines->ascent = 0;
  }
  root->box = lines;
  // Later definitions show the earlier labels' subexpressions in full.
  for (int64_t k = n; k >= 1; k--) LayoutLabelDefinition(fi, LabelDag(labels, k), style, &lines->children[k]);
  if (assumptions) LayoutAssumptionsLine(fi, &lines->children[n + 1], ClampLevel(fi, style));
  int32_t x = 0;
  for (int32_t i = 0; i < lines->childCount; i++) {
    BoxSlot *child = &lines->children[i];
    child->dx = x;
    child->dy = 0;
    if (child->box != nullptr) x += child->box->width;
  }
  lines->width = x;
  propagateBreakFlags(lines);
  lines->style |= kStyleHasBreak;
}

// ---------------------------------------------------------------------------
// LayoutExpression and FormatDAG
// ---------------------------------------------------------------------------

// Lays the expression out; answers the line table with its root slot filled,
// or null with the reason in errorCode.
static LineTable *LayoutUnderTrap(FmtInfo *fi, DAG expression, ClassWord context, LabelState *labels) {
  uint32_t style = fi->baseStyle;
  ChooseLabels(fi, expression, labels);
  LineTable *table = static_cast<LineTable *>(allocBytes(&fi->boxArea, sizeof(LineTable)));
  table->baseStyle = style;
  table->rootSlot = allocSlots(fi, 1);
  LayoutDag(fi, expression, context, style, table->rootSlot, kNoOperandPath);
  StackLabelsAndAssumptions(fi, expression, labels, table);
  return table;
}

LineTable *LayoutExpression(FmtInfo *fi, DAG expression, ClassWord context) {
  _ThreadLocalData *state = CurrentThreadState();
  LabelState labels{nullptr, 0, 1};
  newBoxTab(fi);
  if (fi->boxTab == nullptr) {
    fi->errorCode = kXppOutOfMemory;
    return nullptr;
  }
  LayoutCleanup cleanup(fi, &labels);
  LayoutErrorRecord record{kXppInternalError};
  LineTable *table = nullptr;
  int abandoned = 0;
  auto run = [&] {
    setXPPErrorHook(AbandonLayout);
    try {
      table = LayoutUnderTrap(fi, expression, context, &labels);
    } catch (const XPPAbandon &abandon) {
      abandoned = abandon.code != 0 ? abandon.code : kXppInternalError;
    }
  };
  if (state == nullptr) {
    // A thread the kernel does not know has no error procedures to run.
    run();
  } else {
    int32_t kind = state->ErrorKind;
    int jump = RunTrapped([&] {
      LayoutErrorProcScope errorProc(state, &record);
      run();
    });
    if (jump == kJumpError && IsStoppingError(state)) {
      // An interrupt or an expired time limit ends the computation that
      // asked for the layout, not just the layout.
      fi->errorCode = kXppInternalError;
      RethrowLastError();
    } else if (jump == kJumpError) {
      abandoned = record.code;
      // The error ends here: the caller's later errors are not reported as it.
      state->ErrorKind = kind;
    } else if (jump != 0) {
      // A stop or a thread exit is not the layout's to keep.
      fi->errorCode = kXppInternalError;
      KernelLongJump(jump);
    }
  }
  if (abandoned != 0) {
    fi->errorCode = abandoned;
    return nullptr;
  }
  fi->errorCode = kXppOk;
  return table;
}

int FormatDagUnlocked(FmtInfo *fi, DAG expression, XPPArgs *args) {
  freearea(&fi->boxArea);
  freearea(&fi->lineArea);
  fi->lineTable = nullptr;
  fi->assumedCapacity = 0;
  fi->assumedCount = 0;
  fi->assumedNames = nullptr;
  // A host may hand over no expression at all: refused, as a device entry's
  // other missing arguments are.
  if (expression == nullptr) {
    fi->errorCode = kXppInvalidArguments;
    return kXppInvalidArguments;
  }
  int code = fi->device->beginFormat(fi, args);
  if (code != kXppOk) {
    fi->lineTable = nullptr;
    return code;
  }
  if (fi->editMode) fi->labelling = 0;
  fi->lineTable = LayoutExpression(fi, expression, kNoContext);
  if (fi->lineTable == nullptr) return kXppInternalError;
  // Without edit mode no slot knows its operands: a selection can only be
  // the whole expression.
  fi->pathState = fi->editMode ? 0 : 1;
  return kXppOk;
}

int FormatDAG(FmtInfo *fi, DAG expression, XPPArgs *args) {
  TypesetLock lock;
  if (!lock.held()) return kXppInternalError;
  return FormatDagUnlocked(fi, expression, args);
}
