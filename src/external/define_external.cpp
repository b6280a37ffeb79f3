// define_external: reads the symbol, the type description and the options, loads the library, and answers
// a procedure whose body is one call_external call on the link it registers. The wrapper generator and the
// compile options are reached from here once they exist; Java methods are bound in java_externals.cpp.
#include <cctype>
#include <cstring>
#include <string>

#include "eval/errors.h"
#include "eval/eval.h"
#include "external/external_call.h"
#include "external/compile_options.h"
#include "external/external_messages.h"
#include "external/java_externals.h"
#include "external/wrapper_file.h"
#include "external/wrapper_writer.h"
#include "io/io.h"
#include "io/iolib_internal.h"
#include "library/repository.h"
#include "numbers/numbers.h"
#include "platform/platform.h"
#include "platform/workbook_library.h"
#include "rtable/rtable.h"
#include "simplify/simplify.h"

namespace {

bool IsText(DAG x) { return IsType(x, NAME) || IsType(x, STRING); }
bool HasText(DAG x, const char *text) { return IsText(x) && strcmp(DagText(x), text) == 0; }
Word Count(DAG s) { return DagLength(s) - 1; }

enum CompileFamily : int32_t { kFamilyDefault = 0, kFamilyWatcom = 1, kFamilyMsvc = 2, kFamilyGcc = 3 };

// Everything the arguments decide, gathered before anything is built. DAG members live on the stack, where
// the collector finds them.
struct DefineSettings {
  int32_t convention = kConventionC;
  int32_t arrayOrder = kCOrder;
  bool kovra = false;
  bool direct = true;
  bool noCompile = false;
  bool noCheck = false;
  bool threadSafe = false;
  bool inMemory = false;
  bool interfaceJava = false;
  int32_t compileFamily = kFamilyDefault;
  DAG inMemoryAddress = nullptr;
  DAG library = nullptr;  // a STRING once set
  DAG wrapperLibrary = nullptr;
  DAG classPath = nullptr;
  DAG precision = nullptr;
  DAG copyright = nullptr;
  DAG description = nullptr;
  DAG symbol = nullptr;
  DAG function = nullptr;  // the option FUNCTION, when given
  // The per-call compile options as name = value equations, for the wrapper path.
  DAG compileOptions = nullptr;
  Word compileOptionCount = 0;
};

// Refused where it is given, as the per-call record would refuse it, though the record itself is made only
// on the wrapper path.
void SetCompileOption(DefineSettings *s, const char *name, DAG value) {
  CheckCompileOptionValue(name, value);
  if (strcmp(name, "FUNCTION") == 0) s->function = value;
  DagOp(s->compileOptions, ++s->compileOptionCount) =
      new3(DagTypeBits(EQUATION), naminstall(name), value);
}

// GENARGS = f stands for what f answers for the symbol, spliced in when it is a sequence.
DAG ExpandGeneratedArguments(DAG arguments, _ThreadLocalData *state) {
  Word n = Count(arguments);
  DAG parts = nullptr;
  Word total = n;
  for (Word i = 2; i <= n; i++) {
    DAG a = DagOp(arguments, i);
    if (!IsType(a, EQUATION) || !IsType(DagOp(a, 1), NAME) || strcmp(DagText(DagOp(a, 1)), "GENARGS") != 0)
      continue;
    if (parts == nullptr) {
      parts = newl2(n + 1, DagTypeBits(EXPSEQ));
      for (Word k = 1; k <= n; k++) DagOp(parts, k) = DagOp(arguments, k);
    }
    DAG call = new3(DagTypeBits(FUNCTION), DagOp(a, 2), new2(DagTypeBits(EXPSEQ), DagOp(arguments, 1)));
    DAG value = Simplify(eval(call, nullptr, state), 1, state);
    DagOp(parts, i) = value;
    if (IsType(value, EXPSEQ)) total += Count(value) - 1;
  }
  if (parts == nullptr) return arguments;
  DAG expanded = newl2(total + 1, DagTypeBits(EXPSEQ));
  Word at = 1;
  for (Word i = 1; i <= n; i++) {
    DAG p = DagOp(parts, i);
    bool spliced = i >= 2 && IsType(DagOp(arguments, i), EQUATION) && p != DagOp(arguments, i) && IsType(p, EXPSEQ);
    if (!spliced) {
      DagOp(expanded, at++) = p;
      continue;
    }
    for (Word k = 1; k <= Count(p); k++) DagOp(expanded, at++) = DagOp(p, k);
  }
  SetDagLength(expanded, at);
  return expanded;
}

bool EndsWithNoCase(const std::string &t, const char *suffix) {
  size_t n = strlen(suffix);
  if (t.size() < n) return false;
  for (size_t i = 0; i < n; i++)
    if (tolower((unsigned char)t[t.size() - n + i]) != suffix[i]) return false;
  return true;
}

}  // namespace

// Workbook members are resolved by the workbook library; a text that names a file or reads as a
// shared-object name is kept, anything else gets the shared-object suffix.
DAG CompleteExternalLibraryName(DAG text, DAG precision) {
  bool software = false;
  if (precision != nullptr) {
    software = HasText(precision, "SWFloat");
    if (!software && !HasText(precision, "HWFloat")) KernelException(kMsgPrecisionValue, precision);
  }
  std::string t = DagText(text);
  if (t.rfind("this://", 0) == 0 || t.rfind("kovra://", 0) == 0) {
    DAG path = ZivarIorkbook::Kovra::openURI(&WorkbookServiceTable, t.c_str());
    if (!IsType(path, STRING)) KernelException(kMsgNoLibrary);
    return path;
  }
  if (IsExistingPath(t.c_str()) || EndsWithNoCase(t, ".so") || t.find(".so.") != std::string::npos ||
      EndsWithNoCase(t, ".dll"))
    return strinstall(t.c_str());
  return strinstall((t + (software ? "mp" : "") + ".so").c_str());
}

namespace {

// A family's keyword makes the per-call record a fresh one of that family: the options given before it
// were set in the record it replaces.
void StartCompileFamily(DefineSettings *s, int32_t family) {
  s->compileFamily = family;
  s->compileOptionCount = 0;
  s->function = nullptr;
}

void ReadKeyword(DAG keyword, DefineSettings *s) {
  const char *k = DagText(keyword);
  if (strcmp(k, "KOVRA") == 0) {
    s->kovra = true;
    s->arrayOrder = kFortranOrder;
    s->direct = false;
  } else if (strcmp(k, "WRAPPER") == 0) {
    s->direct = false;
  } else if (strcmp(k, "NO_COMPILE") == 0) {
    s->noCompile = true;
  } else if (strcmp(k, "C") == 0) {
    s->convention = kConventionC;
    s->arrayOrder = kCOrder;
  } else if (strcmp(k, "FORTRAN") == 0) {
    s->convention = kConventionFortran;
    s->arrayOrder = kFortranOrder;
  } else if (strcmp(k, "JAVA") == 0) {
    s->convention = kConventionJava;
    s->arrayOrder = kCOrder;
  } else if (strcmp(k, "NO_CHECK") == 0) {
    s->noCheck = true;
  } else if (strcmp(k, "AUTO") == 0) {
  } else if (strcmp(k, "THREAD_SAFE") == 0) {
    s->threadSafe = true;
  } else if (strcmp(k, "WATCOM") == 0) {
    StartCompileFamily(s, kFamilyWatcom);
  } else if (strcmp(k, "MSVC") == 0) {
    StartCompileFamily(s, kFamilyMsvc);
  } else if (strcmp(k, "GCC") == 0) {
    StartCompileFamily(s, kFamilyGcc);
  } else {
    KernelException(kMsgUnknownOptionName, keyword);
  }
}

void ReadEquation(DAG equation, DefineSettings *s) {
  DAG left = DagOp(equation, 1), v = DagOp(equation, 2);
  if (!IsText(left)) KernelException(kMsgUnknownOption, equation);
  const char *k = DagText(left);
  if (strcmp(k, "IN_MEM") == 0) {
    // An entry address must be an address: a name or text would leave the function without one.
    int fits = 0;
    if (!IsInteger(v) || (IntegerWordValue(v, &fits), !fits)) KernelException(kMsgInMemAddress);
    s->inMemory = true;
    s->inMemoryAddress = v;
    return;
  }
  if (strcmp(k, "INTERFACE_JAVA") == 0) {
    bool truth = IsType(v, NAME) && strcmp(DagText(v), "true") == 0;
    if (!truth && !(IsType(v, NAME) && strcmp(DagText(v), "false") == 0)) KernelException(kMsgBooleanForInterfaceJava);
    s->interfaceJava = truth;
    return;
  }
  if (!IsText(v)) return SetCompileOption(s, k, v);
  if (strcmp(k, "WRAPLIB") == 0) {
    s->wrapperLibrary = strinstall(DagText(v));
    s->direct = false;
  } else if (strcmp(k, "OPTIONS") == 0) {
    SetCompileOption(s, "CFLAGS", v);
  } else if (strcmp(k, "OBJ_FLAG") == 0) {
    SetCompileOption(s, "COBJ_FLAG", v);
    SetCompileOption(s, "LOBJ_FLAG", v);
  } else if (strcmp(k, "CLASSPATH") == 0) {
    // Refused where it is given, whatever the convention: a later option cannot hide the refusal.
    if (SecureModeOn()) CheckJavaClassPathAccess(DagText(v));
    s->classPath = v;
  } else if (strcmp(k, "CLASS") == 0) {
    s->library = strinstall(DagText(v));
  } else if (strcmp(k, "LIB") == 0) {
    s->library = s->convention == kConventionJava ? strinstall(DagText(v)) : CompleteExternalLibraryName(v, s->precision);
    SetCompileOption(s, "LIB", v);
  } else if (strcmp(k, "COPYRIGHT") == 0) {
    s->copyright = v;
  } else if (strcmp(k, "DESCRIPTION") == 0) {
    s->description = v;
  } else if (strcmp(k, "PRECISION") == 0) {
    s->precision = v;
  } else if (strcmp(k, "NAME") == 0) {
    s->symbol = v;
  } else {
    SetCompileOption(s, k, v);
  }
}

void ReadOptions(DAG list, DefineSettings *s) {
  Word n = Count(list);
  for (Word i = 2; i <= n; i++) {
    DAG a = DagOp(list, i);
    if (IsType(a, EQUATION) && HasText(DagOp(a, 1), "PRECISION") && IsText(DagOp(a, 2))) s->precision = DagOp(a, 2);
    else if (HasText(a, "FORTRAN")) s->convention = kConventionFortran;
    else if (HasText(a, "JAVA")) s->convention = kConventionJava;
  }
  if (n < 2) KernelException(kMsgNoLibrary);
  for (Word i = 2; i <= n; i++) {
    DAG a = DagOp(list, i);
    if (IsText(a)) ReadKeyword(a, s);
    else if (IsType(a, EQUATION)) ReadEquation(a, s);
    else if (IsType(a, DCOLON) || IsType(a, MODULE)) continue;
    else KernelException(kMsgUnknownOption, a);
  }
}

DAG Sequence(std::initializer_list<DAG> elements) {
  DAG s = newl2((Word)elements.size() + 1, DagTypeBits(EXPSEQ));
  Word i = 1;
  for (DAG e : elements) DagOp(s, i++) = e;
  return s;
}

DAG Address(const void *p) { return NewInteger((int64_t)(intptr_t)p); }
DAG Truth(bool b) { return naminstall(b ? "true" : "false"); }

// The descriptor of the direct path: the entry, the result's converter, and each argument's converter
// with the word number of its scratch area.
DAG MakeCallDescriptor(const TypeWalkContext *context, const ExternalTypeNode *root, void *entry) {
  int64_t arguments = 0, areas = 0;
  for (const ExternalTypeNode *c = root->firstChild; c != nullptr; c = c->nextSibling) {
    if (c->index != -1) arguments++;
    int64_t words = ExternalAreaWords(c, context->convention);
    if (__builtin_add_overflow(areas, words + 1, &areas)) KernelException(kMsgRecordMemory);
  }
  int64_t total;
  if (__builtin_add_overflow(kDescriptorFirstArgument + 2 * arguments, areas, &total)) KernelException(kMsgRecordMemory);
  int64_t bounds[2] = {1, total};
  DAG descriptor = NewRectangularRtable(RTABLE_INTEGER64, RTABLE_ARRAY, false, 1, bounds);
  int64_t *w = static_cast<int64_t *>(RtableData(descriptor));
  w[kDescriptorEntry] = (int64_t)(intptr_t)entry;
  if (const ExternalTypeNode *result = FindReturnChild(root)) {
    w[kDescriptorReturnConverter] = (int64_t)(intptr_t)result->secondConverter;
    w[kDescriptorReturnMarker] = result->returnMarker;
  }
  w[kDescriptorArgCount] = arguments;
  int64_t k = 0, free = kDescriptorFirstArgument + 2 * arguments;
  for (const ExternalTypeNode *c = root->firstChild; c != nullptr; c = c->nextSibling) {
    if (c->index == -1) continue;
    w[kDescriptorFirstArgument + 2 * k] = (int64_t)(intptr_t)c->argumentConverter;
    int64_t words = ExternalAreaWords(c, context->convention);
    if (words != 0) {
      w[kDescriptorFirstArgument + 2 * k + 1] = free;
      w[free + kAreaCopyBackReader] = (int64_t)(intptr_t)c->secondConverter;
      w[free + kAreaDeclaredSize] = c->size;
      free += words;
    }
    k++;
  }
  SetRtableRingReadOnly(descriptor);
  return descriptor;
}

DAG CallExternalCall(DAG operands) { return new3(DagTypeBits(FUNCTION), naminstall("call_external"), operands); }

DAG BuildProcedure(DAG parameters, DAG options, DAG body, DAG description, _ThreadLocalData *state) {
  DAG count = newBinary(2, 0);
  count[1] = Count(parameters);
  DAG e = EmptyExpseq;
  DAG proc = new11(DagTypeBits(PROC), parameters, e, options, e, body, description, e, e, count, e);
  return Simplify(proc, 1, state);
}

// The per-call record: a fresh one of a named family, else a copy of the default; then the options given.
DAG PerCallCompileOptions(const DefineSettings *s) {
  DAG record;
  switch (s->compileFamily) {
    case kFamilyWatcom: record = CreateCompileOptions(kCompileFamilyWatcom); break;
    case kFamilyMsvc: record = CreateCompileOptions(kCompileFamilyMsvc); break;
    case kFamilyGcc: record = CreateCompileOptions(kCompileFamilyGcc); break;
    default: record = CopyCompileOptions(DefaultCompileOptionsRecord());
  }
  for (Word i = 1; i <= s->compileOptionCount; i++) {
    DAG e = DagOp(s->compileOptions, i);
    ::SetCompileOption(record, DagText(DagOp(e, 1)), DagOp(e, 2));
  }
  return record;
}

// Writes the wrapper and, unless NO_COMPILE, builds it: the path of the source (NO_COMPILE) or of the
// library, as a STRING.
DAG BuildWrapper(TypeWalkContext *context, ExternalTypeNode *root, const char *symbol, DefineSettings *s) {
  CheckCIdentifier(symbol);
  CheckCIdentifier(context->functionName);
  DAG record = PerCallCompileOptions(s);
  ::SetCompileOption(record, "FUNCTION", strinstall(context->functionName));
  DAG file = GetCompileOption(record, "FILE");
  DAG extension = GetCompileOption(record, "FILE_EXT");
  if (file != nullptr && SecureModeOn()) {
    std::string named = std::string(DagText(file)) + (extension != nullptr ? DagText(extension) : "");
    if (!CheckWriteAccess(named.c_str())) KernelException(iolib::kMsgNoWriteAccess, strinstall(named.c_str()));
  }
  DAG libraryExtension = s->noCompile ? nullptr : GetCompileOption(record, "DLL_EXT");
  WrapperFile *writer = OpenWrapperFileBeside(context->functionName, file != nullptr ? DagText(file) : nullptr,
                                              extension != nullptr ? DagText(extension) : nullptr,
                                              s->noCompile ? nullptr
                                              : libraryExtension != nullptr ? DagText(libraryExtension)
                                                                            : "");
  WrapperFileGuard guard(writer);
  std::string path = writer->path;
  if (file == nullptr) {
    size_t cut = extension != nullptr ? strlen(DagText(extension)) : 0;
    ::SetCompileOption(record, "FILE", strinstall(path.substr(0, path.size() - (cut < path.size() ? cut : path.size())).c_str()));
  }
  GenerateForTypeNode(context, root, kModeDefine, writer);
  guard.Close();
  if (s->noCompile) return strinstall(path.c_str());
  std::string library = CompileAndLinkWrapper(record);
  // Only a library this user built, that no one else could have replaced, is loaded.
  if (!IsOwnRegularFile(library.c_str())) KernelException(kMsgWrapperLibraryNotOurs, strinstall(library.c_str()));
  return strinstall(library.c_str());
}

}  // namespace

DAG DefineExternal(DAG received, _ThreadLocalData *state) {
  Word n = Count(received);
  if (n == 1 && IsType(DagOp(received, 1), NAME)) {
    DAG only = DagOp(received, 1);
    if (HasText(only, "COMPILE_OPTIONS")) return DefaultCompileOptionsRecord();
    int32_t family = HasText(only, "WATCOM") ? kCompileFamilyWatcom
                     : HasText(only, "MSVC") ? kCompileFamilyMsvc
                     : HasText(only, "GCC")  ? kCompileFamilyGcc
                                             : -1;
    if (family != -1) {
      ReplaceDefaultCompileOptions(family);
      return naminstall("true");
    }
  }
  if (n < 2) KernelException(kMsgAtLeastTwoArguments);
  if (!IsText(DagOp(received, 1))) KernelException(kMsgFirstArgumentName, DagOp(received, 1));

  DAG list = ExpandGeneratedArguments(received, state);
  DefineSettings s;
  s.symbol = DagOp(list, 1);
  // Room for two settings per option (OBJ_FLAG sets two).
  s.compileOptions = newl2(2 * Count(list) + 2, DagTypeBits(EXPSEQ));
  ReadOptions(list, &s);
  bool wrapperPath = !s.direct && !s.kovra;
  if (s.library == nullptr && !s.inMemory && !(s.noCompile && wrapperPath && s.wrapperLibrary == nullptr))
    KernelException(kMsgNoLibrary);
  if (s.kovra && s.wrapperLibrary != nullptr) KernelException(kMsgKovraWithWraplib);
  if (s.inMemory && SecureModeOn()) RaiseNoExternalCallAccess(s.inMemoryAddress);

  DAG options = s.copyright != nullptr
                    ? Sequence({naminstall("call_external"), new3(DagTypeBits(FUNCTION), naminstall("define_external"), received),
                                new3(DagTypeBits(EQUATION), naminstall("copyright"), s.copyright)})
                    : Sequence({naminstall("call_external"), new3(DagTypeBits(FUNCTION), naminstall("define_external"), received)});
  DAG description = s.description != nullptr ? Sequence({s.description}) : EmptyExpseq;
  std::string symbol = DagText(s.symbol);
  DAG parameters = EmptyExpseq;
  bool resultDeclared = true;

  TypeWalkContext *context = static_cast<TypeWalkContext *>(malloc(sizeof(TypeWalkContext)));
  if (context == nullptr) KernelException(kMsgRecordMemory);
  InitTypeWalk(context, s.convention, s.arrayOrder, s.direct ? 0 : 1);
  struct ContextRelease {
    TypeWalkContext *context;
    ~ContextRelease() { free(context); }
  } release{context};
  TypeWalkGuard guard(context);
  std::string functionName;
  ExternalTypeNode *root = nullptr;
  if (!s.kovra) {
    if (s.direct) functionName = symbol;
    else if (s.function != nullptr && IsText(s.function)) functionName = DagText(s.function);
    else functionName = "KWRAP_" + symbol;
    root = MakeRootTypeNode(context, list, functionName.c_str(), s.noCheck);
    ParseExternalParameters(context, list, root);
    resultDeclared = FindReturnChild(root) != nullptr;
    // INTERFACE_JAVA only chooses how a Java method is called: under another convention it changes nothing.
    if (s.convention == kConventionJava) {
      // An entry address is no class: a Java method needs one to be found in.
      if (s.library == nullptr) KernelException(kMsgNoLibrary);
      DAG body = DefineJavaExternal(context, root, s.library, s.symbol, s.classPath, s.interfaceJava, s.threadSafe, state);
      parameters = GenerateForTypeNode(context, root, kModeParameterType, nullptr);
      return BuildProcedure(parameters, options, body, description, state);
    }
    if (s.direct) {
      parameters = GenerateForTypeNode(context, root, kModeParameterType, nullptr);
      GenerateForTypeNode(context, root, kModeDirectConverters, nullptr);
    }
    if (wrapperPath && s.wrapperLibrary == nullptr) {
      DAG built = BuildWrapper(context, root, symbol.c_str(), &s);
      if (s.noCompile) return built;
      s.wrapperLibrary = built;
      parameters = GenerateForTypeNode(context, root, kModeParameterType, nullptr);
    }
  }

  void *library = nullptr, *entry = nullptr, *wrapperLibrary = nullptr, *wrapper = nullptr;
  std::string libraryText = s.library != nullptr ? DagText(s.library) : "";
  if (s.inMemory) {
    int fits = 0;
    entry = (void *)(intptr_t)IntegerWordValue(s.inMemoryAddress, &fits);
  } else {
    library = LoadExternalLibrary(libraryText.c_str(), 0, symbol.c_str());
    entry = LookupExternalSymbol(library, symbol.c_str(), s.kovra ? 8 : ExternalArgumentBytes(root));
    if (s.wrapperLibrary != nullptr) {
      wrapperLibrary = LoadExternalLibrary(DagText(s.wrapperLibrary), 0, functionName.c_str());
      wrapper = LookupExternalSymbol(wrapperLibrary, functionName.c_str(), ExternalArgumentBytes(root));
    }
  }

  // A link remembers the file its library was loaded from, which secure mode checks again at each call: the
  // name given may be a bare one, found on the search path.
  std::string loadedFile = LoadedFilePath(library);
  if (loadedFile.empty()) loadedFile = libraryText;
  DAG call;
  DAG argsName = naminstall("args");
  if (s.direct) {
    DAG descriptor = MakeCallDescriptor(context, root, entry);
    call = CallExternalCall(Sequence({descriptor, Truth(s.threadSafe), argsName}));
    RegisterDirectLink(descriptor, library, loadedFile.c_str());
  } else {
    DAG mode;
    if (s.kovra && s.convention == kConventionFortran) mode = strinstall("FORTRAN");
    else if (!s.inMemory && LibraryKeepFlag(libraryText.c_str()) != 0) mode = ImmediateInt(0);
    else mode = Truth(resultDeclared);
    call = CallExternalCall(Sequence({Address(wrapper), Address(entry), mode, Truth(s.threadSafe), argsName}));
    RegisterWrapperLink((int64_t)(intptr_t)wrapper, (int64_t)(intptr_t)entry, library, wrapperLibrary,
                        loadedFile.c_str());
  }
  call = Simplify(call, 1, state);
  return BuildProcedure(parameters, options, call, description, state);
}
