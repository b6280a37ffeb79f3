// A RenderDevice that writes every call it receives as one line of text, for
// the tests of what reaches a device and in which order.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "plot/render.h"

struct RecordingDevice {
  RenderDevice device{};
  std::vector<std::string> calls;

  RecordingDevice() {
    device.drawPoint = [](RenderDevice *d, double x, double y, RenderAttribute a, int64_t size) {
      Log(d, "point %g %g %llx %lld", x, y, (unsigned long long)a, (long long)size);
    };
    device.drawLine = [](RenderDevice *d, double x1, double y1, double x2, double y2, RenderAttribute a) {
      Log(d, "line %g %g %g %g %llx", x1, y1, x2, y2, (unsigned long long)a);
    };
    device.drawAxisLine = [](RenderDevice *d, double x1, double y1, double x2, double y2, RenderAttribute a) {
      Log(d, "axisline %g %g %g %g %llx", x1, y1, x2, y2, (unsigned long long)a);
    };
    device.drawPolygon = [](RenderDevice *d, int64_t n, double *xs, double *ys, RenderAttribute a) {
      std::string s = "polygon " + std::to_string(n);
      char buf[64];
      for (int64_t i = 0; i < n; i++) {
        snprintf(buf, sizeof buf, " %g,%g", xs[i], ys[i]);
        s += buf;
        xs[i] = ys[i] = -999;  // devices may overwrite the arrays
      }
      snprintf(buf, sizeof buf, " %llx", (unsigned long long)a);
      Self(d)->calls.push_back(s + buf);
    };
    device.drawText = [](RenderDevice *d, double x, double y, const char *t, int64_t al, RenderAttribute a,
                         int64_t font, double deg) {
      Log(d, "text %g %g '%s' %lld %llx %lld %g", x, y, t, (long long)al, (unsigned long long)a, (long long)font,
          deg);
    };
    device.drawAxisText = [](RenderDevice *d, double x, double y, const char *t, int64_t al, RenderAttribute a,
                             int64_t font, double deg) {
      Log(d, "axistext %g %g '%s' %lld %llx %lld %g", x, y, t, (long long)al, (unsigned long long)a,
          (long long)font, deg);
    };
    device.hostLink = this;
  }
  RecordingDevice(const RecordingDevice &) = delete;
  RecordingDevice &operator=(const RecordingDevice &) = delete;

  static RecordingDevice *Self(RenderDevice *d) { return static_cast<RecordingDevice *>(d->hostLink); }
  template <class... A>
  static void Log(RenderDevice *d, const char *format, A... args) {
    char buf[512];
    snprintf(buf, sizeof buf, format, args...);
    Self(d)->calls.push_back(buf);
  }
};
