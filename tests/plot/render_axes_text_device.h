// A recording device that measures texts as a fixed box per character:
// kCharWidth wide per character of the longest line, kLineHeight per line,
// placed by the alignment bits (left of, right of, below or above the anchor;
// centred without them). Measurements are counted, not recorded. Both
// devices here have a light background.
#pragma once

#include <algorithm>
#include <cstring>

#include "render_recording_device.h"

constexpr double kCharWidth = 0.02;
constexpr double kLineHeight = 0.05;

// Light background (black texts and lines), no measuring.
struct PlainDevice : RecordingDevice {
  PlainDevice() { device.lightBackground = 1; }
};

struct MeasuringDevice : PlainDevice {
  int measures = 0;

  MeasuringDevice() {
    device.getTextExtents = [](RenderDevice *d, double x, double y, const char *text, int64_t alignment,
                               RenderAttribute, int64_t, double, double *llx, double *lly, double *urx,
                               double *ury) {
      static_cast<MeasuringDevice *>(Self(d))->measures++;
      size_t longest = 0, current = 0, lines = 1;
      for (const char *p = text; *p != '\0'; p++) {
        if (*p == '\n') {
          lines++;
          current = 0;
        } else {
          longest = std::max(longest, ++current);
        }
      }
      double w = kCharWidth * double(longest), h = kLineHeight * double(lines);
      *llx = (alignment & kAlignLeft) != 0 ? x - w : (alignment & kAlignRight) != 0 ? x : x - w / 2;
      *lly = (alignment & kAlignBelow) != 0 ? y - h : (alignment & kAlignAbove) != 0 ? y : y - h / 2;
      *urx = *llx + w;
      *ury = *lly + h;
    };
  }
};
