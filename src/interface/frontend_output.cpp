// Output that kernel code sends outside a statement's ordinary path: raw
// characters through the innermost entry of the thread's interface stack,
// and the help databases that belong to the library path.
#include <set>
#include <string>
#include <vector>

#include "eval/eval.h"
#include "interface/hostapi.h"
#include "interface/interface_messages.h"
#include "library/repository.h"
#include "simplify/simplify.h"

static DAG Request(const char *name, DAG arguments) { return newFUNCTION(naminstall(name), arguments); }

int SendInterfaceChars(const char *text, int flush) {
  DAG string = strinstall(text != nullptr ? text : "");
  DAG arguments = flush ? new3(DagTypeBits(EXPSEQ), string, strinstall("flush")) : new2(DagTypeBits(EXPSEQ), string);
  SendToInnermost(Request("INTERFACE_CHAR", arguments), CurrentThreadState());
  return 1;
}

void WriteInterfaceText(const char *text) { SendInterfaceChars(text, 0); }

// The help database a registered repository brings: a help database itself,
// else the one of the same base name beside the archive (X.kla, X.help).
static std::string HelpDatabaseOf(const RepositoryRecord *record) {
  return record->kind == kRepositoryHelp ? record->path : record->basePath + ".help";
}

// The help databases of one libname entry: a directory's children in their
// order, a repository's own, or the help file inside an entry no repository
// knows.
static void AddHelpDatabasesOf(const char *entry, std::vector<std::string> *files) {
  RepositoryRecord *record = FindRepository(entry);
  if (record == nullptr) {
    files->push_back(std::string(entry) + "/kovra.help");
  } else if (record->kind == kRepositoryDirectory) {
    for (const RepositoryRecord *child = record->firstChild; child != nullptr; child = child->next)
      files->push_back(HelpDatabaseOf(child));
  } else {
    files->push_back(HelpDatabaseOf(record));
  }
}

void SetUpHelpPath() {
  DAG libname = naminstall("libname");
  DAG value = GetNameValue(libname);
  if (value == nullptr) value = EmptyExpseq;
  Word n = IsType(value, EXPSEQ) ? DagLength(value) - 1 : 1;
  std::vector<std::string> files;
  // The registry is read under its lock; the front end hears of the files
  // only after it is released.
  RunLocked<MutexRegion>(RepositoryLock, [&] {
    for (Word i = 1; i <= n; i++) {
      DAG element = IsType(value, EXPSEQ) ? DagOp(value, i) : value;
      if (IsType(element, STRING) || IsType(element, NAME)) AddHelpDatabasesOf(DagText(element), &files);
    }
  });
  DAG sequence = newl2(1, DagTypeBits(EXPSEQ));
  sequence = Append2(sequence, strinstall("setpath"));
  std::set<std::string> seen;
  for (const std::string &file : files)
    if (seen.insert(file).second) sequence = Append2(sequence, strinstall(file.c_str()));
  sequence = Simplify(sequence, 1, CurrentThreadState());
  SendToInnermost(Request("INTERFACE_HELP", sequence), CurrentThreadState());
  // A Java front end keeps its own list of the libraries.
  if (IsJavaGui()) {
    DAG result = newl2(1, DagTypeBits(EXPSEQ));
    result = Append2(result, libname);
    for (Word i = 1; i <= n; i++) result = Append2(result, IsType(value, EXPSEQ) ? DagOp(value, i) : value);
    SendToInnermost(Request("INTERFACE_HELPRESULT", result), CurrentThreadState());
  }
}
