#!/usr/bin/env bash
# The debugger at a terminal (a pseudo-terminal): a breakpoint stops with the
# "debug> " prompt, a local evaluates in the stopped scope, next and step land
# on the statements the numbering gives, where lists the stack, a watched
# assignment and an error stop are shown, cont resumes and quit ends the
# statement with an interrupt. Usage: debugger_terminal.sh KOVRA
# Exits 77 (skipped) while the kernel has no debugopts.
set -u
kovra="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
if echo 'debugopts(steplevel);' | "$kovra" -q 2>&1 | grep -q "not available yet"; then
  exit 77
fi
# On a pipe: the first stop of a session loads the debugger, which must not
# change what the call stack shows for the stopped procedure; a stop at a
# local that earlier statements also mention shows that statement's number.
piped="$(printf '%s\n' \
  'f := proc(x) local y; y := x + 1; y := 2*y; y end proc:' 'stopat(f, 2);' 'f(3);' \
  'where' 'next' 'cont' | "$kovra" -q 2>&1)"
if ! printf '%s\n' "$piped" | grep -qx 'f: y := 2\*y'; then
  echo "where did not show the stopped statement: $piped"
  exit 1
fi
if ! printf '%s\n' "$piped" | grep -qE '^ +3 +y$'; then
  echo "next did not show statement 3: $piped"
  exit 1
fi
# A stop met while a line is evaluated, left with outfrom, goes back to the
# dialogue it came from, still stopped in f (and not shown again).
piped="$(printf '%s\n' \
  'f := proc(x) local y; y := x + 1; y := 2*y; y end proc: g := proc() 5; 6 end proc:' \
  'stopat(f, 2); stopat(g, 1);' 'f(3);' 'g()' 'outfrom' 'y' 'cont' | "$kovra" -q 2>&1)"
if printf '%s\n' "$piped" | grep -q 'Error' || ! printf '%s\n' "$piped" | tr '\n' ' ' | grep -q ' 6 4 8 $'; then
  echo "outfrom did not go back to the first stop: $piped"
  exit 1
fi
exec python3 - "$kovra" "$work" <<'EOF'
import os, pty, re, select, sys, time

kovra, work = sys.argv[1], sys.argv[2]
DEBUG = b"debug> "
PROMPT = b"\n> "


def session(steps):
    """Runs kovra on a pseudo-terminal; each step (text to wait for, times,
    line to send) sends its line once the output holds the text that many
    times. Returns the whole output."""
    pid, fd = pty.fork()
    if pid == 0:
        env = dict(os.environ, HOME=work, TERM="xterm")
        os.execve(kovra, [kovra, "--historyfile", os.path.join(work, "history")], env)
    out = b""

    def wait_for(text, times=1, seconds=20):
        nonlocal out
        end = time.time() + seconds
        # The session's first prompt opens the output.
        while (b"\n" + out).count(text) < times and time.time() < end:
            ready, _, _ = select.select([fd], [], [], 0.2)
            if ready:
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    break
                if not data:
                    break
                out += data
        return (b"\n" + out).count(text) >= times

    for text, times, line in steps:
        if not wait_for(text, times):
            print("waited for", text, times, "in", out.decode(errors="replace"))
            os.kill(pid, 9)
            sys.exit(1)
        time.sleep(0.2)
        os.write(fd, line)
    wait_for(b"\0", 1, 10)
    os.waitpid(pid, 0)
    return out.decode(errors="replace").replace("\r", "")


def fail(message, out):
    print(message)
    print(out)
    sys.exit(1)


definitions = (b"f := proc(x) local y; global zz; y := x + 1; y := 2*y; zz := y; y - 1 end proc: "
               b"g := proc() f(1) + 100 end proc: e := proc() error \"boom %1\", 7 end proc:\r")
out = session([
    (PROMPT, 1, definitions),
    (PROMPT, 2, b"stopat(f, 2);\r"),
    (PROMPT, 3, b"f(3);\r"),
    # Stopped before statement 2: the local y is 4 there.
    (DEBUG, 1, b"y\r"),
    (DEBUG, 2, b"next\r"),
    # Statement 3 next; step goes on to statement 4 in f.
    (DEBUG, 3, b"step\r"),
    (DEBUG, 4, b"where\r"),
    (DEBUG, 5, b"cont\r"),
    (b"7", 1, b"unstopat(f, 2); stopwhen(zz);\r"),
    (PROMPT, 5, b"g();\r"),
    (DEBUG, 6, b"cont\r"),
    (b"103", 1, b"unstopwhen(zz); stoperror(\"boom\");\r"),
    (PROMPT, 7, b"e();\r"),
    (DEBUG, 7, b"cont\r"),
    (b"(in e) boom 7", 1, b"unstoperror(); stopat(f, 2);\r"),
    (PROMPT, 9, b"f(3);\r"),
    (DEBUG, 8, b"quit\r"),
    (PROMPT, 10, b"\x04"),
])
stops = out.split("debug> ")
if len(stops) < 9:
    fail("too few stops", out)
# The first stop shows the procedure and statement 2.
if "f:" not in stops[0] or not re.search(r"^\s*2\D", stops[0], re.M):
    fail("the breakpoint did not stop at statement 2 of f", out)
if not re.search(r"^\s*4\s*$", stops[1], re.M):
    fail("the local did not evaluate in the stopped scope", out)
if not re.search(r"^\s*3\D", stops[2], re.M):
    fail("next did not land on statement 3", out)
if not re.search(r"^\s*4\D", stops[3], re.M):
    fail("step did not land on statement 4", out)
if "f" not in stops[4] or "TopLevel" not in stops[4]:
    fail("where did not list f and the top level", out)
if not re.search(r"^\s*7\s*$", stops[5], re.M):
    fail("cont did not finish f(3) = 7", out)
if "zz := 4" not in stops[5]:
    fail("the watched assignment was not shown", out)
if "Error, boom 7" not in stops[6]:
    fail("the error stop was not shown", out)
if "interrupted" not in stops[8]:
    fail("quit did not interrupt the statement", out)
EOF
