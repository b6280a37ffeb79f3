// Workbook files: the store's round trips, a write stopped before its commit,
// files of other kinds refused, and workbook records read and written by
// the kernel (headers, several values in one member, empty members, names
// that carry "%", passwordAuthenticate).
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "library/library.h"
#include "library/repository.h"
#include "platform/workbook_library.h"
#include "platform/workbook_store.h"
#include "print/print.h"
#include "../support/file_test_support.h"

namespace {

namespace folio = ZivarIorkbook::Kovra;

void Spit(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), (std::streamsize)bytes.size());
}

WorkbookFile *MustOpen(const std::string &path) {
  WorkbookStatus status;
  std::string error;
  WorkbookFile *file = OpenWorkbookFile(path, &status, &error);
  EXPECT_NE(file, nullptr) << error;
  return file;
}

std::string Read(WorkbookFile *file, int kind, const std::string &name) {
  std::string bytes, error;
  WorkbookStatus status = ReadWorkbookBytes(file, kind, name, &bytes, &error);
  if (status == kWorkbookAbsent) return "<absent>";
  if (status != kWorkbookOk) return "<" + error + ">";
  return bytes;
}

TEST(WorkbookStore, MembersAndPropertiesRoundTrip) {
  TempDir dir;
  std::string path = dir.File("w.kovra");
  std::string error;
  ASSERT_EQ(CreateWorkbookFile(path, false, 799048800, -2, &error), kWorkbookOk) << error;
  EXPECT_EQ(CreateWorkbookFile(path, false, 0, 0, &error), kWorkbookExists);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "made as any new file";
  WorkbookFile *file = MustOpen(path);
  ASSERT_NE(file, nullptr);
  // Library members and attachments of one name are distinct; bytes of any
  // value (NUL, 0xFF, an empty member) survive.
  const std::string binary("K7R0\n\0\xff\x01 end", 11);
  EXPECT_EQ(WriteWorkbookBytes(file, kWorkbookLibraryMember, "f", binary, true, &error), kWorkbookOk);
  EXPECT_EQ(WriteWorkbookBytes(file, kWorkbookAttachment, "f", "attached", true, &error), kWorkbookOk);
  EXPECT_EQ(WriteWorkbookBytes(file, kWorkbookLibraryMember, "empty", "", true, &error), kWorkbookOk);
  EXPECT_EQ(WriteWorkbookBytes(file, kWorkbookLibraryMember, "f", "other", false, &error), kWorkbookExists);
  EXPECT_EQ(Read(file, kWorkbookLibraryMember, "f"), binary);
  EXPECT_EQ(Read(file, kWorkbookAttachment, "f"), "attached");
  EXPECT_EQ(Read(file, kWorkbookLibraryMember, "empty"), "");
  EXPECT_EQ(Read(file, kWorkbookLibraryMember, "g"), "<absent>");
  // Names are data: quotes and SQL in them are stored as they are.
  const std::string odd = "x'); DROP TABLE members; --";
  EXPECT_EQ(WriteWorkbookBytes(file, kWorkbookLibraryMember, odd, "odd", true, &error), kWorkbookOk);
  std::vector<WorkbookMemberInfo> members;
  ASSERT_EQ(ListWorkbookMembers(file, kWorkbookLibraryMember, &members, &error), kWorkbookOk);
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].name, "empty");
  EXPECT_EQ(members[1].name, "f");
  EXPECT_EQ(members[1].length, 11);
  EXPECT_EQ(members[2].name, odd);
  EXPECT_EQ(RenameWorkbookMember(file, kWorkbookLibraryMember, "f", "empty", &error), kWorkbookExists);
  EXPECT_EQ(RenameWorkbookMember(file, kWorkbookLibraryMember, "f", "f2", &error), kWorkbookOk);
  EXPECT_EQ(RenameWorkbookMember(file, kWorkbookLibraryMember, "f", "f3", &error), kWorkbookAbsent);
  EXPECT_EQ(DeleteWorkbookMember(file, kWorkbookLibraryMember, "f2", &error), kWorkbookOk);
  EXPECT_EQ(DeleteWorkbookMember(file, kWorkbookLibraryMember, "f2", &error), kWorkbookAbsent);
  EXPECT_EQ(Read(file, kWorkbookAttachment, "f"), "attached");
  int64_t value = 0;
  ASSERT_EQ(GetWorkbookProperty(file, kWorkbookCreatedProperty, &value, &error), kWorkbookOk);
  EXPECT_EQ(value, 799048800);
  ASSERT_EQ(GetWorkbookProperty(file, kWorkbookPriorityProperty, &value, &error), kWorkbookOk);
  EXPECT_EQ(value, -2);
  EXPECT_EQ(SetWorkbookProperty(file, kWorkbookReadOnlyProperty, 1, &error), kWorkbookOk);
  uint64_t a = 0, b = 0;
  EXPECT_EQ(NextWorkbookObjectNumber(file, &a, &error), kWorkbookOk);
  EXPECT_EQ(NextWorkbookObjectNumber(file, &b, &error), kWorkbookOk);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  EXPECT_EQ(VacuumWorkbook(file, &error), kWorkbookOk);
  CloseWorkbookFile(file);
  // Everything is in the file itself, read back by a new connection.
  file = MustOpen(path);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(GetWorkbookProperty(file, kWorkbookReadOnlyProperty, &value, &error), kWorkbookOk);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(Read(file, kWorkbookLibraryMember, odd), "odd");
  CloseWorkbookFile(file);
}

// A process that dies between storing a member and committing leaves the
// workbook with the member it had; the next open rolls the change back.
TEST(WorkbookStore, WriteStoppedBeforeCommitLeavesOldMember) {
  TempDir dir;
  std::string path = dir.File("w.kovra");
  std::string error;
  ASSERT_EQ(CreateWorkbookFile(path, false, 0, 0, &error), kWorkbookOk);
  WorkbookFile *file = MustOpen(path);
  ASSERT_EQ(WriteWorkbookBytes(file, kWorkbookLibraryMember, "f", "old", true, &error), kWorkbookOk);
  CloseWorkbookFile(file);
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    WorkbookFaultStep = 1;
    WorkbookStatus status;
    WorkbookFile *f = OpenWorkbookFile(path, &status, nullptr);
    if (f == nullptr) _exit(1);
    WriteWorkbookBytes(f, kWorkbookLibraryMember, "f", std::string(100000, 'n'), true, nullptr);
    WriteWorkbookBytes(f, kWorkbookLibraryMember, "g", "new", true, nullptr);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 99) << "the write was stopped before its commit";
  file = MustOpen(path);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Read(file, kWorkbookLibraryMember, "f"), "old");
  EXPECT_EQ(Read(file, kWorkbookLibraryMember, "g"), "<absent>");
  // And the workbook takes writes again.
  EXPECT_EQ(WriteWorkbookBytes(file, kWorkbookLibraryMember, "f", "new", true, &error), kWorkbookOk) << error;
  EXPECT_EQ(Read(file, kWorkbookLibraryMember, "f"), "new");
  CloseWorkbookFile(file);
}

// Runs SQL on a new SQLite database at path.
void MakeDatabase(const std::string &path, const char *sql) {
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

TEST(WorkbookStore, FilesOfOtherKindsAreRefused) {
  TempDir dir;
  std::string error;
  // A true workbook with a schema of its own added (a trigger, a table) is
  // no workbook of this store any more.
  std::string tampered = dir.File("tampered.kovra");
  ASSERT_EQ(CreateWorkbookFile(tampered, false, 0, 0, &error), kWorkbookOk);
  MakeDatabase(tampered, "CREATE TRIGGER t AFTER INSERT ON members BEGIN DELETE FROM members; END;");
  std::string extra = dir.File("extra.kovra");
  ASSERT_EQ(CreateWorkbookFile(extra, false, 0, 0, &error), kWorkbookOk);
  MakeDatabase(extra, "CREATE TABLE more(x)");
  std::string foreign = dir.File("foreign.kovra");
  MakeDatabase(foreign, "CREATE TABLE members(kind, name, data, modified); PRAGMA user_version=1;");
  std::string sameId = dir.File("same_id.kovra");
  MakeDatabase(sameId, "PRAGMA application_id=1263949634; PRAGMA user_version=1; CREATE TABLE members(x);");
  Spit(dir.File("text.kovra"), "K7R0\nnot a workbook\n");
  Spit(dir.File("empty.kovra"), "");
  Spit(dir.File("header.kovra"), std::string("SQLite format 3\0", 16) + std::string(200, '\xff'));
  mkdir(dir.File("dir.kovra").c_str(), 0777);
  struct Case {
    std::string name;
    WorkbookStatus status;
  } cases[] = {
      {"tampered.kovra", kWorkbookNotWorkbook}, {"extra.kovra", kWorkbookNotWorkbook},
      {"foreign.kovra", kWorkbookNotWorkbook},  {"same_id.kovra", kWorkbookNotWorkbook},
      {"text.kovra", kWorkbookNotWorkbook},     {"empty.kovra", kWorkbookNotWorkbook},
      {"header.kovra", kWorkbookNotWorkbook},   {"dir.kovra", kWorkbookNotWorkbook},
      {"absent.kovra", kWorkbookFailed},
  };
  for (const Case &c : cases) {
    WorkbookStatus status;
    error.clear();
    WorkbookFile *file = OpenWorkbookFile(dir.File(c.name.c_str()), &status, &error);
    EXPECT_EQ(file, nullptr) << c.name;
    CloseWorkbookFile(file);
    EXPECT_EQ(status, c.status) << c.name;
    if (c.status == kWorkbookNotWorkbook) {
      EXPECT_EQ(error, "not a workbook file") << c.name;
    }
    EXPECT_FALSE(IsWorkbookFile(dir.File(c.name.c_str()))) << c.name;
  }
  // A workbook cut short: opening or reading it fails with a clear message,
  // never with bytes from outside the file.
  std::string cut = dir.File("cut.kovra");
  ASSERT_EQ(CreateWorkbookFile(cut, false, 0, 0, &error), kWorkbookOk);
  WorkbookFile *file = MustOpen(cut);
  for (int i = 0; i < 40; i++)
    WriteWorkbookBytes(file, kWorkbookLibraryMember, "m" + std::to_string(i), std::string(3000, 'a' + i % 26), true,
                       &error);
  CloseWorkbookFile(file);
  struct stat st;
  ASSERT_EQ(stat(cut.c_str(), &st), 0);
  ASSERT_EQ(truncate(cut.c_str(), st.st_size / 2), 0);
  WorkbookStatus status;
  file = OpenWorkbookFile(cut, &status, &error);
  if (file != nullptr) {
    int damaged = 0;
    for (int i = 0; i < 40; i++) {
      std::string got = Read(file, kWorkbookLibraryMember, "m" + std::to_string(i));
      if (got == "<damaged workbook file>") damaged++;
      else EXPECT_EQ(got, std::string(3000, 'a' + i % 26)) << i;
    }
    EXPECT_GT(damaged, 0);
    CloseWorkbookFile(file);
  } else {
    EXPECT_EQ(status, kWorkbookNotWorkbook) << error;
  }
}

// A workbook removed and made again under the same path while the library
// holds it open: later writes reach the new file, none is lost in the old.
TEST(WorkbookLibrary, WorkbookMadeAgainUnderItsPathTakesTheWrites) {
  TempDir dir;
  std::string path = dir.File("w.kovra");
  ASSERT_EQ(ErrorOf([&] { folio::karchCreate(&WorkbookServiceTable, path.c_str(), 40, 40, 40, nullptr, nullptr); }),
            "<no error>");
  void *handle = folio::openAsKovraArchive(&WorkbookServiceTable, path.c_str());
  ASSERT_NE(handle, nullptr);
  folio::writeKovraName(&WorkbookServiceTable, path.c_str(), "a.k", "K7R0\n", 5);
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(ErrorOf([&] { folio::karchCreate(&WorkbookServiceTable, path.c_str(), 40, 40, 40, nullptr, nullptr); }),
            "<no error>");
  ASSERT_EQ(ErrorOf([&] { folio::writeKovraName(&WorkbookServiceTable, path.c_str(), "b.k", "K7R0\n", 5); }),
            "<no error>");
  WorkbookFile *file = MustOpen(path);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Read(file, kWorkbookLibraryMember, "b"), "K7R0\n");
  EXPECT_EQ(Read(file, kWorkbookLibraryMember, "a"), "<absent>");
  CloseWorkbookFile(file);
  char *data = nullptr;
  size_t length = 0;
  folio::readKovraName(&WorkbookServiceTable, handle, "b.k", &data, &length);
  EXPECT_EQ(length, 5u);
  free(data);
  folio::cleanup(path.c_str());
}

// Addresses reach attachments only (not library members); the local copy is
// owner-only, shared by the address while it is out, and its changed bytes
// go back into the workbook when released.
TEST(WorkbookLibrary, AddressesServeAttachmentsThroughPrivateCopies) {
  TempDir dir;
  std::string path = dir.File("w.kovra");
  ASSERT_EQ(ErrorOf([&] { folio::karchCreate(&WorkbookServiceTable, path.c_str(), 40, 40, 40, nullptr, nullptr); }),
            "<no error>");
  folio::writeKovraName(&WorkbookServiceTable, path.c_str(), "lib.k", "K7R0\n", 5);
  WorkbookFile *file = MustOpen(path);
  std::string error;
  ASSERT_EQ(WriteWorkbookBytes(file, kWorkbookAttachment, "d/e/f.txt", "old", true, &error), kWorkbookOk);
  CloseWorkbookFile(file);
  std::string base = "kovra://" + path;
  EXPECT_TRUE(folio::uriExists(&WorkbookServiceTable, (base + "/d/e/f.txt").c_str()));
  EXPECT_TRUE(folio::uriExists(&WorkbookServiceTable, (base + "\\d\\e\\f.txt").c_str()));
  EXPECT_FALSE(folio::uriExists(&WorkbookServiceTable, (base + "/lib").c_str()));
  EXPECT_FALSE(folio::uriExists(&WorkbookServiceTable, (base + "/d").c_str()));
  EXPECT_TRUE(folio::isDirectory(&WorkbookServiceTable, base.c_str()));
  EXPECT_TRUE(folio::isDirectory(&WorkbookServiceTable, (base + "/d/").c_str()));
  EXPECT_FALSE(folio::isDirectory(&WorkbookServiceTable, (base + "/d/e/f.txt").c_str()));
  EXPECT_EQ(ErrorOf([&] { folio::listDirectory(&WorkbookServiceTable, (base + "/x").c_str()); }),
            "workbook folder " + base + "/x does not exist");
  EXPECT_EQ(ErrorOf([&] { folio::openURI(&WorkbookServiceTable, (base + "/none").c_str()); }),
            "workbook member " + base + "/none does not exist");

  std::string local = DagText(folio::openURI(&WorkbookServiceTable, (base + "/d/e/f.txt").c_str()));
  EXPECT_EQ(local, DagText(folio::openURI(&WorkbookServiceTable, (base + "/d/e/f.txt").c_str())));
  struct stat st {};
  ASSERT_EQ(stat(local.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Spit(local, "new bytes");
  EXPECT_TRUE(folio::releaseURI(local.c_str()));
  EXPECT_FALSE(folio::releaseURI(local.c_str()));
  EXPECT_NE(access(local.c_str(), F_OK), 0);
  file = MustOpen(path);
  EXPECT_EQ(Read(file, kWorkbookAttachment, "d/e/f.txt"), "new bytes");
  CloseWorkbookFile(file);

  // A copy left as it was made does not undo a change stored meanwhile.
  local = DagText(folio::openURI(&WorkbookServiceTable, (base + "/d/e/f.txt").c_str()));
  file = MustOpen(path);
  ASSERT_EQ(WriteWorkbookBytes(file, kWorkbookAttachment, "d/e/f.txt", "stored by another", true, &error), kWorkbookOk);
  CloseWorkbookFile(file);
  EXPECT_TRUE(folio::releaseURI(local.c_str()));
  file = MustOpen(path);
  EXPECT_EQ(Read(file, kWorkbookAttachment, "d/e/f.txt"), "stored by another");
  CloseWorkbookFile(file);
  folio::cleanup(path.c_str());
}

// The kernel's side: a workbook on libname, members read through the .k
// reader and written by the workbook writer.
class WorkbookRecords : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path = dir.File("w.kovra");
  RepositoryRecord *record = nullptr;

  void SetUp() override {
    ASSERT_EQ(ErrorOf([&] { CreateWorkbookArchive(path.c_str(), 40, 40, 40); }), "<no error>");
    record = OpenRepository(path.c_str(), 0);
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(IsFolioArchive(record));
  }
  void Store(const std::string &member, const std::string &bytes) {
    WorkbookStatus status;
    WorkbookFile *file = OpenWorkbookFile(path, &status, nullptr);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(WriteWorkbookBytes(file, kWorkbookLibraryMember, member, bytes, true, nullptr), kWorkbookOk);
    CloseWorkbookFile(file);
  }
};

TEST_F(WorkbookRecords, HeadersAndEmptyMembers) {
  EXPECT_EQ(record->kind, (uint32_t)kRepositoryWritable);
  EXPECT_EQ(record->nameCount, -1);
  Store("old", "K5R0\nI1\n");
  Store("pct%1%s", "KX%1\n");
  Store("empty", "");
  Store("short", "K7R0\n");
  EXPECT_EQ(ErrorOf([&] { LoadWorkbookMember("old.k", record, nullptr, nullptr); }),
            "`old.k` is an incorrect or outdated .k file (K5R0)");
  // "%" in the name or the header bytes is shown, never read as a placeholder.
  EXPECT_EQ(ErrorOf([&] { LoadWorkbookMember("pct%1%s.k", record, nullptr, nullptr); }),
            "`pct%1%s.k` is an incorrect or outdated .k file (KX%1)");
  int found = -1;
  EXPECT_EQ(ErrorOf([&] { found = LoadWorkbookMember("empty.k", record, nullptr, nullptr); }), "<no error>");
  EXPECT_EQ(found, 0) << "an empty member counts as absent";
  std::string bytes;
  EXPECT_FALSE(ReadWorkbookMemberBytes("empty.k", record, &bytes));
  EXPECT_EQ(ReadWorkbookMemberType("absent.k", record), naminstall("FAIL"));
  EXPECT_EQ(ErrorOf([&] { LoadWorkbookMember("short.k", record, nullptr, nullptr); }),
            "at offset 2 in `short.k`, unexpected end of file");
}

TEST_F(WorkbookRecords, TwoValuesReadBackAsTwoRecords) {
  DAG a = naminstall("wbA"), b = naminstall("wbB");
  DagOp(a, 1) = ImmediateInt(5);
  DagOp(b, 1) = strinstall("two");
  DAG values = NewExpseqOf(2);
  DagOp(values, 1) = a;
  DagOp(values, 2) = b;
  ASSERT_EQ(ErrorOf([&] { WriteWorkbookMember("pair.k", values, record); }), "<no error>");
  DagOp(a, 1) = nullptr;
  DagOp(b, 1) = nullptr;
  std::string bytes;
  ASSERT_TRUE(ReadWorkbookMemberBytes("pair.k", record, &bytes));
  EXPECT_EQ(bytes.compare(0, 5, "K7R0\n"), 0);
  DAG first = nullptr;
  int found = 0;
  ASSERT_EQ(ErrorOf([&] { found = LoadWorkbookMember("pair", record, nullptr, &first); }), "<no error>");
  EXPECT_EQ(found, 1);
  EXPECT_EQ(GetNameValue(a), ImmediateInt(5));
  ASSERT_NE(GetNameValue(b), nullptr);
  EXPECT_STREQ(DagText(GetNameValue(b)), "two");
  EXPECT_EQ(ReadWorkbookMemberType("pair.k", record), naminstall("INTPOS"));
  // A record that the workbook library does not serve cannot take the save.
  RepositoryRecord plain;
  plain.path = dir.File("x.kla");
  EXPECT_EQ(ErrorOf([&] { WriteWorkbookMember("f.k", values, &plain); }),
            "file " + plain.path + " is in wrong format for saving");
}

// Object members reached from no other member are collected; a chain of
// references keeps every object on it.
TEST_F(WorkbookRecords, GarbageCollectionDeletesUnreachedObjects) {
  Store("f", "K7R0\nA$:-1\n");
  Store(":-1", "K7R0\nB$:-3\n");
  Store(":-2", "K7R0\nunreached\n");
  Store(":-3", "K7R0\nC\n");
  Store(":-x", "K7R0\nnot an object name, so a root\n");
  ArchiveGarbage g{};
  ASSERT_EQ(ErrorOf([&] { g = CollectArchiveGarbage(record); }), "<no error>");
  EXPECT_EQ(g.before, 5u);
  EXPECT_EQ(g.kept, 4u);
  EXPECT_EQ(g.freed, 15u);
  std::string bytes;
  EXPECT_FALSE(ReadWorkbookMemberBytes(":-2", record, &bytes));
  for (const char *kept : {"f", ":-1", ":-3", ":-x"}) EXPECT_TRUE(ReadWorkbookMemberBytes(kept, record, &bytes)) << kept;
}

TEST_F(WorkbookRecords, ObjectNumbersAndAttributes) {
  EXPECT_EQ(NewObjectNumber(record), 1u);
  EXPECT_EQ(NewObjectNumber(record), 2u);
  EXPECT_TRUE(SetArchiveAttributes(record, kArchiveReadOnly, 7, 1000));
  if (!UnlinkRepository(record)) FreeRepositoryRecord(record);
  record = OpenRepository(path.c_str(), 0);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->kind, (uint32_t)kRepositoryReadOnly);
  EXPECT_EQ(record->priority, 7);
  EXPECT_EQ(record->time, 1000u);
}

// The password is checked against nothing (these workbooks keep none) and
// reaches no message: a refusal names the workbook only.
TEST_F(WorkbookRecords, PasswordAuthenticateNeverShowsThePassword) {
  auto call = [](DAG file, DAG password) {
    DAG args = NewExpseqOf(3);
    DagOp(args, 1) = ImmediateInt(56);
    DagOp(args, 2) = file;
    DagOp(args, 3) = password;
    return folio::passwordAuthenticate(&WorkbookServiceTable, args);
  };
  const char *secret = "s3cret-pass";
  EXPECT_EQ(call(strinstall(path.c_str()), strinstall(secret)), naminstall("true"));
  EXPECT_EQ(call(strinstall(dir.File("none.kovra").c_str()), strinstall(secret)), naminstall("false"));
  std::string message = ErrorOf([&] { call(ImmediateInt(3), strinstall(secret)); });
  EXPECT_NE(message, "<no error>");
  EXPECT_EQ(message.find(secret), std::string::npos);
}

// A workbook in a libname directory takes its place by priority among the
// directory's archives; loading and the type lookup read it there.
TEST(WorkbookLibname, DirectoryWorkbookSearchedByPriority) {
  TempDir dir;
  std::string workbook = dir.File("w.kovra"), archive = dir.File("a.kla");
  ASSERT_EQ(ErrorOf([&] { CreateWorkbookArchive(workbook.c_str(), 5, 40, 40); }), "<no error>");
  ASSERT_TRUE(CreateArchiveFiles(archive.c_str(), 2, kArchiveWritable, 0, 0, 3 * 64 * 128));
  DAG f = naminstall("wbdir_f");
  // As an assignment does: the name is no longer waiting for the library.
  ClearHeaderFlag(f, kNameNotLookedUpBit);
  for (const std::string &target : {workbook, archive}) {
    DagOp(f, 1) = strinstall(target.c_str());
    ASSERT_EQ(ErrorOf([&] { SaveToTargets(Append2(NewExpseqOf(0), f), strinstall(target.c_str()), nullptr); }),
              "<no error>");
  }
  DagOp(f, 1) = nullptr;
  DAG old = CurrentLibname();
  refresh_libname(strinstall(dir.path.c_str()), 0);
  DAG found = LookupLibraryRoutine("", "wbdir_f");
  ASSERT_NE(found, EmptyExpseq);
  EXPECT_STREQ(DagText(DagOp(found, 1)), workbook.c_str());
  EXPECT_EQ(LookupRepositoryMemberKind(f, strinstall(dir.path.c_str()), 0, 1), naminstall("STRING"));
  EXPECT_EQ(LookupRepositoryMemberKind(naminstall("wbdir_none"), strinstall(dir.path.c_str()), 0, 1),
            naminstall("FAIL"));
  refresh_libname(old != nullptr ? old : strinstall(dir.path.c_str()), 1);
}

}  // namespace
