// Terminal modes and escape-sequence output of the text-mode display (see tui-terminal.h).
#include "view/tui-terminal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>

#include "platform/console-output.h"
#include "platform/fatal.h"
#include "platform/terminal.h"
#include "runtime/binding/symbol.h"
#include "runtime/binding/system-object.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/pair.h"

namespace zor::tui_backend {
namespace {

terminal_state state;
std::string output;
byte_sink sink = nullptr;
resize_listener on_resize = nullptr;
bool mouse_reported = false;  // the mouse modes were last switched on

// Tells the terminal layer what a signal that ends or stops the process must switch off,
// for it gets no chance to run the event loop's way out: the terminal would be left
// reporting the mouse into the shell, on the alternate screen, without a cursor. A
// continue after a stop switches it on again, in the order the view did.
void refresh_restore_sequence() {
    std::string undo, redo;
    if (mouse_reported) undo += "\x1b[?1000l\x1b[?1003l\x1b[?1015l\x1b[?1006l";
    if (state.alt_screen_q) {
        undo += "\x1b[?1049l";
        redo += "\x1b[?1049h";
    }
    if (mouse_reported) redo += "\x1b[?1000h\x1b[?1003h\x1b[?1015h\x1b[?1006h";
    if (state.cursor_hidden_q) {
        undo += "\x1b[?25h";
        redo += "\x1b[?25l";
    }
    platform::terminal::set_restore_sequence(undo, redo);
}

void append_number(std::string& out, int64_t n) {
    char digits[24];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, n);
    (void)error;
    out.append(digits, end);
}

// "\x1b[" n suffix, written at once.
void write_numbered(const char* prefix, int64_t n, const char* suffix) {
    std::string bytes = prefix;
    append_number(bytes, n);
    bytes += suffix;
    write(bytes);
}

// The foreground and background codes of the 16-colour table, by the index as stored
// (18 entries: 8 is a reset, 9 the default colour).
struct palette_entry {
    const char* foreground;
    const char* background;
};
constexpr palette_entry PALETTE[18] = {
    {"30", "40"}, {"31", "41"}, {"32", "42"},  {"33", "43"},   {"34", "44"},   {"35", "45"},
    {"36", "46"}, {"37", "47"}, {"0", "0"},    {"39", "49"},   {"90", "100"},  {"91", "101"},
    {"92", "102"}, {"93", "103"}, {"94", "104"}, {"95", "105"}, {"96", "106"}, {"97", "107"},
};

// Standard input is a character device (a terminal, or the like): the view may own it.
bool input_is_character_device() {
    struct stat status{};
    return ::fstat(STDIN_FILENO, &status) == 0 && S_ISCHR(status.st_mode);
}

// The 256-colour palette's cube levels and its colour at an index (16-255).
constexpr int CUBE_LEVELS[6] = {0, 95, 135, 175, 215, 255};

void palette_rgb(int index, int rgb[3]) {
    if (index >= 232) {
        rgb[0] = rgb[1] = rgb[2] = 8 + 10 * (index - 232);
        return;
    }
    int cube = index - 16;
    rgb[0] = CUBE_LEVELS[cube / 36];
    rgb[1] = CUBE_LEVELS[(cube / 6) % 6];
    rgb[2] = CUBE_LEVELS[cube % 6];
}

int distance(const int a[3], const int b[3]) {
    int d = 0;
    for (int i = 0; i < 3; ++i) d += (a[i] - b[i]) * (a[i] - b[i]);
    return d;
}

int cube_level(int v) {
    if (v < 48) return 0;
    if (v < 115) return 1;
    return (v - 35) / 40;
}

// The size of the first screen face, as a pair!, stored without its change handler: the
// screen is only a record of the console here, and nothing may run in between.
void store_screen_size(int32_t width, int32_t height) {
    // Interning may allocate: the names first, then the cells, which nothing moves after.
    const int32_t view = symbol::make("view");
    const int32_t screens_name = symbol::make("screens");
    const int32_t size_name = symbol::make("size");
    cell* screens = system_object::path({view, screens_name});
    if (!screens || !screens->is(TYPE_BLOCK) || block::rest_length(screens) < 1) return;
    cell* screen = block::get_cell(screens, int32_t(screens->w1));
    if (!screen->is(TYPE_OBJECT)) return;
    cell* size = system_object::field(screen, size_name);
    if (size) pair::make_at(size, width, height);
}

}  // namespace

terminal_state& terminal() { return state; }

void reset_terminal_state() {
    state = terminal_state{};
    output.clear();
    mouse_reported = false;
    refresh_restore_sequence();
}

std::string& output_buffer() {
    if (output.capacity() < 2000) output.reserve(2000);
    return output;
}

byte_sink set_byte_sink(byte_sink replacement) {
    byte_sink previous = sink;
    sink = replacement;
    return previous;
}

resize_listener set_resize_listener(resize_listener listener) {
    resize_listener previous = on_resize;
    on_resize = listener;
    return previous;
}

void write(const char* bytes, size_t count) {
    if (sink) {
        sink(std::string_view(bytes, count));
        return;
    }
    // A refused write changes nothing the view could mend: the next frame tries again.
    (void)platform::terminal::write_all(std::string_view(bytes, count));
}

void flush_standard_output() { platform::flush_output(); }

// --- Modes -------------------------------------------------------------------------------

void enter_terminal_mode() {
    if (!state.terminal_active_q && input_is_character_device()) {
        // Raw input: no echo, no line buffering, no signal keys; the terminal's own output
        // processing stays, and the frames write CR LF themselves.
        if (platform::terminal::enter_raw_mode()) {
            update_console_size();
            state.terminal_active_q = true;
        }
    }
    // Asked only of a terminal the view owns: the question would be junk in redirected output.
    if (state.terminal_active_q && !state.fullscreen_q) request_cursor_position();
}

void leave_terminal_mode() {
    if (!state.terminal_active_q) return;
    platform::terminal::leave_raw_mode();
    state.terminal_active_q = false;
}

void update_console_size() {
    read_console_size();
    store_screen_size(state.console_width, state.console_height);
    if (state.terminal_active_q && on_resize) on_resize(state.console_width, state.console_height);
}

int32_t read_console_size() {
    state.console_width = 80;
    state.console_height = 24;
    platform::terminal::window_size size = platform::terminal::get_window_size();
    if (size.columns <= 0 || size.rows <= 0) return -1;
    state.console_width = size.columns;
    state.console_height = size.rows;
    return 0;
}

void set_private_mode(int32_t n) { write_numbered("\x1b[?", n, "h"); }

void reset_private_mode(int32_t n) { write_numbered("\x1b[?", n, "l"); }

void enter_alt_screen() {
    if (!state.fullscreen_q || state.alt_screen_q) return;
    set_private_mode(1049);
    write("\x1b[2J");
    state.alt_screen_q = true;
    refresh_restore_sequence();
}

void leave_alt_screen() {
    if (!state.alt_screen_q) return;
    reset_private_mode(1049);
    state.alt_screen_q = false;
    refresh_restore_sequence();
}

void mouse_reporting(bool on_q) {
    // Button events, any motion, the decimal and the SGR report formats.
    for (int32_t mode : {1000, 1003, 1015, 1006}) {
        if (on_q) set_private_mode(mode);
        else reset_private_mode(mode);
    }
    mouse_reported = on_q;
    refresh_restore_sequence();
}

void hide_cursor() {
    if (state.cursor_hidden_q) return;
    // A view left open (view/no-wait) shows the cursor again only when its loop ends: the
    // program's end must not leave the user's terminal without one.
    static bool restore_registered = false;
    if (!restore_registered) {
        platform::at_exit([] { show_cursor(); });
        restore_registered = true;
    }
    reset_private_mode(25);
    state.cursor_hidden_q = true;
    refresh_restore_sequence();
}

void show_cursor() {
    if (!state.cursor_hidden_q) return;
    set_private_mode(25);
    state.cursor_hidden_q = false;
    refresh_restore_sequence();
}

void cursor_down(int32_t n) {
    if (n >= 1) write_numbered("\x1b[", n, "B");
}

void request_cursor_position() {
    write("\x1b[6n", 4);
    ++state.unanswered_position_questions;
}

void erase_view() {
    std::string bytes;
    if (state.view_drawn_q) bytes += "\r";
    if (state.lines_below_top > 0) {
        bytes += "\x1b[";
        append_number(bytes, state.lines_below_top);
        bytes += "A";
        state.lines_below_top = 0;
        bytes += "\x1b[0J";
    } else if (state.view_drawn_q) {
        // A view of one line is cleared too, or the printed text would leave its tail.
        bytes += "\x1b[0J";
    }
    if (!bytes.empty()) write(bytes);
}

// --- Sequences -----------------------------------------------------------------------------

void color_sequence(std::string& out, uint32_t color, bool foreground_q) {
    out += "\x1b[";
    uint32_t payload = color & 0xFFFFFF;
    switch (color_kind(color)) {
        case COLOR_KIND_DEFAULT:
            out += foreground_q ? "39" : "49";
            break;
        case COLOR_KIND_PALETTE:
            // An index past the table's 18 entries names no colour: a reset stands for it.
            if (payload < 18) out += foreground_q ? PALETTE[payload].foreground : PALETTE[payload].background;
            else out += "0";
            break;
        case COLOR_KIND_INDEXED:
            out += foreground_q ? "38;5;" : "48;5;";
            append_number(out, payload & 0xFF);
            break;
        case COLOR_KIND_RGB:
            out += foreground_q ? "38;2;" : "48;2;";
            append_number(out, (payload >> 16) & 0xFF);
            out += ';';
            append_number(out, (payload >> 8) & 0xFF);
            out += ';';
            append_number(out, payload & 0xFF);
            break;
        default:
            out += "0";
            break;
    }
    out += "m";
}

void color_sequence(uint32_t color, bool foreground_q) { color_sequence(output_buffer(), color, foreground_q); }

void attribute_diff(std::string& out, const cell_look& previous, const cell_look& next) {
    struct attribute_codes {
        uint32_t bit;
        const char* on;
        const char* off;
    };
    static constexpr attribute_codes ORDER[] = {
        {ATTR_DIM, "\x1b[2m", "\x1b[22m"},      {ATTR_INVERSE, "\x1b[7m", "\x1b[27m"},
        {ATTR_BOLD, "\x1b[1m", "\x1b[22m"},     {ATTR_ITALIC, "\x1b[3m", "\x1b[23m"},
        {ATTR_STRIKE, "\x1b[9m", "\x1b[29m"},   {ATTR_UNDERLINE, "\x1b[4m", "\x1b[24m"},
    };
    constexpr uint32_t INTENSITY = ATTR_DIM | ATTR_BOLD;
    // One code (22) ends both bold and dim: whichever of them the next cell keeps and was
    // not turned on after that code is set again once the attributes are written.
    uint32_t intensity_on = previous.attributes & INTENSITY;
    bool normal_intensity = false;
    for (const attribute_codes& codes : ORDER) {
        bool was = previous.attributes & codes.bit;
        bool is = next.attributes & codes.bit;
        if (is && !was) {
            out += codes.on;
            intensity_on |= codes.bit & INTENSITY;
        } else if (was && !is) {
            out += codes.off;
            if (codes.bit & INTENSITY) {
                normal_intensity = true;
                intensity_on = 0;
            }
        }
    }
    if (normal_intensity) {
        if ((next.attributes & ATTR_DIM) && !(intensity_on & ATTR_DIM)) out += "\x1b[2m";
        if ((next.attributes & ATTR_BOLD) && !(intensity_on & ATTR_BOLD)) out += "\x1b[1m";
    }
    if (previous.foreground != next.foreground) color_sequence(out, next.foreground, true);
    if (previous.background != next.background) color_sequence(out, next.background, false);
}

void attribute_diff(const cell_look& previous, const cell_look& next) {
    attribute_diff(output_buffer(), previous, next);
}

uint32_t rgb_to_256(uint32_t rgba) {
    if ((rgba >> 24) == 255) return 0;
    int input[3] = {int(rgba & 0xFF), int((rgba >> 8) & 0xFF), int((rgba >> 16) & 0xFF)};
    int cube_index = 16 + 36 * cube_level(input[0]) + 6 * cube_level(input[1]) + cube_level(input[2]);
    int average = (input[0] + input[1] + input[2]) / 3;
    int step = average > 238 ? 23 : (average - 3) / 10;  // C++ division truncates toward zero
    int grey_index = 232 + step;
    int cube_rgb[3];
    int grey_rgb[3];
    palette_rgb(cube_index, cube_rgb);
    palette_rgb(grey_index, grey_rgb);
    int winner = distance(cube_rgb, input) < distance(grey_rgb, input) ? cube_index : grey_index;
    return indexed_color(uint32_t(winner));
}

}  // namespace zor::tui_backend
