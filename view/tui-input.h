// Terminal input of the text-mode back-end: the bytes the terminal sends while a view is
// shown (UTF-8 characters, key sequences, SGR mouse reports, cursor position reports)
// decoded into key and pointer events; the event type table and the event! values the
// back-end makes, with their field readers; and the routing of events to widgets and
// their faces (keys to the focused widget; buttons, movement and the wheel down the
// widget tree under the pointer, with hover, capture, clicks and double clicks).
//
// An event! made here holds the number of its event record (payload word 1), the type
// code in bits 8-15 of its flags word and the flag bits; the record lives while it is
// dispatched and a while after, in a ring of recent records: an event kept longer reads
// its face as none. A script-made event keeps its type code in payload word 1.
//
// Invariants: decoding is pure (decode_input looks only at the bytes it is given); a
// sequence cut off at the end of the bytes waits for the next pass unless the caller
// says no more bytes came (then a lone escape is the Esc key, and a cut-off sequence is
// dropped). Dispatching to a face runs `system/view/awake` behind a barrier: an error in
// an actor is swallowed there and never ends the loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/value/cell.h"
#include "view/tui-widgets.h"

namespace zor::tui_backend {

// --- Event types and flags -------------------------------------------------------------------

enum event_type : int32_t {
    EVT_DOWN = 1, EVT_UP, EVT_MID_DOWN, EVT_MID_UP, EVT_ALT_DOWN, EVT_ALT_UP, EVT_AUX_DOWN, EVT_AUX_UP,
    EVT_CLICK, EVT_DBL_CLICK, EVT_WHEEL, EVT_OVER, EVT_KEY, EVT_KEY_DOWN, EVT_KEY_UP, EVT_IME, EVT_FOCUS,
    EVT_UNFOCUS, EVT_ENTER, EVT_ZOOM, EVT_PAN, EVT_ROTATE, EVT_TWO_TAP, EVT_PRESS_TAP, EVT_SELECT, EVT_CHANGE,
    EVT_MENU, EVT_CLOSE, EVT_MOVE, EVT_RESIZE, EVT_MOVING, EVT_RESIZING, EVT_TIME, EVT_DRAWING, EVT_SCROLL,
    EVT_TYPE_COUNT = EVT_SCROLL,
};

inline constexpr uint32_t EVENT_SPECIAL_KEY = 1u << 0;
inline constexpr uint32_t EVENT_AUX_DOWN = 1u << 22;
inline constexpr uint32_t EVENT_ALT_DOWN = 1u << 23;
inline constexpr uint32_t EVENT_MID_DOWN = 1u << 24;
inline constexpr uint32_t EVENT_DOWN = 1u << 25;
inline constexpr uint32_t EVENT_AWAY = 1u << 26;
inline constexpr uint32_t EVENT_CONTROL = 1u << 28;
inline constexpr uint32_t EVENT_SHIFT = 1u << 29;
inline constexpr uint32_t EVENT_ALT = 1u << 30;

// Special key codes (with EVENT_SPECIAL_KEY); the cursor and editing keys share the line
// editor's codes (platform/key-decoder.h).
inline constexpr int32_t KEY_F1 = -31;
inline constexpr int32_t KEY_F12 = -42;
// The code that send_key turns into Tab with the shift flag.
inline constexpr int32_t CODE_SHIFT_TAB = 10;

// The name of a type code (1..35), or null.
const char* event_type_name(int32_t code);
// `tui-backend/event-type-code`: by canonical symbol; script/not-event-type otherwise.
int32_t event_type_code(const cell* word);
// The name of a special key code, or null.
const char* key_name(int32_t code);

// --- Decoding ---------------------------------------------------------------------------------

struct input_event {
    enum kind_t { NONE, KEY, MOUSE, CURSOR_REPORT } kind = NONE;
    int32_t key = 0;        // KEY: the character (0 for a special key)
    int32_t code = 0;       // KEY: the special key code, or CODE_SHIFT_TAB
    int32_t params[3] = {};  // MOUSE: button value, column, row (1-based); CURSOR_REPORT: row, column
    bool press = false;      // MOUSE: M (press) rather than m (release)
};

// Decodes the first input unit of the bytes into out. Answers the bytes it took; 0 when
// they are the start of a longer unit: an escape sequence only while complete is false
// (a lone Esc key is told from a cut-off sequence by a pass without input), the start of
// a UTF-8 character always (its other bytes can only come with a later read). A unit
// that is no event (a sequence outside the tables, a device string) answers kind NONE.
size_t decode_input(const uint8_t* bytes, size_t n, bool complete, input_event& out);

// The input buffer: bytes read and not yet parsed.
void append_input(std::string_view bytes);
void clear_input();
size_t pending_input();
// `tui-backend/parse-input`: decodes and dispatches every complete unit of the buffer;
// a cut-off unit stays for the next pass unless complete is set.
void parse_input(bool complete);
// Reads the cursor position reports out of the buffer, so that the questions they answer
// count as answered, and drops every other unit: for the end of the outermost loop, whose
// pending input goes unread.
void take_position_answers();

// --- Dispatch and routing ----------------------------------------------------------------------

// `tui-backend/dispatch-event`: the event to the record's widget's face through
// system/view/awake; 1 when it answered done.
int dispatch_event(int32_t type, event_record* record, uint32_t flags);
// `tui-backend/send-to-widget`: the built-in reaction, then the face; nothing for a
// disabled widget.
int send_to_widget(int32_t type, widget* w, float x, float y, uint32_t flags);
// `tui-backend/send-key` (widget or null for the focused one, character, special code).
void send_key(widget* w, int32_t key, int32_t code);
// One SGR mouse report: button value, 1-based column and row, press or release.
void mouse_report(int32_t button, int32_t column, int32_t row, bool press);
// Sends resize with the console size to every open window.
void send_resize(int32_t width, int32_t height);
// The last reported mouse button state goes back to released.
void reset_input_state();

// --- event! readers (installed as the runtime's upward calls) -----------------------------------

cell* event_type_word(const cell* event);
void set_event_type(cell* event, const cell* word);
cell* event_field(const cell* event, int accessor);

// The number of a dispatched event's record in the ring of recent records.
uint32_t record_event(const event_record& record);

}  // namespace zor::tui_backend
