// Procedure options in their least form: option bits are derived once the
// parser's procedure checks exist.
#include "parse/parse.h"

void ProcessProcedureOptions(DAG proc, int mode) {
  (void)proc;
  (void)mode;
}
