// The View platform routines of the text back-end (see tui-platform.h).
#include "view/tui-platform.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "boot/routine-table.h"
#include "boot/routines/routine-calls.h"
#include "runtime/binding/context.h"
#include "runtime/binding/owner-track.h"
#include "runtime/binding/symbol.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/handle.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/datatypes/word.h"
#include "runtime/errors/raise.h"
#include "runtime/eval/stack.h"
#include "runtime/gc/gc.h"
#include "runtime/text/char-width.h"
#include "view/tui-draw.h"
#include "view/tui-event-loop.h"
#include "view/tui-input.h"
#include "view/tui-terminal.h"
#include "view/tui-widgets.h"

namespace zor::tui_backend {

namespace {

using eval::routine_arguments;
using namespace boot::routine_calls;

// --- Argument checks of the cell-calling routines -------------------------------------------

void expect(const cell* argument, bool accepted, const char* routine, const char* name) {
    // Passing checks return before anything is pushed. Only a failure builds its three error
    // arguments on the evaluation stack: the routine's name, the datatype of the value given and
    // the parameter's name. An integer given to `size-text` as its face is reported with
    // size-text, the integer datatype and face.
    if (accepted) return;
    cell* where = word::push_global(symbol::make(routine));
    cell* type = stack::push_slot();
    *type = datatype::value_of(argument->type());
    cell* word = word::push_global(symbol::make(name));
    raise::throw_error(err::script_expect_arg, where, type, word);
}

void expect_type(const cell* argument, type_id type, const char* routine, const char* name) {
    expect(argument, argument->is(type), routine, name);
}

// Being noreturn, it may end a branch that leaves a variable unset, as size_text does with `text`.
[[noreturn]] void invalid_type(const cell* value) {
    cell* type = stack::push_slot();
    *type = datatype::value_of(value->type());
    raise::throw_error(err::script_invalid_type, type);
}

// The result is the address of the shared none value, not a pushed copy, so a caller must not
// write through it.
cell* none_result() { return &none::value; }

uint64_t answer_none(const routine_arguments&) { return answer(none::value); }

// --- Text layout for the measures -------------------------------------------------------------

struct placed {
    // Lines and columns count from 0. A line feed gets an entry too, with width 0, so entry i of a
    // layout describes character i of the text; text_box_metrics relies on this when it indexes
    // the layout and the code points with the same i.
    int32_t line;
    int32_t column;
    int32_t width;
};

// Lays the text out within the width (0: unlimited): a line feed ends a line, a
// character that would pass the width starts the next one; one wider than the whole
// width ends the layout. Answers the characters placed, in order.
std::vector<placed> lay_out(const std::vector<uint32_t>& text, int32_t width, int32_t& lines, int32_t& widest) {
    std::vector<placed> out;
    int32_t line = 0, column = 0;
    widest = 0;
    for (uint32_t code_point : text) {
        if (code_point == '\n') {
            out.push_back({line, column, 0});
            ++line;
            column = 0;
            continue;
        }
        const int32_t columns = char_width::columns_of_char(code_point);
        if (width > 0 && column + columns > width) {
            // Stopping here leaves the layout shorter than the text, so an index into it has to be
            // bounded by its own size and not by the number of code points.
            if (column == 0) break;
            ++line;
            column = 0;
        }
        out.push_back({line, column, columns});
        column += columns;
        widest = std::max(widest, column);
    }
    // The count includes the line being filled, so an empty text has one line and a text that ends
    // in a line feed has an empty last one: "a" and a line feed make 2.
    lines = line + 1;
    return out;
}

// A cell coordinate from a point2D! coordinate: toward zero, and held to the 32-bit range
// (a NaN is 0), so that a point far off the text still lies past its end.
int32_t cells_of(float v) {
    if (!(v == v)) return 0;
    // The value is compared as a double before the cast, because converting a floating value
    // outside the integer's range is undefined in C++, and a double holds both limits exactly. So
    // 3e9 becomes INT32_MAX and -2.7 becomes -2.
    const double t = std::trunc(static_cast<double>(v));
    if (t >= 2147483647.0) return INT32_MAX;
    if (t <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(t);
}

std::vector<uint32_t> code_points_of(const cell* text) {
    // The code points are read through a pushed copy of the cell, which is dropped again before
    // returning, so the stack is as deep afterwards as it was before.
    cell* held = stack::push_copy(text);
    std::vector<uint32_t> points = string::code_points(held);
    stack::drop_slots(1);
    return points;
}

}  // namespace

// Nothing is cached between calls: the text is laid out afresh from the face's `text` and `size`
// each time. A face without a string text answers none whatever the metric type.
cell* text_box_metrics(cell* face, cell* argument, int32_t type) {
    cell* text = face_field(face, "text");
    if (!text || !text->is(TYPE_STRING)) return none_result();
    // The width stays 0 when the face has no `size` or one that is neither a pair nor a point, and
    // lay_out then wraps nothing. A negative width has the same effect, since lay_out only wraps
    // when the width is above 0.
    int32_t width = 0;
    if (cell* size = face_field(face, "size")) {
        if (size->is(TYPE_PAIR)) width = pair::x_of(size);
        else if (size->is(TYPE_POINT2D)) width = cells_of(point::coordinate(size, 0));
    }
    const std::vector<uint32_t> points = code_points_of(text);
    int32_t lines = 0, widest = 0;
    const std::vector<placed> layout = lay_out(points, width, lines, widest);
    auto push_point = [](int32_t x, int32_t y) {
        cell* c = stack::push_slot();
        return point::set_point2d(c, static_cast<float>(x), static_cast<float>(y));
    };
    // Types 0 and 6 turn a character's index into a position, and 1 and 5 turn a position into an
    // index. Type 2 is a constant, while 3 and 4 report the extent found by the layout. Positions
    // and extents are in cells.
    switch (type) {
        case 0:
        case 6: {
            // The index counts from 1. An argument that is not an integer reads as 0 and so gets
            // the same answer as an index before the text.
            const int32_t n = argument->is(TYPE_INTEGER) ? integer::read_cell(argument) : 0;
            // Without a character to measure, the answer is the first line's start: its top at 0,0
            // for type 0 and its bottom at 0,1 for type 6.
            if (n <= 0 || layout.empty()) return push_point(0, type == 6 ? 1 : 0);
            const placed& last = layout[static_cast<size_t>(std::min<int64_t>(n, int64_t(layout.size()))) - 1];
            return type == 0 ? push_point(last.column, last.line) : push_point(last.column + last.width, last.line + 1);
        }
        case 1:
        case 5: {
            // An argument that is neither a pair nor a point leaves both at 0 and so asks about
            // the start of the text.
            int32_t column = 0, line = 0;
            if (argument->is(TYPE_PAIR)) {
                column = pair::x_of(argument);
                line = pair::y_of(argument);
            } else if (argument->is(TYPE_POINT2D)) {
                column = cells_of(point::coordinate(argument, 0));
                line = cells_of(point::coordinate(argument, 1));
            }
            int64_t index = static_cast<int64_t>(layout.size());  // past the end
            for (size_t i = 0; i < layout.size(); ++i) {
                const placed& p = layout[i];
                if (p.line < line) continue;
                // The line ends before the column (a line feed, or the next line begins).
                if (p.line > line || points[i] == '\n' || p.column + p.width > column) {
                    index = static_cast<int64_t>(i);
                    break;
                }
            }
            int32_t result = static_cast<int32_t>(index + 1);
            // Type 5 names an existing character, so a position past the text's end steps back to
            // the last one: for "abc" type 1 answers 4 and type 5 answers 3. An empty text gives
            // 0. The comparison is with the text's size, because a layout that ended early still
            // has a character at that index.
            if (type == 5 && index >= static_cast<int64_t>(points.size())) --result;
            return integer::push(result);
        }
        case 2: return float_::push(1.0);
        case 3: return push_point(widest, lines);
        case 4: return integer::push(lines);
        default: return none_result();
    }
}

namespace {

// --- Routines of the platform context ------------------------------------------------------------

uint64_t make_null_handle(const routine_arguments&) {
    cell made;
    handle::make_at(&made, 0, handle::KIND_NULL);
    return answer(made);
}

uint64_t get_screen_size(const routine_arguments&) {
    (void)read_console_size();
    cell made;
    pair::make_at(&made, terminal().console_width, terminal().console_height);
    return answer(made);
}

// size-text face value
cell* size_text(cell* arguments) {
    cell* face = arguments;
    cell* value = arguments + 1;
    expect_type(face, TYPE_OBJECT, "size-text", "face");
    // A string given as value is measured in place of the face's own text; none asks for the
    // face's `text`. Other types raise an error, while a face whose text is not a string answers
    // none.
    cell* text;
    if (value->is(TYPE_STRING)) text = value;
    else if (value->is(TYPE_NONE)) text = face_field(face, "text");
    else invalid_type(value);
    if (!text || !text->is(TYPE_STRING)) return none_result();
    const std::vector<uint32_t> points = code_points_of(text);
    const text_extent extent = measure_text(points, 0);
    return point::set_point2d(stack::push_slot(), static_cast<float>(extent.width), static_cast<float>(extent.lines));
}

// on-change-facet owner word value action new index part
cell* on_change_facet(cell* arguments) {
    // The names stand in argument order, so names[i] belongs to arguments + i. The value and the
    // new value may be of any type and are not checked.
    const char* names[] = {"owner", "word", "value", "action", "new", "index", "part"};
    expect_type(arguments, TYPE_OBJECT, "on-change-facet", names[0]);
    // The word is accepted by its canonical id rather than by one datatype, and 0 is the refusal.
    expect(arguments + 1, canonical_word(arguments + 1) != 0, "on-change-facet", names[1]);
    expect_type(arguments + 3, TYPE_WORD, "on-change-facet", names[3]);
    expect_type(arguments + 5, TYPE_INTEGER, "on-change-facet", names[5]);
    expect_type(arguments + 6, TYPE_INTEGER, "on-change-facet", names[6]);
    // A none in the `new` position reaches update_facet as a null pointer, so the two cannot be
    // told apart there.
    const cell* new_value = arguments[4].is(TYPE_NONE) ? nullptr : arguments + 4;
    update_facet(arguments, arguments + 1, arguments + 2, arguments + 3, new_value, integer::read_cell(arguments + 5),
                 integer::read_cell(arguments + 6));
    return none_result();
}

uint64_t update_font(const routine_arguments& arguments) {
    cell* font = cell_argument(arguments, 0);
    const int32_t flags = integer_argument(arguments, 1);
    // The number is compared as a whole, not bit by bit: 4 leaves the font's state as it is,
    // although 5 clears it.
    if (flags == 0 || flags == 1 || flags == 2 || flags == 3 || flags == 5) {
        if (cell* font_state = face_field(font, "state")) *font_state = none::value;
    }
    return answer(none::value);
}

// This only records the change: CHANGE_PARA is added to the integer in the face's state block, and
// nothing is redrawn here. A face without such a block is left alone.
uint64_t update_para(const routine_arguments& arguments) {
    cell* face = cell_argument(arguments, 0);
    cell* face_state = face_field(face, "state");
    if (face_state && face_state->is(TYPE_BLOCK) && block::rest_length(face_state) >= 2) {
        // The flags are the second value from the block's current position, not from its head; the
        // length test above guarantees that it exists.
        cell* changes = block::get_cell(face_state, series::index_of(face_state) + 1);
        if (changes->is(TYPE_INTEGER)) {
            // Bits set by earlier changes are kept, so several changes can gather in the one
            // integer.
            integer::set_cell(changes, static_cast<int32_t>(static_cast<uint32_t>(integer::read_cell(changes)) |
                                                            CHANGE_PARA));
        }
    }
    return answer(none::value);
}

uint64_t destroy_view_routine(const routine_arguments& arguments) {
    destroy_view(cell_argument(arguments, 0));
    return answer(none::value);
}

uint64_t detach_image(const routine_arguments& arguments) {
    owner_track::clear_owner_deep(cell_argument(arguments, 0));
    return answer(none::value);
}

bool is_screen(const cell* face) { return is_word_named(face_field(face, "type"), "screen"); }

// update-view face
cell* update_view_routine(cell* arguments) {
    cell* value = arguments;
    if (value->is(TYPE_BLOCK)) {
        // The whole block is checked before the first update, so a value that is no object raises
        // its error while all the faces are still untouched.
        const int64_t end = series::total_length(value);
        for (int64_t i = series::clamped_index(value); i < end; ++i) {
            const cell* face = block::get_cell(value, i);
            if (!face->is(TYPE_OBJECT)) invalid_type(face);
        }
        // The length is read again on each round, unlike in the checking loop, so a block that
        // gets shorter during an update is not read past its new end.
        for (int64_t i = series::clamped_index(value); i < series::total_length(value); ++i) {
            // The face is worked on through a pushed copy, which does not depend on the block's
            // slot keeping its value while update_view runs.
            cell* face = stack::push_copy(block::get_cell(value, i));
            cell* face_state = face_field(face, "state");
            // A face in the block without a state block is passed over in silence.
            if (face_state && face_state->is(TYPE_BLOCK)) update_view(face);
            stack::drop_slots(1);
        }
    } else if (value->is(TYPE_OBJECT)) {
        // A screen face is accepted but not updated, so it raises no error.
        if (!is_screen(value)) update_view(value);
    } else {
        invalid_type(value);
    }
    return none_result();
}

// A window handle carries a widget's id, not its address, so the widget is looked up at each use.
// A handle of another kind, such as the one make_null_handle makes, gives null, and the callers
// have to test for it.
widget* widget_of_handle(const cell* h) {
    return handle::kind_of(h) == handle::KIND_WINDOW ? widget_of_id(handle::value_of(h)) : nullptr;
}

uint64_t refresh_window(const routine_arguments& arguments) {
    if (widget* w = widget_of_handle(cell_argument(arguments, 0))) request_redraw(w);
    return answer(unset_value());
}

uint64_t redraw(const routine_arguments& arguments) {
    // The argument is a face here, where refresh_window takes a handle; either does nothing when
    // no widget is found.
    if (widget* w = face_handle(cell_argument(arguments, 0))) request_redraw(w);
    return answer(unset_value());
}

uint64_t show_window(const routine_arguments& arguments) {
    if (widget* w = widget_of_handle(cell_argument(arguments, 0))) {
        // Showing the window that is already active only redraws it: activating it again
        // would move its focus out and back in (an unfocus and a focus event at every
        // `show` of a window) and forget the pointer's hover and capture in mid-drag.
        window_record* record = record_of(w);
        if (record && record != state().active) activate_window(record);
        // The widget is looked up again through the handle instead of reusing w, so a window that
        // closed while it was being activated gets no redraw request.
        if ((w = widget_of_handle(cell_argument(arguments, 0)))) request_redraw(w);
    }
    return answer(none::value);
}

uint64_t make_view_routine(const routine_arguments& arguments) {
    cell* face = cell_argument(arguments, 0);
    // A null handle for the parent becomes a null pointer, which is handed on to make_view.
    widget* parent = widget_of_handle(cell_argument(arguments, 1));
    widget* w = make_view(face, parent);
    // A widget closed again by the events of its own set-up is named by no handle.
    cell made;
    // Without a widget the result is still a handle of the window kind, but with the value 0, so a
    // caller cannot detect the case by the kind alone.
    handle::make_at(&made, w ? w->id : 0, handle::KIND_WINDOW);
    return answer(made);
}

// The text back-end has no surface for images: the commands are checked, nothing is
// painted on them. An empty image is left alone; any other is reported to its owner as
// poked whole (index and part -1), as a drawing back-end that writes pixels would.
uint64_t draw_image(const routine_arguments& arguments) {
    cell* image = cell_argument(arguments, 0);
    cell* commands = cell_argument(arguments, 1);
    if (zor::image::width_of(image) == 0 || zor::image::height_of(image) == 0) return answer(unset_value());
    do_draw(image, commands);
    series::notify(image, series::POKE, image, -1, -1);
    return answer(unset_value());
}

uint64_t draw_face(const routine_arguments& arguments) {
    cell* flags = face_field(cell_argument(arguments, 0), "flags");
    if (flags) (void)get_flags(flags);
    return answer(unset_value());
}

// The argument is read as a raw number and the answer is a raw 1 or 0, not a cell; the routine's
// TYPE_LOGIC entry in VIEW_ROUTINES goes with this form.
uint64_t do_event_loop(const routine_arguments& arguments) { return do_events(arguments.values[0] != 0) ? 1 : 0; }

uint64_t exit_event_loop(const routine_arguments&) {
    post_quit_msg();
    return answer(unset_value());
}

// request-font font selected mono?
cell* request_font(cell* arguments) {
    expect_type(arguments, TYPE_OBJECT, "request-font", "font");
    expect_type(arguments + 2, TYPE_LOGIC, "request-font", "mono?");
    // No dialog is opened: the font passed in is itself the answer.
    return arguments;
}

// TUI-helpers/<name>, pushed, or none.
cell* tui_helper(const char* name) {
    // The helper is looked up by name at each call, and a missing context, a missing field or a
    // field that is not a function all give a null pointer. Callers must test for it before
    // calling.
    int32_t id = symbol::find("TUI-helpers");
    cell* helpers = id ? context::value_of_symbol(context::global, id) : nullptr;
    if (!helpers || !helpers->is(TYPE_OBJECT)) return nullptr;
    cell* function = face_field(helpers, name);
    return function && function->is(TYPE_FUNCTION) ? stack::push_copy(function) : nullptr;
}

// A copy of a series (through `copy`), or the value itself.
cell* copy_of(const cell* value) {
    cell* held = stack::push_copy(value);
    if (!series::is_series_type(value->type())) return held;
    int32_t id = symbol::find("copy");
    cell* copy = id ? context::value_of_symbol(context::global, id) : nullptr;
    // While `copy` has no value, the series itself is answered, so the caller then shares it.
    if (!copy || copy->is(TYPE_UNSET)) return held;
    return call_function(stack::push_copy(copy), {held});
}

// request-file title name filter save? multi?
cell* request_file(cell* arguments) {
    expect_type(arguments + 3, TYPE_LOGIC, "request-file", "save?");
    expect_type(arguments + 4, TYPE_LOGIC, "request-file", "multi?");
    cell* function = tui_helper("request-file");
    // The dialog is written in the language itself, so without its helper function there is
    // nothing to fall back on and the request raises an error.
    if (!function) raise::throw_error(err::internal_not_done);
    // The name goes to the helper as a copy, so that changes made to it there do not reach the
    // caller's own series.
    cell* name = copy_of(arguments + 1);
    return call_function(function, {&none::value, name, &none::value, arguments + 3, arguments + 4});
}

// request-dir title dir filter keep? multi?
cell* request_dir(cell* arguments) {
    expect_type(arguments + 3, TYPE_LOGIC, "request-dir", "keep?");
    expect_type(arguments + 4, TYPE_LOGIC, "request-dir", "multi?");
    cell* function = tui_helper("request-dir");
    if (!function) raise::throw_error(err::internal_not_done);
    // The title, the directory and the filter are passed as none; only the two logic values come
    // from the caller.
    return call_function(function, {&none::value, &none::value, &none::value, arguments + 3, arguments + 4});
}

// text-box-metrics box arg0 type
cell* text_box_metrics_routine(cell* arguments) {
    expect_type(arguments, TYPE_OBJECT, "text-box-metrics", "box");
    expect_type(arguments + 2, TYPE_INTEGER, "text-box-metrics", "type");
    cell* type = face_field(arguments, "type");
    // A box without a `type` field is reported with none, which keeps a null pointer out of the
    // error's arguments.
    if (!is_word_named(type, "rich-text")) raise::throw_error(err::script_face_type, type ? type : &none::value);
    return text_box_metrics(arguments, arguments + 1, integer::read_cell(arguments + 2));
}

uint64_t answer_unset(const routine_arguments&) { return answer(unset_value()); }
uint64_t answer_false(const routine_arguments&) { return 0; }

// --- Global routines -------------------------------------------------------------------------

cell* event_q(cell* arguments) { return arguments->is(TYPE_EVENT) ? &logic::true_value : &logic::false_value; }

// find-flag? flags flag
cell* find_flag_q(cell* arguments) {
    const cell* flags = arguments;
    const int32_t wanted = canonical_word(arguments + 1);
    // Leaving at 0 keeps a flag that is no word from matching another value whose canonical id is
    // also 0.
    if (wanted == 0) return &logic::false_value;
    if (flags->is(TYPE_WORD)) return canonical_word(flags) == wanted ? &logic::true_value : &logic::false_value;
    if (flags->is(TYPE_BLOCK)) {
        const int64_t end = series::total_length(flags);
        // The search starts at the block's current position, so flags before it do not count.
        for (int64_t i = series::clamped_index(flags); i < end; ++i) {
            const cell* entry = block::get_cell(flags, i);
            if ((entry->is(TYPE_WORD) || entry->is(TYPE_LIT_WORD)) && canonical_word(entry) == wanted) {
                return &logic::true_value;
            }
        }
    }
    return &logic::false_value;
}

// --- TUI-helpers routines ---------------------------------------------------------------------

uint64_t focused_q(const routine_arguments& arguments) {
    return has_focus(face_handle(cell_argument(arguments, 0))) ? 1 : 0;
}

uint64_t widget_data(const routine_arguments& arguments) {
    widget* w = face_handle(cell_argument(arguments, 0));
    // The cast through int64_t extends the sign, so a negative line would survive in the 64-bit
    // result. A face without a widget reads as 0.
    return static_cast<uint64_t>(static_cast<int64_t>(w ? w->first_line : 0));
}

uint64_t set_face_ui(const routine_arguments& arguments) {
    if (widget* w = face_handle(cell_argument(arguments, 0))) w->ui_string = *cell_argument(arguments, 1);
    return answer(unset_value());
}

// --- Start-up ---------------------------------------------------------------------------------

// _gui-init platform: the back-end's start-up: the version fields of the platform
// context, the colour level, and the collector's view of the widgets.
uint64_t gui_init(const routine_arguments& arguments) {
    bool marking = false;
    // Looking for the callback first lets the start-up run more than once without registering
    // mark_widgets twice.
    for (int i = 0; i < gc::mark_callback_count(); ++i) marking = marking || gc::mark_callback_at(i) == &mark_widgets;
    if (!marking) gc::add_mark_callback(&mark_widgets);
    install_scene();
    cell* platform = cell_argument(arguments, 0);
    stack::slot_mark mark;
    cell* held = stack::push_copy(platform);
    const int32_t version[3] = {10, 10, 10};
    // Each field is written only if the context has it. The version becomes the tuple 10.10.10.
    if (cell* field = face_field(held, "version")) *field = *tuple::push_from_ints(3, version);
    if (cell* field = face_field(held, "build")) integer::make_in(field, 1000);
    if (cell* field = face_field(held, "product")) integer::make_in(field, 0);
    // The colour level is asked of a helper function; if that is missing or answers something
    // other than an integer, the terminal keeps the colour mode it had.
    if (cell* check = tui_helper("check-color-support")) {
        cell* level = call_function(check, {});
        if (level->is(TYPE_INTEGER)) terminal().color_mode = integer::read_cell(level);
    }
    return answer(unset_value());
}

// Each entry gives a name, the code, whether the code takes and returns cells directly, and the
// type of a raw result. The flag must fit the signature: true for a function from cell* to cell*,
// false for one that takes routine_arguments. The last value is -1 where the result is a cell, and
// a type where the function returns a bare number.
const boot::boot_routine VIEW_ROUTINES[] = {
    {"gui/make-null-handle", code_of<&make_null_handle>(), false, -1},
    {"gui/fetch-all-screens", code_of<&answer_none>(), false, -1},
    {"gui/get-screen-size", code_of<&get_screen_size>(), false, -1},
    {"gui/size-text", code_of<&size_text>(), true, -1},
    {"gui/on-change-facet", code_of<&on_change_facet>(), true, -1},
    {"gui/update-text", code_of<&answer_none>(), false, -1},
    {"gui/update-font", code_of<&update_font>(), false, -1},
    {"gui/update-para", code_of<&update_para>(), false, -1},
    {"gui/destroy-view", code_of<&destroy_view_routine>(), false, -1},
    {"gui/detach-image", code_of<&detach_image>(), false, -1},
    {"gui/update-view", code_of<&update_view_routine>(), true, -1},
    {"gui/refresh-window", code_of<&refresh_window>(), false, -1},
    {"gui/redraw", code_of<&redraw>(), false, -1},
    {"gui/show-window", code_of<&show_window>(), false, -1},
    {"gui/make-view", code_of<&make_view_routine>(), false, -1},
    {"gui/draw-image", code_of<&draw_image>(), false, -1},
    {"gui/draw-face", code_of<&draw_face>(), false, -1},
    {"gui/do-event-loop", code_of<&do_event_loop>(), false, TYPE_LOGIC},
    {"gui/exit-event-loop", code_of<&exit_event_loop>(), false, -1},
    {"gui/request-font", code_of<&request_font>(), true, -1},
    {"gui/request-file", code_of<&request_file>(), true, -1},
    {"gui/request-dir", code_of<&request_dir>(), true, -1},
    {"gui/text-box-metrics", code_of<&text_box_metrics_routine>(), true, -1},
    {"gui/update-scroller", code_of<&answer_none>(), false, -1},
    {"gui/set-dark-mode", code_of<&answer_unset>(), false, -1},
    {"gui/support-dark-mode?", code_of<&answer_false>(), false, TYPE_LOGIC},
    {"gui/toggle-GPU", code_of<&answer_unset>(), false, -1},
    {"gui/init", code_of<&gui_init>(), false, -1},
    {"gui/event?", code_of<&event_q>(), true, -1},
    {"gui/send-event-os", code_of<&answer_false>(), false, TYPE_LOGIC},
    {"gui/find-flag?", code_of<&find_flag_q>(), true, -1},
    {"TUI-helpers/focused?", code_of<&focused_q>(), false, TYPE_LOGIC},
    {"TUI-helpers/widget-data", code_of<&widget_data>(), false, TYPE_INTEGER},
    {"TUI-helpers/set-face-ui", code_of<&set_face_ui>(), false, -1},
};

}  // namespace

void register_view_routines() {
    boot::register_routines(VIEW_ROUTINES);
}

}  // namespace zor::tui_backend
