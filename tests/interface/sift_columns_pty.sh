#!/usr/bin/env bash
# The checker's report at a terminal (a pseudo-terminal): with COLUMNS=120 its
# lines wrap at 119 columns; with COLUMNS=20 (too narrow to believe) at 79.
# Usage: sift_columns_pty.sh KOVRA
set -u
kovra="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
exec python3 - "$kovra" "$work" <<'EOF'
import os, pty, select, sys, time

kovra, work = sys.argv[1], sys.argv[2]
names = ", ".join("parameter%d" % i for i in range(1, 25))
statement = ("h := proc(%s) 0 end proc: _sift('h');\n" % names).encode()


def session(columns):
    pid, fd = pty.fork()
    if pid == 0:
        env = dict(os.environ, HOME=work, TERM="xterm", COLUMNS=columns)
        os.execve(kovra, [kovra], env)
    out = b""

    def wait_for(text, seconds=20):
        nonlocal out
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

    time.sleep(0.5)
    os.write(fd, statement)
    if not wait_for(b"parameter9\r\n"):
        print("no report in", out)
        os.kill(pid, 9)
        sys.exit(1)
    time.sleep(0.3)
    os.write(fd, b"quit\n")  # then killed: the host may wait on the terminal
    wait_for(b"\0", 1)
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    text = out.decode(errors="replace").replace("\r", "")
    report = text[text.index("Procedure h("):]
    return [line for line in report.split("\n") if "parameter" in line]


failed = False
for columns, widest in (("120", 119), ("20", 79)):
    lines = session(columns)
    longest = max(len(line) for line in lines)
    # The first line is filled to within one name of the width.
    if longest > widest or longest < widest - 15:
        print("COLUMNS=%s: longest line %d, expected at most %d:" % (columns, longest, widest))
        print("\n".join(lines))
        failed = True
sys.exit(1 if failed else 0)
EOF
