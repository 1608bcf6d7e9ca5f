// The text-mode display's terminal output: colour sequences in the three colour kinds and
// the 16-colour table, the attribute and colour difference between cells, the palette
// conversion of RGBA colours, and the mode and cursor sequences with their state.
#include "view/tui-terminal.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/unit/tui_test_support.h"

namespace zor {
namespace {

using namespace tui_backend;
using TuiTerminal = testing::tui_fixture;

std::string color_text(uint32_t color, bool foreground) {
    std::string out;
    color_sequence(out, color, foreground);
    return out;
}

TEST_F(TuiTerminal, ColourSequencesOfEachKind) {
    struct color_case {
        uint32_t color;
        const char* foreground;
        const char* background;
    };
    const color_case cases[] = {
        {0, "\x1b[39m", "\x1b[49m"},
        {palette_color(0), "\x1b[30m", "\x1b[40m"},
        {palette_color(7), "\x1b[37m", "\x1b[47m"},
        {palette_color(8), "\x1b[0m", "\x1b[0m"},  // the table's reset entry
        {palette_color(9), "\x1b[39m", "\x1b[49m"},
        {palette_color(10), "\x1b[90m", "\x1b[100m"},
        {palette_color(16), "\x1b[96m", "\x1b[106m"},
        {palette_color(17), "\x1b[97m", "\x1b[107m"},
        {palette_color(18), "\x1b[0m", "\x1b[0m"},  // past the table: no colour, no stray read
        {indexed_color(196), "\x1b[38;5;196m", "\x1b[48;5;196m"},
        {indexed_color(0), "\x1b[38;5;0m", "\x1b[48;5;0m"},
        {rgb_color(255, 128, 0), "\x1b[38;2;255;128;0m", "\x1b[48;2;255;128;0m"},
        {3u << 24, "\x1b[0m", "\x1b[0m"},  // an unknown kind
    };
    for (const color_case& c : cases) {
        EXPECT_EQ(color_text(c.color, true), c.foreground) << std::hex << c.color;
        EXPECT_EQ(color_text(c.color, false), c.background) << std::hex << c.color;
    }
}

TEST_F(TuiTerminal, ColourSequenceAppendsToTheOutputBuffer) {
    color_sequence(indexed_color(21), true);
    color_sequence(0, false);
    EXPECT_EQ(output_buffer(), "\x1b[38;5;21m\x1b[49m");
}

TEST_F(TuiTerminal, AttributeDifference) {
    struct diff_case {
        cell_look previous;
        cell_look next;
        const char* expected;
    };
    const diff_case cases[] = {
        {{0, 0, 0}, {0, 0, 0}, ""},
        {{0, 0, ATTR_BOLD}, {0, 0, ATTR_BOLD}, ""},
        {{0, 0, ATTR_BOLD}, {0, 0, 0}, "\x1b[22m"},
        {{0, 0, 0}, {0, 0, ATTR_BOLD | ATTR_UNDERLINE}, "\x1b[1m\x1b[4m"},
        // The order: dim, inverse, bold, italic, strike-through, underline.
        {{0, 0, 0},
         {0, 0, ATTR_UNDERLINE | ATTR_STRIKE | ATTR_ITALIC | ATTR_BOLD | ATTR_INVERSE | ATTR_DIM},
         "\x1b[2m\x1b[7m\x1b[1m\x1b[3m\x1b[9m\x1b[4m"},
        {{0, 0, ATTR_UNDERLINE | ATTR_STRIKE | ATTR_ITALIC | ATTR_INVERSE}, {0, 0, 0},
         "\x1b[27m\x1b[23m\x1b[29m\x1b[24m"},
        // Blink, hidden and the layout bits are never written.
        {{0, 0, 0}, {0, 0, ATTR_BLINK | ATTR_HIDDEN | ATTR_MASKED | ATTR_CONTINUATION}, ""},
        // Colours after the attributes, foreground first.
        {{0, 0, 0}, {indexed_color(1), palette_color(2), ATTR_BOLD}, "\x1b[1m\x1b[32m\x1b[48;5;1m"},
        {{indexed_color(1), 0, 0}, {0, 0, 0}, "\x1b[49m"},
        // 22 ends bold and dim together: the one the next cell keeps comes back.
        {{0, 0, ATTR_BOLD | ATTR_DIM}, {0, 0, ATTR_DIM}, "\x1b[22m\x1b[2m"},
        {{0, 0, ATTR_BOLD | ATTR_DIM}, {0, 0, ATTR_BOLD}, "\x1b[22m\x1b[1m"},
        {{0, 0, ATTR_BOLD}, {0, 0, ATTR_DIM}, "\x1b[2m\x1b[22m\x1b[2m"},
        {{0, 0, ATTR_DIM}, {0, 0, ATTR_BOLD}, "\x1b[22m\x1b[1m"},
    };
    for (const diff_case& c : cases) {
        std::string out;
        attribute_diff(out, c.previous, c.next);
        EXPECT_EQ(out, c.expected) << std::hex << c.previous.attributes << " -> " << c.next.attributes;
    }
}

TEST_F(TuiTerminal, RgbToThe256ColourPalette) {
    auto rgba = [](uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | (g << 8) | (b << 16) | (a << 24); };
    struct palette_case {
        uint32_t rgba;
        uint32_t expected;
    };
    const palette_case cases[] = {
        {rgba(0, 0, 0, 0), indexed_color(16)},          // the cube's black is exact; grey 232 is 8
        {rgba(128, 128, 128, 0), indexed_color(244)},   // grey 244 is exact
        {rgba(255, 0, 0, 0), indexed_color(196)},
        {rgba(255, 255, 255, 0), indexed_color(231)},   // the cube's white beats grey 255 (238)
        {rgba(0, 0, 255, 0), indexed_color(21)},
        {rgba(95, 135, 175, 0), indexed_color(67)},
        {rgba(10, 10, 10, 0), indexed_color(232)},      // averages up to 12 give grey step 0
        {rgba(240, 240, 240, 0), indexed_color(255)},   // above 238: the last grey
        {rgba(255, 0, 0, 255), 0},                       // fully transparent: the default colour
        {rgba(1, 2, 3, 254), indexed_color(16)},         // any other alpha is ignored
        {rgba(12, 0, 0, 0), indexed_color(232)},         // cube 16 and grey 232 both 144 away: the grey
    };
    for (const palette_case& c : cases) EXPECT_EQ(rgb_to_256(c.rgba), c.expected) << std::hex << c.rgba;
}

TEST_F(TuiTerminal, PrivateModesAndCursor) {
    set_private_mode(25);
    reset_private_mode(1049);
    cursor_down(0);
    cursor_down(-3);
    cursor_down(4);
    request_cursor_position();
    EXPECT_EQ(testing::written_bytes(), "\x1b[?25h\x1b[?1049l\x1b[4B\x1b[6n");

    testing::written_bytes().clear();
    mouse_reporting(true);
    mouse_reporting(false);
    EXPECT_EQ(testing::written_bytes(),
              "\x1b[?1000h\x1b[?1003h\x1b[?1015h\x1b[?1006h\x1b[?1000l\x1b[?1003l\x1b[?1015l\x1b[?1006l");
}

TEST_F(TuiTerminal, CursorVisibilityIsWrittenOnlyOnChange) {
    show_cursor();
    hide_cursor();
    hide_cursor();
    EXPECT_TRUE(terminal().cursor_hidden_q);
    show_cursor();
    show_cursor();
    EXPECT_FALSE(terminal().cursor_hidden_q);
    EXPECT_EQ(testing::written_bytes(), "\x1b[?25l\x1b[?25h");
}

TEST_F(TuiTerminal, AlternateScreenOnlyInFullscreenMode) {
    enter_alt_screen();
    EXPECT_FALSE(terminal().alt_screen_q);
    leave_alt_screen();
    EXPECT_EQ(testing::written_bytes(), "");

    terminal().fullscreen_q = true;
    enter_alt_screen();
    enter_alt_screen();
    EXPECT_TRUE(terminal().alt_screen_q);
    leave_alt_screen();
    leave_alt_screen();
    EXPECT_FALSE(terminal().alt_screen_q);
    EXPECT_EQ(testing::written_bytes(), "\x1b[?1049h\x1b[2J\x1b[?1049l");
}

TEST_F(TuiTerminal, EraseView) {
    struct erase_case {
        bool drawn;
        int32_t lines_below_top;
        const char* expected;
    };
    const erase_case cases[] = {
        {false, 0, ""},
        {true, 0, "\r\x1b[0J"},  // a one-line view is cleared too
        {true, 3, "\r\x1b[3A\x1b[0J"},
        {false, 2, "\x1b[2A\x1b[0J"},
    };
    for (const erase_case& c : cases) {
        testing::written_bytes().clear();
        terminal().view_drawn_q = c.drawn;
        terminal().lines_below_top = c.lines_below_top;
        erase_view();
        EXPECT_EQ(testing::written_bytes(), c.expected) << c.drawn << " " << c.lines_below_top;
        EXPECT_EQ(terminal().lines_below_top, 0);
    }
}

TEST_F(TuiTerminal, TerminalModeNeedsACharacterDeviceThatIsATerminal) {
    // Under the test runner standard input is no terminal: nothing is switched, no
    // cursor question is written, and leaving does nothing.
    enter_terminal_mode();
    if (!terminal().terminal_active_q) {
        EXPECT_EQ(testing::written_bytes(), "");
        leave_terminal_mode();
        EXPECT_FALSE(terminal().terminal_active_q);
    } else {
        leave_terminal_mode();
    }
}

TEST_F(TuiTerminal, ConsoleSizeFallsBackTo80By24) {
    terminal().console_width = 3;
    terminal().console_height = 4;
    int32_t result = read_console_size();
    if (result == -1) {
        EXPECT_EQ(terminal().console_width, 80);
        EXPECT_EQ(terminal().console_height, 24);
    } else {
        EXPECT_EQ(result, 0);
        EXPECT_GT(terminal().console_width, 0);
        EXPECT_GT(terminal().console_height, 0);
    }
}

}  // namespace
}  // namespace zor
