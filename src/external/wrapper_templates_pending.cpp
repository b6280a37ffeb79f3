// Stand-ins for the wrapper templates of the kinds that are not built yet; each file that builds a kind's
// templates removes its stand-in here.
#include "external/external_internal.h"
#include "external/wrapper_writer.h"

#define KOVRA_PENDING_GENERATOR(name)                                                       \
  DAG name(TypeWalkContext *, ExternalTypeNode *, int32_t, WrapperFile *) { SlotNotAvailable(#name); }

KOVRA_PENDING_GENERATOR(GenerateInteger)
KOVRA_PENDING_GENERATOR(GenerateFloat)
KOVRA_PENDING_GENERATOR(GenerateComplex)
KOVRA_PENDING_GENERATOR(GenerateString)
KOVRA_PENDING_GENERATOR(GenerateChar)
KOVRA_PENDING_GENERATOR(GenerateBoolean)
KOVRA_PENDING_GENERATOR(GeneratePointer)
KOVRA_PENDING_GENERATOR(GenerateAnything)
KOVRA_PENDING_GENERATOR(GenerateKovraObject)
KOVRA_PENDING_GENERATOR(GenerateStruct)
KOVRA_PENDING_GENERATOR(GenerateEnum)
KOVRA_PENDING_GENERATOR(GenerateArray)
