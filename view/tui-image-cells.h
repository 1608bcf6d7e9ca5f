// Image cells of the text-mode display: a face's image scaled to the face's box and drawn
// as upper-half blocks, each character cell showing two pixel rows (the upper pixel in the
// foreground colour, the lower one in the background), which the face painter lays out.
#pragma once

#include <cstdint>

#include "runtime/value/cell.h"
#include "view/tui-screen.h"

namespace zor::tui_backend {

// The cell array of an image! cell for a box of columns x rows cells: columns x rows
// cells, row after row. Null for an empty image or box (nothing to draw). The caller
// frees the array with free_cell_array.
cell_array make_image_cells(const cell* image, int32_t columns, int32_t rows);

}  // namespace zor::tui_backend
