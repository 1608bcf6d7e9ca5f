#!/usr/bin/env python3
"""The console with redirected standard input and output.

Usage: console_tests.py ZOR [GROUP...]

GROUP is loop, scripts or settings (all three when none is named), so that the slow
torture run can be split among side-by-side tests.
Each check runs zor with its HOME in a temporary folder and the lines given as standard
input, and compares the output after the banner and the exit status. With redirected
input no prompt is shown, so what the prompt loop does shows in the results: their cut
to the 80 columns of redirected output (which leaves room for the prompt shown), errors,
multi-line commands, Esc, halt, quit, and the settings file written on quit.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

from program_checks import check, run_process, summary, without_banner

TIMEOUT_SECONDS = 120
# The folder of this run's temporary files (set by main), so nothing outlives the run.
scratch = None


def run(zor, given, args=(), home=None, cwd=None):
    """Runs zor with the text as standard input; returns (status, stdout, stderr)."""
    env = dict(os.environ, HOME=tempfile.mkdtemp(prefix="home-", dir=scratch) if home is None else home)
    env.pop("ZOR_HEAP_LIMIT", None)
    given = given if isinstance(given, bytes) else given.encode("utf-8")
    return run_process([zor] + list(args), TIMEOUT_SECONDS, input=given, env=env, cwd=cwd)


def ones(count):
    return "[" + " ".join(["1"] * count) + "]"


LONG = ones(40)

# The usage text that help prints without an argument, line by line: the banner sends the
# user to it.
HELP_USAGE = "\n".join([
    "",
    "\tUse HELP or ? to view built-in docs for functions, values ",
    "\tfor contexts, or all values of a given datatype:",
    "",
    "\t\thelp append",
    "\t\t? system",
    "\t\t? function!",
    "",
    "\tTo search for values by name, use a word:",
    "",
    "\t\t? pri",
    "\t\t? to-",
    "",
    "\tTo also search in function specs, use a string:",
    "",
    '\t\t? "pri"',
    '\t\t? "issue!"',
    "",
    "\tTo buffer and return output, rather than printing results, ",
    "\tuse help-string:",
    "",
    "\t\thelp-string append",
    "",
    "\tOther useful functions:",
    "",
    "\t\t??     - Display a word and the value it references",
    "\t\tprobe  - Print a molded value",
    "\t\tsource - Show a function's source code",
    "\t\twhat   - Show a list of known functions or words",
    "\t\tabout  - Display version number and build date",
    "\t\tquit   - Leave the Zor console",
    "\t",
])
# help of a word holding LONG: the line is cut to the 80 columns less one.
HELP_LONG = ("B is a block! value.  length: 40  " + LONG[:65])[:76] + "..."

# (name, standard input, expected output after the banner)
LOOP_CASES = [
    ("help, as the banner asks: the usage text, its last line feed and print's",
     "help\n", HELP_USAGE + "\n\n"),
    ("? is help, and help goes on to the next command", "?\n1\n", HELP_USAGE + "\n\n== 1\n"),
    ("help of a value, of a word and of a word without a value",
     "help 42\nx: 1\n? x\n? zz-no-such-name\n",
     "42 is an integer! value.\n\n== 1\nX is an integer! value: 1\n\n"
     "No matching values were found in the global context.\n\n"),
    ("help-string returns the report", "help-string 42\n", '== "42 is an integer! value.^/"\n'),
    ("help cuts a long line to the console's width less one",
     "b: " + LONG + "\n? b\n", "== %s...\n%s\n\n" % (LONG[:73], HELP_LONG)),
    ("a result", "1 + 2\n", "== 3\n"),
    ("a float is formed, a string molded", "1.5\n\"a b\"\n", "== 1.5\n== \"a b\"\n"),
    ("an unset result prints nothing", "print \"x\"\n", "x\n"),
    ("empty lines at the prompt are ignored", "\n\n1\n", "== 1\n"),
    ("the last line needs no line end", "1 + 2\n3 * 3", "== 3\n== 9\n"),
    ("CR LF line ends", "2 * 3\r\n", "== 6\n"),
    ("a block continues on the next lines", "[\n1 + 2\n]\n", "== [\n    1 + 2\n]\n"),
    ("an empty line inside a command is kept", "length? {a\n\nb}\n", "== 4\n"),
    ("a paren, a multi-line string and a tag left open continue",
     "(1 +\n2)\nlength? {ab\ncd}\n<a\nb>\n", "== 3\n== 5\n== <a\nb>\n"),
    ("an open block inside a closed one", "[(\n)]\n", "== [()]\n"),
    ("a raw string opened after other text continues", "print %%{a\nb}%\n}%%\n", "a\nb}%\n\n"),
    ("Esc drops the line", "1 + \x1b\n2\n", "(escape)\n== 2\n"),
    ("Esc drops a pending multi-line command", "[\n1 2\x1b\n3\n", "(escape)\n== 3\n"),
    ("the console is 80 columns wide: a long result is cut after 73 characters",
     LONG + "\n", "== %s...\n" % LONG[:73]),
    ("a result of exactly the limit is not cut", ones(38) + "\n", "== %s\n" % ones(38)),
    ("halt returns to the prompt", "halt\n1\n", "(halted)\n== 1\n"),
    ("halt inside a function", "f: does [print 1 halt print 2] ()\nf\n3\n", "1\n(halted)\n== 3\n"),
    ("a command whose value is the word halt-request is a result", "'halt-request\n", "== halt-request\n"),
    ("a prompt function's text is what the cut leaves room for",
     "system/console/prompt: does [\"0123456789\"] ()\n" + LONG + "\n", "== %s...\n" % LONG[:66]),
    ("a prompt block shows formed", "system/console/prompt: [a b c] ()\n" + LONG + "\n", "== %s...\n" % LONG[:71]),
    ("an integer prompt shows formed", "system/console/prompt: 12345 ()\n" + LONG + "\n", "== %s...\n" % LONG[:71]),
    ("a prompt function that prints its own text and returns nothing: the loop goes on",
     "system/console/prompt: does [prin \"my> \"] ()\n1\nsystem/console/prompt: does [exit] ()\n" + LONG + "\n",
     "my> == 1\nmy> == %s...\n" % LONG[:76]),
    ("a result prefix function", "system/console/result: does [\"=>\"] ()\n1\n", "=> 1\n"),
    ("a result prefix that is no string prints none", "system/console/result: 5 ()\n1\n", "none 1\n"),
    ("a tiny width still cuts without failing", "system/console/size: 4x10 ()\n" + LONG + "\n", "== ...\n"),
    ("a history that is no block any more is replaced", "system/console/history: none ()\n1\n", "== 1\n"),
    ("a console object replaced by another: the loop goes on, with the new result prefix",
     "system/console: make object! [result: \"=>\"] ()\n1\n2\n", "=> 1\n=> 2\n"),
    ("the console's size with redirected input", "system/console/size\n", "== 80x50\n"),
    ("ask and input read the next lines", "probe ask \"q? \"\nhello\nprobe input\nworld\n",
     "\"hello\"\n== \"hello\"\n\"world\"\n== \"world\"\n"),
    ("ask/history records nothing with redirected input", "h: copy [] ()\nask/history \"\" h\nx\nh\n", "== \"x\"\n== []\n"),
    ("debug stops on the first fetch; unknown commands and switches, an empty line goes on",
     "debug [1 + 2]\nfoo\n+foo\n-s\n\n:system/tools/options/debug/show-stack?\n+s\nc\n"
     "system/tools/options/debug/show-stack?\n",
     "-----> EVAL 1\nInput: 1 + 2\n\n-empty stack-\nUnknown command!\n-----> PUSH 1\nInput: + 2\n"
     "== false\n== true\n"),
    ("debug/later stops from @stop on, with the watched words",
     "x: 5 ()\ndebug/later [x: 1 @stop x: 2]\nwatch x\nn\nc\nx\n",
     "-----> EVAL @stop\nInput: @stop x: 2\n\n-empty stack-\n-----> PUSH @stop\nInput: x: 2\n"
     "Watch: x: 1\n\nStack: @stop\n\n== 2\n"),
    ("debug stops on an error, then the error reaches the console",
     "debug/later [1 / 0]\n\n",
     "-----> ERROR make error! [code: 400 type: 'math id: 'zero-divide arg1: none arg\n"
     "\nStack: /\nStack: 0\n\n"
     "*** Math Error: attempt to divide by zero\n*** Where: /\n*** Near : 1 / 0\n"
     "*** Stack: launch launch run eval-command do-command try-do \n\n"),
    ("q at the debugger's prompt halts", "debug [1 + 2]\nq\n1\n",
     "-----> EVAL 1\nInput: 1 + 2\n\n-empty stack-\n(halted)\n== 1\n"),
]


def check_loop(zor):
    for name, given, expected in LOOP_CASES:
        status, out, err = run(zor, given)
        shown = without_banner(out)
        check("loop: " + name, status == 0 and shown == expected, status, out, err,
              "expected the banner, then %r" % expected)

    # Inside a path's paren too: more lines could never mend it, so no cue holds the loop.
    for given in ["[1 2)\n4\n", "a/(b c]\n4\n"]:
        status, out, err = run(zor, given)
        shown = without_banner(out) or ""
        check("loop: a closing delimiter that does not match is reported at once: %r" % given,
              status == 0 and shown.startswith("*** Syntax Error: ") and shown.endswith("\n== 4\n"),
              status, out, err, "expected a syntax error report, then == 4")

    status, out, err = run(zor, "no-such-word\n1 + 2\n")
    shown = without_banner(out) or ""
    check("loop: an error prints its report and an empty line, then the loop goes on",
          status == 0 and shown.startswith("*** Script Error: no-such-word has no value\n")
          and shown.endswith("\n\n== 3\n"), status, out, err, "expected the report, an empty line, == 3")

    # A lead byte whose sequence the input does not complete is an error, the line end
    # taken as its next byte; a byte that begins no sequence is U+FFFD.
    for name, given, report, after in [
        ("a command line", b'print "a\xc3(b"\n1\n', "#{C3286222}", "== 1\n"),
        ("a sequence cut by the line end", b'print "\xe2\x82\n1\n', "#{E2820A}", "== 1\n"),
        ("input-stdin", b'probe input-stdin\n\xf4\x90\x80\x80\n2\n', "#{F4908080}", "== 2\n"),
        ("a stray byte is no error", b'print "\xe2\x82\xac\xff"\n', None, "\u20ac\ufffd\n"),
        # A command open across lines that lost one is dropped: the lines after it are
        # commands of their own.
        ("inside an open command", b'b: [1\n2 "\xc3"]\nprint 7\nvalue? \'b\n', "#{C3225D}", "7\n== false\n"),
    ]:
        status, out, err = run(zor, given)
        shown = without_banner(out) or ""
        check("loop: invalid UTF-8 in redirected input: " + name,
              status == 0 and shown.endswith(after) and (
                  shown == after if report is None else
                  shown.startswith("*** Access Error: invalid UTF-8 encoding: %s\n" % report)),
              status, out, err, "expected %s, then %r" % (report or "no report", after))

    # The lexer reads no further than a NUL, so no later line can close what is open
    # before one: the command is evaluated at once and its load reports it.
    for given in ["print [1 2\n\x00]\nprint 3\n", "print (1 \x00 2)\nprint 3\n", "print {a\x00b}\nprint 3\n",
                  "x: #[a \x00 1]\nprint 3\n"]:
        status, out, err = run(zor, given)
        shown = without_banner(out) or ""
        check("loop: a NUL inside an open command: %r" % given,
              status == 0 and shown.startswith("*** Syntax Error: ") and shown.endswith("\n3\n"),
              status, out, err, "expected a syntax error report, then 3")

    status, out, err = run(zor, "throw/name 1 'other\n2\n")
    shown = without_banner(out) or ""
    check("loop: a throw that is no halt request is reported as an error",
          status == 0 and shown.startswith("*** Throw Error: ") and shown.endswith("== 2\n"),
          status, out, err, "expected a throw error report, then == 2")

    status, out, err = run(zor, "system/console/prompt: does [1 / 0] ()\n1\nsystem/console/prompt\n")
    shown = without_banner(out) or ""
    check("loop: a failing prompt is reported and the default prompt comes back",
          status == 0 and shown.startswith("*** Math Error: attempt to divide by zero\n*** Where: system/console/prompt\n")
          and shown.endswith("== 1\n== \">> \"\n"), status, out, err,
          "expected the report with its where, then == 1 and the default prompt")

    status, out, err = run(zor, "system/console/result: does [1 / 0] ()\n1\n")
    shown = without_banner(out) or ""
    check("loop: a failing result prefix is reported and the default prefix used",
          status == 0 and "*** Where: system/console/result\n" in shown and shown.endswith("== 1\n"),
          status, out, err, "expected the report with its where, then == 1")

    # The loop must not end with it: the failing result prefix is reported, as any is.
    status, out, err = run(zor, "system/console: none ()\n1 + 2\n3 + 4\n")
    shown = without_banner(out) or ""
    check("loop: the console object replaced by none: the results still come",
          status == 0 and shown.count("*** Where: system/console/result\n") == 2
          and "\n== 3\n" in shown and shown.endswith("\n== 7\n"), status, out, err,
          "expected each result after the prefix's report, and status 0")

    status, out, err = run(zor, "1 + 2\nquit/return 3\nprint 4\n")
    check("loop: quit/return gives its status", status == 3 and without_banner(out) == "== 3\n",
          status, out, err, "expected == 3 and status 3")

    status, out, err = run(zor, "[1 2\n3")
    check("loop: the end of input inside an open command ends the program with 0",
          status == 0 and without_banner(out) == "", status, out, err, "expected nothing and status 0")

    status, out, err = run(zor, "system/options/boot\nsystem/options/args\nsystem/script/args\n")
    check("loop: without arguments the boot arguments still hold the program's path and no argument",
          status == 0 and without_banner(out) == '== "%s"\n== []\n== ""\n' % zor, status, out, err,
          "expected the program's path, an empty block and an empty string")

    # With standard input redirected no key can reach a window: one without timers ends
    # its event loop instead of waiting for ever, and the commands after it run.
    status, out, err = run(zor, 'view [text "hi"]\nprint "after view"\ni: make image! 2x2\n? i\nprint "after help"\n')
    check("loop: a window that no event can reach ends its event loop",
          status == 0 and "after view\n" in out and out.endswith("after help\n"), status, out, err,
          "expected both prints after the windows")

    status, out, err = run(zor, "")
    check("loop: empty input shows the banner and ends with 0", status == 0 and without_banner(out) == "",
          status, out, err, "expected the banner alone")


def write(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def check_scripts(zor, folder):
    args = write(folder, "args.zor", "Zor [Title: \"args\"]\nprobe system/script/args\nprobe system/options/args\n"
                 "probe system/script/header/title\nprobe system/options/script\n")
    status, out, err = run(zor, "", [args, "a", "b c", "--catch"])
    check("script: its own arguments in system/script/args and system/options/args",
          status == 0 and out == '{a "b c" --catch}\n["a" "b c" "--catch"]\n"args"\n%' + args + "\n",
          status, out, err, "expected the script's arguments only")

    # Arguments with double quotes, with and without blanks, come back whole, and the ones
    # after them stay apart; so do empty ones, between others or last, and a lone quote as
    # the last argument.
    for quoted in (['c"d e"f', 'it"s', 'a "b', 'x"', '"x', '', 'x""', 'a b', 'z', '"'],
                   ['', '', 'a', ''],
                   ['"x', '']):
        status, out, err = run(zor, "", [args] + quoted)
        lines = out.split("\n")
        check("script: arguments holding double quotes or nothing reach system/options/args unchanged",
              status == 0 and len(lines) > 1 and lines[1] == "[" + " ".join(
                  '{%s}' % a if '"' in a else '"%s"' % a for a in quoted) + "]",
              status, out, err, "expected each argument as given: %r" % quoted)

    status, out, err = run(zor, "", ["--x", "--catch", "--", args, "z"])
    check("script: switches, then \"--\", then the script",
          status == 0 and out.startswith('"z"\n["z"]\n'), status, out, err,
          "expected z as the only argument, and the prompt loop (no banner) after it")

    # Switches holding double quotes (or blanks) before the script: the raw text loses
    # exactly the switches and the script's name, whatever form they were written in.
    for switches, rest, expected in ((['--a"b'], ["x"], '"x"\n["x"]\n'),
                                     (['--a"b c'], ["x"], '"x"\n["x"]\n'),
                                     (['--"'], ["x y", "z"], '{"x y" z}\n["x y" "z"]\n'),
                                     (['--a"', '--b"', "--catch"], ["x"], '"x"\n["x"]\n'),
                                     (['--a b', '--c"d"e'], [], '""\n[]\n')):
        status, out, err = run(zor, "", switches + [args] + rest)
        check("script: switches holding quotes leave only the script's arguments in system/script/args",
              status == 0 and out.startswith(expected), status, out, err,
              "expected %r for %r" % (expected, switches + ["script"] + rest))

    status, out, err = run(zor, "1 + 2\n", ["--catch", args])
    check("script: --catch goes on with the prompt loop, without the banner",
          status == 0 and out.endswith("== 3\n") and without_banner(out) is None and "--== Zor " not in out,
          status, out, err, "expected the script's output, then == 3")

    sub = os.path.join(folder, "sub")
    os.makedirs(sub, exist_ok=True)
    where = write(sub, "where.zor", "Zor []\nprint last split-path what-dir\nprint read %data.txt\n")
    write(sub, "data.txt", "beside")
    status, out, err = run(zor, "", [os.path.relpath(where, folder)], cwd=folder)
    check("script: it runs in its own folder", status == 0 and out == "sub/\nbeside\n", status, out, err,
          "expected sub/ and the file beside it")

    # A local name is a file name as it stands: a colon or a backslash in it is part of it.
    odd = write(folder, "a:b\\c.zor", "Zor []\nprint last split-path system/options/script\n")
    status, out, err = run(zor, "", [odd])
    check("script: one whose name holds a colon and a backslash runs",
          status == 0 and out == "a:b\\c.zor\n", status, out, err, "expected its own name")

    home = os.path.join(folder, "ho:me")
    os.makedirs(home, exist_ok=True)
    status, out, err = run(zor, "print system/options/cache\n", home=home)
    check("start-up: the cache folder is made of HOME as it stands",
          status == 0 and home + "/.zor/\n" in out, status, out, err, "expected %s/.zor/" % home)

    # An empty HOME names no folder: the fallback is taken, not the root. (A script saves no
    # settings, so nothing is written there.)
    cache = write(folder, "cache.zor", "Zor []\nprint system/options/cache\n")
    status, out, err = run(zor, "", [cache], home="")
    check("start-up: an empty HOME is taken as missing", status == 0 and out == "/tmp/.zor/\n",
          status, out, err, "expected /tmp/.zor/")

    # A command that evaluates itself again overflows the stack; the innermost prompt's
    # catch, close to the stack's end, still reports the error's own near, call trail and
    # file rather than the names of their types.
    nested = write(folder, "nested.zor",
                   "Zor []\nsystem/console/eval-command {system/console/eval-command \"1 + 1\"}\nprint \"alive\"\n")
    status, out, err = run(zor, "", [nested])
    report = [line for line in out.splitlines() if line.startswith("*** ")]
    check("script: a stack overflow caught near the stack's end is reported whole",
          status == 0 and out.endswith("alive\n") and "*** Internal Error: stack overflow" in report
          and "*** Files: %nested.zor" in report and not any(line.endswith("!") for line in report),
          status, "\n".join(report)[:2000], err, "expected the report with its near, trail and files")

    failing = write(folder, "failing.zor", "Zor []\nprint \"before\"\n1 / 0\nprint \"after\"\n")
    status, out, err = run(zor, "", [failing])
    check("script: a failing script reports and ends with status 1",
          status == 1 and out.startswith("before\n*** Math Error: ") and "\nafter\n" not in out,
          status, out, err, "expected the report and status 1")

    status, out, err = run(zor, "2 + 2\n", ["--catch", failing])
    check("script: a failing script with --catch goes on with the prompt loop",
          status == 0 and out.startswith("before\n*** Math Error: ") and out.endswith("== 4\n"),
          status, out, err, "expected the report, then == 4")

    value = write(folder, "value.zor", "Zor []\ntry [1 / 0]\n")
    status, out, err = run(zor, "", [value])
    check("script: an error value as the script's result is printed; the script ran",
          status == 0 and out.startswith("*** Math Error: "), status, out, err, "expected the report and status 0")

    halted = write(folder, "halted.zor", "Zor []\nprint 1\nhalt\nprint 2\n")
    status, out, err = run(zor, "", [halted])
    check("script: halt ends the script", status == 0 and out == "1\n(halted)\n", status, out, err,
          "expected 1, (halted) and status 0")

    directive = write(folder, "directive.zor", "Zor []\n#do [x: 6 * 7]\nprint #do keep [x]\n")
    status, out, err = run(zor, "", [directive])
    check("script: the preprocessor runs on it", status == 0 and out == "42\n", status, out, err, "expected 42")

    bad_directive = write(folder, "bad-directive.zor", "Zor []\n#do [1 / 0]\nprint 1\n")
    status, out, err = run(zor, "", [bad_directive])
    check("script: a preprocessor error ends it with status 1",
          status == 1 and out.startswith("*** Preprocessor Error") and "\n1\n" not in out,
          status, out, err, "expected the preprocessor's report and status 1")

    # A script that can be read only once (a pipe) runs from the text read: its directives
    # expanded, its errors reported with status 1, its halt ending it.
    piped = "Zor []\n#do [x: 6 * 7]\nprint [#do keep [x] system/script/args]\n"
    for name, text, expected_status, expected in [
        ("runs", piped, 0, "42 a b\n"),
        ("fails with status 1", "Zor []\nprint 1\n1 / 0\n", 1, "1\n*** Math Error: attempt to divide by zero\n"),
        ("halts", "Zor []\nprint 1\nhalt\nprint 2\n", 0, "1\n(halted)\n"),
    ]:
        status, out, err = run(zor, text, ["/dev/stdin", "a", "b"])
        check("script: one read from a pipe %s" % name,
              status == expected_status and out.startswith(expected), status, out, err,
              "expected %r and status %d" % (expected, expected_status))
    fifo = os.path.join(folder, "fifo.zor")
    os.mkfifo(fifo)
    writer = subprocess.Popen(["sh", "-c", 'printf "Zor []\\nprint 5\\nquit/return 3\\n" > "$0"', fifo])
    status, out, err = run(zor, "", [fifo])
    writer.wait(timeout=TIMEOUT_SECONDS)
    check("script: a named pipe is read once", status == 3 and out == "5\n", status, out, err,
          "expected 5 and status 3")

    cases = [
        ("no header", "print 1\n", "*** Error: Zor header not found!\n"),
        ("a header that is no block of a Zor word", "Zor [\n", None),
        ("no Zor word before a block", "zor [] Zor [x] [", None),
        ("Zor/System code", "Zor/System [] 1\n", "*** Error: contains Zor/System code which requires compilation!\n"),
    ]
    for name, text, expected in cases:
        path = write(folder, "bad.zor", text)
        status, out, err = run(zor, "", [path])
        check("script: %s ends with status 1" % name,
              status == 1 and (expected is None or out == expected) and "--== Zor " not in out,
              status, out, err, "expected %r and status 1" % expected)

    status, out, err = run(zor, "", [os.path.join(folder, "missing.zor")])
    check("script: one that cannot be read ends with status 1 when nobody is at a terminal",
          status == 1 and out.startswith("*** Access Error: cannot open: ") and "--== Zor " not in out,
          status, out, err, "expected the report and status 1")


def settings_path(home):
    return os.path.join(home, ".zor", "Zor-Console", "console-cfg.zor")


def check_settings(zor, folder):
    home = tempfile.mkdtemp(prefix="zor-console-home-", dir=folder)
    status, out, err = run(zor, "1\n", home=home)
    check("settings: the folder is made at start-up; the end of input saves the file",
          status == 0 and os.path.exists(settings_path(home)), status, out, err, "expected the settings file")
    text = open(settings_path(home)).read() if os.path.exists(settings_path(home)) else ""
    check("settings: the file has its header, buffer-lines and an empty history",
          text.startswith("Zor [") and 'Purpose: "Zor Console Configuration File"' in text
          and re.search(r"buffer-lines: 10000\s+history: \[\s*\]", text) is not None, status, text, err,
          "expected the header and the default settings")

    # 150 entries, the most recent first: the first 100 stay, in their order.
    entries = " ".join('"cmd%d"' % i for i in range(150))
    with open(settings_path(home), "w") as f:
        f.write("Zor [Purpose: \"x\"]\nhistory: [%s]\n" % entries)
    status, out, err = run(zor, "length? system/console/history\nfirst system/console/history\nq\n", home=home)
    check("settings: a history of 150 entries is loaded whole",
          status == 0 and without_banner(out) == "== 150\n== \"cmd0\"\n", status, out, err,
          "expected 150 entries, cmd0 first")
    status, out, err = run(zor, "h: system/console/history ()\nreduce [length? h first h last h]\n"
                           "select cli-console-ctx/settings/cfg 'buffer-lines\n", home=home)
    check("settings: only the 100 most recent are written back, and buffer-lines is added",
          status == 0 and without_banner(out) == '== [100 "cmd0" "cmd99"]\n== 10000\n', status, out, err,
          "expected cmd0 to cmd99 and buffer-lines 10000")

    with open(settings_path(home), "w") as f:
        f.write("Zor [] history: [\"x\" \"y\"\n")
    status, out, err = run(zor, "system/console/history\n", home=home)
    check("settings: a file that does not load is ignored",
          status == 0 and without_banner(out) == "== []\n", status, out, err, "expected an empty history")
    status, out, err = run(zor, "system/console/history\n", home=home)
    check("settings: and is replaced on the next save",
          status == 0 and without_banner(out) == "== []\n" and "buffer-lines" in open(settings_path(home)).read(),
          status, out, err, "expected the defaults written")

    with open(settings_path(home), "w") as f:
        f.write("Zor [] buffer-lines: 5 history: 7\n")
    status, out, err = run(zor, "system/console/history\n1\n", home=home)
    check("settings: a history that is no block gives an empty one",
          status == 0 and without_banner(out) == "== []\n== 1\n", status, out, err, "expected == [] then == 1")

    # A history word without its value, last or before the next setting: the settings
    # around it keep theirs.
    for text, expected in [("Zor [] history\n", "[history [] buffer-lines: 10000]"),
                           ("Zor [] history buffer-lines: 5\n", "[history [] buffer-lines: 5]")]:
        with open(settings_path(home), "w") as f:
            f.write(text)
        status, out, err = run(zor, "system/console/history\ncli-console-ctx/settings/cfg\n", home=home)
        check("settings: a history word without a block: %r" % text,
              status == 0 and without_banner(out) == "== []\n== %s\n" % expected, status, out, err,
              "expected an empty history and %s" % expected)

    # A save cut short by the file-size limit warns and leaves the last good file whole,
    # so the next run has the history saved before; a save left half done by an ending
    # between its last two steps is taken up at the next start.
    entries = " ".join('"command number %d"' % i for i in range(100))
    with open(settings_path(home), "w") as f:
        f.write("Zor []\nbuffer-lines: 10000\nhistory: [%s]\n" % entries)
    before = open(settings_path(home)).read()
    env = dict(os.environ, HOME=home)
    env.pop("ZOR_HEAP_LIMIT", None)
    status, out, err = run_process(["sh", "-c", "ulimit -f 1; exec \"$0\"", zor], TIMEOUT_SECONDS,
                                   input=b"quit\n", env=env)
    check("settings: a save past the file-size limit warns and keeps the file it would replace",
          status == 0 and without_banner(out) == "*** Warning: the console settings could not be saved\n"
          and open(settings_path(home)).read() == before
          and not os.path.exists(settings_path(home) + ".new"), status, out, err,
          "expected the warning and the file unchanged")
    os.rename(settings_path(home), settings_path(home) + ".new")
    status, out, err = run(zor, "length? system/console/history\n", home=home)
    check("settings: a new file left without the old one is taken up",
          status == 0 and without_banner(out) == "== 100\n" and os.path.exists(settings_path(home)),
          status, out, err, "expected the 100 entries")

    # The settings are written over the old file, which keeps its link and its mode; when
    # that fails, the whole copy beside it is what the next start reads.
    target = os.path.join(folder, "settings-target.zor")
    os.rename(settings_path(home), target)
    os.symlink(target, settings_path(home))
    os.chmod(target, 0o600)
    status, out, err = run(zor, "insert system/console/history \"typed now\" ()\n", home=home)
    check("settings: a linked settings file stays a link, its target saved with its mode",
          status == 0 and os.path.islink(settings_path(home)) and '"typed now"' in open(target).read()
          and (os.stat(target).st_mode & 0o777) == 0o600, status, out, err, "expected the link and mode kept")
    os.remove(settings_path(home))
    os.makedirs(os.path.join(settings_path(home), "keep"))
    status, out, err = run(zor, "insert system/console/history \"kept aside\" ()\n", home=home)
    check("settings: a save that cannot write over the old file warns",
          status == 0 and without_banner(out).endswith("*** Warning: the console settings could not be saved\n"),
          status, out, err, "expected the warning")
    status, out, err = run(zor, "first system/console/history\n", home=home)
    check("settings: and the next start reads the whole copy beside it",
          status == 0 and without_banner(out).startswith('== "'), status, out, err, "expected the saved history")
    shutil.rmtree(settings_path(home))

    # A home folder that cannot be written: the console and scripts run; quit warns.
    locked = os.path.join(folder, "locked")
    os.makedirs(locked, exist_ok=True)
    os.chmod(locked, 0o500)
    try:
        if os.access(locked, os.W_OK):
            return  # running as a user that writes anywhere: nothing to see
        script = write(folder, "plain.zor", "Zor []\nprint 1\n")
        status, out, err = run(zor, "", [script], home=locked)
        check("settings: an unwritable home folder does not stop a script",
              status == 0 and out == "1\n", status, out, err, "expected 1 and status 0")
        status, out, err = run(zor, "1\nquit/return 2\n", home=locked)
        check("settings: with an unwritable home folder quit warns and ends with its status",
              status == 2 and without_banner(out) == "== 1\n*** Warning: the console settings could not be saved\n",
              status, out, err, "expected == 1, the warning and status 2")
    finally:
        os.chmod(locked, 0o700)


GROUPS = {
    "loop": lambda zor, folder: check_loop(zor),
    "scripts": check_scripts,
    "settings": check_settings,
}


def main():
    groups = sys.argv[2:] or list(GROUPS)
    if len(sys.argv) < 2 or any(group not in GROUPS for group in groups):
        print(__doc__)
        return 2
    zor = os.path.abspath(sys.argv[1])
    global scratch
    with tempfile.TemporaryDirectory(prefix="zor-console-test-") as folder:
        scratch = folder
        for group in groups:
            GROUPS[group](zor, folder)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
