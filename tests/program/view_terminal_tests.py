"""The text-mode View back-end as a person at a terminal meets it: the real zor on a
pseudo-terminal shows a small window of faces through the View platform routines, runs
the event loop, and a key (or a mouse click) typed at the terminal reaches the script as
an event, which ends the loop.

Usage: view_terminal_tests.py ZOR"""
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_checks  # noqa: E402
from pty_screen import PtyScreen  # noqa: E402

ZOR = os.path.abspath(sys.argv[1])
scratch = tempfile.mkdtemp(prefix="zor-view-terminal-")

# A window with a focusable button and a field, shown through the platform routines; the
# awake function keeps the first event of the wanted type and ends the loop.
SCRIPT = """Zor [Title: "A small face on the terminal"]
_gui-init system/view/platform
p: system/view/platform
p/mouse-event?: %s
got: none
system/view/awake: func [event /with face] [
    if all [none? got event/type = '%s] [got: reduce [event/type event/key event/face/text] p/exit-event-loop]
    none
]
btn: make face! [type: 'button text: "Hello" offset: 1x1 size: 7x1 flags: [focusable]]
fld: make face! [type: 'field text: "abc" offset: 10x1 size: 6x1]
win: make face! [type: 'window size: 20x3 pane: reduce [btn fld]]
set-quiet in win 'state reduce [p/make-view win p/make-null-handle 0 none false]
foreach f win/pane [set-quiet in f 'state reduce [p/make-view f win/state/1 0 none none]]
p/show-window win/state/1
p/do-event-loop false
print ["got:" mold got]
"""


def run(name, mouse, wanted):
    path = os.path.join(scratch, name + ".zor")
    with open(path, "w") as f:
        f.write(SCRIPT % ("true" if mouse else "false", wanted))
    env = dict(os.environ, HOME=scratch, TERM="xterm")
    return PtyScreen(ZOR, [path], 40, 10, env=env, cwd=scratch)


def wait_for_text(screen, text, limit=120):
    """Pumps until the screen shows the text (start-up under the collector's torture is
    slow); answers whether it came."""
    end = time.time() + limit
    while time.time() < end and screen.child.isalive() and text not in screen.text():
        screen.pump(0.1, 0.5)
    screen.pump(0.2, 2)
    return text in screen.text()


def check(name, condition, screen, why):
    program_checks.check(name, condition, None, screen.text() if screen else "", "", why)


def cell_at(screen, text):
    """The screen cell where the text begins, or None."""
    for y, line in enumerate(screen.lines()):
        x = line.find(text)
        if x >= 0:
            return screen.screen.buffer[y][x]
    return None


def test_face_and_key():
    s = run("key", False, "key")
    wait_for_text(s, "abc")
    check("the window's faces are drawn", "Hello" in s.text() and "abc" in s.text(), s,
          "expected the button and the field")
    first = cell_at(s, "Hello")
    check("the focused button is in reverse video", first is not None and first.reverse, s,
          "expected Hello reversed")
    check("no mouse reporting unless asked for", b"\x1b[?1000h" not in s.output, s, "expected no mouse modes")
    s.child.send(b"x")
    status = s.finish()
    check("a key reaches the script as an event and ends the loop",
          'got: [key #"x" "Hello"]' in s.lines(), s, "expected the key event of the button")
    check("the program then ends normally", status == 0, s, "expected status 0, got %r" % status)


def test_mouse_click():
    s = run("click", True, "click")
    wait_for_text(s, "abc")
    check("mouse reporting is switched on", b"\x1b[?1000h\x1b[?1003h\x1b[?1015h\x1b[?1006h" in s.output, s,
          "expected the four mouse modes set")
    row = next((y for y, line in enumerate(s.lines()) if "abc" in line), None)
    check("the field is on the screen", row is not None, s, "expected the field")
    # A click on the field's second column, one-based in the report.
    report = "\x1b[<0;12;%dM\x1b[<0;12;%dm" % (row + 1, row + 1)
    s.child.send(report.encode())
    status = s.finish()
    check("a click reaches the field's face", 'got: [click #"^@" "abc"]' in s.lines(), s,
          "expected the click event of the field")
    check("mouse reporting is switched off again", b"\x1b[?1000l\x1b[?1003l\x1b[?1015l\x1b[?1006l" in s.output, s,
          "expected the four mouse modes reset")
    check("the program then ends normally", status == 0, s, "expected status 0, got %r" % status)


# A window left open by view/no-wait: its loop never ends, so the program's end itself
# gives the terminal its cursor back.
NO_WAIT_SCRIPT = """Zor [Title: "A window left open"]
view/no-wait layout [text "open" button "OK"]
do-events/no-wait
print "script ends"
"""


def test_cursor_back_after_no_wait():
    path = os.path.join(scratch, "no-wait.zor")
    with open(path, "w") as f:
        f.write(NO_WAIT_SCRIPT)
    env = dict(os.environ, HOME=scratch, TERM="xterm")
    s = PtyScreen(ZOR, [path], 40, 10, env=env, cwd=scratch)
    status = s.finish()
    hidden = s.output.rfind(b"\x1b[?25l")
    check("the script ran", "script ends" in s.text(), s, "expected its last line")
    check("the cursor is shown again at the end", hidden < 0 or s.output.rfind(b"\x1b[?25h") > hidden, s,
          "expected the cursor shown after it was hidden")
    check("the program then ends normally", status == 0, s, "expected status 0, got %r" % status)


def main():
    status = program_checks.run_tests([test_face_and_key, test_mouse_click, test_cursor_back_after_no_wait])
    shutil.rmtree(scratch, True)
    sys.exit(status)


if __name__ == "__main__":
    main()
