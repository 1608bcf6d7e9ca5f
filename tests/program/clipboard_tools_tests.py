#!/usr/bin/env python3
"""The clipboard through the desktop's tools: wl-copy/wl-paste under a Wayland session,
xclip under an X display, with stand-ins of the tools that keep the clipboard in a folder
of this test (one file per offered type) and log how they were called. Checks what Zor
asks of the tools and what it makes of their answers; no display is needed or touched.

usage: clipboard_tools_tests.py ZOR_BINARY
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from program_checks import check, run_process, summary  # noqa: E402

# One stand-in serves as wl-copy, wl-paste and xclip, by the name it is called under.
STAND_IN = r'''#!%(python)s
import os, sys
store = os.environ["CLIP_STORE"]
offers = os.path.join(store, "offers")
os.makedirs(offers, exist_ok=True)
name = os.path.basename(sys.argv[0])
args = sys.argv[1:]
with open(os.path.join(store, "log"), "a") as log:
    log.write(" ".join([name] + args) + "\n")
if os.path.exists(os.path.join(store, "fail")):
    sys.exit(1)
from urllib.parse import quote, unquote
enc = lambda t: quote(t, safe="")
def types():
    return sorted(unquote(f) for f in os.listdir(offers))
def place(t, data):
    for f in os.listdir(offers):
        os.remove(os.path.join(offers, f))
    if t is not None:
        open(os.path.join(offers, enc(t)), "wb").write(data)
def give(t):
    path = os.path.join(offers, enc(t))
    if not os.path.exists(path):
        sys.exit(1)
    sys.stdout.buffer.write(open(path, "rb").read())
if name == "wl-copy":
    if "--clear" in args:
        place(None, b"")
    else:
        place(args[args.index("--type") + 1], sys.stdin.buffer.read())
elif name == "wl-paste":
    if "--list-types" in args:
        if not types():
            sys.exit(1)
        print("\n".join(types()))
    else:
        give(args[args.index("--type") + 1])
elif name == "xclip":
    t = args[args.index("-t") + 1]
    if "-i" in args:
        place(t, sys.stdin.buffer.read())
    elif t == "TARGETS":
        if not types():
            sys.exit(1)
        print("\n".join(["TARGETS"] + types()))
    else:
        give(t)
'''

CASES = '''
show: func [label code [block!] /local r] [
    set/any 'r try code
    case [
        error? :r [print [label "->" r/type r/id]]
        true [print [label "==" mold :r]]
    ]
]
show "empty" [read-clipboard]
show "write text" [write-clipboard "h\u00e9llo^/x"]
show "read text" [read-clipboard]
show "write files" [write-clipboard [%/tmp/a %"/tmp/b c"]]
show "read files" [read-clipboard]
show "write none" [write-clipboard none]
show "read none" [read-clipboard]
'''

EXPECTED = """empty == none
write text == true
read text == "h\u00e9llo^/x"
write files == true
read files == [%/tmp/a %"/tmp/b c"]
write none == true
read none == AFTER_NONE
"""


def run(zor, script_text, env):
    with tempfile.NamedTemporaryFile("w", suffix=".zor", delete=False, encoding="utf-8") as f:
        f.write('Zor [Title: "clipboard tools"]\n' + script_text)
        name = f.name
    try:
        return run_process([zor, name], 120, env=env, stdin=subprocess.DEVNULL)
    finally:
        os.remove(name)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    zor = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="zor-clip-tools-") as tmp:
        tools = os.path.join(tmp, "bin")
        os.mkdir(tools)
        for tool in ("wl-copy", "wl-paste", "xclip"):
            path = os.path.join(tools, tool)
            with open(path, "w") as f:
                f.write(STAND_IN % {"python": sys.executable})
            os.chmod(path, 0o755)
        base = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        base["PATH"] = tools + os.pathsep + base.get("PATH", "")

        def session(kind, store):
            env = dict(base, CLIP_STORE=store)
            env["WAYLAND_DISPLAY" if kind == "wayland" else "DISPLAY"] = "test-display"
            return env

        def log_of(store):
            with open(os.path.join(store, "log")) as f:
                return f.read()

        # X has no empty clipboard: clearing leaves an empty text there.
        for kind, after_none in (("wayland", "none"), ("x", '""')):
            store = os.path.join(tmp, kind)
            os.mkdir(store)
            status, out, err = run(zor, CASES, session(kind, store))
            want = EXPECTED.replace("AFTER_NONE", after_none)
            check("%s round trips" % kind, status == 0 and out == want, status, out, err, "expected %r" % want)
            log = log_of(store)
            if kind == "wayland":
                calls = ["wl-copy --type text/plain;charset=utf-8", "wl-copy --type text/uri-list", "wl-copy --clear",
                         "wl-paste --no-newline --type text/plain;charset=utf-8",
                         "wl-paste --no-newline --type text/uri-list", "wl-paste --list-types"]
            else:
                calls = ["xclip -selection clipboard -i -t UTF8_STRING", "xclip -selection clipboard -i -t text/uri-list",
                         "xclip -selection clipboard -o -t UTF8_STRING", "xclip -selection clipboard -o -t TARGETS"]
            missing = [c for c in calls if c + "\n" not in log]
            check("%s tool calls" % kind, not missing, status, log, err, "missing %r" % missing)

        # Text and files both offered: the text is read.
        store = os.path.join(tmp, "both")
        os.makedirs(os.path.join(store, "offers"))
        with open(os.path.join(store, "offers", "text%2Furi-list"), "wb") as f:
            f.write(b"# a comment\r\nfile:///tmp/f%20g\r\nhttp://example.invalid/skipped\r\nfile://localhost/tmp/h\r\n")
        status, out, err = run(zor, 'print mold read-clipboard\n', session("wayland", store))
        check("files alone", status == 0 and out == '[%"/tmp/f g" %/tmp/h]\n', status, out, err,
              "the file URIs, decoded, without the comment and the other URI")
        with open(os.path.join(store, "offers", "text%2Fplain%3Bcharset%3Dutf-8"), "wb") as f:
            f.write(b"text\r\nwins")
        status, out, err = run(zor, 'print mold read-clipboard\n', session("wayland", store))
        check("text before files", status == 0 and out == '"text^/wins"\n', status, out, err, "the text, LF line ends")

        # A name is bytes: an escaped CR stays a CR, and a byte that is no UTF-8 is the
        # character a directory listing would give for it.
        store = os.path.join(tmp, "bytes")
        os.makedirs(os.path.join(store, "offers"))
        with open(os.path.join(store, "offers", "text%2Furi-list"), "wb") as f:
            f.write(b"file:///tmp/a%0Db%FF\r\n")
        status, out, err = run(zor, 'f: first read-clipboard\n'
                               'print [length? f f == to file! rejoin ["/tmp/a^Mb" to char! 56575]]\n',
                               session("wayland", store))
        check("a name of bytes", status == 0 and out == "9 true\n", status, out, err, "the same bytes as a name")

        # An image goes as PNG (the tools place one type) and comes back from it.
        store = os.path.join(tmp, "image")
        os.mkdir(store)
        status, out, err = run(zor, 'img: make image! [2x2 #{010203040506070809101112} #{00FF8000}]\n'
                               'print [write-clipboard img (read-clipboard) = img]\n', session("wayland", store))
        check("an image", status == 0 and out == "true true\n", status, out, err, "the same image back")
        log = log_of(store)
        missing = [c for c in ("wl-copy --type image/png", "wl-paste --no-newline --type image/png")
                   if c + "\n" not in log]
        check("an image's tool calls", not missing, status, log, err, "missing %r" % missing)
        # Data that does not decode reads as none.
        with open(os.path.join(store, "offers", "image%2Fpng"), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\nnot really")
        status, out, err = run(zor, 'print mold read-clipboard\n', session("wayland", store))
        check("a broken image", status == 0 and out == "none\n", status, out, err, "none")

        # A tool that fails: writing answers false, reading false.
        store = os.path.join(tmp, "failing")
        os.mkdir(store)
        open(os.path.join(store, "fail"), "w").close()
        status, out, err = run(zor, 'print [write-clipboard "x" write-clipboard none]\n', session("wayland", store))
        check("a failing tool", status == 0 and out == "false false\n", status, out, err, "write gives false")

        # A display without the tools: the process's own clipboard.
        env = dict(base, DISPLAY="test-display", PATH="/nonexistent")
        status, out, err = run(zor, 'print [write-clipboard "own" read-clipboard]\n', env)
        check("no tools", status == 0 and out == "true own\n", status, out, err, "the process's own clipboard")
    return summary()


if __name__ == "__main__":
    sys.exit(main())
