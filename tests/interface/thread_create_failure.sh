#!/usr/bin/env bash
# A thread the kernel starts for itself at start-up (the task monitor, the
# collector) that cannot be created ends the start with that thread's
# message and exit code 1, never with a signal. Each run fails one creation,
# the first to the sixth of the process; the runs whose failing creation is
# a later one (a thread made on demand) start as usual.
# Usage: thread_create_failure.sh KOVRA PRELOAD
set -u
kovra="$1"
preload="$2"
failed=0
seen=""
for n in 1 2 3 4 5 6; do
  out="$(echo '1+1;' | FAILING_THREAD_CREATE=$n LD_PRELOAD="$preload" "$kovra" -q 2>&1)"; status=$?
  case "$out" in
    "2") [ $status -eq 0 ] || { echo "creation $n: status $status for '$out'"; failed=1; } ;;
    "kovra: could not create a new thread, insufficient system resources"|\
    "kovra: could not start a garbage collection thread")
      [ $status -eq 1 ] || { echo "creation $n: status $status for '$out'"; failed=1; }
      seen+="[$out]" ;;
    *) echo "creation $n: status $status, output '$out'"; failed=1 ;;
  esac
done
# Both start-up threads were among the six.
for message in "could not create a new thread, insufficient system resources" \
               "could not start a garbage collection thread"; do
  case "$seen" in *"$message"*) ;; *) echo "no run ended with '$message'"; failed=1 ;; esac
done
exit $failed
