// The image builtins and codecs beside OpenCV (one thread), Pillow, SciPy
// and sox, in the same run, on the same data: 4000 x 4000 images for the
// convolutions and the rotation, 4000 x 3000 images for decoding, one minute
// of 48 kHz stereo for WAVE. Each figure is the median of five runs (three
// for the 15 x 15 convolutions, whose peer takes seconds). Targets:
//   rtable_convolution, shape = same, 5 x 5:  <= 2 x cv2.filter2D (float[8]), <= 4 x (integer[1])
//   rtable_convolution, 15 x 15 float[8]:     <= scipy.signal.convolve2d (cv2 printed only)
//   rtable_rotate 30 degrees, 4000x4000x3:    <= 1.5 x Pillow Image.rotate BILINEAR (cv2.warpAffine printed)
//   decoding PNG, JPEG, TIFF:                 <= 1.5 x Pillow; BMP <= 2 x Pillow; WAVE <= 2 x sox
// The peers come from bench/media_setup.sh. Then bench/media_reference.py
// compares the kernel's results with the peers' on the same files.
// Usage: media_bench [kovra] [work directory]
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_io.h"
#include "python_peer.h"

namespace {

constexpr const char *kPython = "/usr/bin/python3";

// Writes the fixtures into %s (the work directory): raw element data for
// the kernel to read straight into its Arrays, and the same pictures as
// files of each format.
constexpr const char *kFixtures = R"(
import numpy as np, wave
from PIL import Image
d = "%s"
r = np.random.default_rng(20261230)
f = r.random((4000, 4000))
f.astype("<f8").tofile(d + "/f8.raw")
(f * 255).astype(np.uint8).tofile(d + "/u8.raw")
rgb = r.integers(0, 256, (4000, 4000, 3), dtype=np.uint8)
rgb.tofile(d + "/rgb.raw")
# Decoding fixtures: a smooth picture with noise, as photographs are.
y, x = np.mgrid[0:3000, 0:4000]
base = np.stack([(x * 255 // 3999), (y * 255 // 2999), ((x + y) * 255 // 6998)], axis=2)
pic = np.clip(base + r.integers(-20, 21, base.shape), 0, 255).astype(np.uint8)
im = Image.fromarray(pic)
im.save(d + "/pic.png", compress_level=6)
im.save(d + "/pic.jpg", quality=90)
im.save(d + "/pic.tif")
im.save(d + "/pic.bmp")
w = wave.open(d + "/sound.wav", "wb")
w.setnchannels(2); w.setsampwidth(2); w.setframerate(48000)
w.writeframes(r.integers(-32768, 32768, (48000 * 60, 2), dtype="<i2").tobytes())
w.close()
print(1)
)";

// The kernel's side: one work item timed `runs` times, the median printed.
// %1$s the work directory; the set-up and the timed statement follow.
std::string KernelProgram(const std::string &dir, const std::string &setup, const std::string &work, int runs) {
  std::string p = "d := \"" + dir + "\":\n" + setup + "\n";
  p += "ts := []:\nfor r to " + std::to_string(runs) + " do\n  t0 := time[real]():\n  " + work +
       ":\n  ts := [op(ts), time[real]() - t0]:\nend do:\n";
  p += "sort(ts)[" + std::to_string((runs + 1) / 2) + "];\n";
  return p;
}

constexpr const char *kReadF8 =
    "A := Array(1..4000, 1..4000, datatype = float[8], order = C_order):\n"
    "iolib(4, cat(d, \"/f8.raw\"), A): iolib(7, cat(d, \"/f8.raw\")):";
constexpr const char *kReadU8 =
    "A := Array(1..4000, 1..4000, datatype = integer[1], order = C_order):\n"
    "iolib(4, cat(d, \"/u8.raw\"), A): iolib(7, cat(d, \"/u8.raw\")):";
constexpr const char *kReadRgb =
    "P := Array(1..4000, 1..4000, 1..3, datatype = integer[1], order = C_order):\n"
    "iolib(4, cat(d, \"/rgb.raw\"), P): iolib(7, cat(d, \"/rgb.raw\")):";
// The masks: 5 x 5 and 15 x 15 of small distinct weights.
constexpr const char *kMask5 =
    "M := Array(1..5, 1..5, (i, j) -> (i + 2*j) / 100.0, datatype = float[8]):";
constexpr const char *kMask15 =
    "M := Array(1..15, 1..15, (i, j) -> (i + 2*j) / 1000.0, datatype = float[8]):";

// The peers' side, in Python: %s the work directory.
constexpr const char *kPeerHead = R"(
import time, statistics, subprocess
import numpy as np
d = "%s"
def median(f, runs=5):
    ts = []
    for _ in range(runs):
        t = time.perf_counter(); f(); ts.append(time.perf_counter() - t)
    return statistics.median(ts)
)";

enum Setup { kNone, kF8Mask5, kU8Mask5, kF8Mask15, kRgbCopy };

struct Item {
  const char *what;
  Setup setup;       // the kernel's data
  const char *work;  // the kernel's timed statement
  int runs;
  const char *peer;   // Python: prints the peer's seconds, then a second peer's or -1
  const char *peerName;
  const char *otherName;  // printed only (null: none)
  double target;          // kernel time at most target x the first peer's
};

const Item kItems[] = {
    {"convolution same 5x5 float[8]", kF8Mask5, "B := rtable_convolution(A, M, shape = same)", 5,
     R"(import cv2
cv2.setNumThreads(1)
A = np.fromfile(d + "/f8.raw", "<f8").reshape(4000, 4000)
i, j = np.mgrid[1:6, 1:6]
M = (i + 2 * j) / 100.0
K = cv2.flip(M, -1)
print(median(lambda: cv2.filter2D(A, -1, K, borderType=cv2.BORDER_CONSTANT)), -1)
)",
     "cv2.filter2D", nullptr, 2.0},
    {"convolution same 5x5 integer[1]", kU8Mask5, "B := rtable_convolution(A, M, shape = same)", 5,
     R"(import cv2
cv2.setNumThreads(1)
A = np.fromfile(d + "/u8.raw", np.uint8).reshape(4000, 4000)
i, j = np.mgrid[1:6, 1:6]
M = (i + 2 * j) / 100.0
K = cv2.flip(M, -1)
print(median(lambda: cv2.filter2D(A, -1, K, borderType=cv2.BORDER_CONSTANT)), -1)
)",
     "cv2.filter2D", nullptr, 4.0},
    {"convolution same 15x15 float[8]", kF8Mask15, "B := rtable_convolution(A, M, shape = same)", 3,
     R"(import cv2, scipy.signal
cv2.setNumThreads(1)
A = np.fromfile(d + "/f8.raw", "<f8").reshape(4000, 4000)
i, j = np.mgrid[1:16, 1:16]
M = (i + 2 * j) / 1000.0
K = cv2.flip(M, -1)
print(median(lambda: scipy.signal.convolve2d(A, M, mode="same"), 3),
      median(lambda: cv2.filter2D(A, -1, K, borderType=cv2.BORDER_CONSTANT), 3))
)",
     "scipy convolve2d", "cv2.filter2D (DFT)", 1.0},
    {"rotate 30 degrees 4000x4000x3 integer[1]", kRgbCopy, "rtable_rotate(J, 30, degrees)", 5,
     R"(import cv2
from PIL import Image
cv2.setNumThreads(1)
I = np.fromfile(d + "/rgb.raw", np.uint8).reshape(4000, 4000, 3)
im = Image.fromarray(I)
R = cv2.getRotationMatrix2D((1999.5, 1999.5), 30, 1.0)
print(median(lambda: im.rotate(30, resample=Image.Resampling.BILINEAR)),
      median(lambda: cv2.warpAffine(I, R, (4000, 4000), flags=cv2.INTER_LINEAR)))
)",
     "Pillow rotate", "cv2.warpAffine", 1.5},
    {"decode PNG 4000x3000", kNone, "B := iolib(4, cat(d, \"/pic.png\"), PNG, datatype = integer[1]): iolib(7, cat(d, \"/pic.png\"))", 5,
     R"(from PIL import Image
def load(): Image.open(d + "/pic.png").load()
print(median(load), -1)
)",
     "Pillow", nullptr, 1.5},
    {"decode JPEG 4000x3000", kNone, "B := iolib(4, cat(d, \"/pic.jpg\"), JPEG, datatype = integer[1]): iolib(7, cat(d, \"/pic.jpg\"))", 5,
     R"(from PIL import Image
def load(): Image.open(d + "/pic.jpg").load()
print(median(load), -1)
)",
     "Pillow", nullptr, 1.5},
    {"decode TIFF 4000x3000", kNone, "B := iolib(4, cat(d, \"/pic.tif\"), TIFF, datatype = integer[1]): iolib(7, cat(d, \"/pic.tif\"))", 5,
     R"(from PIL import Image
def load(): Image.open(d + "/pic.tif").load()
print(median(load), -1)
)",
     "Pillow", nullptr, 1.5},
    {"decode BMP 4000x3000", kNone, "B := iolib(4, cat(d, \"/pic.bmp\"), BMP, datatype = integer[1]): iolib(7, cat(d, \"/pic.bmp\"))", 5,
     R"(from PIL import Image
def load(): Image.open(d + "/pic.bmp").load()
print(median(load), -1)
)",
     "Pillow", nullptr, 2.0},
    {"decode WAVE 60 s stereo 16-bit", kNone, "B := iolib(4, cat(d, \"/sound.wav\"), WAVE): iolib(7, cat(d, \"/sound.wav\"))", 5,
     R"(def decode(): subprocess.run(["sox", d + "/sound.wav", "-t", "f64", "/dev/null"], check=True)
print(median(decode), -1)
)",
     "sox to f64", nullptr, 2.0},
};

}  // namespace

int main(int argc, char **argv) {
  std::string host = argc > 1 ? argv[1] : KOVRA_HOST;
  std::string dir;
  if (argc > 2) {
    dir = argv[2];
  } else {
    char pattern[] = "/tmp/kovra_media_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    dir = pattern;
  }
  static char program[1 << 16];
  snprintf(program, sizeof program, kFixtures, dir.c_str());
  double ok = 0;
  if (!RunPythonNumbersWith(kPython, program, &ok, 1)) {
    fprintf(stderr, "media_bench: the fixtures could not be made (run bench/media_setup.sh)\n");
    return 1;
  }
  printf("%-42s %10s %10s %8s %8s  %s\n", "work", "kernel s", "peer s", "ratio", "target", "peer");
  int missed = 0;
  for (const Item &item : kItems) {
    std::string setup;
    switch (item.setup) {
      case kF8Mask5: setup = std::string(kReadF8) + "\n" + kMask5; break;
      case kU8Mask5: setup = std::string(kReadU8) + "\n" + kMask5; break;
      case kF8Mask15: setup = std::string(kReadF8) + "\n" + kMask15; break;
      case kRgbCopy: setup = kReadRgb; break;
      case kNone: break;
    }
    // The rotation works in place: each run rotates a fresh copy, made
    // before the clock starts.
    std::string kernelText = item.setup == kRgbCopy
                                 ? KernelProgram(dir, setup, std::string("J := Array(P, datatype = integer[1], order = C_order): t0 := time[real](): ") + item.work,
                                                 item.runs)
                                 : KernelProgram(dir, setup, item.work, item.runs);
    double kernel = RunInHost(host, kernelText, "/tmp/kovra_media_bench_XXXXXX");
    std::string peerText(4096 + strlen(item.peer), '\0');
    int n = snprintf(&peerText[0], peerText.size(), kPeerHead, dir.c_str());
    peerText.resize(size_t(n));
    peerText += item.peer;
    double peers[2] = {-1, -1};
    bool peerRan = RunPythonNumbersWith(kPython, peerText.c_str(), peers, 2);
    double ratio = (kernel > 0 && peerRan && peers[0] > 0) ? kernel / peers[0] : -1;
    bool met = ratio > 0 && ratio <= item.target;
    if (!met) missed++;
    printf("%-42s %10.4f %10.4f %8.2f %8.2f  %s%s\n", item.what, kernel, peers[0], ratio, item.target,
           item.peerName, met ? "" : "  (target missed)");
    if (item.otherName != nullptr && peers[1] > 0)
      printf("%-42s %10s %10.4f %8.2f %8s  %s\n", "", "", peers[1], kernel > 0 ? kernel / peers[1] : -1, "-",
             item.otherName);
    fflush(stdout);
  }
  printf("%d of %zu targets missed\n", missed, sizeof kItems / sizeof kItems[0]);
  // The reference run: the same builtins and codecs against the peers'
  // results on small inputs.
  fflush(stdout);
  std::string reference = std::string(kPython) + " '" KOVRA_MEDIA_REFERENCE "' '" + host + "'";
  int referenceStatus = system(reference.c_str());
  if (argc <= 2) {
    std::string clean = "rm -rf '" + dir + "'";
    if (system(clean.c_str()) != 0) return 1;
  }
  return referenceStatus == 0 ? 0 : 1;
}
