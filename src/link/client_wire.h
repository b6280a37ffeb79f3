// The client library's frames and reads on a link: a frame is built whole and
// leaves in one send; every failed send or read marks the link broken, and a
// broken link is neither written nor read again.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "link/kovra_client.h"
#include "link/krf.h"

// The longest counted text a peer may announce: its length must not size an
// allocation of the peer's choosing.
constexpr int32_t kLinkLongestText = int32_t(1) << 30;

// A frame in the library's encoding (kovra_client.h), built fluently.
struct LinkFrame {
  std::string bytes;

  LinkFrame &Byte(int value) {
    AppendFrameByte(bytes, value & 0xff);
    return *this;
  }
  LinkFrame &Request(int n) { return Byte(ClientOpcode(n)); }
  LinkFrame &Int32(int32_t value) {
    AppendFrameInt32(bytes, value);
    return *this;
  }
  LinkFrame &Raw(const void *p, size_t n) {
    bytes.append(static_cast<const char *>(p), n);
    return *this;
  }
  LinkFrame &Handle(KovraHandle h) {
    AppendFrameHandle(bytes, h);
    return *this;
  }
  // Length with the NUL, the bytes, the NUL; null is the empty text.
  LinkFrame &Counted(const char *text) {
    AppendFrameCounted(bytes, text);
    return *this;
  }
};

// Whether the record can carry a request: present, connected, not broken.
inline bool LinkUsable(const RemoteKernel *rk) {
  return rk != nullptr && rk->socket >= 0 && rk->state != KOVRA_LINK_BROKEN;
}

inline bool SendLinkFrame(RemoteKernel *rk, const LinkFrame &frame) {
  return LinkUsable(rk) && ClientSendFrame(rk, frame.bytes);
}

inline bool ReadLinkBytes(RemoteKernel *rk, void *buffer, int64_t n) {
  return LinkUsable(rk) && ClientReadExact(rk, buffer, n);
}

// A byte; 255 once the link is broken.
inline int ReadLinkByte(RemoteKernel *rk) {
  unsigned char b;
  return ReadLinkBytes(rk, &b, 1) ? int(b) : int(KRF_OK_BROKEN);
}

inline int32_t ReadLinkInt32(RemoteKernel *rk) {
  unsigned char b[4];
  if (!ReadLinkBytes(rk, b, 4)) return -1;
  return int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]));
}

// An 8-byte value in the machine's order; all ones once broken.
inline int64_t ReadLinkWord(RemoteKernel *rk) {
  int64_t v;
  return ReadLinkBytes(rk, &v, 8) ? v : -1;
}

// The n bytes (1..2^30) of a text whose length was read, as a new malloc'd,
// NUL-terminated text; null when broken.
inline char *ReadLinkBody(RemoteKernel *rk, int32_t n) {
  char *text = static_cast<char *>(malloc(size_t(n) + 1));
  if (text == nullptr) {
    MarkLinkBroken(rk);
    return nullptr;
  }
  if (!ReadLinkBytes(rk, text, n)) {
    free(text);
    return nullptr;
  }
  text[n] = '\0';
  return text;
}

// A counted text as a new malloc'd, NUL-terminated text; null for the empty
// length (0) and when broken. A length outside 0..2^30 cannot be followed:
// the link is broken then.
inline char *ReadLinkCounted(RemoteKernel *rk, int32_t *lengthOut = nullptr) {
  int32_t n = ReadLinkInt32(rk);
  if (lengthOut != nullptr) *lengthOut = n;
  if (n < 0 || n > kLinkLongestText) {
    MarkLinkBroken(rk);
    return nullptr;
  }
  return n == 0 ? nullptr : ReadLinkBody(rk, n);
}
