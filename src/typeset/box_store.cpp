// The typesetter's records and memory: format documents and format records,
// the caller's arguments and their defaults, boxes, slots and texts in the
// "fmt" area, the token table of glyph boxes, the box table that memoises a
// box per subexpression and script level, the error hook and the lock that
// lets one typesetting call run at a time.
#include <cstdlib>
#include <cstring>
#include <pthread.h>

#include "interface/hostapi.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "print/print.h"
#include "threads/threads.h"
#include "typeset/typeset.h"

// ---------------------------------------------------------------------------
// Error codes and their texts
// ---------------------------------------------------------------------------

static constexpr const char *kXppMessages[] = {
    nullptr,
    "invalid arguments",
    "unable to load requested fonts",
    "out of memory",
    "formatted expression too large",
    "internal error",
    "interrupted",
};
static constexpr const char *kXppUnknownError = "unknown error";

const char *XPPErrorMessage(int code) {
  if (code < 0 || code >= int(sizeof kXppMessages / sizeof kXppMessages[0])) return kXppUnknownError;
  return kXppMessages[code];
}

// ---------------------------------------------------------------------------
// The token table: row r is glyph kind 128 + r. Rows with "~" are the
// element-wise forms, always right after the plain form.
// ---------------------------------------------------------------------------

const XPPToken XPPTokenTable[kTokenRows] = {
    {"", 0},            // 128: none
    {" + ", 0},         {" +~ ", 0},       {" - ", 0},        {" -~ ", 0},       {"(", 0},
    {")", 0},           {" = ", 0},        {" =~ ", 0},       {" <> ", 0},       {" <>~ ", 0},
    {" < ", 0},         {" <~ ", 0},       {" <= ", 0},       {" <=~ ", 0},      {" and ", 13},
    {" and~ ", 13},     {"not ", 13},      {"not~ ", 13},     {" or ", 13},      {" or~ ", 13},
    {" xor ", 13},      {" xor~ ", 13},    {" implies ", 13}, {" implies~ ", 13}, {",", 0},
    {"|", 0},           {" .. ", 0},       {" := ", 0},       {" ... ", 0},      {"/", 0},
    {" /~ ", 0},        {"{", 0},          {"}", 0},          {"[", 0},          {"]", 0},
    {"-", 0},           {"-~ ", 0},        {"+", 0},          {"+~ ", 0},        {";", 0},
    {" -> ", 0},        {"<", 0},          {">", 0},          {"$", 0},          {"'", 0},
    {" || ", 0},        {" ||~ ", 0},      {"::", 0},         {" ::~ ", 0},      {"d", 0},
    {"local", 14},      {"global", 14},    {"description", 14}, {"option", 14},  {"proc", 13},
    {"end", 13},        {"if", 13},        {"then", 13},      {"elif", 13},      {"else", 13},
    {"fi", 13},         {"if", 15},        {"for", 13},       {"in", 13},        {"from", 13},
    {"by", 13},         {"to", 13},        {"while", 13},     {"do", 13},        {"until", 13},
    {"od", 13},         {"^", 0},          {" ^~ ", 0},       {"^", 0},          {" ^~ ", 0},
    {"#", 0},           {"read ", 13},     {"save ", 13},     {"quit", 13},      {"error ", 16},
    {"try", 16},        {"catch", 16},     {":", 0},          {"finally", 16},   {"return ", 15},
    {"break ", 15},     {"break", 15},     {"next ", 15},     {"next", 15},      {":-", 0},
    {"module", 13},     {"export", 14},    {"use", 13},       {"end if", 13},    {"end do", 13},
    {"end proc", 13},   {"end try", 16},   {"end use", 13},   {"end module", 13}, {"*", 0},
    {" *~ ", 0},        {" union ", 13},   {" intersect ", 13}, {"union", 13},   {"union~", 13},
    {"intersect", 13},  {"intersect~", 13}, {"subset", 13},   {"subset~", 13},   {"minus", 13},
    {"minus~", 13},     {"in", 13},        {"in~", 13},       {" and ", 13},     {" not ", 13},
    {" or ", 13},       {" xor ", 13},     {" implies ", 13},
};
static_assert(sizeof XPPTokenTable / sizeof XPPTokenTable[0] == kTokenRows);

// ---------------------------------------------------------------------------
// Heap memory and the error hook
// ---------------------------------------------------------------------------

static XPPErrorHook ErrorHook = nullptr;

void setXPPErrorHook(XPPErrorHook hook) { ErrorHook = hook; }

void RaiseXPPError(int code) {
  if (ErrorHook != nullptr) ErrorHook(code);
}

bool XPPInterruptPending() {
  return (KernelEventWord.load(std::memory_order_relaxed) & (kEventInterrupt | kEventCpuLimit | kEventStop)) != 0;
}

// Words for n bytes with at least one spare byte, as every typesetting
// allocation rounds.
static int64_t WordsForBytes(int64_t n) { return (n + 8) / 8; }

// Typesetting heap blocks hold no DAGs (glyph boxes and records of plain
// words), so the C heap serves them.
void *xppAlloc(int64_t n) {
  if (n <= 0) {
    RaiseXPPError(kXppInternalError);
    return nullptr;
  }
  void *p = calloc(size_t(WordsForBytes(n)), sizeof(Word));
  if (p == nullptr) RaiseXPPError(kXppOutOfMemory);
  return p;
}

void xppFree(void *p) { free(p); }

char *xppStrdup(const char *text) {
  size_t n = strlen(text);
  char *copy = static_cast<char *>(xppAlloc(int64_t(n) + 1));
  if (copy != nullptr) memcpy(copy, text, n + 1);
  return copy;
}

void *allocBytes(MemoryArea *area, int64_t n) {
  Word *p = WordAlloc(area, WordsForBytes(n));
  if (p == nullptr) RaiseXPPError(kXppOutOfMemory);
  return p;
}

char *fmtStrdup(FmtInfo *fi, const char *text) {
  size_t n = strlen(text);
  char *copy = static_cast<char *>(allocBytes(&fi->boxArea, int64_t(n) + 1));
  if (copy != nullptr) memcpy(copy, text, n + 1);
  return copy;
}

// ---------------------------------------------------------------------------
// Documents and format records
// ---------------------------------------------------------------------------

static Word *AreaCopyAllocator(void *data, Word words) {
  return WordAlloc(static_cast<MemoryArea *>(data), int64_t(words));
}

FmtDAG *newFmtDAG(DAG expression) {
  FmtDAG *doc = static_cast<FmtDAG *>(xppAlloc(sizeof(FmtDAG)));
  if (doc == nullptr) return nullptr;
  initarea(&doc->dagArea, 0, "dag");
  DAG copy = reinterpret_cast<DAG>(-1);
  try {
    copy = CopyDAG(expression, AreaCopyAllocator, &doc->dagArea);
  } catch (KernelJump &) {
    copy = reinterpret_cast<DAG>(-1);
  }
  if (copy == reinterpret_cast<DAG>(-1)) {
    freearea(&doc->dagArea);
    xppFree(doc);
    return nullptr;
  }
  doc->dag = copy;
  doc->formats = nullptr;
  return doc;
}

void deleteFmtDAG(FmtDAG *doc) {
  if (doc == nullptr) return;
  for (FmtInfo *fi = doc->formats; fi != nullptr;) {
    FmtInfo *next = fi->next;
    deleteFmtInfo(fi);
    fi = next;
  }
  freearea(&doc->dagArea);
  xppFree(doc);
}

FmtInfo *newFmtInfo(const XPPDevice *device) {
  FmtInfo *fi = static_cast<FmtInfo *>(xppAlloc(sizeof(FmtInfo)));
  if (fi == nullptr) return nullptr;
  initarea(&fi->boxArea, 0, "fmt");
  initarea(&fi->lineArea, 0, "lb");
  fi->device = device != nullptr ? device : &XPPCharDevice;
  fi->sizeCount = 1;
  return fi;
}

void deleteFmtInfo(FmtInfo *fi) {
  if (fi == nullptr) return;
  freearea(&fi->lineArea);
  freearea(&fi->boxArea);
  xppFree(fi);
}

void DefaultXPPArgs(int deviceKind, XPPArgs *out, const IFVars *vars) {
  if (out == nullptr) return;
  memset(out, 0, sizeof *out);
  switch (deviceKind) {
    case 0: out->pageWidth = 500, out->pageHeight = 500; break;
    case 1: out->pageWidth = 79, out->pageHeight = 24; break;
    case 2: case 3: case 4: case 5: out->pageWidth = 432, out->pageHeight = 576; break;
    default: break;
  }
  switch (deviceKind) {
    case 0: out->firstIndent = 0, out->continuationIndent = 30, out->lineGap = 10; break;
    case 1: out->firstIndent = 2, out->continuationIndent = 8, out->lineGap = 1; break;
    case 2: case 3: case 4: case 5: out->firstIndent = 0, out->continuationIndent = 36, out->lineGap = 8; break;
    default: break;
  }
  if (vars != nullptr) {
    out->indentAmount = int32_t(vars->indentamount);
    out->labelling = int32_t(vars->labelling);
    out->labelwidth = int32_t(vars->labelwidth);
    out->verboseproc = int32_t(vars->verboseproc);
    out->showassumed = int32_t(vars->showassumed);
    out->displayprecision = int32_t(vars->displayprecision);
    out->imaginaryUnit = vars->imaginaryunit;
    out->longdelim = int32_t(vars->longdelim);
    out->trailingsemicolon = int32_t(vars->trailingsemicolon);
    out->compactdisplay = int32_t(vars->compactdisplay);
    out->scientificx = int32_t(vars->scientificx);
  } else {
    out->indentAmount = 4;
    out->labelling = 1;
    out->labelwidth = 20;
    out->verboseproc = 1;
    out->showassumed = 1;
    out->displayprecision = -1;
    out->imaginaryUnit = "I";
    out->longdelim = 1;
    out->trailingsemicolon = 0;
    out->compactdisplay = 1;
    out->scientificx = 0;
  }
}

void copyInXPPArgs(FmtInfo *fi, const XPPArgs *args) {
  fi->pageWidth = args->pageWidth;
  fi->pageHeight = args->pageHeight;
  fi->indentAmount = args->indentAmount;
  fi->firstIndent = args->firstIndent;
  fi->continuationIndent = args->continuationIndent;
  fi->lineGap = args->lineGap;
  fi->labelling = uint8_t(args->labelling != 0);
  fi->labelwidth = args->labelwidth;
  fi->verboseproc = args->verboseproc;
  fi->showassumed = uint32_t(args->showassumed);
  fi->displayprecision = args->displayprecision;
  fi->imaginaryUnit = args->imaginaryUnit != nullptr ? args->imaginaryUnit : "I";
  fi->longdelim = uint8_t(args->longdelim);
  fi->trailingsemicolon = uint8_t(args->trailingsemicolon);
  fi->compactdisplay = uint8_t(args->compactdisplay);
  fi->scientificx = uint8_t(args->scientificx);
  fi->userData = args->userData;
}

// ---------------------------------------------------------------------------
// Boxes and slots
// ---------------------------------------------------------------------------

Box *allocBox(FmtInfo *fi, int32_t kind, uint32_t style) {
  Box *box = static_cast<Box *>(allocBytes(&fi->boxArea, sizeof(Box)));
  if (box == nullptr) return nullptr;
  box->kind = kind;
  box->style = uint16_t(style);
  box->width = box->height = -1;
  return box;
}

BoxSlot *allocSlots(FmtInfo *fi, int32_t n) {
  if (n <= 0) return nullptr;
  return static_cast<BoxSlot *>(allocBytes(&fi->boxArea, int64_t(n) * int64_t(sizeof(BoxSlot))));
}

void setBoxChildren(FmtInfo *fi, Box *box, int32_t nChildren, int32_t nGlyphs) {
  box->childCount = nChildren;
  box->glyphCount = nGlyphs;
  box->children = nChildren != 0 ? allocSlots(fi, nChildren) : nullptr;
  box->glyphs = nGlyphs != 0 ? allocSlots(fi, nGlyphs) : nullptr;
}

void clearSlot(BoxSlot *slot) {
  slot->dx = slot->dy = 0;
  slot->box = nullptr;
}

void copyExtent(Box *box, const Box *from) {
  box->width = from->width;
  box->height = from->height;
  box->ascent = from->ascent;
}

void propagateBreakFlags(Box *box) {
  for (int32_t i = 0; i < box->childCount; i++) {
    if ((box->style & kStyleBreakBits) == kStyleBreakBits) return;
    Box *child = box->children[i].box;
    if (child != nullptr) box->style |= child->style & kStyleBreakBits;
  }
}

const char *escapeBackslashes(FmtInfo *fi, const char *text) {
  size_t extra = 0;
  for (const char *p = text; *p != 0; p++) extra += *p == '\\';
  if (extra == 0) return text;
  size_t n = strlen(text);
  char *copy = static_cast<char *>(allocBytes(&fi->boxArea, int64_t(n + extra) + 1));
  if (copy == nullptr) return text;
  char *q = copy;
  for (const char *p = text; *p != 0; p++) {
    *q++ = *p;
    if (*p == '\\') *q++ = '\\';
  }
  *q = 0;
  return copy;
}

OutputLine *allocLineRecord(FmtInfo *fi) {
  return static_cast<OutputLine *>(allocBytes(&fi->lineArea, sizeof(OutputLine)));
}

Word *allocPathArray(FmtInfo *fi, void *, int64_t n) {
  if (n <= 0) return nullptr;
  return static_cast<Word *>(allocBytes(&fi->boxArea, (n + 1) * int64_t(sizeof(Word)) - 1));
}

Box *newSharedGlyphBox(int32_t kind, uint32_t style) {
  Box *box = static_cast<Box *>(xppAlloc(sizeof(Box)));
  if (box == nullptr) return nullptr;
  box->kind = kind;
  box->style = uint16_t(style);
  box->width = box->height = -1;
  return box;
}

void freeSharedGlyphBox(Box *box) { xppFree(box); }

// ---------------------------------------------------------------------------
// The box table: an open-addressing table of entries keyed by DAG address,
// grown by doubling, so that expressions of 10^5 nodes never walk long
// chains. Entries live in "fmt"; the slot array on the C heap.
// ---------------------------------------------------------------------------

struct BoxTable {
  BoxTabEntry **slots;
  int64_t capacity;  // a power of two
  int64_t count;
};

static constexpr int64_t kBoxTabInitialBuckets = 256;

static uint64_t AddressHash(DAG key) {
  uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(key));
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

void newBoxTab(FmtInfo *fi) {
  BoxTable *table = static_cast<BoxTable *>(xppAlloc(sizeof(BoxTable)));
  if (table == nullptr) return;
  table->slots = static_cast<BoxTabEntry **>(xppAlloc(kBoxTabInitialBuckets * int64_t(sizeof(BoxTabEntry *))));
  if (table->slots == nullptr) {
    xppFree(table);
    return;
  }
  table->capacity = kBoxTabInitialBuckets;
  table->count = 0;
  fi->boxTab = reinterpret_cast<DAG>(table);
}

void deleteBoxTab(FmtInfo *fi) {
  BoxTable *table = reinterpret_cast<BoxTable *>(fi->boxTab);
  if (table == nullptr) return;
  xppFree(table->slots);
  xppFree(table);
  fi->boxTab = nullptr;
}

static BoxTabEntry **FindSlot(BoxTable *table, DAG key) {
  uint64_t mask = uint64_t(table->capacity) - 1;
  for (uint64_t i = AddressHash(key) & mask;; i = (i + 1) & mask) {
    BoxTabEntry *e = table->slots[i];
    if (e == nullptr || e->key == key) return &table->slots[i];
  }
}

static bool GrowBoxTab(BoxTable *table) {
  int64_t capacity = table->capacity * 2;
  BoxTabEntry **slots = static_cast<BoxTabEntry **>(xppAlloc(capacity * int64_t(sizeof(BoxTabEntry *))));
  if (slots == nullptr) return false;
  BoxTabEntry **old = table->slots;
  int64_t oldCapacity = table->capacity;
  table->slots = slots;
  table->capacity = capacity;
  for (int64_t i = 0; i < oldCapacity; i++)
    if (old[i] != nullptr) *FindSlot(table, old[i]->key) = old[i];
  xppFree(old);
  return true;
}

BoxTabEntry *boxTabEntry(FmtInfo *fi, DAG dag) {
  BoxTable *table = reinterpret_cast<BoxTable *>(fi->boxTab);
  if (table == nullptr) return nullptr;
  return *FindSlot(table, dag);
}

BoxTabEntry *boxTabEntryFor(FmtInfo *fi, DAG dag) {
  BoxTable *table = reinterpret_cast<BoxTable *>(fi->boxTab);
  if (table == nullptr) return nullptr;
  BoxTabEntry **slot = FindSlot(table, dag);
  if (*slot != nullptr) return *slot;
  if (2 * (table->count + 1) > table->capacity) {
    if (!GrowBoxTab(table)) return nullptr;
    slot = FindSlot(table, dag);
  }
  BoxTabEntry *entry = static_cast<BoxTabEntry *>(allocBytes(&fi->boxArea, sizeof(BoxTabEntry)));
  if (entry == nullptr) return nullptr;
  entry->key = dag;
  *slot = entry;
  table->count++;
  return entry;
}

Box *boxTabLookup(FmtInfo *fi, DAG dag, int level, ClassWord *cls) {
  BoxTabEntry *entry = boxTabEntry(fi, dag);
  if (entry == nullptr || level < 0 || level > 2 || entry->box[level] == nullptr) return nullptr;
  if (cls != nullptr) *cls = entry->boxClass[level];
  return entry->box[level];
}

void boxTabStore(FmtInfo *fi, DAG dag, int level, Box *box, ClassWord cls) {
  if (level < 0 || level > 2) return;
  BoxTabEntry *entry = boxTabEntryFor(fi, dag);
  if (entry == nullptr || entry->box[level] != nullptr) return;
  entry->box[level] = box;
  entry->boxClass[level] = cls;
}

// Removal by backward shifting keeps every remaining key reachable from its
// home bucket without tombstones.
void boxTabRemove(FmtInfo *fi, DAG dag) {
  BoxTable *table = reinterpret_cast<BoxTable *>(fi->boxTab);
  if (table == nullptr) return;
  uint64_t mask = uint64_t(table->capacity) - 1;
  BoxTabEntry **slot = FindSlot(table, dag);
  if (*slot == nullptr) return;
  uint64_t hole = uint64_t(slot - table->slots);
  table->slots[hole] = nullptr;
  table->count--;
  for (uint64_t i = (hole + 1) & mask; table->slots[i] != nullptr; i = (i + 1) & mask) {
    uint64_t home = AddressHash(table->slots[i]->key) & mask;
    // Move the entry into the hole when its home does not lie in (hole, i].
    bool between = hole <= i ? (home > hole && home <= i) : (home > hole || home <= i);
    if (!between) {
      table->slots[hole] = table->slots[i];
      table->slots[i] = nullptr;
      hole = i;
    }
  }
}

// ---------------------------------------------------------------------------
// Shared predicates
// ---------------------------------------------------------------------------

int isImmediateIntAtIdx(DAG dag, int64_t index) {
  if (!IsNode(dag) || index < 1 || index >= int64_t(DagLength(dag))) return 0;
  DagTypeId t = DagType(dag);
  if (t == LOCAL || t == PARAM || t == LEXICAL) return 1;
  if (t == SERIES && index >= 3 && (index & 1)) return 1;
  return 0;
}

bool isOrderOneTerm(DAG dag) {
  if (!IsType(dag, FUNCTION)) return false;
  DAG name = DagOp(dag, 1), args = DagOp(dag, 2);
  return IsType(name, NAME) && strcmp(DagText(name), "O") == 0 && IsType(args, EXPSEQ) && DagLength(args) == 2 &&
         DagOp(args, 1) == ImmediateInt(1);
}

bool hasAttributeName(DAG dag, const char *text) {
  if (!IsNode(dag)) return false;
  DAG attributes = GetAttributes(dag);
  if (!IsNode(attributes)) return false;
  if (IsNameWithText(attributes, text)) return true;
  if (!IsType(attributes, EXPSEQ)) return false;
  for (Word i = 1; i < DagLength(attributes); i++)
    if (IsNameWithText(DagOp(attributes, i), text)) return true;
  return false;
}

bool hasNamePrefix(DAG seq, const char *text, int64_t n) {
  if (!IsNode(seq)) return false;
  auto matches = [&](DAG x) { return IsType(x, NAME) && strncmp(DagText(x), text, size_t(n)) == 0; };
  if (!IsType(seq, EXPSEQ)) return matches(seq);
  for (Word i = 1; i < DagLength(seq); i++)
    if (matches(DagOp(seq, i))) return true;
  return false;
}

int stringKeyEqual(const void *a, const void *b) {
  return strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}

int64_t stringKeyHash(const void *text, int64_t n) {
  int64_t h = int64_t(hashstring(static_cast<const char *>(text)));
  uint64_t magnitude = h < 0 ? uint64_t(0) - uint64_t(h) : uint64_t(h);
  return n > 0 ? int64_t(magnitude % uint64_t(n)) : 0;
}

// ---------------------------------------------------------------------------
// One typesetting call at a time
// ---------------------------------------------------------------------------

static pthread_mutex_t TypesetMutex = PTHREAD_MUTEX_INITIALIZER;
static thread_local int TypesetDepth = 0;

// Entered with the kernel mutex held, as CallOutsideKernel runs it: the
// wait happens outside the kernel, so a collection never waits for us.
static void *LockTypesetMutexOutside(void *) {
  pthread_mutex_unlock(&CollectorMutex);
  pthread_mutex_lock(&TypesetMutex);
  pthread_mutex_lock(&CollectorMutex);
  return nullptr;
}

TypesetLock::TypesetLock() : held_(false), suspend_(nullptr) {
  if (TypesetDepth > 0) return;
  _ThreadLocalData *state = CurrentThreadState();
  if (pthread_mutex_trylock(&TypesetMutex) != 0) {
    if (MultithreadedMode && state != nullptr)
      CallOutsideKernel(LockTypesetMutexOutside, nullptr);
    else
      pthread_mutex_lock(&TypesetMutex);
  }
  TypesetDepth++;
  held_ = true;
  // Boxes keep DAGs the layouts build for themselves in memory the collector
  // does not scan: no collection while a call runs.
  if (state != nullptr) {
    state->suspendDepth++;
    suspend_ = state;
  }
}

TypesetLock::~TypesetLock() {
  if (!held_) return;
  if (suspend_ != nullptr) static_cast<_ThreadLocalData *>(suspend_)->suspendDepth--;
  TypesetDepth--;
  pthread_mutex_unlock(&TypesetMutex);
}
