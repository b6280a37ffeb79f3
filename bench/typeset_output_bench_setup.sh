#!/usr/bin/env bash
# Installs the peers of build/bench/typeset_output_bench: SymPy (Debian's
# python3-sympy), whose latex() writes the same expressions as LaTeX, and
# Maxima, whose tex() does. The build never installs them.
set -euo pipefail
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
need=()
python3 -c "import sympy" >/dev/null 2>&1 || need+=(python3-sympy)
command -v maxima >/dev/null 2>&1 || need+=(maxima)
if [ ${#need[@]} -gt 0 ]; then
  $sudo apt-get update
  $sudo apt-get install -y "${need[@]}"
fi
