// Painting faces into the text-mode display's screen buffer (background, text with the
// para's alignment, hint, password mask, UI string, clipping to the parent, DRAW block),
// and the rich-text style cells built from a style block.
#include "view/tui-face-painter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/binding/context.h"
#include "runtime/binding/symbol.h"
#include "runtime/errors/error-catalogue.h"
#include "tests/unit/boot_fixture.h"
#include "tests/unit/runtime_fixture.h"
#include "tests/unit/tui_test_support.h"
#include "view/tui-frame.h"
#include "view/tui-rich-styles.h"

namespace zor {
namespace {

using namespace tui_backend;

class TuiFacePainter : public testing::boot_environment_fixture {
protected:
    static cell* global(const char* name) { return context::value_of_symbol(context::global, symbol::make(name)); }

    // Evaluates the code, which sets `f` to a face, then paints it at (x, y) on a fresh
    // grid with a box of the face's size at its offset 0x0.
    void paint(const std::string& code, int32_t width, int32_t height, float x, float y, float face_width,
               float face_height, uint32_t text_flags = ATTR_INTERPRET_SGR, face_paint request = {}) {
        EXPECT_EQ(evaluate(code).rfind("error", 0), std::string::npos) << code;
        set_screen_size(width, height);
        clear_screen_buffer();
        stack::stack_guard guard;
        cell* face = stack::push_slot();
        *face = *global("f");
        request.face = face;
        request.box = {0, 0, face_width, face_height};
        render_face(x, y, request, text_flags);
    }

    static std::vector<std::string> rows() { return testing::screen_rows(); }

private:
    testing::display_capture capture_;
};

TEST_F(TuiFacePainter, BackgroundAndAlignedText) {
    paint("f: make face! [text: \"hi\" color: 0.0.255 font: make font! [color: 255.0.0] "
          "para: make para! [align: 'center v-align: 'middle]]",
          8, 4, 1, 0, 6, 3);
    EXPECT_EQ(rows(), (std::vector<std::string>{"        ", "   hi   ", "        ", "        "}));
    for (int32_t x = 1; x < 7; ++x)
        for (int32_t y = 0; y < 3; ++y) EXPECT_EQ(screen_at(x, y).background, indexed_color(21)) << x << "," << y;
    EXPECT_EQ(screen_at(0, 0).background, 0u);
    EXPECT_EQ(screen_at(7, 0).background, 0u);
    EXPECT_EQ(screen_at(3, 1).foreground, indexed_color(196));
    EXPECT_EQ(screen_at(0, 3).codepoint, 0u);
}

TEST_F(TuiFacePainter, RightBottomAndWrap) {
    paint("f: make face! [text: \"ab\" para: make para! [align: 'right v-align: 'bottom]]", 5, 3, 0, 0, 5, 3);
    EXPECT_EQ(rows(), (std::vector<std::string>{"     ", "     ", "   ab"}));
    paint("f: make face! [text: \"abcdef\" para: make para! [wrap?: true]]", 5, 3, 0, 0, 4, 3);
    EXPECT_EQ(rows(), (std::vector<std::string>{"abcd ", "ef   ", "     "}));
}

TEST_F(TuiFacePainter, HintWhenTheTextIsEmpty) {
    paint("f: make face! [text: \"\" options: [hint: \"name\"]]", 6, 1, 0, 0, 6, 1);
    EXPECT_EQ(rows()[0], "name  ");
    EXPECT_EQ(screen_at(0, 0).attributes, ATTR_DIM);
    paint("f: make face! [options: [hint: 42]]", 6, 1, 0, 0, 6, 1);
    EXPECT_EQ(rows()[0], "      ");
    // A text hides the hint.
    paint("f: make face! [text: \"x\" options: [hint: \"name\"]]", 6, 1, 0, 0, 6, 1);
    EXPECT_EQ(rows()[0], "x     ");
}

TEST_F(TuiFacePainter, PasswordTextIsMaskedInTheFrame) {
    paint("f: make face! [text: \"pw\"]", 3, 1, 0, 0, 3, 1, ATTR_INTERPRET_SGR | ATTR_MASKED);
    write_frame(false);
    EXPECT_EQ(testing::written_bytes(), "\r\x1b[0J** ");
}

TEST_F(TuiFacePainter, UiStringAndTextNotDrawn) {
    EXPECT_EQ(evaluate("ui: \"[x] \""), "\"[x] \"");
    stack::stack_guard guard;
    cell* ui = stack::push_slot();
    *ui = *global("ui");
    face_paint request;
    request.ui_string = ui;
    paint("f: make face! [text: \"label\"]", 8, 1, 0, 0, 8, 1, ATTR_INTERPRET_SGR | TEXT_NOT_DRAWN, request);
    EXPECT_EQ(rows()[0], "[x]     ");
}

TEST_F(TuiFacePainter, ClippedToTheParentAndTheBuffer) {
    // The face at offset 2x1 inside a parent of 4 x 2 cells placed at 0x0: the parent's
    // absolute corner is (x - 2, y - 1).
    face_paint request;
    request.inside_parent_q = true;
    request.parent_box = {0, 0, 4, 2};
    EXPECT_EQ(evaluate("f: make face! [text: \"abcdef\" color: 255.0.0]").rfind("error", 0), std::string::npos);
    set_screen_size(8, 4);
    clear_screen_buffer();
    stack::stack_guard guard;
    cell* face = stack::push_slot();
    *face = *global("f");
    request.face = face;
    request.box = {2, 1, 8, 3};
    clip_rect clip = clip_rect_of(2, 1, request);
    EXPECT_EQ(clip.left, 2);
    EXPECT_EQ(clip.top, 1);
    EXPECT_EQ(clip.right, 4);
    EXPECT_EQ(clip.bottom, 2);
    render_face(2, 1, request, 0);
    EXPECT_EQ(rows(), (std::vector<std::string>{"        ", "  ab    ", "        ", "        "}));
    EXPECT_EQ(screen_at(4, 1).background, 0u);

    // An empty clip paints nothing.
    request.inside_parent_q = false;
    request.box = {0, 0, 0, 3};
    clear_screen_buffer();
    render_face(0, 0, request, 0);
    EXPECT_EQ(rows(), std::vector<std::string>(4, "        "));

    // Far off the screen's left or top edge with a negative size, the face's far edge
    // lies below the 32-bit range: its clip stays empty, nothing is filled, and a group
    // box draws no frame (whose loop over the clip would leave the buffer).
    EXPECT_EQ(evaluate("f: make face! [text: \"XYZ\" color: 255.0.0]").rfind("error", 0), std::string::npos);
    *face = *global("f");
    for (float edge : {-2e9f, -2147483648.0f}) {
        for (bool across : {true, false}) {
            request.box = across ? face_box{0, 0, edge, 1} : face_box{0, 0, 1, edge};
            const float x = across ? edge : 1, y = across ? 1 : edge;
            clip = clip_rect_of(x, y, request);
            EXPECT_TRUE(clip.right - clip.left < 1 || clip.bottom - clip.top < 1) << edge << " " << across;
            clear_screen_buffer();
            render_face(x, y, request, 0);
            render_group_box(x, y, request);
            EXPECT_EQ(rows(), std::vector<std::string>(4, "        "));
            for (int32_t row = 0; row < 4; ++row)
                for (int32_t column = 0; column < 8; ++column) EXPECT_EQ(screen_at(column, row).background, 0u);
        }
    }
}

TEST_F(TuiFacePainter, DrawBlockAtTheFaceOrigin) {
    paint("f: make face! [draw: [box 0x0 2x1]]", 6, 3, 2, 1, 4, 2);
    EXPECT_EQ(rows(), (std::vector<std::string>{"      ", "  ┌─┐ ", "  └─┘ "}));
}

TEST_F(TuiFacePainter, RichTextUsesItsStyleCells) {
    EXPECT_EQ(evaluate("f: make face! [type: 'rich-text text: \"abc\" data: [2x2 italic]]").rfind("error", 0),
              std::string::npos);
    stack::stack_guard guard;
    cell* face = stack::push_slot();
    *face = *global("f");
    EXPECT_EQ(evaluate("t: f/text s: f/data"), "[2x2 italic]");
    cell* text = stack::push_slot();
    *text = *global("t");
    cell* styles = stack::push_slot();
    *styles = *global("s");
    cell_array cells = make_style_cells(text, styles, 0);
    face_paint request;
    request.face = face;
    request.box = {0, 0, 4, 1};
    request.style_cells = cells;
    set_screen_size(4, 1);
    clear_screen_buffer();
    render_face(0, 0, request, 0);
    free_cell_array(cells);
    EXPECT_EQ(rows()[0], "abc ");
    EXPECT_EQ(screen_at(0, 0).attributes, 0u);
    EXPECT_EQ(screen_at(1, 0).attributes, ATTR_ITALIC);
    EXPECT_EQ(screen_at(2, 0).attributes, ATTR_ITALIC);
}

// --- Rich-text style cells ---------------------------------------------------------------------

class TuiRichStyles : public testing::boot_environment_fixture {
protected:
    // The cells of the text with the styles (both Zor source), or the error's code.
    int cells_of(const std::string& text, const std::string& styles, std::vector<screen_cell>& out,
                 uint32_t background = 0) {
        EXPECT_EQ(evaluate("t: " + text + " s: " + styles).rfind("error", 0), std::string::npos);
        stack::stack_guard guard;
        cell* t = stack::push_slot();
        *t = *context::value_of_symbol(context::global, symbol::make("t"));
        cell* s = stack::push_slot();
        *s = *context::value_of_symbol(context::global, symbol::make("s"));
        return testing::raised_code([&] {
            cell_array cells = make_style_cells(t, s, background);
            out.assign(cells + 1, cells + 1 + cell_array_count(cells));
            free_cell_array(cells);
        });
    }
};

TEST_F(TuiRichStyles, RangesAndTheirStyles) {
    std::vector<screen_cell> c;
    ASSERT_EQ(cells_of("\"hello\"", "[1x2 bold 3x10 255.255.255]", c, indexed_color(4)), -1);
    ASSERT_EQ(c.size(), 5u);
    EXPECT_EQ(c[0].attributes, ATTR_BOLD);
    EXPECT_EQ(c[1].attributes, ATTR_BOLD);
    EXPECT_EQ(c[2].attributes, 0u);
    EXPECT_EQ(c[0].foreground, 0u);
    for (int i = 2; i < 5; ++i) EXPECT_EQ(c[size_t(i)].foreground, indexed_color(231)) << i;
    for (const screen_cell& cell : c) EXPECT_EQ(cell.background, indexed_color(4));
    EXPECT_EQ(c[4].codepoint, uint32_t('o'));

    // Before any range nothing is touched.
    ASSERT_EQ(cells_of("\"ab\"", "[bold 255.0.0]", c), -1);
    EXPECT_EQ(c[0].attributes, 0u);
    EXPECT_EQ(c[0].foreground, 0u);

    // backdrop with a tuple or a word that refers to one; underline and strike with their
    // optional colour and line style; border, font names and sizes change nothing.
    ASSERT_EQ(cells_of("\"abcd\"", "[1x1 backdrop 0.0.255 2x1 backdrop red underline 0.0.0 'dotted "
                                   "3x2 strike border 1.2.3 'solid \"Mono\" 12 1.5 italic]",
                       c),
              -1);
    EXPECT_EQ(c[0].background, indexed_color(21));
    EXPECT_EQ(c[1].background, indexed_color(196));
    EXPECT_EQ(c[1].attributes, ATTR_UNDERLINE);
    EXPECT_EQ(c[2].attributes, ATTR_STRIKE | ATTR_ITALIC);
    EXPECT_EQ(c[3].attributes, ATTR_STRIKE | ATTR_ITALIC);
    EXPECT_EQ(c[2].foreground, 0u);

    // A range past the text, or before it, touches no cell.
    ASSERT_EQ(cells_of("\"ab\"", "[5x3 bold 0x1 italic -3x2 bold]", c), -1);
    EXPECT_EQ(c[0].attributes, 0u);
    EXPECT_EQ(c[1].attributes, 0u);

    // Characters above U+FFFF are one cell each, and ranges count characters.
    ASSERT_EQ(cells_of("\"a^(1F600)b\"", "[3x1 bold]", c), -1);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[2].attributes, ATTR_BOLD);
    EXPECT_EQ(c[1].attributes, 0u);
}

TEST_F(TuiRichStyles, InvalidStyleBlocks) {
    const int invalid = error_catalogue::code_of(err::script_draw_invalid);
    std::vector<screen_cell> c;
    for (const char* styles : {"[backdrop]", "[1x1 backdrop 5]", "[1x1 backdrop none]", "[1x1 shiny]", "[none]",
                               "[[1x1]]"})
        EXPECT_EQ(cells_of("\"ab\"", styles, c), invalid) << styles;
}

}  // namespace
}  // namespace zor

namespace zor {
namespace {

TEST_F(TuiFacePainter, GroupBoxFrameAndTitle) {
    EXPECT_EQ(evaluate("f: make face! [type: 'group-box text: \"Files\" options: [border-color: 255.0.0]]")
                  .rfind("error", 0),
              std::string::npos);
    set_screen_size(9, 3);
    clear_screen_buffer();
    stack::stack_guard guard;
    cell* face = stack::push_slot();
    *face = *global("f");
    face_paint request;
    request.face = face;
    request.box = {0, 0, 8, 3};
    render_group_box(0, 0, request);
    EXPECT_EQ(rows(), (std::vector<std::string>{"┌Files─┐ ", "│      │ ", "└──────┘ "}));
    EXPECT_EQ(screen_at(0, 0).foreground, indexed_color(196));
    EXPECT_EQ(screen_at(1, 0).foreground, 0u);  // the title keeps the font colour

    EXPECT_EQ(evaluate("f: make face! [type: 'group-box options: [border-corners: round]]").rfind("error", 0),
              std::string::npos);
    *face = *global("f");
    clear_screen_buffer();
    request.box = {0, 0, 3, 2};
    render_group_box(1, 1, request);
    EXPECT_EQ(rows(), (std::vector<std::string>{"         ", " ╭─╮     ", " ╰─╯     "}));
}

}  // namespace
}  // namespace zor

namespace zor {
namespace {

int32_t resized_width = -1;
void note_resize(int32_t width, int32_t) { resized_width = width; }

TEST_F(TuiFacePainter, ConsoleSizeGoesToTheFirstScreenAndResizesOnlyAnActiveView) {
    EXPECT_EQ(evaluate("saved: system/view/screens system/view/screens: reduce [make face! [type: 'screen size: 1x1]] "
                       "none")
                  .rfind("error", 0),
              std::string::npos);
    resize_listener previous = set_resize_listener(&note_resize);
    resized_width = -1;
    update_console_size();
    const std::string expected = std::to_string(terminal().console_width) + "x" +
                                 std::to_string(terminal().console_height);
    EXPECT_EQ(evaluate("system/view/screens/1/size"), expected);
    EXPECT_EQ(resized_width, -1);  // no view owns the terminal: no resize events
    terminal().terminal_active_q = true;
    update_console_size();
    EXPECT_EQ(resized_width, terminal().console_width);
    terminal().terminal_active_q = false;
    set_resize_listener(previous);
    evaluate("system/view/screens: saved");
}

}  // namespace
}  // namespace zor
