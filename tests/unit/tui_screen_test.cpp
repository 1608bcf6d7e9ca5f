// The text-mode display's screen buffer and text layout: filling, clipping, wrapping,
// wide characters, embedded SGR sequences, cell arrays, measuring and alignment, and the
// exact bytes of composed frames.
#include "view/tui-screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/tui_test_support.h"
#include "view/tui-frame.h"

namespace zor {
namespace {

using namespace tui_backend;
using TuiScreen = testing::tui_fixture;

// The style defaults to a plain one, so cases about position and clipping can leave it out. With a
// clip that starts at 0, its third and fourth numbers are the first column and row not drawn: {0,
// 0, 4, 2} admits columns 0 to 3 and rows 0 and 1.
void draw(const std::vector<uint32_t>& text, int32_t x, int32_t y, clip_rect clip, text_style style = {}) {
    draw_text(text, x, y, clip, style);
}

// Marks the last cell of a 4 by 2 buffer, shrinks to 2 by 1, then grows past every earlier size.
// The clear after the growth has to reach all 18 cells, so the old 'z' must not show in the rows
// read back.
TEST_F(TuiScreen, BufferGrowsAndKeepsItsAllocationWhenSmaller) {
    set_screen_size(4, 2);
    screen_at(3, 1).codepoint = 'z';
    set_screen_size(2, 1);
    EXPECT_EQ(screen_width(), 2);
    EXPECT_EQ(screen_height(), 1);
    set_screen_size(6, 3);
    clear_screen_buffer();
    EXPECT_EQ(rows(), (std::vector<std::string>{"      ", "      ", "      "}));
}

TEST_F(TuiScreen, FillRectKeepsForegroundAndAttributesAndStaysInTheBuffer) {
    set_screen_size(4, 3);
    // The cell's values stand in the order code point, background, foreground, attributes. The 5
    // is therefore the foreground that both fills must leave alone.
    screen_at(1, 1) = {'x', 0, indexed_color(5), ATTR_BOLD};
    // The last two numbers before the colour are a width and a height, cut where the buffer ends:
    // this fill covers columns 1 to 3 and rows 1 to 2. The next one starts at -5 and is 6 wide, so
    // it reaches only column 0 and row 0, which is why cell (1, 1) still has colour 9 afterwards.
    fill_rect(1, 1, 10, 10, indexed_color(9));
    fill_rect(-5, -5, 6, 6, indexed_color(3));
    EXPECT_EQ(screen_at(1, 1).codepoint, uint32_t(' '));
    EXPECT_EQ(screen_at(1, 1).background, indexed_color(9));
    EXPECT_EQ(screen_at(1, 1).foreground, indexed_color(5));
    EXPECT_EQ(screen_at(1, 1).attributes, ATTR_BOLD);
    EXPECT_EQ(screen_at(0, 0).background, indexed_color(3));
    EXPECT_EQ(screen_at(3, 2).background, indexed_color(9));
    // Neither fill touches this cell: it is left of the first and below the second. It keeps code
    // point 0, which differs from the space a fill writes, although row_text shows both as a
    // space.
    EXPECT_EQ(screen_at(0, 2).codepoint, 0u);
}

// Each case draws one text into a blank screen six columns wide and compares whole rows, so a
// character written outside the clip fails the case as surely as a missing one.
TEST_F(TuiScreen, TextLayout) {
    struct layout_case {
        const char* name;
        const char* text;
        // The starting cell may lie outside the clip. With y = -1 the first line falls above row 0
        // and the second line is the first to be seen.
        int32_t x, y;
        clip_rect clip;
        uint32_t para;
        std::vector<std::string> expected;
    };
    // Characters that are not drawn still count for the layout. "abcdefgh" wrapped at 3 gives
    // "abc", "def" and "gh"; from y = -1 the first falls on row -1 and rows 0 and 1 show the other
    // two. With a clip that begins at column 2, "a" and "b" still use up columns 0 and 1, so "c"
    // lands in column 2.
    const layout_case cases[] = {
        {"plain", "abc", 1, 0, {0, 0, 6, 2}, 0, {" abc  ", "      "}},
        {"line feeds return to x", "ab\ncd", 2, 0, {0, 0, 6, 2}, 0, {"  ab  ", "  cd  "}},
        {"cut at the clip without wrap", "abcdef\nxy", 0, 0, {0, 0, 4, 2}, 0, {"abcd  ", "xy    "}},
        {"wrapped at the clip", "abcdef", 0, 0, {0, 0, 4, 3}, PARA_WRAP, {"abcd  ", "ef    ", "      "}},
        {"a box of one line shows the first", "a\nb", 0, 0, {0, 0, 6, 1}, 0, {"a     ", "      "}},
        {"lines above the clip are skipped", "one\ntwo\nsix", 0, -1, {0, 0, 6, 2}, 0, {"two   ", "six   "}},
        {"wrapped lines above the clip", "abcdefgh", 0, -1, {0, 0, 3, 2}, PARA_WRAP, {"def   ", "gh    "}},
        {"left of the clip", "abcdef", 0, 0, {2, 0, 6, 1}, 0, {"  cdef", "      "}},
        {"nothing below the clip", "a\nb\nc", 0, 0, {0, 0, 6, 2}, 0, {"a     ", "b     "}},
    };
    for (const layout_case& c : cases) {
        // The number of expected rows is also the screen's height, so a new case must list its
        // blank rows too.
        set_screen_size(6, int32_t(c.expected.size()));
        clear_screen_buffer();
        text_style style;
        style.para_flags = c.para;
        draw(code_points(c.text), c.x, c.y, c.clip, style);
        EXPECT_EQ(rows(), c.expected) << c.name;
    }
}

// A wide character is written whole or not at all. The cases put its second column inside the
// clip, past the right edge without and with wrapping, and its first column left of the clip.
TEST_F(TuiScreen, WideCharacters) {
    set_screen_size(5, 2);
    // "日本" is two columns a character: the second column is a continuation cell.
    draw(code_points("日本"), 0, 0, {0, 0, 5, 2});
    EXPECT_EQ(screen_at(0, 0).codepoint, 0x65E5u);
    EXPECT_EQ(screen_at(1, 0).attributes, ATTR_CONTINUATION);
    EXPECT_EQ(screen_at(2, 0).codepoint, 0x672Cu);
    // Five columns read back as three characters, because row_text skips the two continuation
    // cells and shows the empty fifth column as a space.
    EXPECT_EQ(row_text(0), "日本 ");

    // The second column would pass the clip's right edge: the character is not written.
    clear_screen_buffer();
    // "a" and "b" take columns 0 and 1, and the wide character would need columns 2 and 3. Column
    // 3 is outside the clip, so column 2 stays blank as well.
    draw(code_points("ab日"), 0, 0, {0, 0, 3, 2});
    EXPECT_EQ(rows(), (std::vector<std::string>{"ab   ", "     "}));

    // With wrap on it goes to the next line whole instead of being lost.
    clear_screen_buffer();
    text_style wrapped;
    wrapped.para_flags = PARA_WRAP;
    // The wide character moves to columns 0 and 1 of the second row, and "c" follows in column 2,
    // the last one the clip admits.
    draw(code_points("ab日c"), 0, 0, {0, 0, 3, 2}, wrapped);
    EXPECT_EQ(rows(), (std::vector<std::string>{"ab   ", "日c  "}));

    // Half of it left of the clip: not written either.
    clear_screen_buffer();
    // The wide character would cover columns -1 and 0. It is dropped but still moves the position
    // on by two, so "x" lands in column 1 and not in column 0.
    draw(code_points("日x"), -1, 0, {0, 0, 5, 1});
    EXPECT_EQ(row_text(0), " x   ");
}

// The background belongs to whatever was filled before the text. The style asks for colour 99 over
// a fill of colour 4, two different values, so a background taken from the style would show at
// once.
TEST_F(TuiScreen, StringsSetForegroundAndAttributesButNeverTheBackground) {
    set_screen_size(3, 1);
    fill_rect(0, 0, 3, 1, indexed_color(4));
    text_style style;
    style.foreground = indexed_color(11);
    style.background = indexed_color(99);
    style.attributes = ATTR_BOLD;
    draw(code_points("ab"), 0, 0, {0, 0, 3, 1}, style);
    EXPECT_EQ(screen_at(0, 0).foreground, indexed_color(11));
    EXPECT_EQ(screen_at(0, 0).background, indexed_color(4));
    EXPECT_EQ(screen_at(1, 0).attributes, ATTR_BOLD);
}

// Sequences inside the text change the look of the characters after them and take no columns, so
// in every case but the last the "x" must land in column 0. The last case has no "[" after the
// escape character, which is then stored in a cell like any other character.
TEST_F(TuiScreen, EmbeddedSgrSequences) {
    struct sgr_case {
        const char* text;
        uint32_t foreground;
        uint32_t attributes;
        const char* row;
    };
    // Codes 31 and 92 map to palette entries 1 and 12, as 30 is entry 0 and 90 is entry 10. Code 0
    // goes back to foreground 0 and not to the style's own colour, so that case expects 0 where
    // the cases without a colour code expect palette_color(9).
    const sgr_case cases[] = {
        {"\x1b[38;5;196mx", indexed_color(196), 0, "x    "},
        {"\x1b[1;31mx", palette_color(1), ATTR_BOLD, "x    "},
        {"\x1b[4;9;3;1mx", palette_color(9) /* unchanged */, ATTR_UNDERLINE | ATTR_STRIKE | ATTR_ITALIC | ATTR_BOLD,
         "x    "},
        {"\x1b[92mx", palette_color(12), 0, "x    "},
        {"\x1b[1m\x1b[0mx", 0, 0, "x    "},
        {"\x1b[1;2m\x1b[22mx", palette_color(9), ATTR_BOLD, "x    "},  // 22 clears dim only
        {"\x1b[2Jx", palette_color(9), 0, "x    "},                     // consumed, no effect
        {"\x1b[48;5;20mx", palette_color(9), 0, "x    "},                // background: consumed
        {"\x1bxy", palette_color(9), 0, "\x1bxy  "},                     // no "[": drawn as it is
    };
    for (const sgr_case& c : cases) {
        set_screen_size(5, 1);
        clear_screen_buffer();
        text_style style;
        style.attributes = ATTR_INTERPRET_SGR;
        // The starting foreground is not 0, which lets a case tell a colour left unchanged from
        // one that was reset.
        style.foreground = palette_color(9);
        draw(code_points(c.text), 0, 0, {0, 0, 5, 1}, style);
        const screen_cell& first = screen_at(0, 0);
        // The message starts one byte into the text, so the leading escape byte is not printed to
        // the terminal that shows the test results.
        EXPECT_EQ(first.foreground, c.foreground) << c.text + 1;
        // The style carries ATTR_INTERPRET_SGR, yet plain cases expect 0 here: the flag steers the
        // drawing and is not stored in the cell.
        EXPECT_EQ(first.attributes, c.attributes) << c.text + 1;
        EXPECT_EQ(first.background, 0u) << c.text + 1;
        EXPECT_EQ(row_text(0), c.row) << c.text + 1;
    }
}

// parse_sgr changes the state it is given and returns how many code points the sequence takes,
// counted from its escape character. The state is set back to zero before each coloured group,
// since the parser changes only what the codes name.
TEST_F(TuiScreen, SgrParserCountsAndCodes) {
    sgr_state state{0, 0, 0};
    std::vector<uint32_t> text = code_points("\x1b[38;5;21;1mrest");
    // The 12 covers the escape character, the bracket, the nine characters of "38;5;21;1" and the
    // final "m"; "rest" is not counted. The 5 and 21 are used up by the 38, so the 1 after them is
    // read as a code of its own, bold.
    EXPECT_EQ(parse_sgr(text, 0, state), 12);
    EXPECT_EQ(state.foreground, indexed_color(21));
    EXPECT_EQ(state.attributes, ATTR_BOLD);

    state = {0, 0, 0};
    text = code_points("\x1b[48;5;7;100m");
    EXPECT_EQ(parse_sgr(text, 0, state), 13);
    EXPECT_EQ(state.background, palette_color(10));  // the second group overrides

    state = {0, 0, 0};
    text = code_points("\x1b[131073m");  // kept modulo 65,535: 131073 is 3, italic
    parse_sgr(text, 0, state);
    // Keeping the low 16 bits would turn 131073 into 1, which is bold. Only the remainder by
    // 65,535 gives 3, so this value tells the two apart.
    EXPECT_EQ(state.attributes, ATTR_ITALIC);

    text = code_points("\x1b");
    // A lone escape character is no sequence: the count is 0 and nothing is taken from the text.
    EXPECT_EQ(parse_sgr(text, 0, state), 0);
    text = code_points("\x1b[1\n");  // a line feed ends the sequence and stays
    EXPECT_EQ(parse_sgr(text, 0, state), 3);
}

// write_frame puts out a star for a masked cell and the character itself for an unmasked one. Code
// 0 inside the text clears the other attributes, but if it cleared ATTR_MASKED too, a hidden text
// could make itself readable.
TEST_F(TuiScreen, PasswordMaskSurvivesAReset) {
    set_screen_size(3, 1);
    text_style style;
    style.attributes = ATTR_INTERPRET_SGR | ATTR_MASKED;
    draw(code_points("\x1b[0mab"), 0, 0, {0, 0, 3, 1}, style);
    EXPECT_EQ(screen_at(0, 0).attributes, ATTR_MASKED);
    EXPECT_EQ(screen_at(1, 0).attributes, ATTR_MASKED);
}

TEST_F(TuiScreen, CellArraysBringTheirOwnColours) {
    set_screen_size(4, 2);
    cell_array cells = make_cell_array(4);
    const uint32_t codes[4] = {'a', 10, 'b', 'c'};
    // Characters are stored from index 1, so the character of codes[i] is in cells[i + 1].
    // Background i and foreground 50 + i make each cell recognisable: "b" is i = 2, with
    // background 2 and foreground 52.
    for (int i = 0; i < 4; ++i) cells[i + 1] = {codes[i], indexed_color(uint32_t(i)), indexed_color(uint32_t(50 + i)), 0};
    cells[3].attributes = ATTR_ITALIC;
    text_style style;
    style.cells = cells;
    style.attributes = ATTR_BOLD;
    // The text argument is empty because the characters come from style.cells. The line feed in
    // the array returns to x = 1, so "b" and "c" start in column 1 of the second row.
    draw_text({}, 1, 0, {0, 0, 4, 2}, style);
    EXPECT_EQ(rows(), (std::vector<std::string>{" a  ", " bc "}));
    EXPECT_EQ(screen_at(1, 1).background, indexed_color(2));
    EXPECT_EQ(screen_at(1, 1).foreground, indexed_color(52));
    // The cell's own italic and the style's bold are joined. Unlike text from a string, a cell
    // array also sets the background, as checked two lines above.
    EXPECT_EQ(screen_at(1, 1).attributes, ATTR_ITALIC | ATTR_BOLD);
    free_cell_array(cells);
}

// A maximum of 0 means no wrapping. Even an empty text counts as one line, and a line feed at the
// end opens another, so "a\n" has two.
TEST_F(TuiScreen, MeasureText) {
    struct measure_case {
        const char* text;
        int32_t maximum;
        text_extent expected;
    };
    // "abcdefghi" at 4 columns breaks into 4, 4 and 1, which is three lines with a widest of 4.
    // Three wide characters need 6 columns: two fill the first line exactly and the third goes to
    // a second.
    const measure_case cases[] = {
        {"", 0, {0, 1}},
        {"ab\nxyz", 0, {3, 2}},
        {"abcdef", 4, {4, 2}},
        {"abcdefghi", 4, {4, 3}},
        {"日本語", 4, {4, 2}},
        {"日", 1, {0, 1}},  // wider than a line: measuring stops
        {"a\n", 0, {1, 2}},
    };
    for (const measure_case& c : cases) {
        text_extent e = measure_text(code_points(c.text), c.maximum);
        EXPECT_EQ(e.width, c.expected.width) << c.text;
        EXPECT_EQ(e.lines, c.expected.lines) << c.text;
    }
}

TEST_F(TuiScreen, AlignOffsets) {
    struct align_case {
        uint32_t para;
        int32_t dx, dy;
    };
    // The text is 4 columns by 1 line in a box of 10 by 5. Centring gives (10 - 4) / 2 = 3, right
    // alignment 6, the middle (5 - 1) / 2 = 2 and the bottom 4. PARA_WRAP shares the flags but
    // moves nothing.
    const align_case cases[] = {
        {0, 0, 0},
        {PARA_CENTER, 3, 0},
        {PARA_RIGHT, 6, 0},
        {PARA_MIDDLE, 0, 2},
        {PARA_BOTTOM, 0, 4},
        {PARA_CENTER | PARA_BOTTOM, 3, 4},
        {PARA_WRAP, 0, 0},
    };
    for (const align_case& c : cases) {
        text_offset offset = align_offset(code_points("abcd"), 10, 5, c.para);
        EXPECT_EQ(offset.dx, c.dx) << c.para;
        EXPECT_EQ(offset.dy, c.dy) << c.para;
    }
    // No offset when the text is as large as the box.
    EXPECT_EQ(align_offset(code_points("abcd"), 4, 1, PARA_RIGHT | PARA_BOTTOM).dx, 0);
    EXPECT_EQ(align_offset(code_points("abcd"), 4, 1, PARA_RIGHT | PARA_BOTTOM).dy, 0);
}

// --- Frames --------------------------------------------------------------------------------

TEST_F(TuiScreen, FrameBytes) {
    set_screen_size(3, 2);
    screen_at(0, 0) = {'a', 0, 0, 0};
    screen_at(1, 0) = {'b', indexed_color(4), 0, ATTR_BOLD};
    screen_at(0, 1) = {0x65E5, 0, 0, 0};
    screen_at(1, 1) = {0, 0, 0, ATTR_CONTINUATION};
    screen_at(2, 1) = {'p', 0, 0, ATTR_MASKED};
    // Only changes of look are written. "a" has the default look and needs no sequence, "b"
    // switches bold and background on, and the empty cell after it switches them off and becomes a
    // space. The continuation cell writes nothing, and the masked "p" becomes a star.
    write_frame(false);
    EXPECT_EQ(testing::written_bytes(),
              "\r\x1b[0J"
              "a\x1b[1m\x1b[48;5;4mb\x1b[22m\x1b[49m "
              "\x1b[49m\r\n"
              "\xE6\x97\xA5*");
    // No line break follows the last row, so the cursor rests on it, one line below the view's
    // top. The next frame uses this count to find its way back up.
    EXPECT_EQ(terminal().lines_below_top, 1);
    EXPECT_TRUE(terminal().view_drawn_q);
    EXPECT_TRUE(output_buffer().empty());
}

// Faces painted over each other can leave half of a wide character in the buffer; each
// cell still takes one terminal column, so what follows on the row stays in its place.
TEST_F(TuiScreen, FrameColumnsStayInPlaceAroundHalvesOfWideCharacters) {
    constexpr uint32_t WIDE = 0x65E5;  // 日, two columns
    const screen_cell continuation{0, 0, 0, ATTR_CONTINUATION};
    const screen_cell x{'x', 0, 0, 0};
    struct frame_case {
        const char* why;
        screen_cell cells[4];
        std::string row;
    } cases[] = {
        {"a whole wide character", {{WIDE, 0, 0, 0}, continuation, x, x}, "\xE6\x97\xA5xx"},
        {"its first cell painted over", {{'a', 0, 0, 0}, continuation, x, x}, "a xx"},
        {"its second cell painted over", {{WIDE, 0, 0, 0}, {'b', 0, 0, 0}, x, x}, " bxx"},
        {"one at the row's end without its second cell", {x, x, x, {WIDE, 0, 0, 0}}, "xxx "},
        {"masked: one star a column", {{WIDE, 0, 0, ATTR_MASKED}, {0, 0, 0, ATTR_CONTINUATION | ATTR_MASKED}, x, x},
         "**xx"},
    };
    for (const frame_case& c : cases) {
        set_screen_size(4, 1);
        for (int32_t i = 0; i < 4; ++i) screen_at(i, 0) = c.cells[i];
        testing::written_bytes().clear();
        // A count above 0 would put a move up in front of the erase, and the fixed start expected
        // below would no longer match.
        terminal().lines_below_top = 0;
        write_frame(false);
        // A continuation cell without its wide character becomes one space, and so does a wide
        // character without its continuation cell. Writing the wide character there would take two
        // columns and push the rest of the row to the right.
        EXPECT_EQ(testing::written_bytes(), "\r\x1b[0J" + c.row) << c.why;
    }
}

TEST_F(TuiScreen, FrameAfterAFrameGoesBackUpFirst) {
    set_screen_size(2, 3);
    write_frame(false);
    EXPECT_EQ(terminal().lines_below_top, 2);
    testing::written_bytes().clear();
    write_frame(false);
    // The nine bytes are the carriage return and two sequences of four bytes each. The three rows
    // of the first frame left the cursor 2 lines below the top, hence the move up by 2 before the
    // erase.
    EXPECT_EQ(testing::written_bytes().substr(0, 9), "\r\x1b[2A\x1b[0J");
}

TEST_F(TuiScreen, FrameEndsWithTheDefaultsAndThePlacedCaret) {
    set_screen_size(2, 3);
    screen_at(1, 2) = {'z', 0, indexed_color(1), ATTR_UNDERLINE};
    set_caret(1, 0);
    write_frame(true);
    EXPECT_EQ(testing::written_bytes(),
              "\r\x1b[0J"
              "  \x1b[49m\r\n"
              "  \x1b[49m\r\n"
              " \x1b[4m\x1b[38;5;1mz"
              "\x1b[24m\x1b[39m"
              "\r\x1b[2A\x1b[1C");
    // The caret's row 0 is where the cursor now stands, so the count is 0 and not the 2 that the
    // rows alone would give. A next frame that moved up by 2 would start above the view.
    EXPECT_EQ(terminal().lines_below_top, 0);
}

// A caret on a row the frame does not have (a field below the rows the console shows,
// or scrolled out of its panel) leaves the cursor after the frame, so the next frame
// starts at the view's own top and not above it.
TEST_F(TuiScreen, CaretOutsideTheFrameIsNotPlaced) {
    // Rows 0 to 2 exist. The positions are the first row past the end, one far below, one above
    // the top, and one with both coordinates negative.
    const struct {
        int32_t x, y;
    } carets[] = {{0, 3}, {1, 40}, {0, -1}, {-1, -1}};
    for (const auto& caret : carets) {
        set_screen_size(2, 3);
        // The frames of the previous round leave 2 here, which would add a move up to the bytes
        // expected for this round's first frame.
        terminal().lines_below_top = 0;
        testing::written_bytes().clear();
        set_caret(caret.x, caret.y);
        write_frame(true);
        EXPECT_EQ(testing::written_bytes(), "\r\x1b[0J  \x1b[49m\r\n  \x1b[49m\r\n  ") << caret.x << "," << caret.y;
        EXPECT_EQ(terminal().lines_below_top, 2) << caret.x << "," << caret.y;
        testing::written_bytes().clear();
        // The second frame shows that the recorded count matches the real cursor position: it goes
        // up by exactly the 2 lines that the first one left it below the top.
        write_frame(true);
        EXPECT_EQ(testing::written_bytes().substr(0, 9), "\r\x1b[2A\x1b[0J") << caret.x << "," << caret.y;
    }
}

TEST_F(TuiScreen, FullscreenFramesStartAtHome) {
    terminal().fullscreen_q = true;
    set_screen_size(1, 1);
    write_frame(false);
    // In fullscreen mode the frame starts with the move to the top left corner in place of the
    // carriage return and erase. The space is the screen's one empty cell.
    EXPECT_EQ(testing::written_bytes(), "\x1b[H ");
}

// 0x1B starts an escape sequence and 0x9B is its one-character form, so both are written as
// spaces. 0xD800 is half of a surrogate pair and has no UTF-8 encoding; the replacement character
// U+FFFD takes its place.
TEST_F(TuiScreen, ControlCharactersNeverReachTheTerminal) {
    set_screen_size(3, 1);
    screen_at(0, 0) = {0x1b, 0, 0, 0};
    screen_at(1, 0) = {0x9b, 0, 0, 0};
    screen_at(2, 0) = {0xD800, 0, 0, 0};
    write_frame(false);
    EXPECT_EQ(testing::written_bytes(), "\r\x1b[0J  \xEF\xBF\xBD");
}

TEST_F(TuiScreen, EmptyBufferWritesNoFrame) {
    write_frame(false);
    EXPECT_EQ(testing::written_bytes(), "");
    // The flag must stay off as well: erase_view would otherwise write an erase for a view that
    // never reached the terminal.
    EXPECT_FALSE(terminal().view_drawn_q);
}

// A scene of one window of 3 x 1 cells that paints "hi".
bool scene_box(float* left, float* top, float* right, float* bottom) {
    *left = 0;
    *top = 0;
    *right = 3;
    *bottom = 1;
    return true;
}
void scene_paint() {
    std::vector<uint32_t> text = {'h', 'i'};
    draw_text(text, 0, 0, {0, 0, 3, 1}, {});
}
// Reports no caret, so the composed frame ends after its last cell without any cursor movement.
bool scene_caret() { return false; }

TEST_F(TuiScreen, RedrawComposesOnlyWhenAsked) {
    terminal().terminal_active_q = true;  // sizing is done only for a terminal the view owns
    set_scene({&scene_box, &scene_paint, &scene_caret});
    redraw_if_needed();
    EXPECT_EQ(testing::written_bytes(), "");

    mark_redraw_needed();
    redraw_if_needed();
    // The cursor is hidden before the frame is written, and the third cell, which "hi" does not
    // reach, becomes a space.
    EXPECT_EQ(testing::written_bytes(), "\x1b[?25l\r\x1b[0Jhi ");
    // The request is used up by the frame, so another redraw_if_needed has nothing to do until the
    // next mark.
    EXPECT_FALSE(frame().redraw_needed_q);
    terminal().terminal_active_q = false;
}

TEST_F(TuiScreen, NoTerminalTheViewOwnsGetsNoFrameNorCursorMode) {
    set_scene({&scene_box, &scene_paint, &scene_caret});
    // The redraw is really asked for here, so the missing terminal is the only thing that can hold
    // back the bytes.
    mark_redraw_needed();
    redraw_if_needed();
    EXPECT_EQ(testing::written_bytes(), "");
}

TEST_F(TuiScreen, ResizeFollowsTheWindowWithinTheConsole) {
    EXPECT_EQ(resize_screen(0, 0, 10, 5), 0);  // no terminal: the buffer keeps 0 x 0
    EXPECT_EQ(screen_width(), 0);
    terminal().terminal_active_q = true;
    terminal().console_width = 8;
    terminal().console_height = 4;
    // The result is the number of rows. The width of 10.7 is cut to the console's 8 columns, while
    // 2.9 rows fit and lose only their fraction, giving 2. The next call has it the other way
    // round: 3 columns fit and 30 rows are cut to 4.
    EXPECT_EQ(resize_screen(0, 0, 10.7f, 2.9f), 2);
    EXPECT_EQ(screen_width(), 8);
    EXPECT_EQ(resize_screen(0, 0, 3, 30), 4);
    EXPECT_EQ(screen_width(), 3);
    terminal().terminal_active_q = false;
}

TEST_F(TuiScreen, ViewMovesUpWhenItWouldPassTheConsoleBottom) {
    set_screen_size(2, 5);
    terminal().console_height = 24;
    terminal().view_top_row = 22;
    redraw_if_needed();
    // Five rows from row 22 would pass the console's 24, so the top moves to 24 - 5 = 19. No
    // redraw was marked, so the move does not depend on a frame being due.
    EXPECT_EQ(terminal().view_top_row, 19);
}

}  // namespace
}  // namespace zor
