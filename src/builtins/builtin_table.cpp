// The table of pre-installed names and builtin numbers: the texts by index,
// the names installed at start-up with the builtin procedures of codes
// 203-464, the builtin-key table, and the code <-> name and procedure helpers.
#include <cstring>

#include "builtins/builtins.h"
#include "eval/execution.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "simplify/simplify.h"

// Index = code for 0-541; 542-576 are empty; builtins 543-634 stand at code + 34.
const char *const PreinstalledNames[kPreinstalledNameCount] = {
    /* 0 */ "%",
    /* 1 */ "%%",
    /* 2 */ "%%%",
    /* 3 */ "BINARY",
    /* 4 */ "DBL_DIG",
    /* 5 */ "DBL_EPSILON",
    /* 6 */ "DBL_MANT_DIG",
    /* 7 */ "DBL_MAX",
    /* 8 */ "DBL_MAX_10_EXP",
    /* 9 */ "DBL_MAX_EXP",
    /* 10 */ "DBL_MIN",
    /* 11 */ "DBL_MIN_10_EXP",
    /* 12 */ "DBL_MIN_EXP",
    /* 13 */ ".",
    /* 14 */ "Digits",
    /* 15 */ "Dirac",
    /* 16 */ "FLT_RADIX",
    /* 17 */ "GAMMA",
    /* 18 */ "Heaviside",
    /* 19 */ "INTERVAL",
    /* 20 */ "<,>",
    /* 21 */ "<|>",
    /* 22 */ "LNMAXFLOAT",
    /* 23 */ "-",
    /* 24 */ "Matrix",
    /* 25 */ "ModuleApply",
    /* 26 */ "ModuleCopy",
    /* 27 */ "ModuleDeconstruct",
    /* 28 */ "ModuleIterator",
    /* 29 */ "ModuleLoad",
    /* 30 */ "ModulePreserialize",
    /* 31 */ "ModulePrint",
    /* 32 */ "ModuleType",
    /* 33 */ "ModuleUnload",
    /* 34 */ "Normalizer",
    /* 35 */ "NumericEventHandlers",
    /* 36 */ "NumericEventLocation",
    /* 37 */ "Order",
    /* 38 */ "READ",
    /* 39 */ "RootOf",
    /* 40 */ "Rounding",
    /* 41 */ "/",
    /* 42 */ "TEXT",
    /* 43 */ "Testzero",
    /* 44 */ "UseHardwareFloats",
    /* 45 */ "Vector",
    /* 46 */ "WRITE",
    /* 47 */ "_X",
    /* 48 */ "_Y",
    /* 49 */ "_Z",
    /* 50 */ "_ans",
    /* 51 */ "_export",
    /* 52 */ "_global",
    /* 53 */ "_noptions",
    /* 54 */ "_nparams",
    /* 55 */ "_npassed",
    /* 56 */ "_nrest",
    /* 57 */ "_nresults",
    /* 58 */ "_options",
    /* 59 */ "_params",
    /* 60 */ "_passed",
    /* 61 */ "_rest",
    /* 62 */ "_seed",
    /* 63 */ "_self",
    /* 64 */ "_thismoduledefinition",
    /* 65 */ "all",
    /* 66 */ "arccos",
    /* 67 */ "arccosh",
    /* 68 */ "arccot",
    /* 69 */ "arccoth",
    /* 70 */ "arccsc",
    /* 71 */ "arccsch",
    /* 72 */ "arcsec",
    /* 73 */ "arcsech",
    /* 74 */ "arcsin",
    /* 75 */ "arcsinh",
    /* 76 */ "arctan",
    /* 77 */ "arctanh",
    /* 78 */ "args",
    /* 79 */ "argument",
    /* 80 */ "arrow",
    /* 81 */ "assignment",
    /* 82 */ "@",
    /* 83 */ "@@",
    /* 84 */ "autocompile",
    /* 85 */ "autocompiletable",
    /* 86 */ "automap",
    /* 87 */ "builtin",
    /* 88 */ "cache",
    /* 89 */ "ceil",
    /* 90 */ "coerce",
    /* 91 */ "column",
    /* 92 */ "comopt",
    /* 93 */ "constants",
    /* 94 */ "cos",
    /* 95 */ "cosh",
    /* 96 */ "cot",
    /* 97 */ "coth",
    /* 98 */ "csc",
    /* 99 */ "csch",
    /* 100 */ "csgn",
    /* 101 */ "default",
    /* 102 */ "depends",
    /* 103 */ "erf",
    /* 104 */ "erfc",
    /* 105 */ "exception",
    /* 106 */ "exp",
    /* 107 */ "expects",
    /* 108 */ "floor",
    /* 109 */ "frac",
    /* 110 */ "inert",
    /* 111 */ "infolevel",
    /* 112 */ "inline",
    /* 113 */ "int",
    /* 114 */ "lasterror",
    /* 115 */ "lasterrorlocus",
    /* 116 */ "lastexception",
    /* 117 */ "libname",
    /* 118 */ "ln",
    /* 119 */ "lnGAMMA",
    /* 120 */ "lock",
    /* 121 */ "log",
    /* 122 */ "log10",
    /* 123 */ "log2",
    /* 124 */ "matrix",
    /* 125 */ "mod",
    /* 126 */ "modulename",
    /* 127 */ "mutable",
    /* 128 */ "nargs",
    /* 129 */ "nearest",
    /* 130 */ "index/newtable",
    /* 131 */ "norecurse",
    /* 132 */ "object",
    /* 133 */ "operator",
    /* 134 */ "optvar",
    /* 135 */ "packed",
    /* 136 */ "patternplus",
    /* 137 */ "patternstar",
    /* 138 */ "patvar",
    /* 139 */ "printlevel",
    /* 140 */ "procname",
    /* 141 */ "record",
    /* 142 */ "remember",
    /* 143 */ "round",
    /* 144 */ "row",
    /* 145 */ "sec",
    /* 146 */ "sech",
    /* 147 */ "seqvar",
    /* 148 */ "shared",
    /* 149 */ "signum",
    /* 150 */ "simple",
    /* 151 */ "sin",
    /* 152 */ "sinh",
    /* 153 */ "sqrt",
    /* 154 */ "squeezed",
    /* 155 */ "static",
    /* 156 */ "tan",
    /* 157 */ "tanh",
    /* 158 */ "terminal",
    /* 159 */ "thismodule",
    /* 160 */ "thisproc",
    /* 161 */ "thread_local",
    /* 162 */ "threadsafe",
    /* 163 */ "trace",
    /* 164 */ "unknown",
    /* 165 */ "vector",
    /* 166 */ "ARRAY",
    /* 167 */ "And",
    /* 168 */ "Catalan",
    /* 169 */ "Complex",
    /* 170 */ "FAIL",
    /* 171 */ "Float",
    /* 172 */ "Fraction",
    /* 173 */ "HFloat",
    /* 174 */ "Implies",
    /* 175 */ "Integer",
    /* 176 */ "NULL",
    /* 177 */ "Not",
    /* 178 */ "O",
    /* 179 */ "Or",
    /* 180 */ "Pi",
    /* 181 */ "SFloat",
    /* 182 */ " $",
    /* 183 */ "TABLE",
    /* 184 */ "Xor",
    /* 185 */ "_enb_notify",
    /* 186 */ "deduced",
    /* 187 */ "division_by_zero",
    /* 188 */ "false",
    /* 189 */ "gamma",
    /* 190 */ "in",
    /* 191 */ "inexact",
    /* 192 */ "infinity",
    /* 193 */ "invalid_operation",
    /* 194 */ "leadterm",
    /* 195 */ "overflow",
    /* 196 */ "package",
    /* 197 */ "real_to_complex",
    /* 198 */ "restart",
    /* 199 */ "tracelast",
    /* 200 */ "true",
    /* 201 */ "undefined",
    /* 202 */ "underflow",
    /* 203 */ "and=",
    /* 204 */ ",=",
    /* 205 */ "ASSERT",
    /* 206 */ "||=",
    /* 207 */ "/=",
    /* 208 */ ".=",
    /* 209 */ "=",
    /* 210 */ ">",
    /* 211 */ ">=",
    /* 212 */ "implies=",
    /* 213 */ "intersect=",
    /* 214 */ "<",
    /* 215 */ "<=",
    /* 216 */ "<>",
    /* 217 */ "minus=",
    /* 218 */ "mod=",
    /* 219 */ "*=",
    /* 220 */ "or=",
    /* 221 */ "++",
    /* 222 */ "--",
    /* 223 */ "^=",
    /* 224 */ "+=",
    /* 225 */ "-=",
    /* 226 */ "TRACE",
    /* 227 */ "union=",
    /* 228 */ "xor=",
    /* 229 */ "_local",
    /* 230 */ "add",
    /* 231 */ "andseq",
    /* 232 */ "assigned",
    /* 233 */ "call_external",
    /* 234 */ "eval",
    /* 235 */ "evalf",
    /* 236 */ "evalhf",
    /* 237 */ "evaln",
    /* 238 */ "if",
    /* 239 */ "ifelse",
    /* 240 */ "localGridInterfaceRun",
    /* 241 */ "mul",
    /* 242 */ "orseq",
    /* 243 */ "piecewise",
    /* 244 */ "?[]",
    /* 245 */ "seq",
    /* 246 */ "time",
    /* 247 */ "timelimit",
    /* 248 */ "traperror",
    /* 249 */ "userinfo",
    /* 250 */ "xorseq",
    /* 251 */ "inner",
    /* 252 */ "*",
    /* 253 */ "**",
    /* 254 */ "Array",
    /* 255 */ "ArrayOptions",
    /* 256 */ "||",
    /* 257 */ "^",
    /* 258 */ "CopySign",
    /* 259 */ "::",
    /* 260 */ "DEBUG",
    /* 261 */ "..",
    /* 262 */ "Default0",
    /* 263 */ "DefaultOverflow",
    /* 264 */ "DefaultUnderflow",
    /* 265 */ "ERROR",
    /* 266 */ "EqualEntries",
    /* 267 */ "EqualStructure",
    /* 268 */ "FromInert",
    /* 269 */ "Im",
    /* 270 */ "MPFloat",
    /* 271 */ "MorrBrilCull",
    /* 272 */ "NameSpace",
    /* 273 */ "NextAfter",
    /* 274 */ "NumericClass",
    /* 275 */ "NumericEvent",
    /* 276 */ "NumericEventHandler",
    /* 277 */ "NumericStatus",
    /* 278 */ "Object",
    /* 279 */ "OrderedNE",
    /* 280 */ "+",
    /* 281 */ "RETURN",
    /* 282 */ "Re",
    /* 283 */ "Record",
    /* 284 */ "SDMPolynom",
    /* 285 */ "SFloatExponent",
    /* 286 */ "SFloatMantissa",
    /* 287 */ "Scale10",
    /* 288 */ "Scale2",
    /* 289 */ "SearchText",
    /* 290 */ "String",
    /* 291 */ "~",
    /* 292 */ "~Array",
    /* 293 */ "~Matrix",
    /* 294 */ "~Vector",
    /* 295 */ "ToInert",
    /* 296 */ "Unordered",
    /* 297 */ "UpdateSource",
    /* 298 */ "_error",
    /* 299 */ "_hackwareToPointer",
    /* 300 */ "_jvm",
    /* 301 */ "_kovralet",
    /* 302 */ "_sift",
    /* 303 */ "_savelib",
    /* 304 */ "_treeMatch",
    /* 305 */ "_unify",
    /* 306 */ "_xml",
    /* 307 */ "abs",
    /* 308 */ "addressof",
    /* 309 */ "alias",
    /* 310 */ "anames",
    /* 311 */ "and",
    /* 312 */ "andmap",
    /* 313 */ "appendto",
    /* 314 */ "array",
    /* 315 */ "assemble",
    /* 316 */ "assign",
    /* 317 */ "attributes",
    /* 318 */ "bind",
    /* 319 */ "callback",
    /* 320 */ "cat",
    /* 321 */ "coeff",
    /* 322 */ "coeffs",
    /* 323 */ "conjugate",
    /* 324 */ "convert",
    /* 325 */ "crinterp",
    /* 326 */ "{}",
    /* 327 */ "debugopts",
    /* 328 */ "define_external",
    /* 329 */ "degree",
    /* 330 */ "denom",
    /* 331 */ "diff",
    /* 332 */ "disassemble",
    /* 333 */ "divide",
    /* 334 */ "dlclose",
    /* 335 */ "$",
    /* 336 */ "done",
    /* 337 */ "entries",
    /* 338 */ "evalb",
    /* 339 */ "evalgf1",
    /* 340 */ "evalindets",
    /* 341 */ "expand",
    /* 342 */ "exports",
    /* 343 */ "factorial",
    /* 344 */ "frem",
    /* 345 */ "frontend",
    /* 346 */ "gc",
    /* 347 */ "genpoly",
    /* 348 */ "gmp_isprime",
    /* 349 */ "goto",
    /* 350 */ "has",
    /* 351 */ "hastype",
    /* 352 */ "hfarray",
    /* 353 */ "evalf/hypergeom/kernel",
    /* 354 */ "icontent",
    /* 355 */ "igcd",
    /* 356 */ "ilcm",
    /* 357 */ "ilog10",
    /* 358 */ "ilog2",
    /* 359 */ "implies",
    /* 360 */ "indets",
    /* 361 */ "indices",
    /* 362 */ "intersect",
    /* 363 */ "int/series",
    /* 364 */ "iolib",
    /* 365 */ "iquo",
    /* 366 */ "iratrecon",
    /* 367 */ "irem",
    /* 368 */ "is_gmp",
    /* 369 */ "isqrt",
    /* 370 */ "kernelopts",
    /* 371 */ "lcoeff",
    /* 372 */ "ldegree",
    /* 373 */ "length",
    /* 374 */ "lexorder",
    /* 375 */ "lhs",
    /* 376 */ "lowerbound",
    /* 377 */ "lprint",
    /* 378 */ "macro",
    /* 379 */ "map",
    /* 380 */ "map2",
    /* 381 */ "max",
    /* 382 */ "maxnorm",
    /* 383 */ "member",
    /* 384 */ "membertype",
    /* 385 */ "min",
    /* 386 */ "minus",
    /* 387 */ "modp",
    /* 388 */ "modp1",
    /* 389 */ "modp2",
    /* 390 */ "mods",
    /* 391 */ "mvMultiply",
    /* 392 */ "negate",
    /* 393 */ "nops",
    /* 394 */ "normal",
    /* 395 */ "not",
    /* 396 */ "numboccur",
    /* 397 */ "numelems",
    /* 398 */ "numer",
    /* 399 */ "op",
    /* 400 */ "or",
    /* 401 */ "order",
    /* 402 */ "ormap",
    /* 403 */ "overload",
    /* 404 */ "parse",
    /* 405 */ "pointto",
    /* 406 */ "print",
    /* 407 */ "?()",
    /* 408 */ "quit",
    /* 409 */ "readlib",
    /* 410 */ "reduce_opr",
    /* 411 */ "remove",
    /* 412 */ "rhs",
    /* 413 */ "rtable",
    /* 414 */ "rtableInfo",
    /* 415 */ "rtable_convolution",
    /* 416 */ "rtable_eval",
    /* 417 */ "rtable_histogram",
    /* 418 */ "rtable_indfns",
    /* 419 */ "rtable_is_zero",
    /* 420 */ "rtable_normalize_index",
    /* 421 */ "rtable_num_dims",
    /* 422 */ "rtable_num_elems",
    /* 423 */ "rtable_options",
    /* 424 */ "rtable_redim",
    /* 425 */ "rtable_rotate",
    /* 426 */ "rtable_scale",
    /* 427 */ "rtable_scanblock",
    /* 428 */ "rtable_size",
    /* 429 */ "rtable_sort_indices",
    /* 430 */ "rtable_zip",
    /* 431 */ "savelib",
    /* 432 */ "searchtext",
    /* 433 */ "select",
    /* 434 */ "selectremove",
    /* 435 */ "series",
    /* 436 */ "setattribute",
    /* 437 */ "sign",
    /* 438 */ "sort",
    /* 439 */ "[]",
    /* 440 */ "ssystem",
    /* 441 */ "stop",
    /* 442 */ "streamcall",
    /* 443 */ "subs",
    /* 444 */ "subset",
    /* 445 */ "subsindets",
    /* 446 */ "subsop",
    /* 447 */ "substring",
    /* 448 */ "system",
    /* 449 */ "table",
    /* 450 */ "taylor",
    /* 451 */ "tcoeff",
    /* 452 */ "kernel/transpose",
    /* 453 */ "trunc",
    /* 454 */ "type",
    /* 455 */ "typematch",
    /* 456 */ "unames",
    /* 457 */ "unassign",
    /* 458 */ "unbind",
    /* 459 */ "union",
    /* 460 */ "upperbound",
    /* 461 */ "whattype",
    /* 462 */ "writeto",
    /* 463 */ "xor",
    /* 464 */ "xormap",
    /* 465 */ "!",
    /* 466 */ ":-",
    /* 467 */ "algebraic",
    /* 468 */ "anyfunc",
    /* 469 */ "anything",
    /* 470 */ "atomic",
    /* 471 */ "boolean",
    /* 472 */ "callable",
    /* 473 */ "complex",
    /* 474 */ "constant",
    /* 475 */ "cx_infinity",
    /* 476 */ "cx_zero",
    /* 477 */ "embedded_axis",
    /* 478 */ "embedded_imaginary",
    /* 479 */ "embedded_real",
    /* 480 */ "equation",
    /* 481 */ "even",
    /* 482 */ "extended_numeric",
    /* 483 */ "extended_rational",
    /* 484 */ "finite",
    /* 485 */ "float",
    /* 486 */ "foreign",
    /* 487 */ "fraction",
    /* 488 */ "function",
    /* 489 */ "hfloat",
    /* 490 */ "identical",
    /* 491 */ "imaginary",
    /* 492 */ "indexable",
    /* 493 */ "indexed",
    /* 494 */ "integer",
    /* 495 */ "list",
    /* 496 */ "listlist",
    /* 497 */ "literal",
    /* 498 */ "logical",
    /* 499 */ "module",
    /* 500 */ "moduledefinition",
    /* 501 */ "name",
    /* 502 */ "neg_infinity",
    /* 503 */ "negative",
    /* 504 */ "negint",
    /* 505 */ "negzero",
    /* 506 */ "nonnegative",
    /* 507 */ "nonnegint",
    /* 508 */ "nonposint",
    /* 509 */ "nonpositive",
    /* 510 */ "nonreal",
    /* 511 */ "numeric",
    /* 512 */ "odd",
    /* 513 */ "polynom",
    /* 514 */ "pos_infinity",
    /* 515 */ "posint",
    /* 516 */ "positive",
    /* 517 */ "poszero",
    /* 518 */ "procedure",
    /* 519 */ "protected",
    /* 520 */ "radical",
    /* 521 */ "range",
    /* 522 */ "rational",
    /* 523 */ "ratpoly",
    /* 524 */ "real_infinity",
    /* 525 */ "realcons",
    /* 526 */ "relation",
    /* 527 */ "sequential",
    /* 528 */ "set",
    /* 529 */ "sfloat",
    /* 530 */ "specfunc",
    /* 531 */ "specindex",
    /* 532 */ "string",
    /* 533 */ "symbol",
    /* 534 */ "tabular",
    /* 535 */ "truefalse",
    /* 536 */ "truefalseFAIL",
    /* 537 */ "uneval",
    /* 538 */ "zppoly",
    /* 539 */ "lasterror",
    /* 540 */ "lasterrorlocus",
    /* 541 */ "lastexception",
    /* 542 */ nullptr,
    /* 543 */ nullptr,
    /* 544 */ nullptr,
    /* 545 */ nullptr,
    /* 546 */ nullptr,
    /* 547 */ nullptr,
    /* 548 */ nullptr,
    /* 549 */ nullptr,
    /* 550 */ nullptr,
    /* 551 */ nullptr,
    /* 552 */ nullptr,
    /* 553 */ nullptr,
    /* 554 */ nullptr,
    /* 555 */ nullptr,
    /* 556 */ nullptr,
    /* 557 */ nullptr,
    /* 558 */ nullptr,
    /* 559 */ nullptr,
    /* 560 */ nullptr,
    /* 561 */ nullptr,
    /* 562 */ nullptr,
    /* 563 */ nullptr,
    /* 564 */ nullptr,
    /* 565 */ nullptr,
    /* 566 */ nullptr,
    /* 567 */ nullptr,
    /* 568 */ nullptr,
    /* 569 */ nullptr,
    /* 570 */ nullptr,
    /* 571 */ nullptr,
    /* 572 */ nullptr,
    /* 573 */ nullptr,
    /* 574 */ nullptr,
    /* 575 */ nullptr,
    /* 576 */ nullptr,
    /* 577 (code 543) */ "ArrayToolsInterface",
    /* 578 (code 544) */ "Base64BMPToImage",
    /* 579 (code 545) */ "Base64JPEGToImage",
    /* 580 (code 546) */ "Base64PNGToImage",
    /* 581 (code 547) */ "CacheInterface",
    /* 582 (code 548) */ "CodeToolsInterface",
    /* 583 (code 549) */ "ConstructColumn",
    /* 584 (code 550) */ "ConstructRow",
    /* 585 (code 551) */ "GetKeywordParameterSymbols",
    /* 586 (code 552) */ "GridInterface",
    /* 587 (code 553) */ "HFloat_AiryAi",
    /* 588 (code 554) */ "HFloat_AiryBi",
    /* 589 (code 555) */ "HFloat_BesselI",
    /* 590 (code 556) */ "HFloat_BesselJ",
    /* 591 (code 557) */ "HFloat_BesselK",
    /* 592 (code 558) */ "HFloat_BesselY",
    /* 593 (code 559) */ "HFloat_Dirac",
    /* 594 (code 560) */ "HFloat_GAMMA",
    /* 595 (code 561) */ "HFloat_HankelH1",
    /* 596 (code 562) */ "HFloat_HankelH2",
    /* 597 (code 563) */ "HFloat_Heaviside",
    /* 598 (code 564) */ "HFloat_Im",
    /* 599 (code 565) */ "HFloat_LambertW",
    /* 600 (code 566) */ "HFloat_Re",
    /* 601 (code 567) */ "HFloat_abs",
    /* 602 (code 568) */ "HFloat_arccos",
    /* 603 (code 569) */ "HFloat_arccosh",
    /* 604 (code 570) */ "HFloat_arccot",
    /* 605 (code 571) */ "HFloat_arccoth",
    /* 606 (code 572) */ "HFloat_arccsc",
    /* 607 (code 573) */ "HFloat_arccsch",
    /* 608 (code 574) */ "HFloat_arcsec",
    /* 609 (code 575) */ "HFloat_arcsech",
    /* 610 (code 576) */ "HFloat_arcsin",
    /* 611 (code 577) */ "HFloat_arcsinh",
    /* 612 (code 578) */ "HFloat_arctan",
    /* 613 (code 579) */ "HFloat_arctanh",
    /* 614 (code 580) */ "HFloat_argument",
    /* 615 (code 581) */ "HFloat_binomial",
    /* 616 (code 582) */ "HFloat_ceil",
    /* 617 (code 583) */ "HFloat_conjugate",
    /* 618 (code 584) */ "HFloat_cos",
    /* 619 (code 585) */ "HFloat_cosh",
    /* 620 (code 586) */ "HFloat_cot",
    /* 621 (code 587) */ "HFloat_coth",
    /* 622 (code 588) */ "HFloat_csc",
    /* 623 (code 589) */ "HFloat_csch",
    /* 624 (code 590) */ "HFloat_csgn",
    /* 625 (code 591) */ "HFloat_erf",
    /* 626 (code 592) */ "HFloat_erfc",
    /* 627 (code 593) */ "HFloat_exp",
    /* 628 (code 594) */ "HFloat_factorial",
    /* 629 (code 595) */ "HFloat_floor",
    /* 630 (code 596) */ "HFloat_frac",
    /* 631 (code 597) */ "HFloat_ln",
    /* 632 (code 598) */ "HFloat_lnGAMMA",
    /* 633 (code 599) */ "HFloat_log",
    /* 634 (code 600) */ "HFloat_log10",
    /* 635 (code 601) */ "HFloat_log2",
    /* 636 (code 602) */ "HFloat_round",
    /* 637 (code 603) */ "HFloat_sec",
    /* 638 (code 604) */ "HFloat_sech",
    /* 639 (code 605) */ "HFloat_signum",
    /* 640 (code 606) */ "HFloat_sin",
    /* 641 (code 607) */ "HFloat_sinh",
    /* 642 (code 608) */ "HFloat_sqrt",
    /* 643 (code 609) */ "HFloat_surd",
    /* 644 (code 610) */ "HFloat_tan",
    /* 645 (code 611) */ "HFloat_tanh",
    /* 646 (code 612) */ "HFloat_trunc",
    /* 647 (code 613) */ "ImageToBase64PNG",
    /* 648 (code 614) */ "MultiThreadInterface",
    /* 649 (code 615) */ "PlotInfo",
    /* 650 (code 616) */ "PythonInterface",
    /* 651 (code 617) */ "RPolyInterface",
    /* 652 (code 618) */ "RandNumberInterface",
    /* 653 (code 619) */ "RememberTableInterface",
    /* 654 (code 620) */ "SecurityInterface",
    /* 655 (code 621) */ "_UIUtils_Interface",
    /* 656 (code 622) */ "_UIUtils_ToDotk",
    /* 657 (code 623) */ "binomial_GMP",
    /* 658 (code 624) */ "builtin_RTableScan",
    /* 659 (code 625) */ "builtin_dot",
    /* 660 (code 626) */ "debuggerMemberLookup",
    /* 661 (code 627) */ "factorial_GMP",
    /* 662 (code 628) */ "isOverloadProc",
    /* 663 (code 629) */ "kovratoquorl",
    /* 664 (code 630) */ "prtprepro",
    /* 665 (code 631) */ "refresh_libname",
    /* 666 (code 632) */ "sdmpoly",
    /* 667 (code 633) */ "typepolykernels",
    /* 668 (code 634) */ "zip",
};

DAG PredefinedNames[kLastInstalledName + 1];
DAG SystemRememberProcedures[kSystemRememberCount];
DAG BuiltinKeyTable = nullptr;
KOVRA_STATIC_ROOT(PredefinedNames);
KOVRA_STATIC_ROOT(SystemRememberProcedures);
KOVRA_STATIC_ROOT(BuiltinKeyTable);
KernelMutex BuiltinKeyTableMutex;

static constexpr int kFirstProtectedName = 166;
static constexpr int kLastBuiltinProcedure = 464;
static constexpr Word kKeyTableBuckets = 128;
static constexpr int kStreamcallCode = 442;

// ---------------------------------------------------------------------------
// Builtin procedures
// ---------------------------------------------------------------------------

DAG NewBuiltinProcedure(int code) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG option = new3(DagTypeBits(EQUATION), naminstall("builtin"), ImmediateInt(code));
  DAG options = new2(DagTypeBits(EXPSEQ), option);
  DAG binary = newBinary(2, 0);  // the header and the one word
  binary[1] = 0;
  DAG e = EmptyExpseq;
  DAG proc = new11(DagTypeBits(PROC), e, e, options, e, e, e, e, e, binary, e);
  return Simplify(proc, 1, state);
}

// Every builtin procedure comes out of the general construction with the same
// shared operands as the first one, and with an option sequence whose one
// word differs from the first one's only in the builtin number (every code of
// the installed range is a valid one). The others are built as copies of the
// first with their own word, without repeating the definition checks; when
// the first does not have that shape, each goes the general way.
static bool IsBuiltinTemplate(DAG first, int code) {
  if (!IsType(first, PROC) || !IsSimplified(first) || DagLength(first) < 4) return false;
  DAG options = DagOp(first, 3);
  return IsType(options, EXPSEQ) && DagLength(options) == 2 && IsImmediate(DagOp(options, 1)) &&
         ProcedureBuiltinNumber((Word)DagOp(options, 1)) == code;
}

static DAG BuiltinProcedureLike(DAG first, int code) {
  Word n = DagLength(first);
  DAG proc = news(n);
  memcpy(proc, first, n * sizeof(Word));
  Word word = (Word)DagOp(DagOp(first, 3), 1);
  word = (word & ~(Word(0xfff) << kOptionBuiltinShift)) | (Word(code & 0xfff) << kOptionBuiltinShift);
  DagOp(proc, 3) = Simplify(new2(DagTypeBits(EXPSEQ), (DAG)word), 1, CurrentThreadState());
  return proc;
}

// The option integer's value: (v div 2^19) mod 2^12 is the code.
static Word OptionInteger(DAG procedure) {
  if (!IsType(procedure, PROC) || DagLength(procedure) < 4) return 1;
  DAG options = DagOp(procedure, 3);
  if (!IsType(options, EXPSEQ) || DagLength(options) < 2) return 1;
  DAG first = DagOp(options, 1);
  return IsImmediate(first) ? (Word)first : 1;
}

int BuiltinCodeOf(DAG procedure) { return (int)ProcedureBuiltinNumber(OptionInteger(procedure)); }
bool IsBuiltinTraced(DAG procedure) { return (OptionInteger(procedure) & kOptionTrace) != 0; }
bool IsOperatorProcedure(DAG procedure) { return (OptionInteger(procedure) & kOptionOperator) != 0; }

DAG BuiltinCodeToName(int64_t code) {
  if (code >= kFirstSpecialBuiltin && code <= kLastInstalledName) {
    DAG name = PredefinedNames[code];
    return name != nullptr ? name : naminstall(PreinstalledNames[code]);
  }
  if (code >= kFirstKeyOnlyBuiltin && code <= kLastBuiltin) return naminstall(PreinstalledNames[code + kKeyOnlyNameOffset]);
  return Newint(code);
}

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------

static void ClearNameValue(DAG name) {
  if (name[0] & kNameThreadLocalBit)
    SetThreadLocalValue(name, nullptr);
  else
    DagOp(name, 1) = nullptr;
}

static void SetNameValue(DAG name, DAG value) {
  if (name[0] & kNameThreadLocalBit)
    SetThreadLocalValue(name, value);
  else
    DagOp(name, 1) = value;
}

static void AddProtectedAttribute(DAG name, DAG prot) {
  DAG attributes = DagOp(name, 2);
  bool present = attributes == prot ||
                 (attributes != nullptr && IsType(attributes, EXPSEQ) && FindInExpseq(attributes, prot) != 0);
  if (!present) AppendNameAttribute(name, prot);
}

// The builtins whose remember tables kernel code fills: remember and system
// set on a private copy of their options, each entered in the RememberList.
static void MarkSystemRememberProcedures() {
  static const char *const kNames[kSystemRememberCount] = {"diff", "expand", "evalf", "series",
                                                           "readlib", "frontend", "divide", "normal"};
  static const int kOrder[kSystemRememberCount] = {0, 6, 2, 1, 5, 7, 4, 3};  // diff divide evalf expand ...
  for (int k : kOrder) {
    DAG name = naminstall(kNames[k]);
    DAG proc = (name[0] & kNameThreadLocalBit) ? GetNameValue(name) : DagOp(name, 1);
    if (!IsType(proc, PROC)) continue;
    DAG options = DagOp(proc, 3);
    if (IsImmediate(options) || IsSimplified(options)) {
      options = IsImmediate(options) ? new2(DagTypeBits(EXPSEQ), options) : ShallowCopyDag(options);
      options[0] &= ~kSimplifiedBit;
      DagOp(proc, 3) = options;
    }
    DagOp(options, 1) = (DAG)((Word)DagOp(options, 1) | kOptionRemember | kOptionSystem);
    AddToRememberList(proc);
    SystemRememberProcedures[k] = proc;
  }
}

static void InsertKey(const char *text, int code) {
  Word key = (Word)hashstring(text);
  TableInsert(BuiltinKeyTable, key, (Word)ImmediateInt(code));
}

// The library routines the builtins stand in for until the library exists.
void RegisterFillInitVals();

void InstallPredefinedNames(int restarting) {
  for (int i = 0; i <= kLastInstalledName; i++) {
    DAG name = naminstall(PreinstalledNames[i]);
    PredefinedNames[i] = name;
    ClearNameValue(name);
    DagOp(name, 2) = EmptyExpseq;
  }
  RegisterFillInitVals();
  DAG first = NewBuiltinProcedure(kFirstSpecialBuiltin);
  SetNameValue(PredefinedNames[kFirstSpecialBuiltin], first);
  bool like = IsBuiltinTemplate(first, kFirstSpecialBuiltin);
  for (int code = kFirstSpecialBuiltin + 1; code <= kLastBuiltinProcedure; code++)
    SetNameValue(PredefinedNames[code], like ? BuiltinProcedureLike(first, code) : NewBuiltinProcedure(code));

  BuiltinKeyTable = newhashtab(kKeyTableBuckets);
  BuiltinKeyTable[0] |= kRawKeysBit;
  for (int code = kFirstKeyOnlyBuiltin; code <= kLastBuiltin; code++)
    InsertKey(PreinstalledNames[code + kKeyOnlyNameOffset], code);
  for (int code = kFirstSpecialBuiltin; code <= kLastInstalledName; code++) InsertKey(PreinstalledNames[code], code);

  DAG prot = naminstall("protected");
  for (int i = kFirstProtectedName; i <= kLastInstalledName; i++) AddProtectedAttribute(PredefinedNames[i], prot);
  InitRememberList(restarting);
  // The objects reported as changed lived in the old heap.
  ResetChangedObjects(restarting);
  initPiecewise(restarting);
  MarkSystemRememberProcedures();

  SetNameValue(naminstall("NULL"), EmptyExpseq);
  SetNameValue(naminstall("printlevel"), ImmediateInt(1));
  // `interface` is a library procedure over the front end's streams; until the
  // library exists it is the stream builtin itself, which answers for it.
  DAG interfaceName = naminstall("interface");
  if (DagOp(interfaceName, 1) == nullptr) SetNameValue(interfaceName, NewBuiltinProcedure(kStreamcallCode));
  (void)restarting;
}
