#!/usr/bin/env bash
# Ctrl-C (SIGINT) in the terminal host stops the running statement with
# "interrupted" and the session goes on. Usage: interrupt.sh KOVRA [STATEMENT]
# STATEMENT is the endless statement interrupted (an endless for loop unless
# given; a loop builtin whose body runs no statement answers it itself).
set -u
kovra="$1"
endless="${2:-for i do end do}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkfifo "$work/in"
"$kovra" < "$work/in" > "$work/out" 2>&1 &
pid=$!
exec 3> "$work/in"
# Under load the host can take longer than the first wait to start; a SIGINT
# before its handler is installed ends the process. Wait for a first answer.
printf '"ready";\n' >&3
for _ in $(seq 1 120); do grep -q ready "$work/out" && break; sleep 0.25; done
# Interrupt only once the loop runs (an earlier SIGINT would stop the
# definition instead), and again only if no "interrupted" came within a while.
printf 'f := proc() local i; print(looping); %s end proc:\nf();\n' "$endless" >&3
for _ in $(seq 1 120); do grep -q looping "$work/out" && break; sleep 0.25; done
for _ in 1 2 3 4 5; do
  kill -INT "$pid" 2>/dev/null
  for _ in $(seq 1 20); do grep -q interrupted "$work/out" && break 2; sleep 0.25; done
done
printf '1+1;\n' >&3
exec 3>&-
for _ in $(seq 1 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.25; done
if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid"; echo "kovra did not end"; exit 1; fi
wait "$pid"
status=$?
if ! grep -qx interrupted "$work/out" || ! grep -qx 2 "$work/out" || [ $status -ne 0 ]; then
  echo "status $status, output:"; cat "$work/out"; exit 1
fi
exit 0
