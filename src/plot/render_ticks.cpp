// Tick lists of an axis: automatic ticks at 1, 2 or 5 times a power of ten,
// subdivided into unlabelled steps, or the listed values of an AXESTICKS or
// CONTOURS specification, with their labels in a "%g" format that keeps the
// labels of a narrow range far from zero apart.
#include <cmath>
#include <cstring>

#include "plot/plot.h"
#include "plot/render.h"
#include "platform/c_locale.h"

// A raw step this close below 2p or 5p still counts as reaching it, so that a
// step of exactly 2p or 5p, blurred by the division, takes the smaller step.
constexpr double kStepShrink = 0.9999999998;
// Ticks this far (relative to |lo| + |hi|) beyond the range are still made.
constexpr double kRangeSlack = 2e-10;
// A value this small relative to |lo| + |hi| is labelled "0".
constexpr double kZeroLabelShare = 1e-8;
// Labels need more digits than "%g" gives when the range is below this share
// of |lo| + |hi| (and above the smallest share worth the effort).
constexpr double kNarrowRangeShare = 0.001;
constexpr double kNegligibleRangeShare = 1e-20;
// Every fifth automatic tick carries a label when the step is subdivided.
constexpr int64_t kLabelEvery = 5;

constexpr int kFormatSize = 32;
constexpr int kLabelSize = 64;

// The label format of an axis from lo to hi.
static void TickLabelFormat(double lo, double hi, char *format) {
  double range = std::fabs(hi - lo), sum = std::fabs(lo) + std::fabs(hi);
  if (sum != 0 && kNegligibleRangeShare * sum < range && range < kNarrowRangeShare * sum) {
    long precision = 2 - long(std::trunc(std::log10(range / sum)));
    FormatInCLocale(format, kFormatSize, "%%.%ldg", precision);
  } else {
    strcpy(format, "%g");
  }
}

const char *FormatTickLabel(double value, const char *format, double magnitudeSum) {
  static char label[kLabelSize];
  if (std::fabs(value) <= kZeroLabelShare * magnitudeSum) return "0";
  FormatInCLocale(label, sizeof label, format, value);
  // Some C libraries write three exponent digits; below 100 two are enough.
  char *e = strchr(label, 'e');
  if (e != nullptr && (e[1] == '+' || e[1] == '-')) {
    char *digits = e + 2;
    if (strlen(digits) == 3 && digits[0] == '0') memmove(digits, digits + 1, 3);
  }
  return label;
}

static char *CopyLabel(MemoryArea *area, const char *text) {
  size_t n = strlen(text) + 1;
  char *copy = reinterpret_cast<char *>(WordAlloc(area, int64_t((n + sizeof(Word) - 1) / sizeof(Word))));
  memcpy(copy, text, n);
  return copy;
}

static TickSpec *NewTickList(MemoryArea *area, int32_t kind) {
  TickSpec *list = reinterpret_cast<TickSpec *>(WordAlloc(area, sizeof(TickSpec) / sizeof(Word)));
  list->kind = kind;
  return list;
}

// The step of about n automatic ticks, never below the least step u.
static double AutomaticStep(double range, int64_t n, double u) {
  double d0 = range / double(n - 1);
  double p = std::pow(10.0, std::floor(std::log10(std::fmax(u, d0))));
  double step = p;
  if (d0 > p) {
    double shrunk = d0 * kStepShrink;
    step = shrunk >= 5 * p ? 5 * p : shrunk >= 2 * p ? 2 * p : p;
  }
  while (u > step) {
    double s = step;
    step = 2 * s;
    if (u > 2 * s) step = 5 * s;
    if (u > 5 * s) step = 10 * s;
  }
  return step;
}

static void AutomaticTicks(MemoryArea *area, TickSpec *list, double lo, double hi, int64_t n, double u,
                           int64_t subdivisions, const char *format) {
  double range = hi - lo, sum = std::fabs(lo) + std::fabs(hi);
  // An axis whose end is not a finite number (a VIEW given as
  // Float(undefined)), or whose ends are too far apart for their distance to
  // be one, has no steps to count: no ticks, rather than a search for a step
  // that never ends.
  if (n <= 0 || !std::isfinite(range)) return;
  double step, first;
  if (n == 1) {
    step = range + 1;
    first = (lo + hi) / 2;
  } else {
    step = AutomaticStep(range, n, u);
    first = std::ceil(lo / step) * step;
    // A step lost against the size of the bounds would never advance.
    if (hi + step / 5 == hi || lo + step / 5 == lo) {
      step = range;
      first = (lo + hi) / 2;
      if (range == first + range / 5 || hi + range / 5 == hi || lo + range / 5 == lo) step = std::fabs(lo) + 1;
    }
  }
  if (subdivisions > 0) step = step / double(subdivisions);

  // The slack absorbs the rounding of ticks near the bounds. For a range
  // narrower than about 1e-9 of the bounds' size it would exceed the step and
  // reach far beyond the range, making millions of ticks that are never drawn;
  // it never exceeds half a step.
  double slack = std::fmin(kRangeSlack * sum, step / 2);
  int64_t below = 0;
  double start = first;
  for (double v = first;;) {
    double next = v - step;
    if (next == v || next < lo - slack) break;
    below++;
    v = start = next;
  }
  int64_t count = below;
  for (double v = first; v <= hi + slack;) {
    count++;
    double next = v + step;
    if (next == v) break;
    v = next;
  }

  if (count == 0) return;
  list->count = count;
  list->values = reinterpret_cast<double *>(WordAlloc(area, count));
  list->labels = reinterpret_cast<char **>(WordAlloc(area, count));
  for (int64_t i = 0; i < count; i++) {
    double value = start + double(i) * step;
    list->values[i] = value;
    if ((i - below) % kLabelEvery == 0 || subdivisions == 0)
      list->labels[i] = CopyLabel(area, FormatTickLabel(value, format, sum));
  }
}

TickSpec *MakeTickList(MemoryArea *area, double lo, double hi, TickSpec *spec, int64_t defaultCount,
                       double leastStep, int64_t tickSubdivisions) {
  PlotLock lock;
  lock.RequireHeld();
  char format[kFormatSize];
  TickLabelFormat(lo, hi, format);
  double sum = std::fabs(lo) + std::fabs(hi);
  TickSpec *list = NewTickList(area, spec != nullptr ? spec->kind : kTicksCount);
  if (spec == nullptr) {
    AutomaticTicks(area, list, lo, hi, defaultCount, leastStep, tickSubdivisions, format);
    return list;
  }
  switch (spec->kind) {
    case kTicksPositions: {
      list->count = spec->count;
      list->values = spec->values;
      if (spec->count > 0) {
        list->labels = reinterpret_cast<char **>(WordAlloc(area, spec->count));
        for (int64_t i = 0; i < spec->count; i++)
          list->labels[i] = CopyLabel(area, FormatTickLabel(spec->values[i], format, sum));
      }
      return list;
    }
    case kTicksLabelled:
      list->count = spec->count;
      list->values = spec->values;
      list->labels = spec->labels;
      return list;
    default:
      AutomaticTicks(area, list, lo, hi, spec->count, leastStep, tickSubdivisions, format);
      return list;
  }
}
