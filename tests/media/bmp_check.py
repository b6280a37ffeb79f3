"""BMP reading and writing against ImageMagick and models of the format.

Fixtures are made from random bytes: 24-bit and palette files (1, 4 and 8
bits, colour and gray) by ImageMagick as BMP3, and 16- and 32-bit files, the
108- and 124-byte headers, negative heights, indexes past the palette and
compression 3 with `struct`. Each is read into new and given Arrays of both
datatypes and both orders, and the elements are compared with the bytes the
fixture was made from. Files the kernel writes are read back by ImageMagick,
their headers checked field by field. One large file and one cut short come
through a named pipe, whose length cannot be known in advance.
"""
import base64
import math
import os
import struct
import threading

from media_check import (CONVERT, check, finish, need, read_bytes, read_doubles, rng, run, run_kovra, scratch,
                         to_fortran)

need(CONVERT)
R = rng()
WORK = scratch()
ROUNDING = 0.5000000000001
K1, K2, K3 = 0.001176470588235294, 0.002313725490196078, 0.00043137254901960784
HEADER = '<2sIHHIIiiHHIIiiII'


def path(name):
    return os.path.join(WORK, name)


def trunc_clamped(v, lo, hi):
    if math.isnan(v):
        return 0
    return lo if v <= lo else hi if v >= hi else int(v)


def gray_level(r, g, b, m):
    return trunc_clamped((r * K1 + g * K2 + b * K3) * 255 + ROUNDING, 0, m)


def element_byte(c, m):
    """A component of maximum m as an integer[1] element, as the reader makes it."""
    return trunc_clamped(min(max(c / m, 0.0), 1.0) * 255 + ROUNDING, 0, 255)


def float_byte(v):
    """A float[8] element as the byte the writer puts in the file."""
    if math.isnan(v):
        return 0
    return int(min(max(v, 0.0), 1.0) * 255 + ROUNDING)


def bmp_bytes(w, h, bits, rows, palette=b'', header=40, compression=0, colours=0, gap=b''):
    """A BMP file: rows are the file's rows in file order, each already padded."""
    offset = 14 + header + len(palette) + len(gap)
    info = struct.pack('<IiiHHIIiiII', header, w, h, 1, bits, compression, 0, 2835, 2835, colours, 0)
    info += bytes(R.randrange(256) for _ in range(header - 40))
    data = b''.join(rows)
    return b'BM' + struct.pack('<IHHI', offset + len(data), 0, 0, offset) + info + palette + gap + data


def padded(row):
    return row + b'\0' * ((4 - len(row) % 4) % 4)


# ---- Fixtures: (file name, height, width, expected components) ----
# expected is a list of rows of (r, g, b) with the maximum m, or None when
# the file is expected to be refused (then the message).
fixtures = []


def add(name, data, h, w, pixels, m, gray=False):
    open(path(name), 'wb').write(data)
    fixtures.append((name, h, w, pixels, m, gray))


def random_rgb(h, w):
    return [[tuple(R.randrange(256) for _ in range(3)) for _ in range(w)] for _ in range(h)]


def rgb_raw(pixels):
    return bytes(c for row in pixels for px in row for c in px)


def magick(name, h, w, raw, kind, extra=()):
    run([CONVERT, '-size', f'{w}x{h}', '-depth', '8', f'{kind}:-', *extra, '-compress', 'None', f'BMP3:{path(name)}'],
        input=raw)
    return struct.unpack(HEADER, open(path(name), 'rb').read(54))


# 24-bit by ImageMagick
for n in range(4):
    h, w = R.randrange(1, 12), R.randrange(1, 12)
    px = random_rgb(h, w)
    hdr = magick(f'm24_{n}.bmp', h, w, rgb_raw(px), 'rgb')
    check(hdr[9] == 24, f'm24_{n}: ImageMagick wrote {hdr[9]} bits')
    fixtures.append((f'm24_{n}.bmp', h, w, px, 255, False))

# palette files by ImageMagick: few colours give 1, 4 or 8 bits
for n, count in enumerate([2, 2, 11, 16, 90, 200]):
    h, w = R.randrange(2, 14), R.randrange(2, 14)
    # colours far apart: ImageMagick's quantizer merges close ones
    colours = R.sample([(r, g, b) for r in range(0, 256, 51) for g in range(0, 256, 51) for b in range(0, 256, 51)],
                       count)
    px = [[R.choice(colours) for _ in range(w)] for _ in range(h)]
    hdr = magick(f'mp_{n}.bmp', h, w, rgb_raw(px), 'rgb', ('-type', 'Palette'))
    fixtures.append((f'mp_{n}.bmp', h, w, px, 255, False))
    check(hdr[9] in (1, 4, 8), f'mp_{n}: ImageMagick wrote {hdr[9]} bits, not a palette')

# gray palettes by ImageMagick: read as H x W (levels far apart, which
# ImageMagick keeps exactly)
for n, count in enumerate([2, 9, 16]):
    h, w = R.randrange(1, 12), R.randrange(1, 12)
    chosen = R.sample(range(0, 256, 17), count)
    levels = [R.choice(chosen) for _ in range(h * w)]
    hdr = magick(f'mg_{n}.bmp', h, w, bytes(levels), 'gray', ('-type', 'Palette'))
    check(hdr[9] in (1, 4, 8), f'mg_{n}: ImageMagick wrote {hdr[9]} bits, not a palette')
    px = [[(levels[i * w + j],) * 3 for j in range(w)] for i in range(h)]
    fixtures.append((f'mg_{n}.bmp', h, w, px, 255, True))

# 16 and 32 bits, longer headers, top-down rows, by struct
for n, (bits, header, top_down) in enumerate([(16, 40, False), (16, 124, True), (32, 108, False), (32, 40, True),
                                             (24, 124, True)]):
    h, w = R.randrange(1, 9), R.randrange(1, 9)
    px, rows = [], []
    for i in range(h):
        row, line = [], b''
        for j in range(w):
            if bits == 16:
                v = R.randrange(65536)
                row.append(((v >> 10) & 31, (v >> 5) & 31, v & 31))
                line += struct.pack('<H', v)
            else:
                b, g, r = (R.randrange(256) for _ in range(3))
                row.append((r, g, b))
                line += bytes([b, g, r]) + (bytes([R.randrange(256)]) if bits == 32 else b'')
        px.append(row)
        rows.append(padded(line))
    if not top_down:
        rows.reverse()
    add(f's{bits}_{n}.bmp', bmp_bytes(w, -h if top_down else h, bits, rows, header=header,
                                     gap=bytes(R.randrange(1, 4))), h, w, px, 31 if bits == 16 else 255)

# 1, 4 and 8 bits by struct with random palettes, some indexes past the
# entries; the most entries a file may have
for n, bits in enumerate([1, 4, 8, 4, 8]):
    h, w = R.randrange(1, 20), R.randrange(1, 20)
    entries = [R.randrange(1, 2 ** bits + 1), R.randrange(1, 2 ** bits + 1), R.randrange(1, 2 ** bits + 1), 3,
               65536][n]
    palette = [tuple(R.randrange(256) for _ in range(3)) for _ in range(entries)]
    px, rows = [], []
    for i in range(h):
        idx = [R.randrange(2 ** bits) for _ in range(w)]
        px.append([palette[k] if k < entries else (0, 0, 0) for k in idx])
        acc, nbits, line = 0, 0, b''
        for k in idx:
            acc, nbits = (acc << bits) | k, nbits + bits
            if nbits == 8:
                line, acc, nbits = line + bytes([acc]), 0, 0
        if nbits:
            line += bytes([acc << (8 - nbits)])
        rows.append(padded(line))
    rows.reverse()
    pal = b''.join(bytes([b, g, r, 0]) for r, g, b in palette)
    add(f'p{bits}_{n}.bmp', bmp_bytes(w, h, bits, rows, palette=pal, colours=entries), h, w, px, 255,
        gray=all(r == g == b for r, g, b in palette))

# an 8-bit gray palette of 256 levels, gap bytes before the pixels
h, w = R.randrange(1, 12), R.randrange(1, 12)
levels = [[R.randrange(256) for _ in range(w)] for _ in range(h)]
add('gray8.bmp', bmp_bytes(w, h, 8, [padded(bytes(row)) for row in reversed(levels)],
                          palette=b''.join(bytes([i, i, i, 0]) for i in range(256)), gap=b'\7' * 5),
    h, w, [[(v,) * 3 for v in row] for row in levels], 255, gray=True)

refused = {
    'bitfields.bmp': (bmp_bytes(2, 2, 32, [b'\0' * 8] * 2, header=108, compression=3),
                      'BMP Error: compressed (type 3) BMP files are not supported'),
    'os2.bmp': (b'BM' + struct.pack('<IHHIIHHHH', 30, 0, 0, 26, 12, 1, 1, 1, 24) + b'\0\0\0\0',
                'BMP Error: OS/2 BMP files are not supported'),
    'short.bmp': (bmp_bytes(3, 3, 24, [b'\1' * 12] * 2), 'BMP Error: unexpected end of file'),
}
for name, (data, _) in refused.items():
    open(path(name), 'wb').write(data)


def expected_elements(pixels, m, k, integer, gray_into):
    """C-order element values of a read into k channels (k = 1: the gray rule)."""
    out = []
    for row in pixels:
        for r, g, b in row:
            if k == 1:
                c = r if gray_into else gray_level(r, g, b, m)
                vals = [c]
            else:
                vals = [r, g, b] + ([0] if k == 4 else [])
            out += [element_byte(c, m) if integer else c / m for c in vals]
    return out


# ---- Reading ----
# A is unassigned before each read, so that a read that fails dumps nothing.
statements = []
reads = []  # (fixture, dump name, k, integer, order or None for a new Array)
for fx in fixtures:
    name, h, w, pixels, m, gray = fx
    new_k = 1 if gray else 3
    for integer in (True, False):
        dt = 'integer[1]' if integer else 'float[8]'
        dump = f'{name}.{dt[:3]}.new'
        statements.append(f'A := \'A\': A := iolib(4, "{name}", BMP, datatype = {dt}): fclose("{name}"): '
                          f'lprint("{dump}", op(2, A), rtable_options(A, order), rtable_options(A, datatype)): '
                          f'iolib(5, "{dump}", A): fclose("{dump}"):\n')
        reads.append((fx, dump, new_k, integer, 'C_order'))
        for k, order in ((1, 'Fortran_order'), (3, 'C_order'), (4, 'Fortran_order'), (3, 'Fortran_order')):
            dump = f'{name}.{dt[:3]}.{k}.{order}'
            dims = f'0..{h - 1}, 2..{w + 1}' + (f', 1..{k}' if k > 1 else '')
            statements.append(f'A := Array({dims}, datatype = {dt}, order = {order}): '
                              f'iolib(4, "{name}", BMP, A): fclose("{name}"): '
                              f'iolib(5, "{dump}", A): fclose("{dump}"):\n')
            reads.append((fx, dump, k, integer, order))
    # the same bytes as base64 text (the terminal's input lines are not
    # made for a quarter of a megabyte)
    if os.path.getsize(path(name)) > 8192:
        continue
    text = base64.b64encode(open(path(name), 'rb').read()).decode()
    dump = f'{name}.b64'
    statements.append(f'A := \'A\': A := Base64BMPToImage("{text}", integer): iolib(5, "{dump}", A): '
                      f'fclose("{dump}"):\n')
    reads.append((fx, dump, new_k, True, 'C_order'))
for name in refused:
    statements.append(f'iolib(4, "{name}", BMP); fclose("{name}");\n')

out = run_kovra('Base64BMPToImage := proc() option builtin = Base64BMPToImage; end proc:\n' + ''.join(statements),
                WORK)
for fx, dump, k, integer, order in reads:
    name, h, w, pixels, m, gray = fx
    want = expected_elements(pixels, m, k, integer, gray)
    if order == 'Fortran_order':
        want = to_fortran(want, h, w, k)
    if not os.path.exists(path(dump)):
        check(False, f'{dump}: not read')
        continue
    got = read_bytes(path(dump)) if integer else read_doubles(path(dump))
    if integer:
        want = [v & 255 for v in want]
    check(got == want, f'{dump}: elements differ from the fixture')
    if dump.endswith('.new'):
        shape = f'1 .. {h}, 1 .. {w}' + ('' if gray else ', 1 .. 3')
        dt = 'integer[1]' if integer else 'float[8]'
        check(f'"{dump}", {shape}, C_order, {dt}' in out, f'{dump}: shape, order or datatype of the new Array')
for name, (_, message) in refused.items():
    check(f'Error, {message}' in out, f'{name}: expected "{message}"')


# ---- Writing ----
def write_case(n, h, w, k, integer, order):
    count = h * w * k
    if integer:
        values = [R.randrange(256) for _ in range(count)]
        raw = bytes(values)
        want = values
    else:
        values = [R.choice([R.random(), R.uniform(-0.5, 1.5), R.randrange(256) / 255.0, 0.5, float('nan')])
                  for _ in range(count)]
        raw = struct.pack(f'<{count}d', *values)
        want = [float_byte(v) for v in values]
    # values are in C order; a Fortran_order Array reads its raw data in its own order
    data = raw
    if order == 'Fortran_order':
        fvals = to_fortran(values, h, w, k)
        data = bytes(fvals) if integer else struct.pack(f'<{count}d', *fvals)
    open(path(f'w{n}.raw'), 'wb').write(data)
    dims = f'1..{h}, 1..{w}' + (f', 1..{k}' if k > 1 else '')
    dt = 'integer[1]' if integer else 'float[8]'
    stmt = (f'A := Array({dims}, datatype = {dt}, order = {order}): iolib(4, "w{n}.raw", A): fclose("w{n}.raw"): '
            f'lprint("w{n}", iolib(5, "w{n}.bmp", A, BMP)): fclose("w{n}.bmp"):\n')
    return stmt, (n, h, w, k, want)


cases = []
statements = []
shapes = [(1, 1, 1), (3, 5, 3), (2, 3, 1), (7, 6, 4), (5, 9, 1), (4, 1, 3)]
for n in range(16):
    h, w, k = shapes[n] if n < len(shapes) else (R.randrange(1, 11), R.randrange(1, 11), R.choice([1, 3, 4]))
    stmt, case = write_case(n, h, w, k, n % 2 == 0, 'C_order' if n % 4 < 2 else 'Fortran_order')
    statements.append(stmt)
    cases.append(case)
out = run_kovra(''.join(statements), WORK)
warnings = out.count('Warning, alpha channel will not be written to w')
check(warnings == sum(1 for c in cases if c[3] == 4), f'one alpha warning per 4-channel Array, got {warnings}')
for n, h, w, k, want in cases:
    data = open(path(f'w{n}.bmp'), 'rb').read()
    gray = k == 1
    row = ((w if gray else 3 * w) + 3) // 4 * 4
    size = row * h + 54 + (1024 if gray else 0)
    fields = struct.unpack(HEADER, data[:54])
    expect = (b'BM', size, 0, 0, 54 + (1024 if gray else 0), 40, w, h, 1, 8 if gray else 24, 0, 0, 3780, 3780,
              256 if gray else 0, 256 if gray else 0)
    check(fields == expect, f'w{n}: header {fields}, expected {expect}')
    check(len(data) == size and f'"w{n}", {size}' in out, f'w{n}: {len(data)} bytes, answer and header {size}')
    if gray:
        check(data[54:1078] == b''.join(bytes([i, i, i, 0]) for i in range(256)), f'w{n}: gray palette')
        pixels = run([CONVERT, path(f'w{n}.bmp'), '-depth', '8', 'gray:-'])
        check(list(pixels) == want, f'w{n}: ImageMagick reads other gray levels')
    else:
        pixels = run([CONVERT, path(f'w{n}.bmp'), '-depth', '8', 'rgb:-'])
        rgb = [v for i, v in enumerate(want) if k == 3 or i % 4 != 3]
        check(list(pixels) == rgb, f'w{n}: ImageMagick reads other colours')
    # rows bottom-up, padded with zeros
    start = 54 + (1024 if gray else 0)
    pads = [data[start + r * row + (w if gray else 3 * w): start + (r + 1) * row] for r in range(h)]
    check(all(p == b'\0' * len(p) for p in pads), f'w{n}: row padding is not zero')


# ---- Through a named pipe: the reader cannot know the length ----
def feed(fifo, data):
    with open(fifo, 'wb') as f:
        f.write(data)


h, w = 170, 150  # 76,500 bytes of pixels: more than the first buffer
big = random_rgb(h, w)
rows = [padded(bytes(c for r, g, b in row for c in (b, g, r))) for row in reversed(big)]
for name, data in (('big', bmp_bytes(w, h, 24, rows)), ('cut', bmp_bytes(w, h, 24, rows)[:-100])):
    fifo = path(name + '.fifo')
    os.mkfifo(fifo)
    feeder = threading.Thread(target=feed, args=(fifo, data))
    feeder.start()
    out = run_kovra(f'A := iolib(4, "{name}.fifo", BMP, datatype = integer[1]): fclose("{name}.fifo"): '
                    f'iolib(5, "{name}.raw", A): fclose("{name}.raw"):\n', WORK)
    feeder.join()
    if name == 'big':
        check(read_bytes(path('big.raw')) == list(rgb_raw(big)), 'a picture through a pipe')
    else:
        check('Error, BMP Error: unexpected end of file' in out, f'a picture cut short through a pipe: {out!r}')

finish()
