// Painting one face into the screen buffer (see tui-face-painter.h).
#include "view/tui-face-painter.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "runtime/binding/symbol.h"
#include "runtime/binding/system-object.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/string.h"
#include "runtime/eval/stack.h"
#include "view/tui-draw.h"
#include "view/tui-terminal.h"

namespace zor::tui_backend {
namespace {

// The names painting reads, interned once before any field cell is looked at (interning
// allocates, and a field cell is only good until the next allocation).
struct face_names {
    // Every member holds a symbol id as int32_t, so a swapped pair would still compile: the order
    // here must stay that of the initializers in names().
    int32_t text, color, options, para, font, draw, type, hint, rich_text;
    int32_t wrap_q, align, v_align, left, center, right, top, middle, bottom;
    int32_t border_corners, round, border_color;
};

const face_names& names() {
    // Aggregate initialization goes by position, so a new name needs its initializer at the same
    // place as its member.
    static const face_names n = {
        symbol::make("text"),   symbol::make("color"),  symbol::make("options"), symbol::make("para"),
        symbol::make("font"),   symbol::make("draw"),   symbol::make("type"),    symbol::make("hint"),
        symbol::make("rich-text"), symbol::make("wrap?"), symbol::make("align"), symbol::make("v-align"),
        symbol::make("left"),   symbol::make("center"), symbol::make("right"),   symbol::make("top"),
        symbol::make("middle"), symbol::make("bottom"), symbol::make("border-corners"),
        symbol::make("round"),  symbol::make("border-color"),
    };
    return n;
}

// A range test: it relies on the word types standing next to each other in the type numbering,
// from TYPE_WORD to TYPE_GET_WORD.
bool is_word_type(type_id t) { return t >= TYPE_WORD && t <= TYPE_GET_WORD; }

// The value is a word of any kind naming the symbol, compared caselessly.
bool names_symbol(const cell* value, int32_t symbol_id) {
    // A null value answers false, so callers can pass the result of a field or option lookup
    // unchecked. Both ids are made canonical because spellings that differ in case have ids of
    // their own.
    return value && is_word_type(value->type()) &&
           symbol::canonical_id(int32_t(value->w2)) == symbol::canonical_id(symbol_id);
}

// Null or a value that is no object gives null, which lets lookups be chained: field(field(face,
// n.font), n.color) is null when the face has no font object. The pointer found must be used or
// copied before anything allocates.
cell* field(const cell* object, int32_t symbol_id) {
    if (!object || !object->is(TYPE_OBJECT)) return nullptr;
    return system_object::field(object, symbol_id);
}

// The value after the key in an options block (keys as words or set-words), or null.
cell* option_value(const cell* options, int32_t key) {
    if (!options || !options->is(TYPE_BLOCK)) return nullptr;
    // Counted from the block's current position, which w1 holds, not from its head.
    const int64_t count = block::rest_length(options);
    const int64_t first = int32_t(options->w1);
    // Stops one cell short of the end, since a key in the last place has no value after it. In a
    // block of four cells, i runs from 0 to 2.
    for (int64_t i = 0; i + 1 < count; ++i) {
        if (names_symbol(block::get_cell(options, first + i), key)) return block::get_cell(options, first + i + 1);
    }
    return nullptr;
}

// An empty string counts as no text, which is what lets render_face fall back to the hint.
bool non_empty_string(const cell* value) {
    return value && value->is(TYPE_STRING) && string::rest_length(value) > 0;
}

// The hint string of an options block (a key hint followed by a string), or null.
cell* hint_of(const cell* options) {
    cell* value = option_value(options, names().hint);
    return value && value->is(TYPE_STRING) ? value : nullptr;
}

int32_t truncated(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return int32_t(v);
}

// The text's code points, copied out (the string may move once painting allocates).
std::vector<uint32_t> code_points_of(const cell* text) {
    cell copy = *text;
    return string::code_points(&copy);
}

}  // namespace

uint32_t color_of(const cell* value) {
    if (!value || !value->is(TYPE_TUPLE)) return 0;
    return rgb_to_256(value->w1);  // the tuple's first four bytes, R in the low byte
}

uint32_t para_flags_of(const cell* para_value) {
    if (!para_value || !para_value->is(TYPE_OBJECT)) return 0;
    // Held in a slot while the names are interned on the first call.
    stack::slot_mark mark;
    cell* para = stack::push_slot();
    *para = *para_value;
    const face_names& n = names();
    uint32_t flags = 0;
    const cell* wrap = field(para, n.wrap_q);
    if (wrap && wrap->is(TYPE_LOGIC) && wrap->w1) flags |= PARA_WRAP;
    // Left and top have no flag: any value other than the words tested here, or none at all, adds
    // nothing and leaves the default alignment.
    const cell* align = field(para, n.align);
    if (names_symbol(align, n.center)) flags |= PARA_CENTER;
    else if (names_symbol(align, n.right)) flags |= PARA_RIGHT;
    const cell* v_align = field(para, n.v_align);
    if (names_symbol(v_align, n.middle)) flags |= PARA_MIDDLE;
    else if (names_symbol(v_align, n.bottom)) flags |= PARA_BOTTOM;
    return flags;
}

clip_rect clip_rect_of(float x, float y, const face_paint& paint) {
    // The rectangle is half-open, and worked out in 64 bits so that a position plus a size cannot
    // overflow. With x = 10, a box from 2 to 12 and a parent box from 0 to 8, the face spans 10 to
    // 20, its parent 8 to 16, and the clip 10 to 16.
    int64_t left = truncated(x);
    int64_t top = truncated(y);
    int64_t right = left + truncated(paint.box.right - paint.box.left);
    int64_t bottom = top + truncated(paint.box.bottom - paint.box.top);
    if (paint.inside_parent_q) {
        // The box is relative to the parent, so taking its corner from the absolute position gives
        // the parent's absolute corner. The parent's own box is relative to the grandparent and
        // serves for its size only.
        int64_t parent_left = int64_t(truncated(x - paint.box.left));
        int64_t parent_top = int64_t(truncated(y - paint.box.top));
        left = std::max(left, parent_left);
        top = std::max(top, parent_top);
        right = std::min(right, parent_left + truncated(paint.parent_box.right - paint.parent_box.left));
        bottom = std::min(bottom, parent_top + truncated(paint.parent_box.bottom - paint.parent_box.top));
    }
    // A face beyond the right edge ends up with right below left here: at x = 200 on 80 columns,
    // right becomes 80, and the last step raises it to 200, an empty clip.
    right = std::min<int64_t>(right, screen_width());
    bottom = std::min<int64_t>(bottom, screen_height());
    left = std::max<int64_t>(left, 0);
    top = std::max<int64_t>(top, 0);
    // A face far left of or above the screen with a negative size ends below the 32-bit
    // range, which would wrap into a clip across the whole buffer: it is empty.
    right = std::max(right, left);
    bottom = std::max(bottom, top);
    return {int32_t(std::min<int64_t>(left, INT32_MAX)), int32_t(std::min<int64_t>(top, INT32_MAX)), int32_t(right),
            int32_t(bottom)};
}

// Paints in layers, each over the one before: background, image cells, UI string, text or hint,
// then the DRAW block.
void render_face(float x, float y, const face_paint& paint, uint32_t text_flags) {
    const face_names& n = names();
    stack::slot_mark mark;
    // The face's values that painting keeps across allocations, in slots.
    cell* face = stack::push_slot();
    *face = *paint.face;

    const uint32_t background = color_of(field(face, n.color));
    const uint32_t foreground = color_of(field(field(face, n.font), n.color));
    const uint32_t para = para_flags_of(field(face, n.para));

    const clip_rect clip = clip_rect_of(x, y, paint);
    // An empty clip ends the painting before the DRAW block, so a face with no visible cell runs
    // none of its commands.
    if (clip.right - clip.left < 1 || clip.bottom - clip.top < 1) return;
    fill_rect(clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top, background);

    // The face's unclipped corner: text and DRAW are placed from it, and the clip alone cuts them,
    // so a face partly off the screen is not shifted to the visible edge.
    const int32_t ix = truncated(x);
    const int32_t iy = truncated(y);
    // TEXT_NOT_DRAWN shares the argument with the attribute bits and must not reach the cells as
    // one.
    const uint32_t attributes = text_flags & ~TEXT_NOT_DRAWN;
    if (paint.image_cells) {
        text_style image;
        image.para_flags = PARA_WRAP;
        image.cells = paint.image_cells;
        draw_text({}, ix, iy, clip, image);
    }
    // Drawn even with TEXT_NOT_DRAWN set, and without the para's flags: alignment applies to the
    // face's text alone.
    if (paint.ui_string && paint.ui_string->is(TYPE_STRING)) {
        text_style ui;
        ui.attributes = attributes;
        ui.foreground = foreground;
        ui.background = background;
        draw_text(code_points_of(paint.ui_string), ix, iy, clip, ui);
    }
    if (!(text_flags & TEXT_NOT_DRAWN)) {
        text_style style;
        style.attributes = attributes;
        style.para_flags = para;
        style.foreground = foreground;
        style.background = background;
        const cell* text = field(face, n.text);
        std::vector<uint32_t> points;
        bool drawn = false;
        // Rich text takes this branch even when its string is empty, so it never shows a hint.
        if (names_symbol(field(face, n.type), n.rich_text) && text && text->is(TYPE_STRING)) {
            points = code_points_of(text);
            style.cells = paint.style_cells;
            drawn = true;
        } else if (non_empty_string(text)) {
            points = code_points_of(text);
            drawn = true;
        } else if (const cell* hint = hint_of(field(face, n.options))) {
            // Reached when the text is missing, empty or no string.
            points = code_points_of(hint);
            style.attributes |= ATTR_DIM;
            drawn = true;
        }
        if (drawn) {
            // Aligned within the whole box rather than the clip, so centred text keeps its place
            // when part of the face is cut off.
            const text_offset offset = align_offset(points, truncated(paint.box.right - paint.box.left),
                                                    truncated(paint.box.bottom - paint.box.top), para);
            draw_text(points, ix + offset.dx, iy + offset.dy, clip, style);
        }
    }
    // The block's cell is copied into a slot because running the commands may allocate, after
    // which a pointer into the face's fields would no longer hold.
    cell* commands = stack::push_slot();
    const cell* draw = field(face, n.draw);
    *commands = draw ? *draw : cell{TYPE_NONE, 0, 0, 0};
    if (commands->is(TYPE_BLOCK) && block::rest_length(commands) > 0) {
        draw_context context;
        context.origin_x = ix;
        context.origin_y = iy;
        context.clip = clip;
        context.text_attributes = attributes;
        run_draw(context, commands);
    }
}

void render_group_box(float x, float y, const face_paint& paint) {
    // The face's DRAW block may run language code that frees the widget whose face the
    // request names: the frame is drawn from a copy kept in a slot.
    stack::slot_mark mark;
    face_paint held = paint;
    held.face = stack::push_copy(paint.face);
    render_face(x, y, held, TEXT_NOT_DRAWN);
    // Comes after the face, whose background and DRAW block would otherwise paint over the frame
    // and title.
    render_group_box_frame(x, y, held);
}

void render_group_box_frame(float x, float y, const face_paint& paint) {
    const face_names& n = names();
    stack::slot_mark mark;
    cell* face = stack::push_slot();
    *face = *paint.face;
    const clip_rect clip = clip_rect_of(x, y, paint);
    if (clip.right - clip.left < 1 || clip.bottom - clip.top < 1) return;

    const cell* options = field(face, n.options);
    const bool round = names_symbol(option_value(options, n.border_corners), n.round);
    const cell* border = option_value(options, n.border_color);
    const bool coloured = border && border->is(TYPE_TUPLE);
    const uint32_t border_color = coloured ? color_of(border) : 0;
    // The edges come from the unclipped box, so a side lying outside the clip is left out instead
    // of being drawn along the cut.
    const int64_t left = truncated(x);
    const int64_t top = truncated(y);
    // The last column inside the box, hence the minus one: left 4 with a width of 10 gives 13.
    const int64_t right = left + truncated(paint.box.right - paint.box.left) - 1;
    const int64_t bottom = top + truncated(paint.box.bottom - paint.box.top) - 1;
    for (int64_t row = clip.top; row < clip.bottom; ++row) {
        for (int64_t column = clip.left; column < clip.right; ++column) {
            const bool on_left = column == left, on_right = column == right;
            const bool on_top = row == top, on_bottom = row == bottom;
            uint32_t edge = 0;
            // Corners are tested before sides, and the top before the bottom: a box one row high
            // gets the two top corners.
            if (on_top && on_left) edge = round ? 0x256D : 0x250C;            // ╭ ┌
            else if (on_top && on_right) edge = round ? 0x256E : 0x2510;      // ╮ ┐
            else if (on_bottom && on_left) edge = round ? 0x2570 : 0x2514;    // ╰ └
            else if (on_bottom && on_right) edge = round ? 0x256F : 0x2518;   // ╯ ┘
            else if (on_left || on_right) edge = 0x2502;                      // │
            else if (on_top || on_bottom) edge = 0x2500;                      // ─
            if (!edge) continue;
            screen_cell& c = screen_at(int32_t(column), int32_t(row));
            // Only the character changes, and the foreground when a border colour is given; the
            // background and attributes painted before stay.
            c.codepoint = edge;
            if (coloured) c.foreground = border_color;
        }
    }
    const cell* title = field(face, n.text);
    if (title && title->is(TYPE_STRING)) {
        text_style style;
        style.attributes = ATTR_INTERPRET_SGR;
        style.foreground = color_of(field(field(face, n.font), n.color));
        // Added in 64 bits and capped, since left may already be INT32_MAX.
        const int64_t from = std::min<int64_t>(left + 1, INT32_MAX);
        draw_text(code_points_of(title), int32_t(from), int32_t(top), clip, style);
    }
}

}  // namespace zor::tui_backend
