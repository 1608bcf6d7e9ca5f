// Rich-text styles in the text-mode display: a rich-text face's style block (ranges
// followed by style attributes, as the rich-text dialect writes it) becomes one screen
// cell per character of its text, carrying the character's colours and attributes, which
// the face painter and the DRAW `text` command lay out.
//
// Invariant: a range only ever touches cells that exist; the cells count characters (code
// points), as the ranges do.
#pragma once

#include <cstdint>

#include "runtime/value/cell.h"
#include "view/tui-screen.h"

namespace zor::tui_backend {

// The style cell array of a text (a rooted string! cell): one cell per character from
// its index, the background the face's colour, then the style block (a rooted block!
// cell, or null) applied. Raises script/draw-invalid for a value the style block cannot
// hold. The caller frees the array with free_cell_array.
cell_array make_style_cells(const cell* text, const cell* styles, uint32_t background);

// Applies the style block from its index to the cells.
void apply_styles(cell_array cells, const cell* styles);

}  // namespace zor::tui_backend
