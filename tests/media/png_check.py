"""PNG reading and writing against independent encoders and decoders.

Reading: random raw bytes made into PNG files by ImageMagick (gray, RGB, RGBA,
8 and 16 bits) and by hand with struct and zlib (palettes with and without
tRNS, gray and RGB with tRNS, gray with alpha, 2-bit gray), read as files and
as base64 text into new Arrays and into given Arrays of every channel count,
both orders and both datatypes; the elements must equal a model of the
reader's conversions, which for 8-bit samples is the bytes themselves or
byte/255.0 exactly.

Writing: random Arrays of both datatypes and orders written as files and as
base64 text; the files must pass `pngcheck -v`, carry IHDR depth 8, colour
type 0/2/6, no interlace and zlib level FLEVEL 1, and decode with ImageMagick
to the model's bytes (the fourth channel as standard alpha, 255 for 0); the
text must be the file's bytes in base64, 4*ceil(n/3) characters on one line.
"""
import base64
import binascii
import math
import os
import struct
import zlib

from media_check import (CONVERT, check, dump_statement, finish, need, read_bytes, read_doubles, rng, run,
                         run_kovra, scratch, to_fortran)

need(CONVERT, "pngcheck")
R = rng()
work = scratch()

PROLOGUE = ("Base64PNGToImage := proc() option builtin = Base64PNGToImage; end proc:\n"
            "ImageToBase64PNG := proc() option builtin = ImageToBase64PNG; end proc:\n")


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", binascii.crc32(kind + data) & 0xffffffff)


def png_by_hand(w, h, depth, ctype, rows, extra=b""):
    raw = b"".join(b"\0" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, 0)) + extra
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def chunks(data):
    at, out = 8, []
    while at < len(data):
        n, kind = struct.unpack(">I4s", data[at:at + 8])
        out.append((kind, data[at + 8:at + 8 + n]))
        at += 12 + n
    return out


# ---- Fixtures: each gives the file and the samples the reader sees ----
# A fixture's samples are, per pixel in row order, the 16-bit channel values
# after the reader's transformations: 1 (gray), 3 (RGB) or 4 (RGBA, alpha
# inverted so that 0 is opaque).

def im_fixture(name, w, h, channels, depth, interlace="None"):
    """ImageMagick from random raw bytes: gray, rgb or rgba at 8 or 16 bits."""
    n = w * h * channels * (depth // 8)
    raw = bytes(R.randrange(256) for _ in range(n))
    kind = {1: "gray", 3: "rgb", 4: "rgba"}[channels]
    ctype = {1: 0, 3: 2, 4: 6}[channels]
    path = os.path.join(work, name + ".png")
    run([CONVERT, "-size", f"{w}x{h}", "-depth", str(depth), "-endian", "MSB", f"{kind}:-", "-define", f"png:bit-depth={depth}",
         "-define", f"png:color-type={ctype}", "-interlace", interlace, path], input=raw)
    data = open(path, "rb").read()
    ihdr = chunks(data)[0][1]
    check(ihdr[8] == depth and ihdr[9] == ctype and ihdr[12] == (interlace != "None"),
          f"{name}: ImageMagick wrote depth {ihdr[8]} type {ihdr[9]} interlace {ihdr[12]}")
    if depth == 8:
        values = [v * 257 for v in raw]
    else:
        values = [raw[i] << 8 | raw[i + 1] for i in range(0, n, 2)]
    pixels = [values[p * channels:(p + 1) * channels] for p in range(w * h)]
    if channels == 4:
        pixels = [[r, g, b, 65535 - a] for r, g, b, a in pixels]
    return name, w, h, data, pixels


def hand_fixture(name, w, h, kind):
    path = os.path.join(work, name + ".png")
    if kind in ("palette", "palette_trns"):
        entries = R.randrange(2, 20)
        palette = [tuple(R.randrange(256) for _ in range(3)) for _ in range(entries)]
        alphas = [R.randrange(256) for _ in range(R.randrange(1, entries + 1))] if kind == "palette_trns" else []
        index = [[R.randrange(entries) for _ in range(w)] for _ in range(h)]
        extra = chunk(b"PLTE", bytes(c for e in palette for c in e))
        if alphas:
            extra += chunk(b"tRNS", bytes(alphas))
        data = png_by_hand(w, h, 8, 3, [bytes(r) for r in index], extra)
        pixels = []
        for r in index:
            for i in r:
                px = [c * 257 for c in palette[i]]
                if alphas:
                    px.append(65535 - (alphas[i] if i < len(alphas) else 255) * 257)
                pixels.append(px)
    elif kind == "gray_trns":  # 8-bit gray with tRNS: gray with alpha
        rows = [[R.randrange(4) * 60 for _ in range(w)] for _ in range(h)]
        key = 60
        data = png_by_hand(w, h, 8, 0, [bytes(r) for r in rows], chunk(b"tRNS", struct.pack(">H", key)))
        pixels = [[v * 257] * 3 + [65535 if v == key else 0] for r in rows for v in r]
    elif kind == "gray2_trns":  # 2-bit gray: spans 0..255 by 85, tRNS matched on the raw value
        rows = [[R.randrange(4) for _ in range(w)] for _ in range(h)]
        packed = []
        for r in rows:
            b = bytearray((w + 3) // 4)
            for j, v in enumerate(r):
                b[j // 4] |= v << (6 - 2 * (j % 4))
            packed.append(bytes(b))
        data = png_by_hand(w, h, 2, 0, packed, chunk(b"tRNS", struct.pack(">H", 2)))
        pixels = [[v * 85 * 257] * 3 + [65535 if v == 2 else 0] for r in rows for v in r]
    elif kind == "rgb_trns":
        rows = [[tuple(R.choice((0, 255)) for _ in range(3)) for _ in range(w)] for _ in range(h)]
        key = (255, 0, 255)
        data = png_by_hand(w, h, 8, 2, [bytes(c for px in r for c in px) for r in rows],
                           chunk(b"tRNS", struct.pack(">HHH", *key)))
        pixels = [[c * 257 for c in px] + [65535 if px == key else 0] for r in rows for px in r]
    elif kind == "gray_alpha16":
        values = [[(R.randrange(65536), R.randrange(65536)) for _ in range(w)] for _ in range(h)]
        data = png_by_hand(w, h, 16, 4, [b"".join(struct.pack(">HH", *v) for v in r) for r in values])
        pixels = [[g, g, g, 65535 - a] for r in values for g, a in r]
    open(path, "wb").write(data)
    return name, w, h, data, pixels


def shape():
    return R.randrange(1, 9), R.randrange(1, 9)


fixtures = []
for name, channels, depth in (("gray8", 1, 8), ("rgb8", 3, 8), ("rgba8", 4, 8), ("gray16", 1, 16),
                              ("rgb16", 3, 16), ("rgba16", 4, 16)):
    w, h = shape()
    fixtures.append(im_fixture(name, w, h, channels, depth))
# Adam7: libpng turns its interlace handling on itself, and says so
fixtures.append(im_fixture("rgba8_interlaced", 9, 7, 4, 8, "PNG"))
INTERLACE = "Interlace handling should be turned on when using png_read_image"
INTERLACE_WARNINGS = ("Warning, while reading PNG file: " + INTERLACE,
                      "Warning, while reading base64-encoded PNG string: " + INTERLACE)
for kind in ("palette", "palette_trns", "gray_trns", "gray2_trns", "rgb_trns", "gray_alpha16"):
    w, h = shape()
    fixtures.append(hand_fixture(kind, w, h, kind))


# ---- The reader's conversions ----
W1, W2, W3 = 0.3 / 65535, 0.59 / 65535, 0.11 / 65535


def element(s, datatype):
    return s / 65535.0 if datatype == "float" else s >> 8


def gray(px, datatype):
    r, g, b = px[0], px[1], px[2]
    if datatype == "float":
        return r * W1 + g * W2 + b * W3
    return int(0.3 * r + 0.59 * g + 0.11 * b + 0.5000000000001) >> 8


def expected(pixels, k, datatype):
    """Element data in C order for an Array of k channels."""
    out = []
    for px in pixels:
        s = len(px)
        if k == 1:
            out.append(element(px[0], datatype) if s == 1 else gray(px, datatype))
            continue
        rgb = [px[0]] * 3 if s == 1 else px[:3]
        out.extend(element(v, datatype) for v in rgb)
        if k == 4:
            out.append(element(px[3], datatype) if s == 4 else 0)
    return out


def datatype_text(datatype):
    return "float[8]" if datatype == "float" else "integer[1]"


def read_dump(path, datatype):
    if datatype == "float":
        return read_doubles(path)
    return read_bytes(path)


# ---- Reading ----
statements = [PROLOGUE]
wanted = []  # (label, dump path, expected values)
for name, w, h, data, pixels in fixtures:
    path = os.path.join(work, name + ".png")
    text = base64.b64encode(data).decode()
    s = len(pixels[0])
    natural = {1: 1, 3: 3, 4: 4}[s]
    for datatype in ("int", "float"):
        # new Arrays, C_order, from the file and from the text
        out = os.path.join(work, f"{name}_{datatype}_new.bin")
        statements.append(f'X := iolib(4, "{path}", PNG, datatype = {datatype_text(datatype)}): fclose("{path}"):\n')
        statements.append(dump_statement("X", out))
        wanted.append((f"{name} file {datatype}", out, expected(pixels, natural, datatype)))
        out = os.path.join(work, f"{name}_{datatype}_text.bin")
        flag = ", integer" if datatype == "int" else ""
        statements.append(f'X := Base64PNGToImage("{text}"{flag}):\n')
        statements.append(dump_statement("X", out))
        wanted.append((f"{name} text {datatype}", out, expected(pixels, natural, datatype)))
        # given Arrays of every channel count in both orders
        for k in (1, 3, 4):
            for order in ("C_order", "Fortran_order"):
                out = os.path.join(work, f"{name}_{datatype}_{k}_{order}.bin")
                bounds = f"1..{h}, 1..{w}" + (f", 1..{k}" if k > 1 else "")
                statements.append(f'X := Array({bounds}, datatype = {datatype_text(datatype)}, order = {order}): '
                                  f'iolib(4, "{path}", PNG, X): fclose("{path}"):\n')
                statements.append(dump_statement("X", out))
                values = expected(pixels, k, datatype)
                if order == "Fortran_order":
                    values = to_fortran(values, h, w, k)
                wanted.append((f"{name} into {k} channels {order} {datatype}", out, values))

output = run_kovra("".join(statements), work)
lines = [line for line in output.splitlines() if line not in INTERLACE_WARNINGS]
check(not any("Error" in line or "Warning" in line for line in lines), "reading: " + "\n".join(lines)[:2000])
# once per read of the interlaced fixture: 2 datatypes x (file, text and 6 given Arrays)
check(output.count(INTERLACE) == 16, f"interlace warnings: {output.count(INTERLACE)}")
for label, out, values in wanted:
    if not os.path.exists(out):
        check(False, f"{label}: no dump")
        continue
    got = read_dump(out, "float" if label.endswith("float") else "int")
    check(got == values, f"{label}: {got[:12]} != {values[:12]}")


# ---- Writing ----
def model_byte(v, datatype):
    if datatype == "int":
        return v & 255
    if math.isnan(v):
        return 0
    return int(min(max(v, 0.0), 1.0) * 255 + 0.5000000000001)


def literal(v, datatype):
    if datatype == "int":
        return str(v - 256 if v > 127 else v)
    return "Float(undefined)" if math.isnan(v) else repr(v)


statements = [PROLOGUE]
written = []
for k in (1, 3, 4):
    for datatype in ("int", "float"):
        for order in ("C_order", "Fortran_order"):
            h, w = shape()
            if datatype == "int":
                values = [R.randrange(256) for _ in range(h * w * k)]
            else:
                # binary fractions are exact in decimal: the Array holds these doubles
                values = [R.randrange(-200, 1300) / 1024 for _ in range(h * w * k)]
                values[R.randrange(len(values))] = float("nan")
            if k == 4 and R.random() < 0.5:
                for p in range(h * w):
                    values[p * 4 + 3] = 0  # opaque: alpha 255 in the file
            nested = "[" + ",".join(
                "[" + ",".join(
                    ("[" + ",".join(literal(values[(i * w + j) * k + c], datatype) for c in range(k)) + "]")
                    if k > 1 else literal(values[i * w + j], datatype) for j in range(w)) + "]"
                for i in range(h)) + "]"
            bounds = f"1..{h}, 1..{w}" + (f", 1..{k}" if k > 1 else "")
            name = f"w{k}_{datatype}_{order}"
            path = os.path.join(work, name + ".png")
            textpath = os.path.join(work, name + ".txt")
            statements.append(f'A := Array({bounds}, {nested}, datatype = {datatype_text(datatype)}, order = {order}):\n'
                              f'printf("{name} %d\\n", iolib(5, "{path}", A, PNG)): fclose("{path}"):\n'
                              f'iolib(5, "{textpath}", ImageToBase64PNG(A)): fclose("{textpath}"):\n')
            written.append((name, path, textpath, h, w, k, [model_byte(v, datatype) for v in values]))

output = run_kovra("".join(statements), work)
check("Error" not in output, "writing: " + output[:2000])
counts = dict(line.split() for line in output.splitlines() if line.startswith("w"))
for name, path, textpath, h, w, k, bytes_expected in written:
    if not os.path.exists(path):
        check(False, f"{name}: not written")
        continue
    data = open(path, "rb").read()
    check(counts.get(name) == str(len(data)), f"{name}: count {counts.get(name)} for {len(data)} bytes")
    report = run(["pngcheck", "-v", path]).decode()
    check("No errors detected" in report, f"{name}: pngcheck: {report}")
    parts = chunks(data)
    ihdr = parts[0][1]
    width, height, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", ihdr)
    check((width, height, depth, ctype, interlace) == (w, h, 8, {1: 0, 3: 2, 4: 6}[k], 0),
          f"{name}: IHDR {width} {height} {depth} {ctype} {interlace}")
    idat = b"".join(d for kind, d in parts if kind == b"IDAT")
    check(idat[1] >> 6 == 1, f"{name}: zlib FLEVEL {idat[1] >> 6}")
    # the fourth channel holds transparency: the file holds standard alpha
    if k == 4:
        for p in range(h * w):
            bytes_expected[p * 4 + 3] = 255 - bytes_expected[p * 4 + 3]
    raw = run([CONVERT, path, "-depth", "8", {1: "gray", 3: "rgb", 4: "rgba"}[k] + ":-"])
    check(list(raw) == bytes_expected, f"{name}: ImageMagick decodes {list(raw)[:12]} != {bytes_expected[:12]}")
    text = open(textpath, "rb").read().decode()
    check(text == base64.b64encode(data).decode(), f"{name}: base64 text is not the file's bytes")
    check(len(text) == 4 * math.ceil(len(data) / 3) and "\n" not in text, f"{name}: base64 length {len(text)}")

finish()
