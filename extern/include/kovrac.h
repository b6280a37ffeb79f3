/* The external C API of the Kovra kernel: the kernel vector of 250 entry
 * points through which outside code (external functions, generated wrappers,
 * sibling libraries, programs that embed the kernel) builds, converts and
 * evaluates kernel objects, and the records that cross the boundary.
 * Slot numbers and argument orders are fixed: code compiled against this
 * header keeps working with any kernel that provides the same table. */
#ifndef KOVRAC_H
#define KOVRAC_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "kvrshlib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Calling-convention marks of the entry points: nothing on this platform. */
#define K_DECL
#define K_CDECL

/* One kernel object (the kernel's expression word); null is NULL, the empty
 * expression sequence. */
typedef uint64_t *ALGEB;
typedef int64_t K_INT;
typedef K_INT K_BOOL;
typedef int8_t INTEGER8;
typedef int16_t INTEGER16;
typedef int32_t INTEGER32;
typedef int64_t INTEGER64;
typedef float FLOAT32;
typedef double FLOAT64;

/* Complex values, real part first. Records of 16 bytes or less are returned
 * in registers; kernel and outside code share these definitions. */
typedef struct ComplexFloat32 { FLOAT32 re, im; } ComplexFloat32;
typedef struct ComplexFloat64 { FLOAT64 re, im; } ComplexFloat64;
typedef ComplexFloat64 COMPLEXF64;
/* Real and imaginary part as two kernel objects (slot 37). */
typedef struct { ALGEB re, im; } KovraComplexDAGPair;

/* One rtable element in the layout of its datatype code: an object, a pair
 * of objects, an integer of 1 to 8 bytes, a float of 4 or 8 bytes, a complex
 * of two doubles. */
typedef union {
  ALGEB dag;
  ALGEB dagpair[2];
  INTEGER8 int8;
  INTEGER16 int16;
  INTEGER32 int32;
  INTEGER64 int64;
  FLOAT32 float32;
  FLOAT64 float64;
  ComplexFloat64 complexf64;
} RtableDatum;

/* The settings of an rtable (104 bytes; field order and widths are fixed). */
typedef struct RtableSettings {
  INTEGER32 datatypeCode;
  ALGEB datatypeExpr;
  INTEGER32 subtype;
  INTEGER32 storage;
  INTEGER64 storageParam1;
  INTEGER64 storageParam2;
  INTEGER32 order;
  INTEGER64 readOnly;
  INTEGER64 externalData;
  INTEGER32 numDims;
  ALGEB indexFunctions;
  ALGEB attributes;
  INTEGER64 transpose;
  ALGEB fill;
} RtableSettings;

/* Element accessors and the index-to-position locator of an rtable. */
typedef void (*RtableAccessor)(void);
typedef K_INT (*RtableLocator)(ALGEB rt, ALGEB indices);

#ifdef KOVRA_KERNEL_BUILD
struct EvalhfResult;
typedef struct EvalhfResult EvalhfResult;
#else
/* A hardware-float value: a number (re, im), or a procedure (kind 1) or an
 * array (kind 2) whose object is held in the re word. */
typedef struct {
  union {
    double re;
    uint64_t word;
  };
  double im;
  uint64_t kind;
} EvalhfResult;
#endif

/* The descriptor of a FOREIGN object of the descriptor form (slot 241): a
 * record of 64-bit words that its owner keeps alive as long as any object
 * points at it. Every word after the data word may be null. The mark context
 * is the collector's marking state of the calling worker; a mark callback
 * marks the kernel objects it holds with the kernel mark function it is given
 * or with KovraGcMark. */
typedef struct ForeignDescriptor ForeignDescriptor;
/* Feeds n bytes of an object to a running hash. */
typedef uint64_t (*ForeignHashStep)(const void *bytes, size_t n, uint64_t *running);
struct ForeignDescriptor {
  K_INT version;  /* 0: filled with 2022 by slot 241 when 0 */
  void *data;     /* 1: what KovraForeignData answers; the descriptor itself when 0 */
  void (*markLast)(ALGEB object, void *markContext);  /* 2: mark callback, third choice */
  void (*markWith)(ALGEB object, void (*markDag)(ALGEB x, void *markContext),
                   void *markContext);                 /* 3: second choice */
  void (*mark)(ALGEB object, void *markContext);       /* 4: first choice */
  void (*dispose)(ALGEB object, ForeignDescriptor *descriptor); /* 5 */
  ALGEB (*name)(ALGEB object, ForeignDescriptor *descriptor);   /* 6: printed name */
  /* 7: the object applied to arguments; procname is null when the arguments
   * were evaluated. */
  ALGEB (*apply)(ALGEB object, ALGEB arguments, ALGEB procname);
  ALGEB (*index)(ALGEB object, ALGEB index);   /* 8: object[index] */
  ALGEB (*member)(ALGEB object, ALGEB name);   /* 9: object:-name */
  void *reserved10;
  int (*equal)(ALGEB a, ALGEB b);              /* 11: nonzero when equal */
  ALGEB (*length)(ALGEB object);               /* 12: nops(object) */
  ALGEB (*op)(K_INT count, ALGEB object);      /* 13: op(count, object) */
  /* 14: feeds what identifies the object to step; null: the object hashes
   * by its address. */
  void (*hash)(ALGEB object, ForeignHashStep step, uint64_t *running, void *descriptor);
  void *reserved15;
};

/* The room AddressOf (slot 222) needs for the decimal text of a handle. */
#define KOVRA_ADDRESS_TEXT_SIZE 22

typedef struct _KKernelVectorDesc {
  void *(*alloc)(K_INT bytes); /* 0 */
  ALGEB (*KovraDagAlloc)(K_INT length, int id); /* 1 */
  ALGEB (*KovraAssign)(ALGEB lhs, ALGEB rhs); /* 2 */
  ALGEB (*KovraAssignIndexed)(ALGEB base, K_INT count, K_INT *indices, ALGEB value); /* 3 */
  void (*KovraDispose)(void *block); /* 4 */
  void (*KovraRaiseError)(const char *msg, ALGEB e1, ALGEB e2); /* 5 */
  ALGEB (*KovraEval)(ALGEB e); /* 6 */
  double (*evalhfKovra)(ALGEB e); /* 7 */
  double (*evalhfKovraProc)(ALGEB proc, int n, double *args); /* 8 */
  ALGEB (*EvalKovraProc)(ALGEB proc, int n, ...); /* 9 */
  ALGEB (*EvalKovraProcArgs)(ALGEB proc, ALGEB args); /* 10 */
  ALGEB (*EvalKovraStatement)(char *statement); /* 11 */
  K_BOOL (*IsKovraAssignedName)(ALGEB x); /* 12 */
  K_BOOL (*IsKovraComplexNumeric)(ALGEB x); /* 13 */
  K_BOOL (*IsKovraInteger)(ALGEB x); /* 14 */
  K_BOOL (*IsKovraInteger8)(ALGEB x); /* 15 */
  K_BOOL (*IsKovraInteger16)(ALGEB x); /* 16 */
  K_BOOL (*IsKovraInteger32)(ALGEB x); /* 17 */
  K_BOOL (*IsKovraInteger64)(ALGEB x); /* 18 */
  K_BOOL (*IsKovraNULL)(ALGEB x); /* 19 */
  K_BOOL (*IsKovraName)(ALGEB x); /* 20 */
  K_BOOL (*IsKovraNumeric)(ALGEB x); /* 21 */
  K_BOOL (*IsKovraForeign)(ALGEB x); /* 22 */
  K_BOOL (*IsKovraPointerNULL)(ALGEB x); /* 23 */
  K_BOOL (*IsKovraProcedure)(ALGEB x); /* 24 */
  K_BOOL (*IsKovraRTable)(ALGEB x); /* 25 */
  K_BOOL (*IsKovraString)(ALGEB x); /* 26 */
  K_BOOL (*IsKovraTable)(ALGEB x); /* 27 */
  K_BOOL (*IsKovraUnassignedName)(ALGEB x); /* 28 */
  K_BOOL (*IsKovraZero)(ALGEB x); /* 29 */
  ALGEB (*KovraListAlloc)(K_INT n); /* 30 */
  void (*KovraListAssign)(ALGEB list, K_INT i, ALGEB value); /* 31 */
  ALGEB (*KovraListSelect)(ALGEB list, K_INT i); /* 32 */
  void (*GCAllow)(ALGEB x); /* 33 */
  void (*GCProtect)(ALGEB x); /* 34 */
  ComplexFloat32 (*KovraToComplexFloat32)(ALGEB x); /* 35 */
  ComplexFloat64 (*KovraToComplexFloat64)(ALGEB x); /* 36 */
  KovraComplexDAGPair (*KovraToComplexFloatDAG)(ALGEB x); /* 37 */
  FLOAT32 (*KovraToFloat32)(ALGEB x); /* 38 */
  FLOAT64 (*KovraToFloat64)(ALGEB x); /* 39 */
  INTEGER8 (*KovraToInteger8)(ALGEB x); /* 40 */
  INTEGER16 (*KovraToInteger16)(ALGEB x); /* 41 */
  INTEGER32 (*KovraToInteger32)(ALGEB x); /* 42 */
  INTEGER64 (*KovraToInteger64)(ALGEB x); /* 43 */
  K_INT (*KovraToK_BOOL)(ALGEB x); /* 44 */
  K_INT (*KovraToK_INT)(ALGEB x); /* 45 */
  void *(*KovraForeignContext)(ALGEB f); /* 46 */
  const char *(*KovraToString)(ALGEB x); /* 47 */
  K_INT (*KovraNumArgs)(ALGEB s); /* 48 */
  void (*RTableAppendAttribute)(RtableSettings *s, const char *name); /* 49 */
  void (*RTableAppendIndFn)(RtableSettings *s, ALGEB f); /* 50 */
  RtableDatum (*RTableAssign)(ALGEB rt, K_INT *index, RtableDatum v); /* 51 */
  ALGEB (*RTableCopy)(RtableSettings *s, ALGEB rt); /* 52 */
  ALGEB (*RTableCopyImPart)(RtableSettings *s, ALGEB rt); /* 53 */
  ALGEB (*RTableCopyRealPart)(RtableSettings *s, ALGEB rt); /* 54 */
  ALGEB (*RTableCreate)(RtableSettings *s, void *data, K_INT *bounds); /* 55 */
  void *(*RTableDataBlock)(ALGEB rt); /* 56 */
  void (*RTableGetDefaults)(RtableSettings *s); /* 57 */
  void (*RTableGetSettings)(RtableSettings *s, ALGEB rt); /* 58 */
  K_INT (*RTableIndFn)(ALGEB rt, int n); /* 59 */
  ALGEB (*RTableIndFnArgs)(ALGEB rt, int n); /* 60 */
  K_BOOL (*RTableIsReal)(ALGEB rt); /* 61 */
  K_INT (*RTableLowerBound)(ALGEB rt, int d); /* 62 */
  K_INT (*RTableNumElements)(ALGEB rt); /* 63 */
  K_INT (*RTableNumDimensions)(ALGEB rt); /* 64 */
  RtableDatum (*RTableSelect)(ALGEB rt, K_INT *index); /* 65 */
  void (*RTableSetAttribute)(RtableSettings *s, const char *name); /* 66 */
  void (*RTableSetIndFn)(RtableSettings *s, ALGEB f); /* 67 */
  void (*RTableSetType)(RtableSettings *s, int id, char *name); /* 68 */
  void (*RTableSparseCompact)(ALGEB rt); /* 69 */
  K_INT *(*RTableSparseIndexRow)(ALGEB rt, int d); /* 70 */
  ALGEB (*RTableSparseIndexSort)(ALGEB rt, int by); /* 71 */
  void (*RTableSparseSetNumElems)(ALGEB rt, K_INT num); /* 72 */
  K_INT (*RTableSparseSize)(ALGEB rt); /* 73 */
  K_INT (*RTableUpperBound)(ALGEB rt, int d); /* 74 */
  ALGEB (*RTableZipReIm)(RtableSettings *s, ALGEB re, ALGEB im); /* 75 */
  ALGEB (*KovraSelectImaginaryPart)(ALGEB x); /* 76 */
  ALGEB (*KovraSelect)(ALGEB x, K_INT n, K_INT *index); /* 77 */
  ALGEB (*KovraSelectRealPart)(ALGEB x); /* 78 */
  ALGEB (*KovraUnique)(ALGEB x); /* 79 */
  ALGEB (*KovraTableAlloc)(void); /* 80 */
  void (*KovraTableAssign)(ALGEB table, ALGEB index, ALGEB value); /* 81 */
  void (*KovraTableDelete)(ALGEB table, ALGEB index); /* 82 */
  K_BOOL (*KovraTableHasEntry)(ALGEB table, ALGEB index); /* 83 */
  ALGEB (*KovraTableSelect)(ALGEB table, ALGEB index); /* 84 */
  ALGEB (*ToKovraBoolean)(K_INT b); /* 85 */
  ALGEB (*ToKovraChar)(int c); /* 86 */
  ALGEB (*ToKovraComplex)(double re, double im); /* 87 */
  ALGEB (*ToKovraComplexFloat)(ALGEB re, ALGEB im); /* 88 */
  ALGEB (*KovraExpseqAlloc)(int n); /* 89 */
  ALGEB (*ToKovraExpseq)(int n, ...); /* 90 */
  ALGEB (*ToKovraInteger)(K_INT v); /* 91 */
  ALGEB (*ToKovraInteger64)(INTEGER64 v); /* 92 */
  ALGEB (*ToKovraFloat)(double v); /* 93 */
  ALGEB (*ToKovraName)(char *text, K_INT global); /* 94 */
  ALGEB (*ToKovraNULL)(void); /* 95 */
  ALGEB (*ToKovraNULLPointer)(void); /* 96 */
  ALGEB (*ToKovraForeign)(void *context, void *data); /* 97 */
  ALGEB (*ToKovraRelation)(char *op, ALGEB lhs, ALGEB rhs); /* 98 */
  ALGEB (*ToKovraString)(char *text); /* 99 */
  ALGEB (*ToKovraUneval)(ALGEB e); /* 100 */
  ALGEB (*KovraTrapError)(ALGEB (*fn)(void *data), void *data, K_BOOL *errorflag); /* 101 */
  void (*KovraUserInfo)(int level, char *name, char *text); /* 102 */
  ALGEB (*ToKovraExternalObjectHandle)(void *ptr, void *value, void (*markfn)(void *ptr, void *value)); /* 103 */
  K_BOOL (*IsKovraExternalObjectHandle)(ALGEB x); /* 104 */
  void *(*KovraExternalObjectValue)(ALGEB h); /* 105 */
  void *(*KovraExternalObjectPointer)(ALGEB h); /* 106 */
  void (*KovraGC)(void); /* 107 */
  K_BOOL (*KovraAddPostCollectionHook)(void (*fn)(void)); /* 108 */
  K_BOOL (*KovraAddMarkHook)(void (*fn)(void)); /* 109 */
  K_BOOL (*KovraAddPreCollectionHook)(void (*fn)(void)); /* 110 */
  K_INT (*extXxGcHeapObjectWalk)(void *a, void *b); /* 111 */
  K_INT (*extXxGcHeapSectionWalk)(void *a, void *b); /* 112 */
  K_BOOL (*KovraGcMark)(ALGEB x); /* 113 */
  K_INT *(*KovraGcHeapInfo)(void); /* 114 */
  ALGEB (*KovraAllocNullDag)(int t, K_INT n); /* 115 */
  int (*KovraDagType)(ALGEB x); /* 116 */
  K_INT (*KovraDagLength)(ALGEB x); /* 117 */
  int (*KovraPrintf)(const char *fmt, ...); /* 118 */
  ALGEB (*KovraRecordAlloc)(int n, ...); /* 119 */
  ALGEB (*ToKovraFunction)(ALGEB f, K_INT n, ...); /* 120 */
  void (*KovraDisposeDag)(ALGEB x); /* 121 */
  void (*KovraLprint)(ALGEB e); /* 122 */
  int (*KovraALGEB_Printf)(const char *fmt, ...); /* 123 */
  /* buf must hold the whole text and its NUL: at least one byte more than
   * the length that SafeSprintf's STRING of the same call has. */
  size_t (*KovraALGEB_Sprintf)(char *buf, const char *fmt, ...); /* 124 */
  char *(*KovraHelp)(char *topic, char *section, int (*put)(void *data, int c), void *extra, int width, void *data); /* 125 */
  ALGEB (*KovraLibName)(ALGEB value); /* 126 */
  K_BOOL (*IsKovraStop)(ALGEB x); /* 127 */
  K_BOOL (*RestartKovra)(void); /* 128 */
  void (*StopKovra)(void); /* 129 */
  ALGEB (*KovraKernelOpts)(char *option, ALGEB value); /* 130 */
  ALGEB (*KovraNumericAdd)(ALGEB a, ALGEB b); /* 131 */
  ALGEB (*KovraNumericSubtract)(ALGEB a, ALGEB b); /* 132 */
  ALGEB (*KovraNumericMultiply)(ALGEB a, ALGEB b); /* 133 */
  ALGEB (*KovraNumericPower)(ALGEB a, K_INT n); /* 134 */
  ALGEB (*KovraIntegerDivide)(ALGEB a, ALGEB b, ALGEB *quotient); /* 135 */
  int (*KovraIntegerAbsCompare)(ALGEB a, ALGEB b); /* 136 */
  ALGEB (*KovraFloatDivide)(ALGEB a, ALGEB b); /* 137 */
  void (*RTableSparseResize)(ALGEB rt, K_INT size); /* 138 */
  K_BOOL (*IsKovraList)(ALGEB x); /* 139 */
  K_BOOL (*IsKovraSet)(ALGEB x); /* 140 */
  K_BOOL (*GCIsProtected)(ALGEB x); /* 141 */
  ALGEB (*SafeSprintf)(const char *fmt, ...); /* 142 */
  int (*KovraVPrintf)(const char *fmt, va_list args); /* 143 */
  int (*KovraALGEB_VPrintf)(const char *fmt, ALGEB *args); /* 144 */
  ALGEB (*SafeVSprintf)(const char *fmt, ALGEB *args); /* 145 */
  void *(*KovraForeignData)(ALGEB f); /* 146 */
  void (*KovraSetForeignData)(ALGEB f, void *p); /* 147 */
  void (*KovraSetForeignMark)(ALGEB f, void (*markfn)(ALGEB f, void *markContext)); /* 148 */
  void (*KovraSetForeignName)(ALGEB f, ALGEB (*namefn)(ALGEB f)); /* 149 */
  void (*KovraSetForeignDispose)(ALGEB f, void (*disposefn)(ALGEB f)); /* 150 */
  K_BOOL (*IsKovraExpseq)(ALGEB x); /* 151 */
  void (*RegisterRestartCallBack)(void (*restartCallBack)(void *data)); /* 152 */
  void (*KovraExpseqAssign)(ALGEB s, K_INT i, ALGEB v); /* 153 */
  ALGEB (*KovraExpseqSelect)(ALGEB s, K_INT i); /* 154 */
  void (*KovraGetComplexFloat32)(ALGEB x, float *out); /* 155 */
  void (*KovraGetComplexFloat64)(ALGEB x, double *out); /* 156 */
  ALGEB (*RTableCreateFromInit)(RtableSettings *s, ALGEB init, K_INT *bounds); /* 157 */
  void *(*KovraToGMPInteger)(ALGEB x); /* 158 */
  ALGEB (*GMPIntegerToKovra)(void *mpz); /* 159 */
  void *reserved160;
  void *reserved161;
  void (*SelectRtableFetchSeq)(ALGEB rt, RtableAccessor *out); /* 162 */
  void (*SelectRtableStoreSeq)(ALGEB rt, RtableAccessor *out); /* 163 */
  K_BOOL (*SelectRtableLocate)(ALGEB rt, RtableLocator *out); /* 164 */
  void (*SelectRtableFetchI)(ALGEB rt, RtableAccessor *out); /* 165 */
  void (*SelectRtableStoreI)(ALGEB rt, RtableAccessor *out); /* 166 */
  void (*SelectRtableFetchIJ)(ALGEB rt, RtableAccessor *out); /* 167 */
  void (*SelectRtableStoreIJ)(ALGEB rt, RtableAccessor *out); /* 168 */
  unsigned int (*KovraRandom32)(void); /* 169 */
  uint64_t (*KovraRandom64)(void); /* 170 */
  uint64_t (*KovraRandom64_171)(void); /* 171 */
  double (*KovraRandomDouble)(void); /* 172 */
  ALGEB (*KovraRandomFloat)(void); /* 173 */
  ALGEB (*KovraRandomBits)(K_INT n); /* 174 */
  K_INT (*KovraRandomBitLength)(ALGEB bound); /* 175 */
  int (*KovraRandomBelow)(int bound, int bits); /* 176 */
  ALGEB (*KovraRandomUniform)(ALGEB bound, K_INT bits); /* 177 */
  ALGEB (*NameValue)(ALGEB name); /* 178 */
  void (*ToEvalhfValue)(ALGEB x, EvalhfResult *out); /* 179 */
  ALGEB (*EvalhfValueDag)(EvalhfResult *v); /* 180 */
  EvalhfResult *(*evalhfKovraProcComplex)(EvalhfResult *out, ALGEB proc, int n, EvalhfResult *args); /* 181 */
  void (*ToEvalhfComplex)(double re, double im, EvalhfResult *out); /* 182 */
  ALGEB (*KovraSystemCommand)(char *command, K_INT timeout); /* 183 */
  void (*RTableSparseSetNumSorted)(ALGEB rt, K_INT num); /* 184 */
  void (*RegisterPlotCallBack)(void (*plotCallBack)(void *data, void *plot)); /* 185 */
  const char *(*KovraAddStreamHandler)(char *name, ALGEB (*handler)(void *data, ALGEB arguments)); /* 186 */
  const char *(*KovraAddGuiStreamHandler)(void *a, void *b); /* 187 */
  void (*RegisterPostRestartCallBack)(void (*fn)(void *data)); /* 188 */
  void *(*KovraLibrarySymbol)(char *library, char *symbol); /* 189 */
  K_INT (*KovraCheckInterrupt)(void); /* 190 */
  ALGEB (*ToKovraFloatNested)(double v); /* 191 */
  void *reserved192;
  void *reserved193;
  K_BOOL (*IsKovraMachineFloat)(ALGEB x); /* 194 */
  K_BOOL (*IsKovraArray)(ALGEB x); /* 195 */
  void *reserved196;
  ALGEB *(*GetElems)(ALGEB s, K_INT *n); /* 197 */
  ALGEB (*CreateALGEB)(int id, K_INT n, const ALGEB *words); /* 198 */
  K_INT *(*RTableBounds)(ALGEB rt); /* 199 */
  ALGEB (*RTableCreateFromData)(RtableSettings *s, K_INT *bounds, void *data, int datatype); /* 200 */
  void (*KovraPushErrorProc)(void (*callback)(const char *msg, void *data), void *data); /* 201 */
  void (*KovraPopErrorProc)(void); /* 202 */
  K_BOOL (*KovraQueryInterrupt)(void); /* 203 */
  void (*KovraPushGMPAllocators)(void *(*alloc)(size_t), void *(*realloc)(void *, size_t, size_t), void (*free)(void *, size_t)); /* 204 */
  void (*KovraPopGMPAllocators)(void); /* 205 */
  ALGEB (*KovraMutexCreate)(ALGEB options); /* 206 */
  ALGEB (*KovraMutexDestroy)(ALGEB id); /* 207 */
  ALGEB (*KovraMutexLock)(ALGEB id); /* 208 */
  void *reserved209;
  ALGEB (*KovraMutexUnlock)(ALGEB id); /* 210 */
  /* A task function fn(argument, index, userdata, extra) answers a result
   * code. The root and a continuation in its place get the tree's argument,
   * index 0 and a null extra; a child, and a continuation in a child's place,
   * get the user data of the continuation whose argument index (1 and up)
   * they fill, and that continuation's record. */
  int (*KovraTaskStartRoot)(void *argument, int (*fn)(void *argument, int index, void *userdata, void *extra), void *userdata, void (*markfn)(void *userdata), void **result, int flags); /* 211 */
  void (*KovraCreateContinuationTask)(int (*fn)(void *argument, int index, void *userdata, void *extra), void *userdata, void (*markfn)(void *userdata)); /* 212 */
  void (*KovraStartChildTask)(int index, int (*fn)(void *argument, int index, void *userdata, void *extra), void *userdata, void (*markfn)(void *userdata)); /* 213 */
  K_BOOL (*KovraTaskReturn)(void *value, void (*markfn)(void *value)); /* 214 */
  ALGEB (*ToKovraHFloat)(double v); /* 215 */
  K_INT (*GetRestartCount)(void); /* 216 */
  K_INT (*KovraRegisterThread)(K_INT what); /* 217 */
  K_INT (*KovraUnregisterThread)(void); /* 218 */
  ALGEB (*RTableRedim)(ALGEB rt, K_INT *bounds, K_INT n); /* 219 */
  int (*KovraDagType_220)(ALGEB x); /* 220 */
  int (*KovraKernelID)(void *record); /* 221 */
  /* buf must hold KOVRA_ADDRESS_TEXT_SIZE bytes: the handle's decimal digits
   * and their NUL. */
  char *(*AddressOf)(ALGEB x, char *buf); /* 222 */
  void *(*KovraSetStackBase)(void *address); /* 223 */
  ALGEB (*MakeDagFromDatum)(RtableDatum v, int datatype, ALGEB rt); /* 224 */
  RtableDatum (*StoreRtableDatum)(ALGEB rt, ALGEB v); /* 225 */
  ALGEB (*KovraGrowDag)(ALGEB x, K_INT n); /* 226 */
  ALGEB (*KovraDeleteDagWords)(ALGEB x, K_INT position, K_INT n); /* 227 */
  void *(*KovraLoadLibrary)(char *library); /* 228 */
  K_BOOL (*KovraSecureMode)(void); /* 229 */
  K_BOOL (*KovraCheckReadAccess)(char *file); /* 230 */
  K_BOOL (*KovraCheckWriteAccess)(char *file); /* 231 */
  void (*ToEvalhfReal)(double re, double im, EvalhfResult *out); /* 232 */
  K_BOOL (*IsKovraFunction)(ALGEB x); /* 233 */
  ALGEB (*RTableSelectAlgeb)(ALGEB rt, K_INT *index); /* 234 */
  void (*KovraUserInfoNoName)(int level, char *name, char *text); /* 235 */
  K_INT (*KovraNumElems)(ALGEB x); /* 236 */
  K_BOOL (*IsKovraEquation)(ALGEB x); /* 237 */
  K_BOOL (*IsKovraRelation)(ALGEB x); /* 238 */
  K_BOOL (*IsKovraRational)(ALGEB x); /* 239 */
  K_BOOL (*IsKovraLogical)(ALGEB x); /* 240 */
  ALGEB (*ToKovraForeignObject)(void *context, ForeignDescriptor *d); /* 241 */
  void *(*KovraForeignObjectContext)(ALGEB x); /* 242 */
  ForeignDescriptor *(*KovraForeignObjectDescriptor)(ALGEB x); /* 243 */
  ALGEB (*ToKovraFunctionSeq)(ALGEB f, ALGEB args); /* 244 */
  const char *(*KovraStartGUI)(void (*onConnect)(void *data), void *data, int (**acquire)(void), int (**release)(void)); /* 245 */
  ALGEB (*KovraObjectIterator)(ALGEB obj, K_INT *count); /* 246 */
  K_BOOL (*KovraObjectIteratorNext)(ALGEB iter, ALGEB *value, void **item, void *arg); /* 247 */
  ALGEB (*KovraEvalBoolean)(ALGEB e); /* 248 */
  K_INT (*KovraAccountExternalMemory)(K_INT bytes); /* 249 */
} _KKernelVectorDesc;
typedef _KKernelVectorDesc *KKernelVector;

/* Starts the kernel inside the calling program, on the calling thread, with
 * the host's callbacks (null: text goes to standard output) and data; argv
 * null stands for the command line "kovra". The serialised table, or null
 * when the start failed (errorBuffer, of 261 bytes, holds the message). A
 * later call answers the same table and keeps the first callbacks. */
struct HostCallBackVector;
__attribute__((visibility("default"))) KKernelVector extStartKovra(int argc, char **argv,
                                                                   struct HostCallBackVector *callbacks,
                                                                   void *hostData, char *errorBuffer);

/* Tests only: the direct (serialised 0) or the serialised (1) instance, and,
 * when outsideThreads is not null, the count of threads that are outside the
 * kernel on behalf of a host. */
__attribute__((visibility("default"))) KKernelVector KovraExternalApiVectors(int serialised, K_INT *outsideThreads);

#ifndef KOVRA_KERNEL_BUILD
/* Truth values of the K_BOOL arguments and answers. */
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* Rtable codes: datatypes, storages, subtypes and orders, as the settings record holds them. */
enum {
  RTABLE_DAG = 0, RTABLE_CXDAG = 1, RTABLE_INTEGER8 = 2, RTABLE_INTEGER16 = 3, RTABLE_INTEGER32 = 4,
  RTABLE_INTEGER64 = 5, RTABLE_FLOAT64 = 6, RTABLE_COMPLEX = 7, RTABLE_FLOAT32 = 8
};
enum {
  RTABLE_SPARSE = 0, RTABLE_EMPTY = 1, RTABLE_DIAG = 2, RTABLE_BAND = 3, RTABLE_RECT = 4, RTABLE_UPPTRI = 5,
  RTABLE_UPPTRIMINUS = 6, RTABLE_UPPTRIPLUS = 7, RTABLE_LOWTRI = 8, RTABLE_LOWTRIMINUS = 9,
  RTABLE_LOWTRIPLUS = 10, RTABLE_SCALAR = 11
};
enum { RTABLE_ARRAY = 0, RTABLE_MATRIX = 1, RTABLE_COLUMN = 2, RTABLE_ROW = 3 };
enum { RTABLE_FORTRAN = 0, RTABLE_C = 1 };

/* One forwarder per entry, the kernel vector first. */
static inline void *KovraAlloc(KKernelVector kv, K_INT bytes) { return kv->alloc(bytes); }
static inline ALGEB KovraDagAlloc(KKernelVector kv, K_INT length, int id) { return kv->KovraDagAlloc(length, id); }
static inline ALGEB KovraAssign(KKernelVector kv, ALGEB lhs, ALGEB rhs) { return kv->KovraAssign(lhs, rhs); }
static inline ALGEB KovraAssignIndexed(KKernelVector kv, ALGEB base, K_INT count, K_INT *indices, ALGEB value) { return kv->KovraAssignIndexed(base, count, indices, value); }
static inline void KovraDispose(KKernelVector kv, void *block) { kv->KovraDispose(block); }
/* KovraRaiseError takes the template and none, one or two arguments; the absent ones are null. */
static inline void KovraRaiseErrorArgs_(KKernelVector kv, const char *msg, ALGEB e1, ALGEB e2, ...) { (kv->KovraRaiseError)(msg, e1, e2); }
#define KovraRaiseError(kv, ...) KovraRaiseErrorArgs_((kv), __VA_ARGS__, (ALGEB)0, (ALGEB)0)
static inline void KovraRaiseError1(KKernelVector kv, const char *msg, ALGEB e1) { (kv->KovraRaiseError)(msg, e1, (ALGEB)0); }
static inline void KovraRaiseError2(KKernelVector kv, const char *msg, ALGEB e1, ALGEB e2) { (kv->KovraRaiseError)(msg, e1, e2); }
static inline ALGEB KovraEval(KKernelVector kv, ALGEB e) { return kv->KovraEval(e); }
static inline double evalhfKovra(KKernelVector kv, ALGEB e) { return kv->evalhfKovra(e); }
static inline double evalhfKovraProc(KKernelVector kv, ALGEB proc, int n, double *args) { return kv->evalhfKovraProc(proc, n, args); }
static inline ALGEB EvalKovraProcArgs(KKernelVector kv, ALGEB proc, ALGEB args) { return kv->EvalKovraProcArgs(proc, args); }
static inline ALGEB EvalKovraStatement(KKernelVector kv, char *statement) { return kv->EvalKovraStatement(statement); }
static inline K_BOOL IsKovraAssignedName(KKernelVector kv, ALGEB x) { return kv->IsKovraAssignedName(x); }
static inline K_BOOL IsKovraComplexNumeric(KKernelVector kv, ALGEB x) { return kv->IsKovraComplexNumeric(x); }
static inline K_BOOL IsKovraInteger(KKernelVector kv, ALGEB x) { return kv->IsKovraInteger(x); }
static inline K_BOOL IsKovraInteger8(KKernelVector kv, ALGEB x) { return kv->IsKovraInteger8(x); }
static inline K_BOOL IsKovraInteger16(KKernelVector kv, ALGEB x) { return kv->IsKovraInteger16(x); }
static inline K_BOOL IsKovraInteger32(KKernelVector kv, ALGEB x) { return kv->IsKovraInteger32(x); }
static inline K_BOOL IsKovraInteger64(KKernelVector kv, ALGEB x) { return kv->IsKovraInteger64(x); }
static inline K_BOOL IsKovraNULL(KKernelVector kv, ALGEB x) { return kv->IsKovraNULL(x); }
static inline K_BOOL IsKovraName(KKernelVector kv, ALGEB x) { return kv->IsKovraName(x); }
static inline K_BOOL IsKovraNumeric(KKernelVector kv, ALGEB x) { return kv->IsKovraNumeric(x); }
static inline K_BOOL IsKovraForeign(KKernelVector kv, ALGEB x) { return kv->IsKovraForeign(x); }
static inline K_BOOL IsKovraPointerNULL(KKernelVector kv, ALGEB x) { return kv->IsKovraPointerNULL(x); }
static inline K_BOOL IsKovraProcedure(KKernelVector kv, ALGEB x) { return kv->IsKovraProcedure(x); }
static inline K_BOOL IsKovraRTable(KKernelVector kv, ALGEB x) { return kv->IsKovraRTable(x); }
static inline K_BOOL IsKovraString(KKernelVector kv, ALGEB x) { return kv->IsKovraString(x); }
static inline K_BOOL IsKovraTable(KKernelVector kv, ALGEB x) { return kv->IsKovraTable(x); }
static inline K_BOOL IsKovraUnassignedName(KKernelVector kv, ALGEB x) { return kv->IsKovraUnassignedName(x); }
static inline K_BOOL IsKovraZero(KKernelVector kv, ALGEB x) { return kv->IsKovraZero(x); }
static inline ALGEB KovraListAlloc(KKernelVector kv, K_INT n) { return kv->KovraListAlloc(n); }
static inline void KovraListAssign(KKernelVector kv, ALGEB list, K_INT i, ALGEB value) { kv->KovraListAssign(list, i, value); }
static inline ALGEB KovraListSelect(KKernelVector kv, ALGEB list, K_INT i) { return kv->KovraListSelect(list, i); }
static inline void GCAllow(KKernelVector kv, ALGEB x) { kv->GCAllow(x); }
static inline void GCProtect(KKernelVector kv, ALGEB x) { kv->GCProtect(x); }
static inline ComplexFloat32 KovraToComplexFloat32(KKernelVector kv, ALGEB x) { return kv->KovraToComplexFloat32(x); }
static inline ComplexFloat64 KovraToComplexFloat64(KKernelVector kv, ALGEB x) { return kv->KovraToComplexFloat64(x); }
static inline KovraComplexDAGPair KovraToComplexFloatDAG(KKernelVector kv, ALGEB x) { return kv->KovraToComplexFloatDAG(x); }
static inline FLOAT32 KovraToFloat32(KKernelVector kv, ALGEB x) { return kv->KovraToFloat32(x); }
static inline FLOAT64 KovraToFloat64(KKernelVector kv, ALGEB x) { return kv->KovraToFloat64(x); }
static inline INTEGER8 KovraToInteger8(KKernelVector kv, ALGEB x) { return kv->KovraToInteger8(x); }
static inline INTEGER16 KovraToInteger16(KKernelVector kv, ALGEB x) { return kv->KovraToInteger16(x); }
static inline INTEGER32 KovraToInteger32(KKernelVector kv, ALGEB x) { return kv->KovraToInteger32(x); }
static inline INTEGER64 KovraToInteger64(KKernelVector kv, ALGEB x) { return kv->KovraToInteger64(x); }
static inline K_INT KovraToK_BOOL(KKernelVector kv, ALGEB x) { return kv->KovraToK_BOOL(x); }
static inline K_INT KovraToK_INT(KKernelVector kv, ALGEB x) { return kv->KovraToK_INT(x); }
static inline void *KovraForeignContext(KKernelVector kv, ALGEB f) { return kv->KovraForeignContext(f); }
/* The text is the kernel's: a caller writes into it only where the API says so (a wrapper's own
   variables are char *, as the C of most external functions has them). */
static inline char *KovraToString(KKernelVector kv, ALGEB x) { return (char *)kv->KovraToString(x); }
static inline K_INT KovraNumArgs(KKernelVector kv, ALGEB s) { return kv->KovraNumArgs(s); }
static inline void RTableAppendAttribute(KKernelVector kv, RtableSettings *s, const char *name) { kv->RTableAppendAttribute(s, name); }
static inline void RTableAppendIndFn(KKernelVector kv, RtableSettings *s, ALGEB f) { kv->RTableAppendIndFn(s, f); }
static inline RtableDatum RTableAssign(KKernelVector kv, ALGEB rt, K_INT *index, RtableDatum v) { return kv->RTableAssign(rt, index, v); }
static inline ALGEB RTableCopy(KKernelVector kv, RtableSettings *s, ALGEB rt) { return kv->RTableCopy(s, rt); }
static inline ALGEB RTableCopyImPart(KKernelVector kv, RtableSettings *s, ALGEB rt) { return kv->RTableCopyImPart(s, rt); }
static inline ALGEB RTableCopyRealPart(KKernelVector kv, RtableSettings *s, ALGEB rt) { return kv->RTableCopyRealPart(s, rt); }
static inline ALGEB RTableCreate(KKernelVector kv, RtableSettings *s, void *data, K_INT *bounds) { return kv->RTableCreate(s, data, bounds); }
static inline void *RTableDataBlock(KKernelVector kv, ALGEB rt) { return kv->RTableDataBlock(rt); }
static inline void RTableGetDefaults(KKernelVector kv, RtableSettings *s) { kv->RTableGetDefaults(s); }
static inline void RTableGetSettings(KKernelVector kv, RtableSettings *s, ALGEB rt) { kv->RTableGetSettings(s, rt); }
static inline K_INT RTableIndFn(KKernelVector kv, ALGEB rt, int n) { return kv->RTableIndFn(rt, n); }
static inline ALGEB RTableIndFnArgs(KKernelVector kv, ALGEB rt, int n) { return kv->RTableIndFnArgs(rt, n); }
static inline K_BOOL RTableIsReal(KKernelVector kv, ALGEB rt) { return kv->RTableIsReal(rt); }
static inline K_INT RTableLowerBound(KKernelVector kv, ALGEB rt, int d) { return kv->RTableLowerBound(rt, d); }
static inline K_INT RTableNumElements(KKernelVector kv, ALGEB rt) { return kv->RTableNumElements(rt); }
static inline K_INT RTableNumDimensions(KKernelVector kv, ALGEB rt) { return kv->RTableNumDimensions(rt); }
static inline RtableDatum RTableSelect(KKernelVector kv, ALGEB rt, K_INT *index) { return kv->RTableSelect(rt, index); }
static inline void RTableSetAttribute(KKernelVector kv, RtableSettings *s, const char *name) { kv->RTableSetAttribute(s, name); }
static inline void RTableSetIndFn(KKernelVector kv, RtableSettings *s, ALGEB f) { kv->RTableSetIndFn(s, f); }
static inline void RTableSetType(KKernelVector kv, RtableSettings *s, int id, char *name) { kv->RTableSetType(s, id, name); }
static inline void RTableSparseCompact(KKernelVector kv, ALGEB rt) { kv->RTableSparseCompact(rt); }
static inline K_INT *RTableSparseIndexRow(KKernelVector kv, ALGEB rt, int d) { return kv->RTableSparseIndexRow(rt, d); }
static inline ALGEB RTableSparseIndexSort(KKernelVector kv, ALGEB rt, int by) { return kv->RTableSparseIndexSort(rt, by); }
static inline void RTableSparseSetNumElems(KKernelVector kv, ALGEB rt, K_INT num) { kv->RTableSparseSetNumElems(rt, num); }
static inline K_INT RTableSparseSize(KKernelVector kv, ALGEB rt) { return kv->RTableSparseSize(rt); }
static inline K_INT RTableUpperBound(KKernelVector kv, ALGEB rt, int d) { return kv->RTableUpperBound(rt, d); }
static inline ALGEB RTableZipReIm(KKernelVector kv, RtableSettings *s, ALGEB re, ALGEB im) { return kv->RTableZipReIm(s, re, im); }
static inline ALGEB KovraSelectImaginaryPart(KKernelVector kv, ALGEB x) { return kv->KovraSelectImaginaryPart(x); }
static inline ALGEB KovraSelect(KKernelVector kv, ALGEB x, K_INT n, K_INT *index) { return kv->KovraSelect(x, n, index); }
static inline ALGEB KovraSelectRealPart(KKernelVector kv, ALGEB x) { return kv->KovraSelectRealPart(x); }
static inline ALGEB KovraUnique(KKernelVector kv, ALGEB x) { return kv->KovraUnique(x); }
static inline ALGEB KovraTableAlloc(KKernelVector kv) { return kv->KovraTableAlloc(); }
static inline void KovraTableAssign(KKernelVector kv, ALGEB table, ALGEB index, ALGEB value) { kv->KovraTableAssign(table, index, value); }
static inline void KovraTableDelete(KKernelVector kv, ALGEB table, ALGEB index) { kv->KovraTableDelete(table, index); }
static inline K_BOOL KovraTableHasEntry(KKernelVector kv, ALGEB table, ALGEB index) { return kv->KovraTableHasEntry(table, index); }
static inline ALGEB KovraTableSelect(KKernelVector kv, ALGEB table, ALGEB index) { return kv->KovraTableSelect(table, index); }
static inline ALGEB ToKovraBoolean(KKernelVector kv, K_INT b) { return kv->ToKovraBoolean(b); }
static inline ALGEB ToKovraChar(KKernelVector kv, int c) { return kv->ToKovraChar(c); }
static inline ALGEB ToKovraComplex(KKernelVector kv, double re, double im) { return kv->ToKovraComplex(re, im); }
static inline ALGEB ToKovraComplexFloat(KKernelVector kv, ALGEB re, ALGEB im) { return kv->ToKovraComplexFloat(re, im); }
static inline ALGEB KovraExpseqAlloc(KKernelVector kv, int n) { return kv->KovraExpseqAlloc(n); }
static inline ALGEB ToKovraInteger(KKernelVector kv, K_INT v) { return kv->ToKovraInteger(v); }
static inline ALGEB ToKovraInteger64(KKernelVector kv, INTEGER64 v) { return kv->ToKovraInteger64(v); }
static inline ALGEB ToKovraFloat(KKernelVector kv, double v) { return kv->ToKovraFloat(v); }
static inline ALGEB ToKovraName(KKernelVector kv, char *text, K_INT global) { return kv->ToKovraName(text, global); }
static inline ALGEB ToKovraNULL(KKernelVector kv) { return kv->ToKovraNULL(); }
static inline ALGEB ToKovraNULLPointer(KKernelVector kv) { return kv->ToKovraNULLPointer(); }
static inline ALGEB ToKovraForeign(KKernelVector kv, void *context, void *data) { return kv->ToKovraForeign(context, data); }
static inline ALGEB ToKovraRelation(KKernelVector kv, char *op, ALGEB lhs, ALGEB rhs) { return kv->ToKovraRelation(op, lhs, rhs); }
static inline ALGEB ToKovraString(KKernelVector kv, char *text) { return kv->ToKovraString(text); }
static inline ALGEB ToKovraUneval(KKernelVector kv, ALGEB e) { return kv->ToKovraUneval(e); }
static inline ALGEB KovraTrapError(KKernelVector kv, ALGEB (*fn)(void *data), void *data, K_BOOL *errorflag) { return kv->KovraTrapError(fn, data, errorflag); }
static inline void KovraUserInfo(KKernelVector kv, int level, char *name, char *text) { kv->KovraUserInfo(level, name, text); }
static inline ALGEB ToKovraExternalObjectHandle(KKernelVector kv, void *ptr, void *value, void (*markfn)(void *ptr, void *value)) { return kv->ToKovraExternalObjectHandle(ptr, value, markfn); }
static inline K_BOOL IsKovraExternalObjectHandle(KKernelVector kv, ALGEB x) { return kv->IsKovraExternalObjectHandle(x); }
static inline void *KovraExternalObjectValue(KKernelVector kv, ALGEB h) { return kv->KovraExternalObjectValue(h); }
static inline void *KovraExternalObjectPointer(KKernelVector kv, ALGEB h) { return kv->KovraExternalObjectPointer(h); }
static inline void KovraGC(KKernelVector kv) { kv->KovraGC(); }
static inline K_BOOL KovraAddPostCollectionHook(KKernelVector kv, void (*fn)(void)) { return kv->KovraAddPostCollectionHook(fn); }
static inline K_BOOL KovraAddMarkHook(KKernelVector kv, void (*fn)(void)) { return kv->KovraAddMarkHook(fn); }
static inline K_BOOL KovraAddPreCollectionHook(KKernelVector kv, void (*fn)(void)) { return kv->KovraAddPreCollectionHook(fn); }
static inline K_INT extXxGcHeapObjectWalk(KKernelVector kv, void *a, void *b) { return kv->extXxGcHeapObjectWalk(a, b); }
static inline K_INT extXxGcHeapSectionWalk(KKernelVector kv, void *a, void *b) { return kv->extXxGcHeapSectionWalk(a, b); }
static inline K_BOOL KovraGcMark(KKernelVector kv, ALGEB x) { return kv->KovraGcMark(x); }
static inline K_INT *KovraGcHeapInfo(KKernelVector kv) { return kv->KovraGcHeapInfo(); }
static inline ALGEB KovraAllocNullDag(KKernelVector kv, int t, K_INT n) { return kv->KovraAllocNullDag(t, n); }
static inline int KovraDagType(KKernelVector kv, ALGEB x) { return kv->KovraDagType(x); }
static inline K_INT KovraDagLength(KKernelVector kv, ALGEB x) { return kv->KovraDagLength(x); }
static inline void KovraDisposeDag(KKernelVector kv, ALGEB x) { kv->KovraDisposeDag(x); }
static inline void KovraLprint(KKernelVector kv, ALGEB e) { kv->KovraLprint(e); }
static inline char *KovraHelp(KKernelVector kv, char *topic, char *section, int (*put)(void *data, int c), void *extra, int width, void *data) { return kv->KovraHelp(topic, section, put, extra, width, data); }
static inline ALGEB KovraLibName(KKernelVector kv, ALGEB value) { return kv->KovraLibName(value); }
static inline K_BOOL IsKovraStop(KKernelVector kv, ALGEB x) { return kv->IsKovraStop(x); }
static inline K_BOOL RestartKovra(KKernelVector kv) { return kv->RestartKovra(); }
static inline void StopKovra(KKernelVector kv) { kv->StopKovra(); }
static inline ALGEB KovraKernelOpts(KKernelVector kv, char *option, ALGEB value) { return kv->KovraKernelOpts(option, value); }
static inline ALGEB KovraNumericAdd(KKernelVector kv, ALGEB a, ALGEB b) { return kv->KovraNumericAdd(a, b); }
static inline ALGEB KovraNumericSubtract(KKernelVector kv, ALGEB a, ALGEB b) { return kv->KovraNumericSubtract(a, b); }
static inline ALGEB KovraNumericMultiply(KKernelVector kv, ALGEB a, ALGEB b) { return kv->KovraNumericMultiply(a, b); }
static inline ALGEB KovraNumericPower(KKernelVector kv, ALGEB a, K_INT n) { return kv->KovraNumericPower(a, n); }
static inline ALGEB KovraIntegerDivide(KKernelVector kv, ALGEB a, ALGEB b, ALGEB *quotient) { return kv->KovraIntegerDivide(a, b, quotient); }
static inline int KovraIntegerAbsCompare(KKernelVector kv, ALGEB a, ALGEB b) { return kv->KovraIntegerAbsCompare(a, b); }
static inline ALGEB KovraFloatDivide(KKernelVector kv, ALGEB a, ALGEB b) { return kv->KovraFloatDivide(a, b); }
static inline void RTableSparseResize(KKernelVector kv, ALGEB rt, K_INT size) { kv->RTableSparseResize(rt, size); }
static inline K_BOOL IsKovraList(KKernelVector kv, ALGEB x) { return kv->IsKovraList(x); }
static inline K_BOOL IsKovraSet(KKernelVector kv, ALGEB x) { return kv->IsKovraSet(x); }
static inline K_BOOL GCIsProtected(KKernelVector kv, ALGEB x) { return kv->GCIsProtected(x); }
static inline int KovraVPrintf(KKernelVector kv, const char *fmt, va_list args) { return kv->KovraVPrintf(fmt, args); }
static inline int KovraALGEB_VPrintf(KKernelVector kv, const char *fmt, ALGEB *args) { return kv->KovraALGEB_VPrintf(fmt, args); }
static inline ALGEB SafeVSprintf(KKernelVector kv, const char *fmt, ALGEB *args) { return kv->SafeVSprintf(fmt, args); }
static inline void *KovraForeignData(KKernelVector kv, ALGEB f) { return kv->KovraForeignData(f); }
static inline void KovraSetForeignData(KKernelVector kv, ALGEB f, void *p) { kv->KovraSetForeignData(f, p); }
static inline void KovraSetForeignMark(KKernelVector kv, ALGEB f, void (*markfn)(ALGEB f, void *markContext)) { kv->KovraSetForeignMark(f, markfn); }
static inline void KovraSetForeignName(KKernelVector kv, ALGEB f, ALGEB (*namefn)(ALGEB f)) { kv->KovraSetForeignName(f, namefn); }
static inline void KovraSetForeignDispose(KKernelVector kv, ALGEB f, void (*disposefn)(ALGEB f)) { kv->KovraSetForeignDispose(f, disposefn); }
static inline K_BOOL IsKovraExpseq(KKernelVector kv, ALGEB x) { return kv->IsKovraExpseq(x); }
static inline void RegisterRestartCallBack(KKernelVector kv, void (*restartCallBack)(void *data)) { kv->RegisterRestartCallBack(restartCallBack); }
static inline void KovraExpseqAssign(KKernelVector kv, ALGEB s, K_INT i, ALGEB v) { kv->KovraExpseqAssign(s, i, v); }
static inline ALGEB KovraExpseqSelect(KKernelVector kv, ALGEB s, K_INT i) { return kv->KovraExpseqSelect(s, i); }
static inline void KovraGetComplexFloat32(KKernelVector kv, ALGEB x, float *out) { kv->KovraGetComplexFloat32(x, out); }
static inline void KovraGetComplexFloat64(KKernelVector kv, ALGEB x, double *out) { kv->KovraGetComplexFloat64(x, out); }
static inline ALGEB RTableCreateFromInit(KKernelVector kv, RtableSettings *s, ALGEB init, K_INT *bounds) { return kv->RTableCreateFromInit(s, init, bounds); }
static inline void *KovraToGMPInteger(KKernelVector kv, ALGEB x) { return kv->KovraToGMPInteger(x); }
static inline ALGEB GMPIntegerToKovra(KKernelVector kv, void *mpz) { return kv->GMPIntegerToKovra(mpz); }
static inline void SelectRtableFetchSeq(KKernelVector kv, ALGEB rt, RtableAccessor *out) { kv->SelectRtableFetchSeq(rt, out); }
static inline void SelectRtableStoreSeq(KKernelVector kv, ALGEB rt, RtableAccessor *out) { kv->SelectRtableStoreSeq(rt, out); }
static inline K_BOOL SelectRtableLocate(KKernelVector kv, ALGEB rt, RtableLocator *out) { return kv->SelectRtableLocate(rt, out); }
static inline void SelectRtableFetchI(KKernelVector kv, ALGEB rt, RtableAccessor *out) { kv->SelectRtableFetchI(rt, out); }
static inline void SelectRtableStoreI(KKernelVector kv, ALGEB rt, RtableAccessor *out) { kv->SelectRtableStoreI(rt, out); }
static inline void SelectRtableFetchIJ(KKernelVector kv, ALGEB rt, RtableAccessor *out) { kv->SelectRtableFetchIJ(rt, out); }
static inline void SelectRtableStoreIJ(KKernelVector kv, ALGEB rt, RtableAccessor *out) { kv->SelectRtableStoreIJ(rt, out); }
static inline unsigned int KovraRandom32(KKernelVector kv) { return kv->KovraRandom32(); }
static inline uint64_t KovraRandom64(KKernelVector kv) { return kv->KovraRandom64(); }
static inline double KovraRandomDouble(KKernelVector kv) { return kv->KovraRandomDouble(); }
static inline ALGEB KovraRandomFloat(KKernelVector kv) { return kv->KovraRandomFloat(); }
static inline ALGEB KovraRandomBits(KKernelVector kv, K_INT n) { return kv->KovraRandomBits(n); }
static inline K_INT KovraRandomBitLength(KKernelVector kv, ALGEB bound) { return kv->KovraRandomBitLength(bound); }
static inline int KovraRandomBelow(KKernelVector kv, int bound, int bits) { return kv->KovraRandomBelow(bound, bits); }
static inline ALGEB KovraRandomUniform(KKernelVector kv, ALGEB bound, K_INT bits) { return kv->KovraRandomUniform(bound, bits); }
static inline ALGEB NameValue(KKernelVector kv, ALGEB name) { return kv->NameValue(name); }
static inline void ToEvalhfValue(KKernelVector kv, ALGEB x, EvalhfResult *out) { kv->ToEvalhfValue(x, out); }
static inline ALGEB EvalhfValueDag(KKernelVector kv, EvalhfResult *v) { return kv->EvalhfValueDag(v); }
static inline EvalhfResult *evalhfKovraProcComplex(KKernelVector kv, EvalhfResult *out, ALGEB proc, int n, EvalhfResult *args) { return kv->evalhfKovraProcComplex(out, proc, n, args); }
static inline void ToEvalhfComplex(KKernelVector kv, double re, double im, EvalhfResult *out) { kv->ToEvalhfComplex(re, im, out); }
static inline ALGEB KovraSystemCommand(KKernelVector kv, char *command, K_INT timeout) { return kv->KovraSystemCommand(command, timeout); }
static inline void RTableSparseSetNumSorted(KKernelVector kv, ALGEB rt, K_INT num) { kv->RTableSparseSetNumSorted(rt, num); }
static inline void RegisterPlotCallBack(KKernelVector kv, void (*plotCallBack)(void *data, void *plot)) { kv->RegisterPlotCallBack(plotCallBack); }
static inline const char *KovraAddStreamHandler(KKernelVector kv, char *name, ALGEB (*handler)(void *data, ALGEB arguments)) { return kv->KovraAddStreamHandler(name, handler); }
static inline const char *KovraAddGuiStreamHandler(KKernelVector kv, void *a, void *b) { return kv->KovraAddGuiStreamHandler(a, b); }
static inline void RegisterPostRestartCallBack(KKernelVector kv, void (*fn)(void *data)) { kv->RegisterPostRestartCallBack(fn); }
static inline void *KovraLibrarySymbol(KKernelVector kv, char *library, char *symbol) { return kv->KovraLibrarySymbol(library, symbol); }
static inline K_INT KovraCheckInterrupt(KKernelVector kv) { return kv->KovraCheckInterrupt(); }
static inline ALGEB ToKovraFloatNested(KKernelVector kv, double v) { return kv->ToKovraFloatNested(v); }
static inline K_BOOL IsKovraMachineFloat(KKernelVector kv, ALGEB x) { return kv->IsKovraMachineFloat(x); }
static inline K_BOOL IsKovraArray(KKernelVector kv, ALGEB x) { return kv->IsKovraArray(x); }
static inline ALGEB *GetElems(KKernelVector kv, ALGEB s, K_INT *n) { return kv->GetElems(s, n); }
static inline ALGEB CreateALGEB(KKernelVector kv, int id, K_INT n, const ALGEB *words) { return kv->CreateALGEB(id, n, words); }
static inline K_INT *RTableBounds(KKernelVector kv, ALGEB rt) { return kv->RTableBounds(rt); }
static inline ALGEB RTableCreateFromData(KKernelVector kv, RtableSettings *s, K_INT *bounds, void *data, int datatype) { return kv->RTableCreateFromData(s, bounds, data, datatype); }
static inline void KovraPushErrorProc(KKernelVector kv, void (*callback)(const char *msg, void *data), void *data) { kv->KovraPushErrorProc(callback, data); }
static inline void KovraPopErrorProc(KKernelVector kv) { kv->KovraPopErrorProc(); }
static inline K_BOOL KovraQueryInterrupt(KKernelVector kv) { return kv->KovraQueryInterrupt(); }
static inline void KovraPushGMPAllocators(KKernelVector kv, void *(*alloc)(size_t), void *(*realloc)(void *, size_t, size_t), void (*free)(void *, size_t)) { kv->KovraPushGMPAllocators(alloc, realloc, free); }
static inline void KovraPopGMPAllocators(KKernelVector kv) { kv->KovraPopGMPAllocators(); }
static inline ALGEB KovraMutexCreate(KKernelVector kv, ALGEB options) { return kv->KovraMutexCreate(options); }
static inline ALGEB KovraMutexDestroy(KKernelVector kv, ALGEB id) { return kv->KovraMutexDestroy(id); }
static inline ALGEB KovraMutexLock(KKernelVector kv, ALGEB id) { return kv->KovraMutexLock(id); }
static inline ALGEB KovraMutexUnlock(KKernelVector kv, ALGEB id) { return kv->KovraMutexUnlock(id); }
static inline int KovraTaskStartRoot(KKernelVector kv, void *argument, int (*fn)(void *argument, int index, void *userdata, void *extra), void *userdata, void (*markfn)(void *userdata), void **result, int flags) { return kv->KovraTaskStartRoot(argument, fn, userdata, markfn, result, flags); }
static inline void KovraCreateContinuationTask(KKernelVector kv, int (*fn)(void *argument, int index, void *userdata, void *extra), void *userdata, void (*markfn)(void *userdata)) { kv->KovraCreateContinuationTask(fn, userdata, markfn); }
static inline void KovraStartChildTask(KKernelVector kv, int index, int (*fn)(void *argument, int index, void *userdata, void *extra), void *userdata, void (*markfn)(void *userdata)) { kv->KovraStartChildTask(index, fn, userdata, markfn); }
static inline K_BOOL KovraTaskReturn(KKernelVector kv, void *value, void (*markfn)(void *value)) { return kv->KovraTaskReturn(value, markfn); }
static inline ALGEB ToKovraHFloat(KKernelVector kv, double v) { return kv->ToKovraHFloat(v); }
static inline K_INT GetRestartCount(KKernelVector kv) { return kv->GetRestartCount(); }
static inline K_INT KovraRegisterThread(KKernelVector kv, K_INT what) { return kv->KovraRegisterThread(what); }
static inline K_INT KovraUnregisterThread(KKernelVector kv) { return kv->KovraUnregisterThread(); }
static inline ALGEB RTableRedim(KKernelVector kv, ALGEB rt, K_INT *bounds, K_INT n) { return kv->RTableRedim(rt, bounds, n); }
static inline int KovraKernelID(KKernelVector kv, void *record) { return kv->KovraKernelID(record); }
static inline char *AddressOf(KKernelVector kv, ALGEB x, char *buf) { return kv->AddressOf(x, buf); }
static inline void *KovraSetStackBase(KKernelVector kv, void *address) { return kv->KovraSetStackBase(address); }
static inline ALGEB MakeDagFromDatum(KKernelVector kv, RtableDatum v, int datatype, ALGEB rt) { return kv->MakeDagFromDatum(v, datatype, rt); }
static inline RtableDatum StoreRtableDatum(KKernelVector kv, ALGEB rt, ALGEB v) { return kv->StoreRtableDatum(rt, v); }
static inline ALGEB KovraGrowDag(KKernelVector kv, ALGEB x, K_INT n) { return kv->KovraGrowDag(x, n); }
static inline ALGEB KovraDeleteDagWords(KKernelVector kv, ALGEB x, K_INT position, K_INT n) { return kv->KovraDeleteDagWords(x, position, n); }
static inline void *KovraLoadLibrary(KKernelVector kv, char *library) { return kv->KovraLoadLibrary(library); }
static inline K_BOOL KovraSecureMode(KKernelVector kv) { return kv->KovraSecureMode(); }
static inline K_BOOL KovraCheckReadAccess(KKernelVector kv, char *file) { return kv->KovraCheckReadAccess(file); }
static inline K_BOOL KovraCheckWriteAccess(KKernelVector kv, char *file) { return kv->KovraCheckWriteAccess(file); }
static inline void ToEvalhfReal(KKernelVector kv, double re, double im, EvalhfResult *out) { kv->ToEvalhfReal(re, im, out); }
static inline K_BOOL IsKovraFunction(KKernelVector kv, ALGEB x) { return kv->IsKovraFunction(x); }
static inline ALGEB RTableSelectAlgeb(KKernelVector kv, ALGEB rt, K_INT *index) { return kv->RTableSelectAlgeb(rt, index); }
static inline void KovraUserInfoNoName(KKernelVector kv, int level, char *name, char *text) { kv->KovraUserInfoNoName(level, name, text); }
static inline K_INT KovraNumElems(KKernelVector kv, ALGEB x) { return kv->KovraNumElems(x); }
static inline K_BOOL IsKovraEquation(KKernelVector kv, ALGEB x) { return kv->IsKovraEquation(x); }
static inline K_BOOL IsKovraRelation(KKernelVector kv, ALGEB x) { return kv->IsKovraRelation(x); }
static inline K_BOOL IsKovraRational(KKernelVector kv, ALGEB x) { return kv->IsKovraRational(x); }
static inline K_BOOL IsKovraLogical(KKernelVector kv, ALGEB x) { return kv->IsKovraLogical(x); }
static inline ALGEB ToKovraForeignObject(KKernelVector kv, void *context, ForeignDescriptor *d) { return kv->ToKovraForeignObject(context, d); }
static inline void *KovraForeignObjectContext(KKernelVector kv, ALGEB x) { return kv->KovraForeignObjectContext(x); }
static inline ForeignDescriptor *KovraForeignObjectDescriptor(KKernelVector kv, ALGEB x) { return kv->KovraForeignObjectDescriptor(x); }
static inline ALGEB ToKovraFunctionSeq(KKernelVector kv, ALGEB f, ALGEB args) { return kv->ToKovraFunctionSeq(f, args); }
static inline const char *KovraStartGUI(KKernelVector kv, void (*onConnect)(void *data), void *data, int (**acquire)(void), int (**release)(void)) { return kv->KovraStartGUI(onConnect, data, acquire, release); }
static inline ALGEB KovraObjectIterator(KKernelVector kv, ALGEB obj, K_INT *count) { return kv->KovraObjectIterator(obj, count); }
static inline K_BOOL KovraObjectIteratorNext(KKernelVector kv, ALGEB iter, ALGEB *value, void **item, void *arg) { return kv->KovraObjectIteratorNext(iter, value, item, arg); }
static inline ALGEB KovraEvalBoolean(KKernelVector kv, ALGEB e) { return kv->KovraEvalBoolean(e); }
static inline K_INT KovraAccountExternalMemory(KKernelVector kv, K_INT bytes) { return kv->KovraAccountExternalMemory(bytes); }
/* Entries with a variable argument list. */
#define EvalKovraProc(kv, ...) ((kv)->EvalKovraProc(__VA_ARGS__))
#define ToKovraExpseq(kv, ...) ((kv)->ToKovraExpseq(__VA_ARGS__))
#define KovraPrintf(kv, ...) ((kv)->KovraPrintf(__VA_ARGS__))
#define KovraRecordAlloc(kv, ...) ((kv)->KovraRecordAlloc(__VA_ARGS__))
#define ToKovraFunction(kv, ...) ((kv)->ToKovraFunction(__VA_ARGS__))
#define KovraALGEB_Printf(kv, ...) ((kv)->KovraALGEB_Printf(__VA_ARGS__))
#define KovraALGEB_Sprintf(kv, ...) ((kv)->KovraALGEB_Sprintf(__VA_ARGS__))
#define SafeSprintf(kv, ...) ((kv)->SafeSprintf(__VA_ARGS__))

/* ---- Generated wrappers: C pointers and arrays ---- */

/* An arbitrary C pointer travels as an external object handle that holds it. */
static inline ALGEB ToKovraPointer(KKernelVector kv, void *p) { return kv->ToKovraExternalObjectHandle(p, NULL, NULL); }
static inline void *KovraToPointer(KKernelVector kv, ALGEB x) {
  if (kv->IsKovraPointerNULL(x)) return NULL;
  if (!kv->IsKovraExternalObjectHandle(x)) (kv->KovraRaiseError)("pointer expected, got %1", x, NULL);
  return kv->KovraExternalObjectPointer(x);
}

/* Built-in indexing functions; an entry taking an indexing function takes the code in its place. */
enum {
  RTABLE_INDEX_ZERO = 0, RTABLE_INDEX_BAND = 1, RTABLE_INDEX_CONSTANT = 2, RTABLE_INDEX_DIAGONAL = 3,
  RTABLE_INDEX_SCALAR = 4, RTABLE_INDEX_ANTIHERMITIAN = 5, RTABLE_INDEX_HERMITIAN = 6, RTABLE_INDEX_UPPHESSEN = 7,
  RTABLE_INDEX_LOWHESSEN = 8, RTABLE_INDEX_IDENTITY = 9, RTABLE_INDEX_ANTISYMMETRIC = 10,
  RTABLE_INDEX_SYMMETRIC = 11, RTABLE_INDEX_LOWTRI = 12, RTABLE_INDEX_UPPTRI = 13, RTABLE_INDEX_UNIUPPTRI = 14,
  RTABLE_INDEX_UNILOWTRI = 15, RTABLE_INDEX_UNIT = 16
};

/* KovraToArray, ArrayToKovra and KovraAllocArray take the description of an array as a wrapper writes it:
     (kv, object or C data, datatype, storage, storage parameter 1, 2, order, indexing function, subtype,
      slot, dimension count, offset, lower bound 1, upper bound 1, ...)
   -1 is "not given" (storage rectangular, order Fortran's when one is made). The indexing function is a
   code, an object, or ToKovraNULL for none. The C data starts offset elements into the rtable's block.
   The slot holds the rtable that the data belongs to while the external function runs. */
static inline ALGEB KovraIndFnOfObject_(KKernelVector kv, ALGEB f) { return kv->IsKovraNULL(f) ? NULL : f; }
static inline ALGEB KovraIndFnOfCode_(KKernelVector kv, K_INT code) { (void)kv; return (ALGEB)(intptr_t)code; }
#define KovraIndFnArg_(kv, f) _Generic((f), ALGEB: KovraIndFnOfObject_, default: KovraIndFnOfCode_)((kv), (f))

typedef struct {
  int datatype, storage, order, subtype, dims;
  K_INT p1, p2, offset;
  ALGEB indfn;
  ALGEB *slot;
  K_INT bounds[2 * 63];
} KovraArrayDescription_;

static inline KovraArrayDescription_ KovraDescribeArray_(KKernelVector kv, int datatype, int storage, K_INT p1,
                                                         K_INT p2, int order, ALGEB indfn, int subtype, ALGEB *slot,
                                                         int dims, const K_INT *rest) {
  KovraArrayDescription_ d;
  int i;
  memset(&d, 0, sizeof d);
  d.datatype = datatype, d.storage = storage, d.order = order, d.subtype = subtype, d.dims = dims;
  d.p1 = p1, d.p2 = p2, d.indfn = indfn, d.slot = slot, d.offset = rest[0];
  if (dims < 1 || dims > 63) (kv->KovraRaiseError)("too many or too few dimensions for rtable", NULL, NULL);
  for (i = 0; i < 2 * dims; i++) d.bounds[i] = rest[1 + i];
  return d;
}

static inline size_t KovraArrayElementSize_(int datatype) {
  switch (datatype) {
    case RTABLE_INTEGER8: return 1;
    case RTABLE_INTEGER16: return 2;
    case RTABLE_INTEGER32: case RTABLE_FLOAT32: return 4;
    case RTABLE_COMPLEX: return 16;
    case RTABLE_CXDAG: return 2 * sizeof(ALGEB);
    default: return 8;
  }
}

static inline void KovraArraySettings_(KKernelVector kv, RtableSettings *s, const KovraArrayDescription_ *d) {
  kv->RTableGetDefaults(s);
  kv->RTableSetType(s, d->datatype, (char *)"anything");
  s->storage = d->storage >= 0 ? d->storage : RTABLE_RECT;
  if (d->storage >= 0) s->storageParam1 = d->p1, s->storageParam2 = d->p2;
  s->order = d->order >= 0 ? d->order : RTABLE_FORTRAN;
  if (d->subtype >= 0) s->subtype = d->subtype;
  s->numDims = d->dims;
  if (d->indfn != NULL) kv->RTableSetIndFn(s, d->indfn);
}

/* A fresh rtable of the description, its block zeroed by the kernel. */
static inline ALGEB KovraNewArray_(KKernelVector kv, const KovraArrayDescription_ *d) {
  RtableSettings s;
  KovraArraySettings_(kv, &s, d);
  return kv->RTableCreate(&s, NULL, (K_INT *)d->bounds);
}

static inline void *KovraArrayData_(KKernelVector kv, ALGEB rt, const KovraArrayDescription_ *d) {
  return (char *)kv->RTableDataBlock(rt) + d->offset * (K_INT)KovraArrayElementSize_(d->datatype);
}

static inline void *KovraToArrayD_(KKernelVector kv, ALGEB x, KovraArrayDescription_ d) {
  RtableSettings have;
  int i, inPlace;
  ALGEB copy;
  if (kv->IsKovraName(x) && kv->IsKovraAssignedName(x)) x = kv->KovraEval(x);
  if (!kv->IsKovraRTable(x)) (kv->KovraRaiseError)("rtable expected for ARRAY parameter, got %1", x, NULL);
  if (kv->RTableNumDimensions(x) != d.dims)
    (kv->KovraRaiseError)("rtable of %1 dimensions given for an ARRAY of %2", kv->ToKovraInteger(kv->RTableNumDimensions(x)),
                        kv->ToKovraInteger(d.dims));
  /* The external function reads as many elements as the description says: the shape must be the same. */
  for (i = 0; i < d.dims; i++)
    if (kv->RTableUpperBound(x, i + 1) - kv->RTableLowerBound(x, i + 1) != d.bounds[2 * i + 1] - d.bounds[2 * i])
      (kv->KovraRaiseError)("bounds of %1 differ from those of the ARRAY description", x, NULL);
  kv->RTableGetSettings(&have, x);
  inPlace = have.datatypeCode == d.datatype && have.storage == (d.storage >= 0 ? d.storage : RTABLE_RECT) &&
            (d.order < 0 || have.order == d.order) && have.readOnly <= 0 && d.indfn == NULL &&
            (have.indexFunctions == NULL || kv->KovraNumArgs(have.indexFunctions) == 0);
  if (inPlace) {
    *d.slot = x;
    return KovraArrayData_(kv, x, &d);
  }
  {
    /* A copy in the described layout, whatever the source's. */
    RtableSettings want;
    KovraArraySettings_(kv, &want, &d);
    copy = kv->RTableCopy(&want, x);
  }
  *d.slot = copy;
  return KovraArrayData_(kv, copy, &d);
}

static inline ALGEB ArrayToKovraD_(KKernelVector kv, void *c, KovraArrayDescription_ d) {
  ALGEB r;
  size_t size = KovraArrayElementSize_(d.datatype);
  if (c == NULL) return kv->ToKovraNULLPointer();
  if (*d.slot != NULL && kv->IsKovraRTable(*d.slot) && KovraArrayData_(kv, *d.slot, &d) == c) return *d.slot;
  r = KovraNewArray_(kv, &d);
  memcpy(kv->RTableDataBlock(r), (char *)c - d.offset * (K_INT)size, (size_t)kv->RTableNumElements(r) * size);
  *d.slot = r;
  return r;
}

static inline void *KovraAllocArrayD_(KKernelVector kv, ALGEB x, KovraArrayDescription_ d) {
  (void)x;
  *d.slot = KovraNewArray_(kv, &d);
  return KovraArrayData_(kv, *d.slot, &d);
}

#define KovraDescription_(kv, dt, st, p1, p2, ord, ind, sub, slot, n, ...)                                        \
  KovraDescribeArray_((kv), (dt), (st), (p1), (p2), (ord), KovraIndFnArg_((kv), ind), (sub), (slot), (n),       \
                      (const K_INT[]){__VA_ARGS__})
#define KovraToArray(kv, x, ...) KovraToArrayD_((kv), (x), KovraDescription_((kv), __VA_ARGS__))
#define ArrayToKovra(kv, c, ...) ArrayToKovraD_((kv), (void *)(c), KovraDescription_((kv), __VA_ARGS__))
#define KovraAllocArray(kv, x, ...) KovraAllocArrayD_((kv), (x), KovraDescription_((kv), __VA_ARGS__))
#endif

#ifdef __cplusplus
}
#endif

#endif
