#!/usr/bin/env python3
"""read and write of http urls against a server of this test on a free loopback port.

The server answers a few fixed paths: /text (UTF-8 text with a CR LF line end), /binary
(the 256 byte values), /echo (any method: what the request was, its headers in order and
its body), /redirect, /see-other and /temporary (302, 303 and 307 to another path), /to-file (302 to a
file: url, which must not be followed), /code and /script (code, and code after a
script header), /loop (redirects to itself for ever), /status/N (status N with a short body), /cookies (two Set-Cookie
headers), /folded (a value folded over three lines, a header name with a blank, a Latin-1
value), /big (a body larger than the heap limit the test gives) and /huge (one larger than
the address-space limit the test gives). Zor runs
http/requests.zor with the server's base url as its argument; its output must equal
http/requests.out. A port where nothing listens gives the refused connection. Nothing
leaves the machine.

usage: http_tests.py ZOR_BINARY
"""
import difflib
import http.server
import os
import resource
import socket
import subprocess
import sys
import tempfile
import threading

from program_checks import sanitized

HERE = os.path.dirname(os.path.abspath(__file__))
BIG = 20 << 20  # bytes of /big: more than the 16M heap the big case runs under
HUGE = 900 << 20  # bytes of /huge: more than the 1 GB address space the huge case runs under


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path = self.path
        if path == "/text":
            self.reply(200, "h\u00e9llo\r\nworld\n".encode(), [("Content-Type", "text/plain; charset=utf-8")])
        elif path == "/binary":
            self.reply(200, bytes(range(256)), [("Content-Type", "application/octet-stream")])
        elif path.startswith("/echo"):
            lines = ["%s %s" % (self.command, path)]
            for name, value in self.headers.items():
                if name.lower() != "host":
                    lines.append("%s: %s" % (name, value))
            text = ("\n".join(lines) + "\nbody: ").encode() + body
            self.reply(200, text, [("Content-Type", "text/plain")])
        elif path == "/redirect":
            self.reply(302, b"moved", [("Location", "/text")])
        elif path == "/see-other":
            self.reply(303, b"see other", [("Location", "/echo/after")])
        elif path == "/temporary":
            self.reply(307, b"temporary", [("Location", "/echo/kept")])
        elif path == "/to-file":
            self.reply(302, b"elsewhere", [("Location", "file:///etc/hostname")])
        elif path == "/loop":
            self.reply(302, b"again", [("Location", "/loop")])
        elif path.startswith("/status/"):
            code = int(path[len("/status/"):])
            self.reply(code, ("status %d" % code).encode(), [("Content-Type", "text/plain")])
        elif path == "/cookies":
            self.reply(200, b"ok", [("Set-Cookie", "a=1"), ("Set-Cookie", "b=2"), ("X-One", "single")])
        elif path == "/folded":
            # an old server's folded value, a header name with a blank in it, and a value
            # beyond ASCII (the server writes its headers as Latin-1)
            self.reply(200, b"ok", [("X-Folded", "one\r\n two\r\n\tthree"), ("X-After", "after"),
                                    ("Odd Name", "odd"), ("X-Latin", "caf\u00e9")])
        elif path == "/code":
            self.reply(200, b"1 + 2 [three]", [("Content-Type", "text/zor")])
        elif path == "/script":
            self.reply(200, b"Zor [Title: \"remote\"] 1 + 2 [three]", [("Content-Type", "text/zor")])
        elif path in ("/big", "/huge"):
            size = BIG if path == "/big" else HUGE
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            chunk = b"x" * 65536
            try:
                for _ in range(size // len(chunk)):
                    self.wfile.write(chunk)
            except OSError:
                pass  # the client stopped reading, as it should
        else:
            self.reply(404, b"no such path")

    do_GET = do_POST = do_PUT = do_DELETE = do_OPTIONS = do_PATCH = do_HEAD = answer


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that stops reading (the big body) is expected here


def free_port():
    """A loopback port where nothing listens (bound, then closed again)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    zor = os.path.abspath(sys.argv[1])
    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = "http://127.0.0.1:%d/" % server.server_address[1]
    refused = "http://127.0.0.1:%d/" % free_port()
    script = os.path.join(HERE, "http", "requests.zor")
    with open(os.path.join(HERE, "http", "requests.out"), "rb") as f:
        expected = f.read()
    ok = True
    with tempfile.TemporaryDirectory(prefix="zor-http-home-") as home:
        env = dict(os.environ, HOME=home, ZOR_HEAP_LIMIT="256M")
        try:
            done = subprocess.run([zor, script, base, refused], capture_output=True, timeout=600,
                                  stdin=subprocess.DEVNULL, env=env)
        except subprocess.TimeoutExpired:
            print("FAIL http requests: timed out")
            return 1
        out = done.stdout.replace(base.encode(), b"BASE/").replace(refused.encode(), b"REFUSED/")
        if out != expected or done.returncode != 0:
            ok = False
            print("FAIL http requests: status %d" % done.returncode)
            diff = difflib.unified_diff(expected.decode("utf-8", "replace").splitlines(True),
                                        out.decode("utf-8", "replace").splitlines(True), "expected", "actual")
            sys.stdout.writelines(diff)
            print(done.stderr.decode("utf-8", "replace"))
        else:
            print("ok    http requests")
        # A body larger than the heap may take is refused, not read without end.
        try:
            done = subprocess.run([zor, os.path.join(HERE, "http", "big-body.zor"), base], capture_output=True,
                                  timeout=300, stdin=subprocess.DEVNULL, env=dict(env, ZOR_HEAP_LIMIT="16M"))
            big = done.stdout.decode("utf-8", "replace")
        except subprocess.TimeoutExpired:
            big = "timed out"
        if big != "big body -> internal no-memory\n":
            ok = False
            print("FAIL big body: %r %r" % (big, done.stderr[-500:]))
        else:
            print("ok    big body")
        # A body that outgrows the address space (the heap limit far above it): the
        # request ends in no-memory, and its connection is closed with it.
        if sanitized(zor):
            print("skipped huge body: a sanitizer build cannot run under an address-space limit")
        else:
            def limited():
                resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
            try:
                done = subprocess.run([zor, os.path.join(HERE, "http", "huge-body.zor"), base], capture_output=True,
                                      timeout=300, stdin=subprocess.DEVNULL, preexec_fn=limited,
                                      env=dict(env, ZOR_HEAP_LIMIT="100G"))
                huge = done.stdout.decode("utf-8", "replace")
            except subprocess.TimeoutExpired:
                huge = "timed out"
            expected = "huge body -> internal no-memory\n" * 2 + "descriptors left open: 0\n"
            if huge != expected:
                ok = False
                print("FAIL huge body: %r %r" % (huge, done.stderr[-500:]))
            else:
                print("ok    huge body")
    server.shutdown()
    print("all checks passed" if ok else "checks failed")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
