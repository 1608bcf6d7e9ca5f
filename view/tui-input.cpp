// Terminal input, the event! values of the back-end and the routing of events (see
// tui-input.h).
#include "view/tui-input.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "platform/key-decoder.h"
#include "runtime/binding/context.h"
#include "runtime/binding/symbol.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/event.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/word.h"
#include "runtime/errors/raise.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/stack.h"
#include "runtime/eval/throw.h"
#include "runtime/eval/tracing.h"
#include "view/tui-frame.h"
#include "view/tui-screen.h"
#include "view/tui-terminal.h"

namespace zor::tui_backend {

namespace {

// The position decides the code: the entry at index i names type i + 1, so EVT_DOWN (1) reads
// "down" and EVT_SCROLL (35) reads "scroll". A new type needs its name at the same place here as
// in the enum; a name too few would leave a null pointer at the end without a compile error.
constexpr const char* EVENT_TYPE_NAMES[EVT_TYPE_COUNT] = {
    "down",    "up",       "mid-down", "mid-up",  "alt-down",  "alt-up",  "aux-down", "aux-up",  "click",
    "dbl-click", "wheel",  "over",     "key",     "key-down",  "key-up",  "ime",      "focus",   "unfocus",
    "enter",   "zoom",     "pan",      "rotate",  "two-tap",   "press-tap", "select", "change",  "menu",
    "close",   "move",     "resize",   "moving",  "resizing",  "time",    "drawing",  "scroll",
};

struct key_entry {
    int32_t code;
    const char* name;
};
// The codes have a gap at -30, so key_name searches the table instead of computing an index, and a
// code without an entry gets null.
constexpr key_entry KEY_NAMES[] = {
    {-20, "up"},     {-21, "down"},   {-22, "right"},     {-23, "left"},     {-24, "end"},
    {-25, "home"},   {-26, "insert"}, {-27, "delete"},    {-28, "page-up"},  {-29, "page-down"},
    {-31, "F1"},     {-32, "F2"},     {-33, "F3"},        {-34, "F4"},       {-35, "F5"},
    {-36, "F6"},     {-37, "F7"},     {-38, "F8"},        {-39, "F9"},       {-40, "F10"},
    {-41, "F11"},    {-42, "F12"},
};

constexpr uint8_t ESC = 0x1B;

}  // namespace

const char* event_type_name(int32_t code) {
    return code >= 1 && code <= EVT_TYPE_COUNT ? EVENT_TYPE_NAMES[code - 1] : nullptr;
}

int32_t event_type_code(const cell* word) {
    const int32_t id = canonical_word(word);
    if (id != 0) {
        for (int32_t code = 1; code <= EVT_TYPE_COUNT; ++code) {
            // The search asks for a symbol without making one, and a name no symbol exists for is
            // skipped. Comparing canonical ids lets another spelling of the same word match.
            int32_t known = symbol::find(EVENT_TYPE_NAMES[code - 1]);
            if (known != 0 && symbol::canonical_id(known) == id) return code;
        }
    }
    // Reached for an id of 0 as well as for an unknown word. There is no return after it, so the
    // function relies on this call throwing.
    raise::throw_error(err::script_not_event_type, word);
}

const char* key_name(int32_t code) {
    for (const key_entry& entry : KEY_NAMES) {
        if (entry.code == code) return entry.name;
    }
    return nullptr;
}

// --- Decoding ---------------------------------------------------------------------------------

namespace {

// The function keys of ESC [ n ~.
int32_t function_key_of_number(int32_t n) {
    // The numbering has holes at 16 and 22. The answer 0 means no function key, and decode_csi
    // then hands the sequence to the key decoder.
    switch (n) {
        case 11: return -31;
        case 12: return -32;
        case 13: return -33;
        case 14: return -34;
        case 15: return -35;
        case 17: return -36;
        case 18: return -37;
        case 19: return -38;
        case 20: return -39;
        case 21: return -40;
        case 23: return -41;
        case 24: return -42;
        default: return 0;
    }
}

// A key decoded by the console's key decoder: a character or a special key.
void key_from_code(int32_t code, input_event& out) {
    // KEY_NONE leaves the kind at NONE, so the bytes are consumed without an event. Negative codes
    // are special keys and go to code; the others are characters and go to key, which is how
    // send_key tells them apart.
    if (code == key_decoder::KEY_NONE) return;
    out.kind = input_event::KEY;
    if (code < 0) out.code = code;
    else out.key = code;
}

// Collects up to three numeric parameters, then lets the final byte and the parameter count choose
// the event. ESC [ < 0 ; 5 ; 3 M gives params {0, 5, 3}, count 3 and press true, and takes 9
// bytes. The caller has already checked the first two bytes.
size_t decode_csi(const uint8_t* bytes, size_t n, bool complete, input_event& out) {
    size_t i = 2;
    // The SGR mouse mark: reports are read by their parameters and final byte alone, and
    // no key begins with it.
    const bool marked = i < n && bytes[i] == '<';
    if (marked) ++i;
    int32_t params[3] = {0, 0, 0};
    int count = 0;
    bool in_number = false;
    for (; i < n; ++i) {
        const uint8_t byte = bytes[i];
        // The answer excludes the escape, so the next decode starts with it. The abandoned part is
        // consumed with kind NONE; i is at least 2 here, so the parse still advances.
        if (byte == ESC) return i;  // an escape inside abandons the sequence
        if (byte >= '0' && byte <= '9') {
            if (!in_number) {
                in_number = true;
                ++count;
            }
            // Digits stop being added once a value reaches 100000, so the largest possible value
            // is 999999 and no input can overflow the int32_t. Parameters after the third are
            // counted but not stored, which makes the exact count tests below fail for them.
            if (count <= 3 && params[count - 1] < 100000) params[count - 1] = params[count - 1] * 10 + (byte - '0');
            continue;
        }
        if (byte == ';') {
            // For "5;;3" the second semicolon counts the empty middle parameter, giving count 3
            // and params {5, 0, 3}. An empty parameter just before the final byte is not counted.
            if (!in_number) ++count;  // an empty parameter
            in_number = false;
            continue;
        }
        // Bytes outside the final range, and a further '[', are passed over, so the scan runs on
        // to the byte that really ends the sequence.
        if (byte >= 64 && byte <= 126 && byte != '[') break;
    }
    if (i >= n) return complete ? n : 0;
    const uint8_t final = bytes[i];
    const size_t length = i + 1;
    // The count must be exactly 3, so a sequence that ends in M or m with other parameters falls
    // through to the key handling.
    if ((final == 'M' || final == 'm') && count == 3) {
        out.kind = input_event::MOUSE;
        std::copy(params, params + 3, out.params);
        out.press = final == 'M';
        return length;
    }
    if (final == 'R' && count == 2) {
        out.kind = input_event::CURSOR_REPORT;
        out.params[0] = params[0];
        out.params[1] = params[1];
        return length;
    }
    if (marked) return length;
    if (final == 'Z' && count == 0) {
        out.kind = input_event::KEY;
        out.code = CODE_SHIFT_TAB;
        return length;
    }
    if (final == '~') {
        // Only the first parameter is looked at: ESC [ 15 ~ and ESC [ 15 ; 5 ~ both give -35, F5.
        // Numbers outside the function key table go on to the decoder below.
        if (int32_t key = function_key_of_number(params[0])) {
            out.kind = input_event::KEY;
            out.code = key;
            return length;
        }
    }
    // The decoder sees just this unit's bytes, marked complete, and its own consumed count is
    // ignored: the length found by the scan is what moves the buffer on.
    key_from_code(key_decoder::decode_key(bytes, length, true).code, out);
    return length;
}

// A device control string or an operating system command: skipped up to its terminator.
size_t skip_string(const uint8_t* bytes, size_t n, bool complete) {
    for (size_t i = 2; i < n; ++i) {
        if (bytes[i] == 0x07 && bytes[1] == ']') return i + 1;
        if (bytes[i] == ESC && i + 1 < n && bytes[i + 1] == '\\') return i + 2;
    }
    return complete ? n : 0;
}

}  // namespace

size_t decode_input(const uint8_t* bytes, size_t n, bool complete, input_event& out) {
    // Clearing the event first means that a path which sets nothing answers kind NONE.
    out = input_event{};
    if (n == 0) return 0;
    const uint8_t first = bytes[0];
    if (first == ESC) {
        if (n == 1) {
            if (!complete) return 0;
            out.kind = input_event::KEY;
            out.key = ESC;
            return 1;
        }
        const uint8_t second = bytes[1];
        if (second == 'P' || second == ']') return skip_string(bytes, n, complete);
        if (second == '[') return decode_csi(bytes, n, complete, out);
        if (second == 'O') {
            if (n < 3) return complete ? n : 0;
            if (bytes[2] >= 'P' && bytes[2] <= 'S') {
                out.kind = input_event::KEY;
                // The letters P to S follow each other as the codes do: 'R' is two after 'P' and
                // gives -33, F3.
                out.code = -31 - (bytes[2] - 'P');
                return 3;
            }
            key_from_code(key_decoder::decode_key(bytes, 3, true).code, out);
            return 3;
        }
        key_decoder::decoded d = key_decoder::decode_key(bytes, n, complete);
        if (d.consumed == 0) return 0;
        key_from_code(d.code, out);
        return d.consumed;
    }
    if (first < 32 || first == 127) {
        out.kind = input_event::KEY;
        // Backspace sent as 8 is folded into 127, and a line feed into 13, so later code handles
        // one value for each key. A zero byte yields key 0, which send_key drops.
        out.key = first == 8 ? 127 : first == 10 ? 13 : first;
        return 1;
    }
    // A character cut off at the end of the bytes waits for the rest, however long it
    // takes: a terminal hands a character's bytes over together or soon after, and a
    // byte that can start no character (or a start followed by anything else) is
    // replaced at once.
    key_decoder::decoded d = key_decoder::decode_utf8(bytes, n, false);
    if (d.consumed == 0) return 0;
    out.kind = input_event::KEY;
    out.key = d.code;
    return d.consumed;
}

// --- The input buffer -------------------------------------------------------------------------

namespace {

// The one buffer shared by appending, parsing and clearing. Bytes before start are already taken
// and are erased only when a parse runs out of whole units, so start and bytes must be changed
// together.
struct input_state {
    std::string bytes;
    // The first byte not yet taken by a parse. Every parse, a nested one too (an actor's
    // wait runs a pass), reads on from here, so no unit is dispatched twice.
    size_t start = 0;
    uint32_t generation = 0;  // counts clears, so a parse notices one made by a nested loop
    // Compared with the next report in mouse_report: a different state is a button change, the
    // same state is a movement with the button held.
    bool button_down = false;
};

input_state& input() {
    static input_state s;
    return s;
}

}  // namespace

void append_input(std::string_view bytes) { input().bytes.append(bytes); }

namespace {
void note_position_answer() {
    int32_t& unanswered = terminal().unanswered_position_questions;
    // A report that answers no counted question leaves the count at 0 instead of making it
    // negative.
    if (unanswered > 0) --unanswered;
}
}  // namespace

void clear_input() {
    input().bytes.clear();
    input().start = 0;
    // Tells a parse_input further up the call stack that the buffer it was reading is gone, so it
    // returns instead of going on.
    ++input().generation;
}

// Bytes already taken but not yet erased are not counted.
size_t pending_input() { return input().bytes.size() - input().start; }

void reset_input_state() {
    clear_input();
    input().button_down = false;
}

namespace {

// Decodes the buffer's next unit and moves past it; false when no whole unit is left.
bool take_unit(input_state& in, bool complete, input_event& event) {
    if (in.start >= in.bytes.size()) return false;
    event = input_event{};
    // The pointer is fetched anew for each unit, since a dispatch in between may append to the
    // string or erase from it and so move its storage.
    const auto* data = reinterpret_cast<const uint8_t*>(in.bytes.data());
    const size_t taken = decode_input(data + in.start, in.bytes.size() - in.start, complete, event);
    in.start += taken;
    return taken > 0;
}

void drop_taken_units(input_state& in) {
    // A nested parse may do this while an outer one is still looping. Resetting start together
    // with the erase lets the outer loop go on at the right byte.
    in.bytes.erase(0, in.start);
    in.start = 0;
}

}  // namespace

// Unlike parse_input this dispatches nothing and leaves the view placement alone. A unit cut off
// at the end stays in the buffer, since complete is false.
void take_position_answers() {
    input_state& in = input();
    input_event event;
    while (take_unit(in, false, event)) {
        if (event.kind == input_event::CURSOR_REPORT) note_position_answer();
    }
    drop_taken_units(in);
}

void parse_input(bool complete) {
    input_state& in = input();
    const uint32_t generation = in.generation;
    input_event event;
    // Each unit is taken before its dispatch runs language code, which may parse on.
    while (take_unit(in, complete, event)) {
        switch (event.kind) {
            // A null widget means the focused one, looked up for each key, so a focus change made
            // by one key applies to the next key of the same input.
            case input_event::KEY: send_key(nullptr, event.key, event.code); break;
            case input_event::MOUSE:
                mouse_report(event.params[0], event.params[1], event.params[2], event.press);
                break;
            case input_event::CURSOR_REPORT:
                // Reports count from 1 and the placement from 0: a report of row 5 gives
                // view_top_row 4, which mouse_report later subtracts from pointer rows.
                terminal().view_top_row = event.params[0] - 1;
                terminal().view_left_col = event.params[1] - 1;
                note_position_answer();
                break;
            case input_event::NONE: break;
        }
        // A nested loop emptied the buffer: what it held is gone.
        if (in.generation != generation) return;
    }
    drop_taken_units(in);
}

// --- Event records ----------------------------------------------------------------------------

namespace {

// Recent event records by number: an event value reads its record while the record is
// still in the ring.
constexpr uint32_t RING_SIZE = 64;
// Keeps the widget's id rather than a pointer, so reading an old event after its widget is gone
// finds no widget instead of touching freed memory. Number 0 marks an unused slot.
struct kept_record {
    uint32_t number = 0;
    uint32_t widget_id = 0;
    float x = 0, y = 0;
    int32_t key = 0;
    float delta = 0;
};
std::array<kept_record, RING_SIZE> ring;
uint32_t next_number = 1;

const kept_record* kept(uint32_t number) {
    // Numbers 64 apart share a slot: record 70 overwrites record 6 in slot 6, and from then on the
    // number check answers null for 6.
    const kept_record& r = ring[number % RING_SIZE];
    return number != 0 && r.number == number ? &r : nullptr;
}

constexpr uint32_t TYPE_SHIFT = 8;
constexpr uint32_t TYPE_MASK = 0xFF00;

int32_t type_code_of(const cell* event) {
    if (event->w3 & event::FLAG_SCRIPT_MADE) return static_cast<int32_t>(event->w1 & 0xFF);
    return static_cast<int32_t>((event->w3 & TYPE_MASK) >> TYPE_SHIFT);
}

cell* push_word(const char* name) { return word::push_global(symbol::make(name)); }

struct flag_word {
    uint32_t bit;
    const char* name;
};
// The order here is the order of the words in the block that event_field builds for the flags.
constexpr flag_word FLAG_WORDS[] = {
    {EVENT_AWAY, "away"},       {EVENT_DOWN, "down"},       {EVENT_MID_DOWN, "mid-down"}, {EVENT_ALT_DOWN, "alt-down"},
    {EVENT_AUX_DOWN, "aux-down"}, {EVENT_CONTROL, "control"}, {EVENT_SHIFT, "shift"},     {EVENT_ALT, "alt"},
};
// The bits of the tests away? down? mid-down? alt-down? aux-down? ctrl? shift?.
constexpr uint32_t TEST_BITS[] = {EVENT_AWAY, EVENT_DOWN, EVENT_MID_DOWN, EVENT_ALT_DOWN,
                                  EVENT_AUX_DOWN, EVENT_CONTROL, EVENT_SHIFT};

}  // namespace

uint32_t record_event(const event_record& record) {
    uint32_t number = next_number++;
    // Number 0 stands for no record, so the counter skips it when it wraps around.
    if (next_number == 0) next_number = 1;
    ring[number % RING_SIZE] = kept_record{number, record.target ? record.target->id : 0, record.x, record.y,
                                           record.key, record.delta};
    return number;
}

cell* event_type_word(const cell* event) {
    const char* name = event_type_name(type_code_of(event));
    return name ? push_word(name) : &none::value;
}

void set_event_type(cell* event, const cell* word) {
    // A word that names no event type raises here, before the event is changed.
    const uint32_t code = static_cast<uint32_t>(event_type_code(word));
    if (event->w3 & event::FLAG_SCRIPT_MADE) event->w1 = code;
    else event->w3 = (event->w3 & ~TYPE_MASK) | (code << TYPE_SHIFT);
}

// The accessor number picks the field. Type and flags come from the event value itself and outlive
// the ring; face, offset, key and wheel delta need the record, and once it is overwritten they
// read as none or zero.
cell* event_field(const cell* event, int accessor) {
    const kept_record* r = kept(event->w1);
    const uint32_t flags = event->w3;
    switch (accessor) {
        case 1: return event_type_word(event);
        case 2: {
            // Two things can be missing: the record may be overwritten, or the widget with that id
            // may no longer exist. Both read as none.
            widget* w = r ? widget_of_id(r->widget_id) : nullptr;
            return w ? stack::push_copy(&w->face) : &none::value;
        }
        case 4: {
            // A pointer over a face placed far off the screen lies far inside it, maybe
            // beyond the 32-bit range of a pair.
            return pair::push(r ? whole_cells(r->x) : 0, r ? whole_cells(r->y) : 0);
        }
        case 5: {
            const int32_t key = r ? r->key : 0;
            if (flags & EVENT_SPECIAL_KEY) {
                const char* name = key_name(key);
                return name ? push_word(name) : &none::value;
            }
            cell* c = stack::push_slot();
            *c = cell{TYPE_CHAR, 0, static_cast<uint32_t>(key), 0};
            return c;
        }
        case 6:
            // The same accessor gives the wheel's delta as a float for a wheel event and the key
            // code as an integer for other types.
            if (type_code_of(event) == EVT_WHEEL) return float_::push(r ? r->delta : 0.0);
            return integer::push(r ? r->key : 0);
        case 7: {
            cell* made = block::push_empty(4);
            for (const flag_word& f : FLAG_WORDS) {
                if (!(flags & f.bit)) continue;
                cell* word = push_word(f.name);
                block::append_copy(made, word);
                // The word's slot is dropped after the copy, so the block is on top of the stack
                // again for the next word and for the caller.
                stack::drop_slots(1);
            }
            return made;
        }
        case 8: case 9: case 10: case 11: case 12: case 13: case 14:
            // Accessor 8 reads the first entry, away, and 14 the seventh, shift. The case labels
            // and the table must grow together.
            return (flags & TEST_BITS[accessor - 8]) ? &logic::true_value : &logic::false_value;
        default: return &none::value;  // window, orientation
    }
}

// --- Dispatch ---------------------------------------------------------------------------------

namespace {

// system/view/awake, pushed, or null when it is no function.
cell* awake_function() {
    // Each step of the path is checked for presence and type. If one fails, the answer is null and
    // nothing has been pushed.
    int32_t id = symbol::find("system");
    if (id == 0) return nullptr;
    cell* system = context::value_of_symbol(context::global, id);
    if (!system || !system->is(TYPE_OBJECT)) return nullptr;
    cell* view = face_field(system, "view");
    if (!view || !view->is(TYPE_OBJECT)) return nullptr;
    cell* awake = face_field(view, "awake");
    if (!awake || !awake->is(TYPE_FUNCTION)) return nullptr;
    return stack::push_copy(awake);
}

}  // namespace

// Builds a two-value block of the awake function and the new event and evaluates it behind the
// barrier. Without a target or an awake function it answers 0 and uses up no record number.
int dispatch_event(int32_t type, event_record* record, uint32_t flags) {
    if (!record->target) return 0;
    stack::slot_mark mark;
    cell* awake = awake_function();
    if (!awake) return 0;
    cell* event = stack::push_slot();
    *event = cell{TYPE_EVENT, record_event(*record), 0,
                  (flags & ~(event::FLAG_SCRIPT_MADE | TYPE_MASK)) | (static_cast<uint32_t>(type) << TYPE_SHIFT)};
    cell* code = block::push_empty(2);
    block::append_copy(code, awake);
    block::append_copy(code, event);
    // Starts as none and is overwritten only by a normal evaluation, so an error or a caught exit
    // counts as not done.
    cell* result = stack::push_slot();
    *result = none::value;
    {
        // The barrier's room is made sure of before the guard exists (see stack::catch_error).
        if (!stack::frame_room(1)) stack::overflow();
        stack::stack_guard guard;
        stack::push_barrier_frame();
        tracing::switch_scope tracing_off(false);
        // The evaluation leaves its value at this stack position, so the position is noted before
        // the evaluation moves the top.
        cell* at = stack::state.args_top;
        try {
            if (stack::catch_exits([&] { (void)eval::eval_block(code, false); }) == 0) *result = *at;
        } catch (const zor_throw& thrown) {
            // An error in an actor ends its dispatch, never the loop; a quit goes on.
            if (thrown.code != THROW_ERROR) throw;
        }
    }
    stack::take_pending();
    return is_word_named(result, "done") ? 1 : 0;
}

// The built-in reaction may destroy the widget, so its id is kept and looked up again before the
// face is used. A widget whose face is no object gets only the built-in reaction.
int send_to_widget(int32_t type, widget* w, float x, float y, uint32_t flags) {
    if (!w || (w->flags & WIDGET_DISABLED)) return 0;
    const uint32_t id = w->id;
    event_record record{w, x, y, 0, 0};
    if (w->on_event) w->on_event(type, &record);
    w = widget_of_id(id);
    if (!w || !w->face.is(TYPE_OBJECT)) return 0;
    record.target = w;
    return dispatch_event(type, &record, flags);
}

// Here the face comes first and the built-in reaction last, the reverse of send_to_widget: an
// actor that answers done to key-down or key keeps the widget from handling the key itself. The
// widget is looked up again after each dispatch, since an actor may remove it.
void send_key(widget* w, int32_t key, int32_t code) {
    if (!w) w = state().focused;
    if (!w || (w->flags & WIDGET_DISABLED)) return;
    uint32_t flags = 0;
    // CODE_SHIFT_TAB is 10 but arrives in code, not in key, so it cannot be confused with a
    // character. It becomes character 9 with the shift flag and without the special key flag.
    if (code == CODE_SHIFT_TAB) {
        key = 9;
        flags = EVENT_SHIFT;
    } else if (code != 0) {
        key = code;
        flags = EVENT_SPECIAL_KEY;
    }
    if (key == 0) return;
    const uint32_t id = w->id;
    event_record record{w, 0, 0, key, 0};
    if (dispatch_event(EVT_KEY_DOWN, &record, flags)) return;
    if (!(w = widget_of_id(id))) return;
    record.target = w;
    if (dispatch_event(EVT_KEY, &record, flags)) return;
    if (!(w = widget_of_id(id))) return;
    record.target = w;
    if (w->on_event) w->on_event(EVT_KEY, &record);
}

// --- Pointer routing ----------------------------------------------------------------------------

namespace {

// The path from the root to the deepest visible widget under the point, with the point
// relative to each widget on it.
struct hit_path {
    // The three vectors run in parallel, root first. Ids are stored because handlers called while
    // the path is walked may destroy widgets on it.
    std::vector<uint32_t> ids;
    std::vector<float> xs, ys;
    size_t size() const { return ids.size(); }
};

// The root goes in without a hit test, so the path has at least one entry and callers may take
// size() - 1 as the deepest index.
hit_path descend(widget* root, float x, float y) {
    hit_path path;
    widget* at = root;
    path.ids.push_back(at->id);
    path.xs.push_back(x);
    path.ys.push_back(y);
    for (;;) {
        std::vector<widget*> children = children_of(at);
        widget* hit = nullptr;
        // The search runs backwards, so of two overlapping siblings the later one in the list is
        // hit.
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            widget* child = *it;
            if (child->flags & WIDGET_HIDDEN) continue;
            // Left and top edges belong to the box, right and bottom do not: a child from 10 to 20
            // is hit at 10 but not at 20, so touching neighbours never share a point.
            if (child->left <= x && x < child->right && child->top <= y && y < child->bottom) {
                hit = child;
                break;
            }
        }
        if (!hit) return path;
        // Child boxes are relative to their parent. A point at 12 in a child with left 10 becomes
        // 2, which is then compared with that child's own children.
        x -= hit->left;
        y -= hit->top;
        at = hit;
        path.ids.push_back(at->id);
        path.xs.push_back(x);
        path.ys.push_back(y);
    }
}

bool is_ancestor(const widget* ancestor, const widget* w) {
    // Starts at the parent, so a widget is not its own ancestor; a null widget has none.
    for (const widget* p = w ? w->parent : nullptr; p; p = p->parent) {
        if (p == ancestor) return true;
    }
    return false;
}

bool siblings(const widget* a, const widget* b) { return a && b && a != b && a->parent == b->parent; }

bool pressed(const widget* w) {
    const std::vector<widget*>& list = state().pressed;
    return std::find(list.begin(), list.end(), w) != list.end();
}

// The widget's position relative to the root window.
void position_of(const widget* w, float& x, float& y) {
    x = y = 0;
    // Stops at the window's widget without adding its offset, so the sum has the same origin as
    // the point given to descend.
    for (; w && !w->window; w = w->parent) {
        x += w->left;
        y += w->top;
    }
}

// Sends the event from the deepest widget towards the root until one answers done. A left press
// also records the captured and pressed widgets; a left release derives clicks, double clicks and
// focus from them and then clears both. Other buttons only pass along the path.
void route_button(widget* root, int32_t type, float x, float y, uint32_t flags) {
    backend_state& s = state();
    if (type == EVT_DOWN) s.captured = s.hovered;
    hit_path path = descend(root, x, y);
    if (type == EVT_DOWN) {
        for (uint32_t id : path.ids) {
            widget* w = widget_of_id(id);
            if (w && !pressed(w)) s.pressed.push_back(w);
        }
    }
    const size_t deepest = path.size() - 1;
    bool click_done = false;
    bool double_click = false;
    for (size_t i = path.size(); i-- > 0;) {
        widget* w = widget_of_id(path.ids[i]);
        if (!w) continue;
        const uint32_t id = w->id;
        const int answered = send_to_widget(type, w, path.xs[i], path.ys[i], flags);
        if (type == EVT_UP && (w = widget_of_id(id))) {
            // A click needs a widget that was also under the press, and goes no further up once
            // one has answered done to it.
            if (!click_done && pressed(w)) {
                // The first release leaves CLICK_ONCE and a timer of 0. A second release with the
                // timer at 499 sends click and then dbl-click, at 500 only click. The local flag
                // gives the widgets further up the path the same treatment, as click_state has
                // changed by then.
                if (double_click || (s.click_state == CLICK_ONCE && s.click_timer < 500)) {
                    click_done = send_to_widget(EVT_CLICK, w, path.xs[i], path.ys[i], flags) != 0;
                    if ((w = widget_of_id(id))) send_to_widget(EVT_DBL_CLICK, w, path.xs[i], path.ys[i], flags);
                    double_click = true;
                    s.click_state = CLICK_DOUBLE;
                } else {
                    click_done = send_to_widget(EVT_CLICK, w, path.xs[i], path.ys[i], flags) != 0;
                }
            }
            w = widget_of_id(id);
            // Focus moves on release, only to the deepest widget, and before the done check, so an
            // actor that answers done does not prevent it.
            if (w && i == deepest && (w->flags & WIDGET_FOCUSABLE) && !(w->flags & WIDGET_FOCUSED)) {
                set_focus(w, nullptr);
            }
        }
        if (answered) break;
    }
    if (type != EVT_UP) return;
    widget* captured = s.captured;
    if (captured && (captured->flags & WIDGET_CAPTURED_OUTSIDE)) {
        // The pointer left the captured widget while the button was down, so it still gets its
        // release here, relative to its own corner: with the widget at 10 and the pointer at 7, x
        // is -3.
        float cx = 0, cy = 0;
        position_of(captured, cx, cy);
        send_to_widget(EVT_UP, captured, x - cx, y - cy, flags);
    }
    s.captured = nullptr;
    s.pressed.clear();
    // A double click ends at CLICK_NONE, so a quick third release counts as a first click, not as
    // another double click.
    s.click_state = s.click_state == CLICK_DOUBLE ? CLICK_NONE : CLICK_ONCE;
    s.click_timer = 0;
}

// Tracks the hovered widget, sending over with the away flag to the one left and over to the one
// entered. Then it serves the widgets that want each movement, and last a captured widget the
// pointer has left.
void route_over(widget* root, float x, float y, uint32_t flags, bool capture) {
    backend_state& s = state();
    const uint32_t root_id = root->id;
    if (!s.hovered) send_to_widget(EVT_OVER, root, x, y, flags);
    if (!(root = widget_of_id(root_id))) return;
    hit_path path = descend(root, x, y);
    const size_t deepest = path.size() - 1;
    widget* w = widget_of_id(path.ids[deepest]);
    widget* h = s.hovered;
    if (w && w != h) {
        const uint32_t w_id = w->id;
        // Away is sent when the pointer moves to an ancestor or a sibling. Going from a parent
        // into its child sends none, since the pointer is still within the parent's box.
        if (h && (is_ancestor(w, h) || siblings(w, h))) {
            if (h == s.captured) h->flags |= WIDGET_CAPTURED_OUTSIDE;
            send_to_widget(EVT_OVER, h, s.last_x, s.last_y, flags | EVENT_AWAY);
        }
        // The away handler may have changed the hovered widget or destroyed w, so both are read
        // again.
        h = s.hovered;
        if ((w = widget_of_id(w_id)) && h && (is_ancestor(h, w) || siblings(h, w))) {
            w->flags &= ~WIDGET_CAPTURED_OUTSIDE;
            send_to_widget(EVT_OVER, w, path.xs[deepest], path.ys[deepest], flags);
        }
        if ((w = widget_of_id(w_id))) {
            s.hovered = w;
            s.last_x = path.xs[deepest];
            s.last_y = path.ys[deepest];
        }
    }
    for (size_t i = path.size(); i-- > 0;) {
        widget* on = widget_of_id(path.ids[i]);
        // Widgets with WIDGET_ALL_OVER get the event even when the hovered widget is unchanged,
        // deepest first, until one answers done.
        if (!on || !(on->flags & WIDGET_ALL_OVER)) continue;
        if (send_to_widget(EVT_OVER, on, path.xs[i], path.ys[i], flags)) break;
    }
    widget* captured = s.captured;
    // Applies only while a button is held, so a drag goes on reporting to the widget it began in,
    // with coordinates that may lie outside its box.
    if (capture && captured && (captured->flags & WIDGET_CAPTURED_OUTSIDE) && (captured->flags & WIDGET_ALL_OVER)) {
        float cx = 0, cy = 0;
        position_of(captured, cx, cy);
        send_to_widget(EVT_OVER, captured, x - cx, y - cy, flags);
    }
}

// Builds its own record because send_to_widget cannot carry a delta. A disabled widget, or one
// whose face is no object, is skipped and the wheel passes to its parent.
void route_wheel(widget* root, float x, float y, float delta, uint32_t flags) {
    hit_path path = descend(root, x, y);
    for (size_t i = path.size(); i-- > 0;) {
        widget* w = widget_of_id(path.ids[i]);
        if (!w || !w->face.is(TYPE_OBJECT) || (w->flags & WIDGET_DISABLED)) continue;
        const uint32_t id = w->id;
        event_record record{w, path.xs[i], path.ys[i], 0, delta};
        if (w->on_event) w->on_event(EVT_WHEEL, &record);
        if (!(w = widget_of_id(id))) continue;
        record.target = w;
        if (dispatch_event(EVT_WHEEL, &record, flags)) return;
    }
}

}  // namespace

void mouse_report(int32_t button_value, int32_t column, int32_t row, bool press) {
    backend_state& s = state();
    if (!s.active || !s.active->window) return;
    widget* root = s.active->window;
    // The low two bits give the button and bit 64 becomes 4: 0 to 2 are buttons, 3 is movement
    // without one, and 65 gives 5, a wheel step. The motion bit 32 drops out, so a drag reported
    // as 32 reads as button 0.
    const int32_t button = (button_value & 3) | ((button_value & 64) >> 4);
    const int32_t top = terminal().view_top_row;
    const float x = static_cast<float>(column - 1);
    const float y = static_cast<float>(row - top - 1);
    uint32_t flags = 0;
    if (button_value & 4) flags |= EVENT_SHIFT;
    if (button_value & 8) flags |= EVENT_ALT;
    if (button_value & 16) flags |= EVENT_CONTROL;
    input_state& in = input();
    if (button <= 2) {
        if (press != in.button_down) {
            in.button_down = press;
            // Button 0 gives types 1 and 2 (down, up), button 1 gives 3 and 4 (mid), button 2
            // gives 5 and 6 (alt), so this depends on the enum's order.
            route_button(root, 2 * button + (press ? 1 : 2), x, y, flags);
        } else {
            route_over(root, x, y, flags | EVENT_DOWN, true);
        }
    } else if (button == 3) {
        route_over(root, x, y, flags, true);
    } else if (button == 4 || button == 5) {
        route_wheel(root, x, y, button == 4 ? 1.0f : -1.0f, flags);
    }
}

void send_resize(int32_t width, int32_t height) {
    // The ids are collected first because a resize handler may open or close windows, which would
    // disturb a loop over the live list.
    std::vector<uint32_t> ids;
    for (window_record* record : state().windows) {
        if (record->window) ids.push_back(record->window->id);
    }
    for (uint32_t id : ids) {
        widget* w = widget_of_id(id);
        if (!w) continue;
        // The new size travels in the record's x and y, so an actor reads it as the event's
        // offset.
        event_record record{w, static_cast<float>(width), static_cast<float>(height), 0, 0};
        if (w->on_event) w->on_event(EVT_RESIZE, &record);
        if (!(w = widget_of_id(id)) || !w->face.is(TYPE_OBJECT)) continue;
        record.target = w;
        dispatch_event(EVT_RESIZE, &record, 0);
    }
    // On the alternate screen the terminal shows nothing of the old frame: a new one now.
    if (terminal().alt_screen_q) redraw_if_needed();
}

}  // namespace zor::tui_backend
