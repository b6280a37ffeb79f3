// The typesetting host entries: a host's options record becomes the
// typesetter's arguments, the expression goes to the text, LaTeX or metafile
// device with the host's writers, and a success makes it the last typeset
// expression (kernel/LastLabelledDAG). Failures come back as the
// typesetter's message, never as kernel errors.
#include <cstring>

#include "interface/realmath_internal.h"
#include "platform/gdi.h"

static const char kLastLabelledName[] = "kernel/LastLabelledDAG";

// Where the layouts report their labels: one record for every entry (the
// typesetter writes it under its lock; nothing here reads it).
LabelReport RealMathLabelReport = {};

void RealMathArguments(const RealMathOptions *options, XPPArgs *out) {
  DefaultXPPArgs(kRealMathBaseDeviceKind, out, nullptr);
  out->fontName = options->fontName;
  out->fontSize = options->fontSize;
  out->sizeLevels = options->sizeLevels;
  out->pageWidth = options->pageWidth;
  out->pageHeight = options->pageHeight;
  out->indentAmount = options->indentAmount;
  out->firstIndent = options->firstIndent;
  out->continuationIndent = options->continuationIndent;
  out->lineGap = options->lineGap;
  out->labelling = int32_t(uint32_t(uint64_t(options->labelling)));
  out->labelwidth = options->labelwidth;
  out->verboseproc = options->verboseproc;
  out->showassumed = options->showassumed;
  out->displayprecision = options->displayprecision;
  out->imaginaryUnit = options->imaginaryUnit;
  out->userData = &RealMathLabelReport;
}

MetafileOptions RealMathMetafileOptions(const RealMathOptions *options, int metaFileType, const char *fileName,
                                        void *deviceContext, long multiPage) {
  MetafileOptions m = {};
  m.size = uint16_t(sizeof m);
  m.metaFileType = uint16_t(metaFileType | (fileName != nullptr ? kMetafileToFile : 0));
  m.fileName = fileName;
  m.deviceContext = deviceContext;
  m.multiPage = uint16_t(multiPage);
  m.mapMode = deviceContext != nullptr ? gdi::GetMapMode(static_cast<gdi::HDC>(deviceContext))
                                       : kRealMathDefaultMapMode;
  m.textColour = options->textColour;
  return m;
}

void WidenMetafilePage(const MetafilePage *page, MetaFilePage *out) {
  out->metaFileType = uint32_t(page->metaFileType & ~kMetafileToFile);
  out->pageIndex = page->pageIndex;
  out->pageCount = page->pageCount;
  out->unitsPerInch = page->unitsPerInch;
  out->width = page->width;
  out->height = page->height;
  out->baselineOffset = page->baselineOffset;
  out->metaFile = page->metafile;
}

// As an assignment stores a global name: per thread when the name says so.
static void RememberTypesetExpression(DAG expression) {
  DAG name = naminstall(kLastLabelledName);
  if (name[0] & kNameNotLookedUpBit) ClearHeaderFlag(name, kNameNotLookedUpBit);
  if (name[0] & kNameThreadLocalBit) {
    SetThreadLocalValue(name, expression);
  } else if (MultithreadedMode && IsSimplified(name)) {
    AddressLockRegion lock(name, CurrentThreadState());
    PublishNameValue(name, expression);
  } else {
    DagOp(name, 1) = expression;
  }
}

// Steps shared by the three entries once the device has answered.
static const char *FinishTypesetting(const char *entry, DAG expression, int code) {
  if (code == kXppOk) RememberTypesetExpression(expression);
  const char *message = XPPErrorMessage(code);
  if (message != nullptr)
    KOVRA_TRACE(entry, "return(\"%.500s\")", message);
  else
    KOVRA_TRACE(entry, "return(NULL)");
  return message;
}

const char *RealMathText(DAG expr, RealMathOptions *fmtOpts, RealMathWriteChar writeChar,
                         RealMathWriteAttrib writeAttrib, void *data) {
  KOVRA_TRACE("RealMathText", "expr=%p,fmtOpts=%p,writeChar=%p,writeAttrib=%p,data=%p", (void *)expr,
              (void *)fmtOpts, (void *)writeChar, (void *)writeAttrib, data);
  if (fmtOpts == nullptr) return FinishTypesetting("RealMathText", expr, kXppInvalidArguments);
  XPPArgs args;
  RealMathArguments(fmtOpts, &args);
  int code = xppChar(expr, &args, writeChar, writeAttrib, writeAttrib != nullptr ? 1 : 0, data);
  return FinishTypesetting("RealMathText", expr, code);
}

const char *RealMathLaTeX(DAG expr, RealMathOptions *fmtOpts, RealMathWriteChar writeChar, int32_t inLine,
                          void *data) {
  KOVRA_TRACE("RealMathLaTeX", "expr=%p,fmtOpts=%p,writeChar=%p,inLine=%ld,data=%p", (void *)expr,
              (void *)fmtOpts, (void *)writeChar, (long)inLine, data);
  if (fmtOpts == nullptr) return FinishTypesetting("RealMathLaTeX", expr, kXppInvalidArguments);
  XPPArgs args;
  RealMathArguments(fmtOpts, &args);
  int code = xppLaTeX(expr, &args, inLine, writeChar, data);
  return FinishTypesetting("RealMathLaTeX", expr, code);
}

namespace {

// The host's page writer and data travel with the call itself, so that two
// threads typesetting metafiles never see each other's writer.
struct PageRelay {
  RealMathWriteMetaFile writeMetaFile;
  void *data;
};

void *RelayMetafilePage(void *relay, MetafilePage *page) {
  auto *r = static_cast<PageRelay *>(relay);
  MetaFilePage wide;
  WidenMetafilePage(page, &wide);
  KOVRA_TRACE("writeMetaFile", "data=%p,page=%p", r->data, (void *)&wide);
  return r->writeMetaFile(r->data, &wide);
}

}  // namespace

const char *RealMathMetaFile(DAG expr, RealMathOptions *fmtOpts, RealMathWriteMetaFile writeMetaFile,
                             int metaFileType, const char *fileName, void *deviceContext, long multiPage,
                             void *data) {
  if (fileName != nullptr)
    KOVRA_TRACE("RealMathMetaFile",
                "expr=%p,fmtOpts=%p,writeMetaFile=%p,metaFileType=%d,fileName=\"%.500s\",deviceContext=%p,"
                "multiPage=%ld,data=%p",
                (void *)expr, (void *)fmtOpts, (void *)writeMetaFile, metaFileType, fileName, deviceContext,
                multiPage, data);
  else
    KOVRA_TRACE("RealMathMetaFile",
                "expr=%p,fmtOpts=%p,writeMetaFile=%p,metaFileType=%d,fileName=NULL,deviceContext=%p,"
                "multiPage=%ld,data=%p",
                (void *)expr, (void *)fmtOpts, (void *)writeMetaFile, metaFileType, deviceContext, multiPage,
                data);
  if (fmtOpts == nullptr) return FinishTypesetting("RealMathMetaFile", expr, kXppInvalidArguments);
  XPPArgs args;
  RealMathArguments(fmtOpts, &args);
  MetafileOptions options = RealMathMetafileOptions(fmtOpts, metaFileType, fileName, deviceContext, multiPage);
  PageRelay relay{writeMetaFile, data};
  // Without a writer of the host's the device answers as it would to any
  // caller that gave none.
  int code = xppMetafile(expr, &args, &options, writeMetaFile != nullptr ? RelayMetafilePage : nullptr, &relay);
  return FinishTypesetting("RealMathMetaFile", expr, code);
}

int GetDefaultRealMathOptions(int kovraID, int mode, RealMathOptions *options) {
  KOVRA_TRACE("GetDefaultRealMathOptions", "kovraID=%d,mode=%d,rmoPtr=%p", kovraID, mode, (void *)options);
  IFVars *vars = IFVarsOfKernel(kovraID);
  if (vars == nullptr || options == nullptr) {
    KOVRA_TRACE("DefaultRealMathOptions", "return(NULL)");
    return 0;
  }
  // Any other mode: the defaults of no device at all.
  int kind = mode == kRealMathModeText       ? 1
             : mode == kRealMathModeLaTeX    ? 3
             : mode == kRealMathModeMetafile ? kRealMathBaseDeviceKind
                                             : 0;
  XPPArgs args;
  {
    InterfaceVariablesLock hold;
    DefaultXPPArgs(kind, &args, vars);
  }
  options->fontName = args.fontName;
  options->fontSize = args.fontSize;
  options->sizeLevels = args.sizeLevels;
  options->pageWidth = args.pageWidth;
  options->pageHeight = args.pageHeight;
  options->indentAmount = args.indentAmount;
  options->firstIndent = args.firstIndent;
  options->continuationIndent = args.continuationIndent;
  options->lineGap = args.lineGap;
  options->labelling = int64_t(args.labelling);
  options->labelwidth = args.labelwidth;
  options->verboseproc = args.verboseproc;
  options->showassumed = args.showassumed;
  options->textColour = 0;
  options->displayprecision = -1;
  options->imaginaryUnit = args.imaginaryUnit;
  KOVRA_TRACE("GetDefaultRealMathOptions", "return");
  return 1;
}
