// Whole-rtable work: per-datatype element operations, scans, walkers and
// visitors, conversion and copies, zip, sort, transpose and products, sparse
// index vectors, fills, search and block scans; one header per topic.
#pragma once

#include "rtable/bulk/block_convert.h"
#include "rtable/bulk/diagonal_products.h"
#include "rtable/bulk/dot_product.h"
#include "rtable/bulk/duplicate.h"
#include "rtable/bulk/element_ops.h"
#include "rtable/bulk/element_scans.h"
#include "rtable/bulk/element_visitor.h"
#include "rtable/bulk/fast_paths.h"
#include "rtable/bulk/fill_copy.h"
#include "rtable/bulk/flag_scan.h"
#include "rtable/bulk/index_walkers.h"
#include "rtable/bulk/nag_sparse.h"
#include "rtable/bulk/pair_visitor.h"
#include "rtable/bulk/rtable_sort.h"
#include "rtable/bulk/scanblock.h"
#include "rtable/bulk/search.h"
#include "rtable/bulk/sparse_products.h"
#include "rtable/bulk/transpose_products.h"
#include "rtable/bulk/zip.h"
