#!/usr/bin/env python3
"""Writes the seeds of fuzz/krf_request_fuzz.cpp into fuzz/corpus/krf_request/:
request sequences a peer sends after its hand-shake, each with the answers of
the waits its statements open (request 34, the reply bytes of a forwarded
stream call). Handles are immediate integers (2n + 1), the only ones a seed
can know in advance. Usage: scripts/gen_krf_fuzz_seeds.py"""
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz", "corpus", "krf_request")


def b(*values):
    return bytes(values)


def i32(v):
    return struct.pack(">i", v)


def i64(v):
    return struct.pack("<q", v)


def text(s):
    data = s.encode() if isinstance(s, str) else s
    return i32(len(data) + 1) + data + b"\0"


def handle(n):
    return i64(2 * n + 1)


# .k texts the kernel writes: 1+x, the string "abc", 7, y+1.
DOTK_SUM = b',&"""F#%"xGF#'
DOTK_STRING = b'Q$abc6"'
DOTK_SEVEN = b'""('
DOTK_Y1 = b',&%"yG"""F$F$'

SETTINGS = b(1) + bytes(104)

SEEDS = {
    "eval_and_handles": b(46) + text("1+1;") + b(67) + i64(7) + b(82) + handle(7) + b(43) + b(9),
    "eval_error": b(46) + text("1/0;") + b(8) + text("x^2;") + b(43),
    "readline_answered": b(46) + text("readline(-1);") + b(67) + i64(3) + b(34) + text("abc") + b(43),
    "stream_request_nested": b(46) + text("streamcall(INTERFACE_FOO(1, x));") + b(46)
    + text("streamcall(INTERFACE_BAR(2));") + b(34) + text("5") + b(34) + text("y+1") + b(43),
    "parse_warning_gui_replies": b(41, 1) + text("x+1") + b"#+" + b(0) + text(DOTK_SEVEN) + b(0) + i32(0) + b(43),
    "parse_module_reply": b(41, 1) + text("x+1;") + b"%&/0" + b(0) + text(DOTK_STRING),
    "typeset_path": b(44, 3) + text("x^2;") + b(0) + i32(0) + b(42) + text("a+b") + b(45) + text("a/b")
    + b(49) + text("f(x)") + b(50) + text("x") + text("typeset") + text("junk") + text(""),
    "dotk_eval": b(33, 1) + text(DOTK_SUM) + b(33, 0) + text(DOTK_Y1),
    "conversions": b(192) + i64(-5) + b(193) + struct.pack("<d", 2.5) + b(194, 0) + text("x") + b(194, 1)
    + text("y") + b(195) + b(199) + text("ab") + b(145) + handle(9) + b(148) + handle(9) + b(139) + handle(4)
    + b(143) + handle(4) + b(136) + handle(4) + b(188) + handle(1) + handle(2) + b(147) + handle(3),
    "lists_and_algebs": b(70) + i32(2) + handle(1) + handle(2) + b(77) + handle(5) + b(78) + i32(2) + i32(1)
    + handle(4) + b(251) + handle(8),
    "predicates": b"".join(b(74) + handle(7) + b(s) for s in range(0, 28)) + b(74) + i64(0) + b(15),
    "printf_family": b(208) + text("hi %d\n") + b(227) + text("%a and %a") + i32(2) + handle(1) + handle(2)
    + b(229) + text("%a\n") + i32(1) + handle(3) + b(81) + text("oops %1") + i32(1) + handle(3),
    "rtables": b(46) + text("Vector(3, datatype = float[8]);") + b(156) + handle(3) + b(158) + handle(3) + b(79)
    + handle(3) + b(174) + handle(3) + i32(1) + b(152) + SETTINGS + handle(2) + b(80) + SETTINGS + handle(1)
    + text("v") + b(241) + handle(1) + SETTINGS,
    "link_control": b(36) + text("101111101") + b(39, 40, 69, 72, 236, 35, 133) + handle(4) + b(134) + handle(4)
    + b(5) + i32(1) + i32(0) + i32(1) + b(110) + handle(1) + handle(2) + b(32),
    "help_and_streams": b(17) + text("int") + text("80") + b(71) + text("FOO") + b(37),
    "unhandled_and_broken": b(60, 255),
    "interrupt_then_eval": b(35) + b(46) + text("for i to 10 do i end do;") + b(40) + b(43),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
