// A face's image as cells of the text-mode display: scaled to the box, two pixel rows a
// cell as upper-half blocks, and laid out by the face painter inside the face's box.
#include "view/tui-image-cells.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/binding/context.h"
#include "runtime/binding/symbol.h"
#include "runtime/eval/stack.h"
#include "tests/unit/boot_fixture.h"
#include "tests/unit/tui_test_support.h"
#include "view/tui-face-painter.h"

namespace zor {
namespace {

using namespace tui_backend;

constexpr uint32_t UPPER_HALF = 0x2580;

class TuiImageCells : public testing::boot_environment_fixture {
protected:
    // The global's value in an argument-stack slot.
    static cell* held(const char* name) {
        return stack::push_copy(context::value_of_symbol(context::global, symbol::make(name)));
    }

private:
    testing::display_capture capture_;
};

TEST_F(TuiImageCells, TwoPixelRowsACellScaledToTheBox) {
    // A 2x4 image: rows red, green, blue, white, shown in a box of 2x2 cells.
    ASSERT_EQ(evaluate("i: make image! [2x4 #{FF0000FF000000FF0000FF000000FF0000FFFFFFFFFFFFFF}] 1").rfind("error", 0),
              std::string::npos);
    stack::stack_guard guard;
    cell_array cells = make_image_cells(held("i"), 2, 2);
    ASSERT_NE(cells, nullptr);
    ASSERT_EQ(cell_array_count(cells), 4);
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(cells[k].codepoint, UPPER_HALF) << k;
    EXPECT_EQ(cells[1].foreground, rgb_color(255, 0, 0));
    EXPECT_EQ(cells[1].background, rgb_color(0, 255, 0));
    EXPECT_EQ(cells[4].foreground, rgb_color(0, 0, 255));
    EXPECT_EQ(cells[4].background, rgb_color(255, 255, 255));
    free_cell_array(cells);

    // The same image in a wider box: each pixel column covers two cells.
    cells = make_image_cells(held("i"), 4, 1);
    ASSERT_EQ(cell_array_count(cells), 4);
    EXPECT_EQ(cells[1].foreground, cells[2].foreground);
    free_cell_array(cells);
}

TEST_F(TuiImageCells, NothingForAnEmptyImageOrBoxOrAnotherValue) {
    ASSERT_EQ(evaluate("i: make image! 2x2 e: make image! 0x3 s: \"x\" 1").rfind("error", 0), std::string::npos);
    stack::stack_guard guard;
    EXPECT_EQ(make_image_cells(held("e"), 2, 2), nullptr);
    EXPECT_EQ(make_image_cells(held("i"), 0, 2), nullptr);
    EXPECT_EQ(make_image_cells(held("i"), 2, -1), nullptr);
    EXPECT_EQ(make_image_cells(held("s"), 2, 2), nullptr);
    EXPECT_EQ(make_image_cells(held("i"), 65535, 65535), nullptr);
}

TEST_F(TuiImageCells, ThePainterLaysThemOutInTheFacesBox) {
    ASSERT_EQ(evaluate("i: make image! [1x2 0.0.255] f: make face! [size: 3x2] 1").rfind("error", 0),
              std::string::npos);
    set_screen_size(5, 3);
    clear_screen_buffer();
    stack::stack_guard guard;
    cell* face = held("f");
    cell_array cells = make_image_cells(held("i"), 3, 2);
    face_paint request;
    request.face = face;
    request.box = {0, 0, 3, 2};
    request.image_cells = cells;
    render_face(1, 1, request, 0);
    for (int32_t y = 0; y < 3; ++y) {
        for (int32_t x = 0; x < 5; ++x) {
            const bool inside = x >= 1 && x < 4 && y >= 1;
            EXPECT_EQ(screen_at(x, y).codepoint, inside ? UPPER_HALF : 0u) << x << "," << y;
            if (inside) {
                EXPECT_EQ(screen_at(x, y).foreground, rgb_color(0, 0, 255)) << x << "," << y;
            }
        }
    }
    free_cell_array(cells);
}

}  // namespace
}  // namespace zor
