// Workbook files on SQLite: the schema, the checks that refuse files of any
// other kind, and the member and property operations, each one transaction
// over statements whose SQL is fixed text (names, paths and bytes are always
// bound as parameters).
#include "platform/workbook_store.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

int WorkbookFaultStep = 0;

namespace {

// "KVWB" in the database header: a workbook of this store, not just any
// SQLite database.
constexpr int kApplicationId = 0x4B565742;
constexpr int kSchemaVersion = 1;

// The schema, compared text for text with a file's own when it is opened, so
// that a file with other tables, views or triggers is never used.
constexpr char kMembersTable[] =
    "CREATE TABLE members(kind INTEGER NOT NULL, name TEXT NOT NULL, data BLOB NOT NULL, "
    "modified INTEGER NOT NULL, PRIMARY KEY(kind, name)) WITHOUT ROWID";
constexpr char kPropertiesTable[] =
    "CREATE TABLE properties(name TEXT NOT NULL PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID";

// SQLite is loaded by its soname on the first workbook opened or created, so
// a session that never touches a workbook never pays for loading it.
#define KOVRA_SQLITE_FUNCTIONS(X) \
  X(bind_blob) \
  X(bind_int64) \
  X(bind_text) \
  X(busy_timeout) \
  X(changes) \
  X(close) \
  X(close_v2) \
  X(column_blob) \
  X(column_bytes) \
  X(column_int64) \
  X(db_config) \
  X(errmsg) \
  X(errstr) \
  X(exec) \
  X(finalize) \
  X(open_v2) \
  X(prepare_v2) \
  X(step)

struct SqliteFunctions {
#define KOVRA_SQLITE_FIELD(name) decltype(&::sqlite3_##name) name;
  KOVRA_SQLITE_FUNCTIONS(KOVRA_SQLITE_FIELD)
#undef KOVRA_SQLITE_FIELD
};

SqliteFunctions Sqlite;
constexpr char kSqliteLibrary[] = "libsqlite3.so.0";

// Once per process: true when every function was found; otherwise *why says
// what failed.
bool LoadSqlite(std::string *why) {
  static std::string failure;
  static const bool loaded = [] {
    void *handle = dlopen(kSqliteLibrary, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char *e = dlerror();
      failure = std::string(kSqliteLibrary) + ": " + (e != nullptr ? e : "cannot be loaded");
      return false;
    }
#define KOVRA_SQLITE_LOOKUP(name)                                                          \
  Sqlite.name = reinterpret_cast<decltype(&::sqlite3_##name)>(dlsym(handle, "sqlite3_" #name)); \
  if (Sqlite.name == nullptr) {                                                            \
    failure = std::string(kSqliteLibrary) + ": no sqlite3_" #name;                         \
    return false;                                                                          \
  }
    KOVRA_SQLITE_FUNCTIONS(KOVRA_SQLITE_LOOKUP)
#undef KOVRA_SQLITE_LOOKUP
    return true;
  }();
  if (!loaded && why != nullptr) *why = failure;
  return loaded;
}

constexpr char kMsgNotWorkbook[] = "not a workbook file";
constexpr char kMsgDamaged[] = "damaged workbook file";
constexpr char kMsgExists[] = "file exists";

class Statement {
 public:
  Statement(sqlite3 *db, const char *sql) { rc_ = Sqlite.prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { Sqlite.finalize(stmt_); }
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;
  bool ok() const { return rc_ == SQLITE_OK && stmt_ != nullptr; }
  int prepareCode() const { return rc_; }
  void Bind(int i, int64_t v) { Sqlite.bind_int64(stmt_, i, v); }
  void Bind(int i, const std::string &text) {
    Sqlite.bind_text(stmt_, i, text.data(), (int)text.size(), SQLITE_TRANSIENT);
  }
  void BindBlob(int i, const std::string &bytes) {
    // An empty blob is still a blob, never NULL.
    Sqlite.bind_blob(stmt_, i, bytes.empty() ? "" : bytes.data(), (int)bytes.size(), SQLITE_TRANSIENT);
  }
  int Step() { return Sqlite.step(stmt_); }
  int64_t Int(int column) { return Sqlite.column_int64(stmt_, column); }
  std::string Text(int column) {
    const void *p = Sqlite.column_blob(stmt_, column);
    int n = Sqlite.column_bytes(stmt_, column);
    return p == nullptr ? std::string() : std::string(static_cast<const char *>(p), (size_t)n);
  }

 private:
  sqlite3_stmt *stmt_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

WorkbookStatus StatusOf(int code) {
  switch (code & 0xff) {
    case SQLITE_OK: case SQLITE_ROW: case SQLITE_DONE: return kWorkbookOk;
    case SQLITE_BUSY: case SQLITE_LOCKED: return kWorkbookBusy;
    case SQLITE_NOTADB: case SQLITE_CORRUPT: case SQLITE_FORMAT: return kWorkbookNotWorkbook;
    default: return kWorkbookFailed;
  }
}

WorkbookStatus Fail(sqlite3 *db, int code, std::string *error) {
  WorkbookStatus status = StatusOf(code);
  if (error != nullptr) {
    if (status == kWorkbookNotWorkbook) *error = (code & 0xff) == SQLITE_NOTADB ? kMsgNotWorkbook : kMsgDamaged;
    else *error = db != nullptr ? Sqlite.errmsg(db) : Sqlite.errstr(code);
  }
  return status == kWorkbookOk ? kWorkbookFailed : status;
}

// Guards a connection whose file came from outside: no triggers, no views,
// no functions the schema might name, and pages checked as they are read.
void HardenConnection(sqlite3 *db) {
  Sqlite.db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  Sqlite.db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  Sqlite.db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  Sqlite.db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  Sqlite.db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  Sqlite.exec(db, "PRAGMA cell_size_check=ON", nullptr, nullptr, nullptr);
  Sqlite.busy_timeout(db, kWorkbookBusyMilliseconds);
}

int PragmaInt(sqlite3 *db, const char *sql, int64_t *value) {
  Statement s(db, sql);
  if (!s.ok()) return s.prepareCode();
  int rc = s.Step();
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_NOTADB : rc;
  *value = s.Int(0);
  return SQLITE_OK;
}

// The file's header marks and its schema must be exactly ours.
int CheckSchema(sqlite3 *db) {
  int64_t id = 0, version = 0;
  int rc = PragmaInt(db, "PRAGMA application_id", &id);
  if (rc != SQLITE_OK) return rc;
  rc = PragmaInt(db, "PRAGMA user_version", &version);
  if (rc != SQLITE_OK) return rc;
  if (id != kApplicationId || version != kSchemaVersion) return SQLITE_NOTADB;
  Statement s(db, "SELECT type, name, sql FROM sqlite_schema ORDER BY name");
  if (!s.ok()) return s.prepareCode();
  const char *const expected[][3] = {{"table", "members", kMembersTable}, {"table", "properties", kPropertiesTable}};
  size_t row = 0;
  for (;;) {
    rc = s.Step();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return rc;
    if (row >= 2) return SQLITE_NOTADB;
    for (int c = 0; c < 3; c++)
      if (s.Text(c) != expected[row][c]) return SQLITE_NOTADB;
    row++;
  }
  return row == 2 ? SQLITE_OK : SQLITE_NOTADB;
}

// A transaction that rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3 *db) : db_(db) { rc_ = Sqlite.exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr); }
  ~Transaction() {
    if (rc_ == SQLITE_OK && !done_) Sqlite.exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction &) = delete;
  Transaction &operator=(const Transaction &) = delete;
  int begun() const { return rc_; }
  int Commit() {
    if (WorkbookFaultStep == 1) {
      fflush(nullptr);
      _exit(99);
    }
    int rc = Sqlite.exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    done_ = rc == SQLITE_OK;
    return rc;
  }

 private:
  sqlite3 *db_;
  int rc_;
  bool done_ = false;
};

int64_t Now() { return (int64_t)::time(nullptr); }

}  // namespace

struct WorkbookFile {
  std::string path;
  sqlite3 *db = nullptr;
  bool readOnlyFile = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::mutex mutex;  // one connection, used by one thread at a time
};

WorkbookFile *OpenWorkbookFile(const std::string &path, WorkbookStatus *status, std::string *error) {
  *status = kWorkbookFailed;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (error != nullptr) *error = strerror(errno);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    *status = kWorkbookNotWorkbook;
    if (error != nullptr) *error = kMsgNotWorkbook;
    return nullptr;
  }
  if (!LoadSqlite(error)) return nullptr;
  bool readOnly = access(path.c_str(), W_OK) != 0;
  sqlite3 *db = nullptr;
  int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_FULLMUTEX;
  int rc = Sqlite.open_v2(path.c_str(), &db, flags, nullptr);
  if (rc == SQLITE_OK) {
    HardenConnection(db);
    rc = CheckSchema(db);
  }
  if (rc != SQLITE_OK) {
    *status = Fail(db, rc, error);
    Sqlite.close(db);
    return nullptr;
  }
  auto *file = new WorkbookFile;
  file->path = path;
  file->db = db;
  file->readOnlyFile = readOnly;
  file->device = st.st_dev;
  file->inode = st.st_ino;
  *status = kWorkbookOk;
  return file;
}

WorkbookStatus CreateWorkbookFile(const std::string &path, bool readOnly, int64_t created, int64_t priority,
                                  std::string *error) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (error != nullptr) *error = kMsgExists;
    return kWorkbookExists;
  }
  if (!LoadSqlite(error)) return kWorkbookFailed;
  // Built under a temporary name beside the target and moved into place
  // whole, never over a file that appeared meanwhile: a create that stops
  // half way leaves no half-made workbook at the path.
  // Made as any new file (0666 less the umask), under a name no one else holds.
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
    char suffix[24];
    snprintf(suffix, sizeof suffix, ".%08x", (unsigned)random() ^ (unsigned)getpid() ^ (unsigned)attempt);
    temporary = path + suffix;
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    if (error != nullptr) *error = strerror(errno);
    return kWorkbookFailed;
  }
  close(fd);
  sqlite3 *db = nullptr;
  int rc = Sqlite.open_v2(temporary.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  auto run = [&](const char *sql) {
    if (rc == SQLITE_OK) rc = Sqlite.exec(db, sql, nullptr, nullptr, nullptr);
  };
  char pragma[64];
  snprintf(pragma, sizeof pragma, "PRAGMA application_id=%d", kApplicationId);
  run(pragma);
  snprintf(pragma, sizeof pragma, "PRAGMA user_version=%d", kSchemaVersion);
  run(pragma);
  run("PRAGMA journal_mode=DELETE");
  run("BEGIN");
  run(kMembersTable);
  run(kPropertiesTable);
  if (rc == SQLITE_OK) {
    const std::pair<const char *, int64_t> properties[] = {{kWorkbookReadOnlyProperty, readOnly ? 1 : 0},
                                                           {kWorkbookCreatedProperty, created},
                                                           {kWorkbookPriorityProperty, priority},
                                                           {kWorkbookNextObjectProperty, 1}};
    for (const auto &p : properties) {
      Statement s(db, "INSERT INTO properties(name, value) VALUES(?1, ?2)");
      if (!s.ok()) {
        rc = s.prepareCode();
        break;
      }
      s.Bind(1, std::string(p.first));
      s.Bind(2, p.second);
      if ((rc = s.Step()) != SQLITE_DONE) break;
      rc = SQLITE_OK;
    }
  }
  run("COMMIT");
  WorkbookStatus status = kWorkbookOk;
  if (rc != SQLITE_OK) status = Fail(db, rc, error);
  if (Sqlite.close(db) != SQLITE_OK && status == kWorkbookOk) status = Fail(nullptr, SQLITE_IOERR, error);
  if (status == kWorkbookOk) {
    fd = open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    bool synced = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    if (!synced || renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
      status = errno == EEXIST ? kWorkbookExists : kWorkbookFailed;
      if (error != nullptr) *error = strerror(errno);
    }
  }
  unlink(temporary.c_str());
  unlink((temporary + "-journal").c_str());
  return status;
}

void CloseWorkbookFile(WorkbookFile *file) {
  if (file == nullptr) return;
  Sqlite.close_v2(file->db);
  delete file;
}

const std::string &WorkbookFilePath(const WorkbookFile *file) { return file->path; }

bool IsCurrentWorkbookFile(const WorkbookFile *file) {
  struct stat st;
  return stat(file->path.c_str(), &st) == 0 && st.st_dev == file->device && st.st_ino == file->inode;
}

bool IsWorkbookFile(const std::string &path) {
  WorkbookStatus status;
  WorkbookFile *file = OpenWorkbookFile(path, &status, nullptr);
  CloseWorkbookFile(file);
  return file != nullptr;
}

WorkbookStatus ReadWorkbookBytes(WorkbookFile *file, int kind, const std::string &name, std::string *bytes,
                                 std::string *error) {
  std::lock_guard<std::mutex> hold(file->mutex);
  Statement s(file->db, "SELECT data FROM members WHERE kind = ?1 AND name = ?2");
  if (!s.ok()) return Fail(file->db, s.prepareCode(), error);
  s.Bind(1, (int64_t)kind);
  s.Bind(2, name);
  int rc = s.Step();
  if (rc == SQLITE_DONE) return kWorkbookAbsent;
  if (rc != SQLITE_ROW) return Fail(file->db, rc, error);
  *bytes = s.Text(0);
  return kWorkbookOk;
}

namespace {

// Runs body inside one write transaction of the file; body answers a SQLite
// code (SQLITE_OK to commit) or a status of its own through *status.
template <class Body>
WorkbookStatus InTransaction(WorkbookFile *file, std::string *error, Body body) {
  std::lock_guard<std::mutex> hold(file->mutex);
  if (file->readOnlyFile) {
    if (error != nullptr) *error = "workbook file is read-only";
    return kWorkbookFailed;
  }
  Transaction t(file->db);
  if (t.begun() != SQLITE_OK) return Fail(file->db, t.begun(), error);
  WorkbookStatus status = kWorkbookOk;
  int rc = body(&status);
  if (rc != SQLITE_OK) return Fail(file->db, rc, error);
  if (status != kWorkbookOk) return status;
  rc = t.Commit();
  if (rc != SQLITE_OK) return Fail(file->db, rc, error);
  return kWorkbookOk;
}

int Exists(sqlite3 *db, int kind, const std::string &name, bool *exists) {
  Statement s(db, "SELECT 1 FROM members WHERE kind = ?1 AND name = ?2");
  if (!s.ok()) return s.prepareCode();
  s.Bind(1, (int64_t)kind);
  s.Bind(2, name);
  int rc = s.Step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return rc;
  *exists = rc == SQLITE_ROW;
  return SQLITE_OK;
}

int StepDone(Statement &s) {
  int rc = s.Step();
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

}  // namespace

WorkbookStatus WriteWorkbookBytes(WorkbookFile *file, int kind, const std::string &name, const std::string &bytes,
                                  bool replace, std::string *error) {
  return InTransaction(file, error, [&](WorkbookStatus *status) {
    bool exists = false;
    int rc = Exists(file->db, kind, name, &exists);
    if (rc != SQLITE_OK) return rc;
    if (exists && !replace) {
      *status = kWorkbookExists;
      return SQLITE_OK;
    }
    Statement s(file->db, "INSERT OR REPLACE INTO members(kind, name, data, modified) VALUES(?1, ?2, ?3, ?4)");
    if (!s.ok()) return s.prepareCode();
    s.Bind(1, (int64_t)kind);
    s.Bind(2, name);
    s.BindBlob(3, bytes);
    s.Bind(4, Now());
    return StepDone(s);
  });
}

WorkbookStatus DeleteWorkbookMember(WorkbookFile *file, int kind, const std::string &name, std::string *error) {
  return InTransaction(file, error, [&](WorkbookStatus *status) {
    Statement s(file->db, "DELETE FROM members WHERE kind = ?1 AND name = ?2");
    if (!s.ok()) return s.prepareCode();
    s.Bind(1, (int64_t)kind);
    s.Bind(2, name);
    int rc = StepDone(s);
    if (rc == SQLITE_OK && Sqlite.changes(file->db) == 0) *status = kWorkbookAbsent;
    return rc;
  });
}

WorkbookStatus RenameWorkbookMember(WorkbookFile *file, int kind, const std::string &from, const std::string &to,
                                    std::string *error) {
  return InTransaction(file, error, [&](WorkbookStatus *status) {
    bool exists = false;
    int rc = Exists(file->db, kind, to, &exists);
    if (rc != SQLITE_OK) return rc;
    if (exists) {
      *status = kWorkbookExists;
      return SQLITE_OK;
    }
    Statement s(file->db, "UPDATE members SET name = ?3, modified = ?4 WHERE kind = ?1 AND name = ?2");
    if (!s.ok()) return s.prepareCode();
    s.Bind(1, (int64_t)kind);
    s.Bind(2, from);
    s.Bind(3, to);
    s.Bind(4, Now());
    rc = StepDone(s);
    if (rc == SQLITE_OK && Sqlite.changes(file->db) == 0) *status = kWorkbookAbsent;
    return rc;
  });
}

WorkbookStatus ListWorkbookMembers(WorkbookFile *file, int kind, std::vector<WorkbookMemberInfo> *members,
                                   std::string *error) {
  std::lock_guard<std::mutex> hold(file->mutex);
  members->clear();
  Statement s(file->db, "SELECT name, modified, length(data) FROM members WHERE kind = ?1 ORDER BY name");
  if (!s.ok()) return Fail(file->db, s.prepareCode(), error);
  s.Bind(1, (int64_t)kind);
  for (;;) {
    int rc = s.Step();
    if (rc == SQLITE_DONE) return kWorkbookOk;
    if (rc != SQLITE_ROW) return Fail(file->db, rc, error);
    members->push_back({s.Text(0), s.Int(1), s.Int(2)});
  }
}

WorkbookStatus GetWorkbookProperty(WorkbookFile *file, const char *name, int64_t *value, std::string *error) {
  std::lock_guard<std::mutex> hold(file->mutex);
  Statement s(file->db, "SELECT value FROM properties WHERE name = ?1");
  if (!s.ok()) return Fail(file->db, s.prepareCode(), error);
  s.Bind(1, std::string(name));
  int rc = s.Step();
  if (rc == SQLITE_DONE) return kWorkbookAbsent;
  if (rc != SQLITE_ROW) return Fail(file->db, rc, error);
  *value = s.Int(0);
  return kWorkbookOk;
}

WorkbookStatus SetWorkbookProperty(WorkbookFile *file, const char *name, int64_t value, std::string *error) {
  return InTransaction(file, error, [&](WorkbookStatus *) {
    Statement s(file->db, "INSERT OR REPLACE INTO properties(name, value) VALUES(?1, ?2)");
    if (!s.ok()) return s.prepareCode();
    s.Bind(1, std::string(name));
    s.Bind(2, value);
    return StepDone(s);
  });
}

WorkbookStatus NextWorkbookObjectNumber(WorkbookFile *file, uint64_t *number, std::string *error) {
  *number = 0;
  return InTransaction(file, error, [&](WorkbookStatus *) {
    int64_t next = 1;
    {
      Statement s(file->db, "SELECT value FROM properties WHERE name = ?1");
      if (!s.ok()) return s.prepareCode();
      s.Bind(1, std::string(kWorkbookNextObjectProperty));
      int rc = s.Step();
      if (rc == SQLITE_ROW) next = s.Int(0);
      else if (rc != SQLITE_DONE) return rc;
    }
    if (next < 1) next = 1;
    Statement u(file->db, "INSERT OR REPLACE INTO properties(name, value) VALUES(?1, ?2)");
    if (!u.ok()) return u.prepareCode();
    u.Bind(1, std::string(kWorkbookNextObjectProperty));
    u.Bind(2, next + 1);
    int rc = StepDone(u);
    if (rc == SQLITE_OK) *number = (uint64_t)next;
    return rc;
  });
}

WorkbookStatus VacuumWorkbook(WorkbookFile *file, std::string *error) {
  std::lock_guard<std::mutex> hold(file->mutex);
  if (file->readOnlyFile) return kWorkbookOk;
  int rc = Sqlite.exec(file->db, "VACUUM", nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? kWorkbookOk : Fail(file->db, rc, error);
}
