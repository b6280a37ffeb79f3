// The bytes of a library archive: header fields, index entries, the name
// hash and the sizes of new and rebuilt indexes.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "eval/errors.h"
#include "library/archive.h"
#include "store/dag.h"

uint32_t ReadLE32(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
void WriteLE32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
uint32_t ReadBE32(const uint8_t *p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}
void WriteBE32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (24 - 8 * i));
}

uint32_t ArchiveNameHash(const char *name, size_t length) {
  uint32_t h = 0;
  for (size_t i = 0; i < length; i++) h = h * 131u + (uint8_t)name[i];
  return h;
}

int ArchiveEntrySize(uint8_t version) {
  if (version == 0) return 64;
  if (version == 1 || version == 2) return 128;
  return 0;
}

static size_t NameListStart(uint8_t version) {
  return version == 2 ? kArchiveNameListStartV2 : kArchiveNameListStartV1;
}

void ParseArchiveHeader(ArchiveHeader *h, const uint8_t image[kArchiveHeaderBytes]) {
  memcpy(h->image, image, kArchiveHeaderBytes);
  h->version = image[0];
  h->nextObjectNumber = ReadLE32(image + kHeaderNextObject);
  memcpy(h->archiveName, image + kHeaderName, kArchiveNameBytes);
  h->archiveName[kArchiveNameBytes - 1] = 0;
  h->wastedBytes = ReadLE32(image + kHeaderWasted);
  h->mode = (int32_t)ReadLE32(image + kHeaderMode);
  h->priority = (int32_t)ReadLE32(image + kHeaderPriority);
  h->time = ReadLE32(image + kHeaderTime);
  h->nameCount = (int32_t)ReadLE32(image + kHeaderNameCount);
  h->indexLength = h->version == 2 ? ReadLE32(image + kHeaderIndexLength) : 0;
  memcpy(h->nameList, image + NameListStart(h->version), kArchiveNameListBytes);
}

void SerialiseArchiveHeader(ArchiveHeader *h) {
  uint8_t *image = h->image;
  image[0] = h->version;
  WriteLE32(image + kHeaderNextObject, h->nextObjectNumber);
  memcpy(image + kHeaderName, h->archiveName, kArchiveNameBytes);
  WriteLE32(image + kHeaderWasted, h->wastedBytes);
  WriteLE32(image + kHeaderMode, (uint32_t)h->mode);
  WriteLE32(image + kHeaderPriority, (uint32_t)h->priority);
  WriteLE32(image + kHeaderTime, h->time);
  WriteLE32(image + kHeaderNameCount, (uint32_t)h->nameCount);
  if (h->version == 2) WriteLE32(image + kHeaderIndexLength, h->indexLength);
  memcpy(image + NameListStart(h->version), h->nameList, kArchiveNameListBytes);
}

void InitArchiveHeader(ArchiveHeader *h, uint8_t version, const char *path, int32_t mode, int32_t priority,
                       uint32_t time, uint32_t indexLength) {
  memset(h, 0, sizeof *h);
  h->version = version;
  h->nextObjectNumber = 1;
  const char *last = path;
  for (const char *p = path; *p != 0; p++)
    if (*p == '/' || *p == '\\') last = p + 1;
  snprintf(h->archiveName, sizeof h->archiveName, "%s", last);
  h->mode = mode;
  h->priority = priority;
  h->time = time;
  h->indexLength = version == 2 ? indexLength : 0;
  SerialiseArchiveHeader(h);
}

bool DecodeArchiveEntry(const uint8_t *e, int entrySize, ArchiveEntry *out) {
  out->name.clear();
  out->offset = out->length = out->time = 0;
  if (e[0] == 0) {
    out->state = kEntryEmpty;
    return true;
  }
  if (e[0] == 1 && e[1] == 0) {
    out->state = kEntryDeleted;
    return true;
  }
  out->state = kEntryLive;
  // The name, its NUL and twelve bytes of fields lie inside the entry.
  const void *nul = memchr(e, 0, (size_t)entrySize - 12);
  if (nul == nullptr) return false;
  size_t n = (const uint8_t *)nul - e;
  out->name.assign((const char *)e, n);
  out->offset = ReadBE32(e + n + 1);
  out->length = ReadBE32(e + n + 5);
  out->time = ReadBE32(e + n + 9);
  return true;
}

void EncodeArchiveEntry(uint8_t *e, int entrySize, const std::string &name, uint32_t offset, uint32_t length,
                        uint32_t time) {
  size_t n = name.size();
  memcpy(e, name.data(), n);
  e[n] = 0;
  WriteBE32(e + n + 1, offset);
  WriteBE32(e + n + 5, length);
  WriteBE32(e + n + 9, time);
  (void)entrySize;
}

bool IsOddPrime(uint32_t n) {
  if (n < 3 || n % 2 == 0) return false;
  for (uint32_t d = 3; (uint64_t)d * d <= n; d += 2)
    if (n % d == 0) return false;
  return true;
}

uint32_t NextOddPrimeAbove(uint32_t n) {
  uint32_t p = n + 1;
  while (!IsOddPrime(p)) p++;
  return p;
}

uint32_t NewIndexBlockCount(uint32_t tableSize) {
  uint32_t floor32 = tableSize / 32;
  return NextOddPrimeAbove(floor32 > 1 ? floor32 : 1);
}

uint32_t ReindexBlockCount(const std::vector<uint32_t> &hashes) {
  uint32_t b = (uint32_t)(hashes.size() / 64) + 1;
  if (b < 3) b = 3;
  while (!IsOddPrime(b)) b++;
  for (;;) {
    std::vector<uint32_t> counts(b, 0);
    bool crowded = false;
    for (uint32_t h : hashes)
      if (++counts[h % b] >= 64) {
        crowded = true;
        break;
      }
    if (!crowded) return b;
    // Names whose hashes are equal share every block: more blocks cannot help.
    if (b > 2 * hashes.size() + 64) RaiseArchiveError("library archive index cannot be rebuilt: too many names share one hash");
    b = NextOddPrimeAbove(b);
  }
}

// The names of the list: NUL-terminated, nameCount of them.
static size_t NameListUsed(const ArchiveHeader &h, bool *holds, const char *name) {
  size_t at = 0;
  for (int32_t i = 0; i < h.nameCount && at < kArchiveNameListBytes; i++) {
    const uint8_t *p = h.nameList + at;
    const void *nul = memchr(p, 0, kArchiveNameListBytes - at);
    if (nul == nullptr) return kArchiveNameListBytes;
    size_t n = (const uint8_t *)nul - p;
    if (holds != nullptr && n == strlen(name) && memcmp(p, name, n) == 0) *holds = true;
    at += n + 1;
  }
  return at;
}

bool HeaderListHolds(const ArchiveHeader &h, const char *name) {
  bool holds = false;
  if (h.nameCount > 0) NameListUsed(h, &holds, name);
  return holds;
}

int AddNameToHeaderList(ArchiveHeader *h, const char *name) {
  if (h->nameCount < 0) return 30;
  bool holds = false;
  size_t used = NameListUsed(*h, &holds, name);
  if (holds) return 40;
  size_t n = strlen(name);
  if (used + n + 1 > kArchiveNameListBytes) {
    h->nameCount = -1;
    h->nameList[0] = 0;
    return 30;
  }
  memcpy(h->nameList + used, name, n + 1);
  h->nameCount++;
  return 10;
}

std::string ArchiveBasePath(const std::string &path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  return path.substr(0, dot);
}

std::string ArchiveIndexPath(const std::string &path) { return ArchiveBasePath(path) + ".ind"; }

void RaiseArchiveError(const char *format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  KernelException("%1", strinstall(text));
}

bool IsDotKHeaderBytes(const uint8_t *b, size_t n) {
  return n >= 4 && b[0] == 'K' && (b[1] == 'V' || (b[1] >= '0' && b[1] <= '9')) && b[2] == 'R' && b[3] >= '0' &&
         b[3] <= '9';
}
