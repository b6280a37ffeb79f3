#!/usr/bin/env bash
# The terminal host at a terminal (a pseudo-terminal): a statement typed,
# recalled with Up and run again; a statement over two lines; the history
# file given with --historyfile holds the lines typed, and a second session
# recalls them from it. Usage: terminal_history.sh KOVRA
set -u
kovra="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
exec python3 - "$kovra" "$work" <<'EOF'
import os, pty, select, sys, time

kovra, work = sys.argv[1], sys.argv[2]
history = os.path.join(work, "history")
UP = b"\x1b[A"


def session(keys, expect):
    """Runs kovra on a pseudo-terminal; each key text is sent once the output
    so far holds the matching expected text (text, times). Returns the whole
    output."""
    pid, fd = pty.fork()
    if pid == 0:
        env = dict(os.environ, HOME=work, TERM="xterm")
        os.execve(kovra, [kovra, "--historyfile", history], env)
    out = b""

    def wait_for(text, times=1, seconds=20):
        nonlocal out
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

    for key, (text, times) in zip(keys, expect):
        if not wait_for(text, times):
            print("waited for", text, "in", out)
            os.kill(pid, 9)
            sys.exit(1)
        time.sleep(0.3)  # the host is back at its prompt
        os.write(fd, key)
    wait_for(b"\0", 1, 10)  # reads to the end of the session
    _, status = os.waitpid(pid, 0)
    if status != 0:
        print("exit status", status, "output", out)
        sys.exit(1)
    return out.decode(errors="replace").replace("\r", "")


def results(out, value):
    return sum(1 for line in out.split("\n") if line.strip() == value)


def fail(message, out):
    print(message)
    print(out)
    sys.exit(1)


# First session: type, recall with Up and run again; a statement on two
# lines; a line dropped with Ctrl-C, then one more statement; then end of
# input (Ctrl-D).
out = session([b"a:=1234+1;\r", UP + b"\r", b"b:=[1,\r", b"2];\r", b"c:=99", b"\x03", b"d:=7;\r", b"\x04"],
              [(b"> ", 1), (b"1235", 1), (b"1235", 2), (b"b:=[1,", 1), (b"[1, 2]", 1), (b"c:=99", 1),
               (b"c:=99\r\n", 1), (b"d := 7", 1)])
if out.count("a := 1235") != 2:
    fail("the recalled statement did not run twice", out)
if "b := [1, 2]" not in out:
    fail("the statement over two lines did not run", out)
if "unexpected" in out:
    fail("a control character reached the kernel", out)
if "c := 99" in out or "interrupted" in out:
    fail("Ctrl-C at the prompt did not drop the line alone", out)

lines = open(history, encoding="latin-1").read().split("\n")
entries = [l for l in lines if l and not l.startswith("_HiStOrY_")]
if entries != ["a:=1234+1;", "a:=1234+1;", "b:=[1,", "2];", "d:=7;"]:
    fail("history file: %r" % lines, out)

# Second session: the history of the first comes back; Up four times recalls
# the first statement typed in it.
out = session([UP * 4 + b"\r", b"\x04"], [(b"> ", 1), (b"1235", 1)])
if "a := 1235" not in out:
    fail("the second session did not recall the first statement", out)
entries = [l for l in open(history, encoding="latin-1").read().split("\n")
           if l and not l.startswith("_HiStOrY_")]
if entries.count("a:=1234+1;") != 3:
    fail("history file after the second session: %r" % entries, out)
EOF
