// Evaluation entries: full evaluation, statements, procedure calls and evalhf.
#include "external/external_internal.h"

namespace kapi {

ALGEB KovraEval(ALGEB e) { SlotNotAvailable("KovraEval"); }
double evalhfKovra(ALGEB e) { SlotNotAvailable("evalhfKovra"); }
double evalhfKovraProc(ALGEB proc, int n, double *args) { SlotNotAvailable("evalhfKovraProc"); }
ALGEB EvalKovraProc(ALGEB proc, int n, ...) { SlotNotAvailable("EvalKovraProc"); }
ALGEB EvalKovraProcArgs(ALGEB proc, ALGEB args) { SlotNotAvailable("EvalKovraProcArgs"); }
ALGEB EvalKovraStatement(char *statement) { SlotNotAvailable("EvalKovraStatement"); }
void ToEvalhfValue(ALGEB x, EvalhfResult *out) { SlotNotAvailable("ToEvalhfValue"); }
ALGEB EvalhfValueDag(EvalhfResult *v) { SlotNotAvailable("EvalhfValueDag"); }
EvalhfResult *evalhfKovraProcComplex(EvalhfResult *out, ALGEB proc, int n, EvalhfResult *args) { SlotNotAvailable("evalhfKovraProcComplex"); }
void ToEvalhfComplex(double re, double im, EvalhfResult *out) { SlotNotAvailable("ToEvalhfComplex"); }
void ToEvalhfReal(double re, double im, EvalhfResult *out) { SlotNotAvailable("ToEvalhfReal"); }
ALGEB KovraEvalBoolean(ALGEB e) { SlotNotAvailable("KovraEvalBoolean"); }

}  // namespace kapi
