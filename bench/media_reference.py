#!/usr/bin/python3
"""The reference run beside build/bench/media_bench: the kernel's codecs and
image builtins against the peers of bench/media_setup.sh on small random
inputs. Decoded pixels and the files the kernel writes against Pillow;
rtable_scale against scipy.ndimage.map_coordinates; rtable_convolution against
scipy.signal.convolve2d; rtable_rotate against numpy.rot90 for exact turns and a
numpy model of the three shear passes otherwise.

Usage: /usr/bin/python3 bench/media_reference.py [kovra]   (exit 1 on a difference)
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
import scipy.ndimage
import scipy.signal
from PIL import Image

KOVRA = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "build", "kovra")
work = tempfile.mkdtemp(prefix="kovra_media_reference_")
rng = np.random.default_rng(20261230)
failures = 0


def kernel(statements):
    p = subprocess.run([KOVRA, "-q"], input=statements, cwd=work, capture_output=True, text=True, timeout=600)
    out = p.stdout + p.stderr
    if "Error" in out:
        raise RuntimeError(out)
    return out


def report(what, ok, detail=""):
    global failures
    print(f"{'ok  ' if ok else 'FAIL'} {what} {detail}")
    if not ok:
        failures += 1


def load(name, dtype, shape):
    """Element data the kernel wrote raw, as an array of the given shape (C order)."""
    return np.fromfile(os.path.join(work, name), dtype).reshape(shape)


def dump(expr, name, datatype):
    """Statements that write expr's elements in C order to name."""
    return (f'Z := Array({expr}, order = C_order, datatype = {datatype}): '
            f'iolib(5, "{name}", Z): iolib(7, "{name}"):\n')


def array_statement(name, values, datatype, order):
    """Statements that make the Array `name` from values (C order on disk)."""
    raw = f"{name}.raw"
    if datatype == "float[8]":
        values.astype("<f8").tofile(os.path.join(work, raw))
    else:
        values.astype(np.uint8).tofile(os.path.join(work, raw))
    dims = ", ".join(f"1..{n}" for n in values.shape)
    s = f'{name}C := Array({dims}, datatype = {datatype}, order = C_order): '
    s += f'iolib(4, "{raw}", {name}C): iolib(7, "{raw}"):\n'
    s += f'{name} := Array({name}C, datatype = {datatype}, order = {order}):\n'
    return s


# ---- Codecs: decoded pixels and written files against Pillow ----
def codecs():
    for mode, channels in (("RGB", 3), ("L", 1), ("RGBA", 4)):
        h, w = 37, 53
        shape = (h, w, channels) if channels > 1 else (h, w)
        pixels = rng.integers(0, 256, shape, dtype=np.uint8)
        im = Image.fromarray(pixels, mode)
        formats = [("PNG", "png"), ("TIFF", "tif"), ("BMP", "bmp")] if mode != "RGBA" else [("PNG", "png"),
                                                                                            ("TIFF", "tif")]
        for fmt, ext in formats:
            im.save(os.path.join(work, f"in.{ext}"))
            expect = np.asarray(Image.open(os.path.join(work, f"in.{ext}")))
            if fmt == "TIFF" and channels == 4:
                # Pillow writes unassociated alpha, which libtiff's RGBA
                # interface hands on premultiplied.
                expect = expect.astype(np.int64)
                a = expect[:, :, 3:4]
                expect = np.concatenate([(expect[:, :, :3] * a + 127) // 255, a], axis=2).astype(np.uint8)
            if fmt == "PNG" and channels == 4:
                expect = expect.copy()
                expect[:, :, 3] = 255 - expect[:, :, 3]  # the fourth channel is inverted alpha
            kernel(f'B := iolib(4, "in.{ext}", {fmt}, datatype = integer[1]): iolib(7, "in.{ext}"):\n'
                   + dump("B", "out.raw", "integer[1]"))
            got = load("out.raw", np.uint8, expect.shape)
            report(f"decode {fmt} {mode}", np.array_equal(got, expect))
            # Written by the kernel, read by Pillow.
            kernel(array_statement("A", pixels if not (fmt == "PNG" and channels == 4) else
                                   np.dstack([pixels[:, :, :3], 255 - pixels[:, :, 3]]), "integer[1]", "C_order")
                   + f'iolib(5, "w.{ext}", A, {fmt}): iolib(7, "w.{ext}"):\n')
            back = np.asarray(Image.open(os.path.join(work, f"w.{ext}")))
            report(f"write {fmt} {mode}", np.array_equal(back, pixels))
    # JPEG: decoded samples equal Pillow's (the same libjpeg); written at
    # quality 90, within a mean error of 2.
    pixels = (np.mgrid[0:48, 0:64][1] * 4).astype(np.uint8)
    pixels = np.dstack([pixels, pixels[::-1], np.full_like(pixels, 90)])
    Image.fromarray(pixels).save(os.path.join(work, "in.jpg"), quality=85)
    expect = np.asarray(Image.open(os.path.join(work, "in.jpg")))
    kernel('B := iolib(4, "in.jpg", JPEG, datatype = integer[1]): iolib(7, "in.jpg"):\n'
           + dump("B", "out.raw", "integer[1]"))
    report("decode JPEG RGB", np.array_equal(load("out.raw", np.uint8, expect.shape), expect))
    kernel(array_statement("A", pixels, "integer[1]", "C_order") + 'iolib(5, "w.jpg", A, JPEG = 90): iolib(7, "w.jpg"):\n')
    back = np.asarray(Image.open(os.path.join(work, "w.jpg"))).astype(float)
    error = np.abs(back - pixels).mean()
    report("write JPEG quality 90", error < 2, f"(mean error {error:.3f})")


# ---- rtable_scale against map_coordinates ----
def scale():
    for order in ("C_order", "Fortran_order"):
        h, w = 23, 31
        image = rng.random((h, w))
        for f in (1.7, 0.6, 2.0):
            out = kernel(array_statement("A", image, "float[8]", order) + f"B := rtable_scale(A, {f}):\n"
                         + dump("B", "s.raw", "float[8]") + "rtable_dims(B);\n")
            m1, m2 = int(h * f + 0.5), int(w * f + 0.5)
            got = load("s.raw", "<f8", (m1, m2))
            i, j = np.mgrid[0:m1, 0:m2]
            y, x = i / f, j / f  # a factor maps destination i to source i / F
            ref = scipy.ndimage.map_coordinates(image, [y, x], order=3, prefilter=False, mode="nearest")
            inside = (y <= h - 1) & (x <= w - 1)
            diff = np.abs(got - ref)[inside].max()
            report(f"rtable_scale {order} factor {f}", diff < 1e-12, f"(max difference {diff:.2e} inside)")
    # Audio: one channel, zero outside.
    n = 101
    sound = rng.random(n) * 2 - 1
    sound.astype("<f8").tofile(os.path.join(work, "snd.raw"))
    kernel(f'S := Array(1..{n}, datatype = float[8], attributes = [8000, 16, 1]): iolib(4, "snd.raw", S): '
           f'iolib(7, "snd.raw"):\nT := rtable_scale(S, 1.5):\n'
           'iolib(5, "t.raw", T): iolib(7, "t.raw"):\n')
    m = int(n * 1.5 + 0.5)
    got = np.fromfile(os.path.join(work, "t.raw"), "<f8")
    pos = np.arange(m) / 1.5
    ref = scipy.ndimage.map_coordinates(sound, [pos], order=3, prefilter=False, mode="grid-constant", cval=0)
    inside = pos <= n - 1
    diff = np.abs(got - ref)[inside].max() if len(got) == m else float("inf")
    report("rtable_scale audio factor 1.5", diff < 1e-12, f"(max difference {diff:.2e} inside)")


# ---- rtable_convolution against convolve2d ----
def convolution():
    for order in ("C_order", "Fortran_order"):
        for (r, k, n, m) in ((19, 23, 3, 3), (16, 11, 4, 5), (9, 30, 5, 2)):
            data = rng.random((r, k))
            mask = rng.random((n, m))
            for shape in ("full", "valid", "same"):
                kernel(array_statement("A", data, "float[8]", order) + array_statement("M", mask, "float[8]", order)
                       + f"B := rtable_convolution(A, M, shape = {shape}):\n" + dump("B", "c.raw", "float[8]"))
                full = scipy.signal.convolve2d(data, mask, mode="full")
                if shape == "full":
                    ref = full
                elif shape == "valid":
                    ref = scipy.signal.convolve2d(data, mask, mode="valid")
                else:
                    ref = full[n // 2:n // 2 + r, m // 2:m // 2 + k]
                got = load("c.raw", "<f8", ref.shape)
                diff = np.abs(got - ref).max()
                report(f"rtable_convolution {order} {r}x{k} * {n}x{m} {shape}", diff < 1e-12,
                       f"(max difference {diff:.2e})")


# ---- rtable_rotate: exact turns against rot90, other angles against the shear model ----
def shear_model(img, angle, order, background):
    """The three shear passes with linear interpolation, in float arithmetic."""
    e = np.fmod(angle, 2 * np.pi)
    if e > np.pi:
        e -= 2 * np.pi
    elif e < -np.pi:
        e += 2 * np.pi
    half = 0
    if e > np.pi / 2:
        half, e = 1, e - np.pi
    elif e < -np.pi / 2:
        half, e = 1, e + np.pi
    quarter = 0
    if e > np.pi / 4:
        quarter, e = 1, e - np.pi / 2
    elif e < -np.pi / 4:
        quarter, half, e = 1, 1 - half, e + np.pi / 2
    out = img.copy()
    if half:
        out = out[::-1, ::-1]
    if quarter:
        out = np.rot90(out, 1)
    t, s = np.tan(e / 2), np.sin(e)
    passes = [("rows", -t), ("cols", s), ("rows", -t)] if order == "C_order" else [("cols", t), ("rows", -s), ("cols", t)]
    out = out.astype(float).copy()
    for kind, f in passes:
        lines = out if kind == "rows" else out.transpose(1, 0, *range(2, out.ndim))
        count, length = lines.shape[0], lines.shape[1]
        sigma = -0.5 * (count - 1) * f
        new = np.empty_like(lines)
        for i in range(count):
            m0 = np.floor(sigma)
            phi = sigma - m0
            idx = np.arange(length) + int(m0)
            for c in range(lines.shape[2] if lines.ndim == 3 else 1):
                v = lines[i, :, c] if lines.ndim == 3 else lines[i]
                bg = background[c]

                def sample(ix):
                    return np.where((ix >= 0) & (ix < length), v[np.clip(ix, 0, length - 1)], bg)
                res = sample(idx) * (1 - phi) + sample(idx + 1) * phi
                if lines.ndim == 3:
                    new[i, :, c] = res
                else:
                    new[i] = res
            sigma += f
        out = new if kind == "rows" else new.transpose(1, 0, *range(2, new.ndim))
    return out


def rotate():
    for order in ("C_order", "Fortran_order"):
        h, w = 14, 9
        image = rng.random((h, w, 3))
        for degrees, k in ((90, 1), (180, 2), (270, 3), (-90, 3)):
            kernel(array_statement("A", image, "float[8]", order) + f"rtable_rotate(A, {degrees}, degrees):\n"
                   + dump("A", "r.raw", "float[8]"))
            ref = np.rot90(image, k)
            got = load("r.raw", "<f8", ref.shape)
            report(f"rtable_rotate {order} {degrees} degrees", np.array_equal(got, ref))
        for degrees in (30, -20, 135):
            kernel(array_statement("A", image, "float[8]", order) + f"rtable_rotate(A, {degrees}, degrees):\n"
                   + dump("A", "r.raw", "float[8]"))
            ref = shear_model(image, degrees * 0.017453292519943295, order, (0.5, 0.5, 0.5, 0.0))
            got = load("r.raw", "<f8", ref.shape)
            diff = np.abs(got - ref).max()
            report(f"rtable_rotate {order} {degrees} degrees (shears)", diff < 1e-12, f"(max difference {diff:.2e})")


for part in (codecs, scale, convolution, rotate):
    try:
        part()
    except Exception as e:  # one part's failure does not hide the others'
        report(part.__name__, False, f"raised {str(e)[:400]}")
print(f"{failures} difference(s)")
sys.exit(1 if failures else 0)
