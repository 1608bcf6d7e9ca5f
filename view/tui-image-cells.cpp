// Image cells of the text-mode display: the face's image, scaled to twice as many pixel
// rows as the box has cell rows, painted as upper-half blocks.
#include "view/tui-image-cells.h"

#include "platform/image-backend.h"
#include "runtime/datatypes/image.h"
#include "view/tui-terminal.h"

namespace zor::tui_backend {

namespace {

constexpr uint32_t UPPER_HALF_BLOCK = 0x2580;
constexpr int64_t MAX_CELLS = int64_t(1) << 22;

uint32_t color_of_pixel(uint32_t argb) { return rgb_color(argb >> 16, argb >> 8, argb); }

}  // namespace

cell_array make_image_cells(const cell* image, int32_t columns, int32_t rows) {
    if (!image || !image->is(TYPE_IMAGE) || columns < 1 || rows < 1) return nullptr;
    // A box far larger than any terminal would only cost memory: it shows nothing.
    if (int64_t(columns) * rows > MAX_CELLS) return nullptr;
    const image_backend::bitmap* source = zor::image::bitmap_of(image);
    if (!source || source->width == 0 || source->height == 0) return nullptr;
    image_backend::bitmap_ptr scaled = image_backend::resize(*source, uint32_t(columns), uint32_t(rows) * 2);
    if (!scaled) return nullptr;
    cell_array cells = make_cell_array(columns * rows);
    for (int32_t row = 0; row < rows; ++row) {
        for (int32_t column = 0; column < columns; ++column) {
            const uint64_t upper = uint64_t(row) * 2 * uint32_t(columns) + uint32_t(column);
            screen_cell& c = cells[1 + row * columns + column];
            c.codepoint = UPPER_HALF_BLOCK;
            c.foreground = color_of_pixel(image_backend::get_pixel(*scaled, upper));
            c.background = color_of_pixel(image_backend::get_pixel(*scaled, upper + uint32_t(columns)));
        }
    }
    return cells;
}

}  // namespace zor::tui_backend
