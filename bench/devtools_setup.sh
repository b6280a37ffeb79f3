#!/usr/bin/env bash
# Installs the peers of build/bench/devtools_bench: pyflakes for Debian's own
# interpreter, /usr/bin/python3 (cProfile is in its standard library). The
# build never installs them.
set -euo pipefail
missing=()
for p in python3 pyflakes3; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  $sudo apt-get install -y "${missing[@]}"
fi
