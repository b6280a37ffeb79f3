// Edit operations on a document's expression: replace or delete the
// selection, insert an operand beside it, replace every occurrence of a name,
// find the next or previous occurrence. Each reads one document and fills
// another; the nodes it changes are copies, everything else is shared.
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "print/print.h"
#include "simplify/simplify.h"
#include "typeset/edit_internal.h"

namespace {

// Buckets of the table that keeps shared nodes shared while a result moves
// into its document's area; it grows by itself.
constexpr Word kMoveTableBuckets = 64;

struct SelDeleter {
  void operator()(dagSel *sel) const { dagSelDelete(sel); }
};
typedef std::unique_ptr<dagSel, SelDeleter> SelHolder;

int64_t OperandCount(DAG x) { return IsNode(x) ? int64_t(DagLength(x)) - 1 : 0; }
int64_t PathCount(const dagSel *sel) { return sel->path != nullptr ? sel->path->count : 0; }

// ---------------------------------------------------------------------------
// Keeping a result alive
// ---------------------------------------------------------------------------

Word *AreaWords(void *data, Word words) { return WordAlloc(static_cast<MemoryArea *>(data), int64_t(words)); }

// Area blocks are BINARY nodes the collector neither frees nor scans, so a
// heap node that only an area node points at would be freed under the
// front end's feet. The result therefore moves into the area whole: nodes
// already there stay shared, every other one is copied in once.
class AreaMover {
 public:
  explicit AreaMover(MemoryArea *area) : area_(area), table_(newhashtab(kMoveTableBuckets)) {
    AddBlocks(area->wordBlocks);
    AddBlocks(area->largeBlocks);
    std::sort(blocks_.begin(), blocks_.end());
  }
  ~AreaMover() { TableDispose(table_); }
  AreaMover(const AreaMover &) = delete;
  AreaMover &operator=(const AreaMover &) = delete;

  DAG Move(DAG x) {
    if (x == nullptr || IsImmediate(x) || InArea(x)) return x;
    Word *pair = TableSearch(table_, Word(x));
    if (Found(pair)) return DAG(pair[1]);
    CheckStackDepth(CurrentThreadState());
    if (HasMixedWords(DagType(x))) {
      // Numbers, names and the nodes with raw words: the deep copy knows them.
      DAG copy = CopyDagNode(x, AreaWords, table_, area_);
      return Word(copy) == kNotFound ? x : copy;
    }
    Word n = DagLength(x);
    DAG copy = DAG(WordAlloc(area_, int64_t(n)));
    copy[0] = x[0];
    TableReplace(table_, Word(x), Word(copy));
    for (Word i = 1; i < n; i++) DagOp(copy, i) = Move(DagOp(x, i));
    return copy;
  }

 private:
  void AddBlocks(Word *block) {
    for (; block != nullptr; block = reinterpret_cast<Word *>(block[0])) {
      DAG node = block - 1;  // the BINARY that holds the block
      blocks_.emplace_back(Word(block), Word(block + DagLength(node) - 1));
    }
  }
  bool InArea(DAG x) const {
    Word a = Word(x);
    auto it = std::upper_bound(blocks_.begin(), blocks_.end(), std::make_pair(a, ~Word(0)));
    return it != blocks_.begin() && a < std::prev(it)->second;
  }

  MemoryArea *area_;
  DAG table_;
  std::vector<std::pair<Word, Word>> blocks_;  // [start, end) of each block
};

void KeepInArea(EditDocument *doc) {
  if (doc->dagArea == nullptr || !IsNode(doc->expression)) return;
  AreaMover mover(static_cast<MemoryArea *>(doc->dagArea));
  doc->expression = mover.Move(doc->expression);
}

// The result takes the new fields; the selection it held goes, unless it is
// still the input's (a result made as a copy of the input record).
void InstallResult(EditDocument *doc, EditDocument *result, const EditDocument &made) {
  dagSel *old = result->selection;
  bool inputs = result != doc && old == doc->selection;
  *result = made;
  if (old != nullptr && old != made.selection && !inputs) dagSelDelete(old);
}

// A failed replacement leaves the result empty; a result that is the input
// itself keeps what it had.
void ClearResult(EditDocument *doc, EditDocument *result) {
  if (result == doc) return;
  InstallResult(doc, result, EditDocument{nullptr, nullptr, nullptr});
}

// ---------------------------------------------------------------------------
// Building blocks of the edits
// ---------------------------------------------------------------------------

// A copy of the root with every node the first `count` entries pass through
// copied and linked into the copy above it, so that the edit changes only
// nodes of its own. The path is valid.
DAG CopyAlongPath(DAG root, const dagPath *path, int64_t count) {
  DAG copy = IsNode(root) ? ShallowCopyDag(root) : root;
  DAG x = copy;
  for (int64_t i = 0; i < count; i++) {
    Word p = Word(path->entries[i]);
    DAG child = DagOp(x, p);
    if (IsNode(child)) child = ShallowCopyDag(child);
    DagOp(x, p) = child;
    x = child;
  }
  return copy;
}

// The whole expression replaced: always an expression sequence.
void ReplaceWhole(EditDocument *doc, DAG r, int64_t isRange) {
  bool sequence = IsType(r, EXPSEQ);
  doc->expression = sequence ? r : new2(DagTypeBits(EXPSEQ), r);
  dagSel *sel = doc->selection;
  sel->path->count = 0;
  sel->start = 1;
  sel->end = sequence ? OperandCount(r) : 1;
  sel->isRange = isRange;
}

DAG Magnitude(DAG x) { return IsImmediate(x) ? ImmediateInt(-ImmediateValue(x)) : NegateInteger(x); }

// A numeric term 1 with a coefficient c is the number c: the term word holds
// the number, the coefficient 1, as everywhere else in the kernel.
void SwapUnitTerms(DAG sum, int64_t from, int64_t to) {
  int64_t length = int64_t(DagLength(sum));
  for (int64_t p = from - ((from & 1) == 0); p <= to && p + 1 < length; p += 2) {
    if (DagOp(sum, Word(p)) != ImmediateInt(1)) continue;
    std::swap(DagOp(sum, Word(p)), DagOp(sum, Word(p + 1)));
  }
}

bool IsOne(DAG x) { return x == ImmediateInt(1); }

}  // namespace

// ---------------------------------------------------------------------------
// The in-place replacement
// ---------------------------------------------------------------------------

// Replaces (r null: deletes) words start..end of the node at the selection's
// path; every node along the path is private to this edit already. A
// selected first term of a sum stands for the term with its sign, as the
// selected subexpression shows it; an occurrence of a name (`nameOnly`) is
// the name alone, so a minus in front of it stays when the name is replaced
// (deleted, the term goes with its sign as b goes from a + b).
static void ReplaceSelection(EditDocument *doc, DAG r, bool nameOnly = false) {
  dagSel *sel = doc->selection;
  for (;;) {
    dagPath *path = sel->path;
    int64_t depth = path->count;
    DAG t = nullptr, parent = nullptr;
    EditPathNode(doc->expression, path, depth, &t);
    int64_t k = 0;
    if (depth > 0) {
      EditPathNode(doc->expression, path, depth - 1, &parent);
      k = path->entries[depth - 1];
    }
    int64_t s = sel->start, e = sel->end;
    int64_t length = int64_t(DagLength(t));

    // A machine-integer word (a series order) takes the number itself.
    if (isImmediateIntAtIdx(t, s)) {
      if (IsImmediate(r)) {
        t[s] = Word(ImmediateValue(r));
      } else if (IsIntegerNode(r)) {
        int fits = 0;
        int64_t v = IntegerWordValue(r, &fits);
        if (fits) t[s] = Word(v);
      }
      return;
    }
    // Deleting the whole argument of sqrt or abs leaves the argument.
    if (r == nullptr && IsType(t, EXPSEQ) && k == 2 && (IsCallOf(parent, "sqrt") || IsCallOf(parent, "abs")) &&
        length > 1 && s == 1 && e == length - 1) {
      r = DagOp(t, 1);
      dagPathPop(path);
      if (depth >= 2) {
        dagSelPopToRange(sel);
        continue;
      }
      ReplaceWhole(doc, r, 1);
      return;
    }
    // The argument sequence of a call or an indexed name as one word.
    if ((IsType(t, FUNCTION) || IsType(t, TABLEREF)) && s == 2 && e == 2 && length > 2 && IsType(DagOp(t, 2), EXPSEQ)) {
      if (r == nullptr) {
        r = new1(DagTypeBits(EXPSEQ));
      } else if (IsNameSpelled(r, "%?") && DagLength(DagOp(t, 2)) == 1) {
        // A placeholder for the empty arguments: f() becomes f.
        r = DagOp(t, 1);
        if (depth >= 1) {
          dagSelPopToRange(sel);
          continue;
        }
        ReplaceWhole(doc, r, 1);
        return;
      } else {
        r = new2(DagTypeBits(EXPSEQ), r);
      }
    }

    bool sum = IsType(t, SUM), pairs = sum || IsType(t, PROD);
    int64_t d = e - s + 1;
    // A first term goes with its sign.
    if (sum && s == 1 && e == 1 && length >= 3 &&
        (IsOne(DagOp(t, 2)) || ((!nameOnly || r == nullptr) && DagOp(t, 2) == ImmediateInt(-1))))
      d = 2;
    if (sum && s > 1 && r != nullptr && IsInteger(r) && DagType(r) == INTNEG)
      r = new3(DagTypeBits(SUM), Magnitude(r), ImmediateInt(-1));

    bool deletion = r == nullptr;
    bool splice = false;
    int64_t n = 1;
    if (deletion) {
      n = 0;
    } else if (IsNode(r) && DagType(r) == DagType(t) &&
               ((pairs && d > 1) || IsType(t, EXPSEQ) || IsType(t, STATSEQ))) {
      splice = true;
      n = OperandCount(r);
    }

    DAG fresh;
    bool pendingOne = false, unitFill = false;
    if (deletion && IsType(t, PROD) && length == 5 && IsOne(DagOp(t, 2)) && DagOp(t, 4) == ImmediateInt(-1) &&
        ((s == 1 && e <= 2) || (s == 3 && e <= 4))) {
      // a/b loses its numerator or its denominator: what is left is to the power 1.
      fresh = CopyDagWithoutWords(t, Word(s), 2);
      DagOp(fresh, 2) = ImmediateInt(1);
    } else {
      if (pairs && ((d - n) & 1)) {
        if (!deletion) {
          if (d & 1) d++;
          if (n & 1) n++, pendingOne = true;
        } else if (s & 1) {
          if (s + d < length && IsOne(DagOp(t, Word(s + d))))
            d++;
          else
            unitFill = true, n = 1;  // 3 x without x is 3; x^2 without x is 1^2
        }
      }
      if (s + d > length) d = length - s;
      if (d > n)
        fresh = CopyDagWithoutWords(t, Word(s), Word(d - n));
      else if (n > d)
        fresh = CopyDagWithGap(t, s - 1, Word(n - d));
      else
        fresh = t;
      if (pendingOne) DagOp(fresh, Word(s + n - 1)) = ImmediateInt(1);
      if (splice) {
        for (int64_t i = 0; i < OperandCount(r); i++) DagOp(fresh, Word(s + i)) = DagOp(r, Word(i + 1));
      } else if (!deletion) {
        DagOp(fresh, Word(s)) = IsType(t, LIST) && !IsType(r, EXPSEQ) ? new2(DagTypeBits(EXPSEQ), r) : r;
      }
      if (unitFill) DagOp(fresh, Word(s)) = ImmediateInt(1);
      if (sum) SwapUnitTerms(fresh, s, s + std::max<int64_t>(n, 1) - 1);
    }
    bool collapsed = false;
    if (deletion && IsType(fresh, POWER) && DagLength(fresh) == 2) {
      fresh = DagOp(fresh, 1);
      collapsed = true;
    }

    if (depth == 0) {
      if (collapsed) {
        ReplaceWhole(doc, fresh, 0);
        return;
      }
      doc->expression = fresh;
    } else {
      DagOp(parent, Word(k)) = fresh;
    }

    if (!deletion && !unitFill) {
      sel->start = s;
      sel->end = s + n - 1 - (pendingOne ? 1 : 0);
      return;
    }
    sel->isRange = 0;
    int64_t at = collapsed ? 0 : std::min(s, OperandCount(fresh));
    if (at == 0 && depth > 0)
      dagSelPopToRange(sel);
    else
      sel->start = sel->end = at;
    return;
  }
}

// ---------------------------------------------------------------------------
// Replacing the selection
// ---------------------------------------------------------------------------

static int ReplaceSelectionOf(EditDocument *doc, EditDocument *result, DAG r, const char **errorText) {
  if (doc->selection == nullptr || doc->selection->path == nullptr) return 0;
  // Both words of a power replaced: the power itself is replaced in its parent.
  EditDocument work = *doc;
  SelHolder lifted;
  EditTarget t;
  if (!ResolveEditTarget(&work, &t)) return 0;
  if (r != nullptr && t.depth > 0 && IsType(t.node, POWER) && DagLength(t.node) == 3 && doc->selection->start == 1 &&
      doc->selection->end == 2) {
    lifted.reset(dagSelCopy(doc->selection));
    if (lifted == nullptr) return 0;
    dagSelPopToRange(lifted.get());
    work.selection = lifted.get();
    if (!ResolveEditTarget(&work, &t)) return 0;
  }
  if (const char *message = CheckSubstitution(&work, r)) {
    if (errorText != nullptr) *errorText = message;
    return 0;
  }
  SelHolder selection(dagSelCopy(work.selection));
  if (selection == nullptr) return 0;
  EditDocument made{doc->dagArea, nullptr, selection.get()};
  if (!IsWholeSelection(&work)) {
    int64_t s = work.selection->start, e = work.selection->end;
    if (!IsNode(t.node) || s < 1 || e < s || e >= int64_t(DagLength(t.node))) return 0;
    made.expression = CopyAlongPath(work.expression, work.selection->path, t.depth);
    ReplaceSelection(&made, r);
  } else if (r != nullptr) {
    ReplaceWhole(&made, r, 1);
  } else {
    if (errorText != nullptr) *errorText = kEditMsgEntireExpression;
    return 0;
  }
  KeepInArea(&made);
  selection.release();
  InstallResult(doc, result, made);
  return 1;
}

int DEditReplaceSelection(EditDocument *doc, EditDocument *result, DAG replacement, const char **errorText) {
  if (errorText != nullptr) *errorText = nullptr;
  TypesetLock lock;
  if (!lock.held() || doc == nullptr || result == nullptr) return 0;
  int done = 0;
  try {
    done = ReplaceSelectionOf(doc, result, replacement, errorText);
  } catch (KernelJump &) {
    done = 0;
  }
  if (!done) ClearResult(doc, result);
  return done;
}

// ---------------------------------------------------------------------------
// Inserting
// ---------------------------------------------------------------------------

static int InsertInto(EditDocument *doc, EditDocument *result, DAG r, const char **errorText) {
  if (doc->selection == nullptr || doc->selection->path == nullptr || r == nullptr) return 0;
  SelHolder cursor(dagSelCopy(doc->selection));
  if (cursor == nullptr || !dagPathPush(cursor->path, doc->selection->end)) return 0;
  dagPath *path = cursor->path;
  // From the deepest level up, the first container that takes a new operand.
  for (;;) {
    const char *message = CheckInsertion(path, doc->expression);
    if (message == nullptr) break;
    if (path->count <= 1) {
      if (errorText != nullptr) *errorText = message;
      return 0;
    }
    dagPathPop(path);
  }
  dagSelPopToRange(cursor.get());
  int64_t x = cursor->end;
  DAG container = nullptr;
  EditPathNode(doc->expression, path, path->count, &container);
  int64_t length = int64_t(DagLength(container));
  if (x < 0 || x >= length) return 0;

  EditDocument made{doc->dagArea, CopyAlongPath(doc->expression, path, path->count), cursor.get()};
  DAG k = nullptr, parent = nullptr;
  EditPathNode(made.expression, path, path->count, &k);
  if (path->count > 0) EditPathNode(made.expression, path, path->count - 1, &parent);
  bool sum = IsType(k, SUM), pairs = sum || IsType(k, PROD);
  bool splice = IsNode(r) && DagType(r) == DagType(k);
  // In a sum or product the new words go after the whole pair that holds x.
  int64_t after = pairs && (x & 1) ? x + 1 : x;
  if (after > length - 1) after = length - 1;
  int64_t added = splice ? OperandCount(r) : (pairs ? 2 : 1);
  DAG fresh = CopyDagWithGap(k, after, Word(added));
  if (splice) {
    for (int64_t i = 0; i < added; i++) DagOp(fresh, Word(after + 1 + i)) = DagOp(r, Word(i + 1));
  } else {
    DagOp(fresh, Word(after + 1)) = r;
    if (pairs) DagOp(fresh, Word(after + 2)) = ImmediateInt(1);
  }
  if (sum) SwapUnitTerms(fresh, after + 1, after + added);
  if (parent == nullptr)
    made.expression = fresh;
  else
    DagOp(parent, Word(path->entries[path->count - 1])) = fresh;
  cursor->start = after + 1;
  cursor->end = !splice && pairs ? after + 1 : after + added;
  cursor->isRange = 1;
  KeepInArea(&made);
  cursor.release();
  InstallResult(doc, result, made);
  return 1;
}

int DEInsertDAG(EditDocument *doc, EditDocument *result, DAG insertion, const char **errorText) {
  if (errorText != nullptr) *errorText = nullptr;
  TypesetLock lock;
  if (!lock.held() || doc == nullptr || result == nullptr) return 0;
  try {
    return InsertInto(doc, result, insertion, errorText);
  } catch (KernelJump &) {
    return 0;
  }
}

// ---------------------------------------------------------------------------
// Walking over the names of an expression
// ---------------------------------------------------------------------------

namespace {

struct NameWalk {
  EditDocument *doc;  // doc->selection->path is the cursor
  const char *name;
  bool forward;
  bool (*visit)(NameWalk &walk);  // true stops the walk
  void *data;
};

// Nodes that hold no NAME worth finding, and those whose words are no
// operands (text, raw data, table buckets).
bool HoldsNoNames(DagTypeId t) {
  switch (t) {
    case INTNEG: case INTPOS: case HFLOAT: case COMPLEX: case STRING: case POLY: case ZPPOLY: case SDPOLY:
    case XOR: case IMPLIES: case LOCAL: case PARAM: case LEXICAL: case RTABLE: case STOP: case BINARY:
    case HASH: case HASHTAB: case GARBAGE: case FOREIGN: case CONTROL: case DEBUG: case CHECKER_PRIVATE:
      return true;
    default:
      return false;
  }
}

// Whether the word of the node is an operand the walk may enter.
bool IsWalkable(DAG node, int64_t p) { return !isImmediateIntAtIdx(node, p) && IsNode(DagOp(node, Word(p))); }

bool WalkAtCursor(NameWalk &w);

// Walks operand p of the node at the cursor; false when the walk goes on.
bool WalkOperand(NameWalk &w, int64_t p) {
  dagPath *cursor = w.doc->selection->path;
  if (!dagPathPush(cursor, p)) return false;
  int64_t depth = cursor->count;
  bool stop = WalkAtCursor(w);
  if (!stop) cursor->count = depth - 1;
  return stop;
}

bool WalkAtCursor(NameWalk &w) {
  dagPath *cursor = w.doc->selection->path;
  DAG node = nullptr;
  if (!EditPathNode(w.doc->expression, cursor, cursor->count, &node) || !IsNode(node)) return false;
  if (IsType(node, NAME)) return strcmp(DagText(node), w.name) == 0 && w.visit(w);
  if (HoldsNoNames(DagType(node))) return false;
  int64_t length = int64_t(DagLength(node));
  if (w.forward) {
    for (int64_t p = 1; p < length; p++) {
      if (!IsWalkable(node, p)) continue;
      if (WalkOperand(w, p)) return true;
      // A visit may have replaced the node: words it added are not searched,
      // and after words it removed the walk goes on at the same position.
      if (!EditPathNode(w.doc->expression, cursor, cursor->count, &node) || !IsNode(node)) return false;
      int64_t now = int64_t(DagLength(node));
      if (now > length) p += now - length;
      if (now < length) p--;
      length = now;
    }
  } else {
    for (int64_t p = length - 1; p >= 1; p--) {
      if (!IsWalkable(node, p)) continue;
      if (WalkOperand(w, p)) return true;
      if (!EditPathNode(w.doc->expression, cursor, cursor->count, &node) || !IsNode(node)) return false;
      length = int64_t(DagLength(node));
      if (p > length) p = length;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Replacing every occurrence
// ---------------------------------------------------------------------------

struct ReplaceAll {
  DAG replacement;
  const char *message;
};

bool ReplaceVisit(NameWalk &w) {
  auto *job = static_cast<ReplaceAll *>(w.data);
  EditDocument *doc = w.doc;
  dagSel *sel = doc->selection;
  if (sel->path->count == 0) {
    // The expression is the name itself.
    if (job->replacement == nullptr) {
      job->message = kEditMsgEntireExpression;
      return true;
    }
    ReplaceWhole(doc, job->replacement, 1);
    sel->path->count = 0;
    return false;
  }
  std::vector<int64_t> saved(sel->path->entries, sel->path->entries + sel->path->count);
  dagSelPopToRange(sel);
  sel->isRange = 1;
  doc->expression = CopyAlongPath(doc->expression, sel->path, sel->path->count);
  if (const char *message = CheckSubstitution(doc, job->replacement)) {
    job->message = message;
    return true;
  }
  ReplaceSelection(doc, job->replacement, true);
  // The walk goes on from the occurrence it left, wherever the replacement
  // moved the selection.
  sel->path->count = 0;
  for (int64_t p : saved)
    if (!dagPathPush(sel->path, p)) return true;
  return false;
}

}  // namespace

static int ReplaceAllOf(EditDocument *doc, EditDocument *result, const char *name, DAG r, const char **errorText) {
  SelHolder cursor(dagSelNew());
  if (cursor == nullptr) return 0;
  // A root that is a name or a number stays itself: a copy of an installed
  // name would be another name.
  DAG root = doc->expression;
  EditDocument made{doc->dagArea, HasOperandWords(root) ? ShallowCopyDag(root) : root, cursor.get()};
  ReplaceAll job{r, nullptr};
  NameWalk walk{&made, name, true, ReplaceVisit, &job};
  WalkAtCursor(walk);
  made.selection = nullptr;
  KeepInArea(&made);
  InstallResult(doc, result, made);
  if (job.message != nullptr) {
    if (errorText != nullptr) *errorText = job.message;
    return 0;
  }
  return 1;
}

int DEReplaceAllByName(EditDocument *doc, EditDocument *result, const char *name, DAG replacement,
                       const char **errorText) {
  if (errorText != nullptr) *errorText = nullptr;
  TypesetLock lock;
  if (!lock.held() || doc == nullptr || result == nullptr || name == nullptr) return 0;
  try {
    return ReplaceAllOf(doc, result, name, replacement, errorText);
  } catch (KernelJump &) {
    return 0;
  }
}

// ---------------------------------------------------------------------------
// Finding an occurrence
// ---------------------------------------------------------------------------

namespace {

bool FoundVisit(NameWalk &w) {
  dagSel *found = dagSelCopy(w.doc->selection);
  if (found == nullptr) return true;
  if (PathCount(found) > 0) {
    dagSelPopToRange(found);
  } else {
    found->start = 0;  // the root itself
    found->end = -1;
  }
  found->isRange = 1;
  *static_cast<dagSel **>(w.data) = found;
  return true;
}

// From the cursor's operand outwards: the operands after (before) it in its
// container, then those after (before) the container in its own, up to the root.
bool SearchOutwards(NameWalk &w) {
  dagPath *cursor = w.doc->selection->path;
  while (cursor->count >= 1) {
    int64_t last = cursor->entries[cursor->count - 1];
    DAG container = nullptr;
    if (!EditPathNode(w.doc->expression, cursor, cursor->count - 1, &container) || !IsNode(container)) return false;
    dagPathPop(cursor);
    int64_t length = int64_t(DagLength(container));
    if (w.forward) {
      for (int64_t q = std::max<int64_t>(last + 1, 1); q < length; q++)
        if (IsWalkable(container, q) && WalkOperand(w, q)) return true;
    } else {
      for (int64_t q = std::min(last - 1, length - 1); q >= 1; q--)
        if (IsWalkable(container, q) && WalkOperand(w, q)) return true;
    }
  }
  return false;
}

}  // namespace

static int FindNameIn(EditDocument *doc, EditDocument *result, const char *name, int direction) {
  const dagSel *sel = doc->selection;
  bool fromCursor = sel != nullptr && sel->start != 0 && sel->end != 0;
  // The search moves a copy of the selection: the input keeps its own.
  SelHolder cursor(sel != nullptr ? dagSelCopy(const_cast<dagSel *>(sel)) : dagSelNew());
  bool pushed = cursor != nullptr && (!fromCursor || dagPathPush(cursor->path, sel->end));
  EditDocument view{doc->dagArea, doc->expression, cursor.get()};
  // A result that is the input record keeps the document until a match
  // replaces its selection.
  if (result != doc) InstallResult(doc, result, EditDocument{doc->dagArea, nullptr, nullptr});
  if (!pushed) return 0;
  dagSel *found = nullptr;
  NameWalk walk{&view, name, direction == 0, FoundVisit, &found};
  if (fromCursor)
    SearchOutwards(walk);
  else
    WalkAtCursor(walk);
  if (found == nullptr) return 0;
  InstallResult(doc, result, EditDocument{view.dagArea, view.expression, found});
  return 1;
}

int DEFindName(EditDocument *doc, EditDocument *result, const char *name, int direction) {
  TypesetLock lock;
  if (!lock.held() || doc == nullptr || result == nullptr || name == nullptr) return 0;
  try {
    return FindNameIn(doc, result, name, direction);
  } catch (KernelJump &) {
    return 0;
  }
}
