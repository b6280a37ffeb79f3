// The interface layer in its least form: one interface-variable record with
// the template's start values, the stored command line and the exit step.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "interface/hostapi.h"

static IFVars KernelInterfaceVariables = {"> ", 1, 1, 0, 79, 0, 0};

IFVars *CurrentIFVars() { return &KernelInterfaceVariables; }

static std::mutex KernelArgumentsMutex;
// The texts handed out by GetKernelArguments stay valid until the next
// SetKernelArguments.
static std::vector<std::string> KernelArguments;

void SetKernelArguments(int count, const char *const *arguments) {
  std::lock_guard<std::mutex> hold(KernelArgumentsMutex);
  KernelArguments.clear();
  for (int i = 0; i < count; i++) KernelArguments.emplace_back(arguments[i]);
}

void GetKernelArguments(int *count, char ***arguments) {
  std::lock_guard<std::mutex> hold(KernelArgumentsMutex);
  int n = (int)KernelArguments.size();
  char **array = static_cast<char **>(malloc(sizeof(char *) * (size_t(n) + 1)));
  if (array == nullptr) n = 0;
  for (int i = 0; i < n; i++) array[i] = KernelArguments[size_t(i)].data();
  if (array != nullptr) array[n] = nullptr;
  *count = n;
  *arguments = array;
}

void ExitKernelProcess(int status) {
  fflush(stdout);
  fflush(stderr);
  exit(status);
}
