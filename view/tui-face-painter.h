// Painting one face into the screen buffer: its background, image cells, UI string
// (the mark of a check box or radio button), its text with the para's alignment and
// wrapping or its hint, and its DRAW block, all clipped to the face's box within its
// parent.
//
// The widget layer describes the face with a paint request (the widget's box, its
// parent's box unless the parent is a window, and the cells and strings the widget
// keeps), so painting needs nothing of the widget record itself.
//
// Invariant for callers: the face and the strings of a paint request lie in rooted
// places that the collector does not move (a widget's copies); painting may run the DRAW
// dialect, which allocates.
#pragma once

#include <cstdint>

#include "runtime/value/cell.h"
#include "view/tui-screen.h"

namespace zor::tui_backend {

// Text flags of render_face besides the attribute bits: the face's text is not drawn
// (a group box draws its title itself, a check box its UI string).
inline constexpr uint32_t TEXT_NOT_DRAWN = 0x2000;

struct face_box {
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
};

struct face_paint {
    cell* face = nullptr;            // the face object
    face_box box;                    // the widget's box, relative to its parent
    bool inside_parent_q = false;    // the parent is not a window: its box limits the face
    face_box parent_box;             // the parent's box, relative to its own parent
    const screen_cell* image_cells = nullptr;  // cell array made from the face's image
    const cell* ui_string = nullptr;           // string! set with set-widget-ui
    const screen_cell* style_cells = nullptr;  // a rich-text's style cell array
};

// `tui-backend/clip-rect`: the face's box placed at absolute (x, y), limited to its
// parent's box and to the screen buffer.
clip_rect clip_rect_of(float x, float y, const face_paint& paint);

// `tui-backend/render-face`: paints the face at absolute (x, y); text_flags holds the
// attribute bits for the face's text and TEXT_NOT_DRAWN.
void render_face(float x, float y, const face_paint& paint, uint32_t text_flags);

// The group-box look: the face painted without its text, a line frame on the edge of its
// box (round corners with the option border-corners: round, coloured with a border-color
// tuple), and the text as the title on the top edge, one column in.
void render_group_box(float x, float y, const face_paint& paint);
// The frame and title alone, over a face already painted without its text.
void render_group_box_frame(float x, float y, const face_paint& paint);

// The para flags of a face's para object (wrap, horizontal and vertical alignment).
uint32_t para_flags_of(const cell* para);
// `tui-backend/rgb-to-256` of a tuple! value; 0 (the default colour) for any other value.
uint32_t color_of(const cell* value);

}  // namespace zor::tui_backend
