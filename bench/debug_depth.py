#!/usr/bin/env python3
"""A recursion run under `debug/later`, at depths that double: the time of each run.

Usage: debug_depth.py ZOR [DEPTH ...]

The debugger follows every event silently until a stop, keeping the expression stack
of each level the recursion opens. Its work per event does not depend on that stack's
size, so the time grows in proportion to the depth.
"""

import subprocess
import sys
import time

DEFAULT_DEPTHS = [500, 1000, 2000]


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    zor = sys.argv[1]
    depths = [int(d) for d in sys.argv[2:]] or DEFAULT_DEPTHS
    print("%8s %10s" % ("depth", "seconds"))
    for depth in depths:
        code = "f: func [n][if n > 0 [f n - 1]] debug/later [f %d] print 'done\n" % depth
        started = time.monotonic()
        out = subprocess.run([zor], input=code.encode(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout
        elapsed = time.monotonic() - started
        if b"done" not in out:
            print("%8d failed: %s" % (depth, out.decode("utf-8", "replace").strip()))
            return 1
        print("%8d %10.2f" % (depth, elapsed))
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
