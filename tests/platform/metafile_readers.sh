#!/usr/bin/env bash
# The drawing layer's sample pages read by one independent reader: the
# platform tests write the pages into DIRECTORY, metafile_consumers.py runs
# the reader over them. Usage: metafile_readers.sh PLATFORM_TESTS READER DIRECTORY
set -u
program="$1" reader="$2" directory="$3"
rm -rf "$directory"
mkdir -p "$directory"
KOVRA_METAFILE_PAGES="$directory" "$program" --gtest_filter='GdiPages.*' >"$directory/pages.log" 2>&1 || {
  cat "$directory/pages.log"
  exit 1
}
exec python3 "$(dirname "$0")/metafile_consumers.py" "$reader" "$directory"
