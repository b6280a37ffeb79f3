#!/usr/bin/env bash
# Help requests typed at a terminal (a pseudo-terminal): a line that begins
# with "?" shows the topic's page, and enters the history like any line; a
# "?" line after a statement's first line is part of that statement.
# Usage: terminal_help.sh KOVRA
set -u
kovra="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
exec python3 - "$kovra" "$work" <<'EOF'
import os, pty, select, sys, time

kovra, work = sys.argv[1], sys.argv[2]
history = os.path.join(work, "history")

pid, fd = pty.fork()
if pid == 0:
    os.chdir(work)
    env = dict(os.environ, HOME=work, TERM="xterm")
    os.execve(kovra, [kovra, "--historyfile", history], env)
out = b""


def wait_for(text, times=1, seconds=20):
    global out
    end = time.time() + seconds
    while out.count(text) < times and time.time() < end:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                break
            if not data:
                break
            out += data
    return out.count(text) >= times


steps = [
    (b"> ", 1, b'streamcall(INTERFACE_HELP(insert, helpfile = "t.help", topic = frob, text = TEXT("Frobnify it.")));\r'),
    (b"> ", 2, b'streamcall(INTERFACE_HELP(setpath, "t.help"));\r'),
    (b"> ", 3, b"  ?frob\r"),
    (b"Frobnify it.", 1, b"?nosuchtopic\r"),
    (b"not found", 1, b"x := 1 +\r"),
    (b"x := 1 +", 1, b"2;\r"),
    (b"x := 3", 1, b"\x04"),
]
for text, times, key in steps:
    if not wait_for(text, times):
        print("waited for", text, "in", out)
        os.kill(pid, 9)
        sys.exit(1)
    time.sleep(0.3)
    os.write(fd, key)
wait_for(b"\0", 1, 10)
_, status = os.waitpid(pid, 0)
text = out.decode(errors="replace").replace("\r", "")
if status != 0:
    print("exit status", status, text)
    sys.exit(1)
if "Error, help for `nosuchtopic` not found" not in text:
    print("no error line for the missing topic")
    print(text)
    sys.exit(1)
# libedit writes a blank as \\040.
entries = [l for l in open(history, encoding="latin-1").read().split("\n") if l and not l.startswith("_HiStOrY_")]
if "\\040\\040?frob" not in entries or "?nosuchtopic" not in entries:
    print("history file: %r" % entries)
    sys.exit(1)
EOF
