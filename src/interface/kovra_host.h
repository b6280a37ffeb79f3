/* The kernel's in-process host API as a C header: the callback vector, the
 * evaluation entries, start-up, shutdown and call tracing. A host program
 * (C or C++) includes this alone and links libkovra.so. */
#ifndef KOVRA_HOST_H
#define KOVRA_HOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include "store/dag.h"
typedef DAG KovraDAG;
#define KOVRA_HOST_API extern "C" __attribute__((visibility("default")))
#else
typedef uint64_t *KovraDAG;
#define KOVRA_HOST_API extern __attribute__((visibility("default")))
#endif

/* Tags of textCallBack. */
enum {
  KOVRA_TEXT_DIAG = 1, KOVRA_TEXT_CHAR = 2, KOVRA_TEXT_RESULT = 3, KOVRA_TEXT_STOP = 4,
  KOVRA_TEXT_WARNING = 5, KOVRA_TEXT_ERROR = 6, KOVRA_TEXT_STATUS = 7, KOVRA_TEXT_TYPESET = 8,
  KOVRA_TEXT_HELP = 9, KOVRA_TEXT_DEBUG = 10
};

/* Eleven slots; every callback receives the host's data pointer first. */
typedef struct HostCallBackVector {
  void (*textCallBack)(void *data, int tag, const char *output);
  void (*errorCallBack)(void *data, int64_t offset, const char *msg);
  void (*statusCallBack)(void *data, int32_t kilobytesUsed, int32_t kilobytesAlloc, double cpuTime);
  const char *(*readLineCallBack)(void *data, int debug);
  int (*redirectCallBack)(void *data, const char *name, const char *mode);
  const char *(*streamCallBack)(void *data, const char *stream, int nargs, const char **args);
  int (*queryInterruptCallBack)(void *data);
  const char *(*callBackCallBack)(void *data, const char *output);
  void (*plotCallBack)(void *data, void *plot);
  void (*restartCallBack)(void *data);
  void (*realMathCallBack)(void *data, KovraDAG expr);
} HostCallBackVector;

/* What the host entries hand to the evaluator with each statement, and what
 * the host stream function receives with every stream call. */
typedef struct HostCallRecord {
  void *data;
  HostCallBackVector *callbacks;
  int32_t kernelId;
} HostCallRecord;

typedef void (*KovraAPIHookFunction)(const char *name, const char *text);

/* Start-up: the front-end link's reset, then the kernel's own start. */
KOVRA_HOST_API int InitializeMainSocket(char *messageBuffer);
/* The four words go to KovraInitialize unchanged (the fourth: the caller's
 * stack base, or null); the flag is nonzero for a kernel embedded in a host. */
KOVRA_HOST_API int InitKovra(void *word1, void *word2, void *word3, void *word4, int argc, char **argv,
                             int embeddedHostMode, char *messageBuffer);
KOVRA_HOST_API int32_t KovraInitialize(void *hostValue1, void *hostValue2, void *hostValue3, void *stackBase,
                                       int argc, char **argv, char *messageBuffer);
KOVRA_HOST_API void win32setStartupDir(const char *programPath);
/* The front-end link: the main socket, the port's notification, the
 * connection records (opaque here) and the start-up reports. */
typedef struct ClientConnection ClientConnection;
KOVRA_HOST_API int NotifyClientByPipe(int pipe, int port, char *message);
KOVRA_HOST_API int NotifyClientBySocket(int frontEndPort, int port, char *message);
KOVRA_HOST_API ClientConnection *AcceptClientConnection(int handle, int mainFlag);
KOVRA_HOST_API ClientConnection *AcceptClientConnection2(int handle, int mainFlag, int accept);
KOVRA_HOST_API int GetMainSocketPort(void);
KOVRA_HOST_API void CloseMainSocket(void);
KOVRA_HOST_API void SetKRFoffset(int offset);
KOVRA_HOST_API int GetKRFoffset(void);
KOVRA_HOST_API int PostClientConnectInitialization(ClientConnection *connection);
/* The front end hosts the Java side of the Kovralets (nonzero) or not. */
KOVRA_HOST_API void UseJavaGui(int on);
/* The texts start-up left for the host (errors stop, warnings do not). */
KOVRA_HOST_API int StartupErrorCount(void);
KOVRA_HOST_API const char *StartupErrorText(int index);
KOVRA_HOST_API int StartupWarningCount(void);
KOVRA_HOST_API const char *StartupWarningText(int index);

/* The kernel embedded in the calling program (declared with the kernel
 * vector in kovrac.h too): the serialised table, or null when the start
 * failed. */
struct _KKernelVectorDesc;
KOVRA_HOST_API struct _KKernelVectorDesc *extStartKovra(int argc, char **argv, HostCallBackVector *callbacks,
                                                       void *hostData, char *errorBuffer);

/* Evaluation. */
KOVRA_HOST_API KovraDAG KovraEvaluate(int kovraID, const char *expr, HostCallBackVector *cb, void *data);
/* The same for text of `length` bytes, which may hold NUL bytes: each is a
 * character of the text (a syntax error at its offset), not its end. */
KOVRA_HOST_API KovraDAG KovraEvaluateText(int kovraID, const char *expr, size_t length, HostCallBackVector *cb,
                                          void *data);
KOVRA_HOST_API KovraDAG KovraParse(int kovraID, const char *expr,
                                   void (*errorCallBack)(void *data, int64_t offset, const char *msg), void *data);
KOVRA_HOST_API int UpdateStack(int kovraID, HostCallBackVector *cb, void *data);
KOVRA_HOST_API void PopEvaluateLevel(void);
KOVRA_HOST_API int KovraRestart(int kovraID, char *error);
KOVRA_HOST_API void KovraError(const char *message);
KOVRA_HOST_API KovraDAG ProtectExpression(int kovraID, KovraDAG expr);
KOVRA_HOST_API void UnprotectExpression(int kovraID, KovraDAG expr);
KOVRA_HOST_API int TestHostRestartFlag(void);
KOVRA_HOST_API void ClearHostRestartFlag(void);
/* The exit code of the last quit, done or stop. */
KOVRA_HOST_API int32_t KovraStopCode(void);

/* Dispatches one stream call INTERFACE_<NAME>(...) to the host's callbacks
 * (record null: the thread's default host). */
KOVRA_HOST_API KovraDAG HostStreamFunction(void *record, KovraDAG call);

/* Asks the running computation to stop with "interrupted" at its next safe
 * point; safe to call from a signal handler. */
KOVRA_HOST_API void KovraInterrupt(void);

/* Tracing of the host API. */
KOVRA_HOST_API void KovraAPIHook(KovraAPIHookFunction hook);
KOVRA_HOST_API void KovraAPIPopUp(void);
KOVRA_HOST_API void KovraAPIToFile(const char *fileName);

/* Shutdown. */
KOVRA_HOST_API void KovraQuit(int kovraID);
KOVRA_HOST_API void CleanUpBeforeExit(void);

/* Typeset output. The options record repeats the leading fields of the
 * typesetter's arguments (labelling widened to 64 bits, and a metafile text
 * colour before displayprecision); GetDefaultRealMathOptions fills it for a
 * kernel id and a display mode (1 text, 2 LaTeX, 3 metafile). Each entry
 * answers null on success, else the typesetter's message. */
typedef struct RealMathOptions {
  const char *fontName;
  int32_t fontSize;
  int32_t sizeLevels;
  int32_t pageWidth;
  int32_t pageHeight;
  int32_t indentAmount;
  int32_t firstIndent;
  int32_t continuationIndent;
  int32_t lineGap;
  int64_t labelling; /* only the low 32 bits are read */
  int32_t labelwidth;
  int32_t verboseproc;
  int32_t showassumed;
  uint32_t textColour; /* read by RealMathMetaFile only */
  int32_t displayprecision;
  const char *imaginaryUnit;
} RealMathOptions;

/* One metafile page as the host's page writer receives it. */
typedef struct MetaFilePage {
  uint32_t metaFileType; /* the file-name bit 0x10 is clear */
  uint32_t pageIndex;
  uint32_t pageCount;
  uint32_t unitsPerInch;
  uint64_t width;
  uint64_t height;
  uint64_t baselineOffset;
  void *metaFile; /* the page's metafile handle, or its file name */
} MetaFilePage;

typedef int (*RealMathWriteChar)(void *data, int character);
typedef int (*RealMathWriteAttrib)(void *data, int attribute);
/* A non-null answer stops the output with "interrupted". */
typedef void *(*RealMathWriteMetaFile)(void *data, MetaFilePage *page);

KOVRA_HOST_API const char *RealMathText(KovraDAG expr, RealMathOptions *fmtOpts, RealMathWriteChar writeChar,
                                        RealMathWriteAttrib writeAttrib, void *data);
KOVRA_HOST_API const char *RealMathLaTeX(KovraDAG expr, RealMathOptions *fmtOpts, RealMathWriteChar writeChar,
                                         int32_t inLine, void *data);
KOVRA_HOST_API const char *RealMathMetaFile(KovraDAG expr, RealMathOptions *fmtOpts,
                                            RealMathWriteMetaFile writeMetaFile, int metaFileType,
                                            const char *fileName, void *deviceContext, long multiPage, void *data);
/* 1 when the record was filled, 0 when the kernel id has no interface settings. */
KOVRA_HOST_API int GetDefaultRealMathOptions(int kovraID, int mode, RealMathOptions *options);

/* The version text of the interface. */
KOVRA_HOST_API const char *GetInterfaceVersion(void);
/* The name of the front end that leads the version text ("Command-line
   Interface" gives "Command-line Interface, Kovra 2022, ..."), by which the
   kernel knows what kind of front end it serves. Called before InitKovra;
   without it the text begins with the kernel's own name. */
KOVRA_HOST_API void KovraSetFrontEndName(const char *name);

/* Plots. A host's plotCallBack receives a KovraPlot handle; it owns it until
   PlotDispose, and may draw it any number of times with PlotRender. */
typedef void *KovraPlot;
typedef struct PlotDeviceVector PlotDeviceVector;
/* The host's drawing device: 13 slots, each called with the data pointer given
   to PlotRender, the vector itself and the plot. Coordinates and sizes are
   device units; attrib holds a 24-bit RGB colour (a palette index when the
   device has a colour map) and style bits above it. */
struct PlotDeviceVector {
  void (*drawPoint)(void *data, PlotDeviceVector *dev, KovraPlot plot, int64_t x, int64_t y, int64_t attrib,
                    int64_t size);
  void (*drawLine)(void *data, PlotDeviceVector *dev, KovraPlot plot, int64_t x1, int64_t y1, int64_t x2,
                   int64_t y2, int64_t attrib);
  void (*drawPolygon)(void *data, PlotDeviceVector *dev, KovraPlot plot, int64_t numPoints, int64_t *x,
                      int64_t *y, int64_t attrib);
  void (*drawText)(void *data, PlotDeviceVector *dev, KovraPlot plot, int64_t x, int64_t y, const char *text,
                   int64_t alignment, int64_t attrib, int64_t font, int64_t degrees);
  void (*drawAxisLine)(void *data, PlotDeviceVector *dev, KovraPlot plot, int64_t x1, int64_t y1, int64_t x2,
                       int64_t y2, int64_t attrib);
  void (*drawAxisText)(void *data, PlotDeviceVector *dev, KovraPlot plot, int64_t x, int64_t y, const char *text,
                       int64_t alignment, int64_t attrib, int64_t font, int64_t degrees);
  void (*unused)(void);
  void (*getTextExtents)(void *data, PlotDeviceVector *dev, KovraPlot plot, int64_t x, int64_t y,
                         const char *text, int64_t alignment, int64_t attrib, int64_t font, int64_t rotation,
                         int64_t *llx, int64_t *lly, int64_t *urx, int64_t *ury);
  void (*startImage)(void *data, PlotDeviceVector *dev, KovraPlot plot);
  void (*setColorMap)(void *data, PlotDeviceVector *dev, KovraPlot plot, int64_t numColors, const uint32_t *rgb);
  /* Answers 0 when no further animation frame is to be drawn. */
  int64_t (*endImage)(void *data, PlotDeviceVector *dev, KovraPlot plot);
  /* 2: number of colours (0: true colour), 4: light background (1/0), 5: width, 6: height. */
  int64_t (*queryDevice)(void *data, PlotDeviceVector *dev, KovraPlot plot, int64_t parameter);
  int64_t (*plotQueryInterrupt)(void *data, PlotDeviceVector *dev, KovraPlot plot);
};

/* NULL when the plot was drawn, else the message (at most 255 characters) that stopped it. */
KOVRA_HOST_API const char *PlotRender(KovraPlot plot, PlotDeviceVector *dev, void *data);
KOVRA_HOST_API void PlotDispose(KovraPlot plot);
KOVRA_HOST_API void PlotSetAttribute(KovraPlot plot, int attr, int value);
KOVRA_HOST_API int PlotGetAttribute(KovraPlot plot, int attr);
KOVRA_HOST_API void PlotGetAxisRanges(KovraPlot plot, double ar[6]);
KOVRA_HOST_API int PlotGetFont(KovraPlot plot, long font, char *name, int nameSize, char *style, int styleSize,
                               long *size);
KOVRA_HOST_API long PlotGetFrameCount(KovraPlot plot);
KOVRA_HOST_API long PlotGetDimensions(KovraPlot plot);
KOVRA_HOST_API void PlotGetPolygonPoint(long i, long *x, long *y);
KOVRA_HOST_API KovraPlot PlotGetBBox3D(int kovraID);
KOVRA_HOST_API void PlotDisposeBBox3D(void);

/* Help. A writeChar receives the page a character at a time, a writeAttrib
   the attribute of what follows (0 plain, 3 emphasised, 4 a topic name or
   link); outLine receives browser entries (name, description, the topic or
   null for a folder) and outTopic search results (description, name); a
   non-zero answer of either stops the walk. A callback must not call a help
   entry: that call is refused. Each entry answers null on success, else the
   message that stopped it, valid until the next help entry. */
typedef int64_t (*KovraHelpWriteChar)(void *data, int c);
typedef int64_t (*KovraHelpWriteAttrib)(void *data, int code);
typedef void (*KovraHelpError)(void *data, const char *message);
typedef int64_t (*KovraHelpOutLine)(void *data, const char *name, const char *description, const char *topic);
typedef int64_t (*KovraHelpOutTopic)(void *data, const char *description, const char *name);
/* The help databases, comma-separated. */
KOVRA_HOST_API const char *HelpSetPath(const char *path);
KOVRA_HOST_API const char *HelpLookUpText(const char *topic, const char *section, KovraHelpWriteChar writeChar,
                                          KovraHelpWriteAttrib writeAttrib, int width, void *data);
KOVRA_HOST_API const char *HelpLookUpHTML(const char *topic, const char *section, KovraHelpWriteChar writeChar,
                                          const char *tagPrefix, const char *tagSuffix, int width, void *data);
KOVRA_HOST_API const char *HelpBrowser(const char *prefix, KovraHelpOutLine outLine, void *data);
KOVRA_HOST_API const char *WizardBrowser(const char *prefix, KovraHelpOutLine outLine, void *data);
KOVRA_HOST_API const char *HelpWizard(const char *topic, KovraHelpOutLine outLine, void *data);
/* fullText non-null: the word search; null: the topics that begin with the words. */
KOVRA_HOST_API const char *HelpSearch(const char *searchWords, KovraHelpOutTopic outTopic, void *fullText,
                                      void *data);
/* A question-mark request ("?topic", "??topic", "???topic"), shown as text;
   errors reach `error` (null: "Error, ..." on standard error). */
KOVRA_HOST_API void ProcessQMarkHelp(const char *request, KovraHelpWriteChar writeChar,
                                     KovraHelpWriteAttrib writeAttrib, KovraHelpError error, int64_t width,
                                     void *data);
/* The line width interface(screenwidth) of a kernel id (0: no limit). */
KOVRA_HOST_API int64_t KovraScreenWidth(int kovraID);
/* A graphical front end's help requests go to its help viewer (the GUI help
   handler of the front-end link's connection). */
KOVRA_HOST_API void OpenKovraInitGuiHelp(void);
/* The front-end link's application streams (ACML, ADML, JVM, EXCEL_IMPORT,
   EXCEL_EXPORT) join the default stream table. */
KOVRA_HOST_API void InitDefaultStreamHandlers(void);
/* Adds or replaces the handler of a stream name in the main connection's
   table; null when no front end is connected. */
KOVRA_HOST_API const char *OpenKovraAddGuiStreamHandler(const char *name,
                                                        KovraDAG (*handler)(void *data, KovraDAG arguments));

#endif
