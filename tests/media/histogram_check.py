"""rtable_histogram against a plain-Python model of the bins: below lo the first
bin, from hi on the last, else ((v - lo) / (hi - lo)) * B truncated and
clamped, NaN in the first; then counts times 1/(H*W) when normalized, summed
bin by bin when cumulative. Random small images of both orders and both
datatypes, 1, 3 and 4 channels, with random bin counts, ranges and switches;
the result's element data is read back raw and compared exactly."""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from media_check import check, dump_statement, finish, read_doubles, rng, run_kovra, scratch


def bin_of(v, lo, hi, b):
    if v < lo:
        return 0
    if v >= hi:
        return b - 1
    x = (v - lo) / (hi - lo) * b
    if math.isnan(x):
        return 0
    return min(max(int(x), 0), b - 1)


def model(img, h, w, ch, b, lo, hi, normalized, cumulative):
    """Column k of the B x K result (Fortran order: column after column)."""
    out = []
    t = (1 / (h * w) if h * w else 0.0) if normalized else 1.0
    for k in range(ch):
        counts = [0] * b
        for r in range(h):
            for c in range(w):
                counts[bin_of(img[r][c][k], lo, hi, b)] += 1
        previous = 0.0
        for j, n in enumerate(counts):
            value = n * t
            if cumulative and j > 0:
                value += previous
            previous = value
            out.append(value)
    return out


def element(v, is_int):
    if is_int:
        return str(v - 256 if v > 127 else v)
    return "Float(undefined)" if math.isnan(v) else repr(v)


def literal(img, h, w, ch, is_int):
    if ch == 1:
        return "[" + ",".join("[" + ",".join(element(img[r][c][0], is_int) for c in range(w)) + "]"
                              for r in range(h)) + "]"
    return "[" + ",".join(
        "[" + ",".join("[" + ",".join(element(img[r][c][k], is_int) for k in range(ch)) + "]"
                       for c in range(w)) + "]" for r in range(h)) + "]"


def main():
    r = rng(55111)
    d = scratch()
    cases = []
    for n in range(40):
        h, w = r.randint(1, 9), r.randint(1, 9)
        ch = r.choice([1, 3, 4])
        is_int = n % 2 == 0
        c_order = (n // 2) % 2 == 0
        b = r.choice([1, 2, 3, 7, 16, 255, 256, 300])
        if is_int:
            img = [[[r.randrange(256) for _ in range(ch)] for _ in range(w)] for _ in range(h)]
        else:
            # eighths from -1 to 2, exact in a double and in ten digits, and some NaN
            img = [[[float("nan") if r.random() < 0.05 else r.randint(-8, 16) / 8 for _ in range(ch)]
                    for _ in range(w)] for _ in range(h)]
        options, lo, hi = [], 0.0, 256.0 if is_int else 1.0
        if r.random() < 0.5:
            lo, hi = sorted(r.sample([-1, 0, 0.25, 0.5, 3, 100, 254.5], 2))
            text = f"range = {lo}..{hi}" if r.random() < 0.5 else f"range = HFloat({lo})..HFloat({hi})"
            options.append(text)
            lo, hi = float(lo), float(hi)
        normalized = r.random() < 0.5
        cumulative = r.random() < 0.5
        if normalized:
            options.append(r.choice(["normalized", "normalized = true"]))
        elif r.random() < 0.3:
            options += ["normalized", "normalized = false"]
        if cumulative:
            options.append(r.choice(["cumulative", "cumulative = true"]))
        cases.append((h, w, ch, is_int, c_order, b, img, options, lo, hi, normalized, cumulative))

    lines = []
    for i, (h, w, ch, is_int, c_order, b, img, options, *_rest) in enumerate(cases):
        dims = f"1..{h}, 1..{w}" + (f", 1..{ch}" if ch > 1 else "")
        dt = "integer[1]" if is_int else "float[8]"
        order = "C_order" if c_order else "Fortran_order"
        opts = "".join(", " + o for o in options)
        lines.append(f"A{i} := Array({dims}, {literal(img, h, w, ch, is_int)}, datatype = {dt}, order = {order}):\n")
        lines.append(f"R{i} := rtable_histogram(A{i}, {b}{opts}):\n")
        lines.append(f"lprint(op(1, R{i}), rtable_options(R{i}, subtype), rtable_options(R{i}, order)):\n")
        lines.append(dump_statement(f"R{i}", os.path.join(d, f"h{i}.bin")))
    out = run_kovra("".join(lines), d).splitlines()
    check(len(out) == len(cases), f"one line per case: {out[:6]}")

    for i, (h, w, ch, is_int, c_order, b, img, options, lo, hi, normalized, cumulative) in enumerate(cases):
        what = f"case {i}: {h}x{w}x{ch} {'integer[1]' if is_int else 'float[8]'} " \
               f"{'C' if c_order else 'Fortran'} B = {b} {options}"
        shape = f"{b}, {ch}, Matrix, Fortran_order" if ch > 1 else f"{b}, Vector[column], Fortran_order"
        if i < len(out):
            check(out[i] == shape, f"{what}: shape {out[i]} != {shape}")
        path = os.path.join(d, f"h{i}.bin")
        got = read_doubles(path) if os.path.exists(path) else None
        want = model(img, h, w, ch, b, lo, hi, normalized, cumulative)
        check(got == want, f"{what}: counts {got} != {want}")
    finish()


main()
