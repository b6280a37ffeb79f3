#!/usr/bin/env bash
# Builds the libFuzzer targets in the sanitizer build (clang, build-asan or
# $FUZZ_BUILD_DIR, the same configuration as scripts/sanitize.sh), runs the
# inputs of fuzz/regressions/<name without _fuzz>/ once each, then each target
# for a bounded time on a scratch copy of its corpus, fuzz/corpus/<name without
# _fuzz>/, with the dictionary fuzz/<name without _fuzz>.dict when there is one;
# any crash, hang, leak or sanitizer report fails the run. The targets run side
# by side, as many at a time as there are cores. By hand:
#   LSAN_OPTIONS=suppressions=fuzz/lsan.supp build-asan/parse_fuzz DIR
# Usage: scripts/fuzz.sh [seconds per target] [target ...]   (default 60, every target)
# Runs start from a fixed seed, so that a run on the same binary and corpus
# explores the same inputs.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET="${1:-${FUZZ_SECONDS:-60}}"
BUILD_DIR="${FUZZ_BUILD_DIR:-build-asan}"
targets=("${@:2}")
[ ${#targets[@]} -gt 0 ] || for src in fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done

scripts/configure-asan.sh "$BUILD_DIR"
ninja -C "$BUILD_DIR" "${targets[@]}"

export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# One target: its regressions, then its timed run. Everything it prints goes to
# $scratch/<name>/report, shown once all targets have ended, so that the
# reports of targets running side by side do not interleave.
run_target() {
  local name="$1" dir="$scratch/$1"
  local corpus="$dir/corpus" artifacts="$dir/artifacts" report="$dir/report"
  mkdir -p "$corpus" "$artifacts"
  local seeds="fuzz/corpus/${name%_fuzz}"
  [ -d "$seeds" ] && cp -r "$seeds/." "$corpus/"
  local dict=()
  [ -f "fuzz/${name%_fuzz}.dict" ] && dict=("-dict=fuzz/${name%_fuzz}.dict")
  # Inputs that once failed run once each first; they are kept out of the
  # seeds, where they would steer the run towards their (costly) shapes.
  local regressions="fuzz/regressions/${name%_fuzz}"
  if [ -d "$regressions" ]; then
    echo "== $name: regressions" >>"$report"
    if ! "$BUILD_DIR/$name" -runs=0 -timeout=10 -rss_limit_mb=4096 "$regressions" >"$dir/regressions.log" 2>&1; then
      tail -n 60 "$dir/regressions.log" >>"$report"
      return 1
    fi
  fi
  echo "== $name: ${SECONDS_PER_TARGET}s" >>"$report"
  # libFuzzer's own output is long; its tail holds the report of a failure.
  if ! "$BUILD_DIR/$name" -seed=1 -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=4096 \
       "${dict[@]}" -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" >"$dir/log" 2>&1; then
    tail -n 60 "$dir/log" >>"$report"
    local f
    for f in "$artifacts"/*; do
      [ -e "$f" ] || continue
      echo "-- failing input $(basename "$f") (base64):" >>"$report"
      base64 "$f" >>"$report"
    done
    return 1
  fi
  grep -E "^(stat::|Done)" "$dir/log" >>"$report" || true
}

jobs="$(nproc)"
status=0
for name in "${targets[@]}"; do
  # Wait for a free core before starting the next target.
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  ( if run_target "$name"; then echo 0; else echo 1; fi >"$scratch/$name.status" ) &
done
wait
for name in "${targets[@]}"; do
  cat "$scratch/$name/report"
  if [ "$(cat "$scratch/$name.status" 2>/dev/null)" != 0 ]; then status=1; echo "FAILED: $name"; fi
done
exit $status
