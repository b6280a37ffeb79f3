// LaTeX and metafile output of the typesetter. xppLaTeX of expand((x+y+z)^30)
// (496 terms, broken into lines at the default page width) and of a 60 x 60
// symbolic matrix (one array, on a page wide enough) beside SymPy's latex()
// and Maxima's tex() of the same expressions in the same run (the aim: at
// most Maxima's time and a tenth of SymPy's); then xppMetafile of a long sum
// cut into 20 pages, as EMF and as WMF (the aim: under 100 ms each), with the
// bytes per page. Peers come from bench/typeset_output_bench_setup.sh.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "bench_support.h"
#include "kernel_runner.h"
#include "maxima_peer.h"
#include "python_peer.h"
#include "typeset/typeset.h"

namespace {

constexpr int kRounds = 5;
constexpr int kPages = 20;
constexpr double kMetafileAimSeconds = 0.1;

int CountChar(void *data, int) {
  ++*static_cast<int64_t *>(data);
  return 0;
}

// A page on which the 60 x 60 matrix fits as an array, as the peers write
// it (on a narrower page it is written as a list of rows, broken into lines).
constexpr int32_t kWidePagePoints = 100000;

// Mean seconds of xppLaTeX (displayed) on the value at the page width (0:
// the device's default), the characters written and the result of the last
// call.
double LaTeXSeconds(DAG value, int32_t pageWidth, int64_t *chars, int *code) {
  double total = 0;
  for (int i = 0; i < kRounds; i++) {
    XPPArgs args;
    DefaultXPPArgs(3, &args, nullptr);
    if (pageWidth > 0) args.pageWidth = pageWidth;
    *chars = 0;
    auto start = std::chrono::steady_clock::now();
    *code = xppLaTeX(value, &args, 0, CountChar, chars);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (*code != kXppOk) return -1;
  }
  return total / kRounds;
}

struct Pages {
  int count = 0;        // pages the call said it made
  int delivered = 0;    // pages handed to the writer
  uint64_t bytes = 0;   // bits of every delivered page
  bool stopAfterFirst = false;
};

void *KeepPage(void *data, MetafilePage *page) {
  auto *pages = static_cast<Pages *>(data);
  pages->count = page->pageCount;
  pages->delivered++;
  if (page->metafile != nullptr) {
    pages->bytes += KovraMetaFileGetBits(page->metafile, 0, nullptr);
    KovraMetaFileDelete(page->metafile);
  }
  // Any non-null answer stops the call.
  return pages->stopAfterFirst ? page : nullptr;
}

int Metafile(DAG value, uint16_t type, int32_t pageHeight, Pages *pages) {
  XPPArgs args;
  DefaultXPPArgs(4, &args, nullptr);
  args.pageHeight = pageHeight;
  MetafileOptions options{};
  options.size = sizeof options;
  options.metaFileType = type;
  options.multiPage = 1;
  return xppMetafile(value, &args, &options, KeepPage, pages);
}

// More pages than one call may make.
constexpr int kTooManyPages = 129;

// The page count of the value at a page height (the call is stopped after
// its first page), or -1 with *code set when the call failed.
int PageCount(DAG value, int32_t pageHeight, int *code) {
  Pages pages;
  pages.stopAfterFirst = true;
  *code = Metafile(value, kMetafileEnhanced, pageHeight, &pages);
  if (*code == kXppTooLarge) return kTooManyPages;
  if (*code != kXppOk && *code != kXppInterrupted) return -1;
  return pages.count;
}

// The tallest page height (in points) that cuts the value into at least
// kPages pages: page counts fall as pages grow.
int32_t HeightForPages(DAG value, int *code) {
  int32_t low = 1, high = 20000;
  if (PageCount(value, low, code) < kPages) return -1;
  while (high - low > 1) {
    int32_t mid = low + (high - low) / 2;
    int n = PageCount(value, mid, code);
    if (n < 0) return -1;
    (n >= kPages ? low : high) = mid;
  }
  return low;
}

struct MetafileRun {
  double seconds = -1;
  int pages = 0;
  uint64_t bytesPerPage = 0;
  int code = kXppOk;
};

MetafileRun TimeMetafile(DAG value, uint16_t type, int32_t pageHeight) {
  MetafileRun run;
  double total = 0;
  for (int i = 0; i < kRounds; i++) {
    Pages pages;
    auto start = std::chrono::steady_clock::now();
    run.code = Metafile(value, type, pageHeight, &pages);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (run.code != kXppOk) return run;
    run.pages = pages.delivered;
    run.bytesPerPage = pages.delivered > 0 ? pages.bytes / pages.delivered : 0;
  }
  run.seconds = total / kRounds;
  return run;
}

const char kSympy[] =
    "import time, sympy\n"
    "x, y, z = sympy.symbols('x y z')\n"
    "e = sympy.expand((x+y+z)**30)\n"
    "m = sympy.Matrix(60, 60, lambda i, j: x**(i+1)*y**(j+1) + (i+1)*z)\n"
    "def t(v):\n"
    "  total = 0\n"
    "  for _ in range(3):\n"
    "    s = time.perf_counter(); sympy.latex(v); total += time.perf_counter() - s\n"
    "  return total / 3\n"
    "print(t(e), t(m))\n";

// Maxima prints its own timings: the TeX goes to /dev/null.
const char kMaxima[] =
    "e: expand((x+y+z)^30)$\n"
    "m: genmatrix(lambda([i, j], x^i*y^j + i*z), 60, 60)$\n"
    "t(v) := block([s: elapsed_real_time()], with_stdout(\"/dev/null\", for i: 1 thru 3 do tex(v)),"
    " (elapsed_real_time() - s)/3)$\n"
    "print(\"TIMES\", t(e), t(m))$\n";

void PrintRatio(const char *label, double kernel, double peer) {
  if (kernel > 0 && peer > 0)
    printf(" %s %.3f", label, kernel / peer);
  else
    printf(" %s n/a", label);
}

}  // namespace

int main() {
  if (!StartBenchKernel()) return 2;
  // The values are kept in names: the collector does not see a DAG held
  // only in this frame while the next statements allocate.
  // expand((x+y+z)^30), term by term (the library has no expand of powers yet).
  RunKovraStatement("tob_e := add(add(30!/(i!*j!*(30-i-j)!)*x^i*y^j*z^(30-i-j), j = 0..30-i), i = 0..30):");
  RunKovraStatement("tob_m := MATRIX([seq([seq(x^i*y^j + i*z, j = 1..60)], i = 1..60)]):");
  // (w+x+y+z)^24 expanded: 2925 terms, many lines at a page's width.
  RunKovraStatement("tob_s := add(add(add(24!/(i!*j!*k!*(24-i-j-k)!)*w^i*x^j*y^k*z^(24-i-j-k), k = 0..24-i-j),"
                    " j = 0..24-i), i = 0..24):");
  DAG expanded = nullptr, matrix = nullptr, longSum = nullptr;
  RunKovraStatement("tob_e;", &expanded);
  RunKovraStatement("tob_m;", &matrix);
  RunKovraStatement("tob_s;", &longSum);
  if (expanded == nullptr || matrix == nullptr || longSum == nullptr) return 2;

  double sympy[2] = {-1, -1};
  if (!RunPythonNumbers(kSympy, sympy, 2)) sympy[0] = sympy[1] = -1;
  double maxima[2] = {-1, -1};
  if (!RunMaximaTimes(kMaxima, &maxima[0], &maxima[1])) maxima[0] = maxima[1] = -1;

  printf("xppLaTeX (displayed), mean of %d calls; aim: k/Maxima <= 1, k/SymPy <= 0.1\n", kRounds);
  const char *names[2] = {"expand((x+y+z)^30)", "60 x 60 symbolic MATRIX"};
  DAG values[2] = {expanded, matrix};
  const int32_t widths[2] = {0, kWidePagePoints};
  for (int i = 0; i < 2; i++) {
    int64_t chars = 0;
    int code = kXppOk;
    double kernel = LaTeXSeconds(values[i], widths[i], &chars, &code);
    if (code != kXppOk) {
      printf("  %-26s xppLaTeX answered %d (%s); SymPy %.5f s, Maxima %.5f s\n", names[i], code, XPPErrorMessage(code),
             sympy[i], maxima[i]);
      continue;
    }
    printf("  %-26s kernel %.5f s (%lld chars), SymPy %.5f s, Maxima %.5f s;", names[i], kernel, (long long)chars,
           sympy[i], maxima[i]);
    PrintRatio("k/SymPy", kernel, sympy[i]);
    PrintRatio("k/Maxima", kernel, maxima[i]);
    printf("\n");
  }
  if (sympy[0] < 0 || maxima[0] < 0) printf("  (a peer is missing: run bench/typeset_output_bench_setup.sh)\n");

  printf("xppMetafile, %d pages of (w+x+y+z)^24 expanded, mean of %d calls; aim: under %.0f ms each\n", kPages, kRounds,
         kMetafileAimSeconds * 1000);
  int code = kXppOk;
  int32_t pageHeight = HeightForPages(longSum, &code);
  if (pageHeight < 0) {
    printf("  no page height gives %d pages: xppMetafile answered %d (%s)\n", kPages, code, XPPErrorMessage(code));
    return 0;
  }
  const struct {
    const char *name;
    uint16_t type;
  } kinds[] = {{"EMF", kMetafileEnhanced}, {"WMF", 0}};
  for (const auto &k : kinds) {
    MetafileRun run = TimeMetafile(longSum, k.type, pageHeight);
    if (run.code != kXppOk) {
      printf("  %s: xppMetafile answered %d (%s)\n", k.name, run.code, XPPErrorMessage(run.code));
      continue;
    }
    printf("  %s: %.2f ms for %d pages of %d pt, %llu bytes per page%s\n", k.name, run.seconds * 1000, run.pages,
           pageHeight, (unsigned long long)run.bytesPerPage, run.seconds < kMetafileAimSeconds ? "" : " (over the aim)");
  }
  return 0;
}
