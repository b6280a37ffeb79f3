// The help system's public declarations: the help database file layer
// (kbtree), several independent B-trees in the fixed-size pages of one file,
// with its byte helpers, key orders and the default error report; and, from
// help_requests.h, the question-mark and help-stream requests and the help
// viewer's history.
#pragma once

#include <cstdint>

#include "help/help_requests.h"
#include "store/dag.h"

// ---------------------------------------------------------------------------
// Byte helpers: unsigned little-endian fields, never a struct copy
// ---------------------------------------------------------------------------

uint32_t HdbGetU16(const void *bytes);
uint32_t HdbGetU24(const void *bytes);
uint32_t HdbGetU32(const void *bytes);
// Each writes the low bytes of value and answers how many it wrote.
int HdbPutU16(void *bytes, uint32_t value);
int HdbPutU24(void *bytes, uint32_t value);
int HdbPutU32(void *bytes, uint32_t value);

// ---------------------------------------------------------------------------
// The kbtree handle
// ---------------------------------------------------------------------------

// Negative, zero or positive as key A sorts before, equal to or after key B.
typedef int (*KbtreeCompare)(int lengthA, const char *keyA, int lengthB, const char *keyB);
// Scans go on while it answers nonzero; key and data live only during the call.
typedef int (*KbtreeVisitor)(void *user, int keyLength, const char *key, int dataLength, const char *data);
// Receives every failure message of the layer.
typedef void (*KbtreeErrorCallback)(const char *message);

// Byte order: strncmp over the common length (unsigned bytes, a shared zero
// byte ends it as equal), then the longer key after the shorter.
KOVRA_API int CompareHdbByteKeys(int lengthA, const char *keyA, int lengthB, const char *keyB);
// The first two bytes as a signed 16-bit little-endian number (a byte beyond a
// key's length counts as 0); 0x8000 to 0xFFFF sort before 0x0001.
KOVRA_API int CompareHdbShortKeys(int lengthA, const char *keyA, int lengthB, const char *keyB);

// One open help database file; it lives in its own memory area, which also
// holds the three per-tree arrays. The header fields are the in-memory copy of
// page 0.
struct kbtree {
  int32_t pageSize;
  uint32_t flags;
  int32_t pageCount;
  uint32_t freeHead;
  int32_t treeCount;
  uint32_t *roots;      // root page of each tree, 0 when empty
  int32_t *heights;     // inner levels above the leaves of each tree
  int32_t descriptor;   // the caller's; opened and closed by the caller
  MemoryArea *area;
  KbtreeCompare *compare;
  KbtreeErrorCallback onError;
  int32_t headerDirty;  // page 0 differs from the fields above
};

// The report used when a caller gives no error callback: the message on
// standard error as "Fatal error: %s\n". It returns; the failing operation
// then gives its failure result.
void ReportHelpFatalError(const char *message);

// A new file of treeCount empty trees in pages of 1,024 bytes, page 0 written
// at once. Null on failure, after onError had the message.
KOVRA_API kbtree *CreateKbtree(int descriptor, int treeCount, const KbtreeCompare *compare,
                               KbtreeErrorCallback onError);
// The handle of an existing file; expectedTrees 0 accepts any tree count.
KOVRA_API kbtree *kbtree_open(int descriptor, int expectedTrees, const KbtreeCompare *compare,
                              KbtreeErrorCallback onError);
// Frees the handle; the descriptor stays open.
KOVRA_API void CloseKbtree(kbtree *tree);
KOVRA_API uint32_t GetKbtreeFlags(kbtree *tree);
// Stores the flag word and writes page 0; 1, or 0 on failure.
KOVRA_API int SetKbtreeFlags(kbtree *tree, uint32_t flags);
// Re-reads page count, free-list head, roots and heights; 1, or 0 on failure.
KOVRA_API int ReloadKbtreeHeader(kbtree *tree);

// The visitor's result for the first entry with an equal key; 0 when there is
// none (or on failure).
KOVRA_API int GetKbtreeEntry(kbtree *tree, int treeNumber, int keyLength, const char *key, KbtreeVisitor visitor,
                             void *user);
// The scans answer 1 when they ran to the end or the visitor stopped them, 0
// on failure.
KOVRA_API int ScanKbtree(kbtree *tree, int treeNumber, KbtreeVisitor visitor, void *user);
KOVRA_API int ScanKbtreeFrom(kbtree *tree, int treeNumber, int keyLength, const char *key, KbtreeVisitor visitor,
                             void *user);
KOVRA_API int ScanKbtreeBackward(kbtree *tree, int treeNumber, int keyLength, const char *key,
                                 KbtreeVisitor visitor, void *user);

// The updates answer 1, or 0 after onError had the message.
KOVRA_API int InsertKbtreeEntry(kbtree *tree, int treeNumber, int keyLength, const char *key, int dataLength,
                                const char *data);
KOVRA_API int ReplaceKbtreeEntry(kbtree *tree, int treeNumber, int keyLength, const char *key, int dataLength,
                                 const char *data);
KOVRA_API int DeleteKbtreeEntry(kbtree *tree, int treeNumber, int keyLength, const char *key);

// The databases, sessions, look-ups and words; the page renderers; the
// display and the help stream.
#include "help/help_db.h"
#include "help/help_display.h"
