#!/usr/bin/env bash
# Reading from a FIFO: every line the writer sends arrives, the end of the
# writer is the end of the input (no wait for ever), and Ctrl-C (SIGINT)
# while the reader waits for a writer stops the statement with "interrupted";
# a raw open for writing does not wait for a reader.
# Usage: fifo_read.sh KOVRA
set -u
kovra="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail=0

# Runs kovra on the statements given, with a safety bound; the output is in
# $work/out, the status in $status.
run_bounded() {
  "$kovra" -q -c "$1" > "$work/out" 2>&1 &
  local pid=$!
  for _ in $(seq 1 240); do kill -0 "$pid" 2>/dev/null || break; sleep 0.25; done
  if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid"; echo "kovra did not end: $1"; fail=1; fi
  wait "$pid"
  status=$?
}

mkfifo "$work/pipe"
# The writer may come before or after the reader opens the FIFO.
for delay in 0 1; do
  (sleep "$delay"; printf 'first\nsecond\n' > "$work/pipe") &
  writer=$!
  run_bounded "f := \"$work/pipe\": readline(f); readline(f); readline(f);"
  wait "$writer"
  printf '"first"\n"second"\n0\n' > "$work/expected"
  if [ $status -ne 0 ] || ! diff -u "$work/expected" "$work/out"; then
    echo "writer after ${delay}s: status $status"; fail=1
  fi
done

# A raw open for writing does not wait for a reader (none ever comes here).
run_bounded "fd := open(\"$work/pipe\", WRITE): writebytes(fd, [104, 105]); close(fd); \"next\";"
printf '2\n"next"\n' > "$work/expected"
if [ $status -ne 0 ] || ! diff -u "$work/expected" "$work/out"; then echo "raw write: status $status"; fail=1; fi

# No writer ever comes: the wait ends at the interrupt, and the session goes
# on; a stream read and a raw one (whose open must not wait for the writer).
for reading in "readline(\"$work/pipe\")" "readbytes(open(\"$work/pipe\", READ), 10)"; do
  "$kovra" -q -c "$reading;" -c '"next";' > "$work/out" 2>&1 &
  pid=$!
  sleep 1
  for _ in 1 2 3 4 5; do
    kill -INT "$pid" 2>/dev/null
    for _ in $(seq 1 20); do kill -0 "$pid" 2>/dev/null || break 2; sleep 0.25; done
  done
  for _ in $(seq 1 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.25; done
  if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid"; echo "$reading: the wait for a writer was not interrupted"; fail=1; fi
  wait "$pid"
  status=$?
  printf 'interrupted\n"next"\n' > "$work/expected"
  if [ $status -ne 0 ] || ! diff -u "$work/expected" "$work/out"; then echo "$reading: status $status"; fail=1; fi
done
exit $fail
