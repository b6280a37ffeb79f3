#!/usr/bin/env bash
# Installs the peers of the rtable bulk-operations benchmark: CPython with
# numpy and SciPy (Debian's python3-numpy and python3-scipy), and OpenBLAS
# (libopenblas-dev), which the kernel's products and build/bench/cblas_dgemm_peer
# call. The build never installs the Python peers.
set -euo pipefail
missing=()
python3 -c 'import numpy' >/dev/null 2>&1 || missing+=(python3-numpy)
python3 -c 'import scipy.sparse' >/dev/null 2>&1 || missing+=(python3-scipy)
dpkg -s libopenblas-dev >/dev/null 2>&1 || missing+=(libopenblas-dev)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
fi
