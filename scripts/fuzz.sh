#!/usr/bin/env bash
# Builds the libFuzzer targets in the sanitizer build (clang, build-asan or
# $FUZZ_BUILD_DIR, the same configuration as scripts/sanitize.sh), runs the
# inputs of fuzz/regressions/<name without _fuzz>/ once each, then each target
# for a bounded time on a scratch copy of its corpus, fuzz/corpus/<name without
# _fuzz>/, with the dictionary fuzz/<name without _fuzz>.dict when there is
# one; any crash, hang, leak or sanitizer report fails the run. By hand:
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
status=0
for name in "${targets[@]}"; do
  corpus="$scratch/$name/corpus"
  artifacts="$scratch/$name/artifacts"
  mkdir -p "$corpus" "$artifacts"
  seeds="fuzz/corpus/${name%_fuzz}"
  [ -d "$seeds" ] && cp -r "$seeds/." "$corpus/"
  # Inputs that once failed run once each first; they are kept out of the
  # seeds, where they would steer the run towards their (costly) shapes.
  regressions="fuzz/regressions/${name%_fuzz}"
  if [ -d "$regressions" ]; then
    echo "== $name: regressions"
    if ! "$BUILD_DIR/$name" -runs=0 -timeout=10 -rss_limit_mb=4096 "$regressions" >"$scratch/$name/regressions.log" 2>&1; then
      tail -n 60 "$scratch/$name/regressions.log"
      status=1
      continue
    fi
  fi
  dictionary=()
  [ -f "fuzz/${name%_fuzz}.dict" ] && dictionary=(-dict="fuzz/${name%_fuzz}.dict")
  echo "== $name: ${SECONDS_PER_TARGET}s"
  # libFuzzer's own output is long; its tail holds the report of a failure.
  if ! "$BUILD_DIR/$name" -seed=1 -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=4096 \
       "${dictionary[@]}" -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" >"$scratch/$name/log" 2>&1; then
    tail -n 60 "$scratch/$name/log"
    for f in "$artifacts"/*; do
      [ -e "$f" ] || continue
      echo "-- failing input $(basename "$f") (base64):"
      base64 "$f"
    done
    status=1
  else
    grep -E "^(stat::|Done)" "$scratch/$name/log" || true
  fi
done
exit $status
