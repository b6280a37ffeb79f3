// Where a generated wrapper is written and how its file begins: the kernel's private directory, the base
// name made from the function name, the search past names taken by other files, and the header.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "eval/errors.h"
#include "external/external_messages.h"
#include "external/wrapper_file.h"
#include "external/wrapper_writer.h"
#include "library/library.h"

namespace {

// The base name stops growing here so that it and an extension fit a directory entry.
constexpr size_t kBaseNameRoom = 253;
// The part of the base name kept when a counter is written over its end.
constexpr size_t kCounterBaseLength = 8;
// Past this many taken names the directory is not ours to fill.
constexpr int kMaxCandidates = 100000;
constexpr char kPrivateDirectoryPattern[] = "/kovra-wrappers-XXXXXX";

std::mutex PrivateDirectoryLock;
std::string PrivateDirectory;

// A directory or file that no one but this process's user can have put there or changed.
bool IsOurs(const struct stat &st) { return st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

std::string BaseTemporaryDirectory() {
  if (FindSystemFunctionIfAny("FileTools", "TemporaryDirectory", nullptr) != nullptr) {
    DAG answer = LookupSystemFunction("FileTools", "TemporaryDirectory", EmptyExpseq);
    if (answer != nullptr && IsType(answer, STRING) && DagText(answer)[0] != '\0') return DagText(answer);
  }
  const char *dir = getenv("TMPDIR");
  if (dir == nullptr || dir[0] == '\0') dir = P_tmpdir;
  return dir;
}

void StripTrailingSlashes(std::string *path) {
  while (path->size() > 1 && path->back() == '/') path->pop_back();
}

}  // namespace

std::string WrapperDirectory() {
  std::string base = BaseTemporaryDirectory();
  StripTrailingSlashes(&base);
  std::lock_guard<std::mutex> hold(PrivateDirectoryLock);
  if (!PrivateDirectory.empty()) {
    // The directory may have been removed, or replaced by someone else's, since it was made.
    struct stat st;
    if (PrivateDirectory.compare(0, base.size() + 1, base + "/") == 0 && lstat(PrivateDirectory.c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0)
      return PrivateDirectory;
    PrivateDirectory.clear();
  }
  std::string pattern = base + kPrivateDirectoryPattern;
  if (pattern.size() >= PATH_MAX) KernelException(kMsgWrapperPathLong, strinstall(base.c_str()), strinstall(""));
  char made[PATH_MAX];
  memcpy(made, pattern.c_str(), pattern.size() + 1);
  if (mkdtemp(made) == nullptr) KernelException(kMsgWrapperCreate, strinstall(pattern.c_str()));
  PrivateDirectory = made;
  return PrivateDirectory;
}

void ForgetWrapperDirectory() {
  std::lock_guard<std::mutex> hold(PrivateDirectoryLock);
  PrivateDirectory.clear();
}

// The path always begins with the directory, so a digit is never its first character.
std::string WrapperBaseName(const char *functionName) {
  std::string b;
  for (const char *p = functionName; *p != '\0' && b.size() < kBaseNameRoom; p++) {
    unsigned char c = (unsigned char)*p;
    if (c > 127) continue;
    if (isupper(c)) b += (char)tolower(c);
    else if (isalnum(c) || c == '_') b += (char)c;
  }
  return b;
}

std::string WrapperCandidateName(const std::string &base, int attempt) {
  if (attempt == 0) return base;
  std::string b;
  for (size_t i = 0; i < base.size(); i++) {
    char c = base[i];
    bool vowel = c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u';
    if (vowel && i != 0 && base[i - 1] != '_') continue;
    b += c;
  }
  if (attempt == 1) return b;
  b.resize(kCounterBaseLength, '_');
  std::string counter = std::to_string(attempt - 1);
  size_t n = counter.size() < kCounterBaseLength ? counter.size() : kCounterBaseLength;
  b.replace(kCounterBaseLength - n, n, counter, counter.size() - n, n);
  return b;
}

namespace {

// The first line a wrapper of the function begins with.
std::string WrapperFirstLine(const char *functionName) { return std::string("/* ") + functionName + " W"; }

bool BeginsWith(int fd, const std::string &text) {
  std::string read(text.size(), '\0');
  size_t got = 0;
  while (got < text.size()) {
    ssize_t n = pread(fd, &read[got], text.size() - got, (off_t)got);
    if (n <= 0) return false;
    got += (size_t)n;
  }
  return read == text;
}

// Opens an existing file for rewriting when it is our own regular file (and, when a first line is asked,
// begins with it): -1 when it is not to be touched, -2 when there is no such file.
int OpenOwnFile(const char *path, const std::string *firstLine) {
  int fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? -2 : -1;
  struct stat st;
  bool usable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && IsOurs(st) && st.st_nlink == 1 &&
                (firstLine == nullptr || BeginsWith(fd, *firstLine)) && ftruncate(fd, 0) == 0 &&
                fcntl(fd, F_SETFL, 0) == 0;
  if (!usable) {
    close(fd);
    return -1;
  }
  return fd;
}

int CreateNewFile(const char *path) {
  return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
}

[[noreturn]] void RaiseCannotCreate(const std::string &path) { KernelException(kMsgWrapperCreate, strinstall(path.c_str())); }

// A library of that path is loaded in this process: dlopen would answer it again for a rebuilt one, so a
// wrapper whose library it is must not be written over.
bool IsLoadedLibrary(const std::string &prefix, const char *libraryExtension) {
  if (libraryExtension == nullptr) return false;
  std::string library = prefix + libraryExtension;
  void *handle = dlopen(library.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// The descriptor of the file the wrapper is written to, its path in path.
int ChooseWrapperPath(const char *functionName, const char *file, const char *extension,
                      const char *libraryExtension, std::string *path) {
  const char *e = extension != nullptr ? extension : "";
  if (file != nullptr) {
    if (strlen(file) + strlen(e) >= PATH_MAX) KernelException(kMsgWrapperPathLong, strinstall(file), strinstall(e));
    *path = std::string(file) + e;
    if (IsLoadedLibrary(file, libraryExtension)) RaiseCannotCreate(*path);
    // A named file is used whether or not it exists, but never through a link or when others may write it.
    for (int tries = 0; tries < 2; tries++) {
      int fd = CreateNewFile(path->c_str());
      if (fd >= 0) return fd;
      if (errno != EEXIST) RaiseCannotCreate(*path);
      fd = OpenOwnFile(path->c_str(), nullptr);
      if (fd >= 0) return fd;
      if (fd == -1) RaiseCannotCreate(*path);
    }
    RaiseCannotCreate(*path);
  }
  std::string directory = WrapperDirectory() + "/";
  std::string base = WrapperBaseName(functionName);
  std::string firstLine = WrapperFirstLine(functionName);
  for (int attempt = 0; attempt < kMaxCandidates; attempt++) {
    std::string prefix = directory + WrapperCandidateName(base, attempt);
    if (prefix.size() + strlen(e) >= PATH_MAX)
      KernelException(kMsgWrapperPathLong, strinstall(prefix.c_str()), strinstall(e));
    *path = prefix + e;
    if (IsLoadedLibrary(prefix, libraryExtension)) continue;
    int fd = OpenOwnFile(path->c_str(), &firstLine);
    if (fd >= 0) return fd;
    if (fd == -2) {
      fd = CreateNewFile(path->c_str());
      if (fd >= 0) return fd;
      if (errno != EEXIST) RaiseCannotCreate(*path);
    }
  }
  RaiseCannotCreate(directory + base + e);
}

void WriteHeader(const char *functionName, WrapperFile *writer) {
  WriteText("/* ", writer);
  WriteCommentText(functionName, writer);
  WriteText(" Wrapper\n", writer);
  WriteText("   Generated automatically by ", writer);
  WriteText(kWrapperVersionText, writer);
  WriteText(".\n", writer);
  WriteText("   Do not edit this file. */\n\n", writer);
  WriteText("#include <stdio.h>\n#include <stdlib.h>\n#include <string.h>\n#include <kvrshlib.h>\n\n", writer);
  WriteText("#include <kovrac.h>\n\n", writer);
  WriteText("typedef void *KovraPointer;\nstatic KKernelVector kovraKernelVec;\n", writer);
  WriteText("static ALGEB *args;", writer);
}

}  // namespace

WrapperFile *OpenWrapperFile(const char *functionName, const char *file, const char *extension) {
  return OpenWrapperFileBeside(functionName, file, extension, nullptr);
}

WrapperFile *OpenWrapperFileBeside(const char *functionName, const char *file, const char *extension,
                                   const char *libraryExtension) {
  CheckCIdentifier(functionName);
  std::string path;
  int fd = ChooseWrapperPath(functionName, file, extension, libraryExtension, &path);
  auto *writer = static_cast<WrapperFile *>(calloc(1, sizeof(WrapperFile)));
  FILE *stream = writer != nullptr ? fdopen(fd, "w") : nullptr;
  if (stream == nullptr) {
    close(fd);
    unlink(path.c_str());
    free(writer);
    KernelException(writer == nullptr ? kMsgRecordMemory : kMsgWrapperCreate, strinstall(path.c_str()));
  }
  memcpy(writer->path, path.c_str(), path.size() + 1);
  writer->file = stream;
  writer->level = 0;
  WrapperFileGuard guard(writer);
  WriteHeader(functionName, writer);
  guard.Release();
  return writer;
}

bool IsOwnRegularFile(const char *path) {
  struct stat st;
  return lstat(path, &st) == 0 && S_ISREG(st.st_mode) && IsOurs(st);
}
