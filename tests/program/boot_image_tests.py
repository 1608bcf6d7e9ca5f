#!/usr/bin/env python3
"""The program installs its boot environment from the boot image; the same build without
the image installs it from the sources' text. Both must leave the same system behind: the
same global words in the same order, and the same values, which the molded system object
shows (functions with their spec and body blocks, new-line markers included, and the
natives' and actions' spec blocks, which the image carries too), apart from the program's
own path.

Usage: boot_image_tests.py ZOR ZOR-TEXT-BOOT"""
import os
import sys
import tempfile

from program_checks import check, run_process, summary

PROBE = """Zor [Title: "What the boot left"]
system/options/boot: none
print mold words-of system/words
print mold/all system
foreach word words-of system/words [
    if value? word [
        value: get/any word
        if any [function? :value object? :value block? :value] [print [word mold/all :value]]
        if any [native? :value action? :value] [print [word mold/all spec-of :value]]
    ]
]
"""


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    image_boot, text_boot = sys.argv[1:3]
    with tempfile.TemporaryDirectory() as folder:
        probe = os.path.join(folder, "probe.zor")
        with open(probe, "w") as f:
            f.write(PROBE)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        results = [run_process([program, probe], 300, stdin=open(os.devnull), env=env)
                   for program in (image_boot, text_boot)]
    (status, out, err), (text_status, text_out, text_err) = results
    check("both boots run the probe", status == 0 and text_status == 0 and len(out) > 100000,
          (status, text_status), out[-500:], err + text_err, "expected status 0 from both and the whole system")
    same = out == text_out
    first_difference = next((i for i, (a, b) in enumerate(zip(out, text_out)) if a != b), min(len(out), len(text_out)))
    check("the image leaves the system the text leaves", same, status, out[first_difference - 200:first_difference + 200],
          text_out[first_difference - 200:first_difference + 200],
          "the outputs differ at character %d (stdout: the image's, stderr: the text's)" % first_difference)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
