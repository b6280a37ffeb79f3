// The client's remote-API requests: each builds or inspects an object of the
// remote kernel through its handle, one request frame and its fixed answer.
// A broken link sends nothing more: handles and integers answer -1, doubles
// NaN, texts null.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "kovrac.h"
#include "link/client_wire.h"

namespace {

// The longest address text the kernel writes (with its NUL): a caller's
// buffer is sized by it, and a longer answer is no kernel of ours.
constexpr int32_t kAddressTextSize = 32;
// Two bounds per dimension of the deepest rtable the kernel makes.
constexpr int64_t kMostRtableBounds = 126;
// The handle arguments of KovraClientSafeSprintf.
constexpr int kSafeSprintfSlots = 10;
// The rtable defaults' storage code (rectangular) and their indexing
// functions and fill words: 17 and the immediate 0.
constexpr int32_t kDefaultRtableStorage = 4;
constexpr uintptr_t kDefaultIndexFunctions = 17;
constexpr uintptr_t kImmediateZero = 1;

KovraHandle AskHandle(RemoteKernel *rk, const LinkFrame &frame) {
  return SendLinkFrame(rk, frame) ? ReadLinkWord(rk) : -1;
}

// An answer of raw bytes: a broken link leaves the caller's fallback.
bool AskRaw(RemoteKernel *rk, const LinkFrame &frame, void *answer, int64_t n) {
  return SendLinkFrame(rk, frame) && ReadLinkBytes(rk, answer, n);
}

LinkFrame HandleRequest(int n, KovraHandle h) {
  LinkFrame f;
  f.Request(n).Handle(h);
  return f;
}

LinkFrame HandlesRequest(int n, const KovraHandle *hs, int32_t count) {
  LinkFrame f;
  f.Request(n).Int32(count);
  for (int32_t i = 0; i < count; i++) f.Handle(hs[i]);
  return f;
}

int ModuleDetailsCode(int type) {
  switch (type) {
    case 1:
      return KRF_OK_MODULE_DETAILS_1;
    case 3:
      return KRF_OK_MODULE_DETAILS_3;
    case 11:
      return KRF_OK_MODULE_DETAILS_11;
    case 10:
      return KRF_OK_MODULE_DETAILS_10;
  }
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Making objects
// ---------------------------------------------------------------------------

KOVRA_CLIENT_API KovraHandle KovraClientToKovraInteger(RemoteKernel *rk, int64_t value) {
  LinkFrame f;
  f.Request(KRF_OK_TO_INTEGER).Raw(&value, 8);
  return AskHandle(rk, f);
}

KOVRA_CLIENT_API KovraHandle KovraClientToKovraInteger64(RemoteKernel *rk, int64_t value) {
  LinkFrame f;
  f.Request(KRF_OK_TO_INTEGER64_VALUE).Raw(&value, 8);
  return AskHandle(rk, f);
}

KOVRA_CLIENT_API KovraHandle KovraClientToKovraFloat(RemoteKernel *rk, double x) {
  LinkFrame f;
  f.Request(KRF_OK_TO_FLOAT).Raw(&x, 8);
  return AskHandle(rk, f);
}

KOVRA_CLIENT_API KovraHandle KovraClientToKovraName(RemoteKernel *rk, const char *text, int global) {
  LinkFrame f;
  f.Request(KRF_OK_TO_NAME).Byte(global != 0 ? 1 : 0).Counted(text);
  return AskHandle(rk, f);
}

KOVRA_CLIENT_API KovraHandle KovraClientToKovraNULL(RemoteKernel *rk) {
  LinkFrame f;
  f.Request(KRF_OK_TO_NULL);
  return AskHandle(rk, f);
}

KOVRA_CLIENT_API KovraHandle KovraClientToKovraString(RemoteKernel *rk, const char *text) {
  LinkFrame f;
  f.Request(KRF_OK_TO_STRING_VALUE).Counted(text);
  return AskHandle(rk, f);
}

KOVRA_CLIENT_API KovraHandle KovraClientToKovraComplexFloat(RemoteKernel *rk, KovraHandle re, KovraHandle im) {
  LinkFrame f;
  f.Request(KRF_OK_TO_COMPLEX_FLOAT).Handle(re).Handle(im);
  return AskHandle(rk, f);
}

KOVRA_CLIENT_API KovraHandle KovraClientCreateList(RemoteKernel *rk, int32_t n, const KovraHandle *hs) {
  return AskHandle(rk, HandlesRequest(KRF_OK_CREATE_LIST, hs, n < 0 ? 0 : n));
}

KOVRA_CLIENT_API KovraHandle KovraClientCreateALGEB(RemoteKernel *rk, int32_t id, int32_t n, const KovraHandle *hs) {
  LinkFrame f;
  f.Request(KRF_OK_CREATE_ALGEB).Int32(id).Int32(n < 0 ? 0 : n);
  for (int32_t i = 0; i < n; i++) f.Handle(hs[i]);
  return AskHandle(rk, f);
}

// ---------------------------------------------------------------------------
// Reading objects
// ---------------------------------------------------------------------------

KOVRA_CLIENT_API KovraComplexPair KovraClientKovraToComplexFloat64(RemoteKernel *rk, KovraHandle h) {
  double z[2] = {NAN, NAN};
  KovraComplexPair answer;
  if (!AskRaw(rk, HandleRequest(KRF_OK_TO_COMPLEX_FLOAT64, h), z, 16)) z[0] = z[1] = NAN;
  answer.re = z[0];
  answer.im = z[1];
  return answer;
}

KOVRA_CLIENT_API double KovraClientKovraToFloat64(RemoteKernel *rk, KovraHandle h) {
  double x;
  return AskRaw(rk, HandleRequest(KRF_OK_TO_FLOAT64, h), &x, 8) ? x : NAN;
}

KOVRA_CLIENT_API int64_t KovraClientKovraToInteger64(RemoteKernel *rk, KovraHandle h) {
  int64_t v;
  return AskRaw(rk, HandleRequest(KRF_OK_TO_INTEGER64, h), &v, 8) ? v : 0;
}

KOVRA_CLIENT_API int64_t KovraClientKovraToK_INT(RemoteKernel *rk, KovraHandle h) {
  return AskHandle(rk, HandleRequest(KRF_OK_TO_M_INT, h));
}

KOVRA_CLIENT_API char *KovraClientKovraToString(RemoteKernel *rk, KovraHandle h) {
  if (!SendLinkFrame(rk, HandleRequest(KRF_OK_TO_STRING, h))) return nullptr;
  char *text = ReadLinkCounted(rk);
  if (text != nullptr && *text == '\0') {
    free(text);
    return nullptr;
  }
  return text;
}

KOVRA_CLIENT_API int64_t KovraClientNumArgs(RemoteKernel *rk, KovraHandle h) {
  return AskHandle(rk, HandleRequest(KRF_OK_NUM_ARGS, h));
}

KOVRA_CLIENT_API int64_t KovraClientGetKovraID(RemoteKernel *rk, KovraHandle h) {
  return SendLinkFrame(rk, HandleRequest(KRF_OK_GET_ID, h)) ? ReadLinkInt32(rk) : -1;
}

KOVRA_CLIENT_API int64_t KovraClientIsProperty(RemoteKernel *rk, KovraHandle h, int selector) {
  LinkFrame f;
  f.Request(KRF_OK_IS_PROPERTY).Handle(h).Byte(selector);
  return SendLinkFrame(rk, f) ? ReadLinkInt32(rk) : -1;
}

KOVRA_CLIENT_API KovraHandle *KovraClientGetElems(RemoteKernel *rk, KovraHandle h, int64_t *count) {
  int64_t ignored;
  if (count == nullptr) count = &ignored;
  *count = -1;
  if (!SendLinkFrame(rk, HandleRequest(KRF_OK_GET_ELEMS, h))) return nullptr;
  int32_t n = ReadLinkInt32(rk);
  if (n < 0) {
    MarkLinkBroken(rk);
    return nullptr;
  }
  auto *elements = static_cast<KovraHandle *>(malloc(size_t(n > 0 ? n : 1) * sizeof(KovraHandle)));
  if (elements == nullptr) {
    // The answer's handles cannot be stepped over unread.
    MarkLinkBroken(rk);
    return nullptr;
  }
  if (!ReadLinkBytes(rk, elements, int64_t(n) * 8)) {
    free(elements);
    return nullptr;
  }
  *count = n;
  return elements;
}

KOVRA_CLIENT_API int64_t *KovraClientRTableBounds(RemoteKernel *rk, KovraHandle h, int64_t *bounds) {
  if (!SendLinkFrame(rk, HandleRequest(KRF_OK_RTABLE_BOUNDS, h))) return bounds;
  int64_t n = ReadLinkWord(rk);
  if (!LinkUsable(rk)) return bounds;
  // The caller's array holds the bounds of the deepest rtable: a longer or
  // odd answer is no kernel's, and is not stored.
  if (n < 0 || n > kMostRtableBounds || (n & 1) != 0) {
    MarkLinkBroken(rk);
    return bounds;
  }
  int64_t values[kMostRtableBounds];
  if (ReadLinkBytes(rk, values, n * 8) && bounds != nullptr) memcpy(bounds, values, size_t(n) * 8);
  return bounds;
}

KOVRA_CLIENT_API int64_t KovraClientRTableUpperBound(RemoteKernel *rk, KovraHandle h, int32_t dim) {
  LinkFrame f;
  f.Request(KRF_OK_RTABLE_UPPER_BOUND).Handle(h).Int32(dim);
  return AskHandle(rk, f);
}

KOVRA_CLIENT_API void KovraClientAddressOf(RemoteKernel *rk, KovraHandle h, char *dst) {
  if (dst != nullptr) dst[0] = '\0';
  if (!SendLinkFrame(rk, HandleRequest(KRF_OK_ADDRESS_OF, h))) return;
  int32_t n = ReadLinkInt32(rk);
  if (!LinkUsable(rk)) return;
  if (n < 0 || n > kAddressTextSize) {
    MarkLinkBroken(rk);
    return;
  }
  char text[kAddressTextSize + 1];
  if (!ReadLinkBytes(rk, text, n)) return;
  text[n] = '\0';
  if (dst != nullptr) memcpy(dst, text, strlen(text) + 1);
}

KOVRA_CLIENT_API void KovraClientRTableGetDefaults(RemoteKernel *rk, RtableSettings *settings) {
  (void)rk;
  if (settings == nullptr) return;
  memset(settings, 0, sizeof *settings);
  settings->storage = kDefaultRtableStorage;
  settings->storageParam1 = -1;
  settings->storageParam2 = -1;
  settings->numDims = -1;
  settings->indexFunctions = reinterpret_cast<ALGEB>(kDefaultIndexFunctions);
  settings->fill = reinterpret_cast<ALGEB>(kImmediateZero);
}

// ---------------------------------------------------------------------------
// Protection, output and errors
// ---------------------------------------------------------------------------

KOVRA_CLIENT_API int KovraClientGCProtect(RemoteKernel *rk, KovraHandle h) {
  return SendLinkFrame(rk, HandleRequest(KRF_OK_GC_PROTECT, h));
}

KOVRA_CLIENT_API int KovraClientGCAllow(RemoteKernel *rk, KovraHandle h) {
  return SendLinkFrame(rk, HandleRequest(KRF_OK_GC_ALLOW, h));
}

KOVRA_CLIENT_API int KovraClientPrintf(RemoteKernel *rk, const char *text) {
  LinkFrame f;
  f.Request(KRF_OK_PRINTF).Counted(text);
  return SendLinkFrame(rk, f);
}

KOVRA_CLIENT_API int32_t KovraClientALGEB_Printf(RemoteKernel *rk, const char *format, int32_t n,
                                                 const KovraHandle *hs) {
  LinkFrame f;
  f.Request(KRF_OK_ALGEB_PRINTF).Counted(format).Int32(n < 0 ? 0 : n);
  for (int32_t i = 0; i < n; i++) f.Handle(hs[i]);
  SendLinkFrame(rk, f);
  return n;
}

KOVRA_CLIENT_API KovraHandle KovraClientSafeSprintf(RemoteKernel *rk, const char *format, KovraHandle x1,
                                                    KovraHandle x2, KovraHandle x3, KovraHandle x4, KovraHandle x5,
                                                    KovraHandle x6, KovraHandle x7, KovraHandle x8, KovraHandle x9,
                                                    KovraHandle x10) {
  const KovraHandle xs[kSafeSprintfSlots] = {x1, x2, x3, x4, x5, x6, x7, x8, x9, x10};
  int32_t n = 0;
  while (n < kSafeSprintfSlots && xs[n] != 0) n++;
  LinkFrame f;
  f.Request(KRF_OK_SAFE_SPRINTF).Counted(format).Int32(n);
  for (int32_t i = 0; i < n; i++) f.Handle(xs[i]);
  return AskHandle(rk, f);
}

static int SendError(RemoteKernel *rk, const char *message, int32_t n, KovraHandle x1, KovraHandle x2) {
  LinkFrame f;
  f.Request(KRF_OK_ERROR).Counted(message).Int32(n);
  if (n > 0) f.Handle(x1);
  if (n > 1) f.Handle(x2);
  return SendLinkFrame(rk, f);
}

KOVRA_CLIENT_API int KovraClientError0(RemoteKernel *rk, const char *message) { return SendError(rk, message, 0, 0, 0); }

KOVRA_CLIENT_API int KovraClientError1(RemoteKernel *rk, const char *message, KovraHandle x1) {
  return SendError(rk, message, 1, x1, 0);
}

KOVRA_CLIENT_API int KovraClientError2(RemoteKernel *rk, const char *message, KovraHandle x1, KovraHandle x2) {
  return SendError(rk, message, 2, x1, x2);
}

// ---------------------------------------------------------------------------
// The GUI, the read depth, module details, the Grid's two requests
// ---------------------------------------------------------------------------

KOVRA_CLIENT_API int KovraClientStartGUI(RemoteKernel *rk) {
  LinkFrame f;
  f.Request(KRF_OK_START_GUI);
  if (!SendLinkFrame(rk, f)) return -1;
  int b = ReadLinkByte(rk);
  return LinkUsable(rk) ? b : -1;
}

// A bare byte: the same byte is the kernel's read-depth query while it waits
// for a stream call's answer, so a stream handler may ask it too.
KOVRA_CLIENT_API int GetRUnit0(RemoteKernel *rk) {
  LinkFrame f;
  f.Byte(KRF_OK_GET_RUNIT);
  if (!SendLinkFrame(rk, f)) return -1;
  int b = ReadLinkByte(rk);
  return LinkUsable(rk) ? b : -1;
}

KOVRA_CLIENT_API KovraDAG GetModuleDetails(RemoteKernel *rk, KovraDAG module, int type) {
  int code = ModuleDetailsCode(type);
  if (code < 0) return EmptyExpseq;
  // A bare byte, for the reason of GetRUnit0.
  LinkFrame request;
  request.Byte(code);
  if (!SendLinkFrame(rk, request)) return EmptyExpseq;
  // The kernel ends the query with its acknowledgement on the link whether
  // or not the second connection came: it is read on every way out, or it
  // would be taken for the end of the next request.
  int second = OpenSecondConnection(rk);
  if (second < 0) {
    ReadLinkByte(rk);
    return EmptyExpseq;
  }
  std::string text = ClientDotKText(module);
  LinkFrame query;
  query.Byte(code).Counted(text.c_str());
  if (SendBuffer(second, query.bytes.data(), int64_t(query.bytes.size())) != 0) {
    close(second);
    ReadLinkByte(rk);
    return EmptyExpseq;
  }
  int32_t n = -1;
  char *answer = ReceiveStringWithLength(second, &n);
  close(second);
  DAG value = ClientParseDotK(rk, answer);
  free(answer);
  ReadLinkByte(rk);
  return value;
}

KOVRA_CLIENT_API void SendGridSetup(RemoteKernel *rk, int32_t a, int32_t b, int32_t c) {
  LinkFrame f;
  f.Request(KRF_OK_GRID_SETUP).Int32(a).Int32(b).Int32(c);
  SendLinkFrame(rk, f);
}

KOVRA_CLIENT_API char *FetchLastResultDotk(RemoteKernel *rk) {
  LinkFrame f;
  f.Request(KRF_OK_LAST_RESULT_DOTK);
  if (!SendLinkFrame(rk, f)) return nullptr;
  int32_t n;
  {
    // The kernel may be long in answering: a collection must not wait.
    OutsideKernelWait outside;
    n = ReadLinkInt32(rk);
  }
  if (n <= 0 || n > kLinkLongestText) {
    if (n > kLinkLongestText) MarkLinkBroken(rk);
    return nullptr;
  }
  return ReadLinkBody(rk, n);
}
