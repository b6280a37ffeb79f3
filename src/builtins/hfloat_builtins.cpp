// The HFloat_ builtins: the fast path of the special functions' float
// evaluation. When hardware floats are in effect and every argument is a
// hardware float (or a complex of them), the function is evaluated by the
// hardware-float library; otherwise the builtin declines (null) and the call
// goes on as an ordinary one. Nothing here raises an error of its own.
#include "builtins/builtin_cases.h"
#include "hfloat/evalhf.h"
#include "hfloat/hfb_functions.h"
#include "hfloat/hfu_functions.h"
#include "hfloat/special_functions.h"
#include "numbers/numbers.h"

namespace {

constexpr int kFirstHFloatBuiltin = 553;
constexpr int kLastHFloatBuiltin = 611;

// One row per code from 553: the one-argument and two-argument functions
// (null where that form does not exist). The codes without a fast path
// (567, 582, 583, 595, 602) never reach the table: the dispatcher refuses them.
struct HFloatRow {
  UnaryHardwareFunction unary;
  BinaryHardwareFunction binary;
};
constexpr HFloatRow kHFloatRows[kLastHFloatBuiltin - kFirstHFloatBuiltin + 1] = {
    /* 553 AiryAi */ {hfu_AiryAi, hfb_AiryAi},
    /* 554 AiryBi */ {hfu_AiryBi, hfb_AiryBi},
    /* 555 BesselI */ {nullptr, hfb_BesselI},
    /* 556 BesselJ */ {nullptr, hfb_BesselJ},
    /* 557 BesselK */ {nullptr, hfb_BesselK},
    /* 558 BesselY */ {nullptr, hfb_BesselY},
    /* 559 Dirac */ {hfu_Dirac, nullptr},
    /* 560 GAMMA */ {hfu_GAMMA, nullptr},
    /* 561 HankelH1 */ {nullptr, hfb_HankelH1},
    /* 562 HankelH2 */ {nullptr, hfb_HankelH2},
    /* 563 Heaviside */ {hfu_Heaviside, nullptr},
    /* 564 Im */ {hfu_Im, nullptr},
    /* 565 LambertW */ {hfu_LambertW, hfb_LambertW},
    /* 566 Re */ {hfu_Re, nullptr},
    /* 567 abs */ {nullptr, nullptr},
    /* 568 arccos */ {hfu_arccos, nullptr},
    /* 569 arccosh */ {hfu_arccosh, nullptr},
    /* 570 arccot */ {hfu_arccot, nullptr},
    /* 571 arccoth */ {hfu_arccoth, nullptr},
    /* 572 arccsc */ {hfu_arccsc, nullptr},
    /* 573 arccsch */ {hfu_arccsch, nullptr},
    /* 574 arcsec */ {hfu_arcsec, nullptr},
    /* 575 arcsech */ {hfu_arcsech, nullptr},
    /* 576 arcsin */ {hfu_arcsin, nullptr},
    /* 577 arcsinh */ {hfu_arcsinh, nullptr},
    /* 578 arctan */ {hfu_arctan, hfb_arctan},
    /* 579 arctanh */ {hfu_arctanh, nullptr},
    /* 580 argument */ {hfu_argument, nullptr},
    /* 581 binomial */ {nullptr, hfb_binomial},
    /* 582 ceil */ {nullptr, nullptr},
    /* 583 conjugate */ {nullptr, nullptr},
    /* 584 cos */ {hfu_cos, nullptr},
    /* 585 cosh */ {hfu_cosh, nullptr},
    /* 586 cot */ {hfu_cot, nullptr},
    /* 587 coth */ {hfu_coth, nullptr},
    /* 588 csc */ {hfu_csc, nullptr},
    /* 589 csch */ {hfu_csch, nullptr},
    /* 590 csgn */ {hfu_csgn, nullptr},
    /* 591 erf */ {hfu_erf, nullptr},
    /* 592 erfc */ {hfu_erfc, nullptr},
    /* 593 exp */ {hfu_exp, nullptr},
    /* 594 factorial */ {hfu_factorial, nullptr},
    /* 595 floor */ {nullptr, nullptr},
    /* 596 frac */ {hfu_frac, nullptr},
    /* 597 ln */ {hfu_ln, nullptr},
    /* 598 lnGAMMA */ {hfu_lnGAMMA, nullptr},
    /* 599 log */ {hfu_log, nullptr},
    /* 600 log10 */ {hfu_log10, nullptr},
    /* 601 log2 */ {hfu_log2, nullptr},
    /* 602 round */ {nullptr, nullptr},
    /* 603 sec */ {hfu_sec, nullptr},
    /* 604 sech */ {hfu_sech, nullptr},
    /* 605 signum */ {hfu_signum, nullptr},
    /* 606 sin */ {hfu_sin, nullptr},
    /* 607 sinh */ {hfu_sinh, nullptr},
    /* 608 sqrt */ {hfu_sqrt, nullptr},
    /* 609 surd */ {nullptr, hfb_surd},
    /* 610 tan */ {hfu_tan, nullptr},
    /* 611 tanh */ {hfu_tanh, nullptr},
};
constexpr int kHFloatCsgn = 590;

// An argument as a complex double: an HFLOAT, or a COMPLEX of HFLOATs (an
// imaginary part only, or both). False for anything else, and for a pair
// whose two parts are both missing (an HFLOAT holding the missing-part
// pattern itself): that is no number the functions can take.
bool HardwareArgument(DAG x, ComplexFloat64 *z) {
  if (!IsNode(x)) return false;
  switch (HeaderType(x[0])) {
    case HFLOAT:
      *z = {HFloatValue(x), kIEEENilZero};
      break;
    case COMPLEX: {
      Word length = DagLength(x);
      for (Word i = 1; i < length; i++)
        if (!IsType(DagOp(x, i), HFLOAT)) return false;
      if (length == 2) *z = {kIEEENilZero, HFloatValue(DagOp(x, 1))};
      else if (length == 3) *z = {HFloatValue(DagOp(x, 1)), HFloatValue(DagOp(x, 2))};
      else return false;
      break;
    }
    default:
      return false;
  }
  return !(IsAbsentPart(z->re) && IsAbsentPart(z->im));
}

// The answer as a new, unsimplified HFLOAT or COMPLEX of HFLOATs.
DAG HardwareAnswer(ComplexFloat64 z) {
  if (IsAbsentPart(z.im)) return NewHFloat(z.re);
  if (IsAbsentPart(z.re)) return new2(DagTypeBits(COMPLEX), NewHFloat(z.im));
  DAG re = NewHFloat(z.re);
  return new3(DagTypeBits(COMPLEX), re, NewHFloat(z.im));
}

// csgn answers an integer (the truncated sign) or the shared NaN.
DAG CsgnAnswer(ComplexFloat64 z) {
  if (IsNaNPart(z.re)) return HardFloatNaN;
  // A value of _Envsignum0 beyond the integers of a word stays a float.
  if (!(z.re > -9223372036854775808.0 && z.re < 9223372036854775808.0)) return NewHFloat(z.re);
  return Newint((int64_t)z.re);
}

}  // namespace

bool IsHFloatBuiltin(int code) { return code >= kFirstHFloatBuiltin && code <= kLastHFloatBuiltin; }

DAG HFloatBuiltin(int code, DAG args, _ThreadLocalData *state) {
  if (!UseHardwareFloatsInEffect(state)) return nullptr;
  const HFloatRow &row = kHFloatRows[code - kFirstHFloatBuiltin];
  Word n = IsType(args, EXPSEQ) ? DagLength(args) - 1 : 1;
  ComplexFloat64 a, b;
  if (n == 1 && row.unary != nullptr) {
    if (!HardwareArgument(IsType(args, EXPSEQ) ? DagOp(args, 1) : args, &a)) return nullptr;
    ComplexFloat64 r = row.unary(a);
    return code == kHFloatCsgn ? CsgnAnswer(r) : HardwareAnswer(r);
  }
  if (n == 2 && row.binary != nullptr) {
    if (!HardwareArgument(DagOp(args, 1), &a) || !HardwareArgument(DagOp(args, 2), &b)) return nullptr;
    return HardwareAnswer(row.binary(a, b));
  }
  return nullptr;
}
