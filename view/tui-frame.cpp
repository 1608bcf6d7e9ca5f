// Frame composition of the text-mode display (see tui-frame.h).
#include "view/tui-frame.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "runtime/text/char-width.h"
#include "runtime/text/unicode.h"

namespace zor::tui_backend {
namespace {

frame_state state;
scene_operations scene;

void append_number(std::string& out, int64_t n) {
    char digits[24];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, n);
    (void)error;
    out.append(digits, end);
}

// A cell's character as it goes to the terminal. Control characters would act on the
// terminal instead of showing (an escape could clear the screen), so they show as a
// space; a code point that no UTF-8 sequence carries shows as U+FFFD.
void append_character(std::string& out, const screen_cell& c) {
    if (c.attributes & ATTR_MASKED) {
        out += '*';
        return;
    }
    uint32_t codepoint = c.codepoint;
    if (codepoint == 0 || codepoint < 32 || (codepoint >= 127 && codepoint < 160)) {
        out += ' ';
        return;
    }
    if (codepoint > 0x10FFFF || (codepoint >= 0xD800 && codepoint <= 0xDFFF)) codepoint = 0xFFFD;
    uint8_t bytes[4];
    int n = unicode::encode_utf8_char(codepoint, bytes);
    out.append(reinterpret_cast<const char*>(bytes), size_t(n));
}

// A caret painted outside the frame (a field scrolled out of its panel, below the rows
// the console shows) has no cell to go to: moving the cursor there and counting its row
// as the lines below the view's top would make the next frame start above the view and
// erase what the terminal showed there.
bool caret_in_frame() {
    return state.caret_y >= 0 && state.caret_y < screen_height();
}

}  // namespace

frame_state& frame() { return state; }

void reset_frame_state() {
    state = frame_state{};
    release_screen_buffer();
}

void set_scene(const scene_operations& operations) { scene = operations; }

void mark_redraw_needed() { state.redraw_needed_q = true; }

void set_caret(int32_t x, int32_t y) {
    state.caret_x = x;
    state.caret_y = y;
}

int32_t resize_screen(float left, float top, float right, float bottom) {
    if (!terminal().terminal_active_q) return screen_height();
    // The box's extent, truncated, within what the console shows.
    auto extent = [](float from, float to, int32_t limit) {
        float size = to - from;
        if (!(size > 0)) return 0;
        return size >= float(limit) ? limit : int32_t(size);
    };
    int32_t new_width = extent(left, right, terminal().console_width);
    int32_t new_height = extent(top, bottom, terminal().console_height);
    if (new_width != screen_width() || new_height != screen_height()) set_screen_size(new_width, new_height);
    return new_height;
}

void write_frame(bool caret_shown_q) {
    const int32_t width = screen_width();
    const int32_t height = screen_height();
    if (width < 1 || height < 1) return;
    terminal_state& terminal_now = terminal();
    std::string& out = output_buffer();
    if (terminal_now.fullscreen_q) {
        out += "\x1b[H";
    } else {
        out += "\r";
        if (terminal_now.lines_below_top > 0) {
            out += "\x1b[";
            append_number(out, terminal_now.lines_below_top);
            out += "A";
        }
        out += "\x1b[0J";
    }
    cell_look previous{0, 0, 0};
    for (int32_t y = 0; y < height; ++y) {
        // Each cell takes one terminal column, or a wide character's two together. Faces
        // painted over each other can leave half of a wide character (its first cell or
        // its second overwritten), and a mask shows one "*" for it: such a half is written
        // as a column of its own, or the rest of the row would move by one.
        bool second_column = false;
        for (int32_t x = 0; x < width; ++x) {
            const screen_cell& c = screen_at(x, y);
            if (second_column) {
                second_column = false;
                continue;
            }
            cell_look next{c.background, c.foreground, c.attributes};
            attribute_diff(out, previous, next);
            previous = next;
            const bool whole_wide = !(c.attributes & (ATTR_CONTINUATION | ATTR_MASKED)) &&
                                    char_width::columns_of_char(c.codepoint) == 2 && x + 1 < width &&
                                    (screen_at(x + 1, y).attributes & ATTR_CONTINUATION);
            if (whole_wide) {
                append_character(out, c);
                second_column = true;
            } else if ((c.attributes & ATTR_CONTINUATION) || char_width::columns_of_char(c.codepoint) == 2) {
                out += (c.attributes & ATTR_MASKED) ? '*' : ' ';
            } else {
                append_character(out, c);
            }
        }
        if (y + 1 < height) {
            // The rest of the terminal line keeps the default background.
            out += "\x1b[49m\r\n";
            previous.background = 0;
        }
    }
    attribute_diff(out, previous, cell_look{0, 0, 0});
    if (caret_shown_q && caret_in_frame()) {
        out += "\r";
        if (height - (state.caret_y + 1) > 0) {
            out += "\x1b[";
            append_number(out, height - (state.caret_y + 1));
            out += "A";
        }
        if (state.caret_x > 0) {
            out += "\x1b[";
            append_number(out, state.caret_x);
            out += "C";
        }
        terminal_now.lines_below_top = state.caret_y;
    } else {
        terminal_now.lines_below_top = height - 1;
    }
    write(out);
    out.clear();
    terminal_now.view_drawn_q = true;
    state.redraw_needed_q = false;
}

void redraw_if_needed() {
    terminal_state& terminal_now = terminal();
    if (terminal_now.fullscreen_q) {
        terminal_now.view_top_row = 0;
        terminal_now.view_left_col = 0;
    } else if (terminal_now.view_top_row + screen_height() > terminal_now.console_height) {
        // The terminal scrolled the view up to make room for it.
        terminal_now.view_top_row = std::max(terminal_now.console_height - screen_height(), 0);
    }
    if (!state.redraw_needed_q) return;
    // Without a terminal that the view owns (standard input redirected, or a loop of
    // do-events/no-wait only) no frame can be shown, and not even the cursor's mode
    // belongs in what standard output receives.
    if (!terminal_now.terminal_active_q) return;
    float left = 0, top = 0, right = 0, bottom = 0;
    if (scene.active_window_box && scene.active_window_box(&left, &top, &right, &bottom)) {
        resize_screen(left, top, right, bottom);
        clear_screen_buffer();
        if (scene.paint_active_window) scene.paint_active_window();
    }
    const bool caret_shown = scene.focused_shows_caret && scene.focused_shows_caret() && caret_in_frame();
    if (!caret_shown) hide_cursor();
    flush_standard_output();
    write_frame(caret_shown);
    if (caret_shown) show_cursor();
    flush_standard_output();
}

}  // namespace zor::tui_backend
