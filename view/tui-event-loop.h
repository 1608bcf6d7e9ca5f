// The text-mode back-end's event loop: `gui/do-events`, which `do-events` (through the
// platform routine `do-event-loop`) and the `wait` native run while windows are shown.
// Each pass reads what the terminal sent, sleeps until input comes or 33 milliseconds
// minus the previous pass's time have gone, runs the timers, composes a frame when one
// is due, and decodes and dispatches the input.
//
// Loops nest: each modal view runs one more level; `post_quit_msg` ends one level, and
// the loop whose remembered depth is reached returns. The outermost level owns the
// terminal mode: it takes it on entry and gives it back, with every widget freed, on
// every way out, an error or a quit unwinding through it included.
#pragma once

#include <cstdint>

namespace zor::tui_backend {

// `gui/do-events`: runs the loop (one pass with no_wait); true when the last pass read
// input.
bool do_events(bool no_wait);
// `gui/post-quit-msg`: ends one loop level.
void post_quit_msg();
int32_t loop_depth();
// `tui-backend/pump-events-for-wait`: one no-wait pass while the terminal mode is on;
// else 0.
int pump_events_for_wait();

// Where the loop reads the terminal's bytes from, and how it waits for them: standard
// input by default; tests put a source of their own here (and put the default back).
struct input_source {
    // Appends what is ready now to the input buffer without waiting; answers the number
    // of bytes read, -1 when nothing can be read (no terminal, input ended).
    long (*read_ready)() = nullptr;
    // Waits up to the milliseconds for input; answers whether some is ready.
    bool (*wait)(int milliseconds) = nullptr;
};
input_source& source();
input_source default_source();

}  // namespace zor::tui_backend
