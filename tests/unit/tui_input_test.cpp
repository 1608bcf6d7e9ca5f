// The text back-end's input side: decoding terminal bytes into keys, mouse and cursor
// reports; widgets made from faces and their state; keys, clicks, movement and the wheel
// routed to widgets and faces; timers; and the event loop driven by a test input source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/binding/context.h"
#include "runtime/binding/symbol.h"
#include "runtime/datatypes/none.h"
#include "runtime/gc/gc.h"
#include "tests/unit/boot_fixture.h"
#include "view/tui-event-loop.h"
#include "view/tui-frame.h"
#include "view/tui-terminal.h"
#include "view/tui-input.h"
#include "view/tui-widgets.h"

namespace zor::testing {

namespace {

using namespace zor::tui_backend;

struct decode_case {
    std::string bytes;
    bool complete;
    size_t taken;
    input_event::kind_t kind;
    int32_t key;
    int32_t code;
};

TEST(TuiInputDecoding, DecodesKeysSequencesAndReports) {
    const decode_case cases[] = {
        {"a", false, 1, input_event::KEY, 'a', 0},
        {"\xC3\xA9x", false, 2, input_event::KEY, 0xE9, 0},
        {"\xC3", false, 0, input_event::NONE, 0, 0},               // the rest comes later
        {"\xC3", true, 0, input_event::NONE, 0, 0},               // a pass without input: still waits
        {"\xE2\x82", true, 0, input_event::NONE, 0, 0},
        {"\xC3" "a", false, 1, input_event::KEY, 0xFFFD, 0},          // what came next is no rest of it
        {"\xFF", false, 1, input_event::KEY, 0xFFFD, 0},           // starts no character
        {"\x1b", false, 0, input_event::NONE, 0, 0},               // maybe a sequence
        {"\x1b", true, 1, input_event::KEY, 27, 0},                // Esc
        {"\x1b[A", false, 3, input_event::KEY, 0, -20},
        {"\x1b[B", false, 3, input_event::KEY, 0, -21},
        {"\x1b[C", false, 3, input_event::KEY, 0, -22},
        {"\x1b[D", false, 3, input_event::KEY, 0, -23},
        {"\x1b[F", false, 3, input_event::KEY, 0, -24},
        {"\x1b[H", false, 3, input_event::KEY, 0, -25},
        {"\x1b[1~", false, 4, input_event::KEY, 0, -25},
        {"\x1b[2~", false, 4, input_event::KEY, 0, -26},
        {"\x1b[3~", false, 4, input_event::KEY, 0, -27},
        {"\x1b[3;5~", false, 6, input_event::KEY, 0, -27},
        {"\x1b[4~", false, 4, input_event::KEY, 0, -24},
        {"\x1b[5~", false, 4, input_event::KEY, 0, -28},
        {"\x1b[6~", false, 4, input_event::KEY, 0, -29},
        {"\x1b[1;5A", false, 6, input_event::KEY, 0, -20},
        {"\x1bOP", false, 3, input_event::KEY, 0, -31},
        {"\x1bOS", false, 3, input_event::KEY, 0, -34},
        {"\x1bOA", false, 3, input_event::KEY, 0, -20},
        {"\x1b[15~", false, 5, input_event::KEY, 0, -35},
        {"\x1b[17~", false, 5, input_event::KEY, 0, -36},
        {"\x1b[21~", false, 5, input_event::KEY, 0, -40},
        {"\x1b[24~", false, 5, input_event::KEY, 0, -42},
        {"\x1b[Z", false, 3, input_event::KEY, 0, CODE_SHIFT_TAB},
        {"\x08", false, 1, input_event::KEY, 127, 0},
        {"\x7f", false, 1, input_event::KEY, 127, 0},
        {"\n", false, 1, input_event::KEY, 13, 0},
        {"\r", false, 1, input_event::KEY, 13, 0},
        {"\t", false, 1, input_event::KEY, 9, 0},
        {"\x1b[", false, 0, input_event::NONE, 0, 0},              // cut off: wait
        {"\x1b[1;2", true, 5, input_event::NONE, 0, 0},            // cut off for good: dropped
        {"\x1b[1\x1b[A", false, 3, input_event::NONE, 0, 0},       // an escape abandons it
        {"\x1b[99~", false, 5, input_event::NONE, 0, 0},           // outside the tables
        {"\x1b]0;title\x07rest", false, 10, input_event::NONE, 0, 0},
        {"\x1bPdata\x1b\\rest", false, 8, input_event::NONE, 0, 0},
        {"\x1bPdata", false, 0, input_event::NONE, 0, 0},
        {"\x1b[<0;5M", false, 7, input_event::NONE, 0, 0},         // two parameters: no report
        {"\x1b[<15~", false, 6, input_event::NONE, 0, 0},          // the mouse mark begins no key
        {"\x1b[<Z", false, 4, input_event::NONE, 0, 0},
    };
    for (const decode_case& c : cases) {
        input_event event;
        size_t taken = decode_input(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), c.complete, event);
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(event.kind, c.kind);
        if (c.kind == input_event::KEY) {
            EXPECT_EQ(event.key, c.key);
            EXPECT_EQ(event.code, c.code);
        }
    }
}

// The "<" mark is not what makes a report: three parameters and M or m do, and two
// and R a cursor position, with or without it.
TEST(TuiInputDecoding, DecodesMouseAndCursorReports) {
    struct report_case {
        std::string bytes;
        input_event::kind_t kind;
        bool press;
        int32_t params[3];
    };
    const report_case cases[] = {
        {"\x1b[<0;12;7M", input_event::MOUSE, true, {0, 12, 7}},
        {"\x1b[<66;1;2m", input_event::MOUSE, false, {66, 1, 2}},
        {"\x1b[2;3;4M", input_event::MOUSE, true, {2, 3, 4}},
        {"\x1b[<5;9R", input_event::CURSOR_REPORT, false, {5, 9, 0}},
        {"\x1b[12;40R", input_event::CURSOR_REPORT, false, {12, 40, 0}},
    };
    for (const report_case& c : cases) {
        input_event event;
        EXPECT_EQ(decode_input(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), false, event),
                  c.bytes.size())
            << c.bytes.substr(1);
        EXPECT_EQ(event.kind, c.kind) << c.bytes.substr(1);
        if (c.kind == input_event::MOUSE) {
            EXPECT_EQ(event.press, c.press) << c.bytes.substr(1);
        }
        const int count = c.kind == input_event::MOUSE ? 3 : 2;
        for (int i = 0; i < count; ++i) EXPECT_EQ(event.params[i], c.params[i]) << c.bytes.substr(1) << " #" << i;
    }
}

// A window of 30 x 10 with a focusable button, a field 5 wide and a text face, shown
// through the platform routines, and an awake function that logs each event.
constexpr const char* SET_UP = R"(
    log: copy []
    system/view/awake: func [event /with face /local f] [
        f: event/face
        append log reduce [event/type either f [f/text] [none]]
        if all [f block? f/extra find f/extra event/type] ['done]
    ]
    _gui-init system/view/platform
    realise: func [face parent] [
        set-quiet in face 'state reduce [
            system/view/platform/make-view face either parent [parent/state/1] [system/view/platform/make-null-handle]
            0 none false
        ]
        face
    ]
    btn: make face! [type: 'button text: "B" offset: 2x1 size: 6x1 flags: [focusable]]
    fld: make face! [type: 'field text: "abcd" offset: 2x3 size: 5x1 flags: 'focusable]
    txt: make face! [type: 'text text: "T" offset: 10x1 size: 8x4]
    win: make face! [type: 'window text: "W" size: 30x10 pane: reduce [btn fld txt]]
    realise win none
    foreach f win/pane [realise f win]
    system/view/platform/show-window win/state/1
    clear log
)";

class TuiRouting : public boot_environment_fixture {
protected:
    void SetUp() override {
        boot_environment_fixture::SetUp();
        // What would reach the terminal is kept here instead.
        written().clear();
        set_byte_sink([](std::string_view bytes) { written().append(bytes); });
        ASSERT_EQ(evaluate(SET_UP), "[]");
    }
    void TearDown() override {
        free_all();
        reset_input_state();
        set_scene(scene_operations{});
        set_resize_listener(nullptr);
        reset_frame_state();
        reset_terminal_state();
        set_byte_sink(nullptr);
        source() = default_source();
        gc::remove_mark_callback(&mark_widgets);
        boot_environment_fixture::TearDown();
    }
    // The bytes as one read, all parsed.
    void feed(const std::string& bytes) {
        append_input(bytes);
        parse_input(true);
    }
    std::string log() { return evaluate("also copy log clear log"); }
    void clear_log() { evaluate("clear log"); }
    // The widget of the face that the global word holds.
    widget* widget_named(const char* name) {
        cell* face = context::value_of_symbol(context::global, symbol::make(name));
        return face ? face_handle(face) : nullptr;
    }

    static std::string& written() {
        static std::string bytes;
        return bytes;
    }
};

TEST_F(TuiRouting, KeysGoToTheFocusedWidgetDownThenKeyThenItsOwnReaction) {
    // The button was the first focusable widget: it has the focus.
    EXPECT_TRUE(has_focus(widget_named("btn")));
    feed("x");
    EXPECT_EQ(log(), "[key-down \"B\" key \"B\"]");
    // A key-down answered with done keeps the key event from coming.
    evaluate("btn/extra: [key-down]");
    feed("y");
    EXPECT_EQ(log(), "[key-down \"B\"]");
    // Space on a button clicks it.
    evaluate("btn/extra: none");
    feed(" ");
    EXPECT_EQ(log(), "[key-down \"B\" key \"B\" click \"B\"]");
}

TEST_F(TuiRouting, EventFieldsOfTheBackEndsEvents) {
    evaluate(R"(
        system/view/awake: func [event /with face] [
            append log reduce [event/type event/key event/flags event/offset event/picked event/window]
        ]
    )");
    feed("\x1b[A");
    EXPECT_EQ(log(), "[key-down up [] 0x0 -20 none key up [] 0x0 -20 none]");
    feed("\x1b[Z");
    EXPECT_EQ(log(), "[key-down #\"^-\" [shift] 0x0 9 none key #\"^-\" [shift] 0x0 9 none]");
    evaluate("clear log system/view/awake: func [event /with face] [append log reduce [event/type event/picked event/offset event/ctrl? event/shift?]]");
    // Wheel down with control and shift over the text face at (12, 2); nothing answers
    // done, so the window gets it too.
    feed("\x1b[<85;13;3M");
    EXPECT_EQ(log(), "[wheel -1.0 2x1 true true wheel -1.0 12x2 true true]");
}

TEST_F(TuiRouting, AnEventKeptAfterItsDispatchStillReadsItsFields) {
    evaluate("kept: none system/view/awake: func [event /with face] [kept: event]");
    feed("q");
    EXPECT_EQ(evaluate("reduce [kept/type kept/key kept/face/text]"), "[key #\"q\" \"B\"]");
}

TEST_F(TuiRouting, FieldEditingKeepsToTheFieldsWidth) {
    evaluate("system/view/platform/show-window win/state/1");
    // Clicking the field focuses it and puts the caret at the clicked column.
    feed("\x1b[<0;3;4M\x1b[<0;3;4m");
    EXPECT_TRUE(has_focus(widget_named("fld")));
    feed("\x1b[F");  // the end key does nothing in a field
    // The caret went to column 0: typing inserts there.
    feed("Z");
    EXPECT_EQ(evaluate("fld/text"), "\"Zabcd\"");
    // Full: the field is 5 wide.
    feed("Y");
    EXPECT_EQ(evaluate("fld/text"), "\"Zabcd\"");
    // Backspace removes the character before the caret; at column 0 it does nothing.
    feed("\x7f");
    EXPECT_EQ(evaluate("fld/text"), "\"abcd\"");
    feed("\x08");
    EXPECT_EQ(evaluate("fld/text"), "\"abcd\"");
    // Right and Ctrl-F move forward, left and Ctrl-B back.
    feed("\x1b[C\x06\x02!");
    EXPECT_EQ(evaluate("fld/text"), "\"a!bcd\"");
}

TEST_F(TuiRouting, AFieldOfWidthFiveTakesOneMoreNarrowCharacter) {
    evaluate("set-quiet in fld 'extra none");
    // Focus the field by clicking right of its text: the caret stays after "abcd".
    feed("\x1b[<0;7;4M\x1b[<0;7;4m");
    feed("e");
    EXPECT_EQ(evaluate("fld/text"), "\"abcde\"");
    feed("f");
    EXPECT_EQ(evaluate("fld/text"), "\"abcde\"");
}

// A script may change a field's text at any time (an actor empties it after Enter): the
// caret and the width that refuses input follow the text as it is now.
TEST_F(TuiRouting, FieldEditingFollowsATextTheScriptChanged) {
    terminal().terminal_active_q = true;
    // Focused with the caret after "abcd".
    feed("\x1b[<0;7;4M\x1b[<0;7;4m");
    evaluate("fld/text: copy \"\"");
    feed("xyz");
    EXPECT_EQ(evaluate("fld/text"), "\"xyz\"");
    // Shorter than where the caret was: typing goes on at its end, and the caret is drawn
    // there.
    evaluate("fld/text: copy \"a\"");
    request_redraw(nullptr);
    redraw_if_needed();
    EXPECT_EQ(frame().caret_x, 3);
    feed("b");
    EXPECT_EQ(evaluate("fld/text"), "\"ab\"");
    // Longer than the field: nothing more fits.
    evaluate("fld/text: copy \"12345678\"");
    feed("c");
    EXPECT_EQ(evaluate("fld/text"), "\"12345678\"");
}

// A field sized far beyond any terminal (a point2D! reaches 3e38 cells) still measures
// its text within its width: the caret starts after the text, and a key goes there.
TEST_F(TuiRouting, AFieldWiderThanAnyTerminalTakesKeysAtItsTextsEnd) {
    evaluate(R"(
        wide: make face! [type: 'field text: "abc" offset: 0x8 size: (3e38, 1) flags: 'focusable]
        set-quiet in win 'pane reduce [btn fld txt wide]
        realise wide win
    )");
    set_focus(widget_named("wide"), nullptr);
    feed("x");
    EXPECT_EQ(evaluate("wide/text"), "\"abcx\"");
    feed("\x7f\x7fy");
    EXPECT_EQ(evaluate("wide/text"), "\"aby\"");
}

TEST_F(TuiRouting, AClickBelowATextListsLastEntrySelectsNothing) {
    evaluate(R"(
        lst: make face! [type: 'text-list offset: 0x6 size: 10x4 data: ["a" "b"] selected: 1]
        set-quiet in win 'pane reduce [btn fld txt lst]
        realise lst win
    )");
    clear_log();
    feed("\x1b[<0;1;10M\x1b[<0;1;10m");
    EXPECT_EQ(evaluate("lst/selected"), "1");
    EXPECT_EQ(evaluate("find log 'select"), "none");
    // The last entry itself is still chosen by a click.
    feed("\x1b[<0;1;8M\x1b[<0;1;8m");
    EXPECT_EQ(evaluate("lst/selected"), "2");
}

// Entries removed from a text list's data are announced before they go: the list shows
// what stays once it is painted, scrolled and selected within it.
TEST_F(TuiRouting, ATextListShowsWhatStaysOfItsDataAfterARemoval) {
    terminal().terminal_active_q = true;
    evaluate(R"(
        lst: make face! [type: 'text-list offset: 0x6 size: 10x3 data: ["a" "b" "c" "d" "e" "f" "g"] selected: 1]
        set-quiet in win 'pane reduce [btn fld txt lst]
        realise lst win
    )");
    // Scrolled: the selection goes down to "f", the list shows "d" to "f".
    widget_named("lst")->first_line = 3;
    evaluate("lst/selected: 6");
    struct removal_case {
        const char* code;
        const char* text;
        const char* selected;
        int32_t first_line;
    } cases[] = {
        {"remove/part at lst/data 3 4", "g^/", "3", 2},
        {"remove lst/data", "b^/g^/", "2", 0},
        {"take/last lst/data", "b^/", "1", 0},
        {"clear lst/data", "", "0", 0},
    };
    for (const removal_case& c : cases) {
        evaluate(c.code);
        redraw_if_needed();
        EXPECT_EQ(evaluate("lst/text"), std::string("\"") + c.text + "\"") << c.code;
        EXPECT_EQ(evaluate("lst/selected"), c.selected) << c.code;
        EXPECT_EQ(widget_named("lst")->first_line, c.first_line) << c.code;
    }
}

TEST_F(TuiRouting, ClicksGoDownThePathAndTwoQuickOnesMakeADoubleClick) {
    feed("\x1b[<0;3;2M\x1b[<0;3;2m");
    EXPECT_EQ(log(), "[down \"B\" down \"W\" up \"B\" click \"B\" up \"W\" click \"W\"]");
    feed("\x1b[<0;3;2M\x1b[<0;3;2m");
    EXPECT_EQ(log(), "[down \"B\" down \"W\" up \"B\" click \"B\" dbl-click \"B\" up \"W\" click \"W\" dbl-click \"W\"]");
    // A button answering done to down keeps the window from it.
    evaluate("btn/extra: [down click]");
    feed("\x1b[<0;3;2M\x1b[<0;3;2m");
    EXPECT_EQ(log(), "[down \"B\" up \"B\" click \"B\" up \"W\"]");
}

TEST_F(TuiRouting, ClickingAFocusableWidgetFocusesIt) {
    feed("\x1b[<0;3;4M\x1b[<0;3;4m");
    EXPECT_EQ(log(), "[down \"abcd\" down \"W\" up \"abcd\" click \"abcd\" unfocus \"B\" focus \"abcd\" up \"W\" click \"W\"]");
}

TEST_F(TuiRouting, MovementHoversAndTwoReleasesCountAsMovement) {
    // Movement without a button: the root first, then the hovered widget.
    feed("\x1b[<35;12;2M");
    EXPECT_EQ(log(), "[over \"W\"]");
    feed("\x1b[<35;3;2M");
    EXPECT_EQ(log(), "[over \"T\" over \"B\"]");
    // A release with no press before it is movement with the button state unchanged.
    feed("\x1b[<0;4;2m");
    EXPECT_EQ(log(), "[]");
}

TEST_F(TuiRouting, DisabledAndHiddenWidgetsAreLeftOut) {
    evaluate("set-quiet in txt 'visible? false  set-quiet in txt 'enabled? false");
    evaluate("txt/state/2: 768 system/view/platform/update-view txt");
    // The hidden text face is not hit: the window gets the wheel.
    feed("\x1b[<64;12;2M");
    EXPECT_EQ(log(), "[wheel \"W\"]");
}

TEST_F(TuiRouting, CheckBoxesToggleAndTextListsStayInTheirRange) {
    evaluate(R"(
        chk: make face! [type: 'check text: "C" offset: 0x5 size: 5x1 data: 5]
        lst: make face! [type: 'text-list offset: 0x6 size: 10x3 data: ["a" "b" "c"] selected: 3 flags: [focusable]]
        system/view/auto-sync?: false
        set-quiet in win 'pane reduce [btn fld txt chk lst]
        realise chk win realise lst win
    )");
    evaluate("system/view/platform/show-window win/state/1");
    feed("\x1b[<0;1;6M\x1b[<0;1;6m");
    EXPECT_EQ(evaluate("chk/data"), "false");
    feed("\x1b[<0;1;6M\x1b[<0;1;6m");
    EXPECT_EQ(evaluate("chk/data"), "true");
    clear_log();
    // The text list, focused by a click on its second line, selects it...
    feed("\x1b[<0;1;8M\x1b[<0;1;8m");
    EXPECT_EQ(evaluate("lst/selected"), "2");
    // ...moves down to the last item, and no further.
    feed("\x1b[B\x1b[B");
    EXPECT_EQ(evaluate("lst/selected"), "3");
    EXPECT_EQ(evaluate("select-count: 0 foreach [t x] log [if t = 'select [select-count: select-count + 1]] select-count"),
              "2");
}

TEST_F(TuiRouting, FlagsOfFacesBecomeWidgetFlags) {
    evaluate("p: make face! [type: 'field flags: [focusable password] size: 4x1] realise p win");
    widget* w = widget_named("p");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->flags & (WIDGET_FOCUSABLE | WIDGET_PASSWORD | WIDGET_CARET), WIDGET_FOCUSABLE | WIDGET_PASSWORD | WIDGET_CARET);
    evaluate("set-quiet in p 'flags 'all-over p/state/2: 2048 system/view/platform/update-view p");
    EXPECT_EQ(w->flags & (WIDGET_ALL_OVER | WIDGET_PASSWORD), WIDGET_ALL_OVER);
    EXPECT_EQ(get_flags(&none::value), 0u);
    EXPECT_EQ(evaluate("system/view/platform/draw-face make face! [flags: [focusable nothing]] []"),
              "error 309: nothing none none");
}

TEST_F(TuiRouting, RatesMakeTimersThatFireOnTheirPeriod) {
    EXPECT_EQ(evaluate("realise make face! [type: 'base rate: 0] win"), "error 383: 0 none none");
    EXPECT_EQ(evaluate("realise make face! [type: 'base rate: -0:0:1] win"), "error 383: -0:00:01 none none");
    EXPECT_EQ(evaluate("tick: make face! [type: 'base text: \"tick\" rate: 4] realise tick win none"), "none");
    EXPECT_EQ(evaluate("fast: make face! [type: 'base text: \"fast\" rate: 2000] realise fast win none"), "none");
    clear_log();
    run_timers(33);
    EXPECT_EQ(log(), "[time \"fast\"]");
    for (int i = 0; i < 6; ++i) run_timers(33);
    EXPECT_EQ(log(), "[time \"fast\" time \"fast\" time \"fast\" time \"fast\" time \"fast\" time \"fast\"]");
    run_timers(33);  // 8 x 33 = 264 ms: the 250 ms timer fires once
    EXPECT_EQ(log(), "[time \"tick\" time \"fast\"]");
    // A timer goes with its face's rate.
    evaluate("set-quiet in tick 'rate none tick/state/2: 65536 system/view/platform/update-view tick");
    for (int i = 0; i < 10; ++i) run_timers(33);
    EXPECT_EQ(evaluate("find log \"tick\""), "none");
}

TEST_F(TuiRouting, AnErrorInAnActorEndsItsDispatchOnly) {
    evaluate("system/view/awake: func [event /with face] [append log event/type 1 / 0]");
    feed("ab");
    EXPECT_EQ(log(), "[key-down key key-down key]");
}

TEST_F(TuiRouting, UpdatesMoveResizeAndFocusWidgets) {
    evaluate("set-quiet in btn 'offset 20x5 btn/state/2: 2 system/view/platform/update-view btn");
    feed("\x1b[<0;21;6M\x1b[<0;21;6m");
    EXPECT_EQ(log(), "[down \"B\" down \"W\" up \"B\" click \"B\" up \"W\" click \"W\"]");
    evaluate("set-quiet in win 'selected fld win/state/2: 1024 system/view/platform/update-view win");
    EXPECT_TRUE(has_focus(widget_named("fld")));
    EXPECT_FALSE(has_focus(widget_named("btn")));
    EXPECT_EQ(evaluate("win/state/2"), "0");
}

TEST_F(TuiRouting, ShowingTheActiveWindowAgainOnlyRedrawsIt) {
    // Hovering the button and pressing on it makes it the hovered and captured widget.
    feed("\x1b[<35;3;2M\x1b[<0;3;2M");
    clear_log();
    // `show` of a window ends with show-window: for the active window, no focus moves.
    evaluate("system/view/platform/show-window win/state/1");
    EXPECT_EQ(log(), "[]");
    EXPECT_TRUE(has_focus(widget_named("btn")));
    // The pointer is still over the button (the window does not hear of it first) and the
    // button still holds the capture: its release there clicks it.
    feed("\x1b[<32;4;2M\x1b[<0;4;2m");
    EXPECT_EQ(log(), "[up \"B\" click \"B\" up \"W\" click \"W\"]");
}

TEST_F(TuiRouting, DestroyingAWindowFreesItsWidgets) {
    evaluate("h: btn/state/1 system/view/platform/destroy-view win false");
    EXPECT_EQ(evaluate("reduce [win/state btn/state]"), "[none none]");
    EXPECT_TRUE(state().windows.empty());
    // A handle kept from before names nothing now.
    EXPECT_EQ(evaluate("system/view/platform/refresh-window h"), "unset");
    feed("x");
    EXPECT_EQ(log(), "[]");
}

TEST_F(TuiRouting, AWindowClosedByAFocusActorWhileShownIsLeftAlone) {
    evaluate(R"(
        h: win/state/1
        system/view/awake: func [event /with face] [
            append log event/type
            if event/type = 'focus [system/view/platform/destroy-view win false]
        ]
    )");
    // As after another window was active: showing this one activates it again.
    state().active = nullptr;
    EXPECT_EQ(evaluate("system/view/platform/show-window h"), "none");
    EXPECT_EQ(log(), "[unfocus focus]");
    EXPECT_TRUE(state().windows.empty());
    EXPECT_EQ(state().active, nullptr);
}

// The built-in reactions of buttons, check boxes, fields and text lists, and the focus
// change of a window's selection, run language code (actors, change handlers) part way
// through: code that closes the window there frees the widget being worked on, and the
// reaction must stop instead of going on with it.
struct closing_case {
    const char* name;
    const char* set_up;  // run after the window is shown
    const char* input;   // fed as one read
    const char* events;  // what the awake function saw
};

TEST_F(TuiRouting, AReactionWhoseLanguageCodeClosesTheWindowStopsThere) {
    // Each case closes `win` from the language code named in its set-up.
    const char* close_on = R"(
        close-on: func [types [block!]] [
            system/view/awake: func [event /with face] compose/only [
                append log event/type
                if find (types) event/type [system/view/platform/destroy-view win false]
            ]
        ]
    )";
    const closing_case cases[] = {
        {"space on a button whose click closes", "close-on [click]", " ", "[key-down key click]"},
        {"a check box whose data change closes",
         R"(chk: make face! [
                type: 'check text: "C" offset: 0x5 size: 5x1 data: false
                on-change*: func [word old new] [if word = 'data [system/view/platform/destroy-view win false]]
            ]
            set-quiet in win 'pane append copy win/pane chk realise chk win close-on [])",
         "\x1b[<0;1;6M\x1b[<0;1;6m", "[down down up]"},
        {"a field whose text change closes",
         R"(set-quiet in fld 'on-deep-change* func [owner word target action new index part] [
                system/view/platform/destroy-view win false
            ]
            set-quiet in win 'selected fld win/state/2: 1024 system/view/platform/update-view win clear log
            close-on [])",
         "x", "[key-down key]"},
        {"a field without text whose new text closes",
         R"(set-quiet in fld 'text none
            set-quiet in fld 'on-change* func [word old new] [
                if word = 'text [system/view/platform/destroy-view win false]
            ]
            set-quiet in win 'selected fld win/state/2: 1024 system/view/platform/update-view win clear log
            close-on [])",
         "x", "[key-down key]"},
        {"a text list whose select event closes",
         R"(lst: make face! [type: 'text-list offset: 0x6 size: 10x3 data: ["a" "b" "c"] selected: 1]
            set-quiet in win 'pane append copy win/pane lst realise lst win
            set-quiet in win 'selected lst win/state/2: 1024 system/view/platform/update-view win clear log
            close-on [select])",
         "\x1b[B", "[key-down key select]"},
        {"a selection whose unfocus event closes",
         R"(close-on [unfocus] set-quiet in win 'selected fld win/state/2: 1040
            system/view/platform/update-view win)",
         "", "[unfocus]"},
    };
    for (const closing_case& c : cases) {
        SCOPED_TRACE(c.name);
        free_all();
        ASSERT_EQ(evaluate(SET_UP), "[]");
        evaluate(close_on);
        evaluate(c.set_up);
        feed(c.input);
        EXPECT_EQ(log(), c.events);
        EXPECT_TRUE(state().windows.empty());
        EXPECT_EQ(evaluate("win/state"), "none");
    }
}

// A test input source: each read hands over the next chunk; once they are all read, the
// loop is ended from outside so that it cannot wait for ever.
std::vector<std::string> chunks;
size_t next_chunk = 0;

long read_chunk() {
    if (next_chunk < chunks.size()) {
        const std::string& chunk = chunks[next_chunk++];
        append_input(chunk);
        return static_cast<long>(chunk.size());
    }
    post_quit_msg();
    return 0;
}

bool no_wait(int) { return next_chunk < chunks.size(); }

TEST_F(TuiRouting, TheLoopRunsPassesUntilItsLevelEnds) {
    chunks = {"a", "\xE2\x82", "\xAC", "\x1b[A"};
    next_chunk = 0;
    source() = input_source{&read_chunk, &no_wait};
    evaluate("system/view/awake: func [event /with face] [if event/type = 'key [append log event/key]]");
    EXPECT_EQ(evaluate("system/view/platform/do-event-loop false"), "false");
    // The euro sign split over two reads came once, whole.
    EXPECT_EQ(log(), "[#\"a\" #\"€\" up]");
    EXPECT_EQ(loop_depth(), 0);
    // The outermost level freed the widgets as it ended.
    EXPECT_EQ(evaluate("win/state"), "none");
}

TEST_F(TuiRouting, ACharacterCutOffWaitsThroughPassesWithoutInput) {
    // The empty chunks are passes that read nothing; the euro sign's last byte comes
    // after them, and an Esc that nothing follows is still a key of its own.
    chunks = {"\xE2\x82", "", "", "\xAC", "\x1b", "", "\xC3", "", "\xA9"};
    next_chunk = 0;
    source() = input_source{&read_chunk, &no_wait};
    evaluate("system/view/awake: func [event /with face] [if event/type = 'key [append log event/key]]");
    EXPECT_EQ(evaluate("system/view/platform/do-event-loop false"), "false");
    EXPECT_EQ(log(), "[#\"€\" #\"^[\" #\"é\"]");
}

TEST_F(TuiRouting, ANoWaitPassWithoutInputReturnsAtOnce) {
    chunks.clear();
    next_chunk = 0;
    source() = input_source{&read_chunk, &no_wait};
    evaluate("tick: make face! [type: 'base rate: 2000] realise tick win");
    EXPECT_EQ(evaluate("system/view/platform/do-event-loop true"), "false");
    EXPECT_EQ(log(), "[]");  // no time event: the timers did not run
}

TEST_F(TuiRouting, ExitEventLoopEndsTheLevelFromAnActor) {
    chunks = {"x", "y", "z"};
    next_chunk = 0;
    source() = input_source{&read_chunk, &no_wait};
    evaluate(R"(system/view/awake: func [event /with face] [
        if event/type = 'key [append log event/key if event/key = #"y" [system/view/platform/exit-event-loop]]
    ])");
    EXPECT_EQ(evaluate("system/view/platform/do-event-loop false"), "true");
    EXPECT_EQ(log(), "[#\"x\" #\"y\"]");
}

TEST_F(TuiRouting, DestroyingAFaceInAWindowLeavesTheLoopRunning) {
    // The first key takes a button out of the window; only the window's own end (at the
    // second key) ends the level, and the third key is never read.
    chunks = {"x", "y", "z"};
    next_chunk = 0;
    source() = input_source{&read_chunk, &no_wait};
    evaluate(R"(system/view/awake: func [event /with face] [
        if event/type = 'key [
            append log event/key
            system/view/platform/destroy-view either event/key = #"x" [fld] [win] false
        ]
    ])");
    EXPECT_EQ(evaluate("system/view/platform/do-event-loop false"), "true");
    EXPECT_EQ(log(), "[#\"x\" #\"y\"]");
    EXPECT_EQ(loop_depth(), 0);
}

TEST_F(TuiRouting, FramesPaintTheActiveWindowsWidgetsAndPlaceTheCaret) {
    terminal().terminal_active_q = true;
    request_redraw(nullptr);
    redraw_if_needed();
    ASSERT_EQ(screen_width(), 30);
    ASSERT_EQ(screen_height(), 10);
    // The focused button is inverse; the field and the text face are plain.
    EXPECT_EQ(screen_at(2, 1).codepoint, uint32_t('B'));
    EXPECT_EQ(screen_at(2, 1).attributes & ATTR_INVERSE, ATTR_INVERSE);
    EXPECT_EQ(screen_at(2, 3).codepoint, uint32_t('a'));
    EXPECT_EQ(screen_at(5, 3).codepoint, uint32_t('d'));
    EXPECT_EQ(screen_at(10, 1).codepoint, uint32_t('T'));
    EXPECT_EQ(screen_at(10, 1).attributes & ATTR_INVERSE, 0u);
    EXPECT_NE(written().find("B"), std::string::npos);
    EXPECT_FALSE(frame().redraw_needed_q);
    // Typing in the field after a click on its third column: a new frame with the caret.
    written().clear();
    feed("\x1b[<0;5;4M\x1b[<0;5;4m!");
    EXPECT_TRUE(frame().redraw_needed_q);
    redraw_if_needed();
    EXPECT_EQ(screen_at(4, 3).codepoint, uint32_t('!'));
    EXPECT_EQ(screen_at(2, 1).attributes & ATTR_INVERSE, 0u);
    EXPECT_EQ(frame().caret_x, 5);
    EXPECT_EQ(frame().caret_y, 3);
    EXPECT_NE(written().find("\x1b[?25h"), std::string::npos);  // the cursor shows for the field
    // A hidden face is not painted.
    evaluate("set-quiet in txt 'visible? false txt/state/2: 512 system/view/platform/update-view txt");
    redraw_if_needed();
    EXPECT_EQ(screen_at(10, 1).codepoint, 0u);
}

TEST_F(TuiRouting, AFaceWhoseDrawBlockClosesTheWindowIsPaintedNoFurther) {
    // The DRAW block's set-word runs a change handler that closes the window while the
    // face is being painted: a group box still frames itself from its own copy of the
    // face, a field places no caret.
    struct painted_case {
        const char* face;
        int32_t x, y;
        uint32_t codepoint;  // what the frame shows there
    };
    const painted_case cases[] = {
        {"make face! [type: 'group-box text: \"G\" offset: 0x5 size: 8x3 draw: bind [x: line 0x0 1x0] o]", 1, 5,
         uint32_t('G')},
        {"make face! [type: 'field text: \"F\" offset: 0x5 size: 8x1 flags: [focusable] draw: bind [x: line 2x0 3x0] o]",
         0, 5, uint32_t('F')},
    };
    for (const painted_case& c : cases) {
        SCOPED_TRACE(c.face);
        free_all();
        reset_frame_state();
        ASSERT_EQ(evaluate(SET_UP), "[]");
        evaluate(R"(
            o: make object! [x: none on-change*: func [word old new] [system/view/platform/destroy-view win false]]
            set-quiet in win 'selected none
        )");
        evaluate(std::string("f: ") + c.face + " set-quiet in win 'pane append copy win/pane f realise f win");
        evaluate("set-quiet in win 'selected f win/state/2: 1024 system/view/platform/update-view win clear log");
        terminal().terminal_active_q = true;
        request_redraw(nullptr);
        redraw_if_needed();
        EXPECT_TRUE(state().windows.empty());
        EXPECT_EQ(evaluate("win/state"), "none");
        EXPECT_EQ(screen_at(c.x, c.y).codepoint, c.codepoint);
        terminal().terminal_active_q = false;
    }
}

TEST_F(TuiRouting, AWaitInAnActorParsesOnFromTheNextKey) {
    // The wait's pass reads "c" and parses on from "b": the key being handled is not
    // dispatched again. The innermost pass then discards what is left, as nested passes do.
    chunks = {"c"};
    next_chunk = 0;
    source() = input_source{&read_chunk, &no_wait};
    terminal().terminal_active_q = true;
    evaluate("system/view/awake: func [event /with face] [if event/type = 'key [append log event/key wait 0.001]]");
    feed("ab");
    EXPECT_EQ(log(), "[#\"a\" #\"b\"]");
    EXPECT_EQ(pending_input(), 0u);
}

TEST_F(TuiRouting, WaitRunsOnePassWhileTheViewIsShown) {
    chunks.clear();
    next_chunk = 0;
    source() = input_source{&read_chunk, &no_wait};
    evaluate("tick: make face! [type: 'base text: \"tick\" rate: 2000] realise tick win");
    // Not shown (the terminal mode is off): wait only sleeps.
    chunks = {"k"};
    evaluate("wait 0.001");
    EXPECT_EQ(log(), "[]");
    terminal().terminal_active_q = true;
    evaluate("wait 0.001");
    EXPECT_EQ(log(), "[time \"tick\" key-down \"B\" key \"B\"]");
    // Nothing pending: the pass ends at once, before the timers.
    evaluate("wait 0.001");
    EXPECT_EQ(log(), "[]");
}

}  // namespace

}  // namespace zor::testing
