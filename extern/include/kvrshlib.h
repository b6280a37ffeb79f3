/* Shared-library marks for code built against the Kovra external C API: the
 * export mark of a wrapper's entry function and the import mark of the
 * kernel's entries. */
#ifndef KVRSHLIB_H
#define KVRSHLIB_H

#define KOVRA_EXPORT __attribute__((visibility("default")))
#define KOVRA_IMPORT

#endif
