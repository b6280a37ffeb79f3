// The compile and link options of generated wrappers: records of settings whose two commands build the
// compiler and linker lines, the process-wide default record, and the run of the commands.
#include "external/compile_options.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "eval/errors.h"
#include "eval/eval.h"
#include "external/external_messages.h"
#include "external/kernel_vector.h"
#include "io/io.h"
#include "modules/modules.h"
#include "numbers/numbers.h"
#include "platform/platform.h"
#include "simplify/simplify.h"

namespace {

// The exports of every family, in this order.
constexpr char kRecordHead[] =
    "module() option record;    export COMPILER, CFLAGS, COMPILE_ONLY_FLAG, INC_FLAG, COBJ_FLAG, \t   FILE, "
    "FILE_EXT, INC_PATH, OBJ_EXT, COMPILE_COMMAND, \t   LINKER, LINK_FLAGS, LIB_PATH, DLL_EXT, SYS_LIBS, LIB, "
    "LIBS,  \t   LIB_FLAG, LOBJ_FLAG, EXPORT_FLAG, FUNCTION, LINK_COMMAND;";
constexpr const char *kExportNames[] = {
    "COMPILER", "CFLAGS", "COMPILE_ONLY_FLAG", "INC_FLAG", "COBJ_FLAG", "FILE", "FILE_EXT", "INC_PATH",
    "OBJ_EXT", "COMPILE_COMMAND", "LINKER", "LINK_FLAGS", "LIB_PATH", "DLL_EXT", "SYS_LIBS", "LIB",
    "LIBS", "LIB_FLAG", "LOBJ_FLAG", "EXPORT_FLAG", "FUNCTION", "LINK_COMMAND"};

// Inside each command: S(x) is x when it is a string, else nothing (a NULL or unassigned setting).
#define KOVRA_SETTING_TEXT "S := x -> `if`(x::string, x, \"\"); "

// The GCC family compiles and links in one step; every path stands in double quotes.
constexpr char kGccBody[] =
    "COMPILER := \"gcc\"; CFLAGS := \"-shared -fPIC -O2\"; COMPILE_ONLY_FLAG := \"-c\"; INC_FLAG := \"-I\"; "
    "COBJ_FLAG := \"-o\"; FILE_EXT := \".c\"; INC_PATH := \"%s\"; OBJ_EXT := \".o\"; "
    "COMPILE_COMMAND := proc() local S, t, p; " KOVRA_SETTING_TEXT
    "t := cat(S(COMPILER), \" \", S(CFLAGS)); "
    "for p in [INC_PATH] do t := cat(t, \" \", S(INC_FLAG), \"\\\"\", S(p), \"\\\"\") end do; "
    "t := cat(t, \" \", S(LOBJ_FLAG), \" \\\"\", S(FILE), S(DLL_EXT), \"\\\"\"); "
    "t := cat(t, \" \\\"\", S(FILE), S(FILE_EXT), \"\\\"\"); "
    "for p in [LIB_PATH] do t := cat(t, \" \", S(LIB_FLAG), \"\\\"\", S(p), \"\\\"\") end do; "
    "for p in [SYS_LIBS] do t := cat(t, \" \\\"\", S(p), \"\\\"\") end do; "
    "for p in [LIBS] do t := cat(t, \" \\\"\", S(p), \"\\\"\") end do; "
    "userinfo(3, 'define_external', \"compile command: \", t); t end proc; "
    "LINKER := \"gcc\"; LINK_FLAGS := \"\"; LIB_PATH := NULL; DLL_EXT := \".so\"; SYS_LIBS := NULL; "
    "LIBS := NULL; LIB_FLAG := \"-L\"; LOBJ_FLAG := \"-o\"; EXPORT_FLAG := \"\"; LINK_COMMAND := NULL; ";

constexpr char kMsvcBody[] =
    "COMPILER := \"cl\"; CFLAGS := \"-LD -Gz -Gy\"; COMPILE_ONLY_FLAG := \"-c\"; INC_FLAG := \"-I\"; "
    "COBJ_FLAG := \"-o\"; FILE_EXT := \".c\"; INC_PATH := \"\\\"%s\\\"\"; OBJ_EXT := \".o\"; "
    "COMPILE_COMMAND := proc() local S, t, p; " KOVRA_SETTING_TEXT
    "t := cat(S(COMPILER), \" \", S(CFLAGS)); "
    "for p in [INC_PATH] do t := cat(t, \" \", S(INC_FLAG), \"\\\"\", S(p), \"\\\"\") end do; "
    "t := cat(t, \" \", S(LOBJ_FLAG), S(FILE), S(DLL_EXT), \" \", S(FILE), S(FILE_EXT), \" /link\", \" \", "
    "S(EXPORT_FLAG), S(FUNCTION)); "
    "for p in [LIBS] do t := cat(t, \" \\\"\", S(p), \"\\\"\") end do; "
    "userinfo(3, 'define_external', \"compile command: \", t); t end proc; "
    "LINKER := \"link\"; LINK_FLAGS := \"\"; LIB_PATH := NULL; DLL_EXT := \".dll\"; SYS_LIBS := NULL; "
    "LIBS := \"%s/kovrac.lib\"; LIB_FLAG := \"-L\"; LOBJ_FLAG := \"-Fe\"; EXPORT_FLAG := \"/export:\"; "
    "LINK_COMMAND := NULL; ";

// WATCOM is read once, when the record is built; records have no locals, so the test is written out.
#define KOVRA_WATCOM_SET "(getenv(\"WATCOM\")::string and getenv(\"WATCOM\") <> \"\")"
constexpr char kWatcomBody[] =
    "COMPILER := `if`(" KOVRA_WATCOM_SET ", cat(getenv(\"WATCOM\"), \"\\\\binnt\\\\wcl386\"), \"wcl386\"); "
    "CFLAGS := \"-bd -DK_DECL=__stdcall -DK_CDECL=__cdecl\"; COMPILE_ONLY_FLAG := \"-c\"; INC_FLAG := \"-i=\"; "
    "COBJ_FLAG := \"-fo=\"; FILE_EXT := \".c\"; "
    "INC_PATH := cat(\"\\\"\", `if`(" KOVRA_WATCOM_SET ", getenv(\"WATCOM\"), \"\"), \"\\\\h;\", `if`(" KOVRA_WATCOM_SET
    ", getenv(\"WATCOM\"), \"\"), \"\\\\h\\\\nt;\", `if`(" KOVRA_WATCOM_SET
    ", getenv(\"WATCOM\"), \"\"), \"\\\\kovra2022.00\\\\include\\\"\"); OBJ_EXT := \".obj\"; "
    "COMPILE_COMMAND := proc() local S, t; " KOVRA_SETTING_TEXT
    "t := cat(S(COMPILER), \" \", S(COMPILE_ONLY_FLAG), \" \", S(CFLAGS), \" \", S(INC_FLAG), S(INC_PATH), \" \", "
    "S(FILE), S(FILE_EXT), \" \", S(COBJ_FLAG), S(FILE), S(OBJ_EXT)); "
    "userinfo(3, 'define_external', \"compile command: \", t); t end proc; "
    "LINKER := `if`(" KOVRA_WATCOM_SET ", cat(getenv(\"WATCOM\"), \"\\\\binnt\\\\wlink\"), \"wlink\"); "
    "LINK_FLAGS := \"system nt_dll \"; LIB_PATH := kernelopts(bindir); DLL_EXT := \".dll\"; SYS_LIBS := NULL; "
    "LIBS := \"kovrac.lib\"; LIB_FLAG := \"libpath \"; LOBJ_FLAG := \"name \"; EXPORT_FLAG := \"export \"; "
    "LINK_COMMAND := proc() local S, t, p; " KOVRA_SETTING_TEXT
    "t := cat(S(LINKER), \" \", S(LINK_FLAGS)); "
    "for p in [LIB_PATH] do t := cat(t, \" \", S(LIB_FLAG), \"'\", S(p), \"'\") end do; "
    "t := cat(t, \" \", S(LOBJ_FLAG), S(FILE), S(DLL_EXT), \" file \", S(FILE), S(OBJ_EXT)); "
    "for p in [SYS_LIBS] do t := cat(t, \" library \", \"'\", S(p), \"'\") end do; "
    "for p in [LIBS] do t := cat(t, \" library \", \"'\", S(p), \"'\") end do; "
    "t := cat(t, \" \", S(EXPORT_FLAG), S(FUNCTION), \"='_\", S(FUNCTION), \"@12'\"); "
    "t := cat(t, \" alias EvalKovraProc_=_EvalKovraProc \", \" alias ArrayToKovra=_ArrayToKovra \", "
    "\" alias KovraToArray=_KovraToArray \", \" alias KovraAllocArray=_KovraAllocArray \"); "
    "userinfo(3, 'define_external', \"link command: \", t); t end proc; ";

// The family of the default record, read and written with it.
int32_t DefaultCompileFamily = kCompileFamilyGcc;

// A directory as a text of the language: backslashes and double quotes escaped.
std::string LanguageStringText(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

DAG Name(const char *text) { return naminstall(text); }

bool IsExportName(const char *name) {
  for (const char *e : kExportNames)
    if (strcmp(e, name) == 0) return true;
  return false;
}

DAG ExportVariable(DAG record, const char *name) {
  DAG variable = LookupModuleMember(record, Name(name));
  if (variable == nullptr) KernelException(kMsgWrapperFatal);
  return variable;
}

// The value of an export; null when it is unassigned.
DAG ExportValue(DAG record, const char *name) { return LookupModuleMemberValue(record, Name(name), 1); }

bool IsProcedure(DAG x) { return x != nullptr && IsType(x, PROC); }

// The procedure a setting names (through names assigned names), or null.
DAG ProcedureOf(DAG x) {
  for (int hops = 0; x != nullptr && IsType(x, NAME) && hops < 16; hops++) {
    DAG v = EvalOneLevel(x);
    if (v == x) return nullptr;
    x = v;
  }
  return IsProcedure(x) ? x : nullptr;
}

// True when the procedure reaches a variable of the record: the family's own commands do.
bool ReachesRecord(DAG procedure, DAG record) {
  DAG lexicals = DagOp(procedure, 8);
  if (lexicals == nullptr || !IsType(lexicals, EXPSEQ)) return false;
  for (Word i = 1; i < DagLength(lexicals); i++) {
    DAG x = DagOp(lexicals, i);
    for (const char *e : kExportNames)
      if (x == LookupModuleMember(record, Name(e))) return true;
  }
  return false;
}

void RunCommand(DAG record, const char *option, const char *failure, _ThreadLocalData *state) {
  DAG command = ExportValue(record, option);
  if (command == EmptyExpseq) return;
  command = command != nullptr ? ProcedureOf(command) : nullptr;
  if (command == nullptr) KernelException(kMsgCompileOptionProcedure, Name(option));
  DAG text = CallProcedureSeq(command, EmptyExpseq, state);
  if (text == nullptr || !IsType(text, STRING)) KernelException(kMsgCompileOptionReturn, Name(option));
  std::string name = "define_external";
  std::string line = DagText(text);
  kapi::KovraUserInfo(3, &name[0], const_cast<char *>(option));
  kapi::KovraUserInfo(3, &name[0], &line[0]);
  // The compiler reports on its error stream: the message carries what it said.
  std::string run = line + " 2>&1";
  DAG answer = ssystem(run.c_str(), 0);
  DAG code = IsType(answer, LIST) ? DagOp(DagOp(answer, 1), 1) : ImmediateInt(-1);
  DAG output = IsType(answer, LIST) ? DagOp(DagOp(answer, 1), 2) : strinstall("");
  if (code != ImmediateInt(0)) KernelException(failure, text, code, output);
}

}  // namespace

DAG CreateCompileOptions(int32_t family) {
  _ThreadLocalData *state = CurrentThreadState();
  std::string include;
  const char *given = getenv("KOVRA_INCLUDE");
  include = given != nullptr && given[0] != '\0' ? given : GetInstallRoot();
  if (!include.empty() && (include.back() == '/' || include.back() == '\\')) include.pop_back();
  // The MSVC family's texts are those of its own system; gcc's names the directory of this one.
  include += family == kCompileFamilyMsvc ? "\\extern\\include" : "/extern/include";
  std::string binary = GetBinaryDir();
  if (include.size() >= PATH_MAX || binary.size() >= PATH_MAX)
    KernelException(kMsgWrapperPathLong, strinstall(include.c_str()), strinstall(""));
  std::string d = LanguageStringText(include), b = LanguageStringText(binary);

  std::string body;
  char *formatted = nullptr;
  int n = -1;
  switch (family) {
    case kCompileFamilyMsvc: n = asprintf(&formatted, kMsvcBody, d.c_str(), b.c_str()); break;
    case kCompileFamilyWatcom: n = asprintf(&formatted, "%s", kWatcomBody); break;
    default: n = asprintf(&formatted, kGccBody, d.c_str()); break;
  }
  if (n < 0) KernelException(kMsgRecordMemory);
  body = formatted;
  free(formatted);
  DAG quiet = eval(new3(DagTypeBits(FUNCTION), Name("parse"), EmptyExpseq), nullptr, state);
  std::string text;
  text.append(kRecordHead).append(" ").append(body).append("end").append(quiet == Name("true") ? ": " : "; ");
  DAG call = new3(DagTypeBits(FUNCTION), Name("parse"), new2(DagTypeBits(EXPSEQ), strinstall(text.c_str())));
  DAG parsed = eval(call, nullptr, state);
  DAG record = eval(parsed, nullptr, state);
  return Simplify(record, 1, state);
}

DAG CopyCompileOptionsOfFamily(DAG record, int32_t family) {
  DAG copy = CreateCompileOptions(family);
  _ThreadLocalData *state = CurrentThreadState();
  for (const char *e : kExportNames) {
    DAG value = ExportValue(record, e);
    DAG target = ExportVariable(copy, e);
    // The family's own commands are the copy's already, reading the copy's settings.
    if (IsProcedure(value) && ReachesRecord(value, record)) continue;
    // An unassigned setting stays unassigned: the copy holds what the record holds.
    AssignFromKernel(target, value != nullptr ? value : target, state);
  }
  return copy;
}

DAG CopyCompileOptions(DAG record) {
  int32_t family;
  {
    MutexRegion hold(KernelVectorMutex);
    family = DefaultCompileFamily;
  }
  return CopyCompileOptionsOfFamily(record, family);
}

DAG GetCompileOption(DAG record, const char *name) {
  DAG value = ExportValue(record, name);
  if (value == nullptr || value == EmptyExpseq) return nullptr;
  if (!IsType(value, STRING)) KernelException(kMsgCompileOptionString, Name(name));
  return value;
}

DAG CheckCompileOptionValue(const char *name, DAG value) {
  if (!IsExportName(name)) KernelException(kMsgUnknownCompileOption, Name(name), value);
  bool command = strcmp(name, "COMPILE_COMMAND") == 0 || strcmp(name, "LINK_COMMAND") == 0;
  if (value == nullptr || value == EmptyExpseq) return EmptyExpseq;
  if (IsType(value, STRING)) return value;
  if (IsType(value, EXPSEQ) || IsType(value, LIST)) {
    DAG elements = IsType(value, LIST) ? DagOp(value, 1) : value;
    for (Word i = 1; i < DagLength(elements); i++)
      if (!IsType(DagOp(elements, i), STRING)) KernelException(kMsgNonStringOption, DagOp(elements, i), Name(name));
    return elements;
  }
  if (command && ProcedureOf(value) != nullptr) return value;
  KernelException(kMsgStringOptionExpected, Name(name));
}

void SetCompileOption(DAG record, const char *name, DAG value) {
  DAG checked = CheckCompileOptionValue(name, value);
  AssignFromKernel(ExportVariable(record, name), checked, CurrentThreadState());
}

std::string CompileAndLinkWrapper(DAG record) {
  _ThreadLocalData *state = CurrentThreadState();
  RunCommand(record, "COMPILE_COMMAND", kMsgCompilerFailed, state);
  RunCommand(record, "LINK_COMMAND", kMsgLinkerFailed, state);
  DAG file = GetCompileOption(record, "FILE");
  if (file == nullptr) KernelException(kMsgCompileOptionString, Name("FILE"));
  DAG extension = GetCompileOption(record, "DLL_EXT");
  return std::string(DagText(file)) + (extension != nullptr ? DagText(extension) : "");
}

DAG DefaultCompileOptionsRecord() {
  {
    MutexRegion hold(KernelVectorMutex);
    if (DefaultCompileOptions != nullptr) return DefaultCompileOptions;
  }
  // Built outside the lock: the build evaluates, and evaluation may collect.
  DAG made = CreateCompileOptions(kCompileFamilyGcc);
  MutexRegion hold(KernelVectorMutex);
  if (DefaultCompileOptions == nullptr) {
    DefaultCompileOptions = made;
    DefaultCompileFamily = kCompileFamilyGcc;
  }
  return DefaultCompileOptions;
}

void ReplaceDefaultCompileOptions(int32_t family) {
  DAG made = CreateCompileOptions(family);
  MutexRegion hold(KernelVectorMutex);
  DefaultCompileOptions = made;
  DefaultCompileFamily = family;
}
