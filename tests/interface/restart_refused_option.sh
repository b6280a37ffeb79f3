#!/usr/bin/env bash
# A restart sets the recorded options back one by one: when one is refused
# (here the file limit, after the process's own limit was lowered from
# outside), a warning names it and the options and limits after it are
# still restored.
# Usage: restart_refused_option.sh KOVRA
set -u
kovra="$1"
hard="$(ulimit -Hn)"
command -v prlimit >/dev/null || exit 0
if [ "$hard" != unlimited ] && [ "$hard" -lt 1024 ]; then exit 0; fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkfifo "$work/in"
(ulimit -n 1024; exec "$kovra" < "$work/in" > "$work/out" 2>&1) &
pid=$!
exec 3> "$work/in"
printf 'kernelopts(filelimit), kernelopts(assertlevel);\n' >&3
for _ in $(seq 1 40); do grep -q . "$work/out" && break; sleep 0.25; done
printf 'kernelopts(assertlevel = 2), kernelopts(processlimit = 60), kernelopts(cpulimit = 100):\n' >&3
sleep 0.5
prlimit --pid "$pid" --nofile=100:100
printf 'restart;\nkernelopts(filelimit), kernelopts(assertlevel), kernelopts(processlimit), kernelopts(cpulimit);\n' >&3
exec 3>&-
for _ in $(seq 1 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.25; done
if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid"; echo "kovra did not end"; exit 1; fi
wait "$pid"
expected='448, 0
Warning, could not restore kernel option filelimit: could not set filelimit to 448
448, 0, 50, infinity'
if [ "$(cat "$work/out")" != "$expected" ]; then
  echo "output:"; cat "$work/out"; exit 1
fi
exit 0
