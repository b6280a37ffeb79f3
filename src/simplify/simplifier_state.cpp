// The simplifier's per-thread working state: its creation, reset, save and
// restore, the mark stack on which expression nodes, loops and procedure
// bodies leave their markers, and the binding of a name in force.
#include <cstring>

#include "eval/errors.h"
#include "library/library.h"
#include "modules/modules.h"
#include "parse/parse.h"
#include "simplify/simplify.h"

// Mark stack layout: word 1 the next free index (an immediate), word 2 the
// last index an entry may use (an immediate), entries from word 3.
constexpr Word kMarkFreeWord = 1;
constexpr Word kMarkLastWord = 2;
// NAME bits read by MapBoundName: library definition not yet looked up, and
// library member kind still to be checked.
constexpr Word kNameLibraryPendingBit = HeaderBit(41);
constexpr Word kNameMemberKindPendingBit = HeaderBit(43);
constexpr Word kModuleMembersPendingBit = HeaderBit(43);
constexpr Word kInlineBodyBit = HeaderBit(41);
constexpr Word kProcBodyWord = 5;

DAG NewSimplifierMarkStack() {
  DAG stack = newl2(kSimplifierMarkStackWords, DagTypeBits(EXPSEQ));
  DagOp(stack, kMarkFreeWord) = ImmediateInt(kMarkStackFirstEntry);
  DagOp(stack, kMarkLastWord) = ImmediateInt(int64_t(kSimplifierMarkStackWords) - 1);
  return stack;
}

void ClearSimplifierMarkStack() {
  _ThreadLocalData *state = CurrentThreadState();
  if (state->SimplifierMarkStack != nullptr)
    DagOp(state->SimplifierMarkStack, kMarkFreeWord) = ImmediateInt(kMarkStackFirstEntry);
}

int64_t SimplifierMarkCount(_ThreadLocalData *state) {
  return ImmediateValue(DagOp(state->SimplifierMarkStack, kMarkFreeWord)) - kMarkStackFirstEntry;
}

void PushSimplifierMark(int64_t value, _ThreadLocalData *state) {
  DAG stack = state->SimplifierMarkStack;
  int64_t free = ImmediateValue(DagOp(stack, kMarkFreeWord));
  if (free >= int64_t(DagLength(stack))) {
    stack = GrowDag(stack, Word(free / 5 + 1));
    state->SimplifierMarkStack = stack;
    DagOp(stack, kMarkLastWord) = ImmediateInt(int64_t(DagLength(stack)) - 1);
  }
  DagOp(stack, Word(free)) = ImmediateInt(value);
  DagOp(stack, kMarkFreeWord) = ImmediateInt(free + 1);
}

void PopSimplifierMark(int64_t value, _ThreadLocalData *state) {
  DAG stack = state->SimplifierMarkStack;
  DAG wanted = ImmediateInt(value);
  for (int64_t i = ImmediateValue(DagOp(stack, kMarkFreeWord)) - 1; i >= kMarkStackFirstEntry; i--)
    if (DagOp(stack, Word(i)) == wanted) {
      DagOp(stack, kMarkFreeWord) = ImmediateInt(i);
      return;
    }
}

void InitSimplifierState(_ThreadLocalData *state) {
  state->ProcedureContext = nullptr;
  state->InsideSet = 0;
  state->InsideEvalfArguments = 0;
  state->StatementLevel = 0;
  state->OuterProcedureContext = nullptr;
  state->BindingList = nullptr;
  state->SimplifierMarkStack = NewSimplifierMarkStack();
  state->TopLevelBindings = BindingFrame{EmptyExpseq, nullptr, 0};
  state->AssignedName = nullptr;
  state->ProcedureAux = 0;
  state->SimplifierScope = 0;
}

void ResetSimplifierState() {
  _ThreadLocalData *state = CurrentThreadState();
  state->ProcedureContext = nullptr;
  state->InsideSet = 0;
  state->InsideEvalfArguments = 0;
  state->StatementLevel = 0;
  ClearSimplifierMarkStack();
  state->OuterProcedureContext = nullptr;
  state->BindingList = &state->TopLevelBindings;
  state->ProcedureAux = 0;
  state->SimplifierScope = 0;
}

void ClearSimplifierStateForRestart() {
  _ThreadLocalData *state = CurrentThreadState();
  state->ProcedureContext = nullptr;
  state->OuterProcedureContext = nullptr;
  ClearSimplifierMarkStack();
  state->ProcedureAux = 0;
  state->SimplifierScope = 0;
  state->BindingList = nullptr;
  ClearBindingFrame(&state->TopLevelBindings);
}

void SaveSimplifierState(SavedSimplifierState *record) {
  _ThreadLocalData *state = CurrentThreadState();
  record->ProcedureContext = state->ProcedureContext;
  record->OuterProcedureContext = state->OuterProcedureContext;
  record->BindingList = state->BindingList;
  record->TopLevelBindings = state->TopLevelBindings;
  record->AssignedName = state->AssignedName;
  record->ProcedureAux = state->ProcedureAux;
  record->SimplifierScope = state->SimplifierScope;
  record->InsideSet = state->InsideSet;
  record->InsideEvalfArguments = state->InsideEvalfArguments;
  record->SimplifierMarkStack = state->SimplifierMarkStack;
  record->StatementLevel = state->StatementLevel;
}

void RestoreSimplifierState(const SavedSimplifierState *record) {
  _ThreadLocalData *state = CurrentThreadState();
  state->ProcedureContext = record->ProcedureContext;
  state->OuterProcedureContext = record->OuterProcedureContext;
  state->BindingList = record->BindingList;
  state->AssignedName = record->AssignedName;
  state->ProcedureAux = record->ProcedureAux;
  state->SimplifierScope = record->SimplifierScope;
}

// ---- Name bindings ----

static bool IsProcedureActive(_ThreadLocalData *state) {
  CatchFrame *frame = state->currentCatchFrame;
  ActivationRecord *activation = frame != nullptr ? frame->activation : nullptr;
  if (activation == nullptr) return false;
  DAG procedure = activation->thisproc;
  return procedure != nullptr && procedure != EmptyExpseq;
}

// A library name whose member kind is still to be checked is loaded when its
// repository entry is a plain name (its module too, when pending); not while
// the .k reader runs (its flag) nor inside a running procedure.
static void CheckLibraryMemberKind(DAG name, _ThreadLocalData *state) {
  Word bits = kNameLibraryPendingBit | kNameMemberKindPendingBit;
  if ((name[0] & bits) != bits || state->dotkDeclarationWord != 0 || IsProcedureActive(state)) return;
  DAG libnameName = naminstall("libname");
  DAG libname = (libnameName[0] & kNameThreadLocalBit) ? GetNameValue(libnameName) : DagOp(libnameName, 1);
  DAG kind = LookupRepositoryMemberKind(name, libname, 0, 1);
  if (kind == naminstall("NAME")) {
    if (name[0] & kNameLibraryPendingBit) readstore(name, nullptr, state);
    DAG value = (name[0] & kNameThreadLocalBit) ? GetNameValue(name) : DagOp(name, 1);
    if (IsType(value, MODULE) && (value[0] & kModuleMembersPendingBit)) readstore(name, nullptr, state);
  }
  name[0] &= ~kNameMemberKindPendingBit;
}

// The binding of one name in the innermost frame, or null.
static DAG LookUpBinding(DAG name, _ThreadLocalData *state) {
  BindingFrame *frame = state->BindingList;
  if (frame == nullptr || frame->table == nullptr) return nullptr;
  Word *entry = FindBinding(frame->table, name, 0);
  if (entry == nullptr) return nullptr;
  // Scopes bind with equations (name = value); the sorted binding entries of
  // `use` keep their value in word 3. Never read past the entry.
  DAG node = reinterpret_cast<DAG>(entry);
  if (IsType(node, EQUATION)) return DagOp(node, 2);
  return DagLength(node) > 3 ? (DAG)entry[3] : nullptr;
}

// A bound PROC whose body is an inline LIST is answered as a local NAME of
// the bound name's text, so that the call keeps its name.
static DAG WrapInlineProcedure(DAG name, DAG value) {
  if (!IsType(value, PROC)) return value;
  DAG body = DagOp(value, kProcBodyWord);
  if (!IsType(body, LIST) || !(body[0] & kInlineBodyBit)) return value;
  DAG local = newLocalName(DagText(name), value, EmptyExpseq);
  local[0] |= kInlineBodyBit;
  return local;
}

// Bindings are found by text, so a name bound to a NAME of its own text finds
// its own binding again, and a -> b -> a goes round for ever: the chain is
// followed iteratively and stops at the argument itself, at a NAME already
// seen, or after kMaxBindingChain links, answering the last NAME reached.
DAG MapBoundName(DAG name, _ThreadLocalData *state) {
  if (!IsType(name, NAME)) return nullptr;
  DAG seen[kMaxBindingChain];
  int count = 0;
  DAG current = name;
  DAG result = nullptr;
  for (;;) {
    CheckLibraryMemberKind(current, state);
    DAG bound = LookUpBinding(current, state);
    if (bound == nullptr) return current == name ? nullptr : result;
    if (!IsType(bound, NAME)) return WrapInlineProcedure(current, bound);
    result = bound;
    if (bound == name || bound == current || count == kMaxBindingChain) return result;
    for (int i = 0; i < count; i++)
      if (seen[i] == bound) return result;
    seen[count++] = bound;
    current = bound;
  }
}
