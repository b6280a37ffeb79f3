// call_external: the checks on a link, the lock around functions not declared thread-safe, the three kinds of
// native call, and the direct call through libffi with its copy-back.
#include <ffi.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "external/direct_call.h"
#include "external/external_call.h"
#include "external/external_messages.h"
#include "external/kernel_vector.h"
#include "io/io.h"
#include "platform/platform.h"
#include "rtable/rtable_record.h"
#include "simplify/simplify.h"

namespace {

constexpr char kMsgLinkFormat[] = "invalid format of option call_external function";
constexpr char kMsgArgsExpected[] = "`args` expected for last parameter of call_external";
constexpr char kMsgTooManyArguments[] = "too many arguments to external function";
constexpr char kMsgUnhandledReturn[] = "unhandled return type";
constexpr char kMsgBadArgumentType[] = "invalid ffi argument configuration";
constexpr char kMsgBadAbi[] = "invalid ffi abi configuration";
constexpr char kMsgResultBuffer[] = "result buffer is too small";
constexpr char kMsgNotAvailable[] = "%1 is not available yet";
constexpr char kMsgCallExternalRecreation[] = "recreation of call_external procedure failed";

constexpr int64_t kMaxArguments = 32;
constexpr int32_t kValueBufferBytes = 512;
constexpr size_t kResultBufferBytes = 16;
// Scratch areas of up to this many words live on the stack; larger ones on the C heap.
constexpr int64_t kStackAreaWords = 512;

// ---- libffi types ----

ffi_type *ComplexFloatElements[] = {&ffi_type_float, &ffi_type_float, nullptr};
ffi_type *ComplexDoubleElements[] = {&ffi_type_double, &ffi_type_double, nullptr};
// Size and alignment are left for ffi_prep_cif to fill, once, before any call reads them.
ffi_type ComplexFloatType = {0, 0, FFI_TYPE_STRUCT, ComplexFloatElements};
ffi_type ComplexDoubleType = {0, 0, FFI_TYPE_STRUCT, ComplexDoubleElements};

void LayOutComplexTypes() {
  static const bool done = [] {
    ffi_cif cif;
    ffi_type *one[1] = {&ComplexFloatType};
    ffi_prep_cif(&cif, FFI_DEFAULT_ABI, 1, &ComplexDoubleType, one);
    return true;
  }();
  (void)done;
}

ffi_type *ArgumentType(ArgumentConverter c) {
  if (c == ConvertArgInt8 || c == ConvertArgInt16 || c == ConvertArgInt32) return &ffi_type_sint32;
  if (c == ConvertArgInt64) return &ffi_type_sint64;
  if (c == ConvertArgFloat32) return &ffi_type_float;
  if (c == ConvertArgFloat64) return &ffi_type_double;
  if (c == ConvertArgComplex32) return &ComplexFloatType;
  if (c == ConvertArgComplex64) return &ComplexDoubleType;
  return &ffi_type_pointer;
}

// Null for a converter the direct call does not know.
ffi_type *ResultType(ReturnConverter c) {
  if (c == ReturnInt8 || c == ReturnBool8) return &ffi_type_sint8;
  if (c == ReturnInt16 || c == ReturnBool16) return &ffi_type_sint16;
  if (c == ReturnUInt8 || c == ReturnUInt16 || c == ReturnInt32 || c == ReturnBool16Wide || c == ReturnBool32)
    return &ffi_type_sint32;
  if (c == ReturnInt64 || c == ReturnBool64) return &ffi_type_sint64;
  if (c == ReturnStringPointer || c == ReturnStringBuffer) return &ffi_type_pointer;
  if (c == ReturnChar) return &ffi_type_uint8;
  if (c == ReturnFloat32) return &ffi_type_float;
  if (c == ReturnFloat64) return &ffi_type_double;
  if (c == ReturnComplex32) return &ComplexFloatType;
  if (c == ReturnComplex64) return &ComplexDoubleType;
  return nullptr;
}

// ---- Prepared call interfaces, once per descriptor ----

// A descriptor's call interface depends only on its converters; a cache entry is found by the descriptor's
// words and confirmed by them, so a descriptor at an address an old one had gets an interface of its own.
struct PreparedCall {
  const int64_t *words;
  int64_t signature[2 + 2 * kMaxArguments];  // words 1 to 3 + 2a of the descriptor
  int64_t signatureWords;
  ffi_cif cif;
  ffi_type *types[kMaxArguments];
  bool returns;
};
constexpr int kPreparedCallSlots = 64;
// Per thread: thread-safe functions are called concurrently, and an entry is written while it is prepared.
// The entries go with the thread.
struct PreparedCallTable {
  PreparedCall *slots[kPreparedCallSlots] = {};
  ~PreparedCallTable() {
    for (PreparedCall *p : slots) delete p;
  }
};
thread_local PreparedCallTable PreparedCalls;

PreparedCall *PrepareCall(const int64_t *words) {
  int64_t count = words[kDescriptorArgCount];
  int64_t signatureWords = 3 + 2 * count;
  PreparedCall *&slot = PreparedCalls.slots[((uintptr_t)words >> 4) % kPreparedCallSlots];
  if (slot != nullptr && slot->words == words && slot->signatureWords == signatureWords &&
      memcmp(slot->signature, words + 1, sizeof(int64_t) * (size_t)signatureWords) == 0)
    return slot;
  ReturnConverter result = reinterpret_cast<ReturnConverter>(words[kDescriptorReturnConverter]);
  ffi_type *resultType = ResultType(result);
  bool returns = words[kDescriptorReturnMarker] != 0;
  if (resultType == nullptr) {
    if (returns) KernelException(kMsgUnhandledReturn);
    resultType = &ffi_type_void;
  } else if (!returns) {
    resultType = &ffi_type_void;
  }
  LayOutComplexTypes();
  if (resultType->size > kResultBufferBytes) KernelException(kMsgResultBuffer);
  if (slot == nullptr) {
    slot = new (std::nothrow) PreparedCall;
    if (slot == nullptr) KernelException("out of memory");
  }
  slot->words = nullptr;
  for (int64_t k = 0; k < count; k++)
    slot->types[k] =
        ArgumentType(reinterpret_cast<ArgumentConverter>(words[kDescriptorFirstArgument + 2 * k]));
  switch (ffi_prep_cif(&slot->cif, FFI_DEFAULT_ABI, (unsigned)count, resultType, slot->types)) {
    case FFI_OK: break;
    case FFI_BAD_ABI: KernelException(kMsgBadAbi);
    default: KernelException(kMsgBadArgumentType);
  }
  memcpy(slot->signature, words + 1, sizeof(int64_t) * (size_t)signatureWords);
  slot->signatureWords = signatureWords;
  slot->returns = returns;
  slot->words = words;
  return slot;
}

// ---- The call's scratch ----

class ScratchHold {
 public:
  ScratchHold() = default;
  ~ScratchHold() { FinishExternalScratch(&scratch_, false); }
  ExternalCallScratch *get() { return &scratch_; }
  ScratchHold(const ScratchHold &) = delete;
  ScratchHold &operator=(const ScratchHold &) = delete;

 private:
  ExternalCallScratch scratch_{};
};

}  // namespace

DAG CallViaFfi(const int64_t *words, int64_t wordCount, DAG arguments) {
  int64_t count = words[kDescriptorArgCount];
  if (count < 0 || (int64_t)ArgCount(arguments) != count) KernelException(kMsgArgumentCount);
  if (count > kMaxArguments) KernelException(kMsgTooManyArguments);
  PreparedCall *prepared = PrepareCall(words);

  // Each call gets its own copy of the scratch areas: two threads calling one thread-safe function, or a
  // callback calling the same function again, never share them.
  int64_t areaBase = kDescriptorFirstArgument + 2 * count;
  int64_t areaWords = wordCount > areaBase ? wordCount - areaBase : 0;
  ScratchHold scratch;
  int64_t stackAreas[kStackAreaWords];
  int64_t *areas = areaWords <= kStackAreaWords
                       ? stackAreas
                       : static_cast<int64_t *>(ExternalScratchAlloc(scratch.get(), sizeof(int64_t) * areaWords));
  if (areaWords > 0) memcpy(areas, words + areaBase, sizeof(int64_t) * (size_t)areaWords);

  alignas(16) unsigned char values[kValueBufferBytes];
  void *valuePointers[kMaxArguments];
  int64_t *argumentAreas[kMaxArguments];
  int32_t offset = 0;
  for (int64_t k = 0; k < count; k++) {
    int64_t areaWord = words[kDescriptorFirstArgument + 2 * k + 1];
    int64_t *area = nullptr;
    if (areaWord >= areaBase && areaWord + kAreaBuffer <= wordCount) {
      area = areas + (areaWord - areaBase);
      area[kAreaCopyBackTarget] = 0;
    }
    argumentAreas[k] = area;
    ExternalArgumentRecord record{(int32_t)(k + 1), area, scratch.get()};
    valuePointers[k] = values + offset;
    reinterpret_cast<ArgumentConverter>(words[kDescriptorFirstArgument + 2 * k])(DagOp(arguments, k + 1), values,
                                                                                 &offset, &record);
  }

  alignas(16) unsigned char result[kResultBufferBytes] = {};
  ffi_call(&prepared->cif, FFI_FN(words[kDescriptorEntry]), result, valuePointers);

  DAG answer = nullptr;
  if (prepared->returns) answer = reinterpret_cast<ReturnConverter>(words[kDescriptorReturnConverter])(result);
  FinishExternalScratch(scratch.get(), true);
  _ThreadLocalData *state = CurrentThreadState();
  for (int64_t k = 0; k < count; k++) {
    int64_t *area = argumentAreas[k];
    if (area == nullptr || area[kAreaCopyBackTarget] == 0 || area[kAreaCopyBackReader] == 0) continue;
    DAG value = reinterpret_cast<ReturnConverter>(area[kAreaCopyBackReader])(area + kAreaBuffer);
    AssignFromKernel((DAG)(Word)area[kAreaCopyBackTarget], value, state);
  }
  return answer;
}

// ---- call_external ----

namespace {

class ExternalCallLockHold {
 public:
  explicit ExternalCallLockHold(bool take) : held_(take) {
    if (held_) AcquireOwnerLock(&ExternalCallLock);
  }
  ~ExternalCallLockHold() {
    if (held_) ReleaseOwnerLock(&ExternalCallLock);
  }
  ExternalCallLockHold(const ExternalCallLockHold &) = delete;
  ExternalCallLockHold &operator=(const ExternalCallLockHold &) = delete;

 private:
  bool held_;
};

// The nesting count of the current trap frame, raised for the call.
class NestingHold {
 public:
  explicit NestingHold(_ThreadLocalData *state) : frame_(state->currentCatchFrame) {
    if (frame_ != nullptr) frame_->depth++;
  }
  ~NestingHold() {
    if (frame_ != nullptr) frame_->depth--;
  }
  NestingHold(const NestingHold &) = delete;
  NestingHold &operator=(const NestingHold &) = delete;

 private:
  CatchFrame *frame_;
};

bool IsArgsReference(DAG x) { return IsType(x, PARAM) && (int64_t)x[1] == -1; }
inline bool IsTrueName(DAG x) { return x == NumericNames[kNameTrue]; }
inline bool IsFalseName(DAG x) { return x == NumericNames[kNameFalse]; }

// A link that secure mode denies now: one without a library (an entry address given directly), or one whose
// library the current settings no longer allow.
void CheckLinkAccess(const ExternalLinkInfo &info, int64_t entry) {
  if (!SecureModeOn()) return;
  if (info.library == nullptr) {
    char address[32];
    snprintf(address, sizeof address, "%" PRId64, entry);
    RaiseNoExternalCallAccess(strinstall(address));
  }
  if (info.path != nullptr && info.path[0] != 0 && !CheckExtcallAccess(info.path))
    RaiseNoExternalCallAccess(strinstall(info.path));
}

// Software floats written by external code into sfloat rtables are made kernel values again.
void ResimplifyAfterExternalCall(DAG arguments, _ThreadLocalData *state) {
  for (Word i = 1; i < DagLength(arguments); i++) {
    DAG x = DagOp(arguments, i);
    if (!IsType(x, RTABLE) || RtableData(x) == nullptr || !RtableIsPlainRect(x)) continue;
    int code = RtableDatatypeCodeOf(x);
    if (code != RTABLE_DAG && code != RTABLE_CXDAG) continue;
    int64_t n = RtableStorageSize(x) * (code == RTABLE_CXDAG ? 2 : 1);
    DAG *elements = static_cast<DAG *>(RtableData(x));
    for (int64_t k = 0; k < n; k++)
      if (IsNode(elements[k]) && !IsSimplified(elements[k])) elements[k] = Simplify(elements[k], 1, state);
  }
}

// The direct link this thread called last: found again without the registry's lock and look-up while the
// registry and the library generation are unchanged and the descriptor holds the same words.
constexpr int64_t kMemoWords = 64;
struct DirectLinkMemo {
  DAG descriptor;
  uint64_t version;
  uint64_t generation;
  int64_t count;
  int64_t words[kMemoWords];
  ExternalLinkInfo info;
};
thread_local DirectLinkMemo LastDirectLink;

bool FindDirectLinkQuickly(DAG descriptor, const int64_t *words, int64_t count, ExternalLinkInfo *info) {
  DirectLinkMemo &memo = LastDirectLink;
  uint64_t version = ExternalLinkVersion(), generation = ExternalLibraryGeneration();
  if (memo.descriptor == descriptor && memo.version == version && memo.generation == generation &&
      memo.count == count && memcmp(memo.words, words, sizeof(int64_t) * (size_t)count) == 0) {
    *info = memo.info;
    return true;
  }
  if (!FindDirectLink(descriptor, info)) return false;
  if (count <= kMemoWords) {
    memo.descriptor = descriptor;
    memo.version = version;
    memo.generation = generation;
    memo.count = count;
    memcpy(memo.words, words, sizeof(int64_t) * (size_t)count);
    memo.info = *info;
  }
  return true;
}

typedef ALGEB (*KernelConventionFunction)(KKernelVector, ALGEB);
typedef ALGEB (*FortranKernelConventionFunction)(KKernelVector *, ALGEB *);
typedef ALGEB (*WrapperFunction)(KKernelVector, void *, ALGEB);

}  // namespace

__attribute__((weak)) DAG CallJavaExternal(DAG, DAG, _ThreadLocalData *) {
  KernelException(kMsgNotAvailable, naminstall("java external call"));
}

DAG CallExternal(DAG link, _ThreadLocalData *state) {
  Word n = IsType(link, EXPSEQ) ? ArgCount(link) : 0;
  if (n != kLinkDirect && n != kLinkWrapper && n != kLinkJava) KernelException(kMsgLinkFormat);
  bool threadSafe = IsTrueName(Arg(link, n - 1));
  ExternalLinkInfo info{};
  const int64_t *words = nullptr;
  int64_t wordCount = 0;
  int64_t wrapper = 0, entry = 0;
  bool returns = true;
  switch (n) {
    case kLinkDirect: {
      DAG descriptor = Arg(link, 1);
      words = ExternalDescriptorWords(descriptor, &wordCount);
      if (words == nullptr || wordCount <= kDescriptorArgCount ||
          !FindDirectLinkQuickly(descriptor, words, wordCount, &info))
        KernelException(kMsgLinkFormat);
      CheckLinkAccess(info, words[kDescriptorEntry]);
      break;
    }
    case kLinkWrapper:
      if (!IsInteger(Arg(link, 1)) || !IsInteger(Arg(link, 2))) KernelException(kMsgLinkFormat);
      wrapper = IntegerValue(Arg(link, 1));
      entry = IntegerValue(Arg(link, 2));
      if (!FindWrapperLink(wrapper, entry, &info)) KernelException(kMsgLinkFormat);
      CheckLinkAccess(info, entry);
      returns = !IsFalseName(Arg(link, 3));
      break;
    default:
      if (!IsInteger(Arg(link, 1)) || !IsInteger(Arg(link, 2)) || !IsType(Arg(link, 3), STRING) ||
          !IsType(Arg(link, 4), STRING) ||
          !FindJavaLink(IntegerValue(Arg(link, 1)), IntegerValue(Arg(link, 2)), DagText(Arg(link, 3)),
                        DagText(Arg(link, 4))))
        KernelException(kMsgLinkFormat);
      // One Java call at a time, whatever the link says: the bridge runs every call on its one thread.
      threadSafe = false;
      break;
  }

  if (!IsArgsReference(Arg(link, n))) KernelException(kMsgArgsExpected);
  DAG arguments = LookupFrameValue(Arg(link, n), state);
  if (!IsType(arguments, EXPSEQ)) KernelException(kMsgArgsExpected);
  DAG result = nullptr;
  {
    NestingHold nesting(state);
    ExternalCallLockHold lock(!threadSafe);
    switch (n) {
      case kLinkDirect:
        result = CallViaFfi(words, wordCount, arguments);
        break;
      case kLinkWrapper: {
        KKernelVector kv = DirectKernelVectorInstance();
        if (IsType(Arg(link, 3), STRING)) {
          ALGEB args = arguments;
          result = reinterpret_cast<FortranKernelConventionFunction>(entry)(&kv, &args);
        } else if (wrapper == 0) {
          result = reinterpret_cast<KernelConventionFunction>(entry)(kv, arguments);
        } else {
          result = reinterpret_cast<WrapperFunction>(wrapper)(kv, reinterpret_cast<void *>(entry), arguments);
        }
        break;
      }
      default:
        result = CallJavaExternal(link, arguments, state);
        break;
    }
  }
  ResimplifyAfterExternalCall(arguments, state);
  if (result == nullptr || !returns) return EmptyExpseq;
  return Simplify(result, 1, state);
}

namespace {

constexpr Word kProcedureOptions = 3, kProcedureBody = 5;

bool IsBareCallExternal(DAG body) {
  if (IsType(body, STATSEQ) && DagLength(body) == 2) body = DagOp(body, 1);
  return IsType(body, FUNCTION) && IsNameText(DagOp(body, 1), "call_external") &&
         (DagLength(body) < 3 || DagLength(DagOp(body, 2)) == 1);
}

DAG BareCallOf(DAG body) { return IsType(body, STATSEQ) && DagLength(body) == 2 ? DagOp(body, 1) : body; }

}  // namespace

// The external link of the running procedure was not saved: it is made again from the define_external call
// among the procedure's options, and the new call replaces the procedure's body.
DAG RebuildAndCallExternal(_ThreadLocalData *state) {
  ActivationRecord *activation = state->currentCatchFrame != nullptr ? state->currentCatchFrame->activation : nullptr;
  DAG proc = activation != nullptr ? activation->thisproc : nullptr;
  if (!IsType(proc, PROC) || !IsBareCallExternal(DagOp(proc, kProcedureBody))) KernelException(kMsgCallExternalCount);
  DAG options = DagOp(proc, kProcedureOptions);
  DAG made = nullptr;
  for (Word i = 1; IsType(options, EXPSEQ) && i < DagLength(options) && made == nullptr; i++) {
    DAG o = DagOp(options, i);
    if (IsType(o, FUNCTION) && IsNameText(DagOp(o, 1), "define_external")) made = DefineExternal(DagOp(o, 2), state);
  }
  if (made == nullptr || made == EmptyExpseq) KernelException(kMsgCallExternalCount);
  DAG call = IsType(made, PROC) ? BareCallOf(DagOp(made, kProcedureBody)) : nullptr;
  if (!IsType(call, FUNCTION) || !IsNameText(DagOp(call, 1), "call_external") || !IsType(DagOp(call, 2), EXPSEQ))
    KernelException(kMsgCallExternalRecreation);
  DagOp(proc, kProcedureBody) = DagOp(made, kProcedureBody);
  return CallExternal(DagOp(call, 2), state);
}

DAG CallExternalBody(DAG call) {
  DAG link = IsType(call, FUNCTION) ? DagOp(call, 2) : nullptr;
  if (IsType(link, EXPSEQ) && ArgCount(link) == 0) return RebuildAndCallExternal(CurrentThreadState());
  return CallExternal(link, CurrentThreadState());
}
