#!/usr/bin/env bash
# Installs the second peer of build/bench/peers_bench: PARI/GP (Debian's
# pari-gp). python3 is the first peer; the build never installs either.
set -euo pipefail
if ! dpkg -s pari-gp >/dev/null 2>&1; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  $sudo apt-get install -y pari-gp
fi
