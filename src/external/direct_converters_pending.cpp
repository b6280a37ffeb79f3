// Stand-ins of the direct path's converters until the call path defines them (its definitions take
// their place; this file goes when it lands). Only their addresses are needed to define a function.
#include "eval/errors.h"
#include "external/external_call.h"
#include "external/external_messages.h"

namespace {
[[noreturn]] void CallPathPending() { KernelException(kMsgPathNotAvailable, naminstall("call_external")); }
}  // namespace

#define KOVRA_PENDING_ARGUMENT(name) \
  __attribute__((weak)) void name(DAG, unsigned char *, int32_t *, const ExternalArgumentRecord *) { CallPathPending(); }
#define KOVRA_PENDING_RETURN(name) \
  __attribute__((weak)) DAG name(const void *) { CallPathPending(); }

KOVRA_PENDING_ARGUMENT(ConvertArgInt32)
KOVRA_PENDING_ARGUMENT(ConvertArgInt64)
KOVRA_PENDING_ARGUMENT(ConvertArgFloat32)
KOVRA_PENDING_ARGUMENT(ConvertArgFloat64)
KOVRA_PENDING_ARGUMENT(ConvertArgComplex32)
KOVRA_PENDING_ARGUMENT(ConvertArgComplex64)
KOVRA_PENDING_ARGUMENT(ConvertArgRefInt8)
KOVRA_PENDING_ARGUMENT(ConvertArgRefInt16)
KOVRA_PENDING_ARGUMENT(ConvertArgRefInt32)
KOVRA_PENDING_ARGUMENT(ConvertArgRefInt64)
KOVRA_PENDING_ARGUMENT(ConvertArgRefFloat32)
KOVRA_PENDING_ARGUMENT(ConvertArgRefFloat64)
KOVRA_PENDING_ARGUMENT(ConvertArgRefComplex32)
KOVRA_PENDING_ARGUMENT(ConvertArgRefComplex64)
KOVRA_PENDING_ARGUMENT(ConvertArgSizedString)
KOVRA_PENDING_ARGUMENT(ConvertArgString)
KOVRA_PENDING_ARGUMENT(ConvertArgDag)
KOVRA_PENDING_ARGUMENT(ConvertArgArrayInt8)
KOVRA_PENDING_ARGUMENT(ConvertArgArrayInt16)
KOVRA_PENDING_ARGUMENT(ConvertArgArrayInt32)
KOVRA_PENDING_ARGUMENT(ConvertArgArrayInt64)
KOVRA_PENDING_ARGUMENT(ConvertArgArrayFloat32)
KOVRA_PENDING_ARGUMENT(ConvertArgArrayFloat64)
KOVRA_PENDING_ARGUMENT(ConvertArgArrayComplex64)
KOVRA_PENDING_RETURN(ReturnInt8)
KOVRA_PENDING_RETURN(ReturnUInt8)
KOVRA_PENDING_RETURN(ReturnInt16)
KOVRA_PENDING_RETURN(ReturnUInt16)
KOVRA_PENDING_RETURN(ReturnInt32)
KOVRA_PENDING_RETURN(ReturnInt64)
KOVRA_PENDING_RETURN(ReturnBool8)
KOVRA_PENDING_RETURN(ReturnBool16)
KOVRA_PENDING_RETURN(ReturnBool16Wide)
KOVRA_PENDING_RETURN(ReturnBool32)
KOVRA_PENDING_RETURN(ReturnBool64)
KOVRA_PENDING_RETURN(ReturnStringPointer)
KOVRA_PENDING_RETURN(ReturnStringBuffer)
KOVRA_PENDING_RETURN(ReturnChar)
KOVRA_PENDING_RETURN(ReturnFloat32)
KOVRA_PENDING_RETURN(ReturnFloat64)
KOVRA_PENDING_RETURN(ReturnComplex32)
KOVRA_PENDING_RETURN(ReturnComplex64)
KOVRA_PENDING_RETURN(FirstWord)
