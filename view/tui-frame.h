// Frame composition of the text-mode display: sizing the screen buffer to the active
// window, painting it through the widget layer, and writing the whole buffer to the
// terminal as one frame of escape sequences, with colour and attribute sequences only
// where they change, the caret placed last.
//
// The widget layer (windows, focus, the widget tree) answers what a frame needs through
// the scene operations it installs; with none installed there is no window and no frame.
// Invariant: a frame is written with one write, and the frame state (redraw flag, caret)
// is only changed here and by the painters that place the caret.
#pragma once

#include <cstdint>

#include "view/tui-screen.h"

namespace zor::tui_backend {

struct frame_state {
    bool redraw_needed_q = false;
    int32_t caret_x = 0;  // the absolute cell where a focused field or caret host put the caret
    int32_t caret_y = 0;
};
frame_state& frame();
// The frame state, the terminal state's view placement and the screen buffer go back to
// their start (the outermost event loop ended, or a test).
void reset_frame_state();

// What composing a frame asks of the widget layer.
struct scene_operations {
    // The active window record's box (the window's box widened to its children); false
    // when no window is active.
    bool (*active_window_box)(float* left, float* top, float* right, float* bottom) = nullptr;
    // Paints the active window's widget tree at (0, 0) (render-tree of its widget).
    void (*paint_active_window)() = nullptr;
    // The focused widget shows the terminal cursor (a field, or a face a caret host serves).
    bool (*focused_shows_caret)() = nullptr;
};
void set_scene(const scene_operations& operations);

// `tui-backend/resize-screen` for a window record's box: nothing while the terminal is
// not active; else the buffer takes the box's size limited to the console. Answers the
// new height.
int32_t resize_screen(float left, float top, float right, float bottom);

// Asks for a frame at the next pass (the widget layer decides that the change concerns
// the active window).
void mark_redraw_needed();
// Places the caret (a focused field, a caret host).
void set_caret(int32_t x, int32_t y);

// `tui-backend/redraw-if-needed`.
void redraw_if_needed();
// `tui-backend/write-frame`: the buffer as one frame; caret_shown_q places the terminal
// cursor at the caret.
void write_frame(bool caret_shown_q);

}  // namespace zor::tui_backend
