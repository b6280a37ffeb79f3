// The kernel's command-line scanner: clustered single-letter options and long
// options from a table, the usage text, and the preprocessor options -D, -I
// and -U applied to a source reader.
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "interface/hostapi.h"
#include "parse/parse.h"

int koptind = 1;
char *koptarg = nullptr;
// Inside a cluster of short options: the next letter to scan; else null.
static char *ClusterPosition = nullptr;

const char KernelOptionString[] = "aA:Bb:c:D:e:Fg:h:I:i:L:l:MmNnO:p:PqrsT:tU:uV:w:z";

// The order matters: a row must stand before every row whose name is a
// prefix of its own (secure-readspec before secure-read).
const LongOption KernelLongOptions[kKernelLongOptionCount + 1] = {
    {"historyfile", 1, nullptr, 0},      {"historysize", 1, nullptr, 0},
    {"echofile", 1, nullptr, 0},         {"status", 1, nullptr, 0},
    {"setsort", 1, nullptr, 0},          {"hfloat", 1, nullptr, 0},
    {"kflag", 1, nullptr, 0},            {"secure-readspec", 1, nullptr, 0},
    {"secure-read", 1, nullptr, 0},      {"secure-noread", 1, nullptr, 0},
    {"secure-writespec", 1, nullptr, 0}, {"secure-write", 1, nullptr, 0},
    {"secure-nowrite", 1, nullptr, 0},   {"secure-extcallspec", 1, nullptr, 0},
    {"secure-extcall", 1, nullptr, 0},   {"secure-noextcall", 1, nullptr, 0},
    {"secure-syscall", 2, nullptr, 0},   {"secure-mode", 2, nullptr, 0},
    {"kernel-binary", 1, nullptr, 0},    {"max-list-assign", 1, nullptr, 0},
    {"grid", 1, nullptr, 0},             {"init-commit-mem", 1, nullptr, 0},
    {"ideal-mem-usage", 1, nullptr, 0},  {"init-reserve-mem", 1, nullptr, 0},
    {"keep-debug-info", 0, nullptr, 0},  {"strip-debug-info", 0, nullptr, 0},
    {"java-mem-limit", 1, nullptr, 0},   {"link-address", 1, nullptr, 0},
    {nullptr, 0, nullptr, 0},
};

constexpr char kMsgInvalidLongOption[] = "Error in kgetopt_long: invalid long option parameter for %s\n";
constexpr char kUsageSuffixFile[] = "[file]";

// Program names that show the help text after the usage line.
static const char *const kHelpPrograms[] = {"kovraTTY", "zuduzo"};

static const char kHelpText[] =
    "-a\t\t\t   turn on Assertions (equivalent to -A 1)\n"
    "-A n\t\t\t   Assertion level (0, 1, or 2)\n"
    "-b dir[,dir...]\t\t   liBrary directories\n"
    "-B \t\t           default liBrary directories\n"
    "-c command\t           execute command on startup\n"
    "-D name[=value] \t   Define preprocessor macro\n"
    "-e n\t\t\t   Errorbreak level (0, 1, 2, or 3)\n"
    "-F\t\t\t   non-Filter mode (don't exit on EOF)\n"
    "-h\t\t\t   displays usage help text\n"
    "-i file\t\t\t   read Initialization file during startup\n"
    "-I dir[,dir...] \t   specify preprocessor Include directories\n"
    "-L file\t\t\t   Log library reads to file\n"
    "-l option\t\t   LaTeX filter option (see -l h for help)\n"
    "-n                         Number echoed input lines\n"
    "-P\t\t\t   Parse only; do not execute commands\n"
    "-q\t\t\t   Quiet mode; do not display prompts or echo input\n"
    "-s\t\t\t   Skip initialization files\n"
    "-t\t\t\t   Test mode (special prompts, no bytes-used messages)\n"
    "-T cpu,data,stack,core\t   resource limiTs (in seconds and kBytes)\n"
    "-U name\t\t\t   Undefine preprocessor macro\n"
    "-u\t\t\t   output with Unix line-endings\n"
    "-w n\t\t\t   Warning level (0 to 4)\n"
    "-z\t\t\t   secure mode; disables some commands\n"
    "--setsort=option           set sort order (0 to 8)\n"
    "--kernel-binary=executable select an alternate kernel\n"
    "--echofile=file            session log file\n"
    "--historyfile=file         command history file\n"
    "--historysize=size         command history size\n"
    "--secure-read=list         readable files\n"
    "--secure-noread=list       non-readable files\n"
    "--secure-write=list        writeable files\n"
    "--secure-nowrite=list      non-writeable files\n"
    "--secure-extcall=list      allowed external libraries\n"
    "--secure-noextcall=list    denied external libraries\n"
    "--secure-readspec=file     file spec for readable files\n"
    "--secure-writespec=file    file spec for writeable files\n"
    "--secure-extcallspec=file  file spec for external libraries\n"
    "--secure-syscall=flag      allow calls to system (enable or disable)\n"
    "--secure-mode=flag         activate security (enable or disable)\n"
    "--strip-debug-info         strip debugging information from procedures"
    "\nSome options may be disabled, modified, or otherwise preprocessed\n"
    "by the script your system administrator has set up to run Kovra.\n"
    "Please see the help page ?kovra for more details on options.\n";

void ResetOptionScan() {
  koptind = 1;
  ClusterPosition = nullptr;
}

void PrintUsage(const char *programName, const char *optstring, const char *usageSuffix) {
  std::string text = "Usage: ";
  text += programName != nullptr ? programName : "";
  std::string plain;
  for (const char *p = optstring; *p != '\0'; p++)
    if (*p != ':' && p[1] != ':') plain += *p;
  text += " [-" + plain + "]";
  for (const char *p = optstring; *p != '\0'; p++)
    if (*p != ':' && p[1] == ':') text += std::string(" [-") + *p + "...]";
  text += " ";
  text += usageSuffix != nullptr ? usageSuffix : "";
  text += "\n";
  for (const char *program : kHelpPrograms) {
    if (programName != nullptr && strstr(programName, program) != nullptr) {
      text += "\n";
      text += kHelpText;
      break;
    }
  }
  fputs(text.c_str(), stderr);
  ExitKernelProcess(1);
}

// A long option; the element (after "--") has been stepped over.
static int ScanLongOption(int argc, char *const *argv, char *text, const LongOption *longopts, int *longindex,
                          const char *programName, const char *optstring, const char *usageSuffix) {
  int row = 0;
  for (; longopts[row].name != nullptr; row++)
    if (strncmp(text, longopts[row].name, strlen(longopts[row].name)) == 0) break;
  const LongOption &option = longopts[row];
  if (option.name == nullptr) PrintUsage(programName, optstring, usageSuffix);
  char *equals = strchr(text, '=');
  char *value = equals != nullptr ? equals + 1 : nullptr;
  switch (option.hasArg) {
    case 0:
      if (value != nullptr) PrintUsage(programName, optstring, usageSuffix);
      break;
    case 1:
      if (value == nullptr) {
        if (koptind >= argc) PrintUsage(programName, optstring, usageSuffix);
        value = argv[koptind++];
      }
      break;
    case 2:
      break;
    default:
      fprintf(stderr, kMsgInvalidLongOption, text);
      return -1;
  }
  koptarg = value;
  if (longindex != nullptr) *longindex = row;
  if (option.flag != nullptr) {
    *option.flag = option.val;
    return 0;
  }
  return option.val;
}

int kgetopt_long(int argc, char *const *argv, const char *optstring, const LongOption *longopts,
                 int *longindex, const char *programName, const char *usageSuffix) {
  koptarg = nullptr;
  if (ClusterPosition == nullptr || *ClusterPosition == '\0') {
    ClusterPosition = nullptr;
    if (koptind >= argc) return -1;
    char *element = argv[koptind];
    // Scanning stops at the first element that is not an option: elements
    // are never reordered.
    if (element == nullptr || element[0] != '-') return -1;
    if (element[1] == '-') {
      koptind++;
      if (longopts == nullptr || element[2] == '\0') return -1;
      return ScanLongOption(argc, argv, element + 2, longopts, longindex, programName, optstring,
                            usageSuffix);
    }
    if (element[1] == '\0') {
      koptind++;
      return -1;
    }
    ClusterPosition = element + 1;
  }
  char c = *ClusterPosition++;
  const char *spec = c == ':' ? nullptr : strchr(optstring, c);
  if (spec == nullptr) PrintUsage(programName, optstring, usageSuffix);
  if (spec[1] != ':') {
    if (*ClusterPosition == '\0') {
      ClusterPosition = nullptr;
      koptind++;
    }
    return (unsigned char)c;
  }
  if (*ClusterPosition != '\0') {
    koptarg = ClusterPosition;
  } else {
    if (koptind + 1 >= argc) PrintUsage(programName, optstring, usageSuffix);
    koptarg = argv[++koptind];
  }
  ClusterPosition = nullptr;
  koptind++;
  return (unsigned char)c;
}

// The scanner's state is process-wide: two readers opening files at once
// scan one after the other. Only the scan is guarded; the options found are
// applied afterwards, so that an error raised then leaves no lock behind.
static std::mutex OptionScanMutex;

static std::vector<std::pair<int, std::string>> ScanPreprocessorOptions(int count, char *const *vector) {
  std::vector<std::pair<int, std::string>> found;
  std::lock_guard<std::mutex> hold(OptionScanMutex);
  ResetOptionScan();
  int row;
  const char *program = vector[0] != nullptr ? vector[0] : "";
  for (int c; (c = kgetopt_long(count, vector, KernelOptionString, KernelLongOptions, &row, program,
                                kUsageSuffixFile)) != -1;) {
    if ((c == 'D' || c == 'I' || c == 'U') && koptarg != nullptr) found.emplace_back(c, koptarg);
  }
  return found;
}

static void AddIncludeDirectories(SourceReader *reader, const std::string &list) {
  size_t i = 0;
  while (i <= list.size()) {
    size_t end = list.find_first_of(" \t;", i);
    if (end == std::string::npos) end = list.size();
    if (end - i >= 2) reader->includeDirectories.push_back(list.substr(i, end - i));
    i = end + 1;
  }
}

void ParseTerminalOptions(SourceReader *reader, int count, char *const *vector, int reset) {
  if (reset) {
    reader->conditionalDepth = 0;
    reader->currentLevel = 0;
    FreeMacroTable(reader);
  }
  if (count == 0) return;
  for (const auto &[option, argument] : ScanPreprocessorOptions(count, vector)) {
    if (option == 'D') {
      size_t equals = argument.find('=');
      std::string name = argument.substr(0, equals);
      std::string body = equals == std::string::npos ? "1" : argument.substr(equals + 1);
      SetMacro(reader, name.c_str(), body.c_str(), nullptr);
    } else if (option == 'I') {
      AddIncludeDirectories(reader, argument);
    } else {
      RemoveMacro(reader, argument.c_str());
    }
  }
}
