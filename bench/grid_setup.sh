#!/usr/bin/env bash
# Installs the MPI peer of build/bench/grid_bench: Debian's python3-mpi4py for
# Debian's own interpreter, /usr/bin/python3 (another python3 may come first
# on the PATH), and Open MPI's launcher, which starts its two ranks on this
# machine. The build never installs them; without them the benchmark says so
# and measures the rest.
set -euo pipefail
missing=()
[ -x /usr/bin/python3 ] || missing+=(python3)
/usr/bin/python3 -c 'import mpi4py' >/dev/null 2>&1 || missing+=(python3-mpi4py)
command -v mpirun.openmpi >/dev/null 2>&1 || missing+=(openmpi-bin)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  $sudo apt-get install -y "${missing[@]}"
fi
