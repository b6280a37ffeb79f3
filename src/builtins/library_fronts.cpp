// The library builtins' fronts: readlib (an explicit load of a name from the
// library or from source files), refresh_libname (the repository list rebuilt
// from libname) and savelib / _savelib (the trailing options, the save path
// when none is given, and the names handed to the archive writer).
#include <cstring>
#include <string>

#include "builtins/builtin_cases.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "io/io.h"
#include "io/iolib.h"
#include "library/library.h"
#include "library/repository.h"
#include "interface/hostapi.h"
#include "parse/parse.h"
#include "tools/tools.h"

namespace {

constexpr char kMsgObsolete[] = "persistent store makes readlib obsolete";
constexpr char kMsgNoLibname[] = "libname is not assigned\n";
constexpr char kMsgNotInLibrary[] = "could not find `%1` in the library";
constexpr char kMsgNotFound[] = "could not find `%1`";
constexpr char kMsgMemberAssignsNothing[] = "the archive member `%1.k` does not assign anything to the name `%2`";
constexpr char kMsgFileAssignsNothing[] = "the code in file `%1` does not assign anything to the name `%2`";

constexpr char kMsgNothingToSave[] = "invalid input: nothing to save";
constexpr char kMsgBadSavelibname[] = "invalid input: `savelibname` = %1 is not valid as a library save path";
constexpr char kMsgBadSavelibnameElement[] =
    "invalid input: `savelibname`[%1] = %2 is not valid as a library save path";
constexpr char kMsgNoSavePath[] =
    "invalid input: savelib could not determine where to save.  Set `savelibname` or `libname`.";
constexpr char kToolboxMarker[] = "override_kovra.txt";

// Given once in the kernel's life, on the first readlib call.
bool ReadlibWarned = false;

bool IsPathLike(DAG x) { return IsType(x, NAME) || IsType(x, STRING); }

bool EndsWith(const char *text, const char *tail, bool anyCase) {
  size_t n = strlen(text), k = strlen(tail);
  if (n < k) return false;
  return anyCase ? strcasecmp(text + n - k, tail) == 0 : strcmp(text + n - k, tail) == 0;
}

void StoreNameValue(DAG name, DAG value) {
  if (name[0] & kNameThreadLocalBit) SetThreadLocalValue(name, value);
  else DagOp(name, 1) = value;
}

// The procedure whose remember table records readlib's loads: the value of
// the global name readlib.
DAG ReadlibProcedure() {
  DAG p = GetNameValue(Name("readlib"));
  return p != nullptr && IsType(p, PROC) ? p : nullptr;
}

}  // namespace

DAG ReadlibBuiltin(DAG args, DAG head, _ThreadLocalData *state) {
  if (!ReadlibWarned) {
    ReadlibWarned = true;
    KernelWarning(4, kMsgObsolete);
  }
  Word n = ArgCount(args);
  if (n < 1) RaiseArgumentCountError(head, 1, -1, (int64_t)n);
  DAG passed = Arg(args, 1);
  if (!IsType(passed, NAME) && !IsType(passed, TABLEREF)) return passed;
  DAG f = passed;
  while (IsType(f, TABLEREF)) f = DagOp(f, 1);
  if (!IsType(f, NAME)) return passed;
  DAG current = GetNameValue(f);
  if (n == 1 && current != nullptr && !(IsType(current, FUNCTION) && DagOp(current, 1) == Name("readlib")))
    return EvalOneLevel(passed);
  // The remember table keys on the loaded name.
  DAG key = args;
  if (f != passed) {
    key = NewExpseq(n);
    for (Word i = 1; i <= n; i++) DagOp(key, i) = Arg(args, i);
    DagOp(key, 1) = f;
  }
  DAG procedure = ReadlibProcedure();
  if (procedure != nullptr) {
    Word hit = LookupRemember(procedure, key, -1);
    if (hit != kNotFound) {
      StoreNameValue(f, (DAG)hit);
      return (DAG)hit;
    }
  }
  DAG before = current;
  TraceKernelCall(1, "readlib", CurrentDepth(state));
  DAG fileRead = nullptr;
  if (n == 1) {
    DAG libname = CurrentLibname();
    if (libname == nullptr) {
      TraceKernelCall(0, "readlib", CurrentDepth(state));
      KernelException(kMsgNoLibname);
    }
    if (!ReadLibFromRepositories(f, libname)) {
      TraceKernelCall(0, "readlib", CurrentDepth(state));
      KernelException(kMsgNotInLibrary, f);
    }
  } else {
    DAG fail = Name("FAIL");
    for (Word i = 2; i <= n && fileRead == nullptr; i++) {
      DAG file = Arg(args, i);
      if (!IsPathLike(file)) {
        TraceKernelCall(0, "readlib", CurrentDepth(state));
        RaiseArgumentTypeError(head, (int64_t)i, nullptr, TypeSet({Name("name"), Name("string")}), file);
      }
      if (ReadSourceFile(DagText(file), 1, 0) != fail) fileRead = file;
    }
  }
  TraceKernelCall(0, "readlib", CurrentDepth(state));
  DAG after = GetNameValue(f);
  if (after == before) {
    if (n == 1) KernelException(kMsgMemberAssignsNothing, f, f);
    if (fileRead == nullptr) KernelException(kMsgNotFound, f);
    KernelException(kMsgFileAssignsNothing, fileRead, f);
  }
  if (procedure != nullptr) AddRemember(procedure, key, after, -1);
  return after;
}

DAG RefreshLibnameBuiltin() {
  DAG value = CurrentLibname();
  if (value != nullptr) refresh_libname(value, 1);
  return EmptyExpseq;
}

// ---------------------------------------------------------------------------
// savelib
// ---------------------------------------------------------------------------

DAG ResolveWorkbookPath(DAG path) {
  if (!IsPathLike(path) || strcmp(DagText(path), "this://") != 0) return path;
  // Only a front end that keeps workbooks knows which one is open.
  return WorkbookDatabase();
}

namespace {

bool IsToolboxDirectory(DAG x) {
  if (!IsType(x, STRING) || !IsDirectoryPath(DagText(x))) return false;
  std::string marker = std::string(DagText(x)) + "/" + kToolboxMarker;
  return IsExistingPath(marker.c_str()) != 0;
}

// savelibname's value, checked, or else libname's, a sequence without its
// toolbox directories (the writer refuses a sequence left empty).
DAG DefaultSavePath() {
  DAG savelibname = GetNameValue(Name("savelibname"));
  if (savelibname != nullptr) {
    if (IsType(savelibname, EXPSEQ)) {
      for (Word i = 1; i < DagLength(savelibname); i++)
        if (!IsPathLike(DagOp(savelibname, i)))
          KernelException(kMsgBadSavelibnameElement, ImmediateInt((int64_t)i), DagOp(savelibname, i));
    } else if (!IsPathLike(savelibname)) {
      KernelException(kMsgBadSavelibname, savelibname);
    }
    return savelibname;
  }
  DAG libname = CurrentLibname();
  if (libname == nullptr) KernelException(kMsgNoSavePath);
  if (!IsType(libname, EXPSEQ)) return libname;
  DAG kept = nullptr;
  Word count = 0;
  for (Word i = 1; i < DagLength(libname); i++) {
    DAG c = DagOp(libname, i);
    if (IsToolboxDirectory(c)) {
      if (kept == nullptr) {
        kept = NewExpseq(DagLength(libname) - 1);
        for (Word j = 1; j < i; j++) DagOp(kept, j) = DagOp(libname, j);
        count = i - 1;
      }
      continue;
    }
    if (kept != nullptr) DagOp(kept, ++count) = c;
  }
  if (kept == nullptr) return libname;
  DAG result = NewExpseq(count);
  for (Word j = 1; j <= count; j++) DagOp(result, j) = DagOp(kept, j);
  return result;
}

// Adds _syslib to the name's attributes unless they already hold it.
void MarkSystemLibrary(DAG name) {
  DAG syslib = Name("_syslib");
  DAG attributes = (DAG)name[2];
  if (attributes == syslib) return;
  if (attributes != nullptr && IsType(attributes, EXPSEQ)) {
    for (Word i = 1; i < DagLength(attributes); i++)
      if (DagOp(attributes, i) == syslib) return;
  }
  AppendNameAttribute(name, syslib);
}

// A name saved into the system library: its procedures that share state get
// the option lock (the warnings unbroken, screenwidth infinity meanwhile),
// and the name is marked _syslib.
void PrepareForSystemLibrary(DAG name, bool lockWarnings) {
  DAG screenwidth = Name("screenwidth");
  DAG width = InterfaceBuiltin(new2(DagTypeBits(EXPSEQ), screenwidth));
  auto setWidth = [&](DAG value) {
    InterfaceBuiltin(new2(DagTypeBits(EXPSEQ), new3(DagTypeBits(EQUATION), screenwidth, value)));
  };
  setWidth(Name("infinity"));
  try {
    AddOptionLocks(name, lockWarnings);
  } catch (...) {
    setWidth(width);
    throw;
  }
  setWidth(width);
  MarkSystemLibrary(name);
}

}  // namespace

DAG SavelibBuiltin(DAG args, DAG head, bool prepare, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  DAG dotk = nullptr, path = nullptr;
  bool lockWarnings = true;
  if (n > 0 && IsNameText(Arg(args, n), "no_option_lock_warning")) {
    lockWarnings = false;
    n--;
  }
  if (n > 0) {
    DAG last = Arg(args, n);
    if (IsType(last, NAME) && strlen(DagText(last)) > 2 && EndsWith(DagText(last), ".k", false)) {
      if (n == 1) KernelException(kMsgNothingToSave);
      dotk = strinstall(DagText(last));
      n--;
    }
  }
  if (n > 0 && IsType(Arg(args, n), STRING)) {
    DAG last = Arg(args, n);
    if (n == 1) KernelException(kMsgNothingToSave);
    n--;
    const char *text = DagText(last);
    if (EndsWith(text, ".k", false)) {
      dotk = last;
    } else {
      path = last;
      if ((EndsWith(text, ".kla", true) || EndsWith(text, ".lib", true)) && !IsExistingPath(text))
        DispatchKarch(new3(DagTypeBits(EXPSEQ), strinstall("create"), last), 1);
      path = ResolveWorkbookPath(path);
    }
  }
  if (path == nullptr) path = ResolveWorkbookPath(DefaultSavePath());
  for (Word i = 1; i <= n; i++)
    if (!IsType(Arg(args, i), NAME)) RaiseArgumentTypeError(head, (int64_t)i, nullptr, Name("symbol"), Arg(args, i));
  DAG names = NewExpseq(n);
  for (Word i = 1; i <= n; i++) DagOp(names, i) = Arg(args, i);
  if (prepare)
    for (Word i = 1; i <= n; i++) PrepareForSystemLibrary(Arg(args, i), lockWarnings);
  DAG answer = SaveToTargets(names, path, dotk);
  if (prepare) {
    DAG printlib = GetNameValue(Name("printlib"));
    if (printlib != nullptr && IsType(printlib, PROC)) CallProcedureSeq(printlib, args, state);
  }
  return answer;
}
