// The DRAW dialect in the text-mode display: each painting command on a small grid, the
// pen, fill and font state, the commands that are only validated, argument errors, cycles
// and the quiet end under system/view/silent?; then the face painter and the rich-text
// style cells that the DRAW text command and the painter lay out.
#include "view/tui-draw.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/binding/context.h"
#include "runtime/binding/symbol.h"
#include "runtime/errors/error-catalogue.h"
#include "tests/unit/boot_fixture.h"
#include "tests/unit/runtime_fixture.h"
#include "tests/unit/tui_test_support.h"
#include "view/tui-face-painter.h"
#include "view/tui-rich-styles.h"

namespace zor {
namespace {

using namespace tui_backend;

class TuiDraw : public testing::boot_environment_fixture {
protected:

    // The value of a global word after the code ran.
    static cell* global(const char* name) { return context::value_of_symbol(context::global, symbol::make(name)); }

    // Evaluates the setup code (which sets `d`), then draws `d` on a fresh grid of the size
    // in a face at the origin whose clip is the grid; answers -1 or the error's code.
    int paint(const std::string& code, int32_t width = 12, int32_t height = 5, draw_context context = {}) {
        EXPECT_EQ(evaluate(code).rfind("error", 0), std::string::npos) << code;
        set_screen_size(width, height);
        clear_screen_buffer();
        if (context.clip.right == 0) context.clip = {0, 0, width, height};
        stack::stack_guard guard;
        cell* commands = stack::push_slot();
        *commands = *global("d");
        stack::push_try_frame();
        try {
            run_draw(context, commands);
        } catch (const zor_throw& thrown) {
            if (thrown.code != THROW_ERROR) throw;
            cell* e = stack::last_slot();
            last_error_at_ = testing::mold_of(error::field_of(e, error::FIELD_ARG1));
            return error::code_of(e);
        }
        return -1;
    }

    static std::vector<std::string> rows() { return testing::screen_rows(); }

    // The molded argument of the last error paint() met: the block at the offending value.
    std::string last_error_at_;

private:
    testing::display_capture capture_;
};

TEST_F(TuiDraw, LinesPlotFullBlocksInThePenColour) {
    EXPECT_EQ(paint("d: [pen 255.0.0 line 0x0 3x0 3x2]"), -1);
    EXPECT_EQ(rows(), (std::vector<std::string>{"████        ", "   █        ", "   █        ", "            ",
                                                "            "}));
    EXPECT_EQ(screen_at(0, 0).foreground, indexed_color(196));
    // Pen off does not stop a line; a segment stops at the buffer's edge.
    EXPECT_EQ(paint("d: [pen off line 10x4 14x4 line -1x0 2x0]"), -1);
    EXPECT_EQ(rows()[4], "          ██");
    EXPECT_EQ(rows()[0], "            ");
    // A diagonal.
    EXPECT_EQ(paint("d: [line 0x0 2x2]", 3, 3), -1);
    EXPECT_EQ(rows(), (std::vector<std::string>{"█  ", " █ ", "  █"}));
}

TEST_F(TuiDraw, Boxes) {
    // The fill's background under the pen's edges, corners inclusive.
    EXPECT_EQ(paint("d: [fill-pen 255.0.0 box 0x0 2x1]", 4, 3), -1);
    EXPECT_EQ(rows(), (std::vector<std::string>{"┌─┐ ", "└─┘ ", "    "}));
    for (int x = 0; x <= 2; ++x)
        for (int y = 0; y <= 1; ++y) EXPECT_EQ(screen_at(x, y).background, indexed_color(196)) << x << "," << y;
    EXPECT_EQ(screen_at(3, 0).background, 0u);
    EXPECT_EQ(screen_at(0, 0).foreground, 0u);

    // Corners in any order, a radius ignored, inner cells untouched without fill.
    EXPECT_EQ(paint("d: [box 3x2 0x0 5]", 5, 4), -1);
    EXPECT_EQ(rows(), (std::vector<std::string>{"┌──┐ ", "│  │ ", "└──┘ ", "     "}));

    // Pen off and fill off: nothing changes.
    EXPECT_EQ(paint("d: [pen off box 0x0 4x2]", 6, 3), -1);
    EXPECT_EQ(rows(), (std::vector<std::string>{"      ", "      ", "      "}));

    // A box that ends at the face's first column or row, or before it, is not drawn; one
    // as thin further in is.
    for (const char* code : {"d: [box 0x0 0x2]", "d: [box 0x0 3x0]", "d: [box -3x1 0x2]", "d: [box -3x-3 -1x-1]"}) {
        EXPECT_EQ(paint(code, 4, 3), -1) << code;
        EXPECT_EQ(rows(), std::vector<std::string>(3, "    ")) << code;
    }
    EXPECT_EQ(paint("d: [box 1x0 1x2]", 4, 3), -1);
    EXPECT_EQ(rows(), (std::vector<std::string>{" ┌  ", " │  ", " └  "}));

    // Relative to the face's origin and cut by its clip.
    draw_context face;
    face.origin_x = 2;
    face.origin_y = 1;
    face.clip = {2, 1, 5, 3};
    EXPECT_EQ(paint("d: [box 0x0 5x5]", 6, 4, face), -1);
    EXPECT_EQ(rows(), (std::vector<std::string>{"      ", "  ┌── ", "  │   ", "      "}));
}

TEST_F(TuiDraw, Triangles) {
    EXPECT_EQ(paint("d: [pen off fill-pen 0.0.255 triangle 2x0 0x3 4x3]", 6, 4), -1);
    // Rows from the top point's row up to, not including, the bottom point's row, between
    // the edges' truncated positions.
    auto filled = [](int32_t y) {
        std::string out;
        for (int32_t x = 0; x < screen_width(); ++x) out += screen_at(x, y).background == indexed_color(21) ? '#' : '.';
        return out;
    };
    EXPECT_EQ(filled(0), "..#...");
    EXPECT_EQ(filled(1), ".##...");
    EXPECT_EQ(filled(2), "####..");
    EXPECT_EQ(filled(3), "......");
    EXPECT_EQ(rows(), std::vector<std::string>(4, "      "));
    // With the pen: the three edges.
    EXPECT_EQ(paint("d: [triangle 0x0 4x0 0x2]", 5, 3), -1);
    EXPECT_EQ(rows(), (std::vector<std::string>{"█████", "█ ██ ", "██   "}));
}

TEST_F(TuiDraw, CirclesAndEllipses) {
    // [circle 10x5 2]: 4 cells on each side of the centre horizontally, 2 vertically.
    EXPECT_EQ(paint("d: [circle 10x5 2]", 21, 11), -1);
    const std::string blank(21, ' ');
    EXPECT_EQ(rows(), (std::vector<std::string>{blank, blank, blank,
                                                "        █████        ",
                                                "       █     █       ",
                                                "      █       █      ",
                                                "       █     █       ",
                                                "        █████        ",
                                                blank, blank, blank}));
    // The last radius counts; a radius of 0 draws nothing.
    EXPECT_EQ(paint("d: [circle 10x5 1 0]", 21, 11), -1);
    EXPECT_EQ(rows(), std::vector<std::string>(11, std::string(21, ' ')));
    // An ellipse filled: its inside gets the fill colour, the centre column included.
    EXPECT_EQ(paint("d: [pen off fill-pen 0.255.0 ellipse 0x0 6x2]", 8, 3), -1);
    for (int32_t y = 0; y < 3; ++y) {
        std::string out;
        for (int32_t x = 0; x < 8; ++x) out += screen_at(x, y).background == indexed_color(46) ? '#' : '.';
        EXPECT_EQ(out, y == 1 ? ".#####.." : "..###...") << y;
    }
    // A size below 1 draws nothing.
    EXPECT_EQ(paint("d: [ellipse 0x0 0x3]", 4, 4), -1);
    EXPECT_EQ(rows(), std::vector<std::string>(4, "    "));
    // A huge radius ends, and writes only inside the buffer.
    EXPECT_EQ(paint("d: [circle 0x0 2000000000]", 4, 2), -1);
}

TEST_F(TuiDraw, TextWithPenFontAndRichTextFaces) {
    EXPECT_EQ(paint("d: [pen 255.0.0 text 1x1 \"hi\"]", 6, 3), -1);
    EXPECT_EQ(rows()[1], " hi   ");
    EXPECT_EQ(screen_at(1, 1).foreground, indexed_color(196));
    // A font's colour wins over the pen, and the pen no longer changes it.
    EXPECT_EQ(paint("f: make font! [color: 0.0.255] d: [font f pen 255.0.0 text 0x0 \"a\"]", 3, 1), -1);
    EXPECT_EQ(screen_at(0, 0).foreground, indexed_color(21));
    // Pen off: the default colour. Embedded SGR sequences are read.
    EXPECT_EQ(paint("d: [pen off text 0x0 \"^[[1mb\"]", 3, 1), -1);
    EXPECT_EQ(rows()[0], "b  ");
    EXPECT_EQ(screen_at(0, 0).foreground, 0u);
    EXPECT_EQ(screen_at(0, 0).attributes, ATTR_BOLD);
    // Wrapped within the clip.
    EXPECT_EQ(paint("d: [text 0x0 \"abcd\"]", 3, 2), -1);
    EXPECT_EQ(rows(), (std::vector<std::string>{"abc", "d  "}));
    // A rich-text face brings its style cells.
    EXPECT_EQ(paint("r: make face! [type: 'rich-text text: \"xyz\" data: [2x1 bold]] d: reduce ['text 0x0 r]", 4, 1), -1);
    EXPECT_EQ(rows()[0], "xyz ");
    EXPECT_EQ(screen_at(1, 0).attributes, ATTR_BOLD);
    EXPECT_EQ(screen_at(0, 0).attributes, 0u);
}

TEST_F(TuiDraw, SetWordsNestedBlocksAndValidatedCommands) {
    EXPECT_EQ(paint("d: [here: line 0x0 1x0 [line 0x1 1x1]]", 3, 2), -1);
    EXPECT_EQ(rows(), (std::vector<std::string>{"██ ", "██ "}));
    EXPECT_EQ(evaluate("here"), "[line 0x0 1x0 [line 0x1 1x1]]");

    // Commands that only validate leave the grid alone.
    const char* validated =
        "d: [anti-alias off line-width 2 line-join round line-cap flat line-pattern 1 2 "
        "polygon 0x0 1x1 2x0 arc 3x3 2x2 0 90 closed curve 0x0 1x1 2x2 spline 0x0 1x1 closed "
        "shadow 1x1 2 3 0.0.0 inset shadow off clip 0x0 2x2 intersect [] "
        "shape [move 0x0 line 1x1 2x2 hline 3 vline 4 arc 5x5 2 3 4 sweep large 'line 1x1 close] "
        "push [] rotate 45 1x1 [] scale fill-pen 2 3 translate 1x1 skew 10 transform 1x1 45 1 1 0x0 "
        "matrix [1 0 0 1 0 0] reset-matrix pen "
        "fill-pen linear 0x0 10x10 255.0.0 0.0.255 0.5 reflect fill-pen radial 255.0.0 0.0.0 "
        "fill-pen pattern 2x2 [line 0x0 1x1] tile invert-matrix]";
    EXPECT_EQ(paint(validated, 3, 2), -1);
    EXPECT_EQ(rows(), (std::vector<std::string>{"   ", "   "}));
}

TEST_F(TuiDraw, ASetWordWhoseChangeHandlerShortensTheBlockEndsTheRunThere) {
    // The handler empties the block being drawn: the values that were after the set-word
    // are gone, and nothing of them is read (the unknown word would be refused).
    EXPECT_EQ(paint("o: make object! [x: none on-change*: func [word old new] [clear d]] "
                    "d: bind [line 0x0 1x0 x: unknown-command line 0x1 1x1] o",
                    3, 2),
              -1);
    EXPECT_EQ(rows(), (std::vector<std::string>{"██ ", "   "}));
    EXPECT_EQ(evaluate("d"), "[]");
}

TEST_F(TuiDraw, ImagesAreValidatedAndNotPainted) {
    EXPECT_EQ(paint("img: make image! 2x2 d: [image img 0x0 1x1 255.0.0 crop 0x0 1x1 fill-pen bitmap img tile]", 3, 1),
              -1);
    EXPECT_EQ(rows()[0], "   ");
    EXPECT_EQ(paint("d: reduce ['image make image! 1x1]", 3, 1), -1);
    EXPECT_EQ(paint("d: [image 5]", 3, 1), error_catalogue::code_of(err::script_draw_invalid));
    EXPECT_EQ(paint("img: make image! 1x1 d: [image img crop]", 3, 1), error_catalogue::code_of(err::script_draw_invalid));
}

TEST_F(TuiDraw, ArgumentErrors) {
    const int invalid = error_catalogue::code_of(err::script_draw_invalid);
    const char* cases[] = {
        "d: [line 0x0]",          // one point
        "d: [box 0x0]",
        "d: [triangle 0x0 1x1]",
        "d: [circle 0x0]",
        "d: [text 0x0 5]",
        "d: [pen]",
        "d: [pen 5]",
        "d: [fill-pen linear 255.0.0]",  // one colour stop
        "d: [font 3]",
        "d: [line-pattern]",
        "d: [polygon 0x0 1x1]",
        "d: [curve 0x0 1x1 2x2 3x3 4x4]",
        "d: [matrix [1 2 3]]",
        "d: [shape [move]]",
        "d: [shape [jump 1x1]]",
        "d: [unknown-command]",
        "d: [3]",
        "d: [\"text\"]",
    };
    for (const char* code : cases) EXPECT_EQ(paint(code), invalid) << code;

    // The error names the block at the offending value, or at the command when its
    // arguments ran out.
    EXPECT_EQ(paint("d: [box 0x0 1x1 line 0x0 \"x\" 2x2]"), invalid);
    EXPECT_EQ(last_error_at_, "[\"x\" 2x2]");
    EXPECT_EQ(paint("d: [pen off box 0x0]"), invalid);
    EXPECT_EQ(last_error_at_, "[box 0x0]");
}

TEST_F(TuiDraw, CyclesAndSilentMode) {
    EXPECT_EQ(paint("d: [line 0x0 1x0] append/only d d"), error_catalogue::code_of(err::script_draw_infinite));
    EXPECT_EQ(paint("d: copy [push] append/only d d"), error_catalogue::code_of(err::script_draw_infinite));
    // silent?: the run ends quietly and what was painted stays.
    EXPECT_EQ(paint("system/view/silent?: true d: [line 0x0 1x0 box 0x0]", 3, 1), -1);
    EXPECT_EQ(rows()[0], "██ ");
    EXPECT_EQ(paint("d: [line 0x0 0x0] append/only d d", 3, 1), -1);
    EXPECT_EQ(rows()[0], "█  ");
    EXPECT_EQ(evaluate("system/view/silent?: false"), "false");
    // After an error, the cycle guard is empty again: the same block draws.
    EXPECT_EQ(paint("d: [line 0x0 1x0]", 3, 1), -1);
}

TEST_F(TuiDraw, DrawImageValidatesAndPaintsNothing) {
    EXPECT_EQ(evaluate("d: [line 0x0 3x0 box 0x0 2x2]"), "[line 0x0 3x0 box 0x0 2x2]");
    set_screen_size(4, 3);
    clear_screen_buffer();
    stack::stack_guard guard;
    cell* commands = stack::push_slot();
    *commands = *global("d");
    EXPECT_EQ(testing::raised_code([&] { do_draw(nullptr, commands); }), -1);
    EXPECT_EQ(rows(), std::vector<std::string>(3, "    "));
    EXPECT_EQ(evaluate("d: [line 0x0]"), "[line 0x0]");
    *commands = *global("d");
    EXPECT_EQ(testing::raised_code([&] { do_draw(nullptr, commands); }), error_catalogue::code_of(err::script_draw_invalid));
}

}  // namespace
}  // namespace zor
