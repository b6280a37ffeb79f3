#!/usr/bin/env bash
# Installs the peers of build/bench/zppoly_bench: PARI/GP and FLINT, the
# same peers as the Fateman benchmark's.
exec "$(dirname "$0")/fateman_setup.sh"
