// The Java bridge library: starts one Java virtual machine per process and calls static methods of it for
// the kernel's Java externals. Every JNI call runs on one thread of the bridge's own, so that a machine that
// ends (System.exit, a fatal error) strands that thread and never the kernel's: the kernel hands over its
// arguments as plain values, waits for the answer or the machine's end, and builds the result itself. The
// bridge touches no kernel object and raises nothing: a refusal comes back as its text, and the kernel raises
// it once every JNI frame has been left.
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
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "java_bridge.h"

#define BRIDGE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A machine whose own threads keep it from ending does not hold up the kernel's quit longer than this.
constexpr int kQuitBoundSeconds = 10;

const char kMsgJavaException[] = "Java exception: ";
const char kMsgClassNotFound[] = "could not find Java class ";
const char kMsgMethodNotFound[] = "could not find static method ";
const char kMsgBadSignature[] = "invalid Java signature ";
const char kMsgBadIdentifier[] = "unknown Java class or method identifier";
const char kMsgArgumentCount[] = "wrong number of arguments for the Java method";

void Report(char *error, size_t size, const std::string &text) {
  if (error != nullptr && size > 0) snprintf(error, size, "%s", text.c_str());
}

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

// ---- The process-wide state ----

struct Bridge {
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

// ---- Values to Java and back (Java thread) ----

jobject NewJavaArray(JNIEnv *env, const JavaBridgeValue &v, const TypeCode &t, int depth);

jvalue ToJava(JNIEnv *env, const JavaBridgeValue &v, const TypeCode &t, int depth) {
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
    default: j.l = v.code == 'N' || v.text == nullptr ? nullptr : env->NewStringUTF(v.text);
  }
  return j;
}

template <typename J, typename Array, Array (JNIEnv::*make)(jsize), void (JNIEnv::*set)(Array, jsize, jsize, const J *)>
jobject PrimitiveArray(JNIEnv *env, const JavaBridgeValue &v, char code) {
  jsize n = (jsize)v.count;
  Array a = (env->*make)(n);
  if (a == nullptr) return nullptr;
  std::vector<J> data((size_t)n);
  for (jsize i = 0; i < n; i++)
    data[(size_t)i] = code == 'F' || code == 'D' ? (J)v.items[i].real : (J)v.items[i].integer;
  (env->*set)(a, 0, n, data.data());
  return a;
}

jobject NewJavaArray(JNIEnv *env, const JavaBridgeValue &v, const TypeCode &t, int depth) {
  if (v.code != '[') return nullptr;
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
  jobjectArray a = env->NewObjectArray((jsize)v.count, elementClass, nullptr);
  if (a == nullptr) return nullptr;
  for (int64_t i = 0; i < v.count; i++) {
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

// ---- Results: the bridge's values as the plain values the kernel reads ----

// Holds the last result until the next call. Each array's items are one vector of their own, so that the
// kernel may index them.
std::deque<std::vector<JavaBridgeValue>> ResultArrays;
JavaBridgeValue ResultRoot;
Value ResultTree;

void Flatten(const Value &v, JavaBridgeValue *cell) {
  cell->code = v.null ? 'N' : v.code;
  cell->integer = v.integer;
  cell->real = v.real;
  cell->text = v.text.c_str();
  cell->count = (int64_t)v.items.size();
  cell->items = nullptr;
  if (v.items.empty()) return;
  ResultArrays.emplace_back(v.items.size());
  std::vector<JavaBridgeValue> &items = ResultArrays.back();
  for (size_t i = 0; i < v.items.size(); i++) Flatten(v.items[i], &items[i]);
  cell->items = items.data();
}

}  // namespace

// The kernel vector is not used: the bridge exchanges plain values with the kernel.
BRIDGE_EXPORT void *InitialiseJVM(void *kernelVector, const char *root, int count, char **options) {
  (void)kernelVector, (void)root;
  Bridge &b = State();
  if (b.vm != nullptr) return b.dead || b.destroyed ? nullptr : b.vm;
  if (b.dead || b.destroyed) return nullptr;
  bool started = false;
  if (!RunOnJavaThread([&] { started = StartMachine(count, options); })) return nullptr;
  return started ? b.vm : nullptr;
}

// Done with the identifiers when the class and method are found; a missing class or method is refused with
// its text (the caller's mistake, not the machine's end); dead only when the machine has ended.
BRIDGE_EXPORT int ResolveClassAndMethod(const char *className, const char *methodName, const char *signature,
                                        const char *classPath, int64_t *classId, int64_t *methodId, void *vm,
                                        char *error, size_t errorSize) {
  Bridge &b = State();
  std::vector<TypeCode> parameters;
  TypeCode result;
  if (!ParseSignature(signature, &parameters, &result)) {
    Report(error, errorSize, kMsgBadSignature + std::string(signature));
    return kJavaBridgeRefused;
  }
  if (vm == nullptr || vm != b.vm) return kJavaBridgeDead;
  std::string dotted = className;
  for (char &c : dotted) c = c == '/' ? '.' : c;
  std::string path = classPath != nullptr ? PathList(classPath) : "";
  std::string refusal;
  int64_t foundClass = 0, foundMethod = 0;
  bool done = RunOnJavaThread([&] {
    JNIEnv *env = b.env;
    env->PushLocalFrame(16);
    jstring name = env->NewStringUTF(dotted.c_str());
    jstring where = path.empty() ? nullptr : env->NewStringUTF(path.c_str());
    jclass c = (jclass)env->CallStaticObjectMethod(b.loaderClass, b.loaderFind, name, where);
    if (c == nullptr || env->ExceptionCheck()) {
      refusal = kMsgClassNotFound + std::string(className) + ": " + TakeException(env);
    } else {
      jmethodID m = env->GetStaticMethodID(c, methodName, signature);
      if (m == nullptr) {
        refusal = kMsgMethodNotFound + std::string(methodName) + signature + " in " + className + ": " + TakeException(env);
      } else {
        b.classes.push_back((jclass)env->NewGlobalRef(c));
        foundClass = (b.generation << 32) | (int64_t)b.classes.size();
        foundMethod = (int64_t)(intptr_t)m;
      }
    }
    env->PopLocalFrame(nullptr);
  });
  if (!done) return kJavaBridgeDead;
  if (!refusal.empty()) {
    Report(error, errorSize, refusal);
    return kJavaBridgeRefused;
  }
  *classId = foundClass;
  *methodId = foundMethod;
  return kJavaBridgeDone;
}

// Done with *result (valid until the next call), refused with the text of a Java exception or of arguments
// that do not fit the signature, or dead when the machine ended during the call.
BRIDGE_EXPORT int CallJava(void *vm, int64_t classId, int64_t methodId, const char *signature, const char *classPath,
                           const JavaBridgeValue *arguments, int64_t count, const JavaBridgeValue **result,
                           char *error, size_t errorSize) {
  (void)classPath;
  Bridge &b = State();
  std::vector<TypeCode> parameters;
  TypeCode type;
  if (!ParseSignature(signature, &parameters, &type)) {
    Report(error, errorSize, kMsgBadSignature + std::string(signature));
    return kJavaBridgeRefused;
  }
  if (vm == nullptr || vm != b.vm || b.dead) return kJavaBridgeDead;
  size_t slot = (size_t)(classId & 0xffffffff);
  if ((classId >> 32) != b.generation || slot == 0 || slot > b.classes.size() || methodId == 0) {
    Report(error, errorSize, kMsgBadIdentifier);
    return kJavaBridgeRefused;
  }
  if ((size_t)count != parameters.size()) {
    Report(error, errorSize, kMsgArgumentCount);
    return kJavaBridgeRefused;
  }
  Value answer;
  std::string exception;
  jclass c = b.classes[slot - 1];
  jmethodID m = (jmethodID)(intptr_t)methodId;
  bool done = RunOnJavaThread([&] {
    JNIEnv *env = b.env;
    env->PushLocalFrame((jint)parameters.size() + 16);
    std::vector<jvalue> j(parameters.size());
    for (size_t i = 0; i < parameters.size() && !env->ExceptionCheck(); i++) j[i] = ToJava(env, arguments[i], parameters[i], 0);
    if (!env->ExceptionCheck()) {
      answer.code = type.dims > 0 ? '[' : type.element;
      const jvalue *a = j.data();
      if (type.dims > 0 || type.element == 'L') {
        jobject o = env->CallStaticObjectMethodA(c, m, a);
        if (!env->ExceptionCheck()) FromJavaObject(env, o, type, 0, &answer);
      } else {
        switch (type.element) {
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
  if (!done) return kJavaBridgeDead;
  if (!exception.empty()) {
    Report(error, errorSize, kMsgJavaException + exception);
    return kJavaBridgeRefused;
  }
  ResultArrays.clear();
  ResultTree = std::move(answer);
  Flatten(ResultTree, &ResultRoot);
  *result = &ResultRoot;
  return kJavaBridgeDone;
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
