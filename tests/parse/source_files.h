// Temporary files and directories for the tests of source files: made with
// mkstemp and mkdtemp in TMPDIR (or /tmp), owner-only, removed at the end of
// the test that made them.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

inline std::string TemporaryDirectoryRoot() {
  const char *dir = getenv("TMPDIR");
  return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

// A file with the given bytes; removed when the object goes.
class TempFile {
 public:
  explicit TempFile(const std::string &bytes, const std::string &directory = TemporaryDirectoryRoot()) {
    std::string pattern = directory + "/kovra_src_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) return;
    path_ = name.data();
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    close(fd);
  }
  ~TempFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  const std::string &path() const { return path_; }
  // The file's name without its directory.
  std::string name() const { return path_.substr(path_.find_last_of('/') + 1); }

 private:
  std::string path_;
};

// A directory; removed (with the files made in it through Write) at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = TemporaryDirectoryRoot() + "/kovra_dir_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) != nullptr) path_ = name.data();
  }
  ~TempDir() {
    for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
      if (unlink(it->c_str()) != 0) rmdir(it->c_str());
    }
    if (!path_.empty()) rmdir(path_.c_str());
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  // Writes a file (or, with a name ending in "/", makes a subdirectory).
  std::string Write(const std::string &name, const std::string &bytes = "") {
    std::string full = path_ + "/" + name;
    if (!name.empty() && name.back() == '/') {
      full.pop_back();
      mkdir(full.c_str(), 0700);
    } else {
      FILE *f = fopen(full.c_str(), "wb");
      if (f != nullptr) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
      }
    }
    files_.push_back(full);
    return full;
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};
