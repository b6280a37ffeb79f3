#!/usr/bin/env python3
"""Independent readers of the .emf and .wmf files in a directory.

Usage: metafile_consumers.py TOOL DIRECTORY
  printemf  every .emf is listed record by record: as many records as its
            header counts, ending in EOF
  emf2svg   every .emf becomes SVG (emf2svg-conv) whose text holds the page's texts
  wmf2svg   every .wmf becomes SVG (libwmf's wmf2svg) whose text holds them
  soffice   every file becomes a PNG in ONE LibreOffice batch call; each PNG
            has ink, and the ink lies within the page's rectangle

A page NAME.emf or NAME.wmf may have NAME.emf.txt beside it, lines of
  text STRING   a text the SVG (and printemf's listing) must hold
  aspect W H    the page is drawn with a border at its edges: the ink's
                bounding box must have the aspect W:H
A missing tool is a failure. The outputs stay in DIRECTORY/TOOL.out for a
person to look at.
"""
import glob
import html
import os
import re
import shutil
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
import zlib

INK_LEVEL = 160       # a channel below this is ink
ASPECT_TOLERANCE = 0.04
SLACK_PIXELS = 3      # anti-aliasing at the edges of a rectangle
SCREEN_DPI = 96


def fail(message):
    print("FAIL: " + message)
    return 1


def expectations(path):
    texts, aspect = [], None
    try:
        with open(path + ".txt", encoding="utf-8") as f:
            for line in f:
                line = line.rstrip("\n")
                if line.startswith("text "):
                    texts.append(line[5:])
                elif line.startswith("aspect "):
                    w, h = line.split()[1:3]
                    aspect = (int(w), int(h))
    except FileNotFoundError:
        pass
    return texts, aspect


def need(tool):
    if shutil.which(tool) is None:
        raise SystemExit(fail(tool + " is not installed (scripts/setup.sh installs it)"))


def run(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    return result.returncode, result.stdout


def physical_size(path):
    """The page's size in inches when the file gives it: the EMF frame, or
    the placeable header's box and units per inch; else None."""
    data = open(path, "rb").read()
    if len(data) >= 44 and struct.unpack_from("<I", data, 40)[0] == 0x464D4520:
        left, top, right, bottom = struct.unpack_from("<iiii", data, 24)
        return (right - left) / 2540.0, (bottom - top) / 2540.0
    if len(data) >= 22 and struct.unpack_from("<I", data, 0)[0] == 0x9AC6CDD7:
        left, top, right, bottom, inch = struct.unpack_from("<hhhhH", data, 6)
        if inch:
            return (right - left) / inch, (bottom - top) / inch
    return None


def check_texts(name, found, texts):
    errors = 0
    for text in texts:
        if text not in found:
            errors += fail("%s: the text %r is not in the reader's output %r" % (name, text, found[:300]))
    return errors


def printemf(directory, out):
    need("printemf")
    errors = 0
    files = sorted(glob.glob(os.path.join(directory, "*.emf")))
    for path in files:
        name = os.path.basename(path)
        code, listing = run(["printemf", path])
        text = listing.decode("utf-8", "replace")
        open(os.path.join(out, name + ".txt"), "w").write(text)
        records = re.findall(r"^\*([A-Z0-9_]+)\*", text, re.M)
        declared = struct.unpack_from("<I", open(path, "rb").read(), 52)[0]
        if code != 0:
            errors += fail("%s: printemf ended with %d" % (name, code))
        elif len(records) != declared or records[-1:] != ["EOF"]:
            errors += fail("%s: printemf listed %d records ending %s, the header counts %d" %
                           (name, len(records), records[-1:], declared))
        else:
            errors += check_texts(name, text, expectations(path)[0])
    return errors, len(files)


def svg_text(data):
    """The characters of an SVG's text elements in document order. libwmf
    writes a metafile's text bytes as they are (Windows-1252), so a text that
    is no UTF-8 is read in that code page."""
    pieces = []
    for raw in re.findall(rb"<text\b[^>]*>(.*?)</text>", data, re.S):
        raw = re.sub(rb"^\s*<!\[CDATA\[(.*)\]\]>\s*$", rb"\1", raw.strip(), flags=re.S)
        try:
            piece = raw.decode("utf-8")
        except UnicodeDecodeError:
            piece = raw.decode("cp1252", "replace")
        pieces.append(html.unescape(piece.strip()))
    return "".join(pieces)


def to_svg(directory, out, extension, command):
    errors = 0
    files = sorted(glob.glob(os.path.join(directory, "*." + extension)))
    for path in files:
        name = os.path.basename(path)
        svg = os.path.join(out, name + ".svg")
        code, listing = run(command(path, svg))
        if code != 0 or not os.path.exists(svg):
            errors += fail("%s: conversion ended with %d: %s" % (name, code, listing[-500:]))
            continue
        data = open(svg, "rb").read()
        if extension == "emf":
            try:
                ElementTree.fromstring(data)
            except ElementTree.ParseError as e:
                errors += fail("%s: the SVG is not well-formed: %s" % (name, e))
                continue
        found = svg_text(data)
        if not found:
            errors += fail("%s: the SVG has no text" % name)
        errors += check_texts(name, found, expectations(path)[0])
    return errors, len(files)


def emf2svg(directory, out):
    need("emf2svg-conv")
    return to_svg(directory, out, "emf", lambda src, dst: ["emf2svg-conv", "-i", src, "-o", dst])


def wmf2svg(directory, out):
    need("wmf2svg")
    return to_svg(directory, out, "wmf", lambda src, dst: ["wmf2svg", "-o", dst, src])


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat = 8, b""
    while pos < len(data):
        (length,) = struct.unpack_from(">I", data, pos)
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or interlace:
                raise ValueError("only 8-bit non-interlaced PNGs are read")
        elif kind == b"IDAT":
            idat += body
    bpp = {0: 1, 2: 3, 4: 2, 6: 4}[colour]
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        if kind == 1:
            for x in range(bpp, stride):
                line[x] = (line[x] + line[x - bpp]) & 255
        elif kind == 2:
            line = bytearray((a + b) & 255 for a, b in zip(line, previous))
        elif kind == 3:
            for x in range(stride):
                left = line[x - bpp] if x >= bpp else 0
                line[x] = (line[x] + (left + previous[x]) // 2) & 255
        elif kind == 4:
            for x in range(stride):
                a = line[x - bpp] if x >= bpp else 0
                b = previous[x]
                c = previous[x - bpp] if x >= bpp else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        previous = line
    return width, height, bpp, rows


def ink_box(width, height, bpp, rows):
    """The bounding box of the dark, opaque pixels, or None."""
    box = None
    for y, row in enumerate(rows):
        xs = [x for x in range(width)
              if min(row[x * bpp:x * bpp + min(bpp, 3)]) < INK_LEVEL and (bpp != 4 or row[x * bpp + 3] >= 128)]
        if xs:
            if box is None:
                box = [xs[0], y, xs[-1], y]
            box = [min(box[0], xs[0]), box[1], max(box[2], xs[-1]), y]
    return box


def soffice(directory, out):
    need("soffice")
    files = sorted(glob.glob(os.path.join(directory, "*.emf")) + glob.glob(os.path.join(directory, "*.wmf")))
    # page.emf and page.wmf would both become page.png: each gets a name of its own.
    copies = {}
    for path in files:
        stem, extension = os.path.splitext(os.path.basename(path))
        copy = os.path.join(out, "%s_%s%s" % (stem, extension[1:], extension))
        shutil.copyfile(path, copy)
        copies[path] = copy
    if not files:
        return 0, 0
    profile = os.path.join(out, "profile")
    code, listing = run(["soffice", "-env:UserInstallation=file://" + os.path.abspath(profile), "--headless",
                         "--convert-to", "png", "--outdir", out] + [copies[p] for p in files])
    if code != 0:
        return fail("soffice ended with %d: %s" % (code, listing[-500:])), len(files)
    errors = 0
    for path in files:
        name = os.path.basename(path)
        png = os.path.splitext(copies[path])[0] + ".png"
        if not os.path.exists(png):
            errors += fail("%s: no PNG was made" % name)
            continue
        width, height, bpp, rows = read_png(png)
        box = ink_box(width, height, bpp, rows)
        if box is None:
            errors += fail("%s: the PNG is blank" % name)
            continue
        inkw, inkh = box[2] - box[0] + 1, box[3] - box[1] + 1
        aspect = expectations(path)[1]
        if aspect is not None:
            want = aspect[0] / aspect[1]
            low = (inkw - SLACK_PIXELS) / (inkh + SLACK_PIXELS)
            high = (inkw + SLACK_PIXELS) / max(1, inkh - SLACK_PIXELS)
            if not (low * (1 - ASPECT_TOLERANCE) <= want <= high * (1 + ASPECT_TOLERANCE)):
                errors += fail("%s: the picture is %d x %d pixels, the page's aspect is %d:%d" %
                               (name, inkw, inkh, aspect[0], aspect[1]))
        size = physical_size(path)
        if size is not None and size[0] * SCREEN_DPI < width and size[1] * SCREEN_DPI < height:
            # The page is placed at its size in the middle of the drawing page.
            pw, ph = size[0] * SCREEN_DPI, size[1] * SCREEN_DPI
            left, top = (width - pw) / 2 - SLACK_PIXELS, (height - ph) / 2 - SLACK_PIXELS
            right, bottom = (width + pw) / 2 + SLACK_PIXELS, (height + ph) / 2 + SLACK_PIXELS
            if box[0] < left or box[1] < top or box[2] > right or box[3] > bottom:
                errors += fail("%s: the ink %s is outside the page's rectangle (%.0f, %.0f, %.0f, %.0f)" %
                               (name, box, left, top, right, bottom))
    return errors, len(files)


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("printemf", "emf2svg", "wmf2svg", "soffice"):
        print(__doc__)
        return 2
    tool, directory = sys.argv[1], sys.argv[2]
    out = os.path.join(directory, tool + ".out")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    errors, count = globals()[tool](directory, out)
    if count == 0:
        return fail("no pages in " + directory)
    print("%s: %d pages, %d failures" % (tool, count, errors))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
