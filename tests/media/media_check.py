"""Shared helpers of the media checks (tests/media/*_check.py).

Each check is run as `/usr/bin/python3 tests/media/<name>_check.py KOVRA`, KOVRA
being the terminal host. It makes its fixtures from random bytes in a scratch
directory, runs the kernel on them and compares what it reads or writes with
an independent program. Exit 0 passes, 77 skips (a tool is missing), anything
else fails.
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

KOVRA = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "kovra"
# ImageMagick as Debian installs it: another `convert` may come first on PATH.
CONVERT = "/usr/bin/convert"
IDENTIFY = "/usr/bin/identify"

_failures = []


def need(*tools):
    """Skips the check (exit 77) unless every tool is installed."""
    for tool in tools:
        if not (os.path.isabs(tool) and os.access(tool, os.X_OK)) and shutil.which(tool) is None:
            print(f"skipped: {tool} is not installed")
            sys.exit(77)


def scratch():
    """A scratch directory removed at exit."""
    d = tempfile.mkdtemp(prefix="kovra_media_")
    import atexit
    atexit.register(shutil.rmtree, d, True)
    return d


def run_kovra(statements, cwd, timeout=120):
    """Runs the statements (one text) in one quiet kernel and answers its output
    (standard output and error together)."""
    p = subprocess.run([KOVRA, "-q"], input=statements, cwd=cwd, capture_output=True, text=True,
                       timeout=timeout)
    return p.stdout + p.stderr


def run(args, **kw):
    """Runs a program, raising when it fails; answers its standard output (bytes)."""
    return subprocess.run(args, check=True, capture_output=True, **kw).stdout


def dump_statement(expr, path):
    """Statements that write the element data of the Array expr to path, raw
    (integer[1] one byte per element, float[8] native doubles), in the
    Array's own order."""
    return f'iolib(5, "{path}", {expr}): iolib(7, "{path}"):\n'


def read_doubles(path):
    data = open(path, "rb").read()
    return list(struct.unpack(f"<{len(data) // 8}d", data))


def read_bytes(path):
    return list(open(path, "rb").read())


def check(condition, what):
    """Records a failed comparison (the check goes on, to report all of them)."""
    if not condition:
        _failures.append(what)
        print("FAIL:", what)


def finish():
    if _failures:
        print(f"{len(_failures)} comparison(s) failed")
        sys.exit(1)
    print("ok")
    sys.exit(0)


def rng(seed=None):
    return random.Random(seed if seed is not None else 20261230)


def to_fortran(values, h, w, k):
    """Element data in C order (row, column, channel) rearranged to Fortran order."""
    out = [0] * (h * w * k)
    for i in range(h):
        for j in range(w):
            for c in range(k):
                out[i + j * h + c * h * w] = values[(i * w + j) * k + c]
    return out
