#!/usr/bin/env bash
# Installs the peers of build/bench/fateman_bench: PARI/GP (Debian's pari-gp)
# and FLINT's headers and library (libflint-dev, which the kernel builds
# with too). The build never installs gp.
set -euo pipefail
missing=()
for p in pari-gp libflint-dev; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  $sudo apt-get install -y "${missing[@]}"
fi
