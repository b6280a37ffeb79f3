// The KRF wire encodings and socket primitives, byte for byte over a
// socketpair or a loopback TCP pair: frames as sent, readers on well-formed,
// null, oversized and broken input, the incremental reader across partial
// writes, urgent bytes, the listening socket's port rule and --link-address.
//
// Tests whose suite starts with KrfPort bind the kernel's own ports and hold
// the CTest resource lock krf_port (tests/CMakeLists.txt).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "builtins/builtins.h"
#include "interface/hostapi.h"
#include "link/krf.h"

// Every send of this program passes here: it forwards to the system call,
// and while a test records, it notes each length asked and may accept less
// than asked, as a full socket buffer would.
static std::mutex SendRecordMutex;
static bool RecordingSends = false;
static std::vector<size_t> SendLengths;
static size_t SendAcceptLimit = 0;  // 0: accept what the socket takes

extern "C" ssize_t send(int fd, const void *buffer, size_t length, int flags) {
  size_t asked = length;
  {
    std::lock_guard<std::mutex> hold(SendRecordMutex);
    if (RecordingSends) {
      SendLengths.push_back(length);
      if (SendAcceptLimit != 0 && length > SendAcceptLimit) asked = SendAcceptLimit;
    }
  }
  return syscall(SYS_sendto, fd, buffer, asked, flags, nullptr, 0);
}

namespace {

using Bytes = std::vector<unsigned char>;

// Two connected stream sockets; either end may be closed early.
struct SocketPair {
  int a = -1, b = -1;
  SocketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      a = fds[0];
      b = fds[1];
    }
  }
  ~SocketPair() {
    CloseA();
    CloseB();
  }
  void CloseA() {
    if (a >= 0) close(a);
    a = -1;
  }
  void CloseB() {
    if (b >= 0) close(b);
    b = -1;
  }
};

// A loopback TCP connection: client and the accepted server end.
struct TcpPair {
  int client = -1, server = -1;
  TcpPair() {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && listen(listener, 1) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) == 0) {
      client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
        server = accept(listener, nullptr, nullptr);
    }
    close(listener);
  }
  ~TcpPair() {
    CloseClient();
    if (server >= 0) close(server);
  }
  void CloseClient() {
    if (client >= 0) close(client);
    client = -1;
  }
};

void Write(int fd, const Bytes &bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

// Exactly n bytes, read without the primitives under test.
Bytes Read(int fd, size_t n) {
  Bytes bytes(n);
  size_t got = 0;
  while (got < n) {
    ssize_t r = recv(fd, bytes.data() + got, n - got, 0);
    if (r <= 0) break;
    got += size_t(r);
  }
  bytes.resize(got);
  return bytes;
}

// What is waiting on the socket now.
Bytes Pending(int fd) {
  Bytes bytes(4096);
  ssize_t r = recv(fd, bytes.data(), bytes.size(), MSG_DONTWAIT);
  bytes.resize(r > 0 ? size_t(r) : 0);
  return bytes;
}

Bytes NativeInt64(int64_t value) {
  Bytes bytes(8);
  memcpy(bytes.data(), &value, 8);
  return bytes;
}

Bytes SettingsImage(unsigned char first) {
  Bytes image(kKrfSettingsRecordSize);
  for (int i = 0; i < kKrfSettingsRecordSize; i++) image[size_t(i)] = (unsigned char)(first + i);
  return image;
}

Bytes Concat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---------------------------------------------------------------------------
// Frames as sent
// ---------------------------------------------------------------------------

TEST(KrfWire, SendersWriteTheirFramesByteForByte) {
  const Bytes settings = SettingsImage(10);
  const struct {
    const char *name;
    std::function<int(int)> send;
    int result;
    Bytes bytes;
  } cases[] = {
      {"empty text", [](int s) { return SendString(s, "", 1); }, 1, {0, 0, 0, 1, 0}},
      {"text", [](int s) { return SendString(s, "x", 2); }, 1, {0, 0, 0, 2, 'x', 0}},
      {"null text", [](int s) { return SendString(s, nullptr, 0); }, 1, {0, 0, 0, 0}},
      {"a length without its bytes", [](int s) { return SendString(s, nullptr, 5); }, 0, {0, 0, 0, 5}},
      {"negative length", [](int s) { return SendString(s, "ab", -3); }, 1, {0xFF, 0xFF, 0xFF, 0xFD}},
      {"counted bytes", [](int s) { return SendString(s, "a\0b", 3); }, 1, {0, 0, 0, 3, 'a', 0, 'b'}},
      {"byte", [](int s) { return SendByte(s, 0x42); }, 1, {0x42}},
      {"byte keeps the low bits", [](int s) { return SendByte(s, 0x1FF); }, 1, {0xFF}},
      {"int32 big-endian", [](int s) { return SendInt32(s, 0x01020304); }, 1, {1, 2, 3, 4}},
      {"negative int32", [](int s) { return SendInt32(s, -2); }, 1, {0xFF, 0xFF, 0xFF, 0xFE}},
      {"int64 native", [](int s) { return SendInt64(s, 0x0102030405060708); }, 1, NativeInt64(0x0102030405060708)},
      {"raw bytes", [](int s) { return SendBuffer(s, "abc", 3); }, 0, {'a', 'b', 'c'}},
      {"no raw bytes", [](int s) { return SendBuffer(s, "abc", 0); }, 0, {}},
      {"settings record",
       [&](int s) {
         SendSettingsRecord(s, settings.data());
         return 0;
       },
       0, Concat({1}, settings)},
  };
  for (const auto &c : cases) {
    SocketPair pair;
    EXPECT_EQ(c.send(pair.a), c.result) << c.name;
    EXPECT_EQ(Pending(pair.b), c.bytes) << c.name;
  }
}

TEST(KrfWire, PutInt32BigEndianStoresMostSignificantFirst) {
  unsigned char buffer[6] = {9, 9, 9, 9, 9, 9};
  PutInt32BigEndian(buffer + 1, int32_t(0x80A0B0C0));
  EXPECT_EQ(Bytes(buffer, buffer + 6), (Bytes{9, 0x80, 0xA0, 0xB0, 0xC0, 9}));
}

TEST(KrfWire, SendsToAClosedPeerFail) {
  SocketPair pair;
  pair.CloseB();
  EXPECT_EQ(SendByte(pair.a, 1), 0);
  EXPECT_EQ(SendInt32(pair.a, 1), 0);
  EXPECT_EQ(SendInt64(pair.a, 1), 0);
  EXPECT_EQ(SendString(pair.a, "x", 2), 0);
  EXPECT_EQ(SendString(pair.a, "", 1), 0) << "the empty text has a body of one byte";
  EXPECT_EQ(SendString(pair.a, nullptr, 0), 1);
  EXPECT_EQ(SendBuffer(pair.a, "x", 1), EPIPE);
  EXPECT_EQ(SendBuffer(-1, "x", 1), EBADF);
}

// A value that arrives in pieces is completed with the bytes still missing
// only: what follows it stays for the next read.
TEST(KrfWire, AValueInPiecesLeavesTheNextOneAlone) {
  SocketPair pair;
  std::thread sender([&] {
    const unsigned char head[2] = {0, 0}, rest[6] = {0, 1, 0, 0, 0, 2};
    send(pair.b, head, sizeof head, MSG_NOSIGNAL);
    // The rest goes once the reader has taken the first piece.
    for (int pending = 1; pending > 0;) {
      if (ioctl(pair.a, FIONREAD, &pending) != 0) break;
      if (pending > 0) sched_yield();
    }
    send(pair.b, rest, sizeof rest, MSG_NOSIGNAL);
    shutdown(pair.b, SHUT_WR);
  });
  EXPECT_EQ(ReceiveInt32(pair.a), 1);
  EXPECT_EQ(ReceiveInt32(pair.a), 2);
  sender.join();
}

// A large raw buffer is handed to the socket in chunks of at most 5,000,000
// bytes, each advancing by what the socket accepted.
TEST(KrfWire, SendBufferSendsInBoundedChunks) {
  constexpr size_t kSize = 12000000;
  const struct {
    size_t acceptLimit;
    std::vector<size_t> asked;
  } cases[] = {
      {0, {5000000, 5000000, 2000000}},
      {3000000, {5000000, 5000000, 5000000, 3000000}},
  };
  std::vector<unsigned char> data(kSize);
  for (size_t i = 0; i < kSize; i++) data[i] = (unsigned char)(i * 7 + i / 251);
  for (const auto &c : cases) {
    SocketPair pair;
    Bytes received;
    std::thread reader([&] { received = Read(pair.b, kSize); });
    {
      std::lock_guard<std::mutex> hold(SendRecordMutex);
      SendLengths.clear();
      SendAcceptLimit = c.acceptLimit;
      RecordingSends = true;
    }
    int result = SendBuffer(pair.a, data.data(), int64_t(kSize));
    {
      std::lock_guard<std::mutex> hold(SendRecordMutex);
      RecordingSends = false;
      SendAcceptLimit = 0;
    }
    reader.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(SendLengths, c.asked) << c.acceptLimit;
    EXPECT_TRUE(received == data) << c.acceptLimit;
  }
}

// ---------------------------------------------------------------------------
// Readers
// ---------------------------------------------------------------------------

TEST(KrfWire, ByteAndIntegerReaders) {
  const struct {
    const char *name;
    Bytes input;
    bool closeAfter;
    std::function<int64_t(int)> read;
    int64_t value;
  } cases[] = {
      {"byte", {0x41}, false, ReceiveByte, 0x41},
      {"byte 0xFF is a byte", {0xFF}, false, ReceiveByte, 255},
      {"byte on a closed connection", {}, true, ReceiveByte, -1},
      {"byte once", {0x7F}, false, ReceiveByteOnce, 127},
      {"byte once is signed", {0x80}, false, ReceiveByteOnce, -128},
      {"byte once 0xFF reads as a failure", {0xFF}, false, ReceiveByteOnce, -1},
      {"byte once on a closed connection", {}, true, ReceiveByteOnce, -1},
      {"int32 big-endian", {1, 2, 3, 4}, false, ReceiveInt32, 0x01020304},
      {"int32 negative", {0x80, 0, 0, 0}, false, ReceiveInt32, INT32_MIN},
      {"int32 broken after three bytes", {1, 2, 3}, true, ReceiveInt32, -1},
      {"int64 native", NativeInt64(-0x0102030405060708), false, ReceiveInt64, -0x0102030405060708},
      {"int64 broken after seven bytes", {1, 2, 3, 4, 5, 6, 7}, true, ReceiveInt64, -1},
  };
  for (const auto &c : cases) {
    SocketPair pair;
    Write(pair.a, c.input);
    if (c.closeAfter) pair.CloseA();
    EXPECT_EQ(c.read(pair.b), c.value) << c.name;
  }
}

TEST(KrfWire, ByteOnceDoesNotWaitForAByte) {
  SocketPair pair;
  SetSocketNonBlocking(pair.b);
  EXPECT_EQ(ReceiveByteOnce(pair.b), -1);
  Write(pair.a, {5});
  EXPECT_EQ(ReceiveByteOnce(pair.b), 5);
}

TEST(KrfWire, ReceiveExactWaitsOutANonBlockingSocket) {
  SocketPair pair;
  SetSocketNonBlocking(pair.b);
  EXPECT_NE(fcntl(pair.b, F_GETFL) & O_NONBLOCK, 0);
  std::thread writer([&] {
    Write(pair.a, {1, 2});
    usleep(1000);
    Write(pair.a, {3});
  });
  unsigned char buffer[3] = {};
  EXPECT_EQ(ReceiveExact(pair.b, buffer, 3), 1);
  writer.join();
  EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{1, 2, 3}));
  SetSocketBlocking(pair.b);
  EXPECT_EQ(fcntl(pair.b, F_GETFL) & O_NONBLOCK, 0);
  pair.CloseA();
  EXPECT_EQ(ReceiveExact(pair.b, buffer, 1), 0);
}

// Counted strings: the length read, what comes back, and what the reader
// leaves on the socket (a null text consumes only its four length bytes).
TEST(KrfWire, CountedStringReader) {
  const Bytes after = {0x5A};
  const struct {
    const char *name;
    Bytes input;
    bool closeAfter;
    int32_t length;
    const char *text;  // null: no string
    Bytes leftOver;
  } cases[] = {
      {"text with its NUL", {0, 0, 0, 3, 'a', 'b', 0, 0x5A}, false, 3, "ab", after},
      {"empty text", {0, 0, 0, 1, 0, 0x5A}, false, 1, "", after},
      {"bytes without a NUL end in one", {0, 0, 0, 2, 'h', 'i', 0x5A}, false, 2, "hi", after},
      {"zero length", {0, 0, 0, 0, 0x5A}, false, 0, nullptr, after},
      {"top bit set", {0x80, 0, 0, 0, 0x5A}, false, INT32_MIN, nullptr, after},
      {"minus one is no break", {0xFF, 0xFF, 0xFF, 0xFF, 0x5A}, false, INT32_MIN, nullptr, after},
      {"above 2^30", {0x40, 0, 0, 1, 0x5A}, false, 0x40000001, nullptr, after},
      {"broken in the length", {0, 0}, true, -1, nullptr, {}},
      {"broken in the body", {0, 0, 0, 4, 'a'}, true, -1, nullptr, {}},
  };
  for (const auto &c : cases) {
    SocketPair pair;
    Write(pair.a, c.input);
    if (c.closeAfter) pair.CloseA();
    int32_t length = 12345;
    char *text = ReceiveStringWithLength(pair.b, &length);
    EXPECT_EQ(length, c.length) << c.name;
    if (c.text == nullptr) {
      EXPECT_EQ(text, nullptr) << c.name;
    } else {
      ASSERT_NE(text, nullptr) << c.name;
      EXPECT_EQ(memcmp(text, c.text, size_t(c.length)), 0) << c.name;
      EXPECT_EQ(text[c.length], '\0') << c.name;
    }
    free(text);
    EXPECT_EQ(Pending(pair.b), c.leftOver) << c.name;
  }
}

TEST(KrfWire, ReceiveStringAnswersTheTextAlone) {
  SocketPair pair;
  Write(pair.a, {0, 0, 0, 4, 'k', 'r', 'f', 0, 0, 0, 0, 0});
  char *text = ReceiveString(pair.b);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "krf");
  free(text);
  EXPECT_EQ(ReceiveString(pair.b), nullptr);
  pair.CloseA();
  EXPECT_EQ(ReceiveString(pair.b), nullptr);
}

TEST(KrfWire, SettingsRecordReaderIgnoresTheLeadingByte) {
  const Bytes image = SettingsImage(40);
  const struct {
    const char *name;
    Bytes input;
    bool closeAfter;
    Bytes record;
  } cases[] = {
      {"whole record", Concat({7}, image), false, image},
      {"broken part-way leaves the rest", Concat({1}, Bytes(image.begin(), image.begin() + 50)), true,
       Concat(Bytes(image.begin(), image.begin() + 50), Bytes(size_t(kKrfSettingsRecordSize - 50), 0xEE))},
  };
  for (const auto &c : cases) {
    SocketPair pair;
    Write(pair.a, c.input);
    if (c.closeAfter)
      pair.CloseA();
    else
      Write(pair.a, {0x5A});
    Bytes record(kKrfSettingsRecordSize, 0xEE);
    ReceiveSettingsRecord(pair.b, record.data());
    EXPECT_EQ(record, c.record) << c.name;
    EXPECT_EQ(Pending(pair.b), c.closeAfter ? Bytes{} : Bytes{0x5A}) << c.name;
  }
}

// ---------------------------------------------------------------------------
// The incremental reader
// ---------------------------------------------------------------------------

char *const kIncomplete = nullptr;
char *const kBroken = reinterpret_cast<char *>(1);

TEST(KrfWire, IncrementalReaderAcrossPartialWrites) {
  SocketPair pair;
  ReceiveState state{};
  EXPECT_EQ(ReceiveMessageIncremental(pair.b, &state), kIncomplete);
  EXPECT_EQ(state.phase, 1);
  Write(pair.a, {0, 0});
  EXPECT_EQ(ReceiveMessageIncremental(pair.b, &state), kIncomplete);
  EXPECT_EQ(state.phase, 1);
  Write(pair.a, {0, 5, 'h', 'e'});
  EXPECT_EQ(ReceiveMessageIncremental(pair.b, &state), kIncomplete);
  EXPECT_EQ(state.phase, 2);
  EXPECT_EQ(state.length, 5);
  Write(pair.a, {'l'});
  EXPECT_EQ(ReceiveMessageIncremental(pair.b, &state), kIncomplete);
  Write(pair.a, {'l', 'o', 0, 0, 0, 2, 'o', 'k'});
  char *first = ReceiveMessageIncremental(pair.b, &state);
  ASSERT_NE(first, kIncomplete);
  ASSERT_NE(first, kBroken);
  EXPECT_STREQ(first, "hello");
  EXPECT_EQ(state.phase, 0);
  free(first);
  // A whole message already waiting completes in one call.
  char *second = ReceiveMessageIncremental(pair.b, &state);
  ASSERT_NE(second, kIncomplete);
  ASSERT_NE(second, kBroken);
  EXPECT_STREQ(second, "ok");
  free(second);
  Write(pair.a, {0, 0, 0, 0});
  char *empty = ReceiveMessageIncremental(pair.b, &state);
  ASSERT_NE(empty, kIncomplete);
  ASSERT_NE(empty, kBroken);
  EXPECT_STREQ(empty, "");
  free(empty);
}

TEST(KrfWire, IncrementalReaderReportsBreaks) {
  const struct {
    const char *name;
    Bytes input;
    bool closeAfter;
  } cases[] = {
      {"closed before the length", {}, true},
      {"closed in the length", {0, 0, 1}, true},
      {"closed in the body", {0, 0, 0, 3, 'a'}, true},
      {"negative length", {0xFF, 0xFF, 0xFF, 0xFF}, false},
      {"length above 2^30", {0x40, 0, 0, 1}, false},
  };
  for (const auto &c : cases) {
    SocketPair pair;
    ReceiveState state{};
    Write(pair.a, c.input);
    if (c.closeAfter) pair.CloseA();
    // What arrived before the close is taken first; the break shows once
    // nothing more can come.
    char *result = kIncomplete;
    for (int call = 0; call < 3 && result == kIncomplete; call++) result = ReceiveMessageIncremental(pair.b, &state);
    EXPECT_EQ(result, kBroken) << c.name;
    EXPECT_EQ(state.phase, 0) << c.name;
    EXPECT_EQ(state.body, nullptr) << c.name;
  }
}

// A receive that fails for a reason other than would-block is a break, also
// for the incremental reader.
TEST(KrfWire, ReadersOnADescriptorThatIsNoSocket) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "\0\0\0\1\0", 5), 5);
  ReceiveState state{};
  EXPECT_EQ(ReceiveMessageIncremental(fds[0], &state), kBroken);
  EXPECT_EQ(state.phase, 0);
  unsigned char byte;
  EXPECT_EQ(ReceiveExact(fds[0], &byte, 1), 0);
  EXPECT_EQ(ReceiveByte(fds[0]), -1);
  int32_t length = 0;
  EXPECT_EQ(ReceiveStringWithLength(fds[0], &length), nullptr);
  EXPECT_EQ(length, -1);
  close(fds[0]);
  close(fds[1]);
}

// The address space this process has mapped, in bytes.
rlim_t MappedBytes() {
  FILE *f = fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (f != nullptr) {
    if (fscanf(f, "%lu", &pages) != 1) pages = 0;
    fclose(f);
  }
  return rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE));
}

// A body whose buffer could not be had is tried again at the next call.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOVRA_WIRE_UNDER_ASAN 1
#endif
#endif

TEST(KrfWire, IncrementalReaderRetriesAFailedAllocation) {
#ifdef KOVRA_WIRE_UNDER_ASAN
  // The address sanitizer's shadow memory needs more address space than any
  // limit that makes one allocation fail.
  GTEST_SKIP() << "an address-space limit cannot be set under the address sanitizer";
#endif
  SocketPair pair;
  ReceiveState state{};
  Write(pair.a, {0x40, 0, 0, 0, 'a', 'b'});
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = MappedBytes() + (rlim_t(256) << 20);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  char *first = ReceiveMessageIncremental(pair.b, &state);
  char *second = ReceiveMessageIncremental(pair.b, &state);
  int phase = state.phase;
  char *body = state.body;
  ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
  EXPECT_EQ(first, kIncomplete);
  EXPECT_EQ(second, kIncomplete);
  EXPECT_EQ(phase, 2);
  EXPECT_EQ(body, nullptr);
  EXPECT_EQ(ReceiveMessageIncremental(pair.b, &state), kIncomplete);
  ASSERT_NE(state.body, nullptr);
  EXPECT_EQ(state.received, 2);
  EXPECT_EQ(memcmp(state.body, "ab", 2), 0);
  pair.CloseA();
  EXPECT_EQ(ReceiveMessageIncremental(pair.b, &state), kBroken);
  EXPECT_EQ(state.body, nullptr);
}

// ---------------------------------------------------------------------------
// Waiting, urgent bytes, liveness
// ---------------------------------------------------------------------------

TEST(KrfWire, WaitReadableOrUrgentOverLoopbackTcp) {
  TcpPair link, idle;
  ASSERT_GE(link.server, 0);
  ASSERT_GE(idle.server, 0);
  EXPECT_EQ(WaitReadableOrUrgent(link.server, link.server, 0), 0);
  EXPECT_EQ(WaitReadableOrUrgent(-1, -1, 0), 0);

  ASSERT_EQ(SendOutOfBand(link.client, "\x05", 1), 1);
  EXPECT_EQ(WaitReadableOrUrgent(idle.server, link.server, 1), 2);
  char urgent = 0;
  EXPECT_EQ(ReceiveOutOfBand(link.server, &urgent, 1), 1);
  EXPECT_EQ(urgent, 5);
  // The urgent byte is not part of the ordinary stream.
  EXPECT_EQ(Pending(link.server), Bytes{});
  EXPECT_EQ(WaitReadableOrUrgent(idle.server, link.server, 0), 0);

  ASSERT_EQ(SendByte(link.client, 9), 1);
  EXPECT_EQ(WaitReadableOrUrgent(link.server, idle.server, 1), 1);
  ASSERT_EQ(SendOutOfBand(idle.client, "\x00", 1), 1);
  EXPECT_EQ(WaitReadableOrUrgent(link.server, idle.server, 1) | WaitReadableOrUrgent(link.server, idle.server, 0),
            3);
  EXPECT_EQ(ReceiveByte(link.server), 9);

  link.CloseClient();
  EXPECT_EQ(WaitReadableOrUrgent(link.server, -1, 1), 1);
  EXPECT_EQ(ReceiveByte(link.server), -1);
}

// A watched socket b that can send nothing more (reset by its peer, or a
// descriptor no longer open) is told apart from a quiet one; a socket a in
// that state counts as readable, so that its reader meets the break.
TEST(KrfWire, WaitReadableOrUrgentTellsASocketThatCanSendNoMore) {
  TcpPair idle, reset;
  ASSERT_GE(idle.server, 0);
  ASSERT_GE(reset.server, 0);
  linger drop = {1, 0};
  ASSERT_EQ(setsockopt(reset.client, SOL_SOCKET, SO_LINGER, &drop, sizeof drop), 0);
  reset.CloseClient();
  ASSERT_EQ(WaitReadableOrUrgent(reset.server, -1, 1), 1);
  EXPECT_EQ(WaitReadableOrUrgent(idle.server, reset.server, 0), 4);
  int closed = dup(0);
  ASSERT_GE(closed, 0);
  close(closed);
  EXPECT_EQ(WaitReadableOrUrgent(idle.server, closed, 0), 4);
  EXPECT_EQ(WaitReadableOrUrgent(closed, idle.server, 0), 1);
  EXPECT_EQ(WaitReadableOrUrgent(idle.server, idle.server, 0), 0);
}

TEST(KrfWire, ConnectionAliveOnOpenAndClosedPeers) {
  {
    TcpPair link;
    ASSERT_GE(link.server, 0);
    EXPECT_EQ(ConnectionAlive(link.server), 1) << "idle";
    ASSERT_EQ(SendByte(link.client, 3), 1);
    ASSERT_EQ(WaitReadableOrUrgent(link.server, -1, 1), 1);
    EXPECT_EQ(ConnectionAlive(link.server), 1) << "data pending";
    EXPECT_EQ(ReceiveByte(link.server), 3) << "the peek leaves the byte";
    link.CloseClient();
    ASSERT_EQ(WaitReadableOrUrgent(link.server, -1, 1), 1);
    EXPECT_EQ(ConnectionAlive(link.server), 0) << "closed";
  }
  {
    TcpPair link;
    ASSERT_GE(link.server, 0);
    linger reset = {1, 0};
    ASSERT_EQ(setsockopt(link.client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    link.CloseClient();
    ASSERT_EQ(WaitReadableOrUrgent(link.server, -1, 1), 1);
    EXPECT_EQ(ConnectionAlive(link.server), 0) << "reset";
  }
  int unused = dup(0);
  ASSERT_GE(unused, 0);
  close(unused);
  EXPECT_EQ(ConnectionAlive(unused), 0) << "no descriptor";
}

// ---------------------------------------------------------------------------
// Outgoing connections and addresses
// ---------------------------------------------------------------------------

TEST(KrfWire, ConnectToPortSetsItsOptionsOrSaysWhy) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size), 0);

  // Bound but not listening: refused.
  char message[kKrfMessageSize] = "unchanged";
  EXPECT_EQ(ConnectToPort(&address, message), -1);
  EXPECT_EQ(std::string(message),
            "could not connect socket to port " + std::to_string(ntohs(address.sin_port)) + ": err = " +
                std::to_string(ECONNREFUSED));
  EXPECT_EQ(ConnectToPort(&address, nullptr), -1);

  ASSERT_EQ(listen(listener, 1), 0);
  int s = ConnectToPort(&address, message);
  ASSERT_GE(s, 0);
  int value = 0;
  socklen_t length = sizeof value;
  EXPECT_EQ(getsockopt(s, IPPROTO_TCP, TCP_NODELAY, &value, &length), 0);
  EXPECT_EQ(value, 1);
  linger wait{};
  length = sizeof wait;
  EXPECT_EQ(getsockopt(s, SOL_SOCKET, SO_LINGER, &wait, &length), 0);
  EXPECT_EQ(wait.l_onoff, 1);
  EXPECT_EQ(wait.l_linger, 2);
  EXPECT_NE(fcntl(s, F_GETFD) & FD_CLOEXEC, 0);
  close(s);
  close(listener);
}

in_addr_t FirstAddressOf(const char *name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *answer = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &answer) != 0) return 0;
  in_addr_t address = reinterpret_cast<sockaddr_in *>(answer->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(answer);
  return address;
}

TEST(KrfWire, ResolveHostAddress) {
  const in_addr_t localhost = FirstAddressOf("localhost");
  ASSERT_NE(localhost, 0u);
  const struct {
    const char *host;
    int port;
    in_addr_t address;
  } cases[] = {
      {nullptr, 50625, localhost},
      {"localhost", 7, localhost},
      {"127.0.0.5", 65535, inet_addr("127.0.0.5")},
  };
  for (const auto &c : cases) {
    sockaddr_in address;
    memset(&address, 0xAB, sizeof address);
    char message[kKrfMessageSize] = "unchanged";
    const char *name = c.host != nullptr ? c.host : "(null)";
    EXPECT_EQ(ResolveHostAddress(&address, c.host, c.port, message), 1) << name;
    EXPECT_EQ(address.sin_family, AF_INET) << name;
    EXPECT_EQ(address.sin_addr.s_addr, c.address) << name;
    EXPECT_EQ(address.sin_port, htons(uint16_t(c.port))) << name;
    EXPECT_EQ(Bytes(address.sin_zero, address.sin_zero + sizeof address.sin_zero), Bytes(8, 0)) << name;
    EXPECT_STREQ(message, "unchanged") << name;
  }
  sockaddr_in address{};
  char message[kKrfMessageSize] = "";
  EXPECT_EQ(ResolveHostAddress(&address, "no-such-host.invalid", 1, message), 0);
  EXPECT_STREQ(message, "unable to get address of host, no-such-host.invalid");
  EXPECT_EQ(ResolveHostAddress(&address, "no-such-host.invalid", 1, nullptr), 0);
}

// Socket creation that fails says why: here the descriptor limit.
TEST(KrfWire, SocketCreationFailureMessage) {
  int lowest = dup(0);
  ASSERT_GE(lowest, 0);
  close(lowest);
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = rlim_t(lowest);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(1);
  char serverMessage[kKrfMessageSize] = "", connectMessage[kKrfMessageSize] = "";
  int server = CreateServerSocket(&address, serverMessage);
  int client = ConnectToPort(&address, connectMessage);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(server, -1);
  EXPECT_EQ(client, -1);
  EXPECT_STREQ(serverMessage, "No more socket descriptors are available.\n");
  EXPECT_STREQ(connectMessage, "No more socket descriptors are available.\n");
}

TEST(KrfWire, InitWinsockSucceeds) { EXPECT_EQ(InitWinsock(), 1); }

// ---------------------------------------------------------------------------
// The listening socket and its port rule
// ---------------------------------------------------------------------------

int ServicePort() {
  servent *entry = getservbyname("kovra", "tcp");
  return entry != nullptr ? ntohs(uint16_t(entry->s_port)) : kKrfDefaultPort;
}

// Restores the Grid node and the bind address a test changed.
struct PortRuleFixture : testing::Test {
  int64_t savedNode = KernelOptions.gridNode;
  in_addr_t savedAddress = LinkBindAddress();
  ~PortRuleFixture() override {
    KernelOptions.gridNode = savedNode;
    SetLinkBindAddress(savedAddress);
  }
};

using KrfPortRule = PortRuleFixture;

TEST_F(KrfPortRule, FirstPortOfAGridNode) {
  const int base = ServicePort();
  EXPECT_EQ(base, kKrfDefaultPort) << "a \"kovra\" service is listed on this machine";
  const struct {
    int64_t node;
    int64_t port;
  } cases[] = {
      {0, base}, {1, base + 40}, {3, base + 60}, {1488, base + 14910}, {100000, 65536},
  };
  for (const auto &c : cases) {
    KernelOptions.gridNode = c.node;
    EXPECT_EQ(FirstServerPort(), c.port) << c.node;
  }
  KernelOptions.gridNode = 3;
  if (base == kKrfDefaultPort) {
    EXPECT_EQ(FirstServerPort(), 50685);
  }
}

// A socket of the test's own holding a port.
int Occupy(in_addr_t address, int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = address;
  where.sin_port = htons(uint16_t(port));
  if (bind(s, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// Other programs on this machine bind the ports from 50625 on: the step-up
// is checked where a Grid node's ports lie, away from them.
TEST_F(KrfPortRule, BindsTheFirstFreePortFromTheFirstPort) {
  KernelOptions.gridNode = 200;
  const int first = FirstServerPort();
  const struct {
    int occupied;  // ports taken from the first on
    in_addr_t address;
  } cases[] = {
      {0, htonl(INADDR_LOOPBACK)},
      {1, htonl(INADDR_LOOPBACK)},
      {2, htonl(INADDR_LOOPBACK)},
      {1, inet_addr("127.0.0.2")},
  };
  for (const auto &c : cases) {
    SetLinkBindAddress(c.address);
    std::vector<int> held;
    for (int i = 0; i < c.occupied; i++) {
      held.push_back(Occupy(c.address, first + i));
      ASSERT_GE(held.back(), 0) << "port " << first + i << " is taken by another program";
    }
    sockaddr_in address;
    memset(&address, 0xAB, sizeof address);
    char message[kKrfMessageSize] = "unchanged";
    int s = CreateServerSocket(&address, message);
    ASSERT_GE(s, 0) << message;
    EXPECT_EQ(ntohs(address.sin_port), first + c.occupied);
    EXPECT_EQ(address.sin_family, AF_INET);
    EXPECT_EQ(address.sin_addr.s_addr, c.address);
    EXPECT_EQ(Bytes(address.sin_zero, address.sin_zero + sizeof address.sin_zero), Bytes(8, 0));
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr *>(&bound), &size), 0);
    EXPECT_EQ(bound.sin_port, address.sin_port);
    EXPECT_EQ(bound.sin_addr.s_addr, c.address);
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(getsockopt(s, IPPROTO_TCP, TCP_NODELAY, &value, &length), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(getsockopt(s, SOL_SOCKET, SO_OOBINLINE, &value, &length), 0);
    EXPECT_EQ(value, 0);
    EXPECT_NE(fcntl(s, F_GETFD) & FD_CLOEXEC, 0);
    close(s);
    for (int h : held) close(h);
  }
}

TEST_F(KrfPortRule, TheFirstPortTakenStepsUp) {
  KernelOptions.gridNode = 0;
  if (ServicePort() != kKrfDefaultPort) GTEST_SKIP() << "a \"kovra\" service is listed";
  // Held by this test or by another program: either way it is taken.
  int held = Occupy(htonl(INADDR_LOOPBACK), 50625);
  sockaddr_in address{};
  char message[kKrfMessageSize] = "";
  int s = CreateServerSocket(&address, message);
  ASSERT_GE(s, 0) << message;
  EXPECT_GT(ntohs(address.sin_port), 50625);
  close(s);
  if (held >= 0) close(held);
}

TEST_F(KrfPortRule, NodeThreeStartsAt50685) {
  KernelOptions.gridNode = 3;
  if (ServicePort() != kKrfDefaultPort) GTEST_SKIP() << "a \"kovra\" service is listed";
  sockaddr_in address{};
  char message[kKrfMessageSize] = "";
  // Other kernels of this machine (the terminal host binds too) may hold
  // 50685 for a moment: then the bind steps up from it.
  int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(50685);
  bool free = bind(probe, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0;
  close(probe);
  int s = CreateServerSocket(&address, message);
  ASSERT_GE(s, 0) << message;
  if (free)
    EXPECT_EQ(ntohs(address.sin_port), 50685);
  else
    EXPECT_GT(ntohs(address.sin_port), 50685);
  close(s);
}

TEST_F(KrfPortRule, BindFailuresSayWhichPortAndWhy) {
  if (ServicePort() != kKrfDefaultPort) GTEST_SKIP() << "a \"kovra\" service is listed";
  const struct {
    const char *name;
    int64_t node;
    const char *address;
    int occupy;  // a port to hold, 0 none
    std::string message;
  } cases[] = {
      {"the last port taken", 1488, "127.0.0.1", 65535,
       "could not bind socket to port 65535: err = " + std::to_string(EADDRINUSE)},
      {"a first port past the last", 1489, "127.0.0.1", 0,
       "could not bind socket to port 65545: err = " + std::to_string(EADDRNOTAVAIL)},
      {"an address not of this machine", 0, "192.0.2.1", 0,
       "could not bind socket to port 50625: err = " + std::to_string(EADDRNOTAVAIL)},
  };
  for (const auto &c : cases) {
    KernelOptions.gridNode = c.node;
    SetLinkBindAddress(inet_addr(c.address));
    int held = -1;
    if (c.occupy != 0) {
      held = Occupy(inet_addr(c.address), c.occupy);
      ASSERT_GE(held, 0) << c.name << ": port " << c.occupy << " is taken by another program";
    }
    sockaddr_in address{};
    char message[kKrfMessageSize] = "";
    EXPECT_EQ(CreateServerSocket(&address, message), -1) << c.name;
    EXPECT_EQ(std::string(message), c.message) << c.name;
    if (held >= 0) close(held);
  }
}

// ---------------------------------------------------------------------------
// --link-address
// ---------------------------------------------------------------------------

TEST(KrfLinkAddress, CommandLineOption) {
  static bool installed = false;
  if (!installed) InstallPredefinedNames(0);
  installed = true;
  const struct {
    std::vector<std::string> words;
    int accepted;
    const char *address;  // LinkBindAddress after the parse
  } cases[] = {
      {{"kovra"}, 1, "127.0.0.1"},
      {{"kovra", "--link-address=127.0.0.2"}, 1, "127.0.0.2"},
      {{"kovra", "--link-address", "10.1.2.3"}, 1, "10.1.2.3"},
      {{"kovra", "--link-address=0.0.0.0"}, 1, "0.0.0.0"},
      {{"kovra", "--link-address=localhost"}, 0, nullptr},
      {{"kovra", "--link-address=127.1"}, 0, nullptr},
      {{"kovra", "--link-address=256.0.0.1"}, 0, nullptr},
      {{"kovra", "--link-address=127.0.0.1 "}, 0, nullptr},
      {{"kovra", "--link-address="}, 0, nullptr},
      {{"kovra", "--link-address=::1"}, 0, nullptr},
  };
  for (const auto &c : cases) {
    SetLinkBindAddress(inet_addr("127.9.9.9"));
    std::vector<std::string> words = c.words;
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    char missing[256] = {}, buffer[512] = {};
    const std::string shown = words.back();
    EXPECT_EQ(ParseCommandLine(int(words.size()), argv.data(), missing, buffer, sizeof buffer) != 0, c.accepted != 0)
        << shown;
    if (c.accepted) {
      EXPECT_EQ(LinkBindAddress(), inet_addr(c.address)) << shown;
    } else {
      EXPECT_STREQ(buffer, "kovra: invalid link address") << shown;
    }
    // The main socket is made before the parse: the look ahead finds the
    // same address (the loopback one where the parse will refuse it).
    SetLinkBindAddress(inet_addr("127.9.9.9"));
    PrescanLinkAddress(int(words.size()), argv.data());
    EXPECT_EQ(LinkBindAddress(), inet_addr(c.accepted ? c.address : "127.0.0.1")) << "ahead: " << shown;
  }
  SetLinkBindAddress(htonl(INADDR_LOOPBACK));
}

}  // namespace
