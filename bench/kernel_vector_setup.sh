#!/usr/bin/env bash
# Installs the peer of build/bench/kernel_vector_bench: CPython's headers and
# embedding library (Debian's python3-dev), for build/bench/kernel_vector_peer.
# The build never installs it; configure again afterwards, so that CMake finds
# Python.h and builds the peer.
set -euo pipefail
if ! python3 -c 'import sysconfig, os, sys; sys.exit(0 if os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")) else 1)'; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  $sudo apt-get install -y python3-dev
fi
