// Whole-rtable work: per-datatype element operations, scans, walkers and
// visitors, conversion and copies, zip, sort, transpose and products, sparse
// index vectors, fills, search and block scans; one header per topic.
#pragma once
#include "rtable/bulk/block_convert.h"
#include "rtable/bulk/fast_paths.h"
