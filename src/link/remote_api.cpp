// The requests that call the kernel vector for a peer, and the table of the
// handles each connection was sent.
//
// A peer's handle is a word it was given earlier; it is taken back only when
// it is 0, an immediate integer, or a node this connection was sent that is
// still live, so a peer can never make the kernel read an address of its
// choice. Every field is read before the kernel is entered, and a request
// whose fields break off or are out of range runs nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "eval/execution.h"
#include "external/kernel_vector.h"
#include "external/serialised_entries.h"
#include "link/krf.h"
#include "parse/parse.h"
#include "print/print.h"
#include "rtable/rtable_record.h"

namespace {

KKernelVector Api() { return SerialisedKernelVectorInstance(); }

constexpr int32_t kMaxListCount = 1 << 24;
constexpr int32_t kMaxSprintfArguments = 11;
constexpr int32_t kMaxPrintfArguments = 1 << 16;
constexpr int32_t kMaxRtableDimensions = 63;
constexpr int32_t kMaxErrorArguments = 2;
// The handle table is pruned of dead nodes whenever its size reaches a power
// of two from this one on.
constexpr size_t kFirstPruneSize = 1024;

enum FieldStatus { kFieldsGood = 0, kFieldsBroken = -2, kFieldsMalformed = -1 };

// The fields of one request, read in order; the first failure sticks.
struct Fields {
  ClientConnection *c;
  int code;
  int status = kFieldsGood;

  bool Fail(int why) {
    if (status == kFieldsGood) status = why;
    return false;
  }
  bool Raw(void *buffer, int64_t n) {
    if (status != kFieldsGood) return false;
    return ReceiveExact(c->socket, buffer, n) == 1 || Fail(kFieldsBroken);
  }
  bool Byte(int *value) {
    unsigned char b;
    if (!Raw(&b, 1)) return false;
    *value = b;
    return true;
  }
  bool Int32(int32_t *value) {
    unsigned char b[4];
    if (!Raw(b, 4)) return false;
    *value = (int32_t)(((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | b[3]);
    return true;
  }
  bool Int64(int64_t *value) { return Raw(value, 8); }
  bool Count(int32_t *n, int32_t low, int32_t high) {
    if (!Int32(n)) return false;
    return (*n >= low && *n <= high) || Fail(kFieldsMalformed);
  }
  // Checked once inside the kernel (Admit), where the node cannot go away.
  bool Handle(int64_t *word) { return Int64(word); }
  // A text must end in its NUL and hold no other.
  bool Text(std::string *text) {
    if (status != kFieldsGood) return false;
    int32_t length = 0;
    char *body = ReceiveStringWithLength(c->socket, &length);
    if (body == nullptr) return Fail(length == -1 ? kFieldsBroken : kFieldsMalformed);
    bool good = (int32_t)strlen(body) == length - 1;
    if (good) text->assign(body, length - 1);
    free(body);
    return good || Fail(kFieldsMalformed);
  }
  // A counted block of bytes (no NUL rule); n = 0 is an empty block.
  bool Block(std::vector<char> *bytes) {
    int32_t n;
    if (!Int32(&n)) return false;
    if (n < 0 || n > (1 << 30)) return Fail(kFieldsMalformed);
    bytes->resize((size_t)n + 1);
    return Raw(bytes->data(), n);
  }
  bool Settings(RtableSettings *s) {
    int ignored;
    static_assert(sizeof(RtableSettings) == kKrfSettingsRecordSize, "the settings image");
    return Byte(&ignored) && Raw(s, sizeof *s);
  }
  // The settings' own words are handles as well.
  bool SettingsAdmissible(const RtableSettings &s) {
    return Admit((int64_t)(Word)s.datatypeExpr) && Admit((int64_t)(Word)s.indexFunctions) &&
           Admit((int64_t)(Word)s.attributes) && Admit((int64_t)(Word)s.fill);
  }
  bool Admit(int64_t word) {
    if (status != kFieldsGood) return false;
    return HandleAdmissible(c, word) || Fail(kFieldsMalformed);
  }
  bool AdmitAll(const std::vector<int64_t> &words) {
    for (int64_t w : words)
      if (!Admit(w)) return false;
    return true;
  }
  bool Handles(std::vector<int64_t> *words, int32_t n) {
    words->resize(n);
    for (int32_t i = 0; i < n; i++)
      if (!Handle(&(*words)[i])) return false;
    return true;
  }
};

DAG AsDag(int64_t word) { return (DAG)(Word)word; }

// The nodes a peer may build word by word (request 78): those whose words are
// all expressions, in a count the kernel's readers of that type rely on.
// Numbers, texts, polynomials, tables, procedures and the other nodes with
// raw words of their own (limb counts, characters, data pointers) or with
// word shapes of their own are built by the requests made for them; a peer
// that could choose those words would make the kernel read outside a node.
static bool PeerMayBuild(int32_t id, const std::vector<int64_t> &words) {
  size_t n = words.size();
  auto sequence = [&](size_t i) { return IsType(AsDag(words[i]), EXPSEQ); };
  switch (id) {
    case EXPSEQ:
      return true;
    case LIST:
    case SET:
      return n == 1 && sequence(0);
    case FUNCTION:
      return (n == 2 || n == 3) && AsDag(words[0]) != nullptr && sequence(1) && (n == 2 || sequence(2));
    case UNEVAL:
    case NOT:
      return n == 1 && AsDag(words[0]) != nullptr;
    case POWER:
    case EQUATION:
    case INEQUAT:
    case LESSEQ:
    case LESSTHAN:
    case AND:
    case OR:
    case XOR:
    case IMPLIES:
    case RANGE:
      return n == 2 && AsDag(words[0]) != nullptr && AsDag(words[1]) != nullptr;
    default:
      return false;
  }
}

void SendText(int socket, const char *text) {
  if (text == nullptr) text = "";
  SendString(socket, text, (int32_t)strlen(text) + 1);
}

// Called inside the kernel: the handle goes to the peer, protected when the
// request says so.
int64_t GiveHandle(ClientConnection *c, DAG value, bool protect) {
  if (protect && IsNode(value)) Api()->GCProtect(value);
  RecordSentHandle(c, value);
  return (int64_t)(Word)value;
}

// Entry of the predicate selectors of request 74, by selector 1..26; 0 for
// the reserved entry of selector 3, which answers 0.
constexpr int kPredicateEntries[27] = {0,  194, 195, 0,  12, 13, 14, 15, 16,  17,  18,  19,  20, 21,
                                       22, 23,  24,  25, 26, 27, 28, 29, 127, 139, 140, 151, 233};

int Predicate(int selector, DAG x) {
  if (selector < 1 || selector > 26) return 0;
  int entry = kPredicateEntries[selector];
  if (entry == 0) return 0;
  auto slot = reinterpret_cast<K_BOOL (*const *)(ALGEB)>(Api())[entry];
  return slot != nullptr && slot(x) ? 1 : 0;
}

// FUNCTION(procedure, arguments), the arguments as an expression sequence.
DAG EvaluateCall(ClientConnection *c, DAG procedure, DAG arguments) {
  if (procedure == nullptr) return nullptr;
  if (arguments == nullptr) arguments = EmptyExpseq;
  if (!IsType(arguments, EXPSEQ)) arguments = new2(DagTypeBits(EXPSEQ), arguments);
  return KovraEvaluateEXPR(c->kernelId, newFUNCTION(procedure, arguments), &c->callbacks, 0, c);
}

DAG PrintfCall(ClientConnection *c, const std::string &format, const std::vector<int64_t> &arguments) {
  DAG sequence = newl2((Word)arguments.size() + 2, DagTypeBits(EXPSEQ));
  DagOp(sequence, 1) = strinstall(format.c_str());
  for (size_t i = 0; i < arguments.size(); i++) {
    DAG a = AsDag(arguments[i]);
    DagOp(sequence, i + 2) = a != nullptr ? a : EmptyExpseq;
  }
  return EvaluateCall(c, naminstall("printf"), sequence);
}

// The bounds of an rtable: 2d words, or none for what is no rtable.
void SendRtableBounds(ClientConnection *c, DAG rt) {
  std::vector<int64_t> frame;
  if (rt != nullptr && Api()->IsKovraRTable(rt)) {
    int64_t d = Api()->RTableNumDimensions(rt);
    K_INT *bounds = Api()->RTableBounds(rt);
    if (bounds != nullptr && d >= 0 && d <= kMaxRtableDimensions)
      for (int64_t i = 0; i < 2 * d; i++) frame.push_back(bounds[i]);
  }
  frame.insert(frame.begin(), (int64_t)frame.size());
  SendBuffer(c->socket, frame.data(), (int64_t)(frame.size() * 8));
}

// Request 80's block is copied as elements of the datatype its handle word
// names: only the machine datatypes (no words to take as nodes), and only
// when the block holds every element the bounds ask for.
bool DataCoversRtable(const RtableSettings &s, const K_INT *bounds, int64_t datatype, int64_t bytes) {
  if (datatype < RTABLE_INTEGER8 || datatype > kRtableMaxDatatypeCode) return false;
  for (int i = 0; i < s.numDims; i++)
    if (bounds[2 * i + 1] - bounds[2 * i] < -1 || bounds[2 * i + 1] - bounds[2 * i] > kMaxListCount) return false;
  int64_t elements = -1;
  _ThreadLocalData *state = CurrentThreadState();
  // Sizes that overflow raise: they are refused like any other.
  if (RunTrapped([&] {
        elements = ComputeRtableStorageSize(bounds, s.numDims, s.storage, s.storageParam1, s.storageParam2);
      }) != 0) {
    if (state != nullptr) state->ErrorKind = 0;
    return false;
  }
  int64_t size = GetRtableElementSize((int)datatype);
  return elements >= 0 && size > 0 && elements <= bytes / size;
}

int Run(ClientConnection *c, int code);

}  // namespace

void RecordSentHandle(ClientConnection *c, DAG value) {
  if (!IsNode(value)) return;
  pthread_mutex_lock(&c->handleMutex);
  c->sentHandles.insert((uint64_t)(Word)value);
  size_t size = c->sentHandles.size();
  if (size >= kFirstPruneSize && (size & (size - 1)) == 0) {
    for (auto i = c->sentHandles.begin(); i != c->sentHandles.end();) {
      Word *node = reinterpret_cast<Word *>(*i);
      if (FindBlockStart(node, nullptr) != node)
        i = c->sentHandles.erase(i);
      else
        ++i;
    }
  }
  pthread_mutex_unlock(&c->handleMutex);
}

int HandleAdmissible(ClientConnection *c, int64_t handle) {
  if (handle == 0 || (handle & 1) != 0) return 1;
  pthread_mutex_lock(&c->handleMutex);
  int known = c->sentHandles.count((uint64_t)handle) != 0;
  pthread_mutex_unlock(&c->handleMutex);
  if (!known) return 0;
  Word *node = reinterpret_cast<Word *>(handle);
  if (FindBlockStart(node, nullptr) == node) return 1;
  // Its node is gone: the word may come back as another node's address.
  pthread_mutex_lock(&c->handleMutex);
  c->sentHandles.erase((uint64_t)handle);
  pthread_mutex_unlock(&c->handleMutex);
  return 0;
}

int RunRemoteApiRequest(ClientConnection *c, int code) {
  int status = Run(c, code);
  if (status == kFieldsMalformed) {
    ReportMalformedRequest(code);
    fflush(stdout);
  }
  return status < 0 ? -1 : status;
}

int HelpLookUpRequest(ClientConnection *c) {
  Fields f{c, KRF_OK_HELP_LOOKUP};
  std::string topic, width;
  if (!f.Text(&topic) || !f.Text(&width)) {
    if (f.status == kFieldsMalformed) ReportMalformedRequest(KRF_OK_HELP_LOOKUP);
    return -1;
  }
  std::string page;
  const char *message;
  {
    KernelStay stay;
    message = HelpLookUpText(
        topic.c_str(), nullptr,
        [](void *data, int ch) -> int64_t {
          static_cast<std::string *>(data)->push_back((char)ch);
          return 0;
        },
        nullptr, atoi(width.c_str()), &page);
  }
  SendByte(c->socket, message != nullptr ? 1 : 0);
  SendText(c->socket, message != nullptr ? message : page.c_str());
  return 1;
}

namespace {

int Run(ClientConnection *c, int code) {
  Fields f{c, code};
  int socket = c->socket;
  switch (code) {
    case KRF_OK_GRID_SETUP: {
      int32_t count, allExternal, generation;
      if (!f.Int32(&count) || !f.Int32(&allExternal) || !f.Int32(&generation)) return f.status;
      ConfigureGridNode(count, allExternal, generation);
      return 1;
    }
    case KRF_OK_LAST_RESULT_DOTK: {
      std::string text;
      {
        KernelStay stay;
        _ThreadLocalData *state = CurrentThreadState();
        DAG last = state != nullptr ? state->lastResult : nullptr;
        // Nothing records a last result apart from the history: the value
        // of the last value statement, _ans, is the kernel's last result (%
        // keeps the value before a NULL one).
        if (last == nullptr && state != nullptr) last = ExecutingActivation(state)->ans;
        if (last != nullptr && IsType(last, NAME) && strcmp(DagText(last), "%") == 0) last = nullptr;
        if (last != nullptr)
          PrintDotK(
              last, [](void *data, int ch) { static_cast<std::string *>(data)->push_back((char)ch); }, nullptr, 0,
              0, nullptr, nullptr, 0, &text);
      }
      SendText(socket, text.c_str());
      return 1;
    }
    case KRF_OK_STATUS_POLL:
    case KRF_OK_NOP2:
      return 1;
    case KRF_OK_CHECK_INTERRUPT: {
      ClientConnection *polled = nullptr;
      int result = PollConnectionInterrupt(&polled);
      NoteInterruptPoll(result, polled);
      return 1;
    }
    case KRF_OK_TO_INTEGER: {
      int64_t v;
      if (!f.Int64(&v)) return f.status;
      int64_t h;
      {
        KernelStay stay;
        h = GiveHandle(c, Api()->ToKovraInteger(v), true);
      }
      SendInt64(socket, h);
      return 1;
    }
    case KRF_OK_CREATE_LIST: {
      int32_t n;
      std::vector<int64_t> words;
      if (!f.Count(&n, 0, kMaxListCount) || !f.Handles(&words, n)) return f.status;
      int64_t h;
      {
        KernelStay stay;
        if (!f.AdmitAll(words)) return f.status;
        DAG list = Api()->KovraListAlloc(n);
        if (list != nullptr)
          for (int32_t i = 0; i < n; i++) Api()->KovraListAssign(list, i + 1, AsDag(words[i]));
        h = GiveHandle(c, list, true);
      }
      SendInt64(socket, h);
      return 1;
    }
    case KRF_OK_ADD_GUI_STREAM: {
      std::string name;
      if (!f.Text(&name)) return f.status;
      {
        KernelStay stay;
        ClientConnection *main = MainConnection != nullptr ? MainConnection : c;
        // A record without a table of its own never adds to the kernel's.
        if (main->streams != nullptr) AddGNStreamHandler(main->streams, name.c_str(), GuiStreamHandler);
      }
      int stream = AcceptKeyedSocket(10);
      if (stream >= 0) c->streamSocket = stream;
      SendByte(socket, 'k');
      return 1;
    }
    case KRF_OK_REGISTER_POST_RESTART:
      Api()->RegisterPostRestartCallBack(SendPostRestartNotice);
      return 1;
    case KRF_OK_REGISTER_RESTART:
      Api()->RegisterRestartCallBack(SendRestartNotice);
      return 1;
    case KRF_OK_IS_PROPERTY: {
      int64_t x;
      int selector;
      if (!f.Handle(&x) || !f.Byte(&selector)) return f.status;
      int answer;
      {
        KernelStay stay;
        if (!f.Admit(x)) return f.status;
        answer = Predicate(selector, AsDag(x));
      }
      SendInt32(socket, answer);
      return 1;
    }
    case KRF_OK_GET_ELEMS: {
      int64_t x;
      if (!f.Handle(&x)) return f.status;
      std::vector<int64_t> frame;
      unsigned char count[4];
      {
        KernelStay stay;
        if (!f.Admit(x)) return f.status;
        K_INT n = 0;
        ALGEB *elements = x != 0 ? Api()->GetElems(AsDag(x), &n) : nullptr;
        if (elements == nullptr) n = 0;
        for (K_INT i = 0; i < n; i++) frame.push_back(GiveHandle(c, elements[i], false));
      }
      PutInt32BigEndian(count, (int32_t)frame.size());
      SendBuffer(socket, count, 4);
      SendBuffer(socket, frame.data(), (int64_t)frame.size() * 8);
      return 1;
    }
    case KRF_OK_CREATE_ALGEB: {
      int32_t id, n;
      std::vector<int64_t> words;
      if (!f.Count(&id, 1, 62) || !f.Count(&n, 0, kMaxListCount) || !f.Handles(&words, n)) return f.status;
      int64_t h;
      {
        KernelStay stay;
        if (!f.AdmitAll(words)) return f.status;
        if (!PeerMayBuild(id, words)) {
          f.Fail(kFieldsMalformed);
          return f.status;
        }
        h = GiveHandle(c, Api()->CreateALGEB(id, n, reinterpret_cast<const ALGEB *>(words.data())), true);
      }
      SendInt64(socket, h);
      return 1;
    }
    case KRF_OK_RTABLE_BOUNDS: {
      int64_t x;
      if (!f.Handle(&x)) return f.status;
      KernelStay stay;
      if (!f.Admit(x)) return f.status;
      SendRtableBounds(c, AsDag(x));
      return 1;
    }
    case KRF_OK_RTABLE_CREATE_NAMED:
    case KRF_OK_RTABLE_CREATE_E: {
      RtableSettings s;
      int64_t x;
      bool named = code == KRF_OK_RTABLE_CREATE_NAMED;
      if (named ? !f.Settings(&s) || !f.Handle(&x) : !f.Handle(&x) || !f.Settings(&s)) return f.status;
      if (s.numDims < 0 || s.numDims > kMaxRtableDimensions) {
        f.Fail(kFieldsMalformed);
        return f.status;
      }
      K_INT bounds[2 * kMaxRtableDimensions];
      if (!f.Raw(bounds, 16 * (int64_t)s.numDims)) return f.status;
      std::vector<char> data;
      if (named && !f.Block(&data)) return f.status;
      int64_t h;
      {
        KernelStay stay;
        if ((!named && !f.Admit(x)) || !f.SettingsAdmissible(s)) return f.status;
        if (named && !DataCoversRtable(s, bounds, x, (int64_t)data.size() - 1)) {
          f.Fail(kFieldsMalformed);
          return f.status;
        }
        DAG rt = named ? Api()->RTableCreateFromData(&s, bounds, data.data(), (int)x)
                       : Api()->RTableCreateFromInit(&s, AsDag(x), bounds);
        h = GiveHandle(c, rt, true);
      }
      SendInt64(socket, h);
      return 1;
    }
    case KRF_OK_ERROR: {
      std::string message;
      int32_t k;
      std::vector<int64_t> words;
      if (!f.Text(&message) || !f.Count(&k, 0, kMaxErrorArguments) || !f.Handles(&words, k)) return f.status;
      KernelStay stay;
      if (!f.AdmitAll(words)) return f.status;
      Api()->KovraRaiseError(message.c_str(), k > 0 ? AsDag(words[0]) : nullptr, k > 1 ? AsDag(words[1]) : nullptr);
      return 1;
    }
    case KRF_OK_GET_ID: {
      int64_t x;
      if (!f.Handle(&x)) return f.status;
      int id;
      {
        KernelStay stay;
        if (!f.Admit(x)) return f.status;
        id = x == 0 ? 0 : (int)DagType(AsDag(x));
      }
      SendInt32(socket, id);
      return 1;
    }
    case KRF_OK_EVAL_PROCEDURE: {
      int64_t procedure, arguments;
      if (!f.Handle(&procedure) || !f.Handle(&arguments)) return f.status;
      unsigned char frame[9] = {0};
      int64_t h;
      bool good;
      UnlockConnection(c);
      {
        KernelStay stay;
        good = f.Admit(procedure) && f.Admit(arguments);
        h = good ? GiveHandle(c, EvaluateCall(c, AsDag(procedure), AsDag(arguments)), true) : 0;
      }
      LockConnection(c);
      if (!good) return f.status;
      memcpy(frame + 1, &h, 8);
      SendBuffer(socket, frame, 9);
      return 1;
    }
    case KRF_OK_GC_ALLOW:
    case KRF_OK_GC_PROTECT: {
      int64_t x;
      if (!f.Handle(&x)) return f.status;
      KernelStay stay;
      if (!f.Admit(x)) return f.status;
      if (IsNode(AsDag(x))) (code == KRF_OK_GC_ALLOW ? Api()->GCAllow : Api()->GCProtect)(AsDag(x));
      return 1;
    }
    case KRF_OK_TO_COMPLEX_FLOAT64:
    case KRF_OK_TO_FLOAT64:
    case KRF_OK_TO_INTEGER64:
    case KRF_OK_TO_M_INT:
    case KRF_OK_NUM_ARGS: {
      int64_t x;
      if (!f.Handle(&x)) return f.status;
      unsigned char frame[16];
      int64_t n = 8;
      {
        KernelStay stay;
        if (!f.Admit(x)) return f.status;
        DAG value = AsDag(x);
        if (code == KRF_OK_TO_COMPLEX_FLOAT64) {
          ComplexFloat64 z = Api()->KovraToComplexFloat64(value);
          memcpy(frame, &z, 16);
          n = 16;
        } else if (code == KRF_OK_TO_FLOAT64) {
          double d = Api()->KovraToFloat64(value);
          memcpy(frame, &d, 8);
        } else {
          int64_t v = code == KRF_OK_TO_INTEGER64 ? (int64_t)Api()->KovraToInteger64(value)
                      : code == KRF_OK_TO_M_INT   ? (int64_t)Api()->KovraToK_INT(value)
                                                  : (int64_t)Api()->KovraNumArgs(value);
          memcpy(frame, &v, 8);
        }
      }
      SendBuffer(socket, frame, n);
      return 1;
    }
    case KRF_OK_TO_STRING:
    case KRF_OK_ADDRESS_OF: {
      int64_t x;
      if (!f.Handle(&x)) return f.status;
      std::string text;
      {
        KernelStay stay;
        if (!f.Admit(x)) return f.status;
        char address[KOVRA_ADDRESS_TEXT_SIZE];
        const char *t = code == KRF_OK_TO_STRING ? Api()->KovraToString(AsDag(x)) : Api()->AddressOf(AsDag(x), address);
        if (t != nullptr) text = t;
      }
      SendText(socket, text.c_str());
      return 1;
    }
    case KRF_OK_RTABLE_CREATE_A:
    case KRF_OK_RTABLE_CREATE_B:
    case KRF_OK_RTABLE_CREATE_C: {
      RtableSettings s;
      int64_t x;
      if (!f.Settings(&s) || !f.Handle(&x)) return f.status;
      int64_t h;
      {
        KernelStay stay;
        if (!f.Admit(x) || !f.SettingsAdmissible(s)) return f.status;
        auto copy = code == KRF_OK_RTABLE_CREATE_A   ? Api()->RTableCopy
                    : code == KRF_OK_RTABLE_CREATE_B ? Api()->RTableCopyImPart
                                                     : Api()->RTableCopyRealPart;
        h = GiveHandle(c, copy(&s, AsDag(x)), true);
      }
      SendInt64(socket, h);
      return 1;
    }
    case KRF_OK_RTABLE_QUERY: {
      int64_t x;
      if (!f.Handle(&x)) return f.status;
      KernelStay stay;
      if (!f.Admit(x)) return f.status;
      void *data = x != 0 && Api()->IsKovraRTable(AsDag(x)) ? Api()->RTableDataBlock(AsDag(x)) : nullptr;
      int64_t bytes = data != nullptr ? GetRtableDataBytes(AsDag(x)) : 0;
      if (data == nullptr || bytes < 0 || bytes > INT32_MAX) {
        SendByte(socket, '0');
        return 1;
      }
      unsigned char head[5] = {'1'};
      PutInt32BigEndian(head + 1, (int32_t)bytes);
      SendBuffer(socket, head, 5);
      SendBuffer(socket, data, bytes);
      return 1;
    }
    case KRF_OK_RTABLE_GET_SETTINGS: {
      int64_t x;
      if (!f.Handle(&x)) return f.status;
      RtableSettings s{};
      {
        KernelStay stay;
        if (!f.Admit(x)) return f.status;
        if (x != 0) Api()->RTableGetSettings(&s, AsDag(x));
        RecordSentHandle(c, s.datatypeExpr);
        RecordSentHandle(c, s.indexFunctions);
        RecordSentHandle(c, s.attributes);
        RecordSentHandle(c, s.fill);
      }
      SendSettingsRecord(socket, &s);
      return 1;
    }
    case KRF_OK_RTABLE_UPPER_BOUND: {
      int64_t x;
      int32_t d;
      if (!f.Handle(&x) || !f.Int32(&d)) return f.status;
      int64_t bound;
      {
        KernelStay stay;
        if (!f.Admit(x)) return f.status;
        bound = Api()->RTableUpperBound(AsDag(x), d);
      }
      SendInt64(socket, bound);
      return 1;
    }
    case KRF_OK_RTABLE_CREATE_D:
    case KRF_OK_TO_COMPLEX_FLOAT: {
      RtableSettings s;
      int64_t a, b;
      bool zip = code == KRF_OK_RTABLE_CREATE_D;
      if ((zip && !f.Settings(&s)) || !f.Handle(&a) || !f.Handle(&b)) return f.status;
      int64_t h;
      {
        KernelStay stay;
        if (!f.Admit(a) || !f.Admit(b) || (zip && !f.SettingsAdmissible(s))) return f.status;
        DAG value = zip ? Api()->RTableZipReIm(&s, AsDag(a), AsDag(b)) : Api()->ToKovraComplexFloat(AsDag(a), AsDag(b));
        h = GiveHandle(c, value, true);
      }
      SendInt64(socket, h);
      return 1;
    }
    case KRF_OK_TO_INTEGER64_VALUE:
    case KRF_OK_TO_FLOAT: {
      int64_t raw;
      if (!f.Int64(&raw)) return f.status;
      int64_t h;
      {
        KernelStay stay;
        double d;
        memcpy(&d, &raw, 8);
        h = GiveHandle(c, code == KRF_OK_TO_FLOAT ? Api()->ToKovraFloat(d) : Api()->ToKovraInteger64(raw), true);
      }
      SendInt64(socket, h);
      return 1;
    }
    case KRF_OK_TO_NAME: {
      int flag;
      std::string text;
      if (!f.Byte(&flag) || !f.Text(&text)) return f.status;
      int64_t h;
      {
        KernelStay stay;
        h = GiveHandle(c, Api()->ToKovraName(text.data(), flag == 0 ? 1 : 0), true);
      }
      SendInt64(socket, h);
      return 1;
    }
    case KRF_OK_TO_NULL:
    case KRF_OK_TO_STRING_VALUE: {
      std::string text;
      if (code == KRF_OK_TO_STRING_VALUE && !f.Text(&text)) return f.status;
      int64_t h;
      {
        KernelStay stay;
        h = GiveHandle(c, code == KRF_OK_TO_NULL ? Api()->ToKovraNULL() : Api()->ToKovraString(text.data()), false);
      }
      SendInt64(socket, h);
      return 1;
    }
    case KRF_OK_PRINTF:
    case KRF_OK_ALGEB_PRINTF: {
      std::string format;
      int32_t n = 0;
      std::vector<int64_t> words;
      if (!f.Text(&format)) return f.status;
      if (code == KRF_OK_ALGEB_PRINTF && (!f.Count(&n, 0, kMaxPrintfArguments) || !f.Handles(&words, n)))
        return f.status;
      KernelStay stay;
      if (!f.AdmitAll(words)) return f.status;
      PrintfCall(c, format, words);
      return 1;
    }
    case KRF_OK_SAFE_SPRINTF: {
      std::string format;
      int32_t n;
      std::vector<int64_t> words;
      if (!f.Text(&format) || !f.Count(&n, 0, kMaxSprintfArguments) || !f.Handles(&words, n)) return f.status;
      int64_t h;
      {
        KernelStay stay;
        if (!f.AdmitAll(words)) return f.status;
        ALGEB a[kMaxSprintfArguments] = {};
        for (int32_t i = 0; i < n; i++) a[i] = AsDag(words[i]);
        h = GiveHandle(c, Api()->SafeSprintf(format.c_str(), a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8],
                                             a[9], a[10]),
                       false);
      }
      SendInt64(socket, h);
      return 1;
    }
    case KRF_OK_START_GUI: {
      // A launch that fails raises its message: it must not unwind the loop.
      _ThreadLocalData *state = CurrentThreadState();
      int failed = RunTrapped([] { LaunchGui(nullptr, nullptr); });
      if (failed != 0 && state != nullptr) state->ErrorKind = 0;
      SendByte(socket, 'k');
      if (failed == 0) GuiLaunchedFlag = 1;
      return 1;
    }
  }
  return 0;
}

}  // namespace
