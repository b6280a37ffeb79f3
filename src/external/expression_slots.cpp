// Expression constructors and access: names, strings, numbers, sequences,
// relations and function calls, and reading their parts.
#include "external/external_internal.h"

namespace kapi {

K_INT KovraNumArgs(ALGEB s) { SlotNotAvailable("KovraNumArgs"); }
ALGEB ToKovraBoolean(K_INT b) { SlotNotAvailable("ToKovraBoolean"); }
ALGEB ToKovraChar(int c) { SlotNotAvailable("ToKovraChar"); }
ALGEB ToKovraComplex(double re, double im) { SlotNotAvailable("ToKovraComplex"); }
ALGEB ToKovraComplexFloat(ALGEB re, ALGEB im) { SlotNotAvailable("ToKovraComplexFloat"); }
ALGEB KovraExpseqAlloc(int n) { SlotNotAvailable("KovraExpseqAlloc"); }
ALGEB ToKovraExpseq(int n, ...) { SlotNotAvailable("ToKovraExpseq"); }
ALGEB ToKovraInteger(K_INT v) { SlotNotAvailable("ToKovraInteger"); }
ALGEB ToKovraInteger64(INTEGER64 v) { SlotNotAvailable("ToKovraInteger64"); }
ALGEB ToKovraFloat(double v) { SlotNotAvailable("ToKovraFloat"); }
ALGEB ToKovraName(char *text, K_INT global) { SlotNotAvailable("ToKovraName"); }
ALGEB ToKovraNULL(void) { SlotNotAvailable("ToKovraNULL"); }
ALGEB ToKovraRelation(char *op, ALGEB lhs, ALGEB rhs) { SlotNotAvailable("ToKovraRelation"); }
ALGEB ToKovraString(char *text) { SlotNotAvailable("ToKovraString"); }
ALGEB ToKovraUneval(ALGEB e) { SlotNotAvailable("ToKovraUneval"); }
ALGEB KovraAllocNullDag(int t, K_INT n) { SlotNotAvailable("KovraAllocNullDag"); }
int KovraDagType(ALGEB x) { SlotNotAvailable("KovraDagType"); }
K_INT KovraDagLength(ALGEB x) { SlotNotAvailable("KovraDagLength"); }
ALGEB ToKovraFunction(ALGEB f, K_INT n, ...) { SlotNotAvailable("ToKovraFunction"); }
void KovraExpseqAssign(ALGEB s, K_INT i, ALGEB v) { SlotNotAvailable("KovraExpseqAssign"); }
ALGEB KovraExpseqSelect(ALGEB s, K_INT i) { SlotNotAvailable("KovraExpseqSelect"); }
ALGEB NameValue(ALGEB name) { SlotNotAvailable("NameValue"); }
ALGEB ToKovraFloatNested(double v) { SlotNotAvailable("ToKovraFloatNested"); }
ALGEB *GetElems(ALGEB s, K_INT *n) { SlotNotAvailable("GetElems"); }
ALGEB ToKovraHFloat(double v) { SlotNotAvailable("ToKovraHFloat"); }
K_INT KovraNumElems(ALGEB x) { SlotNotAvailable("KovraNumElems"); }
ALGEB ToKovraFunctionSeq(ALGEB f, ALGEB args) { SlotNotAvailable("ToKovraFunctionSeq"); }

}  // namespace kapi
