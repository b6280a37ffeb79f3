#!/usr/bin/env python3
"""A small KRF client for poking at a running kserver by hand.

    build/kserver &                       # prints "Server bound on port N"
    scripts/krf_client.py --key KEY -p N '1+1;' 'x := 3: x^2;'
    KOVRA_LINK_KEY=KEY scripts/krf_client.py -p N --interrupt-after 1 'do od;'

The key is the one kserver was given in KOVRA_LINK_KEY (a kserver that made
its own key tells it to nobody, so start it with one).  Each statement text
is sent as request 46 (evaluate a statement text); every reply frame up to
the end reply is printed, then the result handle.  Forwarded stream calls
(GET, SET, WARN, ...) are answered with the empty sequence, stream requests
and readline requests with --answer's text (default empty).  With
--interrupt-after S an urgent byte 0 goes out S seconds after each request.
The last act is request 9 (quit) unless --no-quit is given.  The first
statement asks the front end for its settings (GET frames); answered with
the empty sequence, the kernel takes its defaults and believes it serves a
worksheet, in which `quit` is refused with a warning.

Also usable as a module: Client(port, key) with evaluate(), request(),
frames() and the encoders int32(), int64(), counted().
"""

import argparse
import os
import select
import socket
import struct
import sys
import threading

DEFAULT_PORT = 50625

# Reply kinds whose frame is the kind byte alone, one counted text, or two.
NO_FIELDS = {0, 8, 19, 24, 25}
ONE_FIELD = {2, 3, 4, 7, 13, 15, 16, 18, 20, 21, 22, 23, 27}
TWO_FIELDS = {1, 6, 10}

# Stream names the kernel forwards as a stream-call frame (name and .k
# text, answered by a reply byte and a counted .k text) for statements of
# requests 8 and 46; any other kind-9 frame there is a stream request (name,
# count, texts; answered by request 34).
FORWARDED = {"READLINE", "DEBUG_READLINE", "WARN", "INFO", "DIAG", "LPRINT", "SPELLCHECK",
             "SPREADSHEET", "DEBUG", "GET", "SET", "JAVA", "JVM", "HELP", "HELPCLASSIC",
             "HELPDEPRECATED", "HELPPRINT", "EXCEL_IMPORT", "EXCEL_EXPORT"}

# The client's own name for a kind-9 frame that is a stream call.
CALL = "call"

KIND_NAMES = {CALL: "CALL", 0: "DONE", 1: "ERROR", 2: "STATUS", 3: "PLOT2D", 4: "REAL_MATH", 5: "READLINE",
              6: "REDIRECT", 7: "CALLBACK", 8: "IGNORED", 9: "STREAM", 10: "TEXT", 13: "PLOT3D",
              15: "PRINT", 16: "START", 18: "LOGO", 19: "PREFIX", 20: "CHAR", 21: "INTR",
              22: "STARTUP_ERROR", 23: "STARTUP_WARNING", 24: "RESTART", 25: "POST_RESTART",
              27: "WHITEBOARDASYNC"}

EMPTY_SEQUENCE_DOTK = "6\""  # .k text of the empty expression sequence (NULL)


def int32(v):
    return struct.pack(">i", v)


def int64(v):
    return struct.pack("<q", v)


def counted(text):
    """A text as a CountedString: its length with the NUL, the bytes, the NUL."""
    if isinstance(text, str):
        text = text.encode()
    return int32(len(text) + 1) + text + b"\0"


class Closed(Exception):
    pass


class Client:
    def __init__(self, port=DEFAULT_PORT, key=None, host="127.0.0.1", timeout=None):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.handle = self.pid = None
        if key is not None:
            self.handshake(key)

    def handshake(self, key):
        self.send(int32(1) + counted(key))
        answer = self.read(8)
        self.handle, self.pid = struct.unpack(">ii", answer)
        return self.handle, self.pid

    def send(self, data):
        self.sock.sendall(data)

    def urgent(self, byte=0):
        self.sock.send(bytes([byte]), socket.MSG_OOB)

    def read(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise Closed(data)
            data += chunk
        return data

    def byte(self):
        return self.read(1)[0]

    def counted_text(self):
        n = struct.unpack(">i", self.read(4))[0]
        if n <= 0:
            return None
        body = self.read(n)
        return body[:-1].decode(errors="replace") if body.endswith(b"\0") else body.decode(errors="replace")

    def frame(self, host_path=True):
        """One reply frame as (kind, [texts]).  A stream-call frame (name and
        .k text, answered by reply bytes) comes back as kind CALL; a stream
        request (name, count, texts; answered by request 34) as kind 9.
        host_path: the statements of requests 8 and 46 (see FORWARDED); on
        the other evaluation requests (33, 41, 44) every kind-9 frame is a
        stream-call frame."""
        kind = self.byte()
        if kind in NO_FIELDS:
            return kind, []
        if kind == 5:
            return kind, [str(self.byte())]
        if kind in ONE_FIELD:
            return kind, [self.counted_text()]
        if kind in TWO_FIELDS:
            return kind, [self.counted_text(), self.counted_text()]
        if kind == 9:
            name = self.counted_text()
            second = self.counted_text()
            if not host_path or name in FORWARDED:
                return CALL, [name, second]
            count = int(second)
            return kind, [name, second] + [self.counted_text() for _ in range(count)]
        raise ValueError("unknown reply kind %d" % kind)

    def answer_frame(self, kind, fields, answer=""):
        """Answers the frames that wait for the client; True when answered."""
        if kind == CALL:
            self.send(b"\0" + counted(EMPTY_SEQUENCE_DOTK))
            return True
        if kind in (5, 7, 9):
            self.send(bytes([34]) + counted(answer))
            return True
        return False

    def frames(self, answer="", show=None, host_path=True):
        """Frames up to the end reply; answers what waits for an answer."""
        out = []
        while True:
            kind, fields = self.frame(host_path)
            if show:
                show(kind, fields)
            if kind == 0:
                return out
            out.append((kind, fields))
            self.answer_frame(kind, fields, answer)

    def request(self, code, payload=b""):
        self.send(bytes([code]) + payload)

    def evaluate(self, statement, answer="", show=None):
        """Request 46: (frames, result handle)."""
        self.request(46, counted(statement))
        frames = self.frames(answer, show)
        return frames, struct.unpack("<q", self.read(8))[0]

    def quit(self):
        self.request(9)

    def close(self):
        self.sock.close()


def show_frame(kind, fields):
    name = KIND_NAMES.get(kind, str(kind))
    print("  %-15s %s" % (name, " | ".join(repr(f) for f in fields)))


def main():
    parser = argparse.ArgumentParser(description="Evaluate statements in a running kserver over KRF.")
    parser.add_argument("statements", nargs="*", help="statement texts (request 46 each)")
    parser.add_argument("-p", "--port", type=int, default=DEFAULT_PORT)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--key", default=os.environ.get("KOVRA_LINK_KEY"),
                        help="the connection key (default: $KOVRA_LINK_KEY)")
    parser.add_argument("--answer", default="", help="text for readline and stream requests")
    parser.add_argument("--interrupt-after", type=float, metavar="S",
                        help="send an urgent byte 0 S seconds after each request")
    parser.add_argument("--no-quit", action="store_true", help="close without request 9")
    args = parser.parse_args()
    if not args.key:
        parser.error("no key: give --key or set KOVRA_LINK_KEY")
    try:
        c = Client(args.port, None, args.host)
        handle, pid = c.handshake(args.key)
    except (Closed, ConnectionResetError):
        print("krf_client: the kernel closed the connection: not the key it knows", file=sys.stderr)
        return 1
    except OSError as e:
        print("krf_client: no connection: %s" % e, file=sys.stderr)
        return 1
    print("connected: handle %d, kernel pid %d" % (handle, pid))
    # The start-up reports (warnings 23, an error 22) come before the answer
    # of a request 43 sent behind them.
    c.request(43)
    while True:
        kind, fields = c.frame()
        if kind not in (22, 23):
            break
        show_frame(kind, fields)
    try:
        for s in args.statements:
            print(">", s)
            timer = None
            if args.interrupt_after is not None:
                timer = threading.Timer(args.interrupt_after, c.urgent)
                timer.start()
            frames, result = c.evaluate(s, args.answer, show_frame)
            if timer:
                timer.cancel()
            print("  result handle %d" % result)
        if not args.no_quit:
            c.quit()
    except Closed:
        print("krf_client: the kernel closed the connection", file=sys.stderr)
        return 1
    c.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
