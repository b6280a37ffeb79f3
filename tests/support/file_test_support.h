// What the tests of files, archives and workbooks share: the message of the
// error a body raises, and a temporary directory that goes with everything
// in it when the test ends.
#pragma once

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "eval/errors.h"

inline std::string ErrorOf(const std::function<void()> &body) {
  int code = RunTrapped(body);
  if (code != kJumpError) return "<no error>";
  return LastErrorMessage(CurrentThreadState());
}

struct TempDir {
  std::string path;
  TempDir() {
    char pattern[] = "/tmp/kovra_test_XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string File(const char *name) const { return path + "/" + name; }
  // Writes the file with exactly these bytes and answers its path.
  std::string Write(const char *name, const std::string &text) const {
    std::string file = File(name);
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }
};
