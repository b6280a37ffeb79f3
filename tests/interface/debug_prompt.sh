#!/usr/bin/env bash
# A line the kernel asks for the debugger: on a terminal (a pseudo-terminal)
# the host prompts "debug> " for it; on a pipe it reads the line without one.
# Usage: debug_prompt.sh KOVRA
set -u
kovra="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
piped="$(printf 'iolib(2, -2);\nhello\n' | "$kovra" -q 2>&1)"
if [ "$piped" != '"hello"' ]; then
  echo "on a pipe: $piped"
  exit 1
fi
exec python3 - "$kovra" "$work" <<'PY'
import os, pty, select, sys, time

kovra, work = sys.argv[1], sys.argv[2]
pid, fd = pty.fork()
if pid == 0:
    env = dict(os.environ, HOME=work, TERM="xterm")
    os.execve(kovra, [kovra, "--historyfile", os.path.join(work, "history")], env)
out = b""


def wait_for(text, seconds=20):
    global out
    end = time.time() + seconds
    while text not in out and time.time() < end:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                break
            if not data:
                break
            out += data
    return text in out


for text, line in [(b"> ", b"iolib(2, -2);\r"), (b"debug> ", b"hello\r"), (b'"hello"', b"\x04")]:
    if not wait_for(text):
        print("waited for", text, "in", out)
        os.kill(pid, 9)
        sys.exit(1)
    time.sleep(0.2)
    os.write(fd, line)
wait_for(b"\0", 10)
os.waitpid(pid, 0)
PY
