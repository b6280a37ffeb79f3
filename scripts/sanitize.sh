#!/usr/bin/env bash
# Builds the sanitizer build (scripts/configure-asan.sh) and runs the whole
# test suite in it; any sanitizer report fails its test.
# Usage: scripts/sanitize.sh [dir] (default build-asan)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build-asan}"
scripts/configure-asan.sh "$BUILD_DIR"
ninja -C "$BUILD_DIR"
# Leaks are the fuzz runs' business (with their suppressions); a fake stack
# would move locals out of the range the collector scans.
export ASAN_OPTIONS="detect_leaks=0:detect_stack_use_after_return=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
# The office reader's case spends its minute starting LibreOffice, and the
# HTML pages' case its time in Chromium, whose code is not ours. The large
# model comparisons (every shape and storage, every sort width, the depth
# buffers, the accuracy grid, the long sums, the largest modulus) spend ten
# times as long as the smaller cases of the same code that run here: the
# normal build runs them whole.
skipped='^(platform\.metafile_readers\.soffice|help\.html_chromium'
skipped+='|QuickShaped\.EveryShapeAndStorageAnswersAsTheGeneralPath|IntroSort\.EveryWidthAgreesWithStdSortAndMovesThePermutation'
skipped+='|Hidden\.FoldedGridSurfaceAgreesWithADepthBuffer|HiddenRules\.ShapesOnACoarseGridAgreeWithADepthBuffer'
skipped+='|HardwareFunctionAccuracy\.GridAgainstMpc|Sizes/LongSums\.AtOnceAndTermByTermAgree/10000'
skipped+='|Moduli/ZppolyKernels\.GcdsResultantsAndCofactorsAgreeWithFlint/"999999999999999989"'
# The longest cases of the instrumented run spend their time in what the
# shorter cases of the same code cover: the Grid's language case in starting
# node processes, the long exact loops in the loop itself, the data-limit
# texts in filling memory up to the limit, the full help database in its
# size; the normal build runs them whole.
skipped+='|lang\.grid_interface|lang\.long_exact_loops|lang\.limits_datalimit_texts|HelpWriterTest\.AFullDatabase'
# Likewise the deepest save and the longest datalimit, index-sequence,
# special-function and interrupted-sort cases: their shorter neighbours run
# the same paths here.
skipped+='|lang\.save_deep_dotk|lang\.limits_datalimit_gmp_division|lang\.kept_index_sequences|lang\.evalhf_special_functions'
skipped+='|RtableSort\.LongMachineSortsAnswerAPendingInterruptAndLoseNoElement'
# The media reference checks compare whole decoded files with outside
# programs; here the codecs are covered by the language cases and the fuzz
# runs of the same build.
skipped+='|media\..*'
# The NAG-sparse model comparison runs once per cutoff here (the normal build
# runs every shape).
skipped+='|Cutoffs/NagSparseRandom\.StoresRemovalsAndLookupsMatchTheModel/(cutoff590_dims1_integer8|cutoff0_dims2_integer1|cutoff10000_dims2_integer1|cutoff590_dims3_integer8))$'
ctest --test-dir "$BUILD_DIR" -j"$(nproc)" --output-on-failure -E "$skipped"

