// The screen buffer of the text-mode display and the layout of text into it: a grid of
// character cells (code point, background, foreground, attribute bits) that every shown
// window is painted into before a frame is composed from it (view/tui-frame.h), the
// cell arrays that carry rich-text styles and image cells, and the text layout with
// display widths, clipping, wrapping and the SGR sequences a text may embed.
//
// Invariants: the buffer lives in the tracked heap and only grows (a smaller window keeps
// the allocation); every write stays inside the current width x height, whatever the
// clip rectangle or coordinates a caller passes. Nothing here allocates collected
// memory or runs language code, so callers may hold cell pointers across these calls.
#pragma once

#include <cstdint>
#include <span>

#include "view/tui-terminal.h"

namespace zor::tui_backend {

// One character cell of the screen. A codepoint of 0 is a cell nothing was drawn into,
// written as a space.
struct screen_cell {
    uint32_t codepoint;
    uint32_t background;
    uint32_t foreground;
    uint32_t attributes;
};

// A cell array: records[0].codepoint holds the number of cells, records[1..count] are
// the cells. Made in the tracked heap by make_cell_array, released by free_cell_array.
using cell_array = screen_cell*;
cell_array make_cell_array(int32_t count);
void free_cell_array(cell_array cells);
inline int32_t cell_array_count(const screen_cell* cells) { return cells ? int32_t(cells[0].codepoint) : 0; }

// Left, top, right, bottom in absolute cells; right and bottom exclusive.
struct clip_rect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// Para flags of a text-drawing request.
inline constexpr uint32_t PARA_WRAP = 0x20;
inline constexpr uint32_t PARA_RIGHT = 1;
inline constexpr uint32_t PARA_CENTER = 2;
inline constexpr uint32_t PARA_MIDDLE = 4;
inline constexpr uint32_t PARA_BOTTOM = 8;

// How a text is drawn: the attribute bits for every drawn cell (ATTR_INTERPRET_SGR,
// ATTR_MASKED, ATTR_INVERSE, ATTR_DIM among them), the para flags, the colours, and a
// cell array that is laid out instead of a text when no text is given (or that gives
// the colours and attributes of a text's characters, one cell each).
struct text_style {
    uint32_t attributes = 0;
    uint32_t para_flags = 0;
    uint32_t foreground = 0;
    uint32_t background = 0;
    const screen_cell* cells = nullptr;
};

// Whole cells of a measure or position: a face may be sized or placed far beyond any
// terminal (a point2D! reaches 3e38), and a float outside the 32-bit range has no
// integer value to convert to. NaN counts as 0.
inline int32_t whole_cells(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// --- The buffer ----------------------------------------------------------------------------

int32_t screen_width();
int32_t screen_height();
// The cell at column x, row y (inside the current size).
screen_cell& screen_at(int32_t x, int32_t y);
// Sets the size, growing the allocation when either dimension exceeds it; the cells of a
// grown buffer are zero.
void set_screen_size(int32_t width, int32_t height);
// `tui-backend/clear-screen-buffer`: every cell of the current size becomes zero.
void clear_screen_buffer();
// Releases the buffer; the size becomes 0 x 0.
void release_screen_buffer();

// `tui-backend/fill-rect`: a space with the background in each cell of the rectangle
// (limited to the buffer); foreground and attributes stay.
void fill_rect(int32_t left, int32_t top, int32_t width, int32_t height, uint32_t background);

// Limits a rectangle to the buffer (right and bottom to its size, left and top to 0).
clip_rect limit_to_screen(clip_rect clip);

// --- Text ----------------------------------------------------------------------------------

// `tui-backend/draw-text` with a text of code points (an empty span with a style cell
// array lays out the cells instead).
void draw_text(std::span<const uint32_t> text, int32_t x, int32_t y, const clip_rect& clip, const text_style& style);

struct text_extent {
    int32_t width;
    int32_t lines;
};
// `tui-backend/measure-text`: the widest line in columns and the line count, wrapping
// at maximum_width columns unless it is 0.
text_extent measure_text(std::span<const uint32_t> text, int32_t maximum_width);

struct text_offset {
    int32_t dx;
    int32_t dy;
};
// `tui-backend/align-offset`.
text_offset align_offset(std::span<const uint32_t> text, int32_t box_width, int32_t box_height, uint32_t para_flags);

// The colours and attributes that embedded SGR sequences change while a text is drawn.
struct sgr_state {
    uint32_t foreground;
    uint32_t background;
    uint32_t attributes;
};
// Reads an SGR sequence at text[at] (the escape character) and applies it to the state;
// answers the number of characters it consumed, 0 when the escape character starts no
// control sequence.
int32_t parse_sgr(std::span<const uint32_t> text, size_t at, sgr_state& state);
// Applies one SGR code to the state.
void apply_sgr_code(uint32_t code, sgr_state& state);

}  // namespace zor::tui_backend
