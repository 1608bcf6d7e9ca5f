// The screen buffer and text layout of the text-mode display (see tui-screen.h).
#include "view/tui-screen.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/memory/heap.h"
#include "runtime/text/char-width.h"

namespace zor::tui_backend {
namespace {

// Keeps one row-major grid of screen cells and lays text out into it. Painting code first cuts its
// rectangle to the current size and only then writes through screen_at, which checks nothing
// itself. draw_text walks the code points once, handing escape sequences to parse_sgr, which
// changes the running colours and attributes through apply_sgr_code. measure_text counts columns
// and lines without writing, and align_offset turns that count into a shift for the caller. A size
// has to be set before drawing, since at 0 x 0 every clip comes out empty.
screen_cell* cells = nullptr;
int32_t width = 0;
int32_t height = 0;
// Capacity of the allocation, per dimension; width and height never exceed these, so width *
// height cells always fit.
int32_t allocated_width = 0;
int32_t allocated_height = 0;

constexpr uint32_t ESCAPE = 27;
constexpr uint32_t LINE_FEED = 10;

// Bits of a request that steer the drawing and are not SGR state: interpreting stops
// nowhere, and a password field stays masked whatever its text asks.
constexpr uint32_t REQUEST_ONLY_BITS = ATTR_INTERPRET_SGR | ATTR_MASKED;

}  // namespace

// The extra record holds the count, so even an empty array is a real allocation that
// free_cell_array must release. The count is widened before the addition, which keeps INT32_MAX
// from overflowing.
cell_array make_cell_array(int32_t count) {
    if (count < 0) count = 0;
    auto* records = static_cast<screen_cell*>(heap::allocate(sizeof(screen_cell) * (size_t(count) + 1)));
    std::memset(records, 0, sizeof(screen_cell) * (size_t(count) + 1));
    records[0].codepoint = uint32_t(count);
    return records;
}

void free_cell_array(cell_array records) {
    if (records) heap::release(records);
}

// --- The buffer ----------------------------------------------------------------------------

int32_t screen_width() { return width; }
int32_t screen_height() { return height; }

// The stride is the current width, not the allocated one: at width 80, column 5 of row 2 is cell
// 165.
screen_cell& screen_at(int32_t x, int32_t y) { return cells[size_t(y) * size_t(width) + size_t(x)]; }

void set_screen_size(int32_t new_width, int32_t new_height) {
    new_width = std::max(new_width, 0);
    new_height = std::max(new_height, 0);
    // Each dimension takes the larger of old and new, so neither shrinks: 80 x 24 asked for 100 x
    // 20 becomes 100 x 24. The old contents are not copied.
    if (new_width > allocated_width || new_height > allocated_height) {
        int32_t grown_width = std::max(new_width, allocated_width);
        int32_t grown_height = std::max(new_height, allocated_height);
        size_t count = size_t(grown_width) * size_t(grown_height);
        // One dimension may still be 0 here (80 x 0 gives a count of 0), so at least one cell is
        // requested.
        auto* grown = static_cast<screen_cell*>(heap::allocate(sizeof(screen_cell) * std::max<size_t>(count, 1)));
        std::memset(grown, 0, sizeof(screen_cell) * std::max<size_t>(count, 1));
        if (cells) heap::release(cells);
        cells = grown;
        allocated_width = grown_width;
        allocated_height = grown_height;
    }
    // Without a growth the old cells stay, but a changed width changes the stride, so they no
    // longer sit at their former coordinates until the buffer is cleared.
    width = new_width;
    height = new_height;
}

void clear_screen_buffer() {
    if (cells) std::memset(cells, 0, sizeof(screen_cell) * size_t(width) * size_t(height));
}

// The size goes to zero with the pointer, so later clips are empty and the next set_screen_size
// allocates afresh.
void release_screen_buffer() {
    if (cells) heap::release(cells);
    cells = nullptr;
    width = height = allocated_width = allocated_height = 0;
}

// A rectangle wholly outside comes back inverted, not normalised: at width 80, columns 90 to 100
// become 90 to 80. Callers must treat right <= left or bottom <= top as empty.
clip_rect limit_to_screen(clip_rect clip) {
    clip.left = std::max(clip.left, 0);
    clip.top = std::max(clip.top, 0);
    clip.right = std::min(clip.right, width);
    clip.bottom = std::min(clip.bottom, height);
    return clip;
}

void fill_rect(int32_t left, int32_t top, int32_t rect_width, int32_t rect_height, uint32_t background) {
    // The far edges are summed in 64 bits and capped, because a left of 10 with a width of
    // INT32_MAX would overflow 32 bits.
    clip_rect area = limit_to_screen({left, top, int32_t(std::min<int64_t>(int64_t(left) + rect_width, INT32_MAX)),
                                      int32_t(std::min<int64_t>(int64_t(top) + rect_height, INT32_MAX))});
    for (int32_t y = area.top; y < area.bottom; ++y) {
        for (int32_t x = area.left; x < area.right; ++x) {
            screen_cell& c = screen_at(x, y);
            c.codepoint = ' ';
            c.background = background;
        }
    }
}

// --- SGR -----------------------------------------------------------------------------------

void apply_sgr_code(uint32_t code, sgr_state& state) {
    // Codes 1-9 set, 21-29 clear, these bits in this order (6 and 26 name none).
    static constexpr uint32_t BITS[9] = {ATTR_BOLD,  ATTR_DIM,     ATTR_ITALIC, ATTR_UNDERLINE, ATTR_BLINK,
                                         0,          ATTR_INVERSE, ATTR_HIDDEN, ATTR_STRIKE};
    // A reset goes to the terminal's default colours and no attributes, not back to those the
    // style began with.
    if (code == 0) {
        state = {0, 0, 0};
    } else if (code >= 1 && code <= 9) {
        state.attributes |= BITS[code - 1];
    } else if (code >= 21 && code <= 29) {
        state.attributes &= ~BITS[code - 21];
    } else if ((code >= 30 && code <= 37) || code == 39) {
        // 30-37 give table entries 0-7 and 39 gives 9, the default colour; 38 is left out because
        // it introduces an indexed colour, handled in parse_sgr.
        state.foreground = palette_color(code - 30);
    } else if ((code >= 40 && code <= 47) || code == 49) {
        state.background = palette_color(code - 40);
    } else if (code >= 90 && code <= 97) {
        // Bright colours start at table entry 10, past the reset and default entries: 90 gives 10
        // and 97 gives 17.
        state.foreground = palette_color(code - 80);
    } else if (code >= 100 && code <= 107) {
        state.background = palette_color(code - 90);
    }
}

int32_t parse_sgr(std::span<const uint32_t> text, size_t at, sgr_state& state) {
    // On 0 the state is untouched, and draw_text goes on to treat the escape as an ordinary
    // character.
    if (at + 1 >= text.size() || text[at] != ESCAPE || text[at + 1] != '[') return 0;
    size_t i = at + 2;
    std::vector<uint32_t> numbers;
    uint32_t number = 0;
    bool in_number = false;
    while (i < text.size()) {
        uint32_t c = text[i];
        if (c >= '0' && c <= '9') {
            // The remainder keeps the value small however many digits follow, so the
            // multiplication cannot overflow.
            number = (number * 10 + (c - '0')) % 65535;
            in_number = true;
            ++i;
            continue;
        }
        if (c == ';') {
            // An omitted parameter counts as 0: "1;;4" yields 1, 0, 4, so bold is set, then reset,
            // then underline set.
            numbers.push_back(number);
            number = 0;
            in_number = false;
            ++i;
            continue;
        }
        if (in_number || !numbers.empty()) numbers.push_back(number);
        if (c == 'm') {
            if (numbers.empty()) numbers.push_back(0);  // "\x1b[m" is a reset
            // Parameters are taken three at a time from the first: 38;5;196 fills one group and
            // selects palette index 196, while 1;4;31 is applied code by code.
            for (size_t group = 0; group < numbers.size(); group += 3) {
                size_t count = std::min<size_t>(3, numbers.size() - group);
                const uint32_t* codes = numbers.data() + group;
                if (count == 3 && codes[0] == 38 && codes[1] == 5) {
                    state.foreground = indexed_color(codes[2]);
                } else if (count == 3 && codes[0] == 48 && codes[1] == 5) {
                    state.background = indexed_color(codes[2]);
                } else {
                    for (size_t k = 0; k < count; ++k) apply_sgr_code(codes[k], state);
                }
            }
            // The count includes the escape and the final byte: "\x1b[31m" consumes 5.
            return int32_t(i + 1 - at);
        }
        // Cursor and erase sequences have no meaning inside a face's text: consumed
        // quietly, as is any other final byte. A character that cannot end a control
        // sequence (a line feed, another escape) ends it and stays in the text.
        if (c >= 0x40 && c <= 0x7E) return int32_t(i + 1 - at);
        return int32_t(i - at);
    }
    // The text ended inside the sequence: what there is of it is consumed and no code applied.
    return int32_t(i - at);
}

// --- Text ----------------------------------------------------------------------------------

void draw_text(std::span<const uint32_t> text, int32_t x, int32_t y, const clip_rect& request_clip,
               const text_style& style) {
    const clip_rect clip = limit_to_screen(request_clip);
    if (clip.right <= clip.left || clip.bottom <= clip.top) return;
    const int32_t cell_count = cell_array_count(style.cells);
    // Declared outside the branch because text becomes a view of it and is read until the end of
    // the function.
    std::vector<uint32_t> cell_text;
    if (text.empty()) {
        if (cell_count == 0) return;
        cell_text.reserve(size_t(cell_count));
        for (int32_t i = 1; i <= cell_count; ++i) cell_text.push_back(style.cells[i].codepoint);
        text = cell_text;
    }
    const bool interpret = style.attributes & ATTR_INTERPRET_SGR;
    const bool wrap = style.para_flags & PARA_WRAP;
    // Masking is kept apart from the state, where an embedded reset would erase it, and added back
    // to each drawn cell.
    const uint32_t kept = style.attributes & ATTR_MASKED;
    sgr_state state{style.foreground, style.background, style.attributes & ~REQUEST_ONLY_BITS};

    const size_t n = text.size();
    // Positions are 64-bit because x and y may lie near the 32-bit limits, where adding a
    // character's columns would overflow.
    int64_t column = x;
    int64_t row = y;
    size_t i = 0;
    // Lines above the clip are laid out like the others (their wrapping moves the rows
    // below them, their sequences set the colours that follow) and written nowhere.
    while (i < n && row < clip.bottom) {
        const uint32_t c = text[i];
        if (interpret && c == ESCAPE) {
            int32_t consumed = parse_sgr(text, i, state);
            if (consumed > 0) {
                i += size_t(consumed);
                continue;
            }
        }
        if (c == LINE_FEED) {
            ++i;
            column = x;
            ++row;
            continue;
        }
        const int64_t columns = char_width::columns_of_char(c);
        const int64_t start = column;
        const int64_t end = column + columns;
        // With wrap on, a character that does not fit the rest of a line that already
        // holds something goes to the next line whole, as measuring counts it.
        if (wrap && end > clip.right && start > x) {
            column = x;
            ++row;
            continue;
        }
        // The index counts every code point, line feeds and escape sequences included, so style
        // cells must be numbered the same way.
        const size_t index = i++;
        // A character is drawn whole or not at all: a double-width one straddling either clip edge
        // is skipped but still advances the column.
        if (row >= clip.top && columns > 0 && start >= clip.left && end <= clip.right) {
            screen_cell& first = screen_at(int32_t(start), int32_t(row));
            first.codepoint = c;
            uint32_t attributes = state.attributes | kept;
            // The style array may be shorter than the text; characters past its end take the
            // running state instead.
            if (int64_t(index) < cell_count) {
                const screen_cell& styled = style.cells[index + 1];
                first.background = styled.background;
                first.foreground = styled.foreground;
                attributes |= styled.attributes;
            } else {
                first.foreground = state.foreground;
            }
            first.attributes = attributes;
            // The remaining columns repeat the first one's look and are marked as continuations,
            // so no character is written for them.
            for (int64_t k = 1; k < columns; ++k) {
                screen_cell& further = screen_at(int32_t(start + k), int32_t(row));
                further.codepoint = 0;
                further.background = first.background;
                further.foreground = first.foreground;
                further.attributes = attributes | ATTR_CONTINUATION;
            }
        }
        column = end;
        if (column >= clip.right) {
            if (wrap) {
                column = x;
                ++row;
            } else {
                // The rest of the line is cut off; its sequences still set the colours
                // of the lines below.
                while (i < n && text[i] != LINE_FEED) {
                    int32_t consumed = interpret && text[i] == ESCAPE ? parse_sgr(text, i, state) : 0;
                    i += consumed > 0 ? size_t(consumed) : 1;
                }
            }
        }
    }
}

text_extent measure_text(std::span<const uint32_t> text, int32_t maximum_width) {
    // Starts at 1, so an empty text measures as one line of width 0.
    int32_t lines = 1;
    int32_t widest = 0;
    int32_t line = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const uint32_t c = text[i];
        if (c == LINE_FEED) {
            ++lines;
            widest = std::max(widest, line);
            line = 0;
            continue;
        }
        const int32_t columns = char_width::columns_of_char(c);
        line += columns;
        // With a maximum of 4, the "e" of "abcde" makes 5, is taken back, closes a line of 4 and
        // is counted again on line two: the result is width 4, 2 lines.
        if (maximum_width > 0 && line > maximum_width) {
            line -= columns;
            // Without this exit the same character would be retried forever; whatever follows it
            // is not measured.
            if (line == 0) break;  // the character alone is wider than a line
            widest = std::max(widest, line);
            ++lines;
            line = 0;
            --i;  // measured again on the new line
        }
    }
    return {std::max(widest, line), lines};
}

text_offset align_offset(std::span<const uint32_t> text, int32_t box_width, int32_t box_height, uint32_t para_flags) {
    if (para_flags == 0) return {0, 0};
    const text_extent extent = measure_text(text, box_width);
    text_offset offset{0, 0};
    // Only a text smaller than the box is shifted, so offsets are never negative. One shift moves
    // the whole text; shorter lines are not aligned separately.
    if (extent.width < box_width) {
        // The low two bits are compared as one value, so both set together match neither case. A
        // width of 5 centred in 10 gives 2, the odd column falling on the right.
        if ((para_flags & 3) == PARA_CENTER) offset.dx = (box_width - extent.width) / 2;
        else if ((para_flags & 3) == PARA_RIGHT) offset.dx = box_width - extent.width;
    }
    if (extent.lines < box_height) {
        if ((para_flags & 0xC) == PARA_MIDDLE) offset.dy = (box_height - extent.lines) / 2;
        else if ((para_flags & 0xC) == PARA_BOTTOM) offset.dy = box_height - extent.lines;
    }
    return offset;
}

}  // namespace zor::tui_backend
