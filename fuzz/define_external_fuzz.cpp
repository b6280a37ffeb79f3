// libFuzzer target for define_external: the bytes drive a generator of argument sequences (a symbol, type
// descriptions nested to any depth, keywords and option equations with right and wrong values), and the call
// must answer a procedure or raise one of define_external's own messages, never crash, leak or raise
// anything else. Libraries and symbols come from a fixed list (a real one, a missing one), so no input
// loads code of its own; nothing is ever called.
#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "external/external_call.h"
#include "external/external_messages.h"
#include "external/wrapper_templates.h"
#include "print/print.h"
#include "rtable/rtable_messages.h"
#include "simplify/simplify.h"

namespace {

// Messages of other parts that a description can reach: the loader's, the error of a workbook address, and
// the rtable constructor's refusals of an ARRAY's datatype option.
const char *const kOtherMessages[] = {
    "external linking: error loading external library %1: %2",
    "external lookup of %1: %2",
    "workbook member %1 does not exist",
    // The Java path, with no virtual machine to start (see below).
    "could not initialize the Java Virtual Machine", "THREAD_SAFE is not supported for java external call at this time",
    "INTERFACE_JAVA not supported by this client", "could not construct class path args for java external call: %1",
    "no jars found", "permission denied: no java external call access (%1)", "invalid external ARRAY type",
    kMsgUnrecognizedDatatype, kMsgIntegerSizeNotInteger, kMsgComplexSizeNotInteger, kMsgFloatSizeNotInteger,
    kMsgIntegerSize, kMsgComplexSize, kMsgFloatSize,
};

struct Bytes {
  const uint8_t *data;
  size_t size;
  size_t at;
  int nodes;
};

int Next(Bytes *b) { return b->at < b->size ? b->data[b->at++] : 0; }
template <size_t N>
const char *Pick(Bytes *b, const char *const (&texts)[N]) {
  return texts[Next(b) % N];
}

DAG Seq(std::initializer_list<DAG> elements) {
  DAG s = newl2((Word)elements.size() + 1, DagTypeBits(EXPSEQ));
  Word i = 1;
  for (DAG e : elements) DagOp(s, i++) = e;
  return s;
}
DAG Call(const char *head, DAG args) { return newFUNCTION(naminstall(head), args); }
DAG Eq(DAG a, DAG b) { return new3(DagTypeBits(EQUATION), a, b); }
DAG Indexed(const char *head, DAG index) { return new3(DagTypeBits(TABLEREF), naminstall(head), Seq({index})); }

DAG SmallInteger(Bytes *b) { return ImmediateInt((int64_t)(Next(b) % 20) - 3); }

const char *const kNames[] = {"a", "b", "RETURN", "x", "ANYTHING", "CALL_ONLY", "RETURN_ONLY", "TABLE",
                              "LIST", "COPY", "NO_COPY", "n", "indfn", "offset"};

DAG Bound(Bytes *b, int depth) {
  switch (Next(b) % 7) {
    case 0: return SmallInteger(b);
    case 1: return naminstall("n");
    case 2: return new5(DagTypeBits(SUM), naminstall("n"), ImmediateInt(1), ImmediateInt(1), ImmediateInt(1));
    case 3:
      if (depth > 0) return Call(Next(b) & 1 ? "max" : "min", Seq({Bound(b, depth - 1), Bound(b, depth - 1)}));
      return ImmediateInt(1);
    case 4: return strinstall("s");
    case 5: return new3(DagTypeBits(POWER), naminstall("n"), ImmediateInt(2));
    default: return Call("f", Seq({naminstall("n")}));
  }
}

DAG Type(Bytes *b, int depth);

// The operands of a STRUCT, UNION, PROC or ENUM: members, options and stray values.
DAG Operands(Bytes *b, int depth, bool members) {
  int count = Next(b) % 5;
  DAG s = newl2((Word)count + 1, DagTypeBits(EXPSEQ));
  for (int i = 1; i <= count; i++) {
    int k = Next(b) % 8;
    DAG name = naminstall(Pick(b, kNames));
    if (k < 5 && members) DagOp(s, i) = new3(DagTypeBits(DCOLON), name, Type(b, depth - 1));
    else if (k < 6) DagOp(s, i) = name;
    else if (k < 7) DagOp(s, i) = Eq(name, SmallInteger(b));
    else DagOp(s, i) = SmallInteger(b);
  }
  return s;
}

DAG ArrayOperands(Bytes *b, int depth) {
  int count = Next(b) % 6;
  // Many ranges now and then, past the 63 an array record holds.
  if (Next(b) % 16 == 0) count = 60 + Next(b) % 8;
  DAG s = newl2((Word)count + 1, DagTypeBits(EXPSEQ));
  static const char *const kDatatypes[] = {"integer", "float", "complex", "anything", "sfloat"};
  for (int i = 1; i <= count; i++) {
    switch (Next(b) % 8) {
      case 0: case 1: DagOp(s, i) = new3(DagTypeBits(RANGE), Bound(b, depth), Bound(b, depth)); break;
      case 2: DagOp(s, i) = Indexed(Pick(b, kDatatypes), ImmediateInt(1 << (Next(b) % 4))); break;
      case 3: DagOp(s, i) = Eq(naminstall("datatype"), Indexed(Pick(b, kDatatypes), ImmediateInt(1 << (Next(b) % 4)))); break;
      case 4: {
        static const char *const kOptions[] = {"order = C_order", "order = Fortran_order", "storage = rectangular",
                                               "readonly = true", "subtype = Matrix", "fill = 0",
                                               "transpose = true", "colour = red", "datatype = anything"};
        const char *o = Pick(b, kOptions);
        const char *eq = strchr(o, '=');
        std::string left(o, eq - 1 - o);
        DAG right = strcmp(eq + 2, "0") == 0 ? ImmediateInt(0) : naminstall(eq + 2);
        DagOp(s, i) = Eq(naminstall(left.c_str()), right);
        break;
      }
      case 5: DagOp(s, i) = Eq(naminstall(Next(b) & 1 ? "offset" : "indfn"), Bound(b, depth)); break;
      default: DagOp(s, i) = naminstall(Pick(b, kNames)); break;
    }
  }
  return s;
}

DAG Type(Bytes *b, int depth) {
  b->nodes++;
  if (depth <= 0 || b->nodes > 3000) return Indexed("integer", ImmediateInt(4));
  static const char *const kScalars[] = {"integer", "float", "double", "complex", "char", "boolean", "string", "int"};
  static const char *const kNamed[] = {"char", "POINTER", "string", "kovra", "double", "integer", "foo", "ANYTHING"};
  switch (Next(b) % 12) {
    case 0: case 1: {
      int size = Next(b) % 11;
      DAG index = size == 10 ? naminstall("x") : ImmediateInt(size == 9 ? 16 : size);
      if (Next(b) % 4 == 0) return new3(DagTypeBits(TABLEREF), naminstall(Pick(b, kScalars)), EmptyExpseq);
      return Indexed(Pick(b, kScalars), index);
    }
    case 2: return naminstall(Pick(b, kNamed));
    case 3: return Call(Next(b) & 1 ? "STRUCT" : "UNION", Operands(b, depth, true));
    case 4: {
      DAG inner = Next(b) % 5 == 0 ? naminstall("ANYTHING") : Type(b, depth - 1);
      DAG args = Next(b) & 1 ? Seq({inner, naminstall(Pick(b, kNames))}) : Seq({inner});
      return Call("REF", args);
    }
    case 5: return Call("PROC", Operands(b, depth, true));
    case 6: return Call("NO_PASS", Seq({Type(b, depth - 1)}));
    case 7: return Call("ENUM", Operands(b, depth, false));
    case 8: case 9: return Call("ARRAY", ArrayOperands(b, depth));
    case 10: return ImmediateInt(Next(b));
    default: return Call("REF", EmptyExpseq);
  }
}

DAG Arguments(Bytes *b) {
  static const char *const kSymbols[] = {"cos", "abs", "nosuchsym"};
  static const char *const kKeywords[] = {"KOVRA", "WRAPPER", "NO_COMPILE", "C", "FORTRAN", "JAVA", "NO_CHECK",
                                          "AUTO", "THREAD_SAFE", "WATCOM", "MSVC", "BOGUS"};
  static const char *const kLibraries[] = {"libm.so.6", "libc.so.6", "nosuchlib", "nosuch.DLL", "this://x"};
  static const char *const kOptions[] = {"LIB", "LIB", "WRAPLIB", "OPTIONS", "OBJ_FLAG", "CLASSPATH", "CLASS",
                                         "COPYRIGHT", "DESCRIPTION", "PRECISION", "NAME", "IN_MEM",
                                         "INTERFACE_JAVA", "FILE", "FOO"};
  static const char *const kValues[] = {"HWFloat", "SWFloat", "true", "false", "cos", "x"};
  int count = Next(b) % 10;
  DAG s = newl2((Word)count + 2, DagTypeBits(EXPSEQ));
  DagOp(s, 1) = Next(b) % 16 == 0 ? ImmediateInt(3) : naminstall(Pick(b, kSymbols));
  for (int i = 2; i <= count + 1; i++) {
    int k = Next(b) % 10;
    if (k < 5) {
      DagOp(s, i) = new3(DagTypeBits(DCOLON), naminstall(Pick(b, kNames)), Type(b, 12));
    } else if (k < 7) {
      DagOp(s, i) = naminstall(Pick(b, kKeywords));
    } else {
      const char *option = Pick(b, kOptions);
      int v = Next(b) % 4;
      DAG value = v == 0   ? strinstall(Pick(b, kLibraries))
                  : v == 1 ? naminstall(Pick(b, kValues))
                  : v == 2 ? SmallInteger(b)
                           : Seq({});
      DagOp(s, i) = Eq(naminstall(option), value == EmptyExpseq ? ImmediateInt(0) : value);
    }
  }
  return s;
}

bool IsOurMessage(const char *text) {
#define KOVRA_OURS(name) \
  if (strcmp(text, name) == 0) return true;
  KOVRA_OURS(kMsgAtLeastTwoArguments) KOVRA_OURS(kMsgFirstArgumentName) KOVRA_OURS(kMsgNoLibrary)
  KOVRA_OURS(kMsgUnknownOptionName) KOVRA_OURS(kMsgUnknownOption) KOVRA_OURS(kMsgBooleanForInterfaceJava)
  KOVRA_OURS(kMsgPrecisionValue) KOVRA_OURS(kMsgInMemAddress) KOVRA_OURS(kMsgKovraWithWraplib)
  KOVRA_OURS(kMsgUnknownCompileOption) KOVRA_OURS(kMsgRecordMemory)
  KOVRA_OURS(kMsgTooDeep) KOVRA_OURS(kMsgLeftSideName) KOVRA_OURS(kMsgDuplicateIdentifier)
  KOVRA_OURS(kMsgInvalidArgumentType) KOVRA_OURS(kMsgSizeExpected) KOVRA_OURS(kMsgSizeNotInteger)
  KOVRA_OURS(kMsgUnsupportedSize) KOVRA_OURS(kMsgNestingRef) KOVRA_OURS(kMsgStringSize)
  KOVRA_OURS(kMsgStringOption) KOVRA_OURS(kMsgStringCopyBack) KOVRA_OURS(kMsgStructOption)
  KOVRA_OURS(kMsgNestedProcs) KOVRA_OURS(kMsgProcReturn) KOVRA_OURS(kMsgArrayAnything)
  KOVRA_OURS(kMsgRangeLeft) KOVRA_OURS(kMsgRangeRight) KOVRA_OURS(kMsgArrayOffset) KOVRA_OURS(kMsgArrayOption)
  KOVRA_OURS(kMsgArrayDimensions) KOVRA_OURS(kMsgArrayDatatype) KOVRA_OURS(kMsgArrayNotHardware)
  KOVRA_OURS(kMsgArrayFill) KOVRA_OURS(kMsgArrayTranspose) KOVRA_OURS(kMsgEnumValue)
  KOVRA_OURS(kMsgEnumMemberName) KOVRA_OURS(kMsgEnumDuplicate) KOVRA_OURS(kMsgEnumEmpty)
  KOVRA_OURS(kMsgFortranReference) KOVRA_OURS(kMsgFortranString) KOVRA_OURS(kMsgIntegerTypeSize)
  KOVRA_OURS(kMsgAutoStructs) KOVRA_OURS(kMsgAutoEnums) KOVRA_OURS(kMsgAutoCallbacks) KOVRA_OURS(kMsgAutoPointers)
  KOVRA_OURS(kMsgAutoRefReturn) KOVRA_OURS(kMsgAutoComplexReturn) KOVRA_OURS(kMsgAutoSizedStringReturn)
  KOVRA_OURS(kMsgFloatTypeSize) KOVRA_OURS(kMsgComplexTypeSize) KOVRA_OURS(kMsgCharSize) KOVRA_OURS(kMsgArrayType)
  KOVRA_OURS(kMsgArgumentCount) KOVRA_OURS(kMsgCompileOptionProcedure) KOVRA_OURS(kMsgCompileOptionReturn)
  KOVRA_OURS(kMsgCompileOptionString) KOVRA_OURS(kMsgCompilerFailed) KOVRA_OURS(kMsgFortranComplex8)
  KOVRA_OURS(kMsgLinkerFailed) KOVRA_OURS(kMsgNoPassInProc) KOVRA_OURS(kMsgNonStringOption)
  KOVRA_OURS(kMsgStringOptionExpected) KOVRA_OURS(kMsgWrapperCreate) KOVRA_OURS(kMsgWrapperFatal)
  KOVRA_OURS(kMsgWrapperLibraryNotOurs) KOVRA_OURS(kMsgWrapperName) KOVRA_OURS(kMsgWrapperPathLong)
  KOVRA_OURS(kMsgComplexWrapperSize) KOVRA_OURS(kMsgArrayDatatypeUnspecified) KOVRA_OURS(kMsgArrayBoundUndefined)
  KOVRA_OURS(kMsgArrayBoundInStructure)
#undef KOVRA_OURS
  for (const char *other : kOtherMessages)
    if (strcmp(text, other) == 0) return true;
  return false;
}

// WRAPPER writes its C file and library into the current directory: each
// input runs in a scratch directory of its own run, emptied afterwards, so
// that nothing lands in the checkout and no input finds what an earlier one
// made.
char ScratchPath[] = "/tmp/define_external_fuzz.XXXXXX";

bool EnterScratchDirectory() {
  if (mkdtemp(ScratchPath) == nullptr || chdir(ScratchPath) != 0) return false;
  atexit([] { rmdir(ScratchPath); });
  return true;
}

void EmptyScratchDirectory() {
  DIR *dir = opendir(".");
  if (dir == nullptr) return;
  while (dirent *entry = readdir(dir))
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) unlink(entry->d_name);
  closedir(dir);
}

struct ScratchCleaner {
  ~ScratchCleaner() { EmptyScratchDirectory(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A Java virtual machine is no part of what is fuzzed here: a JDK that is not there makes the Java path
  // stop at the machine's start, after its descriptions have been parsed.
  static const bool noJvm = setenv("KOVRA_JRE_PATH", "/nonexistent-jdk", 1) == 0;
  (void)noJvm;
  static const bool started = StartObjectStore() != 0;
  static const bool scratch = EnterScratchDirectory();
  if (!started || !scratch) return 0;
  ScratchCleaner cleaner;
  // The collector scans this thread's stack up to its recorded base: libFuzzer calls from frames of
  // different depths, so the base is this call's frame.
  _ThreadLocalData *state = SetKernelStackBase(static_cast<Word *>(__builtin_frame_address(0)));
  static const bool installed = (InstallPredefinedNames(0), true);
  (void)installed;
  Bytes bytes = {data, size, 0, 0};
  DAG arguments = Arguments(&bytes);
  // DEFINE_EXTERNAL_FUZZ_PRINT=1 shows each argument sequence and its error.
  static const bool show = getenv("DEFINE_EXTERNAL_FUZZ_PRINT") != nullptr;
  if (show) {
    PrintKovra(arguments, [](void *, int ch) { fputc(ch, stderr); }, nullptr, 0, 0, nullptr, nullptr);
    fputc('\n', stderr);
  }
  int code = RunTrapped([&] { DefineExternal(Simplify(arguments, 1, state), state); });
  if (code == 0) return 0;
  if (code != kJumpError) __builtin_trap();
  DAG raised = LastException(state);
  DAG text = IsType(raised, EXPSEQ) && DagLength(raised) > 2 ? DagOp(raised, 2) : nullptr;
  if (!IsType(text, STRING) || !IsOurMessage(DagText(text))) {
    fprintf(stderr, "unexpected error: %s\n", LastErrorMessage(state));
    __builtin_trap();
  }
  return 0;
}
