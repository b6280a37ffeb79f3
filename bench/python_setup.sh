#!/usr/bin/env bash
# The peer of build/bench/python_bench is a socket echo in Debian's own
# interpreter, /usr/bin/python3 (another python3 may come first on the PATH);
# the kernel's side needs kpython, which the build makes when python3-dev is
# there. Installs what is missing; the build never does.
set -euo pipefail
missing=()
[ -x /usr/bin/python3 ] || missing+=(python3)
dpkg -s python3-dev >/dev/null 2>&1 || missing+=(python3-dev)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  $sudo apt-get install -y "${missing[@]}"
fi
