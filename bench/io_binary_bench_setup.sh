#!/usr/bin/env bash
# Installs the peer of build/bench/io_binary_bench: python3 (Debian's python3),
# whose array module writes and reads the same typed data beside the kernel's
# iolib. The build never installs it.
set -euo pipefail
if ! command -v python3 >/dev/null 2>&1; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  $sudo apt-get install -y python3
fi
