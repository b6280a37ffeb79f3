"""rtable_rotate against a plain-Python model of the rotation: the reduction of
the angle, the exact half and quarter turns, the three shear passes of each
element order (rows/columns/rows in C_order with factors -tan(E/2), sin(E),
-tan(E/2); columns/rows/columns in Fortran_order with tan(E/2), -sin(E),
tan(E/2)), the background bytes and the extent formulas. Random small images
of both orders and both datatypes, 1, 3 and 4 channels; the element data is
read back raw and compared exactly (the same libm gives the same doubles)."""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from media_check import check, dump_statement, finish, read_bytes, read_doubles, rng, run_kovra, scratch

ROUND = 0.4999999999999
TWO_PI, PI, HALF_PI, QUARTER_PI = 6.283185307179586, 3.141592653589793, 1.5707963267948966, 0.7853981633974483


def reduce_angle(angle):
    e = math.fmod(angle, TWO_PI)
    if e > PI:
        e -= TWO_PI
    elif e < -PI:
        e += TWO_PI
    half = quarter = 0
    if e > HALF_PI:
        half, e = 1, e - PI
    elif e < -HALF_PI:
        half, e = 1, e + PI
    if e > QUARTER_PI:
        quarter, e = 1, e - HALF_PI
    elif e < -QUARTER_PI:
        quarter, half, e = 1, 1 - half, e + HALF_PI
    return e, quarter, half


def shear(img, h, w, ch, rows, f, bg, is_int):
    """One pass: every row (or column) of every channel resampled at the shift
    sigma = f * (i - (lines-1)/2), accumulated line by line."""
    lines, n = (h, w) if rows else (w, h)
    sigma = -0.5 * (lines - 1) * f
    for i in range(lines):
        m0 = math.floor(sigma)
        phi = sigma - m0
        for k in range(ch):
            line = [img[i][j][k] for j in range(n)] if rows else [img[j][i][k] for j in range(n)]

            def s(m):
                return line[m] if 0 <= m < n else bg[k]

            for j in range(n):
                v = s(j + m0) * (1 - phi) + s(j + m0 + 1) * phi
                if is_int:
                    v = int(v + ROUND)
                if rows:
                    img[i][j][k] = v
                else:
                    img[j][i][k] = v
        sigma += f


def model_rotate(img, h, w, ch, angle, bg, is_int, c_order):
    e, quarter, half = reduce_angle(angle)
    if half:
        img = [[img[h - 1 - r][w - 1 - c] for c in range(w)] for r in range(h)]
    if quarter:
        img = [[img[c][w - 1 - r] for c in range(h)] for r in range(w)]
        h, w = w, h
    img = [[list(p) for p in row] for row in img]
    if not abs(e) > 1e-9:
        return img, h, w
    t, s = math.tan(e / 2), math.sin(e)
    passes = [(True, -t), (False, s), (True, -t)] if c_order else [(False, t), (True, -s), (False, t)]
    for rows, f in passes:
        shear(img, h, w, ch, rows, f, bg, is_int)
    return img, h, w


def model_extent(h, w, angle, c_order):
    e, _, _ = reduce_angle(angle)
    t, s = math.tan(e / 2), math.sin(e)
    if c_order:
        a = math.ceil(-t * h / 2); w1 = w + abs(2 * a)
        b = math.ceil(s * w1 / 2); h1 = h + abs(2 * b)
        c = math.ceil(-t * h1 / 2); w2 = w1 + abs(2 * c)
        return h1, w2
    a = math.ceil(t * w / 2); h1 = h + abs(2 * a)
    b = math.ceil(-s * h1 / 2); w1 = w + abs(2 * b)
    c = math.ceil(t * w1 / 2); h2 = h1 + abs(2 * c)
    return h2, w1


def background_values(bg_given, ch, is_int):
    bg = [0.5, 0.5, 0.5, 0.0]
    for i, v in enumerate(bg_given[:4]):
        bg[i] = v
    if is_int:
        bg = [int(math.trunc(255 * b + ROUND)) % 256 for b in bg]
    return bg[:ch]


def flat(img, h, w, ch, c_order):
    if c_order:
        return [img[r][c][k] for r in range(h) for c in range(w) for k in range(ch)]
    return [img[r][c][k] for k in range(ch) for c in range(w) for r in range(h)]


def literal(img, h, w, ch, is_int):
    def value(v):
        return str(v - 256 if v > 127 else v) if is_int else f"{v}/256"

    if ch == 1:
        return "[" + ",".join("[" + ",".join(value(img[r][c][0]) for c in range(w)) + "]" for r in range(h)) + "]"
    return "[" + ",".join(
        "[" + ",".join("[" + ",".join(value(img[r][c][k]) for k in range(ch)) + "]" for c in range(w)) + "]"
        for r in range(h)) + "]"


def main():
    r = rng()
    d = scratch()
    cases = []
    angles = [0.0, QUARTER_PI, -QUARTER_PI, 4.0, -2.5, 1e-10, "90 degrees", "180 degrees", "270 degrees",
              "-90 degrees", "30 degrees", "-30 degrees", "45 degrees", "135 degrees", "3/7"]
    for n in range(60):
        # the last cases are wide and tall enough for several blocks of lines,
        # and for byte lines of at least 512 samples
        h, w = (r.randint(1, 8), r.randint(1, 8)) if n < 48 else (r.randint(2, 30), r.randint(2, 80))
        if n >= 56:
            h, w = 3, r.randint(171, 200)
        if n >= 52 and n % 2:
            h, w = w, h
        ch = r.choice([1, 3, 4]) if n < 56 else 3
        is_int = n % 2 == 0 or n >= 56
        c_order = (n // 2) % 2 == 0
        angle = angles[n % len(angles)] if n < 2 * len(angles) else r.uniform(-8, 8)
        bg_given = [] if r.random() < 0.3 else [r.choice([0, 1, 0.25, 0.75, -0.3, 1.6, 0.5])
                                                 for _ in range(r.randint(1, 5))]
        if is_int:
            img = [[[r.randrange(256) for _ in range(ch)] for _ in range(w)] for _ in range(h)]
        else:
            img = [[[r.randrange(257) for _ in range(ch)] for _ in range(w)] for _ in range(h)]
        cases.append((h, w, ch, is_int, c_order, angle, bg_given, img))

    lines = []
    for i, (h, w, ch, is_int, c_order, angle, bg_given, img) in enumerate(cases):
        dims = f"1..{h}, 1..{w}" + (f", 1..{ch}" if ch > 1 else "")
        dt = "integer[1]" if is_int else "float[8]"
        order = "C_order" if c_order else "Fortran_order"
        lines.append(f"A{i} := Array({dims}, {literal(img, h, w, ch, is_int)}, datatype = {dt}, order = {order}):\n")
        if isinstance(angle, str) and angle.endswith("degrees"):
            arg = angle.split()[0] + ", degrees"
        else:
            # a software float would be rounded to Digits first: HFloat keeps every bit
            arg = angle if isinstance(angle, str) else f"HFloat({angle!r})"
        bg = "" if not bg_given else ", background = [" + ",".join(map(str, bg_given)) + "]"
        lines.append(f"lprint(rtable_rotate(A{i}, {arg}{bg}, extent)):\n")
        lines.append(f"rtable_rotate(A{i}, {arg}{bg}):\n")
        lines.append("lprint(op(2, A%d)):\n" % i)
        lines.append(dump_statement(f"A{i}", os.path.join(d, f"r{i}.bin")))
    out = run_kovra("".join(lines), d).splitlines()
    check(len(out) == 2 * len(cases), f"two lines per case: {out[:6]}")

    for i, (h, w, ch, is_int, c_order, angle, bg_given, img) in enumerate(cases):
        if isinstance(angle, str):
            a = float(angle.split()[0]) * 0.017453292519943295 if angle.endswith("degrees") else 0.4285714286
        else:
            a = angle
        # pixels in the model are samples: bytes, or the doubles k/256
        pix = img if is_int else [[[v / 256 for v in p] for p in row] for row in img]
        bg = background_values(bg_given, ch, is_int)
        want, h2, w2 = model_rotate(pix, h, w, ch, a, bg, is_int, c_order)
        what = f"case {i}: {h}x{w}x{ch} {'integer[1]' if is_int else 'float[8]'} " \
               f"{'C' if c_order else 'Fortran'} angle {angle} background {bg_given}"
        eh, ew = model_extent(h, w, a, c_order)
        if 2 * i + 1 < len(out):
            check(out[2 * i] == f"{eh}, {ew}", f"{what}: extent {out[2 * i]} != {eh}, {ew}")
            bounds = f"1 .. {h2}, 1 .. {w2}" + (f", 1 .. {ch}" if ch > 1 else "")
            check(out[2 * i + 1] == bounds, f"{what}: bounds {out[2 * i + 1]} != {bounds}")
        path = os.path.join(d, f"r{i}.bin")
        got = (read_bytes(path) if is_int else read_doubles(path)) if os.path.exists(path) else None
        expected = flat(want, h2, w2, ch, c_order)
        check(got == expected, f"{what}: data {got} != {expected}")
    finish()


main()
