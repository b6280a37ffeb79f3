#!/usr/bin/env bash
# The kernel's own work kept in the runtime's storage (a concatenation, a
# formatted or printed text) that runs out of memory ends the statement with
# the out-of-memory error, seen by a language trap and by the user, and the
# session goes on; it never ends the process. A library preloaded into the
# host refuses every request of 16 MiB or more.
# Usage: process_heap_exhausted.sh KOVRA PRELOAD
set -u
kovra="$1"
preload="$2"
error="Error, Kovra was unable to allocate enough memory to complete this computation.  Please see ?alloc"
# The address sanitizer's host brings its own malloc, which a preloaded
# library does not replace.
if grep -q __asan_init "$kovra"; then exit 77; fi
failed=0
check() {
  local input="$1" expected="$2"
  out="$(printf '%s\n' "$input" 'print(after);' | FAILING_MALLOC_BYTES=16777216 LD_PRELOAD="$preload" "$kovra" -q 2>&1)"
  status=$?
  expected="$(printf '%s\nafter' "$expected")"
  if [ "$out" != "$expected" ] || [ $status -ne 0 ]; then
    printf 'input: %s\nstatus %s, output:\n%s\nexpected:\n%s\n' "$input" "$status" "$out" "$expected"
    failed=1
  fi
}
check 's := "ab": for i to 40 do s := cat(s, s) od:' "$error"
check 'L := [seq(i, i = 1..3*10^6)]: t := sprintf("%a", L):' "${error/Error, /Error, (in sprintf) }"
check 'try s := "ab": for i to 40 do s := cat(s, s) od catch: print(caught, lasterror) end try:' \
      'caught, "Kovra was unable to allocate enough memory to complete this computation.  Please see ?alloc"'
check 'L := [seq(i, i = 1..3*10^6)]: lprint(L);' \
      "$(printf '%s\n%s' "${error#Error, }" "$error")"
exit $failed
