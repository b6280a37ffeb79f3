// A plot device driver library of the tests' own: it writes one line naming
// the device, the dimension and the plot options through the byte writer,
// switches the output to binary first, and reports a failure through the
// kernel's callback when the options ask it to.
#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" __attribute__((visibility("default"))) void dllPlotDriverEntry(
    const char *device, const unsigned char *, const unsigned char *, const char *options,
    int (*writeChar)(void *, int), int32_t dimension, void *, const char *, int64_t, int64_t, void (*setBinary)(),
    void (*driverError)(const char *)) {
  setBinary();
  if (strcmp(options, "fail") == 0) driverError("the test driver failed");
  char line[128];
  snprintf(line, sizeof line, "%s %d %s\n", device, int(dimension), options);
  for (const char *p = line; *p != '\0'; p++) writeChar(nullptr, (unsigned char)*p);
}
