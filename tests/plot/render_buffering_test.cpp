// Frame buffering: what reaches the device between the start and the end of
// a frame, in which order, with which arguments, and what is left afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eval/errors.h"
#include "plot/render.h"
#include "render_recording_device.h"

namespace {

// One frame of drawing calls, by letter: P polygon, L line, p point, T text,
// A axis line, X axis text, E empty text.
void Draw(RenderDevice *d, const std::string &script) {
  double xs[3] = {0, 1, 2}, ys[3] = {3, 4, 5};
  int n = 0;
  for (char c : script) {
    n++;
    switch (c) {
      case 'P': d->drawPolygon(d, 3, xs, ys, 0x10 + n); break;
      case 'L': d->drawLine(d, n, 0, n, 1, 0x20 + n); break;
      case 'p': d->drawPoint(d, n, 2, 0x30 + n, 10); break;
      case 'T': d->drawText(d, n, 3, "t", 4, 0x40 + n, 2, 90); break;
      case 'E': d->drawText(d, n, 3, "", 4, 0x40 + n, 2, 0); break;
      case 'A': d->drawAxisLine(d, n, 5, n, 6, 0x50 + n); break;
      case 'X': d->drawAxisText(d, n, 7, "x", 8, 0x60 + n, 1, 0); break;
    }
  }
}

std::string Kinds(const std::vector<std::string> &calls) {
  std::string s;
  for (const std::string &c : calls) {
    if (!s.empty()) s += ' ';
    s += c.substr(0, c.find(' '));
  }
  return s;
}

TEST(FrameBuffering, ReplaysByKindInArrivalOrder) {
  struct Case {
    uint64_t flags;
    const char *script;
    const char *during;  // what reached the device before the end
    const char *after;   // everything, once the frame ended
  } cases[] = {
      {7, "LPp", "polygon", "polygon line point"},
      {7, "ALL", "", "line line axisline"},
      {7, "XTA", "", "text axisline axistext"},
      {7, "pTLPALpX", "polygon", "polygon line line point point text axisline axistext"},
      {7, "E", "", ""},
      {0, "LPp", "line polygon point", "line polygon point"},
      {8, "pPL", "point line", "point line polygon"},
      {15, "TpLP", "", "polygon line point text"},
      {1, "TAL", "text", "text line axisline"},
  };
  for (const Case &c : cases) {
    RecordingDevice rec;
    RenderDevice *d = &rec.device;
    BeginFrameBuffering(d, c.flags);
    Draw(d, c.script);
    EXPECT_EQ(Kinds(rec.calls), c.during) << c.flags << " " << c.script;
    EndFrameBuffering(d);
    EXPECT_EQ(Kinds(rec.calls), c.after) << c.flags << " " << c.script;
    EXPECT_EQ(d->bufferArea, nullptr);
  }
}

TEST(FrameBuffering, ReplayedCallsKeepTheirArguments) {
  RecordingDevice rec;
  RenderDevice *d = &rec.device;
  BeginFrameBuffering(d, 15);
  Draw(d, "TLpPAX");
  EndFrameBuffering(d);
  std::vector<std::string> expected = {
      "polygon 3 0,3 1,4 2,5 14",       "line 2 0 2 1 22",  "point 3 2 33 10", "text 1 3 't' 4 41 2 90",
      "axisline 5 5 5 6 55", "axistext 6 7 'x' 8 66 1 0"};
  EXPECT_EQ(rec.calls, expected);
}

TEST(FrameBuffering, PolygonsAndTextsAreCopied) {
  RecordingDevice rec;
  RenderDevice *d = &rec.device;
  BeginFrameBuffering(d, 15);
  double xs[2] = {1, 2}, ys[2] = {3, 4};
  char text[] = "abc";
  d->drawPolygon(d, 2, xs, ys, 7);
  d->drawPolygon(d, 1, xs + 1, ys + 1, 8);
  d->drawText(d, 0, 0, text, 0, 0, 0, 0);
  xs[0] = ys[1] = 100;
  text[0] = 'z';
  EndFrameBuffering(d);
  ASSERT_EQ(rec.calls.size(), 3u);
  EXPECT_EQ(rec.calls[0], "polygon 2 1,3 2,4 7");
  EXPECT_EQ(rec.calls[1], "polygon 1 2,4 8");
  EXPECT_EQ(rec.calls[2], "text 0 0 'abc' 0 0 0 0");
}

TEST(FrameBuffering, TheOperationsComeBack) {
  RecordingDevice rec;
  RenderDevice *d = &rec.device;
  RenderDevice before = *d;
  for (uint64_t flags : {0, 1, 2, 4, 8, 7, 15}) {
    BeginFrameBuffering(d, flags);
    EXPECT_EQ(d->drawLine == before.drawLine, (flags & 1) == 0) << flags;
    EXPECT_EQ(d->drawAxisLine == before.drawAxisLine, (flags & 1) == 0) << flags;
    EXPECT_EQ(d->drawPoint == before.drawPoint, (flags & 2) == 0) << flags;
    EXPECT_EQ(d->drawText == before.drawText, (flags & 4) == 0) << flags;
    EXPECT_EQ(d->drawAxisText == before.drawAxisText, (flags & 4) == 0) << flags;
    EXPECT_EQ(d->drawPolygon == before.drawPolygon, (flags & 8) == 0) << flags;
    EXPECT_EQ(d->bufferFlags, flags);
    EndFrameBuffering(d);
    EXPECT_EQ(d->drawLine, before.drawLine);
    EXPECT_EQ(d->drawAxisLine, before.drawAxisLine);
    EXPECT_EQ(d->drawPoint, before.drawPoint);
    EXPECT_EQ(d->drawText, before.drawText);
    EXPECT_EQ(d->drawAxisText, before.drawAxisText);
    EXPECT_EQ(d->drawPolygon, before.drawPolygon);
  }
}

TEST(FrameBuffering, AbandonedFrameDrawsNothingAndRestores) {
  RecordingDevice rec;
  RenderDevice *d = &rec.device;
  RenderDevice before = *d;
  BeginFrameBuffering(d, 7);
  Draw(d, "LpT");
  AbandonFrameBuffering(d);
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_EQ(d->bufferArea, nullptr);
  EXPECT_EQ(d->drawLine, before.drawLine);
  EXPECT_EQ(d->drawText, before.drawText);
  EXPECT_EQ(d->drawPoint, before.drawPoint);
  // A second abandon, and an end without a frame, change nothing.
  AbandonFrameBuffering(d);
  EndFrameBuffering(d);
  Draw(d, "L");
  EXPECT_EQ(Kinds(rec.calls), "line");
}

TEST(FrameBuffering, AFrameStartedTwiceStillReachesTheDevice) {
  RecordingDevice rec;
  RenderDevice *d = &rec.device;
  BeginFrameBuffering(d, 7);
  Draw(d, "L");
  BeginFrameBuffering(d, 7);
  Draw(d, "pP");
  EndFrameBuffering(d);
  EXPECT_EQ(Kinds(rec.calls), "polygon point");
  Draw(d, "L");
  EXPECT_EQ(Kinds(rec.calls), "polygon point line");
}

TEST(FrameBuffering, AnErrorInTheReplayLeavesTheBuffersToBeAbandoned) {
  RecordingDevice rec;
  RenderDevice *d = &rec.device;
  d->drawPoint = [](RenderDevice *, double, double, RenderAttribute, int64_t) { userror("device failed"); };
  BeginFrameBuffering(d, 7);
  Draw(d, "pL");
  int code = RunTrapped([&] { EndFrameBuffering(d); });
  EXPECT_NE(code, 0);
  EXPECT_EQ(Kinds(rec.calls), "line");
  EXPECT_NE(d->bufferArea, nullptr);
  AbandonFrameBuffering(d);
  EXPECT_EQ(d->bufferArea, nullptr);
  Draw(d, "L");
  EXPECT_EQ(Kinds(rec.calls), "line line");
}

}  // namespace
