// The KRF wire encodings and socket primitives: IPv4 TCP on the local
// machine. Nothing here locks, raises or (but for the two socket options of
// the listening socket) prints: failures come back by value, and whoever
// sends a frame of several parts holds the lock of its socket.
//
// Every send passes MSG_NOSIGNAL, so a peer that went away shows as a failed
// send rather than a SIGPIPE; every socket is made close-on-exec, so programs
// the kernel starts inherit none of the link's descriptors.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "link/krf.h"

constexpr char kMsgCannotInitializeWinsock[] = "cannot initialize winsock";
constexpr char kMsgCouldNotBind[] = "could not bind socket to port %d: err = %d";
constexpr char kMsgCouldNotConnect[] = "could not connect socket to port %d: err = %d";
constexpr char kMsgUnableToGetAddress[] = "unable to get address of host, %s";
constexpr char kMsgSettingNoDelay[] = "setting TCP_NODELAY";
constexpr char kMsgSettingOobInline[] = "setting SO_OOBINLINE";

constexpr char kMsgNoDescriptors[] = "No more socket descriptors are available.\n";
constexpr char kMsgCallInProgress[] =
    "A blocking Windows Sockets 1.1 call is in progress,or the service provider is still processing a "
    "callback function.\n";
constexpr char kMsgWrongProtocolType[] = "The specified protocol is the wrong type for this socket.\n";
constexpr char kMsgProtocolNotSupported[] = "The specified protocol is not supported.\n";
constexpr char kMsgSocketTypeNotSupported[] =
    "The specified socket type is not supported in this address family.\n";
constexpr char kMsgFamilyNotSupported[] = "The specified address family is not supported.\n";
constexpr char kMsgNetworkDown[] = "The network subsystem or the associated service provider has failed.\n";
constexpr char kMsgNoBufferSpace[] = "No buffer space is available. The socket cannot be created.\n";
constexpr char kMsgNotInitialised[] = "A successful WSAStartup call must occur before using this function.\n";

// No errno stands for the two conditions that only Winsock reports.
constexpr int kNoErrno = -1;

struct SocketErrorText {
  int error;
  const char *text;
};

static const SocketErrorText kSocketErrorTexts[] = {
    {EMFILE, kMsgNoDescriptors},
    {ENFILE, kMsgNoDescriptors},
    {kNoErrno, kMsgCallInProgress},
    {EPROTOTYPE, kMsgWrongProtocolType},
    {EPROTONOSUPPORT, kMsgProtocolNotSupported},
    {ESOCKTNOSUPPORT, kMsgSocketTypeNotSupported},
    {EAFNOSUPPORT, kMsgFamilyNotSupported},
    {ENETDOWN, kMsgNetworkDown},
    {ENOBUFS, kMsgNoBufferSpace},
    {ENOMEM, kMsgNoBufferSpace},
    {kNoErrno, kMsgNotInitialised},
};

// The longest text ReceiveString accepts: a peer's length must not size an
// allocation of its own choosing.
constexpr int32_t kLongestCountedString = int32_t(1) << 30;

constexpr int kHighestPort = 65535;
constexpr int kServicePortStep = 10;   // ports between two Grid nodes
constexpr int kGridPortOffset = 30;

static std::atomic<in_addr_t> BindAddress{htonl(INADDR_LOOPBACK)};

static bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// ---------------------------------------------------------------------------
// Sending
// ---------------------------------------------------------------------------

// One send of a small value; an interrupted call that sent nothing is repeated.
static bool SendAll(int socket, const void *bytes, size_t n) {
  for (;;) {
    ssize_t sent = send(socket, bytes, n, MSG_NOSIGNAL);
    if (sent >= 0) return size_t(sent) == n;
    if (errno != EINTR) return false;
  }
}

int SendByte(int socket, int value) {
  unsigned char byte = (unsigned char)value;
  return SendAll(socket, &byte, 1) ? 1 : 0;
}

void PutInt32BigEndian(unsigned char *buffer, int32_t value) {
  uint32_t v = uint32_t(value);
  buffer[0] = (unsigned char)(v >> 24);
  buffer[1] = (unsigned char)(v >> 16);
  buffer[2] = (unsigned char)(v >> 8);
  buffer[3] = (unsigned char)v;
}

int SendInt32(int socket, int32_t value) {
  unsigned char bytes[4];
  PutInt32BigEndian(bytes, value);
  return SendAll(socket, bytes, sizeof bytes) ? 1 : 0;
}

int SendInt64(int socket, int64_t value) {
  unsigned char bytes[8];
  memcpy(bytes, &value, sizeof bytes);
  return SendAll(socket, bytes, sizeof bytes) ? 1 : 0;
}

// The length and the body leave in one system call, so that a text frame is
// one segment on the wire; a send that stops part-way is completed.
int SendString(int socket, const char *text, int32_t length) {
  unsigned char head[4];
  PutInt32BigEndian(head, length);
  size_t body = length > 0 && text != nullptr ? size_t(length) : 0;
  iovec parts[2] = {{head, sizeof head}, {const_cast<char *>(text), body}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = body > 0 ? 2 : 1;
  while (message.msg_iovlen > 0) {
    ssize_t sent = sendmsg(socket, &message, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) break;
    for (size_t n = size_t(sent); n > 0;) {
      iovec &part = message.msg_iov[0];
      size_t taken = n < part.iov_len ? n : part.iov_len;
      part.iov_base = static_cast<char *>(part.iov_base) + taken;
      part.iov_len -= taken;
      n -= taken;
      if (part.iov_len == 0) {
        message.msg_iov++;
        message.msg_iovlen--;
      }
    }
  }
  if (length <= 0) return 1;
  return body > 0 && message.msg_iovlen == 0 ? 1 : 0;
}

int SendBuffer(int socket, const void *bytes, int64_t length) {
  const char *p = static_cast<const char *>(bytes);
  while (length > 0) {
    size_t chunk = size_t(length < kKrfSendChunk ? length : kKrfSendChunk);
    ssize_t sent = send(socket, p, chunk, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return sent == 0 ? EPIPE : errno;
    p += sent;
    length -= sent;
  }
  return 0;
}

int64_t SendOutOfBand(int socket, const void *bytes, int64_t length) {
  return send(socket, bytes, size_t(length), MSG_OOB | MSG_NOSIGNAL);
}

// The leading byte and the record leave as one buffer.
void SendSettingsRecord(int socket, const void *record) {
  unsigned char frame[1 + kKrfSettingsRecordSize];
  frame[0] = 1;
  memcpy(frame + 1, record, kKrfSettingsRecordSize);
  SendBuffer(socket, frame, sizeof frame);
}

// ---------------------------------------------------------------------------
// Receiving
// ---------------------------------------------------------------------------

static int32_t DecodeInt32(const unsigned char *b) {
  return int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]));
}

// How many of the n bytes arrived before the connection broke (n when all
// did). Would-block waits for the socket to become readable rather than
// spinning; an interrupted receive is repeated.
static int64_t ReceiveUpTo(int socket, void *buffer, int64_t n) {
  char *p = static_cast<char *>(buffer);
  int64_t got = 0;
  while (got < n) {
    ssize_t r = recv(socket, p + got, size_t(n - got), 0);
    if (r > 0) {
      got += r;
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && WouldBlock(errno)) {
      pollfd ready = {socket, POLLIN, 0};
      if (poll(&ready, 1, -1) < 0 && errno != EINTR) break;
      continue;
    }
    break;
  }
  return got;
}

int ReceiveExact(int socket, void *buffer, int64_t n) { return ReceiveUpTo(socket, buffer, n) == n ? 1 : 0; }

int ReceiveByte(int socket) {
  unsigned char byte;
  return ReceiveExact(socket, &byte, 1) ? int(byte) : -1;
}

int ReceiveByteOnce(int socket) {
  signed char byte;
  return recv(socket, &byte, 1, 0) == 1 ? int(byte) : -1;
}

int32_t ReceiveInt32(int socket) {
  unsigned char b[4];
  if (!ReceiveExact(socket, b, sizeof b)) return -1;
  return DecodeInt32(b);
}

int64_t ReceiveInt64(int socket) {
  int64_t value;
  if (!ReceiveExact(socket, &value, sizeof value)) return -1;
  return value;
}

// A negative length read is answered as INT32_MIN, so that -1 means a
// broken connection only.
char *ReceiveStringWithLength(int socket, int32_t *length) {
  int32_t ignored;
  if (length == nullptr) length = &ignored;
  unsigned char b[4];
  if (!ReceiveExact(socket, b, sizeof b)) {
    *length = -1;
    return nullptr;
  }
  int32_t n = DecodeInt32(b);
  *length = n < 0 ? INT32_MIN : n;
  if (n <= 0 || n > kLongestCountedString) return nullptr;
  char *text = static_cast<char *>(malloc(size_t(n) + 1));
  if (text == nullptr) return nullptr;
  if (!ReceiveExact(socket, text, n)) {
    free(text);
    *length = -1;
    return nullptr;
  }
  text[n] = '\0';
  return text;
}

char *ReceiveString(int socket) { return ReceiveStringWithLength(socket, nullptr); }

void ReceiveSettingsRecord(int socket, void *record) {
  unsigned char frame[1 + kKrfSettingsRecordSize];
  int64_t got = ReceiveUpTo(socket, frame, sizeof frame);
  if (got > 1) memcpy(record, frame + 1, size_t(got - 1));
}

int64_t ReceiveOutOfBand(int socket, void *buffer, int64_t n) { return recv(socket, buffer, size_t(n), MSG_OOB); }

// Receives what is there of the missing bytes without waiting: the count, 0
// when nothing is there yet, -1 when the connection broke.
static ssize_t ReceiveAvailable(int socket, char *buffer, int32_t missing) {
  for (;;) {
    ssize_t r = recv(socket, buffer, size_t(missing), MSG_DONTWAIT);
    if (r > 0) return r;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && WouldBlock(errno)) return 0;
    return -1;
  }
}

static char *const kIncomplete = nullptr;
static char *const kBroken = reinterpret_cast<char *>(1);

static char *EndBroken(ReceiveState *state) {
  free(state->body);
  state->body = nullptr;
  state->phase = 0;
  return kBroken;
}

// A body whose allocation failed stays wanted: the next call tries again
// before it reads on. The body carries a NUL after the message.
char *ReceiveMessageIncremental(int socket, ReceiveState *state) {
  if (state->phase == 0) {
    state->phase = 1;
    state->received = 0;
    state->body = nullptr;
  }
  if (state->phase == 1) {
    ssize_t r = ReceiveAvailable(socket, reinterpret_cast<char *>(state->lengthBytes) + state->received,
                                 4 - state->received);
    if (r < 0) return EndBroken(state);
    state->received += int32_t(r);
    if (state->received < 4) return kIncomplete;
    state->length = DecodeInt32(state->lengthBytes);
    // A length no sender of ours writes: the stream cannot be followed.
    if (state->length < 0 || state->length > kLongestCountedString) return EndBroken(state);
    state->phase = 2;
    state->received = 0;
  }
  if (state->body == nullptr) {
    state->body = static_cast<char *>(malloc(size_t(state->length) + 1));
    if (state->body == nullptr) return kIncomplete;
    state->body[state->length] = '\0';
  }
  if (state->received < state->length) {
    ssize_t r = ReceiveAvailable(socket, state->body + state->received, state->length - state->received);
    if (r < 0) return EndBroken(state);
    state->received += int32_t(r);
    if (state->received < state->length) return kIncomplete;
  }
  char *body = state->body;
  state->body = nullptr;
  state->phase = 0;
  return body;
}

// A failed, hung-up or closed socket a counts as readable: its reader then
// sees the break, where a wait for data alone would return at once and find
// nothing. Such a socket b is told apart (4): no urgent byte can come on it
// any more, and a caller that waited on it again would never block.
int WaitReadableOrUrgent(int a, int b, int wait) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLPRI, 0}};
  int r = poll(fds, 2, wait ? -1 : 0);
  if (r < 0) return errno == EINTR || errno == EINVAL ? 0 : -1;
  int result = 0;
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) result |= 1;
  if (fds[1].revents & POLLPRI) result |= 2;
  if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) result |= 4;
  return result;
}

// A peer that closed its end answers 0: its pending "data" is the end of
// the stream.
int ConnectionAlive(int socket) {
  pollfd ready = {socket, POLLIN, 0};
  int r = poll(&ready, 1, 0);
  if (r < 0) return 0;
  if (r == 0) return 1;
  char byte;
  ssize_t peeked = recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (peeked > 0) return 1;
  if (peeked < 0 && (WouldBlock(errno) || errno == EMSGSIZE || errno == EINTR)) return 1;
  return 0;
}

static void SetNonBlockingFlag(int socket, bool on) {
  int flags = fcntl(socket, F_GETFL);
  if (flags < 0) return;
  fcntl(socket, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

void SetSocketBlocking(int socket) { SetNonBlockingFlag(socket, false); }
void SetSocketNonBlocking(int socket) { SetNonBlockingFlag(socket, true); }

// ---------------------------------------------------------------------------
// Sockets, ports and addresses
// ---------------------------------------------------------------------------

// BSD sockets need no start.
int InitWinsock() { return 1; }

static void WriteMessage(char *message, const char *format, ...) __attribute__((format(printf, 2, 3)));
static void WriteMessage(char *message, const char *format, ...) {
  if (message == nullptr) return;
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(message, kKrfMessageSize, format, arguments);
  va_end(arguments);
}

// A new TCP socket, or -1 with the message of its error.
static int NewTcpSocket(char *message) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s >= 0) return s;
  int error = errno;
  if (message != nullptr) message[0] = '\0';
  for (const SocketErrorText &row : kSocketErrorTexts) {
    if (row.error == error) {
      WriteMessage(message, "%s", row.text);
      break;
    }
  }
  return -1;
}

static void SetIntOption(int socket, int level, int option, int value, const char *what) {
  if (setsockopt(socket, level, option, &value, sizeof value) != 0) perror(what);
}

int FirstServerPort() {
  servent entry, *found = nullptr;
  char scratch[1024];
  int64_t port = kKrfDefaultPort;
  if (getservbyname_r("kovra", "tcp", &entry, scratch, sizeof scratch, &found) == 0 && found != nullptr)
    port = ntohs(uint16_t(found->s_port));
  int64_t node = KernelOptions.gridNode;
  // A node number too large for any port leaves the port past the last.
  if (node > 0) port = node > kHighestPort ? kHighestPort + 1 : port + kServicePortStep * node + kGridPortOffset;
  return int(port);
}

in_addr_t LinkBindAddress() { return BindAddress.load(std::memory_order_relaxed); }
void SetLinkBindAddress(in_addr_t address) { BindAddress.store(address, std::memory_order_relaxed); }

// The option scanner's forms: the row's name as a prefix, the value after
// '=' or in the next element. A value the scanner will refuse binds nothing
// new: start-up fails on it later.
void PrescanLinkAddress(int argc, char **argv) {
  static const char kOption[] = "--link-address";
  SetLinkBindAddress(htonl(INADDR_LOOPBACK));
  for (int i = 1; i < argc && argv[i] != nullptr; i++) {
    const char *a = argv[i];
    if (strcmp(a, "--") == 0) return;
    if (strncmp(a, kOption, sizeof kOption - 1) != 0) continue;
    const char *equals = strchr(a, '=');
    const char *value = equals != nullptr ? equals + 1 : i + 1 < argc ? argv[i + 1] : nullptr;
    in_addr address;
    if (value != nullptr && inet_pton(AF_INET, value, &address) == 1) SetLinkBindAddress(address.s_addr);
  }
}

// The listening socket is left unlistened: its backlog is its owner's.
int CreateServerSocket(sockaddr_in *address, char *message) {
  if (!InitWinsock()) {
    WriteMessage(message, "%s\n", kMsgCannotInitializeWinsock);
    return -1;
  }
  int s = NewTcpSocket(message);
  if (s < 0) return -1;
  memset(address, 0, sizeof *address);
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = LinkBindAddress();
  int port = FirstServerPort();
  int error = 0;
  bool bound = false;
  // A port in use steps on to the next; anything else, or running out of
  // ports, ends the search.
  while (port <= kHighestPort) {
    address->sin_port = htons(uint16_t(port));
    if (bind(s, reinterpret_cast<sockaddr *>(address), sizeof *address) == 0) {
      bound = true;
      break;
    }
    error = errno;
    if (error != EADDRINUSE || port == kHighestPort) break;
    port++;
  }
  if (!bound) {
    // A first port past the last one tried nothing.
    if (error == 0) error = EADDRNOTAVAIL;
    WriteMessage(message, kMsgCouldNotBind, port, error);
    close(s);
    return -1;
  }
  SetIntOption(s, IPPROTO_TCP, TCP_NODELAY, 1, kMsgSettingNoDelay);
  // Urgent bytes stay out of the normal stream.
  SetIntOption(s, SOL_SOCKET, SO_OOBINLINE, 0, kMsgSettingOobInline);
  return s;
}

int ConnectToPort(const sockaddr_in *address, char *message) {
  int s = NewTcpSocket(message);
  if (s < 0) return -1;
  if (connect(s, reinterpret_cast<const sockaddr *>(address), sizeof *address) != 0) {
    WriteMessage(message, kMsgCouldNotConnect, int(ntohs(address->sin_port)), errno);
    close(s);
    return -1;
  }
  int on = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  linger wait = {1, 2};
  setsockopt(s, SOL_SOCKET, SO_LINGER, &wait, sizeof wait);
  return s;
}

// The first IPv4 address of a name, or false.
static bool LookUpAddress(const char *name, in_addr *found) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *answer = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &answer) != 0 || answer == nullptr) return false;
  *found = reinterpret_cast<sockaddr_in *>(answer->ai_addr)->sin_addr;
  freeaddrinfo(answer);
  return true;
}

int ResolveHostAddress(sockaddr_in *address, const char *host, int port, char *message) {
  if (!InitWinsock()) {
    WriteMessage(message, "%s", kMsgCannotInitializeWinsock);
    return 0;
  }
  in_addr found{};
  std::string name = host != nullptr ? host : "localhost";
  bool ok = LookUpAddress(name.c_str(), &found);
  if (!ok && name == "localhost") {
    // Without a "localhost" entry the machine's own name, else the loopback
    // address itself, is the local host.
    char own[1024] = "";
    if (gethostname(own, sizeof own) != 0) own[0] = '\0';
    own[sizeof own - 1] = '\0';
    name = own[0] != '\0' ? own : "127.0.0.1";
    ok = LookUpAddress(name.c_str(), &found);
  }
  if (!ok) {
    WriteMessage(message, kMsgUnableToGetAddress, name.c_str());
    return 0;
  }
  memset(address, 0, sizeof *address);
  address->sin_family = AF_INET;
  address->sin_addr = found;
  address->sin_port = htons(uint16_t(port));
  return 1;
}
