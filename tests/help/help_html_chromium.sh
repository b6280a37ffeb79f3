#!/usr/bin/env bash
# Loads help pages rendered as HTML in headless Chromium and checks what the
# browser made of them: each page's DOM holds the pieces its .expect file
# lists, and no script element, image or script link came from page text.
# Usage: help_html_chromium.sh PAGES_PROGRAM OUTPUT_DIRECTORY
# The pages, their DOMs and screenshots stay in the output directory. Exits
# 77 (skipped) when no Chromium is found: CHROMIUM, else chromium on PATH.
set -u
pages="$1"
out="$2"
browser="${CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}"
if [ -z "$browser" ] || [ ! -x "$browser" ]; then
  echo "SKIPPED: no Chromium found (scripts/setup.sh installs Debian's chromium; or set CHROMIUM)"
  exit 77
fi
rm -rf "$out"
mkdir -p "$out"
"$pages" "$out" || { echo "FAIL: $pages did not write the pages"; exit 1; }

profile="$(mktemp -d)"
trap 'rm -rf "$profile"' EXIT
# Without the networking flags the browser tries to reach its services at
# every start; as root it only starts without its sandbox.
flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync "--user-data-dir=$profile" --window-size=900,1200)
[ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)

status=0
fail() {
  echo "FAIL: $1"
  status=1
}
for html in "$out"/*.html; do
  name="$(basename "$html" .html)"
  dom="$out/$name.dom"
  if ! timeout 120 "$browser" "${flags[@]}" --dump-dom "file://$html" >"$dom" 2>"$out/$name.log"; then
    fail "$name: the browser did not load the page (see $out/$name.log)"
    continue
  fi
  timeout 120 "$browser" "${flags[@]}" "--screenshot=$out/$name.png" "file://$html" >/dev/null 2>&1 ||
    fail "$name: no screenshot"
  [ -s "$dom" ] || { fail "$name: empty DOM"; continue; }
  while IFS= read -r piece; do
    grep -qF -- "$piece" "$dom" || fail "$name: the DOM lacks: $piece"
  done <"$out/$name.expect"
  # The serialised DOM writes text as text: "<script" or "<img" there is an
  # element, and a script link shows as its attribute.
  grep -qi '<script' "$dom" && fail "$name: a script element"
  grep -qi '<img' "$dom" && fail "$name: an image element"
  grep -qiE 'href="[[:space:][:cntrl:]]*(javascript|vbscript|data):' "$dom" && fail "$name: a script link"
done
[ "$status" -eq 0 ] && echo "all pages passed ($(ls "$out"/*.html | wc -l) pages; screenshots in $out)"
exit "$status"
