// Rich-text styles in the text-mode display (see tui-rich-styles.h).
#include "view/tui-rich-styles.h"

#include <algorithm>
#include <vector>

#include "runtime/binding/symbol.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/errors/raise.h"
#include "runtime/eval/stack.h"
#include "view/tui-terminal.h"

namespace zor::tui_backend {
namespace {

// The order must match NAMES in style_ids, because style_of answers a position in that list as a
// style_word. STYLE_COUNT is the number of styles and has to stay last.
enum style_word { STYLE_BACKDROP, STYLE_BOLD, STYLE_ITALIC, STYLE_UNDERLINE, STYLE_STRIKE, STYLE_BORDER, STYLE_COUNT };

const std::vector<int32_t>& style_ids() {
    // The names are interned once, on the first call, and the list is shared by all later ones.
    static const std::vector<int32_t> ids = [] {
        constexpr const char* NAMES[STYLE_COUNT] = {"backdrop", "bold", "italic", "underline", "strike", "border"};
        std::vector<int32_t> out;
        for (const char* name : NAMES) out.push_back(symbol::canonical_id(symbol::make(name)));
        return out;
    }();
    return ids;
}

// Answers -1 both for a value that is not a word and for an unknown word; apply_styles sends
// either to its error branch.
int style_of(const cell* c) {
    if (!c->is(TYPE_WORD)) return -1;
    const int32_t id = symbol::canonical_id(int32_t(c->w2));
    const std::vector<int32_t>& ids = style_ids();
    for (int i = 0; i < STYLE_COUNT; ++i)
        if (ids[size_t(i)] == id) return i;
    return -1;
}

// script/draw-invalid with the style block at the offending value.
[[noreturn]] void invalid(const cell* styles, int64_t position) {
    cell* at = stack::push_slot();
    *at = *styles;
    // Only the copy's position is changed, so the caller's block value keeps its own.
    at->w1 = uint32_t(int32_t(position));
    raise::throw_error(err::script_draw_invalid, at);
}

// The tuple a value is, or a word refers to; null for anything else.
const cell* tuple_of(const cell* c) {
    if (c->is(TYPE_TUPLE)) return c;
    // A word with 0 here has no context to look in, so it counts as not being a tuple.
    if (c->is(TYPE_WORD) && c->w1 != 0) {
        const cell* value = word::find_value_in_context(c, c->w1);
        if (value && value->is(TYPE_TUPLE)) return value;
    }
    return nullptr;
}

}  // namespace

void apply_styles(cell_array cells, const cell* styles) {
    style_ids();  // interned before any cell of the block is looked at
    stack::slot_mark mark;
    cell* block = stack::push_slot();
    *block = *styles;
    const int32_t count = cell_array_count(cells);
    const int64_t first = int32_t(block->w1);
    // A block positioned past its end could give a negative rest, which is taken as 0 so that the
    // loop does not run.
    const int64_t end = first + std::max<int64_t>(block::rest_length(block), 0);
    // The range is empty until the first pair sets it, so styles written before any pair are still
    // checked but change no cell.
    int64_t start = 0;
    int64_t length = 0;
    // Every change of the current range's cells, within the cells that exist.
    auto each_cell = [&](auto change) {
        const int64_t from = std::max<int64_t>(start, 0);
        const int64_t to = std::min<int64_t>(start + length, count);
        // Ranges count from 0, but the array's cells begin at element 1, hence the + 1.
        for (int64_t i = from; i < to; ++i) change(cells[i + 1]);
    };
    for (int64_t at = first; at < end; ++at) {
        const cell* value = block::get_cell(block, at);
        if (value->is(TYPE_PAIR)) {
            // A pair holds a start counted from 1 and a length: 3x2 gives start 2 and length 2,
            // which is cells[3] and cells[4]. In a text of 5 characters 4x10 gives start 3 and is
            // cut to length 2.
            start = int64_t(int32_t(value->w2)) - 1;
            length = int32_t(value->w3);
            // Cut at the text's end.
            if (start + length > count) length = std::max<int64_t>(count - start, 0);
            continue;
        }
        if (value->is(TYPE_TUPLE)) {
            const uint32_t color = rgb_to_256(value->w1);
            each_cell([color](screen_cell& c) { c.foreground = color; });
            continue;
        }
        if (value->is(TYPE_STRING) || value->is(TYPE_INTEGER) || value->is(TYPE_FLOAT)) continue;  // font name, size
        switch (style_of(value)) {
            case STYLE_BACKDROP: {
                // A backdrop with nothing after it is reported at the word itself, while one
                // followed by something that is no colour is reported at that value.
                if (at + 1 >= end) invalid(block, at);
                const cell* color = tuple_of(block::get_cell(block, at + 1));
                if (!color) invalid(block, at + 1);
                const uint32_t background = rgb_to_256(color->w1);
                each_cell([background](screen_cell& c) { c.background = background; });
                // Steps over the colour, which the loop would otherwise take as a foreground
                // colour.
                ++at;
                break;
            }
            case STYLE_BOLD:
                each_cell([](screen_cell& c) { c.attributes |= ATTR_BOLD; });
                break;
            case STYLE_ITALIC:
                each_cell([](screen_cell& c) { c.attributes |= ATTR_ITALIC; });
                break;
            case STYLE_UNDERLINE:
            case STYLE_STRIKE:
            case STYLE_BORDER: {
                const int which = style_of(value);
                // A border sets no attribute; it is accepted and its options are skipped, with no
                // visible effect.
                if (which != STYLE_BORDER) {
                    const uint32_t bit = which == STYLE_UNDERLINE ? ATTR_UNDERLINE : ATTR_STRIKE;
                    each_cell([bit](screen_cell& c) { c.attributes |= bit; });
                }
                // An optional colour and then an optional line style belong to it.
                if (at + 1 < end && block::get_cell(block, at + 1)->is(TYPE_TUPLE)) ++at;
                // The options are only stepped over and never applied. Left in place, the colour
                // would change the foreground and the line style would raise an error.
                if (at + 1 < end && block::get_cell(block, at + 1)->is(TYPE_LIT_WORD)) ++at;
                break;
            }
            default:
                invalid(block, at);
        }
    }
}

// The caller owns the array returned and has to release it with free_cell_array. Styles that are
// null or not a block leave the text plain on the given background.
cell_array make_style_cells(const cell* text, const cell* styles, uint32_t background) {
    cell copy = *text;
    std::vector<uint32_t> points = string::code_points(&copy);
    cell_array cells = make_cell_array(int32_t(std::min<size_t>(points.size(), INT32_MAX)));
    // Each cell starts with the common background and zeros in its last two fields; the styles are
    // then applied over that, so a backdrop replaces the background only within its range.
    for (int32_t i = 0; i < cell_array_count(cells); ++i) cells[i + 1] = {points[size_t(i)], background, 0, 0};
    if (styles && styles->is(TYPE_BLOCK)) {
        try {
            apply_styles(cells, styles);
        } catch (...) {
            free_cell_array(cells);  // the error goes on; the cells would be lost with it
            throw;
        }
    }
    return cells;
}

}  // namespace zor::tui_backend
