#!/usr/bin/env bash
# Installs what build/bench/evalf_bench compares the kernel with: mpmath for
# python3 (the build never installs it) and GNU MPFR's headers.
set -euo pipefail
missing=()
for p in python3-mpmath libmpfr-dev; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  $sudo apt-get install -y "${missing[@]}"
fi
