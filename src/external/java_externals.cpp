// Java externals: the process-wide state of the Java bridge, the machine's start options and class path,
// the method signature, the call, the handling of a machine that ended, and its close at restart and quit.
#include "external/java_externals.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <deque>

#include "dedadiviz/java_bridge.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "external/external_call.h"
#include "external/external_messages.h"
#include "external/kernel_vector.h"
#include "interface/hostapi.h"
#include "io/io.h"
#include "numbers/numbers.h"
#include "platform/platform.h"
#include "simplify/simplify.h"

namespace {

constexpr char kMsgThreadSafe[] = "THREAD_SAFE is not supported for java external call at this time";
constexpr char kMsgClientJvm[] = "INTERFACE_JAVA not supported by this client";
constexpr char kMsgShutdown[] = "the Java Virtual Machine has shutdown.  No Java operations are possible until restart.";
constexpr char kMsgClassPathArgs[] = "could not construct class path args for java external call: %1";
constexpr char kMsgInitialise[] = "could not initialize the Java Virtual Machine";
constexpr char kMsgNoJavaAccess[] = "permission denied: no java external call access (%1)";
constexpr char kMsgDeathHead[] = "the Java Virtual Machine shutdown and reported: ";
constexpr char kMsgDeathTail[] = ".  No Java operations are possible until restart.";
constexpr char kMsgNoJars[] = "no jars found";
constexpr char kMsgJavaArgument[] = "invalid argument for a Java parameter of type %1: %2";
constexpr char kMsgBridgeRefusal[] = "%1";

constexpr const char *kJavaBootJars[] = {"xmlParserAPIs.jar", "xercesImpl.jar", "xalan.jar", "xml-apis.jar",
                                         "externalcall.jar"};

typedef void *(*InitialiseJvmFunction)(KKernelVector, const char *, int, char **);
typedef int (*ResolveFunction)(const char *, const char *, const char *, const char *, int64_t *, int64_t *, void *,
                               char *, size_t);
typedef int (*CallJavaFunction)(void *, int64_t, int64_t, const char *, const char *, const JavaBridgeValue *, int64_t,
                                const JavaBridgeValue **, char *, size_t);
typedef void (*CloseJvmFunction)(void *, int);
typedef const char *(*TerminateMessageFunction)();

// JavaBridgeState. Changed under KernelVectorMutex; calls read it under the external-call lock, which no
// change runs beside but the close at quit or restart, when no statement runs.
struct JavaBridgeState {
  void *bridge = nullptr;
  void *machine = nullptr;
  bool shutdown = false;
  InitialiseJvmFunction initialise = nullptr;
  ResolveFunction resolve = nullptr;
  CallJavaFunction call = nullptr;
};
JavaBridgeState Java;

// A machine that ended keeps its links registered, so that calling one is refused as the shut-down
// machine's; a closed machine's links go.
void ForgetMachine(bool closed) {
  Java.machine = nullptr;
  Java.initialise = nullptr;
  Java.resolve = nullptr;
  Java.call = nullptr;
  if (closed) ForgetJavaLinks();
}

void RaiseShutdown() { KernelException(kMsgShutdown); }

void *BridgeEntry(const char *name, int64_t argumentBytes) {
  return LookupExternalSymbol(Java.bridge, name, argumentBytes);
}

[[noreturn]] void ReportJavaVmDeath() {
  std::string message;
  if (Java.bridge != nullptr) {
    auto terminate = reinterpret_cast<TerminateMessageFunction>(BridgeEntry("getTerminateMessage", 0));
    const char *text = terminate();
    message = text != nullptr ? text : "";
    if (!Java.shutdown && Java.machine != nullptr)
      reinterpret_cast<CloseJvmFunction>(BridgeEntry("CloseJVM", 8))(Java.machine, 0);
  }
  ForgetMachine(false);
  Java.shutdown = true;
  std::string text = std::string(kMsgDeathHead) + message + kMsgDeathTail;
  // The machine's text is data, not a template.
  std::string escaped;
  for (char c : text) {
    escaped += c;
    if (c == '%') escaped += '%';
  }
  KernelException(escaped.c_str());
}

bool EndsWith(const std::string &t, const char *suffix) {
  size_t n = strlen(suffix);
  return t.size() >= n && t.compare(t.size() - n, n, suffix) == 0;
}

// The kernel library's own directory, where the build places the bridge and its jar.
std::string KernelLibraryDirectory() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void *>(&KernelLibraryDirectory), &info) == 0 || info.dli_fname == nullptr) return ".";
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The Java directory the front end names. Only the worksheet front ends run Java and have one to name; a
// command line, or a front end that does not answer, leaves the kernel library's own directory.
std::string JavaDirectory() {
  DAG answer = nullptr;
  bool worksheet = InterfaceKind == 2 || InterfaceKind == 3 || InterfaceKind == 5 || InterfaceKind == 6;
  DAG request = newFUNCTION(naminstall("INTERFACE_JVM"), new2(DagTypeBits(EXPSEQ), naminstall("javadir")));
  if (!worksheet || RunTrapped([&] { answer = InterfaceCallback(request); }) != 0) answer = nullptr;
  if (answer == nullptr || answer == EmptyExpseq || (IsType(answer, EXPSEQ) && DagLength(answer) == 1))
    return KernelLibraryDirectory();
  if (!IsType(answer, STRING)) KernelException(kMsgClassPathArgs, answer);
  std::string directory = DagText(answer);
  for (char &c : directory) c = c == '\\' ? '/' : c;
  return directory;
}

std::string Joined(const std::string &directory, const std::vector<std::string> &names) {
  std::string text;
  bool secure = SecureModeOn();
  for (const std::string &name : names) {
    std::string entry = directory + "/" + name;
    // In secure mode an entry the settings deny is left out without a word.
    if (secure && CheckExtcallAccess(entry.c_str()) == 0) continue;
    text += entry + ";";
  }
  if (!text.empty()) text.pop_back();
  return text;
}

bool FalseName(DAG x) { return IsType(x, NAME) && strcmp(DagText(x), "false") == 0; }

// The code of one parameter or result.
void AppendTypeCode(const ExternalTypeNode *node, std::string *out) {
  switch (node->kind) {
    case kTypeInteger:
      switch (node->size) {
        case 1: *out += 'B'; return;
        case 2: *out += 'S'; return;
        case 4: *out += 'I'; return;
        case 8: *out += 'J'; return;
      }
      break;
    case kTypeFloat:
      if (node->size == 4) return void(*out += 'F');
      if (node->size == 8) return void(*out += 'D');
      break;
    case kTypeChar: *out += 'C'; return;
    case kTypeBoolean: *out += 'Z'; return;
    case kTypeString: *out += "Ljava/lang/String;"; return;
    case kTypeArray: {
      const ExternalArrayRecord *a = node->array;
      int dims = a != nullptr ? a->settings.numDims : 0;
      if (dims < 1) KernelException(kMsgArrayType);
      out->append((size_t)dims, '[');
      switch (a->settings.datatypeCode) {
        case RTABLE_INTEGER8: *out += 'B'; return;
        case RTABLE_INTEGER16: *out += 'S'; return;
        case RTABLE_INTEGER32: *out += 'I'; return;
        case RTABLE_INTEGER64: *out += 'J'; return;
        case RTABLE_FLOAT32: *out += 'F'; return;
        case RTABLE_FLOAT64: *out += 'D'; return;
        default: KernelException(kMsgArrayType);
      }
    }
    default:
      break;
  }
  KernelException(kMsgInvalidArgumentType, node->typeExpression != nullptr ? node->typeExpression : EmptyExpseq);
}

void LoadBridge() {
  if (Java.bridge == nullptr) {
    Java.bridge = LoadExternalLibrary("dedadiviz.dll", 0, "java", true);
    Java.machine = nullptr;
  }
  if (Java.initialise == nullptr) {
    Java.machine = nullptr;
    Java.initialise = reinterpret_cast<InitialiseJvmFunction>(BridgeEntry("InitialiseJVM", 16));
  }
  if (Java.resolve == nullptr) Java.resolve = reinterpret_cast<ResolveFunction>(BridgeEntry("ResolveClassAndMethod", 28));
}

void StartJavaVm() {
  std::vector<std::string> options = BuildJavaVmOptions(JavaDirectory().c_str());
  std::vector<char *> texts;
  for (std::string &o : options) texts.push_back(&o[0]);
  Java.machine = Java.initialise(DirectKernelVectorInstance(), GetInstallRoot(0), (int)texts.size(), texts.data());
  if (Java.machine == nullptr) KernelException(kMsgInitialise);
}

DAG Sequence(std::initializer_list<DAG> elements) {
  DAG s = newl2((Word)elements.size() + 1, DagTypeBits(EXPSEQ));
  Word i = 1;
  for (DAG e : elements) DagOp(s, i++) = e;
  return s;
}

// One parameter or result of a signature.
struct JavaType {
  int dims = 0;
  char element = 'V';  // 'L' for a string
};

std::vector<JavaType> ParameterTypes(const char *signature, JavaType *result) {
  std::vector<JavaType> types;
  const char *p = signature + 1;
  bool inResult = false;
  while (*p != '\0') {
    if (*p == ')') {
      inResult = true;
      p++;
      continue;
    }
    JavaType t;
    while (*p == '[') t.dims++, p++;
    t.element = *p == 'L' ? 'L' : *p;
    p = *p == 'L' ? strchr(p, ';') + 1 : p + 1;
    if (inResult) *result = t;
    else types.push_back(t);
  }
  return types;
}

const char *TypeName(const JavaType &t) {
  static const char *const names[] = {"byte", "short", "int", "long", "float", "double", "char", "boolean", "String"};
  const char *codes = "BSIJFDCZL";
  const char *at = strchr(codes, t.element);
  return t.dims > 0 ? "array" : at != nullptr ? names[at - codes] : "void";
}

[[noreturn]] void RaiseJavaArgument(const JavaType &t, DAG x) { KernelException(kMsgJavaArgument, naminstall(TypeName(t)), x); }

// The storage of one call's plain values: each array's items are one vector of their own (the bridge indexes
// them), and the texts the values point to.
struct BridgeArguments {
  std::deque<std::vector<JavaBridgeValue>> arrays;
  std::deque<std::string> texts;
  JavaBridgeValue *Items(K_INT n) {
    arrays.emplace_back((size_t)n);
    return arrays.back().data();
  }
};

// The argument as the bridge's plain value.
void ToBridgeValue(DAG x, const JavaType &t, int depth, JavaBridgeValue *v, BridgeArguments *store) {
  if (depth < t.dims) {
    v->code = '[';
    if (IsType(x, LIST)) {
      DAG seq = DagOp(x, 1);
      Word n = DagLength(seq) - 1;
      JavaBridgeValue *items = store->Items(n);
      for (Word i = 1; i <= n; i++) ToBridgeValue(DagOp(seq, i), t, depth + 1, &items[i - 1], store);
      v->count = n;
      v->items = items;
      return;
    }
    if (!kapi::IsKovraRTable(x) || kapi::RTableNumDimensions(x) != t.dims - depth) RaiseJavaArgument(t, x);
    // An rtable of d dimensions gives the arrays of its leading index in turn.
    int dims = (int)kapi::RTableNumDimensions(x);
    K_INT index[64];
    std::function<void(int, JavaBridgeValue *)> fill = [&](int d, JavaBridgeValue *into) {
      K_INT low = kapi::RTableLowerBound(x, d + 1), high = kapi::RTableUpperBound(x, d + 1);
      K_INT n = high >= low ? high - low + 1 : 0;
      into->code = '[';
      JavaBridgeValue *items = store->Items(n);
      for (K_INT i = 0; i < n; i++) {
        index[d] = low + i;
        if (d + 1 < dims) fill(d + 1, &items[i]);
        else ToBridgeValue(kapi::RTableSelectAlgeb(x, index), t, t.dims, &items[i], store);
      }
      into->count = n;
      into->items = items;
    };
    fill(0, v);
    return;
  }
  v->code = t.element;
  switch (t.element) {
    case 'B': v->integer = kapi::KovraToInteger8(x); break;
    case 'S': v->integer = kapi::KovraToInteger16(x); break;
    case 'I': v->integer = kapi::KovraToInteger32(x); break;
    case 'J': v->integer = kapi::KovraToInteger64(x); break;
    case 'F': case 'D': v->real = kapi::KovraToFloat64(x); break;
    case 'Z':
      if (!IsType(x, NAME) || (strcmp(DagText(x), "true") != 0 && strcmp(DagText(x), "false") != 0)) RaiseJavaArgument(t, x);
      v->integer = strcmp(DagText(x), "true") == 0;
      break;
    case 'C':
      if (!IsType(x, STRING) || strlen(DagText(x)) != 1) RaiseJavaArgument(t, x);
      v->integer = (unsigned char)DagText(x)[0];
      break;
    default:
      if (!IsType(x, STRING)) RaiseJavaArgument(t, x);
      store->texts.push_back(DagText(x));
      v->text = store->texts.back().c_str();
  }
}

DAG FromBridgeValue(const JavaBridgeValue *v) {
  switch (v->code) {
    case '[': {
      DAG seq = newl2((Word)v->count + 1, DagTypeBits(EXPSEQ));
      for (int64_t i = 0; i < v->count; i++) DagOp(seq, (Word)i + 1) = FromBridgeValue(&v->items[i]);
      return new2(DagTypeBits(LIST), seq);
    }
    case 'B': case 'S': case 'I': case 'J': return NewInteger(v->integer);
    case 'F': {
      float f = (float)v->real;
      return ReturnFloat32(&f);
    }
    case 'D': return ReturnFloat64(&v->real);
    case 'Z': return naminstall(v->integer != 0 ? "true" : "false");
    case 'C': {
      char text[2] = {(char)v->integer, '\0'};
      return strinstall(text);
    }
    case 'L': return strinstall(v->text);
    default: return EmptyExpseq;
  }
}

}  // namespace

std::string BuildJniSignature(const ExternalTypeNode *root) {
  std::string signature = "(";
  const ExternalTypeNode *result = nullptr;
  for (const ExternalTypeNode *c = root->firstChild; c != nullptr; c = c->nextSibling) {
    if (c->index == -1) {
      result = c;
      continue;
    }
    AppendTypeCode(c, &signature);
  }
  signature += ')';
  if (result != nullptr) AppendTypeCode(result, &signature);
  else signature += 'V';
  return signature;
}

void CheckJavaClassPathAccess(const char *classPath) {
  std::string text = classPath;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string entry = text.substr(start, end - start);
    if (!entry.empty() && CheckExtcallAccess(entry.c_str()) == 0) KernelException(kMsgNoJavaAccess, strinstall(entry.c_str()));
    start = end + 1;
  }
}

bool ComputeJavaClassPath(const char *javaDirectory, std::string *boot, std::string *others, std::string *reason) {
  int64_t count = 0;
  char **names = ListDirectory(javaDirectory, &count);
  if (names == nullptr) {
    *reason = std::string(javaDirectory) + ": " + strerror(errno);
    return false;
  }
  std::vector<std::string> jars;
  for (int64_t i = 0; i < count; i++)
    if (EndsWith(names[i], ".jar")) jars.push_back(names[i]);
  FreeDirectoryListing(names, count);
  if (jars.empty()) {
    *reason = kMsgNoJars;
    return false;
  }
  std::vector<std::string> bootJars, otherJars;
  for (const char *b : kJavaBootJars)
    for (const std::string &j : jars)
      if (j == b) bootJars.push_back(j);
  for (const std::string &j : jars) {
    bool isBoot = false;
    for (const char *b : kJavaBootJars) isBoot = isBoot || j == b;
    if (!isBoot) otherJars.push_back(j);
  }
  *boot = Joined(javaDirectory, bootJars);
  *others = Joined(javaDirectory, otherJars);
  return true;
}

std::vector<std::string> BuildJavaVmOptions(const char *javaDirectory) {
  std::string boot, others, reason;
  if (!ComputeJavaClassPath(javaDirectory, &boot, &others, &reason)) KernelException(kMsgClassPathArgs, strinstall(reason.c_str()));
  bool headless, limit;
  int64_t heap;
  {
    MutexRegion hold(KernelOptionsMutex);
    headless = KernelOptions.headlessawt != 0;
    limit = KernelOptions.limitjvmheap != 0;
    heap = KernelOptions.jvmheaplimit;
  }
  std::vector<std::string> options;
  options.push_back("-Djava.class.path=" + boot);
  options.push_back("-Dcom.oxbane.externalcall.customclasspath=" + others);
  options.push_back(headless ? "-Djava.awt.headless=true" : "-Djava.awt.headless=false");
  if (limit) {
    char text[48];
    snprintf(text, sizeof text, "-Xmx%lldk", (long long)heap);
    options.push_back(text);
  }
  options.push_back(std::string("-Djava.library.path=") + GetBinaryDir(0));
  options.push_back("-jar");
  options.push_back(std::string(GetInstallRoot(0)) + "/java/externalcall.jar");
  return options;
}

DAG DefineJavaExternal(TypeWalkContext *context, ExternalTypeNode *root, DAG className, DAG methodName,
                       DAG classPath, bool interfaceJava, bool threadSafe, _ThreadLocalData *state) {
  (void)context;
  if (threadSafe) KernelException(kMsgThreadSafe);
  std::string path = classPath != nullptr && (IsType(classPath, STRING) || IsType(classPath, NAME)) ? DagText(classPath) : "";
  if (!path.empty() && SecureModeOn()) CheckJavaClassPathAccess(path.c_str());
  DAG args = naminstall("args");
  if (interfaceJava) {
    DAG answer = InterfaceCallback(newFUNCTION(naminstall("INTERFACE_GET"), new2(DagTypeBits(EXPSEQ), naminstall("useclientjvm"))));
    if (FalseName(answer)) KernelException(kMsgClientJvm);
    std::string signature = BuildJniSignature(root);
    DAG list = new2(DagTypeBits(LIST), new2(DagTypeBits(EXPSEQ), args));
    DAG request = newFUNCTION(naminstall("INTERFACE_JAVA"),
                              Sequence({strinstall(DagText(className)), strinstall(DagText(methodName)),
                                        strinstall(signature.c_str()), list}));
    DAG body = newFUNCTION(naminstall("print"), new2(DagTypeBits(EXPSEQ), new2(DagTypeBits(UNEVAL), request)));
    return Simplify(body, 1, state);
  }

  int64_t classId = 0, methodId = 0;
  // A description Java cannot take is refused before any machine is started for it.
  std::string signature = BuildJniSignature(root);
  {
    MutexRegion hold(KernelVectorMutex);
    if (Java.shutdown) RaiseShutdown();
    LoadBridge();
    if (Java.machine == nullptr) StartJavaVm();
    char refusal[1024] = "";
    int answer = Java.resolve(DagText(className), DagText(methodName), signature.c_str(),
                              path.empty() ? nullptr : path.c_str(), &classId, &methodId, Java.machine, refusal,
                              sizeof refusal);
    if (answer == kJavaBridgeDead) ReportJavaVmDeath();
    if (answer != kJavaBridgeDone) KernelException(kMsgBridgeRefusal, strinstall(refusal));
    RegisterJavaLink(classId, methodId, signature.c_str(), path.c_str());
  }
  DAG call = newFUNCTION(naminstall("call_external"),
                         Sequence({NewInteger(classId), NewInteger(methodId), strinstall(signature.c_str()),
                                   strinstall(path.c_str()), naminstall("false"), args}));
  return Simplify(call, 1, state);
}

DAG CallJavaExternal(DAG link, DAG arguments, _ThreadLocalData *state) {
  (void)state;
  if (Java.shutdown) RaiseShutdown();
  if (Java.bridge == nullptr || Java.machine == nullptr) KernelException(kMsgShutdown);
  if (Java.call == nullptr) Java.call = reinterpret_cast<CallJavaFunction>(BridgeEntry("CallJava", 24));
  const char *classPath = DagText(DagOp(link, 4));
  if (SecureModeOn()) CheckJavaClassPathAccess(classPath);
  const char *signature = DagText(DagOp(link, 3));
  JavaType resultType;
  std::vector<JavaType> types = ParameterTypes(signature, &resultType);
  Word n = DagLength(arguments) - 1;
  if ((size_t)n != types.size()) KernelException(kMsgArgumentCount);
  BridgeArguments store;
  std::vector<JavaBridgeValue> values(types.size());
  for (size_t i = 0; i < types.size(); i++) ToBridgeValue(DagOp(arguments, (Word)i + 1), types[i], 0, &values[i], &store);
  const JavaBridgeValue *result = nullptr;
  char refusal[1024] = "";
  int answer = Java.call(Java.machine, IntegerValue(DagOp(link, 1)), IntegerValue(DagOp(link, 2)), signature, classPath,
                         values.data(), (int64_t)values.size(), &result, refusal, sizeof refusal);
  if (answer == kJavaBridgeDead) ReportJavaVmDeath();
  if (answer != kJavaBridgeDone) KernelException(kMsgBridgeRefusal, strinstall(refusal));
  return FromBridgeValue(result);
}

void CloseJavaVM(int quitting, int force) {
  if (force == 0) {
    MutexRegion hold(KernelOptionsMutex);
    if (KernelOptions.restartjvm == 0) return;
  }
  MutexRegion hold(KernelVectorMutex);
  if (Java.machine != nullptr && !Java.shutdown && Java.bridge != nullptr)
    reinterpret_cast<CloseJvmFunction>(BridgeEntry("CloseJVM", 8))(Java.machine, quitting);
  ForgetMachine(true);
  Java.shutdown = false;
}

void PreloadJavaSignalChaining() {
  // A kernel without the bridge never starts a machine.
  if (!IsExistingPath((KernelLibraryDirectory() + "/libdedadiviz.so").c_str())) return;
  const char *named = getenv("KOVRA_JRE_PATH");
  std::string jdk = named != nullptr && named[0] != '\0' ? named : "/usr/lib/jvm/default-java";
  for (const char *place : {"/lib/libjsig.so", "/jre/lib/libjsig.so"}) {
    std::string path = jdk + place;
    if (IsExistingPath(path.c_str()) && dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL) != nullptr) return;
  }
}
