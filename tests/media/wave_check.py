"""WAVE files against independent models and programs.

Reading: PCM fixtures of random samples (8, 12, 16, 24 and 32 bits; odd
chunks, LIST and pad bytes; IEEE float of 32 and 64 bits) made with struct,
and PCM files written by sox, read under the three mappings, both orders,
sample ranges and channel sets; the values equal a model of the format in
plain Python. ADPCM files made by sox (with their "fact" chunk, and with it
taken out) equal sox's own decoding to 16 bits. Writing: random Arrays in both
orders are written and read back by soxi, sox's stats and Python's wave; the
samples equal the writer's model; IEEE float files are checked with struct.
"""
import os
import struct
import subprocess
import sys
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from media_check import (KOVRA, check, dump_statement, finish, need, read_doubles, rng, run, run_kovra,  # noqa: E402
                         scratch)

need(KOVRA, "sox", "soxi")
R = rng()
D = scratch()


def chunk(cid, body):
    pad = b"\0" if len(body) & 1 else b""
    return cid + struct.pack("<I", len(body)) + body + pad


def riff(*chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def fmt_chunk(tag, channels, rate, bits):
    b = (bits + 7) // 8
    return chunk(b"fmt ", struct.pack("<HHIIHH", tag, channels, rate, rate * channels * b, channels * b, bits))


def pcm_value(u, bits, mapping):
    """The value of one sample's container u (unsigned) under a mapping."""
    nb = (bits + 7) // 8
    j = ((1 << (bits - 1)) - 1) << (8 * nb - bits)
    p = float(j) + 1 if mapping == "min" else float(j)
    q = float(j) if mapping == "max" else float(j) + 1
    if nb == 1:
        d = u - 128
        return d / p if d >= 0 else (d | ~j) / q
    if not (u >> (8 * nb - 1)) & 1:
        return u / p
    return (u | ~j) / q


def select(frames, lo, hi, channels):
    """Frames lo..hi-1 (0-based) of the chosen channels (0-based)."""
    return [[f[c] for c in channels] for f in frames[lo:hi]]


def as_elements(rows, k, order):
    n = len(rows)
    if order == "C_order":
        return [v for r in rows for v in r]
    return [rows[t][c] for c in range(k) for t in range(n)]


def same(a, b):
    return len(a) == len(b) and all(x == y or (x != x and y != y) for x, y in zip(a, b))


# ---- Reading: random PCM and float fixtures ----
cases = []  # (file, options text, expected element list, what)
for n_case in range(40):
    bits = R.choice([8, 12, 16, 24, 32, 5, 20])
    nb = (bits + 7) // 8
    ch = R.randint(1, 3)
    n = R.randint(0, 30)
    containers = [[R.randrange(256 ** nb) & ~((1 << (8 * nb - bits)) - 1) for _ in range(ch)] for _ in range(n)]
    # The extremes appear in every file that has room for them.
    if n >= 2:
        containers[0][0] = ((1 << (bits - 1)) - 1) << (8 * nb - bits)
        containers[1][0] = 1 << (8 * nb - 1)
        if nb == 1:
            containers[0][0] ^= 0x80
            containers[1][0] = 0
    data = b"".join(int.to_bytes(u, nb, "little") for f in containers for u in f)
    extras = []
    if R.random() < 0.5:
        extras.append(chunk(b"LIST", bytes(R.randrange(256) for _ in range(R.randint(0, 9)))))
    head = [fmt_chunk(1, ch, R.choice([8000, 44100, 96000]), bits)]
    if R.random() < 0.3:
        head.append(chunk(b"fact", struct.pack("<I", 999)))
    name = f"p{n_case}.wav"
    open(os.path.join(D, name), "wb").write(riff(*(extras + head + extras), chunk(b"data", data)))
    mapping = R.choice([None, "min", "max"])
    order = R.choice(["C_order", "Fortran_order"])
    opts = ["WAVE", order] + ([mapping] if mapping else [])
    lo, hi = 0, n
    if R.random() < 0.5:
        a = R.randint(1, n + 2)
        b = R.choice([R.randint(0, n + 3), None])
        opts.append(f"{a}..{b if b is not None else 'infinity'}")
        hi = min(b if b is not None else n, n)
        lo = min(a - 1, hi)
    chans = list(range(ch))
    if ch > 1 and R.random() < 0.5:
        chans = sorted(R.sample(range(ch), R.randint(1, ch)))
        opts.append("{" + ", ".join(str(c + 1) for c in reversed(chans)) + "}")
    values = [[pcm_value(u, bits, mapping) for u in f] for f in containers]
    rows = select(values, lo, hi, chans)
    cases.append((name, ", ".join(opts), as_elements(rows, len(chans), order), f"{name} {bits}-bit x{ch} {opts}"))

for n_case, bits in enumerate([32, 64, 32, 64]):
    ch = R.randint(1, 2)
    vals = [[R.uniform(-1.5, 1.5) for _ in range(ch)] for _ in range(R.randint(1, 20))]
    pack = "<f" if bits == 32 else "<d"
    if bits == 32:
        vals = [[struct.unpack("<f", struct.pack("<f", v))[0] for v in f] for f in vals]
    data = b"".join(struct.pack(pack, v) for f in vals for v in f)
    name = f"f{n_case}.wav"
    open(os.path.join(D, name), "wb").write(riff(fmt_chunk(3, ch, 8000, bits), chunk(b"data", data)))
    order = ["C_order", "Fortran_order"][n_case % 2]
    cases.append((name, f"WAVE, {order}, max", as_elements(vals, ch, order), f"{name} float {bits}"))

# PCM files of sox (wavpcm: never WAVE_FORMAT_EXTENSIBLE), compared with the
# data chunk as sox wrote it.
for n_case, (bits, ch) in enumerate([(8, 1), (16, 2), (24, 1), (32, 2)]):
    name = f"s{n_case}.wav"
    run(["sox", "-n", "-t", "wavpcm", "-r", "8000", "-b", str(bits), "-c", str(ch), os.path.join(D, name),
         "synth", "0.004", "sine", "300", "sine", "1100", "vol", "0.9"])
    raw = open(os.path.join(D, name), "rb").read()
    at = raw.index(b"data")
    length = struct.unpack("<I", raw[at + 4:at + 8])[0]
    body = raw[at + 8:at + 8 + length]
    nb = bits // 8
    frames = [[int.from_bytes(body[(t * ch + c) * nb:(t * ch + c + 1) * nb], "little") for c in range(ch)]
              for t in range(length // (nb * ch))]
    rows = [[pcm_value(u, bits, None) for u in f] for f in frames]
    cases.append((name, "WAVE, C_order", as_elements(rows, ch, "C_order"), f"sox {bits}-bit x{ch}"))

# An empty channel set keeps no channel.
cases.insert(0, ("p0.wav", "WAVE, {}", [], "an empty channel set"))
statements = []
for i, (name, opts, _, _) in enumerate(cases):
    statements.append(f'A := iolib(4, "{name}", WAVE{opts[4:]}): iolib(7, "{name}"): '
                      + dump_statement("A", f"out{i}.raw"))
out = run_kovra("".join(statements), D)
for i, (name, opts, want, what) in enumerate(cases):
    path = os.path.join(D, f"out{i}.raw")
    got = read_doubles(path) if os.path.exists(path) else None
    check(got is not None and same(got, want), f"read {what}: {got if got is None else got[:6]} != {want[:6]}")
check("Error" not in out, f"kernel errors: {out[:400]}")

# ---- A stream that cannot seek (a FIFO): the samples are gathered as they come ----
# Each FIFO is filled before the kernel opens it: a reader of ours holds the
# pipe, so that what was written stays until the kernel reads it and the end
# of the input comes as soon as it has (no writer is left).
fifo_cases = []
held = []


def filled_fifo(name, data):
    path = os.path.join(D, name)
    os.mkfifo(path)
    held.append(os.open(path, os.O_RDONLY | os.O_NONBLOCK))
    w = os.open(path, os.O_WRONLY)
    os.write(w, data)
    os.close(w)
    return path


for n_case, (name, opts, want, what) in enumerate(cases[:6] + cases[-2:]):
    fifo_cases.append((filled_fifo(f"fifo{n_case}", open(os.path.join(D, name), "rb").read()), opts, want, what))
# A data chunk that claims more than the file holds ends in the end-of-file error.
short = filled_fifo("fifo_short", riff(fmt_chunk(1, 1, 8000, 16)) + b"data" + struct.pack("<I", 1 << 30) + b"\1\2\3\4")
statements = []
for i, (fifo, opts, _, _) in enumerate(fifo_cases):
    statements.append(f'A := iolib(4, "{fifo}", WAVE{opts[4:]}): iolib(7, "{fifo}"): '
                      + dump_statement("A", f"fifo{i}.raw"))
statements.append(f'iolib(4, "{short}", WAVE);\n')
out = run_kovra("".join(statements), D, timeout=60)
for fd in held:
    os.close(fd)
for i, (_, _, want, what) in enumerate(fifo_cases):
    path = os.path.join(D, f"fifo{i}.raw")
    got = read_doubles(path) if os.path.exists(path) else None
    check(got is not None and same(got, want), f"read from a FIFO {what}")
check(out.count("Error, ") == 1 and "WAVE Error: unexpected end of file" in out, f"FIFO errors: {out[-300:]}")

# ---- ADPCM made by sox, against sox's decoding ----
adpcm = []
for n_case, ch in enumerate([1, 2, 1]):
    src = os.path.join(D, f"a{n_case}src.wav")
    run(["sox", "-n", "-t", "wavpcm", "-r", "8000", "-b", "16", "-c", str(ch), src, "synth",
         str(0.02 + 0.03 * n_case), "sine", "440", "sine", "1300"])
    ad = os.path.join(D, f"a{n_case}.wav")
    run(["sox", src, "-e", "ms-adpcm", ad])
    raw = open(ad, "rb").read()
    check(b"fact" in raw, f"sox ADPCM file {n_case} has a fact chunk")
    fact, = struct.unpack("<I", raw[raw.index(b"fact") + 8:raw.index(b"fact") + 12])
    dec = os.path.join(D, f"a{n_case}dec.raw")
    run(["sox", ad, "-t", "raw", "-e", "signed-integer", "-b", "16", dec])
    pcm = open(dec, "rb").read()
    ints = list(struct.unpack(f"<{len(pcm) // 2}h", pcm))
    adpcm.append((f"a{n_case}.wav", ch, ints, fact))
    # The same file without its fact chunk: the frames are counted from the data.
    at = raw.index(b"fact")
    flen = struct.unpack("<I", raw[at + 4:at + 8])[0]
    nofact = raw[:at] + raw[at + 8 + flen + (flen & 1):]
    nofact = nofact[:4] + struct.pack("<I", len(nofact) - 8) + nofact[8:]
    open(os.path.join(D, f"b{n_case}.wav"), "wb").write(nofact)
    fmt_at = raw.index(b"fmt ")
    align, = struct.unpack("<H", raw[fmt_at + 8 + 12:fmt_at + 8 + 14])
    spb, = struct.unpack("<H", raw[fmt_at + 8 + 18:fmt_at + 8 + 20])
    data_at = raw.index(b"data")
    length, = struct.unpack("<I", raw[data_at + 4:data_at + 8])
    counted = (length // align) * spb
    r = length % align
    if r >= 7 * ch:
        counted += min(spb, 2 + 2 * (r - 7 * ch) // ch)
    adpcm.append((f"b{n_case}.wav", ch, ints, counted))

statements = []
for i, entry in enumerate(adpcm):
    statements.append(f'A := iolib(4, "{entry[0]}", WAVE, C_order): iolib(7, "{entry[0]}"): '
                      + dump_statement("A", f"ad{i}.raw"))
out = run_kovra("".join(statements), D)
check("Error" not in out, f"kernel errors on ADPCM: {out[:400]}")
for i, entry in enumerate(adpcm):
    name, ch, ints = entry[:3]
    path = os.path.join(D, f"ad{i}.raw")
    got = read_doubles(path) if os.path.exists(path) else []
    back = [round(v * 32767) if v >= 0 else round(v * 32768) for v in got]
    exact = all(v == (b / 32767 if b >= 0 else b / 32768) for v, b in zip(got, back))
    # sox's "fact" holds the frames it was given; it decodes the whole last block.
    check(len(got) == entry[3] * ch, f"{name}: {len(got)} values, {entry[3]} frames x {ch} expected")
    n = min(len(got), len(ints))
    bad = [t for t in range(n) if back[t] != ints[t]][:5]
    check(exact and n > 0 and not bad, f"{name}: ADPCM samples differ from sox's decoding at {bad}: {[(back[t], ints[t]) for t in bad]}")

# ---- Writing, read back by soxi, sox's stats and Python's wave ----


def writer_ints(x, bits, mapping):
    v = (1 << (bits - 1)) - 1
    p = float(v + 1) if mapping == "min" else float(v)
    q = float(v) if mapping == "max" else float(v + 1)
    if x != x or x > 1:
        return v
    if x < -1:
        return -v if mapping == "max" else -(v + 1)
    if x < 0:
        return int(x * q - 0.5)
    return min(int(x * p + 0.5), v) if mapping == "min" else int(x * p + 0.5)


writes = []
for n_case in range(12):
    bits = R.choice([8, 16, 24, 32, 12])
    ch = R.randint(1, 3)
    n = R.randint(1, 25)
    frames = [[R.choice([R.uniform(-1.2, 1.2), 1.0, -1.0, 0.0, 0.5, -0.5]) for _ in range(ch)] for _ in range(n)]
    order = R.choice(["C_order", "Fortran_order"])
    mapping = R.choice([None, "min", "max"])
    rate = R.choice([8000, 11025, 48000])
    writes.append((f"w{n_case}.wav", frames, bits, ch, order, mapping, rate, 1))
for n_case, bits in enumerate([32, 64]):
    frames = [[R.uniform(-2, 2)] for _ in range(7)]
    writes.append((f"v{n_case}.wav", frames, bits, 1, "Fortran_order", None, 8000, 3))

statements = []
for name, frames, bits, ch, order, mapping, rate, tag in writes:
    rows = ", ".join("[" + ", ".join(repr(v) for v in f) + "]" for f in frames)
    array = (f"Array([{rows}], datatype = float[8], order = {order}, attributes = [{rate}, {bits}, {tag}])" if ch > 1
             else f"Array([{', '.join(repr(f[0]) for f in frames)}], datatype = float[8], order = {order}, "
                  f"attributes = [{rate}, {bits}, {tag}])")
    statements.append(f'n := iolib(5, "{name}", {array}, WAVE{", " + mapping if mapping else ""}): iolib(7, "{name}"): '
                      f'printf("%s %d\\n", "{name}", n):\n')
out = run_kovra("".join(statements), D)
for name, frames, bits, ch, order, mapping, rate, tag in writes:
    path = os.path.join(D, name)
    nb = (bits + 7) // 8
    size = 44 + len(frames) * ch * nb
    check(f"{name} {size}" in out, f"{name}: answer {size} expected in {out[:300]}")
    if not os.path.exists(path):
        check(False, f"{name} not written")
        continue
    raw = open(path, "rb").read()
    check(len(raw) == size, f"{name}: {len(raw)} bytes, {size} expected")
    hdr = struct.unpack("<4sI4s4sIHHIIHH4sI", raw[:44])
    check(hdr == (b"RIFF", size - 8, b"WAVE", b"fmt ", 16, tag, ch, rate, rate * ch * nb, ch * nb, bits, b"data",
                  size - 44), f"{name}: header {hdr}")
    if tag == 3:
        pack = "<f" if bits == 32 else "<d"
        got = [struct.unpack(pack, raw[44 + i * nb:44 + (i + 1) * nb])[0] for i in range(len(frames))]
        want = [struct.unpack(pack, struct.pack(pack, f[0]))[0] for f in frames]
        check(got == want, f"{name}: float samples {got[:4]} != {want[:4]}")
        continue
    want = []
    for f in frames:
        for x in f:
            i = writer_ints(x, bits, mapping) << (8 * nb - bits)
            want.append((i + 128) & 0xFF if nb == 1 else i & ((1 << (8 * nb)) - 1))
    got = [int.from_bytes(raw[44 + i * nb:44 + (i + 1) * nb], "little") for i in range(len(want))]
    check(got == want, f"{name}: samples {got[:6]} != {want[:6]} ({bits} bits, {mapping}, {order})")
    if bits % 8:
        continue  # sox reads no PCM of 12 bits
    info = run(["soxi", path]).decode()
    check(f"Channels       : {ch}" in info and f"Sample Rate    : {rate}" in info
          and f"= {len(frames)} samples" in info, f"{name}: soxi says {info}")
    stats = subprocess.run(["sox", path, "-n", "stats"], capture_output=True, text=True)
    check(stats.returncode == 0 and "Num samples" in stats.stderr, f"{name}: sox stats: {stats.stderr[:200]}")
    with wave.open(path, "rb") as w:
        check(w.getparams()[:4] == (ch, nb, rate, len(frames)), f"{name}: wave says {w.getparams()}")
        check(w.readframes(len(frames)) == raw[44:], f"{name}: wave's frames differ")

finish()
