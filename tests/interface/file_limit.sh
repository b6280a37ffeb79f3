#!/usr/bin/env bash
# Start-up needs at least 50 open files; with 512 or more allowed the file
# limit is 448. Usage: file_limit.sh KOVRA
set -u
kovra="$1"
failed=0
out="$( (ulimit -n 40; echo '1;' | "$kovra" 2>&1) )"; status=$?
if [ "$out" != "kovra: file limit must be at least 50" ] || [ $status -ne 1 ]; then
  echo "ulimit 40: got '$out' (status $status)"; failed=1
fi
hard="$(ulimit -Hn)"
if [ "$hard" = unlimited ] || [ "$hard" -ge 1024 ]; then
out="$( (ulimit -n 1024; echo 'kernelopts(filelimit), kernelopts(processlimit);' | "$kovra" 2>&1) )"
if [ "$out" != "448, 50" ]; then echo "ulimit 1024: got '$out'"; failed=1; fi
fi
exit $failed
