// The peer of the fuzz targets that read from a socket: writes the input into
// its end of a socket pair, ends its sending side when the input is over,
// and reads and drops whatever the reader sends back meanwhile (answers to
// many short requests may outgrow what the pair holds), until the reader's
// end closes. Closes its end.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

inline void FeedAndDrain(int end, const uint8_t *data, size_t size) {
  size_t at = 0;
  char sink[4096];
  if (size == 0) shutdown(end, SHUT_WR);
  for (;;) {
    pollfd p = {end, short(POLLIN | (at < size ? POLLOUT : 0)), 0};
    if (poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if ((p.revents & POLLOUT) != 0) {
      ssize_t k = send(end, data + at, size - at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (k > 0) at += size_t(k);
      if (k < 0 && errno != EAGAIN) at = size;
      if (at == size) shutdown(end, SHUT_WR);
    }
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      ssize_t k = recv(end, sink, sizeof sink, MSG_DONTWAIT);
      if (k == 0 || (k < 0 && errno != EAGAIN)) break;
    }
  }
  close(end);
}
