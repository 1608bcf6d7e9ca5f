// The text-mode back-end's event loop (see tui-event-loop.h).
#include "view/tui-event-loop.h"

#include <unistd.h>

#include <chrono>
#include <exception>
#include <optional>

#include "platform/fatal.h"
#include "platform/standard-input.h"
#include "platform/terminal.h"
#include "runtime/binding/context.h"
#include "runtime/binding/symbol.h"
#include "runtime/datatypes/logic.h"
#include "runtime/eval/stack.h"
#include "view/tui-frame.h"
#include "view/tui-input.h"
#include "view/tui-terminal.h"
#include "view/tui-widgets.h"

namespace zor::tui_backend {

namespace {

int32_t depth = 0;
bool mouse_on = false;

// Moves the bytes standard input has read into the input buffer; answers how many.
size_t take_read_bytes() {
    const size_t pending = platform::standard_input::pending_size();
    if (pending > 0) {
        append_input(std::string_view(reinterpret_cast<const char*>(platform::standard_input::pending_data()), pending));
        platform::standard_input::consume(pending);
    }
    return pending;
}

// Standard input's bytes that are ready, moved into the input buffer; a window-size
// change re-reads the size first. Nothing can be read when standard input is no terminal.
long read_standard_input() {
    if (!isatty(STDIN_FILENO)) return -1;
    long count = 0;
    if (platform::terminal::take_size_change()) {
        ++count;
        update_console_size();
    }
    while (platform::terminal::wait_input(0) && !platform::terminal::take_size_change()) {
        size_t got = platform::standard_input::read_more();
        if (got == 0) break;
    }
    return count + static_cast<long>(take_read_bytes());
}

bool wait_standard_input(int milliseconds) {
    if (!isatty(STDIN_FILENO)) {
        usleep(static_cast<useconds_t>(milliseconds) * 1000);
        return false;
    }
    return platform::terminal::wait_input(milliseconds);
}

// The platform context's mouse-event? switch.
bool mouse_wanted() {
    cell* system = nullptr;
    if (int32_t id = symbol::find("system")) system = context::value_of_symbol(context::global, id);
    if (!system) return false;
    cell* view = face_field(system, "view");
    cell* platform = view ? face_field(view, "platform") : nullptr;
    cell* wanted = platform ? face_field(platform, "mouse-event?") : nullptr;
    return wanted && wanted->is(TYPE_LOGIC) && logic::get_value(wanted) == 1;
}

void discard_pending_input() {
    input_source& in = source();
    if (in.read_ready) (void)in.read_ready();
    clear_input();
}

// Moves the cursor from where the last frame left it (lines_below_top rows under the
// view's first row) to the line below the view, where printing goes on after it. The
// view then belongs to what the terminal shows above: the next view starts at the cursor
// and must neither move up over that text nor erase it. A view that printing already
// erased left the cursor on a fresh line.
void leave_view() {
    terminal_state& t = terminal();
    if (!t.terminal_active_q) return;
    if (t.view_drawn_q) {
        const int32_t rows_below = screen_height() - 1 - t.lines_below_top;
        if (rows_below > 0) cursor_down(rows_below);
        write("\r\n");
    }
    t.lines_below_top = 0;
    t.view_drawn_q = false;
}

// The terminal answers a position question some time after it is asked: an answer still
// on its way when the terminal leaves raw mode would be echoed and left for the shell to
// read. So the last level, or the way out of a program that quits inside one, waits a
// little for the answers outstanding, and reads them.
void await_position_answers() {
    using clock = std::chrono::steady_clock;
    const clock::time_point deadline = clock::now() + std::chrono::milliseconds(250);
    while (terminal().unanswered_position_questions > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0 || !platform::terminal::wait_input(static_cast<int>(left))) break;
        if (platform::standard_input::read_more() == 0) break;
        take_read_bytes();
        take_position_answers();
    }
    // A terminal that never answers is asked afresh by the next view.
    terminal().unanswered_position_questions = 0;
}

// Undoes what the outermost level did to the terminal, short of its raw mode: the view's
// rows, mouse reports, the alternate screen and the hidden cursor; then reads the
// position answers still due.
void give_terminal_back() {
    leave_view();
    if (mouse_on) mouse_reporting(false);
    mouse_on = false;
    leave_alt_screen();
    show_cursor();
    flush_standard_output();
    await_position_answers();
}

// A quit (or a fatal error) inside an actor ends the process where it stands, and no
// loop level ends to give the terminal back: what the outermost level would undo is
// undone on the way out, or the user's shell would be left receiving mouse reports, on
// the alternate screen, or with its prompt over the view's last row.
void give_terminal_back_at_exit() {
    if (terminal().terminal_active_q) give_terminal_back();
}

// The outermost level's terminal: taken on entry, given back (with every widget freed)
// however the level ends.
class terminal_scope {
public:
    terminal_scope() {
        enter_terminal_mode();
        // Registered after the terminal's own modes: the way out runs it first, while the
        // terminal is still raw and late answers can be read rather than echoed.
        static bool exit_registered = false;
        if (!exit_registered) {
            platform::at_exit(&give_terminal_back_at_exit);
            exit_registered = true;
        }
        enter_alt_screen();
        const bool wanted = mouse_wanted();
        if (wanted != mouse_on) {
            mouse_reporting(wanted);
            mouse_on = wanted;
        }
    }
    ~terminal_scope() {
        give_terminal_back();
        leave_terminal_mode();
        discard_pending_input();
        // Language code may run while the widgets go (focus events): its error stops here,
        // since nothing may leave a destructor.
        stack::catch_error_where_room([] { free_all(); });
        reset_frame_state();
        // The next view starts afresh: a fullscreen window of this one leaves no mark.
        terminal().fullscreen_q = false;
        reset_input_state();
    }
    terminal_scope(const terminal_scope&) = delete;
    terminal_scope& operator=(const terminal_scope&) = delete;
};

// Puts the depth back when an error or a quit leaves the level.
class depth_scope {
public:
    explicit depth_scope(int32_t remembered) : remembered_(remembered), exceptions_(std::uncaught_exceptions()) {}
    ~depth_scope() {
        if (std::uncaught_exceptions() > exceptions_) depth = remembered_;
    }
    depth_scope(const depth_scope&) = delete;
    depth_scope& operator=(const depth_scope&) = delete;

private:
    int32_t remembered_;
    int exceptions_;
};

}  // namespace

input_source default_source() { return input_source{&read_standard_input, &wait_standard_input}; }

input_source& source() {
    static input_source s = default_source();
    return s;
}

int32_t loop_depth() { return depth; }

void post_quit_msg() {
    if (depth > 0) --depth;
}

bool do_events(bool no_wait) {
    using clock = std::chrono::steady_clock;
    backend_state& s = state();
    // Only a loop inside a running one is nested: windows shown without waiting and then
    // waited on together have no outer loop to take the terminal for them.
    const bool nested = no_wait || depth > 0;
    const int32_t remembered = depth;
    if (!no_wait) ++depth;
    depth_scope restore_depth(remembered);
    std::optional<terminal_scope> terminal;
    if (!nested) terminal.emplace();
    else if (!no_wait) clear_input();

    bool result = false;
    int32_t elapsed = 0;
    input_source& in = source();
    do {
        const long read = in.read_ready ? in.read_ready() : 0;
        result = read > 0;
        if (no_wait && !result) break;
        if (elapsed < 34) {
            if (in.wait) (void)in.wait(33 - elapsed);
            elapsed = 33;
        }
        const clock::time_point start = clock::now();
        run_timers(elapsed);
        redraw_if_needed();
        parse_input(read <= 0);
        if (s.click_state == CLICK_ONCE && s.click_timer < 800) s.click_timer += 33;
        elapsed = static_cast<int32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count());
        if (stack::pending_code) {
            (void)stack::take_pending();
            post_quit_msg();
        } else if (read < 0 && s.timers.empty() && remembered < depth) {
            // Nothing can be read (standard input is no terminal) and no timer runs: no
            // event can ever come, and the level would wait for ever.
            post_quit_msg();
        }
    } while (!no_wait && remembered < depth);
    if (nested) discard_pending_input();
    return result;
}

int pump_events_for_wait() {
    if (!terminal().terminal_active_q) return 0;
    return do_events(true) ? 1 : 0;
}

}  // namespace zor::tui_backend
