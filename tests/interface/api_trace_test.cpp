// Tracing of the host API: the file writer's lines, its protections, and the
// hook that sees every line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "interface/hostapi.h"

namespace {

std::string ReadFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string TempPath(const char *name) {
  char dir[] = "/tmp/kovra-trace-XXXXXX";
  std::string d = mkdtemp(dir);
  return d + "/" + name;
}

TEST(ApiTrace, FileWriterLines) {
  std::string path = TempPath("trace.txt");
  KovraAPIToFile(path.c_str());
  EXPECT_EQ(ReadFile(path), "");
  TraceAPICall("KovraEvaluate", "kovraID=%d", 1);
  TraceAPICall("KovraEvaluate", "return");
  KovraAPIHook(nullptr);
  EXPECT_EQ(ReadFile(path), "KovraEvaluate(kovraID=1)\nKovraEvaluate: return\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // An existing trace file is emptied first.
  KovraAPIToFile(path.c_str());
  KovraAPIHook(nullptr);
  EXPECT_EQ(ReadFile(path), "");
}

TEST(ApiTrace, FileWriterDoesNotFollowLinks) {
  std::string target = TempPath("target.txt");
  {
    std::ofstream t(target);
    t << "keep\n";
  }
  std::string link = target + ".link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  KovraAPIToFile(link.c_str());
  TraceAPICall("KovraEvaluate", "kovraID=%d", 1);
  KovraAPIHook(nullptr);
  EXPECT_EQ(ReadFile(target), "keep\n");
}

std::string Last;
void Hook(const char *name, const char *text) { Last = std::string(name) + "|" + text; }

TEST(ApiTrace, LinesAreBounded) {
  KovraAPIHook(Hook);
  std::string big(5000, 'x');
  TraceAPICall("KovraParse", "expr=\"%.500s\"", big.c_str());
  EXPECT_EQ(Last, "KovraParse|expr=\"" + std::string(500, 'x') + "\"");
  TraceAPICall("KovraParse", "%s", big.c_str());
  EXPECT_EQ(Last.size(), std::string("KovraParse|").size() + 1023);
  KovraAPIHook(nullptr);
}

}  // namespace
