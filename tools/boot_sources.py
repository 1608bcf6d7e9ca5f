"""What the two boot embedders share: the boot sources named by the order list, in their
installation order, and the C++ string literal that holds bytes exactly.

The order list has one source per line: a file name of the boot folder, or FOLDER/NAME for
a source of a sibling folder such as console/; '#' starts a comment. A listed file that
does not exist yet is left out (its family comes with later work); a .zor file of the boot
folder, or of a sibling folder that the list draws on, that the list does not name stops
the build, so that no source is silently left out of the boot."""
import os
import sys


def literal(chunk):
    """A C++ string literal of the bytes: printable ASCII as it is (but for the quote, the
    backslash and '?', which could start a trigraph), everything else in octal."""
    out = []
    for b in chunk:
        if 0x20 <= b < 0x7F and b not in (0x22, 0x5C, 0x3F):
            out.append(chr(b))
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


def write_embedded(output, preamble, groups):
    """Writes a generated include: the preamble lines, then for each group (prefix, array,
    parts) and each (name, pieces) of its parts a char array PREFIX_<index> of the pieces'
    bytes (one literal line each), then the array declared by `array` (its type and name)
    of {name, {bytes, size}} in order."""
    lines = list(preamble)
    for prefix, array, parts in groups:
        entries = []
        for index, (name, pieces) in enumerate(parts):
            lines.append(f"inline constexpr char {prefix}_{index}[] =")
            lines.extend("    " + literal(piece) for piece in pieces)
            lines[-1] += ";"
            entries.append(f'    {{"{name}", {{{prefix}_{index}, sizeof({prefix}_{index}) - 1}}}},')
        lines += ["", f"inline constexpr {array}[] = {{", *entries, "};", ""]
    with open(output, "w") as f:
        f.write("\n".join(lines))


def read_order(path):
    names = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            entry = line.split("#", 1)[0].strip()
            if not entry:
                continue
            parts = entry.split("/")
            if len(parts) > 2 or not all(parts) or ".." in parts or not entry.endswith(".zor"):
                sys.exit(f"{path}:{number}: '{entry}' is not a .zor file of the boot folder or a sibling folder")
            if entry in names:
                sys.exit(f"{path}:{number}: '{entry}' is listed twice")
            names.append(entry)
    return names


def listed_sources(order_path):
    """The sources to install: (name, path) in the list's order."""
    folder = os.path.dirname(os.path.abspath(order_path))
    root = os.path.dirname(folder)
    order = read_order(order_path)
    present = set()
    for sub in sorted({e.split("/")[0] for e in order if "/" in e}):
        if os.path.isdir(os.path.join(root, sub)):
            present.update(f"{sub}/{n}" for n in os.listdir(os.path.join(root, sub)) if n.endswith(".zor"))
    present.update(n for n in os.listdir(folder) if n.endswith(".zor"))
    unlisted = sorted(n for n in present if n not in order)
    if unlisted:
        sys.exit(f"{order_path}: boot sources not in the order list: {', '.join(unlisted)}")
    sources = [(n, os.path.join(root, n) if "/" in n else os.path.join(folder, n)) for n in order if n in present]
    if not sources:
        sys.exit(f"{order_path}: none of the listed boot sources exists")
    return sources
