#!/usr/bin/env python3
"""The program under hostile conditions: output that cannot be written, error reports
whose values cannot be shown, sources and lines without bound, and programs that would
take all memory.

Usage: run_reliability_tests.py ZOR

Each check runs one zor process, bounded in memory (by the heap limit or ulimit -v) and
in time, and compares its exit status, standard output and standard error with what the
program promises.
"""

import fcntl
import os
import struct
import subprocess
import sys
import tempfile
import termios
import time
import zlib

from program_checks import check, run_process, sanitized, summary, test_home, without_banner

TIMEOUT_SECONDS = 60
F_SETPIPE_SZ = 1031  # fcntl's, from linux/fcntl.h


def run(command, given=b"", env=None, shell=False):
    """Runs the command with the given bytes as standard input; answers (status, stdout,
    stderr) as text, status None on a time-out."""
    environment = dict(os.environ)
    environment.pop("ZOR_HEAP_LIMIT", None)
    environment.update(env or {})
    return run_process(command, TIMEOUT_SECONDS, input=given, env=environment, shell=shell)


def script(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def check_reports(zor):
    """Printing an error report never raises: the line loop goes on."""
    status, out, err = run([zor], b"to pair! 1x1 * 1e300\nprint \"next\"\n")
    out = without_banner(out) or ""
    check("a report of a value past every notation is printed; the next line runs",
          status == 0 and out.startswith("*** Script Error: invalid argument: ") and out.endswith("\n\nnext\n"),
          status, out, err, "expected the report, an empty line and then next")


def check_output_failures(zor, folder):
    """Output that cannot be written is a failure, except a reader that went away."""
    printing = script(folder, "printing.zor", "Zor []\nprint \"lost\"\nprint \"after\"\n")
    for name, redirect in [("a full device", "> /dev/full"), ("a closed standard output", ">&-")]:
        status, out, err = run("%s %s %s" % (zor, printing, redirect), shell=True)
        check("output to %s: a message on standard error and status 1" % name,
              status == 1 and err.startswith("*** Error: cannot write to standard output: ") and err.count("\n") == 1,
              status, out, err, "expected status 1 and one line on standard error")

    # A write past the file-size limit is an error the language reports, not a signal
    # that ends the process without a word.
    big = script(folder, "big-write.zor", "Zor []\nr: try [write %big.bin head insert/dup copy #{} #{00} 100000]\n"
                 "print r/id\nloop 2000 [print \"0123456789\"]\n")
    status, out, err = run("ulimit -f 10; cd %s && %s %s > lines.txt; echo \"status $?\"" % (folder, zor, big),
                           shell=True)
    with open(os.path.join(folder, "lines.txt")) as lines:
        first = lines.readline()
    check("a write past the file-size limit raises cannot-open; output past it ends with status 1",
          first == "cannot-open\n" and out == "status 1\n" and
          err.startswith("*** Error: cannot write to standard output: "), status, first + out, err,
          "expected cannot-open, then the output's error on standard error and status 1")

    # A cache write cut short by the same limit leaves no cut file for later reads to serve.
    with open(os.path.join(folder, "source.txt"), "w") as source:
        source.write("0123456789" * 4000)
    thru = script(folder, "thru.zor", "Zor []\nsystem/options/thru-cache: make-dir %%%s/thru-cache/\n"
                  "u: file://%s/source.txt\nfetched: read-thru u\nagain: read-thru u\n"
                  "print [length? fetched length? again fetched = again exists? path-thru u]\n" % (folder, folder))
    status, out, err = run("ulimit -f 16; %s %s" % (zor, thru), shell=True)
    check("a cache write past the file-size limit is taken back", status == 0 and out == "40000 40000 true false\n",
          status, out, err, "expected the whole source twice and no cache file")

    # A script that would print forever stops quietly once its reader has gone.
    endless = script(folder, "endless.zor", "Zor []\nforever [print \"y\"]\n")
    try:
        process = subprocess.Popen([zor, endless], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        first = process.stdout.readline()
        process.stdout.close()
        status = process.wait(timeout=TIMEOUT_SECONDS)
        err = process.stderr.read().decode("utf-8", "replace")
        process.stderr.close()
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        first, status, err = b"", None, "timed out"
    check("a reader that goes away (| head) ends the script quietly with status 0",
          status == 0 and first == b"y\n" and err == "", status, first.decode(), err,
          "expected status 0 and nothing on standard error")

    # A pipe that the parent left non-blocking fills up while its reader is busy: the
    # output waits for room instead of failing. The reader starts only once the pipe is
    # full (or the script ended), so the script surely meets a full pipe.
    line = "0123456789" * 7 + "\n"
    lines = 3000
    for name, code in [
        ("print", 'loop %d [print "%s"]' % (lines, line[:-1])),
        ("write-stdout", 'b: make binary! 0 loop %d [append b "%s^/"] write-stdout b' % (lines, line[:-1])),
    ]:
        writer = script(folder, "nonblocking.zor", "Zor []\n%s\n" % code)
        status, out, err = run_into_nonblocking_pipe([zor, writer])
        check("%s into a full non-blocking pipe waits for the reader" % name,
              status == 0 and out == line * lines and err == "", status, out[-200:], err,
              "expected every line and status 0")


def run_into_nonblocking_pipe(command):
    """Runs the command with standard output a small non-blocking pipe that is not read
    until it is full; answers (status, stdout, stderr) as text."""
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, fcntl.F_SETFL, fcntl.fcntl(write_end, fcntl.F_GETFL) | os.O_NONBLOCK)
    capacity = fcntl.fcntl(write_end, F_SETPIPE_SZ, 4096)
    with tempfile.TemporaryFile() as err_file:
        process = subprocess.Popen(command, stdout=write_end, stderr=err_file)
        os.close(write_end)
        waited = 0
        while process.poll() is None and pending_bytes(read_end) < capacity and waited < TIMEOUT_SECONDS * 100:
            time.sleep(0.01)
            waited += 1
        out = b""
        while True:
            data = os.read(read_end, 65536)
            if not data:
                break
            out += data
        os.close(read_end)
        status = process.wait(timeout=TIMEOUT_SECONDS)
        err_file.seek(0)
        err = err_file.read()
    return status, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


def run_from_late_nonblocking_pipe(command, given):
    """Runs the command with standard input a non-blocking pipe whose bytes come only a
    while after the start; answers (status, stdout, stderr) as text."""
    read_end, write_end = os.pipe()
    fcntl.fcntl(read_end, fcntl.F_SETFL, fcntl.fcntl(read_end, fcntl.F_GETFL) | os.O_NONBLOCK)
    process = subprocess.Popen(command, stdin=read_end, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=dict(os.environ, HOME=test_home()))
    os.close(read_end)
    time.sleep(0.5)
    try:
        os.write(write_end, given)
    except BrokenPipeError:
        pass  # the process took the empty pipe for the end of its input
    os.close(write_end)
    try:
        out, err = process.communicate(timeout=TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        return None, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")
    return process.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


def check_nonblocking_input(zor, folder):
    """A parent may leave standard input non-blocking: no data yet is not its end."""
    status, out, err = run_from_late_nonblocking_pipe([zor], b"print 1 + 2\nquit/return 4\n")
    out = without_banner(out)
    check("the console waits for lines that come late on a non-blocking pipe",
          status == 4 and out == "3\n", status, out, err, "expected 3 and status 4")
    for name, code, wanted in [
        ("input", "print mold input\nprint mold input", '"late"\n"line"\n'),
        ("read-stdin", "b: make binary! 100\nread-stdin b 100\nprint mold to string! b", '"late^/line^/"\n'),
    ]:
        reader = script(folder, "late-input.zor", "Zor []\n%s\n" % code)
        status, out, err = run_from_late_nonblocking_pipe([zor, reader], b"late\nline\n")
        check("%s waits for bytes that come late on a non-blocking pipe" % name,
              status == 0 and out == wanted, status, out, err, "expected %r" % wanted)


# Runs the command inside a small Python parent, which reports the child's peak resident
# size (in KiB) as the last line of standard error: the cost of memory held outside the
# heap, which no error message shows.
PEAK_WRAPPER = ("import resource, subprocess, sys\n"
                "subprocess.run(sys.argv[1:])\n"
                "sys.stderr.write('\\n%d\\n' % resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n")


def run_measured(command, given=b"", env=None):
    """As run, and answers the child's peak resident size in MiB too (None if unknown)."""
    status, out, err = run([sys.executable, "-c", PEAK_WRAPPER] + command, given, env)
    lines = err.rstrip("\n").split("\n")
    peak = int(lines[-1]) // 1024 if lines and lines[-1].isdigit() else None
    return status, out, "\n".join(lines[:-1]), peak


def zeros_compressed(megabytes, wbits):
    """A stream (raw deflate for wbits -15, gzip for 31) of that many MiB of zero bytes."""
    packer = zlib.compressobj(9, zlib.DEFLATED, wbits)
    chunk = bytes(1 << 20)
    return b"".join(packer.compress(chunk) for _ in range(megabytes)) + packer.flush()


def pending_bytes(descriptor):
    return struct.unpack("i", fcntl.ioctl(descriptor, termios.FIONREAD, b"\0\0\0\0"))[0]


def check_memory_bounds(zor, folder):
    """The heap limit, the series limit and the cap on sources; each run is bounded by a
    small heap limit, so none takes much memory."""
    small = {"ZOR_HEAP_LIMIT": "64M"}
    doubling = script(folder, "doubling.zor", "Zor []\nb: copy [] loop 60 [b: reduce [b b]]\n"
                      "r: try [c: copy/deep b]\nprint r/id\nb: r: none\n"
                      "x: copy [] loop 1000 [append x 1] print length? x\n")
    status, out, err = run([zor, doubling], env=small)
    check("a copy that would take all memory raises no-memory; try catches it and the script goes on",
          status == 0 and out == "no-memory\n1000\n", status, out, err, "expected no-memory then 1000")

    # Decoded images, one after another, each 25 MB of pixels: only one is alive at a time
    # (two while the next is made), but dead ones hold their pixels until collected. A
    # decoding that finds no room collects before it gives up.
    pictures = script(folder, "pictures.zor",
                      "Zor []\ndata: save/as none make image! [2500x2500 1.2.3] 'png\n"
                      "file: %%%s\nwrite file data\nn: 0\n"
                      "r: try [loop 6 [i: load/as data 'png n: n + 1] loop 6 [i: load file n: n + 1]]\n"
                      "print [n i/size]\n" % os.path.join(folder, "picture.png"))
    status, out, err = run([zor, pictures], env=small)
    check("images decoded one after another within the heap limit take back the pixels of dead ones",
          status == 0 and out == "12 2500x2500\n", status, out, err, "expected 12 2500x2500")

    # Each pass doubles the block, which the native reads as it stood when the pass began.
    for native in ["reduce", "compose"]:
        given = ("b: copy [1 2]\nr: try [forever [%s/into b tail b]]\nr/id\n" % native).encode()
        status, out, err = run([zor], given, env=small)
        check("%s/into b tail b without end ends in no-memory" % native,
              status == 0 and out.endswith("== no-memory\n"), status, out, err, "expected == no-memory")

    # A request past the series limit raises at once, before it takes any memory.
    status, out, err = run([zor], b"s: make string! 0\nr: try [append/dup s \"ab\" 1200000000]\nr/id\nlength? s\n")
    check("growth past the series limit raises no-memory", status == 0 and out.endswith("== no-memory\n== 0\n"),
          status, out, err, "expected == no-memory and an unchanged string")

    # With the collector switched off, reaching the heap limit still raises no-memory:
    # nothing is collected to make room, and the script goes on once it lets go and
    # collects. (The same under the system's address-space limit: run_limit_tests.py.)
    switched_off = script(folder, "switched-off.zor", "Zor []\nrecycle/off\n"
                          "r: try [b: copy [] loop 1000 [append b make binary! 1000000]]\nprint r/id\n"
                          "b: r: none recycle/on recycle\n"
                          "x: copy [] loop 1000 [append x 1] print length? x\n")
    status, out, err = run([zor, switched_off], env=small)
    check("with recycle/off, reaching the heap limit raises no-memory; try catches it and the script goes on",
          status == 0 and out == "no-memory\n1000\n", status, out, err, "expected no-memory then 1000")

    # Images made with the collector switched off: the room they find left is never made
    # by collecting, so the third one fails, and no collection has run.
    images_off = script(folder, "images-off.zor", "Zor []\nrecycle/off\nn: system/state/GC/series-cycles\n"
                        "r: try [loop 3 [i: make image! 3000x3000]]\n"
                        "print [r/id system/state/GC/series-cycles - n]\n")
    status, out, err = run([zor, images_off], env=small)
    check("with recycle/off, images that do not fit raise no-memory without collecting",
          status == 0 and out == "no-memory 0\n", status, out, err, "expected no-memory 0")

    # A script that cannot be read, with nobody at a terminal: status 1, no prompt loop.
    status, out, err = run([zor, "/dev/zero"], env=small)
    check("a source without end is refused while it is read",
          status == 1 and out.startswith("*** Internal Error: not enough memory\n"), status, out, err,
          "expected the no-memory report and status 1")

    status, out, err = run([zor], b"x" * (40 << 20) + b"\nprint 1\n", env={"ZOR_HEAP_LIMIT": "16M"})
    out = without_banner(out) or ""
    check("a line longer than the limit is refused, and the next line runs",
          status == 0 and out.startswith("*** Internal Error: not enough memory\n") and out.endswith("\n\n1\n"),
          status, out, err, "expected the no-memory report, an empty line and then 1")

    # A /part larger than the heap may take is refused like a source without end, once
    # the heap limit is read: the rest stays in the pipe for the next reader.
    endless = script(folder, "endless-part.zor", "Zor []\n"
                     "r: try [read/part %/dev/stdin 2000000000]\nprint r/id\n"
                     "print length? read/binary/part %/dev/stdin 1000\n")
    status, out, err = run([zor, endless], bytes(100 << 20), env={"ZOR_HEAP_LIMIT": "16M"})
    check("read/part of a pipe with a count past the heap limit stops at the limit",
          status == 0 and out == "no-memory\n1000\n", status, out, err, "expected no-memory then 1000")

    # A count that fits takes exactly that many bytes from a pipe: the next read of the
    # same pipe starts with the byte after them.
    parted = script(folder, "parted.zor", "Zor []\n"
                    "a: read/part %/dev/stdin 3\nb: read/binary/part %/dev/stdin 2\n"
                    "c: read/lines/part %/dev/stdin 4\nz: read/part %/dev/stdin 0\n"
                    "d: read %/dev/stdin\nprint mold reduce [a b c z d]\n")
    status, out, err = run([zor, parted], b"abcdefgh\nij\nkl")
    check("read/part of a pipe takes no byte past the count",
          status == 0 and out == '["abc" #{6465} ["fgh"] "" "ij^/kl"]\n', status, out, err,
          'expected ["abc" #{6465} ["fgh"] "" "ij^/kl"]')

    # A count cuts a character in two only when the pipe goes on past it: one the pipe
    # ends inside is invalid text, as at the end of a file.
    ending = script(folder, "ending.zor", "Zor []\n"
                    "a: read/part %/dev/stdin 5\nr: try [read/part %/dev/stdin 10]\nprint [mold a r/id]\n")
    status, out, err = run([zor, ending], b"ab\xe2\x82\xac" + b"c\xe2\x82")
    check("read/part of a pipe that ends inside a character refuses it",
          status == 0 and out == '"ab\u20ac" invalid-utf8\n', status, out, err, 'expected "ab\u20ac" invalid-utf8')

    # Half a gigabyte of zeros in half a megabyte: the output grows outside the heap, but
    # never past what the heap may take.
    bomb = os.path.join(folder, "zeros.deflate")
    with open(bomb, "wb") as f:
        f.write(zeros_compressed(512, -15))
    inflating = script(folder, "inflating.zor", "Zor []\n"
                       "r: try [decompress read/binary %%%s 'deflate]\nprint r/id\n" % bomb)
    status, out, err, peak = run_measured([zor, inflating], env={"ZOR_HEAP_LIMIT": "16M"})
    check("decompress of a bomb stops at the heap limit (peak %r MiB)" % peak,
          status == 0 and out == "no-memory\n" and peak is not None and peak < 300, status, out, err,
          "expected no-memory and a peak well below the 512 MiB of output")

    # A gzip member whose trailer declares 16 bytes but whose data inflates to half a
    # gigabyte is no member to pass through unchanged, and is found out at once.
    lying = bytearray(zeros_compressed(512, 31))
    lying[-4:] = (16).to_bytes(4, "little")
    lie = os.path.join(folder, "lie.gz")
    with open(lie, "wb") as f:
        f.write(lying)
    wrapping = script(folder, "wrapping.zor", "Zor []\n"
                      "data: read/binary %%%s\nc: compress data 'gzip\n"
                      "print [c <> data equal? data decompress c 'gzip]\n" % lie)
    status, out, err, peak = run_measured([zor, wrapping])
    check("compress/gzip of a member whose trailer lies inflates no more than it declares (peak %r MiB)" % peak,
          status == 0 and out == "true true\n" and peak is not None and peak < 300, status, out, err,
          "expected true true and a peak well below the 512 MiB of output")

    for setting in ["12Q", "", "M", "-5M"]:
        status, out, err = run([zor], b"", env={"ZOR_HEAP_LIMIT": setting})
        check("ZOR_HEAP_LIMIT=%r is refused at start-up" % setting,
              status == 1 and out.startswith("*** Error: ZOR_HEAP_LIMIT is no size: "), status, out, err,
              "expected the message and status 1")
    for setting in ["64m", "1G", "2GiB", "100000000", "512MB"]:
        status, out, err = run([zor], b"1 + 2\n", env={"ZOR_HEAP_LIMIT": setting})
        check("ZOR_HEAP_LIMIT=%r is a size" % setting, status == 0 and without_banner(out) == "== 3\n",
              status, out, err,
              "expected == 3")


def check_garbage_under_limit(zor, folder):
    """Garbage never runs a program out of memory: under the smallest heap limit, rounds
    whose data dies at the end of each fit, however much they make in all. A collection
    made because the limit refused room must not keep that room for later."""
    cases = [
        ("strings of 2 MB, each in a series frame of its own",
         'loop 30 [s: copy "" append/dup s "\u00e9" 1000000]\nprint "ok"\n', "ok\n"),
        ("strings of 6 MB, big series outside the frames",
         'loop 30 [s: copy "" append/dup s "\u00e9" 3000000]\nprint "ok"\n', "ok\n"),
        ("blocks of 100,000 small strings",
         'loop 8 [b: copy [] loop 100000 [append b copy "ab"]]\nprint length? b\n', "100000\n"),
        # The headroom that making the error took is not left open for the code after it.
        ("the same strings after a caught no-memory",
         'd: [x: 1] loop 60 [d: reduce [d d]]\nprint get in try [copy/deep d] \'id\nd: none\n'
         'loop 30 [s: copy "" append/dup s "\u00e9" 1000000]\nprint "ok"\n', "no-memory\nok\n"),
    ]
    for name, body, expected in cases:
        rounds = script(folder, "garbage.zor", "Zor []\n" + body)
        status, out, err = run([zor, rounds], env={"ZOR_HEAP_LIMIT": "16M"})
        check("under a 16 MB heap limit, garbage does not run out of memory: %s" % name,
              status == 0 and out == expected, status, out, err, "expected " + repr(expected))


def check_hash_edit_under_limit(zor, folder):
    """A hash! edit whose cells are in when its index cannot grow is done all the same: it
    reports its end to the owner and answers, and the index is rebuilt at the next lookup.
    Refused, it leaves the hash! as it was."""
    edit = script(folder, "hash-edit.zor", """Zor []
log: copy []
o: make object! [h: make hash! [] on-deep-change*: func [ow w t action n i p] [append log action]]
keep: make block! 0 repeat i 350000 [append keep i]
append o/h keep
extra: make block! 0 repeat i 350000 [append extra i + 1000000]
clear log
r: try [append o/h extra]
keep: extra: none
recycle
print either error? :r [
    all [r/id = 'no-memory  350000 = length? o/h  log = [append]]
][
    all [700000 = length? o/h  log = [append appended]  not none? find o/h 1350000]
]
""")
    status, out, err = run([zor, edit], env={"ZOR_HEAP_LIMIT": "36M"})
    check("under a 36 MB heap limit, a hash! append is done whole or not at all", status == 0 and out == "true\n",
          status, out, err, "expected true")


def check_pairs_under_limit(zor, folder):
    """A put or extend that runs out of memory stores a whole pair or none: no key is left
    without its value, or unknown to the map's table."""
    puts = """Zor []
ballast: make binary! 6000000
b: make %s [header]
i: 0
e: try [forever [i: i + 1 put b i negate i]]
ballast: none recycle
put b 'zz 99
print [e/id odd? length? b 99 = select b 'zz]
"""
    extends = """Zor []
big: copy [] repeat i 600000 [append big i append big i]
n: 50000
until [
    m: make map! [a 1 b 2]
    e: try [extend m copy/part big n * 2]
    n: n + 10000
    error? e
]
big: none recycle
k: last keys-of m
print [e/id (length? m) = length? keys-of m k = select m k]
"""
    for name, text, limit in [("a block's put", puts % "block!", "16M"), ("a hash!'s put", puts % "hash!", "32M"),
                              ("a map's extend", extends, "48M")]:
        status, out, err = run([zor, script(folder, "pairs.zor", text)], env={"ZOR_HEAP_LIMIT": limit})
        check("under a %s heap limit, %s that runs out of memory stores whole pairs" % (limit, name),
              status == 0 and out == "no-memory true true\n", status, out, err, "expected no-memory true true")


def check_report_at_frames_end(zor, folder):
    """A report printed at the frame stack's end, where its values cannot be molded under a
    catch point of their own, shows them by their type's name; the overflow it met is caught
    as any other, and the stacks stay as its unwinding left them."""
    shown = script(folder, "shown.zor", """Zor []
ev: func [code /local result] [result: try/all code if error? result [print :result] 1]
nr: func [body /local result] [result: ev body result]
down: func [n] [nr [n] down n + 1]
e: try [down 1]
print ["caught" e/id]
""")
    status, out, err = run([zor, shown])
    check("a report printed at the frame stack's end", status == 0 and out.endswith("\ncaught stack-overflow\n"),
          status, out[-300:], err, "expected the reports, then the overflow caught")


def check_deep_data(zor, folder):
    """Whatever save writes, load reads back: reading takes a few stack cells per level of
    nesting, so ZORBIN data nested deeper than that is refused when it is written, instead
    of being saved for good and failing only when it is loaded."""
    nesting = script(folder, "nesting.zor", """Zor []
depth-of: func [v down /local n] [n: 0 while [not none? :v] [v: down :v n: n + 1] n]
foreach [kind level down] reduce [
    "blocks" func [v] [reduce [v]] func [v] [first v]
    "objects" func [v] [make object! [x: v]] func [v] [v/x]
    "maps" func [v] [make map! reduce ['k v]] func [v] [v/k]
] [
    v: none loop 5000 [v: level :v]
    print [kind depth-of load/as save/as none v 'zorbin 'zorbin :down]
    v: level :v
    print [kind get in try [save/as none v 'zorbin] 'id]
]
""")
    status, out, err = run([zor, nesting])
    expected = "".join("%s 5000\n%s too-deep\n" % (kind, kind) for kind in ["blocks", "objects", "maps"])
    check("ZORBIN data 5,000 levels deep is read back; one level more is refused when written",
          status == 0 and out == expected, status, out, err, "expected " + repr(expected))


def check_shared_structure(zor, folder):
    """A block that holds one block twice, sixty levels down, has 2^60 paths: the walks
    whose output has a part for every path end at the heap limit, and the walks that only
    look (the locals that function collects) go through each block once. The JSON encoder
    is written in Zor and fills the limit slowly: a sanitizer build leaves it out."""
    walks = [("function", "function [] d"), ("mold", "mold d"), ("form", "form d"),
             ("copy/deep", "copy/deep d"), ("compose/deep", "compose/deep d")]
    if not sanitized(zor):
        walks.append(("to-json", "to-json d"))
    source = script(folder, "shared.zor", """Zor []
d: [x: 1] loop 60 [d: reduce [d d]]
foreach [name code] [
%s
] [print [name get in try code 'id]]
print "after"
""" % "\n".join('    "%s" [%s]' % walk for walk in walks))
    status, out, err = run([zor, source], env={"ZOR_HEAP_LIMIT": "16M"})
    expected = "".join("%s no-memory\n" % name for name, _ in walks) + "after\n"
    check("walks of a block shared at every level end at the heap limit; try catches it and the script goes on",
          status == 0 and out == expected, status, out, err, "expected " + repr(expected))


def check_runaway_handlers(zor, folder):
    """A change handler that sets its own field again recurses until the stack runs out:
    the evaluator's fast tier and the reference one stop at the same call, with the same
    values left behind, whichever route the handler sets the field by."""
    source = script(folder, "runaway.zor", """Zor []
foreach body [
    [n: n + 1 o/c: old]
    [n: n + 1 put self 'c old]
    [n: n + 1 set in o 'c old]
] [
    n: 0
    o: make object! [c: 0 on-change*: func [w old new] bind body self]
    e: try [o/c: 1]
    print [e/id n o/c]
]
n: 0
o: make object! [b: [0] on-deep-change*: func [owner word target action new index part] [
    n: n + 1 if action = 'poked [o/b/1: n]
]]
e: try [o/b/1: 1]
print [e/id n mold o/b]
""")
    outputs = [run([zor, source], env={"ZOR_EVAL_TIER": tier}) for tier in ["1", "0"]]
    (status, out, err), (_, reference, _) = outputs
    check("a handler recursing through its own field overflows at the same call in both tiers",
          status == 0 and out == reference and out.count("stack-overflow") == 4,
          status, out, err, "expected the reference tier's " + repr(reference))


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    zor = os.path.abspath(sys.argv[1])
    folder = tempfile.mkdtemp(prefix="zor-reliability-test-")
    check_reports(zor)
    check_output_failures(zor, folder)
    check_nonblocking_input(zor, folder)
    check_memory_bounds(zor, folder)
    check_garbage_under_limit(zor, folder)
    check_hash_edit_under_limit(zor, folder)
    check_pairs_under_limit(zor, folder)
    check_report_at_frames_end(zor, folder)
    check_deep_data(zor, folder)
    check_shared_structure(zor, folder)
    check_runaway_handlers(zor, folder)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
