#!/usr/bin/env bash
# An unknown option or a missing option value prints the usage line on
# standard error and ends the process with exit code 1 before any statement
# runs. Usage: usage.sh KOVRA
set -u
kovra="$1"
failed=0
usage="Usage: $kovra [-aBFMmNnPqrstuz] [-A...] [-b...] [-c...] [-D...] [-e...] [-g...] [-h...] [-I...] [-i...]"
usage+=" [-L...] [-l...] [-O...] [-p...] [-T...] [-U...] [-V...] [-w...] "
for args in "-Y" "--nosuchoption" "--status" "-qse" "--keep-debug-info=1"; do
  # shellcheck disable=SC2086
  out="$(echo '1+1;' | "$kovra" $args 2>&1 >/dev/null)"; status=$?
  stdout="$(echo '1+1;' | "$kovra" $args 2>/dev/null)"
  if [ "$out" != "$usage" ] || [ $status -ne 1 ] || [ -n "$stdout" ]; then
    echo "kovra $args: status $status, stderr '$out', stdout '$stdout'"; failed=1
  fi
done
exit $failed
