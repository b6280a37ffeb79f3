#!/usr/bin/env bash
# Output that cannot be written is an error: the host says so once on
# standard error, ends the session after the statement that met it, and
# exits with code 1; a session whose output is written exits 0 and says
# nothing. Usage: output_failure.sh KOVRA
set -u
kovra="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
[ -w /dev/full ] || { echo "no /dev/full: nothing to test"; exit 0; }
message="kovra: cannot write the output: No space left on device"
failed=0

# expect NAME STATUS STDERR: compares the last run's status and standard error.
expect() {
  if [ "$status" -ne "$2" ] || [ "$(cat err)" != "$3" ]; then
    echo "$1: status $status (want $2), stderr '$(cat err)' (want '$3')"; failed=1
  fi
}

"$kovra" -q -c 'print(1);' > /dev/full 2> err; status=$?
expect "a result" 1 "$message"
"$kovra" -q -c 'printf("no newline");' > /dev/full 2> err; status=$?
expect "text left in the buffer at the end" 1 "$message"
"$kovra" -q -c 'x := 1:' > /dev/full 2> err; status=$?
expect "nothing written" 0 ""
"$kovra" -q -c 'print(1);' > /dev/null 2> err; status=$?
expect "written" 0 ""
# Piped statements: the one after the failure does not run.
printf '1+1;\nfd := fopen("after", WRITE): fclose(fd):\n' | "$kovra" -q > /dev/full 2> err; status=$?
expect "statements after the failure" 1 "$message"
[ -e after ] && { echo "a statement ran after the output failed"; failed=1; }
# A redirection target that fails: the results on the terminal go on, the
# exit code tells.
"$kovra" -q -c 'writeto("/dev/full"); lprint(1); writeto(terminal); print(3);' > out 2> err; status=$?
expect "writeto target" 1 "$message"
[ "$(cat out)" = "3" ] || { echo "writeto target: stdout '$(cat out)'"; failed=1; }
exit $failed
