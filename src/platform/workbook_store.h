// The store behind workbook files: one SQLite database per ".kovra" file
// holding the workbook's library members (.k texts, by name), its attached
// files (by member path) and its archive properties. Every change is one
// transaction, so a write cut off half way leaves the workbook as it was.
// Files that are not workbooks of this store (other databases, damaged or
// foreign files) are refused when they are opened, before any member is read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct WorkbookFile;

// The two kinds of member a workbook holds.
enum WorkbookMemberKind : int { kWorkbookLibraryMember = 1, kWorkbookAttachment = 2 };

enum WorkbookStatus : int {
  kWorkbookOk = 0,
  kWorkbookAbsent,      // no such member
  kWorkbookExists,      // a member of that name is already there
  kWorkbookNotWorkbook, // the file is no workbook of this store
  kWorkbookBusy,        // another process holds the workbook's lock too long
  kWorkbookFailed,      // the file could not be read or written
};

struct WorkbookMemberInfo {
  std::string name;
  int64_t modified;  // seconds since 1970
  int64_t length;
};

// Property names kept in every workbook.
constexpr char kWorkbookReadOnlyProperty[] = "readonly";
constexpr char kWorkbookCreatedProperty[] = "created";
constexpr char kWorkbookPriorityProperty[] = "priority";
constexpr char kWorkbookNextObjectProperty[] = "nextobject";

// How long a write waits for another process's lock before giving up.
constexpr int kWorkbookBusyMilliseconds = 10000;

// Opens an existing workbook (null and *error set when it cannot be opened
// or is no workbook of this store). A workbook is never created here.
WorkbookFile *OpenWorkbookFile(const std::string &path, WorkbookStatus *status, std::string *error);
// Makes a new workbook file; an existing file of any kind is left alone.
WorkbookStatus CreateWorkbookFile(const std::string &path, bool readOnly, int64_t created, int64_t priority,
                                  std::string *error);
void CloseWorkbookFile(WorkbookFile *file);
const std::string &WorkbookFilePath(const WorkbookFile *file);
// Whether the path still names the file that was opened (not removed or
// replaced by another file since).
bool IsCurrentWorkbookFile(const WorkbookFile *file);
// Whether the file at path opens as a workbook of this store.
bool IsWorkbookFile(const std::string &path);

WorkbookStatus ReadWorkbookBytes(WorkbookFile *file, int kind, const std::string &name, std::string *bytes,
                                 std::string *error);
// Stores the member; replace false refuses one that exists (kWorkbookExists).
WorkbookStatus WriteWorkbookBytes(WorkbookFile *file, int kind, const std::string &name, const std::string &bytes,
                                  bool replace, std::string *error);
WorkbookStatus DeleteWorkbookMember(WorkbookFile *file, int kind, const std::string &name, std::string *error);
WorkbookStatus RenameWorkbookMember(WorkbookFile *file, int kind, const std::string &from, const std::string &to,
                                    std::string *error);
WorkbookStatus ListWorkbookMembers(WorkbookFile *file, int kind, std::vector<WorkbookMemberInfo> *members,
                                   std::string *error);
WorkbookStatus GetWorkbookProperty(WorkbookFile *file, const char *name, int64_t *value, std::string *error);
WorkbookStatus SetWorkbookProperty(WorkbookFile *file, const char *name, int64_t value, std::string *error);
// The next unique object number (never 0), advanced in the same transaction.
WorkbookStatus NextWorkbookObjectNumber(WorkbookFile *file, uint64_t *number, std::string *error);
// Gives the space of deleted members back to the file system.
WorkbookStatus VacuumWorkbook(WorkbookFile *file, std::string *error);

// Tests: a write stops the process (exit status 99) between storing its
// change and committing it when this is 1.
extern int WorkbookFaultStep;
