// The DRAW dialect in the text-mode display: a face's `draw` block (and the block that
// `draw-image` applies to an image) is read command by command, every command's arguments
// are validated, and the commands that mean something on a character grid are painted
// into the screen buffer with block and box-drawing characters: lines, boxes, triangles,
// circles and ellipses, text, pen and fill colours and fonts. The others (curves, arcs,
// gradients, images, transformations ...) are validated and have no visible effect.
//
// Invariants: nothing is ever written outside the screen buffer; a block met again while
// it is being drawn is refused (draw-infinite) through the mold cycle guard, which the run
// leaves as it found it on every exit; with system/view/silent? true a fault ends the run
// quietly, keeping what was painted.
#pragma once

#include <cstdint>

#include "runtime/value/cell.h"
#include "view/tui-screen.h"

namespace zor::tui_backend {

struct draw_context {
    bool paints_q = true;      // false for draw-image: commands are validated, nothing painted
    int32_t origin_x = 0;      // the face's absolute cell position
    int32_t origin_y = 0;
    clip_rect clip{0, 0, 0, 0};
    bool pen_on_q = true;
    uint32_t pen_color = 0;
    bool fill_on_q = false;
    uint32_t fill_color = 0;
    uint32_t text_color = 0;
    bool font_color_q = false;     // the text colour came from a font
    uint32_t text_attributes = 0;  // added to drawn text: the face's text flags
};

// `tui-backend/run-draw`: interprets the block (a rooted cell) from its index.
void run_draw(draw_context& context, const cell* commands);

// `gui/OS-do-draw`: the dialect over the block with an empty context and nothing painted.
void do_draw(const cell* image, const cell* commands);

}  // namespace zor::tui_backend
