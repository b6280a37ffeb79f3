#!/usr/bin/env bash
# Installs the peers of build/bench/rpoly_bench: FLINT (fq_nmod_poly), the
# same peer as the Fateman benchmark's.
exec "$(dirname "$0")/fateman_setup.sh"
