"""The text-mode View back-end as a person at a terminal meets it: the real zor on a
pseudo-terminal shows a small window of faces through the View platform routines, runs
the event loop, and a key (or a mouse click) typed at the terminal reaches the script as
an event, which ends the loop.

Usage: view_terminal_tests.py ZOR"""
import os
import shutil
import signal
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


def test_character_split_over_reads():
    s = run("split", False, "key")
    wait_for_text(s, "abc")
    # The euro sign's last byte comes after several passes of the loop without input.
    s.child.send(b"\xe2\x82")
    s.pump(0.3, 1)
    s.child.send(b"\xac")
    status = s.finish()
    check("a character whose bytes come in two reads is one key",
          'got: [key #"\u20ac" "Hello"]' in s.lines(), s, "expected the euro sign as the key")
    check("the program then ends normally", status == 0, s, "expected status 0, got %r" % status)


def write_script(name, text):
    path = os.path.join(scratch, name + ".zor")
    with open(path, "w") as f:
        f.write(text)
    return path


def spawn(path, columns, rows):
    env = dict(os.environ, HOME=scratch, TERM="xterm")
    return PtyScreen(ZOR, [path], columns, rows, env=env, cwd=scratch)


# Two views one after the other, with text printed before, between and after them; the
# first one's caret is on its first row (a tight layout puts the field there).
VIEWS_IN_TURN_SCRIPT = """Zor [Title: "Views in turn"]
print "line one"
view/tight [below field 5 "abc" text "second" button "A" [unview]]
print "between"
view [button "B" [unview]]
print "end"
"""


def test_text_between_views_stays():
    s = spawn(write_script("in-turn", VIEWS_IN_TURN_SCRIPT), 40, 16)
    wait_for_text(s, "second")
    s.child.send(b"\x1b")
    wait_for_text(s, "B")
    s.child.send(b" ")
    status = s.finish()
    shown = [line for line in s.lines() if line]
    check("what was printed between the views and each view's rows are all still there",
          shown == ["line one", "abc", "second", "A", "between", " B", "end"], s,
          "expected every line in its order, got %r" % shown)
    check("the program then ends normally", status == 0, s, "expected status 0, got %r" % status)


ALERT_SCRIPT = """Zor [Title: "An alert"]
alert ["Hello" 1 + 2]
print "back"
"""


def test_alert_fits_the_terminal():
    s = spawn(write_script("alert", ALERT_SCRIPT), 80, 12)
    wait_for_text(s, "Hello 3")
    check("the message is on the screen", "Hello 3" in s.text(), s, "expected the message")
    button = cell_at(s, "OK")
    check("so is its focused button", button is not None and button.reverse, s, "expected OK reversed")
    s.child.send(b"\r")
    status = s.finish()
    check("Enter closes it", "back" in s.lines(), s, "expected the line after the alert")
    check("the program then ends normally", status == 0, s, "expected status 0, got %r" % status)


# A face dragged with the left button, whose pointer runs ahead of it twice (out of the
# face each time) before the button is released away from it.
DRAG_SCRIPT = """Zor [Title: "Dragging"]
system/view/platform/mouse-event?: true
dropped: false
view [
    size 30x10
    b: base 4x2 "DD" loose on-drop [dropped: true]
]
print ["drag:" b/offset dropped mold b/flags]
"""


def test_drag_follows_a_pointer_that_leaves_the_face():
    s = spawn(write_script("drag", DRAG_SCRIPT), 40, 14)
    wait_for_text(s, "DD")
    top = next(y for y, line in enumerate(s.lines()) if "DD" in line) - 1

    def report(button, x, y, final="M"):
        s.child.send(("\x1b[<%d;%d;%d%s" % (button, x + 1, top + y + 1, final)).encode())
        s.pump(0.2, 1)

    report(35, 2, 1)          # over the face
    report(0, 2, 1)           # press: the drag starts
    report(32, 5, 4)          # out of the face: it follows to 4x4
    report(32, 8, 5)          # out of it again: to 7x5
    report(0, 8, 5, "m")      # the release away from the face drops it
    s.child.send(b"\x1b")
    status = s.finish()
    check("the face followed both moves and was dropped", "drag: (7, 5) true none" in s.lines(), s,
          "expected the face at 7x5, dropped, its flags back to none")
    check("the program then ends normally", status == 0, s, "expected status 0, got %r" % status)


# A view whose face is refused (a rate of 0) raises its error; the view after it must
# still be drawn and read keys.
FAILED_VIEW_SCRIPT = """Zor [Title: "A view that fails, then one that works"]
e: try [view [text "t" rate 0]]
print ["first:" e/id]
view [button "OK" [unview]]
print "end"
"""


def test_a_failed_view_leaves_the_next_one_working():
    s = spawn(write_script("failed-view", FAILED_VIEW_SCRIPT), 40, 10)
    drawn = wait_for_text(s, "OK", limit=30)
    check("the error of the first view reached the script", "first: invalid-facet-type" in s.lines(), s,
          "expected the error's id")
    check("the second view is drawn", drawn, s, "expected its button")
    s.child.send(b" ")
    status = s.finish(timeout=30)
    check("and its button closes it", "end" in s.lines(), s, "expected the line after the view")
    check("the program then ends normally", status == 0, s, "expected status 0, got %r" % status)


# Two windows shown without waiting, then waited on together: no loop runs around that
# wait, so it takes the terminal itself, draws, and reads the keys that end it.
NO_WAIT_THEN_WAIT_SCRIPT = """Zor [Title: "Two windows, then the wait"]
view/no-wait [text "one"]
view/no-wait layout/options [button "two" [unview/all]] [offset: 10x2]
do-events
print "end"
"""


def test_windows_shown_without_waiting_are_waited_on():
    s = spawn(write_script("no-wait-then-wait", NO_WAIT_THEN_WAIT_SCRIPT), 40, 12)
    drawn = wait_for_text(s, "two", limit=30)
    check("the wait draws the windows", drawn, s, "expected the second window's button")
    s.child.send(b" ")
    status = s.finish(timeout=30)
    check("and reads the key that presses the button", "end" in s.lines(), s,
          "expected the line after the wait")
    check("the program then ends normally", status == 0, s, "expected status 0, got %r" % status)


# A button that takes itself out of its window while it has the focus.
REMOVED_FOCUS_SCRIPT = """Zor [Title: "The focused face goes"]
view [button "gone" [remove find face/parent/pane face] button "stays" [unview]]
print "closed"
"""


def test_keys_still_come_when_the_focused_face_goes():
    s = spawn(write_script("removed-focus", REMOVED_FOCUS_SCRIPT), 40, 10)
    wait_for_text(s, "stays")
    s.child.send(b" ")
    s.pump(0.3, 2)
    check("the focused button is gone", "gone" not in s.text(), s, "expected the button removed")
    # The window keeps the keyboard: Tab reaches the other button, and Space presses it.
    s.child.send(b"\t")
    s.pump(0.3, 2)
    s.child.send(b" ")
    status = s.finish(timeout=30)
    check("the keys reach the window after the focused face went", "closed" in s.lines(), s,
          "expected the second button pressed")
    check("the program then ends normally", status == 0, s, "expected status 0, got %r" % status)


# A print in the loop's last pass asks the terminal where the cursor went; the terminal
# answers a little later, when the view may already be closing.
LATE_ANSWER_SCRIPT = """Zor [Title: "A print as the view closes"]
view [text "hi" rate 4 on-time [print "bye" unview]]
print "end"
"""


# The same print, then a quit inside the actor: the program ends from within the loop.
QUIT_AFTER_PRINT_SCRIPT = """Zor [Title: "A print, then quit"]
view [text "hi" rate 4 on-time [print "bye" quit/return 3]]
"""


def answer_late(name, script):
    """Runs the script under a shell that keeps the terminal open after it, as at a prompt
    (an answer that came too late would be echoed there), answering every cursor position
    question a little late. Answers the screen, the program's status and the answer count."""
    path = write_script(name, script)
    env = dict(os.environ, HOME=scratch, TERM="xterm")
    s = PtyScreen("/bin/sh", ["-c", '"$0" "$1"; echo "status=$?"; sleep 0.5', ZOR, path], 40, 10, env=env,
                  cwd=scratch)
    answered = 0
    end = time.time() + 60
    while s.child.isalive() and time.time() < end:
        s.pump(0.05, 0.3)
        asked = s.output.count(b"\x1b[6n")
        if asked > answered:
            time.sleep(0.08)
            s.child.send(b"\x1b[3;1R" * (asked - answered))
            answered = asked
    s.finish()
    status = next((line.split("=", 1)[1].strip() for line in s.lines() if line.startswith("status=")), None)
    return s, status, answered


def test_a_late_position_answer_is_read_before_the_terminal_is_given_back():
    for name, script, expected, last_line in (("late-answer", LATE_ANSWER_SCRIPT, "0", "end"),
                                              ("quit-after-print", QUIT_AFTER_PRINT_SCRIPT, "3", "bye")):
        s, status, answered = answer_late(name, script)
        check("the terminal was asked (%s)" % name, answered > 0, s, "expected a cursor position request")
        check("no answer is echoed once the view is gone (%s)" % name, b"^[[3;1R" not in s.output, s,
              "expected the answers read by the view, got %r" % s.output[-200:])
        check("the program then ends with its status (%s)" % name, status == expected and last_line in s.lines(),
              s, "expected the line %r and status %s, got %r" % (last_line, expected, status))


# What a view takes from the terminal with each set of flags (the last mode it switches
# on) and the bytes that give it back.
TAKEN_AND_GIVEN = [
    ("[]", b"\x1b[?1006h", b"\x1b[?1000l\x1b[?1003l\x1b[?1015l\x1b[?1006l"),
    ("[fullscreen]", b"\x1b[?1049h", b"\x1b[?1049l"),
]


def check_terminal_given_back(s, flags, taken, given):
    check("what the view took is given back, flags %s" % flags,
          s.output.rfind(given) > s.output.rfind(taken) >= 0, s,
          "expected %r after %r in %r" % (given, taken, s.output[-200:]))
    check("the cursor is shown, flags %s" % flags,
          s.output.rfind(b"\x1b[?25h") > s.output.rfind(b"\x1b[?25l"), s, "expected the cursor shown")


# quit inside an actor ends the program from within the event loop: the terminal must
# still get back what the view took (mouse reports, the alternate screen, the cursor).
QUIT_SCRIPT = """Zor [Title: "Quit from an actor"]
system/view/platform/mouse-event?: true
view/flags [button "Q" [quit/return 3]] %s
print "not reached"
"""


def test_quit_from_an_actor_gives_the_terminal_back():
    for flags, taken, given in TAKEN_AND_GIVEN:
        s = spawn(write_script("quit", QUIT_SCRIPT % flags), 40, 10)
        wait_for_text(s, "Q")
        s.child.send(b" ")
        status = s.finish()
        check("quit ends the program with its status, flags %s" % flags, status == 3, s,
              "expected status 3, got %r" % status)
        check_terminal_given_back(s, flags, taken, given)


# A signal that ends the program while the view holds the terminal: no loop level ends and
# no at-exit work runs, yet the terminal must get back what the view took.
SIGNALLED_SCRIPT = """Zor [Title: "Ended by a signal"]
system/view/platform/mouse-event?: true
view/flags [button "S" [unview]] %s
"""


def test_an_ending_signal_gives_the_terminal_back():
    for flags, taken, given in TAKEN_AND_GIVEN:
        s = spawn(write_script("signalled", SIGNALLED_SCRIPT % flags), 40, 10)
        wait_for_text(s, "S")
        s.child.kill(signal.SIGTERM)
        status = s.finish()
        check("the signal ends the program, flags %s" % flags, status == -signal.SIGTERM, s,
              "expected the signal's status, got %r" % status)
        check_terminal_given_back(s, flags, taken, given)


def is_stopped(pid):
    with open("/proc/%d/stat" % pid) as stat:
        return stat.read().rsplit(")", 1)[1].split()[0] == "T"


# A stop (Ctrl-Z in a shell, or SIGTSTP) while a view holds the terminal gives the shell
# the terminal as it was, not one that reports the mouse or shows the alternate screen;
# the continue takes them up again and the view goes on.
def test_a_stop_gives_the_terminal_back_until_continued():
    for flags, taken, given in TAKEN_AND_GIVEN:
        s = spawn(write_script("stopped", SIGNALLED_SCRIPT % flags), 40, 10)
        wait_for_text(s, "S")
        before_stop = len(s.output)
        s.child.kill(signal.SIGTSTP)
        deadline = time.time() + 5
        while time.time() < deadline and not is_stopped(s.child.pid):
            time.sleep(0.05)
        s.pump(0.3)
        check("the stop gives back what the view took, flags %s" % flags,
              is_stopped(s.child.pid) and given in s.output[before_stop:] and b"\x1b[?25h" in s.output[before_stop:],
              s, "expected %r and the cursor shown after the stop" % given)
        before_continue = len(s.output)
        s.child.kill(signal.SIGCONT)
        s.pump(0.5)
        check("the continue takes it up again, flags %s" % flags, taken in s.output[before_continue:], s,
              "expected %r after the continue" % taken)
        s.child.send(b" ")
        status = s.finish()
        check("the view goes on after the continue, flags %s" % flags, status == 0, s,
              "expected status 0, got %r" % status)


# A timer's actor changes a field of the font a shown text paints with: nothing else
# redraws the window (printing would), so only the font's own change can bring the new
# colour. The change comes two seconds after the window, and the screen is read three
# seconds after that.
FONT_COLOUR_SCRIPT = """Zor [Title: "A font colour changed by a timer"]
ticks: 0
view [
    t: text "hello" font-color 0.0.255
    button "OK" [unview] rate 0:0:0.5 on-time [
        ticks: ticks + 1
        if ticks = 4 [t/font/color: 255.0.0]
    ]
]
"""


def test_a_font_change_reaches_the_screen():
    s = spawn(write_script("font-colour", FONT_COLOUR_SCRIPT), 40, 10)
    wait_for_text(s, "hello")
    before = cell_at(s, "hello")
    s.pump(10, 5)
    after = cell_at(s, "hello")
    check("the text starts blue", before is not None and before.fg == "0000ff", s,
          "expected blue, got %r" % (before and before.fg))
    check("the font's new colour is drawn", after is not None and after.fg == "ff0000", s,
          "expected red, got %r" % (after and after.fg))
    s.child.send(b" ")
    status = s.finish()
    check("the program then ends normally", status == 0, s, "expected status 0, got %r" % status)


# The layout's focus names the field, which is not the first focusable face.
FOCUS_SCRIPT = """Zor [Title: "A focus named in the layout"]
view [button "A" [unview] f: field "F" focus]
print ["field:" mold f/text]
"""


def test_the_layout_focus_holds_when_shown():
    s = spawn(write_script("focus", FOCUS_SCRIPT), 40, 10)
    wait_for_text(s, "F")
    button = cell_at(s, "A")
    check("the button is not focused", button is not None and not button.reverse, s, "expected A not reversed")
    s.child.send(b"x")
    wait_for_text(s, "Fx")
    s.child.send(b"\x1b")
    status = s.finish()
    check("a key goes to the named field", 'field: "Fx"' in s.lines(), s, "expected the key in the field")
    check("the program then ends normally", status == 0, s, "expected status 0, got %r" % status)


# A field scrolled out of its panel, below the window's rows, holds the focus: its caret
# has no cell in the frame. Beside it, a group box far off the left edge with a negative
# size, whose far edge lies below the 32-bit range.
OFF_FRAME_SCRIPT = """Zor [Title: "Faces off the frame"]
print "kept-1"
print "kept-2"
w: make face! [type: 'window size: 20x3 offset: 0x0 pane: reduce [
    make face! [type: 'base offset: 0x0 size: 6x1 text: "top"]
    make face! [type: 'panel offset: 0x1 size: 5x1 pane: reduce [
        f: make face! [type: 'field offset: 0x5 size: 5x1 text: "" flags: [focusable]]
    ]]
    make face! [type: 'group-box offset: -2000000000x2 size: -2000000000x1 text: "G" color: 255.0.0]
    make face! [type: 'base offset: 0x2 size: 6x1 text: "bottom"]
]]
view w
print ["field:" mold f/text]
"""


def test_faces_off_the_frame():
    s = spawn(write_script("off-frame", OFF_FRAME_SCRIPT), 40, 10)
    wait_for_text(s, "bottom")
    for key in b"abc":
        s.child.send(bytes([key]))
        s.pump(0.2, 2)
    wait_for_text(s, "bottom")
    shown = [line for line in s.lines() if line]
    check("the lines printed before the view stay above it while keys redraw it",
          shown[:3] == ["kept-1", "kept-2", "top"], s,
          "expected the printed lines kept, got %r" % shown)
    bottom = cell_at(s, "bottom")
    row = next((y for y, line in enumerate(s.lines()) if "bottom" in line), None)
    check("the group box off the left edge paints nothing on its row",
          row is not None and all(s.screen.buffer[row][x].bg == "default" for x in range(8, 20)), s,
          "expected the row's background untouched")
    s.child.send(b"\x1b")
    status = s.finish()
    check("the keys reached the field", 'field: "abc"' in s.lines(), s, "expected the typed text")
    check("the program then ends normally", status == 0 and bottom is not None, s,
          "expected status 0, got %r" % status)


def main():
    status = program_checks.run_tests([
        test_face_and_key, test_mouse_click, test_cursor_back_after_no_wait, test_character_split_over_reads,
        test_text_between_views_stays, test_alert_fits_the_terminal, test_drag_follows_a_pointer_that_leaves_the_face,
        test_a_failed_view_leaves_the_next_one_working, test_windows_shown_without_waiting_are_waited_on,
        test_keys_still_come_when_the_focused_face_goes,
        test_a_late_position_answer_is_read_before_the_terminal_is_given_back,
        test_quit_from_an_actor_gives_the_terminal_back,
        test_an_ending_signal_gives_the_terminal_back, test_a_stop_gives_the_terminal_back_until_continued,
        test_a_font_change_reaches_the_screen, test_the_layout_focus_holds_when_shown, test_faces_off_the_frame,
    ])
    shutil.rmtree(scratch, True)
    sys.exit(status)


if __name__ == "__main__":
    main()
