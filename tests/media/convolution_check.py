"""rtable_convolution against a model in plain Python on small random inputs.

The model walks every result element and mask position directly, as the
convolution is defined (result (i, j) of plane k sums mask (r, c) times data
(i + dr - r, j + dc - c, k), rows outer for C_order data and columns outer for
Fortran_order data), with the exterior, edges and weight rules. Inputs of
one to three dimensions, both element orders, both datatypes, the three
shapes, even and odd masks of every kind; the kernel's data and float[8]
masks are read back raw so that the model sees the very doubles it used.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from media_check import (check, dump_statement, finish, read_bytes, read_doubles, rng, run_kovra,  # noqa: E402
                         scratch)

TINY = 1.0000001e-307
CASES = 400


def clamp_to_byte(x):
    if x != x or x < 0:
        x = 0.0
    elif x > 255:
        x = 255.0
    return int(x + 0.4999999999999) & 0xFF


def pack(values, dtype):
    if dtype == "int":
        return bytes(values)
    return struct.pack(f"<{len(values)}d", *values)


def model(case, x, mask):
    """The result element data, in the data's order, as packed bytes."""
    R, K, D, n, m = case["R"], case["K"], case["D"], case["n"], case["m"]
    c_order, dtype = case["order"] == "C_order", case["dtype"]
    shape, exterior, edges = case["shape"], case["exterior"], case["edges"]
    M = [row[:] for row in mask]
    S = 0.0
    for r in range(n):
        for c in range(m):
            S += M[r][c]
    if case["weight"] is not None:
        w = case["weight"]
        f = w / (S if abs(S) > TINY else 1.0)
        M = [[v * f for v in row] for row in M]
        Z = w
    else:
        Z = S
    if shape == "full":
        o, h, dr, dc = R + n - 1, K + m - 1, 0, 0
        edges = None
    elif shape == "same":
        o, h, dr, dc = R, K, n // 2, m // 2
    else:
        o, h, dr, dc = R - n + 1, K - m + 1, n - 1, m - 1
        exterior, edges = None, None
    if isinstance(exterior, float) and abs(exterior) < TINY:
        exterior = None
    X = exterior
    if isinstance(X, float) and dtype == "int":
        X = float(clamp_to_byte(X))
    if c_order:
        outside = [sum_in_order(M[r][c] for c in range(m)) for r in range(n)]
    else:
        outside = [sum_in_order(M[r][c] for r in range(n)) for c in range(m)]

    def at(i, j, k):
        return (i * h + j) * D + k if c_order else i + j * o + k * o * h

    out = [0] * (o * h * D)
    rows, columns = range(o), range(h)
    if edges is not None and edges != "compute":
        if edges == "leave":
            out = list(case["raw"])
        else:
            fill = edges if dtype == "float" else clamp_to_byte(255 * edges)
            out = [fill] * (o * h * D)
        rows, columns = range(n - 1 - dr, R - dr), range(m - 1 - dc, K - dc)
    pairs = [(r, c) for r in range(n) for c in range(m)] if c_order else \
            [(r, c) for c in range(m) for r in range(n)]
    for k in range(D):
        for i in rows:
            for j in columns:
                r0, c0 = i + dr, j + dc
                y = 0.0
                if n - 1 <= r0 < R and m - 1 <= c0 < K:
                    for r, c in pairs:
                        y += M[r][c] * x[r0 - r][c0 - c][k]
                else:
                    used = out_w = 0.0
                    for idx, (r, c) in enumerate(pairs):
                        line_out = (r0 - r < 0 or r0 - r >= R) if c_order else (c0 - c < 0 or c0 - c >= K)
                        if line_out:
                            # a whole line beyond the data counts once, at its first position
                            first = (c == 0) if c_order else (r == 0)
                            if first and isinstance(X, float):
                                out_w += outside[r if c_order else c]
                            continue
                        if 0 <= r0 - r < R and 0 <= c0 - c < K:
                            y += M[r][c] * x[r0 - r][c0 - c][k]
                            used += M[r][c]
                        else:
                            out_w += M[r][c]
                    if isinstance(X, float):
                        y = y + out_w * X
                    elif X == "ignore":
                        y = y * Z / used if abs(used) >= TINY else y
                out[at(i, j, k)] = y if dtype == "float" else clamp_to_byte(y)
    return pack(out, dtype), (o, h)


def sum_in_order(values):
    s = 0.0
    for v in values:
        s += v
    return s


def number_text(v):
    return f"({v.numerator}/{v.denominator})" if hasattr(v, "numerator") else repr(v)


def make_case(g, index):
    from fractions import Fraction
    dtype = g.choice(["float", "int"])
    order = g.choice(["C_order", "Fortran_order"])
    dims = g.choice([1, 2, 2, 3])
    kind = None
    if dims == 1:
        kind = g.choice(["row", "column", "array"])
        L = g.randint(1, 20)
        R, K = (1, L) if kind == "row" else (L, 1)
        D = 1
    else:
        R, K = g.randint(1, 12), g.randint(1, 19)
        D = g.randint(1, 4) if dims == 3 else 1
    case = dict(dtype=dtype, order=order, dims=dims, R=R, K=K, D=D)
    # data
    total = R * K * D
    dt = "float[8]" if dtype == "float" else "integer[1]"
    if dtype == "float":
        vals = [f"{g.randint(-999, 999)}/{g.randint(1, 97)}" for _ in range(total)]
    else:
        vals = [str(g.randint(-128, 127)) for _ in range(total)]
    if dims == 1:
        head = {"row": "Vector[row]", "column": "Vector[column]", "array": "Array"}[kind]
        bounds = f"{R * K}" if kind != "array" else f"1 .. {R * K}"
        data = f"{head}({bounds}, [{', '.join(vals)}], datatype = {dt}, order = {order})"
    else:
        # the values in C order (row, column, plane), the initializer nested to match
        def nest(level, prefix):
            extents = [R, K, D][:dims]
            if level == dims:
                flat = 0
                for e, p in zip(extents, prefix):
                    flat = flat * e + p
                return vals[flat]
            return "[" + ", ".join(nest(level + 1, prefix + [p]) for p in range(extents[level])) + "]"
        b = ", ".join(f"1 .. {e}" for e in [R, K, D][:dims])
        data = f"Array({b}, {nest(0, [])}, datatype = {dt}, order = {order})"
    # mask: a one-dimensional one lies along a row or a column by its subtype and the data's
    mkind = g.choice(["float_same", "float_other", "exact2d", "float1d", "exact1d"])
    if dims == 1 and not mkind.endswith("1d"):
        mkind = g.choice(["float1d", "exact1d"])
    if mkind.endswith("1d"):
        mhead = g.choice(["Vector[row]", "Vector[column]", "Array"])
        if mhead == "Vector[row]":
            as_row = kind != "column"
        else:
            as_row = kind == "row"
        if (as_row and K == 1 and R > 1) or (not as_row and R == 1 and K > 1):
            mhead, as_row = ("Array", kind == "row") if dims == 1 else ("Vector[column]", False)
            if dims != 1 and R == 1:
                mhead, as_row = "Vector[row]", True
        L = g.randint(1, min(K if as_row else R, 5))
        n, m = (1, L) if as_row else (L, 1)
    else:
        n, m = g.randint(1, min(R, 5)), g.randint(1, min(K, 5))
    case["kind"] = kind
    case["n"], case["m"] = n, m
    if mkind.startswith("float"):
        mvals = [[Fraction(g.randint(-99, 99), g.randint(1, 31)) for _ in range(m)] for _ in range(n)]
    else:
        mvals = [[Fraction(g.randint(-12, 12), g.choice([1, 2, 4])) for _ in range(m)] for _ in range(n)]
    if mkind in ("float1d", "exact1d"):
        flat = [mvals[r][c] for r in range(n) for c in range(m)]
        mdt = ", datatype = float[8]" if mkind == "float1d" else ""
        if mhead == "Array":
            lo = g.randint(-3, 3)
            mask = f"Array({lo} .. {lo + len(flat) - 1}, [{', '.join(map(number_text, flat))}]{mdt})"
        else:
            mask = f"{mhead}({len(flat)}, [{', '.join(map(number_text, flat))}]{mdt})"
    else:
        rows_text = "[" + ", ".join("[" + ", ".join(map(number_text, row)) + "]" for row in mvals) + "]"
        if mkind == "exact2d":
            lo1, lo2 = g.randint(-2, 2), g.randint(-2, 2)
            mask = f"Array({lo1} .. {lo1 + n - 1}, {lo2} .. {lo2 + m - 1}, {rows_text})"
        else:
            morder = order if mkind == "float_same" else ("C_order" if order == "Fortran_order" else "Fortran_order")
            mask = f"Matrix({n}, {m}, {rows_text}, datatype = float[8], order = {morder})"
    case["mkind"] = mkind
    case["mvals"] = mvals
    # options
    opts = []
    shape = g.choice(["full", "same", "valid", None])
    case["shape"] = shape or "full"
    if shape:
        opts.append(f"shape = {shape}")
    ex = g.choice([None, "ignore", "number", "number"])
    case["exterior"] = None
    if ex == "ignore":
        opts.append("exterior = ignore")
        case["exterior"] = "ignore"
    elif ex == "number":
        v = Fraction(g.randint(-40, 600), g.choice([1, 4, 8]))
        opts.append(f"exterior = {number_text(v)}")
        case["exterior"] = float(v)
    ed = g.choice([None, "compute", "leave", "number"])
    case["edges"] = None
    if ed in ("compute", "leave"):
        opts.append(f"edges = {ed}")
        case["edges"] = ed
    elif ed == "number":
        v = Fraction(g.randint(-16, 40), 16)
        opts.append(f"edges = {number_text(v)}")
        case["edges"] = float(v)
    case["weight"] = None
    if g.random() < 0.3:
        v = Fraction(g.randint(-8, 8), 2)
        opts.append(f"weight = {number_text(v)}")
        case["weight"] = float(v)
    case["statement"] = f"rtable_convolution(X, Mk{''.join(', ' + o for o in opts)})"
    case["data"], case["mask"] = data, mask
    return case


def main():
    work = scratch()
    g = rng()
    cases = [make_case(g, i) for i in range(CASES)]
    program = []
    for i, case in enumerate(cases):
        program.append(f"X := {case['data']}: Mk := {case['mask']}: Y := {case['statement']}:\n")
        program.append(dump_statement("X", os.path.join(work, f"x{i}")))
        if case["mkind"].startswith("float"):
            program.append(dump_statement("Mk", os.path.join(work, f"m{i}")))
        program.append(dump_statement("Y", os.path.join(work, f"y{i}")))
        program.append(f'printf("%d %a\\n", {i}, [seq(lowerbound(Y, d) .. upperbound(Y, d), d = 1 .. rtable_num_dims(Y))]);\n')
    output = run_kovra("".join(program), work)
    bounds = {}
    for line in output.splitlines():
        head, _, rest = line.partition(" ")
        if head.isdigit():
            bounds[int(head)] = rest
        else:
            check(False, f"unexpected output: {line}")
    for i, case in enumerate(cases):
        R, K, D, n, m = case["R"], case["K"], case["D"], case["n"], case["m"]
        c_order = case["order"] == "C_order"
        raw_path = os.path.join(work, f"x{i}")
        if not os.path.exists(os.path.join(work, f"y{i}")):
            check(False, f"case {i}: no result ({case['statement']})")
            continue
        raw = read_doubles(raw_path) if case["dtype"] == "float" else read_bytes(raw_path)
        case["raw"] = raw
        x = [[[raw[(r * K + c) * D + k] if c_order else raw[r + c * R + k * R * K] for k in range(D)]
               for c in range(K)] for r in range(R)]
        if case["mkind"].startswith("float"):
            mraw = read_doubles(os.path.join(work, f"m{i}"))
            if case["mkind"] in ("float1d",):
                mask = [[mraw[r + c] for c in range(m)] for r in range(n)]
            else:
                m_c = (case["mkind"] == "float_same") == c_order
                mask = [[mraw[r * m + c] if m_c else mraw[r + c * n] for c in range(m)] for r in range(n)]
        else:
            mask = [[float(v) for v in row] for row in case["mvals"]]
        expected, (o, h) = model(case, x, mask)
        got = open(os.path.join(work, f"y{i}"), "rb").read()
        what = f"case {i}: {case['dtype']} {case['order']} {R}x{K}x{D} mask {n}x{m} {case['mkind']}: " \
               f"{case['statement']}"
        check(got == expected, what)
        if case["dims"] == 1:
            want = f"[1 .. {h if case['kind'] == 'row' else o}]"
        elif case["dims"] == 2:
            want = f"[1 .. {o}, 1 .. {h}]"
        else:
            want = f"[1 .. {o}, 1 .. {h}, 1 .. {D}]"
        check(bounds.get(i) == want, f"{what}: bounds {bounds.get(i)}, expected {want}")
    finish()


if __name__ == "__main__":
    main()
