#!/usr/bin/env bash
# Runs one language case file through the terminal host and compares what it
# prints (standard output and standard error together) with the expected
# lines of the case; also checks the exit code. Usage: run_case.sh KOVRA CASE
#
# Case format (one item per line):
#   > text       a line of input, given to kovra on standard input
#   => text      a line of expected output ("=>" alone: an empty line)
#   %args ...    command-line arguments for kovra (split at blanks)
#   %exit N      the expected exit code (default 0)
#   %status      keep the memory status lines of collections (see below)
#   %env V=X     run kovra with environment variable V set to X
#   %stress N    under KOVRA_GC_STRESS, collect at most every N allocations:
#                a case that recurses deeply scans a deep stack at each
#                collection, so a small interval would take hours
#   # ...        a comment; blank lines are ignored too
# In input lines and arguments, $CASEDIR stands for the directory of the case
# file (fixtures live in tests/lang/fixtures/).
# Input and expected lines may be interleaved for reading; all input is fed
# to one kovra run and all its output is compared, line by line, exactly,
# except the memory status lines a collection may print ("kilobytes used=...,
# alloc=..., time=..."): when collections happen depends on the machine and on
# KOVRA_GC_STRESS, so those lines are dropped unless the case says %status.
set -u
# Absolute, since kovra runs in a scratch directory.
kovra="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
case_file="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

case_dir="$(cd "$(dirname "$case_file")" && pwd)"
args=()
exit_expected=0
keep_status=0
stress_floor=0
env_vars=()
: > "$work/input"
: > "$work/expected"
while IFS= read -r line || [ -n "$line" ]; do
  case "$line" in
    '> '*) line="${line#> }"; printf '%s\n' "${line//\$CASEDIR/$case_dir}" >> "$work/input" ;;
    '>') printf '\n' >> "$work/input" ;;
    '=> '*) printf '%s\n' "${line#=> }" >> "$work/expected" ;;
    '=>') printf '\n' >> "$work/expected" ;;
    '%args '*) read -r -a args <<< "${line#%args }" ;;
    '%exit '*) exit_expected="${line#%exit }" ;;
    '%status') keep_status=1 ;;
    '%stress '*) stress_floor="${line#%stress }" ;;
    '%env '*) env_vars+=("${line#%env }") ;;
    '#'* | '') ;;
    *) echo "$case_file: unrecognised line: $line" >&2; exit 2 ;;
  esac
done < "$case_file"

if [ -n "${KOVRA_GC_STRESS:-}" ] && [ "$KOVRA_GC_STRESS" -lt "$stress_floor" ] 2>/dev/null; then
  export KOVRA_GC_STRESS="$stress_floor"
fi
for i in "${!args[@]}"; do args[$i]="${args[$i]//\$CASEDIR/$case_dir}"; done
(cd "$work" && env "${env_vars[@]}" "$kovra" "${args[@]}" < "$work/input" > "$work/raw" 2>&1)
status=$?
if [ "$keep_status" = 1 ]; then
  mv "$work/raw" "$work/actual"
else
  grep -Ev '^kilobytes used=[0-9]+, alloc=[0-9]+, time=[0-9.]+$' "$work/raw" > "$work/actual"
fi
failed=0
if ! diff -u "$work/expected" "$work/actual" > "$work/diff"; then
  echo "output differs (--- expected, +++ actual):"
  cat "$work/diff"
  failed=1
fi
if [ "$status" != "$exit_expected" ]; then
  echo "exit code $status, expected $exit_expected"
  failed=1
fi
exit $failed
