// The binding frame's least reset, until the binding commands exist: an empty
// table and no flag.
#include <cstddef>

#include "parse/parse.h"
#include "simplify/simplify.h"

void ClearBindingFrame(BindingFrame *frame) {
  frame->table = EmptyExpseq;
  frame->aux = 0;
}
