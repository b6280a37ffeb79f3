#!/usr/bin/env bash
# The user initialisation file in the current directory runs the code of
# whoever can write it: it is read only when writable by its owner alone, and
# never with -s. Usage: init_files.sh KOVRA
set -u
kovra="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
export HOME="$work/home"
mkdir -p "$HOME"
echo 'initvar := 42:' > kovra.ini
failed=0
check() {  # mode, arguments, expected output
  chmod "$1" kovra.ini
  out="$(echo 'initvar;' | "$kovra" $2 2>&1)"
  if [ "$out" != "$3" ]; then
    echo "mode $1 args '$2': got '$out', expected '$3'"
    failed=1
  fi
}
check 644 "" "42"
check 600 "" "42"
check 664 "" "initvar"
check 666 "" "initvar"
check 644 "-s" "initvar"

# The file in the current directory is passed over when it is the system file
# itself (the library directory given as the current one, directly or through
# a link): it is read once.
echo 'printf("read\n"):' > kovra.ini
chmod 644 kovra.ini
mkdir -p sub
ln -s .. sub/up
for lib in "$work" "$work/sub/up"; do
  out="$(echo '1;' | "$kovra" -b "$lib" 2>&1)"
  if [ "$out" != "$(printf 'read\n1')" ]; then
    echo "library $lib: got '$out', expected the file read once"
    failed=1
  fi
done
exit $failed
