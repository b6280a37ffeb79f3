#!/usr/bin/env bash
# The installation root comes from KOVRA, then KOVRA_ROOT, else the directory
# above the one holding libkovra.so; the data and library directories hang
# below it. The binaries directory is the one holding libkovra.so, or the
# root's bin.X86_64_LINUX when KOVRA_ROOT is set. Usage: install_root.sh KOVRA
set -u
kovra="$1"
failed=0
query='kernelopts(kovradir), kernelopts(datadir), libname, kernelopts(bindir);'
check() {  # expected output, then the environment assignments
  local expected="$1"; shift
  local out
  out="$(echo "$query" | env -u KOVRA -u KOVRA_ROOT "$@" "$kovra" 2>&1)"
  if [ "$out" != "$expected" ]; then echo "with $*: got '$out', expected '$expected'"; failed=1; fi
}
check '"/opt/a", "/opt/a/data", "/opt/a/lib", "/opt/a/bin.X86_64_LINUX"' KOVRA=/opt/a KOVRA_ROOT=/opt/b
check '"/opt/b", "/opt/b/data", "/opt/b/lib", "/opt/b/bin.X86_64_LINUX"' KOVRA_ROOT=/opt/b
library_dir="$(cd "$(dirname "$kovra")" && pwd -P)"
root="$(dirname "$library_dir")"
check "\"$root\", \"$root/data\", \"$root/lib\", \"$library_dir\""
# Only KOVRA set: the binaries are still those of the running kernel.
check "\"/opt/a\", \"/opt/a/data\", \"/opt/a/lib\", \"$library_dir\"" KOVRA=/opt/a
exit $failed
