#!/usr/bin/env bash
# Installs what build/bench/plot_render_bench compares the png plot device
# with: matplotlib for python3 and gnuplot without X (the build never
# installs either).
set -euo pipefail
missing=()
for p in python3-matplotlib gnuplot-nox; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  $sudo apt-get install -y "${missing[@]}"
fi
