/* The float service table as the software-float library sees it: the 65
   kernel entry points in their fixed order, with their C signatures, and the
   entry points the kernel looks up in the library. Plain C, so that a library
   in C or C++ includes it without the kernel's headers. A FloatDag is a kernel
   expression word (an immediate integer or a node address); a null FLOAT
   argument stands for the float +0.0. */
#ifndef KOVRA_FLOAT_SERVICES_H
#define KOVRA_FLOAT_SERVICES_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t *FloatDag;
typedef int (*FloatLibCharSource)(void *data, int c);

enum { kFloatServiceCount = 65 };
/* The character-source requests: the next character, or the end of input. */
enum { kFloatSourceNext = -2, kFloatSourceEnd = -1 };
/* FloatLibGetRounding / FloatLibSetRounding modes. */
enum { kFloatRoundNearest = 0, kFloatRoundZero = 1, kFloatRoundUp = 2, kFloatRoundDown = 3, kFloatRoundSimple = 4 };

typedef struct FloatServices {
  void *(*AllocFloatLibBlock)(int64_t size, int64_t kind);                 /* 0 */
  FloatDag (*FloatLibAbsComplex)(FloatDag z);                                /* 1 */
  FloatDag (*ConjugateElement)(FloatDag x);                                  /* 2 */
  FloatDag (*FloatLibDivideComplex)(FloatDag a, FloatDag b);                 /* 3 */
  FloatDag (*FloatLibExpPlain)(FloatDag x);                                  /* 4 */
  FloatDag (*FloatLibImaginaryPart)(FloatDag x);                             /* 5 */
  FloatDag (*FloatLibPowerComplex)(FloatDag z, int64_t n);                   /* 6 */
  FloatDag (*FloatLibRealPart)(FloatDag x);                                  /* 7 */
  FloatDag (*FloatLibSqrtPlain)(FloatDag x);                                 /* 8 */
  FloatDag (*FloatLibCopy)(FloatDag node);                                   /* 9 */
  FloatDag (*FloatLibEvalf)(FloatDag x);                                     /* 10 */
  FloatDag (*FloatLibCall1)(const char *name, FloatDag x);                   /* 11 */
  FloatDag (*FloatLibCall2)(const char *name, FloatDag x, FloatDag y);       /* 12 */
  FloatDag (*FloatLibAbs)(FloatDag x);                                       /* 13 */
  FloatDag (*FloatLibAdd)(FloatDag a, FloatDag b);                           /* 14 */
  FloatDag (*FloatLibCeil)(FloatDag x);                                      /* 15 */
  int32_t (*FloatLibCompare)(FloatDag a, FloatDag b);                        /* 16 */
  FloatDag (*FloatLibDecrement)(FloatDag x);                                 /* 17 */
  FloatDag (*FloatLibDivide)(FloatDag a, FloatDag b);                        /* 18 */
  FloatDag (*FloatLibExp)(FloatDag x);                                       /* 19 */
  FloatDag (*FloatLibFloor)(FloatDag x);                                     /* 20 */
  FloatDag (*FloatLibIncrement)(FloatDag x);                                 /* 21 */
  FloatDag (*FloatLibLn)(FloatDag x);                                        /* 22 */
  FloatDag (*FloatLibLog10)(FloatDag x);                                     /* 23 */
  FloatDag (*FloatLibMultiply)(FloatDag a, FloatDag b);                      /* 24 */
  FloatDag (*FloatLibNegate)(FloatDag x);                                    /* 25 */
  FloatDag (*FloatLibPower)(FloatDag x, FloatDag y);                         /* 26 */
  FloatDag (*FloatLibSubtract)(FloatDag a, FloatDag b);                      /* 27 */
  FloatDag (*FloatLibSqrt)(FloatDag x);                                      /* 28 */
  int64_t (*FloatLibToInteger)(FloatDag x);                                  /* 29 */
  void (*FreeFloatLibBlock)(void *address);                                  /* 30 */
  void (*Unused31)(void);                                                    /* 31 */
  void (*Unused32)(void);                                                    /* 32 */
  int (*FloatLibIsFloatNode)(const void *p);                                 /* 33 */
  int (*FloatLibIsPlusInfinity)(FloatDag f);                                 /* 34 */
  int (*FloatLibIsMinusInfinity)(FloatDag f);                                /* 35 */
  int (*FloatLibIsUndefined)(FloatDag f);                                    /* 36 */
  FloatDag (*FloatLibMakeComplex)(FloatDag re, FloatDag im);                 /* 37 */
  FloatDag (*FloatLibFromDouble)(double x, int flag);                        /* 38 */
  FloatDag (*FloatLibFromWords)(int64_t m, int64_t e);                       /* 39 */
  int64_t (*FloatLibGetDigits)(void);                                        /* 40 */
  FloatDag (*FloatLibPlusInfinity)(void);                                    /* 41 */
  FloatDag (*FloatLibMinusInfinity)(void);                                   /* 42 */
  FloatDag (*FloatLibUndefined)(void);                                       /* 43 */
  int (*FloatLibGetRounding)(void);                                          /* 44 */
  int64_t (*FloatLibSetDigits)(int64_t n);                                   /* 45 */
  int (*FloatLibSetRounding)(int mode);                                      /* 46 */
  int (*FloatLibScan)(const char *format, ...);                              /* 47 */
  int (*FloatLibFileScan)(FILE *stream, const char *format, ...);            /* 48 */
  int (*FloatLibStringScan)(const char *text, const char *format, ...);      /* 49 */
  int (*FloatLibFileSource)(void *stream, int c);                            /* 50 */
  int (*FloatLibStringSource)(void *cursor, int c);                          /* 51 */
  int (*FloatLibScanFrom)(FloatLibCharSource source, void *data, const char *format, va_list arguments); /* 52 */
  int (*FloatLibPrintString)(char *buffer, size_t size, const char *format, ...);                       /* 53 */
  int (*FloatLibPrintStringList)(char *buffer, size_t size, const char *format, va_list arguments);     /* 54 */
  float (*FloatLibToSingle)(FloatDag f);                                     /* 55 */
  double (*FloatLibToDouble)(FloatDag f);                                    /* 56 */
  FloatDag (*FloatLibTryCall1)(const char *name, FloatDag x);                /* 57 */
  FloatDag (*FloatLibTryCall2)(const char *name, FloatDag x, FloatDag y);    /* 58 */
  FloatDag (*FloatLibFromLibraryIntegers)(const void *m, const void *e);     /* 59 */
  int (*IsHeapAddressUnlocked)(const void *p);                               /* 60 */
  void (*FloatLibEnterLevel)(void);                                          /* 61 */
  void (*FloatLibLeaveLevel)(void);                                          /* 62 */
  void (*Unused63)(void);                                                    /* 63 */
  int64_t (*FloatLibToLongLong)(FloatDag x);                                 /* 64 */
} FloatServices;

/* The entry points of libkvrfloat.so. */
typedef void (*FloatLibMarkFunction)(FloatDag node);
typedef int (*InitializeKovraFloatFunction)(const FloatServices *table, void *kernelVector, int flag);
typedef void (*MarkKovraFloatsFunction)(FloatLibMarkFunction mark, const void *lowest, const void *highest);
typedef int (*CheckDisposeFunction)(const void *address, int64_t kind);
typedef void (*RestartKovraFloatsFunction)(void);

#ifdef __cplusplus
}
#endif

#endif
