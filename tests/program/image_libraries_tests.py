#!/usr/bin/env python3
"""The image format libraries are opened at their first use, not linked: the program
names none of them among its needed libraries, and a library that cannot be opened makes
its format's encoding and decoding fail with access/no-codec naming the library's file,
while the other formats go on working.

A missing library is made by running the program in a private mount namespace where the
library's file is covered by /dev/null (nothing outside the namespace sees it). Where
such a namespace cannot be made (no permission), those checks are skipped.

usage: image_libraries_tests.py ZOR_BINARY
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from program_checks import check, run_process, summary  # noqa: E402

# Format, the library file the codec opens, the file suffix.
FORMATS = [
    ("png", "libpng16.so.16", ".png"),
    ("jpeg", "libjpeg.so.62", ".jpg"),
    ("gif", "libgif.so.7", ".gif"),
    ("tiff", "libtiff.so.6", ".tif"),
]

SKIPPED = 77

# Saves a small image in every format (none in memory, and as a file of the folder),
# then loads each file, and reports each outcome on a line: ok, or the error's id and arg.
SCRIPT = r'''Zor [Title: "image libraries"]
folder: to file! append copy system/script/args "/"
img: make image! [2x2 10.20.30]
outcome: func [code [block!] /local r] [
    r: try code
    either error? r [form reduce [r/id mold r/arg1]] ["ok"]
]
foreach [name suffix] [png %.png jpeg %.jpg gif %.gif tiff %.tif bmp %.bmp] [
    file: rejoin [folder "picture" suffix]
    if mode = 'write [save file img]
    print [name "save" outcome [save/as none img name]]
    print [name "load" outcome [load file]]
]
'''


def library_path(file_name):
    """The file the dynamic loader finds for the name, or None."""
    ldconfig = shutil.which("ldconfig") or shutil.which("/sbin/ldconfig")
    if not ldconfig:
        return None
    listing = subprocess.run([ldconfig, "-p"], capture_output=True, text=True).stdout
    for line in listing.splitlines():
        parts = line.strip().split(" => ")
        if len(parts) == 2 and parts[0].split(" ")[0] == file_name and "x86-64" in parts[0]:
            return os.path.realpath(parts[1])
    return None


def needed_libraries(zor):
    """The names in the program's dynamic section (readelf), or None when unreadable."""
    if not shutil.which("readelf"):
        return None
    done = subprocess.run(["readelf", "-d", zor], capture_output=True, text=True)
    if done.returncode != 0:
        return None
    return [line.split("[", 1)[1].rstrip("]") for line in done.stdout.splitlines() if "(NEEDED)" in line]


def run(zor, script, folder, mode, hidden=None):
    """Runs the script with the folder as its argument; with hidden, in a mount namespace
    where that library file is covered. Answers (status, out, err)."""
    text = script.replace("if mode = 'write", "if %s" % ("true" if mode == "write" else "false"))
    path = os.path.join(folder, "script.zor")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    command = [zor, path, folder]
    if hidden:
        command = ["unshare", "-m", "sh", "-c", 'mount --bind /dev/null "$0" && exec "$@"', hidden] + command
    return run_process(command, 120, stdin=subprocess.DEVNULL)


def expected(missing_format=None, missing_file=None):
    lines = []
    for name in ["png", "jpeg", "gif", "tiff", "bmp"]:
        for step in ["save", "load"]:
            if name == missing_format:
                lines.append('%s %s no-codec "%s"' % (name, step, missing_file))
            else:
                lines.append("%s %s ok" % (name, step))
    return "\n".join(lines) + "\n"


def main():
    zor = os.path.abspath(sys.argv[1])
    needed = needed_libraries(zor)
    if needed is not None:
        linked = [n for n in needed if any(n == f for _, f, _ in FORMATS)]
        check("no format library is linked", not linked, 0, " ".join(needed), "", "found %s" % linked)

    folder = tempfile.mkdtemp(prefix="zor-image-libraries-")
    try:
        status, out, err = run(zor, SCRIPT, folder, "write")
        check("every format with its library", status == 0 and out == expected(), status, out, err, expected())

        probe = (None, "", "no unshare") if not shutil.which("unshare") else run_process(["unshare", "-m", "true"], 30)
        if probe[0] != 0 or not shutil.which("mount"):
            print("skip  a missing library: no private mount namespace here (%s)" % probe[2].strip())
            summary()
            return SKIPPED
        for name, file_name, _ in FORMATS:
            path = library_path(file_name)
            if not path:
                print("skip  %s missing: ldconfig lists no %s" % (name, file_name))
                continue
            status, out, err = run(zor, SCRIPT, folder, "read", hidden=path)
            # Without libjpeg, libtiff (which needs it) cannot be opened either.
            want = expected(name, file_name)
            if name == "jpeg":
                want = want.replace('tiff save ok', 'tiff save no-codec "libtiff.so.6"')
                want = want.replace('tiff load ok', 'tiff load no-codec "libtiff.so.6"')
            check("%s missing" % name, status == 0 and out == want, status, out, err, want)
    finally:
        shutil.rmtree(folder, True)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
