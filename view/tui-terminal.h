// The text-mode display's side of the terminal on output: the terminal state of the
// process (whether the view owns the terminal, the alternate screen, the cursor, the
// console size and where the drawn view sits), the colour values and text attribute bits
// of a screen cell and their SGR sequences, and the writes through which mode switches and
// finished frames reach the terminal.
//
// The modes themselves are platform/terminal.h's raw mode: entering the view switches
// standard input to raw input (no echo, no line buffering) and keeps output processing, so
// a print while the view is shown needs no output-mode change of its own on Linux. Every
// byte for the terminal leaves through `write`, one write(2) per call, bypassing the
// console printers; tests swap the byte sink to see what would be written.
//
// Invariants for callers: one terminal state per process, reset only through
// reset_terminal_state (tests, and the event loop's end); colour values are 32-bit with the
// kind in the top byte; composing appends to the output buffer, which write_frame (or a
// caller that composed something) writes and empties.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zor::tui_backend {

// --- Colour values: the kind in bits 24-31, the payload below ------------------------------

inline constexpr uint32_t COLOR_KIND_DEFAULT = 0;  // the terminal's default colour
inline constexpr uint32_t COLOR_KIND_PALETTE = 1;  // index 0-17 of the 16-colour table
inline constexpr uint32_t COLOR_KIND_INDEXED = 2;  // index 0-255 of the 256-colour palette
inline constexpr uint32_t COLOR_KIND_RGB = 4;      // R in bits 16-23, G 8-15, B 0-7

inline constexpr uint32_t color_kind(uint32_t color) { return color >> 24; }
inline constexpr uint32_t palette_color(uint32_t index) { return (COLOR_KIND_PALETTE << 24) | (index & 0xFF); }
inline constexpr uint32_t indexed_color(uint32_t index) { return (COLOR_KIND_INDEXED << 24) | (index & 0xFF); }
inline constexpr uint32_t rgb_color(uint32_t r, uint32_t g, uint32_t b) {
    return (COLOR_KIND_RGB << 24) | ((r & 0xFF) << 16) | ((g & 0xFF) << 8) | (b & 0xFF);
}

// --- Text attribute bits of a screen cell -------------------------------------------------

inline constexpr uint32_t ATTR_BLINK = 0x1;
inline constexpr uint32_t ATTR_BOLD = 0x2;
inline constexpr uint32_t ATTR_DIM = 0x4;
inline constexpr uint32_t ATTR_INVERSE = 0x8;
inline constexpr uint32_t ATTR_UNDERLINE = 0x10;
inline constexpr uint32_t ATTR_STRIKE = 0x40;
inline constexpr uint32_t ATTR_ITALIC = 0x100;
inline constexpr uint32_t ATTR_HIDDEN = 0x200;
// The second (or further) column of a double-width character: nothing is written for it.
inline constexpr uint32_t ATTR_CONTINUATION = 0x400;
// The cell is written as "*" (password fields).
inline constexpr uint32_t ATTR_MASKED = 0x800;
// In text-drawing requests only: SGR sequences embedded in the text are interpreted.
inline constexpr uint32_t ATTR_INTERPRET_SGR = 0x1000;

// --- Terminal state ----------------------------------------------------------------------

struct terminal_state {
    bool terminal_active_q = false;  // the terminal's modes are switched for the view
    bool fullscreen_q = false;       // a fullscreen window exists: frames use the alternate screen
    bool alt_screen_q = false;       // the alternate screen is entered
    bool cursor_hidden_q = false;    // the cursor is hidden with mode 25
    bool view_drawn_q = false;       // a frame was written since the last erase
    int32_t color_mode = 0;          // 2 (256 colours) or 4 (true colour), from check-color-support
    int32_t console_width = 80;
    int32_t console_height = 24;
    int32_t lines_below_top = 0;  // lines from the view's first line down to where the cursor was left
    int32_t view_top_row = 0;     // zero-based row and column of the view's top-left corner on screen
    int32_t view_left_col = 0;
    int32_t unanswered_position_questions = 0;  // cursor position requests whose reports are still to come
};

terminal_state& terminal();
// Everything back to its initial value; the output buffer is emptied (its room stays).
void reset_terminal_state();

// The buffer into which a frame (or a run of sequences) is composed before one write.
std::string& output_buffer();

// Where the bytes of `write` go: standard output in one write(2) unless a test put a sink
// of its own here. Answers the sink it replaced; null puts standard output back.
using byte_sink = void (*)(std::string_view bytes);
byte_sink set_byte_sink(byte_sink sink);

// Called with the new console width and height by update_console_size while the terminal
// is active, for the event layer to send `resize` to every open window. Answers the one it
// replaced.
using resize_listener = void (*)(int32_t width, int32_t height);
resize_listener set_resize_listener(resize_listener listener);

// --- Modes -------------------------------------------------------------------------------

void enter_terminal_mode();
void leave_terminal_mode();
void update_console_size();
// 0, or -1 when the size could not be read (80 x 24 then stands).
int32_t read_console_size();
void set_private_mode(int32_t n);
void reset_private_mode(int32_t n);
void enter_alt_screen();
void leave_alt_screen();
void mouse_reporting(bool on_q);
void hide_cursor();
void show_cursor();
void cursor_down(int32_t n);
void request_cursor_position();
void erase_view();
// The bytes, in one write.
void write(const char* bytes, size_t count);
inline void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
// Empties the console printers' pending output before the view writes past them.
void flush_standard_output();

// --- Sequences -----------------------------------------------------------------------------

// Appends "\x1b[<code>m" for the colour as foreground or background to the output buffer.
void color_sequence(uint32_t color, bool foreground_q);
void color_sequence(std::string& out, uint32_t color, bool foreground_q);

// The attribute and colour fields of a screen cell, as the difference is taken of them.
struct cell_look {
    uint32_t background;
    uint32_t foreground;
    uint32_t attributes;
};
// Appends the sequences that turn the look of `previous` into that of `next`.
void attribute_diff(const cell_look& previous, const cell_look& next);
void attribute_diff(std::string& out, const cell_look& previous, const cell_look& next);

// An RGBA value (R in bits 0-7, G 8-15, B 16-23, the fourth tuple byte 24-31) as the
// nearest colour of the 256-colour palette, kind 2; 0 (the default colour) when fully
// transparent.
uint32_t rgb_to_256(uint32_t rgba);

}  // namespace zor::tui_backend
