"""rtable_scale against a model in plain Python: the cubic B-spline weights in
truncated-power form, the four-tap sums in their order, the edge rules of
images (repeated) and audio (dropped), the nearest-neighbour index map and
the splitting of strong reductions into steps, on small random images and
audio clips in both element orders and both datatypes. Results are read back
raw and compared exactly."""
import os
import sys
from decimal import Decimal, ROUND_HALF_EVEN

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from media_check import check, dump_statement, finish, read_bytes, read_doubles, rng, run_kovra, scratch  # noqa: E402

C = 0.666666666666667
ROUND = 0.4999999999999
DIGITS = 10


def beta(t):
    a, d, e = t + 2, t + 1, t - 1
    if a <= 0:
        return 0.0
    s = 0.25 * (a * a * a)
    if d > 0:
        s -= d * d * d
        if t > 0:
            s += 1.5 * (t * t * t)
            if e > 0:
                s -= e * e * e
    return s * C


def taps(i, f):
    p = i / f
    b = int(p)
    u = p - b
    return b, [beta(-1 - u), beta(-u), beta(1 - u), beta(2 - u)]


def clamp(i, n):
    return 0 if i < 0 else n - 1 if i > n - 1 else i


class Data:
    """Elements as a dict (i, j, c) -> value, with the extents, datatype,
    order, lower bounds and audio attributes."""

    def __init__(self, ext, code, corder, values, lows=None, attrs=None):
        self.ext, self.code, self.corder, self.v = ext, code, corder, values
        self.lows = lows or [1] * len(ext)
        self.attrs = attrs

    def at(self, i, j=0, c=0):
        return self.v[(i, j, c)]


def image_bspline(d, m1, f1, m2, f2):
    n1, n2 = d.ext[0], d.ext[1]
    k = d.ext[2] if len(d.ext) == 3 else 1
    out = {}
    for r in range(m1):
        br, wr = taps(r, f1)
        for c in range(m2):
            bc, wc = taps(c, f2)
            for h in range(k):
                total = 0.0
                for q in range(4):
                    col = clamp(bc - 1 + q, n2)
                    partial = 0.0
                    for m in range(4):
                        partial += wr[m] * float(d.at(clamp(br - 1 + m, n1), col, h))
                    total += partial * wc[q]
                out[(r, c, h)] = (int(total + ROUND) & 0xFF) if d.code == "integer[1]" else total
    return out


def audio_bspline(d, m1, f1):
    n1 = d.ext[0]
    nc = d.ext[1] if len(d.ext) == 2 else 1
    out = {}
    for i in range(m1):
        b, w = taps(i, f1)
        for c in range(nc):
            v = 0.0
            for q in range(4):
                t = b - 1 + q
                if 0 <= t < n1:
                    v += w[q] * d.at(t, c)
            out[(i, c, 0)] = v
    return out


def nearest(d, m1, m2, audio):
    n1 = d.ext[0]
    n2 = d.ext[1] if len(d.ext) >= 2 else 1
    k = d.ext[2] if len(d.ext) == 3 else 1
    out = {}
    for r in range(m1):
        for c in range(n2 if audio else m2):
            for h in range(k):
                out[(r, c, h)] = d.at(r * n1 // m1, c if audio else c * n2 // m2, h)
    return out


def software_float(x):
    """The text of a factor handed to the next level: 18 significant digits,
    read back by evalf at Digits = 10 (trailing zeros kept)."""
    q18 = Decimal(x).quantize(Decimal(1).scaleb(Decimal(x).adjusted() - 17), rounding=ROUND_HALF_EVEN)
    q10 = q18.quantize(Decimal(1).scaleb(q18.adjusted() - (DIGITS - 1)), rounding=ROUND_HALF_EVEN)
    return format(q10, "f")


class Missing(Exception):
    pass


# The double the kernel makes of a factor, read as rtable_scale reads it (by
# evalf): the kernel's decimal-to-binary conversion is its own (not always
# the nearest double), so the model asks it.
CONVERTED = {}
WANTED = set()


def factor_value(text):
    if text not in CONVERTED:
        WANTED.add(text)
        raise Missing()
    return CONVERTED[text]


def convert_factors(work):
    texts = sorted(WANTED)
    WANTED.clear()
    path = os.path.join(work, "factors")
    values = ",".join(f"evalf({t})" for t in texts)
    run_kovra(f"F := Array(1..{len(texts)}, [{values}], datatype=float[8]):\n" +
              dump_statement("F", path), work)
    for t, v in zip(texts, read_doubles(path)):
        CONVERTED[t] = v


def step_count(f, x):
    j, g = 1, f
    while g < 1 / x:
        g *= x
        j += 1
    return j


def model_scale(d, size1, size2, bspline, x=2.5):
    """size: ('range', m) or ('factor', f); size2 None when not given.
    Answers (data, steps taken) or raises ValueError for the too-small case."""
    audio = d.attrs is not None
    n1 = d.ext[0]
    n2 = d.ext[1] if len(d.ext) >= 2 else 1
    if size1[0] == "range":
        m1, f1 = size1[1], size1[1] / n1
    else:
        f1 = factor_value(size1[1])
        m1 = int(n1 * f1 + 0.5)
    if size2 is None:
        f2, m2 = f1, None
    elif size2[0] == "range":
        m2, f2 = size2[1], size2[1] / n2
    else:
        f2, m2 = factor_value(size2[1]), None
    if m2 is None:
        m2 = int(n2 * f2 + 0.5)
    if m1 == 0 or m2 == 0:
        raise ValueError("too small")
    src = d
    if bspline:
        m = max(step_count(f1, x), step_count(f2, x))
        if m >= 2:
            s1 = 1 if m1 == n1 else f1 ** (1 / m)
            s2 = 1 if m2 == n2 else f2 ** (1 / m)
            sub1 = ("factor", software_float(f1 / s1))
            sub2 = None if size2 is None else ("factor", software_float(f2 / s2))
            src = model_scale(d, sub1, sub2, True, 1.04 * x)
            n1 = src.ext[0]
            n2 = src.ext[1] if len(src.ext) >= 2 else 1
            f1, f2 = m1 / n1, m2 / n2
    if m1 == n1 and m2 == n2:
        return src
    if bspline:
        vals = audio_bspline(src, m1, f1) if audio else image_bspline(src, m1, f1, m2, f2)
    else:
        vals = nearest(src, m1, m2, audio)
    ext = [m1] + ([] if len(d.ext) == 1 else [n2 if audio else m2]) + d.ext[2:]
    return Data(ext, d.code, d.corder, vals, d.lows, d.attrs)


def positions(ext, corder):
    """(i, j, c) keys in storage order."""
    dims = len(ext)
    idx = []
    if dims == 1:
        return [(i, 0, 0) for i in range(ext[0])]
    h, w = ext[0], ext[1]
    k = ext[2] if dims == 3 else 1
    if corder:
        for i in range(h):
            for j in range(w):
                for c in range(k):
                    idx.append((i, j, c))
    else:
        for c in range(k):
            for j in range(w):
                for i in range(h):
                    idx.append((i, j, c))
    return idx


def literal(d):
    """An Array expression holding the data."""
    dims = len(d.ext)
    def val(x):
        if d.code == "integer[1]":
            return str(x - 256 if x > 127 else x)
        return repr(x)
    if dims == 1:
        body = "[" + ",".join(val(d.at(i)) for i in range(d.ext[0])) + "]"
    elif dims == 2:
        body = "[" + ",".join("[" + ",".join(val(d.at(i, j)) for j in range(d.ext[1])) + "]"
                              for i in range(d.ext[0])) + "]"
    else:
        body = "[" + ",".join("[" + ",".join("[" + ",".join(val(d.at(i, j, c)) for c in range(d.ext[2])) + "]"
                                             for j in range(d.ext[1])) + "]" for i in range(d.ext[0])) + "]"
    bounds = ",".join(f"{lo}..{lo + e - 1}" for lo, e in zip(d.lows, d.ext))
    attrs = f", attributes=[{','.join(d.attrs)}]" if d.attrs else ""
    order = "C_order" if d.corder else "Fortran_order"
    return f"Array({bounds}, {body}, datatype={d.code}, order={order}{attrs})"


def random_data(r, ext, code, corder, audio=False):
    vals = {}
    for key in positions(ext, True):
        if code == "integer[1]":
            vals[key] = r.randrange(256)
        else:
            # Dyadic values: exact in decimal and in doubles.
            vals[key] = r.randrange(-1024, 2048) / 1024
    lows = [r.choice([1, 0, 3]) for _ in ext]
    attrs = None
    if audio:
        attrs = [str(r.choice([8000, 44100])), "16"] + (["1"] if r.random() < 0.5 else [])
    return Data(ext, code, corder, vals, lows, attrs)


def size_text(size):
    return f"1..{size[1]}" if size[0] == "range" else size[1]


def main():
    r = rng()
    work = scratch()
    cases = []
    factors = ["0.3", "0.45", "0.5", "0.7", "1.0", "1.3", "2", "2.5", "0.15", "0.08", "3/7"]
    for n in range(120):
        audio = n % 3 == 2
        code = "float[8]" if audio else r.choice(["integer[1]", "float[8]"])
        corder = r.random() < 0.5
        if audio:
            ext = [r.randint(2, 30)] + ([] if r.random() < 0.4 else [r.randint(1, 3)])
        else:
            ext = [r.randint(1, 12), r.randint(1, 12)] + ([] if r.random() < 0.4 else [r.choice([3, 4])])
        d = random_data(r, ext, code, corder, audio)
        def pick(extent):
            if r.random() < 0.3:
                return ("range", r.randint(1, 3 * extent + 2))
            return ("factor", r.choice(factors))
        size1 = pick(ext[0])
        size2 = None
        if r.random() < 0.5 or (audio and len(ext) == 1):
            size2 = pick(ext[1] if len(ext) > 1 else 1)
            if audio and len(ext) == 1 and size2[0] == "factor":
                size2 = ("factor", "1")
        bspline = r.random() < 0.7
        cases.append((d, size1, size2, bspline))
    # Unchanged extents: the data argument itself.
    for d, _, _, _ in cases[:6]:
        cases.append((d, ("range", d.ext[0]), None, True))
        cases.append((d, ("factor", "1"), ("range", d.ext[1] if len(d.ext) > 1 else 1), False))
    # Strong reductions through several steps, rows only and both ways.
    for code in ("integer[1]", "float[8]"):
        for corder in (False, True):
            d = random_data(r, [40, 30, 3], code, corder)
            cases.append((d, ("factor", "0.08"), None, True))
            cases.append((d, ("range", 3), ("factor", "0.5"), True))
            # Rows unchanged while the columns need steps.
            cases.append((random_data(r, [6, 30], code, corder), ("range", 6), ("factor", "0.1"), True))
    for _ in range(10):
        for d, s1, s2, bspline in cases:
            try:
                model_scale(d, s1, s2, bspline)
            except (ValueError, Missing):
                pass
        if not WANTED:
            break
        convert_factors(work)
    stmts = []
    expected = []
    for n, (d, s1, s2, bspline) in enumerate(cases):
        try:
            want = model_scale(d, s1, s2, bspline)
        except ValueError:
            want = None
        args = size_text(s1) + ("" if s2 is None else ", " + size_text(s2))
        method = "" if bspline and r.random() < 0.5 else (", method=" + ("bspline" if bspline else "nearest"))
        path = os.path.join(work, f"out{n}")
        stmts.append(f"S := {literal(d)}:\n")
        stmts.append(f"R := traperror(rtable_scale(S, {args}{method})):\n")
        stmts.append(f'if type(R, rtable) then {dump_statement("R", path).strip().rstrip(":")}; '
                     f'printf("%d: %a %d\\n", {n}, [op(2, R)], `if`(addressof(R) = addressof(S), 1, 0)) '
                     f'else printf("%d: %s\\n", {n}, R) end if:\n')
        expected.append((n, d, s1, s2, bspline, want, path))
    out = run_kovra("".join(stmts), work)
    lines = {}
    for line in out.splitlines():
        head, _, rest = line.partition(": ")
        if head.isdigit():
            lines[int(head)] = rest
    for n, d, s1, s2, bspline, want, path in expected:
        what = f"case {n}: {d.ext} {d.code} {'C' if d.corder else 'F'} {s1} {s2} {'bspline' if bspline else 'nearest'}"
        got = lines.get(n)
        if want is None:
            check(got == "image or audio data too small to scale down", f"{what}: expected too small, got {got}")
            continue
        bounds = "[" + ", ".join(f"{lo} .. {lo + e - 1}" for lo, e in zip(want.lows, want.ext)) + "]"
        same = 1 if want is d else 0
        check(got == f"{bounds} {same}", f"{what}: dims {got}, expected {bounds} {same}")
        if got is None or not os.path.exists(path):
            continue
        raw = read_bytes(path) if d.code == "integer[1]" else read_doubles(path)
        model = [want.v[key] for key in positions(want.ext, d.corder)]
        check(raw == model, f"{what}: elements differ: {raw[:8]} ... expected {model[:8]} ...")
    finish()


if __name__ == "__main__":
    main()
