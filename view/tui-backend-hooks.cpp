// The text-mode display around console output: a print while the view is shown erases the
// drawn view first and asks for a frame below the printed text afterwards. The terminal
// keeps its output processing in the view's raw mode, so the print needs no output mode
// of its own.
#include "view/tui-backend-hooks.h"

#include "view/tui-frame.h"
#include "view/tui-terminal.h"

namespace zor::tui_backend {

void clear_before_print() {
    if (!terminal().terminal_active_q) return;
    erase_view();
    terminal().view_drawn_q = false;
    flush_standard_output();
}

void resume_after_print() {
    if (!terminal().terminal_active_q) return;
    mark_redraw_needed();
    // The answer moves the view's top row to the line below the printed text.
    request_cursor_position();
}

}  // namespace zor::tui_backend
