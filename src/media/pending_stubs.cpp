// Codecs and builtins of this subsystem that are still being written: each
// raises "%1 is not available yet" until its own file defines it (and its
// block here goes).
#include "builtins/builtin_cases.h"
#include "eval/errors.h"
#include "media/media.h"

// TIFF
DAG ReadTIFF(FILE *, const char *, DAG, int) { KernelException("%1 is not available yet", Name("TIFF files")); }

// TIFF
int64_t WriteTIFF(FILE *, const char *, DAG) { KernelException("%1 is not available yet", Name("TIFF files")); }

// JPEG
DAG ReadJPEG(FILE *, const char *, DAG, int) { KernelException("%1 is not available yet", Name("JPEG files")); }

// JPEG
int64_t WriteJPEG(FILE *, const char *, DAG, DAG) { KernelException("%1 is not available yet", Name("JPEG files")); }

// PNG
DAG ReadPNG(FILE *, const char *, DAG, int) { KernelException("%1 is not available yet", Name("PNG files")); }

// PNG
DAG WritePNG(FILE *, DAG) { KernelException("%1 is not available yet", Name("PNG files")); }

// WAVE
DAG ReadWAVE(FILE *, const char *, DAG, DAG, DAG, DAG, DAG) { KernelException("%1 is not available yet", Name("WAVE files")); }

// WAVE
uint32_t WriteWAVE(FILE *, DAG, DAG) { KernelException("%1 is not available yet", Name("WAVE files")); }

// scale
DAG RtableScaleBuiltin(DAG, DAG head, _ThreadLocalData *) { KernelException("%1 is not available yet", head); }

// histogram
DAG RtableHistogramBuiltin(DAG, DAG head, _ThreadLocalData *) { KernelException("%1 is not available yet", head); }

// rotate
DAG RtableRotateBuiltin(DAG, DAG head, _ThreadLocalData *) { KernelException("%1 is not available yet", head); }

// convolution
DAG RtableConvolutionBuiltin(DAG, DAG head, _ThreadLocalData *) { KernelException("%1 is not available yet", head); }
