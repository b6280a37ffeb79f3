// Private to the typesetting host entries and their tests: how a host's
// options record becomes the typesetter's arguments, and how a metafile
// device page becomes the host's wider page record.
#pragma once

#include "interface/hostapi.h"
#include "typeset/typeset.h"

// Mode of GetDefaultRealMathOptions -> the typesetter's device kind.
constexpr int kRealMathModeText = 1;
constexpr int kRealMathModeLaTeX = 2;
constexpr int kRealMathModeMetafile = 3;
// The device kind whose defaults lie under every host's options.
constexpr int kRealMathBaseDeviceKind = 4;
// Twips: the mapping mode of a page drawn without a device context.
constexpr int32_t kRealMathDefaultMapMode = 6;

// The metafile defaults, then every field of the host's record over them.
void RealMathArguments(const RealMathOptions *options, XPPArgs *out);
// The metafile device's options for one call.
MetafileOptions RealMathMetafileOptions(const RealMathOptions *options, int metaFileType, const char *fileName,
                                        void *deviceContext, long multiPage);
void WidenMetafilePage(const MetafilePage *page, MetaFilePage *out);
// The label report every entry's arguments point at.
extern LabelReport RealMathLabelReport;
