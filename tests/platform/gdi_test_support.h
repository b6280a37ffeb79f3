// Small helpers of the drawing layer's tests: fonts as the metafile device
// asks for them, and the bits of a closed recording.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "metafile_check.h"

namespace gdi_test {

inline gdi::LOGFONTA Logfont(int height, const char *face = "Times New Roman", int weight = 400, bool italic = false,
                             uint8_t charset = gdi::ANSI_CHARSET) {
  gdi::LOGFONTA log;
  memset(&log, 0, sizeof log);
  log.lfHeight = height;
  log.lfWeight = weight;
  log.lfItalic = italic ? 1 : 0;
  log.lfCharSet = charset;
  log.lfOutPrecision = charset == gdi::SYMBOL_CHARSET ? gdi::OUT_TT_ONLY_PRECIS : gdi::OUT_TT_PRECIS;
  log.lfPitchAndFamily = 0x12;
  strncpy(log.lfFaceName, face, sizeof log.lfFaceName - 1);
  return log;
}

inline gdi::HFONT Font(int height, const char *face = "Times New Roman", int weight = 400, bool italic = false,
                       uint8_t charset = gdi::ANSI_CHARSET) {
  gdi::LOGFONTA log = Logfont(height, face, weight, italic, charset);
  return gdi::CreateFontIndirectA(&log);
}

inline std::vector<uint8_t> WmfBits(gdi::HMETAFILE metafile) {
  std::vector<uint8_t> bits(gdi::GetMetaFileBitsEx(metafile, 0, nullptr));
  gdi::GetMetaFileBitsEx(metafile, static_cast<uint32_t>(bits.size()), bits.data());
  gdi::DeleteMetaFile(metafile);
  return bits;
}

inline std::vector<uint8_t> EmfBits(gdi::HENHMETAFILE metafile) {
  std::vector<uint8_t> bits(gdi::GetEnhMetaFileBits(metafile, 0, nullptr));
  gdi::GetEnhMetaFileBits(metafile, static_cast<uint32_t>(bits.size()), bits.data());
  gdi::DeleteEnhMetaFile(metafile);
  return bits;
}

constexpr char kDescription[] = "Fenwold Kovra Inc\0Math Expression\0";

inline gdi::HDC NewEmf(int width = 2000, int height = 1000) {
  gdi::RECT frame{0, 0, width, height};
  return gdi::CreateEnhMetaFileA(nullptr, nullptr, &frame, kDescription);
}

}  // namespace gdi_test
