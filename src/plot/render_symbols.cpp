// Point symbols for plot-device drivers: drawn as line segments through a
// RenderDevice, or as square bitmaps kept in a process-wide cache that a
// driver stamps itself.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "plot/render.h"

namespace {

constexpr uint32_t kLargestSymbol = 501;  // pixels on a side
constexpr uint32_t kLastSymbolKind = kSymbolPoint;
// Half the side of a symbol of size 10, and the octagon's diagonal offset.
constexpr double kShapeHalf = 0.008;
constexpr double kOctagonOffset = 0.005656;
constexpr RenderAttribute kSolidLine = RenderAttribute(1) << kAttrLineStyleShift;

struct SymbolBitmap {
  uint8_t *pixels;
  uint32_t size;
  uint32_t kind;
  SymbolBitmap *next;
};

// Number 0; the later records are allocated as needed.
SymbolBitmap gFirstSymbol;

uint32_t SymbolSide(uint32_t sizeWord) {
  uint32_t n = sizeWord / 2;
  if (n % 2 == 0) n++;
  return n > kLargestSymbol ? kLargestSymbol : n;
}

// Kinds outside the table are diamonds: they are filed as kind 0, so that a
// repeated request finds the bitmap it made instead of adding one each time.
uint32_t SymbolKind(uint32_t kind) { return kind <= kLastSymbolKind ? kind : 0; }

size_t RowBytes(uint32_t n) { return (n + 7) / 8; }

SymbolBitmap *FindSymbol(uint32_t n, uint32_t kind) {
  if (gFirstSymbol.size == n && gFirstSymbol.kind == kind) return &gFirstSymbol;
  if (gFirstSymbol.next == nullptr) {
    if (gFirstSymbol.size == 0) return &gFirstSymbol;
  } else {
    SymbolBitmap *last = nullptr;
    for (SymbolBitmap *b = gFirstSymbol.next; b != nullptr; b = b->next) {
      if (b->size == n && b->kind == kind) return b;
      last = b;
    }
    if (last->size == 0) return last;
  }
  auto *fresh = static_cast<SymbolBitmap *>(std::calloc(1, sizeof(SymbolBitmap)));
  if (fresh == nullptr) return nullptr;
  SymbolBitmap *tail = &gFirstSymbol;
  while (tail->next != nullptr) tail = tail->next;
  tail->next = fresh;
  return fresh;
}

SymbolBitmap *SymbolByNumber(int64_t number) {
  if (number < 0) return nullptr;
  SymbolBitmap *b = &gFirstSymbol;
  for (int64_t i = 0; b != nullptr && i < number; i++) b = b->next;
  return b;
}

void SetPixel(SymbolBitmap *b, uint32_t x, uint32_t y) {
  if (x >= b->size || y >= b->size) return;
  b->pixels[y * RowBytes(b->size) + x / 8] |= uint8_t(1u << (x % 8));
}

void DrawSymbol(SymbolBitmap *b) {
  uint32_t n = b->size, c = (n - 1) / 2;
  std::memset(b->pixels, 0, n * RowBytes(n));
  if (n == 1) {
    SetPixel(b, 0, 0);
    return;
  }
  switch (b->kind) {
    case kSymbolCross:
      for (uint32_t i = 0; i < n; i++) {
        SetPixel(b, i, c);
        SetPixel(b, c, i);
      }
      break;
    case kSymbolBox:
      for (uint32_t i = 0; i + 1 < n; i++) {
        SetPixel(b, i, 0);
        SetPixel(b, n - 1, i);
        SetPixel(b, n - 1 - i, n - 1);
        SetPixel(b, 0, n - 1 - i);
      }
      break;
    case kSymbolCircle:
      for (uint32_t i = 0; i < c; i++) {
        uint32_t u = uint32_t(std::floor(std::sqrt(double(c) * c - double(i) * i) + 0.5));
        SetPixel(b, c + i, c + u);
        SetPixel(b, c + i, c - u);
        SetPixel(b, c - i, c + u);
        SetPixel(b, c - i, c - u);
        SetPixel(b, c + u, c + i);
        SetPixel(b, c + u, c - i);
        SetPixel(b, c - u, c + i);
        SetPixel(b, c - u, c - i);
      }
      break;
    case kSymbolPoint:
      SetPixel(b, c, c);
      break;
    default:  // diamond
      for (uint32_t i = 0; i < c; i++) {
        SetPixel(b, i, c - i);
        SetPixel(b, c + i, i);
        SetPixel(b, n - 1 - i, c + i);
        SetPixel(b, c - i, n - 1 - i);
      }
      break;
  }
}

}  // namespace

void SymPack_AddSymbol(uint32_t size, uint32_t kind) {
  uint32_t n = SymbolSide(size);
  kind = SymbolKind(kind);
  SymbolBitmap *b = FindSymbol(n, kind);
  if (b == nullptr) return;
  bool changed = false;
  if (b->size != n) {
    auto *pixels = static_cast<uint8_t *>(std::malloc(n * RowBytes(n)));
    if (pixels != nullptr) {
      std::free(b->pixels);
      b->pixels = pixels;
      b->size = n;
      changed = true;
    }
  }
  if (b->kind != kind) {
    b->kind = kind;
    changed = true;
  }
  if (changed && b->pixels != nullptr) DrawSymbol(b);
}

int64_t SymPack_GetSymbolNumberByType(uint32_t size, uint32_t kind) {
  SymbolBitmap *found = FindSymbol(SymbolSide(size), SymbolKind(kind));
  int64_t number = 0;
  for (SymbolBitmap *b = &gFirstSymbol; b != nullptr && b != found; b = b->next)
    if (b->size != 0) number++;
  return number;
}

int64_t SymPack_GetNumberOfSymbolBitmaps() {
  int64_t count = 0;
  for (SymbolBitmap *b = &gFirstSymbol; b != nullptr; b = b->next)
    if (b->size != 0) count++;
  return count;
}

const uint8_t *SymPack_GetSymbolBitmapBitsByNumber(int64_t number) {
  SymbolBitmap *b = SymbolByNumber(number);
  return b == nullptr ? nullptr : b->pixels;
}

uint32_t SymPack_GetSymbolBitmapSizeByNumber(int64_t number) {
  SymbolBitmap *b = SymbolByNumber(number);
  return b == nullptr ? 0 : b->size;
}

int SymPack_IsSymbolBitmapBitSet(int64_t number, int64_t x, int64_t y) {
  SymbolBitmap *b = SymbolByNumber(number);
  if (b == nullptr || b->pixels == nullptr || x < 0 || y < 0 || x >= b->size || y >= b->size) return 0;
  return (b->pixels[y * RowBytes(b->size) + x / 8] >> (x % 8)) & 1;
}

void SymPack_ClearSymbols() {
  SymbolBitmap *b = gFirstSymbol.next;
  while (b != nullptr) {
    SymbolBitmap *next = b->next;
    std::free(b->pixels);
    std::free(b);
    b = next;
  }
  std::free(gFirstSymbol.pixels);
  gFirstSymbol = SymbolBitmap{};
}

void drawshape(RenderDevice *device, double x, double y, RenderAttribute attribute, int64_t size) {
  // The scale is rounded to single precision, as the drivers that stamp
  // these shapes round it.
  float k = float(size) / 10.0f;
  double h = kShapeHalf * k, d = kOctagonOffset * k;
  RenderAttribute line = (attribute & kAttrColourMask) | kSolidLine;
  auto segment = [&](double x1, double y1, double x2, double y2) { device->drawLine(device, x1, y1, x2, y2, line); };
  switch ((attribute >> kAttrSymbolShift) & 0xF) {
    case kSymbolCross:
      segment(x + h, y, x - h, y);
      segment(x, y + h, x, y - h);
      break;
    case kSymbolBox:
      segment(x + h, y + h, x + h, y - h);
      segment(x + h, y - h, x - h, y - h);
      segment(x - h, y - h, x - h, y + h);
      segment(x - h, y + h, x + h, y + h);
      break;
    case kSymbolCircle:
      segment(x, y + h, x + d, y + d);
      segment(x + d, y + d, x + h, y);
      segment(x + h, y, x + d, y - d);
      segment(x + d, y - d, x, y - h);
      segment(x, y - h, x - d, y - d);
      segment(x - d, y - d, x - h, y);
      segment(x - h, y, x - d, y + d);
      segment(x - d, y + d, x, y + h);
      break;
    default:
      segment(x, y + h, x + h, y);
      segment(x + h, y, x, y - h);
      segment(x, y - h, x - h, y);
      segment(x - h, y, x, y + h);
      break;
  }
}
