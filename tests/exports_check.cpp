// libkovra.so must export its C API and nothing of its internals.
#include <dlfcn.h>

#include <cstdio>

static const char *const kExported[] = {
    "news", "newsNoError", "new1", "new2", "new3", "new12", "newl1", "newl2", "newl7",
    "newFLOAT", "newFUNCTION", "newLocalName", "newPrivateName", "newForeign", "newBinary",
    "newHeaderlessBlock", "newDoubleAligned", "naminstall", "strinstall", "newhashtab",
    "search", "hashinsert", "clearhash", "DynHashNew", "DynHashSearch", "DynHashInsert",
    "CacheSearch", "DynHashInsertUnique", "DynHashRemove", "DynHashEqualEntries", "DynHashIterNext",
    "DynHashMarkTable", "DynHashMarkTableStruct", "DynHashMarkRememberTable", "DynHashPruneDeadValues",
    "CacheNew", "CacheInsert", "CacheInsertPermanent", "CacheRemovePermanent", "CacheTemporaryEntries",
    "CachePermanentEntries", "CacheRowCount", "CacheToFunctionForm", "CacheIterNext", "CacheMarkTable",
    "CacheMarkTableStruct", "CacheMarkRememberTable", "NewLongString", "AppendToString", "AppendStringToString",
    "SetCharInString", "LongStringLength", "StringToName", "StringToKString",
    "DisposeString", "ProtectFromGC", "AllowGC", "DisposeProtected", "assign", "Append2", "Append3", "KernelException", "userror", "notimpl",
    "hashstring", "NewInteger", "Newint", "IntegerValue", "LongLongValue", "FloatValue",
    "ComplexValue", "MultiplyInt", "KovraException", "KernelExceptionVAList", "PrintKovra",
    "PrintKovraList", "MakeParseKovraData", "ParseKovra", "FreeParseKovraData", "ClearKParseData",
    // The host API and what in-process hosts call around it.
    "InitializeMainSocket", "InitKovra", "KovraInitialize", "KovraEvaluate", "KovraRestart", "KovraError",
    "KovraParse", "KovraQuit", "KovraAPIHook", "KovraAPIPopUp", "KovraAPIToFile", "ProtectExpression",
    "UnprotectExpression", "UpdateStack", "PopEvaluateLevel", "SetStartupDir", "SetInterfaceVersion",
    "PushDAGArea", "PopDAGArea", "area_list", "win32setStartupDir", "ColourToANSI", "initQuorlVariables", "setinterface",
    "EvaluateDAG", "CleanUpBeforeExit", "initializeQuorlVariables", "setinterface1", "getinterface",
    "InitializeEchoFile", "GetInterfaceVersion", "KovraSetFrontEndName",
    // The front-end link's start: main socket, notification, accept, start-up reports.
    "NotifyClientByPipe", "NotifyClientBySocket", "AcceptClientConnection", "AcceptClientConnection2",
    "GetMainSocketPort", "CloseMainSocket", "SetKRFoffset", "GetKRFoffset", "PostClientConnectInitialization",
    // The client library: links to other kernels, evaluation, callbacks, interrupts and shutdown.
    "KovraClientInitialize", "KovraCreateNewServer", "KovraKernelID", "getKovraKernelProcInfo",
    "getKovraKernelPort", "getKovraKernelSocket", "GetInfoFromKernelStruct", "IsKernelAlive", "SetClientKRFoffset",
    "KovraClientRestart", "KovraClientEvaluate", "ClientHelpLookUpText", "KovraClientEvalProcedure",
    "AnswerStreamRequest", "RegisterCallbacks", "ReplaceTextHandler", "KovraClientRegisterPlotCallBack",
    "KovraClientRegisterRestartCallBack", "KovraClientRegisterPostRestartCallBack",
    "KovraClientRegisterStreamCallBack", "KovraClientRegisterGUIStreamCallBack", "KovraClientInterrupt",
    "KovraInterruptClean", "KillKernelProcess", "KovraClientDisconnect", "KovraClientQuit", "KovraletInitialize",
    // The plot entries: conversion, normal form and printing through the plot drivers.
    "ConvertPlot", "NormalizePlot", "RegisterPlotDriver", "PlotDriverIsExternal", "PrintPlot",
    // The plot host entries.
    "PlotRender", "PlotDispose", "PlotSetAttribute", "PlotGetAttribute", "PlotGetAxisRanges", "PlotGetFont",
    "PlotGetFrameCount", "PlotGetDimensions", "PlotGetPolygonPoint", "PlotGetBBox3D", "PlotDisposeBBox3D",
    // The software plot renderer.
    "buildscene", "rc_init", "rc_addcolour", "rc_build", "rc_lookup", "rc_done", "WalkDAG", "viewport",
    "viewport_union", "viewport_clear", "buildtrans2d", "buildtrans3d", "mapscene2d", "mapscene3d", "boundingbox",
    "pcontrols", "hidden", "lighting", "enumerateStringByLine", "drawTitle", "drawlegend2d", "drawshape",
    "SymPack_AddSymbol", "SymPack_GetSymbolNumberByType", "SymPack_GetNumberOfSymbolBitmaps",
    "SymPack_GetSymbolBitmapBitsByNumber", "SymPack_GetSymbolBitmapSizeByNumber", "SymPack_IsSymbolBitmapBitSet",
    "SymPack_ClearSymbols", "drawaxes3d", "drawaxes2d", "add2DTitleAndLegendSpaces", "add3DTitleSpace",
    "dumpscene", "RAInitMemory", "RAEnd",
    // The help database file layer.
    "CompareHdbByteKeys", "CompareHdbShortKeys", "CreateKbtree", "kbtree_open", "CloseKbtree", "GetKbtreeFlags",
    "SetKbtreeFlags", "ReloadKbtreeHeader", "GetKbtreeEntry", "ScanKbtree", "ScanKbtreeFrom", "ScanKbtreeBackward",
    "InsertKbtreeEntry", "ReplaceKbtreeEntry", "DeleteKbtreeEntry",
    // The kernel vectors for tests of outside code.
    "KovraExternalApiVectors",
    // The kernel embedded in a host program, and a GUI it lets attach.
    "extStartKovra", "extConnectGUI",
    // The stream tables.
    "NewStreamTable", "DeleteStreamTable", "CreateDefaultStreamTable", "DeleteDefaultStreamTable",
    "GetDefaultStreamTable", "AddStreamHandler", "AddGNStreamHandler", "ReplaceStreamHandler",
    "LookUpStreamHandler", "SetDefaultStreamHandler", "SetGenericStreamHandler", "StreamDAG", "StreamCall",
    // Raising errors, warnings and errors recorded without a raise.
    "KernelExceptionWithLineInfo", "_userror2", "KernelWarning", "KernelWarningWithLineInfo",
    "FillInLastErrorAndException", "FillInLastErrorAndException1", "FillInLastErrorAndException2",
    // Doubles as software or default floats, and complex doubles with realized zeros.
    "HardwareToSoftwareFloat", "HardwareToDefaultFloat", "KRealizeZeros",
    // The hardware complex product, quotient, modulus and powers.
    "hfb_MUL", "hfb_DIV", "hfu_abs", "hfpow", "hfb_POW",
    // The hardware functions of one argument and the logarithm to a base.
    "hfu_Re", "hfu_Im", "hfu_conjugate", "hfu_NEG", "hfu_Integer", "hfu_length", "hfu_not", "hfu_argument",
    "hfu_Dirac", "hfu_Heaviside", "hfu_log", "hfu_ln", "hfu_log2", "hfu_log10", "hfb_log", "hfu_exp", "hfu_sin",
    "hfu_cos", "hfu_tan", "hfu_sinh", "hfu_cosh", "hfu_tanh", "hfu_sec", "hfu_csc", "hfu_cot", "hfu_sech",
    "hfu_csch", "hfu_coth", "hfu_arcsin", "hfu_arccos", "hfu_arctan", "hfu_arcsinh", "hfu_arccosh", "hfu_arctanh",
    "hfu_arcsec", "hfu_arccsc", "hfu_arccot", "hfu_arcsech", "hfu_arccsch", "hfu_arccoth", "hfu_floor", "hfu_ceil",
    "hfu_round", "hfu_trunc", "hfu_frac", "hfu_ilog2", "hfu_ilog10", "hfu_factorial",
    // The special functions: LambertW, Airy, Bessel and Hankel, lnGAMMA, erf, erfc.
    "hfu_LambertW", "hfb_LambertW", "hfu_AiryAi", "hfu_AiryBi", "hfb_AiryAi", "hfb_AiryBi", "hfb_BesselJ",
    "hfb_BesselY", "hfb_BesselI", "hfb_BesselK", "hfb_HankelH1", "hfb_HankelH2", "hfu_lnGAMMA", "hfu_erf",
    "hfu_erfc",
    // The functions of two arguments, the square root, signs and Gamma.
    "hfb_ADD", "hfb_SUB", "hfb_EQ", "hfb_NE", "hfb_LT", "hfb_LE", "hfb_GT", "hfb_GE", "hfb_max", "hfb_min",
    "hfb_Float", "hfu_sqrt", "hfu_csgn", "hfu_signum", "hfb_csgn", "hfb_signum", "hfb_abs", "hfb_floor",
    "hfb_ceil", "hfb_round", "hfb_trunc", "hfb_frac", "hfb_Dirac", "hfb_iquo", "hfb_irem", "hfb_modp",
    "hfb_mods", "hfu_GAMMA", "hfb_binomial", "hfb_surd", "hfb_arctan",
    // Procedures run in hardware floats for outside code.
    "EvalhfProcedureOnDoubles", "EvalhfProcedureOnResults",
    // The symmetric shape's mirror transform, which kernel code elsewhere calls as "no transform".
    "Identity",
    // The typesetter: records and box store, layout and line breaking, rendering and the character
    // device, the name-style map, DAG paths and selections.
    "XPPErrorMessage", "newFmtDAG", "deleteFmtDAG", "newFmtInfo", "deleteFmtInfo", "DefaultXPPArgs",
    "copyInXPPArgs", "allocBox", "allocBytes", "deleteBoxTab", "isImmediateIntAtIdx", "stringKeyEqual",
    "stringKeyHash", "FormatDAG", "LineBreak", "xpp_render", "xppChar", "XPPLoadDefaultNameMap", "XPPFreeNameMap",
    "dagPathGetEntry", "dagSelNew", "dagSelDelete", "dagSelCopy", "dagSelCompare", "dagSelSetVisualSelection",
    // Marks, selections and the linear text of a selection on rendered output.
    "setXPPMark", "moveXPPMark", "resolveXPPMark", "deleteXPPMark", "setXPPSelection", "clearXPPSelection",
    "getXPPLineNumberOfPoint", "xpp_render_as_text",
    // Font metrics, the LaTeX and metafile devices and a page's metafile bits.
    "AFMSetSearchPath", "xppLaTeX", "xppMetafile", "xppMetafileFini", "KovraMetaFileGetBits", "KovraMetaFileDelete",
    // The printed form of an expression.
    "PrintDenormalize",
    // The editor: selected subexpressions, placeholders and edits of typeset expressions.
    "DEGetSelectionDAG", "DEIsPlaceHolder", "DEIsNamedPlaceHolder", "DEIsFullySelected", "DEditReplaceSelection",
    "DEInsertDAG", "DEReplaceAllByName", "DEFindName",
    // The host's typesetting entries.
    "RealMathText", "RealMathLaTeX", "RealMathMetaFile", "GetDefaultRealMathOptions",
    // Help requests and the help history.
    "TranslateQMarkHelp", "topic_normal", "parseHelpStream", "history_start", "history_end", "history_topic",
    "history_backward", "history_forward", "history_first", "history_last", "history_current", "history_list",
    // The help databases: writers, attributes, sessions, look-ups, topic lists and words.
    "kvrhelp_create", "kvrhelp_insert", "kvrhelp_delete", "kvrhelp_addtobrowser", "kvrhelp_deletefrombrowser",
    "kvrhelp_addtowizard", "kvrhelp_setattribute", "kvrhelp_getattribute", "kvrhelp_start", "kvrhelp_end",
    "kvrhelp_topic", "kvrhelp_topiconly", "kvrhelp_content", "kvrhelp_copyright", "kvrhelp_next",
    "kvrhelp_previous", "kvrhelp_parent", "kvrhelp_browser", "kvrhelp_browserlocation", "kvrhelp_wizard",
    "kvrhelp_topiclist", "kvrhelp_topiclistxml", "kvrhelp_topiconlylist", "kvrhelp_words", "wordscanner_start",
    "wordscanner_string", "wordscanner_end", "worksheetToWordlist", "RaiseHelpError", "LockHelpFile",
    // Help pages, the help stream and question marks, and the host's help entries.
    "RenderHelpPageText", "RenderHelpPageHTML", "ProcessTTYHelp", "ProcessQMarkHelp", "CloseHelpSession",
    "ttyCurrentHelpTopic", "HelpSetPath", "HelpLookUpText", "HelpLookUpHTML", "HelpBrowser", "WizardBrowser",
    "HelpWizard", "HelpSearch", "KovraScreenWidth",
    // The GUI help handler of the front-end link.
    "OpenKovraInitGuiHelp",
    // The front-end link's stream tables.
    "InitDefaultStreamHandlers", "OpenKovraAddGuiStreamHandler",
};
static const char *const kHidden[] = {
    "AllocWords", "_Z10AllocWordsl", "GrowDag", "_Z7GrowDagPmm", "FindPageDescriptor",
    "BlockMapInsert", "InitThreadHeap", "ServicePendingEvents", "Simplify", "_Z8SimplifyPmmP16_ThreadLocalData",
    "AddNumbers", "RunParser", "LexToken",
    // The terminal host starts the kernel through the host API only.
    "KovraHostStartStore",
    // The logical operators of evalhf and the double of an expression serve the kernel only.
    "HardwareAnd", "_Z11HardwareAnd14ComplexFloat64S_", "HardwareOr", "HardwareXor", "HardwareImplies",
    "DagToDouble", "_Z11DagToDoublePm",
    // The help database layer's inner steps and byte helpers serve the kernel only.
    "_Z14ReadKbtreePageP6kbtreejPh", "_Z13DescendKbtreeR10KbtreePathiPKcR11KbtreePages13KbtreeDescentPb",
    "_Z9HdbGetU32PKv",
    // The metafile device's drawing layer has no Windows names outside the library.
    "CreateEnhMetaFileA", "SelectObject", "CreateCompatibleDC", "_ZN3gdi12SelectObjectEPNS_5HDC__EPv",
    "_ZN3gdi18CreateEnhMetaFileAEPNS_5HDC__EPKcPKNS_4RECTES3_",
};

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  int failures = 0;
  for (const char *name : kExported)
    if (!dlsym(lib, name)) {
      fprintf(stderr, "not exported: %s\n", name);
      failures++;
    }
  for (const char *name : kHidden)
    if (dlsym(lib, name)) {
      fprintf(stderr, "exported but internal: %s\n", name);
      failures++;
    }
  return failures ? 1 : 0;
}
