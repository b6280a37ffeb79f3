// The client library's callbacks and the end of a link: which callbacks the
// host has, stream handlers (one served by a reader on a connection of its
// own), interrupts and their relay from the front end, disconnect, quit and
// the end of a started kernel's process.
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "interface/hostapi.h"
#include "link/kovra_client.h"
#include "link/krf.h"
#include "platform/frontend_interrupt.h"
#include "threads/threads.h"

namespace {

constexpr int kFlagCount = 10;
// How long a quit waits for the kernel's own end before it ends the process.
constexpr int kQuitWaitMilliseconds = 10000;
constexpr int kQuitPollMilliseconds = 10;
// The GUI reader's own kinds: a stream call, and the end of its service.
constexpr int kGuiStreamCall = 9;
constexpr int kGuiReaderEnd = 'q';
// The kernel's answer when it could not start.
constexpr int kStartupFailed = KRF_REPLY_STARTUP_ERROR;

std::atomic<KovraPostRestartCallBack> PostRestartCallBack{nullptr};

bool SendRequest(RemoteKernel *rk, int n) {
  std::string frame;
  AppendFrameByte(frame, ClientOpcode(n));
  return ClientSendFrame(rk, frame);
}

// The pending answer of a kernel that waits for one (a stream answer with
// NULL, then the two bytes it sends back).
void AnswerPending(RemoteKernel *rk) {
  if (!SendStreamAnswer(rk, EmptyExpseq)) return;
  unsigned char dropped[2];
  ClientReadExact(rk, dropped, sizeof dropped);
}

// One flag per slot, in the order the kernel reads them.
std::string CallbackFlags(const HostCallBackVector *v) {
  const bool set[kFlagCount] = {v->textCallBack != nullptr,     v->errorCallBack != nullptr,
                                v->statusCallBack != nullptr,   v->plotCallBack != nullptr,
                                v->realMathCallBack != nullptr, v->readLineCallBack != nullptr,
                                v->redirectCallBack != nullptr, v->callBackCallBack != nullptr,
                                v->streamCallBack != nullptr,   v->queryInterruptCallBack != nullptr};
  std::string flags;
  for (bool b : set) flags.push_back(b ? '1' : '0');
  return flags;
}

void Sleep(int milliseconds) {
  timespec t{milliseconds / 1000, long(milliseconds % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// Only a started kernel's own pid: 0 or -1 would name whole process groups.
void EndProcess(pid_t pid) {
  if (pid > 0) kill(pid, SIGKILL);
}

// The started kernel's end: its own within the wait, else ended here.
void AwaitProcess(RemoteKernel *rk) {
  pid_t pid = pid_t(rk->processInfo.process);
  if (pid <= 0) return;
  for (int waited = 0;; waited += kQuitPollMilliseconds) {
    pid_t r = waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return;
    if (waited >= kQuitWaitMilliseconds) break;
    Sleep(kQuitPollMilliseconds);
  }
  EndProcess(pid);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// ---- The GUI stream reader ----

struct GuiReader {
  int socket;
};

// Blocking reads of the reader wait outside the kernel.
int ReadOutside(int socket) {
  OutsideKernelWait outside;
  return ReceiveByte(socket);
}

char *ReadStringOutside(int socket) {
  OutsideKernelWait outside;
  return ReceiveString(socket);
}

void AnswerGuiStream(int socket, const char *name, const char *text) {
  std::string answer;
  StreamHandler handler = name != nullptr ? LookUpStreamHandler(GetDefaultStreamTable(), name) : nullptr;
  if (handler != nullptr) {
    DAG value = ClientParseDotK(nullptr, text);
    DAG result = handler(nullptr, value);
    if (result != nullptr) answer = ClientDotKText(result);
  }
  std::string frame;
  AppendFrameCounted(frame, answer.c_str());
  SendBuffer(socket, frame.data(), int64_t(frame.size()));
}

void GuiStreamReader(void *argument) {
  auto *reader = static_cast<GuiReader *>(argument);
  for (;;) {
    int kind = ReadOutside(reader->socket);
    if (kind < 0 || kind == KRF_OK_BROKEN || kind == kGuiReaderEnd) break;
    if (kind != kGuiStreamCall) continue;
    char *name = ReadStringOutside(reader->socket);
    char *text = ReadStringOutside(reader->socket);
    AnswerGuiStream(reader->socket, name, text);
    free(name);
    free(text);
  }
  close(reader->socket);
  free(reader);
}

// ---- Interrupts ----

void RelayTo(RemoteKernel *rk) { KovraClientInterrupt(rk, nullptr); }

}  // namespace

KovraPostRestartCallBack ClientPostRestartCallBack() { return PostRestartCallBack.load(); }

char *RegisterCallbacks(RemoteKernel *rk, HostCallBackVector *vector) {
  if (rk == nullptr || vector == nullptr) return nullptr;
  std::string frame;
  AppendFrameByte(frame, ClientOpcode(KRF_OK_REGISTER_CALLBACKS));
  AppendFrameCounted(frame, CallbackFlags(vector).c_str());
  ClientSendFrame(rk, frame);
  if (ClientReadByte(rk) == kStartupFailed) return ClientReadCounted(rk);
  // The library's vector handed back (the plot registration answers it)
  // stays the record's: freeing it would leave the record none.
  if (vector == rk->callbacks) return nullptr;
  bool own = OwnsCallbackVector(rk);
  rk->callbacks = vector;
  if (own) ForgetOwnCallbackVector(rk);
  return nullptr;
}

KovraTextCallBack ReplaceTextHandler(RemoteKernel *rk, KovraTextCallBack fn) {
  if (rk == nullptr || rk->callbacks == nullptr) return nullptr;
  KovraTextCallBack previous = rk->callbacks->textCallBack;
  rk->callbacks->textCallBack = fn;
  return previous;
}

HostCallBackVector *KovraClientRegisterPlotCallBack(RemoteKernel *rk, void (*fn)(void *data, void *plot)) {
  if (rk == nullptr || rk->callbacks == nullptr) return nullptr;
  rk->callbacks->plotCallBack = fn;
  return rk->callbacks;
}

int KovraClientRegisterRestartCallBack(RemoteKernel *rk, void (*fn)(void *data)) {
  if (rk == nullptr) return 0;
  if (rk->callbacks != nullptr) rk->callbacks->restartCallBack = fn;
  return SendRequest(rk, KRF_OK_REGISTER_RESTART) ? 1 : 0;
}

int KovraClientRegisterPostRestartCallBack(RemoteKernel *rk, KovraPostRestartCallBack fn) {
  PostRestartCallBack.store(fn);
  return rk != nullptr && SendRequest(rk, KRF_OK_REGISTER_POST_RESTART) ? 1 : 0;
}

const char *KovraClientRegisterStreamCallBack(RemoteKernel *rk, const char *name,
                                              KovraClientStreamHandler handler) {
  (void)rk;
  // A table made now would keep the host handlers out of it for good.
  InstallClientStreams();
  return AddStreamHandler(GetDefaultStreamTable(), name, handler);
}

uintptr_t KovraClientRegisterGUIStreamCallBack(RemoteKernel *rk, const char *name,
                                               KovraClientStreamHandler handler) {
  if (rk == nullptr || name == nullptr) return 0;
  auto *reader = static_cast<GuiReader *>(calloc(1, sizeof(GuiReader)));
  if (reader == nullptr) return 0;
  InstallClientStreams();
  AddStreamHandler(GetDefaultStreamTable(), name, handler);
  std::string frame;
  AppendFrameByte(frame, ClientOpcode(KRF_OK_ADD_GUI_STREAM));
  AppendFrameCounted(frame, name);
  ClientSendFrame(rk, frame);
  reader->socket = OpenSecondConnection(rk);
  int answer = ClientReadByte(rk);
  if (reader->socket < 0) {
    free(reader);
    return uintptr_t(answer);
  }
  int64_t id = StartKernelThread(GuiStreamReader, reader, 0, 0);
  if (id < 0) {
    close(reader->socket);
    free(reader);
    return uintptr_t(answer);
  }
  return uintptr_t(id);
}

int KovraClientInterrupt(RemoteKernel *rk, void (*handler)(int)) {
  if (rk == nullptr) return 0;
  if (rk->busy == 0 && (rk->blocking != 0 || rk->state == KOVRA_LINK_IDLE)) return 0;
  // The interrupt of our own process must not end it while the urgent byte
  // is on its way.
  struct sigaction ignore {}, previous{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &previous);
  unsigned char zero = 0;
  int64_t sent = rk->socket >= 0 ? SendOutOfBand(rk->socket, &zero, 1) : -1;
  if (handler != nullptr) {
    struct sigaction given {};
    given.sa_handler = handler;
    sigemptyset(&given.sa_mask);
    sigaction(SIGINT, &given, nullptr);
  } else {
    sigaction(SIGINT, &previous, nullptr);
    rk->interruptState = KOVRA_INTERRUPT_SENT;
  }
  return sent == 1 ? 1 : 0;
}

int64_t KovraInterruptClean(RemoteKernel *rk) {
  if (rk == nullptr || rk->socket < 0) return -1;
  unsigned char zero = 0;
  return SendOutOfBand(rk->socket, &zero, 1);
}

void KillKernelProcess(RemoteKernel *rk) {
  if (rk == nullptr || rk->processInfo.process <= 0) return;
  if (rk->busy != 0 || (rk->blocking == 0 && rk->state != KOVRA_LINK_IDLE))
    EndProcess(pid_t(rk->processInfo.process));
}

void KovraClientDisconnect(RemoteKernel *rk, const char *text) {
  if (rk == nullptr) return;
  if (rk->busy != 0) AnswerPending(rk);
  std::string frame;
  if (text != nullptr) {
    AppendFrameByte(frame, ClientOpcode(KRF_OK_ANSWER));
    AppendFrameCounted(frame, text);
  } else {
    AppendFrameByte(frame, ClientOpcode(KRF_OK_QUIT));
  }
  ClientSendFrame(rk, frame);
  if (rk->socket >= 0) close(rk->socket);
  rk->socket = -1;
}

void KovraClientQuit(RemoteKernel *rk) {
  if (rk == nullptr) return;
  UnlistRemoteKernel(rk);
  if (rk->state != KOVRA_LINK_BROKEN) {
    if (rk->socket >= 0) {
      if (rk->busy != 0) AnswerPending(rk);
      SendRequest(rk, KRF_OK_QUIT);
    }
    AwaitProcess(rk);
  } else if (rk->processInfo.process > 0) {
    // No quit can reach a kernel over a lost link: its process must not
    // outlive the record that alone knows it.
    EndProcess(pid_t(rk->processInfo.process));
    AwaitProcess(rk);
  }
  ReleaseRemoteKernel(rk);
}

char *KovraletInitialize(RemoteKernel *rk, const char *text) {
  if (rk == nullptr) return nullptr;
  std::string frame;
  AppendFrameCounted(frame, text);
  if (!ClientSendFrame(rk, frame)) return nullptr;
  return ClientReadCounted(rk);
}

void RelayInterruptToRemoteKernels() {
  if (FrontEndInterruptAnswer.load() != 0) return;
  ForEachOpenRemoteKernel(RelayTo);
}
