#!/usr/bin/env bash
# Installs the peers of build/bench/media_bench and bench/media_reference.py:
# Pillow, OpenCV and SciPy (with numpy) for Debian's own interpreter,
# /usr/bin/python3, and sox. The build never installs them.
set -euo pipefail
missing=()
for p in python3 python3-numpy python3-pil python3-opencv python3-scipy sox; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  $sudo apt-get install -y "${missing[@]}"
fi
