// Connection records over socket pairs for the link's tests: the kernel end
// is the record's socket, the test plays the front end on the other end.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "../builtins/builtin_test_support.h"
#include "link/krf.h"

namespace link_test {

using builtin_test::Parse;
using builtin_test::Print;

inline std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(char(b));
  return s;
}

// The .k text the link writes for an expression.
inline std::string DotK(DAG x) {
  std::string text;
  PrintDotK(
      x, [](void *d, int ch) { static_cast<std::string *>(d)->push_back(char(ch)); }, [](void *, const char *) {},
      0, 392, nullptr, nullptr, 0, &text);
  return text;
}

// The expression of a .k text the link sent (objects allowed), or null.
inline DAG ReadDotKText(const char *text) {
  const char *p = text;
  return ParseDotK(
      [](void *d) -> int {
        auto *q = static_cast<const char **>(d);
        return **q == '\0' ? -1 : (unsigned char)*(*q)++;
      },
      nullptr, nullptr, nullptr, kDotKAllowObjects, nullptr, nullptr, nullptr, nullptr, &p, nullptr);
}

inline std::string CountedString(const std::string &text) {
  std::string s(4, '\0');
  PutInt32BigEndian(reinterpret_cast<unsigned char *>(&s[0]), int32_t(text.size() + 1));
  s += text;
  s.push_back('\0');
  return s;
}

// The GUI's reply 0 and its .k answer.
inline std::string AnswerBytes(DAG answer) { return std::string(1, '\0') + CountedString(DotK(answer)); }

// The stream-call frame the kernel should send.
inline std::string StreamFrame(const std::string &name, const std::string &text) {
  return std::string(1, '\x09') + CountedString(name) + CountedString(text);
}

inline std::string OutputFrame(int kind, const std::string &text) {
  return std::string(1, char(kind)) + CountedString(text);
}

inline std::string ErrorText(DAG e) {
  if (!IsType(e, ERROR)) return "<not an error: " + Print(e) + ">";
  DAG s = DagOp(e, 1);
  DAG first = IsType(s, EXPSEQ) ? DagOp(s, 1) : s;
  return IsType(first, STRING) ? DagText(first) : Print(first);
}

class LinkRecords : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool installed = false;
    if (!installed) InstallPredefinedNames(0);
    installed = true;
    // As the option scanner leaves it for a kernel that is no Grid node.
    KernelOptions.gridNode = -1;
  }

  void SetUp() override {
    // The wire primitives may still be the placeholders of a tree without
    // the socket layer: nothing would reach the peer then.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    SendByte(sv[0], 7);
    char b = 0;
    bool live = recv(sv[1], &b, 1, MSG_DONTWAIT) == 1 && b == 7;
    close(sv[0]);
    close(sv[1]);
    if (!live) GTEST_SKIP() << "the socket primitives send nothing in this tree";
  }

  void TearDown() override {
    ConnectionList = nullptr;
    MainConnection = nullptr;
    CurrentConnection = nullptr;
    for (auto &r : records_) {
      int unread = 0;
      if (answersOnly_ && r.record->socket >= 0 && ioctl(r.record->socket, FIONREAD, &unread) == 0) {
        EXPECT_EQ(unread, 0) << "the kernel left part of an answer unread";
      }
      if (r.record->socket >= 0) close(r.record->socket);
      close(r.peer);
    }
  }

  // A record made as AcceptClientConnection2 makes one, linked newest first.
  // tcp: a loopback TCP pair, for urgent data.
  ClientConnection *Make(bool link = true, bool tcp = false) {
    int sv[2];
    if (tcp)
      TcpPair(sv);
    else
      EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    auto *c = new ClientConnection();
    c->socket = sv[0];
    c->kernelId = 1;
    InitConnectionRecord(c);
    // The kernel finds nothing more than was queued: a wait for an answer
    // that was never given ends as a broken connection instead of hanging.
    // The task monitor would take that end for a front end gone (an interrupt
    // at the test's next safe point, outside any trap): it leaves such a
    // connection alone.
    if (answersOnly_ && !tcp) {
      shutdown(sv[1], SHUT_WR);
      c->interruptWatch = 0;
    }
    records_.push_back({c, sv[1], {}});
    if (link) {
      RetainConnection(c);  // the list's hold; the fixture keeps the creator's
      c->next = ConnectionList;
      ConnectionList = c;
    }
    return c;
  }

  static void TcpPair(int sv[2]) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t n = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr *>(&a), &n);
    sv[1] = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(sv[1], reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    sv[0] = accept(listener, nullptr, nullptr);
    close(listener);
  }

  int Peer(ClientConnection *c) {
    for (auto &r : records_)
      if (r.record == c) return r.peer;
    return -1;
  }

  // What the front end would send, queued before the kernel reads it.
  // With answersOnly_, the record's socket is given a fresh pair holding
  // just these bytes (the number of the descriptor stays), and the answers
  // queued before must all have been read.
  void Reply(ClientConnection *c, const std::string &bytes) {
    if (!answersOnly_) {
      ASSERT_EQ(send(Peer(c), bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
      return;
    }
    ASSERT_GE(c->socket, 0);
    int unread = 0;
    ASSERT_EQ(ioctl(c->socket, FIONREAD, &unread), 0);
    EXPECT_EQ(unread, 0) << "the kernel left part of an answer unread";
    Made &r = Record(c);
    r.sent += Drain(r.peer);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    ASSERT_GE(dup3(sv[0], c->socket, O_CLOEXEC), 0);
    close(sv[0]);
    close(r.peer);
    r.peer = sv[1];
    ASSERT_EQ(send(r.peer, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    shutdown(r.peer, SHUT_WR);
  }

  // Everything the kernel sent so far.
  std::string Sent(ClientConnection *c) {
    Made &r = Record(c);
    std::string out = r.sent + Drain(r.peer);
    r.sent.clear();
    return out;
  }

  // Whether the kernel end of the pair is closed (the peer reads its end).
  bool PeerSeesClose(ClientConnection *c) {
    char b;
    return recv(Peer(c), &b, 1, MSG_DONTWAIT) == 0;
  }

  DAG Dispatch(ClientConnection *c, const std::string &call) { return ConnectionStreamFunction(c, Parse(call)); }

  // Set before Make: records whose peers send only what Reply queues.
  bool answersOnly_ = false;

 private:
  struct Made {
    ClientConnection *record;
    int peer;
    std::string sent;  // read off a peer that Reply replaced
  };
  std::vector<Made> records_;

  Made &Record(ClientConnection *c) {
    for (auto &r : records_)
      if (r.record == c) return r;
    ADD_FAILURE() << "not a record of this test";
    return records_.front();
  }

  static std::string Drain(int peer) {
    std::string out;
    char buffer[4096];
    for (;;) {
      ssize_t n = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      out.append(buffer, size_t(n));
    }
    return out;
  }
};

}  // namespace link_test
