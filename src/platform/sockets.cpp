// The KRF wire encodings and socket primitives (stand-ins until built).
#include "link/krf.h"

int SendByte(int, int) { return 0; }
int SendInt32(int, int32_t) { return 0; }
int SendInt64(int, int64_t) { return 0; }
int SendString(int, const char *, int32_t) { return 0; }
int SendBuffer(int, const void *, int64_t) { return 0; }
int64_t SendOutOfBand(int, const void *, int64_t) { return -1; }
void SendSettingsRecord(int, const void *) {}
void PutInt32BigEndian(unsigned char *b, int32_t v) {
  b[0] = (unsigned char)((uint32_t)v >> 24);
  b[1] = (unsigned char)((uint32_t)v >> 16);
  b[2] = (unsigned char)((uint32_t)v >> 8);
  b[3] = (unsigned char)v;
}
int ReceiveExact(int, void *, int64_t) { return 0; }
int ReceiveByte(int) { return -1; }
int ReceiveByteOnce(int) { return -1; }
int32_t ReceiveInt32(int) { return -1; }
int64_t ReceiveInt64(int) { return -1; }
char *ReceiveString(int) { return nullptr; }
char *ReceiveStringWithLength(int, int32_t *length) {
  if (length) *length = -1;
  return nullptr;
}
void ReceiveSettingsRecord(int, void *) {}
int64_t ReceiveOutOfBand(int, void *, int64_t) { return -1; }
char *ReceiveMessageIncremental(int, ReceiveState *) { return (char *)1; }
int WaitReadableOrUrgent(int, int, int) { return -1; }
int ConnectionAlive(int) { return 0; }
void SetSocketBlocking(int) {}
void SetSocketNonBlocking(int) {}
int InitWinsock() { return 1; }
int CreateServerSocket(sockaddr_in *, char *message) {
  if (message) message[0] = '\0';
  return -1;
}
int ConnectToPort(const sockaddr_in *, char *) { return -1; }
int ResolveHostAddress(sockaddr_in *, const char *, int, char *) { return 0; }
int FirstServerPort() { return kKrfDefaultPort; }
in_addr_t LinkBindAddress() { return htonl(INADDR_LOOPBACK); }
