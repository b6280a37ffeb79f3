// Least-form bodies of polynomial services whose real forms are not built
// yet; each moves to its own file when it is.
#include "poly/poly.h"
