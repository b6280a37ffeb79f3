// Plot output beside its peers, in the same run. Rendering: sin(x) cos(y) on
// GRIDs of 50², 100² and 200² in PATCH style printed by the png device to an
// 800 x 600 image (conversion, rendering and encoding), beside matplotlib's
// plot_surface saved as PNG and gnuplot's splot with pm3d to a PNG. Memory:
// ConvertPlot and NormalizePlot of a 1000 x 1000 MESH from a float[8] Array
// (the plot's area and the growth of the peak resident size, against the
// Array's own size), and PlotExtents of 10^6 points.
// The peers come from bench/plot_render_setup.sh.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_support.h"
#include "interface/hostapi.h"
#include "kernel_runner.h"
#include "plot/plot.h"
#include "rtable/rtable.h"

namespace {

constexpr int kSides[] = {50, 100, 200};
constexpr int kRepetitions = 3;
constexpr double kLow = -3, kHigh = 3;

int64_t gBytes = 0;
int CountByte(void *, int) {
  gBytes++;
  return 1;
}
std::string gError;
void KeepError(void *, const char *message) { gError = message != nullptr ? message : ""; }

double Seconds(const std::chrono::steady_clock::time_point &start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A float[8] Array of the statement's shape, filled by f(i, j, k) over its
// storage order (the values only have to look like a surface).
DAG FilledArray(const char *statement, int64_t count, double (*f)(int64_t)) {
  DAG value = nullptr;
  if (RunKovraStatement(statement, &value) < 0 || value == nullptr) return nullptr;
  double *data = RtableDoubles(value);
  for (int64_t i = 0; i < count; i++) data[i] = f(i);
  return value;
}

int gSide = 0;
double Surface(int64_t index) {
  int64_t i = index / gSide, j = index % gSide;
  double x = kLow + (kHigh - kLow) * double(i) / (gSide - 1), y = kLow + (kHigh - kLow) * double(j) / (gSide - 1);
  return std::sin(x) * std::cos(y);
}

double KernelRender(int side) {
  gSide = side;
  char statement[160];
  snprintf(statement, sizeof statement, "plot_grid := Array(1..%d, 1..%d, datatype = float[8]):", side, side);
  DAG grid = FilledArray(statement, int64_t(side) * side, Surface);
  if (grid == nullptr) return -1;
  DAG plot = nullptr;
  if (RunKovraStatement("PLOT3D(GRID(-3..3, -3..3, plot_grid), STYLE(PATCH)):", &plot) < 0 || plot == nullptr)
    return -1;
  IFVars *vars = newIFVars();
  snprintf(vars->plotdevice, sizeof vars->plotdevice, "png");
  free(vars->plotoptions);
  vars->plotoptions = strdup("width=800,height=600");
  double best = 1e30;
  for (int r = 0; r < kRepetitions; r++) {
    gBytes = 0;
    gError.clear();
    auto start = std::chrono::steady_clock::now();
    int ok = PrintPlot(DagOp(plot, 2), CountByte, KeepError, nullptr, vars, 3, nullptr);
    double t = Seconds(start);
    if (!ok) {
      fprintf(stderr, "  png device: %s\n", gError.c_str());
      deleteIFVars(vars);
      return -1;
    }
    best = std::min(best, t);
  }
  deleteIFVars(vars);
  return best;
}

// The seconds a peer's command reports on its last line of output (-1 when
// it did not run).
double PeerSeconds(const std::string &command) {
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char line[256];
  double seconds = -1;
  while (fgets(line, sizeof line, pipe) != nullptr) {
    char *end;
    double v = strtod(line, &end);
    if (end != line) seconds = v;
  }
  return pclose(pipe) == 0 ? seconds : -1;
}

double Matplotlib(int side) {
  char script[1024];
  snprintf(script, sizeof script,
           "import time, numpy as np, matplotlib\n"
           "matplotlib.use('Agg')\n"
           "import matplotlib.pyplot as plt\n"
           "x = np.linspace(-3, 3, %d); X, Y = np.meshgrid(x, x); Z = np.sin(X) * np.cos(Y)\n"
           "best = 1e30\n"
           "for _ in range(%d):\n"
           "    t = time.perf_counter()\n"
           "    fig = plt.figure(figsize=(8, 6), dpi=100)\n"
           "    ax = fig.add_subplot(projection='3d')\n"
           "    ax.plot_surface(X, Y, Z, rstride=1, cstride=1)\n"
           "    fig.savefig('/dev/null', format='png')\n"
           "    plt.close(fig)\n"
           "    best = min(best, time.perf_counter() - t)\n"
           "print(best)\n",
           side, kRepetitions);
  // Debian's interpreter, the one its python3-matplotlib is installed for.
  std::string command = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3 -c \"" : "python3 -c \"";
  for (const char *p = script; *p != '\0'; p++) {
    if (*p == '"' || *p == '\\' || *p == '$') command += '\\';
    command += *p;
  }
  return PeerSeconds(command + "\" 2>/dev/null");
}

double Gnuplot(int side) {
  char command[512];
  snprintf(command, sizeof command,
           "best=1e30; for r in 1 2 3; do s=$(date +%%s.%%N); "
           "gnuplot -e \"set term png size 800,600; set output '/dev/null'; set isosamples %d,%d; "
           "set samples %d,%d; set pm3d; splot [-3:3][-3:3] sin(x)*cos(y) with pm3d\" >/dev/null 2>&1 || exit 1; "
           "e=$(date +%%s.%%N); best=$(awk -v s=$s -v e=$e -v b=$best 'BEGIN {t = e - s; print (t < b ? t : b)}'); done; "
           "echo $best",
           side, side, side, side);
  return PeerSeconds(std::string("bash -c '") + [&] {
    std::string escaped;
    for (const char *p = command; *p != '\0'; p++) {
      if (*p == '\'') escaped += "'\\''";
      else escaped += *p;
    }
    return escaped;
  }() + "'");
}

std::string Shown(double seconds, const char *why = "not run (bench/plot_render_setup.sh)") {
  if (seconds < 0) return why;
  char text[32];
  snprintf(text, sizeof text, "%.3f s", seconds);
  return text;
}

long PeakKilobytes() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double Mesh(int64_t index) {
  int64_t point = index / 3, coordinate = index % 3;
  int64_t i = point / 1000, j = point % 1000;
  double x = double(i) / 999, y = double(j) / 999;
  return coordinate == 0 ? x : coordinate == 1 ? y : std::sin(6 * x) * std::cos(6 * y);
}

double Scatter(int64_t index) { return std::sin(double(index) * 0.001) * double(index % 977); }

void MemoryCases() {
  constexpr int64_t kMeshValues = 1000 * 1000 * 3;
  DAG mesh = FilledArray("plot_mesh := Array(1..1000, 1..1000, 1..3, datatype = float[8]):", kMeshValues, Mesh);
  DAG plot = nullptr;
  if (mesh == nullptr || RunKovraStatement("PLOT3D(MESH(plot_mesh)):", &plot) < 0 || plot == nullptr) {
    fprintf(stderr, "  the MESH did not build\n");
    return;
  }
  double inputMB = double(kMeshValues) * 8 / (1 << 20);
  long before = PeakKilobytes();
  auto start = std::chrono::steady_clock::now();
  MemoryArea *area = area_create(0, "plot");
  PlotRecord *record = nullptr;
  {
    PlotLock lock;
    record = ConvertPlot(DagOp(plot, 2), 3, area);
  }
  double convertSeconds = Seconds(start);
  double areaMB = double(area->total) * 8 / (1 << 20);
  (void)record;
  area_dispose(area);
  long afterConvert = PeakKilobytes();
  start = std::chrono::steady_clock::now();
  DAG normal = NormalizePlot(DagOp(plot, 2), 3);
  double normalSeconds = Seconds(start);
  (void)normal;
  long afterNormal = PeakKilobytes();
  printf("ConvertPlot, 1000 x 1000 MESH from float[8] (input %.1f MB): %.3f s, plot area %.1f MB (%.2f x input), "
         "peak resident growth %.1f MB\n",
         inputMB, convertSeconds, areaMB, areaMB / inputMB, double(afterConvert - before) / 1024);
  printf("NormalizePlot of it: %.3f s, peak resident growth %.1f MB (%.2f x input)\n", normalSeconds,
         double(afterNormal - afterConvert) / 1024, double(afterNormal - afterConvert) / 1024 / inputMB);

  constexpr int64_t kPoints = 1000000;
  DAG points = FilledArray("plot_points := Array(1..1000000, 1..2, datatype = float[8]):", kPoints * 2, Scatter);
  DAG scatter = nullptr;
  if (points == nullptr || RunKovraStatement("PLOT(POINTS(plot_points)):", &scatter) < 0 || scatter == nullptr) {
    fprintf(stderr, "  the POINTS did not build\n");
    return;
  }
  start = std::chrono::steady_clock::now();
  DAG extents = PlotExtents(DagOp(scatter, 2), 2);
  printf("PlotExtents of 10^6 points: %.3f s\n", Seconds(start));
  (void)extents;
}

}  // namespace

int main() {
  if (!StartBenchKernel()) return 1;
  printf("PlotRender of sin(x) cos(y), PATCH, to an 800 x 600 PNG (best of %d):\n", kRepetitions);
  bool fast = true;
  for (int side : kSides) {
    double kernel = KernelRender(side);
    double matplotlib = Matplotlib(side);
    double gnuplot = Gnuplot(side);
    printf("  GRID %3d^2: kovra %s, matplotlib %s, gnuplot %s\n", side, Shown(kernel, "failed").c_str(),
           Shown(matplotlib).c_str(), Shown(gnuplot).c_str());
    if (side == 200) {
      bool underSecond = kernel >= 0 && kernel < 1;
      bool atMostPeer = matplotlib < 0 || (kernel >= 0 && kernel <= matplotlib);
      printf("  200^2 under 1 s: %s; at most matplotlib's time: %s\n", underSecond ? "yes" : "NO",
             matplotlib < 0 ? "no peer" : atMostPeer ? "yes" : "NO");
      fast = underSecond && atMostPeer;
    }
  }
  MemoryCases();
  return fast ? 0 : 2;
}
