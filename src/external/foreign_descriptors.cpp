// FOREIGN objects of the descriptor form made and read by outside code.
#include "external/external_internal.h"

namespace kapi {

ALGEB ToKovraForeignObject(void *context, ForeignDescriptor *d) { SlotNotAvailable("ToKovraForeignObject"); }
void *KovraForeignObjectContext(ALGEB x) { SlotNotAvailable("KovraForeignObjectContext"); }
ForeignDescriptor *KovraForeignObjectDescriptor(ALGEB x) { SlotNotAvailable("KovraForeignObjectDescriptor"); }

}  // namespace kapi
