// FOREIGN objects of the magic form, external object handles, records and
// object iteration.
#include <cstdarg>

#include "external/external_internal.h"
#include "modules/modules.h"
#include "rtable/rtable_record.h"
#include "store/foreign.h"

namespace {

// The element words of an external object handle: two tags around the
// pointer, the value and the mark callback. The collector knows a handle's
// data block by the tags.
constexpr Word kHandleTag = 0x7e4ec019;
constexpr int64_t kHandleWords = 5;
enum : int { kHandlePointer = 1, kHandleValue = 2, kHandleMark = 3 };

Word *HandleWords(DAG h) { return static_cast<Word *>(RtableData(h)); }

int64_t RtableElementTotal(DAG x) {
  int64_t n = 1;
  for (int k = 1; k <= RtableNumDims(x); k++) {
    int64_t extent = RtableUpperBound(x, k) - RtableLowerBound(x, k) + 1;
    if (extent <= 0) return 0;
    n *= extent;
  }
  return n;
}

// The magic form's word, when x is of that form.
Word *MagicWord(ALGEB f, Word word) { return IsMagicForeign(f) ? &f[word] : nullptr; }

template <class T>
void SetMagicWord(ALGEB f, Word word, T value) {
  if (Word *w = MagicWord(f, word)) *w = reinterpret_cast<Word>(value);
}

// An iterator: a kernel record whose words hold the for-in state from word 2
// and the step, the object and the position in the last three. Its own
// marking follows every word, since the state holds kernel objects (the
// elements an object's iterator gave, the loop variable).
constexpr Word kIteratorWords = 154;
constexpr Word kIteratorStepWord = 151, kIteratorObjectWord = 152, kIteratorPositionWord = 153;
static_assert(2 + sizeof(ForInIteration) / sizeof(Word) <= kIteratorStepWord, "the state fits before the step");

void MarkIterator(ALGEB node, void *markContext) {
  MarkForeignWords(node, static_cast<ThreadLocalMarkStack *>(markContext));
}

const ForeignDescriptor *IteratorDescriptor() {
  static const ForeignDescriptor *descriptor = NewMarkOnlyDescriptor(MarkIterator);
  return descriptor;
}

ForInIteration *IterationOf(DAG iter) { return reinterpret_cast<ForInIteration *>(ForeignData(iter)); }

DAG NewExternalObjectHandle(void *ptr, void *value, void (*markfn)(void *ptr, void *value)) {
  RtableSettings settings;
  InitRtableSettings(&settings);
  settings.datatypeCode = RTABLE_INTEGER64;
  settings.numDims = 1;
  settings.readOnly = 1;
  settings.attributes = new2(DagTypeBits(EXPSEQ), naminstall("ExternalObjectHandle"));
  int64_t bounds[2] = {0, kHandleWords - 1};
  DAG h = CreateRtable(&settings, nullptr, bounds, 0);
  Word *w = HandleWords(h);
  w[0] = w[4] = kHandleTag;
  w[kHandlePointer] = reinterpret_cast<Word>(ptr);
  w[kHandleValue] = reinterpret_cast<Word>(value);
  w[kHandleMark] = reinterpret_cast<Word>(markfn);
  return h;
}

}  // namespace

ALGEB RecordFromNamedValues(int n, va_list args) {
  if (n < 0) KernelException(kMsgNegativeRecordSlots);
  return WithKernelAllocators([&] {
    DAG fields = newl2(Word(n) + 1, DagTypeBits(EXPSEQ));
    for (int i = 1; i <= n; i++) {
      const char *name = va_arg(args, const char *);
      DAG value = va_arg(args, DAG);
      // A null value is NULL, as in Record(a = NULL).
      DagOp(fields, Word(i)) = new3(DagTypeBits(EQUATION), naminstall(name), value != nullptr ? value : EmptyExpseq);
    }
    return RecordBuiltin(naminstall("Record"), fields, Word(n) + 1);
  });
}

namespace kapi {

K_BOOL IsKovraForeign(ALGEB x) { return IsType(x, FOREIGN) ? 1 : 0; }

void *KovraForeignContext(ALGEB f) { return KovraForeignObjectContext(f); }

ALGEB ToKovraForeign(void *context, void *data) { return NewMagicForeign(context, data); }

void *KovraForeignData(ALGEB f) { return ForeignDataPointer(f); }

void KovraSetForeignData(ALGEB f, void *p) { SetMagicWord(f, kMagicDataWord, p); }
void KovraSetForeignMark(ALGEB f, void (*markfn)(ALGEB f, void *markContext)) {
  SetMagicWord(f, kMagicMarkWord, markfn);
}
void KovraSetForeignName(ALGEB f, ALGEB (*namefn)(ALGEB f)) { SetMagicWord(f, kMagicNameWord, namefn); }
void KovraSetForeignDispose(ALGEB f, void (*disposefn)(ALGEB f)) { SetMagicWord(f, kMagicDisposeWord, disposefn); }

ALGEB ToKovraExternalObjectHandle(void *ptr, void *value, void (*markfn)(void *ptr, void *value)) {
  return WithKernelAllocators([&] { return NewExternalObjectHandle(ptr, value, markfn); });
}

K_BOOL IsKovraExternalObjectHandle(ALGEB x) {
  // Five words are read only where five elements of at least a word each
  // are stored densely.
  if (!IsType(x, RTABLE) || IsSparseStorageCode(RtableStorageCodeOf(x)) || RtableData(x) == nullptr) return 0;
  if (GetRtableElementSize(RtableDatatypeCodeOf(x)) < int64_t(sizeof(Word)) || RtableElementTotal(x) != kHandleWords)
    return 0;
  const Word *w = HandleWords(x);
  if (w[0] != kHandleTag || w[4] != kHandleTag) return 0;
  for (int i = kHandlePointer; i <= kHandleMark; i++)
    if (w[i] == kHandleTag) return 0;
  return 1;
}

void *KovraExternalObjectValue(ALGEB h) { return reinterpret_cast<void *>(HandleWords(h)[kHandleValue]); }
void *KovraExternalObjectPointer(ALGEB h) { return reinterpret_cast<void *>(HandleWords(h)[kHandlePointer]); }

ALGEB KovraRecordAlloc(int n, ...) {
  va_list args;
  va_start(args, n);
  // The argument list is closed on an error as well.
  struct Closer {
    va_list &args;
    ~Closer() { va_end(args); }
  } closer{args};
  return RecordFromNamedValues(n, args);
}

ALGEB KovraObjectIterator(ALGEB obj, K_INT *count) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG iter = NewForeignObject(kIteratorWords - 2, IteratorDescriptor());
  DAG variable = newLocalName("i", nullptr, nullptr);
  ElementAccessor step = nullptr;
  // A null word is NULL, which has no elements.
  if (obj == nullptr) obj = EmptyExpseq;
  IterateObjectForInExternal(obj, IterationOf(iter), &step, variable, state);
  iter[kIteratorStepWord] = reinterpret_cast<Word>(step);
  iter[kIteratorObjectWord] = reinterpret_cast<Word>(obj);
  iter[kIteratorPositionWord] = Word(IterationOf(iter)->first);
  if (count != nullptr) *count = IterationOf(iter)->last - IterationOf(iter)->first + 1;
  return iter;
}

K_BOOL KovraObjectIteratorNext(ALGEB iter, ALGEB *value, void **item, void *arg) {
  ForInIteration *iteration = IterationOf(iter);
  int64_t position = int64_t(iter[kIteratorPositionWord]);
  if (position > iteration->last) return 0;
  auto step = reinterpret_cast<ElementAccessor>(iter[kIteratorStepWord]);
  DAG answer = step(position, reinterpret_cast<DAG>(iter[kIteratorObjectWord]), iteration, arg);
  if (answer == nullptr) return 0;
  if (value != nullptr) *value = GetNameValue(iteration->variable);
  if (item != nullptr) *item = answer;
  iter[kIteratorPositionWord] = Word(position + 1);
  return 1;
}

}  // namespace kapi
