"""JPEG reading and writing against libjpeg's own tools.

Reading: random pictures made by cjpeg and ImageMagick (gray and colour,
baseline, progressive, restart markers, no chroma subsampling) are read by the
kernel from files and from base64 text into new and given Arrays (2-D, 3-D
and 4-channel, both orders, both datatypes); every element must equal the
model built from djpeg -pnm's samples by the sample and gray rules. A file
cut short must read like djpeg reads it, with the library's warning.

Writing: smooth random pictures of every shape, order and datatype are
written at quality 90; identify must report the quality and colour space,
djpeg must decode the file to within a mean absolute error of 2, and the
count must be the file's length. Flat gray pictures check the element-to-byte
rule exactly (1.7, -0.2, 0.5, NaN), and quality 75.5 must give 76.
"""
import base64
import math
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from media_check import (CONVERT, IDENTIFY, check, dump_statement, finish, need, read_bytes, read_doubles, rng,
                         run, run_kovra, scratch)

need(CONVERT, IDENTIFY, "cjpeg", "djpeg")

K1, K2, K3 = 0.001176470588235294, 0.002313725490196078, 0.00043137254901960784
R = rng()
WORK = scratch()
BIND = "Base64JPEGToImage := proc() option builtin = Base64JPEGToImage; end proc:\n"


def pnm(data):
    """(width, height, channels, samples) of djpeg's -pnm output."""
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    magic, w, h, top = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    assert top == 255, top
    return w, h, 1 if magic == b"P5" else 3, list(data[at + 1:])


def djpeg(path):
    p = subprocess.run(["djpeg", "-pnm", path], capture_output=True)
    return pnm(p.stdout)


def model(h, w, c, samples, k, order, floats):
    """The element data the kernel must store: the scanline table and the
    sample and gray rules, in the Array's own order."""
    out = [0] * (h * w * k)
    for i in range(h):
        for j in range(w):
            px = samples[(i * w + j) * c:(i * w + j) * c + c]
            if k == 1:
                if c == 1:
                    vals = [px[0] / 255.0 if floats else px[0]]
                else:
                    r, g, b = px
                    vals = [r * K1 + g * K2 + b * K3 if floats else int(r * 0.3 + g * 0.59 + b * 0.11 + 0.5000000000001)]
            else:
                rgb = [px[0]] * 3 if c == 1 else px
                vals = [s / 255.0 if floats else s for s in rgb] + ([0.0 if floats else 0] if k == 4 else [])
            for ch, v in enumerate(vals):
                pos = (i * w + j) * k + ch if order == "C_order" else i + j * h + ch * h * w
                out[pos] = v
    return out


def make_fixtures():
    """Random pictures through cjpeg and ImageMagick: (path, how made)."""
    fixtures = []
    ways = [
        ("cjpeg", ["-quality", "85"], 3), ("cjpeg", ["-quality", "60", "-progressive"], 3),
        ("cjpeg", ["-quality", "95", "-sample", "1x1", "-restart", "1B"], 3), ("cjpeg", ["-grayscale"], 3),
        ("cjpeg", ["-quality", "70"], 1), ("cjpeg", ["-quality", "90", "-progressive"], 1),
        ("convert", ["-quality", "80"], 3), ("convert", ["-quality", "50"], 1),
    ]
    for n, (tool, opts, c) in enumerate(ways):
        w, h = R.randint(1, 37), R.randint(1, 29)
        raw = bytes(R.randrange(256) for _ in range(w * h * c))
        path = os.path.join(WORK, f"in{n}.jpg")
        if tool == "cjpeg":
            header = f"{'P6' if c == 3 else 'P5'}\n{w} {h}\n255\n".encode()
            run(["cjpeg", *opts, "-outfile", path], input=header + raw)
        else:
            run([CONVERT, "-size", f"{w}x{h}", "-depth", "8", f"{'rgb' if c == 3 else 'gray'}:-", *opts, path],
                input=raw)
        fixtures.append((path, f"{tool} {' '.join(opts)} {w}x{h}x{c}"))
    return fixtures


def check_reading():
    fixtures = make_fixtures()
    statements, expected = [BIND], []
    for n, (path, how) in enumerate(fixtures):
        w, h, c, samples = djpeg(path)
        text = base64.b64encode(open(path, "rb").read()).decode()
        targets = [("new", c, "C_order", dt) for dt in ("integer[1]", "float[8]")]
        targets += [(k, k, order, dt) for k in (1, 3, 4) for order in ("C_order", "Fortran_order")
                    for dt in ("integer[1]", "float[8]")]
        for t, (given, k, order, dt) in enumerate(targets):
            out = os.path.join(WORK, f"r{n}_{t}.bin")
            if given == "new":
                statements.append(f'A := iolib(4, "{path}", JPEG, datatype = {dt}): fclose("{path}"):\n')
                # The same picture as base64 text reads the same.
                b64 = os.path.join(WORK, f"b{n}_{t}.bin")
                integer = ", integer" if dt == "integer[1]" else ""
                statements.append(f'B := Base64JPEGToImage("{text}"{integer}):\n' + dump_statement("B", b64))
                expected.append((b64, f"{how}: base64 text, {dt}", model(h, w, c, samples, k, order, dt == "float[8]"),
                                 dt))
            else:
                dims = f"1..{h}, 1..{w}" + (f", 1..{k}" if k > 1 else "")
                statements.append(f'A := Array({dims}, datatype = {dt}, order = {order}): '
                                  f'iolib(4, "{path}", JPEG, A): fclose("{path}"):\n')
            statements.append(dump_statement("A", out))
            expected.append((out, f"{how}: into {given} {k} {order} {dt}",
                             model(h, w, c, samples, k, order, dt == "float[8]"), dt))
    output = run_kovra("".join(statements), WORK)
    check("Error" not in output, f"reading: kernel output {output[:400]!r}")
    for path, what, want, dt in expected:
        got = read_bytes(path) if dt == "integer[1]" and os.path.exists(path) else (
            read_doubles(path) if os.path.exists(path) else None)
        check(got == want, f"reading {what}")


def check_cut_short():
    """A file cut inside its scan data: the library's warning, then the
    picture as djpeg decodes it (the same library, the same end marker)."""
    w, h = 23, 17
    raw = bytes(R.randrange(256) for _ in range(w * h * 3))
    whole = os.path.join(WORK, "whole.jpg")
    run(["cjpeg", "-quality", "90", "-outfile", whole], input=f"P6\n{w} {h}\n255\n".encode() + raw)
    data = open(whole, "rb").read()
    cut = os.path.join(WORK, "cut.jpg")
    open(cut, "wb").write(data[:len(data) * 2 // 3])
    _, _, c, samples = djpeg(cut)
    text = base64.b64encode(data[:len(data) * 2 // 3]).decode()
    for source, out in ((f'iolib(4, "{cut}", JPEG, datatype = integer[1]): fclose("{cut}")', "cut_file.bin"),
                        (f'Base64JPEGToImage("{text}", integer)', "cut_text.bin")):
        path = os.path.join(WORK, out)
        output = run_kovra(BIND + f"A := {source}:\n" + dump_statement("A", path), WORK)
        check("Premature end of JPEG file" in output, f"cut short ({out}): warning in {output[:300]!r}")
        check(os.path.exists(path) and read_bytes(path) == model(h, w, c, samples, 3, "C_order", False),
              f"cut short ({out}): samples")


def smooth(h, w, k):
    """Bytes of a smooth random picture (JPEG's easy case), C order."""
    a, b = R.uniform(6, 14), R.uniform(6, 14)
    start = R.uniform(0, 6)
    # Channels apart by a small phase: colour that changes slowly too, as
    # the chroma subsampling of the library's defaults assumes.
    phase = [start + 0.3 * ch for ch in range(k)]
    return [int(127.5 + 100 * math.sin(i / a + phase[ch]) * math.cos(j / b - phase[ch]))
            for i in range(h) for j in range(w) for ch in range(k)]


def to_order(values, h, w, k, order):
    if order == "C_order":
        return values
    out = [0] * (h * w * k)
    for i in range(h):
        for j in range(w):
            for ch in range(k):
                out[i + j * h + ch * h * w] = values[(i * w + j) * k + ch]
    return out


def check_writing():
    cases, statements = [], []
    for n, (k, order, dt) in enumerate((k, order, dt) for k in (1, 3, 4) for order in ("C_order", "Fortran_order")
                                       for dt in ("integer[1]", "float[8]")):
        h, w = R.randint(8, 40), R.randint(8, 40)
        pixels = smooth(h, w, k)
        data = to_order(pixels, h, w, k, order)
        raw = os.path.join(WORK, f"w{n}.raw")
        with open(raw, "wb") as f:
            if dt == "integer[1]":
                f.write(bytes(data))
            else:
                # Bytes b as b/255 exactly, so that the element-to-byte rule gives b back.
                import struct
                f.write(struct.pack(f"<{len(data)}d", *[b / 255.0 for b in data]))
        out = os.path.join(WORK, f"w{n}.jpg")
        dims = f"1..{h}, 1..{w}" + (f", 1..{k}" if k > 1 else "")
        statements.append(f'A := Array({dims}, datatype = {dt}, order = {order}): iolib(4, "{raw}", A): '
                          f'fclose("{raw}"):\nprintf("count %d\\n", iolib(5, "{out}", A, JPEG = 90)): '
                          f'fclose("{out}"):\n')
        cases.append((out, h, w, k, pixels, f"{k} channels {order} {dt}"))
    # Flat gray pictures at quality 100 decode exactly: the element-to-byte rule.
    flats = [("1.7", 255), ("-0.2", 0), ("0.5", 128), ("Float(undefined)", 0), ("0.25", 64)]
    for n, (fill, byte) in enumerate(flats):
        out = os.path.join(WORK, f"f{n}.jpg")
        statements.append(f'iolib(5, "{out}", Array(1..9, 1..7, fill = {fill}, datatype = float[8]), JPEG = 100): '
                          f'fclose("{out}"):\n')
    q = os.path.join(WORK, "q.jpg")
    statements.append(f'iolib(5, "{q}", Array(1..16, 1..16, 1..3, fill = 0.3, datatype = float[8]), JPEG = 75.5): '
                      f'fclose("{q}"):\n')
    output = run_kovra("".join(statements), WORK)
    counts = [int(line.split()[1]) for line in output.splitlines() if line.startswith("count ")]
    check(len(counts) == len(cases), f"writing: kernel output {output[:400]!r}")
    check(output.count("Warning, alpha channel will not be written to") == 4, "writing: one warning per 4-channel Array")
    for (out, h, w, k, pixels, what), count in zip(cases, counts):
        check(count == os.path.getsize(out), f"writing {what}: count {count}, file {os.path.getsize(out)}")
        quality = run([IDENTIFY, "-format", "%Q %[colorspace]", out]).decode()
        check(quality == ("90 Gray" if k == 1 else "90 sRGB"), f"writing {what}: identify {quality!r}")
        fw, fh, c, samples = djpeg(out)
        check((fw, fh, c) == (w, h, 1 if k == 1 else 3), f"writing {what}: decoded as {fw}x{fh}x{c}")
        want = [pixels[p * k + ch] for p in range(h * w) for ch in range(c)]
        if len(samples) == len(want):
            mae = sum(abs(x - y) for x, y in zip(samples, want)) / len(want)
            check(mae < 2, f"writing {what}: mean absolute error {mae:.3f}")
    for n, (fill, byte) in enumerate(flats):
        fw, fh, c, samples = djpeg(os.path.join(WORK, f"f{n}.jpg"))
        check((fw, fh, c) == (7, 9, 1) and set(samples) == {byte}, f"writing fill {fill}: {sorted(set(samples))}")
    check(run([IDENTIFY, "-format", "%Q", q]).decode() == "76", "quality 75.5 is written as 76")


check_reading()
check_cut_short()
check_writing()
finish()
