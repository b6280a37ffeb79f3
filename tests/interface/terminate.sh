#!/usr/bin/env bash
# SIGTERM in the terminal host: during a statement the kernel stops in order
# (the statement ends, the session stops with 128 + 15); while the host waits
# for input the process ends at once with the same code.
# Usage: terminate.sh KOVRA [STATEMENT]
# STATEMENT is the endless statement running when SIGTERM comes (an endless
# for loop unless given).
set -u
kovra="$1"
endless="${2:-for i do end do}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail=0
for mode in running idle; do
  rm -f "$work/in"
  mkfifo "$work/in"
  "$kovra" < "$work/in" > "$work/out" 2>&1 &
  pid=$!
  exec 3> "$work/in"
  if [ "$mode" = running ]; then printf '%s;\n' "$endless" >&3; else printf '1+1;\n' >&3; fi
  sleep 1
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 1 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.25; done
  if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid"; echo "$mode: kovra did not end"; fail=1; fi
  wait "$pid"
  status=$?
  exec 3>&-
  if [ $status -ne 143 ]; then echo "$mode: status $status, output:"; cat "$work/out"; fail=1; fi
done
exit $fail
