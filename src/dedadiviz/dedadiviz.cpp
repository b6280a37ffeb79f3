// The Java bridge library: starts one Java virtual machine per process and calls static methods of it for
// the kernel's Java externals. Every JNI call runs on one thread of the bridge's own, so that a machine that
// ends (System.exit, a fatal error) strands that thread and never the kernel's: the kernel's thread converts
// the arguments to plain values, hands them over, waits for the answer or the machine's end, and builds the
// result. Kernel errors are raised only on the kernel's thread, after every JNI frame has been left.
#include <dlfcn.h>
#include <jni.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kovrac.h"

#define BRIDGE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A machine whose own threads keep it from ending does not hold up the kernel's quit longer than this.
constexpr int kQuitBoundSeconds = 10;

const char kMsgJavaException[] = "Java exception: %1";
const char kMsgClassNotFound[] = "could not find Java class %1: %2";
const char kMsgMethodNotFound[] = "could not find static method %1 with signature %2: %3";
const char kMsgBadSignature[] = "invalid Java signature %1";
const char kMsgArgumentCount[] = "Java method expects %1 arguments";
const char kMsgArgumentKind[] = "invalid argument for Java parameter of type %1: %2";
const char kMsgNoStringResult[] = "Java method answered a null string";

// ---- Plain values, passed between the kernel's thread and the Java thread ----

struct Value {
  char code = 'V';  // the signature code of the value; '[' for an array
  int64_t integer = 0;
  double real = 0;
  bool null = false;
  std::string text;
  std::vector<Value> items;
};

// One parameter or result type of a signature: its code, and for arrays the element's.
struct TypeCode {
  int dims = 0;
  char element = 'V';  // B S I J F D C Z, 'L' for a string
};

bool ParseType(const char *&p, TypeCode *t) {
  t->dims = 0;
  while (*p == '[') t->dims++, p++;
  switch (*p) {
    case 'B': case 'S': case 'I': case 'J': case 'F': case 'D': case 'C': case 'Z':
      t->element = *p++;
      return true;
    case 'V':
      t->element = 'V';
      p++;
      return t->dims == 0;
    case 'L':
      if (strncmp(p, "Ljava/lang/String;", 18) != 0) return false;
      t->element = 'L';
      p += 18;
      return true;
    default:
      return false;
  }
}

bool ParseSignature(const char *signature, std::vector<TypeCode> *parameters, TypeCode *result) {
  const char *p = signature;
  if (*p++ != '(') return false;
  while (*p != ')') {
    if (*p == '\0') return false;
    TypeCode t;
    if (!ParseType(p, &t) || t.element == 'V') return false;
    parameters->push_back(t);
  }
  p++;
  return ParseType(p, result) && *p == '\0';
}

std::string TypeText(const TypeCode &t) {
  std::string s = t.element == 'L' ? "String" : std::string(1, t.element);
  for (int i = 0; i < t.dims; i++) s += "[]";
  return s;
}

// ---- The process-wide state ----

struct Bridge {
  KKernelVector kv = nullptr;
  JavaVM *vm = nullptr;
  JNIEnv *env = nullptr;  // of the Java thread
  jclass loaderClass = nullptr;
  jmethodID loaderFind = nullptr, loaderReset = nullptr;
  // Classes resolved since the last reset; a class identifier is its index plus one, with the generation
  // in the high bits, so that an identifier from before a reset is refused.
  std::vector<jclass> classes;
  int64_t generation = 1;
  bool dead = false, destroyed = false;
  std::string terminateMessage;
  std::string output;  // what the machine printed, kept for the terminate message

  pthread_mutex_t jobs = PTHREAD_MUTEX_INITIALIZER;
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
  std::function<void()> *job = nullptr;
  bool jobDone = false;
  bool threadStarted = false;
};

// Never destroyed: a machine that ended keeps the Java thread waiting on it until the process exits.
Bridge &State() {
  static Bridge *bridge = new Bridge;
  return *bridge;
}

struct Locked {
  Locked() { pthread_mutex_lock(&State().lock); }
  ~Locked() { pthread_mutex_unlock(&State().lock); }
};

void MarkDead(const std::string &message) {
  Bridge &b = State();
  Locked hold;
  if (!b.dead) {
    b.dead = true;
    b.terminateMessage = message;
    if (!b.output.empty()) b.terminateMessage += (message.empty() ? "" : ": ") + b.output;
  }
  pthread_cond_broadcast(&b.changed);
}

// The machine's hooks. Returning from the exit or abort hook would end the process, so the thread that
// called it waits here for good once the kernel has been told.
[[noreturn]] void Strand() {
  for (;;) pause();
}

void JNICALL OnExit(jint code) {
  MarkDead("exit code " + std::to_string((int)code));
  Strand();
}

void JNICALL OnAbort() {
  MarkDead("abort");
  Strand();
}

jint JNICALL OnPrint(FILE *, const char *format, va_list ap) {
  char text[1024];
  int n = vsnprintf(text, sizeof text, format, ap);
  Bridge &b = State();
  Locked hold;
  if (b.output.size() < 4096) b.output += text;
  while (!b.output.empty() && (b.output.back() == '\n' || b.output.back() == '\r')) b.output.pop_back();
  return n;
}

void *JavaThreadMain(void *) {
  Bridge &b = State();
  Locked hold;
  for (;;) {
    while (b.job == nullptr || b.jobDone) pthread_cond_wait(&b.changed, &b.lock);
    std::function<void()> *job = b.job;
    pthread_mutex_unlock(&b.lock);
    (*job)();
    pthread_mutex_lock(&b.lock);
    b.jobDone = true;
    pthread_cond_broadcast(&b.changed);
  }
  return nullptr;
}

// Runs the job on the Java thread; false when the machine ended before it finished, or when a bound in
// seconds is given and passed first.
bool RunOnJavaThread(const std::function<void()> &work, int boundSeconds = 0) {
  Bridge &b = State();
  std::function<void()> job = work;
  // One job at a time, whichever kernel thread asks.
  pthread_mutex_lock(&b.jobs);
  struct Release {
    ~Release() { pthread_mutex_unlock(&State().jobs); }
  } release;
  Locked hold;
  if (b.dead || (b.job != nullptr && !b.jobDone)) return false;
  if (!b.threadStarted) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 16 << 20);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int failed = pthread_create(&thread, &attributes, JavaThreadMain, nullptr);
    pthread_attr_destroy(&attributes);
    if (failed != 0) return false;
    b.threadStarted = true;
  }
  b.job = &job;
  b.jobDone = false;
  pthread_cond_broadcast(&b.changed);
  timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += boundSeconds;
  while (!b.jobDone && !b.dead) {
    if (boundSeconds == 0) pthread_cond_wait(&b.changed, &b.lock);
    else if (pthread_cond_timedwait(&b.changed, &b.lock, &until) == ETIMEDOUT) break;
  }
  bool done = b.jobDone;
  // A job still running keeps its pointer; a later job is refused, since the thread is not back.
  if (done) b.job = nullptr;
  return done;
}

// The exception pending on the Java thread as text, cleared.
std::string TakeException(JNIEnv *env) {
  jthrowable thrown = env->ExceptionOccurred();
  if (thrown == nullptr) return std::string();
  env->ExceptionClear();
  std::string text = "unknown";
  jclass object = env->FindClass("java/lang/Object");
  jmethodID toString = object != nullptr ? env->GetMethodID(object, "toString", "()Ljava/lang/String;") : nullptr;
  jstring s = toString != nullptr ? (jstring)env->CallObjectMethod(thrown, toString) : nullptr;
  if (s != nullptr && !env->ExceptionCheck()) {
    const char *chars = env->GetStringUTFChars(s, nullptr);
    if (chars != nullptr) {
      text = chars;
      env->ReleaseStringUTFChars(s, chars);
    }
  }
  env->ExceptionClear();
  return text;
}

std::string LibraryDirectory() {
  Dl_info info;
  if (dladdr((void *)&LibraryDirectory, &info) == 0 || info.dli_fname == nullptr) return ".";
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string JdkDirectory() {
  const char *named = getenv("KOVRA_JRE_PATH");
  return named != nullptr && named[0] != '\0' ? named : "/usr/lib/jvm/default-java";
}

void *OpenJvmLibrary() {
  std::string jdk = JdkDirectory();
  for (const char *place : {"/lib/server/libjvm.so", "/jre/lib/server/libjvm.so", "/lib/amd64/server/libjvm.so"}) {
    void *h = dlopen((jdk + place).c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (h != nullptr) return h;
  }
  return nullptr;
}

bool Exists(const std::string &path) { return access(path.c_str(), R_OK) == 0; }

std::string PathList(std::string text) {
  for (char &c : text) c = c == ';' ? ':' : c;
  return text;
}

typedef jint (*CreateJavaVMFunction)(JavaVM **, void **, void *);

// Starts the machine from the kernel's options on the Java thread. The launcher's "-jar <jar>" pair means
// nothing to JNI: the jar joins the class path instead, as does our own externalcall.jar when the
// installation has none.
bool StartMachine(int count, char **options) {
  Bridge &b = State();
  std::vector<std::string> texts;
  std::string classPath, jar;
  for (int i = 0; i < count; i++) {
    std::string o = options[i] != nullptr ? options[i] : "";
    if (o == "-jar") {
      if (i + 1 < count && options[i + 1] != nullptr) jar = options[++i];
      continue;
    }
    if (o.rfind("-Djava.class.path=", 0) == 0) {
      classPath = PathList(o.substr(18));
      continue;
    }
    if (o.rfind("-Dcom.oxbane.externalcall.customclasspath=", 0) == 0) o = PathList(o);
    texts.push_back(o);
  }
  if (jar.empty() || !Exists(jar)) jar = LibraryDirectory() + "/externalcall.jar";
  classPath = classPath.empty() ? jar : classPath + ":" + jar;
  texts.push_back("-Djava.class.path=" + classPath);
  // The kernel keeps its own signals; no performance file is left behind by a machine that never ends.
  texts.push_back("-Xrs");
  texts.push_back("-XX:-UsePerfData");

  std::vector<JavaVMOption> list;
  for (std::string &t : texts) list.push_back(JavaVMOption{const_cast<char *>(t.c_str()), nullptr});
  list.push_back(JavaVMOption{const_cast<char *>("exit"), (void *)&OnExit});
  list.push_back(JavaVMOption{const_cast<char *>("abort"), (void *)&OnAbort});
  list.push_back(JavaVMOption{const_cast<char *>("vfprintf"), (void *)&OnPrint});
  JavaVMInitArgs arguments;
  arguments.version = JNI_VERSION_1_8;
  arguments.nOptions = (jint)list.size();
  arguments.options = list.data();
  arguments.ignoreUnrecognized = JNI_FALSE;

  void *library = OpenJvmLibrary();
  CreateJavaVMFunction create =
      library != nullptr ? (CreateJavaVMFunction)dlsym(library, "JNI_CreateJavaVM") : nullptr;
  if (create == nullptr) return false;
  JavaVM *vm = nullptr;
  JNIEnv *env = nullptr;
  if (create(&vm, (void **)&env, &arguments) != JNI_OK) return false;
  jclass loader = env->FindClass("kovra/externalcall/Loader");
  if (loader == nullptr) {
    env->ExceptionClear();
    return false;
  }
  b.loaderClass = (jclass)env->NewGlobalRef(loader);
  b.loaderFind = env->GetStaticMethodID(loader, "find", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/Class;");
  b.loaderReset = env->GetStaticMethodID(loader, "reset", "()V");
  if (b.loaderFind == nullptr || b.loaderReset == nullptr) {
    env->ExceptionClear();
    return false;
  }
  b.vm = vm;
  b.env = env;
  return true;
}

// ---- Arguments: kernel objects to plain values (kernel thread) ----

void ToValue(KKernelVector kv, ALGEB x, const TypeCode &t, int depth, Value *v);

void ArrayToValue(KKernelVector kv, ALGEB x, const TypeCode &t, int depth, Value *v) {
  TypeCode element = t;
  element.dims = t.dims - depth - 1;
  v->code = '[';
  if (IsKovraList(kv, x)) {
    K_INT n = KovraNumArgs(kv, x);
    v->items.resize((size_t)n);
    for (K_INT i = 1; i <= n; i++) ToValue(kv, KovraListSelect(kv, x, i), t, depth + 1, &v->items[(size_t)i - 1]);
    return;
  }
  if (!IsKovraRTable(kv, x) || RTableNumDimensions(kv, x) != t.dims - depth)
    KovraRaiseError(kv, kMsgArgumentKind, ToKovraString(kv, const_cast<char *>(TypeText(t).c_str())), x);
  // An rtable of d dimensions gives the arrays of its leading index in turn.
  int dims = (int)RTableNumDimensions(kv, x);
  std::vector<K_INT> low(dims), high(dims), index(dims);
  for (int d = 0; d < dims; d++) low[d] = RTableLowerBound(kv, x, d + 1), high[d] = RTableUpperBound(kv, x, d + 1);
  std::function<void(int, Value *)> fill = [&](int d, Value *into) {
    into->code = '[';
    K_INT n = high[d] >= low[d] ? high[d] - low[d] + 1 : 0;
    into->items.resize((size_t)n);
    for (K_INT i = 0; i < n; i++) {
      index[d] = low[d] + i;
      if (d + 1 < dims) fill(d + 1, &into->items[(size_t)i]);
      else ToValue(kv, RTableSelectAlgeb(kv, x, index.data()), t, t.dims, &into->items[(size_t)i]);
    }
  };
  fill(0, v);
  (void)element;
}

void ToValue(KKernelVector kv, ALGEB x, const TypeCode &t, int depth, Value *v) {
  if (depth < t.dims) return ArrayToValue(kv, x, t, depth, v);
  v->code = t.element;
  switch (t.element) {
    case 'B': v->integer = KovraToInteger8(kv, x); break;
    case 'S': v->integer = KovraToInteger16(kv, x); break;
    case 'I': v->integer = KovraToInteger32(kv, x); break;
    case 'J': v->integer = KovraToInteger64(kv, x); break;
    case 'F': case 'D': v->real = KovraToFloat64(kv, x); break;
    case 'Z': v->integer = KovraToK_BOOL(kv, x) ? 1 : 0; break;
    case 'C': {
      if (IsKovraString(kv, x)) {
        const char *s = KovraToString(kv, x);
        if (s[0] != '\0' && s[1] == '\0') {
          v->integer = (unsigned char)s[0];
          break;
        }
      } else if (IsKovraInteger(kv, x)) {
        v->integer = KovraToInteger16(kv, x);
        break;
      }
      KovraRaiseError(kv, kMsgArgumentKind, ToKovraString(kv, const_cast<char *>("char")), x);
      break;
    }
    default:
      if (!IsKovraString(kv, x))
        KovraRaiseError(kv, kMsgArgumentKind, ToKovraString(kv, const_cast<char *>("String")), x);
      v->text = KovraToString(kv, x);
  }
}

// ---- Values to Java and back (Java thread) ----

jobject NewJavaArray(JNIEnv *env, const Value &v, const TypeCode &t, int depth);

jvalue ToJava(JNIEnv *env, const Value &v, const TypeCode &t, int depth) {
  jvalue j;
  j.j = 0;
  if (depth < t.dims) {
    j.l = NewJavaArray(env, v, t, depth);
    return j;
  }
  switch (t.element) {
    case 'B': j.b = (jbyte)v.integer; break;
    case 'S': j.s = (jshort)v.integer; break;
    case 'I': j.i = (jint)v.integer; break;
    case 'J': j.j = (jlong)v.integer; break;
    case 'F': j.f = (jfloat)v.real; break;
    case 'D': j.d = v.real; break;
    case 'Z': j.z = v.integer != 0 ? JNI_TRUE : JNI_FALSE; break;
    case 'C': j.c = (jchar)v.integer; break;
    default: j.l = env->NewStringUTF(v.text.c_str());
  }
  return j;
}

template <typename J, typename Array, Array (JNIEnv::*make)(jsize), void (JNIEnv::*set)(Array, jsize, jsize, const J *)>
jobject PrimitiveArray(JNIEnv *env, const Value &v, char code) {
  jsize n = (jsize)v.items.size();
  Array a = (env->*make)(n);
  if (a == nullptr) return nullptr;
  std::vector<J> data((size_t)n);
  for (jsize i = 0; i < n; i++)
    data[(size_t)i] = code == 'F' || code == 'D' ? (J)v.items[(size_t)i].real : (J)v.items[(size_t)i].integer;
  (env->*set)(a, 0, n, data.data());
  return a;
}

jobject NewJavaArray(JNIEnv *env, const Value &v, const TypeCode &t, int depth) {
  if (depth + 1 == t.dims) {
    switch (t.element) {
      case 'B': return PrimitiveArray<jbyte, jbyteArray, &JNIEnv::NewByteArray, &JNIEnv::SetByteArrayRegion>(env, v, 'B');
      case 'S': return PrimitiveArray<jshort, jshortArray, &JNIEnv::NewShortArray, &JNIEnv::SetShortArrayRegion>(env, v, 'S');
      case 'I': return PrimitiveArray<jint, jintArray, &JNIEnv::NewIntArray, &JNIEnv::SetIntArrayRegion>(env, v, 'I');
      case 'J': return PrimitiveArray<jlong, jlongArray, &JNIEnv::NewLongArray, &JNIEnv::SetLongArrayRegion>(env, v, 'J');
      case 'F': return PrimitiveArray<jfloat, jfloatArray, &JNIEnv::NewFloatArray, &JNIEnv::SetFloatArrayRegion>(env, v, 'F');
      case 'D': return PrimitiveArray<jdouble, jdoubleArray, &JNIEnv::NewDoubleArray, &JNIEnv::SetDoubleArrayRegion>(env, v, 'D');
      case 'Z': return PrimitiveArray<jboolean, jbooleanArray, &JNIEnv::NewBooleanArray, &JNIEnv::SetBooleanArrayRegion>(env, v, 'Z');
      case 'C': return PrimitiveArray<jchar, jcharArray, &JNIEnv::NewCharArray, &JNIEnv::SetCharArrayRegion>(env, v, 'C');
      default: break;
    }
  }
  std::string inner;
  for (int d = depth + 1; d < t.dims; d++) inner += '[';
  inner += t.element == 'L' ? "Ljava/lang/String;" : std::string(1, t.element);
  if (depth + 1 == t.dims) inner = "java/lang/String";
  jclass elementClass = env->FindClass(inner.c_str());
  if (elementClass == nullptr) return nullptr;
  jobjectArray a = env->NewObjectArray((jsize)v.items.size(), elementClass, nullptr);
  if (a == nullptr) return nullptr;
  for (size_t i = 0; i < v.items.size(); i++) {
    jobject e = ToJava(env, v.items[i], t, depth + 1).l;
    if (env->ExceptionCheck()) return nullptr;
    env->SetObjectArrayElement(a, (jsize)i, e);
    env->DeleteLocalRef(e);
  }
  return a;
}

void FromJavaObject(JNIEnv *env, jobject o, const TypeCode &t, int depth, Value *v);

template <typename J, typename Array, void (JNIEnv::*get)(Array, jsize, jsize, J *)>
void ReadPrimitiveArray(JNIEnv *env, jobject o, char code, Value *v) {
  Array a = (Array)o;
  jsize n = env->GetArrayLength(a);
  std::vector<J> data((size_t)n);
  (env->*get)(a, 0, n, data.data());
  v->items.resize((size_t)n);
  for (jsize i = 0; i < n; i++) {
    Value &e = v->items[(size_t)i];
    e.code = code;
    if (code == 'F' || code == 'D') e.real = (double)data[(size_t)i];
    else e.integer = (int64_t)data[(size_t)i];
  }
}

void FromJavaObject(JNIEnv *env, jobject o, const TypeCode &t, int depth, Value *v) {
  if (o == nullptr) {
    v->null = true;
    return;
  }
  if (depth == t.dims) {
    v->code = 'L';
    const char *chars = env->GetStringUTFChars((jstring)o, nullptr);
    if (chars != nullptr) {
      v->text = chars;
      env->ReleaseStringUTFChars((jstring)o, chars);
    }
    return;
  }
  v->code = '[';
  if (depth + 1 == t.dims) {
    switch (t.element) {
      case 'B': return ReadPrimitiveArray<jbyte, jbyteArray, &JNIEnv::GetByteArrayRegion>(env, o, 'B', v);
      case 'S': return ReadPrimitiveArray<jshort, jshortArray, &JNIEnv::GetShortArrayRegion>(env, o, 'S', v);
      case 'I': return ReadPrimitiveArray<jint, jintArray, &JNIEnv::GetIntArrayRegion>(env, o, 'I', v);
      case 'J': return ReadPrimitiveArray<jlong, jlongArray, &JNIEnv::GetLongArrayRegion>(env, o, 'J', v);
      case 'F': return ReadPrimitiveArray<jfloat, jfloatArray, &JNIEnv::GetFloatArrayRegion>(env, o, 'F', v);
      case 'D': return ReadPrimitiveArray<jdouble, jdoubleArray, &JNIEnv::GetDoubleArrayRegion>(env, o, 'D', v);
      case 'Z': return ReadPrimitiveArray<jboolean, jbooleanArray, &JNIEnv::GetBooleanArrayRegion>(env, o, 'Z', v);
      case 'C': return ReadPrimitiveArray<jchar, jcharArray, &JNIEnv::GetCharArrayRegion>(env, o, 'C', v);
      default: break;
    }
  }
  jobjectArray a = (jobjectArray)o;
  jsize n = env->GetArrayLength(a);
  v->items.resize((size_t)n);
  for (jsize i = 0; i < n; i++) {
    jobject e = env->GetObjectArrayElement(a, i);
    FromJavaObject(env, e, t, depth + 1, &v->items[(size_t)i]);
    env->DeleteLocalRef(e);
  }
}

// ---- Results: plain values to kernel objects (kernel thread) ----

ALGEB ToKernel(KKernelVector kv, const Value &v) {
  switch (v.code) {
    case '[': {
      ALGEB list = KovraListAlloc(kv, (K_INT)v.items.size());
      for (size_t i = 0; i < v.items.size(); i++) KovraListAssign(kv, list, (K_INT)i + 1, ToKernel(kv, v.items[i]));
      return list;
    }
    case 'B': case 'S': case 'I': case 'J': return ToKovraInteger64(kv, v.integer);
    case 'F': case 'D': return ToKovraFloat(kv, v.real);
    case 'Z': return ToKovraBoolean(kv, v.integer != 0);
    case 'C': {
      char text[2] = {(char)v.integer, '\0'};
      return ToKovraString(kv, text);
    }
    case 'L':
      if (v.null) KovraRaiseError(kv, kMsgNoStringResult, nullptr, nullptr);
      return ToKovraString(kv, const_cast<char *>(v.text.c_str()));
    default: return ToKovraNULL(kv);
  }
}

ALGEB Text(KKernelVector kv, const std::string &s) { return ToKovraString(kv, const_cast<char *>(s.c_str())); }

}  // namespace

BRIDGE_EXPORT void *InitialiseJVM(KKernelVector kv, const char *root, int count, char **options) {
  (void)root;
  Bridge &b = State();
  b.kv = kv;
  if (b.vm != nullptr) return b.dead || b.destroyed ? nullptr : b.vm;
  if (b.dead || b.destroyed) return nullptr;
  bool started = false;
  if (!RunOnJavaThread([&] { started = StartMachine(count, options); })) return nullptr;
  return started ? b.vm : nullptr;
}

// Nonzero with the identifiers when the class and method are found; a missing class or method is an
// error of the caller, raised here, not the machine's death; zero only when the machine has ended.
BRIDGE_EXPORT int ResolveClassAndMethod(const char *className, const char *methodName, const char *signature,
                                        const char *classPath, int64_t *classId, int64_t *methodId, void *vm) {
  Bridge &b = State();
  KKernelVector kv = b.kv;
  std::vector<TypeCode> parameters;
  TypeCode result;
  if (!ParseSignature(signature, &parameters, &result)) KovraRaiseError(kv, kMsgBadSignature, Text(kv, signature), nullptr);
  if (vm == nullptr || vm != b.vm) return 0;
  std::string dotted = className;
  for (char &c : dotted) c = c == '/' ? '.' : c;
  std::string path = classPath != nullptr ? PathList(classPath) : "";
  std::string classError, methodError;
  int64_t foundClass = 0, foundMethod = 0;
  bool done = RunOnJavaThread([&] {
    JNIEnv *env = b.env;
    env->PushLocalFrame(16);
    jstring name = env->NewStringUTF(dotted.c_str());
    jstring where = path.empty() ? nullptr : env->NewStringUTF(path.c_str());
    jclass c = (jclass)env->CallStaticObjectMethod(b.loaderClass, b.loaderFind, name, where);
    if (c == nullptr || env->ExceptionCheck()) {
      classError = TakeException(env);
    } else {
      jmethodID m = env->GetStaticMethodID(c, methodName, signature);
      if (m == nullptr) {
        methodError = TakeException(env);
      } else {
        b.classes.push_back((jclass)env->NewGlobalRef(c));
        foundClass = (b.generation << 32) | (int64_t)b.classes.size();
        foundMethod = (int64_t)(intptr_t)m;
      }
    }
    env->PopLocalFrame(nullptr);
  });
  if (!done) return 0;
  if (!classError.empty()) KovraRaiseError(kv, kMsgClassNotFound, Text(kv, className), Text(kv, classError));
  if (!methodError.empty()) {
    KovraRaiseError(kv, kMsgMethodNotFound, Text(kv, methodName), Text(kv, signature + (": " + methodError)));
  }
  *classId = foundClass;
  *methodId = foundMethod;
  return 1;
}

// The result, or null when the machine ended during the call.
BRIDGE_EXPORT ALGEB CallJava(void *vm, int64_t classId, int64_t methodId, const char *signature,
                             const char *classPath, ALGEB args) {
  (void)classPath;
  Bridge &b = State();
  KKernelVector kv = b.kv;
  std::vector<TypeCode> parameters;
  TypeCode result;
  if (!ParseSignature(signature, &parameters, &result)) KovraRaiseError(kv, kMsgBadSignature, Text(kv, signature), nullptr);
  if (vm == nullptr || vm != b.vm || b.dead) return nullptr;
  size_t slot = (size_t)(classId & 0xffffffff);
  if ((classId >> 32) != b.generation || slot == 0 || slot > b.classes.size() || methodId == 0)
    KovraRaiseError(kv, kMsgBadSignature, Text(kv, signature), nullptr);
  K_INT n = KovraNumArgs(kv, args);
  if ((size_t)n != parameters.size())
    KovraRaiseError(kv, kMsgArgumentCount, ToKovraInteger64(kv, (INTEGER64)parameters.size()), nullptr);
  std::vector<Value> values(parameters.size());
  for (size_t i = 0; i < parameters.size(); i++)
    ToValue(kv, KovraExpseqSelect(kv, args, (K_INT)i + 1), parameters[i], 0, &values[i]);

  Value answer;
  std::string exception;
  jclass c = b.classes[slot - 1];
  jmethodID m = (jmethodID)(intptr_t)methodId;
  bool done = RunOnJavaThread([&] {
    JNIEnv *env = b.env;
    env->PushLocalFrame((jint)parameters.size() + 16);
    std::vector<jvalue> j(parameters.size());
    for (size_t i = 0; i < parameters.size() && !env->ExceptionCheck(); i++) j[i] = ToJava(env, values[i], parameters[i], 0);
    if (!env->ExceptionCheck()) {
      answer.code = result.dims > 0 ? '[' : result.element;
      const jvalue *a = j.data();
      if (result.dims > 0 || result.element == 'L') {
        jobject o = env->CallStaticObjectMethodA(c, m, a);
        if (!env->ExceptionCheck()) FromJavaObject(env, o, result, 0, &answer);
      } else {
        switch (result.element) {
          case 'B': answer.integer = env->CallStaticByteMethodA(c, m, a); break;
          case 'S': answer.integer = env->CallStaticShortMethodA(c, m, a); break;
          case 'I': answer.integer = env->CallStaticIntMethodA(c, m, a); break;
          case 'J': answer.integer = env->CallStaticLongMethodA(c, m, a); break;
          case 'F': answer.real = env->CallStaticFloatMethodA(c, m, a); break;
          case 'D': answer.real = env->CallStaticDoubleMethodA(c, m, a); break;
          case 'Z': answer.integer = env->CallStaticBooleanMethodA(c, m, a); break;
          case 'C': answer.integer = env->CallStaticCharMethodA(c, m, a); break;
          default: env->CallStaticVoidMethodA(c, m, a); break;
        }
      }
    }
    exception = TakeException(env);
    env->PopLocalFrame(nullptr);
  });
  if (!done) return nullptr;
  if (!exception.empty()) KovraRaiseError(kv, kMsgJavaException, Text(kv, exception), nullptr);
  return ToKernel(kv, answer);
}

// Quitting destroys the machine; otherwise (a kernel restart) the classes and their loaders are dropped and
// the machine is kept, since a process can start only one.
BRIDGE_EXPORT void CloseJVM(void *vm, int quitting) {
  Bridge &b = State();
  if (vm == nullptr || vm != b.vm || b.dead || b.destroyed) return;
  RunOnJavaThread([&] {
    JNIEnv *env = b.env;
    for (jclass c : b.classes) env->DeleteGlobalRef(c);
    b.classes.clear();
    b.generation++;
    env->CallStaticVoidMethod(b.loaderClass, b.loaderReset);
    env->ExceptionClear();
    if (quitting) {
      b.vm->DestroyJavaVM();
      b.destroyed = true;
    }
  }, quitting ? kQuitBoundSeconds : 0);
}

BRIDGE_EXPORT const char *getTerminateMessage() {
  Bridge &b = State();
  Locked hold;
  return b.terminateMessage.c_str();
}
