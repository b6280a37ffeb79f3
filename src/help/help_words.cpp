// Words of help pages: the scanner that turns text into normalised words
// (Latin-1 folding, stop words, one suffix stripped), the extraction of the
// words of a stored page (XML or classic worksheet text), and the search of
// the word index of a session's databases, scored by relevance.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "help/help.h"
#include "interface/hostapi.h"

// Every table of texts here spreads its keys over this many buckets.
constexpr int64_t kWordTableBuckets = 256;
// Topic ids of one file are gathered in a table of this many buckets.
constexpr int64_t kIdTableBuckets = 111;
// A word is cut at 126 bytes; a two-byte replacement may carry it to 127.
constexpr int kWordCut = 126;
constexpr int kWordLongest = 127;
// Page text reaches the scanner in pieces of at most this many bytes.
constexpr int kPieceBytes = 1023;
// Scores count a word's presence as this much, plus its share of the word's
// occurrences in the same units.
constexpr int64_t kWordPresence = 1000;

static constexpr char kParseAreaName[] = "wparse";
static constexpr char kStopWordTableName[] = "stopwords";
static constexpr char kSuffixTableName[] = "suffixes";
static constexpr char kWordTableName[] = "wordscanner";
static constexpr char kTopicTableName[] = "topic hash";
static constexpr char kIdTableName[] = "id hash";
static constexpr char kWordSearchLabel[] = "word search";

// ---------------------------------------------------------------------------
// The character map
// ---------------------------------------------------------------------------

// The text a byte stands for inside a word; length 0 separates words.
struct MappedLetter {
  uint8_t length;
  char text[2];
};

static constexpr struct CharacterMap {
  MappedLetter entry[256];
  constexpr void Set(int from, int to, const char *text) {
    for (int c = from; c <= to; c++) {
      entry[c].length = text[1] == '\0' ? 1 : 2;
      entry[c].text[0] = text[0];
      entry[c].text[1] = text[1];
    }
  }
  constexpr CharacterMap() : entry{} {
    for (int c = 'a'; c <= 'z'; c++) {
      entry[c] = {1, {char(c), 0}};
      entry[c - 'a' + 'A'] = {1, {char(c), 0}};
    }
    Set(0xC0, 0xC5, "a");
    Set(0xE0, 0xE5, "a");
    Set(0xC6, 0xC6, "ae");
    Set(0xE6, 0xE6, "ae");
    Set(0xC7, 0xC7, "c");
    Set(0xE7, 0xE7, "c");
    Set(0xC8, 0xCB, "e");
    Set(0xE8, 0xEB, "e");
    Set(0xCC, 0xCF, "i");
    Set(0xEC, 0xEF, "i");
    Set(0xD0, 0xD0, "\xF0");
    Set(0xF0, 0xF0, "\xF0");
    Set(0xD1, 0xD1, "n");
    Set(0xF1, 0xF1, "n");
    Set(0xD2, 0xD6, "o");
    Set(0xD8, 0xD8, "o");
    Set(0xF2, 0xF6, "o");
    Set(0xF8, 0xF8, "o");
    Set(0xD9, 0xDC, "u");
    Set(0xF9, 0xFC, "u");
    Set(0xDD, 0xDD, "y");
    Set(0xFD, 0xFD, "y");
    Set(0xFF, 0xFF, "y");
    Set(0xDE, 0xDE, "\xFE");
    Set(0xFE, 0xFE, "\xFE");
    Set(0xDF, 0xDF, "ss");
  }
} kCharacterMap;

static inline const MappedLetter &MapByte(char c) { return kCharacterMap.entry[static_cast<unsigned char>(c)]; }
static inline bool IsWordLetter(char c) { return MapByte(c).length != 0; }

// ---------------------------------------------------------------------------
// Stop words and suffixes
// ---------------------------------------------------------------------------

static constexpr const char *kStopWords[] = {
    "the",  "then", "that", "there", "this",  "than", "who", "what", "where", "when", "which", "should",
    "could", "would", "are", "been", "being", "has", "was", "and",  "or",    "not",  "see",   "call",
    "one",  "two",  "three", "for",  "from",  "is",   "be",  "as",   "to",    "if",   "so",    "of",
    "in",   "an",   "it",   "its",   "by",    "on",
};
// The single letters, which are stop words as well.
static constexpr char kSingleLetters[26][2] = {
    {'a', 0}, {'b', 0}, {'c', 0}, {'d', 0}, {'e', 0}, {'f', 0}, {'g', 0}, {'h', 0}, {'i', 0},
    {'j', 0}, {'k', 0}, {'l', 0}, {'m', 0}, {'n', 0}, {'o', 0}, {'p', 0}, {'q', 0}, {'r', 0},
    {'s', 0}, {'t', 0}, {'u', 0}, {'v', 0}, {'w', 0}, {'x', 0}, {'y', 0}, {'z', 0},
};

struct SuffixRule {
  const char *suffix;
  const char *replacement;  // null: the suffix is cut off
};
static constexpr SuffixRule kSuffixRules[] = {
    {"s", nullptr},    {"y", nullptr},     {"e", nullptr},     {"ed", nullptr},    {"er", nullptr},
    {"es", nullptr},   {"ly", nullptr},    {"ion", nullptr},   {"ing", nullptr},   {"ll", "l"},
    {"ent", nullptr},  {"ive", nullptr},   {"ies", nullptr},   {"ized", nullptr},  {"ised", nullptr},
    {"ions", nullptr}, {"ives", nullptr},  {"ived", nullptr},  {"ings", nullptr},  {"tt", "t"},
    {"izer", nullptr}, {"iser", nullptr},  {"nning", "n"},     {"lling", "l"},     {"tting", "t"},
    {"mming", "m"},    {"gging", "g"},     {"ssing", nullptr}, {"nn", "n"},
};

// The longest suffix tried for a word of n bytes; short words keep their
// ending.
static int LongestSuffixTried(int n) {
  if (n >= 11) return 5;
  if (n == 10) return 4;
  if (n >= 7) return 3;
  if (n == 6) return 2;
  if (n == 5) return 1;
  return 0;
}

// ---------------------------------------------------------------------------
// Text-keyed and integer-keyed tables
// ---------------------------------------------------------------------------

static int64_t HelpTextHash(const void *key, int64_t count) {
  return int64_t(HelpStringHash(static_cast<const char *>(key))) % count;
}

static int HelpTextsEqual(const void *stored, const void *sought) {
  return strcmp(static_cast<const char *>(stored), static_cast<const char *>(sought)) == 0;
}

struct KeyedTableDeleter {
  void operator()(KeyedHashTable *table) const { DeleteKeyedHashTable(table); }
};
using KeyedTable = std::unique_ptr<KeyedHashTable, KeyedTableDeleter>;

static KeyedHashTable *NewTable(KeyHashFunction hash, KeyEqualFunction equal, int64_t buckets, const char *name) {
  KeyedHashTable *table = NewKeyedHashTable(hash, equal, buckets, name);
  if (table == nullptr) throw std::bad_alloc();
  return table;
}

static KeyedHashTable *NewTextTable(const char *name) {
  return NewTable(HelpTextHash, HelpTextsEqual, kWordTableBuckets, name);
}

// ---------------------------------------------------------------------------
// The scanner
// ---------------------------------------------------------------------------

typedef void (*WordCallback)(void *data, const char *word, int length);

// The tokeniser lives in its own area; its tables are gone with it at the
// scanner's end.
struct WordTokeniser {
  MemoryArea *area;
  KeyedHashTable *stopwords;  // null for a raw scanner
  KeyedHashTable *suffixes;   // null for a raw scanner
  WordCallback onWord;
  void *data;
  // One more byte than the longest word for its zero byte.
  char word[kWordLongest + 1];
};

struct WordScanner {
  WordTokeniser *tokeniser;
  KeyedHashTable *words;
  ScannedWord *head;
  ScannedWord *tail;
  MemoryArea *area;
};

static int64_t WordsFor(size_t bytes) { return int64_t((bytes + sizeof(Word) - 1) / sizeof(Word)); }

// Stop words dropped, then at most one suffix stripped, the word handed on.
static void FinishWord(WordTokeniser *tokeniser, int n) {
  char *word = tokeniser->word;
  word[n] = '\0';
  if (tokeniser->stopwords != nullptr) {
    if (LookupKeyedHashTable(tokeniser->stopwords, word, nullptr)) return;
    for (int k = LongestSuffixTried(n); k >= 1; k--) {
      void *rule = nullptr;
      if (!LookupKeyedHashTable(tokeniser->suffixes, word + n - k, &rule)) continue;
      const char *replacement = static_cast<const SuffixRule *>(rule)->replacement;
      n -= k;
      if (replacement != nullptr) {
        size_t length = strlen(replacement);
        memcpy(word + n, replacement, length);
        n += int(length);
      }
      word[n] = '\0';
      break;
    }
  }
  tokeniser->onWord(tokeniser->data, word, n);
}

static void TokeniseText(WordTokeniser *tokeniser, const char *text) {
  const char *p = text;
  for (;;) {
    while (*p != '\0' && !IsWordLetter(*p)) p++;
    if (*p == '\0') return;
    int n = 0;
    while (IsWordLetter(*p)) {
      // A word cut at 126 bytes leaves the letter for the next word; one
      // that a two-byte replacement carried past that swallows the rest of
      // its run.
      if (n == kWordCut) break;
      if (n >= kWordLongest) {
        while (IsWordLetter(*p)) p++;
        break;
      }
      const MappedLetter &letter = MapByte(*p++);
      for (int i = 0; i < letter.length && n < kWordLongest; i++) tokeniser->word[n++] = letter.text[i];
    }
    FinishWord(tokeniser, n);
  }
}

static void CollectWord(void *data, const char *word, int length) {
  auto *scanner = static_cast<WordScanner *>(data);
  void *found = nullptr;
  if (LookupKeyedHashTable(scanner->words, word, &found)) {
    static_cast<ScannedWord *>(found)->count++;
    return;
  }
  auto *node = reinterpret_cast<ScannedWord *>(
      WordAlloc(scanner->area, WordsFor(sizeof(ScannedWord) + size_t(length) + 1)));
  node->count = 1;
  node->next = nullptr;
  memcpy(ScannedWordText(node), word, size_t(length) + 1);
  if (scanner->tail != nullptr)
    scanner->tail->next = node;
  else
    scanner->head = node;
  scanner->tail = node;
  InsertKeyedHashTable(scanner->words, ScannedWordText(node), node);
}

// Gives back the tables and the tokeniser's area; safe to repeat.
static void ReleaseScanner(WordScanner *scanner) {
  DeleteKeyedHashTable(scanner->words);
  scanner->words = nullptr;
  WordTokeniser *tokeniser = scanner->tokeniser;
  scanner->tokeniser = nullptr;
  if (tokeniser == nullptr) return;
  DeleteKeyedHashTable(tokeniser->stopwords);
  DeleteKeyedHashTable(tokeniser->suffixes);
  area_dispose(tokeniser->area);
}

// A scanner started from inside a help callback is refused: null, which
// the other scanner calls take as no scanner.
static WordScanner *StartScanner(MemoryArea *area, int raw) {
  auto *scanner = reinterpret_cast<WordScanner *>(WordAlloc(area, WordsFor(sizeof(WordScanner))));
  *scanner = WordScanner{nullptr, nullptr, nullptr, nullptr, area};
  MemoryArea *parseArea = area_create(0, kParseAreaName);
  if (parseArea == nullptr) throw std::bad_alloc();
  try {
    auto *tokeniser = reinterpret_cast<WordTokeniser *>(WordAlloc(parseArea, WordsFor(sizeof(WordTokeniser))));
    *tokeniser = WordTokeniser{parseArea, nullptr, nullptr, CollectWord, scanner, {}};
    scanner->tokeniser = tokeniser;
  } catch (...) {
    area_dispose(parseArea);
    throw;
  }
  try {
    WordTokeniser *tokeniser = scanner->tokeniser;
    if (raw == 0) {
      tokeniser->stopwords = NewTextTable(kStopWordTableName);
      for (const char *word : kStopWords) InsertKeyedHashTable(tokeniser->stopwords, word, nullptr);
      for (const char *letter : kSingleLetters) InsertKeyedHashTable(tokeniser->stopwords, letter, nullptr);
      tokeniser->suffixes = NewTextTable(kSuffixTableName);
      for (const SuffixRule &rule : kSuffixRules)
        InsertKeyedHashTable(tokeniser->suffixes, rule.suffix, const_cast<SuffixRule *>(&rule));
    }
    scanner->words = NewTextTable(kWordTableName);
  } catch (...) {
    ReleaseScanner(scanner);
    throw;
  }
  return scanner;
}

WordScanner *wordscanner_start(MemoryArea *area, int raw) {
  HelpEntryLock lock;
  return lock.held() ? StartScanner(area, raw) : nullptr;
}

void wordscanner_string(WordScanner *scanner, const char *text) {
  HelpEntryLock lock;
  if (!lock.held() || scanner == nullptr || scanner->tokeniser == nullptr || text == nullptr) return;
  TokeniseText(scanner->tokeniser, text);
}

static ScannedWord *EndScanner(WordScanner *scanner) {
  if (scanner == nullptr) return nullptr;
  ReleaseScanner(scanner);
  return scanner->head;
}

ScannedWord *wordscanner_end(WordScanner *scanner) {
  HelpEntryLock lock;
  return lock.held() ? EndScanner(scanner) : nullptr;
}

// ---------------------------------------------------------------------------
// The words of a stored page
// ---------------------------------------------------------------------------

namespace {

// Gathers the text of one run and feeds it to the scanner in pieces that
// never split a word, except a run of letters too long for any piece, which
// is dropped whole.
class PieceFeeder {
 public:
  explicit PieceFeeder(WordScanner *scanner) : scanner_(scanner) {}
  void Add(char c) {
    if (dropping_) {
      if (IsWordLetter(c)) return;
      dropping_ = false;
    }
    piece_[length_++] = c;
    if (length_ < kPieceBytes) return;
    // A full piece goes up to its last non-letter; the unfinished word after
    // it begins the next piece. A piece of letters only is dropped with the
    // rest of its run.
    int last = length_ - 1;
    while (last >= 0 && IsWordLetter(piece_[last])) last--;
    if (last < 0) {
      length_ = 0;
      dropping_ = true;
      return;
    }
    Feed(last + 1);
    length_ -= last + 1;
    memmove(piece_, piece_ + last + 1, size_t(length_));
  }
  // The end of a run of text.
  void Flush() {
    if (length_ > 0) Feed(length_);
    length_ = 0;
    dropping_ = false;
  }

 private:
  void Feed(int n) {
    char saved = piece_[n];
    piece_[n] = '\0';
    TokeniseText(scanner_->tokeniser, piece_);
    piece_[n] = saved;
  }
  WordScanner *scanner_;
  char piece_[kPieceBytes + 1];
  int length_ = 0;
  bool dropping_ = false;
};

bool StartsWith(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// The classic worksheet text: the quoted strings of TEXT and KVRTEXT
// elements.
void ReadClassicWorksheet(const char *p, PieceFeeder &feeder) {
  while ((p = strchr(p, '{')) != nullptr) {
    p++;
    if (!StartsWith(p, "TEXT") && !StartsWith(p, "KVRTEXT")) continue;
    while (*p != '\0' && *p != '"' && *p != '}') p++;
    if (*p != '"') continue;
    p++;
    while (*p != '\0' && *p != '"') {
      char c = *p++;
      if (c == '\\') {
        if (*p == '\0') break;
        c = *p++;
        if (c == 'n' || c == 'r') c = ' ';
      } else if (c == '\r' || c == '\n') {
        continue;
      }
      feeder.Add(c);
    }
    // The scan for the next element goes on from the closing quote.
    feeder.Flush();
  }
}

// The end of the tag that begins at p (its '<'): just after its '>', or the
// end of the text. A '>' inside a quoted attribute value does not end it.
const char *TagEnd(const char *p, bool *empty) {
  *empty = StartsWith(p, "<?") || StartsWith(p, "<!");
  if (StartsWith(p, "<!--")) {
    const char *end = strstr(p + 4, "-->");
    return end != nullptr ? end + 3 : p + strlen(p);
  }
  char quote = 0;
  for (p++; *p != '\0'; p++) {
    if (quote != 0) {
      if (*p == quote) quote = 0;
    } else if (*p == '"' || *p == '\'') {
      quote = *p;
    } else if (*p == '>') {
      if (p[-1] == '/') *empty = true;
      return p + 1;
    }
  }
  return p;
}

bool IsIndexedChild(const char *tag) {
  return StartsWith(tag, "<Taskdata-inline") || StartsWith(tag, "<Metadata-tag") || StartsWith(tag, "<Font") ||
         StartsWith(tag, "<Hyperlink");
}

// An element that is not read: its start tag (at p), everything inside and
// its end tag. Answers the position after it.
const char *SkipElement(const char *p) {
  int depth = 0;
  do {
    if (*p == '\0') return p;
    if (*p != '<') {
      p++;
      continue;
    }
    bool closing = p[1] == '/';
    bool empty;
    p = TagEnd(p, &empty);
    if (closing)
      depth--;
    else if (!empty)
      depth++;
  } while (depth > 0);
  return p;
}

// The content of an element whose start tag ended just before p, up to and
// including its end tag. Answers the position after it. Indexed children
// are counted rather than recursed into, so a page nested without bound
// cannot exhaust the stack.
const char *ReadIndexedContent(const char *p, PieceFeeder &feeder) {
  int depth = 1;
  for (;;) {
    while (*p != '\0' && *p != '<') {
      if (*p == '&' && StartsWith(p, "&gt;")) {
        feeder.Add('>');
        p += 4;
      } else if (*p == '&' && StartsWith(p, "&lt;")) {
        feeder.Add('<');
        p += 4;
      } else {
        feeder.Add(*p++);
      }
    }
    feeder.Flush();
    if (*p == '\0') return p;
    bool empty;
    if (p[1] == '/') {
      p = TagEnd(p, &empty);
      if (--depth == 0) return p;
    } else if (IsIndexedChild(p)) {
      p = TagEnd(p, &empty);
      if (!empty) depth++;
    } else {
      p = SkipElement(p);
    }
  }
}

// A worksheet in XML: the content of every Text-field element, wherever it
// stands.
void ReadXmlWorksheet(const char *p, PieceFeeder &feeder) {
  while ((p = strchr(p, '<')) != nullptr) {
    bool textField = StartsWith(p, "<Text-field");
    bool empty;
    p = TagEnd(p, &empty);
    if (textField && !empty) p = ReadIndexedContent(p, feeder);
  }
}

}  // namespace

ScannedWord *worksheetToWordlist(MemoryArea *area, const char *page) {
  HelpEntryLock lock;
  if (!lock.held()) return nullptr;
  WordScanner *scanner = StartScanner(area, 0);
  if (page != nullptr) {
    try {
      PieceFeeder feeder(scanner);
      const char *p = page;
      while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') p++;
      if (StartsWith(p, "<?xml"))
        ReadXmlWorksheet(p, feeder);
      else
        ReadClassicWorksheet(p, feeder);
    } catch (...) {
      ReleaseScanner(scanner);
      throw;
    }
  }
  return EndScanner(scanner);
}

// ---------------------------------------------------------------------------
// The word search
// ---------------------------------------------------------------------------

namespace {

struct TopicScore {
  uint16_t id;
  int64_t value;
};

// The topics of one file that hold any of the query words, in order of first
// sight, with their summed scores.
struct FileScores {
  KeyedHashTable *ids;
  std::vector<TopicScore> topics;
  ScannedWord *word;
};

int ScoreWordRecord(void *user, int, const char *, int dataLength, const char *data) {
  auto *scores = static_cast<FileScores *>(user);
  if (dataLength < 3) return 1;
  int64_t total = HdbGetU24(data);
  // Only a damaged file has a word without occurrences; it says nothing.
  if (total == 0) return 1;
  scores->word->count = int32_t(total);
  for (int at = 3; at + 4 <= dataLength; at += 4) {
    uint16_t id = uint16_t(HdbGetU16(data + at));
    int64_t occurrences = HdbGetU16(data + at + 2);
    void *key = reinterpret_cast<void *>(intptr_t(id));
    void *slot = nullptr;
    size_t index;
    if (LookupKeyedHashTable(scores->ids, key, &slot)) {
      index = size_t(reinterpret_cast<intptr_t>(slot)) - 1;
    } else {
      scores->topics.push_back({id, 0});
      index = scores->topics.size() - 1;
      InsertKeyedHashTable(scores->ids, key, reinterpret_cast<void *>(intptr_t(index + 1)));
    }
    scores->topics[index].value += kWordPresence + occurrences * kWordPresence / total;
  }
  return 1;
}

int32_t ClampScore(int64_t value) { return value > INT32_MAX ? INT32_MAX : int32_t(value); }

// Scores of the query words in one file, merged into the result: a topic
// seen in an earlier file keeps the better of its scores.
void SearchFile(kbtree *tree, MemoryArea *area, ScannedWord *words, KeyedHashTable *topicNames,
                TopicMatch **result) {
  FileScores scores{nullptr, {}, nullptr};
  {
    KeyedTable ids(NewTable(KeyModuloHash, KeysIdentical, kIdTableBuckets, kIdTableName));
    scores.ids = ids.get();
    for (ScannedWord *word = words; word != nullptr; word = word->next) {
      const char *text = ScannedWordText(word);
      int length = int(strlen(text));
      // Keys are never empty; an empty query word matches nothing.
      if (length == 0) continue;
      scores.word = word;
      GetKbtreeEntry(tree, WordIndexTree, length, text, ScoreWordRecord, &scores);
    }
  }
  std::vector<TopicIdScore> ids;
  ids.reserve(scores.topics.size());
  for (const TopicScore &topic : scores.topics) ids.push_back({topic.id, ClampScore(topic.value)});
  TopicMatch *next;
  for (TopicMatch *node = ResolveTopicIds(tree, area, ids.data(), int64_t(ids.size())); node != nullptr;
       node = next) {
    next = node->next;
    void *seen = nullptr;
    if (LookupKeyedHashTable(topicNames, TopicMatchName(node), &seen)) {
      auto *earlier = static_cast<TopicMatch *>(seen);
      earlier->score = std::max(earlier->score, node->score);
      continue;
    }
    node->next = *result;
    *result = node;
    InsertKeyedHashTable(topicNames, TopicMatchName(node), node);
  }
}

// Highest first, then scaled to 0-100: several words against what all of
// them could give at least; a single word by each topic's share of it.
TopicMatch *RankMatches(TopicMatch *result, ScannedWord *words) {
  std::vector<TopicMatch *> nodes;
  for (TopicMatch *node = result; node != nullptr; node = node->next) nodes.push_back(node);
  if (nodes.empty()) return nullptr;
  std::stable_sort(nodes.begin(), nodes.end(),
                   [](const TopicMatch *a, const TopicMatch *b) { return a->score > b->score; });
  int64_t wordCount = 0;
  for (ScannedWord *word = words; word != nullptr; word = word->next) wordCount++;
  int64_t full = kWordPresence * wordCount;
  int64_t divisor;
  if (full > kWordPresence) {
    divisor = std::max<int64_t>(full, nodes.front()->score);
  } else {
    divisor = 0;
    for (TopicMatch *node : nodes) {
      node->score = ClampScore(int64_t(node->score) - kWordPresence);
      divisor += node->score;
    }
  }
  for (size_t i = 0; i < nodes.size(); i++) {
    nodes[i]->score = divisor == 0 ? 0 : int32_t(int64_t(nodes[i]->score) * 100 / divisor);
    nodes[i]->next = i + 1 < nodes.size() ? nodes[i + 1] : nullptr;
  }
  return nodes.front();
}

}  // namespace

TopicMatch *kvrhelp_words(HelpSession *session, MemoryArea *area, ScannedWord *words) {
  if (session == nullptr) return nullptr;
  return RunHelpCall<TopicMatch *>(
      kWordSearchLabel, "",
      [&]() -> TopicMatch * {
        RefreshHelpFileHeaders(session);
        for (ScannedWord *word = words; word != nullptr; word = word->next) word->count = 0;
        TopicMatch *result = nullptr;
        {
          KeyedTable topicNames(NewTextTable(kTopicTableName));
          for (int i = 0; i < session->fileCount; i++)
            SearchFile(session->files[i].tree, area, words, topicNames.get(), &result);
        }
        result = RankMatches(result, words);
        ReleaseHelpFileLocks(session);
        return result;
      },
      [&] { ReleaseHelpFileLocks(session); },
      [&](const char *text) -> TopicMatch * {
        if (session->onError != nullptr)
          session->onError(text);
        else
          ReportHelpFatalError(text);
        return nullptr;
      });
}
