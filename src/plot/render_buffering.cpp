// Frame buffering: between the start and the end of a frame the device's
// line, point, text and polygon operations are swapped for ones that only
// record their arguments; the frame's end replays them by kind, so that every
// filled area reaches the host before the lines, markers and labels it would
// otherwise cover.
#include <cstring>

#include "plot/render.h"
#include "eval/errors.h"
#include "store/heap.h"

namespace {

constexpr const char *kBufferAreaName = "buffering";

// The device's six lists, by position in RenderDevice::buffered.
enum BufferList { kListPoints = 0, kListLines, kListTexts, kListPolygons, kListAxisLines, kListAxisTexts };

struct BufferedPoint {
  double x, y;
  RenderAttribute attribute;
  int64_t size;
  BufferedPoint *next;
};
struct BufferedLine {  // scene lines and axis lines alike
  double x1, y1, x2, y2;
  RenderAttribute attribute;
  BufferedLine *next;
};
struct BufferedText {  // scene texts and axis texts alike
  double x, y;
  RenderAttribute attribute;
  double degrees;
  int16_t alignment;
  int16_t font;
  int32_t pad;
  char *text;
  BufferedText *next;
};
struct BufferedPolygon {
  int64_t count;
  RenderAttribute attribute;
  BufferedPolygon *next;
  double *xs, *ys;
};

Word *BufferAlloc(RenderDevice *device, int64_t words) {
  Word *w = WordAlloc(device->bufferArea, words);
  if (w == nullptr) userror(kMsgOutOfMemory);
  return w;
}

template <class T>
T *NewEntry(RenderDevice *device, BufferList list) {
  T *entry = reinterpret_cast<T *>(BufferAlloc(device, int64_t(sizeof(T) / sizeof(Word))));
  RenderBufferList &l = device->buffered[list];
  if (l.last == nullptr)
    l.first = entry;
  else
    static_cast<T *>(l.last)->next = entry;
  l.last = entry;
  return entry;
}

void BufferPoint(RenderDevice *device, double x, double y, RenderAttribute attribute, int64_t size) {
  BufferedPoint *e = NewEntry<BufferedPoint>(device, kListPoints);
  *e = {x, y, attribute, size, nullptr};
}

void AppendLine(RenderDevice *device, BufferList list, double x1, double y1, double x2, double y2,
                RenderAttribute attribute) {
  BufferedLine *e = NewEntry<BufferedLine>(device, list);
  *e = {x1, y1, x2, y2, attribute, nullptr};
}
void BufferLine(RenderDevice *device, double x1, double y1, double x2, double y2, RenderAttribute attribute) {
  AppendLine(device, kListLines, x1, y1, x2, y2, attribute);
}
void BufferAxisLine(RenderDevice *device, double x1, double y1, double x2, double y2, RenderAttribute attribute) {
  AppendLine(device, kListAxisLines, x1, y1, x2, y2, attribute);
}

void AppendText(RenderDevice *device, BufferList list, double x, double y, const char *text, int64_t alignment,
                RenderAttribute attribute, int64_t font, double degrees) {
  // An empty text draws nothing, so it is not kept.
  if (text == nullptr || text[0] == '\0') return;
  size_t n = strlen(text);
  char *copy = reinterpret_cast<char *>(BufferAlloc(device, int64_t(n / sizeof(Word) + 1)));
  memcpy(copy, text, n + 1);
  BufferedText *e = NewEntry<BufferedText>(device, list);
  *e = {x, y, attribute, degrees, int16_t(alignment), int16_t(font), 0, copy, nullptr};
}
void BufferText(RenderDevice *device, double x, double y, const char *text, int64_t alignment,
                RenderAttribute attribute, int64_t font, double degrees) {
  AppendText(device, kListTexts, x, y, text, alignment, attribute, font, degrees);
}
void BufferAxisText(RenderDevice *device, double x, double y, const char *text, int64_t alignment,
                    RenderAttribute attribute, int64_t font, double degrees) {
  AppendText(device, kListAxisTexts, x, y, text, alignment, attribute, font, degrees);
}

void BufferPolygon(RenderDevice *device, int64_t count, double *xs, double *ys, RenderAttribute attribute) {
  int64_t n = count > 0 ? count : 0;
  // The caller may reuse its arrays once this returns: keep copies.
  double *copy = reinterpret_cast<double *>(BufferAlloc(device, 2 * n + 1));
  if (n > 0) {
    memcpy(copy, xs, size_t(n) * sizeof(double));
    memcpy(copy + n, ys, size_t(n) * sizeof(double));
  }
  BufferedPolygon *e = NewEntry<BufferedPolygon>(device, kListPolygons);
  *e = {count, attribute, nullptr, copy, copy + n};
}

void RestoreOperations(RenderDevice *device) {
  uint64_t flags = device->bufferFlags;
  if (flags & kBufferLines) {
    device->drawLine = device->savedDrawLine;
    device->drawAxisLine = device->savedDrawAxisLine;
  }
  if (flags & kBufferTexts) {
    device->drawText = device->savedDrawText;
    device->drawAxisText = device->savedDrawAxisText;
  }
  if (flags & kBufferPoints) device->drawPoint = device->savedDrawPoint;
  if (flags & kBufferPolygons) device->drawPolygon = device->savedDrawPolygon;
  device->bufferFlags = 0;
}

void ReleaseBuffers(RenderDevice *device) {
  MemoryArea *area = device->bufferArea;
  device->bufferArea = nullptr;
  for (RenderBufferList &l : device->buffered) l = {nullptr, nullptr};
  if (area != nullptr) area_dispose(area);
}

template <class T>
T *First(RenderDevice *device, BufferList list) {
  return static_cast<T *>(device->buffered[list].first);
}

}  // namespace

void BeginFrameBuffering(RenderDevice *device, uint64_t flags) {
  // A frame that was never ended must not have its buffering operations
  // saved as the real ones: replaying would then only buffer again.
  if (device->bufferArea != nullptr) AbandonFrameBuffering(device);
  device->bufferArea = area_create(0, kBufferAreaName);
  if (device->bufferArea == nullptr) userror(kMsgOutOfMemory);
  for (RenderBufferList &l : device->buffered) l = {nullptr, nullptr};
  if (flags & kBufferLines) {
    device->savedDrawLine = device->drawLine;
    device->savedDrawAxisLine = device->drawAxisLine;
    device->drawLine = BufferLine;
    device->drawAxisLine = BufferAxisLine;
  }
  if (flags & kBufferTexts) {
    device->savedDrawText = device->drawText;
    device->savedDrawAxisText = device->drawAxisText;
    device->drawText = BufferText;
    device->drawAxisText = BufferAxisText;
  }
  if (flags & kBufferPoints) {
    device->savedDrawPoint = device->drawPoint;
    device->drawPoint = BufferPoint;
  }
  if (flags & kBufferPolygons) {
    device->savedDrawPolygon = device->drawPolygon;
    device->drawPolygon = BufferPolygon;
  }
  device->bufferFlags = flags;
}

void EndFrameBuffering(RenderDevice *device) {
  if (device->bufferArea == nullptr) return;
  RestoreOperations(device);
  // An error raised by a replayed call leaves the area in place: the caller's
  // AbandonFrameBuffering frees it.
  for (BufferedPolygon *e = First<BufferedPolygon>(device, kListPolygons); e != nullptr; e = e->next)
    device->drawPolygon(device, e->count, e->xs, e->ys, e->attribute);
  for (BufferedLine *e = First<BufferedLine>(device, kListLines); e != nullptr; e = e->next)
    device->drawLine(device, e->x1, e->y1, e->x2, e->y2, e->attribute);
  for (BufferedPoint *e = First<BufferedPoint>(device, kListPoints); e != nullptr; e = e->next)
    device->drawPoint(device, e->x, e->y, e->attribute, e->size);
  for (BufferedText *e = First<BufferedText>(device, kListTexts); e != nullptr; e = e->next)
    device->drawText(device, e->x, e->y, e->text, e->alignment, e->attribute, e->font, e->degrees);
  for (BufferedLine *e = First<BufferedLine>(device, kListAxisLines); e != nullptr; e = e->next)
    device->drawAxisLine(device, e->x1, e->y1, e->x2, e->y2, e->attribute);
  for (BufferedText *e = First<BufferedText>(device, kListAxisTexts); e != nullptr; e = e->next)
    device->drawAxisText(device, e->x, e->y, e->text, e->alignment, e->attribute, e->font, e->degrees);
  ReleaseBuffers(device);
}

void AbandonFrameBuffering(RenderDevice *device) {
  if (device->bufferArea == nullptr) return;
  RestoreOperations(device);
  ReleaseBuffers(device);
}
