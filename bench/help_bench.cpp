// Help look-ups and the word search beside SQLite in the same run: a
// generated help path of 10 databases opened together (20,000 topics, 50,000
// aliases, a page of words each) and the same data in one SQLite file (an
// indexed table per kind of name, an FTS5 table of the pages). Look-ups run
// in interleaved rounds and the best round counts; times are wall clock per
// look-up on a shared machine. Then building help databases of 5,000 and
// 10,000 pages of 300 words beside an FTS5 table of the same pages: times and
// file sizes (one run of each: they take minutes).
//
//   help_bench [directory [pages]]   (default: a new folder under $TMPDIR or /tmp)
//
// With a number of pages, only the build of that many pages runs, once with
// the id search starting past the ids taken and once from one start.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "help/help.h"

namespace {

constexpr int kFiles = 10;
constexpr int kTopics = 20000;
constexpr int kAliases = 50000;
// Words of a look-up database's page; the build benchmark's pages have 300.
constexpr int kLookupPageWords = 60;
constexpr int kBuildPageWords = 300;
constexpr int kVocabulary = 20000;
// Components that several topics share after their package's comma: the
// names a partial look-up finds.
constexpr int kSharedComponents = 3001;
constexpr int kRounds = 3;
constexpr int kExactQueries = 4000;
constexpr int kAliasQueries = 2000;
constexpr int kPartialQueries = 1000;
constexpr int kPluralQueries = 1000;
constexpr int kWordQueries = 100;

int Failures = 0;
int NoteWriterFailure(const char *text) {
  if (Failures++ < 5) fprintf(stderr, "%s\n", text);
  return -1;
}
void NoteFailure(const char *text) {
  if (Failures++ < 5) fprintf(stderr, "%s\n", text);
}

// Letters for generated names: no 's', so that no name reads as a plural.
std::string Code(uint32_t n, const char *prefix) {
  static constexpr char kLetters[] = "bcdfghjkmpqvwxzaeiou";
  std::string out = prefix;
  do {
    out += kLetters[n % 20];
    n /= 20;
  } while (n != 0);
  return out;
}

// Words the scanner keeps as they are: no stop word, and a last letter that
// ends no suffix it strips.
std::vector<std::string> MakeVocabulary(std::mt19937 &g) {
  static constexpr char kInner[] = "abcdefghijklmnopqrstuvwxyz";
  static constexpr char kLast[] = "kpbmxzfhwcaoui";
  std::vector<std::string> words;
  std::vector<std::string> seen;
  while (int(words.size()) < kVocabulary) {
    int length = 5 + int(g() % 6);
    std::string w;
    for (int i = 0; i < length - 1; i++) w += kInner[g() % 26];
    w += kLast[g() % (sizeof kLast - 1)];
    words.push_back(w);
  }
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  std::shuffle(words.begin(), words.end(), g);
  return words;
}

// Word ranks drawn by Zipf's law (exponent 1), as in running text.
class ZipfWords {
 public:
  explicit ZipfWords(const std::vector<std::string> &words) : words_(words), cumulative_(words.size()) {
    double sum = 0;
    for (size_t i = 0; i < words.size(); i++) cumulative_[i] = sum += 1.0 / double(i + 1);
  }
  const std::string &Draw(std::mt19937 &g) const {
    double u = std::uniform_real_distribution<double>(0, cumulative_.back())(g);
    size_t i = size_t(std::lower_bound(cumulative_.begin(), cumulative_.end(), u) - cumulative_.begin());
    return words_[std::min(i, words_.size() - 1)];
  }
  const std::string &Rank(size_t i) const { return words_[i]; }

 private:
  const std::vector<std::string> &words_;
  std::vector<double> cumulative_;
};

std::string PageBody(const ZipfWords &zipf, std::mt19937 &g, int words) {
  std::string body;
  for (int i = 0; i < words; i++) {
    if (i > 0) body += (i % 12 == 0) ? ". " : " ";
    body += zipf.Draw(g);
  }
  return body;
}

// A page in the classic worksheet text: one paragraph holding the body.
std::string WorksheetPage(const std::string &body) {
  return "{VERSION 6 0 \"x\" \"6.0\" }\n{SECT 0 {PARA 0 \"\" 0 \"\" {TEXT -1 " + std::to_string(body.size()) +
         " \"" + body + "\" }}}\n";
}

struct Topic {
  std::string name;
  std::string description;
  std::string body;
  std::vector<std::string> aliases;
  int file;
  bool plain;
};

std::vector<Topic> MakeTopics(const ZipfWords &zipf, std::mt19937 &g) {
  std::vector<Topic> topics(kTopics);
  for (int i = 0; i < kTopics; i++) {
    Topic &t = topics[i];
    t.file = i % kFiles;
    t.plain = i % 5 < 2;
    // 200 and the component count are coprime: every name is unique, and
    // each component follows a comma in a few topics.
    t.name = t.plain ? Code(uint32_t(i), "k")
                     : Code(uint32_t(i % 200), "pkg") + "," + Code(uint32_t(i % kSharedComponents), "fn");
    t.description = "Description of topic " + std::to_string(i);
    t.body = PageBody(zipf, g, kLookupPageWords);
  }
  for (int j = 0; j < kAliases; j++) {
    Topic &t = topics[size_t(j) % kTopics];
    t.aliases.push_back(j % 5 == 0 ? Code(uint32_t(j % 50), "grp") + "/" + Code(uint32_t(j), "al")
                                   : Code(uint32_t(j), "al"));
  }
  return topics;
}

int64_t FileBytes(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

// ---------------------------------------------------------------------------
// Building
// ---------------------------------------------------------------------------

// Inserts one topic as the help stream does: the page's words, its aliases.
void InsertHelpTopic(const std::string &path, const Topic &t, MemoryArea *area) {
  std::string page = WorksheetPage(t.body);
  ScannedWord *words = worksheetToWordlist(area, page.c_str());
  TopicMatch *aliases = nullptr;
  for (const std::string &a : t.aliases) {
    TopicMatch *node = NewTopicMatch(area, a.c_str(), int64_t(a.size()), nullptr, 0);
    node->next = aliases;
    aliases = node;
  }
  kvrhelp_insert(path.c_str(), t.name.c_str(), int(page.size()), page.c_str(), nullptr, aliases, nullptr, words,
                 t.description.c_str(), 1, NoteWriterFailure);
  freearea(area);
}

void Exec(sqlite3 *db, const char *sql) {
  char *message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    fprintf(stderr, "sqlite: %s: %s\n", sql, message);
    sqlite3_free(message);
    exit(2);
  }
}

sqlite3_stmt *Prepare(sqlite3 *db, const char *sql) {
  sqlite3_stmt *statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    fprintf(stderr, "sqlite: %s: %s\n", sql, sqlite3_errmsg(db));
    exit(2);
  }
  return statement;
}

void Bind(sqlite3_stmt *s, int column, const std::string &text) {
  sqlite3_bind_text(s, column, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
}

void Step(sqlite3_stmt *s) {
  if (sqlite3_step(s) != SQLITE_DONE) {
    fprintf(stderr, "sqlite step failed\n");
    exit(2);
  }
  sqlite3_reset(s);
}

std::string ReverseComma(const std::string &name) { return ReverseCommaList(name); }

std::string Commas(std::string text) {
  std::replace(text.begin(), text.end(), '/', ',');
  return text;
}

void BuildSqlite(sqlite3 *db, const std::vector<Topic> &topics) {
  Exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
  Exec(db,
       "CREATE TABLE topics(name TEXT, file INT, description TEXT);"
       "CREATE TABLE aliases(alias TEXT, file INT, topic TEXT);"
       "CREATE TABLE reversed(key TEXT, file INT, topic TEXT);"
       "CREATE VIRTUAL TABLE pages USING fts5(name UNINDEXED, body);");
  Exec(db, "BEGIN");
  sqlite3_stmt *topic = Prepare(db, "INSERT INTO topics VALUES(?1, ?2, ?3)");
  sqlite3_stmt *alias = Prepare(db, "INSERT INTO aliases VALUES(?1, ?2, ?3)");
  sqlite3_stmt *reversed = Prepare(db, "INSERT INTO reversed VALUES(?1, ?2, ?3)");
  sqlite3_stmt *page = Prepare(db, "INSERT INTO pages VALUES(?1, ?2)");
  for (const Topic &t : topics) {
    Bind(topic, 1, t.name);
    sqlite3_bind_int(topic, 2, t.file);
    Bind(topic, 3, t.description);
    Step(topic);
    auto addReversed = [&](const std::string &name) {
      if (name.find(',') == std::string::npos) return;
      Bind(reversed, 1, ReverseComma(name));
      sqlite3_bind_int(reversed, 2, t.file);
      Bind(reversed, 3, t.name);
      Step(reversed);
    };
    addReversed(t.name);
    for (const std::string &a : t.aliases) {
      Bind(alias, 1, Commas(a));
      sqlite3_bind_int(alias, 2, t.file);
      Bind(alias, 3, t.name);
      Step(alias);
      addReversed(Commas(a));
    }
    Bind(page, 1, t.name);
    Bind(page, 2, t.body);
    Step(page);
  }
  for (sqlite3_stmt *s : {topic, alias, reversed, page}) sqlite3_finalize(s);
  Exec(db,
       "CREATE INDEX topics_name ON topics(name, file);"
       "CREATE INDEX aliases_alias ON aliases(alias, file);"
       "CREATE INDEX reversed_key ON reversed(key, file);");
  Exec(db, "COMMIT");
}

// ---------------------------------------------------------------------------
// The SQLite look-up: exact name, alias, partial name, plural, as the help
// look-up does them.
// ---------------------------------------------------------------------------

struct SqliteLookup {
  sqlite3_stmt *exact, *alias, *partial, *words;
  int Rows(sqlite3_stmt *s) {
    int rows = 0;
    while (sqlite3_step(s) == SQLITE_ROW) rows++;
    sqlite3_reset(s);
    return rows;
  }
  int Topic(const std::string &name) {
    Bind(exact, 1, name);
    int rows = Rows(exact);
    if (rows > 0) return rows;
    Bind(alias, 1, name);
    rows = Rows(alias);
    if (rows > 0) return rows;
    std::string key = ReverseComma(name) + ",";
    std::string end = key;
    end.back() = ',' + 1;
    Bind(partial, 1, key);
    Bind(partial, 2, end);
    rows = Rows(partial);
    if (rows > 0) return rows;
    if (name.size() >= 4 && name.back() == 's' && name[name.size() - 2] != 's')
      return Topic(name.substr(0, name.size() - 1));
    return 0;
  }
  int Words(const std::string &query) {
    Bind(words, 1, query);
    return Rows(words);
  }
};

int CountMatches(const TopicMatch *m) {
  int n = 0;
  for (; m != nullptr; m = m->next) n++;
  return n;
}

struct Timing {
  const char *name;
  double bestKovra = 1e300, bestSqlite = 1e300;
  int queries = 0;
  double target = 0;  // milliseconds per look-up, 0 when none
  const char *targetText = "";
};

void PrintRow(const Timing &t) {
  double kovra = t.bestKovra / t.queries * 1e6, sqlite = t.bestSqlite / t.queries * 1e6;
  printf("%-28s %7d %12.2f %12.2f %9.2f   %s\n", t.name, t.queries, kovra, sqlite, kovra / sqlite, t.targetText);
}

// ---------------------------------------------------------------------------
// The build benchmark
// ---------------------------------------------------------------------------

// seedPastTaken: each insert's id search starts past the ids taken, as if
// every insert ran in a process of its own; otherwise all inserts of this
// process start from the same id and try every taken one first.
void BuildBenchmark(const std::string &directory, const ZipfWords &zipf, int pages, bool seedPastTaken) {
  std::mt19937 g{uint32_t(pages)};
  std::vector<std::string> bodies(static_cast<size_t>(pages));
  for (std::string &b : bodies) b = PageBody(zipf, g, kBuildPageWords);
  std::string hdb = directory + "/build" + std::to_string(pages) + ".hdb";
  std::string sql = directory + "/build" + std::to_string(pages) + ".sqlite";
  unlink(hdb.c_str());
  unlink(sql.c_str());
  MemoryArea *area = area_create(0, "help bench build");
  double kovra = BenchSeconds([&] {
    kvrhelp_create(hdb.c_str(), 1, nullptr, NoteWriterFailure);
    for (int i = 0; i < pages; i++) {
      Topic t{Code(uint32_t(i), "page"), "Page " + std::to_string(i), bodies[size_t(i)], {}, 0, true};
      if (seedPastTaken) TopicIdSeedOverride = i;
      InsertHelpTopic(hdb, t, area);
    }
    TopicIdSeedOverride = -1;
  });
  area_dispose(area);
  double sqlite = BenchSeconds([&] {
    sqlite3 *db = nullptr;
    sqlite3_open(sql.c_str(), &db);
    Exec(db, "CREATE VIRTUAL TABLE pages USING fts5(name UNINDEXED, description UNINDEXED, body)");
    Exec(db, "BEGIN");
    sqlite3_stmt *insert = Prepare(db, "INSERT INTO pages VALUES(?1, ?2, ?3)");
    for (int i = 0; i < pages; i++) {
      Bind(insert, 1, Code(uint32_t(i), "page"));
      Bind(insert, 2, "Page " + std::to_string(i));
      Bind(insert, 3, WorksheetPage(bodies[size_t(i)]));
      Step(insert);
    }
    sqlite3_finalize(insert);
    Exec(db, "COMMIT");
    sqlite3_close(db);
  });
  printf("%6d pages%-22s help database %8.2f s %7.1f MB   FTS5 %7.2f s %7.1f MB   time ratio %6.1f\n", pages,
         seedPastTaken ? " (ids searched past)" : "", kovra, double(FileBytes(hdb)) / 1e6, sqlite,
         double(FileBytes(sql)) / 1e6, kovra / sqlite);
  fflush(stdout);
  unlink(hdb.c_str());
  unlink(sql.c_str());
}

}  // namespace

int main(int argc, char **argv) {
  if (!StartBenchKernel(false)) return 2;
  std::string directory;
  if (argc > 1) {
    directory = argv[1];
  } else {
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/help_bench_XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) return 2;
    directory = buffer.data();
  }
  std::mt19937 g(20261229);
  std::vector<std::string> vocabulary = MakeVocabulary(g);
  ZipfWords zipf(vocabulary);
  if (argc > 2) {
    int pages = atoi(argv[2]);
    if (pages <= 0) return 2;
    printf("building: pages of %d words, one database each\n", kBuildPageWords);
    BuildBenchmark(directory, zipf, pages, true);
    BuildBenchmark(directory, zipf, pages, false);
    if (Failures > 0) printf("%d help calls failed\n", Failures);
    return Failures > 0 ? 1 : 0;
  }
  std::vector<Topic> topics = MakeTopics(zipf, g);

  // The help path.
  std::vector<std::string> paths;
  for (int f = 0; f < kFiles; f++) paths.push_back(directory + "/help" + std::to_string(f) + ".hdb");
  MemoryArea *area = area_create(0, "help bench");
  double built = BenchSeconds([&] {
    for (const std::string &p : paths) {
      unlink(p.c_str());
      kvrhelp_create(p.c_str(), 1, nullptr, NoteWriterFailure);
    }
    // The id search starts past the ids a file has taken: without it every
    // insert of one process tries all of them first.
    std::vector<int32_t> inserted(kFiles, 0);
    for (const Topic &t : topics) {
      TopicIdSeedOverride = inserted[size_t(t.file)]++;
      InsertHelpTopic(paths[size_t(t.file)], t, area);
    }
    TopicIdSeedOverride = -1;
  });
  int64_t helpBytes = 0;
  for (const std::string &p : paths) helpBytes += FileBytes(p);
  std::string sqlPath = directory + "/lookup.sqlite";
  unlink(sqlPath.c_str());
  sqlite3 *db = nullptr;
  if (sqlite3_open(sqlPath.c_str(), &db) != SQLITE_OK) return 2;
  double sqlBuilt = BenchSeconds([&] { BuildSqlite(db, topics); });
  printf("%d topics, %d aliases, %d files; pages of %d words from %zu\n", kTopics, kAliases, kFiles,
         kLookupPageWords, vocabulary.size());
  printf("built: help databases %.2f s (ids searched past), %.1f MB; SQLite (tables and FTS5) %.2f s, %.1f MB\n\n",
         built, double(helpBytes) / 1e6, sqlBuilt, double(FileBytes(sqlPath)) / 1e6);

  std::vector<const char *> pathList;
  for (const std::string &p : paths) pathList.push_back(p.c_str());
  pathList.push_back(nullptr);
  HelpSession *session = kvrhelp_start(pathList.data(), NoteFailure);
  if (session == nullptr) return 2;

  SqliteLookup lookup{
      Prepare(db, "SELECT name, description FROM topics WHERE name = ?1 ORDER BY file LIMIT 1"),
      Prepare(db,
              "SELECT t.name, t.description FROM aliases a JOIN topics t ON t.name = a.topic AND t.file = a.file "
              "WHERE a.alias = ?1 ORDER BY a.file"),
      Prepare(db,
              "SELECT t.name, t.description FROM reversed r JOIN topics t ON t.name = r.topic AND t.file = r.file "
              "WHERE r.key >= ?1 AND r.key < ?2 ORDER BY r.file"),
      Prepare(db, "SELECT name FROM pages WHERE pages MATCH ?1 ORDER BY rank"),
  };

  // The queries.
  std::vector<std::string> exact, alias, partial, plural;
  std::vector<std::vector<std::string>> words;
  for (int i = 0; i < kExactQueries; i++) exact.push_back(topics[g() % kTopics].name);
  for (int i = 0; i < kAliasQueries; i++) {
    const Topic &t = topics[g() % kTopics];
    alias.push_back(Commas(t.aliases[g() % t.aliases.size()]));
  }
  for (int i = 0; i < kPartialQueries; i++) {
    const Topic *t;
    do t = &topics[g() % kTopics];
    while (t->plain);
    partial.push_back(t->name.substr(t->name.find(',') + 1));
  }
  for (int i = 0; i < kPluralQueries; i++) {
    const Topic *t;
    do t = &topics[g() % kTopics];
    while (!t->plain);
    plural.push_back(t->name + "s");
  }
  // Three words of middling frequency: each in some hundreds of pages.
  for (int i = 0; i < kWordQueries; i++)
    words.push_back({zipf.Rank(50 + g() % 400), zipf.Rank(50 + g() % 400), zipf.Rank(50 + g() % 400)});

  Timing rows[] = {
      {"kvrhelp_topic exact"}, {"kvrhelp_topic alias"}, {"kvrhelp_topic partial"},
      {"kvrhelp_topic plural"}, {"kvrhelp_words, three words"},
  };
  rows[0].targetText = "target: < 1 ms and <= 10 x SQLite";
  rows[4].targetText = "target: < 50 ms";
  int64_t kovraMatches[5] = {}, sqliteMatches[5] = {};
  const std::vector<std::string> *named[4] = {&exact, &alias, &partial, &plural};
  for (int round = 0; round < kRounds; round++) {
    for (int k = 0; k < 4; k++) {
      int64_t n = 0, m = 0;
      rows[k].queries = int(named[k]->size());
      rows[k].bestKovra = std::min(rows[k].bestKovra, BenchSeconds([&] {
        for (const std::string &q : *named[k]) n += CountMatches(kvrhelp_topic(session, area, q.c_str()));
      }));
      freearea(area);
      rows[k].bestSqlite = std::min(rows[k].bestSqlite, BenchSeconds([&] {
        for (const std::string &q : *named[k]) m += lookup.Topic(q);
      }));
      kovraMatches[k] = n;
      sqliteMatches[k] = m;
    }
    int64_t n = 0, m = 0;
    rows[4].queries = int(words.size());
    rows[4].bestKovra = std::min(rows[4].bestKovra, BenchSeconds([&] {
      for (const std::vector<std::string> &q : words) {
        ScannedWord *query = nullptr;
        for (const std::string &w : q) {
          auto *node = static_cast<ScannedWord *>(HelpAreaBytes(area, int64_t(sizeof(ScannedWord) + w.size() + 1)));
          memcpy(ScannedWordText(node), w.c_str(), w.size() + 1);
          node->next = query;
          query = node;
        }
        n += CountMatches(kvrhelp_words(session, area, query));
      }
    }));
    freearea(area);
    rows[4].bestSqlite = std::min(rows[4].bestSqlite, BenchSeconds([&] {
      for (const std::vector<std::string> &q : words) m += lookup.Words(q[0] + " OR " + q[1] + " OR " + q[2]);
    }));
    kovraMatches[4] = n;
    sqliteMatches[4] = m;
  }
  printf("best of %d interleaved rounds, microseconds per look-up (wall clock)\n", kRounds);
  printf("%-28s %7s %12s %12s %9s\n", "look-up", "queries", "kovra us", "SQLite us", "ratio");
  for (const Timing &t : rows) PrintRow(t);
  printf("matches per round (kovra / SQLite):");
  for (int k = 0; k < 5; k++) printf(" %lld/%lld", (long long)kovraMatches[k], (long long)sqliteMatches[k]);
  printf("\n\n");
  fflush(stdout);

  kvrhelp_end(session);
  for (sqlite3_stmt *s : {lookup.exact, lookup.alias, lookup.partial, lookup.words}) sqlite3_finalize(s);
  sqlite3_close(db);
  area_dispose(area);
  for (const std::string &p : paths) unlink(p.c_str());
  unlink(sqlPath.c_str());

  printf("building: pages of %d words, one database each\n", kBuildPageWords);
  BuildBenchmark(directory, zipf, 5000, true);
  BuildBenchmark(directory, zipf, 5000, false);
  BuildBenchmark(directory, zipf, 10000, false);
  if (argc <= 1) rmdir(directory.c_str());
  if (Failures > 0) printf("%d help calls failed\n", Failures);
  return Failures > 0 ? 1 : 0;
}
