// The text-mode back-end's widgets (see tui-widgets.h): the widget table, reading and
// writing faces, making widgets with their per-type set-up, applying face changes,
// focus, timers, the built-in reactions to events, and freeing.
#include "view/tui-widgets.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "runtime/binding/context.h"
#include "runtime/binding/symbol.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/handle.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/errors/raise.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/stack.h"
#include "runtime/gc/gc.h"
#include "runtime/memory/memory.h"
#include "runtime/text/char-width.h"
#include "view/tui-event-loop.h"
#include "view/tui-face-painter.h"
#include "view/tui-frame.h"
#include "view/tui-image-cells.h"
#include "view/tui-input.h"
#include "view/tui-rich-styles.h"
#include "view/tui-screen.h"
#include "view/tui-terminal.h"

namespace zor::tui_backend {

namespace {

// --- The widget table ------------------------------------------------------------------------
//
// An id is (generation << 20) | (slot + 1): never 0, and a freed slot's next widget gets
// another generation, so an id kept too long names nothing.
constexpr uint32_t SLOT_BITS = 20;
constexpr uint32_t SLOT_MASK = (1u << SLOT_BITS) - 1;

struct widget_table {
    std::vector<widget*> slots;
    std::vector<uint32_t> generations;
    std::vector<uint32_t> free_slots;
};

widget_table& table() {
    static widget_table t;
    return t;
}

widget* new_widget() {
    widget_table& t = table();
    uint32_t slot;
    if (!t.free_slots.empty()) {
        slot = t.free_slots.back();
        t.free_slots.pop_back();
    } else {
        if (t.slots.size() >= SLOT_MASK) raise::throw_error(err::internal_limit_hit);
        slot = static_cast<uint32_t>(t.slots.size());
        t.slots.push_back(nullptr);
        t.generations.push_back(0);
    }
    widget* w = new widget();
    w->ui_string = none::value;
    w->face = none::value;
    w->caret_face = none::value;
    t.generations[slot] = (t.generations[slot] + 1) & 0xFFF;
    w->id = (t.generations[slot] << SLOT_BITS) | (slot + 1);
    t.slots[slot] = w;
    return w;
}

void delete_widget(widget* w) {
    widget_table& t = table();
    uint32_t slot = (w->id & SLOT_MASK) - 1;
    t.slots[slot] = nullptr;
    t.free_slots.push_back(slot);
    delete w;
}

// --- Calling the language --------------------------------------------------------------------

// The value of a global word, or null when it has none.
cell* global_value(const char* name) {
    int32_t id = symbol::find(name);
    if (id == 0) return nullptr;
    cell* value = context::value_of_symbol(context::global, id);
    if (!value || value->is(TYPE_UNSET)) return nullptr;
    return value;
}

// The function of a TUI-helpers member, pushed, or null when there is none.
cell* helper_function(const char* name) {
    cell* helpers = global_value("TUI-helpers");
    if (!helpers || !helpers->is(TYPE_OBJECT)) return nullptr;
    cell* held = stack::push_copy(helpers);
    cell* function = face_field(held, name);
    if (!function || !(function->is(TYPE_FUNCTION) || function->is(TYPE_ROUTINE) || function->is(TYPE_NATIVE))) {
        return nullptr;
    }
    return stack::push_copy(function);
}

}  // namespace

// Calls the function with the values: their copies follow it in a block the interpreter
// runs; answers the result, pushed.
cell* call_function(const cell* function, std::initializer_list<const cell*> arguments) {
    cell* code = block::push_empty(static_cast<int64_t>(arguments.size()) + 1);
    block::append_copy(code, function);
    for (const cell* argument : arguments) block::append_copy(code, argument);
    cell* result = stack::push_slot();
    cell::init_unset(result);
    cell* at = stack::state.args_top;
    eval::run_block(code, false);
    *result = *at;
    stack::state.args_top = result + 1;
    return result;
}

namespace {

// Runs the TUI-helpers member with the face; the result pushed, or null when there is no
// such helper.
cell* call_helper(const char* name, widget* w) {
    cell* function = helper_function(name);
    if (!function) return nullptr;
    cell* face = stack::push_copy(&w->face);
    return call_function(function, {face});
}

// The x and y of a pair! or point2D!; false for another value.
bool planar_of(const cell* c, float& x, float& y) {
    if (c->is(TYPE_PAIR)) {
        x = static_cast<float>(pair::x_of(c));
        y = static_cast<float>(pair::y_of(c));
        return true;
    }
    if (c->is(TYPE_POINT2D)) {
        x = point::coordinate(c, 0);
        y = point::coordinate(c, 1);
        return true;
    }
    return false;
}

}  // namespace

backend_state& state() {
    static backend_state s;
    return s;
}

// --- Faces -----------------------------------------------------------------------------------

cell* face_field(const cell* face, const char* name) {
    if (!face->is(TYPE_OBJECT)) return nullptr;
    int32_t id = symbol::find(name);
    if (id == 0) return nullptr;
    int32_t index = context::find_symbol(face->w1, id, true);
    if (index < 0) return nullptr;
    return context::value_at(face->w1, index);
}

void set_face_field(cell* face, const char* name, const cell* value) {
    if (!face->is(TYPE_OBJECT)) return;
    int32_t id = symbol::make(name);
    if (context::find_symbol(face->w1, id, true) < 0) return;
    stack::slot_mark mark;
    cell* held_face = stack::push_copy(face);
    cell* held_value = stack::push_copy(value);
    cell* word = stack::push_slot();
    *word = context::word_for_symbol(held_face->w1, id);
    word::set_in_context(word, held_value, held_face->w1, true);
}

int32_t canonical_word(const cell* value) {
    if (!value || value->type() < TYPE_WORD || value->type() > TYPE_GET_WORD) return 0;
    return symbol::canonical_id(static_cast<int32_t>(value->w2));
}

bool is_word_named(const cell* value, const char* name) {
    int32_t id = canonical_word(value);
    if (id == 0) return false;
    int32_t wanted = symbol::find(name);
    return wanted != 0 && id == symbol::canonical_id(wanted);
}

bool type_is(const widget* w, const char* name) {
    int32_t wanted = symbol::find(name);
    return wanted != 0 && w->type == symbol::canonical_id(wanted);
}

// --- Flags -----------------------------------------------------------------------------------

namespace {

struct flag_entry {
    const char* name;
    uint32_t bit;
};
constexpr flag_entry FACE_FLAG_WORDS[] = {
    {"all-over", FACE_FLAG_ALL_OVER},     {"focusable", FACE_FLAG_FOCUSABLE},   {"resize", FACE_FLAG_RESIZE},
    {"no-title", FACE_FLAG_NO_TITLE},     {"no-border", FACE_FLAG_NO_BORDER},   {"no-min", FACE_FLAG_NO_MIN},
    {"no-max", FACE_FLAG_NO_MAX},         {"no-buttons", FACE_FLAG_NO_BUTTONS}, {"modal", FACE_FLAG_MODAL},
    {"popup", FACE_FLAG_POPUP},           {"tri-state", FACE_FLAG_TRI_STATE},   {"scrollable", FACE_FLAG_SCROLLABLE},
    {"password", FACE_FLAG_PASSWORD},     {"no-sync", FACE_FLAG_NO_SYNC},       {"fullscreen", FACE_FLAG_FULLSCREEN},
};

uint32_t flag_of_word(const cell* word) {
    for (const flag_entry& entry : FACE_FLAG_WORDS) {
        if (is_word_named(word, entry.name)) return entry.bit;
    }
    raise::throw_error(err::script_invalid_arg, word);
}

}  // namespace

uint32_t get_flags(const cell* flags) {
    if (canonical_word(flags) != 0) return flag_of_word(flags);
    if (!flags->is(TYPE_BLOCK)) return 0;
    uint32_t bits = 0;
    const int64_t end = series::total_length(flags);
    for (int64_t i = series::clamped_index(flags); i < end; ++i) {
        const cell* word = block::get_cell(flags, i);
        if (canonical_word(word) == 0) {
            // A value that is no word names no flag.
            raise::throw_error(err::script_invalid_arg, word);
        }
        bits |= flag_of_word(word);
    }
    return bits;
}

// --- Widgets ---------------------------------------------------------------------------------

widget* widget_of_id(uint32_t id) {
    uint32_t slot = id & SLOT_MASK;
    widget_table& t = table();
    if (slot == 0 || slot > t.slots.size()) return nullptr;
    widget* w = t.slots[slot - 1];
    return w && w->id == id ? w : nullptr;
}

widget* face_handle(const cell* face) {
    cell* face_state = face_field(face, "state");
    if (!face_state || !face_state->is(TYPE_BLOCK) || series::is_at_tail(face_state)) return nullptr;
    cell* first = block::get_cell(face_state, series::clamped_index(face_state));
    if (!first->is(TYPE_HANDLE) || handle::kind_of(first) != handle::KIND_WINDOW) return nullptr;
    return widget_of_id(handle::value_of(first));
}

bool has_focus(const widget* w) { return w && (w->flags & WIDGET_FOCUSED); }

widget* window_of(widget* w) {
    for (; w; w = w->parent) {
        if (w->window) return w;
    }
    return nullptr;
}

window_record* record_of(widget* w) {
    widget* window = window_of(w);
    return window ? window->window : nullptr;
}

std::vector<widget*> children_of(const widget* w) {
    std::vector<widget*> children;
    cell* pane = face_field(&w->face, "pane");
    if (!pane || !pane->is(TYPE_BLOCK)) return children;
    const int64_t end = series::total_length(pane);
    for (int64_t i = series::clamped_index(pane); i < end; ++i) {
        const cell* face = block::get_cell(pane, i);
        if (!face->is(TYPE_OBJECT)) continue;
        widget* child = face_handle(face);
        if (child) children.push_back(child);
    }
    return children;
}

void request_redraw(widget* w) {
    backend_state& s = state();
    widget* window = window_of(w ? w : s.focused);
    if (window && s.active && s.active->window == window) mark_redraw_needed();
}

namespace {

// --- Text measures ---------------------------------------------------------------------------

int columns_of(uint32_t code_point) { return char_width::columns_of_char(code_point); }

// A field's edit state from its text: the caret after the last character that fits.
void measure_field(widget* w) {
    w->field = field_state{};
    cell* text = face_field(&w->face, "text");
    if (!text || !text->is(TYPE_STRING)) return;
    const int32_t width = whole_cells(w->right - w->left);
    const int64_t base = series::clamped_index(text);
    const int64_t length = string::rest_length(text);
    int32_t column = 0;
    int32_t count = 0;
    for (int64_t i = 0; i < length; ++i) {
        int32_t columns = columns_of(string::char_at(text, base + i));
        if (column + columns > width) break;
        column += columns;
        ++count;
    }
    w->field = field_state{count, column, column};
}

// The edit state follows the text as it is now: a script may change the text at any time
// (an actor that empties the field after Enter), which would otherwise leave the caret
// past the text and the width of the old text refusing what is typed next. The caret
// keeps its index within the text; its column and the text's width are measured again.
void sync_field(widget* w, const cell* text) {
    field_state& f = w->field;
    if (!text || !text->is(TYPE_STRING)) {
        f = field_state{};
        return;
    }
    const int32_t width = whole_cells(w->right - w->left);
    const int64_t base = series::clamped_index(text);
    const int64_t length = string::rest_length(text);
    f.caret_index = static_cast<int32_t>(std::clamp<int64_t>(f.caret_index, 0, length));
    int32_t column = 0;
    int32_t fitted = 0;
    bool fits = true;
    for (int64_t i = 0; i < length; ++i) {
        if (i == f.caret_index) f.caret_column = column;
        const int32_t columns = columns_of(string::char_at(text, base + i));
        column += columns;
        if (fits && column <= width) fitted = column;
        else fits = false;
    }
    if (f.caret_index == length) f.caret_column = column;
    f.text_width = fitted;
}

// --- Render routines -------------------------------------------------------------------------

constexpr uint32_t TEXT_SGR = 0x1000;
constexpr uint32_t TEXT_NONE = 0x2000;
constexpr uint32_t TEXT_MASK = 0x800;
constexpr uint32_t TEXT_INVERSE = 0x8;

// What the face painter needs of a widget: its face, box, parent's box and cells.
face_paint paint_request(widget* w) {
    face_paint paint;
    paint.face = &w->face;
    paint.box = face_box{w->left, w->top, w->right, w->bottom};
    if (w->parent && !w->parent->window) {
        paint.inside_parent_q = true;
        paint.parent_box = face_box{w->parent->left, w->parent->top, w->parent->right, w->parent->bottom};
    }
    paint.image_cells = w->image_cells;
    paint.ui_string = w->ui_string.is(TYPE_STRING) ? &w->ui_string : nullptr;
    paint.style_cells = w->style_cells;
    return paint;
}

void paint(float x, float y, widget* w, uint32_t text_flags) { render_face(x, y, paint_request(w), text_flags); }

void render_default(float x, float y, widget* w) { paint(x, y, w, TEXT_SGR); }
void render_window(float, float, widget*) {}
void render_plain(float x, float y, widget* w) { paint(x, y, w, 0); }

void render_field(float x, float y, widget* w) {
    w->bottom = w->top + 1.0f;
    const uint32_t id = w->id;
    paint(x, y, w, (w->flags & WIDGET_PASSWORD) ? TEXT_SGR | TEXT_MASK : TEXT_SGR);
    // The field's DRAW block may have closed its window.
    if (!(w = widget_of_id(id))) return;
    sync_field(w, face_field(&w->face, "text"));
    if (has_focus(w)) {
        const int64_t column = int64_t(whole_cells(x)) + w->field.caret_column;
        set_caret(int32_t(std::clamp<int64_t>(column, INT32_MIN, INT32_MAX)), whole_cells(y));
    }
}

void render_button(float x, float y, widget* w) {
    paint(x, y, w, has_focus(w) ? TEXT_SGR | TEXT_INVERSE : TEXT_SGR);
}

// A caret host only places the caret, while the face it serves is focused.
void render_base(float x, float y, widget* w) {
    if (!(w->flags & WIDGET_CARET_HOST)) {
        paint(x, y, w, TEXT_SGR);
        return;
    }
    widget* served = w->caret_face.is(TYPE_OBJECT) ? face_handle(&w->caret_face) : nullptr;
    if (served && served == state().focused) set_caret(whole_cells(x), whole_cells(y));
}

void render_frame(float x, float y, widget* w) { render_group_box(x, y, paint_request(w)); }

void render_mark(float x, float y, widget* w) {
    paint(x, y, w, has_focus(w) ? TEXT_SGR | TEXT_NONE | TEXT_INVERSE : TEXT_SGR | TEXT_NONE);
}

// --- Update routines -------------------------------------------------------------------------

void update_progress(widget* w) {
    stack::slot_mark mark;
    call_helper("make-progress-ui", w);
}

void update_text_list(widget* w) {
    stack::slot_mark mark;
    call_helper("make-text-list-ui", w);
}

void update_mark(widget* w, const char* helper) {
    const uint32_t id = w->id;
    stack::slot_mark mark;
    cell* ui = call_helper(helper, w);
    // The helper is language code: it may have closed the face's window.
    if (ui && ui->is(TYPE_STRING) && (w = widget_of_id(id))) w->ui_string = *ui;
}

void update_check(widget* w) { update_mark(w, "make-checkbox-ui"); }
void update_radio(widget* w) { update_mark(w, "make-radio-ui"); }

// The face's image as cells of the widget's box; none when the face holds no image.
void rebuild_image_cells(widget* w) {
    free_cell_array(w->image_cells);
    w->image_cells = nullptr;
    stack::slot_mark mark;
    cell* image = face_field(&w->face, "image");
    if (!image || !image->is(TYPE_IMAGE)) return;
    cell* held = stack::push_copy(image);
    w->image_cells = make_image_cells(held, whole_cells(w->right - w->left), whole_cells(w->bottom - w->top));
}

void update_rich_text(widget* w) {
    free_cell_array(w->style_cells);
    w->style_cells = nullptr;
    stack::slot_mark mark;
    cell* text = face_field(&w->face, "text");
    if (!text || !text->is(TYPE_STRING)) return;
    cell* held_text = stack::push_copy(text);
    cell* data = face_field(&w->face, "data");
    cell* styles = data && data->is(TYPE_BLOCK) ? stack::push_copy(data) : nullptr;
    cell* color = face_field(&w->face, "color");
    w->style_cells = make_style_cells(held_text, styles, color ? color_of(color) : 0);
}

// --- Built-in reactions ----------------------------------------------------------------------

constexpr int32_t KEY_LEFT = -23;
constexpr int32_t KEY_RIGHT = -22;
constexpr int32_t KEY_UP = -20;
constexpr int32_t KEY_DOWN = -21;

// The face's text as a string, made an empty one first when it is none.
cell* field_text(widget* w) {
    cell* text = face_field(&w->face, "text");
    if (text && text->is(TYPE_STRING)) return stack::push_copy(text);
    // The face's change handler may close the field's window: the face is read from a
    // copy of its own after it.
    cell* face = stack::push_copy(&w->face);
    cell* empty = string::push_empty();
    set_face_field(face, "text", empty);
    text = face_field(face, "text");
    return text && text->is(TYPE_STRING) ? stack::push_copy(text) : nullptr;
}

// The field's reactions change the text through its face, whose change handlers and
// reactions may close the field's window: the widget is found again by its id after each
// of them, and the edit state is only touched while it still exists.
void field_event(int32_t type, event_record* event) {
    widget* w = event->target;
    if (type != EVT_KEY && type != EVT_CLICK) return;
    const uint32_t id = w->id;
    stack::slot_mark mark;
    cell* text = field_text(w);
    if (!text || !(w = widget_of_id(id))) return;
    const int64_t length = string::rest_length(text);
    const int64_t base = series::clamped_index(text);
    sync_field(w, text);
    field_state& f = w->field;
    if (type == EVT_CLICK) {
        int32_t column = 0, index = 0;
        const int32_t at = whole_cells(event->x);
        while (index < length) {
            int32_t columns = columns_of(string::char_at(text, base + index));
            if (column + columns > at) break;
            column += columns;
            ++index;
        }
        f.caret_index = index;
        f.caret_column = column;
        request_redraw(w);
        return;
    }
    const int32_t key = event->key;
    if (key == 2 || key == KEY_LEFT) {
        if (f.caret_index == 0) return;
        --f.caret_index;
        f.caret_column -= columns_of(string::char_at(text, base + f.caret_index));
    } else if (key == 6 || key == KEY_RIGHT) {
        if (f.caret_index >= length) return;
        f.caret_column += columns_of(string::char_at(text, base + f.caret_index));
        ++f.caret_index;
    } else if (key == 8 || key == 127) {
        if (f.caret_index == 0) return;
        const int64_t at = base + f.caret_index - 1;
        const int columns = columns_of(string::char_at(text, at));
        bool owned = series::notify(text, series::REMOVE, nullptr, at, 1);
        string::remove_char_at(text, at);
        if (owned) series::notify(text, series::REMOVED, nullptr, at, 1);
        if (!(w = widget_of_id(id))) return;
        --w->field.caret_index;
        w->field.caret_column -= columns;
        w->field.text_width -= columns;
    } else if (key >= 32) {
        const int columns = columns_of(static_cast<uint32_t>(key));
        const int32_t width = whole_cells(w->right - w->left);
        if (int64_t(width) - columns < f.text_width) return;
        const int64_t at = base + f.caret_index;
        cell* character = stack::push_slot();
        *character = cell{TYPE_CHAR, 0, static_cast<uint32_t>(key), 0};
        bool owned = series::notify(text, series::INSERT, character, at, 1);
        memory::series_buffer* buffer = memory::buffer_of(text->w2);
        string::insert_codepoint(buffer, at, static_cast<uint32_t>(key));
        if (owned) series::notify(text, series::INSERTED, character, at, 1);
        if (!(w = widget_of_id(id))) return;
        ++w->field.caret_index;
        w->field.caret_column += columns;
        w->field.text_width += columns;
    } else {
        return;
    }
    request_redraw(w);
}

void button_event(int32_t type, event_record* event) {
    if (type != EVT_KEY) return;
    widget* w = event->target;
    const uint32_t id = w->id;
    if (event->key == ' ') send_to_widget(EVT_CLICK, w, event->x, event->y, 0);
    // The click's actor may have closed the button's window.
    if (event->key != 0 && (w = widget_of_id(id))) request_redraw(w);
}

// After a check box or radio button (named by its id: the change of its data ran the
// face's change handlers, and its UI helper is language code too) changed: its UI
// again, a frame, a change event.
void after_toggle(uint32_t id) {
    widget* w = widget_of_id(id);
    if (!w) return;
    if (w->update) w->update(w);
    if (!(w = widget_of_id(id))) return;
    request_redraw(w);
    event_record change{w, 0, 0, 0, 0};
    dispatch_event(EVT_CHANGE, &change, 0);
}

bool toggles(int32_t type, const event_record* event) {
    return type == EVT_CLICK || (type == EVT_KEY && event->key == ' ');
}

void check_event(int32_t type, event_record* event) {
    widget* w = event->target;
    if (type == EVT_FOCUS) {
        request_redraw(w);
        return;
    }
    if (!toggles(type, event)) return;
    const uint32_t id = w->id;
    stack::slot_mark mark;
    cell* data = face_field(&w->face, "data");
    bool now = false;
    if (data && data->is(TYPE_NONE)) now = true;
    else if (data && data->is(TYPE_LOGIC)) now = logic::get_value(data) == 0;
    set_face_field(&w->face, "data", now ? &logic::true_value : &logic::false_value);
    after_toggle(id);
}

void radio_event(int32_t type, event_record* event) {
    widget* w = event->target;
    if (type == EVT_FOCUS) {
        request_redraw(w);
        return;
    }
    if (!toggles(type, event)) return;
    const uint32_t id = w->id;
    set_face_field(&w->face, "data", &logic::true_value);
    after_toggle(id);
}

int32_t item_count(widget* w) {
    cell* data = face_field(&w->face, "data");
    if (!data || !(data->is(TYPE_BLOCK) || data->is(TYPE_HASH) || data->is(TYPE_MAP))) return 0;
    stack::slot_mark mark;
    cell* function = global_value("length?");
    if (!function) return 0;
    cell* held_function = stack::push_copy(function);
    cell* held = stack::push_copy(data);
    cell* count = call_function(held_function, {held});
    return count->is(TYPE_INTEGER) ? integer::read_cell(count) : 0;
}

int32_t selected_of(widget* w) {
    cell* selected = face_field(&w->face, "selected");
    return selected && selected->is(TYPE_INTEGER) ? integer::read_cell(selected) : 0;
}

// Counting the items, the change of the face's selection, the select event and the
// list's UI helper all run language code, which may close the list's window: the widget
// is found again by its id after each.
void text_list_event(int32_t type, event_record* event) {
    widget* w = event->target;
    const uint32_t id = w->id;
    if (type == EVT_FOCUS) {
        if (w->update) w->update(w);
        if ((w = widget_of_id(id))) request_redraw(w);
        return;
    }
    const int32_t old = selected_of(w);
    int32_t now = old;
    const int32_t height = whole_cells(w->bottom - w->top);
    if (type == EVT_KEY) {
        if (event->key == KEY_UP) {
            if (old > 1) {
                now = old - 1;
                if (now - 1 < w->first_line) w->first_line = now - 1;
            }
        } else if (event->key == KEY_DOWN) {
            const int32_t count = item_count(w);
            if (!(w = widget_of_id(id))) return;
            if (old < count) {
                now = old + 1;
                if (now - w->first_line > height) ++w->first_line;
            }
        }
    } else if (type == EVT_CLICK) {
        // A click on a row below the last entry names no entry: the selection stays.
        const int32_t count = item_count(w);
        if (!(w = widget_of_id(id))) return;
        if (w->first_line + static_cast<int32_t>(event->y) + 1 > count) return;
        cell* selected = face_field(&w->face, "selected");
        if (selected && !selected->is(TYPE_INTEGER)) {
            stack::slot_mark mark;
            set_face_field(&w->face, "selected", integer::push(0));
            if (!(w = widget_of_id(id))) return;
        }
        now = w->first_line + static_cast<int32_t>(event->y) + 1;
    }
    if (now == old) return;
    event_record select{w, event->x, event->y, now, 0};
    const int handled = dispatch_event(EVT_SELECT, &select, 0);
    if (!(w = widget_of_id(id)) || !face_handle(&w->face) || selected_of(w) != old) return;
    {
        stack::slot_mark mark;
        set_face_field(&w->face, "selected", integer::push(now));
    }
    if (!(w = widget_of_id(id))) return;
    if (w->update) w->update(w);
    if (!(w = widget_of_id(id))) return;
    request_redraw(w);
    if (!handled) {
        event_record change{w, event->x, event->y, now, 0};
        dispatch_event(EVT_CHANGE, &change, 0);
    }
}

// --- Making ----------------------------------------------------------------------------------

// The caret options of a base: each `caret` key names the face after it.
void apply_caret_options(widget* w) {
    cell* options = face_field(&w->face, "options");
    if (!options || !options->is(TYPE_BLOCK)) return;
    const int64_t start = series::clamped_index(options);
    const int64_t end = series::total_length(options);
    if ((end - start) % 2 != 0) return;
    for (int64_t i = start; i + 1 < end; i += 2) {
        if (!is_word_named(block::get_cell(options, i), "caret")) continue;
        w->flags |= WIDGET_CARET_HOST;
        cell* target = block::get_cell(options, i + 1);
        // A word bound to a context stands for its value.
        if (target->is(TYPE_WORD) && target->w1 != 0) target = word::find_value_in_context(target, target->w1);
        if (!target || !target->is(TYPE_OBJECT)) continue;
        w->caret_face = *target;
        if (widget* named = face_handle(target)) named->flags |= WIDGET_CARET;
    }
}

void set_up_type(widget* w) {
    w->render = &render_default;
    if (type_is(w, "window")) {
        w->render = &render_window;
        if (w->flags & WIDGET_FULLSCREEN) terminal().fullscreen_q = true;
        auto* record = new window_record();
        record->left = w->left;
        record->top = w->top;
        record->right = w->right;
        record->bottom = w->bottom;
        record->window = w;
        w->window = record;
        state().windows.push_back(record);
        state().last_window = w;
        if (!state().focused) {
            state().focused = w;
            w->flags |= WIDGET_FOCUSED;
        }
    } else if (type_is(w, "field")) {
        w->flags |= WIDGET_CARET;
        w->render = &render_field;
        w->on_event = &field_event;
        measure_field(w);
    } else if (type_is(w, "button")) {
        w->render = &render_button;
        w->on_event = &button_event;
    } else if (type_is(w, "base")) {
        w->render = &render_base;
        apply_caret_options(w);
    } else if (type_is(w, "progress")) {
        w->render = &render_plain;
        w->update = &update_progress;
    } else if (type_is(w, "group-box")) {
        w->render = &render_frame;
    } else if (type_is(w, "check")) {
        w->render = &render_mark;
        w->update = &update_check;
        w->on_event = &check_event;
    } else if (type_is(w, "radio")) {
        w->render = &render_mark;
        w->update = &update_radio;
        w->on_event = &radio_event;
    } else if (type_is(w, "text-list")) {
        w->update = &update_text_list;
        w->on_event = &text_list_event;
        w->first_line = 0;
    } else if (type_is(w, "rich-text")) {
        w->render = &render_plain;
        w->update = &update_rich_text;
    }
}

void widen(window_record* record, const widget* w) {
    record->left = std::min(record->left, w->left);
    record->top = std::min(record->top, w->top);
    record->right = std::max(record->right, w->right);
    record->bottom = std::max(record->bottom, w->bottom);
}

// The face's size as width and height (0 when it has none).
void size_of(const cell* face, float& width, float& height) {
    width = height = 0;
    cell* size = face_field(face, "size");
    if (size) planar_of(size, width, height);
}

void set_box_from_face(widget* w) {
    float x = 0, y = 0, width = 0, height = 0;
    cell* offset = face_field(&w->face, "offset");
    if (offset) planar_of(offset, x, y);
    size_of(&w->face, width, height);
    w->left = x;
    w->top = y;
    w->right = x + width;
    w->bottom = y + height;
}

bool logic_true(const cell* value) { return value && value->is(TYPE_LOGIC) && logic::get_value(value) == 1; }

void apply_visibility(widget* w) {
    cell* visible = face_field(&w->face, "visible?");
    cell* enabled = face_field(&w->face, "enabled?");
    if (logic_true(visible)) w->flags &= ~WIDGET_HIDDEN;
    else w->flags |= WIDGET_HIDDEN;
    if (logic_true(enabled)) w->flags &= ~WIDGET_DISABLED;
    else w->flags |= WIDGET_DISABLED;
}

void apply_flag_bits(widget* w, uint32_t face_flags, bool all) {
    auto set = [&](uint32_t widget_bit, uint32_t face_bit) {
        if (face_flags & face_bit) w->flags |= widget_bit;
        else w->flags &= ~widget_bit;
    };
    set(WIDGET_ALL_OVER, FACE_FLAG_ALL_OVER);
    set(WIDGET_PASSWORD, FACE_FLAG_PASSWORD);
    if (all) {
        set(WIDGET_FOCUSABLE, FACE_FLAG_FOCUSABLE);
        set(WIDGET_FULLSCREEN, FACE_FLAG_FULLSCREEN);
    }
}

void set_timer_from_face(widget* w) {
    cell* rate = face_field(&w->face, "rate");
    if (!rate || rate->is(TYPE_NONE)) return;
    add_timer(w, rate_period(rate));
}

}  // namespace

widget* make_view(cell* face, widget* parent) {
    stack::slot_mark mark;
    cell* held = stack::push_copy(face);
    cell* flags_value = face_field(held, "flags");
    const uint32_t face_flags = flags_value ? get_flags(flags_value) : 0;
    // Rates are checked before anything is made, so a refused one leaves nothing behind.
    cell* rate = face_field(held, "rate");
    if (rate && !rate->is(TYPE_NONE)) rate_period(rate);
    cell* offset = face_field(held, "offset");
    if (offset && offset->is(TYPE_PAIR)) pair::to_point2d(offset);
    cell* type = face_field(held, "type");

    widget* w = new_widget();
    w->face = *held;
    w->type = canonical_word(type);
    w->parent = parent;
    apply_flag_bits(w, face_flags, true);
    apply_visibility(w);
    if (type_is(w, "window")) {
        offset = face_field(held, "offset");
        if (offset) point::set_point2d(offset, 0, 0);
    }
    set_box_from_face(w);
    set_up_type(w);
    // The widget and its parent are named by their ids from here: the UI helper and the
    // focus events run language code, which may close windows.
    const uint32_t id = w->id;
    const uint32_t parent_id = parent ? parent->id : 0;
    if (w->update) w->update(w);
    if (!(w = widget_of_id(id))) return nullptr;
    if (parent && !(parent = widget_of_id(parent_id))) w->parent = nullptr;
    if (parent) {
        // A caret host made before this face names it: the face shows the caret.
        for (widget* sibling : children_of(parent)) {
            if ((sibling->flags & WIDGET_CARET_HOST) && sibling->caret_face.is(TYPE_OBJECT) &&
                sibling->caret_face.w1 == w->face.w1) {
                w->flags |= WIDGET_CARET;
            }
        }
        window_record* record = record_of(parent);
        if (record && parent->window) widen(record, w);
        if (record && (w->flags & WIDGET_CARET)) ++record->caret_count;
        widget* last = state().last_window;
        if (last && last->window && !last->window->focused && (w->flags & WIDGET_FOCUSABLE)) {
            set_focus(w, last->window);
        }
        if (!(w = widget_of_id(id))) return nullptr;
        // A parent closed by the focus events leaves the widget on its own.
        if (!widget_of_id(parent_id)) w->parent = nullptr;
        rebuild_image_cells(w);
    }
    set_timer_from_face(w);
    return w;
}

// --- Focus -----------------------------------------------------------------------------------

void set_focus(widget* w, window_record* record) {
    backend_state& s = state();
    if (!record) record = s.active;
    const uint32_t id = w->id;
    widget* previous = s.focused;
    if (previous) {
        previous->flags &= ~WIDGET_FOCUSED;
        send_to_widget(EVT_UNFOCUS, previous, 0, 0, 0);
    }
    // The unfocus reaction may have freed the widget's window.
    if (!(w = widget_of_id(id))) return;
    if (record && std::find(s.windows.begin(), s.windows.end(), record) != s.windows.end()) record->focused = w;
    s.focused = w;
    w->flags |= WIDGET_FOCUSED;
    send_to_widget(EVT_FOCUS, w, 0, 0, 0);
}

void activate_window(window_record* record) {
    backend_state& s = state();
    s.active = record;
    s.hovered = nullptr;
    s.captured = nullptr;
    s.pressed.clear();
    if (!record) return;
    widget* target = record->focused ? record->focused : record->window;
    if (target) set_focus(target, record);
    // The focus events may have closed the window.
    if (std::find(s.windows.begin(), s.windows.end(), record) == s.windows.end()) return;
    // Nothing is drawn without a terminal the view owns: its cursor is left alone.
    if (record->caret_count == 0 && terminal().terminal_active_q) hide_cursor();
}

// --- Changes ---------------------------------------------------------------------------------

namespace {

cell* state_cell(const cell* face, int n) {
    cell* face_state = face_field(face, "state");
    if (!face_state || !face_state->is(TYPE_BLOCK)) return nullptr;
    int64_t at = series::clamped_index(face_state) + n;
    if (at >= series::total_length(face_state)) return nullptr;
    return block::get_cell(face_state, at);
}

// Sets system/view/auto-sync? without its change handler (which acts on GPU? only);
// answers the value it had.
cell set_auto_sync(const cell& value) {
    cell previous = logic::true_value;
    cell* system = global_value("system");
    if (!system) return previous;
    cell* view = face_field(system, "view");
    if (!view || !view->is(TYPE_OBJECT)) return previous;
    cell* flag = face_field(view, "auto-sync?");
    if (!flag) return previous;
    previous = *flag;
    *flag = value;
    return previous;
}

}  // namespace

void update_view(cell* face) {
    stack::slot_mark mark;
    cell* held = stack::push_copy(face);
    widget* w = face_handle(held);
    if (!w) return;
    // The focus events and the UI helper run language code, which may close the face's
    // window: the widget is found again by its id after them.
    const uint32_t id = w->id;
    cell* changes = state_cell(held, 1);
    const uint32_t bits = changes && changes->is(TYPE_INTEGER) ? static_cast<uint32_t>(integer::read_cell(changes)) : 0;
    if (bits & CHANGE_RATE) {
        cell* rate = face_field(held, "rate");
        if (rate && !rate->is(TYPE_NONE)) rate_period(rate);
        remove_timer(w);
        set_timer_from_face(w);
    }
    if (bits & CHANGE_OFFSET) {
        float x = 0, y = 0;
        cell* offset = face_field(held, "offset");
        if (offset && planar_of(offset, x, y)) {
            const float width = w->right - w->left, height = w->bottom - w->top;
            w->left = x;
            w->top = y;
            w->right = x + width;
            w->bottom = y + height;
        }
    }
    if (bits & CHANGE_SIZE) {
        float width = 0, height = 0;
        size_of(held, width, height);
        w->right = w->left + width;
        w->bottom = w->top + height;
        if (w->window) {
            w->window->right = w->window->left + width;
            w->window->bottom = w->window->top + height;
            for (widget* child : children_of(w)) widen(w->window, child);
            resize_screen(w->window->left, w->window->top, w->window->right, w->window->bottom);
        }
    }
    if ((bits & CHANGE_SELECTED) && w->window) {
        cell* selected = face_field(held, "selected");
        widget* target = selected && selected->is(TYPE_OBJECT) ? face_handle(selected) : nullptr;
        if (target) set_focus(target, w->window);
        else if (selected && selected->is(TYPE_NONE)) set_focus(w, w->window);
        if (!(w = widget_of_id(id))) return;
    }
    if (bits & CHANGE_IMAGE) rebuild_image_cells(w);
    if (bits & (CHANGE_ENABLED | CHANGE_VISIBLE)) apply_visibility(w);
    if (bits & CHANGE_FLAGS) {
        cell* flags_value = face_field(held, "flags");
        apply_flag_bits(w, flags_value ? get_flags(flags_value) : 0, false);
    }
    // The value put back may be any value (a series too): it stays rooted while the UI
    // helper runs, since nothing else holds it then.
    struct restore_auto_sync {
        cell saved;
        gc::root_guard guard{&saved};
        ~restore_auto_sync() { set_auto_sync(saved); }
    } restore{set_auto_sync(logic::false_value)};
    if (w->update) w->update(w);
    if ((w = widget_of_id(id))) request_redraw(w);
    changes = state_cell(held, 1);
    if (changes && changes->is(TYPE_INTEGER)) integer::set_cell(changes, 0);
}

// A text list hears of a removal from its data (remove, take, clear) while it is only
// announced, with the entries still in the block: the count that stays is the block's
// less the part that goes, and its UI, built now from the entries still there, is built
// again when it is next painted, by which time they are gone.
void update_facet(cell* owner, const cell* word, const cell* value, const cell* action, const cell* /*new_value*/,
                  int32_t index, int32_t part) {
    stack::slot_mark mark;
    cell* held = stack::push_copy(owner);
    widget* w = face_handle(held);
    if (!w) return;
    const uint32_t id = w->id;
    const bool removal = is_word_named(action, "remove") || is_word_named(action, "take") ||
                         is_word_named(action, "clear");
    const bool list_data = is_word_named(word, "data") && type_is(w, "text-list") && value && value->is(TYPE_BLOCK);
    if (list_data && (removal || is_word_named(action, "move"))) {
        if (index < w->first_line) w->first_line = index;
        if (index == 0) w->first_line = 0;
        int64_t remaining = series::total_length(value) - (removal ? std::max(part, 0) : 0);
        remaining = std::clamp<int64_t>(remaining, 0, INT32_MAX);
        if (selected_of(w) > remaining) {
            set_face_field(held, "selected", integer::push(static_cast<int32_t>(remaining)));
            // The change handlers of the selection may have closed the list's window.
            if (!(w = face_handle(held))) return;
        }
    }
    if ((type_is(w, "drop-list") || type_is(w, "drop-down")) && part == 0) return;
    update_view(held);
    if (list_data && removal && (w = widget_of_id(id))) {
        w->ui_stale = true;
        request_redraw(w);
    }
}

// --- Timers ----------------------------------------------------------------------------------

int32_t rate_period(const cell* rate) {
    if (rate->is(TYPE_INTEGER) && integer::read_cell(rate) > 0) return 1000 / integer::read_cell(rate);
    if (rate->is(TYPE_TIME)) {
        const double seconds = float_::get(rate);
        if (seconds > 0) {
            const double period = std::floor(seconds * 1000.0);
            return period >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(period);
        }
    }
    raise::throw_error(err::script_invalid_facet_type, rate);
}

void add_timer(widget* owner, int32_t period) { state().timers.push_back(timer_record{owner, period, 0}); }

void remove_timer(widget* owner) {
    std::vector<timer_record>& timers = state().timers;
    for (auto it = timers.rbegin(); it != timers.rend(); ++it) {
        if (it->owner == owner) {
            timers.erase(std::next(it).base());
            return;
        }
    }
}

void run_timers(int32_t elapsed) {
    // The owners due this pass, found first: a time event may add, remove or free timers.
    std::vector<uint32_t> due;
    for (timer_record& timer : state().timers) {
        timer.elapsed += elapsed;
        if (timer.elapsed >= timer.period) {
            timer.elapsed = 0;
            due.push_back(timer.owner->id);
        }
    }
    for (uint32_t id : due) {
        if (widget* owner = widget_of_id(id)) send_to_widget(EVT_TIME, owner, 0, 0, 0);
    }
}

// --- Freeing ---------------------------------------------------------------------------------

namespace {

// Removes the face from the parent block of its font or para object.
void unlink_from(cell* face, const char* field) {
    cell* object = face_field(face, field);
    if (!object || !object->is(TYPE_OBJECT)) return;
    cell* held = stack::push_copy(object);
    cell* parent = face_field(held, "parent");
    if (!parent || !parent->is(TYPE_BLOCK)) return;
    cell* block = stack::push_copy(parent);
    const int64_t end = series::total_length(block);
    for (int64_t i = series::clamped_index(block); i < end; ++i) {
        const cell* entry = block::get_cell(block, i);
        if (entry->is(TYPE_OBJECT) && entry->w1 == face->w1) {
            series::remove_range(block, i, 1);
            break;
        }
    }
    if (std::string_view(field) == "font" && series::total_length(block) == 0) {
        cell* font_state = face_field(held, "state");
        if (font_state) *font_state = none::value;
    }
}

// Drops every reference the back-end state holds to the widget, then the widget.
void free_widget(widget* w) {
    backend_state& s = state();
    if (s.focused == w) {
        s.focused = nullptr;
        // Keys go to the focused widget: a focused face taken out of a window leaves the focus
        // with the window itself (quietly: freeing runs no language code), so that Tab, Esc
        // and the event functions still hear the keyboard.
        if (widget* window = w->window ? nullptr : window_of(w->parent)) {
            s.focused = window;
            window->flags |= WIDGET_FOCUSED;
            window->window->focused = window;
        }
    }
    if (s.hovered == w) s.hovered = nullptr;
    if (s.captured == w) s.captured = nullptr;
    if (s.last_window == w) s.last_window = nullptr;
    s.pressed.erase(std::remove(s.pressed.begin(), s.pressed.end(), w), s.pressed.end());
    s.timers.erase(std::remove_if(s.timers.begin(), s.timers.end(),
                                  [w](const timer_record& t) { return t.owner == w; }),
                   s.timers.end());
    for (window_record* record : s.windows) {
        if (record->focused == w) record->focused = nullptr;
    }
    free_cell_array(w->style_cells);
    free_cell_array(w->image_cells);
    w->style_cells = w->image_cells = nullptr;
    if (w->window) {
        window_record* record = w->window;
        s.windows.erase(std::remove(s.windows.begin(), s.windows.end(), record), s.windows.end());
        const bool was_active = s.active == record;
        if (was_active) s.active = nullptr;
        delete record;
        w->window = nullptr;
        delete_widget(w);
        if (!s.windows.empty() && (was_active || !s.active)) activate_window(s.windows.back());
        return;
    }
    delete_widget(w);
}

}  // namespace

void free_widget_tree(cell* face) {
    stack::slot_mark mark;
    cell* held = stack::push_copy(face);
    widget* w = face_handle(held);
    if (!w) return;
    const uint32_t id = w->id;
    // A pane can hold a face that holds it: each face is walked once.
    static std::vector<uint32_t> walking;
    if (std::find(walking.begin(), walking.end(), id) != walking.end()) return;
    walking.push_back(id);
    struct leave {
        ~leave() { walking.pop_back(); }
    } leaving;
    cell* rate = face_field(held, "rate");
    if (rate && !rate->is(TYPE_NONE)) remove_timer(w);
    unlink_from(held, "font");
    unlink_from(held, "para");
    cell* pane = face_field(held, "pane");
    if (pane && pane->is(TYPE_BLOCK)) {
        cell* children = stack::push_copy(pane);
        const int64_t end = series::total_length(children);
        for (int64_t i = series::clamped_index(children); i < end && i < series::total_length(children); ++i) {
            cell* child = stack::push_copy(block::get_cell(children, i));
            if (child->is(TYPE_OBJECT)) free_widget_tree(child);
        }
    }
    if (widget* still = widget_of_id(id)) free_widget(still);
    cell* face_state = face_field(held, "state");
    if (face_state) *face_state = none::value;
}

void destroy_view(cell* face) {
    // Only a window's end ends a loop level: a face taken out of its window's pane leaves
    // that window's loop running.
    const widget* w = face_handle(face);
    const bool window = w && type_is(w, "window");
    free_widget_tree(face);
    if (window) post_quit_msg();
    if (!state().windows.empty()) request_redraw(nullptr);
}

void free_all() {
    backend_state& s = state();
    while (!s.windows.empty()) {
        widget* window = s.windows.back()->window;
        const uint32_t id = window->id;
        stack::slot_mark mark;
        cell* face = stack::push_copy(&window->face);
        free_widget_tree(face);
        // A window whose face no longer names it (its state was replaced) goes alone. The
        // focus events of freeing may have run language code: the window is named by its id.
        if (widget* still = widget_of_id(id)) free_widget(still);
    }
    // Widgets of faces shown without a window.
    widget_table& t = table();
    for (widget* w : t.slots) {
        if (w) free_widget(w);
    }
    s = backend_state{};
}

// --- Frames ----------------------------------------------------------------------------------

void render_tree(widget* w, float x, float y) {
    if (w->flags & WIDGET_HIDDEN) return;
    const uint32_t id = w->id;
    if (w->ui_stale) {
        w->ui_stale = false;
        if (w->update) w->update(w);
        // The UI helper is language code: it may have closed the window.
        if (!(w = widget_of_id(id))) return;
    }
    if (w->render) w->render(x, y, w);
    // Painting may run DRAW blocks (language code): the tree is read again after it.
    if (!(w = widget_of_id(id))) return;
    std::vector<uint32_t> children;
    for (widget* child : children_of(w)) children.push_back(child->id);
    for (uint32_t child_id : children) {
        widget* child = widget_of_id(child_id);
        if (child) render_tree(child, x + child->left, y + child->top);
    }
}

namespace {

bool active_window_box(float* left, float* top, float* right, float* bottom) {
    window_record* record = state().active;
    if (!record || !record->window) return false;
    *left = record->left;
    *top = record->top;
    *right = record->right;
    *bottom = record->bottom;
    return true;
}

void paint_active_window() {
    window_record* record = state().active;
    if (record && record->window) render_tree(record->window, 0, 0);
}

bool focused_shows_caret() {
    widget* focused = state().focused;
    return focused && (focused->flags & WIDGET_CARET);
}

}  // namespace

void install_scene() {
    scene_operations scene;
    scene.active_window_box = &active_window_box;
    scene.paint_active_window = &paint_active_window;
    scene.focused_shows_caret = &focused_shows_caret;
    set_scene(scene);
    set_resize_listener(&send_resize);
}

// --- Collector -------------------------------------------------------------------------------

void mark_widgets() {
    for (widget* w : table().slots) {
        if (!w) continue;
        gc::mark_cells(&w->face, &w->face + 1);
        gc::mark_cells(&w->ui_string, &w->ui_string + 1);
        gc::mark_cells(&w->caret_face, &w->caret_face + 1);
    }
}

}  // namespace zor::tui_backend
