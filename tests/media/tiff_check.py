"""TIFF against ImageMagick and libtiff's tools.

Reading: files that ImageMagick makes from random raw bytes (8-bit RGB, plain
and LZW, gray, 16-bit gray and RGB, RGBA with unassociated alpha, palette)
read into new Arrays of both datatypes and into given Arrays of every channel
count, both element orders and both datatypes; the elements must be the raw
samples through libtiff's RGBA rules (16-bit gray: the high byte; 16-bit
RGB: (v*255 + 32767) div 65535; unassociated alpha: the colour premultiplied,
(c*a + 127) div 255) and the shared sample
rules. Writing: random Arrays of 1, 3 and 4 channels, both orders, both
datatypes (with values outside [0, 1] and NaN), checked by tiffdump's fields
and ImageMagick's pixels.
"""
import math
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from media_check import (CONVERT, check, dump_statement, finish, need, read_bytes, read_doubles, rng,
                         run, run_kovra, scratch, to_fortran)

need(CONVERT, "tiffdump", "tiffinfo")
d = scratch()
R = rng()

K1, K2, K3 = 0.001176470588235294, 0.002313725490196078, 0.00043137254901960784


def gray_byte(r, g, b):
    return int(r * 0.3 + g * 0.59 + b * 0.11 + 0.5000000000001)


def gray_float(r, g, b):
    return r * K1 + g * K2 + b * K3


# Each fixture: (label, ImageMagick raw format, depth, extra options) and the
# raster libtiff gives for the raw samples, as (r, g, b, a) per pixel.
def raster_of(fmt, depth, raw, pixels):
    n = {"gray": 1, "rgb": 3, "rgba": 4}[fmt]
    if depth == 16 and n == 1:
        samples = [v >> 8 for v in struct.unpack(f">{pixels * n}H", raw)]
    elif depth == 16:
        samples = [(v * 255 + 32767) // 65535 for v in struct.unpack(f">{pixels * n}H", raw)]
    else:
        samples = list(raw)
    out = []
    for p in range(pixels):
        s = samples[p * n:(p + 1) * n]
        if n == 1:
            out.append((s[0], s[0], s[0], 255))
        elif n == 3:
            out.append((s[0], s[1], s[2], 255))
        else:
            a = s[3]
            out.append(tuple((c * a + 127) // 255 for c in s[:3]) + (a,))
    return out


FIXTURES = [
    ("rgb8", "rgb", 8, []),
    ("rgb8lzw", "rgb", 8, ["-compress", "lzw"]),
    ("gray8", "gray", 8, []),
    ("gray16", "gray", 16, []),
    ("rgb16", "rgb", 16, []),
    ("rgba8", "rgba", 8, []),
    ("palette", "rgb", 8, ["-type", "Palette"]),
]
CHANNELS = {"gray": 1, "rgb": 3, "rgba": 4}


def new_channels(fmt):
    return 1 if fmt == "gray" else 4 if fmt == "rgba" else 3


def expected_elements(raster, h, w, k, integer):
    """Element values (C order) of an H x W x k Array filled from the raster."""
    out = []
    for i in range(h):
        for j in range(w):
            r, g, b, a = raster[i * w + j]
            if k == 1:
                out.append(gray_byte(r, g, b) if integer else gray_float(r, g, b))
            else:
                vals = [r, g, b, a][:k]
                out.extend(v if integer else v / 255.0 for v in vals)
    return out


def same(got, want):
    if len(got) != len(want):
        return False
    return all(a == b or (isinstance(a, float) and math.isnan(a) and math.isnan(b)) for a, b in zip(got, want))


# ---- reading ----
statements = []
expectations = []  # (label, dump path, expected values, integer)
for label, fmt, depth, options in FIXTURES:
    for shape in range(2):
        h, w = (R.randint(1, 7), R.randint(1, 7)) if shape == 0 else (R.randint(20, 40), R.randint(20, 40))
        n = CHANNELS[fmt]
        pixels = h * w
        if label == "palette":
            colours = [tuple(R.randrange(256) for _ in range(3)) for _ in range(5)]
            raw = bytes(c for _ in range(pixels) for c in R.choice(colours))
        else:
            raw = bytes(R.randrange(256) for _ in range(pixels * n * depth // 8))
        name = f"{label}_{shape}"
        rawpath = os.path.join(d, name + ".raw")
        tif = os.path.join(d, name + ".tif")
        open(rawpath, "wb").write(raw)
        endian = ["-endian", "MSB"] if depth == 16 else []
        run([CONVERT, "-size", f"{w}x{h}", "-depth", str(depth)] + endian + [f"{fmt}:{rawpath}"] + options + [tif])
        info = run(["tiffinfo", tif]).decode()
        if label == "palette":
            check("palette color" in info, f"{name}: ImageMagick made no palette file")
        raster = raster_of(fmt, depth, raw, pixels)
        # New Arrays of both datatypes: C_order, the file's channel count.
        k = new_channels(fmt)
        for integer in (True, False):
            dt = "integer[1]" if integer else "float[8]"
            dump = os.path.join(d, f"{name}_new_{dt[:3]}.bin")
            statements.append(f'A := iolib(4, "{tif}", TIFF, datatype = {dt}): iolib(7, "{tif}"):\n')
            statements.append(f'print(op(2, A), rtable_options(A, order));\n')
            statements.append(dump_statement("A", dump))
            expectations.append((f"{name} new {dt}", dump, expected_elements(raster, h, w, k, integer), integer,
                                 f"{'1 .. %d, 1 .. %d' % (h, w)}{', 1 .. %d' % k if k > 1 else ''}, C_order"))
        # Given Arrays: every channel count, both orders, both datatypes.
        for k in (1, 3, 4):
            for order in ("C_order", "Fortran_order"):
                integer = R.random() < 0.5
                dt = "integer[1]" if integer else "float[8]"
                dims = f"1..{h}, 1..{w}" + (f", 1..{k}" if k > 1 else "")
                dump = os.path.join(d, f"{name}_{k}_{order}.bin")
                statements.append(f'A := Array({dims}, datatype = {dt}, order = {order}):\n')
                statements.append(f'iolib(4, "{tif}", TIFF, A): iolib(7, "{tif}"):\n')
                statements.append(dump_statement("A", dump))
                want = expected_elements(raster, h, w, k, integer)
                if order == "Fortran_order":
                    want = to_fortran(want, h, w, k)
                expectations.append((f"{name} into {dims} {dt} {order}", dump, want, integer, None))

out = run_kovra("".join(statements), d)
shapes = [line for line in out.splitlines() if line.startswith("1 ..")]
check("Error" not in out, "reading: " + "\n".join(l for l in out.splitlines() if "Error" in l)[:800])
shown = iter(shapes)
for label, dump, want, integer, shape in expectations:
    if shape is not None:
        got_shape = next(shown, None)
        check(got_shape == shape, f"{label}: shape {got_shape!r}, expected {shape!r}")
    if not os.path.exists(dump):
        check(False, f"{label}: nothing read")
        continue
    got = read_bytes(dump) if integer else read_doubles(dump)
    check(same(got, want), f"{label}: elements differ\n got  {got[:12]}\n want {want[:12]}")

# ---- writing ----
SPECIAL = [-0.3, 1.2, float("nan"), 0.5, 1.0, 0.0]


def element_bytes(values, integer):
    if integer:
        return bytes(values)
    return struct.pack(f"<{len(values)}d", *values)


def as_byte(v, integer):
    if integer:
        return v
    if math.isnan(v):
        return 0
    return int(min(max(v, 0.0), 1.0) * 255 + 0.5000000000001)


def tags_of(path):
    """tiffdump's fields: tag number -> list of values."""
    tags = {}
    for line in run(["tiffdump", path]).decode().splitlines():
        parts = line.split()
        if len(parts) >= 4 and parts[1].startswith("(") and parts[1][1:-1].isdigit():
            values = line[line.index("<") + 1:line.rindex(">")].split()
            tags[int(parts[1][1:-1])] = values
    return tags


statements = []
writes = []
for case in range(12):
    k = (1, 3, 4)[case % 3]
    order = ("C_order", "Fortran_order")[(case // 3) % 2]
    integer = case // 6 == 0
    h, w = R.randint(1, 9), R.randint(1, 9)
    if case == 11:
        h, w = 37, 29
    count = h * w * k
    if integer:
        values = [R.randrange(256) for _ in range(count)]
    else:
        values = [R.choice(SPECIAL) if R.random() < 0.2 else R.randrange(256) / 255.0 if R.random() < 0.5
                  else R.random() for _ in range(count)]
    stored = to_fortran(values, h, w, k) if order == "Fortran_order" else values
    raw = os.path.join(d, f"w{case}.bin")
    open(raw, "wb").write(element_bytes(stored, integer))
    tif = os.path.join(d, f"w{case}.tif")
    dims = f"1..{h}, 1..{w}" + (f", 1..{k}" if k > 1 else "")
    dt = "integer[1]" if integer else "float[8]"
    statements.append(f'A := Array({dims}, datatype = {dt}, order = {order}):\n')
    statements.append(f'iolib(4, "{raw}", A): iolib(7, "{raw}"):\n')
    statements.append(f'printf("count %d\\n", iolib(5, "{tif}", A, TIFF)): iolib(7, "{tif}"):\n')
    writes.append((f"write {dims} {dt} {order}", tif, h, w, k, [as_byte(v, integer) for v in values]))

out = run_kovra("".join(statements), d)
check("Error" not in out, "writing: " + out[:800])
counts = [int(line.split()[1]) for line in out.splitlines() if line.startswith("count ")]
check(len(counts) == len(writes), f"writing: {len(counts)} counts for {len(writes)} files")
for (label, tif, h, w, k, want), count in zip(writes, counts):
    if not os.path.exists(tif):
        check(False, f"{label}: no file")
        continue
    check(count >= os.path.getsize(tif), f"{label}: count {count} below the file's {os.path.getsize(tif)} bytes")
    tags = tags_of(tif)
    fields = {277: [str(k)], 258: ["8"] * k, 284: ["1"], 256: [str(w)], 257: [str(h)], 259: ["5"],
              262: ["1" if k == 1 else "2"]}
    for tag, value in fields.items():
        check(tags.get(tag) == value, f"{label}: tag {tag} is {tags.get(tag)}, expected {value}")
    check(338 not in tags, f"{label}: an ExtraSamples field was written")
    fmt = {1: "gray", 3: "rgb", 4: "rgba"}[k]
    pixels = list(run([CONVERT, tif, "-depth", "8", f"{fmt}:-"]))
    check(pixels == want, f"{label}: ImageMagick reads\n {pixels[:12]}\n want {want[:12]}")
    info = run(["tiffinfo", tif]).decode()
    check("Compression Scheme: LZW" in info, f"{label}: tiffinfo shows no LZW")

finish()
